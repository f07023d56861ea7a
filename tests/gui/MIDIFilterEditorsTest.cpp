// The MIDI filter selection panel with the real pointer over a shown module
// window: its tool bar buttons, the range dialog and the item check boxes
// change the items, and the filter routes the next block's events by them.
#include "PanelTestSupport.h"
#include "ModuleTestSupport.h"
#include "modules/midifilter/MIDITestSupport.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/panels/midifilter/MIDIFilterGUI.h"
#include "gui/panels/midifilter/MIDIRemapperGUI.h"
#include "settings/ConfigStore.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <wx/uiaction.h>

namespace taviro::test {
namespace {

// A module of the given type with a scripted MIDI source on its input and its window open. Tests
// act on panel, the user's side, and check with item, value and passed, the module's side. window
// and panel are borrowed and stay null when a cast fails, so tests assert panel first.
template <class Panel>
struct EditorWindow {
    TempDir folder;
    Harness h;
    Modlet* module = nullptr;
    GUIContainer* window = nullptr;
    Panel* panel = nullptr;
    MIDISource source;
    explicit EditorWindow(const std::string& type)
    {
        services::setModuleWindowFactory(&moduleWindowFactory());
        writeConfigString("Application.baseDir", folder.path);
        module = h.adopt(Factory::getInstance()->newInstance(&h.context, type, ""));
        source.init(&h.context, h.context.getDSPInfo());
        connect(source, 0, *module, 0);
        EXPECT_TRUE(module->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(module->getGUI());
        panel = window ? dynamic_cast<Panel*>(window->panel()) : nullptr;
        if (window) {
            window->Move(40, 40);
            window->Raise();
        }
        settle(30);
    }
    ~EditorWindow()
    {
        module->closeGUI();
        settle(2);
        removeConfigKey("Application.baseDir");
    }
    // Reads the module's parameter and not the check box, so a match shows that a click got
    // through. The module must have a parameter with this id.
    bool item(int id)
    {
        bool v = false;
        module->getParameter(id)->getValue(v);
        return v;
    }
    int value(int id)
    {
        int32_t v = 0;
        module->getParameter(id)->getValue(v);
        return v;
    }
    // The first data bytes of what leaves on the first output.
    std::vector<int> passed(const std::vector<int>& controllers, uint8_t status = 0xB0)
    {
        // Each call replaces the script and runs one block. The second data byte is 64 and not 0,
        // because a note-on with velocity 0 counts as a note-off.
        source.script.clear();
        for (int c : controllers)
            source.script.push_back(midi(status, static_cast<uint8_t>(c), 64));
        BlockResult r = runBlock(h.context, *module);
        std::vector<int> out;
        for (const MIDIEvent& e : r.midi[0])
            out.push_back(e.data1);
        return out;
    }
};
using FilterWindow = EditorWindow<MIDIFilterGUI>;
using RemapperWindow = EditorWindow<MIDIRemapperGUI>;

// What the range dialog's driver does: choose and press OK, or Cancel.
int rangeFrom = 0, rangeTo = 0;
// Orders and report of driveRange, which gets nothing but the dialog: the test sets the orders
// before the click that opens it, and clears rangeSeen before the first run so that true
// afterwards proves it opened.
bool rangeCancel = false, rangeSeen = false;

// Runs as the modal hook while the range dialog is open. It has to end by pressing OK or Cancel,
// so that the dialog closes and the test goes on.
void driveRange(ModalDialog* d)
{
    auto* range = dynamic_cast<SelectRangeDialog*>(d);
    ASSERT_NE(range, nullptr);
    rangeSeen = true;
    settle(10);
    EXPECT_EQ(range->fromChoice()->GetSelection(), 0);
    EXPECT_EQ(range->toChoice()->GetSelection(), static_cast<int>(range->toChoice()->GetCount()) - 1);
    screenshot(range, "select-range-dialog");
    range->fromChoice()->SetSelection(rangeFrom);
    range->toChoice()->SetSelection(rangeTo);
    click(rangeCancel ? range->cancelButton() : range->okButton());
}

TEST(MIDIFilterEditor, ToolBarButtonsRangeDialogAndCheckBoxesChooseWhatTheFilterPasses)
{
    FilterWindow o("com.taviro.MIDICCFilter");
    ASSERT_NE(o.panel, nullptr);
    // The difference of 128 means 129 items: 0 to 127 for the controllers and item 128 besides.
    EXPECT_EQ(o.panel->lastItemId() - o.panel->firstItemId(), 128);
    EXPECT_EQ(o.panel->firstItemId(), o.panel->buttonId(0) + 4);
    // Item 128 is left alone by Unselect all and Inverse selection, so its starting value is kept
    // to compare with.
    const bool extra = o.item(128);

    click(o.panel->button(1));  // Unselect all
    for (int i = 0; i < 128; ++i)
        ASSERT_FALSE(o.item(i)) << i;
    EXPECT_EQ(o.item(128), extra);
    EXPECT_TRUE(o.passed({1, 7, 100}).empty());

    // From the eleventh entry to the sixth selects items 5 to 10 only.
    rangeFrom = 10;
    // Entries count from 0, so 10 is the eleventh, and the two ends may come in either order.
    rangeTo = 5;
    rangeCancel = false;
    rangeSeen = false;
    setModalHookForTests(&driveRange);
    click(o.panel->button(3));
    setModalHookForTests(nullptr);
    EXPECT_TRUE(rangeSeen);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(o.item(i), i >= 5 && i <= 10) << i;
    EXPECT_EQ(o.passed({4, 5, 7, 10, 11}), (std::vector<int>{5, 7, 10}));

    // Cancel changes nothing.
    rangeFrom = 0;
    // The whole range is chosen before Cancel, so item 0, unselected so far, would turn on if the
    // choice were applied.
    rangeTo = 128;
    rangeCancel = true;
    setModalHookForTests(&driveRange);
    click(o.panel->button(3));
    setModalHookForTests(nullptr);
    EXPECT_FALSE(o.item(0));

    // The item's own check box.
    click(o.panel->checkBox(2));
    EXPECT_TRUE(o.item(2));
    EXPECT_TRUE(o.panel->checkBox(2)->GetValue());
    EXPECT_EQ(o.passed({2, 3}), (std::vector<int>{2}));

    // Items 2 and 5 to 10 are on before this click, so afterwards 2 and 7 are off and 3 is on.
    click(o.panel->button(2));  // Inverse selection
    EXPECT_FALSE(o.item(2));
    EXPECT_FALSE(o.item(7));
    EXPECT_TRUE(o.item(3));
    EXPECT_EQ(o.item(128), extra);
    EXPECT_EQ(o.passed({2, 3, 7}), (std::vector<int>{3}));

    click(o.panel->button(0));  // Select all
    EXPECT_EQ(o.passed({2, 7}), (std::vector<int>{2, 7}));

    // A change made elsewhere shows at the window's next idle.
    Parameter* p = o.module->getParameter(9);
    // Select all left item 9 on, so this is a real change.
    o.module->setParameter(p, false);
    o.module->fireParameterUpdate(p, true);
    o.window->onGuiIdle(100.0);
    EXPECT_FALSE(o.panel->checkBox(9)->GetValue());
    EXPECT_TRUE(screenshot(o.window, "midi-cc-filter-panel").IsOk());
}

TEST(MIDIFilterEditor, ChannelFiltersHaveSixteenRows)
{
    FilterWindow o("com.taviro.MidiChannelFilter");
    ASSERT_NE(o.panel, nullptr);
    ASSERT_NE(o.panel->checkBox(15), nullptr);
    // Control ids count from the first item and parameters from 0, so the sixteenth row maps to
    // parameter 15. A tool bar button has no parameter.
    EXPECT_EQ(o.panel->getParameter(o.panel->firstItemId() + 15), o.module->getParameter(15));
    EXPECT_EQ(o.panel->getParameter(o.panel->buttonId(0)), nullptr);
}

TEST(MIDIRemapperEditor, AnEntryChosenWithTheWheelRemapsTheNextBlockAndResetAllRestoresTheIdentity)
{
    RemapperWindow o("com.taviro.MIDICCRemapperMulti");
    ASSERT_NE(o.panel, nullptr);
    EXPECT_EQ(o.panel->firstEntryId(), o.panel->resetButtonId() + 1);
    EXPECT_EQ(o.panel->lastEntryId(), o.panel->resetButtonId() + 128);
    EXPECT_EQ(o.window->lastControlId(), o.panel->lastEntryId());
    EXPECT_EQ(o.passed({7, 11}), (std::vector<int>{7, 11}));
    o.panel->showEntry(7);
    settle(10);
    wheelOver(o.panel->entryChoice(7), -4);  // four entries down: 7 becomes 11
    EXPECT_EQ(o.value(7), 11);
    EXPECT_EQ(o.panel->entryChoice(7)->GetSelection(), 11);
    // 7 and 11 now share the target 11, and both events are kept.
    EXPECT_EQ(o.passed({7, 11, 12}), (std::vector<int>{11, 11, 12}));
    EXPECT_TRUE(screenshot(o.window, "midi-cc-remapper-multi-panel").IsOk());

    click(o.panel->resetButton());
    EXPECT_EQ(o.value(7), 7);
    EXPECT_EQ(o.panel->entryChoice(7)->GetSelection(), 7);
    EXPECT_EQ(o.passed({7}), (std::vector<int>{7}));
}

TEST(MIDIRemapperEditor, TheNoteRemappersOctaveLinkBoxSpreadsAnEntryToItsOctavesAndTheListsFollow)
{
    RemapperWindow o("com.taviro.MIDINoteRemapperMulti");
    ASSERT_NE(o.panel, nullptr);
    ASSERT_NE(o.panel->extraBox(0), nullptr);
    // One id more than the controller remapper has: the link box follows the 128 entries and
    // counts as row 128.
    EXPECT_EQ(o.window->lastControlId(), o.panel->resetButtonId() + 129);
    o.panel->showEntry(128);
    settle(10);
    click(o.panel->extraBox(0));
    bool link = false;
    o.module->getParameter(128)->getValue(link);
    ASSERT_TRUE(link);
    o.panel->showEntry(60);
    settle(10);
    // Two down raises 60 to 62, and the link gives the notes whole octaves away the same shift: 48
    // to 50, 120 to 122.
    wheelOver(o.panel->entryChoice(60), -2);
    EXPECT_EQ(o.value(60), 62);
    EXPECT_EQ(o.value(48), 50);
    EXPECT_EQ(o.value(120), 122);
    o.window->onGuiIdle(100.0);
    EXPECT_EQ(o.panel->entryChoice(48)->GetSelection(), 50);
    EXPECT_EQ(o.passed({48, 60}, 0x90), (std::vector<int>{50, 62}));

    // Reset puts the entries back but leaves the link switched on.
    click(o.panel->resetButton());
    EXPECT_EQ(o.value(48), 48);
    o.module->getParameter(128)->getValue(link);
    EXPECT_TRUE(link);
}

}  // namespace
}  // namespace taviro::test
