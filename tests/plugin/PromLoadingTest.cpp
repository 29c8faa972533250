/*
 * Drives the processor's PROM loading end to end through the PromTest fixture. Each test writes
 * files, folders or zip archives into a scratch folder with put and putZip, passes them to load or
 * loadPromFilesImpl, and compares the text report exactly. The report has lines for accepted
 * candidates and for some rejected or unreadable ones, then a "still missing" line while any slot
 * is empty. The tests also check the images in proms, promStatus and the settings entries. Cases
 * cover folder depth, size limits, archive entry filtering, dangling links, rollback when
 * promLoadProbe throws, restoring by the next processor, and a settings file that cannot be saved.
 */
#include "PromTestSupport.h"

#include <stdexcept>

using namespace promtest;

namespace
{
// The order in which the file system lists a folder, which is the order a load walks it in.
juce::StringArray listingOrder (const juce::File& folder)
{
    juce::StringArray names;
    // Non-recursive and unfiltered, so the expected report below follows whatever order the
    // platform gives rather than an order fixed in the test.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    return names;
}

// Report tail when no slot has been filled: the three slots in slot order, space-separated.
const juce::String allMissing = "still missing: U15 timing U35 delay ADS-1 modulation\n";
} // namespace

TEST_F (PromTest, FolderWithThreeImagesLoadsThemInListingOrder)
{
    const auto u15 = sequenceImage();
    const auto u35 = plainImage256 (2);
    const auto ads = image32 (1);
    put ("set/timing.bin", u15);
    put ("set/u35.rom", u35);
    put ("set/mod.bin", ads);
    put ("set/readme.txt", bytesOf (std::string ("not an image")));  // rejected inside a folder: no line

    // One expected line per image, each starting with its file name and a space.
    const juce::String lineFor[] = { "timing.bin -> U15 timing\n", "u35.rom -> U35 delay\n", "mod.bin -> ADS-1 modulation\n" };
    juce::String expected;
    // Walking the real listing and keeping only matching lines builds the report in load order;
    // readme.txt matches no line and so adds nothing, as the load should.
    for (const auto& name : listingOrder (scratch ("set")))
        for (const auto& line : lineFor)
            if (line.startsWith (name + " "))
                expected << line;

    auto p = makeProcessor();
    EXPECT_EQ (load (*p, { scratch ("set") }), expected);
    // The three lines must each have been found once, so the first check cannot pass with the same
    // lines dropped from both sides.
    EXPECT_EQ (expected.length(), lineFor[0].length() + lineFor[1].length() + lineFor[2].length());
    EXPECT_EQ (bytesOf (p->proms.u15), u15);
    EXPECT_EQ (bytesOf (p->proms.u35), u35);
    EXPECT_EQ (bytesOf (p->proms.ads1), ads);
    // No "still missing" line and a status naming hashes: all three slots ended up filled.
    EXPECT_TRUE (p->promStatus.startsWith ("PROMs loaded  U15 "));
}

TEST_F (PromTest, WholeLoadReports)
{
    const auto u15 = plainImage256 (1);
    const auto u35 = plainImage256 (2);
    const auto ads = image32 (1);
    const auto text = bytesOf (std::string ("some notes, no records\n"));

    struct Case
    {
        const char* name;
        std::vector<juce::String> items;  // relative to the scratch folder
        juce::String expected;
    };
    // The same 24-byte text file gets a size-reason line when chosen directly but no line at all
    // inside a chosen folder. Once all three slots are filled, no "still missing" line follows. A
    // second U15 candidate gets its own line too.
    const std::vector<Case> cases {
        { "only an ADS-1 image", { "ads.bin" }, "ads.bin -> ADS-1 modulation\nstill missing: U15 timing U35 delay\n" },
        { "text file chosen directly", { "notes.txt" },
          "notes.txt: not a PROM image (" + sizeReason (text.size(), 32) + ")\n" + allMissing },
        { "text file inside a chosen folder", { "notesonly" }, allMissing },
        { "three files and a rejected one", { "u15.bin", "notes.txt", "u35.bin", "ads.bin" },
          "u15.bin -> U15 timing\nnotes.txt: not a PROM image (" + sizeReason (text.size(), 32)
              + ")\nu35.bin -> U35 delay\nads.bin -> ADS-1 modulation\n" },
        { "the last candidate of a slot wins", { "u15.bin", "u35.bin", "u15_again.bin", "ads.bin" },
          "u15.bin -> U15 timing\nu35.bin -> U35 delay\nu15_again.bin -> U15 timing\nads.bin -> ADS-1 modulation\n" },
        { "a file that does not exist", { "nothing.bin" }, "nothing.bin: cannot read\n" + allMissing },
        { "nothing chosen", {}, allMissing },
    };

    // u15.bin and u35.bin come from the same 256-byte generator, yet the expected lines put them
    // in different slots.
    put ("u15.bin", u15);
    put ("u35.bin", u35);
    put ("ads.bin", ads);
    put ("u15_again.bin", plainImage256 (3));
    put ("notes.txt", text);
    put ("notesonly/notes.txt", text);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh home per case keeps settings saved by one case from leaking into the next case's
        // processor.
        const ScopedHome caseHome;
        SorvantiProcessor p;
        juce::Array<juce::File> items;
        for (const auto& item : c.items)
            items.add (scratch (item));
        // Seeded with text that no expectation contains, so each case also proves the call
        // replaces the report rather than appending to it.
        juce::String report = "left over\n";
        p.loadPromFilesImpl (items, report);
        EXPECT_EQ (report, c.expected);
    }
}

TEST_F (PromTest, OnlyAnAds1ImageLeavesTheOthersMissingInTheStatusLine)
{
    auto p = makeProcessor();
    EXPECT_EQ (load (*p, { put ("ads.bin", image32 (1)) }), "ads.bin -> ADS-1 modulation\nstill missing: U15 timing U35 delay\n");
    // The status line joins missing slots with commas and adds a suffix, unlike the report's
    // space-separated "still missing" line.
    EXPECT_EQ (p->promStatus, "missing PROM: U15 timing, U35 delay  (direct path only)");
}

TEST_F (PromTest, FoldersAreWalkedTwoLevelsDeep)
{
    put ("top/u15.bin", plainImage256 (1));             // depth 1
    put ("top/sub/u35.bin", plainImage256 (2));         // depth 2, in a direct subfolder
    put ("top/sub/deeper/ads.bin", image32 (1));        // in a subfolder of a subfolder: not looked at
    put ("top/sub/deeper/u15_late.bin", plainImage256 (5));

    auto p = makeProcessor();
    const auto report = load (*p, { scratch ("top") });
    // Either order is accepted, because the file at depth 1 and the one in the direct subfolder
    // may be visited in either order.
    EXPECT_TRUE (report == "u15.bin -> U15 timing\nu35.bin -> U35 delay\nstill missing: ADS-1 modulation\n"
                 || report == "u35.bin -> U35 delay\nu15.bin -> U15 timing\nstill missing: ADS-1 modulation\n")
        << report;
    // u15_late.bin lies too deep, so it cannot have replaced image 1 in the U15 slot.
    EXPECT_EQ (bytesOf (p->proms.u15), plainImage256 (1));
    EXPECT_FALSE (p->proms.hasAds1);

    // Chosen one level further down, the deepest folder is in reach.
    EXPECT_TRUE (load (*p, { scratch ("top/sub") }).contains ("ads.bin -> ADS-1 modulation\n"));
    // The same processor is reused, so this second load adds the ADS-1 image on top of the first
    // load's images.
    EXPECT_TRUE (p->proms.hasAds1);
}

TEST_F (PromTest, FilesOverOneMebibyteAreSkippedSilently)
{
    // Pads the text dump of a 32-byte image with trailing spaces to an exact file size; the
    // padding does not stop it being read as a dump.
    auto dumpPadded = [] (std::size_t size)
    {
        auto text = dumpOf (image32 (7));
        text.resize (size, ' ');
        return bytesOf (text);
    };
    // 1048576 bytes is one mebibyte: a file of exactly that size is read, and one byte more is
    // skipped.
    const auto atLimit = put ("limit.txt", dumpPadded (1048576));
    const auto overLimit = put ("over.txt", dumpPadded (1048577));
    const auto zipOverLimit = scratch ("big.zip");
    {
        // An archive over the limit is skipped too, even with a good image in it.
        Bytes noise (1048600);
        // Fixed seed keeps the noise identical across runs; random bytes stored uncompressed keep
        // the archive above the limit.
        juce::Random rng (42);
        for (auto& b : noise)
            b = (std::uint8_t) rng.nextInt (256);
        writeZip (zipOverLimit, { { "u35.bin", plainImage256 (2), 9 }, { "noise.txt", noise, 0 } });
        // Confirms the archive really exceeds the limit, so a missing line can only come from the
        // size check.
        ASSERT_GT (zipOverLimit.getSize(), 1048576);
    }

    auto p = makeProcessor();
    // Neither candidate produces a line, not even a "cannot read" or size reason: skips over the
    // limit are silent.
    EXPECT_EQ (load (*p, { overLimit, zipOverLimit }), allMissing);
    EXPECT_EQ (load (*p, { atLimit }), "limit.txt -> ADS-1 modulation\nstill missing: U15 timing U35 delay\n");
    // Image 7 from the file at the limit is what fills the ADS-1 slot.
    EXPECT_EQ (bytesOf (p->proms.ads1), image32 (7));
}

TEST_F (PromTest, ArchiveEntries)
{
    auto paddedDump = [] (const Bytes& image, std::size_t size)
    {
        auto text = dumpOf (image);
        text.resize (size, ' ');
        return bytesOf (text);
    };
    const auto u15 = plainImage256 (1);
    const auto u35 = plainImage256 (2);
    // A complete archive held in memory, to be stored as an entry of the outer archive.
    const auto innerBlock = zipBytes ({ { "u35.bin", plainImage256 (3), 9 } });
    // Copies the MemoryBlock's bytes into the Bytes vector that entries take.
    const Bytes innerZip (static_cast<const std::uint8_t*> (innerBlock.getData()),
                          static_cast<const std::uint8_t*> (innerBlock.getData()) + innerBlock.getSize());

    // Each entry below would be accepted if it were offered, so a missing line means "skipped".
    const auto archive = putZip ("proms.zip", {
                                                  { "roms/", {}, 0 },                                      // folder entry
                                                  { "roms/U15.bin", u15, 9 },                              // offered as U15.bin
                                                  { "README", image32 (1), 9 },                            // no dot: offered
                                                  { "notes.md", image32 (2), 9 },                          // skipped
                                                  { "inner.zip", innerZip, 0 },                            // skipped
                                                  { "deep/er/Delay.ROM", u35, 0 },                         // stored, upper-case extension
                                                  { "max.txt", paddedDump (image32 (3), 65536), 9 },       // exactly 64 KiB: read
                                                  { "over.txt", paddedDump (image32 (4), 65537), 9 },      // one byte more: skipped
                                                  { "rejected.bin", Bytes (40, 1), 9 },                    // not an image: no line
                                              });

    auto p = makeProcessor();
    // Lines follow entry order, and each entry is named by its file name alone after the archive
    // name, so "roms/" and "deep/er/" are dropped.
    EXPECT_EQ (load (*p, { archive }),
               "proms.zip:U15.bin -> U15 timing\n"
               "proms.zip:README -> ADS-1 modulation\n"
               "proms.zip:Delay.ROM -> U35 delay\n"
               "proms.zip:max.txt -> ADS-1 modulation\n");
    EXPECT_EQ (bytesOf (p->proms.u15), u15);
    EXPECT_EQ (bytesOf (p->proms.u35), u35);
    // README and max.txt both go to ADS-1; max.txt comes later, so its image 3 is what remains in
    // the slot.
    EXPECT_EQ (bytesOf (p->proms.ads1), image32 (3));
    // The settings keep the archive-qualified name shown in the report.
    EXPECT_EQ (p->getSettings().getValue ("promU15Name"), "proms.zip:U15.bin");
    EXPECT_EQ (p->getSettings().getValue ("promU35Name"), "proms.zip:Delay.ROM");
}

TEST_F (PromTest, ArchivesInsideArchivesAreNotOpened)
{
    const auto innerBlock = zipBytes ({ { "u35.bin", plainImage256 (2), 9 } });
    const Bytes inner (static_cast<const std::uint8_t*> (innerBlock.getData()),
                       static_cast<const std::uint8_t*> (innerBlock.getData()) + innerBlock.getSize());
    ASSERT_TRUE (inner.size() != 256 && inner.size() != 32);  // offered as "inner", it is no image
    // One copy keeps the .zip name and one has no extension, so both ways an inner archive could
    // be offered are covered.
    const auto outer = putZip ("outer.zip", { { "inner.zip", inner, 0 }, { "inner", inner, 0 } });

    auto p = makeProcessor();
    // No line at all: the .zip entry is skipped unopened and the extensionless copy is rejected
    // silently.
    EXPECT_EQ (load (*p, { outer }), allMissing);
    EXPECT_FALSE (p->proms.hasU35);
}

TEST_F (PromTest, ArchiveNamedForU15TakesBothImagesIntoU15)
{
    const auto a = plainImage256 (1);
    const auto b = plainImage256 (2);
    // Neither entry name tells its slot; with the archive named for U15, both land there, and the
    // second replaces the first.
    const auto archive = putZip ("u15_set.zip", { { "a.bin", a, 9 }, { "b.bin", b, 9 } });

    auto p = makeProcessor();
    EXPECT_EQ (load (*p, { archive }),
               "u15_set.zip:a.bin -> U15 timing\nu15_set.zip:b.bin -> U15 timing\n"
               "still missing: U35 delay ADS-1 modulation\n");
    // b was offered last, so it is the image U15 keeps.
    EXPECT_EQ (bytesOf (p->proms.u15), b);
    EXPECT_FALSE (p->proms.hasU35);
}

TEST_F (PromTest, ArchiveInsideAChosenFolderIsOpened)
{
    // junk.bin is 7 bytes, no image, and being inside a folder it is rejected without a line.
    putZip ("box/sub/set.zip", { { "u35.bin", plainImage256 (2), 9 }, { "junk.bin", Bytes (7, 0), 9 } });
    put ("box/sub/ads.bin", image32 (1));

    auto p = makeProcessor();
    // box/sub is one level below the chosen folder, so its archive and file are within the
    // two-level walk.
    const auto report = load (*p, { scratch ("box") });
    EXPECT_TRUE (report.contains ("set.zip:u35.bin -> U35 delay\n"));
    EXPECT_TRUE (report.contains ("ads.bin -> ADS-1 modulation\n"));
    EXPECT_TRUE (report.endsWith ("still missing: U15 timing\n"));
    // The visiting order is not fixed, so the exact length stands in for "no other lines than
    // these three".
    EXPECT_EQ (report.length(), juce::String ("set.zip:u35.bin -> U35 delay\nads.bin -> ADS-1 modulation\nstill missing: U15 timing\n").length());
}

TEST_F (PromTest, UnreadableFilesAreReportedAtAnyDepth)
{
    put ("box/good.bin", image32 (1));
    // JUCE's createSymbolicLink is called on the target and creates the named link, so gone.bin
    // points at a file that does not exist and reading it fails.
    ASSERT_TRUE (scratch ("box/nowhere.bin").createSymbolicLink (scratch ("box/gone.bin"), true));
    ASSERT_TRUE (scratch ("box/nowhere.zip").createSymbolicLink (scratch ("box/gone.zip"), true));  // an archive that cannot be read: no line

    auto p = makeProcessor();
    const auto report = load (*p, { scratch ("box") });
    // Unlike a rejected file, an unreadable file is reported even when found inside a chosen
    // folder.
    EXPECT_TRUE (report.contains ("gone.bin: cannot read\n"));
    EXPECT_TRUE (report.contains ("good.bin -> ADS-1 modulation\n"));
    EXPECT_FALSE (report.contains ("gone.zip"));
    EXPECT_TRUE (report.endsWith ("still missing: U15 timing U35 delay\n"));
}

// Nothing accepted: previous images stay, but the load still saves, refreshes and rebuilds.
TEST_F (PromTest, LoadAcceptingNothingKeepsThePreviousImages)
{
    auto p = makeProcessor();
    const auto u15 = put ("u15.bin", sequenceImage());
    const auto u35 = put ("u35.bin", plainImage256 (2));
    // First load fills U15 and U35, giving the state the second load must keep.
    ASSERT_EQ (load (*p, { u15, u35 }), "u15.bin -> U15 timing\nu35.bin -> U35 delay\nstill missing: ADS-1 modulation\n");

    // Images, settings entries and the engine pointer are captured to compare after a load that
    // accepts nothing.
    const PromSet before = p->proms;
    const auto entriesBefore = promEntries (*p);
    const auto* engineBefore = p->engine.get();
    // Overwritten so the next checks prove the status line is recomputed rather than left alone.
    p->promStatus = "stale";

    EXPECT_EQ (load (*p, { put ("notes.txt", Bytes (5, 'n')) }),
               "notes.txt: not a PROM image (" + sizeReason (5, 32) + ")\nstill missing: ADS-1 modulation\n");
    EXPECT_TRUE (sameSet (p->proms, before));
    EXPECT_EQ (promEntries (*p), entriesBefore);
    EXPECT_EQ (p->promStatus, "missing PROM: ADS-1 modulation  (direct path only)");
    // A different engine object shows the rebuild ran even though no image changed.
    EXPECT_NE (p->engine.get(), engineBefore);
    // Nothing left pending and a settings file on disk: the load saved at once rather than waiting
    // for the delayed save.
    EXPECT_FALSE (p->getSettings().needsToBeSaved());
    EXPECT_TRUE (settingsFileIn (home.home).existsAsFile());
}

TEST_F (PromTest, LoadedImagesAreRestoredByTheNextProcessor)
{
    const auto u15 = sequenceImage();
    const auto u35 = plainImage256 (2);
    const auto ads = image32 (1);
    const auto archive = putZip ("set.zip", { { "u35.bin", u35, 9 }, { "ads.bin", ads, 9 } });
    {
        auto p = makeProcessor();
        load (*p, { put ("timing.bin", u15), archive });
        // Destroyed at once, well within the settings file's 3 s delay.
    }

    // Parses the file itself, so only what actually reached the disk counts.
    const auto xml = juce::parseXML (settingsFileIn (home.home));
    ASSERT_NE (xml, nullptr);
    // Finds the VALUE element whose name attribute is the key; "<absent>" marks a key that was
    // never written.
    auto valueOf = [&xml] (const char* key)
    {
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");
        return juce::String ("<absent>");
    };
    // Images are stored as hex text of their bytes.
    EXPECT_EQ (valueOf ("promU15"), hexOf (u15));
    EXPECT_EQ (valueOf ("promU35"), hexOf (u35));
    EXPECT_EQ (valueOf ("promADS1"), hexOf (ads));
    EXPECT_EQ (valueOf ("promU15Name"), "timing.bin");
    // An image taken from an archive is stored with the archive name as a prefix.
    EXPECT_EQ (valueOf ("promU35Name"), "set.zip:u35.bin");
    EXPECT_EQ (valueOf ("promADS1Name"), "set.zip:ads.bin");

    // A new processor in the same home restores all three images from that file alone.
    auto next = makeProcessor();
    EXPECT_EQ (bytesOf (next->proms.u15), u15);
    EXPECT_EQ (bytesOf (next->proms.u35), u35);
    EXPECT_EQ (bytesOf (next->proms.ads1), ads);
    EXPECT_TRUE (next->proms.hasU15 && next->proms.hasU35 && next->proms.hasAds1);
}

// An exception in the middle of a load puts images, status line and settings entries back.
TEST_F (PromTest, InterruptedLoadRollsBack)
{
    struct Case
    {
        const char* name;
        juce::String failAt;  // the probe throws when called with this name
    };
    // The second case's empty failAt throws on a probe call made with an empty name, which the
    // case name places after the settings save.
    const std::vector<Case> cases {
        { "while offering a candidate", "u35_new.bin" },
        { "after the settings file was saved", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedHome caseHome;
        PromSet before;
        std::vector<juce::String> entriesBefore;
        juce::String statusBefore;
        {
            SorvantiProcessor p;
            // The first load fills U15 and U35 only, so ADS-1 is what the interrupted load newly
            // adds.
            load (p, { put ("u15.bin", plainImage256 (1)), put ("u35.bin", plainImage256 (2)) });
            before = p.proms;
            entriesBefore = promEntries (p);
            statusBefore = p.promStatus;
            ASSERT_EQ (entriesBefore[2], "<absent>");  // no ADS-1 yet: its entries must be removed again

            p.promLoadProbe = [&c] (const juce::String& name)
            {
                if (name == c.failAt)
                    throw std::runtime_error ("injected");
            };
            juce::String report;
            // ads.bin and u15_new.bin are offered before u35_new.bin, so the first case throws
            // with two slots already changed in memory.
            const juce::Array<juce::File> items { put ("ads.bin", image32 (1)), put ("u15_new.bin", plainImage256 (3)),
                                                  put ("u35_new.bin", plainImage256 (4)) };
            EXPECT_THROW (p.loadPromFilesImpl (items, report), std::runtime_error);

            // The report keeps the lines written before the throw; only the state is rolled back.
            EXPECT_TRUE (report.startsWith ("ads.bin -> ADS-1 modulation\nu15_new.bin -> U15 timing\n"));
            EXPECT_TRUE (sameSet (p.proms, before));
            EXPECT_EQ (p.promStatus, statusBefore);
            // The rollback covers the settings entries too, including removing the ADS-1 entries
            // the load had added.
            EXPECT_EQ (promEntries (p), entriesBefore);
        }

        // What reaches the disk is the restored state too, even after the save inside the load.
        SorvantiProcessor next;
        // A new processor reads the file from disk, so this shows the rolled-back state was saved
        // over the one written inside the load.
        EXPECT_TRUE (sameSet (next.proms, before));
        EXPECT_EQ (promEntries (next), entriesBefore);
    }
}

// A settings file that cannot be written is reported; the images stay loaded for this run.
TEST_F (PromTest, UnwritableSettingsFileIsReported)
{
    // A folder where the settings file should be: JUCE's save fails.
    ASSERT_TRUE (settingsFileIn (home.home).createDirectory().wasOk());

    auto p = makeProcessor();
    const auto ads = image32 (1);
    // The load report ends with a line about the failed save instead of the load throwing.
    EXPECT_EQ (load (*p, { put ("ads.bin", ads) }),
               "ads.bin -> ADS-1 modulation\nstill missing: U15 timing U35 delay\n"
               "settings file could not be written: the PROMs stay loaded for now but will not be restored at the next start\n");
    EXPECT_EQ (bytesOf (p->proms.ads1), ads);
    // The failed save leaves the in-memory images as loaded.
    EXPECT_TRUE (p->proms.hasAds1);
}
