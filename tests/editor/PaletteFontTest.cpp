/*
 * Checks the fixed colour palette against exact ARGB values, and checks the embedded panel font.
 * The font checks are that its bytes match the font file under resources/, that getPanelTypeface
 * always hands back one shared VT323 Regular typeface, that makePanelFont builds fonts of the
 * asked height on that typeface, and that narrow and wide glyphs take the same width.
 */
#include "editor/JuceCompat.h"
#include "editor/Palette.h"
#include "editor/PanelFont.h"

#include "SorvantiBinaryData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST (Palette, HoldsTheTenOpaqueColours)
{
    const struct
    {
        // Held by reference, so each row checks the palette object itself rather than a copy taken
        // when the table was built.
        const juce::Colour& colour;
        juce::uint32 argb;
    } table[] = {
        { stv::palette::panel, 0xff1e3038 },     { stv::palette::copper, 0xffc8763c },
        { stv::palette::amber, 0xffd67c30 },     { stv::palette::brass, 0xffb89a5a },
        { stv::palette::ink, 0xffcfd6d8 },       { stv::palette::dim, 0xff7f8c90 },
        { stv::palette::well, 0xff0e171b },      { stv::palette::ledGreen, 0xff7fbf6a },
        { stv::palette::ledYellow, 0xffe0c050 }, { stv::palette::ledRed, 0xffe0503c },
    };

    for (const auto& entry : table)
        EXPECT_EQ (entry.colour.getARGB(), entry.argb);

    // The channel getters are checked separately for one colour, which confirms the channel order
    // packed by getARGB instead of assuming it.
    EXPECT_EQ (stv::palette::panel.getRed(), 0x1e);
    EXPECT_EQ (stv::palette::panel.getGreen(), 0x30);
    EXPECT_EQ (stv::palette::panel.getBlue(), 0x38);
    EXPECT_EQ (stv::palette::panel.getAlpha(), 0xff);
}

TEST (PanelFont, EmbeddedDataIsTheCommittedFontFile)
{
    // Three getParentDirectory steps climb from tests/editor/ to the directory holding resources/,
    // so moving this test file changes the count.
    const auto file = juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory()
                          .getChildFile ("resources/VT323-Regular.ttf");
    juce::MemoryBlock committed;
    ASSERT_TRUE (file.loadFileAsData (committed));

    // ASSERT rather than EXPECT: the memcmp below reads committed.getSize() bytes from the
    // embedded array, so the sizes must match before it runs.
    ASSERT_EQ ((size_t) SorvantiBinary::VT323Regular_ttfSize, committed.getSize());
    EXPECT_EQ (SorvantiBinary::VT323Regular_ttfSize, 149688);
    EXPECT_EQ (std::memcmp (SorvantiBinary::VT323Regular_ttf, committed.getData(), committed.getSize()), 0);

    // A standard TrueType file: sfnt version 0x00010000.
    const auto* bytes = reinterpret_cast<const unsigned char*> (SorvantiBinary::VT323Regular_ttf);
    // The four bytes are assembled big-endian, as TrueType stores them, so the check does not
    // depend on the host's byte order.
    EXPECT_EQ ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3], 0x00010000);
}

TEST (PanelFont, OneSharedTypefaceNamedVT323Regular)
{
    const auto& first = getPanelTypeface();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "VT323");
    EXPECT_EQ (first->getStyle(), "Regular");

    // Compares both the held pointer and the address of the returned reference, so every call
    // returns the same stored object, not just a pointer to the same typeface.
    EXPECT_EQ (getPanelTypeface().get(), first.get());
    EXPECT_EQ (&getPanelTypeface(), &first);

    // Fonts share the typeface rather than making their own: its reference count grows by one
    // per live font and falls back when they go.
    const auto countBefore = first->getReferenceCount();
    {
        // The array keeps all forty fonts alive until the block ends, so the count check after it
        // sees every one released.
        juce::Array<juce::Font> fonts;
        for (int i = 1; i <= 40; ++i)
            fonts.add (makePanelFont ((float) i));

        for (auto& font : fonts)
            EXPECT_EQ (font.getTypefacePtr().get(), first.get());
    }
    EXPECT_EQ (first->getReferenceCount(), countBefore);
    EXPECT_EQ (getPanelTypeface().get(), first.get());
}

TEST (PanelFont, MakePanelFontHasTheHeightAndTheTypefacesNames)
{
    for (const auto height : { 15.0f, 19.0f, 22.0f, 38.4f })
    {
        const auto font = makePanelFont (height);
        EXPECT_FLOAT_EQ (font.getHeight(), height);
        EXPECT_EQ (font.getTypefacePtr().get(), getPanelTypeface().get());
        EXPECT_EQ (font.getTypefaceName(), "VT323");
        EXPECT_EQ (font.getTypefaceStyle(), "Regular");
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
        EXPECT_FALSE (font.isUnderlined());
    }
}

TEST (PanelFont, IsMonospacedUnlikeTheDefaultFont)
{
    const auto narrowAndWide = [] (const juce::Font& font) {
        // Eight narrow and eight wide glyphs: in a monospaced face both strings measure the same.
        return std::make_pair (stv::compat::stringWidth (font, "iiiiiiii"), stv::compat::stringWidth (font, "MMMMMMMM"));
    };

    const auto [narrow, wide] = narrowAndWide (makePanelFont (20.0f));
    EXPECT_GT (narrow, 0.0f);
    EXPECT_NEAR (narrow, wide, 0.01f);

    // The check is meaningful: a proportional fallback font would fail it.
    const auto [fallbackNarrow, fallbackWide] = narrowAndWide (juce::Font (20.0f));
    // At 20 px height a proportional font makes eight M's more than 10 px wider than eight i's.
    EXPECT_GT (fallbackWide - fallbackNarrow, 10.0f);
}
} // namespace
