/*
 * Checks the sixteen host parameters of SorvantiProcessor against fixed tables: ids, names,
 * ranges, defaults, labels, texts and JUCE parameter classes, in layout order. expectedParameters
 * and expectedProgramNames are the reference. Each test builds a fresh processor and reads its
 * parameters through getParameters or through apvts by id. The text helpers knobValueText,
 * echoDelayText and outputTrimText are tested alone and then through the parameters that use them.
 * The conversion from text back to value is checked for clamping, exact matching and snapping.
 */
#include "plugin/Parameters.h"
#include "plugin/SorvantiProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// One row of the reference table: the range and default in plain units as the layout declares
// them, and the texts a host shows at the default.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    // In plain units; the interval is 1 for the choices and the integer parameter.
    float start;
    float end;
    float interval;
    // Plain default; the normalised default a host sees is derived from it and the range.
    float defaultValue;
    const char* label;
    // The text getCurrentValueAsText gives at the default, which for a choice is the chosen name.
    const char* defaultText;
};

// The sixteen parameters as a host sees them, in layout order.
const ExpectedParameter expectedParameters[] = {
    { "/Sorvanti/Front/Input", "Input", 0.0f, 10.0f, 0.01f, 7.0f, "", "7.0" },
    { "/Sorvanti/Front/Direct", "Direct", 0.0f, 10.0f, 0.01f, 7.0f, "", "7.0" },
    { "/Sorvanti/Front/Delays_1_2", "Delays 1 2", 0.0f, 10.0f, 0.01f, 7.0f, "", "7.0" },
    { "/Sorvanti/Front/Delays_3_4", "Delays 3 4", 0.0f, 10.0f, 0.01f, 6.0f, "", "6.0" },
    { "/Sorvanti/Front/Delays_5_6", "Delays 5 6", 0.0f, 10.0f, 0.01f, 5.0f, "", "5.0" },
    { "/Sorvanti/Front/Delays_7_8", "Delays 7 8", 0.0f, 10.0f, 0.01f, 4.0f, "", "4.0" },
    { "/Sorvanti/Front/Feedback", "Feedback", 0.0f, 10.0f, 0.01f, 4.0f, "", "4.0" },
    { "/Sorvanti/Front/LF_EQ", "LF EQ", 0.0f, 10.0f, 0.01f, 10.0f, "", "10.0" },
    { "/Sorvanti/Front/HF_EQ", "HF EQ", 0.0f, 10.0f, 0.01f, 10.0f, "", "10.0" },
    { "/Sorvanti/Front/Feedback_Source", "Feedback Source", 0.0f, 1.0f, 1.0f, 0.0f, "", "Reverb" },
    { "/Sorvanti/Front/Reverb_Time", "Reverb Time", 0.0f, 1.0f, 1.0f, 0.0f, "", "Medium" },
    { "/Sorvanti/Front/Program", "Program", 0.0f, 15.0f, 1.0f, 1.0f, "", "Room 2" },
    { "/Sorvanti/Front/Output_Mode", "Output Mode", 0.0f, 1.0f, 1.0f, 0.0f, "", "Mixed" },
    { "/Sorvanti/Front/Echo_Delay", "Echo Delay", 1.0f, 255.0f, 1.0f, 120.0f, "ms", "120 ms" },
    { "/Sorvanti/Plugin/Output_Trim", "Output Trim", -24.0f, 12.0f, 0.1f, 0.0f, "dB", "0.0 dB" },
    { "/Sorvanti/Plugin/Converter_Idle", "Converter Idle", 0.0f, 1.0f, 1.0f, 0.0f, "", "Quiet" },
};

// Program choices in index order; index 1, "Room 2", is the layout's default.
const char* const expectedProgramNames[] = { "Room 1", "Room 2",   "Room 3",  "Room 4",   "Comb 6",    "Comb 10",
                                             "Comb 22", "Comb 38", "Fatty",   "Cloud",    "Slap I",    "Slap II",
                                             "Slap III", "Repeats 2", "Repeats 3", "Repeats 4" };
} // namespace

TEST (ParameterLayout, SixteenParametersWithTheirIdsRangesDefaultsAndLabels)
{
    SorvantiProcessor processor;
    const auto& parameters = processor.getParameters();
    // The loops below index 0 to 15 directly, so the count is checked first.
    ASSERT_EQ (parameters.size(), 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);

        // Every parameter must be ranged, or the id and range checks below could not run.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected.id);
        // stv::ids::all lists the ids in the same order as the parameters.
        EXPECT_EQ (juce::String (stv::ids::all[(size_t) i]), expected.id);
        // A length limit of 100 leaves every name whole.
        EXPECT_EQ (ranged->getName (100), expected.name);
        EXPECT_EQ (ranged->getLabel(), expected.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, expected.start);
        EXPECT_EQ (range.end, expected.end);
        EXPECT_EQ (range.interval, expected.interval);
        // A skew of 1 with no symmetric skew keeps the mapping linear, which the normalised
        // default below relies on.
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // Linear mapping from plain units to 0..1: Echo Delay gives (120 - 1) / (255 - 1) =
        // 119/254, and Output Trim gives (0 + 24) / 36 = 2/3.
        const float normalisedDefault = (expected.defaultValue - expected.start) / (expected.end - expected.start);
        EXPECT_FLOAT_EQ (ranged->getDefaultValue(), normalisedDefault);
        EXPECT_EQ (ranged->getCurrentValueAsText(), expected.defaultText);

        // The raw value the audio callback reads is the plain default.
        EXPECT_EQ (processor.paramValues[(size_t) i]->load(), expected.defaultValue);

        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    // Index 13 is Echo Delay, an integer parameter; index 11 is Program, a choice.
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (parameters[13]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (parameters[11]), nullptr);
    // The nine front knobs and Output Trim (index 14) are floats; the remaining four are the
    // two-way choices checked in ProgramNamesAndChoiceTexts.
    for (int knob = 0; knob < 9; ++knob)
        EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameters[knob]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameters[14]), nullptr);
}

TEST (ParameterLayout, NormalisedDefaultsAsAHostSeesThem)
{
    SorvantiProcessor processor;
    const auto& parameters = processor.getParameters();

    // Input: (7 - 0) / 10 = 0.7. LF EQ and HF EQ default to their maximum, so both give 1.
    EXPECT_FLOAT_EQ (parameters[0]->getDefaultValue(), 0.7f);
    EXPECT_FLOAT_EQ (parameters[7]->getDefaultValue(), 1.0f);
    EXPECT_FLOAT_EQ (parameters[8]->getDefaultValue(), 1.0f);
    // A Program default of 1 on 0..15 gives 1/15.
    EXPECT_FLOAT_EQ (parameters[11]->getDefaultValue(), 1.0f / 15.0f);
    EXPECT_FLOAT_EQ (parameters[13]->getDefaultValue(), 119.0f / 254.0f);
    EXPECT_FLOAT_EQ (parameters[14]->getDefaultValue(), 24.0f / 36.0f);
}

TEST (ParameterLayout, ProgramNamesAndChoiceTexts)
{
    ASSERT_EQ (stv::programNames.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_STREQ (stv::programNames[i], expectedProgramNames[i]);

    SorvantiProcessor processor;
    auto* program = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (stv::ids::program));
    ASSERT_NE (program, nullptr);
    ASSERT_EQ (program->choices.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (program->choices[i], expectedProgramNames[i]);
    // getText is reached through the base class, where it is public.
    juce::AudioProcessorParameter& programBase = *program;
    // convertTo0to1 maps choice index 1 to 1/15, and getText turns that back into the choice's
    // name.
    EXPECT_EQ (programBase.getText (program->convertTo0to1 (1.0f), 100), "Room 2");
    EXPECT_EQ (programBase.getText (program->convertTo0to1 (15.0f), 100), "Repeats 4");

    const struct
    {
        const char* id;
        const char* first;
        const char* second;
    } twoWay[] = {
        { stv::ids::feedbackSource, "Reverb", "Echo" },
        { stv::ids::reverbTime, "Medium", "Long" },
        { stv::ids::outputMode, "Mixed", "Dry" },
        { stv::ids::converterIdle, "Quiet", "Toggling" },
    };
    // Each two-way choice has exactly these two texts in this order, and normalised 1 selects the
    // second.
    for (const auto& c : twoWay)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (c.id));
        ASSERT_NE (choice, nullptr) << c.id;
        EXPECT_EQ (choice->choices, juce::StringArray (c.first, c.second)) << c.id;
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (choice)->getText (1.0f, 100), c.second) << c.id;
    }
}

TEST (ParameterLayout, ValueTexts)
{
    const struct
    {
        float value;
        const char* text;
    } knobs[] = { { 7.0f, "7.0" }, { 10.0f, "10.0" }, { 0.0f, "0.0" }, { 6.53f, "6.5" }, { 6.25f, "6.2" }, { 6.75f, "6.8" } };
    // 6.53 gives 6.5. The halfway values fix how ties come out: 6.25 gives 6.2 and 6.75 gives 6.8.
    for (const auto& k : knobs)
    {
        EXPECT_EQ (stv::knobValueText (k.value, 100), k.text) << k.value;
        // A length limit of 1 must not shorten the text, so knob texts ignore the limit.
        EXPECT_EQ (stv::knobValueText (k.value, 1), k.text) << k.value;
    }

    EXPECT_EQ (stv::echoDelayText (120, 100), "120 ms");
    // The echo texts also stay whole with limits of 2 and 0.
    EXPECT_EQ (stv::echoDelayText (1, 2), "1 ms");
    EXPECT_EQ (stv::echoDelayText (255, 0), "255 ms");

    const struct
    {
        float value;
        const char* text;
    } trims[] = { { 0.0f, "0.0 dB" }, { 3.5f, "+3.5 dB" }, { 12.0f, "+12.0 dB" }, { -24.0f, "-24.0 dB" }, { -0.1f, "-0.1 dB" } };
    // Positive trims carry a plus sign; zero and negative values do not.
    for (const auto& t : trims)
        EXPECT_EQ (stv::outputTrimText (t.value, 100), t.text) << t.value;

    // A value that is not a number gets no plus sign.
    EXPECT_FALSE (stv::outputTrimText (std::numeric_limits<float>::quiet_NaN(), 100).startsWithChar ('+'));

    // The parameters use these texts.
    SorvantiProcessor processor;
    auto* trim = processor.apvts.getParameter (stv::ids::outputTrim);
    // Through the parameter, 3.5 dB goes to 0..1 and back before formatting, and it still reads
    // "+3.5 dB".
    EXPECT_EQ (trim->getText (trim->convertTo0to1 (3.5f), 100), "+3.5 dB");
    EXPECT_EQ (trim->getText (trim->convertTo0to1 (-24.0f), 100), "-24.0 dB");
    auto* input = processor.apvts.getParameter (stv::ids::input);
    EXPECT_EQ (input->getText (input->convertTo0to1 (7.0f), 100), "7.0");
    auto* echo = processor.apvts.getParameter (stv::ids::echoDelay);
    EXPECT_EQ (echo->getText (echo->convertTo0to1 (120.0f), 100), "120 ms");
}

TEST (ParameterLayout, TextToValueUsesTheDefaultConversions)
{
    SorvantiProcessor processor;

    auto* echo = processor.apvts.getParameter (stv::ids::echoDelay);
    // "120 ms" parses to 120, and "999" lies above the range and is held at 255.
    EXPECT_EQ (echo->convertFrom0to1 (echo->getValueForText ("120 ms")), 120.0f);
    EXPECT_EQ (echo->convertFrom0to1 (echo->getValueForText ("999")), 255.0f);

    auto* reverbTime = processor.apvts.getParameter (stv::ids::reverbTime);
    EXPECT_EQ (reverbTime->convertFrom0to1 (reverbTime->getValueForText ("Long")), 1.0f);
    // Choice lookup matches the text exactly: "long" names no choice, and the value falls back to
    // index 0, "Medium".
    EXPECT_EQ (reverbTime->convertFrom0to1 (reverbTime->getValueForText ("long")), 0.0f);

    // Knob values snap to steps of 0.01 from 0.
    auto* feedback = processor.apvts.getParameter (stv::ids::feedback);
    // 3.456 with an interval of 0.01 snaps to the nearest step, 3.46.
    EXPECT_NEAR (feedback->convertFrom0to1 (feedback->convertTo0to1 (3.456f)), 3.46f, 1e-6f);
}
