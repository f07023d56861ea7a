// Timing modules edited on another thread while the audio thread runs
// them: the value list rebuilds its lists under its lock (which the audio
// thread only tries), the others hand values over through atomics. The
// thread sanitizer build checks the hand-over; every output must stay one
// the module can make.
#include "ModuleTestSupport.h"
#include "modules/timing/GateTriggerSequencer.h"
#include "modules/timing/MatrixSequencer.h"
#include "modules/timing/UnaryOperator.h"
#include "modules/timing/ValueList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

using namespace taviro;
using namespace taviro::test;

TEST(TimingModulesThreads, EditsOnAnotherThreadDuringProcessing)
{
    Harness h(48000, 64);
    std::vector<float> every(64 * 4000, 1.0f);
    std::vector<float> alternate(every.size());
    for (size_t i = 0; i < alternate.size(); ++i)
        alternate[i] = i % 3 == 0 ? 1.0f : 0.0f;
    auto* list = h.add<ModletValueList>(true, 0);
    h.feed(list, 0, alternate);
    auto* sequencer = h.add<GateTriggerSequencer>(32);
    h.root.linkModlets({list->uniqueName(), 3, sequencer->uniqueName(), 0}, false);
    auto* grid = h.add<MatrixSequencer>(4u, 4u, 0u);
    h.root.linkModlets({list->uniqueName(), 1, grid->uniqueName(), 1}, false);
    auto* unary = h.add<UnaryOperator>();
    h.root.linkModlets({grid->uniqueName(), 0, unary->uniqueName(), 0}, false);

    std::atomic<bool> done{false};
    std::thread editor([&] {
        Parameter* values = list->getParameter(ModletValueList::valuesId);
        for (int round = 0; !done.load(); ++round) {
            list->setParameter(values, std::string(round % 2 ? "1;2;3" : "10;20"));
            list->fireParameterUpdate(values, true);
            Harness::setBool(list, ModletValueList::useShuffledId, round % 3 == 0);
            Harness::setBool(list, ModletValueList::shuffleId, true);
            Harness::setBool(sequencer, round % 32, round % 2 == 0);
            Harness::set(sequencer, sequencer->endPointId(), 1 + round % 32);
            Harness::set(grid, grid->cellId(0, round % 4) + 1, 0.1 * (round % 10));
            Harness::set(grid, MatrixSequencer::maxId, 1 + round % 3);
            Harness::set(unary, UnaryOperator::operatorId, round % UnaryOperator::operatorCount);
            std::this_thread::yield();
        }
    });
    const std::set<float> entries{0.0f, 1.0f, 2.0f, 3.0f, 10.0f, 20.0f};
    bool fromTheLists = true;
    for (int block = 0; block < 3000; ++block) {
        h.context.pullSample(unary, 0);
        h.context.pullSample(sequencer, 0);
        const float* value = list->sampleOutput(0);
        const float* index = list->sampleOutput(1);
        for (uint32_t i = 0; i < 64; ++i)
            fromTheLists = fromTheLists && entries.count(value[i]) == 1 && index[i] >= 0.0f && index[i] < 3.0f;
        h.context.advance();
    }
    done = true;
    editor.join();
    EXPECT_TRUE(fromTheLists);
}
