#pragma once

// Helpers shared by the engine's processing tests: a front panel in plain values, an engine built
// the way the processor builds one, and bit-exact comparisons.

#include "engine/Engine.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace enginetest
{
// The sixteen plain parameter values in layout order.
struct Panel
{
    float input = 6.0f, direct = 7.0f;
    float delays[4] { 7.0f, 5.0f, 4.0f, 3.0f };
    float feedback = 5.0f, lfEq = 10.0f, hfEq = 10.0f;
    float feedbackSource = 0.0f; // 0 Reverb, 1 Echo
    float reverbTime = 0.0f;     // 0 Medium, 1 Long
    float program = 0.0f;
    float outputMode = 0.0f;     // 0 Mixed, 1 Dry
    float echoDelay = 100.0f;
    float trimDb = 0.0f;
    float converterIdle = 0.0f;  // 0 Quiet, 1 Toggling

    std::array<float, numParameters> values() const
    {
        return { input, direct, delays[0], delays[1], delays[2], delays[3], feedback, lfEq, hfEq,
                 feedbackSource, reverbTime, program, outputMode, echoDelay, trimDb, converterIdle };
    }
};

inline void push (Engine& engine, const Panel& panel)
{
    const auto v = panel.values();
    engine.setParameters (v.data());
}

// Built like the processor builds an engine: construct, prepare, clear the analogue states, push and snap.
inline std::unique_ptr<Engine> buildEngine (const PromSet& set, double rate, const Panel& panel = {})
{
    auto engine = std::make_unique<Engine> (set);
    engine->prepare (rate);
    engine->clearAnalogueStates();
    push (*engine, panel);
    engine->snapParameters();
    return engine;
}

inline std::uint64_t bitsOf (double v)
{
    std::uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

inline std::uint32_t bitsOf (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// Runs `input` through the engine in sub-blocks of `blockSize` (the last one shorter).
inline void runBlocks (Engine& engine, const std::vector<float>& input, std::vector<float>& left,
                       std::vector<float>& right, int blockSize)
{
    left.assign (input.size(), 0.0f);
    right.assign (input.size(), 0.0f);
    const int n = (int) input.size();
    for (int start = 0; start < n; start += blockSize)
    {
        const int count = start + blockSize <= n ? blockSize : n - start;
        engine.process (input.data() + start, left.data() + start, right.data() + start, count);
    }
}

// Deterministic noise in -amplitude .. amplitude (xorshift32).
inline std::vector<float> noise (int length, float amplitude, std::uint32_t seed = 0x1234567u)
{
    std::vector<float> out ((std::size_t) length);
    std::uint32_t x = seed;
    for (auto& v : out)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = ((float) (x >> 8) * (1.0f / 8388608.0f) - 1.0f) * amplitude;
    }
    return out;
}
} // namespace enginetest
