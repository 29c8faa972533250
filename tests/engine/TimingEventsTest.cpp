/*
 * Checks single timing events on a new Engine, one handleEvent call at a time, by setting the
 * engine's public fields directly and reading them back. The tests cover how the sync edges hold
 * off and reset the read-cycle clock, and how MCL, MCCK and the read-cycle clock load, step and
 * store the modulation counter of the slot (readCycle >> 1) & 7. They also cover the ads1 byte
 * that gates each step, how read addresses are built from the u35 entry and offset and wrap at
 * 4096, and how RAM cycles and demux strobes carry codes between memory and the sample holds. Each
 * test builds its own engines, so no state passes between tests.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
std::unique_ptr<Engine> makeEngine (const PromSet& set = {}) { return std::make_unique<Engine> (set); }

// The step only matters where the engine looks it up, as RamCycle does in timing.line[3][step] to
// choose between write and read.
void run (Engine& e, TimingEventKind kind, int step = 0) { e.handleEvent (TimingEvent { (std::uint8_t) step, kind }); }

// Runs one modulation load and clock of the current read cycle: MCL high then low, MCCK high then low.
void loadAndClock (Engine& e)
{
    // Order matters: MCL rise loads the slot's count and direction, MCCK rise may step, and MCCK
    // fall stores the counter back into the slot, which the triangle tests below depend on.
    run (e, TimingEventKind::MclRise);
    run (e, TimingEventKind::MclFall);
    run (e, TimingEventKind::McckRise);
    run (e, TimingEventKind::McckFall);
}
} // namespace

TEST (TimingEvents, ReadCycleClockIsHeldOffBetweenSyncEdges)
{
    auto e = makeEngine();
    e->readCycle = 9;
    // Sync rise resets the cycle to 0 and sets the inhibit, so the next RcckRise leaves the cycle
    // at 0.
    run (*e, TimingEventKind::SyncRise);
    EXPECT_EQ (e->readCycle, 0);
    EXPECT_TRUE (e->rcckInhibit);
    run (*e, TimingEventKind::RcckRise);
    EXPECT_EQ (e->readCycle, 0);
    run (*e, TimingEventKind::SyncFall);
    EXPECT_FALSE (e->rcckInhibit);
    run (*e, TimingEventKind::RcckRise);
    EXPECT_EQ (e->readCycle, 1);
}

TEST (TimingEvents, SyncRiseLoadsSlotZeroOnlyWhileMclIsHigh)
{
    auto e = makeEngine();
    e->modSlots.count[0] = 42;
    e->modCounter = 7;
    // mclLevel starts false here, so this first sync rise does not load slot 0.
    run (*e, TimingEventKind::SyncRise);
    EXPECT_EQ (e->modCounter, 7);
    e->mclLevel = true;
    run (*e, TimingEventKind::SyncRise);
    EXPECT_EQ (e->modCounter, 42);
}

TEST (TimingEvents, ReadCycleWrapsFrom23ToZeroAndLoadsSlotZero)
{
    auto e = makeEngine();
    e->modSlots.count[0] = 55;
    e->modSlots.up[0] = false;
    e->readCycle = 23;
    e->mclLevel = true;
    e->modCounter = 0;
    e->modUp = true;
    // Cycle 23 wraps to 0. With MCL high, the count of slot 0 (55) is loaded, but modUp keeps its
    // true value even though slot 0 is set to down.
    run (*e, TimingEventKind::RcckRise);
    EXPECT_EQ (e->readCycle, 0);
    EXPECT_EQ (e->modCounter, 55);
    EXPECT_TRUE (e->modUp); // the read-cycle clock loads the count only

    // Without MCL the counter is left alone.
    auto f = makeEngine();
    f->modSlots.count[0] = 55;
    f->readCycle = 23;
    f->modCounter = 3;
    run (*f, TimingEventKind::RcckRise);
    EXPECT_EQ (f->readCycle, 0);
    EXPECT_EQ (f->modCounter, 3);
}

TEST (TimingEvents, OutputReadCyclesRunTheCounterAtZeroUpward)
{
    auto e = makeEngine();
    e->readCycle = 15;
    e->modCounter = 99;
    e->modUp = false;
    // Moving from 15 to 16 enters the output cycles, which force the counter to 0 and upward
    // whatever it held.
    run (*e, TimingEventKind::RcckRise);
    EXPECT_EQ (e->readCycle, 16);
    EXPECT_EQ (e->modCounter, 0);
    EXPECT_TRUE (e->modUp);

    // MCL and MCCK change nothing in the output cycles; the clock's fall stores count 0, up,
    // into slot (readCycle >> 1) & 7.
    e->modSlots.count[0] = 80;
    e->modSlots.up[0] = false;
    // All-ones ads1 and address 31 would step in a delay cycle. Cycle 16 maps to slot (16 >> 1) &
    // 7 = 0, which is overwritten with 0, up.
    e->proms.ads1.fill (0xFF);
    e->writeAddress = 31;
    loadAndClock (*e);
    EXPECT_EQ (e->modCounter, 0);
    EXPECT_TRUE (e->modUp);
    EXPECT_EQ (e->modSlots.count[0], 0);
    EXPECT_TRUE (e->modSlots.up[0]);

    // Cycle 22 gives slot (22 >> 1) & 7 = 3, so the clock's fall alone clears slot 3.
    e->readCycle = 22;
    e->modSlots.count[3] = 60;
    e->modSlots.up[3] = false;
    run (*e, TimingEventKind::McckFall);
    EXPECT_EQ (e->modSlots.count[3], 0);
    EXPECT_TRUE (e->modSlots.up[3]);
}

TEST (TimingEvents, MclRiseLoadsCountAndDirectionOfTheCurrentSlot)
{
    auto e = makeEngine();
    e->modSlots.count[5] = 33;
    e->modSlots.up[5] = false;
    // Cycle 11 gives slot (11 >> 1) & 7 = 5.
    e->readCycle = 11;
    run (*e, TimingEventKind::MclRise);
    EXPECT_TRUE (e->mclLevel);
    EXPECT_EQ (e->modCounter, 33);
    EXPECT_FALSE (e->modUp);
    run (*e, TimingEventKind::MclFall);
    EXPECT_FALSE (e->mclLevel);

    // The read-cycle clock under MCL loads the next slot's count but keeps the direction.
    e->modSlots.count[6] = 90;
    e->modSlots.up[6] = true;
    // Cycle 12 belongs to slot 6, so its count of 90 arrives, but direction false stays from slot
    // 5.
    e->readCycle = 11;
    e->mclLevel = true;
    run (*e, TimingEventKind::RcckRise);
    EXPECT_EQ (e->readCycle, 12);
    EXPECT_EQ (e->modCounter, 90);
    EXPECT_FALSE (e->modUp);
}

TEST (TimingEvents, WriteAddressWrapsAndTheModulationClockConsultsTheAddressedMask)
{
    auto e = makeEngine();
    // On a new engine the write address counts down from 0 and wraps to 4095.
    run (*e, TimingEventKind::SyncFall);
    EXPECT_EQ (e->writeAddress, 4095);

    // Address 4095 (bits 5..9 = 31) in read cycle 6 (slot 3) reads bit 3 of ads1[31].
    struct Case { int address; std::uint8_t mask31; std::uint8_t others; bool steps; };
    // In these cases a step also needs bits 0..4 of the address all set. Address 30 maps to byte 0
    // = 0xFF yet does not step, while 31 steps. Mask 0xF7 lacks bit 3, so byte 31 blocks the step
    // even with every other byte 0xFF.
    const Case cases[] {
        { 4095, 0x08, 0x00, true },
        { 4095, 0xF7, 0xFF, false },
        { 30, 0xFF, 0xFF, false },
        { 31, 0x00, 0xFF, true },     // bits 5..9 = 0: byte 0
        { 1023, 0x08, 0x00, true },   // bits 10 and 11 play no part
    };
    for (const auto& c : cases)
    {
        auto f = makeEngine();
        f->proms.ads1.fill (c.others);
        f->proms.ads1[31] = c.mask31;
        f->writeAddress = (std::uint16_t) c.address;
        f->readCycle = 6;
        f->modCounter = 40;
        run (*f, TimingEventKind::McckRise);
        EXPECT_EQ (f->modStepped, c.steps) << c.address;
        EXPECT_EQ (f->modCounter, c.steps ? 41 : 40) << c.address;
    }
}

TEST (TimingEvents, TriangleTurnsAt127)
{
    auto e = makeEngine();
    // Bit 2 selects slot 2, and cycle 4 maps to slot (4 >> 1) & 7 = 2.
    e->proms.ads1.fill (0x04); // slot 2 steps in every stepping sample
    e->modSlots.count[2] = 126;
    e->modSlots.up[2] = true;
    e->readCycle = 4;

    // The step from 126 to 127 still stores the direction as up. The turn to down only happens on
    // the next load and clock, even one without a step, as at address 30.
    e->writeAddress = 31;
    loadAndClock (*e);
    EXPECT_EQ (e->modCounter, 127);
    EXPECT_EQ (e->modSlots.count[2], 127);
    EXPECT_TRUE (e->modSlots.up[2]);

    e->writeAddress = 30; // no step
    loadAndClock (*e);
    EXPECT_EQ (e->modSlots.count[2], 127);
    EXPECT_FALSE (e->modSlots.up[2]);

    e->writeAddress = 4095;
    loadAndClock (*e);
    EXPECT_EQ (e->modCounter, 126);
    EXPECT_EQ (e->modSlots.count[2], 126);
    EXPECT_FALSE (e->modSlots.up[2]);
}

TEST (TimingEvents, TriangleTurnsAtZero)
{
    auto e = makeEngine();
    e->proms.ads1.fill (0x04);
    e->modSlots.count[2] = 1;
    e->modSlots.up[2] = false;
    // Cycle 5 also maps to slot 2, and the turn at 0 mirrors the turn at 127.
    e->readCycle = 5;

    e->writeAddress = 31;
    loadAndClock (*e);
    EXPECT_EQ (e->modSlots.count[2], 0);
    EXPECT_FALSE (e->modSlots.up[2]);

    e->writeAddress = 30;
    loadAndClock (*e);
    EXPECT_EQ (e->modSlots.count[2], 0);
    EXPECT_TRUE (e->modSlots.up[2]);

    e->writeAddress = 4095;
    loadAndClock (*e);
    EXPECT_EQ (e->modSlots.count[2], 1);
    EXPECT_TRUE (e->modSlots.up[2]);
}

TEST (TimingEvents, ReadOffsetsFollowTheReadTable)
{
    PromSet set;
    // Entries 0..14 serve the medium bank and 16..30 the long bank. Bytes 128..255 hold the output
    // taps, with program 3 tap k at 128 + 8 * 3 + k.
    for (int i = 0; i < 31; ++i)
        set.u35[(std::size_t) i] = (std::uint8_t) (i + 1);       // medium 1..15, long 17..31
    for (int i = 128; i < 256; ++i)
        set.u35[(std::size_t) i] = (std::uint8_t) (i - 100);
    auto e = makeEngine (set);
    for (int a = 0; a < 4096; ++a)
        e->delayRam[(std::size_t) a] = (std::uint16_t) ((a * 7 + 3) & 0x7FF);
    e->writeAddress = 1000;
    e->tickReverbBank = 16;
    e->tickEchoEntry = 37;
    e->tickProgram = 3;
    e->cycleModulation.fill (-1);

    struct Case { int cycle; int entry; int offset; };
    const Case cases[] {
        { 4, 16 + 4 + 1, 117 },
        { 5, 16 + 5 + 1, 10 },
        { 14, 16 + 14 + 1, 117 },
        { 15, 37, 10 },
        { 20, 128 + 8 * 3 + 4 - 100, 0 },
        { 23, 128 + 8 * 3 + 7 - 100, 0 },
    };
    for (const auto& c : cases)
    {
        e->readCycle = c.cycle;
        e->modCounter = 128 + 10; // c = modCounter AND 127 = 10
        run (*e, TimingEventKind::RamCycle, 40);
        // With modCounter AND 127 = 10, even delay cycles use offset 127 - 10 = 117 and odd ones
        // use 10. For cycle 4: 1000 + 16 * 21 + 117 = 1453.
        const int address = (1000 + 16 * c.entry + c.offset) & 0xFFF;
        EXPECT_EQ (e->lastRead, (address * 7 + 3) & 0x7FF) << c.cycle;
        // cycleModulation only records cycles 0..15; cycles that were never read keep -1.
        if (c.cycle <= 15)
            EXPECT_EQ (e->cycleModulation[(std::size_t) c.cycle], c.offset) << c.cycle;
    }
    for (int k : { 0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13 })
        EXPECT_EQ (e->cycleModulation[(std::size_t) k], -1) << k;
}

TEST (TimingEvents, ReadAddressWrapsAtTheMemorySize)
{
    PromSet set;
    set.u35[1] = 1;
    set.u35[3] = 255;
    auto e = makeEngine (set);
    e->delayRam[30] = 0x123;
    e->delayRam[(4090 + 4080 + 20) & 0xFFF] = 0x456;
    e->writeAddress = 4090;
    e->readCycle = 1;
    e->modCounter = 20;
    // Cycle 1 has entry 1 and odd offset 20: 4090 + 16 + 20 = 4126, masked to 30.
    run (*e, TimingEventKind::RamCycle);
    EXPECT_EQ (e->lastRead, 0x123);

    // Entry 255 with offset 20 reaches 4100 samples back: 4 samples back after the wrap.
    e->readCycle = 3;
    run (*e, TimingEventKind::RamCycle);
    EXPECT_EQ (e->lastRead, 0x456);

    // Entry 0 with offset 0 (output tap of an all-zero program) reads the write address itself.
    e->delayRam[4090] = 0x321;
    e->readCycle = 16;
    run (*e, TimingEventKind::RamCycle);
    EXPECT_EQ (e->lastRead, 0x321);
}

TEST (TimingEvents, WriteCycleStoresTheCodeAndLeavesTheLastRead)
{
    auto e = makeEngine();
    // A set line-3 bit at step 77 makes this RamCycle a write of adcCode at the write address.
    e->timing.line[3][77] = 1;
    e->writeAddress = 2222;
    e->adcCode = 0x6AB;
    e->lastRead = 0x155;
    run (*e, TimingEventKind::RamCycle, 77);
    EXPECT_EQ (e->delayRam[2222], 0x6AB);
    EXPECT_EQ (e->lastRead, 0x155);

    // The same event at a step with line 3 low is a read.
    e->readCycle = 16;
    // Output cycle 16 with a zero program reads the write address 2222 itself, which now holds the
    // written code.
    run (*e, TimingEventKind::RamCycle, 78);
    EXPECT_EQ (e->lastRead, 0x6AB);
}

TEST (TimingEvents, DemuxStrobeLatchesTheReadAndTracksTheFeedbackSum)
{
    auto e = makeEngine();
    // Before any read the latched value is +0.0 V.
    run (*e, TimingEventKind::DemuxStrobe);
    // Code 0 later latches as -0.0, which compares equal to 0.0f, so signbit is what tells the two
    // apart.
    EXPECT_EQ (e->sampleHolds[0], 0.0f);
    EXPECT_FALSE (std::signbit (e->sampleHolds[0]));
    EXPECT_EQ (e->demuxCount, 1u);

    // The first reads of a new engine fetch code 0 from the cleared memory: -0.0 V.
    e->readCycle = 3;
    run (*e, TimingEventKind::RamCycle);
    EXPECT_EQ (e->lastRead, 0);
    run (*e, TimingEventKind::DemuxStrobe);
    EXPECT_TRUE (std::signbit (e->sampleHolds[3]));

    struct Case { int cycle; bool counts; };
    // Code 0x7FF latches as 10.0f. Only cycles 1..15 add (new - old) to feedbackSum, e.g. 3.0 +
    // (10.0 - 1.25) = 11.75. Cycles 0 and 16..23 leave it as it was.
    const Case cases[] { { 0, false }, { 1, true }, { 7, true }, { 15, true }, { 16, false }, { 20, false }, { 23, false } };
    for (const auto& c : cases)
    {
        e->readCycle = c.cycle;
        e->sampleHolds[(std::size_t) c.cycle] = 1.25f;
        e->feedbackSum = 3.0;
        e->lastRead = 0x7FF;
        const auto before = e->demuxCount;
        run (*e, TimingEventKind::DemuxStrobe);
        EXPECT_EQ (e->sampleHolds[(std::size_t) c.cycle], 10.0f) << c.cycle;
        EXPECT_EQ (e->feedbackSum, c.counts ? 3.0 + (10.0 - 1.25) : 3.0) << c.cycle;
        EXPECT_EQ (e->demuxCount, before + 1) << c.cycle;
    }

    // The strobe count wraps like the hardware counter.
    e->demuxCount = 0xFFFFFFFFu;
    // demuxCount is a 32-bit unsigned count, so adding one to 0xFFFFFFFF gives 0.
    run (*e, TimingEventKind::DemuxStrobe);
    EXPECT_EQ (e->demuxCount, 0u);
}
