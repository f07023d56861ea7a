// Proves that the audio file player allocates nothing on the audio thread
// in the steady state: playing, looping over the end, seeking, stopping and
// starting again, with speed changes, only operator new on this thread is
// counted (the disk thread fills the buffers meanwhile and may allocate).
#include "support/HeapCounter.h"
#include "StreamerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

TEST_F(StreamerEnvironment, PlayingLoopingSeekingAndRestartingAllocateNothingOnTheAudioThread)
{
    Rig rig(2, 44100, 64);
    rig.open(wav("loop.wav", 2, 44100, 30000));
    Harness::setBool(rig.player, AudioFileStreamer::loopMode, true);
    rig.setPlay(true);
    float peak = 0.0f;
    auto blocks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            rig.h.context.pullSample(rig.sink, 0);
            for (size_t k = 0; k < rig.h.block(); ++k)
                peak = std::max(peak, std::abs(rig.player->sampleOutput(0)[k]));
            rig.h.context.advance();
        }
    };
    // Warm-up: every path once, the disk thread's first buffers read.
    blocks(600);
    waitForStreamer();
    peak = 0.0f;

    for (int round = 0; round < 20; ++round) {
        heap::countingHere = true;
        blocks(100);
        heap::countingHere = false;
        // Parameter changes arrive from the GUI thread; waiting for the
        // disk thread keeps underflows out of the counted blocks' story.
        Harness::set(rig.player, AudioFileStreamer::speed, 0.5 + 0.25 * (round % 4));
        if (round % 5 == 2)
            rig.player->setPosition(static_cast<uint64_t>(round) * 1000);
        if (round % 7 == 3) {
            rig.setPlay(false);
            heap::countingHere = true;
            blocks(10);
            heap::countingHere = false;
            rig.setPlay(true);
        }
        waitForStreamer();
    }
    EXPECT_EQ(heap::allocations.load(), 0);
    EXPECT_GT(peak, 0.5f);  // it did play
}
