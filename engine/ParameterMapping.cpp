#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Layout order of the sixteen values handed to setParameters.
enum Index
{
    inputIndex, directIndex, delays12, delays34, delays56, delays78, feedbackIndex, lfEqIndex, hfEqIndex,
    feedbackSourceIndex, reverbTimeIndex, programIndex, outputModeIndex, echoDelayIndex, trimIndex, idleIndex
};

// Knob position 0..10 as a fraction; a value that is not finite counts as 0.
float knob (float v) { return (std::isfinite (v) ? v : 0.0f) / 10.0f; }

// Nearest integer (halves away from zero) limited to lo..hi. Clamping first keeps the float-to-int
// conversion defined for any finite value; a value that is not finite gives lo.
int roundedInRange (float v, int lo, int hi)
{
    if (! std::isfinite (v))
        return lo;
    return (int) std::round (std::clamp (v, (float) lo, (float) hi));
}

// One first-order glide step towards a single-precision target.
void glide (double& smoothed, float target, double c)
{
    smoothed = (double) target * (1.0 - c) + smoothed * c;
}
} // namespace

void Engine::setParameters (const float* values)
{
    targets.input = knob (values[inputIndex]);
    targets.direct = knob (values[directIndex]);
    for (int i = 0; i < 4; ++i)
        targets.delays[i] = knob (values[delays12 + i]);
    targets.feedback = knob (values[feedbackIndex]);
    targets.lfEq = knob (values[lfEqIndex]);
    targets.hfEq = knob (values[hfEqIndex]);
    targets.feedbackFromEcho = values[feedbackSourceIndex] > 0.5f;
    targets.reverbLong = values[reverbTimeIndex] > 0.5f;
    targets.program = roundedInRange (values[programIndex], 0, 15);
    targets.mixed = values[outputModeIndex] < 0.5f;
    targets.echoDelay = roundedInRange (values[echoDelayIndex], 1, 255);
    targets.trimDb = std::isfinite (values[trimIndex]) ? values[trimIndex] : 0.0f;
    targets.idleToggling = values[idleIndex] > 0.5f;
}

void Engine::snapParameters()
{
    smoothed.input = targets.input;
    smoothed.direct = targets.direct;
    for (int i = 0; i < 4; ++i)
        smoothed.delays[i] = targets.delays[i];
    smoothed.feedback = targets.feedback;
    smoothed.lfEq = targets.lfEq;
    smoothed.hfEq = targets.hfEq;
    updateLfEq (smoothed.lfEq);
    updateHfEq (smoothed.hfEq);
}

void Engine::smoothHostControls()
{
    glide (smoothed.input, targets.input, hostSmoothing);
    glide (smoothed.direct, targets.direct, hostSmoothing);
}

void Engine::smoothTickControls()
{
    for (int i = 0; i < 4; ++i)
        glide (smoothed.delays[i], targets.delays[i], tickSmoothing);
    glide (smoothed.feedback, targets.feedback, tickSmoothing);
    glide (smoothed.lfEq, targets.lfEq, tickSmoothing);
    glide (smoothed.hfEq, targets.hfEq, tickSmoothing);
}

void Engine::updateTrimGain()
{
    trimGain = std::pow (10.0, (double) targets.trimDb / 20.0);
}

void Engine::updateLfEq (double lf)
{
    lastLfEq = lf;
    lfEqFilter.setCoefficients (networks::lfEq (lf));
}

void Engine::updateHfEq (double hf)
{
    lastHfEq = hf;
    hfEqFilter.setCoefficients (networks::hfEq (hf));
}
