/*
 * Draws the panel's rotary dial for every slider that uses this look and feel, all from one radius
 * r taken from the slider's bounds. Each ring, the ticks, the value arc, the cap and the pointer
 * are sized as fractions of r around the same centre.
 */
#include "editor/LookAndFeel.h"

#include "editor/Palette.h"

#include <cmath>

namespace stv
{
void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                    float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                    juce::Slider&)
{
    const auto area = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (2.0f);
    // Half the shorter side of the area after a 2 px inset, clamped at zero; for example, a 110 by
    // 160 knob gives a 106 by 156 area and r of 53.
    const auto r = juce::jmin (juce::jmax (0.0f, area.getWidth()), juce::jmax (0.0f, area.getHeight())) / 2.0f;
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();
    // A linear map from position to angle; with the knob's 1.25π to 2.75π range, position 0.5
    // gives 2π, which is 12 o'clock.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // Angles run clockwise from 12 o'clock: (cx + rho sin a, cy - rho cos a).
    const auto pointAt = [cx, cy] (float theta, float rho) {
        return juce::Point<float> (cx + rho * std::sin (theta), cy - rho * std::cos (theta));
    };
    const auto circle = [cx, cy] (float radius) {
        return juce::Rectangle<float> (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    };

    g.setColour (palette::well);
    g.fillEllipse (circle (r));

    g.setColour (palette::brass.withAlpha (0.55f));
    g.drawEllipse (circle (r - 1.0f), 1.2f);

    g.setColour (palette::dim.withAlpha ((juce::uint8) 0x99));
    for (int i = 0; i <= 10; ++i)
    {
        const auto theta = rotaryStartAngle + (float) i * (rotaryEndAngle - rotaryStartAngle) / 10.0f;
        // The start, middle and end ticks run further inwards (to 0.80 r) than the other eight
        // (0.86 r).
        const auto inner = (i == 0 || i == 5 || i == 10) ? 0.80f : 0.86f;
        g.drawLine (juce::Line<float> (pointAt (theta, 0.93f * r), pointAt (theta, inner * r)), 1.0f);
    }

    const auto arcRadius = 0.74f * r;
    // Skipped when r is zero, so the arc never gets a zero radius.
    if (arcRadius > 0.0f)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
        g.setColour (palette::copper);
        g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const auto rc = 0.62f * r;
    g.setGradientFill (juce::ColourGradient (palette::panel.brighter (0.35f), cx - 0.4f * rc, cy - 0.6f * rc,
                                             palette::panel.darker (0.6f), cx + 0.5f * rc, cy + 0.8f * rc, true));
    g.fillEllipse (circle (rc));

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawEllipse (circle (rc), 1.5f);

    juce::Path pointer;
    // The pointer is built upright about the origin, spanning 0.95 rc to 0.40 rc above the centre.
    // It is then rotated clockwise by the angle and moved onto the centre.
    pointer.addRoundedRectangle (-2.0f, -0.95f * rc, 4.0f, 0.55f * rc, 2.0f, 2.0f, true, true, true, true);
    g.setColour (palette::amber);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}
} // namespace stv
