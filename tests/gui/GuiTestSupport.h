#pragma once
// The GUI test programs start the window library linked into them, once
// per program, on the display the test script provides (scripts/with-xvfb),
// and end the toolkit when the program ends so leak checks see only what
// the toolkit keeps for good. No test ever waits on a dialog for a person.
#include "app/WindowToolkit.h"
#include "gui/Toolkit.h"
#include "gui/WindowLibrary.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/skin/Skin.h"

#include "ManagedDisplay.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace taviro::test {

// A modal dialog that nobody answers waits for ever, and holds up the whole
// run until its timeout. The stock dialogs (message boxes, file and folder
// choosers), and our own while no test drives them, fail the test and are
// cancelled instead of shown; dialogs a test builds and ends itself run.
class UnansweredModalsFail : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        wxString text;
        if (auto* m = dynamic_cast<wxMessageDialogBase*>(dialog))
            text = m->GetMessage();
        else if (auto* f = dynamic_cast<wxFileDialogBase*>(dialog))
            text = f->GetMessage();
        else if (auto* d = dynamic_cast<wxDirDialogBase*>(dialog))
            text = d->GetMessage();
        else if (!dynamic_cast<ModalDialog*>(dialog) || hasModalHookForTests())
            return wxID_NONE;
        ADD_FAILURE() << "a modal dialog would wait for a person: \"" << dialog->GetTitle().utf8_string() << "\" "
                      << text.utf8_string();
        return wxID_CANCEL;
    }
};

// The criticals and warnings logged so far in the program, every domain;
// a test reads it before and after what it checks.
inline std::atomic<int>& toolkitWarningsLogged()
{
    static std::atomic<int> count{0};
    return count;
}

// A critical of GTK marks a misuse of a widget (a size it cannot take, a
// call on a widget that is gone): one reached in a test program fails the
// test running then, and is still printed. GTK logs them structured, so
// the check is the process's log writer (set once, before the toolkit
// starts; no test sets another).
inline GLogWriterOutput failOnToolkitCriticals(GLogLevelFlags level, const GLogField* fields, gsize count,
                                               gpointer data)
{
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        ++toolkitWarningsLogged();
    if (level & G_LOG_LEVEL_CRITICAL) {
        std::string domain, message;
        for (gsize i = 0; i < count; ++i) {
            const std::string key = fields[i].key;
            if (key != "GLIB_DOMAIN" && key != "MESSAGE")
                continue;
            const char* value = static_cast<const char*>(fields[i].value);
            const std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, size_t(fields[i].length));
            (key == "GLIB_DOMAIN" ? domain : message) = text;
        }
        if (domain == "Gtk" || domain == "Gdk")
            ADD_FAILURE() << domain << "-CRITICAL: " << message;
    }
    return g_log_writer_default(level, fields, count, data);
}

// With MODLET_TEST_WINDOW_MANAGER set, the program runs on a virtual
// display of its own (ManagedDisplay.h), managed by openbox unless the value
// is "none".
inline bool onOwnDisplay() { return std::getenv("MODLET_TEST_WINDOW_MANAGER") != nullptr; }
inline bool underWindowManager() { return onOwnDisplay() && std::string(std::getenv("MODLET_TEST_WINDOW_MANAGER")) != "none"; }

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (onOwnDisplay()) {
            managed_ = std::make_unique<ManagedDisplay>();
            ASSERT_TRUE(managed_->start(underWindowManager())) << "no display of its own: Xvfb (and openbox) are needed";
        }
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display && *display) << "the GUI tests need an X display: run them through scripts/with-xvfb";
        static const bool criticalsChecked = [] {
            g_log_set_writer_func(&failOnToolkitCriticals, nullptr, nullptr);
            return true;
        }();
        (void)criticalsChecked;
        setLinkedWindowLibrary(&gui::startWindowLibrary);
        setWindowResourcesFolder(MODLET_SOURCE_RESOURCES_DIR);
        ASSERT_TRUE(startWindowToolkit());
        unanswered_.Register();
    }
    void TearDown() override
    {
        unanswered_.Unregister();
        gui::pumpToolkit();
        Skin::destroyInstance();
        gui::stopToolkitForTests();
        managed_.reset();
    }

private:
    UnansweredModalsFail unanswered_;
    std::unique_ptr<ManagedDisplay> managed_;
};

// Lets the toolkit handle everything pending, a few passes so that maps,
// sizes and paints settle.
inline void settle(int passes = 20)
{
    for (int i = 0; i < passes; ++i) {
        gui::pumpToolkit();
        wxMilliSleep(5);
    }
}

// Lets the toolkit run until done() holds, at most `limit` (real input goes
// through the X server, which a loaded machine may leave slow); whether it
// came to hold.
inline bool settleUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        settle(1);
    }
    return true;
}

// The window as GTK draws it, into an image of its own (other tests'
// windows on the shared display cannot cover it), saved as a PNG in the
// build folder and kept as a test artefact.
inline wxImage screenshot(wxWindow* window, const std::string& name)
{
    window->Update();
    settle();
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    // A loaded machine may not have run the layout pass yet: drawing a
    // widget whose children still wait for their sizes is refused.
    if (GtkWidget* top = gtk_widget_get_toplevel(widget); GTK_IS_CONTAINER(top))
        gtk_container_check_resize(GTK_CONTAINER(top));
    const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    wxImage image(w, h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            image.SetRGB(x, y, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
        }
    cairo_surface_destroy(surface);
    std::error_code ec;
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR, ec);
    image.SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    return image;
}

// The shown controls under `root` that its window does not show whole,
// one line each naming the control and where it lies: a control must lie
// inside the window's client area and inside every window it sits in (a
// scrolled area shorter than its rows cuts the last ones off, however
// tall the window).
inline std::vector<std::string> controlsOutOfView(wxTopLevelWindow* window, wxWindow* root)
{
    std::vector<std::string> out;
    const wxRect client(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    std::function<void(wxWindow*, const wxRect&)> walk = [&](wxWindow* parent, const wxRect& view) {
        for (wxWindow* c : parent->GetChildren()) {
            if (c->IsTopLevel() || !c->IsShown())
                continue;
            const wxRect r = c->GetScreenRect();
            if (!view.Contains(r))
                out.push_back(std::string(wxString(c->GetClassInfo()->GetClassName()).utf8_string()) + " \"" +
                              c->GetLabel().utf8_string() + "\" at " + std::to_string(r.x - client.x) + "," +
                              std::to_string(r.y - client.y) + " " + std::to_string(r.width) + "x" +
                              std::to_string(r.height) + ", in view " + std::to_string(view.x - client.x) + "," +
                              std::to_string(view.y - client.y) + " " + std::to_string(view.width) + "x" +
                              std::to_string(view.height));
            walk(c, view.Intersect(r));
        }
    };
    walk(root, client.Intersect(root->GetScreenRect()));
    return out;
}

// A key press as GTK hands it to the focused widget.
inline void pressGdkKey(wxWindow* target, int keyCode, int flags)
{
    guint keyval = 0;
    switch (keyCode) {
    case WXK_DELETE: keyval = GDK_KEY_Delete; break;
    case WXK_BACK: keyval = GDK_KEY_BackSpace; break;
    case WXK_TAB: keyval = GDK_KEY_Tab; break;
    case WXK_ESCAPE: keyval = GDK_KEY_Escape; break;
    case WXK_SPACE: keyval = GDK_KEY_space; break;
    case WXK_HOME: keyval = GDK_KEY_Home; break;
    case WXK_LEFT: keyval = GDK_KEY_Left; break;
    case WXK_UP: keyval = GDK_KEY_Up; break;
    case WXK_RIGHT: keyval = GDK_KEY_Right; break;
    case WXK_DOWN: keyval = GDK_KEY_Down; break;
    case WXK_F2: keyval = GDK_KEY_F2; break;
    case WXK_PAGEUP: keyval = GDK_KEY_Page_Up; break;
    case WXK_PAGEDOWN: keyval = GDK_KEY_Page_Down; break;
    case '[': keyval = GDK_KEY_bracketleft; break;
    case ']': keyval = GDK_KEY_bracketright; break;
    default: keyval = gdk_unicode_to_keyval(guint32(std::tolower(keyCode))); break;
    }
    auto* widget = static_cast<GtkWidget*>(target->GetHandle());
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    // Distinct times: the toolkit drops a repeat of the same key event.
    static guint32 time = 1000;
    event->key.time = ++time;
    event->key.keyval = keyval;
    event->key.state = (flags & wxACCEL_CTRL ? GDK_CONTROL_MASK : 0) | (flags & wxACCEL_SHIFT ? GDK_SHIFT_MASK : 0) |
                       (flags & wxACCEL_ALT ? GDK_MOD1_MASK : 0);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

}  // namespace taviro::test
