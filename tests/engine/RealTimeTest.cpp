// The audio path never allocates. This file replaces the global allocation functions for the whole
// test executable; they only count while a test switches counting on, and otherwise behave as usual.

#include "EngineTestSupport.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Off by default, so allocations made by gtest and by test setup are not counted.
std::atomic<bool> countingAllocations { false };
std::atomic<long> allocationCount { 0 };

void* allocate (std::size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    // malloc(0) may return null, which operator new would turn into bad_alloc; asking for one byte
    // avoids that.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    const auto a = (std::size_t) alignment;
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up;
    // for example, 10 bytes at alignment 64 become 64.
    return std::aligned_alloc (a, (size + a - 1) / a * a);
}

// Counts the allocations made while it lives.
struct AllocationCounter
{
    // Each counter restarts the count from zero. Counters do not nest: when an inner counter is
    // destroyed, it turns counting off for the outer one too.
    AllocationCounter()
    {
        allocationCount = 0;
        countingAllocations = true;
    }
    ~AllocationCounter() { countingAllocations = false; }
    long count() const { return allocationCount.load(); }
};
} // namespace

// The throwing forms turn a null from malloc into bad_alloc; the nothrow forms below hand the null
// back to the caller.
void* operator new (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}

// Every form of delete goes to free, which matches both malloc and aligned_alloc, and ignores the
// size and alignment it is given.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

using namespace enginetest;

TEST (RealTime, CounterSeesAllocations)
{
    AllocationCounter counter;
    // A heap-allocated vector of 100 ints costs at least two allocations: the vector object and
    // its element buffer.
    auto* p = new std::vector<int> (100);
    delete p;
    EXPECT_GE (counter.count(), 2);
}

TEST (RealTime, AudioPathNeverAllocates)
{
    // Everything the audio callback does per block: push the parameters, snap once, run sub-blocks
    // of every size, with images (ticks, modulation, feedback, Toggling) and without.
    const PromSet withImages = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    for (const PromSet& set : { withImages, PromSet {} })
        for (double rate : { 44100.0, 96000.0, 8000.0 })
        {
            SCOPED_TRACE (rate);
            Panel panel;
            panel.feedback = 8.0f;
            panel.converterIdle = 1.0f;
            auto engine = buildEngine (set, rate, panel);
            const auto input = noise (20000, 2.0f);
            std::vector<float> left (input.size()), right (input.size());
            const auto values = panel.values();
            Panel other = panel;
            other.program = 9.0f;
            other.lfEq = 1.0f;
            other.feedbackSource = 1.0f;
            other.outputMode = 1.0f;
            const auto otherValues = other.values();

            // Counting starts only after the engine and the buffers exist, so only the block loop
            // below is measured.
            AllocationCounter counter;
            int start = 0, block = 0;
            // Block sizes of 1, 7 and 333 next to powers of two, so block edges fall at many
            // different points in the stream.
            const int sizes[] { 1, 7, 64, 256, 1024, 333 };
            while (start < (int) input.size())
            {
                const int count = std::min (sizes[block % 6], (int) input.size() - start);
                // Parameters switch between the two panels every 20 blocks, which changes program,
                // tone, feedback source and output mode mid-stream.
                engine->setParameters (block % 40 < 20 ? values.data() : otherValues.data());
                if (block == 50)
                    engine->snapParameters();
                engine->process (input.data() + start, left.data() + start, right.data() + start, count);
                start += count;
                ++block;
            }
            EXPECT_EQ (counter.count(), 0);
        }
}
