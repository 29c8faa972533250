#include "engine/Engine.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace
{
constexpr double hostFullScaleVolts = 2.5;
constexpr double inputGain = 4.010695187165775;
constexpr double directGain = 0.5106382978723404;
constexpr double railVolts = 13.5;
constexpr double railFullScale = 5.4; // 13.5 V / 2.5 V, exactly this double

// Back from volts to host full scale, with the output amplifier's clip at the rails.
inline double clipToHost (double v)
{
    if (v < -railVolts)
        return -railFullScale;
    if (v > railVolts)
        return railFullScale;
    return v / hostFullScaleVolts;
}

// A host sample as the circuit may take it. A sample that is not a number would stay in the DC
// blocker's state (and every filter after it) for the engine's whole life, and one near the float
// limit would overflow the float rings, so non-finite samples count as silence and finite ones are
// held within +-10^6 of full scale, 120 dB beyond anything audio can carry.
inline float hostSample (float v)
{
    constexpr float limit = 1.0e6f;
    if (! std::isfinite (v))
        return 0.0f;
    return v > limit ? limit : (v < -limit ? -limit : v);
}
} // namespace

// Per host sample: the direct path, the input resampler feeding as many ticks as are due, the output
// resampler, the sum, the clip and the trim. Without all three images only the direct path runs.
void Engine::process (const float* mono, float* left, float* right, int numSamples)
{
    if (numSamples <= 0)
        return;

    // Processing before prepare is a caller error: nothing is sized yet, so answer with silence.
    assert (sampleRate > 0.0 && ! dryDelay.empty() && staging.size() >= 5);
    if (! (sampleRate > 0.0) || dryDelay.empty() || staging.size() < 5)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
        return;
    }

    updateTrimGain();

    const double b0 = hostDcBlocker.b0, b1 = hostDcBlocker.b1, a1 = hostDcBlocker.a1;
    double dcState = hostDcBlocker.s;
    const int dryLength = (int) dryDelay.size();
    float* dry = dryDelay.data();
    float* stage = staging.data();

    for (int i = 0; i < numSamples; ++i)
    {
        smoothHostControls();

        const double x = (double) hostSample (mono[i]) * hostFullScaleVolts;
        const double y = b0 * x + dcState;
        dcState = b1 * x - a1 * y;

        dry[dryIndex] = (float) y;
        dryIndex = dryIndex + 1 == dryLength ? 0 : dryIndex + 1;
        const double yd = (double) dry[dryIndex];

        const double gIn = -inputGain * potRatio (smoothed.input, 25000.0, 37400.0);
        const double gDirect = -directGain * potRatio (smoothed.direct, 50000.0, 47000.0);
        const double direct = (gIn * yd) * gDirect;

        inputResampler.push ((float) y);

        if (allPromsLoaded)
        {
            while (inputResampler.ready())
            {
                float sample;
                inputResampler.interpolate (&sample);
                stage[stagingCount] = sample;
                stagingCount += 1;
                if (stagingCount > 4)
                {
                    runTick();
                    stage[0] = stage[4];
                    stagingCount = 1;
                }
            }
        }

        double wetL = 0.0, wetR = 0.0;
        if (outputResampler.ready())
        {
            float wet[2];
            outputResampler.interpolate (wet);
            wetL = (double) wet[0];
            wetR = (double) wet[1];
        }

        const double l = clipToHost (wetL + direct);
        const double r = clipToHost (direct + wetR);
        left[i] = (float) (l * trimGain);
        right[i] = (float) (trimGain * r);
    }

    hostDcBlocker.s = dcState;

    for (std::size_t k = 0; k < 16; ++k)
        tapModulation[k].store ((std::uint8_t) (cycleModulation[k] & 255), std::memory_order_relaxed);
}
