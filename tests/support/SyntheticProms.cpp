/*
 * Builds the synthetic PROM images that the header declares. The U15 sequence is first laid out in
 * Steps as the byte in effect at each of the 256 steps, then rotated into an image so that step i
 * lands at image byte i - 1, with step 0 at byte 255. u15Negative starts from the AfterSyncFall
 * steps and alters one part of them. The U35 and ADS-1 images and the complete sets are filled in
 * directly.
 */
#include "support/SyntheticProms.h"

namespace fixtures
{
namespace
{
// Bits of the byte in effect: lines 0..3 directly, 4..7 through the latches.
constexpr std::uint8_t ramEnable = 0x01;
constexpr std::uint8_t ramStrobe = 0x02;
constexpr std::uint8_t hold = 0x08;       // line 3; also steers the next byte into latch B
constexpr std::uint8_t demux = 0x10;      // via latch C: line 8
constexpr std::uint8_t mcck = 0x20;       // via latch C: line 9
constexpr std::uint8_t rcck = 0x40;       // via latch C: line 10
constexpr std::uint8_t mcl = 0x80;        // via latch C: line 11
// Same bit as mcl: whether 0x80 acts as sync or as mcl depends on which latch the byte loads.
constexpr std::uint8_t sync = 0x80;       // via latch B: line 7
constexpr std::uint8_t ramCycle = ramEnable | ramStrobe;

// Builds the steps (bytes in effect) and turns them into the image: step i runs byte i - 1.
struct Steps
{
    std::array<std::uint8_t, 256> a {};

    Image256 image() const
    {
        Image256 out {};
        for (int i = 0; i < 256; ++i)
            out[(std::size_t) ((i + 255) & 255)] = a[(std::size_t) i];
        return out;
    }
};

Steps sequenceSteps (WritePlacement placement)
{
    Steps s;
    // Sets bit 3 at steps 8 to 47.
    for (int i = inputHoldStep; i < lineThreeFallStep; ++i)
        s.a[(std::size_t) i] = hold;
    // |= keeps the hold bit on the sync steps, 16 to 23 after the fall or 16 to 31 before it.
    for (int i = syncRiseStep; i < syncFallStep (placement); ++i)
        s.a[(std::size_t) i] |= sync;
    s.a[(std::size_t) writeStep (placement)] |= ramCycle;

    // Example block k = 3 starts at 88: read at 90, McckRise at 91 (k is odd), RcckRise at 93 and
    // demux at 94. Plain assignment is enough here because every block lies at step 64 or later,
    // outside the hold window.
    for (int k = 0; k < 24; ++k)
    {
        if (k < 16 && k % 2 == 0)
            s.a[(std::size_t) mclRiseStep (k)] = mcl;
        s.a[(std::size_t) readStep (k)] = ramCycle;
        if (k < 16 && k % 2 == 1)
            s.a[(std::size_t) mcckRiseStep (k)] = mcck;
        s.a[(std::size_t) rcckStep (k)] = rcck;
        s.a[(std::size_t) demuxStep (k)] = demux;
    }
    return s;
}
} // namespace

Image256 u15Sequence (WritePlacement placement)
{
    return sequenceSteps (placement).image();
}

Image256 u15Negative (NegativeKind kind)
{
    Steps s = sequenceSteps (WritePlacement::AfterSyncFall);
    switch (kind)
    {
        case NegativeKind::TwentyThreeReads:
            s.a[(std::size_t) readStep (23)] = 0;
            break;
        case NegativeKind::TwoWrites:
            s.a[40] |= ramCycle;
            break;
        case NegativeKind::NineModulationClocks:
            // mcckRiseStep (16) is 64 + 128 + 3 = 195, inside a block that has no McckRise of its
            // own.
            s.a[(std::size_t) mcckRiseStep (16)] = mcck;
            break;
        case NegativeKind::NoByteWithBit3:
            for (auto& b : s.a)
                b = (std::uint8_t) (b & ~hold);
            break;
        case NegativeKind::AllBytesEqual:
            s.a.fill (0x4B);
            break;
    }
    return s.image();
}

Image256 u35Distinct (std::uint8_t poison)
{
    Image256 out {};
    for (int i = 0; i < 256; ++i)
    {
        // Example: index 3 gives 4, index 15 gives u35Poison, and index 130 gives 34.
        const int entry = u35DistinctEntry (i);
        out[(std::size_t) i] = entry == u35Poison ? poison : (std::uint8_t) entry;
    }
    return out;
}

Image32 ads1Zero()
{
    return {};
}

Image32 ads1Ones()
{
    Image32 out {};
    out.fill (0xFF);
    return out;
}

Image32 ads1Column (int slot)
{
    Image32 out {};
    // Example: slot 2 fills every byte with 0x04.
    out.fill ((std::uint8_t) (1u << slot));
    return out;
}

Image32 ads1SingleByte (int index, std::uint8_t value)
{
    Image32 out {};
    out[(std::size_t) index] = value;
    return out;
}

PromSet completeSet (const Image256& u15, const Image256& u35, const Image32& ads1)
{
    PromSet set;
    set.u15 = u15;
    set.u35 = u35;
    set.ads1 = ads1;
    // Marks all three slots present, whatever the images hold.
    set.hasU15 = set.hasU35 = set.hasAds1 = true;
    return set;
}

PromSet completeSet (WritePlacement placement)
{
    return completeSet (u15Sequence (placement), u35Distinct(), ads1Zero());
}
} // namespace fixtures
