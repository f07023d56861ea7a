#include "ModuleTestSupport.h"
#include "core/Sync.h"
#include "modules/filters/Envelope.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

struct Graphical {
    explicit Graphical(int variant = 0, int rate = 48000, int block = 512) : h(rate, block)
    {
        env = h.add<Envelope>(variant);
    }
    void points(std::initializer_list<std::pair<double, double>> list)
    {
        for (const auto& [x, y] : list)
            env->addPoint(x, y);
    }
    Harness h;
    Envelope* env;
};

std::vector<float> triggerAt(std::initializer_list<size_t> at, size_t n)
{
    std::vector<float> t(n, 0.0f);
    for (size_t i : at)
        t[i] = 1.0f;
    return t;
}

}  // namespace

TEST(GraphicalEnvelope, CurveTextIsWrittenAndReadAsPairs)
{
    const CurvePointMap points{{0.0, 0.0}, {0.5, 1.0}, {1.25, 0.3}};
    EXPECT_EQ(curveToText(points), "0.0;0.0;0.500000;1.0;1.250000;0.300000;");
    EXPECT_EQ(curveToText({}), "");
    struct Case {
        const char* text;
        CurvePointMap points;
    } cases[] = {
        {"0.0;0.0;0.500000;1.0;1.250000;0.300000;", points},
        {"0.0;0.0;1.0;", {{0.0, 0.0}}},
        {"a;1.0;2.0;0.5;", {{2.0, 0.5}}},
        {"1;0.2;1;0.7;", {{1.0, 0.7}}},  // a repeated x replaces the y
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(curveFromText(c.text), c.points) << c.text;
}

TEST(GraphicalEnvelope, TriggerRampsFromPointToPointThenHoldsWithTheGateOff)
{
    for (double speed : {1.0, 2.0}) {
        Graphical g;
        Harness::set(g.env, Envelope::speedId, speed);
        g.points({{0.0, 0.0}, {0.01, 1.0}, {0.02, 0.5}});
        g.h.feed(g.env, 0, triggerAt({100}, 2048));
        const auto out = g.h.render(g.env, 2048);
        const double segment = 480.0 / speed;  // 10 ms
        for (size_t i = 0; i < 100; ++i)
            ASSERT_EQ(out[0][i], 0.0f) << i;  // ramping from 0 toward (0, 0)
        EXPECT_EQ(out[1][100], 1.0f);
        for (size_t k = 0; k < size_t(segment); ++k)
            ASSERT_NEAR(out[0][100 + k], k / segment, 1e-6) << speed << " " << k;
        const size_t top = 100 + size_t(segment);
        for (size_t k = 0; k < size_t(segment); ++k)
            ASSERT_NEAR(out[0][top + k], 1.0 - 0.5 * k / segment, 1e-6) << speed << " " << k;
        const size_t end = top + size_t(segment);
        EXPECT_EQ(out[1][end - 1], 1.0f);
        for (size_t i = end + 1; i < 2048; ++i) {
            ASSERT_NEAR(out[0][i], 0.5f, 1e-6) << i;
            ASSERT_EQ(out[1][i], 0.0f) << i;
        }
        EXPECT_FALSE(g.env->isRunning());
    }
}

TEST(GraphicalEnvelope, RetriggersEmptyCurvesAndPointsCloserThanASample)
{
    // Only the later of two triggers in a block counts; "Force back to
    // zero" starts its ramp from 0 at the block's first sample.
    for (bool zero : {false, true}) {
        Graphical g;
        Harness::setBool(g.env, Envelope::zeroOnRetriggerId, zero);
        // Up to 0.5 in 48 samples, held until 1 s.
        g.points({{0.0, 0.0}, {0.001, 0.5}, {1.0, 0.5}});
        g.h.feed(g.env, 0, triggerAt({0, 1024 + 10, 1024 + 300}, 4096));
        const auto out = g.h.render(g.env, 4096);
        EXPECT_FLOAT_EQ(out[0][1023], 0.5f);
        // The block of the second trigger ramps from its first sample toward
        // the curve's start (0) at sample 300: from 0.5, or from 0.
        EXPECT_NEAR(out[0][1024 + 150], zero ? 0.0f : 0.25f, 1e-6);
        EXPECT_EQ(out[0][1024], zero ? 0.0f : 0.5f);
        EXPECT_NEAR(out[0][1024 + 300 + 24], 0.25f, 1e-6);
        EXPECT_NEAR(g.env->getPosition(), (4096.0 - 1324.0) / 48000.0, 1e-9);
    }
    Graphical empty;
    empty.h.feed(empty.env, 0, triggerAt({5}, 1024));
    const auto out = empty.h.render(empty.env, 1024);
    EXPECT_EQ(out[1], std::vector<float>(1024, 0.0f));
    EXPECT_EQ(out[0], std::vector<float>(1024, 0.0f));

    // Points a tenth of a sample apart: one-sample jumps to each value.
    Graphical dense;
    const double dt = 1.0 / 480000.0;
    dense.points({{0.0, 0.0}, {dt, 0.2}, {2 * dt, 0.4}, {3 * dt, 0.6}});
    dense.h.feed(dense.env, 0, triggerAt({0}, 512));
    const auto d = dense.h.render(dense.env, 16);
    EXPECT_FLOAT_EQ(d[0][0], 0.2f);
    EXPECT_FLOAT_EQ(d[0][1], 0.4f);
    EXPECT_FLOAT_EQ(d[0][2], 0.6f);
    EXPECT_EQ(d[1][2], 1.0f);
    EXPECT_EQ(d[1][3], 0.0f);
}

TEST(GraphicalEnvelope, BasicVariantLooksUpEachChannel)
{
    // Positions in samples at 48 kHz; the curve from 0.5 s to 1.5 s.
    for (bool zeroPast : {true, false}) {
        Graphical g(1, 48000, 64);
        Harness::setBool(g.env, Envelope::zeroPastLastPointId, zeroPast);
        g.points({{0.5, 0.2}, {1.0, 1.0}, {1.5, 0.0}});
        const float positions[4] = {24000.0f, 36000.0f, 48000.0f, 90000.0f};
        std::vector<float> moving(128, 36000.0f);
        std::fill(moving.begin() + 64, moving.end(), 100.0f);  // before the first point from block 2
        g.h.feed(g.env, 0, moving, 100.0f);
        for (uint32_t k = 1; k < 4; ++k)
            g.h.feedConstant(g.env, k, positions[k]);
        const auto out = g.h.render(g.env, 128);
        EXPECT_FLOAT_EQ(out[0][10], 0.6f);
        EXPECT_FLOAT_EQ(out[1][10], 0.6f);
        EXPECT_FLOAT_EQ(out[2][10], 1.0f);  // exactly on a point
        EXPECT_EQ(out[3][10], 0.0f);        // past the last point, nothing held yet
        EXPECT_FLOAT_EQ(out[0][100], zeroPast ? 0.0f : 0.6f);  // held across blocks
        std::vector<double> cursors;
        g.env->getPositions(cursors);
        ASSERT_EQ(cursors.size(), 4u);
        EXPECT_EQ(cursors[0], 0.0);
        EXPECT_DOUBLE_EQ(cursors[2], 1.0);
        EXPECT_TRUE(g.env->hasMultiplePositions());
    }
}

TEST(GraphicalEnvelope, EditingRefusesDuplicatesAndKeepsOutOfRangeValues)
{
    Graphical g;
    g.env->addPoint(0.5, 0.25);
    g.env->addPoint(0.5, 0.75);  // already there
    g.env->addPoint(0.7, 1.5);   // out of range, kept
    g.env->addPoint(std::nan(""), 0.5);
    g.env->addPoint(0.9, std::nan(""));
    g.env->deletePoint(0.6);  // absent
    EXPECT_EQ(g.env->getPoints(), (CurvePointMap{{0.5, 0.25}, {0.7, 1.5}}));
    g.env->deletePoint(0.5);
    EXPECT_EQ(g.env->getPoints(), (CurvePointMap{{0.7, 1.5}}));
    g.env->setSlideMode(true);
    EXPECT_TRUE(g.env->isSlideMode());
}

TEST(GraphicalEnvelope, CurveTravelsWithLayoutsAndPresets)
{
    for (const char* type : {"com.taviro.GraphicalTriggeredEnvelope", "com.taviro.basic.GraphicalEnvelope_4",
                             "com.taviro.GraphicalTriggeredEnvelopeSynced"}) {
        Harness h(48000, 64);
        expectLayoutRoundTrip(h, type, [](Modlet* m) {
            auto* e = dynamic_cast<Envelope*>(m);
            ASSERT_NE(e, nullptr);
            e->addPoint(0.0, 0.0);
            e->addPoint(0.25, 1.0);
            e->addPoint(2.0, 0.125);
        });
    }
    Graphical g;
    g.points({{0.0, 0.0}, {1.0, 1.0}});
    g.env->addPreset(false, true);
    g.env->addPoint(0.5, 0.3);
    g.env->addPreset(false, true);
    g.env->loadPreset(0);
    EXPECT_EQ(g.env->getPoints(), (CurvePointMap{{0.0, 0.0}, {1.0, 1.0}}));
    EXPECT_TRUE(g.env->editorReloadPending());
    g.env->onNonGuiIdle();
    EXPECT_FALSE(g.env->editorReloadPending());
    g.env->loadPreset(1);
    EXPECT_EQ(g.env->getPoints().size(), 3u);
}

namespace {
struct TestSource : SyncSource {
    std::string getSyncSourceName() const override { return "test source"; }
};
}  // namespace

TEST(GraphicalEnvelope, SyncedVariantPlaysInBeatsOnlyWhileTheTransportPlays)
{
    TestSource source;
    Harness h(48000, 512);
    auto* env = h.add<EnvelopeSynced>();
    EXPECT_TRUE(env->hasFlags(ModletFlags::followsSync));
    env->addPoint(0.0, 0.0);
    env->addPoint(1.0, 1.0);  // one beat
    h.feed(env, 0, triggerAt({0}, 48000));
    // No source: silent, the trigger ignored.
    auto out = h.render(env, 512);
    EXPECT_EQ(out[1], std::vector<float>(512, 0.0f));
    EXPECT_FALSE(env->isRunning());

    env->setSyncSource(&source);
    env->setSyncInfo(&source.getInfo());
    source.getInfo().tempo = 120.0;  // a beat in 0.5 s = 24000 samples
    source.getInfo().playing = 1;
    h.feed(env, 0, triggerAt({0}, 48000));
    out = h.render(env, 12000 + 512 - 12000 % 512);
    EXPECT_NEAR(out[0][12000], 0.5, 1e-4);
    source.getInfo().playing = 0;
    EXPECT_EQ(h.render(env, 512, 0), std::vector<float>(512, 0.0f));
    source.getInfo().playing = 1;
    const auto resumed = h.render(env, 512, 0);
    EXPECT_NEAR(resumed[0], out[0].back() + 1.0 / 24000, 1e-4);  // continues where it was
    env->setSyncInfo(nullptr);
    env->setSyncSource(nullptr);
}
