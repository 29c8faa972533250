#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace stv
{
// The editor's look and feel: JUCE's V4 look with the panel's own rotary dial. Installed on the
// editor only, so JUCE's menus and message boxes keep the default look.
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    // A dark disc with a ring, eleven ticks, a copper value arc, a shaded cap and an amber pointer.
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
} // namespace stv
