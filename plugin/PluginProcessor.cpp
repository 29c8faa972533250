/*
 * A stereo-in, stereo-out processor whose processBlock leaves the host's buffer as it is, so audio
 * passes unchanged. It reports one program, no MIDI, no tail and no editor, and it keeps no state.
 * createPluginFilter is the entry point that JUCE's plug-in wrappers call, and it hands them a new
 * instance.
 */
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Placeholder processor: passes audio through until the emulation is wired in.
class PlaceholderProcessor final : public juce::AudioProcessor
{
public:
    PlaceholderProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Sorvanti"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Unit"; }
    void changeProgramName (int, const juce::String&) override {}
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    // Saves nothing, so the host stores an empty block, and restoring a block changes nothing.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

// The caller owns the returned processor and must delete it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PlaceholderProcessor();
}
