/*
 * Tests how SorvantiProcessor::acceptPromImage sorts a candidate file into one of three PROM slots
 * (U15 timing, U35 delay, ADS-1 modulation) by its name, its size and whether a 256-byte image
 * passes the U15 sequence rule. After sorting, it appends one line to the caller's report and
 * stores the image as hex, plus the file name, in the processor's settings. The table-driven test
 * checks every outcome against a fresh processor. The later tests check the hex format, replacing
 * a slot in place, and that a rejected file leaves slots and settings untouched.
 */
#include "PromTestSupport.h"

#include "engine/TimingDecode.h"

using namespace promtest;

namespace
{
// Decodes an image the way a U15 timing PROM is read and applies the sequence rule. The
// brace-initialised array pads an image shorter than 256 bytes with zeros.
bool obeysRule (const Bytes& image)
{
    std::array<std::uint8_t, 256> bytes {};
    std::copy (image.begin(), image.end(), bytes.begin());
    TimingDecode decode;
    decodeTiming (decode, bytes);
    return followsU15SequenceRule (decode);
}

// Indexed by slot number (0 U15, 1 U35, 2 ADS-1), the same order as the flags array in the table
// test.
const char* const slotKeys[] = { "promU15", "promU35", "promADS1" };
const char* const nameKeys[] = { "promU15Name", "promU35Name", "promADS1Name" };
} // namespace

// Confirms the premise the classification cases rely on: sequenceImage passes the rule and the
// plainImage256 fixtures fail it.
TEST_F (PromTest, FixtureImagesPassAndFailTheSequenceRuleAsIntended)
{
    EXPECT_TRUE (obeysRule (sequenceImage()));
    EXPECT_FALSE (obeysRule (plainImage256 (1)));
    EXPECT_FALSE (obeysRule (plainImage256 (2)));
}

// Which slot a candidate goes to, by name and content, and what the report and settings then hold.
TEST_F (PromTest, ClassificationByNameLengthAndSequenceRule)
{
    const auto passing = sequenceImage();
    const auto failing = plainImage256 (1);
    const auto ads = image32 (3);

    struct Case
    {
        juce::String name;
        Bytes bytes;
        int slot;             // -1: rejected
        Bytes expectedImage;  // what the slot then holds
        juce::String reportLine;
    };
    // From the rows: a U15-style or U35-style name decides the slot whatever the content, and a
    // name with both hints goes to U15. A neutral name sends a rule-passing image to U15 and a
    // failing one to U35. A 32-byte image goes to ADS-1 even when named u15.bin. Text dumps are
    // parsed to bytes first. Anything else is rejected with a reason.
    const std::vector<Case> cases {
        { "delay.bin", passing, 1, passing, "delay.bin -> U35 delay\n" },
        { "u15_timing.bin", failing, 0, failing, "u15_timing.bin -> U15 timing\n" },
        { "rom.bin", passing, 0, passing, "rom.bin -> U15 timing\n" },
        { "rom.bin", failing, 1, failing, "rom.bin -> U35 delay\n" },
        { "u15.bin", failing, 0, failing, "u15.bin -> U15 timing\n" },
        { "U15.BIN", failing, 0, failing, "U15.BIN -> U15 timing\n" },
        { "u15_u35.bin", failing, 0, failing, "u15_u35.bin -> U15 timing\n" },
        { "rom_u150.bin", failing, 0, failing, "rom_u150.bin -> U15 timing\n" },
        { "Timing.rom", failing, 0, failing, "Timing.rom -> U15 timing\n" },
        { "prom_11_3.bin", failing, 0, failing, "prom_11_3.bin -> U15 timing\n" },
        { "0011.bin", failing, 0, failing, "0011.bin -> U15 timing\n" },
        { "x12_1.bin", passing, 1, passing, "x12_1.bin -> U35 delay\n" },
        { "prom0012", passing, 1, passing, "prom0012 -> U35 delay\n" },
        { "u35.bin", passing, 1, passing, "u35.bin -> U35 delay\n" },
        { "echo.delay", passing, 1, passing, "echo.delay -> U35 delay\n" },
        { "u15_set.zip:a.bin", failing, 0, failing, "u15_set.zip:a.bin -> U15 timing\n" },
        { "u15.bin", ads, 2, ads, "u15.bin -> ADS-1 modulation\n" },
        { "mod.txt", bytesOf (dumpOf (ads)), 2, ads, "mod.txt -> ADS-1 modulation\n" },
        { "rom.txt", bytesOf (dumpOf (passing)), 0, passing, "rom.txt -> U15 timing\n" },
        { "rom.txt", bytesOf (dumpOf (failing)), 1, failing, "rom.txt -> U35 delay\n" },
        { "u15.bin", Bytes (100, 'x'), -1, {}, "u15.bin: not a PROM image (" + sizeReason (100, 32) + ")\n" },
        { "empty.bin", Bytes {}, -1, {}, "empty.bin: not a PROM image (" + sizeReason (0, 32) + ")\n" },
        { "gap.txt", bytesOf (dumpOf (failing, 200)), -1, {}, "gap.txt: not a PROM image (malformed line in text dump)\n" },
        { "short.txt", bytesOf (dumpOf (ads, 17)), -1, {}, "short.txt: not a PROM image (text dump is missing address 17)\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + " -> slot " + juce::String (c.slot));
        const ScopedHome caseHome;  // a fresh settings file per case
        SorvantiProcessor p;
        // Starts non-empty, so the check below proves the call appends its line instead of
        // replacing the report.
        juce::String report = "earlier\n";

        const bool accepted = p.acceptPromImage (c.name, c.bytes.data(), c.bytes.size(), report);

        EXPECT_EQ (accepted, c.slot >= 0);
        EXPECT_EQ (report, "earlier\n" + c.reportLine);
        const bool flags[] = { p.proms.hasU15, p.proms.hasU35, p.proms.hasAds1 };
        for (int s = 0; s < 3; ++s)
        {
            // For a rejected case the slot is -1, which matches no index, so all three flags must
            // stay false.
            EXPECT_EQ (flags[s], s == c.slot) << "slot " << s;
            if (s == c.slot)
            {
                EXPECT_EQ (slotBytes (p.proms, s), c.expectedImage);
                // The stored value must equal hexOf of the image, the same encoding
                // writeProcessorSettings uses.
                EXPECT_EQ (p.getSettings().getValue (slotKeys[s]), hexOf (c.expectedImage));
                EXPECT_EQ (p.getSettings().getValue (nameKeys[s]), c.name);
            }
            else
            {
                // These keys can only be absent because each case starts from its own empty
                // settings file.
                EXPECT_FALSE (p.getSettings().containsKey (slotKeys[s]));
                EXPECT_FALSE (p.getSettings().containsKey (nameKeys[s]));
            }
        }
    }
}

TEST_F (PromTest, AcceptedU35IsWrittenAsLowercaseHex)
{
    auto p = makeProcessor();
    Bytes u35 (256);
    for (int i = 0; i < 256; ++i)
        u35[(std::size_t) i] = (std::uint8_t) (255 - i);  // every byte value once, a-f included
    ASSERT_FALSE (obeysRule (u35));

    juce::String report;
    ASSERT_TRUE (p->acceptPromImage ("u35.bin", u35.data(), u35.size(), report));
    EXPECT_EQ (report, "u35.bin -> U35 delay\n");

    const auto text = p->getSettings().getValue ("promU35");
    // 256 bytes at two digits each gives 512 characters; the first four bytes 255, 254, 253, 252
    // give "fffefdfc".
    EXPECT_EQ (text.length(), 512);
    EXPECT_TRUE (text.containsOnly ("0123456789abcdef"));
    EXPECT_TRUE (text.startsWith ("fffefdfc"));
    EXPECT_TRUE (text.endsWith ("03020100"));
    EXPECT_EQ (p->getSettings().getValue ("promU35Name"), "u35.bin");

    const auto ads = image32 (9);
    // The 32-byte image goes to ADS-1 by size alone; 32 bytes gives 64 hex characters.
    ASSERT_TRUE (p->acceptPromImage ("a.bin", ads.data(), ads.size(), report));
    EXPECT_EQ (p->getSettings().getValue ("promADS1").length(), 64);
}

// A slot is replaced whole; other slots and flags are never touched; a rejection changes nothing.
TEST_F (PromTest, AcceptanceReplacesOneSlotAndRejectionChangesNothing)
{
    auto p = makeProcessor();
    juce::String report;
    const auto first = plainImage256 (1);
    const auto second = plainImage256 (2);
    const auto ads = image32 (4);

    // The second U15 acceptance below must overwrite this image and name while leaving the ADS-1
    // slot alone.
    ASSERT_TRUE (p->acceptPromImage ("u15.bin", first.data(), first.size(), report));
    ASSERT_TRUE (p->acceptPromImage ("a.rom", ads.data(), ads.size(), report));
    ASSERT_TRUE (p->acceptPromImage ("timing.bin", second.data(), second.size(), report));
    // The report is never cleared here, so it holds all three lines in call order.
    EXPECT_EQ (report, "u15.bin -> U15 timing\na.rom -> ADS-1 modulation\ntiming.bin -> U15 timing\n");

    EXPECT_EQ (bytesOf (p->proms.u15), second);
    EXPECT_EQ (bytesOf (p->proms.ads1), ads);
    EXPECT_TRUE (p->proms.hasU15 && p->proms.hasAds1);
    EXPECT_FALSE (p->proms.hasU35);
    EXPECT_EQ (p->getSettings().getValue ("promU15"), hexOf (second));
    EXPECT_EQ (p->getSettings().getValue ("promU15Name"), "timing.bin");

    // Snapshot of the slots and settings entries, to compare after the 300-byte file fails the
    // size check.
    const PromSet before = p->proms;
    const auto entriesBefore = promEntries (*p);
    const Bytes junk (300, '#');
    report.clear();
    EXPECT_FALSE (p->acceptPromImage ("u35.bin", junk.data(), junk.size(), report));
    EXPECT_EQ (report, "u35.bin: not a PROM image (" + sizeReason (300, 32) + ")\n");
    EXPECT_TRUE (sameSet (p->proms, before));
    EXPECT_EQ (promEntries (*p), entriesBefore);
}
