#include "TimingTestSupport.h"
#include "core/ParameterPool.h"
#include "modules/timing/ModletClock.h"
#include "modules/timing/TriggerClocks.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

namespace {

std::string textOf(Modlet& m, int id)
{
    std::string text;
    m.getParameter(id)->getValue(text);
    return text;
}

std::vector<int> onesIn(const std::vector<float>& v)
{
    std::vector<int> at;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == 1.0f)
            at.push_back(static_cast<int>(i));
    return at;
}

// Samples 0 .. n-1 with 1.0 at the given indexes.
std::vector<float> pulsesAt(size_t n, std::initializer_list<int> at, float value = 1.0f)
{
    std::vector<float> v(n, 0.0f);
    for (int i : at)
        v[static_cast<size_t>(i)] = value;
    return v;
}

}  // namespace

TEST(ModletClock, ShowsElapsedTimeAndTheFollowedMusicalPosition)
{
    TestContext context(48000, 512);
    ModletClock clock;
    clock.init(&context, context.getDSPInfo());
    auto blocks = [&](int count) {
        for (int i = 0; i < count; ++i)
            context.clock.postClock(context.cycle);
    };
    // 44 seconds and three blocks.
    blocks(44 * 48000 / 512 + 3);
    context.nonGuiIdle.generateIdle();
    EXPECT_EQ(textOf(clock, ModletClock::timeId), "00:00:44");
    // No source: the musical time keeps its first text.
    EXPECT_EQ(textOf(clock, ModletClock::musicalTimeId), "00.00.00");
    EXPECT_EQ(ModletClock::durationText(3 * 3600 + 25 * 60 + 7), "03:25:07");

    ScriptedSyncSource source;
    source.follow(clock);
    struct Case {
        double ppq;
        int32_t numerator, denominator;
        const char* text;
    };
    for (const Case& c : {Case{6.5, 4, 4, "2.03.060"}, Case{3.0, 6, 8, "2.01.000"}, Case{0.0, 6, 8, "1.01.000"},
                          Case{-2.0, 4, 4, "1.01.000"}, Case{9.25, 3, 4, "4.01.030"}}) {
        SyncInfo& s = source.playingAt(c.ppq, 120.0);
        s.timeSigNumerator = c.numerator;
        s.timeSigDenominator = c.denominator;
        blocks(1);
        context.nonGuiIdle.generateIdle();
        EXPECT_EQ(textOf(clock, ModletClock::musicalTimeId), c.text) << c.ppq;
    }

    setAndTell(clock, ModletClock::resetId, 1);
    context.nonGuiIdle.generateIdle();
    EXPECT_EQ(textOf(clock, ModletClock::timeId), "00:00:00");
    blocks(48000 / 512 + 1);
    context.nonGuiIdle.generateIdle();
    EXPECT_EQ(textOf(clock, ModletClock::timeId), "00:00:01");
}

TEST(Trigger, FiresAtBarStartsOnDemandAndAtStart)
{
    Harness h(44100, 64);
    auto* trigger = h.add<Trigger>();
    // A sink keeps the output connected (a press with nothing connected is dropped).
    auto* sink = h.add<PassThrough>();
    ASSERT_TRUE(h.root.linkModlets({trigger->uniqueName(), 0, sink->uniqueName(), 0}, false));
    auto* target = h.add<TriggerClock>();
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(trigger->getParameter(Trigger::sendTriggerId),
                                                             target->getParameter(0), nullptr, true));
    auto activated = [&] {
        bool v = false;
        target->getParameter(0)->getValue(v);
        return v;
    };
    auto pressed = [&] {
        bool v = true;
        trigger->getParameter(Trigger::sendTriggerId)->getValue(v);
        return v;
    };

    // Mode 2, following a playing source whose bar starts at sample 37.
    setAndTell(*trigger, Trigger::triggerAtId, Trigger::startOfMeasure);
    ScriptedSyncSource source;
    source.follow(*trigger);
    source.playingAt(3.9, 120.0, 37);
    EXPECT_EQ(onesIn(runBlock(h.context, *trigger).samples[0]), std::vector<int>{37});
    source.playingAt(4.1, 120.0, 9000);
    EXPECT_TRUE(onesIn(runBlock(h.context, *trigger).samples[0]).empty());
    // The automatic trigger pressed the linked button and let go of its own.
    EXPECT_TRUE(activated());
    EXPECT_FALSE(pressed());
    source.getInfo().playing = 0;
    source.getInfo().samplesToNextBar = 10;
    EXPECT_TRUE(onesIn(runBlock(h.context, *trigger).samples[0]).empty());

    // A press: sample 0 of the next block, not pushed to linked parameters.
    setAndTell(*target, 0, 0);
    setAndTell(*trigger, Trigger::triggerAtId, Trigger::manualOnly);
    // The press as the module sees it (a panel would also propagate it itself).
    Parameter* send = trigger->getParameter(Trigger::sendTriggerId);
    trigger->setParameter(send, true);
    trigger->parameterChanged(Trigger::sendTriggerId, send);
    EXPECT_EQ(onesIn(runBlock(h.context, *trigger).samples[0]), std::vector<int>{0});
    EXPECT_FALSE(pressed());
    EXPECT_FALSE(activated());

    // "Start of Processing": at every start, pushed to linked parameters.
    setAndTell(*trigger, Trigger::triggerAtId, Trigger::startOfProcessing);
    trigger->start();
    EXPECT_EQ(onesIn(runBlock(h.context, *trigger).samples[0]), std::vector<int>{0});
    EXPECT_TRUE(activated());

    // Single samples count down to the pending index.
    trigger->start();
    const std::vector<std::vector<float>> one = Harness::renderSamples(trigger, {}, 3);
    EXPECT_EQ(one[0], (std::vector<float>{1.0f, 0.0f, 0.0f}));
}

TEST(Trigger, APressWithNothingConnectedIsDropped)
{
    Harness h(44100, 64);
    auto* trigger = h.add<Trigger>();
    setAndTell(*trigger, Trigger::sendTriggerId, 1);
    h.context.clock.preClock(h.context.cycle);
    bool v = true;
    trigger->getParameter(Trigger::sendTriggerId)->getValue(v);
    EXPECT_FALSE(v);
    EXPECT_TRUE(onesIn(runBlock(h.context, *trigger).samples[0]).empty());
}

TEST(TriggerClocks, GatesAndTriggersFollowTheirCounts)
{
    struct Case {
        const char* name;
        std::function<Modlet*(Harness&)> make;
        std::vector<float> in0, in1;
        std::vector<int> ones;
    };
    auto activated = [](auto* m) {
        setAndTell(*m, 0, 1);
        return m;
    };
    const size_t n = 40;
    const std::vector<Case> cases = {
        // Gate of 3: triggers on 0 and 3 (the second arrives as the gate closes).
        {"gate, retrigger on close", [](Harness& h) { return h.add<TriggerToGate>(); }, pulsesAt(n, {0, 3}),
         std::vector<float>(n, 3.0f), {0, 1, 2}},
        {"gate, retrigger inside", [](Harness& h) { return h.add<TriggerToGate>(); }, pulsesAt(n, {0, 2}),
         std::vector<float>(n, 3.0f), {0, 1, 2, 3, 4}},
        {"gate of 0 opens nothing", [](Harness& h) { return h.add<TriggerToGate>(); }, pulsesAt(n, {5}),
         std::vector<float>(n, -2.0f), {}},
        {"a trigger is exactly 1", [](Harness& h) { return h.add<TriggerToGate>(); }, pulsesAt(n, {5}, 0.999f),
         std::vector<float>(n, 3.0f), {}},
        {"trigger clock of 4", [&](Harness& h) { return activated(h.add<TriggerClock>()); },
         std::vector<float>(n, 4.0f), {}, {3, 7, 11, 15, 19, 23, 27, 31, 35, 39}},
        {"reset on 10 moves the next to 13", [&](Harness& h) { return activated(h.add<TriggerClock>()); },
         std::vector<float>(n, -4.7f), pulsesAt(n, {10}), {3, 7, 13, 17, 21, 25, 29, 33, 37}},
        {"gate clock of 5 from a reset on 2", [&](Harness& h) { return activated(h.add<GateClock>()); },
         std::vector<float>(n, 5.0f), pulsesAt(n, {2, 30}), {0, 1, 2, 3, 4, 5, 6, 30, 31, 32, 33, 34}},
    };
    for (const Case& c : cases) {
        for (bool single : {false, true}) {
            Harness h(44100, 64);
            Modlet* m = c.make(h);
            std::vector<float> out;
            if (single) {
                out = Harness::renderSamples(m, {c.in0, c.in1}, n)[0];
            } else {
                h.feed(m, 0, c.in0);
                h.feed(m, 1, c.in1);
                out = h.render(m, n, 0);
            }
            // The one-sample path has no connections: a gate clock's length
            // input counts as unconnected there.
            std::vector<int> expected = c.ones;
            if (single && dynamic_cast<GateClock*>(m))
                expected.clear();
            EXPECT_EQ(onesIn(out), expected) << c.name << (single ? " (single samples)" : "");
        }
    }
}

TEST(TriggerClocks, InactiveOrUnconnectedClocksStaySilent)
{
    Harness h(44100, 64);
    auto* clock = h.add<TriggerClock>();
    h.feedConstant(clock, 0, 2.0f);
    EXPECT_TRUE(onesIn(h.render(clock, 128, 0)).empty());
    auto* gate = h.add<GateClock>();
    setAndTell(*gate, 0, 1);
    h.feed(gate, 1, pulsesAt(64, {3}));
    EXPECT_TRUE(onesIn(h.render(gate, 64, 0)).empty());
    // Stopping restarts from a reset.
    setAndTell(*clock, 0, 1);
    EXPECT_EQ(onesIn(h.render(clock, 8, 0)), (std::vector<int>{1, 3, 5, 7}));
    clock->stop();
    EXPECT_EQ(onesIn(h.render(clock, 4, 0)), (std::vector<int>{1, 3}));
}
