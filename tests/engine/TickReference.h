/*
 * plainTick advances one hardware sample directly on an Engine's own fields. It calls the filter
 * helpers here with the engine's coefficient and state structs, so each call changes the same
 * state the engine's tick would. stateBits then flattens that state into raw 64-bit words, so two
 * engines compare with a single vector equality. Because the helpers write their state back in
 * place, the order of calls inside plainTick is part of the result. Before each plainTick the
 * caller must fill staging indices 0..4, since sub-step s reads staging[s/8] and staging[s/8 + 1].
 */
#pragma once

// The hardware sample written plainly, sub-step by sub-step in the order of the circuit, with its own
// filter and gain arithmetic. It borrows from the engine only the timing events, the per-tick glide,
// the tone-network coefficients, the dither generator, the trackers, the lamps and the output rings,
// each tested on its own elsewhere. The engine's tick must match it bit for bit.

#include "EngineTestSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace enginetest
{
// Transposed direct form II: the output is b0·x plus the first state, then both states are
// rewritten from x and the new output. The grouping of each sum fixes the rounding order, which a
// bit-exact comparison depends on.
inline double biquadStep (Biquad& q, double x)
{
    const double y = q.b0 * x + q.s1;
    q.s1 = (q.b1 * x - q.a1 * y) + q.s2;
    q.s2 = q.b2 * x - q.a2 * y;
    return y;
}

// First-order counterpart of biquadStep, with a single state.
inline double onePoleStep (OnePole& q, double x)
{
    const double y = q.b0 * x + q.s;
    q.s = q.b1 * x - q.a1 * y;
    return y;
}

// Runs the four sections in series on one lane (0 left, 1 right). Coefficients are shared by both
// lanes, states are indexed [section][lane], and each section's output becomes the next section's
// input.
inline double cascadeLaneStep (StereoCascade& c, int lane, double x)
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
inline double loadedPot (double p, double rPot, double rLoad)
{
    if (p <= 0.0)
        return 0.0;
    if (p > 1.0)
        return 1.0;
    // a is the wiper-to-ground part of the pot and rp is that part in parallel with the load; the
    // result is rp over the upper part plus rp. Example: p = 0.5, rPot = 50000, rLoad = 47000
    // gives a = 25000, rp ≈ 16319.4 and a result of ≈ 16319.4 / 41319.4 ≈ 0.395, below the
    // unloaded 0.5. At p = 1 the upper part is zero, so the formula also gives 1.
    const double a = p * rPot;
    const double rp = (a * rLoad) / (a + rLoad);
    return rp / ((1.0 - p) * rPot + rp);
}

// Clamps to ±13.5 and passes anything in between unchanged.
inline double rails (double v)
{
    if (v < -13.5)
        return -13.5;
    if (v > 13.5)
        return 13.5;
    return v;
}

// One hardware sample, sub-step by sub-step: converter input, the sub-step's events, then the whole
// circuit; the tap mix is recomputed in sub-step 0 and after every demux strobe.
inline void plainTick (Engine& e)
{
    // Controls glide once per tick, before any gain is derived, so every sub-step of this tick
    // uses the same smoothed values.
    e.smoothTickControls();
    // EQ coefficients are rebuilt only when the smoothed control has moved more than 1e-6 from the
    // value last applied. lastLfEq and lastHfEq are in stateBits, so a skipped or extra update
    // shows up in the comparison.
    if (std::abs (e.smoothed.lfEq - e.lastLfEq) > 1e-6)
        e.updateLfEq (e.smoothed.lfEq);
    if (std::abs (e.smoothed.hfEq - e.lastHfEq) > 1e-6)
        e.updateHfEq (e.smoothed.hfEq);
    // Toggling idle turns the dither on and sets the decision offset to 0; Quiet leaves dither at
    // 0 and the offset at 0.5.
    const bool ditherOn = e.targets.idleToggling;
    e.decisionOffset = ditherOn ? 0.0 : 0.5;

    const double gIn = -(4.010695187165775 * loadedPot (e.smoothed.input, 25000.0, 37400.0));
    double gD[4];
    for (int i = 0; i < 4; ++i)
        gD[i] = 0.17446808510638298 * loadedPot (e.smoothed.delays[i], 50000.0, 47000.0);
    const bool echoSource = e.targets.feedbackFromEcho;
    const double gRev = echoSource ? 0.0 : 1.8951612903225807 * loadedPot (e.smoothed.feedback, 50000.0, 12400.0);
    const double gEcho = echoSource ? 0.4417293233082707 * loadedPot (e.smoothed.feedback, 50000.0, 53200.0) : 0.0;
    // Dry mode weights the wet path by zero (negative zero), so only Mixed lets the reconstruction
    // output reach the accumulators.
    const double gOut = e.targets.mixed ? -2.926829268292683 : -0.0;
    e.tickProgram = e.targets.program & 15;
    e.tickReverbBank = e.targets.reverbLong ? 16 : 0;
    // Echo delay is clamped to 0..255: -3 gives 0 and 300 gives 255.
    e.tickEchoEntry = e.targets.echoDelay < 0 ? 0 : (e.targets.echoDelay > 255 ? 255 : e.targets.echoDelay);
    // Starts unequal to demuxCount. Sub-step 0 recomputes the mix unconditionally and resyncs this
    // value; after that, only a change of demuxCount triggers another recompute.
    e.mixDemuxCount = e.demuxCount - 1u;

    const float* st = e.staging.data();
    std::size_t index = 0;
    double mixL = 0.0, mixR = 0.0, echo = 0.0, accL = 0.0, accR = 0.0;
    float outL[4], outR[4];
    // Sub-step s owns timing steps 8s..8s+7, so 32 sub-steps cover all 256 steps. Every 8
    // sub-steps yield one output frame, four per tick.
    for (int s = 0; s < 32; ++s)
    {
        // The converter input is formed from the node left by the previous sub-step plus dither,
        // before this sub-step's events run, so a hold in this sub-step samples it.
        const double d = ditherOn ? e.converterDither() : 0.0;
        e.converterInput = d + e.converterNode;
        while (index < e.timing.events.size() && (int) e.timing.events[index].step < 8 * (s + 1))
            e.handleEvent (e.timing.events[index++]);

        // Linear interpolation between staged samples: s = 13 gives k = 1 and w = 0.625, so the
        // input is st[1] + 0.625 · (st[2] − st[1]), then scaled by the input gain.
        const int k = s / 8;
        const double w = (double) (s % 8) * 0.125;
        const float difference = st[k + 1] - st[k];
        const double xin = ((double) st[k] + w * (double) difference) * gIn;
        const double u = biquadStep (e.inputLowpass, xin);

        // feedbackSum comes from the end of the previous tick. The tracker values used here also
        // come from the previous update, since add only accumulates until update runs after the
        // loop.
        const double f = -0.06404255319148937 * e.feedbackSum;
        e.dcTrackers[0].add (f);
        const double r = onePoleStep (e.feedbackLowpass, onePoleStep (e.feedbackShelf, f - e.dcTrackers[0].value));
        e.dcTrackers[1].add (r);

        // Taps are read after this sub-step's events, so a strobe handled above already changes
        // the mix in the same sub-step.
        if (s == 0 || e.demuxCount != e.mixDemuxCount)
        {
            e.mixDemuxCount = e.demuxCount;
            // Tap 8 reads hold 0 and taps 1..7 read holds 17..23. Odd taps feed the left mix and
            // even taps the right, each with one of the four delay gains.
            const auto tap = [&] (int n) { return (double) e.sampleHolds[(std::size_t) (n == 8 ? 0 : 16 + n)]; };
            mixL = -(((gD[0] * tap (1) + gD[1] * tap (3)) + gD[2] * tap (5)) + gD[3] * tap (7));
            mixR = -(((gD[0] * tap (2) + gD[1] * tap (4)) + gD[2] * tap (6)) + gD[3] * tap (8));
            echo = (double) e.sampleHolds[16];
        }
        e.dcTrackers[2].add (echo);

        const double v = (0.5 * u + gRev * (r - e.dcTrackers[1].value)) + gEcho * (echo - e.dcTrackers[2].value);
        // The inverting stage saturates: v above 13.5 yields -13.5, v below -13.5 yields 13.5, and
        // anything else yields -v.
        double c = v > 13.5 ? -13.5 : (v < -13.5 ? 13.5 : -v);
        for (auto& section : e.antiAlias)
            c = biquadStep (section, c);
        const double ee = rails (-2.0 * c);
        e.converterNode = rails (onePoleStep (e.hfEqFilter, onePoleStep (e.lfEqFilter, ee)));

        const double zL = cascadeLaneStep (e.reconstruction, 0, mixL);
        const double zR = cascadeLaneStep (e.reconstruction, 1, mixR);
        e.dcTrackers[3].add (zL);
        e.dcTrackers[4].add (zR);
        // Each lane accumulates 8 sub-steps. At s % 8 == 7 the sum is scaled by 0.125 into one
        // output sample and then cleared; for example, sub-steps 8..15 give outL[1].
        accL = (zL - e.dcTrackers[3].value) * gOut + accL;
        accR = (zR - e.dcTrackers[4].value) * gOut + accR;
        if (s % 8 == 7)
        {
            outL[s / 8] = (float) (accL * 0.125);
            outR[s / 8] = (float) (accR * 0.125);
            accL = accR = 0.0;
        }
    }

    // Trackers update once per tick, after the adds of all 32 sub-steps.
    for (auto& tracker : e.dcTrackers)
        tracker.update();
    double sum = 0.0;
    // Holds 1..15 are summed in index order into the feedback used by the next tick.
    for (int i = 1; i <= 15; ++i)
        sum = sum + (double) e.sampleHolds[(std::size_t) i];
    e.feedbackSum = sum;
    e.updateLamps();
    e.outputResampler.pushStereo (outL, outR, 4);
}

// Raw bits of everything a tick reads or leaves behind.
inline std::vector<std::uint64_t> stateBits (const Engine& e)
{
    // The one-pole coefficients are included along with their states, so a tick that updates an EQ
    // at a different moment fails the comparison.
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
    for (double v : { e.converterNode, e.feedbackSum, e.lastLfEq, e.lastHfEq, e.decisionOffset, e.smoothed.feedback, e.smoothed.lfEq,
                      e.smoothed.hfEq, e.smoothed.delays[0], e.smoothed.delays[1], e.smoothed.delays[2],
                      e.smoothed.delays[3] })
        d (v);
    for (float v : e.sampleHolds)
        b.push_back (bitsOf (v));
    // Integers are sign-extended through int64, so negative values keep bit patterns distinct from
    // any non-negative value.
    for (int v : { e.adcCode, e.lastRead, (int) e.writeAddress, e.readCycle, e.modCounter, (int) e.modUp,
                   (int) e.mclLevel, (int) e.rcckInhibit, e.ledBits, e.ledHold[0], e.ledHold[1], e.ledHold[2],
                   e.ledHold[3], e.tickProgram, e.tickReverbBank, e.tickEchoEntry })
        b.push_back ((std::uint64_t) (std::int64_t) v);
    b.push_back (e.ditherState);
    b.push_back (e.demuxCount);
    b.push_back (e.mixDemuxCount);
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
} // namespace enginetest
