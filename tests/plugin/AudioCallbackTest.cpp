/*
 * Tests the processor's audio callback: preparation, splitting through the mono scratch, the mono
 * input sum, the silence paths and the floating-point mode. render feeds a host-style run of
 * in-place blocks and collects what processBlock leaves in them, while noise gives reproducible
 * input. DirectPathReference models, sample by sample, the output expected when no images are
 * loaded. Parameters are set through the value tree state, and snapRequest makes the next block
 * start exactly at the pushed values. Several tests remove the engine, hold engineLock or pass a
 * one-channel buffer to reach the paths that only clear the block.
 */
#include "ProcessorTestSupport.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 // Defined only where the SSE control-register intrinsics exist; the floating-point mode test is
 // compiled only then.
 #define SORVANTI_TEST_HAS_MXCSR 1
#endif

namespace
{
using Signal = std::vector<float>;

struct Stereo
{
    Signal left, right;
};

Signal noise (int numSamples, unsigned seed, float amplitude = 0.5f)
{
    // A fixed seed makes each noise buffer the same across runs and across processors, which the
    // bit-exact comparisons rely on.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Signal s ((size_t) numSamples);
    for (auto& x : s)
        x = dist (random);
    return s;
}

// Runs `left`/`right` through processBlock in blocks of the given sizes (repeated until the input ends).
Stereo render (SorvantiProcessor& processor, const Signal& left, const Signal& right, std::vector<int> blockSizes)
{
    Stereo out;
    juce::MidiBuffer midi;
    size_t start = 0;
    for (size_t b = 0; start < left.size(); ++b)
    {
        // Block sizes repeat in a cycle and the last block is cut to what remains; right must be
        // at least as long as left.
        const int n = (int) std::min<size_t> ((size_t) blockSizes[b % blockSizes.size()], left.size() - start);
        juce::AudioBuffer<float> buffer (2, n);
        // processBlock works in place, so the input is copied into the buffer and the same buffer
        // is read back as the output.
        buffer.copyFrom (0, 0, left.data() + start, n);
        buffer.copyFrom (1, 0, right.data() + start, n);
        processor.processBlock (buffer, midi);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        start += (size_t) n;
    }
    return out;
}

bool allZero (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (ch, i) != 0.0f)
                return false;
    return true;
}

// The direct path of an engine without images, written from its description: DC blocker,
// a delay of `latency` samples, the Input and Direct pot laws, the clip and the trim (0 dB).
class DirectPathReference
{
public:
    // The smoothed gains start at their targets, so the one-pole smoothing with coefficient c
    // (time constant fs × 0.015 samples) leaves them constant. The ring has latency + 1 slots to
    // give a delay of latency samples.
    DirectPathReference (double fs, int latency, float inputKnob, float directKnob)
        : ring ((size_t) latency + 1, 0.0f),
          targetInput (inputKnob / 10.0f),
          targetDirect (directKnob / 10.0f),
          input (targetInput),
          direct (targetDirect),
          c (std::exp (-1.0 / (fs * 0.015)))
    {
        // A first-order high-pass: b0 + b1 = 0 makes the gain at DC zero, and a1 is the feedback
        // term of the section.
        const double k = (fs + fs) * 0.11750000000000001;
        b0 = k / (k + 1.0);
        b1 = -k / (k + 1.0);
        a1 = (1.0 - k) / (k + 1.0);
    }

    float next (float x)
    {
        input = (double) targetInput * (1.0 - c) + input * c;
        direct = (double) targetDirect * (1.0 - c) + direct * c;

        const double v = (double) x * 2.5;
        // Transposed direct form: s carries the previous input and output terms into the next
        // sample.
        const double y = b0 * v + s;
        s = b1 * v - a1 * y;

        // Writing at index and then reading the next slot returns the value written latency
        // samples ago; the ring starts at zero, so the first latency outputs are zero.
        ring[index] = (float) y;
        index = (index + 1) % ring.size();
        const double delayed = ring[index];

        const double gIn = -4.010695187165775 * pot (input, 25000.0, 37400.0);
        const double gDirect = -0.5106382978723404 * pot (direct, 50000.0, 47000.0);
        const double dry = (gIn * delayed) * gDirect;
        // The clip is continuous at its edges: 13.5 / 2.5 = 5.4, so a dry value just below 13.5
        // gives just below 5.4.
        const double out = dry < -13.5 ? -5.4 : dry > 13.5 ? 5.4 : dry / 2.5;
        return (float) (out * 1.0);
    }

private:
    // Divider ratio at wiper fraction p of a pot of rPot, with its lower part loaded by rLoad; p =
    // 0.5 with 25000 and 37400 gives rp ≈ 9368.7 and a ratio ≈ 0.428.
    static double pot (double p, double rPot, double rLoad)
    {
        // Written as ! (p > 0) so that NaN also returns 0; values above 1 return 1.
        if (! (p > 0.0))
            return 0.0;
        if (p > 1.0)
            return 1.0;
        const double a = p * rPot;
        const double rp = (a * rLoad) / (a + rLoad);
        return rp / ((1.0 - p) * rPot + rp);
    }

    std::vector<float> ring;
    size_t index = 0;
    float targetInput, targetDirect;
    double input, direct, c;
    double b0 = 0, b1 = 0, a1 = 0, s = 0;
};

void setParameter (SorvantiProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    // Plain values are converted to the normalised 0..1 range that setValueNotifyingHost takes.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

class AudioCallback : public testsupport::ProcessorTest
{
};

TEST_F (AudioCallback, PreparationReportsTheLatencyAndSizesTheBuffers)
{
    SorvantiProcessor processor;
    // Even before prepareToPlay the processor reports the latency, a 1024-sample scratch and a
    // one-sample bypass delay.
    EXPECT_EQ (processor.getLatencySamples(), 35);
    EXPECT_EQ (processor.monoScratch.getNumSamples(), 1024);
    EXPECT_EQ (processor.bypassDelay.getNumChannels(), 2);
    EXPECT_EQ (processor.bypassDelay.getNumSamples(), 1);

    // Run 100 samples so that re-preparing would show as a reset of the dry delay position.
    const auto in = noise (100, 1);
    render (processor, in, in, { 100 });
    const int dryIndexBefore = processor.engine->dryIndex;
    ASSERT_NE (dryIndexBefore, 0);

    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.engine->dryIndex, dryIndexBefore) << "the engine was re-prepared at an unchanged rate";
    EXPECT_EQ (processor.getLatencySamples(), 35);
    EXPECT_EQ (processor.engineLatency, 35);
    EXPECT_EQ (processor.bypassDelay.getNumChannels(), 2);
    // The bypass delay holds latency + 1 samples per channel, and the scratch matches the block
    // size.
    EXPECT_EQ (processor.bypassDelay.getNumSamples(), 36);
    EXPECT_EQ (processor.monoScratch.getNumSamples(), 512);

    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor.engine->sampleRate, 44100.0);
    EXPECT_EQ (processor.currentSampleRate, 44100.0);
    // At 44100 Hz the reported latency drops to 33 and the bypass delay follows to 34.
    EXPECT_EQ (processor.getLatencySamples(), 33);
    EXPECT_EQ (processor.bypassDelay.getNumSamples(), 34);
    EXPECT_EQ (processor.monoScratch.getNumSamples(), 256);

    // A rate within 1e-6 of the current one does not re-prepare; the current rate is kept.
    render (processor, in, in, { 100 });
    const int dryIndexAt44k = processor.engine->dryIndex;
    processor.prepareToPlay (44100.0 + 5e-7, 256);
    EXPECT_EQ (processor.currentSampleRate, 44100.0);
    EXPECT_EQ (processor.engine->dryIndex, dryIndexAt44k);

    // A block size of 0 or less leaves one-sample sub-blocks.
    processor.prepareToPlay (44100.0, 0);
    EXPECT_EQ (processor.monoScratch.getNumSamples(), 1);
    processor.prepareToPlay (44100.0, -5);
    EXPECT_EQ (processor.monoScratch.getNumSamples(), 1);

    // releaseResources keeps everything in place.
    processor.releaseResources();
    EXPECT_NE (processor.engine, nullptr);
    EXPECT_EQ (processor.bypassDelay.getNumSamples(), 34);
}

TEST_F (AudioCallback, WithoutImagesTheOutputIsTheDirectPathDelayedByTheLatency)
{
    struct Case
    {
        double rate;
        int block;
        int latency;
        float knobs; // Input and Direct
    };
    // Two rates and two knob settings; the full setting lets the 4.0 spike reach the clip.
    for (const auto& c : { Case { 48000.0, 512, 35, 7.0f }, Case { 44100.0, 256, 33, 7.0f }, Case { 48000.0, 512, 35, 10.0f } })
    {
        SorvantiProcessor processor;
        processor.prepareToPlay (c.rate, c.block);
        ASSERT_EQ (processor.getLatencySamples(), c.latency);
        // Without images loaded only the direct path reaches the output.
        ASSERT_FALSE (processor.engine->allPromsLoaded);

        // Changed knobs reach the engine through the parameter push; the snap makes them exact from the start.
        setParameter (processor, stv::ids::input, c.knobs);
        setParameter (processor, stv::ids::direct, c.knobs);
        processor.snapRequest = true;

        auto in = noise (3000, 2);
        std::fill (in.begin(), in.begin() + 200, 0.0f);
        // An impulse after silence makes the output at index latency nonzero, which shows the
        // delay exactly.
        in[0] = 0.75f;
        in[1500] = 4.0f; // beyond the clipping point at full Input and Direct

        // Left and right carry the same signal, so the mono sum is the signal itself; the host's
        // buffer starts as the input, and the output must overwrite it.
        const auto out = render (processor, in, in, { c.block, 37, c.block });

        DirectPathReference reference (c.rate, c.latency, c.knobs, c.knobs);
        // The comparison is exact, so the engine's direct path has to match the reference's order
        // of operations and precision.
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float expected = reference.next (in[i]);
            ASSERT_EQ (out.left[i], expected) << "sample " << i;
            ASSERT_EQ (out.right[i], expected) << "sample " << i;
        }

        for (int i = 0; i < c.latency; ++i)
            EXPECT_EQ (out.left[(size_t) i], 0.0f);
        EXPECT_NE (out.left[(size_t) c.latency], 0.0f);
        if (c.knobs == 10.0f)
        {
            // At full knobs, 4.0 drives the dry value past 13.5, so the clip value 5.4 appears
            // latency samples later.
            EXPECT_EQ (out.left[(size_t) (1500 + c.latency)], 5.4f);
        }
    }
}

TEST_F (AudioCallback, ABlockLongerThanTheScratchEqualsOneLongSubBlock)
{
    testsupport::writeCompleteSyntheticSettings();

    const auto left = noise (7500, 3);
    const auto right = noise (7500, 4);

    // 2500-sample blocks through a 1024-sample scratch run as 1024, 1024 and 452, so the output
    // must equal both one 2500-sample sub-block and a host that splits the same way.
    SorvantiProcessor split;          // 2500-sample blocks through a 1024-sample scratch
    split.prepareToPlay (48000.0, 1024);
    ASSERT_TRUE (split.engine->allPromsLoaded);
    const auto splitOut = render (split, left, right, { 2500 });

    SorvantiProcessor whole;          // the same blocks as one sub-block each
    whole.prepareToPlay (48000.0, 4096);
    const auto wholeOut = render (whole, left, right, { 2500 });

    SorvantiProcessor hostSplit;      // the host itself hands over 1024, 1024 and 452 samples
    hostSplit.prepareToPlay (48000.0, 1024);
    const auto hostOut = render (hostSplit, left, right, { 1024, 1024, 452 });

    EXPECT_EQ (splitOut.left, wholeOut.left);
    EXPECT_EQ (splitOut.right, wholeOut.right);
    EXPECT_EQ (splitOut.left, hostOut.left);
    EXPECT_EQ (splitOut.right, hostOut.right);
    // Different noise on each channel must give different outputs, so the equality checks above
    // test something.
    EXPECT_NE (splitOut.left, splitOut.right);
}

TEST_F (AudioCallback, SilenceCasesClearTheBlockAndTouchNothingElse)
{
    testsupport::writeCompleteSyntheticSettings();
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto in = noise (2048, 5);
    // Four blocks first, so the engine is already running when the silence paths are tried.
    render (processor, in, in, { 512 });

    // Each silence path must leave the published lamps, the tap modulation and the pending snap as
    // they are set below.
    const auto expectUntouched = [&] (const char* what) {
        EXPECT_TRUE (processor.snapRequest.load()) << what;
        EXPECT_EQ (processor.ledBits.load(), 0xA) << what;
        for (size_t k = 0; k < 16; ++k)
            EXPECT_EQ (processor.tapModulation[k].load(), (std::uint8_t) (200 + k)) << what;
    };

    processor.ledBits = 0xA;
    for (size_t k = 0; k < 16; ++k)
        processor.tapModulation[k] = (std::uint8_t) (200 + k);
    processor.snapRequest = true;
    // The new echoDelay must not reach the engine until a block is actually processed.
    setParameter (processor, stv::ids::echoDelay, 33.0f);
    const int echoBefore = processor.engine->targets.echoDelay;
    ASSERT_NE (echoBefore, 33);

    juce::MidiBuffer midi;

    // The message thread holds the lock.
    {
        juce::AudioBuffer<float> block (2, 256);
        block.copyFrom (0, 0, in.data(), 256);
        block.copyFrom (1, 0, in.data(), 256);
        // With engineLock taken elsewhere, processBlock clears the block and returns without
        // pushing parameters.
        processor.engineLock.enter();
        processor.processBlock (block, midi);
        processor.engineLock.exit();
        EXPECT_TRUE (allZero (block));
        EXPECT_EQ (processor.engine->targets.echoDelay, echoBefore);
        expectUntouched ("lock held");
    }

    // A buffer of one channel.
    {
        juce::AudioBuffer<float> block (1, 256);
        block.copyFrom (0, 0, in.data(), 256);
        processor.processBlock (block, midi);
        EXPECT_TRUE (allZero (block));
        EXPECT_EQ (processor.engine->targets.echoDelay, echoBefore);
        expectUntouched ("one channel");
    }

    // No engine.
    {
        // Moving the engine out leaves the processor with none for this block.
        auto kept = std::move (processor.engine);
        juce::AudioBuffer<float> block (2, 256);
        block.copyFrom (0, 0, in.data(), 256);
        block.copyFrom (1, 0, in.data(), 256);
        processor.processBlock (block, midi);
        EXPECT_TRUE (allZero (block));
        processor.engine = std::move (kept);
        EXPECT_EQ (processor.engine->targets.echoDelay, echoBefore);
        expectUntouched ("no engine");
    }

    // The lock is free again (a silence case never leaves it taken) and the next block takes the snap.
    EXPECT_TRUE (processor.engineLock.tryEnter());
    processor.engineLock.exit();
    juce::AudioBuffer<float> block (2, 256);
    // This processed block consumes snapRequest and pushes echoDelay 33 into the engine.
    processor.processBlock (block, midi);
    EXPECT_FALSE (processor.snapRequest.load());
    EXPECT_EQ (processor.engine->targets.echoDelay, 33);
}

TEST_F (AudioCallback, AZeroSampleBlockStillPushesSnapsAndPublishes)
{
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // The engine state is set directly so the test can see processBlock copy it to the processor's
    // atomics.
    processor.engine->ledBits = 0x5;
    for (size_t k = 0; k < 16; ++k)
        processor.engine->tapModulation[k] = (std::uint8_t) (k * 3 + 1);
    processor.ledBits = 0;
    setParameter (processor, stv::ids::input, 3.0f);
    processor.snapRequest = true;

    // A zero-length block still runs the parameter push, the snap and the publishing.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);

    EXPECT_EQ (processor.ledBits.load(), 0x5);
    for (size_t k = 0; k < 16; ++k)
        EXPECT_EQ (processor.tapModulation[k].load(), (std::uint8_t) (k * 3 + 1));
    EXPECT_FALSE (processor.snapRequest.load());
    // The Input value 3 arrives as 0.3, and the snap sets the smoothed value to it at once.
    EXPECT_EQ (processor.engine->targets.input, 0.3f);
    EXPECT_EQ (processor.engine->smoothed.input, (double) 0.3f);
}

TEST_F (AudioCallback, StereoInputIsAveragedAndMonoInputIsUsedAsItIs)
{
    testsupport::writeCompleteSyntheticSettings();
    const auto left = noise (6000, 6);
    const auto right = noise (6000, 7);
    Signal mid (left.size());
    // The expected mono sum, the average of both channels computed in float.
    for (size_t i = 0; i < mid.size(); ++i)
        mid[i] = (left[i] + right[i]) * 0.5f;

    SorvantiProcessor stereo;
    stereo.prepareToPlay (48000.0, 512);
    const auto stereoOut = render (stereo, left, right, { 512 });

    SorvantiProcessor midBoth;
    midBoth.prepareToPlay (48000.0, 512);
    const auto midOut = render (midBoth, mid, mid, { 512 });

    SorvantiProcessor mono;
    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
    monoLayout.outputBuses.add (juce::AudioChannelSet::stereo());
    // A mono input bus with stereo output; channel 1 then carries junk at 0.9 that must not enter
    // the sum.
    ASSERT_TRUE (mono.setBusesLayout (monoLayout));
    ASSERT_EQ (mono.getTotalNumInputChannels(), 1);
    mono.prepareToPlay (48000.0, 512);
    const Signal junk (left.size(), 0.9f); // channel 1 is not an input here and must not be read
    const auto monoOut = render (mono, mid, junk, { 512 });

    // All three layouts must agree bit for bit on both output channels.
    EXPECT_EQ (stereoOut.left, midOut.left);
    EXPECT_EQ (stereoOut.right, midOut.right);
    EXPECT_EQ (stereoOut.left, monoOut.left);
    EXPECT_EQ (stereoOut.right, monoOut.right);
}

TEST_F (AudioCallback, ParameterValuesThatAreNotFiniteNeverReachTheCircuit)
{
    testsupport::writeCompleteSyntheticSettings();
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto in = noise (4096, 8);

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        // Every stored parameter value is overwritten with the non-finite value, and the snap
        // forces it into the engine at once.
        for (auto* value : processor.paramValues)
            value->store (bad);
        processor.snapRequest = true;

        const auto out = render (processor, in, in, { 512 });
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << bad << " at " << i;
        }
        // The engine's smoothed and target values must stay finite as well as the audio.
        EXPECT_TRUE (std::isfinite (processor.engine->smoothed.input));
        EXPECT_TRUE (std::isfinite (processor.engine->targets.trimDb));
    }
}

#if SORVANTI_TEST_HAS_MXCSR
TEST_F (AudioCallback, TheFloatingPointModeIsRestoredOnEveryReturn)
{
    testsupport::writeCompleteSyntheticSettings();
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    const auto in = noise (300, 9);
    // The caller's mode is saved so that it can be restored once both runs are done.
    const unsigned int saved = _mm_getcsr();

    const auto runAllPaths = [&] (unsigned int mode) {
        const auto check = [&] (const char* path) { EXPECT_EQ (_mm_getcsr(), mode) << path; };
        _mm_setcsr (mode);

        // 300 samples through a 256-sample scratch give two sub-blocks.
        juce::AudioBuffer<float> block (2, 300); // processed, in two sub-blocks
        block.copyFrom (0, 0, in.data(), 300);
        block.copyFrom (1, 0, in.data(), 300);
        processor.processBlock (block, midi);
        check ("processed");

        juce::AudioBuffer<float> empty (2, 0);
        processor.processBlock (empty, midi);
        check ("zero samples");

        processor.engineLock.enter();
        processor.processBlock (block, midi);
        processor.engineLock.exit();
        check ("lock taken");

        juce::AudioBuffer<float> single (1, 64);
        processor.processBlock (single, midi);
        check ("one channel");

        auto kept = std::move (processor.engine);
        processor.processBlock (block, midi);
        processor.engine = std::move (kept);
        check ("no engine");
    };

    runAllPaths (saved & ~0x8040u);   // flush-to-zero and denormals-are-zero off before the call
    runAllPaths (saved | 0x8040u);    // and on
    // Puts back the mode the thread had before the test.
    _mm_setcsr (saved);
}
#endif
} // namespace
