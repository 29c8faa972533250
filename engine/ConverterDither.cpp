#include "engine/Engine.h"

// Sum of four uniform xorshift32 draws scaled to about 2e-5 V RMS (peak at most 6.93e-5 V).
double Engine::converterDither()
{
    std::uint32_t x = ditherState;
    double draws[4];
    for (auto& d : draws)
    {
        x = x ^ (x << 13);
        x = x ^ (x >> 17);
        x = x ^ (x << 5);
        d = (double) x * 0x1p-32 - 0.5;
    }
    ditherState = x;
    const double sum = ((draws[0] + draws[1]) + draws[2]) + draws[3];
    return (sum * 2e-5) * 1.7320508;
}

void Engine::skipDither (int subSteps)
{
    std::uint32_t x = ditherState;
    for (int i = 0; i < 4 * subSteps; ++i)
    {
        x = x ^ (x << 13);
        x = x ^ (x >> 17);
        x = x ^ (x << 5);
    }
    ditherState = x;
}
