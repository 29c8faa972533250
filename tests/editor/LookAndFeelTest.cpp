#include "editor/LookAndFeel.h"
#include "editor/Palette.h"

#include "EditorTestSupport.h"

#include <cmath>

namespace
{
using editortest::coloursNear;

constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.75f;

// Draws the dial into a transparent image of the given size.
juce::Image drawDial (int width, int height, float position)
{
    stv::LookAndFeel laf;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    laf.drawRotarySlider (g, 0, 0, width, height, position, startAngle, endAngle, slider);
    return image;
}

// The pixel whose centre is nearest the point at angle theta and radius rho about (cx, cy),
// with angles clockwise from 12 o'clock.
juce::Colour pixelAt (const juce::Image& image, float cx, float cy, float theta, float rho)
{
    const auto px = cx + rho * std::sin (theta);
    const auto py = cy - rho * std::cos (theta);
    return image.getPixelAt ((int) std::floor (px), (int) std::floor (py));
}

TEST (LookAndFeel, PointerLiesAlongTheValueAngle)
{
    // Area (0, 0, w, h) reduced by 2: r = min / 2 - 2; the pointer runs from 0.95 rc to 0.40 rc
    // with rc = 0.62 r, so its middle is at 0.675 rc. A 120 x 100 area centres the dial at x 60.
    const struct
    {
        int width, height;
        float cx, cy, r;
    } areas[] = { { 100, 100, 50.0f, 50.0f, 48.0f }, { 120, 100, 60.0f, 50.0f, 48.0f } };

    for (const auto& area : areas)
    {
        const auto rc = 0.62f * area.r;
        for (const auto position : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << area.width << "x" << area.height << " position " << position);
            const auto image = drawDial (area.width, area.height, position);
            const auto angle = startAngle + position * (endAngle - startAngle);

            for (const auto along : { 0.5f, 0.675f, 0.85f })
                EXPECT_TRUE (coloursNear (pixelAt (image, area.cx, area.cy, angle, along * rc), stv::palette::amber));

            // A quarter turn away the cap shows, not the pointer.
            for (const auto away : { -0.5f, 0.5f })
                EXPECT_FALSE (coloursNear (pixelAt (image, area.cx, area.cy, angle + away * juce::MathConstants<float>::pi,
                                                    0.675f * rc),
                                           stv::palette::amber, 30));
        }
    }
}

TEST (LookAndFeel, PointerAnglesAreLowerLeftUpAndLowerRight)
{
    // Position 0 at 225 degrees, 0.5 straight up, 1 at 495 degrees: pixel rows and columns
    // straight from the stated directions, independent of the angle arithmetic above.
    const struct
    {
        float position;
        int x, y;
    } cases[] = { { 0.0f, 35, 64 }, { 0.5f, 49, 30 }, { 1.0f, 64, 64 } };

    for (const auto& c : cases)
        EXPECT_TRUE (coloursNear (drawDial (100, 100, c.position).getPixelAt (c.x, c.y), stv::palette::amber))
            << "position " << c.position;
}

TEST (LookAndFeel, ValueArcRunsFromTheStartToTheValueOnly)
{
    // Arc radius 0.74 r = 35.52 about (50, 50), 3 px wide. At position 0.5 the arc covers the left
    // half (225 to 360 degrees) and not the right half.
    const auto half = drawDial (100, 100, 0.5f);
    EXPECT_TRUE (coloursNear (half.getPixelAt (14, 50), stv::palette::copper));  // 270 degrees
    EXPECT_TRUE (coloursNear (half.getPixelAt (85, 50), stv::palette::well));    // 90 degrees: the bare disc

    const auto full = drawDial (100, 100, 1.0f);
    EXPECT_TRUE (coloursNear (full.getPixelAt (14, 50), stv::palette::copper));
    EXPECT_TRUE (coloursNear (full.getPixelAt (85, 50), stv::palette::copper));

    const auto none = drawDial (100, 100, 0.0f);
    EXPECT_TRUE (coloursNear (none.getPixelAt (14, 50), stv::palette::well));
    EXPECT_TRUE (coloursNear (none.getPixelAt (85, 50), stv::palette::well));
}

TEST (LookAndFeel, DiscRingAndOutsideOfTheDial)
{
    const auto image = drawDial (100, 100, 0.5f);

    // Between the ticks (radius <= 0.93 r = 44.6) and the arc (37.0) at 180 degrees: bare disc.
    EXPECT_TRUE (coloursNear (image.getPixelAt (49, 90), stv::palette::well));
    // Outside r = 48 the image stays transparent.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 0).getAlpha(), 0);
    // The ring at radius 47 is brass with alpha 0.55 over the well-coloured disc edge: the pixel
    // straddling radius 47 directly below the centre is noticeably lighter than the disc.
    EXPECT_GT (image.getPixelAt (49, 96).getRed(), stv::palette::well.getRed() + 20);
}

TEST (LookAndFeel, TinyAreaDrawsWithoutArc)
{
    // A 4 x 4 area leaves r = 0: nothing to draw, and no arc is built.
    const auto image = drawDial (4, 4, 0.7f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_FALSE (coloursNear (image.getPixelAt (x, y), stv::palette::copper));
}
} // namespace
