#include "base/DenseHeap.h"
#include "base/SharedState.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

using namespace taviro;

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// Every size: aligned to a cache line, writable over the whole size, in the
// regions up to the largest dense size and on the ordinary heap beyond it;
// blocks alive at the same time never overlap.
TEST(DenseHeap, BlocksAreAlignedSeparateAndDenseUpToTheLargestSize)
{
    struct Case {
        size_t bytes;
        bool dense;
    };
    const Case cases[] = {{0, true},    {1, true},           {63, true},          {64, true},
                          {65, true},   {1600, true},        {64 * 1024, true},   {64 * 1024 + 1, false},
                          {1 << 20, false}};
    std::vector<std::pair<void*, size_t>> live;
    for (int round = 0; round < 3; ++round)
        for (const Case& c : cases) {
            void* p = denseheap::allocate(c.bytes);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(address(p) % 64, 0u) << c.bytes;
            EXPECT_EQ(denseheap::holds(p), c.dense) << c.bytes;
            std::memset(p, 0xa5, c.bytes);
            live.emplace_back(p, std::max<size_t>(c.bytes, 1));
        }
    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    for (const auto& [p, n] : live)
        spans.emplace_back(address(p), address(p) + n);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first);
    void* dense = live.front().first;
    for (const auto& [p, n] : live)
        denseheap::release(p);
    // Nothing else of this program lives there: the regions went back.
    EXPECT_FALSE(denseheap::holds(dense));
}

// Blocks asked for one after another lie one after another (what keeps a
// long run of modules on few pages), and a freed block goes to the next
// request of its size class, not to one of another class, whatever size
// was asked for.
TEST(DenseHeap, PacksBlocksAndReusesFreedOnesBySize)
{
    constexpr size_t size = 1600;  // rounds to 1600, 25 lines
    std::vector<void*> blocks;
    for (int k = 0; k < 1000; ++k)
        blocks.push_back(denseheap::allocate(size));
    if (denseheap::packed()) {
        // All but a few follow the block before: those that start a region,
        // and blocks of this size that other tests of the program freed,
        // which come first.
        int apart = 0;
        for (size_t k = 1; k < blocks.size(); ++k)
            apart += address(blocks[k]) != address(blocks[k - 1]) + size;
        EXPECT_LE(apart, 8);
    }
    void* freed = blocks[500];
    denseheap::release(freed);
    void* other = denseheap::allocate(size + 64);
    EXPECT_NE(other, freed);
    EXPECT_EQ(denseheap::allocate(size - 10), freed);  // the same 25 lines
    denseheap::release(other);
    for (void* b : blocks)
        denseheap::release(b);
}

// Under the address checker a block's own bytes are open and everything
// around them is guarded: its header, the unused rest of its last line,
// and the whole block once it is freed, until a request takes it again.
TEST(DenseHeap, TheAddressCheckerSeesOnlyTheBytesAskedFor)
{
#if defined(__SANITIZE_ADDRESS__)
    void* keep = denseheap::allocate(64);  // keeps free blocks with the heap
    struct Case {
        size_t bytes;
        size_t lines;
    };
    for (const Case& c : {Case{1, 1}, Case{63, 1}, Case{64, 1}, Case{100, 2}, Case{64 * 1024, 1024}}) {
        auto* p = static_cast<char*>(denseheap::allocate(c.bytes));
        EXPECT_EQ(__asan_region_is_poisoned(p, c.bytes), nullptr) << c.bytes;
        EXPECT_TRUE(__asan_address_is_poisoned(p - 1)) << c.bytes;
        EXPECT_TRUE(__asan_address_is_poisoned(p - 64)) << c.bytes;
        if (c.bytes % 64 != 0) {
            EXPECT_TRUE(__asan_address_is_poisoned(p + c.bytes)) << c.bytes;
        }
        denseheap::release(p);
        EXPECT_EQ(__asan_region_is_poisoned(p, c.lines * 64), p) << c.bytes;
        EXPECT_TRUE(__asan_address_is_poisoned(p + c.lines * 64 - 1)) << c.bytes;
        // The next request of the class opens the block again, as far as asked.
        auto* again = static_cast<char*>(denseheap::allocate(c.lines * 64 - (c.lines > 1 ? 10 : 0)));
        EXPECT_EQ(again, p) << c.bytes;
        EXPECT_EQ(__asan_region_is_poisoned(again, c.lines * 64 - (c.lines > 1 ? 10 : 0)), nullptr) << c.bytes;
        denseheap::release(again);
    }
    denseheap::release(keep);
#else
    GTEST_SKIP() << "the address checker is not in this build";
#endif
}

// Threads allocating and freeing at once never get the same block twice.
TEST(DenseHeap, ThreadsNeverShareABlock)
{
    constexpr int threads = 4, each = 2000;
    std::vector<std::vector<void*>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&got, t] {
            std::vector<void*>& mine = got[t];
            for (int k = 0; k < each; ++k) {
                void* p = denseheap::allocate(256);
                *static_cast<int*>(p) = t;
                mine.push_back(p);
                if (k % 3 == 2) {
                    // The block this thread wrote is still its own.
                    EXPECT_EQ(*static_cast<int*>(mine.front()), t);
                    denseheap::release(mine.front());
                    mine.erase(mine.begin());
                }
            }
        });
    for (std::thread& w : workers)
        w.join();
    std::vector<void*> all;
    for (const auto& g : got)
        all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (void* p : all)
        denseheap::release(p);
}

namespace taviro::test {
namespace {

// The window library's copy of the code adopts the plug-in's table of
// process-wide state: from then on it frees into, and hands out from, the
// same heap, whichever copy made a block.
// Exits 0 when a heap's blocks are known only under the table that made them.
void heapFollowsTheTable()
{
    // Never destroyed, as the process's own table is not: the heaps they
    // hold stay reachable for the leak checker after exit.
    static shared::Table& first = *new shared::Table;
    static shared::Table& second = *new shared::Table;
    shared::adoptTable(&first);
    void* block = denseheap::allocate(256);
    bool ok = denseheap::holds(block);
    shared::adoptTable(&second);
    ok = ok && !denseheap::holds(block);  // another table, another heap
    void* there = denseheap::allocate(256);
    ok = ok && denseheap::holds(there);
    denseheap::release(there);
    shared::adoptTable(&first);
    ok = ok && denseheap::holds(block);
    denseheap::release(block);
    std::exit(ok ? 0 : 1);
}

TEST(DenseHeap, LivesInTheTableOfProcessWideState)
{
    // In a child: a process keeps the table it adopted.
    EXPECT_EXIT(heapFollowsTheTable(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace taviro::test
