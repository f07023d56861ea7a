// The plug-in's own engine rebuild (made on a thread of its own when no
// idle pass made it in time) against every call a host may make meanwhile.
// Each cycle settles the host on a new block size, so that the engine is
// asked to rebuild, and makes the host call about when that rebuild runs
// (swept over the cycles around it), with or without the idle calls a
// DAW's GUI loop makes (its idle passes do the modules' idle work, a
// monitor's here). The layout is a chain of a few hundred modules, so a
// rebuild lasts. The process must survive every cycle, clean under the
// sanitizers, and the plug-in must still play its layout after.
#include "PluginTestSupport.h"

#include "core/ModletGroup.h"
#include "factory/Factory.h"
#include "persistence/commands/AddModletCommand.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/WorkerThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace taviro;
using namespace taviro::vst2;
using namespace taviro::test;

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The sanitizers make every call several times slower, a rebuild and the
// host's calls alike: a third of the chain keeps a rebuild as long against
// the calls, and half the cycles (the call swept in coarser steps) keep a
// case to a few seconds.
constexpr int gains = sanitizedBuild ? 100 : 300;
constexpr int cycles = sanitizedBuild ? 12 : 24;
constexpr int rate = 44100;

enum class HostCall { setChunk, getChunk, setSampleRate, suspend, setBlockSize, close };

struct RaceCase {
    HostCall call;
    bool idle;  // an idle call every 20 ms from the host's main thread
};

std::string nameOf(const RaceCase& c)
{
    static const char* names[] = {"SetChunk", "GetChunk", "SetSampleRate", "Suspend", "SetBlockSize", "Close"};
    return std::string(names[static_cast<int>(c.call)]) + (c.idle ? "WithIdle" : "WithoutIdle");
}
std::string caseName(const testing::TestParamInfo<RaceCase>& info) { return nameOf(info.param); }
void PrintTo(const RaceCase& c, std::ostream* os) { *os << nameOf(c); }

float sample(size_t frame) { return static_cast<float>((frame % 9973) + 1) * 1e-4f; }

// A host's audio thread, paced in real time: one block of 1024 (the size
// the plug-in was resumed with), then blocks of 512, on and on. The fourth
// 512 is the size the host settled on: the plug-in asks its engine for it.
class Processing {
public:
    explicit Processing(HostedPlugin& plugin) : plugin_(plugin) {}
    ~Processing() { stop(); }
    void start()
    {
        asked_.store(Steady::time_point{});
        quit_.store(false);
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        quit_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    // When the engine was asked for the new size (epoch until then).
    Steady::time_point asked() const { return asked_.load(); }

private:
    void run()
    {
        std::vector<float> in(1024), left(1024), right(1024);
        float* ip[2] = {in.data(), in.data()};
        float* op[2] = {left.data(), right.data()};
        auto due = Steady::now();
        for (int k = 0; !quit_.load(); ++k) {
            const int n = k == 0 ? 1024 : 512;
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t>(i)] = sample(pos_ + static_cast<size_t>(i));
            plugin_.processReplacing(ip, op, n);
            pos_ += static_cast<size_t>(n);
            if (k == 4)
                asked_.store(Steady::now());
            due += std::chrono::microseconds(static_cast<int64_t>(n) * 1000000 / rate);
            std::this_thread::sleep_until(due);
        }
    }
    HostedPlugin& plugin_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<Steady::time_point> asked_{};
    size_t pos_ = 0;
};

struct Host {
    ScriptedHost services;
    HostedPlugin plugin;
    bool load(const std::vector<uint8_t>& chunk)
    {
        services.maxBlock = 1024;
        if (!plugin.load(pluginPath("modletvst"), &services))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        plugin.dispatch(EffectOpcode::setBlockSize, 0, 1024);
        std::vector<uint8_t> copy = chunk;
        return plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()) == 1;
    }
    void resume(int block)
    {
        services.maxBlock = block;
        plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    }
    void suspend() { plugin.dispatch(EffectOpcode::mainsChanged, 0, 0); }
};

// Waits until `until`, calling the plug-in's idle every 20 ms when asked.
void waitUntil(Steady::time_point until, HostedPlugin& plugin, bool idle, Steady::time_point& nextIdle)
{
    while (Steady::now() < until) {
        if (idle && Steady::now() >= nextIdle) {
            plugin.dispatch(EffectOpcode::idle);
            nextIdle = Steady::now() + milliseconds(20);
        }
        std::this_thread::sleep_until(std::min(until, idle ? nextIdle : until));
    }
}

class RebuildAgainstHostCall : public testing::TestWithParam<RaceCase> {};

}  // namespace

TEST_P(RebuildAgainstHostCall, NeverCrashesAndTheLayoutStillPlays)
{
    const RaceCase c = GetParam();
    const std::vector<uint8_t> chunk = layoutChunk(gainChainLayout(gains));
    // Keeps the application up while the plug-in under test is closed and
    // loaded again, as a host holds its other instances.
    Host keeper;
    ASSERT_TRUE(keeper.load(chunk));
    auto host = std::make_unique<Host>();
    ASSERT_TRUE(host->load(chunk));
    host->resume(1024);
    Steady::time_point nextIdle = Steady::now();
    for (int k = 0; k < cycles; ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k));
        auto processing = std::make_unique<Processing>(host->plugin);
        processing->start();
        while (processing->asked() == Steady::time_point{})
            std::this_thread::sleep_for(milliseconds(1));
        // The rebuild thread gives an idle pass 40 ms first: over the cycles
        // the call starts from the request on to well after the rebuild,
        // so that every part of a long call meets it once.
        waitUntil(processing->asked() + std::chrono::microseconds(60000 * k / cycles), host->plugin, c.idle, nextIdle);
        HostedPlugin& p = host->plugin;
        switch (c.call) {
        case HostCall::setChunk: {
            std::vector<uint8_t> copy = chunk;
            EXPECT_EQ(p.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 1);
            break;
        }
        case HostCall::getChunk: {
            void* data = nullptr;
            const intptr_t size = p.dispatch(EffectOpcode::getChunk, 0, 0, &data);
            ASSERT_GT(size, 8);
            EXPECT_NE(chunkLayout(data, static_cast<size_t>(size)).find("displayName=\"Gain " + std::to_string(gains - 1) + "\""),
                      std::string::npos);
            break;
        }
        case HostCall::setSampleRate:
            // While the host processes, as some hosts do when the device's rate changes.
            p.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, k % 2 ? 44100.0f : 48000.0f);
            break;
        case HostCall::suspend:
            processing->stop();
            host->suspend();
            break;
        case HostCall::setBlockSize:
            processing->stop();
            host->services.maxBlock = k % 2 ? 1024 : 512;
            p.dispatch(EffectOpcode::setBlockSize, 0, host->services.maxBlock);
            break;
        case HostCall::close:
            processing->stop();
            processing.reset();
            host = std::make_unique<Host>();
            ASSERT_TRUE(host->load(chunk));
            break;
        }
        if (processing)
            processing->stop();
        processing.reset();
        host->suspend();
        host->plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        host->resume(1024);
    }
    // The chain of unity gains hands the host's input back as it was.
    std::vector<float> in(1024), left(1024), right(1024);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {left.data(), right.data()};
    for (int b = 0; b < 8; ++b) {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = sample(static_cast<size_t>(b) * in.size() + i);
        host->plugin.processReplacing(ip, op, 1024);
    }
    EXPECT_EQ(left, in);
    EXPECT_EQ(right, in);
}

INSTANTIATE_TEST_SUITE_P(PluginBuilds, RebuildAgainstHostCall,
                         testing::Values(RaceCase{HostCall::setChunk, false}, RaceCase{HostCall::setChunk, true},
                                         RaceCase{HostCall::getChunk, false}, RaceCase{HostCall::getChunk, true},
                                         RaceCase{HostCall::setSampleRate, false},
                                         RaceCase{HostCall::setSampleRate, true}, RaceCase{HostCall::suspend, false},
                                         RaceCase{HostCall::suspend, true}, RaceCase{HostCall::setBlockSize, false},
                                         RaceCase{HostCall::setBlockSize, true}, RaceCase{HostCall::close, false},
                                         RaceCase{HostCall::close, true}),
                         caseName);

// The editor's edits against the rebuild thread, in process: modules added
// by the undo history's commands on the instance's GUI thread, undone and
// done again, while the engine is rebuilt for another block size (the call
// swept over the cycles as above). Every edit and every rebuild lands: the
// layout holds what the commands left, and the engine runs the size asked
// for last.
TEST(RebuildAgainstEdits, CommandsAndTheRebuildThreadTakeTurns)
{
    auto instance = makeInstance(rate, 512);
    ASSERT_TRUE(instance->document->openDocumentText(gainChainLayout(gains), "chain"));
    ModletGroup* root = instance->document->getRoot();
    const size_t before = root->getChildren().size();
    EngineRebuildThread rebuilder(*instance);
    size_t added = 0;
    int asked = 512;
    for (int k = 0; k < cycles; ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k));
        asked = k % 2 ? 512 : 256;
        instance->requestEngineBlock(asked);
        rebuilder.wake();
        const auto start = Steady::now();
        std::this_thread::sleep_until(start + std::chrono::microseconds(60000 * k / cycles));
        Modlet* gain = Factory::getInstance()->newInstance(instance.get(), "com.taviro.Gain", "");
        ASSERT_NE(gain, nullptr);
        CommandProcessor& history = instance->getCommandProcessor();
        ASSERT_TRUE(history.Submit(new AddModletCommand(root, gain, instance.get(), AddModletCommand::Naming::fresh)));
        ASSERT_TRUE(history.Undo());
        ASSERT_TRUE(history.Redo());
        ++added;
        while (instance->engine.pending().frames > 0 && Steady::now() < start + std::chrono::seconds(5))
            std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(root->getChildren().size(), before + added);
    EXPECT_EQ(instance->engineBlockSize.load(), asked);
}
