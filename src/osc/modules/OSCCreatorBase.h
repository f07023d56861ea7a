#pragma once
// What the two OSC creator modules share: N value inputs and a trigger
// input; after every block the clock runs them, they pull their inputs and,
// at every sample where the trigger is exactly 1.0, send one message with
// the values at that sample to the address of their "OSC Address"
// parameter, through the OSC client to every server they are exported to.
//
// Threads: construction, connections and destruction on the GUI thread;
// parameter changes on the thread that makes them; handleOSCMessage on the
// OSC receive thread; the tick on the audio thread. The address and the
// texts are guarded by a lock the tick only tries: while an edit holds it
// the block sends nothing (and counts the skip).
#include "core/Clock.h"
#include "core/Modlet.h"
#include "base/Mutex.h"
#include "osc/OSCPacket.h"
#include "osc/modules/OSCModuleSteps.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

class OSCCreatorBase : public Modlet, public ClockListener {
public:
    ~OSCCreatorBase() override;

    void nameChannels() override;
    void prepare() override;
    void dspClockChanged() override;
    void dspInfoChanged() override;
    void connectionChanged(int direction, unsigned port, bool disconnected) override;
    void process() override {}
    void parameterChanged(int id, Parameter* parameter) override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;
    void clockTick(uint64_t cycle, bool preBlock) override;

    // The work of one block (audio thread).
    virtual void runTick(uint64_t position);

    uint32_t valueCount() const { return valueCount_; }
    // The address messages go to (always with a leading "/"), and whether
    // it is set.
    std::string address() const;
    bool addressValid() const { return addressValid_.load(); }
    uint64_t skippedBlocks() const { return skipped_.load(); }

protected:
    OSCCreatorBase(uint32_t valueCount, uint32_t maxCount, const char* typeIdBase);

    // Appends the arguments of the message at sample s (configLock_ held).
    virtual void buildArgumentsNoLock(uint32_t s, std::vector<OSCClientArgument>& out) = 0;
    // Handles a module method of its own; false for the base's.
    virtual bool handleOwnMethod(const std::string& address, const std::string& method,
                                 const std::vector<OSCArgument>& arguments);

    bool inputConnected(uint32_t k) const;

    // GUI thread; waits for a tick in progress. Idempotent.
    void removeClockListener();

    MutexOLD configLock_{"OSCCC"};

private:
    void updateAddress();

    std::string address_;
    std::atomic<bool> addressValid_{false};
    std::atomic<bool> anyInputConnected_{false};
    std::vector<OSCClientArgument> sendArguments_;
    uint32_t valueCount_;
    PostClockFollower clock_{*this, *this};
    std::atomic<uint64_t> skipped_{0};
};

}  // namespace taviro
