#pragma once

#include <array>
#include <cstdint>
#include <vector>

// One Kaiser-windowed sinc kernel (beta 9), tabulated so that the audio path only interpolates
// between adjacent taps and never evaluates the kernel itself.
struct SincTable
{
    double cutoff = 0.0;      // fc in Hz
    double halfLength = 0.0;  // h in seconds: 12 zero crossings each side
    int oversample = 8192;    // N, table steps per half length
    std::vector<float> taps;  // N + 2 entries: entry i is the kernel at time i * h / N

    // Fills the N + 2 taps for the given cut-off and half length (allocates).
    void build (double cutoffHz, double halfLengthSeconds);
};

// Cut-off and half length of the kernels for a host rate: fc = 0.45 fs capped at 20 kHz, h = 12 / 2fc.
struct KernelShape
{
    double cutoff = 0.0;
    double halfLength = 0.0;
};
KernelShape kernelShapeForRate (double hostRate);

// Power-of-two ring length for a converter from rate R to rate Q with kernel half length h.
// Throws std::length_error when the rates would need a ring of more than 2^30 samples.
int resamplerRingLength (double sourceRate, double targetRate, double halfLength);

// Streaming rate converter with one or two channels. Samples are pushed into power-of-two rings;
// outputs are made one at a time on the converter's own output clock.
struct Resampler
{
    explicit Resampler (int numChannels) : channels (numChannels) {}

    double sourceRate = 0.0;
    double targetRate = 0.0;
    double timeOffset = 0.0;
    const SincTable* table = nullptr;
    // The table's taps as N + 1 pairs, for j = 0..N: entry 2j is T[j], entry 2j + 1 the float
    // difference T[j + 1] - T[j], so that a weight reads both from one place and subtracts nothing.
    std::vector<float> tapPairs;
    double period = 0.0;        // 1 / R
    double tapsPerSecond = 0.0; // N / h
    std::array<std::vector<float>, 2> rings;
    std::int64_t written = 0;   // W: samples pushed per channel since the last reset
    std::int64_t produced = 0;  // P: outputs made since the last reset
    int mask = 0;
    int channels = 1;

    // Stores the rates and table, pairs the table's taps, forms 1 / R and N / h, sizes every ring to
    // ringSize zeros and restarts both counters (allocates).
    void reset (double source, double target, double offsetSeconds, const SincTable& kernel, int ringSize);

    // Appends one sample to channel 0 (one-channel converters).
    void push (float sample);

    // Appends `count` samples to each of two channels (two-channel converters).
    void pushStereo (const float* left, const float* right, int count);

    // True when the newest sample lies beyond the right edge of the kernel window of the next output.
    bool ready() const;

    // Makes the next output, one float per channel into `out`, and advances the output clock.
    void interpolate (float* out);
};
