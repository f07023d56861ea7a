#include "TimingTestSupport.h"
#include "modules/timing/SyncCreator.h"
#include "modules/timing/SyncExtractor.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

namespace {

// A sync creator fed by signals, followed by a sync extractor.
struct CreatorRig {
    CreatorRig(int rate, int block) : h(rate, block)
    {
        creator = h.add<SyncCreator>();
        extractor = h.add<SyncExtractor>();
        creator->addListener(extractor);
        extractor->setSyncSource(creator);
    }
    void feed(uint32_t input, std::vector<float> signal, float after)
    {
        h.feed(creator, input, std::move(signal), after);
    }
    // One engine block; what the extractor showed.
    std::vector<std::vector<float>> block() { return runBlock(h.context, *extractor).samples; }
    Harness h;
    SyncCreator* creator;
    SyncExtractor* extractor;
};

}  // namespace

TEST(SyncCreator, AdvancesByTheTempoOfItsInputsOneBlockLate)
{
    CreatorRig rig(48000, 512);
    std::vector<float> gate(512 * 400, 1.0f);
    gate[512 * 10 + 77] = 0.0f;  // block 10 does not advance
    rig.feed(SyncCreator::playingGate, gate, 1.0f);
    rig.feed(SyncCreator::tempoInput, {}, 120.0f);
    std::vector<std::vector<float>> first = rig.block();
    // The record of block 0 was made before any input was pulled.
    EXPECT_EQ(first[SyncExtractor::playing][0], 0.0f);
    double expected = 0.0;
    int bars = 0;
    for (int b = 1; b < 400; ++b) {
        const std::vector<std::vector<float>> out = rig.block();
        // Block b shows the step made on the inputs of block b - 1.
        if (b - 1 != 10)
            expected += 512.0 / 24000.0;
        ASSERT_NEAR(out[SyncExtractor::ppqPos][0], expected, 1e-4) << b;
        EXPECT_EQ(out[SyncExtractor::playing][0], b - 1 == 10 ? 0.0f : 1.0f) << b;
        EXPECT_EQ(out[SyncExtractor::bpm][0], 120.0f);
        for (float x : out[SyncExtractor::barTrigger])
            bars += x == 1.0f;
    }
    // 8.3 quarter notes in 4/4: the bars at 4 and 8.
    EXPECT_EQ(bars, 2);
}

TEST(SyncCreator, TempoAtOrBelowAZeroTwentiethIsReadAs120)
{
    for (auto [in, shown] : {std::pair{0.05f, 120.0f}, std::pair{0.06f, 0.06f}, std::pair{-5.0f, 120.0f},
                             std::pair{200.0f, 200.0f}}) {
        CreatorRig rig(44100, 64);
        rig.feed(SyncCreator::tempoInput, {}, in);
        rig.block();
        EXPECT_FLOAT_EQ(rig.block()[SyncExtractor::bpm][0], shown) << in;
    }
}

TEST(SyncCreator, ResetsToTheOffsetAndChangesMeterAtTheNextBarLine)
{
    CreatorRig rig(48000, 512);
    rig.feed(SyncCreator::playingGate, {}, 1.0f);
    rig.feed(SyncCreator::tempoInput, {}, 1200.0f);  // 0.21 quarter notes a block
    rig.block();
    rig.block();
    // Asked while the position since reset is not 0: 3/4 from the next bar line on.
    setAndTell(*rig.creator, SyncCreator::numeratorId, 2);
    float before = 0.0f, changedAt = -1.0f;
    for (int b = 2; b < 40 && changedAt < 0.0f; ++b) {
        const std::vector<std::vector<float>> out = rig.block();
        if (out[SyncExtractor::numerator][0] == 3.0f)
            changedAt = out[SyncExtractor::ppqPos][0];
        else
            before = out[SyncExtractor::ppqPos][0];
    }
    // The first record in 3/4 is the first past the bar line at 4.
    EXPECT_GE(changedAt, 4.0f);
    EXPECT_LT(before, 4.0f);

    // A reset while stopped and looping with the cycle at 8: bar start 8, position 0.
    CreatorRig looped(48000, 512);
    std::vector<float> reset(512 * 4, 0.0f);
    reset[512 + 100] = 1.0f;
    looped.feed(SyncCreator::resetTrigger, reset, 0.0f);
    looped.feed(SyncCreator::loopingGate, {}, 1.0f);
    looped.feed(SyncCreator::cycleStartInput, {}, 8.0f);
    looped.feed(SyncCreator::cycleEndInput, {}, 16.0f);
    looped.block();
    looped.block();
    const std::vector<std::vector<float>> out = looped.block();
    EXPECT_EQ(out[SyncExtractor::lastBarStart][0], 8.0f);
    EXPECT_EQ(out[SyncExtractor::ppqPos][0], 0.0f);
    // The sample position counts from the reset to the block's end.
    EXPECT_EQ(out[SyncExtractor::samplePos][0], 412.0f);
}

TEST(SyncCreator, MutedItHoldsThePositionWhileTheSamplePositionRuns)
{
    CreatorRig rig(44100, 64);
    rig.feed(SyncCreator::playingGate, {}, 1.0f);
    rig.feed(SyncCreator::tempoInput, {}, 120.0f);
    for (int b = 0; b < 5; ++b)
        rig.block();
    rig.creator->setProcessingMode(ProcessingMode::mute, false);
    rig.block();
    const std::vector<std::vector<float>> a = rig.block();
    const std::vector<std::vector<float>> b = rig.block();
    EXPECT_EQ(a[SyncExtractor::ppqPos][0], b[SyncExtractor::ppqPos][0]);
    EXPECT_EQ(b[SyncExtractor::samplePos][0] - a[SyncExtractor::samplePos][0], 64.0f);
}

TEST(SyncExtractor, ShowsTheRecordOrTheIdleTransport)
{
    Harness h(48000, 64);
    auto* extractor = h.add<SyncExtractor>();
    const float idle[12] = {0, 120, 4, 4, 24000, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::vector<float>> out = runBlock(h.context, *extractor).samples;
    for (uint32_t k = 0; k < 12; ++k)
        for (float x : out[k])
            ASSERT_EQ(x, idle[k]) << k;

    struct Case {
        uint8_t playing;
        double tempo;
        int32_t toBar;
        float samplesPerPpq;
        int barAt;  // -1: none
    };
    for (const Case& c : {Case{1, 120.0, 0, 24000.0f, 0}, Case{1, 60.0, 37, 48000.0f, 37},
                          Case{1, 0.0, 64, 24000.0f, -1}, Case{0, 120.0, 5, 24000.0f, -1},
                          Case{1, 120.0, 9999999, 24000.0f, -1}}) {
        ScriptedSyncSource source;
        source.follow(*extractor);
        SyncInfo& s = source.playingAt(6.5, c.tempo, c.toBar);
        s.playing = c.playing;
        s.samplePos = 1000.0;
        s.timeSigNumerator = 6;
        s.timeSigDenominator = 8;
        out = runBlock(h.context, *extractor).samples;
        EXPECT_EQ(out[SyncExtractor::samplesPerPpq][0], c.samplesPerPpq);
        EXPECT_EQ(out[SyncExtractor::numerator][0], 6.0f);
        EXPECT_EQ(out[SyncExtractor::denominator][0], 8.0f);
        for (int j = 0; j < 64; ++j) {
            EXPECT_EQ(out[SyncExtractor::barTrigger][j], j == c.barAt ? 1.0f : 0.0f) << j;
            // A running transport counts samples through the block; a stopped one holds.
            EXPECT_EQ(out[SyncExtractor::samplePos][j], c.playing ? 1000.0f + j : 1000.0f);
        }
        extractor->setSyncSource(nullptr);
        extractor->setSyncInfo(nullptr);
    }
}

TEST(SyncCreator, AResetWhilePlayingInsideACycleIsRejectedForThatBlock)
{
    // Playing and looping with the cycle at 8: the reset puts the position
    // (the offset, 0) before the bar start (8), which the record check
    // refuses, so followers see a stopped default record for one block.
    CreatorRig rig(48000, 512);
    rig.feed(SyncCreator::playingGate, {}, 1.0f);
    rig.feed(SyncCreator::tempoInput, {}, 120.0f);
    rig.feed(SyncCreator::loopingGate, {}, 1.0f);
    rig.feed(SyncCreator::cycleStartInput, {}, 8.0f);
    rig.feed(SyncCreator::cycleEndInput, {}, 16.0f);
    std::vector<float> reset(512 * 6, 0.0f);
    reset[512 * 3 + 7] = 1.0f;
    rig.feed(SyncCreator::resetTrigger, reset, 0.0f);
    LogCapture log;
    for (int b = 0; b < 4; ++b)
        rig.block();
    const std::vector<std::vector<float>> rejected = rig.block();
    EXPECT_EQ(rejected[SyncExtractor::playing][0], 0.0f);
    EXPECT_EQ(rejected[SyncExtractor::lastBarStart][0], 0.0f);
    EXPECT_EQ(rejected[SyncExtractor::bpm][0], 120.0f);
    EXPECT_FALSE(log.lines().empty());
    // The next block carries the creator's own values again.
    const std::vector<std::vector<float>> next = rig.block();
    EXPECT_EQ(next[SyncExtractor::playing][0], 1.0f);
}
