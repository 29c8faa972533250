/*
 * Checks the host-facing side of SorvantiProcessor: the bypass, which delays each channel by the
 * reported latency and darkens the LEDs, the fallback when prepareToPlay gets an unusable rate,
 * recovery from failed allocations while preparing, the accepted bus layouts, and fixed answers
 * such as name, tail length and programs. bypass feeds two channels through processBlockBypassed
 * in blocks and collects both outputs, and delayed builds the expected output by shifting the
 * input right by the latency. runsOutOfMemory caps the address space just above current use to
 * force allocation failures.
 */
#include "ProcessorTestSupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Set when building with AddressSanitizer or ThreadSanitizer, detected by GCC's macros or Clang's
 // __has_feature; the out-of-memory test is skipped then.
 #define SORVANTI_TEST_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define SORVANTI_TEST_SANITIZED 1
 #endif
#endif

namespace
{
using Signal = std::vector<float>;

class HostProperties : public testsupport::ProcessorTest
{
};

// Runs two channels through the bypass in blocks of `blockSize`; returns both output channels.
std::pair<Signal, Signal> bypass (SorvantiProcessor& processor, const Signal& left, const Signal& right, int blockSize)
{
    Signal outL, outR;
    juce::MidiBuffer midi;
    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, left.size() - start);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, left.data() + start, n);
        buffer.copyFrom (1, 0, right.data() + start, n);
        processor.processBlockBypassed (buffer, midi);
        outL.insert (outL.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        outR.insert (outR.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }
    return { outL, outR };
}

// Runs `work` with the address space limited to 1 MiB above what the process maps now, so that any
// allocation of more than that fails; true when `work` ran out of memory.
template <typename Work>
bool runsOutOfMemory (Work&& work)
{
    // The first field of /proc/self/statm is the process's total mapped size in pages.
    long pages = 0;
    std::ifstream ("/proc/self/statm") >> pages;
    rlimit saved {};
    getrlimit (RLIMIT_AS, &saved);
    rlimit tight = saved;
    // Current size in bytes plus 1 MiB; for example 50000 pages of 4096 bytes give 204800000 +
    // 1048576 = 205848576 bytes.
    tight.rlim_cur = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + (1u << 20);
    // If the limit cannot be set, no failure is reported, which the callers' ASSERT_TRUE turns
    // into a test failure.
    if (::setrlimit (RLIMIT_AS, &tight) != 0)
        return false;

    bool failed = false;
    try
    {
        work();
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
    }
    ::setrlimit (RLIMIT_AS, &saved);
    return failed;
}

Signal delayed (const Signal& in, int latency)
{
    Signal out (in.size(), 0.0f);
    // Samples before index latency stay zero; with latency 35, out[38] is in[3].
    for (size_t i = (size_t) latency; i < in.size(); ++i)
        out[i] = in[i - (size_t) latency];
    return out;
}

TEST_F (HostProperties, BypassDelaysBothChannelsByTheLatency)
{
    // 48000 Hz gives a latency of 35 samples and 44100 Hz gives 33.
    for (const auto& [rate, latency] : { std::pair { 48000.0, 35 }, std::pair { 44100.0, 33 } })
    {
        SorvantiProcessor processor;
        processor.prepareToPlay (rate, 512);
        ASSERT_EQ (processor.getLatencySamples(), latency);

        Signal left (300, 0.0f), right (300, 0.0f);
        left[3] = 1.0f;
        left[120] = -0.25f;
        right[5] = 0.5f;
        right[200] = 0.125f;

        // All four LED bits are lit first, so the check below shows the bypass cleared them.
        processor.ledBits = 0xF;
        // Blocks of 17 do not divide 300 (17 blocks and one of 11), so the delay must carry its
        // state across block edges and a short final block.
        const auto [outL, outR] = bypass (processor, left, right, 17);
        EXPECT_EQ (outL, delayed (left, latency));
        EXPECT_EQ (outR, delayed (right, latency));
        EXPECT_EQ (processor.ledBits.load(), 0);
    }
}

TEST_F (HostProperties, BypassWithMonoInputCarriesChannelZeroOnBothOutputs)
{
    SorvantiProcessor processor;
    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
    monoLayout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (monoLayout));
    processor.prepareToPlay (48000.0, 512);

    Signal input (200, 0.0f);
    input[0] = 1.0f;
    input[7] = 0.5f;
    input[64] = -0.75f;
    // The second channel is filled with 0.3, which must never appear: with a mono input bus only
    // channel zero is read.
    const Signal junk (200, 0.3f);

    const auto [outL, outR] = bypass (processor, input, junk, 64);
    const auto expected = delayed (input, 35);
    EXPECT_EQ (outL, expected);
    EXPECT_EQ (outR, expected);
}

TEST_F (HostProperties, PreparingRestartsTheBypassFromSilence)
{
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    Signal ones (20, 1.0f);
    bypass (processor, ones, ones, 20);

    // The second prepare must empty the delay line, so 35 silent samples come out silent instead
    // of returning the ones fed before.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.bypassWritePos, 0);
    const auto [outL, outR] = bypass (processor, Signal (35, 0.0f), Signal (35, 0.0f), 35);
    EXPECT_EQ (outL, Signal (35, 0.0f));
    EXPECT_EQ (outR, Signal (35, 0.0f));
}

TEST_F (HostProperties, AZeroSampleBypassedBlockStillDarkensTheLamps)
{
    SorvantiProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.ledBits = 0x9;
    // A block of zero samples still counts as a bypassed block.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlockBypassed (empty, midi);
    EXPECT_EQ (processor.ledBits.load(), 0);
}

TEST_F (HostProperties, ARateThatIsNotAPositiveNumberKeepsTheLastUsableRate)
{
    SorvantiProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    // Zero, negative, infinite and NaN rates must all leave the previous 44100 Hz in place.
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (rate);
        EXPECT_NO_THROW (processor.prepareToPlay (rate, 256));
        EXPECT_EQ (processor.currentSampleRate, 44100.0);
        EXPECT_EQ (processor.engine->sampleRate, 44100.0);
        EXPECT_EQ (processor.getLatencySamples(), 33);
        // The bypass delay holds latency plus one sample, 34 for 33, while the scratch buffer
        // follows the new block size of 256 even though the rate was rejected.
        EXPECT_EQ (processor.bypassDelay.getNumSamples(), 34);
        EXPECT_EQ (processor.monoScratch.getNumSamples(), 256);

        // A later rebuild (a PROM load) still prepares its engine for the device's last rate.
        EXPECT_NO_THROW (processor.rebuildEngine());
        EXPECT_EQ (processor.engine->sampleRate, 44100.0);
        EXPECT_EQ (processor.getLatencySamples(), 33);
    }
}

// JUCE's AudioBuffer frees a buffer's storage before allocating the new one unless it keeps the
// content; a failed allocation in preparation must leave both buffers as they were and usable.
TEST_F (HostProperties, AFailedResizeWhilePreparingLeavesTheBuffersUsable)
{
   #if SORVANTI_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators do not survive a limited address space";
   #else
    juce::MidiBuffer midi;

    {
        SCOPED_TRACE ("scratch buffer grown to 2^26 samples");
        SorvantiProcessor processor, twin;
        processor.prepareToPlay (48000.0, 512);
        twin.prepareToPlay (48000.0, 512);
        // The pointer is kept to show the failed growth left the same storage in place rather than
        // a reallocated buffer.
        const float* scratch = processor.monoScratch.getReadPointer (0);

        // A block size of 2^26 floats is 256 MiB per channel, far beyond the 1 MiB of headroom, so
        // the resize must fail.
        ASSERT_TRUE (runsOutOfMemory ([&] { processor.prepareToPlay (48000.0, 1 << 26); }));
        ASSERT_EQ (processor.monoScratch.getNumSamples(), 512);
        ASSERT_EQ (processor.monoScratch.getReadPointer (0), scratch);
        EXPECT_TRUE (processor.engineLock.tryEnter());
        processor.engineLock.exit();

        // twin was never starved, so identical output over eight blocks shows the starved
        // processor still works.
        for (int b = 0; b < 8; ++b)
        {
            juce::AudioBuffer<float> block (2, 512), same (2, 512);
            for (int i = 0; i < 512; ++i)
                for (auto* buffer : { &block, &same })
                    for (int ch = 0; ch < 2; ++ch)
                        buffer->setSample (ch, i, std::sin (0.01f * (float) (b * 512 + i) + (float) ch));
            processor.processBlock (block, midi);
            twin.processBlock (same, midi);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (Signal (block.getReadPointer (ch), block.getReadPointer (ch) + 512),
                           Signal (same.getReadPointer (ch), same.getReadPointer (ch) + 512));
        }
    }

    {
        // A latency far beyond any free block the heap may hold, so the growth must fail.
        SCOPED_TRACE ("bypass delay grown to a latency of 2^26 samples");
        SorvantiProcessor processor;
        // engineLatency is set before any prepare, so the prepare tries to grow bypassDelay to
        // that length, while the checks below expect its one-sample line unchanged.
        processor.engineLatency = 1 << 26;
        const float* left = processor.bypassDelay.getReadPointer (0);
        const float* right = processor.bypassDelay.getReadPointer (1);

        ASSERT_TRUE (runsOutOfMemory ([&] { processor.prepareToPlay (48000.0, 512); }));
        ASSERT_EQ (processor.bypassDelay.getNumChannels(), 2);
        ASSERT_EQ (processor.bypassDelay.getNumSamples(), 1);
        ASSERT_EQ (processor.bypassDelay.getReadPointer (0), left);
        ASSERT_EQ (processor.bypassDelay.getReadPointer (1), right);

        // Its one-sample line passes the input straight through.
        const Signal in { 0.5f, -0.25f, 0.125f };
        const auto [outL, outR] = bypass (processor, in, in, 3);
        EXPECT_EQ (outL, in);
        EXPECT_EQ (outR, in);
    }
   #endif
}

TEST_F (HostProperties, BusLayouts)
{
    SorvantiProcessor processor;
    using Set = juce::AudioChannelSet;

    // Only a mono or stereo input into a stereo output is accepted.
    const struct
    {
        Set in;
        Set out;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::createLCR(), Set::stereo(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    // A layout with no input bus at all is rejected as well.
    EXPECT_FALSE (processor.isBusesLayoutSupported (noInput));

    // The buses the processor starts with.
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST_F (HostProperties, FixedAnswers)
{
    SorvantiProcessor processor;
    EXPECT_EQ (processor.getName(), "Sorvanti");
    EXPECT_EQ (processor.getTailLengthSeconds(), 12.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // setCurrentProgram and changeProgramName are accepted but change nothing: there is a single
    // program, and every index reports its name.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Unit");
    EXPECT_EQ (processor.getProgramName (5), "Unit");
    processor.changeProgramName (0, "Other");
    EXPECT_EQ (processor.getProgramName (0), "Unit");

    // createPluginFilter is the factory a plugin host calls; the unique_ptr owns the result, which
    // must be a SorvantiProcessor.
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    EXPECT_NE (dynamic_cast<SorvantiProcessor*> (made.get()), nullptr);
}
} // namespace
