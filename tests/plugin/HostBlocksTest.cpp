// Sequencers and clocks whose events go straight to the host, fed in host
// blocks of many sizes: the engine only ever runs whole engine blocks (the
// shell re-blocks whatever the host sends, or hands blocks of the size the
// host announced straight over until one is not), so the events must reach
// the host on the same frames of the layout's timeline whatever the host
// blocks, free-running or following the host's transport.
#include "LayoutBuilder.h"
#include "PluginTestSupport.h"

#include "core/ModletGroup.h"
#include "devices/DeviceManager.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "modules/timing/SyncExtractor.h"
#include "modules/timing/SyncToDINSync.h"
#include "modules/timing/TriggerClocks.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace taviro {
namespace {

constexpr int rate = 48000;
constexpr int engineBlock = 64;

// What a layout adds to a fresh instance's root group (whose default
// cables are taken out): modules that send to the host device.
using Layout = std::function<bool(layouts::Builder&, Modlet* host)>;

std::unique_ptr<ModletInstance> instanceWith(int sampleRate, int engine, const Layout& build)
{
    auto instance = test::makeInstance(sampleRate, engine, 2);
    ModletGroup* root = instance->document->getRoot();
    Modlet* host = layouts::hostDevice(*instance);
    if (!host)
        return nullptr;
    const std::vector<ModletLink> links = root->getLinks();
    for (const ModletLink& l : links)
        root->unlinkModlets(l, true);
    layouts::Builder b(*instance, root);
    if (!build(b, host) || !b.ok())
        return nullptr;
    return instance;
}

// A sequencer whose MIDI goes to the host's; channel 1 plays note 60 on
// steps 0 and 1 (retriggered), 64 on step 5 tied through 7, 67 on the last
// step.
MIDIStepSequencer* addSequencer(layouts::Builder& b, Modlet* host)
{
    auto* sequencer = dynamic_cast<MIDIStepSequencer*>(b.add("com.taviro.MidiStepSequencer", "Sequencer"));
    if (!sequencer)
        return nullptr;
    const int32_t s = sequencer->sequenceOfChannel(0);
    sequencer->setCell(s, 0, 60, 100);
    sequencer->setCell(s, 1, 60, 100);
    sequencer->setCell(s, 5, 64, 90);
    sequencer->setCell(s, 6, 64, -1);
    sequencer->setCell(s, 7, 64, -2);
    sequencer->setCell(s, 31, 67, 80);
    return b.link(sequencer, 0, host, host->portCounts().sampleIn) ? sequencer : nullptr;
}

std::unique_ptr<ModletInstance> sequencerToHost()
{
    return instanceWith(rate, engineBlock, [](layouts::Builder& b, Modlet* host) {
        MIDIStepSequencer* sequencer = addSequencer(b, host);
        return sequencer && b.set(sequencer, MIDIStepSequencer::play, "true");
    });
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

    test::HostBlockRun referenceRun;
    {
        auto instance = sequencerToHost();
        ASSERT_NE(instance, nullptr);
        referenceRun = test::runHostBlocks(*instance, frames, {engineBlock});
        ASSERT_FALSE(referenceRun.refused);
    }
    // A free-running clock keeps the engine's own timeline. What the delay
    // a run ends with holds back is left out.
    const int64_t compared = frames - 3 * engineBlock;
    auto before = [&](const test::HostBlockRun& run) {
        std::vector<test::HostTimedMIDI> out;
        for (const test::HostTimedMIDI& m : run.alignedMidi)
            if (m.frame < compared)
                out.push_back(m);
        return out;
    };
    const std::vector<test::HostTimedMIDI> reference = before(referenceRun);
    // The reference plays the bar's grid; the block's span maps onto its
    // samples with a scale of (B - 1) / B, so an event may come up to two
    // samples early.
    std::vector<std::pair<double, Expected>> grid;
    for (int r = 0; r < 3; ++r)
        for (const Expected& e : bar)
            if ((r * 4.0 + e.position) * framesPerQuarter < compared)
                grid.push_back({r * 4.0 + e.position, e});
    ASSERT_EQ(reference.size(), grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const auto& [position, e] = grid[i];
        const HostMIDIEvent& got = reference[i].event;
        EXPECT_EQ(got.status, 0x90) << i;
        EXPECT_EQ(got.data1, e.note) << i;
        EXPECT_EQ(got.data2, e.velocity) << i;
        const double ideal = position * framesPerQuarter - (e.velocity == 0 ? 1.0 : 0.0);
        EXPECT_LE(static_cast<double>(reference[i].frame), ideal) << i;
        EXPECT_GT(static_cast<double>(reference[i].frame), ideal - 2.0) << i;
    }

    const struct {
        const char* name;
        std::vector<int> blocks;
        bool announced;  // the host announced the engine block
    } cases[] = {
        {"1", {1}, false},
        {"37", {37}, false},
        {"48", {48}, false},
        {"100", {100}, false},
        {"128", {128}, false},
        {"512", {512}, false},
        {"mixed", {100, 37, 300, 1, 64, 511, 48}, false},
        {"announced, one in four split", {64, 64, 64, 20, 44}, true},
        {"announced, then 48", {64, 128, 48}, true},
        {"announced, a period split in a power of two and the rest", {64, 64, 32, 32, 64, 16, 48}, true},
    };
    for (const auto& c : cases) {
        auto instance = sequencerToHost();
        ASSERT_NE(instance, nullptr) << c.name;
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, c.blocks, false, {}, c.announced);
        EXPECT_FALSE(run.refused) << c.name;
        const std::vector<test::HostTimedMIDI> got = before(run);
        ASSERT_EQ(got.size(), reference.size()) << c.name;
        for (size_t i = 0; i < reference.size(); ++i) {
            EXPECT_EQ(got[i].frame, reference[i].frame) << c.name << " event " << i;
            EXPECT_EQ(got[i].event.data1, reference[i].event.data1) << c.name << " event " << i;
            EXPECT_EQ(got[i].event.data2, reference[i].event.data2) << c.name << " event " << i;
        }
    }
}

// ---- following the host's transport ----

// The modules of each family follow the host device's transport and send
// what they make to the host (MIDI, or audio on outputs 0 and 1).
bool sequencerFollowing(layouts::Builder& b, Modlet* host)
{
    MIDIStepSequencer* sequencer = addSequencer(b, host);
    return sequencer && b.follow(sequencer, host);
}

bool midiClock(layouts::Builder& b, Modlet* host)
{
    Modlet* clock = b.add("com.taviro.SyncToMIDI", "Clock");
    b.follow(clock, host);
    return b.ok() && b.link(clock, 0, host, host->portCounts().sampleIn);
}

bool barTriggerAndDINSync(layouts::Builder& b, Modlet* host)
{
    Modlet* trigger = b.add("com.taviro.Trigger", "Trigger");
    Modlet* din = b.add("com.taviro.SyncToDINSync", "DIN");
    if (!b.ok())
        return false;
    b.set(trigger, Trigger::triggerAtId, std::to_string(Trigger::startOfMeasure));
    b.follow(trigger, host);
    b.follow(din, host);
    return b.ok() && b.link(trigger, 0, host, 0) && b.link(din, SyncToDINSync::pulseOutput, host, 1);
}

bool syncExtractor(layouts::Builder& b, Modlet* host)
{
    Modlet* extractor = b.add("com.taviro.SyncExtractor", "Extractor");
    b.follow(extractor, host);
    return b.ok() && b.link(extractor, SyncExtractor::barTrigger, host, 0) &&
           b.link(extractor, SyncExtractor::playing, host, 1);
}

// What a run sent the host, in the order it came: each MIDI event and each
// change of either audio output, with its frame on the layout's timeline.
struct Sent {
    int64_t frame;
    int64_t what;
};
std::vector<Sent> sent(const test::HostBlockRun& run)
{
    std::vector<Sent> out;
    for (const test::HostTimedMIDI& m : run.alignedMidi)
        out.push_back({m.frame, m.event.status << 16 | m.event.data1 << 8 | m.event.data2});
    for (int channel = 0; channel < 2; ++channel) {
        const std::vector<float>& x = channel == 0 ? run.alignedLeft : run.alignedRight;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != (i > 0 ? x[i - 1] : 0.0f))
                out.push_back({static_cast<int64_t>(i),
                               (int64_t{channel + 1} << 40) + static_cast<int64_t>(std::lround(x[i] * 1000.0f))});
    }
    return out;
}

// Each family of modules that follows the host's transport, under host
// blocks of the sizes hosts hand over, with the engine block the plug-in
// chooses for each, and under blocks shorter than or between the size a
// host announced: the same events on the same frames of the layout's
// timeline (the spread of a block's span over its samples may move one by
// two frames) as under blocks of 64. Before, every block the re-blocking
// made after the start said the transport had changed: the sequencer cut
// its notes in each one and the MIDI clock sent a "continue" in each; and
// a block shorter than the announced size was run as a whole engine block
// padded with silence, which moved the layout's clock on by the padding.
TEST(HostBlocks, ModulesFollowingTheHostsTransportSendTheSameWhateverTheHostBlocks)
{
    const int64_t frames = 4 * 44100;  // two bars
    const struct {
        const char* name;
        Layout build;
        size_t least;  // events a run must hold
    } families[] = {
        {"step sequencer", sequencerFollowing, 15},
        {"MIDI clock", midiClock, 190},
        {"bar trigger and DIN sync", barTriggerAndDINSync, 18},
        {"sync extractor", syncExtractor, 4},
    };
    const struct {
        std::vector<int> host;
        int engine;
        bool announced;  // the host announced the engine block
    } sizes[] = {{{1}, 32, false},
                 {{7}, 32, false},
                 {{31}, 32, false},
                 {{96}, 128, false},
                 {{441}, 512, false},
                 {{500}, 512, false},
                 {{1000}, 1024, false},
                 {{4096}, 512, false},
                 {{8192}, 512, false},
                 {{441}, 512, true},
                 {{512, 512, 512, 100, 412}, 512, true},
                 {{1024, 300, 1024, 724, 2048, 17, 1007, 1024}, 1024, true}};
    for (const auto& family : families) {
        SCOPED_TRACE(family.name);
        auto reference = instanceWith(44100, 64, family.build);
        ASSERT_NE(reference, nullptr);
        const std::vector<Sent> expected = sent(test::runHostBlocks(*reference, frames, {64}, true));
        ASSERT_GE(expected.size(), family.least);
        reference.reset();  // one instance at a time: they would share the module names
        for (const auto& size : sizes) {
            std::string blocks;
            for (int b : size.host)
                blocks += (blocks.empty() ? "" : ",") + std::to_string(b);
            SCOPED_TRACE("host blocks of " + blocks + (size.announced ? ", announced " : ", engine ") +
                         std::to_string(size.engine));
            auto instance = instanceWith(44100, size.engine, family.build);
            ASSERT_NE(instance, nullptr);
            const test::HostBlockRun run = test::runHostBlocks(*instance, frames, size.host, true, {}, size.announced);
            ASSERT_FALSE(run.refused);
            EXPECT_TRUE(run.filled.empty());
            // On the engine's own timeline the events come on their frames;
            // none is cut, lost or made twice. What the delay a run ends
            // with holds back is left out.
            const int64_t end = frames - 3 * size.engine;
            std::vector<Sent> got;
            for (const Sent& s : sent(run))
                if (s.frame < end)
                    got.push_back(s);
            std::vector<Sent> want = expected;
            std::erase_if(want, [&](const Sent& s) { return s.frame >= end; });
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].what, want[i].what) << "event " << i;
                const double late = static_cast<double>(got[i].frame - want[i].frame);
                EXPECT_TRUE(late >= -2.0 && late <= 2.0)
                    << "event " << i << " at " << got[i].frame << ", due at " << want[i].frame;
            }
        }
    }
}

// ---- returns to direct processing ----

// The default layout, which passes the host's audio through, with the
// host's MIDI passed through as well.
std::unique_ptr<ModletInstance> passThrough(int engine)
{
    auto instance = test::makeInstance(44100, engine, 2);
    Modlet* host = layouts::hostDevice(*instance);
    if (!host)
        return nullptr;
    layouts::Builder b(*instance, instance->document->getRoot());
    return b.link(host, host->portCounts().sampleOut, host, host->portCounts().sampleIn) ? std::move(instance)
                                                                                       : nullptr;
}

// A note on and its note-off every 101 frames from frame 37, each pair on
// a note of its own.
std::vector<test::HostTimedMIDI> notes(int64_t frames)
{
    std::vector<test::HostTimedMIDI> out;
    for (int64_t j = 0; 37 + 101 * j < frames; ++j) {
        HostMIDIEvent e{};
        e.status = j % 2 == 0 ? 0x90 : 0x80;
        e.data1 = static_cast<uint8_t>(36 + (j / 2) % 60);
        e.data2 = j % 2 == 0 ? 100 : 0;
        out.push_back({37 + 101 * j, e});
    }
    return out;
}

std::vector<int> repeated(int count, int size) { return std::vector<int>(static_cast<size_t>(count), size); }

std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const std::vector<int>& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

int64_t totalOf(const std::vector<int>& blocks) { return std::accumulate(blocks.begin(), blocks.end(), int64_t{0}); }

// Host MIDI passed through while the router goes back to direct
// processing once the engine runs the size the host settled on (the
// rebuild landing at once or some blocks later): every event comes back,
// in order, so every note-on has its note-off; each at the delay told,
// except those of the frames a return skips, which come at the first
// frames of the first direct block (a note-off a frame after its note-on).
// Before, the events the adapter held at the return were dropped (the
// DAW's 1024 to 512: 20 of them).
TEST(HostBlocks, AReturnToDirectProcessingLosesNoMIDI)
{
    std::mt19937 random(89);
    std::vector<int> randomSizes;
    for (int i = 0; i < 300; ++i)
        randomSizes.push_back(std::uniform_int_distribution<int>(1, 2048)(random));
    const struct Row {
        const char* what;
        int engine;
        std::vector<int> blocks;
        int after;  // blocks from the request to the rebuild
        int returns;
    } rows[] = {
        {"1024 to 512", 1024, {512}, 0, 1},
        {"1024 to 512, the rebuild 13 blocks late", 1024, {512}, 13, 1},
        {"512 to 256", 512, {256}, 0, 1},
        {"512 to 256, the rebuild 5 blocks late", 512, {256}, 5, 1},
        {"100 of 512, then random sizes", 512, joined({repeated(100, 512), randomSizes}), 0, 0},
        {"256 after 512, then 1024", 512, joined({repeated(8, 512), repeated(6, 256), {1024}}), 2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto instance = passThrough(r.engine);
        ASSERT_NE(instance, nullptr);
        const int64_t frames = std::max<int64_t>(totalOf(r.blocks), 150 * 1024);
        const std::vector<test::HostTimedMIDI> in = notes(frames);
        test::InstanceBlockControl control(*instance, r.after);
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, r.blocks, false, {}, true, in, &control);
        EXPECT_FALSE(run.refused);
        EXPECT_EQ(static_cast<int>(run.returns.size()), r.returns);
        if (r.returns > 0) {
            EXPECT_EQ(run.latency, 0);
        }
        // The latency before and after each block that came out.
        std::vector<int64_t> starts;
        for (int64_t pos = 0, k = 0; pos < frames; ++k) {
            starts.push_back(pos);
            pos += std::min<int64_t>(r.blocks[static_cast<size_t>(k) % r.blocks.size()], frames - pos);
        }
        ASSERT_EQ(starts.size(), run.latencies.size());
        // What the run's end still holds back is not out yet.
        size_t expected = 0;
        while (expected < in.size() && in[expected].frame < frames - run.latency)
            ++expected;
        EXPECT_EQ(run.midi.size(), expected) << "events lost";
        for (size_t i = 0; i < std::min(expected, run.midi.size()); ++i) {
            const test::HostTimedMIDI& got = run.midi[i];
            EXPECT_EQ(got.event.status, in[i].event.status) << "event " << i;
            EXPECT_EQ(got.event.data1, in[i].event.data1) << "event " << i;
            const int64_t f = in[i].frame;
            const size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), got.frame) - starts.begin()) - 1;
            const int after = run.latencies[k], before = k > 0 ? run.latencies[k - 1] : after;
            bool skipped = false;
            for (const auto& [frame, held] : run.returns) {
                const auto heldEvents = std::count_if(in.begin(), in.end(), [&, frame = frame, held = held](const auto& e) {
                    return e.frame >= frame - held && e.frame < frame;
                });
                skipped = skipped || (f >= frame - held && f < frame && got.frame >= frame && got.frame <= frame + heldEvents);
            }
            EXPECT_TRUE(skipped || got.frame - f == before || got.frame - f == after)
                << "event " << i << " from frame " << f << " at " << got.frame << ", delay told " << before << " then "
                << after;
        }
    }
}


// A 1 kHz sine of 0.5 at 44.1 kHz, its own largest step from one sample to
// the next, and the largest step of a stream (and where).
std::vector<float> sineOf(int64_t frames)
{
    std::vector<float> sine(static_cast<size_t>(frames));
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * i / 44100.0));
    return sine;
}
const double sineStep = 0.5 * 2.0 * std::sin(3.14159265358979323846 * 1000.0 / 44100.0);
float largestStep(const std::vector<float>& x, size_t from, size_t to, size_t& at)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i)
        if (std::fabs(x[i] - x[i - 1]) > largest)
            largest = std::fabs(x[i] - x[i - 1]), at = i;
    return largest;
}

// A sine through a return to direct processing: the output comes in from
// what the adapter held (a delay of one engine block behind) over a few
// milliseconds, with no step from one sample to the next beyond the sine's
// own (a crossfade between two phases of one sine can add a trace, under
// 2 % at 1 kHz), also where the host's blocks are shorter than the fade.
// Before, the output jumped to the frames after the ones held: a step of
// up to twice the amplitude; and with blocks shorter than the fade it came
// in over what the adapter held of the last block alone.
TEST(HostBlocks, AReturnToDirectProcessingComesInWithoutAStep)
{
    const struct Row {
        const char* what;
        int engine, block, after;
    } rows[] = {
        {"1024 to 512", 1024, 512, 0},
        {"512 to 256", 512, 256, 0},
        {"1024 to 512, the rebuild 7 blocks late", 1024, 512, 7},
        {"512 to 256, the rebuild 2 blocks late", 512, 256, 2},
        {"256 to 64", 256, 64, 0},
        {"256 to 64, the rebuild 3 blocks late", 256, 64, 3},
        {"128 to 32", 128, 32, 0},
        {"128 to 32, the rebuild 2 blocks late", 128, 32, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto instance = passThrough(r.engine);
        ASSERT_NE(instance, nullptr);
        const int64_t frames = 64 * 1024;
        test::InstanceBlockControl control(*instance, r.after);
        const test::HostBlockRun run =
            test::runHostBlocks(*instance, frames, {r.block}, false, sineOf(frames), true, {}, &control);
        ASSERT_EQ(run.returns.size(), 1u);
        const int64_t at = run.returns[0].first;
        size_t where = 0;
        const float largest =
            largestStep(run.left, static_cast<size_t>(at - 64), static_cast<size_t>(at + 1024), where);
        EXPECT_LE(largest, sineStep * 1.02) << "the largest step at the return, from frame " << at;
        EXPECT_GT(largest, sineStep * 0.9) << "the sine plays through it";
    }
}

// A sine through a hand-over from direct processing to the adapter, as it
// comes out: the engine block of silence the adapter starts with comes in
// from the last frames heard and goes out into its first output over up to
// 5 ms each (at most half the silence), with no step from one sample to
// the next beyond the sine's own (a fade of a few ms adds under 2 % at
// 1 kHz), and silence between the two. Before, the output cut into the
// silence and out of it: steps of up to the sine's amplitude.
TEST(HostBlocks, LeavingDirectProcessingFadesOutAndInAroundItsSilence)
{
    const struct Row {
        const char* what;
        int engine;
        std::vector<int> blocks;
    } rows[] = {
        {"1024 to 512", 1024, {512}},
        {"512 to 256", 512, {256}},
        {"256 to 64", 256, {256, 256, 256, 256, 64}},
        {"128 to 32", 128, {128, 128, 128, 128, 32}},
        {"512 to 441, for good", 512, {512, 512, 512, 512, 441}},
        {"512, then one of 700", 512, {512, 512, 512, 700, 512}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto instance = passThrough(r.engine);
        ASSERT_NE(instance, nullptr);
        const int64_t frames = 32 * 1024;
        const std::vector<float> sine = sineOf(frames);
        std::vector<int> blocks = r.blocks;
        if (blocks.size() == 1)
            blocks.insert(blocks.begin(), 4, r.engine);
        // One hand-over: the blocks after it are the last size sent.
        blocks.resize(static_cast<size_t>(frames) / 32, blocks.back());
        test::InstanceBlockControl control(*instance, 1000000);
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, blocks, false, sine, true, {}, &control);
        ASSERT_LT(run.handOver, frames);
        // The silence starts after the whole engine blocks of the block
        // that leaves.
        int64_t start = 0;
        size_t leaving = 0;
        while (start < run.handOver)
            start += blocks[leaving++];
        const int64_t from = run.handOver + blocks[leaving] / r.engine * r.engine;
        float largest = 0.0f;
        int64_t zeros = 0;
        for (int64_t i = from - 64; i < from + r.engine + 512; ++i) {
            const float x = run.left[static_cast<size_t>(i)];
            largest = std::max(largest, std::fabs(x - run.left[static_cast<size_t>(i - 1)]));
            zeros += x == 0.0f && i >= from && i < from + r.engine;
        }
        EXPECT_LE(largest, sineStep * 1.02) << "the largest step around the silence from frame " << from;
        EXPECT_GT(largest, sineStep * 0.9) << "the sine plays on both sides of it";
        // At most 5 ms of either fade, at most half the silence each.
        const int64_t fade = std::min<int64_t>(220, r.engine / 2);
        EXPECT_GE(zeros, r.engine - 2 * fade) << "silence between the fades";
        EXPECT_LT(zeros, r.engine) << "the silence comes in and goes out";
    }
}

// A sine through sizes that step down twice while the host plays, the
// engine rebuilt for each at once or some blocks late: the second
// hand-over may come in the very block the engine runs the size the first
// one asked for, so what the host heard last came from the adapter. Every
// silence still comes in from what was heard last and goes out into what
// follows, with no step from one sample to the next beyond the sine's own
// (a fade of a few ms adds under 2 % at 1 kHz). Before, the second
// hand-over cut from the adapter's output to silence in one frame, 9 to
// 15 times the sine's own step.
TEST(HostBlocks, EveryHandOverOfSizesSteppingDownFadesIntoItsSilence)
{
    const struct Row {
        const char* what;
        int engine;
        std::vector<int> blocks;
        int after;  // blocks from a request to the rebuild
    } rows[] = {
        {"2048, 1024 x4, 512 x4, 256, rebuilt at once", 2048,
         joined({repeated(8, 2048), repeated(4, 1024), repeated(4, 512), repeated(200, 256)}), 0},
        {"1024, 512 for 45 ms, 256, rebuilt at once", 1024, joined({repeated(16, 1024), repeated(4, 512), repeated(200, 256)}), 0},
        {"1024, 512 for 45 ms, 256, rebuilt a block late", 1024,
         joined({repeated(16, 1024), repeated(4, 512), repeated(200, 256)}), 1},
        {"1024, 512 for 45 ms, 256, rebuilt 3 blocks late", 1024,
         joined({repeated(16, 1024), repeated(4, 512), repeated(200, 256)}), 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto instance = passThrough(r.engine);
        ASSERT_NE(instance, nullptr);
        const int64_t frames = totalOf(r.blocks);
        test::InstanceBlockControl control(*instance, r.after);
        const test::HostBlockRun run =
            test::runHostBlocks(*instance, frames, r.blocks, false, sineOf(frames), true, {}, &control);
        EXPECT_GE(control.requests, 2) << "both sizes asked for";
        // Two hand-overs (the second from the adapter) and the return.
        int changes = 0;
        for (size_t k = 1; k < run.latencies.size(); ++k)
            changes += run.latencies[k] != run.latencies[k - 1];
        EXPECT_GE(changes, 3);
        size_t at = 0;
        EXPECT_LE(largestStep(run.left, 1, run.left.size(), at), sineStep * 1.02) << "the largest step, at frame " << at;
    }
}

// A sine through direct processing while the engine stops for one block
// (a rebuild on another thread, which stops it with the rebuild marked):
// the block it leaves is heard as silence that comes in from what was
// heard last, its frames run once the engine is back, and the output comes
// in again from silence, with no step from one sample to the next beyond
// the sine's own, also with blocks shorter than the fades.
TEST(HostBlocks, AfterABlockTheEngineLeftTheOutputComesInAgainWithoutAStep)
{
    for (const int engine : {1024, 512, 64}) {
        SCOPED_TRACE("blocks of " + std::to_string(engine));
        auto instance = passThrough(engine);
        ASSERT_NE(instance, nullptr);
        const int64_t frames = 16 * 1024;
        const int64_t left = 8192 / engine;
        DeviceManager* dm = DeviceManager::getInstance();
        const test::HostBlockRun run = test::runHostBlocks(
            *instance, frames, {engine}, false, sineOf(frames), true, {}, nullptr, [&](int64_t k) {
                if (k == left) {
                    instance->rebuildingEngine.store(true);
                    dm->setPlaying(instance.get(), false);
                } else if (k == left + 1) {
                    dm->setPlaying(instance.get(), true);
                    instance->rebuildingEngine.store(false);
                }
            });
        EXPECT_EQ(run.latency, 0);
        const size_t from = static_cast<size_t>(left * engine);
        EXPECT_LT(std::fabs(run.left[from + static_cast<size_t>(engine) - 1]), 1e-3f) << "the block left fades out";
        size_t at = 0;
        const float largest = largestStep(run.left, 1, run.left.size(), at);
        EXPECT_LE(largest, sineStep * 1.02) << "the largest step, at frame " << at;
        EXPECT_GT(largest, sineStep * 0.9) << "the sine plays";
    }
}

// The host device's blocks around one the engine left (a rebuild on
// another thread stopped it) with a note that starts late in it: the
// note-on waited and comes at the next block's first frame, and that
// block's own events after it, so a note-off early in the block comes
// after its note-on, and the note keeps a length.
TEST(HostBlocks, TheHostDevicesOwnEventsComeAfterThoseThatWaitedForTheEngine)
{
    constexpr int engine = 512;
    struct Row {
        const char* what;
        int on, off;  // frames of the block left and of the next
        std::vector<int32_t> heard;  // the frames the note-on and the note-off come back at
    };
    for (const Row& r : {Row{"its last frame, then the next one's first", engine - 1, 0, {0, 1}},
                         Row{"late, then early", engine - 12, 3, {0, 3}}}) {
        SCOPED_TRACE(r.what);
        auto instance = passThrough(engine);
        ASSERT_NE(instance, nullptr);
        auto* device = instance->pluginDevice.load();
        ASSERT_NE(device, nullptr);
        DeviceManager* dm = DeviceManager::getInstance();
        std::vector<float> in(engine), left(engine), right(engine);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {left.data(), right.data()};
        std::vector<HostMIDIEvent> midiIn, midiOut;
        midiOut.reserve(64);
        SyncInfo sync;
        auto block = [&](uint8_t status, int frame) {
            HostMIDIEvent e{};
            e.status = status;
            e.data1 = 60;
            e.data2 = status == 0x90 ? 100 : 0;
            e.deltaFrames = frame;
            midiIn.assign(1, e);
            midiOut.clear();
            device->duplexCallback(ip, op, engine, midiIn, midiOut, sync);
        };
        block(0x90, 10);
        block(0x80, 20);
        ASSERT_EQ(midiOut.size(), 1u) << "the layout passes the host's MIDI back";
        instance->rebuildingEngine.store(true);
        dm->setPlaying(instance.get(), false);
        block(0x90, r.on);
        EXPECT_TRUE(device->leftForRebuild());
        EXPECT_TRUE(midiOut.empty());
        dm->setPlaying(instance.get(), true);
        instance->rebuildingEngine.store(false);
        block(0x80, r.off);
        ASSERT_EQ(midiOut.size(), 2u);
        EXPECT_EQ(midiOut[0].status, 0x90);
        EXPECT_EQ(midiOut[1].status, 0x80);
        EXPECT_EQ((std::vector<int32_t>{midiOut[0].deltaFrames, midiOut[1].deltaFrames}), r.heard);
    }
}

// What a run did to a ramp whose every frame names itself, and to the
// notes of notes(): how often the latency changed, how many frames came
// out as silence after the first heard, how many input frames were never
// heard, how many events never came back.
struct Figures {
    int changes = 0;
    int64_t silence = 0, skipped = 0, midiLost = 0;
    int latency = 0;
};
float rampAt(int64_t i) { return static_cast<float>(i + 1) / 1048576.0f; }
Figures figuresOf(const test::HostBlockRun& run, int64_t frames, size_t notesIn)
{
    Figures f;
    int last = run.startLatency;
    for (int l : run.latencies) {
        f.changes += l != last;
        last = l;
    }
    std::vector<bool> heard(static_cast<size_t>(frames), false);
    bool started = false;
    for (float v : run.left) {
        if (v == 0.0f) {
            f.silence += started;
            continue;
        }
        started = true;
        const int64_t i = std::llround(v * 1048576.0f) - 1;
        if (i >= 0 && i < frames)
            heard[static_cast<size_t>(i)] = true;
    }
    // What the end still holds back is neither skipped nor silence.
    for (int64_t i = 0; i + run.latency < frames; ++i)
        f.skipped += !heard[static_cast<size_t>(i)];
    f.midiLost = static_cast<int64_t>(notesIn) - static_cast<int64_t>(run.midi.size());
    f.latency = run.latency;
    return f;
}

// The frames before `until` a compensating host hears other than the input,
// but for the silence it was told of and the crossfade after a return.
int64_t heardWrong(const test::HostBlockRun& run, const std::vector<float>& input, int64_t until)
{
    int64_t wrong = 0;
    for (int64_t i = 0; i < until; ++i) {
        bool fading = false;
        for (const auto& [frame, held] : run.returns)
            fading = fading || (i >= frame && i < frame + 256);
        wrong += run.alignedLeft[static_cast<size_t>(i)] != input[static_cast<size_t>(i)] && !test::filledIn(run, i) &&
                 !fading;
    }
    return wrong;
}

// The watch over sizes that come and go, the rebuild landing at once, late
// or never: the way changes at most twice, with no more than two engine
// blocks of silence, and what a compensating host hears is the input with
// nothing missing but the silence it was told of. Before, a host
// alternating 256 and 512 had the router hand over and return 37 times
// while the engine could not run 256.
TEST(HostBlocks, TheBlockWatchSettlesWhateverSizesComeAndGo)
{
    const std::vector<int> alternation =
        joined({repeated(50, 512), [] {
                    std::vector<int> v;
                    for (int i = 0; i < 300 / 8; ++i)
                        v = joined({v, repeated(4, 256), repeated(4, 512)});
                    return v;
                }()});
    const std::vector<int> twice = joined(
        {repeated(4, 512), repeated(3, 256), repeated(4, 512), repeated(3, 256), repeated(4, 512), repeated(300, 512)});
    const struct Row {
        const char* what;
        std::vector<int> blocks;
        int after;  // blocks from a request to the rebuild; -1: never
        int latency;
    } rows[] = {
        {"50 of 512, then 256 and 512 by fours, never rebuilt", alternation, -1, 512},
        {"50 of 512, then 256 and 512 by fours, rebuilt at once", alternation, 0, 0},
        {"50 of 512, then 256 and 512 by fours, rebuilt 40 blocks late", alternation, 40, 0},
        {"leaving 512 twice, never rebuilt", twice, -1, 512},
        {"leaving 512 twice, rebuilt at once", twice, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto instance = passThrough(512);
        ASSERT_NE(instance, nullptr);
        int64_t frames = 0;
        for (size_t i = 0; i + 1 < r.blocks.size(); ++i)
            frames += r.blocks[i];
        std::vector<float> ramp(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i)
            ramp[static_cast<size_t>(i)] = rampAt(i);
        const std::vector<test::HostTimedMIDI> in = notes(frames - 2048);
        test::InstanceBlockControl control(*instance, std::max(0, r.after));
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, r.blocks, false, ramp, true, in,
                                                           r.after < 0 ? nullptr : &control);
        const Figures f = figuresOf(run, frames, in.size());
        EXPECT_LE(f.changes, 2);
        EXPECT_LE(f.silence, 2 * 512);
        // A return skips what the adapter held: one engine block.
        EXPECT_LE(f.skipped, 512);
        EXPECT_EQ(f.midiLost, 0);
        EXPECT_EQ(f.latency, r.latency);
        // Heard as a compensating host hears it: the input, but for the
        // silence it was told of and a return's crossfade.
        EXPECT_EQ(heardWrong(run, ramp, frames - run.latency), 0);
    }
}

// A note on and off wholly inside the frames the adapter holds when it
// hands back to direct processing, the host's MIDI passed through and
// nothing else sent: both come back at the first frames of the first
// direct block, the note-off a frame after the note-on. The held frames run through
// the engine at the return (whole blocks of the new size), so it gets them
// on their own frames.
TEST(HostBlocks, ANoteInTheFramesAReturnHoldsComesBackWhole)
{
    const int64_t frames = 40 * 1024;
    int held = 0;
    for (int after = 0; after < 4 && held == 0; ++after) {
        SCOPED_TRACE("the rebuild " + std::to_string(after) + " blocks late");
        int64_t at = 0;
        {
            auto instance = passThrough(512);
            ASSERT_NE(instance, nullptr);
            test::InstanceBlockControl control(*instance, after);
            const test::HostBlockRun dry = test::runHostBlocks(*instance, frames, {256}, false, {}, true, {}, &control);
            ASSERT_EQ(dry.returns.size(), 1u);
            at = dry.returns[0].first;
            // The adapter took over at the first block: it holds what is
            // short of an engine block.
            held = static_cast<int>(at % 512);
        }
        if (held == 0)
            continue;
        HostMIDIEvent on{}, off{};
        on.status = 0x90, on.data1 = 60, on.data2 = 100;
        off.status = 0x80, off.data1 = 60;
        auto instance = passThrough(512);
        ASSERT_NE(instance, nullptr);
        test::InstanceBlockControl control(*instance, after);
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, {256}, false, {}, true,
                                                           {{at - held + 5, on}, {at - held + 50, off}}, &control);
        ASSERT_EQ(run.returns.size(), 1u);
        ASSERT_EQ(run.returns[0].first, at);
        for (auto& m : run.midi) std::printf("midi %lld %x\n", (long long)m.frame, m.event.status);
        ASSERT_EQ(run.midi.size(), 2u);
        EXPECT_EQ(run.midi[0].event.status, 0x90);
        EXPECT_EQ(run.midi[1].event.status, 0x80);
        EXPECT_EQ(run.midi[0].frame, at);
        EXPECT_EQ(run.midi[1].frame, at + 1);
    }
    EXPECT_GT(held, 0) << "no return held frames";
}

// A block of 16 or of 1 among blocks of 512, twice: each hands over to the
// adapter, and the blocks of 512 after it bring direct processing back (a
// block below 32 changes nothing the watch keeps), so the run ends at
// latency 0. The second hand-over starts the adapter empty: a host that
// compensates hears the input, but for the silence and the crossfades at
// the returns, and nothing of what the first turn held again. Before, the
// short block counted as the smallest size sent, below any engine: the
// delay stayed for good.
TEST(HostBlocks, AShortBlockAmongDirectBlocksHandsOverAndBackAgain)
{
    for (const int shortBlock : {16, 1}) {
        SCOPED_TRACE("blocks of " + std::to_string(shortBlock));
        auto instance = passThrough(512);
        ASSERT_NE(instance, nullptr);
        const std::vector<int> blocks =
            joined({repeated(50, 512), {shortBlock}, repeated(20, 512), {shortBlock}, repeated(300, 512)});
        const int64_t frames = totalOf(blocks) - 512;
        std::vector<float> ramp(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i)
            ramp[static_cast<size_t>(i)] = rampAt(i);
        test::InstanceBlockControl control(*instance, 0);
        const test::HostBlockRun run = test::runHostBlocks(*instance, frames, blocks, false, ramp, true, {}, &control);
        EXPECT_EQ(run.returns.size(), 2u);
        EXPECT_EQ(run.latency, 0);
        EXPECT_EQ(control.requests, 0) << "no engine asked for";
        EXPECT_EQ(heardWrong(run, ramp, frames), 0);
    }
}

}  // namespace
}  // namespace taviro
