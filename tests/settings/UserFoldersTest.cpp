// The product folder tree of each domain and the small path helpers.
#include "app/AppTestSupport.h"
#include "settings/UserFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace taviro {
namespace {

TEST(UserFoldersTest, EachDomainGetsItsTreeAndOnlyTheUserATempFolder)
{
    test::TempHome home;
    std::vector<std::string> folders(3);
    ::chmod((home.root + "/local").c_str(), 0775);
    createUserFolders(0, folders);
    createUserFolders(1, folders);
    createUserFolders(2, folders);
    EXPECT_EQ(folders[0], home.dataFolder());
    EXPECT_EQ(folders[1], home.root + "/local/Taviro/Modlet");
    EXPECT_EQ(folders[2], "");
    for (const char* sub : {"Skins", "groups", "presets", "presets/default"}) {
        EXPECT_TRUE(fs::is_directory(folders[0] + "/" + sub)) << sub;
        EXPECT_TRUE(fs::is_directory(folders[1] + "/" + sub)) << sub;
    }
    EXPECT_TRUE(fs::is_directory(folders[0] + "/Temp"));
    EXPECT_FALSE(fs::exists(folders[1] + "/Temp"));
    // Shared folders take the attributes of their parent.
    struct stat st;
    ASSERT_EQ(::stat((folders[1] + "/groups").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
}

TEST(UserFoldersTest, AnExistingPresetsFolderGetsNoDefaultFolder)
{
    test::TempHome home;
    fs::create_directories(home.dataFolder() + "/presets");
    std::vector<std::string> folders;
    createUserFolders(0, folders);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_FALSE(fs::exists(home.dataFolder() + "/presets/default"));
    EXPECT_TRUE(fs::exists(home.dataFolder() + "/groups"));
}

TEST(UserFoldersTest, AProductFolderThatCannotBeMadeLeavesTheEntryEmpty)
{
    test::TempHome home;
    fs::create_directories(home.root + "/data");
    test::writeText(home.root + "/data/Taviro", "a file where the maker folder belongs");
    std::vector<std::string> folders(3, "untouched");
    folders[0].clear();
    createUserFolders(0, folders);
    EXPECT_EQ(folders[0], "");
    EXPECT_FALSE(createUserFolders());
}

// Processes that start side by side on a fresh account (a host and its
// scanner, two hosts) make the same folders at once: each gets them, none
// is left without its product folder (and its log file) because another
// made one between its look and its make.
TEST(UserFoldersTest, StartsSideBySideOnAFreshAccountEachGetTheProductFolder)
{
    constexpr int makers = 8;
    int without = 0;
    for (int round = 0; round < 40; ++round) {
        test::TempHome home;
        std::atomic<int> ready{0};
        std::vector<std::vector<std::string>> folders(makers, std::vector<std::string>(3));
        std::vector<std::thread> threads;
        for (int t = 0; t < makers; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < makers) {
                }
                createUserFolders(0, folders[static_cast<size_t>(t)]);
            });
        for (std::thread& t : threads)
            t.join();
        for (const auto& f : folders)
            without += f[0] != home.dataFolder();
    }
    EXPECT_EQ(without, 0);
}

TEST(UserFoldersTest, PathHelpersFollowTheirRules)
{
    std::string out = "keep";
    getFileExtension("Sound.WAV", out);
    EXPECT_EQ(out, "wav");
    getFileExtension("/a/b", out);
    EXPECT_EQ(out, "");
    getFileName("/a/b/c.txt", out, true);
    EXPECT_EQ(out, "c");
    getFileName("/a/b/c.txt", out, false);
    EXPECT_EQ(out, "c.txt");
    getFileName("/a/b/", out, false);
    EXPECT_EQ(out, "/a/b/");
    out = "keep";
    getParentFolder("c.txt", out);
    EXPECT_EQ(out, "keep");
    getParentFolder("/a/b/c", out);
    EXPECT_EQ(out, "/a/b");
    std::string folder = "unchanged";
    EXPECT_FALSE(getSystemFolder(2, 0, folder));
    EXPECT_EQ(folder, "unchanged");
}

TEST(UserFoldersTest, ListingMatchesExactExtensionsOrWholeNamesAtAnyDepth)
{
    test::TempHome home;
    const std::string base = home.root + "/scan";
    fs::create_directories(base + "/x/y");
    for (const char* f : {"/a.mgrp", "/x/b.mgrp", "/x/y/c.MGRP", "/x/y/Info.plist", "/Info.plist"})
        test::writeText(base + f, "");
    std::set<std::string> found;
    listFiles(base, "*.mgrp", found, false);
    EXPECT_EQ(found, (std::set<std::string>{base + "/a.mgrp", base + "/x/b.mgrp"}));
    found.clear();
    listFiles(base, "Info.plist", found, true);
    EXPECT_EQ(found, (std::set<std::string>{base + "/Info.plist", base + "/x/y/Info.plist"}));
    found.clear();
    listFiles(base + "/missing", "*.mgrp", found, false);
    EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace taviro
