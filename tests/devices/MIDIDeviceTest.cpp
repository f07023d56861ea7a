// The MIDI device module: received messages placed in the block by their
// time stamps, system exclusive data passed through whole, output stamped
// per sample, controller values queued for MIDI feedback.
#include "DeviceTestSupport.h"
#include "devices/MIDIDevice.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace taviro {
namespace {

using test::DeviceContext;
using test::LogCapture;
using Bytes = std::vector<uint8_t>;

// A module with one 0..1 parameter that a controller can drive.
class VolumeModule : public Modlet {
public:
    VolumeModule()
    {
        addParameter(new Parameter(this, 0, "Volume", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.01, "", 2,
                                   ParameterCurve::linear));
    }
    // Nothing to compute: the module is there for its parameter, the target of controller links.
    void process() override {}
};

// Provides running layouts with device modules on an in-process backend. The two endpoints of
// SetUp come before the virtual pair, so the virtual input is record 2 and the virtual output
// record 3, numbers the tests use directly.
class MIDIDeviceTest : public test::DeviceTest {
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, as the backend used in between belongs to
        // it.
        DeviceTest::SetUp();
        wantVirtualPorts(1);
        const MIDIObjectRef entity = midi->firstEntity(midi->addDevice("Box"));
        keysOut = midi->addDestination(entity, "Synth");
        keys = midi->addSource(entity, "Keys");
        midi->setRecording(true);
    }
    void TearDown() override
    {
        // The modules were given pointers to the contexts, so they go before the contexts leave
        // the manager.
        modules.clear();
        for (DeviceContext* c : contexts)
            manager().removeInstance(c);
        contexts.clear();
        DeviceTest::TearDown();
    }
    // A running layout of the given block size.
    DeviceContext& layout(int sampleRate = 44100, int blockSize = 64)
    {
        // Contexts are held by pointer, so the references handed out stay valid when the vector
        // grows.
        owned.push_back(std::make_unique<DeviceContext>(sampleRate, blockSize));
        DeviceContext& c = *owned.back();
        // Enumeration waits for the first layout and happens once. Until then a test can still
        // change the configuration, and further layouts share the same records.
        if (!enumerated) {
            manager().enumerateDevices();
            enumerated = true;
        }
        manager().addInstance(&c);
        contexts.push_back(&c);
        return c;
    }
    // Gives null if the type cannot be created, for instance because its device is held. Otherwise
    // init, acquire and start run in this order and the fixture owns the module. Clearing modules
    // gives the device up, which tests need before they create the same type again.
    MIDIDevice* device(DeviceContext& c, const std::string& typeId)
    {
        Modlet* m = MIDIDeviceFactory::getInstance()->create(&c, typeId);
        if (!m)
            return nullptr;
        modules.emplace_back(m);
        m->init(&c, c.dsp.get());
        m->acquire();
        m->start();
        return static_cast<MIDIDevice*>(m);
    }
    // Helper modules are only initialised, neither acquired nor started, which is the difference
    // from device().
    template <class T, class... A>
    T* module(DeviceContext& c, A... args)
    {
        auto* m = new T(args...);
        modules.emplace_back(m);
        m->init(&c, c.dsp.get());
        return m;
    }
    // A connection takes three steps: the listener stores it, then the producer's output and the
    // listener's input are told. The first argument of the last two calls names the side, 1 for
    // output and 0 for input.
    static void connect(Modlet& producer, uint32_t output, Modlet& listener, uint32_t input)
    {
        listener.addConnection(&producer, {producer.uniqueName(), output, listener.uniqueName(), input});
        producer.channelConnectionOperation(1, output, 0);
        listener.channelConnectionOperation(0, input, 0);
    }
    // Returns copies in the order of sending, of everything since the last clearSentPackets. Clear
    // first to see a single block.
    std::vector<InProcessMIDIBackend::SentPacket> sentTo(MIDIObjectRef target)
    {
        std::vector<InProcessMIDIBackend::SentPacket> out;
        for (const auto& p : midi->sentPackets())
            if (p.target == target)
                out.push_back(p);
        return out;
    }
    static std::vector<int32_t> offsets(const std::vector<MIDIEvent>& events)
    {
        std::vector<int32_t> out;
        for (const MIDIEvent& e : events)
            out.push_back(e.sampleOffset);
        return out;
    }

    MIDIObjectRef keys = 0, keysOut = 0;
    // Owns the layouts, while contexts only points to them. Declared before modules, so the
    // layouts are destroyed after them.
    std::vector<std::unique_ptr<DeviceContext>> owned;
    std::vector<DeviceContext*> contexts;
    std::vector<std::unique_ptr<Modlet>> modules;
    bool enumerated = false;
};

TEST_F(MIDIDeviceTest, WithoutJitterReductionMessagesTakeSuccessiveOffsets)
{
    for (int blockSize : {64, 4}) {
        DeviceContext& c = layout(44100, blockSize);
        MIDIDevice* in = device(c, "MidiInput_0");
        ASSERT_NE(in, nullptr);
        EXPECT_FALSE(in->reducesJitter());
        c.block(manager());
        for (uint8_t n = 0; n < 5; ++n)
            midi->deliverFromSource(keys, {0x90, static_cast<uint8_t>(60 + n), 100}, 1500);
        c.block(manager());
        // Offsets count up from 0 and stop at the last sample. In a block of 4 samples the fifth
        // message shares offset 3 with the fourth instead of being lost.
        const std::vector<int32_t> expected =
            blockSize == 64 ? std::vector<int32_t>{0, 1, 2, 3, 4} : std::vector<int32_t>{0, 1, 2, 3, 3};
        EXPECT_EQ(offsets(in->midiOutput(0)), expected) << blockSize;
        EXPECT_EQ(in->midiOutput(0)[4].data1, 64);
        EXPECT_EQ(in->midiOutput(0)[4].timestamp, 1500);
        // Frees the device for the next round, which creates the same type in another layout.
        modules.clear();
    }
}

TEST_F(MIDIDeviceTest, WithJitterReductionMessagesLandWhereTheirTimeStampsFallInTheLastBlock)
{
    writeConfigInt("MIDI.reduceJitter", 1);
    DeviceContext& c = layout(44100, 64);
    MIDIDevice* in = device(c, "MidiInput_0");
    // The module has taken the setting by now. The key goes before the first assertion, so that a
    // failure cannot leave it behind for other tests.
    removeConfigKey("MIDI.reduceJitter");
    ASSERT_TRUE(in->reducesJitter());
    test::fakeNow().store(1000);
    c.block(manager());  // the last block ended at 1000
    for (uint64_t t : {900u, 1000u, 1500u, 1990u, 2000u, 2600u})
        midi->deliverFromSource(keys, {0xB0, 1, 5}, t);
    test::fakeNow().store(2000);
    c.block(manager());
    // The last block lasted from 1000 to 2000. 1500 lies halfway, at 0.5 x 64 = 32, and 1990 gives
    // 63.36, so 63. Earlier times go to 0, and 2000 and later ones to the last sample, 63.
    EXPECT_EQ(offsets(in->midiOutput(0)), (std::vector<int32_t>{0, 0, 32, 63, 63, 63}));
    // Its controller parameters follow what it received.
    double v = 0.0;
    in->getParameter(1)->getValue(v);
    EXPECT_NEAR(v, 5.0 / 127.0, 1e-6);
}

TEST_F(MIDIDeviceTest, LongBlocksReduceJitterWhateverTheSettingAndRaiseTheEventBound)
{
    struct Case {
        int blockSize;
        bool jitter;
        uint32_t maxEvents;
    };
    // Of these sizes the ones from 1024 samples on turn jitter reduction on without the setting,
    // and only the longest raises the bound above 64.
    for (const Case& k : {Case{512, false, 64}, Case{1024, true, 64}, Case{2048, true, 64}, Case{4096, true, 97}}) {
        DeviceContext& c = layout(44100, k.blockSize);
        MIDIDevice* in = device(c, "MidiInput_0");
        EXPECT_EQ(in->reducesJitter(), k.jitter) << k.blockSize;
        EXPECT_EQ(in->maxEventsPerBlock(), k.maxEvents) << k.blockSize;
        LogCapture log;
        // The value 2 changes nothing in either direction, while 1 turns the reduction on even for
        // the short block.
        in->configurationChanged("MIDI.reduceJitter", "2");
        EXPECT_EQ(in->reducesJitter(), k.jitter);
        in->configurationChanged("MIDI.reduceJitter", "1");
        EXPECT_TRUE(in->reducesJitter());
        EXPECT_TRUE(log.contains("Reduce Jitter turned on through config for: Keys"));
        modules.clear();
    }
}

TEST_F(MIDIDeviceTest, EntriesBeyondTheBlocksBoundWaitForTheNextBlock)
{
    DeviceContext& c = layout(44100, 64);
    MIDIDevice* in = device(c, "MidiInput_0");
    c.block(manager());
    for (int i = 0; i < 70; ++i)
        midi->deliverFromSource(keys, {0xF8});
    c.block(manager());
    EXPECT_EQ(in->midiOutput(0).size(), 64u);
    c.block(manager());
    // The 6 entries above the bound are late but not lost.
    EXPECT_EQ(in->midiOutput(0).size(), 6u);
}

TEST_F(MIDIDeviceTest, SystemExclusivePassesThroughWholeFromAnInputToAnOutputDevice)
{
    DeviceContext& c = layout(44100, 64);
    MIDIDevice* in = device(c, "MidiInput_0");
    MIDIDevice* out = device(c, "MidiOutput_0");
    connect(*in, 0, *out, 0);
    c.block(manager());
    // The exclusive message is spread over three packets, and a note on follows it within the last
    // one. The parts have to be joined and the note split off.
    midi->deliverPacketsFromSource(keys, {{0xF0, 0x43, 0x10}, {0x4C, 0x00, 0x00}, {0x7E, 0x00, 0xF7, 0x90, 60, 90}},
                                   {1500, 1500, 1500});
    midi->clearSentPackets();
    c.block(manager());
    const auto sent = sentTo(keysOut);
    ASSERT_EQ(sent.size(), 2u);
    // The nine bytes leave as one packet, and the note leaves as a packet of its own.
    EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0x90, 60, 90}));
    // A block without new data sends none again.
    midi->clearSentPackets();
    c.block(manager());
    EXPECT_TRUE(sentTo(keysOut).empty());
}

TEST_F(MIDIDeviceTest, OutputLeavesStampedAtItsSampleInTheBlockFollowedByQueuedControllers)
{
    DeviceContext& c = layout(44100, 64);
    MIDIDevice* out = device(c, "MidiOutput_0");
    auto* source = module<test::MIDISource>(c);
    MIDIEvent a, b;
    a.status = 0x90, a.data1 = 60, a.data2 = 100, a.sampleOffset = 10;
    b.status = 0x80, b.data1 = 61, b.data2 = 0, b.sampleOffset = 3;
    // The later event comes first in the script, to show that the output is ordered by offset, 3
    // before 10.
    source->script = {a, b};
    source->once = true;
    connect(*source, 0, *out, 0);
    // The values are queued as 7, 1, 130 but leave ordered by parameter. 130 is 128 + 2,
    // controller 2 on the second channel, hence status 0xB1.
    for (int id : {7, 1, 130}) {
        out->setParameter(out->getParameter(id), 0.5);
        out->fireParameterUpdate(out->getParameter(id), true);
    }
    // The clock stands still at this time, from which the stamps of the block are counted.
    test::fakeNow().store(1'000'000);
    midi->clearSentPackets();
    c.block(manager());
    const auto sent = sentTo(keysOut);
    ASSERT_EQ(sent.size(), 5u);
    const double perSample = 1e9 / 44100.0;
    struct Want {
        Bytes bytes;
        int offset;
    };
    // The controllers take the samples after the last event, 11 to 13. Their value is 0.5 x 127 =
    // 63.5, sent as 64.
    const std::vector<Want> want{{{0x80, 61, 0}, 3},   {{0x90, 60, 100}, 10}, {{0xB0, 1, 64}, 11},
                                 {{0xB0, 7, 64}, 12}, {{0xB1, 2, 64}, 13}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sent[i].bytes, want[i].bytes) << i;
        // One sample lasts about 22675.7 ns, so the event at offset 10 is due about 226757 ns
        // after the start of the block.
        EXPECT_NEAR(static_cast<double>(sent[i].timeNs), 1'000'000 + want[i].offset * perSample, 1.0) << i;
    }
}

TEST_F(MIDIDeviceTest, QueuedControllersStopAtTheLastSampleAndFourteenBitOnesSendTwoHalves)
{
    DeviceContext& c = layout(44100, 64);
    MIDIDevice* out = device(c, "MidiOutput_0");
    auto* source = module<test::MIDISource>(c);
    MIDIEvent last;
    // Placed at the last sample of the block, so that no offset is left for the controllers.
    last.status = 0x90, last.data1 = 60, last.data2 = 1, last.sampleOffset = 63;
    source->script = {last};
    source->once = true;
    connect(*source, 0, *out, 0);
    // Type 4 makes slot 7 a controller of 14 bits, which is sent as two messages, the second one
    // 32 numbers higher, 7 + 32 = 39.
    out->setCCTypeOfSlot(7, 4);
    for (int id : {7, 8}) {
        out->setParameter(out->getParameter(id), 0.5);
        out->fireParameterUpdate(out->getParameter(id), true);
    }
    test::fakeNow().store(0);
    midi->clearSentPackets();
    c.block(manager());
    const auto sent = sentTo(keysOut);
    ASSERT_EQ(sent.size(), 4u);
    // Half of 16383 is cut to 8191, which is 63 x 128 + 127.
    EXPECT_EQ(sent[1].bytes, (Bytes{0xB0, 7, 63}));
    EXPECT_EQ(sent[2].bytes, (Bytes{0xB0, 39, 127}));
    EXPECT_EQ(sent[3].bytes, (Bytes{0xB0, 8, 64}));
    // All four packets share sample 63; the controllers do not run over into the next block.
    for (const auto& p : sent)
        EXPECT_NEAR(static_cast<double>(p.timeNs), 63 * 1e9 / 44100.0, 1.0);
}

TEST_F(MIDIDeviceTest, AMutedInputDeviceFollowsItsControllersButOutputsNothing)
{
    DeviceContext& c = layout(44100, 64);
    MIDIDevice* in = device(c, "MidiInput_0");
    in->setProcessingMode(ProcessingMode::mute, false);
    c.block(manager());
    // Without this second block the message below could still meet the fade and be let through.
    c.block(manager());  // the fade to mute has passed
    midi->deliverFromSource(keys, {0xB0, 10, 127});
    c.block(manager());
    EXPECT_TRUE(in->midiOutput(0).empty());
    double v = 0.0;
    in->getParameter(10)->getValue(v);
    // Muting affects the output alone: controller 10 still drives its parameter, 127 / 127 = 1.
    EXPECT_DOUBLE_EQ(v, 1.0);
}

TEST_F(MIDIDeviceTest, OfflineInputDiscardsWhatItHeldAndOutputSendsOnlySystemExclusive)
{
    DeviceContext& c = layout(44100, 64);
    MIDIDevice* in = device(c, "MidiInput_0");
    MIDIDevice* out = device(c, "MidiOutput_0");
    connect(*in, 0, *out, 0);
    c.block(manager());
    c.dsp->offline = 1;
    // A note and an exclusive message arrive together, so one block shows both treatments.
    midi->deliverFromSource(keys, {0x90, 60, 100, 0xF0, 0x01, 0xF7});
    out->setParameter(out->getParameter(7), 1.0);
    out->fireParameterUpdate(out->getParameter(7), true);
    midi->clearSentPackets();
    c.block(manager());
    EXPECT_TRUE(in->midiOutput(0).empty());
    const auto sent = sentTo(keysOut);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x01, 0xF7}));
    c.dsp->offline = 0;
    midi->clearSentPackets();
    c.block(manager());
    // The note does not appear after the return online, as it was discarded during the offline
    // block.
    EXPECT_TRUE(in->midiOutput(0).empty());
    EXPECT_TRUE(sentTo(keysOut).empty());  // the queued value was taken and dropped
}

TEST_F(MIDIDeviceTest, AVirtualPortTakesTheNameGivenBeforeItsDriverWasFound)
{
    DeviceContext& c = layout();
    Modlet* m = MIDIDeviceFactory::getInstance()->create(&c, "MidiVirtual_1");
    ASSERT_NE(m, nullptr);
    modules.emplace_back(m);
    // Before init the module has no endpoint to rename, so the name has to be kept and applied
    // there.
    m->applyDisplayName("Layout Out");
    m->init(&c, c.dsp.get());
    std::string name;
    midi->getStringProperty(MIDIDriver::registry().virtualEndpoints.at(3), MIDIProperty::name, name);
    EXPECT_EQ(name, "Layout Out");
    // After init the new name reaches the endpoint at once.
    m->applyDisplayName("Renamed");
    midi->getStringProperty(MIDIDriver::registry().virtualEndpoints.at(3), MIDIProperty::name, name);
    EXPECT_EQ(name, "Renamed");
    m->preSave();
    EXPECT_EQ(m->getCustomData("displayName"), "Renamed");
    // The saved device name is still that of the port as enumerated. Renaming does not touch it,
    // so a layout can find the port again.
    EXPECT_EQ(m->getCustomData("DeviceName"), "Modlet VST  1");
}

TEST_F(MIDIDeviceTest, EveryModuleOfAVirtualPortReceivesEachMessage)
{
    DeviceContext& first = layout();
    DeviceContext& second = layout();
    MIDIDevice* a = device(first, "MidiVirtual_0");
    ASSERT_NE(a, nullptr);
    // The placeholder of another instance takes the same port while the
    // first module holds it (as during a replacement).
    MIDIDeviceRecord* r = manager().getMIDIDevice(2);
    // Marked free by hand, because a held device would make the second create give null.
    r->free = true;
    MIDIDevice* b = device(second, "MidiVirtual_0");
    ASSERT_NE(b, nullptr);
    first.block(manager());
    second.block(manager());
    midi->sendToVirtualDestination(MIDIDriver::registry().virtualEndpoints.at(2), {0x90, 64, 1, 0x80, 64, 0});
    first.block(manager());
    second.block(manager());
    // Both messages reach each module; reading them in one does not take them from the other.
    EXPECT_EQ(a->midiOutput(0).size(), 2u);
    EXPECT_EQ(b->midiOutput(0).size(), 2u);
}

TEST_F(MIDIDeviceTest, AStoppedInputDeviceStoresNothing)
{
    DeviceContext& c = layout();
    MIDIDevice* in = device(c, "MidiInput_0");
    in->stop();
    EXPECT_FALSE(in->driver()->isActive());
    midi->deliverFromSource(keys, {0x90, 60, 100});
    // The message came between stop and start. It is not kept for later, so the block after the
    // restart is empty.
    in->start();
    c.block(manager());
    EXPECT_TRUE(in->midiOutput(0).empty());
}

// Sets up a controller, a parameter it can drive and an output device that reports the parameter
// back. Feedback works through reverse links, from the driven parameter to the parameter of the
// output device with the same controller slot.
class MIDIFeedbackTest : public MIDIDeviceTest {
protected:
    void SetUp() override
    {
        MIDIDeviceTest::SetUp();
        c = &layout(44100, 64);
        controller = device(*c, "MidiInput_0");
        echo = device(*c, "MidiOutput_0");
        target = module<VolumeModule>(*c);
        volume = target->getParameter(0);
        // The starting value is 0.5, which the first echo has to report as 64.
        target->setParameter(volume, 0.5);
    }
    // Relates controller and echo as the canvas menu does.
    void relate()
    {
        // The relation is stored on both sides, and both have to be set. The search before the
        // insertion keeps a repeated call from adding the controller to the users twice.
        controller->addFeedbackSource(echo);
        auto& users = echo->feedbackUsers();
        if (std::find(users.begin(), users.end(), controller) == users.end())
            users.push_back(controller);
    }
    // Clears before the block, so the result holds only what this block sent to the output device.
    std::vector<Bytes> blockSends()
    {
        midi->clearSentPackets();
        c->block(manager());
        std::vector<Bytes> out;
        for (const auto& p : sentTo(keysOut))
            out.push_back(p.bytes);
        return out;
    }
    // Looks for a reverse link, so the parameter of the target is the source here and the mirror
    // is the target.
    bool targetLinksTo(Parameter* mirror)
    {
        std::vector<ParameterLinkPair> links;
        target->getParameterLinks(links);
        for (const ParameterLinkPair& l : links)
            if (l.source == volume && l.target == mirror)
                return true;
        return false;
    }
    DeviceContext* c = nullptr;
    MIDIDevice* controller = nullptr;
    MIDIDevice* echo = nullptr;
    VolumeModule* target = nullptr;
    Parameter* volume = nullptr;
};

TEST_F(MIDIFeedbackTest, TheDestinationEchoesChangesFromEverywhereButTheControllerItself)
{
    controller->addParameterLink(7, volume);
    relate();
    relate();  // twice is once
    EXPECT_EQ(controller->feedbackSources().size(), 1u);
    EXPECT_TRUE(targetLinksTo(echo->getParameter(7)));
    // Relating the two sends the present value without waiting for a change.
    EXPECT_EQ(blockSends(), (std::vector<Bytes>{{0xB0, 7, 64}}));

    midi->deliverFromSource(keys, {0xB0, 7, 100});
    // The volume follows the controller, but its own value is not sent back to it.
    EXPECT_EQ(blockSends(), std::vector<Bytes>{});
    double v = 0.0;
    volume->getValue(v);
    EXPECT_NEAR(v, 100.0 / 127.0, 1e-6);

    target->setParameter(volume, 0.25);
    target->fireParameterUpdate(volume, true);
    // A change made elsewhere is sent: 0.25 x 127 = 31.75, which goes out as 32.
    EXPECT_EQ(blockSends(), (std::vector<Bytes>{{0xB0, 7, 32}}));
}

TEST_F(MIDIFeedbackTest, OnlyAbsoluteControllersLinkedLaterExtendTheRelation)
{
    relate();
    // Type 2 is not absolute, so the link added next creates no reverse link, although the
    // relation exists.
    controller->setCCTypeOfSlot(8, 2);
    controller->addParameterLink(8, volume);
    EXPECT_FALSE(targetLinksTo(echo->getParameter(8)));
    controller->setCCTypeOfSlot(7, 4);
    controller->addParameterLink(7, volume);
    EXPECT_TRUE(targetLinksTo(echo->getParameter(7)));
    // The output device takes over the controller type of the slot, so the echo below has 14 bits
    // too.
    EXPECT_EQ(echo->ccTypeOfSlot(7), 4);
    EXPECT_EQ(blockSends(), (std::vector<Bytes>{{0xB0, 7, 63}, {0xB0, 39, 127}}));
    // Removing the forward link takes the reverse one along.
    controller->removeParameterLink(7, volume);
    EXPECT_FALSE(targetLinksTo(echo->getParameter(7)));
}

TEST_F(MIDIFeedbackTest, ReleasingEitherModuleUndoesEveryReverseLink)
{
    controller->addParameterLink(7, volume);
    relate();
    ASSERT_TRUE(targetLinksTo(echo->getParameter(7)));
    // Only the output device is released, yet the lists of both modules must be empty afterwards.
    echo->release();
    EXPECT_FALSE(targetLinksTo(echo->getParameter(7)));
    EXPECT_TRUE(controller->feedbackSources().empty());
    EXPECT_TRUE(echo->feedbackUsers().empty());
    controller->removeFeedbackSource(echo);  // never there: nothing happens
}

}  // namespace
}  // namespace taviro
