#include "engine/Engine.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Runs the event lists of the synthetic sequences through the engine tick by tick, with no circuit:
// the test sets the per-tick values itself and drives the converter code with a known pattern.
namespace
{
using fixtures::WritePlacement;

// An 11-bit code that differs from tick to tick, so a read from the wrong tick shows.
int patternCode (int tick) { return (int) ((((std::uint32_t) tick + 1u) * 2654435761u) >> 9) & 0x7FF; }

struct ReadRecord
{
    int tick = 0;
    int cycle = 0;
    int code = 0;
    int offset = 0;
};

struct FixtureRun
{
    std::unique_ptr<Engine> engine;
    std::vector<int> written;   // code written in each tick
    std::vector<ReadRecord> reads;
    std::vector<std::uint16_t> addressAfterTick;
    int program = 5;
    bool reverbLong = false;
    int echoEntry = 100;
    bool holdsChecked = true;

    explicit FixtureRun (const PromSet& set) : engine (std::make_unique<Engine> (set)) {}

    void runTicks (int count)
    {
        Engine& e = *engine;
        for (int n = 0; n < count; ++n)
        {
            const int tick = (int) written.size();
            written.push_back (-1);
            e.tickProgram = program & 15;
            e.tickReverbBank = reverbLong ? 16 : 0;
            e.tickEchoEntry = echoEntry;
            e.decisionOffset = 0.5;
            e.converterInput = 0.0;
            int pendingCycle = -1;
            for (const auto& event : e.timing.events)
            {
                e.handleEvent (event);
                switch (event.kind)
                {
                    case TimingEventKind::InputHold:
                        e.adcCode = patternCode (tick);
                        break;
                    case TimingEventKind::RamCycle:
                        if (e.timing.line[3][event.step] != 0)
                        {
                            written.back() = e.adcCode;
                        }
                        else
                        {
                            const int k = e.readCycle;
                            reads.push_back ({ tick, k, e.lastRead, k <= 15 ? e.cycleModulation[(std::size_t) k] : 0 });
                            pendingCycle = k;
                        }
                        break;
                    case TimingEventKind::DemuxStrobe:
                        // Read k is latched into hold (k + 1) mod 24 by the strobe that follows it.
                        if (pendingCycle < 0 || e.readCycle != (pendingCycle + 1) % 24
                            || e.sampleHolds[(std::size_t) e.readCycle] != e.dacTable[(std::size_t) reads.back().code])
                            holdsChecked = false;
                        pendingCycle = -1;
                        break;
                    default:
                        break;
                }
            }
            addressAfterTick.push_back (e.writeAddress);
        }
    }

    // U35 entry of read cycle k under the current per-tick values (fixture layout).
    int entryOf (int k) const
    {
        if (k < 15)
            return fixtures::u35DistinctEntry ((reverbLong ? 16 : 0) + k);
        if (k == 15)
            return echoEntry;
        return fixtures::u35DistinctEntry (u35::outputTapIndex (program, k - 16));
    }

    // Code that tick `tick` wrote, or 0 for the cleared memory before the first write.
    int writtenAt (int tick) const { return tick < 0 ? 0 : written[(std::size_t) tick]; }
};

PromSet fixtureSet (WritePlacement placement, const fixtures::Image32& ads1)
{
    return fixtures::completeSet (fixtures::u15Sequence (placement), fixtures::u35Distinct(), ads1);
}
} // namespace

TEST (TimingEventsFixture, WriteAddressFallsByOnePerTickAndWraps)
{
    FixtureRun run (fixtures::completeSet());
    run.runTicks (5000);
    int expected = 0;
    for (int t = 0; t < 5000; ++t)
    {
        expected = (expected + 4095) % 4096;
        ASSERT_EQ (run.addressAfterTick[(std::size_t) t], expected) << t;
    }
    EXPECT_EQ (run.addressAfterTick[0], 4095);
    EXPECT_EQ (run.addressAfterTick[4095], 0);
    EXPECT_EQ (run.addressAfterTick[4096], 4095);
    EXPECT_EQ (run.engine->demuxCount, 5000u * 24u);
}

TEST (TimingEventsFixture, EveryReadLandsInTheNextHold)
{
    FixtureRun run (fixtureSet (WritePlacement::AfterSyncFall, fixtures::ads1Ones()));
    run.runTicks (3000);
    EXPECT_TRUE (run.holdsChecked);
    ASSERT_EQ (run.reads.size(), 3000u * 24u);
    for (std::size_t i = 0; i < run.reads.size(); ++i)
        ASSERT_EQ (run.reads[i].cycle, (int) (i % 24)) << i;
}

TEST (TimingEventsFixture, ReadsFetchTheCodeWrittenTheirDelayEarlier)
{
    struct Case { WritePlacement placement; bool modulated; bool reverbLong; int program; int echo; };
    const Case cases[] {
        { WritePlacement::AfterSyncFall, false, false, 0, 100 },
        { WritePlacement::AfterSyncFall, true, true, 15, 255 },
        { WritePlacement::BeforeSyncFall, false, true, 7, 1 },
        { WritePlacement::BeforeSyncFall, true, false, 9, 37 },
    };
    for (const auto& c : cases)
    {
        FixtureRun run (fixtureSet (c.placement, c.modulated ? fixtures::ads1Ones() : fixtures::ads1Zero()));
        run.reverbLong = c.reverbLong;
        run.program = c.program;
        run.echoEntry = c.echo;
        run.runTicks (6000);

        // A write inside the sync pulse still uses the previous tick's address: one tick less.
        // Delays count modulo the 4096-word memory (an echo of 255 ms plus modulation wraps).
        const int shift = c.placement == WritePlacement::BeforeSyncFall ? 1 : 0;
        int modulatedReads = 0;
        for (const auto& r : run.reads)
        {
            const int delay = 16 * run.entryOf (r.cycle) + r.offset;
            const int ticksBack = (delay - shift + 4096) % 4096;
            ASSERT_EQ (r.code, run.writtenAt (r.tick - ticksBack))
                << "tick " << r.tick << " cycle " << r.cycle << " delay " << delay;
            ASSERT_GE (r.offset, 0);
            ASSERT_LE (r.offset, 127);
            if (r.cycle >= 16)
                ASSERT_EQ (r.offset, 0);
            if (! c.modulated && r.cycle < 16)
                ASSERT_EQ (r.offset, (r.cycle % 2 == 0 && r.cycle < 15) ? 127 : 0) << r.cycle;
            if (r.cycle < 16 && r.offset != 0 && r.offset != 127)
                ++modulatedReads;
        }
        EXPECT_EQ (modulatedReads > 0, c.modulated);
    }
}

TEST (TimingEventsFixture, BothReadsOfASlotMoveInOppositeDirections)
{
    FixtureRun run (fixtureSet (WritePlacement::AfterSyncFall, fixtures::ads1Ones()));
    run.runTicks (9000);
    // Reads 2s and 2s + 1 of one tick use the count loaded at the even read: offsets 127 - c and c.
    for (std::size_t i = 0; i + 1 < run.reads.size(); ++i)
    {
        const auto& even = run.reads[i];
        const auto& odd = run.reads[i + 1];
        if (even.cycle % 2 == 0 && even.cycle < 16)
            ASSERT_EQ (even.offset + odd.offset, 127) << even.tick << " " << even.cycle;
    }
    EXPECT_EQ (run.engine->tapModulation[0].load(), 0); // published only by the block processing
}

TEST (TimingEventsFixture, TrianglePeriodFollowsTheSetBitsOfTheColumn)
{
    // Slot 0 steps in all 32 bytes, slot 1 in every second byte, slot 2 in every fourth,
    // slot 3 in every eighth; slots 4 to 7 never.
    fixtures::Image32 ads1 {};
    const int setBits[8] { 32, 16, 8, 4, 0, 0, 0, 0 };
    for (int j = 0; j < 32; ++j)
        for (int slot = 0; slot < 4; ++slot)
            if (j % (32 / setBits[slot]) == 0)
                ads1[(std::size_t) j] = (std::uint8_t) (ads1[(std::size_t) j] | (1 << slot));

    FixtureRun run (fixtureSet (WritePlacement::AfterSyncFall, ads1));
    Engine& e = *run.engine;
    const int ticks = 140000;
    std::vector<std::vector<int>> peaks (8), troughs (8);
    std::array<int, 8> previous {};
    std::array<int, 8> minimum {}, maximum {};
    minimum.fill (1000);
    for (int t = 0; t < ticks; ++t)
    {
        run.written.clear(); // only the slots matter here
        run.reads.clear();
        run.runTicks (1);
        for (int slot = 0; slot < 8; ++slot)
        {
            const int count = e.modSlots.count[(std::size_t) slot];
            ASSERT_LE (std::abs (count - previous[(std::size_t) slot]), 1) << slot;
            if (count == 127 && previous[(std::size_t) slot] == 126)
                peaks[(std::size_t) slot].push_back (t);
            if (count == 0 && previous[(std::size_t) slot] == 1)
                troughs[(std::size_t) slot].push_back (t);
            minimum[(std::size_t) slot] = std::min (minimum[(std::size_t) slot], count);
            maximum[(std::size_t) slot] = std::max (maximum[(std::size_t) slot], count);
            previous[(std::size_t) slot] = count;
        }
    }

    for (int slot = 0; slot < 4; ++slot)
    {
        // 254 steps per triangle at n steps per 1024 ticks.
        const int period = 254 * 1024 / setBits[slot];
        const auto& p = peaks[(std::size_t) slot];
        const auto& q = troughs[(std::size_t) slot];
        ASSERT_GE (p.size(), 2u) << slot;
        ASSERT_GE (q.size(), 1u) << slot;
        for (std::size_t i = 1; i < p.size(); ++i)
            EXPECT_EQ (p[i] - p[i - 1], period) << slot;
        for (std::size_t i = 1; i < q.size(); ++i)
            EXPECT_EQ (q[i] - q[i - 1], period) << slot;
        EXPECT_EQ (q[0] - p[0], period / 2) << slot;
        EXPECT_EQ (minimum[(std::size_t) slot], 0);
        EXPECT_EQ (maximum[(std::size_t) slot], 127);
    }
    for (int slot = 4; slot < 8; ++slot)
    {
        EXPECT_EQ (maximum[(std::size_t) slot], 0) << slot;
        EXPECT_TRUE (e.modSlots.up[(std::size_t) slot]) << slot;
    }
}

TEST (TimingEventsFixture, EnginesBuiltFromTheSameSetStayIdentical)
{
    const PromSet set = fixtureSet (WritePlacement::BeforeSyncFall, fixtures::ads1Ones());
    auto a = std::make_unique<Engine> (set);
    auto b = std::make_unique<Engine> (set);

    // Drive both through the events with a converted test tone, dither on every other stretch.
    for (int tick = 0; tick < 6000; ++tick)
    {
        const bool toggling = (tick / 500) % 2 == 1;
        for (Engine* e : { a.get(), b.get() })
        {
            e->tickProgram = tick % 16;
            e->tickReverbBank = (tick / 1000) % 2 == 0 ? 0 : 16;
            e->tickEchoEntry = 1 + tick % 255;
            e->decisionOffset = toggling ? 0.0 : 0.5;
            std::size_t index = 0;
            for (int s = 0; s < 32; ++s)
            {
                const double node = 9.0 * std::sin (0.001 * (32 * tick + s));
                e->converterInput = (toggling ? e->converterDither() : 0.0) + node;
                for (; index < e->timing.events.size() && e->timing.events[index].step < 8 * (s + 1); ++index)
                    e->handleEvent (e->timing.events[index]);
            }
            e->updateLamps();
        }
    }

    EXPECT_EQ (a->ditherState, b->ditherState);
    EXPECT_NE (a->ditherState, 0x12345678u);
    EXPECT_EQ (a->delayRam, b->delayRam);
    EXPECT_EQ (a->sampleHolds, b->sampleHolds);
    EXPECT_EQ (a->feedbackSum, b->feedbackSum);
    EXPECT_EQ (a->demuxCount, b->demuxCount);
    EXPECT_EQ (a->writeAddress, b->writeAddress);
    EXPECT_EQ (a->readCycle, b->readCycle);
    EXPECT_EQ (a->modSlots.count, b->modSlots.count);
    EXPECT_EQ (a->modSlots.up, b->modSlots.up);
    EXPECT_EQ (a->modCounter, b->modCounter);
    EXPECT_EQ (a->cycleModulation, b->cycleModulation);
    EXPECT_EQ (a->adcCode, b->adcCode);
    EXPECT_EQ (a->lastRead, b->lastRead);
    EXPECT_EQ (a->ledBits, b->ledBits);
    EXPECT_EQ (a->ledHold, b->ledHold);
    // The tone reached range 3, so the comparison covers lit lamps too.
    EXPECT_NE (a->ledBits, 0);
}
