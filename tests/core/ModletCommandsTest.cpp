/*
 * Drives a module's commands from both ends: handleOSCMessage, which turns a message into a posted
 * event or, for the range setters, changes the parameter at once, and executeCommand, which
 * carries a command out. A posted command is the OSC method name with MDL_ in front, and the tests
 * pass such names to executeCommand by hand, as nothing here moves an event from one end to the
 * other. Fakes record what reaches the preset files, the windows and the OSC client. The fixture
 * gives each test a fresh module and presets folder.
 */
#include "CoreTestFakes.h"
#include "core/ModletGroup.h"
#include "base/PathCheck.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using namespace taviro;
using namespace taviro::test;

namespace {

// Preset files of a fake serializer: remembers the paths it was given,
// refuses files of another type (as the serializer does, which says why)
// and "loads" two presets for files of its own type.
class FakePresetFiles : public PresetFileService {
public:
    // Registers itself for its own lifetime. The destructor clears the service instead of
    // restoring an earlier one, so two of these must not overlap.
    FakePresetFiles() { services::setPresetFiles(this); }
    ~FakePresetFiles() override { services::setPresetFiles(nullptr); }
    bool savePresetsToFile(Modlet*, const std::string& path) override
    {
        saved.push_back(path);
        return true;
    }
    bool loadPresetsFromFile(Modlet* module, const std::string& path) override
    {
        // asked is filled before the refusal and loaded after it, so a test can tell a path that
        // never arrived from one turned down here. The match looks at the whole path, so a file
        // meant to load must not have "other" anywhere in it.
        asked.push_back(path);
        if (path.find("other") != std::string::npos)
            return false;
        loaded.push_back(path);
        module->clearPresets();
        module->addPreset(true, false);
        module->addPreset(false, false);
        module->renamePreset(0, "FromFile");
        return true;
    }
    std::vector<std::string> saved, asked, loaded;
};

class FakeWindows : public ModuleWindowFactory {
public:
    FakeWindows() { services::setModuleWindowFactory(this); }
    ~FakeWindows() override { services::setModuleWindowFactory(nullptr); }
    ModuleWindow* createContainer(Modlet*, const WindowGeometry*, void*) override { return nullptr; }
    void openMonitor(Modlet* m) override { monitored.push_back(m); }
    std::vector<Modlet*> monitored;
};

// Has sample inputs when given a count above zero; the monitor command opens nothing for a module
// without sample ports.
class PortedModule : public ParameterModule {
public:
    explicit PortedModule(uint32_t sampleIn) { mutablePortCounts().sampleIn = sampleIn; }
};




class ModletCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The allowed folders outlive a single test, so the old list is kept here for TearDown to
        // put back. The process id in the folder name keeps test programs that run side by side
        // apart.
        previousFolders = allowedFolders(PathScope::presets);
        presetsFolder = std::filesystem::temp_directory_path() / ("modlet-presets-" + std::to_string(::getpid()));
        std::filesystem::create_directories(presetsFolder);
        setAllowedFolders(PathScope::presets, {presetsFolder.string()});
        m.setContext(&context);
        level = m.addNumber(0, 5.0, 0.0, 10.0);
    }
    void TearDown() override
    {
        m.setContext(nullptr);
        setAllowedFolders(PathScope::presets, previousFolders);
        std::error_code ec;
        std::filesystem::remove_all(presetsFolder, ec);
    }
    // The commands posted as event 12: (command, argument).
    std::vector<std::pair<std::string, std::string>> posted() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const ModletEventChunk& e : context.events())
            if (e.id == ModletEvent::moduleCommand)
                out.emplace_back(e.payload.two.text, e.payload.two.text2);
        return out;
    }
    std::string inPresets(const std::string& name) const { return (presetsFolder / name).string(); }

    // Declared before m, so it is destroyed after the module that was given its address.
    TestContext context;
    ParameterModule m;
    Parameter* level = nullptr;
    std::filesystem::path presetsFolder;
    std::vector<std::string> previousFolders;
};

using Posted = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(ModletCommandsTest, MethodNamesDependOnThePresetsCapability)
{
    std::vector<std::string> names;
    m.getOSCMethodNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"monitor", "name_set", "parameter_min_set", "parameter_max_set",
                                               "parameters_osc_update", "presets_save", "presets_load", "preset_add",
                                               "preset_slot_add"}));
    ParameterModule plain;
    plain.setFlagBits(ModletFlags::defaults & ~ModletFlags::presets);
    names.clear();
    plain.getOSCMethodNames(names);
    // Without the capability the four preset methods drop out of the nine: 9 - 4 = 5.
    EXPECT_EQ(names.size(), 5u);

    std::string help = "unchanged";
    // The sync command works through executeCommand but is not offered over OSC: it has no help
    // here and posts nothing in the next test. A false return leaves the text untouched.
    EXPECT_FALSE(m.getOSCMethodHelp("syncable_state_change", help));
    EXPECT_FALSE(m.getOSCMethodHelp("nonsense", help));
    EXPECT_EQ(help, "unchanged");
    EXPECT_TRUE(m.getOSCMethodHelp("name_set", help));
    EXPECT_EQ(help, "Rename this modlet\n: [string]");
    EXPECT_TRUE(m.getOSCMethodHelp("preset_slot_add", help));
    EXPECT_EQ(help, "Add a new dynamic preset (preset name(optional)):\n[string]");
    EXPECT_TRUE(m.getOSCMethodHelp("parameter_max_set", help));
    EXPECT_EQ(help, "Set the maximum value for a parameter (when applicable)\n paramID: [int] newMaxValue: [float]");
}

TEST_F(ModletCommandsTest, OSCMessagesBecomeCommandsForTheGuiThread)
{
    const std::string address = "/" + m.uniqueName() + "/";
    m.handleOSCMessage(address + "presets_save", {OSCArgument::fromString("bank.xml")});
    m.handleOSCMessage(address + "presets_save", {OSCArgument::fromInt(3)});  // not a string: nothing
    m.handleOSCMessage(address + "presets_load", {OSCArgument::fromString("bank.xml"), OSCArgument::fromInt(1)});
    // The name is looked for in the first argument only. That is an int here, so "Named" is not
    // picked up and the command goes out with an empty text. The name is optional for this
    // command, whereas presets_save with an int posts nothing at all.
    m.handleOSCMessage(address + "preset_add", {OSCArgument::fromInt(1), OSCArgument::fromString("Named")});
    m.handleOSCMessage(address + "preset_slot_add", {OSCArgument::fromString("Slot")});
    m.handleOSCMessage(address + "monitor", {});
    m.handleOSCMessage(address + "parameters_osc_update", {OSCArgument::fromString("ignored")});
    m.handleOSCMessage(address + "syncable_state_change", {});
    m.handleOSCMessage(address + "unknown", {});
    EXPECT_EQ(posted(), (Posted{{"MDL_presets_save", "bank.xml"},
                                {"MDL_presets_load", "bank.xml"},
                                {"MDL_preset_add", ""},
                                {"MDL_preset_slot_add", "Slot"},
                                {"MDL_monitor", ""},
                                {"MDL_parameters_osc_update", ""}}));
    for (const ModletEventChunk& e : context.events())
        EXPECT_STREQ(e.moduleName, m.uniqueName().c_str());

    context.clearEvents();
    m.handleOSCMessage(address + "name_set", {OSCArgument::fromString("Bass")});
    ASSERT_EQ(context.countEvents(ModletEvent::displayNameChanged), 1u);
    EXPECT_STREQ(context.events()[0].payload.text, "Bass");
}

TEST_F(ModletCommandsTest, RangeSettersActAtOnceOnlyWithTheRightArguments)
{
    RecordingOSCClient osc;
    const std::string address = "/x/parameter_min_set";
    // Four calls that must change nothing: the value is a string, there is one argument too many,
    // the id is a float, and no parameter has the id 77. The /x/ in the address is not m's name;
    // the accepted calls below use it too, so the handler goes by the method at the end.
    m.handleOSCMessage(address, {OSCArgument::fromInt(0), OSCArgument::fromString("2")});
    m.handleOSCMessage(address, {OSCArgument::fromInt(0), OSCArgument::fromFloat(2.0f), OSCArgument::fromInt(1)});
    m.handleOSCMessage(address, {OSCArgument::fromFloat(0.0f), OSCArgument::fromFloat(2.0f)});
    m.handleOSCMessage(address, {OSCArgument::fromInt(77), OSCArgument::fromFloat(2.0f)});
    EXPECT_EQ(level->getUserMin(), 0.0);
    EXPECT_TRUE(osc.sent.empty());

    m.handleOSCMessage(address, {OSCArgument::fromInt(0), OSCArgument::fromFloat(6.0f)});
    EXPECT_EQ(level->getUserMin(), 6.0);
    // The value 5 lay halfway between 0 and 10; halfway in the new range of 6 to 10 is 6 + 0.5 * 4
    // = 8.
    EXPECT_EQ(m.number(0), 8.0);  // the knob position stays
    EXPECT_EQ(osc.sent, (std::vector<Parameter*>{level}));
    // The new limit may be an int or a float, while the id has to be an int.
    m.handleOSCMessage("/x/parameter_max_set", {OSCArgument::fromInt(0), OSCArgument::fromInt(9)});
    EXPECT_EQ(level->getUserMax(), 9.0);
    m.handleOSCMessage("/x/parameter_max_set", {OSCArgument::fromInt(0), OSCArgument::fromInt(1)});  // below the user min: refused
    EXPECT_EQ(level->getUserMax(), 9.0);
    // One send for each accepted change, min 6 and max 9; the refused calls send nothing.
    EXPECT_EQ(osc.sent.size(), 2u);
}

TEST_F(ModletCommandsTest, WindowCommandsWithoutAWindowDoNothing)
{
    EXPECT_FALSE(m.executeCommand("UI_CONTAINED_choice_reset", "3"));
    EXPECT_FALSE(m.executeCommand("SOMETHING", ""));
    EXPECT_FALSE(m.executeCommand("MDL_unknown", ""));
    EXPECT_TRUE(context.events().empty());
}

TEST_F(ModletCommandsTest, PresetAddMakesANamedStaticPresetOfTheCurrentValues)
{
    m.addPreset(false, false);
    Parameter* number = m.getParameter(ModletParameterId::presetNumber);
    // Selects preset 0 before the edit, so that 7.5 belongs to it and must be found there after
    // the command has moved on to the new preset.
    m.setParameter(number, 0);
    m.fireParameterUpdate(number, true);
    level->setValue(7.5);

    // False although the preset is made: the return value does not report success.
    EXPECT_FALSE(m.executeCommand("MDL_preset_add", "Chorus"));
    ASSERT_EQ(m.getPresets().size(), 2u);
    const PresetRecord* added = m.getPresets()[1];
    EXPECT_EQ(added->name, "Chorus");
    EXPECT_TRUE(added->isStatic);
    EXPECT_EQ(added->values.at(0).numberValue, 7.5);
    EXPECT_EQ(m.getCurrentPreset(), 1);
    EXPECT_EQ(m.getPresets()[0]->values.at(0).numberValue, 7.5);  // the dynamic one kept the edit

    // An empty name gives a default with the new preset's place in it, the third here.
    EXPECT_FALSE(m.executeCommand("MDL_preset_slot_add", ""));
    ASSERT_EQ(m.getPresets().size(), 3u);
    EXPECT_EQ(m.getPresets()[2]->name, "Preset 3");
    EXPECT_FALSE(m.getPresets()[2]->isStatic);
    EXPECT_EQ(m.getCurrentPreset(), 2);
}

TEST_F(ModletCommandsTest, PresetFilesOnlyInsideThePresetsFolder)
{
    FakePresetFiles files;
    LogCapture log;
    // Absolute paths elsewhere, paths that climb out with .., and an empty one. In
    // sub/../../escape.xml the first .. cancels sub and the second leaves the folder. Six paths
    // through two commands make the twelve errors expected below.
    const std::string refused[] = {"/etc/passwd", "/tmp/elsewhere.xml", inPresets("../escape.xml"), "../escape.xml",
                                   "sub/../../escape.xml", ""};
    for (const std::string& path : refused) {
        EXPECT_FALSE(m.executeCommand("MDL_presets_save", path));
        EXPECT_FALSE(m.executeCommand("MDL_presets_load", path));
    }
    EXPECT_TRUE(files.saved.empty());
    EXPECT_TRUE(files.asked.empty());
    EXPECT_GE(log.count("E:"), 12u);
    EXPECT_TRUE(log.contains("presets_save"));

    // A link inside the folder that leads out of it is no way out.
    std::filesystem::create_directory_symlink("/etc", presetsFolder / "elsewhere");
    EXPECT_FALSE(m.executeCommand("MDL_presets_save", "elsewhere/passwd"));
    // The file itself need not exist: the linked folder on the way to it is enough for a refusal.
    EXPECT_FALSE(m.executeCommand("MDL_presets_load", inPresets("elsewhere/new.xml")));
    EXPECT_TRUE(files.saved.empty());
    EXPECT_TRUE(files.asked.empty());

    m.executeCommand("MDL_presets_save", inPresets("bank.xml"));
    // A relative path is taken from the presets folder, and the service gets the full path in both
    // cases.
    m.executeCommand("MDL_presets_save", "plain.xml");
    EXPECT_EQ(files.saved, (std::vector<std::string>{inPresets("bank.xml"), inPresets("plain.xml")}));
}

TEST_F(ModletCommandsTest, LoadingPresetsReplacesThemAndSelectsTheFirst)
{
    FakePresetFiles files;
    m.addPreset(false, false);
    m.renamePreset(0, "Old");

    m.executeCommand("MDL_presets_load", inPresets("other-type.xml"));
    ASSERT_EQ(m.getPresets().size(), 1u);
    EXPECT_EQ(m.getPresets()[0]->name, "Old");
    EXPECT_TRUE(files.loaded.empty());

    context.clearEvents();
    m.executeCommand("MDL_presets_load", "mine.xml");
    EXPECT_EQ(files.loaded, (std::vector<std::string>{inPresets("mine.xml")}));
    ASSERT_EQ(m.getPresets().size(), 2u);
    EXPECT_EQ(m.getPresets()[0]->name, "FromFile");
    EXPECT_EQ(m.getCurrentPreset(), 0);
    // Exactly one refresh is expected, though the load clears the presets, adds two and renames
    // one. Its argument is the id of the parameter whose choices changed.
    const Posted refresh{{"UI_CONTAINED_choice_reset", std::to_string(ModletParameterId::presetNumber)}};
    EXPECT_EQ(posted(), refresh);
}

// The preset files say why they refuse a file; the command adds no
// message of its own, and changes neither the presets nor the selection.
TEST_F(ModletCommandsTest, ARefusedPresetFileLeavesThePresetsAndAddsNoMessage)
{
    FakePresetFiles files;
    m.addPreset(false, false);
    m.renamePreset(0, "Old");
    context.clearEvents();
    LogCapture log;
    m.executeCommand("MDL_presets_load", inPresets("other-type.xml"));
    EXPECT_EQ(files.asked, std::vector<std::string>{inPresets("other-type.xml")});
    ASSERT_EQ(m.getPresets().size(), 1u);
    EXPECT_EQ(m.getPresets()[0]->name, "Old");
    EXPECT_TRUE(posted().empty());
    // The log does name the refused path, as the next check shows, but not as an error, unlike the
    // paths refused for lying outside the folder.
    EXPECT_EQ(log.count("E:"), 0u);
    EXPECT_TRUE(log.contains("presets_load: " + inPresets("other-type.xml") + " refused for"));
}

TEST_F(ModletCommandsTest, MonitorSyncAndOSCUpdateCommands)
{
    FakeWindows windows;
    m.executeCommand("MDL_monitor", "");
    EXPECT_TRUE(windows.monitored.empty());  // no sample ports
    PortedModule ported(2);
    ported.executeCommand("MDL_monitor", "");
    EXPECT_EQ(windows.monitored, (std::vector<Modlet*>{&ported}));
    // For a module that is already metering the command opens no second monitor, so the count
    // stays at one.
    ported.setMetering(true);
    ported.executeCommand("MDL_monitor", "");
    EXPECT_EQ(windows.monitored.size(), 1u);

    RecordingOSCClient osc;
    m.executeCommand("MDL_parameters_osc_update", "");
    std::vector<Parameter*> all;
    m.getParameters(all);
    EXPECT_EQ(osc.sent, all);
    EXPECT_LT(all.front()->getId(), 0);  // built-in parameters included

    ModletGroup group(nullptr);
    // The test never deletes this module and leaves that to the group it is added to.
    auto* follower = new ParameterModule;
    ASSERT_TRUE(group.addModlet(follower));
    follower->executeCommand("MDL_syncable_state_change", "");
    EXPECT_EQ(group.syncFollowerCount(), 0);  // not a follower
    // The flag changes after the module has joined the group; running the command again then takes
    // the group's count from 0 to 1.
    follower->setFlagBits(ModletFlags::defaults | ModletFlags::followsSync);
    follower->executeCommand("MDL_syncable_state_change", "");
    EXPECT_EQ(group.syncFollowerCount(), 1);
}
