// Filters side by side in a flat schedule leave their blocks to the
// biquad's lane kernel: the bytes must be the recursive pull's, through
// mode changes and cutoff changes, and where the order may not change (a
// feedback cable, a module that must keep its place) the schedule keeps
// the pull's order.
#include "core/FlatSchedule.h"
#include "modules/filters/Filter.h"
#include "support/TestGraph.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

// Inherits the constructors of T and changes one answer only: the module may run anywhere once its
// inputs are done. Sources, cutoffs and the sum are wrapped in it, so the filters' wiring and the
// bare PassThrough of the pinned case decide whether the filters can be grouped.
template <class T>
struct Anywhere : T {
    using T::T;
    bool runsAnywhereAfterInputs() const override { return true; }
};

// Has to return void because ASSERT_NE leaves the function with a plain return. A missing
// parameter therefore fails the test but does not stop the caller.
void setValue(Modlet* m, int id, double v)
{
    Parameter* p = m->getParameter(id);
    ASSERT_NE(p, nullptr);
    m->setParameter(p, v);
    m->fireParameterUpdate(p, true);
}

// The fade option is written first, so it is already in place when the mode changes.
void setMode(Modlet* m, ProcessingMode mode, bool fades)
{
    setValue(m, ModletParameterId::useFades, fades ? 1.0 : 0.0);
    m->setProcessingMode(mode, false);
}

enum class Wiring {
    parallel,  // every filter reads the source
    serial,    // filter 3 reads filter 2
    feedback,  // the sum feeds filter 0's bandwidth back
    pinned,    // filter 1 reads the source through a module that keeps its place
};

constexpr int filters = 6;

struct Bank : TestGraph {
    Modlet* source = nullptr;
    Modlet* sum = nullptr;
    std::vector<Filter*> bank;
    std::vector<ConstantSource*> cutoffs;

    explicit Bank(Wiring wiring) : TestGraph(48000, 64)
    {
        source = add(new Anywhere<RampSource>);
        sum = add(new Anywhere<GainSum>(filters));
        setValue(sum, 0, 1e-3);
        for (int k = 0; k < filters; ++k) {
            auto* f = add(new Filter);
            // Six filters take types 0, 1, 2, 0, 1, 2, so filters side by side differ in type as
            // well as in cutoff.
            setValue(f, Filter::filterTypeId, k % 3);
            // Cutoffs run from 300 Hz for filter 0 in steps of 700 Hz to 3800 Hz for filter 5.
            auto* cutoff = add(new Anywhere<ConstantSource>(300.0f + 700.0f * static_cast<float>(k)));
            link(cutoff, 0, f, Filter::frequencyInput);
            link(f, 0, sum, static_cast<uint32_t>(k));
            bank.push_back(f);
            cutoffs.push_back(cutoff);
        }
        for (int k = 0; k < filters; ++k) {
            Modlet* from = source;
            if (wiring == Wiring::serial && k == 3)
                from = bank[2];
            if (wiring == Wiring::pinned && k == 1) {
                from = add(new PassThrough);
                link(source, 0, from, 0);
            }
            link(from, 0, bank[static_cast<size_t>(k)], Filter::signalInput);
        }
        if (wiring == Wiring::feedback)
            link(sum, 0, bank[0], Filter::bandwidthInput);
    }
    // Renders one cycle of the sum. With a schedule, the flat run comes first and the pull then
    // reads the sum in the same cycle; with nullptr the pull does all the work. The samples are
    // copied out before the context advances.
    std::vector<float> block(FlatSchedule* schedule, bool* scheduled)
    {
        const bool ran = schedule && schedule->run(context.cycle, 0);
        if (scheduled)
            *scheduled = ran;
        const float* out = nullptr;
        std::vector<MIDIEvent> midi;
        const float* frames[64] = {};
        sum->pullProcess(sum->getChannels(1)[0], context.cycle, &out, &midi, frames, frames);
        std::vector<float> v(out, out + context.getDSPInfo()->blockSize);
        context.advance();
        return v;
    }
};

}  // namespace

TEST(FilterSchedule, FiltersSideBySideKeepThePullsBytes)
{
    struct Case {
        Wiring wiring;
        bool grouped;
    };
    const Case cases[] = {
        {Wiring::parallel, true}, {Wiring::serial, true}, {Wiring::feedback, false}, {Wiring::pinned, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wiring));
        Bank pulled(c.wiring), flat(c.wiring);
        FlatSchedule schedule;
        // Refreshed once, before the first block, so every later mode, cutoff and metering change
        // meets the same schedule.
        schedule.refresh({flat.sum}, 0);
        for (int b = 0; b < 40; ++b) {
            // Both banks get each change before either renders the block, so they differ only in
            // how they are run.
            for (Bank* bank : {&pulled, &flat}) {
                if (b == 6)
                    setMode(bank->bank[2], ProcessingMode::mute, false);
                if (b == 9)
                    setMode(bank->bank[2], ProcessingMode::processing, false);
                if (b == 12)
                    setMode(bank->bank[4], ProcessingMode::bypass, true);
                if (b == 20)
                    setMode(bank->bank[4], ProcessingMode::processing, true);
                if (b == 24)
                    bank->cutoffs[1]->value = 5000.0f;
                if (b == 28)
                    bank->bank[5]->setMetering(true);
            }
            bool scheduled = false;
            const std::vector<float> expected = pulled.block(nullptr, nullptr);
            const std::vector<float> got = flat.block(&schedule, &scheduled);
            // Without this check a schedule that declined to run would leave two plain pulls to
            // compare, which would agree and prove nothing.
            ASSERT_TRUE(scheduled) << "block " << b;
            // Compares bits, not values: 0.0 and -0.0 count as different, and equal NaN patterns
            // as the same.
            ASSERT_EQ(std::memcmp(expected.data(), got.data(), expected.size() * sizeof(float)), 0) << "block " << b;
        }
        EXPECT_EQ(schedule.laneGroupCount() > 0, c.grouped);
    }
}
