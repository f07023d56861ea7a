// The document on the layout reader and writer, and the instance as the
// host of the edit commands: the host chunk with adapters, containers,
// links, module state and media; the offline mark; module replacement and
// group changes posted as events; the DSP adapt command.
#include "PluginTestSupport.h"

#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/PolyphonicModlet.h"
#include "devices/DeviceManager.h"
#include "factory/Factory.h"
#include "media/MediaPool.h"
#include "osc/OSCClient.h"
#include "base/PathCheck.h"
#include "persistence/LayoutServices.h"
#include "persistence/PresetSerializer.h"
#include "persistence/commands/ContainerCommands.h"
#include "plugin/engine/DSPAdapter.h"
#include "plugin/engine/MainDispatchQueue.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// Keeps its state in a member; only saveCustomData and loadCustomData
// carry it through a layout, as modules with their own state do.
class StateKeeper : public Modlet {
public:
    // One sample input and one sample output let the module sit in the middle of a cable chain.
    // The tests put it between a group's input and a gain, or straight between the group's input
    // and output.
    StateKeeper()
    {
        // This id has to match the string that DocumentTestFactory lists and compares in create().
        // A layout stores modules by type, so a mismatch would leave the module out when the
        // layout is reopened.
        setTypeId("com.taviro.dtest.StateKeeper");
        mutablePortCounts().sampleIn = 1;
        mutablePortCounts().sampleOut = 1;
    }
    void process() override
    {
        // The signal passes through unchanged, so a constant of 1.0 fed into the chain can still
        // be checked at the host output. The byte count comes from the module's own DSP info,
        // which inside an adapter differs from that of the instance.
        std::memcpy(sampleOutput(0), sampleInput(0), getDSPInfo()->blockBytes);
    }
    void saveCustomData() override
    {
        // The counter goes up on each call, not just when the state has changed, so a writer that
        // visits the module twice in one save shows up as 2.
        ++saves;
        setCustomData("state", state);
    }
    void loadCustomData() override
    {
        ++loads;
        // A layout without the key clears the state to an empty string instead of leaving an older
        // value in place.
        state = hasCustomData("state") ? getCustomData("state") : std::string();
    }
    std::string state;
    int saves = 0, loads = 0;
};

// Makes StateKeeper known to the global Factory. Both addModule and the layout reader can then
// create it from its type id, so a saved layout can be opened again with the module in it.
class DocumentTestFactory : public ModletFactory {
public:
    void getList(std::vector<ModletTypeInfo>& out) override
    {
        out.emplace_back("com.taviro.dtest.StateKeeper", "StateKeeper", "Test", "", 0);
    }
    Modlet* create(ModletContext* context, const std::string& typeId) override
    {
        // Any other type id gets null, so this factory answers for its one type and nothing else.
        if (typeId != "com.taviro.dtest.StateKeeper")
            return nullptr;
        auto* m = new StateKeeper();
        // The module gets its context here but is not initialised; addModule calls init() itself
        // before it puts the module into a group.
        m->setContext(context);
        return m;
    }
};

// Each test that creates modules by type id calls this first. Repeated calls in one process are
// expected, so the test factory sits behind a static flag.
void registerModules()
{
    registerTestModules();
    static bool done = false;
    if (!done) {
        done = true;
        // Without the flag, each further call would add another factory that lists the same type
        // id again.
        Factory::getInstance()->addFactory(new DocumentTestFactory);
    }
}

// The canvas a test gives the instance: the headless canvas, counting what
// the instance asks of it besides.
class TestCanvas : public InstanceCanvas {
public:
    // Calls about groups, boxes and cables go on to the inner headless canvas, so the edit
    // commands work on real canvas objects. Calls that need a window or a repaint of the layout do
    // nothing here.
    ModletGroup* getShownGroup() override { return inner.getShownGroup(); }
    void showGroup(ModletGroup* g) override { inner.showGroup(g); }
    double getScaleFactor() const override { return inner.getScaleFactor(); }
    void redraw() override { inner.redraw(); }
    void setArrowCursor() override {}
    CableObject* findCable(const ModletLink& l) override { return inner.findCable(l); }
    void destroyObject(CanvasObject* o) override { inner.destroyObject(o); }
    void unselectAll() override { inner.unselectAll(); }
    std::vector<CanvasObject*> collectSelected() override { return inner.collectSelected(); }
    std::vector<ModuleBox*> collectModuleBodies(Modlet* m) override { return inner.collectModuleBodies(m); }
    ModuleBox* createBodies(Modlet* m, float x, float y, float z, double w, double h) override
    {
        return inner.createBodies(m, x, y, z, w, h);
    }
    CableObject* createCable(const ModletLink& l) override { return inner.createCable(l); }
    int getPasteCounter() const override { return inner.getPasteCounter(); }
    void* getParentWindow() override { return nullptr; }
    void fitAndRefresh() override {}
    void updateObjects() override {}
    void onModulePortsChanged(Modlet*, int, int, int, int) override {}
    void onDevicePortsChanged(Modlet*, int, int, int, int) override {}
    // Public so that a test can set values on it directly, as the scale factor is set in the group
    // event test.
    HeadlessCanvas inner;
};

// Gives null when the instance has no device or one of another class. The device belongs to the
// instance, and opening a layout may replace it, so the tests call this again after each open
// instead of keeping the pointer.
PluginDevice* deviceOf(ModletInstance& inst) { return dynamic_cast<PluginDevice*>(inst.pluginDevice.load()); }

// Output channel 0 of `blocks` host blocks with silent inputs.
std::vector<float> render(ModletInstance& inst, int blocks)
{
    // The device is checked with EXPECT and an early return because GoogleTest's ASSERT macros
    // need a function that returns void. A caller therefore gets an empty vector when there is no
    // device.
    PluginDevice* d = deviceOf(inst);
    EXPECT_NE(d, nullptr);
    std::vector<float> all;
    if (!d)
        return all;
    const int n = static_cast<int>(inst.getDSPInfo()->blockSize);
    // The inputs start as zeros and are passed again for each block, so whatever is heard comes
    // from modules inside the layout. All four buffers hold exactly one host block.
    std::vector<float> in0(static_cast<size_t>(n)), in1(in0), out0(in0), out1(in0);
    float* ip[2] = {in0.data(), in1.data()};
    float* op[2] = {out0.data(), out1.data()};
    std::vector<HostMIDIEvent> midiIn, midiOut;
    midiOut.reserve(64);
    SyncInfo sync;
    for (int b = 0; b < blocks; ++b) {
        d->duplexCallback(ip, op, n, midiIn, midiOut, sync);
        // Only the first output channel is collected, so a module must be linked to device port 0
        // to show up in the result. With 256 frames per block, 8 blocks give 2048 samples in time
        // order.
        all.insert(all.end(), out0.begin(), out0.end());
    }
    return all;
}

// Creates a module by type id, initialises it and puts it into the parent, in that order. The name
// given here is the one that links and getModlet() use later.
Modlet* addModule(ModletInstance& inst, ModletGroup* parent, const std::string& type, const std::string& name)
{
    Modlet* m = Factory::getInstance()->newInstance(&inst, type, name);
    EXPECT_NE(m, nullptr) << type;
    if (!m)
        return nullptr;
    // A module runs at the rate and block size of the group it lives in. The instance's own DSP
    // info is the fallback for a parent that has none yet.
    m->init(&inst, parent->getDSPInfo() ? parent->getDSPInfo() : inst.getDSPInfo());
    EXPECT_TRUE(parent->addModlet(m));
    return m;
}

// The counts are the group's outer ports: sample in, sample out, MIDI in, MIDI out. Name and
// channels are set before the group joins its parent, so it can be looked up and linked as soon as
// this returns.
ModletGroup* addGroup(ModletInstance& inst, ModletGroup* parent, const std::string& name, uint32_t sampleIn,
                      uint32_t sampleOut, uint32_t midiIn = 0, uint32_t midiOut = 0)
{
    auto* g = new ModletGroup(parent);
    g->init(&inst, parent->getDSPInfo());
    g->setUniqueName(name);
    g->setChannels(sampleIn, sampleOut, midiIn, midiOut, 0, 0, 0, 0);
    EXPECT_TRUE(parent->addModlet(g));
    return g;
}

// Tells whether parameter pa of a drives parameter pb of b. The test goes one way, from a to its
// listeners, and it matches the listening module by name, so it also works on modules that were
// rebuilt from a chunk.
bool parameterLinked(Modlet* a, int pa, Modlet* b, int pb)
{
    std::vector<ParameterLinkPair> pairs;
    // Entries without a target, or whose target has no owner, are skipped in the loop below before
    // anything is read through them.
    a->getParameterLinks(pa, pairs);
    for (const ParameterLinkPair& p : pairs)
        if (p.target && p.target->getId() == pb && p.target->getOwner() &&
            p.target->getOwner()->getSourceName() == b->uniqueName())
            return true;
    return false;
}

// A MIDI file in the temp folder, copied from the media fixtures.
std::string midiFile(const std::string& name)
{
    // The comma expression runs buildFileTypes() when the static is first initialised and then
    // yields true, so the file types are built once however many files the tests ask for.
    static const bool types = (MediaPool::getInstance()->buildFileTypes(), true);
    (void)types;
    const std::string to = tempDir() + "/" + name;
    // Overwriting lets a test run again over a copy left by an earlier run. This overload of
    // copy_file throws when the copy fails, so a missing fixture ends the test here.
    std::filesystem::copy_file(sourceDir() + "/tests/media/data/format0.mid", to,
                               std::filesystem::copy_options::overwrite_existing);
    return to;
}

}  // namespace

// Each module's custom data is written once per save and read once per
// load, at the top of the layout and inside groups alike.
TEST(ModletDocument, SavesAndLoadsEachModulesCustomDataOnce)
{
    // The type has to be registered before addModule asks the factory for it, and it must still be
    // there when the layout is opened again.
    registerModules();
    auto inst = makeInstance();
    ModletGroup* root = inst->document->getRoot();
    auto* top = dynamic_cast<StateKeeper*>(addModule(*inst, root, "com.taviro.dtest.StateKeeper", "OnceTop"));
    ModletGroup* inner = addGroup(*inst, root, "OnceInner", 0, 0);
    auto* nested = dynamic_cast<StateKeeper*>(addModule(*inst, inner, "com.taviro.dtest.StateKeeper", "OnceNested"));
    ASSERT_TRUE(top && nested);
    std::string text;
    ASSERT_TRUE(inst->document->saveDocumentText(text));
    // The counters add up over the life of a module: 1 after the save to text and 2 after the save
    // to a file. A value of 2 here would mean that one save visited the module twice.
    EXPECT_EQ(top->saves, 1);
    EXPECT_EQ(nested->saves, 1);
    const std::string path = tempDir() + "/once.modlet";
    ASSERT_TRUE(inst->document->saveDocument(path, nullptr, false, false, false, true));
    EXPECT_EQ(top->saves, 2);
    EXPECT_EQ(nested->saves, 2);

    ASSERT_TRUE(inst->document->openDocumentText(text, "once"));
    // Opening replaces the root and the modules under it, so the pointers taken before are not
    // used from here on. Everything is looked up again by name.
    root = inst->document->getRoot();
    auto* topRead = dynamic_cast<StateKeeper*>(root->getModlet("OnceTop"));
    auto* innerRead = dynamic_cast<ModletGroup*>(root->getModlet("OnceInner"));
    ASSERT_TRUE(topRead && innerRead);
    auto* nestedRead = dynamic_cast<StateKeeper*>(innerRead->getModlet("OnceNested"));
    ASSERT_NE(nestedRead, nullptr);
    // These are new objects whose counters began at 0, so 1 stands for this one load.
    EXPECT_EQ(topRead->loads, 1);
    EXPECT_EQ(nestedRead->loads, 1);
}

// Builds one layout with the parts a chunk has to carry, renders it, saves it, reopens it and
// renders again. The checks go from structure (adapters, voices, links, state) to sound, where
// both renders must be equal.
TEST(HostChunk, KeepsAdaptersContainersLinksModuleStateAndMedia)
{
    registerModules();
    auto inst = makeInstance();
    ModletGroup* root = inst->document->getRoot();
    // The device is an ordinary link target inside the root group, addressed by its unique name
    // like any other module.
    const std::string device = deviceOf(*inst)->uniqueName();

    // Constant -> x2 adapter (state keeper, two linked gains) -> host output 0.
    addModule(*inst, root, "com.taviro.test.ConstantSource", "DocConst");
    ModletGroup* inner = addGroup(*inst, root, "DocInner", 1, 1);
    auto* keeper = dynamic_cast<StateKeeper*>(addModule(*inst, inner, "com.taviro.dtest.StateKeeper", "DocKeeper"));
    ASSERT_NE(keeper, nullptr);
    keeper->state = "kept across the chunk";
    Modlet* gainA = addModule(*inst, inner, "com.taviro.test.GainSum", "DocGainA");
    Modlet* gainB = addModule(*inst, inner, "com.taviro.test.GainSum", "DocGainB");
    // This link lives in the global ParameterPool and not in the group's cable list, so the writer
    // has to store it separately. DocGainB has no cable at all; the parameter link is its sole
    // connection to the rest.
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(gainA->getParameter(0), gainB->getParameter(0), nullptr,
                                                             true));
    // Inside a group, the group's own name stands for its ports seen from within. "DocInner" as
    // the source is the group's input, and as the target two lines further down it is the group's
    // output.
    ASSERT_TRUE(inner->linkModlets({"DocInner", 0, "DocKeeper", 0}, true));
    ASSERT_TRUE(inner->linkModlets({"DocKeeper", 0, "DocGainA", 0}, true));
    ASSERT_TRUE(inner->linkModlets({"DocGainA", 0, "DocInner", 0}, true));
    // The group has to leave the root before an adapter can take it over. The pointer is used
    // again right after, so this form of removal detaches the group without deleting it.
    root->removeModlet("DocInner", true, false);
    const DSPInfo* outer = inst->getDSPInfo();
    // Rate and block size are doubled together, so one inner block covers the same stretch of time
    // as one host block. At 44100 Hz the group runs at 88200 Hz, which is the value checked after
    // reopening.
    DSPInfo doubled(static_cast<int>(outer->sampleRateInt * 2), static_cast<int>(outer->blockSize * 2), 512, 2, 0, true);
    Modlet* adapter = layoutServices::dspAdapterMaker()->createDSPAdapter(inst.get(), inner, doubled, true, 2.0);
    adapter->setUniqueName("DocAdapter");
    // The adapter itself belongs to the outer graph and gets the root's DSP info. The doubled info
    // applies to the group inside it.
    adapter->init(inst.get(), root->getDSPInfo());
    ASSERT_TRUE(root->addModlet(adapter));
    ASSERT_TRUE(root->linkModlets({"DocConst", 0, "DocAdapter", 0}, true));
    ASSERT_TRUE(root->linkModlets({"DocAdapter", 0, device, 0}, true));

    // A sample-by-sample adapter and a three-voice container beside it.
    ModletGroup* single = addGroup(*inst, root, "DocSingle", 1, 1);
    addModule(*inst, single, "com.taviro.test.PassThrough", "DocPass");
    root->removeModlet("DocSingle", true, false);
    // A block size of 1 at the unchanged host rate makes the group run sample by sample. Nothing
    // is resampled, hence false and a multiplier of 1.0.
    DSPInfo perSample(static_cast<int>(outer->sampleRateInt), 1, 512, 2, 0, false);
    Modlet* sampleAdapter = layoutServices::dspAdapterMaker()->createDSPAdapter(inst.get(), single, perSample, false, 1.0);
    sampleAdapter->setUniqueName("DocSampleAdapter");
    sampleAdapter->init(inst.get(), root->getDSPInfo());
    ASSERT_TRUE(root->addModlet(sampleAdapter));
    // The voice has no sample input, two sample outputs and one MIDI input. That MIDI input is the
    // group's sole input, so port 0 in the link below means MIDI.
    ModletGroup* voice = addGroup(*inst, root, "DocVoice", 0, 2, 1, 0);
    addModule(*inst, voice, "com.taviro.test.NoteVoice", "DocNote");
    ASSERT_TRUE(voice->linkModlets({"DocVoice", 0, "DocNote", 0}, true));
    root->removeModlet("DocVoice", true, false);
    // The container takes the detached group as the model for its voices. The count of 3 is read
    // back through getPolyphony() after the chunk is opened.
    auto* poly = new PolyphonicModlet(inst.get(), voice, 3);
    poly->setUniqueName("DocPoly");
    poly->init(inst.get(), root->getDSPInfo());
    ASSERT_TRUE(root->addModlet(poly));

    const std::string media = midiFile("chunk-media.mid");
    ASSERT_EQ(MediaPool::getInstance()->load(media), MediaPool::loaded);

    // Rendered before the save, from the very first block, so that the start of the resampler's
    // output is part of the comparison as well.
    const std::vector<float> before = render(*inst, 6);
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    // The document lends a pointer and a size, and nothing here frees them. The copy keeps the
    // bytes independent of the document, which is about to be replaced by opening them.
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // With the file out of the pool, finding it there after the open proves that the chunk brought
    // it back and that it was not simply still loaded.
    ASSERT_TRUE(MediaPool::getInstance()->unload(media));

    {
        LogCapture log;
        ASSERT_TRUE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
        // Flushing first makes sure that what the reader logged has arrived in the capture before
        // its lines are searched for errors.
        Log::flush();
        // The reader built everything it was given.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("E:"), std::string::npos) << line;
    }
    root = inst->document->getRoot();
    EXPECT_NE(MediaPool::getInstance()->getFile(media), nullptr);
    DSPAdapterInterface* a = asDSPAdapter(root->getModlet("DocAdapter"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isResampling());
    EXPECT_EQ(a->getSampleRateMultiplier(), 2.0);
    // 44100 Hz times the multiplier 2.0 gives 88200 Hz.
    EXPECT_EQ(a->getAdapterDSPInfo()->sampleRateInt, 88200u);
    ASSERT_NE(a->getGroup(), nullptr);
    auto* keeperAfter = dynamic_cast<StateKeeper*>(a->getGroup()->getModlet("DocKeeper"));
    ASSERT_NE(keeperAfter, nullptr);
    EXPECT_EQ(keeperAfter->state, "kept across the chunk");
    Modlet* gainAAfter = a->getGroup()->getModlet("DocGainA");
    Modlet* gainBAfter = a->getGroup()->getModlet("DocGainB");
    ASSERT_TRUE(gainAAfter && gainBAfter);
    EXPECT_TRUE(parameterLinked(gainAAfter, 0, gainBAfter, 0));
    DSPAdapterInterface* s = asDSPAdapter(root->getModlet("DocSampleAdapter"));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->isResampling());
    EXPECT_EQ(s->getAdapterDSPInfo()->blockSize, 1u);
    auto* polyAfter = dynamic_cast<PolyphonicModlet*>(root->getModlet("DocPoly"));
    ASSERT_NE(polyAfter, nullptr);
    EXPECT_EQ(polyAfter->getPolyphony(), 3u);

    // The reopened layout renders what the first one rendered from its start.
    const std::vector<float> after = render(*inst, 6);
    // The comparison is exact, sample by sample. It holds only if the reopened modules start from
    // a fresh state, since leftovers in the resampler would change the first samples.
    EXPECT_EQ(after, before);
    EXPECT_NEAR(after.back(), 1.0f, 1e-3f);
    // The media pool is shared by the whole process, so the file is taken out again for the tests
    // that follow.
    MediaPool::getInstance()->unload(media);
}

// Two instances in one process share the ParameterPool. Saving b must write the link from OwnGainP
// to OwnGainQ and leave out the one that belongs to a, although the pool knows both.
TEST(HostChunk, HoldsOnlyTheParameterLinksOfItsOwnLayout)
{
    registerModules();
    auto a = makeInstance();
    auto b = makeInstance();
    Modlet* x = addModule(*a, a->document->getRoot(), "com.taviro.test.GainSum", "OtherGainX");
    Modlet* y = addModule(*a, a->document->getRoot(), "com.taviro.test.GainSum", "OtherGainY");
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(x->getParameter(0), y->getParameter(0), nullptr, true));
    Modlet* p = addModule(*b, b->document->getRoot(), "com.taviro.test.GainSum", "OwnGainP");
    Modlet* q = addModule(*b, b->document->getRoot(), "com.taviro.test.GainSum", "OwnGainQ");
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(p->getParameter(0), q->getParameter(0), nullptr, true));
    // As after opening: every module of both layouts is in the pool.
    ParameterPool::getInstance()->registerGroup(a->document->getRoot(), true);
    ParameterPool::getInstance()->registerGroup(b->document->getRoot(), true);

    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(b->document->saveDocumentChunk(&data, &size));
    // The chunk starts with an 8-byte header. The check also keeps size - 8, an unsigned
    // subtraction, from wrapping round to a huge length further down.
    ASSERT_GT(size, 8u);
    int32_t length = 0;
    // Bytes 4 to 7 hold the length of the uncompressed text as a 32-bit integer, and the zlib
    // stream starts at byte 8. Copying with memcpy avoids reading an integer through a pointer
    // that may not be aligned for it.
    std::memcpy(&length, static_cast<const uint8_t*>(data) + 4, 4);
    std::string text(static_cast<size_t>(length), '\0');
    // For uncompress() this is input and output at once: the room in the buffer when it is called,
    // and the number of bytes written when it returns.
    uLongf produced = static_cast<uLongf>(length);
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &produced, static_cast<const Bytef*>(data) + 8,
                         static_cast<uLong>(size - 8)),
              Z_OK);
    EXPECT_NE(text.find("<ParameterLink producerId=\"OwnGainP\" producerParamId=\"0\" listenerId=\"OwnGainQ\""),
              std::string::npos);
    // The common start of both names in the other layout, so one search covers OtherGainX and
    // OtherGainY wherever they might appear in the text.
    EXPECT_EQ(text.find("OtherGain"), std::string::npos);
}

// The OSC client is one object for the process and its servers are not modules. The chunk must
// therefore carry the server's name, address and port, and which modules are exported to it.
TEST(HostChunk, KeepsTheOSCServersItsModulesAreExportedTo)
{
    registerModules();
    auto inst = makeInstance();
    // The instance lends the layout reader and writer the OSC client and the
    // devices.
    ASSERT_NE(layoutServices::oscClient(), nullptr);
    EXPECT_TRUE(layoutServices::isHostDevice(deviceOf(*inst)));
    ModletGroup* root = inst->document->getRoot();
    addModule(*inst, root, "com.taviro.test.GainSum", "ChunkOscGain");
    // This module is not exported. It is here so that the list of exactly one export at the end
    // shows that the two were told apart.
    addModule(*inst, root, "com.taviro.test.GainSum", "ChunkOscQuiet");
    OSCClient* client = OSCClient::getInstance();
    int id = -1;
    // The client hands the new server's number back through id. The export below refers to it, and
    // so does the removal after the save.
    ASSERT_TRUE(client->addServer("ChunkMixer", "127.0.0.1", 9123, id, nullptr));
    ASSERT_TRUE(client->addExport("ChunkOscGain", id));

    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // A host that restores the chunk in a process whose client has no such
    // server.
    ASSERT_TRUE(client->removeServer(id, nullptr));

    ASSERT_TRUE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    root = inst->document->getRoot();
    std::vector<int> ids;
    client->getServerIds(ids);
    int found = -1;
    // The server is looked for by name because the number it gets on reopening need not be the one
    // it had before. If no name matches, found stays at -1 and the check after the loop stops the
    // test.
    for (int sid : ids) {
        std::string name, address;
        int port = 0;
        ASSERT_TRUE(client->getServer(sid, name, address, port));
        if (name == "ChunkMixer") {
            found = sid;
            EXPECT_EQ(address, "127.0.0.1");
            EXPECT_EQ(port, 9123);
        }
    }
    ASSERT_GE(found, 0);
    std::vector<std::string> exports;
    client->getExports(exports, found);
    ASSERT_EQ(exports.size(), 1u);
    // An export is kept by module name. Looking that name up in the new root shows that the export
    // points at a module of the reopened layout and not at one that is gone.
    Modlet* exported = root->getModlet(exports[0]);
    ASSERT_NE(exported, nullptr) << exports[0] << " is not in the reopened layout";
    EXPECT_EQ(exported->getTypeId(), "com.taviro.test.GainSum");
    // Both the client and the configuration outlive the instance, so the server and its saved
    // entry are removed for the sake of later tests.
    EXPECT_TRUE(client->removeServer(found, nullptr));
    removeConfigKey("OSC.servers");
}

TEST(HostChunk, TheFuzzSeedLayoutsOpenAndReachTheHostDevice)
{
    // The set-chunk fuzzer starts from these; a seed that does not open
    // would leave the layout reader unexplored.
    for (const char* seed : {"layout-adapters.modlet", "layout-offline.modlet"}) {
        SCOPED_TRACE(seed);
        auto inst = makeInstance();
        const std::string path = sourceDir() + "/src/plugin/fuzz/corpus/" + seed;
        ASSERT_TRUE(inst->document->openDocument(path, nullptr));
        EXPECT_GT(inst->document->getRoot()->getChildren().size(), 1u);
        EXPECT_NE(deviceOf(*inst), nullptr);
        // render() gives back an empty vector only when there is no device, since two blocks would
        // otherwise yield samples. This shows that the opened layout can be run through the host
        // callback.
        EXPECT_FALSE(render(*inst, 2).empty());
    }
}

TEST(HostChunk, ALayoutSavedOfflineOpensOffline)
{
    auto inst = makeInstance();
    inst->setOffline(true);
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    // The same data and size variables are filled again by the second save, so the first chunk has
    // to be copied before that.
    const std::vector<uint8_t> offlineChunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    inst->setOffline(false);
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    const std::vector<uint8_t> onlineChunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);

    // The instance was put back online before the second save, so the offline state seen here can
    // only come from the chunk. Opening the online chunk then has to turn it back.
    ASSERT_TRUE(inst->document->openDocumentChunk(offlineChunk.data(), offlineChunk.size()));
    EXPECT_TRUE(inst->isOffline());
    EXPECT_EQ(inst->getDSPInfo()->offline, 1);
    ASSERT_TRUE(inst->document->openDocumentChunk(onlineChunk.data(), onlineChunk.size()));
    EXPECT_FALSE(inst->isOffline());
    EXPECT_EQ(inst->getDSPInfo()->offline, 0);
}

// What a layout said while no editor was open (a media file it could not
// find) waits for the next editor, but only while that layout is open: the
// next layout, from a chunk or a file, starts with nothing held.
TEST(HostChunk, TextHeldForTheEditorIsForgottenWhenAnotherLayoutOpens)
{
    auto inst = makeInstance();
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    inst->setStatusText("Media file not found: gone.wav");
    EXPECT_EQ(inst->takeHeldStatusText(), "Media file not found: gone.wav");
    EXPECT_EQ(inst->takeHeldStatusText(), "") << "shown once";
    // The earlier take emptied the held text, so it is set again to give the next open something
    // to forget. The same is done once more for opening from a file.
    inst->setStatusText("Media file not found: gone.wav");
    ASSERT_TRUE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    EXPECT_EQ(inst->takeHeldStatusText(), "");
    inst->setStatusText("Media file not found: gone.wav");
    const std::string seed = sourceDir() + "/src/plugin/fuzz/corpus/layout-offline.modlet";
    ASSERT_TRUE(inst->document->openDocument(seed, nullptr));
    EXPECT_EQ(inst->takeHeldStatusText(), "");
}

// Hands the document a chunk whose container is intact but whose content is not a layout. The open
// has to fail without touching the root, the device or the modified mark.
TEST(HostChunk, AChunkWhoseLayoutDoesNotOpenKeepsTheRunningLayout)
{
    registerModules();
    auto inst = makeInstance();
    addModule(*inst, inst->document->getRoot(), "com.taviro.test.PassThrough", "KeptPass");
    // A nonzero mark makes a reset visible: a failed open that cleared it would leave 0 in the
    // check below.
    inst->modified.store(1);
    // A well-formed layout whose root group has ports: a group, not a layout.
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout>\n"
                             "<ModletGroup id=\"ChunkGroup\" displayName=\"G\" processingMode=\"process\">\n"
                             "<Channel index=\"0\" name=\"in\" direction=\"input\" type=\"samples\"/>\n"
                             "</ModletGroup>\n</BoardLayout>\n";
    // compressBound() gives the largest size that compress() can need for this text. The buffer is
    // made for that plus the 8-byte header.
    uLongf bound = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> chunk(bound + 8);
    // compress() writes behind the header and replaces bound with the real compressed size. The
    // resize then cuts off the unused tail, so the chunk's size matches its content.
    compress(chunk.data() + 8, &bound, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
    chunk.resize(bound + 8);
    const uint32_t magic = ModletDocument::chunkMagic;
    const int32_t n = static_cast<int32_t>(text.size());
    // The header has the magic number in bytes 0 to 3 and the uncompressed length in bytes 4 to 7,
    // both in the machine's byte order, which mirrors how the parameter link test takes a chunk
    // apart.
    std::memcpy(chunk.data(), &magic, 4);
    std::memcpy(chunk.data() + 4, &n, 4);
    LogCapture log;
    EXPECT_FALSE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    EXPECT_NE(inst->document->getRoot()->getModlet("KeptPass"), nullptr);
    EXPECT_NE(deviceOf(*inst), nullptr);
    EXPECT_EQ(inst->modified.load(), 1);
    // The group from the refused text must not stay findable by name once the open has failed.
    EXPECT_EQ(Modlet::findModlet("ChunkGroup"), nullptr);
    Log::flush();
    EXPECT_TRUE(log.contains("Cannot open a group as main layout"));
    EXPECT_TRUE(log.contains("openDocumentChunk Major ERROR!"));
}

TEST(HostChunk, AnInstanceWithoutADeviceRecordRefusesEveryLayoutAndKeepsItsOwn)
{
    registerModules();
    const std::string seed = sourceDir() + "/src/plugin/fuzz/corpus/layout-adapters.modlet";
    std::vector<uint8_t> chunk;
    {
        // The source instance lives in its own scope and is gone before the tested one is made.
        // Only the copied chunk stays.
        auto source = makeInstance();
        ASSERT_TRUE(source->document->openDocument(seed, nullptr));
        const void* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(source->document->saveDocumentChunk(&data, &size));
        chunk.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    auto inst = makeInstance();
    addModule(*inst, inst->document->getRoot(), "com.taviro.test.PassThrough", "KeptPass");
    ASSERT_NE(deviceOf(*inst), nullptr);
    DeviceManager* dm = DeviceManager::getInstance();
    // As when no memory was left for its record: the layout would open
    // without its host I/O module.
    dm->removeInstance(inst.get());
    ASSERT_FALSE(inst->hasDeviceRecord());
    LogCapture log;
    // The chunk, the file and the plain text are the three ways to open a layout, and each is
    // tried once. That is why the log line is counted 3 times below.
    EXPECT_FALSE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    EXPECT_FALSE(inst->document->openDocument(seed, nullptr));
    std::ifstream in(seed);
    EXPECT_FALSE(inst->document->openDocumentText(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), nullptr));
    EXPECT_NE(inst->document->getRoot()->getModlet("KeptPass"), nullptr);
    Log::flush();
    EXPECT_EQ(log.count("refused the layout: the instance has no device record"), 3u);

    // Registered again, it opens the same chunk with its host device.
    ASSERT_TRUE(dm->addInstance(inst.get()));
    EXPECT_TRUE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    // KeptPass was in the old layout and is not in the chunk, so its absence shows that this time
    // the root was really replaced.
    EXPECT_EQ(inst->document->getRoot()->getModlet("KeptPass"), nullptr);
    EXPECT_NE(deviceOf(*inst), nullptr);
}

// Changes the sample rate of a running instance under both values of the reset setting and expects
// the same result: the adapter follows the new rate, and the module inside it keeps its state.
TEST(HostChunk, DspResetsCarryAdaptersAndModuleStateToTheNewRate)
{
    registerModules();
    for (int useOld : {0, 1}) {
        SCOPED_TRACE(useOld);
        // The setting is written before the instance is made, so both its creation and the reset
        // run under the value named in the trace.
        writeConfigInt("DSP.useOldResetDSP", useOld);
        auto inst = makeInstance(44100, 256);
        ModletGroup* root = inst->document->getRoot();
        addModule(*inst, root, "com.taviro.test.ConstantSource", "ResetConst");
        ModletGroup* g = addGroup(*inst, root, "ResetGroup", 1, 1);
        auto* keeper = dynamic_cast<StateKeeper*>(addModule(*inst, g, "com.taviro.dtest.StateKeeper", "ResetKeeper"));
        ASSERT_NE(keeper, nullptr);
        keeper->state = "survives";
        ASSERT_TRUE(g->linkModlets({"ResetGroup", 0, "ResetKeeper", 0}, true));
        ASSERT_TRUE(g->linkModlets({"ResetKeeper", 0, "ResetGroup", 0}, true));
        root->removeModlet("ResetGroup", true, false);
        // Twice the instance's 44100 Hz and 256 frames, in step with the multiplier 2.0 passed to
        // the adapter.
        DSPInfo doubled(88200, 512, 512, 2, 0, true);
        Modlet* adapter = layoutServices::dspAdapterMaker()->createDSPAdapter(inst.get(), g, doubled, true, 2.0);
        adapter->setUniqueName("ResetAdapter");
        adapter->init(inst.get(), root->getDSPInfo());
        ASSERT_TRUE(root->addModlet(adapter));
        ASSERT_TRUE(root->linkModlets({"ResetConst", 0, "ResetAdapter", 0}, true));
        ASSERT_TRUE(root->linkModlets({"ResetAdapter", 0, deviceOf(*inst)->uniqueName(), 0}, true));

        // With a host rate of 48000 Hz, the multiplier 2.0 has to bring the adapter to 96000 Hz.
        // The block size is not meant to change, so its inner block stays at 2 x 256 = 512.
        inst->resetStaticDSP(48000, 0, 0, 0, -1);
        // The root, the adapter and the inner group are all fetched anew, since a reset may
        // rebuild the modules under the same names.
        DSPAdapterInterface* a = asDSPAdapter(inst->document->getRoot()->getModlet("ResetAdapter"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getAdapterDSPInfo()->sampleRateInt, 96000u);
        EXPECT_EQ(a->getAdapterDSPInfo()->blockSize, 512u);
        auto* kept = dynamic_cast<StateKeeper*>(a->getGroup()->getModlet("ResetKeeper"));
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->state, "survives");
        // 8 blocks of 256 frames leave the resampler time to settle, so the last sample is near
        // 1.0. The tolerance allows for what resampling does to a constant.
        EXPECT_NEAR(render(*inst, 8).back(), 1.0f, 1e-3f);
    }
    removeConfigKey("DSP.useOldResetDSP");
}

// Covers the flag that takeEditForHost() reads and clears. The first part tells user edits from
// none, the next sorts change events by thread, and the rest marks changes that the host made
// itself.
TEST(EditHost, TheHostIsToldOfARunOfUserEditsOnceAndNeverOfItsOwnState)
{
    registerModules();
    auto inst = makeInstance();
    EXPECT_FALSE(inst->takeEditForHost()) << "the layout the instance started with is no edit";
    // Two command marks before the host's next idle call: told once.
    inst->setModified(1);
    inst->setModified(1);
    // The first call reports the whole run of edits and clears it, so the second one finds
    // nothing.
    EXPECT_TRUE(inst->takeEditForHost());
    EXPECT_FALSE(inst->takeEditForHost());
    // An undo back to the saved mark changes the state all the same.
    inst->setModified(0);
    EXPECT_TRUE(inst->takeEditForHost());

    // A module's change event is an edit on the GUI thread; from another
    // thread (automation on the audio thread) the host made it itself.
    std::thread([&] { inst->pushEvent(ModletEvent::layoutModified, nullptr); }).join();
    // The layout does count as modified, but the host has nothing to be told. The two facts are
    // kept apart.
    EXPECT_EQ(inst->getModified(), 1);
    EXPECT_FALSE(inst->takeEditForHost());
    inst->pushEvent(ModletEvent::layoutModified, nullptr);
    EXPECT_TRUE(inst->takeEditForHost());

    // The host setting a parameter on the GUI thread (its own change) before
    // the idle that tells of an edit leaves that edit to tell; so does one
    // set before the edit. Alone it is nothing to tell.
    auto hostSets = [&] {
        // The HostChange object marks the event as the host's own while it is in scope. It is a
        // named local on purpose: an unnamed temporary would be destroyed at its semicolon, before
        // the event is pushed.
        const ModletInstance::HostChange own;
        inst->pushEvent(ModletEvent::layoutModified, nullptr);
    };
    inst->setModified(1);
    hostSets();
    EXPECT_TRUE(inst->takeEditForHost()) << "an edit, then the host's change";
    hostSets();
    inst->pushEvent(ModletEvent::layoutModified, nullptr);
    EXPECT_TRUE(inst->takeEditForHost()) << "the host's change, then an edit";
    hostSets();
    EXPECT_FALSE(inst->takeEditForHost()) << "the host's change alone";

    // A state the host sets is its own, also over an edit not told yet.
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // This edit is left untold. Opening a chunk replaces the whole layout, so the pending notice
    // about the old one has to go as well.
    addModule(*inst, inst->document->getRoot(), "com.taviro.test.PassThrough", "UntoldPass");
    inst->setModified(1);
    ASSERT_TRUE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    EXPECT_FALSE(inst->takeEditForHost());
}

// Follows one replacement through the event queue, the command, undo and redo. The cables, the
// names and the modified mark are checked along the way.
TEST(EditHost, ReplaceEventsSwapTheModuleUndoably)
{
    registerModules();
    auto inst = makeInstance();
    ModletGroup* root = inst->document->getRoot();
    const std::string device = deviceOf(*inst)->uniqueName();
    addModule(*inst, root, "com.taviro.test.ConstantSource", "RepConst");
    addModule(*inst, root, "com.taviro.test.PassThrough", "RepPass");
    ASSERT_TRUE(root->linkModlets({"RepConst", 0, "RepPass", 0}, true));
    ASSERT_TRUE(root->linkModlets({"RepPass", 0, device, 1}, true));
    // The setup is not what is being tested, so the mark is cleared. The 1 seen after the
    // replacement then comes from the command.
    inst->modified.store(0);

    ModletEventChunk e;
    e.setModuleName("RepPass");
    e.setText("com.taviro.test.GainSum");
    // From another thread the event waits for the GUI idle pass.
    std::thread([&] { inst->pushEvent(ModletEvent::replaceModule, &e); }).join();
    EXPECT_NE(dynamic_cast<PassThrough*>(root->getModlet("RepPass")), nullptr);
    inst->onGuiIdle(0);

    Modlet* replacement = nullptr;
    // The replacement does not take over the old name, so it is found by its class among the
    // children of the root.
    for (auto& [name, child] : root->getChildren())
        if (dynamic_cast<GainSum*>(child))
            replacement = child;
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(root->getModlet("RepPass"), nullptr);
    EXPECT_EQ(inst->modified.load(), 1);
    ASSERT_TRUE(inst->getCommandProcessor().CanUndo());
    // The replacement took the cables its ports can carry.
    const std::string replacementName = replacement->uniqueName();
    bool fed = false, feeds = false;
    for (const ModletLink& l : root->getLinks()) {
        // The comparison binds tighter than |=, so each flag turns true once its link is met and
        // stays true for the links that follow.
        fed |= l == ModletLink{"RepConst", 0, replacementName, 0};
        feeds |= l == ModletLink{replacementName, 0, device, 1};
    }
    EXPECT_TRUE(fed);
    EXPECT_TRUE(feeds);

    ASSERT_TRUE(inst->getCommandProcessor().Undo());
    EXPECT_NE(dynamic_cast<PassThrough*>(root->getModlet("RepPass")), nullptr);
    EXPECT_EQ(root->getModlet(replacementName), nullptr);
    ASSERT_TRUE(inst->getCommandProcessor().Redo());
    // Redo must bring the replacement back under the same name, as the cables refer to it.
    EXPECT_NE(dynamic_cast<GainSum*>(root->getModlet(replacementName)), nullptr);
    EXPECT_TRUE(inst->retiredModlets.empty());

    // Names that nothing carries, or no type, build no command.
    ModletEventChunk unknown;
    unknown.setModuleName("NoSuchModule");
    unknown.setText("com.taviro.test.GainSum");
    inst->pushEvent(ModletEvent::replaceModule, &unknown);
    ModletEventChunk untyped;
    untyped.setModuleName(replacementName);
    inst->pushEvent(ModletEvent::replaceModule, &untyped);
    // The count is still 1, the replacement made above. Neither a name that is not found nor an
    // event without a type id may add an undo step.
    EXPECT_EQ(inst->getCommandProcessor().size(), 1u);
    EXPECT_NE(dynamic_cast<GainSum*>(root->getModlet(replacementName)), nullptr);
}

TEST(EditHost, RetiredModulesDieWithTheInstance)
{
    registerModules();
    auto inst = makeInstance();
    int deleted = 0;
    // Counts its own destruction through a reference, so the counter has to outlive the instance.
    // It does, because reset() runs while the test function is still active.
    struct Counted : PassThrough {
        explicit Counted(int& n) : n_(n) {}
        ~Counted() override { ++n_; }
        int& n_;
    };
    auto* m = new Counted(deleted);
    m->init(inst.get(), inst->getDSPInfo());
    // The instance takes over the raw pointer with this push. Deleting it here as well would
    // destroy the module twice, and the count must be exactly 1.
    inst->getDetachedModules().push_back(m);
    inst.reset();
    EXPECT_EQ(deleted, 1);
}

TEST(EditHost, GroupEventsChangeTheShownGroupOnlyWithACanvas)
{
    registerModules();
    auto inst = makeInstance();
    ModletGroup* root = inst->document->getRoot();
    ModletGroup* g = addGroup(*inst, root, "ShownGroup", 0, 0);
    ModletGroup* locked = addGroup(*inst, root, "LockedGroup", 0, 0);
    // The read-only parameter locks this group. The request to show it further down must then
    // leave the shown group as it is.
    locked->setParameter(locked->getParameter(ModletParameterId::readOnly), true);
    ModletEventChunk show;
    show.setModuleName("ShownGroup");

    // Without a canvas nothing is shown and no command is kept.
    EXPECT_EQ(inst->getCanvasScaleFactor(), -1.0);
    inst->pushEvent(ModletEvent::showGroup, &show);
    ModletEventChunk toRoot;
    inst->pushEvent(ModletEvent::showRootGroup, &toRoot);
    EXPECT_EQ(inst->getCommandProcessor().size(), 0u);

    TestCanvas canvas;
    canvas.inner.scale = 2.0;
    canvas.showGroup(root);
    // The instance keeps a plain pointer to a canvas on the stack. The canvas is declared after
    // the instance and is therefore destroyed first, which is why the pointer is set back to null
    // at the end.
    inst->patchbay = &canvas;
    EXPECT_EQ(inst->getCanvasScaleFactor(), 2.0);
    inst->pushEvent(ModletEvent::showGroup, &show);
    EXPECT_EQ(canvas.getShownGroup(), g);
    ModletEventChunk lockedShow;
    lockedShow.setModuleName("LockedGroup");
    inst->pushEvent(ModletEvent::showGroup, &lockedShow);
    EXPECT_EQ(canvas.getShownGroup(), g);
    inst->pushEvent(ModletEvent::showRootGroup, &toRoot);
    EXPECT_EQ(canvas.getShownGroup(), root);
    // Two commands were kept, one for showing the group and one for going back to the root. The
    // request for the locked group added none.
    EXPECT_EQ(inst->getCommandProcessor().size(), 2u);
    ASSERT_TRUE(inst->getCommandProcessor().Undo());
    // Undoing the step to the root shows the group that was there before it.
    EXPECT_EQ(canvas.getShownGroup(), g);

    // The layout's scale factor is the canvas's.
    const std::string path = tempDir() + "/scaled.modlet";
    ASSERT_TRUE(inst->document->saveDocument(path, nullptr, false, false, false, true));
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them this line would
    // declare a function instead of a string.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("scaleFactor=\"2\""), std::string::npos);
    inst->patchbay = nullptr;
}

// Wraps a running group in a resampling adapter with one command and takes it out again by undo.
// It is the same group object the whole time, not a copy.
TEST(EditHost, AdaptingAGroupRunsUnderTheGraphMutexAndUndoes)
{
    registerModules();
    auto inst = makeInstance();
    ModletGroup* root = inst->document->getRoot();
    const std::string device = deviceOf(*inst)->uniqueName();
    addModule(*inst, root, "com.taviro.test.ConstantSource", "AdaptConst");
    ModletGroup* g = addGroup(*inst, root, "AdaptGroup", 1, 1);
    addModule(*inst, g, "com.taviro.test.PassThrough", "AdaptPass");
    ASSERT_TRUE(g->linkModlets({"AdaptGroup", 0, "AdaptPass", 0}, true));
    ASSERT_TRUE(g->linkModlets({"AdaptPass", 0, "AdaptGroup", 0}, true));
    ASSERT_TRUE(root->linkModlets({"AdaptConst", 0, "AdaptGroup", 0}, true));
    ASSERT_TRUE(root->linkModlets({"AdaptGroup", 0, device, 0}, true));
    const std::vector<float> direct = render(*inst, 2);
    // Without an adapter the constant passes through unchanged, so the comparison is exact. Once
    // the group is resampled, a tolerance takes its place.
    EXPECT_EQ(direct.back(), 1.0f);

    ASSERT_TRUE(inst->getCommandProcessor().Submit(new DSPAdaptCommand(root, g, inst.get(), true, 2.0), true));
    // The command left the graph mutex free for the audio thread.
    ASSERT_TRUE(inst->graphMutex->tryLock());
    inst->graphMutex->unlock();
    DSPAdapterInterface* adapter = nullptr;
    for (auto& [name, child] : root->getChildren())
        if (DSPAdapterInterface* a = asDSPAdapter(child))
            adapter = a;
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->getGroup(), g);
    EXPECT_EQ(g->getDSPInfo()->sampleRateInt, 88200u);
    const std::vector<float> adapted = render(*inst, 8);
    EXPECT_NEAR(adapted.back(), 1.0f, 1e-3f);

    ASSERT_TRUE(inst->getCommandProcessor().Undo());
    EXPECT_EQ(root->getModlet("AdaptGroup"), g);
    // The pointers are compared, not the values: after the undo the group uses the instance's own
    // DSP info object again.
    EXPECT_EQ(g->getDSPInfo(), inst->getDSPInfo());
    EXPECT_EQ(render(*inst, 2).back(), 1.0f);
}

// Posts collect until the GUI idle pass and then run in the order they came. The result in the
// media pool depends on that order.
TEST(MainDispatchQueue, IsTheOSCServersTargetAndRunsPostsInOrder)
{
    MainDispatchQueue* q = MainDispatchQueue::getInstance();
    ASSERT_EQ(services::mainDispatchTarget(), q);
    const std::string a = midiFile("dispatch-a.mid");
    const std::string b = midiFile("dispatch-b.mid");
    MainDispatchEvent e;
    const std::string missing = tempDir() + "/no-such-file.mid";
    // Loading and then unloading the first file must leave it out of the pool; the other way round
    // it would stay. The missing file sits before the last post to show that a failed load does
    // not stop the ones after it.
    const std::pair<int32_t, std::string> posts[] = {{MainDispatchEvent::loadMediaFile, a},
                                                     {MainDispatchEvent::unloadMediaFile, a},
                                                     {MainDispatchEvent::loadMediaFile, missing},
                                                     {MainDispatchEvent::loadMediaFile, b}};
    for (const auto& [kind, path] : posts) {
        e.kind = kind;
        // One event object is filled again for each post, so the queue has to hold its own copy of
        // what it was given.
        setDispatchPath(e, path);
        services::mainDispatchTarget()->post(e);
    }
    // Nothing may be loaded by posting alone. The pool changes when onGuiIdle() runs the queue.
    EXPECT_EQ(MediaPool::getInstance()->getFile(b), nullptr);
    LogCapture log;
    q->onGuiIdle(0);
    Log::flush();
    EXPECT_EQ(MediaPool::getInstance()->getFile(a), nullptr);
    EXPECT_NE(MediaPool::getInstance()->getFile(b), nullptr);
    EXPECT_TRUE(log.contains("MainDispatchQueue: cannot load " + missing + " into the media pool (3)"));
    MediaPool::getInstance()->unload(b);
}

TEST(HostChunk, TextBeyondLatin1ComesBackThroughTheChunkAsItWas)
{
    registerModules();
    auto inst = makeInstance();
    ModletGroup* root = inst->document->getRoot();
    Modlet* gain = addModule(*inst, root, "com.taviro.test.GainSum", "ChunkTextGain");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "e" is one. The bytes are UTF-8, with sequences of two and three bytes here and
    // one of four bytes in the display name.
    const std::string custom = "\xE4\xB8\xAD Stra\xC3\x9F" "e \xCE\xA9";
    const std::string name = "\xF0\x9F\x8E\xB9 caf\xC3\xA9";
    gain->setCustomData("note", custom);
    gain->applyDisplayName(name);
    // The tab matters too: one written raw into an XML attribute is read back as a space, so the
    // text comes back equal only if the tab was kept in some other way.
    root->displayPath = "\xCE\xA9\tpath";

    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    ASSERT_TRUE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    root = inst->document->getRoot();
    Modlet* back = root->getModlet("ChunkTextGain");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getCustomData("note"), custom);
    EXPECT_EQ(back->getDisplayName(), name);
    EXPECT_EQ(root->displayPath, "\xCE\xA9\tpath");
}

// Saving and opening a chunk has to work in memory alone. The temporary folder is swapped for a
// plain file, so an attempt to create a file inside it fails.
TEST(HostChunk, SavesAndOpensWithNoTemporaryFolderToWriteIn)
{
    // A data folder of this process's own: tests of this program running
    // beside it at the same time keep a temporary folder they can write in.
    char own[] = "/tmp/modlet-no-temp-XXXXXX";
    // mkdtemp() replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(own), nullptr);
    setenv("XDG_DATA_HOME", own, 1);
    registerModules();
    auto inst = makeInstance();
    ModletGroup* root = inst->document->getRoot();
    addModule(*inst, root, "com.taviro.test.GainSum", "NoTempGain");
    // The temporary folder is a plain file for the length of the test.
    const std::string temp = getTempFolder();
    std::error_code ec;
    const std::string aside = temp + ".aside";
    // A folder left under this name by an earlier run would make the rename fail. An error from
    // this call is overwritten by the rename, whose result is the one checked.
    std::filesystem::remove_all(aside, ec);
    std::filesystem::rename(temp, aside, ec);
    ASSERT_FALSE(ec) << ec.message();
    { std::ofstream(temp) << "not a folder"; }

    const void* data = nullptr;
    size_t size = 0;
    // The results are only stored here and checked after the folder is back. A fatal assertion in
    // between would leave the test with the plain file still in place.
    const bool saved = inst->document->saveDocumentChunk(&data, &size);
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // A failed save skips the open, so the layout is not replaced from an empty chunk.
    const bool opened = saved && inst->document->openDocumentChunk(chunk.data(), chunk.size());
    Modlet* back = inst->document->getRoot()->getModlet("NoTempGain");

    // The plain file has to go first, since a folder cannot be renamed onto an existing file.
    std::filesystem::remove(temp, ec);
    std::filesystem::rename(aside, temp, ec);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(opened);
    EXPECT_NE(back, nullptr);
    EXPECT_NE(deviceOf(*inst), nullptr);
    std::filesystem::remove_all(own, ec);
}

// A bank whose saved form passes 16 MiB (60,000 presets of a gain write
// about 23 MB): loaded from a preset file by the module's command, every
// preset goes into the host's chunk and comes back when the chunk opens.
TEST(HostChunk, ABankOfSixtyThousandPresetsComesBackFromAPresetFileAndThroughTheChunk)
{
    registerModules();
    auto inst = makeInstance();
    Modlet* gain = addModule(*inst, inst->document->getRoot(), "com.taviro.Gain", "BankGain");
    ASSERT_NE(gain, nullptr);
    constexpr size_t presets = 60000;
    // As banks made elsewhere hold it: a name and a value each, so the
    // saved form (every parameter, every attribute) is the longer one.
    std::string file = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletPresets type=\"com.taviro.Gain\">\n";
    // The values run from 0.00 to 2.99 and start over every 300 presets. The last one, number
    // 59999, gives 59999 % 300 = 299 and so 2.99.
    for (size_t i = 0; i < presets; ++i)
        file += "\t<Preset name=\"Bank " + std::to_string(i) + "\"><Parameter id=\"0\">" +
                std::to_string(static_cast<double>(i % 300) / 100.0) + "</Parameter></Preset>\n";
    file += "</ModletPresets>";
    const std::filesystem::path folder = std::filesystem::path(tempDir()) / "bank-presets";
    std::filesystem::create_directories(folder);
    // The load command below is given a bare file name. The folder has to be allowed for presets
    // so that the name is found there.
    setAllowedFolders(PathScope::presets, {folder.string()});
    {
        // The stream is a temporary that is closed at the end of this statement, so the whole file
        // is on disk before the command reads it.
        std::ofstream(folder / "bank.mprs", std::ios::binary) << file;
    }
    gain->executeCommand("MDL_presets_load", "bank.mprs");
    ASSERT_EQ(gain->getPresets().size(), presets);
    EXPECT_EQ(gain->getPresets().back()->name, "Bank 59999");
    const std::string bank = PresetSerializer::presetDocument(gain);
    // 16 shifted left by 20 is 16,777,216 bytes. If the bank were smaller, the test would no
    // longer cover the size it is about.
    ASSERT_GT(bank.size(), size_t{16} << 20);

    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(inst->document->saveDocumentChunk(&data, &size));
    const std::vector<uint8_t> chunk(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // The size recorded in the layout must equal the length of the full preset document, which
    // shows that nothing was cut off on the way into the chunk.
    EXPECT_NE(chunkLayout(chunk.data(), chunk.size()).find("<Presets uSize=\"" + std::to_string(bank.size()) + "\""),
              std::string::npos);
    LogCapture log;
    ASSERT_TRUE(inst->document->openDocumentChunk(chunk.data(), chunk.size()));
    Modlet* reopened = inst->document->getRoot()->getModlet("BankGain");
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->getPresets().size(), presets);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both documents, megabytes of
    // text, when they differ.
    EXPECT_TRUE(PresetSerializer::presetDocument(reopened) == bank);
    EXPECT_FALSE(log.contains("Presets block of"));
}

namespace {

// The list is shared by the whole process and is created on first use. A test has to clear it
// before the action whose messages it wants to count.
std::vector<std::string>& shownMessages()
{
    static std::vector<std::string> messages;
    return messages;
}

// A plain function rather than a capturing lambda, since its address is handed to the message
// presenter. That is also why the texts go into a shared list.
void catchMessage(const std::string& text, int) { shownMessages().push_back(text); }

}  // namespace

// A preset file that the module's command refuses, for whatever reason,
// leaves the presets as they were (the bank, the choices and the preset
// selected) and says one message, that of its reason; a file accepted
// after a refused one replaces them.
TEST(PresetFileCommand, ARefusedFileKeepsThePresetsAndSaysItsReasonOnce)
{
    registerModules();
    auto inst = makeInstance();
    Modlet* gain = addModule(*inst, inst->document->getRoot(), "com.taviro.Gain", "RefusingGain");
    ASSERT_NE(gain, nullptr);
    const std::filesystem::path folder = std::filesystem::path(tempDir()) / "refused-presets";
    std::filesystem::create_directories(folder);
    setAllowedFolders(PathScope::presets, {folder.string()});
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << text;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletPresets type=\"";
    const std::string bank = head + "com.taviro.Gain\">\n\t<Preset name=\"File 1\"><Parameter id=\"0\">0.5</Parameter>"
                                    "</Preset>\n\t<Preset name=\"File 2\"><Parameter id=\"0\">0.25</Parameter></Preset>\n"
                                    "</ModletPresets>";
    // Cutting the good bank in half leaves XML elements unclosed, so the file has the right start
    // but cannot be read as a whole.
    write("damaged.mprs", bank.substr(0, bank.size() / 2));
    write("mixer.mprs", head + "com.taviro.Mixer\"><Preset name=\"M\"/></ModletPresets>");
    write("layout.mprs", "<?xml version=\"1.0\"?>\n<BoardLayout/>");
    // Short to read, too long to save: the writer spells every quotation
    // mark out in six bytes.
    write("quotes.mprs", head + "com.taviro.Gain\">\n\t<Preset name=\"Q\"><CustomData name=\"q\">" +
                             std::string(PresetSerializer::maxDocumentBytes / 6 + 1000, '"') +
                             "</CustomData></Preset>\n</ModletPresets>");
    {
        // Refused by its size alone, before anything is read (a sparse file).
        std::ofstream(folder / "huge.mprs") << bank;
        // One byte above the limit, the smallest size that has to be refused. The file starts with
        // a valid bank, so its opening bytes give no other reason to refuse it.
        std::filesystem::resize_file(folder / "huge.mprs", PresetSerializer::maxDocumentBytes + 1);
    }
    write("bank.mprs", bank);

    Parameter* number = gain->getParameter(ModletParameterId::presetNumber);
    gain->addPreset(false, false);
    gain->renamePreset(0, "Mine A");
    gain->addPreset(false, false);
    gain->renamePreset(1, "Mine B");
    // The second preset is selected rather than the first, so a refused load that put the
    // selection back to 0 would be noticed.
    gain->setParameter(number, 1);
    gain->fireParameterUpdate(number, true);
    ASSERT_EQ(gain->getCurrentPreset(), 1);
    gain->finishSave();
    // The full preset document serves as the snapshot. Comparing it after each refused file covers
    // the names and values of all presets at once.
    const std::string before = PresetSerializer::presetDocument(gain);

    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"damaged.mprs", "The preset file is damaged and was not loaded"},
        {"huge.mprs", "The preset file is too large and was not loaded"},
        {"quotes.mprs", "The presets of this file would be too large to save and were not loaded"},
        {"mixer.mprs", "Presets are not for this type of modlet"},
        {"absent.mprs", "The preset file cannot be read and was not loaded"},
        {"layout.mprs", "The file holds no presets and was not loaded"},
    };
    // The presenter is a global setting. It is put back to null after the last command, so later
    // tests do not write into this list.
    services::setMessagePresenter(&catchMessage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        shownMessages().clear();
        // The file absent.mprs was not written above, so that case covers a file that cannot be
        // opened.
        gain->executeCommand("MDL_presets_load", c.file);
        std::string shown;
        for (const std::string& m : shownMessages())
            shown += "[" + m + "]";
        EXPECT_EQ(shownMessages().size(), 1u) << shown;
        // rfind() with position 0 can match at the very start only, so this checks how the message
        // begins and leaves room for details after the fixed text.
        EXPECT_EQ(shown.rfind(std::string("[") + c.message, 0), 0u) << shown;
        EXPECT_TRUE(PresetSerializer::presetDocument(gain) == before);
        EXPECT_EQ(gain->getCurrentPreset(), 1);
        EXPECT_EQ(number->getChoices(), (std::vector<std::string>{"Mine A", "Mine B"}));
    }
    shownMessages().clear();
    // The good file is loaded after all the refusals, on the same module, to show that none of
    // them left it unable to load. The bank is replaced, not extended: two presets, with the first
    // selected.
    gain->executeCommand("MDL_presets_load", "bank.mprs");
    services::setMessagePresenter(nullptr);
    EXPECT_TRUE(shownMessages().empty());
    ASSERT_EQ(gain->getPresets().size(), 2u);
    EXPECT_EQ(gain->getPresets()[0]->name, "File 1");
    EXPECT_EQ(gain->getCurrentPreset(), 0);
    EXPECT_EQ(number->getChoices(), (std::vector<std::string>{"File 1", "File 2"}));
    std::filesystem::remove_all(folder);
}
