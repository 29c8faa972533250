/*
 * Tests the fixed filter networks and the tone-control coefficient builders against stated
 * coefficients and frequency responses, and tests the Biquad, OnePole and StereoCascade sections
 * against reference recurrences. Responses are computed straight from the coefficients by
 * evaluating each transfer function on the unit circle at 512 kHz, so they do not depend on
 * process(). Separate tests then tie process() to the same coefficients, once within a tolerance
 * in long double and once bit for bit. Filters receive their coefficients through setCoefficients
 * or setSection, and clear() must zero only the state.
 */
#include "engine/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
// The networks are evaluated at this rate: a frequency maps to z^-1 = e^{-jω} with ω = 2π·hz / fs,
// so Nyquist is 256 kHz.
constexpr double fs = 512000.0;
constexpr double pi = 3.141592653589793;

// Frequency response evaluated from the coefficients, independently of process().
std::complex<double> response (const BiquadCoefficients& c, double hz)
{
    // z1 stands for z^-1 on the unit circle. The response is (b0 + b1 z^-1 + b2 z^-2) / (1 + a1
    // z^-1 + a2 z^-2), and the plus signs in the denominator go with a recurrence that subtracts
    // a1 and a2 times past outputs.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * hz / fs);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

std::complex<double> response (const OnePoleCoefficients& c, double hz)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * hz / fs);
    return (c.b0 + c.b1 * z1) / (1.0 + c.a1 * z1);
}

// The cascade's response is the product of its section responses, returned in dB.
double cascadeDb (double hz)
{
    std::complex<double> h = 1.0;
    for (const auto& section : networks::cascade)
        h *= response (section, hz);
    return 20.0 * std::log10 (std::abs (h));
}

template <typename C>
double db (const C& c, double hz)
{
    return 20.0 * std::log10 (std::abs (response (c, hz)));
}

// Frequency in [lo, hi] at which a monotonic response crosses `level` dB (bisection).
template <typename F>
double crossing (F gainDb, double lo, double hi, double level)
{
    // Bisection keeps the half whose low end lies on the same side of the level as the original
    // lo, and 100 halvings shrink the interval far below a hertz. The result is only meaningful
    // when exactly one crossing lies in [lo, hi].
    const bool risingAtLo = gainDb (lo) < level;
    for (int i = 0; i < 100; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        if ((gainDb (mid) < level) == risingAtLo)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// The filter is taken by value, so the caller's copy is untouched. The result is the last output
// after feeding the constant x for the given number of samples.
double settle (OnePole f, double x, int samples)
{
    double y = 0.0;
    for (int i = 0; i < samples; ++i)
        y = f.process (x);
    return y;
}

double settle (Biquad f, double x, int samples)
{
    double y = 0.0;
    for (int i = 0; i < samples; ++i)
        y = f.process (x);
    return y;
}

Biquad biquadWith (const BiquadCoefficients& c)
{
    Biquad b;
    b.setCoefficients (c);
    return b;
}

OnePole onePoleWith (const OnePoleCoefficients& c)
{
    OnePole p;
    p.setCoefficients (c);
    return p;
}

// A seeded mt19937, so every run sees the same uniform noise in [-1, 1).
std::vector<double> noise (unsigned seed, int n)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> v ((std::size_t) n);
    for (auto& x : v)
        x = u (rng);
    return v;
}
} // namespace

TEST (Filters, FixedSetsHoldTheStatedCoefficients)
{
    const auto& a = networks::inputLowpass;
    EXPECT_EQ (a.b0, 0.002315089272694244);
    EXPECT_EQ (a.b1, 0.004630178545388488);
    EXPECT_EQ (a.b2, 0.002315089272694244);
    EXPECT_EQ (a.a1, -1.9252482149530625);
    EXPECT_EQ (a.a2, 0.9345085720438396);

    EXPECT_EQ (networks::feedbackShelf.b0, 0.998274481654289);
    EXPECT_EQ (networks::feedbackShelf.b1, -0.9948234449628669);
    EXPECT_EQ (networks::feedbackShelf.a1, -0.9930979266171558);
    EXPECT_EQ (networks::feedbackLowpass.b0, 0.03671742939401191);
    EXPECT_EQ (networks::feedbackLowpass.b1, 0.011523885239701444);
    EXPECT_EQ (networks::feedbackLowpass.a1, -0.9517586853662866);

    // Each row lists b0, b1, a1 and a2. b2 is not listed because the numerator is symmetric, which
    // the check b2 == b0 confirms.
    const double d[4][4] {
        { 0.33498742256599606, -0.6662132725716551, -1.9439401122810063, 0.9477016848413432 },
        { 0.48628130711952194, -0.9656515942255253, -1.9711589740804298, 0.9780699940939482 },
        { 0.23686680811257588, -0.46538776499409995, -1.9860239087872962, 0.9943697600183479 },
        { 0.018891535753538267, 0.037783071507076535, 0.037783071507076535, -0.9622169284929234 },
    };
    for (int k = 0; k < 4; ++k)
    {
        const auto& s = networks::cascade[k];
        EXPECT_EQ (s.b0, d[k][0]) << k;
        EXPECT_EQ (s.b2, d[k][0]) << k;
        EXPECT_EQ (s.b1, d[k][1]) << k;
        EXPECT_EQ (s.a1, d[k][2]) << k;
        EXPECT_EQ (s.a2, d[k][3]) << k;
    }
}

// Stated values are rounded to the printed digits: two decimals of dB are checked to 0.006 dB,
// one decimal to 0.06 dB; "about" frequencies to the last printed digit.
TEST (Filters, InputLowpassResponse)
{
    const auto& a = networks::inputLowpass;
    EXPECT_NEAR (std::abs (response (a, 0.0)), 1.0, 1e-12);
    double peakHz = 0.0, peakDb = -1e9;
    // The peak search steps 1 Hz across 5 to 9 kHz, and the peak frequency is checked to within 10
    // Hz.
    for (double hz = 5000.0; hz <= 9000.0; hz += 1.0)
        if (db (a, hz) > peakDb)
        {
            peakDb = db (a, hz);
            peakHz = hz;
        }
    EXPECT_NEAR (peakDb, 3.74, 0.006);
    EXPECT_NEAR (peakHz, 6950.0, 10.0);
    EXPECT_NEAR (db (a, 10000.0), -0.35, 0.006);
    EXPECT_NEAR (db (a, 20000.0), -15.0, 0.06);
}

TEST (Filters, FeedbackNetworkResponses)
{
    const auto& b = networks::feedbackShelf;
    // The shelf passes half the signal (-6 dB) at DC and all of it at Nyquist, with its -3 dB
    // point near 400 Hz.
    EXPECT_NEAR (std::abs (response (b, 0.0)), 0.5, 1e-12);
    EXPECT_NEAR (std::abs (response (b, fs / 2.0)), 1.0, 1e-12);
    EXPECT_NEAR (crossing ([&] (double hz) { return db (b, hz); }, 10.0, 5000.0, -3.0), 400.0, 10.0);
    EXPECT_NEAR (db (b, 2000.0), -0.25, 0.006);

    const auto& c = networks::feedbackLowpass;
    EXPECT_NEAR (std::abs (response (c, 0.0)), 1.0, 1e-12);
    EXPECT_NEAR (crossing ([&] (double hz) { return db (c, hz); }, 10.0, 20000.0, -3.0), 4020.0, 5.0);
    EXPECT_NEAR (db (c, 7000.0), -6.04, 0.006);
    // At Nyquist the feedback low-pass still passes about 0.0129 of the signal rather than
    // reaching zero.
    EXPECT_NEAR (std::abs (response (c, fs / 2.0)), 0.0129, 0.00005);
}

TEST (Filters, CascadeIsTheStatedEllipticLowpass)
{
    for (const auto& section : networks::cascade)
        EXPECT_NEAR (std::abs (response (section, 0.0)), 1.0, 1e-12);

    double lo = 1e9, hi = -1e9;
    // The passband ripple over 0 to 7 kHz, scanned in 5 Hz steps, must lie between -0.28 and +0.07
    // dB.
    for (double hz = 0.0; hz <= 7000.0; hz += 5.0)
    {
        lo = std::min (lo, cascadeDb (hz));
        hi = std::max (hi, cascadeDb (hz));
    }
    EXPECT_NEAR (lo, -0.28, 0.006);
    EXPECT_NEAR (hi, 0.07, 0.006);
    EXPECT_NEAR (cascadeDb (7500.0), -2.67, 0.006);
    EXPECT_NEAR (cascadeDb (8000.0), -22.5, 0.06);

    double worst = -1e9;
    // The worst stopband level from 8.6 kHz up to Nyquist, scanned in 10 Hz steps, must equal
    // -50.6 dB to the printed digit.
    for (double hz = 8600.0; hz <= fs / 2.0; hz += 10.0)
        worst = std::max (worst, cascadeDb (hz));
    EXPECT_LE (worst, -50.6 + 0.06);
    EXPECT_GE (worst, -50.6 - 0.06);

    // Notches are the unit-circle zeros of b0 (1 + z^-2) + b1 z^-1: cos w = -b1 / (2 b0).
    const double notches[3] { 8640.0, 9720.0, 15320.0 };
    for (int k = 0; k < 3; ++k)
    {
        const auto& s = networks::cascade[k];
        // For section 0, -b1 / (2 b0) = 0.66621 / 0.66997 ≈ 0.99439. Its arccos, about 0.10602
        // rad, times fs / 2π gives about 8640 Hz.
        const double hz = std::acos (-s.b1 / (2.0 * s.b0)) * fs / (2.0 * pi);
        EXPECT_NEAR (hz, notches[k], 5.0) << k;
        // Each zero lies exactly on the unit circle, so the whole cascade falls below -100 dB at
        // every notch.
        EXPECT_LT (cascadeDb (hz), -100.0) << k;
    }
    // Section 3 is first order: its numerator is b0 (1 + z^-1)^2 and the denominator shares (1 + z^-1).
    const auto& s3 = networks::cascade[3];
    // With b1 = a1 and b1 = 2 b0, section 3 is b0 (1 + z^-1)^2 over (1 + z^-1)(1 - p z^-1) with p
    // ≈ 0.9622, which makes a1 = 1 - p and a2 = -p. The last check is therefore 1 + a1 + a2 = 2(1
    // - p). Once the shared factor cancels, the DC gain is 2 b0 / (1 - p) = 1.
    EXPECT_EQ (s3.b1, s3.a1);
    EXPECT_NEAR (s3.b1, 2.0 * s3.b0, 1e-15);
    EXPECT_NEAR (1.0 + s3.a1 + s3.a2, (1.0 - 0.9622169284929234) * 2.0, 1e-15);
}

TEST (Filters, LfEqCoefficientsAndResponse)
{
    const auto flat = networks::lfEq (1.0);
    EXPECT_EQ (flat.b0, 0.9999602481659299);
    EXPECT_EQ (flat.b1, 0.9081277871998458);
    EXPECT_EQ (flat.a1, 0.9081675390339159);

    const auto cut = networks::lfEq (0.0);
    EXPECT_EQ (cut.b0, 0.9991353609695025);
    EXPECT_EQ (cut.b1, -0.9983053075002248);
    EXPECT_EQ (cut.a1, -0.9974406684697272);
    EXPECT_NEAR (db (cut, 0.0), -9.78, 0.006);
    EXPECT_NEAR (db (cut, 100.0), -5.65, 0.006);
    EXPECT_NEAR (db (cut, 200.0), -2.73, 0.006);
    EXPECT_NEAR (db (cut, 1000.0), -0.17, 0.006);

    // A bass cut: 24000 / (24000 + R) at DC, unity at the top of the band.
    for (double lf : { 0.0, 0.25, 0.5, 0.9, 1.0 })
    {
        // r is the control resistance. lf = 0 gives 50000 and a DC gain of 24000 / 74000 ≈ 0.324
        // (-9.78 dB). lf = 1 would give 0, which is held to 1, so its DC gain is 24000 / 24001.
        const double r = std::max ((1.0 - lf) * 50000.0, 1.0);
        const auto c = networks::lfEq (lf);
        EXPECT_NEAR (std::abs (response (c, 0.0)), 24000.0 / (24000.0 + r), 1e-12) << lf;
        EXPECT_NEAR (std::abs (response (c, fs / 2.0)), 1.0, 1e-12) << lf;
        // |a1| < 1 keeps the single pole inside the unit circle at every setting tried.
        EXPECT_LT (std::abs (c.a1), 1.0) << lf;
    }
}

// (1 - lf) x 50000 no greater than 1 becomes exactly 1. lf = 0.99998 lies just outside that:
// in double (1 - 0.99998) x 50000 is 1.000000000001.
TEST (Filters, LfEqResistanceIsAtLeastOneOhm)
{
    // Each of these values gives (1 - lf) × 50000 of at most 1, for example about 0.5 for 0.99999
    // and about 5e-5 for 1 - 1e-9. All of them must therefore produce exactly the flat
    // coefficients.
    const auto flat = networks::lfEq (1.0);
    for (double lf : { 0.99999, 0.999995, 1.0 - 1e-9, 1.0 })
    {
        const auto c = networks::lfEq (lf);
        EXPECT_EQ (c.b0, flat.b0) << lf;
        EXPECT_EQ (c.b1, flat.b1) << lf;
        EXPECT_EQ (c.a1, flat.a1) << lf;
    }
    EXPECT_GT ((1.0 - 0.99998) * 50000.0, 1.0);
    // Because 0.99998 lands just above 1 in double, its network must differ from the flat one.
    EXPECT_NE (networks::lfEq (0.99998).b1, flat.b1);
}

TEST (Filters, HfEqCoefficientsAndResponse)
{
    const auto cut = networks::hfEq (0.0);
    EXPECT_EQ (cut.b0, 0.002961822803703444);
    EXPECT_EQ (cut.b1, -0.0010183695204334677);
    EXPECT_EQ (cut.a1, -0.99805654671673);
    EXPECT_NEAR (db (cut, 200.0), -4.14, 0.006);
    EXPECT_NEAR (db (cut, 1000.0), -16.1, 0.06);
    EXPECT_NEAR (db (cut, 7000.0), -32.9, 0.06);

    const auto open = networks::hfEq (1.0);
    EXPECT_EQ (open.b0, 0.598116169544741);
    EXPECT_EQ (open.b1, -0.2056514913657771);
    EXPECT_EQ (open.a1, -0.6075353218210361);
    EXPECT_NEAR (db (open, 7000.0), -0.1, 0.006);

    // A treble cut: unity at DC, tending to 100 / R towards the top.
    for (double hf : { 0.0, 0.3, 0.7, 1.0 })
    {
        const auto c = networks::hfEq (hf);
        // r = (1 - hf) × 50000 + 200. hf = 1 gives r = 200 and a top gain of 100 / 200 = 0.5. hf =
        // 0 gives r = 50200 and a top gain of about 0.002.
        const double r = (1.0 - hf) * 50000.0 + 200.0;
        EXPECT_NEAR (std::abs (response (c, 0.0)), 1.0, 1e-12) << hf;
        EXPECT_NEAR (std::abs (response (c, fs / 2.0)), 100.0 / r, 1e-12) << hf;
    }
}

// Control values outside 0..1 cannot come from the panel but can reach the engine; they are held
// to the range, which keeps the HF network stable (unclamped it turns unstable near 1.004).
TEST (Filters, ToneControlsAreClampedToTheirRange)
{
    struct Case
    {
        double value, as;
    };
    // Each input is paired with the in-range value whose coefficients it must reproduce exactly.
    // NaN and minus infinity map to 0, and plus infinity maps to 1.
    const Case cases[] { { -0.5, 0.0 }, { -1e9, 0.0 }, { 1.004, 1.0 }, { 1.006, 1.0 }, { 2.0, 1.0 }, { 1e9, 1.0 },
                         { std::numeric_limits<double>::infinity(), 1.0 },
                         { -std::numeric_limits<double>::infinity(), 0.0 },
                         { std::numeric_limits<double>::quiet_NaN(), 0.0 } };
    for (const auto& c : cases)
    {
        const auto hf = networks::hfEq (c.value), hfRef = networks::hfEq (c.as);
        EXPECT_EQ (hf.b0, hfRef.b0) << c.value;
        EXPECT_EQ (hf.b1, hfRef.b1) << c.value;
        EXPECT_EQ (hf.a1, hfRef.a1) << c.value;
        // Stability is also checked directly, not only through equality with the clamped case.
        EXPECT_LT (std::abs (hf.a1), 1.0) << c.value;
        const auto lf = networks::lfEq (c.value), lfRef = networks::lfEq (c.as);
        EXPECT_EQ (lf.b0, lfRef.b0) << c.value;
        EXPECT_EQ (lf.b1, lfRef.b1) << c.value;
        EXPECT_EQ (lf.a1, lfRef.a1) << c.value;
    }
}

TEST (Filters, ConstantInputSettlesToTheDcGain)
{
    // The slowest pole here, hfEq(0) with a1 ≈ -0.998, decays by about e^-116 over 60000 samples,
    // far below the 1e-12 tolerance.
    constexpr int n = 60000;
    EXPECT_NEAR (settle (biquadWith (networks::inputLowpass), 1.0, n), 1.0, 1e-12);
    EXPECT_NEAR (settle (onePoleWith (networks::feedbackShelf), 1.0, n), 0.5, 1e-12);
    EXPECT_NEAR (settle (onePoleWith (networks::feedbackLowpass), 1.0, n), 1.0, 1e-12);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (settle (biquadWith (networks::cascade[k]), 1.0, n), 1.0, 1e-12) << "section " << k;
    for (double hf : { 0.0, 0.5, 1.0 })
        EXPECT_NEAR (settle (onePoleWith (networks::hfEq (hf)), 1.0, n), 1.0, 1e-12) << hf;
    EXPECT_NEAR (settle (onePoleWith (networks::lfEq (1.0)), 1.0, n), 24000.0 / 24001.0, 1e-12);
    // The lfEq DC gains 24000 / (24000 + r) use r = 1 at lf = 1 and r = 50000 at lf = 0.
    EXPECT_NEAR (settle (onePoleWith (networks::lfEq (0.0)), 1.0, n), 24000.0 / 74000.0, 1e-12);
}

// Every section against a direct-form I evaluation of its difference equation in long double.
TEST (Filters, SectionsComputeTheirDifferenceEquation)
{
    // The noise drives both biquad shapes, including section 3 with its cancelled factor, and four
    // one-poles.
    const auto x = noise (7, 4000);
    for (const auto& c : { networks::inputLowpass, networks::cascade[0], networks::cascade[3] })
    {
        Biquad f = biquadWith (c);
        long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double v : x)
        {
            const long double y = c.b0 * (long double) v + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
            ASSERT_NEAR (f.process (v), (double) y, 1e-12);
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
        }
    }
    for (const auto& c : { networks::feedbackShelf, networks::feedbackLowpass, networks::hfEq (0.0), networks::lfEq (0.3) })
    {
        OnePole f = onePoleWith (c);
        long double x1 = 0, y1 = 0;
        for (double v : x)
        {
            const long double y = c.b0 * (long double) v + c.b1 * x1 - c.a1 * y1;
            ASSERT_NEAR (f.process (v), (double) y, 1e-12);
            x1 = v;
            y1 = y;
        }
    }
}

// The recurrences as written, one rounding per operation, must give the same bits.
TEST (Filters, ProcessRoundsEachOperationInTheStatedOrder)
{
    const auto x = noise (8, 2000);
    const auto c = networks::cascade[1];
    Biquad f = biquadWith (c);
    double s1 = 0.0, s2 = 0.0;
    for (double v : x)
    {
        // Transposed direct-form II: y is b0·x plus s1, then s1 and s2 are updated from x and y.
        // ASSERT_EQ demands identical bits, so process() must group and order these operations
        // exactly this way.
        const double y = c.b0 * v + s1;
        s1 = (c.b1 * v - c.a1 * y) + s2;
        s2 = c.b2 * v - c.a2 * y;
        ASSERT_EQ (f.process (v), y);
    }
    const auto p = networks::feedbackShelf;
    OnePole g = onePoleWith (p);
    double s = 0.0;
    for (double v : x)
    {
        // The one-pole form of the same recurrence, with a single state s.
        const double y = p.b0 * v + s;
        s = p.b1 * v - p.a1 * y;
        ASSERT_EQ (g.process (v), y);
    }
}

TEST (Filters, ClearResetsStateAndKeepsCoefficients)
{
    const auto x = noise (9, 500);
    Biquad used = biquadWith (networks::inputLowpass);
    OnePole usedPole = onePoleWith (networks::feedbackLowpass);
    for (double v : x)
    {
        used.process (v);
        usedPole.process (v);
    }
    // clear() must zero s1, s2 and s but keep the coefficients. The used filters must then follow
    // freshly set ones bit for bit.
    used.clear();
    usedPole.clear();
    EXPECT_EQ (used.s1, 0.0);
    EXPECT_EQ (used.s2, 0.0);
    EXPECT_EQ (usedPole.s, 0.0);
    EXPECT_EQ (used.a2, networks::inputLowpass.a2);
    EXPECT_EQ (usedPole.b1, networks::feedbackLowpass.b1);

    Biquad fresh = biquadWith (networks::inputLowpass);
    OnePole freshPole = onePoleWith (networks::feedbackLowpass);
    for (double v : x)
    {
        ASSERT_EQ (used.process (v), fresh.process (v));
        ASSERT_EQ (usedPole.process (v), freshPole.process (v));
    }
}

TEST (Filters, NewSectionsPassTheSignalUnchanged)
{
    // Default-constructed sections must return each sample exactly as given, for one lane and for
    // both stereo lanes.
    Biquad b;
    OnePole p;
    StereoCascade s;
    for (double v : noise (10, 100))
    {
        double zl = 0.0, zr = 0.0;
        // StereoCascade takes both lane inputs and returns its outputs through zl and zr.
        s.process (v, -v, zl, zr);
        EXPECT_EQ (b.process (v), v);
        EXPECT_EQ (p.process (v), v);
        EXPECT_EQ (zl, v);
        EXPECT_EQ (zr, -v);
    }
}

TEST (Filters, StereoCascadeEqualsTwoBiquadCascadesBitForBit)
{
    StereoCascade stereo;
    std::array<Biquad, 4> left, right;
    for (int k = 0; k < 4; ++k)
    {
        // setSection loads section k for both lanes. The reference is two independent four-biquad
        // chains with the same coefficients.
        stereo.setSection (k, networks::cascade[k]);
        left[(std::size_t) k].setCoefficients (networks::cascade[k]);
        right[(std::size_t) k].setCoefficients (networks::cascade[k]);
    }
    const auto xl = noise (11, 20000), xr = noise (12, 20000);
    // run feeds samples from `from` up to but not including `to`, and asserts that each stereo
    // output equals the chained biquads exactly, reporting the sample index on failure.
    const auto run = [&] (std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
        {
            double zl = 0.0, zr = 0.0;
            stereo.process (xl[i], xr[i], zl, zr);
            double yl = xl[i], yr = xr[i];
            for (auto& f : left)
                yl = f.process (yl);
            for (auto& f : right)
                yr = f.process (yr);
            ASSERT_EQ (zl, yl) << i;
            ASSERT_EQ (zr, yr) << i;
        }
    };
    run (0, 10000);

    // Clearing restarts both lanes exactly like clearing the separate sections.
    stereo.clear();
    for (auto& f : left)
        f.clear();
    for (auto& f : right)
        f.clear();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (stereo.a2[k], networks::cascade[k].a2);
    run (10000, 20000);
}
