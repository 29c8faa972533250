#include "plugin/PromStatus.h"
#include "plugin/SorvantiProcessor.h"

#include <cmath>
#include <cstring>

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

// The XML text of a state block: UTF-8 from offset 8, at most `maxBytes`, ending early at a zero
// byte. The bytes are copied with zero padding first, so a multi-byte sequence cut off at the end
// of the data is never decoded past the caller's buffer.
juce::String decodeStateText (const void* data, int maxBytes)
{
    juce::MemoryBlock padded ((size_t) maxBytes + 4, true);
    std::memcpy (padded.getData(), juce::addBytesToPointer (data, 8), (size_t) maxBytes);
    return juce::String::fromUTF8 (static_cast<const char*> (padded.getData()), maxBytes);
}

// A document-type declaration can define entities that JUCE's parser expands without limit, so a
// state text holding one is refused before parsing.
bool declaresDocumentType (const juce::String& text)
{
    return text.containsIgnoreCase ("<!DOCTYPE");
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
        if (declaresDocumentType (text))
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
