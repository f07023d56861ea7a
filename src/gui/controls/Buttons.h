#pragma once
// The system's own push buttons and the bar they sit on. A button draws
// itself from the skin: a face colour per state and, when the skin has
// them, two small frame images pieced around the face. Both state images
// are drawn once, at the display's pixel density, and painting only copies
// one of them. A click (press and release over the button) is sent as a
// wxEVT_MENU command event with the button's id, so one handler serves a
// menu item and a button of the same id. GUI thread only.
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>

#include <functional>
#include <string>

namespace taviro {

// The content scale factor of the top-level window holding w (1.0 when
// there is none). A test may force the factor every button sees (0 ends
// that).
double contentScaleFactorOf(wxWindow* w);
void setButtonScaleFactorForTests(double scale);

// Pieces the corners and edge tiles of a frame image around target (of
// any size, at least 10 x 10): corners of 5 x 5 from the frame's corners,
// the top and bottom edges from 4-pixel tiles at column 3, the left and
// right edges from 7-pixel tiles at row 6. An empty frame changes
// nothing. Frames smaller than 8 x 13 draw what fits.
void pieceButtonFrame(wxImage& target, const wxImage& frame);

// Modifier bits a button's click carries as its extra long.
namespace ClickModifier {
enum : long { option = 1, command = 2, shift = 4 };
}

class TButton : public wxPanel {
public:
    enum State : int { released = 0, pressed = 2, disabled = 3 };

    // sticky: the button latches, each click flips it.
    TButton(wxWindow* parent, int id, const wxString& label, bool sticky = false);

    // The label as bytes in the C library's multibyte encoding; both state
    // images are drawn again with it.
    void setLabel(const std::string& label);
    // Latches (true) or releases the button and repaints at once.
    void setToggled(bool on);
    void toggle() { setToggled(!isToggled()); }
    bool isToggled() const { return latched_; }
    // The toolkit's result; a disabled button ignores the mouse and shows
    // its disabled image (released face, faded label).
    bool Enable(bool enable = true) override;

    int state() const { return state_; }
    bool isMouseDown() const { return mouseDown_; }
    bool isSticky() const { return sticky_; }
    bool showsArrow() const { return showArrow_; }
    double scaleFactor() const { return scaleFactor_; }
    const wxBitmap& upImage() const { return upImage_; }
    const wxBitmap& downImage() const { return downImage_; }
    const wxBitmap& disabledImage() const { return disabledImage_; }
    const wxFont& labelFont() const { return font_; }

    // Also send the click event (int 1) on the press; the release over the
    // button still sends int 0.
    bool notifyOnPress = false;

protected:
    // A button of exactly this size (not measured from the label).
    TButton(wxWindow* parent, int id, const wxString& label, bool sticky, const wxSize& exactSize, bool arrow);

    virtual void onPaint(wxPaintEvent& e);
    virtual void onMouse(wxMouseEvent& e);

    // Sizes the control from text extents, then makes both images.
    void sizeFromText(int textWidth, int textHeight);
    void makeImages();
    void drawStateImage(int state);
    // Sends the click event; false when the button went away meanwhile.
    bool sendClick(int value, const wxMouseEvent& from);
    // The state a release leaves behind for a latching or plain button.
    void settleAfterRelease();
    bool insideControl(const wxPoint& p) const { return p.x >= 0 && p.x < width_ && p.y >= 0 && p.y < height_; }

    int width_ = 0, height_ = 0;
    double pixelWidth_ = 0.0, pixelHeight_ = 0.0;
    bool latched_ = false;
    bool mouseDown_ = false;
    bool enabled_ = true;
    bool sticky_ = false;
    int state_ = released;
    wxFont font_;
    wxBitmap upImage_, downImage_, disabledImage_;
    double scaleFactor_ = 1.0;
    bool showArrow_ = false;

private:
    void construct(const wxString& label, bool sticky);
    void onCaptureLost(wxMouseCaptureLostEvent& e);
};

// A latching button with one label per state: the off-label on the
// released image, the on-label on the pressed one; as wide as the wider.
class TToggleButton : public TButton {
public:
    TToggleButton(wxWindow* parent, int id, const wxString& offLabel, const wxString& onLabel);
    const wxString& offLabel() const { return offLabel_; }
    const wxString& onLabel() const { return onLabel_; }

private:
    wxString offLabel_, onLabel_;
};

// A button that pops a menu up under itself when clicked. The item chosen
// comes back as the menu's own wxEVT_MENU with the item's id, delivered to
// the button and its parents; the button sends no click of its own.
class TPullUpButton : public TButton {
public:
    // Exactly size, with the pull-up mark; the owner sets menu later.
    TPullUpButton(wxWindow* parent, int id, const wxSize& size, const wxString& label);
    // Measured from the label, no mark, holding menu (owned).
    TPullUpButton(wxWindow* parent, const wxString& label, wxMenu* menu);
    ~TPullUpButton() override;

    // Replaces (and deletes) the menu held; null for none.
    void setMenu(wxMenu* menu);
    wxMenu* menu() const { return menu_; }

protected:
    void onMouse(wxMouseEvent& e) override;

private:
    wxMenu* menu_ = nullptr;
};

// Tests answer a pull-up button's menu here instead of the toolkit's
// modal pop-up (null restores the toolkit's).
using PopupMenuHook = std::function<void(wxWindow* owner, wxMenu* menu, const wxPoint& at)>;
void setPopupMenuHookForTests(PopupMenuHook hook);

// A horizontal bar on the skin's bar colour that lines up controls with 2
// pixels around each, centred vertically, and fits itself to them. A size
// given at construction is the least it takes: controls taller or wider
// than that grow it.
class TToolBar : public wxPanel {
public:
    TToolBar(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize);
    // Adds control (a child of the bar) and returns it.
    wxWindow* addControl(wxWindow* control);

protected:
    wxSize DoGetBestSize() const override;

private:
    void onLeftDown(wxMouseEvent& e);
    wxSize least_;
};

}  // namespace taviro
