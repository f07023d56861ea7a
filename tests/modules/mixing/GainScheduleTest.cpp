// Gains run by a flat schedule write into blocks lent by liveness: the
// sound must be the bytes the recursive pull gives, whatever reads an
// output (two readers, a feedback cable, the sink), whatever the mode does
// (a mute with and without its fade, bypass) and when the graph changes.
#include "core/FlatSchedule.h"
#include "core/ModletGroup.h"
#include "modules/mixing/Gain.h"
#include "support/TestContext.h"
#include "support/TestGraph.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

void setValue(Modlet* m, int id, double v)
{
    Parameter* p = m->getParameter(id);
    ASSERT_NE(p, nullptr);
    m->setParameter(p, v);
    m->fireParameterUpdate(p, true);
}

void setMode(Modlet* m, ProcessingMode mode, bool fades)
{
    Parameter* p = m->getParameter(ModletParameterId::useFades);
    ASSERT_NE(p, nullptr);
    m->setParameter(p, fades);
    m->fireParameterUpdate(p, true);
    m->setProcessingMode(mode, false);
}

// Sets a mute without a fade on its consumer while the consumer's pull
// gathers its inputs, as another thread may at any time.
class MuteOnPull : public PassThrough {
public:
    void pullProcess(const ChannelInfo& port, uint64_t cycle, const float** sampleOut, std::vector<MIDIEvent>* midiOut,
                     const float** magnitudeOut, const float** frequencyOut) override
    {
        Modlet::pullProcess(port, cycle, sampleOut, midiOut, magnitudeOut, frequencyOut);
        if (target && cycle == armedCycle)
            setMode(target, ProcessingMode::mute, false);
    }
    bool pullsThroughPlan() const override { return false; }
    Modlet* target = nullptr;
    uint64_t armedCycle = ~0ull;
};

struct Chain : TestGraph {
    RampSource* source = nullptr;
    std::vector<Gain*> gains;

    // crossed: gain k takes the output of gain k - 1 that carries the
    // signal into its input k % 2, so the signal changes sides at each.
    explicit Chain(int count, int frames = 64, bool crossed = false) : TestGraph(44100, frames)
    {
        source = add(new RampSource);
        Modlet* previous = source;
        uint32_t carrying = 0;
        for (int k = 0; k < count; ++k) {
            Gain* g = add(new Gain);
            setValue(g, Gain::amplitudeId, 0.5 + 0.1 * (k % 7));
            const uint32_t side = crossed ? static_cast<uint32_t>(k % 2) : 0;
            link(previous, carrying, g, side);
            carrying = side;
            previous = g;
            gains.push_back(g);
        }
    }
    // One block of both outputs of the last gain: the schedule first when
    // given, then the pull of the last gain.
    std::vector<float> block(FlatSchedule* schedule, bool* scheduled = nullptr)
    {
        const bool ran = schedule && schedule->run(context.cycle, 0);
        if (scheduled)
            *scheduled = ran;
        Modlet* sink = gains.back();
        std::vector<float> both;
        pullBoth(sink, both);
        context.advance();
        return both;
    }
};

bool sameBytes(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(GainSchedule, AChainRunsInTwoLentBlocksWithThePullsBytes)
{
    Chain pulled(64), flat(64);
    FlatSchedule schedule;
    schedule.refresh({flat.gains.back()}, 0);
    for (int b = 0; b < 12; ++b) {
        bool scheduled = false;
        const std::vector<float> expected = pulled.block(nullptr);
        ASSERT_TRUE(sameBytes(expected, flat.block(&schedule, &scheduled))) << "block " << b;
        ASSERT_TRUE(scheduled);
    }
    // Each gain writes one block while it reads the other; the last one's
    // outputs are read after the schedule and the right channel feeds
    // nothing, so they keep their own.
    EXPECT_EQ(schedule.lentBlockCount(), 2u);
    // Between blocks every gain hands over its own block again.
    for (Gain* g : flat.gains)
        EXPECT_EQ(g->lentOutputs(), 0);
}

TEST(GainSchedule, ReadersModesAndGraphChangesKeepThePullsBytes)
{
    auto wire = [](Chain& c) {
        // Gain 3 read twice (the next gain and gain 8), gain 10 fed back into
        // gain 2, gain 5's right channel from the source through a module
        // that mutes gain 5 inside its pull at block 33, gain 6 fed both
        // inputs from gain 5's left output.
        c.link(c.gains[3], 0, c.gains[8], 1);
        c.link(c.gains[10], 0, c.gains[2], 1);
        auto* muter = c.add(new MuteOnPull);
        muter->target = c.gains[5];
        muter->armedCycle = 33 * 64;
        c.link(c.source, 0, muter, 0);
        c.link(muter, 0, c.gains[5], 1);
        c.link(c.gains[5], 0, c.gains[6], 1);
        c.gains[7]->setMetering(true);
    };
    Chain pulled(12), flat(12);
    wire(pulled);
    wire(flat);
    FlatSchedule schedule;
    schedule.refresh({flat.gains.back()}, 0);
    struct Event {
        int block;
        int gain;
        ProcessingMode mode;
        bool fades;
    };
    const Event events[] = {
        {3, 4, ProcessingMode::mute, false},        {4, 6, ProcessingMode::mute, true},
        {9, 4, ProcessingMode::processing, false},  {12, 6, ProcessingMode::processing, true},
        {14, 3, ProcessingMode::bypass, true},      {20, 3, ProcessingMode::processing, false},
        {22, 10, ProcessingMode::mute, false},      {26, 10, ProcessingMode::processing, true},
    };
    for (int b = 0; b < 40; ++b) {
        for (const Event& e : events)
            if (e.block == b) {
                setMode(pulled.gains[e.gain], e.mode, e.fades);
                setMode(flat.gains[e.gain], e.mode, e.fades);
            }
        if (b == 17) {
            setValue(pulled.gains[1], Gain::amplitudeId, 1.7);
            setValue(flat.gains[1], Gain::amplitudeId, 1.7);
        }
        if (b == 30) {
            // A new cable: gain 9 now also feeds gain 11's right input. The
            // first block after it is pulled, the rest run the new order.
            pulled.link(pulled.gains[9], 0, pulled.gains[11], 1);
            flat.link(flat.gains[9], 0, flat.gains[11], 1);
        }
        if (b == 31)
            schedule.refresh({flat.gains.back()}, 0);
        bool scheduled = false;
        const std::vector<float> expected = pulled.block(nullptr);
        ASSERT_TRUE(sameBytes(expected, flat.block(&schedule, &scheduled))) << "block " << b;
        EXPECT_EQ(scheduled, b != 30) << "block " << b;
    }
    EXPECT_GT(schedule.lentBlockCount(), 0u);
    // The meter read the same blocks.
    for (size_t k = 0; k < flat.gains.size(); ++k) {
        const PortMeterReading a = takePortMeter(pulled.gains[k]->sampleOutputMeters()[0]);
        const PortMeterReading b = takePortMeter(flat.gains[k]->sampleOutputMeters()[0]);
        EXPECT_EQ(a.level, b.level) << k;
        EXPECT_EQ(a.heldPeak, b.heldPeak) << k;
    }
}

TEST(GainSchedule, ChangesBetweenSteadyBlocksTakeEffectInTheNextBlock)
{
    // Each change comes after blocks in which every gain took the steady
    // step; the block right after it must already differ as the pull's
    // does, meters included.
    // (A gain disabled after it wrote into lent blocks hands over its own
    // block, which then holds an older block than under the pull; so only
    // a gain disabled from the start is enabled here.)
    enum class Change { meterOn, meterOff, mute, bypass, processing, amplitude, enable };
    struct Event {
        int block;
        int gain;
        Change change;
    };
    const Event events[] = {
        {4, 2, Change::meterOn},    {6, 2, Change::meterOff},   {8, 4, Change::mute},
        {9, 4, Change::processing}, {11, 1, Change::bypass},    {12, 1, Change::processing},
        {14, 7, Change::meterOn},   {15, 5, Change::amplitude}, {17, 3, Change::enable},
        {23, 0, Change::mute},      {24, 0, Change::processing},
    };
    Chain pulled(8), flat(8);
    pulled.gains[3]->setEnabled(false);
    flat.gains[3]->setEnabled(false);
    FlatSchedule schedule;
    schedule.refresh({flat.gains.back()}, 0);
    bool stale = false;
    for (int b = 0; b < 28; ++b) {
        for (const Event& e : events) {
            if (e.block != b)
                continue;
            for (Chain* c : {&pulled, &flat}) {
                Gain* g = c->gains[static_cast<size_t>(e.gain)];
                switch (e.change) {
                case Change::meterOn:
                case Change::meterOff:
                    g->setMetering(e.change == Change::meterOn);
                    break;
                case Change::mute:
                    setMode(g, ProcessingMode::mute, false);
                    break;
                case Change::bypass:
                    setMode(g, ProcessingMode::bypass, false);
                    break;
                case Change::processing:
                    setMode(g, ProcessingMode::processing, false);
                    break;
                case Change::amplitude:
                    setValue(g, Gain::amplitudeId, 1.3);
                    break;
                case Change::enable:
                    g->setEnabled(true);
                    break;
                }
            }
            stale = stale || e.change == Change::enable;
        }
        bool scheduled = false;
        const std::vector<float> expected = pulled.block(nullptr);
        ASSERT_TRUE(sameBytes(expected, flat.block(&schedule, &scheduled))) << "block " << b;
        // Enabling changes the order: the pull runs until it is remade.
        EXPECT_EQ(scheduled, !stale) << "block " << b;
        if (stale) {
            schedule.refresh({flat.gains.back()}, 0);
            stale = false;
        }
        for (size_t k = 0; k < flat.gains.size(); ++k) {
            const PortMeterReading m = takePortMeter(pulled.gains[k]->sampleOutputMeters()[0]);
            const PortMeterReading f = takePortMeter(flat.gains[k]->sampleOutputMeters()[0]);
            EXPECT_EQ(m.level, f.level) << "block " << b << " gain " << k;
            EXPECT_EQ(m.heldPeak, f.heldPeak) << "block " << b << " gain " << k;
        }
    }
}

TEST(GainSchedule, ARunOfGainsBrokenInTheMiddleKeepsThePullsBytes)
{
    // A run of gains goes through one kernel; a gain held (metered, muted,
    // bypassed, fading, ramping) or whose producer's block changes (a muted
    // producer hands over its own block) must end the run there, and the
    // rest take the step-by-step way with the pull's bytes and meters.
    enum class Change { meterOn, meterOff, mute, muteFading, bypass, processing, processingFading, amplitude };
    struct Event {
        int block;
        int gain;  // -1: the source
        Change change;
    };
    const Event events[] = {
        {6, 4, Change::meterOn},     {8, 4, Change::meterOff},          {9, 0, Change::mute},
        {11, 0, Change::processing}, {12, 5, Change::muteFading},       {14, 5, Change::processingFading},
        {15, 7, Change::amplitude},  {17, 9, Change::bypass},           {18, 9, Change::processing},
        {20, 2, Change::amplitude},  {20, 6, Change::meterOn},          {22, -1, Change::mute},
        {24, -1, Change::processing}, {26, 3, Change::mute},            {28, 6, Change::meterOff},
        {28, 3, Change::processing},
    };
    struct Shape {
        int frames;
        bool crossed;
    };
    for (const Shape shape : {Shape{64, false}, Shape{64, true}, Shape{48, true}}) {
        SCOPED_TRACE(testing::Message() << shape.frames << " frames, crossed " << shape.crossed);
        const int count = 10;
        Chain pulled(count, shape.frames, shape.crossed), flat(count, shape.frames, shape.crossed);
        FlatSchedule schedule;
        schedule.refresh({flat.gains.back()}, 0);
        std::vector<uint64_t> kernelSteps;
        for (int b = 0; b < 40; ++b) {
            for (const Event& e : events) {
                if (e.block != b)
                    continue;
                for (Chain* c : {&pulled, &flat}) {
                    Modlet* m = e.gain < 0 ? static_cast<Modlet*>(c->source) : c->gains[static_cast<size_t>(e.gain)];
                    switch (e.change) {
                    case Change::meterOn:
                    case Change::meterOff:
                        m->setMetering(e.change == Change::meterOn);
                        break;
                    case Change::mute:
                    case Change::muteFading:
                        setMode(m, ProcessingMode::mute, e.change == Change::muteFading);
                        break;
                    case Change::bypass:
                        setMode(m, ProcessingMode::bypass, false);
                        break;
                    case Change::processing:
                    case Change::processingFading:
                        setMode(m, ProcessingMode::processing, e.change == Change::processingFading);
                        break;
                    case Change::amplitude:
                        setValue(m, Gain::amplitudeId, 1.9);
                        break;
                    }
                }
            }
            const uint64_t before = schedule.stagesRunInRuns();
            bool scheduled = false;
            const std::vector<float> expected = pulled.block(nullptr);
            ASSERT_TRUE(sameBytes(expected, flat.block(&schedule, &scheduled))) << "block " << b;
            ASSERT_TRUE(scheduled) << "block " << b;
            kernelSteps.push_back(schedule.stagesRunInRuns() - before);
            for (size_t k = 0; k < flat.gains.size(); ++k) {
                const PortMeterReading m = takePortMeter(pulled.gains[k]->sampleOutputMeters()[0]);
                const PortMeterReading f = takePortMeter(flat.gains[k]->sampleOutputMeters()[0]);
                EXPECT_EQ(m.level, f.level) << "block " << b << " gain " << k;
                EXPECT_EQ(m.heldPeak, f.heldPeak) << "block " << b << " gain " << k;
            }
            for (Gain* g : flat.gains)
                EXPECT_EQ(g->lentOutputs(), 0) << "block " << b;
        }
        // Settled: the whole chain in the kernel; the metered gain 4 ends
        // the run after the four before it; the muted first one at once.
        EXPECT_EQ(kernelSteps[5], static_cast<uint64_t>(count));
        EXPECT_EQ(kernelSteps[6], 4u);
        EXPECT_EQ(kernelSteps[10], 0u);
        EXPECT_EQ(kernelSteps.back(), static_cast<uint64_t>(count));
    }
}

TEST(GainSchedule, ARunStopsBeforeAGainWhoseLinkIsNotCurrent)
{
    // Gain 4 rebuilds its ports and the order is remade before any pull:
    // gain 5's link is out of date, so the run's kernel is given gains 0 to
    // 4 only, and gain 4 (held by its new buffers) stops it even earlier;
    // the rest take the step-by-step way, which brings the link up to date,
    // and from the next block the whole run is the kernel's again.
    Chain pulled(8), flat(8);
    FlatSchedule schedule;
    schedule.refresh({flat.gains.back()}, 0);
    for (int b = 0; b < 12; ++b) {
        if (b == 6) {
            ASSERT_TRUE(pulled.gains[4]->createChannels());
            ASSERT_TRUE(flat.gains[4]->createChannels());
            schedule.refresh({flat.gains.back()}, 0);
        }
        const uint64_t before = schedule.stagesRunInRuns();
        bool scheduled = false;
        const std::vector<float> expected = pulled.block(nullptr);
        ASSERT_TRUE(sameBytes(expected, flat.block(&schedule, &scheduled))) << "block " << b;
        ASSERT_TRUE(scheduled) << "block " << b;
        const uint64_t ran = schedule.stagesRunInRuns() - before;
        if (b == 5 || b >= 7) {
            EXPECT_EQ(ran, 8u) << "block " << b;
        }
        if (b == 6) {
            EXPECT_EQ(ran, 4u);
        }
    }
}

TEST(GainSchedule, AGainOfOtherDSPSettingsEndsTheKernelsCall)
{
    // The kernel reads the block size and the silent block once per call:
    // gain 4, given settings of its own (alike, but another object with
    // another silent block), must not be taken in that call, and the
    // blocks stay the pull's.
    // Declared first: the chains' teardown still reads them.
    DSPInfo otherPulled(44100, 64, 512, 2, 0, true), otherFlat(44100, 64, 512, 2, 0, true);
    Chain pulled(8), flat(8);
    pulled.gains[4]->init(&pulled.context, &otherPulled);
    flat.gains[4]->init(&flat.context, &otherFlat);
    FlatSchedule schedule;
    schedule.refresh({flat.gains.back()}, 0);
    for (int b = 0; b < 8; ++b) {
        const uint64_t before = schedule.stagesRunInRuns();
        bool scheduled = false;
        const std::vector<float> expected = pulled.block(nullptr);
        ASSERT_TRUE(sameBytes(expected, flat.block(&schedule, &scheduled))) << "block " << b;
        ASSERT_TRUE(scheduled) << "block " << b;
        const uint64_t ran = schedule.stagesRunInRuns() - before;
        if (b >= 2) {
            EXPECT_LT(ran, 8u) << "block " << b;
        }
    }
}

namespace {

// A chain of gains wired by a table: gain k reads output from[k] of the
// module before it (the source for gain 0, which has one output) into its
// input side[k]; optionally one gain's output also goes to a reader outside
// the chain, and one gain gets DSP settings of its own.
struct Wired : TestGraph {
    RampSource* source = nullptr;
    std::vector<Gain*> gains;
    Gain* reader = nullptr;

    Wired(int frames, const std::vector<uint32_t>& side, const std::vector<uint32_t>& from,
          const std::vector<double>& amplitude, int readFrom, DSPInfo* other, int otherAt)
        : TestGraph(44100, frames)
    {
        source = add(new RampSource);
        Modlet* previous = source;
        for (size_t k = 0; k < side.size(); ++k) {
            Gain* g = add(new Gain);
            if (static_cast<int>(k) == otherAt)
                g->init(&context, other);
            setValue(g, Gain::amplitudeId, amplitude[k % amplitude.size()]);
            link(previous, k == 0 ? 0 : from[k], g, side[k]);
            previous = g;
            gains.push_back(g);
        }
        if (readFrom >= 0) {
            reader = add(new Gain);
            setValue(reader, Gain::amplitudeId, 0.75);
            link(gains[static_cast<size_t>(readFrom)], side[static_cast<size_t>(readFrom)], reader, 0);
        }
    }
    std::vector<Modlet*> sinks() const
    {
        std::vector<Modlet*> s{gains.back()};
        if (reader)
            s.push_back(reader);
        return s;
    }
    // Both outputs of every sink for one block, the schedule first when given.
    std::vector<float> block(FlatSchedule* schedule, bool* scheduled)
    {
        *scheduled = schedule && schedule->run(context.cycle, 0);
        std::vector<float> all;
        for (Modlet* sink : sinks())
            pullBoth(sink, all);
        context.advance();
        return all;
    }
};

}  // namespace

TEST(GainSchedule, TheRunKernelsCarriedBlocksGiveThePullsBytes)
{
    // The kernel keeps the block one gain hands to the next alone out of
    // memory while the chain goes on, and must store it where the chain's
    // carry ends: a held gain, the other channel taken on, a second reader,
    // other DSP settings, the end of the run.
    struct Case {
        const char* name;
        int frames;
        std::vector<uint32_t> side, from;
        std::vector<double> amplitude;
        int readFrom = -1;  // a gain before the last also read outside the chain
        int otherAt = -1;   // a gain with DSP settings of its own
        int rampAt = -1;    // a gain whose amplitude changes at block 5
    };
    auto same = [](size_t n, uint32_t v) { return std::vector<uint32_t>(n, v); };
    auto crossed = [](size_t n) {
        std::vector<uint32_t> v(n);
        for (size_t k = 0; k < n; ++k)
            v[k] = static_cast<uint32_t>(k % 2);
        return v;
    };
    auto shifted = [](std::vector<uint32_t> v) {
        // Gain k reads the output of gain k - 1 on the side that one took.
        std::vector<uint32_t> from(v.size(), 0);
        for (size_t k = 1; k < v.size(); ++k)
            from[k] = v[k - 1];
        return from;
    };
    const std::vector<double> mixed{0.9, 1.3, 0.5};
    // Gain 4 goes on from the zero channel of gain 3 (its unconnected
    // side): gain 3 stores the carried block and carries its other output.
    std::vector<uint32_t> switchSide = same(9, 0), switchFrom = same(9, 0);
    for (size_t k = 4; k < 9; ++k)
        switchSide[k] = 1;
    switchFrom[4] = 1;
    for (size_t k = 5; k < 9; ++k)
        switchFrom[k] = 1;
    const Case cases[] = {
        {"two", 64, same(2, 0), same(2, 0), mixed},
        {"three", 64, same(3, 0), same(3, 0), mixed},
        {"long", 64, same(40, 0), same(40, 0), mixed},
        {"right channel", 64, same(7, 1), shifted(same(7, 1)), mixed},
        {"crossed", 64, crossed(8), shifted(crossed(8)), mixed},
        {"zero channel taken on", 64, switchSide, switchFrom, mixed},
        {"second reader", 64, same(8, 0), same(8, 0), mixed, 3},
        {"second reader of the first", 64, same(6, 0), same(6, 0), mixed, 0},
        {"zero and negative gains", 64, same(9, 0), same(9, 0), {0.8, 0.0, 1.1, -0.0, -0.7, 1.4}},
        {"ramp mid-chain", 64, same(10, 0), same(10, 0), mixed, -1, -1, 6},
        {"ramp at the start", 64, same(6, 0), same(6, 0), mixed, -1, -1, 0},
        {"ramp on the right", 64, same(8, 1), shifted(same(8, 1)), mixed, 2, -1, 4},
        {"other settings", 64, same(8, 0), same(8, 0), mixed, -1, 4},
        {"32 frames", 32, same(9, 0), same(9, 0), mixed, 3},
        {"32 frames crossed", 32, crossed(6), shifted(crossed(6)), mixed, -1, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DSPInfo otherPulled(44100, c.frames, 512, 2, 0, true), otherFlat(44100, c.frames, 512, 2, 0, true);
        Wired pulled(c.frames, c.side, c.from, c.amplitude, c.readFrom, &otherPulled, c.otherAt);
        Wired flat(c.frames, c.side, c.from, c.amplitude, c.readFrom, &otherFlat, c.otherAt);
        FlatSchedule schedule;
        schedule.refresh(flat.sinks(), 0);
        uint64_t settled = 0, ramping = 0;
        for (int b = 0; b < 32; ++b) {
            if (b == 5 && c.rampAt >= 0)
                for (Wired* w : {&pulled, &flat})
                    setValue(w->gains[static_cast<size_t>(c.rampAt)], Gain::amplitudeId, 1.6);
            bool scheduled = false, unused = false;
            const uint64_t before = schedule.stagesRunInRuns();
            const std::vector<float> expected = pulled.block(nullptr, &unused);
            ASSERT_TRUE(sameBytes(expected, flat.block(&schedule, &scheduled))) << "block " << b;
            ASSERT_TRUE(scheduled) << "block " << b;
            const uint64_t ran = schedule.stagesRunInRuns() - before;
            if (b == 5)
                ramping = ran;
            settled = ran;
            for (Gain* g : flat.gains)
                EXPECT_EQ(g->lentOutputs(), 0) << "block " << b;
        }
        // The case reached the kernel, and a ramp held its gain.
        EXPECT_GE(settled, 2u);
        if (c.rampAt >= 0) {
            EXPECT_LT(ramping, settled);
        }
    }
}

namespace {

// A pass-through that, in its own block at one cycle, changes a gain's
// amplitude: a ramp asked for from the audio thread while the order runs.
class RampOnProcess : public PassThrough {
public:
    void process() override
    {
        PassThrough::process();
        if (target && getCurrentCycle() == armedCycle)
            setValue(target, Gain::amplitudeId, 1.7);
    }
    Gain* target = nullptr;
    uint64_t armedCycle = ~0ull;
};

// source -> mix (a sum of two inputs) -> setter -> gains; gain `loopFrom`
// (when set) also feeds its output 0 back into the mix's second input.
struct Looped : TestGraph {
    RampSource* source = nullptr;
    GainSum* mix = nullptr;
    RampOnProcess* setter = nullptr;
    std::vector<Gain*> gains;

    Looped(int count, int loopFrom)
    {
        source = add(new RampSource);
        mix = add(new GainSum(2));
        setter = add(new RampOnProcess);
        link(source, 0, mix, 0);
        link(mix, 0, setter, 0);
        Modlet* previous = setter;
        for (int k = 0; k < count; ++k) {
            Gain* g = add(new Gain);
            setValue(g, Gain::amplitudeId, 0.6 + 0.1 * (k % 5));
            link(previous, 0, g, 0);
            previous = g;
            gains.push_back(g);
        }
        if (loopFrom >= 0)
            link(gains[static_cast<size_t>(loopFrom)], 0, mix, 1);
    }
    std::vector<float> pullSink()
    {
        Modlet* sink = gains.back();
        std::vector<float> both;
        pullBoth(sink, both);
        return both;
    }
};

}  // namespace

TEST(GainSchedule, StagesTheRunLeavesUnmarkedRunWhereThePullWould)
{
    // The schedule marks no stage that nothing before it can pull: each
    // stage sees for itself that it has not run. A gain read back by a
    // feedback cable must still be marked, a gain held in the middle of
    // the run (from the audio thread) still run by its step, a chain
    // already pulled in this cycle not run again, and the schedule itself
    // runs every gain, whatever the pull of the sink would make up for.
    struct Case {
        const char* name;
        int loopFrom = -1;   // a gain fed back into the mix
        int rampAt = -1;     // a gain whose amplitude the setter changes at block 5
        int pullFirst = -1;  // a block whose sink is pulled before the run
        int dspAt = -1;      // a gain given other DSP settings at block 7
    };
    const Case cases[] = {
        {"plain"},
        {"fed back from the middle", 4},
        {"fed back from the last", 9},
        {"held mid-run from the audio thread", -1, 5},
        {"held at the first", -1, 0},
        {"pulled before the run", -1, -1, 6},
        {"other DSP settings mid-run", -1, -1, -1, 3},
        {"fed back and held", 2, 6, 8},
    };
    constexpr int count = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DSPInfo otherPulled(44100, 64, 512, 2, 0, true), otherFlat(44100, 64, 512, 2, 0, true);
        Looped pulled(count, c.loopFrom), flat(count, c.loopFrom);
        if (c.rampAt >= 0)
            for (Looped* l : {&pulled, &flat}) {
                l->setter->target = l->gains[static_cast<size_t>(c.rampAt)];
                l->setter->armedCycle = l->context.cycle + 5 * 64;
            }
        FlatSchedule schedule;
        schedule.refresh({flat.gains.back()}, 0);
        uint64_t settled = 0, held = 0;
        for (int b = 0; b < 16; ++b) {
            if (b == 7 && c.dspAt >= 0) {
                ASSERT_TRUE(pulled.gains[static_cast<size_t>(c.dspAt)]->setDSPInfo(&otherPulled));
                ASSERT_TRUE(flat.gains[static_cast<size_t>(c.dspAt)]->setDSPInfo(&otherFlat));
                schedule.refresh({flat.gains.back()}, 0);
            }
            ASSERT_EQ(pulled.context.cycle, flat.context.cycle);
            const uint64_t cycle = flat.context.cycle;
            const uint64_t before = schedule.stagesRunInRuns();
            if (b == c.pullFirst) {
                ASSERT_TRUE(sameBytes(pulled.pullSink(), flat.pullSink())) << "block " << b;
            }
            ASSERT_TRUE(schedule.run(cycle, 0)) << "block " << b;
            const uint64_t ran = schedule.stagesRunInRuns() - before;
            for (const Gain* g : flat.gains) {
                EXPECT_EQ(g->getLastCycle(), cycle) << "block " << b;
                EXPECT_FALSE(g->isBusy()) << "block " << b;
            }
            ASSERT_TRUE(sameBytes(pulled.pullSink(), flat.pullSink())) << "block " << b;
            pulled.context.advance();
            flat.context.advance();
            if (b == c.pullFirst)
                EXPECT_EQ(ran, 0u) << "block " << b;
            else if (b == 5)
                held = ran;
            else if (b >= 2)
                settled = ran;
        }
        EXPECT_GE(settled, 2u);
        if (c.rampAt >= 0) {
            EXPECT_LT(held, settled);
        }
    }
}

TEST(GainSchedule, InsideAPullOfTheSinkAChainOfUnmarkedStagesDeclines)
{
    // A schedule run from inside the pull of the module the chain feeds:
    // its gains are left unmarked, the sink is not, so the run declines
    // and leaves nothing marked; outside the pull it runs the whole chain.
    TestGraph graph;
    TestContext& context = graph.context;
    ModletGroup& root = graph.root;
    auto add = [&](auto* m) { return graph.add(m); };
    Modlet* previous = add(new RampSource);
    std::vector<Gain*> gains;
    for (int k = 0; k < 6; ++k) {
        Gain* g = add(new Gain);
        setValue(g, Gain::amplitudeId, 0.8);
        EXPECT_TRUE(root.linkModlets({previous->uniqueName(), 0, g->uniqueName(), 0}, true));
        previous = g;
        gains.push_back(g);
    }
    auto* nested = add(new Nested);
    ASSERT_TRUE(root.linkModlets({previous->uniqueName(), 0, nested->uniqueName(), 0}, true));
    FlatSchedule schedule;
    schedule.refresh({nested}, 0);
    nested->schedule = &schedule;
    context.pullSample(nested, 0);
    EXPECT_FALSE(nested->ran);
    for (const Gain* g : gains)
        EXPECT_FALSE(g->isBusy());
    nested->schedule = nullptr;
    uint64_t ran = 0;
    for (int b = 0; b < 16; ++b) {
        context.advance();
        const uint64_t before = schedule.stagesRunInRuns();
        EXPECT_TRUE(schedule.run(context.cycle, 0));
        ran = schedule.stagesRunInRuns() - before;
        for (const Gain* g : gains)
            EXPECT_EQ(g->getLastCycle(), context.cycle);
    }
    // Once the amplitude ramps have ended, all in the kernel.
    EXPECT_EQ(ran, 6u);
}
