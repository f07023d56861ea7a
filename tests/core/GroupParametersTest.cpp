// Group parameters: the two built-ins, the window kind, exported
// parameters added, removed (up the chain of re-exports) and replaced.
#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

namespace {

// Builds a chain of a root group, an outer group, an inner group and one GainSum, and checks how a
// group exports parameters of what it contains. The tests wrap the gain's parameter 0 in a
// VirtualParameter on the inner group, and several wrap that export once more on the outer group.
// They then write, remove or replace at one level and look for the effect at the others. An
// accepted export belongs to its group, while a refused one is deleted by the test. The context is
// declared before root, so it is destroyed after the groups that use it.
struct Nest {
    Nest()
    {
        // The chain is built from the root down, and each module is initialised before it is
        // added, so a parent is ready when its child arrives.
        root.init(&context, context.getDSPInfo());
        outer = new ModletGroup(&root);
        outer->init(&context, context.getDSPInfo());
        root.addModlet(outer);
        inner = new ModletGroup(outer);
        inner->init(&context, context.getDSPInfo());
        outer->addModlet(inner);
        gain = new GainSum(1);
        gain->init(&context, context.getDSPInfo());
        inner->addModlet(gain);
    }
    Parameter* gainParameter() { return gain->getParameter(0); }
    TestContext context;
    // Held by value, unlike outer, inner and gain, which are created with new and handed to their
    // parents; a test that takes one of them out has to delete it.
    ModletGroup root;
    ModletGroup* outer;
    ModletGroup* inner;
    GainSum* gain;
};

}  // namespace

TEST(GroupParameters, BuiltInsAndTheSetAsCurrentEvents)
{
    TestContext context;
    ModletGroup g;
    g.init(&context, context.getDSPInfo());
    Parameter* current = g.getParameter(ModletParameterId::setAsCurrent);
    Parameter* readOnly = g.getParameter(ModletParameterId::readOnly);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(current->getName(), "Set As Current");
    EXPECT_TRUE(current->isPublished());
    EXPECT_FALSE(current->isSaveable());
    EXPECT_TRUE(current->isStrictTrue());
    EXPECT_EQ(readOnly->getName(), "Read Only");
    EXPECT_FALSE(readOnly->isPublished());
    EXPECT_FALSE(readOnly->isAutomatable());
    EXPECT_FALSE(g.isReadOnly());

    // Drops the events left by init, so the count of two below covers the two parameter changes
    // alone.
    context.clearEvents();
    g.setParameter(current, true);
    g.parameterChanged(ModletParameterId::setAsCurrent, current);
    g.setParameter(current, false);
    g.parameterChanged(ModletParameterId::setAsCurrent, current);
    auto events = context.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, ModletEvent::showGroup);
    EXPECT_STREQ(events[0].moduleName, g.uniqueName().c_str());
    EXPECT_EQ(events[1].id, ModletEvent::showRootGroup);
    EXPECT_STREQ(events[1].payload.text, "");
}

TEST(GroupParameters, WindowKindFollowsTheExportedParameters)
{
    Nest n;
    EXPECT_EQ(n.inner->getGUIType(), 2);
    n.inner->openGUI(nullptr);
    EXPECT_EQ(n.inner->getGUIType(), 2);  // built-ins only: no panel

    // An export of kind noGUI has nothing to show on a panel, so opening the window must leave the
    // kind at 2.
    auto* hidden = new VirtualParameter(n.inner, 0, n.gainParameter(), "Hidden", ParameterGUIKind::noGUI);
    ASSERT_TRUE(n.inner->addVirtualParameter(hidden));
    n.inner->openGUI(nullptr);
    EXPECT_EQ(n.inner->getGUIType(), 2);

    auto* slider = new VirtualParameter(n.inner, 1, n.gainParameter(), "Level", ParameterGUIKind::slider);
    ASSERT_TRUE(n.inner->addVirtualParameter(slider));
    // Adding an export marks the panel as outdated but does not switch the kind; the next openGUI
    // does that, going from 2 to 0, and clears the mark.
    EXPECT_TRUE(n.inner->panelNeedsRebuild);
    EXPECT_EQ(n.inner->getGUIType(), 2);  // until the next open
    n.inner->openGUI(nullptr);
    EXPECT_EQ(n.inner->getGUIType(), 0);
    EXPECT_FALSE(n.inner->panelNeedsRebuild);
}

TEST(GroupParameters, ExportedParametersShowAndWriteTheirTarget)
{
    Nest n;
    auto* v = new VirtualParameter(n.inner, 3, n.gainParameter());
    ASSERT_TRUE(n.inner->addVirtualParameter(v));
    // The value is written to the target, not to the export, so equal texts show that the group
    // reads through to the gain.
    n.gain->setParameter(n.gainParameter(), 1.25);
    std::string mine, theirs;
    n.inner->getDisplayText(v, mine);
    n.gain->getDisplayText(n.gainParameter(), theirs);
    EXPECT_EQ(mine, theirs);
    // Two calls that both wrote nothing would also compare equal, so the text must be checked for
    // content too.
    EXPECT_FALSE(mine.empty());

    // An id that is taken is refused; the caller keeps its parameter.
    auto* clash = new VirtualParameter(n.inner, 3, n.gainParameter(), "Clash", ParameterGUIKind::slider);
    {
        LogCapture log;
        EXPECT_FALSE(n.inner->addVirtualParameter(clash));
        EXPECT_TRUE(log.contains("E:"));
    }
    EXPECT_EQ(n.inner->getParameter(3), v);
    delete clash;
    // Ids from ModletParameterId are refused in the same way, so this parameter stays with the
    // test as well.
    auto* builtIn = new VirtualParameter(n.inner, ModletParameterId::mode, n.gainParameter());
    EXPECT_FALSE(n.inner->addVirtualParameter(builtIn));
    delete builtIn;
}

TEST(GroupParameters, PresetsGetASnapshotOfEveryExport)
{
    Nest n;
    // The preset exists before the export does, so its value for id 2 can only come from
    // addVirtualParameter, which stores the target's current 1.5.
    n.inner->addPreset(false, false);
    n.gain->setParameter(n.gainParameter(), 1.5);
    auto* v = new VirtualParameter(n.inner, 2, n.gainParameter());
    ASSERT_TRUE(n.inner->addVirtualParameter(v));
    ASSERT_EQ(n.inner->getPresets().size(), 1u);
    auto it = n.inner->getPresets()[0]->values.find(2);
    ASSERT_NE(it, n.inner->getPresets()[0]->values.end());
    EXPECT_DOUBLE_EQ(it->second.numberValue, 1.5);
    // Removing the export also erases its entry from the presets, leaving no value behind under a
    // free id.
    n.inner->removeVirtualParameter(2);
    EXPECT_EQ(n.inner->getPresets()[0]->values.count(2), 0u);
    n.inner->removeVirtualParameter(2);  // nothing left: does nothing
}

TEST(GroupParameters, RemovalTakesTheReExportsUpTheChain)
{
    Nest n;
    auto* v = new VirtualParameter(n.inner, 0, n.gainParameter());
    ASSERT_TRUE(n.inner->addVirtualParameter(v));
    // This export targets v, not the gain itself, so getFinalTarget has to follow two steps: up to
    // v, then v to the gain's parameter.
    auto* up = new VirtualParameter(n.outer, 5, v);
    ASSERT_TRUE(n.outer->addVirtualParameter(up));
    EXPECT_EQ(up->getFinalTarget(), n.gainParameter());
    n.inner->removeVirtualParameter(0);
    EXPECT_EQ(n.inner->getParameter(0), nullptr);
    EXPECT_EQ(n.outer->getParameter(5), nullptr);

    // A module leaving its group takes its exports along (and their copies).
    v = new VirtualParameter(n.inner, 0, n.gainParameter());
    ASSERT_TRUE(n.inner->addVirtualParameter(v));
    ASSERT_TRUE(n.outer->addVirtualParameter(new VirtualParameter(n.outer, 5, v)));
    // The removed module is handed back alive, so the test can see that both exports are gone
    // before it deletes the gain.
    Modlet* gone = n.inner->removeModlet(n.gain->uniqueName(), true, true);
    ASSERT_EQ(gone, n.gain);
    EXPECT_EQ(n.inner->getParameter(0), nullptr);
    EXPECT_EQ(n.outer->getParameter(5), nullptr);
    delete gone;
}

TEST(GroupParameters, DestroyingAGroupRemovesItsExportsFromTheParent)
{
    Nest n;
    auto* v = new VirtualParameter(n.inner, 0, n.gainParameter());
    ASSERT_TRUE(n.inner->addVirtualParameter(v));
    ASSERT_TRUE(n.outer->addVirtualParameter(new VirtualParameter(n.outer, 7, v)));
    // The check follows both removal and deletion, so it holds whichever of the two steps clears
    // id 7 from the outer group.
    delete n.outer->removeModlet(n.inner->uniqueName(), true, true);
    EXPECT_EQ(n.outer->getParameter(7), nullptr);
}

TEST(GroupParameters, ReplacingKeepsSnapshotsAndRetargetsTheParent)
{
    Nest n;
    n.inner->addPreset(false, false);
    n.gain->setParameter(n.gainParameter(), 0.75);
    auto* v = new VirtualParameter(n.inner, 0, n.gainParameter(), "Old", ParameterGUIKind::slider);
    ASSERT_TRUE(n.inner->addVirtualParameter(v));
    auto* up = new VirtualParameter(n.outer, 4, v, "Up", ParameterGUIKind::knob);
    ASSERT_TRUE(n.outer->addVirtualParameter(up));

    // Takes the same id and the same target as the old export; name and kind are what differ.
    auto* replacement = new VirtualParameter(n.inner, 0, n.gainParameter(), "New", ParameterGUIKind::knob);
    n.inner->replaceVirtualParameter(0, replacement);
    EXPECT_EQ(n.inner->getParameter(0), replacement);
    auto& values = n.inner->getPresets()[0]->values;
    ASSERT_EQ(values.count(0), 1u);
    // The entry was stored as 0.75 when the old export was added, and the replacement must inherit
    // it rather than lose it.
    EXPECT_DOUBLE_EQ(values[0].numberValue, 0.75);
    // Looked up by id again instead of through up, since the object the outer group holds may have
    // changed with the replacement.
    auto* reexport = dynamic_cast<VirtualParameter*>(n.outer->getParameter(4));
    ASSERT_NE(reexport, nullptr);
    EXPECT_EQ(reexport->getTarget(), replacement);
    // The re-export keeps its own name; taking over "New" from its new target would be wrong.
    EXPECT_EQ(reexport->getName(), "Up");

    // Writing through the new chain reaches the inner module.
    reexport->setValue(1.5);
    // Starts at a value other than 1.5, so a getValue that wrote nothing would fail the check.
    double g = 0.0;
    n.gainParameter()->getValue(g);
    EXPECT_DOUBLE_EQ(g, 1.5);
}
