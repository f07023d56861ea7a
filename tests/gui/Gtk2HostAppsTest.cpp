// The editor inside the real hosts Debian ships, each on a display of its
// own under openbox, with a JACK server on its dummy back end where the host
// needs one.
//
// Qtractor (Qt, with GTK 2 linked in) gets, where the machine has no ALSA
// sequencer, our stand-in for it preloaded (AlsaSequencerStandIn.cpp). A session file puts
// the plug-in on a track; a real double click on its entry in the track's
// plug-in list opens the editor as a musician opens it, which must come up
// inside Qtractor's editor window with the canvas drawn and usable (a double
// click on a box opens its module window). Qtractor's own close box closes
// the editor and another double click opens it again; closing Qtractor's
// main window then quits it with exit code 0, the editor still open.
// Screenshots: qtractor-editor.png and qtractor-editor-reopened.png. A
// window that opens with the editor (saved shown, or open when the editor
// closed) is transient for the editor's window Qtractor shows now and stays
// above it; with two instances, a box asked for from either editor is in
// front of that editor. Screenshots: qtractor-window-back-*.png,
// qtractor-box-*.png. A module window and a hosted plug-in's frame that
// open with the editor keep their sizes over six reopens
// (qtractor-window-size-*.png).
//
// Ardour (GTK 2) gets a session made by its own command-line Lua tool with
// the plug-in on a track; in its mixer a real double click on the plug-in
// opens the editor inside Ardour's plug-in window, the same checks follow,
// a layout is opened from the editor's Open, and Ardour quits through its
// own Quit key. Screenshots: ardour-editor.png, ardour-opened.png. A
// session saved with an edited layout is opened again twice: with the
// editor closed at save (opened from the mixer strip once loaded) and open
// at save (Ardour opens it while it loads the session, calling from its
// plug-in thread before its loop runs); Ardour keeps running, plays, saves
// and quits with 0 both times, its plug-in window at the size it was saved
// with. Screenshots: ardour-reopened.png, ardour-reopened-open.png.
//
// In both hosts a box dragged on the canvas is an edit the host must hear
// of: the session reads as modified (Qtractor's title and Save, Ardour's
// starred title), again after the host saved it, and quitting asks to save.
// So do other kinds of edit made by hand (EditsByHand.h: a value in the host
// I/O window, a module window moved, a rename, a colour), one after another
// with a save between, and a module window opened does not. Screenshots:
// qtractor-modified.png, ardour-modified.png, the hosts' questions and
// HOST-edit-KIND.png.
//
// In both hosts the status row and a stereo mixer's meters follow the
// host's transport, played and stopped with its own Space key: in Qtractor
// (which calls process only while it plays) white noise of the layout's
// own, in Ardour (which calls the editor's idle from a thread of its own)
// a tone of Ardour's, played only while its transport rolls. Stopped at
// the first open with the meters dark, playing with the meters lit and the
// load shown, stopped again with the meters dark. Screenshots:
// qtractor-status-*.png, ardour-status-*.png.
//
// Two hosts on GTK 3 follow, where the plug-in opens the GTK 3 library.
// Audacity (wxWidgets, the same toolkit libraries as the window library)
// is driven through its scripting pipe: a second of tone, then its Effect
// menu opens the effect's dialog with the editor inside, unmarked by the
// settings Audacity hands it; a real double
// click on a box opens its module window inside the host's modal dialog,
// the dialog is closed and File > Exit ends Audacity with 0; the effect
// layout applied to a 48 kHz clip there is modlet-host's render at 48 kHz.
// Audacity's scripting pipe is the user's: its tests wait their turn for
// it. MusE (Qt,
// whose loop runs GLib's default main context) opens a song with the
// instrument on a synth track and its editor shown; an edit in the editor
// (a module-window value, a box dragged), told to MusE both ways a plug-in
// can, leaves its title unmarked (MusE marks its song for no call of a
// plug-in's: the README says so); an edited layout is
// saved with MusE's own key, File > Quit with the editor open ends it with
// 0, and MusE started again on the saved song, four times, opens the
// editor while it loads; no start leaves a warning of GTK's in its output.
// Screenshots: audacity-editor.png, muse-editor.png, muse-edit-unmarked.png,
// muse-editor-reopened.png.
#include "DisplayWindows.h"
#include "ClipboardSteps.h"
#include "EditorPixels.h"
#include "EditsByHand.h"
#include "HostPlayJudges.h"
#include "ManagedDisplay.h"
#include "PngFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// After the test framework, whose names the X headers' macros would hide.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "XStacking.h"
#include "XTestInput.h"

using namespace taviro::test;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return {};
}

std::string readFile(const fs::path& path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A program run in a process group of its own, its output in a file; ended
// (the whole group) when the test leaves it running, and killed when the
// test program itself dies.
class Child {
public:
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& output)
    {
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) {
            pid_ = 0;
            return false;
        }
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0)
                _exit(127);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        setpgid(pid_, pid_);
        return true;
    }
    pid_t pid() const { return pid_; }
    // The exit status once it ended within the limit; -1 for a signal.
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (pid_ > 0) {
            if (reap())
                return ended_;
            if (Clock::now() > until)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ended_;
    }
    // An ended child is reaped here: one that is gone but not yet waited
    // for still answers a signal.
    bool running() { return pid_ > 0 && !reap(); }
    ~Child()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        if (!wait(std::chrono::seconds(5))) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    bool reap()
    {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = 0;
        ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    pid_t pid_ = 0;
    std::optional<int> ended_;
};

// A lock file in the temp folder, held from take() while the object lives:
// the tests of every build tree on the machine take turns by it.
class TurnLock {
public:
    explicit TurnLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {}
    ~TurnLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TurnLock(const TurnLock&) = delete;
    TurnLock& operator=(const TurnLock&) = delete;

    bool opened() const { return fd_ >= 0; }
    // Never waits: false while another holds it.
    bool take() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

// JACK keeps one registry of servers for the whole machine, eight entries,
// and takes an entry back only for a server of the same name whose process
// is gone: a server killed outright (its test program died) keeps its entry
// under any other name for good, and the ninth server fails with "Too many
// servers already active". The tests' servers take their names from a small
// pool, a name held by a lock while its test runs, so an entry left behind
// is taken back by the next test of that name. Entries left under the older
// per-process names are taken back once, by a server started under each.
class JackServerName {
public:
    static constexpr int kPool = 6;

    JackServerName()
    {
        takeBackOldEntries();
        const auto until = Clock::now() + std::chrono::minutes(5);
        do {
            for (int k = 0; k < kPool; ++k) {
                auto lock = std::make_unique<TurnLock>("/tmp/modlet-test-jack-" + std::to_string(k) + ".lock");
                if (lock->take()) {
                    lock_ = std::move(lock);
                    name_ = "modlet-test-slot-" + std::to_string(k);
                    removeFilesOf(name_);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < until);
        // Every name in use for minutes: a name of its own, as before.
        name_ = "modlet-test-" + std::to_string(getpid());
    }
    JackServerName(const JackServerName&) = delete;
    JackServerName& operator=(const JackServerName&) = delete;

    const std::string& name() const { return name_; }

private:
    // A server killed outright leaves its sockets and semaphores in
    // /dev/shm; no server of the name runs while its lock is held.
    static void removeFilesOf(const std::string& server)
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("jack_" + server + "_", 0) == 0 || file.find("_" + server + "_") != std::string::npos)
                fs::remove(entry.path(), ec);
        }
    }

    // The registry names each entry's server; one named after a test
    // program that is gone is an entry nobody else will take back. One
    // test at a time takes them back.
    static void takeBackOldEntries()
    {
        const int lock = open("/tmp/modlet-test-jack-takeback.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) {
            if (lock >= 0)
                close(lock);
            return;
        }
        const std::string registry = readFile("/dev/shm/jack-shm-registry");
        static const std::string prefix = ":modlet-test-";
        std::set<std::string> pids;
        for (size_t at = registry.find(prefix); at != std::string::npos; at = registry.find(prefix, at + 1)) {
            const size_t digits = at + prefix.size();
            const size_t end = registry.find_first_not_of("0123456789", digits);
            if (end != std::string::npos && end > digits && end - digits <= 9 && registry[end] == ':')
                pids.insert(registry.substr(digits, end - digits));
        }
        for (const std::string& pid : pids)
            if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
                takeBack("modlet-test-" + pid);
        close(lock);
    }
    // Started under the entry's name, the server takes the entry over; ended
    // by a signal it asks for, it gives the entry back.
    static void takeBack(const std::string& server)
    {
        const fs::path out = fs::temp_directory_path() / (server + "-takeback.out");
        const std::vector<std::string> env = {"JACK_NO_AUDIO_RESERVATION=1", "JACK_NO_START_SERVER=1",
                                              "PATH=/usr/bin:/bin"};
        if (findProgram("jackd").empty() || findProgram("jack_wait").empty())
            return;
        {
            Child jack;
            if (!jack.start({findProgram("jackd"), "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "1024"},
                            env, out))
                return;
            Child waiter;
            if (waiter.start({findProgram("jack_wait"), "-s", server, "-w", "-t", "10"}, env, out.string() + ".wait"))
                waiter.wait(std::chrono::seconds(15));
        } // ~Child ends the server with SIGTERM and waits for it
        std::error_code ec;
        fs::remove(out, ec);
        fs::remove(out.string() + ".wait", ec);
    }

    std::unique_ptr<TurnLock> lock_;
    std::string name_;
};

// The switched-on lights of the plug-in entries in Qtractor's plug-in
// lists: small filled discs of green. The bus icons' green is a thin
// wave and the clock's green digits are strokes, far from filled.
std::vector<std::pair<int, int>> pluginLights(const Image& image)
{
    std::vector<std::pair<int, int>> lights;
    auto green = [](const std::vector<int>& p) { return p[1] >= 150 && p[1] - p[0] >= 60 && p[1] - p[2] >= 60; };
    for (const Area& a : connectedAreas(image, green, [&](const std::vector<int>&, const std::vector<int>& p) {
             return green(p);
         })) {
        const Rect& r = a.bounds;
        if (r.width >= 4 && r.width <= 12 && r.height >= 4 && r.height <= 12 && std::abs(r.width - r.height) <= 2 &&
            a.pixels * 10 >= r.width * r.height * 6)
            lights.emplace_back(r.x + r.width / 2, r.y + r.height / 2);
    }
    return lights;
}

const std::string pluginDir = MODLET_PLUGIN_DIR;

// What a run in either host needs beside the host: the reason to skip, or
// nothing.
std::string missingForAHostRun()
{
    if (findProgram("jackd").empty() || findProgram("jack_wait").empty())
        return "the JACK server is not installed (Debian package jackd2)";
    if (findProgram("Xvfb").empty() || findProgram("openbox").empty())
        return "Xvfb and openbox are needed for a display of its own";
    if (!fs::exists(pluginDir + "/libmodletgui-gtk2.so"))
        return "the window library for GTK 2 is not built (scripts/build-wx-gtk2)";
    return {};
}

std::string sanitizerReports(const fs::path& dir)
{
    std::string out;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            out += "--- " + entry.path().filename().string() + "\n" + readFile(entry.path());
    return out;
}

// The plug-in's own log in the host's process, written under the run's
// home.
std::string pluginLog(const fs::path& home, const std::string& process)
{
    if (fs::exists(home))
        for (const auto& entry : fs::recursive_directory_iterator(home))
            if (entry.path().filename() == "zidezevezuruVST" + process + ".log")
                return readFile(entry.path());
    return {};
}

// One run of a host: a folder of its own beside the screenshots (kept when
// the test fails) with the host's home, its output and the sanitizers'
// reports, and the name of the JACK server the test starts for it.
struct HostRun {
    // The host's name ("Qtractor"); the plug-in names its log after the
    // host's process.
    HostRun(const std::string& host, const std::string& process) : host(host), process(process)
    {
        std::string lower = host;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // One folder per run: a test's second run keeps its first's.
        static int runs = 0;
        dir = fs::path(MODLET_SCREENSHOT_DIR).parent_path() /
              (lower + "-host-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
        fs::remove_all(dir);
        home = dir / "home";
        output = dir / (lower + ".out");
        sanitizerLogs = dir / "sanitizer";
        fs::create_directories(home);
        fs::create_directories(sanitizerLogs);
    }

    // The host's home, its own JACK server (none started on its own) and
    // software OpenGL. The host is not ours: its own leaks are not
    // reported; anything the sanitizers find in our code is written beside
    // the run.
    std::vector<std::string> environment() const
    {
        return {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "JACK_DEFAULT_SERVER=" + server,
                "JACK_NO_START_SERVER=1", "LIBGL_ALWAYS_SOFTWARE=1",
                "ASAN_OPTIONS=detect_leaks=0:log_path=" + (sanitizerLogs / "asan").string(),
                "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + (sanitizerLogs / "ubsan").string()};
    }

    // What a failure shows of the run, and where the rest of it is kept
    // (the recordings, the host's home).
    std::string details() const
    {
        return "\n--- kept in " + dir.string() + "\n--- " + host + "'s output:\n" + readFile(output) +
               "\n--- the plug-in's log:\n" + pluginLog(home, process) + sanitizerReports(sanitizerLogs);
    }

    // The host ended: the plug-in ran on the window library for the host's
    // GTK (2 unless said; none when it showed no window) and nothing was
    // found in our code.
    void expectCleanEnd() const
    {
        const std::string log = pluginLog(home, process);
        if (windows) {
            EXPECT_NE(log.find(gtk2 ? "the GTK 2 library" : "the GTK 3 library"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(gtk2 ? "GTK 3 library" : "GTK 2 library"), std::string::npos) << log;
        const std::string text = readFile(output);
        EXPECT_EQ(text.find("AddressSanitizer"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error:"), std::string::npos) << text;
        EXPECT_EQ(sanitizerReports(sanitizerLogs), "");
    }

    std::string host, process;
    fs::path dir, home, output, sanitizerLogs;
    JackServerName jackName;
    std::string server = jackName.name();
    bool gtk2 = true;
    bool windows = true;
};

// A connection to the host's display. The host's windows come and go while
// the test walks the tree: a request that meets one gone fails quietly
// instead of ending the test.
struct QuietConnection {
    explicit QuietConnection(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~QuietConnection()
    {
        if (d)
            XCloseDisplay(d);
    }
    QuietConnection(const QuietConnection&) = delete;
    QuietConnection& operator=(const QuietConnection&) = delete;
    const taviro::test::QuietXErrors quiet;
    Display* const d;
};

// The canvas drawn in the editor's image: its background in the middle
// (at its left, centre or right: windows of ours opened with the editor may
// lie over the others), and where asked the menus and tool bar at the top
// (not the host's window behind). Waits for it, the last image in `shot`.
bool waitForCanvas(Display* d, Window editor, Image& shot, bool withBars)
{
    const std::vector<int> background{34, 38, 46};
    return waitUntil(std::chrono::seconds(10), [&] {
        shot = capture(d, editor);
        if (shot.width <= 400 || shot.height <= 300)
            return false;
        const bool drawn = shot.at(100, 300) == background || shot.at(shot.width / 2, 300) == background ||
                           shot.at(shot.width - 100, 300) == background;
        return drawn && (!withBars || shot.at(400, 5) != background);
    });
}

// The viewable windows on the display.
std::set<Window> shownWindows(Display* d)
{
    std::set<Window> out;
    for (const Found& f : allWindows(d))
        if (viewable(d, f.window))
            out.insert(f.window);
    return out;
}

// No window of ours is shown on the display (the editor closed, and every
// window it opened with it).
bool noneOfOursShown(Display* d)
{
    XSync(d, False);
    for (const Found& f : allWindows(d))
        if (viewable(d, f.window) && className(d, f.window) == "Modlet")
            return false;
    return true;
}

// A real double click on a box of the canvas: the module window it opened,
// a new window of ours in a process the test accepts, or none.
Found openModuleWindow(Display* d, int x, int y, const std::set<Window>& before,
                       const std::function<bool(long)>& hostProcess)
{
    doubleClick(d, x, y);
    return waitForWindow(d, std::chrono::seconds(10), [&](const Found& f) {
        return !before.count(f.window) && className(d, f.window) == "Modlet" && hostProcess(processOf(d, f.window));
    });
}

// A session of `tracks` audio tracks, each with the plug-in on it.
void writeSession(const HostRun& run, const fs::path& session, int tracks = 1)
{
    std::ofstream out(session);
    out << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="modlet">
 <properties>
  <directory>)" << run.dir.string()
        << R"(</directory>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
 </properties>
 <tracks>
)";
    for (int i = 0; i < tracks; ++i)
        out << R"(  <track name="Modlet)" << (i ? " " + std::to_string(i + 1) : std::string()) << R"(" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <plugins>
    <plugin type="VST2">
     <filename>)" << pluginDir
            << R"(/modletvst.so</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
   </plugins>
  </track>
)";
    out << R"( </tracks>
</session>
)";
    out.close();
    // Qtractor's messages window would take its standard output (and with
    // it any sanitizer report or our stand-in's line) from the run's file.
    fs::create_directories(run.home / ".config/rncbc.org");
    std::ofstream(run.home / ".config/rncbc.org/Qtractor.conf") << "[Options]\nDisplay\\StdoutCapture=false\n";
}

// Our editor's window: a window of ours whose parent is one of Qtractor's,
// other than one already open.
Found ourEditor(Display* d, std::chrono::milliseconds limit, Window other = 0)
{
    return waitForWindow(d, limit, [&](const Found& f) {
        return f.window != other && className(d, f.window) == "Modlet" && className(d, f.parent) == "Qtractor";
    });
}

// The outermost window on the way from the window up to the root that
// passes the test, or 0.
template <class Test>
Window outermostAncestor(Display* d, Window w, Test passes)
{
    Window found = 0;
    for (Window at = w;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, at, &root, &parent, &children, &n))
            return found;
        if (children)
            XFree(children);
        if (passes(at))
            found = at;
        if (parent == root || parent == 0)
            return found;
        at = parent;
    }
}

// The top-level window of Qtractor that holds the window.
Window qtractorTopLevel(Display* d, Window w)
{
    return outermostAncestor(d, w, [d](Window at) { return className(d, at) == "Qtractor"; });
}

// What a run that could not be judged returns in place of a failure: the
// machine's (a resource another test or program held for minutes), not the
// plug-in's. The test is skipped, saying why.
const std::string notJudged = "not judged: ";
bool isNotJudged(const std::string& failed) { return failed.rfind(notJudged, 0) == 0; }

// A JACK server of this test's own name on its dummy back end, running
// once this returns no error; nothing starts one on its own. JACK's
// registry of servers is the machine's, eight entries: a server that
// finds them all taken by other programs' servers ends at once ("Too many
// servers already active"). It is started again once one is free, for up
// to four minutes; after that the run is not judged.
std::string startJack(Child& jack, const HostRun& run, int period = 1024)
{
    const std::vector<std::string> env = {"HOME=" + run.home.string(), "JACK_NO_AUDIO_RESERVATION=1",
                                          "JACK_NO_START_SERVER=1", "PATH=/usr/bin:/bin"};
    const auto slotUntil = Clock::now() + std::chrono::minutes(4);
    bool saidWaiting = false;
    for (;;) {
        if (!jack.start({findProgram("jackd"), "-n", run.server, "-r", "-d", "dummy", "-r", "48000", "-p",
                         std::to_string(period)},
                        env, run.dir / "jackd.out"))
            return "jackd did not start";
        // A client that knocks while the server is still starting can be
        // turned away: knock again while the server runs.
        const auto until = Clock::now() + std::chrono::seconds(25);
        do {
            Child waiter;
            if (!waiter.start({findProgram("jack_wait"), "-s", run.server, "-w", "-t", "20"}, env,
                              run.dir / "jack_wait.out"))
                return "jack_wait did not start";
            if (const auto waited = waiter.wait(std::chrono::seconds(25)); waited && *waited == 0)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (jack.running() && Clock::now() < until);
        const std::string said = readFile(run.dir / "jackd.out");
        if (said.find("Too many servers already active") == std::string::npos || jack.running())
            return "the JACK server did not start:\n" + said + "\n--- jack_wait:\n" + readFile(run.dir / "jack_wait.out");
        if (Clock::now() > slotUntil)
            return notJudged + "every one of JACK's eight server entries stayed taken by other servers for four "
                               "minutes (\"Too many servers already active\")";
        if (!saidWaiting) {
            std::printf("waiting for a JACK server entry: the machine's eight are taken by other servers\n");
            std::fflush(stdout);
            saidWaiting = true;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

// The editor opened by the host's own gesture and its canvas drawn, or what
// went wrong (with a screenshot of the host's window when no editor came).
std::string openAndDraw(Display* d, Window main, const std::function<Found()>& open, const std::string& host,
                        Found& editor, Image& canvas)
{
    editor = open();
    if (!editor.window) {
        std::string lower = host;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        keepScreenshot(capture(d, main), lower + "-no-editor.png");
        return "no editor of ours inside a window of " + host;
    }
    if (!waitForCanvas(d, editor.window, canvas, true))
        return "the canvas was not drawn";
    return {};
}

// A host on a display of its own with its JACK server, the editor opened
// inside it by the host's own gesture.
struct HostWithEditor {
    HostWithEditor(const std::string& name, const std::string& process) : run(name, process) {}

    HostRun run;
    // A layout the plug-in opens as the user's default (none: the shipped
    // one), placed in the run's home before the host starts.
    fs::path userLayout;
    ManagedDisplay display;
    Child jack, host;
    std::unique_ptr<QuietConnection> connection;
    Display* d = nullptr;
    Found main, editor;
    Image canvas;
    // Where the host's gesture opens the editor, on the screen.
    std::pair<int, int> entry;

    void placeUserLayout() const
    {
        if (userLayout.empty())
            return;
        const fs::path folder = run.home / ".local/share/Taviro/Modlet";
        fs::create_directories(folder);
        fs::copy_file(userLayout, folder / "defaultVST.modlet", fs::copy_options::overwrite_existing);
    }
    bool connect(const std::string& displayName)
    {
        connection = std::make_unique<QuietConnection>(displayName);
        d = connection->d;
        return d != nullptr;
    }
    std::string mainTitle() { return title(d, main.window); }
};

// Qtractor on a session with the plug-in on a track, its editor opened by a
// real double click on the plug-in's entry in the track's plug-in list, as
// a musician opens it, and its canvas drawn.
struct QtractorWithEditor : HostWithEditor {
    QtractorWithEditor() : HostWithEditor("Qtractor", "qtractor") {}

    // Without the machine's ALSA sequencer, our stand-in for it.
    const bool standIn = !fs::exists("/dev/snd/seq");
    // How many tracks carry the plug-in; the editor opened is the first's.
    int tracks = 1;
    // Where each track's plug-in entry is, on the screen.
    std::vector<std::pair<int, int>> entries;

    // What went wrong, or nothing.
    std::string start()
    {
        const fs::path session = run.dir / "modlet.qtr";
        writeSession(run, session, tracks);
        placeUserLayout();
        if (!display.start(true))
            return "no display of its own: Xvfb and openbox are needed";
        const std::string displayName = std::getenv("DISPLAY");
        if (const std::string failed = startJack(jack, run); !failed.empty())
            return failed;
        std::string preload;
        if (std::string(MODLET_ASAN_RUNTIME).size())
            preload = MODLET_ASAN_RUNTIME;
        if (standIn)
            preload += (preload.empty() ? "" : " ") + std::string(MODLET_ALSA_SEQUENCER_STAND_IN);
        std::vector<std::string> env = run.environment();
        env.push_back("DISPLAY=" + displayName);
        if (!preload.empty())
            env.push_back("LD_PRELOAD=" + preload);
        if (!host.start({findProgram("qtractor"), session.string()}, env, run.output))
            return "Qtractor did not start";
        if (!connect(displayName))
            return "no connection to the display";
        // The main window, once the session is open in it.
        main = waitForWindow(d, std::chrono::seconds(40), [&](const Found& f) {
            return className(d, f.window) == "Qtractor" && title(d, f.window).find("modlet.qtr") != std::string::npos;
        });
        if (!main.window)
            return "Qtractor's main window never showed the session";
        // The plug-in's light shows once it is loaded and switched on; the
        // double click goes to its name (a click on the light itself would
        // switch it off).
        std::vector<std::pair<int, int>> lights;
        Image image;
        if (!waitUntil(std::chrono::seconds(30), [&] {
                image = capture(d, main.window);
                lights = image.width > 0 ? pluginLights(image) : lights;
                return int(lights.size()) >= tracks;
            }))
            return "no switched-on plug-in in the track's list";
        for (const auto& [x, y] : lights)
            entries.emplace_back(image.x + x + 24, image.y + y);
        entry = entries.front();
        return openAndDraw(d, main.window, [&] { return openEditor(); }, "Qtractor", editor, canvas);
    }
    Found openEditor()
    {
        doubleClick(d, entry.first, entry.second);
        return ourEditor(d, std::chrono::seconds(30));
    }
};

// Qtractor with the editor open, or the test skipped where it cannot run.
class QtractorHost : public testing::Test {
protected:
    void SetUp() override
    {
        if (findProgram("qtractor").empty())
            GTEST_SKIP() << "qtractor is not installed (Debian package qtractor)";
        if (const std::string missing = missingForAHostRun(); !missing.empty())
            GTEST_SKIP() << missing;
        q = std::make_unique<QtractorWithEditor>();
        prepare(*q);
        const std::string failed = q->start();
        if (isNotJudged(failed))
            GTEST_SKIP() << failed;
        ASSERT_EQ(failed, "") << q->run.details();
    }
    // A failed run keeps its files (the host's output, the plug-in's log);
    // the host goes first.
    void TearDown() override
    {
        const fs::path dir = q ? q->run.dir : fs::path();
        q.reset();
        if (!dir.empty() && !HasFailure())
            fs::remove_all(dir);
    }
    // What a test sets up before Qtractor starts.
    virtual void prepare(QtractorWithEditor&) {}
    std::unique_ptr<QtractorWithEditor> q;
};

TEST_F(QtractorHost, OpensTheEditorInsideItsWindowClosesReopensAndQuitsCleanly)
{
    Display* d = q->d;
    const HostRun& run = q->run;
    Child& host = q->host;
    auto details = [&] { return run.details(); };

    EXPECT_EQ(processOf(d, q->main.window), long(host.pid()));
    if (q->standIn) {
        EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] {
            return readFile(run.output).find("ALSA sequencer stand-in: client") != std::string::npos;
        })) << "Qtractor never opened the sequencer" << details();
    }
    Found editor = q->editor;
    Window frame = qtractorTopLevel(d, editor.window);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(processOf(d, frame), long(host.pid())) << "the editor's window is not Qtractor's";
    {
        const Rect r = onScreen(d, editor.window);
        EXPECT_GE(r.width, 780);
        EXPECT_GE(r.height, 580);
    }
    // The canvas drawn: its background in the middle, the menus and tool
    // bar at the top (not Qtractor's window behind).
    keepScreenshot(q->canvas, "qtractor-editor.png");

    // Usable: a real double click on a box opens its module window, a
    // window of Qtractor's process.
    Image shot = settledCapture(d, editor.window, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas";
    const Found moduleWindow = openModuleWindow(d, shot.x + box->first, shot.y + box->second, shownWindows(d),
                                                [&](long pid) { return pid == host.pid(); });
    ASSERT_NE(moduleWindow.window, 0u) << "no module window opened" << details();
    const std::string moduleTitle = title(d, moduleWindow.window);
    EXPECT_FALSE(moduleTitle.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Rect placed = onScreen(d, moduleWindow.window);

    // A click on the canvas behind it (where the window does not lie)
    // leaves it above Qtractor's window.
    for (const auto& [ex, ey] : {std::pair{40, 120}, std::pair{40, shot.height - 60},
                                 std::pair{shot.width - 40, shot.height - 60}}) {
        const int x = shot.x + ex, y = shot.y + ey;
        if (x >= placed.x - 40 && x < placed.x + placed.width + 40 && y >= placed.y - 60 &&
            y < placed.y + placed.height + 40)
            continue;
        taviro::test::clickAt(d, x, y);
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-module-window-after-click.png");
    EXPECT_TRUE(taviro::test::stackedAbove(d, moduleWindow.window, frame))
        << "the module window went behind Qtractor's window";

    // Nothing of ours stays shown once the editor closes.
    // Our module window of that title, shown.
    auto shownModuleWindow = [&](std::chrono::milliseconds limit) {
        return waitForWindow(d, limit, [&](const Found& f) {
            return className(d, f.window) == "Modlet" && title(d, f.window) == moduleTitle &&
                   processOf(d, f.window) == long(host.pid());
        });
    };
    // Closed with Qtractor's close box, and opened again the same way,
    // inside a new window of Qtractor's.
    auto closeAndReopen = [&](const char* when) {
        askToClose(d, frame);
        EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return noneOfOursShown(d); }))
            << "a window of ours stayed shown after the editor was closed " << when << details();
        ASSERT_TRUE(host.running()) << "Qtractor ended when the editor closed" << details();
        editor = q->openEditor();
        ASSERT_NE(editor.window, 0u) << "the editor did not open again " << when << details();
        frame = qtractorTopLevel(d, editor.window);
        EXPECT_EQ(processOf(d, frame), long(host.pid()));
        EXPECT_TRUE(waitForCanvas(d, editor.window, shot, false)) << "the canvas was not drawn again " << when;
    };

    // With the module window open: it opens again with the editor, where
    // it was.
    closeAndReopen("with the module window open");
    keepScreenshot(shot, "qtractor-editor-reopened.png");
    const Found again = shownModuleWindow(std::chrono::seconds(10));
    ASSERT_NE(again.window, 0u) << "the module window did not open again" << details();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Rect back = onScreen(d, again.window);
    EXPECT_NEAR(back.x, placed.x, 2);
    EXPECT_NEAR(back.y, placed.y, 2);
    EXPECT_EQ(back.width, placed.width);
    EXPECT_EQ(back.height, placed.height);

    // Closed before the editor closes: it stays closed the next time.
    askToClose(d, again.window);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, again.window); }))
        << "the module window stayed open";
    closeAndReopen("after the module window was closed");
    EXPECT_EQ(shownModuleWindow(std::chrono::seconds(2)).window, 0u)
        << "a window closed before the editor closed opened again";

    // Quit by closing the main window, the editor open: a clean end.
    askToClose(d, q->main.window);
    const auto status = host.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "Qtractor did not quit" << details();
    EXPECT_EQ(*status, 0) << details();

    run.expectCleanEnd();
}

// Qtractor opens the editor in a window it makes for each open, and moves
// that window into another top-level once the open returned. A window that
// opens with the editor, there before Qtractor's window is shown (saved
// shown in the layout, or open when the editor closed), is transient for
// the editor's window shown now, not for the top-level that went (xwininfo
// would find no such window), and stays above it after a click on the
// canvas: at the first open and at every reopen. Screenshots:
// qtractor-window-back-0.png (the first open) to qtractor-window-back-2.png.
class QtractorWithAWindowShown : public QtractorHost {
protected:
    void prepare(QtractorWithEditor& q) override
    {
        std::string layout = readFile(fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/effect.modlet");
        const size_t gain = layout.find("<Modlet id=\"Gain\"");
        const size_t hidden = gain == std::string::npos ? gain : layout.find("hidden=\"true\"", gain);
        ASSERT_NE(hidden, std::string::npos);
        layout.replace(hidden, 13, "hidden=\"false\"");
        q.userLayout = q.run.dir / "gain-shown.modlet";
        std::ofstream(q.userLayout) << layout;
    }
};

TEST_F(QtractorWithAWindowShown, AWindowThatOpensWithTheEditorStaysAboveTheEditorShownNow)
{
    Display* d = q->d;
    auto details = [&] { return q->run.details(); };
    Found editor = q->editor;
    Window frame = qtractorTopLevel(d, editor.window);
    ASSERT_NE(frame, 0u);
    for (int round = 0; round <= 2; ++round) {
        SCOPED_TRACE(round == 0 ? std::string("first open") : "reopen " + std::to_string(round));
        if (round > 0) {
            askToClose(d, frame);
            ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return noneOfOursShown(d); }))
                << "a window of ours stayed shown after the editor closed" << details();
            editor = q->openEditor();
            ASSERT_NE(editor.window, 0u) << "the editor did not open again" << details();
            frame = qtractorTopLevel(d, editor.window);
        }
        Image shot;
        ASSERT_TRUE(waitForCanvas(d, editor.window, shot, false)) << "the canvas was not drawn";
        const Found gain = waitForWindow(d, std::chrono::seconds(10), [&](const Found& f) {
            return className(d, f.window) == "Modlet" && title(d, f.window) == "Gain";
        });
        ASSERT_NE(gain.window, 0u) << "the gain's window did not open with the editor" << details();
        // On empty canvas at the editor's left, away from the window.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        taviro::test::clickAt(d, shot.x + 40, shot.y + shot.height - 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-window-back-" + std::to_string(round) + ".png");
        Window parent = 0;
        EXPECT_TRUE(XGetTransientForHint(d, gain.window, &parent));
        EXPECT_EQ(parent, frame) << "transient for 0x" << std::hex << parent << ", not the editor's window 0x"
                                 << frame;
        EXPECT_TRUE(stackedAbove(d, gain.window, frame)) << "the gain's window went behind the editor";
        // Over the editor's lower right part, where it comes back.
        if (round == 0) {
            XMoveWindow(d, gain.window, shot.x + shot.width - 320, shot.y + shot.height - 200);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    EXPECT_TRUE(q->host.running()) << details();
}

// The gain's window and a hosted plug-in's frame (Debian's 3 Band EQ, of a
// size the user does not change), saved shown, the frame above the window,
// come back at their sizes at each of six reopens of the editor: no taller,
// no wider. The window manager frames the two differently (the frame has
// no resize handle). Screenshots: qtractor-window-size-N.png, the screen at
// the Nth reopen.
class QtractorWithAWindowAndAFrameShown : public QtractorHost {
protected:
    static constexpr const char* equaliser = "/usr/lib/vst/3BandEQ-vst.so";
    void SetUp() override
    {
        if (!fs::exists(equaliser))
            GTEST_SKIP() << equaliser << " is not installed (dpf-plugins-vst)";
        QtractorHost::SetUp();
    }
    void prepare(QtractorWithEditor& q) override
    {
        // The plug-in's scan cache, as a scan writes it.
        const fs::path data = q.run.home / ".local/share/Taviro/Modlet";
        fs::create_directories(data);
        std::ofstream(data / "vst_x64.cache")
            << equaliser << ";3BandEQ-vst;3 Band EQ;DISTRHO;;1144210769;D3EQ;0;0;0;0;6;2;2;\n";
        std::ofstream(data / "vstfilelist_x64.cache") << "";
        std::string layout = readFile(fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/effect.modlet");
        const size_t gain = layout.find("<Modlet id=\"Gain\"");
        const size_t hidden = gain == std::string::npos ? gain : layout.find("hidden=\"true\"", gain);
        ASSERT_NE(hidden, std::string::npos);
        layout.replace(hidden, 13, "stack=\"1\" hidden=\"false\"");
        layout.insert(gain, "<Modlet id=\"Equaliser\" type=\"1144210769\" displayName=\"3 Band EQ\" "
                            "processingMode=\"process\"><Geometry x=\"400\" y=\"300\" w=\"0\" h=\"0\"/>"
                            "<Gui state=\"normal\" stack=\"2\" hidden=\"false\" generic=\"false\">"
                            "<Geometry x=\"-1\" y=\"-1\" w=\"0\" h=\"0\"/></Gui></Modlet>\n");
        q.userLayout = q.run.dir / "gain-and-equaliser-shown.modlet";
        std::ofstream(q.userLayout) << layout;
    }
};

TEST_F(QtractorWithAWindowAndAFrameShown, BothComeBackWithTheEditorAtTheirSizesAtEveryReopen)
{
    Display* d = q->d;
    auto details = [&] { return q->run.details(); };
    Window frame = qtractorTopLevel(d, q->editor.window);
    ASSERT_NE(frame, 0u);
    const char* const names[] = {"Gain", "3 Band EQ"};
    // Both shown, the window manager done with framing them.
    auto sizes = [&] {
        std::vector<Rect> out;
        for (const char* name : names) {
            const Found w = waitForWindow(d, std::chrono::seconds(10), [&](const Found& f) {
                return className(d, f.window) == "Modlet" && title(d, f.window) == name;
            });
            if (!w.window)
                return std::vector<Rect>{};
            out.push_back(onScreen(d, w.window));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = onScreen(d, waitForWindow(d, std::chrono::seconds(1), [&](const Found& f) {
                                     return className(d, f.window) == "Modlet" && title(d, f.window) == names[i];
                                 }).window);
        return out;
    };
    const std::vector<Rect> first = sizes();
    ASSERT_EQ(first.size(), 2u) << "the gain's window and the equaliser's frame did not both open" << details();
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE("reopen " + std::to_string(round));
        askToClose(d, frame);
        ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return noneOfOursShown(d); }))
            << "a window of ours stayed shown after the editor closed" << details();
        const Found editor = q->openEditor();
        ASSERT_NE(editor.window, 0u) << "the editor did not open again" << details();
        frame = qtractorTopLevel(d, editor.window);
        const std::vector<Rect> now = sizes();
        ASSERT_EQ(now.size(), 2u) << "the windows did not both come back" << details();
        keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-window-size-" + std::to_string(round) + ".png");
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].width, first[i].width) << names[i];
            EXPECT_EQ(now[i].height, first[i].height) << names[i];
        }
    }
    EXPECT_TRUE(q->host.running()) << details();
}

// ---- Ardour ----

// The folder of Debian's Ardour (its version in the name), if installed.
fs::path ardourFolder()
{
    for (const char* dir : {"/usr/lib/ardour8", "/usr/lib/ardour7"})
        if (fs::exists(std::string(dir) + "/ardour-vst-scanner"))
            return dir;
    return {};
}

// A plug-in's entry in a mixer strip's processor box: a reddish bar (the
// fader's entry below it is blue), at least as wide as the one found. The
// first from the top, or with `last` the lowest (plug-ins in a row touch:
// a new entry starts a bar's height below the one before).
std::optional<std::pair<int, int>> ardourPluginEntry(const Image& image, bool last = false)
{
    auto red = [&](int x, int y) {
        const std::vector<int> p = image.at(x, y);
        return p[0] >= 75 && p[1] <= 70 && p[0] - p[1] >= 30 && std::abs(p[1] - p[2]) <= 6;
    };
    std::optional<std::pair<int, int>> entry;
    int top = -1000;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0, run = 0; x < image.width; ++x) {
            run = red(x, y) ? run + 1 : 0;
            if (run != 40)
                continue;
            if (!last)
                return std::pair{x - 10, y + 3};
            if (y - top >= 14) {
                top = y;
                entry = std::pair{x - 10, y + 3};
            }
            break;
        }
    return entry;
}

// The top-level client window holding the window (a child of the root or of
// a window manager's frame).
Window clientTopLevel(Display* d, Window w)
{
    return outermostAncestor(d, w, [d](Window at) { return processOf(d, at) != 0; });
}

// ---- a layout opened from the editor ----

// The editor's Open, as a musician uses it: a click on the tool bar's Open
// button, the layout's path typed into the file dialog that comes up (a
// window of the host's process), Return. The editor then shows the layout:
// its window takes the layout's name. Screenshots under `name`-*.png.
// Empty when it went so, else what did not.
std::string openLayoutFromTheEditor(Display* d, Window editor, const fs::path& layout,
                                    const std::function<bool(long)>& hostProcess, const std::string& name)
{
    Image shot;
    if (!waitForCanvas(d, editor, shot, true))
        return "the canvas was not drawn before the Open";
    const std::vector<std::pair<int, int>> buttons = toolBarButtons(shot);
    // Delete, New, Open, Save, ...
    if (buttons.size() < 4) {
        keepScreenshot(shot, name + "-no-tool-bar.png");
        return "no tool bar buttons in the editor";
    }
    const std::set<Window> before = shownWindows(d);
    const int x = shot.x + (buttons[2].first + buttons[2].second) / 2, y = shot.y + 13;
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    const Found dialog = waitForWindow(d, std::chrono::seconds(20), [&](const Found& f) {
        return !before.count(f.window) && title(d, f.window) == "Select a file" && hostProcess(processOf(d, f.window));
    });
    if (!dialog.window) {
        keepScreenshot(capture(d, DefaultRootWindow(d)), name + "-no-file-dialog.png");
        return "the Open button showed no file dialog";
    }
    XSetInputFocus(d, dialog.window, RevertToParent, CurrentTime);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A "/" opens the dialog's location entry with the path begun.
    typeText(d, layout.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keepScreenshot(capture(d, dialog.window), name + "-file-dialog.png");
    pressKey(d, NoSymbol, XK_Return);
    const std::string wanted = layout.stem().string();
    if (!waitUntil(std::chrono::seconds(30), [&] { return title(d, editor) == wanted; })) {
        keepScreenshot(capture(d, DefaultRootWindow(d)), name + "-not-opened.png");
        return "the editor did not show the layout \"" + wanted + "\" (its title is \"" + title(d, editor) + "\")";
    }
    if (!waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, dialog.window); }))
        return "the file dialog stayed open";
    keepScreenshot(settledCapture(d, editor, std::chrono::seconds(10)), name + ".png");
    return {};
}

// Ardour on a session its Lua tool made with the plug-in on a track, its
// editor opened by a real double click on the plug-in in the track's mixer
// strip, and its canvas drawn.
struct ArdourWithEditor : HostWithEditor {
    ArdourWithEditor() : HostWithEditor("Ardour", "ArdourGUI") {}

    Rect mainRect;
    // A tone of Ardour's own before the plug-in: a Lua processor that plays
    // 440 Hz while the transport rolls and silence while it is stopped.
    bool testTone = false;
    // A second track, "Dry", with the tone alone (with testTone).
    bool dryTrack = false;
    // The track "Modlet" a MIDI track with the instrument build instead,
    // and a track "Steps" whose Lua processor clicks, from Ardour's
    // transport position, on every eighth at Ardour's 120 beats a minute:
    // one sample of 1 on a bar line, of 0.5 on the others.
    bool synth = false;
    // The session's loop range, from loopStartSeconds to loopSeconds (none
    // when 0).
    int loopStartSeconds = 0;
    int loopSeconds = 0;
    // The JACK period, and whether the editor is opened once Ardour shows
    // the session.
    int period = 1024;
    bool withEditor = true;
    std::string displayName;
    std::vector<std::string> environment;

    // Ardour's own process or one it started.
    bool isHost(long pid) const
    {
        if (pid == host.pid())
            return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            return false;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        return ppid == host.pid();
    }

    // What went wrong, or nothing.
    std::string start(const fs::path& folder)
    {
        const std::string version = folder.filename().string();  // "ardour7"
        const fs::path& dir = run.dir;
        if (const std::string failed = startJack(jack, run, period); !failed.empty())
            return failed;
        std::vector<std::string> env = run.environment();
        env.push_back("LXVST_PATH=" + pluginDir);
        env.push_back("LD_LIBRARY_PATH=" + folder.string());
        if (std::string(MODLET_ASAN_RUNTIME).size())
            env.push_back("LD_PRELOAD=" + std::string(MODLET_ASAN_RUNTIME));
        // Ardour finds plug-ins through its scanner's cache only.
        Child scanner;
        if (!scanner.start({(folder / "ardour-vst-scanner").string(), "-f",
                            pluginDir + (synth ? "/modletvsti.so" : "/modletvst.so")},
                           env, dir / "scan.out"))
            return "the scanner did not start";
        if (const auto scanned = scanner.wait(std::chrono::seconds(60)); !scanned || *scanned != 0)
            return "the scanner failed: " + readFile(dir / "scan.out");
        placeUserLayout();
        // A Lua processor of Ardour's among the user's scripts: `state`
        // before its run, `body` filling the table `a` of each channel's
        // samples in a run.
        auto luaProcessor = [&](const std::string& file, const std::string& name, const std::string& description,
                                const std::string& state, const std::string& body) {
            const fs::path scripts = run.home / ".config" / version / "scripts";
            fs::create_directories(scripts);
            std::ofstream(scripts / file) << "ardour {\n\t[\"type\"] = \"dsp\",\n\tname = \"" << name
                                          << "\",\n\tcategory = \"Utility\",\n\tlicense = \"MIT\",\n\tauthor = "
                                             "\"Modlet tests\",\n\tdescription = [["
                                          << description << R"(]]
}
function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end
local rate = 48000
)" << state << R"(function dsp_init (r) rate = r end
function dsp_run (ins, outs, n_samples)
	local a = {}
	local b = nil
	local rolling = Session:transport_rolling ()
)" << body << R"(	for c = 1, #outs do outs[c]:set_table (c == 2 and b or a, n_samples) end
end
)";
        };
        if (testTone)
            luaProcessor("modlet_test_tone.lua", "Modlet Test Tone",
                         "440 Hz at -6 dBFS while the transport rolls, silence while it is stopped", "local phase = 0\n",
                         R"(	for s = 1, n_samples do
		if rolling then
			phase = phase + 440 / rate
			a[s] = 0.5 * math.sin (phase * 2 * math.pi)
		else
			a[s] = 0
		end
	end
)");
        // Beside the clicks, on the second output, a ramp of the frames the
        // processor ran, rolling or not (rampFrames a ramp): the host's own
        // reference, even but where the host dropped out.
        if (synth)
            luaProcessor("modlet_test_click.lua", "Modlet Test Click",
                         "A sample on every eighth of the timeline at 120 beats a minute while the transport rolls, "
                         "and a ramp of the frames run",
                         "local ran = 0\n",
                         R"(	local pos = Session:transport_sample ()
	local eighth = rate // 4
	b = {}
	for s = 1, n_samples do
		a[s] = 0
		local p = pos + s - 1
		if rolling and p % eighth == 0 then
			a[s] = p % (8 * eighth) == 0 and 1 or 0.5
		end
		b[s] = (ran % )" + std::to_string(rampFrames) + ") / " + std::to_string(rampFrames) + R"(
		ran = ran + 1
	end
)");
        // The session, made by Ardour's own Lua tool: a track with the
        // plug-in (the test tone before it where asked).
        std::ofstream(dir / "session.lua") << R"(AudioEngine:set_backend ("JACK", "", "")
AudioEngine:start (false)
local s = create_session (")" << (dir / "session").string() << R"(", "modlet", 48000)
assert (s)
local synth = )" << (synth ? "true" : "false") << R"(
local t
if synth then
	t = s:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, ARDOUR.PluginInfo (), nil, nil, 1, "Modlet", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false):front ()
else
	t = s:new_audio_track (2, 2, nil, 1, "Modlet", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
end
local p = ARDOUR.LuaAPI.new_plugin (s, synth and "Modlet VSTi" or "Modlet VST", ARDOUR.PluginType.LXVST, "")
assert (not p:isnil ())
t:add_processor_by_index (p, 0, nil, true)
if synth then
	local c = s:new_audio_track (2, 2, nil, 1, "Steps", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local click = ARDOUR.LuaAPI.new_luaproc (s, "Modlet Test Click")
	assert (not click:isnil ())
	c:add_processor_by_index (click, 0, nil, true)
end
if )" << (testTone ? "true" : "false") << R"( then
	local tone = ARDOUR.LuaAPI.new_luaproc (s, "Modlet Test Tone")
	assert (not tone:isnil ())
	t:add_processor_by_index (tone, 0, nil, true)
end
if )" << (testTone && dryTrack ? "true" : "false") << R"( then
	local dry = s:new_audio_track (2, 2, nil, 1, "Dry", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	local tone = ARDOUR.LuaAPI.new_luaproc (s, "Modlet Test Tone")
	assert (not tone:isnil ())
	dry:add_processor_by_index (tone, 0, nil, true)
end
s:save_state ("", false, false, false, false, false)
close_session ()
)";
        // Under a heavy load the tool now and then loses its JACK client's
        // callbacks and makes no session: it makes it again.
        for (int attempt = 1;; ++attempt) {
            Child maker;
            if (!maker.start({findProgram(version + "-lua"), (dir / "session.lua").string()}, env,
                             dir / "session.out"))
                return "the Lua tool did not start";
            const auto made = maker.wait(std::chrono::seconds(90));
            if (made && *made == 0 && fs::exists(dir / "session/modlet.ardour"))
                break;
            if (attempt == 3)
                return "no session: " + readFile(dir / "session.out");
            std::error_code ec;
            fs::remove_all(dir / "session", ec);
        }
        if (loopSeconds > 0) {
            // Ardour's time in the session file: 282240000 a second.
            const fs::path file = dir / "session/modlet.ardour";
            std::string xml = readFile(file);
            const size_t at = xml.find("<Locations/>");
            if (at == std::string::npos)
                return "no locations in the session";
            xml.replace(at, 12, "<Locations><Location id=\"99998\" name=\"Loop\" start=\"a" +
                                    std::to_string(282240000LL * loopStartSeconds) + "\" end=\"a" +
                                    std::to_string(282240000LL * loopSeconds) +
                                    "\" flags=\"IsAutoLoop,IsHidden\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << xml;
        }
        // Not a first start (no welcome wizard), and the engine is JACK,
        // started on its own (no engine dialog).
        const fs::path config = run.home / ".config" / version;
        fs::create_directories(config);
        std::ofstream(config / (".a" + version.substr(6)));
        std::ofstream(config / "config") << R"(<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size=")" << period << R"(" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
)";
        if (!display.start(true))
            return "no display of its own: Xvfb and openbox are needed";
        displayName = std::getenv("DISPLAY");
        environment = env;
        environment.push_back("DISPLAY=" + displayName);
        if (!connect(displayName))
            return "no connection to the display";
        if (const std::string failed = launch(); !failed.empty())
            return failed;
        if (!withEditor)
            return {};
        if (const std::string failed = findMixerEntry(); !failed.empty())
            return failed;
        return openAndDraw(d, main.window, [&] { return openEditor(); }, "Ardour", editor, canvas);
    }
    // Ardour started (again) on the session, its main window shown.
    std::string launch()
    {
        // An earlier run's output is kept beside the new one.
        for (int k = 1; fs::exists(run.output); ++k)
            if (const fs::path kept = run.dir / ("ardour-" + std::to_string(k) + ".out"); !fs::exists(kept))
                fs::rename(run.output, kept);
        // -O: Debian's Ardour 7.3 corrupts its own heap at some periods
        // (441 and 442, not 440, 443 or the powers of two) with its AVX-512
        // routines, with or without a plug-in in the session; its plain
        // routines run every period.
        if (!host.start({findProgram("ardour"), "-O", "-n", "-a", (run.dir / "session/modlet.ardour").string()},
                        environment, run.output))
            return "Ardour did not start";
        main = waitForWindow(d, std::chrono::seconds(60), [&](const Found& f) {
            return isHost(processOf(d, f.window)) && title(d, f.window).rfind("modlet - ", 0) == 0;
        });
        if (!main.window)
            return "Ardour's main window never showed the session";
        mainRect = onScreen(d, main.window);
        return {};
    }
    // Its mixer (Alt+M), then the plug-in's entry in the track's strip.
    // The key toggles between editor and mixer: pressed again only after a
    // long look for the mixer. A session saved with the mixer shown opens
    // with it: the key is pressed only once a first look found none.
    std::string findMixerEntry(bool mixerMayBeShown = false)
    {
        std::optional<std::pair<int, int>> found;
        Image mixer;
        auto look = [&](std::chrono::seconds limit) {
            waitUntil(limit, [&] {
                mixer = capture(d, main.window);
                // The test tone's entry comes first.
                return mixer.width > 0 && (found = ardourPluginEntry(mixer, testTone));
            });
        };
        if (mixerMayBeShown)
            look(std::chrono::seconds(5));
        for (int press = 0; press < 2 && !found; ++press) {
            XTestFakeMotionEvent(d, -1, mainRect.x + mainRect.width / 2, mainRect.y + 10, 0);
            pressKey(d, XK_Alt_L, XK_m);
            look(std::chrono::seconds(10));
        }
        if (!found) {
            keepScreenshot(capture(d, main.window), "ardour-no-mixer.png");
            return "no plug-in in the mixer";
        }
        entry = {mixer.x + found->first, mixer.y + found->second};
        return {};
    }
    // How Ardour ended, when it did.
    std::string ended()
    {
        if (host.running())
            return {};
        const auto status = host.wait(std::chrono::milliseconds(0));
        return status && *status >= 0 ? "; Ardour ended with " + std::to_string(*status) : "; Ardour ended by a signal";
    }
    // A key of Ardour's own, pressed over its main window.
    void pressKeyInMain(KeySym modifier, KeySym key)
    {
        XTestFakeMotionEvent(d, -1, mainRect.x + mainRect.width / 2, mainRect.y + 10, 0);
        XSetInputFocus(d, main.window, RevertToParent, CurrentTime);
        pressKey(d, modifier, key);
    }
    // Our editor's window: a window of ours inside one of Ardour's.
    Found openEditor()
    {
        doubleClick(d, entry.first, entry.second);
        return waitForWindow(d, std::chrono::seconds(30), [&](const Found& f) {
            return className(d, f.window) == "Modlet" && isHost(processOf(d, clientTopLevel(d, f.window))) &&
                   clientTopLevel(d, f.window) != f.window;
        });
    }
};

// Ardour and its Lua tool, or why the test cannot run.
std::string missingArdour(fs::path& folder)
{
    folder = ardourFolder();
    if (folder.empty() || findProgram("ardour").empty())
        return "Ardour is not installed (Debian package ardour)";
    if (findProgram(folder.filename().string() + "-lua").empty())
        return "Ardour's Lua tool " + folder.filename().string() + "-lua is not installed";
    return missingForAHostRun();
}

// Ardour with the editor open, or the test skipped where it cannot run.
class ArdourHost : public testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Ardour's own scanner gives the checked build no answer in its time.
        GTEST_SKIP() << "Ardour runs the optimised build only";
#endif
        fs::path folder;
        if (const std::string missing = missingArdour(folder); !missing.empty())
            GTEST_SKIP() << missing;
        a = std::make_unique<ArdourWithEditor>();
        prepare(*a);
        const std::string failed = a->start(folder);
        if (isNotJudged(failed))
            GTEST_SKIP() << failed;
        ASSERT_EQ(failed, "") << a->run.details();
    }
    void TearDown() override
    {
        const fs::path dir = a ? a->run.dir : fs::path();
        a.reset();
        if (!dir.empty() && !HasFailure())
            fs::remove_all(dir);
    }
    // What a test sets up before Ardour starts.
    virtual void prepare(ArdourWithEditor&) {}
    std::unique_ptr<ArdourWithEditor> a;
};

TEST_F(ArdourHost, OpensTheEditorInsideItsPluginWindowClosesReopensAndQuitsCleanly)
{
    Display* d = a->d;
    const HostRun& run = a->run;
    Child& host = a->host;
    auto isHost = [&](long pid) { return a->isHost(pid); };
    auto details = [&] { return run.details(); };

    Found editor = a->editor;
    const Window frame = clientTopLevel(d, editor.window);
    keepScreenshot(a->canvas, "ardour-editor.png");

    Image shot = settledCapture(d, editor.window, std::chrono::seconds(10));
    keepScreenshot(shot, "ardour-settled.png");
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas " << shot.x << "," << shot.y << " " << shot.width << "x" << shot.height;
    const std::set<Window> before = shownWindows(d);
    const Found moduleWindow = openModuleWindow(d, shot.x + box->first, shot.y + box->second, before, isHost);
    if (!moduleWindow.window)
        keepScreenshot(capture(d, DefaultRootWindow(d)), "ardour-no-module-window.png");
    if (!moduleWindow.window)
        for (const Found& f : allWindows(d))
            if (viewable(d, f.window) && !before.count(f.window))
                ADD_FAILURE() << "new window " << f.window << " class " << className(d, f.window) << " title "
                              << title(d, f.window) << " pid " << processOf(d, f.window);
    ASSERT_NE(moduleWindow.window, 0u) << "no module window opened at " << box->first << "," << box->second
                                       << " of " << shot.x << "," << shot.y << " " << shot.width << "x"
                                       << shot.height << " now " << onScreen(d, editor.window).y << " "
                                       << onScreen(d, editor.window).height << details();
    askToClose(d, moduleWindow.window);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, moduleWindow.window); }));

    // Ardour's close box hides its plug-in window with the editor in it.
    askToClose(d, frame);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, editor.window); }))
        << "the editor stayed shown" << details();
    editor = a->openEditor();
    ASSERT_NE(editor.window, 0u) << "the editor did not show again" << details();

    // A layout opened from the editor (its windows laid out and drawn
    // again at length) while Ardour calls the editor from its own thread:
    // Ardour goes on running, and saves its session before it quits.
    const fs::path dir = run.dir;
    fs::copy_file(fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts" / "effect.modlet", dir / "opened.modlet");
    const std::string opened = openLayoutFromTheEditor(d, editor.window, dir / "opened.modlet", isHost, "ardour-opened");
    EXPECT_EQ(opened, "") << details();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(host.running()) << "Ardour ended after a layout was opened in the editor" << details();
    const Rect& mainRect = a->mainRect;
    XTestFakeMotionEvent(d, -1, mainRect.x + mainRect.width / 2, mainRect.y + 10, 0);
    XSetInputFocus(d, a->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_s);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Quit with Ardour's own key (Ctrl+Q) from its main window.
    XTestFakeMotionEvent(d, -1, mainRect.x + mainRect.width / 2, mainRect.y + 10, 0);
    XSetInputFocus(d, a->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_q);
    const auto status = host.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "Ardour did not quit" << details();
    EXPECT_EQ(*status, 0) << details();

    run.expectCleanEnd();
}

// ---- an edit the host hears of ----

// Moves the first box of the canvas in the editor by a real drag of its
// title: an edit of the layout, as a musician makes one. False when the
// canvas shows no box.
bool moveABox(Display* d, Window editor, const std::string& screenshot)
{
    Image shot = settledCapture(d, editor, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    if (!box)
        return false;
    drag(d, shot.x + box->first, shot.y + box->second, 90, 60);
    keepScreenshot(settledCapture(d, editor, std::chrono::seconds(5)), screenshot);
    return true;
}

// Each of the kinds of edit made by hand in the editor inside the host, in
// turn: the host's session reads as modified after it (and not after what
// is no edit), and clean again once the host saved it. The windows of ours
// an edit opened are closed after it. `modified`: the host's mark; `save`:
// its Save.
void expectEditsMarkTheSession(HostWithEditor& h, const std::vector<std::string>& kinds,
                               const std::function<bool()>& modified, const std::function<void()>& save,
                               const std::string& host)
{
    Display* d = h.d;
    auto ours = [&] {
        std::set<Window> out;
        for (const Window w : hand::titledWindows(d))
            if (className(d, w) == "Modlet")
                out.insert(w);
        return out;
    };
    for (const std::string& name : kinds) {
        SCOPED_TRACE(name);
        const HandEdit& edit = handEdit(name);
        ASSERT_EQ(edit.name, name);
        const std::set<Window> before = ours();
        EXPECT_EQ(edit.make(d, h.editor.window), "") << h.run.details();
        const bool marked = waitUntil(std::chrono::seconds(edit.changesState ? 15 : 3), modified);
        keepScreenshot(capture(d, DefaultRootWindow(d)), host + "-edit-" + name + ".png");
        EXPECT_EQ(marked, edit.changesState) << h.mainTitle() << h.run.details();
        std::set<Window> opened;
        for (const Window w : ours())
            if (!before.count(w) && w != h.editor.window) {
                opened.insert(w);
                askToClose(d, w);
            }
        EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] {
            return std::none_of(opened.begin(), opened.end(), [&](Window w) { return viewable(d, w); });
        })) << "a window the edit opened stayed open";
        if (marked) {
            save();
            EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return !modified(); }))
                << "the host's save left the session modified: " << h.mainTitle();
        }
    }
    // Nothing the sanitizers found in our code on the way.
    EXPECT_EQ(sanitizerReports(h.run.sanitizerLogs), "");
}

// What a representative set of the edits does in the real hosts (every kind
// runs in modlet-host, EditorHostTest.cpp). The colour goes last: a box of
// another colour is no longer found as the first box.
const std::vector<std::string> editsInHosts = {"ModuleWindowOpened", "HostIOTailAndUnit", "ModuleWindowMoved",
                                               "Rename", "Colour"};

// In Qtractor too Group Properties cancelled (opened by Ctrl+G, which
// Ardour keeps for itself) is no edit, and no window or dialog on the way
// misused the toolkit.
TEST_F(QtractorHost, EditsMadeByHandMarkTheSessionModified)
{
    Display* d = q->d;
    std::vector<std::string> kinds = editsInHosts;
    kinds.insert(kinds.begin() + 1, "GroupingCancelled");
    expectEditsMarkTheSession(
        *q, kinds, [&] { return q->mainTitle().find("[modified]") != std::string::npos; },
        [&] {
            XSetInputFocus(d, q->main.window, RevertToParent, CurrentTime);
            pressKey(d, XK_Control_L, XK_s);
        },
        "qtractor");
    const std::string log = pluginLog(q->run.home, q->run.process);
    EXPECT_EQ(log.find("toolkit assertion"), std::string::npos) << log.substr(log.find("toolkit assertion"), 400);
}

// Qtractor hears of an edit only as a parameter's change, which makes an
// entry in its undo history named after the parameter (the last one,
// Param512). Undoing it after a box move leaves the layout and its state
// as they are: the entry names no move and does nothing but set that
// parameter to the value it has. Screenshot: qtractor-undo-menu.png, the
// entry.
TEST_F(QtractorHost, AfterABoxMoveItsUndoEntryChangesNothingOfTheLayout)
{
    Display* d = q->d;
    const Window editor = q->editor.window;
    ASSERT_TRUE(moveABox(d, editor, "qtractor-box-moved-for-undo.png")) << "no box on the canvas";
    ASSERT_TRUE(waitUntil(std::chrono::seconds(15), [&] {
        return q->mainTitle().find("[modified]") != std::string::npos;
    })) << "the session never read as modified: " << q->mainTitle() << q->run.details();
    // Saved, Qtractor's session and our layout are clean (the host took
    // the state).
    XSetInputFocus(d, q->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_s);
    ASSERT_TRUE(waitUntil(std::chrono::seconds(15), [&] {
        return q->mainTitle().find("[modified]") == std::string::npos;
    })) << "Ctrl+S did not save: " << q->mainTitle();
    EXPECT_TRUE(waitUntil(std::chrono::seconds(5), [&] { return title(d, editor) == "Untitled"; }))
        << title(d, editor);

    // The Edit menu names the entry.
    const Rect main = onScreen(d, q->main.window);
    XTestFakeMotionEvent(d, -1, main.x + main.width / 2, main.y + main.height / 2, 0);
    XSetInputFocus(d, q->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Alt_L, XK_e);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-undo-menu.png");
    pressKey(d, NoSymbol, XK_Escape);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const Image before = settledCapture(d, editor, std::chrono::seconds(5));
    XSetInputFocus(d, q->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_z);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Image after = settledCapture(d, editor, std::chrono::seconds(5));
    keepScreenshot(after, "qtractor-after-undo.png");
    EXPECT_TRUE(after.rgb == before.rgb) << "Qtractor's undo changed the canvas";
    EXPECT_EQ(title(d, editor), "Untitled") << "Qtractor's undo changed the layout's state";
    EXPECT_TRUE(q->host.running());
}

TEST_F(QtractorHost, AnEditInTheEditorMarksTheSessionModified)
{
    Display* d = q->d;

    // Opening the editor changed nothing: Save stays off.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(q->mainTitle().find("[modified]"), std::string::npos) << q->mainTitle();
    ASSERT_TRUE(moveABox(d, q->editor.window, "qtractor-box-moved.png")) << "no box on the canvas";
    // Qtractor's title says so while its Save is on.
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] {
        return q->mainTitle().find("[modified]") != std::string::npos;
    })) << "the session never read as modified: " << q->mainTitle() << q->run.details();
    keepScreenshot(capture(d, q->main.window), "qtractor-modified.png");

    // Saved with Qtractor's own key, the session is clean; the next edit
    // marks it again.
    XSetInputFocus(d, q->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_s);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] {
        return q->mainTitle().find("[modified]") == std::string::npos;
    })) << "Ctrl+S did not save: " << q->mainTitle();
    ASSERT_TRUE(moveABox(d, q->editor.window, "qtractor-box-moved-again.png")) << "no box on the canvas";
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] {
        return q->mainTitle().find("[modified]") != std::string::npos;
    })) << "the second edit never marked the session: " << q->mainTitle();

    // Quitting asks to save the changes.
    askToClose(d, q->main.window);
    const Found question = waitForWindow(d, std::chrono::seconds(15), [&](const Found& f) {
        return className(d, f.window) == "Qtractor" && title(d, f.window).find("Warning") != std::string::npos;
    });
    EXPECT_NE(question.window, 0u) << "Qtractor quit without asking" << q->run.details();
    if (question.window)
        keepScreenshot(capture(d, question.window), "qtractor-asks-to-save.png");
    EXPECT_TRUE(q->host.running());
}

// In Qtractor (Qt, with GTK 2 linked in, its loop on GLib's default main
// context) the editor's copy is the selection document a plain reader of
// the display's clipboard (xclip) gets, and a selection document another
// program put there pastes into the editor, by Ctrl+V and from the Edit
// menu: the pasted modules, selected and copied again, are the other
// program's. Screenshot: qtractor-pasted.png.
TEST_F(QtractorHost, CopyAndPasteGoThroughTheDisplaysClipboard)
{
    if (!xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    Display* d = q->d;
    const Window editor = q->editor.window;
    const std::string display = std::getenv("DISPLAY");
    auto details = [&] { return q->run.details(); };
    const Image shot = settledCapture(d, editor, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas";
    // Away from the default layout's boxes.
    const std::pair<int, int> empty{150, 400};

    std::string seen;
    clickInEditor(d, editor, box->first, box->second);
    pressKey(d, XK_Control_L, XK_c);
    EXPECT_TRUE(clipboardHolds(display, {"<ModletSelection", "<Modlet "}, {"Elsewhere"}, seen))
        << "after a copy in the editor the clipboard held:\n" << seen << details();
    // Served whatever Qt's loop is doing meanwhile: its targets at once.
    EXPECT_TRUE(clipboardOffersUtf8Within(d, std::chrono::milliseconds(500)))
        << "the copy's targets did not come within 0.5 s" << details();
    {
        const OtherProgramsClipboard other(display, std::string(MODLET_GUI_TEST_DATA) + "/selection-from-elsewhere.xml");
        ASSERT_TRUE(clipboardHolds(display, {"id=\"Elsewhere\""}, {}, seen)) << seen;
        clickInEditor(d, editor, empty.first, empty.second);
        EXPECT_TRUE(keyChangesCanvas(d, editor, XK_Control_L, XK_v)) << "Ctrl+V pasted nothing" << details();
        // Copied by the editor (whose documents say more than the other
        // program's), the selection is the pasted modules.
        pressKey(d, XK_Control_L, XK_c);
        EXPECT_TRUE(clipboardHolds(display,
                                   {"<ChannelConfig", "displayName=\"Elsewhere\"", "displayName=\"Elsewhere Level\""},
                                   {"<Modlet id=\"HostIO"}, seen))
            << "the pasted modules, copied, made:\n" << seen;
    }
    // Undo can, Redo cannot: Paste is the menu's fourth item to choose. The
    // copies are numbered past the first ones.
    clickInEditor(d, editor, empty.first, empty.second);
    EXPECT_TRUE(editMenuChangesCanvas(d, editor, 4)) << "Edit > Paste pasted nothing" << details();
    keepScreenshot(capture(d, editor), "qtractor-pasted.png");
    pressKey(d, XK_Control_L, XK_c);
    EXPECT_TRUE(clipboardHolds(display, {"displayName=\"Elsewhere_0\""}, {"displayName=\"Elsewhere\""}, seen))
        << "the second paste, copied, made:\n" << seen;
    EXPECT_TRUE(q->host.running()) << details();
}

// In Qtractor, the editor's window activated without a click in its
// canvas, a box's window holding the keys before: by a click on its title
// bar (the pointer left there) and by the window manager as a task bar asks
// it to (the pointer left over the box's window). Each time Ctrl+A selects
// every box and Ctrl+C puts them on the display's clipboard in place of
// another program's selection. Screenshots: qtractor-keys-after-WAY.png.
class QtractorWithTheEffectLayout : public QtractorHost {
protected:
    void prepare(QtractorWithEditor& q) override
    {
        q.userLayout = q.run.dir / "effect.modlet";
        std::ofstream(q.userLayout) << readFile(fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/effect.modlet");
    }
};

TEST_F(QtractorWithTheEffectLayout, TheCanvasTakesTheKeysOnceTheEditorsWindowIsActivated)
{
    if (!xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    Display* d = q->d;
    const Window editor = q->editor.window;
    const Window top = qtractorTopLevel(d, editor);
    ASSERT_NE(top, 0u);
    const std::string display = std::getenv("DISPLAY");
    auto details = [&] { return q->run.details(); };
    const Image shot = settledCapture(d, editor, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas";
    const Found moduleWindow = openModuleWindow(d, shot.x + box->first, shot.y + box->second, shownWindows(d),
                                                [&](long pid) { return pid == q->host.pid(); });
    ASSERT_NE(moduleWindow.window, 0u) << "no module window opened" << details();
    const struct {
        const char* way;
        std::function<void()> activate;
    } ways[] = {
        {"title-bar",
         [&] {
             // The manager's frame: the child of the root holding the
             // window, its title bar above the window.
             Window frame = top, root = 0, parent = 0, *children = nullptr;
             unsigned n = 0;
             while (XQueryTree(d, frame, &root, &parent, &children, &n) && parent != root && parent != 0) {
                 if (children)
                     XFree(children);
                 children = nullptr;
                 frame = parent;
             }
             if (children)
                 XFree(children);
             const Rect outer = onScreen(d, frame), client = onScreen(d, top);
             ASSERT_GT(client.y, outer.y) << "Qtractor's window has no title bar";
             clickAt(d, client.x + client.width / 2, (outer.y + client.y) / 2);
         }},
        {"window-manager",
         [&] {
             const Rect r = onScreen(d, moduleWindow.window);
             XTestFakeMotionEvent(d, -1, r.x + r.width / 2, r.y + r.height / 2, 0);
             XSync(d, False);
             activate(d, top);
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        std::string seen;
        const OtherProgramsClipboard other(display, std::string(MODLET_GUI_TEST_DATA) + "/selection-from-elsewhere.xml");
        ASSERT_TRUE(clipboardHolds(display, {"id=\"Elsewhere\""}, {}, seen)) << seen;
        activate(d, moduleWindow.window);
        ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return focusInside(d, moduleWindow.window); }))
            << "the box's window never took the keys";
        w.activate();
        ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return focusInside(d, top); }))
            << "Qtractor's window was not activated";
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const bool selected = keyChangesCanvas(d, editor, XK_Control_L, XK_a);
        pressKey(d, XK_Control_L, XK_c);
        keepScreenshot(capture(d, DefaultRootWindow(d)), std::string("qtractor-keys-after-") + w.way + ".png");
        EXPECT_TRUE(selected) << "Ctrl+A selected nothing" << details();
        EXPECT_TRUE(clipboardHolds(display, {"<ModletSelection", "displayName=\"FilterLeft\"", "displayName=\"Gain\""},
                                   {"Elsewhere"}, seen))
            << "after Ctrl+A and Ctrl+C the clipboard held:\n" << seen << details();
        // Nothing selected for the next way: a click on empty canvas.
        clickInEditor(d, editor, 40, shot.height - 60);
    }
    EXPECT_TRUE(q->host.running()) << details();
}

// Where the pointer goes off the editor, once a click in its canvas.
enum class OffTheEditor { desktop, titleBar, fileDialog };

// In Qtractor, a click on the editor's empty canvas, then the pointer off
// the editor without a click, Qtractor's window keeping the focus the
// window manager gave it: Ctrl+A selects every box, Ctrl+C puts them on the
// display's clipboard in place of another program's selection, Delete
// takes them off the canvas and Ctrl+Z brings them back. (The keys went
// to Qtractor's window while the pointer was off the editor.) Screenshot:
// qtractor-keys-pointer-off-NAME.png.
void expectTheKeysWithThePointerOff(QtractorWithEditor& q, OffTheEditor way, const std::string& name)
{
    if (!xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    Display* d = q.d;
    const Window editor = q.editor.window;
    const Window top = qtractorTopLevel(d, editor);
    ASSERT_NE(top, 0u);
    const std::string display = std::getenv("DISPLAY");
    auto details = [&] { return q.run.details(); };
    const Rect at = onScreen(d, editor);
    std::string seen;
    const OtherProgramsClipboard other(display, std::string(MODLET_GUI_TEST_DATA) + "/selection-from-elsewhere.xml");
    ASSERT_TRUE(clipboardHolds(display, {"id=\"Elsewhere\""}, {}, seen)) << seen;
    clickInEditor(d, editor, 40, at.height - 60);
    // The manager's frame of Qtractor's window: the child of the root
    // holding it, its title bar above the window.
    Window frame = top, root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    while (XQueryTree(d, frame, &root, &parent, &children, &n) && parent != root && parent != 0) {
        if (children)
            XFree(children);
        children = nullptr;
        frame = parent;
    }
    if (children)
        XFree(children);
    if (way == OffTheEditor::desktop) {
        // A point no window covers.
        std::optional<std::pair<int, int>> free;
        const std::vector<Found> windows = allWindows(d);
        for (int y = 1000; y > 0 && !free; y -= 40)
            for (int x = 1260; x > 0 && !free; x -= 40)
                if (std::none_of(windows.begin(), windows.end(), [&](const Found& f) {
                        if (f.parent != DefaultRootWindow(d) || !viewable(d, f.window))
                            return false;
                        const Rect r = onScreen(d, f.window);
                        return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
                    }))
                    free = std::pair{x, y};
        ASSERT_TRUE(free) << "no desktop left in view";
        XTestFakeMotionEvent(d, -1, free->first, free->second, 0);
    } else if (way == OffTheEditor::titleBar) {
        const Rect outer = onScreen(d, frame), client = onScreen(d, top);
        ASSERT_GT(client.y, outer.y) << "Qtractor's window has no title bar";
        XTestFakeMotionEvent(d, -1, client.x + client.width / 2, (outer.y + client.y) / 2, 0);
    } else {
        pressKey(d, XK_Control_L, XK_o);
        ASSERT_EQ(openThroughTheFileDialog(d, at, (fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/effect.modlet").string(),
                                           "qtractor-keys-pointer-off-" + name + "-dialog.png"),
                  "")
            << details();
        Image shot;
        ASSERT_TRUE(waitForCanvas(d, editor, shot, true)) << "the canvas was not drawn after the open";
    }
    XSync(d, False);
    ASSERT_TRUE(pointerOff(d, at)) << "the pointer is over the editor";
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return focusInside(d, top); }))
        << "Qtractor's window is not the active one";
    // Drawn as they were before the selection once the deletion is undone
    // (the host's inputs and outputs are not deleted).
    const int boxes = boxTitlesShown(settledCapture(d, editor, std::chrono::seconds(5)));
    const bool selected = keyChangesCanvas(d, editor, XK_Control_L, XK_a);
    pressKey(d, XK_Control_L, XK_c);
    const bool copied = clipboardHolds(
        display, {"<ModletSelection", "displayName=\"FilterLeft\"", "displayName=\"Gain\""}, {"Elsewhere"}, seen);
    const bool deleteChanged = keyChangesCanvas(d, editor, NoSymbol, XK_Delete);
    const int left = boxTitlesShown(settledCapture(d, editor, std::chrono::seconds(5)));
    const bool undoChanged = keyChangesCanvas(d, editor, XK_Control_L, XK_z);
    const int back = boxTitlesShown(settledCapture(d, editor, std::chrono::seconds(5)));
    keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-keys-pointer-off-" + name + ".png");
    EXPECT_TRUE(selected) << "Ctrl+A selected nothing" << details();
    EXPECT_TRUE(copied) << "after Ctrl+A and Ctrl+C the clipboard held:\n" << seen;
    EXPECT_TRUE(deleteChanged && left < boxes) << "Delete left the boxes: " << left << " of " << boxes;
    EXPECT_TRUE(undoChanged && back == boxes) << "Ctrl+Z did not bring them back: " << back << " of " << boxes;
    EXPECT_TRUE(q.host.running()) << details();
}

TEST_F(QtractorWithTheEffectLayout, TheKeysActOnTheCanvasWithThePointerOnTheDesktop)
{
    expectTheKeysWithThePointerOff(*q, OffTheEditor::desktop, "desktop");
}

TEST_F(QtractorWithTheEffectLayout, TheKeysActOnTheCanvasWithThePointerOnItsWindowsTitleBar)
{
    expectTheKeysWithThePointerOff(*q, OffTheEditor::titleBar, "title-bar");
}

TEST_F(QtractorWithTheEffectLayout, TheKeysActOnTheCanvasWithThePointerWhereTheFileDialogsOpenButtonWas)
{
    expectTheKeysWithThePointerOff(*q, OffTheEditor::fileDialog, "file-dialog");
}

// In Qtractor, a box's window opened with a double click on its title and
// closed with its close box, then the editor closed with Qtractor's close
// box and opened again, three times: the window opens every time at the
// size it first had, its frame's and its client's (it came back 2 pixels
// narrower and a pixel lower at the first reopen: a closed window was kept
// at its client's size, a shown one at its frame's). Screenshots:
// qtractor-closed-window-size-N.png.
TEST_F(QtractorWithTheEffectLayout, AClosedModuleWindowOpensAgainAtItsSizeAfterEachReopenOfTheEditor)
{
    Display* d = q->d;
    auto details = [&] { return q->run.details(); };
    Found editor = q->editor;
    std::vector<std::pair<Rect, Rect>> seen;
    for (int round = 0; round <= 3; ++round) {
        SCOPED_TRACE(round == 0 ? std::string("first open") : "reopen " + std::to_string(round));
        Image shot;
        ASSERT_TRUE(waitForCanvas(d, editor.window, shot, true)) << "the canvas was not drawn";
        shot = settledCapture(d, editor.window, std::chrono::seconds(10));
        const auto box = boxTitle(shot);
        ASSERT_TRUE(box) << "no box on the canvas";
        const Found window = openModuleWindow(d, shot.x + box->first, shot.y + box->second, shownWindows(d),
                                              [&](long pid) { return pid == q->host.pid(); });
        ASSERT_NE(window.window, 0u) << "no module window opened" << details();
        // Framed and placed by the window manager.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const Window frame = outermostAncestor(d, window.window, [&](Window at) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            const bool top = XQueryTree(d, at, &root, &parent, &children, &n) && parent == root;
            if (children)
                XFree(children);
            return top;
        });
        ASSERT_NE(frame, window.window) << "the window manager did not frame the window";
        seen.emplace_back(onScreen(d, frame), onScreen(d, window.window));
        keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-closed-window-size-" + std::to_string(round) + ".png");
        askToClose(d, window.window);
        ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, window.window); }))
            << "the module window stayed open";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (round == 3)
            break;
        askToClose(d, qtractorTopLevel(d, editor.window));
        ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return noneOfOursShown(d); }))
            << "a window of ours stayed shown after the editor closed" << details();
        editor = q->openEditor();
        ASSERT_NE(editor.window, 0u) << "the editor did not open again" << details();
    }
    for (size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE("reopen " + std::to_string(i));
        EXPECT_EQ(seen[i].first.width, seen[0].first.width) << "the frame's width";
        EXPECT_EQ(seen[i].first.height, seen[0].first.height) << "the frame's height";
        EXPECT_EQ(seen[i].second.width, seen[0].second.width) << "the client's width";
        EXPECT_EQ(seen[i].second.height, seen[0].second.height) << "the client's height";
    }
    EXPECT_TRUE(q->host.running()) << details();
}

// Qtractor opening the editor of the synth layout with its eight module
// windows saved shown, none with a place of its own, then the Parameters
// and Media tool windows opened from the editor's tool bar: no window of
// ours covers the title bar of the editor's window or of another window of
// ours (the screen has room for all). Once the Filter's window opened over
// the editor's title bar and its buttons, and the tool windows opened at a
// fixed place over the module windows' title bars. Screenshots:
// qtractor-eight-windows.png, qtractor-tool-windows.png.
class QtractorWithEightWindowsShown : public QtractorHost {
protected:
    void prepare(QtractorWithEditor& q) override
    {
        std::string layout = readFile(fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/synth.modlet");
        for (const char* id : {"Cutoff", "Envelope", "Filter", "Gain", "HostIO", "Mixer", "Notes", "Oscillator"}) {
            const size_t module = layout.find(std::string("<Modlet id=\"") + id + "\"");
            const size_t hidden = module == std::string::npos ? module : layout.find("hidden=\"true\"", module);
            ASSERT_NE(hidden, std::string::npos) << id;
            layout.replace(hidden, 13, "hidden=\"false\"");
        }
        q.userLayout = q.run.dir / "eight-windows.modlet";
        std::ofstream(q.userLayout) << layout;
    }
};

TEST_F(QtractorWithEightWindowsShown, NoWindowOfOursCoversATitleBarOfOursNorDoTheToolWindows)
{
    Display* d = q->d;
    auto details = [&] { return q->run.details(); };
    const Window editor = q->editor.window;
    const Window top = qtractorTopLevel(d, editor);
    ASSERT_NE(top, 0u);
    // Ours: the editor's window (Qtractor's, holding it) and the windows of
    // our class.
    auto ours = [&](const ScreenFrame& f) { return f.client == top || className(d, f.client) == "Modlet"; };
    auto framed = [&](const std::vector<std::string>& names) {
        return waitUntil(std::chrono::seconds(30), [&] {
            const std::vector<ScreenFrame> frames = screenFrames(d);
            return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                return std::any_of(frames.begin(), frames.end(),
                                   [&](const ScreenFrame& f) { return f.name == name && f.titleBar.height > 0; });
            });
        });
    };
    ASSERT_TRUE(framed({"1800.0", "Envelope", "Filter", "Gain", "Modlet Plugin_0", "Mixer", "Notes", "Oscillator"}))
        << "the layout's eight windows did not all show" << details();
    // Placed by the manager, and by us once the editor's window showed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-eight-windows.png");
    for (const std::string& c : titleBarsCovered(screenFrames(d), ours))
        ADD_FAILURE() << "with the editor's first open: " << c;
    // The tool bar's skinned buttons: Delete, New, Open, Save, Undo, Redo,
    // Parent, Parameters, Media, Palette (the on/off button is not of
    // their colour).
    const Image bar = capture(d, editor);
    const std::vector<std::pair<int, int>> buttons = toolBarButtons(bar);
    ASSERT_EQ(buttons.size(), 10u) << "the editor's tool bar buttons were not found";
    for (const auto& [index, name] : {std::pair{7, "Parameters"}, std::pair{8, "Media Pool"}}) {
        clickAt(d, bar.x + (buttons[index].first + buttons[index].second) / 2, bar.y + 12);
        ASSERT_TRUE(framed({name})) << "the " << name << " window did not show" << details();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-tool-windows.png");
    for (const std::string& c : titleBarsCovered(screenFrames(d), ours))
        ADD_FAILURE() << "with the tool windows open: " << c;
    EXPECT_TRUE(q->host.running()) << details();
}

// In Qtractor, a box's window opened by a double click on its title, and
// the box grouped with Ctrl+G and Return for Group Properties' OK: the keys
// come back to the editor, so the next Ctrl+Z there undoes the grouping.
TEST_F(QtractorHost, AfterOKInGroupPropertiesTheNextUndoIsTheEditors)
{
    Display* d = q->d;
    const Window editor = q->editor.window;
    auto details = [&] { return q->run.details(); };
    const Image shot = settledCapture(d, editor, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas";
    const std::set<Window> before = viewableWindows(d);
    const Rect r = onScreen(d, editor);
    doubleClick(d, r.x + box->first, r.y + box->second);
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] {
        for (Window w : viewableWindows(d))
            if (!before.count(w) && onScreen(d, w).height > 60)
                return true;
        return false;
    })) << "the box's window never showed" << details();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clickInEditor(d, editor, box->first, box->second);
    const std::vector<uint8_t> ungrouped = settledCanvas(d, editor);
    pressKey(d, XK_Control_L, XK_g);
    Found dialog = waitForWindow(d, std::chrono::seconds(10),
                                 [&](const Found& f) { return title(d, f.window) == "Group Properties"; });
    ASSERT_NE(dialog.window, 0u) << "Ctrl+G asked for no group properties" << details();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pressKey(d, NoSymbol, XK_Return);
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, dialog.window); }))
        << "the dialog stayed" << details();
    ASSERT_TRUE(canvasChanges(d, editor, ungrouped)) << "nothing was grouped" << details();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-group-keys.png");
    EXPECT_TRUE(keyChangesCanvas(d, editor, XK_Control_L, XK_z)) << "Ctrl+Z after the dialog undid nothing"
                                                                  << details();
    keepScreenshot(capture(d, DefaultRootWindow(d)), "qtractor-group-keys-undone.png");
    EXPECT_TRUE(q->host.running()) << details();
}

// Between two editors on a host's display, a copy in one pastes in the
// other, both ways: another program's selection document pasted in the
// first, copied there and pasted in the second, pasted there once more and
// copied back to the first. What each paste added is read back through a
// copy of the editor's own, made once another program held the clipboard
// (so a paste that added nothing leaves that program's text there). The
// editors (inside the top-level windows given) are moved one above the
// other over the host's main window first. Screenshot: `name`.png.
void copyAndPasteBothWays(HostWithEditor& q, Window editorA, Window frameA, Window editorB, Window frameB,
                          const std::string& name)
{
    Display* d = q.d;
    const std::string display = std::getenv("DISPLAY");
    auto details = [&] { return q.run.details(); };
    // The second's canvas on the screen to below its empty spot.
    XMoveWindow(d, frameA, 0, 0);
    XMoveWindow(d, frameB, 0, 630);
    XSync(d, False);
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] {
        const Rect ra = onScreen(d, editorA), rb = onScreen(d, editorB);
        return ra.y < 150 && rb.y >= 630 && rb.y < 700;
    })) << "the editors were not moved";
    activate(d, frameA);
    activate(d, frameB);
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] {
        return stackedAbove(d, frameA, q.main.window) && stackedAbove(d, frameB, q.main.window);
    })) << "the editors' windows were not raised";
    // Away from the default layout's boxes.
    const std::pair<int, int> empty{150, 300};
    const fs::path sentinel = q.run.dir / "sentinel.txt";
    std::ofstream(sentinel) << "not a selection";

    std::string seen;
    // What the editor with the focus holds selected, as its copy gives it;
    // the copy stays on the clipboard after.
    auto copied = [&](const std::vector<std::string>& present, const std::vector<std::string>& absent) {
        const OtherProgramsClipboard other(display, sentinel.string());
        if (!clipboardHolds(display, {"not a selection"}, {}, seen))
            return false;
        pressKey(d, XK_Control_L, XK_c);
        return clipboardHolds(display, present, absent, seen);
    };

    {
        const OtherProgramsClipboard other(display, std::string(MODLET_GUI_TEST_DATA) + "/selection-from-elsewhere.xml");
        ASSERT_TRUE(clipboardHolds(display, {"id=\"Elsewhere\""}, {}, seen)) << seen;
        clickInEditor(d, editorA, empty.first, empty.second);
        EXPECT_TRUE(keyChangesCanvas(d, editorA, XK_Control_L, XK_v)) << "Ctrl+V in the first editor pasted nothing"
                                                                       << details();
    }
    // Copied in the first: the editor's own document of the pasted modules.
    EXPECT_TRUE(copied({"<ChannelConfig", "displayName=\"Elsewhere\"", "displayName=\"Elsewhere Level\""},
                       {"Elsewhere_0", "<Modlet id=\"HostIO"}))
        << "the first editor's copy made:\n" << seen;
    // Pasted in the second by Ctrl+V, and what it added copied there.
    clickInEditor(d, editorB, empty.first, empty.second);
    EXPECT_TRUE(keyChangesCanvas(d, editorB, XK_Control_L, XK_v)) << "Ctrl+V in the second editor pasted nothing"
                                                                   << details();
    EXPECT_TRUE(copied({"<ChannelConfig", "displayName=\"Elsewhere\"", "displayName=\"Elsewhere Level\""},
                       {"Elsewhere_0"}))
        << "the first editor's modules pasted in the second, copied, made:\n" << seen;
    // Pasted in the second once more from the Edit menu: the copies are
    // numbered past the first ones; that copy pasted back in the first.
    clickInEditor(d, editorB, empty.first, empty.second);
    EXPECT_TRUE(editMenuChangesCanvas(d, editorB, 4)) << "Edit > Paste in the second editor pasted nothing"
                                                      << details();
    EXPECT_TRUE(copied({"displayName=\"Elsewhere_0\""}, {"displayName=\"Elsewhere\""}))
        << "the second paste in the second editor, copied, made:\n" << seen;
    clickInEditor(d, editorA, empty.first, empty.second);
    EXPECT_TRUE(keyChangesCanvas(d, editorA, XK_Control_L, XK_v)) << "Ctrl+V back in the first editor pasted nothing"
                                                                   << details();
    EXPECT_TRUE(copied({"displayName=\"Elsewhere_0\""}, {"displayName=\"Elsewhere\""}))
        << "the second editor's modules pasted in the first, copied, made:\n" << seen;
    keepScreenshot(capture(d, DefaultRootWindow(d)), name + ".png");
    EXPECT_TRUE(q.host.running()) << details();
}

// Qtractor with the plug-in on two tracks: the editors of both instances
// in one process, the first's opened by the fixture, the second's by a
// double click on the second track's entry.
class QtractorTwoInstances : public QtractorHost {
protected:
    void prepare(QtractorWithEditor& q) override { q.tracks = 2; }
};

TEST_F(QtractorTwoInstances, ACopyInOneEditorPastesInTheOtherBothWays)
{
    if (!xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    Display* d = q->d;
    ASSERT_EQ(q->entries.size(), 2u);
    const Window editorA = q->editor.window;
    const Window frameA = qtractorTopLevel(d, editorA);
    ASSERT_NE(frameA, 0u);
    // The first editor out of the way of the second track's entry.
    const Rect a = onScreen(d, frameA);
    const auto& [ex, ey] = q->entries[1];
    if (ex >= a.x && ex < a.x + a.width && ey >= a.y && ey < a.y + a.height) {
        XMoveWindow(d, frameA, ex + 40, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    doubleClick(d, ex, ey);
    const Found editorB = ourEditor(d, std::chrono::seconds(30), editorA);
    ASSERT_NE(editorB.window, 0u) << "the second track's editor did not open" << q->run.details();
    const Window frameB = qtractorTopLevel(d, editorB.window);
    ASSERT_NE(frameB, 0u);
    Image shot;
    ASSERT_TRUE(waitForCanvas(d, editorB.window, shot, true)) << "the second editor was not drawn";
    copyAndPasteBothWays(*q, editorA, frameA, editorB.window, frameB, "qtractor-two-instances");
}

// With two editors of one Qtractor, a box asked for from either editor's
// Edit menu (Scan groups, Scan plugins) is transient for that editor's
// window and in front of it, never centred on the other editor nor hidden
// under a window of Qtractor's while it holds the first editor's input.
// Screenshots: qtractor-box-*.png.
TEST_F(QtractorTwoInstances, ABoxAskedFromEitherEditorIsInFrontOfThatEditor)
{
    Display* d = q->d;
    auto details = [&] { return q->run.details(); };
    ASSERT_EQ(q->entries.size(), 2u);
    const Window editorA = q->editor.window;
    const Window frameA = qtractorTopLevel(d, editorA);
    ASSERT_NE(frameA, 0u);
    // The first editor out of the way of the second track's entry.
    const Rect a = onScreen(d, frameA);
    const auto& [ex, ey] = q->entries[1];
    if (ex >= a.x && ex < a.x + a.width && ey >= a.y && ey < a.y + a.height) {
        XMoveWindow(d, frameA, ex + 40, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    doubleClick(d, ex, ey);
    const Found editorB = ourEditor(d, std::chrono::seconds(30), editorA);
    ASSERT_NE(editorB.window, 0u) << "the second track's editor did not open" << details();
    const Window frameB = qtractorTopLevel(d, editorB.window);
    ASSERT_NE(frameB, 0u);
    Image shot;
    ASSERT_TRUE(waitForCanvas(d, editorB.window, shot, true)) << "the second editor was not drawn";
    // Apart, each editor whole on the screen.
    XMoveWindow(d, frameA, 0, 0);
    XMoveWindow(d, frameB, 400, 380);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const struct {
        Window editor, frame;
        const char* name;
    } editors[] = {{editorA, frameA, "first"}, {editorB.window, frameB, "second"}};
    // The Edit menu's items counted from its end: Scan groups, then Scan
    // plugins above it.
    const struct {
        const char* item;
        int ups;
    } asks[] = {{"scan-groups", 4}, {"scan-plugins", 5}};
    for (const auto& ask : asks)
        for (const auto& e : editors) {
            SCOPED_TRACE(std::string(ask.item) + " from the " + e.name + " editor");
            activate(d, e.frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            const std::set<Window> before = shownWindows(d);
            const Rect r = onScreen(d, e.editor);
            clickAt(d, r.x + 61, r.y + 13);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            for (int i = 0; i < ask.ups; ++i)
                pressKey(d, NoSymbol, XK_Up);
            pressKey(d, NoSymbol, XK_Return);
            const Found box = waitForWindow(d, std::chrono::seconds(120), [&](const Found& f) {
                return !before.count(f.window) && className(d, f.window) == "Modlet" &&
                       title(d, f.window) == "Taviro Modlet Plugin";
            });
            ASSERT_NE(box.window, 0u) << "no box came" << details();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            keepScreenshot(capture(d, DefaultRootWindow(d)),
                           std::string("qtractor-box-") + ask.item + "-" + e.name + ".png");
            Window parent = 0;
            EXPECT_TRUE(XGetTransientForHint(d, box.window, &parent));
            EXPECT_EQ(parent, e.frame);
            EXPECT_TRUE(stackedAbove(d, box.window, e.frame)) << "the box is behind its editor";
            pressKey(d, NoSymbol, XK_Return);
            EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, box.window); }))
                << "the box did not go";
        }
    EXPECT_TRUE(q->host.running()) << details();
}

// The host's editor (inside the host's top-level window given) and the
// editor in another host process on the same display (modlet-host, on the
// GTK 3 library) copy and paste both ways; the other host ends cleanly
// after.
void copyAndPasteWithAnotherHost(HostWithEditor& h, Window frameA, const std::string& name)
{
    Display* d = h.d;
    Child other;
    const fs::path otherOutput = h.run.dir / "modlet-host.out";
    std::vector<std::string> env = h.run.environment();
    env.push_back("DISPLAY=" + std::string(std::getenv("DISPLAY")));
    ASSERT_TRUE(other.start({MODLET_HOST_EXE, "--plugin", pluginDir + "/modletvst.so", "--editor", "--seconds", "0",
                             "--hold", "120"},
                            env, otherOutput));
    // The window the other host reports.
    Window otherHost = 0;
    waitUntil(std::chrono::seconds(60), [&] {
        const std::string text = readFile(otherOutput);
        const size_t at = text.find("editor open: host window 0x");
        if (at != std::string::npos)
            otherHost = std::stoul(text.substr(at + 25), nullptr, 16);
        return otherHost != 0;
    });
    ASSERT_NE(otherHost, 0u) << "the other host's editor never opened\n" << readFile(otherOutput);
    const Found editorB = waitForWindow(d, std::chrono::seconds(30), [&](const Found& f) {
        return f.parent == otherHost && className(d, f.window) == "Modlet";
    });
    ASSERT_NE(editorB.window, 0u) << "no editor in the other host's window\n" << readFile(otherOutput);
    Image shot;
    ASSERT_TRUE(waitForCanvas(d, editorB.window, shot, true)) << "the other host's editor was not drawn";
    copyAndPasteBothWays(h, h.editor.window, frameA, editorB.window, otherHost, name);
    askToClose(d, otherHost);
    const std::optional<int> status = other.wait(std::chrono::seconds(30));
    EXPECT_EQ(status, std::optional<int>(0)) << readFile(otherOutput);
    EXPECT_EQ(readFile(otherOutput).find("Gtk-CRITICAL"), std::string::npos) << readFile(otherOutput);
}

// Qtractor's editor and another host process's.
// After a copy in the editor Qtractor's transport answers at once: its
// main window's clock runs soon after Space. Qt looks at the clipboard on its own updates and waits for the
// answer meanwhile; a holder that answered only from the loop Qt was
// holding up cost Qtractor 5 to 10 s at each of them.
TEST_F(QtractorHost, ItsTransportAnswersAtOnceAfterACopyInTheEditor)
{
    if (!xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    Display* d = q->d;
    auto details = [&] { return q->run.details(); };
    const Image shot = settledCapture(d, q->editor.window, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas";
    auto changesWithin = [&](std::chrono::milliseconds limit) {
        const Image first = capture(d, q->main.window);
        return waitUntil(limit, [&] { return capture(d, q->main.window).rgb != first.rgb; });
    };
    auto space = [&] {
        XSetInputFocus(d, q->main.window, RevertToParent, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pressKey(d, NoSymbol, XK_space);
    };
    clickInEditor(d, q->editor.window, box->first, box->second);
    ASSERT_TRUE(waitUntil(std::chrono::seconds(20), [&] { return !changesWithin(std::chrono::seconds(1)); }))
        << "Qtractor's main window kept changing while its transport was stopped" << details();
    // Copied, and played at once.
    pressKey(d, XK_Control_L, XK_c);
    space();
    EXPECT_TRUE(changesWithin(std::chrono::seconds(3))) << "Qtractor's clock did not run within 3 s of Space"
                                                        << details();
    space();
    std::string seen;
    EXPECT_TRUE(clipboardHolds(std::getenv("DISPLAY"), {"<ModletSelection"}, {}, seen)) << seen << details();
    EXPECT_TRUE(q->host.running()) << details();
}

TEST_F(QtractorHost, ACopyPastesBetweenItsEditorAndAnotherHostProcessBothWays)
{
    if (!xclipInstalled())
        GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
    const Window frame = qtractorTopLevel(q->d, q->editor.window);
    ASSERT_NE(frame, 0u);
    copyAndPasteWithAnotherHost(*q, frame, "qtractor-and-another-host");
}

TEST_F(ArdourHost, EditsMadeByHandMarkTheSessionModified)
{
    Display* d = a->d;
    expectEditsMarkTheSession(
        *a, editsInHosts, [&] { return a->mainTitle().rfind("*modlet", 0) == 0; },
        [&] {
            XTestFakeMotionEvent(d, -1, a->mainRect.x + a->mainRect.width / 2, a->mainRect.y + 10, 0);
            XSetInputFocus(d, a->main.window, RevertToParent, CurrentTime);
            pressKey(d, XK_Control_L, XK_s);
        },
        "ardour");
}

TEST_F(ArdourHost, AnEditInTheEditorMarksTheSessionModified)
{
    Display* d = a->d;

    // A session Ardour just opened is clean; its title marks a changed one
    // with a star.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_NE(a->mainTitle().front(), '*') << a->mainTitle();
    ASSERT_TRUE(moveABox(d, a->editor.window, "ardour-box-moved.png")) << "no box on the canvas";
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return a->mainTitle().rfind("*modlet", 0) == 0; }))
        << "the session never read as modified: " << a->mainTitle() << a->run.details();
    keepScreenshot(capture(d, a->main.window), "ardour-modified.png");

    // Saved with Ardour's own key, the session is clean; the next edit
    // marks it again.
    XTestFakeMotionEvent(d, -1, a->mainRect.x + a->mainRect.width / 2, a->mainRect.y + 10, 0);
    XSetInputFocus(d, a->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_s);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return a->mainTitle().rfind("modlet", 0) == 0; }))
        << "Ctrl+S did not save: " << a->mainTitle();
    ASSERT_TRUE(moveABox(d, a->editor.window, "ardour-box-moved-again.png")) << "no box on the canvas";
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return a->mainTitle().rfind("*modlet", 0) == 0; }))
        << "the second edit never marked the session: " << a->mainTitle();

    // Its Quit key asks instead of quitting.
    const std::set<Window> before = shownWindows(d);
    XTestFakeMotionEvent(d, -1, a->mainRect.x + a->mainRect.width / 2, a->mainRect.y + 10, 0);
    XSetInputFocus(d, a->main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_q);
    const Found question = waitForWindow(d, std::chrono::seconds(15), [&](const Found& f) {
        return !before.count(f.window) && a->isHost(processOf(d, f.window)) && !title(d, f.window).empty();
    });
    EXPECT_NE(question.window, 0u) << "Ardour quit without asking" << a->run.details();
    if (question.window)
        keepScreenshot(capture(d, question.window), "ardour-asks-to-save.png");
    EXPECT_TRUE(a->host.running());
}

// ---- the play state, loads and meters while the host plays ----

// The editor's status row and a stereo mixer's meters while the host's
// transport is played and stopped with its own key (Space, in its main
// window, given the focus by focusMain). The mixer's window is opened with
// a double click on its box (the canvas's topmost) and put above the
// status row. Before the start the row reads stopped, with the meters dark;
// while the host plays what it plays through the mixer, the meters light,
// the load shows and the play state changes; once it stops, the meters go
// dark and the row reads as before. Screenshots under `name`.
void playAndStop(HostWithEditor& h, const std::function<bool(long)>& isHost, const std::string& name,
                 const std::function<void()>& focusMain)
{
    Display* d = h.d;
    auto details = [&] { return h.run.details(); };
    Image shot = settledCapture(d, h.editor.window, std::chrono::seconds(10));
    keepScreenshot(shot, name + "-canvas.png");
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas";
    // A window the layout keeps open may be shown already.
    Found mixer = waitForWindow(d, std::chrono::seconds(1), [&](const Found& f) {
        return className(d, f.window) == "Modlet" && title(d, f.window) == "Mixer" && isHost(processOf(d, f.window));
    });
    const std::set<Window> shown = shownWindows(d);
    if (!mixer.window)
        mixer = openModuleWindow(d, shot.x + box->first, shot.y + box->second, shown, isHost);
    if (!mixer.window) {
        keepScreenshot(capture(d, DefaultRootWindow(d)), name + "-no-mixer-window.png");
        for (const Found& f : allWindows(d))
            if (viewable(d, f.window) && !shown.count(f.window))
                ADD_FAILURE() << "new window " << f.window << " class " << className(d, f.window) << " title "
                              << title(d, f.window) << " pid " << processOf(d, f.window);
    }
    ASSERT_NE(mixer.window, 0u) << "the mixer's window did not open at " << box->first << "," << box->second
                                << details();
    EXPECT_EQ(title(d, mixer.window), "Mixer");
    const Rect editor = onScreen(d, h.editor.window), window = onScreen(d, mixer.window);
    XMoveWindow(d, mixer.window, editor.x, std::max(0, editor.y + editor.height - 80 - window.height));
    XSync(d, False);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(5), [&] {
        const Rect now = onScreen(d, mixer.window);
        return now.y + now.height < editor.y + editor.height - 40;
    })) << "the mixer's window stayed over the status row";
    // The focus on the host's main window or one of its children.
    auto focusIsMain = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        for (Window w = focus; w && w != PointerRoot;) {
            if (w == h.main.window)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &n))
                return false;
            if (children)
                XFree(children);
            if (parent == root)
                return false;
            w = parent;
        }
        return false;
    };
    // On a loaded machine a window shown a moment before may still take the
    // focus: the key goes only where the host's transport hears it.
    auto space = [&] {
        EXPECT_TRUE(waitUntil(std::chrono::seconds(5), [&] {
            focusMain();
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return focusIsMain();
        })) << "the host's main window never took the focus";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pressKey(d, NoSymbol, XK_space);
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));
    expectTheEditorToFollowPlayAndStop(
        space, space,
        [&](const std::string& screenshot) {
            const Image image = capture(d, h.editor.window);
            if (!screenshot.empty())
                keepScreenshot(image, name + "-" + screenshot + ".png");
            return StatusRowPixels(image.rgb, image.width, image.height);
        },
        [&](const std::string& screenshot) {
            const Image image = capture(d, mixer.window);
            if (!screenshot.empty())
                keepScreenshot(image, name + "-" + screenshot + ".png");
            return litMeterPixels(image.rgb);
        },
        details);
    EXPECT_TRUE(h.host.running()) << details();
    EXPECT_EQ(sanitizerReports(h.run.sanitizerLogs), "");
}

// Qtractor with white noise into a stereo mixer in the plug-in's layout:
// it sounds while Qtractor calls process, that is only while it plays.
class QtractorPlaying : public QtractorHost {
protected:
    void prepare(QtractorWithEditor& q) override
    {
        q.userLayout = fs::path(MODLET_TEST_DATA_DIR) / "noise-into-stereo-mixer.modlet";
    }
};

TEST_F(QtractorPlaying, ThePlayStateIsQtractorsAtTheFirstOpenAndAfterAStopAndTheMetersFallBack)
{
    playAndStop(*q, [&](long pid) { return pid == q->host.pid(); }, "qtractor-status", [&] {
        XSetInputFocus(q->d, q->main.window, RevertToParent, CurrentTime);
    });
}

// Ardour with its own tone through the plug-in's stereo mixer: the tone
// sounds while Ardour's transport rolls; Ardour calls process also while it
// is stopped.
class ArdourPlaying : public ArdourHost {
protected:
    void prepare(ArdourWithEditor& a) override
    {
        a.testTone = true;
        a.userLayout = fs::path(MODLET_TEST_DATA_DIR) / "stereo-mixer-through.modlet";
    }
};

TEST_F(ArdourPlaying, TheMixersMetersLightWhileArdourPlaysAndTheStatusRowFollowsIt)
{
    playAndStop(*a, [&](long pid) { return a->isHost(pid); }, "ardour-status", [&] {
        XTestFakeMotionEvent(a->d, -1, a->mainRect.x + a->mainRect.width / 2, a->mainRect.y + 10, 0);
        XSetInputFocus(a->d, a->main.window, RevertToParent, CurrentTime);
    });
}

// Whether Ardour's main window's image changes within `limit`.
bool changesWithin(ArdourWithEditor& a, std::chrono::milliseconds limit)
{
    const Image first = capture(a.d, a.main.window);
    return waitUntil(limit, [&] { return capture(a.d, a.main.window).rgb != first.rgb; });
}

// Whether the window stands still for a second within `limit`, once the
// session has settled.
bool settlesWithin(ArdourWithEditor& a, std::chrono::seconds limit)
{
    return waitUntil(limit, [&] { return !changesWithin(a, std::chrono::seconds(1)); });
}

// Ardour's transport rolls at its Space key: its clocks move, so its main
// window's image changes from second to second, where it did not before.
std::string rollsAtSpace(ArdourWithEditor& a)
{
    auto changesWithin = [&](std::chrono::milliseconds limit) { return ::changesWithin(a, limit); };
    if (!settlesWithin(a, std::chrono::seconds(20)))
        return "Ardour's main window kept changing while its transport was stopped";
    a.pressKeyInMain(0, XK_space);
    if (!changesWithin(std::chrono::seconds(5)))
        return "Ardour's transport did not roll at Space";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    a.pressKeyInMain(0, XK_space);
    return {};
}

// The ports of `ports` that JACK does not list within the limit, or
// nothing once it lists them all.
std::string waitForPorts(ArdourWithEditor& a, const std::vector<std::string>& ports, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    const fs::path out = a.run.dir / "jack_lsp.out";
    for (;;) {
        std::string missing;
        Child list;
        if (list.start({findProgram("jack_lsp")}, a.run.environment(), out) && list.wait(std::chrono::seconds(10))) {
            const std::string listed = readFile(out);
            for (const std::string& port : ports)
                if (listed.find(port + "\n") == std::string::npos)
                    missing += (missing.empty() ? "" : ", ") + port;
        } else {
            missing = "jack_lsp did not answer";
        }
        if (missing.empty() || Clock::now() > until)
            return missing;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Ardour, started with the editor never opened, once its window has
// settled, recorded from `ports` (a WAV file of one channel each, read
// back, with what JACK told the recording client in `said`): the transport
// rolls at `play` (Space; l plays the loop) a second and a half into the
// recording, `during` runs `before` into the play, and the transport stops
// at Space `after` later. Returns what went wrong, or nothing.
std::string recordArdourPlay(ArdourWithEditor& a, const std::string& name, const std::vector<std::string>& ports,
                             std::chrono::milliseconds before, std::chrono::milliseconds after,
                             const std::function<std::string()>& during, std::vector<float>& x, int& channels,
                             HostSaid& said, KeySym play = XK_space)
{
    // A loaded machine may keep Ardour's meters and clocks moving for long.
    if (!settlesWithin(a, std::chrono::seconds(60)))
        return "Ardour's main window kept changing while its transport was stopped";
    // Ardour registers a track's ports again after a period change, and a
    // loaded machine may not have them yet: the recorder would refuse them.
    if (const std::string missing = waitForPorts(a, ports, std::chrono::seconds(60)); !missing.empty())
        return "the JACK ports were not there: " + missing;
    const fs::path wav = a.run.dir / (name + ".wav");
    const fs::path out = a.run.dir / (name + "-recorder.out");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before + after).count() + 4;
    std::vector<std::string> command{MODLET_JACK_RECORDER, wav.string(), std::to_string(seconds)};
    command.insert(command.end(), ports.begin(), ports.end());
    Child rec;
    if (!rec.start(command, a.run.environment(), out))
        return "the recorder did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    a.pressKeyInMain(0, play);
    std::this_thread::sleep_for(before);
    if (during)
        if (const std::string failed = during(); !failed.empty())
            return failed;
    std::this_thread::sleep_for(after);
    a.pressKeyInMain(0, XK_space);
    const auto recorded = rec.wait(std::chrono::seconds(20));
    if (!recorded || *recorded != 0)
        return "the recorder failed: " + readFile(out);
    said = hostSaid(readFile(out));
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.string().c_str(), SFM_READ, &info);
    if (!f)
        return std::string("no recording: ") + sf_strerror(nullptr);
    channels = info.channels;
    x.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    return {};
}

// JACK's period changed to `period` with jack_bufsize; what went wrong, or
// nothing.
std::string changePeriod(ArdourWithEditor& a, int period)
{
    Child change;
    if (!change.start({findProgram("jack_bufsize"), std::to_string(period)}, a.run.environment(),
                      a.run.dir / "jack_bufsize.out"))
        return "jack_bufsize did not start";
    const auto changed = change.wait(std::chrono::seconds(20));
    return changed && *changed == 0 ? std::string() : "jack_bufsize failed: " + readFile(a.run.dir / "jack_bufsize.out");
}

// Ardour on JACK, its timing recorded: skipped where it cannot run.
class ArdourTiming : public testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "Ardour runs the optimised build only";
#endif
        if (const std::string missing = missingArdour(folder); !missing.empty())
            GTEST_SKIP() << missing;
    }
    fs::path folder;
};

// ---- the host's own dropouts ----
//
// The judges (HostPlayJudges.h) tell the plug-in's faults from the host's
// dropouts by the host's own reference beside the plug-in's track, by
// what JACK told the recording client of its xruns, and by what the
// plug-in's log tells of its blocks that took longer than the host's
// period. A play the host spoiled that way (and the plug-in nowhere
// else) is played once more, said in the test's output, and that play is
// judged the same way.

// A play the host dropped out of, said in the test's output.
void sayDropout(const PlayJudged& j, const std::string& play, bool again)
{
    if (j.dropout.empty())
        return;
    std::printf("%s: the host dropped out (%s)%s\n", play.c_str(), j.dropout.c_str(),
                again ? ": played once more" : "; what it spoiled is not counted");
    std::fflush(stdout);
}

// Whether to play `play` once more: once, when only the host's dropouts
// spoiled it.
bool playAgain(const PlayJudged& j, int& replays, const std::string& play)
{
    const bool again = !j.dropout.empty() && j.fault.empty() && replays == 0;
    sayDropout(j, play, again);
    replays += again ? 1 : 0;
    return again;
}

// Whether to play `play` once more because the host was not ready for it
// (`failed`: it did not start, show its ports or settle, or the recording
// failed), as a loaded machine may leave it: twice (`waits` counts), said
// in the test's output. After that a host still running (`hostRuns`) that
// was only not ready (its window kept changing, JACK did not list its
// ports, the recording lost frames) leaves the play not judged: `failed`
// says so. A host that ended is no such case.
bool hostNotReady(std::string& failed, int& waits, const std::string& play, bool hostRuns)
{
    if (failed.empty() || isNotJudged(failed))
        return false;
    if (waits < 2) {
        ++waits;
        std::printf("%s: the host was not ready (%s): played once more\n", play.c_str(), failed.c_str());
        std::fflush(stdout);
        return true;
    }
    const bool onlyNotReady = failed.find("kept changing") != std::string::npos ||
                              failed.find("the JACK ports were not there") != std::string::npos ||
                              failed.find("the recorder failed") != std::string::npos;
    // JACK refusing a port to the host's session tool is the machine's too.
    if ((hostRuns && onlyNotReady) || failed.find("Failed to register port") != std::string::npos)
        failed = notJudged + "the host was not ready for " + play + " in three tries (" + failed + ")";
    return false;
}

// A session of Ardour's (made anew, set up by `prepare`, for each try)
// started, tried again while the host was not ready for it
// (hostNotReady): what went wrong after that, or nothing.
std::string startWhenReady(std::unique_ptr<ArdourWithEditor>& a, const fs::path& folder,
                           const std::function<void(ArdourWithEditor&)>& prepare, const std::string& what)
{
    for (int waits = 0;;) {
        a = std::make_unique<ArdourWithEditor>();
        prepare(*a);
        std::string started = a->start(folder);
        if (!hostNotReady(started, waits, what, a->host.running()))
            return started;
    }
}

// recordArdourPlay, made again in the same session while the host was not
// ready for it (hostNotReady), each try's recording kept: what went wrong
// after that, or nothing.
std::string recordWhenReady(ArdourWithEditor& a, const std::string& name, const std::vector<std::string>& ports,
                            std::chrono::milliseconds before, std::chrono::milliseconds after,
                            const std::function<std::string()>& during, std::vector<float>& x, int& channels,
                            HostSaid& said, KeySym play = XK_space)
{
    for (int waits = 0;;) {
        std::string failed = recordArdourPlay(a, waits ? name + "-waited" + std::to_string(waits) : name, ports, before,
                                              after, during, x, channels, said, play);
        if (!hostNotReady(failed, waits, name, a.host.running()))
            return failed;
    }
}

// A play judged, and the plug-in's blocks in Ardour's run so far (its
// log) against what JACK told the recordings (`said`): those that made the
// host late are the plug-in's fault; the machine's are said in the test's
// output.
PlayJudged withOurBlocks(PlayJudged j, const ArdourWithEditor& a, const HostSaid& said)
{
    judgeOurBlocks(j, ourBlocks(pluginLog(a.run.home, a.run.process)), said);
    if (!j.machine.empty()) {
        std::printf("the machine's, not the plug-in's: %s\n", j.machine.c_str());
        std::fflush(stdout);
    }
    return j;
}

// What two recordings' clients were told.
HostSaid bothSaid(HostSaid one, const HostSaid& other)
{
    one.add(other);
    return one;
}

// Ardour at its usual periods with the editor never opened: its own tone
// through the default layout on one track and alone on another, both
// recorded from the tracks' outputs across the first play. The latency
// (one period: Ardour's blocks go through the re-blocking adapter from the
// start) is told at the resume, before the play, and never changes while
// it runs; the plug-in's track is the dry track exactly that late from the
// tone's first frame to the stop, without a gap. (Ardour compensates the
// latency by reading a track's regions ahead; a tone made on the track
// itself, as here, it cannot: it is heard the latency late.) Then a
// second play, the period changed while it rolls, judged from the tone's
// first frame as the first is: the track breaks only where the dry track
// does, and stays the dry track that late. A session the host dropped out
// of is played once more, started anew. Before, the plug-in ran Ardour's
// period directly until Ardour cut one, then left for the adapter, its
// latency told only then.
TEST_F(ArdourTiming, TheFirstPlayHasNoGapAndTheTrackIsTheDryOneTheToldLatencyLate)
{
    for (const int period : {256, 1024}) {
        SCOPED_TRACE("period " + std::to_string(period));
        const std::string other = period == 256 ? "1024" : "256";
        for (int replays = 0, waits = 0;;) {
            ArdourWithEditor a;
            a.testTone = true;
            a.dryTrack = true;
            a.withEditor = false;
            a.period = period;
            const std::string play = "the first play at period " + std::to_string(period);
            std::string started = a.start(folder);
            if (hostNotReady(started, waits, play, a.host.running()))
                continue;
            if (isNotJudged(started))
                GTEST_SKIP() << started;
            ASSERT_EQ(started, "") << a.run.details();
            std::vector<float> x;
            int channels = 0;
            HostSaid said;
            const std::vector<std::string> ports{"ardour:Modlet/audio_out 1", "ardour:Dry/audio_out 1"};
            std::string recorded =
                recordArdourPlay(a, "first-play-" + std::to_string(period), ports, std::chrono::milliseconds(1500),
                                 std::chrono::milliseconds(1500), {}, x, channels, said);
            if (hostNotReady(recorded, waits, play, a.host.running()))
                continue;
            if (isNotJudged(recorded))
                GTEST_SKIP() << recorded;
            ASSERT_EQ(recorded, "");
            ASSERT_EQ(channels, 2);
            const size_t late = static_cast<size_t>(period);
            const PlayJudged first = withOurBlocks(judgeTonePlay(x, said, late, late), a, said);
            if (playAgain(first, replays, play))
                continue;
            EXPECT_EQ(verdict(first), "") << a.run.details();
            const std::string log = pluginLog(a.run.home, a.run.process);
            EXPECT_NE(log.find("resume() setting latency to " + std::to_string(period) + "\n"), std::string::npos)
                << log.substr(0, 4000);
            for (const char* never : {"re-blocking delay now", "directmatch and then"})
                EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log.substr(0, 4000);

            std::string changed = recordArdourPlay(
                a, "period-change-" + std::to_string(period), ports, std::chrono::milliseconds(1500),
                std::chrono::milliseconds(1500), [&] { return changePeriod(a, std::stoi(other)); }, x, channels, said);
            if (hostNotReady(changed, waits, "the play across the period change", a.host.running()))
                continue;
            if (isNotJudged(changed))
                GTEST_SKIP() << changed;
            ASSERT_EQ(changed, "");
            const PlayJudged change = withOurBlocks(judgeAcrossAPeriodChange(x, said, late, 1024), a, said);
            if (playAgain(change, replays, "the play across the period change at period " + std::to_string(period)))
                continue;
            EXPECT_EQ(verdict(change), "") << "the recordings are kept in " << a.run.dir;
            EXPECT_NE(pluginLog(a.run.home, a.run.process)
                          .find("resume() keeps the adapter and its delay for blocks of " + other + "\n"),
                      std::string::npos);
            break;
        }
    }
}

// Ardour playing its tone through the default layout while JACK's period
// changes under it (256 to 1024, 1024 to 256): the tone goes on through
// the change without a gap, and the plug-in serves the new size through
// the adapter it had, with the delay it had (Ardour suspends and resumes
// it around the change). Recorded from the track's output.
TEST_F(ArdourTiming, APeriodChangeWhilePlayingKeepsTheToneAndTheAdapter)
{
    if (findProgram("jack_bufsize").empty())
        GTEST_SKIP() << "jack_bufsize is not installed (Debian package jackd2)";
    for (const auto& [from, to] : {std::pair{256, 1024}, std::pair{1024, 256}}) {
        SCOPED_TRACE("period " + std::to_string(from) + " to " + std::to_string(to));
        std::unique_ptr<ArdourWithEditor> session;
        const std::string started = startWhenReady(session, folder, [&](ArdourWithEditor& a) {
            a.testTone = true;
            a.withEditor = false;
            a.period = from;
        }, "the session at period " + std::to_string(from));
        if (isNotJudged(started))
            GTEST_SKIP() << started;
        ASSERT_EQ(started, "") << session->run.details();
        ArdourWithEditor& a = *session;
        std::vector<float> x;
        int channels = 0;
        HostSaid said;
        const std::string recorded =
            recordWhenReady(a, "period-change-" + std::to_string(from), {"ardour:Modlet/audio_out 1"},
                            std::chrono::seconds(2), std::chrono::seconds(3), [&] { return changePeriod(a, to); }, x,
                            channels, said);
        if (isNotJudged(recorded))
            GTEST_SKIP() << recorded;
        ASSERT_EQ(recorded, "");
        size_t first = x.size(), last = 0;
        for (size_t i = 0; i < x.size(); ++i)
            if (std::fabs(x[i]) > 0.05f) {
                first = std::min(first, i);
                last = i;
            }
        ASSERT_LT(first, x.size()) << "the tone never sounded" << a.run.details();
        EXPECT_GT(last - first, size_t{4 * 48000}) << "the tone stopped at the change";
        size_t longest = 0, run = 0, at = 0;
        for (size_t i = first; i <= last; ++i) {
            run = std::fabs(x[i]) < 1e-4f ? run + 1 : 0;
            if (run > longest) {
                longest = run;
                at = i + 1 - run;
            }
        }
        // Whose the silence is: JACK's word of the host's dropouts, and the
        // plug-in's of blocks it kept out while the host changed it.
        std::string skipped;
        {
            std::istringstream lines(pluginLog(a.run.home, a.run.process));
            for (std::string line; std::getline(lines, line);)
                if (line.find("of the host's blocks were skipped") != std::string::npos)
                    skipped += "\n  " + line;
        }
        EXPECT_LT(longest, 4u) << longest << " frames of silence " << (at - first) << " frames into the tone; JACK told of "
                               << said.xruns.size() << " xruns, the plug-in of skipped blocks:"
                               << (skipped.empty() ? " none" : skipped) << a.run.details();
        EXPECT_EQ(verdict(withOurBlocks({}, a, said)), "") << "the recording is kept in " << a.run.dir;
        const std::string log = pluginLog(a.run.home, a.run.process);
        EXPECT_NE(log.find("resume() keeps the adapter and its delay for blocks of " + std::to_string(to) + "\n"),
                  std::string::npos)
            << log.substr(0, 4000);
    }
}

// Ardour tells a track's processors where its output stands, the port's
// playback latency after the transport's position, from which the step
// track clicks; what jack_lsp reports for the step track's output, or -1.
long stepTrackOutputLatency(ArdourWithEditor& a)
{
    Child lsp;
    if (!lsp.start({findProgram("jack_lsp"), "-l"}, a.run.environment(), a.run.dir / "jack_lsp.out"))
        return -1;
    lsp.wait(std::chrono::seconds(10));
    const std::string text = readFile(a.run.dir / "jack_lsp.out");
    const size_t port = text.find("ardour:Steps/audio_out 1\n");
    const std::string field = "port playback latency = [ ";
    const size_t at = port == std::string::npos ? port : text.find(field, port);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + field.size());
}

// Ardour on its step track and the synth (the instrument build on a MIDI
// track, opening the synth layout, which follows Ardour's transport), a
// loop of a bar from the start; the editor never opened.
std::string startSynth(ArdourWithEditor& a, const fs::path& folder, int period)
{
    a.synth = true;
    a.withEditor = false;
    a.period = period;
    a.loopSeconds = 2;
    a.userLayout = fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/synth.modlet";
    return a.start(folder);
}

// The latency the plug-in told Ardour at its resume, or -1.
long toldLatency(ArdourWithEditor& a)
{
    const std::string log = pluginLog(a.run.home, a.run.process);
    const std::string told = "resume() setting latency to ";
    const size_t at = log.find(told);
    return at == std::string::npos ? -1 : std::atol(log.c_str() + at + told.size());
}

// Where a play's notes start against the steps: the latency told less the
// step track's output latency, one frame into the note, up to half
// Ardour's resolution either way.
void expectTheToldLatency(long offset, long told, long output)
{
    if (output > 0) {
        EXPECT_NEAR(offset, told - output + 1, positionResolution / 2 + 2 * middleSpread)
            << "the step track's output latency " << output;
    }
}

// At Ardour's usual periods, the synth in a loop play of a bar as the
// first play after the session loads, through three loop wraps, then in a
// normal play: every note of the loop play, the one on the loop's start
// too, is whole (as long as the normal play's) and starts where the
// normal play's notes start against the steps, the latency told late (see
// the test at 441). Served directly (`adapterAlwaysOn` 0), the plug-in
// tells no latency at the resume, yet the adapter takes over at Ardour's
// first cut: the notes come a period later than told. Notes where the
// step track's ramp or clicks break are the host's; plays the host
// dropped out of are played once more in a session started anew.
TEST_F(ArdourTiming, TheSynthInALoopPlaySoundsEveryNoteWholeWhereANormalPlaySoundsIt)
{
    const std::vector<std::string> ports{"ardour:Modlet/audio_out 1", "ardour:Steps/audio_out 1",
                                         "ardour:Steps/audio_out 2"};
    for (const int period : {256, 1024}) {
        SCOPED_TRACE("period " + std::to_string(period));
        const size_t late = static_cast<size_t>(period);
        for (int replays = 0, waits = 0;;) {
            ArdourWithEditor a;
            const std::string p = std::to_string(period);
            const std::string play = "the loop play at period " + p;
            std::string started = startSynth(a, folder, period);
            if (hostNotReady(started, waits, play, a.host.running()))
                continue;
            if (isNotJudged(started))
                GTEST_SKIP() << started;
            ASSERT_EQ(started, "") << a.run.details();
            std::vector<float> x;
            int channels = 0;
            HostSaid said;
            std::string recorded = recordArdourPlay(a, "synth-loop-" + p, ports, std::chrono::milliseconds(3000),
                                                    std::chrono::milliseconds(3500), {}, x, channels, said, XK_l);
            if (hostNotReady(recorded, waits, play, a.host.running()))
                continue;
            if (isNotJudged(recorded))
                GTEST_SKIP() << recorded;
            ASSERT_EQ(recorded, "");
            ASSERT_EQ(channels, 3);
            const HeardSteps loop = heardSteps(x, 3, said);
            recorded = recordArdourPlay(a, "synth-normal-" + p, ports, std::chrono::milliseconds(1500),
                                        std::chrono::milliseconds(1500), {}, x, channels, said);
            if (hostNotReady(recorded, waits, play, a.host.running()))
                continue;
            if (isNotJudged(recorded))
                GTEST_SKIP() << recorded;
            ASSERT_EQ(recorded, "");
            const HeardSteps normal = heardSteps(x, 3, said);
            // The step track shows the loop wrapped three times (bar lines at
            // its start and at each wrap) and the normal play going on.
            long offset = 0;
            const PlayJudged j = withOurBlocks(judgeLoopBesideANormalPlay(loop, normal, late, late, offset), a,
                                               bothSaid(loop.said, normal.said));
            SCOPED_TRACE("the normal play's offset " + std::to_string(offset) + ", its notes' length " +
                         std::to_string(wholeLength(normal)) + "; the loop play's notes (offset/length):" +
                         notesSaid(loop));
            if (playAgain(j, replays, play))
                continue;
            EXPECT_EQ(verdict(j), "") << "the recordings are kept in " << a.run.dir;
            const long told = toldLatency(a), output = stepTrackOutputLatency(a);
            EXPECT_EQ(told, period);
            expectTheToldLatency(offset, told, output);
            break;
        }
    }
}

// At a period the engine re-blocks (441, served in engine blocks of 512),
// three normal plays, each started where the one before stopped: the
// synth's notes start the same offset from the steps in all three, and
// that offset is the latency told: Ardour tells the plug-in the position
// of its output, where the step track clicks one output latency late, and
// what the engine makes from the position comes out the latency later (so
// the notes start the told latency less the step track's output latency
// after its clicks, one frame into the note, as at 256 and 1024 in the
// loop test). A play the host dropped out of is played once more. Before
// a start began an engine block of its own, each play put its notes up to
// an engine block apart.
TEST_F(ArdourTiming, AtPeriod441TheSynthsNotesAreTheToldLatencyLateInEveryPlay)
{
    const std::vector<std::string> ports{"ardour:Modlet/audio_out 1", "ardour:Steps/audio_out 1",
                                         "ardour:Steps/audio_out 2"};
    std::unique_ptr<ArdourWithEditor> session;
    for (int waits = 0;;) {
        session = std::make_unique<ArdourWithEditor>();
        std::string started = startSynth(*session, folder, 441);
        if (hostNotReady(started, waits, "the session at period 441", session->host.running()))
            continue;
        if (isNotJudged(started))
            GTEST_SKIP() << started;
        ASSERT_EQ(started, "") << session->run.details();
        break;
    }
    ArdourWithEditor& a = *session;
    std::vector<long> offsets;
    for (int play = 1; play <= 3; ++play) {
        SCOPED_TRACE("play " + std::to_string(play));
        for (int replays = 0, waits = 0;;) {
            std::vector<float> x;
            int channels = 0;
            HostSaid said;
            // Each try keeps its recording.
            std::string recorded = recordArdourPlay(
                a, "synth-441-" + std::to_string(play) + (replays ? "-again" : "") + (waits ? "-waited" + std::to_string(waits) : ""),
                ports, std::chrono::milliseconds(1500), std::chrono::milliseconds(1500), {}, x, channels, said);
            if (hostNotReady(recorded, waits, "play " + std::to_string(play) + " at period 441", a.host.running()))
                continue;
            if (isNotJudged(recorded))
                GTEST_SKIP() << recorded;
            ASSERT_EQ(recorded, "");
            ASSERT_EQ(channels, 3);
            long offset = 0;
            const PlayJudged j = withOurBlocks(judgeNormalPlay(heardSteps(x, 3, said), 512, 441, offset), a, said);
            if (playAgain(j, replays, "play " + std::to_string(play) + " at period 441"))
                continue;
            EXPECT_EQ(verdict(j), "") << "the recordings are kept in " << a.run.dir;
            offsets.push_back(offset);
            break;
        }
    }
    ASSERT_EQ(offsets.size(), 3u);
    SCOPED_TRACE("offsets " + std::to_string(offsets[0]) + ", " + std::to_string(offsets[1]) + ", " +
                 std::to_string(offsets[2]));
    for (const long offset : offsets)
        EXPECT_NEAR(offset, offsets[0], positionResolution + middleSpread);
    const long told = toldLatency(a), output = stepTrackOutputLatency(a);
    EXPECT_EQ(told, 512);
    for (const long offset : offsets)
        expectTheToldLatency(offset, told, output);
}

// Ardour's loop play of the synth in a loop from 1 s to 3 s (beats 2 to 6:
// it starts inside the first bar, and the bar line at 2 s lies inside it)
// at periods 1024, 256 and 441 in one session (the period changed while
// stopped), then a normal play: every note of the loop plays, the one on
// the bar line in each pass too, is as long as the normal play's notes and
// starts as far from its step as the play's others. Before, the sequencer
// went on from the loop's start at that bar line and cut that note in
// every pass (to 4,331 to 6,092 frames of 11,905; at 441 the second pass's
// sounded too short to count as a note). Notes where the step track's ramp
// or clicks break are the host's.
TEST_F(ArdourTiming, TheSynthInALoopStartingInsideABarSoundsEveryNoteWhole)
{
    if (findProgram("jack_bufsize").empty())
        GTEST_SKIP() << "jack_bufsize is not installed (Debian package jackd2)";
    const std::vector<std::string> ports{"ardour:Modlet/audio_out 1", "ardour:Steps/audio_out 1",
                                         "ardour:Steps/audio_out 2"};
    std::unique_ptr<ArdourWithEditor> session;
    const std::string started = startWhenReady(session, folder, [](ArdourWithEditor& a) {
        a.synth = true;
        a.withEditor = false;
        a.period = 1024;
        a.loopStartSeconds = 1;
        a.loopSeconds = 3;
        a.userLayout = fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/synth.modlet";
    }, "the session at period 1024");
    if (isNotJudged(started))
        GTEST_SKIP() << started;
    ASSERT_EQ(started, "") << session->run.details();
    ArdourWithEditor& a = *session;
    const int periods[] = {1024, 256, 441};
    std::vector<HeardSteps> loops;
    std::vector<float> x;
    int channels = 0;
    HostSaid said;
    for (const int period : periods) {
        SCOPED_TRACE("period " + std::to_string(period));
        if (period != periods[0]) {
            ASSERT_EQ(changePeriod(a, period), "");
        }
        const std::string recorded =
            recordWhenReady(a, "synth-loop-inside-" + std::to_string(period), ports, std::chrono::milliseconds(2000),
                            std::chrono::milliseconds(2000), {}, x, channels, said, XK_l);
        if (isNotJudged(recorded))
            GTEST_SKIP() << recorded;
        ASSERT_EQ(recorded, "");
        ASSERT_EQ(channels, 3);
        loops.push_back(heardSteps(x, 3, said));
    }
    const std::string recorded = recordWhenReady(a, "synth-normal-inside", ports, std::chrono::milliseconds(1000),
                                                 std::chrono::milliseconds(1000), {}, x, channels, said);
    if (isNotJudged(recorded))
        GTEST_SKIP() << recorded;
    ASSERT_EQ(recorded, "");
    const HeardSteps normal = heardSteps(x, 3, said);
    ASSERT_GE(normal.notes.size(), 6u) << "the normal play sounded no notes" << a.run.details();
    const size_t whole = wholeLength(normal);
    HostSaid allSaid = normal.said;
    for (const HeardSteps& loop : loops)
        allSaid.add(loop.said);
    EXPECT_EQ(verdict(withOurBlocks({}, a, allSaid)), "") << "the recordings are kept in " << a.run.dir;
    for (size_t k = 0; k < loops.size(); ++k) {
        const HeardSteps& loop = loops[k];
        SCOPED_TRACE("period " + std::to_string(periods[k]) + ", the normal play's notes' length " +
                     std::to_string(whole) + "; the loop play's notes (offset/length):" + notesSaid(loop));
        // Four seconds of the loop: its bar line in two passes. Notes where
        // the host dropped out are the host's.
        const size_t period = static_cast<size_t>(periods[k]);
        const PlayJudged j = judgeLoopInsideABar(loop, whole, period == 441 ? 512 : period, period);
        sayDropout(j, "the loop play at period " + std::to_string(period), false);
        EXPECT_EQ(verdict(j), "") << "the recordings are kept in " << a.run.dir;
    }
}

// A session saved with an edited layout and reopened: first with the editor
// closed at save, opened from the mixer strip once the session is loaded;
// then with the editor open at save, which Ardour opens itself while it
// loads the session. Either way Ardour goes on running, plays, saves and
// quits with 0, and its plug-in window comes back at the size it had (it
// grew by its margin around the editor at every reopen once). Screenshots:
// ardour-reopened.png, ardour-reopened-open.png.
TEST_F(ArdourHost, ReopensASessionSavedWithAnEditedLayoutWithTheEditorClosedOrOpen)
{
    Display* d = a->d;
    const HostRun& run = a->run;
    auto details = [&] { return run.details(); };
    auto saveAndQuit = [&](const std::string& when) {
        a->pressKeyInMain(XK_Control_L, XK_s);
        EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return a->mainTitle().rfind("modlet", 0) == 0; }))
            << when << ": Ctrl+S did not save: " << a->mainTitle();
        a->pressKeyInMain(XK_Control_L, XK_q);
        const auto status = a->host.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << when << ": Ardour did not quit" << details();
        ASSERT_EQ(*status, 0) << when << details();
    };

    // The plug-in window's height once the editor settled in it.
    auto windowHeight = [&](Window editor) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return onScreen(d, clientTopLevel(d, editor)).height;
    };
    const int height = windowHeight(a->editor.window);
    // An edited layout, the editor closed, saved.
    ASSERT_TRUE(moveABox(d, a->editor.window, "ardour-box-moved.png")) << "no box on the canvas";
    ASSERT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return a->mainTitle().rfind("*modlet", 0) == 0; }))
        << "the edit never reached Ardour: " << a->mainTitle();
    askToClose(d, clientTopLevel(d, a->editor.window));
    ASSERT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, a->editor.window); }));
    saveAndQuit("closed at save");

    // Reopened; the editor from the mixer strip.
    ASSERT_EQ(a->launch(), "") << details();
    ASSERT_EQ(a->findMixerEntry(true), "") << details();
    ASSERT_EQ(openAndDraw(d, a->main.window, [&] { return a->openEditor(); }, "Ardour", a->editor, a->canvas), "")
        << details();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(a->host.running()) << "Ardour ended once the editor opened on the reopened session" << a->ended() << details();
    keepScreenshot(settledCapture(d, a->editor.window, std::chrono::seconds(5)), "ardour-reopened.png");
    EXPECT_EQ(windowHeight(a->editor.window), height) << "the plug-in window came back at another height";
    EXPECT_EQ(rollsAtSpace(*a), "") << details();
    ASSERT_TRUE(a->host.running()) << "Ardour ended while it played" << a->ended() << details();
    // Edited again and saved with the editor open.
    ASSERT_TRUE(moveABox(d, a->editor.window, "ardour-box-moved-again.png")) << "no box on the canvas";
    ASSERT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return a->mainTitle().rfind("*modlet", 0) == 0; }))
        << "the edit never reached Ardour: " << a->mainTitle();
    saveAndQuit("open at save");

    // Reopened: Ardour opens the editor while it loads the session.
    ASSERT_EQ(a->launch(), "") << details();
    const Found editor = waitForWindow(d, std::chrono::seconds(30), [&](const Found& f) {
        return className(d, f.window) == "Modlet" && a->isHost(processOf(d, clientTopLevel(d, f.window))) &&
               clientTopLevel(d, f.window) != f.window;
    });
    if (!editor.window)
        keepScreenshot(capture(d, DefaultRootWindow(d)), "ardour-reopened-no-editor.png");
    ASSERT_NE(editor.window, 0u) << "Ardour did not open the editor it saved open" << a->ended() << details();
    Image shot;
    EXPECT_TRUE(waitForCanvas(d, editor.window, shot, true)) << "the canvas was not drawn";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(a->host.running()) << "Ardour ended once it opened the editor on load" << a->ended() << details();
    keepScreenshot(settledCapture(d, editor.window, std::chrono::seconds(5)), "ardour-reopened-open.png");
    EXPECT_EQ(windowHeight(editor.window), height) << "the plug-in window came back at another height";
    EXPECT_EQ(rollsAtSpace(*a), "") << details();
    ASSERT_TRUE(a->host.running()) << "Ardour ended while it played" << a->ended() << details();
    a->editor = editor;
    ASSERT_TRUE(moveABox(d, editor.window, "ardour-box-moved-third.png")) << "no box on the canvas";
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return a->mainTitle().rfind("*modlet", 0) == 0; }))
        << "the edit never reached Ardour: " << a->mainTitle();
    saveAndQuit("reopened with the editor open");
    // The toolkit started after Ardour's GTK turns GTK's locale setting
    // off without a warning in Ardour's output.
    EXPECT_EQ(readFile(run.output).find("gtk_disable_setlocale"), std::string::npos) << readFile(run.output);
    run.expectCleanEnd();
}

// Whether the window says it is a menu (GTK's and Qt's menus say so on
// their popup windows; a tooltip does not).
bool isMenu(Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 8, False, XA_ATOM, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return false;
    bool menu = false;
    for (unsigned long i = 0; i < count && format == 32; ++i)
        for (const char* name : {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                 "_NET_WM_WINDOW_TYPE_MENU"})
            menu = menu || reinterpret_cast<Atom*>(data)[i] == XInternAtom(d, name, False);
    XFree(data);
    return menu;
}

// In a menu opened since the windows `before` were shown, its last entry:
// one step up from the first, then Return. The keys go only once the menu
// shows: typed before it, on a loaded machine, they reach the host's main
// window instead. False when no menu showed.
bool chooseLastEntry(Display* d, const std::set<Window>& before)
{
    const Found menu = waitForWindow(d, std::chrono::seconds(30),
                                     [&](const Found& f) { return !before.count(f.window) && isMenu(d, f.window); });
    if (!menu.window)
        return false;
    for (const KeySym key : {XK_Up, XK_Return}) {
        const KeyCode code = XKeysymToKeycode(d, key);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return true;
}

// The host, told to quit, ends within a minute with 0, and the run ends
// clean; a screenshot under `name` when it does not end.
void expectQuitCleanly(Child& host, Display* d, const HostRun& run, const std::string& name)
{
    const auto status = host.wait(std::chrono::seconds(60));
    if (!status)
        keepScreenshot(capture(d, DefaultRootWindow(d)), name + "-did-not-quit.png");
    ASSERT_TRUE(status) << run.host << " did not quit" << run.details();
    EXPECT_EQ(*status, 0) << run.details();
    run.expectCleanEnd();
}

// ---- Audacity ----

// Audacity's scripting pipe is named by the user id alone, in the temp
// folder: every Audacity of one user serves the same pipe, and a command
// sent to one may be read and answered by another. A test's Audacity
// starts only once no other Audacity of the user runs: the tests of every
// build tree take turns by a lock in the temp folder, and any other
// Audacity is waited out. The wait is said in the test's output.
class AudacityPipeTurn {
public:
    AudacityPipeTurn()
    {
        const std::string uid = std::to_string(getuid());
        const auto start = Clock::now(), until = start + std::chrono::minutes(10);
        bool waited = false;
        if (lock_.opened() && !lock_.take()) {
            say("waiting for Audacity's scripting pipe: another test's Audacity has it (" + lockPath() + ")");
            waited = true;
            while (!lock_.take())
                if (!pause(until)) {
                    busy_ = "another test's Audacity kept the scripting pipe for 10 minutes";
                    return;
                }
        }
        for (long other = otherAudacity(); other > 0; other = otherAudacity()) {
            if (!waited)
                say("waiting for Audacity's scripting pipe: Audacity (process " + std::to_string(other) +
                    ") of this user serves /tmp/audacity_script_pipe.*." + uid);
            waited = true;
            if (!pause(until)) {
                busy_ = "Audacity (process " + std::to_string(other) + ") kept the scripting pipe for 10 minutes";
                return;
            }
        }
        if (waited)
            say("Audacity's scripting pipe is free after " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()) + " s");
    }
    // Empty once the pipe is the test's; otherwise why it is not.
    const std::string& busy() const { return busy_; }

private:
    static std::string lockPath() { return "/tmp/modlet-test-audacity-pipe." + std::to_string(getuid()) + ".lock"; }
    static void say(const std::string& text)
    {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    static bool pause(Clock::time_point until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return Clock::now() < until;
    }
    // A running Audacity of this user, or 0.
    static long otherAudacity()
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (readFile(entry.path() / "comm") != "audacity\n")
                continue;
            const std::string status = readFile(entry.path() / "status");
            const size_t uid = status.find("\nUid:");
            if (uid != std::string::npos && std::atol(status.c_str() + uid + 5) == static_cast<long>(getuid()))
                return std::atol(name.c_str());
        }
        return 0;
    }
    TurnLock lock_{lockPath()};
    std::string busy_;
};

// Audacity's scripting pipe (its mod-script-pipe module): a command in,
// its answer lines out up to the "BatchCommand finished" line.
class ScriptPipe {
public:
    ~ScriptPipe()
    {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
    }
    // Connects once Audacity serves the pipe, within the limit.
    bool connect(std::chrono::milliseconds limit)
    {
        const std::string base = "/tmp/audacity_script_pipe.";
        const std::string uid = std::to_string(getuid());
        return waitUntil(limit, [&] {
            to_ = open((base + "to." + uid).c_str(), O_WRONLY | O_NONBLOCK);
            return to_ >= 0;
        }) && (from_ = open((base + "from." + uid).c_str(), O_RDONLY | O_NONBLOCK)) >= 0;
    }
    // The answer, empty when none came within the limit.
    std::string command(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const std::string line = text + "\n";
        if (write(to_, line.data(), line.size()) != ssize_t(line.size()))
            return {};
        std::string answer;
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t n = read(from_, buffer, sizeof buffer);
                if (n > 0)
                    answer.append(buffer, size_t(n));
            }
            const size_t done = answer.find("BatchCommand finished:");
            if (done != std::string::npos && answer.find("\n\n", done) != std::string::npos)
                return answer;
        }
        return {};
    }

private:
    int to_ = -1, from_ = -1;
};

// Audacity's preferences for a run: no splash screen, its scripting module
// enabled (a module is loaded only with the time stamp of its file), its
// temporary projects in the run's folder, a key for the effect's dialog
// (effects called through the pipe show none), and WAV exported as 32-bit
// float (libsndfile's subtype 6), as its tracks hold the samples.
void writeAudacityPreferences(const HostRun& run, const fs::path& module)
{
    const auto stamp = std::chrono::file_clock::to_sys(fs::last_write_time(module));
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(stamp));
    std::tm local{};
    localtime_r(&seconds, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    fs::create_directories(run.home / ".config/audacity");
    fs::create_directories(run.dir / "projects");
    std::ofstream(run.home / ".config/audacity/audacity.cfg") << "PrefsVersion=1.1.1r1\n"
                                                              << "[Version]\nMajor=3\nMinor=2\nMicro=4\n"
                                                              << "[GUI]\nShowSplashScreen=0\n"
                                                              << "[Module]\nmod-script-pipe=1\n"
                                                              << "[ModulePath]\nmod-script-pipe=" << module.string()
                                                              << "\n[ModuleDateTime]\nmod-script-pipe=" << when
                                                              << "\n[Directories]\nTempDir=" << (run.dir / "projects").string()
                                                              << "\n[NewKeys]\nModletVST=Ctrl+Alt+Shift+M\n"
                                                              << "[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n";
}

// Why Audacity cannot run here, or nothing.
std::string missingAudacity(const fs::path& module)
{
    if (findProgram("audacity").empty())
        return "Audacity is not installed (Debian package audacity)";
    if (!fs::exists(module))
        return "Audacity's scripting module is not installed (" + module.string() + ")";
    if (findProgram("Xvfb").empty() || findProgram("openbox").empty())
        return "Xvfb and openbox are needed for a display of its own";
    return {};
}

// Audacity's main window of process `pid`, within a minute.
Found audacityMainWindow(Display* d, pid_t pid)
{
    return waitForWindow(d, std::chrono::seconds(60), [&](const Found& f) {
        return processOf(d, f.window) == long(pid) && title(d, f.window) == "Audacity";
    });
}

// Whether Audacity's plug-in registry holds our effect as one its check
// found valid and enabled.
bool registeredValid(const std::string& registry)
{
    const size_t path = registry.find("modletvst.so");
    if (path == std::string::npos)
        return false;
    const std::string entry = registry.substr(path, registry.find("\n[", path) - path);
    return entry.find("\nValid=1\n") != std::string::npos && entry.find("\nEnabled=1\n") != std::string::npos;
}

// Audacity started once to register the plug-in: it checks new plug-ins
// in a process of its own, whose scripting module takes the pipe's name
// over. It quits with its key before anything changed. What went wrong, or
// nothing.
std::string registerInAudacity(Display* d, const HostRun& run, const std::vector<std::string>& env)
{
    Child first;
    if (!first.start({findProgram("audacity")}, env, run.dir / "first.out"))
        return "Audacity did not start";
    const Found main = audacityMainWindow(d, first.pid());
    if (!main.window)
        return "Audacity's main window never showed" + readFile(run.dir / "first.out");
    const fs::path registry = run.home / ".config/audacity/pluginregistry.cfg";
    if (!waitUntil(std::chrono::seconds(60), [&] { return registeredValid(readFile(registry)); }))
        return "Audacity did not register the plug-in as valid" + readFile(run.dir / "first.out") + readFile(registry);
    const Rect r = onScreen(d, main.window);
    XTestFakeMotionEvent(d, -1, r.x + r.width / 2, r.y + r.height / 2, 0);
    XSetInputFocus(d, main.window, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_q);
    const auto status = first.wait(std::chrono::seconds(60));
    if (!status)
        return "the first start did not quit within a minute" + readFile(run.dir / "first.out");
    // A quit that reaches Audacity before its start-up is over (on a loaded
    // machine) ends it with 255: this start never loads the plug-in in its
    // own process, and the registry is written by then.
    if (*status == 255) {
        std::printf("Audacity's first start took the quit before its start-up was over (status 255)\n");
        std::fflush(stdout);
    } else if (*status != 0) {
        return "the first start quit with status " + std::to_string(*status) + readFile(run.dir / "first.out");
    }
    return {};
}

// A display of its own for a run's Audacity, its environment (the
// plug-in's folder in VST_PATH), and the plug-in registered by a first
// start.
struct AudacityScreen {
    ManagedDisplay display;
    std::unique_ptr<QuietConnection> connection;
    Display* d = nullptr;
    std::vector<std::string> env;

    // What went wrong, or nothing.
    std::string start(const HostRun& run)
    {
        if (!display.start(true))
            return "no display of its own: Xvfb and openbox are needed";
        const std::string displayName = std::getenv("DISPLAY");
        env = run.environment();
        env.push_back("DISPLAY=" + displayName);
        env.push_back("VST_PATH=" + (run.dir / "vst").string());
        connection = std::make_unique<QuietConnection>(displayName);
        d = connection->d;
        return d ? registerInAudacity(d, run, env) : "no connection to the display";
    }

    // Audacity started for the run, its main window shown and its
    // scripting pipe connected (a screenshot when it is not): what went
    // wrong, or nothing.
    std::string launch(Child& host, const HostRun& run, Found& main, ScriptPipe& pipe)
    {
        if (!host.start({findProgram("audacity")}, env, run.output))
            return "Audacity did not start";
        main = audacityMainWindow(d, host.pid());
        if (!main.window)
            return "Audacity's main window never showed" + run.details();
        if (pipe.connect(std::chrono::seconds(30)))
            return {};
        keepScreenshot(capture(d, DefaultRootWindow(d)), "audacity-no-pipe.png");
        return "Audacity's scripting pipe never opened" + run.details();
    }
};

// File > Exit (Ctrl+Q) in Audacity's main window, the changes not saved.
void quitAudacity(Display* d, Window main, const std::function<bool(long)>& isHost)
{
    const Rect r = onScreen(d, main);
    XTestFakeMotionEvent(d, -1, r.x + r.width / 2, r.y + r.height / 2, 0);
    XSetInputFocus(d, main, RevertToParent, CurrentTime);
    pressKey(d, XK_Control_L, XK_q);
    const Found question = waitForWindow(d, std::chrono::seconds(20), [&](const Found& f) {
        return isHost(processOf(d, f.window)) && title(d, f.window).find("Save") != std::string::npos;
    });
    if (question.window) {
        XSetInputFocus(d, question.window, RevertToParent, CurrentTime);
        pressKey(d, XK_Alt_L, XK_n);
    }
}

// Audacity with its scripting module, its pipe the test's, and a run of
// its own with the preferences written: skipped where it cannot run.
class AudacityHost : public testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "Audacity runs the optimised build only";
#endif
        const fs::path module = "/usr/lib/audacity/modules/mod-script-pipe.so";
        if (const std::string missing = missingAudacity(module); !missing.empty())
            GTEST_SKIP() << missing;
        turn_ = std::make_unique<AudacityPipeTurn>();
        if (!turn_->busy().empty())
            GTEST_SKIP() << notJudged << turn_->busy();
        run_ = std::make_unique<HostRun>("Audacity", "audacity");
        run_->gtk2 = false;
        writeAudacityPreferences(*run_, module);
    }
    std::unique_ptr<AudacityPipeTurn> turn_;
    std::unique_ptr<HostRun> run_;
};

TEST_F(AudacityHost, TheEffectsEditorTakesClicksInItsDialogAndAudacityExitsAfter)
{
    ASSERT_TRUE(fs::exists(pluginDir + "/libmodletgui.so"));
    HostRun& run = *run_;
    // The effect build alone, where Audacity looks for VST 2 plug-ins; it
    // finds its window library through the link.
    fs::create_directories(run.dir / "vst");
    fs::create_symlink(pluginDir + "/modletvst.so", run.dir / "vst" / "modletvst.so");

    AudacityScreen screen;
    ASSERT_EQ(screen.start(run), "");
    Display* d = screen.d;
    auto details = [&] { return run.details(); };

    Child host;
    auto isHost = [&](long pid) { return pid == host.pid(); };
    Found main;
    ScriptPipe pipe;
    ASSERT_EQ(screen.launch(host, run, main, pipe), "");
    // A second of tone, selected.
    for (const char* command : {"NewMonoTrack:", "Select: Start=0 End=1 Mode=Set", "Tone: Frequency=440 Amplitude=0.5",
                                "Select: Start=0 End=1 Mode=Set"}) {
        const std::string answer = pipe.command(command);
        ASSERT_NE(answer.find("BatchCommand finished: OK"), std::string::npos) << command << ": " << answer << details();
    }

    // The effect's dialog by its key, our editor inside it.
    const Rect mainRect = onScreen(d, main.window);
    XTestFakeMotionEvent(d, -1, mainRect.x + mainRect.width / 2, mainRect.y + mainRect.height / 2, 0);
    XSetInputFocus(d, main.window, RevertToParent, CurrentTime);
    // Effect > Modlet VST...: the menu's last entry (the one plug-in of its
    // maker), one step up from its first.
    const std::set<Window> beforeMenu = shownWindows(d);
    pressKey(d, XK_Alt_L, XK_c);
    const bool chosen = chooseLastEntry(d, beforeMenu);
    if (!chosen)
        keepScreenshot(capture(d, DefaultRootWindow(d)), "audacity-no-effect-menu.png");
    ASSERT_TRUE(chosen) << "Audacity's Effect menu never showed" << details();
    // Our editor: a top-level window of the toolkit's (in a wxWidgets host
    // it takes the host's class) inside one of Audacity's.
    const Found editor = waitForWindow(d, std::chrono::seconds(60), [&](const Found& f) {
        return !className(d, f.window).empty() && clientTopLevel(d, f.window) != f.window &&
               isHost(processOf(d, clientTopLevel(d, f.window))) && title(d, f.window).rfind("Untitled", 0) == 0;
    });
    if (!editor.window)
        keepScreenshot(capture(d, DefaultRootWindow(d)), "audacity-no-editor.png");
    ASSERT_NE(editor.window, 0u) << "no editor of ours inside a window of Audacity" << details();
    const Window dialog = clientTopLevel(d, editor.window);
    Image shot;
    EXPECT_TRUE(waitForCanvas(d, editor.window, shot, true)) << "the canvas was not drawn";
    keepScreenshot(capture(d, dialog), "audacity-editor.png");
    // Audacity hands the effect the state it keeps for it: nothing changed.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(title(d, editor.window), "Untitled") << details();

    // A real double click on a box opens its module window: the dialog's
    // grab does not keep the input from the editor.
    shot = settledCapture(d, editor.window, std::chrono::seconds(10));
    const auto box = boxTitle(shot);
    ASSERT_TRUE(box) << "no box on the canvas";
    const std::set<Window> before = shownWindows(d);
    doubleClick(d, shot.x + box->first, shot.y + box->second);
    const Found moduleWindow = waitForWindow(d, std::chrono::seconds(10), [&](const Found& f) {
        return !before.count(f.window) && isHost(processOf(d, f.window)) && !title(d, f.window).empty() &&
               f.window != dialog;
    });
    if (!moduleWindow.window)
        keepScreenshot(capture(d, DefaultRootWindow(d)), "audacity-no-module-window.png");
    ASSERT_NE(moduleWindow.window, 0u) << "no module window opened" << details();
    keepScreenshot(capture(d, DefaultRootWindow(d)), "audacity-module-window.png");
    // A click in it (on its status line) gives it the keys, and Audacity's
    // dialog does not take them back.
    const auto keysInModuleWindow = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        for (Window at = focus; at != 0 && at != PointerRoot && at != DefaultRootWindow(d);) {
            if (at == moduleWindow.window)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, at, &root, &parent, &children, &n))
                return false;
            if (children)
                XFree(children);
            at = parent;
        }
        return false;
    };
    XSetInputFocus(d, dialog, RevertToParent, CurrentTime);
    XSync(d, False);
    const Rect moduleRect = onScreen(d, moduleWindow.window);
    taviro::test::clickAt(d, moduleRect.x + 12, moduleRect.y + moduleRect.height - 6);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(10), keysInModuleWindow))
        << "the click left the keys elsewhere" << details();
    EXPECT_FALSE(waitUntil(std::chrono::seconds(2), [&] { return !keysInModuleWindow(); }))
        << "Audacity's dialog took the keys back" << details();
    askToClose(d, moduleWindow.window);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, moduleWindow.window); }));

    // The dialog closed with its close box; then File > Exit (Ctrl+Q), and
    // the changes made are not saved.
    askToClose(d, dialog);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(20), [&] { return !viewable(d, dialog); }))
        << "the effect's dialog stayed open" << details();
    ASSERT_TRUE(host.running()) << "Audacity ended when the effect's dialog closed" << details();
    // Its scripting still answers: the editor left Audacity's loop to it.
    EXPECT_NE(pipe.command("Select: Start=0 End=0.5 Mode=Set").find("BatchCommand finished: OK"), std::string::npos)
        << "Audacity's scripting pipe no longer answers" << details();
    quitAudacity(d, main.window, isHost);
    expectQuitCleanly(host, d, run, "audacity");
    if (!HasFailure())
        fs::remove_all(run.dir);
}

// Stereo float frames of a WAV file, empty when it cannot be read.
std::vector<float> readStereo(const fs::path& path, int& rate)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> x(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    return info.channels == 2 ? x : std::vector<float>{};
}

// The frames (stereo) of `got` that differ from `want`, with the first and
// the largest difference; empty when they are equal.
std::string framesDiffering(const std::vector<float>& got, const std::vector<float>& want)
{
    if (got.size() != want.size())
        return std::to_string(got.size() / 2) + " frames against " + std::to_string(want.size() / 2);
    size_t wrong = 0, first = 0;
    float largest = 0.0f;
    for (size_t i = 0; i < got.size(); i += 2) {
        const float step = std::max(std::fabs(got[i] - want[i]), std::fabs(got[i + 1] - want[i + 1]));
        if (step > 0.0f && wrong++ == 0)
            first = i / 2;
        largest = std::max(largest, step);
    }
    return wrong == 0 ? std::string() : std::to_string(wrong) + " frames differ from frame " + std::to_string(first) +
                                            ", the largest by " + std::to_string(largest);
}

// The effect layout (a low-pass at 1 kHz), as the plug-in's default layout,
// applied in Audacity to a 48 kHz clip imported into a new project (whose
// rate becomes 48,000), exported as float WAV: the render is modlet-host's
// at 48 kHz, every frame, at Audacity's default buffer of 8192 (twice: a
// second apply of the session runs on the thread that ran the first) and
// at a buffer of 1000, where the engine re-blocks in blocks of 1024 (the
// latency Audacity runs out). Before, Audacity set its own 44,100 before
// the resume and the project's rate only after, and answered 44,100 when
// asked: the engine ran at 44.1 kHz (48,000 of the 48,001 frames differed,
// by up to 0.11 after one apply and 0.26 after two).
TEST_F(AudacityHost, AnApplyInA48kHzProjectIsTheRenderAt48kHz)
{
    HostRun& run = *run_;
    run.windows = false;
    fs::create_directories(run.dir / "vst");
    fs::create_symlink(pluginDir + "/modletvst.so", run.dir / "vst" / "modletvst.so");
    const fs::path layout = fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/effect.modlet";
    fs::create_directories(run.home / ".local/share/Taviro/Modlet");
    fs::copy_file(layout, run.home / ".local/share/Taviro/Modlet/defaultVST.modlet");
    // 48,001 frames: a 440 Hz sine and a sweep, no block size divides it.
    constexpr int rate = 48000;
    constexpr size_t frames = 48001;
    const fs::path clip = run.dir / "clip.wav";
    {
        std::vector<float> x(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            x[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440.0 * t));
            x[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * (200.0 + 2000.0 * t) * t));
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(clip.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_float(f, x.data(), static_cast<sf_count_t>(frames));
        sf_close(f);
    }
    // modlet-host's renders at 48 kHz: of the clip, and of that render.
    auto reference = [&](const fs::path& in, const fs::path& out) {
        Child host;
        const std::vector<std::string> env{"HOME=" + (run.dir / "modlet-host").string(), "PATH=/usr/bin:/bin"};
        if (!host.start({MODLET_HOST_EXE, "--plugin", pluginDir + "/modletvst.so", "--layout", layout.string(), "--in",
                         in.string(), "--rate", std::to_string(rate), "--out", out.string()},
                        env, out.string() + ".out"))
            return false;
        const auto status = host.wait(std::chrono::seconds(60));
        return status && *status == 0;
    };
    ASSERT_TRUE(reference(clip, run.dir / "reference-1.wav"));
    ASSERT_TRUE(reference(run.dir / "reference-1.wav", run.dir / "reference-2.wav"));
    int referenceRate = 0;
    const std::vector<float> once = readStereo(run.dir / "reference-1.wav", referenceRate);
    const std::vector<float> twice = readStereo(run.dir / "reference-2.wav", referenceRate);
    ASSERT_EQ(once.size(), 2 * frames);
    ASSERT_EQ(referenceRate, rate);

    AudacityScreen screen;
    ASSERT_EQ(screen.start(run), "");
    Display* d = screen.d;
    auto details = [&] { return run.details(); };

    // One session per buffer size: the clip imported, then each apply
    // exported and compared.
    const struct {
        int buffer;
        std::vector<const std::vector<float>*> applies;
        const char* repackaging;
    } sessions[] = {{8192, {&once, &twice}, "repackaging for: 512\n"}, {1000, {&once}, "repackaging for: 1024\n"}};
    for (const auto& session : sessions) {
        SCOPED_TRACE("buffer " + std::to_string(session.buffer));
        if (session.buffer != 8192) {
            // Audacity's VST options are kept for the plug-in's maker.
            std::ofstream(run.home / ".config/audacity/pluginsettings.cfg", std::ios::app)
                << "[pluginsettings/base64\\:RWZmZWN0X1ZTVF9UYXZpcm9f/shared/Options]\nBufferSize=" << session.buffer
                << "\n";
        }
        Child host;
        auto isHost = [&](long pid) { return pid == host.pid(); };
        Found main;
        ScriptPipe pipe;
        ASSERT_EQ(screen.launch(host, run, main, pipe), "");
        for (const std::string& command : {"Import2: Filename=" + clip.string(), std::string("SelectAll:")}) {
            const std::string answer = pipe.command(command);
            ASSERT_NE(answer.find("BatchCommand finished: OK"), std::string::npos) << command << ": " << answer << details();
        }
        for (size_t k = 0; k < session.applies.size(); ++k) {
            SCOPED_TRACE("apply " + std::to_string(k + 1));
            const fs::path out = run.dir / ("applied-" + std::to_string(session.buffer) + "-" + std::to_string(k + 1) + ".wav");
            for (const std::string& command :
                 {std::string("SelectAll:"), std::string("ModletVst:"), "Export2: Filename=" + out.string() + " NumChannels=2"}) {
                const std::string answer = pipe.command(command, std::chrono::seconds(120));
                ASSERT_NE(answer.find("BatchCommand finished: OK"), std::string::npos)
                    << command << ": " << answer << details();
            }
            int outRate = 0;
            const std::vector<float> applied = readStereo(out, outRate);
            EXPECT_EQ(outRate, rate);
            EXPECT_EQ(framesDiffering(applied, *session.applies[k]), "") << details();
        }
        const std::string log = pluginLog(run.home, run.process);
        EXPECT_NE(log.find(session.repackaging), std::string::npos) << log;
        // Audacity sends no bars: that is told as information, never as an
        // error (before, every apply wrote an "E:" line).
        size_t barsInfo = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.rfind("E:", 0), std::string::npos) << line;
            barsInfo += line.rfind("I:", 0) == 0 && line.find("kVstBarsValid NOT SET") != std::string::npos;
        }
        EXPECT_GE(barsInfo, 1u) << log;
        quitAudacity(d, main.window, isHost);
        expectQuitCleanly(host, d, run, "audacity");
    }
    if (!HasFailure())
        fs::remove_all(run.dir);
}

// ---- MusE ----

// A MusE song with the instrument build on a synth track, its editor shown
// as the song opens, and the track's MIDI going to it.
void writeMuseSong(const fs::path& song)
{
    std::ofstream(song) << R"(<?xml version="1.0"?>
<muse version="3.3">
  <song>
    <info></info>
    <sampleRate>48000</sampleRate>
    <len>230400</len>
    <AudioOutput>
      <name>Out 1</name>
      <channels>2</channels>
      </AudioOutput>
    <SynthI>
      <name>Modlet</name>
      <channels>2</channels>
      <synthType>VST (synths)</synthType>
      <class>modletvsti</class>
      <label>Modlet VSTi</label>
      <port>198</port>
      <nativeGuiVisible>1</nativeGuiVisible>
      </SynthI>
    <miditrack>
      <name>Track 1</name>
      <selected>1</selected>
      <device>198</device>
      <channel>0</channel>
      </miditrack>
    <Route channel="0">
      <source name="Out 1"/>
      <dest type="1" name="system:playback_1"/>
      </Route>
    <Route channel="1">
      <source name="Out 1"/>
      <dest type="1" name="system:playback_2"/>
      </Route>
    <Route channel="0" channels="2">
      <source name="Modlet"/>
      <dest name="Out 1"/>
      </Route>
    <tempolist fix="500000">
      <tempo at="21474837">
        <tick>0</tick>
        <val>500000</val>
        </tempo>
      </tempolist>
    <siglist>
      <sig at="21474836">
        <tick>0</tick>
        <nom>4</nom>
        <denom>4</denom>
        </sig>
      </siglist>
    </song>
  </muse>
)";
}

// The lines of GTK's, GDK's and GLib's warnings and criticals in a host's
// output ("(muse:123): Gtk-WARNING **: ...").
std::string gtkWarnings(const std::string& output)
{
    std::string found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        for (const char* domain : {"Gtk-", "Gdk-", "GLib-", "GLib-GObject-"})
            if (line.find(std::string(domain) + "WARNING") != std::string::npos ||
                line.find(std::string(domain) + "CRITICAL") != std::string::npos) {
                found += line + "\n";
                break;
            }
    return found;
}

// The synth layout in MusE at JACK periods that are not a multiple of 256:
// MusE runs an instrument in slices of 256 frames and the rest, answering
// each slice's time request with the period's start. Recorded from MusE's
// output over four seconds of its transport, the notes and the level are
// those at period 256. MusE plays nothing of its own beside the plug-in:
// where a client was too late for a period while it recorded, JACK tells
// the recording client (an xrun), and such a play is played again, up to
// four times, until one is clean: a reference never clean leaves the test
// not judged (skipped, saying so), and so does a period whose plays were
// never clean nor like the reference. A block of the plug-in's longer
// than the period (its log) fails the test whatever the plays show.
// Before, each slice read as a locate: notes cut short or missing, the
// level 0.074 to 0.094 against 0.1155.
TEST(MuseSynth, PlaysWholeNotesAtPeriodsThatAreNotAMultipleOf256)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "MusE runs the optimised build only";
#endif
    const std::string muse = findProgram("muse");
    if (muse.empty())
        GTEST_SKIP() << "MusE is not installed (Debian package muse)";
    for (const char* tool : {"jackd", "jack_wait", "jack_transport", "jack_lsp"})
        if (findProgram(tool).empty())
            GTEST_SKIP() << tool << " is not installed (Debian package jackd2)";
    if (findProgram("Xvfb").empty() || findProgram("openbox").empty())
        GTEST_SKIP() << "Xvfb and openbox are needed for a display of its own";
    struct Heard {
        size_t notes = 0;
        double rms = 0.0;
        std::vector<size_t> lengths;
        // JACK's reports to the recording client of a client too late for a
        // period.
        size_t xruns = 0;
        // The play began too late in the recording to hold its notes.
        bool late = false;
        // A block of the plug-in's longer than the period, from its log.
        std::string blocks;
        // The run's folder, kept when the play is wrong.
        fs::path dir;
        // Why the play could not be made (no JACK server entry for minutes).
        std::string unjudged;
    };
    auto play = [&](int period) -> Heard {
        HostRun run("MusE", "muse");
        run.gtk2 = false;
        const fs::path song = run.dir / "modlet.med";
        writeMuseSong(song);
        std::string text = readFile(song);
        text.replace(text.find("<nativeGuiVisible>1"), 19, "<nativeGuiVisible>0");
        std::ofstream(song) << text;
        fs::create_directories(run.home / ".config/MusE/MusE");
        std::ofstream(run.home / ".config/MusE/MusE/MusE-seq.cfg") << R"(<?xml version="1.0"?>
<muse version="3.3">
  <configuration>
    <midiSendInit>0</midiSendInit>
    <warnInitPending>0</warnInitPending>
    <warnIfBadTiming>0</warnIfBadTiming>
    <warnOnFileVersions>0</warnOnFileVersions>
    <showSplashScreen>0</showSplashScreen>
    </configuration>
  </muse>
)";
        // The instrument opens the synth layout, which follows the host's
        // transport.
        const fs::path data = run.home / ".local/share/Taviro/Modlet";
        fs::create_directories(data);
        fs::copy_file(fs::path(MODLET_SOURCE_RESOURCES_DIR) / "layouts/synth.modlet", data / "defaultVST.modlet");
        fs::create_directories(run.dir / "vst");
        fs::create_symlink(pluginDir + "/modletvsti.so", run.dir / "vst" / "modletvsti.so");
        ManagedDisplay display;
        EXPECT_TRUE(display.start(true));
        Child jack;
        if (const std::string failed = startJack(jack, run, period); isNotJudged(failed)) {
            Heard none;
            none.unjudged = failed;
            return none;
        } else {
            EXPECT_EQ(failed, "");
        }
        std::vector<std::string> env = run.environment();
        env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
        env.push_back("LXVST_PATH=" + (run.dir / "vst").string());
        Child host;
        EXPECT_TRUE(host.start({muse, "-j", song.string()}, env, run.output));
        const bool ports = waitUntil(std::chrono::seconds(60), [&] {
            Child lsp;
            lsp.start({findProgram("jack_lsp")}, run.environment(), run.dir / "jack_lsp.out");
            lsp.wait(std::chrono::seconds(5));
            return readFile(run.dir / "jack_lsp.out").find("MusE:Out 1-0") != std::string::npos;
        });
        EXPECT_TRUE(ports) << "MusE's output never showed" << run.details();
        if (!ports)
            return {};
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const fs::path wav = run.dir / ("muse-" + std::to_string(period) + ".wav");
        Child rec;
        EXPECT_TRUE(
            rec.start({MODLET_JACK_RECORDER, wav.string(), "5", "MusE:Out 1-0"}, run.environment(), run.dir / "rec.out"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // MusE follows the JACK transport.
        auto transport = [&](const std::string& commands) {
            Child t;
            t.start({"/bin/sh", "-c", "printf '" + commands + "' | " + findProgram("jack_transport")},
                    run.environment(), run.dir / "jack_transport.out");
            t.wait(std::chrono::seconds(10));
        };
        transport("locate 0\\nplay\\n");
        const auto recorded = rec.wait(std::chrono::seconds(20));
        transport("stop\\n");
        EXPECT_TRUE(recorded && *recorded == 0) << readFile(run.dir / "rec.out");
        Heard h;
        h.dir = run.dir;
        h.xruns = hostSaid(readFile(run.dir / "rec.out")).xruns.size();
        PlayJudged blocks;
        judgeOurBlocks(blocks, ourBlocks(pluginLog(run.home, run.process)), hostSaid(readFile(run.dir / "rec.out")));
        h.blocks = blocks.fault;
        SF_INFO info{};
        SNDFILE* f = sf_open(wav.string().c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr) << run.details();
        if (!f)
            return {};
        std::vector<float> x(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(f, x.data(), info.frames);
        sf_close(f);
        // From the first sound: how far into the recording the transport
        // starts depends on how soon the machine runs the programs that
        // start it (a window fixed in the recording held a note fewer when
        // it started late). The notes counted begin within sixteen steps
        // and a half of the first (a step is an eighth, 12,000 frames), the
        // level is that of four seconds.
        size_t first = 0;
        while (first < x.size() && std::fabs(x[first]) <= 0.01f)
            ++first;
        const size_t notesEnd = first + 16 * 12000 + 6000, end = std::min(x.size(), first + 4 * 48000);
        h.late = notesEnd > x.size();
        // Levels over 5 ms; a note is a run above a tenth of the loudest.
        std::vector<double> level;
        for (size_t i = 0; i + 240 <= x.size(); i += 240) {
            double e = 0.0;
            for (size_t k = i; k < i + 240; ++k)
                e += static_cast<double>(x[k]) * x[k];
            level.push_back(std::sqrt(e / 240.0));
        }
        const double top = level.empty() ? 0.0 : *std::max_element(level.begin(), level.end());
        for (size_t i = first / 240; i < level.size() && i * 240 < notesEnd;) {
            if (level[i] <= 0.1 * top) {
                ++i;
                continue;
            }
            const size_t onset = i;
            while (i < level.size() && level[i] > 0.1 * top)
                ++i;
            ++h.notes;
            h.lengths.push_back(i - onset);
        }
        double e = 0.0;
        for (size_t i = first; i < end; ++i)
            e += static_cast<double>(x[i]) * x[i];
        h.rms = end > first ? std::sqrt(e / static_cast<double>(end - first)) : 0.0;
        if (!::testing::Test::HasFailure() && h.blocks.empty())
            fs::remove_all(run.dir);
        return h;
    };
    // A play JACK told of a dropout in, or that began too late, the host
    // spoiled.
    auto spoilt = [](const Heard& h) { return h.xruns > 0 || h.late; };
    // Plays at `period`, again while the host spoiled the play and `judge`
    // finds it wrong (says what), four times at most; the plug-in's block
    // longer than the period ends it at once: it is no play of the host's.
    constexpr int plays = 4;
    auto playUntilClean = [&](int period, const std::function<std::string(const Heard&)>& judge) {
        Heard h;
        for (int k = 1; k <= plays; ++k) {
            h = play(period);
            if (!h.unjudged.empty())
                break;
            const std::string wrong = spoilt(h) && h.blocks.empty() ? judge(h) : std::string();
            if (wrong.empty())
                break;
            std::printf("period %d, play %d: JACK told of %zu xruns while it recorded%s (%s)%s\n", period, k, h.xruns,
                        h.late ? ", and the play began too late" : "", wrong.c_str(),
                        k < plays ? ": played once more" : "");
            std::fflush(stdout);
        }
        return h;
    };
    // The reference is what the others are measured by: a dropout anywhere
    // in it spoils it, and the others are never judged against a spoilt one.
    const Heard reference = playUntilClean(256, [](const Heard&) { return "the reference"; });
    if (!reference.unjudged.empty())
        GTEST_SKIP() << reference.unjudged;
    ASSERT_EQ(reference.blocks, "") << "the plug-in's log in " << reference.dir;
    if (spoilt(reference))
        GTEST_SKIP() << "not judged: the host spoiled each of " << plays << " plays of the reference at period 256 ("
                     << reference.xruns << " xruns JACK told of in the last" << (reference.late ? ", begun too late" : "")
                     << ")";
    ASSERT_GE(reference.notes, 16u);
    ASSERT_GT(reference.rms, 0.05);
    auto differences = [&](const Heard& h) {
        std::string wrong = h.late ? "the play began too late in the recording to hold its notes; " : "";
        if (h.notes != reference.notes)
            wrong += std::to_string(h.notes) + " notes against " + std::to_string(reference.notes) + "; ";
        if (std::fabs(h.rms / reference.rms - 1.0) > 0.01)
            wrong += "the level " + std::to_string(h.rms) + " against " + std::to_string(reference.rms) + "; ";
        // The last note may be cut by the recording's end.
        for (size_t k = 0; k + 1 < std::min(h.lengths.size(), reference.lengths.size()); ++k)
            if (std::fabs(static_cast<double>(h.lengths[k]) - static_cast<double>(reference.lengths[k])) > 1.0) {
                wrong += "note " + std::to_string(k) + " lasts " + std::to_string(h.lengths[k]) + " levels against " +
                         std::to_string(reference.lengths[k]) + "; ";
                break;
            }
        return wrong;
    };
    std::string unjudged;
    for (const int period : {441, 1000}) {
        SCOPED_TRACE("period " + std::to_string(period));
        const Heard h = playUntilClean(period, differences);
        if (!h.unjudged.empty())
            GTEST_SKIP() << h.unjudged;
        EXPECT_EQ(h.blocks, "") << "the plug-in's log in " << h.dir;
        if (spoilt(h) && !differences(h).empty()) {
            unjudged += (unjudged.empty() ? "" : ", ") + std::to_string(period);
            continue;
        }
        EXPECT_EQ(differences(h), "") << h.xruns << " xruns JACK told of while it recorded";
    }
    if (!unjudged.empty())
        GTEST_SKIP() << "not judged at period " << unjudged << ": the host spoiled each of " << plays << " plays";
}

TEST(MuseHost, QuitsCleanlyWithTheInstrumentsEditorOpen)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "MusE runs the optimised build only";
#endif
    const std::string muse = findProgram("muse");
    if (muse.empty())
        GTEST_SKIP() << "MusE is not installed (Debian package muse)";
    if (findProgram("jackd").empty() || findProgram("jack_wait").empty())
        GTEST_SKIP() << "the JACK server is not installed (Debian package jackd2)";
    if (findProgram("Xvfb").empty() || findProgram("openbox").empty())
        GTEST_SKIP() << "Xvfb and openbox are needed for a display of its own";
    ASSERT_TRUE(fs::exists(pluginDir + "/libmodletgui.so"));

    HostRun run("MusE", "muse");
    run.gtk2 = false;
    const fs::path song = run.dir / "modlet.med";
    writeMuseSong(song);
    // No splash or question about instrument initialisation, timing or
    // file versions at the start.
    fs::create_directories(run.home / ".config/MusE/MusE");
    std::ofstream(run.home / ".config/MusE/MusE/MusE-seq.cfg") << R"(<?xml version="1.0"?>
<muse version="3.3">
  <configuration>
    <midiSendInit>0</midiSendInit>
    <warnInitPending>0</warnInitPending>
    <warnIfBadTiming>0</warnIfBadTiming>
    <warnOnFileVersions>0</warnOnFileVersions>
    <showSplashScreen>0</showSplashScreen>
    </configuration>
  </muse>
)";
    // The plug-in tells MusE of an edit both ways it can: the display
    // update it always sends and the automated-parameter report it sends
    // Qtractor (see below: MusE marks its song for neither).
    fs::create_directories(run.home / ".config/modlet");
    std::ofstream(run.home / ".config/modlet/com.taviro.modlet.conf")
        << "# Modlet settings 1\ni\tVSTHosts.MusE Sequencer.editsAsAutomation\t1\n";
    // The instrument build alone where MusE looks for Linux VST plug-ins;
    // it finds its window library through the link.
    fs::create_directories(run.dir / "vst");
    fs::create_symlink(pluginDir + "/modletvsti.so", run.dir / "vst" / "modletvsti.so");

    ManagedDisplay display;
    ASSERT_TRUE(display.start(true)) << "no display of its own: Xvfb and openbox are needed";
    const std::string displayName = std::getenv("DISPLAY");
    Child jack;
    const std::string jackFailed = startJack(jack, run);
    if (isNotJudged(jackFailed))
        GTEST_SKIP() << jackFailed;
    ASSERT_EQ(jackFailed, "");

    std::vector<std::string> env = run.environment();
    env.push_back("DISPLAY=" + displayName);
    env.push_back("LXVST_PATH=" + (run.dir / "vst").string());
    Child host;
    auto details = [&] { return run.details(); };
    auto isHost = [&](long pid) { return pid == host.pid(); };
    const QuietConnection connection(displayName);
    Display* d = connection.d;
    ASSERT_NE(d, nullptr);
    Found main, editor;
    // MusE started on the song, which shows the editor: it opens while the
    // song loads, and leaves no warning of GTK's or GLib's in MusE's output.
    auto start = [&](const std::string& when) {
        ASSERT_TRUE(host.start({muse, "-j", song.string()}, env, run.output));
        main = waitForWindow(d, std::chrono::seconds(60), [&](const Found& f) {
            return isHost(processOf(d, f.window)) && className(d, f.window) == "MusE" &&
                   title(d, f.window).find("modlet") != std::string::npos;
        });
        if (!main.window)
            keepScreenshot(capture(d, DefaultRootWindow(d)), "muse-no-main-window.png");
        ASSERT_NE(main.window, 0u) << when << ": MusE's main window never showed the song" << details();
        // A window of ours inside one of MusE's.
        editor = waitForWindow(d, std::chrono::seconds(60), [&](const Found& f) {
            return className(d, f.window) == "Modlet" && clientTopLevel(d, f.window) != f.window &&
                   isHost(processOf(d, clientTopLevel(d, f.window)));
        });
        if (!editor.window)
            keepScreenshot(capture(d, DefaultRootWindow(d)), "muse-no-editor.png");
        ASSERT_NE(editor.window, 0u) << when << ": no editor of ours inside a window of MusE" << details();
        Image shot;
        EXPECT_TRUE(waitForCanvas(d, editor.window, shot, true)) << when << ": the canvas was not drawn";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(gtkWarnings(readFile(run.output)), "") << when << details();
        // A first start shows a tip a while after the song: closed as a
        // musician closes it.
        const Found tip = waitForWindow(d, std::chrono::seconds(when == "first" ? 15 : 3), [&](const Found& f) {
            return isHost(processOf(d, f.window)) && title(d, f.window).rfind("Did you know", 0) == 0;
        });
        if (tip.window) {
            askToClose(d, tip.window);
            EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [&] { return !viewable(d, tip.window); }));
        }
    };
    // File > Quit with the editor open: a click on the File menu at the
    // main window's top left (raised over the editor's window), then its
    // last entry.
    auto quit = [&] {
        activate(d, main.window);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Rect mainRect = onScreen(d, main.window);
        XTestFakeMotionEvent(d, -1, mainRect.x + 20, mainRect.y + 10, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::set<Window> beforeMenu = shownWindows(d);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        const bool chosen = chooseLastEntry(d, beforeMenu);
        if (!chosen)
            keepScreenshot(capture(d, DefaultRootWindow(d)), "muse-no-file-menu.png");
        ASSERT_TRUE(chosen) << "MusE's File menu never showed" << details();
        expectQuitCleanly(host, d, run, "muse");
    };

    start("first");
    if (HasFatalFailure())
        return;
    // Qt's application on GLib is a toolkit of the host's: its loop, never
    // a call of MusE's, serves our windows from the first call on.
    EXPECT_NE(pluginLog(run.home, run.process).find("the host's toolkit runs"), std::string::npos) << details();
    keepScreenshot(capture(d, clientTopLevel(d, editor.window)), "muse-editor.png");
    // MusE 4.1 takes no call from a plug-in that marks its song modified:
    // its VST host callback answers the automated-parameter report by
    // setting its controller (and recording automation only in a track's
    // write or touch mode while its transport runs), the display update by
    // reading the program names again, and edit begin and end by holding
    // the controller; none makes an undo step, which alone marks the song.
    // So an edit in the editor (a module-window value, a box dragged)
    // leaves MusE's title unmarked, as the README says under what the
    // system does not do. Should MusE come to mark it, this fails: the
    // README line goes, and this expects the mark instead.
    const auto marked = [&] { return title(d, main.window).find("<unsaved changes>") != std::string::npos; };
    ASSERT_FALSE(marked()) << title(d, main.window);
    EXPECT_EQ(handEdit("HostIOTailAndUnit").make(d, editor.window), "") << details();
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] {
        return pluginLog(run.home, run.process).find("an edit told to the host: display update and automated parameter") !=
               std::string::npos;
    })) << details();
    EXPECT_FALSE(waitUntil(std::chrono::seconds(8), marked))
        << "MusE marked its song for an edit in the editor: " << title(d, main.window);
    keepScreenshot(capture(d, DefaultRootWindow(d)), "muse-edit-unmarked.png");
    // An edited layout saved with MusE's own key, the editor open; MusE
    // started again on the saved song opens the editor while it loads.
    ASSERT_TRUE(moveABox(d, editor.window, "muse-box-moved.png")) << "no box on the canvas";
    EXPECT_FALSE(waitUntil(std::chrono::seconds(5), marked))
        << "MusE marked its song for a box dragged in the editor: " << title(d, main.window);
    activate(d, main.window);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto saved = fs::last_write_time(song);
    pressKey(d, XK_Control_L, XK_s);
    EXPECT_TRUE(waitUntil(std::chrono::seconds(15), [&] { return fs::last_write_time(song) != saved; }))
        << "MusE did not save the song" << details();
    quit();
    fs::rename(run.output, run.dir / "muse-first.out");
    // Opened again and again: the editor's first moments meet MusE still
    // loading the song, in another order each time.
    for (int opening = 1; opening <= 4; ++opening) {
        start("saved with the editor open, opening " + std::to_string(opening));
        if (HasFatalFailure())
            return;
        if (opening == 1)
            keepScreenshot(capture(d, clientTopLevel(d, editor.window)), "muse-editor-reopened.png");
        quit();
        fs::rename(run.output, run.dir / ("muse-opening-" + std::to_string(opening) + ".out"));
    }
    if (!HasFailure())
        fs::remove_all(run.dir);
}

}  // namespace
