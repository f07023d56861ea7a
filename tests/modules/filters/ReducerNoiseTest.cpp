#include "ModuleTestSupport.h"
#include "modules/filters/Deconcrisseur.h"
#include "modules/filters/Dither.h"
#include "modules/filters/LadderFilter.h"
#include "modules/filters/MoogVCF.h"
#include "modules/filters/NoiseGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {

std::vector<float> ramp(size_t n, float from, float to)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = from + (to - from) * float(i) / float(n);
    return v;
}

std::vector<float> impulse(size_t n, float height = 1.0f)
{
    std::vector<float> v(n, 0.0f);
    v[0] = height;
    return v;
}

}  // namespace

TEST(Deconcrisseur, HoldLengthAndStepCountFollowTheParameters)
{
    struct Case {
        double rate, depth;
        int32_t hold, steps;
    } cases[] = {{1.0, 1.0, 0, 1024}, {0.5, 0.5, 50, 32}, {0.99, 0.05, 1, 1}, {0.0, 0.0, 100, 1}};
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* m = h.add<Deconcrisseur>();
        Harness::set(m, Deconcrisseur::sampleRateId, c.rate);
        Harness::set(m, Deconcrisseur::bitDepthId, c.depth);
        EXPECT_EQ(m->holdLength(), c.hold) << c.rate;
        EXPECT_EQ(m->steps(), c.steps) << c.depth;
        // Each taken value is output H + 1 times, on both channels together.
        const auto in = ramp(1024, -1.0f, 1.0f);
        h.feed(m, 0, in);
        h.feed(m, 1, std::vector<float>(1024, 0.5f));
        const auto out = h.render(m, 1024);
        // The counter starts at 0: the first value is taken at sample H.
        const size_t H = static_cast<size_t>(c.hold);
        for (size_t i = 0; i < 1024; ++i) {
            if (i < H) {
                ASSERT_EQ(out[0][i], 0.0f);
                ASSERT_EQ(out[1][i], 0.0f);
                continue;
            }
            const size_t taken = H + (i - H) / (H + 1) * (H + 1);
            const float q = static_cast<float>(int64_t(in[taken] * float(c.steps) + 0.5f)) / float(c.steps);
            ASSERT_EQ(out[0][i], q) << c.rate << " " << i;
            ASSERT_EQ(out[1][i], static_cast<float>(int64_t(0.5f * float(c.steps) + 0.5f)) / float(c.steps));
        }
    }
    // With one step per unit: 0.6 gives 1, -0.6 gives 0, -1.6 gives -1.
    Harness h(44100, 64);
    auto* m = h.add<Deconcrisseur>();
    Harness::set(m, Deconcrisseur::bitDepthId, 0.0);
    h.feed(m, 0, {0.6f, -0.6f, -1.6f});
    const auto out = h.render(m, 3, 0);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 0.0f, -1.0f}));
}

TEST(Deconcrisseur, AShorterHoldEndsAtOnce)
{
    Harness h(44100, 64);
    auto* m = h.add<Deconcrisseur>();
    Harness::set(m, Deconcrisseur::sampleRateId, 0.0);
    h.feed(m, 0, ramp(256, 0.0f, 1.0f));
    const auto first = h.render(m, 64, 0);
    EXPECT_EQ(first, std::vector<float>(64, 0.0f));
    Harness::set(m, Deconcrisseur::sampleRateId, 1.0);
    const auto second = h.render(m, 64, 0);
    EXPECT_NE(second[0], 0.0f);
    EXPECT_NE(second[0], second[1]);
}

TEST(Dither, TruncationAndTheDitheredPathByWordLength)
{
    struct Case {
        int index;
        bool truncate;
        float in, out;
    } cases[] = {
        {0, true, -0.5f, -1.0f}, {0, true, 0.999f, 0.0f}, {0, true, -1.0f, -1.0f},
        {12, true, 0.5f, 0.5f},  {12, true, -1e-9f, -1.0f / 8388608.0f}, {4, true, 1.5f, 1.5f},
        {4, false, 1.5f, 1.0f},  {4, false, -3.0f, -1.0f},
    };
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* m = h.add<Dither>();
        Harness::set(m, Dither::bitDepthId, c.index);
        Harness::setBool(m, Dither::truncateId, c.truncate);
        h.feedConstant(m, 0, c.in);
        const auto out = h.render(m, 256, 0);
        EXPECT_EQ(out[200], c.out) << c.index << " " << c.truncate << " " << c.in;
    }
    // One bit dithered: only -1, 0 or 1, and on average the input.
    Harness h(44100, 64);
    auto* m = h.add<Dither>();
    Harness::set(m, Dither::bitDepthId, 0);
    Harness::set(m, Dither::shapingId, 0.0);
    h.feedConstant(m, 0, 0.3f);
    const auto out = h.render(m, 20000, 0);
    double sum = 0.0;
    for (float v : out) {
        ASSERT_TRUE(v == -1.0f || v == 0.0f || v == 1.0f) << v;
        sum += v;
    }
    EXPECT_NEAR(sum / out.size(), 0.3, 0.03);
}

TEST(NoiseSpectra, WhitePinkTriangularAndShapedErrorsHaveTheirSlopes)
{
    TempDir dir;
    std::ofstream manifest(dir.file("manifest"));
    const size_t n = 1 << 19;
    for (int type : {0, 1, 2}) {
        Harness h(48000, 256);
        auto* m = h.add<NoiseGenerator>();
        Harness::set(m, NoiseGenerator::noiseTypeId, type);
        const std::string path = dir.file("noise" + std::to_string(type));
        writeFloats(path, h.render(m, n, 0));
        manifest << (type == 0 ? "white" : type == 1 ? "pink" : "hptri") << " 48000 " << path << "\n";
    }
    // The requantisation error at 8 bits of a quiet signal, without and
    // with full noise shaping.
    std::vector<float> in(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = 0.2f * std::sin(0.01f * float(i));
    std::string errors;
    for (double s : {0.0, 1.0}) {
        Harness h(48000, 256);
        auto* m = h.add<Dither>();
        Harness::set(m, Dither::bitDepthId, 4);
        Harness::set(m, Dither::shapingId, s);
        h.feed(m, 0, in);
        auto out = h.render(m, n, 0);
        for (size_t i = 0; i < n; ++i)
            out[i] -= in[i];
        const std::string path = dir.file("error" + std::to_string(int(s)));
        writeFloats(path, out);
        errors += " " + path;
    }
    manifest << "shaping 48000" << errors << "\n";
    manifest.close();
    std::string report;
    EXPECT_EQ(runPython(MODLET_TEST_DATA_DIR "/noise_spectra.py", {dir.file("manifest")}, report), 0) << report;
}

TEST(NoiseGenerator, TriggerVariantDrawsOnlyOnExactlyOne)
{
    Harness h(44100, 64);
    auto* m = h.add<NoiseGenerator>(1);
    EXPECT_EQ(m->getTypeId(), "com.taviro.Noise.trigger");
    EXPECT_EQ(m->getChannels(0)[0].name, "Change value trigger");
    std::vector<float> trigger(256, 0.0f);
    trigger[10] = 0.999f;
    trigger[20] = 2.0f;
    trigger[100] = 1.0f;
    std::fill(trigger.begin() + 200, trigger.end(), 1.0f);
    h.feed(m, 0, trigger);
    const auto out = h.render(m, 256, 0);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    for (size_t i = 100; i < 200; ++i)
        ASSERT_EQ(out[i], out[100]) << i;
    EXPECT_NE(out[100], 0.0f);
    for (size_t i = 201; i < 256; ++i)
        ASSERT_NE(out[i], out[i - 1]) << i;  // a new value at every sample
    // A new type shows only at the next trigger.
    Harness g(44100, 64);
    auto* t = g.add<NoiseGenerator>(1);
    std::vector<float> once(128, 0.0f);
    once[0] = 1.0f;
    g.feed(t, 0, once);
    const auto before = g.render(t, 64, 0);
    Harness::set(t, NoiseGenerator::noiseTypeId, 1);
    const auto after = g.render(t, 64, 0);
    EXPECT_EQ(after, std::vector<float>(64, before[0]));
}

TEST(NoiseGenerator, EachModuleDrawsItsOwnSequence)
{
    Harness h(44100, 64);
    auto* a = h.add<NoiseGenerator>();
    auto* b = h.add<NoiseGenerator>();
    EXPECT_NE(h.render(a, 64, 0), h.render(b, 64, 0));
    a->reseed(7);
    b->reseed(7);
    EXPECT_EQ(h.render(a, 64, 0), h.render(b, 64, 0));
}

TEST(MoogVCF, ResponsesMatchTheSectionTransferFunctionEvaluatedByScipy)
{
    TempDir dir;
    std::ofstream manifest(dir.file("manifest"));
    manifest.precision(17);
    int index = 0;
    auto record = [&](MoogVCF* m, Harness& h) {
        h.feed(m, 0, impulse(4096));
        const std::string path = dir.file("m" + std::to_string(index++));
        writeFloats(path, h.render(m, 4096, 0));
        const MoogVCF::Coefficients c = m->current();
        manifest << "moog 48000 " << path << " " << c.f << " " << c.fb << " " << c.g << "\n";
    };
    struct Case {
        double cutoff, resonance;
    } full[] = {{0.58, 2.0}, {0.1, 0.0}, {0.9, 3.5}, {0.0, 1.0}};
    for (const Case& c : full) {
        Harness h(48000, 64);
        auto* m = h.add<MoogVCF>();
        Harness::set(m, MoogVCF::cutoffId, c.cutoff);
        Harness::set(m, MoogVCF::resonanceId, c.resonance);
        record(m, h);
    }
    {
        Harness h(48000, 64);
        auto* m = h.add<MoogVCF>(true);
        h.feedConstant(m, MoogVCF::cutoffInput, 3000.0f);
        h.feedConstant(m, MoogVCF::resonanceInput, 0.4f);
        record(m, h);
    }
    for (float k : {0.0f, 0.9f}) {
        Harness h(48000, 64);
        auto* m = h.add<LadderFilter>();
        h.feedConstant(m, LadderFilter::cutoffInput, 500.0f);
        h.feedConstant(m, LadderFilter::resonanceInput, k);
        h.feed(m, 0, impulse(16384, 1e-3f));
        const std::string path = dir.file("l" + std::to_string(index++));
        writeFloats(path, h.render(m, 16384, 0));
        manifest << "ladder 48000 " << path << " 500 " << k << "\n";
    }
    manifest.close();
    std::string report;
    EXPECT_EQ(runPython(MODLET_TEST_DATA_DIR "/filters_reference.py", {dir.file("manifest")}, report), 0) << report;
}

TEST(MoogVCF, CoefficientsAndLimits)
{
    const MoogVCF::Coefficients d = MoogVCF::coefficients(0.58, 2.0);
    EXPECT_DOUBLE_EQ(d.fb, 2.0 * (1.0 - 0.15 * 0.58 * 0.58));
    EXPECT_NEAR(d.g, 0.0396224, 1e-7);
    EXPECT_EQ(MoogVCF::coefficients(0.0, 1.0).f, 0.05);
    // Basic variant: inputs beyond their ranges act as the bounds.
    auto run = [](float cutoff, float resonance) {
        Harness h(48000, 64);
        auto* m = h.add<MoogVCF>(true);
        h.feedConstant(m, MoogVCF::cutoffInput, cutoff);
        h.feedConstant(m, MoogVCF::resonanceInput, resonance);
        h.feed(m, 0, impulse(512));
        return h.render(m, 512, 0);
    };
    EXPECT_EQ(run(30000.0f, 2.0f), run(24000.0f, 1.0f));
    EXPECT_EQ(run(-5.0f, -1.0f), run(0.0f, 0.0f));
    Harness h(48000, 64);
    auto* m = h.add<MoogVCF>(true);
    EXPECT_EQ(m->getChannels(0)[1].name, "Cutoff Frequency Input (Hz) [0, 24000]");
    EXPECT_EQ(m->getGUIType(), 2);
    EXPECT_EQ(h.render(m, 64, 0), std::vector<float>(64, 0.0f));  // silence in, zeros out
}

TEST(LadderFilter, SettlesToTheInputAtDCAndHoldsAtCutoffZero)
{
    Harness h(48000, 64);
    auto* m = h.add<LadderFilter>();
    h.feedConstant(m, LadderFilter::cutoffInput, 2000.0f);
    h.feedConstant(m, 0, 0.5f);
    EXPECT_NEAR(h.render(m, 4096, 0).back(), 0.5f, 1e-5);
    // Cutoff 0 (unconnected): silence from construction.
    Harness g(48000, 64);
    auto* z = g.add<LadderFilter>();
    g.feedConstant(z, 0, 0.7f);
    EXPECT_EQ(g.render(z, 256, 0), std::vector<float>(256, 0.0f));
    // Resonance 1 acts as 0.994, a cutoff above Nyquist as Nyquist.
    auto run = [](float cutoff, float resonance) {
        Harness f(48000, 64);
        auto* l = f.add<LadderFilter>();
        f.feedConstant(l, LadderFilter::cutoffInput, cutoff);
        f.feedConstant(l, LadderFilter::resonanceInput, resonance);
        f.feed(l, 0, impulse(256));
        return f.render(l, 256, 0);
    };
    EXPECT_EQ(run(1000.0f, 1.0f), run(1000.0f, 0.994f));
    EXPECT_EQ(run(90000.0f, 0.2f), run(24000.0f, 0.2f));
}

TEST(ResonantFilters, AValueThatIsNotFiniteNeverSilencesThemForGood)
{
    for (int which = 0; which < 3; ++which) {
        Harness h(48000, 64);
        Modlet* m = which == 0 ? static_cast<Modlet*>(h.add<MoogVCF>())
                               : which == 1 ? static_cast<Modlet*>(h.add<MoogVCF>(true)) : h.add<LadderFilter>();
        if (which) {
            h.feedConstant(m, 1, 1000.0f);
            h.feedConstant(m, 2, 0.5f);
        }
        std::vector<float> in(256, 0.1f);
        in[5] = std::numeric_limits<float>::quiet_NaN();
        in[70] = std::numeric_limits<float>::infinity();
        h.feed(m, 0, in, 0.1f);
        h.render(m, 256);
        const auto out = h.render(m, 2048, 0);
        EXPECT_TRUE(std::isfinite(out.back())) << which;
        EXPECT_NE(out.back(), 0.0f) << which;
    }
}
