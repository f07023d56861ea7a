// A recording made inside the built plug-in under modlet-host, and the
// host ending as hosts end: right after effClose, either with exit() while
// the library is still loaded or after unloading it. The host's inputs
// carry a ramp (every frame holds its own index), a host parameter linked
// to the recorder's Recording starts it, and the file is read back by
// libsndfile, soxi and sndfile-info.
#include "HostRun.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using namespace taviro::test;

namespace {

constexpr int rate = 44100;
// (std::quoted would win the overload by argument-dependent lookup.)
std::string shell(const std::string& s) { return taviro::test::quoted(s); }
constexpr int block = 512;

// Host inputs 1..n into a recorder of n channels with 32-bit float
// samples; host parameter 0 drives Recording.
std::string recorderLayout(int channels, const std::string& file)
{
    std::string links;
    for (int k = 0; k < channels; ++k)
        links += "\t\t<Link producerId=\"HostIO\" producerChannel=\"" + std::to_string(k) +
                 "\" listenerId=\"Rec\" listenerChannel=\"" + std::to_string(k) + "\"/>\n";
    const std::string n = std::to_string(channels);
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<BoardLayout scaleFactor=\"-1\">\n"
           "\t<ModletGroup id=\"DefaultLayout\" displayName=\"Default\" processingMode=\"process\" version=\"1.0\">\n"
           "\t\t<Modlet id=\"HostIO\" type=\"SlaveDuplex_0\" displayName=\"Host I/O\" processingMode=\"process\">\n"
           "\t\t\t<ChannelConfig numSampleIn=\"" + n + "\" numSampleOut=\"" + n +
           "\" numMidiIn=\"1\" numMidiOut=\"1\" numFreqIn=\"0\" numFreqOut=\"0\" numMagIn=\"0\" numMagOut=\"0\"/>\n"
           "\t\t</Modlet>\n"
           "\t\t<Modlet id=\"Rec\" type=\"com.taviro.AudioFileOutput_" + n +
           "\" displayName=\"Rec\" processingMode=\"process\">\n"
           "\t\t\t<Parameter id=\"0\">2</Parameter>\n"
           "\t\t\t<Parameter id=\"10\">1</Parameter>\n"
           "\t\t\t<Parameter id=\"1\">" + file + "</Parameter>\n"
           "\t\t</Modlet>\n" +
           links +
           "\t</ModletGroup>\n"
           "\t<ParameterLink producerId=\"HostIO\" producerParamId=\"0\" listenerId=\"Rec\" listenerParamId=\"2\"/>\n"
           "</BoardLayout>\n";
}

// A float WAV of `frames` frames whose every sample is its frame's index.
void writeRamp(const std::string& path, int channels, long frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> chunk(static_cast<size_t>(channels) * 4096);
    for (long at = 0; at < frames;) {
        const long n = std::min<long>(4096, frames - at);
        for (long i = 0; i < n; ++i)
            std::fill_n(chunk.begin() + i * channels, channels, static_cast<float>(at + i));
        ASSERT_EQ(sf_writef_float(f, chunk.data(), n), n);
        at += n;
    }
    sf_close(f);
}

std::string pluginFor(int channels) { return pluginPath(channels == 2 ? "modletvst" : "modletvst" + std::to_string(channels)); }

long number(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stol(m[1].str()) : -1;
}

struct Recording {
    int channels;
    bool paced;
    bool exitAfterClose;  // else: unloaded, then the end of main
    double seconds;
    std::string name() const
    {
        char text[96];
        std::snprintf(text, sizeof text, "%d channels, %g s %s, %s", channels, seconds, paced ? "paced" : "offline",
                      exitAfterClose ? "exit() after effClose" : "unloaded");
        return text;
    }
};

// A whole number of host blocks: a host whose last block is short hands
// that block to the re-blocking adapter, which holds its frames until more
// come, and once the host has stopped none do.
long framesOf(const Recording& r) { return std::lround(r.seconds * rate) / block * block; }

// Runs every recording at once, each host in a home of its own, and
// checks each file: every frame of the ramp in order (the recorder writes
// whole engine blocks, so up to one block of silence may follow), and a
// header that was brought up to date after the last write.
void recordAndCheck(const std::vector<Recording>& recordings)
{
    static int homes = 0;
    std::string command;
    std::vector<std::string> files, statuses, outputs;
    for (size_t i = 0; i < recordings.size(); ++i) {
        const Recording& r = recordings[i];
        const long frames = framesOf(r);
        const std::string input = tempDir() + "/ramp" + std::to_string(r.channels) + "-" + std::to_string(frames) + ".wav";
        if (!std::filesystem::exists(input))
            writeRamp(input, r.channels, frames);
        const std::string home = tempDir() + "/home" + std::to_string(homes++);
        const std::string folder = home + "/data/Taviro/Modlet";
        std::filesystem::create_directories(folder);
        files.push_back(folder + "/take.wav");
        std::ofstream(home + "/rec.modlet") << recorderLayout(r.channels, files.back());
        statuses.push_back(home + "/status");
        outputs.push_back(home + "/out.txt");
        command += "(env HOME=" + shell(home) + " XDG_DATA_HOME=" + shell(home + "/data") +
                   " XDG_CONFIG_HOME=" + shell(home + "/config") + " XDG_CACHE_HOME=" + shell(home + "/cache") + " " +
                   shell(MODLET_HOST_EXE) + " --plugin " + shell(pluginFor(r.channels)) + " --layout " +
                   shell(home + "/rec.modlet") + " --in " + shell(input) + " --out /dev/null --block " +
                   std::to_string(block) + " --parameter 0=1" + (r.paced ? " --paced" : " --offline") +
                   (r.exitAfterClose ? " --exit-after-close" : "") + " > " + shell(outputs.back()) +
                   " 2>&1; echo $? > " + shell(statuses.back()) + ") & ";
    }
    run(command + "wait");

    for (size_t i = 0; i < recordings.size(); ++i) {
        const Recording& r = recordings[i];
        SCOPED_TRACE(r.name());
        const long frames = framesOf(r);
        int status = -1;
        std::ifstream(statuses[i]) >> status;
        EXPECT_EQ(status, 0) << "the host did not end cleanly (139 is a segmentation fault)\n"
                             << readText(outputs[i]);

        const RunResult soxi = run("(soxi -s " + shell(files[i]) + " 2>/dev/null)");
        const long written = std::atol(soxi.output.c_str());
        EXPECT_GE(written, frames) << soxi.output;
        EXPECT_LT(written, frames + block);
        // The header's lengths hold the whole file (the data chunk gives
        // the frame count), and its peak chunk, brought up to date after
        // the last write, finds channel 0's peak at the ramp's last frame.
        const std::string info = run("sndfile-info " + shell(files[i])).output;
        const long length = number(info, "\nLength : (\\d+)");
        EXPECT_EQ(number(info, "\nRIFF : (\\d+)"), length - 8) << info;
        EXPECT_EQ(number(info, "\nFrames +: (\\d+)"), written) << info;
        EXPECT_EQ(number(info, "\n  frames  : (\\d+)"), written) << info;
        EXPECT_EQ(number(info, "\n +0 +(\\d+) +[0-9.e+]+\n"), frames - 1) << info;

        SF_INFO sf{};
        const std::vector<float> got = readWav(files[i], sf);
        ASSERT_EQ(sf.channels, r.channels);
        ASSERT_EQ(sf.frames, written);
        long wrong = 0, firstWrong = -1;
        for (long f = 0; f < written; ++f) {
            const float want = f < frames ? static_cast<float>(f) : 0.0f;
            for (int c = 0; c < r.channels; ++c)
                if (got[static_cast<size_t>(f * r.channels + c)] != want) {
                    if (firstWrong < 0)
                        firstWrong = f;
                    ++wrong;
                    break;
                }
        }
        EXPECT_EQ(wrong, 0) << "first wrong frame " << firstWrong << " of " << written;
        std::filesystem::remove(files[i]);  // 56 MB for 64 channels
    }
}

}  // namespace

TEST(Shutdown, ARecordingKeepsEveryFrameWhenTheHostEndsRightAfterClosingThePlugIn)
{
    // Two channels' last write is small; 32 and 64 channels hand the disk
    // thread a long last write just as the host ends. One ending at a
    // time, so that the files of only six recordings exist at once.
    for (bool exitAfterClose : {true, false}) {
        std::vector<Recording> recordings;
        for (int channels : {2, 32, 64})
            for (bool paced : {true, false})
                recordings.push_back({channels, paced, exitAfterClose, 5.0});
        recordAndCheck(recordings);
    }
}

TEST(Shutdown, AMinuteRecordedWithTheIdleRunningMissesNoFrame)
{
    // The host idles every 20 ms while it renders; a minute offline, and a
    // shorter run at the pace of the rate.
    recordAndCheck({{2, false, false, 60.0}, {2, true, false, 20.0}});
}
