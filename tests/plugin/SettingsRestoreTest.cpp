/*
 * Checks how SorvantiProcessor takes its three PROM images from the settings file when it is
 * constructed. Hex text under promU15, promU35 and promADS1 is decoded, and a slot is filled only
 * when the decoded length fits it; promStatus and engine->allPromsLoaded then show which slots are
 * present. Each case deletes the settings file, writes new contents and builds a fresh processor,
 * because the images are read during construction. A table of hex spellings is run against each
 * slot in turn. Damaged settings files must be moved aside to ".damaged" unread; those cases build
 * the processor on a worker thread under a time limit.
 */
#include "ProcessorTestSupport.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using testsupport::hexOf;
using testsupport::writeProcessorSettings;

class SettingsRestore : public testsupport::ProcessorTest
{
};

// getSettings must point at processorSettingsFile and return the same object on every call, so a
// value set through it is the one that is later saved.
TEST_F (SettingsRestore, TheSettingsFileLivesUnderDotConfig)
{
    SorvantiProcessor processor;
    EXPECT_EQ (processor.getSettings().getFile(), testsupport::processorSettingsFile());
    EXPECT_EQ (&processor.getSettings(), &processor.getSettings());
}

TEST_F (SettingsRestore, AllThreeKeysRestoreTheImagesAndTheEngineUsesThem)
{
    // The returned set is compared with both the processor's copy and the engine's copy, so the
    // images must reach the engine as well as be decoded.
    const auto set = testsupport::writeCompleteSyntheticSettings();

    SorvantiProcessor processor;
    EXPECT_TRUE (processor.proms.hasU15 && processor.proms.hasU35 && processor.proms.hasAds1);
    EXPECT_EQ (processor.proms.u15, set.u15);
    EXPECT_EQ (processor.proms.u35, set.u35);
    EXPECT_EQ (processor.proms.ads1, set.ads1);
    EXPECT_TRUE (processor.promStatus.startsWith ("PROMs loaded  U15 "));
    EXPECT_FALSE (processor.promStatus.contains ("unexpected"));

    ASSERT_NE (processor.engine, nullptr);
    EXPECT_TRUE (processor.engine->allPromsLoaded);
    EXPECT_EQ (processor.engine->proms.u15, set.u15);
    EXPECT_EQ (processor.engine->proms.u35, set.u35);
    EXPECT_EQ (processor.engine->proms.ads1, set.ads1);

    // The emulated path sounds: the output is not the direct path alone.
    processor.prepareToPlay (48000.0, 512);
    const auto withImages = testsupport::renderNoise (processor, 8192, 7);
    // Deleting the file before the second processor is built leaves that processor with no images.
    // Both renders use 8192 samples and seed 7, so any difference comes from the images alone.
    testsupport::processorSettingsFile().deleteFile();
    SorvantiProcessor directOnly;
    EXPECT_FALSE (directOnly.engine->allPromsLoaded);
    directOnly.prepareToPlay (48000.0, 512);
    EXPECT_NE (withImages, testsupport::renderNoise (directOnly, 8192, 7));
}

TEST_F (SettingsRestore, HexTextIsDecodedWhateverItsCaseAndTrailingLineBreak)
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());

    // Uppercase digits, a trailing LF and a trailing CRLF must all decode to the same 256 bytes.
    for (const auto& u15Text : { hexOf (set.u15).toUpperCase(), hexOf (set.u15) + "\n", hexOf (set.u15) + "\r\n" })
    {
        // Each spelling starts from no file, so nothing from the previous pass can fill the slot.
        testsupport::processorSettingsFile().deleteFile();
        writeProcessorSettings ({ { "promU15", u15Text }, { "promU35", hexOf (set.u35) }, { "promADS1", hexOf (set.ads1) } });

        SorvantiProcessor processor;
        EXPECT_TRUE (processor.proms.hasU15);
        EXPECT_EQ (processor.proms.u15, set.u15);
        EXPECT_TRUE (processor.engine->allPromsLoaded);
    }
}

TEST_F (SettingsRestore, ADecodedLengthOtherThanTheSlotSizeLeavesTheSlotEmpty)
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    const auto u35Text = hexOf (set.u35);

    // The U35 value is one byte short (two digits dropped), one byte long, empty, or not hex at
    // all. None of them may fill the slot, even partly.
    for (const auto& badU35 : { u35Text.dropLastCharacters (2), u35Text + "ab", juce::String(), juce::String ("not a hex image") })
    {
        testsupport::processorSettingsFile().deleteFile();
        writeProcessorSettings ({ { "promU15", hexOf (set.u15) }, { "promU35", badU35 }, { "promADS1", hexOf (set.ads1) } });

        SorvantiProcessor processor;
        EXPECT_TRUE (processor.proms.hasU15);
        EXPECT_FALSE (processor.proms.hasU35);
        // PromSet {}.u35 holds the default contents, so a rejected value must leave no decoded
        // bytes behind.
        EXPECT_EQ (processor.proms.u35, PromSet {}.u35);
        EXPECT_TRUE (processor.proms.hasAds1);
        // The status names only the missing slot; the two valid slots still load.
        EXPECT_EQ (processor.promStatus, "missing PROM: U35 delay  (direct path only)");
        EXPECT_FALSE (processor.engine->allPromsLoaded);
    }
}

// One way of writing (or damaging) a slot's value in the settings file, and whether the slot must
// take the image from it. `text` turns the image's lowercase hexadecimal into the stored value.
struct HexValueCase
{
    const char* name;
    bool restores;
    // Maps the slot's valid lowercase hex to the stored value. It is a plain function pointer, so
    // captureless lambdas and named functions fit in the same table.
    juce::String (*text) (const juce::String& hex);
};

// Every second character pair separated by a space, the others by a line end of either kind.
juce::String pairsSpacedAndBroken (const juce::String& hex)
{
    juce::String out;
    for (int i = 0; i < hex.length(); i += 2)
        out << hex.substring (i, i + 2) << ((i / 2) % 3 == 0 ? " " : (i / 2) % 3 == 1 ? "\n" : "\r\n");
    return out;
}

// The text with `insert` placed after its first `at` characters.
juce::String inserted (const juce::String& hex, int at, const juce::String& insert)
{
    // Example: inserted ("a1b2", 2, ",") gives "a1,b2".
    return hex.substring (0, at) + insert + hex.substring (at);
}

// Only case changes and white space between or around pairs may restore a slot. Any other
// character, a prefix, or a digit count other than two per byte must leave the slot empty. "0x
// prefix in place of the first byte" keeps the length at two digits per byte, so the 'x' itself
// must be what makes it fail. "odd count with a space before the last digit" leaves an odd number
// of digits once the white space is skipped.
const HexValueCase hexValueCases[] = {
    { "valid lowercase", true, [] (const juce::String& hex) { return hex; } },
    { "valid uppercase", true, [] (const juce::String& hex) { return hex.toUpperCase(); } },
    { "spaces and line ends between pairs", true, pairsSpacedAndBroken },
    { "tabs and a line end around the text", true, [] (const juce::String& hex) { return "\t" + hex + " \n"; } },
    { "letters g to z only", false,
      [] (const juce::String& hex) { return juce::String::repeatedString ("zg", hex.length() / 2); } },
    { "one letter g in place of a digit", false,
      [] (const juce::String& hex) { return hex.replaceSection (5, 1, "g"); } },
    { "one stray dash", false, [] (const juce::String& hex) { return inserted (hex, 10, "-"); } },
    { "one stray comma between pairs", false, [] (const juce::String& hex) { return inserted (hex, 2, ","); } },
    { "0x prefix", false, [] (const juce::String& hex) { return "0x" + hex; } },
    { "0x prefix in place of the first byte", false,
      [] (const juce::String& hex) { return "0x" + hex.substring (2); } },
    { "one digit too few", false, [] (const juce::String& hex) { return hex.dropLastCharacters (1); } },
    { "one digit too many", false, [] (const juce::String& hex) { return hex + "a"; } },
    { "one byte too many", false, [] (const juce::String& hex) { return hex + "a5"; } },
    { "odd count with a space before the last digit", false, [] (const juce::String& hex) { return hex + " 7"; } },
    { "non-ASCII character", false,
      [] (const juce::String& hex) { return inserted (hex, 6, juce::String::charToString ((juce::juce_wchar) 0xe9)); } },
    { "full-width digit", false,
      [] (const juce::String& hex) { return hex.replaceSection (0, 1, juce::String::charToString ((juce::juce_wchar) 0xff11)); } },
    { "empty", false, [] (const juce::String&) { return juce::String(); } },
};

struct SlotUnderTest
{
    const char* key;
    const char* slotName;
    // Member pointer to the slot's presence flag, so one loop can check any of the three slots.
    bool PromSet::*present;
};

const SlotUnderTest slotsUnderTest[] = {
    { "promU15", "U15 timing", &PromSet::hasU15 },
    { "promU35", "U35 delay", &PromSet::hasU35 },
    { "promADS1", "ADS-1 modulation", &PromSet::hasAds1 },
};

// The bytes of one slot of a set, as a vector whatever the slot's size.
std::vector<std::uint8_t> slotBytes (const PromSet& set, int slot)
{
    // Slot 0 is U15, 1 is U35, and any other value is ADS-1. Returning a vector lets a 256-byte
    // and a 32-byte image be compared with the same EXPECT_EQ.
    if (slot == 0)
        return { set.u15.begin(), set.u15.end() };
    if (slot == 1)
        return { set.u35.begin(), set.u35.end() };
    return { set.ads1.begin(), set.ads1.end() };
}

// Each slot in turn takes every table row and then an absent key, while the other two slots always
// hold valid hex.
TEST_F (SettingsRestore, OnlyExactlyTwoHexDigitsPerByteRestoreASlot)
{
    // Distinct bytes in U35 (every digit a-f appears in both nibbles), the rule-abiding U15, and an
    // ADS-1 image of mixed bits.
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Column (5));
    const juce::String validHex[3] = { hexOf (set.u15), hexOf (set.u35), hexOf (set.ads1) };

    for (int slot = 0; slot < 3; ++slot)
    {
        const auto& under = slotsUnderTest[slot];

        // Writes the PROPERTIES/VALUE XML directly. A null value omits the slot's element
        // altogether, which gives the absent-key case.
        const auto settingsWith = [&] (const juce::String* value)
        {
            testsupport::processorSettingsFile().deleteFile();
            juce::XmlElement root ("PROPERTIES");
            for (int other = 0; other < 3; ++other)
            {
                if (other == slot && value == nullptr)
                    continue;
                auto* element = root.createNewChildElement ("VALUE");
                element->setAttribute ("name", slotsUnderTest[other].key);
                // Only the slot under test takes the altered text; the others get their valid hex.
                element->setAttribute ("val", other == slot ? *value : validHex[other]);
            }
            const auto file = testsupport::processorSettingsFile();
            ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (root.writeTo (file));
        };

        // A fresh processor per case reads the file that settingsWith has just written.
        const auto expectSlot = [&] (bool restored)
        {
            SorvantiProcessor processor;
            EXPECT_EQ (processor.proms.*(under.present), restored);
            // A rejected value must leave the slot at the default PromSet contents.
            const auto expected = restored ? slotBytes (set, slot) : slotBytes (PromSet {}, slot);
            EXPECT_EQ (slotBytes (processor.proms, slot), expected);

            // A bad value in one slot must not disturb the other two.
            for (int other = 0; other < 3; ++other)
            {
                if (other != slot)
                {
                    EXPECT_EQ (slotBytes (processor.proms, other), slotBytes (set, other));
                }
            }

            // The status names this slot exactly when it was not restored. Since the other two
            // slots are always valid, allPromsLoaded follows this slot alone.
            EXPECT_EQ (processor.promStatus.contains (under.slotName), ! restored) << processor.promStatus;
            EXPECT_EQ (processor.engine->allPromsLoaded, restored);
        };

        for (const auto& row : hexValueCases)
        {
            SCOPED_TRACE (juce::String (under.key) + ": " + row.name);
            const auto value = row.text (validHex[slot]);
            settingsWith (&value);
            expectSlot (row.restores);
        }

        // Traced after the loop, so the message labels only the absent-key check.
        SCOPED_TRACE (juce::String (under.key) + ": absent key");
        settingsWith (nullptr);
        expectSlot (false);
    }
}

TEST_F (SettingsRestore, OnlyTheAds1KeyFillsOnlyTheAds1Slot)
{
    // ads1Column (3) sets bit 3 in all 32 bytes; an empty name entry sits beside the image.
    const auto ads1 = fixtures::ads1Column (3);
    writeProcessorSettings ({ { "promADS1", hexOf (ads1) }, { "promADS1Name", "" } });

    SorvantiProcessor processor;
    EXPECT_FALSE (processor.proms.hasU15);
    EXPECT_FALSE (processor.proms.hasU35);
    EXPECT_TRUE (processor.proms.hasAds1);
    EXPECT_EQ (processor.proms.ads1, ads1);
    // Both missing slots are listed in U15, U35 order, followed by the direct-path note.
    EXPECT_EQ (processor.promStatus, "missing PROM: U15 timing, U35 delay  (direct path only)");
}

TEST_F (SettingsRestore, AU15BreakingTheSequenceRuleIsStillUsed)
{
    // TwoWrites adds a second write at step 40, which breaks the sequence rule. The image is still
    // handed to the engine, and the status only gains a suffix.
    const auto broken = fixtures::u15Negative (fixtures::NegativeKind::TwoWrites);
    const auto set = fixtures::completeSet (broken, fixtures::u35Distinct(), fixtures::ads1Ones());
    writeProcessorSettings ({ { "promU15", hexOf (set.u15) }, { "promU35", hexOf (set.u35) }, { "promADS1", hexOf (set.ads1) } });

    SorvantiProcessor processor;
    EXPECT_TRUE (processor.proms.hasU15);
    EXPECT_EQ (processor.engine->proms.u15, broken);
    EXPECT_TRUE (processor.engine->allPromsLoaded);
    EXPECT_TRUE (processor.promStatus.endsWith ("  (U15: unexpected sequence)"));
}

TEST_F (SettingsRestore, APendingChangeIsWrittenWhenTheProcessorIsDestroyed)
{
    // Byte 5 is 0x81 and the other 31 bytes are 0. setValue is not followed by save(), so only
    // destroying the processor can put the value in the file.
    const auto ads1 = fixtures::ads1SingleByte (5, 0x81);
    {
        SorvantiProcessor processor;
        processor.getSettings().setValue ("promADS1", hexOf (ads1));
    }

    // The file is checked as XML before a second processor restores the image from it.
    auto xml = juce::parseXML (testsupport::processorSettingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    auto* value = xml->getChildByAttribute ("name", "promADS1");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("val"), hexOf (ads1));

    SorvantiProcessor next;
    EXPECT_TRUE (next.proms.hasAds1);
    EXPECT_EQ (next.proms.ads1, ads1);
}
} // namespace

namespace
{
// Builds a processor on a thread of its own and waits a bounded time for it. A constructor that
// never returns cannot be stopped, so the test then says so and ends the process.
std::unique_ptr<SorvantiProcessor> constructOrEnd (const std::string& what)
{
    std::promise<std::unique_ptr<SorvantiProcessor>> done;
    auto built = done.get_future();
    // done is captured by reference. It stays alive because the worker is joined before the
    // function returns.
    std::thread worker ([&done] { done.set_value (std::make_unique<SorvantiProcessor>()); });

    if (built.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        std::fprintf (stderr, "The processor with the settings file \"%s\" was not built.\n", what.c_str());
        // _Exit ends the process without running destructors, so the worker, still blocked and
        // joinable, is never destroyed.
        std::_Exit (1);
    }
    // After the future is ready, join lets the thread finish before the result is moved out.
    worker.join();
    return built.get();
}

std::string settingsDocument (const std::string& inner)
{
    // Wraps the given elements in an XML declaration and a PROPERTIES root.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + inner + "</PROPERTIES>\n";
}

juce::File damagedCopy()
{
    const auto file = testsupport::processorSettingsFile();
    // The settings file's full name with ".damaged" appended, in the same folder.
    return file.getSiblingFile (file.getFileName() + ".damaged");
}
} // namespace

// Settings files that JUCE's parser would loop on, read past or expand without limit, and files
// JUCE would read in another format or without end: JUCE never reads them. Each is kept beside
// under ".damaged", the processor starts without images, and the next save writes a new file that
// the next start restores.
TEST_F (SettingsRestore, ADamagedSettingsFileIsSetAsideUnreadAndWrittenAnewAtTheNextSave)
{
    // ads1Column (2) makes every byte 0x04.
    const auto ads1 = fixtures::ads1Column (2);
    const std::string ads1Value = "<VALUE name=\"promADS1\" val=\"" + hexOf (ads1).toStdString() + "\"/>\n";
    std::string manyTags;
    // 1100 tags is more than the 1024 in the "more than 1024 tags" case.
    for (int i = 0; i < 1100; ++i)
        manyTags += "<VALUE name=\"k" + std::to_string (i) + "\" val=\"0\"/>\n";

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Every case also holds a valid promADS1 element, so an empty ADS-1 slot shows the file was
    // not read at all. The binary-format literal is given an explicit length of 18 because it
    // contains zero bytes, which would otherwise end the string early.
    const Case cases[] = {
        { "processing instruction and text inside an element", settingsDocument ("<?pi?>text" + ads1Value) },
        { "text cut inside a multi-byte sequence", settingsDocument (ads1Value) + "\xf0\x9f\x98" },
        { "invalid UTF-8 in a value", settingsDocument ("<VALUE name=\"promADS1Name\" val=\"a\xb1\"/>\n" + ads1Value) },
        { "document type declaration",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES [<!ENTITY e \"ee\">]>\n<PROPERTIES>" + ads1Value + "</PROPERTIES>" },
        { "unknown entity", settingsDocument ("<VALUE name=\"promADS1Name\" val=\"&e;\"/>\n" + ads1Value) },
        { "hexadecimal reference cut by the end", settingsDocument (ads1Value) + "<VALUE name=\"x\" val=\"&#x" },
        { "more than 1024 tags", settingsDocument (manyTags + ads1Value) },
        { "zero byte inside", settingsDocument (ads1Value + std::string (1, '\0') + "<VALUE/>") },
        { "JUCE's binary format", std::string ("PROP\x01\x00\x00\x00promADS1\x00" "00\x00", 18) },
        { "larger than 1 MiB", settingsDocument (ads1Value + std::string (1048576, ' ')) },
    };

    const auto file = testsupport::processorSettingsFile();

    // After setting and saving the image, a new processor must restore it, which shows the
    // settings file was written anew.
    const auto expectWrittenAnewAtTheNextSave = [&] (SorvantiProcessor& processor, const char* what)
    {
        processor.getSettings().setValue ("promADS1", hexOf (ads1));
        EXPECT_TRUE (processor.getSettings().save()) << what;
        SorvantiProcessor next;
        EXPECT_TRUE (next.proms.hasAds1) << what;
        EXPECT_EQ (next.proms.ads1, ads1) << what;
    };

    for (const auto& c : cases)
    {
        // Clears the file and any copy left by the previous case.
        file.deleteFile();
        damagedCopy().deleteFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        auto processor = constructOrEnd (c.what);
        EXPECT_FALSE (processor->proms.hasU15 || processor->proms.hasU35 || processor->proms.hasAds1) << c.what;
        EXPECT_EQ (processor->promStatus, "missing PROM: U15 timing, U35 delay, ADS-1 modulation  (direct path only)")
            << c.what;

        // The original path must be gone and the set-aside copy must hold exactly the bytes that
        // were written.
        EXPECT_FALSE (file.exists()) << c.what;
        juce::MemoryBlock kept;
        EXPECT_TRUE (damagedCopy().loadFileAsData (kept)) << c.what;
        EXPECT_EQ (kept, juce::MemoryBlock (c.bytes.data(), c.bytes.size())) << c.what;

        expectWrittenAnewAtTheNextSave (*processor, c.what);
    }

    // A FIFO in the file's place is never opened for reading (which would wait for a writer).
    file.deleteFile();
    damagedCopy().deleteFile();
    // Opening a FIFO for reading would block until a writer appears; constructOrEnd's 60-second
    // limit turns such a hang into a failure.
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    {
        auto processor = constructOrEnd ("FIFO");
        EXPECT_FALSE (processor->proms.hasAds1);
        struct stat info {};
        ASSERT_EQ (::stat (damagedCopy().getFullPathName().toRawUTF8(), &info), 0);
        // The FIFO itself must have been moved to the ".damaged" name, not copied through a read.
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
        expectWrittenAnewAtTheNextSave (*processor, "FIFO");
    }
    // Removes the moved FIFO so the following cases start with no ".damaged" file.
    damagedCopy().deleteFile();

    // Files JUCE reads safely stay where they are: empty, or with a byte-order mark.
    for (const auto& [what, bytes, restores] : { std::tuple<const char*, std::string, bool> { "empty", "", false },
                                                 { "only white space", " \n\t\n", false },
                                                 { "byte-order mark", "\xef\xbb\xbf" + settingsDocument (ads1Value), true } })
    {
        file.deleteFile();
        // The empty case uses create() so that the file exists with zero bytes.
        ASSERT_TRUE (bytes.empty() ? file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size()));
        auto processor = constructOrEnd (what);
        EXPECT_EQ (processor->proms.hasAds1, restores) << what;
        EXPECT_TRUE (file.existsAsFile()) << what;
        EXPECT_FALSE (damagedCopy().exists()) << what;
        expectWrittenAnewAtTheNextSave (*processor, what);
        file.deleteFile();
    }

    // A folder in the file's place is left alone: nothing is read, and saving reports failure.
    ASSERT_TRUE (file.createDirectory().wasOk());
    {
        auto processor = constructOrEnd ("folder");
        EXPECT_FALSE (processor->proms.hasAds1);
        EXPECT_TRUE (file.isDirectory());
        processor->getSettings().setValue ("promADS1", hexOf (ads1));
        EXPECT_FALSE (processor->getSettings().save());
    }
    // deleteRecursively, because the path is now a folder.
    file.deleteRecursively();
}
