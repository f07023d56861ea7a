#include "core/MIDIEventSort.h"

#include <algorithm>
#include <cstddef>

namespace taviro {
namespace {

// Events mostly arrive in order or as a few ordered runs: insertion sort is
// in place and linear then.
void insertionSort(MIDIEvent* first, MIDIEvent* last)
{
    for (MIDIEvent* i = first + 1; i < last; ++i) {
        if ((i - 1)->sampleOffset <= i->sampleOffset)
            continue;
        const MIDIEvent e = *i;
        MIDIEvent* j = i;
        while (j > first && (j - 1)->sampleOffset > e.sampleOffset) {
            *j = *(j - 1);
            --j;
        }
        *j = e;
    }
}

bool earlier(const MIDIEvent& a, const MIDIEvent& b) { return a.sampleOffset < b.sampleOffset; }

// Stable merge of the ordered runs [first, middle) and [middle, last)
// without a buffer (by rotations), where std::inplace_merge would ask for
// memory. At a tie the left run's events stay first.
void mergeInPlace(MIDIEvent* first, MIDIEvent* middle, MIDIEvent* last)
{
    while (first < middle && middle < last) {
        if (!earlier(*middle, *(middle - 1)))
            return;
        if (middle - first == 1) {
            std::rotate(first, middle, std::lower_bound(middle, last, *first, earlier));
            return;
        }
        if (last - middle == 1) {
            std::rotate(std::upper_bound(first, middle, *middle, earlier), middle, last);
            return;
        }
        MIDIEvent* leftCut;
        MIDIEvent* rightCut;
        if (middle - first > last - middle) {
            leftCut = first + (middle - first) / 2;
            rightCut = std::lower_bound(middle, last, *leftCut, earlier);
        } else {
            rightCut = middle + (last - middle) / 2;
            leftCut = std::upper_bound(first, middle, *rightCut, earlier);
        }
        MIDIEvent* newMiddle = std::rotate(leftCut, middle, rightCut);
        // The smaller side by recursion, the larger one by the loop.
        if (newMiddle - first < last - newMiddle) {
            mergeInPlace(first, leftCut, newMiddle);
            first = newMiddle;
            middle = rightCut;
        } else {
            mergeInPlace(newMiddle, rightCut, last);
            last = newMiddle;
            middle = leftCut;
        }
    }
}

}  // namespace

void sortMIDIByOffset(std::vector<MIDIEvent>& events)
{
    const size_t n = events.size();
    if (n < 2)
        return;
    MIDIEvent* data = events.data();
    constexpr size_t run = 32;
    if (n <= 4 * run) {
        insertionSort(data, data + n);
        return;
    }
    for (size_t i = 0; i < n; i += run)
        insertionSort(data + i, data + std::min(n, i + run));
    for (size_t width = run; width < n; width *= 2)
        for (size_t i = 0; i + width < n; i += 2 * width)
            mergeInPlace(data + i, data + i + width, data + std::min(n, i + 2 * width));
}

}  // namespace taviro
