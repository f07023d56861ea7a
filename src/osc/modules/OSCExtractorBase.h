#pragma once
// What the two OSC extractor modules share: they listen at the address of
// their "OSC Address" parameter; every message that arrives there becomes
// one record of N values, queued on the receive thread and released by the
// audio thread at one record per sample from the start of the next block
// (every second sample with "Force distinct triggers"), held on N sample
// outputs, with a 1.0 on the trigger output at each release.
//
// A message without type tags that gives no value (a bare address, a text
// that is no number, where a number is taken) is refused, with a line
// naming the address, and makes no record: the value heuristics guessed
// its words' kinds, and a sender whose guess lands nowhere learns it only
// so. Numbers follow the rule of every address that takes them (a number
// sent as text is one). A typed message always makes a record: its sender
// said what it meant.
//
// Threads: construction, addresses and destruction on the GUI thread;
// handleOSCMessage on the OSC receive thread; process on the audio thread,
// which only try-locks the queue. The queue is bounded: records beyond the
// bound are dropped and counted.
#include "core/Modlet.h"
#include "base/Mutex.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

struct OSCValueRecord {
    float values[128];
};

class OSCExtractorBase : public Modlet {
public:
    static constexpr size_t maxQueuedRecords = 2048;

    ~OSCExtractorBase() override;

    void nameChannels() override;
    void prepare() override;
    void start() override;
    void process() override;
    void parameterChanged(int id, Parameter* parameter) override;
    bool executeCommand(const std::string& command, const std::string& argument) override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;
    void handleUntypedOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;
    void addressSpaceRebuilt() override { registerListener(); }
    void detachOSCListener() override;

    // Registers the listener address with the OSC server; false when the
    // address is empty or the server is off. GUI thread.
    virtual bool registerListener();

    uint32_t valueCount() const { return valueCount_; }
    // Without its leading "/"; empty while not listening.
    std::string listenAddress() const;
    uint64_t droppedRecords() const { return dropped_.load(); }

protected:
    OSCExtractorBase(uint32_t valueCount, const char* typeIdBase);

    // Fills the first N values of a record from a message's arguments (read
    // by the value heuristics when untyped); returns how many of them the
    // message gave. Receive thread, with configLock_ held.
    virtual uint32_t convertNoLock(const std::vector<OSCArgument>& arguments, bool untyped,
                                   OSCValueRecord& record) = 0;

    // Guards the addresses and the conversion settings of the subclasses
    // (GUI, receive and parameter-changing threads; never the audio thread).
    MutexOLD configLock_{"OSCEC"};

private:
    void handleMessage(const std::string& address, const std::vector<OSCArgument>& arguments, bool untyped);
    void applyAddress();
    void writeHeldValues(uint32_t from, uint32_t to);

    float heldValues_[128] = {};
    std::string listenAddress_;
    std::string matchAddress_;
    std::vector<OSCValueRecord> messageQueue_;
    MutexOLD queueLock_{"OSCE"};
    std::atomic<bool> refreshPending_{false};
    uint32_t valueCount_;
    std::atomic<bool> forceDistinct_{false};
    std::atomic<bool> gapPending_{false};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace taviro
