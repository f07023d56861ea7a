#pragma once
// The frame the MIDI-to-parameter modules share: type identifier
// "com.taviro." + class name (+ "1" for the pass-through variant), one MIDI
// input and, when passing through, one MIDI output; no learn button,
// parameter tools or presets; and the clock handling. The plain variant (a
// sink without outputs) registers as a pre-block listener, with the clock
// of its processing settings when they have their own (inside a DSP
// adapter) and with its context otherwise, and follows the module when its
// processing settings change; each block it pulls its input and handles
// the events. The pass-through variant never registers: it handles the
// events when a consumer pulls its output and passes them on unchanged.
#include "core/Clock.h"
#include "core/DSPInfo.h"
#include "core/Modlet.h"

#include <string>
#include <vector>

namespace taviro {

template <class Base>
class MIDIToParamsModule : public Base, public ClockListener {
public:
    ~MIDIToParamsModule() override
    {
        if (passthrough_ || !registered_)
            return;
        if (Clock* c = ownClock())
            c->removePreClockListener(this);
        else if (ModletContext* ctx = this->getContext())
            ctx->removePreClockListener(this);
    }

    bool isPassthrough() const { return passthrough_; }

    // Runs once, from the module's init.
    void prepare() override
    {
        Base::prepare();
        if (passthrough_ || registered_)
            return;
        if (Clock* c = ownClock())
            c->addPreClockListener(this);
        else if (ModletContext* ctx = this->getContext())
            ctx->addPreClockListener(this);
        registered_ = true;
    }
    // Before the processing settings are replaced.
    void dspClockChanged() override
    {
        Base::dspClockChanged();
        onDSPClock_ = ownClock() != nullptr;
    }
    // After they were replaced.
    void dspInfoChanged() override
    {
        Base::dspInfoChanged();
        if (passthrough_ || !registered_)
            return;
        ModletContext* ctx = this->getContext();
        if (Clock* c = ownClock()) {
            if (!onDSPClock_ && ctx)
                ctx->removePreClockListener(this);
            c->addPreClockListener(this);
        } else if (onDSPClock_ && ctx) {
            ctx->addPreClockListener(this);
        }
    }

    // Audio thread, before the graph is pulled.
    void clockTick(uint64_t cycle, bool preBlock) override
    {
        if (!preBlock || this->getProcessingMode() != ProcessingMode::processing)
            return;
        if (requiresConnectedInput() && (this->inputChannels_.empty() || this->inputChannels_[0].connectionCount == 0))
            return;
        this->runCycle(cycle, true);
        handleEvents(this->midiInput(0));
    }
    // Audio thread: the pass-through variant when pulled in processing mode.
    void process() override
    {
        if (!passthrough_)
            return;
        handleEvents(this->midiInput(0));
        std::vector<MIDIEvent>& out = this->midiOutput(0);
        const std::vector<MIDIEvent>& in = this->midiInput(0);
        out.insert(out.end(), in.begin(), in.end());
    }

protected:
    MIDIToParamsModule(const char* className, const std::string& displayName, bool passthrough)
        : passthrough_(passthrough)
    {
        this->setTypeId(std::string("com.taviro.") + className + (passthrough ? "1" : ""));
        this->applyDisplayName(displayName);
        this->mutablePortCounts().midiIn = 1;
        this->mutablePortCounts().midiOut = passthrough ? 1 : 0;
        this->setFlag(ModletFlags::midiLearn, false);
        this->setFlag(ModletFlags::randomize, false);
        this->setFlag(ModletFlags::presets, false);
    }

    // Audio thread: one block of events of MIDI input 0.
    virtual void handleEvents(const std::vector<MIDIEvent>& events) = 0;
    // Whether the plain variant skips blocks while its input has no connection.
    virtual bool requiresConnectedInput() const { return true; }

private:
    Clock* ownClock() const { return this->getDSPInfo() ? this->getDSPInfo()->clock() : nullptr; }

    bool passthrough_;
    bool onDSPClock_ = false;
    bool registered_ = false;
};

}  // namespace taviro
