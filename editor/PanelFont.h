#pragma once

#include <juce_graphics/juce_graphics.h>

// The panel typeface, made once from the embedded VT323 font and shared by every panel font.
const juce::Typeface::Ptr& getPanelTypeface();

// A font on the panel typeface with the given height in pixels.
juce::Font makePanelFont (float height);
