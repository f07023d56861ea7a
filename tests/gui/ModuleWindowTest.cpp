// Module windows on a real (virtual) display: the generic panel of every
// built-in module type, control edits reaching parameters, changes from
// other threads reaching controls on the next idle, the skin on screen,
// and the window's life with its module.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"
#include "support/TestModules.h"
#include "SweptTypes.h"

#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "base/TextUtils.h"
#include "gui/GenericPanel.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/statusbr.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace taviro::test {
namespace {

// Builds module windows and checks them from two sides: a sharded sweep opens the built-in types
// through the factory, while the remaining tests drive PanelProbe, a small module with known
// values. Those tests mostly go through Probed, which opens the probe's window and delivers the
// events a user's edit would cause, so a check reads the parameter after touching the control, or
// the control after touching the parameter. Controls are found by parameter id through
// controlsByParameter(). GuiEnvironment is registered during static initialisation, before the
// tests start, and GoogleTest takes ownership of it, so nothing here deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

namespace Kind = ParameterGUIKind;

// One parameter of each kind the edit tests touch.
class PanelProbe : public Modlet {
public:
    // Ids start at 0 because the sweep's rule for a shown parameter needs an id of at least 0.
    // They are also the keys into controlsByParameter(), and shape's value 2 is passed as text to
    // a window message further down.
    enum Id : int { level, enabled, shape, steps, knob, fader, gain, readout, gate };
    PanelProbe()
    {
        setTypeId("com.taviro.test.PanelProbe");
        assignName("Probe");
        setFlags(ModletFlags::defaults);
        // Value and default differ on purpose here: 2.0 in 0..10 gives the normalised 0.2 that the
        // slider tests start from, while the default text "5" gives the 0.5 that the menu's reset
        // must produce.
        addParameter(new Parameter(this, level, "Level", Kind::slider, true, 2.0, 0.0, 10.0, 0.01, "", 2,
                                   ParameterCurve::linear, "5"));
        addParameter(new Parameter(this, enabled, "Enabled", false, Kind::checkbox, true, ParameterCurve::linear));
        // The range 0..2 has to match the three choices added next, since the value is the index
        // of the chosen entry.
        auto* s = new Parameter(this, shape, "Shape", 0, Kind::choice, true, "", 0, 2, ParameterCurve::linear);
        s->addChoices({"Sine", "Square", "Saw"});
        addParameter(s);
        addParameter(new Parameter(this, steps, "Steps", Kind::textBox, true, 4.0, 0.0, 100.0, 1.0, "", 0,
                                   ParameterCurve::linear));
        addParameter(new Parameter(this, knob, "Knob", Kind::knob, true, 0.5, 0.0, 1.0, 0.01, "", 2,
                                   ParameterCurve::linear));
        addParameter(new Parameter(this, fader, "Fader", Kind::verticalSlider, true, 0.25, 0.0, 1.0, 0.01, "", 2,
                                   ParameterCurve::linear));
        // The value is held as a linear factor (1.0 is 0 dB) but typed in decibels, so this
        // parameter shows whether a text entry passes through the curve.
        addParameter(new Parameter(this, gain, "Gain", Kind::slider, true, 1.0, 0.0, ParameterGain::plus10dB, 0.01,
                                   "dB", 3, ParameterCurve::cubedDecibel));
        // Its text is no number, which the menu test needs for a reset that has nothing to apply.
        addParameter(new Parameter(this, readout, "Readout", std::string("idle"), Kind::label, true, "",
                                   ParameterCurve::linear));
        addParameter(new Parameter(this, gate, "Gate", false, Kind::gateLed, true, ParameterCurve::linear));
    }
    void process() override {}
};

// Gives null both when the module has no window and when its GUI is of another class, because
// dynamic_cast passes null through.
GUIContainer* windowOf(Modlet* m) { return dynamic_cast<GUIContainer*>(m->getGUI()); }

// Null covers two cases, no window and a window whose panel is not the generic one, so callers
// assert on the result before using it.
GUIGeneric* panelOf(Modlet* m)
{
    GUIContainer* w = windowOf(m);
    return w ? dynamic_cast<GUIGeneric*>(w->panel()) : nullptr;
}

// Whether the control is of the class the generic panel builds for kind.
bool controlFits(int kind, wxWindow* c)
{
    // A null control fails in each case, as dynamic_cast then yields null; the static_cast calls
    // run only after that check has passed. Kinds that share a class are told apart by a property:
    // sliders by orientation, text boxes by the multi-line style. A kind without a case here
    // counts as a misfit, so a new kind needs an entry before the sweep accepts it.
    switch (kind) {
    case Kind::slider:
    case Kind::sliderNoText:
        return dynamic_cast<Slider*>(c) && !static_cast<Slider*>(c)->isVertical();
    case Kind::verticalSlider:
        return dynamic_cast<Slider*>(c) && static_cast<Slider*>(c)->isVertical();
    case Kind::checkbox:
        return dynamic_cast<CheckBox*>(c);
    case Kind::choice:
        return dynamic_cast<Choice*>(c);
    case Kind::textBox:
        return dynamic_cast<TextBox*>(c) && !c->HasFlag(wxTE_MULTILINE);
    case Kind::textArea:
        return dynamic_cast<TextBox*>(c) && c->HasFlag(wxTE_MULTILINE);
    case Kind::button:
    case Kind::mediaPoolShortcut:
    case Kind::commandButton:
    case Kind::switchButton:
        return dynamic_cast<TButton*>(c);
    case Kind::toggleButton:
        return dynamic_cast<TToggleButton*>(c);
    case Kind::fileSelector:
        return dynamic_cast<FileSelectorPanel*>(c);
    case Kind::label:
    case Kind::largeLabel:
    case Kind::mediumLabel:
        return dynamic_cast<ChangeableStaticText*>(c);
    case Kind::led:
    case Kind::gateLed:
        return dynamic_cast<LED2*>(c);
    case Kind::knob:
        return dynamic_cast<TKnob*>(c);
    default:
        return false;
    }
}

// The built-in types in eight shards, so each test program run stays
// short. Types with more than 300 shown parameters (the 64 x 64 matrices,
// the FIR and lookup tables, the spectral graphs with a parameter per bin)
// are left out: a generic panel of hundreds or thousands of controls takes
// GTK 3 up to minutes to build (its style matching grows with the number
// of siblings), and those modules are to get panels of their own.
constexpr int shards = 8;
// The limit itself is still built: the sweep skips a type only above 300.
constexpr size_t largestGenericPanel = 300;

// Uses the sweep's id and kind limits but not shownByChoice(), so the count can exceed the number
// of controls the panel holds, never fall below what the sweep expects.
size_t shownParameterCount(Modlet* m)
{
    std::vector<Parameter*> all;
    m->getParameters(all);
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](Parameter* p) {
        return p->getId() >= 0 && p->getGUIKind() >= 1 && p->getGUIKind() <= 19;
    }));
}

// Deals the types out by position: with eight shards, shard 3 takes indexes 3, 11, 19 and so on. A
// type therefore lands in exactly one shard as long as sweptTypes() keeps its order between runs,
// and a type inserted early moves the later ones to other shards.
std::vector<std::string> shardTypes(int shard)
{
    std::vector<std::string> out;
    const std::vector<std::string> all = sweptTypes();
    for (size_t i = 0; i < all.size(); ++i)
        if (static_cast<int>(i % shards) == shard)
            out.push_back(all[i]);
    return out;
}

// A file selector named like a media-pool choice of its module is shown by
// that choice.
bool shownByChoice(Parameter* p, const std::vector<Parameter*>& all)
{
    return p->getGUIKind() == Kind::fileSelector && std::any_of(all.begin(), all.end(), [p](Parameter* q) {
               return q->getGUIKind() == Kind::choice && q->getName() == p->getName() &&
                      (q->hasAttribute(ParameterAttribute::isMediaPoolAudio) ||
                       q->hasAttribute(ParameterAttribute::isMediaPoolMIDI) ||
                       q->hasAttribute(ParameterAttribute::isMediaPoolPVOC));
           });
}

class GenericPanelSweep : public ::testing::TestWithParam<int> {};

TEST_P(GenericPanelSweep, EveryModuleTypeGetsOneControlOfItsKindPerShownParameterInViewAndClosesCleanly)
{
    // Declared before the harness and so destroyed after it: the folder object outlives the
    // harness while the configured base directory points there.
    TempDir folder;
    writeConfigString("Application.baseDir", folder.path);
    Harness h;
    size_t windows = 0;
    for (const std::string& type : shardTypes(GetParam())) {
        SCOPED_TRACE(type);
        Modlet* m = Factory::getInstance()->newInstance(&h.context, type, "");
        ASSERT_NE(m, nullptr);
        // Handed over before the first continue, so a skipped type needs no clean-up of its own in
        // the loop.
        h.adopt(m);
        // Types with a panel of their own are tested with that panel.
        if (shownParameterCount(m) > largestGenericPanel || hasModulePanel(type))
            continue;
        ASSERT_TRUE(m->openGUI(nullptr));
        // Opening must report success for these modules too, though no window results; they do not
        // add to the count checked at the end.
        if (m->getGUIType() != 0) {
            EXPECT_EQ(m->getGUI(), nullptr) << "only modules of GUI type 0 have a module window";
            continue;
        }
        GUIGeneric* panel = panelOf(m);
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(m->isWindowVisible());
        std::vector<Parameter*> all;
        m->getParameters(all);
        size_t shown = 0;
        for (Parameter* p : all) {
            const int kind = p->getGUIKind();
            // Must stay in step with shownParameterCount() in its id and kind limits. The
            // parameters that pass are counted, and the comparison with the map's size after the
            // loop then catches a surplus control, which the lookups alone would miss.
            if (p->getId() < 0 || kind < 1 || kind > 19 || shownByChoice(p, all))
                continue;
            ++shown;
            auto it = panel->controlsByParameter().find(p->getId());
            // Fatal rather than an EXPECT because the iterator is dereferenced right after.
            ASSERT_NE(it, panel->controlsByParameter().end()) << p->getName();
            EXPECT_EQ(it->second.kind, kind) << p->getName();
            EXPECT_TRUE(controlFits(kind, it->second.control)) << p->getName() << " kind " << kind;
            // IsThisEnabled() reads the control's own state; IsEnabled() would also depend on its
            // parents and could hide a mismatch.
            EXPECT_EQ(it->second.control->IsThisEnabled(), p->isActive()) << p->getName();
        }
        EXPECT_EQ(panel->controlsByParameter().size(), shown);
        settle(2);
        // Every control in view, where the display holds the whole window
        // (a panel taller than the display scrolls).
        if (auto* window = dynamic_cast<GUIContainer*>(m->getGUI())) {
            settle(6);
            // The u suffix selects the constructor that takes a display index; a plain 0 could
            // equally be read as a null window pointer. Only the height is compared, and a window
            // exactly as tall as the client area is left out.
            if (window->GetSize().y < wxDisplay(0u).GetClientArea().height)
                for (const std::string& c : controlsOutOfView(window, panel))
                    ADD_FAILURE() << "out of view: " << c;
        }
        // Closing through the module drops the window, so getGUI() is null afterwards; a close
        // from the title bar only hides it.
        m->closeGUI();
        EXPECT_EQ(m->getGUI(), nullptr);
        EXPECT_FALSE(m->isWindowVisible());
        ++windows;
    }
    settle(2);
    // Holds for each shard by itself, since the counter starts at zero in each run of the test: at
    // least eleven windows must have opened and closed. It keeps a shard from passing because
    // nearly everything was skipped.
    EXPECT_GT(windows, 10u) << "most built-in types show a module window";
    removeConfigKey("Application.baseDir");
}

// The end of Range is exclusive, giving 0 to 7, the same values that i % shards can take.
INSTANTIATE_TEST_SUITE_P(Shard, GenericPanelSweep, ::testing::Range(0, shards));

struct Probed {
    Harness h;
    // Relies on h being declared above it: members are initialised in declaration order, and this
    // one is created through the harness.
    PanelProbe* probe = h.add<PanelProbe>();
    GUIContainer* window = nullptr;
    GUIGeneric* panel = nullptr;
    Probed()
    {
        // ASSERT macros return from the function and cannot be used in a constructor. A failed
        // opening is only recorded here, which is why the tests check window or panel for null
        // first.
        EXPECT_TRUE(probe->openGUI(nullptr));
        window = windowOf(probe);
        panel = panelOf(probe);
        settle(3);
    }
    ~Probed()
    {
        // The destructor body runs before the members are destroyed, so the window closes while
        // the harness and the module still exist.
        probe->closeGUI();
        settle(2);
    }
    // at() throws for an id without a control, so a missing control ends the test instead of
    // handing out a null pointer.
    wxWindow* control(int parameterId) { return panel->controlsByParameter().at(parameterId).control; }
    double number(int id)
    {
        double v = 0.0;
        probe->getParameter(id)->getValue(v);
        return v;
    }
    // The event a user's edit of the control sends.
    template <class Event = wxCommandEvent>
    void send(wxWindow* c, wxEventType type, int value = 0)
    {
        Event e(type, c->GetId());
        e.SetEventObject(c);
        e.SetInt(value);
        c->ProcessWindowEvent(e);
    }
};

TEST(GenericPanel, ControlEditsReachTheirParameters)
{
    Probed p;
    ASSERT_NE(p.panel, nullptr);
    // Slider positions 0..255 stand for the normalised value.
    auto* level = static_cast<Slider*>(p.control(PanelProbe::level));
    // 2.0 in 0..10 is 0.2, and 0.2 * 255 is position 51.
    EXPECT_EQ(level->GetValue(), static_cast<int>(0.2 * 255));
    level->SetValue(255);
    p.send(level, wxEVT_SLIDER);
    EXPECT_DOUBLE_EQ(p.number(PanelProbe::level), 10.0);
    double shown = 0.0;
    EXPECT_TRUE(TStringToDouble(p.panel->sliderTextBox(level->GetId())->GetValue().utf8_string(), shown));
    EXPECT_DOUBLE_EQ(shown, 10.0) << "the box beside the slider follows it";
    EXPECT_NE(p.window->GetStatusBar()->GetStatusText(0).Find("Level: "), wxNOT_FOUND);

    // A vertical slider has its maximum at the top.
    auto* fader = static_cast<Slider*>(p.control(PanelProbe::fader));
    // Positions count down from the top, so the value 0.25 sits at 0.75 * 255, cut to 191, and
    // position 0 below means the maximum 1.0.
    EXPECT_EQ(fader->GetValue(), static_cast<int>(0.75 * 255));
    fader->SetValue(0);
    p.send(fader, wxEVT_SLIDER);
    EXPECT_DOUBLE_EQ(p.number(PanelProbe::fader), 1.0);

    auto* check = static_cast<CheckBox*>(p.control(PanelProbe::enabled));
    check->SetValue(true);
    p.send(check, wxEVT_CHECKBOX);
    bool on = false;
    p.probe->getParameter(PanelProbe::enabled)->getValue(on);
    EXPECT_TRUE(on);

    auto* shape = static_cast<Choice*>(p.control(PanelProbe::shape));
    // Checked first because the selection of index 2 needs three entries.
    ASSERT_EQ(shape->GetCount(), 3u);
    shape->SetSelection(2);
    p.send(shape, wxEVT_CHOICE);
    int32_t index = 0;
    p.probe->getParameter(PanelProbe::shape)->getValue(index);
    EXPECT_EQ(index, 2);

    auto* knob = static_cast<TKnob*>(p.control(PanelProbe::knob));
    // The knob uses the same 0..255 scale: 51 / 255 is 0.2.
    knob->SetValue(51);
    p.send(knob, wxEVT_SLIDER);
    EXPECT_NEAR(p.number(PanelProbe::knob), 0.2, 1e-9);
}

TEST(GenericPanel, TextEntriesAreCheckedBeforeTheyReachTheParameter)
{
    Probed p;
    ASSERT_NE(p.panel, nullptr);
    auto* steps = static_cast<TextBox*>(p.control(PanelProbe::steps));
    auto* gainSlider = static_cast<Slider*>(p.control(PanelProbe::gain));
    // Looked up by the slider's window id, not by the parameter id that control() takes.
    TextBox* gainBox = p.panel->sliderTextBox(gainSlider->GetId());
    ASSERT_NE(gainBox, nullptr);
    struct Case {
        TextBox* box;
        const char* text;
        int parameter;
        double expected;  // NaN: unchanged
    };
    // NaN can serve as the marker because it is no value an entry could ask for; it compares
    // unequal to itself, hence the isnan() test in the loop.
    const double unchanged = std::nan("");
    const Case cases[] = {
        {steps, "12", PanelProbe::steps, 12.0},
        {steps, "3.5", PanelProbe::steps, unchanged},   // precision 0 takes whole numbers only
        {steps, "12abc", PanelProbe::steps, unchanged},
        {steps, "", PanelProbe::steps, unchanged},
        {steps, "101", PanelProbe::steps, unchanged},   // above the user maximum
        {gainBox, "-6", PanelProbe::gain, std::pow(10.0, -0.3)},
        {gainBox, "11", PanelProbe::gain, unchanged},  // above +10 dB
        {gainBox, "x", PanelProbe::gain, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Read afresh for each case, as accepted entries carry over: after "12" the refused
        // entries for Steps must leave 12, not the initial 4.
        const double before = p.number(c.parameter);
        // ChangeValue() sends no text event, unlike SetValue(), so only the Enter event sent next
        // can commit the entry.
        c.box->ChangeValue(c.text);
        p.send(c.box, wxEVT_TEXT_ENTER);
        if (std::isnan(c.expected)) {
            EXPECT_DOUBLE_EQ(p.number(c.parameter), before);
            EXPECT_NE(c.box->GetValue(), wxString(c.text)) << "a refused entry shows the value again";
        } else {
            // For "-6" the factor is 10^(-6/20) = 10^-0.3, about 0.501.
            EXPECT_NEAR(p.number(c.parameter), c.expected, 1e-12);
        }
    }
    // A keystroke alone commits nothing.
    steps->ChangeValue("50");
    p.send(steps, wxEVT_TEXT);
    EXPECT_DOUBLE_EQ(p.number(PanelProbe::steps), 12.0);
    // Losing the focus commits.
    p.send(steps, EVT_TEXTBOX_FOCUS_LOST);
    EXPECT_DOUBLE_EQ(p.number(PanelProbe::steps), 50.0);
}

TEST(GenericPanel, ChangesFromAnotherThreadReachTheControlsOnTheNextIdle)
{
    Probed p;
    ASSERT_NE(p.panel, nullptr);
    auto* level = static_cast<Slider*>(p.control(PanelProbe::level));
    auto* check = static_cast<CheckBox*>(p.control(PanelProbe::enabled));
    auto* readout = static_cast<ChangeableStaticText*>(p.control(PanelProbe::readout));
    auto* gate = static_cast<LED2*>(p.control(PanelProbe::gate));
    std::thread other([&] {
        p.probe->setParameter(p.probe->getParameter(PanelProbe::level), 7.5);
        p.probe->setParameter(p.probe->getParameter(PanelProbe::enabled), true);
        p.probe->setParameter(p.probe->getParameter(PanelProbe::readout), std::string("busy"));
        p.probe->setParameter(p.probe->getParameter(PanelProbe::gate), true);
    });
    // Joined before anything is read, so all four changes are certainly made and a control that
    // still shows its old value is waiting for the tick, not for the thread.
    other.join();
    // Queued, not shown: controls change only on the GUI idle tick.
    EXPECT_EQ(level->GetValue(), static_cast<int>(0.2 * 255));
    EXPECT_FALSE(check->GetValue());
    // The argument is the elapsed time in milliseconds; 1000 / 60, about 16.67, is just enough for
    // one update.
    p.window->onGuiIdle(1000.0 / 60.0);
    EXPECT_EQ(level->GetValue(), static_cast<int>(0.75 * 255));
    EXPECT_TRUE(check->GetValue());
    EXPECT_EQ(readout->GetLabel(), "busy");
    EXPECT_TRUE(gate->isLit());

    // Ticks faster than 60 a second wait for their turn.
    std::thread([&] { p.probe->setParameter(p.probe->getParameter(PanelProbe::level), 10.0); }).join();
    p.window->onGuiIdle(1.0);
    EXPECT_EQ(level->GetValue(), static_cast<int>(0.75 * 255));
    // Sixteen alone would fall short of 16.67. The update comes because the 1.0 from the call
    // before still counts, making 17, so elapsed time has to add up across refused ticks.
    p.window->onGuiIdle(16.0);
    EXPECT_EQ(level->GetValue(), 255);
}

TEST(ModuleWindow, ShowsTheSkinOnScreen)
{
    Probed p;
    ASSERT_NE(p.window, nullptr);
    p.window->SetPosition(wxPoint(40, 60));
    const wxImage shot = screenshot(p.window, "module-window-default-skin");
    ASSERT_TRUE(shot.IsOk());
    const wxColour background = Skin::getInstance()->getColour(SkinColour::moduleWindowBackground);
    const wxColour bar = Skin::getInstance()->getColour(21);
    // Compared with a literal colour so that the pixel checks below do not merely hold the skin
    // against itself.
    ASSERT_EQ(background, wxColour(46, 52, 64)) << "the default skin gives module windows their slate colour";
    // A point of the panel's bottom margin and one at the right end of the
    // action bar, both away from any control.
    auto pixelAt = [&](wxWindow* w, wxPoint inside) {
        // Turns a point inside a child window into a point of the image, whose origin is the
        // window's top left corner. With the window at (40, 60) and a child at (40, 90), the
        // child's point (10, 5) is image point (10, 35).
        const wxPoint at = w->GetScreenPosition() + inside - p.window->GetScreenPosition();
        return wxColour(shot.GetRed(at.x, at.y), shot.GetGreen(at.x, at.y), shot.GetBlue(at.x, at.y));
    };
    wxWindow* panel = p.panel;
    EXPECT_EQ(pixelAt(panel, wxPoint(panel->GetSize().x - 3, panel->GetSize().y - 3)), background);
    wxWindow* actions = p.window->actionBar();
    EXPECT_EQ(pixelAt(actions, wxPoint(actions->GetSize().x - 3, actions->GetSize().y / 2)), bar);
}

TEST(ModuleWindow, TitleBarCloseHidesAndDeletingTheModuleClosesTheWindowFirst)
{
    Harness h;
    auto* probe = h.add<PanelProbe>();
    ASSERT_TRUE(probe->openGUI(nullptr));
    GUIContainer* w = windowOf(probe);
    ASSERT_NE(w, nullptr);
    settle(3);
    EXPECT_TRUE(w->IsShown());
    // False means the close is not forced, so the window's handler may refuse it and hide the
    // window instead.
    w->Close(false);
    settle(2);
    EXPECT_EQ(windowOf(probe), w) << "closing from the title bar keeps the window";
    EXPECT_FALSE(w->IsShown());
    EXPECT_FALSE(probe->isWindowVisible());
    // Starts as true so that a getValue() that wrote nothing could not pass for a closed window.
    bool open = true;
    probe->getParameter(ModletParameterId::openUI)->getValue(open);
    EXPECT_FALSE(open);
    ASSERT_TRUE(probe->openGUI(nullptr));
    EXPECT_EQ(windowOf(probe), w) << "opening again shows the same window";
    EXPECT_TRUE(probe->isWindowVisible());
    // The module goes while its window is open (the sanitizer build checks
    // that nothing is used after it is freed and nothing leaks).
    Modlet* removed = h.root.removeModlet(probe->getUniqueName(), true, true);
    ASSERT_EQ(removed, probe);
    delete removed;
    settle(2);
}

TEST(ModuleWindow, HidingInFullScreenLeavesFullScreenFirst)
{
    Probed p;
    ASSERT_NE(p.window, nullptr);
    p.window->ShowFullScreen(true);
    settle(3);
    // The rest proves nothing unless full screen was really reached, so this is fatal.
    ASSERT_TRUE(p.window->IsFullScreen());
    p.window->show(false);
    // The module must report itself hidden at once, while the window's own state is read only
    // after settling.
    EXPECT_FALSE(p.probe->isWindowVisible());
    settle(3);
    EXPECT_FALSE(p.window->IsFullScreen());
    EXPECT_FALSE(p.window->IsShown());
}

TEST(ParameterMenu, EntriesActOnTheControlsParameterByTheControlsNumbering)
{
    Probed p;
    ASSERT_NE(p.panel, nullptr);
    // The menu function takes the control's window id, which is not the parameter id used as the
    // key here.
    const int level = p.panel->controlsByParameter().at(PanelProbe::level).windowId;
    const int readout = p.panel->controlsByParameter().at(PanelProbe::readout).windowId;
    // Level's default text is "5" in 0..10.
    EXPECT_DOUBLE_EQ(runParameterMenuEntry(p.panel, level, ParameterMenuId::reset, true), 0.5);
    EXPECT_DOUBLE_EQ(p.number(PanelProbe::level), 5.0);
    // A default that is no number resets nothing.
    EXPECT_EQ(runParameterMenuEntry(p.panel, readout, ParameterMenuId::reset, false), nothingToShow);
    EXPECT_EQ(runParameterMenuEntry(nullptr, level, ParameterMenuId::reset, true), nothingToShow);
    EXPECT_EQ(runParameterMenuEntry(p.panel, level, 4005, true), nothingToShow) << "outside a slider's entries";
    EXPECT_EQ(runParameterMenuEntry(p.panel, level, ParameterMenuId::sliderRemoveFrom, false), nothingToShow);

    // Links: 4003 removes links to the parameter in a slider's menu but
    // links from it in a choice's.
    Parameter* source = p.probe->getParameter(PanelProbe::knob);
    Parameter* target = p.probe->getParameter(PanelProbe::level);
    ParameterPool* pool = ParameterPool::getInstance();
    ASSERT_TRUE(pool->linkParameters(source, target, nullptr, true));
    // Asks the pool again at each call, so it reflects the menu entry that ran just before.
    auto linked = [&] {
        std::vector<ParameterLinkPair> links;
        pool->getLinks(target, links);
        return !links.empty();
    };
    // This call and the next removal carry the same number, 4003; only the last argument differs.
    // False reads it by the choice's numbering, which looks for links from Level and finds none,
    // and true by the slider's, which removes the link from Knob to Level.
    runParameterMenuEntry(p.panel, level, ParameterMenuId::choiceRemoveFrom, false);  // from Level: none
    EXPECT_TRUE(linked());
    runParameterMenuEntry(p.panel, level, ParameterMenuId::sliderRemoveTo, true);  // to Level
    EXPECT_FALSE(linked());
}

TEST(ModuleWindow, WindowMessagesAreTakenOnlyWithTheirPrefixAtTheStart)
{
    Probed p;
    ASSERT_NE(p.window, nullptr);
    struct Case {
        const char* message;
        bool handled;
    };
    // The two prefixes follow different rules: anything that starts with CONTAINER_ counts as
    // taken, even an unknown name, while CONTAINED_ needs a message that is known after it.
    const Case cases[] = {
        {"CONTAINER_Preset_Add", true}, {"CONTAINER_Unknown", true},   {"xCONTAINER_Preset_Add", false},
        {"CONTAINED_choice_reset", true}, {"CONTAINED_nothing", false}, {"Preset_Add", false},
    };
    const int presetsBefore = static_cast<int>(p.window->presetChoice()->GetCount());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The reset needs a parameter id as text, here "2" for shape; the other messages get
        // "First", which serves as the name for the added preset.
        const std::string argument = std::string(c.message).find("choice_reset") != std::string::npos
                                         ? std::to_string(PanelProbe::shape)
                                         : "First";
        EXPECT_EQ(p.window->handleUIMessage(c.message, argument), c.handled);
    }
    // Exactly one more, although three of the messages contain Preset_Add: the ones with a wrong
    // start or no prefix must have had no effect, besides returning false.
    EXPECT_EQ(static_cast<int>(p.window->presetChoice()->GetCount()), presetsBefore + 1);
    EXPECT_TRUE(p.window->presetChoice()->IsEnabled()) << "the first preset enables the preset choice";
}

}  // namespace
}  // namespace taviro::test
