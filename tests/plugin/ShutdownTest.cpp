// A recording made inside the built plug-in under modlet-host, and the
// host ending as hosts end: right after effClose, either with exit() while
// the library is still loaded or after unloading it. The host's inputs
// carry a ramp (every frame holds its own index), a host parameter linked
// to the recorder's Recording starts it, and the file is read back by
// libsndfile, soxi and sndfile-info.
#include "HostRun.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace taviro::test;

namespace {

constexpr int rate = 44100;
// (std::quoted would win the overload by argument-dependent lookup.)
std::string shell(const std::string& s) { return taviro::test::quoted(s); }
constexpr int block = 512;

// Host inputs 1..n into a recorder of n channels (or of the first
// `recorded`) with 32-bit float samples; host parameter 0 drives Recording.
std::string recorderLayout(int channels, const std::string& file, const std::string& more = {}, int recorded = 0)
{
    if (recorded <= 0)
        recorded = channels;
    std::string links;
    for (int k = 0; k < recorded; ++k)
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
           "\t\t<Modlet id=\"Rec\" type=\"com.taviro.AudioFileOutput_" + std::to_string(recorded) +
           "\" displayName=\"Rec\" processingMode=\"process\">\n"
           "\t\t\t<Parameter id=\"0\">2</Parameter>\n"
           "\t\t\t<Parameter id=\"10\">1</Parameter>\n"
           "\t\t\t<Parameter id=\"1\">" + file + "</Parameter>\n" +
           more +
           "\t\t</Modlet>\n" +
           links +
           "\t</ModletGroup>\n"
           "\t<ParameterLink producerId=\"HostIO\" producerParamId=\"0\" listenerId=\"Rec\" listenerParamId=\"2\"/>\n"
           "</BoardLayout>\n";
}

// Noise inside full scale, its own on every channel, that no codec packs:
// the input of the FLAC takes.
float noiseAt(long frame, int channel)
{
    uint32_t x = static_cast<uint32_t>(frame) * 2654435761u ^ static_cast<uint32_t>(channel + 1) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (static_cast<float>(x & 0xFFFFFF) / 8388608.0f - 1.0f) * 0.9f;
}

// A float WAV of `frames` frames at `rate` whose every sample is its
// frame's index, or noiseAt.
void writeRamp(const std::string& path, int channels, long frames, int sampleRate = rate, bool noise = false)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> chunk(static_cast<size_t>(channels) * 4096);
    for (long at = 0; at < frames;) {
        const long n = std::min<long>(4096, frames - at);
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                chunk[static_cast<size_t>(i * channels + c)] = noise ? noiseAt(at + i, c) : static_cast<float>(at + i);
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

// One host run of the recorder layout: the ramp of `frames` frames at
// `sampleRate` into `channels` inputs, Recording on from the first block,
// and the host options beyond the kit's.
struct HostTake {
    int channels;
    long frames;
    std::string options;
    int sampleRate = rate;
    // The recordings' folder is a tmpfs of this size ("1m"), where the
    // test may mount one; the host runs under this command prefix.
    std::string diskSize = {};
    std::string prefix = {};
    // More of the recorder's parameters, as layout lines.
    std::string recorder = {};
    // The take's file in the recordings' folder, and noise for the input
    // instead of the ramp.
    std::string file = "take.wav";
    bool noise = false;
    // The recorder's inputs, the first of the host's (0: all of them).
    int recorded = 0;
    std::string name() const
    {
        return std::to_string(channels) + " channels, " + std::to_string(frames) + " frames at " +
               std::to_string(sampleRate) + " Hz," + options;
    }
};

// Where a run ended: its exit status, what it printed, its recordings'
// folder and its log.
struct Ended {
    int status = -1;
    std::string output;
    std::string folder;
    std::string log;
    bool mounted = false;
    ~Ended()
    {
        if (mounted)
            ::umount2(folder.c_str(), MNT_DETACH);
    }
};

// Runs the takes at once, each host in a home of its own.
std::vector<Ended> runTakes(const std::vector<HostTake>& takes)
{
    static int homes = 0;
    std::string command;
    std::vector<Ended> ended(takes.size());
    std::vector<std::string> statuses, outputs, homeDirs;
    for (size_t i = 0; i < takes.size(); ++i) {
        const HostTake& t = takes[i];
        const std::string input = tempDir() + (t.noise ? "/noise" : "/ramp") + std::to_string(t.channels) + "-" +
                                  std::to_string(t.frames) + "-" + std::to_string(t.sampleRate) + ".wav";
        if (!std::filesystem::exists(input))
            writeRamp(input, t.channels, t.frames, t.sampleRate, t.noise);
        const std::string home = tempDir() + "/home" + std::to_string(homes++);
        ended[i].folder = home + "/data/Taviro/Modlet";
        std::filesystem::create_directories(ended[i].folder);
        if (!t.diskSize.empty())
            ended[i].mounted = geteuid() == 0 && ::mount("tmpfs", ended[i].folder.c_str(), "tmpfs", 0,
                                                         ("size=" + t.diskSize).c_str()) == 0;
        std::ofstream(home + "/rec.modlet") << recorderLayout(t.channels, ended[i].folder + "/" + t.file, t.recorder, t.recorded);
        homeDirs.push_back(home);
        statuses.push_back(home + "/status");
        outputs.push_back(home + "/out.txt");
        command += "(env HOME=" + shell(home) + " XDG_DATA_HOME=" + shell(home + "/data") +
                   " XDG_CONFIG_HOME=" + shell(home + "/config") + " XDG_CACHE_HOME=" + shell(home + "/cache") + " " +
                   t.prefix + shell(MODLET_HOST_EXE) + " --plugin " + shell(pluginFor(t.channels)) + " --layout " +
                   shell(home + "/rec.modlet") + " --in " + shell(input) + " --out /dev/null --parameter 0=1 " +
                   t.options + " > " + shell(outputs.back()) + " 2>&1; echo $? > " + shell(statuses.back()) + ") & ";
    }
    run(command + "wait");
    for (size_t i = 0; i < takes.size(); ++i) {
        std::ifstream(statuses[i]) >> ended[i].status;
        ended[i].output = readText(outputs[i]);
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(homeDirs[i], ec))
            if (e.path().extension() == ".log" && e.path().filename().string().rfind("zidezevezuruVST", 0) == 0)
                ended[i].log += readText(e.path().string());
    }
    return ended;
}

// The files of one take, in order, hold the ramp from frame 0 to frames -
// 1 without a gap, each file at its rate: the recorder writes whole engine
// blocks, so up to one block of silence may follow in the last file. Each
// header was brought up to date after the file's last write (its lengths
// and its fact chunk's frames hold the whole file). Removes the files once
// read.
// With cut, the last file ended early (its disk filled): it holds the ramp
// on to its own end, and fewer frames than the take was given.
void checkTake(const std::vector<std::pair<std::string, int>>& filesAndRates, int channels, long frames, int lastBlock,
               bool cut = false)
{
    long next = 0;
    for (size_t k = 0; k < filesAndRates.size(); ++k) {
        const std::string& file = filesAndRates[k].first;
        SCOPED_TRACE(file);
        const bool last = k + 1 == filesAndRates.size();
        ASSERT_TRUE(std::filesystem::exists(file));
        const RunResult soxi = run("(soxi -s " + shell(file) + " 2>/dev/null)");
        const long written = std::atol(soxi.output.c_str());
        EXPECT_EQ(std::atol(run("(soxi -r " + shell(file) + " 2>/dev/null)").output.c_str()), filesAndRates[k].second);
        const std::string info = run("sndfile-info " + shell(file)).output;
        const long length = number(info, "\nLength : (\\d+)");
        EXPECT_EQ(number(info, "\nRIFF : (\\d+)"), length - 8) << info;
        EXPECT_EQ(number(info, "\nFrames +: (\\d+)"), written) << info;
        EXPECT_EQ(number(info, "\n  frames  : (\\d+)"), written) << info;
        EXPECT_EQ(number(info, "\nSample Rate : (\\d+)"), filesAndRates[k].second) << info;

        SF_INFO sf{};
        const std::vector<float> got = readWav(file, sf);
        ASSERT_EQ(sf.channels, channels);
        ASSERT_EQ(sf.frames, written);
        EXPECT_EQ(sf.samplerate, filesAndRates[k].second);
        if (last && cut) {
            EXPECT_GT(written, 0);
            EXPECT_LT(next + written, frames);
            EXPECT_EQ(number(info, "\ndata : (\\d+)"), written * channels * 4) << info;
        } else if (last) {
            EXPECT_GE(next + written, frames) << "frames lost at the end";
            EXPECT_LT(next + written, frames + lastBlock);
        }
        long wrong = 0, firstWrong = -1;
        for (long f = 0; f < written; ++f) {
            const long at = next + f;
            const float want = at < frames ? static_cast<float>(at) : 0.0f;
            for (int c = 0; c < channels; ++c)
                if (got[static_cast<size_t>(f * channels + c)] != want) {
                    if (firstWrong < 0)
                        firstWrong = f;
                    ++wrong;
                    break;
                }
        }
        EXPECT_EQ(wrong, 0) << "first wrong frame " << firstWrong << " of " << written << ", which holds "
                            << (firstWrong >= 0 ? got[static_cast<size_t>(firstWrong * channels)] : 0.0f);
        next += written;
        std::filesystem::remove(file);  // 56 MB for 64 channels
    }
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

// Runs every recording at once and checks each file.
void recordAndCheck(const std::vector<Recording>& recordings)
{
    std::vector<HostTake> takes;
    for (const Recording& r : recordings)
        takes.push_back({r.channels, framesOf(r),
                         " --block " + std::to_string(block) + (r.paced ? " --paced" : " --offline") +
                             (r.exitAfterClose ? " --exit-after-close" : "")});
    const std::vector<Ended> ended = runTakes(takes);
    for (size_t i = 0; i < recordings.size(); ++i) {
        SCOPED_TRACE(recordings[i].name());
        EXPECT_EQ(ended[i].status, 0) << "the host did not end cleanly (139 is a segmentation fault)\n"
                                      << ended[i].output;
        checkTake({{ended[i].folder + "/take.wav", rate}}, recordings[i].channels, takes[i].frames, block);
    }
}

// Runs the takes and checks that each ended cleanly with every frame in
// take.wav (and, for a rate change, the files named next).
void runAndCheck(const std::vector<HostTake>& takes, int lastBlock,
                 const std::function<std::vector<std::pair<std::string, int>>(const HostTake&, const Ended&)>& files)
{
    const std::vector<Ended> ended = runTakes(takes);
    for (size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(takes[i].name());
        EXPECT_EQ(ended[i].status, 0) << "the host did not end cleanly (139 is a segmentation fault)\n"
                                      << ended[i].output;
        checkTake(files(takes[i], ended[i]), takes[i].channels, takes[i].frames, lastBlock);
    }
}

std::vector<std::pair<std::string, int>> oneFile(const HostTake& t, const Ended& e)
{
    return {{e.folder + "/take.wav", t.sampleRate}};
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

// A host switches to the offline process level for a render while the
// recorder records at the pace of the rate, then stops, suspends and
// closes the plug-in at once. The switch comes at 4 s, just after the
// real-time blocks handed the disk thread their second whole request: it
// is still writing that one while the offline blocks and the close come.
TEST(Shutdown, ARecordingSwitchedToOfflineSurvivesTheCloseWithEveryFrame)
{
    std::vector<HostTake> takes;
    for (int channels : {2, 64})
        for (const char* ending : {" --exit-after-close", ""})
            takes.push_back({channels, 6 * rate / block * block,
                             std::string(" --block 512 --paced --level-changes 4") + ending});
    runAndCheck(takes, block, oneFile);
}

// A take while the host leaves the block size it announced for a smaller
// power of two and the plug-in goes back to direct processing at it, the
// engine rebuilt on a thread of its own while the host plays on and idles,
// or for one block below 32 frames, after which the blocks it announced
// bring direct processing back (the frames the adapter held run as a block
// made up with silence): one run of frames, none missing and none of the
// made-up silence. Before, the frames the adapter held at the return never
// reached the engine (512 missing after 1024 to 512, 256 after 512 to
// 256), nor did blocks that came while the engine was rebuilt.
TEST(Shutdown, ATakeAcrossAReturnToDirectProcessingHasEveryFrame)
{
    std::vector<HostTake> takes;
    for (const char* sizes : {" --announce-block 1024 --block 512", " --announce-block 512 --block 256",
                              " --announce-block 256 --block 64", " --announce-block 512 --blocks 512x40,16,512x400"})
        takes.push_back({2, 2 * rate / 1024 * 1024, std::string(sizes) + " --paced"});
    runAndCheck(takes, 1024, oneFile);
}

// Real time, offline for a render, real time again, with the idle on
// another thread and on the processing thread itself.
TEST(Shutdown, ATakeAcrossAnOfflineRenderHasNoGap)
{
    std::vector<HostTake> takes;
    for (int channels : {2, 32})
        for (const char* idle : {"", " --idle-in-audio-thread"})
            takes.push_back({channels, 4 * rate / block * block,
                             std::string(" --block 512 --paced --level-changes 1.5,2.5") + idle});
    runAndCheck(takes, block, oneFile);
}

// Suspend and resume with a new block size: the take goes on in its file.
// With a new sample rate: it goes on in the next take's file, whose header
// carries the new rate, and the log says where.
TEST(Shutdown, ATakeGoesOnAcrossANewBlockSizeAndInANewFileAtANewRate)
{
    std::vector<HostTake> takes;
    for (const char* idle : {"", " --idle-in-audio-thread"}) {
        // Whole blocks to the end (see framesOf): the host changes at the
        // first block past 1 s and past 2 s, frames 44,160 and 88,448.
        takes.push_back(
            {2, 88448 + 43 * 1024, std::string(" --block 64 --paced --resume-at 1:256 --resume-at 2:1024") + idle});
        takes.push_back(
            {2, 3 * 48000 / 512 * 512, std::string(" --block 512 --paced --resume-at 1.5:512:44100") + idle, 48000});
    }
    const std::vector<Ended> ended = runTakes(takes);
    for (size_t i = 0; i < takes.size(); ++i) {
        const HostTake& t = takes[i];
        SCOPED_TRACE(t.name());
        EXPECT_EQ(ended[i].status, 0) << ended[i].output;
        const long change = number(ended[i].output, "at 44100 Hz after frame (\\d+)");
        if (t.sampleRate == 48000) {
            EXPECT_EQ(change, 3 * 48000 / 2 / 512 * 512 + (3 * 48000 / 2 % 512 ? 512 : 0)) << ended[i].output;
            checkTake({{ended[i].folder + "/take.wav", 48000}, {ended[i].folder + "/take_0002.wav", 44100}}, 2, t.frames,
                      512);
            EXPECT_NE(ended[i].log.find("48000 to 44100 Hz: the recording goes on in " + ended[i].folder +
                                        "/take_0002.wav"),
                      std::string::npos)
                << ended[i].log;
        } else {
            checkTake({{ended[i].folder + "/take.wav", rate}}, 2, t.frames, 1024);
            EXPECT_NE(ended[i].log.find("block size 256 to 1024: the recording goes on"), std::string::npos)
                << ended[i].log;
        }
        EXPECT_EQ(ended[i].log.find("\nE:"), std::string::npos) << ended[i].log;
    }
}

// A host that ends the process with exit() after the last block, the
// plug-in never closed: the library's static destructors finish the take.
TEST(Shutdown, AHostThatExitsWithoutClosingThePlugInKeepsEveryFrame)
{
    std::vector<HostTake> takes;
    for (int channels : {2, 32})
        for (const char* pace : {" --paced", " --offline"})
            takes.push_back({channels, 5 * rate / block * block,
                             std::string(" --block 512 --exit-after-last-block") + pace});
    runAndCheck(takes, block, oneFile);
}

// A disk that fills during a take: the take ends at the last whole frame
// written, in order from its start, with a header that says exactly that,
// and the log tells why and how much was kept. The recordings' folder is a
// tmpfs of 1 MiB (2 channels) or 8 MiB (16), where the test may mount one,
// and the host runs with a file size limit of as much (a writer whose
// writes fail after that many bytes) everywhere; at the pace of the rate
// and offline, the idle on its own thread and on the processing thread.
TEST(Shutdown, ATakeOnADiskThatFillsKeepsItsBeginningAndSaysHowMuchItKept)
{
    std::vector<HostTake> takes;
    for (bool tmpfs : {true, false})
        for (int channels : {2, 16})
            for (const char* pace : {" --paced", " --offline"})
                for (const char* idle : {"", " --idle-in-audio-thread"}) {
                    const char* size = channels == 2 ? "1m" : "8m";
                    const long bytes = (channels == 2 ? 1L : 8L) << 20;
                    HostTake t{channels, 6 * rate / block * block, std::string(" --block 512") + pace + idle};
                    if (tmpfs)
                        t.diskSize = size;
                    else
                        t.prefix = "bash -c 'trap \"\" XFSZ; exec \"$0\" \"$@\"' prlimit --fsize=" +
                                   std::to_string(bytes) + " -- ";
                    takes.push_back(t);
                }
    const std::vector<Ended> ended = runTakes(takes);
    int checked = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const HostTake& t = takes[i];
        const bool tmpfs = !t.diskSize.empty();
        SCOPED_TRACE(t.name() + (tmpfs ? " onto a small tmpfs" : " under a file size limit"));
        if (tmpfs && !ended[i].mounted) {
            std::printf("no tmpfs could be mounted here: %s is left out\n", t.name().c_str());
            continue;
        }
        ++checked;
        EXPECT_EQ(ended[i].status, 0) << "the host did not end cleanly\n" << ended[i].output;
        const std::string file = ended[i].folder + "/take.wav";
        const long kept =
            number(ended[i].log, ": the recording (?:stopped|ends there), (\\d+) frames \\([0-9.]+ s\\) kept");
        EXPECT_NE(ended[i].log.find(tmpfs ? ": disk full (" : ": write error (File too large)"), std::string::npos)
            << ended[i].log;
        EXPECT_EQ(kept, std::atol(run("(soxi -s " + shell(file) + " 2>/dev/null)").output.c_str())) << ended[i].log;
        checkTake({{file, rate}}, t.channels, t.frames, block, true);
    }
    EXPECT_GE(checked, 8);
}

// A FLAC take on a disk that fills, at 2 and 8 channels, at the pace of
// the rate and offline, onto a small tmpfs (where the test may mount one)
// and under a file size limit: the stream is whole to its end and has its
// length (sox decodes it without a word, soxi gives it), and it holds
// exactly the frames the log says were kept, each as the host sent it.
TEST(Shutdown, AFlacTakeOnADiskThatFillsIsAWholeStreamOfTheFramesItTells)
{
    std::vector<HostTake> takes;
    for (bool tmpfs : {true, false})
        for (int channels : {2, 8})
            for (const char* pace : {" --paced", " --offline"}) {
                // About 4 s of 24-bit noise, with room for the first second.
                const char* size = channels == 2 ? "1m" : "4m";
                const long bytes = (channels == 2 ? 1L : 4L) << 20;
                // Eight of the 16-channel build's inputs: no build has 8.
                HostTake t{channels == 8 ? 16 : channels, 6 * rate / block * block, std::string(" --block 512") + pace};
                t.recorded = channels;
                t.file = "take.flac";
                t.noise = true;
                if (tmpfs)
                    t.diskSize = size;
                else
                    t.prefix = "bash -c 'trap \"\" XFSZ; exec \"$0\" \"$@\"' prlimit --fsize=" +
                               std::to_string(bytes) + " -- ";
                takes.push_back(t);
            }
    const std::vector<Ended> ended = runTakes(takes);
    int checked = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const HostTake& t = takes[i];
        const bool tmpfs = !t.diskSize.empty();
        SCOPED_TRACE(std::to_string(t.recorded) + " recorded of " + t.name() +
                     (tmpfs ? " onto a small tmpfs" : " under a file size limit"));
        if (tmpfs && !ended[i].mounted) {
            std::printf("no tmpfs could be mounted here: %s is left out\n", t.name().c_str());
            continue;
        }
        ++checked;
        EXPECT_EQ(ended[i].status, 0) << "the host did not end cleanly\n" << ended[i].output;
        const std::string file = ended[i].folder + "/take.flac";
        const long kept =
            number(ended[i].log, ": the recording (?:stopped|ends there), (\\d+) frames \\([0-9.]+ s\\) kept");
        EXPECT_GT(kept, 0) << ended[i].log;
        EXPECT_LT(kept, t.frames);
        EXPECT_EQ(ended[i].log.find("could not be"), std::string::npos) << ended[i].log;
        EXPECT_EQ(std::atol(run("(soxi -s " + shell(file) + " 2>/dev/null)").output.c_str()), kept);
        const std::string raw = tempDir() + "/flac-take" + std::to_string(i) + ".f32";
        const RunResult decoded = run("sox " + shell(file) + " -t f32 -L " + shell(raw) + " 2>&1");
        EXPECT_EQ(decoded.output, "") << "sox decoding it";
        ASSERT_TRUE(std::filesystem::exists(raw));
        std::vector<float> got(std::filesystem::file_size(raw) / sizeof(float));
        std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(got.data()),
                                                   static_cast<std::streamsize>(got.size() * sizeof(float)));
        const int channels = t.recorded;
        ASSERT_EQ(got.size(), static_cast<size_t>(kept) * channels);
        long wrong = 0, firstWrong = -1;
        for (long f = 0; f < kept; ++f)
            for (int c = 0; c < channels; ++c)
                if (std::fabs(got[static_cast<size_t>(f * channels + c)] - noiseAt(f, c)) > 2.0f / 8388608) {
                    if (firstWrong < 0)
                        firstWrong = f;
                    ++wrong;
                }
        EXPECT_EQ(wrong, 0) << "first wrong frame " << firstWrong;
        std::filesystem::remove(raw);
    }
    EXPECT_GE(checked, 4);
}

// A host suspends and resumes while the re-blocking adapter holds frames
// short of an engine block: they reach the recorder before the adapter
// goes, so the take has no gap. At 441-frame blocks, 512 → 441 → 512 and
// 3000-frame blocks, and a host that suspends before every block at
// random sizes; every run stops on the input's last frame (the adapter
// holds the last frames at the end too).
TEST(Shutdown, ASuspendWhileTheReblockingHoldsFramesLeavesNoGapInTheTake)
{
    std::vector<HostTake> takes;
    for (const char* sizes : {"441 --resume-at 1:441 --resume-at 2:441", "512 --resume-at 1:441 --resume-at 2:512",
                              "3000 --resume-at 1:3000 --resume-at 2:3000"})
        takes.push_back({2, 3 * rate, std::string(" --raw --paced --block ") + sizes});
    std::srand(88);
    std::string random;
    long total = 0;
    for (int i = 0; i < 300; ++i) {
        const int n = 1 + std::rand() % 2048;
        random += (i ? "," : "") + std::to_string(n);
        total += n;
    }
    for (const char* idle : {"", " --idle-in-audio-thread"})
        takes.push_back({2, total, " --raw --offline --suspend-every-block --blocks " + random + idle});
    runAndCheck(takes, 1, oneFile);
}

// After a new sample rate moved the take to the next take's file, a new
// block size at that rate goes on in that file: no third file, no frame
// lost.
TEST(Shutdown, ANewBlockSizeAfterANewRateGoesOnInTheSecondFile)
{
    std::vector<HostTake> takes;
    for (const char* idle : {"", " --idle-in-audio-thread"})
        takes.push_back({2, 4 * 48000, std::string(" --raw --block 512 --paced --resume-at 1.5:512:44100 "
                                                   "--resume-at 2.5:1024") + idle, 48000});
    const std::vector<Ended> ended = runTakes(takes);
    for (size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(takes[i].name());
        EXPECT_EQ(ended[i].status, 0) << ended[i].output;
        EXPECT_FALSE(std::filesystem::exists(ended[i].folder + "/take_0003.wav")) << ended[i].log;
        checkTake({{ended[i].folder + "/take.wav", 48000}, {ended[i].folder + "/take_0002.wav", 44100}}, 2,
                  takes[i].frames, 1);
        EXPECT_NE(ended[i].log.find("block size 512 to 1024: the recording goes on"), std::string::npos)
            << ended[i].log;
        EXPECT_EQ(ended[i].log.find("\nE:"), std::string::npos) << ended[i].log;
    }
}

// A host sets the same layout, or the state it was handed, again while the
// recorder records (an undo, a preset recall, a project reload), then
// starts Recording again: the second take goes on after the first, in the
// same file, or in the next take's file with numbered takes; the first
// take is whole either way.
TEST(Shutdown, ALayoutSetAgainWhileRecordingKeepsTheFirstTake)
{
    const std::string numbered = "\t\t\t<Parameter id=\"3\">1</Parameter>\n";
    std::vector<HostTake> takes;
    for (const char* again : {" --set-layout-at 1.5", " --set-state-at 1.5"})
        for (bool takeNumbers : {false, true})
            for (const char* pace : {" --paced", " --offline"}) {
                HostTake t{2, 3 * rate, std::string(" --raw --block 512") + again + pace};
                if (takeNumbers)
                    t.recorder = numbered;
                takes.push_back(t);
            }
    const std::vector<Ended> ended = runTakes(takes);
    for (size_t i = 0; i < takes.size(); ++i) {
        const HostTake& t = takes[i];
        SCOPED_TRACE(t.name() + (t.recorder.empty() ? "" : ", numbered takes"));
        EXPECT_EQ(ended[i].status, 0) << ended[i].output;
        EXPECT_NE(ended[i].output.find("set again after frame"), std::string::npos) << ended[i].output;
        EXPECT_EQ(ended[i].output.find(", refused"), std::string::npos) << ended[i].output;
        EXPECT_EQ(ended[i].log.find("\nE:"), std::string::npos) << ended[i].log;
        if (t.recorder.empty()) {
            checkTake({{ended[i].folder + "/take.wav", rate}}, 2, t.frames, 1);
        } else {
            EXPECT_FALSE(std::filesystem::exists(ended[i].folder + "/take_0003.wav"));
            checkTake({{ended[i].folder + "/take_0001.wav", rate}, {ended[i].folder + "/take_0002.wav", rate}}, 2,
                      t.frames, 1);
        }
    }
}
