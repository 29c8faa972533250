/*
 * Feeds the PROM loader hostile files and checks that each is refused or reported while the images
 * already loaded stay as they were. The fixture loads a full set of three images in SetUp and
 * keeps a snapshot of the images and of their settings entries. Each test loads its bad files,
 * compares the load report with the expected text, and checks the snapshot with
 * expectImagesIntact. Cases that run several loads in a row call restoreOriginal first, because a
 * case that accepts an image would otherwise change the baseline. The byte helpers build zip
 * archives with false recorded sizes by patching the fields in place.
 */
#include "PromTestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace promtest;

namespace
{
// Copies the block's bytes into a Bytes vector so the archive can be patched in place.
Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// Writes value little-endian into the four bytes from `at`, so 0x12345678 becomes 78 56 34 12; the
// caller keeps `at + 4` within the buffer.
void put32 (Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (std::size_t) i] = (std::uint8_t) (value >> (8 * i));
}

// Reads four little-endian bytes from `at`, most significant first: bytes 78 56 34 12 give
// 0x12345678.
std::uint32_t get32 (const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[at + (std::size_t) i];
    return value;
}

// Rewrites the sizes that a .zip archive records for entry `index`, in its central directory and
// in its local header, leaving the data as it is. A negative value keeps that field.
void patchRecordedSizes (Bytes& zip, int index, std::int64_t compressed, std::int64_t uncompressed)
{
    std::size_t at = 0;
    int seen = 0;
    // Scans every offset for the directory signature, not just record boundaries. The bound keeps
    // a 46-byte directory record inside the archive, and `seen++ == index` stops at the index-th
    // match counting from 0.
    for (; at + 46 <= zip.size(); ++at)
        if (get32 (zip, at) == 0x02014b50 && seen++ == index)
            break;
    // If no match was found, the loop left `at + 46` beyond the archive and the case stops here.
    ASSERT_LT (at + 46, zip.size()) << "entry " << index << " not found";

    // The directory record holds the offset of the entry's local header. Checking the signature
    // there makes sure the second write of each pair lands in a local header.
    const auto local = (std::size_t) get32 (zip, at + 42);
    ASSERT_EQ (get32 (zip, local), 0x04034b50u);
    // Both copies are changed together so a reader that trusts either one sees the same false
    // size.
    if (compressed >= 0)
    {
        put32 (zip, at + 20, (std::uint32_t) compressed);
        put32 (zip, local + 18, (std::uint32_t) compressed);
    }
    if (uncompressed >= 0)
    {
        put32 (zip, at + 24, (std::uint32_t) uncompressed);
        put32 (zip, local + 22, (std::uint32_t) uncompressed);
    }
}

// Every hostile load runs on a processor that already holds a complete set of images.
class HostileInput : public PromTest
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        // All three loads must be accepted, or the baseline that every case compares against would
        // be incomplete.
        const auto report = load (*processor, { put ("good/u15.bin", sequenceImage()), put ("good/u35.bin", plainImage256 (2)),
                                                put ("good/ads.bin", image32 (1)) });
        ASSERT_EQ (report, "u15.bin -> U15 timing\nu35.bin -> U35 delay\nads.bin -> ADS-1 modulation\n");
        // Snapshot of the images and of their settings entries, which expectImagesIntact compares
        // after each hostile load.
        original = processor->proms;
        originalEntries = promEntries (*processor);
    }

    // Puts the complete set and its settings entries back after a case that changed them.
    void restoreOriginal()
    {
        processor->proms = original;
        // Entries are written back by position, so originalEntries[i] goes to keys[i]; the loop
        // stops at the number of entries that were saved.
        const char* keys[] = { "promU15", "promU35", "promADS1", "promU15Name", "promU35Name", "promADS1Name" };
        for (std::size_t i = 0; i < originalEntries.size(); ++i)
            processor->getSettings().setValue (keys[i], originalEntries[i]);
    }

    void expectImagesIntact()
    {
        // Both the images in memory and the stored entries must match, so a refused load may
        // change neither.
        EXPECT_TRUE (sameSet (processor->proms, original));
        EXPECT_EQ (promEntries (*processor), originalEntries);
    }

    std::unique_ptr<SorvantiProcessor> processor;
    PromSet original;
    std::vector<juce::String> originalEntries;
};
} // namespace

TEST_F (HostileInput, ZipEntriesWithFalseSizes)
{
    const auto ads = image32 (5);
    // A text dump of the image followed by spaces up to `size` bytes, which gives a large entry
    // whose start is still a dump.
    auto paddedDump = [] (const Bytes& image, std::size_t size)
    {
        auto text = dumpOf (image);
        text.resize (size, ' ');
        return bytesOf (text);
    };

    struct Case
    {
        const char* name;
        std::vector<ZipItem> items;
        int entry;  // whose recorded sizes are rewritten
        std::int64_t compressed, uncompressed;
        juce::String expected;
        // True when the load is meant to take the entry as the ADS-1 image; then only ADS-1 is
        // checked instead of the whole snapshot.
        bool changesAds1;
    };
    // Each item is a name, its bytes, and 0 to store or 9 to deflate, as the case names show; -1
    // keeps a size field. The first case deflates 8 MiB of zeros (8 << 20 bytes) while recording
    // an uncompressed size of 0, and the load must still go on to take the second entry.
    const std::vector<Case> cases {
        { "size 0 recorded, megabytes inflated", { { "bomb.bin", Bytes (8 << 20, 0), 9 }, { "after.bin", ads, 9 } }, 0, -1, 0,
          "z.zip:after.bin -> ADS-1 modulation\n", true },
        { "size 0 recorded for a stored entry of 100 kB", { { "big.txt", paddedDump (ads, 100000), 0 } }, 0, -1, 0, "", false },
        { "size 32 recorded, 100 kB inflated", { { "liar.txt", paddedDump (ads, 100000), 9 } }, 0, -1, 32, "", false },
        { "a real image recorded as 70000 bytes", { { "ads.bin", ads, 9 } }, 0, -1, 70000, "", false },
        { "a real image recorded as 100 bytes", { { "ads.bin", ads, 9 } }, 0, -1, 100, "z.zip:ads.bin -> ADS-1 modulation\n", true },
        { "compressed size beyond the archive, stored", { { "ads.bin", ads, 0 } }, 0, 0xfffffff0, -1, "", false },
        // The deflate stream ends by itself, so the entry's data is whole and the image is taken.
        { "compressed size beyond the archive, deflated", { { "ads.bin", ads, 9 } }, 0, 0xfffffff0, -1,
          "z.zip:ads.bin -> ADS-1 modulation\n", true },
        { "compressed size 0", { { "ads.bin", ads, 9 } }, 0, 0, -1, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case builds its archive afresh and overwrites the same z.zip, so nothing carries
        // over between cases.
        auto zip = toBytes (zipBytes (c.items));
        patchRecordedSizes (zip, c.entry, c.compressed, c.uncompressed);
        const auto file = put ("z.zip", zip);

        // Runs before the load so that a case which accepted an image cannot spoil the comparison
        // in the next one.
        restoreOriginal();
        EXPECT_EQ (load (*processor, { file }), c.expected);
        if (c.changesAds1)
            EXPECT_EQ (bytesOf (processor->proms.ads1), ads);
        else
            expectImagesIntact();
    }
}

TEST_F (HostileInput, TruncatedAndGarbageArchives)
{
    // An archive whose entries are no images at all, cut at every length.
    const auto whole = toBytes (zipBytes ({ { "readme.txt", bytesOf (std::string (300, 'r')), 9 },
                                            { "a.bin", Bytes (40, 7), 0 },
                                            { "b", bytesOf (std::string ("Address: 1 [1 1")), 9 } }));
    // Writes every prefix of the archive, from 0 bytes to one byte short of whole, with the length
    // in the name padded to four digits.
    for (std::size_t length = 0; length < whole.size(); ++length)
        put ("cut/" + juce::String (length).paddedLeft ('0', 4) + ".zip", Bytes (whole.begin(), whole.begin() + (std::ptrdiff_t) length));

    // A fixed seed gives the same noise files on each run.
    juce::Random rng (7);
    for (int i = 0; i < 20; ++i)
    {
        // Sizes run from 1 to 4999 bytes, since the range's end is excluded.
        Bytes noise ((std::size_t) rng.nextInt ({ 1, 5000 }));
        for (auto& b : noise)
            b = (std::uint8_t) rng.nextInt (256);
        put ("cut/noise" + juce::String (i) + ".zip", noise);
    }

    // An end record claiming 65535 entries with the directory at offset 0, over garbage.
    Bytes fake (600, 0xAB);
    const std::uint8_t end[] = { 'P', 'K', 5, 6, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0 };
    // Puts the 22-byte record at the very end of the 600 garbage bytes.
    std::copy (std::begin (end), std::end (end), fake.end() - 22);
    put ("cut/fake-end.zip", fake);

    // The whole directory is loaded at once, and the expected report is empty: none of these files
    // adds a line.
    EXPECT_EQ (load (*processor, { scratch ("cut") }), "");
    expectImagesIntact();
}

TEST_F (HostileInput, SpecialFilesAreNotRead)
{
    const auto box = scratch ("box");
    ASSERT_TRUE (box.createDirectory().wasOk());
    // A FIFO with no writer blocks an ordinary open for reading, so the loader must report it
    // instead of waiting.
    ASSERT_EQ (::mkfifo (box.getChildFile ("pipe.bin").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (box.getChildFile ("pipe.zip").getFullPathName().toRawUTF8(), 0600), 0);
    // /dev/zero never ends, so reading it through the link would never finish.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (box.getChildFile ("zero.bin"), true));
    ASSERT_TRUE (box.getChildFile ("pipe.bin").createSymbolicLink (box.getChildFile ("link-to-pipe"), true));
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE (fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = box.getChildFile ("sock").getFullPathName().toStdString();
        // The path and its terminating zero must fit in sun_path before strcpy.
        ASSERT_LT (path.size(), sizeof (address.sun_path));
        std::strcpy (address.sun_path, path.c_str());
        // Binding creates the socket file in the box; closing the descriptor leaves the file in
        // place.
        ASSERT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        ::close (fd);
    }
    const auto ads = image32 (6);
    put ("box/ads.bin", ads);

    juce::String expected;
    // The expected report follows the directory's listing order, with ads.bin read and every other
    // entry reported unreadable.
    for (const auto& f : box.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        expected << f.getFileName() << (f.getFileName() == "ads.bin" ? " -> ADS-1 modulation\n" : ": cannot read\n");
    // Comparing lengths with the fixed text checks that all six entries were listed, without
    // depending on their order.
    ASSERT_EQ (expected.length(), juce::String ("pipe.bin: cannot read\npipe.zip: cannot read\nzero.bin: cannot read\n"
                                                "link-to-pipe: cannot read\nsock: cannot read\nads.bin -> ADS-1 modulation\n")
                                      .length());

    EXPECT_EQ (load (*processor, { box }), expected);
    EXPECT_EQ (bytesOf (processor->proms.ads1), ads);

    restoreOriginal();
    // Files named directly are reported by their file names, so /dev/zero and /dev/null show as
    // "zero" and "null".
    EXPECT_EQ (load (*processor, { box.getChildFile ("pipe.bin"), juce::File ("/dev/zero"), juce::File ("/dev/null") }),
               "pipe.bin: cannot read\nzero: cannot read\nnull: cannot read\n");
    expectImagesIntact();
}

TEST_F (HostileInput, OversizedFilesAreNotRead)
{
    // 1048577 bytes is one byte over 1 MiB (1 << 20 = 1048576).
    const auto over = put ("over.bin", Bytes (1048577, 0));
    // A sparse file of 16 GiB: its size alone must keep it from being read.
    const auto sparse = scratch ("sparse.bin");
    {
        // Opening the stream creates the empty file, and the scope closes it before truncate grows
        // it.
        juce::FileOutputStream out (sparse);
        ASSERT_TRUE (out.openedOk());
    }
    // (off_t) 16 << 30 is 17179869184 bytes; truncate extends the file without writing its blocks.
    ASSERT_EQ (::truncate (sparse.getFullPathName().toRawUTF8(), (off_t) 16 << 30), 0);

    // Neither file adds a line to the report.
    EXPECT_EQ (load (*processor, { over, sparse }), "");
    expectImagesIntact();
}

TEST_F (HostileInput, DumpWithHugeAddressAndNoLineEnds)
{
    // The first address has twenty digits, beyond the signed 64-bit range. The whole dump is one
    // line with no line ends, with 32 more records following the first.
    std::string text = "Address: 12345678901234567890 [1 0 0 0 0 0 0 0]";
    for (int a = 0; a < 32; ++a)
        text += " Address: " + std::to_string (a) + " [0 1 0 1 0 1 0 1]";
    const auto file = put ("dump.txt", bytesOf (text));

    EXPECT_EQ (load (*processor, { file }), "dump.txt: not a PROM image (malformed line in text dump)\n");
    expectImagesIntact();
}
