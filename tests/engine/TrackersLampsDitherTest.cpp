/*
 * Checks the engine's converter dither generator, the per-tick DC trackers and the peak lamp hold.
 * The dither is compared draw by draw with an independent xorshift32 model. It must advance only
 * when a conversion actually draws from it, and never on events, lamp updates or quiet ticks.
 * DcTracker gathers samples through add and changes its value only at update, by coefficient times
 * the distance to the tick mean. The lamp tests drive one conversion with an InputHold event
 * followed by updateLamps, then call updateLamps alone to count out the hold.
 */
#include "engine/Engine.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
std::unique_ptr<Engine> makeEngine() { return std::make_unique<Engine> (PromSet {}); }

// Independent xorshift32 dither: four uniform draws in -0.5..0.5 summed and scaled.
struct ReferenceDither
{
    // The same seed a freshly built engine starts from, so both sequences begin together.
    std::uint32_t x = 0x12345678u;
    double next()
    {
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            // One xorshift32 step per draw; ldexp by -32 then maps the 32-bit state into 0..1
            // before it is centred.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            sum += std::ldexp ((double) x, -32) - 0.5;
        }
        // Each draw lies in -0.5..0.5, so the sum stays within ±2 and the result within 2 × 2e-5 ×
        // 1.7320508 ≈ 6.928e-5, the bound asserted below.
        return sum * 2e-5 * 1.7320508;
    }
};

// One tick: conversions at the given code-relevant voltages, then the end-of-tick lamp update.
void tickWithConversion (Engine& e, double volts)
{
    // InputHold at step 0 converts converterInput, and the following updateLamps turns that tick's
    // result into ledBits, which is what the lamp tests read.
    e.decisionOffset = 0.5;
    e.converterInput = volts;
    e.handleEvent (TimingEvent { 0, TimingEventKind::InputHold });
    e.updateLamps();
}

double levelVolts (const Engine& e, int r, int m)
{
    // Inverts the range scaling: mantissa m in range r is m·gain + offset in units, and units
    // scale to volts by fullScaleVolts over fullScaleUnits.
    return (m * e.rangeGain[(std::size_t) r] + e.rangeOffset[(std::size_t) r]) / e.fullScaleUnits * e.fullScaleVolts;
}
} // namespace

TEST (ConverterDither, FirstValuesFromTheConstructionSeed)
{
    auto e = makeEngine();
    // Exact values pin the scaling as well as the sequence; they equal the first two draws of
    // ReferenceDither.
    EXPECT_EQ (e->converterDither(), -2.0732952801054188e-05);
    EXPECT_EQ (e->converterDither(), -3.1431199650582876e-06);
}

TEST (ConverterDither, FollowsTheXorshiftSequenceWithinItsPeak)
{
    auto e = makeEngine();
    ReferenceDither reference;
    for (int i = 0; i < 100000; ++i)
    {
        const double d = e->converterDither();
        ASSERT_EQ (d, reference.next()) << i;
        ASSERT_LE (std::fabs (d), 6.93e-5) << i;
    }
    // After 100000 draws the engine's state must equal the model's, so each call advances exactly
    // four xorshift steps.
    EXPECT_EQ (e->ditherState, reference.x);
}

TEST (ConverterDither, EventsAndLampsNeverAdvanceTheSequence)
{
    PromSet set;
    set.ads1.fill (0xFF);
    auto e = std::make_unique<Engine> (set);
    // Fills ads1 and sets one timing line so the events have data to act on; every kind 0..9 is
    // then sent at steps 1 and 2, yet the seed must stay untouched.
    e->timing.line[3][2] = 1;
    for (int kind = 0; kind < 10; ++kind)
        for (int step : { 1, 2 })
            e->handleEvent (TimingEvent { (std::uint8_t) step, (TimingEventKind) kind });
    e->updateLamps();
    EXPECT_EQ (e->ditherState, 0x12345678u);
    EXPECT_EQ (e->converterDither(), -2.0732952801054188e-05);
}

TEST (ConverterDither, QuietTicksNeverAdvanceTheSequenceAndTogglingContinuesIt)
{
    auto e = std::make_unique<Engine> (fixtures::completeSet());
    e->prepare (48000.0);
    e->clearAnalogueStates();
    const float panel[numParameters] { 6, 7, 7, 5, 4, 3, 5, 10, 10, 0, 0, 0, 0, 100, 0, 0 };
    e->setParameters (panel);
    e->snapParameters();

    const auto tick = [&e] (float x)
    {
        for (int i = 0; i < 5; ++i)
            e->staging[(std::size_t) i] = x;
        e->stagingCount = 5;
        e->runTick();
    };
    for (int n = 0; n < 200; ++n)
        tick (0.5f);
    // Two hundred ticks of constant input draw no dither at all.
    EXPECT_EQ (e->ditherState, 0x12345678u);

    // One Toggling tick draws one dither value per sub-step, continuing from the seed.
    e->targets.idleToggling = true;
    tick (0.5f);
    ReferenceDither reference;
    // Thirty-two reference draws account for a single Toggling tick, one per sub-step.
    for (int s = 0; s < 32; ++s)
        reference.next();
    EXPECT_EQ (e->ditherState, reference.x);

    e->targets.idleToggling = false;
    tick (0.5f);
    // Leaving Toggling stops the drawing again, so the state stays where the Toggling tick left
    // it.
    EXPECT_EQ (e->ditherState, reference.x);
}

TEST (DcTracker, OneTickOfConstantOneMovesToExactlyTheCoefficient)
{
    for (double coefficient : { 0.0005539245413080929, 0.0002659220832619269, 0.0027261251309474988 })
    {
        DcTracker tracker;
        tracker.coefficient = coefficient;
        for (int s = 0; s < 32; ++s)
        {
            tracker.add (1.0);
            EXPECT_EQ (tracker.value, 0.0); // constant within the tick
        }
        // update moves value by coefficient × (mean − value); starting from 0 with a mean of 1
        // that is exactly the coefficient, and sum and count are reset.
        tracker.update();
        EXPECT_EQ (tracker.value, coefficient);
        EXPECT_EQ (tracker.sum, 0.0);
        EXPECT_EQ (tracker.count, 0);

        // A tick with nothing added leaves the value alone.
        tracker.update();
        EXPECT_EQ (tracker.value, coefficient);
    }
}

TEST (DcTracker, FollowsTheMeanOfEachTick)
{
    DcTracker tracker;
    tracker.coefficient = 0.25;
    double expected = 0.0;
    for (int tick = 0; tick < 50; ++tick)
    {
        double sum = 0.0;
        for (int s = 0; s < 32; ++s)
        {
            // The tick mean is (tick % 3) − 0.5 + 0.155; for tick 0 that is −0.345, so the first
            // update gives −0.08625.
            const double x = (tick % 3) - 0.5 + 0.01 * s;
            tracker.add (x);
            sum += x;
        }
        tracker.update();
        expected = ((sum / 32.0) - expected) * 0.25 + expected;
        EXPECT_DOUBLE_EQ (tracker.value, expected) << tick;
    }
}

TEST (PeakLamps, RangeTwoLightsTheLowerTwoLampsForExactly1600Ticks)
{
    auto e = makeEngine();
    tickWithConversion (*e, levelVolts (*e, 2, 100));
    // Range 2 lights lamps 0 and 1, and the update clears tickMaxRange and tickLimit for the next
    // tick.
    EXPECT_EQ (e->ledBits, 0b0011);
    EXPECT_EQ (e->tickMaxRange, 0);
    EXPECT_FALSE (e->tickLimit);
    // The conversion tick counts as tick 1, so the lamps stay lit through call 1600 and go dark on
    // call 1601.
    for (int tick = 2; tick <= 1600; ++tick)
    {
        e->updateLamps();
        ASSERT_EQ (e->ledBits, 0b0011) << tick;
    }
    e->updateLamps();
    EXPECT_EQ (e->ledBits, 0);
}

TEST (PeakLamps, LimitNeedsMantissa252InRangeThree)
{
    struct Case { int mantissa; int bits; };
    // In range 3, mantissa 251 lights three lamps and 252 adds the limit lamp; the negative
    // voltage shows that polarity does not matter.
    for (const auto& c : { Case { 251, 0b0111 }, Case { 252, 0b1111 }, Case { 255, 0b1111 } })
    {
        auto e = makeEngine();
        tickWithConversion (*e, -levelVolts (*e, 3, c.mantissa));
        EXPECT_EQ (e->ledBits, c.bits) << c.mantissa;
    }

    auto quietRange = makeEngine();
    // Range 1 lights only lamp 0, and zero volts lights none.
    tickWithConversion (*quietRange, levelVolts (*quietRange, 1, 10));
    EXPECT_EQ (quietRange->ledBits, 0b0001);
    auto silent = makeEngine();
    tickWithConversion (*silent, 0.0);
    EXPECT_EQ (silent->ledBits, 0);
}

TEST (PeakLamps, NewTriggerRestartsTheHold)
{
    auto e = makeEngine();
    tickWithConversion (*e, levelVolts (*e, 3, 255));
    for (int tick = 0; tick < 1000; ++tick)
        e->updateLamps();
    // The new trigger falls on tick 1002 of the first hold, so the 598 calls that follow bring
    // that hold to tick 1600.
    tickWithConversion (*e, levelVolts (*e, 1, 50));
    // Lamp 0 counts 1600 ticks from the new trigger; lamps 1 to 3 still end 1600 ticks after the first.
    for (int tick = 2; tick <= 599; ++tick)
        e->updateLamps();
    EXPECT_EQ (e->ledBits, 0b1111);
    e->updateLamps();
    EXPECT_EQ (e->ledBits, 0b0001);
    for (int tick = 601; tick <= 1600; ++tick)
        e->updateLamps();
    EXPECT_EQ (e->ledBits, 0b0001);
    e->updateLamps();
    EXPECT_EQ (e->ledBits, 0);
}
