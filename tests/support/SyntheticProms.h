#pragma once

#include "engine/PromSet.h"

#include <array>
#include <cstdint>

// Synthetic PROM images for tests. They are made here from a documented layout, never taken from
// a real unit, and they exercise every path of the timing decode and the engine.
//
// U15 timing sequence (fixtures::u15Sequence). "A(i)" is the byte in effect at step i, which is
// image byte (i - 1) mod 256. Only steps 8..48 have bit 3 set in A, so line 3 (input hold / write)
// is high from step 8 to 47 and the bytes at steps 9..48 load latch B; every other step loads
// latch C, so outside that window lines 8..11 simply follow bits 4..7 of A. Latch C holds 0x08
// (lines 8..11 low) throughout the window; latch B ends the window holding 0 (sync low).
//
//   step   event                      notes
//   8      InputHold                  line 3 rises, conversion of the input
//   16     SyncRise                   sync (latch B bit 7) high from 16
//   24     SyncFall     (AfterSyncFall)   / RamCycle write (BeforeSyncFall)
//   32     RamCycle write (AfterSyncFall) / SyncFall       (BeforeSyncFall)
//   48     line 3 falls (no event)
//
// Then 24 read blocks of 8 steps each, read k (0..23) starting at b = 64 + 8k, one block per
// 512 kHz sub-step (sub-steps 8..31):
//
//   b + 0  MclRise      only k even and below 16 (loads slot k / 2)
//   b + 1  MclFall      only k even and below 16
//   b + 2  RamCycle     the read of read cycle k
//   b + 3  McckRise     only k odd and below 16 (steps slot k / 2)
//   b + 4  McckFall     only k odd and below 16 (stores slot k / 2)
//   b + 5  RcckRise     ends read k: read cycle becomes k + 1 (23 wraps to 0)
//   b + 6  DemuxStrobe  latches read k into hold (k + 1) mod 24
//
// So both reads of a slot pair use the count loaded at the MclRise of the even read, and the slot
// steps after the odd read. Counts: 1 write, 24 reads, 24 read-cycle clocks, 8 modulation loads,
// 8 modulation clocks, input hold at step 8: the sequence rule holds. Event list length: 108.
//
// Write placement: the write address falls by one at each SyncFall. A write after the fall uses
// the same address as the reads that follow it, so an entry reaching d samples back reads the
// sample written d ticks earlier; a write before the fall uses the previous tick's address, so the
// same read fetches the sample written d - 1 ticks earlier.
namespace fixtures
{
using Image256 = std::array<std::uint8_t, 256>;
using Image32 = std::array<std::uint8_t, 32>;

enum class WritePlacement
{
    BeforeSyncFall,
    AfterSyncFall
};

constexpr int inputHoldStep = 8;
constexpr int syncRiseStep = 16;
constexpr int lineThreeFallStep = 48;
constexpr int syncFallStep (WritePlacement p) { return p == WritePlacement::AfterSyncFall ? 24 : 32; }
constexpr int writeStep (WritePlacement p) { return p == WritePlacement::AfterSyncFall ? 32 : 24; }

constexpr int readBlockStart (int k) { return 64 + 8 * k; }
constexpr int mclRiseStep (int k) { return readBlockStart (k) + 0; }
constexpr int mclFallStep (int k) { return readBlockStart (k) + 1; }
constexpr int readStep (int k) { return readBlockStart (k) + 2; }
constexpr int mcckRiseStep (int k) { return readBlockStart (k) + 3; }
constexpr int mcckFallStep (int k) { return readBlockStart (k) + 4; }
constexpr int rcckStep (int k) { return readBlockStart (k) + 5; }
constexpr int demuxStep (int k) { return readBlockStart (k) + 6; }

// The U15 image that obeys the sequence rule, laid out as above.
Image256 u15Sequence (WritePlacement placement = WritePlacement::AfterSyncFall);

// Images that break the sequence rule in one way each (all but the last start from the
// AfterSyncFall sequence).
enum class NegativeKind
{
    TwentyThreeReads,      // the RamCycle of read 23 removed
    TwoWrites,             // a second write at step 40
    NineModulationClocks,  // an extra McckRise/McckFall in read 16's block (steps 195, 196)
    NoByteWithBit3,        // bit 3 cleared everywhere: no hold, no write, no latch B, no sync;
                           // the sync bytes (steps 16..23) reach latch C as a ninth MclRise
    AllBytesEqual          // every byte 0x4B: constant lines, no events
};
Image256 u15Negative (NegativeKind kind);

// U35 image whose read entries are all different, so that a wrong index shows:
//   reverb Medium tap t (byte t, t = 0..14):           entry t + 1          (1..15)
//   reverb Long tap t (byte 16 + t):                   entry t + 17         (17..31)
//   output tap i + 1 of program p (byte 128 + 8p + i): entry 32 + 8p + i    (32..159)
// The longest read is 159 ms = 2544 samples (reverb reads at most 31 ms + 127 samples of
// modulation), well inside the 4096-sample memory. The unread bytes 15, 31 and 32..127 hold
// `poison`, which no read entry equals.
constexpr std::uint8_t u35Poison = 0xEE;
constexpr int u35DistinctEntry (int index)
{
    return (index < 31 && index != 15) ? index + 1 : index >= 128 ? index - 96 : u35Poison;
}
Image256 u35Distinct (std::uint8_t poison = u35Poison);

// ADS-1 images.
Image32 ads1Zero();                                          // no slot ever steps
Image32 ads1Ones();                                          // every slot steps every 32 samples
Image32 ads1Column (int slot);                               // bit `slot` set in all 32 bytes
Image32 ads1SingleByte (int index, std::uint8_t value);      // one byte set, the rest 0

// A PromSet with all three images present.
PromSet completeSet (const Image256& u15, const Image256& u35, const Image32& ads1);
// The rule-abiding sequence with the given placement, u35Distinct() and ads1Zero().
PromSet completeSet (WritePlacement placement = WritePlacement::AfterSyncFall);
} // namespace fixtures
