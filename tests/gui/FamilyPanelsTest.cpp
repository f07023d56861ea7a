// The family panels under real input: boxes are clicked and typed into
// through the toolkit's action simulator over a shown module window, and
// each edit is checked on the module's parameters or its output. Refused
// bounds keep the pair and say why on the window's status line.
#include "PanelTestSupport.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BoundBoxes.h"
#include "gui/controls/Controls.h"
#include "gui/controls/PeakMeter.h"
#include "gui/panels/audiofile/AudioFileLooper2GUI.h"
#include "gui/panels/control/CounterGUI.h"
#include "gui/panels/control/KeyStrokeGUI.h"
#include "gui/panels/control/XYGUI.h"
#include "gui/panels/filters/ClipGUI.h"
#include "gui/panels/MeterRow.h"
#include "gui/panels/mixing/MatrixGUI2.h"
#include "gui/panels/mixing/MixerGUI.h"
#include "gui/panels/timing/ParameterModulatorGUI.h"
#include "gui/panels/timing/SyncTransportGUI.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaPool.h"
#include "modules/audiofile/AudioFileLooper2.h"
#include "modules/mixing/Matrix2.h"
#include "modules/mixing/Mixer.h"
#include "modules/timing/SyncTransport.h"
#include "gui/panels/timing/VariableGUI.h"
#include "settings/ConfigStore.h"

#include "base/TextUtils.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <wx/bmpbuttn.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <cmath>

namespace taviro::test {
namespace {

// The initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the object, so nothing here may delete it; the constant exists to
// give the call a place to run.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Adds to the shared window fixture the two reads these tests repeat, a parameter as a double and
// the text of the status line. The base class depends on the template argument, so its members
// have to be reached through this->.
template <class Panel>
struct Shown : ShownPanel<Panel> {
    explicit Shown(const std::string& type) : ShownPanel<Panel>(type, 60) {}
    double value(int id)
    {
        // Starts at 0.0, which is what comes back if getValue writes nothing. A test that expects
        // 0.0 should therefore check a value that was different before.
        double v = 0.0;
        this->parameter(id)->getValue(v);
        return v;
    }
    std::string status() const
    {
        // A window without a status bar reads as an empty text, the same as a status line that has
        // been cleared.
        return this->window->GetStatusBar() ? this->window->GetStatusBar()->GetStatusText(0).utf8_string() : "";
    }
};

// The result of getValue is not looked at; false comes back if it writes nothing.
bool boolOf(Parameter* p)
{
    bool v = false;
    p->getValue(v);
    return v;
}

std::string textOf(wxTextCtrl* box) { return box->GetValue().utf8_string(); }

// Runs the check behind the bound boxes without a window. Each row gives a typed text, the bound
// on the other side and whether whole numbers are asked for.
TEST(BoundCheck, RefusesNonNumbersNonFiniteAndOutOfOrderBounds)
{
    struct Case {
        const char* text;
        bool isMinimum;
        double other;
        bool integer;
        BoundRefusal expected;
    };
    // Equal bounds count as out of order, so 16 against 16 is refused from either side. A leading
    // blank is taken, a trailing letter is not. As an integer 99999999999 is beyond 32 bits, and
    // 1e400 is beyond a double (about 1.8e308), so both are refused as numbers before any order is
    // compared, though each would lie on the right side of the other bound.
    const Case cases[] = {
        {"5", true, 16, true, BoundRefusal::none},         {" -3", true, 16, true, BoundRefusal::none},
        {"20", true, 16, true, BoundRefusal::outOfOrder},  {"16", false, 16, true, BoundRefusal::outOfOrder},
        {"16", true, 16, true, BoundRefusal::outOfOrder},  {"7x", true, 16, true, BoundRefusal::notANumber},
        {"2.5", true, 16, true, BoundRefusal::notANumber}, {"99999999999", false, 1, true, BoundRefusal::notANumber},
        {"0.5", true, 1, false, BoundRefusal::none},       {"2", true, 1, false, BoundRefusal::outOfOrder},
        {"1e400", false, 0, false, BoundRefusal::notANumber}, {"inf", false, 0, false, BoundRefusal::notANumber},
        {"nan", true, 1, false, BoundRefusal::notANumber}, {"", true, 1, false, BoundRefusal::notANumber},
    };
    for (const Case& c : cases) {
        // A marker that none of the texts parses to. If it is still there after a refusal, the
        // check has left the caller's value alone.
        double out = -42.0;
        EXPECT_EQ(checkBound(c.text, c.isMinimum, c.other, c.integer, out), c.expected) << c.text;
        if (c.expected != BoundRefusal::none) {
            EXPECT_EQ(out, -42.0) << c.text;
        }
        // The refusal text is empty exactly when nothing was refused, so the text alone can tell a
        // caller whether there is something to show.
        EXPECT_EQ(boundRefusalText(c.expected, c.isMinimum).empty(), c.expected == BoundRefusal::none);
    }
}

TEST(FamilyPanels, CounterBoundsTypedInTheBoxesSetTheCountsRangeAndRefusalsKeepThePair)
{
    // Parameter 0 is the lower bound and parameter 1 the higher one, starting at 1 and 16. The
    // refused entries come first, so the accepted ones at the end also show that a refusal leaves
    // the boxes usable.
    Shown<CounterGUI> o("com.taviro.Counter");
    ASSERT_NE(o.panel, nullptr);
    EXPECT_EQ(textOf(o.panel->lowerBox()), "1");
    EXPECT_EQ(textOf(o.panel->higherBox()), "16");

    // 20 is not below the maximum of 16, so the parameter stays at 1 and the box is written back
    // to the bound in force.
    typeInto(o.panel->lowerBox(), "20");
    EXPECT_EQ(o.value(0), 1.0);
    EXPECT_EQ(textOf(o.panel->lowerBox()), "1");
    EXPECT_NE(o.status().find("below the maximum"), std::string::npos) << o.status();
    typeInto(o.panel->lowerBox(), "7x");
    EXPECT_EQ(o.value(0), 1.0);
    EXPECT_NE(o.status().find("finite number"), std::string::npos) << o.status();
    // 1 equals the minimum still in force, and a maximum has to lie above it, so 16 stays.
    typeInto(o.panel->higherBox(), "1");
    EXPECT_EQ(o.value(1), 16.0);

    typeInto(o.panel->lowerBox(), "5");
    typeInto(o.panel->higherBox(), "7");
    EXPECT_EQ(o.value(0), 5.0);
    EXPECT_EQ(o.value(1), 7.0);
    // The refusals above left a message on the status line; an accepted bound has to clear it.
    EXPECT_TRUE(o.status().empty()) << o.status();
    screenshot(o.window, "counter_panel");

    // Period 1: the count, held at the raised minimum, runs through the
    // new range on the output from the first sample on.
    o.h.feedConstant(o.module, 0, 1.0f);
    // The first sample already steps on from the held 5 to 6, then comes 7, then the wrap back to
    // 5. Eight samples pass the wrap twice, so a bound that is one off at either end would show.
    const std::vector<float> out = o.h.render(o.module, 8, 0);
    EXPECT_EQ(out, (std::vector<float>{6, 7, 5, 6, 7, 5, 6, 7}));
}

TEST(FamilyPanels, ClipBoundsTypedInTheBoxesLimitTheSignal)
{
    Shown<ClipGUI> o("com.taviro.Clip");
    ASSERT_NE(o.panel, nullptr);
    // 2 is refused against the maximum the module starts with, which is why the smaller bounds
    // typed further down are still judged against the untouched pair.
    typeInto(o.panel->lowerBox(), "2");
    EXPECT_NE(o.status().find("below the maximum"), std::string::npos) << o.status();
    typeInto(o.panel->higherBox(), "1e400");
    EXPECT_NE(o.status().find("finite number"), std::string::npos) << o.status();
    typeInto(o.panel->higherBox(), "0.5");
    typeInto(o.panel->lowerBox(), "-0.25");
    EXPECT_DOUBLE_EQ(o.value(0), -0.25);
    EXPECT_DOUBLE_EQ(o.value(1), 0.5);
    screenshot(o.window, "clip_panel");

    // One sample below the range, two inside it and one above: -1 comes out as -0.25 and 2 as 0.5,
    // while 0 and 0.3 pass unchanged. The comparison is exact, so samples inside the range may not
    // be altered even by rounding.
    o.h.feed(o.module, 0, {-1.0f, 0.0f, 0.3f, 2.0f});
    const std::vector<float> out = o.h.render(o.module, 4, 0);
    EXPECT_EQ(out, (std::vector<float>{-0.25f, 0.0f, 0.3f, 0.5f}));
}

TEST(FamilyPanels, ModulatorRangeTypedInTheBoxesSetsTheUserRangeOfModulation)
{
    // The boxes set the user range of parameter 0, not its value, so the checks read getUserMin
    // and getUserMax.
    Shown<ParameterModulatorGUI> o("com.taviro.ParameterModulator");
    ASSERT_NE(o.panel, nullptr);
    Parameter* p = o.parameter(0);
    EXPECT_EQ(textOf(o.panel->minimumBox()), "-1.0");
    // 3 is not below the starting maximum of 1, so the range stays at -1 to 1 and the box shows
    // the old bound again.
    typeInto(o.panel->minimumBox(), "3");
    EXPECT_EQ(p->getUserMin(), -1.0);
    EXPECT_EQ(textOf(o.panel->minimumBox()), "-1.0");
    EXPECT_NE(o.status().find("below the maximum"), std::string::npos) << o.status();
    typeInto(o.panel->maximumBox(), "nan");
    EXPECT_EQ(p->getUserMax(), 1.0);
    // The maximum has to be raised first: against the old maximum of 1 a minimum of 2 would be
    // refused as out of order.
    typeInto(o.panel->maximumBox(), "4");
    typeInto(o.panel->minimumBox(), "2");
    EXPECT_EQ(p->getUserMin(), 2.0);
    EXPECT_EQ(p->getUserMax(), 4.0);
    screenshot(o.window, "parameter_modulator_panel");

    // A range set elsewhere shows in the boxes on the window's refresh.
    ASSERT_TRUE(p->setUserMax(8.0));
    // Stands in for the window's refresh, which hands the panel the ids of the parameters that
    // changed.
    o.panel->parametersChanged({0});
    EXPECT_EQ(textOf(o.panel->maximumBox()), "8.0");
}

TEST(FamilyPanels, VariablePanelSetsRangeValueAndOutputAndOpensForTheSpectralVariables)
{
    // Follows one value through all the places that show it: the parameter, the text box, the
    // slider and the module's output.
    Shown<VariableGUI> o("com.taviro.Variable");
    ASSERT_NE(o.panel, nullptr);
    Parameter* p = o.parameter(0);
    const double min = p->getUserMin(), max = p->getUserMax();
    ASSERT_LT(min, max);

    // A value beyond the range is refused; after raising the maximum it is
    // taken, at single precision.
    typeInto(o.panel->valueBox(), "2");
    EXPECT_NE(o.value(0), 2.0);
    EXPECT_NE(o.status().find("range"), std::string::npos) << o.status();
    // This refusal is about the order of the bounds, the one before it about a value outside the
    // range; the two differ in their status text.
    typeInto(o.panel->minimumBox(), "5");
    EXPECT_EQ(p->getUserMin(), min);
    EXPECT_NE(o.status().find("below the maximum"), std::string::npos) << o.status();
    typeInto(o.panel->maximumBox(), "2");
    EXPECT_EQ(p->getUserMax(), 2.0);
    typeInto(o.panel->valueBox(), "0.3");
    // The value is kept as a float, and 0.3f read back as a double is about 0.3000000119. A
    // comparison with the double 0.3 would fail.
    EXPECT_EQ(o.value(0), static_cast<double>(0.3f));
    // The slider has 255 steps and the cast cuts the fraction off: a normalised 0.15 gives 38.25,
    // shown as 38.
    EXPECT_EQ(o.panel->slider()->GetValue(), static_cast<int>(p->valueToNormalized() * 255.0));
    const std::vector<float> out = o.h.render(o.module, 4, 0);
    EXPECT_EQ(out, (std::vector<float>(4, 0.3f)));

    // The wheel over the slider lowers it, and the value with it.
    const int position = o.panel->slider()->GetValue();
    wheelOver(o.panel->slider(), -2);
    const int now = o.panel->slider()->GetValue();
    EXPECT_LT(now, position);
    // Here the way is reversed: the slider's whole step decides the value. The expected number is
    // therefore worked out from the position reached, and the box must show that same number as
    // text.
    double expected = 0.0;
    p->normalizedToValue(now / 255.0, expected);
    EXPECT_DOUBLE_EQ(o.value(0), expected);
    EXPECT_EQ(textOf(o.panel->valueBox()), doubleToString(expected));
    // The lookup by control id knows the slider but not the text box, which gives null. Code that
    // asks for a control's parameter has to expect that.
    EXPECT_EQ(o.panel->getParameter(o.panel->slider()->GetId()), p);
    EXPECT_EQ(o.panel->getParameter(o.panel->valueBox()->GetId()), nullptr);
    screenshot(o.window, "variable_panel");

    // The same panel class must open for these types as well. Each window closes at the end of its
    // pass, while the first one stays open.
    for (const char* type : {"com.taviro.VariableInt", "com.taviro.FrequencyVariable", "com.taviro.MagnitudeVariable"}) {
        Shown<VariableGUI> other(type);
        EXPECT_NE(other.panel, nullptr) << type;
    }
}

// A bound the shared check takes but the parameter refuses (beyond the
// range a float holds): the box shows the bound in force again and the
// status line says the parameter refused it; the next bound is taken.
TEST(FamilyPanels, ABoundTheParameterRefusesLeavesTheOldBoundShownAndSaysSo)
{
    Shown<VariableGUI> o("com.taviro.Variable");
    ASSERT_NE(o.panel, nullptr);
    Parameter* p = o.parameter(0);
    // One typed bound and the state it must leave behind. The rows run in order on one window, so
    // each starts from the range the row before it left.
    struct Row {
        bool isMinimum;
        const char* typed;
        double min, max;  // the user range after it
        const char* status;  // a part of the status line; empty: cleared
    };
    // 1e39 is a finite double but beyond the largest float, about 3.4e38, so it passes the shared
    // check and fails at the parameter. The repeated row shows that a second refusal in a row
    // behaves like the first, and the 7 after it that the box still takes a bound.
    const Row rows[] = {
        {true, "-1e39", 0.0, 1.0, "The parameter refused the bound"},
        {true, "-5", -5.0, 1.0, ""},
        {false, "1e39", -5.0, 1.0, "The parameter refused the bound"},
        {false, "1e39", -5.0, 1.0, "The parameter refused the bound"},  // the same again
        {false, "7", -5.0, 7.0, ""},
    };
    // The table's expected ranges build on a start of 0 to 1, so the test stops here if the module
    // begins with another range.
    ASSERT_EQ(p->getUserMin(), 0.0);
    ASSERT_EQ(p->getUserMax(), 1.0);
    for (const Row& r : rows) {
        wxTextCtrl* box = r.isMinimum ? o.panel->minimumBox() : o.panel->maximumBox();
        // Read before typing: after a refusal the box must show exactly this text again.
        const std::string before = textOf(box);
        typeInto(box, r.typed);
        EXPECT_EQ(p->getUserMin(), r.min) << r.typed;
        EXPECT_EQ(p->getUserMax(), r.max) << r.typed;
        if (*r.status) {
            EXPECT_EQ(textOf(box), before) << r.typed << ": the bound in force is shown";
            EXPECT_NE(o.status().find(r.status), std::string::npos) << r.typed << ": " << o.status();
        } else {
            // An accepted bound is not reformatted: -5 stays -5 and does not turn into -5.0.
            EXPECT_EQ(textOf(box), r.typed) << "a bound taken stays as typed";
            EXPECT_TRUE(o.status().empty()) << r.typed << ": " << o.status();
        }
    }
}

// Output 0 carries the key's number, output 1 marks a press and output 2 a release, each for a
// single sample. Key events collect while the event loop runs and come out with the next rendered
// block, so each step sends keys, settles and then renders.
TEST(FamilyPanels, KeysTypedIntoTheFocusedKeyStrokePanelComeOutAsTriggersAndNumbers)
{
    Shown<KeyStrokeGUI> o("com.taviro.KeyStroke");
    ASSERT_NE(o.panel, nullptr);
    // One block of the three outputs: number, down, up.
    auto block = [&] { return o.h.render(o.module, o.h.block()); };
    auto silent = [](const std::vector<std::vector<float>>& b) {
        for (const auto& out : b)
            for (float v : out)
                if (v != 0.0f)
                    return false;
        return true;
    };
    // Shows that nothing is pending before the first key, so what follows can only come from the
    // simulated input.
    EXPECT_TRUE(silent(block()));

    wxUIActionSimulator sim;
    sim.MouseMove(o.panel->ClientToScreen(wxPoint(100, 120)));
    settle(5);
    sim.MouseClick();
    settleUntil([&] { return wxWindow::FindFocus() == o.panel; });
    // The test has to stop here without the focus, since the simulated keys would go to another
    // window.
    ASSERT_EQ(wxWindow::FindFocus(), o.panel);
    sim.KeyDown('a');
    settle(10);
    auto b = block();
    // The lower case a arrives as 65, the code of the capital letter. The zero in the second
    // sample shows that the press is a pulse and not a level held while the key is down.
    EXPECT_EQ(b[0][0], 65.0f);
    EXPECT_EQ(b[1][0], 1.0f);
    EXPECT_EQ(b[2][0], 0.0f);
    EXPECT_EQ(b[0][1], 0.0f);
    // A second press of the held key (the keyboard's repeat) gives nothing.
    sim.KeyDown('a');
    settle(10);
    EXPECT_TRUE(silent(block()));
    sim.KeyUp('a');
    settle(10);
    b = block();
    EXPECT_EQ(b[0][0], 65.0f);
    EXPECT_EQ(b[1][0], 0.0f);
    EXPECT_EQ(b[2][0], 1.0f);

    // Two keys within one block: two samples, the lower code first.
    sim.Char('c');
    sim.Char('b');
    settle(10);
    // Both keys were pressed and released since the last block. 66 comes before 67 although c was
    // typed first, so the order follows the code and not the time. Sample 2 is silent again, so
    // each key took one sample.
    b = block();
    EXPECT_EQ(b[0][0], 66.0f);
    EXPECT_EQ(b[0][1], 67.0f);
    EXPECT_EQ(b[2][0], 1.0f);
    EXPECT_EQ(b[2][1], 1.0f);
    EXPECT_EQ(b[0][2], 0.0f);
    screenshot(o.window, "key_stroke_panel");

    // Without the focus the panel takes no key.
    o.window->modeChoice()->SetFocus();
    settle(10);
    sim.Char('d');
    settle(10);
    EXPECT_TRUE(silent(block()));
}

// The XY pad's marker stands out from the pad: in the panel as drawn, the
// marker's box holds pixels far from the background's lightness wherever
// the marker is.
TEST(FamilyPanels, TheXYPadsMarkerStandsOutFromThePad)
{
    Shown<XYGUI> o("com.taviro.XY");
    ASSERT_NE(o.panel, nullptr);
    XYCanvas* pad = o.panel->canvas();
    // The usual luma weights for red, green and blue, giving a lightness from 0 to 255.
    auto light = [](const wxImage& image, int x, int y) {
        return 0.299 * image.GetRed(x, y) + 0.587 * image.GetGreen(x, y) + 0.114 * image.GetBlue(x, y);
    };
    for (const double value : {0.5, 0.0, 0.9}) {
        // Middle, start and near the end of both axes, so that the marker is also looked at close
        // to the pad's edges.
        SCOPED_TRACE(value);
        Harness::set(o.module, 0, value);
        Harness::set(o.module, 1, value);
        o.panel->parametersChanged({0, 1});
        settle(5);
        const wxImage image = screenshot(pad, "xy-marker-" + std::to_string(int(value * 10)));
        ASSERT_TRUE(image.IsOk());
        // The ground is sampled three pixels in from the bottom right corner of the same image, so
        // the test does not depend on the theme's colours.
        const double background = light(image, image.GetWidth() - 3, image.GetHeight() - 3);
        int standing = 0;
        // The searched square starts at the marker's position and is sized from the font height.
        // The loops below stop at the image's edge, since near the end of an axis the square can
        // reach past it.
        const int extent = pad->GetCharHeight() + 4;
        for (int y = pad->markerY(); y < std::min(image.GetHeight(), pad->markerY() + extent); ++y)
            for (int x = pad->markerX(); x < std::min(image.GetWidth(), pad->markerX() + extent); ++x)
                standing += std::abs(light(image, x, y) - background) > 120.0;
        EXPECT_GE(standing, 6) << "pixels of the marker clearly apart from the pad";
    }
}

TEST(FamilyPanels, ClickingAndDraggingOnTheXYPadSetsXAndYAndTheOriginBoxTurnsY)
{
    Shown<XYGUI> o("com.taviro.XY");
    ASSERT_NE(o.panel, nullptr);
    XYCanvas* pad = o.panel->canvas();
    // 0.5 puts the marker at 125, so the full way is 250 pixels on each axis. The numbers further
    // down follow from that.
    EXPECT_EQ(pad->markerX(), 125);
    EXPECT_EQ(pad->markerY(), 125);
    EXPECT_EQ(o.status(), " X: 0.500 Y: 0.500");

    wxUIActionSimulator sim;
    sim.MouseMove(pad->ClientToScreen(wxPoint(50, 200)));
    settle(5);
    sim.MouseDown();
    settle(5);
    // 50 of 250 pixels is 0.2 and 200 of 250 is 0.8. Both are checked while the button is still
    // down, so the press itself sets the values without waiting for the release.
    EXPECT_FLOAT_EQ(static_cast<float>(o.value(0)), 0.2f);
    EXPECT_FLOAT_EQ(static_cast<float>(o.value(1)), 0.8f);
    // Dragging past the pad's edge clamps to it.
    for (wxPoint p : {wxPoint(20, 230), wxPoint(-30, 300)}) {
        sim.MouseMove(pad->ClientToScreen(p));
        settle(3);
    }
    sim.MouseUp();
    settle(5);
    // The last point, -30 and 300, lies outside the range of 0 to 250 on both axes, so X ends at
    // exactly 0 and Y at exactly 1.
    EXPECT_EQ(o.value(0), 0.0);
    EXPECT_EQ(o.value(1), 1.0);
    auto out = o.h.render(o.module, 4);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[1][0], 1.0f);

    // Pressing on the marker and letting go changes nothing.
    sim.MouseMove(pad->ClientToScreen(wxPoint(2, 252)));
    settle(5);
    sim.MouseClick();
    settle(5);
    // The click landed two pixels inside the marker. Taken as a new position it would have made X
    // 2 / 250 = 0.008, so an exact 0 shows that a press on the marker does not move it.
    EXPECT_EQ(o.value(0), 0.0);
    EXPECT_EQ(o.value(1), 1.0);

    click(o.panel->originBox());
    bool bottom = false;
    o.parameter(2)->getValue(bottom);
    EXPECT_TRUE(bottom);
    sim.MouseMove(pad->ClientToScreen(wxPoint(50, 200)));
    settle(5);
    sim.MouseClick();
    settle(5);
    // The same point that gave Y 0.8 before now gives 1 - 0.8 = 0.2, because Y is counted from the
    // bottom.
    EXPECT_FLOAT_EQ(static_cast<float>(o.value(1)), 0.2f);
    screenshot(o.window, "xy_panel");

    // X set elsewhere moves the marker on the window's refresh.
    Harness::set(o.module, 0, 0.333);
    o.panel->parametersChanged({0});
    // 0.333 of 250 is 83.25, which lands on pixel 83.
    EXPECT_EQ(pad->markerX(), 83);
}

TEST(FamilyPanels, TheTransportButtonsSliderAndTempoBoxDriveTheSyncTransport)
{
    Shown<SyncTransportGUI> o("com.taviro.SyncTransport");
    ASSERT_NE(o.panel, nullptr);
    // The cast is unchecked and relies on the type name given above creating this class.
    auto* transport = static_cast<SyncTransport*>(o.module);
    // Lets the transport live through n blocks. A click changes the parameters at once, but the
    // position moves only as blocks pass, so the checks on the transport itself come after a call
    // to this.
    auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            transport->updateListeners();
            o.h.context.advance();
        }
    };
    // Takes a parameter id and hides the function of the same name at the top of the file, which
    // takes the parameter itself.
    auto boolOf = [&](int id) {
        bool v = false;
        o.parameter(id)->getValue(v);
        return v;
    };
    EXPECT_TRUE(o.panel->button(SyncTransportGUI::playButton)->IsEnabled());
    EXPECT_FALSE(o.panel->button(SyncTransportGUI::stopButton)->IsEnabled());

    click(o.panel->button(SyncTransportGUI::playButton));
    EXPECT_TRUE(boolOf(SyncTransport::play));
    EXPECT_EQ(o.status(), "Playing");
    EXPECT_TRUE(o.panel->button(SyncTransportGUI::stopButton)->IsEnabled());
    EXPECT_FALSE(o.panel->button(SyncTransportGUI::playButton)->IsEnabled());
    blocks(200);
    EXPECT_TRUE(transport->isPlaying());
    EXPECT_GT(transport->position(), 0.0);
    // The label and the slider follow on the idle tick.
    o.panel->onIdle(60.0);
    EXPECT_EQ(o.panel->positionLabel()->GetLabel().utf8_string(), std::string(transport->positionTime().text));
    // The slider splits the way from the in point to the out point into 1000 steps and cuts the
    // fraction off, so a quarter of the way reads 250.
    const int expected = static_cast<int>((transport->position() - transport->inPosition()) /
                                          (transport->outPosition() - transport->inPosition()) * 1000.0);
    EXPECT_EQ(o.panel->slider()->GetValue(), expected);

    // Pause, then Stop: the pause is cleared and the next start is at the in point.
    const double reached = transport->position();
    click(o.panel->button(SyncTransportGUI::pauseButton));
    EXPECT_TRUE(boolOf(SyncTransport::pause));
    EXPECT_EQ(o.status(), "Paused");
    click(o.panel->button(SyncTransportGUI::stopButton));
    EXPECT_FALSE(boolOf(SyncTransport::pause));
    EXPECT_FALSE(boolOf(SyncTransport::play));
    EXPECT_EQ(o.status(), "Stopped");
    // The stop has to reach the transport through blocks before Play is clicked again; otherwise
    // the restart would not be tested from a stopped state.
    blocks(2);
    EXPECT_FALSE(transport->isPlaying());
    click(o.panel->button(SyncTransportGUI::playButton));
    blocks(1);
    EXPECT_LT(transport->position(), reached);
    // One block after the restart the position may have moved a little past the in point, hence
    // the margin of 0.1 rather than equality.
    EXPECT_LT(transport->position(), transport->inPosition() + 0.1);

    // The wheel over the slider moves the transport between in and out.
    wheelOver(o.panel->slider(), 4);
    const int at = o.panel->slider()->GetValue();
    EXPECT_GT(at, 0);
    blocks(2);
    // Playing on: two blocks past the place asked for.
    EXPECT_NEAR(transport->position(),
                transport->inPosition() + (transport->outPosition() - transport->inPosition()) * at / 1000.0, 0.05);

    // A tempo above the range is refused; 90 is taken.
    double bpm = 0.0;
    typeInto(o.panel->tempoBox(), "1000");
    o.parameter(SyncTransport::bpm)->getValue(bpm);
    EXPECT_EQ(bpm, 120.0);
    // The refused 1000 is replaced by the tempo in force, written with its decimal.
    EXPECT_EQ(textOf(o.panel->tempoBox()), "120.0");
    typeInto(o.panel->tempoBox(), "90");
    o.parameter(SyncTransport::bpm)->getValue(bpm);
    EXPECT_EQ(bpm, 90.0);

    // The out point typed in quarter notes.
    typeInto(o.panel->outQuarterBox(), "64");
    EXPECT_EQ(transport->outPosition(), 64.0);
    EXPECT_EQ(textOf(o.panel->outQuarterBox()), "64.0");
    click(o.panel->loopBox());
    EXPECT_TRUE(boolOf(SyncTransport::loopMode));
    screenshot(o.window, "sync_transport_panel");
}

TEST(FamilyPanels, MixerStripsSetTheirParametersAndTheMetersFollowAKnownSignal)
{
    Shown<MixerGUI> o("com.taviro.MonoMixer8");
    ASSERT_NE(o.panel, nullptr);
    auto* mixer = static_cast<Mixer*>(o.module);
    EXPECT_EQ(o.panel->strips(), 8);
    EXPECT_FALSE(o.panel->scrolls());
    EXPECT_EQ(o.panel->meterCount(), 2);

    // The mute box of strip 3 and the wheel on its volume slider.
    click(o.panel->muteBox(2));
    bool muted = false;
    o.parameter(Mixer::muteId(2))->getValue(muted);
    EXPECT_TRUE(muted);
    click(o.panel->muteBox(2));
    Slider* volume = o.panel->volumeSlider(0);
    wheelOver(volume, -2);
    const int position = volume->GetValue();
    // The slider runs upside down: position 0 is the full volume and 255 the lowest. Position 51,
    // for example, stands for 1 - 51 / 255 = 0.8.
    EXPECT_NEAR(o.parameter(Mixer::volumeId(0))->valueToNormalized(), 1.0 - position / 255.0, 1e-9);
    EXPECT_NE(o.status().find(o.parameter(Mixer::volumeId(0))->getName()), std::string::npos) << o.status();

    // A constant 0.5 on strip 1: the master meters show the held peak of
    // what the mixer put out.
    o.h.feedConstant(o.module, 0, 0.5f);
    // Rendered over 40 blocks, after which the last sample of each side serves as the peak the
    // meter is expected to hold.
    const auto out = o.h.render(o.module, o.h.block() * 40);
    o.panel->onIdle(20.0);
    for (int side = 0; side < 2; ++side) {
        const float peak = std::fabs(out[static_cast<size_t>(side)].back());
        // Without this a silent output would let the comparisons below pass on two zeros.
        ASSERT_GT(peak, 0.01f);
        EXPECT_EQ(o.panel->meter(side)->dbText()->GetLabel(), holdText(peak)) << side;
        EXPECT_FLOAT_EQ(o.panel->meter(side)->meter()->level, peak) << side;
    }
    // No new block: the meters stay as they were over a pause between
    // blocks, and are at rest once none came for longer than their hold
    // (the host stopped sending blocks).
    const wxString held = o.panel->meter(0)->dbText()->GetLabel();
    o.panel->onIdle(20.0);
    EXPECT_EQ(o.panel->meter(0)->dbText()->GetLabel(), held);
    screenshot(o.window, "mixer_panel");
    // Eleven ticks of 100 come to 1100, and with the 20 before them to 1120, all without a new
    // block; that must outlast the hold.
    for (int i = 0; i < 11; ++i)
        o.panel->onIdle(100.0);
    for (int side = 0; side < 2; ++side) {
        EXPECT_EQ(o.panel->meter(side)->dbText()->GetLabel(), "-oo") << side;
        EXPECT_EQ(o.panel->meter(side)->meter()->level, 0.0f) << side;
    }

    // Strip names come back on the module's refresh commands.
    mixer->setStripName(2, "Drums");
    settle(5);
    // The number at the end of the command is the strip, counted from 0. With eight strips 9 names
    // none, so that command and the bare prefix are answered with false, as not handled.
    EXPECT_TRUE(o.panel->handleUICommand("MIXERGUI_StripNames_Refresh_2", ""));
    EXPECT_EQ(o.panel->stripLabel(2)->GetLabel(), "Drums");
    EXPECT_FALSE(o.panel->handleUICommand("MIXERGUI_StripNames_Refresh_9", ""));
    EXPECT_FALSE(o.panel->handleUICommand("MIXERGUI_", ""));
}

TEST(FamilyPanels, MixerLayoutsFollowTheirStripCountsAndKinds)
{
    {
        Shown<MixerGUI> o("com.taviro.StereoMixer16");
        ASSERT_NE(o.panel, nullptr);
        EXPECT_TRUE(o.panel->scrolls());
        EXPECT_EQ(o.panel->spacing(), 5);
        screenshot(o.window, "mixer_panel_16");
    }
    {
        Shown<MixerGUI> o("com.taviro.MonoMixer24");
        ASSERT_NE(o.panel, nullptr);
        EXPECT_EQ(o.panel->spacing(), 2);
    }
    {
        // This kind has a meter for each of its four channels and no master, pan or solo controls.
        // Their accessors give null, which callers have to check for.
        Shown<MixerGUI> o("com.taviro.MultiGain4");
        ASSERT_NE(o.panel, nullptr);
        EXPECT_EQ(o.panel->meterCount(), 4);
        EXPECT_EQ(o.panel->masterSlider(), nullptr);
        EXPECT_EQ(o.panel->panSlider(0), nullptr);
        EXPECT_EQ(o.panel->soloBox(0), nullptr);
        screenshot(o.window, "multi_gain_panel");
    }
    {
        Shown<MixerGUI> o("com.taviro.MonoITUMixer4");
        ASSERT_NE(o.panel, nullptr);
        EXPECT_EQ(o.panel->meterCount(), 5);
    }
}

TEST(FamilyPanels, ClickingAMatrixCellSwitchesItsCrossPointAndTheFadeBoxItsParameter)
{
    Shown<MatrixGUI2> o("com.taviro.AudioMatrix2_16");
    ASSERT_NE(o.panel, nullptr);
    auto* matrix = static_cast<Matrix2*>(o.module);
    const int n = matrix->getSize();
    MatrixCanvas2* c = o.panel->canvas();
    // Numbers are padded to the width of the largest one: with 16 inputs the first label is a
    // blank and a 1.
    EXPECT_EQ(c->inputLabels()[0], " 1");
    EXPECT_EQ(c->inputLabels()[9], "10");
    EXPECT_EQ(c->outputLabels()[15], "16");

    // Cells are 20 pixels wide and high, and the click goes to the middle. Column 0 and row 0 hold
    // the labels, so a cross-point lies one further on each way: column 3, row 5 is the point at
    // 70, 110 and switches input 2 to output 4.
    auto clickCell = [&](int column, int row) {
        wxUIActionSimulator sim;
        sim.MouseMove(c->ClientToScreen(wxPoint(20 * column + 10, 20 * row + 10)));
        settle(5);
        sim.MouseClick();
        settle(10);
    };
    const int before = matrix->crossPoint(2, 4);
    clickCell(3, 5);
    EXPECT_EQ(matrix->crossPoint(2, 4), before ? 0 : 1);
    int32_t v = 0;
    // Cross-points are numbered input by input, input * n + output. With n = 16 this one is 2 * 16
    // + 4 = 36.
    o.parameter(2 * n + 4)->getValue(v);
    EXPECT_EQ(v, before ? 0 : 1);
    EXPECT_EQ(c->shown(2, 4), v);
    // Labels and the corner switch nothing.
    clickCell(0, 3);
    clickCell(3, 0);
    clickCell(0, 0);
    // Goes over the whole matrix, so a click on a label that switched some other cross-point would
    // show as well as a change to the chosen one.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(matrix->crossPoint(i, k), i == 2 && k == 4 ? v : 0) << i << " " << k;

    ASSERT_NE(o.panel->firstCheckBox(), nullptr);
    EXPECT_EQ(o.panel->secondCheckBox(), nullptr);
    // The fade switch is the parameter right after the n * n cross-points, number 256 for a size
    // of 16.
    bool fades = boolOf(o.parameter(n * n));
    click(o.panel->firstCheckBox());
    EXPECT_NE(boolOf(o.parameter(n * n)), fades);

    // A cross-point switched elsewhere shows after the window's refresh.
    Harness::set(o.module, 7 * n + 1, 1.0);
    o.panel->parametersChanged({7 * n + 1});
    EXPECT_EQ(c->shown(7, 1), 1);
    // A renamed input shows its first two characters after the refresh.
    matrix->setIOName(0, true, "Guitar");
    EXPECT_TRUE(o.panel->handleUICommand("MATRIXGUI_IONames_Refresh", ""));
    EXPECT_EQ(c->inputLabels()[0], "Gu");
    EXPECT_FALSE(o.panel->handleUICommand("MATRIXGUI_Other", ""));
    screenshot(o.window, "matrix_panel");

    for (const char* type : {"com.taviro.AudioMatrix2_64", "com.taviro.AudioMatrix2S_64", "com.taviro.MIDIMatrix2_64"}) {
        Shown<MatrixGUI2> big(type);
        ASSERT_NE(big.panel, nullptr) << type;
        EXPECT_EQ(big.panel->canvas()->outputLabels()[63], "64");
    }
    // Without a name the label is the number counted from 1, so index 4 gives 5, unpadded as a
    // size of 8 needs one digit. A name that is given but empty stays empty and does not fall back
    // to the number.
    EXPECT_EQ(matrixLabel(4, 8, nullptr), "5");
    const std::string shortName = "ab", empty;
    EXPECT_EQ(matrixLabel(0, 8, &shortName), "ab");
    EXPECT_EQ(matrixLabel(0, 8, &empty), "");
}

TEST(FamilyPanels, TheLooperPanelSetsItsParametersAndItsWaveViewTheLoopPoints)
{
    using L = AudioFileLooper2;
    VUDA::Factory::getInstance()->load();
    ASSERT_TRUE(VUDA::Factory::getInstance()->isSndfileLoaded());
    // The pool is shared by the whole process, so the file may be there from an earlier test; that
    // is why alreadyLoaded counts as success below.
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    const std::string tone = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/audio/tone.wav";
    const int loaded = pool->load(tone);
    ASSERT_TRUE(loaded == MediaPool::loaded || loaded == MediaPool::alreadyLoaded) << loaded;
    // Opened after the file went into the pool, because the panel's file list is searched for it
    // straight away.
    Shown<AudioFileLooper2GUI> o("com.taviro.AudioFileLooper2");
    ASSERT_NE(o.panel, nullptr);
    auto* files = dynamic_cast<Choice*>(o.panel->control(0));
    ASSERT_NE(files, nullptr);
    const wxString shortName = wxString::FromUTF8(pool->getShortName(tone));
    const int at = files->FindString(shortName);
    ASSERT_NE(at, wxNOT_FOUND);
    // Setting the selection from code sends no event in wxWidgets, so the choice event is built
    // and sent by hand to make the panel act on it.
    files->SetSelection(at);
    wxCommandEvent chosen(wxEVT_CHOICE, files->GetId());
    chosen.SetEventObject(files);
    files->ProcessWindowEvent(chosen);
    EXPECT_EQ(o.parameter(L::audioFile)->getText(), shortName.utf8_string());

    // The master amplitude: the wheel on its slider, then a decibel value
    // typed in its box, and one beyond its range, which is refused.
    auto* master = dynamic_cast<Slider*>(o.panel->control(2));
    ASSERT_NE(master, nullptr);
    const double before = o.value(L::masterAmplitude);
    wheelOver(master, -3);
    EXPECT_NE(o.value(L::masterAmplitude), before);
    auto* box = dynamic_cast<wxTextCtrl*>(o.panel->control(3));
    typeInto(box, "-6");
    // The box takes decibels while the parameter holds a factor: -6 dB is 10 to the power of -0.3,
    // about 0.501.
    EXPECT_NEAR(o.value(L::masterAmplitude), std::pow(10.0, -6.0 * 0.05), 1e-9);
    EXPECT_EQ(master->GetValue(), static_cast<int>(o.parameter(L::masterAmplitude)->valueToNormalized() * 255.0));
    typeInto(box, "500");
    EXPECT_NEAR(o.value(L::masterAmplitude), std::pow(10.0, -6.0 * 0.05), 1e-9);
    // After the refusal the box shows the decibels worked back from the factor still in force.
    EXPECT_EQ(textOf(box), doubleToString(20.0 * std::log10(o.value(L::masterAmplitude))));

    // The wheel on the interpolation list picks the next entry.
    auto* interpolation = dynamic_cast<Choice*>(o.panel->control(13));
    int32_t mode = 0;
    o.parameter(L::interpolation)->getValue(mode);
    // The wheel turns towards the entry before, or towards the next one if the first is chosen.
    // That way there is an entry to move to whatever the module starts with.
    wheelOver(interpolation, mode > 0 ? 1 : -1);
    int32_t now = 0;
    o.parameter(L::interpolation)->getValue(now);
    EXPECT_EQ(now, mode > 0 ? mode - 1 : mode + 1);
    screenshot(o.window, "looper_panel");

    // "Edit loop points" opens the wave view on the file; markers moved
    // there set the loop.
    click(o.panel->control(9));
    WaveViewFrame* frame = o.panel->waveFrame();
    ASSERT_NE(frame, nullptr);
    settle(10);
    ASSERT_NE(frame->waveLayer(), nullptr);
    EXPECT_TRUE(frame->waveLayer()->hasData());
    EXPECT_TRUE(frame->GetTitle().EndsWith(" / " + shortName)) << frame->GetTitle();
    // Calls the handler the panel offers the wave view, in place of dragging the markers. The
    // frames 100 and 2000 must arrive as the in and out points unchanged.
    o.panel->waveViewRegionChanged(frame->view(), 100, 2000);
    int32_t in = 0, out = 0;
    o.parameter(L::inPoint)->getValue(in);
    o.parameter(L::outPoint)->getValue(out);
    EXPECT_EQ(in, 100);
    EXPECT_EQ(out, 2000);
    screenshot(frame, "looper_wave_view");
    frame->Close(true);
    // wxWidgets deletes a closed frame later, from the event loop, so the loop has to run before
    // the panel can be seen to have let go of it. The local frame pointer must not be used from
    // here on.
    settle(10);
    EXPECT_EQ(o.panel->waveFrame(), nullptr);
}

}  // namespace
}  // namespace taviro::test
