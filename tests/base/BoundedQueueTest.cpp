#include "base/BoundedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace taviro;

// A ring of three (not a power of two) over many laps: full and empty are
// told apart at every position, and items leave in the order they came.
TEST(BoundedQueue, FullAndEmptyAtEveryLapOfARingOfThree)
{
    BoundedQueue<int, 3> q;
    int out = -1;
    EXPECT_FALSE(q.pop(out));
    int next = 0, expected = 0;
    for (int lap = 0; lap < 50; ++lap) {
        const int fill = lap % 3 + 1;
        for (int i = 0; i < fill; ++i)
            EXPECT_TRUE(q.push(next++));
        if (fill == 3) {
            EXPECT_FALSE(q.push(-1)) << "full at lap " << lap;
            EXPECT_EQ(q.size(), 3u);
        }
        for (int i = 0; i < fill; ++i) {
            ASSERT_TRUE(q.pop(out));
            EXPECT_EQ(out, expected++);
        }
        EXPECT_FALSE(q.pop(out)) << "empty at lap " << lap;
        EXPECT_EQ(q.size(), 0u);
    }
}

// Three threads push, three pop, through a ring far smaller than what
// passes: every item comes out once, and each pusher's items in its order.
TEST(BoundedQueue, ItemsOfManyThreadsPassOnceAndInEachPushersOrder)
{
    constexpr int pushers = 3, poppers = 3, perPusher = 20000;
    BoundedQueue<int, 16> q;
    std::atomic<int> popped{0};
    std::vector<std::vector<int>> seen(poppers);
    std::vector<std::thread> threads;
    for (int p = 0; p < pushers; ++p)
        threads.emplace_back([&q, p] {
            for (int i = 0; i < perPusher; ++i)
                while (!q.push(p * perPusher + i))
                    std::this_thread::yield();
        });
    for (int c = 0; c < poppers; ++c)
        threads.emplace_back([&, c] {
            int v = 0;
            while (popped.load() < pushers * perPusher) {
                if (q.pop(v)) {
                    seen[static_cast<size_t>(c)].push_back(v);
                    popped.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<int> count(pushers * perPusher, 0);
    for (const std::vector<int>& s : seen) {
        std::vector<int> last(pushers, -1);
        for (int v : s) {
            ++count[static_cast<size_t>(v)];
            EXPECT_GT(v % perPusher, last[static_cast<size_t>(v / perPusher)]) << "out of its pusher's order";
            last[static_cast<size_t>(v / perPusher)] = v % perPusher;
        }
    }
    for (size_t i = 0; i < count.size(); ++i)
        ASSERT_EQ(count[i], 1) << "item " << i;
}
