/*
 * Places module windows on the displays, carries a panel's edits to the parameter, and supplies
 * skin and frame-style helpers. A saved rectangle enters through setGeometry, and
 * getScreenPosition turns a rectangle into an opening point or asks the caller to choose one. An
 * edit from a control goes through applyControlValue, which stores the value, shows it in the
 * status line and then calls reportParameterEdit to notify the listeners. Resetting to the default
 * takes a separate route, through the parameter's owner.
 */
#include "gui/GuiInterfaces.h"

#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "base/TextUtils.h"
#include "gui/skin/Skin.h"

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/window.h>

#include <filesystem>

namespace taviro {

bool pointOnDisplay(int x, int y) { return wxDisplay::GetFromPoint(wxPoint(x, y)) != wxNOT_FOUND; }

namespace {

// The top of the work area of the highest display that spans the column
// x (of the first display when none does).
int workAreaTop(int x)
{
    int top = 0;
    bool found = false;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
        const wxDisplay display(i);
        const wxRect geometry = display.GetGeometry(), area = display.GetClientArea();
        // Both edges are inclusive: a display at x 0 that is 1920 wide spans columns 0 to 1919.
        // Where stacked displays share the column, the smallest top wins.
        if ((x >= geometry.x && x <= geometry.GetRight()) && (!found || area.y < top)) {
            top = area.y;
            found = true;
        }
    }
    // With no display at all the result is 0, since display 0 could not be asked for its area.
    return found || wxDisplay::GetCount() == 0 ? top : wxDisplay(0u).GetClientArea().y;
}

}  // namespace

void ModletGUI::getScreenPosition(const WindowGeometry& g, int& x, int& y, bool& useDefault)
{
    x = static_cast<int>(g.x);
    y = static_cast<int>(g.y);
    // An x of -1 alone marks the position as unset, whatever y is; 0 counts as unset only when
    // both coordinates are 0.
    if (g.x == -1.0f || (g.x == 0.0f && g.y == 0.0f)) {
        x = -1;
        y = -1;
    }
    // Also catches fractions that the casts truncated, such as -1.5 and -1.2.
    if (x == -1 && y == -1) {
        useDefault = true;
        return;
    }
    // Below the top of the work area, as below the menu bar on the Mac: a
    // window at the top edge stays there (a row kept free of our own took
    // it 25 pixels lower at every opening).
    if (const int top = workAreaTop(x); y < top)
        y = top;
    if (pointOnDisplay(x, y))
        return;
    // The top left corner is on no display, so a point 20 pixels inside the right edge is tried: x
    // -300 with width 400 tests 80, which keeps a window hanging off the left side where it was.
    if (pointOnDisplay(static_cast<int>(static_cast<float>(x) + g.width - 20.0f), y))
        return;
    x = -1;
    y = -1;
    useDefault = true;
}

WindowGeometry* ModletGUI::readGeometry()
{
    geometry_.x = static_cast<float>(getX());
    geometry_.y = static_cast<float>(getY());
    geometry_.width = static_cast<float>(getWidth());
    geometry_.height = static_cast<float>(getHeight());
    return &geometry_;
}

bool ModletGUI::setGeometry(const WindowGeometry& g)
{
    // One positive dimension is enough to pass the size test. A refusal leaves the stored
    // rectangle as it was.
    if (!pointOnDisplay(static_cast<int>(g.x), static_cast<int>(g.y)) || g.y < 20.0f ||
        (g.width <= 0.0f && g.height <= 0.0f))
        return false;
    geometry_ = g;
    return true;
}

void ContainedGUI::reportParameterEdit(Modlet* module, Parameter* parameter)
{
    if (!module || !parameter)
        return;
    // The callback hears of published parameters only, while the module's update is fired for
    // every parameter.
    if (parameter->isPublished() && updateCallback_)
        updateCallback_->parameterEdited(parameter);
    module->fireParameterUpdate(parameter, true);
}

void ContainedGUI::applyControlValue(Modlet* module, Parameter* parameter, wxFrame* statusFrame, double normalized)
{
    if (!module || !parameter)
        return;
    double v = 0.0;
    parameter->normalizedToValue(normalized, v);
    parameter->setValue(v);
    // wxFrame asserts when status text is set without a status bar, so the bar is checked as well
    // as the frame. The text is fetched after setValue so that it can reflect the new value.
    if (statusFrame && statusFrame->GetStatusBar()) {
        std::string text;
        module->getDisplayText(parameter, text);
        statusFrame->SetStatusText(wxString::FromUTF8(parameter->getName() + ": " + text), 0);
    }
    reportParameterEdit(module, parameter);
}

void ContainedGUI::setFocus()
{
    if (focusWindow_)
        focusWindow_->SetFocus();
}

void applySkinBackground(wxWindow* window)
{
    if (!window)
        return;
    Skin* skin = Skin::getInstance();
    if (!skin)
        return;
    const ColourRGBA& c = skin->getColourRGBA(SkinColour::moduleWindowBackground);
    const ColourRGBA& d = skin->defaultColour();
    // A skin that explicitly names the default colour is treated like one that sets none.
    if (c.r != d.r || c.g != d.g || c.b != d.b || c.a != d.a)
        window->SetBackgroundColour(skin->getColour(SkinColour::moduleWindowBackground));
}

void getBundleImagePath(const std::string& fileName, std::string& path)
{
    const std::string& resources = Skin::resourcesFolder();
    if (resources.empty() || fileName.empty())
        return;
    // Passing an error code keeps a failing lookup from throwing; it then counts as no file.
    std::error_code ec;
    const std::filesystem::path candidate = std::filesystem::path(resources) / "images" / fileName;
    if (std::filesystem::exists(candidate, ec))
        path = candidate.string();
}

double resetParameterToDefault(ControlListener* listener, int windowId)
{
    Parameter* p = listener ? listener->getParameter(windowId) : nullptr;
    if (!p)
        return nothingToShow;
    double v = 0.0;
    // Both ends of the user range are accepted. The number serves only for this check; the owner
    // is given the text itself.
    if (!TStringToDouble(p->getDefaultText(), v) || v < p->getUserMin() || v > p->getUserMax())
        return nothingToShow;
    ParameterSource* owner = p->getOwner();
    if (!owner)
        return nothingToShow;
    owner->setParameter(p, p->getDefaultText());
    owner->fireParameterUpdate(p, true);
    return p->valueToNormalized();
}

long floatingFrameStyle(long base)
{
    long style = base | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT;
    int noFloating = 0;
    readConfigInt(ConfigKey::noFloatingWindows, noFloating);
    // Only the value 1 drops the tool window style. Floating on the parent stays in either case,
    // and wxWidgets requires such a frame to have a parent.
    if (noFloating != 1)
        style |= wxFRAME_TOOL_WINDOW;
    return style;
}

long editorFrameStyle() { return floatingFrameStyle(wxDEFAULT_FRAME_STYLE); }

}  // namespace taviro
