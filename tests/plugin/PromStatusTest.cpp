/*
 * Checks makePromStatus, the status line built from a PromSet, and the processor's
 * updatePromStatus that stores it. With all three slots filled the line gives an eight-digit
 * lowercase FNV-1a hash of each image, plus a note when U15 breaks the sequence rule. Otherwise it
 * lists the missing slots in slot order with a "(direct path only)" suffix. fnv1a is checked
 * against known vectors, and hashText recomputes the hash on its own so that expectations do not
 * reuse the code under test.
 */
#include "ProcessorTestSupport.h"

#include "plugin/PromStatus.h"

#include <cstring>

namespace
{
// Known 32-bit FNV-1a values of short strings.
TEST (PromStatus, Fnv1aMatchesTheReferenceVectors)
{
    const struct
    {
        const char* text;
        std::uint32_t hash;
    } vectors[] = { { "", 0x811c9dc5u }, { "a", 0xe40c292cu }, { "foobar", 0xbf9cf968u } };

    for (const auto& v : vectors)
        EXPECT_EQ (fnv1a (v.text, std::strlen (v.text)), v.hash) << v.text;

    // Zero arrays of 256 and 32 bytes give the hashes the all-zero status check below expects.
    const std::array<std::uint8_t, 256> zeros256 {};
    const std::array<std::uint8_t, 32> zeros32 {};
    EXPECT_EQ (fnv1a (zeros256.data(), zeros256.size()), 0xe6a1d1c5u);
    EXPECT_EQ (fnv1a (zeros32.data(), zeros32.size()), 0x0b2ae445u);
}

// Naive FNV-1a, eight lowercase digits.
template <typename Bytes>
juce::String hashText (const Bytes& bytes)
{
    // The 32-bit FNV-1a offset basis and prime; unsigned arithmetic wraps the product modulo 2^32.
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 16777619u;
    juce::String digits;
    // Top nibble first and always eight digits, so leading zeros are kept.
    for (int shift = 28; shift >= 0; shift -= 4)
        digits += juce::String::charToString ((juce::juce_wchar) "0123456789abcdef"[(h >> shift) & 15]);
    return digits;
}

TEST (PromStatus, AllPresentNamesTheThreeHashes)
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    EXPECT_EQ (makePromStatus (set),
               "PROMs loaded  U15 " + hashText (set.u15) + "  U35 " + hashText (set.u35) + "  ADS-1 " + hashText (set.ads1));

    // All-zero images: the hashes keep their leading zeros, and an all-zero U15 breaks the sequence rule.
    PromSet zeros;
    // Only the flags are set; the expected hashes are those of zero images of 256, 256 and 32
    // bytes.
    zeros.hasU15 = zeros.hasU35 = zeros.hasAds1 = true;
    EXPECT_EQ (makePromStatus (zeros), "PROMs loaded  U15 e6a1d1c5  U35 e6a1d1c5  ADS-1 0b2ae445  (U15: unexpected sequence)");

    // Changing one byte changes that image's hash only.
    auto changed = set;
    // Flips the lowest bit of one U35 byte; the other two hashes must stay the same.
    changed.u35[200] ^= 1;
    EXPECT_EQ (makePromStatus (changed),
               "PROMs loaded  U15 " + hashText (set.u15) + "  U35 " + hashText (changed.u35) + "  ADS-1 " + hashText (set.ads1));
    EXPECT_NE (hashText (changed.u35), hashText (set.u35));
}

TEST (PromStatus, AU15BreakingTheSequenceRuleIsNoted)
{
    // Each kind of broken U15 must add the same note while the three hashes are still shown.
    for (auto kind : { fixtures::NegativeKind::TwentyThreeReads, fixtures::NegativeKind::TwoWrites,
                       fixtures::NegativeKind::NineModulationClocks, fixtures::NegativeKind::NoByteWithBit3,
                       fixtures::NegativeKind::AllBytesEqual })
    {
        const auto set = fixtures::completeSet (fixtures::u15Negative (kind), fixtures::u35Distinct(), fixtures::ads1Zero());
        EXPECT_EQ (makePromStatus (set),
                   "PROMs loaded  U15 " + hashText (set.u15) + "  U35 " + hashText (set.u35) + "  ADS-1 " + hashText (set.ads1)
                       + "  (U15: unexpected sequence)");
    }
}

TEST (PromStatus, MissingSlotsAreListedInSlotOrder)
{
    const auto full = fixtures::completeSet();
    // Combinations of present slots with at least one missing; any missing slot replaces the hash
    // line entirely.
    const struct
    {
        bool u15, u35, ads1;
        const char* text;
    } cases[] = {
        { false, false, false, "missing PROM: U15 timing, U35 delay, ADS-1 modulation  (direct path only)" },
        { true, false, true, "missing PROM: U35 delay  (direct path only)" },
        { false, true, false, "missing PROM: U15 timing, ADS-1 modulation  (direct path only)" },
        { true, true, false, "missing PROM: ADS-1 modulation  (direct path only)" },
        { false, true, true, "missing PROM: U15 timing  (direct path only)" },
    };

    for (const auto& c : cases)
    {
        auto set = full;
        set.hasU15 = c.u15;
        set.hasU35 = c.u35;
        set.hasAds1 = c.ads1;
        EXPECT_EQ (makePromStatus (set), c.text);
    }
}

class ProcessorStatus : public testsupport::ProcessorTest
{
};

TEST_F (ProcessorStatus, UpdatePromStatusFollowsTheProcessorsImages)
{
    SorvantiProcessor processor;
    // A processor made in the test home starts with no images, so all three slots are missing.
    EXPECT_EQ (processor.promStatus, "missing PROM: U15 timing, U35 delay, ADS-1 modulation  (direct path only)");

    processor.proms = fixtures::completeSet();
    processor.updatePromStatus();
    EXPECT_EQ (processor.promStatus, makePromStatus (processor.proms));
    EXPECT_TRUE (processor.promStatus.startsWith ("PROMs loaded  U15 "));
    // Only the length is fixed, since every hash is eight digits whatever its value.
    EXPECT_EQ (processor.promStatus.length(), juce::String ("PROMs loaded  U15 00000000  U35 00000000  ADS-1 00000000").length());
}
} // namespace
