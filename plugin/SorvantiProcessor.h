#pragma once

#include "engine/Engine.h"
#include "engine/PromSet.h"
#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// The plug-in object: owns the sixteen parameters, the three PROM images and their settings file,
// the status line and the current engine. The engine is replaced whole when the images change and
// handed to the audio thread by one pointer exchange under `engineLock`, which the audio thread only
// ever tries, so a block never waits for the message thread.
class SorvantiProcessor final : public juce::AudioProcessor
{
public:
    SorvantiProcessor();
    ~SorvantiProcessor() override;

    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The processor's settings file (~/.config/Sorvanti/Sorvanti.settings), created on first use.
    juce::PropertiesFile& getSettings();

    // Rebuilds `promStatus` from the images in `proms`.
    void updatePromStatus();

    // Builds and prepares a new engine from the current images off the audio thread and swaps it in.
    void rebuildEngine();

    // Hands the sixteen current parameter values to the engine's mapping.
    void pushParameters (Engine& target);

    // Classifies one candidate image, stores it in its slot and in the settings file, appends a report line.
    bool acceptPromImage (const juce::String& name, const void* data, size_t length, juce::String& report);

    // Loads images from chosen files, folders and .zip archives, then saves, reports and rebuilds.
    void loadPromFilesImpl (const juce::Array<juce::File>& items, juce::String& report);

    // Looks for images installed next to the executable when a slot is still empty at start.
    void tryLoadDefaultProms();

    // Test seam of the default search: when set, it names the executable to search around instead
    // of the running one, and is handed the processor being built. Empty in normal use.
    static std::function<juce::File (SorvantiProcessor&)> defaultSearchExecutable;

    juce::AudioProcessorValueTreeState apvts;
    PromSet proms;
    juce::String promStatus;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<Engine> engine;
    juce::SpinLock engineLock;
    double currentSampleRate = 48000.0;
    int engineLatency = 0;
    std::array<std::atomic<float>*, stv::parameterCount> paramValues {};
    std::atomic<int> ledBits { 0 };
    std::atomic<bool> snapRequest { false };
    std::array<std::atomic<std::uint8_t>, 16> tapModulation {};
    juce::AudioBuffer<float> monoScratch;
    juce::AudioBuffer<float> bypassDelay;
    int bypassWritePos = 0;

    // Test seam of the PROM load: called with each candidate's name before it is offered, and with
    // an empty name once the settings file is saved. Empty in normal use.
    std::function<void (const juce::String&)> promLoadProbe;

private:
    // Reads the three images back from the settings file; a slot whose text is not exactly its
    // size in hexadecimal digits (white space aside) stays empty.
    void restorePromsFromSettings();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvantiProcessor)
};
