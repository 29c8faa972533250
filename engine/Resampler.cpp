#include "engine/Resampler.h"

#include <algorithm>
#include <cmath>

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
    const int m = (int) std::ceil (((halfLength + halfLength) * sourceRate + (sourceRate / targetRate) * 4.0) + 64.0);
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

void Resampler::interpolate (float* out)
{
    for (int ch = 0; ch < channels; ++ch)
        out[ch] = 0.0f;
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

    const double period = 1.0 / sourceRate;
    const float g = (float) period;
    const double tapsPerSecond = (double) n / h;
    const float* taps = table->taps.data();
    float acc[2] { 0.0f, 0.0f };
    for (std::int64_t k = k0; k <= hi && k < written; ++k)
    {
        const double d = std::fabs ((c - (double) k) * period) * tapsPerSecond;
        float w = 0.0f;
        if (d < (double) n)
        {
            const int j = (int) d;
            const float f = (float) (d - (double) j);
            w = taps[j] + (taps[j + 1] - taps[j]) * f;
        }
        const float wg = w * g;
        const auto slot = (std::size_t) (k & mask);
        for (int ch = 0; ch < channels; ++ch)
            acc[ch] += wg * rings[(std::size_t) ch][slot];
    }
    for (int ch = 0; ch < channels; ++ch)
        out[ch] = acc[ch];
}
