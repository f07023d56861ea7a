#include "TimingTestSupport.h"
#include "core/ParameterPool.h"
#include "modules/timing/ParameterModulators.h"

#include <gtest/gtest.h>

#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// A module whose parameters are targets of links: a number of user range
// 0 to 100 (step 1), an integer 0 to 10, a bool, and a choice of four. It
// counts the notifications it gets.
class LinkTarget : public Modlet {
public:
    enum : int { number = 0, integer = 1, flag = 2, choice = 3 };
    LinkTarget()
    {
        setTypeId("com.taviro.test.LinkTarget");
        addParameter(new Parameter(this, number, "Number", ParameterGUIKind::slider, true, 50.0, 0.0, 100.0, 1.0, "",
                                   2, ParameterCurve::linear));
        addParameter(new Parameter(this, integer, "Integer", 5, ParameterGUIKind::slider, true, "", 0, 10,
                                   ParameterCurve::integerSteps));
        addParameter(new Parameter(this, flag, "Flag", false, ParameterGUIKind::checkbox, true,
                                   ParameterCurve::linear));
        auto* c = new Parameter(this, choice, "Choice", ParameterGUIKind::choice, true, 1.0, 0.0, 3.0, 1.0, "", 0,
                                ParameterCurve::linear);
        c->addChoices({"a", "b", "c", "d"});
        addParameter(c);
    }
    void process() override {}
    void parameterChanged(int id, Parameter* p) override
    {
        Modlet::parameterChanged(id, p);
        if (id >= 0)
            ++notified;
    }
    double value(int id)
    {
        double v = 0.0;
        getParameter(id)->getValue(v);
        return v;
    }
    int notified = 0;
};

struct ModulatorRig {
    ModulatorRig(std::vector<float> signal, bool relative) : h(44100, 64)
    {
        if (relative)
            modulator = h.add<ParameterModulatorRelative>(0u, 0);
        else
            modulator = h.add<ParameterModulator>(0u, false);
        source = h.feed(modulator, 0, std::move(signal));
        target = h.add<LinkTarget>();
        for (int id : {LinkTarget::number, LinkTarget::integer, LinkTarget::flag, LinkTarget::choice})
            EXPECT_TRUE(ParameterPool::getInstance()->linkParameters(modulator->getParameter(0),
                                                                     target->getParameter(id), nullptr, true));
        target->notified = 0;
    }
    // One engine block (the modulators without output run after it).
    void block()
    {
        h.context.clock.preClock(h.context.cycle);
        h.context.clock.postClock(h.context.cycle);
        h.context.advance();
    }
    double modulation()
    {
        double v = 0.0;
        modulator->getParameter(0)->getValue(v);
        return v;
    }
    Harness h;
    Modlet* modulator = nullptr;
    SignalSource* source = nullptr;
    LinkTarget* target = nullptr;
};

std::vector<float> blockOf(float value, std::initializer_list<std::pair<int, float>> at = {})
{
    std::vector<float> b(64, value);
    for (auto [i, v] : at)
        b[static_cast<size_t>(i)] = v;
    return b;
}

}  // namespace

TEST(ParameterModulator, TheBlockMaximumReachesLinkedParametersThroughThePool)
{
    struct Case {
        std::vector<float> block;
        double modulation, number, integer;
        bool flag;
    };
    const Case cases[] = {
        {blockOf(0.25f, {{17, 0.75f}}), 0.75, 87.5, 9, true},
        {blockOf(3.0f), 1.0, 100.0, 10, true},
        {blockOf(-5.0f), -1.0, 0.0, 0, false},
        {blockOf(0.0f), 0.0, 50.0, 5, true},
        {blockOf(std::nanf("")), -1.0, 0.0, 0, false},
    };
    for (const Case& c : cases) {
        ModulatorRig rig(c.block, false);
        // A first block that sets something else, so that every case propagates.
        rig.source->signal.insert(rig.source->signal.begin(), 64, 0.5f);
        rig.block();
        rig.block();
        EXPECT_DOUBLE_EQ(rig.modulation(), c.modulation);
        EXPECT_DOUBLE_EQ(rig.target->value(LinkTarget::number), c.number) << c.block[0];
        EXPECT_DOUBLE_EQ(rig.target->value(LinkTarget::integer), c.integer) << c.block[0];
        EXPECT_EQ(rig.target->value(LinkTarget::flag) != 0.0, c.flag) << c.block[0];
    }
}

TEST(ParameterModulator, PropagatesOnlyWhenTheLimitedMaximumChanges)
{
    std::vector<float> signal(64 * 2, 0.0f);     // two silent blocks: nothing (the last value is 0)
    signal.insert(signal.end(), 64 * 3, 0.4f);  // steady: once
    signal.insert(signal.end(), 64 * 2, 7.0f);  // above the user range: once, at 1
    signal.insert(signal.end(), 64, 9.0f);      // still 1 after limiting: nothing
    ModulatorRig rig(signal, false);
    const int expected[] = {0, 0, 4, 4, 4, 8, 8, 8};
    for (int b = 0; b < 8; ++b) {
        rig.block();
        EXPECT_EQ(rig.target->notified, expected[b]) << "block " << b;
    }
    // Muted, it pulls nothing and changes nothing.
    rig.modulator->setProcessingMode(ProcessingMode::mute, false);
    rig.source->signal.assign(64 * 20, -1.0f);
    rig.source->position = 0;
    rig.block();
    EXPECT_EQ(rig.source->position, 0u);
    EXPECT_DOUBLE_EQ(rig.modulation(), 1.0);
}

TEST(ParameterModulator, TheTriggerVariantTakesTheInputAtTheLastTrigger)
{
    struct Case {
        std::vector<float> trigger;
        bool propagates;
        double modulation;
    };
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; ++i)
        ramp[static_cast<size_t>(i)] = static_cast<float>(i) / 100.0f;
    const Case cases[] = {
        {blockOf(0.0f, {{10, 1.0f}, {20, 1.0f}}), true, 0.2},
        {blockOf(0.0f, {{12, 1.5f}}), true, 0.12},
        {blockOf(0.0f, {{12, 0.99f}, {13, 2.0f}, {14, -1.0f}}), false, 0.0},
        {blockOf(0.0f), false, 0.0},
    };
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* m = h.add<ParameterModulator>(1u, true);
        h.feed(m, 0, ramp);
        h.feed(m, 1, c.trigger);
        auto* target = h.add<LinkTarget>();
        ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(m->getParameter(0),
                                                                 target->getParameter(LinkTarget::number), nullptr,
                                                                 true));
        target->notified = 0;
        const std::vector<float> through = h.render(m, 64, 0);
        EXPECT_EQ(through, ramp);
        EXPECT_EQ(target->notified, c.propagates ? 1 : 0);
        double v = -9.0;
        m->getParameter(0)->getValue(v);
        EXPECT_NEAR(v, c.modulation, 1e-6);
    }
    // The same triggered value twice propagates twice.
    Harness h(44100, 64);
    auto* m = h.add<ParameterModulator>(0u, true);
    h.feed(m, 0, {}, 0.5f);
    h.feed(m, 1, {}, 1.0f);
    auto* target = h.add<LinkTarget>();
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(m->getParameter(0),
                                                             target->getParameter(LinkTarget::number), nullptr, true));
    target->notified = 0;
    for (int b = 0; b < 2; ++b) {
        h.context.clock.postClock(h.context.cycle);
        h.context.advance();
    }
    EXPECT_EQ(target->notified, 2);
    EXPECT_DOUBLE_EQ(target->value(LinkTarget::number), 75.0);
}

TEST(ParameterModulatorRelative, StepsLinkedParametersByTheLargestMagnitude)
{
    struct Case {
        std::vector<float> block;
        double number, integer, choice;
    };
    const Case cases[] = {
        {blockOf(0.0f, {{3, -2.7f}, {9, 2.5f}}), 48.0, 3, 0},
        {blockOf(0.9f), 50.0, 5, 1},
        {blockOf(1.0f), 51.0, 6, 2},
        {blockOf(0.0f, {{0, -3.0f}, {1, 3.0f}}), 47.0, 2, 0},  // of equal magnitudes the first wins
        {blockOf(1e30f), 100.0, 5, 3},                          // an integer step past the maximum is refused
    };
    for (const Case& c : cases) {
        ModulatorRig rig(c.block, true);
        rig.block();
        EXPECT_DOUBLE_EQ(rig.target->value(LinkTarget::number), c.number) << c.block[0];
        EXPECT_DOUBLE_EQ(rig.target->value(LinkTarget::integer), c.integer) << c.block[0];
        EXPECT_DOUBLE_EQ(rig.target->value(LinkTarget::choice), c.choice) << c.block[0];
        // Its own parameter never moves.
        EXPECT_DOUBLE_EQ(rig.modulation(), 0.0);
    }
    // A constant 1 moves one step a block, and stops at the user maximum.
    ModulatorRig rig(std::vector<float>(64 * 60, 1.0f), true);
    for (int b = 0; b < 60; ++b)
        rig.block();
    EXPECT_DOUBLE_EQ(rig.target->value(LinkTarget::number), 100.0);
    EXPECT_DOUBLE_EQ(rig.target->value(LinkTarget::integer), 10.0);
    EXPECT_EQ(rig.target->value(LinkTarget::flag), 1.0);

    // Without a connected input it does not run at all.
    Harness h(44100, 64);
    auto* lone = h.add<ParameterModulatorRelative>(0u, 0);
    auto* target = h.add<LinkTarget>();
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(lone->getParameter(0),
                                                             target->getParameter(LinkTarget::number), nullptr, true));
    h.context.clock.postClock(h.context.cycle);
    EXPECT_DOUBLE_EQ(target->value(LinkTarget::number), 50.0);
}
