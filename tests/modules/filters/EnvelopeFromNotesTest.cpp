// An envelope fed by a note extractor's gate and trigger, as in a voice:
// while both hold a note, the extractor leaves its blocks as they were and
// the envelope trusts its last look at them. Whatever changes them must
// reach the envelope as if it looked every block.
#include "ModuleTestSupport.h"
#include "core/DSPInfo.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/midiconvert/NoteExtractor.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

// Velocity is 100 for a note-on (0x90) and 0 for any other status; offset counts samples from the
// start of the block.
MIDIEvent note(uint8_t status, uint8_t key, int32_t offset = 0)
{
    MIDIEvent e;
    e.status = status;
    e.data1 = key;
    e.data2 = status == 0x90 ? 100 : 0;
    e.sampleOffset = offset;
    return e;
}

// The test's trace prints these as numbers, counted from 0: 4 is mute, 9 is blockSize.
enum Change {
    newNote,
    newNoteInsideTheBlock,
    sameNoteAgain,
    noteOff,
    mute,
    bypass,
    disable,
    reconnect,
    stopAndStart,
    blockSize
};

// The envelope under test reads the extractor's blocks; the reference one
// reads copies made every block, which carry no word about being held.
struct Voice {
    explicit Voice(bool fades) : h(44100, 64)
    {
        source = h.add<MIDISource>();
        source->once = true;
        extractor = h.add<ModletMIDIToFreqAmp>();
        other = h.add<ModletMIDIToFreqAmp>();
        envelope = h.add<ADSREnvelope>();
        reference = h.add<ADSREnvelope>();
        copy = h.add<PassThrough>(2);
        sink = h.add<PassThrough>(2);
        for (Modlet* m : std::vector<Modlet*>{extractor, other, envelope, reference, copy, sink})
            Harness::setBool(m, ModletParameterId::useFades, fades);
        // Both envelopes get the same settings, so a difference between them can only come from
        // the blocks they read.
        for (ADSREnvelope* e : {envelope, reference}) {
            const GateEnvelope::Ids& id = e->ids();
            Harness::set(e, id.attack, 1.0);
            Harness::set(e, id.decay, 2.0);
            Harness::set(e, id.sustain, 50.0);
            Harness::set(e, id.release, 5.0);
        }
        link(source, 0, extractor, 0);
        // This one hears the same source, but nothing pulls it until the reconnect case links it,
        // so it holds no note by then.
        link(source, 0, other, 0);
        link(extractor, ModletMIDIToFreqAmp::gate, envelope, GateEnvelope::gateInput);
        link(extractor, ModletMIDIToFreqAmp::trigger, envelope, GateEnvelope::retriggerInput);
        link(extractor, ModletMIDIToFreqAmp::gate, copy, 0);
        link(extractor, ModletMIDIToFreqAmp::trigger, copy, 1);
        link(copy, 0, reference, GateEnvelope::gateInput);
        link(copy, 1, reference, GateEnvelope::retriggerInput);
        // Both envelopes end in one sink, so a single pull runs them over the same block and their
        // outputs line up sample by sample.
        link(envelope, 0, sink, 0);
        link(reference, 0, sink, 1);
        extractor->start();
        other->start();
    }
    void link(Modlet* from, uint32_t out, Modlet* to, uint32_t in)
    {
        EXPECT_TRUE(h.root.linkModlets({from->uniqueName(), out, to->uniqueName(), in}, false));
    }
    void unlink(Modlet* from, uint32_t out, Modlet* to, uint32_t in)
    {
        EXPECT_TRUE(h.root.unlinkModlets({from->uniqueName(), out, to->uniqueName(), in}, false));
    }
    // Blocks of n samples, the events in the first.
    void run(int blocks, uint32_t n, std::vector<MIDIEvent> events = {})
    {
        source->script = std::move(events);
        for (int b = 0; b < blocks; ++b) {
            h.context.pullSample(sink, 0);
            got.insert(got.end(), sink->sampleOutput(0), sink->sampleOutput(0) + n);
            want.insert(want.end(), sink->sampleOutput(1), sink->sampleOutput(1) + n);
            h.context.cycle += n;
        }
    }
    Harness h;
    MIDISource* source;
    ModletMIDIToFreqAmp *extractor, *other;
    ADSREnvelope *envelope, *reference;
    PassThrough *copy, *sink;
    // Output of the envelope under test and of the reference, kept over all calls to run().
    std::vector<float> got, want;
};

// A held note, then each change (with and without fades), then more held
// blocks and the change undone where it can be: the two envelopes agree
// in every sample, and the change reached the reference.
TEST(EnvelopeFromNotes, AHeldNoteChangedAnyWayReachesTheEnvelope)
{
    const uint32_t n = 64;
    // The modules are handed its address, so it is declared outside the loops and outlives every
    // Voice.
    DSPInfo smaller(44100, 32, 512, 2, 0, false);
    for (bool fades : {true, false})
        for (Change change : {newNote, newNoteInsideTheBlock, sameNoteAgain, noteOff, mute, bypass, disable, reconnect,
                              stopAndStart, blockSize}) {
            SCOPED_TRACE(std::to_string(change) + (fades ? " with fades" : " without fades"));
            Voice v(fades);
            v.run(1, n, {note(0x90, 69)});
            v.run(20, n);
            // The change has to meet an envelope at rest on a held note; one still in attack or
            // decay would not test whether a last look is trusted too long.
            ASSERT_EQ(v.envelope->envelope().stage(), LinearEnvelope::Stage::sustain);
            // 21 blocks of 64 samples, 1344 in all, come before the change.
            const size_t held = v.want.size();
            uint32_t after = n;
            switch (change) {
            case newNote:
                v.run(1, n, {note(0x90, 72)});
                break;
            case newNoteInsideTheBlock:
                // Offset 37 puts the new note well inside the block, so looking at the block's
                // first sample alone would miss it.
                v.run(1, n, {note(0x90, 72, 37)});
                break;
            case sameNoteAgain:
                v.run(1, n, {note(0x90, 69)});
                break;
            case noteOff:
                v.run(1, n, {note(0x80, 69)});
                break;
            case mute:
            case bypass:
                // Ten blocks in the changed mode, then back to processing, so both the change and
                // its end have to be noticed.
                v.extractor->setProcessingMode(change == mute ? ProcessingMode::mute : ProcessingMode::bypass, false);
                v.run(10, n);
                v.extractor->setProcessingMode(ProcessingMode::processing, false);
                break;
            case disable:
                v.extractor->setEnabled(false);
                v.run(10, n);
                v.extractor->setEnabled(true);
                break;
            case reconnect:
                // To an extractor that holds no note, and back.
                for (auto [from, to] : {std::pair{v.extractor, v.other}, std::pair{v.other, v.extractor}}) {
                    // The envelope and the copy move together, or the reference would follow
                    // another gate. The trigger links stay on the first extractor.
                    v.unlink(from, ModletMIDIToFreqAmp::gate, v.envelope, GateEnvelope::gateInput);
                    v.link(to, ModletMIDIToFreqAmp::gate, v.envelope, GateEnvelope::gateInput);
                    v.unlink(from, ModletMIDIToFreqAmp::gate, v.copy, 0);
                    v.link(to, ModletMIDIToFreqAmp::gate, v.copy, 0);
                    v.run(10, n);
                }
                break;
            case stopAndStart:
                for (Modlet* m : std::vector<Modlet*>{v.extractor, v.other, v.envelope, v.reference, v.copy})
                    m->stop();
                v.extractor->start();
                v.other->start();
                // Silence first, then the note is played anew, so the two are compared both at
                // rest and in a fresh attack.
                v.run(10, n);
                v.run(1, n, {note(0x90, 69)});
                break;
            case blockSize:
                // Every module in the chain gets the smaller block, the sink too, since run() then
                // copies only 32 samples a block.
                for (Modlet* m : std::vector<Modlet*>{v.source, v.extractor, v.other, v.envelope, v.reference,
                                                      v.copy, v.sink})
                    m->setDSPInfo(&smaller);
                after = smaller.blockSize;
                break;
            }
            v.run(30, after);
            ASSERT_EQ(v.got.size(), v.want.size());
            // Stops at the first mismatch, so a failure tells where it is: 1350 would be the
            // seventh sample after the change.
            size_t differs = 0;
            while (differs < v.want.size() && v.got[differs] == v.want[differs])
                ++differs;
            EXPECT_EQ(differs, v.want.size()) << "the first sample that differs";
            // Guards against an empty pass: two envelopes that both ignored the change would agree
            // as well, so the reference has to leave the level it held just before.
            bool moved = false;
            for (size_t i = held; i < v.want.size(); ++i)
                moved = moved || v.want[i] != v.want[held - 1];
            EXPECT_TRUE(moved);
        }
}

}  // namespace
