// modlet-host: a command-line VST 2 host. It loads a plug-in library the
// way a host does, hands it a layout (as a file, sent as the state chunk,
// or a saved chunk), feeds audio from a WAV file or silence and MIDI from
// a Standard MIDI File, renders in blocks of any size on an audio thread
// while the main thread drives idle, writes every output channel to a WAV
// file and prints a one-line summary.
//
//   modlet-host --plugin PATH [--layout FILE] [--in WAV] [--midi SMF] --out WAV
//               [--rate HZ] [--rate-answer HZ] [--block N | --blocks N,N,...] [--seconds S]
//               [--announce-block N] [--offline] [--chunk-thread]
//               [--save-chunk FILE] [--load-chunk FILE] [--transport-flags F,F]
//               [--paced] [--parameter I=V] [--exit-after-close]
//               [--level-changes S,S,...] [--resume-at S:B[:R]] [--idle-in-audio-thread]
//               [--exit-after-last-block] [--ardour] [--play-from S] [--audacity]
//   modlet-host --plugin PATH [--layout FILE] --editor [--seconds S] [--screenshot PNG]
//               [--resize WxH] [--reopen] [--open-twice] [--instances N]
//               [--load-in-editor] [--close-windows] [--unload-with-editor]
//               [--exit-without-unload] [--reload] [--destroy-host-windows]
//               [--unload-newest-first] [--render [--in WAV]] [--hold S]
//               [--glib-loop] [--host-toolkit gtk2|gtk3] [--editor-thread] [--loop-after S]
//               [--loop-pause S:T] [--edit-idle-only] [--idle-every S] [--reopen-on-close]
//               [--reopen-in-new-window] [--transport-file FILE]
//               [--no-blocks-when-stopped] [--fit-to-editor] [--asks-clipboard] [--idle-after-close S]
//               [--set-parameters V [--parameters-from-thread]] [--save-chunk FILE]
//               [--window-at X,Y] [--resume-every S] [--automate I:S] [--calls-every S]
//
// --editor opens the plug-in's editor inside a plain X window of this
// program's own, as a host does, drives idle for S seconds (1 by default),
// optionally resizes the window and closes and reopens the editor, and
// reports what the window holds; --screenshot writes the window as a PNG;
// --open-twice sends a second editor-open while the editor is open.
// --instances makes that many instances of the plug-in in this process,
// each with its editor in a window of its own, the windows spread from the
// screen's top left corner to its bottom right one. --load-in-editor hands the
// layout over once the editor is open (a project restored with the editor
// showing: windows the layout keeps shown open) and reports the module
// windows; --close-windows then closes them as a window manager would;
// --unload-with-editor unloads without closing the editor first;
// --exit-without-unload ends the process without closing the plug-in;
// --reload hands the layout over once more while its windows are open;
// --destroy-host-windows destroys the host's windows under the editors and
// keeps idling a while before the editors close (or the plug-ins unload);
// --unload-newest-first unloads the instances in the reverse of their
// loading order. --render has the first instance process blocks (of the
// --block(s) sizes in turn) on an audio thread at the pace of the rate while
// the editor is open, as a playing host does: the input file over and over, or
// silence; the outputs are dropped. --hold keeps the editor open S seconds
// more once everything else was done, before it closes (sooner when the
// host window is asked to close, as by its close box). --glib-loop makes
// GLib's default main context the host's loop, as it is in GTK and Qt hosts:
// the host passes over it between its idle calls, and every call into the
// plug-in is made with a source of the host's pending there, which must not
// run before the call has returned (each one that does is reported, and the
// exit status is 4). --host-toolkit makes the host a GTK one: that GTK is
// opened and started on the main thread before the plug-in is loaded, and
// its loop is the host's (implies --glib-loop). --editor-thread makes the
// calls the way Ardour does (implies --glib-loop): every editor call (open,
// idle, close, and the whole editor session) comes from a thread of the
// host's own while the main thread runs the host's loop (GTK's main loop
// with --host-toolkit) and sets the state chunk there; the host's source
// must then be dispatched on the loop's thread only. --loop-after keeps the
// host's loop from its first pass for S seconds after the editor session
// began, as a host still loading its project opens an editor saved open and
// idles it before its loop runs. --loop-pause makes the loop (run between
// the idle calls) pause for T seconds, S seconds after the editor opened,
// while the host's calls go on, then run again: the plug-in serves
// the default context itself meanwhile (the host's source running in it
// then is counted apart, not reported), and once the loop passes again,
// a run inside a call is reported as before. --edit-idle-only sends the editor's idle
// alone, no effIdle (neither Ardour nor Qtractor sends one). --idle-every
// pauses S seconds between the idle passes (20 ms by default; Qtractor's
// come about every 100 ms).
// --resume-every has the host's idle suspend and resume the first instance
// every S seconds while the editor is open, as a host whose device restarts
// does; with --render its blocks go on meanwhile. --automate I:S has the
// render's processing thread step parameter I between 0.2 and 0.8 every S
// seconds of frames and tells, for each step, when the output's level moved
// its way; --calls-every S has a thread of the host's own ask for the
// state, set the block size again and suspend and resume in turn, every S
// seconds, and tells when each call began and returned (times on the
// machine's steady clock, which a test reads too).
// --transport-file FILE lets a test play and stop the host's transport
// while --render runs: it plays while the file reads "play" and is stopped
// otherwise; "quit" also ends the --hold. The input plays with the
// transport (silence while stopped), and with --no-blocks-when-stopped no
// process call is made while it is stopped, as in Qtractor.
// --fit-to-editor makes the host window fit itself around the editor's,
// six pixels taller, when it shows and whenever it changes size (Ardour's
// plug-in window does). --reopen-on-close takes the window manager's close
// of the host window (Alt+F4, its close button) as a user closing the
// plug-in's window and opening it again: the editor closes and opens anew
// in the same window, once (with --reopens N, at each of the first N
// closes). --reopen-in-new-window does so as Qtractor does: the host
// window goes with the editor, and the editor opens again
// in a new one, handed over while it sits inside a top-level of its own
// that is not shown; once the open returned the window is moved out of
// that one and shown as the host's window, the first top-level destroyed
// (Qt makes a widget's top-level anew when the widget changes hands).
// --asks-clipboard makes the host look at the clipboard from its own loop
// as Qt does: at each pass (at most every 100 ms) while someone holds it,
// a request for its targets on a connection of the host's own, waited for
// with nothing else running, at most 0.5 s; the end tells how many were
// answered in time. --idle-after-close keeps the host's loop going S
// seconds after the editors closed, with no idle calls.
// --set-parameters sets every parameter of the plug-in to
// V (0 to 1) once the editor is open and the layout in, as hosts do when they
// restore an effect's settings (Audacity) or play automation; from a thread
// of the host's own with --parameters-from-thread, as automation comes from
// a host's audio thread. At the end
// the host tells how often the plug-in asked it to show its state again (a
// display update: how the plug-in tells of the user's edits).
// With --editor, --save-chunk writes the state the plug-in hands over once
// the editor session is over, before the plug-in is closed; with
// --instances, the second instance's goes to FILE.2 and so on, and its host
// window is titled "modlet-host 2" (the first's "modlet-host").
//
// --announce-block tells the plug-in one maximum block size and then sends
// the blocks of --block(s), as hosts do in offline bounces (announce 1024,
// send 8192); NxM in the list stands for M blocks of N (1024x129,204);
// --offline reports the offline process level throughout;
// --chunk-thread sets the state chunk from a thread of its own, as a host's
// GUI thread would; --transport-flags reports the transport as some hosts
// do: "every-block" sets the changed flag in every answer (not only the
// first), "ppq-N" rounds the position down to 1/N of a beat (hosts count
// 96, 192, 384, 480 or 960 ticks a beat), "loop-B" plays a loop of B beats
// from the start (at the first block past its end the position goes back by
// the loop's length, flagged as a change), "loop-A:B" a loop from beat A to
// beat B, the play starting at A as a DAW's loop play does, "once" is the
// default. The summary line ends with the latency the plug-in
// reports at the end of the render, in samples.
//
// --paced renders at the pace of the rate, as a playing host does, instead
// of as fast as it can; --parameter sets parameter I to V (0..1) once the
// layout is set, as host automation does (repeatable); --exit-after-close
// ends the process with exit() right after effClose, without unloading
// the library, as hosts that quit do.
//
// --level-changes switches the reported process level between real time
// and offline at each of the given times (seconds of frames at the starting
// rate), as a host does for a render, a bounce or a freeze while the plug-in
// runs; offline stretches are not paced. --resume-at (repeatable) has the
// host stop processing at S seconds, suspend the plug-in, announce blocks of
// B (and the rate R), resume it and go on with blocks of B, as on a buffer or
// device change; the idle thread does it while processing waits, and a line
// tells the frame it came after. --idle-in-audio-thread sends effIdle from
// the processing thread between blocks (every 20 ms of frames) instead of
// from the main thread. --exit-after-last-block ends the process with
// exit() right after the last block, without stopping, suspending or
// closing the plug-in. --suspend-every-block has the host stop, suspend,
// announce the next block's size and resume before every block but the
// first. --set-layout-at S sets the layout (or chunk) given again at S
// seconds and --set-state-at S the state the plug-in hands over then, as
// a host's undo, preset recall or project reload does, each followed by
// the --parameter values again (repeatable; the idle thread does it while
// processing waits, and a line tells the frame it came after).
//
// --ardour is the host Ardour is: it names itself as Ardour does, and runs
// the first period of a play (the render's, and the first after each
// resume) in two pieces, all but its last 16 frames and then those (1008 +
// 16 at 1024), and with a loop (--transport-flags loop-B) a period that
// crosses the loop's end in two pieces there, the second answered with the
// loop's start, flagged as a change. Each piece runs in the same scratch
// buffers from their start (its output copied out before the next piece
// runs), with its own time answer and the MIDI of its frames; in a loop
// play it keeps compensating the latency it was told before the play.
// --play-from has the transport stand stopped at the start (blocks still
// processed) until the first period that begins at S seconds or later, and
// play from there; the input file plays from that frame on, as a region at
// the play's start.
//
// --audacity applies the plug-in as Audacity applies an effect: the
// process level is the user thread's, the blocks of --blocks are sent once
// in order (input, then silence: Audacity's list holds the frames it runs
// out the latency with), and only the latency read before the first block
// is compensated. The output holds what came of the input; frames the
// blocks did not bring out are missing from its end. Its calls come in
// Audacity 3.2's order on the instance that processes: the project's rate
// and blocks of 512 twice, then 44,100 Hz and blocks of 8192, the resume,
// the state, and the project's rate and the buffer size (the largest
// block) again just before the first block. Asked for the rate, it
// answers 44,100 whatever it set (--rate-answer gives another answer, for
// this or any host); asked for the block size, it does not answer. Asked
// for the time, it answers as Audacity does: playing, the frames processed
// so far, the rate and 120 beats per minute, and no position in beats, no
// bars and no time signature.
#include "MidiFile.h"
#include "SoundFiles.h"

#include "platform/vst2/HostedPlugin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace taviro;
using namespace taviro::vst2;

namespace {

enum Exit { ok = 0, badArguments = 2, missingFile = 3, pluginFailed = 4, ioFailed = 5 };

// The exit status, said as the host's last line: a run whose end the leak
// checker's tracer spoiled (its own status then replaces ours) still tells
// how the host ended.
int said(int status)
{
    std::printf("modlet-host: exit status %d\n", status);
    std::fflush(stdout);
    return status;
}

// The rate Audacity 3.2 sets before its resume and answers when asked,
// and the block size it sets before the resume.
constexpr int audacityAnswer = 44100, audacityResumeBlock = 8192;

using host::RuntimeLibrary;
using host::SoundFiles;

// libX11 (the editor session) is opened only when the option needs it.
struct Xlib {
    RuntimeLibrary library{"libX11.so.6"};
#define MODLET_HOST_X11(name) decltype(::name)* name = nullptr;
#define MODLET_HOST_X11_FUNCTIONS(F)                                                                                   \
    F(XOpenDisplay) F(XCloseDisplay) F(XCreateSimpleWindow) F(XDestroyWindow) F(XStoreName) F(XSelectInput)            \
    F(XMapWindow) F(XNextEvent) F(XPending) F(XQueryTree) F(XFree) F(XGetWindowAttributes) F(XResizeWindow) F(XSync)   \
    F(XGetImage) F(XInternAtom) F(XSendEvent) F(XFetchName) F(XFlush) F(XSetWMProtocols) F(XSetWMNormalHints)     \
    F(XGetSelectionOwner) F(XConvertSelection) F(XCheckTypedWindowEvent) F(XGetWindowProperty) F(XDeleteProperty)   \
    F(XReparentWindow)
    MODLET_HOST_X11_FUNCTIONS(MODLET_HOST_X11)
#undef MODLET_HOST_X11
    bool load()
    {
        bool ok = true;
#define MODLET_HOST_X11(name) ok = library.get(#name, name) && ok;
        MODLET_HOST_X11_FUNCTIONS(MODLET_HOST_X11)
#undef MODLET_HOST_X11
        return ok;
    }
};

// GLib's default main context as the host's loop (--glib-loop), opened at
// run time as libX11 is; its few calls by their C signatures. The loop's
// thread is the main thread: it passes over the context between its idle
// calls, or, where the editor calls come from a thread of their own, it
// runs the loop until the editor session is over.
class HostLoop {
public:
    // A toolkit of the host's ("gtk2", "gtk3" or none), opened and started
    // here, on the loop's thread.
    bool start(const std::string& toolkit)
    {
        bool found = library.get("g_main_context_iteration", iteration_) &&
                     library.get("g_main_context_pending", pending_) && library.get("g_idle_source_new", idleNew_) &&
                     library.get("g_source_set_priority", setPriority_) &&
                     library.get("g_source_set_callback", setCallback_) && library.get("g_source_attach", attach_) &&
                     library.get("g_source_unref", unref_) && library.get("g_main_loop_new", loopNew_) &&
                     library.get("g_main_loop_run", loopRun_) && library.get("g_main_loop_quit", loopQuit_) &&
                     library.get("g_main_loop_unref", loopUnref_);
        if (found && !toolkit.empty()) {
            gtk_ = std::make_unique<RuntimeLibrary>(toolkit == "gtk2" ? "libgtk-x11-2.0.so.0" : "libgtk-3.so.0");
            int (*init)(int*, char***) = nullptr;
            found = gtk_->get("gtk_init_check", init) && gtk_->get("gtk_main", gtkMain_) &&
                    gtk_->get("gtk_main_quit", gtkQuit_) && init(nullptr, nullptr);
        }
        loopThread_ = std::this_thread::get_id();
        on_ = found;
        return found;
    }
    bool on() const { return on_; }

    // The loop makes no pass for this long from now.
    void holdFirstPass(double seconds)
    {
        firstPassAt_ = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    // The loop makes no pass from `after` seconds from now, for `seconds`.
    void pauseLater(double after, double seconds)
    {
        const auto now = std::chrono::steady_clock::now();
        pauseFrom_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(after));
        pauseUntil_ = pauseFrom_ +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    // From the loop's first pass due in the pause to its first pass after.
    bool paused() const { return paused_.load(); }

    // A call into the plug-in, made with the host's source pending.
    template <class F>
    auto call(const char* name, F f)
    {
        arm();
        const char* outer = inside_;
        inside_ = name;
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            inside_ = outer;
        } else {
            auto result = f();
            inside_ = outer;
            return result;
        }
    }

    // The host's own passes over its loop, without waiting, where the
    // editor calls come from the loop's thread.
    void passes()
    {
        if (!on_ || std::this_thread::get_id() != loopThread_)
            return;
        const auto now = std::chrono::steady_clock::now();
        paused_.store(now >= pauseFrom_ && now < pauseUntil_);
        if (now < firstPassAt_ || paused_.load())
            return;
        for (int i = 0; i < 200 && pending_(nullptr); ++i)
            iteration_(nullptr, 0);
    }

    // The loop of a host whose editor calls come from another thread, on
    // the loop's thread, until stop(): GTK's main loop in a GTK host.
    void run()
    {
        while (!stopping_.load() && std::chrono::steady_clock::now() < firstPassAt_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (stopping_.load())
            return;
        running_ = true;
        if (gtkMain_) {
            gtkMain_();
        } else {
            loop_ = loopNew_(nullptr, 0);
            loopRun_(loop_);
            loopUnref_(loop_);
            loop_ = nullptr;
        }
        running_ = false;
    }
    // Ends run(), from any thread: a source of the host's quits the loop on
    // its own thread.
    void stop()
    {
        stopping_.store(true);
        void* source = idleNew_();
        setCallback_(source, &HostLoop::quit, this, nullptr);
        attach_(source, nullptr);
        unref_(source);
    }

    // Runs call on the loop's thread and waits for it, from a thread of the
    // host's own: the host's GUI thread does what Ardour does there
    // (setting a state chunk). At once where the caller is the loop's.
    void runOnLoop(const std::function<void()>& call)
    {
        if (!on_ || std::this_thread::get_id() == loopThread_) {
            call();
            return;
        }
        struct Job {
            const std::function<void()>* call = nullptr;
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        } job;
        job.call = &call;
        void* source = idleNew_();
        setCallback_(
            source,
            [](void* data) {
                auto* j = static_cast<Job*>(data);
                (*j->call)();
                std::lock_guard<std::mutex> g(j->m);
                j->done = true;
                j->cv.notify_all();
                return 0;
            },
            &job, nullptr);
        attach_(source, nullptr);
        unref_(source);
        std::unique_lock<std::mutex> lock(job.m);
        job.cv.wait(lock, [&] { return job.done; });
    }

    // How often the host's source ran in the host's own passes, and inside
    // calls into the plug-in or on another thread than the loop's.
    int served() const { return served_.load(); }
    int ranInside() const { return ranInside_.load(); }
    // How often it ran while the loop was paused, on the loop's thread.
    int ranWhilePaused() const { return ranWhilePaused_.load(); }

private:
    static int fired(void* data)
    {
        auto* loop = static_cast<HostLoop*>(data);
        loop->armed_.store(false);
        const bool onLoopThread = std::this_thread::get_id() == loop->loopThread_;
        if (onLoopThread && loop->paused()) {
            // Nobody else passes over the context now: the plug-in may.
            ++loop->ranWhilePaused_;
        } else if (inside_ || !onLoopThread) {
            ++loop->ranInside_;
            std::printf("modlet-host: the host's loop ran inside %s%s\n", inside_ ? inside_ : "a call",
                        std::this_thread::get_id() != loop->loopThread_ ? ", on a thread not the loop's" : "");
            std::fflush(stdout);
        } else {
            ++loop->served_;
        }
        return 0;  // G_SOURCE_REMOVE
    }
    static int quit(void* data)
    {
        auto* loop = static_cast<HostLoop*>(data);
        if (loop->running_) {
            if (loop->gtkQuit_)
                loop->gtkQuit_();
            else
                loop->loopQuit_(loop->loop_);
        }
        return 0;
    }
    void arm()
    {
        if (!on_ || armed_.exchange(true))
            return;
        void* source = idleNew_();
        setPriority_(source, 0);  // G_PRIORITY_DEFAULT, beside the display's events
        setCallback_(source, &HostLoop::fired, this, nullptr);
        attach_(source, nullptr);
        unref_(source);
    }

    RuntimeLibrary library{"libglib-2.0.so.0"};
    std::unique_ptr<RuntimeLibrary> gtk_;
    int (*iteration_)(void*, int) = nullptr;
    int (*pending_)(void*) = nullptr;
    void* (*idleNew_)() = nullptr;
    void (*setPriority_)(void*, int) = nullptr;
    void (*setCallback_)(void*, int (*)(void*), void*, void (*)(void*)) = nullptr;
    unsigned (*attach_)(void*, void*) = nullptr;
    void (*unref_)(void*) = nullptr;
    void* (*loopNew_)(void*, int) = nullptr;
    void (*loopRun_)(void*) = nullptr;
    void (*loopQuit_)(void*) = nullptr;
    void (*loopUnref_)(void*) = nullptr;
    void (*gtkMain_)() = nullptr;
    void (*gtkQuit_)() = nullptr;
    bool on_ = false;
    std::atomic<bool> armed_{false}, stopping_{false}, paused_{false};
    // Set and read on the loop's thread only.
    bool running_ = false;
    void* loop_ = nullptr;
    std::thread::id loopThread_;
    std::chrono::steady_clock::time_point firstPassAt_{}, pauseFrom_{}, pauseUntil_{};
    // The call the calling thread is inside, per thread.
    static thread_local const char* inside_;
    std::atomic<int> served_{0}, ranInside_{0}, ranWhilePaused_{0};
};

thread_local const char* HostLoop::inside_ = nullptr;

HostLoop& hostLoop()
{
    static HostLoop loop;
    return loop;
}

// The state chunk the plug-in hands over, written to the file; false (with
// a line) when it hands none or the file cannot be written.
bool saveState(HostedPlugin& plugin, const std::string& path)
{
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (size <= 0 || !data || !f.write(static_cast<const char*>(data), size)) {
        std::fprintf(stderr, "modlet-host: no state chunk written to %s\n", path.c_str());
        return false;
    }
    return true;
}

// A dispatcher call, through the host's loop watch when it runs.
intptr_t call(HostedPlugin& plugin, const char* name, int32_t opcode, int32_t index = 0, intptr_t value = 0,
              void* ptr = nullptr)
{
    return hostLoop().call(name, [&] { return plugin.dispatch(opcode, index, value, ptr); });
}

struct Options {
    std::string plugin, layout, in, midi, out, saveChunk, loadChunk;
    int rate = 0;
    int rateAnswer = 0;  // 0: the rate set
    int announceBlock = 0;
    bool chunkThread = false;
    bool changedEveryBlock = false;
    int ppqTicksPerBeat = 0;
    double loopStartBeats = 0.0, loopBeats = 0.0;
    std::vector<int> blocks{512};
    double seconds = -1.0;
    bool offline = false;
    bool paced = false, exitAfterClose = false;
    // The plug-in's output as it comes, its latency not compensated.
    bool raw = false;
    // Each block processed in slices (a multiple of this, then the rest),
    // every slice's time request answered with the block's start.
    int slices = 0;
    // Periods cut where Ardour cuts them.
    bool ardour = false;
    // An effect applied as Audacity applies one.
    bool audacity = false;
    // Below 0: playing from the first frame.
    double playFrom = -1.0;
    std::vector<double> levelChanges;
    struct Resume {
        double seconds = 0.0;
        int block = 0, rate = 0;  // rate 0: unchanged
    };
    std::vector<Resume> resumes;
    bool idleInAudioThread = false, exitAfterLastBlock = false, suspendEveryBlock = false;
    // When the layout or the state is set again; true for the state.
    std::vector<std::pair<double, bool>> stateSets;
    std::vector<std::pair<int, float>> parameters;
    bool editor = false, reopen = false, openTwice = false;
    bool loadInEditor = false, closeWindows = false, unloadWithEditor = false, exitWithoutUnload = false;
    bool reload = false, destroyHostWindows = false, unloadNewestFirst = false, glibLoop = false;
    bool render = false, reopenOnClose = false, reopenInNewWindow = false;
    int reopens = 1;
    bool editorThread = false, editIdleOnly = false, noBlocksWhenStopped = false, fitToEditor = false;
    bool asksClipboard = false;
    double idleAfterCloseSeconds = 0.0;
    std::string transportFile, hostToolkit;
    // Below 0: the host sets no parameter.
    double setParametersTo = -1.0;
    bool parametersFromThread = false;
    double holdSeconds = 0.0, loopAfterSeconds = 0.0, idleEverySeconds = 0.02, resumeEverySeconds = 0.0;
    // --automate: the parameter the processing thread automates (below 0:
    // none), and the seconds between its steps.
    int automated = -1;
    double automateEverySeconds = 0.0;
    // --calls-every: seconds between the host calls from a thread of the
    // host's own (0: none).
    double callsEverySeconds = 0.0;
    // --loop-pause: after this many seconds of the editor session (below 0:
    // never), for loopPauseSeconds.
    double loopPauseAt = -1.0, loopPauseSeconds = 0.0;
    int instances = 1;
    std::string screenshot;
    int resizeWidth = 0, resizeHeight = 0;
    // --window-at; below 0: where the window manager puts it.
    int windowX = -1, windowY = -1;
};

// The synopsis, and with --help every option and what it does.
void usage(bool whole = false)
{
    std::FILE* to = whole ? stdout : stderr;
    std::fputs("usage: modlet-host --plugin PATH [--layout FILE] [--in WAV] [--midi SMF] --out WAV [--rate HZ]\n"
               "                   [--rate-answer HZ]\n"
               "                   [--block N | --blocks N,N,...] [--announce-block N] [--seconds S] [--offline]\n"
               "                   [--chunk-thread]\n"
               "                   [--save-chunk FILE] [--load-chunk FILE]\n"
               "                   [--transport-flags once|every-block|ppq-N|loop-B|loop-A:B[,...]]\n"
               "                   [--paced] [--parameter I=V ...] [--exit-after-close] [--raw]\n"
               "                   [--slices N] [--level-changes S,S,...] [--resume-at S:B[:R] ...]\n"
               "                   [--idle-in-audio-thread] [--exit-after-last-block] [--suspend-every-block]\n"
               "                   [--set-layout-at S ...] [--set-state-at S ...]\n"
               "                   [--ardour] [--play-from S] [--audacity]\n"
               "       modlet-host --plugin PATH [--layout FILE] --editor [--seconds S] [--screenshot PNG]\n"
               "                   [--resize WxH] [--reopen] [--open-twice] [--instances N]\n"
               "                   [--load-in-editor] [--close-windows] [--unload-with-editor]\n"
               "                   [--exit-without-unload] [--reload] [--destroy-host-windows]\n"
               "                   [--unload-newest-first] [--render [--in WAV]] [--hold S]\n"
               "                   [--glib-loop] [--host-toolkit gtk2|gtk3] [--editor-thread] [--loop-after S]\n"
               "                   [--loop-pause S:T] [--edit-idle-only] [--idle-every S] [--reopen-on-close]\n"
               "                   [--reopen-in-new-window] [--transport-file FILE]\n"
               "                   [--no-blocks-when-stopped] [--fit-to-editor] [--asks-clipboard] [--idle-after-close S]\n"
               "                   [--set-parameters V [--parameters-from-thread]] [--save-chunk FILE]\n"
               "                   [--window-at X,Y] [--resume-every S] [--automate I:S] [--calls-every S]\n"
               "       modlet-host --help\n",
               to);
    if (!whole) {
        std::fputs("(modlet-host --help says what each option does)\n", to);
        return;
    }
    std::fputs(R"(
Loads a VST 2 plug-in as a host does (through VSTPluginMain), hands it a
layout, and renders blocks on an audio thread of its own while the main
thread sends idle calls, or opens the plug-in's editor. The render ends
with a summary line whose last figure is the latency in force after the
last block of input.

Rendering:
  --plugin PATH            the plug-in library
  --layout FILE            a layout, handed over as the state chunk
  --load-chunk FILE        a state chunk saved by --save-chunk (not with --layout)
  --save-chunk FILE        writes the state the plug-in hands over at the end
  --in WAV                 the input (silence without it)
  --midi SMF               MIDI from a Standard MIDI File
  --out WAV                every output channel, as 32-bit float
  --rate HZ                the sample rate (default: the input's, else 44100)
  --rate-answer HZ         answers the plug-in's question for the sample rate with HZ,
                           whatever rate was set (default: the rate set; 44100 with
                           --audacity, as Audacity answers)
  --block N                the block size (default 512)
  --blocks N,N,...         block sizes in turn, over and over; NxM stands for M blocks
                           of N (--blocks 1024x129,204)
  --seconds S              how long to render (default: the input's length, else
                           to a second past the last MIDI event, else 1 second)
  --offline                reports the offline process level throughout
  --paced                  renders at the pace of the rate, as a playing host does,
                           not as fast as it can
  --announce-block N       announces one maximum block size, then sends the --block(s)
                           sizes (a bounce: --offline --announce-block 1024 --block 8192)
  --chunk-thread           sets the state chunk from a thread of its own, as a host's
                           GUI would
  --transport-flags F,...  reports the transport as some hosts do: every-block sets the
                           changed flag in every time answer (not only the first), ppq-N
                           rounds the position down to 1/N of a beat (hosts count 96,
                           192, 384, 480 or 960 ticks a beat), loop-B plays a loop of B
                           beats from the start, loop-A:B a loop from beat A to beat B
                           (the play starts at A, as a DAW's loop play does), once (the
                           default) does none of these; every-block,ppq-384 reports the
                           transport as MusE does
  --slices N               runs each block as MusE runs a synth: as many whole slices of
                           N frames as fit, then the rest, each answered with the block's
                           start as its position
  --raw                    writes the stream as the plug-in gave it; otherwise the render
                           compensates the delay the plug-in reports, as a DAW's bounce
                           does, and goes on past the input's end until it holds all of it
  --parameter I=V          sets parameter I to V (0 to 1) once the layout is set, as host
                           automation does (repeatable)
  --level-changes S,S,...  switches the reported process level between real time and
                           offline at each of these times (offline stretches unpaced)
  --resume-at S:B[:R]      at S seconds stops, suspends the plug-in, announces blocks of
                           B (and the rate R), resumes and goes on with blocks of B, as on
                           a buffer or device change (repeatable)
  --suspend-every-block    stops, suspends, announces the next block's size and resumes
                           before every block but the first
  --set-layout-at S        hands the layout (or chunk) over again at S seconds, as an undo,
                           a preset recall or a project reload does (repeatable)
  --set-state-at S         hands over again at S seconds the state the plug-in hands over
                           then (repeatable)
  --idle-in-audio-thread   sends effIdle from the processing thread between blocks
  --exit-after-close       ends with exit() right after effClose, without unloading the
                           library, as hosts that quit do
  --exit-after-last-block  ends with exit() right after the last block, without stopping,
                           suspending or closing the plug-in
  --ardour                 is the host Ardour is: names itself as Ardour does and runs
                           the first period of each play in two pieces in the same
                           buffers (all but its last 16 frames, then those), and with a
                           loop a period that crosses the loop's end in two pieces there
  --play-from S            the transport stands stopped (blocks still processed) until the
                           first period at S seconds or later, then plays from there, the
                           input with it
  --audacity               applies the plug-in as Audacity applies an effect: the process
                           level of the host's own thread, the --blocks list sent once, in
                           order (Audacity's lists hold the frames it runs the latency out
                           with), and only the latency read before the first block
                           compensated; the rate and block size set in Audacity's order
                           (44100 and 8192 before the resume, the rate and the largest
                           block after it) and asked for as Audacity answers (44100 for
                           the rate, nothing for the block size); the time as Audacity
                           answers it (no position in beats, no bars)

The editor:
  --editor                 opens the plug-in's editor in a plain X11 window of its own,
                           whose id goes to the plug-in as a host hands it over
  --seconds S              keeps it open S seconds (default 1)
  --screenshot PNG         saves a picture of the window
  --resize WxH             resizes the host window
  --reopen                 closes the editor and opens it again
  --open-twice             sends a second editor-open while the editor is open
  --instances N            makes N instances (1 to 8) in the process, each with its editor
  --load-in-editor         hands the layout over once the editors are open (windows the
                           layout keeps shown then open) and reports the module windows
  --close-windows          closes those windows as a window manager would
  --unload-with-editor     closes the plug-in without closing its editor first
  --exit-without-unload    ends the process without closing the plug-in
  --reload                 hands the layout over once more while its windows are open
                           (the report shows the editor's title)
  --destroy-host-windows   destroys the host's windows under the open editors and idles
                           on before closing them
  --unload-newest-first    unloads the instances in the reverse of their loading order
  --render                 the first instance plays while the editor is open: blocks of
                           the --block(s) sizes in turn at the pace of the rate, the
                           transport playing from the start, the --in file over and over (or
                           silence); the output is dropped
  --transport-file FILE    with --render: the transport plays while the file reads "play"
                           and is stopped otherwise ("quit" ends --hold)
  --no-blocks-when-stopped with --render: no process call while the transport is stopped,
                           as Qtractor does
  --hold S                 keeps the editor open S seconds more once everything else was
                           done (sooner when the host window is asked to close)
  --glib-loop              makes GLib's default main context the host's loop, as in GTK
                           and Qt hosts, and reports (with exit status 4) any call into
                           the plug-in during which a source of the host's ran
  --host-toolkit gtk2|gtk3 starts that GTK before the plug-in is loaded, as a GTK host
                           has (implies --glib-loop)
  --editor-thread          makes the editor calls from a thread of the host's own while
                           the main thread runs the loop and sets the state chunk, as
                           Ardour does (implies --glib-loop; a source of the host's that
                           runs on any other thread is reported too)
  --loop-after S           holds the loop's first pass back for S seconds, as a host still
                           loading its project does
  --loop-pause S:T         holds the loop's passes for T seconds from S seconds after the
                           editor opened while the calls go on (the host's source running
                           meanwhile is counted apart, as the plug-in serves the context
                           then)
  --edit-idle-only         sends no effIdle (neither Ardour nor Qtractor does)
  --idle-every S           seconds between the idle passes (default 0.02; Qtractor's come
                           about every 0.1)
  --resume-every S         suspends and resumes the first instance from the host's idle
                           every S seconds while the editor is open, as a host whose
                           device restarts does (with --render its blocks go on)
  --automate I:S           with --render: the processing thread steps parameter I between
                           0.2 and 0.8 every S seconds of frames, as automation plays; at
                           the end each step's time and when the output's level (against
                           the input's) moved 6 dB its way
  --calls-every S          a thread of the host's own calls the first instance every S
                           seconds while the editor is open: the state asked for, the
                           block size set again, a suspend and a resume in turn; at the
                           end when each call began and returned
  --fit-to-editor          makes the host window fit itself around the editor's, as
                           Ardour's plug-in window does
  --reopen-on-close        takes the window manager's close of the host window as a user
                           closing the plug-in's window and opening it again, once
  --reopen-in-new-window   does so as Qtractor does: the editor opens again in a new host
                           window, handed over while it sits in a hidden top-level that
                           is replaced once the open returned
  --reopens N              with either of those: the first N closes reopen (default 1)
  --asks-clipboard         looks at the clipboard from the host's loop as Qt does, and
                           tells at the end how many requests were answered in time
  --idle-after-close S     keeps the host's loop going S seconds after the editors
                           closed, with no idle calls
  --set-parameters V       sets every parameter to V (0 to 1) once the editor is open and
                           the layout in, as hosts do when they restore an effect's
                           settings or play automation
  --parameters-from-thread sets them from a thread of the host's own
  --save-chunk FILE        writes the state the plug-in hands over once the editor session
                           is over (FILE.2 and so on for the other instances)
  --window-at X,Y          maps the (first instance's) host window with its top left
                           corner there, as a person places it, not where the window
                           manager would

Exit status: 0 done; 2 bad arguments; 3 an input that cannot be read; 4 the
plug-in could not be loaded, refused what it was handed or failed in the
editor session; 5 the host could not do its own part (write the output or a
picture, open the display or a library it needs). The last line says it:
"modlet-host: exit status N".
)",
               to);
}

bool parseInt(const char* text, int& out, int lo, int hi)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Two numbers with a separator between them ("960x720", "0,300"), each
// from lo to hi.
bool parsePair(const std::string& text, char separator, int& first, int& second, int lo, int hi)
{
    const size_t at = text.find(separator);
    return at != std::string::npos && parseInt(text.substr(0, at).c_str(), first, lo, hi) &&
           parseInt(text.substr(at + 1).c_str(), second, lo, hi);
}

// A number from 0 to hi.
bool parseNumber(const char* text, double& out, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end || !(v >= 0.0) || v > hi)
        return false;
    out = v;
    return true;
}

// A duration of 0 to 3600 seconds.
bool parseSeconds(const char* text, double& out) { return parseNumber(text, out, 3600.0); }

int parseArguments(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char*& v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--offline") {
            o.offline = true;
        } else if (a == "--paced") {
            o.paced = true;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--ardour") {
            o.ardour = true;
        } else if (a == "--audacity") {
            o.audacity = true;
        } else if (a == "--exit-after-close") {
            o.exitAfterClose = true;
        } else if (a == "--idle-in-audio-thread") {
            o.idleInAudioThread = true;
        } else if (a == "--exit-after-last-block") {
            o.exitAfterLastBlock = true;
        } else if (a == "--editor") {
            o.editor = true;
        } else if (a == "--reopen") {
            o.reopen = true;
        } else if (a == "--reopen-on-close") {
            o.reopenOnClose = true;
        } else if (a == "--reopen-in-new-window") {
            o.reopenOnClose = true;
            o.reopenInNewWindow = true;
        } else if (a == "--reopens") {
            if (!value(v) || !parseInt(v, o.reopens, 1, 100)) {
                std::fprintf(stderr, "modlet-host: --reopens needs a count from 1 to 100\n");
                return badArguments;
            }
        } else if (a == "--load-in-editor") {
            o.loadInEditor = true;
        } else if (a == "--close-windows") {
            o.closeWindows = true;
        } else if (a == "--unload-with-editor") {
            o.unloadWithEditor = true;
        } else if (a == "--exit-without-unload") {
            o.exitWithoutUnload = true;
        } else if (a == "--destroy-host-windows") {
            o.destroyHostWindows = true;
        } else if (a == "--unload-newest-first") {
            o.unloadNewestFirst = true;
        } else if (a == "--reload") {
            o.reload = true;
        } else if (a == "--parameters-from-thread") {
            o.parametersFromThread = true;
        } else if (a == "--set-parameters") {
            if (!value(v) || !parseNumber(v, o.setParametersTo, 1.0)) {
                std::fprintf(stderr, "modlet-host: --set-parameters needs a value from 0 to 1\n");
                return badArguments;
            }
        } else if (a == "--render") {
            o.render = true;
        } else if (a == "--glib-loop") {
            o.glibLoop = true;
        } else if (a == "--editor-thread") {
            o.editorThread = true;
        } else if (a == "--edit-idle-only") {
            o.editIdleOnly = true;
        } else if (a == "--no-blocks-when-stopped") {
            o.noBlocksWhenStopped = true;
        } else if (a == "--fit-to-editor") {
            o.fitToEditor = true;
        } else if (a == "--asks-clipboard") {
            o.asksClipboard = true;
        } else if (a == "--instances") {
            if (!value(v) || !parseInt(v, o.instances, 1, 8)) {
                std::fprintf(stderr, "modlet-host: bad instance count\n");
                return badArguments;
            }
        } else if (a == "--open-twice") {
            o.openTwice = true;
        } else if (a == "--chunk-thread") {
            o.chunkThread = true;
        } else if (a == "--suspend-every-block") {
            o.suspendEveryBlock = true;
        } else if (a == "--help" || a == "-h") {
            usage(true);
            std::exit(said(ok));
        } else if (!value(v)) {
            std::fprintf(stderr, "modlet-host: %s needs a value\n", a.c_str());
            return badArguments;
        } else if (a == "--plugin") {
            o.plugin = v;
        } else if (a == "--layout") {
            o.layout = v;
        } else if (a == "--in") {
            o.in = v;
        } else if (a == "--midi") {
            o.midi = v;
        } else if (a == "--out") {
            o.out = v;
        } else if (a == "--screenshot") {
            o.screenshot = v;
        } else if (a == "--transport-file") {
            o.transportFile = v;
        } else if (a == "--window-at") {
            if (!parsePair(v, ',', o.windowX, o.windowY, 0, 8192)) {
                std::fprintf(stderr, "modlet-host: bad place '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--resize") {
            if (!parsePair(v, 'x', o.resizeWidth, o.resizeHeight, 50, 8192)) {
                std::fprintf(stderr, "modlet-host: bad size '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--parameter") {
            const std::string text = v;
            const size_t eq = text.find('=');
            int index = 0;
            char* end = nullptr;
            const double value = eq == std::string::npos ? -1.0 : std::strtod(text.c_str() + eq + 1, &end);
            if (eq == std::string::npos || !parseInt(text.substr(0, eq).c_str(), index, 0, 65535) ||
                end == text.c_str() + eq + 1 || *end || !(value >= 0.0 && value <= 1.0)) {
                std::fprintf(stderr, "modlet-host: bad parameter '%s' (I=V, V from 0 to 1)\n", v);
                return badArguments;
            }
            o.parameters.emplace_back(index, static_cast<float>(value));
        } else if (a == "--level-changes") {
            const std::string list = v;
            for (size_t start = 0; start <= list.size();) {
                const size_t comma = list.find(',', start);
                double at = 0.0;
                if (!parseSeconds(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start).c_str(),
                                  at)) {
                    std::fprintf(stderr, "modlet-host: bad level change time in '%s'\n", v);
                    return badArguments;
                }
                o.levelChanges.push_back(at);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (a == "--resume-at") {
            const std::string text = v;
            const size_t colon = text.find(':');
            const size_t second = colon == std::string::npos ? std::string::npos : text.find(':', colon + 1);
            Options::Resume r;
            if (colon == std::string::npos || !parseSeconds(text.substr(0, colon).c_str(), r.seconds) ||
                !parseInt(text.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1).c_str(),
                          r.block, 1, 65536) ||
                (second != std::string::npos && !parseInt(text.substr(second + 1).c_str(), r.rate, 1, 768000))) {
                std::fprintf(stderr, "modlet-host: bad resume '%s' (S:BLOCK or S:BLOCK:RATE)\n", v);
                return badArguments;
            }
            o.resumes.push_back(r);
        } else if (a == "--loop-pause") {
            const std::string text = v;
            const size_t colon = text.find(':');
            if (colon == std::string::npos || !parseSeconds(text.substr(0, colon).c_str(), o.loopPauseAt) ||
                !parseSeconds(text.substr(colon + 1).c_str(), o.loopPauseSeconds) || !(o.loopPauseSeconds > 0.0)) {
                std::fprintf(stderr, "modlet-host: bad loop pause '%s' (S:T)\n", v);
                return badArguments;
            }
        } else if (a == "--set-layout-at" || a == "--set-state-at") {
            double at = 0.0;
            if (!parseSeconds(v, at)) {
                std::fprintf(stderr, "modlet-host: bad time '%s' for %s\n", v, a.c_str());
                return badArguments;
            }
            o.stateSets.emplace_back(at, a == "--set-state-at");
        } else if (a == "--host-toolkit") {
            o.hostToolkit = v;
            if (o.hostToolkit != "gtk2" && o.hostToolkit != "gtk3") {
                std::fprintf(stderr, "modlet-host: bad host toolkit '%s' (gtk2 or gtk3)\n", v);
                return badArguments;
            }
            o.glibLoop = true;
        } else if (a == "--save-chunk") {
            o.saveChunk = v;
        } else if (a == "--load-chunk") {
            o.loadChunk = v;
        } else if (a == "--rate") {
            if (!parseInt(v, o.rate, 1, 768000)) {
                std::fprintf(stderr, "modlet-host: bad sample rate '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--rate-answer") {
            if (!parseInt(v, o.rateAnswer, 1, 768000)) {
                std::fprintf(stderr, "modlet-host: bad sample rate answer '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--slices") {
            if (!parseInt(v, o.slices, 1, 65536)) {
                std::fprintf(stderr, "modlet-host: bad slice size '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--announce-block") {
            if (!parseInt(v, o.announceBlock, 1, 65536)) {
                std::fprintf(stderr, "modlet-host: bad block size '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--transport-flags") {
            const std::string list = v;
            for (size_t start = 0; start <= list.size();) {
                const size_t comma = list.find(',', start);
                const std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (piece == "every-block") {
                    o.changedEveryBlock = true;
                } else if (piece.rfind("ppq-", 0) == 0) {
                    if (!parseInt(piece.c_str() + 4, o.ppqTicksPerBeat, 1, 1000000)) {
                        std::fprintf(stderr, "modlet-host: bad transport grid '%s'\n", piece.c_str());
                        return badArguments;
                    }
                } else if (piece.rfind("loop-", 0) == 0) {
                    char* end = nullptr;
                    const char* from = piece.c_str() + 5;
                    bool good = true;
                    o.loopStartBeats = 0.0;
                    if (const char* colon = std::strchr(from, ':')) {
                        o.loopStartBeats = std::strtod(from, &end);
                        good = end == colon && end != from && o.loopStartBeats >= 0.0;
                        from = colon + 1;
                    }
                    o.loopBeats = std::strtod(from, &end);
                    if (!good || end == from || *end || !(o.loopBeats > o.loopStartBeats && o.loopBeats < 1e6)) {
                        std::fprintf(stderr, "modlet-host: bad transport loop '%s'\n", piece.c_str());
                        return badArguments;
                    }
                } else if (piece != "once") {
                    std::fprintf(stderr, "modlet-host: bad transport flag '%s'\n", piece.c_str());
                    return badArguments;
                }
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (a == "--block" || a == "--blocks") {
            o.blocks.clear();
            std::string list = v;
            size_t start = 0;
            while (start <= list.size()) {
                const size_t comma = list.find(',', start);
                const std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                const size_t times = piece.find('x');
                int n = 0, count = 1;
                if (!parseInt(piece.substr(0, times).c_str(), n, 1, 65536) ||
                    (times != std::string::npos && !parseInt(piece.substr(times + 1).c_str(), count, 1, 1 << 20)) ||
                    o.blocks.size() + static_cast<size_t>(count) > (1u << 22)) {
                    std::fprintf(stderr, "modlet-host: bad block size '%s'\n", piece.c_str());
                    return badArguments;
                }
                o.blocks.insert(o.blocks.end(), static_cast<size_t>(count), n);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (a == "--idle-every") {
            if (!parseNumber(v, o.idleEverySeconds, 1.0) || !(o.idleEverySeconds > 0.0)) {
                std::fprintf(stderr, "modlet-host: bad idle interval '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--automate") {
            const char* colon = std::strchr(v, ':');
            const std::string index = colon ? std::string(v, colon) : std::string();
            if (!colon || !parseInt(index.c_str(), o.automated, 0, 511) ||
                !parseSeconds(colon + 1, o.automateEverySeconds) || !(o.automateEverySeconds > 0.0)) {
                std::fprintf(stderr, "modlet-host: --automate needs a parameter and seconds, as 0:0.25\n");
                return badArguments;
            }
        } else if (a == "--calls-every") {
            if (!parseSeconds(v, o.callsEverySeconds) || !(o.callsEverySeconds > 0.0)) {
                std::fprintf(stderr, "modlet-host: bad host call interval '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--resume-every") {
            if (!parseSeconds(v, o.resumeEverySeconds) || !(o.resumeEverySeconds > 0.0)) {
                std::fprintf(stderr, "modlet-host: bad resume interval '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--play-from") {
            if (!parseSeconds(v, o.playFrom)) {
                std::fprintf(stderr, "modlet-host: bad play start '%s'\n", v);
                return badArguments;
            }
        } else if (a == "--hold" || a == "--seconds" || a == "--loop-after" || a == "--idle-after-close") {
            if (!parseSeconds(v, a == "--hold"               ? o.holdSeconds
                                 : a == "--seconds"          ? o.seconds
                                 : a == "--idle-after-close" ? o.idleAfterCloseSeconds
                                                             : o.loopAfterSeconds)) {
                std::fprintf(stderr, "modlet-host: bad duration '%s'\n", v);
                return badArguments;
            }
        } else {
            std::fprintf(stderr, "modlet-host: unknown option %s\n", a.c_str());
            usage();
            return badArguments;
        }
    }
    if (o.plugin.empty() || (o.out.empty() && !o.editor)) {
        std::fprintf(stderr, "modlet-host: --plugin and --out are required\n");
        usage();
        return badArguments;
    }
    if (o.editorThread)
        o.glibLoop = true;
    if (o.loopAfterSeconds > 0.0 && !o.glibLoop) {
        std::fprintf(stderr, "modlet-host: --loop-after needs the host's loop (--glib-loop or --editor-thread)\n");
        return badArguments;
    }
    // The loop paused is the one run between the idle calls, on their thread.
    if (o.loopPauseAt >= 0.0 && (!o.glibLoop || o.editorThread)) {
        std::fprintf(stderr, "modlet-host: --loop-pause needs --glib-loop (and no --editor-thread)\n");
        return badArguments;
    }
    if (!o.layout.empty() && !o.loadChunk.empty()) {
        std::fprintf(stderr, "modlet-host: --layout and --load-chunk exclude each other\n");
        return badArguments;
    }
    return ok;
}

bool readFile(const std::string& path, std::vector<uint8_t>& data)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0) {
        // Not seekable (a pipe): read it as a stream.
        std::ifstream stream(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        return static_cast<bool>(stream) || stream.eof();
    }
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    return size == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), size));
}

// The plug-in's state chunk for a layout file: the 8-byte header (magic,
// layout length, native order) and the file as a zlib stream. The stream
// is stored, not packed: a host hands back what the plug-in saved, so the
// cost of packing belongs to this tool, not to the plug-in's load, and a
// stored stream is one any zlib reads.
bool chunkFromLayout(const std::vector<uint8_t>& layout, std::vector<uint8_t>& chunk)
{
    if (layout.empty() || layout.size() > 0x7fffffff)
        return false;
    uLongf bound = compressBound(static_cast<uLong>(layout.size()));
    chunk.assign(bound + 8, 0);
    if (compress2(chunk.data() + 8, &bound, layout.data(), static_cast<uLong>(layout.size()), Z_NO_COMPRESSION) != Z_OK)
        return false;
    const uint32_t magic = 0x4D646C43;
    const int32_t length = static_cast<int32_t>(layout.size());
    std::memcpy(chunk.data(), &magic, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    chunk.resize(bound + 8);
    return true;
}

// The largest magnitude of n samples (0 for none; NaNs are passed over).
// Two vectors of four running maxima: a maximum does not round, so the
// order of the comparisons does not change the result.
float blockPeak(const float* src, int n)
{
    typedef float Four __attribute__((vector_size(16)));
    const Four noSign = {-0.0f, -0.0f, -0.0f, -0.0f};
    Four a = {}, b = {};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Four x, y;
        std::memcpy(&x, src + i, sizeof x);
        std::memcpy(&y, src + i + 4, sizeof y);
        typedef int FourBits __attribute__((vector_size(16)));
        x = reinterpret_cast<Four>(reinterpret_cast<FourBits>(x) & ~reinterpret_cast<FourBits>(noSign));
        y = reinterpret_cast<Four>(reinterpret_cast<FourBits>(y) & ~reinterpret_cast<FourBits>(noSign));
        a = a < x ? x : a;
        b = b < y ? y : b;
    }
    float peak = 0.0f;
    for (; i < n; ++i)
        peak = std::max(peak, std::fabs(src[i]));
    for (int k = 0; k < 4; ++k)
        peak = std::max(peak, std::max(a[k], b[k]));
    return peak;
}

// Two channels' frames [0, frames) to dst frame by frame, with each
// channel's peak taken on the way, as blockPeak takes it (running maxima
// that pass over NaNs, in any order the same result): one pass over the
// block instead of three. W frames at a time.
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
    typedef float Lane __attribute__((vector_size(16)));
    typedef int LaneBits __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
    typedef float Lane __attribute__((vector_size(32)));
    typedef int LaneBits __attribute__((vector_size(32)));
};

template <int W>
[[gnu::always_inline]] inline void interleaveTwoLoop(const float* left, const float* right, int frames, float* dst,
                                                     float& peakLeft, float& peakRight)
{
    using Lane = typename Lanes<W>::Lane;
    using LaneBits = typename Lanes<W>::LaneBits;
    const LaneBits magnitude = LaneBits{} + 0x7fffffff;
    Lane a = {}, b = {};
    int i = 0;
    for (; i + W <= frames; i += W) {
        Lane l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        Lane low, high;
        if constexpr (W == 4) {
            low = __builtin_shufflevector(l, r, 0, 4, 1, 5);
            high = __builtin_shufflevector(l, r, 2, 6, 3, 7);
        } else {
            low = __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11);
            high = __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15);
        }
        std::memcpy(dst + 2 * i, &low, sizeof low);
        std::memcpy(dst + 2 * i + W, &high, sizeof high);
        const Lane x = reinterpret_cast<Lane>(reinterpret_cast<LaneBits>(l) & magnitude);
        const Lane y = reinterpret_cast<Lane>(reinterpret_cast<LaneBits>(r) & magnitude);
        a = a < x ? x : a;
        b = b < y ? y : b;
    }
    float pl = 0.0f, pr = 0.0f;
    for (; i < frames; ++i) {
        dst[2 * i] = left[i];
        dst[2 * i + 1] = right[i];
        pl = std::max(pl, std::fabs(left[i]));
        pr = std::max(pr, std::fabs(right[i]));
    }
    for (int k = 0; k < W; ++k) {
        pl = std::max(pl, a[k]);
        pr = std::max(pr, b[k]);
    }
    peakLeft = pl;
    peakRight = pr;
}

void interleaveTwoPlain(const float* left, const float* right, int frames, float* dst, float& peakLeft,
                        float& peakRight)
{
    interleaveTwoLoop<4>(left, right, frames, dst, peakLeft, peakRight);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void interleaveTwoAvx2(const float* left, const float* right, int frames, float* dst,
                                                       float& peakLeft, float& peakRight)
{
    interleaveTwoLoop<8>(left, right, frames, dst, peakLeft, peakRight);
}
const bool hostHasAvx2 = __builtin_cpu_supports("avx2");
#else
void interleaveTwoAvx2(const float* left, const float* right, int frames, float* dst, float& peakLeft,
                       float& peakRight)
{
    interleaveTwoLoop<4>(left, right, frames, dst, peakLeft, peakRight);
}
const bool hostHasAvx2 = false;
#endif

void interleaveTwoWithPeaks(const float* left, const float* right, int frames, float* dst, float& peakLeft,
                            float& peakRight)
{
    (hostHasAvx2 ? interleaveTwoAvx2 : interleaveTwoPlain)(left, right, frames, dst, peakLeft, peakRight);
}

// Frames [from, from + frames) of each channel to dst, frame by frame.
void interleave(float* const* channels, int count, int from, int frames, float* dst)
{
    if (count == 2) {
        const float* left = channels[0] + from;
        const float* right = channels[1] + from;
        for (int i = 0; i < frames; ++i) {
            dst[2 * i] = left[i];
            dst[2 * i + 1] = right[i];
        }
        return;
    }
    for (int c = 0; c < count; ++c) {
        const float* src = channels[c] + from;
        for (int i = 0; i < frames; ++i)
            dst[static_cast<size_t>(i) * static_cast<size_t>(count) + static_cast<size_t>(c)] = src[i];
    }
}

// Set on the threads that call the plug-in's processing.
thread_local bool onAudioThread = false;

// The host side the plug-in calls back into.
class Host : public HostServices {
public:
    int rate = 44100;
    // What the host answers when asked for its rate; 0: `rate`.
    int rateAnswer = 0;
    // Whether it answers when asked for its block size (with maxBlock).
    bool answersBlockSize = true;
    int maxBlock = 512;
    // Read by the plug-in from any thread; --level-changes flips it.
    std::atomic<bool> offline{false};
    std::atomic<long> midiOut{0};
    std::atomic<long> automation{0};
    // The plug-in's requests to show its state again: how it tells of the
    // user's edits.
    std::atomic<long> displayUpdates{0};
    VstTimeInfo time{};
    double samplePosition = 0.0;
    // Whether the transport plays (--transport-file); written by the idle
    // thread, read by the audio thread.
    std::atomic<bool> playing{true};
    bool changedEveryBlock = false;
    int ppqTicksPerBeat = 0;  // 0: the exact position
    double loopBeats = 0.0;   // the loop's end; 0: no loop
    double loopStartBeats = 0.0;
    // Named as Ardour names itself (--ardour).
    bool ardour = false;
    // Processing called from the host's user thread (--audacity).
    bool userLevel = false;
    // The time answered as Audacity answers it (--audacity).
    bool audacityTime = false;
    // Frames the render has processed.
    std::atomic<long long> framesDone{0};
    // The initial delay the plug-in reported at each I/O-changed call, with
    // the frames processed by then, and how many of the calls came from a
    // processing thread (where a host may not take them).
    std::mutex toldMutex;
    std::vector<std::pair<int, long long>> latenciesTold;
    std::atomic<long> toldWhileProcessing{0};

    intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override
    {
        (void)index, (void)value, (void)opt;
        switch (opcode) {
        case HostOpcode::ioChanged:
            if (onAudioThread)
                toldWhileProcessing.fetch_add(1);
            if (effect) {
                std::lock_guard<std::mutex> lock(toldMutex);
                latenciesTold.emplace_back(std::atomic_ref<int32_t>(effect->initialDelay).load(), framesDone.load());
            }
            return 1;
        case HostOpcode::version:
            return vstVersion;
        case HostOpcode::currentId:
            return 0;
        case HostOpcode::idle:
        case HostOpcode::needIdle:
        case HostOpcode::wantMidi:
            return 1;
        case HostOpcode::automate:
        case HostOpcode::beginEdit:
        case HostOpcode::endEdit:
            automation.fetch_add(1);
            return 1;
        case HostOpcode::updateDisplay:
            displayUpdates.fetch_add(1);
            return 1;
        case HostOpcode::getTime:
            return reinterpret_cast<intptr_t>(transport());
        case HostOpcode::processEvents: {
            const auto* events = static_cast<const VstEvents*>(ptr);
            if (events && events->numEvents > 0)
                midiOut.fetch_add(events->numEvents);
            return 1;
        }
        case HostOpcode::getSampleRate:
            return rateAnswer > 0 ? rateAnswer : rate;
        case HostOpcode::getBlockSize:
            return answersBlockSize ? maxBlock : 0;
        case HostOpcode::getCurrentProcessLevel:
            return offline ? ProcessLevel::offline : userLevel ? ProcessLevel::user : ProcessLevel::realtime;
        case HostOpcode::getVendorString:
            if (ptr)
                copyText(static_cast<char*>(ptr), ardour ? "Linux Audio Systems" : "Modlet", TextLimit::vendor - 1);
            return 1;
        case HostOpcode::getProductString:
            if (ptr)
                copyText(static_cast<char*>(ptr), ardour ? "Ardour" : "modlet-host", TextLimit::product - 1);
            return 1;
        case HostOpcode::getVendorVersion:
            return 1;
        case HostOpcode::canDo: {
            const char* what = static_cast<const char*>(ptr);
            if (!what)
                return 0;
            for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                    "receiveVstMidiEvent", "supplyIdle"})
                if (std::strcmp(what, yes) == 0)
                    return 1;
            return 0;
        }
        default:
            return 0;
        }
    }

    // A scripted transport: playing from the start at 120 beats per minute
    // in 4/4.
    const VstTimeInfo* transport()
    {
        time = VstTimeInfo{};
        if (audacityTime) {
            time.samplePos = samplePosition;
            time.sampleRate = rate;
            time.nanoSeconds = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
            time.tempo = 120.0;
            time.timeSigNumerator = 4;
            time.timeSigDenominator = 4;
            time.flags = TimeFlags::tempoValid | TimeFlags::nanosValid | TimeFlags::transportPlaying;
            return &time;
        }
        double position = samplePosition;
        bool looped = false;
        if (loopBeats > 0.0) {
            const double length = std::round((loopBeats - loopStartBeats) * rate / 2.0);
            const double pass = std::floor(samplePosition / length);
            position = std::round(loopStartBeats * rate / 2.0) + samplePosition - pass * length;
            looped = pass != loopPass_;
            loopPass_ = pass;
            time.cycleStartPos = loopStartBeats;
            time.cycleEndPos = loopBeats;
            time.flags |= TimeFlags::transportCycleActive | TimeFlags::cyclePosValid;
        }
        time.samplePos = position;
        time.sampleRate = rate;
        time.tempo = 120.0;
        time.ppqPos = position / rate * 2.0;
        if (ppqTicksPerBeat > 0)
            time.ppqPos = std::floor(time.ppqPos * ppqTicksPerBeat) / ppqTicksPerBeat;
        time.barStartPos = std::floor(time.ppqPos / 4.0) * 4.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        const bool plays = playing.load(std::memory_order_relaxed);
        time.flags |= (plays ? TimeFlags::transportPlaying : 0) | TimeFlags::ppqPosValid | TimeFlags::tempoValid |
                      TimeFlags::barsValid | TimeFlags::timeSigValid;
        if ((samplePosition == 0.0 && plays) || changedEveryBlock || looped || plays != reportedPlaying_)
            time.flags |= TimeFlags::transportChanged;
        reportedPlaying_ = plays;
        return &time;
    }

private:
    double loopPass_ = 0.0;
    bool reportedPlaying_ = true;
};

// --transport-file: the test's hand on the host's transport. The file is
// read on every idle round: "play" plays, anything else (or no file) stops,
// "quit" also ends the editor's hold.
class TransportFile {
public:
    void follow(const std::string& path, Host* host)
    {
        path_ = path;
        host_ = host;
        if (host_ && !path_.empty())
            host_->playing = false;
    }
    void poll()
    {
        if (!host_ || path_.empty())
            return;
        std::ifstream in(path_);
        std::string word;
        in >> word;
        host_->playing = word == "play";
        quit_ = word == "quit";
    }
    bool quit() const { return quit_; }

private:
    std::string path_;
    Host* host_ = nullptr;
    bool quit_ = false;
};

TransportFile& transportFile()
{
    static TransportFile file;
    return file;
}

// A host that looks at the clipboard from its own loop, as Qt does
// (--asks-clipboard): at each pass while someone holds the clipboard it asks
// for the clipboard's targets on a connection of its own and waits for the
// answer, running nothing else meanwhile, for at most half a second (Qt
// waits up to 5 s). An answer that lists UTF8_STRING counts as answered.
class ClipboardAsker {
public:
    bool start(Xlib& x)
    {
        x_ = &x;
        display_ = x.XOpenDisplay(nullptr);
        if (!display_)
            return false;
        window_ = x.XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = x.XInternAtom(display_, "CLIPBOARD", False);
        targets_ = x.XInternAtom(display_, "TARGETS", False);
        utf8_ = x.XInternAtom(display_, "UTF8_STRING", False);
        property_ = x.XInternAtom(display_, "MODLET_HOST_TARGETS", False);
        return true;
    }
    void stop()
    {
        if (display_)
            x_->XCloseDisplay(display_);
        display_ = nullptr;
    }
    // The editors are closed from now on.
    void editorsClosed() { closed_ = true; }

    void pass()
    {
        if (!display_ || std::chrono::steady_clock::now() < next_)
            return;
        next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        if (x_->XGetSelectionOwner(display_, clipboard_) == None)
            return;
        // An answer that came too late for an ask before is not this one's.
        for (XEvent stale; x_->XCheckTypedWindowEvent(display_, window_, SelectionNotify, &stale);) {
        }
        x_->XConvertSelection(display_, clipboard_, targets_, property_, window_, CurrentTime);
        x_->XFlush(display_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        bool answered = false;
        for (XEvent e; std::chrono::steady_clock::now() < until;) {
            if (!x_->XCheckTypedWindowEvent(display_, window_, SelectionNotify, &e)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            answered = e.xselection.property != None && listsUtf8();
            break;
        }
        ++(answered ? answered_ : unanswered_);
        if (answered && closed_)
            ++answeredClosed_;
    }
    void report() const
    {
        if (display_)
            std::printf("modlet-host: clipboard asks: %d answered (%d with the editors closed), %d unanswered\n",
                        answered_, answeredClosed_, unanswered_);
    }

private:
    bool listsUtf8()
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (x_->XGetWindowProperty(display_, window_, property_, 0, 1024, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
            data && format == 32)
            for (unsigned long i = 0; i < count; ++i)
                found = found || reinterpret_cast<const unsigned long*>(data)[i] == utf8_;
        if (data)
            x_->XFree(data);
        return found;
    }

    Xlib* x_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = None, targets_ = None, utf8_ = None, property_ = None;
    std::chrono::steady_clock::time_point next_;
    bool closed_ = false;
    int answered_ = 0, answeredClosed_ = 0, unanswered_ = 0;
};

ClipboardAsker& clipboardAsker()
{
    static ClipboardAsker asker;
    return asker;
}

// ---- the editor session ----

// A PNG of 8-bit RGB rows, written with zlib (no filter on any row).
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto chunk = [&](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
        put32(out, static_cast<uint32_t>(body.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
        put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto row = rgb.begin() + static_cast<long>(y) * width * 3;
        raw.insert(raw.end(), row, row + static_cast<long>(width) * 3);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size())));
}

class EditorSession {
public:
    // idled: every instance in the process, idled together as a host does.
    EditorSession(HostedPlugin& plugin, const std::vector<HostedPlugin*>& idled, Xlib& x, Display* display)
        : plugin_(plugin), idled_(idled), x_(x), display_(display)
    {
    }

    // At (x, y) where both are given, else where the window manager puts
    // it.
    bool createWindow(int width, int height, const char* title = "modlet-host", int x = -1, int y = -1)
    {
        const int screen = DefaultScreen(display_);
        const bool placed = x >= 0 && y >= 0;
        window_ = x_.XCreateSimpleWindow(display_, RootWindow(display_, screen), placed ? x : 0, placed ? y : 0,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                      BlackPixel(display_, screen), BlackPixel(display_, screen));
        if (!window_)
            return false;
        if (placed) {
            XSizeHints hints{};
            hints.flags = USPosition;
            hints.x = x;
            hints.y = y;
            x_.XSetWMNormalHints(display_, window_, &hints);
        }
        title_ = title;
        setUpHostWindow();
        x_.XMapWindow(display_, window_);
        for (XEvent e;;) {
            x_.XNextEvent(display_, &e);
            if (e.type == MapNotify && e.xmap.window == window_)
                break;
        }
        return true;
    }

    // The window manager's close of the host window closes the editor and
    // opens it again, at each of the first `times` closes (in a new host
    // window where asked); after that (or without this) it ends a hold.
    void reopenOnClose(bool inNewWindow, int times)
    {
        reopensLeft_ = times;
        reopenInNewWindow_ = inNewWindow;
    }

    // The host window's title, the events it tells and the close it takes.
    void setUpHostWindow()
    {
        x_.XStoreName(display_, window_, title_.c_str());
        x_.XSelectInput(display_, window_, StructureNotifyMask | (fitToEditor ? SubstructureNotifyMask : 0));
        deleteWindow_ = x_.XInternAtom(display_, "WM_DELETE_WINDOW", False);
        x_.XSetWMProtocols(display_, window_, &deleteWindow_, 1);
    }

    // The host's idle: its own events, then the plug-in's editor and idle.
    // Ends early once the transport file says quit, and with `untilClosed`
    // once the host window was asked to close.
    void pump(double seconds, bool untilClosed = false)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            bool closeAsked = false;
            while (x_.XPending(display_)) {
                XEvent e;
                x_.XNextEvent(display_, &e);
                if (e.type == ClientMessage && e.xclient.window == window_ && deleteWindow_ != None &&
                    static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow_)
                    closeAsked = true;
                if (!fitToEditor)
                    continue;
                if (e.type == ConfigureNotify && e.xconfigure.window != window_ && e.xconfigure.event == window_)
                    fitAround(e.xconfigure.width, e.xconfigure.height);
                XWindowAttributes child{};
                if (e.type == MapNotify && e.xmap.window != window_ && e.xmap.event == window_ &&
                    x_.XGetWindowAttributes(display_, e.xmap.window, &child))
                    fitAround(child.width, child.height);
            }
            if (closeAsked && reopensLeft_ > 0) {
                --reopensLeft_;
                closeAndOpenAgain();
            } else if (closeAsked) {
                closeAsked_ = true;
            }
            if (untilClosed && closeAsked_)
                return;
            hostLoop().passes();
            clipboardAsker().pass();
            transportFile().poll();
            idleRound();
            resumeWhenDue();
            std::this_thread::sleep_for(std::chrono::duration<double>(idleEverySeconds));
        } while (std::chrono::steady_clock::now() < until && !transportFile().quit());
    }

    // A host whose device restarts (a new buffer or rate chosen in its
    // settings) suspends and resumes its plug-ins from its own thread,
    // whether its blocks go on meanwhile or not.
    void resumeWhenDue()
    {
        if (resumeEverySeconds <= 0.0 || !idled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (nextResume_ == std::chrono::steady_clock::time_point{})
            nextResume_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(resumeEverySeconds));
        if (now < nextResume_)
            return;
        call(plugin_, "effMainsChanged", EffectOpcode::mainsChanged, 0, 0);
        call(plugin_, "effMainsChanged", EffectOpcode::mainsChanged, 0, 1);
        ++resumes;
        nextResume_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(resumeEverySeconds));
    }

    // Idle calls back to back, without the host's events or a pause.
    void idleAtOnce(int rounds)
    {
        for (int i = 0; i < rounds; ++i)
            idleRound();
    }

    // Ardour and Qtractor send no effIdle, only the editor's.
    bool editIdleOnly = false;
    // False once the editors are closed: no idle calls go out.
    bool idled = true;
    // The pause between two passes of the host's idle.
    double idleEverySeconds = 0.02;
    // Seconds between the suspend and resume of the first instance its
    // idle makes while the editor is open (0: none), and how many it made.
    double resumeEverySeconds = 0.0;
    int resumes = 0;
    // The host window fits itself around the editor's (--fit-to-editor).
    bool fitToEditor = false;

    // With a host window that fits itself around the editor: pumps until
    // the editor's window is in it and neither size has changed for a
    // second and for more idle rounds than the editor takes to answer a
    // fit (a loaded machine idles slowly), at least `seconds`, at most 20 s.
    void pumpUntilSettled(double seconds)
    {
        const auto start = std::chrono::steady_clock::now();
        auto since = start;
        int rounds = 0;
        std::array<int, 4> last{};
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20) && !transportFile().quit()) {
            pump(0.0);
            XWindowAttributes a{};
            std::array<int, 4> now{};
            if (!childSize(now[2], now[3]) || !x_.XGetWindowAttributes(display_, window_, &a))
                now = {};
            else
                now = {a.width, a.height, now[2], now[3]};
            const auto t = std::chrono::steady_clock::now();
            if (now != last || now[2] == 0) {
                last = now;
                since = t;
                rounds = 0;
            } else if (++rounds > 15 && t - since >= std::chrono::seconds(1) &&
                       t - start >= std::chrono::duration<double>(seconds)) {
                return;
            }
        }
    }

    // Pumps until the editor's window has the host window's size, at most 5 s.
    void pumpUntilFitted(int width, int height)
    {
        for (int i = 0; i < 250; ++i) {
            pump(0.0);
            int w = 0, h = 0;
            if (childSize(w, h) && w == width && h == height)
                return;
        }
    }

    void closeAndOpenAgain()
    {
        std::printf("modlet-host: the window manager closed the host window\n");
        close();
        pump(0.3);
        report("closed");
        XWindowAttributes a{};
        x_.XGetWindowAttributes(display_, window_, &a);
        const bool opened = reopenInNewWindow_ ? openInNewWindow(a.width, a.height) : open();
        if (!opened) {
            std::printf("modlet-host: the editor did not reopen\n");
            std::fflush(stdout);
            return;
        }
        pumpUntilFitted(a.width, a.height);
        pump(0.2);
        report("reopened");
    }

    bool open()
    {
        return call(plugin_, "effEditOpen", EffectOpcode::editOpen, 0, 0,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(window_))) != 0;
    }

    // The editor opened in a new host window of width x height that sits
    // inside a hidden top-level of its own while the open runs, then is
    // moved out of it and shown on its own, the hidden one destroyed; the
    // old host window goes first.
    bool openInNewWindow(int width, int height)
    {
        destroyWindow();
        const int screen = DefaultScreen(display_);
        const Window holder = x_.XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                                     BlackPixel(display_, screen), BlackPixel(display_, screen));
        window_ = x_.XCreateSimpleWindow(display_, holder, 0, 0, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                         BlackPixel(display_, screen));
        if (!holder || !window_)
            return false;
        setUpHostWindow();
        x_.XMapWindow(display_, window_);
        x_.XSync(display_, False);
        const bool opened = open();
        // Moved while mapped, the window is mapped again at its new place:
        // by the window manager, as any new top-level.
        x_.XReparentWindow(display_, window_, RootWindow(display_, screen), 0, 0);
        x_.XSync(display_, False);
        x_.XDestroyWindow(display_, holder);
        x_.XSync(display_, False);
        for (int i = 0; i < 250; ++i) {
            XWindowAttributes a{};
            if (x_.XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("modlet-host: the editor opened again in a new host window 0x%lx\n", window_);
        std::fflush(stdout);
        return opened;
    }
    void close() { call(plugin_, "effEditClose", EffectOpcode::editClose); }

    // Every parameter set to the value, as the host's own change: here or
    // from a thread of its own.
    void setParameters(float value, bool fromThread)
    {
        const int32_t count = plugin_.effect()->numParams;
        auto set = [&] {
            for (int32_t i = 0; i < count; ++i)
                plugin_.setParameter(i, value);
        };
        if (fromThread)
            std::thread(set).join();
        else
            hostLoop().call("setParameter", set);
    }

    // The state chunk handed over while the editor is open (with
    // --editor-thread on the GUI thread, where Ardour sets it).
    bool setChunk(const std::vector<uint8_t>& chunk)
    {
        intptr_t accepted = 0;
        auto set = [&] {
            accepted = call(plugin_, "effSetChunk", EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()),
                            const_cast<uint8_t*>(chunk.data()));
        };
        hostLoop().runOnLoop(set);
        return accepted != 0;
    }

    // The named, viewable top-level windows that are not a host window:
    // the plug-in's own windows (module windows) when no window manager
    // reparents them.
    std::vector<std::pair<Window, std::string>> ownTopLevels(const std::vector<Window>& hostWindows)
    {
        std::vector<std::pair<Window, std::string>> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!x_.XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            if (std::find(hostWindows.begin(), hostWindows.end(), children[i]) != hostWindows.end())
                continue;
            XWindowAttributes a{};
            if (!x_.XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable)
                continue;
            char* name = nullptr;
            if (x_.XFetchName(display_, children[i], &name) && name) {
                found.emplace_back(children[i], name);
                x_.XFree(name);
            }
        }
        if (children)
            x_.XFree(children);
        return found;
    }

    // Pumps until the count of own top-level windows satisfies done, at
    // most 5 s, and reports them.
    template <class Done>
    void pumpUntilWindows(const std::vector<Window>& hostWindows, const char* when, Done done)
    {
        std::vector<std::pair<Window, std::string>> windows = ownTopLevels(hostWindows);
        for (int i = 0; i < 250 && !done(windows.size()); ++i) {
            pump(0.0);
            windows = ownTopLevels(hostWindows);
        }
        std::printf("modlet-host: module windows %s: %zu", when, windows.size());
        for (const auto& [w, name] : windows)
            std::printf("%s%s", &w == &windows.front().first ? " " : ", ", name.c_str());
        std::printf("\n");
        std::fflush(stdout);
    }

    // Asks every own top-level window to close, as a window manager's close
    // button does.
    void closeTopLevels(const std::vector<Window>& hostWindows)
    {
        const Atom protocols = x_.XInternAtom(display_, "WM_PROTOCOLS", False);
        const Atom deleteWindow = x_.XInternAtom(display_, "WM_DELETE_WINDOW", False);
        for (const auto& [w, name] : ownTopLevels(hostWindows)) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(deleteWindow);
            e.xclient.data.l[1] = CurrentTime;
            x_.XSendEvent(display_, w, False, NoEventMask, &e);
        }
        x_.XFlush(display_);
    }

    Window window() const { return window_; }

    void fitAround(int width, int height)
    {
        XWindowAttributes a{};
        if (x_.XGetWindowAttributes(display_, window_, &a) && (a.width != width || a.height != height + 6))
            x_.XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height + 6));
    }

    void idleRound()
    {
        if (!idled)
            return;
        for (HostedPlugin* p : idled_) {
            call(*p, "effEditIdle", EffectOpcode::editIdle);
            if (!editIdleOnly)
                call(*p, "effIdle", EffectOpcode::idle);
        }
    }

    // The first child window of the host window and its size.
    bool childSize(int& width, int& height, Window* child = nullptr)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!x_.XQueryTree(display_, window_, &root, &parent, &children, &count) || count == 0) {
            if (children)
                x_.XFree(children);
            return false;
        }
        XWindowAttributes a{};
        x_.XGetWindowAttributes(display_, children[0], &a);
        width = a.width;
        height = a.height;
        if (child)
            *child = children[0];
        x_.XFree(children);
        return true;
    }

    // The host destroys its window (and with it the editor's X window
    // inside), as hosts do when a project's window closes first.
    void destroyWindow()
    {
        if (window_)
            x_.XDestroyWindow(display_, window_);
        window_ = 0;
        x_.XSync(display_, False);
    }

    // One line about what the host window holds now.
    void report(const char* when)
    {
        if (!window_) {
            std::printf("modlet-host: editor %s: no host window\n", when);
            std::fflush(stdout);
            return;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        x_.XQueryTree(display_, window_, &root, &parent, &children, &count);
        if (children)
            x_.XFree(children);
        XWindowAttributes own{};
        x_.XGetWindowAttributes(display_, window_, &own);
        std::printf("modlet-host: editor %s: host window 0x%lx %dx%d, children %u", when, window_, own.width,
                    own.height, count);
        int w = 0, h = 0;
        Window child = 0;
        if (childSize(w, h, &child)) {
            Window childRoot = 0, childParent = 0, *grandChildren = nullptr;
            unsigned n = 0;
            x_.XQueryTree(display_, child, &childRoot, &childParent, &grandChildren, &n);
            if (grandChildren)
                x_.XFree(grandChildren);
            XWindowAttributes a{};
            x_.XGetWindowAttributes(display_, child, &a);
            std::printf(", child 0x%lx parent 0x%lx %dx%d %s", child, childParent, w, h,
                        a.map_state == IsViewable ? "viewable" : "hidden");
            char* name = nullptr;
            if (x_.XFetchName(display_, child, &name) && name) {
                std::printf(", title \"%s\"", name);
                x_.XFree(name);
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    void resize(int width, int height)
    {
        x_.XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        x_.XSync(display_, False);
    }

    // The host window's pixels as RGB rows.
    bool capture(int& width, int& height, std::vector<uint8_t>& rgb)
    {
        XWindowAttributes a{};
        x_.XGetWindowAttributes(display_, window_, &a);
        XImage* image = x_.XGetImage(display_, window_, 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!image)
            return false;
        width = a.width;
        height = a.height;
        rgb.assign(static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 3, 0);
        size_t i = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                rgb[i++] = static_cast<uint8_t>((p & image->red_mask) >> 16);
                rgb[i++] = static_cast<uint8_t>((p & image->green_mask) >> 8);
                rgb[i++] = static_cast<uint8_t>(p & image->blue_mask);
            }
        XDestroyImage(image);
        return true;
    }

    // Waits (at most 5 s: a cold font cache is slow) for an image in which
    // the editor has drawn over the host window's black at the top and in
    // the middle, and writes it.
    bool screenshot(const std::string& path)
    {
        int width = 0, height = 0;
        std::vector<uint8_t> rgb;
        auto black = [&](int x, int y) {
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
            return rgb[at] == 0 && rgb[at + 1] == 0 && rgb[at + 2] == 0;
        };
        for (int i = 0; i < 250; ++i) {
            if (!capture(width, height, rgb))
                return false;
            if (width > 0 && height > 0 && !black(width / 2, height / 2) && !black(width / 2, 2))
                break;
            pump(0.0);
        }
        return writePng(path, width, height, rgb);
    }

    ~EditorSession()
    {
        if (window_)
            x_.XDestroyWindow(display_, window_);
        x_.XSync(display_, False);
    }

private:
    HostedPlugin& plugin_;
    std::vector<HostedPlugin*> idled_;
    Xlib& x_;
    Display* display_;
    Window window_ = 0;
    Atom deleteWindow_ = None;
    std::string title_;
    bool closeAsked_ = false, reopenInNewWindow_ = false;
    int reopensLeft_ = 0;
    std::chrono::steady_clock::time_point nextResume_{};
};

// Blocks of the sizes in turn (over and over) through the plug-in at the
// pace of the rate until stop is set, as a host plays while its project is
// open: the input frames over and over (silence without any); the outputs
// are dropped.
// Seconds on the clock every process of the machine shares (the tests'
// steady clock), for times told to a test.
double sharedClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Automation played on the processing thread (--automate), as a host's
// automation lane plays it: before a block, the parameter steps between
// 0.2 and 0.8 every so many seconds of frames. A step is heard once the
// output's level against the input's (first channels) has moved 6 dB its
// way from where it stood in the block before the step; a step the next
// one comes before is never heard. Written by the processing thread, read
// once it has ended.
struct AutomationLane {
    int parameter = -1;
    double everySeconds = 0.0;
    struct Step {
        float value = 0.0f;
        double madeAt = 0.0, heardAt = -1.0;
        double before = 0.0;  // the output's level against the input's, in dB
    };
    std::vector<Step> steps;

    // Before a block: a step when one is due; `seconds`: of frames played.
    void beforeBlock(HostedPlugin& plugin, double seconds, double levelDb)
    {
        if (parameter < 0 || seconds < everySeconds * static_cast<double>(steps.size()))
            return;
        const float value = steps.size() % 2 == 0 ? 0.2f : 0.8f;
        plugin.setParameter(parameter, value);
        steps.push_back({value, sharedClockSeconds(), -1.0, levelDb});
    }
    // After a block, the output's level against the input's.
    void afterBlock(double levelDb)
    {
        if (steps.size() < 2 || steps.back().heardAt >= 0.0)
            return;
        Step& s = steps.back();
        const bool up = s.value > steps[steps.size() - 2].value;
        if (up ? levelDb >= s.before + 6.0 : levelDb <= s.before - 6.0)
            s.heardAt = sharedClockSeconds();
    }
    void report() const
    {
        for (const Step& s : steps) {
            if (s.heardAt >= 0.0)
                std::printf("modlet-host: automation step to %.2f at %.4f s, heard at %.4f s\n", s.value, s.madeAt,
                            s.heardAt);
            else
                std::printf("modlet-host: automation step to %.2f at %.4f s, never heard\n", s.value, s.madeAt);
        }
    }
};

// The level of a block's samples, in dB (-200 for silence).
double levelDb(const float* samples, size_t frames)
{
    double sum = 0.0;
    for (size_t i = 0; i < frames; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = frames ? std::sqrt(sum / static_cast<double>(frames)) : 0.0;
    return rms > 1e-10 ? 20.0 * std::log10(rms) : -200.0;
}

void renderLive(HostedPlugin& plugin, Host& host, const std::vector<int>& sizes, int ins, int outs,
                const std::vector<float>& inputFrames, int inputChannels, bool noBlocksWhenStopped,
                const std::atomic<bool>& stop, AutomationLane& lane)
{
    const size_t room = static_cast<size_t>(*std::max_element(sizes.begin(), sizes.end()));
    std::vector<float> inStore(static_cast<size_t>(std::max(1, ins)) * room, 0.0f);
    std::vector<float> outStore(static_cast<size_t>(std::max(1, outs)) * room, 0.0f);
    std::vector<float*> inPtrs(static_cast<size_t>(std::max(1, ins))), outPtrs(static_cast<size_t>(std::max(1, outs)));
    for (int c = 0; c < ins; ++c)
        inPtrs[static_cast<size_t>(c)] = inStore.data() + static_cast<size_t>(c) * room;
    for (int c = 0; c < outs; ++c)
        outPtrs[static_cast<size_t>(c)] = outStore.data() + static_cast<size_t>(c) * room;
    const size_t length = inputChannels > 0 ? inputFrames.size() / static_cast<size_t>(inputChannels) : 0;
    onAudioThread = true;
    auto next = std::chrono::steady_clock::now();
    size_t at = 0, turn = 0;
    long long pos = 0, played = 0;
    double lastLevel = 0.0;
    if (lane.parameter >= 0)
        lane.steps.reserve(100000);
    while (!stop.load(std::memory_order_relaxed)) {
        const int n = sizes[turn];
        turn = (turn + 1) % sizes.size();
        const size_t frames = static_cast<size_t>(n);
        const bool plays = host.playing.load(std::memory_order_relaxed);
        if (plays || !noBlocksWhenStopped) {
            // The input plays with the transport, as a region on the
            // host's timeline does: silence while it is stopped.
            for (int c = 0; c < ins; ++c) {
                float* dst = inPtrs[static_cast<size_t>(c)];
                for (size_t i = 0; i < frames; ++i)
                    dst[i] = plays && c < inputChannels && length > 0
                                 ? inputFrames[((at + i) % length) * static_cast<size_t>(inputChannels) +
                                               static_cast<size_t>(c)]
                                 : 0.0f;
            }
            if (plays && length > 0)
                at = (at + frames) % length;
            host.samplePosition = static_cast<double>(pos);
            const double inLevel = ins > 0 ? levelDb(inPtrs[0], frames) : -200.0;
            lane.beforeBlock(plugin, static_cast<double>(played) / host.rate, lastLevel);
            plugin.processReplacing(inPtrs.data(), outPtrs.data(), n);
            if (outs > 0 && inLevel > -150.0) {
                lastLevel = levelDb(outPtrs[0], frames) - inLevel;
                lane.afterBlock(lastLevel);
            }
            played += n;
            // The position moves only while the transport plays.
            if (plays)
                pos += n;
        }
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(n) / host.rate));
        std::this_thread::sleep_until(next);
    }
}

// A thread of the host's own that calls the plug-in every so many seconds
// while the editor is open (--calls-every), as a host's other threads do:
// the state asked for, the block size set again, a suspend and a resume.
// When each call began and returned is told at the end.
class HostCalls {
public:
    void start(HostedPlugin& plugin, double everySeconds, int blockSize)
    {
        thread_ = std::thread([this, &plugin, everySeconds, blockSize] {
            const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(everySeconds));
            auto next = std::chrono::steady_clock::now() + every;
            const struct {
                const char* name;
                std::function<void()> make;
            } kinds[] = {
                {"effGetChunk",
                 [&] {
                     void* data = nullptr;
                     plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
                 }},
                {"effSetBlockSize", [&] { plugin.dispatch(EffectOpcode::setBlockSize, 0, blockSize); }},
                {"effMainsChanged",
                 [&] {
                     plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
                     plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
                 }},
            };
            for (size_t turn = 0; !stop_.load(); ++turn) {
                std::this_thread::sleep_until(next);
                next += every;
                if (stop_.load())
                    break;
                const auto& kind = kinds[turn % std::size(kinds)];
                Call c{kind.name, sharedClockSeconds(), 0.0};
                kind.make();
                c.returned = sharedClockSeconds();
                calls_.push_back(c);
            }
        });
    }
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    void report() const
    {
        for (const Call& c : calls_)
            std::printf("modlet-host: host call %s from %.4f to %.4f s\n", c.name, c.began, c.returned);
    }

private:
    struct Call {
        const char* name;
        double began, returned;
    };
    std::vector<Call> calls_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// plugins: every instance, the first driven through the options; chunk:
// the layout handed over once the editors are open (empty: none).
int runEditor(const std::vector<HostedPlugin*>& plugins, const Options& o, const std::vector<uint8_t>& chunk)
{
    HostedPlugin& plugin = *plugins.front();
    if (!(plugin.effect()->flags & EffectFlags::hasEditor)) {
        std::printf("modlet-host: the plug-in has no editor\n");
        return pluginFailed;
    }
    ERect* rect = nullptr;
    if (!plugin.dispatch(EffectOpcode::editGetRect, 0, 0, &rect) || !rect) {
        std::fprintf(stderr, "modlet-host: the plug-in gave no editor rectangle\n");
        return pluginFailed;
    }
    const int width = rect->right - rect->left + 1, height = rect->bottom - rect->top + 1;
    if (width < 1 || height < 1) {
        std::fprintf(stderr, "modlet-host: the editor rectangle is empty\n");
        return pluginFailed;
    }
    Xlib x;
    if (!x.load()) {
        std::fprintf(stderr, "modlet-host: cannot open libX11: %s\n", x.library.error().c_str());
        return ioFailed;
    }
    Display* display = x.XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "modlet-host: cannot open the X display\n");
        return ioFailed;
    }
    if (o.asksClipboard && !clipboardAsker().start(x)) {
        std::fprintf(stderr, "modlet-host: cannot open the X display for --asks-clipboard\n");
        x.XCloseDisplay(display);
        return ioFailed;
    }
    int status = ok;
    {
        EditorSession session(plugin, plugins, x, display);
        session.editIdleOnly = o.editIdleOnly;
        session.idleEverySeconds = o.idleEverySeconds;
        session.fitToEditor = o.fitToEditor;
        session.resumeEverySeconds = o.resumeEverySeconds;
        // The other instances' editors, opened before and closed after the
        // first one's.
        std::vector<std::unique_ptr<EditorSession>> others;
        std::vector<Window> hostWindows;
        // Several windows go from the screen's top left corner to its bottom
        // right one (decorations allowed for), each mapped over the one
        // before: none covers another's title bar. The first instance's
        // window is mapped last.
        const size_t count = plugins.size();
        auto corner = [&](size_t i, bool vertical) {
            if (count < 2)
                return -1;
            const int screen = DefaultScreen(display);
            const int room = vertical ? DisplayHeight(display, screen) - height - 32 : DisplayWidth(display, screen) - width - 8;
            return std::max(0, room) * static_cast<int>(i) / static_cast<int>(count - 1);
        };
        for (size_t i = 1; i < plugins.size(); ++i) {
            auto other = std::make_unique<EditorSession>(*plugins[i], plugins, x, display);
            other->editIdleOnly = o.editIdleOnly;
            other->idleEverySeconds = o.idleEverySeconds;
            const std::string title = "modlet-host " + std::to_string(i + 1);
            if (!other->createWindow(width, height, title.c_str(), corner(i - 1, false), corner(i - 1, true)) ||
                !other->open()) {
                std::printf("modlet-host: the editor of instance %zu did not open\n", i + 1);
                status = pluginFailed;
            }
            hostWindows.push_back(other->window());
            others.push_back(std::move(other));
        }
        const bool placed = o.windowX >= 0 && o.windowY >= 0;
        if (!session.createWindow(width, height, "modlet-host", placed ? o.windowX : corner(count - 1, false),
                                  placed ? o.windowY : corner(count - 1, true))) {
            std::fprintf(stderr, "modlet-host: cannot create a window\n");
            status = ioFailed;
        } else if (!session.open()) {
            std::printf("modlet-host: the editor did not open\n");
            status = pluginFailed;
        } else {
            if (o.reopenOnClose)
                session.reopenOnClose(o.reopenInNewWindow, o.reopens);
            std::printf("modlet-host: editor rectangle %dx%d\n", width, height);
            // A host window that fits itself around the editor never has
            // the editor's size.
            if (o.fitToEditor)
                session.pumpUntilSettled(0.5);
            else
                session.pumpUntilFitted(width, height);
            if (o.loopPauseAt >= 0.0)
                hostLoop().pauseLater(o.loopPauseAt, o.loopPauseSeconds);
            session.pump(o.seconds >= 0.0 ? o.seconds : 1.0);
            session.report("open");
            if (o.openTwice) {
                if (!session.open())
                    status = pluginFailed;
                session.pump(0.1);
                session.report("opened again");
            }
            if (!o.screenshot.empty() && !session.screenshot(o.screenshot)) {
                std::fprintf(stderr, "modlet-host: no screenshot written to %s\n", o.screenshot.c_str());
                status = ioFailed;
            }
            if (o.resizeWidth > 0) {
                session.resize(o.resizeWidth, o.resizeHeight);
                // A window that fits itself around the editor is never the
                // editor's size: the two are given the time to settle.
                if (o.fitToEditor)
                    session.pumpUntilSettled(1.0);
                else
                    session.pumpUntilFitted(o.resizeWidth, o.resizeHeight);
                session.report("resized");
            }
            if (o.reopen) {
                session.close();
                session.pump(0.1);
                session.report("closed");
                if (!session.open()) {
                    std::printf("modlet-host: the editor did not reopen\n");
                    status = pluginFailed;
                } else {
                    // The new editor fits the host window as it is now; its
                    // first frames may take a while.
                    if (o.resizeWidth > 0)
                        session.pumpUntilFitted(o.resizeWidth, o.resizeHeight);
                    else
                        session.pumpUntilFitted(width, height);
                    session.pump(0.2);
                    session.report("reopened");
                }
            }
            hostWindows.push_back(session.window());
            if (!chunk.empty()) {
                bool accepted = session.setChunk(chunk);
                for (auto& other : others)
                    accepted = other->setChunk(chunk) && accepted;
                if (!accepted) {
                    std::printf("modlet-host: the plug-in refused the layout\n");
                    status = pluginFailed;
                }
                session.pumpUntilWindows(hostWindows, "shown", [](size_t n) { return n > 0; });
                session.report("loaded");
                if (o.reload) {
                    if (!session.setChunk(chunk))
                        status = pluginFailed;
                    session.pumpUntilWindows(hostWindows, "shown again", [](size_t n) { return n > 0; });
                    session.pump(0.2);
                    session.report("reloaded");
                }
            }
            if (o.setParametersTo >= 0.0) {
                session.setParameters(static_cast<float>(o.setParametersTo), o.parametersFromThread);
                session.pump(0.3);
                session.report("parameters set");
            }
            if (o.holdSeconds > 0.0) {
                session.pump(o.holdSeconds, true);
                session.report("held");
            }
            if (o.closeWindows) {
                session.closeTopLevels(hostWindows);
                session.pumpUntilWindows(hostWindows, "closed", [](size_t n) { return n == 0; });
            }
            if (o.destroyHostWindows) {
                for (auto& other : others)
                    other->destroyWindow();
                session.destroyWindow();
                std::printf("modlet-host: host windows destroyed\n");
                std::fflush(stdout);
                // The host idles on until it gets round to closing, at
                // once (requests of the editor's may still be under way
                // on the windows that went) and then at its pace.
                session.idleAtOnce(20);
                session.pump(0.5);
            }
            if (o.resumeEverySeconds > 0.0)
                std::printf("modlet-host: suspended and resumed %d times while the editor was open\n",
                            session.resumes);
            if (!o.unloadWithEditor) {
                session.close();
                session.pump(0.1);
                session.report("closed");
                for (auto& other : others)
                    other->close();
                session.pump(0.1);
                if (o.idleAfterCloseSeconds > 0.0) {
                    // Its loop goes on, with no editor to idle.
                    clipboardAsker().editorsClosed();
                    session.idled = false;
                    session.pump(o.idleAfterCloseSeconds);
                }
            }
        }
    }
    clipboardAsker().report();
    clipboardAsker().stop();
    x.XCloseDisplay(display);
    return status;
}

}  // namespace

int hostMain(int argc, char** argv)
{
    Options o;
    if (const int rc = parseArguments(argc, argv, o))
        return rc;

    // Input audio.
    std::vector<float> inputFrames;
    int inputChannels = 0;
    long long inputLength = 0;
    if (!o.in.empty()) {
        SoundFiles sound;
        if (!sound.load()) {
            std::fprintf(stderr, "modlet-host: cannot open libsndfile: %s\n", sound.library.error().c_str());
            return ioFailed;
        }
        SF_INFO info{};
        SNDFILE* f = sound.open(o.in.c_str(), SFM_READ, &info);
        if (!f) {
            std::fprintf(stderr, "modlet-host: cannot read %s: %s\n", o.in.c_str(), sound.strerror(nullptr));
            return missingFile;
        }
        if (info.channels < 1 || info.frames < 0 || info.frames > 48000LL * 3600 * 4) {
            sound.close(f);
            std::fprintf(stderr, "modlet-host: unusable audio file %s\n", o.in.c_str());
            return ioFailed;
        }
        inputChannels = info.channels;
        inputLength = info.frames;
        inputFrames.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
        sound.readFloat(f, inputFrames.data(), info.frames);
        sound.close(f);
        if (o.rate == 0)
            o.rate = info.samplerate;
    }
    if (o.rate == 0)
        o.rate = 44100;

    std::vector<host::TimedMidiEvent> midi;
    if (!o.midi.empty()) {
        std::string error;
        if (!host::readMidiFile(o.midi, midi, error)) {
            std::fprintf(stderr, "modlet-host: %s\n", error.c_str());
            return missingFile;
        }
    }

    std::vector<uint8_t> chunk;
    if (!o.layout.empty()) {
        std::vector<uint8_t> layout;
        if (!readFile(o.layout, layout)) {
            std::fprintf(stderr, "modlet-host: cannot read layout %s\n", o.layout.c_str());
            return missingFile;
        }
        if (!chunkFromLayout(layout, chunk)) {
            std::fprintf(stderr, "modlet-host: cannot pack layout %s\n", o.layout.c_str());
            return ioFailed;
        }
    } else if (!o.loadChunk.empty()) {
        if (!readFile(o.loadChunk, chunk)) {
            std::fprintf(stderr, "modlet-host: cannot read chunk %s\n", o.loadChunk.c_str());
            return missingFile;
        }
    }

    long long total = 0;
    if (o.seconds >= 0.0)
        total = static_cast<long long>(std::llround(o.seconds * o.rate));
    else if (inputLength > 0)
        total = inputLength;
    else if (!midi.empty())
        total = static_cast<long long>(std::ceil((midi.back().seconds + 1.0) * o.rate));
    else
        total = o.rate;

    Host host;
    host.rate = o.rate;
    // Audacity 3.2 answers the rate its effects start with, not its
    // project's.
    host.rateAnswer = o.rateAnswer > 0 ? o.rateAnswer : o.audacity ? audacityAnswer : 0;
    host.answersBlockSize = !o.audacity;
    std::sort(o.levelChanges.begin(), o.levelChanges.end());
    std::stable_sort(o.stateSets.begin(), o.stateSets.end());
    std::stable_sort(o.resumes.begin(), o.resumes.end(),
                     [](const Options::Resume& a, const Options::Resume& b) { return a.seconds < b.seconds; });
    const int sendBlock = *std::max_element(o.blocks.begin(), o.blocks.end());
    // The buffers hold the largest block of the run, later ones included.
    int roomBlock = sendBlock;
    for (const Options::Resume& r : o.resumes)
        roomBlock = std::max(roomBlock, r.block);
    host.maxBlock = o.announceBlock > 0 ? o.announceBlock : sendBlock;
    host.offline = o.offline;
    host.changedEveryBlock = o.changedEveryBlock;
    host.ppqTicksPerBeat = o.ppqTicksPerBeat;
    host.loopBeats = o.loopBeats;
    host.loopStartBeats = o.loopStartBeats;
    host.ardour = o.ardour;
    host.userLevel = o.audacity;
    host.audacityTime = o.audacity;
    transportFile().follow(o.transportFile, &host);

    // A GTK host has its toolkit running before any plug-in is loaded.
    if (o.glibLoop && !hostLoop().start(o.hostToolkit)) {
        std::fprintf(stderr, "modlet-host: cannot open GLib%s for --glib-loop\n",
                     o.hostToolkit.empty() ? "" : (" or start " + o.hostToolkit).c_str());
        return ioFailed;
    }
    HostedPlugin plugin;
    if (!plugin.load(o.plugin, &host)) {
        std::fprintf(stderr, "modlet-host: %s\n", plugin.error().c_str());
        return pluginFailed;
    }
    AEffect* effect = plugin.effect();
    const int ins = std::max(0, effect->numInputs);
    const int outs = std::max(0, effect->numOutputs);
    if (ins > 1024 || outs > 1024) {
        std::fprintf(stderr, "modlet-host: the plug-in reports %d inputs and %d outputs\n", ins, outs);
        return pluginFailed;
    }
    // Rate, block size, precision and, unless it waits for the editor, the
    // layout.
    auto prepare = [&](HostedPlugin& plugin) {
        auto setRate = [&](int r) { plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(r)); };
        auto setBlock = [&](int b) { plugin.dispatch(EffectOpcode::setBlockSize, 0, b); };
        if (o.audacity) {
            // Audacity 3.2 on the instance that applies: the project's rate
            // as the instance is made, its own 44,100 and 8192 for the
            // resume, then the state, and the project's rate and the buffer
            // size just before the first block, the plug-in resumed.
            for (int i = 0; i < 2; ++i) {
                setRate(o.rate);
                setBlock(512);
            }
            setRate(audacityAnswer);
            setBlock(audacityResumeBlock);
            plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
            plugin.dispatch(EffectOpcode::startProcess);
        } else {
            setRate(o.rate);
            setBlock(host.maxBlock);
            plugin.dispatch(EffectOpcode::setProcessPrecision, 0, 0);
        }
        if (!chunk.empty() && !(o.editor && o.loadInEditor)) {
            intptr_t accepted = 0;
            auto setChunk = [&] {
                accepted = plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data());
            };
            if (o.chunkThread) {
                std::thread gui(setChunk);
                gui.join();
                // A chunk from another thread is opened by the plug-in's next
                // idle calls on this one.
                for (int i = 0; i < 3; ++i) {
                    plugin.dispatch(EffectOpcode::idle);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            } else {
                setChunk();
            }
            if (!accepted) {
                std::fprintf(stderr, "modlet-host: the plug-in refused the layout\n");
                return false;
            }
        }
        if (o.audacity) {
            setRate(o.rate);
            setBlock(host.maxBlock);
        } else {
            plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
        }
        for (const auto& [index, value] : o.parameters)
            plugin.setParameter(index, value);
        return true;
    };
    if (!prepare(plugin))
        return pluginFailed;
    if (o.editor) {
        std::vector<std::unique_ptr<HostedPlugin>> more;
        std::vector<HostedPlugin*> all{&plugin};
        for (int i = 1; i < o.instances; ++i) {
            more.push_back(std::make_unique<HostedPlugin>());
            if (!more.back()->load(o.plugin, &host) || !prepare(*more.back())) {
                std::fprintf(stderr, "modlet-host: instance %d: %s\n", i + 1, more.back()->error().c_str());
                return pluginFailed;
            }
            all.push_back(more.back().get());
        }
        std::atomic<bool> stopRender{false};
        std::thread renderer;
        AutomationLane lane;
        if (o.render) {
            lane.parameter = o.automated;
            lane.everySeconds = o.automateEverySeconds;
            plugin.dispatch(EffectOpcode::startProcess);
            renderer = std::thread([&] {
                renderLive(plugin, host, o.blocks, ins, outs, inputFrames, inputChannels, o.noBlocksWhenStopped,
                           stopRender, lane);
            });
        }
        HostCalls calls;
        if (o.callsEverySeconds > 0.0)
            calls.start(plugin, o.callsEverySeconds, o.blocks.front());
        hostLoop().holdFirstPass(o.loopAfterSeconds);
        int rc = ok;
        if (o.editorThread) {
            std::thread calls([&] {
                rc = runEditor(all, o, o.loadInEditor ? chunk : std::vector<uint8_t>{});
                hostLoop().stop();
            });
            hostLoop().run();
            calls.join();
        } else {
            rc = runEditor(all, o, o.loadInEditor ? chunk : std::vector<uint8_t>{});
        }
        calls.stop();
        calls.report();
        if (renderer.joinable()) {
            stopRender = true;
            renderer.join();
            plugin.dispatch(EffectOpcode::stopProcess);
            lane.report();
        }
        for (size_t i = 0; i < all.size() && !o.saveChunk.empty(); ++i)
            if (!saveState(*all[i], i == 0 ? o.saveChunk : o.saveChunk + "." + std::to_string(i + 1)) && rc == ok)
                rc = ioFailed;
        if (o.exitWithoutUnload) {
            std::printf("modlet-host: exiting without unloading\n");
            std::fflush(stdout);
            std::exit(said(rc));
        }
        if (o.unloadNewestFirst)
            std::reverse(all.begin(), all.end());
        for (HostedPlugin* p : all) {
            call(*p, "effMainsChanged", EffectOpcode::mainsChanged, 0, 0);
            hostLoop().call("effClose", [&] { p->unload(); });
        }
        std::printf("modlet-host: unloaded\n");
        std::printf("modlet-host: display updates %ld, automation calls %ld\n", host.displayUpdates.load(),
                    host.automation.load());
        if (hostLoop().on()) {
            // The host's source, never run inside a call, runs in the
            // host's own pass.
            hostLoop().passes();
            std::printf("modlet-host: host loop: its source ran %d times in its own passes, %d inside calls\n",
                        hostLoop().served(), hostLoop().ranInside());
            if (o.loopPauseAt >= 0.0)
                std::printf("modlet-host: host loop paused: its source ran %d times meanwhile\n",
                            hostLoop().ranWhilePaused());
            if (hostLoop().ranInside() > 0)
                return pluginFailed;
        }
        return rc;
    }
    if (!o.audacity)
        plugin.dispatch(EffectOpcode::startProcess);
    size_t toldBeforeRender = 0;
    {
        std::lock_guard<std::mutex> lock(host.toldMutex);
        toldBeforeRender = host.latenciesTold.size();
    }

    // Processing runs on its own thread; this thread drives idle meanwhile.
    const size_t room = static_cast<size_t>(roomBlock);
    std::vector<float> inStore(static_cast<size_t>(std::max(1, ins)) * room);
    std::vector<float> outStore(static_cast<size_t>(std::max(1, outs)) * room);
    std::vector<float*> inPtrs(static_cast<size_t>(std::max(1, ins))), outPtrs(static_cast<size_t>(std::max(1, outs)));
    for (int c = 0; c < ins; ++c)
        inPtrs[static_cast<size_t>(c)] = inStore.data() + static_cast<size_t>(c) * room;
    for (int c = 0; c < outs; ++c)
        outPtrs[static_cast<size_t>(c)] = outStore.data() + static_cast<size_t>(c) * room;
    // The output file is written as the render goes, a few thousand frames
    // at a time, so no render of any length is held in memory.
    host::WavWriter outFile;
    if (!outFile.open(o.out, std::max(1, outs), o.rate, static_cast<uint64_t>(std::max(0LL, total)))) {
        std::fprintf(stderr, "modlet-host: cannot write %s: %s\n", o.out.c_str(), outFile.error().c_str());
        plugin.dispatch(EffectOpcode::stopProcess);
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
        plugin.unload();
        return ioFailed;
    }
    constexpr size_t pendingFrames = 8192;
    std::vector<float> pending(static_cast<size_t>(std::max(1, outs)) * pendingFrames);
    size_t pendingCount = 0;
    std::vector<double> peaks(static_cast<size_t>(outs), 0.0);
    std::vector<VstMidiEvent> midiStore(4096);
    std::vector<VstEvent*> midiPointers(4096 + 2);
    std::vector<uint8_t> eventsHeader(sizeof(VstEvents) + sizeof(VstEvent*) * 4096);
    // The idle loop sleeps on this, so the end of a short render is not
    // held up by the rest of an idle interval.
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    long blocks = 0;
    // What the processing thread hands the idle thread (a suspend and
    // resume), run there between its idle calls while processing waits.
    std::function<void()> task;
    bool taskPending = false;
    std::condition_variable taskDone;

    // The delay the plug-in reports: it may change it while processing
    // and from its idle calls.
    auto delayNow = [&] { return std::max(0, std::atomic_ref<int32_t>(effect->initialDelay).load()); };
    int latencyInForce = delayNow();
    std::vector<float*> sliceIn(inPtrs.size()), sliceOut(outPtrs.size());
    // --ardour: the scratch buffers every piece of a period runs in.
    std::vector<float> pieceStore(o.ardour ? (inStore.size() + outStore.size()) : 0);
    std::vector<float*> pieceIn(inPtrs.size()), pieceOut(outPtrs.size());
    for (size_t c = 0; o.ardour && c < inPtrs.size(); ++c)
        pieceIn[c] = pieceStore.data() + c * room;
    for (size_t c = 0; o.ardour && c < outPtrs.size(); ++c)
        pieceOut[c] = pieceStore.data() + inStore.size() + c * room;

    std::thread audio([&] {
        onAudioThread = true;
        long long pos = 0;      // input frames handed over
        long long written = 0;  // output frames written
        size_t nextMidi = 0;
        size_t blockIndex = 0;
        // A render compensates the latency the plug-in reports, as a DAW's
        // bounce does: that many output frames are left out and as many
        // frames of silence are fed after the input's end, so the output
        // lines up with the input; a later change moves the alignment (a
        // shorter latency is made up with silence where frames went).
        int compensated = o.raw ? 0 : delayNow();
        long long toLeaveOut = compensated;
        auto emit = [&](int from, int frames) {
            for (int copied = 0; outs > 0 && copied < frames;) {
                const int take =
                    static_cast<int>(std::min<size_t>(pendingFrames - pendingCount, static_cast<size_t>(frames - copied)));
                float* dst = pending.data() + pendingCount * static_cast<size_t>(outs);
                if (outs == 2) {
                    float left = 0.0f, right = 0.0f;
                    interleaveTwoWithPeaks(outPtrs[0] + from + copied, outPtrs[1] + from + copied, take, dst, left, right);
                    peaks[0] = std::max(peaks[0], static_cast<double>(left));
                    peaks[1] = std::max(peaks[1], static_cast<double>(right));
                } else {
                    for (int c = 0; c < outs; ++c) {
                        // A float's magnitude widens to double exactly, so
                        // the peak can be taken in float.
                        const float peak = blockPeak(outPtrs[static_cast<size_t>(c)] + from + copied, take);
                        peaks[static_cast<size_t>(c)] = std::max(peaks[static_cast<size_t>(c)], static_cast<double>(peak));
                    }
                    interleave(outPtrs.data(), outs, from + copied, take, dst);
                }
                pendingCount += static_cast<size_t>(take);
                copied += take;
                if (pendingCount == pendingFrames) {
                    outFile.write(pending.data(), pendingCount);
                    pendingCount = 0;
                }
            }
        };
        auto emitSilence = [&](long long frames) {
            for (long long done = 0; outs > 0 && done < frames;) {
                const size_t take = static_cast<size_t>(
                    std::min<long long>(static_cast<long long>(pendingFrames - pendingCount), frames - done));
                std::memset(pending.data() + pendingCount * static_cast<size_t>(outs), 0,
                            take * static_cast<size_t>(outs) * sizeof(float));
                pendingCount += take;
                done += static_cast<long long>(take);
                if (pendingCount == pendingFrames) {
                    outFile.write(pending.data(), pendingCount);
                    pendingCount = 0;
                }
            }
        };
        // The MIDI events before `end`, with offsets from `from`.
        auto sendMidi = [&](long long from, long long end) {
            int count = 0;
            while (nextMidi < midi.size() && count < 4096) {
                const long long at = static_cast<long long>(std::floor(midi[nextMidi].seconds * o.rate));
                if (at >= end)
                    break;
                VstMidiEvent& m = midiStore[static_cast<size_t>(count)];
                m = VstMidiEvent{};
                m.type = EventType::midi;
                m.byteSize = midiEventByteSize;
                m.deltaFrames = static_cast<int32_t>(std::max<long long>(0, at - from));
                std::memcpy(m.midiData, midi[nextMidi].bytes, 3);
                midiPointers[static_cast<size_t>(count)] = reinterpret_cast<VstEvent*>(&m);
                ++count;
                ++nextMidi;
            }
            if (count > 0) {
                auto* events = reinterpret_cast<VstEvents*>(eventsHeader.data());
                events->numEvents = count;
                events->reserved = 0;
                std::memcpy(events->events, midiPointers.data(), sizeof(VstEvent*) * static_cast<size_t>(count));
                plugin.dispatch(EffectOpcode::processEvents, 0, 0, events);
            }
        };
        std::vector<int> sizes = o.blocks;
        int rate = o.rate;
        // --play-from: the frame the play began at (-1: not yet).
        long long playStart = o.playFrom >= 0.0 ? -1 : 0;
        if (o.playFrom >= 0.0)
            host.playing = false;
        // The next period is the first of a play (--ardour cuts it).
        bool firstOfPlay = true;
        size_t nextLevel = 0, nextResume = 0, nextStateSet = 0;
        long long sinceIdle = 0;
        auto onIdleThread = [&](std::function<void()> f) {
            if (o.idleInAudioThread) {
                f();
                return;
            }
            std::unique_lock<std::mutex> lock(doneMutex);
            task = std::move(f);
            taskPending = true;
            doneWake.notify_one();
            taskDone.wait(lock, [&] { return !taskPending; });
        };
        // The flush after the input's end stops should the plug-in keep
        // raising its latency.
        const long long flushLimit = total + 60LL * o.rate;
        auto due = std::chrono::steady_clock::now();
        // --audacity: the list once, whatever comes out of it.
        while (o.audacity ? blockIndex < sizes.size() : o.raw ? pos < total : written < total && pos < flushLimit) {
            while (nextLevel < o.levelChanges.size() && pos >= std::llround(o.levelChanges[nextLevel] * o.rate)) {
                host.offline = !host.offline.load();
                ++nextLevel;
                due = std::chrono::steady_clock::now();
            }
            while (nextResume < o.resumes.size() && pos >= std::llround(o.resumes[nextResume].seconds * o.rate)) {
                const Options::Resume r = o.resumes[nextResume++];
                onIdleThread([&] {
                    plugin.dispatch(EffectOpcode::stopProcess);
                    plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
                    if (r.rate > 0) {
                        host.rate = r.rate;
                        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, static_cast<float>(r.rate));
                    }
                    host.maxBlock = r.block;
                    plugin.dispatch(EffectOpcode::setBlockSize, 0, r.block);
                    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
                    plugin.dispatch(EffectOpcode::startProcess);
                });
                if (r.rate > 0)
                    rate = r.rate;
                sizes.assign(1, r.block);
                blockIndex = 0;
                firstOfPlay = true;
                std::printf("modlet-host: resumed with blocks of %d at %d Hz after frame %lld\n", r.block, rate, pos);
                due = std::chrono::steady_clock::now();
            }
            while (nextStateSet < o.stateSets.size() &&
                   pos >= std::llround(o.stateSets[nextStateSet].first * o.rate)) {
                const bool state = o.stateSets[nextStateSet++].second;
                bool accepted = false;
                onIdleThread([&] {
                    std::vector<uint8_t> bytes = chunk;
                    if (state) {
                        void* data = nullptr;
                        const intptr_t size = plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
                        bytes.assign(static_cast<const uint8_t*>(data),
                                     static_cast<const uint8_t*>(data) + (data && size > 0 ? size : 0));
                    }
                    accepted = !bytes.empty() &&
                               plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(bytes.size()),
                                               bytes.data()) != 0;
                    for (const auto& [index, value] : o.parameters)
                        plugin.setParameter(index, value);
                });
                std::printf("modlet-host: the %s set again after frame %lld%s\n", state ? "state" : "layout", pos,
                            accepted ? "" : ", refused");
                due = std::chrono::steady_clock::now();
            }
            if (o.suspendEveryBlock && blockIndex > 0) {
                const int next = sizes[blockIndex % sizes.size()];
                onIdleThread([&] {
                    plugin.dispatch(EffectOpcode::stopProcess);
                    plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);
                    host.maxBlock = next;
                    plugin.dispatch(EffectOpcode::setBlockSize, 0, next);
                    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
                    plugin.dispatch(EffectOpcode::startProcess);
                });
                due = std::chrono::steady_clock::now();
            }
            const int block = sizes[blockIndex % sizes.size()];
            // A render that compensates goes on with whole blocks past the
            // input's end (silence), as a host's bounce runs on.
            const int n = o.raw ? static_cast<int>(std::min<long long>(block, total - pos)) : block;
            ++blockIndex;
            if (o.paced && !host.offline.load()) {
                // Each block is due when the previous one has played.
                std::this_thread::sleep_until(due);
                due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(n) / rate));
            }
            if (playStart < 0 && pos >= std::llround(o.playFrom * rate)) {
                playStart = pos;
                host.playing = true;
                firstOfPlay = true;
            }
            // Where the input file stands: it plays with the play.
            const long long inPos = playStart < 0 ? inputLength : pos - playStart;
            // Frames of the input file this block holds; the rest is silence.
            const int fromFile = static_cast<int>(std::clamp<long long>(inputLength - inPos, 0, n));
            // Channels side by side in one store: a block that fills them
            // whole is cleared in one call.
            const bool whole = static_cast<size_t>(n) == room;
            const bool silentInputs = whole && (fromFile == 0 || inputChannels == 0);
            if (silentInputs && ins > 0)
                std::memset(inStore.data(), 0, static_cast<size_t>(ins) * room * sizeof(float));
            for (int c = 0; c < ins && !silentInputs; ++c) {
                float* dst = inPtrs[static_cast<size_t>(c)];
                int i = 0;
                if (c < inputChannels) {
                    const float* src = inputFrames.data() +
                                       static_cast<size_t>(std::min(inPos, inputLength)) * static_cast<size_t>(inputChannels) +
                                       static_cast<size_t>(c);
                    for (; i < fromFile; ++i)
                        dst[i] = src[static_cast<size_t>(i) * static_cast<size_t>(inputChannels)];
                }
                std::memset(dst + i, 0, static_cast<size_t>(n - i) * sizeof(float));
            }
            if (whole && outs > 0)
                std::memset(outStore.data(), 0, static_cast<size_t>(outs) * room * sizeof(float));
            for (int c = 0; c < outs && !whole; ++c)
                std::memset(outPtrs[static_cast<size_t>(c)], 0, static_cast<size_t>(n) * sizeof(float));
            host.samplePosition = static_cast<double>(playStart < 0 ? 0 : pos - playStart);
            if (o.ardour) {
                // Ardour's cuts: the first period of a play before its last
                // 16 frames, any period at the loop's end.
                int cuts[10];
                int count = 0;
                if (firstOfPlay && playStart >= 0 && n > 16)
                    cuts[count++] = n - 16;
                const long long length =
                    host.loopBeats > 0.0 ? std::llround((host.loopBeats - host.loopStartBeats) * rate / 2.0) : 0;
                if (length > 0 && playStart >= 0) {
                    const long long at = pos - playStart;
                    for (long long end = (at / length + 1) * length; end < at + n && count < 9; end += length)
                        cuts[count++] = static_cast<int>(end - at);
                }
                cuts[count++] = n;
                std::sort(cuts, cuts + count);
                count = static_cast<int>(std::unique(cuts, cuts + count) - cuts);
                for (int k = 0, start = 0; k < count; start = cuts[k++]) {
                    // Each piece in scratch buffers from their start, its
                    // output copied to the period's at its offset.
                    const int length = cuts[k] - start;
                    const size_t bytes = static_cast<size_t>(length) * sizeof(float);
                    for (int c = 0; c < ins; ++c)
                        std::memcpy(pieceIn[static_cast<size_t>(c)], inPtrs[static_cast<size_t>(c)] + start, bytes);
                    host.samplePosition = static_cast<double>(playStart < 0 ? 0 : pos - playStart + start);
                    sendMidi(pos + start, pos + start + length);
                    plugin.processReplacing(pieceIn.data(), pieceOut.data(), length);
                    for (int c = 0; c < outs; ++c)
                        std::memcpy(outPtrs[static_cast<size_t>(c)] + start, pieceOut[static_cast<size_t>(c)], bytes);
                }
                if (playStart >= 0)
                    firstOfPlay = false;
            } else if (o.slices <= 0) {
                sendMidi(pos, pos + n);
                plugin.processReplacing(inPtrs.data(), outPtrs.data(), n);
            } else {
                // As MusE runs a synth: as many whole slices as fit, then the
                // rest, each told the block's start as its position.
                const int first = n / o.slices * o.slices > 0 ? n / o.slices * o.slices : n;
                for (int start = 0; start < n;) {
                    const int length = start == 0 ? first : n - start;
                    for (int c = 0; c < ins; ++c)
                        sliceIn[static_cast<size_t>(c)] = inPtrs[static_cast<size_t>(c)] + start;
                    for (int c = 0; c < outs; ++c)
                        sliceOut[static_cast<size_t>(c)] = outPtrs[static_cast<size_t>(c)] + start;
                    sendMidi(pos + start, pos + start + length);
                    plugin.processReplacing(sliceIn.data(), sliceOut.data(), length);
                    start += length;
                }
            }
            host.framesDone.store(pos + n);
            sinceIdle += n;
            if (o.idleInAudioThread && sinceIdle * 50 >= rate) {
                sinceIdle = 0;
                plugin.dispatch(EffectOpcode::idle);
            }
            if (pos < total)
                latencyInForce = delayNow();
            // A shorter latency holds for this block already (frames were
            // left out before it): the silence goes first. A longer one
            // holds from the next block on (this one had its frames).
            // Ardour takes a new latency in a loop play only once it stops.
            const int now = o.raw ? 0 : (o.ardour && host.loopBeats > 0.0) || o.audacity ? compensated : delayNow();
            if (now < compensated) {
                long long back = compensated - now;
                const long long owed = std::min(back, toLeaveOut);
                toLeaveOut -= owed;
                back = std::min(back - owed, total - written);
                emitSilence(back);
                written += back;
            }
            const int from = static_cast<int>(std::min<long long>(toLeaveOut, n));
            toLeaveOut -= from;
            const int count = static_cast<int>(std::min<long long>(n - from, total - written));
            emit(from, count);
            written += count;
            if (now > compensated)
                toLeaveOut += now - compensated;
            compensated = o.raw ? 0 : now;
            pos += n;
            ++blocks;
        }
        if (pendingCount > 0)
            outFile.write(pending.data(), pendingCount);
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
        }
        doneWake.notify_one();
    });
    for (;;) {
        if (!o.idleInAudioThread)
            plugin.dispatch(EffectOpcode::idle);
        std::unique_lock<std::mutex> lock(doneMutex);
        doneWake.wait_for(lock, std::chrono::milliseconds(20), [&] { return done || taskPending; });
        if (taskPending) {
            std::function<void()> f = std::move(task);
            lock.unlock();
            f();
            lock.lock();
            taskPending = false;
            taskDone.notify_all();
            continue;
        }
        if (done)
            break;
    }
    audio.join();
    if (o.exitAfterLastBlock) {
        std::printf("modlet-host: exiting after the last block, the plug-in still open\n");
        std::fflush(stdout);
        std::exit(said(ok));
    }
    plugin.dispatch(EffectOpcode::idle);
    const int latency = latencyInForce;
    plugin.dispatch(EffectOpcode::stopProcess);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 0);

    int status = ok;
    if (!o.saveChunk.empty() && !saveState(plugin, o.saveChunk))
        status = ioFailed;
    if (!o.exitAfterClose)
        plugin.unload();

    if (!outFile.close()) {
        std::fprintf(stderr, "modlet-host: writing %s failed: %s\n", o.out.c_str(), outFile.error().c_str());
        status = ioFailed;
    }

    {
        // Before the summary, a line of each latency the plug-in told of
        // (its I/O-changed call) during the render, with the frames
        // processed by then, and how many of those calls came from the
        // processing thread.
        std::lock_guard<std::mutex> lock(host.toldMutex);
        std::printf("modlet-host: latency changes %zu", host.latenciesTold.size() - toldBeforeRender);
        for (size_t i = toldBeforeRender; i < host.latenciesTold.size(); ++i)
            std::printf("%s%d after frame %lld", i == toldBeforeRender ? ": " : ", ", host.latenciesTold[i].first,
                        host.latenciesTold[i].second);
        std::printf("; while processing %ld\n", host.toldWhileProcessing.load());
    }
    std::printf("modlet-host: blocks %ld, frames %lld, rate %d, outputs %d, peak", blocks, total, o.rate, outs);
    for (int c = 0; c < outs; ++c)
        std::printf("%s%.6f", c ? "," : " ", peaks[static_cast<size_t>(c)]);
    std::printf(", midi out %ld, latency %d\n", host.midiOut.load(), latency);
    if (o.exitAfterClose) {
        std::fflush(stdout);
        // The library stays loaded: exit() runs its static destructors.
        plugin.dispatch(EffectOpcode::close);
        std::exit(said(status));
    }
    return status;
}

int main(int argc, char** argv) { return said(hostMain(argc, argv)); }
