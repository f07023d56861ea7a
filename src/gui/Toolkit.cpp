#include "gui/Toolkit.h"

#include "app/HostLoopCalls.h"
#include "base/Log.h"
#include "gui/DialogStacking.h"
#include "gui/GtkCompat.h"
#include "gui/LayoutHold.h"
#include "gui/dialogs/FileDialogs.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filesys.h>
#include <wx/fileconf.h>
#include <wx/fs_zip.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace taviro::gui {
namespace {

// The window of ours a handler is called for: the handler itself, a
// timer's owner, or the event's object.
wxWindow* handlersWindow(wxEvtHandler* handler, const wxEvent& event)
{
    if (auto* w = dynamic_cast<wxWindow*>(handler))
        return w;
    if (event.GetEventType() == wxEVT_TIMER)
        if (auto* w = dynamic_cast<wxWindow*>(static_cast<const wxTimerEvent&>(event).GetTimer().GetOwner()))
            return w;
    return dynamic_cast<wxWindow*>(event.GetEventObject());
}

// What holds the layout a window outside the main window reaches (a
// module window, a tool window, a dialog): the window its parents lead
// to. Null inside a window that holds for its own events (the main window
// and the canvas), and for a window of no editor.
HoldsLayout* heldFromOutside(wxWindow* window)
{
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    if (!top || dynamic_cast<HoldsLayout*>(top))
        return nullptr;
    return layoutHolderOf(top->GetParent());
}

// A look put off: other handlers of the event go on as if this one were
// not there, and a paint is asked for again once the loop has passed.
void putOff(wxEvtHandler* handler, wxEvent& event)
{
    if (event.GetEventType() != wxEVT_PAINT) {
        event.Skip();
        return;
    }
    if (auto* window = dynamic_cast<wxWindow*>(handler)) {
        // Made and gone: the toolkit wants one for every paint.
        const wxPaintDC dc(window);
        window->CallAfter([ref = wxWeakRef<wxWindow>(window)] {
            if (ref)
                ref->Refresh(false);
        });
    }
}

// The toolkit's application object; it runs no loop of its own.
class HostedApp : public wxApp {
public:
    bool OnInit() override { return true; }
    // Module windows, tool windows and dialogs reach modules in their
    // handlers, timers and idle: each handler runs holding the layout of
    // the editor they belong to (LayoutHold.h), what the user does waiting
    // for another thread's change, a look put off. The main window and the
    // canvas hold for their own events. A wxWidgets host keeps its own
    // application object, where this call is the host's.
    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override
    {
        HoldsLayout* owner = heldFromOutside(handlersWindow(handler, event));
        if (!owner) {
            wxApp::CallEventHandler(handler, functor, event);
            return;
        }
        const LayoutHold hold(owner, event);
        if (hold.held())
            wxApp::CallEventHandler(handler, functor, event);
        else
            putOff(handler, event);
    }
    // Exceptions thrown from handlers end in the log, never in the host.
    bool OnExceptionInMainLoop() override
    {
        LOG_E << "exception in a window handler";
        return true;
    }
    void OnUnhandledException() override { LOG_E << "unhandled exception in a window handler"; }
};

enum class State { untried, running, failed, stopped };
State state = State::untried;
bool pumping = false;
bool hostedWindowsOpen = false;
// A wxWidgets host (one that links the same toolkit libraries) has an
// application object, a log target, an assert handler and a loop of its
// own before the first editor: the toolkit then joins them, and what it
// installs for itself it takes away again.
bool hostsApplication = false;

bool hostsLoopOwnsTheContext();

// The loop the toolkit's pending events are dispatched through; it never
// runs, and it lives as long as the process (so no allocation outlives a
// leak check). A progress window's update yields through it: where the
// host's loop owns the default context, the yield runs nothing of the
// host's from a call of the host's (the window is drawn by the host's loop
// when the call has returned).
class HostsLoopStandIn : public wxGUIEventLoop {
protected:
    void DoYieldFor(long eventsToProcess) override;

private:
    // Inside an event of ours that the host's loop dispatches on our
    // thread, as a modal dialog's loop would be: a nested pass, the way the
    // host's own dialogs make them. Not inside a call of the host's that
    // comes from outside its loop, nor inside the host's idle call.
    static bool insideOwnDispatch();
};

wxGUIEventLoop& hostLoop()
{
    static HostsLoopStandIn loop;
    return loop;
}

// ---- whether GLib's default main context is ours to iterate ----
//
// The display's events, redraws, the toolkit's timers and idle handlers all
// wait in GLib's default main context. Where a toolkit of the host's runs
// (a GTK 2 or GTK 3 host, Qt on GLib, a wxWidgets host) its loop dispatches
// the context and serves our windows, and iterating the context from a call
// of the host's would run the host's own events (its timers, its redraws)
// inside that call, on whatever thread made it. That is decided when our
// toolkit starts, from what the process holds, before the host's loop has
// made a pass: a host that opens an editor while it loads a project has
// not run its loop yet. Where no toolkit of the host's is seen, a loop of
// the host's may still run the context (a plain GLib host): a source of
// ours that never becomes ready sees every pass anyone makes over it (its
// prepare runs once per pass, on the passing thread). A pass on another
// thread than ours rules the context out for good; one of the host's on
// ours, for a while. Only where nobody else runs the context is it ours to
// iterate, from the host's idle.
bool hostToolkitAtStart = false;
std::thread::id toolkitThread;
std::atomic<bool> passedOnAnotherThread{false};
std::atomic<int64_t> lastHostPassNs{0};
std::atomic<bool> ownPass{false};

int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Our own modal dialogs run loops of their own over the context: those
// passes are ours, not the host's.
bool ownModalLoopRuns()
{
    if (hostsApplication)
        return false;
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    return active && active != &hostLoop() && active->IsRunning();
}

gboolean watchPrepare(GSource*, gint* timeout)
{
    *timeout = -1;
    if (std::this_thread::get_id() != toolkitThread)
        passedOnAnotherThread.store(true, std::memory_order_relaxed);
    else if (!ownPass.load(std::memory_order_relaxed) && !ownModalLoopRuns())
        lastHostPassNs.store(monotonicNs(), std::memory_order_relaxed);
    return FALSE;
}
gboolean watchCheck(GSource*) { return FALSE; }
gboolean watchDispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
GSourceFuncs watchFuncs = {watchPrepare, watchCheck, watchDispatch, nullptr, nullptr, nullptr};

void watchTheHostsPasses()
{
    // Kept for the life of the process, like the toolkit.
    static GSource* const watch = [] {
        GSource* source = g_source_new(&watchFuncs, sizeof(GSource));
        g_source_set_name(source, "modlet host loop watch");
        g_source_attach(source, nullptr);
        return source;
    }();
    (void)watch;
}

// How recent a pass of the host's must be to count: a host that runs the
// loop passes over it between any two of its idle calls.
constexpr int64_t hostPassRecentNs = 1'000'000'000;

// Whether a loop of the host's serves the default context for good: a
// toolkit of the host's runs (seen at our start), or a pass was seen on
// another thread.
bool hostsLoopOwnsTheContext()
{
    return hostsApplication || hostToolkitAtStart || passedOnAnotherThread.load(std::memory_order_relaxed);
}

// Whether a loop of the host's serves the default context now: it owns it,
// GTK's main loop runs (other than for a modal dialog of ours), or the host
// passed over it lately.
bool hostsLoopServesTheContext()
{
    if (hostsLoopOwnsTheContext() || (gtk_main_level() > 0 && !ownModalLoopRuns()))
        return true;
    const int64_t last = lastHostPassNs.load(std::memory_order_relaxed);
    return last != 0 && monotonicNs() - last < hostPassRecentNs;
}

// Whether the default context is ours to iterate now: no loop of the
// host's serves it, none of anyone's is being dispatched, the caller is the
// toolkit's thread and no other thread holds the context.
bool contextIsOursToIterate()
{
    if (hostsLoopServesTheContext() || g_main_depth() > 0 || std::this_thread::get_id() != toolkitThread)
        return false;
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context))
        return false;
    g_main_context_release(context);
    return true;
}

bool HostsLoopStandIn::insideOwnDispatch()
{
    return !pumping && g_main_depth() > 0 && std::this_thread::get_id() == toolkitThread;
}

void HostsLoopStandIn::DoYieldFor(long eventsToProcess)
{
    if ((hostsLoopOwnsTheContext() || std::this_thread::get_id() != toolkitThread) && !insideOwnDispatch())
        return;
    // A pass of ours, not the host's; a nested one (a progress window's),
    // with the layout let go.
    const bool outer = ownPass.exchange(true, std::memory_order_relaxed);
    const LetLayoutGo nested;
    wxGUIEventLoop::DoYieldFor(eventsToProcess);
    ownPass.store(outer, std::memory_order_relaxed);
}

// One pass over what is pending on the context, without blocking.
void iterateDefaultContext()
{
    const bool outer = ownPass.exchange(true, std::memory_order_relaxed);
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (active)
        while (active->Pending())
            active->Dispatch();
    else
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    ownPass.store(outer, std::memory_order_relaxed);
}

// The toolkit's own work: posted events, idle handlers and deferred
// deletions. In a wxWidgets host those queues are the host's too, and its
// loop works through them.
void processOwnQueues()
{
    if (hostsApplication || !wxTheApp)
        return;
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

// ---- our windows' own window group ----
//
// GTK hands a pointer or key event to the window that holds the grab of
// the event window's group. A host's modal dialog holds the grab of GTK's
// default group, and our editor inside it would get nothing: our windows
// form a group of their own, and a dialog over one of them joins it so
// that it is modal over our windows again.
GtkWindowGroup* ownGroup()
{
    static GtkWindowGroup* const group = gtk_window_group_new();
    return group;
}

bool inOwnGroup(GtkWindow* window)
{
    return window && gtk_window_has_group(window) && gtk_window_get_group(window) == ownGroup();
}

// Whether a top-level window of the toolkit is ours: in a process where the
// application is ours, every one is; in a wxWidgets host, those of our own
// classes and those with a parent of ours.
bool ownsVtable(const wxWindow* w)
{
    Dl_info self{}, of{};
    if (!::dladdr(reinterpret_cast<void*>(&ownsVtable), &self))
        return false;
    const void* vtable = *reinterpret_cast<void* const*>(w);
    return ::dladdr(vtable, &of) && of.dli_fbase == self.dli_fbase;
}

bool ourTopLevel(wxWindow* w)
{
    if (!hostsApplication)
        return true;
    for (wxWindow* at = w; at; at = at->GetParent()) {
        if (ownsVtable(at))
            return true;
        if (at != w && inOwnGroup(GTK_WINDOW(at->GetHandle())))
            return true;
    }
    return false;
}

// In our group already, or the GTK window of a top-level of ours.
bool ourGtkWindow(GtkWindow* window)
{
    if (!window)
        return false;
    if (inOwnGroup(window))
        return true;
    for (wxWindow* w : wxTopLevelWindows)
        if (w->GetHandle() == GTK_WIDGET(window))
            return ourTopLevel(w);
    return false;
}

gboolean joinOnRealize(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 1)
        return TRUE;
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!object || !GTK_IS_WINDOW(object))
        return TRUE;
    GtkWindow* window = GTK_WINDOW(object);
    if (inOwnGroup(window))
        return TRUE;
    // A window transient for ours is ours, also when it was realized
    // before ours was and joined.
    if (ourGtkWindow(gtk_window_get_transient_for(window)) || ourGtkWindow(window))
        gtk_window_group_add_window(ownGroup(), window);
    return TRUE;
}

// In a wxWidgets host the toolkit ignores the close box of every frame
// while a modal dialog runs, and the host's effect dialog around our editor
// is one: our own windows close all the same. The hook runs before the
// toolkit's own handler, which then does nothing.
gboolean closeDespiteHostsModal(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (!hostsApplication || count < 1)
        return TRUE;
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!object || !GTK_IS_WINDOW(object) || !inOwnGroup(GTK_WINDOW(object)))
        return TRUE;
    bool modal = false;
    wxTopLevelWindow* target = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal())
            modal = true;
        if (w->GetHandle() == GTK_WIDGET(object))
            target = dynamic_cast<wxTopLevelWindow*>(w);
    }
    if (modal && target && target->IsEnabled() && !dynamic_cast<wxDialog*>(target))
        target->Close();
    return TRUE;
}

void groupOurWindows()
{
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, &joinOnRealize, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("delete-event", GTK_TYPE_WIDGET), 0, &closeDespiteHostsModal, nullptr,
                               nullptr);
}

// ---- modal dialogs ----
//
// A modal dialog's loop lasts as long as a person takes to answer: every
// layout hold of the thread is let go for it (LayoutHold.h), whoever asked
// (a handler of the canvas, a module's file chooser, a command's question),
// and taken again once it is answered.
//
// When a modal dialog's loop ends, the toolkit also quits the level of
// GTK's main loop around it (its own apps then look whether that one should
// end too). In a GTK host that level is the host's main loop, and the host
// would end with our dialog. Every modal dialog of ours there runs inside a
// level of our own, which takes that quit instead.
class ModalLoops : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        letGo_.emplace_back(dialog, std::make_unique<LetLayoutGo>());
        if (hostsApplication || gtk_main_level() == 0 || running_.count(dialog))
            return wxID_NONE;
        struct Run {
            wxDialog* dialog;
            int result = wxID_CANCEL;
        } run{dialog};
        running_.insert(dialog);
        g_idle_add_full(
            G_PRIORITY_HIGH,
            +[](gpointer data) -> gboolean {
                auto* r = static_cast<Run*>(data);
                r->result = r->dialog->ShowModal();
                // Dialogs that run GTK's own loop quit nothing: ours ends
                // here either way.
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            &run, nullptr);
        gtk_main();
        running_.erase(dialog);
        // The dialog ran in the level's loop; no Exit follows this Enter.
        takeBack(dialog);
        return run.result;
    }
    void Exit(wxDialog* dialog) override { takeBack(dialog); }

private:
    // The holds let go for the dialog's loop are taken again (and those of
    // a loop whose Exit never came, inside it).
    void takeBack(wxDialog* dialog)
    {
        while (!letGo_.empty()) {
            const bool its = letGo_.back().first == dialog;
            letGo_.pop_back();
            if (its)
                break;
        }
    }

    std::set<wxDialog*> running_;
    std::vector<std::pair<wxDialog*, std::unique_ptr<LetLayoutGo>>> letGo_;
};

void runModalsInOwnLevel()
{
    // Kept for the life of the process, like the toolkit.
    static ModalLoops* const hook = new ModalLoops;
    hook->Register();
}

// The toolkit's own errors and warnings go to our log: its default target
// shows them in a modal box from its idle handler, and in a host that box
// blocks the idle call that raised it (and so the host) until someone
// answers it.
class ToolkitLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
    {
        if (level <= wxLOG_Warning)
            LOG_E << "toolkit: " << text.utf8_string();
        else if (level <= wxLOG_Info)
            LOG_I << "toolkit: " << text.utf8_string();
    }
};

// The canvas's command ids (60000 and up) lie past the 16-bit range that
// only another platform's menus need; GTK menus take them.
bool harmlessAssert(const wxString& func, const wxString& msg)
{
    return msg == "invalid itemid value" && func == "wxMenuItemBase";
}

void logAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    if (harmlessAssert(func, msg))
        return;
    LOG_E << "toolkit assertion " << cond.utf8_string() << " in " << func.utf8_string() << " ("
          << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
}

// In a wxWidgets host the assertions are the host's to handle; while our
// windows are open the harmless one of ours is kept from it.
wxAssertHandler_t hostsAssertHandler = nullptr;
bool assertHandlerChained = false;

void chainedAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    if (harmlessAssert(func, msg))
        return;
    if (hostsAssertHandler)
        hostsAssertHandler(file, line, func, cond, msg);
}

void chainAssertHandler(bool chain)
{
    if (!hostsApplication || chain == assertHandlerChained)
        return;
    if (chain) {
        hostsAssertHandler = wxSetAssertHandler(&chainedAssert);
    } else {
        // Put back only if nobody replaced ours meanwhile.
        const wxAssertHandler_t current = wxSetAssertHandler(hostsAssertHandler);
        if (current != &chainedAssert)
            wxSetAssertHandler(current);
        hostsAssertHandler = nullptr;
    }
    assertHandlerChained = chain;
}

// The configuration our windows keep their history in: the application's
// when the application is ours; a file of our own beside it in a wxWidgets
// host, whose configuration is its own.
wxConfigBase* ownConfig = nullptr;

// A wxWidgets host's application, when it has one that runs windows.
wxApp* hostsApp()
{
    wxAppConsole* existing = wxAppConsole::GetInstance();
    return existing ? dynamic_cast<wxApp*>(existing) : nullptr;
}

void finishStart()
{
    wxInitAllImageHandlers();
    // Kept for the life of the process, like the toolkit itself.
    static wxZipFSHandler* zip = new wxZipFSHandler;
    if (!wxFileSystem::HasHandlerForPath("a.zip#zip:b"))
        wxFileSystem::AddHandler(zip);
    watchTheHostsPasses();
    groupOurWindows();
    runModalsInOwnLevel();
}

void dropLocaleWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (message && std::strstr(message, "gtk_disable_setlocale"))
        return;
    g_log_default_handler(domain, level, message, nullptr);
}

bool startOnce()
{
    toolkitThread = std::this_thread::get_id();
    // Before ours opens a display: whether the host's toolkit runs.
    hostToolkitAtStart = hostToolkitRuns() || gtk_main_level() > 0;
    if (wxAppConsole::GetInstance()) {
        if (!hostsApp() || !gdk_display_get_default()) {
            LOG_E << "the host has an application object of the window toolkit without windows; windows stay closed";
            return false;
        }
        hostsApplication = true;
        finishStart();
        LOG_I << "window toolkit " << wxVERSION_STRING << " on GTK " << gtk_major_version << "." << gtk_minor_version
              << ": the host's application, its loop, log and assertions are kept";
        return true;
    }
    // Number texts are read and written in the C locale everywhere; GTK's
    // start-up would switch the process to the user's.
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr) ? std::setlocale(LC_NUMERIC, nullptr) : "C";
    wxApp::SetInstance(new HostedApp);
    static int argc = 1;
    static char name[] = "modlet";
    static char* argv[] = {name, nullptr};
    wxSetAssertHandler(&logAssert);
    // The toolkit turns GTK's own locale setting off before it starts GTK,
    // and GTK warns of that when it runs already, as it does in a GTK host:
    // that one warning stays out of the host's output. GTK 2 warns through
    // the log handlers; GTK 3 logs it structured, through the process's one
    // log writer, which a plug-in may not take over, and its line stays.
    const guint quiet = hostToolkitAtStart ? g_log_set_handler("Gtk", G_LOG_LEVEL_WARNING, &dropLocaleWarning, nullptr)
                                           : 0;
    const bool ok = wxEntryStart(argc, argv);
    if (quiet)
        g_log_remove_handler("Gtk", quiet);
    std::setlocale(LC_NUMERIC, numeric.c_str());
    if (!ok) {
        LOG_E << "the window toolkit could not start (no usable display); windows stay closed";
        return false;
    }
    if (!wxTheApp || !wxTheApp->CallOnInit()) {
        LOG_E << "the window toolkit's application did not start; windows stay closed";
        wxEntryCleanup();
        return false;
    }
    wxTheApp->SetExitOnFrameDelete(false);
    // The toolkit deletes its log target when it ends.
    delete wxLog::SetActiveTarget(new ToolkitLog);
    if (!wxEventLoopBase::GetActive())
        wxEventLoopBase::SetActive(&hostLoop());
    finishStart();
    LOG_I << "window toolkit " << wxVERSION_STRING << " started on GTK " << gtk_major_version << "."
          << gtk_minor_version
          << (hostToolkitAtStart ? "; the host's toolkit runs, and its loop serves our windows"
                                 : "; our windows are served from the host's idle where no loop of the host's runs");
    return true;
}

class WxProgressWindow : public ProgressWindow {
public:
    WxProgressWindow(const std::string& title, const std::string& message, int maximum, int width, int height)
        : maximum_(std::max(maximum, 1)), size_(width, height),
          dialog_(new wxGenericProgressDialog(wxString::FromUTF8(title), wxString::FromUTF8(message), maximum_,
                                              askingWindow(), wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME))
    {
        dialog_->SetSize(size_);
        dialog_->Show();
    }
    ~WxProgressWindow() override
    {
        dialog_->Hide();
        delete dialog_;
    }
    void update(int value, const std::string& message) override
    {
        // The toolkit refuses values past the maximum.
        dialog_->Update(std::clamp(value, 0, maximum_), wxString::FromUTF8(message));
        // A new message makes the dialog fit its text; it keeps the size it
        // was given unless the text needs more.
        const wxSize now = dialog_->GetSize();
        if (now.x < size_.x || now.y < size_.y)
            dialog_->SetSize(wxSize(std::max(now.x, size_.x), std::max(now.y, size_.y)));
    }

private:
    int maximum_;
    wxSize size_;
    wxGenericProgressDialog* dialog_;
};

// Over the window it was asked from (parent), else where the toolkit
// chooses.
void showBox(const std::string& caption, const std::string& text, int kind, wxWindow* parent)
{
    const long icon = kind == 0 ? wxICON_ERROR : kind == 1 ? wxICON_INFORMATION : 0;
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | icon, parent);
}

class WxAppToolkit : public AppToolkit {
public:
    void installConfigFile(const std::string& path) override
    {
        config_ = new wxFileConfig(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString,
                                   wxCONFIG_USE_LOCAL_FILE);
        // A wxWidgets host's configuration stays its own.
        if (hostsApplication) {
            delete ownConfig;
            ownConfig = config_;
        } else {
            delete wxConfigBase::Set(config_);
        }
    }
    void releaseConfigFile() override
    {
        if (config_ && ownConfig == config_) {
            ownConfig = nullptr;
            delete config_;
        } else if (config_ && wxConfigBase::Get(false) == config_) {
            wxConfigBase::Set(nullptr);
            delete config_;
        }
        config_ = nullptr;
    }
    void installHandlers() override {}
    bool mainDisplaySize(int& width, int& height) override
    {
        if (wxDisplay::GetCount() == 0)
            return false;
        const wxRect r = wxDisplay(0u).GetGeometry();
        width = r.width;
        height = r.height;
        return true;
    }
    bool displayContains(int x, int y) override { return wxDisplay::GetFromPoint(wxPoint(x, y)) != wxNOT_FOUND; }
    void showMessage(const std::string& caption, const std::string& text, int kind) override
    {
        // A box from another thread would reach the toolkit off its thread:
        // the text goes to the log instead.
        if (!wxIsMainThread()) {
            LOG_E << "message from outside the window thread: " << caption << ": " << text;
            return;
        }
        // A box is modal, and its loop would run the host's events inside
        // whatever call raised it (a layout handed over, the host's idle):
        // where the host's loop owns the context, that loop shows it once
        // the call has returned.
        // The window it was asked from is taken now: by the time the box
        // shows, the toolkit no longer knows which one that was.
        if (hostsLoopOwnsTheContext()) {
            struct Box {
                std::string caption, text;
                int kind;
                wxWeakRef<wxWindow> parent;
            };
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                +[](gpointer data) -> gboolean {
                    const auto* box = static_cast<const Box*>(data);
                    showBox(box->caption, box->text, box->kind, box->parent.get());
                    return G_SOURCE_REMOVE;
                },
                new Box{caption, text, kind, askingWindow()}, +[](gpointer data) { delete static_cast<Box*>(data); });
            return;
        }
        showBox(caption, text, kind, askingWindow());
    }
    bool askYesNo(const std::string& caption, const std::string& question) override
    {
        if (!wxIsMainThread()) {
            LOG_E << "question from outside the window thread answered no: " << caption << ": " << question;
            return false;
        }
        return wxMessageBox(wxString::FromUTF8(question), wxString::FromUTF8(caption), wxYES_NO | wxICON_QUESTION,
                            askingWindow()) == wxYES;
    }
    bool chooseFile(const std::string& message, const std::string& folder, const std::string& fileName,
                    std::string& chosen) override
    {
        wxFileDialog d(askingWindow(), wxString::FromUTF8(message), wxString::FromUTF8(folder),
                       wxString::FromUTF8(fileName), wxFileSelectorDefaultWildcardStr, wxFD_OPEN, wxDefaultPosition,
                       wxDefaultSize, "filedlg");
        if (d.ShowModal() != wxID_OK)
            return false;
        chosen = d.GetPath().utf8_string();
        return true;
    }
    bool chooseSaveFile(const std::string& title, const std::string& folder, const std::string& extension,
                        std::string& chosen) override
    {
        FileDialogRequest r;
        r.message = title;
        r.directory = folder;
        r.wildcard = "*." + extension + "|*." + extension;
        r.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
        const FileDialogAnswer a = runFileDialog(r);
        if (!a.ok || a.paths.empty() || a.paths.front().empty())
            return false;
        chosen = withFilterExtension(a.paths.front(), extension);
        return true;
    }
    std::unique_ptr<ProgressWindow> openProgress(const std::string& title, const std::string& message, int maximum,
                                                 int width, int height) override
    {
        return std::make_unique<WxProgressWindow>(title, message, maximum, width, height);
    }
    void deleteTopWindow() override
    {
        // A wxWidgets host's top window is the host's own.
        if (wxTheApp && !hostsApplication)
            if (wxWindow* top = wxTheApp->GetTopWindow())
                top->Destroy();
    }
    void processIdle() override { idleFromHost(); }

private:
    wxFileConfig* config_ = nullptr;
};

}  // namespace

bool startToolkit()
{
    if (state == State::untried)
        state = startOnce() ? State::running : State::failed;
    return state == State::running;
}

bool toolkitRunning() { return state == State::running; }

void pumpToolkit()
{
    // A modal dialog runs its own loop; a pump that reaches us from inside
    // it must not start a second pass.
    if (state != State::running || pumping || !wxTheApp)
        return;
    pumping = true;
    {
        std::optional<XErrorsTolerated> tolerated;
        if (hostedWindowsOpen)
            tolerated.emplace();
        iterateDefaultContext();
        processOwnQueues();
    }
    pumping = false;
}

void idleFromHost()
{
    if (state != State::running || pumping || !wxTheApp || !wxIsMainThread())
        return;
    pumping = true;
    {
        std::optional<XErrorsTolerated> tolerated;
        if (hostedWindowsOpen)
            tolerated.emplace();
        if (contextIsOursToIterate()) {
            iterateDefaultContext();
            processOwnQueues();
        } else if (!hostsApplication) {
            // The toolkit's idle source on the default context works
            // through our queues when the host's loop next passes, outside
            // this call: a handler of ours may open a modal dialog, whose
            // loop would run the host's events here.
            wxWakeUpIdle();
        }
    }
    pumping = false;
}

void destroyWithoutDispatch(wxWindow* window)
{
    if (!window)
        return;
    window->Destroy();
    // Destroy only schedules a top-level window's deletion. It is deleted
    // here unless an event of the toolkit is being handled (its handler may
    // be on the stack, and the deletion waits for the next idle); no event
    // of anyone's is dispatched meanwhile.
    if (GdkEvent* current = gtk_get_current_event()) {
        gdk_event_free(current);
        return;
    }
    if (pumping || !wxTheApp || !wxTheApp->IsScheduledForDestruction(window))
        return;
    wxPendingDelete.DeleteObject(window);
    delete window;
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
}

void setHostedWindowsOpen(bool open)
{
    // The host's own loop passes dispatch our windows' events too, outside
    // any pump of ours: a request on a window the host destroyed a moment
    // ago fails there as well, and must not end the host. Held on the heap:
    // the process may exit with editors open.
    static XErrorsTolerated* whileHosted = nullptr;
    if (open && !whileHosted) {
        whileHosted = new XErrorsTolerated;
    } else if (!open && whileHosted) {
        delete whileHosted;
        whileHosted = nullptr;
    }
    hostedWindowsOpen = open;
    chainAssertHandler(open);
}

void joinOwnWindowGroup(wxWindow* window)
{
    if (window && window->GetHandle() && GTK_IS_WINDOW(window->GetHandle()))
        gtk_window_group_add_window(ownGroup(), GTK_WINDOW(window->GetHandle()));
}

bool inOwnWindowGroup(void* gtkWindow) { return gtkWindow && inOwnGroup(GTK_WINDOW(gtkWindow)); }

wxConfigBase* windowsConfig()
{
    if (ownConfig)
        return ownConfig;
    if (!hostsApplication)
        return wxConfigBase::Get();
    // The file the toolkit makes for an application of our name.
    ownConfig = new wxFileConfig("modlet", wxEmptyString);
    return ownConfig;
}

XErrorsTolerated::XErrorsTolerated()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!gtk::isX11(display))
        return;
    gtk::trapPush(display);
    display_ = display;
}

XErrorsTolerated::~XErrorsTolerated()
{
    if (!display_)
        return;
    // Waits for the answers to what was sent meanwhile, so a late error is
    // still caught here rather than by the toolkit's fatal handler.
    if (const int code = gtk::trapPop(static_cast<GdkDisplay*>(display_)))
        LOG_I << "an X request on a window the host may have destroyed failed (error " << code << "); ignored";
}

AppToolkit& wxAppToolkit()
{
    static WxAppToolkit toolkit;
    return toolkit;
}

void stopToolkitForTests()
{
    if (state != State::running)
        return;
    pumpToolkit();
    // A host's toolkit is the host's to end.
    if (hostsApplication) {
        state = State::stopped;
        return;
    }
    if (wxEventLoopBase::GetActive() == &hostLoop())
        wxEventLoopBase::SetActive(nullptr);
    wxEntryCleanup();
    state = State::stopped;
}

}  // namespace taviro::gui
