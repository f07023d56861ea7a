#pragma once
// What the panel tests share: a module's window shown on the display, the
// real pointer and keyboard over its controls (the toolkit's action
// simulator, which drives XTest, and XTest itself for the wheel), and a
// catcher for the messages a panel shows.
#include "GuiTestSupport.h"

#include "ModuleTestSupport.h"

#include "app/AppToolkit.h"
#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "gui/ModuleWindow.h"
#include "settings/ConfigStore.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace taviro::test {

// A module of the given type in a harness of its own, its window opened as
// a user's double click opens it, moved to a known place and raised.
// beforeOpen runs once the module exists (to link sources into it).
template <class Panel>
struct ShownPanel {
    TempDir folder;
    Harness h;
    Modlet* module = nullptr;
    GUIContainer* window = nullptr;
    Panel* panel = nullptr;
    explicit ShownPanel(const std::string& type, int at = 40, const std::function<void(Harness&, Modlet&)>& beforeOpen = {})
    {
        // Other fixtures of a program may put their own window factory in.
        services::setModuleWindowFactory(&moduleWindowFactory());
        writeConfigString("Application.baseDir", folder.path);
        module = h.adopt(Factory::getInstance()->newInstance(&h.context, type, ""));
        if (!module) {
            ADD_FAILURE() << "no module of type " << type;
            return;
        }
        if (beforeOpen)
            beforeOpen(h, *module);
        EXPECT_TRUE(module->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(module->getGUI());
        panel = window ? dynamic_cast<Panel*>(window->panel()) : nullptr;
        if (window) {
            window->Move(at, at);
            window->Raise();
        }
        settle(30);
    }
    ~ShownPanel()
    {
        if (module)
            module->closeGUI();
        settle(2);
        removeConfigKey("Application.baseDir");
    }
    ShownPanel(const ShownPanel&) = delete;
    ShownPanel& operator=(const ShownPanel&) = delete;
    Parameter* parameter(int id) { return module->getParameter(id); }
};

inline wxPoint centreOf(wxWindow* w)
{
    return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
}

inline void clickAt(const wxPoint& p)
{
    wxUIActionSimulator sim;
    sim.MouseMove(p);
    settle(5);
    sim.MouseClick();
    settle(10);
}

inline void click(wxWindow* w) { clickAt(centreOf(w)); }

// Wheel notches over a window (X buttons 4 up, 5 down); negative: down.
inline void wheelOver(wxWindow* w, int notches)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const wxPoint p = centreOf(w);
    XTestFakeMotionEvent(d, -1, p.x, p.y, CurrentTime);
    XFlush(d);
    settle(5);
    const unsigned button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        XFlush(d);
        settle(3);
    }
    XCloseDisplay(d);
    settle(5);
}

// Clicks into the box, replaces its text by typing and presses the end key.
inline void typeInto(wxTextCtrl* box, const char* text, int endKey = WXK_RETURN)
{
    wxUIActionSimulator sim;
    sim.MouseMove(centreOf(box));
    settle(5);
    sim.MouseClick();
    settle(5);
    box->SelectAll();
    sim.Text(text);
    sim.Char(endKey);
    settle(10);
}

// Takes the messages a panel shows instead of showing them.
class MessageCatcher : public AppToolkit {
public:
    MessageCatcher() : previous_(appToolkit()) { setAppToolkit(this); }
    ~MessageCatcher() override { setAppToolkit(previous_); }
    MessageCatcher(const MessageCatcher&) = delete;
    MessageCatcher& operator=(const MessageCatcher&) = delete;
    void showMessage(const std::string&, const std::string& text, int kind) override
    {
        messages.push_back(text);
        kinds.push_back(kind);
    }
    std::vector<std::string> messages;
    std::vector<int> kinds;

private:
    AppToolkit* previous_;
};

}  // namespace taviro::test
