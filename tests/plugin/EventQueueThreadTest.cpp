// Events that modules post while the host processes, with the GUI thread
// busy with the event queue at the same time: the processing thread never
// waits for the queue's lock, and every event reaches the GUI idle, in the
// order it was posted. Part of the ThreadSanitizer stage (ctest -L tsan).
#include "PluginTestSupport.h"

#include "core/ModletGroup.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

// Posts `perBlock` numbered commands to itself from every block it
// processes; the GUI thread hands them back through executeCommand.
class Poster : public Modlet {
public:
    Poster()
    {
        setTypeId("com.taviro.test.Poster");
        setPortCounts({0, 1, 0, 0});
        received.reserve(4096);
    }
    void process() override
    {
        const int n = perBlock.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) {
            char number[24];
            std::snprintf(number, sizeof number, "%d", posted.fetch_add(1, std::memory_order_relaxed));
            ModletEventChunk e(ModletEvent::moduleCommand);
            e.setTexts("POSTER_number", number);
            postEvent(ModletEvent::moduleCommand, e);
        }
    }
    bool executeCommand(const std::string& command, const std::string& argument) override
    {
        if (command != "POSTER_number")
            return Modlet::executeCommand(command, argument);
        received.push_back(std::stoi(argument));
        handled.store(received.size(), std::memory_order_release);
        return true;
    }
    std::atomic<int> perBlock{1};
    std::atomic<int> posted{0};
    std::atomic<size_t> handled{0};
    std::vector<int> received;  // GUI thread
};

struct Rig {
    Rig() : inst(makeInstance())
    {
        device = dynamic_cast<PluginDevice*>(inst->pluginDevice.load());
        poster = new Poster;
        poster->init(inst.get(), inst->getDSPInfo());
        EXPECT_TRUE(inst->document->getRoot()->addModlet(poster));
        EXPECT_TRUE(inst->document->getRoot()->linkModlets({poster->uniqueName(), 0, device->uniqueName(), 1}, true));
        const size_t frames = static_cast<size_t>(inst->clientBlockSize.load());
        for (auto* v : {&in, &out})
            for (auto& channel : *v) {
                channel.assign(frames, 0.0f);
                (v == &in ? ip : op).push_back(channel.data());
            }
        midiOut.reserve(64);
    }
    // One host block, on the calling thread.
    void block()
    {
        device->duplexCallback(ip.data(), op.data(), static_cast<int>(in[0].size()), midiIn, midiOut, sync);
    }
    std::vector<int> expectedNumbers(int from, int to) const
    {
        std::vector<int> v;
        for (int i = from; i < to; ++i)
            v.push_back(i);
        return v;
    }
    std::unique_ptr<ModletInstance> inst;
    PluginDevice* device = nullptr;
    Poster* poster = nullptr;
    std::vector<std::vector<float>> in{2}, out{2};
    std::vector<float*> ip, op;
    std::vector<HostMIDIEvent> midiIn, midiOut;
    SyncInfo sync;
};

// The processing thread of a host, as the plug-in's process entry marks it.
template <class F>
std::thread processingThread(F&& f)
{
    return std::thread([f = std::forward<F>(f)]() mutable {
        Log::setRealtimeThread(true);
        f();
    });
}

}  // namespace

TEST(EventQueue, EventsPostedWhileTheGuiThreadHoldsTheQueueArriveAtTheNextIdleInOrder)
{
    Rig r;
    // Posted with the queue free, and handed over at once.
    processingThread([&] { r.block(); }).join();
    r.inst->onGuiIdle(0);
    ASSERT_EQ(r.poster->received, r.expectedNumbers(0, 1));

    // The GUI thread holds the queue (as it does while it takes events out
    // or copies a waiting host chunk) for as long as three blocks take.
    std::atomic<bool> blocksDone{false};
    std::thread audio;
    {
        MutexLock held(*r.inst->eventQueueMutex);
        r.poster->perBlock.store(2);
        audio = processingThread([&] {
            for (int b = 0; b < 3; ++b)
                r.block();
            blocksDone.store(true);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!blocksDone.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(blocksDone.load()) << "the processing thread waited for the GUI thread's lock";
    }
    audio.join();
    EXPECT_EQ(r.poster->received.size(), 1u) << "nothing is handled before the idle";
    r.inst->onGuiIdle(0);
    EXPECT_EQ(r.poster->received, r.expectedNumbers(0, 7));
    EXPECT_EQ(r.inst->queuedEventCount(), 0u);
    EXPECT_EQ(r.inst->lostRealtimeEvents(), 0u);
}

// The ring's bound: what does not fit is counted, said once by the next
// idle, and the ring takes events again once the idle has emptied it.
TEST(EventQueue, EventsBeyondTheRingAreCountedAndSaidOnceByTheIdle)
{
    Rig r;
    constexpr int capacity = static_cast<int>(ModletInstance::realtimeEventCapacity);
    LogCapture log;
    r.poster->perBlock.store(capacity + 3);
    processingThread([&] { r.block(); }).join();
    EXPECT_EQ(r.inst->queuedEventCount(), static_cast<size_t>(capacity));
    EXPECT_EQ(r.inst->lostRealtimeEvents(), 3u);
    r.inst->onGuiIdle(0);
    EXPECT_EQ(r.poster->received, r.expectedNumbers(0, capacity)) << "the first ones, in order";
    r.poster->perBlock.store(1);
    processingThread([&] { r.block(); }).join();
    r.inst->onGuiIdle(0);
    Log::flush();
    EXPECT_EQ(r.poster->received.back(), capacity + 3);
    EXPECT_EQ(log.count("3 events posted while processing were lost: their queue of 256 was full"), 1u);
    EXPECT_EQ(log.count("events posted while processing were lost"), 1u);
}

// Blocks and idles at the same time, with the GUI thread taking the
// queue's lock between idles: every event arrives once, in order.
TEST(EventQueue, BlocksAndIdlesOnTwoThreadsHandOverEveryEventInOrder)
{
    Rig r;
    constexpr int bursts = 200;
    constexpr int perBurst = 24;
    r.poster->perBlock.store(perBurst / 4);
    std::atomic<bool> done{false};
    std::thread audio = processingThread([&] {
        for (int b = 0; b < bursts; ++b) {
            for (int i = 0; i < 4; ++i)
                r.block();
            // Paced as a host's block period paces it: never a ring ahead.
            const size_t sent = static_cast<size_t>(r.poster->posted.load());
            while (r.poster->handled.load(std::memory_order_acquire) + ModletInstance::realtimeEventCapacity / 2 < sent)
                std::this_thread::yield();
        }
        done.store(true);
    });
    std::vector<uint8_t> chunk;
    while (!done.load()) {
        r.inst->onGuiIdle(0);
        r.inst->copyPendingChunk(chunk);
        (void)r.inst->queuedEventCount();
    }
    audio.join();
    r.inst->onGuiIdle(0);
    EXPECT_EQ(r.poster->received, r.expectedNumbers(0, bursts * perBurst));
    EXPECT_EQ(r.inst->lostRealtimeEvents(), 0u);
}
