// The channel activity record: marked on the audio thread, taken by a
// display on another (also run under ThreadSanitizer).
#include "core/ModletTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace taviro;

namespace {

MIDIEvent event(uint8_t status)
{
    MIDIEvent e;
    e.status = status;
    return e;
}

std::vector<int> litChannels(const bool flags[16])
{
    std::vector<int> lit;
    for (int c = 0; c < 16; ++c)
        if (flags[c])
            lit.push_back(c + 1);
    return lit;
}

}  // namespace

TEST(MIDIChannelActivity, MarksTheChannelOfEachEvent)
{
    struct Case {
        std::vector<uint8_t> statuses;
        std::vector<int> channels;
    };
    const Case cases[] = {
        {{}, {}},
        {{0x99}, {10}},
        {{0xF8}, {1}},
        {{0xF0, 0xFF, 0x45}, {1}},
        {{0x80, 0x9F, 0xEF, 0xB3}, {1, 4, 16}},
        // The top status byte of each kind: channel 16 for the channel
        // messages, channel 1 for the system ones and a stray data byte.
        {{0x8F}, {16}},
        {{0x9F}, {16}},
        {{0xAF}, {16}},
        {{0xBF}, {16}},
        {{0xCF}, {16}},
        {{0xDF}, {16}},
        {{0xEF}, {16}},
        {{0xFF}, {1}},
        {{0x7F}, {1}},
        {{0xE0}, {1}},
    };
    for (const Case& c : cases) {
        MIDIChannelActivity a;
        std::vector<MIDIEvent> events;
        for (uint8_t s : c.statuses)
            events.push_back(event(s));
        markMIDIChannelsUsed(a, events);
        bool out[16] = {};
        ASSERT_TRUE(takeMIDIChannelsUsed(a, out)) << c.statuses.size();
        EXPECT_EQ(litChannels(out), c.channels);
        for (uint8_t f : a.channelUsed)
            EXPECT_EQ(f, 0);
    }
}

TEST(MIDIChannelActivity, FlagsAccumulateUntilTakenAndTakeTwiceReportsNothing)
{
    MIDIChannelActivity a;
    bool out[16] = {};
    EXPECT_FALSE(takeMIDIChannelsUsed(a, out));
    const std::vector<MIDIEvent> first{event(0x92)}, second{event(0xC5)};
    markMIDIChannelsUsed(a, first);
    markMIDIChannelsUsed(a, second);
    markMIDIChannelsUsed(a, {});
    ASSERT_TRUE(takeMIDIChannelsUsed(a, out));
    EXPECT_EQ(litChannels(out), (std::vector<int>{3, 6}));
    bool untouched[16];
    for (bool& f : untouched)
        f = true;
    EXPECT_FALSE(takeMIDIChannelsUsed(a, untouched));
    EXPECT_EQ(litChannels(untouched).size(), 16u);
}

TEST(MIDIChannelActivity, AudioThreadMarksWhileADisplayTakes)
{
    MIDIChannelActivity a;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<MIDIEvent> block(1);
        for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            block[0].status = static_cast<uint8_t>(0x90 | (n & 0x0F));
            markMIDIChannelsUsed(a, block);
        }
    });
    bool seen[16] = {};
    int takes = 0;
    while (takes < 2000) {
        bool out[16];
        if (takeMIDIChannelsUsed(a, out)) {
            ++takes;
            for (int c = 0; c < 16; ++c)
                seen[c] = seen[c] || out[c];
        }
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_relaxed);
    audio.join();
    EXPECT_EQ(litChannels(seen).size(), 16u);
}
