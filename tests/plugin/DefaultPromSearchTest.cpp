/*
 * Checks how a SorvantiProcessor, while it is constructed, looks for PROM images in the folders
 * around the executable that the static defaultSearchExecutable hook returns, using a throwaway
 * tree under the test's home directory. Each test builds the tree with put and folder, points the
 * hook at an executable with searchAround, then constructs a processor and inspects its proms
 * flags and images, the accepted names and images in its settings, and its status line. The tests
 * cover the folder rules, storing a found image so that the next start restores it without
 * searching, a found image replacing a restored one, a 64 KiB read limit, symbolic links,
 * archives, exceptions thrown during the search, and FIFOs and devices that must not block.
 * TearDown clears the hook so no later test inherits a search.
 */
#include "ProcessorTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using testsupport::hexOf;
using testsupport::writeProcessorSettings;
using Bytes = std::vector<std::uint8_t>;

// Copies any iterable image, such as a fixture array, into a byte vector so it can be written as a
// file or stored as an archive entry.
template <typename Image>
Bytes bytesOf (const Image& image)
{
    return Bytes (image.begin(), image.end());
}

// A reader text dump of a 32-byte image (records "Address: n [b0 ... b7]", bit 0 first), padded
// with spaces, which lie outside every record, to exactly `size` bytes.
Bytes paddedTextDump (const fixtures::Image32& image, size_t size)
{
    juce::String text;
    // Each of the 32 addresses yields one record; for example a byte 0x05 prints as "[1 0 1 0 0 0
    // 0 0]" because bit 0 comes first.
    for (int address = 0; address < 32; ++address)
    {
        text << "Address: " << address << " [";
        for (int bit = 0; bit < 8; ++bit)
            text << ((image[(size_t) address] >> bit) & 1) << (bit < 7 ? " " : "]\n");
    }
    // getNumBytesAsUTF8 gives the length without a terminator, so only the records' bytes are
    // copied.
    Bytes bytes (text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    // Spaces pad the text up to size; the callers pass 65536 and 65537, both far longer than the
    // 32 records, so the dump is never cut.
    bytes.resize (size, ' ');
    return bytes;
}

// A .zip archive holding the given entries, stored uncompressed.
Bytes zipOf (std::initializer_list<std::pair<const char*, Bytes>> entries)
{
    // The true flag makes each MemoryInputStream keep its own copy of the bytes, so entries do not
    // depend on the caller's vectors while the builder writes.
    juce::ZipFile::Builder builder;
    for (const auto& [name, data] : entries)
        builder.addEntry (new juce::MemoryInputStream (data.data(), data.size(), true), 0, name, juce::Time (2020, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    // No progress value is needed; the finished archive is then copied out of the in-memory
    // stream.
    builder.writeToStream (out, nullptr);
    const auto* begin = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (begin, begin + out.getDataSize());
}

// Stands in for the standalone executable "Sorvanti": it matches the search pattern itself and
// is passed over for its size.
const Bytes executableBytes (100000, 0x7f);

class DefaultPromSearch : public testsupport::ProcessorTest
{
protected:
    // The tree is wiped and recreated before each test, so nothing left by an earlier run can
    // match the search.
    void SetUp() override
    {
        ProcessorTest::SetUp();
        // Under the test's private HOME, so parallel test processes never share a tree.
        root = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("search-tree");
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory().wasOk());
    }

    void TearDown() override
    {
        // The hook is static, so it must be cleared before another test constructs a processor;
        // otherwise that test would run this test's lambda, whose captures may already be gone.
        SorvantiProcessor::defaultSearchExecutable = nullptr;
        root.deleteRecursively();
        ProcessorTest::TearDown();
    }

    // Writes a file at a path relative to the tree, creating its folders.
    juce::File put (const juce::String& path, const Bytes& bytes)
    {
        const auto file = root.getChildFile (path);
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // The path goes into the failure message to show which file could not be written.
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << path;
        return file;
    }

    // Creates an empty folder in the tree; used for case paths ending in a slash and for the
    // folder that holds FIFOs.
    juce::File folder (const juce::String& path)
    {
        const auto dir = root.getChildFile (path);
        EXPECT_TRUE (dir.createDirectory().wasOk());
        return dir;
    }

    // The next processor searches around this executable.
    void searchAround (const juce::String& executablePath)
    {
        const auto executable = root.getChildFile (executablePath);
        // The resolved File is captured by value, so it stays valid after this call returns; the
        // processor argument is ignored.
        SorvantiProcessor::defaultSearchExecutable = [executable] (SorvantiProcessor&) { return executable; };
    }

    // Root of the test tree; every relative path in the cases resolves under it.
    juce::File root;
};

// One file or empty folder to create before a layout case runs.
struct Placed
{
    const char* path;  // relative to the tree; a path ending in "/" is an empty folder
    Bytes bytes;
};

// The name each slot was accepted under; empty when the slot stayed empty.
struct Names
{
    // Compared with the settings values promU15Name, promU35Name and promADS1Name; whether each is
    // empty also gives the expected hasU15, hasU35 and hasAds1.
    juce::String u15, u35, ads1;
};

// One scenario: what labels any failure, executable is the path returned by the hook, files is the
// tree to build, expected the accepted names.
struct LayoutCase
{
    const char* what;
    const char* executable;
    std::vector<Placed> files;
    Names expected;
};

// A library three folders deep inside a .vst3 bundle, so that the cases can tell apart the
// library's folder, the bundle and the bundle's folder.
const char* const vst3Library = "plugins/Sorvanti.vst3/Contents/x86_64-linux/Sorvanti.so";

std::vector<LayoutCase> layoutCases()
{
    const auto u15 = bytesOf (fixtures::u15Sequence());
    const auto u35 = bytesOf (fixtures::u35Distinct());
    const auto ads1 = bytesOf (fixtures::ads1Ones());

    // The cases pin down the search: without a bundle only the executable's folder, with a bundle
    // the library's folder, the nearest bundle and that bundle's folder, in that order, a later
    // folder's image winning; names must start with the executable's name, case-sensitively;
    // entries with .dll, .settings, .so or .vst3 in any case are skipped, the bundle included; a
    // found folder gives its direct files, a found archive its entries as "archive:entry"; empty
    // or non-image files are passed over.
    return {
        { "a file beside a standalone executable",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes }, { "app/Sorvanti U15.bin", u15 } },
          { "Sorvanti U15.bin", {}, {} } },
        { "any extension or none",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes }, { "app/Sorvanti.u35", u35 }, { "app/Sorvanti-ads", ads1 } },
          { {}, "Sorvanti.u35", "Sorvanti-ads" } },
        { "the pattern is case-sensitive",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes },
            { "app/sorvanti-u15.bin", u15 },
            { "app/SORVANTI U35.bin", u35 } },
          { {}, {}, {} } },
        { "only the executable's folder without a bundle",
          "app/bin/Sorvanti",
          { { "app/bin/Sorvanti", executableBytes }, { "app/Sorvanti U15.bin", u15 } },
          { {}, {}, {} } },
        { "a missing executable folder yields nothing",
          "nowhere/Sorvanti",
          {},
          { {}, {}, {} } },
        { "the library folder, the bundle and the bundle's folder are searched",
          vst3Library,
          { { vst3Library, u15 },
            { "plugins/Sorvanti.vst3/Contents/x86_64-linux/Sorvanti U15.bin", u15 },
            { "plugins/Sorvanti.vst3/Sorvanti U35.bin", u35 },
            { "plugins/Sorvanti ADS1.bin", ads1 } },
          { "Sorvanti U15.bin", "Sorvanti U35.bin", "Sorvanti ADS1.bin" } },
        { "the library itself is skipped for its extension",
          vst3Library,
          { { vst3Library, u15 } },
          { {}, {}, {} } },
        { "the bundle matches in its folder and is skipped, not walked",
          vst3Library,
          { { vst3Library, u15 }, { "plugins/Sorvanti.vst3/u35.bin", u35 } },
          { {}, {}, {} } },
        { "skipped extensions in any case, files and folders alike",
          vst3Library,
          { { vst3Library, u15 },
            { "plugins/Sorvanti.dll", ads1 },
            { "plugins/Sorvanti.SETTINGS", ads1 },
            { "plugins/Sorvanti.So", ads1 },
            { "plugins/Sorvanti.VST3", ads1 },
            { "plugins/Sorvanti.Dll/ads1.bin", ads1 } },
          { {}, {}, {} } },
        { "the folder above the bundle's folder is not searched",
          vst3Library,
          { { vst3Library, u15 }, { "Sorvanti U15.bin", u15 } },
          { {}, {}, {} } },
        { "a later folder's image replaces an earlier one",
          vst3Library,
          { { vst3Library, u15 },
            { "plugins/Sorvanti.vst3/Contents/x86_64-linux/Sorvanti U15.bin", u15 },
            { "plugins/Sorvanti timing.bin", u15 } },
          { "Sorvanti timing.bin", {}, {} } },
        { "only the nearest bundle counts",
          "outer.vst3/inner.vst3/Contents/x86_64-linux/Sorvanti.so",
          { { "outer.vst3/inner.vst3/Contents/x86_64-linux/Sorvanti.so", u15 },
            { "outer.vst3/inner.vst3/Sorvanti U15.bin", u15 },
            { "outer.vst3/Sorvanti U35.bin", u35 },
            { "Sorvanti ADS1.bin", ads1 } },
          { "Sorvanti U15.bin", "Sorvanti U35.bin", {} } },
        { "an executable directly inside a bundle",
          "Sorvanti.vst3/Sorvanti.so",
          { { "Sorvanti.vst3/Sorvanti.so", u15 }, { "Sorvanti.vst3/Sorvanti U15.bin", u15 }, { "Sorvanti ADS1.bin", ads1 } },
          { "Sorvanti U15.bin", {}, "Sorvanti ADS1.bin" } },
        { "a folder is walked one level, files only, archives as plain files",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes },
            { "app/Sorvanti PROMs/u15.bin", u15 },
            { "app/Sorvanti PROMs/u35.bin", u35 },
            { "app/Sorvanti PROMs/sub/ads1.bin", ads1 },
            { "app/Sorvanti PROMs/set.zip", zipOf ({ { "ads1.bin", ads1 } }) },
            { "app/Sorvanti PROMs/empty/", {} } },
          { "u15.bin", "u35.bin", {} } },
        { "an archive is loaded like a chosen one",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes },
            { "app/Sorvanti.zip", zipOf ({ { "roms/u15.bin", u15 }, { "u35.bin", u35 }, { "ADS1", ads1 }, { "notes.md", ads1 } }) } },
          { "Sorvanti.zip:u15.bin", "Sorvanti.zip:u35.bin", "Sorvanti.zip:ADS1" } },
        { "hidden files of a found folder are offered",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes }, { "app/Sorvanti hidden/.ads1.bin", ads1 } },
          { {}, {}, ".ads1.bin" } },
        { "a folder named like an archive is loaded as a chosen folder",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes }, { "app/Sorvanti.ZIP/x/u35.bin", u35 } },
          { {}, "u35.bin", {} } },
        { "a candidate that is no image is passed over",
          "app/Sorvanti",
          { { "app/Sorvanti", executableBytes }, { "app/Sorvanti readme.txt", Bytes (100, 'x') }, { "app/Sorvanti empty.bin", {} } },
          { {}, {}, {} } },
    };
}

// All layout cases share one test, so the tree and the settings file are reset at the top of each
// pass; a settings file left from the previous case would restore images the search never found.
TEST_F (DefaultPromSearch, FindsTheEntriesOfTheSearchedFolders)
{
    for (const auto& c : layoutCases())
    {
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory().wasOk());
        testsupport::processorSettingsFile().deleteFile();

        for (const auto& placed : c.files)
        {
            // A trailing slash marks an empty folder; the folders that hold files are made by put.
            if (juce::String (placed.path).endsWithChar ('/'))
                folder (placed.path);
            else
                put (placed.path, placed.bytes);
        }
        searchAround (c.executable);

        // Constructing the processor runs the search, so the hook must already point at the case's
        // executable.
        SorvantiProcessor processor;
        auto& settings = processor.getSettings();
        // Each slot flag is derived from whether a name was expected, so the cases list only
        // names.
        EXPECT_EQ (processor.proms.hasU15, c.expected.u15.isNotEmpty()) << c.what;
        EXPECT_EQ (processor.proms.hasU35, c.expected.u35.isNotEmpty()) << c.what;
        EXPECT_EQ (processor.proms.hasAds1, c.expected.ads1.isNotEmpty()) << c.what;
        EXPECT_EQ (settings.getValue ("promU15Name"), c.expected.u15) << c.what;
        EXPECT_EQ (settings.getValue ("promU35Name"), c.expected.u35) << c.what;
        EXPECT_EQ (settings.getValue ("promADS1Name"), c.expected.ads1) << c.what;
    }
}

TEST_F (DefaultPromSearch, AFoundImageIsStoredAndTheNextStartRestoresItWithoutSearching)
{
    const auto u15 = fixtures::u15Sequence();
    const auto u35 = fixtures::u35Distinct();
    const auto ads1 = fixtures::ads1Ones();
    // Only U35 and ADS1 come from the settings file, so the search still runs and has to supply
    // U15.
    writeProcessorSettings ({ { "promU35", hexOf (u35) }, { "promADS1", hexOf (ads1) } });
    put ("app/Sorvanti", executableBytes);
    put ("app/Sorvanti U15.bin", bytesOf (u15));
    searchAround ("app/Sorvanti");

    {
        SorvantiProcessor processor;
        EXPECT_TRUE (processor.proms.hasU15 && processor.proms.hasU35 && processor.proms.hasAds1);
        EXPECT_EQ (processor.proms.u15, u15);
        EXPECT_EQ (processor.getSettings().getValue ("promU15"), hexOf (u15));
        EXPECT_TRUE (processor.promStatus.startsWith ("PROMs loaded  U15 ")) << processor.promStatus;
        EXPECT_TRUE (processor.engine->allPromsLoaded);
    }

    // All three images are now in the settings file, so the next construction must not call the
    // hook; the counter shows that, and the empty File it returns would find nothing anyway.
    int searches = 0;
    SorvantiProcessor::defaultSearchExecutable = [&searches] (SorvantiProcessor&)
    {
        ++searches;
        return juce::File();
    };
    // The hook captures searches by reference; TearDown clears it before this local goes out of
    // scope for later tests.
    SorvantiProcessor next;
    EXPECT_EQ (searches, 0);
    EXPECT_EQ (next.proms.u15, u15);
    EXPECT_EQ (next.proms.u35, u35);
    EXPECT_EQ (next.proms.ads1, ads1);
    EXPECT_TRUE (next.engine->allPromsLoaded);
}

TEST_F (DefaultPromSearch, AFoundImageReplacesARestoredOne)
{
    const auto u15 = fixtures::u15Sequence();
    const auto restoredU35 = fixtures::u35Distinct();
    // The two U35 fixtures are checked to differ first, otherwise the test could not tell which
    // image won.
    const auto foundU35 = fixtures::u35Distinct (0x11);
    ASSERT_NE (restoredU35, foundU35);
    // U15 and U35 are restored but ADS1 is not, so the search runs and its U35 must overwrite the
    // restored one both in memory and in the settings, while the restored U15 stays.
    writeProcessorSettings ({ { "promU15", hexOf (u15) }, { "promU35", hexOf (restoredU35) } });
    put ("app/Sorvanti", executableBytes);
    put ("app/Sorvanti U35.bin", bytesOf (foundU35));
    searchAround ("app/Sorvanti");

    SorvantiProcessor processor;
    EXPECT_EQ (processor.proms.u15, u15);
    EXPECT_EQ (processor.proms.u35, foundU35);
    EXPECT_FALSE (processor.proms.hasAds1);
    EXPECT_EQ (processor.getSettings().getValue ("promU35"), hexOf (foundU35));
    EXPECT_EQ (processor.getSettings().getValue ("promU35Name"), "Sorvanti U35.bin");
    // Only ADS-1 is named as missing, since U15 and U35 are both present.
    EXPECT_EQ (processor.promStatus, "missing PROM: ADS-1 modulation  (direct path only)");
}

TEST_F (DefaultPromSearch, FilesUpTo64KiBAreReadAndLargerOnesSkipped)
{
    // The same 32-byte image is used for both sizes, so only the file size can decide the outcome.
    const auto ads1 = fixtures::ads1Column (5);

    for (const size_t size : { (size_t) 65536, (size_t) 65537 })
    {
        // Each pass clears the settings file and the app folder, so the image accepted in the
        // first pass is neither restored nor found again in the second.
        testsupport::processorSettingsFile().deleteFile();
        root.getChildFile ("app").deleteRecursively();
        put ("app/Sorvanti", executableBytes);
        put ("app/Sorvanti dump.txt", paddedTextDump (ads1, size));
        searchAround ("app/Sorvanti");

        SorvantiProcessor processor;
        EXPECT_EQ (processor.proms.hasAds1, size <= 65536) << size;
        // A skipped file leaves the slot at a default-constructed Image32.
        EXPECT_EQ (processor.proms.ads1, size <= 65536 ? ads1 : fixtures::Image32 {}) << size;
    }
}

TEST_F (DefaultPromSearch, TheExecutablesLinkIsFollowed)
{
    put ("real/Sorvanti", executableBytes);
    put ("real/Sorvanti U15.bin", bytesOf (fixtures::u15Sequence()));
    put ("links/Sorvanti U35.bin", bytesOf (fixtures::u35Distinct()));
    // The link links/Sorvanti points at real/Sorvanti; expecting U15 from real/ and not the U35
    // beside the link shows the search uses the folder of the link's target.
    ASSERT_TRUE (root.getChildFile ("real/Sorvanti").createSymbolicLink (root.getChildFile ("links/Sorvanti"), true));
    searchAround ("links/Sorvanti");

    SorvantiProcessor processor;
    EXPECT_TRUE (processor.proms.hasU15);
    EXPECT_FALSE (processor.proms.hasU35);
}

TEST_F (DefaultPromSearch, AnArchiveIsLoadedAndSavedAtOnce)
{
    const auto u15 = fixtures::u15Sequence();
    const auto u35 = fixtures::u35Distinct();
    const auto ads1 = fixtures::ads1Ones();
    put ("app/Sorvanti", executableBytes);
    put ("app/Sorvanti.zip", zipOf ({ { "u15.bin", bytesOf (u15) }, { "u35.bin", bytesOf (u35) }, { "ads1.bin", bytesOf (ads1) } }));
    searchAround ("app/Sorvanti");

    SorvantiProcessor processor;
    EXPECT_EQ (processor.proms.u15, u15);
    EXPECT_EQ (processor.proms.u35, u35);
    EXPECT_EQ (processor.proms.ads1, ads1);
    EXPECT_TRUE (processor.engine->allPromsLoaded);

    // The archive's load saved the settings file already, while the processor still lives.
    const auto saved = juce::parseXML (testsupport::processorSettingsFile());
    ASSERT_NE (saved, nullptr);
    // Each setting is an element whose name attribute is the key and whose val attribute holds the
    // value.
    const auto* u15Entry = saved->getChildByAttribute ("name", "promU15");
    ASSERT_NE (u15Entry, nullptr);
    EXPECT_EQ (u15Entry->getStringAttribute ("val"), hexOf (u15));
}

// An exception during the search clears every image, also those restored from the settings file,
// and the status line names all three as missing; what was accepted before it stays in the
// settings file and comes back at the next start.
TEST_F (DefaultPromSearch, AnExceptionDuringTheSearchClearsTheImages)
{
    const auto u15 = fixtures::u15Sequence();
    const auto u35 = fixtures::u35Distinct();
    writeProcessorSettings ({ { "promU35", hexOf (u35) } });
    put (vst3Library, executableBytes);
    put ("plugins/Sorvanti.vst3/Contents/x86_64-linux/Sorvanti U15.bin", bytesOf (u15));
    put ("plugins/Sorvanti.zip", zipOf ({ { "ads1.bin", bytesOf (fixtures::ads1Ones()) } }));

    const auto executable = root.getChildFile (vst3Library);
    // The hook installs promLoadProbe on the processor being built before returning the
    // executable, so the probe is in place for every candidate loaded in this search.
    SorvantiProcessor::defaultSearchExecutable = [executable] (SorvantiProcessor& processor)
    {
        // The archive, in the last folder searched, fails as memory running out would.
        processor.promLoadProbe = [] (const juce::String& name)
        {
            // Only archive entries carry the "Sorvanti.zip:" prefix, so the loose U15 file, found
            // in an earlier folder, loads and is saved before the throw.
            if (name.startsWith ("Sorvanti.zip:"))
                throw std::bad_alloc();
        };
        return executable;
    };

    {
        SorvantiProcessor processor;
        EXPECT_FALSE (processor.proms.hasU15 || processor.proms.hasU35 || processor.proms.hasAds1);
        // Cleared slots must hold the default PromSet images, not merely have their flags reset.
        EXPECT_EQ (processor.proms.u15, PromSet {}.u15);
        EXPECT_EQ (processor.proms.u35, PromSet {}.u35);
        EXPECT_EQ (processor.promStatus,
                   "missing PROM: U15 timing, U35 delay, ADS-1 modulation  (direct path only)");
        ASSERT_NE (processor.engine, nullptr);
        EXPECT_FALSE (processor.engine->allPromsLoaded);
    }

    // This processor finds nothing, so all it has comes from the settings file: U15 saved during
    // the failed search and U35 written before it, while ADS1 was never accepted.
    SorvantiProcessor::defaultSearchExecutable = [] (SorvantiProcessor&) { return juce::File(); };
    SorvantiProcessor next;
    EXPECT_TRUE (next.proms.hasU15);
    EXPECT_EQ (next.proms.u15, u15);
    EXPECT_TRUE (next.proms.hasU35);
    EXPECT_FALSE (next.proms.hasAds1);
}

TEST_F (DefaultPromSearch, AnExceptionBeforeAnyCandidateClearsTheRestoredImages)
{
    writeProcessorSettings ({ { "promU15", hexOf (fixtures::u15Sequence()) }, { "promU35", hexOf (fixtures::u35Distinct()) } });
    // The explicit return type is needed because the lambda's only statement is a throw, from
    // which no return type could be deduced.
    SorvantiProcessor::defaultSearchExecutable = [] (SorvantiProcessor&) -> juce::File
    { throw std::runtime_error ("no executable"); };

    SorvantiProcessor processor;
    EXPECT_FALSE (processor.proms.hasU15 || processor.proms.hasU35 || processor.proms.hasAds1);
    EXPECT_EQ (processor.promStatus, "missing PROM: U15 timing, U35 delay, ADS-1 modulation  (direct path only)");
}

// FIFOs and devices named like images never stall the start. Should a read block all the same,
// a watchdog opens the FIFOs for writing, which lets the reader go on, and the test fails.
TEST_F (DefaultPromSearch, FifosAndDevicesDoNotHangTheStart)
{
    const auto ads1 = fixtures::ads1Ones();
    put ("app/Sorvanti", executableBytes);
    put ("app/Sorvanti ADS1.bin", bytesOf (ads1));
    folder ("app/Sorvanti PROMs");

    // Three FIFOs sit where the search looks: a matching name beside the executable, a file inside
    // the found folder, and a name ending in .zip.
    std::vector<juce::File> fifos { root.getChildFile ("app/Sorvanti U15.bin"),
                                    root.getChildFile ("app/Sorvanti PROMs/u35.bin"),
                                    root.getChildFile ("app/Sorvanti.zip") };
    for (const auto& fifo : fifos)
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0) << fifo.getFullPathName();
    // A link to /dev/null named like an image puts a character device inside the found folder.
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (root.getChildFile ("app/Sorvanti PROMs/null.bin"), true));
    searchAround ("app/Sorvanti");

    // done is guarded by mutex and signalled through finished; rescued records whether the
    // watchdog ever had to release a blocked reader.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> rescued { false };
    std::thread watchdog ([&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The first wait gives the construction 20 seconds; if done was set by then, the watchdog
        // leaves without touching any FIFO.
        if (finished.wait_for (lock, std::chrono::seconds (20), [&] { return done; }))
            return;
        while (! done)
        {
            rescued = true;
            for (const auto& fifo : fifos)
            {
                // With O_NONBLOCK the open fails at once when no reader is waiting and otherwise
                // succeeds, which lets a reader blocked in its own open go on.
                const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close (fd);
            }
            // Repeats every 100 ms because the search may block again on the next FIFO after one
            // is released.
            finished.wait_for (lock, std::chrono::milliseconds (100), [&] { return done; });
        }
    });

    {
        // Construction runs the search; done is then set under the mutex so the watchdog's
        // predicate sees it.
        SorvantiProcessor processor;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_all();
        // Joined before the checks so rescued has its final value.
        watchdog.join();

        EXPECT_FALSE (rescued.load()) << "the search waited on a FIFO";
        EXPECT_FALSE (processor.proms.hasU15);
        EXPECT_FALSE (processor.proms.hasU35);
        // Only the regular file beside the executable is accepted; the FIFOs and the device add
        // nothing.
        EXPECT_TRUE (processor.proms.hasAds1);
        EXPECT_EQ (processor.proms.ads1, ads1);
    }
}
} // namespace
