/*
 * Exercises readPromImage, which turns a candidate buffer into a PROM image of an expected size. A
 * buffer of exactly that size is copied as raw bytes; any other buffer is parsed as a reader text
 * dump of "Address: n ... [bits]" records. The helpers build dumps from a per-address pattern
 * byte. read passes an exact-length heap copy with a prefilled image and reason, so each test can
 * see what a call changed. Success leaves the reason alone; failure empties the image and names a
 * missing address, a malformed line, or gives the size message when no complete record was found.
 */
#include "plugin/PromReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The byte the test dumps store at an address: every address a different value.
std::uint8_t patternByte (int address) { return (std::uint8_t) ((address * 37 + 11) & 0xff); }

// One record as a PROM reader prints it: bit 0 first, eight values.
std::string record (int address, int byte, const std::string& separator = " ")
{
    // Each bit is printed as 0 or 1; the separator lets a test vary what stands between them.
    std::string bits;
    for (int b = 0; b < 8; ++b)
        bits += (b > 0 ? separator : "") + std::to_string ((byte >> b) & 1);
    return "Address: " + std::to_string (address) + "  Data: [" + bits + "]\n";
}

// Header line, then records first..last except skipped; the default -1 skips nothing for the
// ranges the tests use.
std::string dump (int first, int last, int skipped = -1)
{
    std::string text = "PROM reader dump\n";
    for (int a = first; a <= last; ++a)
        if (a != skipped)
            text += record (a, patternByte (a));
    return text;
}

// The image that a complete dump of 0..size-1 must yield.
Bytes patternImage (int size)
{
    Bytes image;
    for (int a = 0; a < size; ++a)
        image.push_back (patternByte (a));
    return image;
}

struct Outcome
{
    bool ok = false;
    Bytes image;
    std::string reason;
};

// Reads from a heap copy of exactly the text's length, so nothing past the last byte is readable.
Outcome read (const std::string& text, int expectedSize)
{
    const Bytes copy (text.begin(), text.end());
    Outcome outcome;
    outcome.image.assign (7, 0xee);  // the call must empty it
    // A successful call must leave this text in place.
    outcome.reason = "untouched";
    outcome.ok = readPromImage (copy.data(), copy.size(), expectedSize, outcome.image, outcome.reason);
    return outcome;
}

// The message expected when a buffer is neither the raw size nor a usable dump, built the same way
// the reader words it.
std::string sizeReason (std::size_t length, int expected)
{
    return "size " + std::to_string (length) + " bytes, expected a " + std::to_string (expected)
           + "-byte image or a reader text dump";
}

const std::string malformed = "malformed line in text dump";
// Marker in case tables, replaced at check time by sizeReason for that case's own text and size.
const std::string bySize = "(the size message for this text)";
} // namespace

TEST (PromReader, RawImageIsTakenByLengthAlone)
{
    // Records for addresses 0..5 padded to 256 bytes: raw for 256, parsed as a dump for 32.
    std::string text = dump (0, 5);
    ASSERT_LT (text.size(), 256u);
    text.resize (256, ' ');

    const auto asRaw = read (text, 256);
    EXPECT_TRUE (asRaw.ok);
    // Text that looks like a dump still counts as raw when its length equals the expected size.
    EXPECT_EQ (asRaw.image, Bytes (text.begin(), text.end()));
    EXPECT_EQ (asRaw.reason, "untouched");

    const auto asDump = read (text, 32);
    EXPECT_FALSE (asDump.ok);
    EXPECT_TRUE (asDump.image.empty());
    // For 32 the same text is parsed: records 0..5 are found, so the first gap, 6, is the one
    // named.
    EXPECT_EQ (asDump.reason, "text dump is missing address 6");

    // The same the other way round: one record padded to 32 bytes.
    std::string small = "Address:0[1,0,0,0,0,0,0,0]";
    ASSERT_LT (small.size(), 32u);
    small.resize (32, ' ');
    EXPECT_EQ (read (small, 32).image, Bytes (small.begin(), small.end()));
    // Read for 256, the 32-byte text is a dump with only address 0, so address 1 is the first one
    // missing.
    EXPECT_EQ (read (small, 256).reason, "text dump is missing address 1");

    // Raw bytes, zero bytes included, are copied whatever they are.
    Bytes raw (32);
    for (int i = 0; i < 32; ++i)
        raw[(std::size_t) i] = (std::uint8_t) (i * 8);
    Bytes image;
    std::string reason;
    EXPECT_TRUE (readPromImage (raw.data(), raw.size(), 32, image, reason));
    EXPECT_EQ (image, raw);
}

TEST (PromReader, DumpOutcomes)
{
    // A sound 0..31 dump with record 5 rewritten to lack a bracketed field.
    std::string recordWithoutBrackets = dump (0, 31);
    {
        // Address 5 loses its brackets: its field becomes that of address 6's record, whose
        // keyword lies inside the consumed text, so address 6 is never given.
        const std::string five = record (5, patternByte (5));
        const auto at = recordWithoutBrackets.find (five);
        ASSERT_NE (at, std::string::npos);
        recordWithoutBrackets.replace (at, five.size(), "Address: 5  Data: (no field)\n");
    }

    struct Case
    {
        const char* name;
        std::string text;
        int expected;
        bool ok;
        std::string reason;  // when not ok
    };
    // Addresses outside 0..size-1, overflowing ones and short or empty fields are malformed
    // wherever they appear, while order does not matter. An unfinished record at the very end is
    // ignored. Texts where no complete record is found fall back to the size message.
    const std::vector<Case> cases {
        { "all 256 records", dump (0, 255), 256, true, "" },
        { "all 256 records read for 32", dump (0, 255), 32, false, malformed },
        { "exactly 0..31 for 32", dump (0, 31), 32, true, "" },
        { "exactly 0..31 for 256", dump (0, 31), 256, false, "text dump is missing address 32" },
        { "missing 17", dump (0, 255, 17), 256, false, "text dump is missing address 17" },
        { "missing 0", dump (1, 255), 256, false, "text dump is missing address 0" },
        { "records in reverse order",
          [] {
              std::string t;
              for (int a = 31; a >= 0; --a)
                  t += record (a, patternByte (a));
              return t;
          }(),
          32, true, "" },
        { "seven numbers", dump (0, 31) + "Address: 3 [1 1 1 1 1 1 1]\n", 32, false, malformed },
        { "seven numbers before good records", "Address: 3 [1 1 1 1 1 1 1]\n" + dump (0, 31), 32, false, malformed },
        { "empty field", dump (0, 31) + "Address: 3 []\n", 32, false, malformed },
        { "address 32", dump (0, 31) + record (32, 1), 32, false, malformed },
        { "address -1", dump (0, 31) + record (-1, 1), 32, false, malformed },
        { "20-digit address", dump (0, 31) + "Address: 12345678901234567890 [1 0 0 0 0 0 0 0]", 32, false, malformed },
        { "address 2^31", dump (0, 31) + "Address: 2147483648 [1 0 0 0 0 0 0 0]", 32, false, malformed },
        { "address 2^32 + 3", dump (0, 31) + "Address: 4294967299 [1 0 0 0 0 0 0 0]", 32, false, malformed },
        { "address -2^31", dump (0, 31) + "Address: -2147483648 [1 0 0 0 0 0 0 0]", 32, false, malformed },
        { "record without brackets swallows the next", recordWithoutBrackets, 32, false,
          "text dump is missing address 6" },
        { "no keyword, 100 bytes", std::string (100, 'x'), 256, false, sizeReason (100, 256) },
        { "empty", "", 256, false, sizeReason (0, 256) },
        { "empty for 32", "", 32, false, bySize },
        { "lower-case keyword only", "address: 0 [1 0 0 0 0 0 0 0]\n", 32, false, bySize },
        { "keyword at the very end", "Address:", 32, false, bySize },
        { "keyword then sign only", "Address: -", 32, false, bySize },
        { "keyword without integer", "Address: x [1 0 0 0 0 0 0 0]", 32, false, bySize },
        { "no closing bracket", "Address: 0 [1 0 0 0 0 0 0 0", 32, false, bySize },
        { "no opening bracket", "Address: 0 1 0 0 0 0 0 0 0]", 32, false, bySize },
        { "ends early after good records", dump (0, 31) + "Address: 7 [1 1", 32, true, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = read (c.text, c.expected);
        EXPECT_EQ (outcome.ok, c.ok);
        if (c.ok)
        {
            EXPECT_EQ (outcome.image, patternImage (c.expected));
            EXPECT_EQ (outcome.reason, "untouched");
        }
        else
        {
            EXPECT_TRUE (outcome.image.empty());
            // Cases marked bySize compute their message from their own text length and expected
            // size.
            EXPECT_EQ (outcome.reason, c.reason == bySize ? sizeReason (c.text.size(), c.expected) : c.reason);
        }
    }
}

// Single records on top of a sound dump of 0..31, checking the byte stored at one address.
TEST (PromReader, BitFieldsAndAddresses)
{
    struct Case
    {
        const char* name;
        std::string extra;  // appended after the sound dump
        int address;
        int expectedByte;
    };
    // Each case changes one address of a sound dump. Only the first eight numbers of a field
    // count, and any non-digit separates numbers. Parsing an address stops at the first non-digit,
    // so 0x05 is address 0. A later record for the same address replaces an earlier one.
    const std::vector<Case> cases {
        { "bit 0 first", "Address: 3 [1 1 0 0 0 0 0 0]", 3, 3 },
        { "bit 7 last", "Address: 3 [0 0 0 0 0 0 0 1]", 3, 128 },
        { "ten numbers: the first eight count", "Address: 4 [1 0 0 0 0 0 0 0 1 1]", 4, 1 },
        { "00, 10 and 2", "Address: 5 [00 10 2 1 01 11 3 9]", 5, 0b11101010 },
        { "commas and no spaces", "Address: 6 [1,1,0,1,0,0,0,1]", 6, 0b10001011 },
        { "minus signs and letters separate", "Address: 7 [1-1 x0a1 b0 0 0 1]", 7, 0b10001011 },
        { "field over several lines", "Address: 8\n[1\n0\n1\n0\n0\n0\n0\n0\n]", 8, 5 },
        { "address on the next line", "Address:\n\t 9 [1 0 0 0 0 0 0 1]", 9, 129 },
        { "plus sign", "Address: +10 [0 1 0 0 0 0 0 0]", 10, 2 },
        { "minus zero", "Address: -0 [0 0 1 0 0 0 0 0]", 0, 4 },
        { "0x05 is address 0", "Address: 0x05 [1 1 1 1 1 1 1 1]", 0, 255 },
        { "later record wins", "Address: 11 [1 0 0 0 0 0 0 0]\nAddress: 11 [0 1 0 0 0 0 0 0]", 11, 2 },
        { "lower-case keyword ignored", "address: 12 [1 1 1 1 1 1 1 1]", 12, patternByte (12) },
        { "text between records ignored", "junk ] [ 1 2 3 Address 13 : [1]\n", 13, patternByte (13) },
        { "zero bytes between records", std::string ("\0\0Address: 14\0[1\0\0 0 0 0 0 0 0 1]\0", 34), 14, 129 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto expected = patternImage (32);
        // Only the case's address differs from the pattern image, so any stray change elsewhere
        // fails the comparison.
        expected[(std::size_t) c.address] = (std::uint8_t) c.expectedByte;
        // The sound dump comes first, so every address is present and the case's record overrides
        // one of them.
        const auto outcome = read (dump (0, 31) + c.extra, 32);
        EXPECT_TRUE (outcome.ok) << outcome.reason;
        EXPECT_EQ (outcome.image, expected);
    }
}

TEST (PromReader, ZeroBytesAndNoTerminator)
{
    // Zero bytes do not end the text: a record after them still counts.
    const std::string text = std::string ("\0\0\0", 3) + dump (0, 31);
    const auto outcome = read (text, 32);
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.image, patternImage (32));

    // A candidate whose last bytes are a keyword and digits: nothing past them is read.
    for (const std::string tail : { "Address:", "Address: 1", "Address: 12345678901234567890", "Address: 1 [",
                                    "Address: 1 [1 0 0 0 0 0 0 0" })
    {
        SCOPED_TRACE (tail);
        // Each tail is the whole buffer, so the exact-length copy puts its last byte at the end of
        // readable memory.
        const auto partial = read (tail, 32);
        EXPECT_FALSE (partial.ok);
        // The unfinished record is dropped, leaving no record and hence the size message.
        EXPECT_EQ (partial.reason, sizeReason (tail.size(), 32));
    }

    // No data at all: a null pointer with length 0 is an empty candidate.
    Bytes image { 1, 2 };
    std::string reason;
    // The call still empties the output image and fills the reason, just as for any other empty
    // candidate.
    EXPECT_FALSE (readPromImage (nullptr, 0, 256, image, reason));
    EXPECT_TRUE (image.empty());
    EXPECT_EQ (reason, sizeReason (0, 256));
}
