// The main of every test program: tests never touch the real user folders,
// so home, data, configuration and cache folders point into the build
// folder (a test that needs a fresh one still sets its own). Each process
// gets a folder of its own there: CTest runs a program's tests side by side,
// and one process taking over a log or a settings file another has open
// (the plug-in truncates its log when it opens) took that one's lines. A
// run that passed leaves nothing; a failed one keeps its folder to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
#ifdef MODLET_TEST_HOME
    const std::string home = std::string(MODLET_TEST_HOME) + "/" + std::to_string(getpid());
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef MODLET_TEST_HOME
    if (result == 0)
        std::filesystem::remove_all(home, ec);
#endif
    return result;
}
