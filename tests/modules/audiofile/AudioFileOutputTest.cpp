#include "ModuleRoundTrip.h"
#include "StreamerTestSupport.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "media/StreamedAudioFileWrite.h"
#include "modules/audiofile/AudioFileOutput.h"
#include "support/SparseTake.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// Standard output of a command (its warnings left out).
std::string tool(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buf{};
    size_t got = 0;
    while ((got = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), got);
    ::pclose(pipe);
    return out;
}

long soxiNumber(const std::string& option, const std::string& path)
{
    const std::string out = tool("soxi " + option + " '" + path + "'");
    char* end = nullptr;
    const long v = std::strtol(out.c_str(), &end, 10);
    return end == out.c_str() ? -1 : v;
}

// Every sample as sox decodes it (not libsndfile, which wrote it):
// interleaved 32-bit floats.
std::vector<float> soxSamples(const std::string& path)
{
    TempDir tmp;
    const std::string raw = tmp.file("out.f32");
    tool("sox '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "'");
    std::ifstream f(raw, std::ios::binary);
    std::vector<float> v;
    float x = 0.0f;
    while (f.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    return v;
}

std::vector<float> sndfileSamples(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
    v.resize(static_cast<size_t>(sf_readf_float(f, v.data(), info.frames) * info.channels));
    sf_close(f);
    return v;
}

// Channel c of the played signal: a ramp of distinct values inside full
// scale with a few beyond it and a few not numbers, different on every
// channel.
float played(size_t frame, int channel)
{
    if (frame % 397 == 11)
        return channel % 2 ? -1.75f : 1.5f;
    if (frame % 397 == 200)
        return std::nanf("");
    return static_cast<float>(std::sin(0.01 * static_cast<double>(frame) * (channel + 1) + channel)) * 0.9f;
}

using Source = float (*)(size_t frame, int channel);

std::vector<float> signal(size_t frames, int channel, Source source = played)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = source(i, channel);
    return s;
}

// Noise inside full scale, its own on every channel: what no codec packs.
float noise(size_t frame, int channel)
{
    uint32_t x = static_cast<uint32_t>(frame) * 2654435761u ^ static_cast<uint32_t>(channel + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (static_cast<float>(x & 0xFFFFFF) / 8388608.0f - 1.0f) * 0.9f;
}

// Runs the posted module commands as the GUI thread does; events the
// commands post stay recorded.
std::vector<std::string> runCommands(TestContext& context)
{
    const std::vector<ModletEventChunk> posted = context.events();
    context.clearEvents();
    std::vector<std::string> commands;
    for (const ModletEventChunk& e : posted) {
        if (e.id != ModletEvent::moduleCommand)
            continue;
        commands.push_back(e.payload.two.text);
        if (Modlet* m = Modlet::findModlet(e.moduleName))
            m->executeCommand(e.payload.two.text, e.payload.two.text2);
    }
    return commands;
}

// As integer files keep a value: not a number is full scale.
float clamped(float v) { return v > 1.0f || v != v ? 1.0f : (v < -1.0f ? -1.0f : v); }

std::string lastError(TestContext& context)
{
    std::string message;
    for (const ModletEventChunk& e : context.events())
        if (e.id == ModletEvent::showError)
            message = e.payload.text;
    return message;
}

// A recorder whose inputs play signal(frames, k).
struct RecRig {
    RecRig(int channels, size_t frames, int block = 64, Source source = played) : h(44100, block)
    {
        rec = h.add<AudioFileOutput>(channels);
        for (int k = 0; k < channels; ++k)
            h.feed(rec, static_cast<uint32_t>(k), signal(frames, k, source));
    }
    void set(AudioFileOutput::Param id, double v) { Harness::set(rec, id, v); }
    void setBool(AudioFileOutput::Param id, bool v) { Harness::setBool(rec, id, v); }
    // As the file selector does: File set, then the GUI thread runs the command.
    void setFile(const std::string& path)
    {
        Parameter* p = rec->getParameter(AudioFileOutput::file);
        rec->setParameter(p, path);
        rec->fireParameterUpdate(p, true);
        runCommands(h.context);
    }
    std::string text(AudioFileOutput::Param id) const { return rec->getParameter(id)->getText(); }
    bool active(AudioFileOutput::Param id) const { return rec->getParameter(id)->isActive(); }
    void blocks(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            h.context.clock.preClock(h.context.cycle);
            h.context.clock.postClock(h.context.cycle);
            h.context.advance();
        }
    }
    // Records `count` blocks and stops; the disk thread finishes the file.
    void record(size_t count)
    {
        setBool(AudioFileOutput::recording, true);
        blocks(count);
        setBool(AudioFileOutput::recording, false);
        waitForStreamer();
    }
    Harness h;
    AudioFileOutput* rec = nullptr;
};

}  // namespace

TEST_F(StreamerEnvironment, RecordsEveryFormatAndDepthSampleBySample)
{
    struct Case {
        const char* extension;
        int depthChoice;
        const char* soxiType;
        long bits;       // as stored
        double quantum;  // one step of the stored format
        bool extensible;
    } cases[] = {
        {"wav", 0, "wav", 16, 1.0 / 32768, false},   {"wav", 1, "wav", 24, 1.0 / 8388608, true},
        {"wav", 2, "wav", 32, 0.0, true},            {"aiff", 0, "aiff", 16, 1.0 / 32768, false},
        {"aif", 1, "aiff", 24, 1.0 / 8388608, false}, {"aiff", 2, "aifc", 32, 0.0, false},
        {"flac", 0, "flac", 16, 1.0 / 32768, false}, {"flac", 1, "flac", 24, 1.0 / 8388608, false},
        {"flac", 2, "flac", 24, 1.0 / 8388608, false},  // FLAC holds no floats: 24 bits
        {"w64", 0, "w64", 16, 1.0 / 32768, false},   {"w64", 1, "w64", 24, 1.0 / 8388608, false},
        {"w64", 2, "w64", 32, 0.0, false},
    };
    const int block = 64;
    const size_t blocksPlayed = 80;
    const size_t frames = blocksPlayed * block;
    for (const Case& c : cases) {
        const std::string path = folder.file(std::string("take") + std::to_string(c.depthChoice) + "." + c.extension);
        SCOPED_TRACE(path);
        RecRig rig(2, frames + 1000, block);
        rig.set(AudioFileOutput::bitDepth, c.depthChoice);
        rig.setFile(path);
        ASSERT_TRUE(rig.active(AudioFileOutput::recording));
        rig.record(blocksPlayed);
        EXPECT_FALSE(rig.rec->isRecording());
        EXPECT_EQ(rig.rec->droppedSamples(), 0u);

        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(tool("soxi -t '" + path + "'"), std::string(c.soxiType) + "\n");
        EXPECT_EQ(soxiNumber("-c", path), 2);
        EXPECT_EQ(soxiNumber("-r", path), 44100);
        EXPECT_EQ(soxiNumber("-b", path), c.bits);
        EXPECT_EQ(soxiNumber("-s", path), static_cast<long>(frames));
        if (std::string(c.extension) == "wav") {
            EXPECT_EQ(tool("sndfile-info '" + path + "'").find("WAVE_FORMAT_EXTENSIBLE") != std::string::npos,
                      c.extensible);
        }

        // Integers as sox decodes them; floats through libsndfile, since
        // sox keeps only 25 bits of them.
        const bool floats = c.quantum == 0.0;
        const std::vector<float> got = floats ? sndfileSamples(path) : soxSamples(path);
        ASSERT_EQ(got.size(), frames * 2);
        for (size_t i = 0; i < frames; ++i)
            for (int k = 0; k < 2; ++k) {
                const float in = played(i, k);
                if (floats && std::isnan(in)) {
                    ASSERT_TRUE(std::isnan(got[i * 2 + k])) << "frame " << i << " channel " << k;
                    continue;
                }
                const float want = floats ? in : clamped(in);
                // One step for the rounding, one for the scale (2^15 - 1 or 2^15).
                ASSERT_NEAR(got[i * 2 + k], want, 2.0 * c.quantum) << "frame " << i << " channel " << k;
            }
    }
}

TEST_F(StreamerEnvironment, SplitRecordingsWriteOneFilePerChannelGroup)
{
    struct Case {
        int inputs;
        int perFileChoice;
        int files;
        int channelsPerFile;
    } cases[] = {{8, 1, 4, 2}, {8, 0, 8, 1}, {3, 0, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs * 10 + c.perFileChoice);
        TempDir dir;
        setAllowedFolders(PathScope::userFolders, {dir.path});
        RecRig rig(c.inputs, 2000);
        rig.setBool(AudioFileOutput::multipleFiles, true);
        rig.set(AudioFileOutput::channelsPerFile, c.perFileChoice);
        EXPECT_EQ(rig.rec->slotCount(), static_cast<size_t>(c.files));
        rig.setFile(dir.file("stem.wav"));
        rig.record(20);
        for (int f = 0; f < c.files; ++f) {
            const std::string path = dir.file("stem_" + std::to_string(f) + ".wav");
            ASSERT_EQ(soxiNumber("-c", path), c.channelsPerFile) << path;
            const std::vector<float> got = soxSamples(path);
            ASSERT_EQ(got.size(), static_cast<size_t>(20 * 64 * c.channelsPerFile));
            for (size_t i = 0; i < 20 * 64; ++i)
                for (int k = 0; k < c.channelsPerFile; ++k)
                    ASSERT_NEAR(got[i * c.channelsPerFile + k], clamped(played(i, f * c.channelsPerFile + k)), 2.0 / 32768)
                        << path << " frame " << i;
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("stem_" + std::to_string(c.files) + ".wav")));
    }
    // Three inputs offer mono only.
    RecRig three(3, 10);
    EXPECT_EQ(three.rec->getParameter(AudioFileOutput::channelsPerFile)->getChoices().size(), 1u);
}

TEST_F(StreamerEnvironment, RepeatedRecordingsAppendNumberTakesOrKeepTheOldFile)
{
    const std::string path = folder.file("mix.wav");
    // Without takes the second recording appends to the first file.
    {
        RecRig rig(1, 10000);
        rig.setFile(path);
        rig.record(10);
        rig.record(5);
        EXPECT_EQ(soxiNumber("-s", path), 15 * 64);
        const std::vector<float> got = soxSamples(path);
        ASSERT_EQ(got.size(), 15u * 64);
        // The appended part carries on with what the inputs played next.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], clamped(played(i, 0)), 2.0 / 32768) << i;
        // Never append: the third recording overwrites.
        rig.setBool(AudioFileOutput::neverAppend, true);
        rig.record(3);
        EXPECT_EQ(soxiNumber("-s", path), 3 * 64);
        // Never overwrite as well: a stamped name keeps the file.
        rig.setBool(AudioFileOutput::neverOverwrite, true);
        rig.record(4);
        rig.record(2);
        EXPECT_EQ(soxiNumber("-s", path), 3 * 64);
        size_t stamped = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder.path)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("mix_", 0) == 0 && name.size() == std::string("mix_2025-01-01_00-00-00.wav").size()) {
                ++stamped;
                EXPECT_GT(soxiNumber("-s", e.path().string()), 0) << name;
            } else if (name.rfind("mix_", 0) == 0) {
                ++stamped;  // the counter after a stamp that was taken within the same second
            }
        }
        EXPECT_EQ(stamped, 2u);
    }
    // With takes every recording to the same File gets the next number,
    // starting at 0001 after a new file name.
    {
        RecRig rig(1, 10000);
        rig.setBool(AudioFileOutput::newFilePerRecord, true);
        rig.setFile(folder.file("song.aiff"));
        rig.record(2);
        rig.record(3);
        rig.record(4);
        EXPECT_EQ(soxiNumber("-s", folder.file("song_0001.aiff")), 2 * 64);
        EXPECT_EQ(soxiNumber("-s", folder.file("song_0002.aiff")), 3 * 64);
        EXPECT_EQ(soxiNumber("-s", folder.file("song_0003.aiff")), 4 * 64);
        EXPECT_EQ(rig.text(AudioFileOutput::currentTake), folder.file("song_0003.aiff"));
        rig.setFile(folder.file("other.aiff"));
        rig.record(1);
        EXPECT_EQ(soxiNumber("-s", folder.file("other_0001.aiff")), 64);
    }
    // Never overwrite on files of one per channel, the first of which was
    // there before: the first recording stamps its name, and the next one,
    // which would append, makes new files and leaves it alone too.
    {
        const std::string before = wav("set_0.wav", 1, 44100, 1000);
        RecRig rig(2, 10000);
        rig.setBool(AudioFileOutput::multipleFiles, true);
        rig.set(AudioFileOutput::channelsPerFile, 0);
        rig.setBool(AudioFileOutput::neverOverwrite, true);
        rig.setFile(folder.file("set.wav"));
        rig.record(3);
        rig.record(2);
        EXPECT_EQ(soxiNumber("-s", before), 1000);
        EXPECT_EQ(soxiNumber("-s", folder.file("set_1.wav")), 3 * 64);
    }
}

TEST_F(StreamerEnvironment, AFileWithoutExtensionGetsThePreferredFormat)
{
    for (int preferred : {0, 1}) {
        SCOPED_TRACE(preferred);
        writeConfigInt(ConfigKey::diskPreferredFormat, preferred);
        const std::string base = folder.file("plain" + std::to_string(preferred));
        RecRig rig(1, 1000);
        rig.setFile(base);
        rig.record(3);
        const std::string path = base + (preferred ? ".wav" : ".aiff");
        EXPECT_EQ(tool("soxi -t '" + path + "'"), preferred ? "wav\n" : "aiff\n");
        EXPECT_FALSE(std::filesystem::exists(base));
    }
    removeConfigKey(ConfigKey::diskPreferredFormat);
}

TEST_F(StreamerEnvironment, NamesInUseOrOutsideTheAllowedFoldersAreRefused)
{
    const std::string streamed = wav("played.wav", 1, 44100, 1000);
    Streamer::getInstance()->addFileToOpenReadList(streamed);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {streamed, "File is already opened for reading"},
        {"/etc/modlet-recording.wav", "is outside the allowed folders"},
        {folder.path + "/../escape.wav", "is outside the allowed folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecRig rig(1, 100);
        rig.h.context.clearEvents();
        Parameter* p = rig.rec->getParameter(AudioFileOutput::file);
        rig.rec->setParameter(p, c.path);
        rig.rec->fireParameterUpdate(p, true);
        auto commands = runCommands(rig.h.context);
        ASSERT_EQ(commands, std::vector<std::string>{"AFR_setFilename"});
        EXPECT_FALSE(rig.active(AudioFileOutput::recording));
        EXPECT_EQ(rig.text(AudioFileOutput::file), "No Selection");
        // Starting anyway (automation reaches inactive parameters) opens nothing.
        rig.rec->setParameter(p, c.path);
        rig.setBool(AudioFileOutput::recording, true);
        rig.blocks(2);
        EXPECT_FALSE(rig.rec->isRecording());
        EXPECT_NE(lastError(rig.h.context).find(c.message.substr(0, 20)), std::string::npos) << lastError(rig.h.context);
    }
    Streamer::getInstance()->removeFileFromOpenReadList(streamed);
    EXPECT_FALSE(std::filesystem::exists("/etc/modlet-recording.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder.path + "/../escape.wav"));

    // A second recorder cannot take a name the first has reserved.
    RecRig first(1, 100), second(1, 100);
    first.setFile(folder.file("shared.wav"));
    EXPECT_TRUE(first.active(AudioFileOutput::recording));
    second.h.context.clearEvents();
    second.setFile(folder.file("shared.wav"));
    EXPECT_FALSE(second.active(AudioFileOutput::recording));
    EXPECT_EQ(lastError(second.h.context), "File is already opened for writing");

    // An empty File turns Recording back off.
    RecRig empty(1, 100);
    empty.setBool(AudioFileOutput::recording, true);
    bool on = true;
    empty.rec->getParameter(AudioFileOutput::recording)->getValue(on);
    EXPECT_FALSE(on);
}

TEST_F(StreamerEnvironment, ElapsedTimeAndSizeOnDiskFollowTheRecording)
{
    RecRig rig(2, 50000, 64);
    rig.setFile(folder.file("clock.wav"));
    rig.setBool(AudioFileOutput::recording, true);
    rig.blocks(689);  // 44096 frames
    EXPECT_EQ(rig.rec->framesRecorded(), 689u * 64);
    rig.rec->onNonGuiIdle();
    EXPECT_EQ(rig.text(AudioFileOutput::elapsedTime), "00:00:00");
    rig.blocks(1);  // past one second
    rig.rec->onNonGuiIdle();
    EXPECT_EQ(rig.text(AudioFileOutput::elapsedTime), "00:00:01");
    rig.blocks(30);
    rig.setBool(AudioFileOutput::recording, false);
    waitForStreamer();
    rig.rec->onNonGuiIdle();
    EXPECT_EQ(rig.text(AudioFileOutput::elapsedTime), "00:00:01");  // kept after the stop
    // The next recording counts from 0 again.
    rig.setBool(AudioFileOutput::recording, true);
    rig.blocks(1);
    EXPECT_EQ(rig.rec->framesRecorded(), 64u);
    rig.rec->onNonGuiIdle();
    EXPECT_EQ(rig.text(AudioFileOutput::elapsedTime), "00:00:00");
    rig.setBool(AudioFileOutput::recording, false);
    waitForStreamer();
    EXPECT_EQ(AudioFileOutput::formatElapsed(25 * 3600), "25:00:00");
    EXPECT_EQ(AudioFileOutput::formatElapsed(3599), "00:59:59");

    // The size shows once the first second is written.
    RecRig big(2, 300000, 64);
    big.setFile(folder.file("size.wav"));
    big.setBool(AudioFileOutput::recording, true);
    big.blocks(2100);  // 3 s, more than one write request of 2 s
    waitForStreamer();
    big.rec->onNonGuiIdle();
    const std::string size = big.text(AudioFileOutput::sizeOnDisk);
    EXPECT_NE(size.find(" MB"), std::string::npos) << size;
    EXPECT_GT(std::atof(size.c_str()), 0.3);
    big.setBool(AudioFileOutput::recording, false);
}

TEST_F(StreamerEnvironment, TheFileNameArrivesOverOSCAndSavesOnlyWhenAsked)
{
    RecRig rig(1, 1000);
    std::vector<std::string> methods;
    rig.rec->getOSCMethodNames(methods);
    EXPECT_NE(std::find(methods.begin(), methods.end(), "filename_set"), methods.end());
    OSCArgument number;
    number.type = OSCArgument::integer;
    rig.rec->handleOSCMessage("/Audio_File_Recorder/filename_set", {number});
    EXPECT_EQ(rig.text(AudioFileOutput::file), "");
    OSCArgument name;
    name.type = OSCArgument::string;
    name.stringValue = folder.file("osc.wav");
    rig.rec->handleOSCMessage("/Audio_File_Recorder/filename_set", {name});
    runCommands(rig.h.context);
    EXPECT_TRUE(rig.active(AudioFileOutput::recording));
    rig.record(2);
    EXPECT_EQ(soxiNumber("-s", folder.file("osc.wav")), 128);

    EXPECT_FALSE(rig.rec->getParameter(AudioFileOutput::file)->isSaveable());
    rig.setBool(AudioFileOutput::saveFilename, true);
    EXPECT_TRUE(rig.rec->getParameter(AudioFileOutput::file)->isSaveable());
}

TEST_F(StreamerEnvironment, ARecordingStartedFromTheAudioThreadOpensOnTheGUIThread)
{
    RecRig rig(1, 1000);
    rig.setFile(folder.file("rt.wav"));
    rig.h.context.clearEvents();
    Log::setRealtimeThread(true);
    rig.setBool(AudioFileOutput::recording, true);
    Log::setRealtimeThread(false);
    EXPECT_FALSE(rig.rec->isRecording());
    EXPECT_EQ(runCommands(rig.h.context), std::vector<std::string>{"AFR_recording"});
    EXPECT_TRUE(rig.rec->isRecording());
    rig.blocks(2);
    rig.setBool(AudioFileOutput::recording, false);
    waitForStreamer();
    EXPECT_EQ(soxiNumber("-s", folder.file("rt.wav")), 128);
}

// New processing settings while recording, as a host's suspend and
// resume brings them: a new block size goes on in the same file; a new
// sample rate goes on in the next take's file, so that each file holds one
// rate. Recording and what the window and the log show tell the truth
// throughout, also when the next file cannot be had.
TEST_F(StreamerEnvironment, ARecordingGoesOnAcrossNewProcessingSettings)
{
    const size_t first = 100 * 64 + 50 * 256, second = 40 * 256;
    RecRig rig(2, first + second + 2000, 64);
    rig.set(AudioFileOutput::bitDepth, 2);  // floats: every sample comes back as it was
    rig.setFile(folder.file("cont.wav"));
    auto shown = [](RecRig& r) {
        bool on = false;
        r.rec->getParameter(AudioFileOutput::recording)->getValue(on);
        return on;
    };
    auto settle = [](RecRig& r, int rate, int block) {
        auto fresh = std::make_unique<DSPInfo>(rate, block, 512, 2, 0, false);
        r.h.root.setDSPInfo(fresh.get());
        r.h.context.dsp = std::move(fresh);
    };
    LogCapture log;
    rig.setBool(AudioFileOutput::recording, true);
    rig.blocks(100);
    settle(rig, 44100, 256);
    EXPECT_TRUE(rig.rec->isRecording());
    EXPECT_TRUE(shown(rig));
    EXPECT_TRUE(log.contains("block size 64 to 256: the recording goes on"));
    rig.blocks(50);
    settle(rig, 48000, 256);
    EXPECT_TRUE(rig.rec->isRecording());
    EXPECT_TRUE(shown(rig));
    const std::string next = folder.file("cont_0002.wav");
    EXPECT_TRUE(log.contains("sample rate 44100 to 48000 Hz: the recording goes on in " + next));
    EXPECT_EQ(rig.text(AudioFileOutput::currentTake), next);
    rig.blocks(40);
    rig.setBool(AudioFileOutput::recording, false);
    waitForStreamer();

    EXPECT_EQ(soxiNumber("-r", folder.file("cont.wav")), 44100);
    EXPECT_EQ(soxiNumber("-r", next), 48000);
    std::vector<float> got = sndfileSamples(folder.file("cont.wav"));
    ASSERT_EQ(got.size(), first * 2);
    const std::vector<float> more = sndfileSamples(next);
    ASSERT_EQ(more.size(), second * 2);
    got.insert(got.end(), more.begin(), more.end());
    for (size_t i = 0; i < first + second; ++i)
        for (int k = 0; k < 2; ++k) {
            const float want = played(i, k);
            const float v = got[i * 2 + k];
            ASSERT_TRUE(v == want || (std::isnan(v) && std::isnan(want))) << "frame " << i << " channel " << k;
        }

    // Recording again to the same File at the new rate does not append
    // 48 kHz frames to the 44.1 kHz file: a stamped name keeps it.
    rig.record(10);
    EXPECT_EQ(soxiNumber("-s", folder.file("cont.wav")), static_cast<long>(first));
    size_t stamped = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("cont_20", 0) == 0) {
            ++stamped;
            EXPECT_EQ(soxiNumber("-r", e.path().string()), 48000);
            EXPECT_EQ(soxiNumber("-s", e.path().string()), 10 * 256);
        }
    }
    EXPECT_EQ(stamped, 1u);

    // The next take's name is held by another recorder: the recording
    // stops, and says so.
    RecRig held(1, 5000, 64);
    held.setFile(folder.file("held.wav"));
    held.setBool(AudioFileOutput::recording, true);
    held.blocks(10);
    Streamer::getInstance()->addFileToOpenWriteList(folder.file("held_0002.wav"));
    held.h.context.clearEvents();
    settle(held, 48000, 64);
    EXPECT_FALSE(held.rec->isRecording());
    EXPECT_FALSE(shown(held));
    EXPECT_TRUE(held.active(AudioFileOutput::file));
    EXPECT_EQ(lastError(held.h.context), "File is already opened for writing");
    EXPECT_TRUE(log.contains("sample rate 44100 to 48000 Hz: the recording stopped: File is already opened for writing"));
    held.blocks(5);
    Streamer::getInstance()->removeFileFromOpenWriteList(folder.file("held_0002.wav"));
    waitForStreamer();
    EXPECT_EQ(soxiNumber("-s", folder.file("held.wav")), 10 * 64);
}

namespace {

long infoNumber(const std::string& info, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(info, m, std::regex(pattern)) ? std::stol(m[1].str()) : -1;
}

// Writes of two channels that stop after a budget of samples, as a disk
// that fills does: the last call writes the whole frames that fit and
// returns short with ENOSPC.
std::atomic<int64_t> writeBudget{0};
int64_t failingWrite(AudioFileHandle* handle, const float* samples, int64_t count)
{
    const int64_t room = std::max<int64_t>(0, writeBudget.load());
    const int64_t written = audioWriteFloatSamples(handle, samples, std::min(count, room) / 2 * 2);
    writeBudget -= written;
    if (written < count)
        errno = ENOSPC;
    return written;
}

// A small tmpfs mounted for the test where it may mount one (root);
// flags as mount takes them (MS_RDONLY).
struct SmallDisk {
    explicit SmallDisk(const std::string& where, const char* size, unsigned long flags = 0) : path(where)
    {
        std::filesystem::create_directories(path);
        mounted = geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", flags, size) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted = false;
};

// The take in path holds played() from frame 0 on and nothing else, with
// a header that tells exactly that (sndfile-info and soxi); returns its
// frames.
long checkCutTake(const std::string& path)
{
    const std::string info = tool("sndfile-info '" + path + "'");
    const long frames = soxiNumber("-s", path);
    EXPECT_GT(frames, 0) << info;
    EXPECT_EQ(infoNumber(info, "\nFrames +: (\\d+)"), frames) << info;
    EXPECT_EQ(infoNumber(info, "\ndata : (\\d+)"), frames * 2 * 4) << info;
    EXPECT_EQ(infoNumber(info, "\nRIFF : (\\d+)"), infoNumber(info, "\nLength : (\\d+)") - 8) << info;
    const std::vector<float> got = sndfileSamples(path);
    EXPECT_EQ(got.size(), static_cast<size_t>(frames) * 2);
    long wrong = 0, firstWrong = -1;
    for (size_t i = 0; i < got.size() / 2; ++i)
        for (int k = 0; k < 2; ++k) {
            const float want = played(i, k), v = got[i * 2 + k];
            if (!(v == want || (std::isnan(v) && std::isnan(want)))) {
                if (firstWrong < 0)
                    firstWrong = static_cast<long>(i);
                ++wrong;
            }
        }
    EXPECT_EQ(wrong, 0) << "first wrong frame " << firstWrong;
    return frames;
}

}  // namespace

// A disk that fills during a take: the take ends at the last whole frame
// written, its header true, nothing written over; Recording goes off and
// the log, the message and the Current take label say why and how much
// was kept. Real time (the disk thread writes) and offline (the block's
// own thread), with writes that fail after a budget and on a real full
// tmpfs; then a take onto the full disk is refused and leaves no file.
TEST_F(StreamerEnvironment, ATakeOnADiskThatFillsEndsAtItsLastWholeFrameAndSaysSo)
{
    struct Case {
        bool offline;
        bool tmpfs;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    const size_t blocks = 5 * 44100 / 64;  // the disk thread gets two whole requests of 2 s
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offline ? "offline" : "real time") + (c.tmpfs ? ", tmpfs" : ", failing writes"));
        SmallDisk disk(folder.file(c.offline ? "small-offline" : "small-rt"), "size=1m");
        if (c.tmpfs && !disk.mounted) {
            std::printf("no tmpfs could be mounted here: that case is left out\n");
            continue;
        }
        // An odd budget: the last write ends inside a frame.
        const long budgetFrames = 2 * 44100 + 12345;
        writeBudget = budgetFrames * 2 + 1;
        if (!c.tmpfs)
            StreamedAudioFileWrite::replaceWriteForTests(&failingWrite);
        const std::string path = disk.path + "/full.wav";
        RecRig rig(2, blocks * 64 + 64, 64);
        rig.h.context.dsp->offline = c.offline ? 1 : 0;
        rig.set(AudioFileOutput::bitDepth, 2);
        rig.setFile(path);
        LogCapture log;
        rig.setBool(AudioFileOutput::recording, true);
        rig.blocks(blocks);
        waitForStreamer();
        rig.h.context.clearEvents();
        rig.rec->onNonGuiIdle();
        EXPECT_EQ(runCommands(rig.h.context), std::vector<std::string>{"AFR_writeFailed"});
        StreamedAudioFileWrite::replaceWriteForTests(nullptr);
        EXPECT_FALSE(rig.rec->isRecording());
        bool on = true;
        rig.rec->getParameter(AudioFileOutput::recording)->getValue(on);
        EXPECT_FALSE(on);
        EXPECT_TRUE(rig.active(AudioFileOutput::file));
        waitForStreamer();

        const long kept = checkCutTake(path);
        if (!c.tmpfs)
            EXPECT_EQ(kept, budgetFrames);
        else
            EXPECT_LT(kept, static_cast<long>(blocks * 64));
        const std::string keptText = std::to_string(kept) + " frames (";
        EXPECT_TRUE(log.contains("disk full")) << "no line tells of it";
        EXPECT_TRUE(log.contains(keptText + "")) << keptText;
        EXPECT_NE(lastError(rig.h.context).find("disk full"), std::string::npos) << lastError(rig.h.context);
        EXPECT_NE(lastError(rig.h.context).find(keptText), std::string::npos) << lastError(rig.h.context);
        EXPECT_NE(rig.text(AudioFileOutput::currentTake).find(keptText), std::string::npos)
            << rig.text(AudioFileOutput::currentTake);
        // Blocks after the stop write nothing more.
        rig.blocks(20);
        waitForStreamer();
        EXPECT_EQ(soxiNumber("-s", path), kept);

        if (c.tmpfs) {
            // A take onto the disk that is full now.
            const std::string next = disk.path + "/next.wav";
            rig.setFile(next);
            rig.h.context.clearEvents();
            rig.setBool(AudioFileOutput::recording, true);
            EXPECT_FALSE(rig.rec->isRecording());
            rig.rec->getParameter(AudioFileOutput::recording)->getValue(on);
            EXPECT_FALSE(on);
            EXPECT_NE(lastError(rig.h.context).find("disk full"), std::string::npos) << lastError(rig.h.context);
            rig.blocks(5);
            waitForStreamer();
            EXPECT_FALSE(std::filesystem::exists(next)) << "an empty file was left";
            EXPECT_TRUE(log.contains("the recording did not start"));
        }
    }
}

namespace {

// Writes that wait while held: the disk thread stays inside a recording's
// last write until the test lets it go.
std::atomic<bool> writesHeld{false};
int64_t heldWrite(AudioFileHandle* handle, const float* samples, int64_t count)
{
    while (writesHeld.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return audioWriteFloatSamples(handle, samples, count);
}

}  // namespace

// A recorder made again for the same File (its layout loaded again) while
// the one before it is still being closed: it waits for that file instead
// of refusing it, and its recording goes on after the earlier takes of the
// session, appended or under the next number, never over them.
TEST_F(StreamerEnvironment, ARecorderMadeAgainGoesOnAfterTheTakesOfTheSession)
{
    for (bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered takes" : "one file");
        const std::string path = folder.file(numbered ? "again.wav" : "same.wav");
        size_t played = 0;
        {
            RecRig first(2, 3000 * 64, 64);
            first.set(AudioFileOutput::bitDepth, 2);
            first.setBool(AudioFileOutput::newFilePerRecord, numbered);
            first.setFile(path);
            first.setBool(AudioFileOutput::recording, true);
            first.blocks(1500);  // a whole request of 2 s reaches the disk thread
            played = 1500 * 64;
            writesHeld = true;
            StreamedAudioFileWrite::replaceWriteForTests(&heldWrite);
        }  // the layout goes: its recorder's close waits behind the held write
        std::thread release([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            writesHeld = false;
        });
        RecRig second(2, 3000 * 64, 64);
        second.set(AudioFileOutput::bitDepth, 2);
        second.setBool(AudioFileOutput::newFilePerRecord, numbered);
        second.h.context.clearEvents();
        second.setFile(path);
        release.join();
        StreamedAudioFileWrite::replaceWriteForTests(nullptr);
        EXPECT_EQ(lastError(second.h.context), "");
        EXPECT_TRUE(second.active(AudioFileOutput::recording));
        second.record(100);
        waitForStreamer();
        const std::string firstFile = numbered ? folder.file("again_0001.wav") : path;
        const std::string secondFile = numbered ? folder.file("again_0002.wav") : path;
        EXPECT_EQ(soxiNumber("-s", firstFile), static_cast<long>(numbered ? played : played + 100 * 64));
        if (numbered) {
            EXPECT_EQ(soxiNumber("-s", secondFile), 100 * 64);
        }
        // The second recorder's inputs play the signal from its start again.
        const std::vector<float> got = sndfileSamples(secondFile);
        const size_t at = numbered ? 0 : played;
        ASSERT_EQ(got.size(), (at + 100 * 64) * 2);
        for (size_t i = 0; i < 100 * 64; ++i) {
            const float want = ::played(i, 0), v = got[(at + i) * 2];
            ASSERT_TRUE(v == want || (std::isnan(v) && std::isnan(want))) << "frame " << i;
        }
    }
}

namespace {

// "N frames (S s) kept" in text: N, or -1.
long keptIn(const std::string& text)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex("(\\d+) frames \\([0-9.]+ s\\) kept")) ? std::stol(m[1].str()) : -1;
}

// The idle sees a failure the writers told; the GUI thread tells it.
void tellFailure(RecRig& rig)
{
    waitForStreamer();
    rig.h.context.clearEvents();
    rig.rec->onNonGuiIdle();
    EXPECT_EQ(runCommands(rig.h.context), std::vector<std::string>{"AFR_writeFailed"});
}

bool recordingShown(RecRig& rig)
{
    bool on = false;
    rig.rec->getParameter(AudioFileOutput::recording)->getValue(on);
    return on;
}

}  // namespace

// A FLAC take on a disk that fills, 2 and 8 channels, in real time and
// offline: it ends as a whole stream with its length, holding exactly the
// frames the log, the message and the label say were kept, every one as
// it was played.
TEST_F(StreamerEnvironment, AFlacTakeOnADiskThatFillsIsAWholeStreamOfTheFramesItTells)
{
    struct Case {
        int channels;
        bool offline;
    } cases[] = {{2, false}, {2, true}, {8, false}, {8, true}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.channels) + (c.offline ? "-offline" : "-rt");
        SCOPED_TRACE(name);
        // Room for a second of the take at its start, not for all of it.
        SmallDisk disk(folder.file("flac" + name), c.channels == 2 ? "size=1m" : "size=4m");
        if (!disk.mounted)
            GTEST_SKIP() << "no tmpfs can be mounted here (that takes the superuser): every case needs one; "
                            "FlacStreamEnd.* and Shutdown's takes under a file size limit cover the FLAC cut";
        const size_t blocks = 5 * 44100 / 64;
        RecRig rig(c.channels, blocks * 64 + 64, 64, noise);
        rig.h.context.dsp->offline = c.offline ? 1 : 0;
        rig.set(AudioFileOutput::bitDepth, 1);
        const std::string path = disk.path + "/take.flac";
        rig.setFile(path);
        LogCapture log;
        rig.setBool(AudioFileOutput::recording, true);
        rig.blocks(blocks);
        tellFailure(rig);
        EXPECT_FALSE(rig.rec->isRecording());
        EXPECT_FALSE(recordingShown(rig));
        waitForStreamer();

        std::string said;
        for (const std::string& line : log.lines())
            if (line.find("the recording stopped") != std::string::npos)
                said = line;
        const long kept = keptIn(said);
        ASSERT_GT(kept, 0) << said;
        EXPECT_LT(kept, static_cast<long>(blocks * 64));
        EXPECT_FALSE(log.contains("could not be")) << "a FLAC stream left unended";
        EXPECT_EQ(keptIn(lastError(rig.h.context)), kept) << lastError(rig.h.context);
        EXPECT_EQ(keptIn(rig.text(AudioFileOutput::currentTake)), kept) << rig.text(AudioFileOutput::currentTake);
        EXPECT_EQ(soxiNumber("-s", path), kept);
        const std::string errors = tool("sox '" + path + "' -n 2>&1 >/dev/null; true");
        EXPECT_EQ(errors, "") << "sox decoding it: " << errors;
        const std::vector<float> got = soxSamples(path);
        ASSERT_EQ(got.size(), static_cast<size_t>(kept) * c.channels);
        for (size_t i = 0; i < static_cast<size_t>(kept); ++i)
            for (int k = 0; k < c.channels; ++k)
                ASSERT_NEAR(got[i * c.channels + k], noise(i, k), 2.0 / 8388608) << "frame " << i << " channel " << k;
    }
}

// A take appended to one recorded before, on a disk that fills during the
// append: the cut counts from the file's start, so the earlier take is
// kept whole and the appended frames follow it up to the last whole frame
// written (64,000 frames, then 100,545 appended: 164,545).
TEST_F(StreamerEnvironment, AnAppendedTakeOnADiskThatFillsKeepsTheTakeBeforeIt)
{
    struct Case {
        bool offline;
        bool tmpfs;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offline ? "offline" : "real time") + (c.tmpfs ? ", tmpfs" : ", failing writes"));
        // Room for the whole append where the writes are made to fail.
        SmallDisk disk(folder.file(std::string("append-") + (c.offline ? "off" : "rt") + (c.tmpfs ? "-tmpfs" : "")),
                       c.tmpfs ? "size=1m" : "size=8m");
        if (c.tmpfs && !disk.mounted) {
            std::printf("no tmpfs could be mounted here: that case is left out\n");
            continue;
        }
        const std::string path = disk.path + "/again.wav";
        const size_t blocks = 5 * 44100 / 64;  // two whole requests of 2 s reach the disk thread
        RecRig rig(2, 1000 * 64 + blocks * 64 + 64, 64);
        rig.h.context.dsp->offline = c.offline ? 1 : 0;
        rig.set(AudioFileOutput::bitDepth, 2);
        rig.setFile(path);
        rig.record(1000);
        ASSERT_EQ(soxiNumber("-s", path), 64000);

        writeBudget = 100545 * 2 + 1;
        if (!c.tmpfs)
            StreamedAudioFileWrite::replaceWriteForTests(&failingWrite);
        LogCapture log;
        rig.setBool(AudioFileOutput::recording, true);
        rig.blocks(blocks);
        tellFailure(rig);
        StreamedAudioFileWrite::replaceWriteForTests(nullptr);
        waitForStreamer();
        EXPECT_FALSE(rig.rec->isRecording());

        const long kept = checkCutTake(path);
        if (!c.tmpfs) {
            EXPECT_EQ(kept, 164545);
        }
        EXPECT_GT(kept, 64000);
        EXPECT_TRUE(log.contains(std::to_string(kept) + " frames (")) << kept;
        EXPECT_EQ(keptIn(lastError(rig.h.context)), kept) << lastError(rig.h.context);
    }
}

// Takes refused at their start, and one lost on the way, each say what
// happened and why, at once, in the log, in a message and in the Current
// take label; Recording is off and no file is left behind: a read-only
// folder, FLAC with more than 8 channels, a second Record onto a disk that
// is still full (the take before it is kept), and a folder removed during
// the take.
TEST_F(StreamerEnvironment, RefusedAndLostTakesSayWhyAtOnce)
{
    // A read-only folder: a read-only tmpfs where one may be mounted, else a
    // folder without write permission (which binds all but the superuser).
    SmallDisk readOnlyDisk(folder.file("read-only"), "size=1m", MS_RDONLY);
    const std::string& readOnly = readOnlyDisk.path;
    const bool roMounted = readOnlyDisk.mounted;
    if (!roMounted)
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A disk filled by a take and then by another file.
    SmallDisk full(folder.file("full"), "size=1m");
    struct Case {
        std::string what;
        int channels;
        std::string path;
        std::vector<std::string> reasons;  // any one of them
        bool skip;
    } cases[] = {
        {"a read-only folder", 2, readOnly + "/take.wav", {"Read-only file system", "Permission denied"},
         !roMounted && geteuid() == 0},
        {"FLAC with 9 channels", 9, folder.file("nine.flac"), {"FLAC holds no more than 8 channels, not 9"}, false},
        {"a second Record onto a full disk", 2, full.path + "/take.wav", {"disk full"}, !full.mounted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.skip) {
            std::printf("%s cannot be made here: that case is left out\n", c.what.c_str());
            continue;
        }
        RecRig rig(c.channels, 20000);
        rig.setFile(c.path);
        ASSERT_TRUE(rig.active(AudioFileOutput::recording));
        if (c.path.rfind(full.path, 0) == 0) {
            rig.record(10);
            ASSERT_EQ(soxiNumber("-s", c.path), 640);
            std::ofstream filler(full.path + "/filler", std::ios::binary);
            const std::vector<char> zeros(65536, 0);
            while (filler.write(zeros.data(), static_cast<std::streamsize>(zeros.size())))
                ;
        }
        const bool existed = std::filesystem::exists(c.path);
        LogCapture log;
        rig.h.context.clearEvents();
        rig.setBool(AudioFileOutput::recording, true);
        EXPECT_FALSE(rig.rec->isRecording());
        EXPECT_FALSE(recordingShown(rig));
        auto told = [&](const std::string& text) {
            for (const std::string& r : c.reasons)
                if (text.find(r) != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(told(lastError(rig.h.context))) << lastError(rig.h.context);
        EXPECT_TRUE(told(rig.text(AudioFileOutput::currentTake))) << rig.text(AudioFileOutput::currentTake);
        bool logged = false;
        for (const std::string& line : log.lines())
            logged = logged || (line.find("the recording did not start") != std::string::npos && told(line));
        EXPECT_TRUE(logged);
        rig.blocks(5);
        waitForStreamer();
        EXPECT_EQ(std::filesystem::exists(c.path), existed);
        if (existed) {
            EXPECT_EQ(soxiNumber("-s", c.path), 640) << "the take before it was touched";
        }
    }
    if (!roMounted)
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);

    // The take's folder removed while it records: the take is lost, and
    // said to be, within a second.
    const std::string gone = folder.file("gone");
    std::filesystem::create_directories(gone);
    RecRig rig(2, 3 * 44100);
    rig.setFile(gone + "/take.wav");
    LogCapture log;
    rig.setBool(AudioFileOutput::recording, true);
    rig.blocks(44100 / 64 + 1);
    rig.rec->onNonGuiIdle();
    EXPECT_TRUE(runCommands(rig.h.context).empty()) << "a take told lost while its file is there";
    std::filesystem::remove_all(gone);
    rig.blocks(44100 / 64 + 1);
    tellFailure(rig);
    EXPECT_FALSE(rig.rec->isRecording());
    EXPECT_FALSE(recordingShown(rig));
    for (const std::string& text : {lastError(rig.h.context), rig.text(AudioFileOutput::currentTake)}) {
        EXPECT_NE(text.find("removed"), std::string::npos) << text;
        EXPECT_NE(text.find("the take is lost"), std::string::npos) << text;
    }
    EXPECT_NE(lastError(rig.h.context).find("its folder " + gone + " is gone"), std::string::npos)
        << lastError(rig.h.context);
    EXPECT_TRUE(log.contains("removed while it was recorded: the recording stopped, the take is lost"));
    EXPECT_FALSE(std::filesystem::exists(gone));
}

namespace {

// Writes that take their time while slowed: a slow disk.
std::atomic<int> slowWriteMs{0};
int64_t slowWrite(AudioFileHandle* handle, const float* samples, int64_t count)
{
    if (const int ms = slowWriteMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return audioWriteFloatSamples(handle, samples, count);
}

// The mono files base_0.wav ... of a take split by channel each hold
// `frames` frames, frame f of file i being want(f, i).
template <class Want>
void expectMonoFiles(const TempDir& folder, const std::string& base, int files, size_t frames, Want want)
{
    for (int i = 0; i < files; ++i) {
        const std::string file = folder.file(base + "_" + std::to_string(i) + ".wav");
        SCOPED_TRACE(file);
        const std::vector<float> got = sndfileSamples(file);
        ASSERT_EQ(got.size(), frames);
        for (size_t f = 0; f < got.size(); ++f) {
            const float w = want(f, i), v = got[f];
            ASSERT_TRUE(v == w || (std::isnan(v) && std::isnan(w))) << "frame " << f;
        }
    }
}

}  // namespace

// A recorder of several files made again (its layout set again) while the
// one before it still closes them, one after the other on a slow disk:
// the File is taken only once every one of them is closed, not the first
// alone, and the new take goes on after each of them.
TEST_F(StreamerEnvironment, ARecorderOfSeveralFilesMadeAgainWaitsForEveryFile)
{
    const int files = 4;
    const std::string path = folder.file("multi.wav");
    auto settings = [](RecRig& r) {
        r.set(AudioFileOutput::bitDepth, 2);
        r.setBool(AudioFileOutput::multipleFiles, true);
        r.set(AudioFileOutput::channelsPerFile, 0);
    };
    {
        RecRig first(files, 3000 * 64, 64);
        settings(first);
        first.setFile(path);
        first.setBool(AudioFileOutput::recording, true);
        first.blocks(1500);
        waitForStreamer();
        slowWriteMs = 250;
        StreamedAudioFileWrite::replaceWriteForTests(&slowWrite);
    }  // each file's last write and close wait behind the files before it
    RecRig second(files, 3000 * 64, 64);
    settings(second);
    second.h.context.clearEvents();
    second.setFile(path);
    // The first file is the new recorder's now (reserved); the others are
    // nobody's, and each holds the whole first take.
    for (int i = 0; i < files; ++i) {
        const std::string file = folder.file("multi_" + std::to_string(i) + ".wav");
        if (i > 0) {
            EXPECT_FALSE(Streamer::getInstance()->isFileOpenedInWrite(file))
                << file << " was still being closed when the File was taken";
        }
        EXPECT_EQ(soxiNumber("-s", file), 1500 * 64) << file;
    }
    slowWriteMs = 0;
    StreamedAudioFileWrite::replaceWriteForTests(nullptr);
    EXPECT_EQ(lastError(second.h.context), "");
    EXPECT_TRUE(second.active(AudioFileOutput::recording));
    second.record(100);
    EXPECT_TRUE(second.rec->framesRecorded() == 100 * 64);
    // The first recorder's frames, then the second's from its start.
    expectMonoFiles(folder, "multi", files, 1600 * 64,
                    [](size_t f, int i) { return played(f < 1500 * 64 ? f : f - 1500 * 64, i); });
}

// Record pressed again right after Stop, with a file per channel on a slow
// disk: the files of the take before are still being closed, one after the
// other, when the new take asks for them. It waits for every one, starts
// without a refusal, and goes on in each file after the take before it.
TEST_F(StreamerEnvironment, RecordPressedAgainRightAfterStopOnASlowDiskGoesOnInEveryFile)
{
    const int files = 4;
    const std::string path = folder.file("again.wav");
    RecRig rig(files, 3000 * 64, 64);
    rig.set(AudioFileOutput::bitDepth, 2);
    rig.setBool(AudioFileOutput::multipleFiles, true);
    rig.set(AudioFileOutput::channelsPerFile, 0);
    rig.setFile(path);
    rig.setBool(AudioFileOutput::recording, true);
    rig.blocks(1500);
    // Slower than the new take waits for the disk thread's queue as a
    // whole (2 s): only waiting for each file lets it start.
    slowWriteMs = 700;
    StreamedAudioFileWrite::replaceWriteForTests(&slowWrite);
    rig.h.context.clearEvents();
    LogCapture log;
    rig.setBool(AudioFileOutput::recording, false);
    size_t closing = 0;
    for (int i = 0; i < files; ++i)
        closing += Streamer::getInstance()->isFileOpenedInWrite(folder.file("again_" + std::to_string(i) + ".wav"));
    EXPECT_GT(closing, 0u) << "every file was closed before Record: the disk was not slow";
    rig.setBool(AudioFileOutput::recording, true);
    slowWriteMs = 0;
    StreamedAudioFileWrite::replaceWriteForTests(nullptr);
    EXPECT_TRUE(rig.rec->isRecording());
    EXPECT_TRUE(recordingShown(rig));
    EXPECT_EQ(lastError(rig.h.context), "");
    EXPECT_FALSE(log.contains("already opened for writing"));
    EXPECT_EQ(rig.text(AudioFileOutput::currentTake).find("Not started"), std::string::npos)
        << rig.text(AudioFileOutput::currentTake);
    rig.blocks(100);
    rig.setBool(AudioFileOutput::recording, false);
    waitForStreamer();
    expectMonoFiles(folder, "again", files, 1600 * 64, played);
}

// A take appended to one its format can hold no more of (a WAV near 4
// GiB, recorded in this session) goes on in the next take's file, offline
// as on the disk thread: the log and Current take say where, the full file
// keeps a true header, and the take after it goes on after that file,
// never over it.
TEST_F(StreamerEnvironment, AnAppendedTakeThatFillsItsFormatGoesOnInTheNextTakesFile)
{
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        TempDir dir;
        setAllowedFolders(PathScope::userFolders, {dir.path});
        const std::string path = dir.file("long.wav");
        const size_t blocks = 3 * 44100 / 64;  // a whole request of 2 s in real time
        RecRig rig(2, 10 * 64 + 2 * blocks * 64 + 640, 64);
        rig.h.context.dsp->offline = offline ? 1 : 0;
        rig.setFile(path);
        rig.record(10);
        const int64_t before = (int64_t(0xFFFFFFFF) - 262144) / 4;  // 16-bit stereo, 256 KB short
        ASSERT_TRUE(makeSparseTake(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, before, 4));
        LogCapture log;
        rig.setBool(AudioFileOutput::recording, true);
        rig.blocks(blocks);
        waitForStreamer();
        rig.rec->onNonGuiIdle();
        const std::string next = dir.file("long_0002.wav");
        EXPECT_TRUE(log.contains("the take goes on in " + next));
        EXPECT_EQ(rig.text(AudioFileOutput::currentTake), next);
        rig.setBool(AudioFileOutput::recording, false);
        waitForStreamer();
        EXPECT_TRUE(rig.rec->framesRecorded() == blocks * 64);
        const long full = soxiNumber("-s", path), rest = soxiNumber("-s", next);
        EXPECT_GT(full, before);
        EXPECT_GT(rest, 0);
        EXPECT_EQ(full + rest, before + static_cast<long>(blocks * 64));
        EXPECT_LE(std::filesystem::file_size(path), uintmax_t(0xFFFFFFFF) + 8);
        EXPECT_EQ(sizeField(headBytes(path, 8), 4, false), std::filesystem::file_size(path) - 8);

        // The next take to this File appends: after long_0002, never over it.
        rig.record(10);
        EXPECT_EQ(soxiNumber("-s", path), full);
        EXPECT_EQ(soxiNumber("-s", next), rest);
        EXPECT_EQ(soxiNumber("-s", dir.file("long_0003.wav")), 640);
        std::filesystem::remove(path);
        setAllowedFolders(PathScope::userFolders, {folder.path});
    }
}

TEST(AudioFileOutputRoundTrip, EveryRecorderTypeSurvivesSaveLoadSave)
{
    expectFamilyRoundTrips({"AudioFileOutput"});
}
