// Proves the MIDI modules allocate nothing in steady state: a step
// sequencer (following the sync transport) through a transposer, a
// switcher switched by program changes and a note filter into the note
// extractor, and a looping MIDI file player through a controller filter
// into MIDI to value and the second switcher, pulled for 3000 blocks with
// operator new counted after a warm-up that fills every buffer once.
#include "support/HeapCounter.h"
#include "media/MediaPool.h"
#include "modules/midiconvert/MIDISwitchers.h"
#include "modules/midiconvert/MIDIToValue.h"
#include "modules/midiconvert/NoteExtractor.h"
#include "modules/midifilter/MIDITestSupport.h"
#include "modules/midifilter/NoteAndProgramFilters.h"
#include "modules/midifilter/NoteTransposers.h"
#include "modules/midifilter/PerItemMIDIFilters.h"
#include "modules/midisequence/MIDIFilePlayer.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "modules/timing/SyncTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

TEST(RealTime, MIDIModulesAllocateNothingInSteadyState)
{
    TestContext context(48000, 64);
    DSPInfo* info = context.getDSPInfo();
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string file = std::string(MODLET_TEST_DATA_DIR) + "/player.mid";
    pool->load(file);

    SyncTransport transport;
    MIDIStepSequencer sequencer;
    MIDITranspose transpose;
    MIDISource programs;
    MIDISwitcher2 switcher(16);
    MIDINoteFilter noteFilter;
    ModletMIDIToFreqAmp extractor;
    MIDIFilePlayer player(1);
    MIDICCFilter ccFilter;
    MIDIToValue toValue;
    MIDISwitcher switcher1;
    for (Modlet* m : std::initializer_list<Modlet*>{&transport, &sequencer, &transpose, &programs, &switcher,
                                                    &noteFilter, &extractor, &player, &ccFilter, &toValue, &switcher1})
        m->init(&context, info);
    transport.addListener(&sequencer);
    sequencer.setSyncSource(&transport);
    connect(sequencer, 0, transpose, 0);
    connect(transpose, 0, switcher, 0);
    connect(programs, 0, switcher, 1);
    connect(switcher, 0, noteFilter, 0);
    connect(noteFilter, 1, extractor, 0);
    connect(player, 0, ccFilter, 0);
    connect(ccFilter, 0, toValue, 0);
    connect(ccFilter, 1, switcher1, 0);

    for (int t = 0; t < 32; t += 3)
        sequencer.setCell(0, t, 60 + t, 100);
    sequencer.setCell(0, 1, 60, -1);
    setAndTell(transpose, 0, 5);
    setAndTell(extractor, 0, 3);
    setAndTell(extractor, 1, 20.0);
    Parameter* choice = player.getParameter(MIDIFilePlayer::fileChoice);
    player.setParameter(choice, pool->getShortName(file));
    player.fireParameterUpdate(choice, true);
    setAndTell(player, MIDIFilePlayer::loopMode, 1);
    setAndTell(player, MIDIFilePlayer::play, 1);
    setAndTell(ccFilter, 7, 1);
    setAndTell(toValue, 0, 7);
    setAndTell(toValue, 2, 1);
    setAndTell(transport, SyncTransport::play, 1);

    std::vector<MIDIEvent> sink;
    sink.reserve(256);
    auto block = [&](int b) {
        programs.script.clear();
        if (b % 50 == 0)
            programs.script.push_back(midi(0xC0, static_cast<uint8_t>(b / 50 % 2), 0, 10));
        context.clock.preClock(context.cycle);
        context.syncSources.updateAll();
        const float* samples = nullptr;
        const float* frames[4] = {};
        for (Modlet* m : std::initializer_list<Modlet*>{&extractor, &toValue, &switcher1})
            for (const ChannelInfo& port : m->getChannels(1)) {
                m->pullProcess(port, context.cycle, &samples, &sink, frames, frames);
                sink.clear();
            }
        context.clock.postClock(context.cycle);
        context.advance();
    };
    for (int b = 0; b < 4000; ++b)
        block(b);
    heap::countingEverywhere.store(true);
    for (int b = 4000; b < 7000; ++b)
        block(b);
    heap::countingEverywhere.store(false);
    EXPECT_EQ(heap::allocations.load(), 0);
    EXPECT_TRUE(sequencer.isRunning());
    EXPECT_TRUE(player.isPlaying());
    // Events went all the way through both chains.
    EXPECT_GT(extractor.currentFrequency(), 100.0f);
    EXPECT_NEAR(toValue.target(), 99 / 127.0f, 1e-6);
}
