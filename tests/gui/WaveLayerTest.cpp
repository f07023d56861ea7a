// The waveform layer draws a known file (made by sox) at several scales:
// the drawn columns are checked against peaks computed here from the
// samples, and the scale, gain and degenerate sizes behave.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"

#include "base/Log.h"
#include "gui/timeline/TLLayerWave.h"
#include "media/AudioFileLibrary.h"
#include "media/TxAudioFile.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

struct Host : TLLayerWaveParent {
    int extentCalls = 0, refreshes = 0, captured = 0;
    bool resizeCursor = false;
    std::vector<std::pair<int, int>> regions;
    void extentChanged() override { ++extentCalls; }
    void captureMouse() override { ++captured; }
    void releaseMouse() override { --captured; }
    void setCursor(const wxCursor& c) override { resizeCursor = c.IsOk(); }
    void regionChanged(int first, int last) override { regions.emplace_back(first, last); }
    void refresh() override { ++refreshes; }
};

// A sound of its own, with as many channels and frames as asked.
struct Samples : AudioDataProvider {
    std::vector<std::vector<float>> channels;
    uint32_t getFrameCount() override { return channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size()); }
    uint32_t getChannelCount() override { return static_cast<uint32_t>(channels.size()); }
    float* getChannelData(uint32_t c) override { return channels[c].data(); }
};

// The two values of a range of samples: the extreme that comes first,
// then the other.
std::pair<float, float> ordered(const float* s, size_t n)
{
    size_t lo = 0, hi = 0;
    for (size_t i = 1; i < n; ++i) {
        if (s[i] < s[lo])
            lo = i;
        if (s[i] > s[hi])
            hi = i;
    }
    return hi > lo ? std::make_pair(s[lo], s[hi]) : std::make_pair(s[hi], s[lo]);
}

float asByte(float v) { return std::floor(std::clamp(v, -1.0f, 1.0f) * 127.0f + 0.5f) / 127.0f; }

// The drawn value of column i of channel 0 (first or second point).
double drawn(const TLLayerWave& layer, size_t i, int which, double halfLane, int originY)
{
    return (layer.channelPoints(0)[2 * i + which].second - originY) / -halfLane / layer.gain();
}

TEST(WaveLayer, DrawsAKnownFileFromItsPeakBlocksAtSeveralScales)
{
    TempDir folder;
    const std::string path = folder.path + "/known.wav";
    const std::string cmd = "sox -r 44100 -n -c 1 -b 32 -e floating-point '" + path +
                            "' synth 32000s sine 50-3000 vol 0.9 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    VUDA::Factory::getInstance()->load();
    ASSERT_TRUE(VUDA::Factory::getInstance()->isSndfileLoaded());
    TxAudioFile file(path);
    ASSERT_EQ(file.read(), 0);
    ASSERT_EQ(file.getFrameCount(), 32000u);
    const float* s = file.getChannelData(0);

    Host host;
    TLLayerWave layer(&host, false);
    layer.setAudioDataProvider(&file);
    int width = 0, height = -1;
    layer.getExtent(&width, &height);
    EXPECT_EQ(width, 1010) << "32000 frames at 32 frames per pixel";
    EXPECT_EQ(height, 0);
    EXPECT_GE(host.extentCalls, 1);

    wxBitmap bitmap(600, 200);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    const double half = 100.0;
    const int originY = 100;
    auto paint = [&](int scroll) {
        dc.Clear();
        dc.SetPen(*wxBLACK_PEN);
        layer.draw(dc, wxRect(0, 0, 600, 200), scroll);
    };

    // One block per column: the stored bytes in their order.
    paint(100);
    ASSERT_EQ(layer.channelPoints(0).size(), 2u * 590);
    for (size_t i = 0; i < 590; i += 7) {
        const auto [first, second] = ordered(s + (100 + i) * 32, 32);
        EXPECT_NEAR(drawn(layer, i, 0, half, originY), asByte(first), 1e-6) << i;
        EXPECT_NEAR(drawn(layer, i, 1, half, originY), asByte(second), 1e-6) << i;
        EXPECT_DOUBLE_EQ(layer.channelPoints(0)[2 * i].first, i + 5.0);
    }
    const wxImage shot = bitmap.ConvertToImage();
    int inked = 0;
    for (int x = 5; x < 595; ++x)
        for (int y = 0; y < 200; ++y)
            if (shot.GetRed(x, y) < 60 && shot.GetBlue(x, y) < 60) {
                ++inked;
                break;
            }
    EXPECT_GT(inked, 580) << "every column of the plot holds ink";
    shot.SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/wave-layer-32.png", wxBITMAP_TYPE_PNG);

    // Four blocks per column: the smallest and the largest of their bytes.
    layer.keyDown('-');
    layer.keyDown('-');
    ASSERT_EQ(layer.framesPerPixel(), 128u);
    layer.getExtent(&width, &height);
    EXPECT_EQ(width, 250 + 10);
    paint(0);
    const size_t coarse = layer.channelPoints(0).size() / 2;
    EXPECT_EQ(coarse, 249u) << "the columns stop before the last whole group of blocks";
    for (size_t i = 0; i < coarse; i += 5) {
        float lo = 1.0f, hi = -1.0f;
        for (int b = 0; b < 4; ++b) {
            const auto [first, second] = ordered(s + (i * 4 + b) * 32, 32);
            lo = std::min({lo, asByte(first), asByte(second)});
            hi = std::max({hi, asByte(first), asByte(second)});
        }
        EXPECT_NEAR(drawn(layer, i, 0, half, originY), lo, 1e-6) << i;
        EXPECT_NEAR(drawn(layer, i, 1, half, originY), hi, 1e-6) << i;
    }
    bitmap.ConvertToImage().SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/wave-layer-128.png", wxBITMAP_TYPE_PNG);

    // Fewer frames than a block per column: the samples themselves.
    for (int i = 0; i < 4; ++i)
        layer.keyDown('+');
    ASSERT_EQ(layer.framesPerPixel(), 8u);
    paint(1000);
    ASSERT_EQ(layer.channelPoints(0).size(), 2u * 590);
    for (size_t i = 0; i < 590; i += 11) {
        const auto [first, second] = ordered(s + (1000 + i) * 8, 8);
        EXPECT_NEAR(drawn(layer, i, 0, half, originY), first, 1e-5) << i;
        EXPECT_NEAR(drawn(layer, i, 1, half, originY), second, 1e-5) << i;
    }

    // The gain multiplies the drawing, never the scale.
    layer.setModifiers(TLModifier::command);
    for (int i = 0; i < 40; ++i)
        layer.mouseWheelUp(0, 0);
    EXPECT_EQ(layer.gain(), 32u);
    EXPECT_EQ(layer.framesPerPixel(), 8u);
    for (int i = 0; i < 40; ++i)
        layer.mouseWheelDown(0, 0);
    EXPECT_EQ(layer.gain(), 1u);
    layer.setModifiers(0);
    dc.SelectObject(wxNullBitmap);
}

TEST(WavePeakModels, ViewsOfOneSoundShareARecordThatOutlivesItsHoldersAndFollowsNewData)
{
    Host host;
    Samples sound;
    sound.channels.assign(2, std::vector<float>(100, 0.5f));
    const PeaksModel* shared = nullptr;
    {
        TLLayerWave first(&host, false), second(&host, false);
        first.setAudioDataProvider(&sound);
        second.setAudioDataProvider(&sound);
        shared = first.peaksModel(0);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(second.peaksModel(0), shared);
        EXPECT_NE(first.peaksModel(1), shared);
        EXPECT_EQ(sound.peaksModelHolders(0), 2);
        EXPECT_EQ(shared->blockCount, 3u);
        EXPECT_EQ(shared->remainder, 4);
        EXPECT_EQ(shared->peaks, (std::vector<int8_t>(6, 64)));

        // A change: both views let go, the record is refilled in place and
        // both take it again.
        std::fill(sound.channels[0].begin(), sound.channels[0].end(), -2.0f);
        sound.notifyDataReplaced();
        EXPECT_EQ(first.peaksModel(0), shared);
        EXPECT_EQ(sound.peaksModelHolders(0), 2);
        EXPECT_EQ(shared->peaks, (std::vector<int8_t>(6, -127)));
        second.setAudioDataProvider(nullptr);
        EXPECT_EQ(sound.peaksModelHolders(0), 1);
    }
    // The last holder gone, the record stays idle until asked for again.
    EXPECT_EQ(sound.peaksModelHolders(0), 0);
    EXPECT_EQ(sound.peaksModelHolders(1), 0);
    sound.channels[0].assign(20, 0.25f);
    const PeaksModel* again = sound.getPeaksModel(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->blockCount, 0u) << "fewer than 32 frames make no block";
    EXPECT_TRUE(again->peaks.empty());
    EXPECT_EQ(again->remainder, 20);
    sound.releasePeaksModel(0);

    std::vector<std::string> lines;
    Log::setCapture([&](const std::string& l) { lines.push_back(l); });
    sound.releasePeaksModel(7);
    sound.releasePeaksModel(0);
    Log::setCapture({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("E:"), std::string::npos);
    EXPECT_NE(lines[0].find("invalid channel request: 7"), std::string::npos);
    EXPECT_NE(lines[1].find("ref count is below 0"), std::string::npos);
    EXPECT_EQ(sound.peaksModelHolders(0), 0);
    EXPECT_EQ(sound.peaksModelHolders(7), 0);
}

TEST(WaveLayer, ScaleStopsAtItsLimitsAndNothingDividesByZero)
{
    Host host;
    Samples sound;
    sound.channels.assign(2, std::vector<float>(32000, 0.25f));
    TLLayerWave layer(&host, true);
    layer.keyDown('+');
    EXPECT_EQ(layer.framesPerPixel(), 32u) << "without data the scale stays";
    layer.setAudioDataProvider(&sound);
    for (int i = 0; i < 10; ++i)
        layer.keyDown('+');
    EXPECT_EQ(layer.framesPerPixel(), 1u);
    for (int i = 0; i < 30; ++i)
        layer.keyDown(WXK_NUMPAD_SUBTRACT);
    EXPECT_EQ(layer.framesPerPixel(), 131072u);
    EXPECT_TRUE(layer.needsRedraw());

    wxBitmap bitmap(64, 64);
    wxMemoryDC dc(bitmap);
    for (const wxRect& area : {wxRect(0, 0, 0, 0), wxRect(0, 0, 1, 1), wxRect(0, 0, 10, 1), wxRect(0, 0, 1, 64)}) {
        layer.draw(dc, area, 0);
        EXPECT_FALSE(layer.needsRedraw());
    }
    for (int i = 0; i < 12; ++i)
        layer.keyDown('=');
    layer.setRegion(0.5, 0.25);
    EXPECT_DOUBLE_EQ(layer.regionStart(), 0.25);
    layer.draw(dc, wxRect(0, 0, 64, 64), 0);
    EXPECT_EQ(layer.channelPoints(1).size(), 2u * 54);
    EXPECT_NEAR(layer.channelPoints(1)[0].second, 32.0 / 127.0 * -16.0 + 48, 1e-6) << "lane 1's centre line is at 48";

    // Empty sounds and sounds without channels.
    Samples none, silent;
    silent.channels.assign(1, {});
    for (Samples* p : {&none, &silent}) {
        layer.setAudioDataProvider(p);
        int width = -1, height = -1;
        layer.getExtent(&width, &height);
        EXPECT_EQ(width, 10);
        layer.draw(dc, wxRect(0, 0, 64, 64), 0);
        layer.draw(dc, wxRect(0, 0, 1, 0), 5);
        int x = -1, y = -1;
        layer.getFocusPosition(&x, &y);
        EXPECT_EQ(x, 5);
    }
    {
        auto gone = std::make_unique<Samples>();
        gone->channels.assign(1, std::vector<float>(100, 0.0f));
        layer.setAudioDataProvider(gone.get());
        EXPECT_TRUE(layer.hasData());
    }
    EXPECT_FALSE(layer.hasData()) << "a provider that goes away leaves the layer without data";
    layer.draw(dc, wxRect(0, 0, 64, 64), 0);
    dc.SelectObject(wxNullBitmap);
}

// Play and record positions as fractions of the sound.
struct Positions : AudioContextProvider {
    std::vector<float> values;
    uint32_t getValueCount() override { return static_cast<uint32_t>(values.size()); }
    float getValue(uint32_t i) override { return values[i]; }
};

// One channel of 32000 frames drawn whole: 1000 columns at 32 frames per
// pixel, fraction f at window x = 1000 f + 5.
struct RegionFixture {
    Host host;
    Samples sound;
    TLLayerWave layer{&host, true};
    wxBitmap bitmap{1010, 100};
    wxMemoryDC dc{bitmap};
    RegionFixture()
    {
        sound.channels.assign(1, std::vector<float>(32000, 0.0f));
        layer.setAudioDataProvider(&sound);
        draw();
    }
    ~RegionFixture() { dc.SelectObject(wxNullBitmap); }
    void draw(int width = 1010)
    {
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        layer.draw(dc, wxRect(0, 0, width, 100), 0);
    }
    void press(int x, uint8_t modifiers = 0)
    {
        layer.setModifiers(modifiers);
        layer.mouseDown(x, 50);
    }
    void move(int x) { layer.mouseMovedTo(x, 50); }
    void release(int x) { layer.mouseUp(x, 50); }
};

TEST(WaveLayerRegion, AShiftDragCreatesARegionInEitherDirection)
{
    struct Case {
        const char* name;
        int press;
        std::vector<int> moves;
        int release;
        double start, end;
    };
    const Case cases[] = {
        {"left to right", 205, {305, 505}, 605, 0.2, 0.6},
        {"right to left, no steps", 805, {}, 205, 0.2, 0.8},
        {"right to left through steps", 805, {605, 305}, 205, 0.2, 0.8},
        {"across the press point", 505, {405, 605}, 705, 0.5, 0.7},
    };
    for (const Case& c : cases) {
        RegionFixture f;
        f.press(c.press, TLModifier::shift);
        EXPECT_TRUE(f.layer.creatingRegion()) << c.name;
        EXPECT_TRUE(f.host.resizeCursor);
        for (int x : c.moves)
            f.move(x);
        EXPECT_TRUE(f.host.regions.empty()) << c.name << ": live reports are off";
        f.release(c.release);
        EXPECT_NEAR(f.layer.regionStart(), c.start, 1e-9) << c.name;
        EXPECT_NEAR(f.layer.regionEnd(), c.end, 1e-9) << c.name;
        ASSERT_EQ(f.host.regions.size(), 1u) << c.name;
        EXPECT_EQ(f.host.regions[0], std::make_pair(static_cast<int>(c.start * 32000),
                                                    static_cast<int>(c.end * 32000) - 1))
            << c.name;
        EXPECT_EQ(f.host.captured, 0) << c.name;
        EXPECT_FALSE(f.host.resizeCursor);
        EXPECT_FALSE(f.layer.creatingRegion());
    }
}

TEST(WaveLayerRegion, AMarkerDraggedPastTheOtherSwapsRolesAndTheRegionStaysOrdered)
{
    RegionFixture f;
    f.layer.setLiveRegionReports(true);
    f.layer.setRegion(0.2, 0.4);
    f.draw();
    ASSERT_EQ(f.layer.startMarkerX(), 205);
    ASSERT_EQ(f.layer.endMarkerX(), 405);

    f.press(207);
    EXPECT_TRUE(f.layer.draggingStart());
    EXPECT_TRUE(f.layer.takeFocusRequest());
    EXPECT_EQ(f.host.captured, 1);
    f.move(305);
    EXPECT_NEAR(f.layer.regionStart(), 0.3, 1e-9) << "the marker moves by the pointer's steps";
    f.move(505);
    EXPECT_FALSE(f.layer.draggingStart());
    EXPECT_TRUE(f.layer.draggingEnd()) << "past the end, the end marker follows the pointer";
    EXPECT_NEAR(f.layer.regionStart(), 0.4, 1e-9);
    EXPECT_NEAR(f.layer.regionEnd(), 0.5, 1e-9);
    f.move(605);
    EXPECT_NEAR(f.layer.regionEnd(), 0.6, 1e-9);
    EXPECT_EQ(f.host.regions.size(), 3u) << "a report on every step";
    f.release(605);
    EXPECT_FALSE(f.layer.draggingStart() || f.layer.draggingEnd());
    EXPECT_EQ(f.host.captured, 0);
    ASSERT_EQ(f.host.regions.size(), 4u);
    EXPECT_EQ(f.host.regions.back(), std::make_pair(12800, 19199));

    // Nothing is grabbed any more: a move only sets the cursor.
    f.draw();
    f.layer.setModifiers(0);
    f.move(100);
    EXPECT_FALSE(f.host.resizeCursor);
    f.move(f.layer.endMarkerX() + 4);
    EXPECT_TRUE(f.host.resizeCursor);
    EXPECT_NEAR(f.layer.regionEnd(), 0.6, 1e-9);
    EXPECT_EQ(f.host.regions.size(), 4u);
}

TEST(WaveLayerRegion, MarkersDraggedToTheEdgesReportTheFirstAndTheLastFrame)
{
    RegionFixture f;
    f.layer.setRegion(0.2, 0.4);
    f.draw();
    f.press(205);
    f.move(-300);
    f.release(-400);
    EXPECT_DOUBLE_EQ(f.layer.regionStart(), 0.0);
    ASSERT_EQ(f.host.regions.size(), 1u) << "without live reports the host hears only the release";
    EXPECT_EQ(f.host.regions.back().first, 0);

    f.draw();
    f.press(405);
    EXPECT_TRUE(f.layer.draggingEnd());
    f.move(1500);
    f.release(2000);
    EXPECT_DOUBLE_EQ(f.layer.regionEnd(), 1.0);
    EXPECT_EQ(f.host.regions.back(), std::make_pair(0, 31999));

    // A press away from both markers grabs nothing.
    f.draw();
    f.press(500);
    f.release(600);
    EXPECT_EQ(f.host.regions.size(), 2u);
    EXPECT_EQ(f.host.captured, 0);
}

TEST(WaveLayerRegion, PlayPositionsShowTheFirstTwoAndContextChangesRefresh)
{
    RegionFixture f;
    Positions context;
    context.values = {0.25f, 0.5f, 0.75f};
    f.layer.setAudioContextProvider(&context);
    f.draw();
    ASSERT_EQ(f.layer.playMarkerX(), (std::vector<int>{255, 505}));
    const wxImage shot = f.bitmap.ConvertToImage();
    EXPECT_EQ(wxColour(shot.GetRed(255, 30), shot.GetGreen(255, 30), shot.GetBlue(255, 30)), wxColour(0, 255, 0));
    EXPECT_EQ(wxColour(shot.GetRed(505, 30), shot.GetGreen(505, 30), shot.GetBlue(505, 30)), wxColour(255, 255, 0));
    EXPECT_NE(shot.GetGreen(755, 30), 255) << "a third position is not drawn";
    shot.SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/wave-layer-context.png", wxBITMAP_TYPE_PNG);

    // A change heard on the GUI thread refreshes at once; one from another
    // thread on the next poll.
    const int before = f.host.refreshes;
    context.notifyContext();
    EXPECT_EQ(f.host.refreshes, before + 1);
    std::thread([&] { context.notifyContext(); }).join();
    EXPECT_EQ(f.host.refreshes, before + 1);
    EXPECT_TRUE(f.layer.pollNotifications());
    EXPECT_EQ(f.host.refreshes, before + 2);
    EXPECT_FALSE(f.layer.pollNotifications());

    // A plot of no columns draws no waveform, only the lines.
    const auto drawnBefore = f.layer.channelPoints(0);
    f.layer.setRegion(0.0, 0.5);
    context.values = {0.0f};
    f.draw(10);
    EXPECT_EQ(f.layer.channelPoints(0), drawnBefore) << "the last polyline is kept";
    EXPECT_EQ(f.layer.startMarkerX(), 5);
    EXPECT_EQ(f.layer.playMarkerX(), std::vector<int>{5});

    // The context provider goes away: the layer forgets it.
    {
        Positions gone;
        gone.values = {0.5f};
        f.layer.setAudioContextProvider(&gone);
    }
    EXPECT_EQ(f.layer.audioContextProvider(), nullptr);
    f.draw();
    EXPECT_TRUE(f.layer.playMarkerX().empty());
}

}  // namespace
}  // namespace taviro::test
