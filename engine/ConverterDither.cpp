#include "engine/Engine.h"

#include <array>
#include <cstddef>

namespace
{
// One xorshift32 step.
constexpr std::uint32_t xorshift (std::uint32_t x)
{
    x = x ^ (x << 13);
    x = x ^ (x >> 17);
    x = x ^ (x << 5);
    return x;
}

// A xorshift32 step is linear over the bits of the state, so any number of steps is a 32 x 32 bit
// matrix (column i: the image of bit i). Applying one takes 32 masked exclusive-ors that do not
// wait on one another, where consecutive steps each wait for the one before.
using BitMatrix = std::array<std::uint32_t, 32>;

constexpr std::uint32_t apply (const BitMatrix& m, std::uint32_t x)
{
    std::uint32_t y = 0;
    for (int i = 0; i < 32; ++i)
        y ^= m[(std::size_t) i] & (0u - ((x >> i) & 1u));
    return y;
}

constexpr BitMatrix square (const BitMatrix& m)
{
    BitMatrix r {};
    for (std::size_t i = 0; i < 32; ++i)
        r[i] = apply (m, m[i]);
    return r;
}

// The draws of 1, 2, 4, 8 and 16 sub-steps, four steps each.
constexpr std::array<BitMatrix, 5> makeSubStepPowers()
{
    BitMatrix m {};
    for (std::size_t i = 0; i < 32; ++i)
        m[i] = xorshift (xorshift (xorshift (xorshift (1u << i))));
    std::array<BitMatrix, 5> powers {};
    for (std::size_t b = 0; b < 5; ++b)
    {
        powers[b] = m;
        m = square (m);
    }
    return powers;
}

constexpr std::array<BitMatrix, 5> subStepPowers = makeSubStepPowers();
} // namespace

// Sum of four uniform xorshift32 draws scaled to about 2e-5 V RMS (peak at most 6.93e-5 V).
double Engine::converterDither()
{
    std::uint32_t x = ditherState;
    double draws[4];
    for (auto& d : draws)
    {
        x = xorshift (x);
        d = (double) x * 0x1p-32 - 0.5;
    }
    ditherState = x;
    const double sum = ((draws[0] + draws[1]) + draws[2]) + draws[3];
    return (sum * 2e-5) * 1.7320508;
}

// The draws of `subSteps` sub-steps (0 to 32), through the matrices of its binary digits.
void Engine::skipDither (int subSteps)
{
    std::uint32_t x = ditherState;
    if (subSteps == 32)
        x = apply (subStepPowers[4], apply (subStepPowers[4], x));
    else
        for (std::size_t b = 0; b < 5; ++b)
            if (((subSteps >> b) & 1) != 0)
                x = apply (subStepPowers[b], x);
    ditherState = x;
}
