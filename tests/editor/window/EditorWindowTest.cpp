#include "PanelTestSupport.h"

#include "plugin/Parameters.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace juce
{
// JUCE's own step of its message loop: dispatches one pending message, if any.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using paneltest::EditorOnProcessor;
using paneltest::sameImage;

namespace
{
constexpr int tapMapChild = 28;

// A bare X server has no window manager, so some atoms that JUCE looks up do not exist and a few
// of its requests fail. A JUCE application ignores such errors (its error handler does); Xlib's own
// handler, which a test binary would otherwise keep, ends the process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// Runs the message loop (window events, timers and the window's deferred paints) until a condition
// holds, for at most a few seconds; returns whether it held.
bool runUntil (const std::function<bool()>& done, int milliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Runs the message loop for a while.
void runFor (int milliseconds)
{
    runUntil ([] { return false; }, milliseconds);
}

// A plain top-level window around the editor, as a host's window holds it: a title bar above it
// and a background of its own behind it.
class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::Component& editor)
        : juce::DocumentWindow ("Sorvanti window test", juce::Colours::darkgrey, 0, true)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }

    ~HostWindow() override
    {
        if (ownDisplay != nullptr)
            XCloseDisplay (ownDisplay);
    }

    void closeButtonPressed() override {}

    // The window's pixels as the X server shows them.
    juce::Image pixels() { return juce::createSnapshotOfNativeWindow (getPeer()->getNativeHandle()); }

    // Lets the window catch up with the X server. JUCE sends a request such as a resize only when
    // its connection is next flushed, and handles the server's events only when that connection
    // becomes readable. A snapshot is a round trip on JUCE's connection: every request goes out and
    // every event the server has for the window is read in. A message from the test's own
    // connection then wakes JUCE's loop to handle those events (JUCE ignores the message itself).
    void catchUp()
    {
        pixels();

        if (ownDisplay == nullptr)
            ownDisplay = XOpenDisplay (nullptr);
        ASSERT_NE (ownDisplay, nullptr);

        XEvent wake {};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = (Window) (juce::pointer_sized_uint) getPeer()->getNativeHandle();
        wake.xclient.message_type = XInternAtom (ownDisplay, "SORVANTI_TEST_WAKE", False);
        wake.xclient.format = 32;
        XSendEvent (ownDisplay, wake.xclient.window, False, NoEventMask, &wake);
        XFlush (ownDisplay);
        runFor (200);
    }

private:
    Display* ownDisplay = nullptr;
};

// The editor at the scales 0.6, 0.85 (its initial size), 1.0, 1.37 and 2.0 (width / 1180).
struct Size
{
    int width, height;
};
const Size sizes[] = { { 708, 396 }, { 1003, 561 }, { 1180, 660 }, { 1617, 904 }, { 2360, 1320 } };
} // namespace

// An editor on a processor with all three images, for a host window on the test's X server.
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "needs an X server (run it through run-under-xvfb.sh)";
        XSetErrorHandler (ignoreXError);
        paneltest::fillAllSlots (f.processor.proms);
        f.processor.updatePromStatus();
    }

    EditorOnProcessor f;
};

TEST_F (EditorWindow, PollsRepaintTheTapMapAndNeverThePanelAtEveryScale)
{

    // The fifteen Medium reverb taps and the echo tap sit near the end of the axis, a few pixels
    // inside the tap map's frame, where a repaint that falls short would leave them behind.
    for (int k = 0; k < 15; ++k)
        f.processor.proms.u35[(size_t) k] = (std::uint8_t) (240 + k);
    auto& echoDelay = *f.processor.apvts.getParameter (stv::ids::echoDelay);
    echoDelay.setValueNotifyingHost (echoDelay.convertTo0to1 (255.0f));
    auto& tapMap = f.child (tapMapChild);
    auto& tapMapSpy = paneltest::spyOn (tapMap);
    paneltest::PanelPaintProbe probe (f.panel());
    HostWindow window (*f.editor);
    f.editor->timerCallback();  // the status text arrives with the first poll

    // The taps move at every poll: the modulation of each reverb tap and the echo tap changes.
    int pollsMade = 0;
    const auto moveTapsAndPoll = [&]
    {
        ++pollsMade;
        for (size_t k = 0; k < f.processor.tapModulation.size(); ++k)
            f.processor.tapModulation[k].store ((std::uint8_t) ((pollsMade * 5 + (int) k * 3) % 64));
        f.editor->timerCallback();
    };

    // Paints the whole window and waits until it shows.
    const auto repaintWholeWindow = [&]
    {
        probe.paints = 0;
        window.repaint();
        ASSERT_TRUE (runUntil ([&] { return probe.paints > 0; }));
        window.catchUp();
    };

    constexpr int polls = 30;

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.width);
        f.editor->setSize (size.width, size.height);
        window.catchUp();
        repaintWholeWindow();
        ASSERT_EQ (f.editor->getWidth(), size.width);
        ASSERT_EQ (window.getPeer()->getPlatformScaleFactor(), 1.0);

        // Polls with nothing changed but the taps: each one paints the tap map once, the panel never.
        probe.paints = 0;
        tapMapSpy.paints = 0;
        for (int poll = 1; poll <= polls; ++poll)
        {
            moveTapsAndPoll();
            ASSERT_TRUE (runUntil ([&] { return tapMapSpy.paints == poll; })) << "poll " << poll;
        }
        window.catchUp();
        EXPECT_EQ (probe.paints, 0);
        EXPECT_EQ (tapMapSpy.paints, polls);

        // The window shows what a whole-window paint shows, followed by one poll that draws the
        // same taps again. (The poll is part of the reference because it paints the tap map into
        // an image that starts where its dirty area starts, and JUCE rounds a glyph that falls on
        // half a pixel to the even row of that image: a tap map text can come out one row apart
        // from a whole-window paint, with or without the panel behind it.)
        const auto afterPolls = window.pixels();
        --pollsMade;
        repaintWholeWindow();
        tapMapSpy.paints = 0;
        moveTapsAndPoll();
        ASSERT_TRUE (runUntil ([&] { return tapMapSpy.paints == 1; }));
        window.catchUp();
        EXPECT_TRUE (sameImage (afterPolls, window.pixels()));
    }
}

// A feedback-lane bar that reaches under the tap map's frame, past what a poll repaints at a
// fractional scale, is drawn there as a whole-window paint draws it, and leaves no trace behind
// once it moves back: while a bar reaches there, polls repaint the whole tap map, the panel behind
// its edge included.
TEST_F (EditorWindow, ABarUnderTheFrameIsDrawnWholeAndLeavesNoTraceWhenItMovesBack)
{
    // Echo Delay 255 ms: the echo bar's centre lies at 36 + (ms / 256) * 284 tap-map pixels, so a
    // modulation of 128 samples (8 ms) puts it at 327.8, and the 4-pixel bar reaches 329.8 of 330.
    auto& echoDelay = *f.processor.apvts.getParameter (stv::ids::echoDelay);
    echoDelay.setValueNotifyingHost (echoDelay.convertTo0to1 (255.0f));
    const auto setEchoModulation = [&] (int samples)
    {
        for (auto& m : f.processor.tapModulation)
            m.store (0);
        f.processor.tapModulation[15].store ((std::uint8_t) samples);
    };

    auto& tapMapSpy = paneltest::spyOn (f.child (tapMapChild));
    paneltest::PanelPaintProbe probe (f.panel());
    HostWindow window (*f.editor);
    f.editor->timerCallback();

    const auto pollAndShow = [&]
    {
        tapMapSpy.paints = 0;
        f.editor->timerCallback();
        ASSERT_TRUE (runUntil ([&] { return tapMapSpy.paints == 1; }));
        window.catchUp();
    };
    const auto repaintWholeWindow = [&]
    {
        probe.paints = 0;
        window.repaint();
        ASSERT_TRUE (runUntil ([&] { return probe.paints > 0; }));
        window.catchUp();
    };
    // What a whole-window paint followed by one poll shows with the taps as they are now.
    const auto reference = [&]
    {
        repaintWholeWindow();
        pollAndShow();
        return window.pixels();
    };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.width);
        f.editor->setSize (size.width, size.height);
        setEchoModulation (0);
        window.catchUp();
        repaintWholeWindow();

        // The bar moves under the frame and stays there for a poll.
        setEchoModulation (128);
        pollAndShow();
        pollAndShow();
        const auto underTheFrame = window.pixels();
        EXPECT_TRUE (sameImage (underTheFrame, reference())) << "under the frame";

        // It moves back at the next poll.
        setEchoModulation (0);
        pollAndShow();
        const auto movedBack = window.pixels();
        EXPECT_TRUE (sameImage (movedBack, reference())) << "moved back";
    }
}
