// What the preferences dialog's Apply changes in the open canvas, and the
// about box's link, under the real pointer (XTest through the toolkit's
// action simulator) in the main window inside a host window. The settings
// go to a file of their own, read back after each Apply.
#include "CanvasWindowSupport.h"
#include "PanelTestSupport.h"

#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/tools/AboutDialog.h"
#include "gui/tools/Preferences.h"
#include "settings/ConfigStore.h"

#include <wx/frame.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

std::function<void(gui::PrefDialog*)>& prefsDriver()
{
    static std::function<void(gui::PrefDialog*)> driver;
    return driver;
}

struct PreferencesFixture : CanvasEditorFixture {
    void SetUp() override
    {
        settings = "/tmp/prefs-pointer-" + std::to_string(::getpid()) + ".conf";
        std::remove(settings.c_str());
        ASSERT_TRUE(openSettingsFile(settings));
        loadLayout();
        openEditor();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(editor->main, nullptr);
    }
    void TearDown() override
    {
        setModalHookForTests(nullptr);
        CanvasEditorFixture::TearDown();
        setConfigBackend(nullptr);
        std::remove(settings.c_str());
    }
    // Opens the preferences from the main window's command; the driver
    // works the dialog with the pointer and presses a button.
    void runPreferences(std::function<void(gui::PrefDialog*)> driver)
    {
        prefsDriver() = std::move(driver);
        setModalHookForTests([](ModalDialog* d) {
            auto* prefs = dynamic_cast<gui::PrefDialog*>(d);
            if (prefs)
                prefsDriver()(prefs);
            else
                ADD_FAILURE() << "not the preferences: " << d->GetTitle().utf8_string();
            if (d->IsModal())
                d->EndModal(dialogCancel);
        });
        editor->main->runCommand(gui::cmdPreferences);
        setModalHookForTests(nullptr);
        prefsDriver() = nullptr;
    }
    static wxWindow* control(gui::PrefDialog* d, size_t row)
    {
        return d->page("User Interface")->fields().at(row)->getControl();
    }
    static void apply(gui::PrefDialog* d) { click(d->FindWindow(dialogOK)); }
    // The stored value, as a store opened afresh from the file reads it.
    int stored(const char* key)
    {
        setConfigBackend(nullptr);
        EXPECT_TRUE(openSettingsFile(settings));
        int v = -1;
        readConfigInt(key, v);
        return v;
    }
    std::string settings;
};

constexpr size_t wheelRow = 6, skinRow = 7;

}  // namespace

TEST_F(PreferencesFixture, TheWheelSettingReachesTheOpenCanvasAtApply)
{
    ModletGroup* g = window->scene().group;
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(window->wheelZooms());
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "turned on again" : "turned off");
        runPreferences([](gui::PrefDialog* d) {
            click(control(d, wheelRow));
            apply(d);
        });
        EXPECT_EQ(stored("UI.mouseWheelAsZoom"), on ? 1 : 0);
        EXPECT_EQ(window->wheelZooms(), on);
        const double before = g->zoom;
        wheelOver(window, 1);
        EXPECT_NEAR(g->zoom, before + (on ? 0.1 : 0.0), 1e-9) << "the wheel zooms only when the setting is on";
    }
    // Cancel leaves the canvas and the file as they were.
    runPreferences([](gui::PrefDialog* d) {
        click(control(d, wheelRow));
        click(d->FindWindow(dialogCancel));
    });
    EXPECT_TRUE(window->wheelZooms());
    EXPECT_EQ(stored("UI.mouseWheelAsZoom"), 1);
}

TEST_F(PreferencesFixture, ABoxKeepsItsOwnColourWhenApplyChangesTheSkinOrAnythingElse)
{
    // A second skin with yellow boxes, installed for the user.
    const std::string product = "/tmp/prefs-pointer-skins-" + std::to_string(::getpid());
    std::filesystem::create_directories(product + "/Skins/Bright");
    std::ofstream(product + "/Skins/Bright/skin") << "name = Bright\nauthor = Tests\n"
                                                     "body.color.top = 240,230,60,255\n"
                                                     "body.color.bottom = 180,170,40,255\n";
    const std::vector<std::string> savedFolders = Skin::productFolders();
    Skin::setProductFolders({product, "", ""});
    Skin* skin = Skin::getInstance();
    skin->skinFolders["Bright"] = 0;

    ASSERT_TRUE(host.processor.Submit(new ChangeColourCommand(&host, BoxColour{200, 40, 10, 255}, {"Gain1"})));
    Scene& s = window->scene();
    Body* own = boxOf(s, "Gain1");
    Body* plain = boxOf(s, "Gain2");
    ASSERT_TRUE(own && plain);
    // Near the top edge, where a box shows its top colour, clear of the
    // pointer (a hovered box has another colour).
    auto topColour = [&](Body* b, const std::string& shot) {
        wxUIActionSimulator().MouseMove(screen(-300, -200));
        settle(10);
        const wxImage image = shotOfScreen(window, shot);
        const wxPoint p = windowPoint(window, b->position.x + 4, b->position.y + b->height - 2);
        return std::array<int, 3>{image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y)};
    };
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) <= 30 && std::abs(a[1] - b[1]) <= 30 && std::abs(a[2] - b[2]) <= 30;
    };
    const std::array<int, 3> custom{200, 40, 10}, bright{240, 230, 60};
    EXPECT_TRUE(near(topColour(own, "prefs-colour-before"), custom));

    runPreferences([](gui::PrefDialog* d) {
        auto* choice = dynamic_cast<wxChoice*>(control(d, skinRow));
        ASSERT_NE(choice, nullptr);
        ASSERT_TRUE(choice->SetStringSelection("Bright"));
        apply(d);
    });
    std::string name;
    readConfigString("Application.skinName", name);
    EXPECT_EQ(name, "Bright");
    EXPECT_TRUE(near(topColour(plain, "prefs-colour-new-skin"), bright)) << "the other boxes take the new skin";
    EXPECT_TRUE(near(topColour(own, "prefs-colour-new-skin"), custom)) << "the box keeps its own colour";

    // An Apply that changes something else leaves the colour too.
    runPreferences([](gui::PrefDialog* d) {
        click(control(d, wheelRow));
        apply(d);
    });
    EXPECT_TRUE(near(topColour(own, "prefs-colour-after-wheel"), custom));

    skin->load("default");
    skin->skinFolders.erase("Bright");
    Skin::setProductFolders(savedFolders);
    std::filesystem::remove_all(product);
    host.processor.ClearCommands();
}

namespace {

// xdg-open stands in as a script that writes down each address it gets.
struct OpenedLinks {
    OpenedLinks()
    {
        folder = "/tmp/prefs-pointer-open-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        log = folder + "/opened";
        std::ofstream(folder + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
        std::filesystem::permissions(folder + "/xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        setenv("PATH", (folder + ":" + savedPath).c_str(), 1);
    }
    ~OpenedLinks()
    {
        setenv("PATH", savedPath.c_str(), 1);
        std::filesystem::remove_all(folder);
    }
    // The addresses opened so far, once count of them arrived (or after
    // 10 s).
    std::vector<std::string> waitFor(size_t count)
    {
        std::vector<std::string> lines;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            settle(2);
            lines.clear();
            std::ifstream in(log);
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
        } while (lines.size() < count && std::chrono::steady_clock::now() < until);
        return lines;
    }
    std::string folder, log, savedPath;
};

}  // namespace

TEST_F(PreferencesFixture, TheAboutBoxsLinkOpensItsAddressAndTurnsPurpleForGood)
{
    OpenedLinks opened;
    Skin* skin = Skin::getInstance();
    const std::string savedUrl = skin->authorUrl;
    const std::string url = "https://example.org/skins";
    skin->authorUrl = url;
    static std::vector<std::string> seenOpened;
    static std::array<wxColour, 3> colours;
    static OpenedLinks* links;
    links = &opened;
    seenOpened.clear();
    setModalHookForTests([](ModalDialog* d) {
        auto* about = dynamic_cast<gui::AboutDialog*>(d);
        HyperLink* link = about ? about->authorLink() : nullptr;
        if (link) {
            colours[0] = link->GetForegroundColour();
            clickAt(centreOf(link));
            colours[1] = link->GetForegroundColour();
            seenOpened = links->waitFor(1);
            screenshot(about, "about-box-visited");
            // A double click opens it once for the press, once for the
            // double click.
            wxUIActionSimulator sim;
            sim.MouseDblClick();
            seenOpened = links->waitFor(3);
            colours[2] = link->GetForegroundColour();
        }
        click(d->FindWindow(wxID_OK));
        if (d->IsModal())
            d->EndModal(wxID_CANCEL);
    });
    editor->main->runCommand(gui::cmdAbout);
    setModalHookForTests(nullptr);
    skin->authorUrl = savedUrl;
    EXPECT_EQ(colours[0], wxColour("BLUE")) << "blue until opened";
    EXPECT_EQ(colours[1], wxColour("PURPLE"));
    EXPECT_EQ(colours[2], wxColour("PURPLE")) << "and purple for good";
    EXPECT_EQ(seenOpened, (std::vector<std::string>{url, url, url}));

    // A link without an address ignores the pointer.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "link", wxPoint(60, 60), wxSize(200, 80));
    auto* empty = new HyperLink(frame, wxID_ANY, "nowhere", "");
    frame->Show();
    frame->Raise();
    settle(20);
    clickAt(centreOf(empty));
    EXPECT_FALSE(empty->visited());
    EXPECT_EQ(empty->GetForegroundColour(), wxColour("BLUE"));
    EXPECT_FALSE(empty->GetFont().GetUnderlined());
    frame->Destroy();
    settle(5);
    EXPECT_EQ(opened.waitFor(0).size(), 3u) << "nothing more was opened";
}
