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

// What a direct form I biquad plays from its history once its input falls
// silent: the sum of its squared outputs, which is finite for stable
// coefficients. Past the first two outputs the recursion is free, and the
// sum of its squares is a quadratic form in them (the Lyapunov equation of
// the companion matrix, solved). Pure; any thread.
inline double biquadRingEnergy(const BiquadCoefficients& c, double x1, double x2, double y1, double y2)
{
    const double u0 = c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    const double u1 = c.b2 * x1 - c.a1 * u0 - c.a2 * y1;
    const double p = 1.0 + c.a1 + c.a2, q = 1.0 - c.a1 + c.a2;
    const double d = (1.0 - c.a2) * p * q / (1.0 + c.a2);
    return u0 * u0 + (u1 * u1 + 2.0 * c.a1 * c.a2 / (1.0 + c.a2) * u1 * u0 + c.a2 * c.a2 * u0 * u0) / d;
}

// The output history a direct form I biquad needs after its coefficients
// change from `from` to `to`, so that it goes on from the state it had
// rather than from its last two outputs. Those two outputs hold the old
// filter's momentum: read by a filter whose poles sit near z = 1 (a jump to
// a few hertz), a step between them counts as a slope, which that filter
// integrates into a transient thousands of times the signal.
//
// The old history is read as the state of the state-variable (trapezoidal)
// form of the old filter, and the new history is the one the new filter in
// that form gives from a state carried over, in one of two ways. Carrying
// the integrators' memories suits every jump but those from near Nyquist:
// there the memories hold the ring of a pole next to z = -1, which the old
// filter's output never shows and a lower filter plays at up to 50 times
// the signal. Carrying what the integrators put out at the last sample
// (the band-pass and low-pass of the analog prototype) suits those, and
// fails the other way: a filter near Nyquist needs memories of thousands
// of times the signal to put those out. Of the two the new history is the
// one that leaves the new filter the less to ring out
// (biquadRingEnergy): the transient is the difference between the carried
// state and the state the new filter would have had, and the smaller
// carried ring bounds it the closer.
//
// Leaves y1 and y2 as they are where either filter has no such form (poles
// on or outside the unit circle). x1, x2: the last two inputs. Pure; any
// thread.
inline void carryBiquadHistory(const BiquadCoefficients& from, const BiquadCoefficients& to, double x1, double x2,
                               double& y1, double& y2)
{
    // The prototype's g = tan(w / 2) and damping k, h1 = 1 / (1 + g (g + k)),
    // h2 = g h1, h3 = g h2, and the mix of input, band-pass and low-pass
    // that gives the numerator. With m the two integrators' memories, the
    // band-pass and low-pass of a sample are v = P m + (h2, h3) x with
    // P = [h1, -h2; h2, 1 - h3]; then m' = 2 v - m and y = mix . (x, v).
    struct Form {
        double h1, h2, h3, mx, mb, ml;
        bool ok;
        void step(double& m0, double& m1, double x, double& v0, double& v1) const
        {
            v0 = h1 * m0 - h2 * m1 + h2 * x;
            v1 = h2 * m0 + (1.0 - h3) * m1 + h3 * x;
            m0 = 2.0 * v0 - m0, m1 = 2.0 * v1 - m1;
        }
        // Output from the memories before the sample: y = C m + D x.
        double c0() const { return mb * h1 + ml * h2; }
        double c1() const { return ml * (1.0 - h3) - mb * h2; }
        double d() const { return mx + mb * h2 + ml * h3; }
    };
    auto form = [](const BiquadCoefficients& f) {
        Form m{};
        const double p = 1.0 + f.a1 + f.a2, q = 1.0 - f.a1 + f.a2;
        if (!(p > 0.0 && q > 0.0 && f.a2 < 1.0))
            return m;
        const double g = std::sqrt(p / q), k = 2.0 * (1.0 - f.a2) / (g * q), den = 4.0 / q;
        const double m0 = (f.b0 - f.b1 + f.b2) * den / 4.0;
        const double m2 = (f.b0 + f.b1 + f.b2) * den / (4.0 * g * g) - m0;
        const double m1 = ((f.b0 - m0) * den - m2 * g * g) / g;
        const double h1 = 1.0 / (1.0 + g * (g + k));
        m = {h1, g * h1, g * g * h1, m0, m1, m2, true};
        return m;
    };
    const Form a = form(from), b = form(to);
    if (!a.ok || !b.ok)
        return;
    // The old memories two samples back from the two outputs: y2 = C m + D x2,
    // y1 = C (A m + B x2) + D x1, with A = 2 P - I and B = 2 (h2, h3).
    const double ac0 = a.c0(), ac1 = a.c1(), ad = a.d();
    const double a00 = 2.0 * a.h1 - 1.0, a01 = -2.0 * a.h2, a10 = 2.0 * a.h2, a11 = 1.0 - 2.0 * a.h3;
    const double r0 = y2 - ad * x2, r1 = y1 - (ac0 * 2.0 * a.h2 + ac1 * 2.0 * a.h3) * x2 - ad * x1;
    const double o00 = ac0, o01 = ac1, o10 = ac0 * a00 + ac1 * a10, o11 = ac0 * a01 + ac1 * a11;
    const double det = o00 * o11 - o01 * o10;
    if (!(std::fabs(det) > 0.0))
        return;
    double m0 = (r0 * o11 - o01 * r1) / det, m1 = (o00 * r1 - o10 * r0) / det;
    double v0, v1;
    a.step(m0, m1, x2, v0, v1);
    a.step(m0, m1, x1, v0, v1);
    // The new filter's memories after the last sample, carried as they are
    // or so that it puts out the same v there (P inverted: det P = h1).
    const double u0 = v0 - b.h2 * x1, u1 = v1 - b.h3 * x1;
    const double p0 = ((1.0 - b.h3) * u0 + b.h2 * u1) / b.h1, p1 = (b.h1 * u1 - b.h2 * u0) / b.h1;
    const double carried[2][2] = {{m0, m1}, {2.0 * v0 - p0, 2.0 * v1 - p1}};
    // Back through the new filter: the memories one and two samples before,
    // and the outputs it gave from them.
    const double b00 = 2.0 * b.h1 - 1.0, b01 = -2.0 * b.h2, b10 = 2.0 * b.h2, b11 = 1.0 - 2.0 * b.h3;
    const double bdet = b00 * b11 - b01 * b10;
    if (!(std::fabs(bdet) > 0.0))
        return;
    double best = INFINITY, bestY1 = y1, bestY2 = y2;
    for (const auto& [s0, s1] : carried) {
        double n0 = s0, n1 = s1, out[2];
        for (int i = 0; i < 2; ++i) {
            const double x = i == 0 ? x1 : x2;
            const double w0 = n0 - 2.0 * b.h2 * x, w1 = n1 - 2.0 * b.h3 * x;
            n0 = (b11 * w0 - b01 * w1) / bdet, n1 = (b00 * w1 - b10 * w0) / bdet;
            out[i] = b.c0() * n0 + b.c1() * n1 + b.d() * x;
        }
        const double ring = biquadRingEnergy(to, x1, x2, out[0], out[1]);
        if (std::isfinite(out[0]) && std::isfinite(out[1]) && ring < best)
            best = ring, bestY1 = out[0], bestY2 = out[1];
    }
    y1 = bestY1, y2 = bestY2;
}

}  // namespace taviro
