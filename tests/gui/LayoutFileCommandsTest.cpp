// The main window's file commands as the plug-in's editor carries them
// out: Save As makes the file the document's, Save Copy writes a true copy
// and leaves the document's file and modified flag alone, Open and New
// replace the layout. Saved files are checked by xmllint and read back by
// the layout reader.
#include "PluginTestSupport.h"

#include "plugin/engine/LayoutFiles.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/vst/PluginEditor.h"
#include "app/AppToolkit.h"
#include "base/Singleton.h"
#include "factory/Factory.h"
#include "hosting/au/AUFactory.h"
#include "hosting/vst2/VSTFactory.h"
#include "hosting/vst3/VST3Factory.h"
#include "core/ModletGroup.h"
#include "core/Sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first line where two texts differ, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b)
{
    std::istringstream x(a), y(b);
    std::string l, r;
    for (int n = 1;; ++n) {
        const bool more = static_cast<bool>(std::getline(x, l)), moreToo = static_cast<bool>(std::getline(y, r));
        if (!more && !moreToo)
            return {};
        if (more != moreToo || l != r)
            return "line " + std::to_string(n) + ":\n  " + l + "\n  " + r;
    }
}

bool xmlWellFormed(const std::string& path)
{
    return std::system(("xmllint --noout '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

class LayoutFileCommands : public testing::Test {
protected:
    void SetUp() override
    {
        folder = tempDir() + "/filecommands";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        instance = makeInstance();
        editor = std::make_unique<PluginEditor>(instance.get());
    }
    void TearDown() override { editor.reset(); }

    std::string folder;
    std::unique_ptr<ModletInstance> instance;
    std::unique_ptr<PluginEditor> editor;
};

TEST_F(LayoutFileCommands, SaveCopyWritesTheFileAndKeepsTheDocumentsPathAndModifiedFlag)
{
    const std::string own = folder + "/own.modlet", copy = folder + "/copy.modlet";
    ASSERT_TRUE(editor->saveLayout(own, false));
    EXPECT_EQ(editor->layoutPath(), own);
    EXPECT_EQ(editor->layoutName(), "own");
    EXPECT_FALSE(editor->isModified());

    instance->setModified(1);
    ASSERT_TRUE(editor->saveLayout(copy, true));
    EXPECT_EQ(editor->layoutPath(), own) << "a copy is no rename";
    EXPECT_TRUE(editor->isModified()) << "the document itself was not saved";

    // The copy is the same layout as the document's own file.
    ASSERT_TRUE(xmlWellFormed(own));
    ASSERT_TRUE(xmlWellFormed(copy));
    EXPECT_TRUE(slurp(copy) == slurp(own));

    // The layout reader opens the copy; saved again it is unchanged.
    ASSERT_TRUE(editor->openLayout(copy));
    EXPECT_EQ(editor->layoutPath(), copy);
    const std::string again = folder + "/again.modlet";
    ASSERT_TRUE(editor->saveLayout(again, false));
    // The host device's display name counts the devices of the process.
    const std::regex device(R"(displayName="Modlet Plugin_\d+")");
    EXPECT_TRUE(std::regex_replace(slurp(again), device, "") == std::regex_replace(slurp(copy), device, ""));
}

TEST_F(LayoutFileCommands, SaveAsAddsTheExtensionAndFailuresAreReported)
{
    ASSERT_TRUE(editor->saveLayout(folder + "/plain", false));
    EXPECT_EQ(editor->layoutPath(), folder + "/plain.modlet");
    EXPECT_TRUE(std::filesystem::exists(folder + "/plain.modlet"));
    ASSERT_TRUE(xmlWellFormed(folder + "/plain.modlet"));
    std::vector<Modlet*> shown;
    std::unique_ptr<ModletGroup> read(loadLayoutFile(folder + "/plain.modlet", instance.get(), &shown));
    EXPECT_NE(read, nullptr);

    // A folder that does not exist: nothing saved, the layout stays
    // marked as changed; a failed copy leaves the document's file alone.
    instance->setModified(1);
    EXPECT_FALSE(editor->saveLayout(folder + "/missing/y.modlet", true));
    EXPECT_EQ(editor->layoutPath(), folder + "/plain.modlet");
    EXPECT_FALSE(editor->saveLayout(folder + "/missing/x.modlet", false));
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
    EXPECT_TRUE(editor->isModified());
    EXPECT_FALSE(editor->saveLayout("", false));
}

TEST_F(LayoutFileCommands, OpenAndNewReplaceTheLayout)
{
    const std::string synth = sourceDir() + "/resources/layouts/synth.modlet";
    ASSERT_TRUE(editor->openLayout(synth));
    EXPECT_EQ(editor->layoutPath(), synth);
    EXPECT_EQ(editor->layoutName(), "synth");
    EXPECT_FALSE(editor->isModified());

    // A file that is not there: refused.
    EXPECT_FALSE(editor->openLayout(folder + "/none.modlet"));

    // New is the default layout, untitled: Save has no file to write to.
    ASSERT_TRUE(editor->newLayout());
    EXPECT_EQ(editor->layoutPath(), "");
    EXPECT_EQ(editor->layoutName(), "Untitled");
    EXPECT_NE(instance->document->getRoot(), nullptr);
}

TEST_F(LayoutFileCommands, SetAsDefaultWritesTheDefaultLayoutAndKeepsTheDocument)
{
    const std::string own = folder + "/own.modlet";
    ASSERT_TRUE(editor->saveLayout(own, false));
    instance->setModified(1);
    std::string defaultPath;
    instance->document->getDefaultLayoutPath(defaultPath, false);
    std::filesystem::remove(defaultPath);
    ASSERT_TRUE(editor->saveAsDefault());
    EXPECT_TRUE(xmlWellFormed(defaultPath));
    EXPECT_EQ(editor->layoutPath(), own);
    EXPECT_TRUE(editor->isModified());
    // New reads it back, untitled.
    ASSERT_TRUE(editor->newLayout());
    EXPECT_EQ(editor->layoutPath(), "");
    std::filesystem::remove(defaultPath);

    // "No" to the save-changes question drops the mark.
    instance->setModified(1);
    editor->clearModified();
    EXPECT_FALSE(editor->isModified());
    // Without a canvas there is nothing to import into or edit.
    EXPECT_FALSE(editor->importLayout(own));
    EXPECT_FALSE(editor->editCommand(5033));
}

// Scan plugins asks each kind of plug-in in turn; the user gets one box
// with all their findings, not one box per kind in a row, and one again
// when a kind finds nothing the next time; a kind whose probe program is
// missing says so there, with the probe's path.
TEST_F(LayoutFileCommands, ScanPluginsEndsInOneBoxForEveryKindOfPlugIn)
{
    struct Boxes : AppToolkit {
        void showMessage(const std::string&, const std::string& text, int kind) override
        {
            shown.push_back({text, kind});
        }
        std::vector<std::pair<std::string, int>> shown;
    } boxes;
    AppToolkit* previous = appToolkit();
    setAppToolkit(&boxes);
    const std::string vst = folder + "/vst", vst3 = folder + "/vst3";
    std::filesystem::create_directories(vst);
    std::filesystem::create_directories(vst3);
    std::filesystem::copy_file(MODLET_TEST_VST2_PLUGIN, vst + "/" + std::filesystem::path(MODLET_TEST_VST2_PLUGIN).filename().string());
    VSTFactory::setFolderOverride({vst});
    VSTFactory::setProbeProgram(MODLET_VST2_PROBE_EXE);
    VST3Factory::setFolderOverride({vst3});
    // A registry with the plug-in kinds, as the application starts it.
    editor.reset();
    instance.reset();
    installVST2Factory();
    installVST3Factory();
    installAUFactory();
    Factory::destroyInstance();
    singletons::rearmAll();
    instance = makeInstance();
    editor = std::make_unique<PluginEditor>(instance.get());
    boxes.shown.clear();
    EXPECT_TRUE(editor->scanCommand(1016));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].first.find(" VST plugin(s) found"), std::string::npos) << boxes.shown[0].first;
    EXPECT_NE(boxes.shown[0].first.find(" Audio Unit(s) found"), std::string::npos) << boxes.shown[0].first;
    // The VST 2 plug-in gone: the other kinds' findings, still one box.
    std::filesystem::remove_all(vst);
    std::filesystem::create_directories(vst);
    boxes.shown.clear();
    EXPECT_TRUE(editor->scanCommand(1016));
    EXPECT_EQ(boxes.shown.size(), 1u);
    // Back, with its probe missing: the box says so, with the probe's path.
    std::filesystem::copy_file(MODLET_TEST_VST2_PLUGIN, vst + "/" + std::filesystem::path(MODLET_TEST_VST2_PLUGIN).filename().string());
    const std::string missing = folder + "/no-probe/modlet-vst2-probe";
    VSTFactory::setProbeProgram(missing);
    boxes.shown.clear();
    EXPECT_TRUE(editor->scanCommand(1016));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].first.find("the probe program " + missing + " is missing"), std::string::npos)
        << boxes.shown[0].first;
    EXPECT_NE(boxes.shown[0].first.find(" Audio Unit(s) found"), std::string::npos) << boxes.shown[0].first;
    VSTFactory::setFolderOverride({});
    VSTFactory::setProbeProgram({});
    VST3Factory::setFolderOverride({});
    setAppToolkit(previous);
}

TEST_F(LayoutFileCommands, TheBrowserAddsAModuleToTheShownGroupAsOneUndoStep)
{
    ASSERT_TRUE(editor->openLayout(sourceDir() + "/resources/layouts/effect.modlet"));
    ModletGroup* root = instance->document->getRoot();
    ASSERT_NE(root, nullptr);
    std::vector<ModletTypeInfo> types;
    editor->moduleTypes(types);
    EXPECT_TRUE(std::any_of(types.begin(), types.end(), [](const ModletTypeInfo& t) { return t.typeId == "com.taviro.Gain"; }));

    const size_t before = root->getChildren().size();
    ASSERT_TRUE(editor->addModule("com.taviro.Gain"));
    EXPECT_EQ(root->getChildren().size(), before + 1);
    EXPECT_TRUE(editor->isModified());
    ASSERT_TRUE(editor->canUndo());
    editor->undo();
    EXPECT_EQ(root->getChildren().size(), before);
}

}  // namespace

// The numbers the canvas shows on sync sources, by module.
std::map<std::string, int> syncNumbers(ModletGroup* root)
{
    std::map<std::string, int> out;
    for (auto& [name, child] : root->getChildren())
        if (auto* source = dynamic_cast<SyncSource*>(child))
            out[name] = source->getSerial();
    return out;
}

// A layout opened is the layout saved, however often it is opened in the
// same instance: its file comes back byte for byte (the host device's name
// included), its sync sources keep their numbers and the layout is not
// marked as changed.
TEST_F(LayoutFileCommands, ReopenedLayoutSavesBackUnchangedAndUnmodified)
{
    const std::string first = folder + "/first.modlet", second = folder + "/second.modlet";
    const std::string synth = sourceDir() + "/resources/layouts/synth.modlet";
    ASSERT_TRUE(editor->openLayout(synth));
    ASSERT_TRUE(editor->saveLayout(first, true));
    EXPECT_NE(slurp(first).find("displayName=\"Modlet Plugin_0\""), std::string::npos)
        << "the stored name of the host device";
    const std::map<std::string, int> numbers = syncNumbers(instance->document->getRoot());
    EXPECT_GE(numbers.size(), 2u);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(editor->newLayout());
        ASSERT_TRUE(editor->openLayout(first));
        // What the load posted (renames, window events) is handled first.
        for (int i = 0; i < 3; ++i)
            instance->onGuiIdle(0.0);
        EXPECT_FALSE(editor->isModified()) << "round " << round;
        EXPECT_EQ(syncNumbers(instance->document->getRoot()), numbers) << "round " << round;
        ASSERT_TRUE(editor->saveLayout(second, true));
        EXPECT_EQ(firstDifference(slurp(first), slurp(second)), "") << "round " << round;
    }
}
