// The polyphonic container: voices copied from the wrapped group, the
// parameter façade, voice count changes, and the allocation of notes to
// voices with stealing, protection and the messages every voice must see.
#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/PolyphonicModlet.h"
#include "core/VirtualParameter.h"
#include "persistence/XMLSerializer.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

// Builds one event from raw bytes. The channel sits in the low four bits of status, so 0x93 is a
// note-on with channel bits 3. The offset counts samples from the start of the block, and detune
// is in cents, as the 1200-per-octave formula further down shows.
MIDIEvent midi(uint8_t status, uint8_t d1, uint8_t d2, int32_t offset = 0, float detune = 0.0f)
{
    MIDIEvent e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.sampleOffset = offset;
    e.detune = detune;
    return e;
}

// MIDI in -> NoteVoice -> audio out 0; NoteVoice's second output ->
// GainSum -> out 1 (activity). The gain is exported as the group's
// parameter 0.
ModletGroup* makeVoiceGroup(TestContext& context, ModletGroup& parent)
{
    DSPInfo* info = context.getDSPInfo();
    auto* voice = new ModletGroup(&parent);
    voice->init(&context, info);
    // The counts run in, out for audio and then MIDI: no audio input, two audio outputs and one
    // MIDI input. The second output has to exist because the container reads it as the voice's
    // activity.
    voice->setChannels(0, 2, 1, 0, 0, 0, 0, 0);
    voice->applyDisplayName("Synth");
    auto* body = new NoteVoice;
    body->init(&context, info);
    auto* gain = new GainSum(1);
    gain->init(&context, info);
    voice->addModlet(body);
    voice->addModlet(gain);
    const std::string v = voice->uniqueName();
    // Inside a group, the group's own name stands for its boundary. As a link's source it means
    // the group's input, and as a target it means the group's output.
    voice->linkModlets({v, 0, body->uniqueName(), 0}, false);
    voice->linkModlets({body->uniqueName(), 0, v, 0}, false);
    voice->linkModlets({body->uniqueName(), 1, gain->uniqueName(), 0}, false);
    voice->linkModlets({gain->uniqueName(), 0, v, 1}, false);
    voice->addVirtualParameter(new VirtualParameter(voice, 0, gain->getParameter(0), "Level", ParameterGUIKind::slider));
    return voice;
}

// Returns the first GainSum among the children, or nullptr when there is none. The lookup goes by
// type because a copied voice's modules are reached here without knowing their names.
GainSum* gainOf(ModletGroup* voice)
{
    for (auto& [n, m] : voice->getChildren())
        if (auto* g = dynamic_cast<GainSum*>(m))
            return g;
    return nullptr;
}

// Builds a root with a MIDI source feeding the container, so each test drives whole blocks and
// inspects the voice records. The context is declared before root and is therefore destroyed after
// it, which matters because root was initialised with a pointer to it.
struct Poly {
    // n counts the copies and leaves out the wrapped group, which becomes voice 0. Poly p(2)
    // therefore has three voices, with indices 0 to 2.
    explicit Poly(uint64_t n)
    {
        registerTestModules();
        root.init(&context, context.getDSPInfo());
        group = makeVoiceGroup(context, root);
        root.addModlet(group);
        notes = new MIDISource;
        notes->init(&context, context.getDSPInfo());
        root.addModlet(notes);
        // The container takes the group's place in the layout.
        root.removeModlet(group->uniqueName(), true, false);
        // The container wraps this very object rather than a duplicate, so the removal above must
        // leave the group alive.
        poly = new PolyphonicModlet(&context, group, n);
        poly->init(&context, context.getDSPInfo());
        root.addModlet(poly);
        root.linkModlets({notes->uniqueName(), 0, poly->uniqueName(), 0}, true);
        // With protection off, the stealing priority alone picks the victim. Tests about
        // protection switch it on themselves.
        poly->noteProtection = NoteProtection::none;
    }
    // One block with these events; returns the container's audio output.
    const float* block(std::vector<MIDIEvent> events = {})
    {
        // The script is replaced on each call, so a call without arguments runs a block with no
        // new events.
        notes->script = std::move(events);
        // The pointer refers to the container's live buffer. Check the samples before the next
        // block or a stop() overwrites them.
        const float* out = context.pullSample(poly, 0);
        context.advance();
        return out;
    }
    // Holds what the voice received in the latest block, not a history: after a second block, a
    // voice's list shows just that block's messages.
    const std::vector<MIDIEvent>& eventsOf(size_t voice) { return poly->getVoiceRecord(voice)->events[0]; }
    VoiceState state(size_t voice) { return poly->getVoiceRecord(voice)->state; }
    // Reads -1 while no note is assigned to the voice.
    int note(size_t voice) { return poly->getVoiceRecord(voice)->note; }

    TestContext context{44100, 64};
    ModletGroup root;
    ModletGroup* group = nullptr;
    MIDISource* notes = nullptr;
    PolyphonicModlet* poly = nullptr;
};

}  // namespace

// ---- construction and voices ----

TEST(PolyVoices, CopiesOfTheGroupRunAsVoices)
{
    Poly p(3);
    ASSERT_EQ(p.poly->voiceCount(), 4u);
    EXPECT_EQ(p.poly->getVoice(0), p.group);
    EXPECT_EQ(p.poly->getTypeId(), "com.taviro.PolyphonicModlet");
    EXPECT_EQ(p.poly->getDisplayName(), "Synth");
    // Voice 0 is counted as free too, which gives four rather than three.
    EXPECT_EQ(p.poly->freeVoiceCount(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        ModletGroup* v = p.poly->getVoice(i);
        // Modlet::findModlet looks modules up by name alone, so a copy that kept the group's name
        // could not be told apart from it.
        EXPECT_NE(v->uniqueName(), p.group->uniqueName());
        EXPECT_EQ(v->getChildren().size(), 2u);
        // The four links are MIDI into the body, audio out, the body's second output into the
        // gain, and the gain to the activity output.
        EXPECT_EQ(v->getLinks().size(), 4u);
        ASSERT_NE(gainOf(v), nullptr);
        // A copy must own its gain. Sharing voice 0's would let one voice's activity depend on
        // another's module.
        EXPECT_NE(gainOf(v), gainOf(p.group));
    }
    // Ports: the activity output is not exposed; names come from the group.
    const Modlet::PortCounts& c = p.poly->portCounts();
    EXPECT_EQ(c.sampleOut, 1u);
    EXPECT_EQ(c.midiIn, 1u);
    p.group->getChannels(1)[0].name = "Left";
    // The port name was changed after the container had been set up, so a second init is what
    // picks up the new name from the group.
    p.poly->init(&p.context, p.context.getDSPInfo());
    EXPECT_EQ(p.poly->getChannels(1)[0].name, "Left");
    EXPECT_TRUE(p.group->containerMark);
    EXPECT_TRUE(p.group->adapterMark);
    EXPECT_EQ(p.group->containerName, p.poly->uniqueName());
    EXPECT_EQ(p.group->adapterName, p.poly->uniqueName());

    // Two notes sound on two voices; the sum reaches the output.
    const float* out = p.block({midi(0x90, 60, 127), midi(0x90, 64, 127)});
    // A voice at velocity 127 puts out 1.0, so two voices add up to 2.0. The gain affects the
    // activity output and leaves this sum alone.
    EXPECT_FLOAT_EQ(out[0], 2.0f);
}

TEST(PolyVoices, CopiesFollowVoiceZerosParametersButNotItsButtons)
{
    Poly p(2);
    Parameter* level = p.group->getParameter(0);
    ASSERT_NE(level, nullptr);
    p.group->setParameter(level, 0.5);
    // The update is fired explicitly after the value is set, and the copies are expected to follow
    // voice 0 through its parameter links.
    p.group->fireParameterUpdate(level, true);
    for (size_t i = 1; i < 3; ++i) {
        double g = 0.0;
        gainOf(p.poly->getVoice(i))->getParameter(0)->getValue(g);
        EXPECT_DOUBLE_EQ(g, 0.5) << i;
    }
    std::vector<ParameterLinkPair> links;
    // The qualified call reads the group's complete link list, including the links to the copies
    // that the container's own view leaves out.
    p.group->ParameterSource::getParameterLinks(links);
    for (const ParameterLinkPair& l : links) {
        const int id = l.source->getId();
        EXPECT_TRUE(id != -8 && id != -5 && id != -4 && id != -3) << id;
    }
    size_t toCopies = 0;
    for (const ParameterLinkPair& l : links)
        if (l.target->getOwner() == p.poly->getVoice(1))
            ++toCopies;
    // Without this check the loop above would also pass on an empty list, when nothing is linked
    // to the copies at all.
    EXPECT_GT(toCopies, 0u);
    // The container's own view of its links hides those to the copies.
    std::vector<ParameterLinkPair> shown;
    p.poly->getParameterLinks(shown);
    for (const ParameterLinkPair& l : shown)
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NE(l.target->getOwner(), p.poly->getVoice(i));
}

TEST(PolyVoices, VoiceCountChangesAddAndRemoveCopies)
{
    Poly p(4);
    // The note goes to the highest index, voice 4, which the reduction below deletes. The change
    // therefore happens while a voice is busy.
    p.block({midi(0x90, 60, 100)});
    // The name is saved now because the voice object is gone after the change and must not be
    // touched to ask for it.
    const std::string third = p.poly->getVoice(3)->uniqueName();
    p.poly->setVoiceCount(2);
    EXPECT_EQ(p.poly->voiceCount(), 3u);
    // Polyphony counts the copies, while voiceCount adds voice 0: 2 against 3.
    EXPECT_EQ(p.poly->getPolyphony(), 2u);
    EXPECT_EQ(Modlet::findModlet(third), nullptr);
    // The free count has to be rebuilt with the voices. Had the indices 3 or 4 stayed on the free
    // stack, a later note would be given to a deleted voice.
    EXPECT_EQ(p.poly->freeVoiceCount(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(p.state(i), VoiceState::free);
    // No link of voice 0 points to a deleted copy.
    std::vector<ParameterLinkPair> links;
    p.group->ParameterSource::getParameterLinks(links);
    for (const ParameterLinkPair& l : links) {
        const std::string owner = l.target->getOwner()->getSourceName();
        // The permitted owners are the group, its two remaining copies and the group's own gain,
        // which the exported Level parameter drives.
        EXPECT_TRUE(owner == p.group->uniqueName() || owner == p.poly->getVoice(1)->uniqueName() ||
                    owner == p.poly->getVoice(2)->uniqueName() || owner == gainOf(p.group)->uniqueName())
            << owner;
    }
    p.poly->setVoiceCount(4);
    EXPECT_EQ(p.poly->voiceCount(), 5u);
    EXPECT_EQ(p.poly->freeVoiceCount(), 5u);
    const float* out = p.block({midi(0x90, 60, 127), midi(0x90, 62, 127), midi(0x90, 64, 127)});
    // Three notes at 1.0 each fit into a polyphony of four without stealing, so the re-added
    // copies are wired to the output as well.
    EXPECT_FLOAT_EQ(out[0], 3.0f);
}

TEST(PolyVoices, UnpolyphonizeReturnsTheCleanGroup)
{
    Poly p(2);
    const std::string copy = p.poly->getVoice(1)->uniqueName();
    // Deletes the copies and hands the wrapped group back. From here on the caller owns it, hence
    // the delete at the end of the test.
    ModletGroup* g = p.poly->removeAllVoices();
    ASSERT_EQ(g, p.group);
    EXPECT_EQ(p.poly->voiceCount(), 0u);
    EXPECT_FALSE(g->containerMark);
    EXPECT_FALSE(g->adapterMark);
    EXPECT_TRUE(g->containerName.empty());
    EXPECT_TRUE(g->adapterName.empty());
    EXPECT_EQ(Modlet::findModlet(copy), nullptr);
    std::vector<ParameterLinkPair> links;
    g->ParameterSource::getParameterLinks(links);
    for (const ParameterLinkPair& l : links)
        EXPECT_NE(l.target->getOwner()->getSourceName(), copy);
    // With no voices the container processes nothing and forwards nothing.
    p.block({midi(0x90, 60, 100)});
    // The block before this must run without any voice to process, and there is no group left
    // whose GUI could be opened.
    EXPECT_FALSE(p.poly->openGUI(nullptr));
    // p.group points to the same object, so nothing may use it after this line.
    delete g;
}

TEST(PolyVoices, RenamingTheContainerRenamesTheMarks)
{
    Poly p(1);
    // The old name is kept because the parent still needs it to find the entry it has to rename.
    const std::string old = p.poly->uniqueName();
    p.poly->setUniqueName("PolySynthOne");
    // Renaming takes two steps: the module changes its own name first, then the parent updates its
    // record of the child. The marks on voice 0 must agree with the new name afterwards.
    EXPECT_TRUE(p.root.renameChild(old, "PolySynthOne"));
    EXPECT_EQ(p.group->containerName, "PolySynthOne");
    EXPECT_EQ(p.group->adapterName, "PolySynthOne");
    EXPECT_EQ(Modlet::findModlet("PolySynthOne"), p.poly);
}

TEST(PolyVoices, ThePublishedListHidesVoiceZerosBuiltInsAndTheContainersPreset)
{
    Poly p(1);
    std::vector<Parameter*> published;
    p.poly->getPublishedParameters(published);
    bool level = false;
    for (Parameter* q : published) {
        const int id = q->getId();
        if (q->getOwner() == p.group) {
            // These ids must not appear for voice 0. The container's own preset parameter, id -5,
            // is ruled out in the other branch, so that one is published from voice 0 if at all.
            EXPECT_TRUE(id != -10 && id != -8 && id != -4 && id != -3 && id != -2) << id;
            level = level || id == 0;
        } else {
            EXPECT_EQ(q->getOwner(), p.poly);
            EXPECT_NE(id, -5);
        }
    }
    // Proves that the group's exported parameter was in the list, so the loop did not pass merely
    // for lack of entries.
    EXPECT_TRUE(level);
    // The façade: own built-ins answered by the container, the rest by voice 0.
    EXPECT_EQ(p.poly->getParameter(-2)->getOwner(), p.poly);
    EXPECT_EQ(p.poly->getParameter(-7)->getOwner(), p.poly);
    EXPECT_EQ(p.poly->getParameter(-5)->getOwner(), p.group);
    EXPECT_EQ(p.poly->getParameter(0)->getOwner(), p.group);
    // Setting by index and text through the container has to land on voice 0's parameter, which is
    // read back directly below.
    EXPECT_TRUE(p.poly->setParameter(0, std::string("1.5")));
    double g = 0.0;
    p.group->getParameter(0)->getValue(g);
    EXPECT_DOUBLE_EQ(g, 1.5);
}

TEST(PolyVoices, LinksToTheGroupMoveToTheContainerOrVoiceZero)
{
    // The shared fixture is not used here because the parameter links have to exist before the
    // group is wrapped.
    registerTestModules();
    TestContext context;
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    ModletGroup* group = makeVoiceGroup(context, root);
    root.addModlet(group);
    auto* knob = new GainSum(1);
    knob->init(&context, context.getDSPInfo());
    root.addModlet(knob);
    ParameterPool* pool = ParameterPool::getInstance();
    pool->registerGroup(&root, true);
    Parameter* knobGain = knob->getParameter(0);
    // One source drives two targets that must part ways: the built-in -2 is answered by the
    // container, while parameter 0 stays with voice 0.
    ASSERT_TRUE(pool->linkParameters(knobGain, group->getParameter(-2), nullptr, true));
    ASSERT_TRUE(pool->linkParameters(knobGain, group->getParameter(0), nullptr, true));

    root.removeModlet(group->uniqueName(), true, false);
    auto* poly = new PolyphonicModlet(&context, group, 2);
    poly->init(&context, context.getDSPInfo());
    root.addModlet(poly);
    std::vector<ParameterLinkPair> links;
    knob->ParameterSource::getParameterLinks(links);
    bool toMode = false, toLevel = false;
    for (const ParameterLinkPair& l : links) {
        // The qualified call bypasses the container's façade and fetches the container's own
        // built-in parameter.
        if (l.target == poly->Modlet::getParameter(-2))
            toMode = true;
        if (l.target == group->getParameter(0))
            toLevel = true;
        // The link has to be moved, not duplicated. A leftover link to voice 0's -2 would drive
        // the mode from two sides.
        EXPECT_NE(l.target, group->getParameter(-2));
    }
    EXPECT_TRUE(toMode);
    EXPECT_TRUE(toLevel);
    // root is a local object, so the pool has to let go of it before it is destroyed.
    pool->unregisterGroup(&root, false, true);
}

TEST(PolyVoices, AGroupWithOneAudioOutputIsReported)
{
    registerTestModules();
    TestContext context;
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    auto* g = new ModletGroup(&root);
    g->init(&context, context.getDSPInfo());
    // One audio output leaves no second one to carry the activity.
    g->setChannels(0, 1, 1, 0, 0, 0, 0, 0);
    // The capture starts before the container is built because the message comes from the
    // constructor.
    LogCapture log;
    PolyphonicModlet poly(&context, g, 1);
    EXPECT_TRUE(log.contains("Group to polyphonise is wrong!"));
    // Construction still completes after the report, and the audio output stays exposed.
    EXPECT_EQ(poly.portCounts().sampleOut, 1u);
}

// ---- allocation and distribution ----

TEST(PolyAllocation, TheFreeStackHandsOutTheHighestIndexAndOldestNeverStealsThisBlock)
{
    // Voices 2 and 1 take the first two notes. The third finds one free voice, but that is the
    // reserve for a stolen note's successor, so it needs a victim, and both candidates started in
    // this same block.
    Poly p(2);
    p.poly->stealingPriority = StealingPriority::oldest;
    p.block({midi(0x90, 60, 100), midi(0x90, 62, 100), midi(0x90, 64, 100)});
    EXPECT_EQ(p.note(2), 60);
    EXPECT_EQ(p.note(1), 62);
    EXPECT_EQ(p.note(0), -1);  // the third note was dropped
    EXPECT_EQ(p.state(0), VoiceState::free);
    EXPECT_EQ(p.poly->freeVoiceCount(), 1u);

    // In a later block the oldest held note is stolen (the first of equals).
    p.block({midi(0x90, 64, 100, 10)});
    // Notes 62 and 60 started at the same instant, so the lower voice index goes: voice 1. It is
    // not reused at once. It gets a note-off and fades while the new note sounds on the reserve,
    // voice 0.
    EXPECT_EQ(p.state(1), VoiceState::released);
    EXPECT_EQ(p.state(2), VoiceState::held);
    ASSERT_EQ(p.eventsOf(1).size(), 1u);
    EXPECT_EQ(p.eventsOf(1)[0].status, 0x80);
    EXPECT_EQ(p.eventsOf(1)[0].data1, 62);
    EXPECT_EQ(p.note(0), 64);
}

TEST(PolyAllocation, QuietestStealsTheSoftestAndNeverAVelocityOf127)
{
    // No priority is set, so this runs on the container's default. Velocity 100 lands on voice 2
    // and 80 on voice 1, and the third note therefore steals voice 1.
    Poly p(2);
    p.block({midi(0x90, 60, 100)});
    p.block({midi(0x90, 64, 80)});
    p.block({midi(0x93, 67, 90, 4, 0.0f)});
    EXPECT_EQ(p.note(1), 64);
    EXPECT_EQ(p.state(1), VoiceState::released);
    ASSERT_EQ(p.eventsOf(1).size(), 1u);
    // The note-off mixes both notes: the key, 64, is the stolen one's, while channel, velocity and
    // offset come from the new note. 0x80 with channel bits 3 gives 0x83.
    const MIDIEvent& off = p.eventsOf(1)[0];
    EXPECT_EQ(off.status, 0x83);  // the new note's channel
    EXPECT_EQ(off.data1, 64);
    EXPECT_EQ(off.data2, 90);
    EXPECT_EQ(off.sampleOffset, 4);
    EXPECT_EQ(p.note(0), 67);
    EXPECT_EQ(p.state(0), VoiceState::held);

    // The notes come in separate blocks, so their age does not protect them. Velocity 127 does,
    // and the newcomer is dropped.
    Poly loud(2);
    loud.block({midi(0x90, 60, 127)});
    loud.block({midi(0x90, 64, 127)});
    loud.block({midi(0x90, 67, 100)});
    EXPECT_EQ(loud.note(0), -1);
    EXPECT_EQ(loud.state(1), VoiceState::held);
    EXPECT_EQ(loud.state(2), VoiceState::held);
}

TEST(PolyAllocation, ProtectionKeepsNotesFromBeingStolen)
{
    // By loudness alone, note 40 with velocity 10 would go first. Since the lowest note is
    // protected, note 70 is taken despite its velocity of 120.
    Poly lowest(2);
    lowest.poly->noteProtection = NoteProtection::lowest;
    lowest.poly->stealingPriority = StealingPriority::quietest;
    lowest.block({midi(0x90, 40, 10)});  // lowest and softest
    lowest.block({midi(0x90, 70, 120)});
    lowest.block({midi(0x90, 50, 100)});
    EXPECT_EQ(lowest.note(2), 40);
    EXPECT_EQ(lowest.state(2), VoiceState::held);
    EXPECT_EQ(lowest.state(1), VoiceState::released);
    EXPECT_EQ(lowest.note(0), 50);

    // Note 40 sits on voice 2 and note 70 on voice 1. With 70 protected, even an arbitrary choice
    // has one candidate.
    Poly highest(2);
    highest.poly->noteProtection = NoteProtection::highest;
    highest.poly->stealingPriority = StealingPriority::arbitrary;
    highest.block({midi(0x90, 40, 100), midi(0x90, 70, 100)});
    highest.block({midi(0x90, 50, 100)});
    EXPECT_EQ(highest.state(1), VoiceState::held);  // 70, the highest
    EXPECT_EQ(highest.state(2), VoiceState::released);

    // With everything protected nothing can be stolen, so notes are accepted until the reserve
    // voice is the last one free.
    Poly all(2);
    all.poly->noteProtection = NoteProtection::all;
    all.block({midi(0x90, 40, 100)});
    EXPECT_EQ(all.note(2), 40);  // two free voices: plays
    all.block({midi(0x90, 50, 100)});
    EXPECT_EQ(all.note(1), 50);
    all.block({midi(0x90, 60, 100)});  // one free voice left: dropped
    EXPECT_EQ(all.note(0), -1);
    EXPECT_EQ(all.state(1), VoiceState::held);
    EXPECT_EQ(all.state(2), VoiceState::held);
}

TEST(PolyAllocation, ClosestAndNewestChooseByPitchAndAge)
{
    Poly closest(2);
    closest.poly->stealingPriority = StealingPriority::closest;
    closest.block({midi(0x90, 40, 100)});
    closest.block({midi(0x90, 80, 100)});
    closest.block({midi(0x90, 76, 100)});
    // The distances are 4 semitones for 80 and 36 for 40.
    EXPECT_EQ(closest.state(1), VoiceState::released);  // 80 is nearer to 76
    EXPECT_EQ(closest.state(2), VoiceState::held);

    // Note 40 starts at sample 0 and note 80 at 64 + 3 = 67, which makes voice 1 the newest.
    Poly newest(2);
    newest.poly->stealingPriority = StealingPriority::newest;
    newest.block({midi(0x90, 40, 100)});
    newest.block({midi(0x90, 80, 100, 3)});
    newest.block({midi(0x90, 60, 100)});
    EXPECT_EQ(newest.state(1), VoiceState::released);
    EXPECT_EQ(newest.state(2), VoiceState::held);

    // Two notes of one instant are equally new: the first in voice order goes.
    Poly tie(2);
    tie.poly->stealingPriority = StealingPriority::newest;
    tie.block();
    // Both notes start at sample 64 + 2 = 66.
    tie.block({midi(0x90, 40, 100, 2), midi(0x90, 50, 100, 2)});
    tie.block({midi(0x90, 60, 100)});
    EXPECT_EQ(tie.note(1), 50);
    EXPECT_EQ(tie.state(1), VoiceState::released);
    EXPECT_EQ(tie.state(2), VoiceState::held);
}

TEST(PolyAllocation, RepeatedNotesRetriggerAndDetuneMakesANewVoice)
{
    Poly p(3);
    p.block({midi(0x90, 60, 100)});
    // The repeat has to follow in the very next block, while the voice is still releasing. A
    // further empty block would free it and make the repeat an ordinary new note.
    p.block({midi(0x80, 60, 0)});
    EXPECT_EQ(p.state(3), VoiceState::released);
    p.block({midi(0x95, 60, 70, 8)});  // another channel, same note
    EXPECT_EQ(p.state(3), VoiceState::held);
    // Stamps count samples from the first block: the third block starts at 128, and the offset
    // adds 8, giving 136.
    EXPECT_EQ(p.poly->getVoiceRecord(3)->startStamp, static_cast<int64_t>(2 * 64 + 8));
    EXPECT_EQ(p.poly->getVoiceRecord(3)->velocity, 100);  // kept from the first note
    // The retrigger sends the new note-on alone, with no note-off before it.
    EXPECT_EQ(p.eventsOf(3).size(), 1u);
    p.block({midi(0x90, 60, 100, 0, 25.0f)});
    EXPECT_EQ(p.note(2), 60);
    EXPECT_FLOAT_EQ(p.poly->getVoiceRecord(2)->detune, 25.0f);
    // 25 cents is a factor of 2^(25/1200), about 1.0145, over the undetuned note on voice 3.
    const float expected = static_cast<float>(std::pow(2.0, 25.0 / 1200.0) * p.poly->getVoiceRecord(3)->frequency);
    EXPECT_NEAR(p.poly->getVoiceRecord(2)->frequency, expected, 1e-2);
    // A note-on with velocity 0 releases; a note-off for no voice is dropped.
    p.block({midi(0x90, 60, 0, 0, 25.0f), midi(0x80, 99, 0)});
    // The releasing event carries the same detune of 25 and so finds voice 2, not the undetuned
    // note 60 on voice 3.
    EXPECT_EQ(p.state(2), VoiceState::released);
    for (size_t i = 0; i < 4; ++i)
        for (const MIDIEvent& e : p.eventsOf(i))
            EXPECT_NE(e.data1, 99);
}

TEST(PolyAllocation, StoredBendAndProgramPrecedeTheNextNoteOn)
{
    Poly p(2);
    p.block({midi(0xE0, 0, 80, 2), midi(0xC0, 5, 0, 3), midi(0xD0, 60, 0, 4)});
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(p.eventsOf(i).empty());  // no busy voice yet
    p.block({midi(0x90, 60, 100, 17)});
    const std::vector<MIDIEvent>& ev = p.eventsOf(2);
    // Bend and program are replayed ahead of the note-on so that the voice starts with them
    // applied, and both take over the note's offset of 17. The channel pressure sent along with
    // them is not replayed.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].status, 0xE0);
    // The offset was 2 when the bend arrived. Keeping it would describe a position in an earlier
    // block.
    EXPECT_EQ(ev[0].sampleOffset, 17);
    EXPECT_EQ(ev[1].status, 0xC0);
    EXPECT_EQ(ev[1].data1, 5);
    EXPECT_EQ(ev[1].sampleOffset, 17);
    EXPECT_EQ(ev[2].status, 0x90);
}

TEST(PolyAllocation, ControllersPressureAndSystemMessagesReachTheRightVoices)
{
    Poly p(3);
    p.block({midi(0x90, 60, 100), midi(0x90, 64, 100)});
    p.block({midi(0xB0, 7, 90), midi(0xA0, 60, 33), midi(0xF8, 0, 0), midi(0xF0, 0, 0), midi(0x40, 0, 0)});
    // Of the five messages, the controller goes to both busy voices and the key pressure to the
    // voice playing its key. The clock, the system exclusive status and 0x40, which is no status
    // byte, reach no voice.
    ASSERT_EQ(p.eventsOf(3).size(), 2u);  // note 60: volume and key pressure
    EXPECT_EQ(p.eventsOf(3)[1].status, 0xA0);
    ASSERT_EQ(p.eventsOf(2).size(), 1u);  // note 64: volume only
    EXPECT_EQ(p.eventsOf(2)[0].data1, 7);
    EXPECT_TRUE(p.eventsOf(1).empty());
    EXPECT_TRUE(p.eventsOf(0).empty());

    // All Notes Off and All Sound Off reach every voice and release the held ones.
    for (uint8_t controller : {uint8_t{123}, uint8_t{120}}) {
        // A fresh container for each controller keeps the releases caused by the first from hiding
        // a failure of the second.
        Poly q(3);
        q.block({midi(0x90, 60, 100), midi(0x90, 64, 100)});
        q.block({midi(0xB0, controller, 0)});
        // Free voices get these messages too, unlike the volume change above. One event per voice
        // also shows that no separate note-offs are added.
        for (size_t i = 0; i < 4; ++i)
            ASSERT_EQ(q.eventsOf(i).size(), 1u) << int(controller) << " voice " << i;
        EXPECT_EQ(q.state(3), VoiceState::released) << int(controller);
        EXPECT_EQ(q.state(2), VoiceState::released) << int(controller);
        EXPECT_EQ(q.state(1), VoiceState::free) << int(controller);
    }
}

TEST(PolyAllocation, AReleasedVoiceIsFreedWhenItsActivityEndsAtZero)
{
    Poly p(2);
    p.block({midi(0x90, 60, 100)});
    const float* out = p.block({midi(0x80, 60, 0)});
    EXPECT_GT(out[63], 0.0f);  // still releasing
    EXPECT_EQ(p.state(2), VoiceState::released);
    // A releasing voice still counts as busy, which leaves two of the three voices free.
    EXPECT_EQ(p.poly->freeVoiceCount(), 2u);
    p.block();
    EXPECT_EQ(p.state(2), VoiceState::free);
    EXPECT_EQ(p.note(2), -1);
    EXPECT_EQ(p.poly->freeVoiceCount(), 3u);
    // The freed voice's sinks are bypassed until its next note.
    p.block({midi(0x90, 61, 100)});
    EXPECT_EQ(p.note(2), 61);

    // A held voice is never freed by silence; -0.0 counts as zero.
    Poly q(1);
    q.block({midi(0x90, 60, 100)});
    GainSum* g = gainOf(q.poly->getVoice(1));
    // The gain is set on voice 1 itself, because that is the voice playing and its activity is
    // what decides.
    g->setParameter(g->getParameter(0), 0.0);
    q.block();
    EXPECT_EQ(q.state(1), VoiceState::held);
    g->setParameter(g->getParameter(0), -1.0);
    q.block({midi(0x80, 60, 0)});
    EXPECT_EQ(q.state(1), VoiceState::released);
    // Input 1 of the voice's output connector carries the activity signal that the container
    // examines.
    const float* activity = q.poly->getVoice(1)->getOutputConnector()->sampleInput(1);
    q.block();
    // Confirms that the activity really ended at -0.0, the product of silence and the gain of -1.
    // Otherwise the check below would exercise plain zero.
    EXPECT_TRUE(std::signbit(activity[63]));
    EXPECT_EQ(q.state(1), VoiceState::free);

    // Only the block's last sample counts: a release that ends inside the
    // block frees the voice in that block, though it began the block sounding.
    Poly r(1);
    // The flag is set on every voice, so the check does not depend on which one gets the note.
    for (size_t v = 0; v < r.poly->voiceCount(); ++v)
        for (auto& [name, m] : r.poly->getVoice(v)->getChildren())
            if (auto* body = dynamic_cast<NoteVoice*>(m))
                body->fadesInLastBlock = true;
    r.block({midi(0x90, 60, 127)});
    const float* fade = r.poly->getVoice(1)->getOutputConnector()->sampleInput(1);
    r.block({midi(0x80, 60, 0)});
    EXPECT_EQ(fade[0], 1.0f);
    EXPECT_EQ(fade[63], 0.0f);
    EXPECT_EQ(r.state(1), VoiceState::free);
}

TEST(PolyAllocation, MonoRetriggerUsesVoiceZeroOnlyAndKeepsTheFreeStackBounded)
{
    Poly p(1);
    p.poly->retrigger = true;
    for (int round = 0; round < 6; ++round) {
        const float* out = p.block({midi(0x90, static_cast<uint8_t>(60 + round), 127)});
        EXPECT_FLOAT_EQ(out[0], 1.0f) << round;
        // The voice counts as released from the moment it is triggered and keeps no note, so the
        // end of its activity frees it without a matching note-off.
        EXPECT_EQ(p.state(0), VoiceState::released);
        EXPECT_EQ(p.note(0), -1);
        EXPECT_EQ(p.eventsOf(0).size(), 1u);
        EXPECT_EQ(p.state(1), VoiceState::free);
        // The note-off and two empty blocks give the sound time to end before the next round.
        p.block({midi(0x80, static_cast<uint8_t>(60 + round), 0)});
        p.block();
        p.block();
        EXPECT_EQ(p.state(0), VoiceState::free);
        // Returning voice 0 to the free stack each round without having taken it off would let the
        // count grow past the two voices that exist.
        EXPECT_LE(p.poly->freeVoiceCount(), 2u) << round;
    }
    // Back to polyphony without a count change: both voices serve again
    // (the second note steals the first, which still sounds its release).
    p.poly->retrigger = false;
    // The arbitrary priority may take a note that started in this block, which oldest refuses. The
    // second note therefore plays on the other voice and both contribute 1.0.
    p.poly->stealingPriority = StealingPriority::arbitrary;
    const float* out = p.block({midi(0x90, 60, 127), midi(0x90, 62, 127)});
    EXPECT_FLOAT_EQ(out[0], 2.0f);
}

TEST(PolyLifeCycle, StopClearsEveryVoiceAndForwardingReachesVoiceZero)
{
    Poly p(2);
    const float* out = p.block({midi(0x90, 60, 127)});
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    // Stopping also clears the output buffer, so the pointer from the previous block now reads
    // silence.
    p.poly->stop();
    EXPECT_FLOAT_EQ(out[0], 0.0f);

    p.poly->setProcessingMode(ProcessingMode::bypass, false);
    EXPECT_EQ(p.poly->getProcessingMode(), ProcessingMode::bypass);
    EXPECT_EQ(p.group->getProcessingMode(), ProcessingMode::bypass);
    p.poly->setCustomData("k", "v");
    EXPECT_TRUE(p.group->hasCustomData("k"));
    // Comparing addresses shows that the container hands out voice 0's connector list itself, not
    // an equal copy.
    EXPECT_EQ(p.poly->getConnectors().data(), p.group->getConnectors().data());
    EXPECT_EQ(p.poly->getGUIType(), p.group->getGUIType());
}

TEST(PolyVoices, VoicesThatCannotBeCopiedAreNotCounted)
{
    registerTestModules();
    // Copying a voice depends on this codec, so taking it away makes each copy fail and leaves
    // voice 0 alone.
    services::setSelectionCodec(nullptr);
    {
        LogCapture log;
        Poly p(3);
        EXPECT_TRUE(log.contains("E:"));
        EXPECT_EQ(p.poly->voiceCount(), 1u);
        // Polyphony reports the copies that exist, not the three requested.
        EXPECT_EQ(p.poly->getPolyphony(), 0u);
        EXPECT_EQ(p.poly->freeVoiceCount(), 1u);
        p.poly->setVoiceCount(2);
        EXPECT_EQ(p.poly->getPolyphony(), 0u);
        XMLSerializer::install();
        // The same count is requested as in the failed attempt. It must not be dismissed as
        // unchanged, since no copy exists yet.
        p.poly->setVoiceCount(2);
        EXPECT_EQ(p.poly->voiceCount(), 3u);
        EXPECT_EQ(p.poly->freeVoiceCount(), 3u);
        const float* out = p.block({midi(0x90, 60, 127)});
        EXPECT_FLOAT_EQ(out[0], 1.0f);
    }
    // The codec is shared by the whole process, so it is put back for the tests that follow.
    XMLSerializer::install();
}
