#pragma once
// A root group on a headless context, for tests that wire a small graph.
#include "core/FlatSchedule.h"
#include "core/ModletGroup.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace taviro::test {

struct TestGraph {
    explicit TestGraph(int sampleRate = 44100, int blockSize = 64) : context(sampleRate, blockSize)
    {
        root.init(&context, context.getDSPInfo());
    }
    // Initialised on the context's settings and owned by the root.
    template <class T>
    T* add(T* m)
    {
        m->init(&context, context.getDSPInfo());
        EXPECT_TRUE(root.addModlet(m));
        return m;
    }
    void link(Modlet* from, uint32_t out, Modlet* to, uint32_t in)
    {
        EXPECT_TRUE(root.linkModlets({from->uniqueName(), out, to->uniqueName(), in}, true));
    }
    // Both sample outputs of `sink` for the context's cycle, appended to all.
    void pullBoth(Modlet* sink, std::vector<float>& all)
    {
        for (uint32_t k = 0; k < 2; ++k) {
            const float* out = nullptr;
            std::vector<MIDIEvent> midi;
            const float* frames[64] = {};
            sink->pullProcess(sink->getChannels(1)[k], context.cycle, &out, &midi, frames, frames);
            all.insert(all.end(), out, out + context.getDSPInfo()->blockSize);
        }
    }

    TestContext context;
    ModletGroup root;
};

// A module that, while its own pull runs, asks a schedule to run.
class Nested : public PassThrough {
public:
    void process() override
    {
        PassThrough::process();
        if (schedule)
            ran = schedule->run(getCurrentCycle(), 0);
    }
    FlatSchedule* schedule = nullptr;
    bool ran = true;
};

}  // namespace taviro::test
