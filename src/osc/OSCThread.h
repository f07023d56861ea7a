#pragma once
// The OSC server's UDP receive thread. It binds one port on one IPv4
// address (loopback unless the server was told otherwise), waits in select
// on the socket and a wake-up pipe, reads every waiting datagram into a
// pool buffer and hands it, under the server lock, to the receive path.
//
// The thread and the server share an OSCReceiveState by reference count:
// whichever lets go last frees it, so a server stopping a thread that died,
// or that is slow to leave, never touches freed memory and never waits
// forever.
#include "base/Mutex.h"
#include "osc/OSCReceiver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace taviro {

// What the server and its receive thread share.
struct OSCReceiveState {
    OSCReceiveState();
    ~OSCReceiveState();

    // One datagram at a time through the receive path, the receive thread's
    // or the server's own: a message that waits for a layout lets `lock`
    // go, not this. Taken before `lock`.
    std::mutex path;
    // Guards root and the tree below it ("OSCO"). Handlers run with it held.
    MutexOLD lock{"OSCO"};
    OSCContainer* root = nullptr;
    OSCReceiver receiver;

    std::atomic<bool> exitRequested{false};
    std::atomic<bool> finished{false};
    // Set when the socket could not be made or bound, or select failed.
    std::atomic<bool> failed{false};
    std::atomic<bool> listening{false};
    int wakeRead = -1;
    int wakeWrite = -1;
    uint32_t bufferShortages = 0;
};

class OSCThread : public ThreadDetached {
public:
    // bindAddress: dotted IPv4 address, "0.0.0.0" for every interface.
    OSCThread(std::shared_ptr<OSCReceiveState> state, int port, const std::string& bindAddress);
    ~OSCThread() override;

    // Asks the thread to end and wakes it. Any thread but the receive thread.
    static void die(OSCReceiveState& state);

protected:
    void* run() override;

private:
    bool openSocket();
    void receiveLoop();
    void readDatagrams();

    std::shared_ptr<OSCReceiveState> state_;
    int port_;
    std::string bindAddress_;
    int socket_ = -1;
    bool firstShortage_ = true;
};

}  // namespace taviro
