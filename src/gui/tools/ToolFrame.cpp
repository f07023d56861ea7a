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
    return true;
}

void ToolFrame::getRect(int& x, int& y, int& width, int& height) const
{
    GetPosition(&x, &y);
    GetSize(&width, &height);
}

void ToolFrame::setRect(int x, int y, int width, int height) { SetSize(x, y, width, height); }

void ToolFrame::restoreGeometry() { restoreWindowGeometry(*this); }

}  // namespace taviro::gui
