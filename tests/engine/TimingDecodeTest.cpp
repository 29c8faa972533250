/*
 * Feeds 256-byte images to decodeTiming and checks the lines, the sorted event list and the cycle
 * counters it fills. It then checks followsU15SequenceRule against decodes changed one field at a
 * time. Finally it pins down the synthetic images the engine tests build on: the U15 sequence in
 * both write placements, its negative variants, and the U35 and ADS1 images. Steps are written
 * through setStep because the byte in effect at a step is the one stored before it. Later checks
 * assume decoding leaves no state from an earlier image, which DecodingReplacesEveryField
 * verifies.
 */
#include "engine/TimingDecode.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using Image = std::array<std::uint8_t, 256>;
using K = TimingEventKind;

// Sets the byte in effect at `step`: the chip runs byte (step - 1) mod 256 at that step.
void setStep (Image& image, int step, std::uint8_t byte)
{
    // Step 0 writes byte 255 and step 100 writes byte 99; the & 255 wraps step - 1 for any step
    // from 0 up.
    image[(std::size_t) ((step + 255) & 255)] = byte;
}

TimingDecode decoded (const Image& image)
{
    // A fresh TimingDecode per call, so nothing carries over between cases.
    TimingDecode d;
    decodeTiming (d, image);
    return d;
}

std::vector<TimingEvent> eventsAt (const TimingDecode& d, int step)
{
    // Keeps list order, so comparing kindsAt with a vector also checks the priority order within
    // the step.
    std::vector<TimingEvent> out;
    for (const auto& e : d.events)
        if (e.step == step)
            out.push_back (e);
    return out;
}

std::vector<K> kindsAt (const TimingDecode& d, int step)
{
    std::vector<K> out;
    for (const auto& e : eventsAt (d, step))
        out.push_back (e.kind);
    return out;
}

int countKind (const TimingDecode& d, K kind)
{
    int n = 0;
    for (const auto& e : d.events)
        n += e.kind == kind ? 1 : 0;
    return n;
}

Image randomImage (unsigned seed)
{
    // mt19937's seeding and output sequence are fixed by the standard, so each seed names the same
    // image on every platform.
    std::mt19937 rng (seed);
    Image image {};
    for (auto& b : image)
        b = (std::uint8_t) (rng() & 0xFF);
    return image;
}

int bit (int value, int b) { return (value >> b) & 1; }
} // namespace

TEST (TimingDecode, ConstantImagesGiveConstantLinesAndNoEvents)
{
    for (int value : { 0x00, 0xFF, 0x08, 0x4B, 0xF7 })
    {
        SCOPED_TRACE ("byte " + std::to_string (value));
        Image image {};
        image.fill ((std::uint8_t) value);
        const auto d = decoded (image);
        for (int k = 0; k < 12; ++k)
            for (int i = 1; i < 256; ++i)
                ASSERT_EQ (d.line[(std::size_t) k][(std::size_t) i], d.line[(std::size_t) k][0]) << "line " << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (d.line[(std::size_t) k][0], bit (value, k));
        EXPECT_TRUE (d.events.empty());
        EXPECT_EQ (d.writeCycles, 0);
        EXPECT_EQ (d.readCycles, 0);
        EXPECT_EQ (d.rcck, 0);
        EXPECT_EQ (d.mcl, 0);
        EXPECT_EQ (d.mcck, 0);
        EXPECT_EQ (d.inputHoldStep, -1);
        EXPECT_FALSE (followsU15SequenceRule (d));
    }
}

TEST (TimingDecode, WithoutBit3LatchBNeverLoads)
{
    auto image = randomImage (11);
    for (auto& b : image)
        b = (std::uint8_t) (b & ~0x08);
    for (const auto& candidate : { image, fixtures::u15Negative (fixtures::NegativeKind::NoByteWithBit3) })
    {
        const auto d = decoded (candidate);
        for (int k = 4; k < 8; ++k)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (d.line[(std::size_t) k][(std::size_t) i], 0) << "line " << k << " step " << i;
        EXPECT_EQ (countKind (d, K::SyncRise), 0);
        EXPECT_EQ (countKind (d, K::SyncFall), 0);
        // Every byte goes to latch C, so lines 8..11 follow bits 4..7 of the byte in effect.
        for (int i = 0; i < 256; ++i)
        {
            // (i + 255) & 255 picks the byte in effect at step i, as in setStep.
            const int inEffect = candidate[(std::size_t) ((i + 255) & 255)];
            for (int k = 8; k < 12; ++k)
                ASSERT_EQ (d.line[(std::size_t) k][(std::size_t) i], bit (inEffect, k - 4));
        }
    }
}

TEST (TimingDecode, OnlyByte10WithBit3LoadsLatchBWithByte11)
{
    auto image = randomImage (23);
    for (auto& b : image)
        b = (std::uint8_t) (b & ~0x08);
    // Byte 10 is in effect at step 11 and is the only byte with bit 3. Its rise loads latch B with
    // byte 11 at step 12, and latch B then holds byte 11 at every step, across the wrap as well.
    image[10] |= 0x08;
    const auto d = decoded (image);
    for (int i = 0; i < 256; ++i)
    {
        const auto s = (std::size_t) i;
        const int inEffect = image[(std::size_t) ((i + 255) & 255)];
        // At step 12 byte 11 goes to latch B, so latch C keeps byte 10 for that step; at every
        // other step it follows the byte in effect.
        const int latchC = i == 12 ? image[10] : inEffect;
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ (d.line[(std::size_t) k][s], bit (inEffect, k)) << "line " << k << " step " << i;
        for (int k = 4; k < 8; ++k)
            ASSERT_EQ (d.line[(std::size_t) k][s], bit (image[11], k)) << "line " << k << " step " << i;
        for (int k = 8; k < 12; ++k)
            ASSERT_EQ (d.line[(std::size_t) k][s], bit (latchC, k - 4)) << "line " << k << " step " << i;
    }
}

TEST (TimingDecode, EdgesAcrossTheWrapAndTheLastInputHold)
{
    // Line 3 rises at steps 100 and 255; the bytes after them load latch B: sync high at step 0,
    // low again from step 101.
    Image image {};
    setStep (image, 100, 0x08);
    setStep (image, 101, 0x00);
    setStep (image, 255, 0x08);
    setStep (image, 0, 0x80);
    const auto d = decoded (image);
    EXPECT_EQ (d.line[7][255], 0);
    EXPECT_EQ (d.line[7][0], 1);
    EXPECT_EQ (d.line[7][100], 1);
    EXPECT_EQ (d.line[7][101], 0);
    EXPECT_EQ (kindsAt (d, 0), (std::vector<K> { K::SyncRise }));
    EXPECT_EQ (kindsAt (d, 101), (std::vector<K> { K::SyncFall }));
    EXPECT_EQ (kindsAt (d, 100), (std::vector<K> { K::InputHold }));
    EXPECT_EQ (kindsAt (d, 255), (std::vector<K> { K::InputHold }));
    // inputHoldStep records the later hold, 255, not the first one at 100.
    EXPECT_EQ (d.inputHoldStep, 255);
    EXPECT_EQ (d.events.size(), 4u);
}

TEST (TimingDecode, RamCyclesNeedTheStrobeToRiseWhileEnabled)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, std::uint8_t>> steps;
        int reads, writes;
    };
    const std::vector<Case> cases {
        { "strobe rises while disabled", { { 10, 0x02 } }, 0, 0 },
        { "enable rises while strobe high", { { 10, 0x02 }, { 11, 0x03 } }, 0, 0 },
        { "strobe rises while enabled", { { 10, 0x01 }, { 11, 0x03 } }, 1, 0 },
        { "both rise together", { { 10, 0x03 } }, 1, 0 },
        { "with line 3 high it writes", { { 10, 0x0B } }, 0, 1 },
        { "held high is one cycle", { { 10, 0x03 }, { 11, 0x03 }, { 12, 0x03 } }, 1, 0 },
        { "two strobes", { { 10, 0x03 }, { 12, 0x03 } }, 2, 0 },
        { "rise at step 0 across the wrap", { { 0, 0x03 } }, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Image image {};
        for (auto [step, byte] : c.steps)
            setStep (image, step, byte);
        const auto d = decoded (image);
        EXPECT_EQ (d.readCycles, c.reads);
        EXPECT_EQ (d.writeCycles, c.writes);
        EXPECT_EQ (countKind (d, K::RamCycle), c.reads + c.writes);
    }
}

TEST (TimingDecode, EventsOfOneStepRunInPriorityOrder)
{
    Image image {};
    setStep (image, 50, 0x13);  // demux strobe and RAM cycle
    setStep (image, 60, 0x50);  // demux strobe and read-cycle clock
    setStep (image, 70, 0xF3);  // every latch C line and a RAM cycle
    // Zero bytes on both sides make every set line an edge, and step 71 returning to zero gives
    // the two falls. Both RAM cycles are reads because bit 3 is low in 0x13 and 0xF3, which gives
    // readCycles 2.
    const auto d = decoded (image);
    EXPECT_EQ (kindsAt (d, 50), (std::vector<K> { K::DemuxStrobe, K::RamCycle }));
    EXPECT_EQ (kindsAt (d, 60), (std::vector<K> { K::RcckRise, K::DemuxStrobe }));
    EXPECT_EQ (kindsAt (d, 70), (std::vector<K> { K::RcckRise, K::DemuxStrobe, K::MclRise, K::McckRise, K::RamCycle }));
    EXPECT_EQ (kindsAt (d, 71), (std::vector<K> { K::MclFall, K::McckFall }));
    EXPECT_EQ (d.rcck, 2);
    EXPECT_EQ (d.mcl, 1);
    EXPECT_EQ (d.mcck, 1);
    EXPECT_EQ (d.readCycles, 2);
}

TEST (TimingDecode, DecodingReplacesEveryField)
{
    const auto image = fixtures::u15Sequence();
    const auto fresh = decoded (image);

    // Decoding two other images into the same object before the sequence must still match a fresh
    // decode, so decodeTiming has to replace every field rather than append to it. The final empty
    // image then checks the reset to no events, -1 and zero counters.
    TimingDecode reused;
    decodeTiming (reused, randomImage (5));
    decodeTiming (reused, fixtures::u15Negative (fixtures::NegativeKind::TwoWrites));
    decodeTiming (reused, image);
    EXPECT_EQ (reused.line, fresh.line);
    ASSERT_EQ (reused.events.size(), fresh.events.size());
    for (std::size_t i = 0; i < fresh.events.size(); ++i)
    {
        EXPECT_EQ (reused.events[i].step, fresh.events[i].step);
        EXPECT_EQ (reused.events[i].kind, fresh.events[i].kind);
    }
    EXPECT_EQ (reused.writeCycles, fresh.writeCycles);
    EXPECT_EQ (reused.readCycles, fresh.readCycles);
    EXPECT_EQ (reused.rcck, fresh.rcck);
    EXPECT_EQ (reused.mcl, fresh.mcl);
    EXPECT_EQ (reused.mcck, fresh.mcck);
    EXPECT_EQ (reused.inputHoldStep, fresh.inputHoldStep);

    decodeTiming (reused, Image {});
    EXPECT_TRUE (reused.events.empty());
    EXPECT_EQ (reused.inputHoldStep, -1);
    EXPECT_EQ (reused.readCycles + reused.writeCycles + reused.rcck + reused.mcl + reused.mcck, 0);
}

TEST (TimingDecode, EventListIsSortedByStepThenPriority)
{
    for (unsigned seed : { 1u, 2u, 3u, 4u })
    {
        const auto d = decoded (randomImage (seed));
        ASSERT_FALSE (d.events.empty());
        for (std::size_t i = 1; i < d.events.size(); ++i)
        {
            const auto& a = d.events[i - 1];
            const auto& b = d.events[i];
            // The comparison is strict, so two events of the same kind at one step would fail;
            // each random image must also yield at least one event.
            ASSERT_TRUE (a.step < b.step
                         || (a.step == b.step && eventPriority[(std::size_t) a.kind] < eventPriority[(std::size_t) b.kind]))
                << "seed " << seed << " index " << i;
        }
    }
}

TEST (U15SequenceRule, HoldsOnlyWithinItsBounds)
{
    const auto base = decoded (fixtures::u15Sequence());
    ASSERT_TRUE (followsU15SequenceRule (base));

    struct Case
    {
        const char* name;
        void (*change) (TimingDecode&);
        bool holds;
    };
    // Each case copies the sequence's decode and changes one field. Exactly one write, 24 reads
    // and 8 modulation clocks pass, while 23 read clocks and 7 loads fail but 30 and 12 pass. A
    // hold at step 0 passes, and no hold (-1) fails.
    const std::vector<Case> cases {
        { "no write", [] (TimingDecode& d) { d.writeCycles = 0; }, false },
        { "two writes", [] (TimingDecode& d) { d.writeCycles = 2; }, false },
        { "23 reads", [] (TimingDecode& d) { d.readCycles = 23; }, false },
        { "25 reads", [] (TimingDecode& d) { d.readCycles = 25; }, false },
        { "23 read clocks", [] (TimingDecode& d) { d.rcck = 23; }, false },
        { "30 read clocks", [] (TimingDecode& d) { d.rcck = 30; }, true },
        { "7 loads", [] (TimingDecode& d) { d.mcl = 7; }, false },
        { "12 loads", [] (TimingDecode& d) { d.mcl = 12; }, true },
        { "7 modulation clocks", [] (TimingDecode& d) { d.mcck = 7; }, false },
        { "9 modulation clocks", [] (TimingDecode& d) { d.mcck = 9; }, false },
        { "no input hold", [] (TimingDecode& d) { d.inputHoldStep = -1; }, false },
        { "input hold at step 0", [] (TimingDecode& d) { d.inputHoldStep = 0; }, true },
    };
    for (const auto& c : cases)
    {
        TimingDecode d = base;
        c.change (d);
        EXPECT_EQ (followsU15SequenceRule (d), c.holds) << c.name;
    }
}

TEST (SyntheticProms, SequencesFollowTheRule)
{
    for (auto placement : { fixtures::WritePlacement::BeforeSyncFall, fixtures::WritePlacement::AfterSyncFall })
    {
        const auto d = decoded (fixtures::u15Sequence (placement));
        EXPECT_TRUE (followsU15SequenceRule (d));
        EXPECT_EQ (d.writeCycles, 1);
        EXPECT_EQ (d.readCycles, 24);
        EXPECT_EQ (d.rcck, 24);
        EXPECT_EQ (d.mcl, 8);
        EXPECT_EQ (d.mcck, 8);
        EXPECT_EQ (d.inputHoldStep, 8);
        // The total follows from the counts: 1 hold, sync rise and fall, 1 write, 24 reads, 24
        // read clocks, 24 demux strobes, and a rise and a fall for each of 8 loads and 8
        // modulation clocks: 1 + 2 + 1 + 72 + 32 = 108.
        EXPECT_EQ (d.events.size(), 108u);
    }
}

TEST (SyntheticProms, NegativeVariantsBreakTheRule)
{
    using N = fixtures::NegativeKind;
    struct Case
    {
        N kind;
        const char* name;
        int writes, reads, rcck, mcl, mcck, hold;
    };
    // Each of the first three variants differs from the sequence's counts only in the counter its
    // name gives; the all-equal image has no edges at all.
    const std::vector<Case> cases {
        { N::TwentyThreeReads, "23 reads", 1, 23, 24, 8, 8, 8 },
        { N::TwoWrites, "two writes", 2, 24, 24, 8, 8, 8 },
        { N::NineModulationClocks, "nine modulation clocks", 1, 24, 24, 8, 9, 8 },
        { N::NoByteWithBit3, "no byte with bit 3", 0, 25, 24, 9, 8, -1 },
        { N::AllBytesEqual, "all bytes equal", 0, 0, 0, 0, 0, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto d = decoded (fixtures::u15Negative (c.kind));
        EXPECT_FALSE (followsU15SequenceRule (d));
        EXPECT_EQ (d.writeCycles, c.writes);
        EXPECT_EQ (d.readCycles, c.reads);
        EXPECT_EQ (d.rcck, c.rcck);
        EXPECT_EQ (d.mcl, c.mcl);
        EXPECT_EQ (d.mcck, c.mcck);
        EXPECT_EQ (d.inputHoldStep, c.hold);
    }
    // Confirms the two constructed variants have the property they are named for: one byte value
    // throughout, or bit 3 clear everywhere.
    const auto equal = fixtures::u15Negative (N::AllBytesEqual);
    for (auto b : equal)
        EXPECT_EQ (b, equal[0]);
    for (auto b : fixtures::u15Negative (N::NoByteWithBit3))
        EXPECT_EQ (b & 0x08, 0);
}

TEST (SyntheticProms, SequenceStartsWithHoldSyncAndWriteInTheDocumentedOrder)
{
    using P = fixtures::WritePlacement;
    // The two placements differ only in whether the write comes before or after the sync fall at
    // 24 or 32; the fifth event, at 64, opens the first read block.
    const std::vector<std::pair<P, std::vector<std::pair<int, K>>>> cases {
        { P::AfterSyncFall, { { 8, K::InputHold }, { 16, K::SyncRise }, { 24, K::SyncFall }, { 32, K::RamCycle } } },
        { P::BeforeSyncFall, { { 8, K::InputHold }, { 16, K::SyncRise }, { 24, K::RamCycle }, { 32, K::SyncFall } } },
    };
    for (const auto& [placement, expected] : cases)
    {
        const auto d = decoded (fixtures::u15Sequence (placement));
        ASSERT_GE (d.events.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (d.events[i].step, expected[i].first);
            EXPECT_EQ (d.events[i].kind, expected[i].second);
        }
        EXPECT_EQ (d.line[3][(std::size_t) fixtures::writeStep (placement)], 1);
        EXPECT_EQ (fixtures::syncFallStep (placement), placement == P::AfterSyncFall ? 24 : 32);
        EXPECT_EQ (d.events[4].step, 64);
        // Sync is high exactly from the rise to the fall; line 3 from the hold to step 47.
        for (int i = 0; i < 256; ++i)
        {
            EXPECT_EQ (d.line[7][(std::size_t) i], (i >= 16 && i < fixtures::syncFallStep (placement)) ? 1 : 0) << i;
            EXPECT_EQ (d.line[3][(std::size_t) i], (i >= 8 && i < 48) ? 1 : 0) << i;
        }
    }
}

// Walks the event list with the read sequencing of the delay memory (sync resets the read cycle,
// read-cycle clocks advance it outside the sync pulse, demux strobes latch into the hold of the
// current cycle) and checks what each read, load and clock of the fixture lands on.
TEST (SyntheticProms, EachReadLandsInTheNextHoldWithOneLoadAndClockPerSlot)
{
    for (auto placement : { fixtures::WritePlacement::BeforeSyncFall, fixtures::WritePlacement::AfterSyncFall })
    {
        const auto d = decoded (fixtures::u15Sequence (placement));
        std::array<int, 24> readsOfCycle {}, holdOfRead {};
        holdOfRead.fill (-1);
        std::array<int, 8> loadsOfSlot {}, clocksOfSlot {}, storesOfSlot {};
        // The starting readCycle of 23 and inhibit off serve only the first pass. Only the second
        // pass records, and it starts from the state the first pass ended in, which is the state
        // at the wrap of the endlessly repeating sequence.
        int readCycle = 23, pendingRead = -1, clocksInOutputReads = 0, writeSeenAfterFall = -1;
        bool inhibit = false, fallen = false;
        std::vector<K> kinds;
        // Two passes: the sequence runs endlessly, so the first pass starts from the wrap state.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (const auto& e : d.events)
            {
                const bool record = pass == 1;
                switch (e.kind)
                {
                    case K::SyncRise: inhibit = true; readCycle = 0; break;
                    case K::SyncFall: inhibit = false; fallen = true; break;
                    case K::RcckRise:
                        if (! inhibit)
                            readCycle = readCycle + 1 > 23 ? 0 : readCycle + 1;
                        break;
                    case K::RamCycle:
                        if (d.line[3][e.step] == 1)
                        {
                            if (record)
                                writeSeenAfterFall = fallen ? 1 : 0;
                        }
                        else
                        {
                            if (record)
                                ++readsOfCycle[(std::size_t) readCycle];
                            pendingRead = readCycle;
                        }
                        break;
                    case K::DemuxStrobe:
                        if (record && pendingRead >= 0)
                            holdOfRead[(std::size_t) pendingRead] = readCycle;
                        pendingRead = -1;
                        break;
                    case K::MclRise:
                        // Loads and clocks are counted per slot of two read cycles (readCycle >>
                        // 1), and only for cycles below 16; a modulation clock in cycles 16..23 is
                        // counted separately and must not occur.
                        if (record && readCycle < 16)
                            ++loadsOfSlot[(std::size_t) (readCycle >> 1)];
                        break;
                    case K::McckRise:
                        if (record)
                        {
                            if (readCycle < 16)
                                ++clocksOfSlot[(std::size_t) (readCycle >> 1)];
                            else
                                ++clocksInOutputReads;
                        }
                        break;
                    case K::McckFall:
                        // The & 7 keeps the slot index within 0..7 for any read cycle, including
                        // 16..23.
                        if (record)
                            ++storesOfSlot[(std::size_t) ((readCycle >> 1) & 7)];
                        break;
                    default: break;
                }
                // fallen is cleared after the switch, so a write records whether the sync has
                // fallen since the last rise.
                if (e.kind == K::SyncRise)
                    fallen = false;
            }
        }
        for (int k = 0; k < 24; ++k)
        {
            EXPECT_EQ (readsOfCycle[(std::size_t) k], 1) << "read cycle " << k;
            // Each read must land in the following cycle's hold; read 23, for instance, goes into
            // hold 0 after the wrap.
            EXPECT_EQ (holdOfRead[(std::size_t) k], (k + 1) % 24) << "read " << k;
        }
        for (int s = 0; s < 8; ++s)
        {
            EXPECT_EQ (loadsOfSlot[(std::size_t) s], 1) << "slot " << s;
            EXPECT_EQ (clocksOfSlot[(std::size_t) s], 1) << "slot " << s;
            EXPECT_EQ (storesOfSlot[(std::size_t) s], 1) << "slot " << s;
        }
        EXPECT_EQ (clocksInOutputReads, 0);
        EXPECT_EQ (writeSeenAfterFall, placement == fixtures::WritePlacement::AfterSyncFall ? 1 : 0);
    }
}

TEST (SyntheticProms, ReadBlocksFollowTheDocumentedSteps)
{
    const auto d = decoded (fixtures::u15Sequence());
    for (int k = 0; k < 24; ++k)
    {
        SCOPED_TRACE ("read " + std::to_string (k));
        // Block k spans 8 steps from 64 + 8k; for k = 23 it starts at 248 with its strobe at 254,
        // so all 24 blocks fit within the 256 steps. Even reads below 16 carry a load at the block
        // start, and odd reads below 16 carry a modulation clock at b + 3.
        const int b = 64 + 8 * k;
        const bool loads = k < 16 && k % 2 == 0;
        const bool clocks = k < 16 && k % 2 == 1;
        EXPECT_EQ (kindsAt (d, b), loads ? std::vector<K> { K::MclRise } : std::vector<K> {});
        EXPECT_EQ (kindsAt (d, b + 1), loads ? std::vector<K> { K::MclFall } : std::vector<K> {});
        EXPECT_EQ (kindsAt (d, b + 2), (std::vector<K> { K::RamCycle }));
        EXPECT_EQ (d.line[3][(std::size_t) (b + 2)], 0);
        EXPECT_EQ (kindsAt (d, b + 3), clocks ? std::vector<K> { K::McckRise } : std::vector<K> {});
        EXPECT_EQ (kindsAt (d, b + 4), clocks ? std::vector<K> { K::McckFall } : std::vector<K> {});
        EXPECT_EQ (kindsAt (d, b + 5), (std::vector<K> { K::RcckRise }));
        EXPECT_EQ (kindsAt (d, b + 6), (std::vector<K> { K::DemuxStrobe }));
        EXPECT_EQ (kindsAt (d, b + 7), (std::vector<K> {}));
        EXPECT_EQ (fixtures::readStep (k), b + 2);
        EXPECT_EQ (fixtures::rcckStep (k), b + 5);
        EXPECT_EQ (fixtures::demuxStep (k), b + 6);
    }
}

TEST (SyntheticProms, U35EntriesAreDistinctAndUnreadBytesArePoisoned)
{
    const auto image = fixtures::u35Distinct();
    std::vector<int> readIndices;
    for (int i = 0; i < 15; ++i)
    {
        readIndices.push_back (i);
        readIndices.push_back (16 + i);
    }
    for (int i = 128; i < 256; ++i)
        readIndices.push_back (i);

    // Every read byte must hold a distinct entry other than the poison, and 16·e + 127 must stay
    // below 4096; the largest entry pinned below, 159, gives 2671.
    std::array<int, 256> seen {};
    for (int i : readIndices)
    {
        const int e = image[(std::size_t) i];
        EXPECT_EQ (++seen[(std::size_t) e], 1) << "entry " << e << " repeats at byte " << i;
        EXPECT_NE (e, fixtures::u35Poison);
        EXPECT_LT (16 * e + 127, 4096) << "byte " << i;
        EXPECT_EQ (e, fixtures::u35DistinctEntry (i));
    }
    // Pins the endpoints of the three read ranges: bytes 0..14 from 1 to 15, bytes 16..30 from 17
    // to 31, and bytes 128..255 from 32 to 159.
    EXPECT_EQ (image[0], 1);
    EXPECT_EQ (image[14], 15);
    EXPECT_EQ (image[16], 17);
    EXPECT_EQ (image[30], 31);
    EXPECT_EQ (image[128], 32);
    EXPECT_EQ (image[255], 159);
    for (int i : { 15, 31 })
        EXPECT_EQ (image[(std::size_t) i], fixtures::u35Poison);
    for (int i = 32; i < 128; ++i)
        EXPECT_EQ (image[(std::size_t) i], fixtures::u35Poison);
    // The argument replaces the poison in unread bytes only; read bytes such as 200 keep their
    // entries.
    const auto other = fixtures::u35Distinct (0x00);
    EXPECT_EQ (other[15], 0);
    EXPECT_EQ (other[200], image[200]);
}

TEST (SyntheticProms, Ads1ImagesAndCompleteSet)
{
    for (auto b : fixtures::ads1Zero())
        EXPECT_EQ (b, 0);
    for (auto b : fixtures::ads1Ones())
        EXPECT_EQ (b, 0xFF);
    // ads1Column(5) sets bit 5, 0x20, in every byte.
    for (auto b : fixtures::ads1Column (5))
        EXPECT_EQ (b, 0x20);
    // ads1SingleByte sets only the given index, here 31 to 0x08, and leaves the other 31 bytes
    // zero.
    const auto single = fixtures::ads1SingleByte (31, 0x08);
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ (single[(std::size_t) j], j == 31 ? 0x08 : 0);

    // The placement overload fills all three images with the defaults, including an all-zero ADS1
    // image, and sets every presence flag.
    const PromSet set = fixtures::completeSet (fixtures::WritePlacement::BeforeSyncFall);
    EXPECT_TRUE (set.hasU15 && set.hasU35 && set.hasAds1);
    EXPECT_EQ (set.u15, fixtures::u15Sequence (fixtures::WritePlacement::BeforeSyncFall));
    EXPECT_EQ (set.u35, fixtures::u35Distinct());
    EXPECT_EQ (set.ads1, fixtures::ads1Zero());
    const PromSet custom = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct (0), fixtures::ads1Ones());
    EXPECT_TRUE (custom.hasU15 && custom.hasU35 && custom.hasAds1);
    EXPECT_EQ (custom.ads1, fixtures::ads1Ones());
}
