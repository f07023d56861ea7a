#include "media/ColourAndLog.h"

#include <cerrno>
#include <cmath>

namespace taviro {

void wavelengthToRGB(RGBColour& colour, double w)
{
    double r = 0.0, g = 0.0, b = 0.0;
    if (w >= 380.0 && w < 440.0) {
        r = (440.0 - w) / 60.0;
        b = 1.0;
    } else if (w >= 440.0 && w < 490.0) {
        g = (w - 440.0) / 50.0;
        b = 1.0;
    } else if (w >= 490.0 && w < 510.0) {
        g = 1.0;
        b = (510.0 - w) / 20.0;
    } else if (w >= 510.0 && w < 580.0) {
        r = (w - 510.0) / 70.0;
        g = 1.0;
    } else if (w >= 580.0 && w < 645.0) {
        r = 1.0;
        g = (645.0 - w) / 65.0;
    } else if (w >= 645.0 && w <= 780.0) {
        r = 1.0;
    }
    double factor = 0.0;
    if (w >= 380.0 && w < 420.0)
        factor = 0.3 + 0.7 * (w - 380.0) / 40.0;
    else if (w >= 420.0 && w <= 650.0)
        factor = 1.0;
    else if (w > 650.0 && w <= 780.0)
        factor = 0.3 + 0.7 * (780.0 - w) / 130.0;
    auto adjust = [factor](double channel) { return channel == 0.0 ? 0.0 : std::pow(channel * factor, 0.8); };
    colour.red = static_cast<float>(adjust(r));
    colour.green = static_cast<float>(adjust(g));
    colour.blue = static_cast<float>(adjust(b));
}

double logBase2(double x)
{
    errno = 0;
    const double natural = std::log(x);
    if (errno != 0)
        return natural;
    return natural * 1.4426950408889634;
}

}  // namespace taviro
