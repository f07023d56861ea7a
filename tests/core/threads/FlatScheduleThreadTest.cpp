// A processing order made on the GUI thread while the audio thread brings
// plan links up to date (a producer rebuilt its ports after its consumers'
// plans were made): the two never share a field unguarded (also run under
// ThreadSanitizer).
#include "core/FlatSchedule.h"
#include "support/TestGraph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace taviro;
using namespace taviro::test;

TEST(FlatScheduleThreads, AnOrderIsMadeWhileTheAudioThreadBringsStaleLinksUpToDate)
{
    TestGraph g;
    auto* ramp = g.add(new RampSource);
    auto* pass = g.add(new PassThrough);
    auto* sum = g.add(new GainSum(2));
    g.link(ramp, 0, pass, 0);  // one plain link
    g.link(ramp, 0, sum, 0);   // and a module of two
    g.link(pass, 0, sum, 1);
    FlatSchedule schedule;
    schedule.refresh({sum}, 0);
    // The graph lock: the GUI thread holds it while it rebuilds ports, the
    // audio thread only tries it and skips the block when it is busy.
    std::mutex graph;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, scheduled{0};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            std::unique_lock<std::mutex> lock(graph, std::try_to_lock);
            if (!lock.owns_lock())
                continue;
            g.context.clock.preClock(g.context.cycle);
            if (schedule.run(g.context.cycle, 0))
                scheduled.fetch_add(1, std::memory_order_relaxed);
            const float* out = nullptr;
            std::vector<MIDIEvent> midi;
            const float* frames[64] = {};
            sum->pullProcess(sum->getChannels(1)[0], g.context.cycle, &out, &midi, frames, frames);
            g.context.clock.postClock(g.context.cycle);
            g.context.advance();
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Relaxed: waiting orders nothing between the threads.
    auto waitBlocks = [&](long more) {
        const long until = blocks.load(std::memory_order_relaxed) + more;
        while (blocks.load(std::memory_order_relaxed) < until)
            std::this_thread::yield();
    };
    for (int round = 0; round < 8; ++round) {
        {
            std::lock_guard<std::mutex> lock(graph);
            // New ports for the producers, after their consumers' plans.
            ramp->setDSPInfo(g.context.getDSPInfo());
            pass->setDSPInfo(g.context.getDSPInfo());
        }
        schedule.refresh({sum}, 0);
        waitBlocks(20);
        // Another change anywhere in the process: the order is made again
        // from the links the audio thread has just brought up to date.
        FlatSchedule::graphChanged();
        schedule.refresh({sum}, 0);
        waitBlocks(20);
    }
    stop.store(true, std::memory_order_relaxed);
    audio.join();
    // Every block after an order was made ran it, but for one in flight.
    EXPECT_GE(scheduled.load(), 8 * 2 * 19);
}
