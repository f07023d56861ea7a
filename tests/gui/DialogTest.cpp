// The modal dialogs driven by synthetic keys and clicks while their modal
// loop runs: Return presses OK (5100), Escape Cancel (5101); the entry
// dialogs parse what was typed; the locked parameters dialog changes flags
// only on OK. A dialog ending inside a GTK host's main loop leaves that loop
// running.
#include "GuiTestSupport.h"
#include "WhileModal.h"
#include "ModuleTestSupport.h"
#include "support/TestModules.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "gui/HostServices.h"
#include "gui/Toolkit.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"

#include <gtest/gtest-spi.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/progdlg.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

void pressKey(wxWindow* d, int key, bool cmd = false)
{
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = key;
    e.m_controlDown = cmd;
    e.SetEventObject(d);
    d->ProcessWindowEvent(e);
}

void typeInto(wxWindow* d, const char* text)
{
    auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow(666));
    ASSERT_NE(field, nullptr);
    field->ChangeValue(text);
}

TEST(ModalDialog, ReturnAndEnterPressOKAndEscapeCancels)
{
    struct Case {
        int key;
        int result;
        const char* value;  // what getValue gives after the run
    };
    const Case cases[] = {
        {WXK_RETURN, dialogOK, "typed"},
        {WXK_NUMPAD_ENTER, dialogOK, "typed"},
        {WXK_ESCAPE, dialogCancel, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TextEntryDialog d(nullptr, "Message", "Caption", "start");
        const int result = runModal(d, [&](ModalDialog* open) {
            typeInto(open, "typed");
            pressKey(open, c.key);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(d.getValue(), c.value);
    }
}

TEST(ModalDialog, ASkinnedCancelButtonIsPressedByEscapeAndCommandPeriod)
{
    TempDir folder;
    writeConfigString("Application.baseDir", folder.path);
    Harness h;
    auto* m = h.add<PassThrough>();
    for (auto [key, cmd] : {std::pair<int, bool>{WXK_ESCAPE, false}, std::pair<int, bool>{'.', true}}) {
        LockedParametersDialog d(nullptr, m);
        EXPECT_NE(dynamic_cast<TButton*>(d.FindWindow(dialogCancel)), nullptr);
        EXPECT_EQ(runModal(d, [&](ModalDialog* open) { pressKey(open, key, cmd); }), dialogCancel);
    }
    removeConfigKey("Application.baseDir");
}

// A GTK host runs GTK's main loop, and a handler of ours it dispatches
// shows a modal dialog. When the dialog ends, the host's loop goes on: a
// source the host adds after the dialog runs, and the host ends its loop
// itself.
TEST(ModalDialog, EndingInsideAHostsGtkMainLoopLeavesThatLoopRunning)
{
    struct Host {
        int result = 0;
        bool laterRan = false;
        unsigned levelLater = 0;
    } host;
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* h = static_cast<Host*>(data);
            ModalDialog d(nullptr, "Inside the host's loop");
            h->result = runModal(d, [](ModalDialog* open) { open->EndModal(dialogOK); });
            g_idle_add(
                +[](gpointer data) -> gboolean {
                    auto* h = static_cast<Host*>(data);
                    h->laterRan = true;
                    h->levelLater = gtk_main_level();
                    gtk_main_quit();
                    return G_SOURCE_REMOVE;
                },
                h);
            return G_SOURCE_REMOVE;
        },
        &host);
    gtk_main();
    EXPECT_EQ(host.result, dialogOK);
    EXPECT_TRUE(host.laterRan) << "the host's loop ended with the dialog";
    EXPECT_EQ(host.levelLater, 1u);
    // A source the loop never reached would run in a later test's pump.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Our windows form a window group of their own, and a GTK window made
// transient for one of them joins it when it is realized: also one made
// transient (a dialog a panel opens early) before our window itself was
// realized and joined.
TEST(WindowGroups, AWindowMadeTransientForOursJoinsOurGroupAlsoBeforeOursJoined)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "early parent", wxPoint(60, 60), wxSize(300, 200));
    GtkWindow* ours = GTK_WINDOW(frame->GetHandle());
    GtkWidget* early = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_transient_for(GTK_WINDOW(early), ours);
    const bool oursWasInAGroup = gtk_window_has_group(ours);
    gtk_widget_realize(early);
    frame->Show();
    settle(10);
    ASSERT_FALSE(oursWasInAGroup) << "the frame joined a group before it was shown: no early case here";
    ASSERT_TRUE(gtk_window_has_group(ours));
    GtkWindowGroup* group = gtk_window_get_group(ours);
    EXPECT_NE(group, gtk_window_get_group(nullptr)) << "ours is not GTK's default group";
    EXPECT_TRUE(gtk_window_has_group(GTK_WINDOW(early)));
    EXPECT_EQ(gtk_window_get_group(GTK_WINDOW(early)), group) << "made transient before ours joined";

    GtkWidget* later = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_transient_for(GTK_WINDOW(later), ours);
    gtk_widget_realize(later);
    EXPECT_EQ(gtk_window_get_group(GTK_WINDOW(later)), group) << "made transient after ours joined";

    gtk_widget_destroy(later);
    gtk_widget_destroy(early);
    frame->Destroy();
    settle(4);
}

// Where nobody else passes over GLib's default context, the host's idle
// does, and that pass is ours; a pass the host makes after it is the
// host's all the same, and the host's idle then leaves the context (and the
// host's sources on it) to the host's loop, until the host has made no pass
// for a while.
TEST(HostsLoop, APassOfTheHostsAfterOneOfOursCountsAndTheHostsIdleThenLeavesTheContextAlone)
{
    int ran = 0;
    auto hostSource = [&ran] {
        g_idle_add(
            [](gpointer count) {
                ++*static_cast<int*>(count);
                return gboolean(G_SOURCE_REMOVE);
            },
            &ran);
    };
    auto hostPass = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    // Passes of the host's older than a second no longer count.
    wxMilliSleep(1100);
    hostSource();
    gui::idleFromHost();
    EXPECT_EQ(ran, 1) << "with nobody else passing over the context, the host's idle does";
    hostSource();
    gui::idleFromHost();
    EXPECT_EQ(ran, 2) << "a pass of our own is no pass of the host's";

    hostPass();
    hostSource();
    gui::idleFromHost();
    EXPECT_EQ(ran, 2) << "after a pass of the host's, its idle ran the host's source";
    hostPass();
    EXPECT_EQ(ran, 3) << "the host's own pass runs it";

    wxMilliSleep(1100);
    hostSource();
    gui::idleFromHost();
    EXPECT_EQ(ran, 4) << "the host's loop stopped passing: its idle serves the context again";
}

// A pass over the context on another thread than the toolkit's is a loop
// of the host's there, also when it comes after a pass of ours (the host's
// idle's) or while one of ours runs (a yield of ours, which leaves the
// context free while it works through our own queues): from then on the
// host's idle leaves the context and the host's sources on it to that loop
// for good, not only while its passes are recent. Each case in a process
// of its own, which the finding outlasts.
TEST(HostsLoop, APassOnAnotherThreadAfterOrDuringOneOfOursLeavesTheContextToTheHostForGood)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto otherThreadsPass = [] { std::thread([] { g_main_context_iteration(nullptr, FALSE); }).join(); };
    struct Case {
        const char* name;
        bool duringOurs;
    };
    for (const Case c : {Case{"after a pass of ours", false}, Case{"inside a yield of ours", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                int ran = 0;
                auto hostSource = [&ran] {
                    g_idle_add(
                        [](gpointer count) {
                            ++*static_cast<int*>(count);
                            return gboolean(G_SOURCE_REMOVE);
                        },
                        &ran);
                };
                auto fail = [](const char* why) {
                    std::fprintf(stderr, "%s\n", why);
                    std::_Exit(1);
                };
                // Passes of the host's older than a second no longer count.
                wxMilliSleep(1100);
                hostSource();
                gui::idleFromHost();
                if (ran != 1)
                    fail("with nobody else passing over the context, the host's idle did not");
                if (c.duringOurs) {
                    // The idle event the yield sends last, outside any
                    // dispatch of the context's.
                    bool passed = false;
                    auto duringYield = [&](wxIdleEvent& e) {
                        e.Skip();
                        if (!passed && g_main_depth() == 0) {
                            passed = true;
                            otherThreadsPass();
                        }
                    };
                    wxTheApp->Bind(wxEVT_IDLE, duringYield);
                    wxTheApp->Yield(false);
                    wxTheApp->Unbind(wxEVT_IDLE, duringYield);
                    if (!passed)
                        fail("the yield sent no idle event outside the context's dispatch");
                } else {
                    otherThreadsPass();
                }
                wxMilliSleep(1100);
                hostSource();
                gui::idleFromHost();
                if (ran != 1)
                    fail("after a pass on another thread the host's idle ran the host's source itself");
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(EntryDialogs, NumbersAreParsedOnOKAndBadTextKeepsTheValue)
{
    struct DoubleCase {
        double initial;
        const char* shown;
        const char* typed;
        double result;
    };
    const DoubleCase doubles[] = {
        {3.0, "3.0", "1,5", 1.5},       {0.25, "0.250000", "2.5e3", 2500.0},
        {1.0, "1.0", "12abc", 1.0},     {1e-7, "9.9999999999999995e-08", "", 1e-7},
    };
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.typed);
        SelectedDoubleEntryDialog d("Level", "Change value", c.initial);
        std::string shown;
        const int result = runModal(d, [&](ModalDialog* open) {
            auto* field = static_cast<wxTextCtrl*>(open->FindWindow(666));
            shown = field->GetValue().utf8_string();
            typeInto(open, c.typed);
            pressKey(open, WXK_RETURN);
        });
        EXPECT_EQ(result, dialogOK);
        EXPECT_EQ(shown, c.shown);
        EXPECT_DOUBLE_EQ(d.getDoubleValue(), c.result);
    }
    struct IntCase {
        const char* typed;
        int result;
    };
    const IntCase ints[] = {{" 42", 42}, {"+7", 7}, {"-3", -3}, {"42 ", 16}, {"4x", 16}, {"99999999999", 16}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.typed);
        SelectedIntegerEntryDialog d("Add Presets", "Number of presets");
        EXPECT_EQ(runModal(d, [&](ModalDialog* open) {
            typeInto(open, c.typed);
            pressKey(open, WXK_RETURN);
        }), dialogOK);
        EXPECT_EQ(d.getIntValue(), c.result);
    }
}

TEST(EntryDialogs, RenameOpensWithTheNameSelectedAndCancelKeepsIt)
{
    RenameDialog d(nullptr, "Gain 1");
    EXPECT_EQ(d.GetTitle(), "Rename");
    // What ShowModal does before it shows the dialog: typing replaces the
    // whole name.
    auto* field = static_cast<wxTextCtrl*>(d.FindWindow(666));
    field->SetSelection(0, 0);
    ASSERT_TRUE(d.TransferDataToWindow());
    long from = -1, to = -1;
    field->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 6);
    EXPECT_EQ(runModal(d, [](ModalDialog* open) {
        typeInto(open, "Other");
        pressKey(open, WXK_ESCAPE);
    }), dialogCancel);
    EXPECT_EQ(d.getValue(), "Gain 1");
}

TEST(EntryDialogs, SeveralValuesComeBackInRowOrderOnlyAfterOK)
{
    MultipleTextEntryDialog d(nullptr, "Reposition Point", {"x", "y"}, {"1", "2"});
    d.setSelectedField(1);
    d.setSelectedField(2);  // out of range: ignored
    ASSERT_TRUE(d.TransferDataToWindow());
    auto* y = static_cast<wxTextCtrl*>(d.FindWindow(667));
    long from = -1, to = -1;
    y->GetSelection(&from, &to);
    EXPECT_EQ(to - from, 1) << "the second field opens selected";
    EXPECT_EQ(runModal(d, [](ModalDialog* open) {
        static_cast<wxTextCtrl*>(open->FindWindow(666))->ChangeValue("10");
        static_cast<wxTextCtrl*>(open->FindWindow(667))->ChangeValue("20");
        pressKey(open, WXK_RETURN);
    }), dialogOK);
    EXPECT_EQ(d.getValues(), (std::vector<std::string>{"10", "20"}));

    MultipleTextEntryDialog none(nullptr, "Empty", {}, {});
    EXPECT_EQ(runModal(none, [](ModalDialog* open) { pressKey(open, WXK_ESCAPE); }), dialogCancel);
    EXPECT_TRUE(none.getValues().empty());
}

TEST(CCTypeDialogs, TheChosenTypeIsRememberedPerDevice)
{
    TempDir folder;
    writeConfigString("Application.baseDir", folder.path);
    writeConfigInt(ccTypeKey("Keys B"), 2);
    SingleCCSourceChoiceDialog d(nullptr, {"Keys A", "Keys B"});
    const int result = runModal(d, [](ModalDialog* open) {
        auto* list = static_cast<wxListBox*>(open->FindWindow(6666));
        list->SetSelection(1);
        wxCommandEvent select(wxEVT_LISTBOX, 6666);
        select.SetEventObject(list);
        list->ProcessWindowEvent(select);
        pressKey(open, WXK_RETURN);
    });
    EXPECT_EQ(result, dialogOK);
    EXPECT_EQ(d.getSelectedIndex(), 1);
    EXPECT_EQ(d.getCCType(), 2) << "the device's stored type is preselected";

    CCTypeChoiceDialog one(nullptr, "Keys A");
    EXPECT_EQ(runModal(one, [](ModalDialog* open) {
        for (wxWindow* w : open->GetChildren())
            if (auto* c = dynamic_cast<Choice*>(w))
                c->SetSelection(4);
        pressKey(open, WXK_RETURN);
    }), dialogOK);
    EXPECT_EQ(one.getCCType(), 4);
    int stored = -1;
    EXPECT_TRUE(readConfigInt(ccTypeKey("Keys A"), stored));
    EXPECT_EQ(stored, 4);
    removeConfigKey("Application.baseDir");
}

class LockProbe : public Modlet {
public:
    LockProbe()
    {
        setTypeId("com.taviro.test.LockProbe");
        assignName("Locks");
        for (int id : {2, 7})
            addParameter(new Parameter(this, id, "P" + std::to_string(id), ParameterGUIKind::slider, true, 0.0, 0.0,
                                       1.0, 0.1, "", 2, ParameterCurve::linear));
        auto* five = new Parameter(this, 5, "P5", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.1, "", 2,
                                   ParameterCurve::linear);
        five->setLockedForRandom(true);
        addParameter(five);
        addParameter(new Parameter(this, 9, "Name", std::string("x"), ParameterGUIKind::textBox, true, "",
                                   ParameterCurve::linear));
    }
    void process() override {}
};

std::vector<std::string> treeNames(wxTreeCtrl* tree)
{
    std::vector<std::string> out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(tree->GetRootItem(), cookie); c.IsOk();
         c = tree->GetNextChild(tree->GetRootItem(), cookie))
        out.push_back(tree->GetItemText(c).utf8_string());
    return out;
}

TEST(LockedParametersDialog, MovesKeepIdentifierOrderAndFlagsChangeOnlyOnOK)
{
    Harness h;
    auto* m = h.add<LockProbe>();
    auto locked = [&](int id) { return m->getParameter(id)->isLockedForRandom(); };
    {
        LockedParametersDialog d(nullptr, m);
        EXPECT_EQ(treeNames(d.tree()), (std::vector<std::string>{"P2", "P7"})) << "text and built-in parameters stay out";
        ASSERT_EQ(d.list()->GetItemCount(), 1);
        d.removeAll();
        EXPECT_EQ(treeNames(d.tree()), (std::vector<std::string>{"P2", "P5", "P7"}));
        d.addAll();
        EXPECT_EQ(runModal(d, [](ModalDialog* open) { pressKey(open, WXK_ESCAPE); }), dialogCancel);
        EXPECT_TRUE(locked(5));
        EXPECT_FALSE(locked(2));
    }
    {
        LockedParametersDialog d(nullptr, m);
        d.removeAll();  // 5 goes back to the tree ...
        d.addAll();     // ... and back to the list: it ends locked
        EXPECT_EQ(runModal(d, [](ModalDialog* open) { pressKey(open, WXK_RETURN); }), dialogOK);
        EXPECT_TRUE(locked(2));
        EXPECT_TRUE(locked(5));
        EXPECT_TRUE(locked(7));
    }
}

TEST(ParameterLinksDialog, RowsKeepTheirPairsWhileEarlierRowsAreRemoved)
{
    Harness h;
    auto* a = h.add<LockProbe>();
    auto* b = h.add<LockProbe>();  // the same display name as a
    ParameterPool* pool = hostParameterPool();
    ASSERT_NE(pool, nullptr);
    Parameter* a2 = a->getParameter(2);
    ASSERT_TRUE(pool->linkParameters(a2, b->getParameter(2), nullptr, true));
    ASSERT_TRUE(pool->linkParameters(a2, b->getParameter(7), nullptr, true));
    ASSERT_TRUE(pool->linkParameters(b->getParameter(5), a2, nullptr, true));

    static bool anyOpened = false;
    setModalHookForTests([](ModalDialog* d) {
        anyOpened = true;
        d->EndModal(dialogCancel);
    });
    manageParameterLinks(a->getParameter(7));
    setModalHookForTests(nullptr);
    EXPECT_FALSE(anyOpened) << "a parameter without links opens no dialog";

    bool opened = false;
    std::vector<ParameterLinkPair> links;
    pool->getLinks(a2, links);
    ASSERT_EQ(links.size(), 3u);
    ParameterLinksManagementDialog d(links);
    runModal(d, [&](ModalDialog*) {
        opened = true;
        wxListCtrl* list = d.list();
        ASSERT_EQ(list->GetItemCount(), 3);
        EXPECT_EQ(list->GetItemText(0), "Locks.P2->Locks.P2") << "display names, no blanks round the arrow";
        EXPECT_EQ(list->GetItemText(2), "Locks.P5->Locks.P2");
        EXPECT_FALSE(d.removeButton()->IsEnabled()) << "nothing selected yet";
        list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        EXPECT_TRUE(d.removeButton()->IsEnabled());
        d.removeSelected();
        // The former third row, now the second, still removes the third pair.
        list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        d.removeSelected();
        EXPECT_EQ(list->GetItemCount(), 1);
        pressKey(&d, WXK_ESCAPE);  // removals took effect already
    });
    EXPECT_TRUE(opened);
    links.clear();
    pool->getLinks(a2, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, b->getParameter(2));
    pool->unlinkParameters(a2, b->getParameter(2));
}

TEST(ProgressDialog, IsAlwaysCancellableAndHidesAtItsMaximum)
{
    auto* d = new ProgressListenerDialog("Working", "Step", 3, 0);
    EXPECT_NE(d->FindWindow(wxID_CANCEL), nullptr) << "a caller style of 0 still gets a Cancel button";
    EXPECT_TRUE(d->Update(1, "one"));
    EXPECT_TRUE(d->Update(3, "done"));
    settle(2);
    EXPECT_FALSE(d->IsShown());
    delete d;
    auto* cancelled = new ProgressListenerDialog("Working", "Step", 10, 0);
    cancelled->Update(1);
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    if (wxWindow* b = cancelled->FindWindow(wxID_CANCEL)) {
        cancel.SetEventObject(b);
        b->ProcessWindowEvent(cancel);
    }
    EXPECT_FALSE(cancelled->Update(2)) << "after Cancel the next update says stop";
    delete cancelled;
    settle(2);
}

// The window plug-in scans show: modal, without Cancel, at the size asked
// for, and gone once the scan drops it.
TEST(ProgressDialog, TheScanWindowCannotBeCancelledAndGoesWhenReleased)
{
    auto findShown = []() -> wxGenericProgressDialog* {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxGenericProgressDialog*>(w); d && d->GetTitle() == "Updating VST3 plugins cache")
                return d;
        return nullptr;
    };
    std::unique_ptr<ProgressWindow> progress =
        gui::wxAppToolkit().openProgress("Updating VST3 plugins cache", "Processing : ", 3, 600, 180);
    ASSERT_NE(progress, nullptr);
    settle(5);
    wxGenericProgressDialog* d = findShown();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsShown());
    EXPECT_EQ(d->GetSize(), wxSize(600, 180));
    EXPECT_EQ(d->FindWindow(wxID_CANCEL), nullptr);
    progress->update(0, "Processing : /usr/lib/vst3/One.vst3");
    progress->update(1, "Processing : /usr/lib/vst3/Two.vst3");
    EXPECT_EQ(d->GetValue(), 1);
    EXPECT_EQ(d->GetMessage(), "Processing : /usr/lib/vst3/Two.vst3");
    settle(5);
    const wxImage shot = screenshot(d, "scan-progress");
    EXPECT_EQ(d->GetSize(), wxSize(600, 180)) << "a new message keeps the size asked for";
    EXPECT_GE(shot.GetWidth(), 590) << "as drawn";
    // Past the end is held at the maximum, where the window hides itself.
    progress->update(99, "done");
    settle(5);
    EXPECT_EQ(d->GetValue(), 3);
    EXPECT_FALSE(d->IsShown());
    progress.reset();
    settle(5);
    EXPECT_EQ(findShown(), nullptr);
}

TEST(HyperLink, OnlyWebAndMailAddressesAreOpened)
{
    struct Case {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c", true}, {"HTTP://example.org", true}, {"mailto:someone@example.org", true},
        {"file:///etc/passwd", false},       {"javascript:alert(1)", false}, {"-e https://example.org", false},
        {"https://", false},                 {"https://a\nb", false},        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isOpenableURL(c.url), c.openable) << c.url;
    EXPECT_FALSE(openLink("$(touch /tmp/never)"));
}

TEST(MessageBoxes, FromOutsideTheWindowThreadGoToTheLogAndAQuestionIsAnsweredNo)
{
    // On the window thread the box would show (and fail this test, as
    // nobody answers it); from another thread nothing reaches the toolkit.
    LogCapture log;
    bool yes = true;
    std::thread worker([&] {
        showMessageBox("Unable to write local file: x", 0);
        yes = appToolkit()->askYesNo("Taviro Modlet", "Replace it?");
    });
    worker.join();
    EXPECT_FALSE(yes);
    EXPECT_TRUE(log.contains("Unable to write local file: x"));
    EXPECT_TRUE(log.contains("Replace it?"));
}

TEST(ToolkitAssertions, GoToTheLogButMenuIdsOfTheCanvasCommandsRaiseNone)
{
    LogCapture log;
    wxMenu menu;
    menu.Append(60038, "Replace with Paste");
    menu.AppendCheckItem(60081, "Rate");
    EXPECT_EQ(log.count("toolkit assertion"), 0u);
    EXPECT_NE(menu.FindItem(60038), nullptr);
    wxFAIL_MSG("a probe of the handler");
    EXPECT_TRUE(log.contains("a probe of the handler"));
}

TEST(UnansweredDialogs, FailTheTestAndAreCancelledInsteadOfWaitingForAPerson)
{
    // The toolkit's own message box, question and file chooser, and one of
    // ours that no test drives: each would hold the run until its timeout.
    EXPECT_NONFATAL_FAILURE(showMessageBox("3 Audio Unit(s) found", 1), "3 Audio Unit(s) found");
    bool yes = true;
    EXPECT_NONFATAL_FAILURE(yes = appToolkit()->askYesNo("Taviro Modlet", "Browse for them?"), "Browse for them?");
    EXPECT_FALSE(yes);
    std::string chosen = "untouched";
    EXPECT_NONFATAL_FAILURE(appToolkit()->chooseFile("Open a layout", "", "", chosen), "Open a layout");
    EXPECT_EQ(chosen, "untouched");
    ModalDialog undriven(nullptr, "Undriven");
    int result = 0;
    EXPECT_NONFATAL_FAILURE(result = undriven.ShowModal(), "Undriven");
    EXPECT_EQ(result, dialogCancel);
    EXPECT_FALSE(undriven.IsShown());
    // Driven by a test it runs as before.
    EXPECT_EQ(runModal(undriven, [](ModalDialog* d) { d->EndModal(dialogOK); }), dialogOK);
}


// A box whose text is short is still wide enough for the window manager to
// show its title whole (the scan's "3 plug-ins found" under "Taviro Modlet
// Plugin"), and a box with a long text keeps the width its text takes.
TEST(MessageBoxes, AreWideEnoughForTheirTitles)
{
    struct Case {
        const char* text;
        bool titleDecides;
    };
    for (const Case c : {Case{"3 found", true}, Case{"A much longer text that needs more room than the title does, "
                                                     "over all of a wide line",
                                                     false}}) {
        SCOPED_TRACE(c.text);
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", c.text);
        gtk_window_set_title(GTK_WINDOW(box), "Taviro Modlet Plugin");
        gtk_widget_show(box);
        settle();
        PangoLayout* layout = gtk_widget_create_pango_layout(box, "Taviro Modlet Plugin");
        PangoFontDescription* bold =
            pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
        pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(layout, bold);
        int title = 0, lineHeight = 0;
        pango_layout_get_pixel_size(layout, &title, &lineHeight);
        pango_font_description_free(bold);
        pango_layout_set_text(layout, c.text, -1);
        int text = 0;
        pango_layout_get_pixel_size(layout, &text, &lineHeight);
        g_object_unref(layout);
        const int width = gtk_widget_get_allocated_width(box);
        EXPECT_GE(width, title + 100);
        if (!c.titleDecides) {
            EXPECT_GT(width, title + 110) << "the text's own width";
        }
        gtk_widget_destroy(box);
        settle(2);
    }
}

}  // namespace
}  // namespace taviro::test
