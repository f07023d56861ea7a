#pragma once
// What module windows and their panels speak through: a window with a
// saved rectangle (ModletGUI), the window a panel is built in
// (PanelWindow), a module's editor panel (ContainedGUI), a panel whose
// controls stand for parameters (ControlListener) and whoever wants to
// hear which parameter the user just edited. GUI thread only.
#include "core/ModletTypes.h"

#include <set>
#include <string>

class wxWindow;
class wxFrame;

namespace taviro {

class Modlet;
class Parameter;

// Returned by value functions of controls and dialogs when nothing changed.
inline constexpr double nothingToShow = 1.7976931348623157e308;

class ModletGUI {
public:
    virtual ~ModletGUI() = default;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual int getX() = 0;
    virtual int getY() = 0;
    // Where a window with the saved rectangle g opens; useDefault is set
    // (never cleared) when the caller should choose the place.
    virtual void getScreenPosition(const WindowGeometry& g, int& x, int& y, bool& useDefault);
    // The live rectangle, kept and returned.
    virtual WindowGeometry* readGeometry();
    // Refused (false) for a point on no display, y < 20, or no size at all.
    virtual bool setGeometry(const WindowGeometry& g);
    virtual bool isVisibleGUI() const { return visible_; }
    virtual void setVisibleGUI(bool show) { (void)show; }

protected:
    WindowGeometry geometry_;
    bool visible_ = false;
};

class ParameterUpdateCallback {
public:
    virtual ~ParameterUpdateCallback() = default;
    // The parameter the user just changed through a panel (null: none).
    virtual void parameterEdited(Parameter* parameter) = 0;
};

class ControlListener {
public:
    virtual ~ControlListener() = default;
    // The parameter bound to the control with that window id, or null.
    virtual Parameter* getParameter(int windowId) = 0;
};

// The window a module's panel is built in, as the panel sees it.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    // The next window id for a control of a panel built in this window.
    virtual int nextControlId() = 0;
    // The window as a frame: the panel's parent and status line.
    virtual wxFrame* panelFrame() = 0;
};

class ContainedGUI {
public:
    virtual ~ContainedGUI() = default;
    // Refreshes the controls of these ids (all >= 0).
    virtual void parametersChanged(const std::set<int>& ids) { (void)ids; }
    virtual void setUpdateCallback(ParameterUpdateCallback* callback) { updateCallback_ = callback; }
    // Tells the learn target and propagates the value (links, window).
    virtual void reportParameterEdit(Modlet* module, Parameter* parameter);
    virtual void titleChanged(const std::string& title) { (void)title; }
    virtual void onIdle(double elapsedMs) { (void)elapsedMs; }
    // A "CONTAINED_" window message without its prefix; true when handled.
    virtual bool handleUICommand(const std::string& command, const std::string& argument)
    {
        (void)command;
        (void)argument;
        return false;
    }
    // Sets the parameter from a control's normalised value, writes it to
    // the status line of statusFrame (may be null) and reports the edit.
    virtual void applyControlValue(Modlet* module, Parameter* parameter, wxFrame* statusFrame, double normalized);
    virtual void setFocus();
    // The panel as a window (every panel is one).
    virtual wxWindow* asWindow() = 0;

protected:
    ParameterUpdateCallback* updateCallback_ = nullptr;
    wxWindow* focusWindow_ = nullptr;
};

// Gives the window the skin's module window background, unless the skin
// leaves it at the default colour.
void applySkinBackground(wxWindow* window);
// The file name in the resources' "images" folder; path is left unchanged
// when there is no such file.
void getBundleImagePath(const std::string& fileName, std::string& path);
// Resets the control's parameter to its default text when that is a number
// inside the user range; returns the new normalised value, or
// nothingToShow.
double resetParameterToDefault(ControlListener* listener, int windowId);
// Whether any display contains the point.
bool pointOnDisplay(int x, int y);

// The style of every floating frame (module windows, monitors, tool
// windows, the frames editors open beside them): base with no task-bar
// entry, a tool window unless the configuration asks for no floating
// windows, and kept above the window it is made for. The window manager
// sees that parent (or the host's window around an editor) as the frame's
// owner, so a click there never buries the frame.
long floatingFrameStyle(long base);
// The small frames editors open beside a module window.
long editorFrameStyle();

}  // namespace taviro
