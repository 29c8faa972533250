#include "EditorTestSupport.h"
#include "PanelTestSupport.h"

#include "editor/PanelWidgets.h"
#include "editor/SorvantiEditor.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// JUCE's own step of its message loop: dispatches one pending message, if any.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using paneltest::EditorOnProcessor;
using paneltest::sameImage;
using paneltest::snapshotOf;

namespace
{
constexpr int bankChild = 5;
constexpr int firstProgramChild = 6;
constexpr int tapMapChild = 28;

const char* const names[16] = { "Room 1", "Room 2",  "Room 3",   "Room 4",    "Comb 6",    "Comb 10",
                                "Comb 22", "Comb 38", "Fatty",    "Cloud",     "Slap I",    "Slap II",
                                "Slap III", "Repeats 2", "Repeats 3", "Repeats 4" };

struct Panel : EditorOnProcessor
{
    juce::RangedAudioParameter& program() { return *processor.apvts.getParameter ("/Sorvanti/Front/Program"); }
    int programIndex() { return (int) program().convertFrom0to1 (program().getValue()); }

    // A host (or anything else on the message thread) sets the program.
    void hostSets (int index) { program().setValueNotifyingHost (program().convertTo0to1 ((float) index)); }

    juce::Component& bankButton() { return child (bankChild); }
    juce::Component& programButton (int i) { return child (firstProgramChild + i); }

    // A press and a release in the middle of a button.
    static void click (juce::Component& button)
    {
        const auto x = (float) button.getWidth() / 2.0f;
        const auto y = (float) button.getHeight() / 2.0f;
        button.mouseDown (editortest::mouseAt (button, x, y));
        button.mouseUp (editortest::mouseAt (button, x, y));
    }
};

// The bank button and the eight program buttons look as they must for program index p.
::testing::AssertionResult buttonsShow (Panel& panel, int p)
{
    const bool bankTwo = p >= 8;

    Station bank;
    bank.setSize (100, 116);
    bank.setState (bankTwo, bankTwo ? "BANK II" : "BANK I", bankTwo ? "clusters, repeats" : "rooms, combs");
    if (auto r = sameImage (snapshotOf (panel.bankButton()), snapshotOf (bank)); ! r)
        return r << " (bank button, program " << p << ")";

    for (int i = 0; i < 8; ++i)
    {
        Station expected;
        expected.setSize (112, 56);
        expected.setState (p % 8 == i, names[(bankTwo ? 8 : 0) + i], {});
        if (auto r = sameImage (snapshotOf (panel.programButton (i)), snapshotOf (expected)); ! r)
            return r << " (program button " << i << ", program " << p << ")";
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (ProgramSelection, ProgramNamesAreTheParameterChoices)
{
    Panel panel;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&panel.program());
    ASSERT_NE (choice, nullptr);
    ASSERT_EQ (choice->choices.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (choice->choices[i], names[i]);
}

TEST (ProgramSelection, ButtonsShowEverySixteenProgramsAndTheDefault)
{
    Panel panel;
    ASSERT_EQ (panel.programIndex(), 1);
    EXPECT_TRUE (buttonsShow (panel, 1));  // straight after construction: "Room 2" in bank I

    auto& tapMapSpy = paneltest::spyOn (panel.child (tapMapChild));
    const int order[] = { 0, 15, 7, 8, 2, 9, 3, 10, 4, 11, 5, 12, 6, 13, 14, 1 };
    for (int p : order)
    {
        tapMapSpy.areas.clear();
        panel.hostSets (p);
        EXPECT_TRUE (buttonsShow (panel, p));
        EXPECT_EQ (tapMapSpy.areas.size(), 1) << p;  // the tap map draws the selected program's taps
    }
}

TEST (ProgramSelection, EachClickIsOneCompleteGestureAndALitButtonMakesNone)
{
    struct Case
    {
        int start;
        int clicked;  // -1 for the bank button, else the program button
        int expected;
    };
    const Case cases[] = {
        { 1, -1, 9 },   // "Room 2" -> "Cloud": same position in bank II
        { 9, -1, 1 },
        { 13, 0, 8 },   // "Repeats 2" -> "Fatty"
        { 13, -1, 5 },  // "Repeats 2" -> "Comb 10"
        { 0, 7, 7 },
        { 15, 0, 8 },
        { 8, -1, 0 },
        { 6, 2, 2 },
        { 1, 1, 1 },    // already lit: nothing
        { 12, 4, 12 },  // already lit: nothing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " click " + juce::String (c.clicked));
        Panel panel;
        panel.hostSets (c.start);

        editortest::GestureCounter gestures (panel.program());
        Panel::click (c.clicked < 0 ? panel.bankButton() : panel.programButton (c.clicked));

        const int expectedGestures = c.expected == c.start ? 0 : 1;
        EXPECT_EQ (panel.programIndex(), c.expected);
        EXPECT_EQ (gestures.begins, expectedGestures);
        EXPECT_EQ (gestures.ends, expectedGestures);
        EXPECT_EQ (gestures.changes, expectedGestures);
        EXPECT_FALSE (gestures.changeOutsideGesture);
        EXPECT_TRUE (buttonsShow (panel, c.expected));
    }
}

TEST (ProgramSelection, ClickSequenceFollowsTheCurrentProgram)
{
    Panel panel;
    editortest::GestureCounter gestures (panel.program());

    // Room 2 -> bank II (Cloud) -> button 3 (Slap II) -> bank I (Room 4) -> button 3 again (lit).
    Panel::click (panel.bankButton());
    EXPECT_EQ (panel.programIndex(), 9);
    Panel::click (panel.programButton (3));
    EXPECT_EQ (panel.programIndex(), 11);
    Panel::click (panel.bankButton());
    EXPECT_EQ (panel.programIndex(), 3);
    Panel::click (panel.programButton (3));
    EXPECT_EQ (panel.programIndex(), 3);

    EXPECT_EQ (gestures.begins, 3);
    EXPECT_EQ (gestures.ends, 3);
    EXPECT_EQ (gestures.changes, 3);
    EXPECT_TRUE (buttonsShow (panel, 3));
}

TEST (ProgramSelection, AReleaseOutsideTheButtonIsNoClick)
{
    Panel panel;
    editortest::GestureCounter gestures (panel.program());
    auto& button = panel.programButton (5);

    button.mouseDown (editortest::mouseAt (button, 10.0f, 10.0f));
    button.mouseUp (editortest::mouseAt (button, (float) button.getWidth(), 10.0f));

    EXPECT_EQ (panel.programIndex(), 1);
    EXPECT_EQ (gestures.begins, 0);
    EXPECT_EQ (gestures.changes, 0);
}

TEST (ProgramSelection, OnlyButtonsThatChangeRepaint)
{
    Panel panel;
    paneltest::RepaintSpy* spies[9];
    spies[0] = &paneltest::spyOn (panel.bankButton());
    for (int i = 0; i < 8; ++i)
        spies[1 + i] = &paneltest::spyOn (panel.programButton (i));

    struct Step
    {
        int program;
        int repaints[9];  // bank button, then program buttons 0 to 7
    };
    const Step steps[] = {
        { 2, { 0, 0, 1, 1, 0, 0, 0, 0, 0 } },  // lamp moves from button 1 to button 2
        { 2, { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },  // the same value again
        { 10, { 1, 1, 1, 1, 1, 1, 1, 1, 1 } }, // other bank: every name changes
        { 15, { 0, 0, 0, 1, 0, 0, 0, 0, 1 } },
        { 7, { 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.program);
        for (auto* spy : spies)
            spy->areas.clear();

        panel.hostSets (step.program);

        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (spies[i]->areas.size(), step.repaints[i]) << "button " << i;
    }
}

TEST (ProgramSelection, ChangesFromARestoredStateReachTheButtons)
{
    Panel panel;

    // The processor's own state, with the program moved to "Slap III", restored as a host would.
    juce::MemoryBlock state;
    panel.processor.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    auto tree = juce::ValueTree::fromXml (*xml);
    auto programEntry = tree.getChildWithProperty ("id", "/Sorvanti/Front/Program");
    ASSERT_TRUE (programEntry.isValid());
    programEntry.setProperty ("value", 12, nullptr);
    juce::MemoryBlock modified;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), modified);

    panel.processor.setStateInformation (modified.getData(), (int) modified.getSize());

    EXPECT_EQ (panel.programIndex(), 12);
    EXPECT_TRUE (buttonsShow (panel, 12));
}

TEST (ProgramSelection, ChangesFromAnotherThreadArriveOnTheMessageThread)
{
    Panel panel;

    std::thread automation ([&panel] { panel.hostSets (14); });
    automation.join();

    // The attachment hands the change to the message thread; nothing changes until it runs.
    EXPECT_TRUE (buttonsShow (panel, 1));
    for (int i = 0; i < 100 && ! buttonsShow (panel, 14); ++i)
        juce::dispatchNextMessageOnSystemQueue (true);

    EXPECT_TRUE (buttonsShow (panel, 14));
}
