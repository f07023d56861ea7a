#include "ModuleTestSupport.h"
#include "modules/mixing/MixerStereoOut.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

class FakeWindow : public ModuleWindow {
public:
    bool show(bool v) override
    {
        visible = v;
        return true;
    }
    bool isVisible() const override { return visible; }
    void queueParameterUpdate(int) override {}
    void setTitle(const std::string&) override {}
    void refreshPresets() override {}
    bool handleUICommand(const std::string&, const std::string&) override { return false; }
    WindowGeometry getGeometry() const override { return {}; }
    void* getParentWindow() const override { return nullptr; }
    void onGuiIdle(double) override {}
    bool visible = false;
};

class FakeWindows : public ModuleWindowFactory {
public:
    ModuleWindow* createContainer(Modlet*, const WindowGeometry*, void*) override { return new FakeWindow; }
    void openMonitor(Modlet*) override {}
};

}  // namespace

TEST(ChannelMeter, RecordFollowsPeakClipDecayAndOneSecondHold)
{
    TestContext context(44100, 512);
    const DSPInfo& d = *context.getDSPInfo();
    PortMeter m;
    std::vector<float> block(512, 0.1f);
    block[100] = -0.8f;
    block[200] = 0.8f;  // same magnitude later: the first wins
    block[300] = std::nanf("");
    updatePortMeter(m, block.data(), 512, d);
    EXPECT_EQ(m.peakSample, -0.8f);
    EXPECT_GE(m.level, 0.8f);
    EXPECT_EQ(m.maximum, 0.8f);
    EXPECT_EQ(m.heldPeak, 0.8f);
    EXPECT_FALSE(m.clipped);
    EXPECT_TRUE(m.updated);

    std::fill(block.begin(), block.end(), 1.0f);
    updatePortMeter(m, block.data(), 512, d);
    EXPECT_FALSE(m.clipped);  // full scale does not clip
    block[7] = 1.0002f;
    updatePortMeter(m, block.data(), 512, d);
    EXPECT_TRUE(m.clipped);

    // Silence: the level halves every 0.1 s; the hold stays for a second.
    std::fill(block.begin(), block.end(), 0.0f);
    const float peak = m.level;
    updatePortMeter(m, block.data(), 512, d);
    EXPECT_NEAR(m.level, peak * 0.9226786802578489, 1e-6);
    EXPECT_TRUE(m.clipped);  // until a reader takes it
    int blocks = 1;
    while (m.heldPeak > 0.0f && blocks < 1000) {
        updatePortMeter(m, block.data(), 512, d);
        ++blocks;
    }
    // The hold was raised by the clipping block; one second is 86.13 blocks.
    EXPECT_EQ(blocks, 86);
    EXPECT_EQ(m.peakSample, 0.0f);
}

TEST(ChannelMeter, MixerMetersItsOutputsOnlyWhileItsWindowIsShown)
{
    FakeWindows windows;
    services::setModuleWindowFactory(&windows);
    Harness h(44100, 64);
    auto* mixer = h.add<MixerStereoOut>(4, 1);
    h.feedConstant(mixer, 0, 1.0f);
    Harness::set(mixer, Mixer::panId(0), 0.0);
    h.render(mixer, 512);
    EXPECT_FALSE(mixer->outputMeter(0)->updated);

    ASSERT_TRUE(mixer->openGUI(nullptr));
    h.render(mixer, 64);
    EXPECT_TRUE(mixer->outputMeter(0)->updated);
    EXPECT_FLOAT_EQ(mixer->outputMeter(0)->peakSample, 1.0f);
    EXPECT_NEAR(mixer->outputMeter(1)->peakSample, 0.0f, 1e-7);

    mixer->outputMeter(0)->updated = 0;
    mixer->hideGUI();
    h.render(mixer, 64);
    EXPECT_FALSE(mixer->outputMeter(0)->updated);
    mixer->closeGUI();
    services::setModuleWindowFactory(nullptr);
}
