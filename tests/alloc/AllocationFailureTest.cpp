// Allocation failures injected at the C allocator: malloc, calloc and realloc are replaced for the
// whole process, so they reach operator new (which allocates through malloc) as well as JUCE's
// buffers (which call malloc directly). This binary is kept apart from the other tests because
// the replacement is global.

#include "plugin/ProcessorTestSupport.h"
#include "plugin/SorvantiProcessor.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <new>
#include <random>
#include <vector>

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
}

namespace
{
// Allocations still allowed on this thread before the next one fails; negative: never fail.
thread_local long allocationsBeforeFailure = -1;

// True when this allocation is the one that must fail.
bool failsNow()
{
    if (allocationsBeforeFailure == 0)
    {
        errno = ENOMEM;
        return true;
    }
    if (allocationsBeforeFailure > 0)
        --allocationsBeforeFailure;
    return false;
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    return failsNow() ? nullptr : __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    return failsNow() ? nullptr : __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    return failsNow() ? nullptr : __libc_realloc (p, size);
}
}

namespace
{
// Runs `work` with the allocation after the first `k` on this thread failing; true when it ran out
// of memory.
template <typename Work>
bool runsOutOfMemoryAfter (long k, Work&& work)
{
    bool threw = false;
    allocationsBeforeFailure = k;
    try
    {
        work();
    }
    catch (const std::bad_alloc&)
    {
        threw = true;
    }
    allocationsBeforeFailure = -1;
    return threw;
}

// Every allocation of a rebuild fails in turn; each failure leaves the running engine in place.
TEST (AllocationFailure, AFailedRebuildKeepsTheOldEngineRunning)
{
    const auto set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());

    SorvantiProcessor processor;
    processor.proms = set;
    processor.rebuildEngine();
    processor.prepareToPlay (44100.0, 512);

    SorvantiProcessor twin; // the same engine without failed rebuilds
    twin.proms = set;
    twin.rebuildEngine();
    twin.prepareToPlay (44100.0, 512);

    const Engine* running = processor.engine.get();
    int failures = 0;

    for (long k = 0;; ++k)
    {
        processor.proms.hasAds1 = false; // a successful rebuild would change the engine's images
        if (! runsOutOfMemoryAfter (k, [&] { processor.rebuildEngine(); }))
            break;

        ++failures;
        ASSERT_EQ (processor.engine.get(), running) << "allocation " << k;
        ASSERT_TRUE (processor.engine->allPromsLoaded);
        ASSERT_EQ (processor.engineLatency, 33);
        ASSERT_EQ (processor.getLatencySamples(), 33);
        ASSERT_TRUE (processor.engineLock.tryEnter()) << "the lock stayed taken after allocation " << k;
        processor.engineLock.exit();
    }

    EXPECT_GT (failures, 2);

    // The last attempt succeeded and swapped in an engine without the ADS-1 image.
    EXPECT_NE (processor.engine.get(), running);
    EXPECT_FALSE (processor.engine->allPromsLoaded);

    // Before that, the old engine kept running untouched: it sounds exactly like its twin.
    SorvantiProcessor other;
    other.proms = set;
    other.rebuildEngine();
    other.prepareToPlay (44100.0, 512);
    EXPECT_TRUE (runsOutOfMemoryAfter (0, [&] { other.rebuildEngine(); }));
    const auto heard = testsupport::renderNoise (other, 8192, 21);
    EXPECT_EQ (heard, testsupport::renderNoise (twin, 8192, 21));
    EXPECT_NE (heard, std::vector<float> (heard.size(), 0.0f));
}

// A failing re-prepare releases the lock and leaves the exception to the caller.
TEST (AllocationFailure, AFailedPrepareReleasesTheLock)
{
    SorvantiProcessor processor;
    processor.proms = fixtures::completeSet();
    processor.rebuildEngine();

    bool threw = false;
    for (long k = 0; k < 64 && ! threw; ++k)
    {
        threw = runsOutOfMemoryAfter (k, [&] { processor.prepareToPlay (k % 2 == 0 ? 96000.0 : 22050.0, 512); });
        ASSERT_TRUE (processor.engineLock.tryEnter()) << "allocation " << k;
        processor.engineLock.exit();
    }
    EXPECT_TRUE (threw);
}
} // namespace

namespace
{
// Both output channels of a prepared processor, interleaved, for seeded noise on both inputs in
// blocks of 256.
std::vector<float> renderStereo (SorvantiProcessor& processor, int numSamples, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> out;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 256);

    for (int done = 0; done < numSamples; done += 256)
    {
        for (int i = 0; i < 256; ++i)
        {
            const float v = noise (random);
            block.setSample (0, i, v);
            block.setSample (1, i, -v);
        }
        processor.processBlock (block, midi);
        for (int i = 0; i < 256; ++i)
        {
            out.push_back (block.getSample (0, i));
            out.push_back (block.getSample (1, i));
        }
    }
    return out;
}

// A processor with the complete synthetic set, prepared for 44100 Hz in blocks of 512, that has
// already run some audio (so the unit's state carries over the later change of rate).
std::unique_ptr<SorvantiProcessor> runningAt44100()
{
    auto processor = std::make_unique<SorvantiProcessor>();
    processor->proms = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    processor->rebuildEngine();
    processor->prepareToPlay (44100.0, 512);
    renderStereo (*processor, 4096, 5);
    return processor;
}

// Every allocation of a change of rate (the engine's tables, rings and buffers, the scratch buffer
// and the bypass line) fails in turn. Each failure leaves the processor exactly as it was at the
// old rate, and a retry prepares exactly as a first successful change of rate does.
TEST (AllocationFailure, AFailedPrepareChangesNothingAndARetryPreparesAgain)
{
    // 44100 Hz: latency 33; 8000 Hz: fc 3600, h = 12 / 7200 s, latency ceil(((2h + 5/64000) + 2/8000) * 8000) = 30.
    const double newRate = 8000.0;
    const int oldLatency = 33;
    const int newLatency = 30;

    const auto expected = runningAt44100();
    expected->prepareToPlay (newRate, 1024);
    ASSERT_EQ (expected->engineLatency, newLatency);
    const auto expectedOutput = renderStereo (*expected, 8192, 9);

    const auto untouched = runningAt44100();
    const auto untouchedOutput = renderStereo (*untouched, 8192, 9);

    int failures = 0;

    for (long k = 0;; ++k)
    {
        SCOPED_TRACE (k);
        const auto processor = runningAt44100();

        if (! runsOutOfMemoryAfter (k, [&] { processor->prepareToPlay (newRate, 1024); }))
            break;

        ++failures;
        ASSERT_TRUE (processor->engineLock.tryEnter());
        processor->engineLock.exit();

        // Still entirely at the old rate: the engine, the rate new engines get, the latency reported
        // and the bypass line agree.
        EXPECT_EQ (processor->currentSampleRate, 44100.0);
        EXPECT_EQ (processor->engine->sampleRate, 44100.0);
        EXPECT_EQ (processor->engine->latencySamples, oldLatency);
        EXPECT_EQ (processor->engineLatency, oldLatency);
        EXPECT_EQ (processor->getLatencySamples(), oldLatency);
        EXPECT_EQ (processor->bypassDelay.getNumChannels(), 2);
        EXPECT_EQ (processor->bypassDelay.getNumSamples(), oldLatency + 1);
        EXPECT_EQ (processor->engine->dryDelay.size(), (std::size_t) oldLatency + 1);

        // It sounds exactly like a processor that never saw the failure.
        ASSERT_EQ (renderStereo (*processor, 8192, 9), untouchedOutput);

        // A retry at the same rate prepares again, exactly as a first change of rate does.
        const auto retried = runningAt44100();
        EXPECT_TRUE (runsOutOfMemoryAfter (k, [&] { retried->prepareToPlay (newRate, 1024); }));
        retried->prepareToPlay (newRate, 1024);
        EXPECT_EQ (retried->currentSampleRate, newRate);
        EXPECT_EQ (retried->engine->sampleRate, newRate);
        EXPECT_EQ (retried->engineLatency, newLatency);
        EXPECT_EQ (retried->getLatencySamples(), newLatency);
        EXPECT_EQ (retried->bypassDelay.getNumSamples(), newLatency + 1);
        EXPECT_EQ (retried->monoScratch.getNumSamples(), 1024);
        ASSERT_EQ (renderStereo (*retried, 8192, 9), expectedOutput);
    }

    // The tables, tap pairs and rings of both resamplers, the staging and dry delay buffers, the
    // scratch buffer and the bypass line each allocate at least once.
    EXPECT_GE (failures, 11);
}
} // namespace
