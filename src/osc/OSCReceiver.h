#pragma once
// The receive path of the OSC server without the socket: fixed pools of
// packet buffers, queued items and handler-list nodes, and the processing
// of one datagram (bundles split into items, items run first in, first
// out, every message matched against the address space and its handlers
// called). Nothing here allocates after construction except argument
// decoding for unmatched messages and the lines that tell of drops.
//
// Used by one thread at a time (the receive thread; tests and the fuzzer
// call it directly), with the server lock held around handlePacket.
//
// A message is handled holding the guard of every handler it reaches (the
// structure of each instance whose modules it changes, OSCGuard). They are
// only tried, under the server lock: a thread that changes a layout holds
// its instance's structure first and then registers the modules under the
// server lock. While one is busy, the message lets the server lock go,
// waits a little and finds its handlers again from the root, which then
// names the layout as it is after the change; nothing of it has run yet,
// so it runs once, whole. It waits for a change, never for a person (no
// thread holds a structure across a menu or a dialog).
class MutexOLD;
#include "osc/OSCContainer.h"
#include "osc/OSCPacket.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

struct OSCReturnAddress {
    sockaddr_in address{};
    int32_t addressLength = sizeof(sockaddr_in);
    int32_t socket = -1;
};

// The sender's IPv4 address in dotted form.
std::string dottedAddress(const OSCReturnAddress& sender);

struct OSCPacketBuffer {
    char* data = nullptr;
    int32_t length = 0;
    int32_t references = 0;
    OSCPacketBuffer* nextFree = nullptr;
    int32_t senderKnown = 0;
    OSCReturnAddress sender;
};

// What one datagram could not apply: messages dropped (by the receive
// path or a handler) counted by address and reason, and bundles whose
// rest was dropped. Told once the datagram has been handled, one line per
// entry, so that a bundle of thousands of drops makes one line. Fixed
// size; receive thread only.
class OSCDropReport {
public:
    // reason: a text that lives as long as the program (a literal).
    void addMessage(const char* address, const char* reason);
    void addBundleRest(const char* reason, int32_t bytes);
    // Logs an entry per address and reason, naming the sender when known,
    // and empties the report.
    void tell(const OSCReturnAddress* sender);
    bool empty() const { return used_ == 0 && others_ == 0; }

private:
    static constexpr size_t entryCount = 8;
    static constexpr size_t addressBytes = 96;
    struct Entry {
        char address[addressBytes];
        const char* reason;
        bool bundle;
        uint32_t count;
        int64_t bytes;
    };
    Entry entries_[entryCount] = {};
    size_t used_ = 0;
    uint32_t others_ = 0;
};

// A handler's word that it could not apply a message: counted into the
// report of the datagram being handled on this thread, or logged at once
// when there is none (a handler called directly). reason as above.
void reportOSCDrop(const char* address, const char* reason);

struct OSCQueuedItem {
    enum Kind : int32_t { message = 0, bundle = 1 };
    uint64_t timeTag = 1;
    OSCPacketBuffer* packet = nullptr;
    int32_t kind = message;
    char* bytes = nullptr;
    int32_t length = 0;
    OSCQueuedItem* nextFree = nullptr;
};

class OSCReceiver {
public:
    static constexpr int32_t packetCount = 100;
    // The most items one datagram can make: itself, and one for every
    // element of its bundles, the smallest (an empty one) taking 4 bytes
    // after the 16-byte header. A datagram is handled to its end before the
    // next, so with this many none is ever dropped for want of room.
    static constexpr int32_t itemCount = 1 + (oscMaxDatagramBytes - 16) / 4;
    static constexpr int32_t nodeCount = 100;
    static constexpr int32_t timeQueueCount = itemCount;

    // Called for a message that matched no method (address, arguments,
    // sender or null). Receive thread.
    using UnmatchedHandler = std::function<void(const char* address, int32_t argumentLength, const char* arguments,
                                                const OSCReturnAddress* sender)>;

    OSCReceiver();
    ~OSCReceiver();
    OSCReceiver(const OSCReceiver&) = delete;
    OSCReceiver& operator=(const OSCReceiver&) = delete;

    // False when the pools could not be allocated (logged).
    bool isValid() const { return valid_; }

    // A free packet buffer, or null when none is left.
    OSCPacketBuffer* takePacket();
    void givePacket(OSCPacketBuffer* packet);

    // Handles a received datagram held in packet (length set to the
    // datagram's whole length, sender recorded when senderKnown) and gives
    // the buffer back. A datagram that is empty, longer than the buffer or
    // not a whole number of 4-byte words is refused whole, with a line.
    // A damaged message (its address unended, its type tags promising more
    // than it holds) is skipped whole while its siblings run; it, the rest
    // of a bundle cut short by a bad size and whatever the handlers could
    // not apply are told in the datagram's drop report.
    // root may be null (nothing matches). The caller holds the server lock.
    void handlePacket(OSCPacketBuffer* packet, OSCContainer* root);

    void setUnmatchedHandler(UnmatchedHandler handler) { unmatched_ = std::move(handler); }
    // The server lock handlePacket's caller holds, let go while a message
    // waits for its guards; the root to find the handlers again from after
    // a wait; and the server's request to end, which drops a message that
    // waits. Each may be null (a caller without a lock only waits). They
    // outlive the receiver.
    void setServer(MutexOLD* lock, OSCContainer* const* root, const std::atomic<bool>* ending)
    {
        serverLock_ = lock;
        serverRoot_ = root;
        ending_ = ending;
    }

    // Pool levels and counters (tests, the server's log lines).
    int32_t freePackets() const { return freePackets_; }
    int32_t freeItems() const { return freeItems_; }
    size_t freeNodes() const { return nodes_.freeCount(); }
    uint64_t droppedElements() const { return droppedElements_; }

private:
    OSCQueuedItem* takeItem();
    void giveItem(OSCQueuedItem* item);
    void releasePacketReference(OSCPacketBuffer* packet);
    // Makes an item of a packet or bundle element and appends it.
    void enqueue(OSCPacketBuffer* packet, char* bytes, int32_t length, bool isBundle);
    void runQueue(OSCContainer*& root);
    void runMessage(OSCQueuedItem* item, OSCContainer*& root);
    // Takes the guard of every handler of list; false, holding none, when
    // one is busy.
    bool holdGuards(const OSCCallbackNode* list);
    void releaseGuards();
    void giveList(OSCCallbackNode* list);
    // The server lock let go for a moment; root read again. False once the
    // server asks to end.
    bool waitForGuards(OSCContainer*& root);

    bool valid_ = false;
    std::unique_ptr<char[]> packetData_;
    std::vector<OSCPacketBuffer> packets_;
    std::vector<OSCQueuedItem> items_;
    OSCPacketBuffer* freePacketList_ = nullptr;
    OSCQueuedItem* freeItemList_ = nullptr;
    int32_t freePackets_ = 0;
    int32_t freeItems_ = 0;
    OSCCallbackNodePool nodes_{static_cast<size_t>(nodeCount)};
    // First in, first out: every item carries the time tag "immediately".
    std::vector<OSCQueuedItem*> timeQueue_;
    size_t queueHead_ = 0;
    size_t queueCount_ = 0;
    UnmatchedHandler unmatched_;
    MutexOLD* serverLock_ = nullptr;
    OSCContainer* const* serverRoot_ = nullptr;
    const std::atomic<bool>* ending_ = nullptr;
    std::vector<OSCGuard> heldGuards_;
    uint64_t droppedElements_ = 0;
    OSCDropReport report_;
};

}  // namespace taviro
