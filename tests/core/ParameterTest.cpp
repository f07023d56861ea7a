/*
 * Checks a single Parameter that has no owner, so links and notifications play no part. It can be
 * a number, an integer, a boolean or a text, and a choice list may be put on top, which makes
 * numbers act as indexes into the list. Values reach it through typed setters, steps, snapshots,
 * text or a copy from another parameter; the tests follow how these routes round, limit or refuse
 * input. Small helpers ahead of the tests build parameters and read them back.
 */
#include "core/Parameter.h"

#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <thread>

using namespace taviro;
using taviro::test::LogCapture;

namespace {

Parameter number(double value, double min, double max, ParameterCurve curve = ParameterCurve::linear,
                 uint16_t precision = 2)
{
    return Parameter(nullptr, 1, "n", ParameterGUIKind::slider, true, value, min, max, 0.5, "Hz", precision, curve);
}

// A text parameter with a choice list.
struct Choices : Parameter {
    // The value is stored before the list is added, so a test can hold a value that is no entry,
    // such as "zz".
    explicit Choices(const std::string& value, const std::vector<std::string>& list = {"a", "b", "c"})
        : Parameter(nullptr, 2, "c", value, ParameterGUIKind::choice, true, "", ParameterCurve::linear)
    {
        addChoices(list);
    }
};

// The text for display: it may follow the locale and shows a choice by name.
std::string text(const Parameter& p)
{
    std::string s;
    p.getValue(s);
    return s;
}

// The text for storage: it keeps the decimal point under a comma locale and, for an integer with
// choices, gives the index.
std::string storable(const Parameter& p)
{
    std::string s;
    p.getValueText(s);
    return s;
}

double value(const Parameter& p)
{
    double v = -999.0;
    p.getValue(v);
    return v;
}

double mapped(const Parameter& p, double x)
{
    double v = -999.0;
    EXPECT_TRUE(p.normalizedToValue(x, v));
    return v;
}

}  // namespace

TEST(Parameter, ConstructorsSetTypeRangeAndDefaults)
{
    Parameter n(nullptr, 3, "Level", ParameterGUIKind::slider, true, 0.5, -1.0, 2.0, 0.1, "dB", 3,
                ParameterCurve::squared);
    EXPECT_EQ(n.getType(), ParameterType::number);
    EXPECT_TRUE(n.isPublished());
    EXPECT_TRUE(n.isAutomatable());
    EXPECT_TRUE(n.isActive());
    EXPECT_TRUE(n.isSaveable());
    EXPECT_EQ(n.getUserMin(), -1.0);
    EXPECT_EQ(n.getDefaultUserMax(), 2.0);
    EXPECT_EQ(n.getMutationFactor(), 0.1);
    EXPECT_STREQ(n.getFormat(), "%.3f");
    EXPECT_EQ(n.getDefaultText(), "0.500000");
    EXPECT_FALSE(n.isLockedForRandom());

    Parameter t(nullptr, 4, "Name", "hello", ParameterGUIKind::textBox, false, "", ParameterCurve::linear);
    EXPECT_EQ(t.getType(), ParameterType::text);
    EXPECT_FALSE(t.isAutomatable());
    EXPECT_TRUE(t.isLockedForRandom());
    EXPECT_EQ(t.getMax(), 0.0);
    EXPECT_EQ(t.getMutationFactor(), 0.0);
    EXPECT_EQ(t.getDefaultText(), "hello");

    Parameter i(nullptr, 5, "Count", 7, ParameterGUIKind::slider, true, "", -3, 9, ParameterCurve::linear);
    EXPECT_EQ(i.getType(), ParameterType::integer);
    EXPECT_EQ(i.getStep(), 1.0);
    EXPECT_EQ(i.getUserMax(), 9.0);
    EXPECT_EQ(i.getDefaultText(), "7");

    Parameter b(nullptr, 6, "On", true, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    EXPECT_EQ(b.getType(), ParameterType::boolean);
    EXPECT_EQ(b.getMax(), 1.0);
    EXPECT_EQ(b.getDefaultText(), "1");
    EXPECT_EQ(b.getOwnerModule(), nullptr);
    EXPECT_TRUE(Parameter::roundBehavior());
}

TEST(Parameter, CurvesMapPositionsOntoTheUserRange)
{
    struct Case {
        ParameterCurve curve;
        double min, max, x, expected;
    };
    // frequency ignores min and max: 20 * 2^(10 * x) gives 640 at 0.5. integerSteps cuts 0..4 into
    // five equal bands, so 0.19 * 5 = 0.95 falls to 0 and 0.2 * 5 = 1 gives 1; positions of 1 and
    // above are held at 4. decibelWarped follows 20 * log10(1 + 9 * x) here, about 14.8 at 0.5.
    const Case cases[] = {
        {ParameterCurve::linear, 0, 10, 0.5, 5.0},
        {ParameterCurve::squared, 0, 10, 0.5, 2.5},
        {ParameterCurve::cubed, 0, 10, 0.5, 1.25},
        {ParameterCurve::cubedDecibel, 0, 10, 0.5, 1.25},
        {ParameterCurve::frequency, 0, 10, 0.0, 20.0},
        {ParameterCurve::frequency, 0, 10, 0.5, 640.0},
        {ParameterCurve::frequency, 0, 10, 1.0, 20480.0},
        {ParameterCurve::integerSteps, 0, 4, 0.19, 0.0},
        {ParameterCurve::integerSteps, 0, 4, 0.2, 1.0},
        {ParameterCurve::integerSteps, 0, 4, 0.99, 4.0},
        {ParameterCurve::integerSteps, 0, 4, 1.0, 4.0},
        {ParameterCurve::integerSteps, 0, 4, 7.0, 4.0},
        {ParameterCurve::decibelWarped, 0, 20, 0.0, 0.0},
        {ParameterCurve::decibelWarped, 0, 20, 1.0, 20.0},
        {ParameterCurve::decibelWarped, 0, 20, 0.5, 20.0 * std::log10(1.0 + 9.0 * 0.5)},
    };
    for (const Case& c : cases) {
        const Parameter p = number(c.min, c.min, c.max, c.curve);
        EXPECT_NEAR(mapped(p, c.x), c.expected, 1e-9) << "curve " << static_cast<int>(c.curve) << " at " << c.x;
    }

    // The way back: sqrt(2.5 / 10) is 0.5, and 640 / 20 = 32 = 2^5 is 5 of 10 octaves.
    Parameter squared = number(2.5, 0, 10, ParameterCurve::squared);
    EXPECT_NEAR(squared.valueToNormalized(), 0.5, 1e-12);
    Parameter frequency = number(640.0, 0, 10, ParameterCurve::frequency);
    EXPECT_NEAR(frequency.valueToNormalized(), 0.5, 1e-12);
    // With min equal to max the position would be a division by zero, so the answer is set to 0.
    Parameter flat = number(3.0, 3, 3);
    EXPECT_EQ(flat.valueToNormalized(), 0.0);

    // A curve without a mapping leaves the output alone.
    Parameter unknown = number(1.0, 0, 10, static_cast<ParameterCurve>(9));
    double out = 42.0;
    EXPECT_FALSE(unknown.normalizedToValue(0.5, out));
    EXPECT_EQ(out, 42.0);
    EXPECT_EQ(unknown.valueToNormalized(), 0.0);
}

TEST(Parameter, ValueToNormalizedInvertsEveryContinuousCurve)
{
    // integerSteps is left out because many positions share one value and cannot be told apart
    // again.
    const ParameterCurve curves[] = {ParameterCurve::linear, ParameterCurve::squared, ParameterCurve::cubed,
                                     ParameterCurve::frequency, ParameterCurve::cubedDecibel,
                                     ParameterCurve::decibelWarped};
    for (ParameterCurve c : curves) {
        Parameter p = number(0.0, -12.0, 6.0, c);
        for (double x : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0}) {
            // The frequency curve yields 20 to 20480 here, far outside -12..6, and still comes
            // back intact, so setValue must not clamp to the range.
            p.setValue(mapped(p, x));
            EXPECT_NEAR(p.valueToNormalized(), x, 1e-9) << "curve " << static_cast<int>(c);
        }
    }
}

TEST(Parameter, BooleansFromNumbersAndStrictTrue)
{
    Parameter b(nullptr, 1, "b", false, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    b.setValue(0.7);
    EXPECT_EQ(value(b), 1.0);
    // Strict mode wants a value close to 1: the limit lies between 0.9998 and 0.99995. The float
    // 0.9999f widens to a double slightly below 0.9999 and stays false.
    b.setStrictTrue(true);
    b.setValue(0.7);
    EXPECT_EQ(value(b), 0.0);
    b.setValue(0.9998);
    EXPECT_EQ(value(b), 0.0);
    b.setValue(0.99995);
    EXPECT_EQ(value(b), 1.0);
    b.setValue(0.9999f);
    EXPECT_EQ(value(b), 0.0);
    b.setValue(1.0f);
    EXPECT_EQ(value(b), 1.0);
    EXPECT_EQ(b.valueToNormalized(), 1.0);
}

TEST(Parameter, ChoiceListsReadAndWriteByIndex)
{
    Choices p("b");
    int32_t index = -1;
    EXPECT_TRUE(p.getValue(index));
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(p.valueToNormalized(), 0.5);
    EXPECT_EQ(p.getMax(), 2.0);

    p.setValue(1.6);
    EXPECT_EQ(p.getText(), "c");
    // The literal must reach a text overload. If bool and std::string were the choices, C++ would
    // prefer pointer to bool and pick "a".
    p.setValue("b");
    p.setValue(2.6);  // rounds to 3: past the last entry
    EXPECT_EQ(p.getText(), "b");
    p.setValue(-0.7);  // rounds below 0
    EXPECT_EQ(p.getText(), "b");
    p.setValue(static_cast<int32_t>(3));
    EXPECT_EQ(p.getText(), "b");
    // For a list, a boolean is not an index 0 or 1: true picks the first entry and false the last
    // of these three.
    p.setValue(false);
    EXPECT_EQ(p.getText(), "c");
    p.setValue(true);
    EXPECT_EQ(p.getText(), "a");

    // A value that is no entry reads as absent: outputs stay untouched.
    Choices stray("zz");
    index = 9;
    stray.getValue(index);
    EXPECT_EQ(index, 9);
    EXPECT_EQ(stray.valueToNormalized(), 0.0);
    Choices single("only", {"only"});
    EXPECT_EQ(single.valueToNormalized(), 0.0);
}

TEST(Parameter, SteppingChoicesNumbersIntegersAndBooleans)
{
    Choices c("c");
    // The result says whether the step was taken. Choices stop at the ends: 5 steps down from
    // index 2 land on 0 and count, one more is refused.
    EXPECT_FALSE(c.increment(1));
    EXPECT_TRUE(c.decrement(5));
    EXPECT_EQ(c.getText(), "a");
    EXPECT_FALSE(c.decrement(1));
    EXPECT_TRUE(c.increment(7));
    EXPECT_EQ(c.getText(), "c");

    Parameter n = number(9.0, 0, 10);  // step 0.5
    // 9 + 4 * 0.5 = 11 is cut to 10 and still counts as a step; at 10 there is nowhere to go.
    EXPECT_TRUE(n.increment(4));
    EXPECT_EQ(value(n), 10.0);
    EXPECT_FALSE(n.increment(1));
    EXPECT_TRUE(n.decrement(3));
    EXPECT_EQ(value(n), 8.5);

    Parameter i(nullptr, 1, "i", 8, ParameterGUIKind::slider, true, "", 0, 10, ParameterCurve::linear);
    // An integer takes a step whole or not at all: 8 + 3 would pass 10 and is refused instead of
    // being cut, while 8 + 2 fits.
    EXPECT_FALSE(i.increment(3));
    EXPECT_TRUE(i.increment(2));
    EXPECT_EQ(value(i), 10.0);
    EXPECT_FALSE(i.decrement(11));
    // The range is opened beyond 32 bits so that the integer type, not the user range, sets the
    // limit. INT32_MAX + 5 would overflow; the step reports success though the value stays.
    i.setMax(1e12);
    i.setUserMax(1e12);
    i.setValue(static_cast<int32_t>(INT32_MAX));
    EXPECT_TRUE(i.increment(5));  // saturates instead of overflowing
    EXPECT_EQ(value(i), static_cast<double>(INT32_MAX));

    Parameter b(nullptr, 1, "b", false, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    EXPECT_FALSE(b.decrement(1));
    EXPECT_TRUE(b.increment(1));
    EXPECT_FALSE(b.increment(1));

    Parameter t(nullptr, 1, "t", "free", ParameterGUIKind::textBox, true, "", ParameterCurve::linear);
    EXPECT_FALSE(t.increment(1));
    EXPECT_FALSE(t.decrement(1));
}

TEST(Parameter, UserRangeSettersKeepTheKnobPosition)
{
    Parameter p = number(2.0, 0, 10);
    EXPECT_FALSE(p.setUserMin(10.0));  // equal to max
    EXPECT_FALSE(p.setUserMax(0.0));   // equal to min
    EXPECT_FALSE(p.setUserMin(-1.0));  // below min
    // The value 2 would lie below the new minimum, so the knob position 0.2 is kept and gives 5 +
    // 0.2 * 5 = 6. A value that still fits is kept instead: with 5..9, 6 stays and its position
    // becomes 0.25.
    EXPECT_TRUE(p.setUserMin(5.0));
    EXPECT_EQ(p.getUserMin(), 5.0);
    EXPECT_NEAR(value(p), 6.0, 1e-12);  // position 0.2 of 5..10
    EXPECT_FALSE(p.setUserMax(4.0));    // below the user min
    EXPECT_TRUE(p.setUserMax(9.0));     // value 6 stays inside
    EXPECT_NEAR(value(p), 6.0, 1e-12);

    Parameter i(nullptr, 1, "i", 8, ParameterGUIKind::slider, true, "", 0, 10, ParameterCurve::linear);
    EXPECT_TRUE(i.setUserMax(5.0));
    EXPECT_EQ(value(i), 4.0);  // position 0.8 of 0..5

    Parameter b(nullptr, 1, "b", false, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    EXPECT_FALSE(b.setUserMin(0.5));
    EXPECT_FALSE(b.setUserMax(0.5));
}

TEST(Parameter, FullRangeMovesTheUserRangeAlong)
{
    Parameter top = number(1.0, 0, 10);
    // A user limit that sits on the full limit moves with it, and so does the default.
    top.setMax(20.0);
    EXPECT_EQ(top.getUserMax(), 20.0);
    EXPECT_EQ(top.getDefaultUserMax(), 20.0);

    Parameter narrowed = number(1.0, 0, 10);
    // Once narrowed, the user maximum no longer follows: 9 leaves it at 8, but 6 pulls it down
    // since it may not exceed the full range.
    ASSERT_TRUE(narrowed.setUserMax(8.0));
    narrowed.setMax(9.0);
    EXPECT_EQ(narrowed.getUserMax(), 8.0);
    narrowed.setMax(6.0);
    EXPECT_EQ(narrowed.getUserMax(), 6.0);

    Parameter bottom = number(1.0, 0, 10);
    bottom.setMin(-5.0);
    EXPECT_EQ(bottom.getUserMin(), -5.0);
    EXPECT_EQ(bottom.getDefaultUserMin(), -5.0);
}

TEST(Parameter, ChoiceEditsAdjustTheMaximum)
{
    Choices p("a", {"a", "b"});
    p.addChoices({"c", "d"});
    EXPECT_EQ(p.getChoices().size(), 4u);
    EXPECT_EQ(p.getMax(), p.getMin() + 3);
    // Inserts ahead of the named entry, giving a, b, b2, c, d; an unknown name inserts nothing.
    EXPECT_TRUE(p.insertChoice("c", "b2"));
    EXPECT_EQ(p.getChoices()[2], "b2");
    EXPECT_FALSE(p.insertChoice("missing", "x"));
    EXPECT_EQ(p.getMax(), 4.0);
    EXPECT_TRUE(p.removeChoice("b2"));
    EXPECT_FALSE(p.removeChoice("b2"));
    EXPECT_FALSE(p.removeChoiceAt(4));
    p.renameChoice("D", 3);
    p.renameChoice("ignored", 9);
    EXPECT_EQ(p.getChoices(), (std::vector<std::string>{"a", "b", "c", "D"}));
    // Later entries move up after each removal, so index 0 empties the list. The empty list is
    // switched off and max returns to 0.
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(p.removeChoiceAt(0));
    EXPECT_FALSE(p.hasChoices());
    EXPECT_EQ(p.getMax(), 0.0);

    // insertChoice alone does not turn the list on.
    Parameter plain(nullptr, 1, "t", "x", ParameterGUIKind::textBox, true, "", ParameterCurve::linear);
    EXPECT_TRUE(plain.insertChoice("", "x"));
    EXPECT_FALSE(plain.hasChoices());
}

TEST(Parameter, SnapshotsRestoreTheDefaultRangeWhenUnset)
{
    Parameter p = number(3.0, 0, 10);
    ParameterSnapshot s;
    p.getSnapshot(s, true);
    EXPECT_FALSE(s.userMinSet);
    EXPECT_FALSE(s.userMaxSet);
    EXPECT_EQ(s.numberValue, 3.0);

    // The default changes after the snapshot was taken. As the snapshot has no user range set,
    // applying it brings back the present default 2..8, not the 0..10 in force when it was made.
    // The flag decides whether the value is restored too: 7 stays with false, 3 returns with true.
    p.setDefaultUserRange(2.0, 8.0);
    ASSERT_TRUE(p.setUserMax(9.0));
    p.setValue(7.0);
    p.applySnapshot(s, false);
    EXPECT_EQ(p.getUserMin(), 2.0);
    EXPECT_EQ(p.getUserMax(), 8.0);
    EXPECT_EQ(value(p), 7.0);
    p.applySnapshot(s, true);
    EXPECT_EQ(value(p), 3.0);

    // The saveable flag travels only with the attribute that allows it to change.
    Parameter q = number(1.0, 0, 1);
    q.setSaveable(false);
    ParameterSnapshot t;
    q.getSnapshot(t, false);
    EXPECT_TRUE(t.saveable);
    q.setAttribute(ParameterAttribute::isMutableSaveable, "");
    q.getSnapshot(t, false);
    EXPECT_FALSE(t.saveable);
}

TEST(Parameter, CopyValueGoesThroughTheNormalisedPosition)
{
    Choices list("a");
    for (double position : {0.999, 1.0}) {
        Parameter source = number(position, 0, 1);
        list.copyValueFrom(source);
        EXPECT_EQ(list.getText(), "c") << position;
    }
    Parameter half = number(0.5, 0, 1);
    list.copyValueFrom(half);
    EXPECT_EQ(list.getText(), "b");

    Parameter wide = number(0.0, -100, 100);
    Parameter source = number(0.25, 0, 1);
    wide.copyValueFrom(source);
    EXPECT_EQ(value(wide), -50.0);

    Parameter b(nullptr, 1, "b", false, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    b.copyValueFrom(half);
    EXPECT_EQ(value(b), 1.0);
    b.setStrictTrue(true);
    b.copyValueFrom(half);
    EXPECT_EQ(value(b), 0.0);

    Parameter i(nullptr, 1, "i", 0, ParameterGUIKind::slider, true, "", 0, 10, ParameterCurve::linear);
    Parameter at = number(0.26, 0, 1);
    i.copyValueFrom(at);
    EXPECT_EQ(value(i), 3.0);  // 2.6 rounded

    Parameter t(nullptr, 1, "t", "", ParameterGUIKind::textBox, true, "", ParameterCurve::linear);
    // Between texts the text itself is copied, not the position. Copying a parameter onto itself
    // must leave it as it was.
    t.copyValueFrom(list);
    EXPECT_EQ(t.getText(), "b");
    t.copyValueFrom(t);
    EXPECT_EQ(t.getText(), "b");
}

TEST(Parameter, EqualsAndCopyProperties)
{
    Parameter a = number(1.5, 0, 2);
    Parameter b = number(1.5, 0, 4);
    EXPECT_TRUE(a.equals(b));
    b.setValue(1.0);
    EXPECT_FALSE(a.equals(b));
    Parameter other(nullptr, 9, "n", ParameterGUIKind::slider, true, 1.5, 0, 2, 0.5, "", 2, ParameterCurve::linear);
    EXPECT_FALSE(a.equals(other));

    Choices from("b");
    from.setAttribute("isDisabled", "1");
    int marker = 0;
    from.setPointerAttribute("AudioDataProvider", &marker);
    from.setLockedForRandom(false);
    from.setMutationFactor(0.4);
    Parameter to(nullptr, 2, "c", "", ParameterGUIKind::choice, true, "", ParameterCurve::linear);
    to.setAttribute("stale", "x");
    // Attributes are replaced, not merged, so stale disappears. The choice list, its maximum, the
    // random lock and the current value come across as well.
    to.copyPropertiesFrom(from, true);
    EXPECT_TRUE(to.hasChoices());
    EXPECT_EQ(to.getChoices(), from.getChoices());
    EXPECT_EQ(to.getText(), "b");
    EXPECT_FALSE(to.hasAttribute("stale"));
    EXPECT_TRUE(to.hasAttribute("isDisabled"));
    EXPECT_EQ(to.getPointerAttribute("AudioDataProvider"), &marker);
    EXPECT_FALSE(to.isLockedForRandom());
    EXPECT_EQ(to.getMutationFactor(), 0.4);
    EXPECT_EQ(to.getMax(), 2.0);
}

TEST(Parameter, TextOfNumbersIsLocaleFreeWhenStored)
{
    Parameter p = number(2.0, 0, 10);
    // A whole number gets one decimal, other values six; the precision of 2 is not used here.
    EXPECT_EQ(text(p), "2.0");
    EXPECT_EQ(storable(p), "2.0");
    p.setValue(0.25);
    EXPECT_EQ(text(p), "0.250000");
    EXPECT_EQ(storable(p), "0.250000");

    Parameter whole = number(2.6, 0, 10, ParameterCurve::linear, 0);
    EXPECT_EQ(text(whole), "3");
    // The value is rounded to an index, so 1.4 gives entry 1, "b". Where no entry has that index,
    // as with 3 or -1, the number is shown.
    whole.addChoices({"a", "b", "c"});
    EXPECT_EQ(text(whole), "3");  // index 3 is past the last entry
    whole.setValue(1.4);
    EXPECT_EQ(text(whole), "b");
    whole.setValue(-1.0);
    EXPECT_EQ(text(whole), "-1");

    Parameter i(nullptr, 1, "i", 2, ParameterGUIKind::choice, true, "", 0, 5, ParameterCurve::linear);
    EXPECT_EQ(text(i), "2");
    i.addChoices({"x", "y", "z"});
    EXPECT_EQ(text(i), "z");
    EXPECT_EQ(storable(i), "2");
    Parameter b(nullptr, 1, "b", true, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    EXPECT_EQ(text(b), "1");

    ParameterSnapshot s;
    s.numberValue = 4.0;
    std::string out;
    EXPECT_TRUE(p.snapshotToText(s, out));
    EXPECT_EQ(out, "4.0");
}

TEST(Parameter, DisplayTextKeepsTheLocaleCommaStoredTextNever)
{
    const char* comma[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"};
    const char* found = nullptr;
    // setlocale returns null for a locale that is not installed and changes nothing; the first hit
    // stays active for the whole process.
    for (const char* name : comma)
        if (std::setlocale(LC_NUMERIC, name)) {
            found = name;
            break;
        }
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    Parameter p = number(0.25, 0, 1);
    // Both texts are made before the locale is put back, and the checks run after, so a later test
    // does not inherit the comma.
    const std::string shown = text(p), stored = storable(p);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(shown, "0,250000");
    EXPECT_EQ(stored, "0.250000");
}

TEST(Parameter, TextWritesParseByTypeAndReportFailures)
{
    LogCapture log;
    Parameter n = number(1.0, 0, 10);
    // A text that cannot be parsed is logged and the old value stays. A comma is accepted as the
    // decimal sign, so "1,5" reads as 1.5.
    n.setValue("abc");
    EXPECT_EQ(value(n), 1.0);
    EXPECT_TRUE(log.contains("E:"));
    EXPECT_TRUE(log.contains("Parameter::setValue.str TStringToDouble error"));
    n.setValue("1,5");
    EXPECT_EQ(value(n), 1.5);

    Choices c("a");
    c.setValue("d");
    EXPECT_EQ(c.getText(), "a");
    EXPECT_TRUE(log.contains("Parameter::setValue.str choice isn't there: d"));
    c.setValue("C");  // case-sensitive
    EXPECT_EQ(c.getText(), "a");
    c.setValue("c");
    EXPECT_EQ(c.getText(), "c");

    Parameter b(nullptr, 1, "b", true, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    b.setValue("yes");
    EXPECT_EQ(value(b), 1.0);
    b.setValue("0");
    EXPECT_EQ(value(b), 0.0);
    b.setValue("true");
    EXPECT_EQ(value(b), 1.0);

    // An integer's text is one number inside 32 bits, or nothing changes.
    Parameter i(nullptr, 1, "i", 5, ParameterGUIKind::slider, true, "", 0, 100, ParameterCurve::linear);
    i.setValue("12abc");
    EXPECT_EQ(value(i), 5.0);
    i.setValue("abc");
    EXPECT_EQ(value(i), 5.0);
    i.setValue("99999999999999999999");
    EXPECT_EQ(value(i), 5.0);
    i.setValue("12");
    EXPECT_EQ(value(i), 12.0);

    // Numeric reads of a free text parse it; failures leave the output.
    Parameter t(nullptr, 7, "t", "abc", ParameterGUIKind::textBox, true, "", ParameterCurve::linear);
    double d = 3.0;
    // True does not mean the text was parsed: on failure the error is logged and d keeps its 3.0.
    EXPECT_TRUE(t.getValue(d));
    EXPECT_EQ(d, 3.0);
    EXPECT_TRUE(log.contains("Parameter(7)::getValue TStringToDouble error:abc"));
    t.setValue("-2,5");
    EXPECT_TRUE(t.getValue(d));
    EXPECT_EQ(d, -2.5);
    int32_t k = 0;
    // Reading an integer from free text takes the leading number, unlike writing "12abc" to an
    // integer parameter, which is refused.
    t.setValue("42 apples");
    t.getValue(k);
    EXPECT_EQ(k, 42);
    bool on = false;
    for (const char* falseText : {"0", "false"}) {
        t.setValue(falseText);
        t.getValue(on);
        EXPECT_FALSE(on) << falseText;
    }
    t.setValue("no");
    t.getValue(on);
    EXPECT_TRUE(on);
    t.setValue(3.0);
    EXPECT_EQ(t.getText(), "3.0");
}

TEST(Parameter, TextIntoSnapshotsByType)
{
    LogCapture log;
    ParameterSnapshot s;
    s.numberValue = 9.0;
    Parameter n = number(1.0, 0, 10);
    // Parses into the snapshot field for the parameter's type and leaves the parameter itself
    // alone: n still holds 1.
    n.setValueToBasic(s, "x");
    EXPECT_EQ(s.numberValue, 9.0);
    EXPECT_TRUE(log.contains("Parameter::setValueToBasic TStringToDouble error"));
    n.setValueToBasic(s, "2.5");
    EXPECT_EQ(s.numberValue, 2.5);
    EXPECT_EQ(value(n), 1.0);

    Choices c("a");
    c.setValueToBasic(s, "not a choice");  // no check against the list
    EXPECT_EQ(s.stringValue, "not a choice");

    Parameter b(nullptr, 1, "b", true, ParameterGUIKind::checkbox, true, ParameterCurve::linear);
    s.boolValue = true;
    b.setValueToBasic(s, "false");
    EXPECT_FALSE(s.boolValue);
    // "maybe" does not count as true here, unlike "no" when a boolean is read from free text.
    b.setValueToBasic(s, "maybe");
    EXPECT_FALSE(s.boolValue);

    Parameter i(nullptr, 1, "i", 5, ParameterGUIKind::slider, true, "", 0, 100, ParameterCurve::linear);
    s.intValue = 3;
    i.setValueToBasic(s, "17 left");
    EXPECT_EQ(s.intValue, 3);
    i.setValueToBasic(s, "17");
    EXPECT_EQ(s.intValue, 17);
}

TEST(Parameter, AttributesCopyOutWithoutOverwriting)
{
    Parameter p = number(0, 0, 1);
    EXPECT_FALSE(p.hasAttribute(ParameterAttribute::isFilename));
    p.setAttribute(ParameterAttribute::isFilename, "");
    EXPECT_TRUE(p.hasAttribute(ParameterAttribute::isFilename));
    std::string v = "untouched";
    EXPECT_FALSE(p.getAttribute("missing", v));
    EXPECT_EQ(v, "untouched");
    p.setAttribute(ParameterAttribute::isDisabled, ParameterAttribute::valueTrue);
    std::map<std::string, std::string> attributes{{"isDisabled", "0"}};
    // Fills in missing keys and keeps those the map already has, so the caller's "0" wins over the
    // stored value.
    p.getAttributes(attributes);
    EXPECT_EQ(attributes["isDisabled"], "0");
    EXPECT_EQ(attributes.count("isFilename"), 1u);
    EXPECT_EQ(p.getPointerAttribute("none"), nullptr);
}

TEST(Parameter, TextValuesAreHandedOverWholeAcrossThreads)
{
    Parameter p(nullptr, 1, "t", "", ParameterGUIKind::textBox, true, "", ParameterCurve::linear);
    // Short and long texts alternate because a std::string commonly keeps the short one inside
    // itself and the long one on the heap, so an unguarded read could meet the two forms mixed.
    const std::string shortText(3, 'a');
    const std::string longText(700, 'b');
    constexpr int writes = 50000;
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int k = 0; k < writes; ++k) {
            p.setValue(k % 2 ? shortText : longText);
            // Relaxed order is enough: the counter says how far the writer is and must not lend
            // ordering to the text itself, which Parameter has to guard.
            written.store(k + 1, std::memory_order_relaxed);
        }
    });
    int torn = 0;
    int reads = 0;
    // Read for as long as the writer runs, so the two overlap.
    while (written.load(std::memory_order_relaxed) < writes || reads < 1000) {
        std::string seen;
        p.getValue(seen);
        ++reads;
        if (!(seen.empty() || seen == shortText || seen == longText))
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}
