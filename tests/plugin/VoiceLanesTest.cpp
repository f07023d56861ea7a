// Voices in lockstep against the per-voice path: a polyphonic synth of the
// benchmark's kind (note extractor -> band-limited saw x ADSR -> biquad ->
// gain per voice) rendered with the lanes and without them must give the
// same bits in every sample, and voice sets the lanes cannot keep to the
// pull's order must fall back.
#include "LayoutBuilder.h"
#include "PluginTestSupport.h"
#include "support/HeapCounter.h"

#include "core/GroupConnector.h"
#include "core/ModletGroup.h"
#include "core/PolyphonicModlet.h"
#include "core/VoiceLanes.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace taviro {
namespace {

constexpr int rate = 48000;

struct Synth {
    std::unique_ptr<ModletInstance> instance;
    PolyphonicModlet* poly = nullptr;
};

// Voices struck on the first step and released after 2 to 9 steps, so
// that voices leave the set while others still sound.
Synth buildSynth(int voices, int block, bool hostNotes = false)
{
    Synth s;
    s.instance = test::makeInstance(rate, block, 2);
    ModletInstance& inst = *s.instance;
    ModletGroup* root = inst.document->getRoot();
    Modlet* host = layouts::hostDevice(inst);
    const std::vector<ModletLink> links = root->getLinks();
    for (const ModletLink& l : links)
        root->unlinkModlets(l, true);
    layouts::Builder b(inst, root);
    auto* sequencer = dynamic_cast<MIDIStepSequencer*>(b.add("com.taviro.MidiStepSequencer", "Sequencer"));
    if (!sequencer || !host)
        return s;
    const int32_t sequence = sequencer->sequenceOfChannel(0);
    for (int k = 0; k < voices; ++k) {
        // Past sixteen voices the notes fall between the first ones.
        const int note = k < 16 ? 40 + 3 * k : 41 + 3 * (k - 16);
        sequencer->setCell(sequence, 0, note, 60 + 4 * (k % 16));
        const int held = 2 + k % 8;
        for (int t = 1; t < held; ++t)
            sequencer->setCell(sequence, t, note, t + 1 < held ? -1 : -2);
    }
    auto* group = new ModletGroup(root);
    group->init(&inst, root->getDSPInfo());
    group->setUniqueName("LaneVoice");
    group->setChannels(0, 2, 1, 0, 0, 0, 0, 0);
    if (!root->addModlet(group))
        return s;
    layouts::Builder v(inst, group);
    const layouts::Voice voice = layouts::addVoice(v, "", group->uniqueName(), 0);
    v.link(voice.gain, 0, group, 0);
    v.link(voice.envelope, 1, group, 1);
    if (!v.ok())
        return s;
    root->removeModlet(group->uniqueName(), true, false);
    auto* poly = new PolyphonicModlet(&inst, group, static_cast<uint64_t>(voices));
    poly->setUniqueName("LaneVoices");
    poly->init(&inst, root->getDSPInfo());
    if (!root->addModlet(poly))
        return s;
    Modlet* mixer = b.add("com.taviro.MonoMixer4", "Mixer");
    if (hostNotes) {
        // The host's notes in place of the sequencer's.
        const std::vector<ChannelInfo>& outs = host->getChannels(1);
        const auto midi = std::find_if(outs.begin(), outs.end(),
                                       [](const ChannelInfo& c) { return c.kind == ChannelKind::midi; });
        if (midi == outs.end())
            return s;
        b.set(sequencer, MIDIStepSequencer::play, "false");
        b.link(host, midi->index, poly, 0);
    } else {
        b.link(sequencer, 0, poly, 0);
    }
    b.link(poly, 0, mixer, 0);
    b.link(mixer, 0, host, 0);
    b.link(mixer, 1, host, 1);
    if (!hostNotes)
        b.set(sequencer, MIDIStepSequencer::play, "true");
    if (b.ok())
        s.poly = poly;
    return s;
}

// The host's MIDI of one block: (block, frame, status, data1, data2).
struct HostNote {
    int block, frame;
    uint8_t status, data1, data2;
};

std::vector<float> render(Synth& s, int block, int blocks, const std::vector<HostNote>& notes = {})
{
    PluginDeviceInterface* device = s.instance->pluginDevice.load();
    std::vector<float> a(block), b(block), l(block), r(block), out;
    float* in[2] = {a.data(), b.data()};
    float* outs[2] = {l.data(), r.data()};
    std::vector<HostMIDIEvent> midiIn, midiOut;
    SyncInfo sync;
    for (int i = 0; i < blocks; ++i) {
        midiIn.clear();
        for (const HostNote& n : notes)
            if (n.block == i) {
                HostMIDIEvent e;
                e.status = n.status;
                e.data1 = n.data1;
                e.data2 = n.data2;
                e.deltaFrames = n.frame;
                midiIn.push_back(e);
            }
        midiOut.clear();
        device->duplexCallback(in, outs, block, midiIn, midiOut, sync);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

// The voice's module of a type, by its type identifier.
Modlet* moduleOf(ModletGroup* voice, const std::string& typeId)
{
    std::vector<std::string> names;
    voice->getModletNames(names);
    for (const std::string& n : names)
        if (Modlet* m = voice->getModlet(n); m && m->getTypeId() == typeId)
            return m;
    return nullptr;
}

bool linkInVoice(Synth& s, size_t voice, const std::string& fromType, uint32_t output, const std::string& toType,
                 uint32_t input)
{
    ModletGroup* g = s.poly->getVoice(voice);
    Modlet* from = g ? moduleOf(g, fromType) : nullptr;
    Modlet* to = g ? moduleOf(g, toType) : nullptr;
    if (!from || !to)
        return false;
    layouts::Builder b(*s.instance, g);
    return b.link(from, output, to, input);
}

bool setMode(Synth& s, size_t voice, const std::string& type, ProcessingMode mode)
{
    ModletGroup* g = s.poly->getVoice(voice);
    Modlet* m = g ? moduleOf(g, type) : nullptr;
    if (!m)
        return false;
    m->setProcessingMode(mode, false);
    return true;
}

class LanesSwitch {
public:
    explicit LanesSwitch(bool on) { VoiceLanes::setEnabled(on); }
    ~LanesSwitch() { VoiceLanes::setEnabled(true); }
};

struct Case {
    const char* name;
    int voices;
    int block;
    // Changes the voices after they were made; false when it could not.
    std::function<bool(Synth&)> change;
    bool lanes;  // whether the lane path must run
};

std::vector<float> renderCase(const Case& c, bool lanesOn, uint64_t& laneBlocks)
{
    LanesSwitch on(lanesOn);
    Synth s = buildSynth(c.voices, c.block);
    EXPECT_NE(s.poly, nullptr) << c.name;
    if (!s.poly)
        return {};
    if (c.change) {
        EXPECT_TRUE(c.change(s)) << c.name;
    }
    // Past the last release (the sequence runs at the default tempo).
    std::vector<float> out = render(s, c.block, 4 * rate / c.block);
    laneBlocks = s.poly->laneBlocks();
    return out;
}

TEST(VoiceLanesTest, LanesGiveThePerVoiceSamplesOrFallBack)
{
    const std::string filter = "com.taviro.BiquadFilter", gain = "com.taviro.Gain";
    const std::string envelope = "com.taviro.ADSREnvelope";
    const Case cases[] = {
        {"sixteen voices alike", 16, 64, nullptr, true},
        // Lanes left over after the groups of eight, and chunks cut short.
        {"eleven voices, other block", 11, 128, nullptr, true},
        // More voices than one loop's recursions, and more than its lanes.
        {"twenty voices", 20, 64, nullptr, true},
        {"thirty-six voices, short block", 36, 32, nullptr, true},
        // The voices' sum runs in chunks of eight registers: a block shorter than one.
        {"seven voices, a block of no whole chunks", 7, 16, nullptr, true},
        {"one voice wired apart", 8, 64,
         [&](Synth& s) { return linkInVoice(s, 3, envelope, 0, filter, 2); }, false},
        // Fades and modes other than processing inside lockstep voices,
        // the producer of one link in its own fade.
        {"muted and bypassed modules in some voices", 8, 64,
         [&](Synth& s) {
             return setMode(s, 2, filter, ProcessingMode::mute) && setMode(s, 5, gain, ProcessingMode::bypass) &&
                    setMode(s, 6, envelope, ProcessingMode::mute);
         },
         true},
        {"a disabled module in one voice", 6, 64,
         [&](Synth& s) {
             ModletGroup* g = s.poly->getVoice(1);
             Modlet* m = g ? moduleOf(g, gain) : nullptr;
             if (m)
                 m->setEnabled(false);
             return m != nullptr;
         },
         false},
        {"feedback in every voice", 4, 64,
         [&](Synth& s) {
             bool ok = true;
             for (size_t v = 0; v < s.poly->voiceCount(); ++v)
                 ok = linkInVoice(s, v, gain, 0, filter, 2) && ok;
             return ok;
         },
         false},
    };
    for (const Case& c : cases) {
        uint64_t reference = 0, lanes = 0;
        const std::vector<float> expected = renderCase(c, false, reference);
        const std::vector<float> got = renderCase(c, true, lanes);
        EXPECT_EQ(reference, 0u) << c.name;
        if (c.lanes)
            EXPECT_GT(lanes, 0u) << c.name;
        else
            EXPECT_EQ(lanes, 0u) << c.name;
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        float peak = 0.0f;
        for (float x : expected)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << c.name << ": the synth is silent";
        size_t first = got.size();
        for (size_t i = 0; i < got.size() && first == got.size(); ++i)
            if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0)
                first = i;
        EXPECT_EQ(first, got.size()) << c.name << ": sample " << first << " is " << got[first] << ", not "
                                     << expected[first];
    }
}

// Changes made while the voices run in lockstep, after their modules took
// the steady step (which trusts a module's settled state and skips the
// per-link looks): every change must end that trust at once, and the
// samples stay those of the per-voice path given the same changes at the
// same blocks.
TEST(VoiceLanesTest, ChangesWhileInLockstepKeepThePerVoiceSamples)
{
    const std::string filter = "com.taviro.BiquadFilter", gain = "com.taviro.Gain";
    const std::string envelope = "com.taviro.ADSREnvelope", oscillator = "com.taviro.Oscillator";
    auto module = [](Synth& s, size_t voice, const std::string& type) {
        ModletGroup* g = s.poly->getVoice(voice);
        return g ? moduleOf(g, type) : nullptr;
    };
    using Change = std::function<bool(Synth&)>;
    const struct {
        const char* name;
        int voices;
        int block;
        Change first, then;  // at block 20 and at block 30
    } cases[] = {
        {"a filter muted, then processing again", 11, 64,
         [&](Synth& s) { return setMode(s, 2, filter, ProcessingMode::mute); },
         [&](Synth& s) { return setMode(s, 2, filter, ProcessingMode::processing); }},
        {"a gain bypassed, then processing again", 16, 32,
         [&](Synth& s) { return setMode(s, 5, gain, ProcessingMode::bypass); },
         [&](Synth& s) { return setMode(s, 5, gain, ProcessingMode::processing); }},
        {"the envelope, the first producer, muted", 7, 64,
         [&](Synth& s) { return setMode(s, 0, envelope, ProcessingMode::mute); }, nullptr},
        {"a gain disabled, then enabled", 9, 64,
         [&](Synth& s) {
             Modlet* m = module(s, 1, gain);
             if (m)
                 m->setEnabled(false);
             return m != nullptr;
         },
         [&](Synth& s) {
             Modlet* m = module(s, 1, gain);
             if (m)
                 m->setEnabled(true);
             return m != nullptr;
         }},
        // Its consumers then take its first output on every link.
        {"a note extractor disabled", 8, 64,
         [&](Synth& s) {
             Modlet* m = module(s, 2, "com.taviro.MIDINoteExtractor");
             if (m)
                 m->setEnabled(false);
             return m != nullptr;
         },
         nullptr},
        {"an oscillator metered", 6, 128,
         [&](Synth& s) {
             Modlet* m = module(s, 3, oscillator);
             if (m)
                 m->setMetering(true);
             return m != nullptr;
         },
         nullptr},
        {"one voice rewired, then all of them", 5, 64,
         [&](Synth& s) { return linkInVoice(s, 3, envelope, 0, filter, 2); },
         [&](Synth& s) {
             bool ok = true;
             for (size_t v = 0; v < s.poly->voiceCount(); ++v)
                 ok = (v == 3 || linkInVoice(s, v, envelope, 0, filter, 2)) && ok;
             return ok;
         }},
    };
    for (const auto& c : cases) {
        auto run = [&](bool lanesOn, uint64_t& laneBlocks) {
            LanesSwitch on(lanesOn);
            Synth s = buildSynth(c.voices, c.block);
            EXPECT_NE(s.poly, nullptr) << c.name;
            if (!s.poly)
                return std::vector<float>{};
            const int blocks = 4 * rate / c.block;
            std::vector<float> out = render(s, c.block, 20);
            EXPECT_TRUE(c.first(s)) << c.name;
            std::vector<float> more = render(s, c.block, 10);
            out.insert(out.end(), more.begin(), more.end());
            if (c.then) {
                EXPECT_TRUE(c.then(s)) << c.name;
            }
            more = render(s, c.block, blocks - 30);
            out.insert(out.end(), more.begin(), more.end());
            laneBlocks = s.poly->laneBlocks();
            return out;
        };
        uint64_t reference = 0, lanes = 0;
        const std::vector<float> expected = run(false, reference);
        const std::vector<float> got = run(true, lanes);
        EXPECT_EQ(reference, 0u) << c.name;
        EXPECT_GT(lanes, 0u) << c.name;
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        size_t first = got.size();
        for (size_t i = 0; i < got.size() && first == got.size(); ++i)
            if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0)
                first = i;
        EXPECT_EQ(first, got.size()) << c.name << ": sample " << first << " is " << got[first] << ", not "
                                     << expected[first];
    }
}

// Notes from the host at chosen frames, so that a block brings MIDI to some
// voices only while the others hold theirs: the voices' input sides, run
// with the hand-over in lockstep, must pass each voice the same events as
// the per-voice path's pulls.
TEST(VoiceLanesTest, HostNotesReachTheVoicesAsInThePerVoicePath)
{
    constexpr uint8_t on = 0x90, off = 0x80, control = 0xB0;
    // Five notes struck at block 0, held throughout unless a case ends them.
    auto chord = [](std::vector<HostNote> more) {
        std::vector<HostNote> n;
        for (uint8_t k = 0; k < 5; ++k)
            n.push_back({0, 0, on, static_cast<uint8_t>(48 + 2 * k), static_cast<uint8_t>(70 + k)});
        n.insert(n.end(), more.begin(), more.end());
        return n;
    };
    const struct {
        const char* name;
        int polyphony;
        int block;
        std::vector<HostNote> notes;
    } cases[] = {
        {"one voice struck at frame 0, released at the last frame", 7, 64,
         chord({{10, 0, on, 72, 90}, {30, 63, off, 72, 0}})},
        {"a note held only within one block", 7, 64, chord({{12, 3, on, 74, 80}, {12, 40, off, 74, 0}})},
        {"one held voice released mid-block, short block", 6, 16, chord({{20, 15, off, 50, 0}, {25, 0, off, 48, 0}})},
        // Six voices for five polyphony: the seventh note steals.
        {"a steal in a full set", 5, 64, chord({{8, 17, on, 80, 100}, {9, 63, on, 82, 100}, {40, 5, off, 80, 0}})},
        {"sustain over a release, then all notes off at the last frame", 9, 64,
         chord({{6, 0, control, 64, 127}, {7, 10, off, 52, 0}, {15, 63, control, 64, 0}, {30, 63, control, 123, 0}})},
        {"the same note struck again", 13, 32, chord({{16, 31, on, 48, 30}, {17, 0, off, 48, 0}, {17, 0, on, 48, 99}})},
    };
    for (const auto& c : cases) {
        auto run = [&](bool lanesOn, uint64_t& laneBlocks) {
            LanesSwitch lanes(lanesOn);
            Synth s = buildSynth(c.polyphony, c.block, true);
            EXPECT_NE(s.poly, nullptr) << c.name;
            if (!s.poly)
                return std::vector<float>{};
            std::vector<float> out = render(s, c.block, 2 * rate / c.block, c.notes);
            laneBlocks = s.poly->laneBlocks();
            return out;
        };
        uint64_t reference = 0, lanes = 0;
        const std::vector<float> expected = run(false, reference);
        const std::vector<float> got = run(true, lanes);
        EXPECT_EQ(reference, 0u) << c.name;
        EXPECT_GT(lanes, 0u) << c.name;
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        float peak = 0.0f;
        for (float x : expected)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << c.name << ": the synth is silent";
        size_t first = got.size();
        for (size_t i = 0; i < got.size() && first == got.size(); ++i)
            if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0)
                first = i;
        EXPECT_EQ(first, got.size()) << c.name << ": sample " << first << " is " << got[first] << ", not "
                                     << expected[first];
    }
}

// Held voices whose modules settled take the steady step in every block;
// a bypassed module stays off it, and one back to processing settles again
// once its fade is over.
TEST(VoiceLanesTest, SettledVoicesTakeTheSteadyStep)
{
    constexpr int block = 64;
    Synth s = buildSynth(16, block);
    ASSERT_NE(s.poly, nullptr);
    // The first step of the sequence lasts about ninety blocks; the gains
    // ramp to their level in the first few.
    render(s, block, 20);
    const uint64_t settled = s.poly->laneCheckedSteps();
    EXPECT_GT(settled, 0u) << "the first blocks settle the modules";
    render(s, block, 10);
    EXPECT_EQ(s.poly->laneCheckedSteps(), settled);
    ASSERT_TRUE(setMode(s, 4, "com.taviro.BiquadFilter", ProcessingMode::bypass));
    render(s, block, 10);
    const uint64_t bypassed = s.poly->laneCheckedSteps();
    EXPECT_GE(bypassed, settled + 10);
    ASSERT_TRUE(setMode(s, 4, "com.taviro.BiquadFilter", ProcessingMode::processing));
    render(s, block, 20);
    const uint64_t back = s.poly->laneCheckedSteps();
    render(s, block, 10);
    EXPECT_EQ(s.poly->laneCheckedSteps(), back) << "the filter did not settle again";
}

// The lockstep voices' sum in AVX2 registers gives the plain x86-64 sum's
// bits: whole chunks of registers, a block shorter than one chunk of
// either, and voices that leave the set while others sound.
TEST(VoiceLanesTest, TheWideVoiceSumGivesThePlainOnesBits)
{
    struct Restore {
        ~Restore() { PolyphonicModlet::useWideVoiceSum(wide); }
        bool wide = PolyphonicModlet::useWideVoiceSum(true);
    } restore;
    if (!PolyphonicModlet::useWideVoiceSum(true))
        GTEST_SKIP() << "no AVX2 on this processor";
    const Case cases[] = {
        {"sixteen voices", 16, 64, nullptr, true},
        {"eleven voices, long block", 11, 128, nullptr, true},
        {"thirty-six voices, short block", 36, 32, nullptr, true},
        {"five voices, shortest block", 5, 16, nullptr, true},
    };
    for (const Case& c : cases) {
        uint64_t plainBlocks = 0, wideBlocks = 0;
        PolyphonicModlet::useWideVoiceSum(false);
        const std::vector<float> plain = renderCase(c, true, plainBlocks);
        PolyphonicModlet::useWideVoiceSum(true);
        const std::vector<float> wide = renderCase(c, true, wideBlocks);
        EXPECT_GT(wideBlocks, 0u) << c.name;
        ASSERT_EQ(plain.size(), wide.size()) << c.name;
        float peak = 0.0f;
        for (float x : plain)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << c.name << ": the synth is silent";
        size_t first = plain.size();
        for (size_t i = 0; i < plain.size() && first == plain.size(); ++i)
            if (std::memcmp(&plain[i], &wide[i], sizeof(float)) != 0)
                first = i;
        EXPECT_EQ(first, plain.size()) << c.name << ": sample " << first;
    }
}

// Meters on some voices' filter and gain and on their output connectors:
// those modules run their own block inside the lockstep (a meter reads it
// after process()), and every meter ends with the readings of the
// per-voice path.
TEST(VoiceLanesTest, MetersReadTheSameBlocksInLockstep)
{
    constexpr int voices = 8, block = 64;
    struct Run {
        std::vector<float> samples, readings;
        uint64_t laneBlocks = 0;
    };
    auto run = [&](bool lanesOn) {
        LanesSwitch on(lanesOn);
        Run r;
        Synth s = buildSynth(voices, block);
        EXPECT_NE(s.poly, nullptr);
        if (!s.poly)
            return r;
        std::vector<Modlet*> metered;
        for (size_t v : {size_t{2}, size_t{5}}) {
            ModletGroup* g = s.poly->getVoice(v);
            for (const char* type : {"com.taviro.BiquadFilter", "com.taviro.Gain"})
                if (Modlet* m = g ? moduleOf(g, type) : nullptr)
                    metered.push_back(m);
            if (g && g->getOutputConnector())
                metered.push_back(g->getOutputConnector());
        }
        EXPECT_EQ(metered.size(), 6u);
        for (Modlet* m : metered)
            m->setMetering(true);
        r.samples = render(s, block, 4 * rate / block);
        r.laneBlocks = s.poly->laneBlocks();
        for (Modlet* m : metered) {
            const detail::PortCounts c = m->portCounts();
            for (uint32_t k = 0; k < c.sampleIn; ++k)
                r.readings.push_back(m->sampleInputMeters()[k].maximum);
            for (uint32_t k = 0; k < c.sampleOut; ++k)
                r.readings.push_back(m->sampleOutputMeters()[k].maximum);
        }
        return r;
    };
    const Run expected = run(false);
    const Run got = run(true);
    EXPECT_EQ(expected.laneBlocks, 0u);
    EXPECT_GT(got.laneBlocks, 0u);
    ASSERT_EQ(got.samples.size(), expected.samples.size());
    EXPECT_EQ(std::memcmp(got.samples.data(), expected.samples.data(), got.samples.size() * sizeof(float)), 0);
    ASSERT_EQ(got.readings.size(), expected.readings.size());
    EXPECT_GT(*std::max_element(expected.readings.begin(), expected.readings.end()), 0.0f) << "no meter read";
    for (size_t i = 0; i < got.readings.size(); ++i)
        EXPECT_EQ(got.readings[i], expected.readings[i]) << "reading " << i;
}

// A voice's input side relays the voice's MIDI the short way once it has
// settled. Metering it, taking it out of the processing state or disabling
// it in mid-run must end that at once: the same samples, and the same MIDI
// activity on its output, as the per-voice path's pulls of it give.
TEST(VoiceLanesTest, AnInputSideChangedInMidRunPassesTheMIDIAsThePull)
{
    constexpr int voices = 8, block = 64;
    const struct {
        const char* name;
        std::function<void(Modlet*)> change;
    } cases[] = {
        {"metered", [](Modlet* m) { m->setMetering(true); }},
        {"muted", [](Modlet* m) { m->setProcessingMode(ProcessingMode::mute, false); }},
        {"bypassed", [](Modlet* m) { m->setProcessingMode(ProcessingMode::bypass, false); }},
        {"disabled", [](Modlet* m) { m->setEnabled(false); }},
    };
    for (const auto& c : cases) {
        struct Run {
            std::vector<float> samples;
            std::vector<uint8_t> activity;
            uint64_t laneBlocks = 0;
        };
        auto run = [&](bool lanesOn) {
            LanesSwitch on(lanesOn);
            Run r;
            Synth s = buildSynth(voices, block);
            EXPECT_NE(s.poly, nullptr) << c.name;
            ModletGroup* g = s.poly ? s.poly->getVoice(3) : nullptr;
            Modlet* in = g ? g->getInputConnector() : nullptr;
            EXPECT_NE(in, nullptr) << c.name;
            if (!in)
                return r;
            r.samples = render(s, block, 20);
            c.change(in);
            const std::vector<float> more = render(s, block, 4 * rate / block - 20);
            r.samples.insert(r.samples.end(), more.begin(), more.end());
            r.laneBlocks = s.poly->laneBlocks();
            for (uint32_t k = 0; k < in->portCounts().midiOut; ++k) {
                const MIDIChannelActivity& a = in->midiOutputActivity()[k];
                r.activity.push_back(a.updated);
                r.activity.insert(r.activity.end(), std::begin(a.channelUsed), std::end(a.channelUsed));
            }
            return r;
        };
        const Run expected = run(false);
        const Run got = run(true);
        EXPECT_EQ(expected.laneBlocks, 0u) << c.name;
        EXPECT_GT(got.laneBlocks, 0u) << c.name;
        ASSERT_EQ(got.samples.size(), expected.samples.size()) << c.name;
        size_t first = got.samples.size();
        for (size_t i = 0; i < got.samples.size() && first == got.samples.size(); ++i)
            if (std::memcmp(&got.samples[i], &expected.samples[i], sizeof(float)) != 0)
                first = i;
        EXPECT_EQ(first, got.samples.size()) << c.name << ": sample " << first;
        EXPECT_EQ(got.activity, expected.activity) << c.name;
    }
}

// The engine runs power-of-two blocks only (an instance asked for 37 or 48
// frames is made for 64, and its device refuses blocks of another size);
// the shell re-blocks what the host sends. Through that re-blocking the
// synth gives the same bits whatever the host blocks.
TEST(VoiceLanesTest, TheSynthSoundsTheSameWhateverTheHostBlocks)
{
    constexpr int block = 64;
    const int64_t frames = 4 * rate;
    std::vector<float> reference;
    {
        Synth s = buildSynth(8, block);
        ASSERT_NE(s.poly, nullptr);
        const test::HostBlockRun run = test::runHostBlocks(*s.instance, frames, {block});
        ASSERT_FALSE(run.refused);
        reference = run.alignedLeft;
    }
    float peak = 0.0f;
    for (float x : reference)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f) << "the synth is silent";
    const struct {
        const char* name;
        std::vector<int> blocks;
    } cases[] = {{"37", {37}}, {"48", {48}}, {"mixed", {1, 100, 37, 300, 48}}};
    for (const auto& c : cases) {
        Synth s = buildSynth(8, block);
        ASSERT_NE(s.poly, nullptr) << c.name;
        const test::HostBlockRun run = test::runHostBlocks(*s.instance, frames, c.blocks);
        EXPECT_FALSE(run.refused) << c.name;
        // As a host that compensates the latency reported hears it; what the
        // delay holds back at the end is left out.
        const size_t compared = std::min(run.alignedLeft.size(), reference.size());
        ASSERT_GE(compared + 2 * block, reference.size()) << c.name;
        size_t first = compared;
        for (size_t i = 0; i < compared && first == compared; ++i)
            if (std::memcmp(&run.alignedLeft[i], &reference[i], sizeof(float)) != 0)
                first = i;
        EXPECT_EQ(first, compared) << c.name << ": sample " << first << " differs";
    }
}

// Voices joining and leaving the lanes as notes start and end, through a
// whole bar after the first one: the audio thread allocates nothing.
TEST(VoiceLanesTest, LaneBlocksAllocateNothing)
{
    constexpr int block = 64;
    Synth s = buildSynth(16, block);
    ASSERT_NE(s.poly, nullptr);
    PluginDeviceInterface* device = s.instance->pluginDevice.load();
    std::vector<float> a(block), b(block), l(block), r(block);
    float* in[2] = {a.data(), b.data()};
    float* outs[2] = {l.data(), r.data()};
    std::vector<HostMIDIEvent> midiIn, midiOut;
    midiOut.reserve(64);
    SyncInfo sync;
    auto blocks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            midiOut.clear();
            device->duplexCallback(in, outs, block, midiIn, midiOut, sync);
        }
    };
    blocks(5 * rate / (2 * block));
    const uint64_t before = s.poly->laneBlocks();
    test::heap::allocations = 0;
    test::heap::countingHere = true;
    blocks(2 * rate / block);
    test::heap::countingHere = false;
    EXPECT_EQ(test::heap::allocations.load(), 0);
    EXPECT_GT(s.poly->laneBlocks(), before);
}

}  // namespace
}  // namespace taviro
