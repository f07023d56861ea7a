// A host's threads against each other, as DAWs use them: a processing
// thread that also sends MIDI and automation and reads parameters back, a
// main thread with the state, size, rate, channels, suspend and resume
// calls, and a GUI thread with the idle calls. Each main-thread call is
// hammered at random times against the other two, many cycles per
// process, with the blocks coming by either entry (processReplacing, or
// the accumulating process); the process must survive, clean under the
// sanitizers, and the plug-in must still play its layout and keep the
// host's last automation after. Then every opcode of the dispatcher the
// same way, the values no host should send, and what a value or a rate
// set on the processing thread becomes while other threads hold the
// structure. And our own OSC receive thread against the host's calls.
#include "PluginTestSupport.h"

#include "base/Log.h"
#include "core/ModletGroup.h"
#include "osc/OSCTestSupport.h"
#include "settings/ConfigStore.h"
#include "persistence/commands/CanvasEdits.h"
#include "plugin/engine/EngineOwner.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"
#include "platform/vst2/PluginBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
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
            // Recorded (on the processing thread) when asked for.
            return recordMidi ? ScriptedHost::hostCallback(effect, opcode, index, value, ptr, opt) : 1;
        case HostOpcode::automate:
        case HostOpcode::ioChanged:
            return 1;
        default:
            return ScriptedHost::hostCallback(effect, opcode, index, value, ptr, opt);
        }
    }
    std::atomic<int> blockSize{512};
};

enum class MainCall { blockSizeWhileResumed, suspendAndResume, setChunk, getChunk, sampleRate, idle, channels };
// How the host hands its blocks over.
enum class Entry { replacing, accumulating };

struct HammerCase {
    Entry entry;
    MainCall call;
};

std::string nameOf(MainCall c)
{
    static const char* names[] = {"BlockSizeWhileResumed", "SuspendAndResume", "SetChunk", "GetChunk", "SampleRate",
                                  "Idle", "ChannelsWhileResumed"};
    return names[static_cast<int>(c)];
}
std::string caseName(const testing::TestParamInfo<HammerCase>& info)
{
    return (info.param.entry == Entry::accumulating ? "Accumulating" : "") + nameOf(info.param.call);
}
void PrintTo(const HammerCase& c, std::ostream* os) { *os << (c.entry == Entry::accumulating ? "Accumulating" : "") << nameOf(c.call); }

// A block by the host's chosen entry: the accumulating one adds to what
// the outputs hold, so they start silent.
void runBlock(HostedPlugin& plugin, Entry entry, float** inputs, float** outputs, int channels, int frames)
{
    if (entry == Entry::replacing) {
        plugin.processReplacing(inputs, outputs, frames);
        return;
    }
    for (int c = 0; c < channels; ++c)
        std::fill_n(outputs[c], frames, 0.0f);
    plugin.process(inputs, outputs, frames);
}

// A speaker arrangement of `channels`, as hosts hand one over.
struct Arrangement {
    explicit Arrangement(int channels) : record(allocateSpeakerArrangement(channels))
    {
        if (record)
            record->type = channels == 1 ? SpeakerArrangementType::mono : SpeakerArrangementType::userDefined;
    }
    ~Arrangement() { freeSpeakerArrangement(record); }
    Arrangement(const Arrangement&) = delete;
    Arrangement& operator=(const Arrangement&) = delete;
    VstSpeakerArrangement* record;
};

intptr_t setChannels(HostedPlugin& plugin, int inputs, int outputs)
{
    Arrangement in(inputs), out(outputs);
    return plugin.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(in.record), out.record);
}

float sample(size_t frame) { return static_cast<float>((frame % 9973) + 1) * 1e-4f; }

// The host's processing thread: each cycle a note on and off, a parameter
// automated and another read back, then a block, a little faster than real
// time.
class Processing {
public:
    explicit Processing(HostedPlugin& plugin, Entry entry = Entry::replacing) : plugin_(plugin), entry_(entry) {}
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
            runBlock(plugin_, entry_, ip, op, 2, block);
            cycles_.fetch_add(1);
            std::this_thread::sleep_for(microseconds(300));
        }
    }
    HostedPlugin& plugin_;
    const Entry entry_;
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

class HostCallAgainstTheHostsThreads : public testing::TestWithParam<HammerCase> {};

}  // namespace

TEST_P(HostCallAgainstTheHostsThreads, NeverCrashesAndThePlugInPlaysOnWithTheLastAutomation)
{
    const MainCall call = GetParam().call;
    const Entry entry = GetParam().entry;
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
    Processing processing(plugin, entry);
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
            case MainCall::channels:
                // Fewer and more, while the host processes on.
                EXPECT_EQ(setChannels(plugin, k % 2 ? 2 : 1, k % 2 ? 2 : 1), 1);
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
    EXPECT_EQ(setChannels(plugin, 2, 2), 1);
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
        std::thread([&] { runBlock(plugin, entry, ip, op, 2, block); }).join();
        plugin.dispatch(EffectOpcode::idle);
    }
    EXPECT_EQ(left, in);
    // In mono the layout's cables to the second channel went.
    if (call != MainCall::channels) {
        EXPECT_EQ(right, in);
    }
    EXPECT_FLOAT_EQ(plugin.getParameter(Processing::automated), processing.lastAutomated());
}

INSTANTIATE_TEST_SUITE_P(
    PluginBuilds, HostCallAgainstTheHostsThreads,
    testing::Values(HammerCase{Entry::replacing, MainCall::blockSizeWhileResumed},
                    HammerCase{Entry::replacing, MainCall::suspendAndResume},
                    HammerCase{Entry::replacing, MainCall::setChunk}, HammerCase{Entry::replacing, MainCall::getChunk},
                    HammerCase{Entry::replacing, MainCall::sampleRate}, HammerCase{Entry::replacing, MainCall::idle},
                    HammerCase{Entry::replacing, MainCall::channels},
                    HammerCase{Entry::accumulating, MainCall::blockSizeWhileResumed},
                    HammerCase{Entry::accumulating, MainCall::suspendAndResume},
                    HammerCase{Entry::accumulating, MainCall::sampleRate},
                    HammerCase{Entry::accumulating, MainCall::channels}),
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
    // And it is the layout's: its host device holds it, as its state says.
    EXPECT_NEAR(hostParameterInState(plugin, automated), static_cast<float>(lastWhileLoading) / 100.0f, 1e-3);
}

// A value the processing thread sets while a state loads waits; a state
// saved after the load, before any block or idle pass ran, holds it all
// the same.
TEST(HostThreads, AValueSetWhileAStateLoadsIsInTheStateSavedBeforeTheNextBlock)
{
    ThreadedHost host;
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    constexpr int automated = 5;
    bool waited = false;
    for (int attempt = 1; attempt <= 4 && !waited; ++attempt) {
        // A state of its own each time: one equal to the layout opens nothing.
        std::vector<uint8_t> large = layoutChunk(gainChainLayout(largeLayoutGains + attempt));
        std::atomic<bool> loading{true};
        const float value = 0.1f * static_cast<float>(attempt) + 0.03f;
        std::thread processing([&] {
            std::vector<float> in(block), left(block), right(block);
            float* ip[2] = {in.data(), in.data()};
            float* op[2] = {left.data(), right.data()};
            // A block makes this the processing thread: its set only tries.
            plugin.processReplacing(ip, op, block);
            std::this_thread::sleep_for(milliseconds(20));
            plugin.setParameter(automated, value);
            waited = loading.load();
        });
        // The state opens on this thread, as the host's main thread.
        EXPECT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(large.size()), large.data()), 1);
        loading.store(false);
        processing.join();
        if (!waited)
            continue;
        EXPECT_NEAR(hostParameterInState(plugin, automated), value, 1e-3) << "attempt " << attempt;
    }
    EXPECT_TRUE(waited) << "no set found the state still loading";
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

namespace {

// What keeps the structure busy while the host's processing thread sets
// its rate: a state the main thread opens, or the plug-in's own rebuild
// thread making the engine block the host settled on.
enum class Busy { stateLoad, rebuildThread };
std::string busyName(const testing::TestParamInfo<Busy>& info)
{
    return info.param == Busy::stateLoad ? "WhileAStateLoads" : "WhileTheRebuildThreadWorks";
}

class RateSetOnTheProcessingThread : public testing::TestWithParam<Busy> {};

}  // namespace

// A host playing in real time (a 1 kHz tone through a long chain) sets
// 48 kHz from its processing thread at a block the engine gave back
// silent, the structure busy elsewhere: the blocks after play at 48 kHz,
// whoever takes the rate (the next idle pass, the rebuild thread), not
// only after the next resume.
TEST_P(RateSetOnTheProcessingThread, IsTheRateTheBlocksRunAtOnceTheStructureIsFree)
{
    const Busy busy = GetParam();
    const int announced = busy == Busy::rebuildThread ? 1024 : 512;
    // A rebuild long enough that blocks come back silent while it runs.
    const int gains = busy == Busy::rebuildThread ? 3 * largeLayoutGains : largeLayoutGains;
    const std::vector<uint8_t> chunk = layoutChunk(toneLayout(1000.0, gains));
    const std::vector<uint8_t> second = layoutChunk(toneLayout(1000.0, gains + 1));
    // A run in which no block came back silent while the structure was busy
    // (a rebuild quicker than a block) judges nothing: it is run again.
    bool judged = false;
    constexpr int attempts = 6;
    for (int attempt = 0; attempt < attempts && !judged; ++attempt) {
        ThreadedHost host;
        host.rate = 44100;
        host.blockSize.store(announced);
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, announced);
        std::vector<uint8_t> copy = chunk;
        ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 1);
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);

        std::atomic<bool> busyNow{false}, quit{false};
        std::atomic<int64_t> setAt{-1};
        std::vector<float> heard;
        heard.reserve(44100 * 8);
        std::thread processing([&] {
            std::vector<float> in(1024, 0.0f), left(1024), right(1024);
            float* ip[2] = {in.data(), in.data()};
            float* op[2] = {left.data(), right.data()};
            auto due = Steady::now();
            int64_t pos = 0;
            while (!quit.load()) {
                // The host settles on blocks of 512 at once: its engine is
                // rebuilt for them by the rebuild thread (no idle here).
                const int n = busy == Busy::rebuildThread && busyNow.load() ? 512 : announced;
                plugin.processReplacing(ip, op, n);
                const bool silent = std::all_of(left.begin(), left.begin() + n, [](float v) { return v == 0.0f; });
                if (silent && busyNow.load() && setAt.load() < 0) {
                    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 48000.0f);
                    setAt.store(pos);
                }
                heard.insert(heard.end(), left.begin(), left.begin() + n);
                pos += n;
                due += microseconds(static_cast<int64_t>(n) * 1000000 / 44100);
                std::this_thread::sleep_until(due);
            }
        });
        std::this_thread::sleep_for(milliseconds(300));
        busyNow.store(true);
        if (busy == Busy::stateLoad) {
            copy = second;
            EXPECT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 1);
        }
        // A loaded machine may start the rebuild late.
        for (int i = 0; i < 300 && setAt.load() < 0; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        if (setAt.load() >= 0)
            std::this_thread::sleep_for(milliseconds(1500));
        quit.store(true);
        processing.join();
        if (setAt.load() < 0)
            continue;
        judged = true;
        // The last half second, in the host's frames at the rate it set.
        const std::vector<float> last(heard.end() - 24000, heard.end());
        EXPECT_NEAR(toneFrequency(last, 48000.0), 1000.0, 2.0) << "the rate set at frame " << setAt.load();
    }
    EXPECT_TRUE(judged) << "no block came back silent while the structure was busy, in " << attempts << " runs";
}

INSTANTIATE_TEST_SUITE_P(HostThreads, RateSetOnTheProcessingThread, testing::Values(Busy::stateLoad, Busy::rebuildThread),
                         busyName);

// The host's processing thread sets a parameter and runs a block while
// another thread reads the parameter over and over, as hosts do to show
// it: each value read after the block is the value set, none written over
// by a read that came between.
TEST(HostThreads, AValueSetOnTheProcessingThreadIsTheValueReadAfterTheNextBlock)
{
    ThreadedHost host;
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
    std::vector<uint8_t> chunk = layoutChunk(gainChainLayout(4));
    ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    constexpr int index = 9;
    constexpr int trials = sanitizedBuild ? 2000 : 20000;
    std::atomic<bool> quit{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!quit.load()) {
            (void)plugin.getParameter(index);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int lost = 0;
    float last = 0.0f;
    std::thread processing([&] {
        std::vector<float> in(block, 0.1f), left(block), right(block);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {left.data(), right.data()};
        for (int k = 0; k < trials; ++k) {
            last = static_cast<float>(k % 100 + 1) / 100.0f;
            plugin.setParameter(index, last);
            plugin.processReplacing(ip, op, block);
            lost += plugin.getParameter(index) != last;
        }
    });
    processing.join();
    quit.store(true);
    reader.join();
    std::printf("%d of %d values set lost, %ld reads meanwhile\n", lost, trials, reads.load());
    EXPECT_EQ(lost, 0);
    EXPECT_GT(reads.load(), trials / 10);
    EXPECT_NEAR(hostParameterInState(plugin, index), last, 1e-3);
}

namespace {

enum class Kept { blockSize, rate };
std::string keptName(const testing::TestParamInfo<Kept>& info)
{
    return info.param == Kept::blockSize ? "BlockSizeWhileResumed" : "RateWhileResumed";
}
class MidiOfSkippedBlocks : public testing::TestWithParam<Kept> {};

}  // namespace

// Blocks that come while the main thread sets a size or a rate while
// resumed are skipped (silence), each with a note that starts and ends in
// it: the notes come back in the next block that runs, each note-on with
// its note-off after it, none lost or of no length; the sound fades back
// in, and the log says what was skipped at which change.
TEST_P(MidiOfSkippedBlocks, ComeBackWithEveryNoteOffAfterItsNoteOn)
{
    ThreadedHost host;
    host.recordMidi = true;
    host.blockSize.store(block);
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
    std::vector<uint8_t> chunk = layoutChunk(thruLayout);
    ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);

    std::atomic<bool> quit{false};
    std::atomic<long> skipped{0};
    long sent = 0, steps = 0;
    // Where each block began, to place what came back.
    std::vector<int64_t> starts;
    std::vector<size_t> receivedBefore;
    starts.reserve(1 << 20);
    receivedBefore.reserve(1 << 20);
    std::thread processing([&] {
        std::vector<float> in(block, 0.5f), left(block), right(block);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {left.data(), right.data()};
        VstMidiEvent notes[2] = {};
        VstEventsBlock<2> events;
        int64_t pos = 0;
        // Blocks of the smaller size announced, so none is beyond it.
        constexpr int frames = block;
        bool wasSilent = false;
        for (long k = 0; !quit.load(); ++k) {
            const bool playing = k % 2 == 0;
            for (int i = 0; i < 2; ++i) {
                notes[i].type = EventType::midi;
                notes[i].byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
                notes[i].deltaFrames = i == 0 ? 10 : 90;
                notes[i].midiData[0] = static_cast<char>(i == 0 ? 0x90 : 0x80);
                notes[i].midiData[1] = static_cast<char>(20 + (k / 2) % 100);
                notes[i].midiData[2] = static_cast<char>(i == 0 ? 100 : 0);
                events.events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
            }
            // A note in every other block, so a note's off never meets
            // the next one's on.
            events.numEvents = playing ? 2 : 0;
            if (playing) {
                plugin.dispatch(EffectOpcode::processEvents, 0, 0, events.asEvents());
                ++sent;
            }
            starts.push_back(pos);
            receivedBefore.push_back(host.midiReceived.size());
            plugin.processReplacing(ip, op, frames);
            const bool silent = std::all_of(left.begin(), left.begin() + frames, [](float v) { return v == 0.0f; });
            if (silent)
                skipped.fetch_add(1);
            // Back from silence, the input (0.5) fades in: no step.
            else if (wasSilent && std::fabs(left[0]) > 0.05f)
                ++steps;
            wasSilent = silent;
            pos += frames;
            std::this_thread::sleep_for(microseconds(200));
        }
        // A few blocks more for what waited.
        for (int i = 0; i < 8; ++i) {
            starts.push_back(pos);
            receivedBefore.push_back(host.midiReceived.size());
            plugin.processReplacing(ip, op, frames);
            pos += frames;
        }
    });
    const bool rate = GetParam() == Kept::rate;
    const size_t told = pluginErrorLines("frame(s) of the host's blocks were skipped");
    for (int k = 0; k < mainCalls || (skipped.load() < 10 && k < 20 * mainCalls); ++k) {
        if (rate) {
            plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, k % 2 ? 44100.0f : 48000.0f);
        } else {
            const int size = k % 2 ? 2 * block : block;
            host.blockSize.store(size);
            plugin.dispatch(EffectOpcode::setBlockSize, 0, size);
        }
        std::this_thread::sleep_for(microseconds(500 + (k * 37) % 1500));
    }
    quit.store(true);
    processing.join();
    ASSERT_GT(skipped.load(), 0) << "no block was kept out";
    // Each event at its frame from the start, by the block it came in.
    std::vector<std::pair<int64_t, std::array<int, 4>>> back;
    for (size_t b = 0; b < starts.size(); ++b) {
        const size_t end = b + 1 < receivedBefore.size() ? receivedBefore[b + 1] : host.midiReceived.size();
        for (size_t i = receivedBefore[b]; i < end; ++i)
            back.push_back({starts[b] + host.midiReceived[i][0], host.midiReceived[i]});
    }
    long ons = 0, offs = 0, short_ = 0;
    std::array<int64_t, 128> on;
    on.fill(-1);
    for (const auto& [frame, m] : back) {
        const int key = m[2];
        if (m[1] == 0x90 && m[3] > 0) {
            ++ons;
            on[static_cast<size_t>(key)] = frame;
        } else if (m[1] == 0x80 || m[1] == 0x90) {
            ++offs;
            if (on[static_cast<size_t>(key)] < 0 || frame <= on[static_cast<size_t>(key)])
                ++short_;
            on[static_cast<size_t>(key)] = -1;
        }
    }
    std::printf("%ld notes sent, %ld blocks skipped: %ld on, %ld off, %ld of no length or without an on\n", sent,
                skipped.load(), ons, offs, short_);
    EXPECT_EQ(ons, sent);
    EXPECT_EQ(offs, sent);
    EXPECT_EQ(short_, 0);
    EXPECT_EQ(steps, 0) << "blocks after a skipped one that start with a step";
    // What was skipped is said, naming the change.
    EXPECT_GT(pluginErrorLines(rate ? "were skipped (silence, their MIDI kept for the next block) while the host set a rate"
                                    : "were skipped (silence, their MIDI kept for the next block) while the host set a block size",
                               told, 2000),
              told);
}

INSTANTIATE_TEST_SUITE_P(HostThreads, MidiOfSkippedBlocks, testing::Values(Kept::blockSize, Kept::rate), keptName);

namespace {

// A host whose main thread finds the plug-in's blocks kept out at a known
// moment: the plug-in's init, which a block size, channels or a resume set
// while resumed run with the blocks kept out, asks the host for its
// version, and this host first runs `whileKeptOut` (once) in its answer.
class KeepingOutHost : public ThreadedHost {
public:
    intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override
    {
        if (opcode == HostOpcode::getVendorVersion && whileKeptOut)
            std::exchange(whileKeptOut, {})();
        return ThreadedHost::hostCallback(effect, opcode, index, value, ptr, opt);
    }
    std::function<void()> whileKeptOut;
};

struct Note {
    bool on;
    int frame;
    int key = 60;
};

// The thru layout played block by block, each block on a thread of its own
// as a host's processing comes (this thread stays the host's main thread):
// every input plays 0.5, and what output channel 0 gave and the MIDI the
// host got back, at frames from the start, are kept. With one output in
// use, the second channel's buffer holds 7 before each block, and a block
// that changes it is counted.
struct ThruPlay {
    KeepingOutHost host;
    HostedPlugin plugin;
    Entry entry = Entry::replacing;
    int64_t position = 0;
    std::vector<float> heard;
    std::vector<std::pair<int64_t, std::array<int, 4>>> midi;
    int outputs = 2;
    int channelTakenAwayWritten = 0;

    bool start(Entry e, int announced, const std::string& layout = thruLayout)
    {
        entry = e;
        host.recordMidi = true;
        host.blockSize.store(announced);
        if (!plugin.load(pluginPath("modletvst"), &host))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, announced);
        std::vector<uint8_t> chunk = layoutChunk(layout);
        if (plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()) != 1)
            return false;
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        return true;
    }
    void setBlockSize(int size)
    {
        host.blockSize.store(size);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, size);
    }
    // One block of `frames` with the notes that come in it: its output
    // channel 0.
    std::vector<float> block(int frames, const std::vector<Note>& notes = {})
    {
        std::vector<float> out;
        std::thread([&] {
            std::vector<float> in(static_cast<size_t>(frames), 0.5f), left(in.size()), right(in.size(), 7.0f);
            float* ip[2] = {in.data(), in.data()};
            float* op[2] = {left.data(), right.data()};
            std::vector<VstMidiEvent> events(notes.size());
            VstEventsBlock<8> list;
            for (size_t i = 0; i < notes.size() && i < 8; ++i) {
                events[i].type = EventType::midi;
                events[i].byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
                events[i].deltaFrames = notes[i].frame;
                events[i].midiData[0] = static_cast<char>(notes[i].on ? 0x90 : 0x80);
                events[i].midiData[1] = static_cast<char>(notes[i].key);
                events[i].midiData[2] = static_cast<char>(notes[i].on ? 100 : 0);
                list.events[i] = reinterpret_cast<VstEvent*>(&events[i]);
            }
            list.numEvents = static_cast<int32_t>(std::min<size_t>(notes.size(), 8));
            if (list.numEvents > 0)
                plugin.dispatch(EffectOpcode::processEvents, 0, 0, list.asEvents());
            const size_t before = host.midiReceived.size();
            runBlock(plugin, entry, ip, op, outputs, frames);
            if (outputs < 2 && std::any_of(right.begin(), right.end(), [](float v) { return v != 7.0f; }))
                ++channelTakenAwayWritten;
            for (size_t i = before; i < host.midiReceived.size(); ++i)
                midi.push_back({position + host.midiReceived[i][0], host.midiReceived[i]});
            out = left;
        }).join();
        position += frames;
        heard.insert(heard.end(), out.begin(), out.end());
        return out;
    }
    // Whether the tone the blocks play comes to `hz` at `rate` (within 2 Hz
    // over its last 8,192 frames), blocks of `frames` and idle calls
    // given meanwhile, within a limit a loaded machine keeps.
    bool playsTone(double hz, double rate, int frames)
    {
        const size_t from = heard.size();
        for (const auto end = Steady::now() + std::chrono::seconds(20); Steady::now() < end;) {
            block(frames);
            plugin.dispatch(EffectOpcode::idle);
            if (heard.size() >= from + 8192 &&
                std::fabs(toneFrequency(std::vector<float>(heard.end() - 8192, heard.end()), rate) - hz) < 2.0)
                return true;
        }
        return false;
    }
    // A block that comes while `call` keeps the blocks out: its output.
    std::vector<float> keptOut(int frames, const std::vector<Note>& notes, const std::function<void()>& call)
    {
        std::vector<float> out;
        bool ran = false;
        host.whileKeptOut = [&] {
            out = block(frames, notes);
            ran = true;
        };
        call();
        host.whileKeptOut = {};
        EXPECT_TRUE(ran) << "the call made no init while the blocks were kept out";
        return out;
    }
};

// The thru layout through the host device that reads the layout's latency
// and tail from two inputs more (left unconnected: none), whose ports stay
// as they are when the host changes the channels.
const char thruWithLatencyInputsLayout[] = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<BoardLayout>
<ModletGroup id="Thru" displayName="Thru" zoom="1" processingMode="process" version="1.0">
<Modlet id="HostIO" type="SlaveDuplex_1" displayName="Host I/O" processingMode="process">
<ChannelConfig numSampleIn="4" numSampleOut="2" numMidiIn="1" numMidiOut="1" numFreqIn="0" numFreqOut="0" numMagIn="0" numMagOut="0"/>
</Modlet>
<Link producerId="HostIO" producerChannel="0" listenerId="HostIO" listenerChannel="0"/>
<Link producerId="HostIO" producerChannel="1" listenerId="HostIO" listenerChannel="1"/>
<Link producerId="HostIO" producerChannel="2" listenerId="HostIO" listenerChannel="4"/>
</ModletGroup>
</BoardLayout>
)";

bool silent(const std::vector<float>& block)
{
    return std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; });
}

constexpr char skippedLine[] = "frame(s) of the host's blocks were skipped";

class AroundAKeptOutBlock : public testing::TestWithParam<Entry> {};

std::string entryName(const testing::TestParamInfo<Entry>& info)
{
    return info.param == Entry::replacing ? "ProcessReplacing" : "Accumulating";
}

}  // namespace

// A note whose on comes late in a block and whose off early in the next,
// either of the two kept out while the host sets a block size while
// resumed: what came in the kept-out block waits for the next that runs,
// and the host gets the note-off after its note-on, by either entry. The
// frames skipped are said once, at that change, not again at a suspend
// and a resume after it.
TEST_P(AroundAKeptOutBlock, ANoteAcrossItComesBackWithItsOffAfterItsOn)
{
    for (const bool onKeptOut : {true, false}) {
        SCOPED_TRACE(onKeptOut ? "the note-on's block kept out" : "the note-off's block kept out");
        ThruPlay p;
        ASSERT_TRUE(p.start(GetParam(), 256));
        for (int k = 0; k < 4; ++k)
            p.block(256);
        const size_t told = pluginErrorLines(skippedLine);
        const size_t toldForSizes = pluginErrorLines("while the host set a block size while resumed");
        const size_t toldForSuspends = pluginErrorLines("while the host suspended the plug-in");
        const size_t toldForResumes = pluginErrorLines("while the host resumed the plug-in");
        const Note on{true, 250}, off{false, 5};
        if (onKeptOut) {
            EXPECT_TRUE(silent(p.keptOut(256, {on}, [&] { p.setBlockSize(512); })));
            p.block(512, {off});
        } else {
            p.block(256, {on});
            EXPECT_TRUE(silent(p.keptOut(256, {off}, [&] { p.setBlockSize(512); })));
            p.block(512);
        }
        for (int k = 0; k < 3; ++k)
            p.block(512);
        ASSERT_EQ(p.midi.size(), 2u);
        EXPECT_EQ(p.midi[0].second[1], 0x90);
        EXPECT_EQ(p.midi[1].second[1], 0x80);
        EXPECT_LT(p.midi[0].first, p.midi[1].first) << "the note-off came at or before its note-on";

        // A suspend and a resume with no block kept out say nothing; the
        // next change that skips a block says its own.
        EXPECT_EQ(pluginErrorLines(skippedLine, told, 4000), told + 1);
        p.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
        p.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        p.block(512);
        EXPECT_TRUE(silent(p.keptOut(512, {}, [&] { p.setBlockSize(256); })));
        EXPECT_EQ(pluginErrorLines(skippedLine, told + 1, 4000), told + 2);
        EXPECT_EQ(pluginErrorLines("while the host set a block size while resumed"), toldForSizes + 2);
        EXPECT_EQ(pluginErrorLines("while the host suspended the plug-in"), toldForSuspends);
        EXPECT_EQ(pluginErrorLines("while the host resumed the plug-in"), toldForResumes);
    }
}

// After a kept-out block the output fades in over 5 ms, also in blocks
// shorter than that, by either entry: no block starts with a step, and the
// input comes back whole once the fade is over. Blocks of a power of two
// from 32 run directly after it; those below 32 and of 100 through the
// re-blocking, whose delay's silence the fade waits through (any size a
// host may send).
TEST_P(AroundAKeptOutBlock, ShortBlocksAfterItFadeInWithoutAStep)
{
    for (const int frames : {1, 7, 16, 32, 64, 100, 128}) {
        SCOPED_TRACE("blocks of " + std::to_string(frames));
        ThruPlay p;
        ASSERT_TRUE(p.start(GetParam(), 2 * frames));
        for (int k = 0; k < 40; ++k)
            p.block(frames);
        ASSERT_EQ(p.heard.back(), 0.5f) << "the input plays";
        EXPECT_TRUE(silent(p.keptOut(frames, {}, [&] { p.setBlockSize(frames); })));
        const size_t from = p.heard.size();
        // The fade's 221 frames at 44.1 kHz, and the re-blocking's delay.
        while (p.heard.size() < from + 1024)
            p.block(frames);
        float largest = 0.0f;
        size_t at = 0;
        for (size_t i = from; i < p.heard.size(); ++i)
            if (const float step = std::fabs(p.heard[i] - p.heard[i - 1]); step > largest) {
                largest = step;
                at = i - from;
            }
        // A raised cosine of 0.5 over 220 frames rises by 0.0036 a frame at most.
        EXPECT_LT(largest, 0.008f) << "a step at frame " << at << " after the kept-out block";
        EXPECT_EQ(p.heard.back(), 0.5f) << "the fade never ended";
    }
}

// A size set between two blocks while resumed (none kept out), in a host
// playing in real time, by either entry. Where the new engine block
// re-blocks the host's (16 and 100 frames), the re-blocking made again
// starts with its delay's silence and the sound comes back over the fade
// where that silence ends, not at full level; where it runs the host's
// blocks directly (128), the sound goes on as it comes, no fade.
TEST_P(AroundAKeptOutBlock, ASizeSetBetweenTwoBlocksComesBackAfterItsDelayWithoutAStep)
{
    for (const int frames : {16, 100, 128}) {
        SCOPED_TRACE("blocks of " + std::to_string(frames));
        const bool direct = frames == 128;
        ThruPlay p;
        ASSERT_TRUE(p.start(GetParam(), 2 * frames));
        for (int k = 0; k < 40; ++k)
            p.block(frames);
        ASSERT_EQ(p.heard.back(), 0.5f) << "the input plays";
        p.setBlockSize(frames);
        const size_t from = p.heard.size();
        while (p.heard.size() < from + 1024)
            p.block(frames);
        if (direct) {
            const auto low = std::min_element(p.heard.begin() + static_cast<long>(from), p.heard.end());
            EXPECT_EQ(*low, 0.5f) << "a dip at frame " << low - p.heard.begin() - static_cast<long>(from);
            continue;
        }
        // Known fault, left open: at the change itself the output drops
        // from 0.5 to the delay's silence at once (a step of 0.5), what the
        // old re-blocking had not given out yet going with it. Only what
        // comes after that first frame is judged here.
        ASSERT_EQ(p.heard[from], 0.0f) << "the new re-blocking no longer starts with its delay's silence";
        float largest = 0.0f;
        size_t at = 0;
        for (size_t i = from + 1; i < p.heard.size(); ++i)
            if (const float step = std::fabs(p.heard[i] - p.heard[i - 1]); step > largest) {
                largest = step;
                at = i - from;
            }
        EXPECT_LT(largest, 0.008f) << "a step at frame " << at << " after the size was set";
        EXPECT_EQ(p.heard.back(), 0.5f) << "the fade never ended";
    }
}

// A host that sets the channels while resumed, its blocks through the
// re-blocking (441 frames, an engine block of 512 behind them): at each
// change the MIDI the re-blocking holds, both ways, comes back after it,
// every note-on with its note-off after it; and once the host has taken a
// channel away no block writes it, not even one kept out while the change
// is made.
TEST_P(AroundAKeptOutBlock, ChannelsSetWhileResumedKeepTheReblockingsMIDIAndLeaveAChannelTakenAway)
{
    ThruPlay p;
    ASSERT_TRUE(p.start(GetParam(), 441, thruWithLatencyInputsLayout));
    constexpr int notes = 100;
    for (int k = 0; k < notes; ++k) {
        const int key = 20 + k;
        p.block(441, {{true, 10, key}, {false, 300, key}});
        if (k % 3 != 2)
            continue;
        // Fewer channels while a block is kept out, or more again.
        const int channels = p.outputs == 2 ? 1 : 2;
        auto change = [&] { EXPECT_EQ(setChannels(p.plugin, channels, channels), 1); };
        if (channels == 1) {
            p.outputs = 1;
            EXPECT_TRUE(silent(p.keptOut(441, {}, change)));
        } else {
            change();
            p.outputs = 2;
        }
    }
    for (int k = 0; k < 6; ++k)
        p.block(441);
    EXPECT_EQ(p.channelTakenAwayWritten, 0) << "blocks wrote the channel the host took away";
    std::array<int64_t, 128> on;
    on.fill(-1);
    int ons = 0, offs = 0, hung = 0, short_ = 0;
    for (const auto& [frame, m] : p.midi) {
        const auto key = static_cast<size_t>(m[2]);
        if (m[1] == 0x90) {
            ++ons;
            hung += on[key] >= 0;
            on[key] = frame;
        } else if (m[1] == 0x80) {
            ++offs;
            short_ += on[key] < 0 || frame <= on[key];
            on[key] = -1;
        }
    }
    hung += static_cast<int>(std::count_if(on.begin(), on.end(), [](int64_t f) { return f >= 0; }));
    EXPECT_EQ(ons, notes);
    EXPECT_EQ(offs, notes);
    EXPECT_EQ(hung, 0) << "notes left on";
    EXPECT_EQ(short_, 0) << "note-offs at or before their note-on";
}

// The host's processing thread sets rates while its main thread holds the
// structure (a block size set while resumed, its blocks kept out): each
// set returns while the structure is held, none made there, and the blocks
// after run at the rate it set last, also one set back to the rate the
// engine runs at before the one asked for was taken, and but for a rate the
// main thread set since. A host in real time has the rate taken where the
// structure is free first (an idle pass, the rebuild thread); one that
// processes on its user thread (Audacity), by its next block.
TEST_P(AroundAKeptOutBlock, RatesSetOnTheProcessingThreadReturnAtOnceAndTheLastIsTheBlocksRate)
{
    struct Row {
        const char* what;
        std::vector<float> rates;
        int level;
        float mainThreadAfter = 0.0f;  // set on the main thread after the call
    };
    const Row rows[] = {
        {"48 kHz", {48000.0f}, ProcessLevel::realtime},
        {"48 kHz on the user thread", {48000.0f}, ProcessLevel::user},
        {"48 kHz, then 44.1 kHz again, on the user thread", {48000.0f, 44100.0f}, ProcessLevel::user},
        {"48 kHz on the user thread, then 44.1 kHz on the main thread", {48000.0f}, ProcessLevel::user, 44100.0f},
    };
    // A run in which the rebuild thread took the processing thread's rate
    // before the main thread set its own judges nothing of the main
    // thread's: it is run again.
    size_t judged = 0;
    for (int attempt = 0; judged < std::size(rows) && attempt < 20; ++attempt) {
        const Row& r = rows[judged];
        SCOPED_TRACE(r.what);
        ThruPlay p;
        p.host.processLevel = r.level;
        ASSERT_TRUE(p.start(GetParam(), 512, toneLayout(1000.0, 1)));
        for (int k = 0; k < 8; ++k)
            p.block(512);
        ASSERT_NEAR(toneFrequency(p.heard, 44100.0), 1000.0, 2.0);
        std::future<void> sets;
        std::atomic<bool> returned{false};
        bool waited = false;
        p.host.whileKeptOut = [&] {
            sets = std::async(std::launch::async, [&] {
                std::vector<float> in(512), left(512), right(512);
                float* ip[2] = {in.data(), in.data()};
                float* op[2] = {left.data(), right.data()};
                // Kept out, as any block now: it makes this the processing thread.
                runBlock(p.plugin, p.entry, ip, op, 2, 512);
                for (const float rate : r.rates)
                    p.plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, rate);
                returned.store(true);
            });
            waited = sets.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
        };
        p.setBlockSize(1024);
        p.host.whileKeptOut = {};
        sets.wait();
        ASSERT_TRUE(returned.load());
        ASSERT_FALSE(waited) << "a rate set on the processing thread waited for the structure";
        if (r.mainThreadAfter > 0.0f) {
            const size_t remade = pluginLogLines("I:", "set while resumed");
            p.plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, r.mainThreadAfter);
            if (pluginLogLines("I:", "set while resumed") > remade)
                continue;
        }
        ++judged;
        const float last = r.mainThreadAfter > 0.0f ? r.mainThreadAfter : r.rates.back();
        if (r.level == ProcessLevel::user) {
            // The next block took it: the blocks from the second on (well
            // under the quarter second of audio that would make the pace
            // count) play at that rate.
            p.block(1024);
            const size_t from = p.heard.size();
            for (int k = 0; k < 7; ++k)
                p.block(1024);
            EXPECT_NEAR(toneFrequency(std::vector<float>(p.heard.begin() + static_cast<long>(from), p.heard.end()), last),
                        1000.0, 2.0)
                << "the blocks right after run at another rate";
        } else {
            EXPECT_TRUE(p.playsTone(1000.0, last, 1024)) << "the blocks run at another rate";
        }
    }
    EXPECT_EQ(judged, std::size(rows)) << "the rebuild thread took the processing thread's rate first in every run";
}

INSTANTIATE_TEST_SUITE_P(HostThreads, AroundAKeptOutBlock, testing::Values(Entry::replacing, Entry::accumulating),
                         entryName);

// A block size set while resumed makes the buffers, the re-blocking and
// the router again, and what the host hears after it comes in from the
// silence it heard last, wherever the new router's first sound falls: a
// block kept out before a router that starts with its delay's silence
// (the fade waits for the sound), or a router made between two blocks
// after the silence a hand-over starts with. Before, the fade was spent
// on the silence, or there was none, and the sound came back at full
// level from its first frame. A silence of the layout's own beyond that
// delay is not waited through: a sound long after comes as it is.
TEST(HostThreads, TheSoundAfterABlockSizeSetWhileResumedComesInFromSilence)
{
    const struct Row {
        const char* what;
        int announced;
        std::vector<int> before;  // host blocks before the change
        int set;                  // the size set while resumed
        bool skipped;             // a block comes while blocks are kept out
        int after;                // host blocks after the change
        // Blocks after the change whose input is silent, as all before it
        // (0: the input plays throughout).
        int quiet = 0;
        // An output the host hands no buffer for (-1: none); the other is
        // heard.
        int noBuffer = -1;
    } rows[] = {
        {"441 set to 1000, a block kept out, the new delay's silence after it", 441, {441, 441, 441, 441}, 1000, true,
         441},
        {"300 set to 600, a block kept out", 300, {300, 300, 300}, 600, true, 300},
        {"512 left for 256, then 256 set between two blocks", 512, {512, 512, 512, 256}, 256, false, 256},
        {"441 set to 1000 while the input is silent, a block kept out, a sound 6 blocks later", 441,
         {441, 441, 441}, 1000, true, 441, 6},
        {"441 set to 1000, a block kept out, no buffer for the left output", 441, {441, 441}, 1000, true, 441, 0, 0},
        {"512 left for 256, then 256 set, no buffer for the right output", 512, {512, 256}, 256, false, 256, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        KeepingOutHost host;
        host.blockSize.store(r.announced);
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, r.announced);
        const std::vector<uint8_t> chunk = layoutChunk(thruLayout);
        ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                                  const_cast<uint8_t*>(chunk.data())),
                  1);
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        std::vector<float> in(2048, r.quiet > 0 ? 0.0f : 0.5f), left(2048), right(2048);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {r.noBuffer == 0 ? nullptr : left.data(), r.noBuffer == 1 ? nullptr : right.data()};
        const std::vector<float>& out = r.noBuffer == 0 ? right : left;
        std::vector<float> heard;
        // Each block on a thread of the host's processing, never on the
        // main thread that sets the size.
        auto play = [&](int frames) {
            std::thread([&] { plugin.processReplacing(ip, op, frames); }).join();
            heard.insert(heard.end(), out.begin(), out.begin() + frames);
        };
        for (int n : r.before)
            play(n);
        const size_t change = heard.size();
        int skipped = 0;
        if (r.skipped)
            host.whileKeptOut = [&] {
                // As the host's processing thread, which never keeps blocks out.
                std::thread([&] {
                    plugin.processReplacing(ip, op, r.after);
                    skipped += std::all_of(out.begin(), out.begin() + r.after, [](float v) { return v == 0.0f; });
                    heard.insert(heard.end(), out.begin(), out.begin() + r.after);
                }).join();
            };
        host.blockSize.store(r.set);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, r.set);
        EXPECT_EQ(skipped, r.skipped ? 1 : 0) << "the block that came during the change was kept out";
        for (int i = 0; i < 12; ++i) {
            if (i == r.quiet)
                std::fill(in.begin(), in.end(), 0.5f);
            play(r.after);
        }
        // The input (0.5) fades in out of silence: never a frame far from
        // silence right after one of it.
        long jumps = 0;
        size_t first = 0;
        for (size_t i = std::max<size_t>(change, 1); i < heard.size(); ++i)
            if (heard[i - 1] == 0.0f && std::fabs(heard[i]) > 0.05f && jumps++ == 0)
                first = i;
        EXPECT_EQ(jumps, r.quiet > 0 ? 1 : 0) << "the first out of silence at frame " << first - change << " after the change";
        if (r.quiet > 0) {
            EXPECT_FLOAT_EQ(heard[first], 0.5f) << "the sound long after the change, at frame " << first - change;
        }
        EXPECT_FLOAT_EQ(heard.back(), 0.5f) << "the sound came back";
    }
}

// Every opcode of the dispatcher is a row of the engine owner's table of
// ways in, and each is called from the host's main thread at random times
// against blocks by both entries, MIDI, automation and idle calls: the
// process survives, clean under the sanitizers, and the plug-in plays its
// layout after. An opcode added to the dispatcher's list and not to the
// table fails here. (The editor's open and close need a host window: the
// editor tests open it in one.)
TEST(HostThreads, EveryOpcodeIsAWayInOfTheOwnersTableAndHoldsAgainstTheBlocks)
{
    for (const auto& op : EffectOpcode::all) {
        const auto row = std::find_if(std::begin(waysIn), std::end(waysIn),
                                      [&](const WayIn& w) { return w.opcode == op.number; });
        ASSERT_NE(row, std::end(waysIn)) << "opcode " << op.name << " is no way in of the table";
        EXPECT_STREQ(row->call, op.name);
        EXPECT_STRNE(row->thread, "");
        EXPECT_STRNE(row->waits, "");
    }
    for (const WayIn& w : waysIn) {
        const bool known = w.opcode < 0 || std::any_of(std::begin(EffectOpcode::all), std::end(EffectOpcode::all),
                                                       [&](const auto& op) { return op.number == w.opcode; });
        EXPECT_TRUE(known) << w.call;
    }

    for (const Entry entry : {Entry::replacing, Entry::accumulating}) {
        SCOPED_TRACE(entry == Entry::replacing ? "processReplacing" : "process");
        ThreadedHost host;
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
        const std::vector<uint8_t> layout = layoutChunk(gainChainLayout(8));
        std::vector<uint8_t> copy = layout;
        ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 1);
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        Processing processing(plugin, entry);
        processing.start();
        {
            GuiIdle gui(plugin);
            std::mt19937 random(7);
            std::uniform_int_distribution<int> pause(0, 600);
            Arrangement mono(1), stereo(2);
            for (int round = 0; round < (sanitizedBuild ? 3 : 10); ++round)
                for (const auto& op : EffectOpcode::all) {
                    alignas(16) static char scratch[4096];
                    std::memset(scratch, 0, sizeof scratch);
                    switch (op.number) {
                    case EffectOpcode::close:
                    case EffectOpcode::editOpen:
                    case EffectOpcode::editClose:
                        continue;
                    case EffectOpcode::setSampleRate:
                        plugin.dispatch(op.number, 0, 0, nullptr, round % 2 ? 44100.0f : 48000.0f);
                        break;
                    case EffectOpcode::setBlockSize: {
                        const int size = round % 2 ? 512 : 256;
                        host.blockSize.store(size);
                        plugin.dispatch(op.number, 0, size);
                        break;
                    }
                    case EffectOpcode::mainsChanged:
                        plugin.dispatch(op.number, 0, 0);
                        plugin.dispatch(op.number, 0, 1);
                        break;
                    case EffectOpcode::setChunk:
                        copy = layout;
                        plugin.dispatch(op.number, 0, static_cast<intptr_t>(copy.size()), copy.data());
                        break;
                    case EffectOpcode::setSpeakerArrangement: {
                        VstSpeakerArrangement* a = round % 2 ? stereo.record : mono.record;
                        plugin.dispatch(op.number, 0, reinterpret_cast<intptr_t>(a), a);
                        break;
                    }
                    case EffectOpcode::getSpeakerArrangement:
                        plugin.dispatch(op.number, 0, reinterpret_cast<intptr_t>(scratch), scratch + 64);
                        break;
                    case EffectOpcode::canDo:
                        plugin.dispatch(op.number, 0, 0, const_cast<char*>("receiveVstEvents"));
                        break;
                    case EffectOpcode::processEvents: {
                        // From this thread while the blocks take theirs.
                        VstMidiEvent note{};
                        note.type = EventType::midi;
                        note.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
                        note.midiData[0] = static_cast<char>(0x90);
                        note.midiData[1] = 64;
                        note.midiData[2] = 90;
                        VstEventsBlock<1> events;
                        events.numEvents = 1;
                        events.events[0] = reinterpret_cast<VstEvent*>(&note);
                        plugin.dispatch(op.number, 0, 0, events.asEvents());
                        break;
                    }
                    default:
                        // Room for whatever the opcode writes (texts, pins, records, pointers).
                        plugin.dispatch(op.number, 0, 0, scratch);
                        break;
                    }
                    std::this_thread::sleep_for(microseconds(pause(random)));
                }
        }
        processing.stop();
        // Resumed afresh in stereo, the chain hands the host's input back.
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
        EXPECT_EQ(setChannels(plugin, 2, 2), 1);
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
            // On a thread of its own: this one stays the host's main thread.
            std::thread([&] { runBlock(plugin, entry, ip, op, 2, block); }).join();
        }
        // (In mono the layout's cables to the second channel went.)
        EXPECT_EQ(left, in);
    }
}

// Every value the dispatcher could be sent, 0 to 127 and beyond (a
// negative one, the first past the table, the host-specific ones seen in
// the wild, the extremes): each the dispatcher handles is a row of the
// owner's table. The walk asks the dispatcher itself, not the list of
// opcodes it is meant to handle, so a case added to it alone fails here.
TEST(HostThreads, EveryOpcodeTheDispatcherHandlesIsARowOfTheOwnersTable)
{
    ThreadedHost host;
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    const vst2::PluginBase* base = vst2::PluginBase::fromEffect(plugin.effect());
    ASSERT_NE(base, nullptr);
    std::vector<int32_t> values;
    for (int32_t v = 0; v < 128; ++v)
        values.push_back(v);
    for (int32_t v : {-1, 128, 255, 256, 1000, 0x10000, static_cast<int32_t>(0xdeadbeefu), 0x7fffffff,
                      static_cast<int32_t>(0x80000000u)})
        values.push_back(v);
    int handled = 0;
    for (int32_t v : values) {
        // (-1 in the table is an entry other than the dispatcher's.)
        const bool row = v >= 0 && std::any_of(std::begin(waysIn), std::end(waysIn),
                                               [&](const WayIn& w) { return w.opcode == v; });
        if (row) {
            ++handled;
            continue;
        }
        // No row: the dispatcher must answer it as none of its own, with
        // nothing for the call to write into.
        const uint64_t before = base->unhandledOpcodeCalls();
        plugin.dispatch(v, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(base->unhandledOpcodeCalls(), before + 1)
            << "the dispatcher handles opcode " << v << ", which no row of the owner's table names";
    }
    EXPECT_EQ(handled, static_cast<int>(std::size(EffectOpcode::all)));
}

namespace {

// Host parameters linked to the first two gains of a chain (the layout's
// host I/O module's parameter links), and the address of each gain's
// amplitude in the OSC server's space.
constexpr int linkedParameter = 3;
constexpr int markerParameter = 4;
const char linkedAddress[] = "/Gain_0/Amplitude";
const char markerAddress[] = "/Gain_1/Amplitude";

std::string linkedChainLayout(int gains)
{
    std::string t = gainChainLayout(gains);
    const std::string links = "<ParameterLink producerId=\"HostIO\" producerParamId=\"" +
                              std::to_string(linkedParameter) +
                              "\" listenerId=\"Gain0\" listenerParamId=\"0\"/>\n"
                              "<ParameterLink producerId=\"HostIO\" producerParamId=\"" +
                              std::to_string(markerParameter) + "\" listenerId=\"Gain1\" listenerParamId=\"0\"/>\n";
    t.insert(t.rfind("</BoardLayout>"), links);
    return t;
}

// The host of the OSC cases: counts the automation it is told, by
// parameter, on whatever thread it comes.
class AutomatedHost : public ThreadedHost {
public:
    intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override
    {
        if (opcode == HostOpcode::automate && index >= 0 && index < static_cast<int32_t>(told.size())) {
            told[static_cast<size_t>(index)].fetch_add(1);
            return 1;
        }
        return ThreadedHost::hostCallback(effect, opcode, index, value, ptr, opt);
    }
    long toldOf(int index) const { return told[static_cast<size_t>(index)].load(); }
    std::array<std::atomic<long>, 16> told{};
};

// The plug-in with the OSC server of its process listening on a free
// port, playing a linked chain, resumed.
struct OSCPlugin {
    AutomatedHost host;
    HostedPlugin plugin;
    int port = 0;
    std::vector<uint8_t> chunks[2] = {layoutChunk(linkedChainLayout(16)), layoutChunk(linkedChainLayout(17))};

    // The settings the plug-in reads when it starts, in a folder of this
    // test's own: the program's other tests run beside it in other
    // processes and share its home (one's port would start another's
    // server, and each would listen where the other sends).
    bool start()
    {
        port = freeUdpPort();
        configDir = std::filesystem::path(tempPath("config"));
        std::filesystem::create_directories(configDir);
        setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
        openSettingsFile(defaultSettingsPath());
        writeConfigInt("OSC.server", 1);
        writeConfigInt("OSC.serverPortPlugin", port);
        if (!flushConfig() || !plugin.load(pluginPath("modletvst"), &host))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
        if (!open(0))
            return false;
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        return true;
    }
    bool open(int which)
    {
        std::vector<uint8_t> copy = chunks[which];
        return plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()) == 1;
    }
    void send(const char* address, float db)
    {
        const std::vector<unsigned char> m = oscMessage(address, {OSCClientArgument::fromFloat(db)});
        out.sendTo(port, m.data(), m.size());
    }
    // A value sent to `address` (whose parameter is linked to `index`) is
    // told to the host: the receive thread runs and reaches the layout in
    // place. Values from `db` up, one more each try, so each differs.
    bool reaches(const char* address, int index, float db)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const long before = host.toldOf(index);
            send(address, db + 0.125f * static_cast<float>(attempt));
            if (waitFor([&] { return host.toldOf(index) > before; }, 400))
                return true;
        }
        return false;
    }
    ~OSCPlugin()
    {
        removeConfigKey("OSC.server");
        removeConfigKey("OSC.serverPortPlugin");
        flushConfig();
        std::error_code ec;
        std::filesystem::remove_all(configDir.parent_path(), ec);
    }
    std::filesystem::path configDir;
    UdpSocket out;
};

}  // namespace

// OSC values come 0.3 ms apart to a gain's amplitude while the host's main
// thread opens one state after another over the layout, and its
// processing thread plays: the receive thread changes no module while a
// load replaces it (clean under ThreadSanitizer), and the layout in place
// after takes the next value.
TEST(HostThreadsOSC, ValuesSentWhileTheHostLoadsStatesOverTheModuleLandOnTheLayoutInPlace)
{
    OSCPlugin p;
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.reaches(linkedAddress, linkedParameter, 1.0f)) << "no OSC value reached the layout";
    Processing processing(p.plugin);
    processing.start();
    std::atomic<bool> quit{false};
    std::atomic<long> sent{0};
    std::thread sender([&] {
        UdpSocket out;
        for (long k = 0; !quit.load(); ++k) {
            const std::vector<unsigned char> m =
                oscMessage(linkedAddress, {OSCClientArgument::fromFloat(static_cast<float>(k % 40) - 30.0f)});
            out.sendTo(p.port, m.data(), m.size());
            sent.fetch_add(1);
            std::this_thread::sleep_for(microseconds(300));
        }
    });
    {
        GuiIdle gui(p.plugin);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> pause(0, 2000);
        const int loads = sanitizedBuild ? 60 : 200;
        for (int k = 0; k < loads; ++k) {
            EXPECT_TRUE(p.open((k + 1) % 2));
            p.plugin.dispatch(EffectOpcode::idle);
            std::this_thread::sleep_for(microseconds(pause(random)));
        }
    }
    quit.store(true);
    sender.join();
    processing.stop();
    EXPECT_GT(sent.load(), 100);
    EXPECT_TRUE(p.reaches(linkedAddress, linkedParameter, -35.5f)) << "the layout in place takes no value";
}

// The host's main thread sets other parameters over and over, its
// processing thread plays and automates, while OSC changes a gain that a
// host parameter is linked to: each change is told to the host (which
// records it as automation), none taken for the echo of the host's own.
TEST(HostThreadsOSC, EveryChangeOfALinkedParameterIsToldToTheHostWhileItSetsOthers)
{
    OSCPlugin p;
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.reaches(linkedAddress, linkedParameter, 1.0f)) << "no OSC value reached the layout";
    Processing processing(p.plugin);
    processing.start();
    std::atomic<bool> quit{false};
    std::atomic<long> sets{0};
    std::thread mainThread([&] {
        for (long k = 0; !quit.load(); ++k) {
            p.plugin.setParameter(static_cast<int32_t>(20 + k % 20), static_cast<float>(k % 97) / 97.0f);
            sets.fetch_add(1);
            if (k % 8 == 0)
                std::this_thread::sleep_for(microseconds(50));
        }
    });
    constexpr long changes = 2000;
    const long before = p.host.toldOf(linkedParameter);
    // Changes given up for lost: the host was told none of them in 2 s.
    long untold = 0;
    for (long k = 0; k < changes; ++k) {
        // Each differs from the one before; no more than a few wait in the
        // socket, so none is lost there.
        p.send(linkedAddress, -30.0f + static_cast<float>(k % 200) * 0.1f);
        auto waiting = [&] { return k + 1 - (p.host.toldOf(linkedParameter) - before) - untold; };
        if (!waitFor([&] { return waiting() < 16; }, 2000))
            untold += waiting();
    }
    // Messages are handled in order: once the marker after them is told,
    // every change before it was handled.
    const bool marked = p.reaches(markerAddress, markerParameter, 2.0f);
    quit.store(true);
    mainThread.join();
    processing.stop();
    const long told = p.host.toldOf(linkedParameter) - before;
    std::printf("%ld of %ld OSC changes told to the host, %ld other parameters set meanwhile\n", told, changes,
                sets.load());
    ASSERT_TRUE(marked);
    EXPECT_EQ(told, changes);
    EXPECT_GT(sets.load(), 100);
}
