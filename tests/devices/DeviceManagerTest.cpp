// The device manager's instance half: records, the per-block frame, play
// and stop with the timer or the host device, loads and overloads, and the
// host I/O device numbers.
#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <xmmintrin.h>

namespace {
// While set, this program's allocations that may fail without throwing do
// (the device manager makes the chunks of its instance table with them).
std::atomic<bool> failNothrowAllocations{false};
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (failNothrowAllocations.load(std::memory_order_relaxed))
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace taviro {
namespace {

using test::DeviceContext;
using test::LogCapture;

// Records what every block's listeners saw.
class PositionListener : public ClockListener {
public:
    void clockTick(uint64_t cycle, bool pre) override { seen.emplace_back(cycle, pre); }
    std::vector<std::pair<uint64_t, bool>> seen;
};

// Reads the control word while the block runs.
class ControlWordListener : public ClockListener {
public:
    void clockTick(uint64_t, bool pre) override
    {
        if (pre)
            insideBlock = _mm_getcsr();
    }
    unsigned insideBlock = 0;
};

class FakeHostDevice : public HostDeviceControl {
public:
    void onPlay() override { ++plays; }
    bool onStop() override
    {
        ++stops;
        return stopWorks;
    }
    int plays = 0;
    int stops = 0;
    bool stopWorks = true;
};

class SignalCounter : public BlockWorkSignal {
public:
    void blockDone(uint64_t position) override { positions.push_back(position); }
    std::vector<uint64_t> positions;
};

class DeviceManagerTest : public test::DeviceTest {};

TEST_F(DeviceManagerTest, TheOverloadRatioComesFromTheSettingWithOneHundredPercentAsDefault)
{
    LogCapture log;
    EXPECT_DOUBLE_EQ(manager().getOverloadRatio(), 1.0);
    EXPECT_TRUE(log.contains("CPU Overload Warning at 100"));
    resetWorld();
    writeConfigInt("DSP.cpuOverloadWarning", 85);
    EXPECT_DOUBLE_EQ(manager().getOverloadRatio(), 0.85);
    removeConfigKey("DSP.cpuOverloadWarning");
}

TEST_F(DeviceManagerTest, ListenersSeeTheBlocksFirstSampleAndThePositionAdvancesAfterTheBlock)
{
    DeviceContext context(44100, 512);
    PositionListener listener;
    context.clock.addPreClockListener(&listener);
    context.clock.addPostClockListener(&listener);
    SignalCounter signal;
    manager().setWorkSignal(&signal);
    manager().addInstance(&context);
    EXPECT_EQ(manager().getSamplePosition(&context), 0u);
    for (int i = 0; i < 3; ++i)
        context.block(manager());
    EXPECT_EQ(manager().getSamplePosition(&context), 1536u);
    listener.seen.clear();
    context.block(manager());
    EXPECT_EQ(listener.seen, (std::vector<std::pair<uint64_t, bool>>{{1536, true}, {1536, false}}));
    EXPECT_EQ(signal.positions, (std::vector<uint64_t>{0, 512, 1024, 1536}));
    manager().resetSamplePosition(&context);
    listener.seen.clear();
    context.block(manager());
    EXPECT_EQ(listener.seen.front().first, 0u);
    manager().setWorkSignal(nullptr);
    manager().removeInstance(&context);
}

TEST_F(DeviceManagerTest, InstancesHaveNoLimitButMemoryAndOneLeftWithoutIsRefusedAndSaysSo)
{
    LogCapture log;
    std::vector<std::unique_ptr<DeviceContext>> contexts;
    auto add = [&] {
        contexts.push_back(std::make_unique<DeviceContext>());
        return manager().addInstance(contexts.back().get());
    };
    // The table's first chunk holds 64 records; the 65th needs another.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(add()) << i;
    DeviceContext refused;
    failNothrowAllocations.store(true);
    const bool added = manager().addInstance(&refused);
    failNothrowAllocations.store(false);
    EXPECT_FALSE(added);
    EXPECT_FALSE(manager().hasInstance(&refused));
    EXPECT_FALSE(manager().setPlaying(&refused, true));
    EXPECT_TRUE(log.contains("DeviceManager: no memory for the record of instance"));
    for (const auto& c : contexts)
        EXPECT_TRUE(manager().hasInstance(c.get()));

    // With memory, far past any fixed table; every block finds its own record.
    ASSERT_TRUE(manager().addInstance(&refused));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(add()) << i;
    for (size_t i = 0; i < contexts.size(); ++i)
        for (size_t b = 0; b < i % 3; ++b)
            contexts[i]->block(manager());
    for (size_t i = 0; i < contexts.size(); ++i)
        EXPECT_EQ(manager().getSamplePosition(contexts[i].get()), (i % 3) * 64u) << i;
    // A slot let go is taken again; the others keep theirs.
    manager().removeInstance(contexts[100].get());
    EXPECT_FALSE(manager().hasInstance(contexts[100].get()));
    DeviceContext late;
    ASSERT_TRUE(manager().addInstance(&late));
    EXPECT_EQ(manager().getSamplePosition(&late), 0u);
    EXPECT_EQ(manager().getSamplePosition(contexts[101].get()), (101 % 3) * 64u);

    manager().removeInstance(&late);
    manager().removeInstance(&refused);
    for (const auto& c : contexts)
        manager().removeInstance(c.get());
    EXPECT_EQ(manager().firstInstance(), nullptr);
}

TEST_F(DeviceManagerTest, AnInstancesBlocksFindItsRecordWhileOthersJoinAndTheTableGrows)
{
    // The instance's record sits in the second chunk, so its lookups walk
    // from the first chunk to the next while chunks after it are added.
    std::vector<std::unique_ptr<DeviceContext>> fillers;
    for (int i = 0; i < 100; ++i) {
        fillers.push_back(std::make_unique<DeviceContext>());
        ASSERT_TRUE(manager().addInstance(fillers.back().get()));
    }
    DeviceContext playing;
    ASSERT_TRUE(manager().addInstance(&playing));
    for (const auto& f : fillers)
        manager().removeInstance(f.get());
    fillers.clear();

    constexpr int blocks = 20000;
    std::thread audio([&] {
        for (int b = 0; b < blocks; ++b)
            playing.block(manager());
    });
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            fillers.push_back(std::make_unique<DeviceContext>());
            EXPECT_TRUE(manager().addInstance(fillers.back().get()));
        }
        for (const auto& f : fillers)
            manager().removeInstance(f.get());
        fillers.clear();
    }
    audio.join();
    // Every block found the record: each advanced the position.
    EXPECT_EQ(manager().getSamplePosition(&playing), uint64_t(blocks) * 64u);
    manager().removeInstance(&playing);
}

TEST_F(DeviceManagerTest, TheBlockHostTimeIsStampedByEachBlocksPreProcess)
{
    DeviceContext context;
    manager().addInstance(&context);
    test::fakeNow().store(5000);
    manager().preProcess(&context);
    test::fakeNow().store(6000);
    EXPECT_EQ(manager().getBlockHostTime(&context), 5000u);
    manager().postProcess(&context);
    EXPECT_EQ(manager().getBlockHostTime(&context), 5000u);
    context.block(manager());
    EXPECT_EQ(manager().getBlockHostTime(&context), 6000u);
    manager().removeInstance(&context);
}

TEST_F(DeviceManagerTest, DenormalsAreFlushedDuringEveryBlockAndEachThreadRestoresItsOwnWord)
{
    manager().setDenormalFlushing(true);
    auto run = [this](unsigned startWord, unsigned& inside, unsigned& after) {
        DeviceContext context;
        ControlWordListener listener;
        context.clock.addPreClockListener(&listener);
        manager().addInstance(&context);
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(startWord);
        context.block(manager());
        after = _mm_getcsr();
        _mm_setcsr(saved);
        inside = listener.insideBlock;
        manager().removeInstance(&context);
    };
    unsigned insideA = 0, afterA = 0, insideB = 0, afterB = 0;
    std::thread a([&] { run(0x1F80, insideA, afterA); });
    a.join();
    std::thread b([&] { run(0x1F80 | 0x6000, insideB, afterB); });  // rounding toward zero
    b.join();
    EXPECT_EQ(insideA & 0x8040u, 0x8040u);
    EXPECT_EQ(afterA, 0x1F80u);
    EXPECT_EQ(insideB & 0x8040u, 0x8040u);
    EXPECT_EQ(afterB, 0x1F80u | 0x6000u);
}

TEST_F(DeviceManagerTest, PlayAndStopGoThroughTheTimerWithoutAHostDevice)
{
    DeviceContext context;
    manager().addInstance(&context);
    LogCapture log;
    EXPECT_TRUE(manager().setPlaying(&context, true));
    EXPECT_TRUE(manager().isPlaying(&context, true));
    EXPECT_TRUE(manager().getTimer(&context)->isRunning());
    EXPECT_EQ(manager().getTimer(&context)->getContext(), &context);
    EXPECT_EQ(context.starts, 1);
    EXPECT_FALSE(manager().setPlaying(&context, true));
    EXPECT_TRUE(log.contains("no play when playing"));
    for (const char* line : {"###### PSR LOCK ACQUIRED ######", "playReq 1", "playReq 2", "DeviceManager::privPlay()",
                             "PluginTimer::startTimer in", "PluginTimer::startTimer out", "playReq 3",
                             "###### PSR LOCK RELEASED ###### sc:1"})
        EXPECT_TRUE(log.contains(line)) << line;

    manager().setLoads(&context, {0.5f});
    manager().setOverloadFlag(&context);
    EXPECT_TRUE(manager().setPlaying(&context, false));
    EXPECT_FALSE(manager().isPlaying(&context, false));
    EXPECT_FALSE(manager().getTimer(&context)->isRunning());
    EXPECT_EQ(context.stops, 1);
    EXPECT_FALSE(manager().takeOverloadFlag(&context));
    std::vector<float> loads;
    manager().getLoads(&context, loads, 1);
    EXPECT_EQ(loads, std::vector<float>{0.0f});
    EXPECT_TRUE(log.contains("PluginTimer stopped!"));
    EXPECT_TRUE(log.contains("DeviceManager::privStop(), exiting, stateChanged:1"));
    EXPECT_FALSE(manager().setPlaying(&context, false));
    EXPECT_TRUE(log.contains("no stop when not playing"));
    manager().removeInstance(&context);
}

TEST_F(DeviceManagerTest, AStopThatCannotStopKeepsPlayingButStopsTheModules)
{
    DeviceContext context;
    manager().addInstance(&context);
    FakeHostDevice device;
    device.stopWorks = false;
    manager().setPluginDevice(&context, &device);
    EXPECT_TRUE(manager().setPlaying(&context, true));
    EXPECT_EQ(device.plays, 1);
    EXPECT_FALSE(manager().getTimer(&context)->isRunning());
    manager().setLoads(&context, {0.25f});
    EXPECT_FALSE(manager().setPlaying(&context, false));
    EXPECT_TRUE(manager().isPlaying(&context, false));
    EXPECT_EQ(context.stops, 1);
    std::vector<float> loads;
    manager().getLoads(&context, loads, 1);
    EXPECT_EQ(loads, std::vector<float>{0.25f});
    device.stopWorks = true;
    EXPECT_TRUE(manager().setPlaying(&context, false));
    manager().setPluginDevice(&context, nullptr);
    manager().removeInstance(&context);
}

TEST_F(DeviceManagerTest, LoadsAreReadOnceAndTheOverloadFlagIsTakenOnce)
{
    DeviceContext context;
    manager().addInstance(&context);
    manager().setLoads(&context, {0.4f, 0.1f});
    std::vector<float> loads;
    manager().getLoads(&context, loads, 2);
    manager().getLoads(&context, loads, 1);
    EXPECT_EQ(loads, (std::vector<float>{0.4f, 0.1f, 0.0f}));
    manager().setOverloadFlag(&context);
    manager().setOverloadFlag(&context);
    EXPECT_TRUE(manager().takeOverloadFlag(&context));
    EXPECT_FALSE(manager().takeOverloadFlag(&context));
    manager().removeInstance(&context);
}

TEST_F(DeviceManagerTest, TwoInstancesEachKeepTheirOwnRecord)
{
    DeviceContext first(44100, 64), second(48000, 256);
    manager().addInstance(&first);
    manager().addInstance(&second);
    EXPECT_EQ(manager().firstInstance(), std::min(&first, &second, std::less<DeviceContext*>()));
    manager().setPlaying(&first, true);
    for (int i = 0; i < 3; ++i)
        first.block(manager());
    second.block(manager());
    EXPECT_EQ(manager().getSamplePosition(&first), 192u);
    EXPECT_EQ(manager().getSamplePosition(&second), 256u);
    EXPECT_TRUE(manager().isPlaying(&first, false));
    EXPECT_FALSE(manager().isPlaying(&second, false));
    manager().setPlaying(&second, true);
    manager().setPlaying(&first, false);
    EXPECT_FALSE(manager().isPlaying(&first, true));
    EXPECT_TRUE(manager().isPlaying(&second, true));
    manager().removeInstance(&first);
    EXPECT_FALSE(manager().hasInstance(&first));
    second.block(manager());
    EXPECT_EQ(manager().getSamplePosition(&second), 512u);
    EXPECT_EQ(manager().getSamplePosition(&first), 0u);  // no record: nothing is made
    EXPECT_FALSE(manager().hasInstance(&first));
    manager().removeInstance(&second);
}

TEST_F(DeviceManagerTest, InstancesComeAndGoWhileOthersProcess)
{
    DeviceContext running;
    manager().addInstance(&running);
    std::atomic<bool> stop{false};
    // At least one block, however late the thread starts on a loaded machine.
    std::thread audio([&] {
        do
            running.block(manager());
        while (!stop.load());
    });
    for (int i = 0; i < 200; ++i) {
        DeviceContext other;
        manager().addInstance(&other);
        other.block(manager());
        manager().removeInstance(&other);
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(manager().getSamplePosition(&running), 0u);
    manager().removeInstance(&running);
}

TEST_F(DeviceManagerTest, ANullInstanceIsReportedWithTheNumberOfTheCheck)
{
    LogCapture log;
    manager().preProcess(nullptr);
    manager().postProcess(nullptr);
    EXPECT_FALSE(manager().setPlaying(nullptr, true));
    EXPECT_FALSE(manager().acquirePluginDevice(nullptr, 0));
    manager().addInstance(nullptr);
    for (int n : {525, 572, 1648, 713, 1901})
        EXPECT_TRUE(log.contains("DeviceManager ASSERT failed " + std::to_string(n))) << n;
}

TEST_F(DeviceManagerTest, CloseReportsInstancesStillRegistered)
{
    DeviceContext context;
    manager().addInstance(&context);
    LogCapture log;
    DeviceManager::destroyInstance();
    EXPECT_TRUE(log.contains("DeviceManager ASSERT failed 624"));
    EXPECT_TRUE(log.contains("DeviceManager::close() out"));
}

TEST_F(DeviceManagerTest, HostDeviceNumbersAreHandedOutOncePerInstanceAndHandTheTimerOver)
{
    DeviceContext context;
    manager().addInstance(&context);
    EXPECT_FALSE(manager().acquirePluginDevice(&context, 0));  // no entries before enumeration
    manager().enumerateDevices();
    ASSERT_EQ(manager().getPluginDeviceCount(), 2);
    EXPECT_EQ(manager().getPluginDeviceEntry(1)->name, "Modlet Plugin (with latency and tail time inputs)");
    EXPECT_EQ(manager().getPluginDeviceEntry(1)->inputs, 4);
    EXPECT_EQ(manager().getPluginDeviceEntry(2), nullptr);
    EXPECT_FALSE(manager().acquirePluginDevice(&context, 7));
    EXPECT_TRUE(manager().acquirePluginDevice(&context, 1));
    EXPECT_FALSE(manager().acquirePluginDevice(&context, 0));

    manager().setPlaying(&context, true);
    EXPECT_TRUE(manager().getTimer(&context)->isRunning());
    manager().stopPluginTimer(&context, 1);
    EXPECT_FALSE(manager().getTimer(&context)->isRunning());
    manager().releasePluginDevice(&context, 0);  // not the number held
    EXPECT_FALSE(manager().getTimer(&context)->isRunning());
    EXPECT_FALSE(manager().acquirePluginDevice(&context, 0));
    manager().releasePluginDevice(&context, 1);
    EXPECT_TRUE(manager().getTimer(&context)->isRunning());
    EXPECT_TRUE(manager().acquirePluginDevice(&context, 0));
    manager().setPlaying(&context, false);
    manager().releasePluginDevice(&context, 0);
    EXPECT_FALSE(manager().getTimer(&context)->isRunning());
    manager().removeInstance(&context);
}

TEST(PluginTimer, StartsStopsAndRemembersItsContext)
{
    PluginTimer::setPauseMicroseconds(0);
    LogCapture log;
    PluginTimer* timer = new PluginTimer();
    EXPECT_FALSE(timer->isRunning());
    EXPECT_FALSE(timer->stop());
    EXPECT_FALSE(log.contains("PluginTimer stopped!"));
    test::TestContext context;
    EXPECT_TRUE(timer->startTimer(&context));
    EXPECT_EQ(timer->getContext(), &context);
    EXPECT_TRUE(timer->stop());
    EXPECT_FALSE(timer->stop());
    EXPECT_EQ(log.count("PluginTimer stopped!"), 1u);
    timer->destroy();
    PluginTimer::setPauseMicroseconds(250000);
}

}  // namespace
}  // namespace taviro
