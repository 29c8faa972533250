#pragma once

#include "plugin/SorvantiProcessor.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace promtest
{
using Bytes = std::vector<std::uint8_t>;

template <typename Container>
Bytes bytesOf (const Container& c)
{
    return Bytes (c.begin(), c.end());
}

inline Bytes bytesOf (const std::string& text) { return Bytes (text.begin(), text.end()); }

// Lowercase hexadecimal, two digits per byte, high nibble first, written out here on purpose.
inline juce::String hexOf (const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return juce::String (text);
}

// A 256-byte image that breaks the U15 sequence rule, different for every seed.
inline Bytes plainImage256 (int seed)
{
    Bytes image (256);
    for (int i = 0; i < 256; ++i)
        image[(std::size_t) i] = (std::uint8_t) ((i * 7 + seed * 31) & 0x77);  // bit 3 never set: no write cycle
    return image;
}

// The rule-abiding synthetic U15 sequence.
inline Bytes sequenceImage() { return bytesOf (fixtures::u15Sequence()); }

inline Bytes image32 (int seed)
{
    Bytes image (32);
    for (int i = 0; i < 32; ++i)
        image[(std::size_t) i] = (std::uint8_t) ((i * 13 + seed * 5 + 1) & 0xff);
    return image;
}

// A reader text dump of `image` (bit 0 first), addresses in order, one record per line.
inline std::string dumpOf (const Bytes& image, int skippedAddress = -1)
{
    std::string text = "PROM reader\n";
    for (int a = 0; a < (int) image.size(); ++a)
    {
        if (a == skippedAddress)
            continue;
        text += "Address: " + std::to_string (a) + "  Data: [";
        for (int b = 0; b < 8; ++b)
            text += std::string (b > 0 ? " " : "") + std::to_string ((image[(std::size_t) a] >> b) & 1);
        text += "]\n";
    }
    return text;
}

inline juce::String sizeReason (std::size_t length, int expected)
{
    return juce::String ("size ") + juce::String ((juce::int64) length) + " bytes, expected a " + juce::String (expected)
           + "-byte image or a reader text dump";
}

inline void writeBytes (const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

struct ZipItem
{
    juce::String name;
    Bytes bytes;
    int compression = 9;  // 0 stores the entry
};

// Writes a .zip archive with these entries, in this order.
inline juce::MemoryBlock zipBytes (const std::vector<ZipItem>& items)
{
    juce::ZipFile::Builder builder;
    for (const auto& item : items)
        builder.addEntry (new juce::MemoryInputStream (item.bytes.data(), item.bytes.size(), true),
                          item.compression, item.name, juce::Time (2020, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

inline void writeZip (const juce::File& file, const std::vector<ZipItem>& items)
{
    const auto block = zipBytes (items);
    writeBytes (file, Bytes (static_cast<const std::uint8_t*> (block.getData()),
                             static_cast<const std::uint8_t*> (block.getData()) + block.getSize()));
}

// Points HOME at a fresh folder for one test, so every processor sees its own settings file.
class ScopedHome
{
public:
    ScopedHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        home = juce::File::createTempFile ("home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    // JUCE's deleteRecursively takes a socket for a folder (their modes share the folder bit), so it
    // leaves the socket a test made, and every folder above it, behind.
    ~ScopedHome()
    {
        ::setenv ("HOME", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all (home.getFullPathName().toStdString(), ignored);
    }

    juce::File home;

private:
    std::string previous;
};

inline juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config/Sorvanti/Sorvanti.settings");
}

// Each test gets its own HOME (and so its own settings file) and a scratch folder for fixtures.
class PromTest : public ::testing::Test
{
protected:
    std::unique_ptr<SorvantiProcessor> makeProcessor() { return std::make_unique<SorvantiProcessor>(); }

    juce::File scratch (const juce::String& relative) const { return home.home.getChildFile ("files").getChildFile (relative); }

    juce::File put (const juce::String& relative, const Bytes& bytes) const
    {
        const auto file = scratch (relative);
        writeBytes (file, bytes);
        return file;
    }

    juce::File putZip (const juce::String& relative, const std::vector<ZipItem>& items) const
    {
        const auto file = scratch (relative);
        writeZip (file, items);
        return file;
    }

    static juce::String load (SorvantiProcessor& p, std::initializer_list<juce::File> items)
    {
        juce::String report;
        p.loadPromFilesImpl (juce::Array<juce::File> (items), report);
        return report;
    }

    // The six settings entries of the images as the processor holds them ("<absent>" when unset).
    static std::vector<juce::String> promEntries (SorvantiProcessor& p)
    {
        std::vector<juce::String> values;
        for (const char* key : { "promU15", "promU35", "promADS1", "promU15Name", "promU35Name", "promADS1Name" })
            values.push_back (p.getSettings().containsKey (key) ? p.getSettings().getValue (key) : "<absent>");
        return values;
    }

    ScopedHome home;
};

inline Bytes slotBytes (const PromSet& set, int slot)
{
    if (slot == 0)
        return bytesOf (set.u15);
    if (slot == 1)
        return bytesOf (set.u35);
    return bytesOf (set.ads1);
}

inline bool sameSet (const PromSet& a, const PromSet& b)
{
    return a.u15 == b.u15 && a.u35 == b.u35 && a.ads1 == b.ads1 && a.hasU15 == b.hasU15 && a.hasU35 == b.hasU35
           && a.hasAds1 == b.hasAds1;
}
} // namespace promtest
