// Bit-exact checks of arithmetic whose other tests allow a tolerance: the kernel table, the
// interpolation of both resamplers, the tone-network coefficients between the ends of their travel,
// and the per-tick glide. Each reference below is written plainly, one rounding per operation in the
// order the unit's model prescribes, and the engine must give the same bits.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace enginetest;

namespace
{
// Modified Bessel function of order 0 by its series: 1 + (x/2)^2 + ..., each term the previous one
// times (x / 2k)^2, stopping as soon as a term is below 1e-12 of the sum, at most 39 terms after 1.
double seriesI0 (double x)
{
    // The first term, (x/2)^2, is formed before the loop so that the loop starts at k = 2. For x =
    // 0 that term is 0, which is below 1e-12 of the sum, so the result is exactly 1.
    const double half = x / 2.0;
    double term = half * half;
    double sum = 1.0 + term;
    if (term < 1e-12 * sum)
        return sum;
    for (int k = 2; k <= 39; ++k)
    {
        // Multiplying by (x / 2k)^2 turns the term (x/2)^(2(k-1)) / ((k-1)!)^2 into (x/2)^(2k) /
        // (k!)^2. For k = 2 the term becomes (x/2)^4 / 4.
        const double q = x / (2.0 * (double) k);
        term = term * (q * q);
        sum = sum + term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

// Builds n + 2 = 8194 taps, with t stepping from 0 to h * (n + 1) / n. The taps at i = n (u = 1)
// and i = n + 1 (u > 1) are zero. This lets an interpolation with j up to n - 1 still read tab[j +
// 1].
std::vector<float> plainTaps (double fc, double h)
{
    const int n = 8192;
    const double twoFc = fc + fc;
    const double i0Nine = seriesI0 (9.0);
    std::vector<float> taps;
    for (int i = 0; i <= n + 1; ++i)
    {
        // i * h is rounded first and then divided by n. This is the single order the engine's
        // table must match bit for bit.
        const double t = ((double) i * h) / (double) n;
        const double x = t * twoFc;
        double sinc = 1.0;
        // Near t = 0 the sinc is taken as 1, which avoids the 0/0 at i = 0.
        if (x >= 1e-12)
        {
            const double px = 3.141592653589793 * x;
            sinc = std::sin (px) / px;
        }
        const double u = t / h;
        // Kaiser window with beta 9. At u >= 1 it is set to 0 without evaluating the square root
        // of a negative number.
        const double window = u >= 1.0 ? 0.0 : seriesI0 (9.0 * std::sqrt (1.0 - u * u)) / i0Nine;
        // Sinc, scale and window are multiplied in double and rounded to float only once.
        taps.push_back ((float) ((sinc * twoFc) * window));
    }
    return taps;
}

// One resampler written plainly over the whole history of pushed samples (the ring must hold every
// sample the window needs, which the real rings' indexing is checked against here).
struct PlainResampler
{
    // rate and target are the input and output sample rates. offset is in seconds and is
    // subtracted from the output clock. h is the kernel half-length in seconds, because (t ± h) *
    // rate is used as input sample indices.
    double rate, target, offset, h;
    std::int64_t ringSize;
    const std::vector<float>* taps;
    std::vector<float> history[2];
    std::int64_t produced = 0;

    std::int64_t written() const { return (std::int64_t) history[0].size(); }
    double time() const { return (double) produced / target - offset; }
    // Ready only once the newest sample index strictly exceeds the right edge of the window for
    // the next output.
    bool ready() const { return (double) (written() - 1) > (time() + h) * rate; }

    void interpolate (int channels, float* out)
    {
        const double t = time();
        const double c = t * rate;
        // The window spans input indices lo..hi. It is clipped to samples still held in the ring:
        // with w = 100 and ringSize = 64, k0 is at least 36.
        const auto lo = (std::int64_t) std::ceil ((t - h) * rate);
        const auto hi = (std::int64_t) std::floor ((t + h) * rate);
        const std::int64_t w = written();
        const std::int64_t k0 = std::max (lo, std::max<std::int64_t> (w - ringSize, 0));
        // The output clock advances even when the output below comes out as zeros.
        produced += 1;
        for (int ch = 0; ch < channels; ++ch)
            out[ch] = 0.0f;
        if (w <= k0 || hi < k0)
            return;
        const int n = 8192;
        // g is rounded to float once. Each term is then weight * g in single precision, added in
        // index order.
        const float g = (float) (1.0 / rate);
        const double scale = (double) n / h;
        const std::vector<float>& tab = *taps;
        for (std::int64_t k = k0; k <= hi && k < w; ++k)
        {
            // Distance in seconds is scaled to a table position, n / h positions per second. It
            // multiplies by 1 / rate rather than dividing, to match the engine's rounding.
            const double d = std::fabs ((c - (double) k) * (1.0 / rate)) * scale;
            float weight = 0.0f;
            if (d < (double) n)
            {
                // Linear interpolation between adjacent taps, with the fraction rounded to float.
                const int j = (int) d;
                const float f = (float) (d - (double) j);
                weight = tab[(std::size_t) j] + (tab[(std::size_t) j + 1] - tab[(std::size_t) j]) * f;
            }
            for (int ch = 0; ch < channels; ++ch)
                out[ch] = out[ch] + (weight * g) * history[ch][(std::size_t) k];
        }
    }
};

// Xorshift with shifts 13, 17 and 5. A state of zero would stay zero.
std::uint32_t step (std::uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float sampleFrom (std::uint32_t& x)
{
    // The top 24 bits map to [0, 2); subtracting 1 and scaling gives samples in [-1.7, 1.7).
    return ((float) (step (x) >> 8) * (1.0f / 8388608.0f) - 1.0f) * 1.7f;
}
} // namespace

TEST (ArithmeticOrder, KernelTableTapsAreTheSeriesWindowedSincToTheBit)
{
    // The size check comes first, so the bitwise loop cannot index past either vector.
    for (double fs : { 22050.0, 44100.0, 48000.0, 8000.0 })
    {
        const auto shape = kernelShapeForRate (fs);
        SincTable table;
        table.build (shape.cutoff, shape.halfLength);
        const auto expected = plainTaps (shape.cutoff, shape.halfLength);
        ASSERT_EQ (table.taps.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (bitsOf (table.taps[i]), bitsOf (expected[i])) << fs << " tap " << i;
    }
}

TEST (ArithmeticOrder, InterpolationSumsScaledWeightsInSinglePrecisionInIndexOrder)
{
    // Up from the host rate (one channel), and down to it (two channels, with the output clock
    // running a latency behind), at rates whose windows hold from about 30 to over 70 samples.
    struct Case
    {
        double fs;
        bool up;
        double offsetSamples;
        int pushesPerStep;
    };
    // "Up" cases resample the host rate to 64000 and push mono. "Down" cases go from 64000 to the
    // host rate, push stereo blocks and delay the output clock by offsetSamples host samples. For
    // example, 31 / 22050 is about 1.41 ms.
    const Case cases[] { { 44100.0, true, 0.0, 1 }, { 96000.0, true, 0.0, 1 }, { 22050.0, true, 0.0, 3 },
                         { 22050.0, false, 31.0, 4 }, { 48000.0, false, 35.0, 4 }, { 96000.0, false, 68.0, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << (c.up ? " up" : " down"));
        const auto shape = kernelShapeForRate (c.fs);
        SincTable table;
        table.build (shape.cutoff, shape.halfLength);
        const double rate = c.up ? c.fs : 64000.0, target = c.up ? 64000.0 : c.fs;
        const double offset = c.offsetSamples / c.fs;
        const int ring = resamplerRingLength (rate, target, shape.halfLength);
        const int channels = c.up ? 1 : 2;

        Resampler r (channels);
        r.reset (rate, target, offset, table, ring);
        PlainResampler plain { rate, target, offset, shape.halfLength, ring, &table.taps, {}, 0 };

        std::uint32_t seed = 0xC0FFEEu;
        int outputs = 0;
        for (int pass = 0; pass < 3000; ++pass)
        {
            // Four slots are enough because pushesPerStep is at most 4.
            float left[4], right[4];
            for (int q = 0; q < c.pushesPerStep; ++q)
            {
                left[q] = sampleFrom (seed);
                right[q] = sampleFrom (seed);
                plain.history[0].push_back (left[q]);
                plain.history[1].push_back (right[q]);
                if (c.up)
                    r.push (left[q]);
            }
            if (! c.up)
                r.pushStereo (left, right, c.pushesPerStep);

            // After each push, every output that became ready is drained. readiness must agree at
            // every step. The 9.0f fill makes an unwritten channel show up as a mismatch.
            for (;;)
            {
                const bool ready = plain.ready();
                ASSERT_EQ (r.ready(), ready) << "output " << plain.produced;
                if (! ready)
                    break;
                float got[2] { 9.0f, 9.0f }, want[2] { 9.0f, 9.0f };
                r.interpolate (got);
                plain.interpolate (channels, want);
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (bitsOf (got[ch]), bitsOf (want[ch])) << "output " << plain.produced - 1 << " channel " << ch;
                ++outputs;
            }
        }
        EXPECT_EQ (r.produced, plain.produced);
        // Guards against a run that compares almost nothing. For example, 44100 up to 64000 over
        // 3000 pushes gives roughly 4350 outputs, less the kernel's latency.
        EXPECT_GT (outputs, 1000);
    }
}

TEST (ArithmeticOrder, ToneNetworkCoefficientsBetweenTheEndsOfTheirTravel)
{
    // The glide passes through every value between 0 and 1; each one must give the coefficients of
    // the stated operations in their order.
    std::vector<double> values;
    // Covers 401 evenly spaced positions, four knob settings divided by 10 in float and then
    // widened, and 1 - e^-1.
    for (int i = 0; i <= 400; ++i)
        values.push_back ((double) i / 400.0);
    for (float knob : { 0.7f, 3.3f, 9.9f, 0.1f })
        values.push_back ((double) (knob / 10.0f));
    values.push_back (1.0 - std::exp (-1.0));
    for (double v : values)
    {
        double r = (1.0 - v) * 50000.0;
        // The negated comparison also catches a NaN. At v = 1, r is 0 and is raised to 1.
        if (! (r > 1.0))
            r = 1.0;
        const double k = ((r * 24000.0) * 4.7e-8) * 1024000.0;
        const double a = (r + 24000.0) + k;
        const auto lf = networks::lfEq (v);
        EXPECT_EQ (bitsOf (lf.b0), bitsOf ((k + 24000.0) / a)) << v;
        EXPECT_EQ (bitsOf (lf.b1), bitsOf ((24000.0 - k) / a)) << v;
        EXPECT_EQ (bitsOf (lf.a1), bitsOf (((r + 24000.0) - k) / a)) << v;

        // Two separate roundings for the two additions of 100, as the stated order requires. This
        // can differ from a single addition of 200.
        const double x = (((((1.0 - v) * 50000.0) + 100.0) + 100.0) * 2e-8) * 1024000.0;
        const auto hf = networks::hfEq (v);
        EXPECT_EQ (bitsOf (hf.b0), bitsOf (3.048 / (x + 1.0))) << v;
        EXPECT_EQ (bitsOf (hf.b1), bitsOf (-1.048 / (x + 1.0))) << v;
        EXPECT_EQ (bitsOf (hf.a1), bitsOf ((1.0 - x) / (x + 1.0))) << v;
    }
}

TEST (ArithmeticOrder, TickGlideIsOneRoundedStepTowardsTheSinglePrecisionTarget)
{
    // An engine with an empty PromSet is used. snapParameters puts the smoothed controls at the
    // first panel's values, and the second push then sets the targets.
    Engine engine (PromSet {});
    engine.prepare (48000.0);
    Panel panel;
    panel.delays[0] = 0.0f;
    panel.delays[1] = 10.0f;
    panel.delays[2] = 3.0f;
    panel.delays[3] = 7.0f;
    panel.feedback = 9.0f;
    panel.lfEq = 0.0f;
    panel.hfEq = 4.0f;
    push (engine, panel);
    engine.snapParameters();
    panel.delays[0] = 10.0f;
    panel.delays[1] = 0.0f;
    panel.delays[2] = 7.0f;
    panel.delays[3] = 3.0f;
    panel.feedback = 1.0f;
    panel.lfEq = 6.0f;
    panel.hfEq = 10.0f;
    push (engine, panel);

    const double c = 0.99584200184511;
    ASSERT_EQ (engine.tickSmoothing, c);
    double expected[7];
    // Panel values divided by 10, for example delays[2] going 3 to 7 gives 0.3 to 0.7. The targets
    // are floats widened to double, so the glide heads for the single-precision value.
    const float targets[7] { 1.0f, 0.0f, 0.7f, 0.3f, 0.1f, 0.6f, 1.0f };
    const float starts[7] { 0.0f, 1.0f, 0.3f, 0.7f, 0.9f, 0.0f, 0.4f };
    for (int i = 0; i < 7; ++i)
        expected[i] = (double) starts[i];
    for (int tick = 0; tick < 1000; ++tick)
    {
        engine.smoothTickControls();
        for (int i = 0; i < 7; ++i)
            expected[i] = (double) targets[i] * (1.0 - c) + expected[i] * c;
        const double got[7] { engine.smoothed.delays[0], engine.smoothed.delays[1], engine.smoothed.delays[2],
                              engine.smoothed.delays[3], engine.smoothed.feedback, engine.smoothed.lfEq,
                              engine.smoothed.hfEq };
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ (bitsOf (got[i]), bitsOf (expected[i])) << "tick " << tick << " control " << i;
    }
}
