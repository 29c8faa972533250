/*
 * Loads PROM images from chosen files, folders and zip archives into the processor's three slots
 * (U15 timing, U35 delay, ADS-1 modulation), and stores each accepted image in the settings.
 * loadPromFilesImpl walks each chosen item through loadPromItem: it lists folders down to a fixed
 * depth, reads archives once into memory and filters their entries by name and size, and reads
 * plain files with a bound. Every candidate goes through acceptPromImage, which tries a 256-byte
 * image and then a 32-byte one, picks the slot and writes the slot's settings keys. After the walk
 * the load reports missing slots, saves the settings, updates the status and rebuilds the engine.
 * Any exception restores the images, the status and the six settings entries, then propagates.
 */
#include "plugin/PromReader.h"
#include "plugin/RegularFile.h"
#include "plugin/SorvantiProcessor.h"

#include "engine/TimingDecode.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr std::int64_t fileLimit = 1048576;  // every file a load reaches, archives included
constexpr std::int64_t entryLimit = 65536;   // uncompressed bytes of one archive entry
// A chosen item has depth 0, and folders at depth 0 or 1 are listed, so the files inside a
// subfolder (depth 2) are still loaded, but a folder met at depth 2 is skipped.
constexpr int deepestListedFolder = 1;       // a chosen folder and its direct subfolders

// One slot's name for reports, settings key for the hex image, and settings key for the name of
// the item the image came from.
struct SlotInfo
{
    const char* name;
    const char* key;
    const char* nameKey;
};

// The three slots in their fixed order: U15 timing, U35 delay, ADS-1 modulation.
constexpr std::array<SlotInfo, 3> slotInfo { { { "U15 timing", "promU15", "promU15Name" },
                                               { "U35 delay", "promU35", "promU35Name" },
                                               { "ADS-1 modulation", "promADS1", "promADS1Name" } } };

// Case-sensitive, so the caller upper-cases the name and passes upper-case tokens.
bool containsAny (const juce::String& text, std::initializer_list<const char*> tokens)
{
    for (auto* token : tokens)
        if (text.contains (token))
            return true;
    return false;
}

enum class FileKind
{
    missing,
    folder,
    regular,
    special  // FIFO, device or socket: reading it could block or never end
};

struct FileInfo
{
    FileKind kind = FileKind::missing;
    std::int64_t size = 0;  // as the file system reports it; 0 for anything but a regular file
};

// Looks at what a path names, following links.
FileInfo inspect (const juce::File& file)
{
    struct stat st {};
    // A path that stat cannot resolve comes back as missing with size 0, and a missing path then
    // fails the later read and is reported as unreadable.
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return {};
    if (S_ISDIR (st.st_mode))
        return { FileKind::folder, 0 };
    if (S_ISREG (st.st_mode))
        return { FileKind::regular, (std::int64_t) st.st_size };
    return { FileKind::special, 0 };
}

// Reads an archive entry's stream to its end, but never more than `limit` + 1 bytes: the size the
// archive records may be 0 or false.
juce::MemoryBlock readBounded (juce::InputStream& stream, std::int64_t limit)
{
    juce::MemoryBlock bytes;
    std::array<char, 8192> chunk;
    while ((std::int64_t) bytes.getSize() <= limit)
    {
        // Never asks for more than is left up to limit + 1: with limit 65536, once 65536 bytes are
        // held it asks for 1, and that one extra byte is how the caller sees an oversized entry.
        const auto wanted = (int) std::min<std::int64_t> ((std::int64_t) chunk.size(),
                                                          limit + 1 - (std::int64_t) bytes.getSize());
        const int got = stream.read (chunk.data(), wanted);
        // An end of stream and a read error both stop here, so an error yields the bytes read so
        // far.
        if (got <= 0)
            break;
        bytes.append (chunk.data(), (std::size_t) got);
    }
    return bytes;
}

// Takes a base name ending in .bin, .txt or .rom in any case, or one with no dot: "U15" is taken
// and "readme.md" is skipped.
bool isTakenEntryName (const juce::String& baseName)
{
    return baseName.endsWithIgnoreCase (".bin") || baseName.endsWithIgnoreCase (".txt")
           || baseName.endsWithIgnoreCase (".rom") || ! baseName.containsChar ('.');
}
} // namespace

bool SorvantiProcessor::acceptPromImage (const juce::String& name,
                                         const void* data,
                                         size_t length,
                                         juce::String& report)
{
    const auto upperName = name.toUpperCase();
    std::vector<std::uint8_t> image;
    std::string reason;
    std::size_t slot = 0;

    // The 256-byte form is tried first. If both forms fail, the 32-byte attempt overwrites
    // `reason`, so the report carries that attempt's message.
    if (readPromImage (data, length, 256, image, reason))
    {
        std::array<std::uint8_t, 256> candidate {};
        std::copy (image.begin(), image.end(), candidate.begin());
        TimingDecode decode;
        decodeTiming (decode, candidate);

        // The name decides first, so "u15_dump.bin" goes to U15. The decoded sequence rule chooses
        // only when no token matches. A later image for the same slot replaces an earlier one.
        if (containsAny (upperName, { "U15", "TIMING", "11_3", "0011" }))
            slot = 0;
        else if (containsAny (upperName, { "U35", "DELAY", "12_1", "0012" }))
            slot = 1;
        else
            slot = followsU15SequenceRule (decode) ? 0 : 1;

        if (slot == 0)
        {
            proms.u15 = candidate;
            proms.hasU15 = true;
        }
        else
        {
            proms.u35 = candidate;
            proms.hasU35 = true;
        }
    }
    else if (readPromImage (data, length, 32, image, reason))
    {
        slot = 2;
        std::copy (image.begin(), image.end(), proms.ads1.begin());
        proms.hasAds1 = true;
    }
    else
    {
        report << name << ": not a PROM image (" << juce::String (reason) << ")\n";
        return false;
    }

    report << name << " -> " << slotInfo[slot].name << "\n";
    auto& file = getSettings();
    // Hex without separators, which restorePromsFromSettings decodes back into the slot at the
    // next start.
    file.setValue (slotInfo[slot].key, juce::String::toHexString (image.data(), (int) image.size(), 0));
    file.setValue (slotInfo[slot].nameKey, name);
    return true;
}

void SorvantiProcessor::loadPromFilesImpl (const juce::Array<juce::File>& items, juce::String& report)
{
    report.clear();

    // What an interrupted load puts back.
    const PromSet promsBefore = proms;
    const juce::String statusBefore = promStatus;
    struct Entry
    {
        juce::String key;
        bool present;
        juce::String value;
    };
    // `present` separates an absent key from an empty value, so the rollback removes keys that did
    // not exist instead of writing empty strings.
    std::vector<Entry> entriesBefore;
    {
        auto& file = getSettings();
        for (const auto& slot : slotInfo)
            for (const char* key : { slot.key, slot.nameKey })
                entriesBefore.push_back ({ key, file.containsKey (key), file.getValue (key) });
    }

    // When set, the probe is called with each candidate's name before it is examined, and with an
    // empty name once the walk has finished.
    const auto offer = [this] (const juce::String& name, const juce::MemoryBlock& bytes, juce::String& entryReport)
    {
        if (promLoadProbe)
            promLoadProbe (name);
        return acceptPromImage (name, bytes.getData(), bytes.getSize(), entryReport);
    };

    const auto loadArchive = [&] (const juce::File& archiveFile)
    {
        // The archive is read into memory once, bounded, so nothing below touches the file again.
        const auto archiveBytes = readRegularFile (archiveFile, fileLimit);
        // An archive that cannot be read or exceeds fileLimit is skipped without a report line.
        if (! archiveBytes || (std::int64_t) archiveBytes->getSize() > fileLimit)
            return;

        // The stream reads archiveBytes in place without copying it, and the ZipFile owns and
        // deletes the stream. The zip is declared after archiveBytes, so it is destroyed first.
        juce::ZipFile zip (new juce::MemoryInputStream (*archiveBytes, false), true);
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const auto* entry = zip.getEntry (i);
            // The recorded size only pre-filters, because readBounded enforces the limit again.
            // Names ending in '/' are folder entries.
            if (entry == nullptr || entry->uncompressedSize > entryLimit || entry->filename.endsWithChar ('/'))
                continue;

            const auto baseName = entry->filename.fromLastOccurrenceOf ("/", false, false);
            if (! isTakenEntryName (baseName))
                continue;

            const std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (i));
            if (stream == nullptr)
                continue;

            const auto bytes = readBounded (*stream, entryLimit);
            if ((std::int64_t) bytes.getSize() > entryLimit)
                continue;

            juce::String entryReport;
            // Entries are named like "set.zip:U15.bin". An entry that is rejected adds nothing to
            // the report.
            if (offer (archiveFile.getFileName() + ":" + baseName, bytes, entryReport))
                report << entryReport;
        }
    };

    // Held in a std::function because the lambda calls itself for folder children.
    std::function<void (const juce::File&, int)> loadPromItem = [&] (const juce::File& item, int depth)
    {
        const auto info = inspect (item);

        if (info.kind == FileKind::folder)
        {
            if (depth > deepestListedFolder)
                return;
            for (const auto& child : item.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
                loadPromItem (child, depth + 1);
            return;
        }

        // Oversized files are skipped silently. Folders have already returned, and missing paths
        // have size 0, so they continue to the read.
        if (info.size > fileLimit)
            return;

        if (info.kind == FileKind::special)
        {
            report << item.getFileName() << ": cannot read\n";
            return;
        }

        if (item.hasFileExtension ("zip"))
        {
            loadArchive (item);
            return;
        }

        const auto bytes = readRegularFile (item, fileLimit);
        // A size different from the stat result means the file changed between the two looks, or
        // could not be read.
        if (! bytes || (std::int64_t) bytes->getSize() != info.size)
        {
            report << item.getFileName() << ": cannot read\n";
            return;
        }

        juce::String entryReport;
        // A rejection reason is reported only for items chosen directly (depth 0). Files found
        // inside folders appear only when accepted.
        if (offer (item.getFileName(), *bytes, entryReport) || depth == 0)
            report << entryReport;
    };

    try
    {
        for (const auto& item : items)
            loadPromItem (item, 0);

        const std::array<bool, 3> present { proms.hasU15, proms.hasU35, proms.hasAds1 };
        if (! (present[0] && present[1] && present[2]))
        {
            report << "still missing:";
            for (std::size_t s = 0; s < slotInfo.size(); ++s)
                if (! present[s])
                    report << " " << slotInfo[s].name;
            report << "\n";
        }

        // A settings file that cannot be written would lose the images at the next start: say so.
        if (! getSettings().saveIfNeeded())
            report << "settings file could not be written: the PROMs stay loaded for now but will not be "
                      "restored at the next start\n";

        if (promLoadProbe)
            promLoadProbe ({});

        updatePromStatus();
        // Runs after the status update, so the new engine is built from the loaded set.
        rebuildEngine();
    }
    catch (...)
    {
        proms = promsBefore;
        promStatus = statusBefore;
        auto& file = getSettings();
        for (const auto& entry : entriesBefore)
        {
            if (entry.present)
                file.setValue (entry.key, entry.value);
            else
                file.removeValue (entry.key);
        }
        // Rethrows after the rollback, so the caller still sees the failure.
        throw;
    }
}
