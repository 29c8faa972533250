#include "EditorTestSupport.h"
#include "PanelTestSupport.h"

#include "editor/JuceCompat.h"
#include "editor/LookAndFeel.h"
#include "editor/Palette.h"
#include "editor/PanelFont.h"
#include "editor/PanelWidgets.h"
#include "editor/SorvantiEditor.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

using paneltest::EditorOnProcessor;
using paneltest::sameImage;
using paneltest::snapshotOf;

namespace
{
enum class Kind
{
    knob,
    lamp,
    bankButton,
    programButton,
    twoWaySwitch,
    valueBox,
    tapMap,
    loadButton
};

// One widget of the panel as the layout places it: its kind, its bounds, the parameter it is bound
// to and its texts (caption of a knob; the two choice texts and the caption of a switch).
struct Placed
{
    Kind kind;
    juce::Rectangle<int> bounds;
    const char* parameterID = nullptr;
    const char* text0 = "";
    const char* text1 = "";
    const char* caption = "";
};

// The panel's children, bottom to top.
const Placed panelChildren[] = {
    { Kind::knob, { 34, 92, 134, 184 }, "/Sorvanti/Front/Input", "", "", "INPUT" },
    { Kind::lamp, { 62, 352, 26, 26 } },
    { Kind::lamp, { 62, 396, 26, 26 } },
    { Kind::lamp, { 62, 440, 26, 26 } },
    { Kind::lamp, { 62, 484, 26, 26 } },
    { Kind::bankButton, { 214, 92, 100, 116 } },
    { Kind::programButton, { 324, 92, 112, 56 } },
    { Kind::programButton, { 442, 92, 112, 56 } },
    { Kind::programButton, { 560, 92, 112, 56 } },
    { Kind::programButton, { 678, 92, 112, 56 } },
    { Kind::programButton, { 324, 152, 112, 56 } },
    { Kind::programButton, { 442, 152, 112, 56 } },
    { Kind::programButton, { 560, 152, 112, 56 } },
    { Kind::programButton, { 678, 152, 112, 56 } },
    { Kind::knob, { 226, 222, 110, 160 }, "/Sorvanti/Front/Delays_1_2", "", "", "DELAYS 1&2" },
    { Kind::knob, { 366, 222, 110, 160 }, "/Sorvanti/Front/Delays_3_4", "", "", "DELAYS 3&4" },
    { Kind::knob, { 506, 222, 110, 160 }, "/Sorvanti/Front/Delays_5_6", "", "", "DELAYS 5&6" },
    { Kind::knob, { 646, 222, 110, 160 }, "/Sorvanti/Front/Delays_7_8", "", "", "DELAYS 7&8" },
    { Kind::knob, { 836, 92, 120, 170 }, "/Sorvanti/Front/Direct", "", "", "DIRECT" },
    { Kind::knob, { 1018, 92, 120, 170 }, "/Sorvanti/Plugin/Output_Trim", "", "", "TRIM (PLUG-IN)" },
    { Kind::twoWaySwitch, { 836, 296, 302, 58 }, "/Sorvanti/Front/Output_Mode", "MIXED", "DRY", "direct + delays / direct" },
    { Kind::twoWaySwitch, { 26, 548, 150, 58 }, "/Sorvanti/Plugin/Converter_Idle", "QUIET", "TOGGLING", "plug-in option" },
    { Kind::knob, { 218, 430, 118, 168 }, "/Sorvanti/Front/Feedback", "", "", "FEEDBACK" },
    { Kind::knob, { 352, 436, 104, 160 }, "/Sorvanti/Front/LF_EQ", "", "", "LF EQ" },
    { Kind::knob, { 470, 436, 104, 160 }, "/Sorvanti/Front/HF_EQ", "", "", "HF EQ" },
    { Kind::twoWaySwitch, { 596, 430, 190, 56 }, "/Sorvanti/Front/Feedback_Source", "REVERB", "ECHO", "feedback from" },
    { Kind::twoWaySwitch, { 596, 492, 190, 56 }, "/Sorvanti/Front/Reverb_Time", "MEDIUM", "LONG", "reverb taps" },
    { Kind::valueBox, { 600, 556, 182, 70 }, "/Sorvanti/Front/Echo_Delay", "", "", "ECHO DELAY" },
    { Kind::tapMap, { 822, 428, 330, 206 } },
    { Kind::loadButton, { 1004, 12, 160, 30 } },
};

constexpr int firstLampChild = 1;
constexpr int panelW = 1180;
constexpr int panelH = 660;

const juce::Colour lampColours[4] = { stv::palette::ledRed, stv::palette::ledYellow, stv::palette::ledGreen,
                                      stv::palette::ledGreen };

// A widget of the test's own, built the way the layout says the panel's one is built, so that
// both must draw the same pixels.
std::unique_ptr<juce::Component> expectedWidget (const Placed& placed, SorvantiProcessor& processor,
                                                 int programButton)
{
    std::unique_ptr<juce::Component> widget;
    switch (placed.kind)
    {
        case Kind::knob:
            widget = std::make_unique<Knob> (processor.apvts, placed.parameterID, placed.caption);
            break;
        case Kind::lamp:
            widget = std::make_unique<PeakLed>();
            break;
        case Kind::bankButton:
        {
            auto station = std::make_unique<Station>();
            station->setState (false, "BANK I", "rooms, combs");
            widget = std::move (station);
            break;
        }
        case Kind::programButton:
        {
            // The default program is "Room 2", position 1 of bank I.
            auto station = std::make_unique<Station>();
            station->setState (programButton == 1, stv::programNames[(size_t) programButton], {});
            widget = std::move (station);
            break;
        }
        case Kind::twoWaySwitch:
            widget = std::make_unique<Switch> (*processor.apvts.getParameter (placed.parameterID), placed.text0,
                                               placed.text1, placed.caption);
            break;
        case Kind::valueBox:
            widget = std::make_unique<ValueBox> (*processor.apvts.getParameter (placed.parameterID), placed.caption);
            break;
        case Kind::tapMap:
            widget = std::make_unique<TapMap> (processor);
            break;
        case Kind::loadButton:
            break;
    }
    if (widget != nullptr)
        widget->setSize (placed.bounds.getWidth(), placed.bounds.getHeight());
    return widget;
}

// The panel pixel of a lamp's centre in an editor scaled by s.
juce::Point<int> scaledLampCentre (int lamp, float s)
{
    const auto centre = panelChildren[firstLampChild + lamp].bounds.toFloat().getCentre();
    return { (int) std::floor (centre.x * s), (int) std::floor (centre.y * s) };
}
} // namespace

TEST (EditorPanel, ChildrenInZOrderWithTheirBoundsAndBindings)
{
    EditorOnProcessor f;
    auto& panel = f.panel();

    ASSERT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, panelW, panelH));
    ASSERT_EQ (panel.getNumChildComponents(), (int) std::size (panelChildren));

    stv::LookAndFeel referenceLook;
    int programButton = 0;

    for (int i = 0; i < (int) std::size (panelChildren); ++i)
    {
        const auto& placed = panelChildren[i];
        auto& child = f.child (i);
        SCOPED_TRACE ("child " + std::to_string (i));

        EXPECT_EQ (child.getBounds(), placed.bounds);
        EXPECT_TRUE (child.isVisible());

        if (placed.kind == Kind::loadButton)
        {
            auto* button = dynamic_cast<juce::TextButton*> (&child);
            ASSERT_NE (button, nullptr);
            EXPECT_EQ (button->getButtonText(), "LOAD PROMS...");
            EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), stv::palette::well);
            EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), stv::palette::amber);
            continue;
        }

        auto expected = expectedWidget (placed, f.processor, programButton);
        if (placed.kind == Kind::programButton)
            ++programButton;
        expected->setLookAndFeel (&referenceLook);
        EXPECT_TRUE (sameImage (snapshotOf (child), snapshotOf (*expected)));
        expected->setLookAndFeel (nullptr);
    }

    // The layout promises that no two widgets overlap and that all lie on the panel.
    for (int i = 0; i < (int) std::size (panelChildren); ++i)
    {
        EXPECT_TRUE (panel.getLocalBounds().contains (panelChildren[i].bounds));
        for (int j = i + 1; j < (int) std::size (panelChildren); ++j)
            EXPECT_FALSE (panelChildren[i].bounds.intersects (panelChildren[j].bounds)) << i << " and " << j;
    }
}

TEST (EditorPanel, EditorLooksAndResizesLikeThePanel)
{
    EditorOnProcessor f;
    auto& editor = *f.editor;

    EXPECT_NE (dynamic_cast<stv::LookAndFeel*> (&editor.getLookAndFeel()), nullptr);
    EXPECT_EQ (editor.getWidth(), 1003);
    EXPECT_EQ (editor.getHeight(), 561);
    EXPECT_TRUE (editor.isResizable());

    // The panel first, the corner resizer last and always on top.
    ASSERT_EQ (editor.getNumChildComponents(), 2);
    EXPECT_EQ (editor.getChildComponent (0), &f.panel());
    auto* corner = dynamic_cast<juce::ResizableCornerComponent*> (editor.getChildComponent (1));
    ASSERT_NE (corner, nullptr);
    EXPECT_TRUE (corner->isAlwaysOnTop());

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 1180.0 / 660.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 708);
    EXPECT_EQ (constrainer->getMinimumHeight(), 396);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2360);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1320);
}

TEST (EditorPanel, PollRunsEvery33Milliseconds)
{
    SorvantiProcessor processor;
    SorvantiEditor editor (processor);
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 33);
}

TEST (EditorPanel, ScaleFollowsTheWidthAtEverySize)
{
    EditorOnProcessor f;
    auto& panel = f.panel();

    struct Size
    {
        int width, height;
        float scale;
    };
    const Size sizes[] = { { 708, 396, 0.6f }, { 1003, 561, 0.85f }, { 2360, 1320, 2.0f } };

    f.processor.ledBits = 9;  // LIMIT and -30 lit
    f.editor->timerCallback();

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.width);
        f.editor->setBoundsConstrained ({ 0, 0, size.width, size.height });
        ASSERT_EQ (f.editor->getWidth(), size.width);
        ASSERT_EQ (f.editor->getHeight(), size.height);

        const auto s = (float) size.width / 1180.0f;
        EXPECT_NEAR (s, size.scale, 1.0e-6f);
        EXPECT_EQ (panel.getTransform(), juce::AffineTransform::scale (s));
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, panelW, panelH));
        // The scaled panel covers the editor exactly (to float precision: 660 * 0.6f is 396.00002).
        const auto covered = panel.getLocalBounds().toFloat().transformedBy (panel.getTransform());
        EXPECT_NEAR (covered.getRight(), (float) size.width, 1.0e-3f);
        EXPECT_NEAR (covered.getBottom(), (float) size.height, 1.0e-3f);

        // Every widget keeps its panel coordinates.
        for (int i = 0; i < (int) std::size (panelChildren); ++i)
            EXPECT_EQ (f.child (i).getBounds(), panelChildren[i].bounds);

        // The editor shows the lamps where the scale puts them: LIMIT and -30 lit, -6 and -15 dark.
        const auto image = f.editor->createComponentSnapshot (f.editor->getLocalBounds(), false, 1.0f);
        for (int lamp = 0; lamp < 4; ++lamp)
        {
            const auto p = scaledLampCentre (lamp, s);
            const auto expected = (lamp == 0 || lamp == 3) ? lampColours[lamp].brighter (0.2f)
                                                           : stv::palette::well.brighter (0.15f);
            EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (p.x, p.y), expected, 3)) << "lamp " << lamp;
        }
    }
}

TEST (EditorPanel, ConstrainerKeepsTheAspectRatioWithinTheLimits)
{
    EditorOnProcessor f;
    auto& editor = *f.editor;

    const juce::Rectangle<int> requests[] = { { 0, 0, 100, 100 },   { 0, 0, 5000, 5000 }, { 0, 0, 1500, 400 },
                                              { 0, 0, 800, 1200 },  { 0, 0, 1180, 660 },  { 0, 0, 709, 397 },
                                              { 0, 0, 2359, 2000 }, { 0, 0, 1000, 600 } };
    for (const auto& request : requests)
    {
        SCOPED_TRACE (request.toString());
        editor.setBoundsConstrained (request);
        const auto w = editor.getWidth();
        const auto h = editor.getHeight();
        EXPECT_GE (w, 708);
        EXPECT_LE (w, 2360);
        EXPECT_GE (h, 396);
        EXPECT_LE (h, 1320);
        // 59 : 33, to within the rounding of one side to whole pixels.
        EXPECT_LE (std::abs (w * 33 - h * 59), 59);
        EXPECT_EQ (f.panel().getTransform(), juce::AffineTransform::scale ((float) w / 1180.0f));
    }
}

TEST (EditorPanel, LampsFollowTheLampBits)
{
    EditorOnProcessor f;
    stv::LookAndFeel referenceLook;

    for (int bits = 0; bits < 16; ++bits)
    {
        SCOPED_TRACE (bits);
        f.processor.ledBits = bits;
        f.editor->timerCallback();

        for (int lamp = 0; lamp < 4; ++lamp)
        {
            PeakLed expected;
            expected.colour = lampColours[lamp];
            expected.lit = ((bits >> (3 - lamp)) & 1) != 0;  // lamp 0 is LIMIT (bit 3), lamp 3 is -30 (bit 0)
            expected.setSize (26, 26);
            EXPECT_TRUE (sameImage (snapshotOf (f.child (firstLampChild + lamp)), snapshotOf (expected)))
                << "lamp " << lamp;
        }
    }
}

TEST (EditorPanel, LampsRepaintOnlyWhenTheyChange)
{
    EditorOnProcessor f;
    paneltest::RepaintSpy* spies[4];
    for (int lamp = 0; lamp < 4; ++lamp)
        spies[lamp] = &paneltest::spyOn (f.child (firstLampChild + lamp));

    struct Step
    {
        int bits;
        int repaints[4];
    };
    const Step steps[] = {
        { 0, { 0, 0, 0, 0 } },  // all dark already
        { 9, { 1, 0, 0, 1 } },  // LIMIT and -30 light up
        { 9, { 0, 0, 0, 0 } },  // unchanged: nothing
        { 3, { 1, 0, 1, 0 } },  // LIMIT off, -15 on, -30 stays
        { 15 | 16, { 1, 1, 0, 0 } },  // bits above 3 light nothing
        { 0, { 1, 1, 1, 1 } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.bits);
        for (auto* spy : spies)
            spy->areas.clear();

        f.processor.ledBits = step.bits;
        f.editor->timerCallback();

        for (int lamp = 0; lamp < 4; ++lamp)
            EXPECT_EQ (spies[lamp]->areas.size(), step.repaints[lamp]) << "lamp " << lamp;
    }
}

namespace
{
// The editor pixels that a panel rectangle covers whole at the editor's width w (scale w / 1180),
// with exact integer arithmetic.
juce::Rectangle<int> wholeEditorPixels (juce::Rectangle<int> r, int w)
{
    const auto floorScaled = [w] (int v) { return v * w / panelW; };
    const auto ceilScaled = [w] (int v) { return (v * w + panelW - 1) / panelW; };
    return juce::Rectangle<int>::leftTopRightBottom (ceilScaled (r.getX()), ceilScaled (r.getY()),
                                                     floorScaled (r.getRight()), floorScaled (r.getBottom()));
}

// Everything the tap map draws inside its 2-pixel frame, in the tap map's coordinates: all of it that
// a poll can change, but for a tap at the far end of the axis that reaches under the frame.
const juce::Rectangle<int> insideTheFrame (2, 2, 326, 202);

// The editor's size at a width: the height that keeps the ratio 59 : 33, rounded.
juce::Rectangle<int> editorSizeAt (int width)
{
    return { 0, 0, width, (width * 33 + 29) / 59 };
}
} // namespace

TEST (EditorPanel, PollRepaintsTheStatusStripOnlyWhenTheTextChangesAndTheTapMapAlways)
{
    EditorOnProcessor f;
    auto& tapMap = f.child (28);
    auto& panelSpy = paneltest::spyOn (f.panel());
    auto& tapMapSpy = paneltest::spyOn (tapMap);
    const juce::Rectangle<int> strip (0, 0, panelW, 50);
    const auto tapMapBounds = panelChildren[28].bounds;

    // One poll: the strip when the text changed, and one repaint of the tap map that holds
    // everything inside its frame and stays within the tap map.
    const auto poll = [&] (bool textChanged)
    {
        panelSpy.areas.clear();
        tapMapSpy.areas.clear();
        f.editor->timerCallback();

        EXPECT_EQ (panelSpy.count (strip), textChanged ? 1 : 0);
        ASSERT_EQ (tapMapSpy.areas.size(), 1);
        EXPECT_TRUE (tapMapSpy.areas[0].contains (insideTheFrame)) << tapMapSpy.areas[0].toString();
        EXPECT_TRUE (tapMap.getLocalBounds().contains (tapMapSpy.areas[0])) << tapMapSpy.areas[0].toString();
        EXPECT_EQ (panelSpy.count (tapMapSpy.areas[0] + tapMapBounds.getPosition()), 1);
        EXPECT_EQ (panelSpy.areas.size(), textChanged ? 2 : 1);
    };

    poll (true);  // the first poll brings the status text

    for (int tick = 0; tick < 3; ++tick)
        poll (false);

    f.processor.promStatus = "a different status";
    poll (true);
}

TEST (EditorPanel, PollRepaintsTheTapMapInsideItsFrameAndNoPixelItSharesWithThePanelAtEveryWidth)
{
    EditorOnProcessor f;
    auto& tapMap = f.child (28);
    f.editor->setVisible (true);  // as in its window: a hidden editor passes no repaint on
    auto& editorSpy = paneltest::spyOn (*f.editor);
    auto& tapMapSpy = paneltest::spyOn (tapMap);
    f.editor->timerCallback();

    for (int width = 708; width <= 2360; ++width)
    {
        SCOPED_TRACE (width);
        f.editor->setBounds (editorSizeAt (width));
        editorSpy.areas.clear();
        tapMapSpy.areas.clear();
        f.editor->timerCallback();

        ASSERT_EQ (editorSpy.areas.size(), 1);
        ASSERT_EQ (tapMapSpy.areas.size(), 1);
        const auto whole = wholeEditorPixels (panelChildren[28].bounds, width);
        ASSERT_TRUE (whole.contains (editorSpy.areas[0])) << editorSpy.areas[0].toString() << " " << whole.toString();
        ASSERT_TRUE (tapMapSpy.areas[0].contains (insideTheFrame)) << tapMapSpy.areas[0].toString();
    }
}

TEST (EditorPanel, PollPaintsTheTapMapAndNotThePanelAtEveryWidth)
{
    EditorOnProcessor f;
    paneltest::fillAllSlots (f.processor.proms);
    f.processor.updatePromStatus();
    auto& tapMap = f.child (28);
    f.editor->setVisible (true);  // as in its window: a hidden editor passes no repaint on
    auto& editorSpy = paneltest::spyOn (*f.editor);
    auto& tapMapSpy = paneltest::spyOn (tapMap);
    paneltest::PanelPaintProbe probe (f.panel());
    f.editor->timerCallback();

    // The editor painted as its window paints it: into a backing image, clipped to the pixels a
    // poll made dirty. The window's image holds either just those pixels (the editor's origin then
    // lies far outside it) or the whole editor.
    for (int width = 708; width <= 2360; ++width)
    {
        SCOPED_TRACE (width);
        f.editor->setBounds (editorSizeAt (width));
        editorSpy.areas.clear();
        f.editor->timerCallback();
        ASSERT_EQ (editorSpy.areas.size(), 1);
        const auto dirty = editorSpy.areas[0];

        for (const bool justTheDirtyPixels : { true, false })
        {
            SCOPED_TRACE (justTheDirtyPixels);
            const auto imageArea = justTheDirtyPixels ? dirty : f.editor->getLocalBounds();
            juce::Image backing (juce::Image::RGB, imageArea.getWidth(), imageArea.getHeight(), true);
            juce::LowLevelGraphicsSoftwareRenderer context (backing, -imageArea.getPosition(),
                                                            juce::RectangleList<int> (dirty - imageArea.getPosition()));
            juce::Graphics g (context);

            probe.paints = 0;
            tapMapSpy.paints = 0;
            f.editor->paintEntireComponent (g, true);
            ASSERT_EQ (probe.paints, 0);
            ASSERT_EQ (tapMapSpy.paints, 1);
        }
    }

    // The probe does see the panel paint: a repaint that reaches one editor pixel beyond the tap map.
    const auto whole = wholeEditorPixels (panelChildren[28].bounds, f.editor->getWidth());
    juce::Image backing (juce::Image::RGB, f.editor->getWidth(), f.editor->getHeight(), true);
    juce::LowLevelGraphicsSoftwareRenderer context (backing, {}, juce::RectangleList<int> (whole.expanded (1)));
    juce::Graphics g (context);
    probe.paints = 0;
    f.editor->paintEntireComponent (g, true);
    EXPECT_EQ (probe.paints, 1);
}

namespace
{
// The panel with one status text after one poll, and the region of the status line.
juce::Image panelWithStatus (EditorOnProcessor& f, const juce::String& status)
{
    f.processor.promStatus = status;
    f.editor->timerCallback();
    return snapshotOf (f.panel());
}

const juce::Rectangle<int> statusArea (300, 12, 690, 30);

// Counts the pixels of exactly one colour inside an area.
int pixelsOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt (x, y).getARGB() == colour.getARGB() ? 1 : 0;
    return n;
}
} // namespace

TEST (EditorPanel, StatusLineIsAmberWithAllImagesAndCopperWithOneMissing)
{
    struct Case
    {
        bool u15, u35, ads1;
        juce::Colour colour;
        juce::Colour otherColour;
    };
    const auto amber = stv::palette::amber;
    const auto copper = stv::palette::copper.brighter (0.2f);
    const Case cases[] = {
        { true, true, true, amber, copper },
        { false, true, true, copper, amber },
        { true, false, true, copper, amber },
        { true, true, false, copper, amber },
        { false, false, false, copper, amber },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.u15) + std::to_string (c.u35) + std::to_string (c.ads1));
        EditorOnProcessor f;
        paneltest::fillAllSlots (f.processor.proms);
        f.processor.proms.hasU15 = c.u15;
        f.processor.proms.hasU35 = c.u35;
        f.processor.proms.hasAds1 = c.ads1;
        f.processor.updatePromStatus();
        const auto status = f.processor.promStatus;
        ASSERT_TRUE (status.isNotEmpty());

        // Before the first poll the status area holds only background and scanlines.
        const auto before = snapshotOf (f.panel());
        EXPECT_EQ (pixelsOf (before, statusArea, c.colour), 0);

        const auto after = panelWithStatus (f, status);

        // What the poll changed is exactly the status text drawn in its colour and font, fitted
        // centred on one line into its area.
        auto expected = before.createCopy();
        {
            juce::Graphics g (expected);
            g.setColour (c.colour);
            g.setFont (makePanelFont (19.0f));
            g.drawFittedText (status, statusArea, juce::Justification::centred, 1, 0.6f);
        }
        EXPECT_TRUE (sameImage (after, expected));
        EXPECT_GT (pixelsOf (after, statusArea, c.colour), 20);
        EXPECT_EQ (pixelsOf (after, statusArea, c.otherColour), 0);
    }
}

TEST (EditorPanel, LongStatusStaysOnOneLineInsideItsArea)
{
    EditorOnProcessor f;
    const auto empty = snapshotOf (f.panel());
    const auto image = panelWithStatus (f, juce::String::repeatedString ("PROMs loaded  U15 0123abcd  ", 6));

    juce::Rectangle<int> changed;
    for (int y = 0; y < panelH; ++y)
        for (int x = 0; x < panelW; ++x)
            if (image.getPixelAt (x, y) != empty.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                            : changed.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (changed.isEmpty());
    EXPECT_TRUE (statusArea.contains (changed)) << changed.toString();
    EXPECT_LE (changed.getHeight(), 19);  // one line of the 19 px font
    EXPECT_GT (changed.getWidth(), 600);  // squeezed or shortened to fit, not wrapped
}

TEST (EditorPanel, PaintingIsRepeatableAndTheHeaderStripMatchesTheFullPaint)
{
    EditorOnProcessor f;
    const auto full = panelWithStatus (f, "PROMs loaded  U15 00000001  U35 00000002  ADS-1 00000003");
    EXPECT_TRUE (sameImage (snapshotOf (f.panel()), full));

    const juce::Rectangle<int> strip (0, 0, panelW, 50);
    const auto stripOnly = f.panel().createComponentSnapshot (strip, true, 1.0f);
    EXPECT_TRUE (sameImage (stripOnly, paneltest::crop (full, strip)));
}

TEST (EditorPanel, BackgroundScanlinesRuleAndSectionTitleLines)
{
    EditorOnProcessor f;
    for (int i = 0; i < f.panel().getNumChildComponents(); ++i)
        f.child (i).setVisible (false);
    const auto image = snapshotOf (f.panel());
    const auto panel = stv::palette::panel;

    // Column 2 lies outside every section: odd rows are the plain background, even rows carry one
    // scanline each, white or black, with an alpha from 0.012 to 0.03 drawn from the seed 1234.
    juce::Random random (1234);
    juce::Colour scanline[panelH / 2];
    for (int y = 0; y < panelH; y += 2)
    {
        const auto white = random.nextBool();
        const auto alpha = 0.012f + 0.018f * random.nextFloat();
        scanline[y / 2] = (white ? juce::Colours::white : juce::Colours::black).withAlpha (alpha);
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (2, y), panel.overlaidWith (scanline[y / 2]), 1)) << y;
        EXPECT_EQ (image.getPixelAt (2, y + 1), panel) << y + 1;
    }

    // The rule under the header: copper at 0.7 over the scanline of row 48, from x 16 to 1163.
    const auto rule = panel.overlaidWith (scanline[24]).overlaidWith (stv::palette::copper.withAlpha (0.7f));
    for (int x : { 16, 500, 1163 })
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (x, 48), rule, 1)) << x;
    EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (15, 48), panel.overlaidWith (scanline[24]), 1));
    EXPECT_TRUE (editortest::coloursNear (image.getPixelAt (1164, 48), panel.overlaidWith (scanline[24]), 1));

    // Each section's title line starts 10 px after the measured end of its title, at the middle of
    // the 26 px title band (an odd row, so no scanline), and ends 12 px before the frame's right.
    struct SectionTitle
    {
        juce::Rectangle<int> bounds;
        const char* title;
    };
    const SectionTitle sections[] = {
        { { 16, 56, 170, 588 }, "INPUT" },
        { { 198, 56, 600, 330 }, "AUDITION DELAYS  (odd taps left, even taps right)" },
        { { 810, 56, 354, 330 }, "OUTPUT" },
        { { 198, 398, 600, 246 }, "REVERB / ECHO FEEDBACK" },
        { { 810, 398, 354, 246 }, "TAP MAP  (PROMS LIVE)" },
    };
    const auto insideSection = panel.overlaidWith (juce::Colours::black.withAlpha (0.18f));
    const auto titleLine = insideSection.overlaidWith (stv::palette::copper.withAlpha (0.5f));

    for (const auto& s : sections)
    {
        SCOPED_TRACE (s.title);
        const auto width = stv::compat::stringWidth (makePanelFont (20.0f), s.title);
        const auto lineStart = (float) s.bounds.getX() + 12.0f + width + 10.0f;
        const auto lineEnd = (float) s.bounds.getRight() - 12.0f;
        const auto y = s.bounds.getY() + 13;

        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt ((int) std::ceil (lineStart) + 1, y), titleLine, 1));
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt ((int) lineEnd - 2, y), titleLine, 1));
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt ((int) std::floor (lineStart) - 4, y), insideSection, 1));
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt ((int) lineEnd + 2, y), insideSection, 1));
        EXPECT_TRUE (editortest::coloursNear (image.getPixelAt ((int) lineEnd - 2, y + 2), insideSection, 1));
    }
}
