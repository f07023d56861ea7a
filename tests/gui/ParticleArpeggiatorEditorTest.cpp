// The particle arpeggiator's panel on a shown module window: its view
// steps the simulation on the window's idle calls, so with the window open
// held particles land and the module sends notes; closing the window ends
// the sounding notes. A drag over the view (the real pointer) turns it.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"
#include "modules/midifilter/MIDITestSupport.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/panels/midisequence/ParticleArpeggiatorGUI.h"
#include "modules/midisequence/MIDIParticleArpegiator.h"
#include "settings/ConfigStore.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/slider.h>
#include <wx/uiaction.h>

#include <set>

namespace taviro::test {
namespace {

struct Counted {
    int ons = 0, offs = 0;
    std::set<int> sounding;
};

void count(const BlockResult& r, Counted& c)
{
    for (const MIDIEvent& e : r.midi[0]) {
        if (e.isNoteOn()) {
            ++c.ons;
            c.sounding.insert(e.data1);
        } else if (e.isNoteOff()) {
            ++c.offs;
            c.sounding.erase(e.data1);
        }
    }
}

// The window as the X server shows it (the GL view included), read from
// the screen; this program runs alone on the display.
wxImage screenShot(wxWindow* w, const std::string& name)
{
    settle(10);
    Display* d = XOpenDisplay(nullptr);
    wxImage image;
    if (!d)
        return image;
    const wxPoint at = w->GetScreenPosition();
    const wxSize size = w->GetSize();
    XImage* x = XGetImage(d, DefaultRootWindow(d), at.x, at.y, static_cast<unsigned>(size.x),
                          static_cast<unsigned>(size.y), AllPlanes, ZPixmap);
    if (x) {
        image.Create(size.x, size.y);
        for (int j = 0; j < size.y; ++j)
            for (int i = 0; i < size.x; ++i) {
                const unsigned long px = XGetPixel(x, i, j);
                image.SetRGB(i, j, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
            }
        XDestroyImage(x);
    }
    XCloseDisplay(d);
    std::error_code ec;
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR, ec);
    image.SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    return image;
}

TEST(ParticleArpeggiatorEditor, WithItsWindowOpenLandingParticlesBecomeNotesAndClosingEndsThem)
{
    TempDir folder;
    Harness h;
    services::setModuleWindowFactory(&moduleWindowFactory());
    writeConfigString("Application.baseDir", folder.path);
    auto* module = dynamic_cast<MIDIParticleArpegiator*>(
        h.adopt(Factory::getInstance()->newInstance(&h.context, "com.taviro.MidiParticleArpegiator", "")));
    ASSERT_NE(module, nullptr);
    Counted c;
    for (int i = 0; i < 50; ++i)
        count(runBlock(h.context, *module), c);
    EXPECT_EQ(c.ons, 0) << "nothing sounds before the view exists";

    ASSERT_TRUE(module->openGUI(nullptr));
    auto* window = dynamic_cast<GUIContainer*>(module->getGUI());
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<MIDIParticleArpegiatorGUI*>(window->panel());
    ASSERT_NE(panel, nullptr);
    window->Move(40, 40);
    window->Raise();
    settle(30);

    // About two seconds of idle calls at 60 a second, with audio blocks in between.
    for (int tick = 0; tick < 120; ++tick) {
        window->onGuiIdle(1000.0 / 60.0);
        gui::pumpToolkit();
        for (int b = 0; b < 11; ++b)
            count(runBlock(h.context, *module), c);
        wxMilliSleep(16);
    }
    EXPECT_GT(c.ons, 5);
    for (int note : c.sounding)
        EXPECT_LT(note, 64) << "only the slots in use sound";
    EXPECT_GT(panel->canvas()->paints(), 5);

    // A drag over the view turns the scene.
    MIDIParticleArpegiatorGLCanvas* view = panel->canvas();
    wxUIActionSimulator sim;
    sim.MouseMove(view->ClientToScreen(wxPoint(150, 150)));
    settle(5);
    sim.MouseDown();
    settle(5);
    for (int x = 160; x <= 220; x += 10) {
        sim.MouseMove(view->ClientToScreen(wxPoint(x, 150)));
        settle(3);
    }
    sim.MouseUp();
    settle(5);
    EXPECT_NE(view->rotation()[1], 0.0f);
    view->Refresh(false);
    const wxImage shot = screenShot(panel, "particle-arpeggiator-panel");
    ASSERT_TRUE(shot.IsOk());
    // The ball, lit green (0, 1, 0.5), fills a disc of the view; particles
    // resting on it in front cover a share that depends on timing.
    int ball = 0;
    const wxPoint origin = view->GetPosition();
    for (int y = 0; y < view->GetSize().y; ++y)
        for (int x = 0; x < view->GetSize().x; ++x) {
            const int r = shot.GetRed(origin.x + x, origin.y + y), g = shot.GetGreen(origin.x + x, origin.y + y),
                      b = shot.GetBlue(origin.x + x, origin.y + y);
            ball += r < 60 && g > 90 && g > b + 20 ? 1 : 0;
        }
    EXPECT_GT(ball, 250);

    // A flow changed elsewhere moves its slider at the next idle.
    Parameter* flow = module->getParameter(MIDIParticleArpegiator::flowId);
    module->setParameter(flow, 100.0);
    module->fireParameterUpdate(flow, true);
    window->onGuiIdle(100.0);
    auto* slider = dynamic_cast<wxSlider*>(panel->control(MIDIParticleArpegiator::flowId));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetValue(), 255);

    module->closeGUI();
    settle(5);
    count(runBlock(h.context, *module), c);
    EXPECT_TRUE(c.sounding.empty()) << "closing the window ends the sounding notes";
    const int ons = c.ons;
    for (int i = 0; i < 50; ++i)
        count(runBlock(h.context, *module), c);
    EXPECT_EQ(c.ons, ons);
    removeConfigKey("Application.baseDir");
}

}  // namespace
}  // namespace taviro::test
