/*
 * Checks what the Engine constructor leaves before any prepare or process call: all states at
 * rest, the converter constants and DAC table built, and the engine's own copy of the PromSet with
 * timing decoded from it. allPromsLoaded must be set only when all three presence flags are. The
 * last test fills the analogue filter and tracker states and checks that clearAnalogueStates
 * zeroes them while keeping the coefficients. Each test builds its engine with make_unique from a
 * PromSet and reads the public members directly.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST (EngineConstruction, NewEngineStartsWithTheUnitAtRest)
{
    // Image bytes are set but no presence flags, and the engine must still start at rest.
    PromSet set;
    set.u35[5] = 40;
    set.ads1[3] = 0xFF;
    auto engine = std::make_unique<Engine> (set);

    // 0x400 is the converter code for 0 V, so both the conversion and the last read start at
    // silence.
    EXPECT_EQ (engine->adcCode, 0x400);
    EXPECT_EQ (engine->lastRead, 0x400);
    EXPECT_EQ (engine->writeAddress, 0);
    EXPECT_EQ (engine->readCycle, 0);
    EXPECT_FALSE (engine->rcckInhibit);
    EXPECT_FALSE (engine->mclLevel);
    for (int s = 0; s < 8; ++s)
    {
        EXPECT_EQ (engine->modSlots.count[(size_t) s], 0);
        EXPECT_TRUE (engine->modSlots.up[(size_t) s]);
    }
    EXPECT_EQ (engine->modCounter, 0);
    EXPECT_TRUE (engine->modUp);
    EXPECT_FALSE (engine->modStepped);
    // Delay memory, holds and modulation all start at zero, so the first ticks run from silence.
    for (auto word : engine->delayRam) EXPECT_EQ (word, 0);
    for (auto hold : engine->sampleHolds) EXPECT_EQ (hold, 0.0f);
    for (auto m : engine->cycleModulation) EXPECT_EQ (m, 0);
    for (auto& m : engine->tapModulation) EXPECT_EQ (m.load(), 0);
    for (auto h : engine->ledHold) EXPECT_EQ (h, 0);
    EXPECT_EQ (engine->feedbackSum, 0.0);
    EXPECT_EQ (engine->demuxCount, 0u);
    EXPECT_EQ (engine->mixDemuxCount, 0u);
    EXPECT_EQ (engine->tickMaxRange, 0);
    EXPECT_FALSE (engine->tickLimit);
    EXPECT_EQ (engine->ledBits, 0);
    // The dither generator starts from a fixed seed, which keeps output repeatable from one engine
    // to the next.
    EXPECT_EQ (engine->ditherState, 0x12345678u);
    EXPECT_EQ (engine->converterNode, 0.0);
    EXPECT_EQ (engine->trimGain, 1.0);
    EXPECT_EQ (engine->lastLfEq, -1.0);
    EXPECT_EQ (engine->lastHfEq, -1.0);
    EXPECT_EQ (engine->inputTable.oversample, 8192);
    EXPECT_EQ (engine->outputTable.oversample, 8192);
    for (const auto& tracker : engine->dcTrackers)
    {
        EXPECT_EQ (tracker.value, 0.0);
        EXPECT_EQ (tracker.coefficient, 0.0);
        EXPECT_EQ (tracker.sum, 0.0);
        EXPECT_EQ (tracker.count, 0);
    }

    // These match the gain-ranging constants in the converter tests: gain 14.369 for range 3,
    // offset 1177.23 for range 2, and 6980.45 units for 10 V full scale.
    EXPECT_EQ (engine->rangeGain[3], 14.369232827867398);
    EXPECT_EQ (engine->rangeOffset[2], 1177.2346792499247);
    EXPECT_EQ (engine->fullScaleUnits, 6980.445985461785);
    EXPECT_EQ (engine->fullScaleVolts, 10.0);

    // Parameter defaults before the first push.
    EXPECT_EQ (engine->targets.input, 0.6f);
    EXPECT_EQ (engine->targets.echoDelay, 100);
    // The smoothed value is a double started from a float target, so it equals (double) 0.3f, not
    // 0.3.
    EXPECT_EQ (engine->smoothed.delays[3], (double) 0.3f);
    EXPECT_TRUE (engine->targets.mixed);
    EXPECT_FALSE (engine->targets.idleToggling);
}

TEST (EngineConstruction, DefaultSetBuildsAnEngineThatRunsTheDirectPathOnly)
{
    // A default PromSet yields no loaded images and no timing events, yet the DAC table is still
    // built from constants.
    auto engine = std::make_unique<Engine> (PromSet {});
    EXPECT_FALSE (engine->allPromsLoaded);
    EXPECT_TRUE (engine->timing.events.empty());
    // With no events, there is no input-hold step, and it reads -1.
    EXPECT_EQ (engine->timing.inputHoldStep, -1);
    EXPECT_EQ (engine->dacTable[0x7FF], 10.0f);
    EXPECT_EQ (engine->dacTable[0x3FF], -10.0f);
}

TEST (EngineConstruction, AllPromsLoadedNeedsAllThreeFlags)
{
    // Values 0 to 2 of missing each clear one flag; 3 clears none and is the only case expected to
    // load. Every byte is filled, so only the flags differ.
    for (int missing = 0; missing < 4; ++missing)
    {
        PromSet set;
        set.u15.fill (0x5A);
        set.u35.fill (0x11);
        set.ads1.fill (0xFF);
        set.hasU15 = missing != 0;
        set.hasU35 = missing != 1;
        set.hasAds1 = missing != 2;
        auto engine = std::make_unique<Engine> (set);
        EXPECT_EQ (engine->allPromsLoaded, missing == 3) << "missing slot " << missing;
    }
}

TEST (EngineConstruction, EngineKeepsItsOwnCopyOfTheImages)
{
    PromSet set;
    // Byte 255 drives step 0; alternate bit 1 so line 1 rises and falls within the pass.
    for (int i = 0; i < 256; ++i)
        set.u15[(size_t) i] = (std::uint8_t) ((i % 4) == 0 ? 0x03 : 0x00);
    set.u35[130] = 77;
    set.ads1[31] = 0x81;
    set.hasU15 = set.hasU35 = set.hasAds1 = true;

    auto engine = std::make_unique<Engine> (set);
    TimingDecode expected;
    // The expected timing is decoded from the same bytes before the caller's set is wiped.
    decodeTiming (expected, set.u15);
    ASSERT_FALSE (expected.events.empty());

    // Wiping the caller's set after construction must reach neither the engine's copy nor its
    // decoded timing.
    set.u15.fill (0);
    set.u35[130] = 0;
    set.ads1[31] = 0;
    set.hasU35 = false;

    EXPECT_EQ (engine->proms.u35[130], 77);
    EXPECT_EQ (engine->proms.ads1[31], 0x81);
    // u15[0] is 0x03 because 0 % 4 == 0.
    EXPECT_EQ (engine->proms.u15[0], 0x03);
    EXPECT_TRUE (engine->proms.hasU35);
    EXPECT_TRUE (engine->allPromsLoaded);
    ASSERT_EQ (engine->timing.events.size(), expected.events.size());
    for (size_t i = 0; i < expected.events.size(); ++i)
    {
        EXPECT_EQ (engine->timing.events[i].step, expected.events[i].step);
        EXPECT_EQ (engine->timing.events[i].kind, expected.events[i].kind);
    }
    EXPECT_EQ (engine->timing.line, expected.line);
}

TEST (EngineConstruction, ClearAnalogueStatesZeroesEveryNetworkTrackerAndTheNode)
{
    auto engine = std::make_unique<Engine> (PromSet {});
    // Every state gets a distinct nonzero value, so any state the clear misses shows up.
    engine->inputLowpass.s1 = 1.0;
    engine->inputLowpass.s2 = 2.0;
    engine->feedbackShelf.s = 3.0;
    engine->feedbackLowpass.s = 4.0;
    engine->lfEqFilter.s = 5.0;
    engine->hfEqFilter.s = 6.0;
    engine->hostDcBlocker.s = 7.0;
    for (auto& section : engine->antiAlias)
        section.s1 = section.s2 = 8.0;
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 2; ++lane)
            engine->reconstruction.s1[k][lane] = engine->reconstruction.s2[k][lane] = 9.0;
    for (auto& tracker : engine->dcTrackers)
    {
        tracker.coefficient = 0.25;
        tracker.value = 1.0;
        // add gives the tracker a nonzero sum and count, which the clear must also reset.
        tracker.add (2.0);
    }
    engine->converterNode = 10.0;
    // One coefficient is changed too, to show that the clear resets only state.
    engine->inputLowpass.b1 = 0.75;

    engine->clearAnalogueStates();

    EXPECT_EQ (engine->inputLowpass.s1, 0.0);
    EXPECT_EQ (engine->inputLowpass.s2, 0.0);
    EXPECT_EQ (engine->inputLowpass.b1, 0.75); // coefficients stay
    EXPECT_EQ (engine->feedbackShelf.s, 0.0);
    EXPECT_EQ (engine->feedbackLowpass.s, 0.0);
    EXPECT_EQ (engine->lfEqFilter.s, 0.0);
    EXPECT_EQ (engine->hfEqFilter.s, 0.0);
    EXPECT_EQ (engine->hostDcBlocker.s, 0.0);
    for (const auto& section : engine->antiAlias)
    {
        EXPECT_EQ (section.s1, 0.0);
        EXPECT_EQ (section.s2, 0.0);
    }
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 2; ++lane)
        {
            EXPECT_EQ (engine->reconstruction.s1[k][lane], 0.0);
            EXPECT_EQ (engine->reconstruction.s2[k][lane], 0.0);
        }
    for (const auto& tracker : engine->dcTrackers)
    {
        EXPECT_EQ (tracker.value, 0.0);
        EXPECT_EQ (tracker.sum, 0.0);
        EXPECT_EQ (tracker.count, 0);
        // The tracker's coefficient survives the clear, like the filter coefficients.
        EXPECT_EQ (tracker.coefficient, 0.25);
    }
    EXPECT_EQ (engine->converterNode, 0.0);
}
