// The canvas window in the main window under a real pointer: XTest presses,
// clicks, turns the wheel and drags from the module browser, and the
// window's own event handlers take it from there (the display is shared,
// so this program runs alone).
#include "CanvasWindowSupport.h"
#include "PointerDrag.h"
#include "WhileModal.h"

#include "gui/controls/Controls.h"
#include "gui/mainwindow/ModuleBrowser.h"
#include "persistence/commands/SelectionCommands.h"

#include <X11/extensions/XTest.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>

#include <array>
#include <optional>
#include <utility>
#include <atomic>
#include <chrono>
#include <thread>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

// Real pointer input through XTest, on a connection of its own.
class Pointer {
public:
    Pointer() : d_(XOpenDisplay(nullptr)) {}
    ~Pointer()
    {
        if (d_)
            XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    void moveTo(wxPoint p)
    {
        XTestFakeMotionEvent(d_, -1, p.x, p.y, CurrentTime);
        flush();
    }
    void press(int button) { XTestFakeButtonEvent(d_, static_cast<unsigned>(button), True, CurrentTime), flush(); }
    void release(int button) { XTestFakeButtonEvent(d_, static_cast<unsigned>(button), False, CurrentTime), flush(); }
    void click(wxPoint p, int button)
    {
        moveTo(p);
        press(button);
        release(button);
    }
    // Drags with the left button in steps while the toolkit runs here.
    void drag(wxPoint from, wxPoint to)
    {
        pointerDrag(from, to);
    }

private:
    void flush()
    {
        XFlush(d_);
        settle(8);
    }
    Display* d_;
};

// Copy and paste as the instance runs them: the selection on the host's
// clipboard, and a paste at the point the canvas gives.
std::function<bool(int)> copyAndPasteAsTheInstanceDoes(CanvasWindow* window, ModletGroup* group, WindowEditHost& host)
{
    return [window, group, &host](int id) {
        if (id == gui::cmdCopy) {
            host.clipboard.setText(commands::copiedSelection(window->collectSelected()));
            window->setPasteCounter(1);
            return true;
        }
        if (id != gui::cmdPaste)
            return false;
        auto* paste = new PasteSelectionCommand(group, &host);
        if (float x = 0, y = 0; window->pastePoint(x, y))
            paste->setClickPoint(x, y);
        const bool done = host.processor.Submit(paste, true);
        window->setPasteCounter(window->getPasteCounter() + 1);
        return done;
    };
}

struct MenuSeen {
    wxMenu* menu = nullptr;
    std::map<int, bool> enabled;
    std::vector<std::string> selected;
};

// The popup as a person would see it: which menu and which items were
// enabled; then the hook may pick one.
MenuSeen& seen()
{
    static MenuSeen s;
    return s;
}

bool enabledIn(wxMenu* menu, int id)
{
    wxMenuItem* item = menu->FindItem(id);
    return item && item->IsEnabled();
}

struct WindowPointerFixture : SceneFixture {
    void SetUp() override
    {
        loadLayout();
        scene.reset(nullptr);
        editsHeld = std::make_unique<WindowEdits>(&host, root.group);
        model.edits = editsHeld.get();
        editsHeld->types = {ModletTypeInfo("com.taviro.Gain", "Gain", "Mixing\tGain", "", 0),
                       ModletTypeInfo("com.taviro.Constant", "Constant", "Control\tConstant", "", 0)};
        editor = std::make_unique<CanvasInMainWindow>(model, *editsHeld);
        ASSERT_NE(editor->window, nullptr);
        window = editor->window;
        ASSERT_TRUE(pointer.ok());
        CanvasWindow::setMenuHookForTests([](CanvasWindow* w, wxMenu* menu) {
            seen().menu = menu;
            seen().enabled.clear();
            for (int id : {60003, 60004, 60005, 60001, 60000, 60011, 60016, 60019, 60020, 60018, 60029, 60030, 60032,
                           60037, 60038, 60039, 60040, 60041, 60082, 60083})
                seen().enabled[id] = enabledIn(menu, id);
            seen().selected = selectedNames(w->scene());
        });
        seen() = MenuSeen{};
    }
    void TearDown() override
    {
        CanvasWindow::setMenuHookForTests(nullptr);
        editor.reset();
    }
    wxPoint screen(double x, double y) { return window->ClientToScreen(windowPoint(window, x, y)); }
    wxPoint screen(Body* b) { return screen(b->position.x + b->width / 2, b->position.y + b->height / 2); }
    // A point on the cable that picks only the cable.
    wxPoint onCable(const ModletLink& link)
    {
        Scene& s = window->scene();
        auto* c = dynamic_cast<Cable*>(s.findCable(link));
        if (!c || !c->source || !c->destination)
            return {};
        const double x0 = c->source->position.x, y0 = c->source->position.y;
        const double x1 = c->destination->position.x, y1 = c->destination->position.y;
        for (int i = 20; i <= 80; ++i)
            for (int dy = -12; dy <= 12; ++dy) {
                const double x = x0 + (x1 - x0) * i / 100.0, y = y0 + (y1 - y0) * i / 100.0 + dy;
                const std::vector<GLObject*> hits = s.hitAt(static_cast<int>(x), static_cast<int>(y));
                if (hits.size() == 1 && hits[0] == c)
                    return screen(x, y);
            }
        return {};
    }
    WindowEditHost host{&context};
    std::unique_ptr<WindowEdits> editsHeld;
    CanvasModel model{nullptr};
    std::unique_ptr<CanvasInMainWindow> editor;
    CanvasWindow* window = nullptr;
    Pointer pointer;
};

}  // namespace

TEST_F(WindowPointerFixture, ADoubleClickOnABoxOpensThatModulesWindow)
{
    Body* gain = boxOf(window->scene(), "Gain2");
    ASSERT_NE(gain, nullptr);
    context.clearEvents();
    const wxPoint p = screen(gain);
    pointer.moveTo(p);
    pointer.click(p, 1);
    pointer.click(p, 1);
    size_t opened = 0;
    for (const ModletEventChunk& e : context.events())
        if (e.id == ModletEvent::openModuleWindow)
            opened += std::string(e.moduleName) == "Gain2" ? 1 : 100;
    EXPECT_EQ(opened, 1u) << "one window, of Gain2 alone";
}

TEST_F(WindowPointerFixture, ARightClickOpensTheMenuOfWhatIsUnderThePointer)
{
    Scene& s = window->scene();
    // On an unselected box: it alone becomes the selection; the module menu
    // with its one-box items.
    boxOf(s, "Gain1")->setSelected(true);
    pointer.click(screen(boxOf(s, "Cutoff")), 3);
    ASSERT_EQ(seen().menu, window->moduleMenu());
    EXPECT_EQ(seen().selected, std::vector<std::string>{"Cutoff"});
    const struct {
        int id;
        bool enabled;
    } oneBox[] = {{60003, true},  {60004, true},  {60001, true},  {60039, true},  {60032, true},
                  {60040, true},  {60041, true},  {60029, false}, {60030, false}, {60037, false},
                  {60082, true},  {60083, true},  {60014, false}, {60018, false}, {60038, true}};
    for (const auto& c : oneBox) {
        if (seen().enabled.count(c.id)) {
            EXPECT_EQ(seen().enabled[c.id], c.enabled) << c.id;
        }
    }

    // On a box of the selection: the selection stays, alignment opens up.
    boxOf(s, "Gain2")->setSelected(true);
    pointer.click(screen(boxOf(s, "Gain2")), 3);
    ASSERT_EQ(seen().menu, window->moduleMenu());
    EXPECT_EQ(seen().selected, (std::vector<std::string>{"Cutoff", "Gain2"}));
    EXPECT_TRUE(seen().enabled[60029]);

    // On empty canvas: the canvas menu; at the root its group items are off.
    pointer.click(screen(-300, -200), 1);
    pointer.click(screen(-300, -200), 3);
    ASSERT_EQ(seen().menu, window->canvasMenu());
    EXPECT_TRUE(seen().selected.empty());
    for (int id : {60011, 60016, 60019, 60020, 60018, 60003, 60004})
        EXPECT_FALSE(seen().enabled[id]) << id;

    // On a cable: the module menu, without the items that need a module.
    const wxPoint cable = onCable({"Cutoff", 0, "Envelope", 1});
    ASSERT_NE(cable, wxPoint());
    pointer.click(cable, 1);
    // A selected cable is drawn (and picked) along its own line.
    const wxPoint selectedCable = onCable({"Cutoff", 0, "Envelope", 1});
    ASSERT_NE(selectedCable, wxPoint());
    pointer.moveTo(selectedCable);
    pointer.press(3);
    pointer.release(3);
    ASSERT_EQ(seen().menu, window->moduleMenu());
    EXPECT_TRUE(seen().selected.empty());
    for (int id : {60039, 60032, 60038, 60040})
        EXPECT_FALSE(seen().enabled[id]) << id;
    EXPECT_TRUE(seen().enabled[60001]) << "the cable can be deleted";

    // A right click starts the menu only together with its press there.
    seen() = MenuSeen{};
    pointer.moveTo(screen(-300, -200));
    pointer.release(3);
    EXPECT_EQ(seen().menu, nullptr);
}

// The context menu's Paste aims at its click, at two points, and Ctrl+V at
// the pointer over the canvas; Ctrl+V with the pointer elsewhere and the
// menu bar's Paste aim at nothing (the paste counter's offsets apply).
TEST_F(WindowPointerFixture, APasteAimsAtTheMenusClickOrAtThePointerUnderCtrlV)
{
    std::vector<std::optional<std::pair<float, float>>> aims;
    model.onEditCommand = [&](int id) {
        if (id != gui::cmdPaste)
            return false;
        float x = 0, y = 0;
        aims.push_back(window->pastePoint(x, y) ? std::optional(std::pair(x, y)) : std::nullopt);
        return true;
    };
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject("text to paste"));
    wxTheClipboard->Close();
    settle(5);
    // A person picks Paste when it is there to pick.
    CanvasWindow::setMenuHookForTests([](CanvasWindow* w, wxMenu* menu) {
        seen().menu = menu;
        if (enabledIn(menu, 60005)) {
            wxCommandEvent pick(wxEVT_MENU, 60005);
            w->GetEventHandler()->ProcessEvent(pick);
        }
    });
    const std::pair<double, double> clicks[] = {{-300, -200}, {-220, -150}};
    for (const auto& [x, y] : clicks) {
        // A click elsewhere first: a second right press at once on the same
        // spot would be a double click.
        pointer.click(screen(-260, -240), 1);
        pointer.click(screen(x, y), 3);
        EXPECT_EQ(seen().menu, window->canvasMenu());
    }
    Display* keys = XOpenDisplay(nullptr);
    ASSERT_NE(keys, nullptr);
    auto ctrlV = [&] {
        const KeyCode ctrl = XKeysymToKeycode(keys, XK_Control_L), v = XKeysymToKeycode(keys, XK_v);
        for (const auto& [code, down] : {std::pair(ctrl, True), std::pair(v, True), std::pair(v, False),
                                         std::pair(ctrl, False)}) {
            XTestFakeKeyEvent(keys, code, down, CurrentTime);
            XFlush(keys);
            settle(4);
        }
    };
    pointer.click(screen(-260, -240), 1);
    pointer.moveTo(screen(-180, -120));
    const size_t before = aims.size();
    ctrlV();
    EXPECT_TRUE(settleUntil([&] { return aims.size() > before; })) << "Ctrl+V pasted nothing";
    // The pointer above the canvas (over the tool bar), the focus still in it.
    pointer.moveTo(window->ClientToScreen(wxPoint(40, -12)));
    const size_t beforeOutside = aims.size();
    ctrlV();
    EXPECT_TRUE(settleUntil([&] { return aims.size() > beforeOutside; })) << "Ctrl+V pasted nothing";
    XCloseDisplay(keys);
    editor->main->runCommand(gui::cmdPaste);

    ASSERT_EQ(aims.size(), 5u);
    const std::pair<double, double> expected[] = {clicks[0], clicks[1], {-180, -120}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(aims[i].has_value());
        EXPECT_NEAR(aims[i]->first, expected[i].first, 2);
        EXPECT_NEAR(aims[i]->second, expected[i].second, 2);
    }
    EXPECT_FALSE(aims[3].has_value()) << "Ctrl+V with the pointer off the canvas";
    EXPECT_FALSE(aims[4].has_value()) << "the menu bar's Paste";
    model.onEditCommand = nullptr;
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
}

TEST_F(WindowPointerFixture, TheWheelZoomsAboutThePointer)
{
    Scene& s = window->scene();
    ModletGroup* g = s.group;
    ASSERT_NE(g, nullptr);
    const wxPoint at = screen(120, 80);
    pointer.moveTo(at);
    const double before = g->zoom;
    pointer.press(4);
    pointer.release(4);
    EXPECT_NEAR(g->zoom, before + 0.1, 1e-9);
    // The canvas point under the pointer stayed there.
    const wxPoint local = window->ScreenToClient(at);
    int cx = 0, cy = 0;
    ASSERT_TRUE(s.unproject(local.x, local.y, cx, cy));
    EXPECT_NEAR(cx, 120, 1);
    EXPECT_NEAR(cy, 80, 1);
    for (int i = 0; i < 12; ++i)
        pointer.press(5), pointer.release(5);
    EXPECT_DOUBLE_EQ(g->zoom, 0.25) << "never below a quarter";
}

TEST_F(WindowPointerFixture, ADragFromTheBrowserAddsTheModuleWhereItWasDropped)
{
    gui::MainWindow* main = editor->main;
    gui::ModuleBrowser* browser = main->moduleBrowser();
    ASSERT_NE(browser, nullptr);
    if (!browser->isOpen())
        main->runCommand(gui::cmdPalette);
    settle(20);
    ASSERT_TRUE(browser->isOpen());
    const wxTreeItemId item = browser->itemForPath("Mixing\tGain");
    ASSERT_TRUE(item.IsOk());
    browser->tree()->EnsureVisible(item);
    settle(10);
    wxRect rect;
    ASSERT_TRUE(browser->tree()->GetBoundingRect(item, rect, true));
    const wxPoint from = browser->tree()->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
    const wxPoint to = screen(-220, -160);
    pointer.drag(from, to);
    ASSERT_EQ(editsHeld->drops.size(), 1u);
    EXPECT_EQ(editsHeld->drops[0].typeId, "com.taviro.Gain");
    EXPECT_NEAR(editsHeld->drops[0].x, -220, 2);
    EXPECT_NEAR(editsHeld->drops[0].y, -160, 2);
}

TEST_F(WindowPointerFixture, ReplaceWithPasteFromTheModuleMenuPutsTheClipboardsModuleInPlace)
{
    Scene& s = window->scene();
    ModletGroup* g = s.group;
    Modlet* template_ = g->getModlet("Gain2");
    ASSERT_NE(template_, nullptr);
    template_->setParameter(template_->getParameter(0), 0.25);
    const std::string copied = commands::captureSelection({SelectionItem{template_, false, {}}});
    auto setClipboard = [](const std::string* text) {
        ASSERT_TRUE(wxTheClipboard->Open());
        if (text)
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(*text)));
        else
            wxTheClipboard->Clear();
        wxTheClipboard->Close();
        settle(5);
    };
    // A person picks the item when it is there to pick.
    CanvasWindow::setMenuHookForTests([](CanvasWindow* w, wxMenu* menu) {
        seen().menu = menu;
        seen().enabled[60038] = enabledIn(menu, 60038);
        seen().selected = selectedNames(w->scene());
        if (seen().enabled[60038]) {
            wxCommandEvent pick(wxEVT_MENU, 60038);
            w->GetEventHandler()->ProcessEvent(pick);
        }
    });
    Body* gain1 = boxOf(s, "Gain1");
    ASSERT_NE(gain1, nullptr);
    const float x = gain1->position.x, y = gain1->position.y;
    const std::string before = save(g);

    // Nothing to paste, or two modules to replace: the item does nothing;
    // the status row says why the clipboard gave nothing.
    host.statusRow = editor->main;
    const std::string hello = "hello";
    const struct {
        const char* what;
        const std::string* clipboard;
        bool withCutoff;
        const char* said;  // null: not looked at (the pointer's hover text)
    } refused[] = {{"empty clipboard", nullptr, false, "Not replaced: the clipboard is empty"},
                   {"not a selection", &hello, false, "Not replaced: the text holds no modules"},
                   {"two selected", &copied, true, nullptr}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        setClipboard(c.clipboard);
        editor->main->setStatusText("");
        // A click elsewhere first: a second right press at once on the same
        // spot would be a double click.
        pointer.click(screen(-300, -200), 1);
        if (c.withCutoff) {
            boxOf(s, "Cutoff")->setSelected(true);
            boxOf(s, "Gain1")->setSelected(true);
        }
        seen() = MenuSeen{};
        pointer.click(screen(boxOf(s, "Gain1")), 3);
        ASSERT_EQ(seen().menu, window->moduleMenu());
        EXPECT_TRUE(seen().enabled[60038]);
        EXPECT_EQ(save(g), before);
        EXPECT_FALSE(host.processor.CanUndo());
        gui::hostEditors().idle();
        settle(5);
        if (c.said) {
            EXPECT_EQ(editor->main->statusLabel(3)->GetLabel().utf8_string(), c.said);
        }
    }
    host.statusRow = nullptr;
    EXPECT_EQ(editsHeld->pasteReplaced, (std::vector<std::string>{"Gain1", "Gain1"}))
        << "the clipboard's text or its lack reached the command, which refused it; two boxes stopped at the canvas";

    // One box and a copied module: the copy stands where Gain1 stood, with
    // its cables.
    setClipboard(&copied);
    pointer.click(screen(-300, -200), 1);
    editsHeld->pasteReplaced.clear();
    pointer.click(screen(boxOf(s, "Gain1")), 3);
    EXPECT_EQ(editsHeld->pasteReplaced, std::vector<std::string>{"Gain1"});
    EXPECT_EQ(g->getModlet("Gain1"), nullptr);
    ASSERT_TRUE(host.processor.CanUndo());
    std::string copy;
    for (const auto& [name, m] : g->getChildren())
        if (name != "Gain2" && m->getTypeId() == "com.taviro.Gain")
            copy = name;
    ASSERT_FALSE(copy.empty());
    // A name is an address: the copy beside its original has one of its own.
    std::map<std::string, int> names;
    for (const auto& [name, m] : g->getChildren())
        ++names[m->getDisplayName()];
    ++names[g->getDisplayName()];
    for (const auto& [name, count] : names)
        EXPECT_EQ(count, 1) << "modules named " << name;
    EXPECT_EQ(g->getModlet(copy)->getDisplayName(), template_->getDisplayName() + "_0");
    double level = 0;
    g->getModlet(copy)->getParameter(0)->getValue(level);
    EXPECT_DOUBLE_EQ(level, 0.25);
    EXPECT_TRUE(hasLink(g, "Envelope", 0, copy, 0));
    EXPECT_TRUE(hasLink(g, "CanvasRoot", 0, copy, 1));
    EXPECT_TRUE(hasLink(g, copy, 0, "CanvasRoot", 0));
    Body* box = boxOf(s, copy);
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->position.x, x);
    EXPECT_FLOAT_EQ(box->position.y, y);
    EXPECT_NE(s.findCable({"Envelope", 0, copy, 0}), nullptr);
    EXPECT_TRUE(selectedNames(s).empty());

    // The frame shows the box at its place, over the background.
    const wxSize size = window->GetClientSize();
    window->drawFrame();
    ASSERT_TRUE(window->makeCurrent());
    s.draw();
    glFinish();
    const wxImage image = readFrame(size.x, size.y, "canvas-replace-with-paste");
    const wxPoint inBox = windowPoint(window, box->position.x + box->width / 2, box->position.y + box->height / 2);
    const wxPoint empty = windowPoint(window, -300, -200);
    auto rgb = [&](wxPoint p) { return std::make_tuple(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y)); };
    EXPECT_NE(rgb(inBox), rgb(empty));

    ASSERT_TRUE(host.processor.Undo());
    EXPECT_EQ(save(g), before);
    ASSERT_NE(boxOf(s, "Gain1"), nullptr);
    EXPECT_NE(s.findCable({"Envelope", 0, "Gain1", 0}), nullptr);
    ASSERT_TRUE(host.processor.Redo());
    EXPECT_NE(g->getModlet(copy), nullptr) << "the same copy again";
    EXPECT_EQ(g->getModlet("Gain1"), nullptr);
    host.processor.ClearCommands();
    setClipboard(nullptr);
}

// A note extractor whose Frequency cable runs along the foot of its other
// outputs, over their centres, as a cable to a box at the height of its
// ports does.
TEST_F(WindowPointerFixture, APressOnAPortUnderACableLinksThatPortAndTheCableTakesPressesAwayFromPorts)
{
    Scene& s = window->scene();
    ModletGroup* g = s.group;
    setBox(addModule(context, g, "com.taviro.MIDINoteExtractor", "Notes"), -330, -40);
    setBox(addModule(context, g, "com.taviro.Gain", "Level"), -120, -40);
    ASSERT_TRUE(link(g, "Notes", 0, "Level", 0));
    s.showGroup(g);
    window->Refresh();
    settle(10);
    Connector* frequency = s.findConnector("Notes", 1, 0);
    Connector* trigger = s.findConnector("Notes", 1, 3);
    Connector* levelIn = s.findConnector("Level", 0, 0);
    ASSERT_TRUE(frequency && trigger && levelIn);
    // The gain's input beside the outputs: the cable runs straight from the
    // foot of the first one across the others.
    Body* level = boxOf(s, "Level");
    level->moveTo(Vec3{level->position.x, level->position.y + frequency->position.y - levelIn->position.y, 0});
    window->Refresh();
    settle(10);
    auto* freqCable = dynamic_cast<Cable*>(s.findCable({"Notes", 0, "Level", 0}));
    ASSERT_NE(freqCable, nullptr);
    const int tx = static_cast<int>(trigger->position.x + trigger->width / 2),
              ty = static_cast<int>(trigger->position.y + trigger->height / 2);
    const std::vector<GLObject*> under = s.hitAt(tx, ty);
    ASSERT_EQ(under, (std::vector<GLObject*>{trigger, freqCable})) << "the port, then the cable drawn over it";

    // From the port's centre to a free input: a link from the port; the
    // cable lying over it is neither taken nor moved.
    Connector* gain2In = s.findConnector("Gain2", 0, 0);
    ASSERT_NE(gain2In, nullptr);
    pointer.drag(screen(tx, ty),
                 screen(gain2In->position.x + gain2In->width / 2, gain2In->position.y + gain2In->height / 2));
    EXPECT_TRUE(hasLink(g, "Notes", 3, "Gain2", 0));
    EXPECT_TRUE(hasLink(g, "Notes", 0, "Level", 0));
    EXPECT_FALSE(freqCable->selected);
    EXPECT_EQ(g->getLinks().size(), 6u);
    shotOfScreen(window, "canvas-port-under-cable");

    // Away from any port the cable takes the press.
    const wxPoint onTheCable = onCable({"Notes", 0, "Level", 0});
    ASSERT_NE(onTheCable, wxPoint());
    pointer.click(onTheCable, 1);
    settle(5);
    EXPECT_TRUE(freqCable->selected);
    EXPECT_EQ(g->getLinks().size(), 6u);
}

// Change Colour from a box's menu: the box, still selected, shows the new
// colour at once; its outline says it is selected.
TEST_F(WindowPointerFixture, ANewColourIsDrawnAtOnceOnTheBoxThatIsStillSelected)
{
    Scene& s = window->scene();
    CanvasWindow::setColourHookForTests([](uint8_t (&rgba)[4]) {
        rgba[0] = 200, rgba[1] = 40, rgba[2] = 10, rgba[3] = 255;
        return true;
    });
    CanvasWindow::setMenuHookForTests([](CanvasWindow* w, wxMenu* menu) {
        seen().menu = menu;
        if (enabledIn(menu, 60040)) {
            wxCommandEvent pick(wxEVT_MENU, 60040);
            w->GetEventHandler()->ProcessEvent(pick);
        }
    });
    Body* gain = boxOf(s, "Gain2");
    ASSERT_NE(gain, nullptr);
    pointer.click(screen(gain), 1);
    pointer.click(screen(gain), 3);
    ASSERT_EQ(seen().menu, window->moduleMenu());
    CanvasWindow::setColourHookForTests(nullptr);
    ASSERT_TRUE(gain->module->hasCustomColour());
    // The pointer away from the box, as after a menu.
    pointer.moveTo(screen(-300, -200));
    window->Refresh();
    settle(10);
    ASSERT_TRUE(gain->isSelected());
    ASSERT_FALSE(gain->hovered);

    // A point of the fill near its top, clear of the title, and one on the
    // outline.
    const wxPoint fill = windowPoint(window, gain->position.x + gain->width - 3, gain->position.y + gain->height * 0.8);
    const wxPoint edge = windowPoint(window, gain->position.x, gain->position.y + gain->height / 2);
    auto rgb = [](const wxImage& image, wxPoint p) {
        return std::array<int, 3>{image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y)};
    };
    const wxImage selected = shotOfScreen(window, "canvas-colour-selected");
    const std::array<int, 3> shown = rgb(selected, fill);
    EXPECT_GT(shown[0], 120);
    EXPECT_LT(shown[1], 70);
    EXPECT_LT(shown[2], 50) << "the new colour, while selected";

    // Deselected: the same fill; the outline differs.
    pointer.click(screen(-300, -200), 1);
    window->Refresh();
    settle(10);
    ASSERT_FALSE(gain->isSelected());
    const wxImage plain = shotOfScreen(window, "canvas-colour-deselected");
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rgb(plain, fill)[static_cast<size_t>(i)], shown[static_cast<size_t>(i)], 12) << i;
    EXPECT_NE(rgb(plain, edge), rgb(selected, edge)) << "the selection shows in the outline";
}

// Grouping takes out the links that crossed the selection; the status row
// says how many, and Undo brings them back.
TEST_F(WindowPointerFixture, GroupingSaysHowManyLinksItRemovedAndUndoBringsThemBack)
{
    Scene& s = window->scene();
    ModletGroup* g = s.group;
    host.statusRow = editor->main;
    const std::string before = save(g);
    ASSERT_EQ(g->getLinks().size(), 4u);
    auto onBox = [&](const std::string& name) { return clickPointOf(window, boxOf(s, name)); };
    wxUIActionSimulator keys;
    pointer.click(onBox("Envelope"), 1);
    keys.KeyDown(WXK_SHIFT);
    settle(3);
    pointer.click(onBox("Gain1"), 1);
    keys.KeyUp(WXK_SHIFT);
    settle(3);
    ASSERT_EQ(selectedNames(s), (std::vector<std::string>{"Envelope", "Gain1"}));
    keys.Char('g', wxMOD_CONTROL);
    settle(20);
    ASSERT_EQ(host.dialogs.groupDialogs, 1) << "Ctrl+G asked for the group's properties";
    ASSERT_EQ(g->getModlet("Envelope"), nullptr) << "grouped";
    // The link between the two went inside; the three to Cutoff and to the
    // shown group's own ports are gone.
    EXPECT_TRUE(g->getLinks().empty()) << g->getLinks().size();
    gui::hostEditors().idle();
    settle(5);
    EXPECT_EQ(editor->main->statusLabel(3)->GetLabel().utf8_string(), "Grouping removed 3 links");
    shotOfScreen(editor->main, "canvas-grouping-status");

    // Ctrl+Z: the modules and all four links are back.
    pointer.click(screen(-300, -200), 1);
    keys.Char('z', wxMOD_CONTROL);
    settle(20);
    ASSERT_NE(g->getModlet("Envelope"), nullptr) << "undone";
    EXPECT_TRUE(hasLink(g, "Cutoff", 0, "Envelope", 1));
    EXPECT_TRUE(hasLink(g, "Envelope", 0, "Gain1", 0));
    EXPECT_TRUE(hasLink(g, "CanvasRoot", 0, "Gain1", 1));
    EXPECT_TRUE(hasLink(g, "Gain1", 0, "CanvasRoot", 0));
    EXPECT_EQ(g->getLinks().size(), 4u);
    EXPECT_NE(s.findCable({"Cutoff", 0, "Envelope", 1}), nullptr) << "their cables too";
    EXPECT_NE(s.findCable({"Gain1", 0, "CanvasRoot", 0}), nullptr);

    // A group of one module linked to nothing outside says nothing.
    host.statusRow = nullptr;
    host.status.clear();
    s.unselectAll();
    pointer.click(onBox("Gain2"), 1);
    keys.Char('g', wxMOD_CONTROL);
    settle(20);
    ASSERT_EQ(g->getModlet("Gain2"), nullptr);
    EXPECT_EQ(host.status, "");
}

// Ctrl+F and a name typed into its box: the boxes found are selected and
// brought into view; a find of what is in view leaves the view alone.
TEST_F(WindowPointerFixture, FindBringsTheBoxesItFoundIntoView)
{
    Scene& s = window->scene();
    Body* envelope = boxOf(s, "Envelope");
    ASSERT_NE(envelope, nullptr);
    envelope->moveTo(Vec3{1500, 900, 0});
    window->Refresh();
    settle(10);
    const wxSize size = window->GetClientSize();
    auto inView = [&](Body* b) {
        const wxPoint a = windowPoint(window, b->position.x, b->position.y);
        const wxPoint c = windowPoint(window, b->position.x + b->width, b->position.y + b->height);
        return a.x >= 0 && c.x <= size.x && c.y >= 0 && a.y <= size.y;
    };
    ASSERT_FALSE(inView(envelope));
    wxUIActionSimulator keys;
    auto find = [&](const char* text) {
        // Empty canvas at the window's corner, wherever the view is.
        pointer.click(window->ClientToScreen(wxPoint(8, 8)), 1);
        WhileModal typing([&](ModalDialog*) {
            keys.Text(text);
            keys.Char(WXK_RETURN);
        });
        keys.Char('f', wxMOD_CONTROL);
        settle(20);
    };
    // In view already: the view stays; nothing found: nothing selected,
    // the view stays.
    const Vec3 view = s.position;
    find("Gain");
    EXPECT_EQ(selectedNames(s), (std::vector<std::string>{"Gain1", "Gain2"}));
    EXPECT_EQ(s.position.x, view.x);
    EXPECT_EQ(s.position.y, view.y);
    find("Nothing of that name");
    EXPECT_TRUE(selectedNames(s).empty());
    EXPECT_EQ(s.position.x, view.x);
    EXPECT_EQ(s.position.y, view.y);

    // Out of view: found, selected and brought in.
    find("ADSR");
    EXPECT_EQ(selectedNames(s), std::vector<std::string>{"Envelope"});
    EXPECT_TRUE(inView(envelope));
    const wxImage shot = shotOfScreen(window, "canvas-find-in-view");
    const wxPoint middle = windowPoint(window, envelope->position.x + envelope->width - 3,
                                       envelope->position.y + envelope->height / 2);
    ASSERT_TRUE(middle.x >= 0 && middle.y >= 0 && middle.x < shot.GetWidth() && middle.y < shot.GetHeight());
    EXPECT_TRUE(near(shot, middle.x, middle.y, envelope->selectedColour, 30)) << "the selected box is drawn there";
}

// Ctrl+V over the canvas with a word from a text editor on the clipboard,
// and with nothing there: nothing changes, and the status row says why.
TEST_F(WindowPointerFixture, APasteOfTextThatHoldsNoModulesSaysWhyNothingCame)
{
    ModletGroup* g = window->scene().group;
    host.statusRow = editor->main;
    model.onEditCommand = copyAndPasteAsTheInstanceDoes(window, g, host);
    const std::string before = save(g);
    const struct {
        std::optional<std::string> text;
        const char* said;
    } cases[] = {
        {"Gain", "Not pasted: the text holds no modules"},
        {std::nullopt, "Not pasted: the clipboard is empty"},
    };
    wxUIActionSimulator keys;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        host.clipboard.text = c.text;
        editor->main->setStatusText("");
        pointer.click(screen(-300, -200), 1);
        keys.Char('v', wxMOD_CONTROL);
        settle(10);
        gui::hostEditors().idle();
        settle(5);
        EXPECT_EQ(save(g), before);
        EXPECT_FALSE(host.processor.CanUndo());
        EXPECT_EQ(editor->main->statusLabel(3)->GetLabel().utf8_string(), c.said);
    }
    shotOfScreen(editor->main, "canvas-paste-text-refused");
    model.onEditCommand = nullptr;
    host.statusRow = nullptr;
}

namespace {

// Two hundred gains in a chain, ten to a row, that fill the view: the
// canvas nearest to any of them is taken, and free canvas lies only beyond
// the layout's own width or height. The edit commands run as the
// instance's do.
struct LargeLayoutFixture : CanvasEditorFixture {
    static constexpr int count = 200;
    // The chain, from (x, y), `across` to a row.
    void buildChain(ModletGroup* g, int across, float x, float y)
    {
        for (int i = 0; i < count; ++i) {
            setBox(addModule(context, g, "com.taviro.Gain", "Chain" + std::to_string(i)),
                   x + static_cast<float>(100 * (i % across)), y - static_cast<float>(50 * (i / across)));
            if (i > 0) {
                ASSERT_TRUE(link(g, "Chain" + std::to_string(i - 1), 0, "Chain" + std::to_string(i), 0));
            }
        }
    }
    virtual void build(ModletGroup* g) { buildChain(g, 10, -450, 475); }
    // The whole layout in view.
    virtual double firstZoom() const { return 0.5; }
    void SetUp() override
    {
        OwnedRoot built(addGroup(context, nullptr, "CanvasRoot", 1, 1));
        build(built.group);
        document = save(built.group);
        built.reset();
        XMLSerializer s;
        root.reset(s.loadText(document, &context, nullptr));
        ASSERT_NE(root.group, nullptr);
        root->zoom = firstZoom();
        openEditor();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pointer.ok());
        model.onEditCommand = copyAndPasteAsTheInstanceDoes(window, root.group, host);
    }
    void TearDown() override
    {
        model.onEditCommand = nullptr;
        CanvasEditorFixture::TearDown();
    }
    std::vector<Body*> boxes()
    {
        std::vector<Body*> out;
        for (GLObject* o : window->scene().children)
            if (auto* b = dynamic_cast<Body*>(o))
                out.push_back(b);
        return out;
    }
    // Everything selected with Ctrl+A, copied with Ctrl+C and pasted with
    // Ctrl+V that many times, the pointer left where the first chained box
    // stood: each paste lands as one block, its boxes and their ports'
    // strips over none of the others, the area it covers holding no other
    // box (clear of the earlier pastes' areas too), and the view follows it
    // so that every pasted box is in view. With `viewKept` the view is put
    // back before each paste, so that every paste aims at the same canvas
    // point. Screenshots `shots`-N.png.
    void pasteAllAtTheFirstBox(int times, const std::string& shots, bool viewKept = false);
    Pointer pointer;
};

// A box with the strips of its ports above and below it, as it is drawn.
struct Area {
    double x0, y0, x1, y1;
    bool overlaps(const Area& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};
Area withPorts(const Body* b)
{
    return {b->position.x, b->position.y - 8.0, b->position.x + b->width, b->position.y + b->height + 8.0};
}
// What a set of boxes covers as one block.
Area areaOf(const std::vector<Body*>& boxes)
{
    Area a = withPorts(boxes.front());
    for (const Body* b : boxes) {
        const Area o = withPorts(b);
        a = {std::min(a.x0, o.x0), std::min(a.y0, o.y0), std::max(a.x1, o.x1), std::max(a.y1, o.y1)};
    }
    return a;
}

// The effect layout's modules above two hundred gains chained twenty to a
// row, as the layout a person made large: at the view's first zoom most of
// it lies outside the view.
struct EffectAndTwoHundredGainsFixture : LargeLayoutFixture {
    void build(ModletGroup* g) override
    {
        setBox(addModule(context, g, "com.taviro.Constant", "Cutoff"), -330, 180);
        setBox(addModule(context, g, "com.taviro.BiquadFilter", "FilterLeft"), -160, 180);
        setBox(addModule(context, g, "com.taviro.BiquadFilter", "FilterRight"), -160, 70);
        setBox(addModule(context, g, "com.taviro.Gain", "Gain"), 10, 180);
        ASSERT_TRUE(link(g, "Cutoff", 0, "FilterLeft", 1));
        ASSERT_TRUE(link(g, "FilterLeft", 0, "Gain", 0));
        buildChain(g, 20, -330, -40);
    }
    double firstZoom() const override { return 1.0; }
};

void LargeLayoutFixture::pasteAllAtTheFirstBox(int times, const std::string& shots, bool viewKept)
{
    Scene& s = window->scene();
    const Vec3 view = s.position;
    const double zoom = root->zoom;
    const size_t modules = root->getChildren().size();
    Body* first = boxOf(s, "Chain0");
    ASSERT_NE(first, nullptr);
    const wxPoint onFirst = screen(first->position.x + 2, first->position.y + first->height / 2);
    wxUIActionSimulator keys;
    // Empty canvas left of the layout.
    pointer.click(window->ClientToScreen(wxPoint(4, 4)), 1);
    keys.Char('a', wxMOD_CONTROL);
    settle(10);
    ASSERT_EQ(selectedNames(s).size(), modules);
    keys.Char('c', wxMOD_CONTROL);
    settle(10);
    ASSERT_TRUE(host.clipboard.text.has_value()) << "nothing copied";
    std::vector<std::vector<Body*>> pastes;
    for (int paste = 1; paste <= times; ++paste) {
        SCOPED_TRACE("paste " + std::to_string(paste));
        const std::vector<Body*> older = boxes();
        if (viewKept && (s.position.x != view.x || s.position.y != view.y || root->zoom != zoom)) {
            s.position = view;
            root->zoom = zoom;
            window->Refresh();
            settle(10);
        }
        if (viewKept) {
            ASSERT_EQ(screen(first->position.x + 2, first->position.y + first->height / 2), onFirst)
                << "the view was not put back";
        }
        pointer.moveTo(onFirst);
        keys.Char('v', wxMOD_CONTROL);
        settle(20);
        std::vector<Body*> pasted;
        for (Body* b : boxes())
            if (std::find(older.begin(), older.end(), b) == older.end())
                pasted.push_back(b);
        ASSERT_EQ(pasted.size(), modules);
        int covering = 0, insideItsArea = 0, insideAnEarlierPaste = 0;
        const Area area = areaOf(pasted);
        for (const Body* o : older) {
            for (const Body* p : pasted)
                covering += withPorts(p).overlaps(withPorts(o));
            insideItsArea += area.overlaps(withPorts(o));
        }
        for (const std::vector<Body*>& earlier : pastes)
            for (const Body* p : pasted)
                insideAnEarlierPaste += withPorts(p).overlaps(areaOf(earlier));
        EXPECT_EQ(covering, 0) << "pairs of a pasted box (ports and all) over an older one";
        EXPECT_EQ(insideItsArea, 0) << "older boxes inside the area the paste covers";
        EXPECT_EQ(insideAnEarlierPaste, 0) << "pasted boxes inside an earlier paste's area";
        EXPECT_EQ(shareInView(window, pasted), 100.0) << "% of the pasted boxes in view";
        shotOfScreen(window, shots + "-" + std::to_string(paste));
        pastes.push_back(pasted);
    }
    EXPECT_EQ(root->getChildren().size(), (times + 1) * modules);
}

}  // namespace

// All of it selected, copied and pasted three times with the pointer on
// the layout's first box (where the paste's top left module goes): each
// paste moves, whole, to where none of its boxes covers an older one.
TEST_F(LargeLayoutFixture, APasteOfTwoHundredModulesLandsWhereItCoversNoBox)
{
    pasteAllAtTheFirstBox(3, "canvas-large-paste");
    root->zoom = 0.25;
    window->Refresh();
    shotOfScreen(window, "canvas-large-paste");
}

// The layout the issue names, copied whole and pasted twice with the
// pointer on the same box.
TEST_F(EffectAndTwoHundredGainsFixture, TwoLargePastesAtOnePlaceLandAsBlocksClearOfAllAndInView)
{
    pasteAllAtTheFirstBox(2, "canvas-two-large-pastes");
}

// The same, the view put back after the first paste, so that the second
// aims at the very canvas point the first did, where the first now lies:
// the second lands as a block of its own, clear of the first, with no older
// box inside its area.
TEST_F(EffectAndTwoHundredGainsFixture, TwoPastesAtOneCanvasPointLandTheSecondClearOfTheFirst)
{
    pasteAllAtTheFirstBox(2, "canvas-two-pastes-one-point", true);
}
