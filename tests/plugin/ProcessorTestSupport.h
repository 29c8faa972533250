#pragma once

#include "plugin/SorvantiProcessor.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace testsupport
{
// The processor's settings file under the test's private HOME.
inline juce::File processorSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".config")
        .getChildFile ("Sorvanti")
        .getChildFile ("Sorvanti.settings");
}

// Lowercase hexadecimal, two digits per byte, high nibble first.
template <typename Bytes>
juce::String hexOf (const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    juce::String text;
    for (std::uint8_t b : bytes)
    {
        text += juce::String::charToString ((juce::juce_wchar) digits[b >> 4]);
        text += juce::String::charToString ((juce::juce_wchar) digits[b & 15]);
    }
    return text;
}

// Writes a settings file in JUCE's XML property format with exactly these keys.
inline void writeProcessorSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
{
    juce::XmlElement root ("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* element = root.createNewChildElement ("VALUE");
        element->setAttribute ("name", key);
        element->setAttribute ("val", value);
    }

    const auto file = processorSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (root.writeTo (file));
}

// Settings holding the complete synthetic set (rule-abiding U15, distinct U35, ADS-1 all ones).
inline PromSet writeCompleteSyntheticSettings()
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    writeProcessorSettings ({ { "promU15", hexOf (set.u15) }, { "promU35", hexOf (set.u35) }, { "promADS1", hexOf (set.ads1) } });
    return set;
}

// Every test that builds a processor starts and ends without a settings file.
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { processorSettingsFile().deleteFile(); }
    void TearDown() override { processorSettingsFile().deleteFile(); }
};

// Output channel 0 of a prepared processor for the same seeded noise on both inputs, in blocks of 512.
inline std::vector<float> renderNoise (SorvantiProcessor& processor, int numSamples, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int done = 0; done < numSamples; done += 512)
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            const float v = noise (random);
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        processor.processBlock (block, midi);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    return out;
}
} // namespace testsupport
