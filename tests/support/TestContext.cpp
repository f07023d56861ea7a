/*
 * Runs a module block by block for tests: a block is a pre-clock tick, a pull of one output port
 * and a post-clock tick, all at the cycle the context holds. Nothing here moves that cycle on, so
 * a test calls advance between blocks. Posted events and captured log lines are each stored under
 * a mutex, and readers get copies.
 */
#include "support/TestContext.h"

#include <sstream>

namespace taviro::test {

TestContext::TestContext(int sampleRate, int blockSize, int fftSize, int overlap)
    : dsp(std::make_unique<DSPInfo>(sampleRate, blockSize, fftSize, overlap, 0, false))
{
}

TestContext::~TestContext() = default;

// A null record still stores an event, default-made apart from its id; the id argument replaces
// the one inside a given record.
void TestContext::pushEvent(uint32_t id, const ModletEventChunk* record)
{
    ModletEventChunk copy;
    if (record)
        copy = *record;
    copy.id = id;
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back(copy);
}

std::vector<ModletEventChunk> TestContext::events() const
{
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return events_;
}

size_t TestContext::countEvents(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(eventsMutex_);
    size_t n = 0;
    for (const ModletEventChunk& e : events_)
        if (e.id == id)
            ++n;
    return n;
}

void TestContext::clearEvents()
{
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.clear();
}

const float* TestContext::pullSample(Modlet* module, uint32_t outputPort)
{
    clock.preClock(cycle);
    const float* block = nullptr;
    std::vector<MIDIEvent> midi;
    const float* mag[64] = {};
    const float* freq[64] = {};
    module->pullProcess(module->getChannels(1)[outputPort], cycle, &block, &midi, mag, freq);
    clock.postClock(cycle);
    return block;
}

std::vector<MIDIEvent> TestContext::pullMIDI(Modlet* module, uint32_t outputPort)
{
    clock.preClock(cycle);
    const float* block = nullptr;
    std::vector<MIDIEvent> midi;
    const float* mag[64] = {};
    const float* freq[64] = {};
    module->pullProcess(module->getChannels(1)[outputPort], cycle, &block, &midi, mag, freq);
    clock.postClock(cycle);
    return midi;
}

std::string firstDifferentLine(const std::string& a, const std::string& b)
{
    std::istringstream x(a), y(b);
    std::string l, r;
    for (int line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(x, l)), other = static_cast<bool>(std::getline(y, r));
        if (!more && !other)
            return {};
        if (l != r || more != other)
            return "line " + std::to_string(line) + ": " + l + " | " + r;
    }
}

LogCapture::LogCapture()
{
    Log::setCapture([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() { Log::setCapture({}); }

std::vector<std::string> LogCapture::lines() const
{
    // Flushed before the lock is taken, because the capture callback needs the same mutex to store
    // a line.
    Log::flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

size_t LogCapture::count(const std::string& text) const
{
    size_t n = 0;
    for (const std::string& l : lines())
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

void LogCapture::clear()
{
    // Flushing first keeps lines logged before the call from turning up after it.
    Log::flush();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace taviro::test
