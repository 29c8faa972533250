#include "EngineTestSupport.h"
#include "TickReference.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace enginetest;

namespace
{
constexpr double fullInputGain = 4.010695187165775;
constexpr double fullEchoGain = 0.4417293233082707;
constexpr double mixedGain = -2.926829268292683;

// The four stereo samples that the latest tick appended to the output rings.
std::array<float, 8> lastTickOutput (const Engine& e)
{
    std::array<float, 8> out {};
    const auto& r = e.outputResampler;
    for (int q = 0; q < 4; ++q)
    {
        const auto slot = (std::size_t) ((r.written - 4 + q) & r.mask);
        out[(std::size_t) q] = r.rings[0][slot];
        out[(std::size_t) q + 4] = r.rings[1][slot];
    }
    return out;
}

void stage (Engine& e, float a, float b, float c, float d, float f)
{
    const float values[5] { a, b, c, d, f };
    std::copy (values, values + 5, e.staging.begin());
    e.stagingCount = 5;
}

// Three images that make an engine run ticks, with a U15 image of the caller's choice.
PromSet withTiming (const fixtures::Image256& u15)
{
    return fixtures::completeSet (u15, fixtures::u35Distinct(), fixtures::ads1Zero());
}

// A U15 image whose only byte is `value` at image byte `index` (in effect at step index + 1).
fixtures::Image256 singleByteTiming (int index, std::uint8_t value)
{
    fixtures::Image256 u15 {};
    u15[(std::size_t) index] = value;
    return u15;
}

// Second-order sections fed a constant from zero state, for comparison with the engine's cascade.
std::array<Biquad, 4> cascadeAfter (double constant, int steps)
{
    std::array<Biquad, 4> sections;
    for (int k = 0; k < 4; ++k)
        sections[(std::size_t) k].setCoefficients (networks::cascade[k]);
    for (int i = 0; i < steps; ++i)
    {
        double x = constant;
        for (auto& s : sections)
            x = s.process (x);
    }
    return sections;
}
} // namespace

TEST (PotRatio, LoadedPotentiometerLawAndGains)
{
    struct Case
    {
        double p, rPot, rLoad, expected;
    };
    const Case cases[] {
        { 0.5, 50000, 47000, 0.3949579831932773 },
        { 0.5, 25000, 37400, 0.4284077892325315 },
        { 1.0, 50000, 47000, 1.0 },   // exactly 1 at the end of the track
        { 1.0, 50000, 12400, 1.0 },
        { 1.5, 50000, 53200, 1.0 },   // above 1: fully on
        { 0.0, 25000, 37400, 0.0 },
        { -0.25, 50000, 47000, 0.0 }, // at or below 0: fully off
        { std::numeric_limits<double>::quiet_NaN(), 50000, 47000, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (potRatio (c.p, c.rPot, c.rLoad), c.expected) << "p = " << c.p;

    // A Delays knob at 5 and an Input knob at 7 (its single-precision target).
    EXPECT_EQ (0.17446808510638298 * potRatio (0.5, 50000, 47000), 0.06890756302521009);
    EXPECT_EQ (-(fullInputGain * potRatio ((double) 0.7f, 25000, 37400)), -2.461899130559893);
    EXPECT_EQ ((double) 0.7f, 0.699999988079071);
}

TEST (HardwareSample, MatchesThePlainSubStepLoopBitForBit)
{
    // Modulation running, reverb feedback, loud bursts that reach every clipping point, then
    // changes of every per-tick setting: Toggling, Echo feedback, Long, gliding tone controls,
    // Dry, another program and echo delay.
    const PromSet set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    Panel panel;
    panel.input = 9.0f;
    panel.feedback = 8.0f;
    panel.program = 3.0f;
    auto fast = buildEngine (set, 48000.0, panel);
    auto plain = buildEngine (set, 48000.0, panel);

    const auto input = noise (4 * 3000 + 1, 0.9f, 0xBEEF);
    int lampsSeen = 0;
    for (int tick = 0; tick < 3000; ++tick)
    {
        if (tick == 800 || tick == 1600 || tick == 2000 || tick == 2400)
        {
            if (tick == 800)
            {
                panel.converterIdle = 1.0f;
                panel.feedbackSource = 1.0f;
                panel.feedback = 10.0f;
                panel.reverbTime = 1.0f;
                panel.lfEq = 3.0f;
                panel.hfEq = 2.0f;
                panel.delays[2] = 9.0f;
            }
            else if (tick == 1600)
                panel.outputMode = 1.0f;
            else if (tick == 2000)
            {
                panel.outputMode = 0.0f;
                panel.program = 12.0f;
                panel.echoDelay = 37.0f;
                panel.converterIdle = 0.0f;
            }
            else
            {
                panel.feedbackSource = 0.0f;
                panel.feedback = 10.0f;
                panel.input = 0.0f;
            }
            push (*fast, panel);
            push (*plain, panel);
        }

        const float burst = (tick / 200) % 3 == 1 ? 7.3f : 1.0f;
        const float* x = input.data() + 4 * tick;
        for (Engine* e : { fast.get(), plain.get() })
            stage (*e, x[0] * burst, x[1] * burst, x[2] * burst, x[3] * burst, x[4] * burst);

        fast->runTick();
        plainTick (*plain);

        const auto a = lastTickOutput (*fast);
        const auto b = lastTickOutput (*plain);
        for (std::size_t i = 0; i < 8; ++i)
            ASSERT_EQ (bitsOf (a[i]), bitsOf (b[i])) << "tick " << tick << " sample " << i;
        ASSERT_EQ (stateBits (*fast), stateBits (*plain)) << "tick " << tick;
        lampsSeen |= fast->ledBits;
    }

    // The run reached the top converter range and its limit.
    EXPECT_EQ (lampsSeen, 15);
}

TEST (HardwareSample, ConstantInputGivesTheFullInputGainInEverySubStep)
{
    Panel panel;
    panel.input = 10.0f;
    auto engine = buildEngine (withTiming (fixtures::u15Sequence()), 48000.0, panel);
    stage (*engine, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    engine->runTick();

    // The input network's state shows exactly what entered it in each of the 32 sub-steps.
    Biquad expected;
    expected.setCoefficients (networks::inputLowpass);
    for (int s = 0; s < 32; ++s)
        expected.process (-4.010695187165775);
    EXPECT_EQ (engine->inputLowpass.s1, expected.s1);
    EXPECT_EQ (engine->inputLowpass.s2, expected.s2);
}

TEST (HardwareSample, SummingNodeClipsAtTheRailsBeforeTheAntiAliasCascade)
{
    // Echo feedback at full gain from a held echo tap, no input: the summing node is gEcho times the
    // tap, and the clipping inverter hands the cascade -13.5 V above +13.5 V and +13.5 V below -13.5 V.
    struct Case
    {
        float echoTap;
        double expectedA;
    };
    const Case cases[] {
        { (float) (20.0 / fullEchoGain), -13.5 },
        { (float) (-20.0 / fullEchoGain), 13.5 },
        { 5.0f, -(fullEchoGain * 5.0) },
    };
    for (const auto& c : cases)
    {
        Panel panel;
        panel.feedbackSource = 1.0f;
        panel.feedback = 10.0f;
        auto engine = buildEngine (withTiming ({}), 48000.0, panel);
        engine->sampleHolds[16] = c.echoTap;
        stage (*engine, 0, 0, 0, 0, 0);
        engine->runTick();

        const auto expected = cascadeAfter (c.expectedA, 32);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (engine->antiAlias[(std::size_t) k].s1, expected[(std::size_t) k].s1) << c.echoTap;
            EXPECT_EQ (engine->antiAlias[(std::size_t) k].s2, expected[(std::size_t) k].s2) << c.echoTap;
        }
    }
}

TEST (HardwareSample, DryOutputModeSilencesTheReconstructedTaps)
{
    Panel panel;
    panel.feedback = 7.0f;
    auto engine = buildEngine (fixtures::completeSet(), 48000.0, panel);
    const auto input = noise (4 * 3000 + 1, 2.0f);
    const auto tickAt = [&] (int tick) {
        const float* x = input.data() + 4 * tick;
        stage (*engine, x[0], x[1], x[2], x[3], x[4]);
        engine->runTick();
    };
    for (int tick = 0; tick < 2900; ++tick)
        tickAt (tick); // long enough for the output taps (up to 39 ms) to carry signal
    const auto mixed = lastTickOutput (*engine);
    EXPECT_NE (mixed[0], 0.0f);

    panel.outputMode = 1.0f;
    push (*engine, panel);
    for (int tick = 2900; tick < 3000; ++tick)
    {
        tickAt (tick);
        for (float v : lastTickOutput (*engine))
            ASSERT_EQ (v, 0.0f) << "tick " << tick;
    }
    EXPECT_NE (engine->sampleHolds[17], 0.0f);
}

TEST (HardwareSample, InputHoldConvertsTheNodeLeftByThePreviousSubStep)
{
    // Image byte 9 with bit 3 only: line 3 rises at step 10, the one event of the sequence, which
    // falls in sub-step 1. With no input the first sub-step leaves exactly the HF network's state
    // on the node, so the hold must convert 3 V (plus sub-step 1's dither), not the 5 V of before.
    const PromSet set = withTiming (singleByteTiming (9, 0x08));
    ASSERT_EQ (Engine (set).timing.events.size(), 1u);
    ASSERT_EQ (Engine (set).timing.events[0].step, 10);
    ASSERT_EQ (Engine (set).timing.events[0].kind, TimingEventKind::InputHold);

    struct Case
    {
        float converterIdle;
        double dither;  // the second draw from the construction seed
        double offset;
    };
    for (const Case c : { Case { 0.0f, 0.0, 0.5 }, Case { 1.0f, -3.1431199650582876e-06, 0.0 } })
    {
        Panel panel;
        panel.converterIdle = c.converterIdle;
        auto engine = buildEngine (set, 48000.0, panel);
        engine->converterNode = 5.0;
        engine->hfEqFilter.s = 3.0;
        stage (*engine, 0, 0, 0, 0, 0);
        engine->runTick();
        EXPECT_EQ (engine->adcCode, engine->sarConvert (3.0 + c.dither, c.offset));
        EXPECT_NE (engine->adcCode, engine->sarConvert (5.0, c.offset));
    }
}

TEST (HardwareSample, TapMixFollowsADemuxStrobeFromItsSubStepOn)
{
    // Image byte 9 = 0x10: a demux strobe at step 10 (sub-step 1) latches the latest read, 10 V,
    // into hold 0, output tap 8, on the right. Sub-step 0 still mixes the old 0 V. Each output
    // sample is the mean of eight reconstructed, scaled sub-steps.
    const PromSet set = withTiming (singleByteTiming (9, 0x10));
    Panel panel;
    panel.delays[3] = 5.0f;
    auto engine = buildEngine (set, 48000.0, panel);
    engine->lastRead = 0x7FF;
    stage (*engine, 0, 0, 0, 0, 0);
    engine->runTick();
    ASSERT_EQ (engine->sampleHolds[0], 10.0f);

    const double gD = 0.06890756302521009; // Delays 7 8 at 5
    StereoCascade cascade;
    for (int k = 0; k < 4; ++k)
        cascade.setSection (k, networks::cascade[k]);
    std::array<float, 8> expected {};
    double acc[2] {};
    for (int s = 0; s < 32; ++s)
    {
        const double mixR = s == 0 ? -(gD * 0.0) : -(gD * 10.0);
        double zL, zR;
        cascade.process (-0.0, mixR, zL, zR);
        acc[0] = (zL - 0.0) * mixedGain + acc[0];
        acc[1] = (zR - 0.0) * mixedGain + acc[1];
        if (s % 8 == 7)
        {
            expected[(std::size_t) s / 8] = (float) (acc[0] * 0.125);
            expected[(std::size_t) s / 8 + 4] = (float) (acc[1] * 0.125);
            acc[0] = acc[1] = 0.0;
        }
    }
    const auto out = lastTickOutput (*engine);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ (out[i], expected[i]) << i;
    EXPECT_NE (out[4], 0.0f);
}

TEST (HardwareSample, ImageWithoutEventsStillRunsTheCircuit)
{
    const PromSet set = withTiming ({});
    Panel panel;
    panel.delays[0] = 10.0f;
    auto engine = buildEngine (set, 48000.0, panel);
    ASSERT_TRUE (engine->allPromsLoaded);
    ASSERT_TRUE (engine->timing.events.empty());
    engine->sampleHolds[17] = 2.0f; // output tap 1, left
    engine->sampleHolds[3] = 1.0f;  // a reverb tap, counted in the feedback sum at the tick's end

    for (int tick = 0; tick < 100; ++tick)
    {
        stage (*engine, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
        engine->runTick();
    }

    // Taps keep their voltages and the converter is never clocked; the circuit moves all the same.
    EXPECT_EQ (engine->sampleHolds[17], 2.0f);
    EXPECT_EQ (engine->adcCode, 0x400);
    EXPECT_EQ (engine->writeAddress, 0);
    EXPECT_EQ (engine->feedbackSum, 1.0);
    EXPECT_EQ (engine->outputResampler.written, 400);
    EXPECT_NE (engine->converterNode, 0.0);
    EXPECT_NE (engine->inputLowpass.s1, 0.0);
    EXPECT_NE (engine->reconstruction.s1[0][0], 0.0);
    EXPECT_GT (lastTickOutput (*engine)[0], 0.0f); // the mix -(gD * 2 V) through the output gain of -2.93
}
