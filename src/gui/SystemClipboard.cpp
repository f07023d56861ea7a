#include "gui/SystemClipboard.h"

#include "base/Log.h"
#include "gui/GtkCompat.h"
#include "gui/Toolkit.h"

#include <X11/Xlib.h>

#include <climits>
#include <exception>
#include <memory>

namespace taviro::gui {
namespace {

GtkClipboard* clipboardOfTheDisplay()
{
    if (!toolkitRunning() || !gdk_display_get_default())
        return nullptr;
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// GTK asks a holder in this process directly, so its answer comes inside
// the request; a holder in another process answers through the display.
bool heldInThisProcess()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* owner = display ? gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    gpointer widget = nullptr;
    if (owner)
        gdk_window_get_user_data(owner, &widget);
    return widget != nullptr;
}

void textReceived(GtkClipboard*, const gchar* text, gpointer data)
{
    std::unique_ptr<Clipboard::Answer> answer(static_cast<Clipboard::Answer*>(data));
    // What the answer runs (a paste) must not unwind through GTK.
    try {
        (*answer)(text ? std::optional<std::string>(text) : std::nullopt);
    } catch (const std::exception& e) {
        LOG_E << "the clipboard's text could not be used: " << e.what();
    } catch (...) {
        LOG_E << "the clipboard's text could not be used";
    }
}

}  // namespace

void SystemClipboard::setText(const std::string& text)
{
    GtkClipboard* clipboard = clipboardOfTheDisplay();
    if (!clipboard) {
        LOG_E << "no clipboard without the window toolkit; the text was not put there";
        return;
    }
    if (text.size() > size_t(INT_MAX)) {
        LOG_E << "a text of " << static_cast<unsigned long long>(text.size()) << " bytes is too long for the clipboard";
        return;
    }
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
}

bool SystemClipboard::getText(std::string& text)
{
    if (!clipboardOfTheDisplay() || !heldInThisProcess())
        return false;
    auto got = std::make_shared<std::optional<std::string>>();
    auto answered = std::make_shared<bool>(false);
    requestText([got, answered](std::optional<std::string> t) {
        *got = std::move(t);
        *answered = true;
    });
    // Answered inside the request, as a holder in this process is; should
    // it come later all the same, it is dropped then.
    if (!*answered || !*got)
        return false;
    text = std::move(**got);
    return true;
}

void SystemClipboard::requestText(Answer answer)
{
    GtkClipboard* clipboard = clipboardOfTheDisplay();
    if (!clipboard) {
        answer(std::nullopt);
        return;
    }
    gtk_clipboard_request_text(clipboard, &textReceived, new Answer(std::move(answer)));
}

void SystemClipboard::clear()
{
    // GTK drops the clipboard only where its own clipboard object holds it,
    // which is where every editor of ours puts its text.
    if (GtkClipboard* clipboard = clipboardOfTheDisplay())
        gtk_clipboard_clear(clipboard);
}

bool SystemClipboard::offersText()
{
    GtkClipboard* clipboard = clipboardOfTheDisplay();
    GdkDisplay* display = gdk_display_get_default();
    if (!clipboard || !gtk::isX11(display))
        return true;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const ::Window owner = XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD"));
    if (owner == None)
        return false;
    if (heldInThisProcess()) {
        std::string text;
        return getText(text) && !text.empty();
    }
    if (owner != foreignOwner_) {
        foreignOwner_ = owner;
        foreignOffersText_ = true;
    }
    if (!asking_) {
        asking_ = true;
        gtk_clipboard_request_targets(
            clipboard,
            +[](GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
                auto* self = static_cast<SystemClipboard*>(data);
                self->asking_ = false;
                self->foreignOffersText_ = targets && gtk_targets_include_text(targets, count);
            },
            this);
    }
    return foreignOffersText_;
}

SystemClipboard& systemClipboard()
{
    // As long as the process, like the toolkit: an answer may still be on
    // its way when the last editor closes.
    static SystemClipboard clipboard;
    return clipboard;
}

}  // namespace taviro::gui
