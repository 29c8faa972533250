#include "editor/PanelWidgets.h"
#include "plugin/SorvantiProcessor.h"
#include "support/SyntheticProms.h"

#include "EditorTestSupport.h"

#include <cmath>
#include <set>
#include <vector>

namespace
{
using editortest::coloursNear;
using editortest::snapshot;

// The panel's tap map is 330 x 206: plot width 310 and height 174, so a time of t ms lies at
// x = 36 + (t / 256) * (310 + 10 - 36). Lanes are 58 px tall: lane L bars span y 26..62, lane R
// bars y 84..120, the feedback lane starts at y 128 (odd reverb taps to 160.5, even ones from
// 145.5, the echo tap to 178).
constexpr int mapWidth = 330;
constexpr int mapHeight = 206;
double xOf (double ms) { return 36.0 + ms / 256.0 * (310.0 + 10.0 - 36.0); }

// U35 entries chosen so that no two bars of one row touch: program 1's output taps at
// 15 + 30 i ms, program 15's at 235 - 30 i ms, Medium reverb taps at 8 + 16 k, Long at 12 + 16 k.
std::array<std::uint8_t, 256> testU35()
{
    std::array<std::uint8_t, 256> u35 {};
    u35.fill (0xEE);
    for (int k = 0; k < 15; ++k)
    {
        u35[(size_t) k] = (std::uint8_t) (8 + 16 * k);
        u35[(size_t) (16 + k)] = (std::uint8_t) (12 + 16 * k);
    }
    for (int i = 0; i < 8; ++i)
    {
        u35[(size_t) (128 + 8 * 1 + i)] = (std::uint8_t) (15 + 30 * i);
        u35[(size_t) (128 + 8 * 15 + i)] = (std::uint8_t) (235 - 30 * i);
    }
    return u35;
}

struct TapMapFixture
{
    TapMapFixture()
    {
        map.setBounds (0, 0, mapWidth, mapHeight);
        proms = fixtures::completeSet();
        proms.u35 = testU35();
    }

    void loadImages() { processor.proms = proms; }

    void set (const char* id, float value)
    {
        auto& p = *processor.apvts.getParameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    SorvantiProcessor processor;
    TapMap map { processor };
    PromSet proms;
};

// The colour of a fully covered pixel of a translucent bar or line over the background.
juce::Colour over (juce::Colour colour) { return stv::palette::well.overlaidWith (colour); }

// Centre and width of a bar in one row, from each column's coverage (read from the red channel,
// which separates the bar colours from the background best) between two columns.
std::pair<double, double> barCentreAndWidth (const juce::Image& image, int y, int fromX, int toX, juce::Colour bar)
{
    const auto background = (double) stv::palette::well.getRed();
    double sum = 0.0, weighted = 0.0;
    for (int x = fromX; x <= toX; ++x)
    {
        const auto coverage = juce::jlimit (0.0, 1.0, ((double) image.getPixelAt (x, y).getRed() - background)
                                                          / ((double) bar.getRed() - background));
        sum += coverage;
        weighted += coverage * (x + 0.5);
    }
    return { sum > 0.0 ? weighted / sum : -1.0, sum };
}

// The columns of one row whose pixel is the given colour.
std::set<int> columnsOf (const juce::Image& image, int y, juce::Colour colour)
{
    std::set<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        if (coloursNear (image.getPixelAt (x, y), colour))
            columns.insert (x);
    return columns;
}

// The columns a bar of the given width centred at x covers completely.
std::set<int> fullColumns (const std::vector<double>& centres, double width)
{
    std::set<int> columns;
    for (const auto x : centres)
        for (auto c = (int) std::ceil (x - width / 2); c + 1 <= x + width / 2 + 1.0e-9; ++c)
            columns.insert (c);
    return columns;
}

TEST (TapMap, IsOpaque)
{
    TapMapFixture f;
    EXPECT_TRUE (f.map.isOpaque());
}

TEST (TapMap, WithoutAllImagesShowsTheMessageAndNoTapsOrBorder)
{
    for (const auto missing : { 0, 1, 2 })
    {
        SCOPED_TRACE (missing);
        TapMapFixture f;
        f.loadImages();
        (missing == 0 ? f.processor.proms.hasU15 : missing == 1 ? f.processor.proms.hasU35 : f.processor.proms.hasAds1) = false;
        const auto image = snapshot (f.map);

        // No border: the edges are the background.
        EXPECT_TRUE (coloursNear (image.getPixelAt (0, 100), stv::palette::well));
        EXPECT_TRUE (coloursNear (image.getPixelAt (1, 100), stv::palette::well));
        EXPECT_TRUE (coloursNear (image.getPixelAt (165, 0), stv::palette::well));

        // The grid is still drawn.
        EXPECT_TRUE (coloursNear (image.getPixelAt (91, 65), over (stv::palette::dim.withAlpha (0.25f))));

        // No taps anywhere: nothing amber, brass or copper.
        for (int y = 0; y < mapHeight; ++y)
            for (int x = 0; x < mapWidth; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                ASSERT_FALSE (coloursNear (c, stv::palette::amber, 20) || coloursNear (c, stv::palette::brass, 20)
                              || coloursNear (c, stv::palette::copper.brighter (0.2f), 20))
                    << x << ", " << y;
            }

        // The message, in dim, around the middle of the plot (8 + 174 / 2 = 95).
        int dimPixels = 0;
        for (int y = 80; y < 110; ++y)
            for (int x = 60; x < 290; ++x)
                dimPixels += coloursNear (image.getPixelAt (x, y), stv::palette::dim, 4) ? 1 : 0;
        EXPECT_GT (dimPixels, 50);
    }
}

TEST (TapMap, GridLinesAndBorder)
{
    TapMapFixture f;
    f.loadImages();
    const auto image = snapshot (f.map);

    const auto gridColour = over (stv::palette::dim.withAlpha (0.25f));
    for (const auto t : { 0, 50, 100, 150, 200, 250 })
    {
        const auto gx = (int) xOf (t);
        EXPECT_TRUE (coloursNear (image.getPixelAt (gx, 65), gridColour)) << t;
        EXPECT_TRUE (coloursNear (image.getPixelAt (gx + 1, 65), stv::palette::well)) << t;
        EXPECT_TRUE (coloursNear (image.getPixelAt (gx, 8), gridColour)) << t;
        EXPECT_TRUE (coloursNear (image.getPixelAt (gx, 181), gridColour)) << t;
    }
    EXPECT_EQ (std::set<int> ({ 36, 91, 146, 202, 257, 313 }), columnsOf (image, 65, gridColour));

    const auto border = over (juce::Colours::black.withAlpha (0.8f));
    EXPECT_TRUE (coloursNear (image.getPixelAt (0, 100), border));
    EXPECT_TRUE (coloursNear (image.getPixelAt (1, 100), border));
    EXPECT_TRUE (coloursNear (image.getPixelAt (mapWidth - 1, 100), border));
    EXPECT_TRUE (coloursNear (image.getPixelAt (165, mapHeight - 2), border));
    EXPECT_FALSE (coloursNear (image.getPixelAt (2, 100), border));
}

TEST (TapMap, OutputTapsOfTheSelectedProgramInTheirLanes)
{
    const auto amber = stv::palette::amber;
    for (const auto program : { 1, 15 })
    {
        SCOPED_TRACE (program);
        TapMapFixture f;
        f.loadImages();
        f.set (stv::ids::program, (float) program);
        const auto image = snapshot (f.map);

        std::vector<double> left, right;
        for (int i = 0; i < 8; ++i)
            (i % 2 == 0 ? left : right).push_back (xOf (program == 1 ? 15 + 30 * i : 235 - 30 * i));

        // Every fully amber column of a bar row belongs to a bar at the mapped position.
        EXPECT_EQ (columnsOf (image, 45, amber), fullColumns (left, 3.0));
        EXPECT_EQ (columnsOf (image, 100, amber), fullColumns (right, 3.0));

        for (const auto x : left)
        {
            const auto [centre, width] = barCentreAndWidth (image, 45, (int) x - 2, (int) x + 2, amber);
            EXPECT_NEAR (centre, x, 0.05);
            EXPECT_NEAR (width, 3.0, 0.05);
            // The bar runs from y 26 to 62 in lane L.
            EXPECT_TRUE (coloursNear (image.getPixelAt ((int) x, 27), amber));
            EXPECT_TRUE (coloursNear (image.getPixelAt ((int) x, 61), amber));
            EXPECT_TRUE (coloursNear (image.getPixelAt ((int) x, 63), stv::palette::well));
        }
    }
}

TEST (TapMap, ReverbTapsOfTheSelectedReverbTime)
{
    const auto brass = stv::palette::brass;
    for (const auto longTime : { false, true })
    {
        SCOPED_TRACE (longTime ? "Long" : "Medium");
        TapMapFixture f;
        f.loadImages();
        f.set (stv::ids::reverbTime, longTime ? 1.0f : 0.0f);
        f.set (stv::ids::echoDelay, 178.0f); // the default of 120 ms would cover Medium tap 7
        const auto image = snapshot (f.map);

        std::vector<double> even, odd, all;
        for (int k = 0; k < 15; ++k)
        {
            const auto x = xOf ((longTime ? 12 : 8) + 16 * k);
            (k % 2 == 0 ? even : odd).push_back (x);
            all.push_back (x);
        }

        // Row 150 crosses every reverb bar; row 135 only the odd taps (from y 128), row 170 only
        // the even ones (from y 145.5).
        EXPECT_EQ (columnsOf (image, 150, brass), fullColumns (all, 2.0));
        EXPECT_EQ (columnsOf (image, 135, brass), fullColumns (odd, 2.0));
        EXPECT_EQ (columnsOf (image, 170, brass), fullColumns (even, 2.0));

        const auto x1 = xOf (longTime ? 28 : 24);
        const auto [centre, width] = barCentreAndWidth (image, 150, (int) x1 - 2, (int) x1 + 2, brass);
        EXPECT_NEAR (centre, x1, 0.05);
        EXPECT_NEAR (width, 2.0, 0.05);
    }
}

TEST (TapMap, ModulationMovesReverbAndEchoTaps)
{
    TapMapFixture f;
    f.loadImages();
    f.set (stv::ids::echoDelay, 178.0f);
    f.processor.tapModulation[1].store (127);
    f.processor.tapModulation[15].store (8);
    const auto image = snapshot (f.map);

    // Reverb tap 1 (24 ms, Medium) moves by 127 / 16 = 7.9375 ms.
    const auto moved = xOf (24.0 + 7.9375);
    const auto [centre, width] = barCentreAndWidth (image, 140, (int) moved - 2, (int) moved + 2, stv::palette::brass);
    EXPECT_NEAR (centre, moved, 0.05);
    EXPECT_NEAR (width, 2.0, 0.05);
    EXPECT_TRUE (coloursNear (image.getPixelAt ((int) xOf (24.0), 140), stv::palette::well));

    // The echo tap, inactive in Reverb mode, sits at 178 + 8 / 16 ms.
    const auto echoX = xOf (178.5);
    EXPECT_TRUE (coloursNear (image.getPixelAt ((int) echoX, 140), over (stv::palette::dim.withAlpha (0.4f))));
    EXPECT_TRUE (coloursNear (image.getPixelAt ((int) echoX, 129), over (stv::palette::dim.withAlpha (0.4f))));
    EXPECT_TRUE (coloursNear (image.getPixelAt ((int) echoX, 177), over (stv::palette::dim.withAlpha (0.4f))));
}

TEST (TapMap, FeedbackSourceColoursTheActivePath)
{
    TapMapFixture f;
    f.loadImages();
    f.set (stv::ids::echoDelay, 178.0f);
    f.processor.tapModulation[15].store (8);
    const auto inactive = over (stv::palette::dim.withAlpha (0.4f));
    const auto echoColour = stv::palette::copper.brighter (0.2f);
    const auto tap1 = (int) xOf (24.0);
    const auto echoX = xOf (178.5);

    const auto reverbImage = snapshot (f.map);
    EXPECT_TRUE (coloursNear (reverbImage.getPixelAt (tap1, 140), stv::palette::brass));
    EXPECT_TRUE (coloursNear (reverbImage.getPixelAt ((int) echoX, 140), inactive));

    f.set (stv::ids::feedbackSource, 1.0f);
    const auto echoImage = snapshot (f.map);
    EXPECT_TRUE (coloursNear (echoImage.getPixelAt (tap1, 140), inactive));
    EXPECT_TRUE (coloursNear (echoImage.getPixelAt ((int) echoX, 140), echoColour));
    EXPECT_TRUE (columnsOf (echoImage, 150, stv::palette::brass).empty());

    const auto [centre, width] = barCentreAndWidth (echoImage, 140, (int) echoX - 3, (int) echoX + 3, echoColour);
    EXPECT_NEAR (centre, echoX, 0.05);
    EXPECT_NEAR (width, 4.0, 0.05);
}
} // namespace
