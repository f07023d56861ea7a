// The plug-in's side of the editor's canvas: it names the group to show,
// becomes the instance's canvas while one exists, builds the canvas's
// edits as commands on the instance's processor, and lets go when the
// editor closes.
#include "PluginTestSupport.h"

#include "core/ModletGroup.h"
#include "factory/Factory.h"
#include "persistence/commands/CommandProcessor.h"
#include "persistence/commands/Headless.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/vst/PluginCanvas.h"
#include "plugin/vst/PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>
#include <optional>

using namespace taviro;
using namespace taviro::test;

namespace {

// A canvas window as the window library builds one, drawing nothing.
class FakeCanvas : public EditorCanvas {
public:
    ModletGroup* getShownGroup() override { return scene.getShownGroup(); }
    void showGroup(ModletGroup* g) override { scene.showGroup(g); }
    double getScaleFactor() const override { return 1.0; }
    void redraw() override { ++redraws; }
    void setArrowCursor() override {}
    CableObject* findCable(const ModletLink& l) override { return scene.findCable(l); }
    void destroyObject(CanvasObject* o) override { scene.destroyObject(o); }
    void unselectAll() override { scene.unselectAll(); }
    std::vector<CanvasObject*> collectSelected() override { return scene.collectSelected(); }
    std::vector<ModuleBox*> collectModuleBodies(Modlet* m) override { return scene.collectModuleBodies(m); }
    ModuleBox* createBodies(Modlet* m, float x, float y, float z, double w, double h) override
    {
        return scene.createBodies(m, x, y, z, w, h);
    }
    CableObject* createCable(const ModletLink& l) override { return scene.createCable(l); }
    int getPasteCounter() const override { return scene.pasteCounter; }
    void setPasteCounter(int count) override { scene.pasteCounter = count; }
    void* getParentWindow() override { return nullptr; }
    bool pastePoint(float& x, float& y) override
    {
        if (!point)
            return false;
        x = point->first;
        y = point->second;
        return true;
    }
    void updateObjects() override { ++updates; }
    void release() override
    {
        ++releases;
        if (edits)
            edits->canvasChanged(nullptr);
        edits = nullptr;
    }
    HeadlessCanvas scene;
    CanvasEdits* edits = nullptr;
    // Where the user asked to paste: the context menu's click or the
    // pointer under Ctrl+V.
    std::optional<std::pair<float, float>> point;
    int redraws = 0, updates = 0, releases = 0;
};

Modlet* addGain(ModletInstance& instance, ModletGroup* root, const std::string& name)
{
    Modlet* m = Factory::getInstance()->newInstance(&instance, "com.taviro.Gain", name);
    if (!m)
        return nullptr;
    m->init(&instance, root->getDSPInfo() ? root->getDSPInfo() : instance.getDSPInfo());
    return root->addModlet(m) ? m : nullptr;
}

// A gain whose box is stored at (x, y).
Modlet* addGainAt(ModletInstance& instance, ModletGroup* root, const std::string& name, float x, float y)
{
    Modlet* m = addGain(instance, root, name);
    if (!m)
        return nullptr;
    ConnectorEntry at;
    at.x = x;
    at.y = y;
    m->setConnector(at, 0);
    return m;
}

// The editor with a canvas showing the instance's root group, and the
// status line the main window would show.
struct EditorWithCanvas : InstanceMainWindow {
    explicit EditorWithCanvas(ModletInstance* instance) : editor(instance)
    {
        edits = dynamic_cast<PluginCanvas*>(editor.canvasEdits());
        canvas.edits = edits;
        canvas.showGroup(edits->groupToShow());
        edits->canvasChanged(&canvas);
        instance->mainWindow = this;
        this->instance = instance;
    }
    ~EditorWithCanvas() override
    {
        instance->mainWindow = nullptr;
        edits->release();
    }
    void onPlayToggleShortcut() override {}
    void close() override {}
    WindowGeometry getGeometry() const override { return {}; }
    void* windowHandle() override { return nullptr; }
    void setStatusText(const std::string& text) override { status.push_back(text); }
    void enableParentGroupButton(bool) override {}

    ModletInstance* instance = nullptr;
    PluginEditor editor;
    PluginCanvas* edits = nullptr;
    FakeCanvas canvas;
    std::vector<std::string> status;
};

ConnectorEntry boxOf(ModletGroup* group, const std::string& name)
{
    Modlet* m = group->getModlet(name);
    return m && !m->getConnectors().empty() ? m->getConnectors()[0] : ConnectorEntry{};
}

// The modules of the group that are not in the list.
std::vector<std::string> namesBesides(ModletGroup* group, const std::vector<std::string>& known)
{
    std::vector<std::string> names, out;
    group->getModletNames(names);
    for (const std::string& n : names)
        if (std::find(known.begin(), known.end(), n) == known.end())
            out.push_back(n);
    return out;
}

}  // namespace

TEST(PluginCanvas, EditsTheInstancesLayoutThroughItsCommands)
{
    std::unique_ptr<ModletInstance> instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(addGain(*instance, root, "CanvasGainA"), nullptr);
    ASSERT_NE(addGain(*instance, root, "CanvasGainB"), nullptr);
    {
        PluginEditor editor(instance.get());
        auto* edits = dynamic_cast<PluginCanvas*>(editor.canvasEdits());
        ASSERT_NE(edits, nullptr);
        EXPECT_EQ(edits->groupToShow(), root);
        EXPECT_EQ(edits->editHost(), instance.get());

        FakeCanvas canvas;
        canvas.edits = edits;
        canvas.showGroup(edits->groupToShow());
        EXPECT_EQ(instance->patchbay, nullptr) << "no canvas yet";
        edits->canvasChanged(&canvas);
        EXPECT_EQ(instance->patchbay, edits);
        EXPECT_EQ(instance->getCanvas(), edits);
        EXPECT_EQ(instance->patchbay->getShownGroup(), root);

        const ModletLink l{"CanvasGainA", 0, "CanvasGainB", 0};
        edits->link(root, {l});
        EXPECT_NE(std::find(root->getLinks().begin(), root->getLinks().end(), l), root->getLinks().end());
        EXPECT_NE(canvas.scene.findCable(l), nullptr) << "the command drew its cable on the canvas";
        ASSERT_TRUE(instance->commandProcessor->CanUndo());
        instance->commandProcessor->Undo();
        EXPECT_EQ(std::find(root->getLinks().begin(), root->getLinks().end(), l), root->getLinks().end());
        EXPECT_EQ(canvas.scene.findCable(l), nullptr);
        instance->commandProcessor->Redo();
        edits->unlink(root, {l});
        EXPECT_EQ(std::find(root->getLinks().begin(), root->getLinks().end(), l), root->getLinks().end());
        // Empty edits submit nothing.
        const size_t before = instance->commandProcessor->size();
        edits->link(root, {});
        edits->deleteSelection(root, {});
        edits->changeGroup(root, root);
        EXPECT_EQ(instance->commandProcessor->size(), before);

        instance->patchbay->updateObjects();
        EXPECT_EQ(canvas.updates, 1);
        // The editor closing: the canvas is told first, then forgotten.
        editor.closeEditor();
        edits->release();
        EXPECT_EQ(canvas.releases, 1);
        EXPECT_EQ(instance->patchbay, nullptr);
        const int redraws = canvas.redraws;
        edits->redraw();
        edits->showGroup(root);
        EXPECT_EQ(canvas.redraws, redraws) << "nothing reaches a released canvas";
        EXPECT_EQ(edits->getShownGroup(), nullptr);
    }
    EXPECT_EQ(instance->patchbay, nullptr);
}

TEST(PluginCanvas, PastesLandAStepFurtherPerPasteCountedFromCutOrCopy)
{
    std::unique_ptr<ModletInstance> instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    ASSERT_NE(addGainAt(*instance, root, "PasteSource", 100, 50), nullptr);
    const ConnectorEntry at = boxOf(root, "PasteSource");
    EditorWithCanvas e(instance.get());
    CommandProcessor& history = *instance->commandProcessor;

    // Each paste selects its copies: the offsets of the new modules from
    // the source's box, in the order pasted.
    auto pasteOffsets = [&](int firstCommand, int pastes) {
        std::vector<float> offsets;
        e.canvas.scene.select({"PasteSource"});
        EXPECT_TRUE(e.editor.editCommand(firstCommand));
        // After a cut the first paste may take the cut module's name again.
        std::vector<std::string> known;
        root->getModletNames(known);
        for (int i = 0; i < pastes; ++i) {
            EXPECT_TRUE(e.editor.editCommand(5033));
            const std::vector<std::string> added = namesBesides(root, known);
            EXPECT_EQ(added.size(), 1u);
            if (added.empty())
                break;
            const ConnectorEntry box = boxOf(root, added[0]);
            EXPECT_EQ(box.y - at.y, -4.0f * (box.x - at.x)) << "a box lower for every ten units across";
            offsets.push_back(box.x - at.x);
            known.push_back(added[0]);
        }
        return offsets;
    };

    // A copy is no undo step and leaves the layout unmarked; a cut is one.
    const struct {
        int command;
        const char* firstStep;
        size_t steps;
        std::vector<float> offsets;
        int countAfter;
    } cases[] = {
        {5032, "Paste Selection", 2, {10.0f, 20.0f}, 3},
        {5031, "Cut Selection", 3, {0.0f, 10.0f}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstStep);
        // The source is back in its place for every case.
        if (!root->getModlet("PasteSource")) {
            FAIL() << "the source went";
            return;
        }
        const size_t before = history.doneCount();
        if (c.command == 5032) {
            instance->setModified(0);
            e.canvas.scene.select({"PasteSource"});
            ASSERT_TRUE(e.editor.editCommand(5032));
            EXPECT_EQ(history.doneCount(), before) << "the copy is no undo step";
            EXPECT_EQ(instance->getModified(), 0) << "the copy changed nothing";
        }
        EXPECT_EQ(pasteOffsets(c.command, 2), c.offsets);
        EXPECT_EQ(e.canvas.scene.pasteCounter, c.countAfter);
        ASSERT_EQ(history.doneCount(), before + c.steps);
        EXPECT_EQ(history.commandAt(before)->GetName(), c.firstStep);
        // Undone back to before the case: the source stands where it was.
        while (history.doneCount() > before)
            history.Undo();
        EXPECT_EQ(boxOf(root, "PasteSource").x, at.x);
    }

    // Copy+Paste: one undo step, the paste, a step away; the count stays 1.
    std::vector<std::string> known;
    root->getModletNames(known);
    e.canvas.scene.select({"PasteSource"});
    const size_t before = history.doneCount();
    ASSERT_TRUE(e.editor.editCommand(1028));
    EXPECT_EQ(history.doneCount(), before + 1);
    EXPECT_EQ(history.commandAt(before)->GetName(), "Paste Selection");
    EXPECT_EQ(e.canvas.scene.pasteCounter, 1);
    const std::vector<std::string> added = namesBesides(root, known);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(boxOf(root, added[0]).x, at.x + 10);
    EXPECT_EQ(boxOf(root, added[0]).y, at.y - 40);
    EXPECT_EQ(e.editor.undoLabel().rfind("&Undo Paste Selection", 0), 0u) << e.editor.undoLabel();
    history.Undo();
    EXPECT_TRUE(namesBesides(root, known).empty()) << "undo removes the duplicate";
    EXPECT_EQ(e.editor.redoLabel().rfind("&Redo Paste Selection", 0), 0u) << e.editor.redoLabel();
}

// A paste the user aimed (the context menu's click, Ctrl+V's pointer) puts
// the copy there, unless that would cover a box: then as near as is clear.
TEST(PluginCanvas, APasteGoesWhereTheUserAimedItAndNeverOnAnotherBox)
{
    std::unique_ptr<ModletInstance> instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    ASSERT_NE(addGainAt(*instance, root, "AimedSource", 100, 50), nullptr);
    const ConnectorEntry at = boxOf(root, "AimedSource");
    EditorWithCanvas e(instance.get());
    e.canvas.scene.select({"AimedSource"});
    ASSERT_TRUE(e.editor.editCommand(5032));
    std::vector<std::string> known;
    root->getModletNames(known);
    auto pasteAt = [&](std::pair<float, float> point) {
        e.canvas.point = point;
        EXPECT_TRUE(e.editor.editCommand(5033));
        const std::vector<std::string> added = namesBesides(root, known);
        EXPECT_EQ(added.size(), 1u);
        if (added.empty())
            return ConnectorEntry{};
        known.push_back(added[0]);
        return boxOf(root, added[0]);
    };
    for (const std::pair<float, float>& point : {std::pair(400.0f, 300.0f), std::pair(-200.0f, 120.0f)}) {
        const ConnectorEntry box = pasteAt(point);
        EXPECT_EQ(box.x, point.first);
        EXPECT_EQ(box.y, point.second);
    }
    // On the source itself: moved clear of it, no farther than it must.
    const ConnectorEntry onSource = pasteAt({100.0f, 50.0f});
    EXPECT_TRUE(std::abs(onSource.x - at.x) >= 30 || std::abs(onSource.y - at.y) >= 36)
        << onSource.x << ", " << onSource.y;
    EXPECT_LE(std::hypot(onSource.x - at.x, onSource.y - at.y), 150.0f);
}

// A clipboard held by another program: it answers when the test says so,
// as the toolkit's loop would in a later pass.
class LateClipboard : public Clipboard {
public:
    void setText(const std::string& t) override { text = t; }
    bool getText(std::string&) override { return false; }
    void requestText(Answer answer) override { answers.push_back(std::move(answer)); }
    void clear() override { text.reset(); }
    void answerAll(const std::optional<std::string>& with)
    {
        std::vector<Answer> pending;
        pending.swap(answers);
        for (Answer& a : pending)
            a(with);
    }
    std::optional<std::string> text;
    std::vector<Answer> answers;
};

// Paste asks the clipboard and returns; the paste is made, as one undo step
// into the group shown then, when the answer comes. An answer without a
// selection pastes nothing, and one that comes after the editor went
// touches nothing.
TEST(PluginCanvas, APasteWaitsForTheClipboardsAnswerAndOnlyWhileTheEditorLives)
{
    std::unique_ptr<ModletInstance> instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    ASSERT_NE(addGain(*instance, root, "LateSource"), nullptr);
    LateClipboard clipboard;
    instance->clipboard = &clipboard;
    CommandProcessor& history = *instance->commandProcessor;
    std::vector<std::string> known;
    std::string copied;
    {
        EditorWithCanvas e(instance.get());
        e.canvas.scene.select({"LateSource"});
        ASSERT_TRUE(e.editor.editCommand(5032));
        ASSERT_TRUE(clipboard.text.has_value()) << "the copy went to the editor's clipboard";
        copied = *clipboard.text;
        root->getModletNames(known);
        const size_t before = history.doneCount();

        EXPECT_TRUE(e.editor.editCommand(5033)) << "asked";
        ASSERT_EQ(clipboard.answers.size(), 1u);
        EXPECT_TRUE(namesBesides(root, known).empty()) << "nothing before the answer";
        EXPECT_EQ(history.doneCount(), before);
        clipboard.answerAll(copied);
        EXPECT_EQ(namesBesides(root, known).size(), 1u);
        ASSERT_EQ(history.doneCount(), before + 1);
        EXPECT_EQ(history.commandAt(before)->GetName(), "Paste Selection");
        history.Undo();
        EXPECT_TRUE(namesBesides(root, known).empty());

        for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>("text")}) {
            EXPECT_TRUE(e.editor.editCommand(5033));
            clipboard.answerAll(text);
            EXPECT_TRUE(namesBesides(root, known).empty()) << text.value_or("(no text)");
        }
        // Asked, and the editor gone before the answer.
        EXPECT_TRUE(e.editor.editCommand(5033));
        ASSERT_EQ(clipboard.answers.size(), 1u);
    }
    const size_t before = history.size();
    clipboard.answerAll(copied);
    EXPECT_TRUE(namesBesides(root, known).empty());
    EXPECT_EQ(history.size(), before);
    instance->clipboard = nullptr;
}

TEST(PluginCanvas, ParentImportAndDropsEditTheShownGroup)
{
    std::unique_ptr<ModletInstance> instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    ASSERT_NE(addGain(*instance, root, "ShownGain"), nullptr);
    EditorWithCanvas e(instance.get());
    CommandProcessor& history = *instance->commandProcessor;

    // The root group has no parent: nothing is submitted.
    EXPECT_FALSE(e.editor.shownGroupHasParent());
    size_t before = history.size();
    EXPECT_FALSE(e.editor.editCommand(1020));
    EXPECT_EQ(history.size(), before);

    // A dropped type joins the shown group at the drop point, undoably.
    std::vector<std::string> known;
    root->getModletNames(known);
    ASSERT_TRUE(e.edits->addModule(root, "com.taviro.Gain", 120, -40));
    std::vector<std::string> added = namesBesides(root, known);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(boxOf(root, added[0]).x, 120);
    EXPECT_EQ(boxOf(root, added[0]).y, -40);
    EXPECT_EQ(e.canvas.scene.collectModuleBodies(root->getModlet(added[0])).size(), 1u) << "its box is drawn";
    ASSERT_EQ(history.size(), before + 1);
    history.Undo();
    EXPECT_TRUE(namesBesides(root, known).empty());
    // A type nobody can make: nothing added, the status line says so.
    EXPECT_FALSE(e.edits->addModule(root, "com.taviro.NoSuchType", 0, 0));
    EXPECT_TRUE(namesBesides(root, known).empty());
    EXPECT_EQ(e.status, std::vector<std::string>{"Cannot create modlet"});

    // Import: the file's modules join the shown group as one step.
    const std::string folder = tempDir() + "/canvas-import";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/two.modlet";
    ASSERT_TRUE(e.editor.saveLayout(file, true));
    before = history.doneCount();
    ASSERT_TRUE(e.editor.importLayout(file));
    EXPECT_EQ(history.doneCount(), before + 1);
    EXPECT_EQ(history.commandAt(before)->GetName(), "Insert Layout");
    EXPECT_FALSE(namesBesides(root, known).empty()) << "the file's modules, under names of their own";
    history.Undo();
    EXPECT_TRUE(namesBesides(root, known).empty());

    // Shown a group of its own, the import lands inside it, not in the root.
    e.canvas.scene.select({"ShownGain"});
    e.edits->groupSelection(root, e.canvas.scene.collectSelected(), 0, 0);
    ModletGroup* inner = nullptr;
    for (const auto& [name, m] : root->getChildren())
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            inner = g;
    ASSERT_NE(inner, nullptr);
    e.canvas.showGroup(inner);
    EXPECT_TRUE(e.editor.shownGroupHasParent());
    std::vector<std::string> rootBefore, innerBefore;
    root->getModletNames(rootBefore);
    inner->getModletNames(innerBefore);
    ASSERT_TRUE(e.editor.importLayout(file));
    EXPECT_TRUE(namesBesides(root, rootBefore).empty());
    EXPECT_FALSE(namesBesides(inner, innerBefore).empty());
    // Parent now shows the root, as one more step.
    before = history.doneCount();
    EXPECT_TRUE(e.editor.editCommand(1020));
    EXPECT_EQ(history.doneCount(), before + 1);
    EXPECT_EQ(e.canvas.getShownGroup(), root);
    EXPECT_FALSE(e.editor.shownGroupHasParent());
    std::filesystem::remove_all(folder);
}

namespace {

// The saved layout's own host box cannot join a layout that holds one:
// the import brings in everything else, and the status row names the box,
// the reason, and the cables that went with it.
TEST(PluginCanvas, AnImportedHostBoxIsLeftOutAndTheStatusRowSaysWhichWhyAndItsLinks)
{
    std::unique_ptr<ModletInstance> instance = makeInstance();
    ModletGroup* root = instance->document->getRoot();
    EditorWithCanvas e(instance.get());
    bool hasHostBox = false;
    for (const auto& [name, m] : root->getChildren())
        hasHostBox = hasHostBox || m->getTypeId().find("SlaveDuplex_") != std::string::npos;
    ASSERT_TRUE(hasHostBox) << "the starting layout has a host box";
    std::vector<std::string> known;
    root->getModletNames(known);
    e.status.clear();
    ASSERT_TRUE(e.editor.importLayout(sourceDir() + "/resources/layouts/synth.modlet"));
    // The synth's eight other modules came in.
    EXPECT_EQ(namesBesides(root, known).size(), 8u);
    ASSERT_FALSE(e.status.empty());
    const std::string& told = e.status.back();
    // The name and the links first: a row too narrow for the reason still
    // shows them.
    EXPECT_EQ(told.rfind("Modlet Plugin_0 and its 2 links left out: Only one slave/audio device", 0), 0u) << told;
}

}  // namespace
