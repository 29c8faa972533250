#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
// Gain-ranging code format: units per step and units at mantissa 0 of each range.
constexpr double gainOf[4] { 1.0, 4.677822601683304, 10.438433473828068, 14.369232827867398 };
constexpr double offsetOf[4] { 0.0, 211.90536385625367, 1177.2346792499247, 3316.2916143555994 };
constexpr double fullScale = 6980.445985461785;

double decisionLevel (int k, int r, double off) { return (k * gainOf[r] + offsetOf[r]) + gainOf[r] * off; }

// Closed form of the conversion: the range counts the three switching levels exceeded, the
// mantissa counts the decision levels of that range exceeded.
int closedFormCode (double volts, double off)
{
    const int sign = volts >= 0.0 ? 1 : 0;
    const double u = std::fabs (volts) / 10.0 * fullScale;
    int r = 0;
    for (int q = 0; q < 3; ++q)
        if (u > decisionLevel (223, q, off))
            ++r;
    int m = 0;
    for (int k = 0; k <= 254; ++k)
        if (u > decisionLevel (k, r, off))
            ++m;
    return sign * 1024 + r * 256 + m;
}

double levelVolts (int r, int m) { return (m * gainOf[r] + offsetOf[r]) / fullScale * 10.0; }

std::unique_ptr<Engine> makeEngine() { return std::make_unique<Engine> (PromSet {}); }
} // namespace

TEST (Converter, DacTableHoldsTheStatedVoltages)
{
    auto e = makeEngine();
    EXPECT_EQ (e->dacTable[0x7FF], 10.0f);
    EXPECT_EQ (e->dacTable[0x3FF], -10.0f);
    EXPECT_EQ (e->dacTable[0x400], 0.0f);
    EXPECT_FALSE (std::signbit (e->dacTable[0x400]));
    EXPECT_EQ (e->dacTable[0x000], 0.0f);
    EXPECT_TRUE (std::signbit (e->dacTable[0x000]));
    EXPECT_NEAR (e->dacTable[0x401], 0.0014325732, 1e-10);

    // Top of each range from the range table (levels at mantissa 255).
    const double top[4] { 255.0, 1404.750127285496, 3839.0352150760823, 6980.445985461785 };
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ (e->dacTable[(std::size_t) (0x400 + r * 256 + 255)], (float) (top[r] / fullScale * 10.0)) << r;

    for (int code = 0; code < 2048; ++code)
    {
        const int r = (code >> 8) & 3;
        const int m = code & 255;
        const double v = levelVolts (r, m);
        EXPECT_EQ (e->dacTable[(std::size_t) code], (float) ((code & 0x400) ? v : -v)) << code;
        if (code < 1024)
            EXPECT_EQ (e->dacTable[(std::size_t) code], -e->dacTable[(std::size_t) (code + 1024)]) << code;
    }
}

TEST (Converter, ConversionMatchesTheClosedForm)
{
    auto e = makeEngine();
    std::mt19937_64 rng (20240611);
    std::uniform_real_distribution<double> wide (-14.0, 14.0);
    std::uniform_real_distribution<double> small (-0.4, 0.4);

    for (double off : { 0.5, 0.0 })
    {
        for (int i = 0; i < 20000; ++i)
        {
            const double v = (i & 1) ? wide (rng) : small (rng);
            ASSERT_EQ (e->sarConvert (v, off), closedFormCode (v, off)) << v << " offset " << off;
        }
        // Every level, every decision level and points just around them, both signs.
        for (int r = 0; r < 4; ++r)
            for (int m = 0; m < 256; ++m)
                for (double shift : { -0.5, -1e-9, 0.0, 1e-9, 0.5 })
                {
                    const double v = levelVolts (r, m) + shift * gainOf[r] / fullScale * 10.0;
                    ASSERT_EQ (e->sarConvert (v, off), closedFormCode (v, off)) << v;
                    ASSERT_EQ (e->sarConvert (-v, off), closedFormCode (-v, off)) << -v;
                }
    }
}

TEST (Converter, EdgeCases)
{
    auto e = makeEngine();
    struct Case { double volts; double offset; int code; };
    const Case cases[] {
        { 0.0, 0.0, 0x400 }, { 0.0, 0.5, 0x400 }, { -0.0, 0.0, 0x400 },
        { 10.0, 0.0, 0x7FF }, { 10.0, 0.5, 0x7FF }, { -10.0, 0.0, 0x3FF }, { -10.0, 0.5, 0x3FF },
        { 13.5, 0.5, 0x7FF }, { 13.5, 0.0, 0x7FF }, { -13.5, 0.5, 0x3FF },
        { 0.001, 0.0, 0x401 }, { 0.001, 0.5, 0x401 },
        { 0.0005, 0.0, 0x401 }, { 0.0005, 0.5, 0x400 },
        { std::nan (""), 0.5, 0 }, { std::nan (""), 0.0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (e->sarConvert (c.volts, c.offset), c.code) << c.volts << " offset " << c.offset;
}

TEST (Converter, InputExactlyOnADecisionLevelSelectsTheLowerMantissa)
{
    auto e = makeEngine();
    // With offset 0 in range 0 the decision levels are the integers of converter units; pick
    // voltages whose unit value u = v / 10 * 6980.445985461785 lands exactly on an integer level.
    const auto units = [] (double v) { return std::fabs (v) / 10.0 * fullScale; };
    int checked = 0;
    for (int k = 1; k < 200; ++k)
    {
        // Largest voltage whose unit value is at most k, then the smallest one above it.
        double v = k / fullScale * 10.0;
        while (units (v) > k) v = std::nextafter (v, 0.0);
        while (units (std::nextafter (v, 1.0)) <= k) v = std::nextafter (v, 1.0);
        const double above = std::nextafter (v, 1.0);
        if (units (v) != (double) k)
            continue;
        ++checked;
        EXPECT_EQ (e->sarConvert (v, 0.0), 0x400 + k) << k;
        EXPECT_EQ (e->sarConvert (above, 0.0), 0x400 + k + 1) << k;
        EXPECT_EQ (e->sarConvert (-v, 0.0), k) << k;
    }
    EXPECT_GT (checked, 20);
}

TEST (Converter, RangeAndLimitSwitchWhereTheTableSays)
{
    auto e = makeEngine();
    struct Switch { double atHalf; double atZero; int range; bool limit; };
    const Switch switches[] {
        { 0.3201801, 0.3194638, 1, false },
        { 1.8013157, 1.7979651, 2, false },
        { 5.0286537, 5.0211768, 3, false },
        { 9.9279526, 9.9176601, 3, true },
    };
    // The table gives eight digits; 1e-6 relative is well clear of that rounding and well inside a code step.
    const auto rangeOf = [] (int code) { return (code >> 8) & 3; };
    const auto limitOf = [] (int code) { return ((code >> 8) & 3) == 3 && (code & 0xFC) == 0xFC; };
    for (const auto& s : switches)
        for (double sign : { 1.0, -1.0 })
            for (int which = 0; which < 2; ++which)
            {
                const double off = which == 0 ? 0.5 : 0.0;
                const double at = sign * (which == 0 ? s.atHalf : s.atZero);
                const int above = e->sarConvert (at * (1.0 + 1e-6), off);
                const int below = e->sarConvert (at * (1.0 - 1e-6), off);
                if (s.limit)
                {
                    EXPECT_TRUE (limitOf (above)) << at;
                    EXPECT_FALSE (limitOf (below)) << at;
                }
                else
                {
                    EXPECT_EQ (rangeOf (above), s.range) << at;
                    EXPECT_EQ (rangeOf (below), s.range - 1) << at;
                }
            }
}

TEST (Converter, InputHoldUpdatesCodeRangeAndLimit)
{
    auto e = makeEngine();
    e->decisionOffset = 0.5;
    const TimingEvent hold { 0, TimingEventKind::InputHold };

    e->converterInput = levelVolts (3, 251);
    e->handleEvent (hold);
    EXPECT_EQ (e->adcCode, 0x400 + 3 * 256 + 251);
    EXPECT_EQ (e->tickMaxRange, 3);
    EXPECT_FALSE (e->tickLimit);

    // A later range-1 conversion does not lower the tick's maximum range.
    e->converterInput = -levelVolts (1, 40);
    e->handleEvent (hold);
    EXPECT_EQ (e->adcCode, 1 * 256 + 40);
    EXPECT_EQ (e->tickMaxRange, 3);
    EXPECT_FALSE (e->tickLimit);

    e->converterInput = -levelVolts (3, 252);
    e->handleEvent (hold);
    EXPECT_EQ (e->adcCode, 3 * 256 + 252);
    EXPECT_TRUE (e->tickLimit);

    // A range-2 conversion raises the range to 2 and sets no limit.
    auto f = makeEngine();
    f->decisionOffset = 0.0;
    f->converterInput = levelVolts (2, 100);
    f->handleEvent (hold);
    EXPECT_EQ ((f->adcCode >> 8) & 3, 2);
    EXPECT_EQ (f->tickMaxRange, 2);
    EXPECT_FALSE (f->tickLimit);
}
