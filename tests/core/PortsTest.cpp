// Ports, buffers and connections: descriptors, counting, fan-in set-up and
// the reset to silence, connector handles, clearing and copying through.
#include "core/DSPInfo.h"
#include "core/Modlet.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

using namespace taviro;
using namespace taviro::test;

namespace {

// A module that does no processing, so its buffers hold just what the test or the port code puts
// there. It records each connection callback and makes protected members public for inspection.
class Ports : public Modlet {
public:
    explicit Ports(const PortCounts& c) { setPortCounts(c); }
    void process() override {}
    void connectionChanged(int direction, unsigned port, bool disconnected) override
    {
        changes.push_back({direction, port, disconnected});
    }
    struct Change {
        int direction;
        unsigned port;
        bool disconnected;
        bool operator==(const Change& o) const
        {
            return direction == o.direction && port == o.port && disconnected == o.disconnected;
        }
    };
    std::vector<Change> changes;
    using Modlet::magnitudeInputFrames_;
    using Modlet::sampleInputs_;
    using Modlet::dspInfo_;
    using Modlet::sampleInputPointers_;
    using Modlet::sampleOutputs_;
    // Changes the counts alone. createChannels has to follow before the ports and buffers match
    // them.
    void recount(const PortCounts& c) { setPortCounts(c); }
    // Which cache line of the module an address is in.
    size_t lineOf(const void* p) const
    {
        // Divides the byte distance from the start of the object by 64. Heap storage gives an
        // unrelated number, and an address below the object wraps round to a huge one.
        return static_cast<size_t>(static_cast<const char*>(p) - reinterpret_cast<const char*>(this)) / 64;
    }
};

// The arguments come in pairs of input and output, for audio, MIDI, frequency and magnitude in
// that order.
Modlet::PortCounts counts(uint32_t sIn, uint32_t sOut, uint32_t mIn, uint32_t mOut, uint32_t fIn = 0, uint32_t fOut = 0,
                          uint32_t gIn = 0, uint32_t gOut = 0)
{
    Modlet::PortCounts c;
    c.sampleIn = sIn;
    c.sampleOut = sOut;
    c.midiIn = mIn;
    c.midiOut = mOut;
    c.frequencyIn = fIn;
    c.frequencyOut = fOut;
    c.magnitudeIn = gIn;
    c.magnitudeOut = gOut;
    return c;
}

// A cable has two halves: the listener keeps the connection record, and both ends count it. In
// channelConnectionOperation the first argument is 0 for inputs and 1 for outputs, and the last is
// 0 to connect and 1 to disconnect.
void connect(Modlet& listener, uint32_t in, Modlet& producer, uint32_t out)
{
    listener.addConnection(&producer, {producer.uniqueName(), out, listener.uniqueName(), in});
    listener.channelConnectionOperation(0, in, 0);
    producer.channelConnectionOperation(1, out, 0);
}

// Mirrors connect step by step. Leaving out either count would keep a port marked as in use.
void disconnect(Modlet& listener, uint32_t in, Modlet& producer, uint32_t out)
{
    listener.removeConnection({producer.uniqueName(), out, listener.uniqueName(), in});
    listener.channelConnectionOperation(0, in, 1);
    producer.channelConnectionOperation(1, out, 1);
}

}  // namespace

TEST(Ports, DescriptorsComeKindByKindWithNumberedNames)
{
    TestContext context;
    Ports m(counts(2, 1, 1, 1, 1, 1, 1, 1));
    m.init(&context, context.getDSPInfo());
    struct Row {
        ChannelKind kind;
        uint32_t kindIndex;
        const char* name;
    };
    // The index runs through the whole direction while kindIndex restarts for each kind. Names
    // count from one, so kindIndex 1 is called Channel 2.
    const Row inputs[] = {{ChannelKind::sample, 0, "Sample Input Channel 1"},
                          {ChannelKind::sample, 1, "Sample Input Channel 2"},
                          {ChannelKind::midi, 0, "MIDI Input Port 1"},
                          {ChannelKind::frequency, 0, "Frequency Input Channel 1"},
                          {ChannelKind::magnitude, 0, "Magnitude Input Channel 1"}};
    const Row outputs[] = {{ChannelKind::sample, 0, "Sample Output Channel 1"},
                           {ChannelKind::midi, 0, "MIDI Output Port 1"},
                           {ChannelKind::frequency, 0, "Frequency Output Channel 1"},
                           {ChannelKind::magnitude, 0, "Magnitude Output Port 1"}};
    // ASSERT_EQ returns from the enclosing function, here the lambda. A wrong size therefore ends
    // this check before the rows are read out of bounds, and the test goes on.
    auto check = [](const std::vector<ChannelInfo>& list, const Row* rows, size_t n) {
        ASSERT_EQ(list.size(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(list[i].index, i);
            EXPECT_EQ(list[i].kind, rows[i].kind) << i;
            EXPECT_EQ(list[i].kindIndex, rows[i].kindIndex) << i;
            EXPECT_EQ(list[i].name, rows[i].name);
            EXPECT_EQ(list[i].connectionCount, 0);
        }
    };
    check(m.getChannels(0), inputs, 5);
    check(m.getChannels(1), outputs, 4);

    // The query appends to the list without clearing it: two inputs, nothing for the invalid
    // direction 2, then one magnitude output makes three.
    std::vector<ChannelInfo> of;
    m.getChannelsOfKind(0, ChannelKind::sample, of);
    EXPECT_EQ(of.size(), 2u);
    m.getChannelsOfKind(2, ChannelKind::sample, of);
    EXPECT_EQ(of.size(), 2u);
    m.getChannelsOfKind(1, ChannelKind::magnitude, of);
    ASSERT_EQ(of.size(), 3u);
    // Its position among all outputs is 3, after audio, MIDI and frequency, although it is the
    // first of its kind.
    EXPECT_EQ(of[2].index, 3u);

    // Inputs read silence until connected; every buffer starts zeroed.
    const float* silent = context.getDSPInfo()->silentBlock();
    EXPECT_EQ(m.sampleInput(0), silent);
    EXPECT_EQ(m.frequencyInputFrame(0, 0), context.getDSPInfo()->silentFrame());
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(m.sampleOutput(0)[i], 0.0f);
    // The reserved room lets a block's first events be added without an allocation.
    EXPECT_GE(m.midiOutput(0).capacity(), 32u);
    EXPECT_GE(m.midiInput(0).capacity(), 32u);
}

TEST(Ports, CountingTellsTheModuleAtZeroCrossingsAndGuardsBounds)
{
    TestContext context;
    Ports m(counts(1, 1, 0, 0));
    m.init(&context, context.getDSPInfo());
    LogCapture log;
    m.channelConnectionOperation(0, 0, 0);
    m.channelConnectionOperation(0, 0, 0);
    m.channelConnectionOperation(0, 0, 1);
    m.channelConnectionOperation(0, 0, 1);
    m.channelConnectionOperation(1, 0, 0);
    m.channelConnectionOperation(1, 0, 1);
    using C = Ports::Change;
    // The count goes 0, 1, 2, 1, 0, and the module hears of the first step and the last. The
    // second cable and its removal pass without a callback.
    EXPECT_EQ(m.changes, (std::vector<C>{{0, 0, false}, {0, 0, true}, {1, 0, false}, {1, 0, true}}));
    EXPECT_FALSE(log.contains("disconnect?!?!?"));

    m.changes.clear();
    // The count is already zero. The surplus disconnect is logged and the count stays at zero
    // instead of wrapping, but the module is still told.
    m.channelConnectionOperation(0, 0, 1);
    EXPECT_TRUE(log.contains("E:"));
    EXPECT_TRUE(log.contains("disconnect?!?!?"));
    EXPECT_EQ(m.getChannels(0)[0].connectionCount, 0);
    m.channelConnectionOperation(1, 0, 1);
    EXPECT_TRUE(log.contains("output disconnect?!?!?"));
    EXPECT_EQ(m.getChannels(1)[0].connectionCount, 0);
    EXPECT_EQ(m.changes, (std::vector<C>{{0, 0, true}, {1, 0, true}}));

    // Port 1 is the first invalid index on a module with one input.
    m.channelConnectionOperation(0, 1, 0);
    EXPECT_TRUE(log.contains("channelConnectionOperation.input ChannelId out of bounds! for "));
    EXPECT_TRUE(log.contains(" but 1"));
    m.channelConnectionOperation(1, 7, 0);
    EXPECT_TRUE(log.contains("channelConnectionOperation.output ChannelId out of bounds! for "));
    // An operation code that is neither connect nor disconnect leaves the count alone.
    m.channelConnectionOperation(0, 0, 5);
    EXPECT_EQ(m.getChannels(0)[0].connectionCount, 0);
}

TEST(Ports, SecondCableZeroesTheOwnBlockAndTheLastCableLeavesSilence)
{
    TestContext context;
    ConstantSource a(1.0f), b(2.0f);
    a.init(&context, context.getDSPInfo());
    b.init(&context, context.getDSPInfo());
    Ports m(counts(1, 1, 0, 0));
    m.init(&context, context.getDSPInfo());
    // The module's own summing block. sampleInput may point elsewhere: to silence without a cable,
    // or to the producer's block with a single one.
    float* own = m.sampleInputs_[0];
    own[5] = 9.0f;
    connect(m, 0, a, 0);
    // With one cable the producer's block can be read directly, so the own block is left alone and
    // the marker survives.
    EXPECT_EQ(own[5], 9.0f);
    connect(m, 0, b, 0);
    // Two producers have to be summed here, so stale samples must be gone before the first
    // addition.
    EXPECT_EQ(own[5], 0.0f);

    context.pullSample(&m, 0);
    // The sum is 1 + 2, read from the own block.
    EXPECT_FLOAT_EQ(m.sampleInput(0)[5], 3.0f);
    EXPECT_EQ(m.sampleInput(0), own);

    // One of two cables gone: still summing into the own block until the
    // next cycle hands the remaining producer's block over.
    disconnect(m, 0, b, 0);
    EXPECT_EQ(m.getConnections().size(), 1u);
    context.advance();
    context.pullSample(&m, 0);
    EXPECT_EQ(m.sampleInput(0), a.sampleOutput(0));

    disconnect(m, 0, a, 0);
    // The pointer must return to the silent block. Otherwise the module would go on reading a
    // producer it is no longer connected to.
    EXPECT_EQ(m.sampleInput(0), context.getDSPInfo()->silentBlock());
    EXPECT_EQ(own[5], 0.0f);
}

TEST(Ports, SpectralFanInSetUpAndResetTouchEveryFrame)
{
    // These settings give four spectral frames per block, so code that handles just the first
    // frame fails the loops below.
    TestContext context(44100, 512, 512, 4);
    ASSERT_EQ(context.getDSPInfo()->framesPerBlock, 4u);
    Ports src1(counts(0, 0, 0, 0, 0, 0, 0, 1)), src2(counts(0, 0, 0, 0, 0, 0, 0, 1));
    src1.init(&context, context.getDSPInfo());
    src2.init(&context, context.getDSPInfo());
    Ports m(counts(0, 0, 0, 0, 0, 0, 1, 0));
    m.init(&context, context.getDSPInfo());
    for (uint32_t f = 0; f < 4; ++f)
        m.magnitudeInputFrames_[f][3] = 7.0f;
    connect(m, 0, src1, 0);
    connect(m, 0, src2, 0);
    for (uint32_t f = 0; f < 4; ++f)
        EXPECT_EQ(m.magnitudeInputFrames_[f][3], 0.0f) << f;
    disconnect(m, 0, src2, 0);
    disconnect(m, 0, src1, 0);
    for (uint32_t f = 0; f < 4; ++f)
        EXPECT_EQ(m.magnitudeInputFrame(0, f), context.getDSPInfo()->silentFrame());
}

TEST(Ports, ConnectionRecordsAndTheirEvents)
{
    TestContext context;
    ConstantSource a;
    a.init(&context, context.getDSPInfo());
    Ports m(counts(2, 1, 0, 0));
    m.init(&context, context.getDSPInfo());
    // Initialisation may raise events of its own, and the counts below must start from zero.
    context.clearEvents();
    m.addConnection(&a, {a.uniqueName(), 0, m.uniqueName(), 1});
    EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 1u);
    // The input port differs, so the record stays, yet the layout event is raised all the same.
    m.removeConnection({a.uniqueName(), 0, m.uniqueName(), 0});  // no match
    EXPECT_EQ(m.getConnections().size(), 1u);
    EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 2u);
    m.removeConnection({a.uniqueName(), 0, m.uniqueName(), 1});
    EXPECT_TRUE(m.getConnections().empty());
    EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 3u);
}

TEST(Ports, ConnectorHandlesGrowWithUnsetEntries)
{
    Ports m(counts(0, 0, 0, 0));
    m.addConnector({1.0f, 2.0f, 0.0f, 0.0f, nullptr});
    m.addConnector({3.0f, 4.0f, 0.0f, 0.0f, nullptr});
    int handle = 0;
    // Writing to index 5 of a two-entry list grows it to six. The gap, 2 to 4, is filled with
    // position -1 and a null handle.
    m.setConnector({5.0f, 6.0f, 0.0f, 0.0f, &handle}, 5);
    ASSERT_EQ(m.getConnectors().size(), 6u);
    for (unsigned i = 2; i < 5; ++i) {
        EXPECT_EQ(m.getConnector(i)->x, -1.0f);
        EXPECT_EQ(m.getConnector(i)->y, -1.0f);
        EXPECT_EQ(m.getConnector(i)->connector, nullptr);
    }
    EXPECT_EQ(m.getConnector(5)->connector, &handle);
    EXPECT_EQ(m.getConnector(1)->x, 3.0f);
    // The module gets its own list back as the argument, and the entries must survive that.
    m.setConnectors(m.getConnectors());
    EXPECT_EQ(m.getConnectors().size(), 6u);
    m.setConnectors({});
    EXPECT_TRUE(m.getConnectors().empty());
}

TEST(Ports, CopyThroughCopiesThePairsOnly)
{
    TestContext context(44100, 512, 512, 4);
    // The counts are uneven on purpose: two audio inputs face one output, and one MIDI input faces
    // two outputs, leaving a port without a partner in each kind.
    Ports m(counts(2, 1, 1, 2, 0, 0, 1, 1));
    m.init(&context, context.getDSPInfo());
    ConstantSource a(0.75f);
    a.init(&context, context.getDSPInfo());
    connect(m, 0, a, 0);
    context.pullSample(&a, 0);
    context.pullSample(&m, 0);  // hands a's block over to input 0
    MIDIEvent e;
    e.status = 0x90;
    e.data1 = 60;
    m.midiInput(0).push_back(e);
    m.midiOutput(1).push_back(e);
    m.sampleOutput(0)[0] = 5.0f;

    // The mask limits the copy to audio, so the event waiting in MIDI output 1 must still be
    // there.
    m.copyThrough(static_cast<int32_t>(ChannelKind::sample));
    EXPECT_FLOAT_EQ(m.sampleOutput(0)[0], 0.75f);
    EXPECT_EQ(m.midiOutput(1).size(), 1u);  // other kinds untouched

    m.copyThrough(allChannelKinds);
    EXPECT_EQ(m.midiOutput(0).size(), 1u);
    EXPECT_TRUE(m.midiOutput(1).empty());  // cleared, not a pair
    // The magnitude input has no cable, so what gets copied is silence, checked in the last of the
    // four frames.
    EXPECT_EQ(m.magnitudeOutputFrame(0, 3)[0], 0.0f);

    // Direction 1 clears the outputs. The audio input still points at the producer's block, which
    // belongs to another module.
    m.clearBuffers(1, allChannelKinds);
    EXPECT_EQ(m.sampleOutput(0)[0], 0.0f);
    EXPECT_TRUE(m.midiOutput(0).empty());
    // Input pointers are not touched by clearing.
    EXPECT_EQ(m.sampleInput(0), a.sampleOutput(0));
}

// A stereo module's DSP settings and block pointers share the module's
// fourth line (the lines a steady block touches); more ports than two move
// the pointers to the heap, and a rebuild in either direction leaves every
// link writing to the pointer its module reads.
TEST(Ports, BlockPointersStayInTheModuleForTwoAndFollowEveryRebuild)
{
    TestContext context;
    Ports m(counts(2, 2, 0, 0));
    m.init(&context, context.getDSPInfo());
    // Lines are counted from zero, so 3 is the fourth.
    EXPECT_EQ(m.lineOf(&m.dspInfo_), 3u);
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(m.lineOf(&m.sampleInputPointers_[k]), 3u) << k;
        EXPECT_EQ(m.lineOf(&m.sampleOutputs_[k]), 3u) << k;
    }

    ConstantSource sources[5] = {ConstantSource(1.0f), ConstantSource(2.0f), ConstantSource(3.0f),
                                 ConstantSource(4.0f), ConstantSource(5.0f)};
    for (ConstantSource& source : sources)
        source.init(&context, context.getDSPInfo());
    // Not reset between rounds: cables made at five ports are kept while the module shrinks to
    // one, and must work again when it grows to three.
    uint32_t connected = 0;
    // The sequence moves the pointers from the module to the heap and back twice, since more than
    // two ports do not fit inside.
    for (uint32_t n : {2u, 5u, 1u, 3u, 2u}) {
        m.recount(counts(n, n, 0, 0));
        ASSERT_TRUE(m.createChannels());
        for (; connected < n; ++connected)
            connect(m, connected, sources[connected], 0);
        context.advance();
        // Pulling a block makes each link write its producer's address. A link still holding the
        // place from before the rebuild would leave the pointer checked below unset.
        context.pullSample(&m, 0);
        for (uint32_t k = 0; k < n; ++k) {
            ASSERT_EQ(m.sampleInput(k), sources[k].sampleOutput(0)) << n << ' ' << k;
            EXPECT_EQ(m.sampleInput(k)[0], static_cast<float>(k + 1)) << n << ' ' << k;
            EXPECT_NE(m.sampleOutput(k), nullptr);
        }
    }
    m.destroyChannels();
    // Tearing down empties the pointer lists too, so no address of a released block stays behind.
    EXPECT_TRUE(m.sampleInputPointers_.empty());
    EXPECT_TRUE(m.sampleOutputs_.empty());
}
