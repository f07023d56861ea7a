#include "core/NoteTables.h"
#include "modules/midiconvert/NoteExtractor.h"
#include "modules/midifilter/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace taviro;
using namespace taviro::test;

namespace {

struct VoiceRig {
    explicit VoiceRig(int blockSize = 512)
        : context(44100, blockSize)
    {
        source.init(&context, context.getDSPInfo());
        module.init(&context, context.getDSPInfo());
        connect(source, 0, module, 0);
        module.start();
    }
    // Frequency, amplitude, gate and trigger of one block.
    BlockResult block(std::vector<MIDIEvent> events)
    {
        source.script = std::move(events);
        return runBlock(context, module);
    }
    TestContext context;
    MIDISource source;
    ModletMIDIToFreqAmp module;
};

enum { f = 0, a = 1, g = 2, t = 3 };

int triggers(const BlockResult& r)
{
    int n = 0;
    for (float v : r.samples[t])
        n += v == 1.0f;
    return n;
}

TEST(NoteExtractor, WithoutNotesTheVoiceRests)
{
    VoiceRig rig;
    EXPECT_EQ(rig.module.getChannels(1)[0].name, "Frequency Output (Hz) [7.943, 12911.417]");
    EXPECT_EQ(rig.module.getChannels(1)[1].name, "Amplitude Output [0, 1]");
    EXPECT_EQ(rig.module.getChannels(1)[2].name, "Gate");
    EXPECT_EQ(rig.module.getChannels(1)[3].name, "Trigger");
    const BlockResult r = rig.block({});
    for (uint32_t i = 0; i < 512; ++i) {
        EXPECT_FLOAT_EQ(r.samples[f][i], 7.943f);
        EXPECT_EQ(r.samples[a][i], 0.0f);
        EXPECT_EQ(r.samples[g][i], 0.0f);
        EXPECT_EQ(r.samples[t][i], 0.0f);
    }
}

TEST(NoteExtractor, ANoteStartsAtItsSampleWithGlideAndAmplitudeRamp)
{
    VoiceRig rig(1024);
    setAndTell(rig.module, 1, 10.0);  // 441 samples of glide
    const int k = 100;
    const float target = noteFrequencies()[69];
    BlockResult r = rig.block({midi(0x90, 69, 127, k)});
    const uint32_t fade = rig.context.getDSPInfo()->fadeLength;  // 264
    for (int i = 0; i < k; ++i) {
        EXPECT_EQ(r.samples[g][i], 0.0f);
        EXPECT_FLOAT_EQ(r.samples[f][i], 7.943f);
    }
    EXPECT_EQ(r.samples[g][k], 1.0f);
    EXPECT_EQ(r.samples[t][k], 1.0f);
    EXPECT_EQ(triggers(r), 1);
    const float step = (target - 7.943f) / 441.0f;
    EXPECT_NEAR(r.samples[f][k], 7.943f + step, 1e-3);
    EXPECT_LT(r.samples[f][k + 220], target);
    EXPECT_FLOAT_EQ(r.samples[f][k + 441], target);
    EXPECT_NEAR(r.samples[a][k], 1.0f / fade, 1e-6);
    EXPECT_LT(r.samples[a][k + fade - 10], 1.0f);
    EXPECT_FLOAT_EQ(r.samples[a][k + fade + 1], 1.0f);
    EXPECT_EQ(r.samples[g][1023], 1.0f);

    // Without glide and smoothing the values jump at the note's sample.
    setAndTell(rig.module, 1, 0.0);
    setAndTell(rig.module, 4, 0);
    r = rig.block({midi(0x80, 69, 0, 0), midi(0x90, 57, 63, 10)});
    EXPECT_EQ(r.samples[g][5], 0.0f);
    EXPECT_FLOAT_EQ(r.samples[f][10], noteFrequencies()[57]);
    EXPECT_FLOAT_EQ(r.samples[a][10], 63 * 0.007874016f);
    EXPECT_EQ(r.samples[t][10], 1.0f);
}

TEST(NoteExtractor, UseLowestKeepsTheLowestHeldKey)
{
    VoiceRig rig;
    setAndTell(rig.module, 0, 1);
    setAndTell(rig.module, 3, 1);  // always retrig changes nothing for a held sounding note
    BlockResult r = rig.block({midi(0x90, 60, 100, 0), midi(0x90, 64, 100, 10)});
    EXPECT_EQ(rig.module.selectedNote(), 60);
    EXPECT_EQ(triggers(r), 1);
    r = rig.block({midi(0x90, 60, 100, 5)});
    EXPECT_EQ(triggers(r), 0);
    r = rig.block({midi(0x80, 60, 0, 5)});
    EXPECT_EQ(rig.module.selectedNote(), 64);
    EXPECT_EQ(triggers(r), 0);
    EXPECT_EQ(r.samples[g][511], 1.0f);
    EXPECT_GT(r.samples[f][511], noteFrequencies()[60]);  // gliding up to 64
    r = rig.block({midi(0x80, 64, 0, 5)});
    EXPECT_EQ(r.samples[g][4], 1.0f);
    EXPECT_EQ(r.samples[g][5], 0.0f);
}

// Use Lowest and Use Highest fall back through every held key, the ones at
// the ends of the keyboard too, and once nothing is held the key at either
// end is taken as any other.
TEST(NoteExtractor, UseLowestAndUseHighestFallBackToTheKeysAtTheEnds)
{
    enum { useLowest = 1, useHighest = 2 };
    struct Case {
        int mode;
        int edge, middle;  // the key at the end and one inside
    };
    for (const Case c : {Case{useLowest, 127, 60}, Case{useHighest, 0, 60}}) {
        VoiceRig rig;
        setAndTell(rig.module, 0, c.mode);
        rig.block({midi(0x90, static_cast<uint8_t>(c.edge), 100, 0), midi(0x90, static_cast<uint8_t>(c.middle), 100, 1)});
        EXPECT_EQ(rig.module.selectedNote(), c.middle) << c.mode;
        BlockResult r = rig.block({midi(0x80, static_cast<uint8_t>(c.middle), 0, 0)});
        EXPECT_EQ(rig.module.selectedNote(), c.edge) << c.mode << ": the key at the end still held";
        EXPECT_EQ(r.samples[g][511], 1.0f) << c.mode;
        r = rig.block({midi(0x80, static_cast<uint8_t>(c.edge), 0, 3)});
        EXPECT_EQ(r.samples[g][2], 1.0f) << c.mode;
        EXPECT_EQ(r.samples[g][3], 0.0f) << c.mode << ": nothing held";
        // Nothing held: the key at the end is taken and sounds.
        r = rig.block({midi(0x90, static_cast<uint8_t>(c.edge), 100, 7)});
        EXPECT_EQ(rig.module.selectedNote(), c.edge) << c.mode;
        EXPECT_EQ(r.samples[g][7], 1.0f) << c.mode;
        EXPECT_EQ(r.samples[t][7], 1.0f) << c.mode;
    }
}

TEST(NoteExtractor, AlwaysStealTakesEveryNewKeyAndAnyReleaseCloses)
{
    VoiceRig rig;
    BlockResult r = rig.block({midi(0x90, 60, 100, 0), midi(0x90, 64, 100, 10)});
    EXPECT_EQ(rig.module.selectedNote(), 64);
    EXPECT_EQ(r.samples[t][10], 1.0f);
    r = rig.block({midi(0x80, 60, 0, 20)});
    EXPECT_EQ(r.samples[g][20], 0.0f);
}

TEST(NoteExtractor, UseNewestFallsBackToThePreviousHeldKey)
{
    VoiceRig rig;
    setAndTell(rig.module, 0, 3);
    rig.block({midi(0x90, 60, 100, 0), midi(0x90, 64, 100, 1), midi(0x90, 67, 100, 2)});
    rig.block({midi(0x80, 67, 0, 0)});
    EXPECT_EQ(rig.module.selectedNote(), 64);
    BlockResult r = rig.block({midi(0x80, 60, 0, 0), midi(0x80, 64, 0, 1)});
    EXPECT_EQ(r.samples[g][0], 1.0f);
    EXPECT_EQ(r.samples[g][1], 0.0f);

    // A key struck twice and released once leaves nothing sounding.
    r = rig.block({midi(0x90, 50, 100, 0), midi(0x90, 50, 100, 10), midi(0x80, 50, 0, 20)});
    EXPECT_EQ(r.samples[g][19], 1.0f);
    EXPECT_EQ(r.samples[g][20], 0.0f);
}

TEST(NoteExtractor, PitchBendScalesTheFrequencyByTheWheelRange)
{
    VoiceRig rig;
    setAndTell(rig.module, 1, 0.0);
    const float base = noteFrequencies()[60];
    BlockResult r = rig.block({midi(0x90, 60, 100, 0), midi(0xE0, 0, 64, 10)});
    EXPECT_FLOAT_EQ(r.samples[f][5], base);
    EXPECT_FLOAT_EQ(r.samples[f][10], base);  // 8192: factor 1
    r = rig.block({midi(0xE0, 0, 0, 0)});
    EXPECT_NEAR(r.samples[f][0], base / 2.0f, base * 1e-4f);
    setAndTell(rig.module, 2, 600.0);
    r = rig.block({midi(0xE0, 0, 0, 0)});
    EXPECT_NEAR(r.samples[f][0], base * std::pow(2.0f, -0.5f), base * 1e-4f);
}

TEST(NoteExtractor, ALaterEventAtTheSameSampleTakesTheTrigger)
{
    VoiceRig rig;
    const BlockResult r = rig.block({midi(0x90, 60, 100, 7), midi(0xB0, 1, 5, 7)});
    EXPECT_EQ(r.samples[g][7], 1.0f);
    EXPECT_EQ(triggers(r), 0);
}

TEST(NoteExtractor, MutingClosesTheGateAtTheNextProcessedBlock)
{
    VoiceRig rig;
    rig.block({midi(0x90, 60, 100, 0)});
    setAndTell(rig.module, ModletParameterId::mode, 1);
    setAndTell(rig.module, ModletParameterId::mode, 0);
    for (int i = 0; i < 3; ++i)
        rig.block({});
    const BlockResult r = rig.block({});
    EXPECT_EQ(r.samples[g][0], 0.0f);
}

TEST(NoteExtractor, DetuneMovesTheSettledFrequency)
{
    VoiceRig rig;
    const BlockResult r = rig.block({midi(0x90, 69, 100, 0, 50.0f)});
    EXPECT_NEAR(r.samples[f][511], 440.0 * std::pow(2.0, 50.0 / 1200.0), 1e-2);
}

TEST(NoteExtractor, HostileValuesKeepEveryOutputFinite)
{
    VoiceRig rig(64);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {nan, std::numeric_limits<double>::infinity(), -1e300, 1e300})
        for (int id = 0; id <= 2; ++id)
            setAndTell(rig.module, id, v);
    for (int block = 0; block < 8; ++block) {
        const BlockResult r = rig.block({midi(0x90, static_cast<uint8_t>(block * 37), 127, -40, std::numeric_limits<float>::infinity()),
                                         midi(0xE0, 0x7F, 0x7F, 5), midi(0x90, 255, 255, 1000, std::numeric_limits<float>::quiet_NaN())});
        for (const auto& out : r.samples)
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
    }
}


// The four outputs of a held note, written into every sample of every
// block: what the extractor's outputs must show whatever the engine does
// to them (the extractor itself leaves outputs that already hold them).
class WritesEveryBlock : public Modlet {
public:
    explicit WritesEveryBlock(std::vector<float> values) : values(std::move(values))
    {
        setTypeId("com.taviro.test.WritesEveryBlock");
        mutablePortCounts().sampleOut = 4;
    }
    void process() override
    {
        for (uint32_t k = 0; k < 4; ++k)
            std::fill(sampleOutput(k), sampleOutput(k) + getDSPInfo()->blockSize, values[k]);
    }
    std::vector<float> values;
};

// A held note's blocks through a fade, a mute, a bypass or a stop, with and
// without fades: every output as from a module that writes every block,
// from the change on (in a bypass, once the fade back is over: that module
// has no inputs to pass).
TEST(NoteExtractor, HeldBlocksAgreeWithAModuleThatWritesEveryBlock)
{
    enum Change { mute, bypass, stop };
    const uint32_t n = 64;
    for (Change change : {mute, bypass, stop})
        for (bool fades : {true, false}) {
            VoiceRig rig(n);
            setAndTell(rig.module, 1, 0.0);
            rig.block({midi(0x90, 69, 127, 0)});
            for (int k = 0; k < 60; ++k)  // past the amplitude smoothing
                rig.block({});
            WritesEveryBlock reference({noteFrequencies()[69], 127.0f * 0.007874016f, 1.0f, 0.0f});
            reference.init(&rig.context, rig.context.getDSPInfo());
            for (Modlet* m : {static_cast<Modlet*>(&rig.module), static_cast<Modlet*>(&reference)})
                setAndTell(*m, ModletParameterId::useFades, fades ? 1.0 : 0.0);
            std::vector<std::vector<float>> got(4), want(4);
            auto run = [&](int blocks) {
                for (int b = 0; b < blocks; ++b) {
                    const BlockResult r = rig.block({});
                    // The reference's pull in a cycle of its own, one a block.
                    rig.context.pullSample(&reference, 0);
                    for (uint32_t o = 0; o < 4; ++o) {
                        got[o].insert(got[o].end(), r.samples[o].begin(), r.samples[o].end());
                        want[o].insert(want[o].end(), reference.sampleOutput(o), reference.sampleOutput(o) + n);
                    }
                }
            };
            for (Modlet* m : {static_cast<Modlet*>(&rig.module), static_cast<Modlet*>(&reference)}) {
                if (change == stop)
                    m->stop();
                else
                    m->setProcessingMode(change == mute ? ProcessingMode::mute : ProcessingMode::bypass, false);
            }
            if (change == stop) {
                // A stop ends the note: play it again, settled once more.
                rig.module.start();
                rig.block({midi(0x90, 69, 127, 0)});
                for (int k = 0; k < 60; ++k)
                    rig.block({});
            }
            run(8);
            for (Modlet* m : {static_cast<Modlet*>(&rig.module), static_cast<Modlet*>(&reference)})
                m->setProcessingMode(ProcessingMode::processing, false);
            run(12);
            const size_t from = change == bypass ? 16 * n : 0;
            for (uint32_t o = 0; o < 4; ++o)
                for (size_t i = from; i < got[o].size(); ++i)
                    ASSERT_EQ(got[o][i], want[o][i]) << change << " " << fades << " " << o << " " << i;
        }
}

}  // namespace

// Held values fill whole blocks at once, in vector groups with a scalar
// rest: every sample of blocks that are and are not multiples of the group
// holds the note's values, with the trigger only on the note's first.
TEST(NoteExtractor, HeldBlocksHoldEverySample)
{
    for (int blockSize : {13, 64, 100}) {
        VoiceRig rig(blockSize);
        setAndTell(rig.module, 1, 0.0);
        rig.block({midi(0x90, 69, 127, 0)});
        for (int k = 0; k < 60; ++k) {  // past the amplitude smoothing
            const BlockResult r = rig.block({});
            for (int i = 0; i < blockSize; ++i) {
                ASSERT_EQ(r.samples[f][i], noteFrequencies()[69]) << blockSize << " " << i;
                ASSERT_EQ(r.samples[g][i], 1.0f) << blockSize << " " << i;
                ASSERT_EQ(r.samples[t][i], 0.0f) << blockSize << " " << i;
                if (k > 50) {
                    ASSERT_EQ(r.samples[a][i], 127.0f * 0.007874016f) << blockSize << " " << i;
                }
            }
        }
        const BlockResult r = rig.block({midi(0x90, 60, 64, 0)});
        EXPECT_EQ(r.samples[t][0], 1.0f);
        EXPECT_EQ(triggers(r), 1);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ(r.samples[f][i], noteFrequencies()[60]) << blockSize << " " << i;
    }
}
