/*
 * Drives built engines through their block processing entry point and checks the host-rate
 * behaviour against exact expectations. With no images, the output must match, bit for bit, a
 * plain per-sample reference of the direct path. With images, the output must not depend on how
 * the host splits its blocks. Other tests pin down the impulse latency, the rails, the DC
 * blocker's time constant, how many 64 kHz samples and ticks each host rate yields, when tap
 * modulation is published, and what happens before prepare or with non-finite input. Engines come
 * from buildEngine with a Panel, and later control changes go in through push between process
 * calls.
 */
#include "EngineTestSupport.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

using namespace enginetest;

namespace
{
// These are the full-scale gains of the Input and Direct stages. Both the reference and the
// expected values apply them negated, so each stage inverts and the two together keep the input's
// sign.
constexpr double inputGainFull = 4.010695187165775;
constexpr double directGainFull = 0.5106382978723404;

// The direct path written plainly from its description: scale into volts, DC blocker, a delay of
// exactly `latency` samples in single precision, Input and Direct gains from controls gliding per
// sample, the rails, back to full scale, the trim.
struct DirectPathReference
{
    // These are the DC blocker coefficients and its single state value s, in the transposed form
    // that next() uses: y = b0 v + s, then s = b1 v - a1 y.
    double b0, b1, a1, s = 0.0;
    // glide is the per-sample smoothing factor. input and direct hold the smoothed control values,
    // and they start at the targets so nothing glides before the first change.
    double glide, input, direct;
    // The delay holds exactly latency samples. next() pushes before it pops, so a sample leaves
    // latency calls after it entered.
    std::deque<float> delay;

    // The glide has a 15 ms time constant: at 48 kHz, fs * 0.015 = 720 samples and glide =
    // exp(-1/720) ≈ 0.99861.
    DirectPathReference (double fs, int latency, float inputTarget, float directTarget)
        : glide (std::exp (-1.0 / (fs * 0.015))), input (inputTarget), direct (directTarget),
          delay ((size_t) latency, 0.0f)
    {
        // This is the bilinear transform of a first-order high-pass with a 0.1175 s time constant,
        // with k = 2 fs tau. At 48 kHz, k = 11280, b0 = 11280/11281 ≈ 0.99991, b1 = -b0 and a1 =
        // -11279/11281.
        const double k = (fs + fs) * 0.11750000000000001;
        b0 = k / (k + 1.0);
        b1 = -k / (k + 1.0);
        a1 = (1.0 - k) / (k + 1.0);
    }

    // Targets are read on every call, so a control change mid-run shows up here as a glide. trim
    // is the linear output gain applied last.
    float next (float x, float inputTarget, float directTarget, double trim)
    {
        // Controls are smoothed before they are used, so the very first sample after a target
        // change already moves by (1 - glide) of the step.
        input = (double) inputTarget * (1.0 - glide) + input * glide;
        direct = (double) directTarget * (1.0 - glide) + direct * glide;
        // Full scale goes into volts here: 1.0 becomes 2.5 V.
        const double v = (double) x * 2.5;
        const double y = b0 * v + s;
        s = b1 * v - a1 * y;
        // The float cast mirrors the engine's single-precision delay; the impulse test's expected
        // value rounds the same way.
        delay.push_back ((float) y);
        const double yd = delay.front();
        delay.pop_front();
        const double gIn = -inputGainFull * potRatio (input, 25000, 37400);
        const double gDirect = -directGainFull * potRatio (direct, 50000, 47000);
        const double dry = (gIn * yd) * gDirect;
        // Beyond ±13.5 V the signal sits on the rail of ±5.4, which equals 13.5 / 2.5, so there is
        // no jump at the rail; inside the rails the value is only scaled back to full scale.
        const double clipped = dry < -13.5 ? -5.4 : (dry > 13.5 ? 5.4 : dry / 2.5);
        return (float) (clipped * trim);
    }
};
} // namespace

// An impulse of 0.8 must appear exactly latencySamples later on both outputs, with zeros before
// it, at three host rates and trims, and again with images loaded but Output Mode Dry.
TEST (BlockProcessing, DirectPathImpulseArrivesExactlyOneLatencyLater)
{
    struct Case
    {
        double fs;
        int latency;
        float trimDb;
        bool withImagesInDry;
    };
    const Case cases[] {
        { 48000, 35, 0.0f, false },
        { 44100, 33, 6.0f, false },
        { 96000, 68, -3.0f, false },
        { 48000, 35, 0.0f, true }, // images present, Output Mode Dry: the emulated part adds only zeros
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        Panel panel;
        panel.input = 10.0f;
        panel.direct = 10.0f;
        panel.trimDb = c.trimDb;
        panel.outputMode = c.withImagesInDry ? 1.0f : 0.0f;
        auto engine = buildEngine (c.withImagesInDry ? fixtures::completeSet() : PromSet {}, c.fs, panel);
        ASSERT_EQ (engine->latencySamples, c.latency);

        const float a = 0.8f;
        std::vector<float> input (200, 0.0f), left, right;
        input[0] = a;
        runBlocks (*engine, input, left, right, 64);

        // Only the DC blocker's first output matters, because with zero state y = b0 * v. At 48
        // kHz, v = 2.0 and y ≈ 1.99982, and the two full gains (product about 2.048) give about
        // 4.096 V, which is 1.638 of full scale before trim.
        const double k = (c.fs + c.fs) * 0.11750000000000001;
        const double b0 = k / (k + 1.0);
        const double trim = std::pow (10.0, (double) c.trimDb / 20.0);
        // The inner float cast reproduces the delay's single precision; without it the exact
        // equality below could miss by one rounding.
        const double dry = (-inputGainFull * (double) (float) (b0 * ((double) a * 2.5))) * -directGainFull;
        const float expected = (float) ((dry / 2.5) * trim);
        for (int i = 0; i < c.latency; ++i)
        {
            ASSERT_EQ (left[(size_t) i], 0.0f) << i;
            ASSERT_EQ (right[(size_t) i], 0.0f) << i;
        }
        EXPECT_EQ (left[(size_t) c.latency], expected);
        // The same product is written in the other order; IEEE multiplication is commutative, so
        // both outputs must carry the identical value.
        EXPECT_EQ (right[(size_t) c.latency], (float) (trim * (dry / 2.5)));
        // This guards the sign: with two inverting stages, the impulse must come out positive.
        EXPECT_GT (expected, 0.0f);
    }
}

TEST (BlockProcessing, WithoutImagesTheOutputIsExactlyTheDirectPath)
{
    // Gliding Input and Direct, a trim, and peaks that reach the rails now and then.
    Panel panel;
    panel.input = 7.0f;
    panel.direct = 8.0f;
    panel.trimDb = 4.5f;
    auto engine = buildEngine (PromSet {}, 48000.0, panel);
    // The reference's starting values 0.7 and 0.8 must equal the engine's smoothed starting
    // controls for panel 7 and 8, or the very first block would already differ.
    DirectPathReference reference (48000.0, engine->latencySamples, 0.7f, 0.8f);
    const double trim = std::pow (10.0, 4.5 / 20.0);

    // Noise of amplitude 8 is loud enough that some samples reach the rails; the clipped count at
    // the end confirms it.
    const auto input = noise (256 * 80, 8.0f);
    std::vector<float> left (256), right (256);
    int clipped = 0;
    for (int block = 0; block * 256 < (int) input.size(); ++block)
    {
        // The change goes in between blocks, at host sample 5120, so the reference sees the new
        // targets from the same sample as the engine.
        if (block == 20)
        {
            panel.input = 3.0f;
            panel.direct = 10.0f;
            push (*engine, panel);
        }
        engine->process (input.data() + block * 256, left.data(), right.data(), 256);
        for (int i = 0; i < 256; ++i)
        {
            // Reading engine->targets rather than the panel values leaves the scaling of panel
            // values into targets to the engine.
            const float expected = reference.next (input[(size_t) (block * 256 + i)], engine->targets.input,
                                                   engine->targets.direct, trim);
            // Left is compared by bit pattern, so even a differently signed zero fails; right is
            // compared by value.
            ASSERT_EQ (bitsOf (left[(size_t) i]), bitsOf (expected)) << block << " " << i;
            ASSERT_EQ (right[(size_t) i], expected) << block << " " << i;
            // This counts rail samples: with trim 10^(4.5/20) ≈ 1.679, a rail sample is ±9.07.
            clipped += std::abs (expected) == (float) (5.4 * trim) ? 1 : 0;
        }
    }
    EXPECT_GT (clipped, 0);
    // No output resampler writes and no staged samples show that the emulated path never ran
    // without images. The input resampler must still have taken all 20480 host samples.
    EXPECT_EQ (engine->outputResampler.written, 0); // no tick ran
    EXPECT_EQ (engine->stagingCount, 0);
    EXPECT_EQ (engine->inputResampler.written, (std::int64_t) input.size());
}

// Samples of ±10 full scale are ±25 V into a path with a gain of about 2, far beyond ±13.5 V, so
// both land on the rails 35 samples later at 48 kHz.
TEST (BlockProcessing, BeyondTheRailsTheOutputIsFivePointFourTimesTheTrim)
{
    Panel panel;
    panel.input = 10.0f;
    panel.direct = 10.0f;
    panel.trimDb = 12.0f;
    auto engine = buildEngine (PromSet {}, 48000.0, panel);
    const double trim = std::pow (10.0, 12.0 / 20.0);

    std::vector<float> input (100, 0.0f), left, right;
    input[0] = 10.0f;
    input[1] = -10.0f;
    runBlocks (*engine, input, left, right, 100);
    // The rail value is 5.4 × 10^(12/20) ≈ 5.4 × 3.981 ≈ 21.50; the NEAR check below confirms that
    // nothing limits it further after the trim.
    EXPECT_EQ (left[35], (float) (5.4 * trim));
    EXPECT_EQ (right[35], (float) (trim * 5.4));
    EXPECT_EQ (left[36], (float) (-5.4 * trim));
    EXPECT_EQ (right[36], (float) (trim * -5.4));
    EXPECT_NEAR (left[35], 21.5f, 0.01f); // no further limit at +12 dB
}

TEST (BlockProcessing, DcBlockerRemovesAConstantWithItsTimeConstant)
{
    Panel panel;
    panel.input = 10.0f;
    panel.direct = 10.0f;
    auto engine = buildEngine (PromSet {}, 48000.0, panel);
    std::vector<float> left, right;
    // One second of constant 0.25 runs in blocks of 480, and the step reaches the output at sample
    // 35, the latency.
    runBlocks (*engine, std::vector<float> (48000, 0.25f), left, right, 480);

    // One time constant (0.1175 s = 5640 samples) after the step arrives, 1/e of it is left; the
    // bilinear transform shifts a 1.35 Hz corner by far less than the tolerance.
    const float start = left[35];
    EXPECT_NEAR (left[35 + 5640] / start, std::exp (-1.0), 1e-4);
    // By the last sample about 47965 / 5640 ≈ 8.5 time constants have passed, leaving e^-8.5 ≈
    // 2e-4 of the step, under the 1e-3 bound.
    EXPECT_LT (std::abs (left.back()), 1e-3f * start);
}

TEST (BlockProcessing, OutputIsTheSameWhateverTheBlockSplitAndTheEngine)
{
    // Modulation, reverb feedback, Toggling converter, tone controls and a program change in the
    // middle (pushed between blocks at the same host sample for every split).
    Panel panel;
    panel.feedback = 8.0f;
    panel.converterIdle = 1.0f;
    panel.hfEq = 6.0f;
    const PromSet set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    auto input = noise (30000, 0.9f, 77);
    for (int i = 10000; i < 12000; ++i)
        input[(size_t) i] *= 4.0f;

    // Each run builds a fresh engine, so the block split is the only thing that differs between
    // runs.
    const auto run = [&] (int blockSize, std::vector<float>& left, std::vector<float>& right) {
        auto engine = buildEngine (set, 48000.0, panel);
        left.assign (input.size(), 0.0f);
        right.assign (input.size(), 0.0f);
        const int n = (int) input.size();
        for (int start = 0; start < n;)
        {
            int count = std::min (blockSize, n - start);
            // With blocks of 7, the call starting at 14994 is cut to 6 samples; with blocks of
            // 1024, the call at 14336 is cut to 664. Every split therefore reaches 15000 at a
            // block boundary.
            if (start < 15000 && start + count > 15000)
                count = 15000 - start; // split so that the change lands on sample 15000 exactly
            if (start == 15000)
            {
                Panel changed = panel;
                changed.program = 6.0f;
                changed.lfEq = 2.0f;
                push (*engine, changed);
            }
            engine->process (input.data() + start, left.data() + start, right.data() + start, count);
            start += count;
        }
        return engine;
    };

    std::vector<float> refLeft, refRight;
    // Blocks of 1024 run again in the loop below, so a second engine must also repeat the
    // reference exactly.
    auto reference = run (1024, refLeft, refRight);
    double energy = 0.0;
    for (float v : refLeft)
        energy += (double) v * v;
    // A silent reference would let the bit comparison pass trivially.
    ASSERT_GT (energy, 1.0);

    for (int blockSize : { 1, 7, 64, 256, 1024 })
    {
        std::vector<float> left, right;
        auto engine = run (blockSize, left, right);
        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_EQ (bitsOf (left[i]), bitsOf (refLeft[i])) << "block " << blockSize << " sample " << i;
            ASSERT_EQ (bitsOf (right[i]), bitsOf (refRight[i])) << "block " << blockSize << " sample " << i;
        }
        // The LED bits and the published tap offsets must also end equal, so state outside the
        // audio agrees too.
        EXPECT_EQ (engine->ledBits, reference->ledBits);
        for (size_t k = 0; k < 16; ++k)
            EXPECT_EQ (engine->tapModulation[k].load(), reference->tapModulation[k].load());
    }
}

// After each host sample, the test reads how many 64 kHz samples the input resampler has produced
// and how many ticks have run. A tick is counted as four samples written to the output resampler.
TEST (BlockProcessing, TickCadenceFollowsTheHostRate)
{
    struct Case
    {
        double fs;
        int period;           // host samples per repeat of the pattern
        int samplesPerPeriod; // 64 kHz samples made in one period
        int ticksPerPeriod;
    };
    // At 96 kHz, 6 host samples give 4 samples at 64 kHz and one tick. At 8 kHz, each host sample
    // gives 8 and two ticks. At 48 kHz, 3 host samples give 4 and one tick.
    for (const Case c : { Case { 96000, 6, 4, 1 }, Case { 8000, 1, 8, 2 }, Case { 48000, 3, 4, 1 } })
    {
        SCOPED_TRACE (c.fs);
        auto engine = buildEngine (fixtures::completeSet(), c.fs);
        const auto input = noise (4000, 0.3f);
        std::vector<std::int64_t> made, ticks;
        float l, r;
        for (float x : input)
        {
            engine->process (&x, &l, &r, 1);
            made.push_back (engine->inputResampler.produced);
            ticks.push_back (engine->outputResampler.written / 4);
            // The first tick waits for five 64 kHz samples, every later one for four more.
            const std::int64_t p = engine->inputResampler.produced;
            // For example, after 5 produced samples one tick has run, after 9 two ticks, and after
            // 13 three.
            ASSERT_EQ (ticks.back(), p < 5 ? 0 : (p - 1) / 4);
        }
        // Checking starts at host sample 1000, well past the first tick's extra wait.
        for (size_t i = 1000; i + c.period < made.size(); ++i)
        {
            ASSERT_EQ (made[i + (size_t) c.period] - made[i], c.samplesPerPeriod) << i;
            ASSERT_EQ (ticks[i + (size_t) c.period] - ticks[i], c.ticksPerPeriod) << i;
        }
        if (c.fs == 96000)
        {
            // Two host samples of every three make one 64 kHz sample, the third none.
            for (size_t i = 1000; i < 1003; ++i)
            {
                const auto d0 = made[i] - made[i - 1], d1 = made[i + 1] - made[i], d2 = made[i + 2] - made[i + 1];
                ASSERT_EQ (d0 + d1 + d2, 2);
                ASSERT_LE (std::max ({ d0, d1, d2 }), 1);
            }
        }
        if (c.fs == 8000)
        {
            for (size_t i = 1000; i < 1010; ++i)
                ASSERT_EQ (made[i] - made[i - 1], 8);
        }
    }
}

// After every 64-sample call, each of the 16 published tap offsets must equal the low byte of the
// engine's cycle modulation, and with images loaded the offsets must move.
TEST (BlockProcessing, TapModulationIsPublishedAfterEverySubBlock)
{
    const PromSet set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    auto engine = buildEngine (set, 48000.0);
    const auto input = noise (64 * 400, 0.3f);
    std::vector<float> left (64), right (64);
    int changes = 0;
    std::array<std::uint8_t, 16> previous {};
    for (int block = 0; block < 400; ++block)
    {
        engine->process (input.data() + block * 64, left.data(), right.data(), 64);
        for (size_t k = 0; k < 16; ++k)
        {
            ASSERT_EQ (engine->tapModulation[k].load(), engine->cycleModulation[k] & 255);
            changes += engine->tapModulation[k].load() != previous[k] ? 1 : 0;
            previous[k] = engine->tapModulation[k].load();
        }
    }
    // More than 16 changes over 400 calls shows the offsets moved beyond a single change per tap.
    EXPECT_GT (changes, 16);

    // Without images nothing reads the memory: the published offsets stay as built.
    auto idle = buildEngine (PromSet {}, 48000.0);
    idle->process (input.data(), left.data(), right.data(), 64);
    for (const auto& m : idle->tapModulation)
        EXPECT_EQ (m.load(), 0);
}

TEST (BlockProcessing, ProcessingBeforePrepareGivesSilence)
{
    // The engine is constructed directly, so prepare has not run.
    Engine engine (fixtures::completeSet());
    // The outputs start at 1.0, so the release check proves zeros were written rather than left
    // untouched.
    std::vector<float> input (32, 0.5f), left (32, 1.0f), right (32, 1.0f);
    // In debug builds the call must stop the process; only release builds reach the silence check.
    EXPECT_DEBUG_DEATH (engine.process (input.data(), left.data(), right.data(), 32), "");
#ifdef NDEBUG
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (left[(size_t) i], 0.0f);
        EXPECT_EQ (right[(size_t) i], 0.0f);
    }
#endif
}

// A host sample that is not a number, or is infinite, acts as silence; one beyond a million times
// full scale acts as that limit. Every output sample equals that of an engine fed the replacement,
// so nothing of the bad sample lingers in any state.
TEST (BlockProcessing, NonFiniteAndHugeHostSamplesActAsTheirReplacement)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities must act as 0, while 3e38 and -2e7 lie beyond ±1e6 and must act as
    // the limit of the same sign.
    const struct
    {
        float bad, replacement;
    } cases[] = { { nan, 0.0f }, { inf, 0.0f }, { -inf, 0.0f }, { 3.0e38f, 1.0e6f }, { -2.0e7f, -1.0e6f } };

    for (const bool images : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "images " << images << ", sample " << c.bad);
            const PromSet set = images ? fixtures::completeSet() : PromSet {};
            // Two fresh engines with the same images differ only in input sample 100.
            auto withBad = buildEngine (set, 48000.0);
            auto withReplacement = buildEngine (set, 48000.0);

            std::vector<float> in (9600), other (9600);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = 0.25f * (float) std::sin (0.05 * (double) i);
            other = in;
            in[100] = c.bad;
            other[100] = c.replacement;

            std::vector<float> l1 (in.size()), r1 (in.size()), l2 (in.size()), r2 (in.size());
            withBad->process (in.data(), l1.data(), r1.data(), (int) in.size());
            withReplacement->process (other.data(), l2.data(), r2.data(), (int) other.size());

            for (size_t i = 0; i < in.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (l1[i]) && std::isfinite (r1[i])) << i;
                // Outputs are compared as doubles bit for bit, so any NaN or sign difference
                // fails.
                ASSERT_EQ (bitsOf ((double) l1[i]), bitsOf ((double) l2[i])) << i;
                ASSERT_EQ (bitsOf ((double) r1[i]), bitsOf ((double) r2[i])) << i;
            }
        }
    }
}
