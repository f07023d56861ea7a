// Machine facts measured once per process, and the wake handling.
#include "startup/SystemInfo.h"
#include "startup/SystemPower.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace taviro {
namespace {

bool noFrequency(uint64_t&) { return false; }

TEST(SystemInfoTest, AMissingFrequencyIsLoggedAndTheRecordIsFilledOnce)
{
    systemInfo().done = false;
    SystemQueries queries = defaultSystemQueries();
    queries.cpuFrequencyHz = &noFrequency;
    test::LogCapture log;
    initSystemInfo(queries);
    EXPECT_TRUE(log.contains("sysctlbyname - hw.cpufrequency failed"));
    EXPECT_TRUE(log.contains("Detecting CPU speed: 0 Mhz"));
    EXPECT_TRUE(log.contains("Math assessments passed"));
    EXPECT_EQ(systemInfo().secondsPerTick, 1e-9);
    EXPECT_GE(systemInfo().activeCPUs, 1);
    EXPECT_TRUE(systemInfo().done);
    log.clear();
    initSystemInfo();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(roundingSelfTest());
}

// The machine's own answers agree with what /proc/cpuinfo says, read whole
// and parsed here: the count of distinct physical/core id pairs, and the
// speed of the first "cpu MHz" line (a current speed: only its magnitude is
// compared) when no frequency file exists.
TEST(SystemInfoTest, TheProcessorCountAndSpeedAgreeWithTheWholeCpuInfo)
{
    std::ifstream info("/proc/cpuinfo");
    if (!info)
        GTEST_SKIP() << "no /proc/cpuinfo";
    std::set<std::string> cores;
    std::string physical;
    double firstMHz = 0.0;
    for (std::string line; std::getline(info, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (line.rfind("physical id", 0) == 0)
            physical = line.substr(colon + 1);
        else if (line.rfind("core id", 0) == 0)
            cores.insert(physical + "/" + line.substr(colon + 1));
        else if (line.rfind("cpu MHz", 0) == 0 && firstMHz == 0.0)
            firstMHz = std::atof(line.c_str() + colon + 1);
    }
    const SystemQueries& q = defaultSystemQueries();
    int32_t n = 0;
    ASSERT_EQ(q.physicalCPUs(n), !cores.empty());
    if (!cores.empty()) {
        EXPECT_EQ(n, static_cast<int32_t>(cores.size()));
    }

    if (std::ifstream("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
        return;
    uint64_t hz = 0;
    ASSERT_EQ(q.cpuFrequencyHz(hz), firstMHz > 0.0);
    if (firstMHz > 0.0) {
        EXPECT_GT(static_cast<double>(hz), firstMHz * 1e6 * 0.5);
        EXPECT_LT(static_cast<double>(hz), firstMHz * 1e6 * 2.0);
    }
}

struct FakeDevice : public HIDRefreshTarget::Device {
    explicit FakeDevice(int& closes, int& deletes) : closes(closes), deletes(deletes) {}
    ~FakeDevice() override { ++deletes; }
    void close() override { ++closes; }
    int& closes;
    int& deletes;
};

struct Manager : public HIDRefreshTarget {
    bool isStarted() const override { return started; }
    std::vector<HIDRefreshTarget::Device*> takeDevices() override
    {
        std::vector<HIDRefreshTarget::Device*> out(devices.begin(), devices.end());
        devices.clear();
        return out;
    }
    void reinitialise() override
    {
        ++reinitialised;
        devices.push_back(new FakeDevice(closes, deletes));
    }
    void notifyListeners() override { ++notified; }
    bool started = true;
    std::vector<HIDRefreshTarget::Device*> devices;
    int closes = 0, deletes = 0, reinitialised = 0, notified = 0;
};

struct Port : public PowerPort {
    void allowPowerChange(intptr_t) override { ++allowed; }
    int allowed = 0;
};

TEST(SystemPowerTest, SleepIsAllowedAndAWakeRebuildsTheHIDDevices)
{
    Manager manager;
    manager.devices = {new FakeDevice(manager.closes, manager.deletes), new FakeDevice(manager.closes, manager.deletes)};
    Port port;
    setHIDRefreshTarget(&manager);
    setPowerPort(&port);
    test::LogCapture log;
    onSystemPower(PowerMessage::canSystemSleep, 0);
    EXPECT_TRUE(log.lines().empty());
    onSystemPower(PowerMessage::systemWillSleep, 0);
    EXPECT_EQ(port.allowed, 2);
    EXPECT_EQ(log.count("kIOMessageSystemWillSleep"), 1u);
    onSystemPower(PowerMessage::systemHasPoweredOn, 0);
    EXPECT_EQ(manager.closes, 4);
    EXPECT_EQ(manager.deletes, 2);
    EXPECT_EQ(manager.notified, 1);
    ASSERT_EQ(manager.devices.size(), 1u);

    manager.started = false;
    onSystemPower(PowerMessage::systemHasPoweredOn, 0);
    EXPECT_EQ(manager.reinitialised, 1);
    for (auto* d : manager.devices)
        delete d;
    setHIDRefreshTarget(nullptr);
    setPowerPort(nullptr);
}

}  // namespace
}  // namespace taviro
