// Plug-in builds sharing the host's process as a big session shares it:
// many instances of one build, each playing the synth layout and saving it
// whole, and two builds side by side, each logging whole lines.
#include "PluginTestSupport.h"
#include "base/ThreadLocal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace taviro;
using namespace taviro::vst2;
using namespace taviro::test;

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A host playing from the start at 120 beats a minute in 4/4.
class PlayingHost : public ScriptedHost {
public:
    double position = 0.0;
    intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                          float opt) override
    {
        if (opcode == HostOpcode::getTime) {
            time = VstTimeInfo{};
            time.samplePos = position;
            time.sampleRate = rate;
            time.tempo = 120.0;
            time.ppqPos = position / rate * 2.0;
            time.barStartPos = std::floor(time.ppqPos / 4.0) * 4.0;
            time.timeSigNumerator = 4;
            time.timeSigDenominator = 4;
            time.flags = TimeFlags::transportPlaying | TimeFlags::ppqPosValid | TimeFlags::tempoValid |
                         TimeFlags::barsValid | TimeFlags::timeSigValid |
                         (position == 0.0 ? TimeFlags::transportChanged : 0);
        }
        return ScriptedHost::hostCallback(effect, opcode, index, value, ptr, opt);
    }
};

struct Instance {
    PlayingHost host;
    HostedPlugin plugin;
    bool load(const std::string& build)
    {
        if (!plugin.load(pluginPath(build), &host))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        return true;
    }
    // The level of output channel 0 over `blocks` blocks of 512.
    double play(int blocks)
    {
        std::vector<float> in(512, 0.0f), left(512), right(512);
        float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        double energy = 0.0;
        for (int b = 0; b < blocks; ++b) {
            host.position = b * 512.0;
            plugin.processReplacing(ins, outs, 512);
            for (float s : left)
                energy += static_cast<double>(s) * s;
        }
        return std::sqrt(energy / (blocks * 512.0));
    }
};

}  // namespace

TEST(SharedProcess, TwoHundredInstancesOfOneBuildEachPlayTheSynthAndSaveItWhole)
{
    const std::string synth = readText(sourceDir() + "/resources/layouts/synth.modlet");
    ASSERT_FALSE(synth.empty());
    const std::vector<uint8_t> chunk = layoutChunk(synth);
    const size_t cables = count(synth, "<Link ");
    ASSERT_GT(cables, 0u);

    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i + 1));
        instances.push_back(std::make_unique<Instance>());
        Instance& in = *instances.back();
        ASSERT_TRUE(in.load("modletvst"));
        ASSERT_EQ(in.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                                     const_cast<uint8_t*>(chunk.data())),
                  1);
    }
    for (size_t i = 0; i < instances.size(); ++i) {
        SCOPED_TRACE("instance " + std::to_string(i + 1));
        Instance& in = *instances[i];
        // The first eighth note (a quarter of a second) sounds.
        EXPECT_GT(in.play(22), 0.01);
        void* data = nullptr;
        const intptr_t size = in.plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
        const std::string saved = chunkLayout(data, size > 0 ? static_cast<size_t>(size) : 0);
        EXPECT_EQ(count(saved, "type=\"SlaveDuplex_"), 1u);
        EXPECT_EQ(count(saved, "<Link "), cables);
    }
    for (auto& in : instances)
        in->plugin.unload();
}

TEST(SharedProcess, TwoBuildsInOneProcessEachLogWholeLines)
{
    // The effect and the instrument build open and log at the same time,
    // each on a thread of its own (its GUI thread), layout after layout.
    // A data folder of this test alone, where the builds write their logs.
    const std::filesystem::path data = std::filesystem::path(tempDir()) / "two-builds-data";
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::vector<uint8_t> chunk = layoutChunk(readText(sourceDir() + "/resources/layouts/synth.modlet"));
    constexpr int opens = 30;
    auto drive = [&](const std::string& build, bool& ok) {
        Instance in;
        ok = in.load(build);
        for (int i = 0; ok && i < opens; ++i)
            ok = in.plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                                    const_cast<uint8_t*>(chunk.data())) == 1;
        in.plugin.unload();
    };
    bool effectOk = false, instrumentOk = false;
    // The effect build starts alone: a host loads one plug-in at a time.
    {
        Instance first;
        ASSERT_TRUE(first.load("modletvst"));
        std::thread a(drive, "modletvst", std::ref(effectOk));
        std::thread b(drive, "modletvsti", std::ref(instrumentOk));
        a.join();
        b.join();
    }
    ASSERT_TRUE(effectOk);
    ASSERT_TRUE(instrumentOk);

    // One file or one each: every line whole, and every line of both there.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
        if (entry.path().filename().string().rfind("zidezevezuruVST", 0) == 0 && entry.path().extension() == ".log") {
            SCOPED_TRACE(entry.path().string());
            const std::string text = readText(entry.path().string());
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                ASSERT_TRUE(std::regex_match(line, std::regex(R"([IE]:\d+:\d+:.*)"))) << line;
            all += text;
        }
    // A line for each plug-in object made: two of the effect, one of the
    // instrument.
    EXPECT_EQ(count(all, ":Modlet VST log file\n"), 2u);
    EXPECT_EQ(count(all, ":Modlet VSTi log file\n"), 1u);
    EXPECT_EQ(count(all, " openDocumentChunk received chunk"), 2u * opens);
}

// A host opens its plug-ins late, and each build's thread-locals take room
// in the static TLS block glibc keeps for all such libraries (the window
// library and a GL driver's libraries take theirs too): as many copies of
// a build as the header names open side by side in one process. With 153
// bytes a copy, the 11th did not open ("cannot allocate memory in static
// TLS block").
TEST(SharedProcess, AsManyCopiesOfABuildAsTheStaticBlockIsKeptForOpenInOneProcess)
{
    if (sanitizedBuild)
        GTEST_SKIP() << "a sanitizer's runtime takes the static block's room of its own";
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(tempDir()) / "static-block-copies";
    fs::create_directories(folder);
    std::string command = MODLET_STATIC_BLOCK_OPENER;
    for (int i = 0; i < staticBlockCopies; ++i) {
        const fs::path copy = folder / ("modletvst-copy" + std::to_string(i) + ".so");
        fs::copy_file(pluginPath("modletvst"), copy, fs::copy_options::overwrite_existing);
        command += " '" + copy.string() + "'";
    }
    std::string output;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            output.append(buf, n);
        pclose(p);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    const std::string all = std::to_string(staticBlockCopies);
    EXPECT_NE(output.find("opened " + all + " of " + all), std::string::npos) << output;
}
