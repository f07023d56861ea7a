#include "gui/tools/ToolFrame.h"

#include "gui/GuiInterfaces.h"
#include "gui/WindowPlacement.h"

namespace taviro::gui {

ToolFrame::ToolFrame(wxWindow* parent, const wxString& title, const std::string& name, const wxSize& size)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, size, editorFrameStyle(), wxString::FromUTF8(name))
{
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // The main window destroys it; the user only hides it.
        if (e.CanVeto()) {
            e.Veto();
            Hide();
        } else {
            e.Skip();
        }
    });
}

ToolFrame::~ToolFrame() { saveWindowGeometry(*this); }

bool ToolFrame::toggle()
{
    if (IsShown()) {
        Hide();
        return false;
    }
    Show();
    Raise();
    // Once the window manager framed it: the contents whole, the frame on
    // the screen.
    CallAfter([this] {
        holdSizerContent(this);
        keepInsideDisplay(this);
    });
    return true;
}

void ToolFrame::getRect(int& x, int& y, int& width, int& height) const
{
    GetPosition(&x, &y);
    GetSize(&width, &height);
}

void ToolFrame::setRect(int x, int y, int width, int height) { SetSize(x, y, width, height); }

void ToolFrame::restoreGeometry()
{
    restoreWindowGeometry(*this);
    // A size saved smaller than the contents (or by another window
    // manager's decorations) holds them still.
    holdSizerContent(this);
}

}  // namespace taviro::gui
