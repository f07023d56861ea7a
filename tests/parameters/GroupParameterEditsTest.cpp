// Applying the group parameters dialog's list to a group.
#include "core/CoreServices.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "parameters/GroupParameterEdits.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

namespace taviro {
namespace {

// The message presenter is a free function without state of its own, so the texts collect in this
// static list. It outlives each test, which is why SetUp empties it.
std::vector<std::string>& shown()
{
    static std::vector<std::string> m;
    return m;
}
void record(const std::string& text, int) { shown().push_back(text); }

// One parameter at id 0, which the fixture either exports from the group or links to an export.
struct Inner : public test::PassThrough {
    Inner()
    {
        addParameter(new Parameter(this, 0, "Level", 1, true, 0.5, 0.0, 1.0, 0.01, "", 2, ParameterCurve::linear));
    }
};

// Each test starts with two exports on the group: id 0, "A", stands for a's parameter and is
// linked to outsideA; id 1, "B", stands for b's and is linked to outsideB. The tests apply an
// edited list and check which objects, ids and links remain.
class GroupEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shown().clear();
        services::setMessagePresenter(&record);
        root.init(&context, context.getDSPInfo());
        group.init(&context, context.getDSPInfo());
        group.setParent(&root);
        // c is left out because just one test needs it and initialises it there.
        for (Inner* m : {&a, &b, &outsideA, &outsideB})
            m->init(&context, context.getDSPInfo());
        exportAs(0, a, "A");
        exportAs(1, b, "B");
        pool()->linkParameters(group.getParameter(0), outsideA.getParameter(0), nullptr, false);
        pool()->linkParameters(group.getParameter(1), outsideB.getParameter(0), nullptr, false);
        // Drops the events caused by the setup, so that the counts in the tests cover the edit
        // alone.
        context.clearEvents();
    }
    void TearDown() override { services::setMessagePresenter(nullptr); }
    ParameterPool* pool() { return ParameterPool::getInstance(); }
    void exportAs(int id, Inner& m, const char* name)
    {
        auto* v = new VirtualParameter(&group, id, m.getParameter(0), name, 1);
        // A failing ASSERT leaves only this helper, not SetUp, and needs a function returning
        // void.
        ASSERT_TRUE(group.addVirtualParameter(v));
        pool()->registerParameter(v);
    }
    // Describes exactly what SetUp built, so applying it unchanged must be a no-op. The last value
    // of an entry is the GUI kind. If the exports in SetUp change, this list has to follow.
    std::vector<VirtualParamEntry> currentEntries()
    {
        return {{&group, 0, a.getParameter(0), "A", 1}, {&group, 1, b.getParameter(0), "B", 1}};
    }
    int columns()
    {
        int32_t v = 0;
        group.getParameter(ModletParameterId::numColumns)->getValue(v);
        return v;
    }
    // Asks the owner of the source parameter for its links, so the direction matters: from must be
    // the export and to the outside parameter.
    bool linked(Parameter* from, Parameter* to)
    {
        std::vector<ParameterLinkPair> links;
        from->getOwner()->getParameterLinks(from->getId(), links);
        for (const ParameterLinkPair& l : links)
            if (l.target == to)
                return true;
        return false;
    }

    // The exports go before the parameters they stand for.
    test::TestContext context;
    // Members are destroyed in reverse order: group with its exports first, then root, then these
    // modules, and context last. Moving a line here changes that order.
    Inner a, b, c, outsideA, outsideB;
    ModletGroup root;
    ModletGroup group;
};

TEST_F(GroupEditTest, AnUneditedListChangesNothing)
{
    bool properties = false;
    const GroupParameterEditResult r = applyVirtualParameterEntries(group, currentEntries(), columns(), properties, nullptr);
    EXPECT_FALSE(r.changed);
    EXPECT_FALSE(properties);
    EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 0u);
}

TEST_F(GroupEditTest, RenamingKeepsTheObjectAndItsLinks)
{
    Parameter* before = group.getParameter(0);
    auto entries = currentEntries();
    entries[0].name = "Volume";
    bool properties = false;
    EXPECT_TRUE(applyVirtualParameterEntries(group, entries, columns(), properties, nullptr).changed);
    // The same pointer proves the export was renamed in place; a replacement object would have
    // lost its link.
    EXPECT_EQ(group.getParameter(0), before);
    EXPECT_EQ(before->getName(), "Volume");
    EXPECT_TRUE(linked(before, outsideA.getParameter(0)));
    EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 1u);
}

TEST_F(GroupEditTest, TheColumnCountIsSetAndReported)
{
    // Derived from the current count so that it always differs from it.
    const int wanted = columns() + 2;
    bool properties = false;
    EXPECT_TRUE(applyVirtualParameterEntries(group, currentEntries(), wanted, properties, nullptr).changed);
    EXPECT_TRUE(properties);
    EXPECT_EQ(columns(), wanted);
}

TEST_F(GroupEditTest, SwappingTwoExportsKeepsEachOnesOutsideLink)
{
    auto entries = currentEntries();
    // Each export wants the id the other still holds, so neither can simply move first. Links must
    // travel with the export and not stay with the id: "A" goes from 0 to 1 and keeps outsideA.
    entries[0].id = 1;
    entries[1].id = 0;
    bool properties = false;
    const GroupParameterEditResult r = applyVirtualParameterEntries(group, entries, columns(), properties, nullptr);
    EXPECT_TRUE(r.removedOrRenumbered);
    auto* at0 = dynamic_cast<VirtualParameter*>(group.getParameter(0));
    auto* at1 = dynamic_cast<VirtualParameter*>(group.getParameter(1));
    ASSERT_NE(at0, nullptr);
    ASSERT_NE(at1, nullptr);
    EXPECT_EQ(at0->getTarget(), b.getParameter(0));
    EXPECT_EQ(at1->getTarget(), a.getParameter(0));
    EXPECT_EQ(at1->getName(), "A");
    EXPECT_TRUE(linked(at1, outsideA.getParameter(0)));
    EXPECT_TRUE(linked(at0, outsideB.getParameter(0)));
    EXPECT_FALSE(linked(at0, outsideA.getParameter(0)));
    EXPECT_TRUE(shown().empty());
    // No export is left at a spare id.
    std::vector<Parameter*> all;
    group.getParameters(all);
    for (Parameter* p : all)
        EXPECT_LT(p->getId(), 2);
}

TEST_F(GroupEditTest, RemovedExportsGoAndNewOnesArrive)
{
    c.init(&context, context.getDSPInfo());
    // Id 1 is not in the list, so "B" has to go, and "C" arrives at id 5, leaving a gap that is
    // allowed.
    std::vector<VirtualParamEntry> entries{{&group, 0, a.getParameter(0), "A", 1}, {&group, 5, c.getParameter(0), "C", 14}};
    bool properties = false;
    applyVirtualParameterEntries(group, entries, columns(), properties, nullptr);
    EXPECT_EQ(group.getParameter(1), nullptr);
    auto* added = dynamic_cast<VirtualParameter*>(group.getParameter(5));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->getGUIKind(), 14);
    EXPECT_TRUE(pool()->isParameterRegistered(added));
    std::vector<ParameterLinkPair> links;
    // Looks from the outside parameter's end, since the removed export can no longer be asked.
    pool()->getLinks(outsideB.getParameter(0), links);
    EXPECT_TRUE(links.empty());
}

}  // namespace
}  // namespace taviro
