// The file player's and the host device's panels under real input: the
// transport and the position slider drive the streaming player, the open
// button and drops hand it files, and the device's boxes set the latency
// and tail it reports (the display is shared, so this program runs alone).
#include "PanelTestSupport.h"
#include "ModuleTestSupport.h"

#include "base/PathCheck.h"
#include "core/CoreServices.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/panels/audiofile/AudioFileStreamerGUI.h"
#include "gui/panels/devices/PluginDeviceGUI.h"
#include "media/AudioFileLibrary.h"
#include "media/StreamedAudioFileRead.h"
#include "media/Streamer.h"
#include "modules/audiofile/AudioFileStreamer.h"
#include "plugin/engine/PluginDevice.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"

#include <wx/bmpbuttn.h>
#include <wx/dnd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);


// A silent stereo 16-bit WAV of that many seconds at 1000 frames a second.
void writeSilence(const std::string& path, int seconds)
{
    const uint32_t frames = static_cast<uint32_t>(seconds) * 1000u;
    const uint32_t dataBytes = frames * 4u;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.write(b, 4);
    };
    auto u16 = [&](uint16_t v) {
        const char b[2] = {char(v), char(v >> 8)};
        f.write(b, 2);
    };
    f.write("RIFF", 4);
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(1000);
    u32(4000);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    const std::vector<char> silence(dataBytes, 0);
    f.write(silence.data(), static_cast<std::streamsize>(silence.size()));
}

void waitForStreamer()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Streamer::getInstance()->pendingRequests() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The player in its window, beside the folder its files come from.
struct ShownPlayer {
    TempDir folder;
    Harness h;
    AudioFileStreamer* module = nullptr;
    GUIContainer* window = nullptr;
    AudioFileStreamerGUI* panel = nullptr;
    ShownPlayer()
    {
        VUDA::Factory::getInstance()->load();
        setAllowedFolders(PathScope::userFolders, {folder.path});
        services::setModuleWindowFactory(&moduleWindowFactory());
        module = dynamic_cast<AudioFileStreamer*>(
            h.adopt(Factory::getInstance()->newInstance(&h.context, "com.taviro.AudioFileInput_2", "")));
        EXPECT_NE(module, nullptr);
        if (!module)
            return;
        EXPECT_TRUE(module->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(module->getGUI());
        panel = window ? dynamic_cast<AudioFileStreamerGUI*>(window->panel()) : nullptr;
        if (window) {
            window->Move(60, 60);
            window->Raise();
        }
        idle(30);
    }
    ~ShownPlayer()
    {
        setFileDialogHookForTests(nullptr);
        if (module)
            module->closeGUI();
        settle(2);
        waitForStreamer();
        setAllowedFolders(PathScope::userFolders, {});
        removeConfigKey(ConfigKey::audioDir);
    }
    // Idle ticks as the window gives them, each 20 ms, with the module's
    // queued commands (the file opens) run between them.
    void idle(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            deliverModuleCommands(h.context);
            if (window)
                window->onGuiIdle(20.0);
            settle(1);
        }
        waitForStreamer();
    }
    bool boolOf(int id)
    {
        bool v = false;
        module->getParameter(id)->getValue(v);
        return v;
    }
    std::string status() const { return window->GetStatusBar()->GetStatusText(0).utf8_string(); }
};

TEST(StreamerPanel, TimesReadAsHoursMinutesAndSeconds)
{
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"}, {3725, "01:02:05"}, {59, "00:00:59"}, {360000, "100:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(AudioFileStreamerGUI::formatTime(c.seconds), c.text);
}

TEST(StreamerPanel, WithoutAFileOnlyTheOpenButtonIsEnabledAndTheButtonsHaveTheirPictures)
{
    ShownPlayer o;
    ASSERT_NE(o.panel, nullptr);
    EXPECT_EQ(o.panel->fileLabel()->GetLabel(), "No file loaded");
    EXPECT_EQ(o.panel->timeText()->GetLabel(), "00:00:00 / 00:00:00");
    EXPECT_FALSE(o.panel->beginButton()->IsEnabled());
    EXPECT_FALSE(o.panel->playButton()->IsEnabled());
    EXPECT_FALSE(o.panel->stopButton()->IsEnabled());
    EXPECT_FALSE(o.panel->slider()->IsEnabled());
    EXPECT_TRUE(o.panel->openButton()->IsEnabled());
    for (wxBitmapButton* b : {o.panel->beginButton(), o.panel->stopButton(), o.panel->playButton(),
                              o.panel->openButton()})
        EXPECT_GT(b->GetBitmapLabel().GetWidth(), 1) << "the transport pictures are found in the bundle";
    screenshot(o.window, "file-streamer-empty");
}

TEST(StreamerPanel, OpenPlaySeekAndStopDriveThePlayer)
{
    ShownPlayer o;
    ASSERT_NE(o.panel, nullptr);
    const std::string path = o.folder.file("ten seconds.wav");
    writeSilence(path, 10);

    // A cancelled dialog changes nothing; a chosen file is opened and its
    // folder remembered.
    int asked = 0;
    setFileDialogHookForTests([&](const FileDialogRequest& r) {
        ++asked;
        EXPECT_EQ(r.message, "Open an audio file");
        EXPECT_EQ(r.wildcard.rfind("All Files|*.*", 0), 0u);
        FileDialogAnswer a;
        a.ok = asked > 1;
        a.paths = {path};
        a.directory = o.folder.path;
        return a;
    });
    click(o.panel->openButton());
    o.idle(5);
    EXPECT_EQ(asked, 1);
    std::string remembered;
    EXPECT_FALSE(readConfigString(ConfigKey::audioDir, remembered));
    EXPECT_EQ(o.module->getFile(), nullptr);

    click(o.panel->openButton());
    o.idle(5);
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(readConfigString(ConfigKey::audioDir, remembered));
    EXPECT_EQ(remembered, o.folder.path);
    ASSERT_NE(o.module->getFile(), nullptr);
    EXPECT_EQ(o.module->getParameter(AudioFileStreamer::audioFile)->getText(), path);
    EXPECT_EQ(o.panel->fileLabel()->GetLabel(), "File: ten seconds.wav");
    EXPECT_EQ(o.panel->timeText()->GetLabel(), "00:00:00 / 00:00:10");
    EXPECT_TRUE(o.panel->playButton()->IsEnabled());
    EXPECT_TRUE(o.panel->beginButton()->IsEnabled());
    EXPECT_TRUE(o.panel->slider()->IsEnabled());
    EXPECT_FALSE(o.panel->stopButton()->IsEnabled()) << "nothing plays yet";

    click(o.panel->playButton());
    EXPECT_TRUE(o.boolOf(AudioFileStreamer::play));
    EXPECT_FALSE(o.panel->playButton()->IsEnabled());
    EXPECT_TRUE(o.panel->stopButton()->IsEnabled());
    EXPECT_EQ(o.status(), "Playing");

    // A click on the slider's track moves the player to that share of the
    // file (frames x 0.001 x value).
    Slider* slider = o.panel->slider();
    clickAt(slider->ClientToScreen(wxPoint(slider->GetClientSize().x * 3 / 4, slider->GetClientSize().y / 2)));
    o.idle(2);
    const int value = slider->GetValue();
    EXPECT_GT(value, 500);
    EXPECT_LT(value, 1000);
    EXPECT_EQ(o.module->getPosition(), static_cast<uint64_t>(10000 * 0.001 * value));
    EXPECT_FALSE(o.panel->seeking());
    screenshot(o.window, "file-streamer-playing");

    click(o.panel->stopButton());
    EXPECT_FALSE(o.boolOf(AudioFileStreamer::play));
    EXPECT_TRUE(o.panel->playButton()->IsEnabled());
    EXPECT_FALSE(o.panel->stopButton()->IsEnabled());
    EXPECT_EQ(o.status(), "Stopped");

    // The loop switch sets its parameter; the parameter set elsewhere
    // shows on the switch.
    click(o.panel->loopCheckBox());
    EXPECT_TRUE(o.boolOf(AudioFileStreamer::loopMode));
    Parameter* loop = o.module->getParameter(AudioFileStreamer::loopMode);
    o.module->setParameter(loop, false);
    o.module->fireParameterUpdate(loop, false);
    o.idle(3);
    EXPECT_FALSE(o.panel->loopCheckBox()->GetValue());
}

TEST(StreamerPanel, ADropHandsTheFirstFileToThePlayer)
{
    ShownPlayer o;
    ASSERT_NE(o.panel, nullptr);
    const std::string first = o.folder.file("first.wav");
    const std::string second = o.folder.file("second.wav");
    writeSilence(first, 2);
    writeSilence(second, 3);
    wxArrayString names;
    names.Add(wxString::FromUTF8(first));
    names.Add(wxString::FromUTF8(second));
    auto* target = dynamic_cast<wxFileDropTarget*>(o.panel->GetDropTarget());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->OnDropFiles(10, 10, names));
    o.idle(5);
    ASSERT_NE(o.module->getFile(), nullptr);
    EXPECT_EQ(o.module->getFile()->path, first);
    EXPECT_EQ(o.panel->fileLabel()->GetLabel(), "File: first.wav");
    EXPECT_EQ(o.panel->timeText()->GetLabel(), "00:00:00 / 00:00:02");

    // A file the player cannot open leaves the transport off; the player
    // empties its file parameter, and the label says so.
    const std::string broken = o.folder.file("broken.wav");
    std::ofstream(broken) << "not audio";
    names.Clear();
    names.Add(wxString::FromUTF8(broken));
    EXPECT_TRUE(target->OnDropFiles(10, 10, names));
    o.idle(5);
    EXPECT_EQ(o.module->getFile(), nullptr);
    EXPECT_EQ(o.panel->fileLabel()->GetLabel(), "No file loaded");
    EXPECT_FALSE(o.panel->playButton()->IsEnabled());
    EXPECT_FALSE(o.panel->slider()->IsEnabled());
}

// The host device in its window.
struct ShownDevice {
    Harness h;
    PluginDevice* device = nullptr;
    GUIContainer* window = nullptr;
    PluginDeviceGUI* panel = nullptr;
    ShownDevice()
    {
        services::setModuleWindowFactory(&moduleWindowFactory());
        device = h.add<PluginDevice>("SlaveDuplex_0", "Modlet Plugin_0", 2, 2, 1, 1, 0);
        EXPECT_TRUE(device->openGUI(nullptr));
        window = dynamic_cast<GUIContainer*>(device->getGUI());
        panel = window ? dynamic_cast<PluginDeviceGUI*>(window->panel()) : nullptr;
        if (window) {
            window->Move(60, 60);
            window->Raise();
        }
        settle(30);
    }
    ~ShownDevice()
    {
        device->closeGUI();
        settle(2);
    }
    double valueOf(int id)
    {
        double v = 0.0;
        device->getParameter(id)->getValue(v);
        return v;
    }
};

TEST(DevicePanel, TheBoxesSetLatencyAndTailAndLettersBringTheValueBack)
{
    ShownDevice o;
    ASSERT_NE(o.panel, nullptr) << "the device's window holds its own panel";
    EXPECT_EQ(o.panel->latencyBox()->GetValue(), "0") << "the parameter's own text";

    typeInto(o.panel->latencyBox(), "abc", WXK_RETURN);
    EXPECT_EQ(o.panel->latencyBox()->GetValue(), "0.0");
    EXPECT_DOUBLE_EQ(o.valueOf(PluginDeviceGUI::latencyParameter), 0.0);

    typeInto(o.panel->latencyBox(), "128", WXK_RETURN);
    EXPECT_DOUBLE_EQ(o.valueOf(PluginDeviceGUI::latencyParameter), 128.0);

    // Leaving the tail box commits like Return.
    typeInto(o.panel->tailBox(), "2.5", WXK_TAB);
    EXPECT_DOUBLE_EQ(o.valueOf(PluginDeviceGUI::tailParameter), 2.5);

    bool inSamples = true;
    o.device->getParameter(PluginDeviceGUI::unitParameter)->getValue(inSamples);
    ASSERT_FALSE(inSamples);
    click(o.panel->unitBox());
    o.device->getParameter(PluginDeviceGUI::unitParameter)->getValue(inSamples);
    EXPECT_TRUE(inSamples);
    screenshot(o.window, "host-device");
    // The window holds the whole panel, though its text boxes grew once
    // they were on screen.
    EXPECT_GE(o.panel->GetSize().y, o.panel->GetBestSize().y);
    EXPECT_GE(o.window->GetClientSize().y, o.panel->GetPosition().y + o.panel->GetBestSize().y);

    // Set elsewhere (a preset, OSC): the controls follow on the idle tick.
    Parameter* unit = o.device->getParameter(PluginDeviceGUI::unitParameter);
    o.device->setParameter(unit, false);
    o.device->fireParameterUpdate(unit, false);
    Parameter* latency = o.device->getParameter(PluginDeviceGUI::latencyParameter);
    o.device->setParameter(latency, 64.0f);
    o.device->fireParameterUpdate(latency, false);
    o.window->onGuiIdle(20.0);
    settle(3);
    EXPECT_FALSE(o.panel->unitBox()->GetValue());
    EXPECT_EQ(o.panel->latencyBox()->GetValue(), "64");
}

}  // namespace
}  // namespace taviro::test
