// The plug-in's editor inside a host window, with modlet-host as the host:
// for every build the main window opens as a child of the host's X window
// at the editor rectangle's size, follows the host window's size, leaves
// the host window empty when closed and opens again; where no toolkit can
// start the plug-in offers no editor. A screenshot of the synth layout's
// editor is kept as an artefact. Once a module window was open, the host
// tears down in any order and the process ends cleanly. The status row's
// play state and load and a mixer window's meters follow the host's
// transport, the host making its calls as modlet-host, Ardour or Qtractor
// do. Every kind of edit made by hand in the editor marks its title and
// reaches the host as a display update; what the host does itself reaches
// neither.
#include "EditorPixels.h"
#include "PngFile.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// After the test framework, whose names the X headers' macros would hide.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "ClipboardSteps.h"
#include "EditsByHand.h"
#include "PngFile.h"
#include "XStacking.h"
#include "XTestInput.h"

namespace {

struct RunResult {
    int status = -1;
    std::string output;
};

// The processes of a process group, from /proc.
std::vector<pid_t> groupMembers(pid_t group)
{
    std::vector<pid_t> members;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid pgrp ...; comm may hold spaces.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group)
            members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

// Runs the command in a process group of its own and collects its output.
// A run that outlives the deadline is a hang: the stacks of every process
// of its group go into the output (the reason is then in the test's
// report), and the group is killed.
RunResult runOnce(const std::string& command, std::chrono::seconds deadline = std::chrono::seconds(150))
{
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (child == 0) {
        setpgid(0, 0);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(child, child);
    close(fds[1]);
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool hung = false;
    char buf[4096];
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, 500);
        if (ready > 0) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            r.output.append(buf, static_cast<size_t>(n));
        } else if (std::chrono::steady_clock::now() > until) {
            hung = true;
            break;
        }
    }
    if (hung) {
        r.output += "\n--- still running after " + std::to_string(deadline.count()) + " s; stacks:\n";
        for (pid_t member : groupMembers(child)) {
            std::ifstream comm("/proc/" + std::to_string(member) + "/comm");
            std::string name;
            std::getline(comm, name);
            r.output += "--- " + std::to_string(member) + " " + name + "\n";
            FILE* gdb = popen(("gdb -p " + std::to_string(member) +
                               " -batch -ex 'thread apply all bt' 2>&1 </dev/null")
                                  .c_str(),
                              "r");
            if (!gdb)
                continue;
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, gdb)) > 0)
                r.output.append(buf, n);
            pclose(gdb);
        }
        kill(-child, SIGKILL);
    }
    close(fds[0]);
    int st = 0;
    waitpid(child, &st, 0);
    r.status = !hung && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The status modlet-host said as its last line, or -1 when it said none
// (it died first).
int saidStatus(const std::string& output)
{
    const std::string line = "modlet-host: exit status ";
    const size_t at = output.rfind(line);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + line.size());
}

// Under the leak checker, its own thread-stopping tracer sometimes dies at
// exit on a loaded machine ("LeakSanitizer has encountered a fatal error"):
// that is the tool failing after the host's own end, not the host, when
// the host had said it ended with 0.
bool leakTracerCrashed(const RunResult& r)
{
    return r.status != 0 && r.output.find("LeakSanitizer has encountered a fatal error") != std::string::npos &&
           r.output.find("detected memory leaks") == std::string::npos &&
           r.output.find("ERROR: AddressSanitizer") == std::string::npos;
}

// A run whose tracer died stands with the status the host said; a host
// that said none, or a failure, keeps the tool's.
void standWithTheSaidStatus(RunResult& r)
{
    if (const int said = saidStatus(r.output); said >= 0)
        r.status = said;
}

// The toolkit's criticals mark a misuse of a widget, in a host too.
void expectNoCriticals(const RunResult& r)
{
    EXPECT_EQ(r.output.find("Gtk-CRITICAL **"), std::string::npos) << r.output;
}

// A run whose tracer died is made once more, for its leak check; when the
// tracer dies again the run stands with the status the host said.
RunResult run(const std::string& command)
{
    RunResult r = runOnce(command);
    if (leakTracerCrashed(r))
        r = runOnce(command);
    if (leakTracerCrashed(r)) {
        std::printf("the leak checker's tracer died at the host's exit twice; the second run stands, with the "
                    "host's status %d\n",
                    saidStatus(r.output));
        standWithTheSaidStatus(r);
    }
    expectNoCriticals(r);
    return r;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A host that holds GTK 2 before the plug-in is loaded, as Debian's Ardour
// and Qtractor do.
const std::string gtk2Library = "/usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0";
// GTK 2's one-time allocations (and the GTK 2 library's) are not leaks.
const std::string gtk2LeakChecks = "LSAN_OPTIONS=suppressions=" MODLET_GTK2_LSAN_SUPPRESSIONS ":print_suppressions=0 ";
const std::string preloadGtk2 = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" " +
                                gtk2LeakChecks + "LD_PRELOAD=libgtk-x11-2.0.so.0 ";

std::string synthLayout()
{
    return "--layout " + quoted(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet");
}

std::string host(const std::string& build, const std::string& args)
{
    return quoted(MODLET_HOST_EXE) + " --plugin " + quoted(std::string(MODLET_PLUGIN_DIR) + "/" + build + ".so") +
           " " + synthLayout() + " " + args;
}

struct Report {
    bool found = false;
    std::string hostWindow;
    int hostWidth = 0, hostHeight = 0;
    int children = -1;
    std::string child, childParent;
    int childWidth = 0, childHeight = 0;
    bool viewable = false;
};

// The n-th "editor WHEN:" line of the output.
Report report(const std::string& output, const std::string& when, int n = 0)
{
    const std::regex line("modlet-host: editor " + when +
                          R"(: host window (0x[0-9a-f]+) (\d+)x(\d+), children (\d+)(, child (0x[0-9a-f]+) parent (0x[0-9a-f]+) (\d+)x(\d+) (\w+))?)");
    Report r;
    int seen = 0;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        if (seen++ != n)
            continue;
        const std::smatch& m = *it;
        r.found = true;
        r.hostWindow = m[1];
        r.hostWidth = std::stoi(m[2]);
        r.hostHeight = std::stoi(m[3]);
        r.children = std::stoi(m[4]);
        if (m[5].matched) {
            r.child = m[6];
            r.childParent = m[7];
            r.childWidth = std::stoi(m[8]);
            r.childHeight = std::stoi(m[9]);
            r.viewable = m[10] == "viewable";
        }
    }
    return r;
}

class EditorInHost : public testing::TestWithParam<const char*> {};

TEST_P(EditorInHost, OpensInsideTheHostWindowFollowsItsSizeClosesAndReopens)
{
    const RunResult r = run(host(GetParam(), "--editor --seconds 0.2 --resize 960x720 --reopen"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("editor rectangle 800x600"), std::string::npos) << r.output;

    const Report open = report(r.output, "open");
    ASSERT_TRUE(open.found) << r.output;
    EXPECT_EQ(open.children, 1);
    EXPECT_EQ(open.childParent, open.hostWindow);
    EXPECT_EQ(open.childWidth, 800);
    EXPECT_EQ(open.childHeight, 600);
    EXPECT_TRUE(open.viewable);

    const Report resized = report(r.output, "resized");
    ASSERT_TRUE(resized.found) << r.output;
    EXPECT_EQ(resized.hostWidth, 960);
    EXPECT_EQ(resized.childWidth, 960);
    EXPECT_EQ(resized.childHeight, 720);

    // Closed: the host window holds nothing of ours.
    const Report closed = report(r.output, "closed");
    ASSERT_TRUE(closed.found) << r.output;
    EXPECT_EQ(closed.children, 0);

    // Reopened in the larger host window: a new main window that fills it.
    const Report reopened = report(r.output, "reopened");
    ASSERT_TRUE(reopened.found) << r.output;
    EXPECT_EQ(reopened.children, 1);
    EXPECT_EQ(reopened.childParent, reopened.hostWindow);
    EXPECT_EQ(reopened.childWidth, 960);
    EXPECT_EQ(reopened.childHeight, 720);
    EXPECT_TRUE(reopened.viewable);

    const Report last = report(r.output, "closed", 1);
    ASSERT_TRUE(last.found) << r.output;
    EXPECT_EQ(last.children, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, EditorInHost,
                         testing::Values("modletvst", "modletvst16", "modletvst32", "modletvst64", "modletvsti",
                                         "modletvsti16", "modletvsti32", "modletvsti64"));

// A run whose leak checker's tracer died at the host's exit stands only with
// the status the host said as its last line: a host that could not save the
// state it was asked for (5) or refused its arguments (2) fails as it would
// have without the tracer. The tracer's death is played by the command
// after the host's own end.
TEST(LeakTracerDiedAtExit, TheRunStandsWithTheStatusTheHostSaid)
{
    const std::string dir = (std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / "tracer-died").string();
    std::filesystem::create_directories(dir);
    const std::string out = " --out " + quoted(dir + "/out.wav") + " --seconds 0.1";
    const struct {
        const char* name;
        std::string arguments;
        int status;
    } cases[] = {
        {"a host that did its work", out, 0},
        {"a host that could not save the state", out + " --save-chunk " + quoted(dir + "/none/state.chunk"), 5},
        {"a host given bad arguments", "--block 0", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run("(" + host("modletvst", c.arguments) +
                                "); echo '==1==LeakSanitizer has encountered a fatal error.'; exit 1");
        EXPECT_EQ(saidStatus(r.output), c.status) << r.output;
        EXPECT_EQ(r.status, c.status) << r.output;
    }
    // A host that ended before it said anything keeps the tool's status.
    const RunResult died = run("echo '==1==LeakSanitizer has encountered a fatal error.'; exit 1");
    EXPECT_EQ(died.status, 1) << died.output;
}

// A host shaped like Ardour, which fits its window around the editor's a few
// pixels taller and restores that window with a project at the size it had
// when the project was saved: opened three times in a row, each time with
// the host window at the size the run before left it, the host window keeps
// that size and the editor fills it less the host's margin (the editor
// once took the restored size whole, and the window grew by the margin at
// every reopen).
TEST(EditorInHost, AHostWindowRestoredAroundTheEditorKeepsItsSizeAtEveryReopen)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
#if defined(__SANITIZE_ADDRESS__)
    // The sizes come from an exchange of a few idle passes between the
    // toolkit and the host window; slowed down this much, beside a full
    // parallel run, the toolkit now and then leaves a resize unapplied for
    // longer than the host waits. The other editor tests cover this code's
    // memory use under the sanitizer.
    GTEST_SKIP() << "timing of the toolkit's resizes under AddressSanitizer";
#endif
    // As the test's host fits its window: six pixels taller than the editor.
    constexpr int margin = 6;
    int height = 657;
    for (int reopen = 1; reopen <= 3; ++reopen) {
        SCOPED_TRACE("reopen " + std::to_string(reopen) + " at 800x" + std::to_string(height));
        const RunResult r = run(preloadGtk2 + host("modletvst", "--editor --seconds 0 --editor-thread --edit-idle-only "
                                                                "--fit-to-editor --resize 800x" +
                                                                    std::to_string(height)));
        ASSERT_EQ(r.status, 0) << r.output;
        const Report restored = report(r.output, "resized");
        ASSERT_TRUE(restored.found) << r.output;
        EXPECT_EQ(restored.hostHeight, height) << r.output;
        EXPECT_EQ(restored.childHeight, height - margin) << r.output;
        EXPECT_EQ(restored.childWidth, 800) << r.output;
        height = restored.hostHeight;
    }
}

// The synth layout with the windows of its first modules kept shown.
std::string layoutWithAWindowShown(int windows = 1)
{
    std::ifstream in(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < windows; ++i) {
        const size_t at = text.find("hidden=\"true\"");
        if (at == std::string::npos)
            return {};
        text.replace(at, 13, "hidden=\"false\"");
    }
    // One file per test process: the cases run side by side.
    const std::string path = testing::TempDir() + "/shown-windows-" + std::to_string(windows) + "-" +
                             std::to_string(getpid()) + ".modlet";
    std::ofstream(path) << text;
    return path;
}

// Every order a host can tear down in once a module window was open:
// window open or closed, the host's window destroyed under the editor or
// not, editor closed first or not, the plug-in closed or never closed, one
// instance or two, unloaded oldest or newest first.
struct Teardown {
    const char* name;
    const char* args;
    bool windowClosed;
    bool editorClosed;
};

const Teardown teardowns[] = {
    {"EditorClosedThenUnloaded", "", false, true},
    {"WindowClosedFirst", "--close-windows", true, true},
    {"UnloadedWithEditorOpen", "--unload-with-editor", false, false},
    {"WindowClosedUnloadedWithEditorOpen", "--close-windows --unload-with-editor", true, false},
    {"HostWindowDestroyedThenEditorClosed", "--destroy-host-windows", false, true},
    {"HostWindowDestroyedUnloadedWithEditorOpen", "--destroy-host-windows --unload-with-editor", false, false},
    {"WindowClosedHostWindowDestroyed", "--close-windows --destroy-host-windows", true, true},
    {"TwoInstances", "--instances 2", false, true},
    {"TwoInstancesUnloadedWithEditorsOpen", "--instances 2 --unload-with-editor", false, false},
    {"TwoInstancesNewestFirst", "--instances 2 --unload-newest-first", false, true},
    {"TwoInstancesNewestFirstWithEditorsOpen", "--instances 2 --unload-newest-first --unload-with-editor", false,
     false},
    {"TwoInstancesHostWindowsDestroyed", "--instances 2 --destroy-host-windows", false, true},
    {"ExitWithoutClosingThePlugin", "--exit-without-unload", false, true},
    {"ExitWithEditorOpen", "--exit-without-unload --unload-with-editor", false, false},
    {"ExitAfterHostWindowDestroyed", "--exit-without-unload --destroy-host-windows --unload-with-editor", false,
     false},
};

class UnloadAfterModuleWindow : public testing::TestWithParam<std::tuple<const char*, Teardown>> {};

TEST_P(UnloadAfterModuleWindow, EndsTheProcessCleanly)
{
    const auto& [build, teardown] = GetParam();
    const std::string layout = layoutWithAWindowShown();
    ASSERT_FALSE(layout.empty());
    // A display of its own: the windows on it are this host's only.
    const std::string command = quoted(MODLET_WITH_XVFB) + " " + quoted(MODLET_HOST_EXE) + " --plugin " +
                                quoted(std::string(MODLET_PLUGIN_DIR) + "/" + build + ".so") + " --layout " +
                                quoted(layout) + " --editor --seconds 0 --load-in-editor " + teardown.args;
    const RunResult r = run(command);
    ASSERT_EQ(r.status, 0) << r.output;
    const int instances = std::string(teardown.args).find("--instances 2") != std::string::npos ? 2 : 1;
    const std::smatch shown = [&] {
        std::smatch m;
        std::regex_search(r.output, m, std::regex(R"(module windows shown: (\d+))"));
        return m;
    }();
    ASSERT_FALSE(shown.empty()) << r.output;
    EXPECT_EQ(std::stoi(shown[1]), instances) << r.output;
    if (teardown.windowClosed) {
        EXPECT_NE(r.output.find("module windows closed: 0"), std::string::npos) << r.output;
    }
    EXPECT_EQ(r.output.find("modlet-host: editor closed:") != std::string::npos, teardown.editorClosed) << r.output;
    if (std::string(teardown.args).find("--destroy-host-windows") != std::string::npos) {
        EXPECT_NE(r.output.find("modlet-host: host windows destroyed"), std::string::npos) << r.output;
    }
    // No X error reached the toolkit's handler, which would end the host.
    EXPECT_EQ(r.output.find("X Window System error"), std::string::npos) << r.output;
    const bool unloads = std::string(teardown.args).find("--exit-without-unload") == std::string::npos;
    EXPECT_EQ(r.output.find("modlet-host: unloaded") != std::string::npos, unloads) << r.output;
}

INSTANTIATE_TEST_SUITE_P(EveryBuildAndOrder, UnloadAfterModuleWindow,
                         testing::Combine(testing::Values("modletvst", "modletvst16", "modletvst32", "modletvst64",
                                                          "modletvsti", "modletvsti16", "modletvsti32",
                                                          "modletvsti64"),
                                          testing::ValuesIn(teardowns)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// A host whose loop is GLib's default main context (as a GTK, Qt or
// wxWidgets host's is): every call into the plug-in is made with a source of
// the host's pending, and none may run inside the call: not the idle, not
// the editor's close, not the plug-in's close with the editor still open
// (the destructor closes it then). The host's loop alone serves the
// editor's windows there: the editor draws, module windows open and close.
// The same holds in a GTK host (its toolkit started before the plug-in
// loads) whose loop makes its first pass only a while after the editor
// opened and idled, as a host loading a project saved with the editor
// open does; and where the editor calls come from a thread of the host's
// own while its loop runs on the main thread (Ardour's plug-in thread),
// from the first call on and before the loop's first pass: the host's
// source never runs on the calling thread, and the toolkit starts on the
// loop's. A host that destroys its window under the open editor while its
// loop runs on keeps running: what its passes then draw or ask of our
// windows that went is no X error of the host's.
struct HostLoopCase {
    const char* name;
    const char* args;
};

const HostLoopCase hostLoopCases[] = {
    {"ClosedWithEditorOpen", "--unload-with-editor"},
    {"EditorClosedThenPluginClosed", ""},
    {"EditorClosedAndReopened", "--reopen"},
    {"ModuleWindowsClosedFirst", "--load-in-editor --close-windows --unload-with-editor"},
    {"TwoInstancesClosedWithEditorsOpen", "--instances 2 --unload-with-editor"},
    {"Gtk3HostWhoseLoopStartsLate", "--host-toolkit gtk3 --loop-after 0.5"},
    {"Gtk2HostWhoseLoopStartsLate", "--host-toolkit gtk2 --loop-after 0.5"},
    {"Gtk3HostCallingFromAThreadOfItsOwn", "--host-toolkit gtk3 --editor-thread --reopen"},
    {"Gtk2HostCallingFromAThreadOfItsOwnBeforeItsLoopRuns", "--host-toolkit gtk2 --editor-thread --loop-after 0.5"},
    {"LoopOnAnotherThreadThanTheCalls", "--editor-thread --unload-with-editor"},
    {"HostWindowDestroyedWhileTheLoopRuns", "--editor-thread --destroy-host-windows"},
    {"HostWindowDestroyedWhileTheLoopRunsThenClosed", "--editor-thread --destroy-host-windows --unload-with-editor"},
};

bool has(const char* args, const char* option) { return std::string(args).find(option) != std::string::npos; }

// The thread of the log's first line and of its line holding the text.
std::pair<std::string, std::string> logThreads(const std::string& output, const std::string& text)
{
    const std::regex line(R"((?:^|\n)[IE]:(\d+):)");
    std::smatch first;
    if (!std::regex_search(output, first, line))
        return {};
    const size_t at = output.find(text);
    if (at == std::string::npos)
        return {first[1], ""};
    const size_t start = output.rfind('\n', at);
    std::smatch of;
    const std::string from = output.substr(start == std::string::npos ? 0 : start);
    if (!std::regex_search(from, of, line))
        return {first[1], ""};
    return {first[1], of[1]};
}

void PrintTo(const HostLoopCase& c, std::ostream* out) { *out << c.name; }

class EditorInAGLibLoopHost : public testing::TestWithParam<HostLoopCase> {};

TEST_P(EditorInAGLibLoopHost, NeverRunsTheHostsLoopInsideACall)
{
    const char* args = GetParam().args;
    if (has(args, "gtk2") && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const bool windows = has(args, "--load-in-editor");
    const std::string shot = std::string(MODLET_SCREENSHOT_DIR) + "/editor-glib-loop-" + GetParam().name + ".png";
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR);
    std::filesystem::remove(shot);
    // With module windows the layout opens in the editor, and the
    // screenshot would show a module window over it.
    const std::string layout =
        windows ? layoutWithAWindowShown() : std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet";
    // The plug-in's log beside the host's output, where the threads matter.
    const std::string command = std::string(has(args, "--editor-thread") ? "MODLET_LOG_STDERR=1 " : "") +
                                (has(args, "gtk2") ? gtk2LeakChecks : std::string()) + quoted(MODLET_WITH_XVFB) + " " + quoted(MODLET_HOST_EXE) + " --plugin " +
                                quoted(std::string(MODLET_PLUGIN_DIR) + "/modletvsti.so") + " --layout " +
                                quoted(layout) + " --editor --seconds 0.3 --glib-loop " +
                                (windows ? std::string() : "--screenshot " + quoted(shot) + " ") + GetParam().args;
    const RunResult r = run(command);
    EXPECT_EQ(r.output.find("the host's loop ran inside"), std::string::npos) << r.output;
    ASSERT_EQ(r.status, 0) << r.output;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(r.output, counts,
                                  std::regex(R"(host loop: its source ran (\d+) times in its own passes, (\d+) inside)"))) << r.output;
    EXPECT_GT(std::stoi(counts[1]), 0) << r.output;
    EXPECT_EQ(std::stoi(counts[2]), 0) << r.output;
    EXPECT_NE(r.output.find("modlet-host: unloaded"), std::string::npos) << r.output;
    if (has(args, "--editor-thread")) {
        // Started by a call handed to the loop's thread, the main one.
        const auto [mainThread, toolkitThread] = logThreads(r.output, "window toolkit started");
        EXPECT_FALSE(mainThread.empty()) << r.output;
        EXPECT_EQ(toolkitThread, mainThread) << r.output;
    }
    // A GTK 2 host started GTK before us: the toolkit's start, which turns
    // GTK's locale setting off, leaves no warning of that in its output.
    if (has(args, "gtk2")) {
        EXPECT_EQ(r.output.find("gtk_disable_setlocale"), std::string::npos) << r.output;
    }

    const Report open = report(r.output, "open");
    ASSERT_TRUE(open.found) << r.output;
    EXPECT_TRUE(open.viewable);
    if (windows) {
        EXPECT_NE(r.output.find("module windows shown: 1"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("module windows closed: 0"), std::string::npos) << r.output;
        return;
    }
    // Drawn by the host's passes.
    EXPECT_EQ(taviro::test::editorNotDrawn(shot), "") << r.output;
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, EditorInAGLibLoopHost, testing::ValuesIn(hostLoopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A host whose loop runs and then pauses for a while, its calls into the
// plug-in going on (a host busy with a long task of its own on the loop's
// thread, idling its plug-ins now and then): nobody passes over the
// context meanwhile, so the plug-in's idle does, and the host's source runs
// in those passes of ours. Once the host's loop passes again, its passes on
// our thread after ours are still seen as the host's: the plug-in leaves
// the context to it, and the host's source never runs inside a call again.
TEST(EditorInAGLibLoopHostThatPauses, SeesTheHostsPassesAgainAfterItsOwnAndNeverRunsTheHostsLoopInsideACall)
{
    const std::string command = quoted(MODLET_WITH_XVFB) + " " + quoted(MODLET_HOST_EXE) + " --plugin " +
                                quoted(std::string(MODLET_PLUGIN_DIR) + "/modletvsti.so") + " --layout " +
                                quoted(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet") +
                                " --editor --glib-loop --seconds 5 --loop-pause 0.5:3";
    const RunResult r = run(command);
    EXPECT_EQ(r.output.find("the host's loop ran inside"), std::string::npos) << r.output;
    ASSERT_EQ(r.status, 0) << r.output;
    std::smatch paused;
    ASSERT_TRUE(std::regex_search(r.output, paused, std::regex(R"(host loop paused: its source ran (\d+) times)")))
        << r.output;
    EXPECT_GT(std::stoi(paused[1]), 0) << "the plug-in never passed over the context itself: " << r.output;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(r.output, counts,
                                  std::regex(R"(host loop: its source ran (\d+) times in its own passes, (\d+) inside)")))
        << r.output;
    EXPECT_GT(std::stoi(counts[1]), 0) << r.output;
    EXPECT_EQ(std::stoi(counts[2]), 0) << r.output;
}

// A layout handed over again while its module windows are open opens as
// it was stored: the editor's title carries no mark of a change (the focus
// moving between the windows commits nothing nobody typed).
TEST(EditorInHost, ALayoutOpenedAgainWithItsWindowsShownIsNotMarkedChanged)
{
    const std::string layout = layoutWithAWindowShown(3);
    ASSERT_FALSE(layout.empty());
    const RunResult r = run(quoted(MODLET_WITH_XVFB) + " " + quoted(MODLET_HOST_EXE) + " --plugin " +
                            quoted(std::string(MODLET_PLUGIN_DIR) + "/modletvst.so") + " --layout " + quoted(layout) +
                            " --editor --seconds 0 --load-in-editor --reload");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("module windows shown again: 3"), std::string::npos) << r.output;
    std::smatch title;
    ASSERT_TRUE(std::regex_search(r.output, title, std::regex(R"re(editor reloaded: [^\n]*title "([^"]*)")re"))) << r.output;
    EXPECT_EQ(title[1], "Untitled") << r.output;
}

// A host opening the editor a second time gets the one main window.
TEST(EditorInHost, ASecondOpenBuildsNoSecondMainWindow)
{
    const RunResult r = run(host("modletvst", "--editor --seconds 0.1 --open-twice"));
    ASSERT_EQ(r.status, 0) << r.output;
    const Report first = report(r.output, "open"), again = report(r.output, "opened again");
    ASSERT_TRUE(again.found) << r.output;
    EXPECT_EQ(again.children, 1);
    EXPECT_EQ(again.child, first.child);
    EXPECT_EQ(again.childParent, first.childParent);
    EXPECT_EQ(report(r.output, "closed").children, 0);
}

// Where no toolkit can start the plug-in says so before the host asks for
// a window: no display, or GTK 2 already in the host and no window library
// for GTK 2 beside the plug-in.
TEST(EditorInHost, NoEditorWithoutDisplayOrInAGtk2HostWithoutTheGtk2Library)
{
    const RunResult noDisplay = run("env -u DISPLAY " + host("modletvst", "--editor"));
    EXPECT_EQ(noDisplay.status, 4) << noDisplay.output;
    EXPECT_NE(noDisplay.output.find("the plug-in has no editor"), std::string::npos) << noDisplay.output;

    if (!std::filesystem::exists(gtk2Library))
        GTEST_SKIP() << "GTK 2 is not installed";
    // The plug-in alone in a folder, without the window libraries.
    const std::filesystem::path alone = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / "plugin-alone";
    std::filesystem::create_directories(alone);
    std::filesystem::copy_file(std::string(MODLET_PLUGIN_DIR) + "/modletvst.so", alone / "modletvst.so",
                               std::filesystem::copy_options::overwrite_existing);
    const RunResult gtk2 = run(preloadGtk2 + quoted(MODLET_HOST_EXE) + " --plugin " +
                               quoted((alone / "modletvst.so").string()) + " --layout " +
                               quoted(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet") +
                               " --editor");
    EXPECT_EQ(gtk2.status, 4) << gtk2.output;
    EXPECT_NE(gtk2.output.find("the plug-in has no editor"), std::string::npos) << gtk2.output;
}

// A host holding GTK 2 gets the editor from the GTK 2 window library: it
// opens inside the host window, follows its size, closes and reopens, for
// every build.
TEST_P(EditorInHost, InAGtk2HostOpensFromTheGtk2Library)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const RunResult r = run(preloadGtk2 + host(GetParam(), "--editor --seconds 0.2 --resize 960x720 --reopen"));
    ASSERT_EQ(r.status, 0) << r.output;
    const Report open = report(r.output, "open");
    ASSERT_TRUE(open.found) << r.output;
    EXPECT_EQ(open.children, 1);
    EXPECT_EQ(open.childParent, open.hostWindow);
    EXPECT_TRUE(open.viewable);
    const Report resized = report(r.output, "resized");
    ASSERT_TRUE(resized.found) << r.output;
    EXPECT_EQ(resized.childWidth, 960);
    EXPECT_EQ(report(r.output, "closed").children, 0);
    const Report reopened = report(r.output, "reopened");
    ASSERT_TRUE(reopened.found) << r.output;
    EXPECT_EQ(reopened.children, 1);
    EXPECT_TRUE(reopened.viewable);
}

// The names of the viewable top-level windows.
std::set<std::string> viewableTopLevels(Display* d)
{
    std::set<std::string> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        char* name = nullptr;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && XFetchName(d, children[i], &name) &&
            name) {
            out.insert(name);
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return out;
}

// modlet-host with an editor open, on a display of its own in the
// background (other tests' windows could cover the host window on the
// shared one), managed by openbox when asked; the test drives that
// display. A failed assertion returns early: the host still runs out its
// time.
bool editorDrawn(Display* d, double seconds);

class HostOnItsOwnDisplay {
public:
    // `environment`: assignments for the host's command line; `seconds`: how
    // long the editor of the synth layout stays open.
    HostOnItsOwnDisplay(const std::string& name, const std::string& environment, const std::string& seconds)
        : HostOnItsOwnDisplay(name, environment, "modletvsti", synthLayout() + " --editor --seconds " + seconds, false)
    {
    }
    // `arguments`: the host's options after the plug-in (without a layout
    // the plug-in's starting one); `alongside`: a command started on the
    // same display just before the host, waited for after it.
    HostOnItsOwnDisplay(const std::string& name, const std::string& environment, const std::string& build,
                        const std::string& arguments, bool windowManager, const std::string& alongside = {})
        : displayFile_(std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / (name + "-display"))
    {
        std::filesystem::remove(displayFile_);
        const std::string ready = displayFile_.string() + "-manager";
        std::filesystem::remove(ready);
        // openbox manages the screen once it ran its start-up command.
        const std::string manager =
            windowManager ? "openbox --sm-disable --startup \"touch " + ready + "\" >/dev/null 2>&1 & i=0; while [ ! -e " +
                                ready + " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                          : std::string();
        const std::string hostCommand = (environment.empty() ? "" : "env " + environment) + quoted(MODLET_HOST_EXE) +
                                        " --plugin " + quoted(std::string(MODLET_PLUGIN_DIR) + "/" + build + ".so") +
                                        " " + arguments;
        // Waited for by its own id: the window manager runs on in the
        // background.
        const std::string hosts = alongside.empty() ? "exec " + hostCommand
                                                    : "(" + alongside + ") & along=$!; " + hostCommand +
                                                          "; status=$?; wait $along; exit $status";
        const std::string command = quoted(MODLET_WITH_XVFB) + " sh -c " +
                                    quoted(manager + "echo $DISPLAY > " + displayFile_.string() + "; " + hosts);
        // The test drives this run, so it cannot be made again (a second
        // run would wait out its time untouched): a tracer that died at the
        // host's exit leaves it standing.
        thread_ = std::thread([this, command] {
            result_ = runOnce(command);
            if (leakTracerCrashed(result_)) {
                std::printf("the leak checker's tracer died at the exit of the host on %s; its run stands, with "
                            "the host's status %d\n",
                            displayFile_.filename().c_str(), saidStatus(result_.output));
                standWithTheSaidStatus(result_);
            }
            expectNoCriticals(result_);
        });
    }
    ~HostOnItsOwnDisplay() { finish(); }
    HostOnItsOwnDisplay(const HostOnItsOwnDisplay&) = delete;
    HostOnItsOwnDisplay& operator=(const HostOnItsOwnDisplay&) = delete;

    // The display's name once the host's wrapper wrote it; empty when it
    // never did.
    std::string displayName() const
    {
        std::string name;
        for (int i = 0; i < 200 && name.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream f(displayFile_);
            std::getline(f, name);
        }
        return name;
    }

    // A connection to the host's display once it is there; null when it
    // never came.
    Display* connect() const
    {
        const std::string name = displayName();
        return name.empty() ? nullptr : XOpenDisplay(name.c_str());
    }

    // Waits for the host window to show, then for the editor to be drawn
    // inside it; false when the host window never showed.
    static bool waitForEditor(Display* d)
    {
        bool shown = false;
        for (int i = 0; i < 120 && !shown; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            shown = !viewableTopLevels(d).empty();
        }
        if (shown && editorDrawn(d, 30.0))
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return shown;
    }

    // The host's run, once it ended.
    const RunResult& finish()
    {
        if (thread_.joinable())
            thread_.join();
        return result_;
    }

private:
    std::filesystem::path displayFile_;
    RunResult result_;
    std::thread thread_;
};

// The canvas inside a GTK 2 host is usable: a real double click on the
// synth layout's oscillator box opens its module window.
TEST(EditorInHost, InAGtk2HostADoubleClickOnABoxOpensItsModuleWindow)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    HostOnItsOwnDisplay background("gtk2-double-click", preloadGtk2, "5");
    const std::string name = background.displayName();
    ASSERT_FALSE(name.empty());
    Display* d = XOpenDisplay(name.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(HostOnItsOwnDisplay::waitForEditor(d)) << "the host window never showed";
    const std::set<std::string> before = viewableTopLevels(d);
    // The oscillator box's title, at the editor's (and the host window's)
    // top left corner.
    taviro::test::clickAt(d, 328, 199, 2);
    std::set<std::string> opened;
    for (int i = 0; i < 60 && opened.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const std::string& w : viewableTopLevels(d))
            if (!before.count(w))
                opened.insert(w);
    }
    XCloseDisplay(d);
    ASSERT_EQ(opened.size(), 1u) << "no module window opened";
    EXPECT_NE(opened.begin()->find("Oscillator"), std::string::npos) << *opened.begin();
}

// Modules made by the plug-in are freed by the window library's copy of the
// code when the canvas deletes them, and made again by its undo: both
// copies must hand out and take back memory the same way.
TEST(EditorInHost, AModuleDeletedOnTheCanvasAndBroughtBackByUndoLeavesTheHostRunning)
{
    HostOnItsOwnDisplay background("delete-undo", "", "6");
    const std::string name = background.displayName();
    ASSERT_FALSE(name.empty());
    Display* d = XOpenDisplay(name.c_str());
    ASSERT_NE(d, nullptr);
    HostOnItsOwnDisplay::waitForEditor(d);
    auto key = [&](KeySym sym, bool control) {
        taviro::test::pressKey(d, control ? XK_Control_L : NoSymbol, sym);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    // Select the oscillator by its title, delete it, undo, delete again.
    taviro::test::clickAt(d, 328, 199, 1, std::chrono::milliseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    key(XK_Delete, false);
    key(XK_z, true);
    key(XK_Delete, false);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("invalid pointer"), std::string::npos) << result.output;
}

// The editor's screenshot, taken by the host on a display of its own
// (other tests' windows on the shared one could cover the host window): the
// canvas fills the middle, in the default skin's background away from the
// boxes; the top holds the menus, not the host window's black.
void expectSynthScreenshot(const std::string& environment, const std::string& name)
{
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR);
    const std::string shot = std::string(MODLET_SCREENSHOT_DIR) + "/" + name;
    std::filesystem::remove(shot);
    const RunResult r = run(environment + quoted(MODLET_WITH_XVFB) + " " +
                            host("modletvsti", "--editor --seconds 0.5 --screenshot " + quoted(shot)));
    ASSERT_EQ(r.status, 0) << r.output;

    const RunResult kind = run("file -b " + quoted(shot));
    EXPECT_NE(kind.output.find("PNG image data, 800 x 600"), std::string::npos) << kind.output;

    EXPECT_EQ(taviro::test::editorNotDrawn(shot), "");
}

TEST(EditorInHost, ScreenshotOfTheSynthLayout) { expectSynthScreenshot("", "editor-synth.png"); }

TEST(EditorInHost, ScreenshotOfTheSynthLayoutInAGtk2Host)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    expectSynthScreenshot(preloadGtk2, "editor-synth-gtk2.png");
}

// The plug-in copied to a folder of its own, its window library beside it,
// with the source's resources folder there or not: without it the canvas
// says why it shows nothing, across its top; with it, nothing is said.
TEST(EditorInHost, WithoutItsResourcesFolderTheCanvasSaysWhy)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("modlet-no-resources-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const char* file : {"modletvsti.so", "libmodletgui.so"})
        std::filesystem::copy_file(std::string(MODLET_PLUGIN_DIR) + "/" + file, folder / file);
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR);
    // The notice's red along the canvas's left edge, below the tool bar.
    auto noticeRows = [](const std::string& shot) {
        int width = 0, height = 0;
        std::vector<uint8_t> rgb;
        if (!taviro::test::readRgbPng(shot, width, height, rgb) || height < 100)
            return -1;
        int rows = 0;
        for (int y = 20; y < 100; ++y) {
            const size_t at = (size_t(y) * size_t(width) + 400) * 3;
            rows += std::abs(rgb[at] - 150) < 12 && std::abs(rgb[at + 1] - 40) < 12 && std::abs(rgb[at + 2] - 30) < 12;
        }
        return rows;
    };
    for (const bool withResources : {false, true}) {
        SCOPED_TRACE(withResources ? "with resources" : "without");
        if (withResources)
            std::filesystem::create_directory_symlink(MODLET_SOURCE_RESOURCES_DIR, folder / "resources");
        const std::string shot = std::string(MODLET_SCREENSHOT_DIR) +
                                 (withResources ? "/editor-with-resources.png" : "/editor-no-resources.png");
        std::filesystem::remove(shot);
        const RunResult r = run(quoted(MODLET_WITH_XVFB) + " " + quoted(MODLET_HOST_EXE) + " --plugin " +
                                quoted((folder / "modletvsti.so").string()) + " --editor --seconds 0.5 --screenshot " +
                                quoted(shot));
        ASSERT_EQ(r.status, 0) << r.output;
        if (withResources)
            EXPECT_EQ(noticeRows(shot), 0) << "nothing to say";
        else
            EXPECT_GE(noticeRows(shot), 20) << "two lines of text on the notice's red";
    }
    std::filesystem::remove_all(folder);
}

// A layout whose media file is found nowhere (not where it stands, beside
// the layout or among the resources) says which in the editor's status
// row, the layout handed over before the editor opened; one whose file is
// found shows the play state there. Read as the columns of the row's last
// label that hold text.
TEST(EditorInHost, ALayoutsMissingMediaFileIsToldInTheStatusRow)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("modlet-missing-media-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string shipped = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/midiFileSynth.modlet";
    {
        std::ifstream in(shipped);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string named = "\"midi/melody.mid\"";
        ASSERT_NE(text.find(named), std::string::npos);
        text.replace(text.find(named), named.size(), "\"midi/nowhere.mid\"");
        std::ofstream(folder / "missing.modlet") << text;
    }
    auto textColumns = [](const std::string& shot) {
        int width = 0, height = 0;
        std::vector<uint8_t> rgb;
        if (!taviro::test::readRgbPng(shot, width, height, rgb))
            return -1;
        const taviro::test::StatusRowPixels row(rgb, width, height);
        const int columns = width * 79 / 80 - width * 7 / 10;
        if (columns <= 0 || row.label3.empty())
            return -1;
        const size_t rows = row.label3.size() / (3 * size_t(columns));
        // The row's ground: its first column's top pixel.
        const uint8_t* ground = row.label3.data();
        int written = 0;
        for (int x = 0; x < columns; ++x) {
            bool ink = false;
            for (size_t y = 0; y < rows && !ink; ++y) {
                const uint8_t* p = row.label3.data() + (y * size_t(columns) + size_t(x)) * 3;
                ink = std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) > 120;
            }
            written += ink;
        }
        return written;
    };
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR);
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "found");
        const std::string shot =
            std::string(MODLET_SCREENSHOT_DIR) + (missing ? "/editor-media-missing.png" : "/editor-media-found.png");
        std::filesystem::remove(shot);
        const std::string layout = missing ? (folder / "missing.modlet").string() : shipped;
        const RunResult r = run("cd " + quoted(folder.string()) + " && " + quoted(MODLET_WITH_XVFB) + " " +
                                quoted(MODLET_HOST_EXE) + " --plugin " +
                                quoted(std::string(MODLET_PLUGIN_DIR) + "/modletvst.so") + " --layout " + quoted(layout) +
                                " --editor --seconds 1 --screenshot " + quoted(shot));
        ASSERT_EQ(r.status, 0) << r.output;
        const int columns = textColumns(shot);
        if (missing)
            EXPECT_GE(columns, 150) << "\"Media file not found: midi/nowhere.mid\" across the label";
        else
            EXPECT_LT(columns, 80) << "the play state alone";
        EXPECT_GT(columns, 10) << "something is written there";
    }
    std::filesystem::remove_all(folder);
}

// ---- the editor's other windows, seen from the X server ----

// The first viewable window named name, searched depth first from `from`
// (under a window manager the clients sit inside its frames); 0 when none.
Window viewableNamed(Display* d, Window from, const std::string& name)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, from, &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        char* text = nullptr;
        if (XFetchName(d, children[i], &text) && text) {
            if (name == text)
                found = children[i];
            XFree(text);
        }
        if (!found)
            found = viewableNamed(d, children[i], name);
    }
    if (children)
        XFree(children);
    return found;
}

// Waits (at most `seconds`) for a viewable window of that name.
Window waitForWindow(Display* d, const std::string& name, double seconds)
{
    for (double waited = 0.0; waited < seconds; waited += 0.05) {
        if (Window w = viewableNamed(d, DefaultRootWindow(d), name))
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// The window's origin on the screen.
bool screenOrigin(Display* d, Window w, int& x, int& y)
{
    Window child = 0;
    return XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
}

// The window's pixels as RGB rows (as the screen shows them), kept as a
// PNG under the screenshots folder when name is given.
std::vector<uint8_t> windowPixels(Display* d, Window w, int& width, int& height, const std::string& name = {})
{
    std::vector<uint8_t> rgb;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a))
        return rgb;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image)
        return rgb;
    width = a.width;
    height = a.height;
    rgb.reserve(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(uint8_t((p & image->red_mask) >> 16));
            rgb.push_back(uint8_t((p & image->green_mask) >> 8));
            rgb.push_back(uint8_t(p & image->blue_mask));
        }
    XDestroyImage(image);
    if (!name.empty()) {
        std::filesystem::create_directories(MODLET_SCREENSHOT_DIR);
        taviro::test::writeRgbPng(std::string(MODLET_SCREENSHOT_DIR) + "/" + name + ".png", width, height, rgb);
    }
    return rgb;
}

// The editor drawn inside the host window: the canvas's background in the
// middle and the menus over the host window's black at the top. Input that
// comes before (a checked build on a loaded machine builds its widgets
// slowly) meets widgets not realized yet.
bool editorDrawn(Display* d, double seconds)
{
    const Window host = waitForWindow(d, "modlet-host", seconds);
    for (double waited = 0.0; host && waited < seconds; waited += 0.1) {
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = windowPixels(d, host, w, h);
        if (w >= 800 && h >= 600 && rgb.size() >= size_t(w) * size_t(h) * 3) {
            auto pixel = [&](int x, int y) {
                const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 3;
                return std::vector<int>{rgb[at], rgb[at + 1], rgb[at + 2]};
            };
            if (pixel(100, 300) == std::vector<int>{34, 38, 46} && pixel(400, 5) != std::vector<int>{0, 0, 0} &&
                pixel(400, 5) != pixel(400, 300))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void click(Display* d, int x, int y)
{
    taviro::test::clickAt(d, x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(240));
}

void pressKey(Display* d, KeySym sym)
{
    taviro::test::pressKey(d, NoSymbol, sym);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A modal dialog of the editor stays above the host's window under a window
// manager: it is transient for the host's top-level (not for the editor
// inside it, which no manager sees), and a click on the editor while it is
// up leaves it in front; once it is answered the editor's menus answer
// again.
TEST(EditorInHost, AModalDialogStaysAboveTheHostWindowAfterAClickOnTheEditor)
{
    HostOnItsOwnDisplay background("modal-in-front", "", "modletvsti", synthLayout() + " --editor --seconds 25", true);
    Display* d = background.connect();
    ASSERT_NE(d, nullptr);
    const Window hostWindow = waitForWindow(d, "modlet-host", 10.0);
    ASSERT_NE(hostWindow, 0u) << "the host window never showed";
    ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was never drawn";
    int x = 0, y = 0;
    ASSERT_TRUE(screenOrigin(d, hostWindow, x, y));
    // Tools, then its last item (Find/Highlight), which asks for a name. A
    // checked build on a loaded machine can still be building its menus at
    // the first click: a menu left open is closed and the steps run again.
    Window dialog = 0;
    for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
        if (attempt > 0)
            pressKey(d, XK_Escape);
        click(d, x + 105, y + 13);
        pressKey(d, XK_Up);
        pressKey(d, XK_Return);
        dialog = waitForWindow(d, "Highlight modlet by name", 5.0);
    }
    ASSERT_NE(dialog, 0u) << "no dialog opened";
    Window parent = 0;
    ASSERT_TRUE(XGetTransientForHint(d, dialog, &parent));
    EXPECT_EQ(parent, hostWindow);

    // A click on the canvas, away from the dialog.
    click(d, x + 60, y + 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "modal-dialog-after-click");
    EXPECT_TRUE(taviro::test::stackedAbove(d, dialog, hostWindow));
    EXPECT_NE(viewableNamed(d, DefaultRootWindow(d), "Highlight modlet by name"), 0u);

    // Answered, the dialog goes and the menus open again.
    pressKey(d, XK_Escape);
    for (int i = 0; i < 40 && viewableNamed(d, DefaultRootWindow(d), "Highlight modlet by name"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viewableNamed(d, DefaultRootWindow(d), "Highlight modlet by name"), 0u);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// Where the synth layout's boxes have their titles, from the editor's top
// left corner.
struct BoxTitle {
    int x, y;
};
constexpr BoxTitle notesTitle{128, 199}, filterTitle{424, 199}, gainTitle{512, 199};
// Away from the synth layout's boxes, and on the screen in an editor
// below another.
constexpr BoxTitle emptyCanvas{600, 330};

// The editor drawn in the host window, on the host's display: the
// connection, the host window and its origin on the screen, or what never
// came.
struct DrawnEditor {
    Display* d = nullptr;
    Window hostWindow = 0;
    int x = 0, y = 0;
    std::string failure;
};

DrawnEditor drawnEditor(const HostOnItsOwnDisplay& host)
{
    DrawnEditor e;
    e.d = host.connect();
    if (!e.d)
        e.failure = "no connection to the host's display";
    else if (!(e.hostWindow = waitForWindow(e.d, "modlet-host", 10.0)))
        e.failure = "the host window never showed";
    else if (!editorDrawn(e.d, 30.0))
        e.failure = "the editor was never drawn";
    else if (!screenOrigin(e.d, e.hostWindow, e.x, e.y))
        e.failure = "the host window has no place on the screen";
    return e;
}

// Opens the module window of the box with a real double click on its title;
// 0 when no window of that name showed.
Window openModuleWindow(Display* d, int editorX, int editorY, BoxTitle box, const std::string& name)
{
    taviro::test::clickAt(d, editorX + box.x, editorY + box.y, 2);
    return waitForWindow(d, name, 10.0);
}

// A module window stays above the editor it belongs to under a window
// manager: it is transient for the host's top-level (the editor inside
// that window is none the manager sees), so a click on the canvas behind
// it, on empty canvas or on another box, leaves it in front, where a
// double click meant for a box never lands in it unseen.
TEST(EditorInHost, AModuleWindowStaysAboveTheEditorAfterAClickOnTheCanvas)
{
    HostOnItsOwnDisplay background("module-window-in-front", "", "modletvsti", synthLayout() + " --editor --seconds 20",
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    const Window hostWindow = editor.hostWindow;
    const int x = editor.x, y = editor.y;
    const Window gain = openModuleWindow(d, x, y, gainTitle, "Gain");
    ASSERT_NE(gain, 0u) << "no module window opened";
    Window parent = 0;
    EXPECT_TRUE(XGetTransientForHint(d, gain, &parent));
    EXPECT_EQ(parent, hostWindow);

    // Away from the window (it opens beside the editor).
    const struct {
        const char* what;
        int x, y;
    } clicks[] = {{"empty canvas", 60, 450}, {"another box", notesTitle.x, notesTitle.y}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.what);
        click(d, x + c.x, y + c.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(taviro::test::stackedAbove(d, gain, hostWindow));
        EXPECT_NE(viewableNamed(d, DefaultRootWindow(d), "Gain"), 0u);
    }
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "module-window-after-click");
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// The Palette opened for the first time in a host (Ctrl+B on the canvas,
// under a window manager) shows, and the toolkit warns of nothing on the
// way (a field laid out at a size it cannot take).
TEST(EditorInHost, ThePaletteOpensTheFirstTimeWithoutAToolkitWarning)
{
    HostOnItsOwnDisplay background("palette-first", "", "modletvsti", synthLayout() + " --editor --seconds 12", true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    click(d, editor.x + 60, editor.y + 450);
    taviro::test::pressKey(d, XK_Control_L, XK_b);
    const Window palette = waitForWindow(d, "Palette", 10.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XCloseDisplay(d);
    EXPECT_NE(palette, 0u) << "the Palette never showed";
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("Gtk-WARNING"), std::string::npos) << result.output;
}

// The client rectangle of a window on the screen.
using ScreenRect = taviro::test::Rect;
ScreenRect screenRect(Display* d, Window w)
{
    ScreenRect r;
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) && screenOrigin(d, w, r.x, r.y)) {
        r.width = a.width;
        r.height = a.height;
    }
    return r;
}

// A module window open when the editor closes (Alt+F4 on the host's
// window) is open again, where it was and at its size, once the editor
// opens again; one closed before the editor closed stays closed.
TEST(EditorInHost, AWindowOpenWhenTheEditorClosesOpensAgainWhereItWas)
{
    HostOnItsOwnDisplay background("windows-reopened", "", "modletvsti",
                                   synthLayout() + " --editor --seconds 30 --reopen-on-close",
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    const Window hostWindow = editor.hostWindow;
    const int x = editor.x, y = editor.y;

    // The gain's window, moved by its title bar away from where it opened.
    const Window gain = openModuleWindow(d, x, y, gainTitle, "Gain");
    ASSERT_NE(gain, 0u) << "no module window opened";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ScreenRect opened = screenRect(d, gain);
    // Towards the screen's middle: it opens beside the editor, by the
    // screen's edge.
    taviro::test::dragFromTo(d, opened.x + opened.width / 2, opened.y - 8, opened.x + opened.width / 2 - 210,
                             opened.y - 8 + 170);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ScreenRect moved = screenRect(d, gain);
    ASSERT_GT(std::abs(moved.x - opened.x) + std::abs(moved.y - opened.y), 100) << "the window did not move";

    // The filter's window, opened and closed again (it has the focus).
    ASSERT_NE(openModuleWindow(d, x, y, filterTitle, "Filter"), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    taviro::test::pressKey(d, XK_Alt_L, XK_F4);
    for (int i = 0; i < 100 && viewableNamed(d, DefaultRootWindow(d), "Filter"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(viewableNamed(d, DefaultRootWindow(d), "Filter"), 0u) << "the filter's window did not close";

    // The editor closed by its host window's close, and opened again.
    click(d, x + 60, y + 450);
    taviro::test::pressKey(d, XK_Alt_L, XK_F4);
    for (int i = 0; i < 100 && viewableNamed(d, DefaultRootWindow(d), "Gain"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viewableNamed(d, DefaultRootWindow(d), "Gain"), 0u) << "the window stayed while the editor was closed";
    ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was not drawn again";
    const Window again = waitForWindow(d, "Gain", 10.0);
    ASSERT_NE(again, 0u) << "the gain's window did not open again";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const ScreenRect reopened = screenRect(d, again);
    EXPECT_NEAR(reopened.x, moved.x, 2);
    EXPECT_NEAR(reopened.y, moved.y, 2);
    EXPECT_EQ(reopened.width, moved.width);
    EXPECT_EQ(reopened.height, moved.height);
    EXPECT_EQ(viewableNamed(d, DefaultRootWindow(d), "Filter"), 0u) << "a window closed before was opened again";
    Window parent = 0;
    EXPECT_TRUE(XGetTransientForHint(d, again, &parent));
    EXPECT_EQ(parent, hostWindow);
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "module-window-reopened");
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("modlet-host: editor reopened"), std::string::npos) << result.output;
}

// In a GTK 2 host shaped like Qtractor, whose editor opens again in a new
// host window that sits in a hidden top-level of its own while the open
// runs and is shown on its own after, the module windows that come back
// with the editor are transient for the host window shown now (not for the
// top-level that went), and a click on its canvas leaves them above it.
// Screenshot: windows-back-in-a-new-host-window.png.
TEST(EditorInHost, InAGtk2HostThatReopensInANewWindowTheWindowsThatComeBackStayAboveIt)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    HostOnItsOwnDisplay background("windows-back-in-a-new-host-window", preloadGtk2, "modletvsti",
                                   synthLayout() +
                                       " --editor --seconds 0 --hold 60 --reopen-in-new-window --host-toolkit gtk2 "
                                       "--edit-idle-only --idle-every 0.1",
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    // Each moved over the editor's lower right part, where it comes back.
    const struct {
        const char* name;
        BoxTitle box;
        int x, y;
    } windows[] = {{"Gain", gainTitle, 340, 300}, {"Filter", filterTitle, 380, 420}};
    for (const auto& w : windows) {
        const Window opened = openModuleWindow(d, editor.x, editor.y, w.box, w.name);
        ASSERT_NE(opened, 0u) << w.name << "'s window did not open";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        XMoveWindow(d, opened, editor.x + w.x, editor.y + w.y);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // Closed by the host window's close, and opened again in a new one.
    click(d, editor.x + 60, editor.y + 450);
    taviro::test::pressKey(d, XK_Alt_L, XK_F4);
    for (int i = 0; i < 100 && viewableNamed(d, DefaultRootWindow(d), "Gain"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Window hostWindow = 0;
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] {
        hostWindow = viewableNamed(d, DefaultRootWindow(d), "modlet-host");
        return hostWindow != 0 && hostWindow != editor.hostWindow;
    })) << "no new host window showed";
    ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was not drawn again";
    int x = 0, y = 0;
    ASSERT_TRUE(screenOrigin(d, hostWindow, x, y));
    std::vector<Window> back;
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        back.push_back(waitForWindow(d, w.name, 10.0));
        ASSERT_NE(back.back(), 0u) << "the window did not come back";
    }
    // The host window is shown once the open returned: the windows are
    // seen to follow it within a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    click(d, x + 60, y + 450);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "windows-back-in-a-new-host-window");
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(windows[i].name);
        Window parent = 0;
        EXPECT_TRUE(XGetTransientForHint(d, back[i], &parent));
        EXPECT_EQ(parent, hostWindow);
        EXPECT_TRUE(taviro::test::stackedAbove(d, back[i], hostWindow)) << "the window is behind the editor";
    }
    taviro::test::askToClose(d, hostWindow);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("modlet-host: the editor opened again in a new host window"), std::string::npos)
        << result.output;
}

// The synth layout with its mixer's window shown, in a file of this
// process's own.
std::string synthWithMixerWindow()
{
    std::ifstream in(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t mixer = text.find("id=\"Mixer\"");
    const size_t hidden = mixer == std::string::npos ? mixer : text.find("hidden=\"true\"", mixer);
    if (hidden == std::string::npos)
        return {};
    text.replace(hidden, 13, "hidden=\"false\"");
    const std::string path = testing::TempDir() + "/mixer-window-" + std::to_string(getpid()) + ".modlet";
    std::ofstream(path) << text;
    return path;
}

// While the host plays, the mixer window's meters show what the mixer puts
// out (the synth layout's notes) and move with it; while it does not, they
// stay dark and still.
TEST(EditorInHost, TheMixerMetersMoveWhileTheHostPlays)
{
    const std::string layout = synthWithMixerWindow();
    ASSERT_FALSE(layout.empty());
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "not playing");
        HostOnItsOwnDisplay background(playing ? "mixer-meters" : "mixer-meters-silent", "", "modletvsti",
                                       "--layout " + quoted(layout) + " --editor --seconds 0 --load-in-editor --hold 5" +
                                           (playing ? " --render" : ""),
                                       false);
        Display* d = background.connect();
        ASSERT_NE(d, nullptr);
        const Window mixer = waitForWindow(d, "Mixer", 10.0);
        ASSERT_NE(mixer, 0u) << "the mixer window never showed";
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::vector<std::vector<uint8_t>> shots;
        int w = 0, h = 0;
        for (int i = 0; i < 6; ++i) {
            shots.push_back(windowPixels(d, mixer, w, h, i == 0 ? (playing ? "mixer-meters-playing" : "mixer-meters-silent") : ""));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        XCloseDisplay(d);
        int changes = 0;
        for (size_t i = 1; i < shots.size(); ++i)
            changes += shots[i] != shots[i - 1];
        if (playing) {
            EXPECT_GT(taviro::test::litMeterPixels(shots.front()), 100);
            EXPECT_GE(changes, 2) << "the meters stood still";
        } else {
            EXPECT_EQ(taviro::test::litMeterPixels(shots.front()), 0);
            EXPECT_EQ(changes, 0);
        }
        const RunResult& result = background.finish();
        EXPECT_EQ(result.status, 0) << result.output;
    }
}

// ---- the play state, loads and meters in each host's way ----

// How a host makes its calls, as the real hosts were seen to: modlet-host
// itself; Ardour (GTK 2), whose editor calls (open, idle, close) come from
// a thread of its own while its GTK loop runs on the main thread, which
// sends no effIdle and calls process on while its transport is stopped;
// Qtractor (Qt on GLib, GTK 2 loaded), whose calls are all made on its main
// thread, which sends no effIdle, idles about every 100 ms and calls no
// process while stopped.
// Ardour also fits its window around the editor's, a few pixels larger.
struct HostShape {
    const char* name;
    bool gtk2;
    const char* arguments;
};

const HostShape hostShapes[] = {
    {"modlet-host", false, ""},
    {"Ardour", true, "--editor-thread --edit-idle-only --fit-to-editor"},
    {"Qtractor", true, "--glib-loop --edit-idle-only --no-blocks-when-stopped --idle-every 0.1"},
    // Qtractor's calls without its GTK 2.
    {"Qtractor-calls", false, "--glib-loop --edit-idle-only --no-blocks-when-stopped --idle-every 0.1"},
};

void PrintTo(const HostShape& shape, std::ostream* out) { *out << shape.name; }

class StatusInHost : public testing::TestWithParam<HostShape> {};

// The host's transport played and stopped by the test: the mixer window's
// meters light while the host plays a tone through it and go dark when it
// stops, the status row shows the processing load while it plays and the
// play state the host's: stopped before (no block yet, in Qtractor's way),
// playing, stopped again.
TEST_P(StatusInHost, ThePlayStateLoadsAndMetersFollowTheHostsTransport)
{
    const HostShape& shape = GetParam();
    if (shape.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string transport = testing::TempDir() + "/transport-" + shape.name + "-" + std::to_string(getpid());
    std::ofstream(transport) << "stop";
    const std::string screenshot = std::string("status-") + shape.name;
    HostOnItsOwnDisplay background(
        screenshot, shape.gtk2 ? preloadGtk2 : "", "modletvst",
        "--layout " + quoted(std::string(MODLET_TEST_DATA_DIR) + "/stereo-mixer-through.modlet") + " --in " +
            quoted(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/audio/tone.wav") +
            " --editor --seconds 0 --load-in-editor --render --hold 90 --transport-file " + quoted(transport) + " " +
            shape.arguments,
        false);
    Display* d = background.connect();
    ASSERT_NE(d, nullptr);
    // A host window grown past the screen cannot be read: that fails the
    // test below, not the test program.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    auto end = [&] {
        std::ofstream(transport) << "quit";
        XCloseDisplay(d);
        XSetErrorHandler(previous);
        const RunResult& result = background.finish();
        EXPECT_EQ(result.status, 0) << result.output;
        std::filesystem::remove(transport);
        // The editor kept its size however the host sized its window.
        const Report held = report(result.output, "held");
        EXPECT_TRUE(held.found) << result.output;
        EXPECT_LE(held.hostHeight, 620) << result.output;
        EXPECT_LE(held.childHeight, 610) << result.output;
    };
    const Window mixer = waitForWindow(d, "Mixer", 20.0);
    const bool drawn = editorDrawn(d, 30.0);
    const Window host = viewableNamed(d, DefaultRootWindow(d), "modlet-host");
    if (!mixer || !drawn || !host) {
        end();
        FAIL() << (mixer ? "the editor was not drawn" : "the mixer window never showed");
    }
    // Beside the host's window (no window manager places it), so the
    // status row shows.
    XMoveWindow(d, mixer, 840, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The editor: the host window's child (the host window may be larger).
    Window editor = 0;
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, host, &root, &parent, &children, &n) && n > 0)
            editor = children[0];
        if (children)
            XFree(children);
    }
    taviro::test::expectTheEditorToFollowPlayAndStop(
        [&] { std::ofstream(transport) << "play"; }, [&] { std::ofstream(transport) << "stop"; },
        [&](const std::string& name) {
            int w = 0, h = 0;
            const std::vector<uint8_t> rgb = windowPixels(d, editor, w, h, name.empty() ? name : screenshot + "-" + name);
            return taviro::test::StatusRowPixels(rgb, w, h);
        },
        [&](const std::string& name) {
            int w = 0, h = 0;
            return taviro::test::litMeterPixels(windowPixels(d, mixer, w, h, name.empty() ? name : screenshot + "-" + name));
        },
        [] { return std::string(); });
    end();
}

INSTANTIATE_TEST_SUITE_P(EveryHostsWay, StatusInHost, testing::ValuesIn(hostShapes),
                         [](const testing::TestParamInfo<HostShape>& info) {
                             std::string name = info.param.name;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// A layout the host hands over before it first opens the editor (a project
// restored) shows the windows it was saved with once the editor opens.
TEST(EditorInHost, ALayoutRestoredBeforeTheEditorOpensShowsItsSavedWindowsWithIt)
{
    const std::string layout = synthWithMixerWindow();
    ASSERT_FALSE(layout.empty());
    HostOnItsOwnDisplay background("restored-windows", "", "modletvsti", "--layout " + quoted(layout) +
                                   " --editor --seconds 12", false);
    const taviro::test::QuietXErrors quiet;
    Display* d = background.connect();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(waitForWindow(d, "modlet-host", 10.0), 0u) << "the host window never showed";
    EXPECT_NE(waitForWindow(d, "Mixer", 10.0), 0u) << "the mixer's window never showed";
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// The synth layout with the windows of these modules saved shown, with no
// place of their own, in a file of this process's own.
std::string synthWithWindowsShown(const std::vector<std::string>& ids, const std::string& name)
{
    std::ifstream in(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& id : ids) {
        const size_t module = text.find("id=\"" + id + "\"");
        const size_t hidden = module == std::string::npos ? module : text.find("hidden=\"true\"", module);
        if (hidden == std::string::npos)
            return {};
        text.replace(hidden, 13, "hidden=\"false\"");
    }
    const std::string path = testing::TempDir() + "/" + name + "-" + std::to_string(getpid()) + ".modlet";
    std::ofstream(path) << text;
    return path;
}

// A host that closes and opens the editor again at each close of its
// window: modlet-host's options, and whether the editor comes back in a
// new host window.
struct ReopeningHost {
    const char* name;
    bool gtk2;
    const char* options;
    bool newWindow;
};

void PrintTo(const ReopeningHost& h, std::ostream* out) { *out << h.name; }

class WindowsOverReopens : public testing::TestWithParam<ReopeningHost> {};

// The gain's window and a hosted plug-in's frame (Debian's 3 Band EQ, a
// frame the user does not resize), both saved shown, the frame above,
// come back with the editor at their sizes at every reopen, however many:
// neither taller nor wider by a pixel, though the window manager frames
// the two differently (the frame has no resize handle). Screenshots:
// window-size-kept-HOST-N.png, the screen after the Nth reopen.
TEST_P(WindowsOverReopens, AModuleWindowAndAHostedFrameKeepTheirSizesAtEveryReopen)
{
    const ReopeningHost& h = GetParam();
    if (h.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string equaliser = "/usr/lib/vst/3BandEQ-vst.so";
    if (!std::filesystem::exists(equaliser))
        GTEST_SKIP() << equaliser << " is not installed (dpf-plugins-vst)";
    // The plug-in's scan cache, as a scan writes it, in a data folder of
    // the test's own.
    const std::string name = std::string("window-size-kept-") + h.name;
    const std::filesystem::path data =
        std::filesystem::path(testing::TempDir()) / (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data / "Taviro/Modlet");
    std::ofstream(data / "Taviro/Modlet/vst_x64.cache")
        << equaliser << ";3BandEQ-vst;3 Band EQ;DISTRHO;;1144210769;D3EQ;0;0;0;0;6;2;2;\n";
    std::ofstream(data / "Taviro/Modlet/vstfilelist_x64.cache") << "";
    std::string layout = synthWithWindowsShown({"Gain"}, name);
    ASSERT_FALSE(layout.empty());
    {
        std::ifstream in(layout);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t gain = text.find("<Modlet id=\"Gain\"");
        ASSERT_NE(gain, std::string::npos);
        // The frame above the window: opened after it.
        const size_t shown = text.find("hidden=\"false\"", gain);
        ASSERT_NE(shown, std::string::npos);
        text.insert(shown, "stack=\"1\" ");
        text.insert(gain, "<Modlet id=\"Equaliser\" type=\"1144210769\" displayName=\"3 Band EQ\" "
                          "processingMode=\"process\"><Geometry x=\"400\" y=\"300\" w=\"0\" h=\"0\"/>"
                          "<Gui state=\"normal\" stack=\"2\" hidden=\"false\" generic=\"false\">"
                          "<Geometry x=\"-1\" y=\"-1\" w=\"0\" h=\"0\"/></Gui></Modlet>\n");
        std::ofstream(layout) << text;
    }
    constexpr int reopens = 6;
    HostOnItsOwnDisplay background(name, (h.gtk2 ? preloadGtk2 : std::string()) + "XDG_DATA_HOME=" +
                                             ::quoted(data.string()) + " ",
                                   "modletvsti",
                                   "--layout " + ::quoted(layout) + " --editor --seconds 0 --hold 120 --reopens " +
                                       std::to_string(reopens) + " " + h.options,
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    const char* const names[] = {"Gain", "3 Band EQ"};
    // Both shown, the window manager done with framing them.
    auto sizes = [&] {
        std::vector<ScreenRect> out;
        for (const char* window : names)
            if (!waitForWindow(d, window, 10.0))
                return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (const char* window : names)
            out.push_back(screenRect(d, waitForWindow(d, window, 1.0)));
        return out;
    };
    const std::vector<ScreenRect> first = sizes();
    ASSERT_EQ(first.size(), 2u) << "the gain's window and the equaliser's frame did not both open";
    Window hostWindow = editor.hostWindow;
    for (int round = 1; round <= reopens; ++round) {
        SCOPED_TRACE("reopen " + std::to_string(round));
        int x = 0, y = 0;
        ASSERT_TRUE(screenOrigin(d, hostWindow, x, y));
        click(d, x + 60, y + 450);
        taviro::test::pressKey(d, XK_Alt_L, XK_F4);
        ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10), [&] {
            return viewableNamed(d, DefaultRootWindow(d), "Gain") == 0;
        })) << "the gain's window stayed while the editor was closed";
        const Window before = hostWindow;
        ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] {
            hostWindow = viewableNamed(d, DefaultRootWindow(d), "modlet-host");
            return hostWindow != 0 && (!h.newWindow || hostWindow != before);
        })) << "no host window showed";
        ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was not drawn again";
        const std::vector<ScreenRect> now = sizes();
        ASSERT_EQ(now.size(), 2u) << "the windows did not both come back";
        int w = 0, height = 0;
        windowPixels(d, DefaultRootWindow(d), w, height, name + "-" + std::to_string(round));
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].width, first[i].width) << names[i];
            EXPECT_EQ(now[i].height, first[i].height) << names[i];
        }
    }
    taviro::test::askToClose(d, hostWindow);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
    std::filesystem::remove_all(data);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, WindowsOverReopens,
    testing::Values(ReopeningHost{"Gtk2InANewWindowAsQtractor", true,
                                  "--reopen-in-new-window --host-toolkit gtk2 --edit-idle-only --idle-every 0.1", true},
                    ReopeningHost{"Gtk3InItsWindow", false, "--reopen-on-close --host-toolkit gtk3", false}),
    [](const auto& info) { return std::string(info.param.name); });

using taviro::test::intersect;
using taviro::test::ScreenFrame;
using taviro::test::screenFrames;

// Under a window manager, two editors (the host's windows) and the ten
// module windows their layouts open, none with a place of its own: no
// window covers the title bar of one below it, and each is inside the
// screen.
TEST(EditorInHost, TwoEditorsAndTenNewModuleWindowsLeaveEveryTitleBarFree)
{
    const std::vector<std::string> shown = {"Cutoff", "Envelope", "Filter", "Gain", "Notes"};
    const std::string layout = synthWithWindowsShown(shown, "placement");
    ASSERT_FALSE(layout.empty());
    HostOnItsOwnDisplay background("window-placement", "", "modletvsti",
                                   "--layout " + quoted(layout) +
                                       " --editor --instances 2 --seconds 0 --load-in-editor --hold 15",
                                   true);
    const taviro::test::QuietXErrors quiet;
    Display* d = background.connect();
    ASSERT_NE(d, nullptr);
    const std::set<std::string> moduleNames = {"1800.0", "Envelope", "Filter", "Gain", "Notes"};
    auto counts = [&](const std::vector<ScreenFrame>& frames, int& editors, int& modules) {
        editors = modules = 0;
        for (const ScreenFrame& f : frames) {
            editors += f.name.rfind("modlet-host", 0) == 0;  // "modlet-host", "modlet-host 2"
            modules += moduleNames.count(f.name) > 0 && f.titleBar.height > 0;
        }
    };
    // Every window framed, and the manager done with them.
    std::vector<ScreenFrame> frames;
    int editors = 0, modules = 0;
    for (int i = 0; i < 300 && (editors < 2 || modules < 10); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        frames = screenFrames(d);
        counts(frames, editors, modules);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    frames = screenFrames(d);
    counts(frames, editors, modules);
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "window-placement");
    XWindowAttributes screen{};
    XGetWindowAttributes(d, DefaultRootWindow(d), &screen);
    XCloseDisplay(d);
    ASSERT_EQ(editors, 2);
    ASSERT_EQ(modules, 10);
    for (size_t below = 0; below < frames.size(); ++below) {
        const ScreenFrame& b = frames[below];
        SCOPED_TRACE(b.name + " at " + std::to_string(b.frame.x) + "," + std::to_string(b.frame.y));
        EXPECT_GE(b.frame.x, 0);
        EXPECT_GE(b.frame.y, 0);
        EXPECT_LE(b.frame.x + b.frame.width, screen.width);
        EXPECT_LE(b.frame.y + b.frame.height, screen.height);
        for (size_t above = below + 1; above < frames.size(); ++above)
            EXPECT_FALSE(intersect(frames[above].frame, b.titleBar))
                << frames[above].name << " at " << frames[above].frame.x << "," << frames[above].frame.y << " "
                << frames[above].frame.width << "x" << frames[above].frame.height << " covers the title bar";
    }
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// Presses of undo and redo in the editor, one after another, each taking
// the gain back or bringing it again with its window shown: a window an
// undo reopens leaves the keys in the editor, so every press is done.
TEST(EditorInHost, UndoAndRedoPressedTenTimesAreTenEditsDoneWhileTheirWindowsReopen)
{
    const std::string layout = synthWithWindowsShown({"Gain"}, "undo-keys");
    ASSERT_FALSE(layout.empty());
    HostOnItsOwnDisplay background("undo-keys", "", "modletvsti", "--layout " + quoted(layout) + " --editor --seconds 40",
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    ASSERT_NE(waitForWindow(d, "Gain", 10.0), 0u) << "the gain's window never showed";
    auto gainShown = [&](bool shown) {
        for (int i = 0; i < 100; ++i) {
            if ((viewableNamed(d, DefaultRootWindow(d), "Gain") != 0) == shown)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // The gain selected by its title, and deleted.
    click(d, editor.x + gainTitle.x, editor.y + gainTitle.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    taviro::test::pressKey(d, NoSymbol, XK_Delete);
    ASSERT_TRUE(gainShown(false)) << "the delete was not done";
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                  z = XKeysymToKeycode(d, XK_z);
    int done = 0;
    for (int press = 0; press < 10; ++press) {
        const bool undo = press % 2 == 0;
        XTestFakeKeyEvent(d, control, True, 0);
        if (!undo)
            XTestFakeKeyEvent(d, shift, True, 0);
        XTestFakeKeyEvent(d, z, True, 0);
        XTestFakeKeyEvent(d, z, False, 0);
        if (!undo)
            XTestFakeKeyEvent(d, shift, False, 0);
        XTestFakeKeyEvent(d, control, False, 0);
        XSync(d, False);
        if (gainShown(undo))
            ++done;
        // Framed and mapped by the manager, which is when it would take
        // the keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    XCloseDisplay(d);
    EXPECT_EQ(done, 10) << "presses done of 10";
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// Copies made with Ctrl+D under a window manager, and their undo and redo.
// A copy of the gain, its window opened by a double click on its box:
// undone, the copy and its window go; redone, both come back. A copy of
// that copy, whose window is open: the new window opens at once in a place
// of its own in the cascade, leaving its original's title bar in view, and
// again after an undo and a redo; closed before an undo, it stays closed
// after the redo.
TEST(EditorInHost, ACopysWindowTakesAPlaceOfItsOwnAndARedoBringsItBack)
{
    HostOnItsOwnDisplay background("copy-window", "", "modletvsti", synthLayout() + " --editor --seconds 0 --hold 60",
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    // A copy lands one box lower and a little to the right (the layout's
    // zoom makes that 23 and 6 pixels).
    constexpr BoxTitle copyTitle{gainTitle.x + 10, gainTitle.y + 23};
    // The named window once the manager framed and placed it (shown), or
    // once it is gone.
    auto framed = [&](const std::string& name, bool shown) {
        std::optional<ScreenFrame> found;
        auto look = [&] {
            found.reset();
            for (const ScreenFrame& f : screenFrames(d))
                if (f.name == name && f.titleBar.height > 0)
                    found = f;
        };
        for (int i = 0; i < 100; ++i) {
            look();
            if (found.has_value() == shown)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        look();
        return found;
    };
    // Both shown, the copy's clear of the original's title bar, and
    // neither's title bar under another window.
    auto expectApart = [&](const std::string& originalName, const std::string& copyName) {
        const std::optional<ScreenFrame> original = framed(originalName, true), copy = framed(copyName, true);
        ASSERT_TRUE(original.has_value()) << originalName << "'s window is not shown";
        ASSERT_TRUE(copy.has_value()) << copyName << "'s window is not shown";
        EXPECT_FALSE(intersect(copy->frame, original->titleBar))
            << copyName << "'s window at " << copy->frame.x << "," << copy->frame.y << " " << copy->frame.width << "x"
            << copy->frame.height << " covers the title bar of " << originalName << "'s at " << original->frame.x << ","
            << original->frame.y;
        const std::vector<ScreenFrame> frames = screenFrames(d);
        for (size_t below = 0; below < frames.size(); ++below) {
            if (frames[below].name != originalName && frames[below].name != copyName)
                continue;
            for (size_t above = below + 1; above < frames.size(); ++above)
                EXPECT_FALSE(intersect(frames[above].frame, frames[below].titleBar))
                    << frames[above].name << " covers the title bar of " << frames[below].name;
        }
    };
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                  z = XKeysymToKeycode(d, XK_z);
    // On the canvas, wherever a new window took the keys.
    auto undo = [&] {
        click(d, editor.x + emptyCanvas.x, editor.y + emptyCanvas.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        taviro::test::pressKey(d, XK_Control_L, XK_z);
    };
    auto redo = [&] {
        for (const auto& [code, down] : {std::pair(control, True), std::pair(shift, True), std::pair(z, True),
                                         std::pair(z, False), std::pair(shift, False), std::pair(control, False)})
            XTestFakeKeyEvent(d, code, down, 0);
        XSync(d, False);
    };
    auto copyOf = [&](BoxTitle box) {
        click(d, editor.x + box.x, editor.y + box.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        taviro::test::pressKey(d, XK_Control_L, XK_d);
    };

    copyOf(gainTitle);
    EXPECT_FALSE(framed("Gain_0", false).has_value()) << "the copy of a gain whose window was closed opened one";
    ASSERT_NE(openModuleWindow(d, editor.x, editor.y, copyTitle, "Gain_0"), 0u) << "no window for the copy's box";
    ASSERT_TRUE(framed("Gain_0", true).has_value());
    undo();
    EXPECT_FALSE(framed("Gain_0", false).has_value()) << "the copy's window stayed after the undo";
    redo();
    EXPECT_TRUE(framed("Gain_0", true).has_value()) << "the redone copy came without its window";

    copyOf(copyTitle);
    expectApart("Gain_0", "Gain_1");
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "copy-window");
    undo();
    EXPECT_FALSE(framed("Gain_1", false).has_value()) << "the second copy's window stayed after the undo";
    redo();
    expectApart("Gain_0", "Gain_1");
    windowPixels(d, DefaultRootWindow(d), w, h, "copy-window-redone");
    // Closed before the undo, it stays closed after the redo.
    const Window second = viewableNamed(d, DefaultRootWindow(d), "Gain_1");
    ASSERT_NE(second, 0u);
    taviro::test::askToClose(d, second);
    ASSERT_FALSE(framed("Gain_1", false).has_value()) << "the second copy's window did not close";
    undo();
    redo();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(framed("Gain_1", false).has_value()) << "the redo opened a window closed before the undo";
    EXPECT_TRUE(framed("Gain_0", true).has_value());
    taviro::test::askToClose(d, editor.hostWindow);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// Copies of copies of the envelope, made with Ctrl+D (the copy is the
// selection a paste leaves, so each press copies the copy before) while
// their windows are open, on a screen crowded by the layout's windows
// beside the editor and by another program's windows across it, so that
// no place covers no title bar: each new window opens where no other
// window of ours stands, as the windows' frames on the screen show.
TEST(EditorInHost, CopiesOfCopiesOpenTheirWindowsWhereNoOtherWindowOfOursStands)
{
    const std::string layout = synthWithWindowsShown(
        {"Cutoff", "Envelope", "Filter", "Gain", "HostIO", "Mixer", "Notes", "Oscillator"}, "copies-of-copies");
    ASSERT_FALSE(layout.empty());
    // The editor at the screen's left, as a person puts it.
    HostOnItsOwnDisplay background("copies-of-copies", "", "modletvsti",
                                   "--layout " + quoted(layout) + " --editor --seconds 0 --hold 60 --window-at 0,0",
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    const std::vector<std::string> ours{"1800.0", "Envelope", "Filter", "Gain", "Modlet Plugin_0", "Mixer", "Notes",
                                        "Oscillator"};
    auto framedNow = [&](const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            for (const ScreenFrame& f : screenFrames(d))
                if (f.name == name && f.titleBar.height > 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    for (const std::string& name : ours)
        ASSERT_TRUE(framedNow(name)) << name << "'s window never showed";
    // Another program's windows, two rows of two across the screen: every
    // place a window of the envelope's size could take covers a title bar.
    std::vector<Window> others;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
            const int x = column * 640, y = 400 + row * 300;
            const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 630, 250, 0, 0, 0x303030);
            XSizeHints hints{};
            hints.flags = USPosition;
            hints.x = x;
            hints.y = y;
            XSetWMNormalHints(d, w, &hints);
            XStoreName(d, w, ("another program " + std::to_string(others.size())).c_str());
            XMapWindow(d, w);
            others.push_back(w);
        }
    XSync(d, False);
    for (size_t i = 0; i < others.size(); ++i)
        ASSERT_TRUE(framedNow("another program " + std::to_string(i)));

    // The envelope's box title, selected with a click.
    click(d, editor.x + 230, editor.y + 199);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> copies;
    for (int k = 0; k < 3; ++k) {
        taviro::test::pressKey(d, XK_Control_L, XK_d);
        copies.push_back("Envelope_" + std::to_string(k));
        ASSERT_TRUE(framedNow(copies.back())) << copies.back() << "'s window never showed";
        // Placed by the manager, and the selection moved to the copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "copies-of-copies");
    std::vector<ScreenFrame> mine;
    for (const ScreenFrame& f : screenFrames(d))
        if (std::find(ours.begin(), ours.end(), f.name) != ours.end() ||
            std::find(copies.begin(), copies.end(), f.name) != copies.end())
            mine.push_back(f);
    EXPECT_EQ(mine.size(), ours.size() + copies.size());
    // A window at another's place: its corner within the other's title bar
    // both ways, where it hides that title bar and the window under it.
    int atAnothersPlace = 0;
    for (const ScreenFrame& f : mine) {
        if (std::find(copies.begin(), copies.end(), f.name) == copies.end())
            continue;
        for (const ScreenFrame& g : mine)
            if (g.name != f.name && std::abs(f.frame.x - g.frame.x) < g.titleBar.height &&
                std::abs(f.frame.y - g.frame.y) < g.titleBar.height) {
                ++atAnothersPlace;
                ADD_FAILURE() << f.name << "'s window at " << f.frame.x << "," << f.frame.y << " stands at " << g.name
                              << "'s";
                break;
            }
    }
    EXPECT_EQ(atAnothersPlace, 0) << "copies' windows at another window's place, of " << copies.size();
    for (Window o : others)
        XDestroyWindow(d, o);
    taviro::test::askToClose(d, editor.hostWindow);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// A host of either toolkit, for the tests that run in both.
struct HostToolkit {
    const char* name;
    bool gtk2;
};

void PrintTo(const HostToolkit& h, std::ostream* out) { *out << h.name; }

class CopiesWithRoom : public testing::TestWithParam<HostToolkit> {};

// Copies of copies of the envelope made with Ctrl+D, three in a chain, the
// editor low on the screen with the layout's eight windows beside it and
// the screen above them empty: each copy's window opens where it covers no
// title bar of ours (the editor's, the layout's windows', the copies'
// before it) while the screen has such a place, over the editor's canvas
// below its tool bar if need be. (In the GTK 2 host the envelope's window
// fits beside the editor; there the copies covered the title bars beside
// it.) Screenshots: copies-with-room-TOOLKIT.png.
TEST_P(CopiesWithRoom, CopiesOfCopiesCoverNoTitleBarOfOurs)
{
    const HostToolkit& toolkit = GetParam();
    if (toolkit.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string name = std::string("copies-with-room-") + toolkit.name;
    const std::string layout = synthWithWindowsShown(
        {"Cutoff", "Envelope", "Filter", "Gain", "HostIO", "Mixer", "Notes", "Oscillator"}, name);
    ASSERT_FALSE(layout.empty());
    HostOnItsOwnDisplay background(name, toolkit.gtk2 ? preloadGtk2 : std::string(), "modletvsti",
                                   "--layout " + quoted(layout) + " --editor --seconds 0 --hold 60 --window-at 0,380" +
                                       (toolkit.gtk2 ? " --host-toolkit gtk2" : " --host-toolkit gtk3"),
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    std::vector<std::string> ours{"modlet-host", "1800.0", "Envelope", "Filter", "Gain", "Modlet Plugin_0",
                                  "Mixer",       "Notes",  "Oscillator"};
    auto framedNow = [&](const std::string& window) {
        for (int i = 0; i < 100; ++i) {
            for (const ScreenFrame& f : screenFrames(d))
                if (f.name == window && f.titleBar.height > 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    for (const std::string& window : ours)
        ASSERT_TRUE(framedNow(window)) << window << "'s window never showed";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The envelope's box title, selected with a click.
    click(d, editor.x + 230, editor.y + 199);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int covered = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("copy " + std::to_string(k + 1));
        taviro::test::pressKey(d, XK_Control_L, XK_d);
        const std::string copy = "Envelope_" + std::to_string(k);
        ASSERT_TRUE(framedNow(copy)) << copy << "'s window never showed";
        // Placed by the manager, and the selection moved to the copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const std::vector<ScreenFrame> frames = screenFrames(d);
        const auto placed =
            std::find_if(frames.begin(), frames.end(), [&](const ScreenFrame& f) { return f.name == copy; });
        ASSERT_NE(placed, frames.end());
        for (const ScreenFrame& g : frames)
            if (std::find(ours.begin(), ours.end(), g.name) != ours.end() && intersect(placed->frame, g.titleBar)) {
                ++covered;
                ADD_FAILURE() << copy << "'s window at " << placed->frame.x << "," << placed->frame.y << " "
                              << placed->frame.width << "x" << placed->frame.height << " covers the title bar of "
                              << g.name << "'s at " << g.frame.x << "," << g.frame.y;
            }
        ours.push_back(copy);
    }
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, name);
    EXPECT_EQ(covered, 0) << "title bars of ours under the copies' windows";
    taviro::test::askToClose(d, editor.hostWindow);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Hosts, CopiesWithRoom,
                         testing::Values(HostToolkit{"Gtk3", false}, HostToolkit{"Gtk2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The gain, its window open, grouped with Ctrl+G and Return for Group
// Properties' OK, under a window manager: the gain's window comes back
// with the gain inside the group and leaves the keys in the editor, so the
// next Ctrl+Z there undoes the grouping.
TEST(EditorInHost, AfterOKInGroupPropertiesTheNextUndoIsTheEditors)
{
    const std::string layout = synthWithWindowsShown({"Gain"}, "group-keys");
    ASSERT_FALSE(layout.empty());
    HostOnItsOwnDisplay background("group-keys", "", "modletvsti",
                                   "--layout " + quoted(layout) + " --editor --seconds 0 --hold 60", true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    ASSERT_NE(waitForWindow(d, "Gain", 10.0), 0u) << "the gain's window never showed";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    taviro::test::clickInEditor(d, editor.hostWindow, gainTitle.x, gainTitle.y);
    const std::vector<uint8_t> before = taviro::test::settledCanvas(d, editor.hostWindow);
    taviro::test::pressKey(d, XK_Control_L, XK_g);
    ASSERT_NE(waitForWindow(d, "Group Properties", 10.0), 0u) << "Ctrl+G asked for no group properties";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    taviro::test::pressKey(d, NoSymbol, XK_Return);
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10),
                                        [&] { return viewableNamed(d, DefaultRootWindow(d), "Group Properties") == 0; }))
        << "the dialog stayed";
    ASSERT_TRUE(taviro::test::canvasChanges(d, editor.hostWindow, before)) << "nothing was grouped";
    // The manager done with the dialog's going.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(taviro::test::keyChangesCanvas(d, editor.hostWindow, XK_Control_L, XK_z))
        << "Ctrl+Z after the dialog undid nothing";
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "group-keys");
    taviro::test::askToClose(d, editor.hostWindow);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// A layout saved with three windows over one another, the bottom-most
// first by name neither in the file nor on the screen: opened under a
// window manager they stand again as they were saved.
TEST(EditorInHost, WindowsOfALayoutComeBackInTheOrderTheyWereSavedIn)
{
    const std::string path = synthWithWindowsShown({"Envelope", "Filter", "Gain"}, "stacking");
    ASSERT_FALSE(path.empty());
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const auto& [id, stack] : std::vector<std::pair<std::string, int>>{{"Envelope", 7}, {"Filter", 3}, {"Gain", 5}}) {
        const size_t module = text.find("id=\"" + id + "\"");
        const size_t shown = module == std::string::npos ? module : text.find("hidden=\"false\"", module);
        ASSERT_NE(shown, std::string::npos) << id;
        text.insert(shown, "stack=\"" + std::to_string(stack) + "\" ");
    }
    std::ofstream(path) << text;
    HostOnItsOwnDisplay background("window-stacking", "", "modletvsti",
                                   "--layout " + quoted(path) + " --editor --seconds 12", true);
    const taviro::test::QuietXErrors quiet;
    Display* d = background.connect();
    ASSERT_NE(d, nullptr);
    auto order = [&] {
        std::vector<std::string> names;
        for (const ScreenFrame& f : screenFrames(d))
            if ((f.name == "Envelope" || f.name == "Filter" || f.name == "Gain") && f.titleBar.height > 0)
                names.push_back(f.name);
        return names;
    };
    for (int i = 0; i < 300 && order().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::vector<std::string> stacked = order();
    XCloseDisplay(d);
    EXPECT_EQ(stacked, (std::vector<std::string>{"Filter", "Gain", "Envelope"})) << "bottom first";
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// The synth layout saved with its gain's window open at a size of its own.
std::string synthWithSavedGainWindow()
{
    std::ifstream in(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string unset = "<Geometry x=\"-1\" y=\"-1\" w=\"0\" h=\"0\"/>";
    const size_t gain = text.find("id=\"Gain\"");
    const size_t hidden = gain == std::string::npos ? gain : text.find("hidden=\"true\"", gain);
    const size_t geometry = hidden == std::string::npos ? hidden : text.find(unset, hidden);
    if (geometry == std::string::npos)
        return {};
    text.replace(geometry, unset.size(), "<Geometry x=\"300\" y=\"300\" w=\"433\" h=\"188\"/>");
    text.replace(hidden, 13, "hidden=\"false\"");
    const std::string path = testing::TempDir() + "/gain-window-" + std::to_string(getpid()) + ".modlet";
    std::ofstream(path) << text;
    return path;
}

// The synth layout with its gain moved into a group of its own, the gain's
// window saved shown at a place of its own, in a file of this process's
// own.
std::string synthWithGroupedGainWindow()
{
    std::ifstream in(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t begin = text.find("<Modlet id=\"Gain\"");
    const size_t end = begin == std::string::npos ? begin : text.find("</Modlet>", begin);
    if (end == std::string::npos)
        return {};
    std::string gain = text.substr(begin, end + 9 - begin);
    const std::string unset = "<Geometry x=\"-1\" y=\"-1\" w=\"0\" h=\"0\"/>";
    const size_t hidden = gain.find("hidden=\"true\"");
    const size_t geometry = hidden == std::string::npos ? hidden : gain.find(unset, hidden);
    if (geometry == std::string::npos)
        return {};
    gain.replace(geometry, unset.size(), "<Geometry x=\"300\" y=\"300\" w=\"433\" h=\"188\"/>");
    gain.replace(hidden, 13, "hidden=\"false\"");
    text.replace(begin, end + 9 - begin,
                 "<ModletGroup id=\"Inner\" displayName=\"Inner\" zoom=\"1\" processingMode=\"process\" "
                 "version=\"1.0\">\n<Geometry x=\"180\" y=\"260\" w=\"0\" h=\"0\"/>\n" +
                     gain + "\n</ModletGroup>");
    const std::string path = testing::TempDir() + "/grouped-gain-window-" + std::to_string(getpid()) + ".modlet";
    std::ofstream(path) << text;
    return path;
}

// A module window saved shown for a module inside a group (not the root
// group the canvas shows) opens with the editor: from a layout the host
// restored before it opened the editor, and again once the editor closed
// with it open (Alt+F4 on the host's window) opens anew.
TEST(EditorInHost, AWindowSavedShownInsideAGroupOpensWithTheEditorAndAgainAfterItClosed)
{
    const std::string layout = synthWithGroupedGainWindow();
    ASSERT_FALSE(layout.empty());
    HostOnItsOwnDisplay background("grouped-window", "", "modletvsti",
                                   "--layout " + quoted(layout) + " --editor --seconds 30 --reopen-on-close", true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    EXPECT_NE(waitForWindow(d, "Gain", 10.0), 0u) << "the grouped gain's window did not open with the editor";

    click(d, editor.x + 60, editor.y + 450);
    taviro::test::pressKey(d, XK_Alt_L, XK_F4);
    for (int i = 0; i < 100 && viewableNamed(d, DefaultRootWindow(d), "Gain"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viewableNamed(d, DefaultRootWindow(d), "Gain"), 0u) << "the window stayed while the editor was closed";
    ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was not drawn again";
    EXPECT_NE(waitForWindow(d, "Gain", 10.0), 0u) << "the grouped gain's window did not open again";
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, "grouped-window-reopened");
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("modlet-host: editor reopened"), std::string::npos) << result.output;
}

// The longest run of white pixels in a row of the rows given (between the
// tool bars and the status line: the value box beside the amplitude
// slider).
int widestWhiteRun(const std::vector<uint8_t>& rgb, int width, int fromRow, int toRow)
{
    int widest = 0;
    for (int y = fromRow; y < toRow; ++y)
        for (int x = 0, run = 0; x < width; ++x) {
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
            run = rgb[at] > 235 && rgb[at + 1] > 235 && rgb[at + 2] > 235 ? run + 1 : 0;
            widest = std::max(widest, run);
        }
    return widest;
}

// A layout saved with the gain's window open reopens it in the host, under
// a window manager, with its value box wide enough for the value
// ("-6.020600", not its last digits), opening after opening.
TEST(EditorInHost, ASavedGainWindowShowsItsWholeValue)
{
    const std::string layout = synthWithSavedGainWindow();
    ASSERT_FALSE(layout.empty());
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        HostOnItsOwnDisplay background("gain-window", "", "modletvsti",
                                       "--layout " + quoted(layout) + " --editor --seconds 0 --load-in-editor --hold 2",
                                       true);
        Display* d = background.connect();
        ASSERT_NE(d, nullptr);
        const Window gain = waitForWindow(d, "Gain", 10.0);
        ASSERT_NE(gain, 0u) << "the gain window never showed";
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = windowPixels(d, gain, w, h, opening == 0 ? "gain-window-saved" : "");
        XCloseDisplay(d);
        ASSERT_GT(h, 90);
        // An entry with room for eight digits and a sign; the narrow one
        // showed 30 pixels of white.
        EXPECT_GE(widestWhiteRun(rgb, w, 80, h - 30), 70);
        const RunResult& result = background.finish();
        EXPECT_EQ(result.status, 0) << result.output;
    }
}

// ---- edits the host hears of ----

// The editor inside the host window: the host window's child.
Window editorIn(Display* d, Window host)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window editor = 0;
    if (XQueryTree(d, host, &root, &parent, &children, &n) && n > 0)
        editor = children[0];
    if (children)
        XFree(children);
    return editor;
}

// How often the plug-in asked the host to show its state again, from the
// host's last line; -1 without one.
int displayUpdates(const std::string& output)
{
    std::smatch m;
    return std::regex_search(output, m, std::regex(R"(display updates (\d+))")) ? std::stoi(m[1]) : -1;
}

// Each edit made by hand in the editor marks the editor's title and is
// told to the host (its display-update request); opening the editor, a
// layout the host hands over, a module window opened and placed by the
// window manager, a dialog cancelled, and the host setting every parameter
// (as hosts do restoring an effect's settings) are no edit: the title
// stays and the host hears nothing. No kind writes a toolkit assertion.
struct HostEditCase {
    taviro::test::HandEdit edit;
    // The host's own change instead of an edit: modlet-host's options.
    const char* hostSets;
};

void PrintTo(const HostEditCase& c, std::ostream* out) { *out << c.edit.name; }

std::vector<HostEditCase> hostEditCases()
{
    std::vector<HostEditCase> cases;
    for (const taviro::test::HandEdit& e : taviro::test::handEdits())
        cases.push_back({e, nullptr});
    // As Audacity restores an effect's settings, and as automation comes
    // from a host's audio thread.
    cases.push_back({{"HostSetsEveryParameter", "gain-presets.modlet", false, false, taviro::test::hand::nothing},
                     "--set-parameters 0.5"});
    cases.push_back({{"HostAutomatesEveryParameter", "gain-presets.modlet", false, false, taviro::test::hand::nothing},
                     "--set-parameters 0.5 --parameters-from-thread"});
    return cases;
}

class EditInHost : public testing::TestWithParam<HostEditCase> {};

TEST_P(EditInHost, MarksTheTitleAndTellsTheHostOnlyWhenTheSavedStateChanged)
{
    using namespace taviro::test;
    const HostEditCase& c = GetParam();
    std::string arguments;
    if (c.edit.layout)
        arguments = "--layout " + quoted(std::string(MODLET_GUI_TEST_DATA) + "/" + c.edit.layout) + " --load-in-editor ";
    // Held until the test closes the host window.
    arguments += "--editor --seconds 0 --hold 60";
    if (c.hostSets)
        arguments += std::string(" ") + c.hostSets;
    // The plug-in's log and files in a folder of the run's own.
    const std::filesystem::path data = std::filesystem::path(testing::TempDir()) /
                                       ("edit-" + std::string(c.edit.name) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    HostOnItsOwnDisplay background(std::string("edit-") + c.edit.name, "XDG_DATA_HOME=" + ::quoted(data.string()) + " ",
                                   "modletvsti", arguments, c.edit.needsWindowManager);
    Display* d = background.connect();
    ASSERT_NE(d, nullptr);
    // The host's windows come and go while the steps look at them.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window host = ::waitForWindow(d, "modlet-host", 10.0);
    ASSERT_NE(host, 0u) << "the host window never showed";
    ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was never drawn";
    const Window editor = editorIn(d, host);
    ASSERT_NE(editor, 0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(title(d, editor), "Untitled") << "before the edit";

    EXPECT_EQ(c.edit.make(d, editor), "");
    // The host sets the parameters a few seconds after it handed over the
    // layout.
    const bool marked = waitUntil(std::chrono::seconds(c.edit.changesState || c.hostSets ? 10 : 3),
                                  [&] { return title(d, editor) == "Untitled *"; });
    keepScreenshot(capture(d, DefaultRootWindow(d)), std::string("edit-") + c.edit.name + ".png");
    EXPECT_EQ(marked, c.edit.changesState) << title(d, editor);
    // Anything still to reach the host does in its next idle calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    askToClose(d, host);
    XCloseDisplay(d);
    XSetErrorHandler(previous);
    const RunResult& result = background.finish();
    ASSERT_EQ(result.status, 0) << result.output;
    if (c.edit.changesState)
        EXPECT_GE(displayUpdates(result.output), 1) << result.output;
    else
        EXPECT_EQ(displayUpdates(result.output), 0) << result.output;
    // No window or dialog on the way misused the toolkit.
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
        if (entry.path().extension() == ".log") {
            std::ifstream in(entry.path());
            log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    EXPECT_NE(log.find("ModletInstance::init()"), std::string::npos) << "no log of the plug-in's in " << data;
    EXPECT_EQ(log.find("toolkit assertion"), std::string::npos) << log.substr(log.find("toolkit assertion"), 400);
    if (!HasFailure())
        std::filesystem::remove_all(data);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, EditInHost, testing::ValuesIn(hostEditCases()),
                         [](const auto& info) { return std::string(info.param.edit.name); });

// A state the plug-in refuses (a project saved by a newer version, or cut
// on its way) while only the default layout plays, as when a project
// opens: the host is handed its own state back, byte for byte, so saving
// the project keeps it; once the user edits the layout by hand, the
// layout is the state.
TEST(EditorInHost, ARefusedStateIsHandedBackUntilTheLayoutIsEditedByHand)
{
    using namespace taviro::test;
    // The chunk's header is whole, its body is not.
    std::vector<char> damaged = {'C', 'l', 'd', 'M', char(0xE8), 3, 0, 0};
    for (int i = 0; i < 200; ++i)
        damaged.push_back(char(i * 37));
    const std::string in = testing::TempDir() + "/refused-" + std::to_string(getpid()) + ".chunk";
    std::ofstream(in, std::ios::binary).write(damaged.data(), std::streamsize(damaged.size()));
    for (const char* name : {"Nothing", "BoxMoved"}) {
        SCOPED_TRACE(name);
        const HandEdit& edit = handEdit(name);
        const std::string out = testing::TempDir() + "/refused-" + name + "-" + std::to_string(getpid()) + ".chunk";
        std::filesystem::remove(out);
        HostOnItsOwnDisplay background(std::string("refused-") + name, "", "modletvst",
                                       "--load-chunk " + quoted(in) +
                                           " --load-in-editor --editor --seconds 0 --hold 60 --save-chunk " + quoted(out),
                                       false);
        Display* d = background.connect();
        ASSERT_NE(d, nullptr);
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Window host = ::waitForWindow(d, "modlet-host", 10.0);
        ASSERT_NE(host, 0u) << "the host window never showed";
        ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was never drawn";
        const Window editor = editorIn(d, host);
        ASSERT_NE(editor, 0u);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(edit.make(d, editor), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        askToClose(d, host);
        XCloseDisplay(d);
        XSetErrorHandler(previous);
        const RunResult& result = background.finish();
        // modlet-host says the refusal in its status; it went on all the same.
        EXPECT_NE(result.output.find("the plug-in refused the layout"), std::string::npos) << result.output;
        std::ifstream f(out, std::ios::binary);
        const std::vector<char> saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GT(saved.size(), 8u);
        EXPECT_EQ(std::string(saved.data(), 4), "CldM");
        if (edit.changesState)
            EXPECT_NE(saved, damaged) << "the edited layout is the state";
        else
            EXPECT_EQ(saved, damaged) << "the host's own state, as it came";
    }
}

// ---- copy and paste between editors and other programs ----

// The layout of a state chunk the host saved (an 8-byte header, then the
// layout file compressed): its text, and how many modules of each type it
// holds.
struct SavedLayout {
    std::string text;
    std::map<std::string, int> types;
};

// How many modules of each type a layout's text holds.
std::map<std::string, int> moduleTypes(const std::string& text)
{
    std::map<std::string, int> types;
    const std::regex module(R"re(<Modlet id="[^"]*" type="([^"]*)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), module); it != std::sregex_iterator(); ++it)
        ++types[(*it)[1]];
    return types;
}

SavedLayout savedLayout(const std::string& path)
{
    SavedLayout out;
    std::ifstream f(path, std::ios::binary);
    const std::string chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int32_t length = 0;
    if (chunk.size() < 8 || chunk.compare(0, 4, "CldM") != 0)
        return out;
    std::memcpy(&length, chunk.data() + 4, 4);
    if (length <= 0)
        return out;
    std::string text(static_cast<size_t>(length), '\0');
    uLongf size = static_cast<uLongf>(length);
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, reinterpret_cast<const Bytef*>(chunk.data() + 8),
                   static_cast<uLong>(chunk.size() - 8)) != Z_OK)
        return out;
    text.resize(size);
    out.types = moduleTypes(text);
    out.text = std::move(text);
    return out;
}

// An editor inside its host window, where the window is on the screen.
struct EditorAt {
    Window host = 0;
    int x = 0, y = 0;
};

// The editor drawn in its host window: the canvas's background away from
// the boxes, the menus over the host window's black at the top.
bool editorShown(Display* d, const EditorAt& e)
{
    return taviro::test::waitUntil(std::chrono::seconds(60), [&] {
        const taviro::test::Image shot = taviro::test::capture(d, e.host);
        return shot.width >= 800 && shot.height > 300 && shot.at(100, 300) == std::vector<int>{34, 38, 46} &&
               shot.at(400, 5) != std::vector<int>{0, 0, 0} && shot.at(400, 5) != shot.at(400, 300);
    });
}

// The host windows of a host with two instances ("modlet-host" and
// "modlet-host 2"), apart on the screen with the manager's frame around
// each, every editor drawn; what went wrong, or nothing.
std::string twoEditorsApart(Display* d, EditorAt (&at)[2])
{
    const char* names[2] = {"modlet-host", "modlet-host 2"};
    const int places[2][2] = {{0, 0}, {440, 380}};
    for (int i = 0; i < 2; ++i) {
        at[i].host = waitForWindow(d, names[i], 60.0);
        if (at[i].host == 0)
            return std::string(names[i]) + " never showed";
    }
    for (int i = 0; i < 2; ++i) {
        XMoveWindow(d, at[i].host, places[i][0], places[i][1]);
        XSync(d, False);
        if (!taviro::test::waitUntil(std::chrono::seconds(10), [&] {
                return screenOrigin(d, at[i].host, at[i].x, at[i].y) && std::abs(at[i].x - places[i][0]) < 30 &&
                       std::abs(at[i].y - places[i][1]) < 30;
            }))
            return std::string(names[i]) + " did not move";
        if (!editorShown(d, at[i]))
            return std::string(names[i]) + "'s editor was never drawn";
    }
    return {};
}

// One of the two editors brought in front of the other, as a click on its
// title bar does.
bool inFront(Display* d, const EditorAt& e, const EditorAt& other)
{
    taviro::test::activate(d, e.host);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return taviro::test::waitUntil(std::chrono::seconds(5),
                                   [&] { return taviro::test::stackedAbove(d, e.host, other.host); });
}

// A box of the plug-in ("Taviro Modlet Plugin") belongs to the editor `e`:
// transient for its host window and in front of it. Answered with Return;
// a screenshot of the screen is kept as `shot`.
void expectBoxInFrontOf(Display* d, const EditorAt& e, const std::string& shot)
{
    const std::string box = "Taviro Modlet Plugin";
    const Window shown = waitForWindow(d, box, 120.0);
    ASSERT_NE(shown, 0u) << "no box came";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int w = 0, h = 0;
    windowPixels(d, DefaultRootWindow(d), w, h, shot);
    Window parent = 0;
    EXPECT_TRUE(XGetTransientForHint(d, shown, &parent));
    EXPECT_EQ(parent, e.host);
    EXPECT_TRUE(taviro::test::stackedAbove(d, shown, e.host)) << "the box is behind its editor";
    pressKey(d, XK_Return);
    for (int i = 0; i < 100 && viewableNamed(d, DefaultRootWindow(d), box); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(viewableNamed(d, DefaultRootWindow(d), box), 0u) << "the box did not go";
}

// Two instances of the effect build in a GTK 2 host shaped like Qtractor
// (GTK 2 loaded, the host's loop on GLib's default main context), their
// editors apart on a display of their own under a window manager.
class TwoEditorsInAGtk2Host {
public:
    explicit TwoEditorsInAGtk2Host(const std::string& name)
        : background_(name, preloadGtk2, "modletvst",
                      "--editor --instances 2 --seconds 0 --hold 90 --host-toolkit gtk2 --edit-idle-only "
                      "--idle-every 0.1",
                      true)
    {
    }
    // What went wrong, or nothing; then display() and at hold them.
    std::string open()
    {
        display_ = background_.connect();
        return display_ ? twoEditorsApart(display_, at) : "the host's display never came";
    }
    Display* display() const { return display_; }
    // Closes both host windows; the host's run.
    const RunResult& close()
    {
        for (const EditorAt& e : at)
            taviro::test::askToClose(display_, e.host);
        XCloseDisplay(display_);
        display_ = nullptr;
        return background_.finish();
    }
    EditorAt at[2];

private:
    HostOnItsOwnDisplay background_;
    Display* display_ = nullptr;
};

// Two instances in a GTK 2 host shaped like Qtractor (GTK 2 loaded, the
// host's loop on GLib's default main context): a box asked for from either
// editor's Edit menu (Scan groups, Scan plugins) belongs to that editor,
// transient for its host window and in front of it, never on the other
// instance's editor. Screenshots: boxes-of-two-editors-*.png.
TEST(EditorInHost, InAGtk2HostABoxAskedFromEitherOfTwoEditorsIsInFrontOfThatEditor)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const taviro::test::QuietXErrors quiet;
    TwoEditorsInAGtk2Host host("boxes-of-two-editors");
    ASSERT_EQ(host.open(), "");
    Display* d = host.display();
    const EditorAt(&editors)[2] = host.at;
    // The Edit menu's items counted from its end: Scan groups, then Scan
    // plugins above it.
    const struct {
        const char* item;
        int ups;
    } asks[] = {{"scan-groups", 4}, {"scan-plugins", 5}};
    for (const auto& ask : asks)
        for (int i = 0; i < 2; ++i) {
            const EditorAt& e = editors[i];
            SCOPED_TRACE(std::string(ask.item) + " from editor " + std::to_string(i + 1));
            ASSERT_TRUE(inFront(d, e, editors[1 - i]));
            click(d, e.x + 61, e.y + 13);
            for (int k = 0; k < ask.ups; ++k)
                pressKey(d, XK_Up);
            pressKey(d, XK_Return);
            expectBoxInFrontOf(d, e, std::string("boxes-of-two-editors-") + ask.item + "-" + std::to_string(i + 1));
        }
    const RunResult& result = host.close();
    EXPECT_EQ(result.status, 0) << result.output;
}

// A box asked for once the dialog pressed last has gone belongs to the
// editor that dialog was over. Save As from either of two editors into a
// folder where no file can be made (/proc): the file dialog, answered with
// Return, closes, then the save fails, and its box is transient for that
// editor's host window and in front of it, never on the other editor.
// Screenshots: box-after-dialog-*.png.
TEST(EditorInHost, InAGtk2HostABoxAfterTheDialogPressedLastHasGoneIsInFrontOfThatDialogsEditor)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const taviro::test::QuietXErrors quiet;
    TwoEditorsInAGtk2Host host("box-after-dialog");
    ASSERT_EQ(host.open(), "");
    Display* d = host.display();
    const EditorAt(&editors)[2] = host.at;
    // The second editor first: a box that lost its way lands on the first.
    for (int i : {1, 0}) {
        const EditorAt& e = editors[i];
        SCOPED_TRACE("Save As from editor " + std::to_string(i + 1));
        ASSERT_TRUE(inFront(d, e, editors[1 - i]));
        // File > Save As, the second item from the menu's end.
        click(d, e.x + 22, e.y + 13);
        pressKey(d, XK_Up);
        pressKey(d, XK_Up);
        pressKey(d, XK_Return);
        const Window chooser = waitForWindow(d, "Select a file", 60.0);
        ASSERT_NE(chooser, 0u) << "no file dialog came";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        taviro::test::pressKey(d, XK_Control_L, XK_a);
        taviro::test::typeText(d, "/proc/modlet-box.modlet");
        pressKey(d, XK_Return);
        ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10),
                                            [&] { return viewableNamed(d, DefaultRootWindow(d), "Select a file") == 0; }))
            << "the file dialog stayed";
        expectBoxInFrontOf(d, e, "box-after-dialog-" + std::to_string(i + 1));
    }
    const RunResult& result = host.close();
    EXPECT_EQ(result.status, 0) << result.output;
}

// Two instances in that GTK 2 host, the first editor's layout with two
// module windows shown: closed from its frame, after work in the other
// editor, and opened again by the host, three times, its host window then
// activated as a task bar does and the pointer over its canvas, the
// editor takes the next key (Ctrl+A selects every box) with no click
// first, and the toolkit reports no misuse of a widget (the host's output
// is checked for criticals); the other editor draws its boxes as before,
// their titles readable. Screenshots: keys-after-reopen-N.png.
TEST(EditorInHost, InAGtk2HostTheKeysReachTheEditorAfterItReopens)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string layout = synthWithWindowsShown({"Filter", "Gain"}, "keys-after-reopen");
    ASSERT_FALSE(layout.empty());
    constexpr int reopens = 3;
    HostOnItsOwnDisplay background("keys-after-reopen", preloadGtk2, "modletvsti",
                                   "--layout " + ::quoted(layout) + " --editor --instances 2 --seconds 0 --hold 120 " +
                                       "--reopen-on-close --reopens " + std::to_string(reopens) +
                                       " --host-toolkit gtk2 --edit-idle-only --idle-every 0.1",
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    const Window host = editor.hostWindow;
    // The windows of the first editor's: transient for its host window
    // (the other instance shows the same layout).
    auto shownOfTheFirst = [&] {
        int n = 0;
        for (const taviro::test::Found& f : taviro::test::allWindows(d)) {
            Window parent = 0;
            const std::string t = taviro::test::title(d, f.window);
            if ((t == "Filter" || t == "Gain") && taviro::test::viewable(d, f.window) &&
                XGetTransientForHint(d, f.window, &parent) && parent == host)
                ++n;
        }
        return n;
    };
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] { return shownOfTheFirst() == 2; }))
        << "the first editor's windows never showed";
    // The other editor's canvas where no window of the first lies over it:
    // its boxes as they are drawn now.
    const Window other = waitForWindow(d, "modlet-host 2", 10.0);
    ASSERT_NE(other, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto otherCanvas = [&] {
        const taviro::test::Image shot = taviro::test::capture(d, other);
        std::vector<int> pixels;
        for (int y = 40; y < std::min(shot.height, 360); ++y)
            for (int x = 0; x < std::min(shot.width, 760); ++x)
                for (int c : shot.at(x, y))
                    pixels.push_back(c);
        return pixels;
    };
    int otherX = 0, otherY = 0;
    ASSERT_TRUE(screenOrigin(d, other, otherX, otherY));
    // Worked in last before the first editor closes: its canvas is the one
    // drawn last.
    auto workInTheOther = [&] {
        click(d, otherX + emptyCanvas.x, otherY + emptyCanvas.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    };
    workInTheOther();
    const std::vector<int> otherBefore = otherCanvas();
    ASSERT_FALSE(otherBefore.empty());
    for (int round = 1; round <= reopens; ++round) {
        SCOPED_TRACE("reopen " + std::to_string(round));
        workInTheOther();
        // Closed from its frame's close box, as Alt+F4 closes it.
        taviro::test::askToClose(d, host);
        ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10), [&] { return shownOfTheFirst() == 0; }))
            << "the windows stayed while the editor was closed";
        ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was not drawn again";
        ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] { return shownOfTheFirst() == 2; }))
            << "the windows did not come back";
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        taviro::test::activate(d, host);
        int x = 0, y = 0;
        ASSERT_TRUE(screenOrigin(d, host, x, y));
        XTestFakeMotionEvent(d, -1, x + emptyCanvas.x, y + emptyCanvas.y, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const bool taken = taviro::test::keyChangesCanvas(d, host, XK_Control_L, XK_a);
        int w = 0, h = 0;
        windowPixels(d, DefaultRootWindow(d), w, h, "keys-after-reopen-" + std::to_string(round));
        EXPECT_TRUE(taken) << "Ctrl+A after the reopen selected nothing";
        EXPECT_TRUE(otherCanvas() == otherBefore) << "the other editor's canvas is drawn otherwise";
    }
    taviro::test::askToClose(d, host);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    EXPECT_EQ(result.status, 0) << result.output;
}

// A host the keys are tried in: modlet-host's options for its shape.
struct KeysHost {
    const char* name;
    bool gtk2;
    const char* options;
};

void PrintTo(const KeysHost& h, std::ostream* out) { *out << h.name; }

class KeysAfterActivation : public testing::TestWithParam<KeysHost> {};

// The editor's host window activated without a click in its canvas, the
// gain's window holding the keys before: by a click on the host window's
// title bar (the pointer left there), and by the window manager as a task
// bar asks it to (the pointer left over the gain's window). Each time
// Ctrl+A selects every box and Ctrl+D copies them all, so the layout saved
// at the end holds four of each of the synth's modules (the host's inputs
// and outputs stay one).
// Screenshots: keys-after-activation-HOST-WAY.png.
TEST_P(KeysAfterActivation, TheCanvasTakesTheKeysOnceTheEditorsWindowIsActivated)
{
    const KeysHost& h = GetParam();
    if (h.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string run = std::string("keys-after-activation-") + h.name;
    const std::filesystem::path dir = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / run;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string chunk = (dir / "layout.chunk").string();
    HostOnItsOwnDisplay background(run, h.gtk2 ? preloadGtk2 : std::string(), "modletvsti",
                                   synthLayout() + " --editor --seconds 0 --hold 120 --save-chunk " + quoted(chunk) +
                                       " " + h.options,
                                   true);
    const taviro::test::QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    const Window host = editor.hostWindow;
    const Window gain = openModuleWindow(d, editor.x, editor.y, gainTitle, "Gain");
    ASSERT_NE(gain, 0u) << "the gain's window never opened";
    const struct {
        const char* way;
        std::function<void()> activate;
    } ways[] = {
        {"title-bar",
         [&] {
             for (const ScreenFrame& f : screenFrames(d))
                 if (f.name == "modlet-host" && f.titleBar.height > 0)
                     click(d, f.titleBar.x + f.titleBar.width / 2, f.titleBar.y + f.titleBar.height / 2);
         }},
        {"window-manager",
         [&] {
             const ScreenRect r = screenRect(d, gain);
             XTestFakeMotionEvent(d, -1, r.x + r.width / 2, r.y + r.height / 2, 0);
             XSync(d, False);
             taviro::test::activate(d, host);
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        taviro::test::activate(d, gain);
        ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10), [&] { return taviro::test::focusInside(d, gain); }))
            << "the gain's window never took the keys";
        w.activate();
        ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10), [&] { return taviro::test::focusInside(d, host); }))
            << "the host window was not activated";
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const bool selected = taviro::test::keyChangesCanvas(d, host, XK_Control_L, XK_a);
        const bool copied = taviro::test::keyChangesCanvas(d, host, XK_Control_L, XK_d);
        int width = 0, height = 0;
        windowPixels(d, DefaultRootWindow(d), width, height, run + "-" + w.way);
        EXPECT_TRUE(selected) << "Ctrl+A selected nothing";
        EXPECT_TRUE(copied) << "Ctrl+D copied nothing";
    }
    taviro::test::askToClose(d, host);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    ASSERT_EQ(result.status, 0) << result.output;
    std::ifstream in(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet");
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const SavedLayout saved = savedLayout(chunk);
    ASSERT_FALSE(saved.text.empty()) << "no layout saved";
    const std::map<std::string, int> before = moduleTypes(original);
    ASSERT_EQ(before.size(), 9u);
    // The host's inputs and outputs are the layout's one of a kind.
    for (const auto& [type, n] : before)
        EXPECT_EQ(saved.types.count(type) ? saved.types.at(type) : 0, type == "SlaveDuplex_0" ? n : 4 * n) << type;
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, KeysAfterActivation,
    testing::Values(KeysHost{"modlethost", false, ""},
                    KeysHost{"Gtk2AsQtractor", true, "--host-toolkit gtk2 --edit-idle-only --idle-every 0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

class ClosedWindowOverSaves : public testing::TestWithParam<HostToolkit> {};

// The filter's window opened with a double click on its box and closed with
// its close box, then the editor closed and opened again in the same host,
// the window opened and closed once more, and the host's state saved as it
// ends; the host started again on that state, three times: the window opens
// every time at the size it first had, its frame's and its client's (it came
// back 2 pixels narrower and a pixel lower at each save and reopen: a closed
// window was stored at its client's size, a shown one at its frame's).
// Screenshots: closed-window-size-TOOLKIT-RUN.png.
TEST_P(ClosedWindowOverSaves, AClosedModuleWindowOpensAgainAtItsSizeAfterEachSaveAndReopen)
{
    const HostToolkit& toolkit = GetParam();
    if (toolkit.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string name = std::string("closed-window-size-") + toolkit.name;
    const std::filesystem::path dir = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string options = toolkit.gtk2 ? " --host-toolkit gtk2 --edit-idle-only --idle-every 0.1"
                                             : " --host-toolkit gtk3";
    // The window's frame and client, at each open.
    std::vector<std::pair<ScreenRect, ScreenRect>> seen;
    std::string state = synthLayout();
    constexpr int runs = 4;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string saved = (dir / ("state-" + std::to_string(run) + ".chunk")).string();
        HostOnItsOwnDisplay background(name + "-" + std::to_string(run), toolkit.gtk2 ? preloadGtk2 : std::string(),
                                       "modletvsti",
                                       state + " --editor --seconds 0 --hold 120 --reopen-on-close --reopens 1 "
                                               "--save-chunk " +
                                           quoted(saved) + options,
                                       true);
        const taviro::test::QuietXErrors quiet;
        const DrawnEditor editor = drawnEditor(background);
        ASSERT_EQ(editor.failure, "");
        Display* d = editor.d;
        for (int open = 0; open < 2; ++open) {
            SCOPED_TRACE(open == 0 ? "at the start" : "after the editor opened again");
            int x = 0, y = 0;
            const Window host = waitForWindow(d, "modlet-host", 20.0);
            ASSERT_NE(host, 0u) << "no host window";
            ASSERT_TRUE(screenOrigin(d, host, x, y));
            const Window filter = openModuleWindow(d, x, y, filterTitle, "Filter");
            ASSERT_NE(filter, 0u) << "the filter's window did not open";
            // Framed and placed by the manager.
            std::optional<ScreenFrame> framed;
            ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] {
                for (const ScreenFrame& f : screenFrames(d))
                    if (f.name == "Filter" && f.titleBar.height > 0)
                        framed = f;
                return framed.has_value();
            })) << "the filter's window was never framed";
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            for (const ScreenFrame& f : screenFrames(d))
                if (f.name == "Filter")
                    framed = f;
            seen.emplace_back(framed->frame, screenRect(d, filter));
            int w = 0, h = 0;
            windowPixels(d, DefaultRootWindow(d), w, h,
                         name + "-" + std::to_string(run) + (open == 0 ? "" : "-reopened"));
            taviro::test::askToClose(d, filter);
            ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10), [&] {
                return viewableNamed(d, DefaultRootWindow(d), "Filter") == 0;
            })) << "the filter's window did not close";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Closed and opened again by its host window's close (the
            // first), then ended by the second, its state saved.
            const Window before = editorIn(d, host);
            taviro::test::askToClose(d, host);
            if (open == 0) {
                ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] {
                    const Window now = editorIn(d, host);
                    return now != 0 && now != before && editorDrawn(d, 1.0);
                })) << "the editor was not drawn again";
            }
        }
        XCloseDisplay(d);
        const RunResult& result = background.finish();
        ASSERT_EQ(result.status, 0) << result.output;
        const SavedLayout layout = savedLayout(saved);
        ASSERT_FALSE(layout.text.empty()) << "no state saved";
        state = "--load-chunk " + quoted(saved);
    }
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE("open " + std::to_string(i));
        EXPECT_EQ(seen[i].first.width, seen[0].first.width) << "the frame's width";
        EXPECT_EQ(seen[i].first.height, seen[0].first.height) << "the frame's height";
        EXPECT_EQ(seen[i].second.width, seen[0].second.width) << "the client's width";
        EXPECT_EQ(seen[i].second.height, seen[0].second.height) << "the client's height";
    }
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClosedWindowOverSaves,
                         testing::Values(HostToolkit{"Gtk3", false}, HostToolkit{"Gtk2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the pointer goes off the editor after the click in its canvas.
enum class PointerAway { fileDialog, desktop, titleBar };

struct KeysAway {
    KeysHost host;
    PointerAway way;
    const char* wayName;
};

void PrintTo(const KeysAway& k, std::ostream* out) { *out << k.host.name << "-" << k.wayName; }

class KeysWithThePointerAway : public testing::TestWithParam<KeysAway> {};

// A click in the editor's canvas, then the pointer off the editor without
// a click, the host's window keeping the focus the window manager gave it:
// where the file dialog's Open button was once it opened a layout (GTK 3's
// dialog is larger than the editor, GTK 2's is dragged aside first), on
// the desktop, or on the host window's title bar. Ctrl+A then selects
// every box, Ctrl+C puts them on the display's clipboard in place of
// another program's selection, Delete takes them off the canvas and Ctrl+Z
// brings them back, so the layout saved at the end holds each of the
// synth's modules once. (The keys went to the host's window while the
// pointer was off the editor.) Screenshots: keys-pointer-away-HOST-WAY.png.
TEST_P(KeysWithThePointerAway, SelectCopyDeleteAndUndoActOnTheCanvas)
{
    const KeysHost& h = GetParam().host;
    const PointerAway way = GetParam().way;
    if (!taviro::test::xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    if (h.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    using namespace taviro::test;
    const std::string run = std::string("keys-pointer-away-") + h.name + "-" + GetParam().wayName;
    const std::filesystem::path dir = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / run;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string chunk = (dir / "layout.chunk").string();
    const std::string layout = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/synth.modlet";
    HostOnItsOwnDisplay background(run, h.gtk2 ? preloadGtk2 : std::string(), "modletvsti",
                                   synthLayout() + " --editor --seconds 0 --hold 120 --window-at 0,0 --save-chunk " +
                                       quoted(chunk) + " " + h.options,
                                   true);
    const QuietXErrors quiet;
    const DrawnEditor editor = drawnEditor(background);
    ASSERT_EQ(editor.failure, "");
    Display* d = editor.d;
    const Window host = editor.hostWindow;
    const std::string display = background.displayName();
    const ScreenRect client = screenRect(d, host);
    std::string seen;
    const OtherProgramsClipboard other(display, std::string(MODLET_GUI_TEST_DATA) + "/selection-from-elsewhere.xml");
    ASSERT_TRUE(clipboardHolds(display, {"id=\"Elsewhere\""}, {}, seen)) << seen;
    clickAt(d, client.x + emptyCanvas.x, client.y + emptyCanvas.y);
    settledCanvas(d, host);
    if (way == PointerAway::fileDialog) {
        taviro::test::pressKey(d, XK_Control_L, XK_o);
        ASSERT_EQ(openThroughTheFileDialog(d, {client.x, client.y, client.width, client.height}, layout,
                                           run + "-dialog.png"),
                  "");
        ASSERT_TRUE(editorDrawn(d, 30.0)) << "the editor was not drawn after the open";
    } else if (way == PointerAway::desktop) {
        XTestFakeMotionEvent(d, -1, client.x + client.width + 150, client.y + client.height + 150, 0);
    } else {
        for (const ScreenFrame& f : screenFrames(d))
            if (f.name == "modlet-host" && f.titleBar.height > 0)
                XTestFakeMotionEvent(d, -1, f.titleBar.x + f.titleBar.width / 2, f.titleBar.y + f.titleBar.height / 2,
                                     0);
    }
    XSync(d, False);
    ASSERT_TRUE(pointerOff(d, {client.x, client.y, client.width, client.height})) << "the pointer is over the editor";
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return focusInside(d, host); }))
        << "the host's window is not the active one";
    // Drawn as they were before the selection once the deletion is undone
    // (the host's inputs and outputs are not deleted).
    const int boxes = boxTitlesShown(settledCapture(d, host, std::chrono::seconds(5)));
    const bool selected = keyChangesCanvas(d, host, XK_Control_L, XK_a);
    taviro::test::pressKey(d, XK_Control_L, XK_c);
    const bool copied =
        clipboardHolds(display, {"<ModletSelection", "displayName=\"Filter\"", "displayName=\"Gain\""}, {"Elsewhere"}, seen);
    const bool deleteChanged = keyChangesCanvas(d, host, NoSymbol, XK_Delete);
    const int left = boxTitlesShown(settledCapture(d, host, std::chrono::seconds(5)));
    const bool undoChanged = keyChangesCanvas(d, host, XK_Control_L, XK_z);
    const int back = boxTitlesShown(settledCapture(d, host, std::chrono::seconds(5)));
    keepScreenshot(capture(d, DefaultRootWindow(d)), run + ".png");
    EXPECT_TRUE(selected) << "Ctrl+A selected nothing";
    EXPECT_TRUE(copied) << "after Ctrl+A and Ctrl+C the clipboard held:\n" << seen;
    EXPECT_TRUE(deleteChanged && left < boxes) << "Delete left the boxes: " << left << " of " << boxes;
    EXPECT_TRUE(undoChanged && back == boxes) << "Ctrl+Z did not bring them back: " << back << " of " << boxes;
    askToClose(d, host);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    ASSERT_EQ(result.status, 0) << result.output;
    const SavedLayout saved = savedLayout(chunk);
    ASSERT_FALSE(saved.text.empty()) << "no layout saved";
    std::ifstream in(layout);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved.types, moduleTypes(original));
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

const KeysHost keysHosts[] = {
    {"modlethost", false, ""},
    {"Gtk2AsQtractor", true, "--host-toolkit gtk2 --edit-idle-only --idle-every 0.1"},
};

INSTANTIATE_TEST_SUITE_P(
    HostsAndWays, KeysWithThePointerAway,
    testing::Values(KeysAway{keysHosts[0], PointerAway::fileDialog, "file-dialog"},
                    KeysAway{keysHosts[0], PointerAway::desktop, "desktop"},
                    KeysAway{keysHosts[0], PointerAway::titleBar, "title-bar"},
                    KeysAway{keysHosts[1], PointerAway::fileDialog, "file-dialog"},
                    KeysAway{keysHosts[1], PointerAway::desktop, "desktop"},
                    KeysAway{keysHosts[1], PointerAway::titleBar, "title-bar"}),
    [](const auto& info) {
        std::string name = std::string(info.param.host.name) + "_" + info.param.wayName;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Two instances in a GTK 2 host shaped like Qtractor, their editors apart:
// About (from the Help menu) and Group Properties (Ctrl+G on a box) asked
// from either editor open centred on that editor, whatever the other's
// place. Screenshots: dialogs-of-two-editors-*.png.
TEST(EditorInHost, InAGtk2HostAboutAndGroupPropertiesOpenCentredOnTheEditorThatAsked)
{
    if (!std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const taviro::test::QuietXErrors quiet;
    TwoEditorsInAGtk2Host host("dialogs-of-two-editors");
    ASSERT_EQ(host.open(), "");
    Display* d = host.display();
    const EditorAt(&editors)[2] = host.at;
    const struct {
        const char* title;
        std::function<void(const EditorAt&)> open;
        KeySym close;
    } dialogs[] = {
        {"About Taviro Modlet",
         [&](const EditorAt& at) {
             // About: the Help menu's last item.
             click(d, at.x + 165, at.y + 13);
             pressKey(d, XK_Up);
             pressKey(d, XK_Return);
         },
         XK_Return},
        {"Group Properties",
         [&](const EditorAt& at) {
             const taviro::test::Image shot = taviro::test::settledCapture(d, at.host, std::chrono::seconds(10));
             const auto box = taviro::test::boxTitle(shot);
             ASSERT_TRUE(box) << "no box on the canvas";
             click(d, shot.x + box->first, shot.y + box->second);
             taviro::test::pressKey(d, XK_Control_L, XK_g);
         },
         XK_Escape},
    };
    for (const auto& dialog : dialogs)
        for (int i = 0; i < 2; ++i) {
            const EditorAt& e = editors[i];
            SCOPED_TRACE(std::string(dialog.title) + " from editor " + std::to_string(i + 1));
            taviro::test::activate(d, e.host);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            dialog.open(e);
            const Window shown = waitForWindow(d, dialog.title, 20.0);
            ASSERT_NE(shown, 0u) << "no dialog came";
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            int w = 0, h = 0;
            windowPixels(d, DefaultRootWindow(d), w, h,
                         std::string("dialogs-of-two-editors-") + (dialog.title[0] == 'A' ? "about" : "group") + "-" +
                             std::to_string(i + 1));
            const ScreenRect r = screenRect(d, shown), editor = screenRect(d, e.host);
            // The manager's title bar and the rule that keeps a dialog's
            // top below the menu bar move it a little.
            EXPECT_NEAR(r.x + r.width / 2, editor.x + editor.width / 2, 30)
                << "the dialog at " << r.x << "," << r.y << " " << r.width << "x" << r.height << ", the editor at "
                << editor.x << "," << editor.y << " " << editor.width << "x" << editor.height;
            EXPECT_NEAR(r.y + r.height / 2, std::max(editor.y + editor.height / 2, 50 + r.height / 2), 30)
                << "the dialog at " << r.x << "," << r.y << " " << r.width << "x" << r.height << ", the editor at "
                << editor.x << "," << editor.y << " " << editor.width << "x" << editor.height;
            pressKey(d, dialog.close);
            ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10), [&] {
                return viewableNamed(d, DefaultRootWindow(d), dialog.title) == 0;
            })) << "the dialog did not go";
        }
    const RunResult& result = host.close();
    EXPECT_EQ(result.status, 0) << result.output;
}

// The editors of two instances of the synth layout, in one host process or
// in two on one display, each drawn in its host window and the second
// moved below the first: a selection copied in one is pasted in the other,
// both ways, by Ctrl+C and Ctrl+V and by the Edit menu, and the paste is an
// undo step of its own. What the editor copies is the selection document a
// plain reader of the clipboard (xclip) gets; a selection document another
// program put on the clipboard pastes into the editor. Each layout the
// host saves at the end holds what was pasted into it.
struct ClipboardHost {
    const char* name;
    bool twoProcesses;
    bool gtk2;
    const char* arguments;  // the host's shape, as the real hosts' are
};

void PrintTo(const ClipboardHost& c, std::ostream* out) { *out << c.name; }

class CopyAndPaste : public testing::TestWithParam<ClipboardHost> {};


TEST_P(CopyAndPaste, ACopyInOneEditorPastesInAnotherAndInOtherPrograms)
{
    const ClipboardHost& c = GetParam();
    if (!taviro::test::xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    if (c.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string run = std::string("copy-paste-") + c.name;
    const std::filesystem::path dir = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / run;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string chunkA = (dir / "a.chunk").string(), chunkB = c.twoProcesses ? (dir / "b.chunk").string()
                                                                                        : chunkA + ".2";
    const std::string outB = (dir / "b.out").string();
    const std::string options = synthLayout() + " --editor --seconds 0 --hold 120 " + c.arguments;
    const std::string environment = c.gtk2 ? preloadGtk2 : "";
    const std::string alongside =
        c.twoProcesses ? (environment.empty() ? "" : "env " + environment) + quoted(MODLET_HOST_EXE) + " --plugin " +
                             quoted(std::string(MODLET_PLUGIN_DIR) + "/modletvsti.so") + " " + options +
                             " --save-chunk " + quoted(chunkB) + " > " + quoted(outB) + " 2>&1; echo \"modlet-host exit $?\" >> " +
                             quoted(outB)
                       : std::string();
    HostOnItsOwnDisplay background(run, environment, "modletvsti",
                                   options + (c.twoProcesses ? "" : " --instances 2") + " --save-chunk " + quoted(chunkA),
                                   false, alongside);
    const std::string display = background.displayName();
    ASSERT_FALSE(display.empty());
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    const taviro::test::QuietXErrors quiet;

    // The two host windows: the second instance's is titled apart, the
    // second process's is the one it reports.
    EditorAt a, b;
    if (c.twoProcesses) {
        const std::regex opened(R"(editor open: host window (0x[0-9a-f]+))");
        std::smatch m;
        taviro::test::waitUntil(std::chrono::seconds(60), [&] {
            std::ifstream f(outB);
            const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (!std::regex_search(text, m, opened))
                return false;
            b.host = std::stoul(m[1].str(), nullptr, 16);
            return true;
        });
        ASSERT_NE(b.host, 0u) << "the second host's editor never opened";
        taviro::test::waitUntil(std::chrono::seconds(60), [&] {
            for (const taviro::test::Found& f : taviro::test::allWindows(d))
                if (f.window != b.host && taviro::test::title(d, f.window) == "modlet-host" &&
                    taviro::test::viewable(d, f.window))
                    a.host = f.window;
            return a.host != 0;
        });
    } else {
        a.host = waitForWindow(d, "modlet-host", 60.0);
        b.host = waitForWindow(d, "modlet-host 2", 60.0);
    }
    ASSERT_NE(a.host, 0u) << "the first host window never showed";
    ASSERT_NE(b.host, 0u) << "the second host window never showed";
    // One above the other, wherever the host put them.
    XMoveWindow(d, a.host, 0, 0);
    XMoveWindow(d, b.host, 0, 610);
    XSync(d, False);
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10), [&] {
        return screenOrigin(d, b.host, b.x, b.y) && b.y == 610 && screenOrigin(d, a.host, a.x, a.y) && a.y == 0;
    }));
    ASSERT_TRUE(editorShown(d, a)) << "the first editor was never drawn";
    ASSERT_TRUE(editorShown(d, b)) << "the second editor was never drawn";
    const Window editorB = editorIn(d, b.host);

    using taviro::test::clickInEditor;
    using taviro::test::keyChangesCanvas;
    std::string seen;
    // A's gain copied: the clipboard's text is its selection document.
    clickInEditor(d, a.host, gainTitle.x, gainTitle.y);
    taviro::test::pressKey(d, XK_Control_L, XK_c);
    EXPECT_TRUE(taviro::test::clipboardHolds(display, {"<ModletSelection", "type=\"com.taviro.Gain\""}, {"BiquadFilter"}, seen))
        << "after a copy in the first editor the clipboard held:\n" << seen;

    // Pasted in B with Ctrl+V: a paste B's title marks.
    clickInEditor(d, b.host, emptyCanvas.x, emptyCanvas.y);
    EXPECT_TRUE(keyChangesCanvas(d, b.host, XK_Control_L, XK_v)) << "Ctrl+V in the second editor pasted nothing";
    EXPECT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10),
                                        [&] { return taviro::test::title(d, editorB) == "Untitled *"; }))
        << taviro::test::title(d, editorB);

    // B's filter copied, and pasted back in A from the Edit menu (A has no
    // history yet, its copy being no undo step: the menu's Undo and Redo
    // stay as the menu was made, both to be passed over).
    clickInEditor(d, b.host, filterTitle.x, filterTitle.y);
    taviro::test::pressKey(d, XK_Control_L, XK_c);
    EXPECT_TRUE(taviro::test::clipboardHolds(display, {"type=\"com.taviro.BiquadFilter\""}, {"com.taviro.Gain"}, seen))
        << "after a copy in the second editor the clipboard held:\n" << seen;
    clickInEditor(d, a.host, emptyCanvas.x, emptyCanvas.y);
    EXPECT_TRUE(taviro::test::editMenuChangesCanvas(d, a.host, 5)) << "Edit > Paste in the first editor pasted nothing";
    // Once more with Ctrl+V, and that paste undone with Ctrl+Z.
    EXPECT_TRUE(keyChangesCanvas(d, a.host, XK_Control_L, XK_v)) << "a second paste in the first editor";
    EXPECT_TRUE(keyChangesCanvas(d, a.host, XK_Control_L, XK_z)) << "the paste was not undone";

    // Another program's selection document, pasted in B.
    {
        const taviro::test::OtherProgramsClipboard other(display, std::string(MODLET_GUI_TEST_DATA) +
                                                                      "/selection-from-elsewhere.xml");
        EXPECT_TRUE(taviro::test::clipboardHolds(display, {"id=\"Elsewhere\""}, {}, seen)) << seen;
        clickInEditor(d, b.host, emptyCanvas.x, emptyCanvas.y);
        EXPECT_TRUE(keyChangesCanvas(d, b.host, XK_Control_L, XK_v)) << "another program's selection was not pasted";
    }
    // A name beyond ASCII (one character ISO-8859-1 holds, one it does
    // not) as a text editor writes it, in UTF-8: pasted in B; copied there
    // (the paste is the selection), it reads back as the same UTF-8; pasted
    // from there in A.
    const std::string accented = "G\xC3\xA4in \xE2\x82\xAC" "5";
    {
        const taviro::test::OtherProgramsClipboard other(display, std::string(MODLET_GUI_TEST_DATA) +
                                                                      "/selection-with-accents.xml");
        EXPECT_TRUE(taviro::test::clipboardHolds(display, {accented}, {}, seen)) << seen;
        clickInEditor(d, b.host, emptyCanvas.x, emptyCanvas.y);
        EXPECT_TRUE(keyChangesCanvas(d, b.host, XK_Control_L, XK_v)) << "the accented selection was not pasted";
        taviro::test::pressKey(d, XK_Control_L, XK_c);
        // The editor's own document says more than the other program's.
        EXPECT_TRUE(taviro::test::clipboardHolds(display, {"<ChannelConfig", "displayName=\"G\xC3\xA4in &#8364;5\""},
                                                 {}, seen))
            << "the accented paste, copied, made:\n" << seen;
        // Read by a reader that trusts the declaration, in the form a
        // reader asks for first and in the ISO-8859-1 one: the name as
        // written.
        for (const char* target : {"UTF8_STRING", "STRING"}) {
            const std::optional<std::string> text = taviro::test::clipboardText(display, target);
            ASSERT_TRUE(text.has_value()) << target;
            EXPECT_NE(taviro::test::strictXmlReading(*text).find("displayName=\"" + accented + "\""), std::string::npos)
                << target << ":\n" << *text;
        }
    }
    clickInEditor(d, a.host, emptyCanvas.x, emptyCanvas.y);
    EXPECT_TRUE(keyChangesCanvas(d, a.host, XK_Control_L, XK_v)) << "the accented module was not pasted in A";
    keepScreenshot(taviro::test::capture(d, DefaultRootWindow(d)), run + ".png");

    taviro::test::askToClose(d, a.host);
    if (c.twoProcesses)
        taviro::test::askToClose(d, b.host);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    ASSERT_EQ(result.status, 0) << result.output;
    // Where the host has a loop of its own, no copy or paste ran it inside
    // a call.
    const bool hostLoop = std::string(c.arguments).find("--glib-loop") != std::string::npos ||
                          std::string(c.arguments).find("--editor-thread") != std::string::npos;
    if (hostLoop) {
        EXPECT_NE(result.output.find("its own passes, 0 inside calls"), std::string::npos) << result.output;
    }
    if (c.twoProcesses) {
        std::ifstream f(outB);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("modlet-host exit 0"), std::string::npos) << text;
        EXPECT_EQ(text.find("Gtk-CRITICAL"), std::string::npos) << text;
        if (hostLoop) {
            EXPECT_NE(text.find("its own passes, 0 inside calls"), std::string::npos) << text;
        }
    }

    // A: its own gain, its filter and the one pasted from B (the second
    // paste undone), and the accented gain. B: its gain and A's, its own
    // filter, the other program's constant and gain with their link, and
    // the accented gain.
    const SavedLayout first = savedLayout(chunkA), second = savedLayout(chunkB);
    ASSERT_FALSE(first.text.empty()) << "no layout saved by the first host";
    ASSERT_FALSE(second.text.empty()) << "no layout saved by the second host";
    EXPECT_EQ(first.types.count("com.taviro.Gain") ? first.types.at("com.taviro.Gain") : 0, 2);
    EXPECT_EQ(first.types.count("com.taviro.BiquadFilter") ? first.types.at("com.taviro.BiquadFilter") : 0, 2);
    EXPECT_EQ(first.types.count("com.taviro.Constant") ? first.types.at("com.taviro.Constant") : 0, 1);
    EXPECT_EQ(second.types.count("com.taviro.Gain") ? second.types.at("com.taviro.Gain") : 0, 4);
    // Every character kept: layouts are written in ISO-8859-1.
    for (const SavedLayout* saved : {&first, &second})
        EXPECT_NE(saved->text.find("displayName=\"G\xE4in &#8364;5\""), std::string::npos) << saved->text;
    EXPECT_EQ(second.types.count("com.taviro.BiquadFilter") ? second.types.at("com.taviro.BiquadFilter") : 0, 1);
    EXPECT_EQ(second.types.count("com.taviro.Constant") ? second.types.at("com.taviro.Constant") : 0, 2);
    EXPECT_NE(second.text.find("displayName=\"Elsewhere\""), std::string::npos);
    EXPECT_NE(second.text.find("listenerId=\"ElsewhereLevel\""), std::string::npos) << "the pasted link";
    // A failed run keeps its files.
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

const ClipboardHost clipboardHosts[] = {
    {"TwoInstancesInOneProcess", false, false, ""},
    {"TwoProcesses", true, false, ""},
    // Ardour's way: GTK 2, the editor's calls from a thread of the host's
    // while its GTK loop runs on the main thread.
    {"TwoProcessesInGtk2HostsShapedLikeArdour", true, true, "--host-toolkit gtk2 --editor-thread --edit-idle-only"},
    // Qtractor's way: GTK 2 loaded, the host's loop on GLib's default main
    // context, every call on its main thread.
    {"TwoInstancesInAGLibLoopHostShapedLikeQtractor", false, true, "--glib-loop --edit-idle-only"},
};

INSTANTIATE_TEST_SUITE_P(EveryHostShape, CopyAndPaste, testing::ValuesIn(clipboardHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that looks at the clipboard from its own loop, as Qt hosts do
// (Qtractor, MusE): after a copy in the editor it asks for the clipboard's
// targets again and again, each time waiting for the answer with nothing
// else running, so our toolkit's loop does not run meanwhile. Every ask is
// answered in time, with the editor open and after it closed, and other
// programs read the copy and its targets at once.
struct AskingHost {
    const char* name;
    bool gtk2;
    const char* arguments;
};

void PrintTo(const AskingHost& c, std::ostream* out) { *out << c.name; }

class ClipboardAskedFromTheHostsLoop : public testing::TestWithParam<AskingHost> {};

TEST_P(ClipboardAskedFromTheHostsLoop, EveryAskAfterACopyIsAnsweredWithTheEditorOpenAndClosed)
{
    const AskingHost& c = GetParam();
    if (!taviro::test::xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    if (c.gtk2 && !std::filesystem::exists(std::string(MODLET_PLUGIN_DIR) + "/libmodletgui-gtk2.so"))
        GTEST_SKIP() << "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    const std::string run = std::string("clipboard-asked-") + c.name;
    HostOnItsOwnDisplay background(run, c.gtk2 ? preloadGtk2 : "", "modletvsti",
                                   synthLayout() +
                                       " --editor --seconds 0 --hold 120 --asks-clipboard --idle-after-close 2 "
                                       "--edit-idle-only --idle-every 0.1 " +
                                       c.arguments,
                                   false);
    const std::string display = background.displayName();
    ASSERT_FALSE(display.empty());
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    const taviro::test::QuietXErrors quiet;
    EditorAt a;
    a.host = waitForWindow(d, "modlet-host", 60.0);
    ASSERT_NE(a.host, 0u) << "the host window never showed";
    XMoveWindow(d, a.host, 0, 0);
    XSync(d, False);
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10),
                                        [&] { return screenOrigin(d, a.host, a.x, a.y) && a.y == 0; }));
    ASSERT_TRUE(editorShown(d, a)) << "the editor was never drawn";

    taviro::test::clickInEditor(d, a.host, gainTitle.x, gainTitle.y);
    taviro::test::pressKey(d, XK_Control_L, XK_c);
    std::string seen;
    EXPECT_TRUE(taviro::test::clipboardHolds(display, {"<ModletSelection", "type=\"com.taviro.Gain\""}, {}, seen))
        << "after a copy the clipboard held:\n" << seen;
    EXPECT_TRUE(taviro::test::clipboardOffersUtf8Within(d, std::chrono::milliseconds(500)))
        << "the clipboard's targets did not come within 0.5 s";

    taviro::test::askToClose(d, a.host);
    XCloseDisplay(d);
    const RunResult& result = background.finish();
    ASSERT_EQ(result.status, 0) << result.output;
    const std::regex asks(R"(clipboard asks: (\d+) answered \((\d+) with the editors closed\), (\d+) unanswered)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(result.output, m, asks)) << result.output;
    EXPECT_GT(std::stoi(m[1].str()), 0) << result.output;
    EXPECT_GT(std::stoi(m[2].str()), 0) << "no ask after the editor closed\n" << result.output;
    EXPECT_EQ(std::stoi(m[3].str()), 0) << "asks the clipboard left waiting for 0.5 s\n" << result.output;
}

const AskingHost askingHosts[] = {
    {"HostLoopOfItsOwn", false, ""},
    // Qtractor's way: GTK 2 loaded, the host's loop on GLib's default main
    // context.
    {"GLibLoopWithGtk2ShapedLikeQtractor", true, "--glib-loop"},
    {"Gtk3HostToolkit", false, "--host-toolkit gtk3"},
};

INSTANTIATE_TEST_SUITE_P(EveryHostShape, ClipboardAskedFromTheHostsLoop, testing::ValuesIn(askingHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- two editors in one process, one of them loading ----

// A layout of a host I/O module, a monitor and `gains` gains in a chain,
// the gains' boxes in fifteen stacks, five to a row, so that the canvas
// shows them at their full size.
std::pair<int, int> gainPlace(int i) { return {140 * (i % 5), -80 * ((i / 5) % 3)}; }
// Where the first stack's box title shows in an editor that opened that
// layout, from the editor's top left corner.
constexpr BoxTitle firstStack{330, 347};

std::string chainOfGains(int gains)
{
    std::string t = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout scaleFactor=\"-1\">\n"
                    "<ModletGroup id=\"DefaultLayout\" displayName=\"Chain\" zoom=\"1\" processingMode=\"process\" "
                    "version=\"1.0\">\n<Geometry x=\"-1\" y=\"-1\" w=\"0\" h=\"0\"/>\n"
                    "<Modlet id=\"HostIO\" type=\"SlaveDuplex_0\" displayName=\"Host I/O\" processingMode=\"process\">"
                    "<Geometry x=\"-400\" y=\"300\" w=\"0\" h=\"0\"/><ChannelConfig numSampleIn=\"2\" "
                    "numSampleOut=\"2\" numMidiIn=\"1\" numMidiOut=\"1\" numFreqIn=\"0\" numFreqOut=\"0\" "
                    "numMagIn=\"0\" numMagOut=\"0\"/></Modlet>\n"
                    "<Modlet id=\"Monitor\" type=\"com.taviro.AudioMonitor\" displayName=\"Monitor\" "
                    "processingMode=\"process\"><Geometry x=\"-400\" y=\"200\" w=\"0\" h=\"0\"/><ChannelConfig "
                    "numSampleIn=\"1\" numSampleOut=\"0\" numMidiIn=\"0\" numMidiOut=\"0\" numFreqIn=\"0\" "
                    "numFreqOut=\"0\" numMagIn=\"0\" numMagOut=\"0\"/></Modlet>\n";
    for (int i = 0; i < gains; ++i)
        t += "<Modlet id=\"Gain" + std::to_string(i) + "\" type=\"com.taviro.Gain\" displayName=\"Gain " +
             std::to_string(i) + "\" processingMode=\"process\"><Geometry x=\"" + std::to_string(gainPlace(i).first) +
             "\" y=\"" + std::to_string(gainPlace(i).second) + "\" w=\"0\" h=\"0\"/><ChannelConfig numSampleIn=\"2\" "
             "numSampleOut=\"2\" numMidiIn=\"0\" numMidiOut=\"0\" numFreqIn=\"0\" numFreqOut=\"0\" numMagIn=\"0\" "
             "numMagOut=\"0\"/></Modlet>\n";
    auto link = [&](const std::string& from, int fc, const std::string& to, int tc) {
        t += "<Link producerId=\"" + from + "\" producerChannel=\"" + std::to_string(fc) + "\" listenerId=\"" + to +
             "\" listenerChannel=\"" + std::to_string(tc) + "\"/>\n";
    };
    link("HostIO", 0, "Monitor", 0);
    for (int c = 0; c < 2; ++c) {
        link("HostIO", c, "Gain0", c);
        for (int i = 1; i < gains; ++i)
            link("Gain" + std::to_string(i - 1), c, "Gain" + std::to_string(i), c);
        link("Gain" + std::to_string(gains - 1), c, "HostIO", c);
    }
    return t + "</ModletGroup>\n</BoardLayout>\n";
}

// The text of one module's record in a saved layout (empty: none).
std::string moduleRecord(const std::string& layout, const std::string& id)
{
    const size_t at = layout.find("<Modlet id=\"" + id + "\"");
    const size_t end = at == std::string::npos ? at : layout.find("</Modlet>", at);
    return at == std::string::npos || end == std::string::npos ? std::string() : layout.substr(at, end - at);
}

// The id of the first module of the type in a saved layout.
std::string moduleOfType(const std::string& layout, const std::string& type)
{
    std::smatch m;
    return std::regex_search(layout, m, std::regex("<Modlet id=\"([^\"]*)\" type=\"" + type + "\""))
               ? m[1].str()
               : std::string();
}

// The first box place (x, y) of a module record.
std::pair<int, int> boxPlace(const std::string& record)
{
    std::smatch m;
    if (!std::regex_search(record, m, std::regex(R"re(<Geometry x="(-?[0-9.]+)" y="(-?[0-9.]+)")re")))
        return {INT32_MIN, INT32_MIN};
    return {static_cast<int>(std::lround(std::stod(m[1].str()))), static_cast<int>(std::lround(std::stod(m[2].str())))};
}

// A parameter's value in a module record (NaN: none).
double parameterIn(const std::string& record, int id)
{
    std::smatch m;
    if (!std::regex_search(record, m, std::regex("<Parameter id=\"" + std::to_string(id) + "\"[^>]*>([^<]*)<")))
        return std::nan("");
    return std::stod(m[1].str());
}

// Two instances of the synth layout in one process, as a DAW with the
// plug-in on two tracks, under a window manager. The first editor opens a
// layout of 10,005 modules by File > Open (Ctrl+O, the path typed into the
// file dialog, Return); while it loads, once the dialog has left the
// screen, a person types -5 into the second instance's Gain window, drags
// that editor's filter box, and drags a box of the loading editor's
// canvas. Once the load is over each is done (the states the host saves
// hold the gain's new value and the boxes' new places), none dropped.
// Screenshots: two-editors-load-*.png.
TEST(TwoEditorsInOneProcess, WhatAPersonDoesWhileTheOtherEditorLoadsIsDoneAfter)
{
    const std::string run = "two-editors-load";
    const std::filesystem::path dir = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / run;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    constexpr int gains = 10003;
    const std::filesystem::path big = dir / "chain.modlet";
    std::ofstream(big) << chainOfGains(gains);
    const std::string chunk = (dir / "a.chunk").string();
    HostOnItsOwnDisplay host(run, "", "modletvsti",
                             synthLayout() + " --editor --instances 2 --seconds 0 --hold 120 --save-chunk " +
                                 quoted(chunk),
                             true);
    Display* d = host.connect();
    ASSERT_NE(d, nullptr);
    const taviro::test::QuietXErrors quiet;
    EditorAt at[2];
    ASSERT_EQ(twoEditorsApart(d, at), "");
    const EditorAt &a = at[0], &b = at[1];
    const Window editorA = editorIn(d, a.host);
    auto loaded = [&] { return taviro::test::title(d, editorA).rfind("chain", 0) == 0; };

    // The second editor's Gain window, beside the first editor (where a
    // click on that one leaves it in view), its value box found.
    const Window gain = openModuleWindow(d, b.x, b.y, gainTitle, "Gain");
    ASSERT_NE(gain, 0u) << "the second editor's Gain window did not open";
    XMoveWindow(d, gain, 860, 40);
    XSync(d, False);
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(10),
                                        [&] { return std::abs(taviro::test::onScreen(d, gain).x - 860) < 30; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::vector<std::pair<int, int>> boxes =
        taviro::test::hand::entryBoxes(taviro::test::settledCapture(d, gain, std::chrono::seconds(5)));
    ASSERT_FALSE(boxes.empty()) << "the Gain window shows no value box";
    taviro::test::keepScreenshot(taviro::test::capture(d, DefaultRootWindow(d)), run + "-before.png");

    // The first editor's File > Open.
    taviro::test::clickAt(d, a.x + emptyCanvas.x, a.y + emptyCanvas.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    taviro::test::pressKey(d, XK_Control_L, XK_o);
    const Window chooser = waitForWindow(d, "Select a file", 30.0);
    ASSERT_NE(chooser, 0u) << "no file dialog came";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    taviro::test::typeText(d, big.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    taviro::test::pressKey(d, NoSymbol, XK_Return);
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20),
                                        [&] { return viewableNamed(d, DefaultRootWindow(d), "Select a file") == 0; }))
        << "the file dialog stayed";
    ASSERT_FALSE(loaded()) << "the layout was open before anything was done during its load";
    // The second editor: -5 typed into its gain's value box, its filter box
    // dragged 60 pixels down; then a box of the loading editor, where the
    // layout's first stack comes, dragged 60 pixels down.
    taviro::test::hand::typeInto(d, boxes.back(), "-5");
    taviro::test::pressKey(d, NoSymbol, XK_Return);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    taviro::test::dragFromTo(d, b.x + filterTitle.x, b.y + filterTitle.y, b.x + filterTitle.x,
                             b.y + filterTitle.y + 60);
    taviro::test::dragFromTo(d, a.x + firstStack.x, a.y + firstStack.y, a.x + firstStack.x, a.y + firstStack.y + 60);
    const bool stillLoading = !loaded();
    taviro::test::keepScreenshot(taviro::test::capture(d, DefaultRootWindow(d)), run + "-during.png");
    ASSERT_TRUE(taviro::test::waitUntil(std::chrono::seconds(120), loaded))
        << "the first editor never showed the layout (its title: " << taviro::test::title(d, editorA) << ")";
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    taviro::test::keepScreenshot(taviro::test::capture(d, DefaultRootWindow(d)), run + "-after.png");
    taviro::test::askToClose(d, a.host);
    XCloseDisplay(d);
    const RunResult& result = host.finish();
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_TRUE(stillLoading) << "the layout was open before the input ended: it came after the load";

    const SavedLayout savedA = savedLayout(chunk), savedB = savedLayout(chunk + ".2");
    ASSERT_FALSE(savedA.text.empty());
    ASSERT_FALSE(savedB.text.empty());
    // The second instance's modules were renamed apart from the first's.
    const std::string gainB = moduleRecord(savedB.text, moduleOfType(savedB.text, "com.taviro.Gain"));
    EXPECT_NEAR(parameterIn(gainB, 0), std::pow(10.0, -5.0 / 20.0), 1e-3) << gainB;
    const std::pair<int, int> filterB =
        boxPlace(moduleRecord(savedB.text, moduleOfType(savedB.text, "com.taviro.BiquadFilter")));
    EXPECT_NE(filterB, std::make_pair(10, 180)) << "the second editor's filter box did not move";
    // Every gain's box where the file put it but the one dragged (the whole
    // layout may stand elsewhere as it was opened).
    std::map<std::pair<int, int>, int> shifts;
    for (int i = 0; i < gains; ++i) {
        const std::pair<int, int> place = boxPlace(moduleRecord(savedA.text, "Gain" + std::to_string(i)));
        ++shifts[{place.first - gainPlace(i).first, place.second - gainPlace(i).second}];
    }
    int most = 0;
    for (const auto& [shift, n] : shifts)
        most = std::max(most, n);
    EXPECT_EQ(gains - most, 1) << "boxes of the loading editor the drag moved";
}

// The editor beside the engine's own threads while the host plays: what
// the user does in it reads and changes the layout only where no other
// thread changes it. Under the thread checker the host stops at the first
// report (its run then fails); in any build every edit lands. A paste of a
// step sequencer (a sync source, whose record the host's blocks publish)
// lands while the blocks run; copies and the pointer over the cables and
// ports read the modules' ports while the rebuild thread remakes them: the
// host resumes the plug-in at 1024 again and again while it plays blocks
// of 512, so the engine is asked for 512 after each resume, and the host
// gives no idle of its own (as Ardour and Qtractor) to make it in.
struct EngineRun {
    std::string failure;
    RunResult result;
};

// The host of the synth layout on a display of its own, the editor at the
// screen's top left corner, playing with `options` added; `steps` runs
// the test's input on it, then the host is asked to close. The display
// stays until the steps are over, also when the host ended before (it
// stops at the checker's first report).
EngineRun withEditorWhilePlaying(const std::string& name, const std::string& options,
                                 const std::function<void(Display*, const EditorAt&, const std::string&)>& steps)
{
    EngineRun out;
    const std::filesystem::path done = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / (name + "-done");
    std::filesystem::remove(done);
    const std::string keepDisplay =
        "i=0; while [ ! -e " + done.string() + " ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done";
    HostOnItsOwnDisplay background(name, "MODLET_LOG_STDERR=1 ", "modletvsti",
                                   synthLayout() + " --editor --seconds 0 --hold 120 --render --edit-idle-only " +
                                       options,
                                   false, keepDisplay);
    const std::string display = background.displayName();
    Display* d = display.empty() ? nullptr : XOpenDisplay(display.c_str());
    if (!d) {
        out.failure = "no connection to the host's display";
    } else {
        const taviro::test::QuietXErrors quiet;
        EditorAt e;
        e.host = waitForWindow(d, "modlet-host", 60.0);
        if (!e.host) {
            out.failure = "the host window never showed";
        } else {
            XMoveWindow(d, e.host, 0, 0);
            XSync(d, False);
            if (!taviro::test::waitUntil(std::chrono::seconds(10),
                                         [&] { return screenOrigin(d, e.host, e.x, e.y) && e.x == 0 && e.y == 0; }))
                out.failure = "the host window did not move";
            else if (!editorShown(d, e))
                out.failure = "the editor was never drawn";
            else
                steps(d, e, display);
            taviro::test::askToClose(d, e.host);
        }
        XCloseDisplay(d);
    }
    std::ofstream(done.string()).put('\n');
    out.result = background.finish();
    std::filesystem::remove(done);
    return out;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(EditorBesideTheEngine, StepSequencersPastedWhileTheHostPlaysAllLand)
{
    if (!taviro::test::xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    const std::filesystem::path dir = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / "paste-while-playing";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string chunk = (dir / "layout.chunk").string();
    constexpr int pastes = 6;
    const EngineRun run = withEditorWhilePlaying(
        "paste-while-playing", "--save-chunk " + quoted(chunk), [&](Display* d, const EditorAt& e, const std::string& display) {
            const taviro::test::OtherProgramsClipboard steps(display, std::string(MODLET_GUI_TEST_DATA) +
                                                                          "/selection-with-step-sequencer.xml");
            std::string seen;
            ASSERT_TRUE(taviro::test::clipboardHolds(display, {"type=\"com.taviro.MidiStepSequencer\""}, {}, seen)) << seen;
            taviro::test::clickInEditor(d, e.host, emptyCanvas.x, emptyCanvas.y);
            for (int i = 0; i < pastes; ++i)
                ASSERT_TRUE(taviro::test::keyChangesCanvas(d, e.host, XK_Control_L, XK_v))
                    << "paste " << i + 1 << " added nothing";
        });
    ASSERT_EQ(run.result.status, 0) << run.result.output;
    ASSERT_EQ(run.failure, "");
    const SavedLayout saved = savedLayout(chunk);
    ASSERT_FALSE(saved.text.empty()) << "no layout saved";
    EXPECT_EQ(saved.types.count("com.taviro.MidiStepSequencer") ? saved.types.at("com.taviro.MidiStepSequencer") : 0,
              1 + pastes);
    if (!HasFailure())
        std::filesystem::remove_all(dir);
}

TEST(EditorBesideTheEngine, CopiesAndThePointerOverCablesWhileTheRebuildThreadRebuilds)
{
    if (!taviro::test::xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    int copies = 0;
    const EngineRun run = withEditorWhilePlaying(
        "copy-hover-while-rebuilding", "--announce-block 1024 --block 512 --resume-every 0.5", [&](Display* d, const EditorAt& e, const std::string& display) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
            while (std::chrono::steady_clock::now() < until) {
                // The gain copied, then the pointer along the row of boxes,
                // over their ports and the cables between them.
                taviro::test::clickAt(d, e.x + gainTitle.x, e.y + gainTitle.y, 1, std::chrono::milliseconds(50));
                taviro::test::pressKey(d, XK_Control_L, XK_c);
                ++copies;
                for (int y = 184; y <= 212; y += 7)
                    for (int x = 100; x <= 720; x += 6) {
                        XTestFakeMotionEvent(d, -1, e.x + x, e.y + y, 0);
                        XSync(d, False);
                        std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    }
            }
            std::string seen;
            EXPECT_TRUE(taviro::test::clipboardHolds(display, {"<ModletSelection", "type=\"com.taviro.Gain\""}, {}, seen))
                << "after the copies the clipboard held:\n" << seen;
        });
    ASSERT_EQ(run.result.status, 0) << run.result.output;
    ASSERT_EQ(run.failure, "");
    EXPECT_GE(occurrences(run.result.output, "no idle pass rebuilt the engine: rebuilding it here"), 4u)
        << "the rebuild thread rebuilt too seldom beside " << copies << " copies\n" << run.result.output;
}

// What the host's threads do while a menu or a dialog of the editor is
// open, a person taking their time over it: the automation the processing
// thread plays, and a state asked for, the block size set again and a
// suspend and resume from a thread of the host's own. Told by modlet-host
// (--automate, --calls-every) with the times on the machine's steady clock.
struct HostThreadsTold {
    struct Call {
        std::string name;
        double began, returned;
    };
    struct Step {
        double made, heard;  // heard below 0: never
    };
    std::vector<Call> calls;
    std::vector<Step> steps;
};

HostThreadsTold hostThreadsTold(const std::string& output)
{
    HostThreadsTold told;
    const std::regex call(R"(host call (\w+) from ([0-9.]+) to ([0-9.]+) s)");
    const std::regex step(R"(automation step to [0-9.]+ at ([0-9.]+) s, (heard at ([0-9.]+) s|never heard))");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, call))
            told.calls.push_back({m[1].str(), std::stod(m[2].str()), std::stod(m[3].str())});
        else if (std::regex_search(line, m, step))
            told.steps.push_back({std::stod(m[1].str()), m[3].matched ? std::stod(m[3].str()) : -1.0});
    }
    return told;
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A menu or dialog of the editor opened with real input and left open; its
// name, and what opens it, in the editor at (x, y) of the screen: true once
// it shows.
struct Asking {
    const char* name;
    std::function<bool(Display*, int x, int y)> open;
};

// A window of the display viewable now that was not before.
bool newWindowShows(Display* d, const std::set<Window>& before)
{
    return taviro::test::waitUntil(std::chrono::seconds(10), [&] {
        for (Window w : taviro::test::viewableWindows(d))
            if (!before.count(w))
                return true;
        return false;
    });
}

// While the canvas's context menu, the find dialog (Ctrl+F) and the file
// dialog of File > Open (Ctrl+O) stand open, each for three seconds, the
// processing thread's automation is heard (the output's level follows each
// step while it is open) and the host's calls from a thread of its own
// (effGetChunk, effSetBlockSize, a suspend and a resume) return while it
// is open: the editor holds the layout for a change, not for a person.
// Screenshots: open-menu-*.png.
TEST(EditorBesideTheEngine, AutomationAndHostCallsGoOnWhileAMenuOrDialogOfTheEditorIsOpen)
{
    const std::string run = "open-menu";
    // The display stays until the steps are over, also when the host ended
    // before (under the thread checker it stops at the first report).
    const std::filesystem::path done = std::filesystem::path(MODLET_SCREENSHOT_DIR).parent_path() / (run + "-done");
    std::filesystem::remove(done);
    // The file dialog's settings stay in memory: the machine's settings
    // service has a thread of its own, racing the toolkit's, which the
    // thread checker would stop the host at.
    HostOnItsOwnDisplay host(run, "GSETTINGS_BACKEND=memory ", "modletvst",
                             "--layout " + quoted(std::string(MODLET_GUI_TEST_DATA) + "/effect-automated-gain.modlet") +
                                 " --in " + quoted(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/audio/tone.wav") +
                                 " --editor --seconds 0 --hold 120 --render --edit-idle-only --automate 0:0.25"
                                 " --calls-every 0.2",
                             true,
                             "i=0; while [ ! -e " + done.string() + " ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done");
    Display* d = host.connect();
    std::vector<std::pair<double, double>> opened;
    std::string failure;
    // What did not go as a person would do it; nothing when all did.
    auto steps = [&](const EditorAt& e) -> std::string {
        // Below the effect layout's boxes.
        const int canvasX = e.x + 400, canvasY = e.y + 450;
        auto dialogNamed = [&](const char* title, KeySym key) {
            taviro::test::clickAt(d, canvasX, canvasY);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            taviro::test::pressKey(d, XK_Control_L, key);
            return waitForWindow(d, title, 20.0) != 0;
        };
        const Asking askings[] = {
            {"canvas-menu",
             [&](Display*, int x, int y) {
                 const std::set<Window> before = taviro::test::viewableWindows(d);
                 XTestFakeMotionEvent(d, -1, x, y, 0);
                 XSync(d, False);
                 std::this_thread::sleep_for(std::chrono::milliseconds(150));
                 XTestFakeButtonEvent(d, 3, True, 0);
                 XTestFakeButtonEvent(d, 3, False, 0);
                 XSync(d, False);
                 return newWindowShows(d, before);
             }},
            {"find-dialog", [&](Display*, int, int) { return dialogNamed("Highlight modlet by name", XK_f); }},
            {"file-dialog", [&](Display*, int, int) { return dialogNamed("Select a file", XK_o); }},
        };
        for (const Asking& a : askings) {
            const std::set<Window> before = taviro::test::viewableWindows(d);
            if (!a.open(d, canvasX, canvasY))
                return std::string("the ") + a.name + " did not open";
            const double from = steadySeconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            taviro::test::keepScreenshot(taviro::test::capture(d, DefaultRootWindow(d)), run + "-" + a.name + ".png");
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            opened.push_back({from, steadySeconds()});
            // Closed as a person does: Escape, and the manager's close box
            // where a dialog keeps Escape for itself.
            taviro::test::pressKey(d, NoSymbol, XK_Escape);
            auto closed = [&] {
                for (Window w : taviro::test::viewableWindows(d))
                    if (!before.count(w) && taviro::test::title(d, w).rfind("modlet-host", 0) != 0)
                        return false;
                return true;
            };
            if (!taviro::test::waitUntil(std::chrono::seconds(5), closed))
                for (Window w : taviro::test::viewableWindows(d))
                    if (!before.count(w))
                        taviro::test::askToClose(d, w);
            if (!taviro::test::waitUntil(std::chrono::seconds(30), closed))
                return std::string("the ") + a.name + " stayed open";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return {};
    };
    if (!d) {
        failure = "no connection to the host's display";
    } else {
        const taviro::test::QuietXErrors quiet;
        EditorAt e;
        e.host = waitForWindow(d, "modlet-host", 60.0);
        if (!e.host) {
            failure = "the host window never showed";
        } else {
            XMoveWindow(d, e.host, 0, 0);
            XSync(d, False);
            if (!taviro::test::waitUntil(std::chrono::seconds(10),
                                         [&] { return screenOrigin(d, e.host, e.x, e.y) && e.y < 40; }))
                failure = "the host window did not move";
            else if (!editorShown(d, e))
                failure = "the editor was never drawn";
            else
                failure = steps(e);
            taviro::test::askToClose(d, e.host);
        }
        XCloseDisplay(d);
    }
    std::ofstream(done.string()).put('\n');
    const RunResult& result = host.finish();
    std::filesystem::remove(done);
    ASSERT_EQ(failure, "") << result.output;
    ASSERT_EQ(result.status, 0) << result.output;

    // What began while it was open, with a second to go, came back (was
    // heard) before it closed.
    const char* names[] = {"the canvas's context menu", "the find dialog", "the file dialog"};
    const HostThreadsTold told = hostThreadsTold(result.output);
    for (size_t i = 0; i < opened.size(); ++i) {
        const auto [from, until] = opened[i];
        int calls = 0, callsBack = 0, steps = 0, stepsHeard = 0;
        double longestMs = 0.0;
        for (const HostThreadsTold::Call& c : told.calls)
            if (c.began >= from && c.began <= until - 1.0) {
                ++calls;
                callsBack += c.returned < until;
                longestMs = std::max(longestMs, (c.returned - c.began) * 1000.0);
            }
        for (const HostThreadsTold::Step& s : told.steps)
            if (s.made >= from && s.made <= until - 1.0) {
                ++steps;
                stepsHeard += s.heard >= 0.0 && s.heard < until;
            }
        std::printf("%s open: host calls back while it was open %d of %d (longest %.1f ms), automation steps "
                    "heard %d of %d\n",
                    names[i], callsBack, calls, longestMs, stepsHeard, steps);
        EXPECT_GE(calls, 3) << names[i];
        EXPECT_EQ(callsBack, calls) << names[i] << ": host calls waited for the person";
        EXPECT_GE(steps, 3) << names[i];
        EXPECT_EQ(stepsHeard, steps) << names[i] << ": the automation stood still";
    }
}

}  // namespace
