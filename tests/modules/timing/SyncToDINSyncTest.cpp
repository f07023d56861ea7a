#include "TimingTestSupport.h"
#include "modules/timing/SyncToDINSync.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace taviro;
using namespace taviro::test;

namespace {

struct Level {
    float value;
    size_t length;
};

std::vector<Level> levelsOf(const std::vector<float>& v)
{
    std::vector<Level> out;
    for (float x : v) {
        if (out.empty() || out.back().value != x)
            out.push_back({x, 0});
        ++out.back().length;
    }
    return out;
}

struct PulseCase {
    int rate, block;
    double tempo;
    int pulseAt;          // choice index
    bool override;
    double userLength;
    size_t high, low;     // samples of each pulse and of each gap
};

}  // namespace

TEST(SyncToDINSync, PulsesHaveThePeriodAndDutyOfTheNoteValue)
{
    const PulseCase cases[] = {
        {48000, 512, 120.0, 3, false, 0, 12000, 12000},   // "1/4": a square wave of a quarter note
        {48000, 64, 120.0, 12, false, 0, 500, 500},       // "1/96": 24 pulses a quarter note
        {44100, 1024, 90.0, 3, true, 100, 100, 29300},    // 100-sample pulses once a quarter note
        {96000, 128, 150.0, 7, false, 0, 4800, 4800},     // "1/16"
        {48000, 32, 120.0, 0, true, 5000, 5000, 91000},   // "1/1" with a user length
    };
    for (const PulseCase& c : cases) {
        SCOPED_TRACE("choice " + std::to_string(c.pulseAt) + " block " + std::to_string(c.block));
        TransportAndFollower<SyncToDINSync> rig(c.rate, c.block);
        rig.set(SyncTransport::bpm, c.tempo);
        setAndTell(rig.follower, SyncToDINSync::pulseAtId, c.pulseAt);
        if (c.override) {
            setAndTell(rig.follower, SyncToDINSync::overrideId, 1);
            setAndTell(rig.follower, SyncToDINSync::userLengthId, c.userLength);
        }
        // Stopped: both outputs 0.
        BlockResult stopped = rig.block();
        for (float x : stopped.samples[0])
            ASSERT_EQ(x, 0.0f);
        for (float x : stopped.samples[1])
            ASSERT_EQ(x, 0.0f);
        rig.set(SyncTransport::play, 1);
        std::vector<float> pulse;
        const size_t total = 12 * (c.high + c.low) + 4 * c.block;
        while (pulse.size() < total) {
            BlockResult r = rig.block();
            pulse.insert(pulse.end(), r.samples[0].begin(), r.samples[0].end());
            for (float x : r.samples[1])
                ASSERT_EQ(x, 1.0f);
        }
        std::vector<Level> runs = levelsOf(pulse);
        ASSERT_GT(runs.size(), 12u);
        // The first and last runs are cut by the start and the end of the take.
        for (size_t i = 1; i + 1 < runs.size(); ++i) {
            const size_t expected = runs[i].value == 1.0f ? c.high : c.low;
            EXPECT_LE(std::labs(static_cast<long>(runs[i].length) - static_cast<long>(expected)), 1)
                << "run " << i << " of value " << runs[i].value;
        }
    }
}

TEST(SyncToDINSync, PublishesTheMaximumLengthAndClampsTheUserLength)
{
    TransportAndFollower<SyncToDINSync> rig(48000, 256);
    setAndTell(rig.follower, SyncToDINSync::overrideId, 1);
    setAndTell(rig.follower, SyncToDINSync::userLengthId, 50000);
    rig.set(SyncTransport::play, 1);
    rig.block();
    double maximum = 0, user = 0;
    rig.follower.getParameter(SyncToDINSync::maximumLengthId)->getValue(maximum);
    rig.follower.getParameter(SyncToDINSync::userLengthId)->getValue(user);
    EXPECT_EQ(maximum, 12000.0);
    EXPECT_EQ(user, 12000.0);
}
