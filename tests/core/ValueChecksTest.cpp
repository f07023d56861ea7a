// The shared check of values from outside: numbers sent as text (layouts,
// presets, module commands, OSC string arguments) and bounds of a pair.
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/ValueChecks.h"

#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace taviro;
using taviro::test::LogCapture;

namespace {

constexpr double refused = std::numeric_limits<double>::quiet_NaN();

// A parameter of every numeric kind: the amplitude (0 to 3.16, user range
// 0 to 2), an integer (-10 to 10), a wide number (the constant's +-FLT_MAX
// with the user range +-1e8), a choice index (0 to 2) and a bool.
struct Kinds {
    Parameter amplitude{nullptr, 0, "Amplitude", ParameterGUIKind::slider, true, 1.0, 0.0, 3.1622776601683795,
                        0.01, "", 2, ParameterCurve::linear};
    Parameter integer{nullptr, 1, "Steps", 3, ParameterGUIKind::slider, true, "", -10, 10, ParameterCurve::linear};
    Parameter wide{nullptr, 2, "Value", ParameterGUIKind::textBox, true, 0.0, -3.4028234663852886e38,
                   3.4028234663852886e38, 0.01, "", 9, ParameterCurve::linear};
    Parameter choice{nullptr, 3, "Wave", ParameterGUIKind::choice, true, 0.0, 0.0, 2.0, 1.0, "", 0,
                     ParameterCurve::linear};
    Parameter flag{nullptr, 4, "On", false, ParameterGUIKind::checkbox, true, ParameterCurve::linear};
    Kinds()
    {
        amplitude.setUserMax(2.0);
        wide.setUserMin(-1e8);
        wide.setUserMax(1e8);
        choice.addChoices({"Sine", "Saw", "Square"});
    }
};

double valueOf(const Parameter& p)
{
    double v = 0.0;
    p.getValue(v);
    return v;
}

}  // namespace

// Each hostile text through each rule, for each numeric kind: what it sets
// (NaN: refused, the value left as it was).
TEST(ValueChecks, NumbersSentAsTextAreFiniteInsideTheRangeAndNeverWrapped)
{
    struct Case {
        const char* text;
        double clamped[5];  // amplitude, integer, wide, choice, flag: clampToRange
        double user[5];     // the same, refuseOutsideUserRange
    };
    const double big = 3.4028234663852886e38;
    const Case cases[] = {
        {"1e30", {3.1622776601683795, refused, 1e30, 2, refused}, {refused, refused, refused, refused, refused}},
        {"-1e30", {0, refused, -1e30, 0, refused}, {refused, refused, refused, refused, refused}},
        {"1e308", {3.1622776601683795, refused, big, 2, refused}, {refused, refused, refused, refused, refused}},
        {"inf", {refused, refused, refused, refused, refused}, {refused, refused, refused, refused, refused}},
        {"-inf", {refused, refused, refused, refused, refused}, {refused, refused, refused, refused, refused}},
        {"nan", {refused, refused, refused, refused, refused}, {refused, refused, refused, refused, refused}},
        {"1e400", {refused, refused, refused, refused, refused}, {refused, refused, refused, refused, refused}},
        {"4294967296", {3.1622776601683795, refused, 4294967296.0, 2, refused},
         {refused, refused, refused, refused, refused}},
        {"-2147483649", {0, refused, -2147483649.0, 0, refused}, {refused, refused, refused, refused, refused}},
        // The ends of 32-bit integers themselves are integers.
        {"2147483647", {3.1622776601683795, 10, 2147483647.0, 2, refused},
         {refused, refused, refused, refused, refused}},
        {"-2147483648", {0, -10, -2147483648.0, 0, refused}, {refused, refused, refused, refused, refused}},
        {"", {refused, refused, refused, refused, refused}, {refused, refused, refused, refused, refused}},
        {"12abc", {refused, refused, refused, refused, refused}, {refused, refused, refused, refused, refused}},
        // The bounds themselves, and just inside the user range.
        {"0", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"3.1622776601683795", {3.1622776601683795, 3.1622776601683795, 3.1622776601683795, 2, refused},
         {refused, 3.1622776601683795, 3.1622776601683795, refused, refused}},
        {"2", {2, 2, 2, 2, refused}, {2, 2, 2, 2, refused}},
        {"-10", {0, -10, -10, 0, refused}, {refused, -10, -10, refused, refused}},
        {"10", {3.1622776601683795, 10, 10, 2, refused}, {refused, 10, 10, refused, refused}},
        {"1e8", {3.1622776601683795, 10, 1e8, 2, refused}, {refused, refused, 1e8, refused, refused}},
        {"1", {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
        {"true", {refused, refused, refused, refused, 1}, {refused, refused, refused, refused, 1}},
        {" 1,5", {1.5, 1.5, 1.5, 1.5, refused}, {1.5, 1.5, 1.5, 1.5, refused}},
    };
    Kinds k;
    const Parameter* kinds[] = {&k.amplitude, &k.integer, &k.wide, &k.choice, &k.flag};
    for (const Case& c : cases)
        for (int i = 0; i < 5; ++i)
            for (const TextRange range : {TextRange::clampToRange, TextRange::refuseOutsideUserRange}) {
                const bool user = range == TextRange::refuseOutsideUserRange;
                const double expected = user ? c.user[i] : c.clamped[i];
                SCOPED_TRACE(std::string("\"") + c.text + "\" " + kinds[i]->getName() + (user ? " user" : " clamp"));
                double out = -7.0;
                bool clamped = false;
                const TextRefusal r = readParameterText(*kinds[i], c.text, range, out, clamped);
                if (std::isnan(expected)) {
                    EXPECT_NE(r, TextRefusal::none);
                    EXPECT_EQ(out, -7.0) << "a refusal leaves the value alone";
                } else {
                    EXPECT_EQ(r, TextRefusal::none);
                    EXPECT_EQ(out, expected);
                }
            }
    // The integer's own text beyond 32 bits says so.
    double out = 0.0;
    bool clamped = false;
    EXPECT_EQ(readParameterText(k.integer, "4294967296", TextRange::clampToRange, out, clamped),
              TextRefusal::outsideInteger);
    EXPECT_EQ(readParameterText(k.amplitude, "9", TextRange::refuseOutsideUserRange, out, clamped),
              TextRefusal::outsideRange);
}

// The parameter's own text setters (layouts, module commands) and its
// snapshot setter (presets) go through the same check, and every refusal
// and clamp leaves a line naming the parameter and the text.
TEST(ValueChecks, TheParametersTextSettersKeepTheCheckAndLogWhatTheyRefuse)
{
    Kinds k;
    LogCapture log;
    k.amplitude.setValue(std::string("1e30"));
    EXPECT_EQ(valueOf(k.amplitude), 3.1622776601683795);
    EXPECT_TRUE(log.contains("\"Amplitude\" (0) text \"1e30\" clamped to 3.16228"));
    k.amplitude.setValue(std::string("1e400"));
    EXPECT_EQ(valueOf(k.amplitude), 3.1622776601683795);
    EXPECT_TRUE(log.contains("E:"));
    EXPECT_TRUE(log.contains("\"Amplitude\" (0) text \"1e400\" refused: out of range"));
    k.wide.setValue(std::string("1e308"));
    EXPECT_EQ(valueOf(k.wide), 3.4028234663852886e38);
    EXPECT_TRUE(std::isfinite(static_cast<float>(valueOf(k.wide))));
    k.integer.setValue(std::string("4294967296"));
    EXPECT_EQ(valueOf(k.integer), 3.0);
    EXPECT_TRUE(log.contains("\"Steps\" (1) text \"4294967296\" refused: outside 32-bit integers"));
    k.flag.setValue(std::string("yes"));
    EXPECT_TRUE(log.contains("\"On\" (4) text \"yes\" refused: not true, false, 1 or 0"));

    ParameterSnapshot s;
    s.numberValue = 1.0, s.intValue = 4;
    k.amplitude.setValueToBasic(s, "1e30");
    k.integer.setValueToBasic(s, "-4294967296");
    EXPECT_EQ(s.numberValue, 3.1622776601683795);
    EXPECT_EQ(s.intValue, 4);
    k.wide.setValueToBasic(s, "inf");
    EXPECT_EQ(s.numberValue, 3.1622776601683795);

    // A hostile text is cut in the line.
    log.clear();
    k.amplitude.setValue(std::string(5000, '9') + "x");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_LT(log.lines()[0].size(), 300u);
}

// The numbers a message brings as a bound (the texts a window takes are
// the bound check's table in the panel tests): finite, and the minimum
// strictly below the maximum, up to the ends of 32-bit integers.
TEST(ValueChecks, ABoundKeepsTheMinimumStrictlyBelowTheMaximum)
{
    struct Case {
        double v;
        bool isMinimum;
        double other;
        BoundRefusal expected;
    };
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2147483647, true, 16, BoundRefusal::outOfOrder},  {-2147483648.0, false, 1, BoundRefusal::outOfOrder},
        {16, true, 16, BoundRefusal::outOfOrder},          {16, false, 16, BoundRefusal::outOfOrder},
        {15, true, 16, BoundRefusal::none},                {17, false, 16, BoundRefusal::none},
        {-2147483648.0, true, 2147483647, BoundRefusal::none},
        {nan, true, 1, BoundRefusal::notANumber},          {inf, false, 1, BoundRefusal::notANumber},
        {-inf, true, 1, BoundRefusal::notANumber},         {1, true, nan, BoundRefusal::outOfOrder},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkBound(c.v, c.isMinimum, c.other), c.expected) << c.v << (c.isMinimum ? " below " : " above ")
                                                                         << c.other;
    double out = -3.0;
    EXPECT_EQ(checkBound("2147483648", false, 1, true, out), BoundRefusal::notANumber);
    EXPECT_EQ(checkBound("-2147483648", true, 1, true, out), BoundRefusal::none);
    EXPECT_EQ(out, -2147483648.0);
    // A number out of order is refused as the number itself is, leaving out alone.
    EXPECT_EQ(checkBound("16", true, 16, true, out), BoundRefusal::outOfOrder);
    EXPECT_EQ(checkBound("0.5", false, 1, false, out), BoundRefusal::outOfOrder);
    EXPECT_EQ(out, -2147483648.0);
}
