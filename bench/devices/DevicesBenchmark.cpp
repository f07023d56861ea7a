// Hot paths of the devices: the device manager's frame around a block
// (with a few instances registered), the MIDI receive parser writing the
// ring, an input device module taking a block's messages and an output
// device module sending them with queued controller values.
#include "devices/DeviceManager.h"
#include "devices/MIDIDevice.h"
#include "devices/MIDIDeviceFactory.h"
#include "devices/MIDIDriver.h"
#include "platform/midi/InProcessMIDIBackend.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <benchmark/benchmark.h>

using namespace taviro;

namespace {

class BenchContext : public test::TestContext {
public:
    using TestContext::TestContext;
    Clock* getClock() override { return &clock; }
};

struct World {
    World()
    {
        setMIDIBackendChoice(MIDIBackendChoice::inProcess);
        midi = static_cast<InProcessMIDIBackend*>(midiBackend());
        const MIDIObjectRef entity = midi->firstEntity(midi->addDevice("Box"));
        midi->addDestination(entity, "Synth");
        keys = midi->addSource(entity, "Keys");
        DeviceManager::getInstance()->enumerateDevices();
        MIDIDeviceFactory::getInstance();
    }
    ~World()
    {
        MIDIDeviceFactory::destroyInstance();
        DeviceManager::destroyInstance();
        singletons::rearmAll();
        resetMIDIBackend();
    }
    InProcessMIDIBackend* midi = nullptr;
    MIDIObjectRef keys = 0;
};

void BM_DeviceManagerFrame(benchmark::State& state)
{
    World world;
    DeviceManager& m = *DeviceManager::getInstance();
    std::vector<std::unique_ptr<BenchContext>> others;
    for (int i = 0; i < state.range(0); ++i) {
        others.push_back(std::make_unique<BenchContext>());
        m.addInstance(others.back().get());
    }
    BenchContext context(48000, 256);
    m.addInstance(&context);
    for (auto _ : state) {
        m.preProcess(&context);
        m.postProcess(&context);
    }
    m.removeInstance(&context);
    for (auto& c : others)
        m.removeInstance(c.get());
}
BENCHMARK(BM_DeviceManagerFrame)->Arg(0)->Arg(8)->Arg(64);

void BM_ReceiveParser(benchmark::State& state)
{
    World world;
    MIDIDriver driver(true);
    const int reader = driver.openReader();
    const uint8_t bytes[] = {0x90, 60, 100, 0x80, 60, 0, 0xB0, 7, 64, 0xF8};
    MIDIPacket p;
    p.timeNs = 1;
    p.data = bytes;
    p.length = sizeof bytes;
    MIDIInputRingEntry e;
    for (auto _ : state) {
        driver.handlePacket(p);
        while (driver.readEntry(reader, e))
            benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ReceiveParser);

void BM_InputAndOutputDevices(benchmark::State& state)
{
    World world;
    DeviceManager& m = *DeviceManager::getInstance();
    BenchContext context(48000, 256);
    m.addInstance(&context);
    world.midi->setRecording(false);
    std::unique_ptr<Modlet> in(MIDIDeviceFactory::getInstance()->create(&context, "MidiInput_0"));
    std::unique_ptr<Modlet> out(MIDIDeviceFactory::getInstance()->create(&context, "MidiOutput_0"));
    for (Modlet* d : {in.get(), out.get()}) {
        d->init(&context, context.getDSPInfo());
        d->acquire();
        d->start();
    }
    out->addConnection(in.get(), {in->uniqueName(), 0, out->uniqueName(), 0});
    in->channelConnectionOperation(1, 0, 0);
    out->channelConnectionOperation(0, 0, 0);
    const int messages = static_cast<int>(state.range(0));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < messages; ++i) {
        bytes.push_back(0x90);
        bytes.push_back(static_cast<uint8_t>(i & 0x7F));
        bytes.push_back(100);
    }
    Parameter* cc = out->getParameter(7);
    for (auto _ : state) {
        world.midi->deliverFromSource(world.keys, bytes);
        out->setParameter(cc, 0.5);
        out->fireParameterUpdate(cc, true);
        m.preProcess(&context);
        m.postProcess(&context);
    }
    state.SetItemsProcessed(state.iterations() * messages);
    in.reset();
    out.reset();
    m.removeInstance(&context);
}
BENCHMARK(BM_InputAndOutputDevices)->Arg(1)->Arg(16)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
