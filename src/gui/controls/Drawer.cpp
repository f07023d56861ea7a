#include "gui/controls/Drawer.h"

#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace taviro {

wxIMPLEMENT_DYNAMIC_CLASS(Drawer, wxEvtHandler);

Drawer::Drawer(wxWindow* parent, int width, int height, const wxString& title)
{
    if (parent && height > parent->GetClientSize().y)
        height = parent->GetClientSize().y - 40;
    requested_ = wxSize(std::max(1, width), std::max(1, height));
    auto* top = dynamic_cast<wxTopLevelWindow*>(parent);
    if (!top)
        return;
    parentWindow_ = top;
    // A tool frame that floats on its window, as a drawer stays with it.
    frame_ = new wxFrame(top, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                         wxCAPTION | wxRESIZE_BORDER | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT |
                             wxFRAME_NO_TASKBAR | wxCLIP_CHILDREN,
                         "Drawer");
    frame_->SetClientSize(requested_);
    // Closing from the title bar only closes the drawer.
    frame_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto() && frame_ && frame_->IsShown()) {
            e.Veto();
            toggle();
            return;
        }
        e.Skip();
    });
}

Drawer::~Drawer()
{
    // The content goes back where it came from, so its owner still finds
    // it there; the frame goes with the drawer.
    if (contentWindow_ && frame_ && contentWindow_->GetParent() == frame_) {
        contentWindow_->Hide();
        if (contentHome_ && !contentHome_->IsBeingDeleted())
            contentWindow_->Reparent(contentHome_);
    }
    if (frame_ && !frame_->IsBeingDeleted())
        frame_->Destroy();
}

void Drawer::setContent(wxWindow* content)
{
    contentWindow_ = content;
    if (!content || !frame_)
        return;
    contentHome_ = content->GetParent();
    content->Reparent(frame_);
    content->Show();
    content->SetSize(frame_->GetClientSize());
    content->Layout();
}

bool Drawer::isOpen() const { return frame_ && frame_->IsShown(); }

wxSize Drawer::contentSize() const { return frame_ ? frame_->GetClientSize() : requested_; }

void Drawer::placeBesideParent()
{
    if (!frame_ || !parentWindow_)
        return;
    // Its client area as the screen shows it: an editor inside a host's
    // window has its own frame at the host window's corner, not the
    // screen's.
    const wxRect parent(parentWindow_->ClientToScreen(wxPoint(0, 0)), parentWindow_->GetClientSize());
    const wxSize outer = frame_->GetSize();
    int x = parent.x - outer.x;
    // Without room on the left it overlaps the window's left edge instead.
    const int shown = wxDisplay::GetFromWindow(parentWindow_);
    const wxRect screen = wxDisplay(shown == wxNOT_FOUND ? 0u : static_cast<unsigned>(shown)).GetClientArea();
    int y = parent.y + edgeOffset;
    if (x < screen.x) {
        x = parent.x;
        y = parent.y + std::max(edgeOffset, clearTop_);
    }
    frame_->Move(x, y);
}

bool Drawer::toggle()
{
    if (!frame_)
        return contentWindow_ ? contentWindow_->Layout() : false;
    if (needsAttach_) {
        placeBesideParent();
        needsAttach_ = false;
    }
    // Laid out before it shows: the toolkit places the content's controls
    // at the sizes they have when the frame maps, and a control never laid
    // out yet has a token size no text field can take.
    const bool show = !frame_->IsShown();
    bool laidOut = false;
    if (contentWindow_) {
        contentWindow_->SetSize(frame_->GetClientSize());
        laidOut = contentWindow_->Layout();
    }
    frame_->Show(show);
    return contentWindow_ ? laidOut : false;
}

}  // namespace taviro
