#pragma once
// Builds layouts in code for the serializer and command tests.
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/PolyphonicModlet.h"
#include "core/VirtualParameter.h"
#include "factory/Factory.h"
#include "persistence/support/PersistenceFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace taviro::test {

inline Modlet* addModule(ModletContext& context, ModletGroup* parent, const std::string& type, const std::string& name)
{
    Modlet* m = Factory::getInstance()->newInstance(&context, type, name);
    EXPECT_NE(m, nullptr) << type;
    if (!m)
        return nullptr;
    EXPECT_EQ(m->uniqueName(), name) << "the name is taken";
    m->init(&context, parent->getDSPInfo() ? parent->getDSPInfo() : context.getDSPInfo());
    EXPECT_TRUE(parent->addModlet(m));
    return m;
}

inline ModletGroup* addGroup(ModletContext& context, ModletGroup* parent, const std::string& name, uint32_t sampleIn,
                             uint32_t sampleOut, uint32_t midiIn = 0, uint32_t midiOut = 0)
{
    auto* g = new ModletGroup(parent);
    g->init(&context, parent ? parent->getDSPInfo() : context.getDSPInfo());
    g->setUniqueName(name);
    g->setChannels(sampleIn, sampleOut, midiIn, midiOut, 0, 0, 0, 0);
    if (parent) {
        EXPECT_TRUE(parent->addModlet(g));
    }
    return g;
}

inline bool link(ModletGroup* g, const std::string& from, uint32_t out, const std::string& to, uint32_t in)
{
    return g->linkModlets({from, out, to, in}, true);
}

inline bool linkParameters(Modlet* a, int pa, Modlet* b, int pb)
{
    return ParameterPool::getInstance()->linkParameters(a->getParameter(pa), b->getParameter(pb), nullptr, true);
}

inline void setBox(Modlet* m, float x, float y, float w = 0, float h = 0)
{
    ConnectorEntry e;
    e.x = x;
    e.y = y;
    e.width = w;
    e.height = h;
    m->setConnector(e, 0);
}

// Whether parameter pa of a drives parameter pb of b.
inline bool parameterLinked(Modlet* a, int pa, Modlet* b, int pb)
{
    std::vector<ParameterLinkPair> pairs;
    a->getParameterLinks(pa, pairs);
    for (const ParameterLinkPair& p : pairs)
        if (p.target && p.target->getId() == pb && p.target->getOwner() &&
            p.target->getOwner()->getSourceName() == b->uniqueName())
            return true;
    return false;
}

inline bool hasLink(ModletGroup* g, const std::string& from, uint32_t out, const std::string& to, uint32_t in)
{
    const ModletLink l{from, out, to, in};
    for (const ModletLink& x : g->getLinks())
        if (x == l)
            return true;
    return false;
}

// A root group that is deleted with the object.
struct OwnedRoot {
    ModletGroup* group = nullptr;
    OwnedRoot() = default;
    explicit OwnedRoot(ModletGroup* g) : group(g) {}
    ~OwnedRoot() { delete group; }
    OwnedRoot(const OwnedRoot&) = delete;
    OwnedRoot& operator=(const OwnedRoot&) = delete;
    void reset(ModletGroup* g = nullptr)
    {
        delete group;
        group = g;
    }
    ModletGroup* operator->() const { return group; }
};

}  // namespace taviro::test
