#pragma once
// What the editor's windows show, read from their pixels by tests that
// watch another program's windows (a host's): the lit parts of a mixer
// window's level meters and the labels of the main window's status row,
// and what they must show while a host plays and stops.
#include "DisplayWindows.h"

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <cstdint>

#include <gtest/gtest.h>
#include <vector>

namespace taviro::test {

// Pixels of level meters lit (the bright green and yellow of the meter's on
// image) in RGB rows.
inline int litMeterPixels(const std::vector<uint8_t>& rgb)
{
    int lit = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        lit += rgb[i + 1] > 150 && rgb[i + 2] < 100;
    return lit;
}

// The status row of an editor: its rows below the canvas, and the pixels of
// label 1 (the processing load) and label 3 (messages and the play state)
// where the row's proportions (3, 1, 1, 2) put them.
struct StatusRowPixels {
    std::vector<uint8_t> label1, label3;
    // Label 1 holds text: pixels far from the row's ground (its commonest
    // colour; hosts' themes give it light or dark).
    bool label1Written = false;

    StatusRowPixels(const std::vector<uint8_t>& rgb, int width, int height)
    {
        if (width < 400 || height < 40 || rgb.size() < std::size_t(width) * std::size_t(height) * 3)
            return;
        auto at = [&](int x, int y) { return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3; };
        const int x = width * 7 / 8;
        auto canvas = [&](int y) { return rgb[at(x, y)] == 34 && rgb[at(x, y) + 1] == 38 && rgb[at(x, y) + 2] == 46; };
        int top = height - 1;
        while (top > height - 40 && !canvas(top))
            --top;
        ++top;
        auto cut = [&](int from, int to) {
            std::vector<uint8_t> out;
            for (int y = top; y < height; ++y)
                out.insert(out.end(), rgb.begin() + long(at(from, y)), rgb.begin() + long(at(to, y)));
            return out;
        };
        label1 = cut(width * 17 / 40, width * 9 / 16);
        label3 = cut(width * 7 / 10, width * 79 / 80);
        std::map<uint32_t, int> colours;
        for (std::size_t i = 0; i + 2 < label1.size(); i += 3)
            ++colours[uint32_t(label1[i]) << 16 | uint32_t(label1[i + 1]) << 8 | label1[i + 2]];
        if (colours.empty())
            return;
        const uint32_t ground =
            std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        int ink = 0;
        for (std::size_t i = 0; i + 2 < label1.size(); i += 3) {
            const int distance = std::abs(int(label1[i]) - int(ground >> 16)) +
                                 std::abs(int(label1[i + 1]) - int(ground >> 8 & 0xff)) +
                                 std::abs(int(label1[i + 2]) - int(ground & 0xff));
            ink += distance > 120;
        }
        label1Written = ink >= 10;
    }
};

// The host's transport played, then stopped, a stereo mixer's window open
// on what the host plays: before, the meters are dark; while it plays they
// light (within 15 s), the status row shows the processing load and its
// play state changes; once it stops they go wholly dark (within 2.5 s) and
// the play state reads as before (the fall counts from when the row shows
// the stop, the key press at the earliest). row(name) reads the status row
// and litPixels(name) counts the meters' lit pixels, each keeping a
// screenshot under name when one is given.
inline void expectTheEditorToFollowPlayAndStop(const std::function<void()>& play, const std::function<void()>& stop,
                                               const std::function<StatusRowPixels(const std::string&)>& row,
                                               const std::function<int(const std::string&)>& litPixels,
                                               const std::function<std::string()>& details)
{
    const StatusRowPixels before = row("stopped");
    EXPECT_EQ(litPixels({}), 0) << "the meters were lit before the host played";

    play();
    const bool lights = waitUntil(std::chrono::seconds(15), [&] { return litPixels({}) > 100; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const StatusRowPixels playing = row("playing");
    litPixels("mixer-playing");
    EXPECT_TRUE(lights) << "the mixer's meters stayed dark while the host played" << details();
    EXPECT_TRUE(playing.label1Written) << "no processing load shown while the host played";
    EXPECT_TRUE(playing.label3 != before.label3) << "the play state did not change when the host played";

    stop();
    // The fall counts from the stop as the plug-in heard it: a loaded
    // host may act on the stop key seconds after it was pressed.
    auto stopped = std::chrono::steady_clock::now();
    bool heardStopped = false;
    const bool dark = waitUntil(std::chrono::seconds(20), [&] {
        if (!heardStopped && row({}).label3 == before.label3) {
            heardStopped = true;
            stopped = std::max(stopped, std::chrono::steady_clock::now());
        }
        return litPixels({}) == 0;
    });
    const double fell = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const StatusRowPixels after = row("stopped-again");
    litPixels("mixer-stopped");
    EXPECT_TRUE(dark) << "the mixer's meters stayed lit after the host stopped";
    // As fast in every host, blocks coming or not, the host's idle quick
    // or slow: the meters' own second of hold, and the stop's way there.
    EXPECT_LE(fell, 2.5) << "the meters fell " << fell << " s after the stop" << details();
    EXPECT_TRUE(after.label3 == before.label3) << "the play state after the stop is not the one before the start";
}

}  // namespace taviro::test
