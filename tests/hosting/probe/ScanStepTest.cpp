// The steps the plug-in scanners share: the summary and where it is cut,
// the walk through the plug-in folders and how deep it goes, and the
// labels of channel variants.
#include "hosting/probe/ScanStep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace taviro;
namespace fs = std::filesystem;

// A summary of 256 characters or more is cut for the message box; one of
// 255 is shown whole.
TEST(ScanStep, ASummaryIsCutFrom256Characters)
{
    const std::string found = " VST plugin(s) found";
    const size_t fixed = scanSummary(1, found, "VST", ScanProblems{"x", "", ""}).size() - 1;
    for (const size_t size : {255u, 256u, 300u}) {
        const ScanProblems problems{std::string(size - fixed - 1, 'a') + "\n", "", ""};
        const std::string summary = scanSummary(1, found, "VST", problems);
        const std::string uncut = "1" + found + "\n\nThese VST problems were encountered: \n\n" + problems.load;
        ASSERT_EQ(uncut.size(), size);
        EXPECT_EQ(summary, size < 256 ? uncut : uncut.substr(0, 225) + "... [more in modlet.log file]") << size;
    }
    EXPECT_EQ(scanSummary(3, found, "VST", ScanProblems{}), "3 VST plugin(s) found");
}

// The walk goes eight levels below a folder and no further, and a folder
// that does not exist does not end the walk of the ones after it.
TEST(ScanStep, TheWalkGoesEightLevelsDownAndPassesOverMissingFolders)
{
    const std::string root = (fs::temp_directory_path() / ("scanstep-" + std::to_string(getpid()))).string();
    std::error_code ec;
    fs::remove_all(root, ec);
    std::string folder = root;
    for (int level = 0; level <= 10; ++level) {
        fs::create_directories(folder);
        std::ofstream(folder + "/level" + std::to_string(level) + ".so") << level;
        folder += "/d";
    }
    std::vector<int> levels;
    walkPluginFolders({root + "/missing", root}, [&](const fs::directory_entry& item) {
        const std::string name = item.path().filename().string();
        if (name.rfind("level", 0) == 0)
            levels.push_back(std::stoi(name.substr(5)));
        return true;
    });
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    fs::remove_all(root, ec);
}

TEST(ScanStep, AChannelVariantIsLabelledByItsCountsAndDefaultOnlyForBoth)
{
    struct Case {
        int32_t inputs, outputs;
        const char* label;
    };
    const Case cases[] = {{2, 2, "2 ins 2 outs"}, {-1, -1, "default ins default outs"}, {-1, 2, "-1 ins 2 outs"},
                          {2, -1, "2 ins -1 outs"}, {0, 8, "0 ins 8 outs"}};
    for (const Case& c : cases) {
        std::string category = "VST\tMaker\tPlug", name = "Plug";
        addChannelVariant(c.inputs, c.outputs, category, name);
        EXPECT_EQ(category, std::string("VST\tMaker\tPlug\t") + c.label);
        EXPECT_EQ(name, std::string("Plug ") + c.label);
    }
}
