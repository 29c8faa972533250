#pragma once

#include "editor/SorvantiEditor.h"
#include "plugin/SorvantiProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace paneltest
{
// Records every repaint request that reaches a component (its own and its children's, in its
// coordinates) and paints the component exactly as it would paint without it, counting the paints.
class RepaintSpy final : public juce::CachedComponentImage
{
public:
    explicit RepaintSpy (juce::Component& c) : owner (c) {}

    void paint (juce::Graphics& g) override
    {
        ++paints;
        owner.paintEntireComponent (g, false);
    }
    bool invalidateAll() override
    {
        areas.add (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    int count (juce::Rectangle<int> area) const
    {
        int n = 0;
        for (const auto& a : areas)
            n += a == area ? 1 : 0;
        return n;
    }

    juce::Component& owner;
    juce::Array<juce::Rectangle<int>> areas;
    int paints = 0;
};

// Counts the paints of the panel's own drawing. It lies under every widget and covers the whole
// panel, draws nothing and takes no clicks. The panel paints itself when anything of its clip is
// left after cutting out its opaque widgets (the tap map alone, as far as it lies in the clip); the
// probe paints when anything of the same clip is left after cutting out the opaque widgets above
// it (the same tap map, whole). Both cut out the same pixels of the clip, so the probe paints
// exactly when the panel does.
class PanelPaintProbe final : public juce::Component
{
public:
    explicit PanelPaintProbe (juce::Component& panel)
    {
        setInterceptsMouseClicks (false, false);
        panel.addAndMakeVisible (*this, 0);
        setBounds (panel.getLocalBounds());
    }

    void paint (juce::Graphics&) override { ++paints; }

    int paints = 0;
};

// Puts a spy on a component (which owns it from then on) and forgets the repaint that fitting it causes.
inline RepaintSpy& spyOn (juce::Component& c)
{
    auto* spy = new RepaintSpy (c);
    c.setCachedComponentImage (spy);
    spy->areas.clear();
    return *spy;
}

// A processor with no images and an editor on it, as the wrapper creates them.
struct EditorOnProcessor
{
    EditorOnProcessor()
    {
        processor.proms = PromSet {};
        processor.updatePromStatus();
        editor = std::make_unique<SorvantiEditor> (processor);
        editor->stopTimer();  // the tests run the poll themselves
    }

    juce::Component& panel() { return *editor->getChildComponent (0); }
    juce::Component& child (int index) { return *panel().getChildComponent (index); }

    SorvantiProcessor processor;
    std::unique_ptr<SorvantiEditor> editor;
};

// Paints a component into an image of its own size, as an opaque parent would see it.
inline juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
}

// Two images hold exactly the same pixels.
inline ::testing::AssertionResult sameImage (const juce::Image& actual, const juce::Image& expected)
{
    if (actual.getWidth() != expected.getWidth() || actual.getHeight() != expected.getHeight())
        return ::testing::AssertionFailure() << "size " << actual.getWidth() << "x" << actual.getHeight()
                                             << " expected " << expected.getWidth() << "x" << expected.getHeight();

    int differing = 0;
    juce::String first;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
            if (actual.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB())
            {
                if (differing++ == 0)
                    first << "first at (" << x << ", " << y << "): " << actual.getPixelAt (x, y).toDisplayString (true)
                          << " expected " << expected.getPixelAt (x, y).toDisplayString (true);
            }

    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, " << first;
}

// The part of an image inside an area.
inline juce::Image crop (const juce::Image& image, juce::Rectangle<int> area)
{
    return image.getClippedImage (area).createCopy();
}

// All three image slots filled with synthetic bytes.
inline void fillAllSlots (PromSet& proms)
{
    for (size_t i = 0; i < proms.u15.size(); ++i)
        proms.u15[i] = (std::uint8_t) (i * 7);
    for (size_t i = 0; i < proms.u35.size(); ++i)
        proms.u35[i] = (std::uint8_t) (i % 200);
    for (size_t i = 0; i < proms.ads1.size(); ++i)
        proms.ads1[i] = (std::uint8_t) (1u << (i % 8));
    proms.hasU15 = proms.hasU35 = proms.hasAds1 = true;
}
} // namespace paneltest
