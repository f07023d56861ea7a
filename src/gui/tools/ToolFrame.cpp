#include "gui/tools/ToolFrame.h"

#include "gui/GuiInterfaces.h"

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
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        placement_.moved();
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
        e.Skip();
        placement_.moved();
    });
}

ToolFrame::~ToolFrame()
{
    noteFrameDecorations(this);
    saveWindowGeometry(*this);
}

bool ToolFrame::Show(bool show)
{
    if (!show)
        placement_.hiding();
    return wxFrame::Show(show);
}

bool ToolFrame::toggle()
{
    if (IsShown()) {
        Hide();
        return false;
    }
    // Where it stood, or its saved place, unless that covers a title bar of
    // ours; the first time without a saved place, where a new window goes
    // (the toolkit's default is one place for every tool window).
    const wxPoint place = GetPosition();
    Move(ownOrNewWindowPosition(this, GetParent(), hasPlace_ ? &place : nullptr));
    hasPlace_ = true;
    Show();
    // Shown, the controls have the fonts they are drawn with and may need
    // more room than the constructor measured: the first layout holds them.
    holdSizerContent(this);
    Raise();
    // As the window manager frames it: the contents whole, the frame on the
    // screen.
    placement_.shown();
    return true;
}

void ToolFrame::getRect(int& x, int& y, int& width, int& height) const
{
    const wxRect frame = placement_.frame();
    x = frame.x;
    y = frame.y;
    width = frame.width;
    height = frame.height;
}

void ToolFrame::setRect(int x, int y, int width, int height)
{
    Move(x, y);
    setFrameSize(this, width, height);
    placement_.placed(wxRect(x, y, width, height));
    hasPlace_ = true;
}

void ToolFrame::restoreGeometry()
{
    restoreWindowGeometry(*this);
    // A size saved smaller than the contents (or by another window
    // manager's decorations) holds them still.
    holdSizerContent(this);
    // A place saved on a larger screen comes inside before the window
    // shows, as a module window's does.
    keepInsideDisplay(this);
}

}  // namespace taviro::gui
