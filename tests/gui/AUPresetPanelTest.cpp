// The save panel of a hosted Audio Unit's presets: the toolkit's save
// dialog (answered by the test) names the file, the unit's state lands
// there and the preset joins the choices at its place by name.
#include "GuiTestSupport.h"
#include "../plugin/PluginTestSupport.h"
#include "app/AppToolkit.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "gui/dialogs/FileDialogs.h"
#include "hosting/au/AUFactory.h"
#include "hosting/au/AUPresetFiles.h"
#include "hosting/au/ModletAU.h"
#include "platform/audiounit/StandInUnit.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::au;
namespace fs = std::filesystem;

namespace {

// Each run of this program starts with nothing stored, as in a fresh clone:
// a home of its own (scan cache, settings, user presets), set before the
// toolkit starts because its threads read the environment. Test programs
// run side by side never share one.
class FreshHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string home = test::tempDir();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    }
};

const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new FreshHome);
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new test::GuiEnvironment);
constexpr uint32_t ours = fourCC("Mdlt");

// The scan's summary box is recorded; the save dialog is the toolkit's own.
struct RecordedMessages : AppToolkit {
    RecordedMessages() : previous(appToolkit()) { setAppToolkit(this); }
    ~RecordedMessages() override { setAppToolkit(previous); }
    void showMessage(const std::string&, const std::string& text, int) override { messages.push_back(text); }
    bool chooseSaveFile(const std::string& title, const std::string& folder, const std::string& extension,
                        std::string& chosen) override
    {
        return previous->chooseSaveFile(title, folder, extension, chosen);
    }
    AppToolkit* previous;
    std::vector<std::string> messages;
};

class AUPresetPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(toolkit_.previous, nullptr);
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(data && *data);
        // Tests of one run never see each other's presets.
        presets_ = std::string(data) + "/Audio";
        std::error_code ec;
        fs::remove_all(presets_, ec);
        factory_.internalUpdate();
        instance_ = test::makeInstance();
        const std::string delay = std::to_string(ours) + "_" + std::to_string(fourCC("aufx")) + "_" +
                                  std::to_string(fourCC("dely")) + "_2_2";
        std::unique_ptr<Modlet> m(factory_.create(instance_.get(), delay));
        unit_.reset(dynamic_cast<ModletAU*>(m.release()));
        ASSERT_TRUE(unit_ && unit_->init(instance_.get(), instance_->document->getRoot()->getDSPInfo()));
        folder_ = presets_ + "/Presets/Modlet/Delay";
    }
    void TearDown() override
    {
        setFileDialogHookForTests(nullptr);
        unit_.reset();
        std::error_code ec;
        fs::remove_all(presets_, ec);
    }
    std::vector<std::string> choices() const
    {
        return unit_->getParameter(ModletParameterId::presetNumber)->getChoices();
    }
    int32_t chosen() const
    {
        int32_t v = -1;
        unit_->getParameter(ModletParameterId::presetNumber)->getValue(v);
        return v;
    }
    // Answers the next save dialog with the file name (in folder_), or
    // cancels it when name is empty; keeps the request.
    void answer(const std::string& name)
    {
        setFileDialogHookForTests([this, name](const FileDialogRequest& r) {
            request_ = r;
            ++asked_;
            FileDialogAnswer a;
            a.ok = !name.empty();
            if (a.ok)
                a.paths.push_back(folder_ + "/" + name);
            a.directory = folder_;
            return a;
        });
    }

    RecordedMessages toolkit_;
    std::string presets_, folder_;
    AUFactory factory_;
    std::unique_ptr<ModletInstance> instance_;
    std::unique_ptr<ModletAU> unit_;
    FileDialogRequest request_;
    int asked_ = 0;
};

TEST_F(AUPresetPanel, ChosenFilesAreWrittenAndJoinTheUserPresetsInOrderOfName)
{
    ASSERT_EQ(choices(), (std::vector<std::string>{"Slapback", "Long Echo", "User"}));
    unit_->getParameter(0)->setValue(333.0);
    unit_->parameterChanged(0, unit_->getParameter(0));

    // The dialog starts in the unit's own (new) folder, for preset files,
    // titled with the product; the extension is added when left off.
    answer("Middle");
    unit_->savePresetWithPanel("ignored");
    EXPECT_EQ(asked_, 1);
    EXPECT_EQ(request_.directory, folder_);
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_EQ(request_.message, "Save preset file for Delay");
    EXPECT_NE(request_.wildcard.find("*.aupreset"), std::string::npos);
    EXPECT_TRUE(request_.style & wxFD_SAVE);
    ASSERT_TRUE(fs::exists(folder_ + "/Middle.aupreset"));
    std::string stored;
    ASSERT_TRUE(presetStoredName(folder_ + "/Middle.aupreset", stored));
    EXPECT_EQ(stored, "Middle");
    EXPECT_EQ(choices(), (std::vector<std::string>{"Slapback", "Long Echo", "Middle", "User"}));
    EXPECT_EQ(chosen(), 2);

    // Later names sort among the user presets without regard to case,
    // never before the factory presets.
    answer("alpha.aupreset");
    unit_->savePresetWithPanel();
    EXPECT_EQ(choices(), (std::vector<std::string>{"Slapback", "Long Echo", "alpha", "Middle", "User"}));
    EXPECT_EQ(chosen(), 2);
    answer("zulu.aupreset");
    unit_->savePresetWithPanel();
    EXPECT_EQ(choices(), (std::vector<std::string>{"Slapback", "Long Echo", "alpha", "Middle", "zulu", "User"}));
    EXPECT_EQ(chosen(), 4);

    // The file holds the unit's state: loading it back restores the value.
    unit_->getParameter(0)->setValue(10.0);
    unit_->parameterChanged(0, unit_->getParameter(0));
    ASSERT_EQ(restoreAUStateFromPresetFile(unit_->unit(), folder_ + "/Middle.aupreset"), noErr);
    std::string name;
    unit_->takeRestoredPresetName(name);
    EXPECT_EQ(name, "Middle");
    double v = 0.0;
    unit_->getParameter(0)->getValue(v);
    EXPECT_NEAR(v, 333.0, 1e-3);
}

TEST_F(AUPresetPanel, ACancelledDialogWritesNothingAndAMissingUnitAsksNothing)
{
    answer("");
    unit_->savePresetWithPanel();
    EXPECT_EQ(asked_, 1);
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_EQ(choices(), (std::vector<std::string>{"Slapback", "Long Echo", "User"}));

    // A module whose unit never opened logs the error and shows no dialog.
    ModletAU closed("x", fourCC("aufx"), fourCC("dely"), ours, "Modlet: Delay", 2, 2, &factory_);
    closed.savePresetWithPanel();
    EXPECT_EQ(asked_, 1);
}

}  // namespace
