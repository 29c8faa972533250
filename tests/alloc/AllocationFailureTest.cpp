// Allocation failures injected through a replaced global operator new. This binary is kept apart
// from the other tests because the replacement is global.

#include "plugin/ProcessorTestSupport.h"
#include "plugin/SorvantiProcessor.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace
{
// Allocations still allowed on this thread before the next one fails; negative: never fail.
thread_local long allocationsBeforeFailure = -1;

void* allocate (std::size_t size)
{
    if (allocationsBeforeFailure == 0)
        throw std::bad_alloc();
    if (allocationsBeforeFailure > 0)
        --allocationsBeforeFailure;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

namespace
{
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
        bool threw = false;
        allocationsBeforeFailure = k;
        try
        {
            processor.rebuildEngine();
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }
        allocationsBeforeFailure = -1;

        if (! threw)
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
    allocationsBeforeFailure = 0;
    EXPECT_THROW (other.rebuildEngine(), std::bad_alloc);
    allocationsBeforeFailure = -1;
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
        allocationsBeforeFailure = k;
        try
        {
            processor.prepareToPlay (k % 2 == 0 ? 96000.0 : 22050.0, 512);
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }
        allocationsBeforeFailure = -1;
        ASSERT_TRUE (processor.engineLock.tryEnter()) << "allocation " << k;
        processor.engineLock.exit();
    }
    EXPECT_TRUE (threw);
}
} // namespace
