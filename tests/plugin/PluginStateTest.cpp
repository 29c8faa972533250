#include "ProcessorTestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testsupport::hexOf;

constexpr juce::uint32 stateMagic = 0x21324356;

struct ParameterCase
{
    const char* id;
    float defaultValue;  // the layout's default, in the parameter's own units
    float otherValue;    // a legal value other than the default
};

// The sixteen parameters in layout order, with their defaults from the layout table.
const std::array<ParameterCase, 16> parameterCases { {
    { stv::ids::input, 7.0f, 1.5f },
    { stv::ids::direct, 7.0f, 2.25f },
    { "/Sorvanti/Front/Delays_1_2", 7.0f, 0.0f },
    { "/Sorvanti/Front/Delays_3_4", 6.0f, 10.0f },
    { "/Sorvanti/Front/Delays_5_6", 5.0f, 3.33f },
    { "/Sorvanti/Front/Delays_7_8", 4.0f, 9.99f },
    { stv::ids::feedback, 4.0f, 8.5f },
    { stv::ids::lfEq, 10.0f, 0.1f },
    { stv::ids::hfEq, 10.0f, 5.55f },
    { stv::ids::feedbackSource, 0.0f, 1.0f },
    { stv::ids::reverbTime, 0.0f, 1.0f },
    { stv::ids::program, 1.0f, 13.0f },
    { stv::ids::outputMode, 0.0f, 1.0f },
    { stv::ids::echoDelay, 120.0f, 255.0f },
    { stv::ids::outputTrim, 0.0f, -17.3f },
    { stv::ids::converterIdle, 0.0f, 1.0f },
} };

float valueOf (SorvantiProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

void setValue (SorvantiProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock saveState (SorvantiProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (SorvantiProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// The XML text of a saved block (between the length field and the final zero byte).
juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

void appendLittleEndian (std::vector<std::uint8_t>& bytes, juce::uint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((std::uint8_t) (value >> shift));
}

// A state block made by hand: magic, length field (by default the text's length), the text's
// UTF-8 bytes and, unless left out, a zero byte.
std::vector<std::uint8_t> makeBlock (const juce::String& text,
                                     std::optional<juce::uint32> lengthField = {},
                                     juce::uint32 magic = stateMagic,
                                     bool terminator = true)
{
    const auto numBytes = text.getNumBytesAsUTF8();
    std::vector<std::uint8_t> bytes;
    appendLittleEndian (bytes, magic);
    appendLittleEndian (bytes, lengthField.value_or ((juce::uint32) numBytes));
    const auto* utf8 = text.toRawUTF8();
    bytes.insert (bytes.end(), utf8, utf8 + numBytes);
    if (terminator)
        bytes.push_back (0);
    return bytes;
}

void restore (SorvantiProcessor& processor, const std::vector<std::uint8_t>& block)
{
    processor.setStateInformation (block.data(), (int) block.size());
}

// A state text as the processor writes it, with the given root tag, extra root attributes and
// "PARAM" children.
juce::String stateText (std::initializer_list<std::pair<const char*, const char*>> values,
                        const juce::String& tag = "PARAMS",
                        const juce::String& rootAttributes = {})
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + rootAttributes + ">");
    for (const auto& [id, value] : values)
        text << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    return text + "</" + tag + ">";
}

// FNV-1a written out for the test: offset basis 2166136261, prime 16777619.
template <typename Bytes>
juce::uint32 referenceFnv1a (const Bytes& bytes)
{
    juce::uint32 hash = 2166136261u;
    for (std::uint8_t b : bytes)
        hash = (hash ^ b) * 16777619u;
    return hash;
}

// The "PARAM" child of the parameter state's tree that names `id`.
juce::ValueTree childFor (SorvantiProcessor& processor, const char* id)
{
    return processor.apvts.state.getChildWithProperty ("id", juce::String (id));
}

class PluginState : public testsupport::ProcessorTest
{
};

TEST_F (PluginState, WithoutImagesTheHashesAreThoseOfZeroBuffersWithoutLeadingZeros)
{
    SorvantiProcessor processor;
    ASSERT_FALSE (processor.proms.hasU15 || processor.proms.hasU35 || processor.proms.hasAds1);

    const auto xml = juce::parseXML (xmlTextOf (saveState (processor)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("promU15"), "e6a1d1c5");
    EXPECT_EQ (xml->getStringAttribute ("promU35"), "e6a1d1c5");
    EXPECT_EQ (xml->getStringAttribute ("promADS1"), "b2ae445");
}

TEST_F (PluginState, HashesFollowTheLoadedImages)
{
    const auto set = testsupport::writeCompleteSyntheticSettings();
    SorvantiProcessor processor;
    ASSERT_TRUE (processor.proms.hasU15 && processor.proms.hasU35 && processor.proms.hasAds1);

    const auto xml = juce::parseXML (xmlTextOf (saveState (processor)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("promU15"), juce::String::toHexString (referenceFnv1a (set.u15)));
    EXPECT_EQ (xml->getStringAttribute ("promU35"), juce::String::toHexString (referenceFnv1a (set.u35)));
    EXPECT_EQ (xml->getStringAttribute ("promADS1"), juce::String::toHexString (referenceFnv1a (set.ads1)));
}

TEST_F (PluginState, TheBlockHasJucesXmlLayout)
{
    SorvantiProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    const auto size = block.getSize();
    ASSERT_GT (size, 9u);

    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = xmlTextOf (block);
    EXPECT_EQ (text.getNumBytesAsUTF8(), size - 9);
    const juce::String declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_TRUE (text.startsWith (declaration + " <PARAMS "));
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));
    EXPECT_TRUE (text.endsWith ("</PARAMS>"));

    // A fresh tree carries no properties, so the three hashes are the root's only attributes.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "promU15");
    EXPECT_EQ (xml->getAttributeName (1), "promU35");
    EXPECT_EQ (xml->getAttributeName (2), "promADS1");

    // One "PARAM" child per parameter, each with its default value.
    EXPECT_EQ (xml->getNumChildElements(), 16);
    for (const auto& c : parameterCases)
    {
        const auto* child = xml->getChildByAttribute ("id", c.id);
        ASSERT_NE (child, nullptr) << c.id;
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_EQ (child->getStringAttribute ("value").getFloatValue(), c.defaultValue) << c.id;
    }
}

TEST_F (PluginState, RepeatedSavesAreIdentical)
{
    SorvantiProcessor processor;
    setValue (processor, stv::ids::feedback, 9.0f);
    const auto first = saveState (processor);
    EXPECT_EQ (first, saveState (processor));

    restore (processor, first);
    const auto afterRestore = saveState (processor);
    EXPECT_EQ (afterRestore, saveState (processor));
}

TEST_F (PluginState, AllSixteenValuesRoundTrip)
{
    SorvantiProcessor source;
    for (const auto& c : parameterCases)
    {
        setValue (source, c.id, c.otherValue);
        // Knob values snap to steps of 0.01 (0.1 for the trim) in single precision.
        EXPECT_NEAR (valueOf (source, c.id), c.otherValue, 1e-4) << c.id;
        EXPECT_NE (valueOf (source, c.id), c.defaultValue) << c.id;
    }

    const auto block = saveState (source);
    SorvantiProcessor target;
    restore (target, block);
    for (const auto& c : parameterCases)
        EXPECT_EQ (valueOf (target, c.id), valueOf (source, c.id)) << c.id;

    EXPECT_EQ (xmlTextOf (saveState (target)), xmlTextOf (block));
}

TEST_F (PluginState, BlocksThatFailACheckAreIgnored)
{
    const auto text = stateText ({ { stv::ids::input, "3" } });
    const auto valid = makeBlock (text);
    const auto n = (juce::uint32) text.getNumBytesAsUTF8();

    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> block;
    };
    auto truncated = [&] (size_t size) { return std::vector<std::uint8_t> (valid.begin(), valid.begin() + (long) size); };

    const std::vector<Case> cases {
        { "no data", {} },
        { "eight bytes", truncated (8) },
        { "five bytes", truncated (5) },
        { "another magic", makeBlock (text, {}, 0x21324357) },
        { "magic in big-endian order", makeBlock (text, {}, 0x56433221) },
        { "length 0", makeBlock (text, 0u) },
        { "length with the top bit set", makeBlock (text, 0x80000000u | n) },
        { "length 0xffffffff", makeBlock (text, 0xffffffffu) },
        { "length that drops the closing tag", makeBlock (text, n - 9) },
        { "length half the text", makeBlock (text, n / 2) },
        { "empty text", makeBlock ("") },
        { "not XML", makeBlock ("Sorvanti state") },
        { "root PARAM", makeBlock (stateText ({ { stv::ids::input, "3" } }, "PARAM")) },
        { "root PARAMSX", makeBlock (stateText ({ { stv::ids::input, "3" } }, "PARAMSX")) },
        { "root of another plug-in", makeBlock (stateText ({ { stv::ids::input, "3" } }, "FILTER")) },
    };

    for (const auto& c : cases)
    {
        SorvantiProcessor processor;
        setValue (processor, stv::ids::input, 2.0f);
        const auto treeBefore = processor.apvts.state.toXmlString();

        processor.setStateInformation (c.block.empty() ? nullptr : c.block.data(), (int) c.block.size());

        EXPECT_EQ (valueOf (processor, stv::ids::input), 2.0f) << c.what;
        EXPECT_FALSE (processor.snapRequest.load()) << c.what;
        EXPECT_EQ (processor.apvts.state.toXmlString(), treeBefore) << c.what;
    }
}

TEST_F (PluginState, AcceptedBlocksRestoreAndRequestASnap)
{
    const auto text = stateText ({ { stv::ids::input, "3" }, { stv::ids::echoDelay, "33" } });

    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> block;
    };
    const std::vector<Case> cases {
        { "as written", makeBlock (text) },
        { "length far beyond the data", makeBlock (text, 0x7fffffffu) },
        { "length beyond the data, no zero byte", makeBlock (text, 0x7fffffffu, stateMagic, false) },
        { "exact length, no zero byte", makeBlock (text, {}, stateMagic, false) },
        { "root in lower case", makeBlock (stateText ({ { stv::ids::input, "3" }, { stv::ids::echoDelay, "33" } }, "params")) },
        { "root in mixed case", makeBlock (stateText ({ { stv::ids::input, "3" }, { stv::ids::echoDelay, "33" } }, "Params")) },
        { "no declaration", makeBlock (text.fromFirstOccurrenceOf ("?> ", false, false)) },
        { "foreign hashes",
          makeBlock (stateText ({ { stv::ids::input, "3" }, { stv::ids::echoDelay, "33" } },
                                "PARAMS",
                                " promU15=\"deadbeef\" promU35=\"0\" promADS1=\"not a hash\"")) },
    };

    for (const auto& c : cases)
    {
        SorvantiProcessor processor;
        restore (processor, c.block);
        EXPECT_EQ (valueOf (processor, stv::ids::input), 3.0f) << c.what;
        EXPECT_EQ (valueOf (processor, stv::ids::echoDelay), 33.0f) << c.what;
        EXPECT_TRUE (processor.snapRequest.load()) << c.what;
    }
}

TEST_F (PluginState, ALowerCaseRootIsKeptAsTheTreeTypeAndWrittenBack)
{
    SorvantiProcessor processor;
    restore (processor, makeBlock (stateText ({ { stv::ids::program, "9" } }, "params")));
    EXPECT_EQ (valueOf (processor, stv::ids::program), 9.0f);
    EXPECT_EQ (processor.apvts.state.getType().toString(), "params");

    const auto text = xmlTextOf (saveState (processor));
    EXPECT_TRUE (text.contains ("?> <params ")) << text;
    EXPECT_TRUE (text.endsWith ("</params>")) << text;

    // The tree's type is now "params"; the upper-case root still matches it.
    restore (processor, makeBlock (stateText ({ { stv::ids::program, "4" } })));
    EXPECT_EQ (valueOf (processor, stv::ids::program), 4.0f);
}

TEST_F (PluginState, ForeignHashesTouchNoImageAndAreRewrittenWithTheCurrentOnes)
{
    const auto set = testsupport::writeCompleteSyntheticSettings();
    SorvantiProcessor processor;
    const auto statusBefore = processor.promStatus;
    const auto settingsBefore = processor.getSettings().getValue ("promU15");

    restore (processor,
             makeBlock (stateText ({ { stv::ids::feedback, "2" } },
                                   "PARAMS",
                                   " promU15=\"deadbeef\" promU35=\"1\" promADS1=\"2\" note=\"kept\"")));

    EXPECT_EQ (valueOf (processor, stv::ids::feedback), 2.0f);
    EXPECT_EQ (processor.proms.u15, set.u15);
    EXPECT_EQ (processor.proms.u35, set.u35);
    EXPECT_EQ (processor.proms.ads1, set.ads1);
    EXPECT_TRUE (processor.proms.hasU15 && processor.proms.hasU35 && processor.proms.hasAds1);
    EXPECT_EQ (processor.promStatus, statusBefore);
    EXPECT_EQ (processor.getSettings().getValue ("promU15"), settingsBefore);

    // The restored properties stay in their places, the hashes replaced by the current ones.
    const auto xml = juce::parseXML (xmlTextOf (saveState (processor)));
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumAttributes(), 4);
    EXPECT_EQ (xml->getAttributeName (0), "promU15");
    EXPECT_EQ (xml->getAttributeValue (0), juce::String::toHexString (referenceFnv1a (set.u15)));
    EXPECT_EQ (xml->getAttributeValue (1), juce::String::toHexString (referenceFnv1a (set.u35)));
    EXPECT_EQ (xml->getAttributeValue (2), juce::String::toHexString (referenceFnv1a (set.ads1)));
    EXPECT_EQ (xml->getAttributeName (3), "note");
    EXPECT_EQ (xml->getAttributeValue (3), "kept");
}

TEST_F (PluginState, ForeignChildrenAreKeptAndWrittenBack)
{
    SorvantiProcessor processor;
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"" + juce::String (stv::ids::direct)
                      + "\" value=\"1\"/><PARAM id=\"/Other/Knob\" value=\"5\"/><EXTRA a=\"b\"/></PARAMS>";
    restore (processor, makeBlock (text));
    EXPECT_EQ (valueOf (processor, stv::ids::direct), 1.0f);

    const auto xml = juce::parseXML (xmlTextOf (saveState (processor)));
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByAttribute ("id", "/Other/Knob"), nullptr);
    EXPECT_NE (xml->getChildByName ("EXTRA"), nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 16 + 2);
}

// A parameter that the block does not name, or names without a usable value, keeps its current
// value; the tree then holds all sixteen current values, so the next save carries them all and a
// later restore brings back exactly the values that were current.
TEST_F (PluginState, AParameterTheBlockDoesNotSetKeepsItsValueThroughLaterSaves)
{
    const auto input = juce::String (stv::ids::input);
    const auto directChild = "<PARAM id=\"" + juce::String (stv::ids::direct) + "\" value=\"1\"/>";
    const auto wrap = [] (const juce::String& children)
    { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>" + children + "</PARAMS>"; };

    struct Case
    {
        const char* what;
        juce::String text;
    };
    const std::vector<Case> cases {
        { "no child", wrap (directChild) },
        { "child without a value", wrap ("<PARAM id=\"" + input + "\"/>" + directChild) },
        { "value nan", wrap ("<PARAM id=\"" + input + "\" value=\"nan\"/>" + directChild) },
        { "value -nan", wrap ("<PARAM id=\"" + input + "\" value=\"-nan\"/>" + directChild) },
        { "value NaN", wrap ("<PARAM id=\"" + input + "\" value=\"NaN\"/>" + directChild) },
        { "child of another type without a value", wrap ("<OTHER id=\"" + input + "\"/>" + directChild) },
    };

    for (const auto& c : cases)
    {
        SorvantiProcessor processor;
        setValue (processor, stv::ids::input, 3.0f);
        restore (processor, makeBlock (c.text));

        EXPECT_EQ (valueOf (processor, stv::ids::input), 3.0f) << c.what;
        EXPECT_EQ (valueOf (processor, stv::ids::direct), 1.0f) << c.what;
        EXPECT_TRUE (processor.snapRequest.load()) << c.what;

        for (const auto& p : parameterCases)
        {
            const auto child = childFor (processor, p.id);
            ASSERT_TRUE (child.isValid()) << c.what << " " << p.id;
            ASSERT_TRUE (child.hasProperty ("value")) << c.what << " " << p.id;
            EXPECT_EQ ((float) child.getProperty ("value"), valueOf (processor, p.id)) << c.what << " " << p.id;
        }

        // The saved block carries the kept value: a fresh processor restores 3, not the default 7.
        const auto block = saveState (processor);
        SorvantiProcessor next;
        restore (next, block);
        EXPECT_EQ (valueOf (next, stv::ids::input), 3.0f) << c.what;
        EXPECT_EQ (valueOf (next, stv::ids::direct), 1.0f) << c.what;
    }
}

TEST_F (PluginState, ANotANumberValueNeverReachesAParameter)
{
    SorvantiProcessor processor;
    juce::String children;
    for (const auto& c : parameterCases)
        children << "<PARAM id=\"" << c.id << "\" value=\"nan\"/>";
    restore (processor, makeBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>" + children + "</PARAMS>"));

    for (const auto& c : parameterCases)
    {
        EXPECT_FALSE (std::isnan (valueOf (processor, c.id))) << c.id;
        EXPECT_EQ (valueOf (processor, c.id), c.defaultValue) << c.id;
        EXPECT_FALSE (std::isnan (processor.apvts.getParameter (c.id)->getValue())) << c.id;
    }

    // The engine is fed the defaults as well.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.engine->targets.input, 7.0f / 10.0f);
    EXPECT_EQ (processor.engine->targets.echoDelay, 120);
}

// A document-type declaration can define entities that the parser would expand without limit; a
// block holding one is ignored before it is parsed.
TEST_F (PluginState, ABlockWithADocumentTypeDeclarationIsIgnored)
{
    const juce::String entities ("<!DOCTYPE PARAMS [<!ENTITY a \"3\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>");
    const auto child = "<PARAM id=\"" + juce::String (stv::ids::input) + "\" value=\"";
    const juce::String header ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");

    const std::vector<juce::String> texts {
        header + entities + "<PARAMS>" + child + "&a;\"/></PARAMS>",
        header + entities + "<PARAMS>" + child + "&b;\"/></PARAMS>",
        header + "<!DOCTYPE PARAMS><PARAMS>" + child + "3\"/></PARAMS>",
        header + "<!doctype PARAMS><PARAMS>" + child + "3\"/></PARAMS>",
        "<!DOCTYPE PARAMS [<!ENTITY a \"3\">]><PARAMS>" + child + "&a;\"/></PARAMS>",
    };

    for (const auto& text : texts)
    {
        SorvantiProcessor processor;
        restore (processor, makeBlock (text));
        EXPECT_EQ (valueOf (processor, stv::ids::input), 7.0f) << text;
        EXPECT_FALSE (processor.snapRequest.load()) << text;
    }
}

// A block with no zero byte whose length field reaches past its end is read up to the end of the
// data and no further: the block sits right before an inaccessible page. A whole text restores; a
// text that ends in the first byte of a multi-byte sequence is no valid UTF-8 and is ignored.
TEST_F (PluginState, TheTextIsNeverReadPastTheEndOfTheData)
{
    const auto pageSize = (size_t) ::sysconf (_SC_PAGESIZE);
    auto* pages = static_cast<std::uint8_t*> (
        ::mmap (nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (pages, MAP_FAILED);
    ASSERT_EQ (::mprotect (pages + pageSize, pageSize, PROT_NONE), 0);

    const auto whole = makeBlock (stateText ({ { stv::ids::input, "3" } }), 0x7fffffffu, stateMagic, false);
    auto cut = whole;
    cut.push_back (0xf0);  // lead byte of a four-byte sequence, with nothing after it

    for (const auto& [block, expected] : { std::pair { whole, 3.0f }, std::pair { cut, 7.0f } })
    {
        auto* start = pages + pageSize - block.size();
        std::memcpy (start, block.data(), block.size());

        SorvantiProcessor processor;
        processor.setStateInformation (start, (int) block.size());
        EXPECT_EQ (valueOf (processor, stv::ids::input), expected) << block.size();
    }

    ::munmap (pages, 2 * pageSize);
}

// Elements nest as deep as the text has tags, and parsing recurses once per level: a block with
// more than 1024 "<" characters is ignored, so a crafted file cannot exhaust the stack.
TEST_F (PluginState, ABlockWithMoreThan1024TagsIsIgnored)
{
    const juce::String header ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>");
    juce::String params ("<PARAM id=\"" + juce::String (stv::ids::input) + "\" value=\"3\"/>");
    for (const auto& p : parameterCases)
        if (juce::String (p.id) != stv::ids::input)
            params << "<PARAM id=\"" << p.id << "\" value=\"" << p.defaultValue << "\"/>";

    // Declaration, root, the sixteen "PARAM" children, k foreign children and the closing tag:
    // k + 19 tags.
    const auto flat = [&] (int k) { return header + params + juce::String::repeatedString ("<X/>", k) + "</PARAMS>"; };
    const auto nested = [&] (int depth)
    {
        return header + params + juce::String::repeatedString ("<X>", depth)
               + juce::String::repeatedString ("</X>", depth) + "</PARAMS>";
    };

    struct Case
    {
        const char* what;
        juce::String text;
        bool restores;
    };
    const std::vector<Case> cases {
        { "1024 tags", flat (1005), true },
        { "1025 tags", flat (1006), false },
        { "nested 500 deep", nested (500), true },
        { "nested 200000 deep", nested (200000), false },
    };

    for (const auto& c : cases)
    {
        SorvantiProcessor processor;
        restore (processor, makeBlock (c.text));
        EXPECT_EQ (valueOf (processor, stv::ids::input), c.restores ? 3.0f : 7.0f) << c.what;
        EXPECT_EQ (processor.snapRequest.load(), c.restores) << c.what;
    }
}

// The next block after a restore starts from the restored values: the request is taken after the
// parameter push and jumps the smoothed controls to their targets; later changes glide again.
TEST_F (PluginState, TheSnapRequestIsTakenByTheNextBlock)
{
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;

    const auto block = makeBlock (stateText ({ { stv::ids::input, "2.5" },
                                               { stv::ids::direct, "1" },
                                               { "/Sorvanti/Front/Delays_5_6", "9" },
                                               { stv::ids::feedback, "0.5" },
                                               { stv::ids::lfEq, "3" },
                                               { stv::ids::hfEq, "6" },
                                               { stv::ids::program, "12" },
                                               { stv::ids::echoDelay, "40" } }));
    restore (processor, block);
    ASSERT_TRUE (processor.snapRequest.load());

    processor.processBlock (empty, midi);
    EXPECT_FALSE (processor.snapRequest.load());

    const auto& engine = *processor.engine;
    EXPECT_EQ (engine.targets.input, 2.5f / 10.0f);
    EXPECT_EQ (engine.targets.program, 12);
    EXPECT_EQ (engine.targets.echoDelay, 40);
    EXPECT_EQ (engine.smoothed.input, (double) (2.5f / 10.0f));
    EXPECT_EQ (engine.smoothed.direct, (double) (1.0f / 10.0f));
    EXPECT_EQ (engine.smoothed.delays[2], (double) (9.0f / 10.0f));
    EXPECT_EQ (engine.smoothed.feedback, (double) (0.5f / 10.0f));
    EXPECT_EQ (engine.smoothed.lfEq, (double) (3.0f / 10.0f));
    EXPECT_EQ (engine.smoothed.hfEq, (double) (6.0f / 10.0f));
    EXPECT_EQ (engine.lastLfEq, (double) (3.0f / 10.0f));
    EXPECT_EQ (engine.lastHfEq, (double) (6.0f / 10.0f));

    // The request was taken: a plain change reaches the target but not the smoothed value.
    setValue (processor, stv::ids::input, 9.0f);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.engine->targets.input, 9.0f / 10.0f);
    EXPECT_EQ (processor.engine->smoothed.input, (double) (2.5f / 10.0f));
}

TEST_F (PluginState, AnIgnoredBlockLeavesAPendingSnapAlone)
{
    SorvantiProcessor processor;
    restore (processor, makeBlock (stateText ({ { stv::ids::input, "4" } })));
    ASSERT_TRUE (processor.snapRequest.load());

    restore (processor, makeBlock (stateText ({ { stv::ids::input, "5" } }), 0u));
    EXPECT_TRUE (processor.snapRequest.load());
    EXPECT_EQ (valueOf (processor, stv::ids::input), 4.0f);
}
// A state block from raw bytes (the text need not be valid UTF-8): magic, the text's length, the
// text and, unless left out, a zero byte.
std::vector<std::uint8_t> makeRawBlock (const std::string& text, bool terminator = true)
{
    std::vector<std::uint8_t> bytes;
    appendLittleEndian (bytes, stateMagic);
    appendLittleEndian (bytes, (juce::uint32) text.size());
    bytes.insert (bytes.end(), text.begin(), text.end());
    if (terminator)
        bytes.push_back (0);
    return bytes;
}

// Restores `block` on a thread of its own and waits a bounded time for it. A restore that never
// returns cannot be stopped, so the test then says so and ends the process.
void restoreOrEnd (SorvantiProcessor& processor, const std::vector<std::uint8_t>& block, const std::string& what)
{
    std::promise<void> done;
    auto returned = done.get_future();
    std::thread worker ([&] {
        restore (processor, block);
        done.set_value();
    });

    if (returned.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        std::fprintf (stderr, "The restore of \"%s\" has not returned.\n", what.c_str());
        std::_Exit (1);
    }
    worker.join();
}

// Every parameter holds a finite value inside its range.
void expectFiniteAndInRange (SorvantiProcessor& processor, const std::string& what)
{
    for (const auto& p : parameterCases)
    {
        const auto value = valueOf (processor, p.id);
        const auto& range = processor.apvts.getParameter (p.id)->getNormalisableRange();
        EXPECT_TRUE (std::isfinite (value)) << what << " " << p.id;
        EXPECT_GE (value, range.start) << what << " " << p.id;
        EXPECT_LE (value, range.end) << what << " " << p.id;
    }
}

// Each parameter is named by one child of the parameter state's tree, which holds the parameter's
// value as a number.
void expectTreeHoldsTheParameterValues (SorvantiProcessor& processor, const std::string& what)
{
    for (const auto& p : parameterCases)
    {
        int named = 0;
        for (const auto& child : processor.apvts.state)
        {
            if (child.getProperty ("id").toString() != p.id)
                continue;
            ++named;
            const auto& value = child.getProperty ("value");
            ASSERT_TRUE (value.isDouble()) << what << " " << p.id;
            EXPECT_EQ ((float) (double) value, valueOf (processor, p.id)) << what << " " << p.id;
        }
        EXPECT_EQ (named, 1) << what << " " << p.id;
    }
}

// A save restores in a fresh processor, which then holds the same sixteen values.
void expectSaveRestoresTheSameValues (SorvantiProcessor& processor, const std::string& what)
{
    const auto block = saveState (processor);
    SorvantiProcessor fresh;
    restore (fresh, block);
    EXPECT_TRUE (fresh.snapRequest.load()) << what << ": the save is not accepted";
    for (const auto& p : parameterCases)
        EXPECT_EQ (valueOf (fresh, p.id), valueOf (processor, p.id)) << what << " " << p.id;
}

// Hostile state files: each must return, leave finite parameters inside their ranges and, when it
// is accepted, leave a tree whose children hold the values the parameters took, so that a save
// (also after a later change) restores the same values in a fresh processor. A sanitizer report
// in any row fails the run.
TEST_F (PluginState, HostileBlocksNeitherHangNorCrashAndEverySaveRestoresTheSameValues)
{
    const std::string declaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
    const std::string input (stv::ids::input);
    const std::string direct (stv::ids::direct);
    const auto param = [] (const std::string& id, const std::string& value)
    { return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>"; };
    const auto wrap = [&] (const std::string& inner) { return declaration + "<PARAMS>" + inner + "</PARAMS>"; };
    const auto repeated = [] (const std::string& s, int n)
    {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };
    // Attributes a0="0" to a<n-1>="0".
    const auto attributes = [] (int n)
    {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += " a" + std::to_string (i) + "=\"0\"";
        return r;
    };
    // All sixteen parameters at 0 but Input at 5, and the three image hashes: 35 attributes.
    std::string allParameters;
    for (const char* id : stv::ids::all)
        allParameters += param (id, id == input ? "5" : "0");
    const std::string hashes (" promU15=\"0\" promU35=\"0\" promADS1=\"0\"");
    const std::string cutValue = declaration + "<PARAMS>" + param (direct, "1") + "<PARAM id=\"" + input + "\" value=\"5";

    struct Case
    {
        std::string what;
        std::vector<std::uint8_t> block;
        bool accepted;
        float input;  // Input after the restore, which starts with Input at 3 and Program at 13
    };
    const std::vector<Case> cases {
        // JUCE's parser loops for ever on a processing instruction followed by text in an element.
        { "processing instruction and text inside an element",
          makeRawBlock (wrap ("<?pi?>text" + param (input, "5"))), false, 3.0f },
        { "processing instruction and text after a child",
          makeRawBlock (wrap (param (input, "5") + "<?pi x?> text")), false, 3.0f },
        // Text cut inside a multi-byte sequence, with no zero byte after it.
        { "value cut after 0xC3", makeRawBlock (cutValue + "\xc3", false), false, 3.0f },
        { "value cut after 0xF0 0x9F 0x98", makeRawBlock (cutValue + "\xf0\x9f\x98", false), false, 3.0f },
        { "invalid UTF-8 inside a number", makeRawBlock (wrap (param (input, "20\xb1.0"))), false, 3.0f },
        { "surrogate encoded in UTF-8", makeRawBlock (wrap (param (input, "5") + "<X a=\"\xed\xa0\x80\"/>")), false, 3.0f },
        // A binary attribute whose value declares about 2 GB.
        { "base64 attribute on the root",
          makeRawBlock (declaration + "<PARAMS base64:blob=\"2147483647.AAAA\">" + param (input, "5") + "</PARAMS>"),
          false, 3.0f },
        { "base64 attribute on a foreign grandchild",
          makeRawBlock (wrap (param (input, "5") + "<X><Y base64:b=\"2147483647.AAAA\"/></X>")), false, 3.0f },
        // Exponents that overflow JUCE's number reader: the value is not taken, the rest is.
        { "exponent of ten digits", makeRawBlock (wrap (param (input, "1e9999999999") + param (direct, "1"))), true, 3.0f },
        { "negative exponent of ten digits", makeRawBlock (wrap (param (input, "1e-9999999999") + param (direct, "1"))), true, 3.0f },
        { "e inserted into a saved value", makeRawBlock (wrap (param (input, "3.3e69999885559082") + param (direct, "1"))), true, 3.0f },
        { "value with trailing text", makeRawBlock (wrap (param (input, "5x") + param (direct, "1"))), true, 3.0f },
        { "value infinite", makeRawBlock (wrap (param (input, "inf") + param (direct, "1"))), true, 3.0f },
        // Repeats: JUCE reads the first copy of an attribute and the last child of a parameter.
        { "value attribute twice",
          makeRawBlock (wrap ("<PARAM id=\"" + input + "\" value=\"3.37\" value=\"0.5\"/>")), true, 3.37f },
        { "id attribute twice",
          makeRawBlock (wrap ("<PARAM id=\"" + input + "\" id=\"" + direct + "\" value=\"4\"/>")), true, 4.0f },
        { "two children for one parameter", makeRawBlock (wrap (param (input, "2") + param (input, "6"))), true, 6.0f },
        // Values the parameters hold differently: held to the range, snapped to the steps.
        { "values outside the range and between steps",
          makeRawBlock (wrap (param (input, "3.004") + param (stv::ids::program, "12.6") + param (direct, "25")
                              + param (stv::ids::reverbTime, "0.4") + param (stv::ids::echoDelay, "1e3")
                              + param (stv::ids::outputTrim, "-30.01"))),
          true, 3.0f },
        // No "PARAM" children: the sixteen that the restore adds would make the next save exceed
        // the tag limit, and every later restore would ignore it.
        { "1010 foreign children", makeRawBlock (wrap (repeated ("<X/>", 1010))), false, 3.0f },
        { "foreign children nested 510 deep",
          makeRawBlock (wrap (repeated ("<X>", 510) + repeated ("</X>", 510))), false, 3.0f },
        // Attributes whose restore and save take time to the square of their number: refused past
        // 1024, also when only the sixteen children and three hashes of the restore pass it.
        { "20000 attributes on the root",
          makeRawBlock (declaration + "<PARAMS" + attributes (20000) + ">" + param (input, "5") + "</PARAMS>"), false, 3.0f },
        { "1000 attributes and no parameter children",
          makeRawBlock (declaration + "<PARAMS" + attributes (1000) + "/>"), false, 3.0f },
        { "exactly 1024 attributes with the parameters and hashes",
          makeRawBlock (declaration + "<PARAMS" + hashes + attributes (1024 - 35) + ">" + allParameters + "</PARAMS>"),
          true, 5.0f },
        // A character reference cut by the end of the text, read past it by JUCE's parser.
        { "hexadecimal reference at the end of the text", makeRawBlock (declaration + "<PARAMS a=\"&#x"), false, 3.0f },
        // An unknown entity is parsed again as markup, here with a reference that its end cuts.
        { "unknown entity holding markup",
          makeRawBlock (wrap (param (input, "5") + "&<X a=\"&#x1;")), false, 3.0f },
    };

    for (const auto& c : cases)
    {
        SorvantiProcessor processor;
        setValue (processor, stv::ids::input, 3.0f);
        setValue (processor, stv::ids::program, 13.0f);
        saveState (processor);  // as after any save, the tree holds the current values
        const auto treeBefore = processor.apvts.state.toXmlString();

        restoreOrEnd (processor, c.block, c.what);

        EXPECT_EQ (processor.snapRequest.load(), c.accepted) << c.what;
        EXPECT_NEAR (valueOf (processor, stv::ids::input), c.input, 1e-4) << c.what;
        expectFiniteAndInRange (processor, c.what);

        if (c.accepted)
            expectTreeHoldsTheParameterValues (processor, c.what);
        else
            EXPECT_EQ (processor.apvts.state.toXmlString(), treeBefore) << c.what;

        expectSaveRestoresTheSameValues (processor, c.what);
        setValue (processor, stv::ids::input, 1.23f);
        expectSaveRestoresTheSameValues (processor, c.what + ", then Input changed");
    }
}
} // namespace
