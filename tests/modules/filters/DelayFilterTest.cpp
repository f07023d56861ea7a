/*
 * Runs the delay-line and first-order filter modules through a test harness and checks what they
 * play. One test saves impulse responses with a manifest for a Python script to judge; the others
 * compare renders with each other or with values worked out by hand. A case builds its own
 * harness, sets parameters and feeds inputs before rendering, so nothing carries over between
 * cases. Within one harness, a second render goes on from the state the first left, which the
 * tests of clearing and stopping rely on.
 */
#include "ModuleTestSupport.h"
#include "modules/filters/AllpassFilter.h"
#include "modules/filters/BasicFilter.h"
#include "modules/filters/CombFilter.h"
#include "modules/filters/CrossoverFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {

// n must be at least 1, as the first element is written without a check.
std::vector<float> impulse(size_t n)
{
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// A linear congruential generator, so the same seed gives the same samples in every run. The top
// 24 bits fit a float exactly and land in [-0.5, 0.5): seed 1 steps to 1015568748, shifted to
// 3967065, which gives about -0.2635.
std::vector<float> noise(size_t n, unsigned seed = 1)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
    }
    return v;
}

}  // namespace

// Each case adds one manifest line with the rate, the file of its response and the parameters.
// Apart from one delay length, nothing is compared here: the verdict is the script's.
TEST(DelayFilters, ImpulseResponsesMatchTheirTransferFunctionsEvaluatedByScipy)
{
    TempDir dir;
    std::ofstream manifest(dir.file("manifest"));
    // 17 digits let a double be read back exactly, so the script works with the very values the
    // filters got.
    manifest.precision(17);
    int index = 0;
    auto save = [&](const std::vector<float>& v) {
        const std::string path = dir.file("h" + std::to_string(index++) + ".f32");
        writeFloats(path, v);
        return path;
    };
    const size_t n = 8192;
    // Every first-order type at three frequencies (one-zero types inside
    // their reachable ranges).
    struct BasicCase {
        int type;
        float f;
    };
    std::vector<BasicCase> basic;
    for (float f : {200.0f, 3000.0f, 15000.0f}) {
        for (int t : {0, 1, 4, 5})
            basic.push_back({t, f});
    }
    // At 48000 Hz a quarter of the rate is 12000 Hz. Type 2 reaches only below it and type 3 only
    // above it, so each gets three frequencies on its own side.
    for (float f : {500.0f, 4000.0f, 9000.0f})
        basic.push_back({2, f});
    for (float f : {13000.0f, 17000.0f, 21000.0f})
        basic.push_back({3, f});
    for (const BasicCase& c : basic) {
        Harness h(48000, 64);
        auto* m = h.add<BasicFilter>();
        Harness::set(m, BasicFilter::typeId, c.type);
        h.feedConstant(m, BasicFilter::frequencyInput, c.f);
        h.feed(m, 0, impulse(n));
        manifest << "basic 48000 " << save(h.render(m, n, 0)) << " " << c.type << " " << c.f << "\n";
    }
    for (double g : {0.5, 0.9}) {
        Harness h(44100, 64);
        auto* m = h.add<AllpassFilter>();
        Harness::set(m, AllpassFilter::coefficientId, g);
        h.feedConstant(m, AllpassFilter::delayInput, 10.0f);
        h.feed(m, 0, impulse(n));
        // Rendering comes before delayLength() is read, as the length follows the delay input: 10
        // ms at 44100 Hz is 441 samples.
        const auto out = h.render(m, n, 0);
        EXPECT_EQ(m->delayLength(), 441u);
        manifest << "allpass 44100 " << save(out) << " " << m->delayLength() << " " << g << "\n";
    }
    // Whole, fractional, below one and negative delays; the manifest carries D as it was fed, not
    // as the module limits it.
    for (float D : {1.0f, 5.0f, 7.25f, 12.5f, 30.75f, -0.3f, 0.6f}) {
        Harness h(48000, 64);
        auto* m = h.add<AllpassFilter2>();
        h.feedConstant(m, AllpassFilter2::delayInput, D);
        h.feed(m, 0, impulse(512));
        manifest << "allpass2 48000 " << save(h.render(m, 512, 0)) << " " << D << "\n";
    }
    struct CombCase {
        float ms;
        double fb, damp;
    } combs[] = {{2.0f, 0.5, 0.5}, {5.0f, 0.9, 0.2}, {1.0f, 0.7, 0.8}};
    for (const CombCase& c : combs) {
        Harness h(48000, 64);
        auto* m = h.add<CombFilter>();
        Harness::set(m, CombFilter::feedbackId, c.fb);
        Harness::set(m, CombFilter::dampeningId, c.damp);
        h.feedConstant(m, CombFilter::delayInput, c.ms);
        h.feed(m, 0, impulse(n));
        const auto out = h.render(m, n, 0);
        // The script gets the length in samples that the module reports, not the milliseconds, so
        // the rounding of the time is not judged here.
        manifest << "comb 48000 " << save(out) << " " << m->delayLength() << " " << c.fb << " " << c.damp << "\n";
    }
    struct Comb2Case {
        int D;
        double fb;
        float F;
    } comb2s[] = {{3, 0.5, 0.0f}, {40, 0.8, 2000.0f}, {100, 0.95, 12000.0f}, {1, 0.5, 5000.0f}};
    for (const Comb2Case& c : comb2s) {
        Harness h(48000, 64);
        auto* m = h.add<CombFilter2>();
        Harness::set(m, CombFilter2::feedbackId, c.fb);
        h.feedConstant(m, CombFilter2::delayInput, float(c.D));
        // An F of 0 leaves the frequency input unfed, though the manifest still lists the 0.
        if (c.F > 0.0f)
            h.feedConstant(m, CombFilter2::frequencyInput, c.F);
        h.feed(m, 0, impulse(n));
        manifest << "comb2 48000 " << save(h.render(m, n, 0)) << " " << c.D << " " << c.fb << " " << c.F << "\n";
    }
    for (int type : {0, 1}) {
        for (float fc : {150.0f, 1000.0f, 12000.0f}) {
            Harness h(48000, 64);
            auto* m = h.add<CrossoverFilter>();
            Harness::set(m, CrossoverFilter::typeId, type);
            h.feedConstant(m, CrossoverFilter::frequencyInput, fc);
            h.feed(m, 0, impulse(n));
            const auto out = h.render(m, n);
            const std::string low = save(out[0]);
            manifest << (type ? "xover5 " : "xover1 ") << "48000 " << low << " " << save(out[1]) << " " << fc << "\n";
        }
    }
    // Closing writes out what the stream still buffers; without it the script could read a
    // manifest cut short.
    manifest.close();
    std::string report;
    EXPECT_EQ(runPython(MODLET_TEST_DATA_DIR "/filters_reference.py", {dir.file("manifest")}, report), 0) << report;
}

TEST(BasicFilter, LimitsFollowEachTypesReach)
{
    // "One-Zero LP" below fs/4 acts as fs/4 + 0.001 Hz in blocks; "One-Zero
    // HP" at fs/4 and above as fs/4 - 0.001 Hz.
    auto run = [](int type, float f) {
        // The same noise and a new filter for every call, so two equal renders mean that both
        // frequencies acted as the same one.
        Harness h(48000, 64);
        auto* m = h.add<BasicFilter>();
        Harness::set(m, BasicFilter::typeId, type);
        h.feedConstant(m, BasicFilter::frequencyInput, f);
        h.feed(m, 0, noise(512));
        return h.render(m, 512, 0);
    };
    EXPECT_EQ(run(3, 100.0f), run(3, 5000.0f));
    EXPECT_EQ(run(3, -50.0f), run(3, 100.0f));
    EXPECT_NE(run(3, 100.0f), run(3, 13000.0f));
    // Both lie above 12000 Hz and are held to 11999.999 Hz; 11000 Hz below is within reach and has
    // to sound different.
    EXPECT_EQ(run(2, 13000.0f), run(2, 30000.0f));
    EXPECT_NE(run(2, 11000.0f), run(2, 30000.0f));
    // A frequency of 0 makes the one-pole low pass hold its state.
    Harness h(48000, 64);
    auto* m = h.add<BasicFilter>();
    Harness::set(m, BasicFilter::typeId, BasicFilter::onePoleLP);
    std::vector<float> f(256, 1000.0f);
    // The frequency drops to 0 at sample 128, the start of the third block, so each later output
    // has to repeat sample 127.
    std::fill(f.begin() + 128, f.end(), 0.0f);
    h.feed(m, BasicFilter::frequencyInput, f);
    h.feedConstant(m, 0, 1.0f);
    const auto out = h.render(m, 256, 0);
    for (size_t i = 128; i < 256; ++i)
        ASSERT_EQ(out[i], out[127]) << i;
    EXPECT_EQ(m->getChannels(0)[1].name, "Frequency Input (Hz) [0, 24000]");
}

TEST(BasicFilter, SettingTheTypeClearsTheStateAndBadValuesNeverLatch)
{
    Harness h(48000, 64);
    auto* m = h.add<BasicFilter>();
    Harness::set(m, BasicFilter::typeId, BasicFilter::onePoleLP);
    h.feedConstant(m, BasicFilter::frequencyInput, 100.0f);
    auto* src = h.feedConstant(m, 0, 1.0f);
    h.render(m, 512);
    // With the input now at 0, anything but silence could only come from state kept over the
    // setting of the type below.
    src->after = 0.0f;
    Harness::set(m, BasicFilter::typeId, BasicFilter::onePoleLP);  // the same type
    EXPECT_EQ(h.render(m, 64, 0), std::vector<float>(64, 0.0f));
    for (int type = 0; type < 6; ++type) {
        Harness g(48000, 64);
        auto* f = g.add<BasicFilter>();
        Harness::set(f, BasicFilter::typeId, type);
        survivesHostileInputs(g, f, 2048);
        Harness clean(48000, 64);
        auto* c = clean.add<BasicFilter>();
        Harness::set(c, BasicFilter::typeId, type);
        clean.feed(c, 0, hostileSignal(128));
        clean.feed(c, 1, hostileSignal(128), 1000.0f);
        clean.render(c, 128);
        clean.feedConstant(c, 0, 0.25f);
        // Only the last of 4096 samples is checked: a NaN caught in the recursion would still be
        // there by then.
        const auto out = clean.render(c, 4096, 0);
        EXPECT_TRUE(std::isfinite(out.back())) << type;
    }
}

TEST(AllpassFilter, DelayIsAtLeastTwoSamplesAndFollowsItsInputPerGroupOfEight)
{
    Harness h(44100, 32);
    auto* m = h.add<AllpassFilter>();
    h.feedConstant(m, AllpassFilter::delayInput, 0.0f);
    h.feed(m, 0, impulse(16));
    const auto out = h.render(m, 16, 0);
    // The impulse passes at once with its sign turned and comes back from the line two samples
    // later, the shortest delay, although 0 ms was asked for.
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[2], 1.0f);  // two samples
    EXPECT_EQ(out[1], 0.0f);

    Harness g(44100, 32);
    auto* a = g.add<AllpassFilter>();
    // A time that rises with every sample shows which one was read. Sample 24 gives 2.4 * 44.1 =
    // 105.84, cut to 105; the block's last sample would give 136 and its first the minimum of 2.
    std::vector<float> t(32);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = float(i) / 10.0f;  // 0.0 .. 3.1 ms
    g.feed(a, AllpassFilter::delayInput, t);
    g.render(a, 32);
    // The last group starts at sample 24: 2.4 ms = 105 samples.
    EXPECT_EQ(a->delayLength(), 105u);

    // A time that is not a number at a group's start is no change.
    Harness k(44100, 32);
    auto* b = k.add<AllpassFilter>();
    std::vector<float> u(32, 10.0f);
    u[24] = std::nanf("");
    k.feed(b, AllpassFilter::delayInput, u);
    k.render(b, 32);
    EXPECT_EQ(b->delayLength(), 441u);
}

// The line keeps no value that is not finite: two maxima a delay apart
// overflow b * g + x, and the line keeps 0 there instead, so from then on
// the filter plays what one that never met them plays, in blocks and in
// single samples.
TEST(AllpassFilter, AnOverflowInTheLineIsDroppedNotKeptInBlocksAndSingleSamples)
{
    const size_t n = 512;
    std::vector<float> hostile(n, 0.0f), quiet(n, 0.0f);
    // With a delay of two samples, the maximum stored at sample 0 is read again at sample 2, where
    // adding the second maximum overflows. The line keeps 0 there, as the quiet run does, and from
    // sample 3 both inputs are the same.
    hostile[0] = hostile[2] = std::numeric_limits<float>::max();
    for (size_t i = 3; i < n; ++i)
        hostile[i] = quiet[i] = 0.25f * std::sin(0.1f * float(i));
    auto blocks = [n](const std::vector<float>& in) {
        Harness h(44100, 64);
        auto* m = h.add<AllpassFilter>();
        h.feedConstant(m, AllpassFilter::delayInput, 0.0f);  // two samples
        h.feed(m, 0, in);
        return h.render(m, n, 0);
    };
    auto samples = [n](const std::vector<float>& in) {
        Harness h(44100, 64);
        auto* m = h.add<AllpassFilter>();
        // No graph is used on this path, so the delay input is passed along as a second signal of
        // zeros.
        return Harness::renderSamples(m, {in, std::vector<float>(n, 0.0f)}, n)[0];
    };
    for (int path = 0; path < 2; ++path) {
        const auto x = path ? samples(hostile) : blocks(hostile);
        const auto y = path ? samples(quiet) : blocks(quiet);
        EXPECT_EQ(std::vector<float>(x.begin() + 3, x.end()), std::vector<float>(y.begin() + 3, y.end()))
            << (path ? "single samples" : "blocks");
    }
}

// Start empties the line that earlier blocks filled.
TEST(AllpassFilter, StartEmptiesTheLine)
{
    Harness h(44100, 64);
    auto* m = h.add<AllpassFilter>();
    h.feedConstant(m, AllpassFilter::delayInput, 1.0f);
    auto* src = h.feedConstant(m, AllpassFilter::signalInput, 1.0f);
    h.render(m, 256);
    src->after = 0.0f;
    // The input is silent before start(), so a line left full would be heard: 1 ms is 44 samples
    // of old signal.
    m->start();
    EXPECT_EQ(h.render(m, 256, 0), std::vector<float>(256, 0.0f));
}

TEST(CombFilter, BufferIsOneSecondAndDelaysStayInside)
{
    for (int rate : {11025, 44100}) {
        Harness h(rate, 64);
        auto* m = h.add<CombFilter>();
        // 11025 is not a multiple of four and the buffer is expected at the next one up; 44100
        // already is one.
        EXPECT_EQ(m->bufferLength(), rate == 11025 ? 11028u : 44100u);
        h.feedConstant(m, CombFilter::delayInput, 5000.0f);
        h.render(m, 64);
        EXPECT_EQ(m->delayLength(), m->bufferLength() - 1);
    }
    // Hostile delay and audio never leave a value that is not finite in
    // the loop.
    for (int which = 0; which < 2; ++which) {
        Harness h(48000, 64);
        Modlet* m = which ? static_cast<Modlet*>(h.add<CombFilter2>()) : h.add<CombFilter>();
        Harness::set(m, 0, 0.99);
        h.feed(m, 0, hostileSignal(2000), 0.1f);
        h.feed(m, 1, hostileSignal(2000), 20.0f);
        h.render(m, 2000);
        // The hostile signals end with the first render, so a bad value still going round the loop
        // would show up here.
        const auto out = h.render(m, 8000, 0);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << m->getTypeId();
    }
}

TEST(AllpassFilter2, StopReleasesTheLineAndStartBeginsFromSilence)
{
    Harness h(48000, 64);
    auto* m = h.add<AllpassFilter2>();
    h.feedConstant(m, AllpassFilter2::delayInput, 100.0f);
    h.feedConstant(m, 0, 1.0f);
    h.render(m, 256);  // past the delay: the allpass's history holds the signal
    m->stop();
    // Between stop and start: silence, without a line.
    EXPECT_EQ(h.render(m, 64, 0), std::vector<float>(64, 0.0f));
    m->start();
    const auto out = h.render(m, 64, 0);
    EXPECT_EQ(out[0], 0.0f);
    // A delay beyond the line is served by the longest it holds, on the
    // audio thread without growing.
    Harness g(48000, 64);
    auto* big = g.add<AllpassFilter2>();
    g.feedConstant(big, AllpassFilter2::delayInput, 200000.0f);
    g.feed(big, 0, impulse(1));
    // The impulse must still be inside the line after 4096 samples; a delay that wrapped round to
    // a short one would let it out.
    const auto silent = g.render(big, 4096, 0);
    EXPECT_EQ(silent, std::vector<float>(4096, 0.0f));
}

TEST(CrossoverFilter, FirstOrderBandsAddUpToTheInputAndFifthOrderKeepsItsHistoryWhileSteady)
{
    // fs/4: k = 0, the allpass is one sample of delay.
    Harness h(48000, 64);
    auto* m = h.add<CrossoverFilter>();
    h.feedConstant(m, CrossoverFilter::frequencyInput, 12000.0f);
    const auto in = noise(256);
    h.feed(m, 0, in);
    const auto out = h.render(m, 256);
    // Low is half the sum of a sample and the one before, high half the difference: 0.4 after 0.2
    // gives 0.3 and 0.1, which add up to 0.4. It starts at 1 because sample 0 has none before it.
    for (size_t i = 1; i < 256; ++i) {
        ASSERT_FLOAT_EQ(out[0][i], float(in[i] * 0.5f + in[i - 1] * 0.5f)) << i;
        ASSERT_FLOAT_EQ(out[1][i], float(in[i] * 0.5f - in[i - 1] * 0.5f)) << i;
    }
    EXPECT_NEAR(crossoverFirstOrderK(-3.0f, 24000.0, 1.0 / 48000), -0.98673550175, 1e-9);

    // Fifth order below 0.25 Hz: filters at 0.25 Hz and, the input staying
    // the same, never clears its history (blocks follow on smoothly).
    auto run = [](uint32_t block) {
        Harness g(48000, block);
        auto* x = g.add<CrossoverFilter>();
        Harness::set(x, CrossoverFilter::typeId, 1);
        g.feedConstant(x, CrossoverFilter::frequencyInput, 0.1f);
        g.feed(x, 0, noise(1024, 3));
        return g.render(x, 1024, 0);
    };
    // 1024 samples are 64 blocks in one run and 4 in the other, so a history cleared at block
    // starts would make them differ.
    EXPECT_EQ(run(16), run(256));
    EXPECT_EQ(m->getChannels(0)[1].name, "Crossover Frequency Input (Hz) [0, 24000]");
    EXPECT_EQ(m->getChannels(1)[1].name, "HP Output");
}
