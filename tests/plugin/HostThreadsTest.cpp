// A host's threads against each other, as DAWs use them: a processing
// thread that also sends MIDI and automation and reads parameters back, a
// main thread with the state, size, rate, suspend and resume calls, and a
// GUI thread with the idle calls. Each main-thread call is hammered at
// random times against the other two, many cycles per process; the
// process must survive, clean under the sanitizers, and the plug-in must
// still play its layout and keep the host's last automation after.
#include "PluginTestSupport.h"

#include "base/Log.h"
#include "core/ModletGroup.h"
#include "persistence/commands/CanvasEdits.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace taviro;
using namespace taviro::test;
using namespace taviro::vst2;

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Under the sanitizers fewer calls and a smaller state keep a case to a
// few seconds.
constexpr int mainCalls = sanitizedBuild ? 200 : 600;
constexpr int largeLayoutGains = sanitizedBuild ? 600 : 2000;
constexpr int block = 256;

// The scripted host, answered from any thread: what the plug-in tells it
// (events, automation, a new delay) is taken and not kept, and the block
// size it reports may change while it processes.
class ThreadedHost : public ScriptedHost {
public:
    intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override
    {
        switch (opcode) {
        case HostOpcode::getBlockSize:
            return blockSize.load();
        case HostOpcode::processEvents:
        case HostOpcode::automate:
        case HostOpcode::ioChanged:
            return 1;
        default:
            return ScriptedHost::hostCallback(effect, opcode, index, value, ptr, opt);
        }
    }
    std::atomic<int> blockSize{512};
};

enum class MainCall { blockSizeWhileResumed, suspendAndResume, setChunk, getChunk, sampleRate, idle };

std::string nameOf(MainCall c)
{
    static const char* names[] = {"BlockSizeWhileResumed", "SuspendAndResume", "SetChunk", "GetChunk", "SampleRate",
                                  "Idle"};
    return names[static_cast<int>(c)];
}
std::string caseName(const testing::TestParamInfo<MainCall>& info) { return nameOf(info.param); }
void PrintTo(MainCall c, std::ostream* os) { *os << nameOf(c); }

float sample(size_t frame) { return static_cast<float>((frame % 9973) + 1) * 1e-4f; }

// The host's processing thread: each cycle a note on and off, a parameter
// automated and another read back, then a block, a little faster than real
// time.
class Processing {
public:
    explicit Processing(HostedPlugin& plugin) : plugin_(plugin) {}
    ~Processing() { stop(); }
    void start() { thread_ = std::thread([this] { run(); }); }
    void stop()
    {
        quit_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    long cycles() const { return cycles_.load(); }
    // The value the last cycle automated parameter `automated` to.
    float lastAutomated() const { return last_.load(); }
    static constexpr int automated = 7;

private:
    void run()
    {
        std::vector<float> in(block), left(block), right(block);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {left.data(), right.data()};
        VstMidiEvent notes[2] = {};
        VstEventsBlock<2> events;
        for (int i = 0; i < 2; ++i) {
            notes[i].type = EventType::midi;
            notes[i].byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
            notes[i].deltaFrames = i * block / 2;
            notes[i].midiData[0] = static_cast<char>(i == 0 ? 0x90 : 0x80);
            notes[i].midiData[1] = 60;
            notes[i].midiData[2] = static_cast<char>(i == 0 ? 100 : 0);
            events.events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
        }
        events.numEvents = 2;
        for (long k = 0; !quit_.load(); ++k) {
            for (int i = 0; i < block; ++i)
                in[static_cast<size_t>(i)] = sample(static_cast<size_t>(k * block + i));
            plugin_.dispatch(EffectOpcode::processEvents, 0, 0, events.asEvents());
            const float v = static_cast<float>(k % 100) / 100.0f;
            plugin_.setParameter(automated, v);
            last_.store(v);
            (void)plugin_.getParameter(static_cast<int32_t>(k % 16));
            plugin_.processReplacing(ip, op, block);
            cycles_.fetch_add(1);
            std::this_thread::sleep_for(microseconds(300));
        }
    }
    HostedPlugin& plugin_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<long> cycles_{0};
    std::atomic<float> last_{0.0f};
};

// The host's GUI thread: idle, editor idle and the tail asked for, one
// after the other.
class GuiIdle {
public:
    explicit GuiIdle(HostedPlugin& plugin)
        : thread_([this, &plugin] {
              while (!quit_.load()) {
                  plugin.dispatch(EffectOpcode::idle);
                  plugin.dispatch(EffectOpcode::editIdle);
                  plugin.dispatch(EffectOpcode::getTailSize);
                  std::this_thread::sleep_for(milliseconds(1));
              }
          })
    {
    }
    ~GuiIdle()
    {
        quit_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

class HostCallAgainstTheHostsThreads : public testing::TestWithParam<MainCall> {};

}  // namespace

TEST_P(HostCallAgainstTheHostsThreads, NeverCrashesAndThePlugInPlaysOnWithTheLastAutomation)
{
    const MainCall call = GetParam();
    const std::vector<uint8_t> chunks[2] = {layoutChunk(gainChainLayout(16)), layoutChunk(gainChainLayout(17))};
    ThreadedHost host;
    host.blockSize.store(512);
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
    std::vector<uint8_t> copy = chunks[0];
    ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 1);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);

    std::mt19937 random(static_cast<unsigned>(call) + 1);
    std::uniform_int_distribution<int> pause(0, 2000);
    Processing processing(plugin);
    processing.start();
    {
        GuiIdle gui(plugin);
        for (int k = 0; k < mainCalls; ++k) {
            switch (call) {
            case MainCall::blockSizeWhileResumed: {
                const int size = k % 2 ? 512 : 256;
                host.blockSize.store(size);
                plugin.dispatch(EffectOpcode::setBlockSize, 0, size);
                break;
            }
            case MainCall::suspendAndResume:
                plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
                std::this_thread::sleep_for(microseconds(pause(random) / 4));
                plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
                break;
            case MainCall::setChunk:
                copy = chunks[k % 2];
                EXPECT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()),
                          1);
                break;
            case MainCall::getChunk: {
                void* data = nullptr;
                EXPECT_GT(plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data), 8);
                break;
            }
            case MainCall::sampleRate:
                plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, k % 2 ? 44100.0f : 48000.0f);
                break;
            case MainCall::idle:
                break;
            }
            // The main thread's own idle calls, as a DAW's GUI loop gives them.
            plugin.dispatch(EffectOpcode::idle);
            std::this_thread::sleep_for(microseconds(pause(random)));
        }
    }
    // A few cycles after the last call: the automation they send is the host's last.
    const long after = processing.cycles() + 3;
    while (processing.cycles() < after)
        std::this_thread::sleep_for(milliseconds(1));
    processing.stop();
    EXPECT_GT(processing.cycles(), mainCalls / 4);
    EXPECT_FLOAT_EQ(plugin.getParameter(Processing::automated), processing.lastAutomated());

    // Resumed afresh, the chain of unity gains hands the host's input back.
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    host.blockSize.store(block);
    plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    std::vector<float> in(block), left(block), right(block);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {left.data(), right.data()};
    for (int b = 0; b < 8; ++b) {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = sample(static_cast<size_t>(b) * in.size() + i);
        // On a thread of its own, as the host's processing comes.
        std::thread([&] { plugin.processReplacing(ip, op, block); }).join();
        plugin.dispatch(EffectOpcode::idle);
    }
    EXPECT_EQ(left, in);
    EXPECT_EQ(right, in);
    EXPECT_FLOAT_EQ(plugin.getParameter(Processing::automated), processing.lastAutomated());
}

INSTANTIATE_TEST_SUITE_P(PluginBuilds, HostCallAgainstTheHostsThreads,
                         testing::Values(MainCall::blockSizeWhileResumed, MainCall::suspendAndResume,
                                         MainCall::setChunk, MainCall::getChunk, MainCall::sampleRate,
                                         MainCall::idle),
                         caseName);

// A DAW loading a preset or a project while it plays: its processing
// thread goes on with blocks, automation, parameter reads and a rate set
// (as some hosts set it from there) while the main thread opens a large
// state. None of those calls waits for the load (a call that waited
// would hold the host's audio for the whole load), and the automation
// sent meanwhile is the parameter's value once the state is open.
TEST(HostThreads, TheProcessingThreadsCallsDuringALargeStateLoadReturnAtOnceAndTheAutomationLands)
{
    ThreadedHost host;
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    std::vector<uint8_t> large = layoutChunk(gainChainLayout(largeLayoutGains));

    std::atomic<bool> loading{false}, quit{false};
    std::atomic<int> automatedWhileLoading{0};
    struct Longest {
        std::atomic<int64_t> block{0}, rate{0}, parameters{0};
    } longest;
    auto note = [](std::atomic<int64_t>& worst, Steady::time_point since) {
        const int64_t us = std::chrono::duration_cast<microseconds>(Steady::now() - since).count();
        if (us > worst.load())
            worst.store(us);
    };
    constexpr int automated = 5;
    std::thread processing([&] {
        std::vector<float> in(block, 0.1f), left(block), right(block);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {left.data(), right.data()};
        for (int k = 0; !quit.load(); ++k) {
            const bool during = loading.load();
            auto t = Steady::now();
            plugin.processReplacing(ip, op, block);
            if (during)
                note(longest.block, t);
            t = Steady::now();
            plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
            if (during)
                note(longest.rate, t);
            if (during) {
                // Automation only while the state loads: its last value
                // was set while the layout was being replaced.
                t = Steady::now();
                const float v = static_cast<float>(k % 50 + 1) / 100.0f;
                plugin.setParameter(automated, v);
                // Read back at once, as hosts do to show it.
                EXPECT_FLOAT_EQ(plugin.getParameter(automated), v);
                note(longest.parameters, t);
                automatedWhileLoading.store(k % 50 + 1);
            }
            std::this_thread::sleep_for(microseconds(500));
        }
    });
    std::this_thread::sleep_for(milliseconds(50));
    loading.store(true);
    const auto start = Steady::now();
    EXPECT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(large.size()), large.data()), 1);
    const int64_t loadUs = std::chrono::duration_cast<microseconds>(Steady::now() - start).count();
    loading.store(false);
    quit.store(true);
    processing.join();
    const int lastWhileLoading = automatedWhileLoading.load();
    ASSERT_GT(lastWhileLoading, 0) << "no automation while the state loaded";
    std::printf("state load %lld us; longest while it loaded: block %lld us, rate %lld us, "
                "parameter set and read %lld us\n",
                static_cast<long long>(loadUs), static_cast<long long>(longest.block.load()),
                static_cast<long long>(longest.rate.load()), static_cast<long long>(longest.parameters.load()));
    EXPECT_LT(longest.rate.load(), loadUs / 4);
    EXPECT_LT(longest.parameters.load(), loadUs / 4);
    EXPECT_LT(longest.block.load(), loadUs / 4);

    // The processing thread stopped while the state loaded: its last
    // value is what the host reads and what the next block runs with.
    std::vector<float> in(block), left(block), right(block);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {left.data(), right.data()};
    std::thread([&] { plugin.processReplacing(ip, op, block); }).join();
    EXPECT_FLOAT_EQ(plugin.getParameter(automated), static_cast<float>(lastWhileLoading) / 100.0f);
}

// The editor renames the modules of a playing layout (the step sequencer
// among them, which follows the host's transport) while the host's
// processing thread runs its blocks: the names are applied on the GUI
// thread at its idle, and nothing the blocks read is written under them.
TEST(HostThreads, AModuleRenamedInTheEditorWhileTheLayoutPlays)
{
    auto inst = makeInstance(44100, 256);
    ASSERT_TRUE(inst->document->openDocumentText(readText(sourceDir() + "/resources/layouts/synth.modlet"), "synth"));
    inst->onGuiIdle(80);
    auto* device = dynamic_cast<PluginDevice*>(inst->pluginDevice.load());
    ASSERT_NE(device, nullptr);
    std::vector<Modlet*> modules;
    for (auto& [name, child] : inst->document->getRoot()->getChildren())
        modules.push_back(child);
    std::atomic<bool> quit{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        Log::setRealtimeThread(true);
        std::vector<float> in(256), left(256), right(256);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {left.data(), right.data()};
        std::vector<HostMIDIEvent> midiIn, midiOut;
        midiOut.reserve(1024);
        SyncInfo sync;
        sync.playing = 1;
        sync.tempo = 120.0;
        for (long k = 0; !quit.load(); ++k) {
            // The transport starts and stops now and then: the sequencer
            // follows it and leaves it.
            sync.playing = (k / 50) % 2 == 0 ? 1 : 0;
            midiOut.clear();
            device->duplexCallback(ip, op, 256, midiIn, midiOut, sync);
            blocks.fetch_add(1);
        }
    });
    CommandCanvasEdits edits(inst.get());
    const auto end = Steady::now() + milliseconds(1500);
    for (int k = 0; Steady::now() < end; ++k) {
        edits.rename(modules, "Renamed " + std::to_string(k) + std::string(40, 'x'));
        inst->onGuiIdle(80);
        std::this_thread::sleep_for(milliseconds(1));
    }
    quit.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}
