#include "media/ColourAndLog.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;

TEST(ColourAndLog, WavelengthsMapToVisibleColours)
{
    struct Case {
        double nm;
        float r, g, b;
    } cases[] = {
        {440.0, 0.0f, 0.0f, 1.0f},
        {580.0, 1.0f, 1.0f, 0.0f},
        {380.0, 0.3818f, 0.0f, 0.3818f},
        {700.0, 0.7782f, 0.0f, 0.0f},
        {379.0, 0.0f, 0.0f, 0.0f},
        {781.0, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        RGBColour colour;
        wavelengthToRGB(colour, c.nm);
        EXPECT_NEAR(colour.red, c.r, 1e-3) << c.nm;
        EXPECT_NEAR(colour.green, c.g, 1e-3) << c.nm;
        EXPECT_NEAR(colour.blue, c.b, 1e-3) << c.nm;
    }
}

TEST(ColourAndLog, LogBase2)
{
    EXPECT_DOUBLE_EQ(logBase2(8.0), 3.0);
    EXPECT_DOUBLE_EQ(logBase2(1.0), 0.0);
    EXPECT_TRUE(std::isinf(logBase2(0.0)) && logBase2(0.0) < 0.0);
    EXPECT_TRUE(std::isnan(logBase2(-1.0)));
}
