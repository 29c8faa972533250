/*
 * Checks how SorvantiProcessor replaces its engine through rebuildEngine and prepareToPlay: which
 * latencies are announced to listeners, that a rebuilt engine starts from a reset state at the
 * current rate and parameter values, and that rebuilds and re-preparation on one thread while
 * another runs processBlock give only finite samples and leave engineLock free. renderLeft feeds
 * one mono signal to both channels in fixed blocks and keeps the left output, so the outputs of
 * two processors can be compared sample for sample.
 */
#include "ProcessorTestSupport.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Signal = std::vector<float>;

class EngineSwap : public testsupport::ProcessorTest
{
};

// Records each latency the processor announces; parameter changes are ignored.
struct LatencyListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        // Only notifications flagged latencyChanged are kept, so an empty list means no latency
        // change was announced.
        if (details.latencyChanged)
            latencies.push_back (p->getLatencySamples());
    }
    std::vector<int> latencies;
};

Signal noise (int numSamples, unsigned seed)
{
    // A fixed seed makes the signal repeatable, so two calls with the same seed give identical
    // inputs.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    Signal s ((size_t) numSamples);
    for (auto& x : s)
        x = dist (random);
    return s;
}

Signal renderLeft (SorvantiProcessor& processor, const Signal& in, int blockSize)
{
    Signal out;
    juce::MidiBuffer midi;
    for (size_t start = 0; start < in.size(); start += (size_t) blockSize)
    {
        // The last block is shorter when the length is not a multiple of blockSize; 9000 samples
        // in blocks of 512 end with a block of 296.
        const int n = (int) std::min<size_t> ((size_t) blockSize, in.size() - start);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, in.data() + start, n);
        buffer.copyFrom (1, 0, in.data() + start, n);
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    return out;
}

TEST_F (EngineSwap, LatencyIsReportedOnlyWhenItChanges)
{
    SorvantiProcessor processor;
    EXPECT_EQ (processor.getLatencySamples(), 35); // the first engine, at 48000 Hz

    LatencyListener listener;
    processor.addListener (&listener);

    // Neither the rebuild nor a prepare at the unchanged 48000 Hz moves the latency from 35, so no
    // notification is expected.
    processor.rebuildEngine();
    EXPECT_TRUE (listener.latencies.empty());

    processor.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (listener.latencies.empty());

    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (listener.latencies, std::vector<int> { 33 });

    // A rebuild prepares the new engine at the current rate: same latency, no notification.
    processor.rebuildEngine();
    EXPECT_EQ (processor.engine->sampleRate, 44100.0);
    EXPECT_EQ (processor.getLatencySamples(), 33);
    EXPECT_EQ (listener.latencies, std::vector<int> { 33 });

    processor.prepareToPlay (96000.0, 512);
    EXPECT_EQ (listener.latencies, (std::vector<int> { 33, 68 }));

    processor.removeListener (&listener);
}

TEST_F (EngineSwap, ARebuildReplacesTheEngineWithAFreshOneAtTheCurrentSettings)
{
    testsupport::writeCompleteSyntheticSettings();
    const auto before = noise (9000, 11);
    const auto after = noise (9000, 12);

    SorvantiProcessor running;
    running.prepareToPlay (48000.0, 512);
    // The running processor's history from this signal must not reach the engine built next.
    renderLeft (running, before, 512);
    const Engine* old = running.engine.get();

    running.rebuildEngine();
    EXPECT_NE (running.engine.get(), old);
    EXPECT_TRUE (running.engine->allPromsLoaded);
    const auto afterRebuild = renderLeft (running, after, 512);

    // The new engine starts from the reset state: a processor that never ran gives the same output.
    SorvantiProcessor fresh;
    fresh.prepareToPlay (48000.0, 512);
    EXPECT_EQ (afterRebuild, renderLeft (fresh, after, 512));

    // Current parameter values are already at their targets in the new engine.
    auto* input = running.apvts.getParameter (stv::ids::input);
    input->setValueNotifyingHost (input->convertTo0to1 (2.5f));
    running.rebuildEngine();
    // An input of 2.5 is expected as 0.25 in the engine's targets, and the smoothed value starts
    // there instead of ramping from a default.
    EXPECT_EQ (running.engine->targets.input, 0.25f);
    EXPECT_EQ (running.engine->smoothed.input, (double) 0.25f);
}

TEST_F (EngineSwap, ARebuildWithoutImagesStillSwapsInAnEngine)
{
    SorvantiProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    const Engine* old = processor.engine.get();
    processor.rebuildEngine();
    ASSERT_NE (processor.engine, nullptr);
    EXPECT_NE (processor.engine.get(), old);
    EXPECT_FALSE (processor.engine->allPromsLoaded);
    // Without images the engine still reports 33 samples at 44100 Hz, the same latency as with
    // images.
    EXPECT_EQ (processor.engine->latencySamples, 33);
}

// The audio thread runs blocks back to back while the message thread swaps engines and changes the
// sample rate. Every block is either processed or silent, never torn; built for ThreadSanitizer.
TEST_F (EngineSwap, SwappingAndRepreparingWhileAudioRuns)
{
    testsupport::writeCompleteSyntheticSettings();
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> nonFinite { 0 };

    std::thread audio ([&] {
        const auto in = noise (512, 13);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.copyFrom (0, 0, in.data(), 512);
            buffer.copyFrom (1, 0, in.data(), 512);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    // Rounds alternate 44100 and 48000 Hz; the last round, 11, is odd and ends at 48000 Hz, which
    // the final checks expect.
    for (int round = 0; round < 12; ++round)
    {
        processor.rebuildEngine();
        processor.prepareToPlay (round % 2 == 0 ? 44100.0 : 48000.0, 512);
        // The editor's polls run on this thread meanwhile.
        (void) processor.ledBits.load (std::memory_order_relaxed);
        for (auto& tap : processor.tapModulation)
            (void) tap.load (std::memory_order_relaxed);

        // Waits for two more blocks so each rebuild overlaps audio processing before the next one
        // starts.
        const int seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    }

    stop = true;
    audio.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (processor.getLatencySamples(), 35);
    EXPECT_EQ (processor.engine->sampleRate, 48000.0);
    // tryEnter succeeding shows no path left engineLock held.
    EXPECT_TRUE (processor.engineLock.tryEnter());
    processor.engineLock.exit();
}
} // namespace
