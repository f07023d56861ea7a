// The plug-in's side of the editor's canvas: what only it can do (replace
// modules, open dropped files, rebuild a hosted plug-in whose ports
// changed), against an in-process instance and a canvas that keeps its
// boxes and cables without a display.
#include "PluginTestSupport.h"

#include "base/PathCheck.h"
#include "core/ModletGroup.h"
#include "hosting/vst2/ModletVST.h"
#include "hosting/vst2/VSTHostCallback.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaPool.h"
#include "persistence/XMLSerializer.h"
#include "persistence/commands/CommandProcessor.h"
#include "persistence/commands/Headless.h"
#include "persistence/commands/ReplaceModletCommand.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/vst/PluginCanvas.h"
#include "factory/Factory.h"
#include "settings/UserFolders.h"
#include "support/TestContext.h"
#include "support/TestModules.h"
#include "persistence/support/LayoutBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// The editor's canvas as the plug-in sees it, kept headless.
class HeadlessEditorCanvas : public EditorCanvas {
public:
    ModletGroup* getShownGroup() override { return canvas.getShownGroup(); }
    void showGroup(ModletGroup* group) override { canvas.showGroup(group); }
    double getScaleFactor() const override { return 1.0; }
    void redraw() override { ++redraws; }
    void setArrowCursor() override {}
    CableObject* findCable(const ModletLink& link) override { return canvas.findCable(link); }
    void destroyObject(CanvasObject* object) override { canvas.destroyObject(object); }
    void unselectAll() override { canvas.unselectAll(); }
    std::vector<CanvasObject*> collectSelected() override { return canvas.collectSelected(); }
    std::vector<ModuleBox*> collectModuleBodies(Modlet* module) override { return canvas.collectModuleBodies(module); }
    ModuleBox* createBodies(Modlet* module, float x, float y, float z, double width, double height) override
    {
        return canvas.createBodies(module, x, y, z, width, height);
    }
    CableObject* createCable(const ModletLink& link) override { return canvas.createCable(link); }
    int getPasteCounter() const override { return 0; }
    void* getParentWindow() override { return nullptr; }
    void updateObjects() override {}
    void release() override {}
    HeadlessCanvas canvas;
    int redraws = 0;
};

// A short mono 16-bit sound file.
void writeWav(const std::string& path, int frames)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(frames) * 2;
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(44100),
        u32(88200), u16(2), u16(16), out.write("data", 4), u32(bytes);
    for (int i = 0; i < frames; ++i)
        u16(static_cast<uint16_t>(i * 300));
}

std::string saved(ModletGroup* g)
{
    g->saveCustomData();
    XMLSerializer s;
    std::ostringstream out;
    EXPECT_TRUE(s.save(g, out, nullptr, false));
    return out.str();
}

class PluginCanvasTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = tempDir() + "/plugincanvas";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setAllowedFolders(PathScope::userFolders, {folder});
        instance = makeInstance();
        root = instance->document->getRoot();
        edits = std::make_unique<PluginCanvas>(instance.get());
        edits->canvasChanged(&view);
        view.showGroup(root);
    }
    void TearDown() override
    {
        edits->release();
        edits.reset();
        setAllowedFolders(PathScope::userFolders, {});
    }
    CommandProcessor& processor() { return *instance->commandProcessor; }

    std::string folder;
    std::unique_ptr<ModletInstance> instance;
    ModletGroup* root = nullptr;
    HeadlessEditorCanvas view;
    std::unique_ptr<PluginCanvas> edits;
};

}  // namespace

TEST_F(PluginCanvasTest, ReplaceAndReInitAreOneUndoStepEach)
{
    ASSERT_TRUE(edits->addModule(root, "com.taviro.Gain", 40, 60));
    Modlet* gain = nullptr;
    for (const auto& [name, m] : root->getChildren())
        if (m->getTypeId() == "com.taviro.Gain")
            gain = m;
    ASSERT_NE(gain, nullptr);
    const std::string before = saved(root);
    const size_t steps = processor().size();

    LogCapture log;
    ASSERT_TRUE(edits->replaceModule(root, gain, "com.taviro.Constant"));
    EXPECT_TRUE(log.contains("with com.taviro.Constant"));
    EXPECT_EQ(processor().size(), steps + 1);
    const std::string done = saved(root);
    EXPECT_NE(done.find("com.taviro.Constant"), std::string::npos);
    ASSERT_TRUE(processor().Undo());
    EXPECT_EQ(firstDifferentLine(saved(root), before), "");
    ASSERT_TRUE(processor().Redo());
    // The redone module keeps its unique name; its display name is counted
    // anew by the factory.
    const std::regex shownName("displayName=\"Constant_[0-9]+\"");
    EXPECT_EQ(firstDifferentLine(std::regex_replace(saved(root), shownName, ""), std::regex_replace(done, shownName, "")),
              "");

    // Re-init: a fresh module of its own type.
    Modlet* constant = nullptr;
    for (const auto& [name, m] : root->getChildren())
        if (m->getTypeId() == "com.taviro.Constant")
            constant = m;
    ASSERT_NE(constant, nullptr);
    ASSERT_TRUE(edits->replaceModule(root, constant, "com.taviro.Constant"));
    EXPECT_TRUE(log.contains("with self - renew - "));
    EXPECT_EQ(processor().size(), steps + 2);
}

TEST_F(PluginCanvasTest, ReplaceWithPasteIsOneUndoStepAndSavesAsTheCommandDoes)
{
    ModletContext& context = *instance->getContext();
    Modlet* feed = addModule(context, root, "com.taviro.Constant", "PasteFeed");
    Modlet* old = addModule(context, root, "com.taviro.Gain", "PasteOld");
    Modlet* tuned = addModule(context, root, "com.taviro.Gain", "PasteTuned");
    setBox(feed, -100, 0);
    setBox(old, 40, 60);
    setBox(tuned, 200, 200);
    tuned->setParameter(tuned->getParameter(0), 0.5);
    ASSERT_TRUE(link(root, "PasteFeed", 0, "PasteOld", 0));
    view.showGroup(root);
    const std::string text = commands::captureSelection({SelectionItem{tuned, false, {}}});
    const std::string before = saved(root);
    const size_t steps = processor().size();

    EXPECT_FALSE(edits->replaceWithPaste(root, old, ""));
    EXPECT_FALSE(edits->replaceWithPaste(root, old, "<BoardLayout/>"));
    EXPECT_EQ(processor().size(), steps);
    ASSERT_TRUE(edits->replaceWithPaste(root, old, text));
    EXPECT_EQ(processor().size(), steps + 1);
    EXPECT_EQ(root->getModlet("PasteOld"), nullptr);
    const std::string done = saved(root);
    ASSERT_TRUE(processor().Undo());
    EXPECT_EQ(firstDifferentLine(saved(root), before), "");
    ASSERT_TRUE(processor().Redo());
    EXPECT_EQ(firstDifferentLine(saved(root), done), "");
    ASSERT_TRUE(processor().Undo());

    // The command on its own gives the same layout, but for the copy's
    // fresh name.
    ASSERT_TRUE(processor().Submit(ReplaceModletCommand::pasting(root, root->getModlet("PasteOld"), text,
                                                                 instance.get()), true));
    const std::regex uid("UID_[0-9]+");
    EXPECT_EQ(firstDifferentLine(std::regex_replace(saved(root), uid, "UID"), std::regex_replace(done, uid, "UID")),
              "");
}

TEST_F(PluginCanvasTest, DroppedFilesGoByTheirExtensionAfterThePathCheck)
{
    // A small layout of two linked modules, as a layout file and as a group
    // file whose extension is written in capitals.
    ModletContext& context = *instance->getContext();
    {
        OwnedRoot built(addGroup(context, nullptr, "DropRoot", 0, 0));
        addModule(context, built.group, "com.taviro.Constant", "DropLevel");
        addModule(context, built.group, "com.taviro.Gain", "DropGain");
        ASSERT_TRUE(link(built.group, "DropLevel", 0, "DropGain", 1));
        const std::string text = saved(built.group);
        std::ofstream(folder + "/two.modlet") << text;
        std::ofstream(folder + "/two.MGRP") << text;
    }
    std::ofstream(folder + "/broken.modlet") << "<not a layout";
    writeWav(folder + "/tone.wav", 64);
    // The sound file back ends, as start-up binds them.
    VUDA::Factory::getInstance()->load();
    std::ofstream(tempDir() + "/outside.modlet") << "<Modlet/>";

    auto count = [&] { return root->getChildren().size(); };
    auto poolHas = [](const std::string& path) {
        std::vector<std::string> files;
        MediaPool::getInstance()->getAllFiles(files);
        // The pool holds the path as the check resolved it.
        return std::find(files.begin(), files.end(), std::filesystem::canonical(path).string()) != files.end();
    };
    const size_t modules = count();
    const size_t steps = processor().size();
    float right = 0;
    std::set<std::string> there;
    for (const auto& [name, m] : root->getChildren()) {
        there.insert(name);
        for (const ConnectorEntry& e : m->getConnectors())
            right = std::max(right, e.x + std::max(e.width, 120.0f));
    }
    const std::string before = saved(root);

    // The layout merges its modules into the shown group: one undo step.
    edits->dropFiles(root, {folder + "/two.modlet"});
    EXPECT_EQ(count(), modules + 2);
    EXPECT_EQ(processor().size(), steps + 1);
    // Beside what was there, not on top of it.
    for (const auto& [name, m] : root->getChildren())
        if (!there.count(name) && !m->getConnectors().empty()) {
            EXPECT_GE(m->getConnectors().front().x, right + 60) << name;
        }
    const std::string merged = saved(root);
    ASSERT_TRUE(processor().Undo());
    EXPECT_EQ(firstDifferentLine(saved(root), before), "");
    ASSERT_TRUE(processor().Redo());
    EXPECT_EQ(firstDifferentLine(saved(root), merged), "");
    ASSERT_TRUE(processor().Undo());

    // The group file becomes one group module; the sound goes to the media
    // pool; in one drop, each in order.
    edits->dropFiles(root, {folder + "/two.MGRP", folder + "/tone.wav"});
    EXPECT_EQ(count(), modules + 1);
    bool group = false;
    for (const auto& [name, m] : root->getChildren())
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            group |= g->getChildren().size() == 2;
    EXPECT_TRUE(group);
    EXPECT_TRUE(poolHas(folder + "/tone.wav"));
    ASSERT_TRUE(processor().Undo());
    EXPECT_EQ(firstDifferentLine(saved(root), before), "");

    // A file that cannot be read and one outside the user's folders are
    // messages, nothing else.
    LogCapture log;
    const size_t now = processor().size();
    edits->dropFiles(root, {folder + "/broken.modlet", tempDir() + "/outside.modlet", folder + "/missing.mgrp"});
    EXPECT_EQ(log.count("Cannot open the dropped file"), 3u);
    EXPECT_EQ(processor().size(), now);
    EXPECT_EQ(firstDifferentLine(saved(root), before), "");
}

TEST_F(PluginCanvasTest, APluginThatChangesItsOutputsIsRebuiltWithTheLinksThatStillFit)
{
    ModletContext& context = *instance->getContext();
    auto* plug = new ModletVST(std::to_string(vst2::fourCC('M', 't', 'T', '1')), "Test Plug", "Tests",
                               MODLET_TEST_VST2_PLUGIN);
    plug->setUniqueName("CanvasPlug");
    ASSERT_TRUE(plug->init(&context, context.getDSPInfo()));
    ASSERT_TRUE(root->addModlet(plug));
    auto* sink = new PassThrough(6, 0);
    sink->setUniqueName("CanvasSink");
    sink->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root->addModlet(sink));
    for (uint32_t c : {0u, 1u, 4u, 5u})
        ASSERT_TRUE(root->linkModlets({"CanvasPlug", c, "CanvasSink", c}, true));
    ConnectorEntry box;
    box.x = 140;
    box.y = -60;
    plug->setConnector(box, 0);
    view.showGroup(root);
    std::vector<ModuleBox*> boxes = view.collectModuleBodies(plug);
    ASSERT_EQ(boxes.size(), 1u);
    const double width = boxes[0]->getWidth(), height = boxes[0]->getHeight();
    auto cables = [&] {
        size_t n = 0;
        for (const auto& o : view.canvas.objects())
            if (auto* c = dynamic_cast<CableObject*>(o.get()))
                n += c->getLink().producerId == "CanvasPlug";
        return n;
    };
    ASSERT_EQ(cables(), 4u);

    // Six outputs become four while the editor is open: the instance hands
    // the news to the canvas on its idle time.
    vst2::AEffect* e = plug->getEffect();
    e->numOutputs = 4;
    ASSERT_EQ(vst2host::hostCallback(e, 13, 0, 0, nullptr, 0.0f), 1);
    instance->onGuiIdle(20);
    EXPECT_EQ(plug->portCounts().sampleOut, 4u) << "the module's own rebuild ran";
    EXPECT_EQ(plug->getProcessingMode(), ProcessingMode::processing) << "not left bypassed";
    std::vector<ModletLink> kept;
    collectLinksOf(root->getLinks(), "CanvasPlug", kept);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].producerChannel, 0u);
    EXPECT_EQ(kept[1].producerChannel, 1u);
    // The box is built again where it was, the cables of what is left.
    boxes = view.collectModuleBodies(plug);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FLOAT_EQ(boxes[0]->getX(), 140);
    EXPECT_FLOAT_EQ(boxes[0]->getY(), -60);
    EXPECT_EQ(cables(), 2u);
    (void)width, (void)height;

    // With another group shown the links still follow; the canvas objects
    // stay as they are.
    OwnedRoot other(addGroup(context, nullptr, "OtherShown", 0, 0));
    view.showGroup(other.group);
    const size_t objects = view.canvas.objects().size();
    e->numOutputs = 6;
    ASSERT_EQ(vst2host::hostCallback(e, 13, 0, 0, nullptr, 0.0f), 1);
    instance->onGuiIdle(20);
    EXPECT_EQ(plug->portCounts().sampleOut, 6u);
    EXPECT_EQ(view.canvas.objects().size(), objects);
    view.showGroup(root);
}

TEST_F(PluginCanvasTest, AGroupPresetIsWrittenOnlyInTheGroupsFolderAndRenamesTheGroup)
{
    const std::string groups = getGroupsFolder();
    setAllowedFolders(PathScope::userFolders, {folder, groups});
    std::filesystem::remove(groups + "/Pad2.mgrp");
    ModletContext& context = *instance->getContext();
    ModletGroup* lead = addGroup(context, root, "LeadGroup", 1, 1);
    lead->setDisplayName("Lead");
    lead->applyDisplayName("Lead");
    lead->displayPath = "Synths\\tLead";

    using R = CanvasEdits::PresetResult;
    EXPECT_EQ(edits->saveGroupPreset(lead, "Pad2.mgrp", false, false), R::saved);
    EXPECT_TRUE(std::filesystem::exists(groups + "/Pad2.mgrp"));
    EXPECT_EQ(lead->getTypeId(), "com.taviro.groups.Pad2");
    EXPECT_EQ(lead->displayPath, "Synths\\tPad2");
    // The new preset is offered at once.
    std::vector<ModletTypeInfo> types;
    Factory::getInstance()->getTypeList(types);
    EXPECT_TRUE(std::any_of(types.begin(), types.end(),
                            [](const ModletTypeInfo& t) { return t.typeId == "com.taviro.groups.Pad2"; }));
    // Without a media pool question the file has no media pool element.
    std::ifstream in(groups + "/Pad2.mgrp");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("MediaPool"), std::string::npos);

    // An existing file stays unless replacing was confirmed.
    EXPECT_EQ(edits->saveGroupPreset(lead, "Pad2", false, false), R::exists);
    EXPECT_EQ(edits->saveGroupPreset(lead, "Pad2", false, true), R::saved);
    // Names that would leave the folder are refused, with the group unchanged.
    LogCapture log;
    for (const char* bad : {"../Escape.mgrp", "sub/dir.mgrp", ".mgrp", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(edits->saveGroupPreset(lead, bad, false, false), R::invalidName);
        EXPECT_EQ(lead->getTypeId(), "com.taviro.groups.Pad2");
    }
    EXPECT_EQ(log.count("Invalid file name"), 4u);
    EXPECT_FALSE(std::filesystem::exists(groups + "/../Escape.mgrp"));
    std::filesystem::remove(groups + "/Pad2.mgrp");
}

TEST_F(PluginCanvasTest, PaintingFollowsTheInstancesRedrawRequestLoadingAndAudioFailure)
{
    // The layout the instance opened asked for its first frame.
    EXPECT_TRUE(edits->paintState().redrawRequested);
    edits->clearRedrawRequest();
    EXPECT_FALSE(edits->paintState().redrawRequested);
    EXPECT_FALSE(edits->paintState().loading);
    EXPECT_FALSE(edits->paintState().audioFailed);

    // A module asks for a redraw from any thread; the drawn frame clears it.
    std::thread([&] { instance->pushEvent(ModletEvent::redrawCanvas, nullptr); }).join();
    EXPECT_TRUE(edits->paintState().redrawRequested);
    edits->clearRedrawRequest();
    EXPECT_FALSE(edits->paintState().redrawRequested);

    instance->loading = 1;
    EXPECT_TRUE(edits->paintState().loading);
    instance->loading = 0;

    // The audio thread's failure is seen at once, before the instance's
    // idle time takes the event, and stays.
    std::thread([&] { instance->pushEvent(ModletEvent::audioCrashed, nullptr); }).join();
    EXPECT_TRUE(edits->paintState().audioFailed);
}

namespace {

// The module the last add made: the one of the type not among the names.
Modlet* addedBy(ModletGroup* group, const std::set<std::string>& before)
{
    for (const auto& [name, m] : group->getChildren())
        if (!before.count(name))
            return m;
    return nullptr;
}

std::set<std::string> uniqueNames(ModletGroup* group)
{
    std::set<std::string> names;
    for (const auto& [name, m] : group->getChildren())
        names.insert(name);
    return names;
}

}  // namespace

// The factory counts every module the process makes (layouts loaded,
// undo's rebuilds, copies, other instances): a module added to a layout is
// numbered in that layout instead, from its first free number.
TEST_F(PluginCanvasTest, ModulesAddedToANewLayoutAreNumberedInItFromTheFirstFreeNumber)
{
    // A layout of three gains and a delay line opened and left for a new one.
    const std::string earlier = folder + "/earlier.modlet";
    std::ofstream(earlier) << R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<BoardLayout scaleFactor="-1">
	<ModletGroup id="Earlier" displayName="Earlier" zoom="1" processingMode="process" version="1.0">
		<Modlet id="EarlierGain1" type="com.taviro.Gain" displayName="Gain_0" processingMode="process"/>
		<Modlet id="EarlierGain2" type="com.taviro.Gain" displayName="Gain_1" processingMode="process"/>
		<Modlet id="EarlierGain3" type="com.taviro.Gain" displayName="Gain_2" processingMode="process"/>
		<Modlet id="EarlierDelay" type="com.taviro.DelayLine" displayName="Delay Line_0" processingMode="process"/>
	</ModletGroup>
</BoardLayout>
)";
    std::string empty;
    instance->document->getDefaultLayoutPath(empty, true);
    for (const std::string& path : {earlier, empty}) {
        ASSERT_TRUE(instance->document->openDocument(path, "Untitled")) << path;
        root = instance->document->getRoot();
        view.showGroup(root);
    }
    const struct {
        const char* type;
        const char* expected;
    } adds[] = {
        {"com.taviro.Gain", "Gain_0"},
        {"com.taviro.Gain", "Gain_1"},
        {"com.taviro.Oscillator", "Oscillator_0"},
        {"com.taviro.DelayLine2", "Delay Line_0"},  // two types of one default name share its numbers
        {"com.taviro.DelayLine", "Delay Line_1"},
        {"com.taviro.Gain", "Gain_2"},
    };
    for (const auto& a : adds) {
        const std::set<std::string> before = uniqueNames(root);
        ASSERT_TRUE(edits->addModule(root, a.type, 0, 0)) << a.type;
        Modlet* m = addedBy(root, before);
        ASSERT_NE(m, nullptr) << a.type;
        EXPECT_EQ(m->getDisplayName(), a.expected) << a.type;
    }
    // Undone, the last gain's number is free again; the next gain takes it.
    ASSERT_TRUE(processor().Undo());
    const std::set<std::string> before = uniqueNames(root);
    ASSERT_TRUE(edits->addModule(root, "com.taviro.Gain", 0, 0));
    Modlet* again = addedBy(root, before);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getDisplayName(), "Gain_2");
    // The names are the layout's: saved, they are what the boxes show.
    const std::string text = saved(root);
    for (const char* shown : {"Gain_0", "Gain_1", "Gain_2", "Oscillator_0", "Delay Line_0", "Delay Line_1"})
        EXPECT_NE(text.find(std::string("displayName=\"") + shown + "\""), std::string::npos) << shown;
}

// Every type of the factory, each made once before elsewhere in the
// process: its first module in a layout is its default name and "_0"; a
// function names itself by its formula when it starts.
TEST_F(PluginCanvasTest, EveryTypesFirstModuleInALayoutKeepsItsFirstName)
{
    const std::map<std::string, std::string> namedByThemselves{{"com.taviro.Function", "x+y+z"},
                                                               {"com.taviro.RecursiveFunction", "x+y+z"}};
    Factory* factory = Factory::getInstance();
    ModletFactory* builtIn = factory->findFactory(FactoryKind::builtIn);
    ASSERT_NE(builtIn, nullptr);
    std::vector<ModletTypeInfo> types;
    builtIn->getList(types);
    ASSERT_GT(types.size(), 500u);
    std::vector<std::string> wrong;
    size_t checked = 0;
    for (const ModletTypeInfo& type : types) {
        // Made and dropped elsewhere: the factory's count moves past 0.
        std::unique_ptr<Modlet> probe;
        try {
            probe.reset(factory->newInstance(instance->getContext(), type.typeId));
        } catch (const std::exception&) {
            continue;
        }
        if (!probe)
            continue;
        instance->onGuiIdle(0);
        const std::string probeName = probe->getDisplayName();
        probe.reset();
        const size_t underscore = probeName.rfind('_');
        ASSERT_NE(underscore, std::string::npos) << type.typeId << " " << probeName;
        const auto own = namedByThemselves.find(type.typeId);
        const std::string first = own != namedByThemselves.end() ? own->second : probeName.substr(0, underscore) + "_0";
        const std::set<std::string> before = uniqueNames(root);
        if (!edits->addModule(root, type.typeId, 0, 0))
            continue;
        Modlet* m = addedBy(root, before);
        ASSERT_NE(m, nullptr) << type.typeId;
        ++checked;
        if (m->getDisplayName() != first)
            wrong.push_back(type.typeId + ": " + m->getDisplayName() + " (made before as " + probeName + ")");
        ASSERT_TRUE(processor().Undo()) << type.typeId;
    }
    EXPECT_GT(checked, 400u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << checked << ":\n" << ::testing::PrintToString(wrong);
}
