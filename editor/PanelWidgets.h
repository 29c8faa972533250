#pragma once

#include "editor/Palette.h"
#include "editor/PanelFont.h"
#include "plugin/Parameters.h"
#include "plugin/SorvantiProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <memory>

// The widgets of the front panel. Each draws itself with the palette and the panel font, and the
// ones bound to a parameter change it only through an attachment and change their look only from
// the attachment's callback, so a host or a restored state reaches them exactly as a click does.
namespace
{
// Rounds each of x, y, width and height to the nearest integer on its own.
inline juce::Rectangle<int> roundEach (juce::Rectangle<float> r)
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()),
             juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
}

//==============================================================================
// A push button drawn as a lit station key: shaded body with a shadow, an amber lamp on the left
// and one or two lines of text. A click is a release inside the station.
class Station : public juce::Component
{
public:
    Station() { setMouseCursor (juce::MouseCursor::PointingHandCursor); }

    // Assigns lamp and texts and repaints once, but only when one of them changes.
    void setState (bool newOn, const juce::String& newText, const juce::String& newSubText)
    {
        if (newOn == on && newText == text && newSubText == subText)
            return;

        on = newOn;
        text = newText;
        subText = newSubText;
        repaint();
    }

    void mouseDown (const juce::MouseEvent&) override
    {
        down = true;
        repaint();
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        down = false;
        repaint();

        if (e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < getHeight() && onClick)
            onClick();
    }

    void paint (juce::Graphics& g) override
    {
        using namespace stv;
        const auto bodyW = juce::jmax (0.0f, (float) getWidth() - 4.0f);
        const auto bodyH = juce::jmax (0.0f, (float) getHeight() - 4.0f);
        const auto y0 = down ? 3.5f : 2.0f;
        const juce::Rectangle<float> body (2.0f, y0, bodyW, bodyH);

        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle ({ 2.0f, 4.0f, bodyW, bodyH }, 5.0f);

        const auto top = down ? palette::panel.darker (0.5f) : palette::panel.brighter (0.25f);
        const auto bottom = down ? palette::panel.darker (0.2f) : palette::panel.darker (0.35f);
        g.setGradientFill (juce::ColourGradient (top, 2.0f, 2.0f, bottom, 2.0f, 2.0f + bodyH, false));
        g.fillRoundedRectangle (body, 5.0f);

        g.setColour (palette::brass.withAlpha (on ? 0.8f : 0.4f));
        g.drawRoundedRectangle (body, 5.0f, 1.0f);

        const juce::Rectangle<float> inner (10.0f, y0 + 4.0f, juce::jmax (0.0f, bodyW - 16.0f),
                                            juce::jmax (0.0f, bodyH - 8.0f));

        const auto column = juce::jmin (16.0f, inner.getWidth());
        const juce::Rectangle<float> lamp (10.0f + (column - 12.0f) / 2.0f,
                                           inner.getY() + (inner.getHeight() - 12.0f) / 2.0f, 12.0f, 12.0f);
        if (on)
        {
            g.setColour (palette::amber.withAlpha (0.3f));
            g.fillEllipse (lamp.expanded (3.0f));
            g.setColour (palette::amber.brighter (0.25f));
            g.fillEllipse (lamp);
        }
        else
        {
            g.setColour (palette::well.brighter (0.15f));
            g.fillEllipse (lamp);
        }
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (lamp, 1.0f);

        const auto gap = juce::jmin (6.0f, inner.getWidth() - column);
        const juce::Rectangle<float> textArea (10.0f + column + gap, inner.getY(),
                                               inner.getWidth() - column - gap, inner.getHeight());

        g.setColour (on ? palette::ink : palette::ink.withAlpha (0.75f));

        if (subText.isEmpty())
        {
            g.setFont (makePanelFont (juce::jmin (0.62f * inner.getHeight(), 22.0f)));
            g.drawFittedText (text, roundEach (textArea), juce::Justification::centredLeft, 2, 0.7f);
            return;
        }

        const auto firstLine = 0.55f * inner.getHeight();
        g.setFont (makePanelFont (20.0f));
        g.drawFittedText (text, roundEach ({ textArea.getX(), inner.getY(), textArea.getWidth(), firstLine }),
                          juce::Justification::bottomLeft, 1, 0.7f);

        g.setColour (palette::dim);
        g.setFont (makePanelFont (16.0f));
        g.drawFittedText (subText,
                          roundEach ({ textArea.getX(), inner.getY() + firstLine, textArea.getWidth(),
                                       inner.getHeight() - firstLine }),
                          juce::Justification::topLeft, 2, 0.8f);
    }

    juce::String text;
    juce::String subText;
    bool on = false;
    std::function<void()> onClick;
    bool down = false;
};

//==============================================================================
// A station bound to a two-choice parameter: shows the current choice's text, lights its lamp for
// the second choice, and a click selects the other choice as one complete gesture.
class Switch : public Station
{
public:
    Switch (juce::RangedAudioParameter& parameter, const juce::String& textForIndex0,
            const juce::String& textForIndex1, const juce::String& captionText)
        : offText (textForIndex0), onText (textForIndex1)
    {
        subText = captionText;
        attachment = std::make_unique<juce::ParameterAttachment> (
            parameter, [this] (float newValue) { switchValueChanged (newValue); }, nullptr);
        attachment->sendInitialUpdate();
        onClick = [this] { switchClicked(); };
    }

    juce::String offText;
    juce::String onText;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    int index = 0;

private:
    // The only place where the switch's look changes.
    void switchValueChanged (float newValue)
    {
        index = (int) newValue;
        on = index != 0;
        text = index != 0 ? onText : offText;
        repaint();
    }

    void switchClicked() { attachment->setValueAsCompleteGesture (index == 0 ? 1.0f : 0.0f); }
};

//==============================================================================
// One round peak lamp; the editor's timer switches it.
class PeakLed : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        const juce::Rectangle<float> lamp (3.0f, 3.0f, juce::jmax (0.0f, (float) getWidth() - 6.0f),
                                           juce::jmax (0.0f, (float) getHeight() - 6.0f));
        if (lit)
        {
            g.setColour (colour.withAlpha (0.3f));
            g.fillEllipse (lamp.expanded (3.0f));
            g.setColour (colour.brighter (0.2f));
            g.fillEllipse (lamp);
        }
        else
        {
            g.setColour (stv::palette::well.brighter (0.15f));
            g.fillEllipse (lamp);
        }
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (lamp, 1.0f);
    }

    juce::Colour colour;
    bool lit = false;
};

//==============================================================================
// A rotary dial (a slider drawn by the look and feel) with its value in a dark box beneath and a
// caption under that.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& captionText)
        : caption (captionText), param (state.getParameter (parameterID))
    {
        jassert (param != nullptr);
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        slider.setMouseDragSensitivity (220);
        addAndMakeVisible (slider);

        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
        slider.setDoubleClickReturnValue (true, (double) param->convertFrom0to1 (param->getDefaultValue()));
        slider.onValueChange = [this] { knobValueChanged(); };
    }

    void resized() override { slider.setBounds (0, 0, getWidth(), juce::jmin (getWidth(), getHeight())); }

    void paint (juce::Graphics& g) override
    {
        using namespace stv;
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();
        const auto dial = juce::jmin (w, h);
        const auto rest = h - dial;

        const auto band = juce::jmin (rest, 26.0f);
        const auto inset = juce::jmax (6.0f, 0.16f * w);
        const juce::Rectangle<float> box (inset, dial + 2.0f, juce::jmax (0.0f, w - 2.0f * inset),
                                          juce::jmax (0.0f, band - 4.0f));
        g.setColour (palette::well);
        g.fillRoundedRectangle (box, 3.0f);

        g.setColour (palette::amber);
        g.setFont (makePanelFont (22.0f));
        g.drawText (param->getCurrentValueAsText(), box, juce::Justification::centred, true);

        const auto captionHeight = juce::jmin (rest - band, 24.0f);
        g.setColour (palette::ink);
        g.setFont (makePanelFont (19.0f));
        g.drawFittedText (caption, roundEach ({ 0.0f, dial + band, w, captionHeight }),
                          juce::Justification::centred, 1, 0.7f);
    }

    juce::Slider slider;
    juce::String caption;
    juce::RangedAudioParameter* param = nullptr;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    void knobValueChanged() { repaint(); }
};

//==============================================================================
// A caption over a dark box showing an integer parameter's value; a vertical drag or the mouse
// wheel changes it one unit at a time.
class ValueBox : public juce::Component
{
public:
    ValueBox (juce::RangedAudioParameter& parameter, const juce::String& captionText)
        : param (&parameter), caption (captionText)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            parameter, [this] (float newValue) { valueBoxValueChanged (newValue); }, nullptr);
        attachment->sendInitialUpdate();
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        dragStartValue = value;
        dragStartY = e.y;
        attachment->beginGesture();
    }

    // One unit per 2 px (10 px with shift), always counted from where the drag began.
    void mouseDrag (const juce::MouseEvent& e) override
    {
        const auto pixelsPerUnit = e.mods.isShiftDown() ? 10.0f : 2.0f;
        const auto steps = std::trunc ((float) (dragStartY - e.y) / pixelsPerUnit);
        attachment->setValueAsPartOfGesture (clampToRange (std::round (dragStartValue + steps)));
    }

    void mouseUp (const juce::MouseEvent&) override { attachment->endGesture(); }

    // Every wheel step is one complete gesture; the event is not passed on to the parent. A wheel
    // turned while a button is held is ignored, so that a drag stays one gesture from press to release.
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        if (e.mods.isAnyMouseButtonDown())
            return;

        auto step = wheel.deltaY > 0.0f ? 1.0f : -1.0f;
        if (wheel.isReversed)
            step = -step;

        attachment->setValueAsCompleteGesture (clampToRange (std::round (value + step)));
    }

    void paint (juce::Graphics& g) override
    {
        using namespace stv;
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();

        const auto captionHeight = juce::jmin (h, 20.0f);
        g.setColour (palette::ink.withAlpha (0.85f));
        g.setFont (makePanelFont (18.0f));
        g.drawText (caption, juce::Rectangle<float> (0.0f, 0.0f, w, captionHeight), juce::Justification::centredLeft,
                    true);

        const juce::Rectangle<float> box (0.0f, captionHeight + 1.0f, juce::jmax (0.0f, w),
                                          juce::jmax (0.0f, h - captionHeight - 2.0f));
        g.setColour (palette::well);
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);

        g.setColour (palette::amber);
        g.setFont (makePanelFont (0.8f * box.getHeight()));
        g.drawText (param->getText (param->convertTo0to1 (value), 40),
                    juce::Rectangle<float> (8.0f, box.getY(), juce::jmax (0.0f, w - 16.0f), box.getHeight()),
                    juce::Justification::centredLeft, true);
    }

    juce::RangedAudioParameter* param = nullptr;
    juce::String caption;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float value = 0.0f;
    float dragStartValue = 0.0f;
    int dragStartY = 0;

private:
    // The only place where the shown value changes after construction.
    void valueBoxValueChanged (float newValue)
    {
        value = newValue;
        repaint();
    }

    float clampToRange (float v) const
    {
        const auto& range = param->getNormalisableRange();
        return juce::jlimit (range.start, range.end, v);
    }
};

//==============================================================================
// A live map of the delay taps on a 0 to 256 ms axis: the selected program's eight output taps,
// the fifteen reverb taps of the selected reverb time and the echo tap, both with their current
// modulation. It keeps no state: every paint reads the images, four parameters and the tap
// modulation from the processor afresh, so the editor's timer only has to repaint it.
class TapMap : public juce::Component
{
public:
    explicit TapMap (SorvantiProcessor& owner) : processor (owner) { setOpaque (true); }

    void paint (juce::Graphics& g) override
    {
        using namespace stv;
        const auto w = (float) getWidth();
        const auto h = (float) getHeight();
        g.fillAll (palette::well);

        // Plot area (10, 8, plotW, PH) above a label strip of 16 px.
        const auto plotW = juce::jmax (0.0f, w - 20.0f);
        const auto plotAndStrip = juce::jmax (0.0f, h - 16.0f);
        const auto plotH = plotAndStrip - juce::jmin (16.0f, plotAndStrip);
        const auto labelY = 8.0f + plotH;

        const auto program = rawValue (ids::program);
        const auto reverbTime = rawValue (ids::reverbTime);
        const auto feedbackSource = rawValue (ids::feedbackSource);
        const auto echoDelay = rawValue (ids::echoDelay);

        // 0 ms at x 36 (the left 26 px of the plot hold the lane labels), 256 ms at the right edge.
        const auto xOf = [plotW] (double ms) { return (float) (36.0 + (ms / 256.0) * ((double) plotW + 10.0 - 36.0)); };

        g.setFont (makePanelFont (15.0f));
        for (int t = 0; t <= 250; t += 50)
        {
            const auto gx = (int) xOf (t);
            if (plotH > 0.0f)
            {
                g.setColour (palette::dim.withAlpha (0.25f));
                g.fillRect (juce::Rectangle<float> ((float) gx, 8.0f, 1.0f, plotH));
            }
            g.setColour (palette::dim);
            g.drawText (juce::String (t), juce::Rectangle<float> ((float) gx - 20.0f, (float) (int) labelY, 40.0f, 16.0f),
                        juce::Justification::centred, true);
        }

        const auto laneH = plotH / 3.0f;
        const char* const laneNames[] = { "L", "R", "FB" };
        g.setFont (makePanelFont (16.0f));
        g.setColour (palette::ink.withAlpha (0.8f));
        for (int k = 0; k < 3; ++k)
            g.drawText (laneNames[k], juce::Rectangle<float> (10.0f, 8.0f + (float) k * laneH, 24.0f, laneH),
                        juce::Justification::centredLeft, true);

        movingBarsRight = 0.0f;

        const auto& proms = processor.proms;
        if (! (proms.hasU15 && proms.hasU35 && proms.hasAds1))
        {
            g.setColour (palette::dim);
            g.drawText ("load the PROMs to see the taps", juce::Rectangle<float> (10.0f, 8.0f, plotW, plotH),
                        juce::Justification::centred, true);
            return;
        }

        const auto barH = juce::jmax (0.0f, laneH - 8.0f);

        // Output taps 1, 3, 5, 7 in lane L and 2, 4, 6, 8 in lane R, each numbered above its bar.
        const auto p = (int) program & 15;
        g.setColour (palette::amber);
        g.setFont (makePanelFont (15.0f));
        for (int i = 0; i < 8; ++i)
        {
            const auto top = 8.0f + (float) (i % 2) * laneH + 4.0f;
            const auto tx = xOf (proms.u35[(size_t) u35::outputTapIndex (p, i)]);
            g.fillRect (juce::Rectangle<float> (tx - 1.5f, top + 14.0f, 3.0f, juce::jmax (0.0f, barH - 14.0f)));
            g.drawText (juce::String (i + 1), juce::Rectangle<float> ((float) ((int) tx - 10), (float) (int) top, 20.0f, 14.0f),
                        juce::Justification::centred, true);
        }

        // Feedback lane: the active path in colour, the other in translucent grey. Modulation counts
        // delay-memory samples, 16 per millisecond, and is added whichever path is active.
        const auto fbTop = 8.0f + 2.0f * laneH + 4.0f;
        const auto base = reverbTime > 0.5f ? u35::reverbLong : u35::reverbMedium;
        const auto echoMode = feedbackSource > 0.5f;
        const auto inactive = palette::dim.withAlpha (0.4f);

        g.setColour (echoMode ? inactive : palette::brass);
        for (int k = 0; k < 15; ++k)
        {
            const auto ms = (double) proms.u35[(size_t) (base + k)] + (double) modulation (k) / 16.0;
            const auto offset = (k % 2 == 0) ? 0.35f * barH : 0.0f;
            g.fillRect (juce::Rectangle<float> (xOf (ms) - 1.0f, fbTop + offset, 2.0f, 0.65f * barH));
            movingBarsRight = juce::jmax (movingBarsRight, xOf (ms) + 1.0f);
        }

        const auto echoMs = (double) (int) echoDelay + (double) modulation (15) / 16.0;
        g.setColour (echoMode ? palette::copper.brighter (0.2f) : inactive);
        g.fillRect (juce::Rectangle<float> (xOf (echoMs) - 2.0f, fbTop, 4.0f, barH));
        movingBarsRight = juce::jmax (movingBarsRight, xOf (echoMs) + 2.0f);

        g.setColour (juce::Colours::black.withAlpha (0.8f));
        g.drawRect (getLocalBounds(), 2);
    }

    // The right edge, in tap-map pixels, of the rightmost feedback-lane bar at the last paint (those
    // bars move with the modulation and the echo delay between polls); 0 when none was drawn.
    float movingBarsRight = 0.0f;

private:
    float rawValue (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    int modulation (int tap) const { return processor.tapModulation[(size_t) tap].load (std::memory_order_relaxed); }

    SorvantiProcessor& processor;
};
} // namespace
