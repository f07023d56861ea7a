// Proves the MIDI filter and remap family allocates nothing in steady
// state: every MIDI-to-MIDI type of the family, each fed the same dense
// stream of notes, controllers and system messages (the controller type
// remapper setting its own parameter on every control change), pulled for 2000 blocks with operator new counted after a warm-up.
#include "support/HeapCounter.h"
#include "factory/Factory.h"
#include "modules/midifilter/MIDITestSupport.h"

#include <gtest/gtest.h>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

TEST(MIDIFilterRealTime, FamilyAllocatesNothingInSteadyState)
{
    FactoryScope scope;
    TestContext context(48000, 64);
    const char* types[] = {"MIDIMessageFilter", "MIDIMiscSysexFilter", "MIDIAftertouchPressureFilter",
                           "MIDICCValueFilter", "MIDINoteFilterRange", "MIDINoteVelocityFilter",
                           "MIDIPitchbendValueFilter", "MIDIGate", "MIDIComparisonFilter", "MIDICCTransposer",
                           "BasicMIDIAftertouchTransposer", "MIDIPCTransposer", "MIDICCRemapperMulti",
                           "MIDIChannelRemapperMulti", "MIDINoteRemapperMulti", "MidiChannelRemapper",
                           "MIDICCValueScaler", "MIDICCTypeRemapper", "MIDINoteRemapper", "MIDINoteSplitter",
                           "MIDINoteVelocityRemapper", "MidiVelocityScaler", "MIDIMessageRemapper",
                           "MIDIMessageRemapperToPitchbend", "MIDICCSplitter", "MIDICCLatch", "MIDINoteLatch",
                           "MidiNoteShuffler", "MIDINoteDynamicFilter", "MIDICCExtractor", "MIDICCExtractorMulti"};
    MIDISource source;
    source.init(&context, context.getDSPInfo());
    std::vector<Modlet*> modules;
    for (const char* t : types) {
        Modlet* m = Factory::getInstance()->newInstance(&context, std::string("com.taviro.") + t);
        ASSERT_NE(m, nullptr) << t;
        ASSERT_EQ(m->getTypeId(), std::string("com.taviro.") + t);
        m->init(&context, context.getDSPInfo());
        uint32_t sampleInputs = 0;
        for (const ChannelInfo& in : m->getChannels(0))
            if (in.kind == ChannelKind::sample)
                ++sampleInputs;
        connect(source, 0, *m, sampleInputs);
        modules.push_back(m);
    }
    std::vector<MIDIEvent> sink;
    sink.reserve(4096);
    auto block = [&](int b) {
        source.script.clear();
        for (int i = 0; i < 24; ++i) {
            const auto note = static_cast<uint8_t>(48 + (b * 7 + i) % 24);
            source.script.push_back(midi(static_cast<uint8_t>(0x90 | (i % 3)), note, i % 4 ? 90 : 0, i * 2));
            source.script.push_back(midi(static_cast<uint8_t>(0xB0 | (i % 2)), static_cast<uint8_t>(i), 127, i * 2));
        }
        source.script.push_back(midi(0xF8, 0, 0, 60));
        source.script.push_back(midi(0xB0, 123, 0, 61));
        const float* samples = nullptr;
        const float* frames[4] = {};
        context.clock.preClock(context.cycle);
        for (Modlet* m : modules)
            for (const ChannelInfo& port : m->getChannels(1)) {
                m->pullProcess(port, context.cycle, &samples, &sink, frames, frames);
                sink.clear();
            }
        context.clock.postClock(context.cycle);
        context.advance();
    };
    for (int b = 0; b < 500; ++b)
        block(b);
    heap::countingEverywhere.store(true);
    for (int b = 500; b < 2500; ++b)
        block(b);
    heap::countingEverywhere.store(false);
    EXPECT_EQ(heap::allocations.load(), 0);
    for (Modlet* m : modules)
        delete m;
}
