#pragma once
// A root group on a headless context, for tests that wire a small graph.
#include "core/ModletGroup.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cstdint>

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

    TestContext context;
    ModletGroup root;
};

}  // namespace taviro::test
