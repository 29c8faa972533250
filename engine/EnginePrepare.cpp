#include "engine/Engine.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace
{
// Per-tick weights of the five DC trackers: 1 - exp(-1 / (16 kHz tau)) for tau = 0.1128 s and 0.235 s
// on the feedback side, tau of about 22.895 ms on the two output lanes.
constexpr double trackerCoefficients[5] { 0.0005539245413080929, 0.0002659220832619269, 0.0002659220832619269,
                                          0.0027261251309474988, 0.0027261251309474988 };

// Host-rate DC blocker: bilinear transform of s tau / (1 + s tau), tau = 0.11750000000000001 s.
OnePoleCoefficients hostDcBlockerFor (double fs)
{
    const double k = (fs + fs) * 0.11750000000000001;
    OnePoleCoefficients c;
    c.b0 = k / (k + 1.0);
    c.b1 = -k / (k + 1.0);
    c.a1 = (1.0 - k) / (k + 1.0);
    return c;
}

constexpr double unitInputRate = 64000.0;          // four 64 kHz samples per hardware sample
constexpr double firstTickWait = 7.8125e-05;       // five 64 kHz periods before the first tick
constexpr double tickSmoothingCoefficient = 0.99584200184511; // exp(-1/240): 15 ms at 16 kHz
} // namespace

int Engine::latencyForRate (double hostSampleRate)
{
    const double fs = hostSampleRate;
    // Both tables share one half length.
    const double h = kernelShapeForRate (fs).halfLength;
    // Both resampler half windows, the five samples the first tick waits for and two host samples of margin.
    const double rawLatency = (((h + h) + firstTickWait) + 2.0 / fs) * fs;
    return (int) std::ceil (rawLatency);
}

void Engine::prepare (double hostSampleRate)
{
    if (! isUsableSampleRate (hostSampleRate))
        throw std::invalid_argument ("host sample rate out of range");

    const double fs = hostSampleRate;

    // Everything that allocates is formed first, apart from the engine: running out of memory here
    // leaves the engine exactly as it was, still prepared for its old rate.
    const KernelShape shape = kernelShapeForRate (fs);
    SincTable freshInputTable;
    SincTable freshOutputTable;
    freshInputTable.build (shape.cutoff, shape.halfLength);
    freshOutputTable.build (shape.cutoff, shape.halfLength);

    const int freshLatency = latencyForRate (fs);

    Resampler freshInputResampler { 1 };
    Resampler freshOutputResampler { 2 };
    freshInputResampler.reset (fs, unitInputRate, 0.0, freshInputTable,
                               resamplerRingLength (fs, unitInputRate, freshInputTable.halfLength));
    freshOutputResampler.reset (unitInputRate, fs, (double) freshLatency / fs, freshOutputTable,
                                resamplerRingLength (unitInputRate, fs, freshOutputTable.halfLength));

    std::vector<float> freshStaging (64, 0.0f);
    std::vector<float> freshDryDelay ((std::size_t) freshLatency + 1, 0.0f);

    // From here on nothing can fail.
    sampleRate = fs;

    for (int i = 0; i < 5; ++i)
    {
        dcTrackers[(std::size_t) i].clear();
        dcTrackers[(std::size_t) i].coefficient = trackerCoefficients[i];
    }

    // Fixed 512 kHz networks: coefficients only, their states carry over a change of rate.
    inputLowpass.setCoefficients (networks::inputLowpass);
    feedbackShelf.setCoefficients (networks::feedbackShelf);
    feedbackLowpass.setCoefficients (networks::feedbackLowpass);
    hostDcBlocker.setCoefficients (hostDcBlockerFor (fs));
    for (int k = 0; k < 4; ++k)
    {
        antiAlias[(std::size_t) k].setCoefficients (networks::cascade[k]);
        reconstruction.setSection (k, networks::cascade[k]);
    }
    reconstruction.clear();

    updateLfEq (smoothed.lfEq);
    updateHfEq (smoothed.hfEq);

    tickSmoothing = tickSmoothingCoefficient;
    hostSmoothing = std::exp (-1.0 / (fs * 0.015));

    inputTable = std::move (freshInputTable);
    outputTable = std::move (freshOutputTable);
    latencySamples = freshLatency;

    // The resamplers were reset on the fresh tables; from now on they read the engine's own.
    inputResampler = std::move (freshInputResampler);
    outputResampler = std::move (freshOutputResampler);
    inputResampler.table = &inputTable;
    outputResampler.table = &outputTable;

    staging.swap (freshStaging);
    stagingCount = 0;

    dryDelay.swap (freshDryDelay);
    dryIndex = 0;
}
