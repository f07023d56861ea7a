// The editor holds the instance's layout for a change, never for a person:
// while a menu or a dialog of one of its handlers is open another thread
// takes the layout; a choice made for what went meanwhile is dropped with
// a word on the status row; a paint put off while another thread has the
// layout comes again once it is free; in the windows the editor parents
// (module windows, tool windows, dialogs) what only looks is put off and
// what the user does waits for the other thread's change; and a drag whose
// motions went astray (they waited while the process was busy) ends where
// its button was released, taking no pointer for a press already over.
#include "CanvasWindowSupport.h"
#include "WhileModal.h"

#include "core/ModulesByName.h"
#include "gui/LayoutHold.h"
#include "gui/canvas/CanvasWindow.h"
#include "gui/dialogs/Dialogs.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/tools/GroupParametersDialog.h"

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Another thread holding the layout until it is let go, at the latest
// after `most` (the rebuild thread, a host's state call: they never wait
// for the windows' thread, which may wait for them).
class HeldElsewhere {
public:
    explicit HeldElsewhere(std::recursive_mutex& layout, std::chrono::milliseconds most = std::chrono::seconds(10))
        : thread_([this, &layout, most] {
              std::unique_lock<std::recursive_mutex> held(layout);
              std::unique_lock<std::mutex> lock(m_);
              holding_ = true;
              changed_.notify_all();
              changed_.wait_for(lock, most, [this] { return letGo_; });
              released = true;
          })
    {
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [this] { return holding_; });
    }
    ~HeldElsewhere() { letGo(); }
    void letGo()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            letGo_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    // Set just before the layout is let go.
    std::atomic<bool> released{false};

private:
    std::mutex m_;
    std::condition_variable changed_;
    bool holding_ = false, letGo_ = false;
    std::thread thread_;
};

struct HeldLayoutFixture : CanvasEditorFixture {
    void SetUp() override
    {
        loadLayout();
        group = addGroup(context, root.group, "Inner", 1, 1);
        setBox(group, -330, 150);
        host.layout = &layout;
        openEditor();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(editor->main, nullptr);
        window->showGroup(root.group);
        settle();
    }
    void TearDown() override
    {
        CanvasWindow::setMenuHookForTests(nullptr);
        CanvasWindow::setColourHookForTests(nullptr);
        setModalHookForTests(nullptr);
        CanvasEditorFixture::TearDown();
    }
    // Whether another thread takes the layout now; it gives it back at once.
    bool takenElsewhere()
    {
        bool taken = false;
        std::thread([&] {
            if (layout.try_lock()) {
                taken = true;
                layout.unlock();
            }
        }).join();
        return taken;
    }
    // The module gone as a state the host loaded takes it: out of the
    // layout and off the canvas.
    void removeModule(const std::string& name)
    {
        window->showGroup(nullptr);
        if (Modlet* m = root.group->removeModlet(name, true, true)) {
            m->release();
            delete m;
        }
        window->showGroup(root.group);
    }
    void mouse(wxEventType type, wxPoint at, bool leftDown = false)
    {
        wxMouseEvent e = PointerFixture::event(type, at, leftDown);
        e.SetEventObject(window);
        window->ProcessWindowEvent(e);
    }
    wxPoint onBox(const std::string& name)
    {
        Body* b = boxOf(window->scene(), name);
        EXPECT_NE(b, nullptr) << name;
        return b ? windowPoint(window, b->position.x + b->width / 2, b->position.y + b->height / 2) : wxPoint();
    }
    // The module menu of the box, opened as a right click does; `inside`
    // runs while it is open.
    void moduleMenu(const std::string& name, std::function<void(wxMenu*)> inside)
    {
        CanvasWindow::setMenuHookForTests([inside](CanvasWindow*, wxMenu* menu) { inside(menu); });
        mouse(wxEVT_LEFT_DOWN, windowPoint(window, -300, -200), true);
        mouse(wxEVT_LEFT_UP, windowPoint(window, -300, -200));
        mouse(wxEVT_RIGHT_DOWN, onBox(name));
        mouse(wxEVT_RIGHT_UP, onBox(name));
        CanvasWindow::setMenuHookForTests(nullptr);
    }
    // A choice of the open menu, as the menu's loop sends it.
    void choose(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(window);
        window->ProcessWindowEvent(e);
    }
    static void press(ModalDialog* d, int key)
    {
        wxKeyEvent k(wxEVT_CHAR_HOOK);
        k.m_keyCode = key;
        k.SetEventObject(d);
        d->ProcessWindowEvent(k);
    }
    std::recursive_mutex layout;
    ModletGroup* group = nullptr;
};

}  // namespace

// A menu or dialog of the canvas or of the main window stands open as long
// as a person takes: the layout is another thread's to take meanwhile.
TEST_F(HeldLayoutFixture, TheLayoutIsFreeWhileAMenuOrDialogOfTheEditorIsOpen)
{
    bool free = false;
    int depth = 0;
    auto look = [&] {
        free = takenElsewhere();
        depth = gui::LetLayoutGo::depth();
    };
    const struct {
        const char* what;
        std::function<void()> open;
    } askings[] = {
        {"the module menu", [&] { moduleMenu("Gain1", [&](wxMenu*) { look(); }); }},
        {"the rename dialog, chosen in the module menu",
         [&] {
             const WhileModal answering([&](ModalDialog* d) {
                 look();
                 press(d, WXK_ESCAPE);
             });
             moduleMenu("Gain1", [&](wxMenu*) { choose(60000); });
         }},
        {"the main window's find dialog",
         [&] {
             const WhileModal answering([&](ModalDialog* d) {
                 look();
                 press(d, WXK_ESCAPE);
             });
             wxCommandEvent find(wxEVT_MENU, gui::cmdFind);
             find.SetEventObject(editor->main);
             editor->main->ProcessWindowEvent(find);
         }},
    };
    for (const auto& a : askings) {
        SCOPED_TRACE(a.what);
        free = false;
        depth = 0;
        a.open();
        EXPECT_TRUE(free) << "another thread waited for the person";
        EXPECT_GE(depth, 1);
        EXPECT_EQ(gui::LetLayoutGo::depth(), 0);
    }
}

// What a menu or dialog was opened for can go while it stands open (a
// state the host loaded replaced the layout): the choice made for it is
// dropped, said on the status row, and nothing else changes.
TEST_F(HeldLayoutFixture, AChoiceForAModuleRemovedWhileAskingIsDroppedWithAWord)
{
    const struct {
        const char* what;
        const char* module;
        std::function<void()> ask;
    } choices[] = {
        {"Delete in the module menu", "Gain1",
         [&] {
             moduleMenu("Gain1", [&](wxMenu*) {
                 removeModule("Gain1");
                 choose(60001);
             });
         }},
        {"a name typed into the rename dialog", "Gain2",
         [&] {
             const WhileModal answering([&](ModalDialog* d) {
                 removeModule("Gain2");
                 if (auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow("text")))
                     field->SetValue("Renamed");
                 press(d, WXK_RETURN);
             });
             moduleMenu("Gain2", [&](wxMenu*) { choose(60000); });
         }},
        {"a colour chosen", "Envelope",
         [&] {
             CanvasWindow::setColourHookForTests([&](uint8_t (&rgba)[4]) {
                 removeModule("Envelope");
                 rgba[0] = 200;
                 return true;
             });
             moduleMenu("Envelope", [&](wxMenu*) { choose(60040); });
         }},
        {"the group's exported parameters confirmed", "Inner",
         [&] {
             const WhileModal answering([&](ModalDialog* d) {
                 removeModule("Inner");
                 wxCommandEvent ok(wxEVT_MENU, dialogOK);
                 ok.SetEventObject(d);
                 d->ProcessWindowEvent(ok);
             });
             moduleMenu("Inner", [&](wxMenu*) { choose(gui::canvasGroupParameters); });
         }},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.what);
        host.status.clear();
        const size_t done = host.processor.doneCount();
        const size_t modules = root->getChildren().size();
        c.ask();
        EXPECT_EQ(Modlet::findModlet(c.module), nullptr);
        EXPECT_EQ(host.status, goneWhileAskingText());
        EXPECT_EQ(host.processor.doneCount(), done) << "something was done for the module that went";
        EXPECT_EQ(root->getChildren().size(), modules - 1) << "only the module removed went";
        for (const auto& [name, m] : root->getChildren())
            EXPECT_NE(m->getDisplayName(), "Renamed") << name;
    }
}

// A paint that comes while another thread has the layout is put off, and
// asked for again: once the layout is free the frame is drawn, though
// nothing else asks for one.
TEST_F(HeldLayoutFixture, APaintPutOffWhileAnotherThreadHoldsTheLayoutIsDrawnOnceItIsFree)
{
    settle(20);
    const int before = window->framesDrawn();
    int drawnWhileHeld = before;
    {
        HeldElsewhere held(layout, std::chrono::milliseconds(800));
        window->Refresh(false);
        while (!held.released) {
            settle(1);
            if (!held.released)
                drawnWhileHeld = window->framesDrawn();
        }
    }
    EXPECT_EQ(drawnWhileHeld, before) << "a frame was drawn while another thread had the layout";
    EXPECT_TRUE(settleUntil([&] { return window->framesDrawn() > before; }, std::chrono::seconds(10)))
        << "the paint put off never came again";
}

// A window the editor parents (a module window, a tool window): a paint
// of its while another thread has the layout is put off and comes again
// once the layout is free; a click of the user's waits for the other
// thread's change to end.
TEST_F(HeldLayoutFixture, InAWindowOfTheEditorALookIsPutOffAndWhatTheUserDoesWaits)
{
    auto* frame = new wxFrame(editor->main, wxID_ANY, "module window", wxPoint(820, 40), wxSize(240, 160));
    auto* panel = new wxPanel(frame, wxID_ANY);
    std::atomic<int> paints{0};
    panel->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
        const wxPaintDC dc(panel);
        ++paints;
    });
    HeldElsewhere* holding = nullptr;
    int clicks = 0;
    bool waited = false;
    panel->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        ++clicks;
        waited = holding && holding->released;
    });
    frame->Show();
    ASSERT_TRUE(settleUntil([&] { return paints > 0; })) << "the window never painted";

    {
        const int before = paints;
        int paintedWhileHeld = before;
        {
            HeldElsewhere held(layout, std::chrono::milliseconds(800));
            panel->Refresh();
            while (!held.released) {
                settle(1);
                if (!held.released)
                    paintedWhileHeld = paints;
            }
        }
        EXPECT_EQ(paintedWhileHeld, before) << "a paint ran while another thread had the layout";
        EXPECT_TRUE(settleUntil([&] { return paints > before; })) << "the paint put off never came again";
    }
    {
        // The other thread's change ends a while after the click came.
        HeldElsewhere held(layout, std::chrono::seconds(5));
        holding = &held;
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            held.letGo();
        });
        wxCommandEvent click(wxEVT_BUTTON, panel->GetId());
        click.SetEventObject(panel);
        panel->GetEventHandler()->AddPendingEvent(click);
        EXPECT_TRUE(settleUntil([&] { return clicks > 0; }));
        later.join();
        EXPECT_TRUE(waited) << "the click was handled while another thread had the layout";
    }
    holding = nullptr;
    frame->Destroy();
    settle();
}

// A press and its release handled after the process was busy, the
// motions between them gone astray: the box goes where the button was
// released, and no pointer is taken for a press whose button is up
// already (taken, it would take the events waiting for other windows).
TEST_F(HeldLayoutFixture, ADragWhoseMotionsWentAstrayEndsWhereItsButtonWasReleased)
{
    Body* box = boxOf(window->scene(), "Cutoff");
    ASSERT_NE(box, nullptr);
    const float x = box->position.x, y = box->position.y;
    const wxPoint from = onBox("Cutoff");
    mouse(wxEVT_LEFT_DOWN, from, true);
    EXPECT_FALSE(window->HasCapture()) << "the pointer was taken for a press over already";
    mouse(wxEVT_LEFT_UP, wxPoint(from.x + 40, from.y + 30));
    box = boxOf(window->scene(), "Cutoff");
    ASSERT_NE(box, nullptr);
    const double z = window->scene().zoom();
    EXPECT_NEAR(box->position.x - x, 40 / z, 1.5 / z);
    EXPECT_NEAR(box->position.y - y, -30 / z, 1.5 / z);
    EXPECT_FALSE(window->HasCapture());
}
