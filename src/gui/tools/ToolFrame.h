#pragma once
// The frame every tool window of the main window stands on: its geometry
// is restored from "<windowName>.x|y|w|h" when it is built and stored when
// it goes, and closing it only hides it (the main window shows it again
// with its contents unchanged). GUI thread.
#include "app/AppToolkit.h"

#include "gui/WindowPlacement.h"

#include <wx/frame.h>

#include <string>

namespace taviro::gui {

class ToolFrame : public wxFrame, public GeometryWindow {
public:
    // name is the toolkit window name and the stem of the geometry keys.
    ToolFrame(wxWindow* parent, const wxString& title, const std::string& name, const wxSize& size);
    ~ToolFrame() override;

    // Shows a hidden window and raises it, hides a shown one; true when it
    // is shown afterwards.
    bool toggle();
    // Hidden, it keeps the frame it had for the rectangle it saves.
    bool Show(bool show = true) override;

    // ---- GeometryWindow ----
    std::string windowName() const override { return GetName().utf8_string(); }
    bool isMaximizedFrame() const override { return IsMaximized(); }
    void getRect(int& x, int& y, int& width, int& height) const override;
    void setRect(int x, int y, int width, int height) override;

private:
    Placement placement_{this};
    // Given a place: restored from the settings, or shown before.
    bool hasPlace_ = false;

protected:
    // Call at the end of a subclass's constructor, once the sizers know the
    // size the contents need.
    void restoreGeometry();
};

}  // namespace taviro::gui
