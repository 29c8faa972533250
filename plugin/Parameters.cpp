/*
 * Builds the processor's sixteen parameters: nine linear knobs from 0 to 10, five choices, an
 * integer echo delay and a float output trim. Each has ParameterID version 1 and is added in the
 * order of ids::all, so ParamIndex positions and lookups by ID name the same parameter. The three
 * text functions are what hosts show for knob, delay and trim values.
 */
#include "plugin/Parameters.h"

namespace stv
{
namespace
{
// One front-panel knob: 0 to 10 in steps of 0.01, linear.
void addKnobParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                       const juce::AudioParameterFloatAttributes& attributes,
                       const juce::String& id,
                       const juce::String& name,
                       float defaultValue)
{
    // Skew 1.0 keeps the knob linear, and the 0.01 interval snaps any value set on it, a restored
    // one included, to hundredths.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                             name,
                                                             juce::NormalisableRange<float> (0.0f, 10.0f, 0.01f, 1.0f),
                                                             defaultValue,
                                                             attributes));
}

void addChoiceParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                         const juce::String& id,
                         const juce::String& name,
                         const juce::StringArray& choices,
                         int defaultIndex)
{
    // The choice's raw value is its index, so two choices give a range of 0 to 1; defaultIndex
    // must name one of them.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 },
                                                              name,
                                                              choices,
                                                              defaultIndex,
                                                              juce::AudioParameterChoiceAttributes()));
}
} // namespace

juce::String knobValueText (float value, int)
{
    // The maximum length is ignored; a value of 7.0f reads "7.0".
    return juce::String (static_cast<double> (value), 1);
}

juce::String echoDelayText (int value, int)
{
    // The maximum length is ignored; 120 reads "120 ms".
    return juce::String (value) + " ms";
}

juce::String outputTrimText (float value, int maximumLength)
{
    // Only values above zero get the plus; negatives already carry a minus, so 3.5 reads "+3.5
    // dB", -3.5 reads "-3.5 dB" and 0 reads "0.0 dB".
    return (value > 0.0f ? "+" : "") + knobValueText (value, maximumLength) + " dB";
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // All nine knobs share this one attributes object, so they all show one decimal.
    const auto knobAttributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (knobValueText);

    addKnobParameter (layout, knobAttributes, ids::input, "Input", 7.0f);
    addKnobParameter (layout, knobAttributes, ids::direct, "Direct", 7.0f);
    addKnobParameter (layout, knobAttributes, ids::delayPairs[0], "Delays 1 2", 7.0f);
    addKnobParameter (layout, knobAttributes, ids::delayPairs[1], "Delays 3 4", 6.0f);
    addKnobParameter (layout, knobAttributes, ids::delayPairs[2], "Delays 5 6", 5.0f);
    addKnobParameter (layout, knobAttributes, ids::delayPairs[3], "Delays 7 8", 4.0f);
    addKnobParameter (layout, knobAttributes, ids::feedback, "Feedback", 4.0f);
    addKnobParameter (layout, knobAttributes, ids::lfEq, "LF EQ", 10.0f);
    addKnobParameter (layout, knobAttributes, ids::hfEq, "HF EQ", 10.0f);

    juce::StringArray programs;
    // programNames has sixteen entries, so the Program choice has indexes 0 to 15, and its default
    // index 1 is "Room 2".
    for (const auto* name : programNames)
        programs.add (name);

    addChoiceParameter (layout, ids::feedbackSource, "Feedback Source", { "Reverb", "Echo" }, 0);
    addChoiceParameter (layout, ids::reverbTime, "Reverb Time", { "Medium", "Long" }, 0);
    addChoiceParameter (layout, ids::program, "Program", programs, 1);
    addChoiceParameter (layout, ids::outputMode, "Output Mode", { "Mixed", "Dry" }, 0);

    // Whole milliseconds from 1 to 255 with a default of 120; zero is outside the range.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { ids::echoDelay, 1 },
                                                           "Echo Delay",
                                                           1,
                                                           255,
                                                           120,
                                                           juce::AudioParameterIntAttributes()
                                                               .withLabel ("ms")
                                                               .withStringFromValueFunction (echoDelayText)));

    // The trim runs from -24 to +12 dB in steps of 0.1, with 0 dB as the default, so by default
    // the output level is left as it is.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids::outputTrim, 1 },
                                                             "Output Trim",
                                                             juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f, 1.0f),
                                                             0.0f,
                                                             juce::AudioParameterFloatAttributes()
                                                                 .withLabel ("dB")
                                                                 .withStringFromValueFunction (outputTrimText)));

    // Added last, so it sits at converterIdleIndex, position 15, as ids::all requires.
    addChoiceParameter (layout, ids::converterIdle, "Converter Idle", { "Quiet", "Toggling" }, 0);

    return layout;
}
} // namespace stv
