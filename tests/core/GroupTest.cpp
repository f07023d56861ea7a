// Groups and their connectors: children, link checks and locking, port
// changes, block and per-sample processing through the connectors, sync
// follower counting and the operations passed on to the children.
#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <memory>

using namespace taviro;
using namespace taviro::test;

namespace {

// A graph mutex that cannot be taken (a broken or foreign lock).
class RefusingMutex : public MutexOLD {
public:
    RefusingMutex() : MutexOLD("Refusing") {}
    bool lock() override
    {
        // Counted before refusing, so a test can tell a path that asks for the lock from one that
        // does not. Calls to tryLock are not counted.
        ++attempts;
        return false;
    }
    bool tryLock() override { return false; }
    int attempts = 0;
};

// Hands the refusing mutex to whatever asks this context for the graph lock and otherwise behaves
// as a TestContext. The mutex is a member, so the pointer stays valid as long as the context
// lives.
class RefusingContext : public TestContext {
public:
    MutexOLD* getGraphMutex() override { return &refusing; }
    RefusingMutex refusing;
};

// Notes the kind of each change together with the parent the module had at that very moment,
// because the parent may be different once the test gets to look. The two vectors grow in step, so
// the same index in both belongs to the same call.
class Recorder : public ModletGroupListener {
public:
    void groupChanged(const GroupChange& c) override
    {
        kinds.push_back(c.kind);
        // A change without a module is stored as nullptr too, so a null entry alone does not prove
        // that a module had no parent.
        parentAtCall.push_back(c.module ? c.module->getParentGroup() : nullptr);
    }
    std::vector<int32_t> kinds;
    std::vector<ModletGroup*> parentAtCall;
};

// A group with its own ports inside a root group, set up the way the layout
// reader does it.
struct Layout {
    explicit Layout(int blockSize = 64) : context(44100, blockSize)
    {
        root.init(&context, context.getDSPInfo());
    }
    // Creates a module, initialises it and hands it to the group, which owns it from then on. The
    // expectation is not fatal: the pointer is returned even when the group refused the module.
    template <class T, class... A>
    T* add(ModletGroup& group, A&&... args)
    {
        auto* m = new T(std::forward<A>(args)...);
        m->init(&context, context.getDSPInfo());
        EXPECT_TRUE(group.addModlet(m));
        return m;
    }
    ModletGroup* addGroup(ModletGroup& parent)
    {
        // The parent is given to the constructor and the group is added to it as well; one does
        // not replace the other.
        auto* g = new ModletGroup(&parent);
        g->init(&context, context.getDSPInfo());
        EXPECT_TRUE(parent.addModlet(g));
        return g;
    }
    // Ends are given as producer and its output, then consumer and its input. The fixed true asks
    // the group to take the graph lock itself.
    static bool link(ModletGroup& g, const Modlet* from, uint32_t out, const Modlet* to, uint32_t in)
    {
        return g.linkModlets({from->uniqueName(), out, to->uniqueName(), in}, true);
    }
    // Declared before root so that it is destroyed after it, as the modules in root still refer to
    // the context while they are torn down.
    TestContext context;
    ModletGroup root;
};

}  // namespace

TEST(GroupChildren, AddRefusesATakenNameAndRemoveTellsListenersAfterwards)
{
    Recorder rec;  // outlives the groups that tell it
    Layout l;
    l.root.addGroupListener(&rec);
    l.root.addGroupListener(&rec);  // no duplicates
    // Clears what the setup has produced, so the single layoutModified event below belongs to the
    // add that follows.
    l.context.clearEvents();
    auto* a = l.add<ConstantSource>(l.root);
    EXPECT_EQ(a->getParentGroup(), &l.root);
    EXPECT_EQ(l.context.countEvents(ModletEvent::layoutModified), 1u);
    // One entry although the recorder was registered twice; a second registration that counted
    // would give two.
    EXPECT_EQ(rec.kinds, (std::vector<int32_t>{GroupChange::moduleAdded}));

    // Another module under a's name is refused; a stays in place.
    ConstantSource impostor;
    // The impostor lives on the stack, so the group must not take it in: groups delete their
    // children, and this one was not made with new.
    impostor.setUniqueName(a->uniqueName());
    {
        LogCapture log;
        EXPECT_FALSE(l.root.addModlet(&impostor));
        EXPECT_TRUE(log.contains("E:"));
    }
    EXPECT_EQ(l.root.getModlet(a->uniqueName()), a);
    // A refused add must leave no trace on the module either, so its parent is still unset.
    EXPECT_EQ(impostor.getParentGroup(), nullptr);
    EXPECT_FALSE(l.root.addModlet(nullptr));
    // Renaming another child onto a's name is refused as well; both stay.
    auto* b = l.add<ConstantSource>(l.root);
    const std::string bName = b->uniqueName();
    EXPECT_FALSE(l.root.renameChild(bName, a->uniqueName()));
    EXPECT_EQ(l.root.getModlet(a->uniqueName()), a);
    EXPECT_EQ(l.root.getModlet(bName), b);

    // Gives the removal a cable to cut, so that the link list, the connections and the counters
    // below have something to undo.
    auto* p = l.add<PassThrough>(l.root);
    ASSERT_TRUE(Layout::link(l.root, a, 0, p, 0));
    rec.kinds.clear();
    rec.parentAtCall.clear();
    Modlet* removed = l.root.removeModlet(a->uniqueName(), true, true);
    ASSERT_EQ(removed, a);
    EXPECT_TRUE(l.root.getLinks().empty());
    EXPECT_TRUE(p->getConnections().empty());
    EXPECT_EQ(p->getChannels(0)[0].connectionCount, 0);
    // With its cable gone the input reads the shared silent block again. Still pointing at the
    // buffer of a would leave it dangling once a is deleted.
    EXPECT_EQ(p->sampleInput(0), l.context.getDSPInfo()->silentBlock());
    EXPECT_EQ(rec.kinds, (std::vector<int32_t>{GroupChange::moduleRemoved}));
    // The module had already lost its parent when the listener was called, so a listener must not
    // look for the old group through the module.
    EXPECT_EQ(rec.parentAtCall[0], nullptr);
    delete removed;
    EXPECT_EQ(l.root.removeModlet("no such module", true, true), nullptr);
}

TEST(GroupChildren, LookupsNamesAndSearches)
{
    Layout l;
    ModletGroup* inner = l.addGroup(l.root);
    auto* deep = l.add<PassThrough>(*inner);
    deep->applyDisplayName("Deep Filter");
    inner->applyDisplayName("Voices");
    // The flag chooses whether nested groups are searched: deep sits one level down, so it is
    // found with true and missed with false.
    EXPECT_FALSE(l.root.hasModlet(deep->uniqueName(), false));
    EXPECT_TRUE(l.root.hasModlet(deep->uniqueName(), true));
    // Part of a name is enough, and names inside nested groups count: "Filter" is found in "Deep
    // Filter" two levels below the root.
    EXPECT_TRUE(l.root.matchesName("Filter"));
    EXPECT_TRUE(l.root.matchesName("Voice"));
    EXPECT_TRUE(l.root.matchesName(""));
    EXPECT_FALSE(l.root.matchesName("Reverb"));
    // Names are appended, so the entry already there survives. Just the direct children are
    // listed, which is why deep is missing from the result.
    std::vector<std::string> names{"before"};
    l.root.getModletNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"before", inner->uniqueName()}));

    const std::vector<ModletLink> links{{"a", 0, "b", 0}, {"c", 0, "d", 1}, {"b", 1, "e", 0}};
    std::vector<ModletLink> of;
    collectLinksOf(links, "b", of);
    // The module "b" is the consumer in the first link and the producer in the third, so both
    // count; the second link touches neither end. The order of the input is kept.
    EXPECT_EQ(of, (std::vector<ModletLink>{links[0], links[2]}));
}

TEST(GroupLinks, ChecksRefuseBadLinksWithTheirMessages)
{
    Layout l;
    ModletGroup* other = l.addGroup(l.root);
    ModletGroup* g = l.addGroup(l.root);
    // The group has one sample output and no inputs. In links of its own graph it takes both
    // roles: as consumer it stands for its outputs, as producer for its inputs.
    g->setChannels(0, 1, 0, 0, 0, 0, 0, 0);  // outputs only
    auto* src = l.add<ConstantSource>(*g);
    auto* midi = l.add<MIDISink>(*g);
    auto* outside = l.add<ConstantSource>(*other);

    struct Case {
        ModletLink link;
        const char* message;
    };
    const std::string gName = g->uniqueName();
    // Each entry is meant to fail at a different check, so the number at the end of a message
    // matters: the three channel index failures differ in nothing else.
    const Case cases[] = {
        {{src->uniqueName(), 0, midi->uniqueName(), 0}, "linkModlets - non-matching channel types 4"},
        {{src->uniqueName(), 1, gName, 0}, "linkModlets - invalid channel index 2"},
        {{src->uniqueName(), 0, midi->uniqueName(), 1}, "linkModlets - invalid channel index 4"},
        {{outside->uniqueName(), 0, gName, 0}, "attempted to link something outside of this to this?!"},
        {{"nobody", 0, midi->uniqueName(), 0}, "linkModlets - no callee"},
        // No inputs: the group as producer fails the channel check.
        {{gName, 0, midi->uniqueName(), 0}, "linkModlets - invalid channel index 3"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a message left by an earlier one cannot make a later
        // case pass.
        LogCapture log;
        EXPECT_FALSE(g->linkModlets(c.link, true)) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
    {
        LogCapture log;
        EXPECT_FALSE(g->linkModlets({src->uniqueName(), 0, midi->uniqueName(), 0}, true));
        EXPECT_TRUE(log.contains("src: 0 dst: 1"));
        EXPECT_FALSE(g->linkModlets({src->uniqueName(), 1, gName, 0}, true));
        EXPECT_TRUE(log.contains("src: 1vs 0"));
        EXPECT_TRUE(log.contains("dst: 0vs 0"));
    }
    EXPECT_FALSE(g->linkModlets({src->uniqueName(), 0, "nobody", 0}, true));
    // After all these refusals the list is empty and both counters are zero, so a failed link must
    // not leave a half-made cable behind.
    EXPECT_TRUE(g->getLinks().empty());
    EXPECT_EQ(src->getChannels(1)[0].connectionCount, 0);
    EXPECT_EQ(midi->getChannels(0)[0].connectionCount, 0);

    ASSERT_TRUE(g->linkModlets({src->uniqueName(), 0, gName, 0}, true));
    LogCapture log;
    EXPECT_FALSE(g->linkModlets({src->uniqueName(), 0, gName, 0}, true));
    EXPECT_TRUE(log.contains("linkModlets - link already exist"));
    // The refused duplicate must not raise the counter either: with 2 here, a single unlink would
    // leave the output looking connected.
    EXPECT_EQ(g->getLinks().size(), 1u);
    EXPECT_EQ(src->getChannels(1)[0].connectionCount, 1);
}

TEST(GroupLinks, ALockThatCannotBeTakenLeavesTheGraphAsItIs)
{
    RefusingContext context;
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    auto* a = new ConstantSource;
    auto* sink = new GainSum(1);
    auto* mid = new PassThrough;
    // The casts give the braced list one element type; from three different pointer types the loop
    // could not deduce one.
    for (Modlet* m : {static_cast<Modlet*>(a), static_cast<Modlet*>(sink), static_cast<Modlet*>(mid)}) {
        m->init(&context, context.getDSPInfo());
        ASSERT_TRUE(root.addModlet(m));
    }
    const ModletLink link{a->uniqueName(), 0, sink->uniqueName(), 0};
    {
        LogCapture log;
        EXPECT_FALSE(root.linkModlets(link, true));
        EXPECT_TRUE(log.contains("linkModlets mutex lock failed 4"));
    }
    // The connection, both counters and the list must all stay untouched; changing some of them
    // before the lock is held would leave the two ends disagreeing.
    EXPECT_TRUE(sink->getConnections().empty());
    EXPECT_EQ(sink->getChannels(0)[0].connectionCount, 0);
    EXPECT_EQ(a->getChannels(1)[0].connectionCount, 0);
    EXPECT_TRUE(root.getLinks().empty());

    // The caller holds the lock: no lock is asked for.
    ASSERT_TRUE(root.linkModlets(link, false));
    {
        LogCapture log;
        EXPECT_FALSE(root.unlinkModlets(link, true));
        EXPECT_TRUE(log.contains("unlinkModlets mutex lock failed 4"));
    }
    // A failed unlink keeps the cable whole in the same way: list, connection and counter still
    // show one.
    EXPECT_EQ(root.getLinks().size(), 1u);
    EXPECT_EQ(sink->getConnections().size(), 1u);
    EXPECT_EQ(sink->getChannels(0)[0].connectionCount, 1);

    // Unlinking into a module that has outputs needs no lock when not asked.
    const ModletLink toMid{a->uniqueName(), 0, mid->uniqueName(), 0};
    ASSERT_TRUE(root.linkModlets(toMid, false));
    // The failed calls above have already raised the counter, so the test compares with its
    // present value instead of zero.
    const int before = context.refusing.attempts;
    EXPECT_TRUE(root.unlinkModlets(toMid, false));
    EXPECT_EQ(context.refusing.attempts, before);
    EXPECT_TRUE(mid->getConnections().empty());

    // A module whose links cannot be undone is not taken out of the group.
    EXPECT_EQ(root.removeModlet(a->uniqueName(), true, true), nullptr);
    EXPECT_EQ(root.getModlet(a->uniqueName()), a);
    EXPECT_EQ(root.getLinks().size(), 1u);
    // With false for the lock the cable to sink can be cut, so this time the module comes out and
    // the test has to delete it.
    ASSERT_EQ(root.removeModlet(a->uniqueName(), false, true), a);
    EXPECT_TRUE(sink->getConnections().empty());
    delete a;
}

TEST(GroupLinks, UnlinkingALinkThatWasNeverMadeLeavesOtherCablesCounted)
{
    Layout l;
    auto* a = l.add<ConstantSource>(l.root, 1.0f);
    auto* b = l.add<ConstantSource>(l.root, 2.0f);
    auto* sum = l.add<GainSum>(l.root, 2);
    // Both cables go into input 0, so its counter stands at 2 and would wrongly drop if the unlink
    // below went by modules alone.
    ASSERT_TRUE(Layout::link(l.root, a, 0, sum, 0));
    ASSERT_TRUE(Layout::link(l.root, b, 0, sum, 0));
    // Same modules and ports, but no such cable (input 1 is free).
    EXPECT_TRUE(l.root.unlinkModlets({a->uniqueName(), 0, sum->uniqueName(), 1}, true));
    EXPECT_EQ(sum->getChannels(0)[0].connectionCount, 2);
    EXPECT_EQ(sum->getChannels(0)[1].connectionCount, 0);
    EXPECT_EQ(a->getChannels(1)[0].connectionCount, 1);
    // Both cables still carry audio into input 0: 1.0 + 2.0 = 3.0. Losing one would give 1.0 or
    // 2.0 even if the counters looked right.
    EXPECT_FLOAT_EQ(l.context.pullSample(sum, 0)[0], 3.0f);
}

// The duplicate check stays right through every change to the list of
// cables: made, cut, made again, renamed ends.
TEST(GroupLinks, ACableIsRefusedTwiceWhateverHappenedToTheListBefore)
{
    Layout l;
    auto* a = l.add<ConstantSource>(l.root, 1.0f);
    auto* p = l.add<PassThrough>(l.root);
    auto* q = l.add<PassThrough>(l.root);
    // Asks for both the refusal and its reason, so a link turned down by some other check does not
    // pass as a duplicate. An accepted link gives false as well.
    auto duplicateRefused = [&](const ModletLink& link) {
        LogCapture log;
        return !l.root.linkModlets(link, true) && log.contains("linkModlets - link already exist");
    };
    const ModletLink ap{a->uniqueName(), 0, p->uniqueName(), 0};
    const ModletLink aq{a->uniqueName(), 0, q->uniqueName(), 0};
    ASSERT_TRUE(l.root.linkModlets(ap, true));
    ASSERT_TRUE(l.root.linkModlets(aq, true));
    EXPECT_TRUE(duplicateRefused(ap));
    EXPECT_TRUE(duplicateRefused(aq));

    ASSERT_TRUE(l.root.unlinkModlets(ap, true));
    // Cutting ap takes away the entry made before aq, and aq must still be recognised after that.
    EXPECT_TRUE(duplicateRefused(aq));
    ASSERT_TRUE(l.root.linkModlets(ap, true)) << "a cut cable can be made again";
    EXPECT_TRUE(duplicateRefused(ap));

    // The list follows a rename; the cable under the new name is the same.
    const std::string oldName = p->uniqueName();
    ASSERT_TRUE(l.root.renameChild(oldName, "Renamed"));
    EXPECT_TRUE(duplicateRefused({a->uniqueName(), 0, "Renamed", 0}));
    ASSERT_TRUE(l.root.renameChild("Renamed", oldName));
    EXPECT_TRUE(duplicateRefused(ap));
    // None of the refused attempts may have added an entry, so exactly ap and aq remain.
    EXPECT_EQ(l.root.getLinks().size(), 2u);
    EXPECT_EQ(p->getConnections().size(), 1u);
}

TEST(GroupProcessing, PassThroughLinkAndInnerGraphCarryAudioAndMIDI)
{
    Layout l;
    auto* src = l.add<ConstantSource>(l.root, 0.25f);
    auto* notes = l.add<MIDISource>(l.root);
    MIDIEvent e;
    // A note-on for note 61 with velocity 90, placed at sample 7 so that a lost or shifted offset
    // shows at the far end.
    e.status = 0x90;
    e.data1 = 61;
    e.data2 = 90;
    e.sampleOffset = 7;
    notes->script = {e};
    ModletGroup* g = l.addGroup(l.root);
    // Ports are numbered with the samples first: 0 and 1 are audio, 2 is MIDI, on the input side
    // and on the output side alike.
    g->setChannels(2, 2, 1, 1, 0, 0, 0, 0);
    ASSERT_NE(g->getInputConnector(), nullptr);
    ASSERT_NE(g->getOutputConnector(), nullptr);
    auto* gain = l.add<GainSum>(*g, 1);
    gain->setParameter(gain->getParameter(0), 2.0);
    const std::string gn = g->uniqueName();
    // The same name stands at both ends: as producer it means the group's input 0, as consumer its
    // output 0.
    ASSERT_TRUE(g->linkModlets({gn, 0, gn, 0}, true));  // straight through
    ASSERT_TRUE(g->linkModlets({gn, 1, gain->uniqueName(), 0}, true));
    ASSERT_TRUE(g->linkModlets({gain->uniqueName(), 0, gn, 1}, true));
    ASSERT_TRUE(g->linkModlets({gn, 2, gn, 2}, true));  // MIDI through
    ASSERT_TRUE(Layout::link(l.root, src, 0, g, 0));
    ASSERT_TRUE(Layout::link(l.root, src, 0, g, 1));
    ASSERT_TRUE(Layout::link(l.root, notes, 0, g, 2));
    auto* sum = l.add<GainSum>(l.root, 2);
    ASSERT_TRUE(Layout::link(l.root, g, 0, sum, 0));
    ASSERT_TRUE(Layout::link(l.root, g, 1, sum, 1));
    auto* midiSink = l.add<MIDISink>(l.root);
    ASSERT_TRUE(Layout::link(l.root, g, 2, midiSink, 0));

    for (int block = 0; block < 3; ++block) {
        // Port 0 passes 0.25 straight through and port 1 is doubled to 0.5 by the gain, so the sum
        // is 0.75 in each block.
        const float* out = l.context.pullSample(sum, 0);
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ(out[i], 0.25f + 0.5f) << block << " " << i;
        l.context.pullSample(midiSink, 0);
        ASSERT_EQ(midiSink->last.size(), 1u) << block;
        EXPECT_EQ(midiSink->last[0].data1, 61);
        EXPECT_EQ(midiSink->last[0].sampleOffset, 7);
        // Moves on to the next block; without it the later rounds would ask for the same block
        // again.
        l.context.advance();
    }
    // Several ports of the group are pulled in each block, yet the gain may run just once per
    // block: three blocks, three runs.
    EXPECT_EQ(gain->processCount, 3);

    // A disabled group runs nothing inside, its connectors included; enabled
    // again, all of it is.
    g->setEnabled(false);
    EXPECT_FALSE(gain->isEnabled());
    EXPECT_FALSE(g->getInputConnector()->isEnabled());
    EXPECT_FALSE(g->getOutputConnector()->isEnabled());
    // The loop has already advanced to a new block, so a gain that still ran would bring the count
    // to 4.
    l.context.pullSample(sum, 0);
    EXPECT_EQ(gain->processCount, 3);
    g->setEnabled(true);
    EXPECT_TRUE(gain->isEnabled());
    EXPECT_TRUE(g->getInputConnector()->isEnabled());
    EXPECT_TRUE(g->getOutputConnector()->isEnabled());
}

TEST(GroupProcessing, FanInOnTheOutputConnectorIsSummedFreshEveryBlock)
{
    Layout l;
    ModletGroup* g = l.addGroup(l.root);
    g->setChannels(0, 1, 0, 0, 0, 0, 0, 0);
    auto* a = l.add<ConstantSource>(*g, 1.0f);
    auto* b = l.add<ConstantSource>(*g, 0.5f);
    ASSERT_TRUE(g->linkModlets({a->uniqueName(), 0, g->uniqueName(), 0}, true));
    ASSERT_TRUE(g->linkModlets({b->uniqueName(), 0, g->uniqueName(), 0}, true));
    for (int block = 0; block < 3; ++block) {
        // Two sources on one output add up to 1.0 + 0.5 = 1.5. If the sum were not started anew,
        // the second block would show 3.0.
        EXPECT_FLOAT_EQ(l.context.pullSample(g, 0)[10], 1.5f) << block;
        l.context.advance();
    }
}

TEST(GroupConnectors, ASinkPullingFirstStillGetsTheCurrentInputs)
{
    Layout l;
    auto* ramp = l.add<RampSource>(l.root);
    ModletGroup* g = l.addGroup(l.root);
    // With an input but no output the group offers nothing to pull, so the sink inside is what has
    // to bring in the ramp.
    g->setChannels(1, 0, 0, 0, 0, 0, 0, 0);
    auto* sink = l.add<ClockSink>(*g);
    ASSERT_TRUE(g->linkModlets({g->uniqueName(), 0, sink->uniqueName(), 0}, true));
    ASSERT_TRUE(Layout::link(l.root, ramp, 0, g, 0));
    for (int block = 0; block < 3; ++block) {
        // Nothing pulls the group: only the clock drives the sink.
        l.context.clock.preClock(l.context.cycle);
        l.context.clock.postClock(l.context.cycle);
        ASSERT_EQ(sink->lastBlock.size(), 64u);
        // The ramp runs on across blocks: block 2 starts at 128 and ends at 191. Inputs left over
        // from the block before would be 64 too low.
        EXPECT_FLOAT_EQ(sink->lastBlock[0], 64.0f * block) << block;
        EXPECT_FLOAT_EQ(sink->lastBlock[63], 64.0f * block + 63) << block;
        l.context.advance();
    }
    EXPECT_EQ(sink->processCount, 3);
}

TEST(GroupConnectors, PortsMirrorTheGroupAndFollowPortChanges)
{
    Recorder rec;
    Layout l;
    ModletGroup* g = l.addGroup(l.root);
    g->addGroupListener(&rec);
    // A group has no ports until setChannels is called, and channelsConfigured tells the two
    // states apart.
    EXPECT_FALSE(g->channelsConfigured());
    g->setChannels(0, 0, 1, 0, 0, 0, 0, 0);
    EXPECT_TRUE(g->channelsConfigured());
    EXPECT_EQ(rec.kinds, (std::vector<int32_t>{GroupChange::portsAboutToChange, GroupChange::portsChanged}));
    GroupConnector* in = g->getInputConnector();
    ASSERT_NE(in, nullptr);
    // A side without ports has no connector, so callers must be ready for nullptr; this group has
    // one MIDI input and nothing on the output side.
    EXPECT_EQ(g->getOutputConnector(), nullptr);
    EXPECT_EQ(in->getSide(), GroupConnector::inputSide);
    EXPECT_EQ(in->getTypeId(), "com.taviro.GroupConnector");
    EXPECT_EQ(in->getDeviceName(), "GroupConnector");
    EXPECT_EQ(in->getGUIType(), 2);
    // The connector is the mirror image of the group: what enters the group leaves the connector,
    // so the group's MIDI input appears among the connector's outputs.
    ASSERT_EQ(in->getChannels(1).size(), 1u);
    EXPECT_EQ(in->getChannels(1)[0].kind, ChannelKind::midi);
    EXPECT_TRUE(in->getChannels(0).empty());

    // The arguments come in pairs of inputs and outputs for sample, MIDI, frequency and magnitude:
    // here 1/2, 0/1, 3/0 and 0/4.
    g->setChannels(1, 2, 0, 1, 3, 0, 0, 4);
    GroupConnector* out = g->getOutputConnector();
    ASSERT_NE(out, nullptr);
    const Modlet::PortCounts& oc = out->portCounts();
    EXPECT_EQ(oc.sampleIn, 2u);
    EXPECT_EQ(oc.midiIn, 1u);
    EXPECT_EQ(oc.magnitudeIn, 4u);
    EXPECT_EQ(oc.sampleOut + oc.midiOut + oc.frequencyOut + oc.magnitudeOut, 0u);
    // Fetched again rather than read through the earlier pointer, as a port change may replace the
    // connector.
    const Modlet::PortCounts& ic = g->getInputConnector()->portCounts();
    EXPECT_EQ(ic.sampleOut, 1u);
    EXPECT_EQ(ic.frequencyOut, 3u);
    // Inputs add up to 1 + 0 + 3 + 0 = 4 and outputs to 2 + 1 + 0 + 4 = 7.
    EXPECT_EQ(g->getChannels(0).size(), 4u);
    EXPECT_EQ(g->getChannels(1).size(), 7u);
}

TEST(GroupConnectors, PortChangesWaitForTheGraphLock)
{
    RefusingContext context;
    ModletGroup g;
    g.init(&context, context.getDSPInfo());
    LogCapture log;
    // Without the last argument the group takes the graph lock itself, so here the change is
    // dropped: no ports and no connector appear.
    g.setChannels(1, 1, 0, 0, 0, 0, 0, 0);
    EXPECT_GE(context.refusing.attempts, 1);
    EXPECT_TRUE(log.contains("E:"));
    EXPECT_TRUE(g.getChannels(0).empty());
    EXPECT_EQ(g.getInputConnector(), nullptr);
    // A caller that holds the lock says so.
    g.setChannels(1, 1, 0, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(g.getChannels(0).size(), 1u);
    EXPECT_NE(g.getInputConnector(), nullptr);
}

TEST(GroupConnectors, PerSampleStepsDeliverEventsAtTheirOffset)
{
    Layout l;
    ModletGroup* g = l.addGroup(l.root);
    g->setChannels(1, 0, 1, 0, 0, 0, 0, 0);
    GroupConnector* in = g->getInputConnector();
    // One entry per port: a pointer to a whole block for audio, a value for single samples and a
    // list of events for MIDI. The connector gets pointers to these, so they have to outlive the
    // steps below.
    std::vector<const float*> samples(1);
    float block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<float>(i) * 0.5f;
    samples[0] = block;
    std::vector<float> values(1, 0.0f);
    std::vector<std::vector<MIDIEvent>> midi(1);
    MIDIEvent e;
    e.status = 0x90;
    e.sampleOffset = 5;
    midi[0].push_back(e);
    e.sampleOffset = 9;
    midi[0].push_back(e);
    // With false at the end the connector works from the block: step 4 yields block[4], which is
    // 2.0, and an event comes out at the step equal to its offset.
    in->handOver(&samples, &values, &midi, nullptr, nullptr, false);
    // Starts the stepping at sample 0, so it has to come after the hand-over and before the first
    // processSample.
    in->beginSampleProcessing();
    // Twelve steps run past both offsets, 5 and 9, so an event repeated on a later step would be
    // noticed.
    for (int step = 0; step < 12; ++step) {
        in->processSample();
        EXPECT_FLOAT_EQ(in->sampleOutputValue(0), step * 0.5f);
        EXPECT_EQ(in->midiOutput(0).size(), (step == 5 || step == 9) ? 1u : 0u) << step;
    }
    // Handed per-sample values are copied as they are.
    values[0] = 3.0f;
    in->handOver(&samples, &values, &midi, nullptr, nullptr, true);
    in->processSample();
    EXPECT_FLOAT_EQ(in->sampleOutputValue(0), 3.0f);
    // In this mode the list is passed on whole, so both events arrive in one step whatever their
    // offsets.
    EXPECT_EQ(in->midiOutput(0).size(), 2u);
}

TEST(GroupProcessing, SampleBySampleRunThroughTheConnectors)
{
    Layout l;
    ModletGroup* g = l.addGroup(l.root);
    g->setChannels(1, 1, 0, 0, 0, 0, 0, 0);
    auto* gain = l.add<GainSum>(*g, 1);
    gain->setParameter(gain->getParameter(0), 0.5);
    auto* c = l.add<ConstantSource>(*g, 1.0f);
    const std::string gn = g->uniqueName();
    ASSERT_TRUE(g->linkModlets({gn, 0, gain->uniqueName(), 0}, true));
    ASSERT_TRUE(g->linkModlets({gain->uniqueName(), 0, gn, 0}, true));
    ASSERT_TRUE(g->linkModlets({c->uniqueName(), 0, gn, 0}, true));  // fan-in at the output
    auto* src = l.add<ConstantSource>(l.root, 4.0f);
    ASSERT_TRUE(Layout::link(l.root, src, 0, g, 0));
    // Both modules inside can work sample by sample, and so the group can; one that cannot would
    // take the flag away.
    EXPECT_TRUE(g->hasFlags(ModletFlags::singleSample));

    const ChannelInfo port = g->getChannels(1)[0];
    // Sample pulls belong between this call and endSampleProcessing, with the sample position
    // rising by one from 0.
    g->beginSampleProcessing();
    for (uint64_t s = 0; s < 4; ++s) {
        float v = 0.0f;
        g->pullSample(port, s, &v, nullptr);
        EXPECT_FLOAT_EQ(v, 3.0f) << s;  // 4 x 0.5 + 1
    }
    g->endSampleProcessing();
}

TEST(GroupFlags, EmptyGroupsAndFlagRecomputation)
{
    Layout l;
    ModletGroup* g = l.addGroup(l.root);
    // An empty group starts with both abilities, and its children can only take them away: the
    // ramp leaves offline and removes singleSample.
    EXPECT_TRUE(g->hasFlags(ModletFlags::offline));
    EXPECT_TRUE(g->hasFlags(ModletFlags::singleSample));
    EXPECT_TRUE(g->isEnabled());
    l.add<RampSource>(*g);  // offline but not single-sample
    EXPECT_FALSE(g->hasFlags(ModletFlags::singleSample));
    EXPECT_TRUE(g->hasFlags(ModletFlags::offline));
    // Asked for two flags at once, hasFlags wants both; offline alone is not enough.
    EXPECT_FALSE(g->hasFlags(ModletFlags::offline | ModletFlags::singleSample));
}

TEST(GroupFlags, SyncFollowersMakeEnclosingGroupsSyncSources)
{
    Layout l;
    ModletGroup* outer = l.addGroup(l.root);
    ModletGroup* inner = l.addGroup(*outer);
    SyncSourceManager& manager = l.context.syncSources;
    auto* f1 = l.add<SyncFollower>(*inner);
    auto* f2 = l.add<SyncFollower>(*outer);
    EXPECT_TRUE(inner->hasFlags(ModletFlags::followsSync));
    EXPECT_TRUE(outer->hasFlags(ModletFlags::followsSync));
    EXPECT_TRUE(l.root.hasFlags(ModletFlags::followsSync));
    EXPECT_TRUE(manager.hasSyncSource(inner));
    EXPECT_TRUE(manager.hasSyncSource(outer));
    EXPECT_FALSE(manager.hasSyncSource(&l.root));  // no parent: never listed
    // A group counts its direct children: f2 and inner make 2 for outer, while root sees just
    // outer and counts 1, not the two followers below it.
    EXPECT_EQ(outer->syncFollowerCount(), 2);
    EXPECT_EQ(l.root.syncFollowerCount(), 1);

    // The change travels upwards: inner drops to 0 and stops being a sync source, which lowers
    // outer from 2 to 1. Root keeps its 1, because outer still follows.
    delete inner->removeModlet(f1->uniqueName(), true, true);
    EXPECT_FALSE(inner->hasFlags(ModletFlags::followsSync));
    EXPECT_FALSE(manager.hasSyncSource(inner));
    EXPECT_TRUE(manager.hasSyncSource(outer));  // f2 still inside
    EXPECT_EQ(outer->syncFollowerCount(), 1);

    delete outer->removeModlet(f2->uniqueName(), true, true);
    EXPECT_FALSE(outer->hasFlags(ModletFlags::followsSync));
    EXPECT_FALSE(manager.hasSyncSource(outer));
    EXPECT_FALSE(l.root.hasFlags(ModletFlags::followsSync));

    // Destroying a group with a follower inside lowers the parent's count.
    ModletGroup* doomed = l.addGroup(l.root);
    l.add<SyncFollower>(*doomed);
    EXPECT_EQ(l.root.syncFollowerCount(), 1);
    delete l.root.removeModlet(doomed->uniqueName(), true, true);
    EXPECT_EQ(l.root.syncFollowerCount(), 0);
    EXPECT_FALSE(manager.hasSyncSource(doomed));
}

TEST(GroupSettings, PortNamesSurviveNewProcessingSettings)
{
    TestContext faster(96000, 128);  // outlives the layout built on it
    Layout l;
    ModletGroup* g = l.addGroup(l.root);
    g->setChannels(2, 1, 0, 0, 0, 0, 0, 0);
    // Input 0 keeps its default name while input 1 gets its own, so both kinds can be compared
    // after the change.
    g->getChannels(0)[1].name = "Side chain";
    g->getChannels(1)[0].name = "Main";
    auto* inner = l.add<PassThrough>(*g);
    // New settings must reach the children and both connectors too; one left on the old settings
    // would work with another rate and block size than its neighbours.
    ASSERT_TRUE(g->setDSPInfo(faster.getDSPInfo()));
    EXPECT_EQ(g->getChannels(0)[0].name, "Sample Input Channel 1");
    EXPECT_EQ(g->getChannels(0)[1].name, "Side chain");
    EXPECT_EQ(g->getChannels(1)[0].name, "Main");
    EXPECT_EQ(inner->getDSPInfo(), faster.getDSPInfo());
    EXPECT_EQ(g->getInputConnector()->getDSPInfo(), faster.getDSPInfo());
    EXPECT_EQ(g->getOutputConnector()->getDSPInfo(), faster.getDSPInfo());
}

TEST(GroupModes, ModesReachChildGroupsAndSinksOnly)
{
    Layout l;
    ModletGroup* g = l.addGroup(l.root);
    ModletGroup* inner = l.addGroup(*g);
    auto* source = l.add<ConstantSource>(*g);
    auto* sink = l.add<ClockSink>(*g);
    auto* deepSink = l.add<ClockSink>(*inner);
    g->setProcessingMode(ProcessingMode::mute, true);
    EXPECT_EQ(g->getProcessingMode(), ProcessingMode::mute);
    EXPECT_EQ(inner->getProcessingMode(), ProcessingMode::mute);
    EXPECT_EQ(sink->getProcessingMode(), ProcessingMode::mute);
    EXPECT_EQ(deepSink->getProcessingMode(), ProcessingMode::mute);
    // A plain source keeps its mode: muting a group acts on nested groups and sinks, not on what
    // feeds them.
    EXPECT_EQ(source->getProcessingMode(), ProcessingMode::processing);

    // Reaches sinks at any depth but skips the groups, so deepSink runs again although inner, its
    // own group, still says mute.
    g->resumeSinks();
    EXPECT_EQ(deepSink->getProcessingMode(), ProcessingMode::processing);
    EXPECT_EQ(inner->getProcessingMode(), ProcessingMode::mute);  // only sinks
    g->bypassSinks();
    EXPECT_EQ(sink->getProcessingMode(), ProcessingMode::bypass);
    EXPECT_EQ(deepSink->getProcessingMode(), ProcessingMode::bypass);
    EXPECT_EQ(source->getProcessingMode(), ProcessingMode::processing);
}

TEST(GroupLifeCycle, StopClearsOutputsAndDestructionDeletesEverything)
{
    Layout l;
    // The names are copied out because the modules are gone by the time they are looked up.
    std::string innerName, childName;
    {
        auto* g = new ModletGroup(&l.root);
        g->init(&l.context, l.context.getDSPInfo());
        ASSERT_TRUE(l.root.addModlet(g));
        g->setChannels(0, 1, 0, 0, 0, 0, 0, 0);
        auto* c = l.add<ConstantSource>(*g, 0.5f);
        auto* sink = l.add<ClockSink>(*g);
        ASSERT_TRUE(g->linkModlets({c->uniqueName(), 0, g->uniqueName(), 0}, true));
        ASSERT_TRUE(g->linkModlets({c->uniqueName(), 0, sink->uniqueName(), 0}, true));
        const float* out = l.context.pullSample(g, 0);
        EXPECT_FLOAT_EQ(out[0], 0.5f);
        g->stop();
        // Read through the pointer obtained before stop, so the group must clear the buffer in
        // place; a fresh buffer would leave 0.5 here.
        EXPECT_FLOAT_EQ(out[0], 0.0f);
        childName = c->uniqueName();
        innerName = g->uniqueName();
        // The one listener is the ClockSink, which shows that there is a registration for the
        // destruction to undo.
        EXPECT_EQ(l.context.clock.postClockListenerCount(), 1u);
        LogCapture log;
        delete l.root.removeModlet(innerName, true, true);
        EXPECT_TRUE(log.contains("Group *" + innerName + "* dtor in"));
        EXPECT_TRUE(log.contains("Group *" + innerName + "* dtor out"));
    }
    // Both the group and its child must be gone from the lookup by name, although the test deleted
    // just the group.
    EXPECT_EQ(Modlet::findModlet(childName), nullptr);
    EXPECT_EQ(Modlet::findModlet(innerName), nullptr);
    // A sink that stayed registered would have the clock calling a deleted object on its next
    // round.
    EXPECT_EQ(l.context.clock.postClockListenerCount(), 0u);
}
