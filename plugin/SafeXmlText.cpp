#include "plugin/SafeXmlText.h"

#include <algorithm>
#include <cctype>

namespace
{
// Well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF and no sequence cut
// off by the end of the text. JUCE's text functions step over as many bytes as a lead byte
// announces without looking at them, so on any other text they run past its end.
bool isValidUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf;  // the range of the byte after the lead byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
        else
            return false;

        if (text.size() - i <= extra)
            return false;

        const auto second = (unsigned char) text[i + 1];
        if (second < low || second > high)
            return false;

        for (size_t k = 2; k <= extra; ++k)
            if (((unsigned char) text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }
    return true;
}

bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;

    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower ((unsigned char) text[i]) != std::tolower ((unsigned char) prefix[i]))
            return false;

    return true;
}

// A document-type declaration can define entities that JUCE's parser expands without limit.
bool declaresDocumentType (std::string_view text)
{
    for (auto at = text.find ('<'); at != std::string_view::npos; at = text.find ('<', at + 1))
        if (startsWithIgnoringCase (text.substr (at), "<!doctype"))
            return true;

    return false;
}

// Elements nest as deep as the text has tags, and JUCE's parser and value trees recurse once per
// level, so a crafted file with too many could exhaust the stack.
bool hasTooManyTags (std::string_view text)
{
    return std::count (text.begin(), text.end(), '<') > maxXmlTagCount;
}

// JUCE's parser skips a processing instruction where it looks for white space but not where it
// reads text, and goes back and forth between the two for ever when text follows one inside an
// element. Our own files hold only the XML declaration, at their start.
bool holdsProcessingInstruction (std::string_view text)
{
    size_t from = 0;
    const auto start = text.find_first_not_of (" \t\r\n");
    if (start != std::string_view::npos && text.compare (start, 5, "<?xml") == 0)
    {
        const auto end = text.find ("?>", start + 5);
        if (end == std::string_view::npos)
            return true;
        from = end + 2;
    }
    return text.find ("<?", from) != std::string_view::npos;
}

// JUCE's parser reads a hexadecimal character reference up to its ';' without stopping at the end
// of the text, and takes any other '&' up to the next ';' as an entity name whose text it parses
// again as markup. Every '&' must begin one of the five predefined entities or a complete decimal
// or hexadecimal character reference, the only forms JUCE writes.
bool hasMalformedReference (std::string_view text)
{
    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
    {
        const auto rest = text.substr (at + 1);
        if (startsWithIgnoringCase (rest, "amp;") || startsWithIgnoringCase (rest, "lt;")
            || startsWithIgnoringCase (rest, "gt;") || startsWithIgnoringCase (rest, "quot;")
            || startsWithIgnoringCase (rest, "apos;"))
            continue;

        if (rest.empty() || rest[0] != '#')
            return true;

        const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
        const auto digits = rest.substr (hex ? 2 : 1);
        const auto isDigit = [hex] (char c) { return hex ? std::isxdigit ((unsigned char) c) != 0 : c >= '0' && c <= '9'; };
        const auto count = (size_t) (std::find_if_not (digits.begin(), digits.end(), isDigit) - digits.begin());
        if (count == 0 || count == digits.size() || digits[count] != ';')
            return true;
    }
    return false;
}
} // namespace

bool isSafeXmlText (std::string_view text)
{
    return isValidUtf8 (text) && ! declaresDocumentType (text) && ! hasTooManyTags (text)
        && ! holdsProcessingInstruction (text) && ! hasMalformedReference (text);
}
