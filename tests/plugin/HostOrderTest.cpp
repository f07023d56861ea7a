// The built plug-in driven in the orders real hosts use: state saved after
// host parameters moved and restored with the chunk set before or after the
// first resume, on the GUI thread or another one, with the parameters set
// before or after it, and a host that answers automation by setting the
// parameter back. Every restore must sound as the session did when saved.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace taviro;
using namespace taviro::vst2;
using namespace taviro::test;

namespace {

// A host that, like a DAW, writes an automated value back to the plug-in.
class EchoingHost : public ScriptedHost {
public:
    HostedPlugin* plugin = nullptr;
    int depth = 0;
    std::atomic<long> ioChangedCalls{0};
    // Set on the thread that processes: the I/O-changed calls made there.
    std::atomic<long> ioChangedWhileProcessing{0};
    static inline thread_local bool processing = false;
    intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override
    {
        if (opcode == HostOpcode::automate && plugin && depth == 0) {
            ++depth;
            plugin->setParameter(index, opt);
            --depth;
            return 1;
        }
        if (opcode == HostOpcode::ioChanged) {
            ++ioChangedCalls;
            if (processing)
                ++ioChangedWhileProcessing;
            return 1;
        }
        return ScriptedHost::hostCallback(effect, opcode, index, value, ptr, opt);
    }
};

std::vector<float> tone(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / 44100.0));
    return v;
}

// The state chunk of a layout file, as the plug-in writes it.
std::vector<uint8_t> chunkOfFile(const std::string& path)
{
    return layoutChunk(readText(path));
}

// A layout that halves both channels: a restore that did not happen is
// heard as the default layout's full level.
std::vector<uint8_t> halfLayout() { return chunkOfFile(std::string(MODLET_TEST_DATA_DIR) + "/half.modlet"); }

double peak(const std::vector<float>& v, size_t from = 0)
{
    double p = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        p = std::max(p, std::fabs(static_cast<double>(v[i])));
    return p;
}

struct Session {
    EchoingHost host;
    HostedPlugin plugin;
    bool open(int block)
    {
        host.maxBlock = block;
        host.plugin = &plugin;
        if (!plugin.load(pluginPath("modletvst"), &host))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
        return true;
    }
    void resume() { plugin.dispatch(EffectOpcode::mainsChanged, 0, 1); }
    // A host's idle calls for a quarter of a second (the plug-in's idle work
    // runs at ten per second).
    void idle()
    {
        for (int i = 0; i < 25; ++i) {
            plugin.dispatch(EffectOpcode::idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<uint8_t> save()
    {
        void* data = nullptr;
        const intptr_t size = plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
        if (size <= 0 || !data)
            return {};
        return {static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size};
    }
    intptr_t restore(std::vector<uint8_t> chunk, bool otherThread)
    {
        intptr_t r = -1;
        auto call = [&] { r = plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()); };
        if (otherThread) {
            std::thread t(call);
            t.join();
        } else {
            call();
        }
        return r;
    }
};

}  // namespace

TEST(HostOrder, ARestoredSessionWithMovedParametersSoundsAsSaved)
{
    const std::vector<float> in = tone(16384);
    std::vector<uint8_t> saved;
    std::vector<float> before;
    {
        Session s;
        ASSERT_TRUE(s.open(1024));
        s.resume();
        ASSERT_EQ(s.restore(halfLayout(), false), 1);
        s.plugin.setParameter(1, 0.3f);
        s.plugin.setParameter(6, 0.75f);
        s.idle();
        before = render(s.plugin, in, {1024});
        saved = s.save();
        ASSERT_FALSE(saved.empty());
        EXPECT_FLOAT_EQ(s.plugin.getParameter(1), 0.3f);
    }
    ASSERT_NEAR(peak(before), 0.25, 0.01);

    struct Case {
        const char* name;
        bool chunkBeforeResume;
        bool chunkOnOtherThread;
        bool parametersBeforeChunk;
        bool hostIdles = true;
    };
    const Case cases[] = {
        {"chunk, resume, parameters", true, false, false},
        {"parameters, chunk, resume", true, false, true},
        {"resume, chunk, parameters", false, false, false},
        {"resume, parameters, chunk", false, false, true},
        {"chunk from another thread before resume", true, true, false},
        {"chunk from another thread after resume", false, true, false},
        {"parameters, chunk from another thread, resume", true, true, true},
        // Hosts without idle calls (headless renders among them).
        {"chunk from another thread, resume, no idle", true, true, false, false},
        {"resume, chunk from another thread, suspend, resume, no idle", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_TRUE(s.open(1024));
        auto parameters = [&] {
            s.plugin.setParameter(1, 0.3f);
            s.plugin.setParameter(6, 0.75f);
        };
        if (!c.chunkBeforeResume)
            s.resume();
        if (c.parametersBeforeChunk)
            parameters();
        EXPECT_EQ(s.restore(saved, c.chunkOnOtherThread), 1);
        if (!c.parametersBeforeChunk)
            parameters();
        if (c.chunkBeforeResume) {
            s.resume();
        } else if (!c.hostIdles) {
            s.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
            s.resume();
        }
        if (c.hostIdles)
            s.idle();
        const std::vector<float> after = render(s.plugin, in, {1024});
        EXPECT_FLOAT_EQ(s.plugin.getParameter(1), 0.3f);
        EXPECT_FLOAT_EQ(s.plugin.getParameter(6), 0.75f);
        ASSERT_EQ(after.size(), before.size());
        size_t differ = 0;
        for (size_t i = 0; i < after.size(); ++i)
            differ += after[i] != before[i];
        EXPECT_EQ(differ, 0u) << "peak after " << peak(after);
    }
}

TEST(HostOrder, ARestoreWhileTheHostKeepsProcessingComesBackToTheSavedSound)
{
    const std::vector<float> in = tone(8192);
    std::vector<uint8_t> saved;
    std::vector<float> before;
    {
        Session s;
        ASSERT_TRUE(s.open(1024));
        s.resume();
        ASSERT_EQ(s.restore(halfLayout(), false), 1);
        s.plugin.setParameter(1, 0.3f);
        s.plugin.setParameter(6, 0.75f);
        // The level settles in the first blocks after a layout opens.
        render(s.plugin, in, {1024});
        before = render(s.plugin, in, {1024});
        saved = s.save();
        ASSERT_FALSE(saved.empty());
    }
    Session s;
    ASSERT_TRUE(s.open(1024));
    s.resume();
    // The host's audio thread runs on, and moves the parameters itself,
    // while its GUI thread restores the state.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> piece(in.begin(), in.begin() + 1024);
        for (int i = 0; !stop.load(); ++i) {
            render(s.plugin, piece, {1024});
            if (i == 3) {
                s.plugin.setParameter(1, 0.3f);
                s.plugin.setParameter(6, 0.75f);
            }
        }
    });
    EXPECT_EQ(s.restore(saved, false), 1);
    s.idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
    audio.join();
    s.idle();
    const std::vector<float> after = render(s.plugin, in, {1024});
    EXPECT_FLOAT_EQ(s.plugin.getParameter(1), 0.3f);
    EXPECT_FLOAT_EQ(s.plugin.getParameter(6), 0.75f);
    size_t differ = 0;
    for (size_t i = 0; i < after.size(); ++i)
        differ += after[i] != before[i];
    EXPECT_EQ(differ, 0u) << "peak after " << peak(after);
}

TEST(HostOrder, StateBeforeTheFirstResumeIsANormalOrderAndLogsNoError)
{
    namespace fs = std::filesystem;
    // A data folder of this process alone: test programs running side by
    // side share the build folder's, and with it the plug-in's log file.
    const fs::path data = fs::path(tempDir()) / "host-order-data";
    std::error_code made;
    fs::create_directories(data, made);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::vector<uint8_t> saved;
    {
        Session s;
        ASSERT_TRUE(s.open(512));
        s.resume();
        saved = s.save();
    }
    {
        Session s;
        ASSERT_TRUE(s.open(512));
        EXPECT_EQ(s.restore(saved, false), 1);
        s.resume();
        const std::vector<float> in = tone(2048);
        EXPECT_EQ(render(s.plugin, in, {512}), in);
    }
    // The last instance has gone, so the plug-in's log file is complete.
    std::string lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "Taviro" / "Modlet", ec))
        if (entry.path().filename().string().rfind("zidezevezuruVST", 0) == 0 && entry.path().extension() == ".log") {
            std::ifstream f(entry.path());
            lines.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    ASSERT_NE(lines.find("before the first resume"), std::string::npos) << lines;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.find("called before init"), std::string::npos) << line;
        if (line.rfind("E:", 0) == 0) {
            EXPECT_EQ(line.find("bundleURL"), std::string::npos) << line;
        }
    }
}

TEST(HostOrder, ALatencyChangeAtResumeIsAnnouncedOnlyWhenItChanges)
{
    Session s;
    ASSERT_TRUE(s.open(512));
    s.resume();
    EXPECT_EQ(s.plugin.effect()->initialDelay, 0);
    const long atStart = s.host.ioChangedCalls;
    struct Step {
        int block;
        int latency;
        bool announced;
    };
    // 441 is re-blocked to 512 (one engine block of latency); 1024 is
    // direct again; the same size twice changes nothing.
    const Step steps[] = {{441, 512, true}, {441, 512, false}, {1024, 0, true}, {1024, 0, false}, {4096, 512, true}};
    const std::vector<float> in = tone(8192);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.block);
        const long before = s.host.ioChangedCalls;
        s.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
        s.host.maxBlock = step.block;
        s.plugin.dispatch(EffectOpcode::setBlockSize, 0, step.block);
        s.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        EXPECT_EQ(s.plugin.effect()->initialDelay, step.latency);
        EXPECT_EQ(s.host.ioChangedCalls - before, step.announced ? 1 : 0);
        // The reported delay is the one the host hears, from the first block.
        const std::vector<float> out = render(s.plugin, in, {step.block});
        size_t bad = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const float want = static_cast<int>(i) < step.latency ? 0.0f : in[i - static_cast<size_t>(step.latency)];
            bad += out[i] != want;
        }
        EXPECT_EQ(bad, 0u);
    }
    EXPECT_GE(s.host.ioChangedCalls, atStart + 3);
}

// A host whose audio thread leaves the announced block size (one block in
// four split in two) while its GUI thread idles: the plug-in hands over to
// the adapter and tells the host the new latency once, from the GUI
// thread's idle call, never from the processing call (a host may answer
// by suspending and resuming the plug-in there).
TEST(HostOrder, AHandOverToTheAdapterIsToldOnceFromTheIdleThread)
{
    Session s;
    ASSERT_TRUE(s.open(512));
    s.resume();
    ASSERT_EQ(s.plugin.effect()->initialDelay, 0);
    const long atResume = s.host.ioChangedCalls.load();
    const std::vector<float> in = tone(2048);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        EchoingHost::processing = true;
        while (!stop.load()) {
            render(s.plugin, in, {512, 512, 512, 100, 412});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    s.idle();
    stop.store(true);
    audio.join();
    s.idle();
    EXPECT_EQ(s.plugin.effect()->initialDelay, 512);
    EXPECT_EQ(s.host.ioChangedCalls.load() - atResume, 1);
    EXPECT_EQ(s.host.ioChangedWhileProcessing.load(), 0);
}

// A layout may measure its own latency and tail and hand them to the host
// I/O module, which reads them on the audio thread: the host hears of a
// change from its next idle call, once, never from the processing.
TEST(HostOrder, ALatencyAndTailTheLayoutMeasuresAreToldFromTheIdleThread)
{
    auto constant = [](const char* id, float value) {
        return std::string("<Modlet id=\"") + id + "\" type=\"com.taviro.Constant\" displayName=\"" + id +
               "\" processingMode=\"process\"><Geometry x=\"300\" y=\"100\" w=\"120\" h=\"60\"/>"
               "<ChannelConfig numSampleIn=\"0\" numSampleOut=\"1\" numMidiIn=\"0\" numMidiOut=\"0\" "
               "numFreqIn=\"0\" numFreqOut=\"0\" numMagIn=\"0\" numMagOut=\"0\"/>"
               "<Parameter id=\"1\">" + std::to_string(value) + "</Parameter></Modlet>\n";
    };
    const std::string layout =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout>\n<ModletGroup id=\"DefaultLayout\" "
        "displayName=\"Measured\" zoom=\"1\" processingMode=\"process\" version=\"1.0\">\n"
        "<Modlet id=\"HostIO\" type=\"SlaveDuplex_1\" displayName=\"Host I/O\" processingMode=\"process\">"
        "<Geometry x=\"100\" y=\"100\" w=\"120\" h=\"60\"/><ChannelConfig numSampleIn=\"4\" numSampleOut=\"2\" "
        "numMidiIn=\"1\" numMidiOut=\"1\" numFreqIn=\"0\" numFreqOut=\"0\" numMagIn=\"0\" numMagOut=\"0\"/>"
        "</Modlet>\n" +
        constant("Latency", 256.0f) + constant("Tail", 4410.0f) +
        "<Link producerId=\"HostIO\" producerChannel=\"0\" listenerId=\"HostIO\" listenerChannel=\"0\"/>\n"
        "<Link producerId=\"HostIO\" producerChannel=\"1\" listenerId=\"HostIO\" listenerChannel=\"1\"/>\n"
        "<Link producerId=\"Latency\" producerChannel=\"0\" listenerId=\"HostIO\" listenerChannel=\"2\"/>\n"
        "<Link producerId=\"Tail\" producerChannel=\"0\" listenerId=\"HostIO\" listenerChannel=\"3\"/>\n"
        "</ModletGroup>\n</BoardLayout>\n";
    Session s;
    ASSERT_TRUE(s.open(512));
    s.resume();
    ASSERT_EQ(s.restore(layoutChunk(layout), false), 1);
    s.idle();
    const long before = s.host.ioChangedCalls.load();
    const std::vector<float> in = tone(2048);
    std::thread audio([&] {
        EchoingHost::processing = true;
        render(s.plugin, in, {512});
        EchoingHost::processing = false;
    });
    audio.join();
    EXPECT_EQ(s.host.ioChangedCalls.load(), before) << "told by the processing";
    s.idle();
    EXPECT_EQ(s.host.ioChangedCalls.load() - before, 1) << "told once, by the idle";
    EXPECT_EQ(s.host.ioChangedWhileProcessing.load(), 0);
    EXPECT_EQ(s.plugin.effect()->initialDelay, 256);
    EXPECT_EQ(s.plugin.dispatch(EffectOpcode::getTailSize), 4410);
    // The same figures again are nothing to tell.
    render(s.plugin, in, {512});
    s.idle();
    EXPECT_EQ(s.host.ioChangedCalls.load() - before, 1);
}

TEST(HostOrder, AStateFromAnotherThreadIsWhatTheHostSavesBeforeItIsOpened)
{
    Session s;
    ASSERT_TRUE(s.open(512));
    s.resume();
    const std::vector<uint8_t> half = halfLayout();
    ASSERT_EQ(s.restore(half, true), 1);
    // Saved again from another thread before any idle: the state handed
    // over, not the layout it replaces.
    std::vector<uint8_t> saved;
    std::thread other([&] { saved = s.save(); });
    other.join();
    EXPECT_EQ(saved, half);
    // Saved on the GUI thread: opened first, then written.
    saved = s.save();
    ASSERT_FALSE(saved.empty());
    const std::vector<float> in = tone(2048);
    const std::vector<float> out = render(s.plugin, in, {512});
    EXPECT_NEAR(peak(out), 0.25, 0.01);
}

// Eight instances playing on four processing threads while the GUI thread
// saves each one's state and gives idle (which makes the processing
// order), now and then opening a layout again or changing an instance's
// block size, as hosts do with its processing held: a MIDI file player in
// loop mode that follows the host sets its own parameter as it starts, and
// each block size change leaves links whose producer rebuilt its ports
// after them for the processing to bring up to date. Under
// ThreadSanitizer nothing the threads share may be unguarded.
TEST(HostOrder, InstancesPlayingOnFourThreadsWhileTheGuiThreadSavesAndIdles)
{
    std::string layout = readText(sourceDir() + "/resources/layouts/midiFileSynth.modlet");
    const std::string off = "<Parameter id=\"3\" userMin=\"0\" userMax=\"1\" lockedForRandom=\"false\" "
                            "mutationFactor=\"0.1\">0</Parameter>";
    const size_t loop = layout.find(off, layout.find("id=\"Player\""));
    ASSERT_NE(loop, std::string::npos);
    layout.replace(loop, off.size(),
                   "<Parameter id=\"3\" userMin=\"0\" userMax=\"1\" lockedForRandom=\"false\" "
                   "mutationFactor=\"0.1\">1</Parameter>");
    const std::vector<uint8_t> chunk = layoutChunk(layout);

    constexpr int instances = 8, threads = 4;
    struct Instance {
        Session session;
        // Held by the processing while it renders, and by the GUI thread
        // while it changes the block size.
        std::mutex processing;
        int block = 512;
    };
    std::vector<std::unique_ptr<Instance>> all;
    for (int i = 0; i < instances; ++i) {
        all.push_back(std::make_unique<Instance>());
        // A whole transport, as hosts give it.
        vst2::VstTimeInfo& time = all.back()->session.host.time;
        time.sampleRate = 44100.0;
        time.tempo = 120.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        time.flags = TimeFlags::transportPlaying | TimeFlags::ppqPosValid | TimeFlags::tempoValid |
                     TimeFlags::barsValid | TimeFlags::timeSigValid;
        ASSERT_TRUE(all.back()->session.open(512));
        all.back()->session.resume();
        ASSERT_EQ(all.back()->session.restore(chunk, false), 1);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::vector<std::thread> processing;
    for (int t = 0; t < threads; ++t)
        processing.emplace_back([&, t] {
            const std::vector<float> piece = tone(1024);
            while (!stop.load()) {
                for (int i = t; i < instances; i += threads) {
                    Instance& in = *all[static_cast<size_t>(i)];
                    std::lock_guard<std::mutex> hold(in.processing);
                    render(in.session.plugin, piece, {in.block});
                }
                blocks.fetch_add(1);
            }
        });
    // A while of the GUI thread's usual work: each instance saved in turn
    // and every one given idle (the plug-in's idle work runs ten times a
    // second).
    auto guiWork = [&](int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            EXPECT_FALSE(all[static_cast<size_t>(i % instances)]->session.save().empty());
            for (auto& in : all)
                in->session.plugin.dispatch(EffectOpcode::idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    for (int cycle = 0; cycle < 4; ++cycle) {
        // A new block size rebuilds every module's ports in turn: links made
        // before their producer's rebuild are brought up to date by the
        // processing.
        Instance& resized = *all[static_cast<size_t>(cycle)];
        {
            std::lock_guard<std::mutex> hold(resized.processing);
            resized.block = resized.block == 512 ? 1024 : 512;
            resized.session.host.maxBlock = resized.block;
            resized.session.plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
            resized.session.plugin.dispatch(EffectOpcode::setBlockSize, 0, resized.block);
            resized.session.plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        }
        guiWork(300);
        // Another instance's layout opened: its player starts, and every
        // processing order is made again at the next idle, the resized
        // instance's among them.
        Session& reopened = all[static_cast<size_t>(instances - 1 - cycle)]->session;
        EXPECT_EQ(reopened.restore(chunk, false), 1);
        // Saved once its player has started, before this thread logs again:
        // taking the processing's log lines orders the threads' memory and
        // would hide what the save reads unguarded.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(reopened.save().empty());
        guiWork(300);
    }
    stop.store(true);
    for (std::thread& t : processing)
        t.join();
    EXPECT_GT(blocks.load(), 0);
}
