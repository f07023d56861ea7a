// The run-time binding of the ReWire mixer library, against a stand-in
// library of our own.
#include "AppTestSupport.h"
#include "FakeToolkit.h"
#include "app/ReWireMixer.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>

namespace taviro {
namespace {

// The stand-in's controls, reached through the same loaded library.
class StandIn {
public:
    explicit StandIn(const std::string& path)
    {
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        configure = reinterpret_cast<void (*)(int32_t, int32_t)>(::dlsym(handle, "StandInConfigure"));
        setDevice = reinterpret_cast<void (*)(int32_t, const char*, int32_t, int32_t)>(::dlsym(handle, "StandInSetDevice"));
        closes = reinterpret_cast<int32_t (*)()>(::dlsym(handle, "StandInCloses"));
        openRecord = reinterpret_cast<const int32_t* (*)()>(::dlsym(handle, "StandInOpenRecord"));
        version = static_cast<uint32_t*>(::dlsym(handle, "RWBundleVersion"));
    }
    ~StandIn() { ::dlclose(handle); }
    void* handle;
    void (*configure)(int32_t, int32_t);
    void (*setDevice)(int32_t, const char*, int32_t, int32_t);
    int32_t (*closes)();
    const int32_t* (*openRecord)();
    uint32_t* version;
};

class ReWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home.root + "/rewire";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(REWIRE_STANDIN, folder + "/ReWire.bundle");
        ReWireMixer::setSearchFolders({home.root + "/empty", folder});
        setAppToolkit(&toolkit);
    }
    void TearDown() override
    {
        ReWireMixer::destroyInstance();
        singletons::rearmAll();
        ReWireMixer::setSearchFolders({});
        setAppToolkit(nullptr);
    }
    test::TempHome home;
    test::FakeToolkit toolkit;
    std::string folder;
};

TEST_F(ReWireTest, ListsTheDevicesOfAnOpenedLibraryWithoutAnIdleEntryPoint)
{
    StandIn standIn(folder + "/ReWire.bundle");
    ASSERT_NE(standIn.configure, nullptr);
    standIn.configure(1, 2);
    standIn.setDevice(0, "Taviro Modlet Device", 4, 3);
    standIn.setDevice(1, "Synth", 8, 5);
    test::LogCapture log;
    GuiIdleGenerator idle(15);
    ReWireMixer* mixer = ReWireMixer::getInstance();
    mixer->start(&idle);
    EXPECT_TRUE(mixer->open);
    ASSERT_EQ(mixer->devices.size(), 2u);
    EXPECT_FALSE(mixer->devices[0].offered);
    EXPECT_TRUE(mixer->devices[0].available);
    EXPECT_TRUE(mixer->devices[1].offered);
    EXPECT_EQ(mixer->devices[1].name, "Synth");
    EXPECT_EQ(mixer->channelRecordCount, 5u);
    const int32_t* record = standIn.openRecord();
    EXPECT_EQ(record[0], 16);
    EXPECT_EQ(record[1], 12);
    EXPECT_EQ(record[2], 44100);
    EXPECT_EQ(record[3], 256);
    EXPECT_TRUE(log.contains("Name:Synth"));
    EXPECT_TRUE(log.contains("Channels:8"));
    EXPECT_TRUE(log.contains("ReWireManager::init() out"));
    mixer->closeMixer();
    EXPECT_EQ(standIn.closes(), 1);
    // The generator goes after the mixer, as at shutdown.
    ReWireMixer::destroyInstance();
}

struct OpenCase {
    uint32_t version;
    int32_t openResult;
    const char* line;
    bool messageBox;
};

class ReWireOpenTest : public ReWireTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ReWireOpenTest, FailuresAreLoggedAndOnlyRefusalsAreShown)
{
    const OpenCase& c = GetParam();
    StandIn standIn(folder + "/ReWire.bundle");
    *standIn.version = c.version;
    standIn.configure(c.openResult, 0);
    test::LogCapture log;
    ReWireMixer* mixer = ReWireMixer::getInstance();
    mixer->start(nullptr);
    EXPECT_FALSE(mixer->open);
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(toolkit.messages.size(), c.messageBox ? 1u : 0u);
    *standIn.version = 0x01800000u;
}

INSTANTIATE_TEST_SUITE_P(
    Results, ReWireOpenTest,
    ::testing::Values(OpenCase{0x01000000u, 1, "ReWire shared component update required", false},
                      OpenCase{0x01800000u, 9, "Unable to open ReWire subsystem, error: 9", false},
                      OpenCase{0x01800000u, 42, "Unable to open ReWire subsystem, error: 42", true}));

TEST_F(ReWireTest, NoLibraryMeansNotInstalled)
{
    ReWireMixer::setSearchFolders({home.root + "/empty"});
    test::LogCapture log;
    ReWireMixer::getInstance()->start(nullptr);
    EXPECT_TRUE(log.contains("ReWire not installed"));
    EXPECT_TRUE(log.contains("ReWireManager Starting ReWire!"));
    EXPECT_TRUE(toolkit.messages.empty());
}

}  // namespace
}  // namespace taviro
