// A free-running step sequencer whose notes go straight to the host, fed in
// host blocks of many sizes: the engine only ever runs whole engine blocks
// (the shell re-blocks whatever the host sends), so the notes must reach
// the host on the same frames whatever the host blocks.
#include "LayoutBuilder.h"
#include "PluginTestSupport.h"

#include "core/ModletGroup.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "plugin/engine/ModletDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taviro {
namespace {

constexpr int rate = 48000;
constexpr int engineBlock = 64;

// Sequencer -> the host's MIDI; channel 1 plays note 60 on steps 0 and 1
// (retriggered), 64 on step 5 tied through 7, 67 on the last step.
std::unique_ptr<ModletInstance> sequencerToHost()
{
    auto instance = test::makeInstance(rate, engineBlock, 2);
    ModletGroup* root = instance->document->getRoot();
    Modlet* host = layouts::hostDevice(*instance);
    const std::vector<ModletLink> links = root->getLinks();
    for (const ModletLink& l : links)
        root->unlinkModlets(l, true);
    layouts::Builder b(*instance, root);
    auto* sequencer = dynamic_cast<MIDIStepSequencer*>(b.add("com.taviro.MidiStepSequencer", "Sequencer"));
    if (!sequencer || !host)
        return nullptr;
    const int32_t s = sequencer->sequenceOfChannel(0);
    sequencer->setCell(s, 0, 60, 100);
    sequencer->setCell(s, 1, 60, 100);
    sequencer->setCell(s, 5, 64, 90);
    sequencer->setCell(s, 6, 64, -1);
    sequencer->setCell(s, 7, 64, -2);
    sequencer->setCell(s, 31, 67, 80);
    b.link(sequencer, 0, host, host->portCounts().sampleIn);
    b.set(sequencer, MIDIStepSequencer::play, "true");
    if (!b.ok())
        return nullptr;
    return instance;
}

struct Expected {
    double position;  // quarter notes; a note-off lies one sample before
    uint8_t note, velocity;
};

const Expected bar[] = {{0.0, 60, 100}, {0.125, 60, 0},  {0.125, 60, 100}, {0.25, 60, 0},
                        {0.625, 64, 90}, {1.0, 64, 0},   {3.875, 67, 80},  {4.0, 67, 0}};

TEST(HostBlocks, SequencedNotesReachTheHostOnTheSameFramesWhateverTheHostBlocks)
{
    const double framesPerQuarter = rate * 60.0 / 120.0;
    const int64_t frames = static_cast<int64_t>(10.0 * framesPerQuarter);  // two bars and a half

    std::vector<test::HostTimedMIDI> reference;
    {
        auto instance = sequencerToHost();
        ASSERT_NE(instance, nullptr);
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, {engineBlock});
        ASSERT_FALSE(run.refused);
        reference = run.midi;
    }
    // The reference plays the bar's grid, one engine block late (the
    // re-blocking's delay); the block's span maps onto its samples with a
    // scale of (B - 1) / B, so an event may come up to two samples early.
    std::vector<std::pair<double, Expected>> grid;
    for (int r = 0; r < 3; ++r)
        for (const Expected& e : bar)
            if ((r * 4.0 + e.position) * framesPerQuarter < frames - engineBlock)
                grid.push_back({r * 4.0 + e.position, e});
    ASSERT_EQ(reference.size(), grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const auto& [position, e] = grid[i];
        const HostMIDIEvent& got = reference[i].event;
        EXPECT_EQ(got.status, 0x90) << i;
        EXPECT_EQ(got.data1, e.note) << i;
        EXPECT_EQ(got.data2, e.velocity) << i;
        const double ideal = engineBlock + position * framesPerQuarter - (e.velocity == 0 ? 1.0 : 0.0);
        EXPECT_LE(static_cast<double>(reference[i].frame), ideal) << i;
        EXPECT_GT(static_cast<double>(reference[i].frame), ideal - 2.0) << i;
    }

    const struct {
        const char* name;
        std::vector<int> blocks;
    } cases[] = {
        {"1", {1}},       {"37", {37}},   {"48", {48}},   {"100", {100}},
        {"128", {128}},   {"512", {512}}, {"mixed", {100, 37, 300, 1, 64, 511, 48}},
    };
    for (const auto& c : cases) {
        auto instance = sequencerToHost();
        ASSERT_NE(instance, nullptr) << c.name;
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, c.blocks);
        EXPECT_FALSE(run.refused) << c.name;
        ASSERT_EQ(run.midi.size(), reference.size()) << c.name;
        for (size_t i = 0; i < reference.size(); ++i) {
            EXPECT_EQ(run.midi[i].frame, reference[i].frame) << c.name << " event " << i;
            EXPECT_EQ(run.midi[i].event.data1, reference[i].event.data1) << c.name << " event " << i;
            EXPECT_EQ(run.midi[i].event.data2, reference[i].event.data2) << c.name << " event " << i;
        }
    }
}

}  // namespace
}  // namespace taviro
