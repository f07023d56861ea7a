#pragma once
// A root group on a headless context that owns the modules it is given,
// for benchmarks (and tests) that wire a few modules by hand.
#include "core/ModletGroup.h"
#include "support/TestContext.h"

#include <cstdint>

namespace taviro::test {

struct ModuleGraph {
    ModuleGraph(int sampleRate, int blockSize) : context(sampleRate, blockSize)
    {
        root.init(&context, context.getDSPInfo());
    }
    // Initialised on the context's settings and owned by the root.
    template <class T>
    T* add(T* m)
    {
        m->init(&context, context.getDSPInfo());
        root.addModlet(m);
        return m;
    }
    void link(Modlet* from, uint32_t out, Modlet* to, uint32_t in)
    {
        root.linkModlets({from->uniqueName(), out, to->uniqueName(), in}, false);
    }
    // A parameter set as the user would, its listeners told.
    static void set(Modlet* m, int id, double v)
    {
        Parameter* p = m->getParameter(id);
        m->setParameter(p, v);
        m->fireParameterUpdate(p, true);
    }

    TestContext context;
    ModletGroup root;
};

}  // namespace taviro::test
