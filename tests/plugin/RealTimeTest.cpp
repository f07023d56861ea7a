// The audio callback of a built plug-in allocates nothing in steady state,
// directly and through the re-blocking adapter, with MIDI and a playing
// host transport: operator new is counted on the processing thread. Nor
// in the first block a host thread gives it: a host may process on a
// thread of its own that never called the plug-in before.
#include "support/HeapCounter.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <iterator>
#include <new>
#include <thread>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::vst2;
using namespace taviro::test;

namespace {

// cross.modlet as the state chunk the plug-in hands out.
std::vector<uint8_t> crossChunk()
{
    std::ifstream file(std::string(MODLET_TEST_DATA_DIR) + "/cross.modlet", std::ios::binary);
    const std::string layout((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    uLongf bound = compressBound(static_cast<uLong>(layout.size()));
    std::vector<uint8_t> chunk(bound + 8);
    compress(chunk.data() + 8, &bound, reinterpret_cast<const Bytef*>(layout.data()), static_cast<uLong>(layout.size()));
    const uint32_t magic = 0x4D646C43;
    const int32_t length = static_cast<int32_t>(layout.size());
    std::memcpy(chunk.data(), &magic, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    chunk.resize(bound + 8);
    return chunk;
}

}  // namespace

TEST(RealTime, SteadyStateBlocksAllocateNothing)
{
    std::vector<uint8_t> chunk = crossChunk();

    // Announced size, sent size: direct, re-blocked, a bounce's long blocks
    // and short blocks in direct processing.
    const std::pair<int, int> sizes[] = {{512, 512}, {441, 441}, {1024, 8192}, {512, 300}};
    for (const auto& [maxBlock, sent] : sizes) {
        SCOPED_TRACE(std::to_string(maxBlock) + " announced, " + std::to_string(sent) + " sent");
        ScriptedHost host;
        host.maxBlock = maxBlock;
        host.time.sampleRate = 44100;
        host.time.tempo = 120;
        host.time.timeSigNumerator = 4;
        host.time.timeSigDenominator = 4;
        host.time.flags = TimeFlags::transportPlaying | TimeFlags::tempoValid | TimeFlags::ppqPosValid |
                          TimeFlags::barsValid | TimeFlags::timeSigValid;
        HostedPlugin plugin;
        ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
        plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
        plugin.dispatch(EffectOpcode::setBlockSize, 0, maxBlock);
        ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
        plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);

        std::vector<float> a(static_cast<size_t>(sent), 0.1f), b(static_cast<size_t>(sent), 0.2f);
        std::vector<float> o0(static_cast<size_t>(sent)), o1(static_cast<size_t>(sent));
        float* ip[2] = {a.data(), b.data()};
        float* op[2] = {o0.data(), o1.data()};
        VstMidiEvent notes[4]{};
        VstEventsBlock<4> events;
        for (int i = 0; i < 4; ++i) {
            notes[i].type = EventType::midi;
            notes[i].byteSize = midiEventByteSize;
            notes[i].deltaFrames = i * 50;
            notes[i].midiData[0] = static_cast<char>(i % 2 ? 0x80 : 0x90);
            notes[i].midiData[1] = static_cast<char>(60 + i);
            notes[i].midiData[2] = 90;
            events.events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
        }
        events.numEvents = 4;
        auto block = [&](int i) {
            host.time.samplePos = static_cast<double>(i) * sent;
            host.time.ppqPos = host.time.samplePos / 22050.0;
            host.time.barStartPos = static_cast<double>(static_cast<long>(host.time.ppqPos / 4.0)) * 4.0;
            plugin.dispatch(EffectOpcode::processEvents, 0, 0, events.asEvents());
            plugin.processReplacing(ip, op, sent);
        };
        for (int i = 0; i < 100; ++i)
            block(i);
        heap::allocations = 0;
        heap::countingHere = true;
        for (int i = 100; i < 1100; ++i)
            block(i);
        heap::countingHere = false;
        EXPECT_EQ(heap::allocations.load(), 0);
        EXPECT_GT(host.midiEventsReceived, 0);
        // The counter does see the plug-in's own allocations.
        heap::countingHere = true;
        void* data = nullptr;
        plugin.dispatch(EffectOpcode::getChunk, 0, 0, &data);
        heap::countingHere = false;
        EXPECT_GT(heap::allocations.load(), 0);
        EXPECT_EQ(o1[static_cast<size_t>(sent) - 1], 0.1f);
    }
}

// The plug-in is a library the host opens at run time: its thread-locals
// are made for a thread at its first touch, which glibc does with malloc
// unless they sit in the static block. The blocks before run on the
// test's thread, as a host's first calls may; then one on a thread that
// never called the plug-in.
TEST(RealTime, AHostThreadsFirstBlockAllocatesNothing)
{
    std::vector<uint8_t> chunk = crossChunk();
    ScriptedHost host;
    host.maxBlock = 441;
    host.time.sampleRate = 44100;
    host.time.flags = TimeFlags::transportPlaying;
    HostedPlugin plugin;
    ASSERT_TRUE(plugin.load(pluginPath("modletvst"), &host));
    plugin.dispatch(EffectOpcode::setSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(EffectOpcode::setBlockSize, 0, 441);
    ASSERT_EQ(plugin.dispatch(EffectOpcode::setChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()), 1);
    plugin.dispatch(EffectOpcode::mainsChanged, 0, 1);
    std::vector<float> a(441, 0.1f), b(441, 0.2f), o0(441), o1(441);
    float* ip[2] = {a.data(), b.data()};
    float* op[2] = {o0.data(), o1.data()};
    for (int i = 0; i < 100; ++i)
        plugin.processReplacing(ip, op, 441);
    long allocated = -1;
    std::thread audio([&] {
        heap::allocations = 0;
        heap::countingHere = true;
        plugin.processReplacing(ip, op, 441);
        heap::countingHere = false;
        allocated = heap::allocations.load();
    });
    audio.join();
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(o1[440], 0.1f);
}
