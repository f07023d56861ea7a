// The builds and the command-line host checked by software we did not
// write: Ardour's VST 2 scanner reads every build, libsndfile reads what
// modlet-host wrote, and modlet-host runs Debian's VST 2 plug-ins. An
// installed copy renders and opens its editor from the prefix alone.
#include "HostRun.h"
#include "PngFile.h"
#include "PluginTestSupport.h"
#include "SoundFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

using namespace taviro::test;

namespace {

std::string host() { return quoted(MODLET_HOST_EXE); }

// Programs we did not build load our sanitized libraries only with the
// sanitizer runtime preloaded; their own leaks are not ours to report.
std::string foreign()
{
    std::string env = "ASAN_OPTIONS=detect_leaks=0 ";
    if (std::string(MODLET_ASAN_RUNTIME).size())
        env += "LD_PRELOAD=" + quoted(MODLET_ASAN_RUNTIME) + " ";
    return env;
}

std::string scanner()
{
    for (const char* dir : {"/usr/lib/ardour8", "/usr/lib/ardour7", "/usr/lib/ardour6"})
        if (std::filesystem::exists(std::string(dir) + "/ardour-vst-scanner"))
            return dir;
    return {};
}

std::string attribute(const std::string& xml, const std::string& name)
{
    std::smatch m;
    const std::regex re(" " + name + "=\"([^\"]*)\"");
    return std::regex_search(xml, m, re) ? m[1].str() : std::string("<missing>");
}

}  // namespace

TEST(ArdourScanner, AcceptsEveryBuildWithItsIdentity)
{
    const std::string dir = scanner();
    ASSERT_FALSE(dir.empty()) << "ardour's VST 2 scanner is not installed";
    struct Case {
        const char* build;
        int channels;
        const char* id;
        bool synth;
        const char* name;
    };
    const Case cases[] = {
        {"modletvst32", 32, "QMZK", false, "Modlet VST 32"}, {"modletvst16", 16, "QMZJ", false, "Modlet VST 16"},
        {"modletvst64", 64, "QMZV", false, "Modlet VST 64"}, {"modletvst", 2, "QMZI", false, "Modlet VST"},
        {"modletvsti64", 64, "QMZW", true, "Modlet VSTi 64"}, {"modletvsti32", 32, "QMZN", true, "Modlet VSTi 32"},
        {"modletvsti16", 16, "QMZM", true, "Modlet VSTi 16"}, {"modletvsti", 2, "QMZL", true, "Modlet VSTi"},
    };
    const std::string cache = std::string(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "");
    ASSERT_FALSE(cache.empty());
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
    // The scanners run in parallel: make their cache folder first, or two of
    // them racing to create it can make one give up.
    std::filesystem::create_directories(cache + "/ardour7/vst", ec);
    // All builds are scanned at once. Under the sanitizers the scanner can
    // hang in its own exit handlers after it has written its cache; it is
    // stopped then.
    std::string command;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string out = quoted(tempDir() + "/scan" + std::to_string(i));
        command += "(timeout -s KILL 30 env " + foreign() + "LD_LIBRARY_PATH=" + quoted(dir) + " " +
                   quoted(dir + "/ardour-vst-scanner") + " -f " + quoted(pluginPath(cases[i].build)) + " > " + out +
                   " 2>&1; echo $? > " + out + ".status) & ";
    }
    run(command + "wait");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.build);
        RunResult r;
        {
            std::ifstream out(tempDir() + "/scan" + std::to_string(i));
            r.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
            std::ifstream status(tempDir() + "/scan" + std::to_string(i) + ".status");
            status >> r.status;
        }
        std::smatch m;
        if (r.status == 0) {
            ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Found Plugin: '(....)' (.*)\\n"))) << r.output;
            EXPECT_EQ(m[2].str(), c.name);
        }
        // The scanner exits 0 whatever happened: the cache it writes is
        // what counts.
        std::string xml;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, ec)) {
            if (entry.path().extension() != ".v2i")
                continue;
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("binary=\"" + pluginPath(c.build) + "\"") != std::string::npos)
                xml = text;
        }
        ASSERT_FALSE(xml.empty()) << "no cache entry for " << pluginPath(c.build) << "\n" << r.output;
        const uint32_t id = (static_cast<uint32_t>(c.id[0]) << 24) | (static_cast<uint32_t>(c.id[1]) << 16) |
                            (static_cast<uint32_t>(c.id[2]) << 8) | static_cast<uint32_t>(c.id[3]);
        EXPECT_EQ(attribute(xml, "id"), std::to_string(id));
        EXPECT_EQ(attribute(xml, "name"), c.name);
        EXPECT_EQ(attribute(xml, "n_inputs"), std::to_string(c.channels));
        EXPECT_EQ(attribute(xml, "n_outputs"), std::to_string(c.channels));
        EXPECT_EQ(attribute(xml, "is_instrument"), c.synth ? "1" : "0");
        EXPECT_EQ(attribute(xml, "can_process_replace"), "1");
    }
}

// A render compensates the latency the plug-in reports, as a DAW's bounce
// does: the default layout's output is its input, all of it, sample for
// sample; --raw keeps the stream as the plug-in gave it, late and cut.
TEST(ModletHost, RendersTheDefaultLayoutInLineWithItsInputAndWhole)
{
    const std::string in = tempDir() + "/host-in.wav", out = tempDir() + "/host-out.wav";
    std::vector<float> frames(2 * 20000);
    for (size_t i = 0; i < 20000; ++i) {
        frames[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.01));
        frames[2 * i + 1] = static_cast<float>(0.25 * std::cos(i * 0.003));
    }
    writeWav(in, frames, 2, 48000);
    const struct {
        const char* options;
        int latency;  // told in the summary line
        int late;     // how late the raw stream is
    } cases[] = {
        {"--block 441", 512, 0},
        {"--blocks 441,100,1000", 1024, 0},
        {"--block 441 --raw", 512, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult r =
            run(host() + " --plugin " + quoted(pluginPath("modletvst")) + " --in " + quoted(in) + " --out " + quoted(out) +
                " " + c.options);
        ASSERT_EQ(r.status, 0) << r.output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.output, m, std::regex(", latency (-?[0-9]+)\n"))) << r.output;
        EXPECT_EQ(std::stoi(m[1].str()), c.latency);
        SF_INFO info;
        const std::vector<float> got = readWav(out, info);
        ASSERT_EQ(info.channels, 2);
        ASSERT_EQ(info.samplerate, 48000);
        ASSERT_EQ(info.frames, 20000);
        const size_t late = static_cast<size_t>(c.late);
        for (size_t i = 0; i < 20000; ++i)
            for (size_t ch = 0; ch < 2; ++ch) {
                const float want = i < late ? 0.0f : frames[2 * (i - late) + ch];
                ASSERT_EQ(got[2 * i + ch], want) << "frame " << i << " channel " << ch;
            }
    }
}

TEST(ModletHost, ReportsEachChannelsPeakAsTheWrittenFileHoldsIt)
{
    // Spikes inside and at the ends of odd-sized blocks, one negative, on
    // top of quiet noise.
    const std::string in = tempDir() + "/peak-in.wav", out = tempDir() + "/peak-out.wav";
    std::vector<float> frames(2 * 9000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<float>(0.01 * std::sin(static_cast<double>(i) * 0.7));
    frames[2 * 4321] = 0.8125f;
    frames[2 * 8999 + 1] = -0.6875f;
    writeWav(in, frames, 2, 48000);
    const RunResult r = run(host() + " --plugin " + quoted(pluginPath("modletvst")) + " --in " + quoted(in) + " --out " +
                            quoted(out) + " --blocks 441,100,7 --seconds 0.25");
    ASSERT_EQ(r.status, 0) << r.output;
    SF_INFO info;
    const std::vector<float> got = readWav(out, info);
    ASSERT_EQ(info.channels, 2);
    ASSERT_EQ(info.frames, 12000);
    double peak[2] = {0.0, 0.0};
    for (size_t i = 0; i < got.size(); ++i)
        peak[i % 2] = std::max(peak[i % 2], std::fabs(static_cast<double>(got[i])));
    EXPECT_GT(peak[1], 0.6);
    char want[64];
    std::snprintf(want, sizeof want, "peak %.6f,%.6f,", peak[0], peak[1]);
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output << " wants " << want;
}

TEST(ModletHost, AnOutputThatCannotBeWrittenEndsWithAMessageAndAnExitCode)
{
    ASSERT_TRUE(std::filesystem::exists("/dev/full"));
    const RunResult r = run(host() + " --plugin " + quoted(pluginPath("modletvst")) + " --seconds 0.5 --out /dev/full");
    EXPECT_EQ(r.status, 5) << r.output;
    EXPECT_NE(r.output.find("/dev/full"), std::string::npos) << r.output;
}

// A settings path that holds no file the plug-in can read as settings (a
// FIFO, on which a read waits for a writer; a link to /dev/zero, which
// never ends): the plug-in starts at once with its default settings and
// renders, its log names the path, and the path is left as it was. The
// run is bounded in time and memory, as the faults were not.
TEST(ModletHost, WithASettingsPathThatIsAFIFOOrALinkToADeviceThePlugInStartsAtOnceWithItsDefaults)
{
    namespace fs = std::filesystem;
    const std::string in = tempDir() + "/settings-in.wav";
    std::vector<float> frames(2 * 8820);
    for (size_t i = 0; i < 8820; ++i)
        frames[2 * i] = frames[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.02));
    writeWav(in, frames, 2, 44100);
#if defined(__SANITIZE_ADDRESS__)
    const std::string memoryBound = "export ASAN_OPTIONS=\"$ASAN_OPTIONS:hard_rss_limit_mb=3000\"; ";
#else
    const std::string memoryBound = "ulimit -v 4194304; ";
#endif
    for (const std::string what : {"fifo", "link to /dev/zero"}) {
        SCOPED_TRACE(what);
        const std::string home = tempDir() + "/settings-" + (what == "fifo" ? "fifo" : "zero");
        fs::remove_all(home);
        const std::string settings = home + "/config/modlet/com.taviro.modlet.conf";
        fs::create_directories(fs::path(settings).parent_path());
        if (what == "fifo")
            ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", settings);
        const std::string out = home + "/out.wav";
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = run("(" + memoryBound + "env HOME=" + quoted(home) + " XDG_CONFIG_HOME=" +
                                quoted(home + "/config") + " XDG_DATA_HOME=" + quoted(home + "/data") +
                                " XDG_CACHE_HOME=" + quoted(home + "/cache") + " timeout 30 " + host() + " --plugin " +
                                quoted(pluginPath("modletvst")) + " --in " + quoted(in) + " --out " + quoted(out) +
                                " --block 441)");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << r.output << "after " << seconds << " s";
        if (r.status != 0)
            continue;
        EXPECT_LT(seconds, 20.0);
        // The default layout passes the input through.
        SF_INFO info;
        const std::vector<float> got = readWav(out, info);
        ASSERT_EQ(info.frames, 8820);
        EXPECT_EQ(got, frames);
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(home + "/data", ec))
            if (e.path().extension() == ".log")
                log += readText(e.path().string());
        EXPECT_NE(log.find("Settings file " + settings + " is " + (what == "fifo" ? "a FIFO" : "a link to a character device (/dev/zero)")),
                  std::string::npos)
            << log;
        EXPECT_EQ(fs::symlink_status(settings).type(), what == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
    }
}

// The host's WAV writer, read back.
TEST(WavWriter, LibsndfileReadsBackEveryFrameOfAnyChannelCount)
{
    for (const int channels : {1, 3, 64}) {
        SCOPED_TRACE(channels);
        const std::string path = tempDir() + "/writer-" + std::to_string(channels) + ".wav";
        const size_t frameCount = 1001;
        std::vector<float> frames(frameCount * static_cast<size_t>(channels));
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.37)) * (i % 7 == 0 ? -1.0f : 1.0f);
        taviro::host::WavWriter w;
        ASSERT_TRUE(w.open(path, channels, 44100, frameCount)) << w.error();
        // In pieces of uneven length, one of them empty.
        size_t done = 0;
        for (const size_t piece : {size_t{1}, size_t{0}, size_t{600}, size_t{400}}) {
            ASSERT_TRUE(w.write(frames.data() + done * static_cast<size_t>(channels), piece));
            done += piece;
        }
        ASSERT_TRUE(w.close()) << w.error();
        SF_INFO info;
        const std::vector<float> got = readWav(path, info);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(info.channels, channels);
        EXPECT_EQ(info.samplerate, 44100);
        ASSERT_EQ(info.frames, static_cast<sf_count_t>(frameCount));
        EXPECT_EQ(got, frames);
    }
    // No frames at all is still a file libsndfile opens.
    const std::string empty = tempDir() + "/writer-empty.wav";
    taviro::host::WavWriter w;
    ASSERT_TRUE(w.open(empty, 2, 48000, 0));
    ASSERT_TRUE(w.close());
    SF_INFO info;
    readWav(empty, info);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 0);
    // A render longer than the format's 4 GiB is refused before it starts.
    taviro::host::WavWriter tooLong;
    EXPECT_FALSE(tooLong.open(tempDir() + "/writer-long.wav", 64, 48000, taviro::host::WavWriter::maxFrames(64) + 1));
    EXPECT_FALSE(tooLong.error().empty());
}

// Every effect build passes its input through, whatever the blocks: the
// render, compensating the latency the plug-in reports from block to block,
// is the input sample for sample, but for the block that leaves direct
// processing, heard as silence (the adapter starts an engine block behind;
// nothing is padded into the layout's input) that comes in from the frames
// heard before it over 5 ms, and at a return to direct
// processing what the adapter held (silence to the compensating render)
// and the crossfade after it. The latency in the summary is the one in
// force at the end.
TEST(ModletHost, EveryEffectBuildPassesAudioWithTheLatencyItReportsWhateverTheBlocks)
{
    const std::string in = tempDir() + "/blocks-in.wav", out = tempDir() + "/blocks-out.wav";
    const size_t length = 20000;
    std::vector<float> frames(2 * length);
    for (size_t i = 0; i < length; ++i) {
        frames[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.01)) + 0.6f;
        frames[2 * i + 1] = i == 777 ? 1.0f : static_cast<float>(0.25 * std::cos(i * 0.003)) + 0.3f;
    }
    writeWav(in, frames, 2, 48000);
    struct Case {
        const char* options;
        int latency;    // at the end
        size_t silent;  // frames heard as silence
        // Frames of a return to direct processing's crossfade (5 ms), and
        // of the fade out of the silence of a hand-over, which are neither
        // silence nor the input.
        size_t crossfaded = 0;
        size_t fadingOut = 0;
    };
    const Case cases[] = {
        {"--block 32", 0, 0},
        {"--block 512", 0, 0},  // whole blocks past the input's end
        {"--block 1024", 0, 0},
        {"--blocks 1024,384", 1024, 384 - 240, 0, 240},
        {"--blocks 1024,1008,16", 1024, 1008 - 240, 0, 240},  // a transport start's split period
        {"--offline --announce-block 1024 --block 8192", 0, 0},  // a bounce
        // Where the host settles on a size the watch asks the engine for it;
        // with idle only from the audio thread, a render faster than real
        // time has it rebuilt between two blocks, and the return to direct
        // processing skips what the adapter held.
        {"--announce-block 500 --blocks 256 --idle-in-audio-thread", 0, 512, 240},
        {"--announce-block 1024 --block 512 --idle-in-audio-thread", 0, 512 + 1024, 240},
        {"--blocks 441,100,1000", 1024, 0},
    };
    for (const char* build : {"modletvst", "modletvst16", "modletvst32", "modletvst64"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(build) + " " + c.options);
            const RunResult r = run(host() + " --plugin " + quoted(pluginPath(build)) + " --in " + quoted(in) +
                                    " --out " + quoted(out) + " " + c.options);
            ASSERT_EQ(r.status, 0) << r.output;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.output, m, std::regex(", latency (-?[0-9]+)\n"))) << r.output;
            EXPECT_EQ(std::stoi(m[1].str()), c.latency);
            SF_INFO info;
            const std::vector<float> got = readWav(out, info);
            ASSERT_EQ(info.frames, static_cast<sf_count_t>(length));
            const size_t outs = static_cast<size_t>(info.channels);
            ASSERT_GE(outs, 2u);
            for (size_t ch = 0; ch < 2; ++ch) {
                size_t silent = 0, bad = 0;
                for (size_t i = 0; i < length; ++i) {
                    const float heard = got[outs * i + ch], want = frames[2 * i + ch];
                    if (heard == want)
                        continue;
                    // The input is never silent: silence is a left block or
                    // what a return skipped.
                    if (heard == 0.0f)
                        ++silent;
                    else if (bad++ < 3 && c.crossfaded + c.fadingOut == 0)
                        ADD_FAILURE() << "frame " << i << " channel " << ch << ": " << heard << " != " << want;
                }
                EXPECT_EQ(bad, c.crossfaded + c.fadingOut);
                EXPECT_EQ(silent, c.silent);
            }
        }
    }
}

TEST(ModletHost, AChunkSetFromAnotherThreadIsOpenedBeforeTheRender)
{
    const std::string in = tempDir() + "/thread-in.wav", out = tempDir() + "/thread-out.wav";
    std::vector<float> frames(2 * 4096);
    for (size_t i = 0; i < 4096; ++i)
        frames[2 * i] = 0.5f;
    writeWav(in, frames, 2, 44100);
    const RunResult r = run(host() + " --plugin " + quoted(pluginPath("modletvst")) + " --in " + quoted(in) + " --out " +
                            quoted(out) + " --chunk-thread --layout " +
                            quoted(std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet"));
    ASSERT_EQ(r.status, 0) << r.output;
    SF_INFO info;
    const std::vector<float> got = readWav(out, info);
    ASSERT_EQ(info.frames, 4096);
    // The crossed layout sends input 0 to output 1 from the first frame on.
    for (size_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(got[2 * i + 1], 0.5f) << "frame " << i;
        ASSERT_EQ(got[2 * i], 0.0f) << "frame " << i;
    }
}

TEST(ModletHost, SavesAndLoadsTheStateChunk)
{
    const std::string chunk = tempDir() + "/state.chunk", out = tempDir() + "/chunk-out.wav";
    RunResult r = run(host() + " --plugin " + quoted(pluginPath("modletvst16")) + " --out " + quoted(out) +
                      " --seconds 0.1 --save-chunk " + quoted(chunk));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(std::filesystem::file_size(chunk) > 8);
    r = run(host() + " --plugin " + quoted(pluginPath("modletvst16")) + " --out " + quoted(out) + " --seconds 0.1 --load-chunk " +
            quoted(chunk) + " --offline");
    EXPECT_EQ(r.status, 0) << r.output;
    r = run(host() + " --plugin " + quoted(pluginPath("modletvst16")) + " --out " + quoted(out) + " --layout " +
            quoted(std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet"));
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ModletHost, RefusesBadInputWithAMessageAndAnExitCode)
{
    const std::string out = tempDir() + "/bad-out.wav";
    const std::string plugin = " --plugin " + quoted(pluginPath("modletvst"));
    const std::string notMidi = std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet";
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"", 2, "required"},
        {plugin + " --out " + quoted(out) + " --frobnicate 1", 2, "unknown option"},
        {plugin + " --out " + quoted(out) + " --block 0", 2, "bad block size"},
        {plugin + " --out " + quoted(out) + " --blocks 64,x", 2, "bad block size"},
        {plugin + " --out " + quoted(out) + " --rate -5", 2, "bad sample rate"},
        {plugin + " --out " + quoted(out) + " --seconds", 2, "needs a value"},
        {plugin + " --editor --render --automate 0", 2, "--automate needs a parameter and seconds"},
        {plugin + " --editor --render --automate 512:0.25", 2, "--automate needs a parameter and seconds"},
        {plugin + " --editor --render --automate 0:0", 2, "--automate needs a parameter and seconds"},
        {plugin + " --editor --calls-every 0", 2, "bad host call interval"},
        {plugin + " --editor --calls-every x", 2, "bad host call interval"},
        {" --plugin /nonexistent/plugin.so --out " + quoted(out), 4, "cannot load library"},
        {" --plugin " + quoted(MODLET_ZLIB_PATH) + " --out " + quoted(out), 4, "no VST 2 entry point"},
        {" --plugin " + quoted(MODLET_REFUSING_PLUGIN) + " --out " + quoted(out), 4, "refused"},
        {plugin + " --out " + quoted(out) + " --in /nonexistent.wav", 3, "cannot read"},
        {plugin + " --out " + quoted(out) + " --midi /nonexistent.mid", 3, "cannot open MIDI file"},
        {plugin + " --out " + quoted(out) + " --midi " + quoted(notMidi), 3, "not a Standard MIDI File"},
        {plugin + " --out " + quoted(out) + " --layout /nonexistent.modlet", 3, "cannot read layout"},
        {plugin + " --out " + quoted(out) + " --layout " + quoted(notMidi) + " --load-chunk x", 2, "exclude"},
        {plugin + " --out /nonexistent-dir/x.wav --seconds 0.01", 5, "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run(host() + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // A layout the plug-in cannot open is refused.
    std::ofstream(tempDir() + "/broken.modlet") << "<BoardLayout><Nothing/></BoardLayout>";
    const RunResult r = run(host() + plugin + " --out " + quoted(out) + " --layout " + quoted(tempDir() + "/broken.modlet"));
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.output.find("refused the layout"), std::string::npos) << r.output;
}

TEST(ModletHost, RunsDebianVST2PlugIns)
{
    const std::string in = tempDir() + "/deb-in.wav", out = tempDir() + "/deb-out.wav";
    std::vector<float> frames(2 * 22050);
    for (size_t i = 0; i < 22050; ++i)
        frames[2 * i] = frames[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.05));
    writeWav(in, frames, 2, 44100);
    struct Case {
        const char* path;
        bool midi;
    };
    // dpf and zam plug-ins export only "main"; lsp's export "VSTPluginMain".
    const Case cases[] = {
        {"/usr/lib/vst/3BandEQ-vst.so", false},
        {"/usr/lib/vst/ZamComp-vst.so", false},
        {"/usr/lib/vst/lsp-plugins/compressor-stereo.so", false},
        {"/usr/lib/vst/Kars-vst.so", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(std::filesystem::exists(c.path)) << "Debian VST 2 plug-in missing";
        const std::string source = c.midi ? " --midi " + quoted(std::string(MODLET_TEST_DATA_DIR) + "/notes.mid")
                                          : " --in " + quoted(in);
        const RunResult r = run("ASAN_OPTIONS=detect_leaks=0 " + host() + " --plugin " + quoted(c.path) + source + " --out " + quoted(out) + " --block 256");
        ASSERT_EQ(r.status, 0) << r.output;
        SF_INFO info;
        const std::vector<float> got = readWav(out, info);
        ASSERT_GT(info.frames, 0);
        double peak = 0.0;
        for (float v : got) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
        }
        EXPECT_GT(peak, 0.01);
    }
}

TEST(Install, AnInstalledCopyUsesTheResourcesBesideItAndNeverTheSourceTree)
{
    namespace fs = std::filesystem;
    const fs::path prefix = fs::path(tempDir()) / "install-prefix";
    std::error_code ec;
    fs::remove_all(prefix, ec);
    RunResult r = run(quoted(MODLET_CMAKE_COMMAND) + " --install " + quoted(MODLET_BINARY_DIR) + " --prefix " +
                      quoted(prefix.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path dir = prefix / "lib" / "vst" / "modlet";
    for (const char* build : {"modletvst", "modletvst16", "modletvst32", "modletvst64", "modletvsti", "modletvsti16",
                              "modletvsti32", "modletvsti64"})
        EXPECT_TRUE(fs::is_regular_file(dir / (std::string(build) + ".so"))) << build;
    ASSERT_TRUE(fs::is_regular_file(dir / "resources" / "layouts" / "defaultVST.modlet"));
    // Of the resources only what the plug-in reads: none of the scripts that
    // drew the images, nor the command-line host's sample input.
    std::vector<std::string> others;
    for (const auto& e : fs::recursive_directory_iterator(dir / "resources")) {
        const std::string relative = fs::relative(e.path(), dir / "resources").string();
        const std::string top = relative.substr(0, relative.find('/'));
        if (e.path().extension() == ".py" || e.path().filename() == "__pycache__" ||
            (top != "Skins" && top != "images" && top != "help" && top != "layouts" && top != "midi"))
            others.push_back(relative);
    }
    EXPECT_TRUE(others.empty()) << testing::PrintToString(others);
    for (const char* read : {"Skins/default/skin", "images/VCRPlay.gif", "help/index.html", "midi/melody.mid",
                             "layouts/synth.modlet"})
        EXPECT_TRUE(fs::is_regular_file(dir / "resources" / read)) << read;
    // The scans look for their probes beside the build.
    for (const char* probe : {"modlet-vst2-probe", "modlet-vst3-probe"}) {
        const fs::path p = dir / probe;
        EXPECT_TRUE(fs::is_regular_file(p) && ::access(p.c_str(), X_OK) == 0) << probe;
    }

    // The editor opens from the prefix: the window library beside the
    // installed build is found and draws the canvas (its background in the
    // middle, the menus over the host window's black at the top), on a
    // display of its own. Without that library there is no editor, so the
    // one shown was the prefix's.
    const std::string shot = std::string(MODLET_SCREENSHOT_DIR) + "/installed-editor.png";
    fs::create_directories(MODLET_SCREENSHOT_DIR);
    fs::remove(shot, ec);
    auto openEditor = [&] {
        return run(quoted(MODLET_WITH_XVFB) + " " + host() + " --plugin " + quoted((dir / "modletvst.so").string()) +
                   " --editor --seconds 0.5 --screenshot " + quoted(shot));
    };
    {
        ASSERT_TRUE(fs::is_regular_file(dir / "libmodletgui.so"));
        // The one for GTK 2 hosts goes beside it wherever it was built.
        if (fs::exists(fs::path(MODLET_BINARY_DIR) / "plugins" / "libmodletgui-gtk2.so")) {
            EXPECT_TRUE(fs::is_regular_file(dir / "libmodletgui-gtk2.so"));
        }
        const RunResult shown = openEditor();
        ASSERT_EQ(shown.status, 0) << shown.output;
        EXPECT_EQ(editorNotDrawn(shot), "") << shown.output;

        fs::remove(dir / "libmodletgui.so", ec);
        const RunResult without = openEditor();
        EXPECT_EQ(without.status, 4) << without.output;
        EXPECT_NE(without.output.find("the editor did not open"), std::string::npos) << without.output;
    }

    const std::string in = tempDir() + "/install-in.wav", out = tempDir() + "/install-out.wav";
    std::vector<float> frames(2 * 4096);
    for (size_t i = 0; i < 4096; ++i) {
        frames[2 * i] = 0.5f;
        frames[2 * i + 1] = 0.25f;
    }
    writeWav(in, frames, 2, 44100);
    auto output1 = [&]() {
        const RunResult rr = run(host() + " --plugin " + quoted((dir / "modletvst.so").string()) + " --in " + quoted(in) +
                                 " --out " + quoted(out));
        EXPECT_EQ(rr.status, 0) << rr.output;
        SF_INFO info;
        const std::vector<float> got = readWav(out, info);
        return got.size() >= 2 * 4096 ? got[2 * 4000 + 1] : -1.0f;
    };
    // The installed default layout is the one a new instance opens: replaced
    // by the crossed layout, input 0 reaches output 1.
    fs::copy_file(fs::path(MODLET_TEST_DATA_DIR) / "cross.modlet", dir / "resources" / "layouts" / "defaultVST.modlet",
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(output1(), 0.5f);
    // The shipped MIDI-file synth sounds from the prefix, started in a
    // working folder of its own (modlet-host hands the layout over as the
    // state chunk: the file is found among the prefix's resources). With
    // the prefix's MIDI file gone it is silent and says which file it
    // missed.
    {
        const fs::path elsewhere = prefix / "elsewhere";
        fs::create_directories(elsewhere);
        auto synthLevel = [&](std::string* said = nullptr) {
            const RunResult rr = run("cd " + quoted(elsewhere.string()) + " && MODLET_LOG_STDERR=1 " + host() +
                                     " --plugin " + quoted((dir / "modletvst.so").string()) + " --layout " +
                                     quoted((dir / "resources" / "layouts" / "midiFileSynth.modlet").string()) +
                                     " --out " + quoted(out) + " --seconds 2");
            EXPECT_EQ(rr.status, 0) << rr.output;
            if (said)
                *said = rr.output;
            SF_INFO info;
            const std::vector<float> got = readWav(out, info);
            double energy = 0.0;
            for (float v : got)
                energy += static_cast<double>(v) * v;
            return got.empty() ? 0.0 : std::sqrt(energy / static_cast<double>(got.size()));
        };
        EXPECT_GT(synthLevel(), 0.01) << "from the prefix's resources";
        fs::remove_all(dir / "resources" / "midi", ec);
        std::string said;
        EXPECT_LT(synthLevel(&said), 1e-4);
        EXPECT_NE(said.find("media file not found: midi/melody.mid"), std::string::npos) << said;
    }
    // Without resources beside it, the copy opens no layout rather than the
    // source tree's straight one.
    fs::remove_all(dir / "resources", ec);
    EXPECT_EQ(output1(), 0.0f);
    fs::remove_all(prefix, ec);
}
