#pragma once

// Filter sections of the analogue networks, all in double precision with transposed
// direct-form II state. Every product and sum is its own rounding, in the order written.

struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct OnePoleCoefficients
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
};

// Second-order section: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    void setCoefficients (const BiquadCoefficients& c);
    void clear();
    double process (double x);
};

// First-order section: (b0 + b1 z^-1) / (1 + a1 z^-1).
struct OnePole
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    double s = 0.0;

    void setCoefficients (const OnePoleCoefficients& c);
    void clear();
    double process (double x);
};

// Four sections run on a left and a right signal with shared coefficients. Coefficients are kept
// per coefficient and states per lane so both channels advance as one paired operation.
struct StereoCascade
{
    double b0[4] { 1.0, 1.0, 1.0, 1.0 };
    double b1[4] {}, b2[4] {}, a1[4] {}, a2[4] {};
    double s1[4][2] {}, s2[4][2] {};

    void setSection (int section, const BiquadCoefficients& c);
    void clear();
    void process (double xL, double xR, double& zL, double& zR);
};

// The fixed 512 kHz networks of the unit.
namespace networks
{
extern const BiquadCoefficients inputLowpass;        // set A: resonant low-pass of the input
extern const OnePoleCoefficients feedbackShelf;      // set B: shelf of the feedback path
extern const OnePoleCoefficients feedbackLowpass;    // set C: low-pass of the feedback path
extern const BiquadCoefficients cascade[4];          // set D: elliptic anti-alias / reconstruction

// LF tone network (bass cut) for a control value; values outside 0..1 are clamped first.
OnePoleCoefficients lfEq (double lf);
// HF tone network (treble cut) for a control value; values outside 0..1 are clamped first.
OnePoleCoefficients hfEq (double hf);
} // namespace networks
