// The example layouts of resources/layouts played by modlet-host through
// the built plug-in: each renders finite, audible output; the effect
// filters its input as a low-pass does; the synths play their notes; and a
// layout saved by the plug-in reads back and saves again unchanged.
#include "HostRun.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace taviro::test;

namespace {

// The host runs in the source folder unless told another. dataHome, when
// given, holds the plug-in's log.
RunResult host(const std::string& args, const std::string& dataHome = {}, const std::string& folder = sourceDir())
{
    const std::string env = dataHome.empty() ? "" : "XDG_DATA_HOME=" + quoted(dataHome) + " ";
    return run("cd " + quoted(folder) + " && " + env + quoted(MODLET_HOST_EXE) + " --plugin " +
               quoted(pluginPath("modletvst")) + " " + args);
}

std::string layout(const std::string& name) { return quoted(sourceDir() + "/resources/layouts/" + name); }

struct Rendered {
    int rate = 0;
    int latency = 0;  // as the plug-in reported it at the end, in frames
    std::vector<float> left, right;
    std::string output;  // what modlet-host printed
};

Rendered render(const std::string& args, const std::string& dataHome = {}, const std::string& folder = sourceDir())
{
    const std::string out = tempDir() + "/layout-out.wav";
    const RunResult r = host(args + " --out " + quoted(out), dataHome, folder);
    EXPECT_EQ(r.status, 0) << r.output;
    SF_INFO info;
    const std::vector<float> v = readWav(out, info);
    Rendered result;
    EXPECT_EQ(info.channels, 2);
    if (info.channels != 2)
        return result;
    result.rate = info.samplerate;
    result.output = r.output;
    std::smatch latency;
    if (std::regex_search(r.output, latency, std::regex("latency (-?[0-9]+)")))
        result.latency = std::stoi(latency[1]);
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        result.left.push_back(v[i]);
        result.right.push_back(v[i + 1]);
    }
    return result;
}

// The plug-in's log files under a data home, one after the other.
std::string logText(const std::string& dataHome)
{
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataHome))
        if (entry.path().extension() == ".log")
            text += readText(entry.path().string());
    return text;
}

size_t occurrences(const std::string& text, const std::string& line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

// Amplitude of one frequency in samples [from, to), Hann-windowed.
double amplitudeAt(const std::vector<float>& x, size_t from, size_t to, double hz, int rate)
{
    to = std::min(to, x.size());
    if (from >= to)
        return 0.0;
    const size_t n = to - from;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate;
        re += w * x[from + k] * std::cos(phase);
        im -= w * x[from + k] * std::sin(phase);
        windowSum += w;
    }
    return 2.0 * std::hypot(re, im) / windowSum;
}

double noteHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The MIDI note (36 to 96) whose fundamental is strongest in the window.
int strongestNote(const std::vector<float>& x, size_t from, size_t to, int rate)
{
    int best = -1;
    double bestAmplitude = 0.0;
    for (int note = 36; note <= 96; ++note) {
        const double a = amplitudeAt(x, from, to, noteHz(note), rate);
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = note;
        }
    }
    return best;
}

void expectAudible(const Rendered& r)
{
    ASSERT_FALSE(r.left.empty());
    for (const std::vector<float>* channel : {&r.left, &r.right}) {
        double energy = 0.0;
        for (float s : *channel) {
            ASSERT_TRUE(std::isfinite(s));
            energy += static_cast<double>(s) * s;
        }
        EXPECT_GT(std::sqrt(energy / static_cast<double>(channel->size())), 0.01);
    }
}

// The layout file packed in a state chunk: 8 bytes of header (magic, the
// layout's length) and the compressed layout.
std::string unpackChunk(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (chunk.size() < 8)
        return {};
    int32_t length = 0;
    std::memcpy(&length, chunk.data() + 4, 4);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    uLongf size = static_cast<uLongf>(length);
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, reinterpret_cast<const Bytef*>(chunk.data() + 8),
                   static_cast<uLong>(chunk.size() - 8)) != Z_OK)
        return {};
    text.resize(size);
    return text;
}

// The engine numbers each host device it makes afresh.
std::string withoutDeviceNumber(const std::string& xml)
{
    return std::regex_replace(xml, std::regex("displayName=\"Modlet Plugin_[0-9]+\""), "displayName=\"Modlet Plugin\"");
}

// Checks that every eighth note of the rendering (from 0 s, 120 beats per
// minute) sounds the expected pitch.
void expectNotes(const Rendered& r, const std::vector<int>& notes)
{
    const size_t eighth = static_cast<size_t>(r.rate) / 4;
    ASSERT_GE(r.left.size(), notes.size() * eighth);
    for (size_t k = 0; k < notes.size(); ++k) {
        SCOPED_TRACE("eighth note " + std::to_string(k));
        // The note is held for three quarters of its eighth; its attack and
        // release stay out of the window.
        const size_t from = k * eighth + eighth / 8, to = k * eighth + eighth * 5 / 8;
        EXPECT_EQ(strongestNote(r.left, from, to, r.rate), notes[k]);
    }
}

// The notes of a rendering as (onset, length) in frames of 5 ms: where the
// short-time level rises above a tenth of its peak and falls below again.
std::vector<std::pair<size_t, size_t>> soundingNotes(const std::vector<float>& x, int rate)
{
    const size_t frame = static_cast<size_t>(rate) / 200;
    std::vector<double> level;
    for (size_t i = 0; i + frame <= x.size(); i += frame) {
        double energy = 0.0;
        for (size_t k = i; k < i + frame; ++k)
            energy += static_cast<double>(x[k]) * x[k];
        level.push_back(std::sqrt(energy / static_cast<double>(frame)));
    }
    const double threshold = 0.1 * *std::max_element(level.begin(), level.end());
    std::vector<std::pair<size_t, size_t>> notes;
    for (size_t i = 0; i < level.size();) {
        if (level[i] <= threshold) {
            ++i;
            continue;
        }
        const size_t onset = i;
        while (i < level.size() && level[i] > threshold)
            ++i;
        notes.emplace_back(onset, i - onset);
    }
    return notes;
}

}  // namespace

TEST(ExampleLayouts, SynthPlaysTheSameNotesHoweverTheHostReportsItsTransport)
{
    const std::string args = "--layout " + layout("synth.modlet") + " --block 512 --seconds 4";
    const Rendered plain = render(args);
    const auto expected = soundingNotes(plain.left, plain.rate);
    // Two bars of eighth notes.
    ASSERT_EQ(expected.size(), 16u);
    // Hosts count 96 to 960 ticks a beat; some flag every block as changed.
    std::vector<std::string> reports{"once", "every-block"};
    for (const char* grid : {"ppq-96", "ppq-192", "ppq-384", "ppq-480", "ppq-960"}) {
        reports.push_back(grid);
        reports.push_back(std::string("every-block,") + grid);
    }
    for (const std::string& flags : reports) {
        SCOPED_TRACE(flags);
        const Rendered r = render(args + " --transport-flags " + flags);
        const auto notes = soundingNotes(r.left, r.rate);
        ASSERT_EQ(notes.size(), expected.size());
        for (size_t k = 0; k < notes.size(); ++k) {
            SCOPED_TRACE("note " + std::to_string(k));
            EXPECT_NEAR(static_cast<double>(notes[k].first), static_cast<double>(expected[k].first), 1.0);
            EXPECT_NEAR(static_cast<double>(notes[k].second), static_cast<double>(expected[k].second), 1.0);
        }
    }
}

// The synths follow the host's transport whatever blocks the host hands
// over: the engine then runs blocks of its own size behind the reported
// latency (32 frames under 32, the next power of two under 2048, 512
// above), heard as a compensating host hears them. (Hosts that leave the
// size they announced are heard on the engine's own timeline in
// HostBlocks: the block that leaves is heard as silence.) Playing on and
// through a host loop, the notes, their lengths and the level match those
// of blocks of 64 on the layout's own timeline. Before, blocks the engine
// re-blocked flagged every block as a transport change and the step
// sequencer cut its notes in each (to 0.09 s at 441, 0.04 s at 96), a loop
// back the host told a block late cut the loop's first note, and a block
// shorter than the announced size ran as a whole engine block padded with
// silence (notes of 0.09 s announcing 512 and sending 441), and a host
// that runs its period in slices of 256 and the rest, answering each with
// the period's start, cut the notes (read as a locate in every slice).
TEST(ExampleLayouts, SynthsSoundTheSameAtEveryHostBlockSize)
{
    const struct {
        const char* layout;
        const char* transport;
    } cases[] = {{"synth.modlet", "once"},
                 {"synth.modlet", "loop-3"},
                 {"midiFileSynth.modlet", "once"},
                 {"midiFileSynth.modlet", "loop-3"}};
    const struct {
        int announced;  // 0: the largest block
        std::vector<int> blocks;
        int slices = 0;  // each block run in slices of this, answered with the block's start (MusE's way)
    } hosts[] = {{0, {1}},    {0, {7}},    {0, {31}},       {0, {96}},       {0, {441}},       {0, {500}},
                 {0, {1000}}, {0, {4096}}, {0, {8192}},     {0, {384}, 256}, {0, {441}, 256},  {0, {1000}, 256}};
    auto options = [](int announced, const std::vector<int>& blocks, int slices = 0) {
        std::string list;
        for (int b : blocks)
            list += (list.empty() ? "" : ",") + std::to_string(b);
        return (announced ? " --announce-block " + std::to_string(announced) : std::string()) + " --blocks " + list +
               (slices ? " --slices " + std::to_string(slices) : std::string());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.transport);
        const std::string args =
            "--layout " + layout(c.layout) + " --seconds 2.5 --transport-flags " + std::string(c.transport);
        const Rendered reference = render(args + options(0, {64}));
        const std::vector<float>& played = reference.left;
        const size_t compared = reference.left.size() - 2048;
        const auto expected = soundingNotes({played.begin(), played.begin() + static_cast<long>(compared)}, reference.rate);
        ASSERT_EQ(expected.size(), 10u);
        auto rms = [&](const std::vector<float>& x) {
            double energy = 0.0;
            for (size_t i = 0; i < compared; ++i)
                energy += static_cast<double>(x[i]) * x[i];
            return std::sqrt(energy / static_cast<double>(compared));
        };
        const double level = rms(played);
        for (const auto& host : hosts) {
            SCOPED_TRACE("host" + options(host.announced, host.blocks, host.slices));
            const Rendered r = render(args + options(host.announced, host.blocks, host.slices));
            const std::vector<float>& x = r.left;
            ASSERT_GE(x.size(), compared);
            const auto notes = soundingNotes({x.begin(), x.begin() + static_cast<long>(compared)}, r.rate);
            ASSERT_EQ(notes.size(), expected.size());
            for (size_t k = 0; k < notes.size(); ++k) {
                SCOPED_TRACE("note " + std::to_string(k));
                EXPECT_NEAR(static_cast<double>(notes[k].first), static_cast<double>(expected[k].first), 1.0);
                EXPECT_NEAR(static_cast<double>(notes[k].second), static_cast<double>(expected[k].second), 1.0);
            }
            EXPECT_NEAR(rms(x) / level, 1.0, 0.01);
        }
    }
}

TEST(ExampleLayouts, SynthStartsItsSequenceAgainWhenTheHostLoopsBack)
{
    // A loop of three beats: six eighth notes, then the arpeggio from its
    // first note again, however coarsely the host reports its position.
    const std::string args = "--layout " + layout("synth.modlet") + " --block 512 --seconds 4 --transport-flags loop-3";
    const std::vector<int> loop{57, 60, 64, 69, 72, 69};
    std::vector<int> notes(loop);
    notes.insert(notes.end(), loop.begin(), loop.end());
    notes.insert(notes.end(), loop.begin(), loop.begin() + 4);
    for (const char* more : {"", ",every-block", ",every-block,ppq-96", ",ppq-384"}) {
        SCOPED_TRACE(more);
        expectNotes(render(args + more), notes);
    }
}

TEST(ExampleLayouts, SynthPlaysItsSequenceWithoutHostMIDI)
{
    const Rendered r = render("--layout " + layout("synth.modlet") + " --block 512 --seconds 4");
    expectAudible(r);
    // Two bars of the A minor arpeggio.
    const std::vector<int> bar{57, 60, 64, 69, 72, 69, 64, 60};
    std::vector<int> notes(bar);
    notes.insert(notes.end(), bar.begin(), bar.end());
    expectNotes(r, notes);
    // The mono voice reaches both outputs (the mixer's centre pan gains
    // differ in their last bits).
    for (size_t i = 0; i < r.left.size(); ++i)
        ASSERT_NEAR(r.left[i], r.right[i], 1e-6) << "frame " << i;
}

TEST(ExampleLayouts, MIDIFileSynthPlaysTheShippedFile)
{
    const Rendered r = render("--layout " + layout("midiFileSynth.modlet") + " --block 256 --seconds 4.2");
    expectAudible(r);
    expectNotes(r, {60, 62, 64, 67, 69, 67, 64, 62, 60, 64, 67, 72, 67, 64, 62, 60});
    // The file has ended: silence after its last note's release.
    const size_t end = static_cast<size_t>(r.rate) * 4 + static_cast<size_t>(r.rate) / 10;
    EXPECT_LT(amplitudeAt(r.left, end, r.left.size(), noteHz(60), r.rate), 1e-4);
}

// The shipped file is found from any working folder: the layout names it
// relative to the plug-in's resources, where a relative name that is not
// found where it stands (nor beside the layout) is looked for; a state
// from the host's chunk, which has no file, finds it there too.
TEST(ExampleLayouts, MIDIFileSynthPlaysFromAnyWorkingFolder)
{
    const std::vector<int> notes = {60, 62, 64, 67, 69, 67, 64, 62};
    const std::string elsewhere = tempDir() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string chunk = tempDir() + "/synth-elsewhere.chunk";
    for (const std::string& folder : {elsewhere, std::string("/")}) {
        SCOPED_TRACE(folder);
        const Rendered r = render("--layout " + layout("midiFileSynth.modlet") + " --block 256 --seconds 2.1 --save-chunk " +
                                      quoted(chunk),
                                  {}, folder);
        expectNotes(r, notes);
    }
    EXPECT_NE(unpackChunk(chunk).find("<MediaEntry filename =\"midi/melody.mid\" />"), std::string::npos)
        << "saved as it was named, relative to the resources";
    const Rendered fromState = render("--load-chunk " + quoted(chunk) + " --block 256 --seconds 2.1", {}, elsewhere);
    expectNotes(fromState, notes);
}

TEST(ExampleLayouts, EffectLowPassesItsInput)
{
    constexpr int rate = 48000;
    constexpr double low = 200.0, high = 6000.0;
    std::vector<float> in(2 * rate);
    for (size_t i = 0; i < rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        const float s = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * low * t) +
                                           0.3 * std::sin(2 * std::numbers::pi * high * t));
        in[2 * i] = s;
        in[2 * i + 1] = -s;
    }
    const std::string input = tempDir() + "/effect-in.wav";
    writeWav(input, in, 2, rate);
    const Rendered r = render("--layout " + layout("effect.modlet") + " --in " + quoted(input) + " --blocks 441,64,1000");
    expectAudible(r);
    ASSERT_EQ(r.rate, rate);
    // After the filter and the re-blocking have settled.
    const size_t from = rate / 4, to = static_cast<size_t>(rate);
    for (const std::vector<float>* channel : {&r.left, &r.right}) {
        const double lowOut = amplitudeAt(*channel, from, to, low, rate);
        const double highOut = amplitudeAt(*channel, from, to, high, rate);
        // Gain 0.8; the pass band keeps the low tone within a decibel.
        EXPECT_NEAR(lowOut / 0.3, 0.8, 0.1);
        // A second-order low-pass at 1 kHz takes 6 kHz down by about 30 dB.
        EXPECT_LT(highOut / lowOut, 0.05);
    }
}

// Garbage in the host's input buffers (not a number on the left, infinities
// and 3e38 on the right, one sample in 97) through the effect as the built
// plug-in runs it: read as silence, so the output is the one the same input
// with 0 there gives, every sample finite, and the plug-in's log says so in
// one line. Before, most of the output was not finite.
TEST(ExampleLayouts, EffectReadsHostInputNoAudioHoldsAsSilence)
{
    constexpr int rate = 44100;
    std::vector<float> clean(2 * rate), spoilt;
    for (size_t i = 0; i < rate; ++i) {
        const float s = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
        clean[2 * i] = s, clean[2 * i + 1] = -s;
    }
    spoilt = clean;
    const float right[] = {INFINITY, -INFINITY, 3e38f, -3e38f};
    for (size_t i = 40, k = 0; i < rate; i += 97, ++k) {
        clean[2 * i] = clean[2 * i + 1] = 0.0f;
        spoilt[2 * i] = std::nanf("");
        spoilt[2 * i + 1] = right[k % 4];
    }
    auto play = [&](const std::vector<float>& in, const std::string& name) {
        const std::string input = tempDir() + "/" + name + "-in.wav", logs = tempDir() + "/" + name + "-logs";
        writeWav(input, in, 2, rate);
        std::filesystem::create_directories(logs);
        const Rendered r = render("--layout " + layout("effect.modlet") + " --in " + quoted(input) + " --block 441", logs);
        return std::make_pair(r, logText(logs));
    };
    const auto [want, cleanLog] = play(clean, "clean");
    const auto [got, spoiltLog] = play(spoilt, "spoilt");
    ASSERT_EQ(got.left.size(), want.left.size());
    for (const std::vector<float>* channel : {&got.left, &got.right})
        for (size_t i = 0; i < channel->size(); ++i)
            ASSERT_TRUE(std::isfinite((*channel)[i])) << "frame " << i;
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.right, want.right);
    const std::string line = "not finite or beyond any audio level";
    EXPECT_EQ(occurrences(cleanLog, line), 0u);
    EXPECT_EQ(occurrences(spoiltLog, line), 1u) << spoiltLog;
}

// The effect fed by a host that announces a block size and then hands over
// shorter or uneven blocks: the render, compensating the latency reported,
// is that of blocks of the announced size bit for bit, but for the first
// block the engine block cannot serve, heard as silence (coming in from the
// last frames heard over 5 ms, where any were): the adapter takes over an
// engine block behind and the layout is fed every frame of the host's and
// nothing else (padded with silence, the filter would ring differently
// from there on). The plug-in says so in one pair of lines and tells the
// host the new latency.
TEST(ExampleLayouts, EffectKeepsItsAudioWholeWhenTheHostLeavesTheAnnouncedBlockSize)
{
    constexpr int rate = 44100;
    constexpr size_t length = 100 * 1024;
    std::vector<float> in(2 * length);
    unsigned seed = 9;
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        in[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330.0 * t)) +
                    0.2f * (float(seed >> 8) / float(1 << 24) - 0.5f);
        in[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 5000.0 * t));
    }
    const std::string input = tempDir() + "/whole-in.wav";
    writeWav(input, in, 2, rate);
    const std::string args = "--layout " + layout("effect.modlet") + " --in " + quoted(input);
    const struct {
        int announced;
        std::vector<int> blocks;
        const char* leaving;  // the first block the announced size cannot serve
        size_t from, silent;  // where it starts, and its frames, heard as silence
    } hosts[] = {{512, {441}, "441 != 512", 0, 441},
                 {512, {512, 512, 512, 100, 412}, "100 != 512", 1536, 100},
                 {1024, {1024, 300, 1024, 724, 2048, 17, 1007, 1024}, "300 != 1024", 1024, 300}};
    for (const auto& host : hosts) {
        std::string list;
        for (int b : host.blocks)
            list += (list.empty() ? "" : ",") + std::to_string(b);
        SCOPED_TRACE("announced " + std::to_string(host.announced) + ", blocks " + list);
        const std::string logs = tempDir() + "/whole-logs-" + std::to_string(&host - hosts);
        std::filesystem::remove_all(logs);
        std::filesystem::create_directories(logs);
        const Rendered reference = render(args + " --block " + std::to_string(host.announced));
        ASSERT_EQ(reference.latency, 0);
        EXPECT_NE(reference.output.find("latency changes 0;"), std::string::npos) << reference.output;
        const Rendered r = render(args + " --announce-block " + std::to_string(host.announced) + " --blocks " + list, logs);
        EXPECT_EQ(r.latency, host.announced);
        for (const auto& [got, want] : {std::pair{&r.left, &reference.left}, std::pair{&r.right, &reference.right}}) {
            const std::vector<float>& heard = *got;
            ASSERT_EQ(heard.size(), length);
            // The fade out at the silence's start, no longer than it.
            const size_t fading = host.from > 0 ? std::min<size_t>(host.silent, 220) : 0;
            size_t bad = 0, silent = 0, faded = 0;
            for (size_t i = 0; i < heard.size(); ++i) {
                if (heard[i] == (*want)[i])
                    continue;
                // What was heard last, mirrored and fading.
                if (i >= host.from && i < host.from + fading &&
                    std::fabs(heard[i]) <= std::fabs(heard[2 * host.from - 1 - i]) + 1e-6f)
                    ++faded;
                else if (heard[i] == 0.0f && (silent == 0 || heard[i - 1] == 0.0f))
                    ++silent;
                else if (bad++ < 3)
                    ADD_FAILURE() << "frame " << i << ": " << heard[i] << " != " << (*want)[i];
            }
            EXPECT_EQ(bad, 0u);
            // Less a frame the reference holds at zero too.
            EXPECT_GE(silent + faded + 1, host.silent);
            EXPECT_LE(silent + faded, host.silent);
        }
        const std::string text = logText(logs);
        EXPECT_EQ(occurrences(text, "directmatch and then "), 1u) << text;
        EXPECT_EQ(occurrences(text, std::string("directmatch and then ") + host.leaving), 1u) << text;
        EXPECT_EQ(occurrences(text, " bailing out and switching to adapter"), 1u) << text;
        const std::string told = "latency changes 1: " + std::to_string(host.announced) + " after frame ";
        EXPECT_NE(r.output.find(told), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("; while processing 0\n"), std::string::npos) << r.output;
    }
}

// modlet-host applying the effect build as Audacity applies an effect
// (--audacity: the user thread's process level, the blocks once, in the
// order Debian's Audacity 3.2 sends them at each of its buffer sizes for a
// 3-s clip of 132,300 frames, the run-out of the latency it read at the
// start included, and only that latency compensated): the default layout
// gives the input back bit for bit, and the synth the render in blocks of
// its engine's size, every frame. Before, at buffer 8192 the one block of
// 512 took processing direct in mid-apply (from frame 32,768 on everything
// came 512 frames early), and at 256, 512 and 1024 the short last block
// left direct processing for the adapter: its 204 frames came out silent.
struct AudacityApply {
    int buffer;
    const char* blocks;
    int engine;
};
constexpr size_t audacityClipFrames = 132300;
constexpr AudacityApply audacityApplies[] = {{8192, "8192,512,8192x15,716,512", 512},
                                             {1024, "1024x129,204", 1024},
                                             {512, "512x258,204", 512},
                                             {256, "256x516,204", 256},
                                             {441, "441x2,71,441x297,370,71,441", 512},
                                             {1000, "1000x2,24,1000x130,276,724,300", 1024}};

// A clip of audacityClipFrames stereo frames at `rate`: a 440 Hz sine on
// the left, noise on the right.
std::vector<float> audacityClip(int rate)
{
    std::vector<float> in(2 * audacityClipFrames);
    unsigned seed = 94;
    for (size_t i = 0; i < audacityClipFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        in[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
        in[2 * i + 1] = 0.4f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
    return in;
}

// Frames of `got` that differ from `want` (both one channel), with the
// first and the largest difference.
std::string differences(const std::vector<float>& got, const std::vector<float>& want)
{
    if (got.size() != want.size())
        return std::to_string(got.size()) + " frames against " + std::to_string(want.size());
    size_t wrong = 0, first = 0;
    float largest = 0.0f;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            if (wrong++ == 0)
                first = i;
            largest = std::max(largest, std::fabs(got[i] - want[i]));
        }
    return wrong == 0 ? "" : std::to_string(wrong) + " frames differ from frame " + std::to_string(first) +
                                 ", the largest by " + std::to_string(largest);
}

TEST(ExampleLayouts, AnApplyAsAudacityMakesItComesOutWholeAtEveryBufferSize)
{
    constexpr int rate = 44100;
    constexpr size_t length = audacityClipFrames;
    const std::vector<float> in = audacityClip(rate);
    const std::string input = tempDir() + "/apply-in.wav";
    writeWav(input, in, 2, rate);
    const std::string synth = "--layout " + layout("synth.modlet") + " --seconds 3";
    for (const auto& apply : audacityApplies) {
        SCOPED_TRACE("buffer " + std::to_string(apply.buffer) + ": blocks " + apply.blocks);
        const Rendered effect = render("--in " + quoted(input) + " --audacity --blocks " + apply.blocks);
        EXPECT_NE(effect.output.find("latency changes 0;"), std::string::npos) << effect.output;
        const Rendered reference = render(synth + " --block " + std::to_string(apply.engine));
        const Rendered played = render(synth + " --audacity --blocks " + apply.blocks);
        auto expectSame = [&](const std::vector<float>& got, const std::function<float(size_t)>& want,
                              const std::string& what) {
            ASSERT_EQ(got.size(), length) << what;
            size_t wrong = 0, first = length;
            for (size_t i = 0; i < length; ++i)
                if (got[i] != want(i) && wrong++ == 0)
                    first = i;
            EXPECT_EQ(wrong, 0u) << what << ": first wrong frame " << first;
        };
        expectSame(effect.left, [&](size_t i) { return in[2 * i]; }, "the input, left");
        expectSame(effect.right, [&](size_t i) { return in[2 * i + 1]; }, "the input, right");
        expectSame(played.left, [&](size_t i) { return reference.left[i]; }, "the synth, left");
        expectSame(played.right, [&](size_t i) { return reference.right[i]; }, "the synth, right");
    }
}

// An apply as Audacity applies an effect, whose time answer has no bars
// (nor a position in beats): that is how Audacity is, no fault of anyone's,
// so the log holds no error line; the plug-in says once, as information,
// that it counts bars itself. Before, every apply wrote an "E:" line.
TEST(ExampleLayouts, AnApplyAsAudacityWithoutBarsInItsTimeWritesNoErrorLine)
{
    const std::string input = tempDir() + "/apply-bars-in.wav";
    writeWav(input, audacityClip(44100), 2, 44100);
    for (const auto& apply : {audacityApplies[0], audacityApplies[4]}) {
        SCOPED_TRACE("buffer " + std::to_string(apply.buffer));
        const std::string logs = tempDir() + "/apply-bars-logs-" + std::to_string(apply.buffer);
        std::filesystem::remove_all(logs);
        std::filesystem::create_directories(logs);
        render("--layout " + layout("effect.modlet") + " --in " + quoted(input) + " --audacity --blocks " + apply.blocks,
               logs);
        const std::string text = logText(logs);
        std::vector<std::string> errors, bars;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("E:", 0) == 0)
                errors.push_back(line);
            if (line.find("kVstBarsValid NOT SET") != std::string::npos)
                bars.push_back(line);
        }
        EXPECT_EQ(errors, std::vector<std::string>{});
        ASSERT_EQ(bars.size(), 1u) << text;
        EXPECT_EQ(bars[0].rfind("I:", 0), 0u) << bars[0];
    }
}

// The effect layout (a low-pass at 1 kHz) in a 48 kHz project: applied as
// Audacity applies it (the rate it sets before the resume is 44,100, the
// project's comes after the resume, just before the first block, and its
// answer when asked is 44,100), and by a host whose answer differs from
// the rate it set before the resume. Either way the engine runs at the
// rate set last: the render is the one at 48 kHz, every frame. Before, it
// was the render at 44.1 kHz (the filter at 1,088 Hz).
TEST(ExampleLayouts, TheEffectRunsAtTheRateTheHostSetLastWhateverItAnswers)
{
    constexpr int rate = 48000;
    const std::string input = tempDir() + "/apply-in-48k.wav";
    writeWav(input, audacityClip(rate), 2, rate);
    const std::string effect = "--layout " + layout("effect.modlet") + " --in " + quoted(input);
    for (const auto& apply : audacityApplies) {
        SCOPED_TRACE("buffer " + std::to_string(apply.buffer) + ": blocks " + apply.blocks);
        const Rendered reference = render(effect + " --rate 48000 --block " + std::to_string(apply.engine));
        ASSERT_EQ(reference.rate, rate);
        const Rendered applied = render(effect + " --rate 48000 --audacity --blocks " + apply.blocks);
        EXPECT_EQ(differences(applied.left, reference.left), "") << "left";
        EXPECT_EQ(differences(applied.right, reference.right), "") << "right";
    }
    for (const int block : {512, 441}) {
        SCOPED_TRACE("answering 44100, blocks of " + std::to_string(block));
        const std::string blocks = " --block " + std::to_string(block);
        const Rendered reference = render(effect + " --rate 48000" + blocks);
        const Rendered answered = render(effect + " --rate 48000 --rate-answer 44100" + blocks);
        EXPECT_EQ(differences(answered.left, reference.left), "") << "left";
        EXPECT_EQ(differences(answered.right, reference.right), "") << "right";
    }
}

TEST(ExampleLayouts, SurviveASaveLoadSaveRoundTrip)
{
    for (const char* name : {"synth.modlet", "midiFileSynth.modlet", "effect.modlet"}) {
        SCOPED_TRACE(name);
        const std::string first = tempDir() + "/first.chunk", second = tempDir() + "/second.chunk";
        const std::string out = " --out " + quoted(tempDir() + "/roundtrip.wav") + " --seconds 0.3";
        RunResult r = host("--layout " + layout(name) + out + " --save-chunk " + quoted(first));
        ASSERT_EQ(r.status, 0) << r.output;
        r = host("--load-chunk " + quoted(first) + out + " --save-chunk " + quoted(second));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string saved = unpackChunk(first), again = unpackChunk(second);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved, again);
        std::ifstream shipped(sourceDir() + "/resources/layouts/" + name, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
        EXPECT_EQ(withoutDeviceNumber(saved), withoutDeviceNumber(file));
    }
}

// modlet-host as the host Ardour is (--ardour): it cuts the first period of
// a play 16 frames before its end and a period at a loop's end, and runs
// each piece in the same scratch buffers; it compensates the latency it is
// told, as Ardour does. A tone that sweeps (so no lag hides behind its
// period) goes through the default layout at Ardour's periods: the first
// play, a first play after a stretch stopped, a loop play as the first
// play, the first play after a period change made while stopped, and a
// period change while rolling. The track is the input at lag 0 from its
// first frame to its last, nothing lost and no step larger than the
// input's own. Before, the cut period left direct processing and its
// hand-over lost a period at the first play and at the first play after a
// period change, a loop play as the first play kept the track a period
// late through every wrap (Ardour is told the latency only once it stops),
// and a period change while rolling dropped what the adapter held.
TEST(ArdourLikeHost, TheTrackThroughThePlugInIsTheDryTrackFromItsFirstFrame)
{
    constexpr int rate = 44100;
    constexpr size_t length = 3 * rate;
    std::vector<float> in(2 * length);
    double phase = 0.0, ownStep = 0.0;
    for (size_t i = 0; i < length; ++i) {
        phase += 2 * std::numbers::pi * (300.0 + 600.0 * static_cast<double>(i) / length) / rate;
        in[2 * i] = in[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase));
        if (i > 0)
            ownStep = std::max(ownStep, std::fabs(static_cast<double>(in[2 * i]) - in[2 * i - 2]));
    }
    const std::string input = tempDir() + "/ardour-in.wav";
    writeWav(input, in, 2, rate);
    for (const int period : {256, 441, 1024}) {
        const std::string other = std::to_string(period == 256 ? 1024 : 256);
        const struct {
            std::string name, options;
            double playFrom;  // seconds; the play starts at the first period from there
        } plays[] = {
            {"first play", "", 0.0},
            {"first play after a stretch stopped", "--play-from 0.3", 0.3},
            {"loop play as the first play", "--transport-flags loop-2", 0.0},
            {"first play after a period change while stopped", "--resume-at 0.5:" + other + " --play-from 1", 1.0},
            {"period change while rolling", "--resume-at 1:" + other, 0.0},
        };
        for (const auto& play : plays) {
            SCOPED_TRACE(std::to_string(period) + ", " + play.name);
            const Rendered r = render("--in " + quoted(input) + " --ardour --block " + std::to_string(period) +
                                      " --seconds 4.5 " + play.options);
            ASSERT_EQ(r.left.size(), static_cast<size_t>(4.5 * rate));
            // The play starts with the first period from its time, on the
            // grid of the periods after a change.
            long long grid = 0, block = period;
            std::smatch m;
            if (std::regex_search(r.output, m, std::regex("resumed with blocks of ([0-9]+) at [0-9]+ Hz after frame ([0-9]+)")) &&
                std::stoll(m[2].str()) < std::llround(play.playFrom * rate)) {
                block = std::stoll(m[1].str());
                grid = std::stoll(m[2].str());
            }
            const long long from = std::llround(play.playFrom * rate);
            const size_t start = play.playFrom > 0.0 ? static_cast<size_t>(grid + (from - grid + block - 1) / block * block) : 0;
            ASSERT_LE(start + length, r.left.size());
            size_t wrong = 0, first = 0;
            double step = 0.0;
            for (size_t i = 0; i < length; ++i) {
                const float heard = r.left[start + i];
                if (heard != in[2 * i] && wrong++ == 0)
                    first = i;
                if (i > 0)
                    step = std::max(step, std::fabs(static_cast<double>(heard) - r.left[start + i - 1]));
            }
            EXPECT_EQ(wrong, 0u) << "from frame " << first << " of the play";
            EXPECT_LE(step, ownStep + 1e-6);
        }
    }
}

// The synth in the same host: a loop play of a bar (2 s) through three
// passes sounds every note of each pass as the normal play sounds it, on
// the same frames and whole, the note on the loop's start too; and at a
// period the engine re-blocks (441), three plays started at different
// points of the host's blocks sound the same, sample for sample, from the
// play's start. Before, the loop wrap (a cut period) left direct
// processing: the notes came a period late through the loop; and at 441 a
// start was taken from the start of the engine block that held it, so the
// notes moved by up to an engine block from play to play.
TEST(ArdourLikeHost, SynthNotesKeepTheirPlaceInLoopPlayAndFromPlayToPlay)
{
    const std::string synth = "--layout " + layout("synth.modlet") + " --ardour";
    for (const int period : {256, 441, 1024}) {
        SCOPED_TRACE(period);
        const std::string block = " --block " + std::to_string(period);
        const Rendered normal = render(synth + block + " --seconds 2.5");
        const size_t bar = static_cast<size_t>(2 * normal.rate);
        const auto expected = soundingNotes({normal.left.begin(), normal.left.begin() + static_cast<long>(bar)},
                                            normal.rate);
        ASSERT_EQ(expected.size(), 8u);
        const Rendered loop = render(synth + block + " --seconds 6 --transport-flags loop-4");
        ASSERT_GE(loop.left.size(), 3 * bar);
        for (size_t pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass + 1));
            const auto begin = loop.left.begin() + static_cast<long>(pass * bar);
            const auto notes = soundingNotes({begin, begin + static_cast<long>(bar)}, loop.rate);
            ASSERT_EQ(notes.size(), expected.size());
            for (size_t k = 0; k < notes.size(); ++k) {
                SCOPED_TRACE("note " + std::to_string(k));
                EXPECT_NEAR(static_cast<double>(notes[k].first), static_cast<double>(expected[k].first), 1.0);
                // Its level against the pass's loudest: a cut note is a
                // third or half as long.
                EXPECT_NEAR(static_cast<double>(notes[k].second), static_cast<double>(expected[k].second), 2.0);
            }
        }
        std::vector<float> first;
        for (const double from : {0.1, 0.2337, 0.5}) {
            SCOPED_TRACE("play from " + std::to_string(from));
            const Rendered r = render(synth + block + " --seconds 3 --play-from " + std::to_string(from));
            const size_t start = static_cast<size_t>((std::llround(from * r.rate) + period - 1) / period * period);
            ASSERT_GE(r.left.size(), start + bar);
            const std::vector<float> played(r.left.begin() + static_cast<long>(start),
                                            r.left.begin() + static_cast<long>(start + bar));
            if (first.empty()) {
                first = played;
                const auto notes = soundingNotes(played, r.rate);
                ASSERT_EQ(notes.size(), expected.size());
                EXPECT_NEAR(static_cast<double>(notes[1].first), static_cast<double>(expected[1].first), 1.0);
                continue;
            }
            size_t differ = 0;
            for (size_t i = 0; i < bar; ++i)
                differ += played[i] != first[i];
            EXPECT_EQ(differ, 0u);
        }
    }
}

// The synth in the same host, in loops that start inside a bar or past the
// first one, each played as a loop play begins: from the loop's start,
// after a stretch stopped. Every eighth of each pass sounds the
// pattern's note for its place in the bar, as long as in a normal play.
// Before, at a bar line inside the loop (in the loop of 1 s to 3 s, its
// fifth note) the pattern went on from the loop's start instead of the
// bar's, and the next block, finding the position elsewhere, cut the note
// to a third or a half; a loop's end past the first bar was no wrap, so
// the block that held it played on past it.
TEST(ArdourLikeHost, SynthNotesInALoopAnywhereInTheSongAreWholeAndInPlace)
{
    const std::string synth = "--layout " + layout("synth.modlet") + " --ardour";
    const std::vector<int> bar{57, 60, 64, 69, 72, 69, 64, 60};
    const Rendered normal = render(synth + " --seconds 2.5");
    const auto normalNotes = soundingNotes(normal.left, normal.rate);
    ASSERT_GE(normalNotes.size(), 8u);
    const double whole = static_cast<double>(normalNotes[1].second);
    const struct {
        const char* what;
        double from, to;  // beats
    } loops[] = {
        {"1 s to 3 s", 2.0, 6.0},
        {"not whole bars", 2.0, 5.0},
        {"inside the second bar", 5.0, 7.0},
        {"across a bar line", 3.5, 4.5},
    };
    // Two bar lines of the loop of 1 s to 3 s.
    constexpr size_t eighths = 14;
    constexpr double playFrom = 0.3;
    for (const int period : {256, 441, 1024}) {
        for (const auto& loop : loops) {
            SCOPED_TRACE(std::to_string(period) + ", loop " + loop.what);
            char flags[64];
            std::snprintf(flags, sizeof flags, " --transport-flags loop-%g:%g", loop.from, loop.to);
            const Rendered r = render(synth + flags + " --block " + std::to_string(period) + " --seconds 4.2" +
                                      " --play-from " + std::to_string(playFrom));
            const size_t start =
                static_cast<size_t>((std::llround(playFrom * r.rate) + period - 1) / period * period);
            const size_t eighth = static_cast<size_t>(r.rate) / 4;
            ASSERT_GE(r.left.size(), start + (eighths + 1) * eighth);
            Rendered played = r;
            played.left.assign(r.left.begin() + static_cast<long>(start), r.left.end());
            std::vector<int> expected;
            for (size_t k = 0; k < eighths; ++k) {
                const double at = loop.from + std::fmod(0.5 * static_cast<double>(k), loop.to - loop.from);
                expected.push_back(bar[static_cast<size_t>(std::fmod(at, 4.0) * 2.0 + 0.5) % bar.size()]);
            }
            expectNotes(played, expected);
            const auto notes = soundingNotes(
                {played.left.begin(), played.left.begin() + static_cast<long>(eighths * eighth)}, r.rate);
            EXPECT_EQ(notes.size(), eighths);
            // Onsets in frames of 5 ms: an eighth is 50.1 of them.
            const double frame = static_cast<double>(r.rate / 200);
            std::string cut;
            for (size_t k = 0; k < notes.size(); ++k)
                if (std::fabs(static_cast<double>(notes[k].second) - whole) > 2.0 ||
                    std::fabs(static_cast<double>(notes[k].first) - static_cast<double>(k * eighth) / frame) > 1.0)
                    cut += " " + std::to_string(k) + ": " + std::to_string(notes[k].first) + "/" +
                           std::to_string(notes[k].second);
            EXPECT_EQ(cut, "") << "notes (k: onset/length in 5 ms) off their eighth or not "
                               << whole << " long";
        }
    }
}
