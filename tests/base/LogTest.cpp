#include "base/Log.h"
#include "platform/hosttime/HostTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace taviro;

namespace {

// Collects every written line while it exists; `hold` makes the first line
// containing its text block inside the writer until released.
class Collector {
public:
    explicit Collector(std::string hold = {}) : hold_(std::move(hold)), released_(release_.get_future().share())
    {
        Log::setCapture([this](const std::string& line) {
            if (!hold_.empty() && line.find(hold_) != std::string::npos && !held_.exchange(true)) {
                holding_.set_value();
                released_.wait();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~Collector() { Log::setCapture({}); }
    void waitUntilHolding() { holding_.get_future().wait(); }
    void release() { release_.set_value(); }
    std::vector<std::string> lines()
    {
        Log::flush();
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::string hold_;
    std::atomic<bool> held_{false};
    std::promise<void> holding_, release_;
    std::shared_future<void> released_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST(Log, LinesFromManyThreadsArriveWholeAndInOrder)
{
    Collector collector;
    // Real-time threads only queue their lines: together they stay within
    // the queue, so nothing is dropped even if nobody drains meanwhile.
    constexpr int threads = 8, perThread = 240;
    const uint64_t droppedBefore = Log::droppedLines();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            if (t % 2)
                Log::setRealtimeThread(true);
            for (int i = 0; i < perThread; ++i)
                LOG_E << "writer " << t << " line " << i << " " << std::string(static_cast<size_t>(40 + t), 'x');
        });
    for (std::thread& w : writers)
        w.join();

    const std::regex form(R"(([IE]):(\d+):(\d+):writer (\d+) line (\d+) (x+))");
    std::map<int, int> next;
    int matched = 0;
    for (const std::string& line : collector.lines()) {
        std::smatch m;
        if (line.find("writer ") == std::string::npos)
            continue;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        const int t = std::stoi(m[4]);
        EXPECT_EQ(m[1], "E");
        EXPECT_EQ(m[6].length(), static_cast<size_t>(40 + t));
        EXPECT_EQ(std::stoi(m[5]), next[t]) << "thread " << t;
        next[t] = std::stoi(m[5]) + 1;
        ++matched;
    }
    EXPECT_EQ(matched, threads * perThread);
    EXPECT_EQ(Log::droppedLines(), droppedBefore);
}

TEST(Log, ARealTimeThreadNeverWaitsForTheWriter)
{
    Collector collector("hold the writer");
    std::thread gui([] { LOG_I << "hold the writer"; });
    collector.waitUntilHolding();

    // The writer is stuck inside the file write; the audio thread logs on.
    auto audio = std::async(std::launch::async, [] {
        Log::setRealtimeThread(true);
        for (int i = 0; i < 100; ++i)
            LOG_E << "audio " << i;
    });
    const bool finished = audio.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    collector.release();
    gui.join();
    audio.wait();
    EXPECT_TRUE(finished);

    int audioLines = 0;
    for (const std::string& line : collector.lines())
        if (line.find(":audio ") != std::string::npos)
            ++audioLines;
    EXPECT_EQ(audioLines, 100);
}

TEST(Log, AFullQueueDropsAndCountsInsteadOfWaiting)
{
    Collector collector("stall");
    std::thread gui([] { LOG_I << "stall"; });
    collector.waitUntilHolding();
    const uint64_t before = Log::droppedLines();
    auto audio = std::async(std::launch::async, [] {
        Log::setRealtimeThread(true);
        for (int i = 0; i < 3000; ++i)
            LOG_E << "flood " << i;
    });
    const bool finished = audio.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    collector.release();
    gui.join();
    audio.wait();
    EXPECT_TRUE(finished);
    const uint64_t dropped = Log::droppedLines() - before;
    EXPECT_GT(dropped, 0u);
    size_t flood = 0;
    for (const std::string& line : collector.lines())
        if (line.find(":flood ") != std::string::npos)
            ++flood;
    EXPECT_EQ(flood + dropped, 3000u);
}

TEST(Log, TheLogFileGetsEveryLineAndTheClosingLines)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("modlet-log-test-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(path);
    ASSERT_TRUE(Log::openFile(path.string()));
    EXPECT_TRUE(Log::isFileOpen());
    EXPECT_EQ(Log::filePath(), path.string());
    LOG_I << "first " << 1.5 << " " << -3 << " " << true;
    std::thread([] {
        Log::setRealtimeThread(true);
        LOG_E << "from the audio thread";
    }).join();
    closeLogFile();
    EXPECT_FALSE(Log::isFileOpen());
    EXPECT_FALSE(Log::openFile("/nonexistent-folder/x/log.txt"));

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::filesystem::remove(path);
    ASSERT_GE(lines.size(), 4u);
    const std::regex head(R"([IE]:\d+:\d+:.*)");
    for (const std::string& l : lines)
        EXPECT_TRUE(std::regex_match(l, head)) << l;
    auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has(":first 1.5 -3 1"));
    EXPECT_TRUE(has(":from the audio thread"));
    EXPECT_TRUE(has(":" + std::string(78, '-')));
    EXPECT_TRUE(has(path.string() + " closed on: "));
    EXPECT_EQ(lines.back().find("I:"), 0u);
}

TEST(Log, AFileAnotherWriterHoldsIsLeftAsItWasUntilItLetsGo)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("modlet-log-held-" + std::to_string(::getpid()) + ".txt");
    auto text = [&] {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::ofstream(path) << "the other writer's line\n";
    // The other writer: another open of the file, as another copy of the
    // code in this process makes it.
    const int other = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    bool held = false;
    EXPECT_FALSE(Log::openFile(path.string(), true, &held));
    EXPECT_TRUE(held);
    EXPECT_FALSE(Log::isFileOpen());
    EXPECT_EQ(text(), "the other writer's line\n");  // not truncated

    ::close(other);
    ASSERT_TRUE(Log::openFile(path.string(), true, &held));
    EXPECT_FALSE(held);
    // Its own file opened again is not held against it.
    ASSERT_TRUE(Log::openFile(path.string(), false, &held));
    LOG_I << "mine";
    Log::closeFile();
    const std::string after = text();
    std::filesystem::remove(path);
    EXPECT_EQ(after.find("the other writer's line"), std::string::npos);
    EXPECT_NE(after.find(":mine\n"), std::string::npos);
}

TEST(Log, LinesAreStampedInMicrosecondsOfTheHostClock)
{
    Collector collector;
    const unsigned long long before = hostTimeNanos() / 1000;
    LOG_I << "stamp";
    Log::flush();
    const unsigned long long after = hostTimeNanos() / 1000 + 1;
    bool found = false;
    for (const std::string& line : collector.lines()) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("^I:[0-9]+:([0-9]+):stamp")))
            continue;
        const unsigned long long stamp = std::stoull(m[1].str());
        EXPECT_LE(before, stamp);
        EXPECT_GE(after, stamp);
        found = true;
    }
    EXPECT_TRUE(found);
}

// Each line names the thread that wrote it, by its kernel id: the lines of
// a plug-in and its host's threads are told apart in one log.
TEST(Log, LinesNameTheThreadThatWroteThem)
{
    Collector collector;
    std::vector<unsigned long> ids(3);
    std::vector<std::thread> writers;
    for (size_t t = 0; t < ids.size(); ++t)
        writers.emplace_back([&ids, t] {
            ids[t] = static_cast<unsigned long>(syscall(SYS_gettid));
            LOG_I << "thread " << t;
            LOG_I << "thread " << t;
        });
    for (std::thread& w : writers)
        w.join();
    size_t found = 0;
    for (const std::string& line : collector.lines()) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("^I:([0-9]+):[0-9]+:thread ([0-9]+)$")))
            continue;
        EXPECT_EQ(std::stoul(m[1].str()), ids[std::stoul(m[2].str())]) << line;
        ++found;
    }
    EXPECT_EQ(found, 2 * ids.size());
}
