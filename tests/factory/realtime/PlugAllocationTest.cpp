// Proves a module plug-in module allocates nothing in steady state: the
// example plug-in's Scaler following the Metronome's transport, with 100
// MIDI events per block written back out of order, pulled for 500 blocks
// with operator new counted.
#include "support/HeapCounter.h"
#include "core/ModletGroup.h"
#include "factory/plug/ModletPlug.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

// Builds a small graph in which a constant and a scripted MIDI source feed the Scaler while the
// Metronome is its sync source, then runs the same block first uncounted and then counted. The
// closing checks on MIDI and tempo show that the measured blocks did real work, so a zero count
// can't come from an idle graph.
TEST(PlugRealTime, SteadyStateBlocksAllocateNothing)
{
    TestContext context(48000, 64);
    DSPInfo* info = context.getDSPInfo();
    ModletGroup root;
    root.init(&context, info);
    auto* metronome = new ModletPlug("com.example.Metronome", "Metronome", EXAMPLE_BUNDLE);
    auto* scaler = new ModletPlug("com.example.Scaler", "Scaler", EXAMPLE_BUNDLE);
    ASSERT_TRUE(metronome->init(&context, info));
    ASSERT_TRUE(scaler->init(&context, info));
    auto* source = new ConstantSource(0.5f);
    source->init(&context, info);
    auto* midi = new MIDISource;
    midi->init(&context, info);
    for (Modlet* m : {static_cast<Modlet*>(metronome), static_cast<Modlet*>(scaler), static_cast<Modlet*>(source),
                      static_cast<Modlet*>(midi)})
        ASSERT_TRUE(root.addModlet(m));
    ASSERT_TRUE(root.linkModlets({source->uniqueName(), 0, scaler->uniqueName(), 0}, true));
    ASSERT_TRUE(root.linkModlets({midi->uniqueName(), 0, scaler->uniqueName(), 1}, true));
    scaler->setSyncSource(metronome);
    metronome->addListener(scaler);
    for (int i = 0; i < 100; ++i) {
        MIDIEvent e;
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(i);
        e.data2 = 100;
        // Integer division spreads the events over the block in rising order: event 50 lands at 32
        // and event 99 at 63, inside the 64 samples. The Scaler's reversal therefore puts them out
        // of order.
        e.sampleOffset = i * 64 / 100;
        midi->script.push_back(e);
    }

    auto block = [&] {
        context.pullSample(scaler, 0);
        context.syncSources.updateAll();
        context.advance();
    };
    // Warm-up blocks let buffers reach their working size before counting starts.
    for (int i = 0; i < 50; ++i)
        block();
    heap::countingEverywhere = true;
    for (int i = 0; i < 500; ++i)
        block();
    // Counting stops before the checks, whose own allocations would otherwise be included.
    heap::countingEverywhere = false;
    EXPECT_EQ(heap::allocations.load(), 0);
    EXPECT_EQ(scaler->midiOutput(0).size(), 100u);
    double tempo = 0.0;
    // Parameter 5 is "Tempo seen", and 100 is the Metronome's default tempo. The Scaler's own
    // entry for it sets no such value, so it must have come through the transport.
    scaler->getParameter(5)->getValue(tempo);
    EXPECT_DOUBLE_EQ(tempo, 100.0);
}
