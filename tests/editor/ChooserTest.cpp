/*
 * Tests the editor's handler for a PROM file-chooser result by calling
 * SorvantiEditor::promFilesChosen directly with a PromLoadSeam. The Chooser fixture adds a
 * temporary folder for the images a test writes, and swaps the seam's showResult for a recorder,
 * so no message box opens. A test that passes no load leaves the application's own load in place,
 * which is what lets the first tests check the processor's images. Each test then checks the
 * recorded box, the processor's PROM slots or the repaints a spy saw.
 */
#include "PanelTestSupport.h"

#include "editor/SorvantiEditor.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>

using paneltest::EditorOnProcessor;

namespace
{
// What the chooser's result handler showed, if anything.
struct ShownBox
{
    juce::MessageBoxIconType icon;
    juce::String title;
    juce::String message;
    int buttons;
    juce::String button;
    juce::Component* associated;
};

// Each fixture gets a folder of its own; the destructor deletes it recursively, along with every
// image and subfolder a test put there.
struct Chooser : EditorOnProcessor
{
    Chooser() { folder.createDirectory(); }
    ~Chooser() { folder.deleteRecursively(); }

    // replaceWithData overwrites any earlier file of the same name, so a test can reuse a name
    // safely.
    juce::File write (const juce::String& name, const void* data, size_t size)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithData (data, size);
        return file;
    }

    template <typename Image>
    juce::File write (const juce::String& name, const Image& image)
    {
        return write (name, image.data(), image.size());
    }

    // Runs the chooser's result handler on this panel with a selection, through the seam.
    void choose (const juce::Array<juce::File>& chosen,
                 std::function<void (const juce::Array<juce::File>&, juce::String&)> load = {})
    {
        SorvantiEditor::PromLoadSeam seam;
        seam.load = std::move (load);
        // The recorder overwrites box on every call, so box holds only the last box shown while
        // boxesShown counts all of them.
        seam.showResult = [this] (const juce::MessageBoxOptions& o)
        {
            ++boxesShown;
            box = ShownBox { o.getIconType(), o.getTitle(), o.getMessage(), o.getNumButtons(), o.getButtonText (0),
                             o.getAssociatedComponent() };
        };
        // The panel goes in as a SafePointer, which lets the handler notice a panel that has been
        // deleted, as the test after the cancel test checks.
        SorvantiEditor::promFilesChosen (juce::Component::SafePointer<juce::Component> (&panel()), chosen, seam);
    }

    // getNonexistentChildFile picks a name that does not exist yet, so a folder left over from an
    // earlier run is never reused.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("sorvanti-chooser", "");
    int boxesShown = 0;
    std::optional<ShownBox> box;
};

void expectBox (const std::optional<ShownBox>& box, bool loaded, const juce::String& message)
{
    // A failed ASSERT here returns from this helper only; the caller's later checks still run.
    ASSERT_TRUE (box.has_value());
    // The title and icon follow loaded; every box must have one OK button and no associated
    // component.
    EXPECT_EQ (box->title, loaded ? "PROMs loaded" : "PROMs incomplete");
    EXPECT_EQ (box->icon, loaded ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (box->message, message);
    EXPECT_EQ (box->buttons, 1);
    EXPECT_EQ (box->button, "OK");
    EXPECT_EQ (box->associated, nullptr);
}
} // namespace

TEST (PromChooser, OneU15ImageCompletesTheSetAndIsReportedAsLoaded)
{
    Chooser c;
    const auto set = fixtures::completeSet();
    // U35 and ADS-1 are preloaded, so the single U15 image is what completes the set.
    c.processor.proms.u35 = set.u35;
    c.processor.proms.ads1 = set.ads1;
    c.processor.proms.hasU35 = c.processor.proms.hasAds1 = true;

    auto& spy = paneltest::spyOn (c.panel());
    c.choose ({ c.write ("timing-u15.bin", fixtures::u15Sequence()) });

    EXPECT_EQ (c.boxesShown, 1);
    expectBox (c.box, true, "timing-u15.bin -> U15 timing\n");
    EXPECT_TRUE (c.processor.proms.hasU15);
    EXPECT_TRUE (c.processor.proms.u15 == fixtures::u15Sequence());

    // The whole panel is repainted so the status colour follows at once; the text at the next poll.
    EXPECT_EQ (spy.count (c.panel().getLocalBounds()), 1);
    spy.areas.clear();
    c.editor->timerCallback();
    // The top 50 rows across the full 1180 px width form the status strip that the poll repaints.
    EXPECT_EQ (spy.count ({ 0, 0, 1180, 50 }), 1);
}

TEST (PromChooser, OnlyAnAds1ImageIsReportedIncompleteWithWhatIsMissing)
{
    Chooser c;
    c.choose ({ c.write ("mod.bin", fixtures::ads1Ones()) });

    // With nothing preloaded, the report names both missing images, U15 before U35.
    expectBox (c.box, false, "mod.bin -> ADS-1 modulation\nstill missing: U15 timing U35 delay\n");
    EXPECT_TRUE (c.processor.proms.hasAds1);
    EXPECT_FALSE (c.processor.proms.hasU15);
}

TEST (PromChooser, AFolderWithoutImagesLeavesACompleteSetLoaded)
{
    Chooser c;
    c.processor.proms = fixtures::completeSet();
    auto empty = c.folder.getChildFile ("empty");
    ASSERT_TRUE (empty.createDirectory());

    c.choose ({ empty });

    // A folder with no images adds no report lines, and the set stays complete, so the box still
    // reads loaded.
    expectBox (c.box, true, {});
}

TEST (PromChooser, CancellingLoadsNothingAndShowsNothing)
{
    Chooser c;
    auto& spy = paneltest::spyOn (c.panel());
    bool loadCalled = false;

    // An empty selection stands for a cancelled chooser.
    c.choose ({}, [&] (const juce::Array<juce::File>&, juce::String&) { loadCalled = true; });

    EXPECT_FALSE (loadCalled);
    EXPECT_EQ (c.boxesShown, 0);
    EXPECT_TRUE (spy.areas.isEmpty());
}

TEST (PromChooser, AResultAfterThePanelIsGoneDoesNothing)
{
    Chooser c;
    const juce::Component::SafePointer<juce::Component> panel (&c.panel());
    const auto file = c.write ("timing-u15.bin", fixtures::u15Sequence());
    // Destroying the editor destroys the panel, so the SafePointer is null by the time the handler
    // runs.
    c.editor.reset();

    int loads = 0;
    int boxes = 0;
    SorvantiEditor::PromLoadSeam seam;
    seam.load = [&] (const juce::Array<juce::File>&, juce::String&) { ++loads; };
    seam.showResult = [&] (const juce::MessageBoxOptions&) { ++boxes; };
    SorvantiEditor::promFilesChosen (panel, { file }, seam);

    // Also with the application's own load: the images stay untouched.
    SorvantiEditor::promFilesChosen (panel, { file }, { {}, seam.showResult });

    EXPECT_EQ (loads, 0);
    EXPECT_EQ (boxes, 0);
    EXPECT_FALSE (c.processor.proms.hasU15);
}

TEST (PromChooser, AnExceptionDuringTheLoadIsReportedAfterTheLinesAlreadyWritten)
{
    struct Case
    {
        bool complete;
        bool standardException;
    };
    // The cases cover an incomplete set with a std::exception, a complete set with one, and an
    // incomplete set with a thrown int. The title follows k.complete because the images stay
    // unchanged.
    for (const auto& k : { Case { false, true }, Case { true, true }, Case { false, false } })
    {
        SCOPED_TRACE (std::to_string (k.complete) + std::to_string (k.standardException));
        Chooser c;
        if (k.complete)
            c.processor.proms = fixtures::completeSet();

        c.choose ({ c.folder }, [&] (const juce::Array<juce::File>&, juce::String& report)
                  {
                      report << "a.bin -> U15 timing\n";
                      if (k.standardException)
                          throw std::bad_alloc();
                      throw 42;
                  });

        EXPECT_EQ (c.boxesShown, 1);
        expectBox (c.box, k.complete, "a.bin -> U15 timing\nerror while reading the files; PROMs unchanged\n");
    }
}

TEST (PromChooser, TheLoadGetsTheSelectionInTheChoosersOrder)
{
    Chooser c;
    // The selection is in the order b, a, folder rather than sorted by name, so any reordering or
    // sorting of the files would fail the check.
    const juce::Array<juce::File> chosen { c.write ("b.bin", fixtures::ads1Zero()), c.write ("a.bin", fixtures::ads1Ones()),
                                           c.folder };
    juce::Array<juce::File> seen;
    c.choose (chosen, [&] (const juce::Array<juce::File>& files, juce::String&) { seen = files; });
    EXPECT_EQ (seen, chosen);
}
