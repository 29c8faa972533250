#include "EngineTestSupport.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace enginetest;

namespace
{
// Index of the largest magnitude.
int peakOf (const std::vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}

double energyOf (const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < v.size(); ++i)
        e += (double) v[i] * v[i];
    return e;
}

struct Peaks
{
    int left, right, latency;
};

// One impulse into an engine that hears only delays pair `pair` of program `program`: no direct
// path, no feedback. Returns where the impulse comes out on each side.
Peaks impulseThrough (int program, int pair, double fs,
                      fixtures::WritePlacement placement = fixtures::WritePlacement::AfterSyncFall)
{
    Panel panel;
    panel.input = 10.0f;
    panel.direct = 0.0f;
    panel.feedback = 0.0f;
    for (int j = 0; j < 4; ++j)
        panel.delays[j] = j == pair ? 10.0f : 0.0f;
    panel.program = (float) program;
    auto engine = buildEngine (fixtures::completeSet (placement), fs, panel);

    std::vector<float> input ((size_t) (0.2 * fs), 0.0f), left, right;
    input[10] = 0.5f;
    runBlocks (*engine, input, left, right, 256);
    return { peakOf (left) - 10, peakOf (right) - 10, engine->latencySamples };
}
} // namespace

TEST (EndToEnd, ImpulseLeavesAtTheDelaysOfTheProgramsOutputTaps)
{
    // Output tap i + 1 of program p reads entry 32 + 8p + i ms: odd taps (i even) go left, even taps
    // right. At 48 kHz a millisecond is 16 ticks of three host samples. What remains beside the tap
    // delay is the path's own fixed delay: the latency plus the circuit's filters and the one-tick
    // hops of staging and conversion, well under a millisecond. It is the same for a tap in every
    // program; between taps it differs by less than a tick, as their holds latch in different
    // sub-steps of the tick (output tap n in sub-step 23 + n).
    int fixedDelay[8] {};
    for (int program : { 0, 5, 15 })
        for (int pair = 0; pair < 4; ++pair)
        {
            SCOPED_TRACE (testing::Message() << "program " << program << " pair " << pair);
            const int leftTap = 2 * pair, rightTap = 2 * pair + 1;
            const int leftEntry = fixtures::u35DistinctEntry (u35::outputTapIndex (program, leftTap));
            const int rightEntry = fixtures::u35DistinctEntry (u35::outputTapIndex (program, rightTap));
            ASSERT_EQ (leftEntry, 32 + 8 * program + leftTap);
            const Peaks peaks = impulseThrough (program, pair, 48000.0);

            const int leftFixed = peaks.left - 3 * 16 * leftEntry;
            const int rightFixed = peaks.right - 3 * 16 * rightEntry;
            if (program == 0)
            {
                fixedDelay[leftTap] = leftFixed;
                fixedDelay[rightTap] = rightFixed;
            }
            EXPECT_EQ (leftFixed, fixedDelay[leftTap]);
            EXPECT_EQ (rightFixed, fixedDelay[rightTap]);
            for (int fixed : { leftFixed, rightFixed })
            {
                EXPECT_GE (fixed, peaks.latency);
                EXPECT_LT (fixed, peaks.latency + 48);
            }
        }
    const auto [lowest, highest] = std::minmax_element (fixedDelay, fixedDelay + 8);
    EXPECT_LT (*highest - *lowest, 3);
}

TEST (EndToEnd, ProgramsWhoseEntriesDifferGiveImpulsesSixteenTicksPerMillisecondApart)
{
    // Entries 32 + 8p: programs 2 and 11 differ by 72 ms = 1152 ticks; at 96 kHz a tick is six host
    // samples, at 44.1 kHz the tick grid does not fall on host samples, so the peak may move by one.
    struct Case
    {
        double fs;
        int tolerance;
    };
    for (const Case c : { Case { 96000, 0 }, Case { 48000, 0 }, Case { 44100, 1 } })
    {
        SCOPED_TRACE (c.fs);
        const Peaks a = impulseThrough (2, 0, c.fs);
        const Peaks b = impulseThrough (11, 0, c.fs);
        const double ticks = 16.0 * (fixtures::u35DistinctEntry (u35::outputTapIndex (11, 0))
                                     - fixtures::u35DistinctEntry (u35::outputTapIndex (2, 0)));
        ASSERT_EQ (ticks, 1152.0);
        const double expected = ticks * c.fs / 16000.0;
        EXPECT_NEAR (b.left - a.left, expected, c.tolerance);
        EXPECT_NEAR (b.right - a.right, expected, c.tolerance);
    }
}

TEST (EndToEnd, WriteBeforeTheSyncFallShortensEveryDelayByOneTick)
{
    const Peaks after = impulseThrough (4, 1, 48000.0, fixtures::WritePlacement::AfterSyncFall);
    const Peaks before = impulseThrough (4, 1, 48000.0, fixtures::WritePlacement::BeforeSyncFall);
    EXPECT_EQ (after.left - before.left, 3);
    EXPECT_EQ (after.right - before.right, 3);
}

TEST (EndToEnd, RateChangeKeepsTheReverberationInTheDelayMemory)
{
    // A burst into a strongly fed-back reverb with no direct path; then the host changes rate. The
    // engine that is re-prepared plays the tail that was in its memory once its pipeline refills;
    // a newly built engine at the new rate is silent for the same silent input.
    Panel panel;
    panel.direct = 0.0f;
    panel.input = 8.0f;
    panel.feedback = 9.0f;
    const PromSet set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    auto engine = buildEngine (set, 48000.0, panel);
    std::vector<float> input (9600, 0.0f), left, right;
    const auto burst = noise (4800, 0.8f);
    std::copy (burst.begin(), burst.end(), input.begin());
    runBlocks (*engine, input, left, right, 480);
    const auto memory = engine->delayRam;
    const double before = energyOf (left, 4800, 9600);
    ASSERT_GT (before, 1e-3);

    engine->prepare (96000.0);
    EXPECT_EQ (engine->delayRam, memory);
    const std::vector<float> silence (9600, 0.0f);
    runBlocks (*engine, silence, left, right, 480);
    const double after = energyOf (left, 0, 9600) + energyOf (right, 0, 9600);

    auto fresh = buildEngine (set, 96000.0, panel);
    std::vector<float> freshLeft, freshRight;
    runBlocks (*fresh, silence, freshLeft, freshRight, 480);
    const double freshEnergy = energyOf (freshLeft, 0, 9600) + energyOf (freshRight, 0, 9600);

    EXPECT_GT (after, 0.05 * before);
    EXPECT_LT (freshEnergy, 1e-12);
    // Nothing comes out while the output converter's window still lies before the refilled
    // pipeline's first sample: output time (i - latency) / fs plus the half window is negative.
    const double h = engine->outputTable.halfLength;
    for (int i = 0; ((double) i - engine->latencySamples) / 96000.0 + h < 0.0; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
}
