#include "ModuleTestSupport.h"
#include "modules/filters/FIR.h"
#include "modules/filters/MultitapDelay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

std::vector<float> counting(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(i + 1);
    return v;
}

struct Taps {
    explicit Taps(int mode, int rate = 44100) : h(rate, 64)
    {
        m = h.add<MultitapDelay>();
        Harness::set(m, MultitapDelay::interpolationId, mode);
    }
    Harness h;
    MultitapDelay* m;
};

}  // namespace

TEST(MultitapDelay, WholeDelaysReadTheInputThatManyStepsBackInEveryMode)
{
    for (int mode = 0; mode < 6; ++mode) {
        Taps t(mode);
        t.h.feed(t.m, MultitapDelay::audioInput, counting(256));
        const float delays[4] = {0.0f, 3.0f, 17.0f, 64.0f};
        for (uint32_t k = 0; k < 4; ++k)
            t.h.feedConstant(t.m, MultitapDelay::firstTapInput + k, delays[k]);
        const auto out = t.h.render(t.m, 256);
        for (uint32_t k = 0; k < 4; ++k)
            for (size_t i = 70; i < 256; ++i)
                ASSERT_EQ(out[k][i], float(i + 1) - delays[k]) << mode << " tap " << k << " " << i;
    }
}

TEST(MultitapDelay, FractionalDelaysFollowASlowSine)
{
    // Delay 10.3 samples of a sine at 1/50 of the rate: the interpolating
    // modes read the sine delayed by 10.3 samples, the better ones closer.
    const double w = 2.0 * M_PI / 50.0;
    std::vector<float> in(1024);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(w * double(i)));
    struct Case {
        int mode;
        double tolerance;
    } cases[] = {{2, 1e-2}, {3, 2e-4}, {4, 1e-3}, {5, 1e-4}};
    for (const Case& c : cases) {
        Taps t(c.mode);
        t.h.feed(t.m, MultitapDelay::audioInput, in);
        t.h.feedConstant(t.m, MultitapDelay::firstTapInput, 10.3f);
        const auto out = t.h.render(t.m, in.size(), 0);
        double worst = 0.0;
        for (size_t i = 100; i < in.size(); ++i)
            worst = std::max(worst, std::fabs(out[i] - std::sin(w * (double(i) - 10.3))));
        EXPECT_LT(worst, c.tolerance) << c.mode;
    }
    // Rounding is truncation: 2.9 reads 2 back; linear at 0.5 is the mean.
    Taps r(MultitapDelay::rounding), l(MultitapDelay::linear);
    for (Taps* t : {&r, &l}) {
        t->h.feed(t->m, 0, counting(128));
        t->h.feedConstant(t->m, 1, t == &r ? 2.9f : 0.5f);
    }
    EXPECT_EQ(r.h.render(r.m, 128, 0)[100], 99.0f);
    EXPECT_EQ(l.h.render(l.m, 128, 0)[100], 100.5f);
}

TEST(MultitapDelay, TapsOutsideTheLineReadZeroAndNeverTheNewestSamples)
{
    // 1 ms at 44100 Hz: n = 44, L = 64.
    struct Case {
        int mode;
        float delay;
        bool silent;
    } cases[] = {
        {0, 63.0f, false}, {0, 64.0f, true}, {0, 65.0f, true}, {0, -1.0f, true},
        {2, 62.0f, false}, {2, 63.0f, true}, {3, 61.0f, false}, {3, 62.0f, true},
        {5, 60.0f, false}, {5, 61.0f, true}, {4, -0.5f, true},
    };
    for (const Case& c : cases) {
        Taps t(c.mode);
        Harness::set(t.m, MultitapDelay::sizeId, 1.0);
        t.m->onNonGuiIdle();
        ASSERT_EQ(t.m->lineLength(), 64u);
        t.h.feed(t.m, 0, counting(512));
        t.h.feedConstant(t.m, 1, c.delay);
        const auto out = t.h.render(t.m, 512, 0);
        for (size_t i = 200; i < 512; ++i) {
            if (c.silent)
                ASSERT_EQ(out[i], 0.0f) << c.mode << " " << c.delay << " " << i;
            else
                ASSERT_NEAR(out[i], float(i + 1) - c.delay, 1e-3) << c.mode << " " << c.delay << " " << i;
        }
    }
}

TEST(MultitapDelay, LineLengthIsThePowerOfTwoAboveTheSize)
{
    struct Case {
        double ms;
        uint32_t length;
    } cases[] = {{5000, 262144}, {1, 64}, {1500, 131072}};
    for (const Case& c : cases) {
        Taps t(0);
        Harness::set(t.m, MultitapDelay::sizeId, c.ms);
        EXPECT_EQ(t.m->lineLength(), 262144u);  // served by the idle thread
        t.m->onNonGuiIdle();
        EXPECT_EQ(t.m->lineLength(), c.length) << c.ms;
    }
}

TEST(MultitapDelay, ClearingIsImmediateOrWaitsForTheIdleThread)
{
    for (bool immediate : {false, true}) {
        Taps t(0);
        Harness::setBool(t.m, MultitapDelay::immediateClearId, immediate);
        std::vector<float> trigger(256, 0.0f);
        trigger[100] = 1.0f;
        t.h.feed(t.m, 0, counting(256), 7.0f);
        t.h.feedConstant(t.m, 1, 50.0f);
        t.h.feed(t.m, MultitapDelay::clearInput, trigger);
        auto out = t.h.render(t.m, 256, 0);
        EXPECT_EQ(out[99], 50.0f);
        if (immediate) {
            // The line's old contents are gone, new input arrives 50 later.
            EXPECT_EQ(out[120], 0.0f);
            EXPECT_EQ(out[160], 111.0f);
        } else {
            for (size_t i = 100; i < 256; ++i)
                ASSERT_EQ(out[i], 0.0f) << i;
            EXPECT_TRUE(t.m->clearPending());
            t.m->onNonGuiIdle();
            EXPECT_FALSE(t.m->clearPending());
            out = t.h.render(t.m, 64, 0);
            EXPECT_EQ(out[0], 0.0f);  // cleared
            EXPECT_EQ(out[63], 7.0f);  // written after the clear
        }
    }
}

TEST(MultitapDelay, OscSetsTheSizeForTheNextIdleAndClears)
{
    Taps t(0);
    std::vector<std::string> names;
    t.m->getOSCMethodNames(names);
    EXPECT_EQ(names[names.size() - 2], "delay_size_set");
    EXPECT_EQ(names.back(), "delay_clear");
    std::string help;
    EXPECT_TRUE(t.m->getOSCMethodHelp("delay_size_set", help));
    EXPECT_EQ(help, "Set the delay line size in milliseconds :\n[float|int]");
    t.m->handleOSCMessage("/modlet/delay/delay_size_set", {OSCArgument::fromInt(2000)});
    double v = 0;
    t.m->getParameter(MultitapDelay::sizeId)->getValue(v);
    EXPECT_EQ(v, 2000.0);
    EXPECT_EQ(t.m->lineLength(), 262144u);
    t.m->onNonGuiIdle();
    EXPECT_EQ(t.m->lineLength(), 131072u);
    t.m->handleOSCMessage("/modlet/delay/delay_clear", {});
    EXPECT_TRUE(t.m->clearPending());
}

namespace {

struct Fir {
    Fir() : h(48000, 64) { m = h.add<FIR>(); }
    void zeroes(const std::string& text, double gain = 1.0)
    {
        Parameter* p = m->getParameter(FIR::zeroesId);
        m->setParameter(p, text);
        m->fireParameterUpdate(p, true);
        Harness::set(m, FIR::gainId, gain);
        deliverModuleCommands(h.context);
    }
    std::vector<std::vector<float>> run(const std::vector<float>& in)
    {
        h.feed(m, 0, in);
        return h.render(m, in.size());
    }
    Harness h;
    FIR* m;
};

}  // namespace

TEST(FIR, CoefficientListsParseAsTyped)
{
    struct Case {
        const char* text;
        double gain;
        std::vector<float> response;  // to a unit impulse, first samples
        float latency;
    } cases[] = {
        {"0.25,0.5,0.25", 1.0, {0.25f, 0.5f, 0.25f, 0.0f}, 1.0f},
        {"1,2,1", 4.0, {0.25f, 0.5f, 0.25f, 0.0f}, 1.0f},
        {"1, 2", 1.0, {1.0f, 2.0f, 0.0f}, 0.5f},   // a blank after a comma is fine
        {"1 ,2", 1.0, {2.0f, 0.0f}, 0.0f},          // a blank before one fails the item
        {"1,,2", 1.0, {1.0f, 2.0f, 0.0f}, 0.5f},
        {"1,a,2,", 1.0, {1.0f, 2.0f, 0.0f}, 0.5f},
        {"", 1.0, {0.0f, 0.0f}, 0.0f},
        {"1,0,0,1", 1.0, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f}, 1.5f},
        {"0.5,0.3,0,0.3,0.5", 2.0, {0.25f, 0.15f, 0.0f, 0.15f, 0.25f, 0.0f}, 2.0f},
        {"1,0.5", 1.0, {1.0f, 0.5f, 0.0f}, 0.5f},  // not symmetric: in time order
        {"1,0,2,0", 1.0, {1.0f, 0.0f, 2.0f, 0.0f, 0.0f}, 1.5f},
    };
    for (const Case& c : cases) {
        Fir f;
        f.zeroes(c.text, c.gain);
        std::vector<float> in(64, 0.0f);
        in[0] = 1.0f;
        const auto out = f.run(in);
        for (size_t i = 0; i < c.response.size(); ++i)
            EXPECT_FLOAT_EQ(out[0][i], c.response[i]) << c.text << " " << i;
        EXPECT_EQ(out[1][10], c.latency) << c.text;
    }
    Fir sym;
    sym.zeroes("1,0,0,1");
    EXPECT_TRUE(sym.m->evenZeros());
    Fir asym;
    asym.zeroes("1,0.5");
    EXPECT_FALSE(asym.m->evenZeros());
}

TEST(FIR, FiltersADesignedKernelAsScipyDoes)
{
    std::string kernel;
    ASSERT_EQ(runPython(MODLET_TEST_DATA_DIR "/fir_reference.py", {"design", "63", "0.3"}, kernel), 0) << kernel;
    while (!kernel.empty() && (kernel.back() == '\n' || kernel.back() == '\r'))
        kernel.pop_back();
    Fir f;
    f.zeroes(kernel, 2.0);
    EXPECT_EQ(f.m->order(), 62u);
    EXPECT_FALSE(f.m->evenZeros());  // a low pass has even taps
    std::vector<float> in(4096);
    unsigned seed = 5;
    for (float& v : in) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / float(1 << 24) - 0.5f;
    }
    const auto out = f.run(in)[0];
    TempDir dir;
    writeFloats(dir.file("in"), in);
    writeFloats(dir.file("out"), out);
    std::string report;
    EXPECT_EQ(runPython(MODLET_TEST_DATA_DIR "/fir_reference.py", {"check", dir.file("in"), dir.file("out"), "2", kernel},
                        report),
              0)
        << report;
}

TEST(FIR, StopClearsTheHistoryAndOscReplacesTheList)
{
    Fir f;
    f.zeroes("0.5,0.5");
    f.h.feedConstant(f.m, 0, 1.0f);
    f.h.render(f.m, 64);
    f.m->stop();
    Harness::renderSamples(f.m, {{0.0f}}, 1);
    EXPECT_EQ(Harness::renderSamples(f.m, {{0.0f}}, 1)[0][0], 0.0f);

    for (const std::vector<OSCArgument>& args :
         {std::vector<OSCArgument>{OSCArgument::fromFloat(3.0f)}, std::vector<OSCArgument>{}}) {
        Fir g;
        g.zeroes("1,2,3");
        g.m->handleOSCMessage("/a/b/zeroes_set", args);
        EXPECT_EQ(g.m->getParameter(FIR::zeroesId)->getText(), "");
        deliverModuleCommands(g.h.context);
        EXPECT_EQ(g.m->order(), 0u);
        EXPECT_EQ(g.m->coefficients(), std::vector<float>{0.0f});
    }
    // Until the first rebuild there is no table: silence, no read.
    Harness h(48000, 64);
    auto* fresh = h.add<FIR>();
    h.feedConstant(fresh, 0, 1.0f);
    EXPECT_EQ(h.render(fresh, 64, 0), std::vector<float>(64, 0.0f));
}
