#include "settings/ConfigStore.h"
#include "core/ModulesByName.h"
#include "persistence/commands/AddModletCommand.h"
#include "persistence/commands/BoxCommands.h"
#include "persistence/commands/CanvasEdits.h"
#include "persistence/commands/ContainerCommands.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/Headless.h"
#include "persistence/commands/LinkCommands.h"
#include "persistence/commands/ReplaceModletCommand.h"
#include "persistence/commands/SelectionCommands.h"
#include "persistence/support/LayoutBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

struct CommandFixture : ::testing::Test {
    FakeServices services;
    LayoutContext context;
    OwnedRoot root{addGroup(context, nullptr, "CmdRoot", 0, 0)};
    HeadlessEditHost host{&context};

    HeadlessCanvas& canvas() { return *host.canvas; }
    bool submit(UndoableCommand* c) { return host.processor.Submit(c); }
    bool undo() { return host.processor.Undo(); }
    bool redo() { return host.processor.Redo(); }
    void show(ModletGroup* g = nullptr) { canvas().showGroup(g ? g : root.group); }

    std::string layout()
    {
        root->saveCustomData();
        XMLSerializer s;
        std::ostringstream out;
        s.save(root.group, out, nullptr, false);
        return out.str();
    }

    std::vector<CanvasObject*> selectModules(const std::vector<std::string>& names)
    {
        canvas().select(names);
        return canvas().collectSelected();
    }

    CableObject* selectCable(const ModletLink& l)
    {
        canvas().unselectAll();
        CableObject* c = canvas().findCable(l);
        if (c)
            c->setSelected(true);
        return c;
    }
};

// Records its own destruction.
class ProbeCommand : public UndoableCommand {
public:
    ProbeCommand(bool ok, int* deleted) : UndoableCommand(true, "Probe"), ok_(ok), deleted_(deleted) {}
    ~ProbeCommand() override { ++*deleted_; }
    bool Do() override { return ok_; }
    bool Undo() override { return true; }

private:
    bool ok_;
    int* deleted_;
};

}  // namespace

TEST(CommandProcessorTest, SubmitUndoRedoAndTheRedoPart)
{
    CommandProcessor p;
    int deleted = 0;
    EXPECT_FALSE(p.Submit(new ProbeCommand(false, &deleted)));
    EXPECT_EQ(deleted, 1) << "a command whose Do fails is deleted";
    EXPECT_EQ(p.size(), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(p.Submit(new ProbeCommand(true, &deleted)));
    EXPECT_TRUE(p.Undo());
    EXPECT_TRUE(p.Undo());
    EXPECT_EQ(p.GetRedoMenuLabel(), "&Redo Probe\tCtrl+Y");
    ASSERT_TRUE(p.Submit(new ProbeCommand(true, &deleted)));
    EXPECT_EQ(deleted, 3) << "submitting deletes the two undone commands";
    EXPECT_FALSE(p.CanRedo());
    EXPECT_EQ(p.size(), 2u);
    EXPECT_TRUE(p.Undo());
    EXPECT_TRUE(p.Redo());
    EXPECT_FALSE(p.Redo());
}

TEST_F(CommandFixture, ModifiedFlagFollowsDoAndUndoColoursToo)
{
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdA");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdB");
    show();
    host.modified = 0;
    ASSERT_TRUE(submit(new LinkModletsBundleCommand(root.group, {{"CmdA", 0, "CmdB", 0}}, &host)));
    EXPECT_EQ(host.modified, 1);
    host.modified = 0;  // saved in between
    // A box's colour is saved with the layout: a change like any other.
    ASSERT_TRUE(submit(new ChangeColourCommand(&host, BoxColour{255, 0, 0, 128}, {"CmdA"})));
    EXPECT_EQ(host.modified, 1);
    EXPECT_FLOAT_EQ(root->getModlet("CmdA")->getCustomColour()[3], 128.0f / 255.0f);
    ASSERT_TRUE(undo());
    EXPECT_EQ(host.modified, 0) << "the value when the colour command was made";
    ASSERT_TRUE(redo());
    EXPECT_EQ(host.modified, 1);
    host.modified = 0;
    ASSERT_TRUE(submit(new ResetColourCommand(selectModules({"CmdA"}), &host)));
    EXPECT_EQ(host.modified, 1);
    ASSERT_TRUE(undo());
    EXPECT_EQ(host.modified, 0);
    ASSERT_TRUE(undo());
    ASSERT_TRUE(undo());
    EXPECT_EQ(host.modified, 0) << "the value when the first command was made";
    // A failed Do leaves no undo step but the flag set.
    EXPECT_FALSE(submit(new LinkModletsBundleCommand(root.group, {}, &host)));
    EXPECT_EQ(host.modified, 1);
    EXPECT_FALSE(host.processor.CanUndo());
}

TEST_F(CommandFixture, LinkBundleMakesWhatFitsAndUndoRemovesIt)
{
    addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdSrc");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdGain");
    addModule(context, root.group, "com.taviro.test.MIDISink", "CmdMidi");
    addModule(context, root.group, "com.taviro.test.PassThrough", "CmdPass");
    show();
    const std::vector<ModletLink> bundle{
        {"CmdSrc", 0, "CmdGain", 0}, {"CmdSrc", 0, "CmdMidi", 0}, {"CmdGain", 0, "CmdPass", 0}};
    ASSERT_TRUE(submit(new LinkModletsBundleCommand(root.group, bundle, &host)));
    EXPECT_EQ(root->getLinks().size(), 2u) << "sample to MIDI is refused";
    EXPECT_EQ(canvas().cableCount(), 2u);
    ASSERT_TRUE(undo());
    EXPECT_TRUE(root->getLinks().empty());
    EXPECT_EQ(canvas().cableCount(), 0u);
    ASSERT_TRUE(redo());
    EXPECT_EQ(canvas().cableCount(), 2u);
    // Unlinking a bundle always succeeds once the group is found.
    EXPECT_TRUE(submit(new UnlinkModletsBundleCommand(root.group, {}, &host)));
    ASSERT_TRUE(submit(new UnlinkModletsBundleCommand(root.group, {bundle[0]}, &host)));
    EXPECT_EQ(root->getLinks().size(), 1u);
    ASSERT_TRUE(undo());
    EXPECT_TRUE(hasLink(root.group, "CmdSrc", 0, "CmdGain", 0));
}

TEST_F(CommandFixture, AddUndoRedoRebuildsTheModuleAsItWasUndone)
{
    show();
    host.playing = true;
    Modlet* m = Factory::getInstance()->newInstance(&context, "com.taviro.ptest.SettingsModule", "CmdAdded");
    setBox(m, 40, 60);
    ASSERT_TRUE(submit(new AddModletCommand(root.group, m, &host)));
    EXPECT_EQ(dynamic_cast<SettingsModule*>(m)->starts, 1) << "started while the instance plays";
    EXPECT_EQ(canvas().boxCount(), 1u);
    EXPECT_TRUE(ParameterPool::getInstance()->isRegistered(m));
    m->setParameter(m->getParameter(0), 42.0);
    m->openGUI(nullptr);
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdAfter");
    ASSERT_TRUE(link(root.group, "CmdAdded", 0, "CmdAfter", 0));

    const size_t pooled = ParameterPool::getInstance()->getParameterSet().size();
    std::vector<Parameter*> parameters;
    m->getParameters(parameters);
    const size_t own = static_cast<size_t>(std::count_if(parameters.begin(), parameters.end(), [](Parameter* p) {
        return ParameterPool::getInstance()->isParameterRegistered(p);
    }));
    ASSERT_GT(own, 0u);
    ASSERT_TRUE(undo());
    EXPECT_EQ(Modlet::findModlet("CmdAdded"), nullptr);
    EXPECT_TRUE(root->getLinks().empty());
    EXPECT_EQ(canvas().boxCount(), 0u);
    EXPECT_EQ(ParameterPool::getInstance()->getParameterSet().size(), pooled - own) << "its parameters leave the pool";

    context.clearEvents();
    ASSERT_TRUE(redo());
    Modlet* back = root->getModlet("CmdAdded");
    ASSERT_NE(back, nullptr);
    double v = 0;
    back->getParameter(0)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 42.0);
    EXPECT_FLOAT_EQ(back->getConnectors()[0].x, 40.0f);
    EXPECT_TRUE(hasLink(root.group, "CmdAdded", 0, "CmdAfter", 0));
    // Its window was open: the instance is asked to open it again.
    bool reopened = false;
    for (const ModletEventChunk& e : context.events())
        reopened = reopened || (e.id == ModletEvent::openModuleWindow && std::string(e.moduleName) == "CmdAdded");
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(ParameterPool::getInstance()->isRegistered(back));
}

// Between the undo and the redo another module took the added one's unique
// name: the rebuilt module gets a name of its own, and the next undo takes
// that one away, not the other.
TEST_F(CommandFixture, AnAddRedoneUnderAnotherNameIsUndoneByThatName)
{
    show();
    Modlet* m = Factory::getInstance()->newInstance(&context, "com.taviro.test.GainSum", "CmdTaken");
    ASSERT_TRUE(submit(new AddModletCommand(root.group, m, &host)));
    ASSERT_TRUE(undo());
    Modlet* other = addModule(context, root.group, "com.taviro.test.GainSum", "CmdTaken");
    ASSERT_TRUE(redo());
    ASSERT_EQ(root->getChildren().size(), 2u);
    EXPECT_EQ(root->getModlet("CmdTaken"), other);
    ASSERT_TRUE(undo());
    ASSERT_EQ(root->getChildren().size(), 1u);
    EXPECT_EQ(root->getModlet("CmdTaken"), other);
}

TEST_F(CommandFixture, AddIsRefusedWhenTheModuleDoesNotInitialise)
{
    Modlet* m = Factory::getInstance()->newInstance(&context, "com.taviro.ptest.Failing", "CmdFailing");
    EXPECT_FALSE(submit(new AddModletCommand(root.group, m, &host)));
    EXPECT_EQ(Modlet::findModlet("CmdFailing"), nullptr) << "deleted with the command";
    EXPECT_FALSE(host.processor.CanUndo());
}

TEST_F(CommandFixture, CutRemovesModulesWithTheirCablesAndUndoPutsThemBack)
{
    addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdS");
    Modlet* g = addModule(context, root.group, "com.taviro.test.GainSum", "CmdG");
    Modlet* out = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "CmdO");
    ASSERT_TRUE(link(root.group, "CmdS", 0, "CmdG", 0));
    ASSERT_TRUE(link(root.group, "CmdG", 0, "CmdO", 0));
    ASSERT_TRUE(linkParameters(out, 3, g, 0));
    g->setParameter(g->getParameter(0), 1.5);
    show();
    const std::string before = layout();
    ASSERT_TRUE(submit(new CutSelectionCommand(root.group, selectModules({"CmdG"}), &host, CutSelectionCommand::cut,
                                               "Cut Selection")));
    EXPECT_EQ(Modlet::findModlet("CmdG"), nullptr);
    EXPECT_TRUE(root->getLinks().empty());
    ASSERT_TRUE(host.clipboard.text.has_value());
    EXPECT_TRUE(XMLSerializer::isSelectionDocument(*host.clipboard.text));
    EXPECT_EQ(xmllint(*host.clipboard.text), 0);
    ASSERT_TRUE(undo());
    EXPECT_FALSE(host.clipboard.text.has_value());
    EXPECT_EQ(layout(), before) << "values, cables and the link from the unselected module are back";
    EXPECT_TRUE(parameterLinked(out, 3, root->getModlet("CmdG"), 0));
    EXPECT_EQ(canvas().cableCount(), 2u);
    ASSERT_TRUE(redo());
    EXPECT_EQ(Modlet::findModlet("CmdG"), nullptr) << "redo removes the restored module";

    // A cable alone: delete removes only that link.
    ASSERT_TRUE(undo());
    ASSERT_TRUE(selectCable({"CmdS", 0, "CmdG", 0}));
    ASSERT_TRUE(submit(new CutSelectionCommand(root.group, canvas().collectSelected(), &host,
                                               CutSelectionCommand::remove, "Delete Selection")));
    EXPECT_EQ(root->getLinks().size(), 1u);
    EXPECT_NE(root->getModlet("CmdG"), nullptr);
    ASSERT_TRUE(undo());
    EXPECT_EQ(root->getLinks().size(), 2u);
}

TEST_F(CommandFixture, CopyAndPasteOffsetsEachPasteAndUndoTakesOnlyWhatItAdded)
{
    Modlet* a = addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdCa");
    setBox(a, 100, 100);
    show();
    ASSERT_TRUE(submit(new CutSelectionCommand(root.group, selectModules({"CmdCa"}), &host, CutSelectionCommand::copy,
                                               "Copy Selection")));
    canvas().pasteCounter = 1;
    std::vector<std::string> pasted;
    for (int i = 1; i <= 3; ++i) {
        std::vector<std::string> before;
        root->getModletNames(before);
        ASSERT_TRUE(submit(new PasteSelectionCommand(root.group, &host)));
        canvas().pasteCounter++;
        std::vector<std::string> after;
        root->getModletNames(after);
        for (const std::string& n : after)
            if (std::find(before.begin(), before.end(), n) == before.end())
                pasted.push_back(n);
        ASSERT_EQ(pasted.size(), static_cast<size_t>(i));
        const ConnectorEntry e = root->getModlet(pasted.back())->getConnectors()[0];
        // One box (and its ports) lower each time: no copy on another's title.
        EXPECT_FLOAT_EQ(e.x, 100.0f + 10.0f * static_cast<float>(i));
        EXPECT_FLOAT_EQ(e.y, 100.0f - 40.0f * static_cast<float>(i));
    }
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdLater");
    ASSERT_TRUE(undo());
    EXPECT_EQ(Modlet::findModlet(pasted[2]), nullptr);
    EXPECT_NE(root->getModlet("CmdLater"), nullptr) << "a module added after the paste stays";
    host.clipboard.setText("something else");
    ASSERT_TRUE(redo());
    EXPECT_NE(root->getModlet(pasted[2]), nullptr) << "redo pastes the same document under the same names";
}

TEST_F(CommandFixture, PasteAtTheClickPointPutsTheAnchorThere)
{
    Modlet* a = addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdPa");
    Modlet* b = addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdPb");
    setBox(a, 0, 0);
    setBox(b, -10, 5);
    show();
    host.clipboard.setText(commands::captureSelection({SelectionItem{a, false, {}}, SelectionItem{b, false, {}}}));
    auto* paste = new PasteSelectionCommand(root.group, &host);
    paste->setClickPoint(300, 200);
    XMLSerializer probe;
    ASSERT_TRUE(submit(paste));
    std::vector<float> xs, ys;
    for (auto& [n, m] : root->getChildren())
        if (n != "CmdPa" && n != "CmdPb") {
            xs.push_back(m->getConnectors()[0].x);
            ys.push_back(m->getConnectors()[0].y);
        }
    ASSERT_EQ(xs.size(), 2u);
    // The copy of b (x -10, y 5) is the anchor and lands on the click point.
    EXPECT_TRUE((xs[0] == 300.0f && ys[0] == 200.0f) || (xs[1] == 300.0f && ys[1] == 200.0f));
    EXPECT_TRUE((xs[0] == 310.0f && ys[0] == 195.0f) || (xs[1] == 310.0f && ys[1] == 195.0f));
}

// A paste whose box would cover another box moves, as a whole, to the
// nearest place where it covers none (its ports above and below included);
// one that covers nothing lands where it was asked to.
TEST_F(CommandFixture, APastedBoxNeverLandsOnAnotherBox)
{
    Modlet* source = addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdNudgeSrc");
    Modlet* blocker = addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdNudgeBlock");
    setBox(source, 0, 0);
    setBox(blocker, 200, 100);
    show();
    host.clipboard.setText(commands::captureSelection({SelectionItem{source, false, {}}}));
    const struct {
        std::optional<std::pair<float, float>> click;  // none: the paste counter's offset (1: 10 across, 40 down)
        float x, y;                                     // where it lands when nothing is in the way
        bool blocked;
    } cases[] = {
        {std::pair(400.0f, 300.0f), 400, 300, false},
        {std::pair(200.0f, 100.0f), 200, 100, true},  // exactly on the other box
        {std::pair(190.0f, 110.0f), 190, 110, true},  // on part of it
        {std::nullopt, 10, -40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.click ? std::to_string(c.click->first) + "," + std::to_string(c.click->second) : "no click");
        canvas().pasteCounter = 1;
        std::vector<std::string> before;
        root->getModletNames(before);
        auto* paste = new PasteSelectionCommand(root.group, &host);
        if (c.click)
            paste->setClickPoint(c.click->first, c.click->second);
        ASSERT_TRUE(submit(paste));
        std::vector<std::string> after;
        root->getModletNames(after);
        Modlet* pasted = nullptr;
        for (const std::string& n : after)
            if (std::find(before.begin(), before.end(), n) == before.end())
                pasted = root->getModlet(n);
        ASSERT_NE(pasted, nullptr);
        const ConnectorEntry e = pasted->getConnectors()[0];
        std::vector<ModuleBox*> boxes = canvas().collectModuleBodies(pasted);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->getX(), e.x);
        EXPECT_EQ(boxes[0]->getY(), e.y);
        if (!c.blocked) {
            EXPECT_EQ(e.x, c.x);
            EXPECT_EQ(e.y, c.y);
        } else {
            // The other box is 100 x 20, the pasted one 30 x 20; each has
            // ports 8 above and below.
            const bool apart = e.x + 30 <= 200 || e.x >= 300 || e.y + 20 + 8 <= 100 - 8 || e.y - 8 >= 100 + 20 + 8;
            EXPECT_TRUE(apart) << e.x << ", " << e.y;
            EXPECT_LE(std::hypot(e.x - c.x, e.y - c.y), 50.0f) << "the nearest free place, not any";
        }
        ASSERT_TRUE(undo());
    }
}

// Refused, and the status row says why.
TEST_F(CommandFixture, PastingTextThatIsNotASelectionIsRefused)
{
    show();
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"", "Not pasted: the clipboard is empty"},
        {"hello", "Not pasted: the text holds no modules"},
        {"<BoardLayout><ModletGroup id=\"X\"/></BoardLayout>",
         "Not pasted: the text holds no modules"},
    };
    for (const auto& c : cases) {
        host.clipboard.setText(c.text);
        host.modified = 0;
        host.status.clear();
        EXPECT_FALSE(submit(new PasteSelectionCommand(root.group, &host))) << c.text;
        EXPECT_EQ(host.modified, 0);
        EXPECT_FALSE(host.processor.CanUndo());
        EXPECT_EQ(host.status, c.said) << c.text;
    }
    EXPECT_TRUE(root->getChildren().empty());
}

TEST_F(CommandFixture, GroupSelectionMovesTheModulesIntoANewGroupAndBack)
{
    addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdC");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdA2");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdB2");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdD2");
    ASSERT_TRUE(link(root.group, "CmdC", 0, "CmdA2", 0));
    ASSERT_TRUE(link(root.group, "CmdA2", 0, "CmdB2", 0));
    ASSERT_TRUE(link(root.group, "CmdB2", 0, "CmdD2", 0));
    show();
    const std::string before = layout();
    GroupProperties answers;
    answers.name = "";
    answers.counts[0] = 1;  // one sample input
    answers.counts[4] = 1;
    host.dialogs.groupAnswers.push_back(answers);
    auto* command = GroupSelectionCommand::fromSelection(&host, root.group, selectModules({"CmdA2", "CmdB2"}), 70, 80);
    ASSERT_TRUE(submit(command));
    auto* group = commands::findGroup(command->groupName());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getDisplayName(), "Group");
    EXPECT_NE(group->getModlet("CmdA2"), nullptr);
    EXPECT_TRUE(hasLink(group, "CmdA2", 0, "CmdB2", 0));
    EXPECT_FALSE(hasLink(root.group, "CmdC", 0, "CmdA2", 0));
    EXPECT_FALSE(hasLink(root.group, "CmdB2", 0, "CmdD2", 0));
    EXPECT_EQ(host.status, "Grouping removed 2 links") << "the link in and the link out";
    EXPECT_EQ(root->getChildren().size(), 3u);
    EXPECT_FLOAT_EQ(group->getConnector(0)->x, 70.0f);
    EXPECT_EQ(group->portCounts().sampleIn, 1u);

    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before) << "the modules and the cable from outside come back";
    ASSERT_TRUE(redo());
    EXPECT_EQ(host.dialogs.groupDialogs, 1) << "redo shows no dialog";
    EXPECT_NE(commands::findGroup(command->groupName()), nullptr) << "the same group name again";
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);

    host.dialogs.groupAnswers.push_back(std::nullopt);
    EXPECT_FALSE(submit(GroupSelectionCommand::fromSelection(&host, root.group, selectModules({"CmdA2"}), 0, 0)));
    EXPECT_EQ(layout(), before) << "cancelled: nothing changes";
}

// Group Properties cancelled, as grouping a selection and as editing a
// group or the shown root group opens it: the layout is not marked
// modified (nor marked as edited for the host), nothing enters the
// history, and the layout is as it was.
TEST_F(CommandFixture, ACancelledGroupPropertiesDialogChangesAndMarksNothing)
{
    ModletGroup* inner = addGroup(context, root.group, "CmdCancelInner", 1, 1);
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdCancelA");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdCancelB");
    ASSERT_TRUE(link(root.group, "CmdCancelA", 0, "CmdCancelB", 0));
    show();
    const std::string before = layout();
    const struct {
        const char* what;
        std::function<UndoableCommand*()> command;
    } cases[] = {
        {"grouping a selection",
         [&] { return GroupSelectionCommand::fromSelection(&host, root.group, selectModules({"CmdCancelA"}), 0, 0); }},
        {"a group's properties", [&] { return new EditGroupCommand(inner, &host); }},
        {"the root group's properties", [&] { return new EditGroupCommand(root.group, &host); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.modified = 0;
        context.clearEvents();
        host.dialogs.groupAnswers.push_back(std::nullopt);
        const int dialogs = host.dialogs.groupDialogs;
        EXPECT_FALSE(submit(c.command()));
        EXPECT_EQ(host.dialogs.groupDialogs, dialogs + 1);
        EXPECT_EQ(host.modified, 0);
        EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 0u);
        EXPECT_FALSE(host.processor.CanUndo());
        EXPECT_EQ(layout(), before);
    }
}

// The group properties a person answers, for grouping the selection and
// for a group's own, are asked before the command runs: the structure's
// lock (the processor's guard) is free for another thread meanwhile, and
// the command runs after with the answer. A group or a module removed
// while the dialog was open drops the choice, with a word.
TEST_F(CommandFixture, GroupPropertiesAreAskedWithTheStructureFreeAndAChoiceForWhatWentIsDropped)
{
    std::recursive_mutex structure;
    host.processor.setGuard(&structure);
    // The host's history outlives the lock.
    struct Unguard {
        CommandProcessor& processor;
        ~Unguard() { processor.setGuard(nullptr); }
    } unguard{host.processor};
    CommandCanvasEdits edits(&host);
    auto freeForAnotherThread = [&] {
        bool taken = false;
        std::thread([&] {
            if (structure.try_lock()) {
                taken = true;
                structure.unlock();
            }
        }).join();
        return taken;
    };
    ModletGroup* inner = addGroup(context, root.group, "CmdAskInner", 1, 1);
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdAskA");
    show();
    GroupProperties answers;
    answers.name = "Answered";
    answers.counts[0] = answers.counts[4] = 1;
    const struct {
        const char* what;
        bool removeWhileAsking;
        std::function<void()> ask;
        // What the answer made, looked at after.
        std::function<bool()> made;
    } cases[] = {
        {"grouping a selection", false, [&] { edits.groupSelection(root.group, selectModules({"CmdAskA"}), 0, 0); },
         [&] {
             for (const auto& [name, m] : root->getChildren())
                 if (m->getDisplayName() == "Answered")
                     return true;
             return false;
         }},
        {"a group's properties", false, [&] { edits.editGroup(inner); },
         [&] { return inner->getDisplayName() == "Answered"; }},
        {"a group removed while its properties are asked", true, [&] { edits.editGroup(inner); },
         [&] { return root->getModlet("CmdAskInner") == nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.status.clear();
        bool free = false;
        host.dialogs.groupAnswers.push_back(answers);
        host.dialogs.whileAsking = [&] {
            free = freeForAnotherThread();
            if (c.removeWhileAsking) {
                canvas().showGroup(nullptr);
                if (Modlet* gone = root->removeModlet("CmdAskInner", true, true)) {
                    gone->release();
                    delete gone;
                }
                show();
            }
        };
        const size_t done = host.processor.doneCount();
        c.ask();
        host.dialogs.whileAsking = nullptr;
        EXPECT_TRUE(free) << "another thread waited for the person";
        EXPECT_TRUE(c.made());
        if (c.removeWhileAsking) {
            EXPECT_EQ(host.processor.doneCount(), done) << "nothing was done for the group that went";
            EXPECT_EQ(host.status, goneWhileAskingText());
        } else {
            EXPECT_EQ(host.processor.doneCount(), done + 1);
        }
    }
}

TEST_F(CommandFixture, ChangeGroupShowsTheGroupAndKeepsTheSyncListInStep)
{
    ModletGroup* inner = addGroup(context, root.group, "CmdInner", 0, 0);
    addModule(context, inner, "com.taviro.test.SyncFollower", "CmdFollower");
    show();
    ASSERT_TRUE(inner->hasFlags(ModletFlags::followsSync));
    ASSERT_TRUE(submit(new ChangeGroupCommand(root.group, inner, &host)));
    EXPECT_EQ(canvas().getShownGroup(), inner);
    EXPECT_TRUE(host.parentButton);
    ASSERT_EQ(host.shownSyncSources.size(), 1u);
    ASSERT_TRUE(undo());
    EXPECT_EQ(canvas().getShownGroup(), root.group);
    EXPECT_FALSE(host.parentButton);
    EXPECT_TRUE(host.shownSyncSources.empty());
    EXPECT_FALSE(submit(new ChangeGroupCommand(root.group, nullptr, &host)));
}

TEST_F(CommandFixture, EditGroupKeepsLinksOfPortsThatRemainAndUndoRestoresTheRest)
{
    ModletGroup* g = addGroup(context, root.group, "CmdEdit", 0, 1, 2, 0);
    Modlet* sink1 = addModule(context, g, "com.taviro.test.MIDISink", "CmdSink1");
    addModule(context, g, "com.taviro.test.MIDISink", "CmdSink2");
    addModule(context, root.group, "com.taviro.test.MIDISource", "CmdMs");
    ASSERT_TRUE(link(g, "CmdEdit", 0, "CmdSink1", 0));
    ASSERT_TRUE(link(g, "CmdEdit", 1, "CmdSink2", 0));
    ASSERT_TRUE(link(g, "CmdSink1", 0, "CmdEdit", 0));
    ASSERT_TRUE(link(root.group, "CmdMs", 0, "CmdEdit", 0));
    ASSERT_TRUE(link(root.group, "CmdMs", 0, "CmdEdit", 1));
    g->getChannels(0)[0].name = "Keys";
    g->getChannels(0)[1].name = "Pads";
    (void)sink1;
    show();
    const std::string before = layout();
    GroupProperties answers;
    answers.name = "Edited";
    answers.author = "me";
    answers.versionMajor = 3;
    answers.counts[1] = 1;  // one MIDI input
    answers.counts[4] = 1;  // one sample output
    host.dialogs.groupAnswers.push_back(answers);
    ASSERT_TRUE(submit(new EditGroupCommand(g, &host)));
    EXPECT_EQ(g->portCounts().midiIn, 1u);
    EXPECT_EQ(g->getChannels(0)[0].name, "Keys");
    EXPECT_TRUE(hasLink(g, "CmdEdit", 0, "CmdSink1", 0));
    EXPECT_FALSE(hasLink(g, "CmdEdit", 1, "CmdSink2", 0));
    EXPECT_TRUE(hasLink(root.group, "CmdMs", 0, "CmdEdit", 0));
    EXPECT_FALSE(hasLink(root.group, "CmdMs", 0, "CmdEdit", 1));
    EXPECT_EQ(g->getDisplayName(), "Edited");
    EXPECT_EQ(g->versionMajor, 3);
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
    ASSERT_TRUE(redo());
    EXPECT_EQ(host.dialogs.groupDialogs, 1);
    EXPECT_EQ(g->portCounts().midiIn, 1u);

    // The root group keeps its ports whatever the dialog says.
    GroupProperties rootAnswers;
    rootAnswers.name = "Top";
    rootAnswers.counts[0] = 4;
    host.dialogs.groupAnswers.push_back(rootAnswers);
    ASSERT_TRUE(submit(new EditGroupCommand(root.group, &host)));
    EXPECT_EQ(root->getDisplayName(), "Top");
    EXPECT_EQ(root->portCounts().sampleIn, 0u);
}

// The sample input before the MIDI one goes: the cables of the MIDI input,
// inside the group and out of it, move with it to the input's new place.
TEST_F(CommandFixture, EditGroupMovesTheLinksOfAPortWhoseNeighbourGoes)
{
    ModletGroup* g = addGroup(context, root.group, "CmdMove", 1, 1, 1, 0);
    addModule(context, g, "com.taviro.test.MIDISink", "CmdMoveSink");
    addModule(context, root.group, "com.taviro.test.MIDISource", "CmdMoveSource");
    ASSERT_EQ(g->getChannels(0)[1].kind, ChannelKind::midi);
    ASSERT_TRUE(link(g, "CmdMove", 1, "CmdMoveSink", 0));
    ASSERT_TRUE(link(root.group, "CmdMoveSource", 0, "CmdMove", 1));
    show();
    const std::string before = layout();
    GroupProperties answers;
    answers.counts[1] = 1;  // the MIDI input
    answers.counts[4] = 1;  // the sample output
    host.dialogs.groupAnswers.push_back(answers);
    ASSERT_TRUE(submit(new EditGroupCommand(g, &host)));
    ASSERT_EQ(g->getChannels(0).size(), 1u);
    EXPECT_TRUE(hasLink(g, "CmdMove", 0, "CmdMoveSink", 0));
    EXPECT_TRUE(hasLink(root.group, "CmdMoveSource", 0, "CmdMove", 0));
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
}

// An inserted layout goes right of what the shown group holds (a box
// without a stored width counts as 120 wide, then a gap of 60), its own
// arrangement kept; one that lies right of it already stays where it is.
TEST_F(CommandFixture, AnInsertedLayoutIsPlacedBesideTheShownContent)
{
    const struct {
        const char* what;
        float shownX, shownWidth;
        std::vector<float> loadedX, placedX;
    } cases[] = {
        {"overlapping", 0, 0, {100, 250}, {180, 330}},
        {"left of it", 0, 0, {-400, -300}, {180, 280}},
        {"past a wide box", 0, 300, {0}, {360}},
        {"already beside it", 0, 0, {400, 420}, {400, 420}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedRoot shown{addGroup(context, nullptr, "CmdBesideShown", 0, 0)};
        OwnedRoot loaded{addGroup(context, nullptr, "CmdBesideLoaded", 0, 0)};
        setBox(addModule(context, shown.group, "com.taviro.test.GainSum", "CmdBesideA"), c.shownX, 0, c.shownWidth);
        std::vector<Modlet*> boxes;
        for (size_t i = 0; i < c.loadedX.size(); ++i) {
            boxes.push_back(addModule(context, loaded.group, "com.taviro.test.GainSum", "CmdBesideL" + std::to_string(i)));
            setBox(boxes.back(), c.loadedX[i], 10);
        }
        placeBesideContent(loaded.group, shown.group);
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_FLOAT_EQ(boxes[i]->getConnectors()[0].x, c.placedX[i]) << i;
            EXPECT_FLOAT_EQ(boxes[i]->getConnectors()[0].y, 10.0f) << i;
        }
    }
}

// The canvas's "Edit group properties" on a read-only group asks nothing
// and changes nothing; on the same group once writable it asks.
TEST_F(CommandFixture, AReadOnlyGroupsPropertiesAreNotEdited)
{
    ModletGroup* g = addGroup(context, root.group, "CmdLocked", 1, 1);
    show();
    CommandCanvasEdits edits(&host);
    Parameter* readOnly = g->getParameter(ModletParameterId::readOnly);
    ASSERT_NE(readOnly, nullptr);
    g->setParameter(readOnly, true);
    GroupProperties answers;
    answers.name = "Renamed";
    host.dialogs.groupAnswers.push_back(answers);
    edits.editGroup(g);
    EXPECT_EQ(host.dialogs.groupDialogs, 0);
    EXPECT_FALSE(host.processor.CanUndo());
    g->setParameter(readOnly, false);
    edits.editGroup(g);
    EXPECT_EQ(host.dialogs.groupDialogs, 1);
    EXPECT_EQ(g->getDisplayName(), "Renamed");
}

TEST_F(CommandFixture, InsertLayoutMovesTheFileIntoTheShownGroup)
{
    show();
    auto* loaded = addGroup(context, nullptr, "CmdLoaded", 0, 0);
    addModule(context, loaded, "com.taviro.test.ConstantSource", "CmdL1");
    addModule(context, loaded, "com.taviro.test.GainSum", "CmdL2");
    ASSERT_TRUE(link(loaded, "CmdL1", 0, "CmdL2", 0));
    ASSERT_TRUE(submit(new MergeGroupCommand(loaded, &host)));
    EXPECT_NE(root->getModlet("CmdL1"), nullptr);
    EXPECT_TRUE(hasLink(root.group, "CmdL1", 0, "CmdL2", 0));
    EXPECT_TRUE(loaded->getChildren().empty());
    EXPECT_EQ(canvas().collectSelected().size(), 3u) << "the new boxes and cable are selected";
    ASSERT_TRUE(undo());
    EXPECT_TRUE(root->getChildren().empty());
    EXPECT_EQ(loaded->getChildren().size(), 2u);
    ASSERT_TRUE(redo());
    EXPECT_NE(root->getModlet("CmdL2"), nullptr);
}

TEST_F(CommandFixture, AlignDistributesAndUndoPutsBackTheStoredBoxes)
{
    const float xs[] = {0, 100, 400};
    const double widths[] = {60, 80, 70};
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back("CmdAl" + std::to_string(i));
        Modlet* m = addModule(context, root.group, "com.taviro.test.PassThrough", names.back());
        setBox(m, xs[i], 10.0f * static_cast<float>(i));
    }
    show();
    std::vector<CanvasObject*> selection = selectModules(names);
    for (CanvasObject* o : selection) {
        auto* b = dynamic_cast<HeadlessBox*>(o);
        b->setSize(widths[b->moduleName().back() - '0'], 20);
    }
    const std::string before = layout();
    ASSERT_TRUE(submit(new AlignCommand(selection, &host, static_cast<int32_t>(AlignMode::distributeHorizontally))));
    EXPECT_FLOAT_EQ(root->getModlet("CmdAl0")->getConnectors()[0].x, 0.0f);
    EXPECT_FLOAT_EQ(root->getModlet("CmdAl1")->getConnectors()[0].x, 80.0f);
    EXPECT_FLOAT_EQ(root->getModlet("CmdAl2")->getConnectors()[0].x, 180.0f);
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
    ASSERT_TRUE(submit(new AlignCommand(selection, &host, static_cast<int32_t>(AlignMode::right))));
    EXPECT_FLOAT_EQ(root->getModlet("CmdAl0")->getConnectors()[0].x, 410.0f);
    EXPECT_FLOAT_EQ(root->getModlet("CmdAl1")->getConnectors()[0].x, 390.0f);
    EXPECT_EQ(alignModeForMenuId(60023), AlignMode::top);
    EXPECT_EQ(alignModeForMenuId(60099), AlignMode::left);
}

TEST_F(CommandFixture, TwoBoxesOfOneDeviceAlignedToTheTopDoNotOverlap)
{
    Modlet* duplex = addModule(context, root.group, "com.taviro.ptest.HostDevice", "CmdDuplex");
    ConnectorEntry second;
    second.x = 10;
    second.y = 30;
    setBox(duplex, 0, 0);
    duplex->setConnector(second, 1);
    show();
    std::vector<CanvasObject*> both = canvas().collectSelected();
    for (ModuleBox* b : canvas().collectModuleBodies(duplex)) {
        b->setSelected(true);
        both.push_back(b);
    }
    ASSERT_EQ(both.size(), 2u);
    ASSERT_TRUE(submit(new AlignCommand(both, &host, static_cast<int32_t>(AlignMode::top))));
    EXPECT_FLOAT_EQ(duplex->getConnectors()[1].x, 35.0f);
    EXPECT_FLOAT_EQ(duplex->getConnectors()[0].y, 30.0f);
}

TEST_F(CommandFixture, ColourUndoBringsBackTheColourBefore)
{
    Modlet* red = addModule(context, root.group, "com.taviro.test.PassThrough", "CmdRed");
    addModule(context, root.group, "com.taviro.test.PassThrough", "CmdPlain");
    red->setCustomColour(1, 0, 0, 1);
    show();
    ASSERT_TRUE(submit(new ChangeColourCommand(&host, BoxColour{0, 0, 255, 255}, {"CmdRed", "CmdPlain"})));
    EXPECT_FLOAT_EQ(red->getCustomColour()[2], 1.0f);
    ASSERT_TRUE(undo());
    EXPECT_TRUE(red->hasCustomColour());
    EXPECT_FLOAT_EQ(red->getCustomColour()[0], 1.0f);
    EXPECT_FALSE(root->getModlet("CmdPlain")->hasCustomColour());

    ASSERT_TRUE(submit(new ResetColourCommand(selectModules({"CmdRed", "CmdPlain"}), &host)));
    EXPECT_FALSE(red->hasCustomColour());
    for (ModuleBox* b : canvas().collectModuleBodies(red))
        EXPECT_FALSE(dynamic_cast<HeadlessBox*>(b)->isColoured());
    ASSERT_TRUE(undo());
    EXPECT_TRUE(red->hasCustomColour());
    EXPECT_FALSE(root->getModlet("CmdPlain")->hasCustomColour());
}

namespace {

// A voice group (one MIDI input, two audio outputs) fed by a MIDI source
// and feeding a gain from both outputs.
ModletGroup* voiceLayout(LayoutContext& context, ModletGroup* root)
{
    ModletGroup* voice = addGroup(context, root, "CmdVoice", 0, 2, 1, 0);
    addModule(context, voice, "com.taviro.test.NoteVoice", "CmdNote");
    EXPECT_TRUE(link(voice, "CmdVoice", 0, "CmdNote", 0));
    EXPECT_TRUE(link(voice, "CmdNote", 0, "CmdVoice", 0));
    EXPECT_TRUE(link(voice, "CmdNote", 1, "CmdVoice", 1));
    addModule(context, root, "com.taviro.test.MIDISource", "CmdNotes");
    addModule(context, root, "com.taviro.test.GainSum", "CmdMix");
    EXPECT_TRUE(link(root, "CmdNotes", 0, "CmdVoice", 0));
    EXPECT_TRUE(link(root, "CmdVoice", 0, "CmdMix", 0));
    EXPECT_TRUE(link(root, "CmdVoice", 1, "CmdMix", 0));
    return voice;
}

}  // namespace

TEST_F(CommandFixture, PolyphonizeAndBackKeepEveryLinkButTheActivityOutput)
{
    ModletGroup* voice = voiceLayout(context, root.group);
    show();
    const std::string before = layout();
    auto* command = new PolyphonizeCommand(&host, root.group, voice, 4, 3, 2, true);
    ASSERT_TRUE(submit(command));
    const std::string container = command->containerName();
    auto* poly = dynamic_cast<PolyphonicModlet*>(root->getModlet(container));
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->voiceCount(), 5u);
    EXPECT_TRUE(hasLink(root.group, "CmdNotes", 0, container, 0));
    EXPECT_TRUE(hasLink(root.group, container, 0, "CmdMix", 0));
    EXPECT_EQ(root->getLinks().size(), 2u) << "the last audio output is the container's own";
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
    ASSERT_TRUE(redo());
    EXPECT_NE(root->getModlet(container), nullptr) << "redo gives the container its name again";
    const std::string polyphonic = layout();

    // Unpolyphonize and undo: the container comes back as it was.
    ASSERT_TRUE(submit(new UnPolyphonizeCommand(&host, root.group, root->getModlet(container))));
    EXPECT_NE(root->getModlet("CmdVoice"), nullptr);
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), polyphonic);

    ASSERT_TRUE(submit(new EditPolyphonyCommand(&host, root->getModlet(container), 2, 0, 4, false)));
    EXPECT_EQ(dynamic_cast<PolyphonicModlet*>(root->getModlet(container))->voiceCount(), 3u);
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), polyphonic);
}

TEST_F(CommandFixture, DSPAdaptBuildsTheAdapterSettingsFromTheParent)
{
    LayoutContext wide;
    wide.dsp = std::make_unique<DSPInfo>(44100, 512, 512, 2, 0, false);
    OwnedRoot top(addGroup(wide, nullptr, "CmdWideRoot", 0, 0));
    HeadlessEditHost wideHost(&wide);
    ModletGroup* g = addGroup(wide, top.group, "CmdAdapt", 1, 1);
    addModule(wide, g, "com.taviro.test.PassThrough", "CmdInPass");
    addModule(wide, top.group, "com.taviro.test.ConstantSource", "CmdFeed");
    ASSERT_TRUE(link(top.group, "CmdFeed", 0, "CmdAdapt", 0));
    wideHost.canvas->showGroup(top.group);
    auto* command = new DSPAdaptCommand(top.group, g, &wideHost, true, 2.0);
    ASSERT_TRUE(wideHost.processor.Submit(command));
    ASSERT_EQ(top->getChildren().size(), 2u);
    Modlet* adapter = nullptr;
    for (auto& [n, m] : top->getChildren())
        if (asDSPAdapter(m))
            adapter = m;
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(asDSPAdapter(adapter)->getAdapterDSPInfo()->sampleRateInt, 88200u);
    EXPECT_EQ(asDSPAdapter(adapter)->getAdapterDSPInfo()->blockSize, 1024u);
    EXPECT_TRUE(hasLink(top.group, "CmdFeed", 0, adapter->uniqueName(), 0));
    const std::string adapterName = adapter->uniqueName();
    ASSERT_TRUE(wideHost.processor.Undo());
    EXPECT_TRUE(hasLink(top.group, "CmdFeed", 0, "CmdAdapt", 0));
    ASSERT_TRUE(wideHost.processor.Redo());
    EXPECT_NE(top->getModlet(adapterName), nullptr);

    ASSERT_TRUE(wideHost.processor.Submit(new DSPUnAdaptCommand(top.group, top->getModlet(adapterName), &wideHost,
                                                                true, 2.0)));
    EXPECT_TRUE(hasLink(top.group, "CmdFeed", 0, "CmdAdapt", 0));
    ASSERT_TRUE(wideHost.processor.Undo());
    EXPECT_TRUE(hasLink(top.group, "CmdFeed", 0, adapterName, 0)) << "wrapped again under the same name";
    wideHost.processor.ClearCommands();
}

// A sample-rate adapter passes sync on to the group it wraps: Sync to on
// the adapter makes the group follow, and UnSync on it lets the group go.
TEST_F(CommandFixture, SyncAndUnSyncOnASampleRateAdapterReachTheGroupItWraps)
{
    ModletGroup* source = addGroup(context, root.group, "CmdSyncSource", 1, 1);
    addModule(context, source, "com.taviro.test.SyncFollower", "CmdSyncInSource");
    ModletGroup* wrapped = addGroup(context, root.group, "CmdSyncWrapped", 1, 1);
    addModule(context, wrapped, "com.taviro.test.SyncFollower", "CmdSyncInWrapped");
    show();
    ASSERT_TRUE(submit(new DSPAdaptCommand(root.group, wrapped, &host, true, 2.0)));
    Modlet* adapter = nullptr;
    for (auto& [n, m] : root->getChildren())
        if (asDSPAdapter(m))
            adapter = m;
    ASSERT_NE(adapter, nullptr);
    CommandCanvasEdits edits(&host);
    EXPECT_EQ(edits.syncTo({adapter}, "CmdSyncSource"), "");
    ASSERT_NE(wrapped->getSyncSource(), nullptr);
    EXPECT_EQ(wrapped->getSyncSource()->getOwner(), source);
    edits.unsync({adapter});
    EXPECT_EQ(wrapped->getSyncSource(), nullptr);
    EXPECT_EQ(source->listenerCount(), 0u);
    host.processor.ClearCommands();
}

TEST_F(CommandFixture, ReplaceKeepsTheCablesOfMatchingPortsAndUndoRestoresTheModule)
{
    Modlet* old = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "CmdOld");
    addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdFeed1");
    addModule(context, root.group, "com.taviro.test.MIDISource", "CmdFeed2");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdAfter2");
    ASSERT_TRUE(link(root.group, "CmdFeed1", 0, "CmdOld", 0));
    ASSERT_TRUE(link(root.group, "CmdFeed2", 0, "CmdOld", 1));
    ASSERT_TRUE(link(root.group, "CmdOld", 0, "CmdAfter2", 0));
    old->setParameter(old->getParameter(0), 77.0);
    setBox(old, 12, 34);
    show();
    const std::string before = layout();
    auto* command = new ReplaceModletCommand(root.group, old, "com.taviro.test.GainSum", &host);
    ASSERT_TRUE(submit(command));
    const std::string replacement = command->newModuleName();
    EXPECT_EQ(Modlet::findModlet("CmdOld"), nullptr);
    EXPECT_TRUE(hasLink(root.group, "CmdFeed1", 0, replacement, 0));
    EXPECT_TRUE(hasLink(root.group, replacement, 0, "CmdAfter2", 0));
    EXPECT_EQ(root->getLinks().size(), 2u) << "the MIDI input has no counterpart";
    EXPECT_FLOAT_EQ(root->getModlet(replacement)->getConnectors()[0].x, 12.0f);
    EXPECT_TRUE(host.detached.empty());
    const std::string replaced = layout();
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
    ASSERT_TRUE(redo());
    EXPECT_EQ(layout(), replaced);
}

TEST_F(CommandFixture, ReplaceWithPastePutsTheCopiedModuleInThePlaceWithTheCablesThatFit)
{
    Modlet* old = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "CmdPasteOld");
    addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdPasteFeed1");
    addModule(context, root.group, "com.taviro.test.MIDISource", "CmdPasteFeed2");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdPasteAfter");
    Modlet* source = addModule(context, root.group, "com.taviro.test.GainSum", "CmdPasteSource");
    ASSERT_TRUE(link(root.group, "CmdPasteFeed1", 0, "CmdPasteOld", 0));
    ASSERT_TRUE(link(root.group, "CmdPasteFeed2", 0, "CmdPasteOld", 1));
    ASSERT_TRUE(link(root.group, "CmdPasteOld", 0, "CmdPasteAfter", 0));
    setBox(old, 12, 34);
    setBox(source, 300, 300);
    source->setParameter(source->getParameter(0), 1.5);
    show();
    // The user copies the configured module, then replaces the other one.
    ASSERT_TRUE(submit(new CutSelectionCommand(root.group, selectModules({"CmdPasteSource"}), &host,
                                               CutSelectionCommand::copy, "Copy Selection")));
    ASSERT_TRUE(host.clipboard.text.has_value());
    const size_t steps = host.processor.size();
    const size_t cables = canvas().cableCount();
    const std::string before = layout();

    auto* command = ReplaceModletCommand::pasting(root.group, old, *host.clipboard.text, &host);
    ASSERT_TRUE(submit(command));
    EXPECT_EQ(host.processor.size(), steps + 1) << "one undo step";
    const std::string pasted = command->newModuleName();
    EXPECT_EQ(Modlet::findModlet("CmdPasteOld"), nullptr);
    EXPECT_NE(pasted, "CmdPasteSource") << "the copied module is still there: the copy has a name of its own";
    Modlet* copy = root->getModlet(pasted);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getTypeId(), "com.taviro.test.GainSum");
    double gain = 0;
    copy->getParameter(0)->getValue(gain);
    EXPECT_DOUBLE_EQ(gain, 1.5) << "the copy keeps its values";
    EXPECT_FLOAT_EQ(copy->getConnectors()[0].x, 12.0f);
    EXPECT_FLOAT_EQ(copy->getConnectors()[0].y, 34.0f);
    // The sample cables fit the copy's ports; the MIDI input has no
    // counterpart.
    EXPECT_TRUE(hasLink(root.group, "CmdPasteFeed1", 0, pasted, 0));
    EXPECT_TRUE(hasLink(root.group, pasted, 0, "CmdPasteAfter", 0));
    EXPECT_EQ(root->getLinks().size(), 2u);
    EXPECT_EQ(canvas().cableCount(), cables - 1);
    EXPECT_EQ(canvas().collectModuleBodies(copy).size(), 1u);
    EXPECT_NE(root->getModlet("CmdPasteSource"), nullptr);
    EXPECT_TRUE(host.detached.empty());
    const std::string replaced = layout();

    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
    EXPECT_EQ(canvas().cableCount(), cables);
    EXPECT_EQ(Modlet::findModlet(pasted), nullptr);
    ASSERT_TRUE(redo());
    EXPECT_EQ(layout(), replaced) << "the same copy under the same name";
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);

    // A module replaced by a copy of itself: the copy comes in under a new
    // name while the module is still there, and undo finds its own free.
    Modlet* self = root->getModlet("CmdPasteOld");
    ASSERT_NE(self, nullptr);
    auto* again = ReplaceModletCommand::pasting(root.group, self, commands::captureSingleSelection(self), &host);
    ASSERT_TRUE(submit(again));
    EXPECT_NE(again->newModuleName(), "CmdPasteOld");
    EXPECT_EQ(root->getLinks().size(), 3u) << "every cable fits a copy of the same type";
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
}

// A module put in another's place while the host plays starts at once, as
// an added one does, by either form of replace and by their redo; while the
// host is stopped it waits for the host's start.
TEST_F(CommandFixture, AReplacementMadeWhileTheHostPlaysIsStarted)
{
    Modlet* source = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "CmdPlaySource");
    const std::string copied = commands::captureSelection({SelectionItem{source, false, {}}});
    show();
    struct Row {
        bool paste, playing;
        int starts;
    };
    int n = 0;
    for (const Row& r : {Row{true, true, 1}, Row{true, false, 0}, Row{false, true, 1}, Row{false, false, 0}}) {
        SCOPED_TRACE(std::string(r.paste ? "Replace with Paste" : "Replace") + (r.playing ? ", playing" : ", stopped"));
        host.playing = r.playing;
        Modlet* old = addModule(context, root.group, "com.taviro.test.GainSum", "CmdPlayOld" + std::to_string(++n));
        ReplaceModletCommand* command =
            r.paste ? ReplaceModletCommand::pasting(root.group, old, copied, &host)
                    : new ReplaceModletCommand(root.group, old, "com.taviro.ptest.SettingsModule", &host);
        ASSERT_TRUE(submit(command));
        auto* made = dynamic_cast<SettingsModule*>(root->getModlet(command->newModuleName()));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->starts, r.starts);
        ASSERT_TRUE(undo());
        ASSERT_TRUE(redo());
        made = dynamic_cast<SettingsModule*>(root->getModlet(command->newModuleName()));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->starts, r.starts) << "redone";
    }
    EXPECT_EQ(dynamic_cast<SettingsModule*>(source)->starts, 0) << "the copied module is not started again";
}

TEST_F(CommandFixture, ReplaceWithPasteOfTextWithoutAModuleChangesNothing)
{
    Modlet* kept = addModule(context, root.group, "com.taviro.test.GainSum", "CmdPasteKeep");
    addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdPasteKeepFeed");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdPasteKeepOther");
    ASSERT_TRUE(link(root.group, "CmdPasteKeepFeed", 0, "CmdPasteKeep", 0));
    show();
    // A copied cable alone: its record would link modules already there.
    const std::string cableOnly =
        commands::captureSelection({SelectionItem{nullptr, true, {"CmdPasteKeepFeed", 0, "CmdPasteKeepOther", 0}}});
    ASSERT_TRUE(XMLSerializer::isSelectionDocument(cableOnly));
    const std::string before = layout();
    const size_t objects = canvas().objects().size();
    for (const std::string& text : {std::string(), std::string("hello"),
                                    std::string("<BoardLayout><ModletGroup id=\"X\"/></BoardLayout>"),
                                    std::string("<ModletSelection><Modlet"), cableOnly}) {
        SCOPED_TRACE(text);
        host.modified = 0;
        EXPECT_FALSE(submit(ReplaceModletCommand::pasting(root.group, kept, text, &host)));
        EXPECT_EQ(host.modified, 0);
        EXPECT_FALSE(host.processor.CanUndo());
        EXPECT_EQ(layout(), before);
        EXPECT_EQ(canvas().objects().size(), objects);
        EXPECT_EQ(root->getModlet("CmdPasteKeep"), kept);
    }
}

TEST_F(CommandFixture, ReplaceWithPasteKeepsThePastedPresetsOverTheDefaultOnes)
{
    const std::string base = temporaryPath("pastebase");
    std::filesystem::create_directories(base + "/presets/default");
    std::ofstream(base + "/presets/default/com.taviro.ptest.SettingsModule.mprs", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletPresets type=\"com.taviro.ptest.SettingsModule\">\n"
           "\t<Preset id=\"0\" name=\"Default\" readonly=\"yes\">\n"
           "\t\t<Parameter id=\"0\" userMin=\"0\" userMax=\"100\" lockedForRandom=\"false\" mutationFactor=\"0.1\">9.0"
           "</Parameter>\n\t</Preset>\n</ModletPresets>";
    writeConfigString("Application.baseDir", base);
    Modlet* source = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "CmdPasteTuned");
    Modlet* old = addModule(context, root.group, "com.taviro.test.GainSum", "CmdPasteGiveWay");
    source->setParameter(source->getParameter(0), 77.0);
    show();
    auto* command = ReplaceModletCommand::pasting(
        root.group, old, commands::captureSelection({SelectionItem{source, false, {}}}), &host);
    const bool done = submit(command);
    removeConfigKey("Application.baseDir");
    ASSERT_TRUE(done);
    Modlet* copy = root->getModlet(command->newModuleName());
    ASSERT_NE(copy, nullptr);
    double level = 0;
    copy->getParameter(0)->getValue(level);
    EXPECT_DOUBLE_EQ(level, 77.0) << "a copy is not a new module";
    EXPECT_TRUE(copy->getPresets().empty());
}

TEST_F(CommandFixture, ReplaceThatCannotCreateOrInitialiseLeavesTheModuleInPlace)
{
    addModule(context, root.group, "com.taviro.test.ConstantSource", "CmdKeepFeed");
    addModule(context, root.group, "com.taviro.test.GainSum", "CmdKeep");
    ASSERT_TRUE(link(root.group, "CmdKeepFeed", 0, "CmdKeep", 0));
    show();
    const std::string before = layout();
    EXPECT_FALSE(submit(new ReplaceModletCommand(root.group, root->getModlet("CmdKeep"), "com.taviro.ptest.Failing",
                                                 &host)));
    EXPECT_EQ(layout(), before);
    context.offline = true;
    EXPECT_FALSE(submit(new ReplaceModletCommand(root.group, root->getModlet("CmdKeep"), "com.taviro.ptest.OnlineOnly",
                                                 &host)));
    context.offline = false;
    EXPECT_EQ(layout(), before);
    ASSERT_FALSE(services.dialogs.messages.empty());
    EXPECT_EQ(services.dialogs.messages.back().first, "Cannot create modlet\nThis modlet cannot be used in offline mode");
    EXPECT_EQ(host.status, "Cannot create modlet");
    EXPECT_FALSE(host.processor.CanUndo());
    EXPECT_EQ(canvas().cableCount(), 1u);
}

TEST_F(CommandFixture, ReinitialisingAGroupReplacesEveryModuleInside)
{
    ModletGroup* g = addGroup(context, root.group, "CmdReinit", 1, 1);
    ModletGroup* nested = addGroup(context, g, "CmdNested", 0, 0);
    addModule(context, g, "com.taviro.test.GainSum", "CmdR1");
    addModule(context, nested, "com.taviro.test.PassThrough", "CmdR2");
    ASSERT_TRUE(link(g, "CmdReinit", 0, "CmdR1", 0));
    ASSERT_TRUE(link(g, "CmdR1", 0, "CmdReinit", 0));
    g->getModlet("CmdR1")->setParameter(g->getModlet("CmdR1")->getParameter(0), 0.3);
    show();
    const std::string before = layout();
    LogCapture log;
    ASSERT_TRUE(submit(new ReplaceModletCommand(root.group, g, g->getTypeId(), &host)));
    EXPECT_TRUE(log.contains("Attempt to re-init newly created group"));
    EXPECT_EQ(Modlet::findModlet("CmdR1"), nullptr);
    EXPECT_EQ(Modlet::findModlet("CmdR2"), nullptr) << "modules of nested groups too";
    EXPECT_NE(root->getModlet("CmdReinit"), nullptr) << "the group itself stays";
    EXPECT_EQ(g->getLinks().size(), 2u);
    const std::string after = layout();
    ASSERT_TRUE(undo());
    EXPECT_EQ(layout(), before);
    ASSERT_TRUE(redo());
    EXPECT_EQ(layout(), after);
}

TEST_F(CommandFixture, AddedModulesGetTheDefaultPresetsOfTheirType)
{
    const std::string base = temporaryPath("base");
    std::filesystem::create_directories(base + "/presets/default");
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletPresets type=\"com.taviro.ptest.SettingsModule\">\n"
        "\t<Preset id=\"0\" name=\"Default\" readonly=\"yes\">\n"
        "\t\t<Parameter id=\"0\" userMin=\"0\" userMax=\"100\" lockedForRandom=\"false\" mutationFactor=\"0.1\">9.0"
        "</Parameter>\n\t</Preset>\n</ModletPresets>";
    std::ofstream(base + "/presets/default/com.taviro.ptest.SettingsModule.mprs", std::ios::binary) << document;
    writeConfigString("Application.baseDir", base);
    show();
    Modlet* m = Factory::getInstance()->newInstance(&context, "com.taviro.ptest.SettingsModule", "CmdDefaults");
    ASSERT_TRUE(submit(new AddModletCommand(root.group, m, &host)));
    removeConfigKey("Application.baseDir");
    ASSERT_EQ(m->getPresets().size(), 1u);
    EXPECT_EQ(m->getPresets()[0]->name, "Default");
    double v = 0;
    m->getParameter(0)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 9.0) << "the first preset is selected";
}

namespace {

Modlet* named(ModletContext& context, ModletGroup* parent, const std::string& type, const std::string& unique,
              const std::string& shown)
{
    Modlet* m = addModule(context, parent, type, unique);
    if (m)
        m->applyDisplayName(shown);
    return m;
}

std::string shownName(ModletGroup* group, const std::string& unique)
{
    Modlet* m = group->getModlet(unique);
    return m ? m->getDisplayName() : "(gone)";
}

std::vector<std::string> shownNames(ModletGroup* group)
{
    std::vector<std::string> names;
    for (const auto& [unique, m] : group->getChildren())
        names.push_back(m->getDisplayName());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(CommandFixture, AFreeDisplayNameStaysAndATakenOneGetsTheNextFreeNumber)
{
    const std::string longName(126, 'x');
    named(context, root.group, "com.taviro.test.GainSum", "CmdNGain", "Gain");
    named(context, root.group, "com.taviro.test.GainSum", "CmdND0", "Delay Line_0");
    named(context, root.group, "com.taviro.test.GainSum", "CmdND3", "Delay Line_3");
    named(context, root.group, "com.taviro.test.GainSum", "CmdNLong", longName);
    ModletGroup* sub = addGroup(context, root.group, "CmdNSub", 1, 1);
    named(context, sub, "com.taviro.test.GainSum", "CmdNOsc", "Osc_2");
    Modlet* gain = root->getModlet("CmdNGain");
    const struct {
        const ModletGroup* group;
        std::string wanted;
        const Modlet* self;
        std::string expected;
    } cases[] = {
        {root.group, "Mixer_0", nullptr, "Mixer_0"},             // free: kept
        {root.group, "Delay Line", nullptr, "Delay Line"},       // the bare stem is free
        {root.group, "Delay Line_0", nullptr, "Delay Line_1"},   // the first free number, not past the highest
        {root.group, "Delay Line_3", nullptr, "Delay Line_1"},   // the first gap, wherever the copy's was
        {root.group, "Delay Line_2", nullptr, "Delay Line_2"},   // a gap is a free name
        {root.group, "Gain", nullptr, "Gain_0"},                 // "_0" while it is free
        {root.group, "Gain", gain, "Gain"},                      // the module itself is no other
        {root.group, "Osc_2", nullptr, "Osc_0"},                 // names inside groups count
        {sub, "Gain", nullptr, "Gain_0"},                        // from inside a group: the whole layout
        {root.group, "Delay Line_", nullptr, "Delay Line_"},     // no number: a name of its own
        {root.group, longName, nullptr, std::string(124, 'x') + "_0"},  // stays within 126 characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands::freeDisplayName(c.group, c.wanted, c.self), c.expected) << c.wanted;
}

TEST_F(CommandFixture, AddedModulesOfTypesThatShareANameAreNumberedApart)
{
    show();
    // Two types with one default name, each counted from 0 by its factory.
    named(context, root.group, "com.taviro.test.GainSum", "CmdDl1", "Delay Line_0");
    Modlet* second = Factory::getInstance()->newInstance(&context, "com.taviro.test.GainSum", "CmdDl2");
    second->applyDisplayName("Delay Line_0");
    ASSERT_TRUE(submit(new AddModletCommand(root.group, second, &host)));
    EXPECT_EQ(shownName(root.group, "CmdDl1"), "Delay Line_0") << "the module already there keeps its name";
    EXPECT_EQ(shownName(root.group, "CmdDl2"), "Delay Line_1");
    // The next of the first type, named _1 by its own count, goes past both.
    Modlet* third = Factory::getInstance()->newInstance(&context, "com.taviro.test.GainSum", "CmdDl3");
    third->applyDisplayName("Delay Line_1");
    ASSERT_TRUE(submit(new AddModletCommand(root.group, third, &host)));
    EXPECT_EQ(shownName(root.group, "CmdDl3"), "Delay Line_2");
    // Undone and redone, it comes back under the name it was given.
    ASSERT_TRUE(undo());
    ASSERT_TRUE(redo());
    EXPECT_EQ(shownName(root.group, "CmdDl3"), "Delay Line_2");
    // A module whose name is free keeps it.
    Modlet* other = Factory::getInstance()->newInstance(&context, "com.taviro.test.GainSum", "CmdDl4");
    other->applyDisplayName("Gain_0");
    ASSERT_TRUE(submit(new AddModletCommand(root.group, other, &host)));
    EXPECT_EQ(shownName(root.group, "CmdDl4"), "Gain_0");
}

TEST_F(CommandFixture, PastedCopiesTakeTheFirstFreeNumbersAndKeepTheirLinks)
{
    Modlet* a = named(context, root.group, "com.taviro.test.ConstantSource", "CmdCpA", "Source");
    Modlet* b = named(context, root.group, "com.taviro.test.GainSum", "CmdCpB", "Gain");
    ASSERT_TRUE(link(root.group, "CmdCpA", 0, "CmdCpB", 0));
    show();
    host.clipboard.setText(commands::captureSelection(
        {SelectionItem{a, false, {}}, SelectionItem{b, false, {}}, SelectionItem{nullptr, true, {"CmdCpA", 0, "CmdCpB", 0}}}));
    ASSERT_TRUE(submit(new PasteSelectionCommand(root.group, &host)));
    ASSERT_TRUE(submit(new PasteSelectionCommand(root.group, &host)));
    EXPECT_EQ(shownNames(root.group),
              (std::vector<std::string>{"Gain", "Gain_0", "Gain_1", "Source", "Source_0", "Source_1"}));
    // Each copy's cable joins the copies of its own paste, found by their
    // fresh unique names.
    std::map<std::string, std::string> uniqueOf;
    for (const auto& [unique, m] : root->getChildren())
        uniqueOf[m->getDisplayName()] = unique;
    EXPECT_TRUE(hasLink(root.group, uniqueOf["Source_0"], 0, uniqueOf["Gain_0"], 0));
    EXPECT_TRUE(hasLink(root.group, uniqueOf["Source_1"], 0, uniqueOf["Gain_1"], 0));
    EXPECT_EQ(root->getLinks().size(), 3u);
    // Undone, the second paste's copies go; pasted again, the numbers are
    // the same.
    ASSERT_TRUE(undo());
    EXPECT_EQ(shownNames(root.group), (std::vector<std::string>{"Gain", "Gain_0", "Source", "Source_0"}));
    ASSERT_TRUE(redo());
    EXPECT_EQ(shownNames(root.group),
              (std::vector<std::string>{"Gain", "Gain_0", "Gain_1", "Source", "Source_0", "Source_1"}));
}

TEST_F(CommandFixture, AnInsertedLayoutsModulesTakeTheFirstNumbersTheShownOnesLeaveFree)
{
    named(context, root.group, "com.taviro.test.GainSum", "CmdImGain", "Gain");
    show();
    auto* loaded = addGroup(context, nullptr, "CmdImLoaded", 0, 0);
    named(context, loaded, "com.taviro.test.ConstantSource", "CmdImSrc", "Source");
    named(context, loaded, "com.taviro.test.GainSum", "CmdImGain2", "Gain");
    ASSERT_TRUE(link(loaded, "CmdImSrc", 0, "CmdImGain2", 0));
    ASSERT_TRUE(submit(new MergeGroupCommand(loaded, &host)));
    EXPECT_EQ(shownName(root.group, "CmdImGain"), "Gain");
    EXPECT_EQ(shownName(root.group, "CmdImGain2"), "Gain_0");
    EXPECT_EQ(shownName(root.group, "CmdImSrc"), "Source") << "a free name is kept";
    EXPECT_TRUE(hasLink(root.group, "CmdImSrc", 0, "CmdImGain2", 0));
    ASSERT_TRUE(undo());
    ASSERT_TRUE(redo());
    EXPECT_EQ(shownName(root.group, "CmdImGain2"), "Gain_0");
}
