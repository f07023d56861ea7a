#pragma once
// What the document fuzzers share: a headless context, a few module types
// (sample, MIDI and every parameter kind), a DSP adapter maker, and the
// selection codec the polyphonic container copies its voices with.
#include "core/ModletContext.h"
#include "core/ModletGroup.h"

#include <memory>

namespace taviro::fuzz {

class FuzzContext : public ModletContext {
public:
    FuzzContext();
    ~FuzzContext() override;
    void addGuiIdleListener(GuiIdleListener*) override {}
    void addNonGuiIdleListener(NonGuiIdleListener*) override {}
    void addFFTSyncListener(FFTSyncListener*) override {}
    void addPreClockListener(ClockListener*) override {}
    void addPostClockListener(ClockListener*) override {}
    bool removeGuiIdleListener(GuiIdleListener*) override { return false; }
    bool removeNonGuiIdleListener(NonGuiIdleListener*) override { return false; }
    bool removeFFTSyncListener(FFTSyncListener*) override { return false; }
    bool removePreClockListener(ClockListener*) override { return false; }
    bool removePostClockListener(ClockListener*) override { return false; }
    SyncSourceManager* getSyncSourceManager() override;
    DSPInfo* getDSPInfo() override;
    void pushEvent(uint32_t, const ModletEventChunk*) override {}
    void onGuiIdle(double) override {}
    void onNonGuiIdle() override {}
    void setOffline(bool on) override { offline_ = on; }
    bool isOffline() const override { return offline_; }
    bool isInstance() const override { return true; }

private:
    struct State;
    std::unique_ptr<State> state_;
    bool offline_ = false;
};

// Registers the module types and services once per process.
void setUp();

// A module of the fuzz types, initialised in the context.
Modlet* makeModule(FuzzContext& context, const char* type);

}  // namespace taviro::fuzz
