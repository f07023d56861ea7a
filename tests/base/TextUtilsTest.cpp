/*
 * Exercises the text conversions: number parsing and printing, splitting, line reading, musical
 * positions, saturating casts and bounded copies. The parser answers in three places, the returned
 * bool, the out value and errno, and errno is set to 0 before each call whose range report is
 * checked, so an earlier ERANGE cannot pass for a new one. Random inputs come from generators with
 * fixed seeds, so a failing input turns up again on the next run.
 */
#include "base/TextUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

using namespace taviro;

// value is what out must hold after the call even when ok is false: "2e" is rejected but still
// delivers 2.0, the part read before the exponent broke off.
struct ParseCase {
    const char* text;
    double value;
    bool ok;
};

TEST(TStringToDouble, ParsesLocaleIndependentNumbers)
{
    // ok asks that the whole text was used up. Leading blanks are skipped, but the trailing one in
    // "1.5 " makes the call fail with 1.5 stored. A comma works as the decimal point and d as an
    // exponent mark, so "1d2" is 100.
    const ParseCase cases[] = {
        {"  -1,5", -1.5, true}, {"2e3", 2000.0, true}, {"2e", 2.0, false},   {"1.5 ", 1.5, false},
        {"abc", 0.0, false},    {"   ", 0.0, false},   {"+7.25", 7.25, true}, {"1d2", 100.0, true},
        {"0e999999999999", 0.0, true},
    };
    for (const ParseCase& c : cases) {
        double out = -99.0;
        EXPECT_EQ(TStringToDouble(c.text, out), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(out, c.value) << c.text;
    }
}

TEST(TStringToDouble, EmptyTextLeavesValueAndOverflowSaturates)
{
    double out = 42.0;
    EXPECT_FALSE(TStringToDouble("", out));
    EXPECT_EQ(out, 42.0);
    errno = 0;
    EXPECT_TRUE(TStringToDouble("1e400", out));
    // Overflow stores this limit instead of infinity and still returns true, so the bool alone
    // does not tell a caller that the number was out of range.
    EXPECT_EQ(out, 4294967295.0);
    EXPECT_EQ(errno, ERANGE);
    // A huge exponent is applied in one step, not one multiplication per unit.
    errno = 0;
    EXPECT_TRUE(TStringToDouble("1e2000000000", out));
    EXPECT_EQ(out, 4294967295.0);
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_TRUE(TStringToDouble("1e-400", out));
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(errno, ERANGE);
}

TEST(DoubleToString, FormatsAsFilesExpect)
{
    // The shape depends on the value: whole numbers get one decimal, 0.5 gets six, and 1e-7, which
    // six decimals would show as zero, goes to exponent form with 16 decimals.
    EXPECT_EQ(doubleToString(3.0), "3.0");
    EXPECT_EQ(doubleToString(0.5), "0.500000");
    EXPECT_EQ(doubleToString(1e-7), "9.9999999999999995e-08");
    EXPECT_EQ(doubleToString(1.5e12), "1500000000000.0");
    EXPECT_EQ(doubleToString(1.5e12 + 0.5), "1.5000000000005000e+12");
    EXPECT_EQ(doubleToString(-2.0), "-2.0");
}

// Whole numbers skip printf; the text must be printf's all the same.
TEST(DoubleToString, WholeNumbersReadAsPrintfWritesThem)
{
    auto printed = [](double x) {
        char b[128];
        std::snprintf(b, sizeof b, "%.1f", x);
        return std::string(b);
    };
    // Edges of the whole-number path: -0.0 must keep its sign, and the last three are not whole
    // but so close that one decimal shows 0.0, -0.0 and 1.0.
    const double cases[] = {0.0, -0.0, 1.0, -1.0, 7.0, 10.0, -100.0, 4096.0, 65535.0, 1e12, -1e12,
                            999999999999999.0, -999999999999999.0, 1e15, 9007199254740992.0, 1e-17, -1e-17,
                            1.0 + 2.220446049250313e-16};
    for (double x : cases)
        EXPECT_EQ(doubleToString(x), printed(x)) << x;
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const double x = static_cast<double>(static_cast<int64_t>(random() % 2000000000000001ULL) - 1000000000000000LL);
        ASSERT_EQ(doubleToString(x), printed(x)) << x;
    }
    // A short buffer is cut where snprintf cuts it.
    for (size_t size = 1; size <= 10; ++size) {
        char cut[10];
        // size includes the terminating null. For "-12345.0", 8 characters long, size 1 gives an
        // empty text, size 4 gives "-12", and sizes 9 and 10 hold it whole.
        doubleToChars(cut, size, false, -12345.0);
        EXPECT_EQ(std::string(cut), printed(-12345.0).substr(0, size - 1)) << size;
    }
}

TEST(SplitHelpers, SplitFieldsAndSplitDifferOnlyInTheTrailingPiece)
{
    using V = std::vector<std::string>;
    V a, b;
    splitFields("a;;b", ";", a);
    split("a;;b", ";", b);
    EXPECT_EQ(a, (V{"a", "", "b"}));
    EXPECT_EQ(b, (V{"a", "", "b"}));
    a.clear();
    b.clear();
    // With a separator at the end, splitFields reports the empty piece behind it and split drops
    // it. split still keeps an empty piece in front, as ";a" shows below.
    splitFields("a;b;", ";", a);
    split("a;b;", ";", b);
    EXPECT_EQ(a, (V{"a", "b", ""}));
    EXPECT_EQ(b, (V{"a", "b"}));
    b.clear();
    split(";a", ";", b);
    EXPECT_EQ(b, (V{"", "a"}));
    b.clear();
    split("abc", "", b);  // an empty separator never loops
    EXPECT_EQ(b, (V{"abc"}));
    std::string out;
    replaceAll("aXbXc", out, "X", "--");
    EXPECT_EQ(out, "a--b--c");
    replaceAll("abc", out, "", "zz");
    EXPECT_EQ(out, "abc");
    trim(" \tabc \n", out);
    EXPECT_EQ(out, "abc");
}

TEST(GetLine, HandlesEveryLineEnding)
{
    // "\r\n" must count as one ending, or an empty line would come between x and y. The last line
    // has no ending and is still delivered.
    std::istringstream in("x\r\ny\rz");
    std::string line;
    ASSERT_TRUE(getLine(in, line));
    EXPECT_EQ(line, "x");
    ASSERT_TRUE(getLine(in, line));
    EXPECT_EQ(line, "y");
    ASSERT_TRUE(getLine(in, line));
    EXPECT_EQ(line, "z");
    EXPECT_FALSE(getLine(in, line));
}

TEST(ParseMusicalTime, PositionsAndRejections)
{
    MusicalTime t;
    // Bars and beats count from 1, so bar 2 in the default signature starts at (2 - 1) * 4 = 4
    // quarter notes. The text field is written anew with padded beat and tick.
    ASSERT_TRUE(parseMusicalTime(t, "2.1.000"));
    EXPECT_DOUBLE_EQ(t.ppqPosition, 4.0);
    EXPECT_DOUBLE_EQ(t.barStartPpq, 4.0);
    EXPECT_STREQ(t.text, "2.01.000");
    EXPECT_FALSE(parseMusicalTime(t, "1.5.0"));
    EXPECT_FALSE(parseMusicalTime(t, "1.1.120"));
    EXPECT_FALSE(parseMusicalTime(t, "1.1"));
    EXPECT_FALSE(parseMusicalTime(t, nullptr));
    MusicalTime s;
    s.numerator = 6;
    s.denominator = 8;
    ASSERT_TRUE(parseMusicalTime(s, "1.2.30"));
    EXPECT_DOUBLE_EQ(s.ppqPosition, 0.75);
    // Garbage never divides by zero or overflows.
    MusicalTime z;
    z.denominator = 0;
    EXPECT_FALSE(parseMusicalTime(z, "1.1.0"));
    MusicalTime big;
    EXPECT_FALSE(parseMusicalTime(big, "99999999999999999999.1.0"));
}

TEST(SaturatingCast, ClampsAndMapsNaNToZero)
{
    EXPECT_EQ(saturatingCast<int32_t>(1e300), INT32_MAX);
    EXPECT_EQ(saturatingCast<int32_t>(-1e300), INT32_MIN);
    EXPECT_EQ(saturatingCast<int32_t>(std::nan("")), 0);
    EXPECT_EQ(saturatingCast<int32_t>(-3.7), -3);
}

TEST(TStringToDouble, ControlCharactersLongMantissasAndEdges)
{
    // The first literal is split before "12" because a hex escape would swallow the digits after
    // it. "0x10" stops at the x with 0 read, so hex is not accepted.
    const ParseCase cases[] = {
        {"\t\n\x01\x7f" "12", 12.0, true}, {"1.", 1.0, true}, {".5", 0.5, true}, {",25", 0.25, true},
        {"-", 0.0, false},                 {"e5", 0.0, false}, {"+-1", 0.0, false}, {"1e+", 1.0, false},
        {"-0", 0.0, true},                 {"3e-2", 0.03, true}, {"1 2", 1.0, false}, {"0x10", 0.0, false},
    };
    for (const ParseCase& c : cases) {
        double out = -99.0;
        EXPECT_EQ(TStringToDouble(c.text, out), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(out, c.value) << c.text;
    }
    double out = 0.0;
    EXPECT_FALSE(TStringToDouble(static_cast<const char*>(nullptr), out));

    // A mantissa longer than any double saturates like an overflowing exponent.
    errno = 0;
    EXPECT_TRUE(TStringToDouble(std::string(400, '9'), out));
    EXPECT_EQ(out, 4294967295.0);
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_TRUE(TStringToDouble("-" + std::string(6000, '7'), out));
    EXPECT_EQ(out, -4294967295.0);
    EXPECT_EQ(errno, ERANGE);
    // A hugely negative exponent underflows to 0.
    errno = 0;
    EXPECT_TRUE(TStringToDouble("5e-99999999999", out));
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(errno, ERANGE);
    // Long digit strings within range parse normally.
    EXPECT_TRUE(TStringToDouble("0." + std::string(5000, '0') + "1", out));
    EXPECT_GE(out, 0.0);
    EXPECT_TRUE(TStringToDouble("1" + std::string(300, '0'), out));
    EXPECT_NEAR(out, 1e300, 1e286);
}

TEST(TextConversions, GarbageNeverCrashes)
{
    std::mt19937 random(1);
    const std::string alphabet = "0123456789.,eEdD+- \t\x01\x7f\xffx";
    for (int k = 0; k < 20000; ++k) {
        std::string text;
        const size_t n = random() % 24;
        for (size_t i = 0; i < n; ++i)
            text.push_back(alphabet[random() % alphabet.size()]);
        double d = 0.0;
        TStringToDouble(text, d);
        EXPECT_FALSE(std::isnan(d)) << text;
        MusicalTime t;
        // Numerators run from -1 to 7 and denominators from -1 to 998, so zero and negative
        // signatures are tried as well.
        t.numerator = static_cast<int32_t>(random() % 9) - 1;
        t.denominator = static_cast<int32_t>(random() % 1000) - 1;
        if (parseMusicalTime(t, text.c_str())) {
            EXPECT_TRUE(std::isfinite(t.ppqPosition)) << text;
            EXPECT_LT(std::strlen(t.text), sizeof t.text);
        }
        std::vector<std::string> parts;
        split(text, ".", parts);
        splitFields(text, "e", parts);
        std::string out;
        replaceAll(text, out, "1", "22");
        trim(text, out);
    }
}

TEST(ParseMusicalTime, BoundsComeFromTheSignature)
{
    MusicalTime t;
    t.numerator = 3;
    t.denominator = 8;
    // In 3/8 a beat has 120 * 4 / 8 = 60 ticks and a bar 1.5 quarter notes, so this is the last
    // tick of bar 3. The position is 539 / 120, one tick short of 4.5, where bar 4 begins.
    ASSERT_TRUE(parseMusicalTime(t, "3.3.59"));
    EXPECT_EQ(t.bar, 3);
    EXPECT_EQ(t.beat, 3);
    EXPECT_EQ(t.tick, 59);
    EXPECT_DOUBLE_EQ(t.barStartPpq, 3.0 * 2.0 * 4.0 / 8.0);
    EXPECT_DOUBLE_EQ(t.ppqPosition, (59.0 + 60.0 * (2.0 + 3.0 * 2.0)) / 120.0);
    EXPECT_STREQ(t.text, "3.03.059");
    // The copy shows that a rejected text leaves the last good position in place.
    MusicalTime before = t;
    EXPECT_FALSE(parseMusicalTime(t, "3.4.0"));
    EXPECT_FALSE(parseMusicalTime(t, "3.1.60"));
    EXPECT_FALSE(parseMusicalTime(t, "3.1"));
    EXPECT_EQ(t.bar, before.bar);
    EXPECT_DOUBLE_EQ(t.ppqPosition, before.ppqPosition);
    // No lower bound: bar 0 and negative ticks are taken as written.
    ASSERT_TRUE(parseMusicalTime(t, "0.1.-5"));
    EXPECT_DOUBLE_EQ(t.barStartPpq, -1.5);
    MusicalTime wide;
    wide.denominator = 1000;  // fewer than one tick per beat
    EXPECT_FALSE(parseMusicalTime(wide, "1.1.0"));
}

TEST(CopyBounded, AlwaysTerminates)
{
    char small[4] = {'x', 'x', 'x', 'x'};
    copyBounded(small, sizeof small, "abcdef");
    EXPECT_STREQ(small, "abc");
    copyBounded(small, sizeof small, "");
    EXPECT_STREQ(small, "");
    copyBounded(nullptr, 4, "abc");
    EXPECT_EQ(formatString("%d-%s", 7, "x"), "7-x");
}

TEST(ToSystemEncoding, KeepsEveryText)
{
    // The old content must go, and 3000 characters would show a cut by any shorter fixed buffer.
    std::string out = "stale";
    const std::string longText(3000, 'a');
    toSystemEncoding(longText, out);
    EXPECT_EQ(out, longText);
    toSystemEncoding("Gr\xc3\xbc\xc3\x9f", out);
    EXPECT_EQ(out, "Gr\xc3\xbc\xc3\x9f");
}
