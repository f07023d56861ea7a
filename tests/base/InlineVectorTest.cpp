#include "base/InlineVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <random>
#include <vector>

using namespace taviro;

namespace {

using List = InlineVector<const float*, 2>;

const float* pointerFor(uint32_t k) { return reinterpret_cast<const float*>(uintptr_t{16} * (k + 1)); }

bool insideObject(const List& v, const void* p)
{
    const auto* begin = reinterpret_cast<const char*>(&v);
    const auto* at = static_cast<const char*>(p);
    return at >= begin && at < begin + sizeof v;
}

}  // namespace

// Random assign/resize/push_back/clear/releaseStorage sequences against
// std::vector: the same contents after every step, the elements inside the
// object while they fit, and the first element's address kept over every
// step that leaves the size within the capacity (what code holding an
// element's address between port rebuilds relies on).
TEST(InlineVector, FollowsStdVectorAndKeepsAddressesWhileWithinCapacity)
{
    for (uint32_t seed : {1u, 2u, 3u, 17u, 99u}) {
        std::mt19937 random(seed);
        List v;
        std::vector<const float*> reference;
        bool everOnHeap = false;
        for (int step = 0; step < 400; ++step) {
            const size_t before = v.capacity();
            const float* const* first = v.data();
            const uint32_t op = random() % 10;
            const size_t n = random() % 7;
            size_t grownTo = v.size();
            if (op < 3) {
                v.assign(n, pointerFor(step));
                reference.assign(n, pointerFor(step));
                grownTo = n;
            } else if (op < 6) {
                v.resize(n);
                reference.resize(n);
                grownTo = n;
            } else if (op < 8) {
                v.push_back(pointerFor(step));
                reference.push_back(pointerFor(step));
                grownTo = reference.size();
            } else if (op == 8) {
                v.clear();
                reference.clear();
            } else {
                v.releaseStorage();
                reference.clear();
                everOnHeap = false;
            }
            ASSERT_EQ(v.size(), reference.size()) << seed << ' ' << step;
            ASSERT_EQ(v.empty(), reference.empty());
            for (size_t k = 0; k < reference.size(); ++k)
                ASSERT_EQ(v[k], reference[k]) << seed << ' ' << step << ' ' << k;
            ASSERT_EQ(static_cast<size_t>(v.end() - v.begin()), reference.size());
            if (op != 9 && grownTo <= before) {
                ASSERT_EQ(v.data(), first) << seed << ' ' << step;
            }
            everOnHeap = everOnHeap || v.capacity() > 2;
            // Inline until it first outgrows the two, then on the heap until released.
            ASSERT_EQ(v.isInline(), !everOnHeap) << seed << ' ' << step;
            if (v.isInline()) {
                ASSERT_TRUE(insideObject(v, v.data()));
            }
        }
    }
}

TEST(InlineVector, AssigningOneOfItsOwnElementsWhileGrowingKeepsTheValue)
{
    List v;
    v.assign(2, pointerFor(7));
    v.assign(5, v[1]);  // the inline element is left behind by the growth
    ASSERT_EQ(v.size(), 5u);
    for (const float* p : v)
        EXPECT_EQ(p, pointerFor(7));
    v.push_back(v[4]);  // grows again, from a heap element
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[5], pointerFor(7));
}

TEST(InlineVector, AFailedGrowthThrowsAndLeavesTheContents)
{
    List v;
    v.assign(2, pointerFor(1));
    const float* const* first = v.data();
    EXPECT_THROW(v.assign(size_t{1} << 33, pointerFor(2)), std::bad_alloc);
    EXPECT_THROW(v.resize(size_t{1} << 33), std::bad_alloc);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.data(), first);
    EXPECT_EQ(v[0], pointerFor(1));
    EXPECT_EQ(v[1], pointerFor(1));
}
