#include "engine/Engine.h"
#include "engine/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

double potRatio (double p, double rPot, double rLoad)
{
    // Anything not above 0 (NaN included) is fully off, so a bad value can never reach a filter state.
    if (! (p > 0.0))
        return 0.0;
    if (p > 1.0)
        return 1.0;
    const double a = p * rPot;
    const double rp = (a * rLoad) / (a + rLoad);
    return rp / ((1.0 - p) * rPot + rp);
}


namespace
{
// Circuit constants.
constexpr double inputGain = 4.010695187165775;          // input amplifier at full Input
constexpr double delaysGain = 0.17446808510638298;       // each Delays pair at full level
constexpr double reverbFeedbackGain = 1.8951612903225807;
constexpr double echoFeedbackGain = 0.4417293233082707;
constexpr double mixedOutputGain = -2.926829268292683;
constexpr double feedbackInjection = -0.06404255319148937; // sum of the reverb holds into the feedback network
constexpr double railVolts = 13.5;

// A second-order section copied into locals for one tick, so its coefficients are read once and the
// per-sub-step work is inlined; the arithmetic is that of Biquad::process.
struct TickBiquad
{
    double b0, b1, b2, a1, a2, s1, s2;

    explicit TickBiquad (const Biquad& q) : b0 (q.b0), b1 (q.b1), b2 (q.b2), a1 (q.a1), a2 (q.a2), s1 (q.s1), s2 (q.s2) {}

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = (b1 * x - a1 * y) + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void storeState (Biquad& q) const
    {
        q.s1 = s1;
        q.s2 = s2;
    }
};

// A first-order section copied into locals for one tick; the arithmetic is that of OnePole::process.
struct TickOnePole
{
    double b0, b1, a1, s;

    explicit TickOnePole (const OnePole& q) : b0 (q.b0), b1 (q.b1), a1 (q.a1), s (q.s) {}

    double process (double x)
    {
        const double y = b0 * x + s;
        s = b1 * x - a1 * y;
        return y;
    }

    void storeState (OnePole& q) const { q.s = s; }
};

// A left and a right value handled as one paired operation (element-wise IEEE arithmetic).
typedef double LanePair __attribute__ ((vector_size (16)));

// Both lanes of one section of the reconstruction cascade; per lane the arithmetic is that of
// StereoCascade::process.
struct TickStereoSection
{
    LanePair b0, b1, b2, a1, a2, s1, s2;

    TickStereoSection (const StereoCascade& c, int k)
        : b0 { c.b0[k], c.b0[k] }, b1 { c.b1[k], c.b1[k] }, b2 { c.b2[k], c.b2[k] }, a1 { c.a1[k], c.a1[k] },
          a2 { c.a2[k], c.a2[k] }, s1 { c.s1[k][0], c.s1[k][1] }, s2 { c.s2[k][0], c.s2[k][1] }
    {
    }

    LanePair process (LanePair x)
    {
        const LanePair y = b0 * x + s1;
        s1 = (b1 * x - a1 * y) + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void storeState (StereoCascade& c, int k) const
    {
        c.s1[k][0] = s1[0];
        c.s1[k][1] = s1[1];
        c.s2[k][0] = s2[0];
        c.s2[k][1] = s2[1];
    }
};

// Four values handled as one operation (element-wise IEEE arithmetic). Without AVX such a value is
// passed to a function in memory, with AVX in a register, so a function that takes or returns one
// is always inlined: it is then never called across the two builds of the tick.
typedef double LaneQuad __attribute__ ((vector_size (32)));
#define SORVANTI_LANE_QUAD_FUNCTION inline __attribute__ ((always_inline))

SORVANTI_LANE_QUAD_FUNCTION LaneQuad joinLanes (LanePair low, LanePair high) { return LaneQuad { low[0], low[1], high[0], high[1] }; }
SORVANTI_LANE_QUAD_FUNCTION LanePair lowLanes (LaneQuad q) { return LanePair { q[0], q[1] }; }
SORVANTI_LANE_QUAD_FUNCTION LanePair highLanes (LaneQuad q) { return LanePair { q[2], q[3] }; }

// Two sections of the reconstruction cascade advanced as one operation: lanes 0 and 1 are the
// left and right signals of one section, lanes 2 and 3 those of another; per lane the arithmetic
// is that of StereoCascade::process.
struct TickStereoSectionPair
{
    LaneQuad b0, b1, b2, a1, a2, s1, s2;

    TickStereoSectionPair (const TickStereoSection& p, const TickStereoSection& q)
        : b0 (joinLanes (p.b0, q.b0)), b1 (joinLanes (p.b1, q.b1)), b2 (joinLanes (p.b2, q.b2)),
          a1 (joinLanes (p.a1, q.a1)), a2 (joinLanes (p.a2, q.a2)), s1 (joinLanes (p.s1, q.s1)),
          s2 (joinLanes (p.s2, q.s2))
    {
    }

    SORVANTI_LANE_QUAD_FUNCTION LaneQuad process (LaneQuad x)
    {
        const LaneQuad y = b0 * x + s1;
        s1 = (b1 * x - a1 * y) + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void split (TickStereoSection& p, TickStereoSection& q) const
    {
        p.s1 = lowLanes (s1);
        p.s2 = lowLanes (s2);
        q.s1 = highLanes (s1);
        q.s2 = highLanes (s2);
    }
};

// Two different second-order sections advanced as one paired operation, lane by lane with the
// arithmetic of Biquad::process.
struct TickBiquadPair
{
    LanePair b0, b1, b2, a1, a2, s1, s2;

    TickBiquadPair (const TickBiquad& p, const TickBiquad& q)
        : b0 { p.b0, q.b0 }, b1 { p.b1, q.b1 }, b2 { p.b2, q.b2 }, a1 { p.a1, q.a1 }, a2 { p.a2, q.a2 },
          s1 { p.s1, q.s1 }, s2 { p.s2, q.s2 }
    {
    }

    LanePair process (LanePair x)
    {
        const LanePair y = b0 * x + s1;
        s1 = (b1 * x - a1 * y) + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void split (TickBiquad& p, TickBiquad& q) const
    {
        p.s1 = s1[0];
        p.s2 = s2[0];
        q.s1 = s1[1];
        q.s2 = s2[1];
    }
};

// Limits a voltage to the op-amp rails.
inline double limitToRails (double v)
{
    if (v < -railVolts)
        return -railVolts;
    if (v > railVolts)
        return railVolts;
    return v;
}

// Per-tick values that the circuit reads, fixed at the start of the tick or left by the events.
struct TickInputs
{
    double xin[32];                // input amplifier output of each sub-step
    double gIn = 0.0, gRev = 0.0, gEcho = 0.0, gOut = 0.0;
    double track[5] {};
    const double* holdsSum = nullptr; // feedbackSum after each sub-step's events
    double echo[32];        // echo tap voltage used by each sub-step
    double mix[32][2];      // left and right tap mix used by each sub-step
};

// The loop through the converter for sub-steps begin .. end - 1: input network, feedback network,
// summing node, clipping inverter, anti-alias cascade, gain of -2 and tone networks. Returns the
// converter node.
SORVANTI_AVX2_CLONES double runConverterSide (Engine& engine, const TickInputs& in, int begin, int end, double node)
{
    TickBiquad inLowpass (engine.inputLowpass);
    TickOnePole shelf (engine.feedbackShelf), fbLowpass (engine.feedbackLowpass);
    TickBiquad aa0 (engine.antiAlias[0]), aa1 (engine.antiAlias[1]), aa2 (engine.antiAlias[2]), aa3 (engine.antiAlias[3]);
    TickOnePole lf (engine.lfEqFilter), hf (engine.hfEqFilter);
    double sum0 = engine.dcTrackers[0].sum, sum1 = engine.dcTrackers[1].sum, sum2 = engine.dcTrackers[2].sum;
    const double track0 = in.track[0], track1 = in.track[1], track2 = in.track[2];
    const double gRev = in.gRev, gEcho = in.gEcho;

    // The input and feedback networks up to the summing node first, then the chain through the
    // clipping points, so that each loop carries a short dependency chain.
    double a[32];
    for (int s = begin; s < end; ++s)
    {
        const double u = inLowpass.process (in.xin[s]);

        const double f = feedbackInjection * in.holdsSum[s];
        sum0 = sum0 + f;
        const double r = fbLowpass.process (shelf.process (f - track0));
        sum1 = sum1 + r;
        const double echo = in.echo[s];
        sum2 = sum2 + echo;

        const double v = (0.5 * u + gRev * (r - track1)) + gEcho * (echo - track2);
        a[s] = v > railVolts ? -railVolts : (v < -railVolts ? railVolts : -v);
    }
    // Anti-alias cascade, gain of -2 and tone networks. Sections 0 and 1 run one sub-step ahead of
    // sections 2 and 3, so each pair of sections advances as one paired operation; per section the
    // arithmetic and its order are those of the plain cascade.
    const auto toneNetworks = [&] (double c) {
        const double e = limitToRails (-2.0 * c);
        return limitToRails (hf.process (lf.process (e)));
    };
    if (begin < end)
    {
        double ahead = aa1.process (aa0.process (a[begin])); // sections 0 and 1 of sub-step begin
        if (begin + 1 < end)
        {
            TickBiquadPair first (aa0, aa2), second (aa1, aa3);
            for (int s = begin + 1; s < end; ++s)
            {
                // Lane 0: sections 0 and 1 of sub-step s; lane 1: sections 2 and 3 of sub-step s - 1.
                const LanePair out = second.process (first.process (LanePair { a[s], ahead }));
                ahead = out[0];
                node = toneNetworks (out[1]);
            }
            first.split (aa0, aa2);
            second.split (aa1, aa3);
        }
        node = toneNetworks (aa3.process (aa2.process (ahead)));
    }

    inLowpass.storeState (engine.inputLowpass);
    shelf.storeState (engine.feedbackShelf);
    fbLowpass.storeState (engine.feedbackLowpass);
    aa0.storeState (engine.antiAlias[0]);
    aa1.storeState (engine.antiAlias[1]);
    aa2.storeState (engine.antiAlias[2]);
    aa3.storeState (engine.antiAlias[3]);
    lf.storeState (engine.lfEqFilter);
    hf.storeState (engine.hfEqFilter);
    engine.dcTrackers[0].sum = sum0;
    engine.dcTrackers[1].sum = sum1;
    engine.dcTrackers[2].sum = sum2;
    engine.dcTrackers[0].count += end - begin;
    engine.dcTrackers[1].count += end - begin;
    engine.dcTrackers[2].count += end - begin;
    return node;
}

// Stereo reconstruction of the output taps over the whole tick, averaged in groups of eight
// sub-steps into four 64 kHz samples. The four sections run skewed: in pass i section k works on
// sub-step i - k, taking what section k - 1 gave in the pass before, so that in the passes 3 to 31
// the whole cascade advances as two four-lane operations; the first three passes fill the skew and
// the last three drain it, section by section. Per section the arithmetic and its order are those
// of the plain cascade.
SORVANTI_AVX2_CLONES void runReconstruction (Engine& engine, const TickInputs& in, float* outL, float* outR)
{
    StereoCascade& cascade = engine.reconstruction;
    TickStereoSection r0 (cascade, 0), r1 (cascade, 1), r2 (cascade, 2), r3 (cascade, 3);
    LanePair sum { engine.dcTrackers[3].sum, engine.dcTrackers[4].sum };
    const LanePair track { in.track[3], in.track[4] };
    const LanePair gOut { in.gOut, in.gOut };
    const LanePair eighth { 0.125, 0.125 };
    const auto mix = [&in] (int s) { return LanePair { in.mix[s][0], in.mix[s][1] }; };

    LanePair acc { 0.0, 0.0 };
    const auto output = [&] (int s, LanePair z) {
        sum = sum + z;
        acc = (z - track) * gOut + acc;
        if ((s & 7) == 7)
        {
            const LanePair mean = acc * eighth;
            outL[s >> 3] = (float) mean[0];
            outR[s >> 3] = (float) mean[1];
            acc = LanePair { 0.0, 0.0 };
        }
    };

    // Passes 0 to 2; yk is what section k gave in the latest pass.
    LanePair y0 = r0.process (mix (0));
    LanePair y1 = r1.process (y0);
    y0 = r0.process (mix (1));
    LanePair y2 = r2.process (y1);
    y1 = r1.process (y0);
    y0 = r0.process (mix (2));

    {
        TickStereoSectionPair front (r0, r1), back (r2, r3);
        LaneQuad yFront = joinLanes (y0, y1), yBack = joinLanes (y2, LanePair {});
        for (int i = 3; i < 32; ++i)
        {
            const LaneQuad xBack = joinLanes (highLanes (yFront), lowLanes (yBack));
            yFront = front.process (joinLanes (mix (i), lowLanes (yFront)));
            yBack = back.process (xBack);
            output (i - 3, highLanes (yBack));
        }
        front.split (r0, r1);
        back.split (r2, r3);
        y0 = lowLanes (yFront);
        y1 = highLanes (yFront);
        y2 = lowLanes (yBack);
    }

    // Passes 32 to 34.
    output (29, r3.process (y2));
    y2 = r2.process (y1);
    y1 = r1.process (y0);
    output (30, r3.process (y2));
    y2 = r2.process (y1);
    output (31, r3.process (y2));

    r0.storeState (cascade, 0);
    r1.storeState (cascade, 1);
    r2.storeState (cascade, 2);
    r3.storeState (cascade, 3);
    engine.dcTrackers[3].sum = sum[0];
    engine.dcTrackers[4].sum = sum[1];
    engine.dcTrackers[3].count += 32;
    engine.dcTrackers[4].count += 32;
}
} // namespace

// One hardware sample. Only the conversion at an InputHold needs the converter node in the middle of
// a tick, so the events run first, sub-step by sub-step, recording what the circuit needs from them
// (the feedback sum, the tap mix, the echo tap); the circuit runs in tight stretches without calls:
// the converter side up to the sub-step before each InputHold and at the end of the tick for the
// rest, the reconstruction, which nothing feeds back into, in one pass.
// Every value is computed with the same operations in the same order as a plain sub-step loop.
SORVANTI_AVX2_CLONES void Engine::runTick()
{
    // Start of the tick.
    smoothTickControls();
    if (std::abs (smoothed.lfEq - lastLfEq) > 1e-6)
        updateLfEq (smoothed.lfEq);
    if (std::abs (smoothed.hfEq - lastHfEq) > 1e-6)
        updateHfEq (smoothed.hfEq);

    const bool ditherOn = targets.idleToggling;
    decisionOffset = ditherOn ? 0.0 : 0.5;

    TickInputs in;
    in.gIn = -(inputGain * potRatio (smoothed.input, 25000.0, 37400.0));
    double gD[4];
    for (int i = 0; i < 4; ++i)
        gD[i] = delaysGain * potRatio (smoothed.delays[i], 50000.0, 47000.0);
    in.gRev = targets.feedbackFromEcho ? 0.0 : reverbFeedbackGain * potRatio (smoothed.feedback, 50000.0, 12400.0);
    in.gEcho = targets.feedbackFromEcho ? echoFeedbackGain * potRatio (smoothed.feedback, 50000.0, 53200.0) : 0.0;
    in.gOut = targets.mixed ? mixedOutputGain : -0.0;
    for (std::size_t i = 0; i < 5; ++i)
        in.track[i] = dcTrackers[i].value;
    // The input amplifier interpolates the staged 64 kHz samples at 512 kHz, the difference in
    // single precision.
    const float* st = staging.data();
    for (int s = 0; s < 32; ++s)
    {
        const int k = s >> 3;
        const double w = (double) (s & 7) * 0.125;
        in.xin[s] = ((double) st[k] + w * (double) (st[k + 1] - st[k])) * in.gIn;
    }

    tickProgram = targets.program & 15;
    tickReverbBank = targets.reverbLong ? 16 : 0;
    tickEchoEntry = std::clamp (targets.echoDelay, 0, 255);

    // The dither sequence advances by one draw per sub-step; a draw's value is formed only for the
    // sub-step of an InputHold (the events never touch the sequence).
    int ditherDrawn = 0;   // sub-steps whose draw has been taken
    double dither = 0.0;   // the value of the latest draw taken

    // Events. Each InputHold converts the node left by the sub-step before it, plus its sub-step's
    // dither, so the converter side runs up to there first. The tap mix and the echo tap change
    // only where a demux strobe wrote one of their holds.
    TickEventLog log;
    in.holdsSum = log.feedbackSum;
    std::size_t eventIndex = 0; // position in the event program
    const bool steady = ! steadyProgram.empty() && readCycle == steadyReadCycle && rcckInhibit == steadyInhibit
                        && mclLevel == steadyMcl;
    activeProgram = steady ? steadyProgram.data() : eventProgram.data();
    int subStep = 0;      // sub-step of the next event
    int logged = 0;       // sub-steps whose tap mix is known
    int converterDone = 0; // sub-steps whose converter side has run
    double node = converterNode;
    double mixLeft = 0.0, mixRight = 0.0, echo = 0.0;
    for (;;)
    {
        eventIndex = runEventsUntilHold (eventIndex, subStep, log);
        for (; logged < subStep; ++logged)
        {
            if (logged == 0 || ((log.strobed >> logged) & 1u) != 0)
            {
                const float* tap = log.outputHolds[logged]; // output tap n at n (1 to 8), the echo tap at 0
                mixLeft = -(((gD[0] * (double) tap[1] + gD[1] * (double) tap[3]) + gD[2] * (double) tap[5]) + gD[3] * (double) tap[7]);
                mixRight = -(((gD[0] * (double) tap[2] + gD[1] * (double) tap[4]) + gD[2] * (double) tap[6]) + gD[3] * (double) tap[8]);
                echo = (double) tap[0];
            }
            in.mix[logged][0] = mixLeft;
            in.mix[logged][1] = mixRight;
            in.echo[logged] = echo;
        }
        if (subStep == 32)
            break;
        node = runConverterSide (*this, in, converterDone, subStep, node);
        converterDone = subStep;
        if (ditherOn && ditherDrawn <= subStep)
        {
            skipDither (subStep - ditherDrawn);
            dither = converterDither();
            ditherDrawn = subStep + 1;
        }
        converterInput = dither + node;
        handleEvent (TimingEvent { 0, TimingEventKind::InputHold });
        eventIndex += 1;
    }
    if (ditherOn)
        skipDither (32 - ditherDrawn);
    mixDemuxCount = demuxCount; // as after the tap mix of sub-step 0 and of every strobe since
    converterNode = runConverterSide (*this, in, converterDone, 32, node);

    float outL[4], outR[4];
    runReconstruction (*this, in, outL, outR);

    // End of the tick.
    for (auto& tracker : dcTrackers)
        tracker.update();

    double holdsSum = 0.0;
    for (int i = 1; i <= 15; ++i)
        holdsSum = holdsSum + (double) sampleHolds[(std::size_t) i];
    feedbackSum = holdsSum;

    updateLamps();
    outputResampler.pushStereo (outL, outR, 4);
}
