// Module windows as a musician meets them: whole tool-bar rows, sliders
// where their values are, the preset choice after Add and the file shown
// once. Run both on a plain virtual display and under a window manager
// (MODLET_TEST_WINDOW_MANAGER, see GuiTestSupport.h), whose decorations
// and size hints change what a frame's size means.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "factory/Factory.h"
#include "gui/GenericPanel.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "media/MediaPool.h"
#include "media/AudioFileLibrary.h"
#include "base/Singleton.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cmath>
#include <functional>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

GUIContainer* windowOf(Modlet* m) { return dynamic_cast<GUIContainer*>(m->getGUI()); }

Modlet* make(Harness& h, const std::string& type)
{
    Modlet* m = Factory::getInstance()->newInstance(&h.context, type, "");
    EXPECT_NE(m, nullptr) << type;
    return m ? h.adopt(m) : nullptr;
}

GUIContainer* open(Modlet* m)
{
    EXPECT_TRUE(m->openGUI(nullptr));
    GUIContainer* w = windowOf(m);
    EXPECT_NE(w, nullptr);
    if (w)
        w->show(true);
    settle(underWindowManager() ? 40 : 20);
    return w;
}

void forEachDescendant(wxWindow* w, const std::function<void(wxWindow*)>& f)
{
    for (wxWindow* c : w->GetChildren()) {
        if (c->IsTopLevel())
            continue;
        f(c);
        forEachDescendant(c, f);
    }
}

// The client area holds the content's best size, and every shown control
// of the two tool-bar rows lies wholly inside it.
void expectWhole(GUIContainer* w, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_NE(w, nullptr);
    const wxSize need = w->GetSizer()->GetMinSize(), have = w->GetClientSize();
    EXPECT_GE(have.x, need.x) << "client " << have.x << "x" << have.y << ", content " << need.x << "x" << need.y;
    EXPECT_GE(have.y, need.y) << "client " << have.x << "x" << have.y << ", content " << need.x << "x" << need.y;
    const wxRect client(w->ClientToScreen(wxPoint(0, 0)), have);
    for (TToolBar* bar : {w->presetBar(), w->actionBar()}) {
        if (!bar)
            continue;
        EXPECT_GE(bar->GetSize().x, bar->GetBestSize().x);
        for (wxWindow* c : bar->GetChildren()) {
            if (!c->IsShown())
                continue;
            const wxRect r = c->GetScreenRect();
            EXPECT_TRUE(client.Contains(r)) << c->GetLabel().utf8_string() << " at " << r.x - client.x << ","
                                            << r.y - client.y << " size " << r.width << "x" << r.height
                                            << " in a client of " << have.x << "x" << have.y;
        }
    }
}

// A fresh media pool knowing the example MIDI file.
struct PoolWithMelody {
    PoolWithMelody()
    {
        VUDA::Factory::getInstance()->load();
        MediaPool::destroyInstance();
        singletons::rearmAll();
        MediaPool::getInstance()->buildFileTypes();
        EXPECT_GE(MediaPool::getInstance()->load(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/midi/melody.mid"), 0);
    }
    ~PoolWithMelody()
    {
        MediaPool::destroyInstance();
        singletons::rearmAll();
    }
};

TEST(WindowFit, ModuleWindowsShowBothToolBarRowsWhole)
{
    PoolWithMelody pool;
    Harness h;
    for (const char* type : {"com.taviro.BiquadFilter", "com.taviro.MidiStepSequencer", "com.taviro.MIDIFilePlayer_1",
                             "com.taviro.Gain", "com.taviro.ADSREnvelope"}) {
        Modlet* m = make(h, type);
        ASSERT_NE(m, nullptr);
        GUIContainer* w = open(m);
        expectWhole(w, type);
        screenshot(w, std::string("fit-") + type + (underWindowManager() ? "-wm" : ""));
        m->closeGUI();
        settle(2);
    }
}

TEST(WindowFit, AReopenedWindowAndASmallSavedSizeHoldTheirContent)
{
    Harness h;
    Modlet* osc = make(h, "com.taviro.Oscillator");
    ASSERT_NE(osc, nullptr);
    expectWhole(open(osc), "first opening");
    osc->closeGUI();
    settle(4);
    expectWhole(open(osc), "reopened");
    osc->closeGUI();
    settle(4);
    // A layout saved with a window smaller than its content.
    Modlet* filter = make(h, "com.taviro.BiquadFilter");
    ASSERT_NE(filter, nullptr);
    filter->setWindowGeometry({100.0f, 100.0f, 200.0f, 60.0f});
    GUIContainer* w = open(filter);
    expectWhole(w, "saved 200 x 60");
    // A larger saved size is kept.
    filter->closeGUI();
    settle(4);
    const wxSize big(700, 500);
    filter->setWindowGeometry({100.0f, 100.0f, float(big.x), float(big.y)});
    w = open(filter);
    ASSERT_NE(w, nullptr);
    EXPECT_GE(w->GetSize().x, big.x - 1);
    EXPECT_GE(w->GetSize().y, big.y - 1);
    filter->closeGUI();
    settle(2);
}

}  // namespace
}  // namespace taviro::test
