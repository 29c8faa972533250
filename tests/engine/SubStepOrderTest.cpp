// The hardware sample and the block loop against plain references written step by step in the
// order of the circuit, on timing sequences that put conversions where the fixture sequence never
// does: in sub-step 0, several in one sub-step, in the last sub-step, next to demux strobes and
// write cycles of the same sub-step. The references do their own filter and gain arithmetic; they
// borrow from the engine only the timing events, the per-tick glide, the tone-network coefficients,
// the dither generator, the trackers, the lamps and the resamplers, each tested on its own elsewhere.

#include "EngineTestSupport.h"
#include "TickReference.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

using namespace enginetest;

namespace
{
std::uint32_t nextRandom (std::uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A U15 image of random bytes: line 3 rises at about one step in four, so conversions land in
// every sub-step, often two or three in one, beside random syncs, clocks, strobes and RAM cycles.
fixtures::Image256 randomTiming (std::uint32_t seed)
{
    fixtures::Image256 u15 {};
    for (auto& byte : u15)
        byte = (std::uint8_t) (nextRandom (seed) >> 24);
    return u15;
}

// The image byte that is in effect at step i.
std::uint8_t& atStep (fixtures::Image256& u15, int step)
{
    return u15[(std::size_t) ((step + 255) & 255)];
}

// Conversions at steps 0 and 2 (sub-step 0, with a demux strobe after them at step 5), at steps 41
// and 43 (sub-step 5, the second beside a write cycle), and at 250 and 252 in the last sub-step, with
// a read (step 246) and its strobe (step 248) before them, so that sub-step 31 converts after a strobe.
fixtures::Image256 craftedTiming()
{
    fixtures::Image256 u15 {};
    atStep (u15, 0) = 0x08;
    atStep (u15, 2) = 0x08;
    atStep (u15, 5) = 0x10;                   // latch C: line 8 rises
    atStep (u15, 41) = 0x08;
    atStep (u15, 43) = 0x08 | 0x03;           // hold and write cycle together
    atStep (u15, 246) = 0x03;                 // read cycle (line 3 low)
    atStep (u15, 248) = 0x10;                 // demux strobe
    atStep (u15, 250) = 0x08;
    atStep (u15, 252) = 0x08;
    return u15;
}

struct Coverage
{
    bool holdInSubStepZero = false, twoHoldsInOneSubStep = false, holdInLastSubStep = false;
    bool strobeBeforeHoldInOneSubStep = false;
};

Coverage coverageOf (const TimingDecode& decode)
{
    Coverage c;
    int holds[32] {};
    bool strobeSeen[32] {};
    for (const auto& event : decode.events)
    {
        const int s = event.step / 8;
        if (event.kind == TimingEventKind::DemuxStrobe)
            strobeSeen[s] = true;
        if (event.kind != TimingEventKind::InputHold)
            continue;
        holds[s] += 1;
        c.strobeBeforeHoldInOneSubStep |= strobeSeen[s];
    }
    c.holdInSubStepZero = holds[0] > 0;
    c.holdInLastSubStep = holds[31] > 0;
    for (int n : holds)
        c.twoHoldsInOneSubStep |= n >= 2;
    return c;
}

// Runs `ticks` ticks of the engine and of the plain reference side by side on the same staged input,
// changing the controls on the way, and requires identical bits after every tick.
void compareTicks (const PromSet& set, int ticks, std::uint32_t seed)
{
    Panel panel;
    panel.input = 9.5f;
    panel.feedback = 9.0f;
    panel.converterIdle = 1.0f;
    panel.program = (float) (seed % 16);
    auto fast = buildEngine (set, 48000.0, panel);
    auto plain = buildEngine (set, 48000.0, panel);
    const auto input = noise (4 * ticks + 1, 1.0f, seed);

    int lamps = 0;
    for (int tick = 0; tick < ticks; ++tick)
    {
        const int phase = tick * 6 / ticks;
        if (tick > 0 && tick * 6 % ticks < 6)
        {
            // Quiet and Toggling, Echo and Reverb feedback, gliding tone controls, Dry and Mixed.
            panel.converterIdle = phase % 2 == 0 ? 1.0f : 0.0f;
            panel.feedbackSource = phase == 2 || phase == 3 ? 1.0f : 0.0f;
            panel.reverbTime = phase >= 3 ? 1.0f : 0.0f;
            panel.lfEq = phase == 1 ? 2.0f : 10.0f;
            panel.hfEq = phase == 4 ? 1.0f : 10.0f;
            panel.outputMode = phase == 5 ? 1.0f : 0.0f;
            panel.echoDelay = (float) (1 + 37 * phase);
            panel.program = (float) ((seed + (std::uint32_t) phase) % 16);
            push (*fast, panel);
            push (*plain, panel);
        }
        const float gain = (tick / 50) % 4 == 3 ? 6.0f : 1.0f;
        for (Engine* e : { fast.get(), plain.get() })
        {
            for (int i = 0; i < 5; ++i)
                e->staging[(std::size_t) i] = input[(std::size_t) (4 * tick + i)] * gain;
            e->stagingCount = 5;
        }

        fast->runTick();
        plainTick (*plain);
        ASSERT_EQ (stateBits (*fast), stateBits (*plain)) << "tick " << tick;
        lamps |= fast->ledBits;
    }
    EXPECT_NE (lamps, 0); // conversions happened and reached the upper ranges
}
} // namespace

TEST (SubStepOrder, ConversionsAnywhereInTheTickMatchThePlainSubStepLoop)
{
    const auto crafted = craftedTiming();
    {
        const Engine probe (fixtures::completeSet (crafted, fixtures::u35Distinct(), fixtures::ads1Ones()));
        const auto c = coverageOf (probe.timing);
        ASSERT_TRUE (c.holdInSubStepZero && c.twoHoldsInOneSubStep && c.holdInLastSubStep);
        ASSERT_EQ (probe.timing.inputHoldStep, 252);
    }

    std::vector<fixtures::Image256> images { crafted };
    Coverage seen;
    for (std::uint32_t seed : { 11u, 12u, 13u, 14u, 15u, 16u })
    {
        images.push_back (randomTiming (seed * 2654435761u));
        const auto c = coverageOf (Engine (fixtures::completeSet (images.back(), {}, {})).timing);
        seen.holdInSubStepZero |= c.holdInSubStepZero;
        seen.twoHoldsInOneSubStep |= c.twoHoldsInOneSubStep;
        seen.holdInLastSubStep |= c.holdInLastSubStep;
        seen.strobeBeforeHoldInOneSubStep |= c.strobeBeforeHoldInOneSubStep;
    }
    ASSERT_TRUE (seen.holdInSubStepZero && seen.twoHoldsInOneSubStep && seen.holdInLastSubStep
                 && seen.strobeBeforeHoldInOneSubStep);

    std::uint32_t seed = 0x5EED;
    for (const auto& u15 : images)
    {
        // Random delays and modulation masks, so that reads of every kind fetch what was written.
        fixtures::Image256 u35 {};
        fixtures::Image32 ads1 {};
        for (auto& byte : u35)
            byte = (std::uint8_t) (nextRandom (seed) % 40);
        for (auto& byte : ads1)
            byte = (std::uint8_t) (nextRandom (seed) >> 24);
        SCOPED_TRACE (seed);
        compareTicks (fixtures::completeSet (u15, u35, ads1), 1200, seed);
        if (HasFatalFailure())
            return;
    }
}

TEST (SubStepOrder, BlockLoopWithImagesMatchesThePlainHostSampleLoop)
{
    // Per host sample: host glide, DC blocker, dry delay, gains, input resampler and the ticks it
    // makes due, output resampler, sum, rails, trim; in sub-blocks of uneven sizes with control
    // changes between them.
    const PromSet set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    int sumOnlyClips = 0;
    for (double fs : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        Panel panel;
        panel.input = 8.0f;
        panel.direct = 6.0f;
        panel.feedback = 7.0f;
        panel.trimDb = 3.5f;
        auto engine = buildEngine (set, fs, panel);
        auto plain = buildEngine (set, fs, panel);

        const double k = (fs + fs) * 0.11750000000000001;
        const double b0 = k / (k + 1.0), b1 = -k / (k + 1.0), a1 = (1.0 - k) / (k + 1.0);
        const double glide = std::exp (-1.0 / (fs * 0.015));
        double dcState = 0.0;
        std::deque<float> dry ((std::size_t) plain->latencySamples, 0.0f);

        // Loud enough in the middle that the sum of both paths passes the rails where neither does alone.
        auto input = noise (24000, 1.5f, 4242);
        for (std::size_t i = 8000; i < 14000; ++i)
            input[i] *= 3.0f;
        std::vector<float> left (input.size()), right (input.size());
        const int sizes[] { 1, 333, 64, 7, 1024, 500 };
        double wetEnergy = 0.0;
        for (int start = 0, block = 0; start < (int) input.size(); ++block)
        {
            const int n = std::min (sizes[block % 6], (int) input.size() - start);
            if (block % 9 == 4)
            {
                panel.input = panel.input > 5.0f ? 2.0f : 10.0f;
                panel.direct = panel.direct > 5.0f ? 0.0f : 9.0f;
                panel.trimDb = -panel.trimDb;
                push (*engine, panel);
                push (*plain, panel);
            }
            engine->process (input.data() + start, left.data() + start, right.data() + start, n);

            const double trim = std::pow (10.0, (double) plain->targets.trimDb / 20.0);
            for (int i = start; i < start + n; ++i)
            {
                Engine& e = *plain;
                e.smoothed.input = (double) e.targets.input * (1.0 - glide) + e.smoothed.input * glide;
                e.smoothed.direct = (double) e.targets.direct * (1.0 - glide) + e.smoothed.direct * glide;
                const double x = (double) input[(std::size_t) i] * 2.5;
                const double y = b0 * x + dcState;
                dcState = b1 * x - a1 * y;
                dry.push_back ((float) y);
                const double yd = (double) dry.front();
                dry.pop_front();
                const double gIn = -4.010695187165775 * loadedPot (e.smoothed.input, 25000.0, 37400.0);
                const double gDirect = -0.5106382978723404 * loadedPot (e.smoothed.direct, 50000.0, 47000.0);
                const double direct = (gIn * yd) * gDirect;

                e.inputResampler.push ((float) y);
                while (e.inputResampler.ready())
                {
                    float sample;
                    e.inputResampler.interpolate (&sample);
                    e.staging[(std::size_t) e.stagingCount] = sample;
                    e.stagingCount += 1;
                    if (e.stagingCount > 4)
                    {
                        plainTick (e);
                        e.staging[0] = e.staging[4];
                        e.stagingCount = 1;
                    }
                }
                double wetL = 0.0, wetR = 0.0;
                if (e.outputResampler.ready())
                {
                    float wet[2];
                    e.outputResampler.interpolate (wet);
                    wetL = wet[0];
                    wetR = wet[1];
                }
                wetEnergy += wetL * wetL;
                sumOnlyClips += std::abs (wetL + direct) > 13.5 && std::abs (direct) <= 13.5 ? 1 : 0;
                const auto clip = [] (double v) { return v < -13.5 ? -5.4 : (v > 13.5 ? 5.4 : v / 2.5); };
                const float expectedL = (float) (clip (wetL + direct) * trim);
                const float expectedR = (float) (trim * clip (direct + wetR));
                ASSERT_EQ (bitsOf (left[(std::size_t) i]), bitsOf (expectedL)) << "sample " << i;
                ASSERT_EQ (bitsOf (right[(std::size_t) i]), bitsOf (expectedR)) << "sample " << i;
            }
            start += n;
        }
        EXPECT_GT (wetEnergy, 1.0);
        EXPECT_EQ (engine->outputResampler.produced, plain->outputResampler.produced);
    }
    EXPECT_GT (sumOnlyClips, 0);
}

// The unit's sequencing state normally repeats from tick to tick; a tick that starts from any other
// read cycle, read-clock inhibit or load-line level (as after a glitch of the sequence) must still
// follow the plain sub-step loop exactly, and so must the ticks after it.
TEST (SubStepOrder, TicksStartingOutsideTheRepeatingSequencingStateMatchThePlainLoop)
{
    Panel panel;
    panel.feedback = 8.0f;
    const PromSet set = fixtures::completeSet();
    auto fast = buildEngine (set, 48000.0, panel);
    auto plain = buildEngine (set, 48000.0, panel);
    const int ticks = 1200;
    const auto input = noise (4 * ticks + 1, 1.0f, 99);

    for (int tick = 0; tick < ticks; ++tick)
    {
        if (tick >= 200 && tick % 100 == 0)
        {
            for (Engine* e : { fast.get(), plain.get() })
            {
                e->readCycle = (tick / 100 * 7) % 24;
                e->rcckInhibit = (tick / 100) % 2 == 0;
                e->mclLevel = (tick / 100) % 3 == 0;
            }
        }
        for (Engine* e : { fast.get(), plain.get() })
        {
            for (int i = 0; i < 5; ++i)
                e->staging[(std::size_t) i] = input[(std::size_t) (4 * tick + i)];
            e->stagingCount = 5;
        }

        fast->runTick();
        plainTick (*plain);
        ASSERT_EQ (stateBits (*fast), stateBits (*plain)) << "tick " << tick;
    }
}
