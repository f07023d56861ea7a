#pragma once
// A panel that slides out beside a top-level window and back. Here it is a
// floating tool frame next to the window's left edge that shows and hides
// with toggle; the content window is moved into it and fills it. Created
// closed; the first toggle places it beside the window and opens it. A
// drawer whose parent is no top-level window has nowhere to go: toggling
// it shows nothing. GUI thread only.
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/weakref.h>

namespace taviro {

class Drawer : public wxEvtHandler {
public:
    // Gaps between the drawer and the window's top and bottom.
    static constexpr int edgeOffset = 20;

    Drawer() = default;
    // width x height is the content's size; a height taller than the
    // parent's client area becomes that height less 40. The title names
    // the frame.
    Drawer(wxWindow* parent, int width, int height, const wxString& title);
    ~Drawer() override;

    // content: shown in the drawer (not owned; moved into it, and given
    // back to its earlier parent when the drawer goes).
    void setContent(wxWindow* content);
    // Opens a closed drawer, closes an open one; the content is sized to
    // the drawer. Returns the result of laying the content out.
    virtual bool toggle();

    bool isOpen() const;
    wxSize contentSize() const;
    wxWindow* contentWindow() const { return contentWindow_; }
    // The frame that stands for the drawer; null without a parent window.
    wxFrame* drawerFrame() const { return frame_; }
    // Where the screen leaves no room beside the window (a maximised one),
    // the drawer lies over the window's left edge, and then this many
    // pixels below the window's top at least, where its tool bar is.
    void keepClearOfTop(int pixels) { clearTop_ = pixels; }

private:
    void placeBesideParent();

    wxWeakRef<wxFrame> frame_;
    wxWeakRef<wxWindow> contentWindow_;
    wxWeakRef<wxWindow> contentHome_;
    bool needsAttach_ = true;
    wxWeakRef<wxWindow> parentWindow_;
    wxSize requested_;
    int clearTop_ = 0;

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(Drawer);
};

}  // namespace taviro
