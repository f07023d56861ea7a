// The run-time binding of the audio-file libraries, against a stand-in
// library of our own.
#include "AppTestSupport.h"
#include "FakeToolkit.h"
#include "app/AudioFileLibraries.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace taviro {
namespace {

TEST(AudioFileLibrariesTest, AMakerLibraryMissingOneEntryPointFallsBackToLibsndfile)
{
    AudioFileLibraries::setLibraryPaths(VUDA_STANDIN, "");
    test::LogCapture log;
    AudioFileLibraries libraries;
    EXPECT_TRUE(libraries.bind(""));
    EXPECT_FALSE(libraries.makerAvailable());
    EXPECT_TRUE(libraries.sndfileAvailable());
    EXPECT_NE(libraries.sndfileFunction("sf_open"), nullptr);
    // Together the two counts show that "Readd" was the one lookup that failed: the shorter prefix
    // would also match any other failure.
    EXPECT_EQ(log.count("CFBundleGetFunctionPointerForName failed for Readd"), 1u);
    EXPECT_EQ(log.count("CFBundleGetFunctionPointerForName failed for "), 1u);
    EXPECT_TRUE(log.contains("VUDA loaded"));
    EXPECT_TRUE(log.contains("VUDA:stand-in ready"));
    EXPECT_FALSE(log.contains("VUDA:ignored"));
    EXPECT_TRUE(log.contains("Success attaching to libsndfile.so.1"));
    // The paths are static and would otherwise carry over to later bindings.
    AudioFileLibraries::setLibraryPaths("", "");
}

}  // namespace
}  // namespace taviro
