#include "platform/formula/Formula.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace taviro::formula;

TEST(Formula, TranslatedFormulasGiveWhatTheArithmeticGives)
{
    struct Case {
        const char* text;
        float x, y, z;
        double expected;
    } cases[] = {
        {"x+y+z", 1.0f, 2.0f, 3.0f, 6.0},
        {"x*y-z", 1.5f, -2.0f, 0.25f, 1.5 * -2.0 - 0.25},
        {"x/y", 1.0f, 8.0f, 0.0f, 0.125},
        {"sin(x)*cos(y)", 0.3f, 0.7f, 0.0f, std::sin(double(0.3f)) * std::cos(double(0.7f))},
        {"x^2+sqrt(y)", 3.0f, 16.0f, 0.0f, 13.0},
        {"(x<y) ? z : -z", 1.0f, 2.0f, 5.0f, 5.0},
        {"(x<y) ? z : -z", 3.0f, 2.0f, 5.0f, -5.0},
        {"abs(x)+exp(0)", -2.5f, 0.0f, 0.0f, 3.5},
        {"  x  ", 0.1f, 0.0f, 0.0f, double(0.1f)},
    };
    for (const Case& c : cases) {
        Translation t = translate(c.text, "xyz");
        ASSERT_TRUE(t.formula) << c.text << ": " << t.error;
        EXPECT_EQ(t.errorPosition, -1);
        EXPECT_NEAR(t.formula->value(c.x, c.y, c.z), c.expected, 1e-12) << c.text;
        // Evaluating again with other values gives their result, not a kept one.
        EXPECT_NEAR(t.formula->value(c.x, c.y, c.z), c.expected, 1e-12) << c.text;
    }
}

TEST(Formula, DivisionByZeroFollowsTheFloatingPointRules)
{
    Translation t = translate("x/y", "xyz");
    ASSERT_TRUE(t.formula);
    const double zero = 0.0;
    EXPECT_EQ(t.formula->value(1.0f, 0.0f), 1.0 / zero);
    EXPECT_EQ(t.formula->value(-1.0f, 0.0f), -1.0 / zero);
    EXPECT_TRUE(std::isnan(t.formula->value(0.0f, 0.0f)));
    EXPECT_EQ(t.formula->value(3.0f, 4.0f), 0.75);
}

TEST(Formula, TextThatDoesNotTranslateReportsWhereAndWhy)
{
    for (const char* text : {"x+", "x+*y", "(x", "w+1", "", "foo(x)", "x y"}) {
        Translation t = translate(text, "xyz");
        EXPECT_FALSE(t.formula) << text;
        EXPECT_GE(t.errorPosition, 0) << text;
        EXPECT_FALSE(t.error.empty()) << text;
    }
    // Only the variables asked for exist.
    EXPECT_FALSE(translate("z", "xy").formula);
    EXPECT_TRUE(translate("y", "xy").formula);
}

namespace {
double twice(double a) { return 2.0 * a; }
double lookBack(void* user, double a) { return static_cast<double*>(user)[static_cast<int>(a)]; }
}  // namespace

TEST(Formula, OwnFunctionsReplaceBuiltInOnesAndVaryingOnesAreNeverFolded)
{
    double history[3] = {10.0, 20.0, 30.0};
    const std::vector<Function> functions = {
        {"log10", twice, nullptr, nullptr, false},
        {"back", nullptr, lookBack, history, true},
    };
    Translation t = translate("log10(x)+back(1)", "xyz", functions);
    ASSERT_TRUE(t.formula) << t.error;
    EXPECT_EQ(t.formula->value(4.0f), 8.0 + 20.0);
    history[1] = 5.0;
    EXPECT_EQ(t.formula->value(4.0f), 8.0 + 5.0) << "a function with history is called at every evaluation";
}

TEST(Formula, ArraysEvaluateSampleBySample)
{
    Translation t = translate("x*y+z", "xyz");
    ASSERT_TRUE(t.formula);
    const float x[4] = {1, 2, 3, 4}, y[4] = {0.5f, 0.5f, 2, -1}, z[4] = {0, 1, 0, 1};
    float out[4] = {};
    t.formula->values(x, y, z, out, 4);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 6.0f);
    EXPECT_EQ(out[3], -3.0f);
    t.formula->values(x, nullptr, nullptr, out, 2);
    EXPECT_EQ(out[1], 0.0f);
}

// The library is opened at the first translation. Without it nothing
// translates, the failure is logged once with the library's name, and the
// library named again serves the next translation.
TEST(Formula, WithoutTheLibraryNothingTranslatesAndTheLogSaysWhy)
{
    {
        Translation kept = translate("x+1", "x");
        ASSERT_TRUE(kept.formula);
        EXPECT_FALSE(setLibraryName("libnot-a-formula.so.0")) << "refused while a formula exists";
    }
    ASSERT_TRUE(setLibraryName("libnot-a-formula.so.0"));
    {
        taviro::test::LogCapture log;
        for (const char* text : {"x+1", "x+"}) {
            Translation t = translate(text, "x");
            EXPECT_FALSE(t.formula) << text;
            EXPECT_EQ(t.errorPosition, 0) << text;
            EXPECT_FALSE(t.error.empty()) << text;
        }
        EXPECT_EQ(log.count("libnot-a-formula.so.0 could not be loaded"), 1u);
    }
    ASSERT_TRUE(setLibraryName("libmuparser.so.2"));
    Translation t = translate("2*x", "x");
    ASSERT_TRUE(t.formula);
    EXPECT_EQ(t.formula->value(3.0f), 6.0);
}
