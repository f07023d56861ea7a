// Every MIDI-to-MIDI module of the family against random streams of valid
// MIDI with random settings, changed between blocks where the module
// promises to keep notes whole across changes: each output stays in offset
// order inside the block, no output carries invalid MIDI, the filters that
// partition their input send every event whole to at most one output, and
// every note-on that leaves an output is ended on that output by a
// note-off of the same channel and note once the input has ended its notes.
#include "modules/midifilter/CCTypeRemapper.h"
#include "modules/midifilter/DataTransposers.h"
#include "modules/midifilter/GateAndComparisonFilters.h"
#include "modules/midifilter/Latches.h"
#include "modules/midifilter/MIDIFilterRig.h"
#include "modules/midifilter/MessageFilters.h"
#include "modules/midifilter/MIDICreators.h"
#include "modules/midifilter/MIDIExtractors.h"
#include "modules/midifilter/MessageRemappers.h"
#include "modules/midifilter/MultiRemappers.h"
#include "modules/midifilter/NoteAndProgramFilters.h"
#include "modules/midifilter/NoteShufflerAndDynamicFilter.h"
#include "modules/midifilter/NoteTransposers.h"
#include "modules/midifilter/PerItemMIDIFilters.h"
#include "modules/midifilter/SingleRemappers.h"
#include "modules/midifilter/ValueRangeFilters.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>

using namespace taviro;
using namespace taviro::test;

namespace {

struct StreamCase {
    const char* name;
    std::function<Modlet*()> make;
    uint32_t sampleInputs = 0;
    float sampleLo = 0.0f, sampleHi = 0.0f;
    // Every output event is an input event, whole, on one output.
    bool partitions = false;
    // Settings may change while notes sound.
    bool changesMidStream = true;
    // Parameter ids left at their defaults.
    std::set<int> fixed = {};
    // Adjusts the random settings (a module whose settings must agree).
    std::function<void(Modlet&)> adjust = {};
};

using Key = std::tuple<int, uint8_t, uint8_t>;  // output, channel, note

bool sameEvent(const MIDIEvent& a, const MIDIEvent& b)
{
    return a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2 && a.sampleOffset == b.sampleOffset &&
           a.timestamp == b.timestamp && a.detune == b.detune;
}

void randomize(Modlet& m, const StreamCase& c, std::mt19937& random)
{
    for (auto& [id, p] : m.parameterMap()) {
        if (id < 0 || c.fixed.count(id) || !p->isPublished())
            continue;
        if (p->getType() == ParameterType::boolean) {
            setAndTell(m, id, random() % 2);
        } else if (p->getType() != ParameterType::text) {
            std::uniform_real_distribution<double> range(p->getMin(), p->getMax());
            setAndTell(m, id, std::round(range(random)));
        }
    }
    if (c.adjust)
        c.adjust(m);
}

// A block of valid MIDI: notes that start and end (on the channel they
// started on), controllers, pressure, program changes, bends, clocks.
std::vector<MIDIEvent> randomBlock(std::mt19937& random, std::map<std::pair<uint8_t, uint8_t>, int>& open,
                                   bool closeAll, uint32_t blockSize)
{
    std::vector<MIDIEvent> events;
    if (closeAll) {
        for (auto& [key, count] : open)
            for (; count > 0; --count) {
                const bool noteOff = random() % 2;
                events.push_back(midi(noteOff ? 0x80 | key.first : 0x90 | key.first, key.second,
                                      noteOff ? 64 : 0, static_cast<int32_t>(blockSize - 1)));
            }
        open.clear();
        return events;
    }
    const int count = static_cast<int>(random() % 24);
    std::vector<int32_t> offsets;
    for (int i = 0; i < count; ++i)
        offsets.push_back(static_cast<int32_t>(random() % blockSize));
    std::sort(offsets.begin(), offsets.end());
    for (int32_t at : offsets) {
        const uint8_t channel = static_cast<uint8_t>(random() % 3);
        const uint8_t note = static_cast<uint8_t>(58 + random() % 8);
        switch (random() % 8) {
        case 0:
        case 1:
            // A key sounds at most twice at once, as a retrigger does.
            if (open[{channel, note}] < 2) {
                events.push_back(midi(0x90 | channel, note, static_cast<uint8_t>(1 + random() % 127), at));
                ++open[{channel, note}];
            }
            break;
        case 2:
        case 3:
            if (open[{channel, note}] > 0) {
                events.push_back(midi(random() % 2 ? 0x80 | channel : 0x90 | channel, note, 0, at));
                --open[{channel, note}];
            }
            break;
        case 4:
            events.push_back(midi(0xB0 | channel, static_cast<uint8_t>(random() % 128),
                                  static_cast<uint8_t>(random() % 128), at));
            break;
        case 5:
            events.push_back(midi(static_cast<uint8_t>((0xA0 + 0x10 * (random() % 5)) | channel),
                                  static_cast<uint8_t>(random() % 128), static_cast<uint8_t>(random() % 128), at));
            break;
        case 6:
            events.push_back(midi(0xF8, 0, 0, at));
            break;
        default:
            events.push_back(midi(0xE0 | channel, static_cast<uint8_t>(random() % 128),
                                  static_cast<uint8_t>(random() % 128), at));
            break;
        }
    }
    return events;
}

void expectValid(const MIDIEvent& e, const char* name)
{
    EXPECT_GE(e.status, 0x80) << name;
    EXPECT_LT(e.data1, 128) << name << " status " << int(e.status);
    EXPECT_LT(e.data2, 128) << name << " status " << int(e.status);
}

class MIDIStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MIDIStream, OutputsStayOrderedValidAndEveryNoteEndsWhereItSounds)
{
    const StreamCase& c = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        ModuleRig rig(c.make(), c.sampleInputs);
        const uint32_t blockSize = rig.context.getDSPInfo()->blockSize;
        randomize(*rig.module, c, random);
        std::map<std::pair<uint8_t, uint8_t>, int> openIn;
        std::map<Key, int> openOut;
        std::uniform_real_distribution<float> cable(c.sampleLo, c.sampleHi);
        const int blocks = 40;
        for (int b = 0; b <= blocks; ++b) {
            if (c.changesMidStream && b % 7 == 6)
                randomize(*rig.module, c, random);
            for (auto& script : rig.samples.scripts) {
                script.assign(blockSize, 0.0f);
                for (float& v : script)
                    v = std::round(cable(random));
            }
            const std::vector<MIDIEvent> in = randomBlock(random, openIn, b == blocks, blockSize);
            BlockResult r = rig.run(in);
            size_t total = 0;
            for (size_t o = 0; o < r.midi.size(); ++o) {
                const std::vector<MIDIEvent>& out = r.midi[o];
                expectOrdered(out, blockSize);
                total += out.size();
                size_t next = 0;
                for (const MIDIEvent& e : out) {
                    expectValid(e, c.name);
                    if (c.partitions) {
                        // Whole input events, in input order.
                        while (next < in.size() && !sameEvent(in[next], e))
                            ++next;
                        EXPECT_LT(next, in.size()) << c.name << " made an event";
                        ++next;
                    }
                    const uint8_t type = e.type();
                    if (type != 0x80 && type != 0x90)
                        continue;
                    int& open = openOut[{static_cast<int>(o), e.channel(), e.data1}];
                    if (e.isNoteOn())
                        ++open;
                    else if (open > 0)
                        --open;
                }
            }
            if (c.partitions) {
                EXPECT_LE(total, in.size()) << c.name;
            }
        }
        for (auto& [key, count] : openOut)
            EXPECT_EQ(count, 0) << c.name << " seed " << seed << ": output " << std::get<0>(key) << " channel "
                                << int(std::get<1>(key)) << " note " << int(std::get<2>(key)) << " left sounding";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Family, MIDIStream,
    ::testing::Values(
        StreamCase{"CCFilter", [] { return new MIDICCFilter; }, 0, 0, 0, true},
        StreamCase{"ChannelFilter", [] { return new MIDIChannelFilter; }, 0, 0, 0, true},
        StreamCase{"NoteFilter", [] { return new MIDINoteFilter; }, 0, 0, 0, true},
        StreamCase{"MessageFilter", [] { return new MIDIMessageFilter; }, 0, 0, 0, true, true, {},
                   // Splitting note-ons from note-offs is that switch's purpose.
                   [](Modlet& m) {
                       bool on = false;
                       m.getParameter(0)->getValue(on);
                       setAndTell(m, 1, on);
                   }},
        StreamCase{"MiscSysexFilter", [] { return new MIDIMiscSysexFilter; }, 0, 0, 0, true},
        StreamCase{"AftertouchPressureFilter", [] { return new MIDIAftertouchPressureFilter; }, 0, 0, 0, true},
        StreamCase{"CCValueFilter", [] { return new MIDICCValueFilter; }, 0, 0, 0, true},
        StreamCase{"ChannelPressurePressureFilter", [] { return new MIDIChannelPressurePressureFilter; }, 0, 0, 0,
                   true},
        StreamCase{"NoteFilterRange", [] { return new MIDINoteFilterRange; }, 0, 0, 0, true},
        StreamCase{"NoteVelocityFilter", [] { return new MIDINoteVelocityFilter; }, 0, 0, 0, true},
        StreamCase{"PitchbendValueFilter", [] { return new MIDIPitchbendValueFilter; }, 0, 0, 0, true},
        StreamCase{"Gate", [] { return new MIDIGate; }, 1, 0.0f, 1.0f, true},
        StreamCase{"ComparisonFilter", [] { return new MIDIComparisonFilter; }, 1, 0.0f, 127.0f, true},
        StreamCase{"DynamicNoteFilter", [] { return new MIDINoteDynamicFilter; }},
        StreamCase{"AftertouchTransposer", [] { return new MIDIAftertouchTransposer; }},
        StreamCase{"BasicCCTransposer", [] { return new BasicMIDICCTransposer; }, 2, -140.0f, 140.0f},
        StreamCase{"PCTransposer", [] { return new MIDIPCTransposer; }},
        StreamCase{"BasicPCTransposer", [] { return new MIDIBasicPCTransposer; }, 1, -140.0f, 140.0f},
        StreamCase{"NoteTransposer", [] { return new MIDITranspose; }, 0, 0, 0, false, false},
        StreamCase{"AftertouchRemapperMulti", [] { return new MIDIAftertouchRemapperMulti; }},
        StreamCase{"ChannelRemapperMulti", [] { return new MIDIChannelRemapperMulti; }},
        StreamCase{"ChannelPressureRemapperMulti", [] { return new MIDIChannelPressureRemapperMulti; }},
        StreamCase{"NoteRemapperMulti", [] { return new MIDINoteRemapperMulti; }},
        StreamCase{"PCRemapperMulti", [] { return new MIDIPCRemapperMulti; }},
        StreamCase{"ChannelRemapper", [] { return new MIDIChannelRemapper; }},
        StreamCase{"BasicChannelRemapper", [] { return new MIDIBasicChannelRemapper; }, 1, -3.0f, 20.0f},
        StreamCase{"CCRemapper", [] { return new MIDICCRemapper; }},
        StreamCase{"CCValueRemapper", [] { return new MIDICCValueRemapper; }},
        StreamCase{"CCValueScaler", [] { return new MIDICCValueScaler; }},
        StreamCase{"CCTypeRemapper", [] { return new MIDICCTypeRemapper; }},
        StreamCase{"NoteRemapper", [] { return new MIDINoteRemapper; }},
        StreamCase{"NoteSplitter", [] { return new MIDINoteSplitter; }, 0, 0, 0, true},
        StreamCase{"NoteVelocityRemapper", [] { return new MIDINoteVelocityRemapper(0); }},
        StreamCase{"NoteOffVelocityRemapper", [] { return new MIDINoteVelocityRemapper(1); }},
        StreamCase{"VelocityScaler", [] { return new MIDIVelocityScaler; }},
        StreamCase{"NoteShuffler", [] { return new MIDINoteShuffler; }},
        // The note mappings of the message remapper hold while notes sound;
        // the other kinds keep their defaults, which pass them.
        StreamCase{"MessageRemapper", [] { return new MIDIMessageRemapper; }, 0, 0, 0, false, false,
                   {1, 2, 3, 4, 5}},
        StreamCase{"MessageToPitchbend", [] { return new MIDIMessageRemapperToPitchbend; }},
        StreamCase{"CCSplitter", [] { return new MIDICCSplitter; }, 0, 0, 0, true},
        StreamCase{"CCLatch", [] { return new MIDICCLatch; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The creators against random and hostile cables: every message valid, on
// channel 1, in offset order inside the block and within the block's limit
// (a 14-bit pair may end one over).
TEST(MIDICreatorStreams, MessagesStayValidOrderedAndWithinTheLimit)
{
    struct Creator {
        const char* name;
        std::function<Modlet*()> make;
        uint32_t inputs;
    };
    const Creator creators[] = {{"CC", [] { return new MIDICCCreator; }, 3},
                                {"Aftertouch", [] { return new MIDIAftertouchCreator; }, 3},
                                {"ChannelPressure", [] { return new MIDIChannelPressureCreator; }, 2},
                                {"Multi", [] { return new MIDICCCreatorMulti; }, 6}};
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, 1.0f, 1.5f};
    for (const Creator& c : creators) {
        for (int blockSize : {1, 2, 64, 512}) {
            std::mt19937 random(static_cast<unsigned>(blockSize));
            ModuleRig rig(c.make(), c.inputs, false, blockSize);
            auto* creator = static_cast<MIDIValueCreator*>(rig.module.get());
            std::uniform_real_distribution<float> value(-0.2f, 1.2f);
            for (int b = 0; b < 30; ++b) {
                if (b % 5 == 0)
                    randomize(*rig.module, StreamCase{c.name, c.make}, random);
                for (auto& script : rig.samples.scripts) {
                    script.assign(static_cast<size_t>(blockSize), 0.0f);
                    for (float& v : script)
                        v = random() % 4 == 0 ? hostile[random() % 8] : value(random) * (random() % 2 ? 1.0f : 40.0f);
                }
                const std::vector<MIDIEvent> out = rig.run({}).midi[0];
                expectOrdered(out, static_cast<uint32_t>(blockSize));
                EXPECT_LE(static_cast<int32_t>(out.size()), creator->messageLimit() + 1) << c.name;
                for (const MIDIEvent& e : out) {
                    expectValid(e, c.name);
                    EXPECT_EQ(e.channel(), 0) << c.name;
                }
            }
        }
    }
}

}  // namespace

namespace {

// The extractors against random bytes, malformed ones included: every
// sample of every output lies in its range, and a block without messages
// holds the block before's last value.
TEST(MIDIExtractorStreams, OutputsStayInTheirRangesAndHoldAcrossBlocks)
{
    struct Extractor {
        const char* name;
        std::function<Modlet*()> make;
        std::vector<float> top;  // per output
    };
    const Extractor extractors[] = {{"CC", [] { return new MIDICCExtractor; }, {127, 1}},
                                    {"Aftertouch", [] { return new MIDIAftertouchExtractor; }, {127, 1}},
                                    {"ChannelPressure", [] { return new MIDIChannelPressureExtractor; }, {1}},
                                    {"Channel", [] { return new MIDIChannelExtractor(0); }, {15}}};
    for (const Extractor& x : extractors) {
        for (bool wide : {false, true}) {
            std::mt19937 random(wide ? 3 : 4);
            ModuleRig rig(x.make(), 0);
            if (wide && rig.module->getParameter(0))
                rig.set(0, 1);
            std::vector<float> last(x.top.size(), 0.0f);
            for (int b = 0; b < 40; ++b) {
                std::vector<MIDIEvent> events;
                if (b % 3 != 2)
                    for (int i = 0; i < 12; ++i)
                        events.push_back(midi(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                              static_cast<uint8_t>(random()), static_cast<int32_t>(i * 5)));
                BlockResult r = rig.run(events);
                ASSERT_EQ(r.samples.size(), x.top.size());
                for (size_t o = 0; o < x.top.size(); ++o) {
                    if (events.empty()) {
                        EXPECT_EQ(r.samples[o].front(), last[o]) << x.name;
                    }
                    for (float v : r.samples[o]) {
                        EXPECT_GE(v, 0.0f) << x.name;
                        EXPECT_LE(v, x.top[o]) << x.name;
                    }
                    last[o] = r.samples[o].back();
                }
            }
        }
    }
}

}  // namespace
