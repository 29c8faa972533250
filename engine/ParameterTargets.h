#pragma once

// The engine's mapped copy of the sixteen parameter values (single precision, as stored).
struct ParameterTargets
{
    float input = 0.6f;
    float direct = 0.7f;
    float delays[4] { 0.7f, 0.5f, 0.4f, 0.3f };
    float feedback = 0.5f;
    float lfEq = 1.0f;
    float hfEq = 1.0f;
    bool feedbackFromEcho = false;
    bool reverbLong = false;
    int program = 0;
    bool mixed = true;
    int echoDelay = 100;
    float trimDb = 0.0f;
    bool idleToggling = false;
};

// The nine continuous controls gliding towards their targets, in the order of the first nine targets.
struct SmoothedControls
{
    double input = 0.6f;
    double direct = 0.7f;
    double delays[4] { 0.7f, 0.5f, 0.4f, 0.3f };
    double feedback = 0.5f;
    double lfEq = 1.0f;
    double hfEq = 1.0f;
};

// Number of values handed to Engine::setParameters, in parameter layout order.
constexpr int numParameters = 16;
