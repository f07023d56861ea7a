#pragma once
// Second-order filter coefficients after the Audio EQ Cookbook: alpha in
// its bandwidth form (bandwidth in octaves), shelves with the fixed slope
// S = 1, every coefficient divided by a0. Pure; any thread.
//
// At and above the Nyquist frequency the formulas give no filter: the sine
// turns negative, which puts the shelves' poles outside the unit circle, and
// the others fold back to a mirrored frequency (or overflow at Nyquist
// itself). A frequency is therefore taken at most a ten-thousandth below
// Nyquist, as the first-order filters take it; below that it stands.
//
// Near Nyquist (and for very wide bands anywhere) the bandwidth term
// overflows: alpha = sin w0 sinh(ln 2 / 2 N w0 / sin w0), and w0 / sin w0
// grows without bound as w0 nears pi. Long before it overflows, the poles
// it gives stand so close to z = 1 and z = -1 that a filter's history can
// no longer be read or carried, and a double no longer tells them from the
// unit circle. The argument of sinh is therefore taken at most where sinh
// reaches 1e4: from 0.966 of Nyquist up for a band of one octave, 0.904
// for three, 0.713 for ten, and for bands wider than 28.6 octaves. Past it
// alpha falls with sin w0 towards Nyquist, so that the filter there passes
// what lies below it, and every frequency, bandwidth and type has finite,
// stable coefficients.
#include <cmath>

namespace taviro {

enum class BiquadType : int {
    lowPass = 0,
    highPass = 1,
    bandPass = 2,  // peak gain 0 dB
    notch = 3,
    peaking = 4,
    lowShelf = 5,
    highShelf = 6,
    allPass = 7
};
constexpr int biquadTypeCount = 8;

struct BiquadCoefficients {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    bool isFinite() const
    {
        return std::isfinite(b0) && std::isfinite(b1) && std::isfinite(b2) && std::isfinite(a1) && std::isfinite(a2);
    }
    // Finite, with both poles strictly inside the unit circle (the
    // stability triangle |a2| < 1, |a1| < 1 + a2): a bandwidth that spans
    // past Nyquist rounds a2 to -1 exactly, which is not.
    bool isStable() const { return isFinite() && a2 < 1.0 && a2 > -1.0 && std::fabs(a1) < 1.0 + a2; }
};

// The highest frequency the formulas take, as a fraction of Nyquist.
constexpr double biquadTopOfNyquist = 0.9999;

// frequency in hertz (above biquadTopOfNyquist of Nyquist taken there),
// bandwidth in octaves (any positive value, infinity too), gain in
// decibels (peaking and shelves), samplePeriod = 1 / sample rate. A type
// outside 0 to 7 counts as the low pass. Values the formulas cannot take
// (not a number; gains far beyond any use) give coefficients that are not
// finite or not stable (isStable); the caller keeps its previous ones then.
inline BiquadCoefficients biquadCoefficients(int type, double frequency, double bandwidth, double gainDb,
                                             double samplePeriod)
{
    const double A = std::pow(10.0, gainDb * 0.025);
    const double top = 0.5 * biquadTopOfNyquist / samplePeriod;
    if (frequency > top)
        frequency = top;
    const double w0 = 2.0 * 3.141592653589793 * frequency * samplePeriod;
    const double s = std::sin(w0), c = std::cos(w0);
    // asinh(1e4); a bandwidth that is not a number stays so.
    constexpr double widest = 9.903487555036127;
    const double x = 0.34657359027997264 * bandwidth * w0 / s;
    const double alpha = s * std::sinh(x > widest ? widest : x);
    const double beta = std::sqrt(2.0 * A) * s;
    double b0, b1, b2, a0, a1, a2;
    switch (static_cast<BiquadType>(type >= 0 && type < biquadTypeCount ? type : 0)) {
    case BiquadType::lowPass:
    default:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::highPass:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::bandPass:
        b0 = alpha, b1 = 0, b2 = -alpha, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::notch:
        b0 = 1, b1 = -2 * c, b2 = 1, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadType::peaking:
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
        break;
    case BiquadType::lowShelf:
        b0 = A * ((A + 1) - (A - 1) * c + beta);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - beta);
        a0 = (A + 1) + (A - 1) * c + beta;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - beta;
        break;
    case BiquadType::highShelf:
        b0 = A * ((A + 1) + (A - 1) * c + beta);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - beta);
        a0 = (A + 1) - (A - 1) * c + beta;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - beta;
        break;
    case BiquadType::allPass:
        b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    }
    const double r = 1.0 / a0;
    return {b0 * r, b1 * r, b2 * r, a1 * r, a2 * r};
}

// The output history a direct form I biquad needs after its coefficients
// change from `from` to `to`, so that it goes on from the state it had
// rather than from its last two outputs. Those two outputs hold the old
// filter's momentum: read by a filter whose poles sit near z = 1 (a jump to
// a few hertz), a step between them counts as a slope, which that filter
// integrates into a transient thousands of times the signal. The old
// history is read as the state of the state-variable (trapezoidal) form of
// the old filter, whose two states keep to the signal's level at any
// frequency, and the new history is the one that the new filter in that
// form would have given from the same state and inputs. Leaves y1 and y2
// as they are where either filter has no such form (poles on or outside
// the unit circle). x1, x2: the last two inputs. Pure; any thread.
inline void carryBiquadHistory(const BiquadCoefficients& from, const BiquadCoefficients& to, double x1, double x2,
                               double& y1, double& y2)
{
    // s' = A s + B x, y = C s + D x, with s the two integrator states.
    struct Form {
        double a00, a01, a10, a11, b0, b1, c0, c1, d;
        bool ok;
    };
    auto form = [](const BiquadCoefficients& f) {
        Form m{};
        const double p = 1.0 + f.a1 + f.a2, q = 1.0 - f.a1 + f.a2;
        if (!(p > 0.0 && q > 0.0 && f.a2 < 1.0))
            return m;
        // The analog prototype's g = tan(w / 2) and damping k, and the mix
        // of input, band-pass and low-pass that gives the numerator.
        const double g = std::sqrt(p / q), k = 2.0 * (1.0 - f.a2) / (g * q), den = 4.0 / q;
        const double m0 = (f.b0 - f.b1 + f.b2) * den / 4.0;
        const double m2 = (f.b0 + f.b1 + f.b2) * den / (4.0 * g * g) - m0;
        const double m1 = ((f.b0 - m0) * den - m2 * g * g) / g;
        const double h1 = 1.0 / (1.0 + g * (g + k)), h2 = g * h1, h3 = g * h2;
        m = {2.0 * h1 - 1.0, -2.0 * h2, 2.0 * h2, 1.0 - 2.0 * h3, 2.0 * h2, 2.0 * h3,
             m1 * h1 + m2 * h2, m2 * (1.0 - h3) - m1 * h2, m0 + m1 * h2 + m2 * h3, true};
        return m;
    };
    const Form a = form(from), b = form(to);
    if (!a.ok || !b.ok)
        return;
    // The old state two samples back from the two outputs: y2 = C s + D x2,
    // y1 = C (A s + B x2) + D x1.
    const double r0 = y2 - a.d * x2, r1 = y1 - (a.c0 * a.b0 + a.c1 * a.b1) * x2 - a.d * x1;
    const double o00 = a.c0, o01 = a.c1, o10 = a.c0 * a.a00 + a.c1 * a.a10, o11 = a.c0 * a.a01 + a.c1 * a.a11;
    const double det = o00 * o11 - o01 * o10;
    if (!(std::fabs(det) > 0.0))
        return;
    double s0 = (r0 * o11 - o01 * r1) / det, s1 = (o00 * r1 - o10 * r0) / det;
    const double inputs[2] = {x2, x1};
    for (const double x : inputs) {
        const double t0 = a.a00 * s0 + a.a01 * s1 + a.b0 * x, t1 = a.a10 * s0 + a.a11 * s1 + a.b1 * x;
        s0 = t0, s1 = t1;
    }
    // Back through the new filter: the states one and two samples before,
    // and the outputs it gave from them.
    const double bdet = b.a00 * b.a11 - b.a01 * b.a10;
    if (!(std::fabs(bdet) > 0.0))
        return;
    double out[2];
    for (int i = 0; i < 2; ++i) {
        const double x = i == 0 ? x1 : x2;
        const double u0 = s0 - b.b0 * x, u1 = s1 - b.b1 * x;
        s0 = (b.a11 * u0 - b.a01 * u1) / bdet, s1 = (b.a00 * u1 - b.a10 * u0) / bdet;
        out[i] = b.c0 * s0 + b.c1 * s1 + b.d * x;
    }
    if (std::isfinite(out[0]) && std::isfinite(out[1]))
        y1 = out[0], y2 = out[1];
}

}  // namespace taviro
