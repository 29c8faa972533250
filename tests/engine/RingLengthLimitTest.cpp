// Ring lengths at the edge of what an int and the memory can hold: a rate pair that would need more
// is refused with an exception (which preparation passes to its caller like any failed allocation)
// instead of overflowing the length arithmetic.

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

TEST (RingLengthLimit, LongestRingIsTwoToTheThirtyAndLongerNeedsAreRefused)
{
    // With h = 0 the need is ceil(4 R / Q + 64): R = 2^27 - 16 needs exactly 2^29, doubled 2^30.
    EXPECT_EQ (resamplerRingLength (134217712.0, 1.0, 0.0), 1073741824);
    EXPECT_THROW (resamplerRingLength (134217713.0, 1.0, 0.0), std::length_error);

    // Host rates far outside any device: a window of seconds at 64 kHz, or a host rate of 10^12.
    const auto slow = kernelShapeForRate (0.001);
    EXPECT_THROW (resamplerRingLength (64000.0, 0.001, slow.halfLength), std::length_error);
    EXPECT_THROW (resamplerRingLength (1e12, 64000.0, 0.0003), std::length_error);
    EXPECT_THROW (resamplerRingLength (std::numeric_limits<double>::quiet_NaN(), 64000.0, 0.0003), std::length_error);
    EXPECT_THROW (resamplerRingLength (64000.0, 0.0, 0.0003), std::length_error); // 4 R / Q is infinite
}

TEST (RingLengthLimit, PreparingForAnImpossiblySlowHostRateThrows)
{
    Engine engine (PromSet {});
    EXPECT_THROW (engine.prepare (0.001), std::length_error);
}
