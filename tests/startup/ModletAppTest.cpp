// Start-up and shutdown of the application object in a throw-away home
// folder: the log file, the folders, the settings keys start-up reads, the
// services it starts, a failed start-up, and a second start-up in the same
// process.
#include "app/AppTestSupport.h"
#include "app/PluginFrames.h"
#include "app/FakeToolkit.h"
#include "media/AudioFileLibrary.h"
#include "media/Sndfile.h"
#include "startup/ModletApp.h"
#include "devices/rewire/ReWireManager.h"
#include "settings/ConfigStore.h"
#include "core/NoteTables.h"
#include "core/ParameterPool.h"
#include "factory/Factory.h"
#include "media/MediaPool.h"
#include "startup/AppDialogs.h"
#include "osc/OSCClient.h"
#include "persistence/LayoutServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace taviro {
namespace {

// The text of each log line, without the "I:thread:time:" head.
std::vector<std::string> logTexts(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(test::readText(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t pos = 0;
        for (int i = 0; i < 3 && pos != std::string::npos; ++i)
            pos = line.find(':', pos + (i ? 1 : 0));
        out.push_back(pos == std::string::npos ? line : line.substr(pos + 1));
    }
    return out;
}

size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

class ModletAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAppToolkit(&toolkit);
        hostName = "Live";
        ModletApp::setHostProcessNameOverride(&hostName);
        ReWireManager::setSearchFolders({home.root + "/no-rewire-here"});
    }
    void TearDown() override
    {
        ModletApp::setHostProcessNameOverride(nullptr);
        VUDA::Factory::setResourcesFolder("");
        Sndfile::setLibraryName("libsndfile.so.1");
        ReWireManager::setSearchFolders({});
        setAppToolkit(nullptr);
        setConfigBackend(nullptr);
    }
    void writeSettings(const std::map<std::string, int>& keys)
    {
        const std::string path = home.root + "/config/modlet/com.taviro.modlet.conf";
        std::filesystem::create_directories(home.root + "/config/modlet");
        std::string text = "# Modlet settings 1\n";
        for (const auto& [k, v] : keys)
            text += "i\t" + k + "\t" + std::to_string(v) + "\n";
        test::writeText(path, text);
    }
    std::string logPath() const { return home.dataFolder() + "/zidezevezuruVST" + hostName + ".log"; }

    test::TempHome home;
    test::FakeToolkit toolkit;
    std::string hostName;
};

TEST_F(ModletAppTest, StartsShutsDownAndStartsAgainInOneProcess)
{
    writeSettings({{"MIDI.virtualPorts", 2}, {"UI.hostedPluginWindowManualResize", 2}, {"Plugin.UI.NoFloatingWindows", 2}});
    auto app = std::unique_ptr<ModletApp>(createModletApp());
    const bool tablesBefore = waveTablesBuilt();
    ASSERT_TRUE(app->OnInit());
    // The wavetables wait for a module that reads them.
    EXPECT_EQ(waveTablesBuilt(), tablesBefore);
    EXPECT_EQ(app->getLogPath(), logPath());
    EXPECT_EQ(app->productFolders()[0], home.dataFolder());
    EXPECT_TRUE(Factory::exists());
    EXPECT_TRUE(MediaPool::exists());
    EXPECT_FALSE(app->hostedPluginWindowManualResize());
    EXPECT_FALSE(hostedFramesResizable()) << "only 1 turns manual resizing on";
    EXPECT_EQ(appSettings().noFloatingWindows, 0);
    const MIDIVirtualPortSettings& midi = midiVirtualPortSettings();
    EXPECT_EQ(midi.clientName, "Live - Taviro Modlet VST");
    EXPECT_EQ(midi.destinationNames, (std::vector<std::string>{"Modlet VST  1", "Modlet VST  2"}));
    EXPECT_EQ(midi.sourceNames, midi.destinationNames);
    EXPECT_EQ(midi.uniqueIdBase, 0x4D444C56);
    EXPECT_FALSE(ReWireManager::exists());
    app->onGuiIdle(66.0);
    EXPECT_EQ(toolkit.idles, 1);

    EXPECT_EQ(app->OnExit(), 0);
    EXPECT_FALSE(Factory::exists());
    EXPECT_FALSE(ParameterPool::exists());
    const std::vector<std::string> first = logTexts(logPath());
    ASSERT_GE(first.size(), 10u);
    EXPECT_EQ(first[1].rfind(logPath() + " opened on: ", 0), 0u);
    EXPECT_EQ(countStarting(first, "Host path: Live"), 1u);
    EXPECT_EQ(countStarting(first, "Taviro Modlet 0.9766 ( built: Apr  1 2020 ) log file"), 1u);
    EXPECT_EQ(countStarting(first, "closing RewireManager..."), 0u);
    EXPECT_EQ(countStarting(first, "ReWireManager"), 0u);
    auto end = std::find_if(first.begin(), first.end(), [](const std::string& l) { return l.rfind("OnInit end: ", 0) == 0; });
    ASSERT_NE(end, first.end());
    EXPECT_EQ((end - 1)->rfind("after load factories ", 0), 0u);
    EXPECT_EQ(countStarting(first, "Zidezevezuru successful exit"), 1u);
    EXPECT_TRUE(std::filesystem::exists(home.root + "/config/modlet/com.taviro.modlet.conf"));
    app.reset();

    app.reset(createModletApp());
    ASSERT_TRUE(app->OnInit());
    EXPECT_TRUE(Factory::exists());
    EXPECT_TRUE(ParameterPool::getInstance() != nullptr);
    EXPECT_EQ(app->OnExit(), 0);
    const std::vector<std::string> second = logTexts(logPath());
    // The new log replaced the old one, and the machine was not measured again.
    EXPECT_EQ(countStarting(second, "g_pluginStream:"), 1u);
    EXPECT_EQ(countStarting(second, "Initialising System Done!"), 0u);
    EXPECT_EQ(countStarting(second, "Testing random numbers: "), 0u);
    EXPECT_LE(countStarting(first, "Initialising System Done!"), 1u);
}

TEST_F(ModletAppTest, StartUpLendsTheLayoutServicesAndShutdownTakesThemBackWithTheOSCClient)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto app = std::unique_ptr<ModletApp>(createModletApp());
        ASSERT_TRUE(app->OnInit());
        OSCClientAccess* osc = layoutServices::oscClient();
        ASSERT_NE(osc, nullptr);
        ASSERT_NE(layoutServices::devices(), nullptr);
        ASSERT_NE(layoutServices::moduleKinds(), nullptr);
        EXPECT_EQ(layoutServices::userDialogs(), &appUserDialogs());
        // A layout naming a server makes the client.
        if (round == 0) {
            EXPECT_GE(osc->addServer("Mixer", "127.0.0.1", 9000), 0);
        }
        EXPECT_EQ(osc->getServerIds().size(), 1u) << "kept in the settings";
        EXPECT_TRUE(OSCClient::exists());
        EXPECT_EQ(app->OnExit(), 0);
        EXPECT_FALSE(OSCClient::exists());
        EXPECT_EQ(layoutServices::oscClient(), nullptr);
        EXPECT_EQ(layoutServices::devices(), nullptr);
        EXPECT_EQ(layoutServices::moduleKinds(), nullptr);
        EXPECT_EQ(layoutServices::userDialogs(), nullptr);
    }
    removeConfigKey("OSC.servers");
}

TEST_F(ModletAppTest, WithoutAudioFileLibrariesStartUpFailsShutdownIsShortAndTheNextStartUpFindsThem)
{
    VUDA::Factory::setResourcesFolder(home.root + "/none");
    Sndfile::setLibraryName(home.root + "/none/libsndfile.so");
    auto app = std::unique_ptr<ModletApp>(createModletApp());
    EXPECT_FALSE(app->OnInit());
    ASSERT_EQ(toolkit.messages.size(), 1u);
    EXPECT_EQ(toolkit.messages[0].first, "Taviro Modlet Plugin|VUDA nor libsndfile found!, Please Reinstall Modlet!");
    EXPECT_EQ(toolkit.messages[0].second, 1);
    EXPECT_FALSE(Factory::exists());
    EXPECT_EQ(app->OnExit(), 1);
    const std::vector<std::string> lines = logTexts(logPath());
    EXPECT_EQ(countStarting(lines, "OnInit end: "), 0u);
    EXPECT_EQ(countStarting(lines, "ModletVST exit nogo"), 1u);
    EXPECT_EQ(countStarting(lines, "bundleURL failed for VUDA mainBundle"), 1u);
    EXPECT_EQ(countStarting(lines, "flushConfig called"), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.root + "/config/modlet/com.taviro.modlet.conf"));
    app.reset();

    // With the libraries back, the next start-up in the process finds them.
    VUDA::Factory::setResourcesFolder("");
    Sndfile::setLibraryName("libsndfile.so.1");
    app.reset(createModletApp());
    ASSERT_TRUE(app->OnInit());
    EXPECT_TRUE(Factory::exists());
    EXPECT_EQ(app->OnExit(), 0);
}

TEST_F(ModletAppTest, AnEmptyHostNameGivesPlainNames)
{
    hostName = "";
    ModletApp::setHostProcessNameOverride(&hostName);
    writeSettings({{"UI.hostedPluginWindowManualResize", 1}, {"Plugin.UI.NoFloatingWindows", 1}});
    auto app = std::unique_ptr<ModletApp>(createModletApp());
    ASSERT_TRUE(app->OnInit());
    EXPECT_EQ(midiVirtualPortSettings().clientName, "Taviro Modlet VST");
    EXPECT_EQ(midiVirtualPortSettings().destinationNames.size(), 4u);
    EXPECT_TRUE(app->hostedPluginWindowManualResize());
    EXPECT_TRUE(hostedFramesResizable()) << "the frames opened from now on follow the setting";
    EXPECT_EQ(appSettings().noFloatingWindows, 1);
    // The preferences turn it off again, for the frames as well.
    app->setHostedPluginWindowManualResize(false);
    EXPECT_FALSE(app->hostedPluginWindowManualResize());
    EXPECT_FALSE(hostedFramesResizable());
    app->OnExit();
    const std::vector<std::string> lines = logTexts(home.dataFolder() + "/zidezevezuruVST.log");
    EXPECT_EQ(countStarting(lines, "Host path: "), 0u);
    EXPECT_EQ(countStarting(lines, "enabling manual resize of plugins"), 1u);
}

struct ReWireCase {
    int override;
    int enabled;
    bool overrideLine;
    bool started;
};

class ReWireDecisionTest : public ModletAppTest, public ::testing::WithParamInterface<ReWireCase> {};

TEST_P(ReWireDecisionTest, TheMixerStartsOnlyWhenBothKeysAskForIt)
{
    const ReWireCase& c = GetParam();
    writeSettings({{"Plugin.ReWireMixerVSTOverride", c.override}, {"ReWireMixer.enabled", c.enabled}});
    auto app = std::unique_ptr<ModletApp>(createModletApp());
    ASSERT_TRUE(app->OnInit());
    EXPECT_EQ(ReWireManager::exists(), c.started);
    EXPECT_EQ(app->OnExit(), 0);
    const std::vector<std::string> lines = logTexts(logPath());
    EXPECT_EQ(countStarting(lines, "ReWireMixerVSTOverride is enabled"), c.overrideLine ? 1u : 0u);
    EXPECT_EQ(countStarting(lines, "ReWire not installed"), c.started ? 1u : 0u);
    EXPECT_EQ(countStarting(lines, "closing RewireManager..."), c.overrideLine ? 1u : 0u);
    EXPECT_FALSE(ReWireManager::exists());
    // A first start only announces the group presets it found.
    for (const auto& message : toolkit.messages)
        EXPECT_EQ(message.first, "Taviro Modlet Plugin|0 groups found");
}

INSTANTIATE_TEST_SUITE_P(Keys, ReWireDecisionTest,
                         ::testing::Values(ReWireCase{0, 1, false, false}, ReWireCase{1, 0, true, false},
                                           ReWireCase{1, 1, true, true}));

}  // namespace
}  // namespace taviro
