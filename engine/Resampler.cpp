#include "engine/Resampler.h"
#include "engine/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double kaiserBeta = 9.0;

// Modified Bessel function of order 0 by its power series, stopped once a term adds less than 1e-12.
double besselI0 (double x)
{
    const double half = x / 2.0;
    double term = half * half;
    double sum = 1.0 + term;
    if (term < 1e-12 * sum)
        return sum;
    for (int k = 2; k < 40; ++k)
    {
        const double r = x / (2.0 * (double) k);
        term = term * (r * r);
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

constexpr int weightChunk = 64; // taps per chunk of an output's window
constexpr int weightBlock = 8;  // the hot loops run over whole blocks of this many taps

// Taps of a chunk rounded up to whole blocks; the compiler is told that the result is a whole
// number of blocks, so that the loops over it need no remainder.
int paddedCount (int count)
{
    const int padded = (count + weightBlock - 1) / weightBlock * weightBlock;
    if (padded % weightBlock != 0)
        __builtin_unreachable();
    return padded;
}


// Weights w * g of `count` consecutive taps, source indices first, first + 1, ..., for the output
// at source position c: d = |(c - k) / R| * N / h, w = T[j] + (T[j + 1] - T[j]) * f with j and f the
// integer and fractional parts of d, and 0 from d = N on. k as a double is the exact sum first + i.
// A distance at or beyond the edge (or not a number) is clamped to N, so j = N marks a zero weight.
// The loops run over whole blocks of taps, so `weight` receives paddedCount (count) values, the
// ones past `count` unused. T[j] and the difference come side by side from the converter's tap
// pairs, one 8-byte load per tap. The table look-ups are the only scalar loop; the edge N comes in
// as a double of its own and the function is kept apart, so that the distance loop stays free of
// branches.
SORVANTI_AVX2_CLONES __attribute__ ((noinline)) void tapWeights (const float* pairs, int n, double edge, double c,
                                                                 double first, double period, double tapsPerSecond,
                                                                 float g, int count, float* weight)
{
    const int padded = paddedCount (count);
    int index[weightChunk];
    float frac[weightChunk];
    for (int i = 0; i < padded; ++i)
    {
        const double d = std::fabs ((c - (first + (double) i)) * period) * tapsPerSecond;
        const double clamped = std::min (edge, d);
        const int j = (int) clamped;
        index[i] = j;
        frac[i] = (float) (clamped - (double) j);
    }
    float pair[2 * weightChunk];
    for (int i = 0; i < padded; ++i)
        std::memcpy (&pair[2 * i], &pairs[2 * (std::size_t) (unsigned) index[i]], 2 * sizeof (float));
    // Beyond the edge the weight is +0: its bits are cleared by a mask, which keeps this loop free
    // of branches (the weight computed there is finite, so nothing is lost by computing it).
    for (int i = 0; i < padded; ++i)
    {
        const float w = (pair[2 * i] + pair[2 * i + 1] * frac[i]) * g;
        std::uint32_t bits;
        std::memcpy (&bits, &w, sizeof bits);
        bits &= index[i] < n ? 0xFFFFFFFFu : 0u;
        std::memcpy (&weight[i], &bits, sizeof bits);
    }
}

// Products of the weights with `count` ring entries from slot `base` on, wrapping at `size`. A
// chunk that does not reach the end of the ring is multiplied in whole blocks (the products past
// `count` unused).
inline void weightedSamples (const float* weight, const float* ring, std::size_t base, int size, int count, float* product)
{
    const int padded = paddedCount (count);
    if ((int) base + padded <= size)
    {
        const float* samples = ring + base;
        for (int block = 0; block < padded; block += weightBlock)
            for (int lane = 0; lane < weightBlock; ++lane)
                product[block + lane] = weight[block + lane] * samples[block + lane];
        return;
    }
    const int beforeWrap = std::min (count, size - (int) base);
    for (int i = 0; i < beforeWrap; ++i)
        product[i] = weight[i] * ring[base + (std::size_t) i];
    for (int i = beforeWrap; i < count; ++i)
        product[i] = weight[i] * ring[i - beforeWrap];
}
} // namespace

void SincTable::build (double cutoffHz, double halfLengthSeconds)
{
    cutoff = cutoffHz;
    halfLength = halfLengthSeconds;
    const int n = oversample;
    taps.resize ((std::size_t) n + 2);

    const double twoFc = cutoff + cutoff;
    const double i0Beta = besselI0 (kaiserBeta);
    for (int i = 0; i <= n + 1; ++i)
    {
        const double t = ((double) i * halfLength) / (double) n;
        const double x = t * twoFc;
        double sinc = 1.0;
        if (! (x < 1e-12))
        {
            const double px = pi * x;
            sinc = std::sin (px) / px;
        }
        const double u = t / halfLength;
        double window = 0.0;
        if (u < 1.0)
            window = besselI0 (kaiserBeta * std::sqrt (1.0 - u * u)) / i0Beta;
        taps[(std::size_t) i] = (float) ((sinc * twoFc) * window);
    }
}

KernelShape kernelShapeForRate (double hostRate)
{
    KernelShape shape;
    shape.cutoff = 0.45 * hostRate;
    if (shape.cutoff > 20000.0)
        shape.cutoff = 20000.0;
    shape.halfLength = 12.0 / (shape.cutoff + shape.cutoff);
    return shape;
}

int resamplerRingLength (double sourceRate, double targetRate, double halfLength)
{
    // Room for a full window, the samples that arrive in one batch of four, and a margin; doubled.
    const double need = std::ceil (((halfLength + halfLength) * sourceRate + (sourceRate / targetRate) * 4.0) + 64.0);
    // Past 2^29 (a ring of 2^30 samples) no memory holds the rings and the length no longer fits an
    // int: refuse the rates instead of overflowing.
    if (! (need <= 536870912.0))
        throw std::length_error ("resampler ring too long for these rates");
    const int m = (int) need;
    const int twice = m * 2;
    if (twice <= 1)
        return 1;
    int size = 1;
    while (size < twice)
        size *= 2;
    return size;
}

void Resampler::reset (double source, double target, double offsetSeconds, const SincTable& kernel, int ringSize)
{
    sourceRate = source;
    targetRate = target;
    timeOffset = offsetSeconds;
    table = &kernel;
    period = 1.0 / sourceRate;
    tapsPerSecond = (double) kernel.oversample / kernel.halfLength;
    const auto n = (std::size_t) kernel.oversample;
    tapPairs.assign (2 * (n + 1), 0.0f);
    for (std::size_t j = 0; j <= n && j + 1 < kernel.taps.size(); ++j)
    {
        tapPairs[2 * j] = kernel.taps[j];
        tapPairs[2 * j + 1] = kernel.taps[j + 1] - kernel.taps[j];
    }
    for (int ch = 0; ch < channels; ++ch)
        rings[(std::size_t) ch].assign ((std::size_t) ringSize, 0.0f);
    written = 0;
    produced = 0;
    mask = ringSize - 1;
}

void Resampler::push (float sample)
{
    rings[0][(std::size_t) (written & mask)] = sample;
    written += 1;
}

void Resampler::pushStereo (const float* left, const float* right, int count)
{
    for (int q = 0; q < count; ++q)
    {
        const auto slot = (std::size_t) ((written + q) & mask);
        rings[0][slot] = left[q];
        rings[1][slot] = right[q];
    }
    written += count;
}

bool Resampler::ready() const
{
    if (table == nullptr)
        return false;
    const double t = (double) produced / targetRate - timeOffset;
    return (double) (written - 1) > (t + table->halfLength) * sourceRate;
}

// Each output is computed in chunks of taps: first the scaled weights of the chunk, in simple loops
// that the compiler can vectorise, then the sums over the chunk, tap by tap in index order.
SORVANTI_AVX2_CLONES void Resampler::interpolate (float* out)
{
    out[0] = 0.0f;
    if (channels == 2)
        out[1] = 0.0f;
    if (table == nullptr)
        return;

    const double h = table->halfLength;
    const int n = table->oversample;
    const double t = (double) produced / targetRate - timeOffset;
    const double c = t * sourceRate;
    const auto lo = (std::int64_t) std::ceil ((t - h) * sourceRate);
    const auto hi = (std::int64_t) std::floor ((t + h) * sourceRate);
    const std::int64_t oldest = std::max<std::int64_t> (written - (std::int64_t) (mask + 1), 0);
    const std::int64_t k0 = std::max (lo, oldest);
    produced += 1;
    if (written <= k0 || hi < k0)
        return;

    const float g = (float) period;
    const double edge = (double) n;
    const std::int64_t last = std::min (hi, written - 1);

    float weight[weightChunk];
    float productL[weightChunk];
    float productR[weightChunk];
    float accL = 0.0f, accR = 0.0f;
    for (std::int64_t first = k0; first <= last; first += weightChunk)
    {
        const int count = (int) std::min<std::int64_t> (weightChunk, last - first + 1);
        tapWeights (tapPairs.data(), n, edge, c, (double) first, period, tapsPerSecond, g, count, weight);

        // The chunk's slots run from `base` and wrap at most once.
        const auto base = (std::size_t) (first & mask);
        weightedSamples (weight, rings[0].data(), base, mask + 1, count, productL);
        if (channels == 2)
        {
            weightedSamples (weight, rings[1].data(), base, mask + 1, count, productR);
#pragma GCC unroll 4
            for (int i = 0; i < count; ++i)
            {
                accL += productL[i];
                accR += productR[i];
            }
        }
        else
        {
#pragma GCC unroll 4
            for (int i = 0; i < count; ++i)
                accL += productL[i];
        }
    }
    out[0] = accL;
    if (channels == 2)
        out[1] = accR;
}
