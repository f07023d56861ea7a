#include "gui/Toolkit.h"

#include "base/Log.h"
#include "gui/GtkCompat.h"
#include "gui/dialogs/FileDialogs.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filesys.h>
#include <wx/fileconf.h>
#include <wx/fs_zip.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/thread.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <optional>

namespace taviro::gui {
namespace {

// The toolkit's application object; it runs no loop of its own.
class HostedApp : public wxApp {
public:
    bool OnInit() override { return true; }
    // Exceptions thrown from handlers end in the log, never in the host.
    bool OnExceptionInMainLoop() override
    {
        LOG_E << "exception in a window handler";
        return true;
    }
    void OnUnhandledException() override { LOG_E << "unhandled exception in a window handler"; }
};

// A GTK 2 host runs the GTK main loop (its own, or a loop dispatching the
// default main context, as Qt's does): the toolkit's sources are dispatched
// by it, and an idle call from inside it must not iterate the loop again.
// A GTK 3 process is pumped as ever.
bool hostRunsTheLoop()
{
#if GTK_CHECK_VERSION(3, 0, 0)
    return false;
#else
    return gtk_main_level() > 0 || g_main_depth() > 0;
#endif
}

enum class State { untried, running, failed, stopped };
State state = State::untried;
bool pumping = false;
bool hostedWindowsOpen = false;

// The loop the toolkit's pending events are dispatched through; it never
// runs, and it lives as long as the process (so no allocation outlives a
// leak check).
wxGUIEventLoop& hostLoop()
{
    static wxGUIEventLoop loop;
    return loop;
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

void logAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    // The canvas's command ids (60000 and up) lie past the 16-bit range
    // that only another platform's menus need; GTK menus take them.
    if (msg == "invalid itemid value" && func == "wxMenuItemBase")
        return;
    LOG_E << "toolkit assertion " << cond.utf8_string() << " in " << func.utf8_string() << " ("
          << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
}

bool startOnce()
{
    // Number texts are read and written in the C locale everywhere; GTK's
    // start-up would switch the process to the user's.
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr) ? std::setlocale(LC_NUMERIC, nullptr) : "C";
    wxApp::SetInstance(new HostedApp);
    static int argc = 1;
    static char name[] = "modlet";
    static char* argv[] = {name, nullptr};
    wxSetAssertHandler(&logAssert);
    const bool ok = wxEntryStart(argc, argv);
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
    wxInitAllImageHandlers();
    // Kept for the life of the process, like the toolkit itself.
    static wxZipFSHandler* zip = new wxZipFSHandler;
    wxFileSystem::AddHandler(zip);
    LOG_I << "window toolkit " << wxVERSION_STRING << " started on GTK " << gtk_major_version << "."
          << gtk_minor_version;
    return true;
}

class WxProgressWindow : public ProgressWindow {
public:
    WxProgressWindow(const std::string& title, const std::string& message, int maximum, int width, int height)
        : maximum_(std::max(maximum, 1)), size_(width, height),
          dialog_(new wxGenericProgressDialog(wxString::FromUTF8(title), wxString::FromUTF8(message), maximum_,
                                              wxTheApp ? wxTheApp->GetTopWindow() : nullptr,
                                              wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME))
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

class WxAppToolkit : public AppToolkit {
public:
    void installConfigFile(const std::string& path) override
    {
        config_ = new wxFileConfig(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString,
                                   wxCONFIG_USE_LOCAL_FILE);
        delete wxConfigBase::Set(config_);
    }
    void releaseConfigFile() override
    {
        if (config_ && wxConfigBase::Get(false) == config_) {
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
        const long icon = kind == 0 ? wxICON_ERROR : kind == 1 ? wxICON_INFORMATION : 0;
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | icon);
    }
    bool askYesNo(const std::string& caption, const std::string& question) override
    {
        if (!wxIsMainThread()) {
            LOG_E << "question from outside the window thread answered no: " << caption << ": " << question;
            return false;
        }
        return wxMessageBox(wxString::FromUTF8(question), wxString::FromUTF8(caption), wxYES_NO | wxICON_QUESTION,
                            nullptr) == wxYES;
    }
    bool chooseFile(const std::string& message, const std::string& folder, const std::string& fileName,
                    std::string& chosen) override
    {
        wxFileDialog d(nullptr, wxString::FromUTF8(message), wxString::FromUTF8(folder),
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
        if (wxTheApp)
            if (wxWindow* top = wxTheApp->GetTopWindow())
                top->Destroy();
    }
    void processIdle() override { pumpToolkit(); }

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
    // A modal dialog runs its own loop; a host idle that reaches us from
    // inside it must not start a second pass.
    if (state != State::running || pumping || !wxTheApp)
        return;
    pumping = true;
    {
        std::optional<XErrorsTolerated> tolerated;
        if (hostedWindowsOpen)
            tolerated.emplace();
        wxEventLoopBase* active = wxEventLoopBase::GetActive();
        if (active && !hostRunsTheLoop())
            while (active->Pending())
                active->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    pumping = false;
}

void setHostedWindowsOpen(bool open) { hostedWindowsOpen = open; }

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
    if (wxEventLoopBase::GetActive() == &hostLoop())
        wxEventLoopBase::SetActive(nullptr);
    wxEntryCleanup();
    state = State::stopped;
}

}  // namespace taviro::gui
