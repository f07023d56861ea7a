// A flat schedule must run every module exactly where the recursive pull
// would: two copies of one graph (feedback, fan-in, a MIDI merge, a
// disabled module and the producer only it pulls, fades), one pulled as
// always and one run by its schedule first, give the same bytes block by
// block and the same order of process() calls.
#include "core/FlatSchedule.h"
#include "core/ModletGroup.h"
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

// A pass-through that writes its tag into a shared log when it runs.
class Probe : public PassThrough {
public:
    Probe(std::vector<std::string>* log, std::string tag, uint32_t midiPairs = 0)
        : PassThrough(1, midiPairs), log_(log), tag_(std::move(tag))
    {
    }
    void process() override
    {
        PassThrough::process();
        log_->push_back(tag_);
    }

private:
    std::vector<std::string>* log_;
    std::string tag_;
};

struct Graph : TestGraph {
    std::vector<std::string> log;
    RampSource* ramp = nullptr;
    GainSum* mix = nullptr;  // ramp + feedback
    Probe* dry = nullptr;
    Probe* loop = nullptr;
    ConstantSource* hidden = nullptr;  // only the disabled module pulls it
    Probe* off = nullptr;
    MIDISource* notesA = nullptr;
    MIDISource* notesB = nullptr;
    Probe* midi = nullptr;
    MIDISink* counter = nullptr;
    GainSum* sum = nullptr;

    Graph()
    {
        ramp = add(new RampSource);
        mix = add(new GainSum(2));
        dry = add(new Probe(&log, "dry"));
        loop = add(new Probe(&log, "loop"));
        hidden = add(new ConstantSource(7.0f));
        off = add(new Probe(&log, "off"));
        notesA = add(new MIDISource);
        notesB = add(new MIDISource);
        midi = add(new Probe(&log, "midi", 1));
        counter = add(new MIDISink);
        sum = add(new GainSum(1));
        MIDIEvent e;
        e.status = 0x90;
        e.data1 = 60;
        e.data2 = 90;
        e.sampleOffset = 9;
        notesA->script = {e};
        e.data1 = 62;
        e.sampleOffset = 2;
        notesB->script = {e, e};
        link(ramp, 0, mix, 0);
        link(loop, 0, mix, 1);  // feedback: loop runs after mix
        link(mix, 0, dry, 0);
        link(mix, 0, loop, 0);
        link(hidden, 0, off, 0);
        link(notesA, 0, midi, 1);
        link(notesB, 0, midi, 1);
        link(ramp, 0, midi, 0);
        link(midi, 1, counter, 0);
        link(dry, 0, sum, 0);  // fan-in of five
        link(loop, 0, sum, 0);
        link(off, 0, sum, 0);
        link(midi, 0, sum, 0);
        link(counter, 0, sum, 0);
        off->setEnabled(false);
    }
    // One block: the schedule first when given, then the pull of the sink.
    std::vector<float> block(FlatSchedule* schedule, bool* scheduled = nullptr)
    {
        context.clock.preClock(context.cycle);
        const bool ran = schedule && schedule->run(context.cycle, 0);
        if (scheduled)
            *scheduled = ran;
        const float* out = nullptr;
        std::vector<MIDIEvent> midiOut;
        const float* frames[64] = {};
        sum->pullProcess(sum->getChannels(1)[0], context.cycle, &out, &midiOut, frames, frames);
        context.clock.postClock(context.cycle);
        context.advance();
        return std::vector<float>(out, out + context.getDSPInfo()->blockSize);
    }
};

}  // namespace

TEST(FlatSchedule, RunsEveryModuleWhereTheRecursivePullWould)
{
    Graph pulled, flat;
    FlatSchedule schedule;
    schedule.refresh({flat.sum}, 0);
    for (int b = 0; b < 40; ++b) {
        // Mute and bypass fades on both copies alike.
        if (b == 3 || b == 20) {
            pulled.dry->setProcessingMode(ProcessingMode::mute, false);
            flat.dry->setProcessingMode(ProcessingMode::mute, false);
        }
        if (b == 9) {
            pulled.midi->setProcessingMode(ProcessingMode::bypass, false);
            flat.midi->setProcessingMode(ProcessingMode::bypass, false);
        }
        if (b == 15 || b == 30) {
            pulled.dry->setProcessingMode(ProcessingMode::processing, false);
            flat.dry->setProcessingMode(ProcessingMode::processing, false);
        }
        bool scheduled = false;
        const std::vector<float> expected = pulled.block(nullptr);
        const std::vector<float> got = flat.block(&schedule, &scheduled);
        ASSERT_TRUE(scheduled) << "block " << b;
        ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), expected.size() * sizeof(float))) << "block " << b;
    }
    EXPECT_EQ(pulled.log, flat.log);
    EXPECT_EQ(pulled.mix->processCount, 40);
    EXPECT_EQ(flat.mix->processCount, 40);
    // The disabled module and the producer only it pulls never ran.
    EXPECT_EQ(flat.hidden->processCount, 0);
    EXPECT_EQ(flat.off->processCount, 0);
    // ramp, mix, dry, loop, notesA, notesB, midi, counter, sum.
    EXPECT_EQ(schedule.runningSize(), 9u);
}

TEST(FlatSchedule, AChangedGraphFallsBackToThePullUntilTheOrderIsRemade)
{
    Graph pulled, flat;
    FlatSchedule schedule;
    schedule.refresh({flat.sum}, 0);
    bool scheduled = false;
    pulled.block(nullptr);
    flat.block(&schedule, &scheduled);
    EXPECT_TRUE(scheduled);
    // A schedule made for other driver settings is not used either.
    flat.context.clock.preClock(flat.context.cycle);
    EXPECT_FALSE(schedule.run(flat.context.cycle, 1));

    // Enabling the module brings in the producer only it pulls.
    pulled.off->setEnabled(true);
    flat.off->setEnabled(true);
    EXPECT_EQ(pulled.block(nullptr), flat.block(&schedule, &scheduled));
    EXPECT_FALSE(scheduled);
    schedule.refresh({flat.sum}, 0);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(pulled.block(nullptr), flat.block(&schedule, &scheduled));
        EXPECT_TRUE(scheduled);
    }
    EXPECT_EQ(flat.hidden->processCount, 5);  // the pulled block too

    // A new cable: the same.
    pulled.link(pulled.hidden, 0, pulled.mix, 0);
    flat.link(flat.hidden, 0, flat.mix, 0);
    EXPECT_EQ(pulled.block(nullptr), flat.block(&schedule, &scheduled));
    EXPECT_FALSE(scheduled);
    schedule.refresh({flat.sum}, 0);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(pulled.block(nullptr), flat.block(&schedule, &scheduled));
        EXPECT_TRUE(scheduled);
    }
    EXPECT_EQ(pulled.log, flat.log);
}

TEST(FlatSchedule, InsideARunningPullItMarksNothingAndDeclines)
{
    TestGraph graph;
    TestContext& context = graph.context;
    ModletGroup& root = graph.root;
    auto add = [&](auto* m) { return graph.add(m); };
    auto* first = add(new ConstantSource(1.0f));
    auto* producer = add(new ConstantSource(2.0f));
    auto* nested = add(new Nested);
    ASSERT_TRUE(root.linkModlets({producer->uniqueName(), 0, nested->uniqueName(), 0}, true));
    FlatSchedule schedule;
    // Order: first, producer, nested; nested is busy when it asks.
    schedule.refresh({first, nested}, 0);
    nested->schedule = &schedule;
    const float* out = context.pullSample(nested, 0);
    EXPECT_FALSE(nested->ran);
    EXPECT_FALSE(first->isBusy());
    EXPECT_EQ(first->processCount, 0);
    EXPECT_EQ(out[0], 2.0f);
    // Outside any pull the same order runs.
    nested->schedule = nullptr;
    context.advance();
    EXPECT_TRUE(schedule.run(context.cycle, 0));
    EXPECT_EQ(first->processCount, 1);
    EXPECT_EQ(producer->processCount, 2);
}

namespace {

// A pass-through that offers its block for the steady step and counts how
// often the schedule takes it.
class SteadyProbe : public PassThrough {
public:
    SteadyBlock steadyBlock() const override
    {
        return [](Modlet& m, uint64_t) {
            auto& self = static_cast<SteadyProbe&>(m);
            ++self.steadyCount;
            self.PassThrough::process();
        };
    }
    int steadyCount = 0;
};

}  // namespace

TEST(FlatSchedule, TheSteadyBlockRunsOnlyWhileNothingHoldsTheModule)
{
    TestContext context{44100, 64};
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    auto* source = new RampSource;
    auto* steady = new SteadyProbe;
    auto* plain = new PassThrough;  // offers none: process() with the cycle set
    for (Modlet* m : {static_cast<Modlet*>(source), static_cast<Modlet*>(steady), static_cast<Modlet*>(plain)}) {
        m->init(&context, context.getDSPInfo());
        ASSERT_TRUE(root.addModlet(m));
    }
    ASSERT_TRUE(root.linkModlets({source->uniqueName(), 0, steady->uniqueName(), 0}, true));
    ASSERT_TRUE(root.linkModlets({steady->uniqueName(), 0, plain->uniqueName(), 0}, true));
    Parameter* fades = steady->getParameter(ModletParameterId::useFades);
    ASSERT_NE(fades, nullptr);
    steady->setParameter(fades, false);
    steady->fireParameterUpdate(fades, true);
    FlatSchedule schedule;
    schedule.refresh({plain}, 0);
    // Per block: what to change first, and whether the steady block ran.
    struct Row {
        const char* what;
        bool steadyBlock;
    };
    const Row rows[] = {
        {"", false},  // held until the pull has seen it steady once
        {"", true},          {"meter on", false}, {"", false},  {"meter off", false},
        {"", true},          {"mute", false},     {"", false},  {"processing", false},
        {"", true},          {"mode again", false}, {"", true},
    };
    for (size_t b = 0; b < std::size(rows); ++b) {
        const std::string what = rows[b].what;
        if (what == "meter on" || what == "meter off")
            steady->setMetering(what == "meter on");
        if (what == "mute")
            steady->setProcessingMode(ProcessingMode::mute, false);
        if (what == "processing" || what == "mode again")
            steady->setProcessingMode(ProcessingMode::processing, false);
        const int before = steady->steadyCount;
        const int processed = steady->processCount;
        ASSERT_TRUE(schedule.run(context.cycle, 0)) << b;
        EXPECT_EQ(steady->steadyCount - before, rows[b].steadyBlock ? 1 : 0) << "block " << b;
        EXPECT_EQ(plain->getCurrentCycle(), context.cycle) << "block " << b;
        EXPECT_EQ(plain->getLastCycle(), context.cycle) << "block " << b;
        // Muted, it runs no block of its own.
        EXPECT_EQ(steady->processCount - processed, b == 6 || b == 7 ? 0 : 1) << "block " << b;
        // The order run again in the same cycle (a second driver pulling
        // the same modules) processes none of them twice.
        const int plainRuns = plain->processCount;
        for (int again = 0; again < 2; ++again)
            ASSERT_TRUE(schedule.run(context.cycle, 0)) << b;
        EXPECT_EQ(steady->steadyCount - before, rows[b].steadyBlock ? 1 : 0) << "block " << b << ", run again";
        EXPECT_EQ(steady->processCount - processed, b == 6 || b == 7 ? 0 : 1) << "block " << b << ", run again";
        EXPECT_EQ(plain->processCount, plainRuns) << "block " << b;
        context.advance();
    }
}

namespace {

// A producer with a pull of its own, which counts how often it is asked.
class CountedPull : public ConstantSource {
public:
    void pullProcess(const ChannelInfo& port, uint64_t cycle, const float** sampleOut, std::vector<MIDIEvent>* midiOut,
                     const float** magnitudeOut, const float** frequencyOut) override
    {
        ++asked;
        Modlet::pullProcess(port, cycle, sampleOut, midiOut, magnitudeOut, frequencyOut);
    }
    bool pullsThroughPlan() const override { return false; }
    int asked = 0;
};

}  // namespace

TEST(FlatSchedule, AProducerWithAPullOfItsOwnIsAskedByEveryReaderAfterItRan)
{
    // Two scheduled readers of two links each: the second finds the producer
    // run already, and must still go through its pull.
    auto run = [](bool flat) {
        TestGraph g;
        auto* ramp = g.add(new RampSource);
        auto* counted = g.add(new CountedPull);
        auto* a = g.add(new GainSum(2));
        auto* b = g.add(new GainSum(2));
        auto* sum = g.add(new GainSum(2));
        for (GainSum* reader : {a, b}) {
            g.link(ramp, 0, reader, 0);
            g.link(counted, 0, reader, 1);
        }
        g.link(a, 0, sum, 0);
        g.link(b, 0, sum, 1);
        FlatSchedule schedule;
        schedule.refresh({sum}, 0);
        for (int block = 0; block < 4; ++block) {
            if (flat) {
                EXPECT_TRUE(schedule.run(g.context.cycle, 0));
            }
            const float* out = nullptr;
            std::vector<MIDIEvent> midi;
            const float* frames[64] = {};
            sum->pullProcess(sum->getChannels(1)[0], g.context.cycle, &out, &midi, frames, frames);
            g.context.advance();
        }
        return counted->asked;
    };
    EXPECT_EQ(run(false), 8);
    EXPECT_EQ(run(true), 8);
}

namespace {

// A sum of three inputs that offers its block for the steady step and
// counts how often the schedule takes it.
class SteadySum : public GainSum {
public:
    SteadySum() : GainSum(3) {}
    SteadyBlock steadyBlock() const override
    {
        return [](Modlet& m, uint64_t) {
            auto& self = static_cast<SteadySum&>(m);
            ++self.steadyCount;
            self.GainSum::process();
        };
    }
    int steadyCount = 0;
};

// Three producers, each into an input of its own of one sum, and a sink.
struct ThreeInputs : TestGraph {
    RampSource* ramp = add(new RampSource);
    ConstantSource* constant = add(new ConstantSource(3.0f));
    PassThrough* pass = add(new PassThrough);
    SteadySum* sum = add(new SteadySum);
    GainSum* sink = add(new GainSum(1));
    ThreeInputs()
    {
        link(ramp, 0, pass, 0);
        link(ramp, 0, sum, 0);
        link(pass, 0, sum, 1);
        link(constant, 0, sum, 2);
        link(sum, 0, sink, 0);
        Parameter* fades = sum->getParameter(ModletParameterId::useFades);
        sum->setParameter(fades, false);
        sum->fireParameterUpdate(fades, true);
    }
    // runs: how often the order runs in the cycle before the pull.
    std::vector<float> block(FlatSchedule* schedule, int runs = 1)
    {
        if (schedule) {
            schedule->refresh({sink}, 0);
            for (int r = 0; r < runs; ++r)
                EXPECT_TRUE(schedule->run(context.cycle, 0));
        }
        const float* out = nullptr;
        std::vector<MIDIEvent> midi;
        const float* frames[64] = {};
        sink->pullProcess(sink->getChannels(1)[0], context.cycle, &out, &midi, frames, frames);
        context.advance();
        return std::vector<float>(out, out + context.getDSPInfo()->blockSize);
    }
};

}  // namespace

// A module whose links are all plain ones to modules earlier in the order
// takes every block straight, as a module of one link does, while its
// producers have run and are enabled and nothing holds it; whatever else
// goes the pull's way, with the bytes of a recursive pull block by block.
TEST(FlatSchedule, AModuleOfSeveralPlainLinksTakesTheSteadyStep)
{
    ThreeInputs pulled, flat;
    FlatSchedule schedule;
    struct Row {
        const char* what;
        bool steadyBlock;
    };
    const Row rows[] = {
        {"", false},  // held until the pull has seen it steady once
        {"", true},
        {"", true},
        {"producer off", false},  // the pull hands the disabled one's block over
        {"", false},
        {"producer on", true},
        {"mute", false},
        {"", false},
        {"processing", false},
        {"", true},
        {"off", false},  // pulls none of its producers
        {"", false},
        {"on", false},  // held again, as after any change of the kind
        {"", true},
    };
    for (size_t b = 0; b < std::size(rows); ++b) {
        const std::string what = rows[b].what;
        for (ThreeInputs* g : {&pulled, &flat}) {
            if (what == "producer off" || what == "producer on")
                g->pass->setEnabled(what == "producer on");
            if (what == "off" || what == "on")
                g->sum->setEnabled(what == "on");
            if (what == "mute")
                g->sum->setProcessingMode(ProcessingMode::mute, false);
            if (what == "processing")
                g->sum->setProcessingMode(ProcessingMode::processing, false);
        }
        const int before = flat.sum->steadyCount;
        const int producerRuns = flat.constant->processCount;
        const uint64_t cycle = flat.context.cycle;
        const std::vector<float> expected = pulled.block(nullptr);
        // Every other block the order runs twice: the second run finds
        // every module run and takes no step again.
        const std::vector<float> got = flat.block(&schedule, b % 2 == 1 ? 2 : 1);
        ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), expected.size() * sizeof(float))) << "block " << b;
        EXPECT_EQ(flat.sum->steadyCount - before, rows[b].steadyBlock ? 1 : 0) << "block " << b;
        EXPECT_EQ(flat.constant->processCount - producerRuns, what == "off" || b == 11 ? 0 : 1) << "block " << b;
        EXPECT_EQ(flat.sum->getLastCycle() == cycle, what != "off" && b != 11) << "block " << b;
    }
    EXPECT_EQ(pulled.sum->steadyCount, 0);
    EXPECT_EQ(pulled.constant->processCount, flat.constant->processCount);
}
