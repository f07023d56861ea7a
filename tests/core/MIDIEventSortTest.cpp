/*
 * Compares sortMIDIByOffset with std::stable_sort on copies of the same events, over five input
 * shapes and sizes from 0 to 4097. Each event carries its input position in its two data bytes, so
 * two events swapped at one offset show up as a data mismatch even where the offsets agree. The
 * random generator has a fixed seed, so each run sorts the same sequences.
 */
#include "core/MIDIEventSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace taviro;

namespace {

// Events with the given offsets; data1 numbers them so that the order of
// events at one offset shows.
std::vector<MIDIEvent> events(const std::vector<int32_t>& offsets)
{
    std::vector<MIDIEvent> v;
    for (size_t i = 0; i < offsets.size(); ++i) {
        MIDIEvent e;
        e.status = 0x90;
        // The position is split into two 7-bit halves, the low one first: event 300 gets data1 44
        // and data2 2. That numbers 16384 events without a repeat, more than the largest size used
        // here.
        e.data1 = static_cast<uint8_t>(i & 0x7F);
        e.data2 = static_cast<uint8_t>((i >> 7) & 0x7F);
        e.sampleOffset = offsets[i];
        v.push_back(e);
    }
    return v;
}

}  // namespace

TEST(MIDIEventSort, MatchesAStableSortForEveryShapeAndSize)
{
    std::mt19937 random(7);
    enum Shape { shuffled, fewOffsets, orderedRuns, reversed, ordered };
    for (Shape shape : {shuffled, fewOffsets, orderedRuns, reversed, ordered}) {
        for (size_t n : {0u, 1u, 2u, 31u, 128u, 129u, 200u, 1000u, 4097u}) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " n " << n);
            std::vector<int32_t> offsets(n);
            for (size_t i = 0; i < n; ++i) {
                switch (shape) {
                case shuffled: offsets[i] = static_cast<int32_t>(random() % 512); break;
                case fewOffsets: offsets[i] = static_cast<int32_t>(random() % 3); break;
                case orderedRuns: offsets[i] = static_cast<int32_t>(i % 97); break;  // merged inputs
                case reversed: offsets[i] = static_cast<int32_t>(n - i); break;
                // Halving puts events in pairs at one offset, so even input already in order has
                // ties to keep.
                case ordered: offsets[i] = static_cast<int32_t>(i / 2); break;
                }
            }
            std::vector<MIDIEvent> got = events(offsets);
            std::vector<MIDIEvent> want = got;
            std::stable_sort(want.begin(), want.end(),
                             [](const MIDIEvent& a, const MIDIEvent& b) { return a.sampleOffset < b.sampleOffset; });
            sortMIDIByOffset(got);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(got[i].sampleOffset, want[i].sampleOffset) << i;
                ASSERT_EQ(got[i].data1, want[i].data1) << i;
                ASSERT_EQ(got[i].data2, want[i].data2) << i;
            }
        }
    }
}
