// What a host sends that it should not, or sends when it should not: the
// channels set while resumed, rates no host runs at, block sizes the
// engine cannot serve, parameter values outside 0 to 1; and the
// accumulating entry, which few hosts use. The plug-in plays on as if a
// bad value had not come, says so once, and a good value set again is
// played at once.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <thread>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::vst2;
using namespace taviro::test;

namespace {

float ramp(int64_t frame) { return static_cast<float>((frame % 9973) + 1) * 1e-4f; }

// A host that plays the plug-in block by block on one thread: every input
// plays the ramp from the run's first frame, and what every output gave
// back is kept.
struct Player {
    ScriptedHost host;
    HostedPlugin plugin;
    int64_t position = 0;
    std::vector<std::vector<float>> out;  // per output channel, the whole run

    bool load(const std::string& build, int rate, int block, const std::string& layout)
    {
        host.rate = rate;
        host.maxBlock = block;
        if (!plugin.load(pluginPath(build), &host))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
        std::vector<uint8_t> chunk = layoutChunk(layout);
        if (plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()) != 1)
            return false;
        out.assign(static_cast<size_t>(plugin.effect()->numOutputs), {});
        return true;
    }
    void resume(bool on) { plugin.dispatch(EffectOpcode::mainsChanged, 0, on ? 1 : 0); }
    void play(int blocks, int frames)
    {
        const auto channels = static_cast<size_t>(plugin.effect()->numInputs);
        std::vector<std::vector<float>> in(channels, std::vector<float>(static_cast<size_t>(frames)));
        std::vector<std::vector<float>> o(out.size(), std::vector<float>(static_cast<size_t>(frames)));
        std::vector<float*> ip, op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : o)
            op.push_back(v.data());
        for (int b = 0; b < blocks; ++b) {
            for (auto& v : in)
                for (int i = 0; i < frames; ++i)
                    v[static_cast<size_t>(i)] = ramp(position + i);
            plugin.processReplacing(ip.data(), op.data(), frames);
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), o[c].begin(), o[c].end());
            position += frames;
        }
    }
    int delay() const { return plugin.effect()->initialDelay; }
    // Output channel 0's last `frames` frames.
    std::vector<float> last(int64_t frames) const
    {
        const std::vector<float>& c = out[0];
        return {c.end() - std::min<int64_t>(frames, static_cast<int64_t>(c.size())), c.end()};
    }
    // Whether output channel 0's last `frames` frames are the input
    // `delay` frames late; the first frame that is not, else -1.
    int64_t lateInputFrom(int64_t frames) const
    {
        const std::vector<float>& o = out[0];
        const int64_t end = static_cast<int64_t>(o.size()), d = delay();
        for (int64_t t = std::max<int64_t>(d, end - frames); t < end; ++t)
            if (o[static_cast<size_t>(t)] != ramp(t - d))
                return t;
        return -1;
    }
};

// ---- channels ----

struct ChannelsCase {
    const char* build;
    int from, to;
    int block;  // a power of two plays direct, another size through the re-blocking
    bool whileResumed;
};

std::string channelsName(const testing::TestParamInfo<ChannelsCase>& info)
{
    const ChannelsCase& c = info.param;
    return std::string(c.build) + "_" + std::to_string(c.from) + "To" + std::to_string(c.to) + "_" +
           (c.block == 512 ? "Direct" : "Reblocked") + (c.whileResumed ? "_WhileResumed" : "_WhileSuspended");
}

class ChannelsSetByTheHost : public testing::TestWithParam<ChannelsCase> {};

}  // namespace

// VST 2 asks for the speaker arrangement while suspended. A host that sets
// it while resumed gets the channels at once, its buffers made for them,
// never blocks on buffers sized for the counts before.
TEST_P(ChannelsSetByTheHost, ThePlugInPlaysOnInTheChannelsSet)
{
    const ChannelsCase& c = GetParam();
    Player p;
    ASSERT_TRUE(p.load(c.build, 44100, c.block, gainChainLayout(4)));
    VstSpeakerArrangement* from = allocateSpeakerArrangement(c.from);
    VstSpeakerArrangement* to = allocateSpeakerArrangement(c.to);
    auto set = [&](VstSpeakerArrangement* a) {
        return p.plugin.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(a), a);
    };
    EXPECT_EQ(set(from), 1);
    p.resume(true);
    p.play(20, c.block);
    if (!c.whileResumed)
        p.resume(false);
    EXPECT_EQ(set(to), 1);
    if (!c.whileResumed)
        p.resume(true);
    p.play(40, c.block);
    // Channel 0 goes through the chain of unity gains in any count.
    EXPECT_EQ(p.lateInputFrom(8 * c.block), -1) << "latency " << p.delay();
    freeSpeakerArrangement(from);
    freeSpeakerArrangement(to);
}

INSTANTIATE_TEST_SUITE_P(PluginBuilds, ChannelsSetByTheHost,
                         testing::Values(ChannelsCase{"modletvst", 1, 2, 512, true},
                                         ChannelsCase{"modletvst", 2, 1, 512, true},
                                         ChannelsCase{"modletvst", 1, 2, 441, true},
                                         ChannelsCase{"modletvst", 2, 1, 441, true},
                                         ChannelsCase{"modletvst", 1, 2, 441, false},
                                         ChannelsCase{"modletvst", 2, 1, 512, false},
                                         ChannelsCase{"modletvst16", 8, 16, 441, true},
                                         ChannelsCase{"modletvst16", 16, 8, 441, true},
                                         ChannelsCase{"modletvst16", 8, 16, 512, true},
                                         ChannelsCase{"modletvst16", 8, 16, 441, false}),
                         channelsName);

// ---- arrangements with fewer channels, then the build's own ----

namespace {

// Every channel of an N-channel build straight through, audio and MIDI: the
// host I/O module's input c from its output c, its MIDI input (after the
// N audio inputs) from its MIDI output.
std::string thruLayoutOf(int channels)
{
    const std::string n = std::to_string(channels);
    std::string t = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout scaleFactor=\"-1\">\n"
                    "<ModletGroup id=\"Thru\" displayName=\"Thru\" zoom=\"1\" processingMode=\"process\" "
                    "version=\"1.0\">\n<Modlet id=\"HostIO\" type=\"SlaveDuplex_0\" displayName=\"Host I/O\" "
                    "processingMode=\"process\"><ChannelConfig numSampleIn=\"" +
                    n + "\" numSampleOut=\"" + n +
                    "\" numMidiIn=\"1\" numMidiOut=\"1\" numFreqIn=\"0\" numFreqOut=\"0\" numMagIn=\"0\" "
                    "numMagOut=\"0\"/></Modlet>\n";
    for (int c = 0; c <= channels; ++c)
        t += "<Link producerId=\"HostIO\" producerChannel=\"" + std::to_string(c) +
             "\" listenerId=\"HostIO\" listenerChannel=\"" + std::to_string(c) + "\"/>\n";
    return t + "</ModletGroup>\n</BoardLayout>\n";
}

// The cables of the layout in the plug-in's state, as "from>to" channels.
std::vector<std::string> cablesInState(HostedPlugin& plugin)
{
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
    const std::string text = size > 0 ? chunkLayout(data, static_cast<size_t>(size)) : std::string();
    std::vector<std::string> cables;
    auto number = [&](size_t from, const char* name) {
        const size_t at = text.find(name, from);
        return at == std::string::npos ? std::string("?") : text.substr(at + std::strlen(name), text.find('"', at + std::strlen(name)) - at - std::strlen(name));
    };
    for (size_t at = text.find("<Link "); at != std::string::npos; at = text.find("<Link ", at + 1))
        cables.push_back(number(at, "producerChannel=\"") + ">" + number(at, "listenerChannel=\""));
    std::sort(cables.begin(), cables.end());
    return cables;
}

float channelRamp(int channel, int64_t frame) { return ramp(frame + 1000 * channel); }

// A host that gives `inputs` and `outputs` of the build's channels, each
// input its own ramp, a note in every block (on at frame 10, off at 200).
struct ArrangementHost {
    ScriptedHost host;
    HostedPlugin plugin;
    int channels = 0, inputs = 0, outputs = 0;
    int64_t position = 0;
    int notesSent = 0;
    bool noteEachBlock = true;
    std::vector<std::vector<float>> out;  // per output channel given, this stretch

    bool load(const std::string& build)
    {
        host.recordMidi = true;
        if (!plugin.load(pluginPath(build), &host))
            return false;
        channels = inputs = outputs = plugin.effect()->numInputs;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
        const std::vector<uint8_t> chunk = layoutChunk(thruLayoutOf(channels));
        return plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                               const_cast<uint8_t*>(chunk.data())) == 1;
    }
    void resume(bool on) { plugin.dispatch(EffectOpcode::mainsChanged, 0, on ? 1 : 0); }
    bool arrange(int in, int out)
    {
        VstSpeakerArrangement* a = allocateSpeakerArrangement(in);
        VstSpeakerArrangement* b = allocateSpeakerArrangement(out);
        const bool taken =
            plugin.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(a), b) == 1;
        freeSpeakerArrangement(a);
        freeSpeakerArrangement(b);
        inputs = in;
        outputs = out;
        return taken;
    }
    void play(int blocks)
    {
        constexpr int n = 512;
        std::vector<std::vector<float>> in(static_cast<size_t>(std::max(inputs, 1)), std::vector<float>(n));
        std::vector<std::vector<float>> o(static_cast<size_t>(std::max(outputs, 1)), std::vector<float>(n));
        std::vector<float*> ip, op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : o)
            op.push_back(v.data());
        out.assign(static_cast<size_t>(outputs), {});
        VstMidiEvent notes[2] = {};
        VstEventsBlock<2> events;
        for (int b = 0; b < blocks; ++b) {
            for (int c = 0; c < inputs; ++c)
                for (int i = 0; i < n; ++i)
                    in[static_cast<size_t>(c)][static_cast<size_t>(i)] = channelRamp(c, position + i);
            for (int k = 0; k < 2; ++k) {
                notes[k] = VstMidiEvent{};
                notes[k].type = EventType::midi;
                notes[k].byteSize = midiEventByteSize;
                notes[k].deltaFrames = k == 0 ? 10 : 200;
                notes[k].midiData[0] = static_cast<char>(k == 0 ? 0x90 : 0x80);
                notes[k].midiData[1] = static_cast<char>(36 + notesSent % 64);
                notes[k].midiData[2] = static_cast<char>(k == 0 ? 100 : 0);
                events.events[k] = reinterpret_cast<VstEvent*>(&notes[k]);
            }
            events.numEvents = 2;
            if (noteEachBlock) {
                plugin.dispatch(EffectOpcode::processEvents, 0, 0, events.asEvents());
                ++notesSent;
            }
            plugin.processReplacing(ip.data(), op.data(), n);
            plugin.dispatch(EffectOpcode::idle);
            for (int c = 0; c < outputs; ++c)
                out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), o[static_cast<size_t>(c)].begin(),
                                                   o[static_cast<size_t>(c)].end());
            position += n;
        }
    }
    // Hands the host's events over in one call: status, data 1, data 2.
    void send(const std::vector<std::array<int, 3>>& list)
    {
        std::vector<VstMidiEvent> records(list.size());
        std::vector<uint8_t> block(sizeof(VstEvents) + list.size() * sizeof(VstEvent*));
        auto* events = reinterpret_cast<VstEvents*>(block.data());
        events->numEvents = static_cast<int32_t>(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            VstMidiEvent& m = records[i];
            m.type = EventType::midi;
            m.byteSize = midiEventByteSize;
            for (int k = 0; k < 3; ++k)
                m.midiData[k] = static_cast<char>(list[i][static_cast<size_t>(k)]);
            events->events[i] = reinterpret_cast<VstEvent*>(&m);
        }
        plugin.dispatch(EffectOpcode::processEvents, 0, 0, events);
    }
    // Of the notes the host got back: those no note-off ended, the
    // note-ons and the note-offs.
    struct Notes {
        int leftOn = 0, ons = 0, offs = 0;
    };
    Notes notesLeftOn() const
    {
        std::vector<int> on(16 * 128, 0);
        Notes n;
        for (const std::array<int, 4>& m : host.midiReceived) {
            const int key = (m[1] & 0x0F) * 128 + (m[2] & 0x7F);
            if ((m[1] & 0xF0) == 0x90 && m[3] > 0) {
                on[static_cast<size_t>(key)] = 1;
                ++n.ons;
            } else if ((m[1] & 0xF0) == 0x80 || (m[1] & 0xF0) == 0x90) {
                on[static_cast<size_t>(key)] = 0;
                ++n.offs;
            }
        }
        n.leftOn = static_cast<int>(std::count(on.begin(), on.end(), 1));
        return n;
    }
    // Note-ons and note-offs the host got back.
    std::pair<int, int> notesBack() const
    {
        int on = 0, off = 0;
        for (const std::array<int, 4>& m : host.midiReceived) {
            on += (m[1] & 0xF0) == 0x90 && m[3] > 0;
            off += (m[1] & 0xF0) == 0x80 || ((m[1] & 0xF0) == 0x90 && m[3] == 0);
        }
        return {on, off};
    }
    // Output channels that do not carry their input `delay` frames late
    // over this stretch's last `frames` frames.
    std::vector<int> channelsNotThrough(int64_t frames) const
    {
        std::vector<int> wrong;
        const int64_t d = plugin.effect()->initialDelay;
        for (int c = 0; c < outputs; ++c) {
            const std::vector<float>& o = out[static_cast<size_t>(c)];
            const int64_t start = position - static_cast<int64_t>(o.size());
            for (int64_t i = std::max<int64_t>(0, static_cast<int64_t>(o.size()) - frames); i < static_cast<int64_t>(o.size()); ++i)
                if (o[static_cast<size_t>(i)] != channelRamp(c, start + i - d)) {
                    wrong.push_back(c);
                    break;
                }
        }
        return wrong;
    }
};

struct ArrangementCase {
    const char* build;
    int inputs, outputs;
    bool whileResumed;
};

std::string arrangementName(const testing::TestParamInfo<ArrangementCase>& info)
{
    const ArrangementCase& c = info.param;
    return std::string(c.build) + "_" + std::to_string(c.inputs) + "In" + std::to_string(c.outputs) + "Out" +
           (c.whileResumed ? "_WhileResumed" : "_WhileSuspended");
}

class FewerChannelsThenTheBuildsOwn : public testing::TestWithParam<ArrangementCase> {};

}  // namespace

// A host that gives fewer channels for a while (a mono track, a bus set up
// anew), then the build's own again: the layout keeps every cable, also in
// a state saved and opened again meanwhile; the channels not given read
// silence and write nowhere, and sound again once given; the MIDI goes
// through at any count.
TEST_P(FewerChannelsThenTheBuildsOwn, EveryCableStaysAndEveryChannelSoundsAgain)
{
    const ArrangementCase& c = GetParam();
    ArrangementHost h;
    ASSERT_TRUE(h.load(c.build));
    const std::vector<std::string> cables = cablesInState(h.plugin);
    ASSERT_EQ(cables.size(), static_cast<size_t>(h.channels + 1));
    h.resume(true);
    h.play(8);
    EXPECT_TRUE(h.channelsNotThrough(4 * 512).empty());

    if (!c.whileResumed)
        h.resume(false);
    EXPECT_TRUE(h.arrange(c.inputs, c.outputs));
    if (!c.whileResumed)
        h.resume(true);
    h.host.midiReceived.clear();
    const int sentBefore = h.notesSent;
    h.play(30);
    EXPECT_EQ(cablesInState(h.plugin), cables) << "while the host gives fewer";
    // A state saved and opened again while the host gives fewer.
    {
        void* data = nullptr;
        const intptr_t size = h.plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        ASSERT_EQ(h.plugin.dispatch(EffectOpcode::setChunk, 0, size, saved.data()), 1);
    }
    h.play(30);
    EXPECT_EQ(cablesInState(h.plugin), cables) << "opened again while the host gives fewer";
    // Every note sent comes back (those of the last blocks once they are out).
    h.play(4);
    const int sent = h.notesSent - sentBefore - 4;
    EXPECT_GE(h.notesBack().first, sent);
    EXPECT_GE(h.notesBack().second, sent);
    EXPECT_EQ(h.notesBack().first, h.notesBack().second);

    if (!c.whileResumed)
        h.resume(false);
    EXPECT_TRUE(h.arrange(h.channels, h.channels));
    if (!c.whileResumed)
        h.resume(true);
    h.play(30);
    EXPECT_EQ(h.channelsNotThrough(8 * 512), std::vector<int>{}) << "latency " << h.plugin.effect()->initialDelay;
    EXPECT_EQ(cablesInState(h.plugin), cables) << "the build's own channels again";
}

INSTANTIATE_TEST_SUITE_P(
    PluginBuilds, FewerChannelsThenTheBuildsOwn,
    testing::Values(ArrangementCase{"modletvst", 1, 1, false}, ArrangementCase{"modletvst", 1, 1, true},
                    ArrangementCase{"modletvst", 0, 0, false}, ArrangementCase{"modletvst", 0, 0, true},
                    ArrangementCase{"modletvst", 2, 1, false}, ArrangementCase{"modletvst", 0, 1, true},
                    ArrangementCase{"modletvst", 1, 2, true}, ArrangementCase{"modletvst16", 1, 1, false},
                    ArrangementCase{"modletvst16", 1, 1, true}, ArrangementCase{"modletvst16", 8, 8, false},
                    ArrangementCase{"modletvst16", 0, 0, true}, ArrangementCase{"modletvst16", 16, 2, false}),
    arrangementName);

// ---- the host's events ----

namespace {

std::vector<std::array<int, 3>> controlChanges(int count)
{
    return std::vector<std::array<int, 3>>(static_cast<size_t>(count), std::array<int, 3>{0xB0, 7, 64});
}

// Distinct notes: each of the 16 channels' keys in turn.
std::array<int, 3> note(int n, bool on) { return {(on ? 0x90 : 0x80) | (n / 128 % 16), n % 128, on ? 100 : 0}; }

}  // namespace

// More events than the ring before the blocks holds (8,192) come before a
// block takes them: a note-off that finds no room still ends its note, and
// the line says so. Notes behind 8,191 control changes, and 1,500 distinct
// ones behind 7,000 (before: 1 of 1 and 1,192 of 1,500 sounded to the end).
TEST(HostEvents, ARingFullPastItsRoomLeavesNoNoteOnAndSaysSo)
{
    struct Row {
        int controls, notes;
    };
    for (const Row& r : {Row{8191, 1}, Row{7000, 1500}}) {
        SCOPED_TRACE(std::to_string(r.controls) + " control changes before " + std::to_string(r.notes) + " note(s)");
        ArrangementHost h;
        ASSERT_TRUE(h.load("modletvst"));
        h.noteEachBlock = false;
        h.resume(true);
        h.play(4);
        const size_t told = pluginErrorLines("note-off(s) among them were ended by the next block");
        std::vector<std::array<int, 3>> events = controlChanges(r.controls);
        for (int n = 0; n < r.notes; ++n)
            events.push_back(note(n, true));
        for (int n = 0; n < r.notes; ++n)
            events.push_back(note(n, false));
        h.send(events);
        // The host gets at most 1,352 events a block back.
        h.play(12);
        const ArrangementHost::Notes back = h.notesLeftOn();
        EXPECT_GT(back.ons, 0);
        EXPECT_EQ(back.leftOn, 0) << "of " << back.ons << " notes";
        // Only the notes that sounded are ended, no others.
        EXPECT_EQ(back.offs, back.ons);
        EXPECT_EQ(pluginErrorLines("note-off(s) among them were ended by the next block", told, 5000), told + 1);
    }
}

// A flood of events for the host (the layout passes the host's on) that
// outgrows the room to wait for later blocks (the host takes 1,352 a
// block): what is dropped there is never a note-off, so the 100 notes
// begun before it all end.
TEST(HostEvents, AFloodForTheHostDropsNoNoteOff)
{
    ArrangementHost h;
    ASSERT_TRUE(h.load("modletvst"));
    h.noteEachBlock = false;
    h.resume(true);
    const size_t told = pluginErrorLines("for the host found no room, even to wait");
    for (int block = 0; block < 5; ++block) {
        std::vector<std::array<int, 3>> events;
        for (int n = 0; block == 0 && n < 100; ++n)
            events.push_back(note(n, true));
        const std::vector<std::array<int, 3>> controls = controlChanges(7000);
        events.insert(events.end(), controls.begin(), controls.end());
        for (int n = 0; block == 4 && n < 100; ++n)
            events.push_back(note(n, false));
        h.send(events);
        h.play(1);
    }
    h.play(12);
    const ArrangementHost::Notes back = h.notesLeftOn();
    EXPECT_EQ(back.ons, 100);
    EXPECT_EQ(back.leftOn, 0);
    EXPECT_GT(pluginErrorLines("for the host found no room, even to wait", told, 5000), told) << "no flood";
}

// A host that sends events while the plug-in is suspended gets none of
// them played after the resume, said once (from the first such event);
// a note that sounded before the suspend and whose note-off came meanwhile
// is ended, and no note that did not sound.
TEST(HostEvents, EventsSentWhileSuspendedAreDroppedAtTheResumeAndSaidOnce)
{
    ArrangementHost h;
    ASSERT_TRUE(h.load("modletvst"));
    h.noteEachBlock = false;
    h.resume(true);
    const std::string line = "sent while the plug-in was suspended were dropped at the resume";
    const size_t told = pluginLogLines("I:", line);
    // The note-off alone; 600 notes besides (one of them of the same key);
    // 600 notes, whose note of that key is the one that ends it.
    for (const auto& [notes, noteOff] : {std::pair{0, true}, std::pair{600, true}, std::pair{600, false}}) {
        SCOPED_TRACE(std::to_string(notes) + (noteOff ? " notes and the note-off" : " notes"));
        h.send({{0x90, 100, 90}});
        h.play(2);
        h.resume(false);
        std::vector<std::array<int, 3>> events;
        for (int n = 0; n < notes; ++n) {
            events.push_back(note(n, true));
            events.push_back(note(n, false));
        }
        if (noteOff)
            events.push_back({0x80, 100, 0});
        h.send(events);
        h.host.midiReceived.clear();
        h.resume(true);
        h.play(8);
        ASSERT_EQ(h.host.midiReceived.size(), 1u) << "none of the " << events.size() << " events but the note's end";
        EXPECT_EQ(h.host.midiReceived[0][1] & 0xF0, 0x80);
        EXPECT_EQ(h.host.midiReceived[0][2], 100);
        for (int i = 0; i < 200 && pluginLogLines("I:", line) == told; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(pluginLogLines("I:", line), told + 1);
    }
}

// ---- values no host should send ----

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// A 48 kHz host plays a 1 kHz tone; a rate that is none (or one no host
// runs at) set while resumed changes nothing, not even across a resume,
// and is said once for the instance however often it comes.
TEST(HostValues, ARateNoHostRunsAtIsRefusedAndToldOnceAndTheToneKeepsItsPitch)
{
    for (const double bad : {0.0, -1.0, notANumber, inf, -inf, 0.001, 1.0, 1e9, 1e30}) {
        SCOPED_TRACE(bad);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 48000, 512, toneLayout(1000.0, 1)));
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        const size_t told = pluginErrorLines("which no host runs at");
        for (int i = 0; i < 2; ++i)
            p.plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(bad));
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        p.resume(false);
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        EXPECT_EQ(pluginErrorLines("which no host runs at", told, 2000), told + 1);
    }
}

// A host that answers a rate no host runs at when the plug-in asks at a
// resume: the rate set before is kept, and the tone keeps its pitch.
TEST(HostValues, ARateNoHostRunsAtAnsweredAtAResumeIsNotTaken)
{
    for (const int bad : {0, -48000, 1, 7999, 768001, 1000000000}) {
        SCOPED_TRACE(bad);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 48000, 512, toneLayout(1000.0, 1)));
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        p.resume(false);
        p.host.rate = bad;
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
    }
}

// Sizes the engine cannot serve, set while resumed (and one beyond 32 bits,
// whose low bits are a size): the blocks of the size before play on, and
// the good size set again changes nothing.
TEST(HostValues, ABlockSizeTheEngineCannotServeIsRefusedAndToldOnceAndTheSoundGoesOn)
{
    for (const int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{1} << 30, int64_t{2147483647}, int64_t{1431655766},
                              (int64_t{1} << 32) + 256}) {
        SCOPED_TRACE(bad);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 44100, 512, gainChainLayout(2)));
        p.resume(true);
        p.play(8, 512);
        const int delay = p.delay();
        const size_t told = pluginErrorLines("which the engine cannot serve");
        for (int i = 0; i < 2; ++i)
            p.plugin.dispatch(EffectOpcode::setBlockSize, 0, static_cast<intptr_t>(bad));
        p.play(8, 512);
        EXPECT_EQ(p.delay(), delay);
        // From the layout's first blocks on.
        EXPECT_EQ(p.lateInputFrom(12 * 512), -1);
        p.plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
        p.play(8, 512);
        EXPECT_EQ(p.lateInputFrom(20 * 512), -1);
        EXPECT_EQ(pluginErrorLines("which the engine cannot serve", told, 2000), told + 1);
    }
}

// What the plug-in answers and says of values out of range: a block size
// refused is named as the host sent it (the largest served is 1,048,576
// frames), and a parameter call at an index no parameter has answers 0
// and writes an empty text into the host's buffer, whatever it held.
TEST(HostValues, ValuesOutOfRangeAreNamedAsSentAndParameterCallsBeyondAnswerNothing)
{
    for (const int64_t size : {int64_t{1048577}, (int64_t{1} << 32) + 256, int64_t{-5}}) {
        SCOPED_TRACE(size);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 44100, 512, gainChainLayout(1)));
        p.resume(true);
        const std::string line = "the host set a block size of " + std::to_string(size) + " frames";
        const size_t told = pluginErrorLines(line);
        p.plugin.dispatch(EffectOpcode::setBlockSize, 0, static_cast<intptr_t>(size));
        EXPECT_EQ(pluginErrorLines(line, told, 2000), told + 1);
    }
    Player p;
    ASSERT_TRUE(p.load("modletvst", 44100, 512, gainChainLayout(1)));
    p.resume(true);
    p.plugin.setParameter(5, 0.5f);
    struct Row {
        int32_t opcode, index;
        intptr_t answer;
        const char* text;
    };
    const Row rows[] = {
        {EffectOpcode::canBeAutomated, 0, 1, nullptr},      {EffectOpcode::canBeAutomated, 511, 1, nullptr},
        {EffectOpcode::canBeAutomated, 512, 0, nullptr},    {EffectOpcode::canBeAutomated, -1, 0, nullptr},
        {EffectOpcode::getParamDisplay, 5, 0, "0.500000"},  {EffectOpcode::getParamDisplay, 512, 0, ""},
        {EffectOpcode::getParamDisplay, -1, 0, ""},         {EffectOpcode::getParamName, 511, 0, "Param512"},
        {EffectOpcode::getParamName, 512, 0, ""},           {EffectOpcode::getParamName, -7, 0, ""},
        {EffectOpcode::getParamLabel, 512, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.opcode) + " at " + std::to_string(r.index));
        char text[64] = "untouched";
        EXPECT_EQ(p.plugin.dispatch(r.opcode, r.index, 0, text), r.answer);
        if (r.text) {
            EXPECT_STREQ(text, r.text);
        }
    }
}

// Host parameters run from 0 to 1: a value outside is clamped, NaN keeps
// the value there was; each said once.
TEST(HostValues, AParameterValueOutsideZeroToOneIsClampedAndNaNRefused)
{
    Player p;
    ASSERT_TRUE(p.load("modletvst", 44100, 512, gainChainLayout(2)));
    p.resume(true);
    const size_t range = pluginErrorLines("outside 0 to 1"), nanLines = pluginErrorLines("to NaN");
    struct Row {
        float set, read;
    };
    const float f = std::numeric_limits<float>::infinity();
    for (const Row& r : {Row{0.25f, 0.25f}, Row{-1.0f, 0.0f}, Row{2.0f, 1.0f}, Row{0.5f, 0.5f},
                         Row{std::numeric_limits<float>::quiet_NaN(), 0.5f}, Row{f, 1.0f}, Row{-f, 0.0f},
                         Row{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        SCOPED_TRACE(r.set);
        p.plugin.setParameter(3, r.set);
        p.play(1, 512);
        EXPECT_EQ(p.plugin.getParameter(3), r.read);
    }
    EXPECT_EQ(pluginErrorLines("outside 0 to 1", range, 2000), range + 1);
    EXPECT_EQ(pluginErrorLines("to NaN", nanLines, 2000), nanLines + 1);
}

// A state loaded over values the host set tells the host every value it
// changes, 0 included, and asks it once to update its display; a value the
// load leaves as the host has it is not told again. Before, only values
// other than 0 were told (here 7, which the host had, and 9), and the
// display was never asked for.
TEST(HostValues, AStateLoadTellsTheHostEveryValueItChangesAndAsksForTheDisplayOnce)
{
    struct Row {
        const char* what;
        std::vector<std::pair<int, float>> hostSets, stateHolds, told;
    };
    const Row rows[] = {
        {"some set to 0, one kept, one new", {{2, 0.3f}, {5, 0.6f}, {7, 0.25f}}, {{7, 0.25f}, {9, 0.5f}},
         {{2, 0.0f}, {5, 0.0f}, {9, 0.5f}}},
        {"a state of 0 only", {{0, 1.0f}, {511, 0.75f}}, {}, {{0, 0.0f}, {511, 0.0f}}},
        {"nothing the host has changes", {{4, 0.5f}}, {{4, 0.5f}}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 44100, 512, gainChainLayout(2)));
        p.resume(true);
        for (const auto& [index, value] : r.hostSets)
            p.plugin.setParameter(index, value);
        p.play(2, 512);
        std::string state = gainChainLayout(2);
        std::string values;
        for (const auto& [index, value] : r.stateHolds)
            values += "<Parameter id=\"" + std::to_string(index) + "\">" + std::to_string(value) + "</Parameter>";
        // Into the host I/O module, after its ports.
        const size_t device = state.find("/></Modlet>");
        ASSERT_NE(device, std::string::npos);
        state.insert(device + 2, values);
        p.host.automation.clear();
        p.host.displayUpdates = 0;
        std::vector<uint8_t> chunk = layoutChunk(state);
        ASSERT_EQ(p.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
        std::vector<std::pair<int, float>> told = p.host.automation;
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, r.told) << told.size() << " of " << r.told.size() << " told";
        EXPECT_EQ(p.host.displayUpdates, r.told.empty() ? 0 : 1);
        for (const auto& [index, value] : r.told)
            EXPECT_FLOAT_EQ(static_cast<float>(hostParameterInState(p.plugin, index)), value) << index;
    }
}

// A parameter read while the layout changes (another thread has the
// structure) answers the value the host set there last, not an older one
// read before it: read from another thread at the moment the state being
// opened tells the host its first value.
TEST(HostValues, AParameterReadWhileAStateOpensAnswersTheValueTheHostSetLast)
{
    class ProbingHost : public ScriptedHost {
    public:
        HostedPlugin* plugin = nullptr;
        std::vector<float> answers;
        intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                              float opt) override
        {
            if (opcode == HostOpcode::automate && plugin && answers.empty()) {
                float read = -1.0f;
                std::thread([&] { read = plugin->getParameter(3); }).join();
                answers.push_back(read);
            }
            return ScriptedHost::hostCallback(effect, opcode, index, value, ptr, opt);
        }
    };
    ProbingHost host;
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    std::vector<uint8_t> chunk = layoutChunk(gainChainLayout(2));
    ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    plugin.setParameter(3, 0.1f);
    EXPECT_FLOAT_EQ(plugin.getParameter(3), 0.1f);
    plugin.setParameter(3, 0.7f);
    std::string state = gainChainLayout(2);
    state.insert(state.find("/></Modlet>") + 2, "<Parameter id=\"3\">0.7</Parameter><Parameter id=\"9\">0.5</Parameter>");
    chunk = layoutChunk(state);
    host.plugin = &plugin;
    ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
    host.plugin = nullptr;
    ASSERT_EQ(host.answers.size(), 1u) << "the state told the host no value";
    EXPECT_FLOAT_EQ(host.answers[0], 0.7f);
}

// ---- the accumulating entry ----

// The deprecated entry adds the block to what the host's outputs hold, in
// blocks of any size up to the one announced (its largest run in pieces).
TEST(AccumulatingEntry, AddsEachBlockToWhatTheOutputsHold)
{
    Player p;
    ASSERT_TRUE(p.load("modletvst", 44100, 4096, gainChainLayout(2)));
    p.resume(true);
    constexpr float held = 0.25f;
    std::vector<float> heard;
    int64_t pos = 0;
    std::vector<float> in(4096), left(4097), right(4097);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {left.data(), right.data()};
    for (int k = 0; k < 24; ++k) {
        const int n = std::vector<int>{4096, 441, 7, 1, 2049}[static_cast<size_t>(k) % 5];
        for (int i = 0; i < n; ++i)
            in[static_cast<size_t>(i)] = ramp(pos + i);
        std::fill(left.begin(), left.end(), held);
        std::fill(right.begin(), right.end(), held);
        p.plugin.process(ip, op, n);
        heard.insert(heard.end(), left.begin(), left.begin() + n);
        pos += n;
        // Past the block, nothing was touched.
        EXPECT_EQ(left[static_cast<size_t>(n)], held);
    }
    const int delay = p.delay();
    ASSERT_GT(delay, 0);
    for (int64_t t = 0; t < delay; ++t)
        ASSERT_EQ(heard[static_cast<size_t>(t)], held) << t;
    size_t bad = 0;
    // Past the gains' own start.
    for (int64_t t = delay + 1024; t < pos; ++t) {
        const float want = held + ramp(t - delay);
        if (heard[static_cast<size_t>(t)] != want && bad++ < 3)
            ADD_FAILURE() << "frame " << t << ": " << heard[static_cast<size_t>(t)] << " != " << want;
    }
    EXPECT_EQ(bad, 0u);
}

// A host that calls the accumulating entry while the plug-in is suspended,
// its buffers freed, gets nothing added to what its outputs hold (the
// plug-in reads none of what it freed), and the next resume plays on.
TEST(AccumulatingEntry, ABlockWhileSuspendedAddsNothingAndTheResumePlaysOn)
{
    for (const char* build : {"modletvst", "modletvst16"}) {
        SCOPED_TRACE(build);
        Player p;
        ASSERT_TRUE(p.load(build, 44100, 512, gainChainLayout(2)));
        p.resume(true);
        p.play(8, 512);
        p.resume(false);
        const auto ins = static_cast<size_t>(p.plugin.effect()->numInputs);
        const auto outs = static_cast<size_t>(p.plugin.effect()->numOutputs);
        std::vector<std::vector<float>> in(ins, std::vector<float>(512, 0.1f)), out(outs, std::vector<float>(512, 0.25f));
        std::vector<float*> ip, op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : out)
            op.push_back(v.data());
        for (int k = 0; k < 4; ++k)
            p.plugin.process(ip.data(), op.data(), 512);
        for (size_t c = 0; c < outs; ++c)
            EXPECT_TRUE(std::all_of(out[c].begin(), out[c].end(), [](float v) { return v == 0.25f; })) << "channel " << c;
        p.resume(true);
        p.play(24, 512);
        EXPECT_EQ(p.lateInputFrom(8 * 512), -1) << "latency " << p.delay();
    }
}

namespace {

// How the host hands its calls over.
enum class Call { replacing, accumulating };
std::string callName(const testing::TestParamInfo<Call>& info)
{
    return info.param == Call::replacing ? "ProcessReplacing" : "Process";
}
class LongCallMidi : public testing::TestWithParam<Call> {};

}  // namespace

// Calls of 4,096 frames (the accumulating entry runs them in pieces of
// 2,048): a note in the first piece, one across the pieces' border and one
// in the last each come back as long as they went in, at their frame plus
// the delay the plug-in reports, as any other note does.
TEST_P(LongCallMidi, ANoteAnywhereInACallKeepsItsFrameAndItsLength)
{
    constexpr int frames = 4096;
    Player p;
    p.host.recordMidi = true;
    ASSERT_TRUE(p.load("modletvst", 44100, frames, thruLayout));
    p.resume(true);
    std::vector<float> in(frames, 0.0f), left(frames), right(frames);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {left.data(), right.data()};
    auto call = [&](Call how) {
        if (how == Call::replacing) {
            p.plugin.processReplacing(ip, op, frames);
            return;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        p.plugin.process(ip, op, frames);
    };
    // Settled first: the way the blocks go no longer changes.
    for (int k = 0; k < 12; ++k)
        call(GetParam());
    const int delay = p.delay();
    const size_t before = p.host.midiReceived.size();
    const int64_t noteCall = 12;
    struct Note {
        int key, on, off;
    };
    const Note notes[] = {{60, 3000, 3500}, {62, 100, 600}, {64, 1800, 2600}};
    std::vector<VstMidiEvent> sent;
    for (const Note& n : notes)
        for (const bool on : {true, false}) {
            VstMidiEvent e{};
            e.type = EventType::midi;
            e.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
            e.deltaFrames = on ? n.on : n.off;
            e.midiData[0] = static_cast<char>(on ? 0x90 : 0x80);
            e.midiData[1] = static_cast<char>(n.key);
            e.midiData[2] = static_cast<char>(on ? 100 : 0);
            sent.push_back(e);
        }
    // Hosts send a block's events in frame order.
    std::sort(sent.begin(), sent.end(), [](const VstMidiEvent& a, const VstMidiEvent& b) { return a.deltaFrames < b.deltaFrames; });
    for (VstMidiEvent& e : sent) {
        VstEventsBlock<1> events;
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&e);
        p.plugin.dispatch(EffectOpcode::processEvents, 0, 0, events.asEvents());
    }
    std::vector<size_t> receivedBefore;
    for (int k = 0; k < 4; ++k) {
        receivedBefore.push_back(p.host.midiReceived.size());
        call(GetParam());
    }
    receivedBefore.push_back(p.host.midiReceived.size());
    ASSERT_EQ(p.delay(), delay) << "the delay changed while the notes played";
    EXPECT_EQ(before, receivedBefore.front());
    // Each key's on and off, in frames from the start.
    std::map<int, std::pair<int64_t, int64_t>> back;
    size_t count = 0;
    for (size_t k = 0; k + 1 < receivedBefore.size(); ++k)
        for (size_t i = receivedBefore[k]; i < receivedBefore[k + 1]; ++i, ++count) {
            const auto& m = p.host.midiReceived[i];
            const int64_t frame = (noteCall + static_cast<int64_t>(k)) * frames + m[0];
            auto& [on, off] = back.try_emplace(m[2], -1, -1).first->second;
            (m[1] == 0x90 && m[3] > 0 ? on : off) = frame;
        }
    EXPECT_EQ(count, 6u);
    for (const Note& n : notes) {
        SCOPED_TRACE("the note of key " + std::to_string(n.key) + " at " + std::to_string(n.on));
        ASSERT_TRUE(back.count(n.key));
        EXPECT_EQ(back[n.key].first, noteCall * frames + n.on + delay);
        EXPECT_EQ(back[n.key].second - back[n.key].first, n.off - n.on);
    }
}

INSTANTIATE_TEST_SUITE_P(AccumulatingEntry, LongCallMidi, testing::Values(Call::replacing, Call::accumulating),
                         callName);
