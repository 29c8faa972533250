// Real-time factor of one engine on one core: seconds of audio processed per second of CPU time,
// reported as the counter "realtime_factor".

#include "engine/Engine.h"
#include "support/SyntheticProms.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr int blockSize = 512;

enum class Images
{
    none,
    quiet,    // Converter Idle Quiet
    toggling  // Converter Idle Toggling: dither in every sub-step
};

// The front panel at its defaults, which have the reverb feedback on (Feedback at 4).
std::array<float, numParameters> defaultPanel (bool toggling)
{
    return { 7.0f, 7.0f, 7.0f, 6.0f, 5.0f, 4.0f, 4.0f, 10.0f, 10.0f, 0.0f, 0.0f, 1.0f, 0.0f, 120.0f, 0.0f, toggling ? 1.0f : 0.0f };
}

std::unique_ptr<Engine> makeEngine (Images images, double rate)
{
    const bool withImages = images != Images::none;
    const PromSet set = withImages ? fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones())
                                   : PromSet {};
    auto engine = std::make_unique<Engine> (set);
    engine->prepare (rate);
    engine->clearAnalogueStates();
    const auto panel = defaultPanel (images == Images::toggling);
    engine->setParameters (panel.data());
    engine->snapParameters();
    return engine;
}

// Deterministic program material: xorshift noise at about -12 dBFS with bursts of silence.
std::vector<float> programMaterial (int length)
{
    std::vector<float> out ((std::size_t) length);
    std::uint32_t x = 0x2468aceu;
    for (int i = 0; i < length; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const bool gap = (i / 4096) % 4 == 3;
        out[(std::size_t) i] = gap ? 0.0f : ((float) (x >> 8) * (1.0f / 16777216.0f) - 0.5f) * 0.5f;
    }
    return out;
}

void runEngine (benchmark::State& state, Images images)
{
    const double rate = (double) state.range (0);
    auto engine = makeEngine (images, rate);
    const auto input = programMaterial (1 << 16);
    std::vector<float> left (blockSize), right (blockSize);

    // Fill the pipeline and let the reverberation build before timing.
    std::size_t position = 0;
    const auto nextBlock = [&] {
        engine->process (input.data() + position, left.data(), right.data(), blockSize);
        position = (position + blockSize) % input.size();
    };
    for (int i = 0; i < (int) (rate / blockSize); ++i)
        nextBlock();

    for (auto _ : state)
    {
        nextBlock();
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    const double audioSeconds = (double) state.iterations() * blockSize / rate;
    state.counters["realtime_factor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

void BM_EngineQuiet (benchmark::State& state) { runEngine (state, Images::quiet); }
void BM_EngineToggling (benchmark::State& state) { runEngine (state, Images::toggling); }
void BM_EngineDirectPathOnly (benchmark::State& state) { runEngine (state, Images::none); }
} // namespace

BENCHMARK (BM_EngineQuiet)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EngineToggling)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EngineDirectPathOnly)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);
