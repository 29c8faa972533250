#include "engine/Converter.h"
#include "engine/Engine.h"

#include <cmath>
#include <cstddef>

void buildDacTable (std::array<float, 2048>& table,
                    const std::array<double, 4>& rangeGain,
                    const std::array<double, 4>& rangeOffset)
{
    for (int i = 0; i < 2048; ++i)
    {
        const int r = (i >> 8) & 3;
        const int m = i & 255;
        double x = (double) m * rangeGain[(std::size_t) r];
        x = x + rangeOffset[(std::size_t) r];
        x = x / 6980.445985461785;
        x = x * 10.0;
        if ((i & 0x400) == 0)
            x = -x;
        table[(std::size_t) i] = (float) x;
    }
}

// The converter first picks a range by two tests at mantissa 223 of the lower ranges, then
// approximates the mantissa bit by bit. Every test is a strict comparison against a decision level
// shifted up by `offset` code steps, so a NaN input fails them all and gives code 0.
int Engine::sarConvert (double volts, double offset) const
{
    const int sign = volts >= 0.0 ? 1 : 0;
    const double u = std::fabs (volts) / fullScaleVolts * fullScaleUnits;

    const auto level = [this, offset] (int mantissa, int range)
    {
        const double gain = rangeGain[(std::size_t) range];
        return ((double) mantissa * gain + rangeOffset[(std::size_t) range]) + gain * offset;
    };

    int range = u > level (223, 1) ? 2 : 0;
    if (u > level (223, range))
        range = range + 1;

    int mantissa = 0;
    for (int bit = 7; bit >= 1; --bit)
        if (u > level (mantissa | ((1 << bit) - 1), range))
            mantissa |= 1 << bit;
    if (u > level (mantissa, range))
        mantissa |= 1;

    return sign * 1024 + range * 256 + mantissa;
}
