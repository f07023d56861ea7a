#include "core/ModletGroup.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <memory>

using namespace taviro;
using namespace taviro::test;

namespace {

// A root group with modules linked directly (no connectors involved).
struct Graph {
    TestContext context{44100, 64};
    ModletGroup root;
    Graph() { root.init(&context, context.getDSPInfo()); }
    ~Graph()
    {
        // Children are owned by the group.
    }
    template <class T, class... A>
    T* add(A&&... args)
    {
        auto* m = new T(std::forward<A>(args)...);
        m->init(&context, context.getDSPInfo());
        EXPECT_TRUE(root.addModlet(m));
        return m;
    }
    bool link(Modlet* from, uint32_t out, Modlet* to, uint32_t in)
    {
        return root.linkModlets({from->uniqueName(), out, to->uniqueName(), in}, true);
    }
};

}  // namespace

TEST(PullProcessing, FanInSumsProducersAndDisabledProducerGivesItsFirstOutput)
{
    Graph g;
    auto* a = g.add<ConstantSource>(1.0f);
    auto* b = g.add<ConstantSource>(2.5f);
    auto* sum = g.add<GainSum>(1);
    ASSERT_TRUE(g.link(a, 0, sum, 0));
    ASSERT_TRUE(g.link(b, 0, sum, 0));
    const float* out = g.context.pullSample(sum, 0);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ(out[i], 3.5f);

    // Disabled: b hands over its first output block as it stands (2.5).
    b->value = 100.0f;
    b->setEnabled(false);
    g.context.advance();
    out = g.context.pullSample(sum, 0);
    EXPECT_FLOAT_EQ(out[0], 3.5f);
}

TEST(PullProcessing, ProducerPulledByThreeConsumersRunsOncePerCycle)
{
    Graph g;
    auto* src = g.add<ConstantSource>(1.0f);
    auto* a = g.add<PassThrough>();
    auto* b = g.add<PassThrough>();
    auto* c = g.add<PassThrough>();
    auto* sum = g.add<GainSum>(3);
    for (Modlet* m : {static_cast<Modlet*>(a), static_cast<Modlet*>(b), static_cast<Modlet*>(c)})
        ASSERT_TRUE(g.link(src, 0, m, 0));
    ASSERT_TRUE(g.link(a, 0, sum, 0));
    ASSERT_TRUE(g.link(b, 0, sum, 1));
    ASSERT_TRUE(g.link(c, 0, sum, 2));
    const float* out = g.context.pullSample(sum, 0);
    EXPECT_EQ(src->processCount, 1);
    EXPECT_FLOAT_EQ(out[10], 3.0f);
    // A single connection reads the producer's block without a copy.
    EXPECT_EQ(a->sampleInput(0), src->sampleOutput(0));
}

TEST(PullProcessing, FeedbackLoopReadsThePreviousBlock)
{
    Graph g;
    auto* src = g.add<ConstantSource>(1.0f);
    auto* a = g.add<GainSum>(2);  // src + feedback
    auto* b = g.add<PassThrough>();
    ASSERT_TRUE(g.link(src, 0, a, 0));
    ASSERT_TRUE(g.link(b, 0, a, 1));
    ASSERT_TRUE(g.link(a, 0, b, 0));
    // Block 1: b pulls a (busy) and gets a's previous (zero) output.
    EXPECT_FLOAT_EQ(g.context.pullSample(a, 0)[0], 1.0f);
    g.context.advance();
    EXPECT_FLOAT_EQ(g.context.pullSample(a, 0)[0], 2.0f);
    g.context.advance();
    EXPECT_FLOAT_EQ(g.context.pullSample(a, 0)[0], 3.0f);
}

TEST(PullProcessing, MIDIFromTwoProducersIsMergedStablyByOffset)
{
    Graph g;
    auto* a = g.add<MIDISource>();
    auto* b = g.add<MIDISource>();
    auto* sink = g.add<MIDISink>();
    MIDIEvent e;
    e.status = 0x90;
    e.data1 = 1;
    e.sampleOffset = 10;
    a->script.push_back(e);
    e.data1 = 2;
    e.sampleOffset = 5;
    a->script.push_back(e);  // out of order within a producer
    e.data1 = 3;
    e.sampleOffset = 10;
    b->script.push_back(e);
    ASSERT_TRUE(g.link(a, 0, sink, 0));
    ASSERT_TRUE(g.link(b, 0, sink, 0));
    g.context.pullSample(sink, 0);
    ASSERT_EQ(sink->last.size(), 3u);
    EXPECT_EQ(sink->last[0].data1, 2);
    EXPECT_EQ(sink->last[1].data1, 1);  // equal offsets keep connection order
    EXPECT_EQ(sink->last[2].data1, 3);
}

struct FadeCase {
    const char* name;
    int blockSize;
    ProcessingMode to;
    int blocksUntilSteady;
};

class FadeTest : public ::testing::TestWithParam<FadeCase> {};

TEST_P(FadeTest, ModeChangeFadesOverTheFadeLength)
{
    const FadeCase& c = GetParam();
    TestContext context(44100, c.blockSize);  // fade length 264
    ConstantSource src(0.5f);
    src.init(&context, context.getDSPInfo());
    PassThrough p;
    p.init(&context, context.getDSPInfo());
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    // The group owns nothing here: link through connections directly.
    p.addConnection(&src, {src.uniqueName(), 0, p.uniqueName(), 0});
    p.channelConnectionOperation(0, 0, 0);
    context.pullSample(&p, 0);
    context.advance();
    p.setProcessingMode(c.to, false);
    int blocks = 0;
    while (p.isFading() && blocks < 100) {
        context.pullSample(&p, 0);
        context.advance();
        ++blocks;
    }
    EXPECT_EQ(blocks, c.blocksUntilSteady) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Fades, FadeTest,
                         ::testing::Values(FadeCase{"mute-512", 512, ProcessingMode::mute, 1},
                                           FadeCase{"bypass-64", 64, ProcessingMode::bypass, 5},
                                           FadeCase{"mute-64", 64, ProcessingMode::mute, 5}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

TEST(PullProcessing, MuteFadesOutOver263SamplesThenZeroes)
{
    TestContext context(44100, 512);
    Graph* unused = nullptr;
    (void)unused;
    ConstantSource src(1.0f);
    src.init(&context, context.getDSPInfo());
    src.setProcessingMode(ProcessingMode::mute, false);
    const float* out = context.pullSample(&src, 0);
    EXPECT_FLOAT_EQ(out[0], 1.0f);  // fade curve starts at 0, out = 1 - 0
    EXPECT_GT(out[262], 0.0f);
    for (int i = 263; i < 512; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    context.advance();
    src.processCount = 0;
    out = context.pullSample(&src, 0);
    EXPECT_EQ(src.processCount, 0);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out[i], 0.0f);
}
