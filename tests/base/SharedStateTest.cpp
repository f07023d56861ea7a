// The table of process-wide state: one object per key, whoever asks first
// and however many ask at once.
#include "base/SharedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace taviro;

namespace {

constexpr int askers = 12;

std::atomic<int> made{0};
std::atomic<int> arrived{0};

// Counts the objects made and keeps the first maker inside until every
// asker has arrived at the table: a second maker shows any asker that got
// past the table's lock while the first was still making.
void* makeSlowly()
{
    made.fetch_add(1);
    while (arrived.load() < askers)
        std::this_thread::yield();
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
    return new int(42);
}

struct Counted {
    Counted() { made.fetch_add(1); }
    int value = 7;
};

}  // namespace

TEST(SharedState, OneKeyAskedFromManyThreadsAtOnceMakesOneObject)
{
    shared::Table table;
    made = 0;
    arrived = 0;
    std::vector<void*> got(askers, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < askers; ++i)
        threads.emplace_back([&, i] {
            arrived.fetch_add(1);
            got[static_cast<size_t>(i)] = table.get("one key", &makeSlowly);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(std::set<void*>(got.begin(), got.end()).size(), 1u);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(*static_cast<int*>(got[0]), 42);

    // Asked again, and beside another key: the same object, nothing made.
    EXPECT_EQ(table.get("one key", &makeSlowly), got[0]);
    EXPECT_EQ(made.load(), 1);
    void* other = table.get("another key", [] { return static_cast<void*>(new int(5)); });
    EXPECT_NE(other, got[0]);
    EXPECT_EQ(table.get("another key", &makeSlowly), other);
    EXPECT_EQ(made.load(), 1);
    delete static_cast<int*>(got[0]);
    delete static_cast<int*>(other);
}

TEST(SharedState, ASlotResolvedFromManyThreadsAtOnceGivesEveryoneTheSameObject)
{
    made = 0;
    static shared::Slot<Counted> slot("tests.sharedState.slot");
    std::atomic<int> ready{0};
    std::vector<Counted*> got(askers, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < askers; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < askers)
                std::this_thread::yield();
            got[static_cast<size_t>(i)] = &slot.get();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(std::set<Counted*>(got.begin(), got.end()).size(), 1u);
    EXPECT_EQ(got[0]->value, 7);
    // The table holds it under its key: another slot of that key finds it.
    static shared::Slot<Counted> again("tests.sharedState.slot");
    EXPECT_EQ(&again.get(), got[0]);
    EXPECT_EQ(made.load(), 1);
}
