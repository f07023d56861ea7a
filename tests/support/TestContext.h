#pragma once
// A headless ModletContext for tests: a processing-settings record, a block
// clock, a sync source manager, a graph mutex and a record of every posted
// event. Runs blocks by pulling a sink module.
#include "core/Clock.h"
#include "core/DSPInfo.h"
#include "core/Modlet.h"
#include "core/ModletContext.h"
#include "core/Sync.h"
#include "base/Log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace taviro::test {

class TestContext : public ModletContext {
public:
    explicit TestContext(int sampleRate = 44100, int blockSize = 64, int fftSize = 512, int overlap = 2);
    ~TestContext() override;

    void addGuiIdleListener(GuiIdleListener* l) override { guiIdle.addListener(l); }
    void addNonGuiIdleListener(NonGuiIdleListener* l) override { nonGuiIdle.addListener(l); }
    void addFFTSyncListener(FFTSyncListener*) override {}
    void addPreClockListener(ClockListener* l) override { clock.addPreClockListener(l); }
    void addPostClockListener(ClockListener* l) override { clock.addPostClockListener(l); }
    bool removeGuiIdleListener(GuiIdleListener* l) override { return guiIdle.removeListener(l); }
    bool removeNonGuiIdleListener(NonGuiIdleListener* l) override { return nonGuiIdle.removeListener(l); }
    bool removeFFTSyncListener(FFTSyncListener*) override { return false; }
    bool removePreClockListener(ClockListener* l) override { return clock.removePreClockListener(l); }
    bool removePostClockListener(ClockListener* l) override { return clock.removePostClockListener(l); }
    SyncSourceManager* getSyncSourceManager() override { return &syncSources; }
    DSPInfo* getDSPInfo() override { return dsp.get(); }
    void pushEvent(uint32_t id, const ModletEventChunk* record) override;
    void onGuiIdle(double) override {}
    void onNonGuiIdle() override {}
    MutexOLD* getGraphMutex() override { return &graph; }
    bool isOffline() const override { return offline; }
    bool isInstance() const override { return true; }

    // Events posted so far (copies); clears with clearEvents.
    std::vector<ModletEventChunk> events() const;
    size_t countEvents(uint32_t id) const;
    void clearEvents();

    // One block: pre-clock, pull output port `port` of `sink`, post-clock.
    const float* pullSample(Modlet* module, uint32_t outputPort);
    std::vector<MIDIEvent> pullMIDI(Modlet* module, uint32_t outputPort);
    void advance() { cycle += dsp->blockSize; }

    std::unique_ptr<DSPInfo> dsp;
    Clock clock;
    GuiIdleGenerator guiIdle{60};
    NonGuiIdleGenerator nonGuiIdle;
    SyncSourceManager syncSources;
    MutexOLD graph{"TestGraph"};
    bool offline = false;
    uint64_t cycle = 0;

private:
    mutable std::mutex eventsMutex_;
    std::vector<ModletEventChunk> events_;
};

// The first line where two texts differ, as "line N: left | right" ("" when
// they are equal): short failure messages for long saved layouts.
std::string firstDifferentLine(const std::string& a, const std::string& b);

// Collects log lines while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
    size_t count(const std::string& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace taviro::test
