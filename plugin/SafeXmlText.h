#pragma once

#include <string_view>

// The most '<' that a text may hold. The states and settings files this plug-in writes hold about
// twenty; a text with more is refused, and so is a state whose next save would have more.
constexpr int maxXmlTagCount = 1024;

// True when JUCE's XML parser can be handed the text: it is well-formed UTF-8, declares no
// document type, holds at most maxXmlTagCount tags, no processing instruction after the leading
// XML declaration and no '&' that does not begin a complete predefined entity or character
// reference. On any other text JUCE 7's parser may loop for ever, read past the end of the text,
// expand entities without limit or recurse until the stack runs out; none of these forms ever
// occurs in a file that JUCE writes.
bool isSafeXmlText (std::string_view text);
