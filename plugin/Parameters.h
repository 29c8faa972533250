#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace stv
{
// Parameter IDs (version 1). Front-panel controls live under "/Sorvanti/Front/",
// the plug-in's own options under "/Sorvanti/Plugin/". Plain literals, so they exist
// before any static object and outlive every processor.
namespace ids
{
    inline constexpr const char* input = "/Sorvanti/Front/Input";
    inline constexpr const char* direct = "/Sorvanti/Front/Direct";
    inline constexpr std::array<const char*, 4> delayPairs { "/Sorvanti/Front/Delays_1_2",
                                                             "/Sorvanti/Front/Delays_3_4",
                                                             "/Sorvanti/Front/Delays_5_6",
                                                             "/Sorvanti/Front/Delays_7_8" };
    inline constexpr const char* feedback = "/Sorvanti/Front/Feedback";
    inline constexpr const char* lfEq = "/Sorvanti/Front/LF_EQ";
    inline constexpr const char* hfEq = "/Sorvanti/Front/HF_EQ";
    inline constexpr const char* feedbackSource = "/Sorvanti/Front/Feedback_Source";
    inline constexpr const char* reverbTime = "/Sorvanti/Front/Reverb_Time";
    inline constexpr const char* program = "/Sorvanti/Front/Program";
    inline constexpr const char* outputMode = "/Sorvanti/Front/Output_Mode";
    inline constexpr const char* echoDelay = "/Sorvanti/Front/Echo_Delay";
    inline constexpr const char* outputTrim = "/Sorvanti/Plugin/Output_Trim";
    inline constexpr const char* converterIdle = "/Sorvanti/Plugin/Converter_Idle";

    // All sixteen IDs in layout order (the order of the processor's parameter list).
    inline constexpr std::array<const char*, 16> all {
        input, direct, delayPairs[0], delayPairs[1], delayPairs[2], delayPairs[3], feedback, lfEq, hfEq,
        feedbackSource, reverbTime, program, outputMode, echoDelay, outputTrim, converterIdle
    };
} // namespace ids

// Layout positions of the sixteen parameters.
enum ParamIndex : int
{
    inputIndex = 0,
    directIndex,
    delays12Index,
    delays34Index,
    delays56Index,
    delays78Index,
    feedbackIndex,
    lfEqIndex,
    hfEqIndex,
    feedbackSourceIndex,
    reverbTimeIndex,
    programIndex,
    outputModeIndex,
    echoDelayIndex,
    outputTrimIndex,
    converterIdleIndex,
    parameterCount
};

// The sixteen program names: bank I at 0-7, bank II at 8-15.
inline constexpr std::array<const char*, 16> programNames { "Room 1",  "Room 2",    "Room 3",    "Room 4",
                                                            "Comb 6",  "Comb 10",   "Comb 22",   "Comb 38",
                                                            "Fatty",   "Cloud",     "Slap I",    "Slap II",
                                                            "Slap III", "Repeats 2", "Repeats 3", "Repeats 4" };

// A knob position with one decimal, e.g. "7.0".
juce::String knobValueText (float value, int maximumLength);

// The echo delay in milliseconds, e.g. "120 ms".
juce::String echoDelayText (int value, int maximumLength);

// The output trim with an explicit plus sign above zero, e.g. "+3.5 dB".
juce::String outputTrimText (float value, int maximumLength);

// The sixteen parameters in layout order, for the processor's parameter state.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace stv
