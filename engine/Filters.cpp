#include "engine/Filters.h"

namespace
{
// Tone controls are positions of a 0..1 pot; anything else (NaN included) is held to that range,
// since the HF network becomes unstable just above 1.
double clampControl (double v)
{
    if (v > 1.0)
        return 1.0;
    if (v >= 0.0)
        return v;
    return 0.0;
}
} // namespace

void Biquad::setCoefficients (const BiquadCoefficients& c)
{
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a1 = c.a1;
    a2 = c.a2;
}

void Biquad::clear()
{
    s1 = 0.0;
    s2 = 0.0;
}

double Biquad::process (double x)
{
    const double y = b0 * x + s1;
    s1 = (b1 * x - a1 * y) + s2;
    s2 = b2 * x - a2 * y;
    return y;
}

void OnePole::setCoefficients (const OnePoleCoefficients& c)
{
    b0 = c.b0;
    b1 = c.b1;
    a1 = c.a1;
}

void OnePole::clear()
{
    s = 0.0;
}

double OnePole::process (double x)
{
    const double y = b0 * x + s;
    s = b1 * x - a1 * y;
    return y;
}

void StereoCascade::setSection (int section, const BiquadCoefficients& c)
{
    b0[section] = c.b0;
    b1[section] = c.b1;
    b2[section] = c.b2;
    a1[section] = c.a1;
    a2[section] = c.a2;
}

void StereoCascade::clear()
{
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 2; ++lane)
        {
            s1[k][lane] = 0.0;
            s2[k][lane] = 0.0;
        }
}

void StereoCascade::process (double xL, double xR, double& zL, double& zR)
{
    double v[2] { xL, xR };
    for (int k = 0; k < 4; ++k)
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            const double x = v[lane];
            const double y = b0[k] * x + s1[k][lane];
            s1[k][lane] = (b1[k] * x - a1[k] * y) + s2[k][lane];
            s2[k][lane] = b2[k] * x - a2[k] * y;
            v[lane] = y;
        }
    }
    zL = v[0];
    zR = v[1];
}

namespace networks
{
const BiquadCoefficients inputLowpass { 0.002315089272694244, 0.004630178545388488, 0.002315089272694244,
                                        -1.9252482149530625, 0.9345085720438396 };

const OnePoleCoefficients feedbackShelf { 0.998274481654289, -0.9948234449628669, -0.9930979266171558 };

const OnePoleCoefficients feedbackLowpass { 0.03671742939401191, 0.011523885239701444, -0.9517586853662866 };

// 7th-order elliptic low-pass as three second-order sections and a first-order one (pole at
// 0.9622169284929234, zero at -1) sharing a (1 + z^-1) factor between numerator and denominator.
const BiquadCoefficients cascade[4] {
    { 0.33498742256599606, -0.6662132725716551, 0.33498742256599606, -1.9439401122810063, 0.9477016848413432 },
    { 0.48628130711952194, -0.9656515942255253, 0.48628130711952194, -1.9711589740804298, 0.9780699940939482 },
    { 0.23686680811257588, -0.46538776499409995, 0.23686680811257588, -1.9860239087872962, 0.9943697600183479 },
    { 0.018891535753538267, 0.037783071507076535, 0.018891535753538267, 0.037783071507076535, -0.9622169284929234 },
};

// Bilinear transform (2 fs = 1024000, no pre-warping) of
// (24000 + s R 24000 C) / ((R + 24000) + s R 24000 C), C = 47 nF, R = turned-down part of 50 k, at least 1.
OnePoleCoefficients lfEq (double lf)
{
    lf = clampControl (lf);
    double r = (1.0 - lf) * 50000.0;
    if (! (r > 1.0))
        r = 1.0;
    const double k = ((r * 24000.0) * 4.7e-8) * 1024000.0;
    const double a = (r + 24000.0) + k;
    OnePoleCoefficients c;
    c.b0 = (k + 24000.0) / a;
    c.b1 = (24000.0 - k) / a;
    c.a1 = ((r + 24000.0) - k) / a;
    return c;
}

// Bilinear transform (2 fs = 1024000) of (1 + s 100 C) / (1 + s R C), C = 20 nF,
// R = turned-down part of 50 k plus two 100 ohm resistors; 3.048 and -1.048 are 1 +/- 100 C 2fs.
OnePoleCoefficients hfEq (double hf)
{
    hf = clampControl (hf);
    const double x = ((((1.0 - hf) * 50000.0) + 100.0) + 100.0) * 2e-8 * 1024000.0;
    OnePoleCoefficients c;
    c.b0 = 3.048 / (x + 1.0);
    c.b1 = -1.048 / (x + 1.0);
    c.a1 = (1.0 - x) / (x + 1.0);
    return c;
}
} // namespace networks
