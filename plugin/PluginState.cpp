#include "plugin/PromStatus.h"
#include "plugin/SorvantiProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// First four bytes of JUCE's XML state block ("VC2!" little-endian).
constexpr juce::uint32 stateBlockMagic = 0x21324356;

const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

// The hash attribute of one image: FNV-1a in lowercase hexadecimal without leading zeros.
template <typename Image>
juce::String hashAttribute (const Image& image)
{
    return juce::String::toHexString (fnv1a (image.data(), image.size()));
}

// The XML text of a state block: UTF-8 from offset 8, at most `maxBytes`, ending early at a zero byte.
juce::String decodeStateText (const void* data, int maxBytes)
{
    return juce::String::fromUTF8 (static_cast<const char*> (juce::addBytesToPointer (data, 8)), maxBytes);
}

// A document-type declaration can define entities that JUCE's parser expands without limit, so a
// state text holding one is refused before parsing.
bool declaresDocumentType (const juce::String& text)
{
    return text.containsIgnoreCase ("<!DOCTYPE");
}

// Elements nest as deep as the text has tags, and JUCE's parser and value trees recurse once per
// level. A state of this processor has about twenty tags; a text with more than this many is refused,
// so a crafted file cannot exhaust the stack.
constexpr int maxTagCount = 1024;

bool hasTooManyTags (const juce::String& text)
{
    int count = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() == '<' && ++count > maxTagCount)
            return true;
    return false;
}

// A restored value that reads as no number at all (JUCE reads "nan" as NaN).
bool isNotANumber (const juce::var& value)
{
    return std::isnan ((double) value);
}

// Gives every parameter a numeric "value" in a tree about to replace the parameter state: a child
// that lacks it or holds no number gets the parameter's current value, and a parameter with no
// child gets a new "PARAM" child with it. The parameter then keeps its current value, and the tree
// always carries all sixteen, so a later save writes them all.
void completeParameterValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (const char* id : stv::ids::all)
    {
        const double current = parameters.getRawParameterValue (id)->load();
        bool named = false;

        for (auto child : tree)
        {
            if (child.getProperty (idProperty).toString() != id)
                continue;

            named = true;
            if (! child.hasProperty (valueProperty) || isNotANumber (child.getProperty (valueProperty)))
                child.setProperty (valueProperty, current, nullptr);
        }

        if (! named)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty (idProperty, juce::String (id), nullptr);
            child.setProperty (valueProperty, current, nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}
} // namespace

void SorvantiProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto xml = apvts.copyState().createXml();

    xml->setAttribute ("promU15", hashAttribute (proms.u15));
    xml->setAttribute ("promU35", hashAttribute (proms.u35));
    xml->setAttribute ("promADS1", hashAttribute (proms.ads1));

    copyXmlToBinary (*xml, destData);
}

void SorvantiProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    if (juce::ByteOrder::littleEndianInt (data) != stateBlockMagic)
        return;

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (textLength <= 0)
        return;

    try
    {
        const auto text = decodeStateText (data, std::min (textLength, sizeInBytes - 8));
        if (declaresDocumentType (text) || hasTooManyTags (text))
            return;

        const auto xml = juce::XmlDocument (text).getDocumentElement();
        if (xml == nullptr)
            return;

        if (! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
            return;

        auto tree = juce::ValueTree::fromXml (*xml);
        completeParameterValues (tree, apvts);
        apvts.replaceState (tree);
    }
    catch (...)
    {
        return;
    }

    snapRequest.exchange (true);
}
