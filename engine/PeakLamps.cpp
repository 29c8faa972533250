#include "engine/Engine.h"

#include <cstddef>

// Each lamp stays lit for 1600 ticks (0.1 s) after the latest tick that triggered it.
void Engine::updateLamps()
{
    constexpr int holdTicks = 1600;
    if (tickMaxRange >= 1) ledHold[0] = holdTicks;
    if (tickMaxRange >= 2) ledHold[1] = holdTicks;
    if (tickMaxRange == 3) ledHold[2] = holdTicks;
    if (tickLimit) ledHold[3] = holdTicks;

    tickMaxRange = 0;
    tickLimit = false;

    int bits = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (ledHold[(std::size_t) i] > 0)
        {
            bits |= 1 << i;
            ledHold[(std::size_t) i] = ledHold[(std::size_t) i] - 1;
        }
    }
    ledBits = bits;
}
