#include "ControlTestSupport.h"
#include "ModuleRoundTrip.h"
#include "modules/control/Counter.h"
#include "modules/control/LFSR.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace taviro;
using namespace taviro::test;

namespace {

// A shift register written from scratch with an array of bits: the
// reference the module must agree with.
struct ReferenceRegister {
    bool bit[32] = {};
    int length = 32;
    bool right = true;
    std::vector<int> taps;
    void load(uint32_t v)
    {
        for (int k = 0; k < 32; ++k)
            bit[k] = (v >> k) & 1u;
    }
    // The bits shown after the step (before the feedback bit is set).
    std::string step()
    {
        bool feedback = false;
        for (int t : taps)
            feedback ^= bit[t];
        bool next[32] = {};
        for (int k = 0; k < 32; ++k) {
            const int from = right ? k + 1 : k - 1;
            next[k] = from >= 0 && from < 32 ? bit[from] : false;
        }
        std::string shown;
        for (int k = 0; k < length; ++k)
            shown += next[k] ? '1' : '0';
        if (feedback)
            next[right ? length - 1 : 0] = true;
        std::copy(next, next + 32, bit);
        return shown;
    }
};

// The outputs of bits 0 .. length-1 at each sample, as texts.
std::vector<std::string> bitTexts(const std::vector<std::vector<float>>& out, int length, size_t samples)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < samples; ++i) {
        std::string t;
        for (int k = 0; k < length; ++k)
            t += out[k][i] == 1.0f ? '1' : (out[k][i] == 0.0f ? '0' : '?');
        texts.push_back(t);
    }
    return texts;
}

}  // namespace

TEST(LFSR, FourBitRegisterWithTwoTapsRunsThroughFifteenStates)
{
    Harness h(44100, 8);
    auto* m = h.add<LFSR>();
    Harness::set(m, LFSR::lengthId, 4);
    Harness::setBool(m, 0, true);
    Harness::setBool(m, 1, true);
    h.feedConstant(m, LFSR::periodInput, 1.0f);
    const auto out = h.render(m, 17);
    const std::vector<std::string> want = {"0000", "0010", "0100", "1000", "0010", "0110", "1100", "1010", "0100",
                                           "1010", "0110", "1110", "1110", "1100", "1000", "0000", "0010"};
    EXPECT_EQ(bitTexts(out, 4, 17), want);
    for (uint32_t k = 4; k < 32; ++k)
        EXPECT_EQ(out[k], std::vector<float>(17, 0.0f)) << "bits from the length on are silent";
}

TEST(LFSR, AgreesWithAReferenceRegisterInBothDirections)
{
    struct Case {
        int length, direction;
        std::vector<int> taps;
        int period;
    } cases[] = {{32, 0, {0, 2, 3, 5}, 1}, {16, 0, {0, 2, 3, 5}, 3}, {7, 1, {6, 5}, 1}, {32, 1, {31, 21, 1, 0}, 2},
                 {5, 0, {}, 1}};
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* m = h.add<LFSR>();
        Harness::set(m, LFSR::lengthId, c.length);
        Harness::set(m, LFSR::directionId, c.direction);
        for (int t : c.taps)
            Harness::setBool(m, t, true);
        h.feedConstant(m, LFSR::periodInput, static_cast<float>(c.period));
        const size_t samples = 600;
        const auto got = bitTexts(h.render(m, samples), c.length, samples);
        ReferenceRegister r;
        r.length = c.length;
        r.right = c.direction == 0;
        r.taps = c.taps;
        r.load(r.right ? 1u << (c.length - 1) : 8388600u);
        std::string shown(c.length, '0');
        for (size_t i = 0; i < samples; ++i) {
            EXPECT_EQ(got[i], shown) << "length " << c.length << " direction " << c.direction << " sample " << i;
            if ((i + 1) % c.period == 0)
                shown = r.step();
        }
        // The one-sample path steps the same way.
        auto* s = h.add<LFSR>();
        Harness::set(s, LFSR::lengthId, c.length);
        Harness::set(s, LFSR::directionId, c.direction);
        for (int t : c.taps)
            Harness::setBool(s, t, true);
        const auto single = bitTexts(
            Harness::renderSamples(s, {std::vector<float>(samples, static_cast<float>(c.period))}, samples), c.length,
            samples);
        EXPECT_EQ(single, got) << c.length;
    }
}

TEST(LFSR, PeriodsResetsAndClicks)
{
    auto firstStep = [](std::vector<float> period, std::vector<float> reset, size_t samples) {
        Harness h(44100, 8);
        auto* m = h.add<LFSR>();
        Harness::set(m, LFSR::lengthId, 4);
        h.feed(m, LFSR::periodInput, std::move(period), 0.0f);
        h.feed(m, LFSR::resetInput, std::move(reset), 0.0f);
        return bitTexts(h.render(m, samples), 4, samples);
    };
    // No taps: the single 1 walks down from bit 2.
    EXPECT_EQ(firstStep(std::vector<float>(8, 4.0f), {}, 8),
              (std::vector<std::string>{"0000", "0000", "0000", "0000", "0010", "0010", "0010", "0010"}));
    EXPECT_EQ(firstStep(std::vector<float>(8, -3.0f), {}, 8), std::vector<std::string>(8, "0000"));
    EXPECT_EQ(firstStep({}, {}, 8), std::vector<std::string>(8, "0000")) << "a period input that has always been 0";
    EXPECT_EQ(firstStep({1, 1, 0, 0, 0.7f, 0.7f}, {}, 6),
              (std::vector<std::string>{"0000", "0010", "0100", "1000", "0000", "0000"}));
    EXPECT_EQ(firstStep(std::vector<float>(6, 1.0f), std::vector<float>(6, 1.0f), 6),
              (std::vector<std::string>{"0000", "0010", "0010", "0010", "0010", "0010"}));
    EXPECT_EQ(LFSR::tapAtPixel(30), 1);
    EXPECT_EQ(LFSR::tapAtPixel(3), 0);
    EXPECT_EQ(LFSR::tapAtPixel(-20), 0);
    EXPECT_EQ(LFSR::tapAtPixel(700), -1);
    Harness h;
    auto* m = h.add<LFSR>();
    EXPECT_EQ(m->getChannels(1)[5].name, "Current LFSR bit  5");
    EXPECT_EQ(m->getParameter(3)->getName(), "Tap Active  3");
    EXPECT_EQ(m->getParameter(13)->getName(), "Tap Active 13");
}

TEST(Counter, CountsWrapsAndResets)
{
    struct Case {
        const char* what;
        float period;
        std::vector<float> reset;
        std::vector<float> out;
    } cases[] = {
        {"a fresh module starts from 0", 2, {}, {0, 1, 1, 2, 2, 3, 3, 4, 4, 1, 1, 2}},
        {"period 1", 1, {}, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
        {"period 0 keeps the last valid one", 0, {}, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
        {"reset truncating to 1", 1, {0, 0, 1.7f, 1, 0, 0, 2, 0.99f, 0, 0, 0, 0}, {1, 2, 1, 1, 2, 3, 4, 1, 2, 3, 4, 1}},
        {"reset holds at the minimum for a period", 3, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        Harness h(44100, 4);
        auto* m = h.add<Counter>();
        // The minimum keeps its default 1: setting it would lift the fresh count.
        Harness::set(m, Counter::maxId, 4);
        h.feedConstant(m, Counter::periodInput, c.period);
        h.feed(m, Counter::resetInput, c.reset);
        EXPECT_EQ(h.render(m, 12, 0), c.out) << c.what;
    }
}

TEST(Counter, PeriodChangesAtBlockStartsInBlocksAndAtOnceInSamples)
{
    Harness h(44100, 4);
    auto* m = h.add<Counter>();
    Harness::set(m, Counter::minId, 0);
    Harness::set(m, Counter::maxId, 100);
    h.feed(m, Counter::periodInput, {1, 1, 3, 3, 3, 3, 3, 3});
    EXPECT_EQ(h.render(m, 8, 0), (std::vector<float>{1, 2, 3, 4, 4, 4, 5, 5}));
    auto* s = h.add<Counter>();
    Harness::set(s, Counter::minId, 0);
    Harness::set(s, Counter::maxId, 100);
    EXPECT_EQ(Harness::renderSamples(s, {{1, 1, 3, 3, 3, 3}}, 6)[0], (std::vector<float>{1, 2, 2, 2, 3, 3}));
}

TEST(Counter, BoundsClampTheCountAndComeFromOSCAndThePanel)
{
    Harness h(44100, 4);
    auto* m = h.add<Counter>();
    Harness::set(m, Counter::maxId, 100);
    Harness::set(m, Counter::minId, 0);
    h.feedConstant(m, Counter::periodInput, 1.0f);
    h.render(m, 12);
    EXPECT_EQ(m->count(), 12);
    Harness::set(m, Counter::maxId, 5);
    EXPECT_EQ(m->count(), 5);
    Harness::set(m, Counter::minId, 7);
    EXPECT_EQ(m->count(), 7);
    m->handleOSCMessage("/c/min_set", {oscInt(3)});
    int32_t lo = 0;
    m->getParameter(Counter::minId)->getValue(lo);
    EXPECT_EQ(lo, 3);
    m->handleOSCMessage("/c/max_set", {oscFloat(3.0f)});
    m->handleOSCMessage("/c/max_set", {oscText("3")});
    m->handleOSCMessage("/c/max_set", {});
    int32_t hi = 0;
    m->getParameter(Counter::maxId)->getValue(hi);
    EXPECT_EQ(hi, 5);
    std::string help;
    ASSERT_TRUE(m->getOSCMethodHelp("max_set", help));
    EXPECT_EQ(help, "Set the max value:\n[int]");

    struct Edit {
        const char* text;
        bool isMin;
        int32_t other;
        bool accepted;
    } edits[] = {{"20", true, 16, false}, {"12abc", true, 16, false}, {"16", false, 16, false},
                 {" -4", true, 16, true}, {"17", false, 16, true},    {"99999999999", false, 16, false},
                 {"", true, 16, false},   {"+3", true, 16, true}};
    for (const Edit& e : edits) {
        int32_t v = 0;
        EXPECT_EQ(Counter::acceptsBound(e.text, e.isMin, e.other, v), e.accepted) << e.text;
    }
    expectLayoutRoundTrip(h, "com.taviro.Counter", [](Modlet* c) {
        Harness::set(c, Counter::minId, -3);
        Harness::set(c, Counter::maxId, 9);
    });
}

// min_set and max_set keep the window's rule, the minimum below the
// maximum, whichever comes first; what they refuse never reaches the
// layout.
TEST(Counter, OSCBoundsKeepTheMinimumBelowTheMaximumInEitherOrder)
{
    struct Step {
        const char* method;
        int32_t value;
    };
    struct Case {
        std::vector<Step> steps;
        int32_t lo, hi;
    };
    const int32_t most = std::numeric_limits<int32_t>::max(), least = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {{{"min_set", most}, {"max_set", least}}, 1, 16},
        {{{"max_set", least}, {"min_set", most}}, 1, 16},
        {{{"min_set", 16}}, 1, 16},
        {{{"max_set", 1}}, 1, 16},
        {{{"max_set", most}, {"min_set", most - 1}}, most - 1, most},
        {{{"min_set", least}, {"max_set", least + 1}}, least, least + 1},
        {{{"min_set", 15}, {"max_set", 14}}, 15, 16},
    };
    for (const Case& c : cases) {
        Harness h(44100, 4);
        auto* m = h.add<Counter>();
        LogCapture log;
        for (const Step& s : c.steps)
            m->handleOSCMessage(std::string("/c/") + s.method, {oscInt(s.value)});
        int32_t lo = 0, hi = 0;
        m->getParameter(Counter::minId)->getValue(lo);
        m->getParameter(Counter::maxId)->getValue(hi);
        EXPECT_EQ(lo, c.lo) << c.steps[0].method << " " << c.steps[0].value;
        EXPECT_EQ(hi, c.hi) << c.steps[0].method << " " << c.steps[0].value;
        EXPECT_LT(lo, hi);
        if (c.lo == 1 && c.hi == 16) {
            EXPECT_TRUE(log.contains("refused")) << c.steps[0].method << " " << c.steps[0].value;
        }
    }
}
