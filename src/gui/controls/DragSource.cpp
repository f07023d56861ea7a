#include "gui/controls/DragSource.h"

#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "gui/GtkCompat.h"
#include "gui/LayoutHold.h"

#include <algorithm>

namespace taviro {

namespace {

bool isAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The desktop theme's cursors by name, on the source window; null restores
// the window's own.
void showCursor(wxWindow* w, const char* name)
{
    auto* widget = w ? static_cast<GtkWidget*>(w->GetHandle()) : nullptr;
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window)
        return;
    GdkCursor* cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(window), name) : nullptr;
    gdk_window_set_cursor(window, cursor);
    if (cursor)
        gtk::releaseCursor(cursor);
}

}  // namespace

DropSourceEx::DropSourceEx(wxWindow* source) : wxDropSource(source), source_(source)
{
    // The toolkit gives no call while the image moves: the pointer's
    // modifiers are looked at a few times a second instead.
    feedbackTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { pointerMoved(wxGetMouseState().AltDown()); });
}

wxBitmap DropSourceEx::labelImage(const std::string& label)
{
    if (label.empty() || !isAscii(label))
        return wxBitmap();
    const wxString text = wxString::FromAscii(label.c_str());
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    wxSize extent;
    {
        wxBitmap probe(1, 1);
        wxMemoryDC dc(probe);
        dc.SetFont(font);
        extent = dc.GetTextExtent(text);
    }
    if (extent.x <= 0)
        return wxBitmap();
    // White stands for transparent: the mask cuts it away around the text.
    wxBitmap image(extent.x, imageHeight);
    {
        wxMemoryDC dc(image);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText(text, 0, imageHeight - extent.y);
    }
    image.SetMask(new wxMask(image, *wxWHITE));
    return image;
}

wxDragResult DropSourceEx::resultOf(wxDragResult toolkitResult)
{
    switch (toolkitResult) {
    case wxDragCopy:
    case wxDragLink:
    case wxDragMove:
        return toolkitResult;
    default:
        return wxDragNone;
    }
}

void DropSourceEx::pointerMoved(bool optionDown)
{
    const wxDragResult effect = optionDown ? wxDragCopy : wxDragMove;
    if (GiveFeedback(effect)) {
        chosenCursor_ = Cursor::none;
        return;
    }
    chosenCursor_ = effect == wxDragCopy ? Cursor::copyArrow : Cursor::arrow;
    showCursor(source_, chosenCursor_ == Cursor::copyArrow ? "copy" : "default");
}

wxDragResult DropSourceEx::DoDragDrop(int)
{
    wxDataObject* data = GetDataObject();
    if (!data || data->GetFormatCount(wxDataObject::Get) == 0)
        return wxDragNone;
    if (!source_ || !source_->GetHandle())
        return wxDragNone;
    const wxBitmap image = labelImage(label);
    if (image.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(image);
        SetIcon(wxDragCopy, icon);
        SetIcon(wxDragMove, icon);
        SetIcon(wxDragNone, icon);
    }
    feedbackTimer_.Start(50);
    wxDragResult result = wxDragNone;
    {
        const gui::LetLayoutGo whileDragging;
        result = wxDropSource::DoDragDrop(wxDrag_AllowMove);
    }
    feedbackTimer_.Stop();
    showCursor(source_, nullptr);
    return resultOf(result);
}

}  // namespace taviro
