// The module window's tool bars at work: the sync source choice following
// the instance's sources, the presets menu's commands and its two
// dialogs, and MIDI learn from switching on to a link in the parameter
// pool. Dialogs run their modal loops, answered by synthetic clicks.
#include "GuiTestSupport.h"
#include "WhileModal.h"
#include "ModuleTestSupport.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "core/Sync.h"
#include "gui/GenericPanel.h"
#include "gui/HostServices.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "core/CoreServices.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/ParameterPropertiesDialog.h"
#include "gui/dialogs/PresetDialogs.h"
#include "parameters/MIDIParamsSource.h"

#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>

#include <cmath>
#include <functional>

namespace taviro::test {
namespace {

// Runs during static initialization, so the environment is registered before main reaches
// RUN_ALL_TESTS. GoogleTest owns the object from here on and deletes it; nothing in this file may
// free it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

namespace Id = ModuleWindowId;
namespace Kind = ParameterGUIKind;

// Catches message boxes for as long as it lives. The old toolkit is read in the initializer list,
// before the constructor body installs this one, and the destructor puts it back. Two catchers
// must therefore end in the reverse order of their creation, as locals do. Only the text is kept,
// not the title or the flags.
class MessageCatcher : public AppToolkit {
public:
    MessageCatcher() : previous_(appToolkit()) { setAppToolkit(this); }
    ~MessageCatcher() override { setAppToolkit(previous_); }
    void showMessage(const std::string&, const std::string& text, int) override { messages.push_back(text); }
    std::vector<std::string> messages;

private:
    AppToolkit* previous_;
};

// Sends the control's own id as a menu event, which is what clickId uses for a TButton.
// ProcessWindowEvent runs the handlers before it returns, so the effects can be checked on the
// next line.
void click(wxWindow* w)
{
    wxCommandEvent e(wxEVT_MENU, w->GetId());
    e.SetEventObject(w);
    w->ProcessWindowEvent(e);
}

// Picks the event by the control's class: a TButton gets wxEVT_MENU, anything else a wxEVT_BUTTON.
// The ASSERT leaves only this helper when the id is not found; the calling test or dialog callback
// goes on after it.
void clickId(wxWindow* parent, int id)
{
    wxWindow* b = parent->FindWindow(id);
    ASSERT_NE(b, nullptr) << id;
    if (dynamic_cast<TButton*>(b)) {
        click(b);
        return;
    }
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(b);
    b->ProcessWindowEvent(e);
}

// A menu entry or tool bar button of the window, as the user picks it.
void command(GUIContainer* w, int id)
{
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(w);
    w->ProcessWindowEvent(e);
}

// SetSelection alone raises no event in wxWidgets, so the choice event is sent by hand, with the
// item in its int as a real pick would carry it.
void choose(Choice* c, int item)
{
    c->SetSelection(item);
    wxCommandEvent e(wxEVT_CHOICE, c->GetId());
    e.SetEventObject(c);
    e.SetInt(item);
    c->ProcessWindowEvent(e);
}

// A source for the sync row that does no work. Its source name is the module's unique name, so the
// text expected in the choice is the name given to the constructor.
class ClockSource : public Modlet, public SyncSource {
public:
    explicit ClockSource(const char* name)
    {
        setTypeId("com.taviro.test.ClockSource");
        assignName(name);
        setOwner(this);
    }
    std::string getSyncSourceName() const override { return Modlet::getUniqueName(); }
    void process() override {}
};

// The module most windows here are opened on. The two parameters differ in the flag after the
// control kind: level is published and hidden is not, which the MIDI learn test relies on. Passing
// ModletFlags::defaults alone leaves out followsSync, and with it the sync row.
class Follower : public Modlet {
public:
    enum Id : int { level, hidden };
    explicit Follower(uint32_t flags = ModletFlags::defaults | ModletFlags::followsSync)
    {
        setTypeId("com.taviro.test.Follower");
        assignName("Follower");
        setFlags(flags);
        addParameter(new Parameter(this, level, "Level", Kind::slider, true, 0.5, 0.0, 1.0, 0.01, "", 2,
                                   ParameterCurve::linear));
        addParameter(new Parameter(this, hidden, "Hidden", Kind::slider, false, 0.5, 0.0, 1.0, 0.01, "", 2,
                                   ParameterCurve::linear));
    }
    void process() override {}
};

// Keeps a module's window open for one scope. The module must outlive it, so tests declare it
// after the Harness, and the window is then closed before the modules go. A nested scope is used
// where something has to be checked after closing.
template <class M>
struct Opened {
    M* module;
    GUIContainer* window = nullptr;
    explicit Opened(M* m) : module(m)
    {
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor. If the GUI is no GUIContainer, window is null and the test cannot use it.
        EXPECT_TRUE(m->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(m->getGUI());
        settle(2);
    }
    ~Opened()
    {
        module->closeGUI();
        settle(2);
    }
    // Reads the rows in order as UTF-8, with "None" at 0. Only for windows that have a sync
    // choice: syncChoice() is null for a module that does not follow sync, and it is not checked
    // here.
    std::vector<std::string> syncItems() const
    {
        std::vector<std::string> out;
        for (unsigned i = 0; i < window->syncChoice()->GetCount(); ++i)
            out.push_back(window->syncChoice()->GetString(i).utf8_string());
        return out;
    }
};

TEST(SyncRow, ListsTheInstancesSourcesAndFollowsTheirComingAndGoing)
{
    // The harness comes first, so that it is destroyed last. Clock A is registered before the
    // window opens and Clock B while it is open, which covers both the first filling of the list
    // and its later updates.
    Harness h;
    auto* a = h.add<ClockSource>("Clock A");
    h.context.syncSources.addSyncSource(a, a);
    auto* follower = h.add<Follower>();
    {
        Opened<Follower> w(follower);
        ASSERT_NE(w.window->syncChoice(), nullptr);
        EXPECT_EQ(w.syncItems(), (std::vector<std::string>{"None", "Clock A"}));
        EXPECT_EQ(w.window->syncChoice()->GetSelection(), 0);
        EXPECT_TRUE(w.window->syncChoice()->IsShown());

        auto* b = h.add<ClockSource>("Clock B");
        h.context.syncSources.addSyncSource(b, b);
        EXPECT_EQ(w.syncItems(), (std::vector<std::string>{"None", "Clock A", "Clock B"}));
        // The cast picks the Modlet base of an object that has two bases. The renamed source keeps
        // its row: "Master" stands at 1, where "Clock A" was, and Clock B stays at 2.
        NameChangeBroadcaster::getInstance()->broadcast(static_cast<Modlet*>(a), "Clock A", "Master");
        EXPECT_EQ(w.syncItems(), (std::vector<std::string>{"None", "Master", "Clock B"}));

        // Choosing a source makes the module follow it and tells the instance.
        h.context.clearEvents();
        // The rows are now None 0, Master 1 and Clock B 2, so item 2 must lead to b. The events
        // were cleared just before, so the one redrawCanvas counted below comes from this choice
        // alone.
        choose(w.window->syncChoice(), 2);
        EXPECT_EQ(follower->getSyncSource(), b);
        EXPECT_EQ(b->listenerCount(), 1u);
        EXPECT_EQ(h.context.countEvents(ModletEvent::redrawCanvas), 1u);

        // The refresh of the Sync Source parameter selects what is followed.
        w.window->syncChoice()->SetSelection(0);
        // The selection was moved to 0 without an event, so the module still follows b. The queued
        // update is applied in the idle pass and has to bring back row 2.
        w.window->queueParameterUpdate(ModletParameterId::syncSource);
        w.window->onGuiIdle(100.0);
        EXPECT_EQ(w.window->syncChoice()->GetSelection(), 2);

        // A source that is not listed changes nothing; a listed one goes and
        // "None" is selected.
        ClockSource stranger("Stranger");
        // This source was never registered. The row is told of its removal directly, because the
        // instance has no entry to remove and might not pass the call on.
        w.window->syncRow()->syncSourceRemoved(&stranger);
        EXPECT_EQ(w.syncItems().size(), 3u);
        EXPECT_EQ(w.window->syncChoice()->GetSelection(), 2);
        h.context.syncSources.removeSyncSource(a);
        EXPECT_EQ(w.syncItems(), (std::vector<std::string>{"None", "Clock B"}));
        EXPECT_EQ(w.window->syncChoice()->GetSelection(), 0);
        // With Master gone, Clock B has moved up from row 2 to row 1. Row 0 is "None", so sources
        // are counted from 1.
        EXPECT_EQ(w.window->syncSourceAt(1), b);
        // Takes apart by hand what the choice set up: the follower drops its source and b drops
        // its listener before b leaves the list, so neither object keeps a pointer to the other.
        follower->setSyncSource(nullptr);
        b->removeListener(follower);
        h.context.syncSources.removeSyncSource(b);
    }
    // Closed windows hear of no source (ASan would see the freed window).
    auto* c = h.add<ClockSource>("Clock C");
    h.context.syncSources.addSyncSource(c, c);
    NameChangeBroadcaster::getInstance()->broadcast(static_cast<Modlet*>(c), "Clock C", "Other");
    h.context.syncSources.removeSyncSource(c);
}

TEST(SyncRow, OnlyModulesThatFollowSyncOrGroupsHaveOne)
{
    Harness h;
    // Without followsSync, the choice and its label must not exist at all, which is why the checks
    // are for null and not for hidden widgets.
    auto* plain = h.add<Follower>(ModletFlags::defaults);
    Opened<Follower> w(plain);
    EXPECT_EQ(w.window->syncChoice(), nullptr);
    EXPECT_EQ(w.window->syncLabel(), nullptr);
    EXPECT_NE(w.window->learnButton(), nullptr) << "a published parameter and bit 4 give MIDI learn";
}

TEST(PresetsMenu, AddCopyRenameAndRemoveKeepTheChoiceInStepWithTheModule)
{
    Harness h;
    auto* m = h.add<Follower>();
    Opened<Follower> w(m);
    Choice* choice = w.window->presetChoice();
    ASSERT_NE(choice, nullptr);
    wxMenu* menu = w.window->presetsMenu();
    // True only when all five menu entries and the choice are enabled; a single disabled one makes
    // it false. Add is checked apart from these, since it has to work while the list is empty.
    auto enabled = [&] {
        return menu->IsEnabled(Id::presetRename) && menu->IsEnabled(Id::presetRemove) &&
               menu->IsEnabled(Id::presetSave) && menu->IsEnabled(Id::presetOrganize) &&
               menu->IsEnabled(Id::presetRemoveMany) && choice->IsEnabled();
    };
    EXPECT_FALSE(enabled()) << "no presets yet";
    EXPECT_TRUE(menu->IsEnabled(Id::presetAdd));

    // Add Copy with nothing selected adds a preset without copying.
    command(w.window, Id::presetAddCopy);
    EXPECT_TRUE(enabled());
    EXPECT_EQ(m->getPresets().size(), 1u);
    EXPECT_EQ(choice->GetCount(), 1u);
    // The new preset is selected in the idle pass, so the selection is read only after one has
    // run.
    w.window->onGuiIdle(100.0);
    EXPECT_EQ(choice->GetSelection(), 0) << "the new preset is selected";

    // Add N with 3 adds three presets of the current values and selects the
    // first of them.
    m->setParameter(m->getParameter(Follower::level), 0.9);
    {
        // The answer has to be in place before the command, because the command does not return
        // until its dialog has closed. The callback runs inside that modal loop, and the
        // surrounding scope keeps this answer from outliving its dialog.
        WhileModal typing([](ModalDialog* d) {
            auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow(666));
            ASSERT_NE(field, nullptr);
            field->ChangeValue("3");
            clickId(d, dialogOK);
        });
        command(w.window, Id::presetAddN);
    }
    EXPECT_EQ(m->getPresets().size(), 4u);
    EXPECT_EQ(choice->GetCount(), 4u);
    // Starts at -1, so a read that writes nothing fails the check. One preset stood at index 0 and
    // the three new ones take 1, 2 and 3, so the first new one is number 1.
    int32_t number = -1;
    m->getParameter(ModletParameterId::presetNumber)->getValue(number);
    EXPECT_EQ(number, 1);
    w.window->onGuiIdle(100.0);
    EXPECT_EQ(choice->GetSelection(), 1);

    // Rename the selected row.
    {
        WhileModal typing([](ModalDialog* d) {
            auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow(666));
            ASSERT_NE(field, nullptr);
            field->ChangeValue("Bright");
            clickId(d, dialogOK);
        });
        command(w.window, Id::presetRename);
    }
    EXPECT_EQ(m->getPresets()[1]->name, "Bright");
    EXPECT_EQ(choice->GetString(1), "Bright");

    // Removing every preset disables the preset widgets again.
    while (!m->getPresets().empty()) {
        // The first row is selected again before each removal, so the command has a row to work on
        // whatever the previous removal left selected. The loop ends because every pass takes one
        // preset away.
        choice->SetSelection(0);
        command(w.window, Id::presetRemove);
    }
    EXPECT_EQ(choice->GetCount(), 0u);
    EXPECT_FALSE(enabled());
}

TEST(PresetsMenu, RemoveMultipleRemovesOnlyOnOK)
{
    Harness h;
    auto* m = h.add<Follower>();
    for (int i = 0; i < 5; ++i)
        m->addPreset(false, true);
    // Noted before anything is removed, since the indices shift. Rows 1 and 3 go in the second
    // dialog, so the presets at 0, 2 and 4 must remain, in that order.
    const std::vector<std::string> names = {m->getPresets()[0]->name, m->getPresets()[2]->name,
                                            m->getPresets()[4]->name};
    Opened<Follower> w(m);
    // Selects the rows, presses the dialog's own delete button and then ends the dialog with the
    // given button. Deleting changes just the dialog's list; the module's presets change only if
    // the end is OK.
    auto pick = [](ModalDialog* d, std::vector<long> rows, int end) {
        auto* dialog = dynamic_cast<DeletePresetsDialog*>(d);
        ASSERT_NE(dialog, nullptr);
        for (long r : rows)
            dialog->list()->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        clickId(d, DeletePresetsDialog::deleteId);
        clickId(d, end);
    };
    {
        WhileModal cancel([&](ModalDialog* d) { pick(d, {0, 1}, dialogCancel); });
        command(w.window, Id::presetRemoveMany);
    }
    EXPECT_EQ(m->getPresets().size(), 5u) << "rows deleted in the dialog, then Cancel: nothing removed";
    {
        // The first dialog's deletions must not linger: this one has to open with all five rows
        // again, or rows 1 and 3 would name other presets than expected.
        WhileModal ok([&](ModalDialog* d) { pick(d, {1, 3}, dialogOK); });
        command(w.window, Id::presetRemoveMany);
    }
    ASSERT_EQ(m->getPresets().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m->getPresets()[i]->name, names[i]);
    EXPECT_EQ(w.window->presetChoice()->GetCount(), 3u) << "the choice was refreshed";
}

TEST(PresetsMenu, OrganizeReordersByDroppedRowsAndTogglesReadOnlyMarks)
{
    Harness h;
    auto* m = h.add<Follower>();
    for (int i = 0; i < 3; ++i)
        m->addPreset(false, true);
    m->renamePreset(0, "A");
    m->renamePreset(1, "B");
    m->renamePreset(2, "C");
    Opened<Follower> w(m);
    // Reads the module's list anew on each call, so the same lambda serves after Cancel and after
    // OK.
    auto names = [&] {
        std::vector<std::string> out;
        for (PresetRecord* p : m->getPresets())
            out.push_back(p->name);
        return out;
    };
    {
        WhileModal moveAndCancel([](ModalDialog* d) {
            auto* dialog = dynamic_cast<PresetsDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            dialog->moveRows("2,2-", 0);
            clickId(d, dialogCancel);
        });
        command(w.window, Id::presetOrganize);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"})) << "Cancel keeps the order";
    {
        WhileModal moveAndOK([](ModalDialog* d) {
            auto* dialog = dynamic_cast<PresetsDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            wxListCtrl* list = dialog->list();
            list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            // Each selected row appears in the drag text as a pair closed by "-", so rows 0 and 2
            // give "0,0-2,2-". Making the text also clears the selection, so the rows selected
            // later are the only ones the read-only toggle meets.
            const std::string text = dialog->dragText();
            EXPECT_EQ(text, "0,0-2,2-");
            EXPECT_EQ(list->GetSelectedItemCount(), 0) << "a drag deselects its rows";
            // Rows dragged together arrive at the drop row in reverse order.
            dialog->moveRows(text, 1);
            // Starting from A, B, C, rows 0 (A) and 2 (C) are dropped at row 1. B is left at the
            // top and C lands before A, which gives B, C, A.
            EXPECT_EQ(list->GetItemText(0, 0), "B");
            EXPECT_EQ(list->GetItemText(1, 0), "C");
            EXPECT_EQ(list->GetItemText(2, 0), "A");
            dialog->moveRows("junk-7-1,9,9-", 0);  // nothing that names a preset
            EXPECT_EQ(list->GetItemCount(), 3);
            list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            dialog->toggleReadOnly();
            EXPECT_EQ(list->GetItemText(0, 1), "X");
            clickId(d, dialogOK);
        });
        command(w.window, Id::presetOrganize);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A"}));
    // Row 0 was B when it was marked, after the move. The mark must stay with the preset and not
    // with its old index 1, so it is checked at B's new place and C is checked to be without one.
    EXPECT_TRUE(m->getPresets()[0]->isStatic) << "B was marked read-only";
    EXPECT_FALSE(m->getPresets()[1]->isStatic);
}

// Preset files as the window sees them: what it asked for and what a file
// would hold.
class PresetFilesStub : public PresetFileService {
public:
    // Puts itself in place of the preset file service until it is destroyed, so no test here reads
    // or writes a real preset file.
    PresetFilesStub() : previous_(services::presetFiles()) { services::setPresetFiles(this); }
    ~PresetFilesStub() override { services::setPresetFiles(previous_); }
    bool savePresetsToFile(Modlet*, const std::string& path) override
    {
        saved.push_back(path);
        return true;
    }
    // A file of another type is refused, as the serializer refuses it (and
    // says why itself).
    bool loadPresetsFromFile(Modlet* m, const std::string&) override
    {
        // Refuses before clearing anything, so the module keeps its old presets. When accepted,
        // the list is emptied first and the file's presets replace it instead of being appended.
        if (!belongs)
            return false;
        m->clearPresets();
        for (int i = 0; i < presetsInFile; ++i)
            m->addPreset(false, true);
        return true;
    }
    // Saved whole while the module holds at most this many presets.
    bool presetsSavable(Modlet* m, std::string& why) override
    {
        // Judges the number of presets held at the moment of the call. With a limit of 4, four
        // pass and five do not, so an add from four to five is refused only if the new preset is
        // already in the module that is asked about.
        if (m->getPresets().size() <= savableUpTo)
            return true;
        why = "would be too large";
        return false;
    }
    bool belongs = true;
    int presetsInFile = 2;
    // The default sets no limit, so only the test that lowers it sees refusals.
    size_t savableUpTo = SIZE_MAX;
    std::vector<std::string> saved;

private:
    PresetFileService* previous_;
};

TEST(PresetsMenu, LoadRefusesFilesOfAnotherTypeAndSaveProposesTheTypeIdentifier)
{
    Harness h;
    auto* m = h.add<Follower>();
    m->addPreset(false, true);
    Opened<Follower> w(m);
    PresetFilesStub files;
    MessageCatcher boxes;
    std::vector<FileDialogRequest> requests;
    // Answers every file dialog with OK and the same path, without showing it, and records what
    // was asked. It captures the local requests vector by reference, so it is removed at the end
    // of the test, before that vector goes.
    setFileDialogHookForTests([&](const FileDialogRequest& r) {
        requests.push_back(r);
        FileDialogAnswer a;
        a.ok = true;
        a.paths = {"/tmp/some.mprs"};
        return a;
    });
    command(w.window, Id::presetSave);
    ASSERT_EQ(requests.size(), 1u);
    // The proposed name is the type identifier plus the extension, not the module's name, which is
    // just "Follower".
    EXPECT_EQ(requests[0].fileName, "com.taviro.test.Follower.mprs");
    EXPECT_EQ(requests[0].wildcard, "Modlet Presets files (*.mprs)|*.mprs");
    EXPECT_TRUE((requests[0].style & wxFD_SAVE) && (requests[0].style & wxFD_OVERWRITE_PROMPT));
    EXPECT_EQ(files.saved, std::vector<std::string>{"/tmp/some.mprs"});

    files.belongs = false;
    command(w.window, Id::presetLoad);
    EXPECT_TRUE(boxes.messages.empty()) << "the preset files say why, not the window";
    EXPECT_EQ(m->getPresets().size(), 1u) << "the old list stays";
    EXPECT_EQ(w.window->presetChoice()->GetCount(), 1u);

    files.belongs = true;
    command(w.window, Id::presetLoad);
    EXPECT_EQ(requests.back().message, "Select a file");
    EXPECT_TRUE(requests.back().style & wxFD_OPEN);
    EXPECT_EQ(m->getPresets().size(), 2u) << "the list is replaced by the file's";
    EXPECT_EQ(w.window->presetChoice()->GetCount(), 2u);
    EXPECT_EQ(w.window->presetChoice()->GetSelection(), 0);
    // The hook is global and refers to locals of this test, so it must not stay installed after
    // them.
    setFileDialogHookForTests(nullptr);
}

// The presenter is a plain function with no state of its own, so the texts are gathered at
// namespace scope. They outlive a test, and whoever installs the presenter clears them first.
std::vector<std::string> presentedMessages;
void presentMessage(const std::string& text, int) { presentedMessages.push_back(text); }

// An add, a copy or several adds that would make the presets too large to
// save are refused whole: the module and the preset choice stay as they
// were, and the user is told.
TEST(PresetsMenu, AddsThatWouldMakeThePresetsTooLargeToSaveAreRefusedWhole)
{
    Harness h;
    auto* m = h.add<Follower>();
    m->addPreset(false, true);
    m->addPreset(false, true);
    Opened<Follower> w(m);
    PresetFilesStub files;
    // The counts run like this: two presets to begin with, one added makes 3, two more would make
    // 5 and are refused, one copy makes 4, and every further single add would again make 5.
    files.savableUpTo = 4;
    services::setMessagePresenter(&presentMessage);
    presentedMessages.clear();
    Choice* choice = w.window->presetChoice();
    ASSERT_NE(choice, nullptr);
    choice->SetSelection(1);
    // Names are compared and not just counts, so a refused add that replaced or reordered presets
    // would show up too.
    auto names = [&] {
        std::vector<std::string> out;
        for (const PresetRecord* p : m->getPresets())
            out.push_back(p->name);
        return out;
    };
    command(w.window, Id::presetAdd);
    ASSERT_EQ(m->getPresets().size(), 3u) << "within the limit";
    const std::vector<std::string> before = names();
    {
        WhileModal typing([](ModalDialog* d) {
            auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow(666));
            ASSERT_NE(field, nullptr);
            field->ChangeValue("2");
            clickId(d, dialogOK);
        });
        command(w.window, Id::presetAddN);
    }
    EXPECT_EQ(names(), before) << "two more would pass: neither is added";
    EXPECT_EQ(choice->GetCount(), 3u);
    command(w.window, Id::presetAddCopy);
    ASSERT_EQ(m->getPresets().size(), 4u) << "one more fits";
    EXPECT_EQ(choice->GetCount(), 4u);
    const std::vector<std::string> full = names();
    for (const int id : {Id::presetAdd, Id::presetAddCopy, Id::presetAddCopyReadOnly}) {
        SCOPED_TRACE(id);
        // Row 1 is selected again for each command, so both copying commands have a preset to copy
        // from and can only fail because of the limit.
        choice->SetSelection(1);
        command(w.window, id);
        EXPECT_EQ(names(), full);
        EXPECT_EQ(choice->GetCount(), 4u);
    }
    // One message for each refused command, not for each preset: one from adding several and three
    // from the loop, four in all.
    EXPECT_EQ(presentedMessages, std::vector<std::string>(4, "The presets would be too large to save: nothing was added"));
    services::setMessagePresenter(nullptr);
}

// Two parameters belong in the properties dialog, the linear range and the decibel gain. The text
// box and the pool shortcut are there to be left out: the shortcut is a number too, so its control
// kind has to decide.
class PropertiesProbe : public Modlet {
public:
    enum Id : int { range, gain, name, shortcut };
    PropertiesProbe()
    {
        setTypeId("com.taviro.test.PropertiesProbe");
        assignName("Props");
        setFlags(ModletFlags::defaults);
        addParameter(new Parameter(this, range, "Range", Kind::slider, true, 50.0, 0.0, 100.0, 1.0, "", 0,
                                   ParameterCurve::linear));
        addParameter(new Parameter(this, gain, "Gain", Kind::slider, true, 1.0, 0.0, ParameterGain::plus10dB, 0.01,
                                   "dB", 3, ParameterCurve::cubedDecibel));
        addParameter(new Parameter(this, name, "Name", std::string("x"), Kind::textBox, true, "",
                                   ParameterCurve::linear));
        addParameter(new Parameter(this, shortcut, "Shortcut", Kind::mediaPoolShortcut, false, 0.0, 0.0, 1.0, 0.01,
                                   "", 3, ParameterCurve::linear));
    }
    void process() override {}
};

TEST(ParamsButton, EditsUserRangesMutationAndLocksOfNumberParameters)
{
    Harness h;
    auto* m = h.add<PropertiesProbe>();
    Opened<PropertiesProbe> w(m);
    Parameter* range = m->getParameter(PropertiesProbe::range);
    Parameter* gain = m->getParameter(PropertiesProbe::gain);
    // The checks run inside the dialog's modal loop, started by the params command at the end of
    // the test. An ASSERT in here leaves only the callback, not the test.
    WhileModal edit([&](ModalDialog* d) {
        auto* p = dynamic_cast<ParameterPropertiesDialog*>(d);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->list()->GetItemCount(), 2) << "numbers only: no text, no pool shortcut, no built-ins";
        EXPECT_EQ(p->rowParameter(0), range);
        EXPECT_EQ(p->rowParameter(1), gain);
        EXPECT_FALSE(p->minField()->IsEnabled());
        p->rowSelected(0);
        EXPECT_TRUE(p->minField()->IsEnabled());
        EXPECT_FALSE(p->FindWindow(ParameterPropertiesDialog::applyAllId)->IsEnabled()) << "no presets";
        EXPECT_EQ(p->maxField()->GetValue(), "100.0");
        EXPECT_EQ(p->mutationField()->GetValue(), "10.0");
        // Mutation is typed in percent and stored as a factor, so "10" becomes 0.1. The order of
        // the cases matters: the third one's unreadable texts keep the minimum 0 and the factor
        // 1.0 that the second one set. Moving it would change what it should expect.
        struct Case {
            const char *low, *high, *mutation;
            double userMin, userMax, factor;
            const char* shownFactor;
        } cases[] = {
            {"20", "5", "-3", 5.0, 20.0, 0.0, "0.0"},     // swapped; below 0 is 0
            {"0", "100", "250", 0.0, 100.0, 1.0, "100.0"}, // above 100 is 100
            {"abc", "60", "abc", 0.0, 60.0, 1.0, "100.0"}, // unreadable keeps the setting
            {"-50", "500", "10", 0.0, 100.0, 0.1, "10.0"}, // clamped to the full range
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.low);
            // ChangeValue sends no text event, so the typed values reach the parameter through the
            // Apply click alone.
            p->minField()->ChangeValue(c.low);
            p->maxField()->ChangeValue(c.high);
            p->mutationField()->ChangeValue(c.mutation);
            clickId(d, ParameterPropertiesDialog::applyId);
            EXPECT_DOUBLE_EQ(range->getUserMin(), c.userMin);
            EXPECT_DOUBLE_EQ(range->getUserMax(), c.userMax);
            EXPECT_DOUBLE_EQ(range->getMutationFactor(), c.factor);
            EXPECT_EQ(p->mutationField()->GetValue(), c.shownFactor);
        }
        // The value is still its initial 50, which lies outside the new range of 0 to 40, so Apply
        // has to move the value as well as the bound.
        p->lockedBox()->SetValue(true);
        p->maxField()->ChangeValue("40");
        clickId(d, ParameterPropertiesDialog::applyId);
        EXPECT_TRUE(range->isLockedForRandom());
        double v = 0.0;
        range->getValue(v);
        EXPECT_LE(v, 40.0) << "the value moved inside the new range";
        // Reset works on the parameter at once: the lock and the upper bound are read back from it
        // with no Apply in between.
        clickId(d, ParameterPropertiesDialog::resetId);
        EXPECT_EQ(p->mutationField()->GetValue(), "10.0");
        EXPECT_FALSE(p->lockedBox()->GetValue());
        EXPECT_FALSE(range->isLockedForRandom());
        EXPECT_DOUBLE_EQ(range->getUserMax(), 100.0);
        p->rowDeselected(0);
        EXPECT_EQ(p->minField()->GetValue(), "0");
        EXPECT_FALSE(p->minField()->IsEnabled());

        // Decibels: above +10 dB keeps the bound, -6 dB is 10^(-6/20); a
        // minimum of 0 shows as -99999.
        p->rowSelected(1);
        EXPECT_EQ(p->minField()->GetValue(), "-99999.0");
        // Both are above +10 dB, so each field keeps the bound it had: the minimum stays 0 and the
        // maximum stays plus10dB. Clamping 12 instead would have raised the minimum to the top.
        p->minField()->ChangeValue("12");
        p->maxField()->ChangeValue("20");
        clickId(d, ParameterPropertiesDialog::applyId);
        EXPECT_DOUBLE_EQ(gain->getUserMin(), 0.0);
        EXPECT_DOUBLE_EQ(gain->getUserMax(), ParameterGain::plus10dB);
        p->minField()->ChangeValue("-6");
        clickId(d, ParameterPropertiesDialog::applyId);
        // Typed as -6 dB and stored as a linear gain, about 0.501. The tolerance allows for
        // rounding in the conversion.
        EXPECT_NEAR(gain->getUserMin(), std::pow(10.0, -6.0 / 20.0), 1e-12);
        p->rowDeselected(1);
        p->rowSelected(0);
        p->maxField()->ChangeValue("70");
        clickId(d, dialogCancel);  // keeps what Apply did, applies nothing more
    });
    command(w.window, Id::params);
    // Range still has the 100 that Reset gave it, not the 70 typed just before Cancel, while the
    // gain minimum that was applied survives.
    EXPECT_DOUBLE_EQ(range->getUserMax(), 100.0);
    EXPECT_NEAR(gain->getUserMin(), std::pow(10.0, -6.0 / 20.0), 1e-12);
}

// A MIDI input that learns: the test plays the captured controller.
class LearnSource : public MIDIParamsSource {
public:
    explicit LearnSource(const char* name)
    {
        setTypeId("com.taviro.test.LearnSource");
        assignName(name);
        addParameter(new Parameter(this, 0, "CC 7", Kind::slider, true, 0.0, 0.0, 127.0, 1.0, "", 0,
                                   ParameterCurve::linear));
    }
    // Makes the source report parameter 0, its "CC 7", as the controller that was moved, so no
    // MIDI message is needed.
    void capture() { captureParameterId(0); }
    void process() override {}
};

// The members are built in this order: the harness, then the follower added to it, then the pool
// that was in use, read before the constructor body replaces it. The destructor restores the old
// pool while the harness still exists.
struct LearnSetup {
    Harness h;
    Follower* follower = h.add<Follower>();
    ParameterPool* previousPool = hostParameterPool();
    ParameterPool* pool = ParameterPool::getInstance();
    LearnSetup() { setHostParameterPool(pool); }
    ~LearnSetup() { setHostParameterPool(previousPool); }
};

// The button is flipped before the command is sent, so the window finds it in its new state, as
// after a real click. When learning cannot start, the window itself has to flip it back.
void toggleLearn(GUIContainer* w)
{
    TToggleButton* b = w->learnButton();
    ASSERT_NE(b, nullptr);
    b->toggle();
    command(w, Id::learn);
}

TEST(MIDILearn, WithoutAMIDIInputItExplainsWhyAndStaysOff)
{
    LearnSetup s;
    Opened<Follower> w(s.follower);
    MessageCatcher boxes;
    toggleLearn(w.window);
    EXPECT_FALSE(w.window->learning());
    EXPECT_FALSE(w.window->learnButton()->isToggled());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0],
              "You need at least a MIDI input in the patchbay\n to control a parameter from a MIDI controller");
}

TEST(MIDILearn, TouchingAControlThenMovingAMIDIControllerLinksThem)
{
    LearnSetup s;
    auto* midi = s.h.add<LearnSource>("Keys");
    Opened<Follower> w(s.follower);
    // Set before learning is switched on, because that is when the window decides whether to ask a
    // question. With one input and this value at 0 there is none, so no dialog answer is prepared.
    // The key is removed at the end of the test.
    writeConfigInt("MIDICCSources.advancedCCTypes", 0);
    toggleLearn(w.window);  // one MIDI input, no advanced types: no question
    ASSERT_TRUE(w.window->learning());
    EXPECT_EQ(w.window->learnSource(), midi);

    auto* panel = dynamic_cast<GUIGeneric*>(w.window->panel());
    ASSERT_NE(panel, nullptr);
    // The panel shows the unpublished parameter as well, and controls are found by parameter id.
    // The cast relies on both parameters having been made with the slider kind.
    auto* hidden = static_cast<Slider*>(panel->controlsByParameter().at(Follower::hidden).control);
    // SetValue moves a wxSlider without an event, so the slider event that a user's drag would
    // cause is sent separately.
    auto slide = [](Slider* sl, int to) {
        sl->SetValue(to);
        wxCommandEvent e(wxEVT_SLIDER, sl->GetId());
        e.SetEventObject(sl);
        sl->ProcessWindowEvent(e);
    };
    slide(hidden, 40);
    EXPECT_EQ(w.window->learnTarget(), nullptr) << "an unpublished parameter is no learn target";
    auto* level = static_cast<Slider*>(panel->controlsByParameter().at(Follower::level).control);
    slide(level, 100);
    Parameter* target = s.follower->getParameter(Follower::level);
    EXPECT_EQ(w.window->learnTarget(), target);
    EXPECT_EQ(w.window->GetStatusBar()->GetStatusText(0), "Level") << "the learn target's name";
    slide(level, 120);
    EXPECT_EQ(w.window->learnTarget(), target) << "moving it again keeps the one target";
    EXPECT_TRUE(midi->isLearning()) << "touching the control armed the source";

    midi->capture();
    // The captured controller is turned into a link by the time of an idle pass, so the pool is
    // asked only after one.
    w.window->onGuiIdle(100.0);
    std::vector<ParameterLinkPair> links;
    s.pool->getLinks(target, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source, midi->getParameter(0));
    EXPECT_EQ(links[0].target, target);
    EXPECT_EQ(w.window->GetStatusBar()->GetStatusText(0), "Level: CC 7");
    EXPECT_EQ(w.window->learnTarget(), nullptr);
    EXPECT_TRUE(w.window->learning()) << "learning stays on for the next control";
    // The first link cleared the target, so this capture has nothing to link to. The vector is
    // emptied before it is used again, so the count comes from this query alone.
    midi->capture();
    w.window->onGuiIdle(100.0);
    links.clear();
    s.pool->getLinks(target, links);
    EXPECT_EQ(links.size(), 1u) << "no control touched since: nothing more is linked";

    toggleLearn(w.window);
    EXPECT_FALSE(w.window->learning());
    EXPECT_EQ(w.window->learnSource(), nullptr);
    EXPECT_EQ(w.window->GetStatusBar()->GetStatusText(0), "");
    // The pool is a shared instance that outlives this test, so the link is taken out while both
    // of its parameters still exist.
    s.pool->unlinkParameters(midi->getParameter(0), target);
    removeConfigKey("MIDICCSources.advancedCCTypes");
}

TEST(MIDILearn, ClosingTheWindowWhileLearningDisarmsTheSourceAndLeavesIt)
{
    LearnSetup s;
    auto* midi = s.h.add<LearnSource>("Keys");
    {
        Opened<Follower> w(s.follower);
        toggleLearn(w.window);
        ASSERT_TRUE(w.window->learning());
        // Reports the edit to the window directly, in place of moving a slider. It arms the
        // source, so closing the window has something to undo.
        w.window->parameterEdited(s.follower->getParameter(Follower::level));
        EXPECT_TRUE(midi->isLearning());
    }
    EXPECT_FALSE(midi->isLearning());
    // The source going away later tells no window (ASan sees a freed one).
    delete s.h.root.removeModlet(midi->uniqueName(), true, false);
}

TEST(MIDILearn, SeveralInputsAskWhichOneAndTheSourceGoingAwayEndsLearning)
{
    LearnSetup s;
    s.h.add<LearnSource>("Keys A");
    auto* b = s.h.add<LearnSource>("Keys B");
    Opened<Follower> w(s.follower);
    // With advanced types off, the number of inputs is the only reason left for the question.
    writeConfigInt("MIDICCSources.advancedCCTypes", 0);
    {
        WhileModal cancel([](ModalDialog* d) {
            EXPECT_NE(dynamic_cast<SingleCCChoiceDialog*>(d), nullptr);
            clickId(d, dialogCancel);
        });
        // The helper has flipped the button on by the time the dialog is cancelled, so the window
        // must flip it back for the check below to hold.
        toggleLearn(w.window);
    }
    EXPECT_FALSE(w.window->learning()) << "cancelling the question leaves learning off";
    EXPECT_FALSE(w.window->learnButton()->isToggled());
    {
        WhileModal pickSecond([](ModalDialog* d) {
            auto* list = dynamic_cast<wxListBox*>(d->FindWindow(6666));
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->GetCount(), 2u);
            // The inputs are listed in the order they were added, Keys A at 0 and Keys B at 1, so
            // row 1 must give b as the learn source.
            list->SetSelection(1);
            clickId(d, dialogOK);
        });
        toggleLearn(w.window);
    }
    ASSERT_TRUE(w.window->learning());
    EXPECT_EQ(w.window->learnSource(), b);
    // removeModlet hands the module over and the test deletes it, here with the window still open
    // and learning from it. The window must drop its pointer, end learning and release the button,
    // all without an idle pass.
    delete s.h.root.removeModlet(b->uniqueName(), true, false);
    EXPECT_FALSE(w.window->learning());
    EXPECT_EQ(w.window->learnSource(), nullptr);
    EXPECT_FALSE(w.window->learnButton()->isToggled());
    removeConfigKey("MIDICCSources.advancedCCTypes");
}

}  // namespace
}  // namespace taviro::test
