// The hosted VST 2 module against a plug-in of ours (TestPlugin.cpp):
// loading, the host callback's answers, the guard around plug-in calls,
// channel pointers for every declared channel, MIDI both ways, the state
// in the layout, program and bank files, and the OSC file methods.
#include "support/HeapCounter.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include "core/ModletGroup.h"
#include "base/PathCheck.h"
#include "hosting/vst2/ModletVST.h"
#include "hosting/vst2/VSTFactory.h"
#include "hosting/vst2/VSTFxBank.h"
#include "hosting/vst2/VSTHostCallback.h"
#include "parameters/ParameterModuleKinds.h"
#include "persistence/LayoutServices.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

using namespace taviro;
using namespace taviro::test;
namespace fs = std::filesystem;

namespace {

struct TestPluginState {
    int32_t declaredParams;
    int32_t latency;
    bool throwInProcess;
    bool throwOnTailSize;
    float params[8];
    int32_t program;
    char programNames[3][32];
    int32_t processCalls;
    bool sawNullChannel;
    int32_t eventsSeen;
    int32_t lastEventPort;
    int32_t lastEventDelta;
    int32_t mainsChanges;
    bool offerChunks;
    int32_t chunkCalls;
    int32_t chunkSize;
    char chunkStart[16];
    int32_t zerosAfterChunk;
};

TestPluginState& pluginState()
{
    void* lib = dlopen(MODLET_TEST_VST2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return *static_cast<TestPluginState*>(dlsym(lib, "testPluginState"));
}

std::string readAllText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string typeKey = std::to_string(vst2::fourCC('M', 't', 'T', '1'));

class ModletVSTTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPluginState& s = pluginState();
        s.declaredParams = 3;
        s.latency = 0;
        s.throwInProcess = false;
        s.throwOnTailSize = true;
        s.params[0] = 0.5f;
        s.params[1] = 0.0f;
        s.params[2] = 0.25f;
        s.program = 0;
        std::strcpy(s.programNames[0], "Prog A");
        std::strcpy(s.programNames[1], "Prog B");
        s.programNames[2][0] = 0;
        s.sawNullChannel = false;
        s.eventsSeen = 0;
        s.offerChunks = false;
        s.chunkCalls = 0;
        s.chunkSize = -1;
        s.zerosAfterChunk = 0;
    }
    std::unique_ptr<ModletVST> make(bool ioConfig = false, int ins = 0, int outs = 0)
    {
        auto m = std::make_unique<ModletVST>(typeKey, "Test Plug", "Tests", MODLET_TEST_VST2_PLUGIN);
        if (ioConfig)
            m->setIOConfig(true, ins, outs);
        m->setUniqueName("Plug" + std::to_string(++count_));
        EXPECT_TRUE(m->init(&context, context.getDSPInfo()));
        m->start();
        return m;
    }
    TestContext context{44100, 64};
    LogCapture log;
    int count_ = 0;
};

}  // namespace

TEST_F(ModletVSTTest, LoadingBuildsPortsParametersAndProgramsFromThePlugin)
{
    auto m = make();
    ASSERT_TRUE(m->isReady());
    const auto& c = m->portCounts();
    EXPECT_EQ(c.sampleIn, 6u);
    EXPECT_EQ(c.sampleOut, 6u);
    EXPECT_EQ(c.midiIn, 1u);
    EXPECT_EQ(c.midiOut, 1u);
    ASSERT_NE(m->getParameter(0), nullptr);
    EXPECT_EQ(m->getParameter(0)->getName(), "Gain");
    EXPECT_TRUE(m->getParameter(0)->isPublished());
    EXPECT_FALSE(m->getParameter(1)->isPublished()) << "\"reserved\" is hidden";
    double v = 0;
    m->getParameter(2)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 0.25);
    // The empty third program name ends the list.
    Parameter* preset = m->getParameter(ModletParameterId::presetNumber);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->getChoices(), (std::vector<std::string>{"Prog A", "Prog B"}));
    EXPECT_TRUE(preset->isPublished());
    std::string text;
    m->getDisplayText(m->getParameter(0), text);
    EXPECT_EQ(text, "half (dB)");
    // The plug-in threw on its tail size: answered 0 and logged once.
    EXPECT_EQ(log.count("crashed on effGetTailSize with 0 0"), 1u);
    m->callDispatcher(vst2::EffectOpcode::getTailSize);
    m->callDispatcher(vst2::EffectOpcode::getTailSize, 1);
    EXPECT_EQ(log.count("crashed on effGetTailSize with 0 0"), 1u);
    EXPECT_EQ(log.count("crashed on effGetTailSize with 1 0"), 1u);
    EXPECT_THROW(m->callDispatcher(vst2::EffectOpcode::getTailSize, 0, 0, nullptr, 0.0f, true), std::exception);
    // The layout reader and the commands know it as a hosted plug-in.
    GainSum gain;
    EXPECT_TRUE(parameterModuleKinds().isHostedVST2(m.get()));
    EXPECT_FALSE(parameterModuleKinds().isHostedVST2(&gain));
}

TEST_F(ModletVSTTest, ValuesBeforeLoadingAndTheProgramParameterReachThePlugin)
{
    // A layout reader sets plug-in parameters as text before the plug-in
    // exists; they are applied when it opens, clamped to the plug-in's 0
    // to 1, and a text that is no finite number leaves the plug-in's own.
    struct Early {
        int32_t id;
        const char* text;
        float reaches;
    };
    const Early early[] = {
        {0, "not a number", 0.5f}, {1, "1.75", 1.0f}, {2, "0.625", 0.625f},
        {3, "-3", 0.0f},           {4, "1e400", 0.3f}, {5, "1", 1.0f},
    };
    pluginState().declaredParams = 6;
    for (int i = 3; i < 6; ++i)
        pluginState().params[i] = 0.3f;
    auto m = std::make_unique<ModletVST>(typeKey, "Test Plug", "Tests", MODLET_TEST_VST2_PLUGIN);
    m->setUniqueName("Early");
    for (const Early& e : early)
        EXPECT_TRUE(m->setParameter(e.id, std::string(e.text))) << e.text;
    ASSERT_TRUE(m->init(&context, context.getDSPInfo()));
    for (const Early& e : early)
        EXPECT_FLOAT_EQ(pluginState().params[e.id], e.reaches) << e.text;
    EXPECT_EQ(log.count("ModletVST::setParameter: TStringToDouble error"), 2u);
    // Module parameter to plug-in, and the program through "Preset Number".
    Parameter* gain = m->getParameter(0);
    m->setParameter(gain, 0.125);
    m->fireParameterUpdate(gain, true);
    EXPECT_FLOAT_EQ(pluginState().params[0], 0.125f);
    Parameter* preset = m->getParameter(ModletParameterId::presetNumber);
    m->setParameter(preset, 1);
    m->fireParameterUpdate(preset, true);
    EXPECT_EQ(pluginState().program, 1);
}

TEST_F(ModletVSTTest, ParameterCountsAndLatencyOfThePluginShapeTheModule)
{
    struct Case {
        int32_t declared, latency;
        int32_t params;
        uint32_t outputs;
    };
    for (const Case k : {Case{3, 0, 3, 6}, Case{0x7FFF, 0, 0, 6}, Case{3, 32, 3, 7}}) {
        pluginState().declaredParams = k.declared;
        pluginState().latency = k.latency;
        auto m = make();
        EXPECT_EQ(m->getNumParams(), k.params) << k.declared;
        ASSERT_EQ(m->portCounts().sampleOut, k.outputs);
        if (k.latency > 0) {
            EXPECT_EQ(m->getChannels(1)[6].name, "Latency in samples");
            const float* lat = context.pullSample(m.get(), 6);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(lat[i], 32.0f);
        }
    }
}

TEST_F(ModletVSTTest, ThePluginGetsEveryChannelItDeclaresWhateverTheModulesPorts)
{
    // A fixed configuration of 2 in and 2 out on a plug-in declaring 6 and 6.
    auto m = make(true, 2, 2);
    ASSERT_EQ(m->portCounts().sampleIn, 2u);
    ASSERT_EQ(m->portCounts().sampleOut, 2u);
    ConstantSource one(1.0f);
    one.setUniqueName("One");
    one.init(&context, context.getDSPInfo());
    m->addConnection(&one, {one.uniqueName(), 0, m->uniqueName(), 0});
    for (int b = 0; b < 3; ++b) {
        const float* out0 = context.pullSample(m.get(), 0);
        EXPECT_FLOAT_EQ(out0[10], 1.0f * 0.5f + 0.1f);
        context.advance();
    }
    EXPECT_FALSE(pluginState().sawNullChannel);
    EXPECT_GE(pluginState().processCalls, 3);
}

TEST_F(ModletVSTTest, MIDIReachesThePluginAndItsMIDIIsClampedIntoTheBlock)
{
    auto m = make();
    MIDISource source;
    source.setUniqueName("Notes");
    MIDIEvent e;
    e.status = 0x90;
    e.data1 = 64;
    e.data2 = 90;
    e.sampleOffset = 17;
    source.script = {e};
    source.init(&context, context.getDSPInfo());
    uint32_t midiIn = 0;
    for (const ChannelInfo& c : m->getChannels(0))
        if (c.kind == ChannelKind::midi)
            midiIn = c.index;
    uint32_t midiOut = 0;
    for (const ChannelInfo& c : m->getChannels(1))
        if (c.kind == ChannelKind::midi)
            midiOut = c.index;
    m->addConnection(&source, {source.uniqueName(), 0, m->uniqueName(), midiIn});
    context.pullSample(m.get(), 0);
    EXPECT_EQ(pluginState().eventsSeen, 1);
    EXPECT_EQ(pluginState().lastEventDelta, 17);
    EXPECT_EQ(pluginState().lastEventPort, 0);
    // The echo came back through the callback during that block; the next
    // block moves it to the MIDI output, offsets clamped into the block.
    context.advance();
    const std::vector<MIDIEvent> out = context.pullMIDI(m.get(), midiOut);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sampleOffset, 0);
    EXPECT_EQ(out[1].sampleOffset, 63);
    context.advance();
    context.pullMIDI(m.get(), midiOut);
    EXPECT_EQ(log.count("is trying to send MIDI events before the current buffer."), 1u);
    EXPECT_EQ(log.count("is trying to send MIDI events outside of the current buffer."), 1u);
}

TEST_F(ModletVSTTest, ProcessingAllocatesNothingAndAThrowingPluginIsBypassedOnce)
{
    auto m = make();
    context.pullSample(m.get(), 0);
    context.advance();
    heap::allocations = 0;
    heap::countingHere = true;
    for (int b = 0; b < 8; ++b) {
        context.pullSample(m.get(), 0);
        context.advance();
    }
    heap::countingHere = false;
    EXPECT_EQ(heap::allocations.load(), 0);

    pluginState().throwInProcess = true;
    for (int b = 0; b < 3; ++b) {
        context.pullSample(m.get(), 0);
        context.advance();
    }
    EXPECT_EQ(m->getProcessingMode(), ProcessingMode::bypass);
    EXPECT_EQ(log.count("caused a boom and will be set to bypass!!"), 1u);
}

TEST_F(ModletVSTTest, HostCallbackAnswersWithAndWithoutAModule)
{
    using vst2host::hostCallback;
    struct Case {
        int32_t opcode;
        const char* text;
        intptr_t detached;
    };
    for (const Case c : {Case{1, nullptr, 2400}, Case{10, nullptr, 1200000}, Case{11, nullptr, 32760},
                         Case{16, nullptr, 44100}, Case{17, nullptr, 256}, Case{18, nullptr, 256},
                         Case{37, "supportShell", 0}, Case{37, "offline", 0}, Case{37, "shellCategory", 1},
                         Case{37, "receiveVstTimeInfo", 1}, Case{5, nullptr, 0}, Case{77, nullptr, 0}})
        EXPECT_EQ(hostCallback(nullptr, c.opcode, 0, 0, const_cast<char*>(c.text), 0.0f), c.detached) << c.opcode;
    EXPECT_TRUE(log.contains("VST Opcode unknown:77"));

    auto m = make();
    vst2::AEffect* e = m->getEffect();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hostCallback(e, 17, 0, 0, nullptr, 0.0f), 64);
    EXPECT_EQ(hostCallback(e, 19, 0, 0, nullptr, 0.0f), 64);
    EXPECT_EQ(hostCallback(e, 10, 0, 0, nullptr, 0.0f), 1200000);
    EXPECT_EQ(hostCallback(e, 2, 0, 0, nullptr, 0.0f), vst2::fourCC('M', 't', 'T', '1'));
    EXPECT_STREQ(reinterpret_cast<const char*>(hostCallback(e, 41, 0, 0, nullptr, 0.0f)), MODLET_TEST_VST2_PLUGIN);
    for (int pin = 0; pin < 6; ++pin)
        EXPECT_EQ(hostCallback(e, 4, pin, 1, nullptr, 0.0f), 0) << "connected without the dynamic request";
    // Automation from the plug-in moves the module's parameter.
    hostCallback(e, 0, 2, 0, nullptr, 0.75f);
    double v = 0;
    m->getParameter(2)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 0.75);
    // Parameters the plug-in withdraws leave the module but stay alive.
    int32_t range[2] = {0, -3};
    Parameter* kept = m->getParameter(2);
    EXPECT_EQ(hostCallback(e, 35, static_cast<int32_t>(0xDEADBEEF), 0, range, 0.0f), 1);
    EXPECT_NE(m->getParameter(0), nullptr);
    EXPECT_EQ(m->getParameter(1), nullptr);
    EXPECT_EQ(m->getParameter(2), nullptr);
    EXPECT_EQ(kept->getName(), "Mix");
    m.reset();
    EXPECT_EQ(e->reserved1, 0) << "a late callback finds no module";
}

namespace {

// A context whose layout has a structure lock, as a plug-in instance's has.
struct GuardedContext : TestContext {
    GuardedContext() : TestContext(44100, 64) {}
    std::recursive_mutex* getStructureMutex() override { return &structure; }
    std::recursive_mutex structure;
};

// A module with one parameter that takes a while to hear of a change, as
// one busy in its window would.
class SlowListener : public Modlet {
public:
    SlowListener()
    {
        setTypeId("com.taviro.test.SlowListener");
        addParameter(new Parameter(this, 0, "Value", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.0, "", 3,
                                   ParameterCurve::linear));
    }
    void process() override {}
    void parameterChanged(int id, Parameter* p) override
    {
        Modlet::parameterChanged(id, p);
        if (id != 0 || !slow)
            return;
        inside.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inside.store(false);
    }
    double value()
    {
        double v = 0.0;
        getParameter(0)->getValue(v);
        return v;
    }
    bool slow = false;
    std::atomic<bool> inside{false};
};

// The test plug-in's own thread, telling the host of a value.
void automateOnThePluginsThread(int32_t index, float value, bool wait = true)
{
    void* lib = dlopen(MODLET_TEST_VST2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    reinterpret_cast<void (*)(int32_t, float)>(dlsym(lib, "testPluginAutomateOnItsThread"))(index, value);
    if (wait)
        reinterpret_cast<void (*)()>(dlsym(lib, "testPluginJoinAutomation"))();
}

void joinThePluginsThread()
{
    void* lib = dlopen(MODLET_TEST_VST2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    reinterpret_cast<void (*)()>(dlsym(lib, "testPluginJoinAutomation"))();
}

}  // namespace

// A plug-in that moves a value on a thread of its own while another thread
// changes the layout: the call never waits for the change, the module's
// own value follows at once, and what it is linked to in other modules
// follows at the module's next GUI idle (with the structure free, at once).
TEST_F(ModletVSTTest, AValueMovedOnThePluginsOwnThreadReachesOtherModulesOnlyWhereTheLayoutIsFree)
{
    GuardedContext guarded;
    auto m = std::make_unique<ModletVST>(typeKey, "Test Plug", "Tests", MODLET_TEST_VST2_PLUGIN);
    m->setUniqueName("Own thread");
    ASSERT_TRUE(m->init(&guarded, guarded.getDSPInfo()));
    m->start();
    SlowListener linked;
    linked.init(&guarded, guarded.getDSPInfo());
    m->addParameterLink(0, linked.getParameter(0));
    {
        const std::lock_guard<std::recursive_mutex> change(guarded.structure);
        automateOnThePluginsThread(0, 0.8f);
        double own = 0.0;
        m->getParameter(0)->getValue(own);
        EXPECT_NEAR(own, 0.8, 1e-6);
        EXPECT_EQ(linked.value(), 0.0) << "a module reached while the layout was being changed";
    }
    {
        // The GUI idle pass, which runs holding the structure.
        const std::lock_guard<std::recursive_mutex> idle(guarded.structure);
        m->onGuiIdle(0.0);
    }
    EXPECT_NEAR(linked.value(), 0.8, 1e-6);
    automateOnThePluginsThread(0, 0.3f);
    EXPECT_NEAR(linked.value(), 0.3, 1e-6);
    m->removeParameterLink(0, linked.getParameter(0));
}

// A plug-in whose channels change tells of it on a thread of its own while
// another thread changes the layout: the module's ports and the canvas
// are not touched then (answered as at once), but at its next GUI idle.
TEST_F(ModletVSTTest, AChannelChangeToldOnThePluginsOwnThreadWaitsForTheLayoutChange)
{
    GuardedContext guarded;
    auto m = std::make_unique<ModletVST>(typeKey, "Test Plug", "Tests", MODLET_TEST_VST2_PLUGIN);
    m->setUniqueName("Own channels");
    ASSERT_TRUE(m->init(&guarded, guarded.getDSPInfo()));
    m->start();
    void* lib = dlopen(MODLET_TEST_VST2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const auto ioChanged = reinterpret_cast<intptr_t (*)()>(dlsym(lib, "testPluginIOChangedOnItsThread"));
    vst2::AEffect* e = m->getEffect();
    e->numOutputs = 4;
    {
        const std::lock_guard<std::recursive_mutex> change(guarded.structure);
        EXPECT_EQ(ioChanged(), 1);
        EXPECT_EQ(guarded.countEvents(ModletEvent::pluginChannelsChanged), 0u);
        EXPECT_EQ(m->getProcessingMode(), ProcessingMode::processing);
    }
    {
        const std::lock_guard<std::recursive_mutex> idle(guarded.structure);
        m->onGuiIdle(0.0);
    }
    EXPECT_EQ(guarded.countEvents(ModletEvent::pluginChannelsChanged), 1u);
    EXPECT_EQ(m->getProcessingMode(), ProcessingMode::bypass);
    m->onIOChanged();
    EXPECT_EQ(m->portCounts().sampleOut, 4u);
    e->numOutputs = 6;
}

// A module that closes while a callback of the plug-in's own thread runs
// in it (still telling a linked module) returns once the callback is over.
TEST_F(ModletVSTTest, AModuleThatClosesWaitsForTheCallbackInFlightOnThePluginsThread)
{
    GuardedContext guarded;
    auto m = std::make_unique<ModletVST>(typeKey, "Test Plug", "Tests", MODLET_TEST_VST2_PLUGIN);
    m->setUniqueName("Closing");
    ASSERT_TRUE(m->init(&guarded, guarded.getDSPInfo()));
    m->start();
    SlowListener linked;
    linked.init(&guarded, guarded.getDSPInfo());
    linked.slow = true;
    m->addParameterLink(0, linked.getParameter(0));
    automateOnThePluginsThread(0, 0.6f, false);
    while (!linked.inside.load())
        std::this_thread::yield();
    m->removeParameterLink(0, linked.getParameter(0));
    m.reset();
    EXPECT_FALSE(linked.inside.load()) << "the module went while its callback ran";
    joinThePluginsThread();
}

TEST_F(ModletVSTTest, AChannelChangeOfThePluginRebuildsThePortsAndKeepsTheCablesThatStillFit)
{
    ModletGroup root(nullptr);
    root.setUniqueName("IORoot");
    root.init(&context, context.getDSPInfo());
    auto* m = new ModletVST(typeKey, "Test Plug", "Tests", MODLET_TEST_VST2_PLUGIN);
    m->setUniqueName("IOPlug");
    ASSERT_TRUE(m->init(&context, context.getDSPInfo()));
    ASSERT_TRUE(root.addModlet(m));
    auto* sink = new PassThrough(6, 0);
    sink->setUniqueName("IOSink");
    sink->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root.addModlet(sink));
    for (uint32_t c : {0u, 1u, 4u, 5u})
        ASSERT_TRUE(root.linkModlets({"IOPlug", c, "IOSink", c}, true));
    vst2::AEffect* e = m->getEffect();

    // Same counts: only the names are read again, nothing is posted.
    EXPECT_EQ(vst2host::hostCallback(e, 13, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(context.countEvents(ModletEvent::pluginChannelsChanged), 0u);

    // Six outputs become four: the module goes silent at once and the ports
    // follow on the GUI thread.
    e->numOutputs = 4;
    EXPECT_EQ(vst2host::hostCallback(e, 13, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(m->getProcessingMode(), ProcessingMode::bypass);
    ASSERT_EQ(context.countEvents(ModletEvent::pluginChannelsChanged), 1u);
    for (const ModletEventChunk& ev : context.events())
        if (ev.id == ModletEvent::pluginChannelsChanged) {
            EXPECT_STREQ(ev.moduleName, "IOPlug");
            EXPECT_EQ(ev.payload.ints.b, 6);
            EXPECT_EQ(ev.payload.ints.d, 4);
        }
    m->onIOChanged();
    EXPECT_EQ(m->portCounts().sampleOut, 4u);
    EXPECT_EQ(m->getProcessingMode(), ProcessingMode::processing);
    std::vector<ModletLink> kept;
    collectLinksOf(root.getLinks(), "IOPlug", kept);
    ASSERT_EQ(kept.size(), 2u) << "the cables of outputs 4 and 5 are gone";
    EXPECT_EQ(kept[0].producerChannel, 0u);
    EXPECT_EQ(kept[1].producerChannel, 1u);
    const float* out = context.pullSample(m, 3);
    EXPECT_FLOAT_EQ(out[5], 0.4f);
    EXPECT_FALSE(pluginState().sawNullChannel);
    e->numOutputs = 6;
}

TEST_F(ModletVSTTest, StateTravelsThroughTheLayoutAndATamperedBlobIsRefused)
{
    auto m = make();
    pluginState().params[0] = 0.8f;
    pluginState().program = 1;
    m->preSave();
    ASSERT_TRUE(m->hasCustomData("VSTChunk"));
    EXPECT_EQ(m->getCustomData("curProg"), "1");
    // The image visits every program; the plug-in is left on its own (a
    // middle one, neither the first nor the last visited).
    EXPECT_EQ(pluginState().program, 1);
    EXPECT_EQ(m->callDispatcher(vst2::EffectOpcode::getProgram), 1);
    EXPECT_EQ(m->getCustomData("VSTChunkCompressed"), "yes");
    const std::string blob = m->getCustomData("VSTChunk");
    const std::string sum = m->getCustomData("VSTChunkSum"), size = m->getCustomData("VSTChunkSize");
    EXPECT_EQ(size, std::to_string(156 + 3 * (56 + 4 * 3)));

    struct Case {
        const char* what;
        std::string blob;
        bool applied;
    };
    std::string tampered = blob;
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    for (const Case& c : {Case{"as saved", blob, true}, Case{"one character changed", tampered, false}}) {
        pluginState().params[0] = 0.1f;
        auto other = make();
        other->setCustomData("VSTChunkCompressed", "yes");
        other->setCustomData("VSTChunk", c.blob);
        other->setCustomData("VSTChunkSum", sum);
        other->setCustomData("VSTChunkSize", size);
        other->postLoad();
        EXPECT_FLOAT_EQ(pluginState().params[0], c.applied ? 0.8f : 0.1f) << c.what;
        EXPECT_FALSE(other->hasCustomData("VSTChunk")) << "the blob is not kept in memory";
    }
}

TEST_F(ModletVSTTest, ProgramAndBankFilesOfThePlugin)
{
    const std::string dir = fs::temp_directory_path() / ("vst2-module-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto m = make();
    pluginState().params[0] = 0.9f;
    ASSERT_TRUE(m->saveFx(dir + "/p.fxp"));
    ASSERT_TRUE(m->saveFx(dir + "/b.FXB"));
    EXPECT_FALSE(m->saveFx(dir + "/x.txt"));
    EXPECT_FALSE(fs::exists(dir + "/x.txt"));
    VSTFxBank bank(dir + "/b.FXB");
    ASSERT_TRUE(bank.isBank());
    EXPECT_EQ(bank.programs.size(), 3u);
    EXPECT_EQ(bank.fxID, vst2::fourCC('M', 't', 'T', '1'));
    EXPECT_EQ(pluginState().program, 0) << "the current program comes back after the bank is read";
    // From a middle program too: read back from the plug-in, not the
    // first one nor the last one the image visited.
    pluginState().program = 1;
    ASSERT_TRUE(m->saveFx(dir + "/b1.fxb"));
    EXPECT_EQ(pluginState().program, 1);
    EXPECT_EQ(m->callDispatcher(vst2::EffectOpcode::getProgram), 1);

    pluginState().params[0] = 0.2f;
    ASSERT_TRUE(m->loadFx(dir + "/p.fxp"));
    EXPECT_FLOAT_EQ(pluginState().params[0], 0.9f);
    double v = 0;
    m->getParameter(0)->getValue(v);
    EXPECT_NEAR(v, 0.9, 1e-6);

    VSTFxBank foreign;
    foreign.createRegular(2, 3, false);
    foreign.setIdentity(99, 1);
    ASSERT_TRUE(foreign.writeFile(dir + "/foreign.fxb"));
    std::string message;
    EXPECT_FALSE(m->loadFx(dir + "/foreign.fxb", &message));
    EXPECT_EQ(message, "This bank is not made for this plugin!");
    EXPECT_GE(context.countEvents(ModletEvent::showError), 1u);
    fs::remove_all(dir);
}

// A chunk from a program or bank file, or from the layout, reaches the
// plug-in whole and followed by zero bytes: plug-ins that read it as text
// go past its end (under the address sanitizer the chunk handed over as it
// was stored was read beyond its allocation).
TEST_F(ModletVSTTest, ChunksReachThePluginFollowedByZeroBytes)
{
    const std::string dir = fs::temp_directory_path() / ("vst2-chunk-" + std::to_string(getpid()));
    fs::create_directories(dir);
    pluginState().offerChunks = true;
    auto m = make();
    const std::string bytes("tone\0dark\0mix", 14);
    struct Case {
        const char* file;
        bool bank;
    };
    for (const Case c : {Case{"c.fxp", false}, Case{"c.fxb", true}}) {
        SCOPED_TRACE(c.file);
        VSTFxBank image;
        image.createChunk(c.bank, bytes);
        image.setIdentity(vst2::fourCC('M', 't', 'T', '1'), 1);
        ASSERT_TRUE(image.writeFile(dir + "/" + c.file));
        const int32_t calls = pluginState().chunkCalls;
        ASSERT_TRUE(m->loadFx(dir + "/" + c.file));
        EXPECT_EQ(pluginState().chunkCalls, calls + 1);
        EXPECT_EQ(pluginState().chunkSize, static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(std::string(pluginState().chunkStart, bytes.size()), bytes);
        EXPECT_EQ(pluginState().zerosAfterChunk, 2);
    }
    // The layout's copy of the plug-in's chunk, read back into a second one.
    m->preSave();
    auto other = std::make_unique<ModletVST>(typeKey, "Test Plug", "Tests", MODLET_TEST_VST2_PLUGIN);
    other->setUniqueName("Reader");
    ASSERT_TRUE(other->init(&context, context.getDSPInfo()));
    for (const char* key : {"VSTChunk", "VSTChunkCompressed", "VSTChunkSum", "VSTChunkSize"})
        if (m->hasCustomData(key))
            other->setCustomData(key, m->getCustomData(key));
    pluginState().zerosAfterChunk = 0;
    other->postLoad();
    EXPECT_EQ(pluginState().chunkSize, 10);
    EXPECT_EQ(std::string(pluginState().chunkStart, 10), std::string("mode\0warm", 10));
    EXPECT_EQ(pluginState().zerosAfterChunk, 2);
    fs::remove_all(dir);
}

TEST_F(ModletVSTTest, OSCFileMethodsPassThePathCheck)
{
    const std::string allowed = fs::temp_directory_path() / ("vst2-osc-" + std::to_string(getpid()));
    fs::create_directories(allowed);
    setAllowedFolders(PathScope::userFolders, {allowed});
    auto m = make();
    struct Case {
        std::string path;
        bool posted;
    };
    for (const Case& c : {Case{allowed + "/bank.fxb", true}, Case{"/etc/bank.fxb", false},
                          Case{allowed + "/../bank.fxb", false}, Case{"relative.fxp", false}}) {
        context.clearEvents();
        m->handleOSCMessage("/Plug/bank_save", {OSCArgument::fromString(c.path)});
        EXPECT_EQ(context.countEvents(ModletEvent::moduleCommand), c.posted ? 1u : 0u) << c.path;
    }
    std::vector<std::string> names;
    m->getOSCMethodNames(names);
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
              (std::vector<std::string>{"bank_load", "patch_load", "patch_save", "bank_save"}));
    setAllowedFolders(PathScope::userFolders, {});
    fs::remove_all(allowed);
}

namespace {

std::string factoryHome()
{
    const std::string home = fs::temp_directory_path() / ("vst2-factory-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home + "/Taviro/Modlet");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    return home + "/Taviro/Modlet";
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

TEST(VSTFactoryCache, ReadsTheCacheFilesAndBuildsTheListAsTheUserSeesIt)
{
    const std::string folder = factoryHome();
    // Two plug-ins of one vendor and name, a third with the second's file
    // name, a channel-variant plug-in, an instrument whose line ends after
    // its synth flag, a line ended by CR LF and two malformed lines.
    writeText(folder + "/vst_x64.cache",
              "/p/a/Echo.so;Echo;Echo;Acme;;100;EchA;0;0;0;0;4;2;2;\n"
              "/p/b/Echo2.so;Echo2;Echo;Acme;;200;EchB;0;0;0;0;\n"
              "/p/c/Echo2.so;Echo2;Echo;Acme;;300;EchC;0;0;0;0;\n"
              "/p/d/Wide.so;Wide;Wide;Acme;;400;Wide;0;1;-1;-1;\n"
              "/p/d/Wide.so;Wide;Wide;Acme;;400_2_2;Wide;0;1;2;2;\n"
              "/p/e/Keys.so;Keys;Keys;Tone;;500;Keys;1\n"
              "/p/f/Crlf.so;Crlf;Crlf;Tone;;600;Crlf;0;0;0;0;\r\n"
              "/p/g/Short.so;Short;Short;\n"
              ";;;;;;;\n");
    // Only the older file list: it is converted.
    writeText(folder + "/vstfilelist2_x64.cache", "/p/a/Echo.so,10,20\n/p/b/Echo2.so,30,40\nbroken,line\n");
    VSTFactory factory;
    EXPECT_EQ(factory.cacheEntries().size(), 7u);
    EXPECT_EQ(readAllText(folder + "/vstfilelist_x64.cache"), "/p/a/Echo.so:10:20\n/p/b/Echo2.so:30:40\n");
    auto range = factory.cacheEntries().equal_range("/p/a/Echo.so");
    ASSERT_NE(range.first, range.second);
    EXPECT_EQ(range.first->second.numParams, 4);
    EXPECT_EQ(range.first->second.numOutputs, 2);

    std::vector<ModletTypeInfo> list;
    factory.getList(list);
    std::map<std::string, std::pair<std::string, std::string>> shown;
    for (const ModletTypeInfo& t : list)
        shown[t.typeId] = {t.displayName, t.categoryPath};
    struct Case {
        const char* typeId;
        const char* display;
        const char* category;
    };
    for (const Case c : {Case{"100", "Echo", "VST\tAcme\tEcho"}, Case{"200", "Echo (Echo2)", "VST\tAcme\tEcho (Echo2)"},
                         Case{"300", "Echo_1", "VST\tAcme\tEcho_1"},
                         Case{"400", "Wide default ins default outs", "VST\tAcme\tWide\tdefault ins default outs"},
                         Case{"400_2_2", "Wide 2 ins 2 outs", "VST\tAcme\tWide\t2 ins 2 outs"},
                         Case{"500", "Keys", "VST Instruments\tTone\tKeys"}, Case{"600", "Crlf", "VST\tTone\tCrlf"}}) {
        ASSERT_TRUE(shown.count(c.typeId)) << c.typeId;
        EXPECT_EQ(shown[c.typeId].first, c.display) << c.typeId;
        EXPECT_EQ(shown[c.typeId].second, c.category) << c.typeId;
    }

    // Modules are named after the type and how many came before; the
    // four-character text finds the type too.
    TestContext context;
    for (const char* wanted : {"100", "EchA", "999"}) {
        std::unique_ptr<Modlet> m(factory.create(&context, wanted));
        if (std::string(wanted) == "999") {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr) << wanted;
        EXPECT_EQ(m->getTypeId(), "100");
        EXPECT_TRUE(dynamic_cast<ModletVST*>(m.get()));
    }
    std::vector<std::string> names;
    for (const ModletEventChunk& e : context.events())
        if (e.id == ModletEvent::displayNameChanged)
            names.emplace_back(e.payload.text);
    // The four-character request is counted under its own text and then
    // under the type it names.
    EXPECT_EQ(names, (std::vector<std::string>{"Echo_0", "Echo_1"}));
    AliasMap aliases;
    factory.buildAliasMap(aliases);
    EXPECT_EQ(aliases["EchB"].first, "200");
    EXPECT_EQ(aliases["1886151033_0_2"].first, "1886151033_2_2");
    fs::remove_all(fs::path(folder).parent_path().parent_path());
}
