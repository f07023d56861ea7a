// Proves that the audio thread's side of streaming allocates nothing in
// steady state: recording blocks into a writer and playing a file through
// a reader, with operator new counted on the calling thread only (the disk
// thread allocates its buffers on its own thread, as it should).
#include "support/HeapCounter.h"
#include "../MediaTestSupport.h"
#include "base/Singleton.h"
#include "media/StreamedAudioFileRead.h"
#include "media/StreamedAudioFileWrite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <atomic>
#include <set>
#include <thread>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

TEST(StreamingRealTime, RecordingBlocksReuseTheirRequests)
{
    bindAudioLibraries(true, false);
    singletons::rearmAll();
    Streamer* streamer = Streamer::getInstance();
    TempDir dir;
    StreamedAudioFileWrite* writer = streamer->openWriteFile(dir.file("rt.wav"), 0, 1, 8000, 16, 2, false);
    std::vector<float> block(64 * 2, 0.1f);
    std::vector<IORequest*> currents;
    currents.reserve(20000);
    // Warm-up: the first hand-overs bring the pool up to strength.
    for (int i = 0; i < 2000; ++i) {
        writer->write(block.data(), block.size(), false);
        if (i % 250 == 0)
            while (streamer->pendingRequests() != 0)
                std::this_thread::yield();
    }
    heap::countingHere = true;
    for (int i = 0; i < 20000; ++i) {
        writer->write(block.data(), block.size(), false);
        currents.push_back(writer->current);
        // Give the disk thread its turn now and then, as the host's block
        // period would.
        if (i % 250 == 0) {
            heap::countingHere = false;
            while (streamer->pendingRequests() != 0)
                std::this_thread::yield();
            heap::countingHere = true;
        }
    }
    heap::countingHere = false;
    EXPECT_EQ(heap::allocations.load(), 0);
    // Every request filled came back from the pool.
    EXPECT_LE(std::set<IORequest*>(currents.begin(), currents.end()).size(), RequestPool::capacity);
    IORequest::createCloseRequest(streamer, writer, false);
    while (streamer->pendingRequests() != 0)
        std::this_thread::yield();
    EXPECT_EQ(toolNumber("soxi -s '" + dir.file("rt.wav") + "'"), 22000 * 64);
}

TEST(StreamingRealTime, PlayingAskingAndReturningBuffersAllocatesNothing)
{
    bindAudioLibraries(true, false);
    singletons::rearmAll();
    Streamer* streamer = Streamer::getInstance();
    auto* reader = new StreamedAudioFileRead(dataPath("noise-stereo-16.wav"), 64);
    StreamBuffer* held = nullptr;
    long underflows = 0;
    heap::countingHere = true;
    for (int pass = 0; pass < 5; ++pass)
        for (uint64_t frame = 0; frame < static_cast<uint64_t>(reader->info.sf.frames); frame += 64) {
            const uint32_t index = static_cast<uint32_t>(frame / reader->bufferSize);
            while (!held || held->bufferIndex != index) {
                StreamBuffer* next = reader->readBuffer(static_cast<uint64_t>(index) * reader->bufferSize, false, false);
                if (!next) {
                    ++underflows;
                    heap::countingHere = false;
                    std::this_thread::yield();
                    heap::countingHere = true;
                    continue;
                }
                if (held)
                    reader->returnBuffer(held->bufferIndex, false);
                held = next;
            }
        }
    heap::countingHere = false;
    EXPECT_EQ(heap::allocations.load(), 0);
    reader->returnBuffer(held->bufferIndex, false);
    IORequest::createCloseRequest(streamer, reader, false);
    while (streamer->pendingRequests() != 0)
        std::this_thread::yield();
    (void)underflows;
}


// While the writer can make no request (the disk thread held, the pool
// empty, allocation failing), each block it is given is dropped and counted
// once with exactly its samples; once requests can be had again the next
// blocks are written, after the ones written before, and nothing else.
TEST(StreamingRealTime, BlocksWithoutARequestAreDroppedAndCountedOnceEach)
{
    if (!heap::canFail)
        GTEST_SKIP() << "under a sanitizer no allocation can be made to fail";
    struct Case {
        const char* name;
        bool everything;  // else only the sample buffers fail
    } cases[] = {{"every allocation fails", true}, {"sample buffers fail", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bindAudioLibraries(true, false);
        singletons::rearmAll();
        Streamer* streamer = Streamer::getInstance();
        while (streamer->pendingRequests() != 0)
            std::this_thread::yield();
        TempDir dir;
        const std::string path = dir.file("drops.wav");
        // 8000 Hz mono: a request holds 16,000 samples, 16 blocks of 1,000.
        StreamedAudioFileWrite* writer = streamer->openWriteFile(path, 0, 0, 8000, 32, 1, false);
        std::atomic<int> heldDeleted{0};
        auto* held = new GateFile("held", &heldDeleted);
        auto* holding = new IORequest();
        holding->file = held;
        streamer->addToRequestQueue(holding);
        held->waitEntered();
        writePool().drain();
        std::vector<float> block(1000);
        auto give = [&](int index) {
            std::fill(block.begin(), block.end(), static_cast<float>(index));
            writer->write(block.data(), block.size(), false);
        };
        // The current request and the spare take 32 blocks; the 8 after
        // them find none.
        std::vector<uint64_t> dropped(40);
        (c.everything ? heap::failingHere : heap::buffersFailingHere) = true;
        for (int i = 0; i < 40; ++i) {
            give(i);
            dropped[static_cast<size_t>(i)] = writer->droppedSamples.load();
        }
        heap::failingHere = heap::buffersFailingHere = false;
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(dropped[static_cast<size_t>(i)], i < 32 ? 0u : static_cast<uint64_t>(i - 31) * 1000u) << i;
        held->letGo();
        while (streamer->pendingRequests() != 0)
            std::this_thread::yield();
        for (int i = 40; i < 45; ++i)
            give(i);
        EXPECT_EQ(writer->droppedSamples.load(), 8000u);
        IORequest::createCloseRequest(streamer, writer, false);
        IORequest::createCloseRequest(streamer, held, false);
        while (streamer->pendingRequests() != 0)
            std::this_thread::yield();
        const ReferenceAudio back = readReference(path);
        ASSERT_EQ(back.samples.size(), 37u * 1000);
        for (size_t k = 0; k < back.samples.size(); ++k) {
            const int index = static_cast<int>(k / 1000);
            ASSERT_EQ(back.samples[k], static_cast<float>(index < 32 ? index : index + 8)) << k;
        }
    }
}
