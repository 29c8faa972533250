#pragma once

#include <juce_graphics/juce_graphics.h>

// The ten colours of the front panel. Every colour the editor draws with is one of these,
// or a shade derived from one at the point of use (withAlpha, brighter, darker).
namespace stv::palette
{
inline const juce::Colour panel { 0xff1e3038 };     // panel background, station bodies, dial cap
inline const juce::Colour copper { 0xffc8763c };    // rules and frames, dial value arc, echo tap
inline const juce::Colour amber { 0xffd67c30 };     // lamps, value text, output taps, dial pointer
inline const juce::Colour brass { 0xffb89a5a };     // station frames, dial ring, reverb taps
inline const juce::Colour ink { 0xffcfd6d8 };       // light text
inline const juce::Colour dim { 0xff7f8c90 };       // grey: ticks, second lines, grid, inactive taps
inline const juce::Colour well { 0xff0e171b };      // near-black wells
inline const juce::Colour ledGreen { 0xff7fbf6a };  // the -15 and -30 peak lamps
inline const juce::Colour ledYellow { 0xffe0c050 }; // the -6 peak lamp
inline const juce::Colour ledRed { 0xffe0503c };    // the LIMIT peak lamp
} // namespace stv::palette
