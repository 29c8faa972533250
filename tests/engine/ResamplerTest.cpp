/*
 * Checks the resampler pieces against direct computations. kernelShapeForRate picks a cutoff and
 * half-length for a host rate, and resamplerRingLength sizes a power-of-two ring. SincTable::build
 * tabulates the windowed sinc, and a Resampler is reset with source rate, target rate, time
 * offset, table and ring length. After reset it takes samples through push or pushStereo, and
 * while ready() holds, each interpolate call yields one output and advances produced. The
 * reference convolves every sample still held in the ring with the kernel evaluated at that
 * output's time.
 */
#include "engine/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;

// The Kaiser-windowed sinc (beta 9) evaluated directly, with the library's Bessel function.
double naiveKernel (double t, double fc, double h)
{
    t = std::fabs (t);
    if (t >= h)
        return 0.0;
    const double x = 2.0 * fc * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
    const double u = t / h;
    return 2.0 * fc * sinc * std::cyl_bessel_i (0.0, 9.0 * std::sqrt (1.0 - u * u)) / std::cyl_bessel_i (0.0, 9.0);
}

SincTable tableFor (double hostRate)
{
    const auto shape = kernelShapeForRate (hostRate);
    SincTable t;
    t.build (shape.cutoff, shape.halfLength);
    return t;
}

// Direct convolution over the samples that a ring of `ringSize` still holds at the output time
// t = P / Q - offset, with the kernel evaluated directly.
double naiveOutput (const std::vector<float>& x, std::int64_t written, int ringSize, double rate, double t,
                    double fc, double h)
{
    double sum = 0.0;
    const std::int64_t first = std::max<std::int64_t> (0, written - ringSize);
    for (std::int64_t k = first; k < written; ++k)
        sum += naiveKernel (t - (double) k / rate, fc, h) / rate * (double) x[(std::size_t) k];
    return sum;
}

std::vector<float> noise (unsigned seed, int n)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> v ((std::size_t) n);
    for (auto& s : v)
        s = u (rng);
    return v;
}

// Time of the next output in source seconds, for example 10 outputs at 48 kHz with no offset are
// about 208 microseconds.
double outputTime (const Resampler& r)
{
    return (double) r.produced / r.targetRate - r.timeOffset;
}
} // namespace

// From the rows, fc is 0.45 fs capped at 20 kHz (22050 gives 9922.5, 48000 gives 20000), and h is
// 6 / fc in every row.
TEST (Resampler, KernelShapeAndRingLengthsFollowTheWorkedTable)
{
    struct Row
    {
        double fs, fc, h;
        int inputRing, outputRing;
    };
    const Row rows[] {
        { 22050.0, 9922.5, 0.0006046863189720333, 256, 512 },
        { 44100.0, 19845.0, 0.0003023431594860166, 256, 256 },
        { 48000.0, 20000.0, 0.0003, 256, 256 },
        { 96000.0, 20000.0, 0.0003, 256, 256 },
        { 192000.0, 20000.0, 0.0003, 512, 256 },
    };
    for (const auto& row : rows)
    {
        const auto shape = kernelShapeForRate (row.fs);
        EXPECT_EQ (shape.cutoff, row.fc) << row.fs;
        EXPECT_EQ (shape.halfLength, row.h) << row.fs;
        EXPECT_EQ (resamplerRingLength (row.fs, 64000.0, shape.halfLength), row.inputRing) << row.fs;
        EXPECT_EQ (resamplerRingLength (64000.0, row.fs, shape.halfLength), row.outputRing) << row.fs;
    }
}

TEST (Resampler, RingLengthIsTheSmallestPowerOfTwoNotBelowTwiceTheNeed)
{
    // With h = 0 the need is ceil(4 R / Q + 64).
    EXPECT_EQ (resamplerRingLength (16.0, 1.0, 0.0), 256);      // 128, doubled: exactly 256
    EXPECT_EQ (resamplerRingLength (16.25, 1.0, 0.0), 512);     // 129, doubled: 258
    EXPECT_EQ (resamplerRingLength (1.0, 1e9, 0.0), 256);       // ceil(64.000000004) = 65, doubled: 130
    EXPECT_EQ (resamplerRingLength (0.0, 1.0, 0.0), 128);       // 64, doubled
}

// The table has N = 8192 steps over 0..h plus two guard taps. Tap 0 is 2 fc (40000 at a 20 kHz
// cutoff, 39690 at 19845), and both the tap at h and the guard are zero.
TEST (Resampler, SincTableMatchesTheStatedTaps)
{
    const auto t48 = tableFor (48000.0);
    ASSERT_EQ (t48.taps.size(), 8194u);
    EXPECT_EQ (t48.oversample, 8192);
    EXPECT_EQ (t48.cutoff, 20000.0);
    EXPECT_EQ (t48.halfLength, 0.0003);
    EXPECT_EQ (t48.taps[0], 40000.0f);
    EXPECT_EQ (t48.taps[8192], 0.0f);
    EXPECT_EQ (t48.taps[8193], 0.0f);

    const auto t44 = tableFor (44100.0);
    ASSERT_EQ (t44.taps.size(), 8194u);
    EXPECT_EQ (t44.taps[0], 39690.0f);
    EXPECT_EQ (t44.taps[8192], 0.0f);
    EXPECT_EQ (t44.taps[8193], 0.0f);

    // Rebuilding resizes to N + 2 whatever the table held before.
    SincTable reused;
    reused.taps.assign (3, 7.0f);
    reused.build (20000.0, 0.0003);
    EXPECT_EQ (reused.taps, t48.taps);
}

TEST (Resampler, SincTableAgreesWithADirectKernel)
{
    for (double fs : { 22050.0, 44100.0, 48000.0 })
    {
        const auto table = tableFor (fs);
        const double fc = table.cutoff, h = table.halfLength;
        // Indices spread over the whole table, including the neighbours 682 and 683 and the last
        // step before the edge, 8191.
        for (int i : { 1, 100, 682, 683, 1000, 2047, 3000, 5000, 7000, 8000, 8191 })
        {
            const double ref = naiveKernel (((double) i * h) / 8192.0, fc, h);
            // Float storage rounds to half an ulp (6e-8 relative); the series is good to 1e-12.
            EXPECT_NEAR (table.taps[(std::size_t) i], ref, 1.2e-7 * std::fabs (ref) + 1e-9) << fs << " tap " << i;
        }
        // Zeros of the sinc: x = i * 12 / N is 3, 6 and 9 at these taps.
        for (int i : { 2048, 4096, 6144 })
            EXPECT_LT (std::fabs (table.taps[(std::size_t) i]), 1e-6) << fs << " tap " << i;
    }
}

// The kernel is scaled to unit gain, so a constant 1 must come out as 1 once the whole window lies
// over pushed samples. The up pass is mono; the down pass is stereo, pushed four samples at a
// time.
TEST (Resampler, ConstantInputHasUnityGainInBothDirections)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto table = tableFor (fs);
        const double h = table.halfLength;

        Resampler up (1);
        up.reset (fs, 64000.0, 0.0, table, resamplerRingLength (fs, 64000.0, h));
        int checked = 0;
        for (int n = 0; n < 4000; ++n)
        {
            up.push (1.0f);
            while (up.ready())
            {
                // Outputs whose window starts before sample 0 see only part of the kernel and fall
                // short of 1, so they are not checked.
                const bool full = outputTime (up) - h >= 0.0;
                float out = 0.0f;
                up.interpolate (&out);
                if (full)
                {
                    ASSERT_NEAR (out, 1.0, 2e-5) << fs << " up, output " << up.produced;
                    ++checked;
                }
            }
        }
        EXPECT_GT (checked, 2000);

        Resampler down (2);
        down.reset (64000.0, fs, 0.0, table, resamplerRingLength (64000.0, fs, h));
        const float ones[4] { 1.0f, 1.0f, 1.0f, 1.0f };
        checked = 0;
        for (int n = 0; n < 2000; ++n)
        {
            down.pushStereo (ones, ones, 4);
            while (down.ready())
            {
                const bool full = outputTime (down) - h >= 0.0;
                float out[2] {};
                down.interpolate (out);
                if (full)
                {
                    ASSERT_NEAR (out[0], 1.0, 2e-5) << fs << " down, output " << down.produced;
                    // Both channels get the same input and the same weights, so they must match
                    // exactly.
                    ASSERT_EQ (out[1], out[0]);
                    ++checked;
                }
            }
        }
        EXPECT_GT (checked, 1000);
    }
}

TEST (Resampler, OutputsMatchADirectConvolution)
{
    struct Case
    {
        const char* name;
        double source, target, hostRate;
        int ringSize;  // 0: by the ring-length rule
    };
    const Case cases[] {
        { "44.1 kHz up to 64 kHz", 44100.0, 64000.0, 44100.0, 0 },
        { "64 kHz down to 48 kHz", 64000.0, 48000.0, 48000.0, 0 },
        { "64 kHz down to 22.05 kHz", 64000.0, 22050.0, 22050.0, 0 },
        { "ring shorter than the window", 64000.0, 48000.0, 48000.0, 16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto table = tableFor (c.hostRate);
        const int ring = c.ringSize > 0 ? c.ringSize : resamplerRingLength (c.source, c.target, table.halfLength);
        const auto x = noise (3, 3000);
        Resampler r (1);
        r.reset (c.source, c.target, 0.0, table, ring);
        int compared = 0;
        for (float v : x)
        {
            r.push (v);
            while (r.ready())
            {
                // The time is taken before interpolate advances produced, so it belongs to the
                // output about to be compared.
                const double t = outputTime (r);
                const double expected = naiveOutput (x, r.written, ring, c.source, t, table.cutoff, table.halfLength);
                // Starts at 1, so an interpolate that wrote nothing would not match a zero
                // expectation by accident.
                float out = 1.0f;
                r.interpolate (&out);
                ASSERT_NEAR (out, expected, 1e-4) << "output " << r.produced - 1;
                ++compared;
            }
        }
        EXPECT_GT (compared, 500);
    }
}

// A 1 kHz sine resampled up to 64 kHz must match the sine evaluated at each output's time. Outputs
// in the first millisecond are skipped while the window still reaches before sample 0.
TEST (Resampler, SineKeepsItsTimeAndLevel)
{
    const double fs = 44100.0, hz = 1000.0;
    const auto table = tableFor (fs);
    Resampler r (1);
    r.reset (fs, 64000.0, 0.0, table, resamplerRingLength (fs, 64000.0, table.halfLength));
    double worst = 0.0;
    for (int n = 0; n < 8000; ++n)
    {
        r.push ((float) std::sin (2.0 * pi * hz * n / fs));
        while (r.ready())
        {
            const double t = outputTime (r);
            float out = 0.0f;
            r.interpolate (&out);
            if (t > 0.001)
                worst = std::max (worst, std::fabs (out - std::sin (2.0 * pi * hz * t)));
        }
    }
    EXPECT_LT (worst, 5e-4);
}

TEST (Resampler, FirstOutputsAfterResetAreZeroAndAdvance)
{
    const auto table = tableFor (48000.0);
    // Output time starts at -35/48000 s; t + h < 0 means p < 35 - 0.0003 * 48000 = 20.6, so
    // outputs 0..20 are zero.
    const double offset = 35.0 / 48000.0;
    Resampler r (2);
    r.reset (64000.0, 48000.0, offset, table, 256);
    const float ones[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    r.pushStereo (ones, ones, 4);
    // The window ends before sample 0 while (t + h) < 0, that is for P up to 20.
    for (int p = 0; p <= 20; ++p)
    {
        ASSERT_TRUE (r.ready()) << p;
        // Filled with 5, so each zero must have been written by interpolate.
        float out[2] { 5.0f, 5.0f };
        r.interpolate (out);
        EXPECT_EQ (out[0], 0.0f) << p;
        EXPECT_EQ (out[1], 0.0f) << p;
        EXPECT_EQ (r.produced, p + 1);
    }
    // The next window reaches sample 0 by its tail.
    ASSERT_TRUE (r.ready());
    const double t = outputTime (r);
    float out[2] {};
    r.interpolate (out);
    EXPECT_NE (out[0], 0.0f);
    EXPECT_NEAR (out[0], naiveOutput (std::vector<float> (4, 1.0f), 4, 256, 64000.0, t, table.cutoff, table.halfLength), 2e-6);
}

TEST (Resampler, NotReadyKeepsTheOutputClock)
{
    const auto table = tableFor (48000.0);
    Resampler r (2);
    r.reset (64000.0, 48000.0, 0.0, table, 256);
    const auto x = noise (4, 64);
    // The first output (t = 0) needs sample 20: (W - 1) > h R = 19.2.
    std::int64_t pushed = 0;
    // With four-sample pushes, ready() first holds at 24 samples, the first multiple of four past
    // the 21 needed, and produced stays 0 until then.
    while (pushed < 64)
    {
        if (r.ready())
            break;
        EXPECT_EQ (r.produced, 0);
        r.pushStereo (&x[(std::size_t) pushed], &x[(std::size_t) pushed], 4);
        pushed += 4;
    }
    EXPECT_EQ (pushed, 24);
    EXPECT_EQ (r.produced, 0);
    float out[2] {};
    r.interpolate (out);
    EXPECT_EQ (r.produced, 1);
    EXPECT_NEAR (out[0], naiveOutput (x, 24, 256, 64000.0, 0.0, table.cutoff, table.halfLength), 1e-4);
}

// A flat hand-made kernel makes every weight 1 except where the scaled distance reaches N.
TEST (Resampler, WindowEdgesAndTheRingCut)
{
    SincTable flat;
    flat.cutoff = 1.0;
    flat.halfLength = 0.5;  // with R = 8 the window at t = 0 spans samples -4 .. 4; d = N at 4
    flat.taps.assign (8194, 1.0f);

    struct Case
    {
        const char* name;
        int pushes;
        float expected;
    };
    // Samples are k + 1; weights w g = 1/8 for k in the window, 0 at the edge k = 4.
    const Case cases[] {
        { "window edge has weight 0", 6, (1.0f + 2.0f + 3.0f + 4.0f) * 0.125f },
        { "sum starts at W - S", 18, (3.0f + 4.0f) * 0.125f },
        { "ring overwritten past the window", 40, 0.0f },
    };
    // Ring of 16 samples: 18 pushes leave k = 2..17, of which only k = 2 and 3 lie in the window,
    // giving (3 + 4) / 8. 40 pushes leave k = 24..39, none of which is in the window, so the
    // output is 0.
    for (const auto& c : cases)
    {
        Resampler r (1);
        r.reset (8.0, 1.0, 0.0, flat, 16);
        for (int k = 0; k < c.pushes; ++k)
            r.push ((float) (k + 1));
        ASSERT_TRUE (r.ready()) << c.name;
        float out = -1.0f;
        r.interpolate (&out);
        EXPECT_EQ (out, c.expected) << c.name;
        EXPECT_EQ (r.produced, 1) << c.name;
    }
}

// Pushing four samples at once and one at a time must give identical outputs. The right channel,
// which is twice the left, must come out exactly twice the left, because both channels use the
// same weights.
TEST (Resampler, StereoChannelsShareWeightsAndBatchesDoNotMatter)
{
    const auto table = tableFor (44100.0);
    const int ring = resamplerRingLength (64000.0, 44100.0, table.halfLength);
    Resampler batched (2), single (2);
    batched.reset (64000.0, 44100.0, 0.0, table, ring);
    single.reset (64000.0, 44100.0, 0.0, table, ring);
    const auto left = noise (5, 4000);
    std::vector<float> right (left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = 2.0f * left[i];

    // Recorded to show that pushing never reallocates the ring.
    const float* ringData = batched.rings[0].data();
    int outputs = 0;
    for (std::size_t i = 0; i < left.size(); i += 4)
    {
        batched.pushStereo (&left[i], &right[i], 4);
        for (std::size_t q = 0; q < 4; ++q)
            single.pushStereo (&left[i + q], &right[i + q], 1);
        ASSERT_EQ (batched.written, single.written);
        while (batched.ready())
        {
            ASSERT_TRUE (single.ready());
            float a[2] {}, b[2] {};
            batched.interpolate (a);
            single.interpolate (b);
            ASSERT_EQ (a[0], b[0]);
            ASSERT_EQ (a[1], b[1]);
            ASSERT_EQ (a[1], 2.0f * a[0]);
            ++outputs;
        }
        ASSERT_FALSE (single.ready());
    }
    EXPECT_GT (outputs, 2000);
    // The rings are sized by reset and never move or grow while samples stream through.
    EXPECT_EQ (batched.rings[0].data(), ringData);
    EXPECT_EQ (batched.rings[0].size(), (std::size_t) ring);
    EXPECT_EQ (batched.mask, ring - 1);
}

// A reset with a new length replaces the ring size, mask and counters and zeroes the ring. It
// keeps only a pointer to the table, so the table must outlive the resampler.
TEST (Resampler, ResetForgetsHistory)
{
    const auto table = tableFor (48000.0);
    Resampler r (1);
    r.reset (48000.0, 64000.0, 0.0, table, 256);
    for (float v : noise (6, 500))
        r.push (v);
    r.reset (48000.0, 64000.0, 0.0, table, 128);
    EXPECT_EQ (r.written, 0);
    EXPECT_EQ (r.produced, 0);
    EXPECT_EQ (r.mask, 127);
    ASSERT_EQ (r.rings[0].size(), 128u);
    for (float v : r.rings[0])
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (r.table, &table);
}
