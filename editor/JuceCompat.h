#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The few calls whose API differs between JUCE 7 and JUCE 8, each behind one function so the
// editor builds with either version.
namespace stv::compat
{
// A font on the given typeface at the given height in pixels; every other option is the default.
inline juce::Font fontFromTypeface (const juce::Typeface::Ptr& typeface, float height)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
   #else
    return juce::Font (typeface).withHeight (height);
   #endif
}

// JUCE's default sans-serif typeface.
inline juce::Typeface::Ptr defaultTypeface()
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions {}).getTypefacePtr();
   #else
    return juce::Font().getTypefacePtr();
   #endif
}

// The width in pixels of a single line of text in the given font.
inline float stringWidth (const juce::Font& font, const juce::String& text)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
   #else
    return font.getStringWidthFloat (text);
   #endif
}

// Options for a message box with a single "OK" button.
inline juce::MessageBoxOptions makeOkMessageBoxOptions (juce::MessageBoxIconType iconType,
                                                       const juce::String& title,
                                                       const juce::String& message,
                                                       juce::Component* associatedComponent = nullptr)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::MessageBoxOptions::makeOptionsOk (iconType, title, message, "OK", associatedComponent);
   #else
    return juce::MessageBoxOptions()
        .withIconType (iconType)
        .withTitle (title)
        .withMessage (message)
        .withButton ("OK")
        .withAssociatedComponent (associatedComponent);
   #endif
}
} // namespace stv::compat
