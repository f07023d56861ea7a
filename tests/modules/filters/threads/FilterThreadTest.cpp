#include "ModuleTestSupport.h"
#include "modules/filters/Envelope.h"
#include "modules/filters/FIR.h"
#include "modules/filters/MultitapDelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// Renders blocks of `m` on a thread of its own until stopped; `check`
// looks at each block's first output.
template <class Check>
struct AudioThread {
    AudioThread(Harness& h, Modlet* m, Check check)
        : thread([&h, m, check, this] {
              while (!stop.load()) {
                  const auto out = h.render(m, h.block(), 0);
                  if (!check(out))
                      bad.fetch_add(1);
                  blocks.fetch_add(1);
              }
          })
    {
    }
    ~AudioThread()
    {
        stop = true;
        thread.join();
    }
    void waitBlocks(int n)
    {
        const int target = blocks.load() + n;
        while (blocks.load() < target)
            std::this_thread::yield();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, bad{0};
    std::thread thread;
};

bool allFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

}  // namespace

TEST(FilterThreads, DelayResizesAndClearsWhileTheAudioThreadPlays)
{
    Harness h(48000, 64);
    auto* m = h.add<MultitapDelay>();
    h.feedConstant(m, 0, 0.5f);
    h.feedConstant(m, 1, 100.0f);
    {
        AudioThread audio(h, m, allFinite);
        for (int round = 0; round < 30; ++round) {
            Harness::set(m, MultitapDelay::sizeId, 10.0 + 7.0 * (round % 5));
            m->onNonGuiIdle();
            m->handleOSCMessage("/x/delay_clear", {});
            m->onNonGuiIdle();
            audio.waitBlocks(2);
        }
        EXPECT_EQ(audio.bad.load(), 0);
    }
    // The last size, 10 + 7 × 4 ms at 48 kHz: 1824 samples, a line of 2048.
    EXPECT_EQ(m->lineLength(), 2048u);
}

TEST(FilterThreads, FIRRebuildsWhileTheAudioThreadFilters)
{
    Harness h(48000, 64);
    auto* m = h.add<FIR>();
    h.feedConstant(m, 0, 0.5f);
    // Every table rebuilt is a single coefficient: each block is either
    // silent (the lock busy or the history just cleared) or the input
    // scaled by that coefficient.
    auto check = [](const std::vector<float>& out) {
        for (float v : out)
            if (v != 0.0f && v != 0.5f && v != 0.25f)
                return false;
        return true;
    };
    {
        AudioThread audio(h, m, check);
        Parameter* zeroes = m->getParameter(FIR::zeroesId);
        for (int round = 0; round < 40; ++round) {
            m->setParameter(zeroes, std::string(round % 2 ? "1" : "0.5"));
            m->fireParameterUpdate(zeroes, true);
            deliverModuleCommands(h.context);
            audio.waitBlocks(1);
        }
        EXPECT_EQ(audio.bad.load(), 0);
    }
    EXPECT_EQ(m->coefficients(), std::vector<float>{1.0f});
}

TEST(FilterThreads, EnvelopeEditsAndPresetLoadsWhileTheAudioThreadLooksUp)
{
    Harness h(48000, 64);
    auto* m = h.add<Envelope>(1);
    h.feedConstant(m, 0, 24000.0f);  // 0.5 s
    m->addPoint(0.0, 0.5);
    m->addPoint(1.0, 0.5);
    m->addPreset(false, true);
    auto check = [](const std::vector<float>& out) {
        for (float v : out)
            if (v != 0.5f && v != 0.0f)
                return false;
        return true;
    };
    {
        AudioThread audio(h, m, check);
        for (int round = 0; round < 40; ++round) {
            m->addPoint(0.25, 0.5);
            EXPECT_GE(m->getPoints().size(), 2u);
            m->deletePoint(0.25);
            m->loadPreset(0);
            m->onNonGuiIdle();
            audio.waitBlocks(1);
        }
        EXPECT_EQ(audio.bad.load(), 0);
    }
    EXPECT_EQ(m->getPoints(), (CurvePointMap{{0.0, 0.5}, {1.0, 0.5}}));
}
