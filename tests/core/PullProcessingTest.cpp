/*
 * Tests block processing driven from the consumer's end: a pull on a module's output makes it
 * gather its inputs from the connected producers, run once for that cycle and hand back its output
 * block. The graphs are small, linked by name inside a ModletGroup or wired by hand. The cycle
 * moves on with context.advance(), so a test that expects fresh data must advance between pulls.
 * The fade tests share one set of numbers: at 44100 Hz fadeLength is 264 and the output differs
 * from the steady state for 263 samples, with the progress carried from block to block.
 */
#include "core/ModletGroup.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace taviro;
using namespace taviro::test;

namespace {

// A root group with modules linked directly (no connectors involved).
struct Graph {
    // The context is declared before the root group because members are destroyed in reverse
    // order: the group and the modules it owns go first, while the context they were initialised
    // with still exists.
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
        // The group takes ownership in addModlet, so the returned pointer is only borrowed and
        // ends with the Graph. The module is initialised before it joins. The check below is an
        // EXPECT because gtest's ASSERT macros need a function that returns void.
        auto* m = new T(std::forward<A>(args)...);
        m->init(&context, context.getDSPInfo());
        EXPECT_TRUE(root.addModlet(m));
        return m;
    }
    bool link(Modlet* from, uint32_t out, Modlet* to, uint32_t in)
    {
        // Ends of a link are given by unique name and port number. The callers assert the result,
        // since a refused link would otherwise show up only later, as a wrong sum.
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
    // If b still ran, the sum would be 1 + 100 = 101. The 3.5 below shows that the 2.5 left in its
    // output block is summed instead, and the new value is never read.
    b->setEnabled(false);
    g.context.advance();
    out = g.context.pullSample(sum, 0);
    EXPECT_FLOAT_EQ(out[0], 3.5f);
}

TEST(PullProcessing, ProducerPulledByThreeConsumersRunsOncePerCycle)
{
    Graph g;
    // A diamond: src is reached through a, b and c within one pull of sum. Without a
    // once-per-cycle guard its processCount would be 3. Each branch delivers 1, so the sum over
    // the three inputs is 3.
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
    // This link closes the loop a -> b -> a. Pulling a pulls b, which asks for a again while a is
    // still busy, so that inner request has to be answered from the existing output block or the
    // pull would never end.
    ASSERT_TRUE(g.link(b, 0, a, 1));
    ASSERT_TRUE(g.link(a, 0, b, 0));
    // Block 1: b pulls a (busy) and gets a's previous (zero) output.
    EXPECT_FLOAT_EQ(g.context.pullSample(a, 0)[0], 1.0f);
    g.context.advance();
    // The loop delays by one block: a is now 1 plus its first block, 1 + 1 = 2, and in the next
    // cycle 1 + 2 = 3.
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
    // data1 serves as a tag to tell the events apart. Producer a sends tag 1 at offset 10 and tag
    // 2 at offset 5, b sends tag 3 at offset 10, so the merged order is 2, 1, 3. An unstable sort
    // could swap 1 and 3.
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
    // Pulls needed until isFading() turns false, which is 263 samples divided by the block size,
    // rounded up: 1 for blocks of 512, and 5 for blocks of 64, as four blocks cover only 256.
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
    // In this file each addConnection is followed by this call, with the number of the input port
    // just connected as its second argument.
    p.channelConnectionOperation(0, 0, 0);
    context.pullSample(&p, 0);
    context.advance();
    p.setProcessingMode(c.to, false);
    int blocks = 0;
    // The limit of 100 blocks turns a fade that never ends into a failed count instead of a
    // hanging test.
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
                             // gtest allows only letters, digits and underscores in parameterised
                             // test names, so "mute-512" has to become "mute_512".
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
    // Sample 262 is the last one with any signal left; from 263 on the block must be exactly zero,
    // not just very small.
    EXPECT_GT(out[262], 0.0f);
    for (int i = 263; i < 512; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    context.advance();
    // The count is cleared to show that once the fade is over a muted module delivers zeros
    // without running process() at all.
    src.processCount = 0;
    out = context.pullSample(&src, 0);
    EXPECT_EQ(src.processCount, 0);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out[i], 0.0f);
}

namespace {

// A gain stage whose processed output differs from its dry input, so the
// crossfades can be measured: process() writes input x gain.
struct FadeBench {
    explicit FadeBench(int blockSize) : context(44100, blockSize)
    {
        src.init(&context, context.getDSPInfo());
        gain.init(&context, context.getDSPInfo());
        gain.addConnection(&src, {src.uniqueName(), 0, gain.uniqueName(), 0});
        gain.channelConnectionOperation(0, 0, 0);
        src.channelConnectionOperation(1, 0, 0);
        // With gain 0 the processed side adds nothing to a crossfade. Going to bypass, the output
        // is 0 x (1 - curve) + 0.5 x curve, so the curve can be read directly from the samples.
        gain.setParameter(gain.getParameter(0), 0.0);  // processed output: silence
    }
    const float* block()
    {
        // The tests read the returned block after the advance, so it has to keep its contents
        // until the next pull.
        const float* out = context.pullSample(&gain, 0);
        context.advance();
        return out;
    }
    TestContext context;
    ConstantSource src{0.5f};
    GainSum gain{1};
};

}  // namespace

TEST(PullProcessing, BypassCrossfadeFollowsTheCurveAndEndsOnTheDryInput)
{
    FadeBench b(64);
    const double* curve = b.context.getDSPInfo()->fadeCurve();
    ASSERT_EQ(b.context.getDSPInfo()->fadeLength, 264u);
    b.block();
    b.gain.setProcessingMode(ProcessingMode::bypass, false);
    for (int blockIndex = 0; blockIndex < 5; ++blockIndex) {
        const float* out = b.block();
        const uint32_t pos = blockIndex * 64;
        // Four blocks cover 4 x 64 = 256 of the 263 fade samples, which leaves 7 in the fifth
        // block. The rest of that block must already be the plain dry input.
        const uint32_t n = blockIndex < 4 ? 64 : 7;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(out[i], 0.5 * curve[pos + i], 1e-6) << blockIndex << " " << i;
        for (uint32_t i = n; i < 64; ++i)
            ASSERT_FLOAT_EQ(out[i], 0.5f) << blockIndex << " " << i;
    }
    EXPECT_FALSE(b.gain.isFading());
    const int before = b.gain.processCount;
    const float* out = b.block();
    EXPECT_EQ(b.gain.processCount, before);  // bypassed: not processed
    EXPECT_FLOAT_EQ(out[0], 0.5f);

    // Back to processing: the dry input fades out while the output fades in.
    b.gain.setParameter(b.gain.getParameter(0), 2.0);
    // The gain is now 2, so the processed side is 0.5 x 2 = 1.0 while the dry side stays 0.5. The
    // output therefore starts at 0.5, where the curve is 0, and rises towards 1.0.
    b.gain.setProcessingMode(ProcessingMode::processing, false);
    out = b.block();
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_NEAR(out[i], 1.0 * curve[i] + 0.5 * (1.0 - curve[i]), 1e-6) << i;
}

// During the crossfade to bypass and back the output carries the module's
// events and the faded input's: still one run in offset order.
TEST(PullProcessing, BypassCrossfadeKeepsMIDIInOffsetOrder)
{
    Graph g;
    auto* src = g.add<MIDISource>();
    // The offsets spread from the first to the last sample of a 64-sample block, so events of the
    // two sides interleave; simply appending one list to the other would break the order.
    for (int32_t offset : {0, 10, 40, 63})
        src->script.push_back(MIDIEvent{0x90, 60, 100, 0, offset});
    auto* pass = g.add<PassThrough>(0u, 1u);
    ASSERT_TRUE(g.link(src, 0, pass, 0));
    for (ProcessingMode mode : {ProcessingMode::bypass, ProcessingMode::processing}) {
        pass->setProcessingMode(mode, false);
        // The fade takes five blocks, so the sixth also checks the order once the new mode is
        // steady.
        for (int block = 0; block < 6; ++block) {
            const std::vector<MIDIEvent> out = g.context.pullMIDI(pass, 0);
            g.context.advance();
            for (size_t i = 1; i < out.size(); ++i)
                ASSERT_LE(out[i - 1].sampleOffset, out[i].sampleOffset) << static_cast<int>(mode) << " " << block;
        }
    }
}

TEST(PullProcessing, MuteToBypassFadesTheDryInputInAndWithoutFadesSwitchesAtOnce)
{
    // A block of 512 is longer than the fade, so one pull completes a mode change. The step to
    // bypass then starts from full silence, and the output is the dry 0.5 x curve alone.
    FadeBench b(512);
    const double* curve = b.context.getDSPInfo()->fadeCurve();
    b.gain.setProcessingMode(ProcessingMode::mute, false);
    b.gain.postLoad();
    b.block();
    b.gain.setProcessingMode(ProcessingMode::bypass, false);
    const float* out = b.block();
    for (uint32_t i = 0; i < 263; ++i)
        ASSERT_NEAR(out[i], 0.5 * curve[i], 1e-6) << i;
    EXPECT_FLOAT_EQ(out[300], 0.5f);

    // Parameter -7 turns the fades off. With it false the next mode change applies to the whole
    // block: the very first sample is already 0, where a fade would start at the dry 0.5.
    b.gain.setParameter(b.gain.getParameter(-7), false);
    b.gain.parameterChanged(-7, b.gain.getParameter(-7));
    b.gain.setProcessingMode(ProcessingMode::mute, false);
    out = b.block();
    EXPECT_FALSE(b.gain.isFading());
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(out[i], 0.0f);
}

TEST(PullProcessing, ModeChangeInsideAFadeStartsFromWhatWasProduced)
{
    FadeBench b(64);
    b.block();
    b.gain.setProcessingMode(ProcessingMode::mute, false);
    b.block();
    b.block();  // fade towards mute half done
    // At this point 128 of the 263 samples are done. Carrying on with the other 135 would take
    // three blocks, so the five counted below prove that the fade starts again at its first
    // sample.
    b.gain.setProcessingMode(ProcessingMode::processing, false);
    EXPECT_TRUE(b.gain.isFading());
    int blocks = 0;
    while (b.gain.isFading() && blocks < 20) {
        b.block();
        ++blocks;
    }
    EXPECT_EQ(blocks, 5);  // a fresh fade from the start
}

TEST(PullProcessing, NoteOnVelocitiesFollowTheFadeOutGain)
{
    TestContext context(44100, 64);
    MIDISource src;
    src.init(&context, context.getDSPInfo());
    MIDIEvent on;
    on.status = 0x91;
    on.data1 = 60;
    on.data2 = 100;
    MIDIEvent cc;
    cc.status = 0xB1;
    cc.data1 = 7;
    cc.data2 = 100;
    src.script = {on, cc};
    context.pullMIDI(&src, 0);
    context.advance();
    src.setProcessingMode(ProcessingMode::mute, false);
    const double* curve = context.getDSPInfo()->fadeCurve();
    std::vector<MIDIEvent> out = context.pullMIDI(&src, 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data2, 100);  // g = 1 - curve[0] = 1
    EXPECT_EQ(out[1].data2, 100);
    context.advance();
    out = context.pullMIDI(&src, 0);
    ASSERT_EQ(out.size(), 2u);
    // One block into the fade the gain is taken at curve position 64. The scaled velocity is cut
    // to a whole number, not rounded: a gain of 0.875 would turn 100 into 87.
    EXPECT_EQ(out[0].data2, static_cast<int>(100 * (1.0 - curve[64])));
    EXPECT_EQ(out[1].data2, 100);  // not a note-on
}

TEST(PullProcessing, UnknownModeNeitherRunsNorTouchesOutputs)
{
    FadeBench b(64);
    b.gain.setParameter(b.gain.getParameter(0), 1.0);
    b.block();
    b.gain.setProcessingMode(static_cast<ProcessingMode>(7), false);
    // A marker in the output block: processing or bypass would overwrite it with 0.5 and mute with
    // 0. It survives, and the next sample still holds 0.5 from the block before.
    b.gain.sampleOutput(0)[0] = 42.0f;
    const int before = b.gain.processCount;
    const float* out = b.block();
    EXPECT_EQ(b.gain.processCount, before);
    EXPECT_FLOAT_EQ(out[0], 42.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

TEST(PullProcessing, DisabledModuleHandsOverItsFirstOutputsOnly)
{
    TestContext context;
    // Output ports are numbered with the samples first: with two sample outputs and one MIDI
    // output, ports 0 and 1 carry samples and port 2 carries MIDI.
    PassThrough p(2, 1);
    p.init(&context, context.getDSPInfo());
    p.sampleOutput(0)[0] = 1.0f;
    p.sampleOutput(1)[0] = 2.0f;
    MIDIEvent e;
    e.status = 0x90;
    p.midiOutput(0).push_back(e);
    p.setEnabled(false);
    const float* out = context.pullSample(&p, 1);  // asked for output 1
    EXPECT_EQ(out, p.sampleOutput(0));
    // The MIDI pull comes back empty although an event was put into midiOutput(0) above.
    EXPECT_TRUE(context.pullMIDI(&p, 2).empty());
    EXPECT_EQ(p.processCount, 0);
}

TEST(PullProcessing, RunCycleWithoutResetAccumulatesFanInAndKeepsMIDI)
{
    TestContext context;
    ConstantSource a(1.0f), b(2.0f);
    MIDISource m;
    for (Modlet* x : {static_cast<Modlet*>(&a), static_cast<Modlet*>(&b), static_cast<Modlet*>(&m)})
        x->init(&context, context.getDSPInfo());
    MIDIEvent e;
    e.status = 0x90;
    m.script = {e};
    PassThrough sink(1, 1);
    sink.init(&context, context.getDSPInfo());
    for (Modlet* x : {static_cast<Modlet*>(&a), static_cast<Modlet*>(&b)}) {
        sink.addConnection(x, {x->uniqueName(), 0, sink.uniqueName(), 0});
        sink.channelConnectionOperation(0, 0, 0);
    }
    sink.addConnection(&m, {m.uniqueName(), 0, sink.uniqueName(), 1});
    sink.channelConnectionOperation(0, 1, 0);

    // runCycle gathers the inputs but does not call process(), hence the count of 0 below. The
    // input holds 1 + 2 = 3 and one MIDI event.
    sink.runCycle(0, true);
    EXPECT_FLOAT_EQ(sink.sampleInput(0)[0], 3.0f);
    EXPECT_EQ(sink.midiInput(0).size(), 1u);
    EXPECT_EQ(sink.processCount, 0);
    sink.runCycle(0, true);  // same cycle: nothing
    EXPECT_EQ(sink.midiInput(0).size(), 1u);
    // A new cycle with false as second argument adds to what the inputs already hold: 3 + 3 = 6
    // and a second copy of the event. With true, as in the next call, they are emptied first and
    // read 3 and one event again.
    sink.runCycle(64, false);
    EXPECT_FLOAT_EQ(sink.sampleInput(0)[0], 6.0f);
    EXPECT_EQ(sink.midiInput(0).size(), 2u);
    sink.runCycle(128, true);
    EXPECT_FLOAT_EQ(sink.sampleInput(0)[0], 3.0f);
    EXPECT_EQ(sink.midiInput(0).size(), 1u);
}

TEST(PullProcessing, MetersTrackPeaksClippingAndMIDIChannels)
{
    TestContext context(44100, 64);
    // A negative value beyond full scale separates the meter fields: peakSample keeps the sign,
    // while level and heldPeak hold the magnitude.
    ConstantSource src(-1.5f);
    src.init(&context, context.getDSPInfo());
    PassThrough p(1, 1);
    p.init(&context, context.getDSPInfo());
    p.addConnection(&src, {src.uniqueName(), 0, p.uniqueName(), 0});
    p.channelConnectionOperation(0, 0, 0);
    MIDISource midi;
    midi.init(&context, context.getDSPInfo());
    MIDIEvent e;
    e.status = 0x93;
    // A MIDI clock message has no channel. Its low four bits are 8, but it must be counted under
    // channel index 0, while the note-on 0x93 counts under index 3.
    MIDIEvent clock;
    clock.status = 0xF8;
    midi.script = {e, clock};
    p.addConnection(&midi, {midi.uniqueName(), 0, p.uniqueName(), 1});
    p.channelConnectionOperation(0, 1, 0);
    p.setMetering(true);
    context.pullSample(&p, 0);
    const PortMeter& in = p.sampleInputMeters()[0];
    EXPECT_EQ(in.peakSample, -1.5f);
    EXPECT_EQ(in.level, 1.5f);
    EXPECT_EQ(in.clipped, 1);
    EXPECT_EQ(in.updated, 1);
    EXPECT_EQ(in.heldPeak, 1.5f);
    EXPECT_EQ(p.sampleOutputMeters()[0].level, 1.5f);
    EXPECT_EQ(p.midiInputActivity()[0].channelUsed[3], 1);
    EXPECT_EQ(p.midiInputActivity()[0].channelUsed[0], 1);  // the clock message
    EXPECT_EQ(p.midiOutputActivity()[0].channelUsed[3], 1);

    // Silence: the level decays by half every 0.1 s.
    src.value = 0.0f;
    context.advance();
    context.pullSample(&p, 0);
    // One block of 64 samples lasts about 1.45 ms, so the factor is about 0.99 and the level falls
    // from 1.5 to about 1.485. The maximum does not decay, and peakSample describes the latest
    // block only.
    const double decay = std::pow(0.5, 10.0 * 64 / 44100.0);
    EXPECT_NEAR(p.sampleInputMeters()[0].level, 1.5 * decay, 1e-6);
    EXPECT_EQ(p.sampleInputMeters()[0].maximum, 1.5f);
    EXPECT_EQ(p.sampleInputMeters()[0].peakSample, 0.0f);
}

TEST(PullProcessing, SpectralFanInSumsFrameByFrame)
{
    TestContext context(44100, 512, 512, 4);
    const uint32_t frames = context.getDSPInfo()->framesPerBlock;
    const uint32_t bins = context.getDSPInfo()->binCount;
    struct Spectrum : Modlet {
        // Each frame gets a value of its own, value + f, so a sum that mixed up the frames would
        // be noticed.
        explicit Spectrum(float v) : value(v) { mutablePortCounts().magnitudeOut = 1; }
        void process() override
        {
            for (uint32_t f = 0; f < getDSPInfo()->framesPerBlock; ++f)
                for (uint32_t j = 0; j < getDSPInfo()->binCount; ++j)
                    magnitudeOutputFrame(0, f)[j] = value + f;
        }
        float value;
    };
    struct Reader : Modlet {
        // The sample output is there only to give pullSample a port to ask for; the test itself
        // looks at the magnitude input.
        Reader() { mutablePortCounts().magnitudeIn = 1; mutablePortCounts().sampleOut = 1; }
        void process() override {}
    };
    Spectrum a(1.0f), b(10.0f);
    Reader r;
    for (Modlet* m : {static_cast<Modlet*>(&a), static_cast<Modlet*>(&b), static_cast<Modlet*>(&r)})
        m->init(&context, context.getDSPInfo());
    r.addConnection(&a, {a.uniqueName(), 0, r.uniqueName(), 0});
    r.channelConnectionOperation(0, 0, 0);
    context.pullSample(&r, 0);
    EXPECT_EQ(r.magnitudeInputFrame(0, 2), a.magnitudeOutputFrame(0, 2));  // read in place

    // With a second producer the input can no longer point into a's block and has to hold a sum:
    // (1 + f) + (10 + f) = 11 + 2f.
    r.addConnection(&b, {b.uniqueName(), 0, r.uniqueName(), 0});
    r.channelConnectionOperation(0, 0, 0);
    // The second round catches a sum that is not started afresh in each cycle: frame 0 would then
    // read 22 instead of 11.
    for (int round = 0; round < 2; ++round) {
        context.advance();
        context.pullSample(&r, 0);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t j = 0; j < bins; j += 37)
                ASSERT_FLOAT_EQ(r.magnitudeInputFrame(0, f)[j], 11.0f + 2 * f) << f << " " << j;
    }
}

TEST(PullProcessing, SampleBySamplePathSumsAndFollowsTheMode)
{
    TestContext context(44100, 64);
    ConstantSource a(1.0f), b(2.0f);
    a.init(&context, context.getDSPInfo());
    b.init(&context, context.getDSPInfo());
    GainSum g(1);
    g.init(&context, context.getDSPInfo());
    g.setParameter(g.getParameter(0), 2.0);
    for (Modlet* x : {static_cast<Modlet*>(&a), static_cast<Modlet*>(&b)}) {
        g.addConnection(x, {x->uniqueName(), 0, g.uniqueName(), 0});
        g.channelConnectionOperation(0, 0, 0);
    }
    const ChannelInfo port = g.getChannels(1)[0];
    // Starts at a value no call should return, so a pull that writes nothing is noticed. Each
    // cycle must give (1 + 2) x 2 = 6.
    float v = -1.0f;
    for (uint64_t cycle = 0; cycle < 3; ++cycle) {
        g.pullSample(port, cycle, &v, nullptr);
        EXPECT_FLOAT_EQ(v, 6.0f) << cycle;
    }
    // On this path a mode change shows in the very next sample with no fade: bypass gives the
    // unscaled sum 1 + 2 = 3, then mute gives 0.
    g.setProcessingMode(ProcessingMode::bypass, false);
    g.pullSample(port, 3, &v, nullptr);
    EXPECT_FLOAT_EQ(v, 3.0f);
    g.setProcessingMode(ProcessingMode::mute, false);
    g.pullSample(port, 4, &v, nullptr);
    EXPECT_FLOAT_EQ(v, 0.0f);
    g.setEnabled(false);
    // v is already 0 from the muted pull, so it is set to 5 to prove that a disabled module writes
    // the 0 itself.
    v = 5.0f;
    g.pullSample(port, 5, &v, nullptr);
    EXPECT_FLOAT_EQ(v, 0.0f);
}
