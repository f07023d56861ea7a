/*
 * Checks how a change to one module's parameter travels over links to parameters of other modules,
 * and who hears about it. The fixture holds three recording modules that share one list, told,
 * beside an OSC recorder. A typical test links parameters, fires or steps the first, and compares
 * the lists with the expected walk; they hold pointers, so identity and order both count. Other
 * tests cover display text, forwarding to exports and lookup by id.
 */
#include "core/ParameterSource.h"

#include "CoreTestFakes.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

using List = std::vector<Parameter*>;

class ParameterSourceTest : public ::testing::Test {
protected:
    List told;
    RecordingOSCClient osc;
    RecordingSource a{"A", &told};
    RecordingSource b{"B", &told};
    RecordingSource c{"C", &told};
};

double valueOf(const Parameter* p)
{
    double v = 0.0;
    p->getValue(v);
    return v;
}

}  // namespace

TEST_F(ParameterSourceTest, AnUnlinkedChangeTellsTheOwnerOnceUnlessAskedNotTo)
{
    Parameter* p = a.addNumber(0, 0.5);
    a.fireParameterUpdate(p, true);
    EXPECT_EQ(told, (List{p}));
    EXPECT_EQ(osc.sent, (List{p}));

    told.clear();
    osc.sent.clear();
    a.fireParameterUpdate(p, false);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(osc.sent, (List{p}));

    // The count stays at 1 from the call before: a null parameter is ignored and sends nothing.
    a.fireParameterUpdate(nullptr, true);
    EXPECT_EQ(osc.sent.size(), 1u);
}

TEST_F(ParameterSourceTest, ChainsFollowThroughTheNormalisedPositionAndReportInWalkOrder)
{
    Parameter* pa = a.addNumber(0, 0.25);
    Parameter* pb = b.addNumber(3, 0.0, -10.0, 10.0);
    Parameter* pc = c.addNumber(7, 0.0, 100.0, 200.0, ParameterCurve::squared);
    // Position 0.25 is what passes along the chain, not the raw value: -10 + 20 * 0.25 gives -5 in
    // pb, and pb's position, again 0.25, gives 100 + 100 * 0.0625 = 106.25 in pc.
    a.addParameterLink(0, pb);
    b.addParameterLink(3, pc);

    a.fireParameterUpdate(pa, true);
    EXPECT_DOUBLE_EQ(valueOf(pb), -5.0);
    EXPECT_DOUBLE_EQ(valueOf(pc), 100.0 + 100.0 * 0.25 * 0.25);
    EXPECT_EQ(told, (List{pa, pb, pc}));
    EXPECT_EQ(osc.sent, (List{pa, pb, pc}));

    // A change from outside (an OSC message) is not echoed back.
    told.clear();
    osc.sent.clear();
    // Only pa's OSC message is dropped; its owner is still told and the linked targets still go
    // out. The targets already hold these values from the first walk, so a report does not depend
    // on a value having changed.
    a.fireParameterUpdateFrom(pa);
    EXPECT_EQ(told, (List{pa, pb, pc}));
    EXPECT_EQ(osc.sent, (List{pb, pc}));
}

// A module's setter may make a link while a change is being propagated to
// it: the walk's own reading of the links does not hold the edit back, and
// the walk follows the new link.
TEST_F(ParameterSourceTest, ASetterThatMakesALinkDuringTheWalkIsNotHeldBack)
{
    // Adds a link from its own parameter to next before passing the change to the base class, so
    // the link exists by the time the walk leaves this setter.
    struct Linking : RecordingSource {
        using RecordingSource::RecordingSource;
        bool setParameter(Parameter* target, const Parameter& source) override
        {
            if (next) {
                addParameterLink(target->getId(), next);
                next = nullptr;
            }
            return RecordingSource::setParameter(target, source);
        }
        using RecordingSource::setParameter;
        Parameter* next = nullptr;
    } linking("L", &told);
    Parameter* pa = a.addNumber(0, 0.5);
    Parameter* pl = linking.addNumber(3, 0.0);
    Parameter* pc = c.addNumber(7, 0.0);
    linking.next = pc;
    a.addParameterLink(0, pl);
    std::promise<void> done;
    // The walk gets its own thread because a lock held across the setter would block it for good;
    // the test can then time out instead of hanging.
    std::thread walk([&] {
        a.fireParameterUpdate(pa, true);
        done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "the link edit waits for the walk that made it: nothing else can run\n");
        // A blocked walk cannot be joined, and destroying a joinable std::thread ends in
        // std::terminate. _Exit leaves without running destructors.
        std::_Exit(1);
    }
    walk.join();
    EXPECT_DOUBLE_EQ(valueOf(pc), 0.5);
    EXPECT_EQ(told, (List{pa, pl, pc}));
}

TEST_F(ParameterSourceTest, LinksOfOneParameterFollowInTheOrderMade)
{
    Parameter* pa = a.addNumber(0, 1.0);
    Parameter* pc = c.addNumber(0, 0.0);
    Parameter* pb = b.addNumber(0, 0.0);
    a.addParameterLink(0, pc);
    a.addParameterLink(0, pb);
    a.fireParameterUpdate(pa, true);
    EXPECT_EQ(told, (List{pa, pc, pb}));

    std::vector<ParameterLinkPair> links;
    a.getParameterLinks(links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].source, pa);
    EXPECT_EQ(links[0].target, pc);
    EXPECT_EQ(links[1].target, pb);
}

TEST_F(ParameterSourceTest, RemovingALinkMatchesByIdAndOwner)
{
    Parameter* pa = a.addNumber(0, 1.0);
    Parameter* pb = b.addNumber(4, 0.0);
    // A distinct object standing for the same parameter of B (not in B's map).
    Parameter twin(&b, 4, "twin", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.1, "", 2, ParameterCurve::linear);
    Parameter* pc = c.addNumber(4, 0.0);
    a.addParameterLink(0, pb);
    a.addParameterLink(0, &twin);
    a.addParameterLink(0, pc);
    // Takes out two links: twin is another object but has the same owner b and id 4 as pb. The
    // link to pc stays, since it shares the id but not the owner.
    a.removeParameterLink(0, pb);
    std::vector<ParameterLinkPair> links;
    a.getParameterLinks(0, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, pc);
    (void)pa;
}

TEST_F(ParameterSourceTest, NullTargetsAreSkippedAndTheQueuedStepSaysSo)
{
    LogCapture log;
    Parameter* pa = a.addNumber(0, 1.0);
    Parameter* pb = b.addNumber(0, 0.0);
    Parameter* pc = c.addNumber(0, 0.0);
    a.addParameterLink(0, nullptr);
    a.addParameterLink(0, pb);
    b.addParameterLink(0, nullptr);
    b.addParameterLink(0, pc);
    // Two null links lie on the walk, yet one message is expected: the queued step logs a null
    // target, the other step passes over it silently.
    a.fireParameterUpdate(pa, true);
    EXPECT_EQ(told, (List{pa, pb, pc}));
    EXPECT_EQ(log.count("fireParameterUpdateQueued failed!"), 1u);
}

TEST_F(ParameterSourceTest, SteppingReportsLinkedTargetsEvenWhenTheyCannotMove)
{
    Parameter* p = a.addInt(0, 5, 0, 10);
    Parameter* t = b.addNumber(1, 1.0);  // already at its user max
    Parameter* u = c.addInt(2, 3, 0, 10);
    a.addParameterLink(0, t);
    b.addParameterLink(1, u);

    // p acts as the trigger. t sits at its maximum and cannot move, yet it is reported and the
    // walk goes on through it to u, which steps from 3 to 4.
    a.incrementParameter(p, 1);
    EXPECT_EQ(valueOf(p), 5.0);  // the source itself is not stepped
    EXPECT_EQ(valueOf(t), 1.0);
    EXPECT_EQ(valueOf(u), 4.0);  // t's own links are walked
    EXPECT_EQ(told, (List{t, u}));
    EXPECT_EQ(osc.sent, (List{t, u}));

    told.clear();
    a.decrementParameter(p, 2);
    EXPECT_DOUBLE_EQ(valueOf(t), 0.98);
    EXPECT_EQ(valueOf(u), 2.0);
    EXPECT_EQ(told, (List{t, u}));
}

TEST_F(ParameterSourceTest, DisplayTextShowsDecibelsForDecibelCurves)
{
    Parameter* db = a.addNumber(0, 1.0, 0.0, 4.0, ParameterCurve::cubedDecibel);
    Parameter* warped = a.addNumber(1, 2.0, 0.0, 4.0, ParameterCurve::decibelWarped);
    std::string textOut;
    // The value is shown as a gain, 20 * log10(value): 1 gives 0, 2 gives +6.021 and 0.5 gives
    // -6.021. Zero has no finite logarithm and gets a text of its own.
    a.getDisplayText(db, textOut);
    EXPECT_EQ(textOut, "0.000 dB");
    a.getDisplayText(warped, textOut);
    EXPECT_EQ(textOut, "+6.021 dB");
    db->setValue(0.0);
    a.getDisplayText(db, textOut);
    EXPECT_EQ(textOut, "-oo dB");
    db->setValue(0.5);
    a.getDisplayText(db, textOut);
    EXPECT_EQ(textOut, "-6.021 dB");

    auto* hz = new Parameter(&a, 2, "f", ParameterGUIKind::slider, true, 0.5, 0.0, 1.0, 0.1, "Hz", 2,
                             ParameterCurve::linear);
    ASSERT_TRUE(a.addParameter(hz));
    a.getDisplayText(hz, textOut);
    EXPECT_EQ(textOut, "0.500000 Hz");
}

TEST_F(ParameterSourceTest, ActiveStateAndChoiceChangesReachTheExports)
{
    struct Group : RecordingSource {
        using RecordingSource::RecordingSource;
        void parameterChoicesChanged(Parameter* p) override { choicesChanged.push_back(p); }
        void setParameterActive(Parameter* p, bool active) override
        {
            activeCalls.push_back(p);
            RecordingSource::setParameterActive(p, active);
        }
        List choicesChanged, activeCalls;
    } group("G", &told);
    Parameter* inner = a.addNumber(0, 0.0);
    Parameter* exported = group.addNumber(10, 0.0);
    // exported is registered under inner's id both as link source and as mirror; changes to inner
    // are then handed to group, the owner of exported.
    a.addLinkSource(0, exported);
    a.addMirror(0, exported);

    a.setParameterActive(inner, false);
    EXPECT_FALSE(inner->isActive());
    EXPECT_FALSE(exported->isActive());
    EXPECT_EQ(group.activeCalls, (List{exported}));

    a.parameterChoicesChanged(inner);
    EXPECT_EQ(group.choicesChanged, (List{exported}));
    List sources;
    a.getLinkSources(0, sources);
    EXPECT_EQ(sources, (List{exported}));

    a.removeMirror(0, exported);
    a.removeLinkSource(0, exported);
    a.parameterChoicesChanged(inner);
    a.setParameterActive(inner, true);
    EXPECT_EQ(group.choicesChanged.size(), 1u);
    EXPECT_EQ(group.activeCalls.size(), 1u);
    a.setParameterActive(nullptr, true);
}

TEST_F(ParameterSourceTest, ParametersAreKeptByIdOnceAndListedInIdOrder)
{
    Parameter* hidden = new Parameter(&a, 5, "h", ParameterGUIKind::noGUI, false, 0.0, 0.0, 1.0, 0.1, "", 2,
                                      ParameterCurve::linear);
    ASSERT_TRUE(a.addParameter(hidden));
    // Ids are signed and may be negative. They are added as 5, -3, 9 and must be listed as -3, 5,
    // 9.
    Parameter* first = a.addNumber(-3, 0.0);
    Parameter* last = a.addNumber(9, 0.0);
    hidden->setAutomatable(true);
    Parameter duplicate(&a, 9, "dup", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.1, "", 2,
                        ParameterCurve::linear);
    // The first parameter with an id wins. The refused one lives on the stack, so the source must
    // not keep or delete it.
    EXPECT_FALSE(a.addParameter(&duplicate));
    EXPECT_EQ(a.getParameter(9), last);

    List all, published, automatable;
    a.getParameters(all);
    a.getPublishedParameters(published);
    a.getAutomatableParameters(automatable);
    EXPECT_EQ(all, (List{first, hidden, last}));
    EXPECT_EQ(published, (List{first, last}));
    EXPECT_EQ(automatable, (List{first, hidden, last}));

    // An id in the middle is refused as well, and one taken out and added
    // again goes back to its place.
    Parameter middle(&a, 5, "dup", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.1, "", 2, ParameterCurve::linear);
    EXPECT_FALSE(a.addParameter(&middle));
    // Taking a parameter out hands back the pointer without destroying it, so hidden can be added
    // again below; a second take finds nothing and returns null.
    EXPECT_EQ(a.takeParameter(5), hidden);
    EXPECT_EQ(a.takeParameter(5), nullptr);
    EXPECT_EQ(a.getParameter(5), nullptr);
    EXPECT_EQ(a.getParameter(9), last);
    ASSERT_TRUE(a.addParameter(hidden));
    all.clear();
    a.getParameters(all);
    EXPECT_EQ(all, (List{first, hidden, last}));

    EXPECT_FALSE(a.setParameter(42, std::string("1")));
    EXPECT_TRUE(a.setParameter(9, std::string("0.75")));
    EXPECT_DOUBLE_EQ(valueOf(last), 0.75);
    EXPECT_FALSE(a.setParameter(static_cast<Parameter*>(nullptr), 1.0));
    EXPECT_FALSE(a.setParameter(static_cast<Parameter*>(nullptr), *last));
}
