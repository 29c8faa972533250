/*
 * Builds the status line for a PROM set from 32-bit FNV-1a hashes of the images, or from the names
 * of the missing slots, and stores it on the processor. Only the U15 image is checked against the
 * sequence rule.
 */
#include "plugin/PromStatus.h"

#include "engine/TimingDecode.h"
#include "plugin/SorvantiProcessor.h"

std::uint32_t fnv1a (const void* data, std::size_t numBytes)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // This is the standard FNV offset basis. Each byte is XORed in before the multiply by the FNV
    // prime, and that order is what makes it FNV-1a.
    std::uint32_t hash = 0x811c9dc5u;

    for (std::size_t i = 0; i < numBytes; ++i)
    {
        hash ^= bytes[i];
        hash *= 0x01000193u;
    }

    return hash;
}

namespace
{
juce::String hashDigits (const void* data, std::size_t numBytes)
{
    // The hex form drops leading zeros, so padding keeps each hash at eight digits: 0x00ab12cd
    // shows as "00ab12cd".
    return juce::String::toHexString (fnv1a (data, numBytes)).paddedLeft ('0', 8);
}
} // namespace

juce::String makePromStatus (const PromSet& set)
{
    if (set.hasU15 && set.hasU35 && set.hasAds1)
    {
        TimingDecode decode;
        decodeTiming (decode, set.u15);
        const bool sequenceHolds = followsU15SequenceRule (decode);

        return juce::String ("PROMs loaded")
             + "  U15 " + hashDigits (set.u15.data(), set.u15.size())
             + "  U35 " + hashDigits (set.u35.data(), set.u35.size())
             + "  ADS-1 " + hashDigits (set.ads1.data(), set.ads1.size())
             + (sequenceHolds ? "" : "  (U15: unexpected sequence)");
    }

    juce::StringArray missing;
    if (! set.hasU15)
        missing.add ("U15 timing");
    if (! set.hasU35)
        missing.add ("U35 delay");
    if (! set.hasAds1)
        missing.add ("ADS-1 modulation");

    return "missing PROM: " + missing.joinIntoString (", ") + "  (direct path only)";
}

void SorvantiProcessor::updatePromStatus()
{
    promStatus = makePromStatus (proms);
}
