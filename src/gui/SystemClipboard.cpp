#include "gui/SystemClipboard.h"

#include "base/Log.h"
#include "gui/ClipboardOwner.h"
#include "gui/GtkCompat.h"
#include "gui/Toolkit.h"
#include "persistence/XmlText.h"

#include <X11/Xlib.h>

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
        (*answer)(text ? std::optional<std::string>(documentFromUtf8(text)) : std::nullopt);
    } catch (const std::exception& e) {
        LOG_E << "the clipboard's text could not be used: " << e.what();
    } catch (...) {
        LOG_E << "the clipboard's text could not be used";
    }
}

}  // namespace

void SystemClipboard::setText(const std::string& text)
{
    // Served by a thread of our own, so no host waits for a loop to answer.
    GdkDisplay* display = toolkitRunning() ? gdk_display_get_default() : nullptr;
    if (display && !gtk::isX11(display)) {
        LOG_E << "the clipboard is served on X displays only; the text was not put there";
        return;
    }
    const char* name = display ? gdk_display_get_name(display) : nullptr;
    // Other programs trust the declaration: the UTF-8 form says UTF-8, the
    // ISO-8859-1 form (STRING) keeps its own.
    if (!clipboardOwner().own(name, utf8Document(text), text))
        LOG_E << "the clipboard could not be taken; the text was not put there";
}

bool SystemClipboard::getText(std::string& text)
{
    std::string utf8;
    if (clipboardOwner().held(&utf8)) {
        text = documentFromUtf8(utf8);
        return true;
    }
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
    std::string utf8;
    if (clipboardOwner().held(&utf8)) {
        answer(documentFromUtf8(utf8));
        return;
    }
    GtkClipboard* clipboard = clipboardOfTheDisplay();
    if (!clipboard) {
        answer(std::nullopt);
        return;
    }
    gtk_clipboard_request_text(clipboard, &textReceived, new Answer(std::move(answer)));
}

void SystemClipboard::clear()
{
    clipboardOwner().release();
    // A window of ours may hold it through GTK.
    if (GtkClipboard* clipboard = clipboardOfTheDisplay())
        if (heldInThisProcess())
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
    if (heldInThisProcess() || (owner != 0 && owner == clipboardOwner().window())) {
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
