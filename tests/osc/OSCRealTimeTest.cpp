// Proves that what the OSC code does on the audio thread allocates nothing
// in the steady state: the client's senders (parameter values with their
// texts, module messages, MIDI), the extractor's release of queued records,
// the creator's tick with formatted texts and the MIDI module's block.
// Only allocations of the measuring thread are counted.
#include "support/HeapCounter.h"
#include "OSCServerFixture.h"
#include "osc/OSCClient.h"
#include "osc/modules/OSCCreator2.h"
#include "osc/modules/OSCExtractor.h"
#include "osc/modules/OSCMIDI.h"
#include "support/TestModules.h"

#include <cstdlib>
#include <new>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

TEST_F(OSCServerTest, AudioThreadWorkAllocatesNothing)
{
    writeConfigInt("OSC.client", 1);
    OSCClient* client = OSCClient::getInstance();
    UdpSocket sink;
    int id = 0;
    ASSERT_TRUE(client->addServer("sink", "127.0.0.1", sink.port(), id, nullptr));
    ModletGroup* g = addGroup(root, "Group with a long name for no short strings");
    auto* m = add<ParameterModule>(g, "A module with a name longer than fifteen");
    ASSERT_TRUE(client->addExport(m->uniqueName(), id));
    m->setParameter(m->getParameter(4), std::string("a text value longer than fifteen characters"));

    auto* extractor = add<OSCExtractor>(g, "E", 4u, 0);
    extractor->setParameter(extractor->getParameter(0), std::string("rt/values"));
    extractor->executeCommand("OSCE_setAddress", "");

    auto* creator = add<OSCCreator2>(g, "C", 3u, 0);
    ASSERT_TRUE(client->addExport(creator->uniqueName(), id));
    auto* trigger = add<ConstantSource>(g, "T", 1.0f);
    auto* value = add<RampSource>(g, "R");
    ASSERT_TRUE(g->linkModlets({trigger->uniqueName(), 0, creator->uniqueName(), 3}, true));
    ASSERT_TRUE(g->linkModlets({value->uniqueName(), 0, creator->uniqueName(), 0}, true));
    ASSERT_TRUE(g->linkModlets({value->uniqueName(), 0, creator->uniqueName(), 1}, true));
    creator->setParameter(creator->getParameter(0), std::string("/a/creator/address/of/some/length"));
    creator->parameterChanged(0, creator->getParameter(0));
    creator->setParameter(creator->getParameter(1), 3.0);  // formatted float
    creator->parameterChanged(1, creator->getParameter(1));
    creator->setParameter(creator->getParameter(2), std::string("frequency is %.3f Hz, a long text"));
    creator->parameterChanged(2, creator->getParameter(2));
    creator->setParameter(creator->getParameter(3), 5.0);  // indexed text
    creator->parameterChanged(3, creator->getParameter(3));
    creator->setParameter(creator->getParameter(4), std::string("zero;one;two;three"));
    creator->parameterChanged(4, creator->getParameter(4));

    auto* midi = add<OSCMIDI>(g, "MIDI");
    ASSERT_TRUE(client->addExport(midi->uniqueName(), id));
    auto* notes = add<MIDISource>(g, "Notes");
    MIDIEvent note;
    note.status = 0x90;
    note.data1 = 60;
    note.data2 = 100;
    notes->script = {note, note};
    ASSERT_TRUE(g->linkModlets({notes->uniqueName(), 0, midi->uniqueName(), 0}, true));
    midi->start();

    const OSCClientArgument args[] = {OSCClientArgument::fromInt(1), OSCClientArgument::fromFloat(2.0f),
                                      OSCClientArgument::fromText("a text argument of some length")};
    OSCArgument i;
    i.type = OSCArgument::integer;
    i.intValue = 1;
    const std::vector<OSCArgument> midiMessage = {i, i, i};

    auto block = [&] {
        client->parameterChanged(m->getParameter(0));
        client->parameterChanged(m->getParameter(1));
        client->parameterChanged(m->getParameter(4));
        client->parameterChanged(m->getParameter(5));
        client->send(m->uniqueName(), "/a/free/address", args);
        client->sendMIDI(m->uniqueName(), "MIDI", args);
        extractor->process();
        creator->runTick(context.cycle);
        midi->runTick(context.cycle);
        context.advance();
    };
    long total = 0;
    for (int round = 0; round < 50; ++round) {
        // The network side (another thread in the product) fills the queues.
        send("/rt/values", {OSCClientArgument::fromFloat(1.0f), OSCClientArgument::fromFloat(2.0f)});
        midi->handleOSCMessage("/x/MIDI", midiMessage);
        // The send thread drains the packets meanwhile.
        ASSERT_TRUE(waitFor([&] { return client->droppedMessages() == 0; }));
        if (round < 5) {
            block();  // warm-up: vectors reach their working sizes
            continue;
        }
        heap::countingHere = true;
        heap::allocations = 0;
        block();
        heap::countingHere = false;
        total += heap::allocations;
        // Give the send thread time to free packets for the next round.
        while (!sink.receive(50).empty()) {
        }
    }
    EXPECT_EQ(total, 0);
    EXPECT_EQ(client->droppedMessages(), 0u);
    EXPECT_GT(client->sentPackets(), 45u * 64u);
}
