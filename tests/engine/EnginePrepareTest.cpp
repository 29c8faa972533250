/*
 * Checks what Engine::prepare sets up for a host sample rate: the two sinc tables and the
 * resamplers that carry audio to and from a fixed 64000 Hz rate, the reported latency and dry
 * delay, the host-rate filter coefficients, and which running state survives a later call. Engines
 * are either constructed and prepared directly, or built through buildEngine, which follows
 * prepare by clearing the analogue states, pushing a panel and snapping parameters. The later
 * tests run audio before calling prepare again, so the state that prepare must keep or reset is
 * non-zero at the moment of the call.
 */
#include "EngineTestSupport.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace enginetest;

TEST (EnginePrepare, WorkedTableOfKernelsLatencyAndBuffers)
{
    // Expected values for one host rate: the cutoff fc and half-length h shared by both sinc
    // tables, the unrounded latency in host samples, its rounded value, the two ring sizes and the
    // dry delay length.
    struct Row
    {
        double fs, fc, h, rawLatency;
        int latency, inputRing, outputRing, dryLength;
    };
    // In every row h × fc is 6, and fc is 0.45 × fs held to at most 20000 Hz: 22050 gives 9922.5,
    // while 48000 would give 21600 and is held to 20000. The dry length is always latency + 1.
    const Row rows[] {
        { 22050, 9922.5, 0.0006046863189720333, 30.389322916666664, 31, 256, 512, 32 },
        { 44100, 19845, 0.0003023431594860166, 32.111979166666664, 33, 256, 256, 34 },
        { 48000, 20000, 0.0003, 34.55, 35, 256, 256, 36 },
        { 96000, 20000, 0.0003, 67.1, 68, 256, 256, 69 },
        { 192000, 20000, 0.0003, 132.2, 133, 512, 256, 134 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fs);
        // A bare engine without the buildEngine steps, so the values checked are the ones
        // construction and prepare alone leave.
        auto engine = std::make_unique<Engine> (fixtures::completeSet());
        engine->prepare (row.fs);

        EXPECT_EQ (engine->sampleRate, row.fs);
        for (const SincTable* table : { &engine->inputTable, &engine->outputTable })
        {
            EXPECT_EQ (table->cutoff, row.fc);
            EXPECT_EQ (table->halfLength, row.h);
            EXPECT_EQ (table->taps.size(), 8194u);
        }
        // The raw latency adds both half-kernels, 5 samples at 64000 Hz (7.8125e-05 s) and two
        // host samples, then converts the sum to host samples. At 48000 this is (0.0006 +
        // 0.000078125 + 0.0000416…) × 48000 = 34.55.
        const double raw = (((row.h + row.h) + 7.8125e-05) + 2.0 / row.fs) * row.fs;
        EXPECT_NEAR (raw, row.rawLatency, 1e-9);
        // The stored latency is the raw value rounded up, so 34.55 becomes 35 and 67.1 becomes 68.
        // The static latencyForRate must give the same count without an engine.
        EXPECT_EQ (engine->latencySamples, row.latency);
        EXPECT_EQ (Engine::latencyForRate (row.fs), row.latency);

        // Ring lengths are fixed by the table rather than derived. Among these rates the input
        // ring is 512 only at 192000, and the two output rings are 512 only at 22050.
        EXPECT_EQ (engine->inputResampler.rings[0].size(), (size_t) row.inputRing);
        EXPECT_EQ (engine->outputResampler.rings[0].size(), (size_t) row.outputRing);
        EXPECT_EQ (engine->outputResampler.rings[1].size(), (size_t) row.outputRing);
        EXPECT_EQ (engine->dryDelay.size(), (size_t) row.dryLength);

        // Each converter reads its own table of this engine.
        EXPECT_EQ (engine->inputResampler.table, &engine->inputTable);
        EXPECT_EQ (engine->outputResampler.table, &engine->outputTable);

        // The two converters' rates and clocks: the output clock runs the latency behind.
        EXPECT_EQ (engine->inputResampler.sourceRate, row.fs);
        EXPECT_EQ (engine->inputResampler.targetRate, 64000.0);
        EXPECT_EQ (engine->inputResampler.timeOffset, 0.0);
        EXPECT_EQ (engine->outputResampler.sourceRate, 64000.0);
        EXPECT_EQ (engine->outputResampler.targetRate, row.fs);
        // The output converter's clock starts latencySamples host samples behind the input
        // converter's, for example 35 / 48000 s at 48000.
        EXPECT_EQ (engine->outputResampler.timeOffset, (double) row.latency / row.fs);

        // Host-rate coefficients: the DC blocker (bilinear, tau = 0.11750000000000001 s) and the glide.
        const double k = (row.fs + row.fs) * 0.11750000000000001;
        EXPECT_EQ (engine->hostDcBlocker.b0, k / (k + 1.0));
        EXPECT_EQ (engine->hostDcBlocker.b1, -k / (k + 1.0));
        EXPECT_EQ (engine->hostDcBlocker.a1, (1.0 - k) / (k + 1.0));
        // hostSmoothing is the per-sample factor of a 15 ms exponential glide at the host rate.
        // tickSmoothing does not depend on fs, so every row expects the same constant.
        EXPECT_EQ (engine->hostSmoothing, std::exp (-1.0 / (row.fs * 0.015)));
        EXPECT_EQ (engine->tickSmoothing, 0.99584200184511);

        // Staging holds 64 samples at every rate and starts empty, and the dry delay's index
        // starts at zero.
        EXPECT_EQ (engine->staging.size(), 64u);
        EXPECT_EQ (engine->stagingCount, 0);
        EXPECT_EQ (engine->dryIndex, 0);
    }
}

TEST (EnginePrepare, FixedNetworksAndTrackerWeights)
{
    auto engine = std::make_unique<Engine> (fixtures::completeSet());
    engine->prepare (48000.0);

    // Exact tracker coefficients at 48000. Trackers 1 and 2 share a value, and so do trackers 3
    // and 4.
    const double weights[5] { 0.0005539245413080929, 0.0002659220832619269, 0.0002659220832619269,
                              0.0027261251309474988, 0.0027261251309474988 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (engine->dcTrackers[(size_t) i].coefficient, weights[i]) << i;
    EXPECT_EQ (engine->inputLowpass.a2, 0.9345085720438396);
    EXPECT_EQ (engine->feedbackShelf.b1, -0.9948234449628669);
    EXPECT_EQ (engine->feedbackLowpass.a1, -0.9517586853662866);
    // The anti-alias sections and the two-lane reconstruction cascade both take the four fixed
    // cascade sections unchanged.
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (engine->antiAlias[(size_t) k].b0, networks::cascade[k].b0);
        EXPECT_EQ (engine->antiAlias[(size_t) k].a2, networks::cascade[k].a2);
        EXPECT_EQ (engine->reconstruction.b1[k], networks::cascade[k].b1);
        EXPECT_EQ (engine->reconstruction.a1[k], networks::cascade[k].a1);
    }
    // Tone networks from the smoothed values (the construction defaults here: flat).
    EXPECT_EQ (engine->lastLfEq, engine->smoothed.lfEq);
    EXPECT_EQ (engine->lastHfEq, engine->smoothed.hfEq);
    EXPECT_EQ (engine->lfEqFilter.b0, networks::lfEq (engine->smoothed.lfEq).b0);
    EXPECT_EQ (engine->hfEqFilter.a1, networks::hfEq (engine->smoothed.hfEq).a1);
}

TEST (EnginePrepare, RateChangeKeepsTheUnitAndAnalogueStatesAndRestartsThePipeline)
{
    // Non-default feedback, converter idle and lfEq settings make more of the unit's state move
    // during the run than the default panel would.
    Panel panel;
    panel.feedback = 8.0f;
    panel.converterIdle = 1.0f;
    panel.lfEq = 4.0f;
    const PromSet set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    auto engine = buildEngine (set, 48000.0, panel);
    std::vector<float> left, right;
    runBlocks (*engine, noise (24000, 3.0f), left, right, 256);
    // lfEq is pushed but not snapped, and only 300 more samples run, so smoothed.lfEq is still on
    // its way from 4 towards 9 when prepare is called.
    panel.lfEq = 9.0f; // a glide in progress: prepare must not move it
    push (*engine, panel);
    runBlocks (*engine, noise (300, 0.5f, 99), left, right, 300);

    // Snapshots of the delay memory, the holds, the modulation and LED state, the analogue filter
    // states and the unit's counters and registers. They are taken just before prepare so each
    // field can be compared afterwards.
    const Engine& e = *engine;
    const auto delayRam = e.delayRam;
    const auto holds = e.sampleHolds;
    const auto slots = e.modSlots.count;
    const auto cycleModulation = e.cycleModulation;
    const auto ledHold = e.ledHold;
    const std::vector<double> analogue { e.inputLowpass.s1, e.inputLowpass.s2, e.feedbackShelf.s, e.feedbackLowpass.s,
                                         e.lfEqFilter.s, e.hfEqFilter.s, e.antiAlias[0].s1, e.antiAlias[3].s2,
                                         e.hostDcBlocker.s, e.converterNode, e.feedbackSum, e.smoothed.lfEq,
                                         e.smoothed.input, e.trimGain };
    const std::vector<long long> unit { e.writeAddress, e.readCycle, e.modCounter, e.adcCode, e.lastRead,
                                        (long long) e.ditherState, e.ledBits, e.targets.program, (long long) e.demuxCount };
    // These preconditions keep the later checks meaningful: if the LED bits, the reconstruction
    // state and the tracker value were already zero, the checks that prepare zeroes or keeps them
    // would pass trivially.
    ASSERT_NE (e.ledBits, 0);
    ASSERT_NE (e.reconstruction.s1[0][0], 0.0);
    ASSERT_NE (e.dcTrackers[1].value, 0.0);

    // A different rate, so every rate-dependent part is rebuilt while the emulated unit's own
    // state must stay as it was.
    engine->prepare (96000.0);

    // Left alone.
    EXPECT_EQ (e.delayRam, delayRam);
    EXPECT_EQ (e.sampleHolds, holds);
    EXPECT_EQ (e.modSlots.count, slots);
    EXPECT_EQ (e.cycleModulation, cycleModulation);
    EXPECT_EQ (e.ledHold, ledHold);
    EXPECT_EQ ((std::vector<double> { e.inputLowpass.s1, e.inputLowpass.s2, e.feedbackShelf.s, e.feedbackLowpass.s,
                                      e.lfEqFilter.s, e.hfEqFilter.s, e.antiAlias[0].s1, e.antiAlias[3].s2,
                                      e.hostDcBlocker.s, e.converterNode, e.feedbackSum, e.smoothed.lfEq,
                                      e.smoothed.input, e.trimGain }),
               analogue);
    EXPECT_EQ ((std::vector<long long> { e.writeAddress, e.readCycle, e.modCounter, e.adcCode, e.lastRead,
                                         (long long) e.ditherState, e.ledBits, e.targets.program, (long long) e.demuxCount }),
               unit);
    EXPECT_TRUE (e.allPromsLoaded);

    // Set afresh.
    EXPECT_EQ (e.latencySamples, 68);
    // The trackers, the reconstruction cascade, both resamplers, the staging buffer and the dry
    // delay all restart from zero.
    for (const auto& tracker : e.dcTrackers)
    {
        EXPECT_EQ (tracker.value, 0.0);
        EXPECT_EQ (tracker.sum, 0.0);
        EXPECT_EQ (tracker.count, 0);
    }
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 2; ++lane)
        {
            EXPECT_EQ (e.reconstruction.s1[k][lane], 0.0);
            EXPECT_EQ (e.reconstruction.s2[k][lane], 0.0);
        }
    // The tone filters are rebuilt from smoothed.lfEq where it stands mid-glide, not from the
    // pushed target of 9.
    EXPECT_EQ (e.lastLfEq, e.smoothed.lfEq); // tone networks follow the glide where it stands
    EXPECT_EQ (e.lfEqFilter.b1, networks::lfEq (e.smoothed.lfEq).b1);
    for (const Resampler* r : { &e.inputResampler, &e.outputResampler })
    {
        EXPECT_EQ (r->written, 0);
        EXPECT_EQ (r->produced, 0);
        for (int ch = 0; ch < r->channels; ++ch)
            for (float v : r->rings[(size_t) ch])
                ASSERT_EQ (v, 0.0f);
    }
    for (float v : e.staging)
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (e.stagingCount, 0);
    for (float v : e.dryDelay)
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (e.dryIndex, 0);
}

TEST (EnginePrepare, PreparingTwiceAtOneRateGivesTheSameEngineShape)
{
    // Built at 44100 and then run, so the counters and rings are non-zero before the second
    // prepare.
    auto engine = buildEngine (fixtures::completeSet(), 44100.0);
    const auto taps = engine->inputTable.taps;
    std::vector<float> left, right;
    runBlocks (*engine, noise (5000, 0.5f), left, right, 512);
    ASSERT_GT (engine->outputResampler.produced, 0);

    engine->prepare (44100.0);
    EXPECT_EQ (engine->latencySamples, 33);
    // Preparing again at the same rate rebuilds identical taps and zeroes the pipeline counters.
    // Latency 33 and dry length 34 match the 44100 row.
    EXPECT_EQ (engine->inputTable.taps, taps);
    EXPECT_EQ (engine->outputTable.taps, taps);
    EXPECT_EQ (engine->inputResampler.produced, 0);
    EXPECT_EQ (engine->outputResampler.written, 0);
    EXPECT_EQ (engine->stagingCount, 0);
    EXPECT_EQ (engine->dryDelay.size(), 34u);
}

TEST (EnginePrepare, RateOutsideTheUsableRangeIsRefused)
{
    auto engine = buildEngine (fixtures::completeSet(), 48000.0);
    // Zero, negative, NaN, infinite, 1e8 scaled up by a relative 1e-15 (just past the 100 MHz
    // limit), and far above that limit.
    for (double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        1.0e8 * (1.0 + 1e-15), 4.0e12 })
    {
        EXPECT_THROW (engine->prepare (bad), std::invalid_argument) << bad;
        // A refused rate leaves the earlier preparation in place, so the rate stays 48000 and the
        // latency stays 35.
        EXPECT_EQ (engine->sampleRate, 48000.0);
        EXPECT_EQ (engine->latencySamples, 35);
    }
}

TEST (EnginePrepare, HighestUsableRateKeepsItsCountsInRange)
{
    // At 100 MHz the latency is ceil((0.0003 + 0.0003 + 5/64000 + 2/fs) * fs) = ceil (67814.5) = 67815.
    auto engine = buildEngine (fixtures::completeSet(), Engine::maxSampleRate);
    EXPECT_EQ (engine->latencySamples, 67815);
    EXPECT_EQ (engine->dryDelay.size(), 67816u);
}
