#include "editor/PanelFont.h"

#include "editor/JuceCompat.h"

#include "SorvantiBinaryData.h"

const juce::Typeface::Ptr& getPanelTypeface()
{
    // JUCE copies the bytes; the typeface lives until exit and is never replaced. Should the
    // embedded data ever fail to load, the panel falls back to JUCE's default typeface rather
    // than drawing with a null one.
    static const juce::Typeface::Ptr typeface = [] {
        auto created = juce::Typeface::createSystemTypefaceFor (SorvantiBinary::VT323Regular_ttf,
                                                               (size_t) SorvantiBinary::VT323Regular_ttfSize);
        jassert (created != nullptr);
        return created != nullptr ? created : stv::compat::defaultTypeface();
    }();
    return typeface;
}

juce::Font makePanelFont (float height)
{
    return stv::compat::fontFromTypeface (getPanelTypeface(), height);
}
