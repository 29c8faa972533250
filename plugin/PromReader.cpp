#include "plugin/PromReader.h"

#include <algorithm>
#include <climits>

namespace
{
using Byte = unsigned char;

constexpr char keyword[] = "Address:";
constexpr std::size_t keywordLength = sizeof (keyword) - 1;

bool isDigit (Byte c) { return c >= '0' && c <= '9'; }

// The white space that "%d" skips in the C locale.
bool isScanSpace (Byte c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const Byte* findKeyword (const Byte* from, const Byte* end)
{
    return std::search (from, end, keyword, keyword + keywordLength);
}

// Reads a decimal integer at `p` the way "%d" does. Returns false when there is none. An
// integer beyond the range of an int sets `inRange` false instead of overflowing.
bool scanDecimal (const Byte* p, const Byte* end, long long& value, bool& inRange)
{
    while (p != end && isScanSpace (*p))
        ++p;

    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = (*p++ == '-');

    if (p == end || ! isDigit (*p))
        return false;

    constexpr long long limit = (long long) INT_MAX + 1;  // magnitude of INT_MIN
    long long magnitude = 0;
    for (; p != end && isDigit (*p); ++p)
        magnitude = std::min (limit + 1, magnitude * 10 + (*p - '0'));

    const long long maxMagnitude = negative ? limit : limit - 1;
    inRange = magnitude <= maxMagnitude;
    value = negative ? -magnitude : magnitude;
    return true;
}

// Reads eight bit values from the field [begin, end): each maximal run of digits is one number,
// whose bit is the low bit of its first digit. False when fewer than eight numbers are there.
bool scanBitField (const Byte* p, const Byte* end, int& byte)
{
    byte = 0;
    int count = 0;
    while (count < 8)
    {
        while (p != end && ! isDigit (*p))
            ++p;
        if (p == end)
            return false;

        byte |= ((*p - '0') & 1) << count;
        ++count;
        while (p != end && isDigit (*p))
            ++p;
    }
    return true;
}
} // namespace

bool readPromImage (const void* data,
                    std::uint64_t length,
                    int expectedSize,
                    std::vector<std::uint8_t>& image,
                    std::string& reason)
{
    image.clear();
    const auto* begin = static_cast<const Byte*> (data);
    const auto size = (std::size_t) expectedSize;

    if (length == size)
    {
        image.assign (begin, begin + size);
        return true;
    }

    const Byte* const end = begin + length;
    std::vector<int> table (size, -1);
    int records = 0;
    const Byte* position = begin;

    for (;;)
    {
        const Byte* const found = findKeyword (position, end);
        if (found == end)
            break;

        const Byte* const afterKeyword = found + keywordLength;
        long long address = 0;
        bool addressInRange = true;
        if (! scanDecimal (afterKeyword, end, address, addressInRange))
            break;

        const Byte* const open = std::find (afterKeyword, end, (Byte) '[');
        if (open == end)
            break;
        const Byte* const close = std::find (open, end, (Byte) ']');
        if (close == end)
            break;

        int byte = 0;
        if (! scanBitField (open + 1, close, byte) || ! addressInRange || address < 0
            || address >= expectedSize)
        {
            reason = "malformed line in text dump";
            return false;
        }

        table[(std::size_t) address] = byte;
        ++records;
        position = close;
    }

    if (records == 0)
    {
        reason = "size " + std::to_string (length) + " bytes, expected a " + std::to_string (expectedSize)
                 + "-byte image or a reader text dump";
        return false;
    }

    const auto missing = std::find (table.begin(), table.end(), -1);
    if (missing != table.end())
    {
        reason = "text dump is missing address " + std::to_string (missing - table.begin());
        return false;
    }

    image.assign (table.begin(), table.end());
    return true;
}
