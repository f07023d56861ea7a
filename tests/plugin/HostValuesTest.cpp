// What a host sends that it should not, or sends when it should not: the
// channels set while resumed, rates no host runs at, block sizes the
// engine cannot serve, parameter values outside 0 to 1; and the
// accumulating entry, which few hosts use. The plug-in plays on as if a
// bad value had not come, says so once, and a good value set again is
// played at once.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::vst2;
using namespace taviro::test;

namespace {

float ramp(int64_t frame) { return static_cast<float>((frame % 9973) + 1) * 1e-4f; }

// A host that plays the plug-in block by block on one thread: every input
// plays the ramp from the run's first frame, and what every output gave
// back is kept.
struct Player {
    ScriptedHost host;
    HostedPlugin plugin;
    int64_t position = 0;
    std::vector<std::vector<float>> out;  // per output channel, the whole run

    bool load(const std::string& build, int rate, int block, const std::string& layout)
    {
        host.rate = rate;
        host.maxBlock = block;
        if (!plugin.load(pluginPath(build), &host))
            return false;
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        plugin.dispatch(EffectOpcode::setBlockSize, 0, block);
        std::vector<uint8_t> chunk = layoutChunk(layout);
        if (plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()) != 1)
            return false;
        out.assign(static_cast<size_t>(plugin.effect()->numOutputs), {});
        return true;
    }
    void resume(bool on) { plugin.dispatch(EffectOpcode::mainsChanged, 0, on ? 1 : 0); }
    void play(int blocks, int frames)
    {
        const auto channels = static_cast<size_t>(plugin.effect()->numInputs);
        std::vector<std::vector<float>> in(channels, std::vector<float>(static_cast<size_t>(frames)));
        std::vector<std::vector<float>> o(out.size(), std::vector<float>(static_cast<size_t>(frames)));
        std::vector<float*> ip, op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : o)
            op.push_back(v.data());
        for (int b = 0; b < blocks; ++b) {
            for (auto& v : in)
                for (int i = 0; i < frames; ++i)
                    v[static_cast<size_t>(i)] = ramp(position + i);
            plugin.processReplacing(ip.data(), op.data(), frames);
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), o[c].begin(), o[c].end());
            position += frames;
        }
    }
    int delay() const { return plugin.effect()->initialDelay; }
    // Output channel 0's last `frames` frames.
    std::vector<float> last(int64_t frames) const
    {
        const std::vector<float>& c = out[0];
        return {c.end() - std::min<int64_t>(frames, static_cast<int64_t>(c.size())), c.end()};
    }
    // Whether output channel 0's last `frames` frames are the input
    // `delay` frames late; the first frame that is not, else -1.
    int64_t lateInputFrom(int64_t frames) const
    {
        const std::vector<float>& o = out[0];
        const int64_t end = static_cast<int64_t>(o.size()), d = delay();
        for (int64_t t = std::max<int64_t>(d, end - frames); t < end; ++t)
            if (o[static_cast<size_t>(t)] != ramp(t - d))
                return t;
        return -1;
    }
};

// ---- channels ----

struct ChannelsCase {
    const char* build;
    int from, to;
    int block;  // a power of two plays direct, another size through the re-blocking
    bool whileResumed;
};

std::string channelsName(const testing::TestParamInfo<ChannelsCase>& info)
{
    const ChannelsCase& c = info.param;
    return std::string(c.build) + "_" + std::to_string(c.from) + "To" + std::to_string(c.to) + "_" +
           (c.block == 512 ? "Direct" : "Reblocked") + (c.whileResumed ? "_WhileResumed" : "_WhileSuspended");
}

class ChannelsSetByTheHost : public testing::TestWithParam<ChannelsCase> {};

}  // namespace

// VST 2 asks for the speaker arrangement while suspended. A host that sets
// it while resumed gets the channels at once, its buffers made for them,
// never blocks on buffers sized for the counts before.
TEST_P(ChannelsSetByTheHost, ThePlugInPlaysOnInTheChannelsSet)
{
    const ChannelsCase& c = GetParam();
    Player p;
    ASSERT_TRUE(p.load(c.build, 44100, c.block, gainChainLayout(4)));
    VstSpeakerArrangement* from = allocateSpeakerArrangement(c.from);
    VstSpeakerArrangement* to = allocateSpeakerArrangement(c.to);
    auto set = [&](VstSpeakerArrangement* a) {
        return p.plugin.dispatch(EffectOpcode::setSpeakerArrangement, 0, reinterpret_cast<intptr_t>(a), a);
    };
    EXPECT_EQ(set(from), 1);
    p.resume(true);
    p.play(20, c.block);
    if (!c.whileResumed)
        p.resume(false);
    EXPECT_EQ(set(to), 1);
    if (!c.whileResumed)
        p.resume(true);
    p.play(40, c.block);
    // Channel 0 goes through the chain of unity gains in any count (the
    // layout's cables to channels the host took away are gone).
    EXPECT_EQ(p.lateInputFrom(8 * c.block), -1) << "latency " << p.delay();
    freeSpeakerArrangement(from);
    freeSpeakerArrangement(to);
}

INSTANTIATE_TEST_SUITE_P(PluginBuilds, ChannelsSetByTheHost,
                         testing::Values(ChannelsCase{"modletvst", 1, 2, 512, true},
                                         ChannelsCase{"modletvst", 2, 1, 512, true},
                                         ChannelsCase{"modletvst", 1, 2, 441, true},
                                         ChannelsCase{"modletvst", 2, 1, 441, true},
                                         ChannelsCase{"modletvst", 1, 2, 441, false},
                                         ChannelsCase{"modletvst", 2, 1, 512, false},
                                         ChannelsCase{"modletvst16", 8, 16, 441, true},
                                         ChannelsCase{"modletvst16", 16, 8, 441, true},
                                         ChannelsCase{"modletvst16", 8, 16, 512, true},
                                         ChannelsCase{"modletvst16", 8, 16, 441, false}),
                         channelsName);

// ---- values no host should send ----

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// A 48 kHz host plays a 1 kHz tone; a rate that is none (or one no host
// runs at) set while resumed changes nothing, not even across a resume,
// and is said once for the instance however often it comes.
TEST(HostValues, ARateNoHostRunsAtIsRefusedAndToldOnceAndTheToneKeepsItsPitch)
{
    for (const double bad : {0.0, -1.0, notANumber, inf, -inf, 0.001, 1.0, 1e9, 1e30}) {
        SCOPED_TRACE(bad);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 48000, 512, toneLayout(1000.0, 1)));
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        const size_t told = pluginErrorLines("which no host runs at");
        for (int i = 0; i < 2; ++i)
            p.plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(bad));
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        p.resume(false);
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        EXPECT_EQ(pluginErrorLines("which no host runs at", told, 2000), told + 1);
    }
}

// A host that answers a rate no host runs at when the plug-in asks at a
// resume: the rate set before is kept, and the tone keeps its pitch.
TEST(HostValues, ARateNoHostRunsAtAnsweredAtAResumeIsNotTaken)
{
    for (const int bad : {0, -48000, 1, 7999, 768001, 1000000000}) {
        SCOPED_TRACE(bad);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 48000, 512, toneLayout(1000.0, 1)));
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
        p.resume(false);
        p.host.rate = bad;
        p.resume(true);
        p.play(40, 512);
        EXPECT_NEAR(toneFrequency(p.last(16384), 48000), 1000.0, 2.0);
    }
}

// Sizes the engine cannot serve, set while resumed (and one beyond 32 bits,
// whose low bits are a size): the blocks of the size before play on, and
// the good size set again changes nothing.
TEST(HostValues, ABlockSizeTheEngineCannotServeIsRefusedAndToldOnceAndTheSoundGoesOn)
{
    for (const int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{1} << 30, int64_t{2147483647}, int64_t{1431655766},
                              (int64_t{1} << 32) + 256}) {
        SCOPED_TRACE(bad);
        Player p;
        ASSERT_TRUE(p.load("modletvst", 44100, 512, gainChainLayout(2)));
        p.resume(true);
        p.play(8, 512);
        const int delay = p.delay();
        const size_t told = pluginErrorLines("which the engine cannot serve");
        for (int i = 0; i < 2; ++i)
            p.plugin.dispatch(EffectOpcode::setBlockSize, 0, static_cast<intptr_t>(bad));
        p.play(8, 512);
        EXPECT_EQ(p.delay(), delay);
        // From the layout's first blocks on.
        EXPECT_EQ(p.lateInputFrom(12 * 512), -1);
        p.plugin.dispatch(EffectOpcode::setBlockSize, 0, 512);
        p.play(8, 512);
        EXPECT_EQ(p.lateInputFrom(20 * 512), -1);
        EXPECT_EQ(pluginErrorLines("which the engine cannot serve", told, 2000), told + 1);
    }
}

// Host parameters run from 0 to 1: a value outside is clamped, NaN keeps
// the value there was; each said once.
TEST(HostValues, AParameterValueOutsideZeroToOneIsClampedAndNaNRefused)
{
    Player p;
    ASSERT_TRUE(p.load("modletvst", 44100, 512, gainChainLayout(2)));
    p.resume(true);
    const size_t range = pluginErrorLines("outside 0 to 1"), nanLines = pluginErrorLines("to NaN");
    struct Row {
        float set, read;
    };
    const float f = std::numeric_limits<float>::infinity();
    for (const Row& r : {Row{0.25f, 0.25f}, Row{-1.0f, 0.0f}, Row{2.0f, 1.0f}, Row{0.5f, 0.5f},
                         Row{std::numeric_limits<float>::quiet_NaN(), 0.5f}, Row{f, 1.0f}, Row{-f, 0.0f},
                         Row{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        SCOPED_TRACE(r.set);
        p.plugin.setParameter(3, r.set);
        p.play(1, 512);
        EXPECT_EQ(p.plugin.getParameter(3), r.read);
    }
    EXPECT_EQ(pluginErrorLines("outside 0 to 1", range, 2000), range + 1);
    EXPECT_EQ(pluginErrorLines("to NaN", nanLines, 2000), nanLines + 1);
}

// ---- the accumulating entry ----

// The deprecated entry adds the block to what the host's outputs hold, in
// blocks of any size up to the one announced (its largest run in pieces).
TEST(AccumulatingEntry, AddsEachBlockToWhatTheOutputsHold)
{
    Player p;
    ASSERT_TRUE(p.load("modletvst", 44100, 4096, gainChainLayout(2)));
    p.resume(true);
    constexpr float held = 0.25f;
    std::vector<float> heard;
    int64_t pos = 0;
    std::vector<float> in(4096), left(4097), right(4097);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {left.data(), right.data()};
    for (int k = 0; k < 24; ++k) {
        const int n = std::vector<int>{4096, 441, 7, 1, 2049}[static_cast<size_t>(k) % 5];
        for (int i = 0; i < n; ++i)
            in[static_cast<size_t>(i)] = ramp(pos + i);
        std::fill(left.begin(), left.end(), held);
        std::fill(right.begin(), right.end(), held);
        p.plugin.process(ip, op, n);
        heard.insert(heard.end(), left.begin(), left.begin() + n);
        pos += n;
        // Past the block, nothing was touched.
        EXPECT_EQ(left[static_cast<size_t>(n)], held);
    }
    const int delay = p.delay();
    ASSERT_GT(delay, 0);
    for (int64_t t = 0; t < delay; ++t)
        ASSERT_EQ(heard[static_cast<size_t>(t)], held) << t;
    size_t bad = 0;
    // Past the gains' own start.
    for (int64_t t = delay + 1024; t < pos; ++t) {
        const float want = held + ramp(t - delay);
        if (heard[static_cast<size_t>(t)] != want && bad++ < 3)
            ADD_FAILURE() << "frame " << t << ": " << heard[static_cast<size_t>(t)] << " != " << want;
    }
    EXPECT_EQ(bad, 0u);
}

// A host that calls the accumulating entry while the plug-in is suspended,
// its buffers freed, gets nothing added to what its outputs hold (the
// plug-in reads none of what it freed), and the next resume plays on.
TEST(AccumulatingEntry, ABlockWhileSuspendedAddsNothingAndTheResumePlaysOn)
{
    for (const char* build : {"modletvst", "modletvst16"}) {
        SCOPED_TRACE(build);
        Player p;
        ASSERT_TRUE(p.load(build, 44100, 512, gainChainLayout(2)));
        p.resume(true);
        p.play(8, 512);
        p.resume(false);
        const auto ins = static_cast<size_t>(p.plugin.effect()->numInputs);
        const auto outs = static_cast<size_t>(p.plugin.effect()->numOutputs);
        std::vector<std::vector<float>> in(ins, std::vector<float>(512, 0.1f)), out(outs, std::vector<float>(512, 0.25f));
        std::vector<float*> ip, op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : out)
            op.push_back(v.data());
        for (int k = 0; k < 4; ++k)
            p.plugin.process(ip.data(), op.data(), 512);
        for (size_t c = 0; c < outs; ++c)
            EXPECT_TRUE(std::all_of(out[c].begin(), out[c].end(), [](float v) { return v == 0.25f; })) << "channel " << c;
        p.resume(true);
        p.play(24, 512);
        EXPECT_EQ(p.lateInputFrom(8 * 512), -1) << "latency " << p.delay();
    }
}

