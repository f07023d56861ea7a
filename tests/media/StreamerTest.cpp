#include "MediaTestSupport.h"
#include "base/Singleton.h"
#include "media/StreamedAudioFileRead.h"
#include "media/StreamedAudioFileWrite.h"
#include "media/Streamer.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

IORequest* request(AudioFile* file, uint32_t kind)
{
    auto* r = new IORequest();
    r->file = file;
    r->kind = kind;
    return r;
}

void waitUntilIdle(Streamer* s)
{
    while (s->pendingRequests() != 0)
        std::this_thread::yield();
}

class StreamerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bindAudioLibraries(true, false);
        singletons::rearmAll();
        streamer = Streamer::getInstance();
        ASSERT_NE(streamer, nullptr);
    }
    Streamer* streamer = nullptr;
    TempDir dir;
};

}  // namespace

TEST_F(StreamerTest, ACloseDropsTheFilesLaterRequestsAndDeletesItOnce)
{
    std::atomic<int> deletedA{0}, deletedB{0};
    auto* a = new GateFile("a", &deletedA);
    auto* b = new GateFile("b", &deletedB);
    streamer->addToRequestQueue(request(a, IO_READ));
    a->waitEntered();
    IORequest::createCloseRequest(streamer, b, false);
    EXPECT_TRUE(b->isClosing());
    streamer->addToRequestQueue(request(b, IO_READ));
    streamer->addToRequestQueue(request(b, IO_WRITE));
    a->letGo();
    waitUntilIdle(streamer);
    EXPECT_EQ(deletedB.load(), 1);
    IORequest::createCloseRequest(streamer, a, false);
    waitUntilIdle(streamer);
    EXPECT_EQ(deletedA.load(), 1);
}

TEST_F(StreamerTest, OpenFileListsHoldPathsNotCounts)
{
    const std::string path = dataPath("noise-mono-3s.wav");
    auto* first = new StreamedAudioFileRead(path, 64);
    auto* second = new StreamedAudioFileRead(path, 64);
    EXPECT_TRUE(streamer->isFileOpenedInRead(path));
    IORequest::createCloseRequest(streamer, first, false);
    waitUntilIdle(streamer);
    EXPECT_FALSE(streamer->isFileOpenedInRead(path));
    IORequest::createCloseRequest(streamer, second, true);

    const std::string out = dir.file("rec.wav");
    StreamedAudioFileWrite* writer = streamer->openWriteFile(out, 0, 1, 8000, 16, 1, false);
    EXPECT_TRUE(streamer->isFileOpenedInWrite(out));
    try {
        StreamedAudioFileRead reader(out, 64);
        ADD_FAILURE() << "a recording may not be streamed";
    } catch (const AudioFileException& e) {
        EXPECT_EQ(std::string(e.what()), "File: " + out + " is already opened for writing");
    }
    IORequest::createCloseRequest(streamer, writer, false);
    waitUntilIdle(streamer);
    EXPECT_FALSE(streamer->isFileOpenedInWrite(out));
}

TEST(RequestPool, KeepsAtMostTwentyOneIdleRequests)
{
    RequestPool pool;
    for (int i = 0; i < 21; ++i)
        EXPECT_TRUE(pool.give(new IORequest())) << i;
    auto* extra = new IORequest();
    EXPECT_FALSE(pool.give(extra));
    IORequest::destroy(extra);
    IORequest* oldest = pool.take(nullptr, false);
    EXPECT_NE(oldest, nullptr);
    IORequest::destroy(oldest);
    pool.drain();
    EXPECT_EQ(pool.take(nullptr, false), nullptr);
    IORequest* made = pool.take(nullptr, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->buffer, nullptr);
    IORequest::destroy(made);
}

TEST_F(StreamerTest, StoppingWritesEverythingHandedOverAndClosesOpenRecordings)
{
    LogCapture log;
    const std::string closed = dir.file("closed.wav");
    const std::string open = dir.file("open.aiff");
    StreamedAudioFileWrite* closedWriter = streamer->openWriteFile(closed, 0, 1, 8000, 16, 2, false);
    StreamedAudioFileWrite* openWriter = streamer->openWriteFile(open, 1, 1, 8000, 24, 1, false);
    std::vector<float> block(64 * 2, 0.25f);
    // 312 blocks of 64 frames: one full request handed over, the rest partial.
    for (int i = 0; i < 312; ++i) {
        closedWriter->write(block.data(), 128, false);
        openWriter->write(block.data(), 64, false);
    }
    IORequest::createCloseRequest(streamer, closedWriter, false);
    int done = 0;
    streamer->die(&done);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Streamer::getInstance(), nullptr);
    EXPECT_EQ(toolNumber("soxi -s '" + closed + "'"), 312 * 64);
    EXPECT_EQ(toolNumber("soxi -s '" + open + "'"), 312 * 64);
    EXPECT_EQ(toolNumber("soxi -b '" + open + "'"), 24);
    EXPECT_TRUE(log.contains("Streamer::die() out"));
    // The recorder lets its writer go later; nothing is written twice.
    IORequest::createCloseRequest(Streamer::getInstance(), openWriter, false);
    EXPECT_EQ(toolNumber("soxi -s '" + open + "'"), 312 * 64);
    singletons::rearmAll();
}

// A close handed over while the disk thread sleeps, and the stop right
// after it: the thread may wake for either first, and the close is carried
// out before it ends, every time.
TEST_F(StreamerTest, AStopRightAfterAHandOverStillCarriesItOut)
{
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        singletons::rearmAll();
        Streamer* s = Streamer::getInstance();
        ASSERT_NE(s, nullptr);
        waitUntilIdle(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::atomic<int> deleted{0};
        IORequest::createCloseRequest(s, new GateFile("late", &deleted), false);
        int done = 0;
        s->die(&done);
        ASSERT_EQ(done, 1);
        EXPECT_EQ(deleted.load(), 1);
    }
    singletons::rearmAll();
}

TEST_F(StreamerTest, DieWhileIdleIsInterceptedAndReturns)
{
    LogCapture log;
    waitUntilIdle(streamer);
    int done = 0;
    streamer->die(&done);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(log.contains("Streamer::Entry() out"));
    singletons::rearmAll();
    Streamer* again = Streamer::getInstance();
    ASSERT_NE(again, nullptr);
    EXPECT_FLOAT_EQ(again->getLoad(), 0.0f);
}

namespace {

// Made on the disk thread by its first request there; its destructor runs
// when the thread ends, and takes its time.
std::atomic<bool> threadLocalMade{false}, threadLocalDestroyed{false};
struct SlowToEnd {
    ~SlowToEnd()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        threadLocalDestroyed = true;
    }
};

class ThreadLocalFile : public AudioFile {
public:
    ThreadLocalFile() : AudioFile("tls", "tls") {}
    void handleRequest(IORequest*) override
    {
        static thread_local SlowToEnd object;
        (void)&object;
        threadLocalMade = true;
    }
    void freeBuffers() override {}
    void flush() override {}
};

}  // namespace

// A host may unload the library right after effClose: by then the disk
// thread has left our code, its thread-local objects included.
TEST_F(StreamerTest, DieReturnsOnceTheThreadAndItsThreadLocalObjectsAreGone)
{
    auto* file = new ThreadLocalFile();
    streamer->addToRequestQueue(request(file, IO_READ));
    waitUntilIdle(streamer);
    ASSERT_TRUE(threadLocalMade.load());
    IORequest::createCloseRequest(streamer, file, false);
    int done = 0;
    streamer->die(&done);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(threadLocalDestroyed.load());
    singletons::rearmAll();
}
