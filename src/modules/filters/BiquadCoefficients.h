#pragma once
// Second-order filter coefficients after the Audio EQ Cookbook: alpha in
// its bandwidth form (bandwidth in octaves), shelves with the fixed slope
// S = 1, every coefficient divided by a0. Pure; any thread.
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
};

// frequency in hertz, bandwidth in octaves, gain in decibels (peaking and
// shelves), samplePeriod = 1 / sample rate. A type outside 0 to 7 counts
// as the low pass. Values the formulas cannot take give coefficients that
// are not finite; the caller keeps its previous ones then.
inline BiquadCoefficients biquadCoefficients(int type, double frequency, double bandwidth, double gainDb,
                                             double samplePeriod)
{
    const double A = std::pow(10.0, gainDb * 0.025);
    const double w0 = 2.0 * 3.141592653589793 * frequency * samplePeriod;
    const double s = std::sin(w0), c = std::cos(w0);
    const double alpha = s * std::sinh(0.34657359027997264 * bandwidth * w0 / s);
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

}  // namespace taviro
