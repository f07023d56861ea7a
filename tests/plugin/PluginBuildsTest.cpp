// The built plug-in libraries as a host sees them: identity, pins,
// parameters, capabilities, block sizes, the state chunk, MIDI, threads.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace taviro;
using namespace taviro::vst2;
using namespace taviro::test;

namespace {

std::vector<float> ramp(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>((i % 9973) + 1) * 1e-4f;
    return v;
}

struct Loaded {
    ScriptedHost host;
    HostedPlugin plugin;
    bool load(const std::string& build, int maxBlock = 512, bool resume = true)
    {
        host.maxBlock = maxBlock;
        if (!plugin.load(pluginPath(build), &host))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, maxBlock);
        if (resume)
            plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        return true;
    }
};

// out equals in delayed by latency frames, silence before.
void expectDelayed(const std::vector<float>& in, const std::vector<float>& out, int latency)
{
    ASSERT_EQ(in.size(), out.size());
    size_t bad = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const float want = static_cast<long>(i) < latency ? 0.0f : in[i - static_cast<size_t>(latency)];
        if (out[i] != want && bad++ < 3)
            ADD_FAILURE() << "frame " << i << ": " << out[i] << " != " << want;
    }
    EXPECT_EQ(bad, 0u);
}

struct Identity {
    const char* build;
    int channels;
    const char* id;
    bool synth;
    const char* name;
};

const Identity identities[] = {
    {"modletvst32", 32, "QMZK", false, "Modlet VST 32"}, {"modletvst16", 16, "QMZJ", false, "Modlet VST 16"},
    {"modletvst64", 64, "QMZV", false, "Modlet VST 64"}, {"modletvst", 2, "QMZI", false, "Modlet VST"},
    {"modletvsti64", 64, "QMZW", true, "Modlet VSTi 64"}, {"modletvsti32", 32, "QMZN", true, "Modlet VSTi 32"},
    {"modletvsti16", 16, "QMZM", true, "Modlet VSTi 16"}, {"modletvsti", 2, "QMZL", true, "Modlet VSTi"},
};

}  // namespace

TEST(PluginBuilds, EveryBuildReportsItsIdentityPinsAndParameters)
{
    for (const Identity& id : identities) {
        SCOPED_TRACE(id.build);
        Loaded l;
        ASSERT_TRUE(l.load(id.build)) << l.plugin.error();
        AEffect* e = l.plugin.effect();
        EXPECT_EQ(e->numInputs, id.channels);
        EXPECT_EQ(e->numOutputs, id.channels);
        EXPECT_EQ(e->numParams, 512);
        EXPECT_EQ(e->numPrograms, 0);
        EXPECT_EQ(e->uniqueID, fourCC(id.id[0], id.id[1], id.id[2], id.id[3]));
        EXPECT_EQ((e->flags & EffectFlags::isSynth) != 0, id.synth);
        EXPECT_NE(e->flags & EffectFlags::canReplacing, 0);
        EXPECT_NE(e->flags & EffectFlags::programChunks, 0);
        EXPECT_EQ(e->flags & (EffectFlags::hasVu | EffectFlags::hasClip | EffectFlags::canMono), 0);
        // An editor is offered only where the window toolkit can start.
        const char* display = std::getenv("DISPLAY");
        EXPECT_EQ((e->flags & EffectFlags::hasEditor) != 0, display && *display);
        EXPECT_EQ(l.plugin.effectName(), id.name);
        EXPECT_EQ(l.plugin.productString(), id.name);
        EXPECT_EQ(l.plugin.dispatch(EffectOpcode::getVendorVersion), 9766);
        VstPinProperties pin{};
        ASSERT_EQ(l.plugin.dispatch(EffectOpcode::getInputProperties, 0, 0, &pin), 1);
        EXPECT_STREQ(pin.label, "In 1");
        EXPECT_EQ(pin.flags, PinFlags::isActive | PinFlags::isStereo);
        ASSERT_EQ(l.plugin.dispatch(EffectOpcode::getOutputProperties, 1, 0, &pin), 1);
        EXPECT_STREQ(pin.label, "Out 2");
        EXPECT_EQ(pin.flags, PinFlags::isActive);
        EXPECT_EQ(l.plugin.dispatch(EffectOpcode::getInputProperties, id.channels, 0, &pin), 0);
        EXPECT_EQ(l.plugin.parameterName(0), "Param001");
        EXPECT_EQ(l.plugin.parameterName(511), "Param512");
    }
}

TEST(PluginBuilds, HostWithoutVersionGetsNoEffect)
{
    ScriptedHost host;
    host.version = 0;
    HostedPlugin plugin;
    EXPECT_FALSE(plugin.load(pluginPath("modletvst"), &host));
    EXPECT_NE(plugin.error().find("refused"), std::string::npos);
}

TEST(PluginBuilds, CanDoAnswersOnlyItsList)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst"));
    for (const char* yes : {"sendVstMidiEvent", "sendVstEvents", "receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo"})
        EXPECT_EQ(l.plugin.dispatch(EffectOpcode::canDo, 0, 0, const_cast<char*>(yes)), 1) << yes;
    for (const char* no : {"", "offline", "receiveVstTimeInfoX", "bypass"})
        EXPECT_EQ(l.plugin.dispatch(EffectOpcode::canDo, 0, 0, const_cast<char*>(no)), -1) << no;
}

TEST(PluginBuilds, HostParametersOutsideTheRangeChangeNothing)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst"));
    l.plugin.setParameter(3, 0.25f);
    EXPECT_FLOAT_EQ(l.plugin.getParameter(3), 0.25f);
    EXPECT_EQ(l.plugin.getParameter(600), 0.0f);
    EXPECT_EQ(l.plugin.getParameter(-1), 0.0f);
    l.plugin.setParameter(512, 0.5f);
    l.plugin.setParameter(-1, 0.5f);
    l.plugin.setParameter(-512, 0.5f);
    EXPECT_EQ(l.plugin.getParameter(0), 0.0f);
    EXPECT_EQ(l.plugin.getParameter(511), 0.0f);
    char text[64] = "untouched";
    l.plugin.dispatch(EffectOpcode::getParamName, 512, 0, text);
    EXPECT_STREQ(text, "");
    l.plugin.dispatch(EffectOpcode::getParamDisplay, 3, 0, text);
    EXPECT_STREQ(text, "0.250000");
}

TEST(PluginBuilds, SpeakerArrangementsFollowTheChannelCountAndHostQuirks)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst32"));
    VstSpeakerArrangement* in33 = allocateSpeakerArrangement(33);
    VstSpeakerArrangement* in8 = allocateSpeakerArrangement(8);
    VstSpeakerArrangement* out8 = allocateSpeakerArrangement(8);
    EXPECT_EQ(l.plugin.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(in33), out8), 0);
    EXPECT_EQ(l.plugin.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(in8), out8), 1);
    VstSpeakerArrangement *gotIn = nullptr, *gotOut = nullptr;
    ASSERT_EQ(l.plugin.dispatch(EffectOpcode::getSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&gotIn), &gotOut), 1);
    ASSERT_TRUE(gotIn && gotOut);
    EXPECT_EQ(gotIn->numChannels, 8);
    EXPECT_EQ(gotOut->numChannels, 8);
    // From the next resume the host hands over eight channels each way.
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    {
        std::vector<std::vector<float>> ins(8, std::vector<float>(512, 0.5f)), outs(8, std::vector<float>(512, 3.0f));
        std::vector<float*> ip, op;
        for (auto& v : ins)
            ip.push_back(v.data());
        for (auto& v : outs)
            op.push_back(v.data());
        for (int i = 0; i < 50; ++i) {
            l.plugin.dispatch(EffectOpcode::idle);
            l.plugin.processReplacing(ip.data(), op.data(), 512);
        }
        EXPECT_EQ(outs[1][10], 0.5f);
        EXPECT_EQ(outs[7][10], 0.0f);
    }

    Loaded sonar;
    sonar.host.product = "SONAR X3";
    ASSERT_TRUE(sonar.load("modletvst32"));
    EXPECT_EQ(sonar.plugin.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(in8), out8), 0);
    freeSpeakerArrangement(in33);
    freeSpeakerArrangement(in8);
    freeSpeakerArrangement(out8);
}

// What a compensating host hears of a ramp against the ramp: the frames
// that differ, how many of them are silence, in how many stretches.
struct Heard {
    size_t wrong = 0, silent = 0, stretches = 0;
};
Heard compare(const std::vector<float>& heard, const std::vector<float>& in)
{
    Heard h;
    for (size_t i = 0; i < in.size(); ++i) {
        if (heard[i] == in[i])
            continue;
        if (i == 0 || heard[i - 1] == in[i - 1])
            ++h.stretches;
        ++h.wrong;
        h.silent += heard[i] == 0.0f;
    }
    return h;
}

// The host's block sizes watched as a host would meet them, with its idle
// calls between the blocks. The latency in force after each block is the
// delay of what a compensating host hears, told at once. A size the host
// settles on (the same power of two four times) is served directly; a
// size that is not a power of two goes through the adapter until the next
// resume. What is heard as silence: the block that leaves direct
// processing, up to an engine block (the adapter starts one engine block
// behind, and nothing is padded into the layout's input), coming in from
// the last frames heard over up to 5 ms (half an engine block at most),
// and where the host settles on a size
// served directly after the adapter, the engine block the adapter held,
// the direct output coming in over a crossfade from what it held.
TEST(PluginBuilds, TheBlockWatchTellsTheHostTheDelayItHearsAndServesASettledSizeDirectly)
{
    const std::vector<int> four512(4, 512);
    auto then = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct Row {
        const char* what;
        int announced;
        std::vector<int> first, then;
        size_t frames;
        int atResume, atEnd;
        size_t silent, stretches;
        // Returns to direct processing: each comes in over a crossfade of
        // 5 ms from what the adapter held, neither the input nor silence.
        size_t returns = 0;
        // Frames of the silence a hand-over starts with that fade out of
        // what was heard before it.
        size_t fadingOut = 0;
    } rows[] = {
        {"announced 1024, blocks of 512", 1024, {512}, {}, 24576, 0, 0, 512 + 1024, 2, 1},
        {"announced 512, blocks of 256", 512, {256}, {}, 24576, 0, 0, 256 + 512, 2, 1},
        {"announced 500, blocks of 256", 500, {256}, {}, 24576, 512, 0, 512, 1, 1},
        {"blocks of 512, the last one short", 512, {512}, {}, 24576 + 256, 0, 512, 256, 1, 0, 220},
        {"direct at 512, then 256 from the fifth block on", 512, four512, {256}, 24576, 0, 0, 256 + 512, 2, 1, 220},
        {"441 after 512", 512, four512, {441}, 24576, 0, 512, 441, 1, 0, 220},
        {"300 after 512", 512, four512, {300}, 24576, 0, 512, 300, 1, 0, 220},
        {"back to the announced size after six of 256", 512, then(four512, std::vector<int>(6, 256)), {512}, 24576, 0,
         0, 256 + 512, 2, 1, 220},
        {"4096 announced and sent", 4096, {4096}, {}, 24576, 512, 512, 0, 0},
        {"a transport start's split period", 1024, {1024, 1008, 16}, {1024}, 24576, 0, 1024, 1008, 1, 0, 220},
        {"a short block of 500 inside blocks of 1024", 1024, {1024, 1024, 500}, {1024}, 24576, 0, 1024, 500, 1, 0,
         220},
        {"announced 1, blocks of 1", 1, {1}, {}, 4096, 32, 32, 0, 0},
        {"announced 1000, blocks of every size", 1000, {1, 31, 441, 1000, 7, 256, 999}, {}, 24576, 1024, 1024, 0, 0},
        {"a bounce: announced 1024, blocks of 8192", 1024, {8192}, {}, 24576, 0, 0, 0, 0},
        {"announced 256, blocks of 1000, 256 and 3", 256, {1000, 256, 3}, {}, 24576, 0, 256, 232, 1, 0, 128},
        {"announced 4096, blocks of 8192 and 100", 4096, {8192, 100}, {}, 24576, 512, 512, 0, 0},
        // Back to direct processing at a size beyond what the host announced.
        {"announced 441, then blocks of 1024", 441, std::vector<int>(8, 441), {1024}, 8 * 441 + 30 * 1024, 512, 0, 512,
         1, 1},
        // A block below 32 changes nothing the watch keeps.
        {"one block of 16 among blocks of 512", 512, then(std::vector<int>(40, 512), {16}), {512}, 40960 + 16, 0, 0,
         16 + 512, 2, 1, 16},
        {"one block of 1 among blocks of 512", 512, then(std::vector<int>(40, 512), {1}), {512}, 40960 + 1, 0, 0,
         1 + 512, 2, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Loaded l;
        ASSERT_TRUE(l.load("modletvst", r.announced));
        EXPECT_EQ(l.plugin.effect()->initialDelay, r.atResume);
        const std::vector<float> in = ramp(r.frames);
        const HeardRun run = renderHeard(l.plugin, in, r.first, r.then, true);
        ASSERT_FALSE(run.latencies.empty());
        EXPECT_EQ(run.latencies.back(), r.atEnd);
        const Heard h = compare(run.heard, in);
        EXPECT_EQ(h.wrong, h.silent + r.returns * 220 + r.fadingOut);
        EXPECT_EQ(h.silent + r.fadingOut, r.silent);
        EXPECT_EQ(h.stretches, r.stretches);
        // Each change reached the host as it came (never two alike in a row).
        l.plugin.dispatch(EffectOpcode::idle);
        EXPECT_EQ(l.host.delaysTold.empty() ? r.atResume : l.host.delaysTold.back(), r.atEnd);
        for (size_t i = 1; i < l.host.delaysTold.size(); ++i)
            EXPECT_NE(l.host.delaysTold[i], l.host.delaysTold[i - 1]);
    }
}

// Who idles the plug-in while processing runs on a thread of its own: no
// one, the thread that made it (a DAW's main thread), or a thread of the
// host's own.
enum class Idle { none, here, elsewhere };

// Blocks (the last size repeated up to `count`) on a processing thread,
// paced at the rate or as fast as they go, with idle calls every 20 ms
// from the arrangement's thread: output channel 0 as it came, and the
// delay the plug-in reported after each block.
struct Played {
    std::vector<float> out;
    std::vector<int> delays;
    std::vector<int64_t> starts;  // each block's first frame
    // The MIDI that came back: frame, status, data 1.
    std::vector<std::array<int64_t, 3>> midi;
};
// A note on and its note-off every 101 frames from frame 37, each pair on
// a note of its own: frame, status, data 1.
std::vector<std::array<int64_t, 3>> notesTo(int64_t frames)
{
    std::vector<std::array<int64_t, 3>> out;
    for (int64_t j = 0; 37 + 101 * j < frames; ++j)
        out.push_back({37 + 101 * j, j % 2 == 0 ? 0x90 : 0x80, 36 + (j / 2) % 60});
    return out;
}
// At every block start of blocks of `block` frames from the second on, a
// note-off on its second frame, its note-on 30 frames before the start:
// wherever the return to direct processing falls, the note-on is among
// the events of the frames it skips, and its note-off among the block's
// own that the layout of those comes over.
std::vector<std::array<int64_t, 3>> notesAcrossBlockStarts(int64_t frames, int block)
{
    std::vector<std::array<int64_t, 3>> out;
    for (int64_t m = 1; int64_t{block} * m + 1 < frames; ++m) {
        const int64_t key = 36 + m % 60;
        out.push_back({block * m - 30, 0x90, key});
        out.push_back({block * m + 1, 0x80, key});
    }
    return out;
}
// With a period, the blocks run back to back until they make up a period,
// which is paced as a whole (a host that cuts its periods into pieces).
// signal: the input's frame i (a ramp when empty).
Played play(Loaded& l, const std::vector<int>& blocks, size_t count, bool paced, Idle idle,
            const std::vector<std::array<int64_t, 3>>& notes = {}, int period = 0,
            const std::function<float(size_t)>& signal = {})
{
    Played p;
    l.host.recordMidi = true;
    AEffect* e = l.plugin.effect();
    std::atomic<bool> done{false};
    std::thread processing([&] {
        std::vector<float> in(2048), out(2048);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {out.data(), out.data()};
        size_t pos = 0, nextNote = 0;
        std::vector<VstMidiEvent> store(2048);
        std::vector<uint8_t> header(sizeof(VstEvents) + 2048 * sizeof(VstEvent*));
        auto due = std::chrono::steady_clock::now();
        int unpaced = 0;
        for (size_t k = 0; k < count; ++k) {
            const int n = blocks[std::min(k, blocks.size() - 1)];
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] =
                    signal ? signal(pos + static_cast<size_t>(i))
                           : static_cast<float>(((pos + static_cast<size_t>(i)) % 9973) + 1) * 1e-4f;
            auto* events = reinterpret_cast<VstEvents*>(header.data());
            events->numEvents = 0;
            for (; nextNote < notes.size() && notes[nextNote][0] < static_cast<int64_t>(pos) + n; ++nextNote) {
                VstMidiEvent& m = store[static_cast<size_t>(events->numEvents)];
                m = VstMidiEvent{};
                m.type = EventType::midi;
                m.byteSize = midiEventByteSize;
                m.deltaFrames = static_cast<int32_t>(notes[nextNote][0] - static_cast<int64_t>(pos));
                m.midiData[0] = static_cast<char>(notes[nextNote][1]);
                m.midiData[1] = static_cast<char>(notes[nextNote][2]);
                m.midiData[2] = static_cast<char>(notes[nextNote][1] == 0x90 ? 100 : 0);
                events->events[events->numEvents++] = reinterpret_cast<VstEvent*>(&m);
            }
            if (events->numEvents > 0)
                l.plugin.dispatch(EffectOpcode::processEvents, 0, 0, events);
            const size_t before = l.host.midiReceived.size();
            l.plugin.processReplacing(ip, op, n);
            for (size_t i = before; i < l.host.midiReceived.size(); ++i) {
                const std::array<int, 4>& m = l.host.midiReceived[i];
                p.midi.push_back({static_cast<int64_t>(pos) + m[0], m[1], m[2]});
            }
            p.starts.push_back(static_cast<int64_t>(pos));
            p.out.insert(p.out.end(), out.begin(), out.begin() + n);
            p.delays.push_back(std::atomic_ref<int32_t>(e->initialDelay).load());
            pos += static_cast<size_t>(n);
            unpaced += n;
            if (paced && unpaced >= period) {
                due += std::chrono::microseconds(static_cast<int64_t>(unpaced) * 1000000 / 44100);
                unpaced = 0;
                std::this_thread::sleep_until(due);
            }
        }
        done.store(true);
    });
    std::thread other;
    if (idle == Idle::elsewhere)
        other = std::thread([&] {
            while (!done.load()) {
                l.plugin.dispatch(EffectOpcode::idle);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    while (!done.load()) {
        if (idle == Idle::here)
            l.plugin.dispatch(EffectOpcode::idle);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    processing.join();
    if (other.joinable())
        other.join();
    return p;
}

// The engine rebuilt for a size the host settled on, whoever idles the
// plug-in, paced or not: back to direct processing with latency 0, with at
// most two changes of the way (a hand-over and a return); where time does
// not count (unpaced, or the offline level) the rebuild is made between
// two blocks, so no more than two engine blocks are heard as silence. A
// host alternating 256 and 512 is served directly at 256 once the engine
// runs it. Before, a rebuild waited for an idle call on the instance's
// thread: without one the adapter and its latency stayed for good, and
// the alternation went back and forth for as long as the host played.
TEST(PluginBuilds, TheEngineIsRebuiltForASettledSizeWithoutTheHostsIdle)
{
    std::vector<int> alternation(50, 512);
    for (int i = 0; i < 17; ++i)
        for (int size : {256, 512})
            alternation.insert(alternation.end(), 4, size);
    const struct Row {
        const char* what;
        int announced;
        std::vector<int> blocks;
        bool paced;
        Idle idle;
        int level;
        bool silenceBounded;  // the rebuild lands between two blocks
    } rows[] = {
        {"1024 to 512, no idle, paced", 1024, {512}, true, Idle::none, 2, false},
        {"1024 to 512, no idle, unpaced", 1024, {512}, false, Idle::none, 2, true},
        {"1024 to 512, offline, unpaced", 1024, {512}, false, Idle::none, 4, true},
        {"1024 to 512, idle from another thread, paced", 1024, {512}, true, Idle::elsewhere, 2, false},
        {"1024 to 512, the DAW's threads, paced", 1024, {512}, true, Idle::here, 2, false},
        {"256 and 512 by fours, no idle, paced", 512, alternation, true, Idle::none, 2, false},
        {"256 and 512 by fours, idle from another thread, paced", 512, alternation, true, Idle::elsewhere, 2, false},
        {"256 and 512 by fours, no idle, unpaced", 512, alternation, false, Idle::none, 2, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Loaded l;
        l.host.processLevel = r.level;
        ASSERT_TRUE(l.load("modletvst", r.announced));
        const Played p = play(l, r.blocks, std::max<size_t>(r.blocks.size(), 150), r.paced, r.idle);
        int changes = 0;
        for (size_t i = 1; i < p.delays.size(); ++i)
            changes += p.delays[i] != p.delays[i - 1];
        changes += !p.delays.empty() && p.delays.front() != 0;
        EXPECT_LE(changes, 2);
        EXPECT_EQ(p.delays.back(), 0);
        size_t silence = 0, first = 0;
        while (first < p.out.size() && p.out[first] == 0.0f)
            ++first;
        for (size_t i = first; i < p.out.size(); ++i)
            silence += p.out[i] == 0.0f;
        // The engine block the hand-over starts with, from the start.
        if (r.silenceBounded) {
            EXPECT_LE(first + silence, 2u * static_cast<size_t>(r.announced));
        }
    }
}

// A sine through a hand-over and a return to direct processing with the
// plug-in's own threads (the engine rebuilt on its thread while the host
// plays on at the pace of the rate, idling from its main thread), as it
// comes out: no step from one sample to the next beyond the sine's own,
// wherever a rebuild leaves blocks of the host's (a fade adds under 2 % at
// 1 kHz), also with host blocks shorter than the return's crossfade.
// Before, with blocks of 64 or 32 the return came in over what the adapter
// held of the last block only: steps of 4.5 times the sine's own.
TEST(PluginBuilds, AHandOverAndAReturnComeInWithoutAStepWhileTheEngineIsRebuilt)
{
    constexpr double frequency = 1000.0;
    const double own = 0.5 * 2.0 * std::sin(3.14159265358979323846 * frequency / 44100.0);
    const auto sine = [&](size_t i) {
        const double t = static_cast<double>(i) / 44100.0;
        return static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979323846 * frequency * t));
    };
    for (const auto& [announced, block] : {std::pair{1024, 512}, {512, 256}, {256, 64}, {128, 32}}) {
        SCOPED_TRACE(std::to_string(announced) + " to " + std::to_string(block));
        Loaded l;
        ASSERT_TRUE(l.load("modletvst", announced));
        // A few hundredths of a second of blocks around the return.
        const Played p = play(l, {announced, announced, announced, announced, block},
                              static_cast<size_t>(16384 / block), true, Idle::here, {}, 0, sine);
        ASSERT_EQ(p.delays.back(), 0) << "back to direct processing";
        float largest = 0.0f;
        size_t at = 0;
        for (size_t i = 1; i < p.out.size(); ++i)
            if (std::fabs(p.out[i] - p.out[i - 1]) > largest)
                largest = std::fabs(p.out[i] - p.out[i - 1]), at = i;
        EXPECT_LE(largest, own * 1.02) << "the largest step, at frame " << at;
    }
}

// The frames out lags behind in (a ramp): the first shift under which
// every frame of out after it equals in, but for the last 16384 (a run's
// short last block may leave direct processing); -1 when none does.
int measuredDelay(const std::vector<float>& in, const std::vector<float>& out)
{
    for (size_t d = 0; d < 4096 && d + 16384 < out.size(); ++d) {
        bool all = true;
        for (size_t i = d; i + 16384 < out.size() && all; ++i)
            all = out[i] == in[i - d];
        if (all)
            return static_cast<int>(d);
    }
    return -1;
}

// Audacity's order between two applies: a run that ends on a short block
// (which leaves direct processing), suspend, the new block size, resume,
// the latency read once, then the run, in blocks of that size with a
// short last one. The latency read equals the delay of the run, whatever
// the size (and whatever the host sets while resumed). Before, the apply
// after one at 512 came out 512 frames early.
TEST(PluginBuilds, TheLatencyReadAtAResumeIsTheDelayOfTheRunThatFollows)
{
    for (const bool powerStaysOn : {false, true})
    for (const int next : {8192, 1000, 441, 1024, 512}) {
        SCOPED_TRACE("512, then " + std::to_string(next) + (powerStaysOn ? ", set while resumed" : ""));
        Loaded l;
        ASSERT_TRUE(l.load("modletvst", 512));
        const std::vector<float> in = ramp(132300);
        auto apply = [&](int block) {
            std::vector<int> blocks(in.size() / static_cast<size_t>(block), block);
            blocks.push_back(static_cast<int>(in.size() % static_cast<size_t>(block)));
            std::vector<float> out;
            size_t pos = 0;
            for (int n : blocks) {
                if (n == 0)
                    continue;
                const std::vector<float> piece(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos) + n);
                const std::vector<float> got = render(l.plugin, piece, {n});
                out.insert(out.end(), got.begin(), got.end());
                pos += static_cast<size_t>(n);
                l.plugin.dispatch(EffectOpcode::idle);
            }
            return out;
        };
        const int first = l.plugin.effect()->initialDelay;
        EXPECT_EQ(measuredDelay(in, apply(512)), first);
        if (!powerStaysOn) {
            l.plugin.dispatch(EffectOpcode::stopProcess);
            l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
        }
        l.plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        l.host.maxBlock = next;
        l.plugin.dispatch(EffectOpcode::setBlockSize, 0, next);
        // A host may read it before the resume too.
        const int before = l.plugin.effect()->initialDelay;
        if (!powerStaysOn) {
            l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
            l.plugin.dispatch(EffectOpcode::startProcess);
        }
        const int told = l.plugin.effect()->initialDelay;
        EXPECT_EQ(measuredDelay(in, apply(next)), told);
        EXPECT_EQ(before, told);
    }
}

// With the adapter on for good (Ardour's setting), the latency a host reads
// after a suspend or a new block size and before the resume is the delay
// of the run that follows, whether the resume keeps the adapter (a period
// changed while the host played, to one the adapter has room for) or makes
// it anew; and so is what it reads after the resume. Before, a period the
// kept adapter had no room for read the old run's delay.
TEST(PluginBuilds, WithTheAdapterOnForGoodTheLatencyReadBeforeAResumeIsTheNextRunsDelay)
{
    const struct Row {
        const char* what;
        bool playing, suspend;
        int next;
    } rows[] = {
        {"stopped, then 441", false, true, 441},
        {"playing, then 256: the adapter kept", true, true, 256},
        {"playing, then 4096: beyond the adapter's room", true, true, 4096},
        {"playing, the same size again", true, true, 1024},
        {"256 set while resumed", false, false, 256},
        {"playing, 4096 set while resumed", true, false, 4096},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Loaded l;
        l.host.product = "Ardour";
        if (r.playing) {
            l.host.time.sampleRate = 44100.0;
            l.host.time.tempo = 120.0;
            l.host.time.flags = 2 | 512 | 1024;  // playing, position and tempo valid
        }
        ASSERT_TRUE(l.load("modletvst", 1024));
        EXPECT_EQ(l.plugin.effect()->initialDelay, 1024);
        const std::vector<float> in = ramp(40 * 1024);
        render(l.plugin, in, {1024});
        if (r.suspend) {
            l.plugin.dispatch(EffectOpcode::stopProcess);
            l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
        }
        l.host.maxBlock = r.next;
        l.plugin.dispatch(EffectOpcode::setBlockSize, 0, r.next);
        const int read = l.plugin.effect()->initialDelay;
        if (r.suspend) {
            l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
            l.plugin.dispatch(EffectOpcode::startProcess);
        }
        EXPECT_EQ(l.plugin.effect()->initialDelay, read);
        EXPECT_EQ(measuredDelay(in, render(l.plugin, in, {r.next})), read);
    }
}

// Notes through the plug-in object as a DAW runs it (processing on a
// thread of its own, idle calls from the thread that made the plug-in
// every 20 ms), or with no idle at all, paced or not, across the return to
// direct processing once the engine runs the size the host settled on:
// every event comes back, in order, so every note-on has its note-off,
// and later; each at the delay told, but for those of the frames the
// return skips, which come at its first frames, and those of the block's
// own that fall among them, which come right after them (a note-off there
// would come before its note-on). Before, the DAW's 1024 to 512 lost 20.
TEST(PluginBuilds, NotesLoseNoEventAtAReturnToDirectProcessingWhoeverIdles)
{
    const struct Row {
        const char* what;
        int announced, block;
        bool paced;
        Idle idle;
        bool acrossBlockStarts = false;  // notesAcrossBlockStarts, else notesTo
    } rows[] = {
        {"1024 to 512, the DAW's threads", 1024, 512, true, Idle::here},
        {"512 to 256, the DAW's threads", 512, 256, true, Idle::here},
        {"1024 to 512, no idle, unpaced", 1024, 512, false, Idle::none},
        {"512 to 256, idle from another thread", 512, 256, true, Idle::elsewhere},
        {"1024 to 512, the DAW's threads, a note across every block start", 1024, 512, true, Idle::here, true},
        {"512 to 256, no idle, unpaced, a note across every block start", 512, 256, false, Idle::none, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Loaded l;
        ASSERT_TRUE(l.load("modletvst", r.announced));
        const std::vector<uint8_t> chunk = layoutChunk(thruLayout);
        ASSERT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                                    const_cast<uint8_t*>(chunk.data())),
                  1);
        const size_t count = 160;
        const int64_t frames = static_cast<int64_t>(count) * r.block;
        const int64_t last = frames - 2 * r.announced;
        const auto notes = r.acrossBlockStarts ? notesAcrossBlockStarts(last, r.block) : notesTo(last);
        const Played p = play(l, {r.block}, count, r.paced, r.idle, notes);
        ASSERT_EQ(p.delays.back(), 0) << "back to direct processing";
        ASSERT_EQ(p.midi.size(), notes.size()) << "events lost";
        std::array<int64_t, 128> onAt;
        onAt.fill(-1);
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(p.midi[i][1], notes[i][1]) << "event " << i;
            EXPECT_EQ(p.midi[i][2], notes[i][2]) << "event " << i;
            const int64_t at = p.midi[i][0], from = notes[i][0];
            const size_t k = static_cast<size_t>(std::upper_bound(p.starts.begin(), p.starts.end(), at) - p.starts.begin()) - 1;
            const int after = p.delays[k], before = k > 0 ? p.delays[k - 1] : after;
            // Those of the frames the return skips come at the first
            // frames of its block, a note-off a frame after its note-on.
            const int64_t start = p.starts[k];
            const auto held = std::count_if(notes.begin(), notes.end(), [&](const auto& n) {
                return n[0] >= start - before && n[0] < start;
            });
            const bool skipped = after < before && at >= start && at <= start + held && from >= start - before &&
                                 from < start;
            const bool behindThem = after < before && held > 0 && from >= start && at >= from && at <= start + held;
            EXPECT_TRUE(skipped || behindThem || at - from == before || at - from == after)
                << "event " << i << " from frame " << from << " at " << at << ", delay told " << before << " then " << after;
            const size_t key = static_cast<size_t>(p.midi[i][2] & 0x7f);
            if (p.midi[i][1] == 0x90) {
                onAt[key] = at;
            } else {
                EXPECT_GT(at, onAt[key]) << "the note-off of event " << i << " from frame " << from << " before or at its note-on";
                onAt[key] = -1;
            }
        }
    }
}

// A request for another engine block that the run it was made for did not
// see through (the host suspended and resumed first) is dropped: a late
// idle pass does not rebuild the engine for it behind the back of the run
// after the resume, whose blocks then play as they come. Before, that idle
// rebuilt the engine for the old request and every block after it was
// refused as silence, until the next resume.
TEST(PluginBuilds, AnEngineRequestLeftFromBeforeAResumeIsDropped)
{
    const struct Row {
        int announced, settled;  // the size resumed with, the size the host settled on before the suspend
    } rows[] = {{1024, 512}, {2048, 1024}, {512, 256}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.announced) + ", then " + std::to_string(r.settled) + ", resumed at " +
                     std::to_string(r.announced));
        Loaded l;
        ASSERT_TRUE(l.load("modletvst", r.announced));
        const size_t refusedBefore = pluginErrorLines("frames refused");
        size_t pos = 0;
        auto run = [&](int size, int count) {
            const std::vector<float> all = ramp(pos + static_cast<size_t>(size * count));
            const std::vector<float> in(all.begin() + static_cast<long>(pos), all.end());
            pos += in.size();
            return std::make_pair(in, render(l.plugin, in, {size}));
        };
        run(r.announced, 50);
        // The host settles on a smaller size: the engine is asked for it.
        run(r.settled, 4);
        l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
        l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        run(r.announced, 100);
        // The late idle: idle calls for 0.3 s, as a host's GUI loop makes them.
        for (int i = 0; i < 15; ++i) {
            l.plugin.dispatch(EffectOpcode::idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto [in, out] = run(r.announced, 100);
        EXPECT_EQ(out, in);
        EXPECT_EQ(l.plugin.effect()->initialDelay, 0);
        // The processing's lines reach the log file from the log's writer,
        // which takes them over every 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(pluginErrorLines("frames refused"), refusedBefore);
    }
}

// A DAW's arrangement (processing on a thread of its own in real time,
// idle calls every 20 ms from the thread that made the plug-in): 1024 for
// a second, 512 for 45 ms (the engine is asked for 512), then a suspend
// and a resume at 1024 from the DAW's thread, and 1024 for a second. What
// is heard as silence is the engine block the hand-over to the re-blocking
// starts with, and nothing more. Before, the idle pass after the resume
// rebuilt the engine for 512, and three quarters of the run were silent.
TEST(PluginBuilds, ADawsSuspendAndResumeAfterASizeChangeCostsAtMostOneEngineBlock)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst", 1024));
    std::atomic<int> phase{0};  // 1: the DAW suspends and resumes; 2: done
    std::vector<float> out;
    std::thread processing([&] {
        std::vector<float> in(1024), block(1024);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {block.data(), block.data()};
        size_t pos = 0;
        auto due = std::chrono::steady_clock::now();
        // Each block when its time comes: the DAW stops its processing for
        // the suspend as soon as the last block before it is done.
        auto play = [&](int n, int count) {
            for (int k = 0; k < count; ++k) {
                std::this_thread::sleep_until(due);
                for (int i = 0; i < n; ++i)
                    in[static_cast<size_t>(i)] = static_cast<float>(((pos + static_cast<size_t>(i)) % 9973) + 1) * 1e-4f;
                l.plugin.processReplacing(ip, op, n);
                out.insert(out.end(), block.begin(), block.begin() + n);
                pos += static_cast<size_t>(n);
                due += std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / 44100);
            }
        };
        play(1024, 43);
        play(512, 4);
        phase.store(1);
        while (phase.load() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        due = std::chrono::steady_clock::now();
        play(1024, 43);
        phase.store(3);
    });
    auto nextIdle = std::chrono::steady_clock::now();
    while (phase.load() != 3) {
        if (std::chrono::steady_clock::now() >= nextIdle) {
            l.plugin.dispatch(EffectOpcode::idle);
            nextIdle += std::chrono::milliseconds(20);
        }
        if (phase.load() == 1) {
            l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
            l.plugin.dispatch(EffectOpcode::setBlockSize, 0, 1024);
            l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
            phase.store(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    processing.join();
    size_t silent = 0;
    for (float v : out)
        silent += v == 0.0f;
    EXPECT_LE(silent, 1024u);
    EXPECT_EQ(l.plugin.effect()->initialDelay, 0);
}

// A host that cuts each period into pieces (automation points, a loop's
// end, split cycles) runs them back to back, but in real time: the engine
// it makes the plug-in ask for is rebuilt off its audio thread, which a
// rebuild would stall (every track of the host with it). A render where
// time does not count (the offline level, or blocks that come much faster
// than real time over a longer stretch) still has the rebuild made
// between two of its blocks. Before, 8 pieces in a row that came in under
// a quarter of their length counted as such a render.
TEST(PluginBuilds, AHostCuttingItsPeriodsIntoPiecesIsNotStalledByARebuild)
{
    const struct Row {
        const char* what;
        bool paced;
        int level;
        bool betweenBlocks;  // the rebuild may be made on the host's thread
    } rows[] = {
        {"in real time", true, 2, false},
        {"a render faster than real time", false, 2, true},
        {"offline", true, 4, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Loaded l;
        l.host.processLevel = r.level;
        ASSERT_TRUE(l.load("modletvst", 1024));
        const size_t before = pluginLogLines("I:", "rebuilding the engine between two host blocks");
        // Whole periods of 1024, then each cut into 16 pieces of 64.
        std::vector<int> blocks(24, 1024);
        blocks.insert(blocks.end(), 16 * 40, 64);
        const Played p = play(l, blocks, blocks.size(), r.paced, Idle::none, {}, 1024);
        EXPECT_EQ(p.delays.back(), 0) << "the engine runs the pieces directly at the end";
        // The processing's lines reach the log file from the log's writer,
        // which takes them over every 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(pluginLogLines("I:", "rebuilding the engine between two host blocks") > before, r.betweenBlocks);
    }
}

// A render the host cannot follow a change of delay in (the offline
// level, or the user level of Audacity's apply), direct at the size it
// announced, with periods cut into two or three pieces (at automation or
// MIDI points) in the middle or as its last period: the delay it read at
// the start holds to the end, and the default layout gives the input back
// to the last frame. Before, the second piece in a row handed over: the
// delay went from 0 to the engine block and every frame after was late,
// or the last piece faded into silence. A render that goes on in blocks of
// another size (441 with blocks of 512) is served by the adapter, handing
// over once, rather than run directly with each block's rest made up with
// silence, which would run the layout's clock 16 % fast.
TEST(PluginBuilds, ARenderTheHostCannotFollowKeepsItsDelayWhateverPiecesItsPeriodsComeIn)
{
    auto times = [](int count, int size) { return std::vector<int>(static_cast<size_t>(count), size); };
    auto joined = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> out;
        for (const std::vector<int>& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct Row {
        const char* what;
        int announced;
        std::vector<int> blocks;
    } rows[] = {
        {"1024: two pieces in the middle", 1024, joined({times(8, 1024), {300, 724}, times(9, 1024)})},
        {"1024: three pieces in the middle", 1024, joined({times(8, 1024), {300, 100, 624}, times(9, 1024)})},
        {"1024: two pieces at the end", 1024, joined({times(8, 1024), {300, 100}})},
        {"1024: three pieces at the end", 1024, joined({times(8, 1024), {300, 100, 50}})},
        {"512: two pieces in the middle", 512, joined({times(8, 512), {300, 212}, times(9, 512)})},
        {"512: three pieces in the middle", 512, joined({times(8, 512), {300, 100, 112}, times(9, 512)})},
        {"512: two pieces at the end", 512, joined({times(8, 512), {300, 100}})},
        {"512: three pieces at the end", 512, joined({times(8, 512), {300, 100, 50}})},
    };
    for (const int level : {ProcessLevel::offline, ProcessLevel::user})
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (level == ProcessLevel::offline ? ", offline" : ", user level"));
            Loaded l;
            l.host.processLevel = level;
            ASSERT_TRUE(l.load("modletvst", r.announced));
            const int told = l.plugin.effect()->initialDelay;
            ASSERT_EQ(told, 0);
            const Played p = play(l, r.blocks, r.blocks.size(), false, Idle::none);
            const auto moved = std::find_if(p.delays.begin(), p.delays.end(), [&](int d) { return d != told; });
            EXPECT_TRUE(moved == p.delays.end())
                << "the delay told " << *moved << " after block " << moved - p.delays.begin();
            const std::vector<float> in = ramp(p.out.size());
            size_t wrong = 0, first = 0;
            for (size_t i = 0; i < in.size(); ++i)
                if (p.out[i] != in[i] && wrong++ == 0)
                    first = i;
            EXPECT_EQ(wrong, 0u) << "of " << in.size() << " frames, from frame " << first;
        }
    Loaded l;
    l.host.processLevel = ProcessLevel::offline;
    ASSERT_TRUE(l.load("modletvst", 512));
    const Played p = play(l, {441}, 100, false, Idle::none);
    int changes = 0;
    for (size_t k = 1; k < p.delays.size(); ++k)
        changes += p.delays[k] != p.delays[k - 1];
    EXPECT_EQ(p.delays.front(), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(p.delays.back(), 512);
}

// 600 events in every block of 256 (300 notes on and off, each pair on a
// key and channel of its own), passed through across a hand-over and a
// return to direct processing in a DAW's arrangement: every event comes
// back, in order, every note-on before its note-off. At the return the
// events the adapter held join the first direct block's own, more than
// one block's list holds: the rest go in the next block, at its first
// frames, so no event comes before the one sent ahead of it. Before, those
// past 1,352 in a block were dropped without a line.
TEST(PluginBuilds, EveryEventComesBackWhenABlockBringsMoreThanItsListHolds)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst", 512));
    const std::vector<uint8_t> chunk = layoutChunk(thruLayout);
    ASSERT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                                const_cast<uint8_t*>(chunk.data())),
              1);
    const size_t count = 120;
    std::vector<std::array<int64_t, 3>> notes;
    for (size_t k = 0; k + 4 < count; ++k)
        for (int j = 0; j < 300; ++j) {
            const int64_t at = static_cast<int64_t>(k) * 256 + j * 256 / 300;
            const int channel = j % 16, key = 20 + (j / 16) % 100;
            notes.push_back({at, 0x90 | channel, key});
            notes.push_back({at, 0x80 | channel, key});
        }
    const Played p = play(l, {256}, count, true, Idle::here, notes);
    ASSERT_EQ(p.delays.back(), 0) << "back to direct processing";
    ASSERT_EQ(p.midi.size(), notes.size()) << "events lost";
    for (size_t i = 0; i < notes.size(); ++i) {
        ASSERT_EQ(p.midi[i][1], notes[i][1]) << "event " << i;
        ASSERT_EQ(p.midi[i][2], notes[i][2]) << "event " << i;
        if (i > 0) {
            ASSERT_GE(p.midi[i][0], p.midi[i - 1][0]) << "event " << i << " comes before the one sent ahead of it";
        }
    }

    // Direct from the start, one crowded block and then blocks with no
    // events of their own: what waited goes out in the next one.
    Loaded d;
    ASSERT_TRUE(d.load("modletvst", 256));
    ASSERT_EQ(d.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                                const_cast<uint8_t*>(chunk.data())),
              1);
    std::vector<std::array<int64_t, 3>> crowd;
    for (int j = 0; j < 800; ++j) {
        const int channel = j % 16, key = 20 + (j / 16) % 100;
        crowd.push_back({j * 256 / 800, 0x90 | channel, key});
        crowd.push_back({j * 256 / 800, 0x80 | channel, key});
    }
    const Played q = play(d, {256}, 4, false, Idle::here, crowd);
    ASSERT_EQ(q.delays.back(), 0);
    ASSERT_EQ(q.midi.size(), crowd.size()) << "events lost";
    for (size_t i = 1; i < q.midi.size(); ++i)
        ASSERT_GE(q.midi[i][0], q.midi[i - 1][0]) << "event " << i;
    // The rest went out with the next block at its first frames, each
    // note-off a frame after its note-on: the last one a frame past the
    // notes that waited.
    const int64_t waitedNotes = static_cast<int64_t>(crowd.size() - 1352) / 2;
    EXPECT_EQ(q.midi.back()[0], 256 + waitedNotes);
}

TEST(PluginBuilds, ZeroFramesChangeNothingAndBlocksBeyondTheAnnouncedSizeAreProcessed)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst", 256));
    std::vector<float> in(1024, 0.5f), out(1024, 7.0f);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {out.data(), out.data()};
    for (int i = 0; i < 3; ++i)
        l.plugin.processReplacing(ip, op, 0);
    EXPECT_EQ(out[0], 7.0f);
    l.plugin.processReplacing(ip, op, 1024);
    for (float v : out)
        ASSERT_EQ(v, 0.5f);
}

namespace {

// The state the plug-in hands the host now.
std::vector<uint8_t> stateOf(HostedPlugin& plugin)
{
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

TEST(PluginBuilds, StateChunkRoundTripsAndBadChunksAreRefused)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst"));
    void* data = nullptr;
    const intptr_t size = l.plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
    ASSERT_GT(size, 8);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, "CldM", 4), 0);
    std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

    const std::vector<uint8_t> cross = layoutChunk(readText(std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet"));
    std::vector<uint8_t> swapped = cross;
    for (int i = 0; i < 4; ++i)
        std::swap(swapped[static_cast<size_t>(i)], swapped[static_cast<size_t>(7 - i)]);
    std::reverse(swapped.begin(), swapped.begin() + 4);
    std::reverse(swapped.begin() + 4, swapped.begin() + 8);
    // Put the swapped header in: magic bytes "MdlC", size byte-reversed.
    std::memcpy(swapped.data(), "MdlC", 4);
    const int32_t length = static_cast<int32_t>(readText(std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet").size());
    const uint32_t reversed = __builtin_bswap32(static_cast<uint32_t>(length));
    std::memcpy(swapped.data() + 4, &reversed, 4);

    std::vector<uint8_t> lying = cross;
    const int32_t big = 0x7ffffff0;
    std::memcpy(lying.data() + 4, &big, 4);
    std::vector<uint8_t> shortSize = cross;
    const int32_t small = 10;
    std::memcpy(shortSize.data() + 4, &small, 4);
    std::vector<uint8_t> negative = cross;
    const int32_t minus = -5;
    std::memcpy(negative.data() + 4, &minus, 4);
    std::vector<uint8_t> truncated(cross.begin(), cross.begin() + static_cast<long>(cross.size() / 2));
    std::vector<uint8_t> garbage = cross;
    for (size_t i = 8; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> badMagic = cross;
    std::memcpy(badMagic.data(), "XXXX", 4);
    const std::vector<uint8_t> notLayout = layoutChunk("<?xml version=\"1.0\"?>\n<ModletSelection></ModletSelection>");
    const std::vector<uint8_t> eight(cross.begin(), cross.begin() + 8);

    const std::vector<float> in = ramp(4096);
    auto channel1 = [&]() {
        std::vector<float> zeros(in.size(), 0.0f);
        return render(l.plugin, in, {512}, 1);
    };
    // The default layout passes channel 1 through unchanged.
    expectDelayed(in, channel1(), 0);
    std::vector<uint8_t> handedBack = saved;
    const std::vector<uint8_t> empty;
    const std::pair<const char*, const std::vector<uint8_t>*> refused[] = {
        {"empty", &empty},         {"header only", &eight},  {"bad magic", &badMagic}, {"size too large", &lying},
        {"size too small", &shortSize}, {"negative size", &negative}, {"truncated", &truncated},
        {"damaged body", &garbage}, {"no layout", &notLayout},
    };
    for (const auto& [name, bad] : refused) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> copy = *bad;
        // The empty chunk still points at bytes, as a host's does.
        uint8_t none = 0;
        // Every refusal names the chunk call that made it.
        const size_t errors = pluginErrorLines("Chunk");
        EXPECT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()),
                                    copy.empty() ? &none : copy.data()),
                  0);
        EXPECT_GT(pluginErrorLines("Chunk", errors, 3000), errors) << "refused without a line";
        expectDelayed(in, channel1(), 0);
        // Only the default layout plays, as the plug-in opened it: the
        // host's state is the one it set, handed back as it came (an empty
        // one is no state: the last stays).
        if (!bad->empty())
            handedBack = *bad;
        EXPECT_EQ(stateOf(l.plugin), handedBack);
    }

    // The crossed layout sends input 0 (silence here) to output 1.
    std::vector<uint8_t> copy = swapped;
    ASSERT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 1);
    std::vector<float> in0(in.size(), 0.25f);
    const std::vector<float> crossed = render(l.plugin, in0, {512}, 1);
    EXPECT_EQ(crossed[100], 0.25f);
    // Refused while a layout of the host's (or the user's) plays, that
    // layout stays the state.
    const std::vector<uint8_t> crossedState = stateOf(l.plugin);
    copy = garbage;
    EXPECT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 0);
    EXPECT_EQ(stateOf(l.plugin), crossedState);
    EXPECT_EQ(render(l.plugin, in0, {512}, 1)[100], 0.25f);

    // The saved default layout restores the straight connection.
    ASSERT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(saved.size()), saved.data()), 1);
    expectDelayed(in, channel1(), 0);
}

// Hosts restore the state before the first resume: the instance is made
// then, and the default layout is only there when the chunk is refused.
TEST(PluginBuilds, AChunkBeforeTheFirstResumeOpensOrLeavesTheDefaultLayout)
{
    const std::string layoutText = readText(std::string(MODLET_TEST_DATA_DIR) + "/half.modlet");
    std::vector<uint8_t> badMagic = layoutChunk(layoutText);
    std::memcpy(badMagic.data(), "XXXX", 4);
    std::vector<uint8_t> garbage = layoutChunk(layoutText);
    for (size_t i = 8; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37);
    const struct {
        const char* name;
        std::vector<uint8_t> chunk;
        bool accepted;
    } cases[] = {
        {"layout", layoutChunk(layoutText), true},
        {"bad magic", badMagic, false},
        {"damaged body", garbage, false},
        {"no layout", layoutChunk("<?xml version=\"1.0\"?>\n<ModletSelection></ModletSelection>"), false},
    };
    const std::vector<float> in = ramp(4096);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        ASSERT_TRUE(l.load("modletvst", 512, false));
        std::vector<uint8_t> copy = c.chunk;
        EXPECT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()),
                  c.accepted ? 1 : 0);
        l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        if (c.accepted) {
            const std::vector<float> out = render(l.plugin, in, {512}, 1);
            ASSERT_EQ(out.size(), in.size());
            // Past the gain's ramp from its start value.
            EXPECT_EQ(out[4000], in[4000] * 0.5f);
        } else {
            // The default layout passes channel 1 through unchanged.
            expectDelayed(in, render(l.plugin, in, {512}, 1), 0);
            // The host's state is still the one it set: handed back as it
            // came, however often it asks, so a save of the project keeps it.
            for (int ask = 0; ask < 2; ++ask) {
                void* back = nullptr;
                const intptr_t size = l.plugin.dispatch(EffectOpcode::getChunk, 0, 0, &back);
                ASSERT_EQ(size, static_cast<intptr_t>(c.chunk.size())) << "ask " << ask;
                EXPECT_EQ(std::memcmp(back, c.chunk.data(), c.chunk.size()), 0) << "ask " << ask;
            }
            // A state that opens is the state from then on.
            std::vector<uint8_t> good = layoutChunk(layoutText);
            ASSERT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(good.size()), good.data()),
                      1);
            void* back = nullptr;
            const intptr_t size = l.plugin.dispatch(EffectOpcode::getChunk, 0, 0, &back);
            EXPECT_NE(chunkLayout(back, size > 0 ? static_cast<size_t>(size) : 0).find("displayName=\"Half\""), std::string::npos)
                << "the half-gain layout is handed back";
        }
    }
}

TEST(PluginBuilds, ChunkFromAnotherThreadOpensOnTheGuiThread)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst"));
    const std::vector<uint8_t> cross = layoutChunk(readText(std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet"));
    intptr_t result = -1;
    std::thread other([&] {
        std::vector<uint8_t> copy = cross;
        result = l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data());
    });
    other.join();
    EXPECT_EQ(result, 1);
    const std::vector<float> in(2048, 0.5f);
    // Not opened on the calling thread: the straight layout still runs.
    EXPECT_EQ(render(l.plugin, in, {512})[10], 0.5f);
    bool crossed = false;
    for (int i = 0; i < 100 && !crossed; ++i) {
        l.plugin.dispatch(EffectOpcode::idle);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<float> zero(512, 0.0f);
        // Input 0 silent, input 1 at 0.5 would show on output 0 once crossed.
        std::vector<float> a(512, 0.0f), b(512, 0.5f), o0(512), o1(512);
        float* ip[2] = {a.data(), b.data()};
        float* op[2] = {o0.data(), o1.data()};
        l.plugin.processReplacing(ip, op, 512);
        crossed = o0[10] == 0.5f;
    }
    EXPECT_TRUE(crossed);
}

TEST(PluginBuilds, MidiFromTheHostGoesThroughALayoutAndBack)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst"));
    std::vector<uint8_t> cross = layoutChunk(readText(std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet"));
    ASSERT_EQ(l.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(cross.size()), cross.data()), 1);
    VstMidiEvent note{};
    note.type = EventType::midi;
    note.byteSize = midiEventByteSize;
    note.deltaFrames = 10;
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    char sysexBytes[4] = {static_cast<char>(0xF0), 1, 2, static_cast<char>(0xF7)};
    VstMidiSysexEvent sysex{};
    sysex.type = EventType::sysex;
    sysex.byteSize = sizeof sysex - 8;
    sysex.dumpBytes = 4;
    sysex.sysexDump = sysexBytes;
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[2];
    } list{2, 0, {reinterpret_cast<VstEvent*>(&note), reinterpret_cast<VstEvent*>(&sysex)}};
    EXPECT_EQ(l.plugin.dispatch(EffectOpcode::processEvents, 0, 0, &list), 1);
    render(l.plugin, std::vector<float>(512, 0.0f), {512});
    EXPECT_EQ(l.host.midiEventsReceived, 1);
}

TEST(PluginBuilds, TwoBuildsRunSideBySideInOneProcess)
{
    Loaded a, b;
    ASSERT_TRUE(a.load("modletvst", 256));
    ASSERT_TRUE(b.load("modletvsti32", 441));
    const std::vector<float> in = ramp(8192);
    expectDelayed(in, render(a.plugin, in, {256}), 0);
    expectDelayed(in, render(b.plugin, in, {441}), 512);
    expectDelayed(in, render(a.plugin, in, {256}), 0);
}

// The network library and the TLS stack behind it cost milliseconds of
// relocation; a host that only loads and plays a layout never needs them.
TEST(PluginBuilds, LoadingAndPlayingMapsNoNetworkLibrary)
{
    ASSERT_EQ(::dlopen("libcurl.so.4", RTLD_NOLOAD | RTLD_LAZY), nullptr) << "the test itself holds libcurl";
    Loaded l;
    ASSERT_TRUE(l.load("modletvst", 256));
    const std::vector<float> in = ramp(2048);
    expectDelayed(in, render(l.plugin, in, {256}), 0);
    EXPECT_EQ(::dlopen("libcurl.so.4", RTLD_NOLOAD | RTLD_LAZY), nullptr);
}

TEST(PluginBuilds, CreateDestroyAndCreateAgainInOneProcess)
{
    const std::vector<float> in = ramp(2048);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Loaded l;
        ASSERT_TRUE(l.load("modletvst16"));
        expectDelayed(in, render(l.plugin, in, {512}), 0);
    }
}

// A host that exits, or unloads the library, with an instance still open
// and resumed (scanners do): the process ends cleanly. The instance lives
// on in the child process until its end.
TEST(PluginBuilds, ExitingOrUnloadingWithAnInstanceOpenEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "unloaded, then exit" : "exit");
        EXPECT_EXIT(
            {
                static Loaded* open = new Loaded;
                if (!open->load("modletvst"))
                    std::_Exit(2);
                render(open->plugin, ramp(8192), {512});
                if (unload) {
                    const std::string path = pluginPath("modletvst");
                    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
                    ::dlclose(library);
                    ::dlclose(library);  // the host's own reference
                }
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(PluginBuilds, SuspendBeforeResumeAndBlockSizeChangesKeepWorking)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst", 512, false));
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    const std::vector<float> in = ramp(8192);
    expectDelayed(in, render(l.plugin, in, {512}), 0);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
    l.host.maxBlock = 1024;
    l.plugin.dispatch(EffectOpcode::setBlockSize, 0, 1024);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    EXPECT_EQ(l.plugin.effect()->initialDelay, 0);
    // The first blocks after a block-size change rebuild the processing
    // settings on the GUI thread (silence until then).
    for (int i = 0; i < 100; ++i) {
        l.plugin.dispatch(EffectOpcode::idle);
        std::vector<float> probe = render(l.plugin, std::vector<float>(1024, 0.5f), {1024});
        if (probe[0] == 0.5f)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expectDelayed(in, render(l.plugin, in, {1024}), 0);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
    l.host.rate = 48000;
    l.plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 48000.0f);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    expectDelayed(in, render(l.plugin, in, {1024}), 0);
}

// A host that leaves the direct size for one that is not a power of two
// and comes back: the adapter plays from the first odd block on, with the
// delay it told the host at once, until the processing is made again at
// the next resume, which starts direct.
TEST(PluginBuilds, LeavingDirectBlocksForAnOddSizeKeepsTheAdapterUntilTheNextResume)
{
    Loaded l;
    ASSERT_TRUE(l.load("modletvst", 512));
    const std::vector<float> in = ramp(2048 + 3000 + 2048);
    std::vector<int> blocks(4, 512);
    for (int i = 0; i < 10; ++i)
        blocks.push_back(300);
    for (int i = 0; i < 4; ++i)
        blocks.push_back(512);
    EXPECT_EQ(l.plugin.effect()->initialDelay, 0);
    HeardRun run = renderHeard(l.plugin, in, blocks, {512});
    // The first block of 300 is heard as silence (its first 5 ms fading
    // out of what came before), the rest as it came.
    const Heard h = compare(run.heard, in);
    EXPECT_EQ(h.silent, 300u - 220u);
    EXPECT_EQ(h.wrong, 300u);
    EXPECT_EQ(h.stretches, 1u);
    const int latency = run.latencies.back();
    EXPECT_EQ(latency, 512);
    // Told at once, without an idle call; the idle call tells it the host.
    EXPECT_EQ(l.plugin.effect()->initialDelay, latency);
    l.plugin.dispatch(EffectOpcode::idle);
    EXPECT_EQ(l.host.delaysTold, std::vector<int32_t>{latency});

    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    EXPECT_EQ(l.plugin.effect()->initialDelay, 0);
    const std::vector<float> whole = ramp(14 * 512);
    run = renderHeard(l.plugin, whole, {512}, {}, true);
    EXPECT_EQ(run.heard, whole);
    EXPECT_EQ(run.latencies, std::vector<int>(14, 0));
    EXPECT_EQ(l.host.delaysTold, (std::vector<int32_t>{latency, 0}));

    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
    l.host.maxBlock = 256;
    l.plugin.dispatch(EffectOpcode::setBlockSize, 0, 256);
    l.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    EXPECT_EQ(l.plugin.effect()->initialDelay, 0);
    EXPECT_EQ(l.host.delaysTold, (std::vector<int32_t>{latency, 0}));
}

TEST(PluginBuilds, HostBuffersSharedBetweenInputsAndOutputsPassTheInputThrough)
{
    // Hosts process in place: an output pointer may be its input's, and
    // unused inputs may all share one silent buffer.
    for (const char* build : {"modletvst", "modletvst16"}) {
        SCOPED_TRACE(build);
        Loaded l;
        ASSERT_TRUE(l.load(build, 1024));
        const int channels = l.plugin.effect()->numInputs;
        const std::vector<float> in = ramp(1024);
        std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(1024, 0.0f));
        std::vector<float> silent(1024, 0.0f);
        std::vector<float*> ins(static_cast<size_t>(channels), silent.data()), outs(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            outs[static_cast<size_t>(c)] = buffers[static_cast<size_t>(c)].data();
        ins[0] = outs[0];
        for (int block = 0; block < 4; ++block) {
            std::copy(in.begin(), in.end(), buffers[0].begin());
            std::fill(silent.begin(), silent.end(), 0.0f);
            l.plugin.processReplacing(ins.data(), outs.data(), 1024);
        }
        EXPECT_EQ(buffers[0], in);
    }
}
