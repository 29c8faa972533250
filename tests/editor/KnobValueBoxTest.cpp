/*
 * Tests the panel's Knob and ValueBox widgets by feeding them synthetic mouse and wheel events and
 * reading back the parameters of a ParameterHost. The Knob tests cover the slider's setup,
 * double-click reset, drag sensitivity, painted geometry and following a parameter changed
 * elsewhere. The ValueBox tests cover the starting value, counting drag units, wheel steps, wheel
 * handling during a drag and painting. Most tests that change a parameter attach a GestureCounter
 * after setup, so only the event under test is counted and every change must fall inside one
 * begin/end pair.
 */
#include "editor/LookAndFeel.h"
#include "editor/PanelWidgets.h"

#include "EditorTestSupport.h"

namespace
{
using editortest::coloursNear;
using editortest::GestureCounter;
using editortest::mouseAt;
using editortest::ParameterHost;
using editortest::RepaintCounter;
using editortest::snapshot;

// The ten knobs of the panel with the defaults of their parameters.
const struct
{
    const char* id;
    // In the parameter's own units, so it compares directly with the slider value and with
    // valueOf.
    float defaultValue;
} knobTable[] = {
    { stv::ids::input, 7.0f },          { stv::ids::direct, 7.0f },       { stv::ids::delayPairs[0], 7.0f },
    { stv::ids::delayPairs[1], 6.0f }, { stv::ids::delayPairs[2], 5.0f }, { stv::ids::delayPairs[3], 4.0f },
    { stv::ids::feedback, 4.0f },       { stv::ids::lfEq, 10.0f },        { stv::ids::hfEq, 10.0f },
    { stv::ids::outputTrim, 0.0f },
};

// Turns the normalised value back into plain units, the units every table here uses.
float valueOf (juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }

TEST (Knob, DialStyleAnglesAndSensitivity)
{
    ParameterHost host;
    for (const auto& k : knobTable)
    {
        SCOPED_TRACE (k.id);
        Knob knob (host.apvts, k.id, "CAPTION");
        EXPECT_EQ (knob.param, host.apvts.getParameter (k.id));
        EXPECT_EQ (knob.caption, "CAPTION");
        EXPECT_EQ (knob.slider.getParentComponent(), &knob);
        EXPECT_TRUE (knob.slider.isVisible());
        EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::NoTextBox);

        const auto rotary = knob.slider.getRotaryParameters();
        // 1.25 pi to 2.75 pi, a 1.5 pi sweep, compared with exact float equality, so the knob must
        // set these very floats.
        EXPECT_EQ (rotary.startAngleRadians, 3.9269909858703613f);
        EXPECT_EQ (rotary.endAngleRadians, 8.63938045501709f);
        EXPECT_TRUE (rotary.stopAtEnd);
        // 220 pixels for the full range, the figure the vertical drag test relies on.
        EXPECT_EQ (knob.slider.getMouseDragSensitivity(), 220);
        EXPECT_FALSE (knob.slider.getVelocityBasedMode());

        // The attachment gives the slider the parameter's range and value.
        EXPECT_EQ (knob.slider.getValue(), (double) k.defaultValue);
    }
}

TEST (Knob, DoubleClickReturnsEachKnobToItsDefault)
{
    ParameterHost host;
    for (const auto& k : knobTable)
    {
        SCOPED_TRACE (k.id);
        Knob knob (host.apvts, k.id, "CAPTION");
        knob.setBounds (0, 0, 110, 160);
        auto& parameter = *knob.param;

        EXPECT_TRUE (knob.slider.isDoubleClickReturnEnabled());
        EXPECT_EQ (knob.slider.getDoubleClickReturnValue(), (double) k.defaultValue);

        // Moves the parameter to the end of its range away from the default: above 5 goes to
        // normalised 0, otherwise to 1, so outputTrim (default 0) goes to the top. The ASSERT
        // stops the case if that end happened to be the default, which would let the reset pass
        // without doing anything.
        parameter.setValueNotifyingHost (k.defaultValue > 5.0f ? 0.0f : 1.0f);
        ASSERT_NE (valueOf (parameter), k.defaultValue);

        // Attached after the setup change, so only the double-click's notifications are counted.
        GestureCounter gestures (parameter);
        // The handler is called directly at the dial's centre; no window or real mouse is
        // involved.
        knob.slider.mouseDoubleClick (mouseAt (knob.slider, 55, 55));
        EXPECT_EQ (valueOf (parameter), k.defaultValue);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_FALSE (gestures.changeOutsideGesture);
    }
}

TEST (Knob, VerticalDragOf220PixelsCoversTheRange)
{
    ParameterHost host;
    const struct
    {
        const char* id;
        float start;
        float pixelsUp;
        float expected;
    } drags[] = {
        { stv::ids::input, 0.0f, 110.0f, 5.0f },        // half the range in 110 px
        { stv::ids::feedback, 0.0f, 220.0f, 10.0f },    // the whole range in 220 px
        { stv::ids::lfEq, 10.0f, -44.0f, 8.0f },        // down lowers it
        { stv::ids::outputTrim, -24.0f, 55.0f, -15.0f } // a quarter of 36 dB
    };

    // Expected value is start plus pixelsUp / 220 of the range width: outputTrim gives 55 / 220 *
    // 36 = 9 dB, so -24 goes to -15; lfEq gives -44 / 220 * 10 = -2, so 10 goes to 8.
    for (const auto& d : drags)
    {
        SCOPED_TRACE (d.id);
        Knob knob (host.apvts, d.id, "CAPTION");
        knob.setBounds (0, 0, 110, 160);
        auto& parameter = *knob.param;
        // Set before the counter exists, so this jump is not part of the counted gesture.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (d.start));

        GestureCounter gestures (parameter);
        // The drag passes through its midpoint before the end; the value is checked only after the
        // release, and exactly one gesture must span all of it.
        knob.slider.mouseDown (mouseAt (knob.slider, 55, 55));
        knob.slider.mouseDrag (mouseAt (knob.slider, 55, 55 - d.pixelsUp / 2));
        knob.slider.mouseDrag (mouseAt (knob.slider, 55, 55 - d.pixelsUp));
        knob.slider.mouseUp (mouseAt (knob.slider, 55, 55 - d.pixelsUp));

        EXPECT_NEAR (valueOf (parameter), d.expected, 1.0e-4f);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_FALSE (gestures.changeOutsideGesture);
    }
}

// Value box edges are x 17.6 to 92.4 and y 112 to 134: the first two pixels lie just inside
// opposite corners, and the four transparent ones lie just outside each side, so nothing is
// painted around the box.
TEST (Knob, PaintsValueBoxAndFollowsTheParameter)
{
    // Knob 110 x 160: dial 110 x 110, value box (17.6, 112, 74.8, 22), caption band (0, 136, 110, 24).
    ParameterHost host;
    stv::LookAndFeel laf;
    Knob knob (host.apvts, stv::ids::delayPairs[0], "DELAYS 1&2");
    // Cleared again at the end of the test, so the knob no longer refers to laf when the locals
    // are destroyed.
    knob.setLookAndFeel (&laf);
    knob.setBounds (0, 0, 110, 160);
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 0, 110, 110));

    const auto image = snapshot (knob);
    EXPECT_TRUE (coloursNear (image.getPixelAt (19, 114), stv::palette::well));
    EXPECT_TRUE (coloursNear (image.getPixelAt (90, 132), stv::palette::well));
    EXPECT_EQ (image.getPixelAt (16, 120).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (93, 120).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 111).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 135).getAlpha(), 0);

    // The dial is drawn by the look and feel at the value 7: pointer angle 1.25 pi + 0.7 * 1.5 pi
    // about (55, 55) with r = 53, midway along the pointer at 0.675 * 0.62 r.
    const auto angle = 3.9269909858703613f + 0.7f * 1.5f * juce::MathConstants<float>::pi;
    const auto rho = 0.675f * 0.62f * 53.0f;
    EXPECT_TRUE (coloursNear (image.getPixelAt ((int) std::floor (55.0f + rho * std::sin (angle)),
                                                (int) std::floor (55.0f - rho * std::cos (angle))),
                              stv::palette::amber));

    // Some of the value text is amber inside the box.
    bool amberText = false;
    // A looser tolerance of 8 lets anti-aliased glyph pixels count as amber.
    for (int y = 112; y < 134; ++y)
        for (int x = 18; x < 92; ++x)
            amberText = amberText || coloursNear (image.getPixelAt (x, y), stv::palette::amber, 8);
    EXPECT_TRUE (amberText);

    // A change made elsewhere turns the dial and repaints the knob, value text included.
    int repaints = 0;
    // Installing makes the knob visible and swaps its cached image, which can itself cause
    // repaints, so the count is zeroed afterwards.
    RepaintCounter::install (knob, repaints);
    repaints = 0;
    // Normalised 0.25 over the 0 to 10 range gives the slider value 2.5.
    knob.param->setValueNotifyingHost (0.25f);
    EXPECT_EQ (knob.slider.getValue(), 2.5);
    EXPECT_GE (repaints, 1);
    knob.setLookAndFeel (nullptr);
}

TEST (Knob, ShortKnobGivesTheValueBandAllTheRest)
{
    // 100 x 120: rest 20, the value band takes it all (box height 16 from y 102), no caption band.
    ParameterHost host;
    Knob knob (host.apvts, stv::ids::input, "INPUT");
    knob.setBounds (0, 0, 100, 120);
    const auto image = snapshot (knob);
    EXPECT_TRUE (coloursNear (image.getPixelAt (17, 103), stv::palette::well));
    EXPECT_TRUE (coloursNear (image.getPixelAt (82, 116), stv::palette::well));
    EXPECT_EQ (image.getPixelAt (50, 119).getAlpha(), 0);

    // A knob 30 wide keeps the minimum inset of 6.
    Knob narrow (host.apvts, stv::ids::input, "INPUT");
    // With the 6 px inset on each side the box spans x 6 to 24: columns 5 and 24 are clear, and 7
    // and 23 are inside.
    narrow.setBounds (0, 0, 30, 80);
    const auto narrowImage = snapshot (narrow);
    EXPECT_EQ (narrowImage.getPixelAt (5, 40).getAlpha(), 0);
    EXPECT_TRUE (coloursNear (narrowImage.getPixelAt (7, 40), stv::palette::well));
    EXPECT_TRUE (coloursNear (narrowImage.getPixelAt (23, 40), stv::palette::well));
    EXPECT_EQ (narrowImage.getPixelAt (24, 40).getAlpha(), 0);
}

//==============================================================================
struct EchoDelayBox
{
    // Gives the box a size, so drags and painting have a real area.
    EchoDelayBox() { box.setBounds (0, 0, 182, 70); }

    // Takes plain milliseconds and converts them to the normalised value the parameter stores.
    void set (float v) { parameter.setValueNotifyingHost (parameter.convertTo0to1 (v)); }

    // Declaration order matters: parameter refers into host and box refers to parameter, so each
    // is built after what it uses.
    ParameterHost host;
    juce::RangedAudioParameter& parameter = host.parameter (stv::ids::echoDelay);
    ValueBox box { parameter, "ECHO DELAY" };
};

TEST (ValueBox, StartsWithTheParametersValue)
{
    EchoDelayBox f;
    // 120 is the echo delay default; the later tests start from it.
    EXPECT_EQ (f.box.value, 120.0f);
    EXPECT_EQ (f.box.caption, "ECHO DELAY");
    EXPECT_EQ (f.box.param, &f.parameter);
    EXPECT_EQ (f.box.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));

    f.set (37.0f);
    EXPECT_EQ (f.box.value, 37.0f);
}

TEST (ValueBox, DragCountsUnitsFromTheDragStart)
{
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const auto plain = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    const struct
    {
        float start;
        int toY;
        bool shifted;
        float expected;
    } drags[] = {
        { 120.0f, 20, false, 125.0f }, // up 10 px: one unit per 2 px
        { 120.0f, 20, true, 121.0f },  // with shift: one unit per 10 px
        { 120.0f, 33, false, 119.0f }, // down 3 px: -1.5 truncates to -1
        { 120.0f, 31, false, 120.0f }, // down 1 px: -0.5 truncates to 0
        { 120.0f, 21, true, 120.0f },  // 9 px with shift: no step yet
        { 120.0f, 30, false, 120.0f }, // no move
        { 254.0f, 20, false, 255.0f }, // clamped at 255
        { 3.0f, 50, false, 1.0f },     // clamped at 1
        { 1.0f, -500, false, 255.0f }, // far up: the whole range, clamped
    };

    // Every drag starts at y 30; units are the pixel offset divided by 2, or by 10 with shift,
    // truncated toward zero and clamped to 1 to 255.
    for (const auto& d : drags)
    {
        SCOPED_TRACE (testing::Message() << d.start << " to y " << d.toY << (d.shifted ? " shift" : ""));
        EchoDelayBox f;
        f.set (d.start);
        GestureCounter gestures (f.parameter);

        f.box.mouseDown (mouseAt (f.box, 50, 30));
        f.box.mouseDrag (mouseAt (f.box, 50, (float) d.toY, d.shifted ? shift : plain));
        f.box.mouseUp (mouseAt (f.box, 50, (float) d.toY, d.shifted ? shift : plain));

        EXPECT_EQ (valueOf (f.parameter), d.expected);
        EXPECT_EQ (f.box.value, d.expected);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        // A drag that ends on its start value still opens and closes a gesture but reports no
        // value change.
        EXPECT_EQ (gestures.changes, d.expected != d.start ? 1 : 0);
        EXPECT_FALSE (gestures.changeOutsideGesture);
    }
}

TEST (ValueBox, DragBackToTheStartRestoresTheValueInOneGesture)
{
    EchoDelayBox f;
    GestureCounter gestures (f.parameter);
    f.box.mouseDown (mouseAt (f.box, 50, 30));
    // Each pair is a y position and the value it must give, counted from the press at y 30, not
    // from the previous step: y 0 gives 15 units up, y 40 gives 5 down.
    const float path[][2] = { { 20, 125 }, { 0, 135 }, { 10, 130 }, { 40, 115 }, { 30, 120 } };
    for (const auto& step : path)
    {
        f.box.mouseDrag (mouseAt (f.box, 50, step[0]));
        EXPECT_EQ (valueOf (f.parameter), step[1]) << "y " << step[0];
    }
    f.box.mouseUp (mouseAt (f.box, 50, 30));

    EXPECT_EQ (f.box.value, 120.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    // Five changes because every step differs from the one before, including the final return from
    // 115 to 120.
    EXPECT_EQ (gestures.changes, 5);
    EXPECT_FALSE (gestures.changeOutsideGesture);
}

TEST (ValueBox, WheelStepsOneUnitAsOneGestureEach)
{
    const struct
    {
        float start;
        float deltaY;
        bool reversed;
        float expected;
    } wheels[] = {
        { 120.0f, 0.2f, false, 121.0f },   { 120.0f, -0.2f, false, 119.0f }, { 120.0f, 3.0f, false, 121.0f },
        { 120.0f, 0.2f, true, 119.0f },    { 120.0f, -0.2f, true, 121.0f },  { 120.0f, 0.0f, false, 119.0f },
        { 120.0f, 0.0f, true, 121.0f },    { 255.0f, 0.2f, false, 255.0f },  { 1.0f, -0.2f, false, 1.0f },
        { 254.0f, 0.2f, false, 255.0f },   { 2.0f, -0.2f, false, 1.0f },
    };

    for (const auto& w : wheels)
    {
        SCOPED_TRACE (testing::Message() << w.start << " delta " << w.deltaY << (w.reversed ? " reversed" : ""));
        EchoDelayBox f;
        f.set (w.start);
        GestureCounter gestures (f.parameter);

        juce::MouseWheelDetails wheel {};
        wheel.deltaX = 0.3f;
        wheel.deltaY = w.deltaY;
        wheel.isReversed = w.reversed;
        // Empty modifiers mean no button is held, so this is a plain wheel step.
        f.box.mouseWheelMove (mouseAt (f.box, 50, 40, {}), wheel);

        EXPECT_EQ (valueOf (f.parameter), w.expected);
        const auto moved = w.expected != w.start;
        EXPECT_EQ (gestures.begins, moved ? 1 : 0);
        EXPECT_EQ (gestures.ends, moved ? 1 : 0);
        EXPECT_EQ (gestures.changes, moved ? 1 : 0);
    }
}

TEST (ValueBox, WheelDuringADragLeavesTheDragOneGesture)
{
    // A wheel step while the button is held would open a second gesture inside the drag's and
    // close the drag's early; the drag alone decides the value, counted from its start.
    EchoDelayBox f;
    GestureCounter gestures (f.parameter);
    const auto held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    f.box.mouseDown (mouseAt (f.box, 50, 30));
    f.box.mouseDrag (mouseAt (f.box, 50, 20));
    EXPECT_EQ (valueOf (f.parameter), 125.0f);

    for (const auto deltaY : { 1.0f, -1.0f })
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = deltaY;
        // With the button held the wheel is ignored: the value stays 125 and the drag's gesture
        // stays open.
        f.box.mouseWheelMove (mouseAt (f.box, 50, 20, held), wheel);
        EXPECT_EQ (valueOf (f.parameter), 125.0f);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 0);
    }

    // Ten pixels up from the press at y 30 is five units, so 130, counted from the drag start.
    f.box.mouseDrag (mouseAt (f.box, 50, 10));
    f.box.mouseUp (mouseAt (f.box, 50, 10));

    EXPECT_EQ (valueOf (f.parameter), 130.0f);
    EXPECT_EQ (f.box.value, 130.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (gestures.changes, 2);
    EXPECT_FALSE (gestures.changeOutsideGesture);

    // With the button released the wheel steps again.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    // Released, the wheel opens and closes its own gesture again, making the second pair.
    f.box.mouseWheelMove (mouseAt (f.box, 50, 10, {}), wheel);
    EXPECT_EQ (valueOf (f.parameter), 131.0f);
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
}

// The box must consume the wheel event rather than forward it to its parent.
TEST (ValueBox, WheelIsNotPassedToTheParent)
{
    struct WheelCatcher : juce::Component
    {
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
        int wheels = 0;
    };

    WheelCatcher parent;
    EchoDelayBox f;
    parent.addAndMakeVisible (f.box);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    f.box.mouseWheelMove (mouseAt (f.box, 50, 40, {}), wheel);
    EXPECT_EQ (parent.wheels, 0);
    EXPECT_EQ (f.box.value, 121.0f);
}

TEST (ValueBox, PaintsCaptionBandAndBox)
{
    // 182 x 70: caption in (0, 0, 182, 20); box (0, 21, 182, 48), value text in (8, 21, 166, 48).
    EchoDelayBox f;
    const auto image = snapshot (f.box);
    // The first two pixels lie inside the box near its left and right edges, the third just below
    // its top; the caption band pixel at (175, 10) lies to the right of the caption text and stays
    // clear.
    EXPECT_TRUE (coloursNear (image.getPixelAt (4, 45), stv::palette::well));
    EXPECT_TRUE (coloursNear (image.getPixelAt (178, 45), stv::palette::well));
    EXPECT_TRUE (coloursNear (image.getPixelAt (90, 23), stv::palette::well));
    EXPECT_EQ (image.getPixelAt (175, 10).getAlpha(), 0);
    // The outline: black at alpha 0.7 along the box's left edge.
    EXPECT_LT (image.getPixelAt (0, 45).getPerceivedBrightness(), stv::palette::well.getPerceivedBrightness());

    // The value text: amber glyphs start within the left 8 px inset plus a glyph's side bearing,
    // and "120 ms" is drawn, not the raw number.
    EXPECT_EQ (f.parameter.getText (f.parameter.convertTo0to1 (120.0f), 40), "120 ms");
    // Scans columns left to right within the box's rows and stops at the first column holding any
    // amber pixel.
    int firstAmberColumn = -1;
    for (int x = 0; x < 182 && firstAmberColumn < 0; ++x)
        for (int y = 22; y < 69; ++y)
            if (coloursNear (image.getPixelAt (x, y), stv::palette::amber, 8))
            {
                firstAmberColumn = x;
                break;
            }
    EXPECT_GE (firstAmberColumn, 8);
    EXPECT_LT (firstAmberColumn, 20);
}
} // namespace
