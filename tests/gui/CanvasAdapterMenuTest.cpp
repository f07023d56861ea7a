// The module menu a right click opens on a DSP adapter's box, and the
// canvas's painting rules, under the real pointer (XTest through the
// toolkit's action simulator) in the main window inside a host window. The
// popup is answered by a hook standing in for the person: it reads what
// the menu offers and chooses an item only when it is enabled.
#include "CanvasWindowSupport.h"
#include "PanelTestSupport.h"

#include "gui/tools/GroupParametersDialog.h"
#include "persistence/commands/ContainerCommands.h"

#include <gdk/gdk.h>
#include <wx/menu.h>
#include <wx/treectrl.h>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

// What the popup offered, and the item the person chose.
struct MenuSeen {
    wxMenu* menu = nullptr;
    std::map<int, bool> enabled, checked;
    std::vector<std::string> selected;
    // The "Sync to" submenu's source items, and the checked one's label.
    std::vector<std::string> syncItems;
    std::string syncChecked;
    int pick = 0;
    bool picked = false;
};

MenuSeen& seen()
{
    static MenuSeen s;
    return s;
}

constexpr int rateItems[] = {60042, 60043, 60044, 60045, 60046, 60047, 60048, 60049};

void answerMenu(CanvasWindow* w, wxMenu* menu)
{
    MenuSeen& s = seen();
    s.menu = menu;
    s.enabled.clear();
    s.checked.clear();
    s.picked = false;
    s.selected = selectedNames(w->scene());
    s.syncItems.clear();
    s.syncChecked.clear();
    std::vector<int> ids{60007, 60008, 60014, 60015, 60018, 60019, 60020, 60037, 60081};
    ids.insert(ids.end(), std::begin(rateItems), std::end(rateItems));
    for (int id : ids)
        if (wxMenuItem* item = menu->FindItem(id)) {
            s.enabled[id] = item->IsEnabled();
            s.checked[id] = item->IsCheckable() && item->IsChecked();
        }
    if (wxMenuItem* sync = menu->FindItem(60007); sync && sync->GetSubMenu())
        for (wxMenuItem* item : sync->GetSubMenu()->GetMenuItems())
            if (item->IsCheckable()) {
                s.syncItems.push_back(item->GetItemLabelText().utf8_string());
                if (item->IsChecked())
                    s.syncChecked = s.syncItems.back();
            }
    // A rate, or UnSync, is reached through its enabled submenu.
    const bool reachable = (s.pick < 60042 || s.pick > 60049 || s.enabled[60081]) && (s.pick != 60008 || s.enabled[60007]);
    if (s.pick && s.enabled[s.pick] && reachable) {
        s.picked = true;
        wxCommandEvent e(wxEVT_MENU, s.pick);
        w->GetEventHandler()->ProcessEvent(e);
    }
}

struct AdapterMenuFixture : CanvasEditorFixture {
    void SetUp() override
    {
        loadLayout();
        // Three groups: one to run at twice the rate, one sample by sample,
        // and one left plain.
        fast = addGroup(context, root.group, "Fast", 1, 1);
        setBox(fast, -330, 150);
        addModule(context, fast, "com.taviro.Gain", "FastGain")->applyDisplayName("Inner gain");
        single = addGroup(context, root.group, "Single", 1, 1);
        setBox(single, -330, 10);
        plain = addGroup(context, root.group, "Plain", 1, 1);
        setBox(plain, 290, 120);
        openEditor();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(host.processor.Submit(new DSPAdaptCommand(root.group, fast, &host, true, 2.0)));
        ASSERT_TRUE(host.processor.Submit(new DSPAdaptCommand(root.group, single, &host, false, 1.0)));
        host.processor.ClearCommands();
        // The stand-in adapters keep box entries of their own (the real one
        // shows its group's).
        setBox(adapterOf(fast), -330, 150);
        setBox(adapterOf(single), -330, 10);
        window->showGroup(root.group);
        settle();
        CanvasWindow::setMenuHookForTests(answerMenu);
        seen() = MenuSeen{};
    }
    void TearDown() override
    {
        CanvasWindow::setMenuHookForTests(nullptr);
        setModalHookForTests(nullptr);
        CanvasEditorFixture::TearDown();
    }
    Modlet* adapterOf(ModletGroup* g) { return Modlet::findModlet(g->adapterName); }
    // A right click on the module's box, after a left click on empty canvas
    // (two right presses in a row at one spot would be a double click).
    void rightClick(Modlet* module, int pick = 0)
    {
        seen() = MenuSeen{};
        seen().pick = pick;
        // The choice may take the module away.
        const std::string name = module->getUniqueName();
        clickAt(screen(-300, -200));
        Body* b = boxOf(window->scene(), name);
        ASSERT_NE(b, nullptr) << name;
        wxUIActionSimulator sim;
        sim.MouseMove(screen(b));
        settle(5);
        sim.MouseClick(wxMOUSE_BTN_RIGHT);
        settle(10);
        ASSERT_EQ(seen().menu, window->moduleMenu()) << "the module menu opened";
        ASSERT_EQ(seen().selected, std::vector<std::string>{name});
    }
    ModletGroup *fast = nullptr, *single = nullptr, *plain = nullptr;
};

}  // namespace

TEST_F(AdapterMenuFixture, TheRateItemsFollowTheSupportedRatesAndBlockSizesAndCheckTheAdaptersOwn)
{
    Modlet* adapter = adapterOf(fast);
    ASSERT_NE(adapter, nullptr);
    // The adapter runs inside settings of 44100 Hz with blocks of 64: an
    // eighth and a sixteenth of the rate are no rates a layout runs at.
    // Under 48000 Hz with blocks of 32768, four times the block is past
    // the largest block.
    DSPInfo bigBlocks(48000, 32768, 512, 2, 0, false);
    const struct {
        const char* what;
        DSPInfo* settings;
        Modlet* module;
        std::vector<bool> rates;  // 1/16x .. 16x
        int checked;              // 0: none
        bool oneSample, sampleRate;
    } cases[] = {
        {"2x adapter at 44100/64", nullptr, adapter, {false, false, true, true, true, true, true, true}, 60046, false, true},
        {"2x adapter at 48000/32768", &bigBlocks, adapter, {true, true, true, true, true, false, false, false}, 60046,
         false, true},
        {"plain group", nullptr, plain, {false, false, true, true, true, true, true, true}, 0, true, true},
        {"one-sample adapter", nullptr, adapterOf(single), {false, false, true, true, true, true, true, true}, 0, true,
         false},
    };
    DSPInfo* outer = adapter->getDSPInfo();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.module, nullptr);
        if (c.settings)
            c.module->setDSPInfo(c.settings);
        rightClick(c.module);
        EXPECT_EQ(seen().enabled[60037], c.oneSample) << "DSP Adapter (1-sample)";
        EXPECT_EQ(seen().enabled[60081], c.sampleRate) << "DSP Adapter (Sample Rate)";
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(seen().enabled[rateItems[i]], c.rates[i]) << rateItems[i];
            EXPECT_EQ(seen().checked[rateItems[i]], rateItems[i] == c.checked) << rateItems[i];
        }
        if (c.settings)
            c.module->setDSPInfo(outer);
    }
    // Only a group has properties to edit; an adapter is no group to save.
    rightClick(adapter);
    EXPECT_FALSE(seen().enabled[60015]);
    EXPECT_FALSE(seen().enabled[60014]);
    EXPECT_TRUE(seen().enabled[60018]) << "expanded into its group";
    EXPECT_TRUE(seen().enabled[60020]) << "its group's parameters";
    rightClick(adapterOf(single));
    EXPECT_FALSE(seen().enabled[60018]) << "a one-sample adapter is not opened";
    EXPECT_FALSE(seen().enabled[60020]);
}

TEST_F(AdapterMenuFixture, ChoosingARateReRatesTheAdapterAndItsOwnRateOrOneSampleRemovesIt)
{
    ModletGroup* shown = root.group;
    Modlet* adapter = adapterOf(fast);
    ASSERT_NE(adapter, nullptr);
    DSPAdapterInterface* a = asDSPAdapter(adapter);

    // Another rate: the adapter runs at it at once, with no undo step.
    rightClick(adapter, 60047);
    ASSERT_TRUE(seen().picked);
    EXPECT_DOUBLE_EQ(a->getSampleRateMultiplier(), 4.0);
    EXPECT_FALSE(host.processor.CanUndo());
    rightClick(adapter);
    EXPECT_TRUE(seen().checked[60047]) << "the new rate is the checked one";
    EXPECT_FALSE(seen().checked[60046]);

    // Its own rate again takes the adapter out, undoably.
    rightClick(adapter, 60047);
    ASSERT_TRUE(seen().picked);
    EXPECT_EQ(shown->getModlet(fast->getUniqueName()), fast) << "the group is back in the layout";
    EXPECT_EQ(Modlet::findModlet(fast->adapterName), nullptr);
    ASSERT_TRUE(host.processor.CanUndo());
    ASSERT_TRUE(host.processor.Undo());
    adapter = adapterOf(fast);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(shown->getModlet(fast->getUniqueName()), nullptr);

    // "DSP Adapter (1-sample)" takes a one-sample adapter out; on the
    // sample-rate adapter it is not offered at all.
    rightClick(adapter, 60037);
    EXPECT_FALSE(seen().picked);
    EXPECT_NE(adapterOf(fast), nullptr);
    Modlet* oneSample = adapterOf(single);
    ASSERT_NE(oneSample, nullptr);
    rightClick(oneSample, 60037);
    ASSERT_TRUE(seen().picked);
    EXPECT_EQ(shown->getModlet(single->getUniqueName()), single);
    EXPECT_EQ(Modlet::findModlet(single->adapterName), nullptr);
    host.processor.ClearCommands();
}

TEST_F(AdapterMenuFixture, ExpandAndParametersOnASampleRateAdapterReachTheGroupItWraps)
{
    Modlet* adapter = adapterOf(fast);
    ASSERT_NE(adapter, nullptr);
    static std::string firstModule;
    firstModule.clear();
    setModalHookForTests([](ModalDialog* d) {
        if (auto* dialog = dynamic_cast<gui::GroupParametersDialog*>(d)) {
            wxTreeItemIdValue cookie;
            const wxTreeItemId first = dialog->tree()->GetFirstChild(dialog->tree()->GetRootItem(), cookie);
            if (first.IsOk())
                firstModule = dialog->tree()->GetItemText(first).utf8_string();
        }
        d->EndModal(dialogCancel);
    });
    rightClick(adapter, 60020);
    ASSERT_TRUE(seen().picked);
    EXPECT_EQ(firstModule, "Inner gain") << "the dialog lists the wrapped group's modules";
    setModalHookForTests(nullptr);

    rightClick(adapter, 60018);
    ASSERT_TRUE(seen().picked);
    EXPECT_EQ(window->scene().group, fast);
    EXPECT_NE(boxOf(window->scene(), "FastGain"), nullptr);
    ASSERT_TRUE(host.processor.Undo()) << "showing the group is a step of its own";
    EXPECT_EQ(window->scene().group, root.group);
}

TEST_F(AdapterMenuFixture, UnSyncIsOfferedWhileAModuleFollowsAnySourceAndLeavesIt)
{
    // A group other than the root is a sync source while it holds a module
    // that can follow one: "Plain" holds such a module, and so does
    // "Elsewhere"; a third sits in the root, where only groups other than
    // its own are sources.
    struct Follower : DuplexStandIn {
        Follower() { setFlags(ModletFlags::defaults | ModletFlags::followsSync); }
    };
    auto addFollower = [&](ModletGroup* group, const std::string& name) {
        auto* f = new Follower;
        f->setUniqueName(name);
        f->init(&context, context.getDSPInfo());
        EXPECT_TRUE(group->addModlet(f));
        return f;
    };
    ModletGroup* elsewhere = addGroup(context, root.group, "Elsewhere", 1, 1);
    setBox(elsewhere, 290, -60);
    addFollower(elsewhere, "ElsewhereFollower");
    Follower* module = addFollower(plain, "PlainFollower");
    setBox(module, 0, 0);
    Follower* top = addFollower(root.group, "RootFollower");
    setBox(top, 0, -150);

    // What a box's menu offers while its module follows nothing, its
    // parent ("Same as group") or another group's source (as a layout may
    // set it: no item offers another group), and what UnSync leaves; in
    // the root no source is offered at all.
    const struct {
        const char* what;
        ModletGroup* shown;
        Modlet* box;
        ModletGroup* source;  // nullptr: none
        std::vector<std::string> offered;
        const char* checked;
    } cases[] = {
        {"a module following nothing", plain, module, nullptr, {"Same as group"}, ""},
        {"a module following its parent", plain, module, plain, {"Same as group"}, "Same as group"},
        {"a module following another group", plain, module, elsewhere, {"Same as group"}, ""},
        {"a module in the root following a group", root.group, top, elsewhere, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->showGroup(c.shown);
        settle();
        if (c.source) {
            ASSERT_EQ(edits->syncTo({c.box}, c.source->getUniqueName()), "");
            ASSERT_EQ(c.box->getSyncSource(), static_cast<SyncSource*>(c.source));
        }
        rightClick(c.box, 60008);
        EXPECT_TRUE(seen().enabled[60007]) << "Sync to";
        EXPECT_EQ(seen().enabled[60008], c.source != nullptr) << "UnSync";
        EXPECT_EQ(seen().syncItems, c.offered);
        EXPECT_EQ(seen().syncChecked, c.checked);
        EXPECT_EQ(seen().picked, c.source != nullptr);
        EXPECT_EQ(c.box->getSyncSource(), nullptr);
        if (c.source) {
            EXPECT_EQ(c.source->listenerCount(), 0u) << "the source's list is left too";
        }
        // Once left, UnSync has nothing more to leave.
        rightClick(c.box);
        EXPECT_FALSE(seen().enabled[60008]);
    }
}

namespace {

// The same canvas, for what its paints draw.
struct PaintingFixture : AdapterMenuFixture {
    // The pixel the X server shows at a canvas point (the GL canvas's
    // frames are only there), as "rgb(r, g, b)".
    std::string shownAt(double x, double y, const std::string& shot)
    {
        const wxImage image = shotOfScreen(window, shot);
        const wxPoint p = windowPoint(window, x, y);
        return wxColour(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y))
            .GetAsString(wxC2S_CSS_SYNTAX)
            .utf8_string();
    }
};

}  // namespace

TEST_F(PaintingFixture, NothingIsDrawnAfterAnAudioFailureOrWhileLoadingAndASizeChangeIsDrawnAtOnce)
{
    // Frames nothing asked for wait an hour here: every frame drawn below
    // was forced.
    window->paintLimiter().period = 3600;
    Scene& s = window->scene();
    Body* gain = boxOf(s, "Gain2");
    ASSERT_NE(gain, nullptr);
    const double gx = gain->position.x + 3, gy = gain->position.y + gain->height - 3;
    const wxPoint onGain = screen(gain);
    const wxPoint empty = screen(-300, -200);
    clickAt(empty);
    const std::string plainBox = shownAt(gx, gy, "canvas-paint-before");

    // An audio-thread failure: a click selects the box, the pointer leaves
    // it, and the screen keeps the frame it had.
    edits->paint.audioFailed = true;
    int drawn = window->framesDrawn(), passed = window->paintsPassed();
    clickAt(onGain);
    wxUIActionSimulator().MouseMove(empty);
    settle(10);
    EXPECT_TRUE(gain->isSelected());
    EXPECT_GT(window->paintsPassed(), passed) << "the edits asked for frames";
    EXPECT_EQ(window->framesDrawn(), drawn);
    EXPECT_EQ(shownAt(gx, gy, "canvas-paint-after-failure"), plainBox) << "the frame before the click";

    // While a layout is being opened the same; the frame asked for is drawn
    // by the first paint after, though nothing forces that one.
    edits->paint.audioFailed = false;
    edits->paint.loading = true;
    window->Refresh(false);
    settle(10);
    EXPECT_EQ(window->framesDrawn(), drawn);
    EXPECT_EQ(shownAt(gx, gy, "canvas-paint-loading"), plainBox) << "still the frame before the click";
    edits->paint.loading = false;
    window->Refresh(false);
    settle(10);
    EXPECT_EQ(window->framesDrawn(), drawn + 1);
    const std::string selectedBox = shownAt(gx, gy, "canvas-paint-loaded");
    EXPECT_NE(selectedBox, plainBox) << "the selection is on screen now";

    // With nothing asked, a paint waits for its period.
    drawn = window->framesDrawn();
    passed = window->paintsPassed();
    window->Refresh(false);
    settle(10);
    EXPECT_EQ(window->paintsPassed(), passed);
    EXPECT_EQ(window->framesDrawn(), drawn);

    // A redraw the instance asked for is drawn on the next idle time, and
    // that frame clears the request.
    edits->paint.redrawRequested = true;
    settle(10);
    EXPECT_FALSE(edits->paint.redrawRequested);
    EXPECT_EQ(window->framesDrawn(), drawn + 1);

    // A size change is drawn at once.
    drawn = window->framesDrawn();
    const wxSize size = window->GetSize();
    window->SetSize(size.x - 40, size.y - 30);
    settle(10);
    EXPECT_GE(window->framesDrawn(), drawn + 1);
    window->SetSize(size);
    settle(10);
}
