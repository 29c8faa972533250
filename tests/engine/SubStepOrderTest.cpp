// The hardware sample and the block loop against plain references written step by step in the
// order of the circuit, on timing sequences that put conversions where the fixture sequence never
// does: in sub-step 0, several in one sub-step, in the last sub-step, next to demux strobes and
// write cycles of the same sub-step. The references do their own filter and gain arithmetic; they
// borrow from the engine only the timing events, the per-tick glide, the tone-network coefficients,
// the dither generator, the trackers, the lamps and the resamplers, each tested on its own elsewhere.

#include "EngineTestSupport.h"
#include "support/SyntheticProms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

using namespace enginetest;

namespace
{
double biquadStep (Biquad& q, double x)
{
    const double y = q.b0 * x + q.s1;
    q.s1 = (q.b1 * x - q.a1 * y) + q.s2;
    q.s2 = q.b2 * x - q.a2 * y;
    return y;
}

double onePoleStep (OnePole& q, double x)
{
    const double y = q.b0 * x + q.s;
    q.s = q.b1 * x - q.a1 * y;
    return y;
}

double cascadeLaneStep (StereoCascade& c, int lane, double x)
{
    for (int k = 0; k < 4; ++k)
    {
        const double y = c.b0[k] * x + c.s1[k][lane];
        c.s1[k][lane] = (c.b1[k] * x - c.a1[k] * y) + c.s2[k][lane];
        c.s2[k][lane] = c.b2[k] * x - c.a2[k] * y;
        x = y;
    }
    return x;
}

// Loaded potentiometer: 0 at or below 0, 1 above 1.
double loadedPot (double p, double rPot, double rLoad)
{
    if (p <= 0.0)
        return 0.0;
    if (p > 1.0)
        return 1.0;
    const double a = p * rPot;
    const double rp = (a * rLoad) / (a + rLoad);
    return rp / ((1.0 - p) * rPot + rp);
}

double rails (double v)
{
    if (v < -13.5)
        return -13.5;
    if (v > 13.5)
        return 13.5;
    return v;
}

// One hardware sample, sub-step by sub-step: converter input, the sub-step's events, then the whole
// circuit; the tap mix is recomputed in sub-step 0 and after every demux strobe.
void plainTick (Engine& e)
{
    e.smoothTickControls();
    if (std::abs (e.smoothed.lfEq - e.lastLfEq) > 1e-6)
        e.updateLfEq (e.smoothed.lfEq);
    if (std::abs (e.smoothed.hfEq - e.lastHfEq) > 1e-6)
        e.updateHfEq (e.smoothed.hfEq);
    const bool ditherOn = e.targets.idleToggling;
    e.decisionOffset = ditherOn ? 0.0 : 0.5;

    const double gIn = -(4.010695187165775 * loadedPot (e.smoothed.input, 25000.0, 37400.0));
    double gD[4];
    for (int i = 0; i < 4; ++i)
        gD[i] = 0.17446808510638298 * loadedPot (e.smoothed.delays[i], 50000.0, 47000.0);
    const bool echoSource = e.targets.feedbackFromEcho;
    const double gRev = echoSource ? 0.0 : 1.8951612903225807 * loadedPot (e.smoothed.feedback, 50000.0, 12400.0);
    const double gEcho = echoSource ? 0.4417293233082707 * loadedPot (e.smoothed.feedback, 50000.0, 53200.0) : 0.0;
    const double gOut = e.targets.mixed ? -2.926829268292683 : -0.0;
    e.tickProgram = e.targets.program & 15;
    e.tickReverbBank = e.targets.reverbLong ? 16 : 0;
    e.tickEchoEntry = e.targets.echoDelay < 0 ? 0 : (e.targets.echoDelay > 255 ? 255 : e.targets.echoDelay);
    e.mixDemuxCount = e.demuxCount - 1u;

    const float* st = e.staging.data();
    std::size_t index = 0;
    double mixL = 0.0, mixR = 0.0, echo = 0.0, accL = 0.0, accR = 0.0;
    float outL[4], outR[4];
    for (int s = 0; s < 32; ++s)
    {
        const double d = ditherOn ? e.converterDither() : 0.0;
        e.converterInput = d + e.converterNode;
        while (index < e.timing.events.size() && (int) e.timing.events[index].step < 8 * (s + 1))
            e.handleEvent (e.timing.events[index++]);

        const int k = s / 8;
        const double w = (double) (s % 8) * 0.125;
        const float difference = st[k + 1] - st[k];
        const double xin = ((double) st[k] + w * (double) difference) * gIn;
        const double u = biquadStep (e.inputLowpass, xin);

        const double f = -0.06404255319148937 * e.feedbackSum;
        e.dcTrackers[0].add (f);
        const double r = onePoleStep (e.feedbackLowpass, onePoleStep (e.feedbackShelf, f - e.dcTrackers[0].value));
        e.dcTrackers[1].add (r);

        if (s == 0 || e.demuxCount != e.mixDemuxCount)
        {
            e.mixDemuxCount = e.demuxCount;
            const auto tap = [&] (int n) { return (double) e.sampleHolds[(std::size_t) (n == 8 ? 0 : 16 + n)]; };
            mixL = -(((gD[0] * tap (1) + gD[1] * tap (3)) + gD[2] * tap (5)) + gD[3] * tap (7));
            mixR = -(((gD[0] * tap (2) + gD[1] * tap (4)) + gD[2] * tap (6)) + gD[3] * tap (8));
            echo = (double) e.sampleHolds[16];
        }
        e.dcTrackers[2].add (echo);

        const double v = (0.5 * u + gRev * (r - e.dcTrackers[1].value)) + gEcho * (echo - e.dcTrackers[2].value);
        double c = v > 13.5 ? -13.5 : (v < -13.5 ? 13.5 : -v);
        for (auto& section : e.antiAlias)
            c = biquadStep (section, c);
        const double ee = rails (-2.0 * c);
        e.converterNode = rails (onePoleStep (e.hfEqFilter, onePoleStep (e.lfEqFilter, ee)));

        const double zL = cascadeLaneStep (e.reconstruction, 0, mixL);
        const double zR = cascadeLaneStep (e.reconstruction, 1, mixR);
        e.dcTrackers[3].add (zL);
        e.dcTrackers[4].add (zR);
        accL = (zL - e.dcTrackers[3].value) * gOut + accL;
        accR = (zR - e.dcTrackers[4].value) * gOut + accR;
        if (s % 8 == 7)
        {
            outL[s / 8] = (float) (accL * 0.125);
            outR[s / 8] = (float) (accR * 0.125);
            accL = accR = 0.0;
        }
    }

    for (auto& tracker : e.dcTrackers)
        tracker.update();
    double sum = 0.0;
    for (int i = 1; i <= 15; ++i)
        sum = sum + (double) e.sampleHolds[(std::size_t) i];
    e.feedbackSum = sum;
    e.updateLamps();
    e.outputResampler.pushStereo (outL, outR, 4);
}

// Raw bits of everything a tick reads or leaves behind.
std::vector<std::uint64_t> stateBits (const Engine& e)
{
    std::vector<std::uint64_t> b;
    const auto d = [&] (double v) { b.push_back (bitsOf (v)); };
    d (e.inputLowpass.s1);
    d (e.inputLowpass.s2);
    for (const OnePole* q : { &e.feedbackShelf, &e.feedbackLowpass, &e.lfEqFilter, &e.hfEqFilter })
    {
        d (q->s);
        d (q->b0);
        d (q->b1);
        d (q->a1);
    }
    for (const auto& q : e.antiAlias)
    {
        d (q.s1);
        d (q.s2);
    }
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 2; ++lane)
        {
            d (e.reconstruction.s1[k][lane]);
            d (e.reconstruction.s2[k][lane]);
        }
    for (const auto& t : e.dcTrackers)
    {
        d (t.value);
        d (t.sum);
        b.push_back ((std::uint64_t) t.count);
    }
    for (double v : { e.converterNode, e.feedbackSum, e.lastLfEq, e.lastHfEq, e.smoothed.feedback, e.smoothed.lfEq,
                      e.smoothed.hfEq, e.smoothed.delays[0], e.smoothed.delays[1], e.smoothed.delays[2],
                      e.smoothed.delays[3] })
        d (v);
    for (float v : e.sampleHolds)
        b.push_back (bitsOf (v));
    for (int v : { e.adcCode, e.lastRead, (int) e.writeAddress, e.readCycle, e.modCounter, (int) e.modUp,
                   (int) e.mclLevel, (int) e.rcckInhibit, e.ledBits, e.ledHold[0], e.ledHold[1], e.ledHold[2],
                   e.ledHold[3] })
        b.push_back ((std::uint64_t) (std::int64_t) v);
    b.push_back (e.ditherState);
    b.push_back (e.demuxCount);
    for (auto word : e.delayRam)
        b.push_back (word);
    for (std::size_t i = 0; i < 8; ++i)
        b.push_back (e.modSlots.count[i] * 2u + (e.modSlots.up[i] ? 1u : 0u));
    for (int m : e.cycleModulation)
        b.push_back ((std::uint64_t) m);
    b.push_back ((std::uint64_t) e.outputResampler.written);
    for (const auto& ring : e.outputResampler.rings)
        for (float v : ring)
            b.push_back (bitsOf (v));
    return b;
}

std::uint32_t nextRandom (std::uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A U15 image of random bytes: line 3 rises at about one step in four, so conversions land in
// every sub-step, often two or three in one, beside random syncs, clocks, strobes and RAM cycles.
fixtures::Image256 randomTiming (std::uint32_t seed)
{
    fixtures::Image256 u15 {};
    for (auto& byte : u15)
        byte = (std::uint8_t) (nextRandom (seed) >> 24);
    return u15;
}

// The image byte that is in effect at step i.
std::uint8_t& atStep (fixtures::Image256& u15, int step)
{
    return u15[(std::size_t) ((step + 255) & 255)];
}

// Conversions at steps 0 and 2 (sub-step 0, with a demux strobe after them at step 5), at steps 41
// and 43 (sub-step 5, the second beside a write cycle), and at 250 and 252 in the last sub-step, with
// a read (step 246) and its strobe (step 248) before them, so that sub-step 31 converts after a strobe.
fixtures::Image256 craftedTiming()
{
    fixtures::Image256 u15 {};
    atStep (u15, 0) = 0x08;
    atStep (u15, 2) = 0x08;
    atStep (u15, 5) = 0x10;                   // latch C: line 8 rises
    atStep (u15, 41) = 0x08;
    atStep (u15, 43) = 0x08 | 0x03;           // hold and write cycle together
    atStep (u15, 246) = 0x03;                 // read cycle (line 3 low)
    atStep (u15, 248) = 0x10;                 // demux strobe
    atStep (u15, 250) = 0x08;
    atStep (u15, 252) = 0x08;
    return u15;
}

struct Coverage
{
    bool holdInSubStepZero = false, twoHoldsInOneSubStep = false, holdInLastSubStep = false;
    bool strobeBeforeHoldInOneSubStep = false;
};

Coverage coverageOf (const TimingDecode& decode)
{
    Coverage c;
    int holds[32] {};
    bool strobeSeen[32] {};
    for (const auto& event : decode.events)
    {
        const int s = event.step / 8;
        if (event.kind == TimingEventKind::DemuxStrobe)
            strobeSeen[s] = true;
        if (event.kind != TimingEventKind::InputHold)
            continue;
        holds[s] += 1;
        c.strobeBeforeHoldInOneSubStep |= strobeSeen[s];
    }
    c.holdInSubStepZero = holds[0] > 0;
    c.holdInLastSubStep = holds[31] > 0;
    for (int n : holds)
        c.twoHoldsInOneSubStep |= n >= 2;
    return c;
}

// Runs `ticks` ticks of the engine and of the plain reference side by side on the same staged input,
// changing the controls on the way, and requires identical bits after every tick.
void compareTicks (const PromSet& set, int ticks, std::uint32_t seed)
{
    Panel panel;
    panel.input = 9.5f;
    panel.feedback = 9.0f;
    panel.converterIdle = 1.0f;
    panel.program = (float) (seed % 16);
    auto fast = buildEngine (set, 48000.0, panel);
    auto plain = buildEngine (set, 48000.0, panel);
    const auto input = noise (4 * ticks + 1, 1.0f, seed);

    int lamps = 0;
    for (int tick = 0; tick < ticks; ++tick)
    {
        const int phase = tick * 6 / ticks;
        if (tick > 0 && tick * 6 % ticks < 6)
        {
            // Quiet and Toggling, Echo and Reverb feedback, gliding tone controls, Dry and Mixed.
            panel.converterIdle = phase % 2 == 0 ? 1.0f : 0.0f;
            panel.feedbackSource = phase == 2 || phase == 3 ? 1.0f : 0.0f;
            panel.reverbTime = phase >= 3 ? 1.0f : 0.0f;
            panel.lfEq = phase == 1 ? 2.0f : 10.0f;
            panel.hfEq = phase == 4 ? 1.0f : 10.0f;
            panel.outputMode = phase == 5 ? 1.0f : 0.0f;
            panel.echoDelay = (float) (1 + 37 * phase);
            panel.program = (float) ((seed + (std::uint32_t) phase) % 16);
            push (*fast, panel);
            push (*plain, panel);
        }
        const float gain = (tick / 50) % 4 == 3 ? 6.0f : 1.0f;
        for (Engine* e : { fast.get(), plain.get() })
        {
            for (int i = 0; i < 5; ++i)
                e->staging[(std::size_t) i] = input[(std::size_t) (4 * tick + i)] * gain;
            e->stagingCount = 5;
        }

        fast->runTick();
        plainTick (*plain);
        ASSERT_EQ (stateBits (*fast), stateBits (*plain)) << "tick " << tick;
        lamps |= fast->ledBits;
    }
    EXPECT_NE (lamps, 0); // conversions happened and reached the upper ranges
}
} // namespace

TEST (SubStepOrder, ConversionsAnywhereInTheTickMatchThePlainSubStepLoop)
{
    const auto crafted = craftedTiming();
    {
        const Engine probe (fixtures::completeSet (crafted, fixtures::u35Distinct(), fixtures::ads1Ones()));
        const auto c = coverageOf (probe.timing);
        ASSERT_TRUE (c.holdInSubStepZero && c.twoHoldsInOneSubStep && c.holdInLastSubStep);
        ASSERT_EQ (probe.timing.inputHoldStep, 252);
    }

    std::vector<fixtures::Image256> images { crafted };
    Coverage seen;
    for (std::uint32_t seed : { 11u, 12u, 13u, 14u, 15u, 16u })
    {
        images.push_back (randomTiming (seed * 2654435761u));
        const auto c = coverageOf (Engine (fixtures::completeSet (images.back(), {}, {})).timing);
        seen.holdInSubStepZero |= c.holdInSubStepZero;
        seen.twoHoldsInOneSubStep |= c.twoHoldsInOneSubStep;
        seen.holdInLastSubStep |= c.holdInLastSubStep;
        seen.strobeBeforeHoldInOneSubStep |= c.strobeBeforeHoldInOneSubStep;
    }
    ASSERT_TRUE (seen.holdInSubStepZero && seen.twoHoldsInOneSubStep && seen.holdInLastSubStep
                 && seen.strobeBeforeHoldInOneSubStep);

    std::uint32_t seed = 0x5EED;
    for (const auto& u15 : images)
    {
        // Random delays and modulation masks, so that reads of every kind fetch what was written.
        fixtures::Image256 u35 {};
        fixtures::Image32 ads1 {};
        for (auto& byte : u35)
            byte = (std::uint8_t) (nextRandom (seed) % 40);
        for (auto& byte : ads1)
            byte = (std::uint8_t) (nextRandom (seed) >> 24);
        SCOPED_TRACE (seed);
        compareTicks (fixtures::completeSet (u15, u35, ads1), 1200, seed);
        if (HasFatalFailure())
            return;
    }
}

TEST (SubStepOrder, BlockLoopWithImagesMatchesThePlainHostSampleLoop)
{
    // Per host sample: host glide, DC blocker, dry delay, gains, input resampler and the ticks it
    // makes due, output resampler, sum, rails, trim; in sub-blocks of uneven sizes with control
    // changes between them.
    const PromSet set = fixtures::completeSet (fixtures::u15Sequence(), fixtures::u35Distinct(), fixtures::ads1Ones());
    int sumOnlyClips = 0;
    for (double fs : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        Panel panel;
        panel.input = 8.0f;
        panel.direct = 6.0f;
        panel.feedback = 7.0f;
        panel.trimDb = 3.5f;
        auto engine = buildEngine (set, fs, panel);
        auto plain = buildEngine (set, fs, panel);

        const double k = (fs + fs) * 0.11750000000000001;
        const double b0 = k / (k + 1.0), b1 = -k / (k + 1.0), a1 = (1.0 - k) / (k + 1.0);
        const double glide = std::exp (-1.0 / (fs * 0.015));
        double dcState = 0.0;
        std::deque<float> dry ((std::size_t) plain->latencySamples, 0.0f);

        // Loud enough in the middle that the sum of both paths passes the rails where neither does alone.
        auto input = noise (24000, 1.5f, 4242);
        for (std::size_t i = 8000; i < 14000; ++i)
            input[i] *= 3.0f;
        std::vector<float> left (input.size()), right (input.size());
        const int sizes[] { 1, 333, 64, 7, 1024, 500 };
        double wetEnergy = 0.0;
        for (int start = 0, block = 0; start < (int) input.size(); ++block)
        {
            const int n = std::min (sizes[block % 6], (int) input.size() - start);
            if (block % 9 == 4)
            {
                panel.input = panel.input > 5.0f ? 2.0f : 10.0f;
                panel.direct = panel.direct > 5.0f ? 0.0f : 9.0f;
                panel.trimDb = -panel.trimDb;
                push (*engine, panel);
                push (*plain, panel);
            }
            engine->process (input.data() + start, left.data() + start, right.data() + start, n);

            const double trim = std::pow (10.0, (double) plain->targets.trimDb / 20.0);
            for (int i = start; i < start + n; ++i)
            {
                Engine& e = *plain;
                e.smoothed.input = (double) e.targets.input * (1.0 - glide) + e.smoothed.input * glide;
                e.smoothed.direct = (double) e.targets.direct * (1.0 - glide) + e.smoothed.direct * glide;
                const double x = (double) input[(std::size_t) i] * 2.5;
                const double y = b0 * x + dcState;
                dcState = b1 * x - a1 * y;
                dry.push_back ((float) y);
                const double yd = (double) dry.front();
                dry.pop_front();
                const double gIn = -4.010695187165775 * loadedPot (e.smoothed.input, 25000.0, 37400.0);
                const double gDirect = -0.5106382978723404 * loadedPot (e.smoothed.direct, 50000.0, 47000.0);
                const double direct = (gIn * yd) * gDirect;

                e.inputResampler.push ((float) y);
                while (e.inputResampler.ready())
                {
                    float sample;
                    e.inputResampler.interpolate (&sample);
                    e.staging[(std::size_t) e.stagingCount] = sample;
                    e.stagingCount += 1;
                    if (e.stagingCount > 4)
                    {
                        plainTick (e);
                        e.staging[0] = e.staging[4];
                        e.stagingCount = 1;
                    }
                }
                double wetL = 0.0, wetR = 0.0;
                if (e.outputResampler.ready())
                {
                    float wet[2];
                    e.outputResampler.interpolate (wet);
                    wetL = wet[0];
                    wetR = wet[1];
                }
                wetEnergy += wetL * wetL;
                sumOnlyClips += std::abs (wetL + direct) > 13.5 && std::abs (direct) <= 13.5 ? 1 : 0;
                const auto clip = [] (double v) { return v < -13.5 ? -5.4 : (v > 13.5 ? 5.4 : v / 2.5); };
                const float expectedL = (float) (clip (wetL + direct) * trim);
                const float expectedR = (float) (trim * clip (direct + wetR));
                ASSERT_EQ (bitsOf (left[(std::size_t) i]), bitsOf (expectedL)) << "sample " << i;
                ASSERT_EQ (bitsOf (right[(std::size_t) i]), bitsOf (expectedR)) << "sample " << i;
            }
            start += n;
        }
        EXPECT_GT (wetEnergy, 1.0);
        EXPECT_EQ (engine->outputResampler.produced, plain->outputResampler.produced);
    }
    EXPECT_GT (sumOnlyClips, 0);
}
