#include "plugin/PromStatus.h"
#include "plugin/SafeXmlText.h"
#include "plugin/SorvantiProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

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

// The XML text of a state block: the bytes from offset 8, at most `maxBytes`, ending early at a
// zero byte.
std::string_view stateText (const void* data, int maxBytes)
{
    const auto* text = static_cast<const char*> (data) + 8;
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) maxBytes));
    return { text, zero != nullptr ? (size_t) (zero - text) : (size_t) maxBytes };
}

// JUCE's value tree and XML element find an attribute by walking along the ones before it, so
// restoring and saving an element take time that grows with the square of its attributes: fifty
// thousand make a save of many seconds, for instance when the window closes. A state of this
// processor has about forty attributes; a document or a tree with more than this many is refused.
constexpr int maxAttributeCount = 1024;

// The attributes of an element and of everything inside it. Counting stops once it passes `limit`.
int attributeCount (const juce::XmlElement& element, int limit)
{
    int count = element.getNumAttributes();
    for (auto* child = element.getFirstChildElement(); child != nullptr && count <= limit; child = child->getNextElement())
        count += attributeCount (*child, limit - count);
    return count;
}

// The attributes that a save writes for `tree`: its properties and those of everything inside it,
// and the image hashes that the save adds to the root where it does not carry them yet. Counting
// stops once it passes `limit`.
int savedAttributeCount (const juce::ValueTree& tree, int limit, bool isRoot = true)
{
    int count = tree.getNumProperties();
    if (isRoot)
        for (const char* hash : { "promU15", "promU35", "promADS1" })
            count += tree.hasProperty (hash) ? 0 : 1;

    for (const auto& child : tree)
        if ((count += savedAttributeCount (child, limit - count, false)) > limit)
            break;
    return count;
}

// A value tree made from an attribute whose name begins with "base64:" takes its value as binary
// data of the size that the value declares, which the next save then writes out in full.
bool carriesBinaryAttribute (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i).startsWith ("base64:"))
            return true;

    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (carriesBinaryAttribute (*child))
            return true;

    return false;
}

// JUCE's value tree keeps every copy of a repeated attribute and reads the first, but writes each
// copy over the one before, so a save would carry the last. Only the first copy stays.
void dropRepeatedProperties (juce::ValueTree& node)
{
    std::set<juce::String> seen, repeated;
    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto name = node.getPropertyName (i).toString();
        if (! seen.insert (name).second)
            repeated.insert (name);
    }

    for (const auto& name : repeated)
    {
        const juce::Identifier id (name);
        const auto first = node.getProperty (id);
        while (node.hasProperty (id))
            node.removeProperty (id, nullptr);
        node.setProperty (id, first, nullptr);
    }

    for (auto child : node)
        dropRepeatedProperties (child);
}

// A "value" as a number: finite decimal text that fills the whole property, read in the C locale
// without JUCE's number reader (which overflows on a long exponent and stops at the first character
// that is no digit, so a damaged number would still read as some value).
std::optional<double> readNumber (const juce::var& value)
{
    const auto text = value.toString().toStdString();
    const auto* end = text.data() + text.size();
    double number = 0.0;
    const auto [stop, error] = std::from_chars (text.data(), end, number);
    if (error != std::errc() || stop != end || ! std::isfinite (number))
        return {};
    return number;
}

// Prepares a restored tree for the parameter state. Of the children that name one parameter only
// the last stays (the one the parameter state follows). Its "value" becomes a number: the restored
// one held to the parameter's range, or the parameter's current value when the child lacks a
// readable one. A parameter with no child gets a new "PARAM" child with its current value, so the
// tree always carries all sixteen and a later save writes them all.
void prepareParameterValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (const char* id : stv::ids::all)
    {
        juce::ValueTree named;
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            if (tree.getChild (i).getProperty (idProperty).toString() != id)
                continue;

            if (named.isValid())
                tree.removeChild (i, nullptr);
            else
                named = tree.getChild (i);
        }

        if (! named.isValid())
        {
            named = juce::ValueTree ("PARAM");
            named.setProperty (idProperty, juce::String (id), nullptr);
            tree.appendChild (named, nullptr);
        }

        const auto& range = parameters.getParameter (id)->getNormalisableRange();
        const auto number = readNumber (named.getProperty (valueProperty));
        named.setProperty (valueProperty,
                           number ? std::clamp (*number, (double) range.start, (double) range.end)
                                  : (double) parameters.getRawParameterValue (id)->load(),
                           nullptr);
    }
}

// The number of '<' in the text that a save writes for `node`: one per element, one more for the
// closing tag of an element with children. Counting stops once it passes `limit`.
int savedTagCount (const juce::ValueTree& node, int limit)
{
    int count = node.getNumChildren() > 0 ? 2 : 1;
    for (const auto& child : node)
        if ((count += savedTagCount (child, limit - count)) > limit)
            break;
    return count;
}

// Writes the value each parameter took into its child, so that the tree holds what the parameters
// hold: the parameter snaps a restored value to its steps.
void writeBackParameterValues (juce::AudioProcessorValueTreeState& parameters)
{
    for (const char* id : stv::ids::all)
        parameters.state.getChildWithProperty (idProperty, juce::String (id))
            .setProperty (valueProperty, (double) parameters.getRawParameterValue (id)->load(), nullptr);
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
        const auto text = stateText (data, std::min (textLength, sizeInBytes - 8));
        if (! isSafeXmlText (text))
            return;

        const auto xml = juce::XmlDocument (juce::String::fromUTF8 (text.data(), (int) text.size())).getDocumentElement();
        if (xml == nullptr)
            return;

        if (! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
            return;

        // The attributes are counted first: finding one by its index walks the ones before it.
        if (attributeCount (*xml, maxAttributeCount) > maxAttributeCount || carriesBinaryAttribute (*xml))
            return;

        auto tree = juce::ValueTree::fromXml (*xml);
        dropRepeatedProperties (tree);
        prepareParameterValues (tree, apvts);

        // The declaration adds one '<' to the tree's own; a state whose next save the restore would
        // refuse is not taken.
        if (1 + savedTagCount (tree, maxXmlTagCount) > maxXmlTagCount
            || savedAttributeCount (tree, maxAttributeCount) > maxAttributeCount)
            return;

        apvts.replaceState (tree);
        writeBackParameterValues (apvts);
    }
    catch (...)
    {
        return;
    }

    snapRequest.exchange (true);
}
