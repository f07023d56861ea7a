// The audio thread's side of disk streaming: handing one block to a
// recording, and asking a reader for the buffer the play position is in.
#include "media/AudioFileLibrary.h"
#include "media/StreamedAudioFileRead.h"
#include "media/StreamedAudioFileWrite.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace taviro;

namespace {

// The benchmark library may call a benchmark function several times while it settles the iteration
// count, and both benchmarks need the factory, so the load is guarded.
void bindOnce()
{
    static bool bound = false;
    if (!bound) {
        VUDA::Factory::getInstance()->load();
        bound = true;
    }
}

void BM_RecordStereoBlock(benchmark::State& state)
{
    bindOnce();
    Streamer* streamer = Streamer::getInstance();
    char name[] = "/tmp/modlet-bench-XXXXXX.wav";
    // The 4 is the length of ".wav", which mkstemps must leave untouched. The descriptor is closed
    // at once because the writer opens the file by name.
    const int fd = mkstemps(name, 4);
    if (fd >= 0)
        close(fd);
    StreamedAudioFileWrite* writer = streamer->openWriteFile(name, 0, 1, 48000, 24, 2, false);
    const size_t frames = static_cast<size_t>(state.range(0));
    // Two samples per frame, and write() is given the sample count: 512 frames make 1024 floats.
    std::vector<float> block(frames * 2, 0.25f);
    for (auto _ : state)
        writer->write(block.data(), block.size(), false);
    // Closing is only queued, so the loop below waits for the streamer to finish before the file
    // is removed.
    IORequest::createCloseRequest(streamer, writer, false);
    while (streamer->pendingRequests() != 0)
        std::this_thread::yield();
    std::remove(name);
}
BENCHMARK(BM_RecordStereoBlock)->Arg(64)->Arg(512);

void BM_ReadLoadedBuffer(benchmark::State& state)
{
    bindOnce();
    Streamer* streamer = Streamer::getInstance();
    auto* reader = new StreamedAudioFileRead(std::string(MODLET_MEDIA_DATA_DIR) + "/noise-stereo-16.wav", 64);
    // Position 0 is asked for every time, so the play position never moves on.
    for (auto _ : state)
        benchmark::DoNotOptimize(reader->readBuffer(0, false, false));
    IORequest::createCloseRequest(streamer, reader, false);
    while (streamer->pendingRequests() != 0)
        std::this_thread::yield();
}
BENCHMARK(BM_ReadLoadedBuffer);

}  // namespace

BENCHMARK_MAIN();
