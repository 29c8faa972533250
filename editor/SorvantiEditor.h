#pragma once

#include "editor/LookAndFeel.h"
#include "plugin/SorvantiProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The plug-in's editor: the fixed 1180 x 660 front panel, scaled as a whole to a resizable window
// that keeps the panel's aspect ratio, and a 33 ms poll of the processor for the peak lamps, the
// status line and the tap map. The processor never calls the editor; everything that is not a
// parameter reaches the panel through this poll.
class SorvantiEditor final : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // The front panel (1180 x 660 panel pixels); defined with the widgets it holds.
    class Content;

    explicit SorvantiEditor (SorvantiProcessor&);
    ~SorvantiEditor() override;

    // Draws nothing: the panel covers the whole editor.
    void paint (juce::Graphics&) override;

    // Scales the panel to the editor's width.
    void resized() override;

    // The poll: lamps from the lamp bits, the status strip when its text changed, the tap map always.
    void timerCallback() override;

    // How a chooser result is loaded and reported. Empty members take the application's own:
    // the processor's loadPromFilesImpl and an asynchronous message box. Tests put in their own.
    struct PromLoadSeam
    {
        std::function<void (const juce::Array<juce::File>&, juce::String&)> load;
        std::function<void (const juce::MessageBoxOptions&)> showResult;
    };

    // The PROM chooser's result handler. `panel` is the weak reference to the panel that the
    // chooser holds; `chosen` the chooser's results. Does nothing when the panel is gone or the
    // user cancelled; otherwise loads, shows the report and repaints the panel.
    static void promFilesChosen (const juce::Component::SafePointer<juce::Component>& panel,
                                 const juce::Array<juce::File>& chosen,
                                 const PromLoadSeam& seam = {});

private:
    stv::LookAndFeel laf;              // declared first: outlives the panel and every widget on it
    std::unique_ptr<Content> content;  // the front panel, created once

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvantiEditor)
};
