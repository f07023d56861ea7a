#pragma once
// OSC MIDI: every MIDI event on the input goes out as one OSC message of
// three integers (status, data 1, data 2), optionally followed by the
// detune as a float, to the module's address followed by "MIDI"; every
// message of three or four arguments arriving at that method becomes a MIDI
// event at the start of the next block. When nothing pulls the output, the
// clock runs the module after each block.
//
// Threads: handleOSCMessage on the OSC receive thread (a short blocking lock
// for one append); process and the tick on the audio thread, which only
// try-locks the queue (a busy queue waits for the next block). The queue is
// bounded: events beyond the bound are dropped and counted.
#include "core/Clock.h"
#include "core/Modlet.h"
#include "base/Mutex.h"
#include "osc/OSCPacket.h"
#include "osc/modules/OSCModuleSteps.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace taviro {

class OSCMIDI : public Modlet, public ClockListener {
public:
    static constexpr size_t maxQueuedEvents = 1024;

    OSCMIDI();
    ~OSCMIDI() override;

    void prepare() override;
    void dspClockChanged() override;
    void dspInfoChanged() override;
    void start() override { running_.store(true); }
    void stop() override { running_.store(false); }
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;
    void clockTick(uint64_t cycle, bool preBlock) override;
    virtual void runTick(uint64_t position);

    uint64_t droppedEvents() const { return dropped_.load(); }

private:
    bool outputConnected() const;

    std::vector<MIDIEvent> incomingEvents_;
    MutexOLD queueLock_{"MOSCM"};
    int64_t lastSentCycle_ = INT64_MAX;
    std::atomic<bool> sendDetune_{true};
    std::array<OSCClientArgument, 4> sendArguments_{};
    std::atomic<bool> running_{false};
    PostClockFollower clock_{*this, *this};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace taviro
