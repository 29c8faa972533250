/*
 * Checks how Engine turns the host parameter array into control targets, and how those targets
 * reach the controls the audio path uses. setParameters writes only `targets`. snapParameters
 * copies them into `smoothed` and rebuilds both tone networks. smoothTickControls and
 * smoothHostControls glide separate subsets of controls at their own rates, and updateTrimGain
 * turns the decibel target into a linear gain. Each test builds a fresh engine from an empty
 * PromSet and changes only the slots it exercises, starting from the default values.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
// An engine with no images loaded; the tests here use only its parameter mapping and smoothing.
std::unique_ptr<Engine> makeEngine() { return std::make_unique<Engine> (PromSet {}); }

// Layout order: Input, Direct, Delays x4, Feedback, LF EQ, HF EQ, Feedback Source, Reverb Time,
// Program, Output Mode, Echo Delay, Output Trim, Converter Idle.
enum { input, direct, delay12, delay34, delay56, delay78, feedback, lfEq, hfEq,
       // These values are used directly as indices into the array from defaults(), so their order
       // must match the engine's parameter layout or each test would set the wrong control.
       source, reverbTime, program, outputMode, echoDelay, trim, idle };

// The smoothed controls of a fresh engine already sit at these values divided by ten, as the later
// expectations of 0.6 for Input and 0.7 for Direct show.
std::array<float, numParameters> defaults()
{
    return { 6.0f, 7.0f, 7.0f, 5.0f, 4.0f, 3.0f, 5.0f, 10.0f, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, 0.0f };
}

// Non-finite inputs for the fallback test below.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();
} // namespace

// Knob values are divided by ten in float. So 7 becomes 0.7f, which is 0.699999988079071 as a
// double, and out-of-range values such as -1 and 12 pass through unclamped as -0.1 and 1.2.
TEST (ParameterMapping, KnobsAreTenthsInSinglePrecision)
{
    auto e = makeEngine();
    auto v = defaults();
    v[input] = 7.0f;
    v[direct] = 0.0f;
    v[delay12] = 10.0f;
    v[delay34] = 2.5f;
    v[delay56] = -1.0f;
    v[delay78] = 12.0f;
    v[feedback] = 3.3f;
    v[lfEq] = 1.0f;
    v[hfEq] = 9.9f;
    e->setParameters (v.data());
    EXPECT_EQ (e->targets.input, 0.7f);
    EXPECT_EQ ((double) e->targets.input, 0.699999988079071);
    EXPECT_EQ (e->targets.direct, 0.0f);
    EXPECT_EQ (e->targets.delays[0], 1.0f);
    EXPECT_EQ (e->targets.delays[1], 0.25f);
    EXPECT_EQ (e->targets.delays[2], -0.1f); // not clamped: the gain law treats it as off
    EXPECT_EQ (e->targets.delays[3], 1.2f);
    EXPECT_EQ (e->targets.feedback, 3.3f / 10.0f);
    EXPECT_EQ (e->targets.lfEq, 0.1f);
    EXPECT_EQ (e->targets.hfEq, 9.9f / 10.0f);
}

// Program rounds halves away from zero, then clamps to 0..15; echo delay does the same into
// 1..255. Traced: 15.5 rounds to 16 and clamps to 15, 0.4 rounds to 0 and clamps to 1, -0.6 rounds
// to -1 and clamps to 0, and ±1e30 land on the bounds.
TEST (ParameterMapping, ProgramAndEchoDelayRoundHalvesAwayThenClamp)
{
    struct Case { float program; int expectedProgram; float echo; int expectedEcho; };
    const Case cases[] {
        { 15.4f, 15, 0.4f, 1 },
        { 15.5f, 15, 255.5f, 255 },
        { -0.6f, 0, 120.5f, 121 },
        { 7.5f, 8, 120.4f, 120 },
        { 0.5f, 1, 1.0f, 1 },
        { 3.0f, 3, -7.0f, 1 },
        { 1e30f, 15, 1e30f, 255 },
        { -1e30f, 0, -1e30f, 1 },
    };
    // Each case gets its own engine, so no target carries over from the previous case.
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        auto v = defaults();
        v[program] = c.program;
        v[echoDelay] = c.echo;
        e->setParameters (v.data());
        EXPECT_EQ (e->targets.program, c.expectedProgram) << c.program;
        EXPECT_EQ (e->targets.echoDelay, c.expectedEcho) << c.echo;
    }
}

// Each switch turns on only strictly above one half, so 0.5 leaves every switch off. Output Mode
// works the other way: the mix is on at 0 and off at 0.5.
TEST (ParameterMapping, SwitchesAtExactlyOneHalf)
{
    auto e = makeEngine();
    auto v = defaults();
    v[source] = v[reverbTime] = v[outputMode] = v[idle] = 0.5f;
    e->setParameters (v.data());
    EXPECT_FALSE (e->targets.feedbackFromEcho); // Reverb
    EXPECT_FALSE (e->targets.reverbLong);       // Medium
    EXPECT_FALSE (e->targets.mixed);            // Dry
    EXPECT_FALSE (e->targets.idleToggling);     // Quiet

    v[source] = v[reverbTime] = v[idle] = 1.0f;
    v[outputMode] = 0.0f;
    // Trim passes through as decibels, with no scaling and no clamping at this value.
    v[trim] = -6.5f;
    e->setParameters (v.data());
    EXPECT_TRUE (e->targets.feedbackFromEcho);
    EXPECT_TRUE (e->targets.reverbLong);
    EXPECT_TRUE (e->targets.mixed);
    EXPECT_TRUE (e->targets.idleToggling);
    EXPECT_EQ (e->targets.trimDb, -6.5f);
}

// NaN and both infinities fall back to each control's lowest setting (program 0, echo delay 1,
// trim 0 dB), so +inf does not clamp to the top.
TEST (ParameterMapping, NonFiniteValuesMapToTheLowestSetting)
{
    for (float bad : { notANumber, inf, -inf })
    {
        auto e = makeEngine();
        auto v = defaults();
        v[program] = 9.0f;
        // Program is first set to 9, so the later 0 shows a real fallback rather than the
        // untouched default.
        e->setParameters (v.data());
        for (int k = input; k <= hfEq; ++k)
            v[(std::size_t) k] = bad;
        v[program] = bad;
        v[echoDelay] = bad;
        v[trim] = bad;
        e->setParameters (v.data());
        EXPECT_EQ (e->targets.input, 0.0f) << bad;
        EXPECT_EQ (e->targets.direct, 0.0f);
        for (float d : e->targets.delays)
            EXPECT_EQ (d, 0.0f);
        EXPECT_EQ (e->targets.feedback, 0.0f);
        EXPECT_EQ (e->targets.lfEq, 0.0f);
        EXPECT_EQ (e->targets.hfEq, 0.0f);
        EXPECT_EQ (e->targets.program, 0) << bad;
        EXPECT_EQ (e->targets.echoDelay, 1) << bad;
        EXPECT_EQ (e->targets.trimDb, 0.0f) << bad;
        // The 0 dB fallback gives a trim gain of exactly 1.
        e->updateTrimGain();
        EXPECT_EQ (e->trimGain, 1.0);
    }
}

// setParameters must leave the smoothed values, trimGain and the tone-network record (lastLfEq
// still at its initial -1) unchanged until a snap, a glide or an update runs.
TEST (ParameterMapping, SetParametersWritesTargetsOnly)
{
    auto e = makeEngine();
    auto v = defaults();
    v[input] = 0.0f;
    v[lfEq] = 0.0f;
    v[trim] = 12.0f;
    e->setParameters (v.data());
    EXPECT_EQ (e->smoothed.input, (double) 0.6f);
    EXPECT_EQ (e->smoothed.lfEq, (double) 1.0f);
    EXPECT_EQ (e->trimGain, 1.0);
    EXPECT_EQ (e->lastLfEq, -1.0);
}

TEST (ParameterMapping, SnapJumpsToTargetsAndRecomputesBothToneNetworks)
{
    auto e = makeEngine();
    auto v = defaults();
    v[input] = 3.0f;
    v[direct] = 1.0f;
    v[delay12] = 2.0f;
    v[delay34] = 4.0f;
    v[delay56] = 6.0f;
    v[delay78] = 8.0f;
    v[feedback] = 9.0f;
    v[lfEq] = 0.0f;
    v[hfEq] = 0.0f;
    v[trim] = 6.0f;
    e->setParameters (v.data());
    // Nonzero filter states, so the test can show that the snap keeps them while it replaces the
    // coefficients.
    e->lfEqFilter.s = 0.125;
    e->hfEqFilter.s = 0.25;
    e->snapParameters();

    EXPECT_EQ (e->smoothed.input, (double) 0.3f);
    EXPECT_EQ (e->smoothed.direct, (double) 0.1f);
    EXPECT_EQ (e->smoothed.delays[0], (double) 0.2f);
    EXPECT_EQ (e->smoothed.delays[1], (double) 0.4f);
    EXPECT_EQ (e->smoothed.delays[2], (double) 0.6f);
    EXPECT_EQ (e->smoothed.delays[3], (double) 0.8f);
    EXPECT_EQ (e->smoothed.feedback, (double) 0.9f);
    EXPECT_EQ (e->smoothed.lfEq, 0.0);
    EXPECT_EQ (e->smoothed.hfEq, 0.0);
    EXPECT_EQ (e->lastLfEq, 0.0);
    EXPECT_EQ (e->lastHfEq, 0.0);
    // Tone networks at 0 from their stated coefficients; filter states and trim untouched.
    EXPECT_EQ (e->lfEqFilter.b0, 0.9991353609695025);
    EXPECT_EQ (e->lfEqFilter.b1, -0.9983053075002248);
    EXPECT_EQ (e->lfEqFilter.a1, -0.9974406684697272);
    EXPECT_EQ (e->hfEqFilter.b0, 0.002961822803703444);
    EXPECT_EQ (e->hfEqFilter.b1, -0.0010183695204334677);
    EXPECT_EQ (e->hfEqFilter.a1, -0.99805654671673);
    EXPECT_EQ (e->lfEqFilter.s, 0.125);
    EXPECT_EQ (e->hfEqFilter.s, 0.25);
    EXPECT_EQ (e->trimGain, 1.0);
}

// Calling the tone updates directly records the argument and loads the coefficients for that
// setting, here the top of each control.
TEST (ParameterMapping, ToneNetworkUpdatesRecordTheirValue)
{
    auto e = makeEngine();
    e->updateLfEq (1.0);
    e->updateHfEq (1.0);
    EXPECT_EQ (e->lastLfEq, 1.0);
    EXPECT_EQ (e->lastHfEq, 1.0);
    EXPECT_EQ (e->lfEqFilter.b0, 0.9999602481659299);
    EXPECT_EQ (e->lfEqFilter.b1, 0.9081277871998458);
    EXPECT_EQ (e->lfEqFilter.a1, 0.9081675390339159);
    EXPECT_EQ (e->hfEqFilter.b0, 0.598116169544741);
    EXPECT_EQ (e->hfEqFilter.b1, -0.2056514913657771);
    EXPECT_EQ (e->hfEqFilter.a1, -0.6075353218210361);
}

TEST (ParameterMapping, TickGlideReachesOneMinusOneOverEAfter240Ticks)
{
    auto e = makeEngine();
    auto v = defaults();
    for (int k = delay12; k <= hfEq; ++k)
        v[(std::size_t) k] = 0.0f;
    e->setParameters (v.data());
    e->snapParameters();
    // After a snap to 0, every glided target becomes 1, so the smoothed value is simply the
    // fraction of a unit step covered.
    for (int k = delay12; k <= hfEq; ++k)
        v[(std::size_t) k] = 10.0f;
    v[input] = 0.0f;
    e->setParameters (v.data());
    // 0.99584200184511 is about exp(-1/240), so 240 ticks cover one time constant. hostSmoothing
    // is set to 0.5 so that any host-rate movement of Input and Direct would show.
    e->tickSmoothing = 0.99584200184511;
    e->hostSmoothing = 0.5;

    for (int tick = 0; tick < 240; ++tick)
        e->smoothTickControls();

    // 240 rounded steps of a coefficient given to 14 digits: 1e-12 covers both.
    const double expected = 1.0 - std::exp (-1.0);
    for (double d : e->smoothed.delays)
        EXPECT_NEAR (d, expected, 1e-12);
    EXPECT_NEAR (e->smoothed.feedback, expected, 1e-12);
    EXPECT_NEAR (e->smoothed.lfEq, expected, 1e-12);
    EXPECT_NEAR (e->smoothed.hfEq, expected, 1e-12);
    // The per-tick glide leaves the host-rate controls alone.
    EXPECT_EQ (e->smoothed.input, (double) 0.6f);
    EXPECT_EQ (e->smoothed.direct, (double) 0.7f);
}

TEST (ParameterMapping, HostGlideMovesInputAndDirectOnly)
{
    auto e = makeEngine();
    auto v = defaults();
    v[input] = 10.0f;
    v[direct] = 0.0f;
    v[feedback] = 0.0f;
    e->setParameters (v.data());
    // One-pole coefficient for a 15 ms time constant at 48 kHz, so the 720 iterations below make
    // exactly one time constant.
    e->hostSmoothing = std::exp (-1.0 / (48000.0 * 0.015));
    e->tickSmoothing = 0.5;

    double in = (double) 0.6f;
    double dir = (double) 0.7f;
    for (int n = 0; n < 720; ++n)
    {
        e->smoothHostControls();
        in = 1.0 * (1.0 - e->hostSmoothing) + in * e->hostSmoothing;
        dir = 0.0 * (1.0 - e->hostSmoothing) + dir * e->hostSmoothing;
    }
    EXPECT_EQ (e->smoothed.input, in);
    EXPECT_EQ (e->smoothed.direct, dir);
    // After 15 ms at 48 kHz the remaining distance is 1/e of the step (tolerance: 720 roundings).
    EXPECT_NEAR (e->smoothed.input, 1.0 - (1.0 - (double) 0.6f) * std::exp (-1.0), 1e-12);
    // Feedback has a target of 0 here, yet it stays at its default of 0.5 because the host glide
    // does not move it.
    EXPECT_EQ (e->smoothed.feedback, (double) 0.5f);
}

TEST (ParameterMapping, TrimGainFromDecibels)
{
    // The gain is 10^(dB/20): -24 dB gives about 0.0631 and +12 dB about 3.981.
    struct Case { float db; double gain; double tolerance; };
    // Stated values to four digits; 0 dB is exact.
    for (const auto& c : { Case { -24.0f, 0.0631, 5e-5 }, Case { 0.0f, 1.0, 0.0 }, Case { 12.0f, 3.981, 5e-4 } })
    {
        auto e = makeEngine();
        auto v = defaults();
        v[trim] = c.db;
        e->setParameters (v.data());
        e->updateTrimGain();
        EXPECT_NEAR (e->trimGain, c.gain, c.tolerance) << c.db;
        EXPECT_NEAR (e->trimGain, std::pow (10.0, c.db / 20.0), 1e-15 * e->trimGain) << c.db;
    }
}
