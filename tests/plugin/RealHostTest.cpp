// The effect build in a real host: Debian's Ardour, headless. Its Lua tool
// builds a session (Ardour's sine generator into the plug-in, whose default
// layout halves the level), moves two host parameters and saves; the layout
// file is then taken away, so only the restored state can halve the level;
// a second run reopens the session and reads the parameters back, and
// Ardour's export tool reopens and renders it; the 16-channel build goes the
// same way on a track kept mono and on a track widened to its 16 channels
// (its panner bypassed, channels one to one). Ardour itself crashes now and
// then (also with Debian's own plug-ins): a step that dies of a signal is
// tried again, and so is an export that wrote nothing (Ardour's own failure,
// with status 0), each said in the test's output; but a render that is
// silent or wrong fails, and so does a step that failed in every attempt: a
// plug-in that crashes Ardour every time must not pass as a test skipped.
#include "HostRun.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

using namespace taviro::test;
namespace fs = std::filesystem;

namespace {

const char* const ardourLua = "/usr/bin/ardour7-lua";
const char* const ardourExport = "/usr/bin/ardour7-export";
const char* const ardourScanner = "/usr/lib/ardour7/ardour-vst-scanner";
constexpr int attempts = 3;
// Ardour's steps take a few seconds each; the whole test stays well within
// a minute and a half even when Ardour needs its retries.
constexpr int stepSeconds = 30;
constexpr double budgetSeconds = 80.0;

bool crashed(const RunResult& r) { return r.status < 0 || r.status >= 128; }

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RealHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {ardourLua, ardourExport, ardourScanner})
            if (!fs::exists(tool))
                GTEST_SKIP() << tool << " is missing: install Debian's ardour package to run the real-host test";
        // Ardour does not even start with the sanitizer runtime preloaded;
        // the release build runs this test.
        if (std::string(MODLET_ASAN_RUNTIME).size())
            GTEST_SKIP() << "Ardour does not start with the sanitizer runtime preloaded: the real-host test runs in the "
                            "release build";
        started = std::chrono::steady_clock::now();
        root = fs::path(tempDir()) / "realhost";
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(root / "home" / ".cache" / "ardour7" / "vst");
        fs::create_directories(userFolder());
        // Ardour, its scanner and the plug-in get a home of their own.
        const std::string home = (root / "home").string();
        env = "env HOME=" + quoted(home) + " XDG_CACHE_HOME=" + quoted(home + "/.cache") +
              " XDG_CONFIG_HOME=" + quoted(home + "/.config") + " XDG_DATA_HOME=" + quoted(home + "/.local/share") +
              " LXVST_PATH=" + quoted(fs::path(pluginPath("modletvst")).parent_path().string()) +
              " ASAN_OPTIONS=detect_leaks=0 ";
        if (std::string(MODLET_ASAN_RUNTIME).size())
            env += "LD_PRELOAD=" + quoted(MODLET_ASAN_RUNTIME) + " ";
        // Ardour's headless tools only see plug-ins its scanner has cached.
        for (const char* build : {"modletvst", "modletvst16"}) {
            const RunResult r = run("timeout -s KILL 30 " + env + "LD_LIBRARY_PATH=/usr/lib/ardour7 " +
                                    quoted(ardourScanner) + " -f " + quoted(pluginPath(build)));
            ASSERT_NE(r.output.find("Found Plugin"), std::string::npos) << r.output;
        }
    }

    fs::path userFolder() const { return root / "home" / ".local" / "share" / "Taviro" / "Modlet"; }

    // Runs a host step, again when Ardour dies of a signal or, with
    // `failed` (which says why, or nothing), when it ended well without
    // doing its work; false (with the reasons in `why`) when every attempt
    // failed. Each attempt made again is said in the test's output.
    bool hostStep(const std::string& command, RunResult& r, std::string& why, const std::function<void()>& before = {},
                  const std::function<std::string()>& failed = {})
    {
        for (int i = 0; i < attempts; ++i) {
            if (i > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > budgetSeconds) {
                why += "no time left for another attempt\n";
                break;
            }
            if (before)
                before();
            r = run("timeout -s KILL " + std::to_string(stepSeconds) + " " + env + command);
            // 137: stopped by the timeout.
            const std::string wrong = crashed(r)            ? "ended with status " + std::to_string(r.status)
                                      : failed && r.status == 0 ? failed()
                                                              : std::string();
            if (wrong.empty())
                return true;
            why += "attempt " + std::to_string(i + 1) + " " + wrong + "\n";
            const std::string program = command.substr(0, command.find(' '));
            std::printf("%s: attempt %d %s%s\n", fs::path(program.substr(1, program.size() - 2)).filename().c_str(),
                        i + 1, wrong.c_str(), i + 1 < attempts ? ": tried again" : "");
            std::fflush(stdout);
        }
        return false;
    }

    // Builds, reopens and exports one session; returns channel 0 of the
    // render, empty when Ardour crashed in every attempt of a step.
    // `track` is "" (widened by the plug-in), "strict" or "direct".
    std::vector<float> session(const std::string& name, const std::string& product, bool move, const std::string& track)
    {
        const fs::path dir = root / name;
        const std::string data = MODLET_TEST_DATA_DIR;
        RunResult r;
        std::string why;
        auto fresh = [&] {
            std::error_code ec;
            fs::remove_all(dir, ec);
            fs::copy_file(data + "/half.modlet", userFolder() / "defaultVST.modlet", fs::copy_options::overwrite_existing, ec);
        };
        if (!hostStep(quoted(ardourLua) + " " + quoted(data + "/ardour-session.lua") + " " + quoted(dir.string()) + " " +
                          name + " " + quoted(product) + " " + (move ? "move" : "keep") + (track.empty() ? "" : " " + track),
                      r, why, fresh)) {
            crashes += name + " build:\n" + why;
            return {};
        }
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("session saved"), std::string::npos) << r.output;
        // From here on the level can only come from the state in the session.
        fs::remove(userFolder() / "defaultVST.modlet");

        // An empty session has no range to export: give it two seconds (in
        // Ardour's time units, 282240000 per second).
        const fs::path file = dir / (name + ".ardour");
        std::string xml = readText(file);
        const size_t at = xml.find("<Locations/>");
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos)
            return {};
        xml.replace(at, 12, "<Locations><Location id=\"99999\" name=\"session\" start=\"a0\" end=\"a564480000\" "
                            "flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << xml;

        if (!hostStep(quoted(ardourLua) + " " + quoted(data + "/ardour-reopen.lua") + " " + quoted(dir.string()) + " " + name,
                      r, why)) {
            crashes += name + " reopen:\n" + why;
            return {};
        }
        EXPECT_EQ(r.status, 0) << r.output;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.output, m, std::regex("parameters ([0-9.]+) ([0-9.]+)"))) << r.output;
        if (!m.empty()) {
            EXPECT_NEAR(std::stod(m[1].str()), move ? 0.3 : 0.0, 1e-4);
            EXPECT_NEAR(std::stod(m[2].str()), move ? 0.75 : 0.0, 1e-4);
        }

        // An export that wrote no frames (Ardour has, with status 0, while
        // other sessions of its ran on the machine) is a step of the
        // host's that failed.
        const fs::path wav = root / (name + ".wav");
        auto exported = [&] {
            SF_INFO info;
            readWav(wav.string(), info);
            return info.frames > 0 ? std::string()
                                   : "wrote " + std::string(fs::exists(wav) ? "no frames" : "no file") + " and ended with 0";
        };
        if (!hostStep(quoted(ardourExport) + " -b float -o " + quoted(wav.string()) + " " + quoted(dir.string()) + " " + name,
                      r, why, [&] { fs::remove(wav); }, exported)) {
            crashes += name + " export:\n" + why;
            return {};
        }
        EXPECT_EQ(r.status, 0) << r.output;
        SF_INFO info;
        const std::vector<float> frames = readWav(wav.string(), info);
        EXPECT_EQ(info.frames, 88200) << r.output;
        std::vector<float> left;
        for (size_t i = 0; info.channels > 0 && i < frames.size(); i += static_cast<size_t>(info.channels))
            left.push_back(frames[i]);
        return left;
    }

    fs::path root;
    std::string env;
    std::string crashes;
    std::chrono::steady_clock::time_point started;
};

}  // namespace

TEST_F(RealHost, ASavedSessionWithMovedParametersReopensAndExportsAsBuilt)
{
    const std::vector<float> kept = session("kept", "Modlet VST", false, "");
    const std::vector<float> moved = crashes.empty() ? session("moved", "Modlet VST", true, "") : std::vector<float>();
    // The 16-channel build on a track that stays mono, panned to the middle,
    // and on a track of 16 channels, each its own buffer.
    const std::vector<float> mono = crashes.empty() ? session("mono", "Modlet VST 16", false, "strict") : std::vector<float>();
    const std::vector<float> wide = crashes.empty() ? session("wide", "Modlet VST 16", false, "direct") : std::vector<float>();
    if (!crashes.empty())
        FAIL() << "Ardour crashed or did nothing in every attempt of a step, nothing measured:\n" << crashes;
    // Ardour's sine generator plays at -18 dB; the restored layout halves it;
    // Ardour's panner takes 3 dB off a mono track's centre.
    const double half = 0.5 * std::pow(10.0, -18.0 / 20.0);
    for (const std::vector<float>* render : {&kept, &moved, &mono, &wide}) {
        SCOPED_TRACE(render == &kept    ? "parameters kept"
                     : render == &moved ? "parameters moved"
                     : render == &mono  ? "16 channels on a mono track"
                                        : "16 channels on a 16-channel track");
        const double want = render == &mono ? half * std::pow(10.0, -3.0 / 20.0) : half;
        ASSERT_EQ(render->size(), 88200u);
        // Every stretch carries the halved tone: no silence, no gap, no
        // layout lost on the way.
        for (size_t start = 0; start + 1024 <= render->size(); start += 1024) {
            double peak = 0.0;
            for (size_t i = start; i < start + 1024; ++i)
                peak = std::max(peak, std::fabs(static_cast<double>((*render)[i])));
            ASSERT_NEAR(peak, want, 0.002) << "frames " << start << " to " << start + 1024;
        }
    }
    size_t differ = 0;
    for (size_t i = 0; i < kept.size() && i < moved.size(); ++i)
        differ += kept[i] != moved[i];
    EXPECT_EQ(differ, 0u);
}

// Ardour at two of its usual periods, playing the session's sine through
// the effect, once from the start, in a loop of a second, and changing its
// period while it plays: Ardour cuts a period wherever its transport
// starts, loops back or moves, each piece in the same buffers, so its
// blocks go through the re-blocking adapter from the start, the delay (the
// period) told at the resume, before the first play; no cut period hands
// over (which lost a period and left the track late through the loop) and
// none is refused; the period change keeps the adapter, what it holds and
// its delay (it was built anew, what it held dropped). The audio itself is
// measured in modlet-host's Ardour-like host (ArdourLikeHost in the layout
// tests).
TEST_F(RealHost, AtArdoursPeriodsEveryBlockGoesThroughTheAdapterWithItsDelayToldBeforeThePlay)
{
    const std::string data = MODLET_TEST_DATA_DIR;
    const fs::path logs = root / "home" / ".local" / "share" / "Taviro" / "Modlet";
    for (const int period : {256, 1024}) {
        const std::string other = period == 256 ? "1024" : "256";
        for (const std::string play : {"once", "loop", "change"}) {
            SCOPED_TRACE(std::to_string(period) + " " + play);
            const std::string name = "roll" + std::to_string(period) + play;
            const fs::path dir = root / name;
            RunResult r;
            std::string why;
            if (!hostStep(quoted(ardourLua) + " " + quoted(data + "/ardour-session.lua") + " " + quoted(dir.string()) +
                              " " + name + " " + quoted("Modlet VST") + " keep",
                          r, why, [&] {
                              std::error_code ec;
                              fs::remove_all(dir, ec);
                          })) {
                crashes += name + " build:\n" + why;
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.output;
            // A loop of one second.
            const fs::path file = dir / (name + ".ardour");
            std::string xml = readText(file);
            const size_t at = xml.find("<Locations/>");
            ASSERT_NE(at, std::string::npos);
            xml.replace(at, 12, "<Locations><Location id=\"99998\" name=\"Loop\" start=\"a0\" end=\"a282240000\" "
                                "flags=\"IsAutoLoop,IsHidden\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << xml;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(logs, ec))
                if (entry.path().extension() == ".log")
                    fs::remove(entry.path(), ec);
            if (!hostStep(quoted(ardourLua) + " " + quoted(data + "/ardour-roll.lua") + " " + quoted(dir.string()) + " " +
                              name + " " + std::to_string(period) + (play == "loop" ? " loop" : " once") +
                              (play == "change" ? " " + other : ""),
                          r, why)) {
                crashes += name + " play:\n" + why;
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.output;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.output, m, std::regex("stood at ([0-9]+)"))) << r.output;
            // Two and a half seconds of play: past two loop ends, or on.
            if (play == "loop")
                EXPECT_LT(std::stoll(m[1].str()), 44100) << r.output;
            else
                EXPECT_GT(std::stoll(m[1].str()), 44100) << r.output;
            std::string log;
            for (const auto& entry : fs::directory_iterator(logs, ec))
                if (entry.path().extension() == ".log")
                    log += readText(entry.path());
            const std::string p = std::to_string(period);
            EXPECT_NE(log.find("ModletVSTPlugin::init() max: " + p + " "), std::string::npos) << log;
            EXPECT_NE(log.find("resume() setting latency to " + p + "\n"), std::string::npos) << log;
            for (const char* never : {"Direct match", "directmatch and then", "bailing out", "BAD sampleFrames",
                                      "has no layout to run yet"})
                EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
            if (play == "change") {
                const size_t kept = log.find("resume() keeps the adapter and its delay for blocks of " + other + "\n");
                EXPECT_NE(kept, std::string::npos) << log;
                // Not made anew until the session closes.
                const size_t after = kept == std::string::npos ? kept : log.find(" resume()", kept + 1);
                EXPECT_TRUE(after == std::string::npos || log.find("clean()", kept) > after) << log;
            }
        }
    }
    if (!crashes.empty())
        ADD_FAILURE() << "Ardour crashed in every attempt of a step:\n" << crashes;
}
