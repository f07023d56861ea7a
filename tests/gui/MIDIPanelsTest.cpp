// The note-on value list's panel and the MIDI monitors' panel on a real
// (virtual) display: typed bounds and lists reach the module, refused
// bounds are shown again, and both panels follow parameter changes made
// elsewhere through the window's update queue.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"

#include "base/TextUtils.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/panels/midiconvert/MIDIPanels.h"
#include "settings/ConfigStore.h"

namespace taviro::test {
namespace {

// gtest must know the environment before RUN_ALL_TESTS, which the initialization of this constant
// takes care of. gtest owns and deletes the object, so the pointer is never deleted here.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// A module of the given type with its window open. The tests send events straight to the controls,
// so the window needs no set place on the screen. Changes go two ways: from a control to the
// module at once through send, and from the module to the panel in drain.
template <class Panel>
struct Opened {
    TempDir folder;
    Harness h;
    Modlet* module = nullptr;
    GUIContainer* window = nullptr;
    Panel* panel = nullptr;
    int idsBefore = 0;
    explicit Opened(const std::string& type)
    {
        writeConfigString("Application.baseDir", folder.path);
        module = h.adopt(Factory::getInstance()->newInstance(&h.context, type, ""));
        EXPECT_TRUE(module->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(module->getGUI());
        panel = window ? dynamic_cast<Panel*>(window->panel()) : nullptr;
        settle(3);
    }
    ~Opened()
    {
        module->closeGUI();
        settle(2);
        removeConfigKey("Application.baseDir");
    }
    Parameter* parameter(int id) { return module->getParameter(id); }
    // Parameter updates wait in the window's queue; a test that changes the module must call this
    // before it reads a control.
    void drain() { window->onGuiIdle(100.0); }
};

// Delivers the event as the control itself would, with its id, its object and, for a text control,
// its text. ProcessWindowEvent returns after the handlers have run, so the module can be checked
// on the next line.
void send(wxWindow* w, wxEventType type)
{
    wxCommandEvent e(type, w->GetId());
    e.SetEventObject(w);
    if (auto* text = dynamic_cast<wxTextCtrl*>(w))
        e.SetString(text->GetValue());
    w->ProcessWindowEvent(e);
}

bool boolOf(Parameter* p)
{
    bool v = false;
    p->getValue(v);
    return v;
}

using ListPanel = Opened<MIDINoteOnToValueListGUI>;

TEST(NoteOnToValueListPanel, BothVariantsGetThePanelWithThreeConsecutiveIdsAndTheUserRange)
{
    for (const char* type : {"com.taviro.MIDINoteOnToValueList", "com.taviro.MIDINoteOnToValueList1"}) {
        SCOPED_TRACE(type);
        ListPanel o(type);
        ASSERT_NE(o.panel, nullptr);
        EXPECT_EQ(o.panel->GetName(), "panel");
        EXPECT_EQ(o.panel->maximumId(), o.panel->minimumId() + 1);
        EXPECT_EQ(o.panel->valuesId(), o.panel->minimumId() + 2);
        EXPECT_EQ(o.window->lastControlId(), o.panel->valuesId());
        // Compared through doubleToString, so the test holds however a double is written.
        EXPECT_EQ(o.panel->minimumBox()->GetValue(), wxString(doubleToString(0.0)));
        EXPECT_EQ(o.panel->maximumBox()->GetValue(), wxString(doubleToString(1.0)));
        EXPECT_TRUE(o.panel->valuesBox()->IsMultiLine());
    }
}

TEST(NoteOnToValueListPanel, BoundsAreTakenOnlyWhenTheyStayOnTheirSideOfTheOtherBound)
{
    struct Case {
        bool minimum;
        wxEventType event;
        const char* typed;
        double min, max;  // the user range afterwards
        bool shownAgain;  // the box goes back to the bound in force
    };
    const Case cases[] = {
        {true, wxEVT_TEXT_ENTER, "0.25", 0.25, 1.0, false},
        {true, EVT_TEXTBOX_FOCUS_LOST, "-2", -2.0, 1.0, false},
        {true, wxEVT_TEXT_ENTER, "1", 0.0, 1.0, true},      // equal to the maximum
        {true, wxEVT_TEXT_ENTER, "5", 0.0, 1.0, true},      // above it
        {true, EVT_TEXTBOX_FOCUS_LOST, "abc", 0.0, 1.0, true},
        {false, wxEVT_TEXT_ENTER, "7.5", 0.0, 7.5, false},
        {false, EVT_TEXTBOX_FOCUS_LOST, "0", 0.0, 1.0, true},  // equal to the minimum
        {false, wxEVT_TEXT_ENTER, "-1", 0.0, 1.0, true},
        {false, wxEVT_TEXT_ENTER, "", 0.0, 1.0, true},
    };
    // A new module for each case, so that each starts from the range 0 to 1 and a refused bound
    // leaves just that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ListPanel o("com.taviro.MIDINoteOnToValueList");
        ASSERT_NE(o.panel, nullptr);
        TextBox* box = c.minimum ? o.panel->minimumBox() : o.panel->maximumBox();
        box->ChangeValue(c.typed);
        send(box, c.event);
        Parameter* mod = o.parameter(0);
        EXPECT_DOUBLE_EQ(mod->getUserMin(), c.min);
        EXPECT_DOUBLE_EQ(mod->getUserMax(), c.max);
        // A bound taken keeps the text as typed, such as 0.25; a refused one, such as a minimum of
        // 5, gives way to the bound in force, here 0 as doubleToString writes it.
        const wxString expected = c.shownAgain ? wxString(doubleToString(c.minimum ? c.min : c.max)) : wxString(c.typed);
        EXPECT_EQ(box->GetValue(), expected);
    }
}

TEST(NoteOnToValueListPanel, EditingTheListSetsValuesAndEnterWritesALineBreakAtTheCaret)
{
    ListPanel o("com.taviro.MIDINoteOnToValueList");
    ASSERT_NE(o.panel, nullptr);
    TextBox* box = o.panel->valuesBox();
    Parameter* values = o.parameter(1);

    box->ChangeValue("1;2;3");
    send(box, wxEVT_TEXT);
    EXPECT_EQ(values->getText(), "1;2;3");

    box->SetInsertionPoint(2);
    // Enter arrives as an event and not as a character, so the panel has to put in the line break
    // itself, at caret position 2 behind the semicolon, and pass the new text on to the parameter.
    send(box, wxEVT_TEXT_ENTER);
    EXPECT_EQ(box->GetValue(), "1;\n2;3");
    EXPECT_EQ(values->getText(), "1;\n2;3");

    box->ChangeValue("4");
    // No wxEVT_TEXT was sent for the 4, so leaving the box has to store the text too.
    send(box, EVT_TEXTBOX_FOCUS_LOST);
    EXPECT_EQ(values->getText(), "4");
}

TEST(NoteOnToValueListPanel, FollowsValuesAndUserRangeChangedElsewhereKeepingTheCaret)
{
    ListPanel o("com.taviro.MIDINoteOnToValueList");
    ASSERT_NE(o.panel, nullptr);
    TextBox* box = o.panel->valuesBox();
    box->ChangeValue("1;2");
    send(box, wxEVT_TEXT);
    // Replacing the text of a text control moves its caret, so the panel must put it back to 2.
    box->SetInsertionPoint(2);

    Parameter* values = o.parameter(1);
    o.module->setParameter(values, std::string("1;2;3;4"));
    o.module->fireParameterUpdate(values, true);
    Parameter* mod = o.parameter(0);
    ASSERT_TRUE(mod->setUserMax(3.0));
    ASSERT_TRUE(mod->setUserMin(-0.5));
    // The next value the module sets queues "Modulation" for the window.
    o.module->setParameter(mod, 0.5);
    o.drain();

    EXPECT_EQ(box->GetValue(), "1;2;3;4");
    EXPECT_EQ(box->GetInsertionPoint(), 2);
    EXPECT_EQ(o.panel->minimumBox()->GetValue(), wxString(doubleToString(-0.5)));
    EXPECT_EQ(o.panel->maximumBox()->GetValue(), wxString(doubleToString(3.0)));
    // The remembered bounds are the new ones: a minimum between them is taken.
    o.panel->minimumBox()->ChangeValue("2");
    // 2 would be refused against the old maximum of 1 and fits below the new one of 3.
    send(o.panel->minimumBox(), wxEVT_TEXT_ENTER);
    EXPECT_DOUBLE_EQ(mod->getUserMin(), 2.0);
}

using MonitorPanel = Opened<MIDIMonitorGUI>;

TEST(MIDIMonitorPanel, EveryMonitorTypeShowsItsTextAndDrivesFreezeAndClear)
{
    for (const char* type : {"com.taviro.MIDIMonitor", "com.taviro.MIDIMonitor.Passthrough", "com.taviro.MIDIMonitor2",
                             "com.taviro.MIDIMonitor2.Passthrough"}) {
        SCOPED_TRACE(type);
        MonitorPanel o(type);
        ASSERT_NE(o.panel, nullptr);
        EXPECT_EQ(o.panel->activityBox()->GetValue(), wxString::FromUTF8(o.parameter(1)->getText()));
        EXPECT_FALSE(o.panel->freezeBox()->GetValue());

        // SetValue changes the box without an event, so the click's event is sent by hand.
        o.panel->freezeBox()->SetValue(true);
        send(o.panel->freezeBox(), wxEVT_CHECKBOX);
        EXPECT_TRUE(boolOf(o.parameter(0)));

        // The clear button reports as a menu command, not as wxEVT_BUTTON, and sets parameter 2.
        send(o.panel->clearButton(), wxEVT_MENU);
        EXPECT_TRUE(boolOf(o.parameter(2)));
    }
}

TEST(MIDIMonitorPanel, FollowsTheActivityTextAndFreeze)
{
    MonitorPanel o("com.taviro.MIDIMonitor2");
    ASSERT_NE(o.panel, nullptr);
    EXPECT_EQ(o.panel->activityBox()->GetValue(), "nothing");

    std::string text;
    // Forty lines joined by line breaks, with none before the first or after the last.
    for (int i = 0; i < 40; ++i)
        text += (i ? "\n" : "") + std::string("Chn:  1 Note On ( 60 -   C5): ") + std::to_string(i);
    Parameter* activity = o.parameter(1);
    o.module->setParameter(activity, text);
    o.module->fireParameterUpdate(activity, true);
    Parameter* freeze = o.parameter(0);
    o.module->setParameter(freeze, true);
    o.module->fireParameterUpdate(freeze, true);
    // One drain delivers both updates, and the freeze does not hold back the text that came with
    // it.
    o.drain();
    settle(5);

    EXPECT_EQ(o.panel->activityBox()->GetValue(), wxString(text));
    EXPECT_TRUE(o.panel->freezeBox()->GetValue());
    const wxImage shot = screenshot(o.panel, "midi-monitor2-panel");
    ASSERT_TRUE(shot.IsOk());
}

}  // namespace
}  // namespace taviro::test
