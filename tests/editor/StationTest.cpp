#include "editor/PanelWidgets.h"

#include "EditorTestSupport.h"

#include <optional>

namespace
{
using editortest::coloursNear;
using editortest::GestureCounter;
using editortest::mouseAt;
using editortest::ParameterHost;
using editortest::RepaintCounter;
using editortest::snapshot;

// First and last rows in a column whose pixel matches the colour.
std::optional<std::pair<int, int>> rowsMatching (const juce::Image& image, int x, juce::Colour colour)
{
    std::optional<std::pair<int, int>> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (coloursNear (image.getPixelAt (x, y), colour))
            rows = rows ? std::make_pair (rows->first, y) : std::make_pair (y, y);
    return rows;
}

TEST (Station, LampColourOnAndOff)
{
    // A 112 x 56 program button: lamp (12, 22, 12, 12), centre (18, 28).
    Station station;
    station.setBounds (0, 0, 112, 56);

    station.setState (true, "Room 2", {});
    const auto lit = snapshot (station);
    EXPECT_TRUE (coloursNear (lit.getPixelAt (17, 27), stv::palette::amber.brighter (0.25f)));

    station.setState (false, "Room 2", {});
    const auto dark = snapshot (station);
    EXPECT_TRUE (coloursNear (dark.getPixelAt (17, 27), stv::palette::well.brighter (0.15f)));

    // The glow: 3 px around the lamp, amber at alpha 0.3 over the body, only when lit.
    EXPECT_GT (lit.getPixelAt (17, 20).getRed(), dark.getPixelAt (17, 20).getRed() + 20);
    EXPECT_TRUE (coloursNear (lit.getPixelAt (17, 18), dark.getPixelAt (17, 18)));
}

TEST (Station, PressedMovesBodyAndLampDownByOneAndAHalfPixels)
{
    // The rows of a column that lie wholly inside the lamp's fill: centred on y 28 unpressed,
    // on y 29.5 pressed (lamp at y 23.5).
    Station station;
    station.setBounds (0, 0, 112, 56);
    station.setState (true, "Room 2", {});
    const auto lamp = stv::palette::amber.brighter (0.25f);

    const auto up = rowsMatching (snapshot (station), 17, lamp);
    station.mouseDown (mouseAt (station, 50, 20));
    const auto pressedImage = snapshot (station);
    const auto pressed = rowsMatching (pressedImage, 17, lamp);
    ASSERT_TRUE (up && pressed);

    EXPECT_FLOAT_EQ ((float) (up->first + up->second + 1) / 2.0f, 28.0f);
    EXPECT_FLOAT_EQ ((float) (pressed->first + pressed->second + 1) / 2.0f, 29.5f);

    // Below the unpressed body (which ends at y 54) only the shadow (2, 4, 108, 52) shows; the
    // pressed body reaches y 55.5 and covers the top half of that row.
    station.mouseUp (mouseAt (station, 500, 500));
    const auto unpressedImage = snapshot (station);
    EXPECT_TRUE (coloursNear (unpressedImage.getPixelAt (50, 55), juce::Colours::black.withAlpha (0.55f)));
    EXPECT_FALSE (coloursNear (pressedImage.getPixelAt (50, 55), juce::Colours::black.withAlpha (0.55f), 10));
}

TEST (Station, ClickIsAReleaseInsideTheBounds)
{
    Station station;
    station.setBounds (0, 0, 112, 56);
    int clicks = 0;
    station.onClick = [&clicks] { ++clicks; };

    const struct
    {
        float x, y;
        bool clicks;
    } releases[] = { { 0, 0, true },    { 111, 55, true },  { 112, 10, false }, { 10, 56, false },
                     { -1, 10, false }, { 10, -1, false }, { 55.7f, 30.2f, true } };

    for (const auto& r : releases)
    {
        clicks = 0;
        station.mouseDown (mouseAt (station, 50, 20));
        EXPECT_TRUE (station.down);
        station.mouseUp (mouseAt (station, r.x, r.y));
        EXPECT_FALSE (station.down);
        EXPECT_EQ (clicks, r.clicks ? 1 : 0) << "release at " << r.x << ", " << r.y;
    }

    // No callback set: a release inside does nothing.
    station.onClick = nullptr;
    station.mouseDown (mouseAt (station, 50, 20));
    station.mouseUp (mouseAt (station, 50, 20));
    EXPECT_FALSE (station.down);
}

TEST (Station, SetStateRepaintsOnlyOnAChange)
{
    Station station;
    station.setBounds (0, 0, 100, 116);
    int repaints = 0;
    RepaintCounter::install (station, repaints);
    repaints = 0;

    station.setState (false, "BANK I", "rooms, combs");
    EXPECT_EQ (repaints, 1);
    EXPECT_EQ (station.text, "BANK I");
    EXPECT_EQ (station.subText, "rooms, combs");
    EXPECT_FALSE (station.on);

    station.setState (false, "BANK I", "rooms, combs");
    EXPECT_EQ (repaints, 1);

    station.setState (false, "BANK I", "clusters, repeats");
    EXPECT_EQ (repaints, 2);
    station.setState (true, "BANK I", "clusters, repeats");
    EXPECT_EQ (repaints, 3);
    station.setState (true, "BANK II", "clusters, repeats");
    EXPECT_EQ (repaints, 4);
}

TEST (Station, SecondLineIsDimAlsoWhenOn)
{
    // A two-line station of 100 x 116: second line in (32, 63, 58, 47). Filling it with a solid
    // block character would pin glyphs, so compare the brightest pixel of the second-line area
    // with and without text: its colour lies on the way from the body to dim, never to ink.
    Station station;
    station.setBounds (0, 0, 100, 116);

    const auto brightestIn = [] (const juce::Image& image, juce::Rectangle<int> area) {
        juce::Colour best;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                    best = image.getPixelAt (x, y);
        return best;
    };

    for (const auto on : { false, true })
    {
        station.setState (on, "BANK II", "MMMMMM");
        const auto second = brightestIn (snapshot (station), { 32, 63, 58, 47 });
        EXPECT_LE (second.getPerceivedBrightness(), stv::palette::dim.getPerceivedBrightness() + 0.01f) << on;
        EXPECT_GT (second.getPerceivedBrightness(), stv::palette::dim.getPerceivedBrightness() - 0.1f) << on;

        const auto first = brightestIn (snapshot (station), { 32, 6, 58, 57 });
        EXPECT_GT (first.getPerceivedBrightness(), stv::palette::dim.getPerceivedBrightness() + 0.1f) << on;
    }
}

TEST (Switch, ShowsTheParametersChoiceFromTheStart)
{
    ParameterHost host;
    auto& parameter = host.parameter (stv::ids::feedbackSource);

    Switch atZero (parameter, "REVERB", "ECHO", "feedback from");
    EXPECT_EQ (atZero.text, "REVERB");
    EXPECT_EQ (atZero.subText, "feedback from");
    EXPECT_FALSE (atZero.on);
    EXPECT_EQ (atZero.index, 0);

    parameter.setValueNotifyingHost (1.0f);
    Switch atOne (parameter, "REVERB", "ECHO", "feedback from");
    EXPECT_EQ (atOne.text, "ECHO");
    EXPECT_TRUE (atOne.on);
    EXPECT_EQ (atOne.index, 1);
}

TEST (Switch, ClickSelectsTheOtherChoiceInOneGesture)
{
    ParameterHost host;
    auto& parameter = host.parameter (stv::ids::reverbTime);
    Switch sw (parameter, "MEDIUM", "LONG", "reverb taps");
    sw.setBounds (0, 0, 190, 56);

    for (const auto expected : { 1.0f, 0.0f, 1.0f })
    {
        GestureCounter gestures (parameter);
        sw.mouseDown (mouseAt (sw, 20, 20));
        sw.mouseUp (mouseAt (sw, 20, 20));

        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_EQ (gestures.changes, 1);
        EXPECT_FALSE (gestures.changeOutsideGesture);
        EXPECT_EQ (parameter.convertFrom0to1 (parameter.getValue()), expected);
        EXPECT_EQ (sw.on, expected != 0.0f);
        EXPECT_EQ (sw.text, expected != 0.0f ? "LONG" : "MEDIUM");
    }

    // A release outside is no click: nothing reaches the parameter.
    GestureCounter gestures (parameter);
    sw.mouseDown (mouseAt (sw, 20, 20));
    sw.mouseUp (mouseAt (sw, 200, 20));
    EXPECT_EQ (gestures.begins + gestures.ends + gestures.changes, 0);
}

TEST (Switch, LookFollowsChangesMadeElsewhere)
{
    ParameterHost host;
    auto& parameter = host.parameter (stv::ids::outputMode);
    Switch sw (parameter, "MIXED", "DRY", "direct + delays / direct");
    sw.setBounds (0, 0, 302, 58);
    int repaints = 0;
    RepaintCounter::install (sw, repaints);
    repaints = 0;

    // A host change on the message thread arrives at once.
    parameter.setValueNotifyingHost (1.0f);
    EXPECT_EQ (sw.text, "DRY");
    EXPECT_TRUE (sw.on);
    EXPECT_EQ (repaints, 1);

    // A restored state reaches the switch the same way.
    auto state = host.apvts.copyState();
    for (auto child : state)
        if (child.getProperty ("id") == juce::String (stv::ids::outputMode))
            child.setProperty ("value", 0.0f, nullptr);
    host.apvts.replaceState (state);
    EXPECT_EQ (sw.text, "MIXED");
    EXPECT_FALSE (sw.on);
    EXPECT_EQ (sw.index, 0);
}

TEST (Switch, DrawsItsLampFromTheParameter)
{
    ParameterHost host;
    auto& parameter = host.parameter (stv::ids::converterIdle);
    Switch sw (parameter, "QUIET", "TOGGLING", "plug-in option");
    sw.setBounds (0, 0, 150, 58);

    // Inner area (10, 6, 130, 46): lamp (12, 23, 12, 12), centre (18, 29).
    EXPECT_TRUE (coloursNear (snapshot (sw).getPixelAt (17, 28), stv::palette::well.brighter (0.15f)));
    parameter.setValueNotifyingHost (1.0f);
    EXPECT_TRUE (coloursNear (snapshot (sw).getPixelAt (17, 28), stv::palette::amber.brighter (0.25f)));
}

TEST (Station, ProgramStyleClickMakesOneCompleteGesture)
{
    // A station wired as a program button: its click sets the Program through an attachment,
    // and only the attachment's callback changes its look.
    ParameterHost host;
    auto& program = host.parameter (stv::ids::program);
    Station button;
    button.setBounds (0, 0, 112, 56);
    int seen = -1;
    juce::ParameterAttachment attachment (program, [&] (float v) {
        seen = (int) v;
        button.setState (seen == 3, "Room 4", {});
    });
    attachment.sendInitialUpdate();
    button.onClick = [&] { attachment.setValueAsCompleteGesture (3.0f); };
    EXPECT_EQ (seen, 1);
    EXPECT_FALSE (button.on);

    {
        GestureCounter gestures (program);
        button.mouseDown (mouseAt (button, 30, 30));
        EXPECT_FALSE (button.on);
        button.mouseUp (mouseAt (button, 30, 30));
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_EQ (gestures.changes, 1);
        EXPECT_EQ (seen, 3);
        EXPECT_TRUE (button.on);
    }

    // Clicking the program already selected makes no gesture at all.
    GestureCounter gestures (program);
    button.mouseDown (mouseAt (button, 30, 30));
    button.mouseUp (mouseAt (button, 30, 30));
    EXPECT_EQ (gestures.begins + gestures.ends + gestures.changes, 0);
}

TEST (PeakLed, LitAndUnlit)
{
    // A 26 x 26 lamp: ellipse (3, 3, 20, 20), glow over the whole bounds when lit.
    const struct
    {
        juce::Colour colour;
    } lamps[] = { { stv::palette::ledRed }, { stv::palette::ledYellow }, { stv::palette::ledGreen } };

    for (const auto& lamp : lamps)
    {
        PeakLed led;
        led.colour = lamp.colour;
        led.setBounds (0, 0, 26, 26);

        const auto dark = snapshot (led);
        EXPECT_TRUE (coloursNear (dark.getPixelAt (13, 13), stv::palette::well.brighter (0.15f)));
        EXPECT_EQ (dark.getPixelAt (1, 13).getAlpha(), 0);

        led.lit = true;
        const auto lit = snapshot (led);
        EXPECT_TRUE (coloursNear (lit.getPixelAt (13, 13), lamp.colour.brighter (0.2f)));
        EXPECT_TRUE (coloursNear (lit.getPixelAt (1, 12), lamp.colour.withAlpha (0.3f), 3));
    }
}
} // namespace
