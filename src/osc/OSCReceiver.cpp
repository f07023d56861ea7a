/*
 * Takes datagrams in pooled buffers, breaks them into messages and runs the handlers that match. A
 * packet from takePacket goes to handlePacket, which queues it as one item; runQueue splits
 * bundles into further items and passes messages to runMessage until the queue is empty. Items
 * point into the packet's buffer, and a reference count returns that buffer to the pool after the
 * last of them. Drops met on the way are gathered into one report per datagram, which
 * reportOSCDrop reaches through a per-thread pointer.
 */
#include "osc/OSCReceiver.h"

#include "base/Log.h"
#include "base/ThreadLocal.h"
#include "osc/OSCPacket.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

namespace taviro {
namespace {

// The report of the datagram this thread is handling.
ThreadSlot<OSCDropReport*>& activeReport()
{
    static ThreadSlot<OSCDropReport*> slot;
    return slot;
}

}  // namespace

void OSCDropReport::addMessage(const char* address, const char* reason)
{
    const char* a = address ? address : "";
    for (size_t i = 0; i < used_; ++i) {
        Entry& e = entries_[i];
        // Stored addresses are cut to addressBytes - 1 characters, so only that many are compared;
        // longer addresses with the same start share an entry.
        if (!e.bundle && e.reason == reason && std::strncmp(e.address, a, addressBytes - 1) == 0) {
            ++e.count;
            return;
        }
    }
    // The search comes first, so a full table still counts drops it already lists; only new ones
    // fall into others_.
    if (used_ == entryCount) {
        ++others_;
        return;
    }
    Entry& e = entries_[used_++];
    std::strncpy(e.address, a, addressBytes - 1);
    // strncpy writes no NUL when it cuts a long address.
    e.address[addressBytes - 1] = '\0';
    e.reason = reason;
    e.bundle = false;
    e.count = 1;
    e.bytes = 0;
}

void OSCDropReport::addBundleRest(const char* reason, int32_t bytes)
{
    for (size_t i = 0; i < used_; ++i) {
        Entry& e = entries_[i];
        if (e.bundle && e.reason == reason) {
            ++e.count;
            e.bytes += bytes;
            return;
        }
    }
    if (used_ == entryCount) {
        ++others_;
        return;
    }
    Entry& e = entries_[used_++];
    e.address[0] = '\0';
    e.reason = reason;
    e.bundle = true;
    e.count = 1;
    e.bytes = bytes;
}

void OSCDropReport::tell(const OSCReturnAddress* sender)
{
    const std::string from = sender ? " from " + dottedAddress(*sender) : std::string();
    for (size_t i = 0; i < used_; ++i) {
        const Entry& e = entries_[i];
        if (e.bundle)
            LOG_E << "OSC datagram" << from << ": the rest of " << e.count << (e.count == 1 ? " bundle" : " bundles")
                  << " dropped (" << e.bytes << " bytes): " << e.reason;
        else
            LOG_E << "OSC datagram" << from << ": " << e.count << (e.count == 1 ? " message" : " messages")
                  << (e.address[0] ? " to " : "") << e.address << " dropped: " << e.reason;
    }
    if (others_ > 0)
        LOG_E << "OSC datagram" << from << ": " << others_ << " more dropped at other addresses or for other reasons";
    // Emptied so that the next datagram starts a fresh report.
    used_ = 0;
    others_ = 0;
}

// While this thread handles a datagram, the drop joins that datagram's report and is merged with
// others like it; at other times it is logged at once.
void reportOSCDrop(const char* address, const char* reason)
{
    if (OSCDropReport* const* report = activeReport().find(); report && *report)
        (*report)->addMessage(address, reason);
    else
        LOG_E << "OSC message to " << (address ? address : "") << " dropped: " << reason;
}

std::string dottedAddress(const OSCReturnAddress& sender)
{
    // Stays an empty string if the conversion fails.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sender.address.sin_addr, text, sizeof text);
    return text;
}

OSCReceiver::OSCReceiver()
{
    try {
        packetData_.reset(new char[static_cast<size_t>(packetCount) * oscMaxDatagramBytes]);
        packets_.resize(packetCount);
        items_.resize(itemCount);
        timeQueue_.assign(timeQueueCount, nullptr);
    } catch (const std::bad_alloc&) {
        LOG_E << "OSCInitReceive returned FALSE!";
        // Leaves before valid_ is set; without it handlePacket gives packets back undecoded.
        return;
    }
    // Runs backwards so that the list hands out index 0 first. The free lists hold pointers into
    // packets_ and items_, so neither may be resized later.
    for (int32_t i = packetCount - 1; i >= 0; --i) {
        OSCPacketBuffer& p = packets_[static_cast<size_t>(i)];
        p.data = packetData_.get() + static_cast<size_t>(i) * oscMaxDatagramBytes;
        givePacket(&p);
    }
    for (int32_t i = itemCount - 1; i >= 0; --i)
        giveItem(&items_[static_cast<size_t>(i)]);
    valid_ = true;
}

OSCReceiver::~OSCReceiver() = default;

// Null when the pool is used up. The list steps take no lock, so calls on one receiver must not
// overlap. The reference count starts at 0, and handlePacket sets the first reference.
OSCPacketBuffer* OSCReceiver::takePacket()
{
    OSCPacketBuffer* p = freePacketList_;
    if (!p)
        return nullptr;
    freePacketList_ = p->nextFree;
    --freePackets_;
    p->nextFree = nullptr;
    p->length = 0;
    p->references = 0;
    p->senderKnown = 0;
    return p;
}

void OSCReceiver::givePacket(OSCPacketBuffer* p)
{
    p->nextFree = freePacketList_;
    freePacketList_ = p;
    ++freePackets_;
}

OSCQueuedItem* OSCReceiver::takeItem()
{
    OSCQueuedItem* item = freeItemList_;
    if (!item)
        return nullptr;
    freeItemList_ = item->nextFree;
    --freeItems_;
    item->nextFree = nullptr;
    return item;
}

void OSCReceiver::giveItem(OSCQueuedItem* item)
{
    item->packet = nullptr;
    item->bytes = nullptr;
    item->length = 0;
    item->nextFree = freeItemList_;
    freeItemList_ = item;
    ++freeItems_;
}

void OSCReceiver::releasePacketReference(OSCPacketBuffer* packet)
{
    if (--packet->references <= 0)
        givePacket(packet);
}

void OSCReceiver::enqueue(OSCPacketBuffer* packet, char* bytes, int32_t length, bool isBundle)
{
    // Counted before the tests, so that a refusal can undo it with the ordinary release.
    ++packet->references;
    OSCQueuedItem* item = nullptr;
    // The order matters: a short bundle is refused before an item is taken, while a full queue is
    // noticed after, so the item has to be given back.
    if ((isBundle && length < 16) || !(item = takeItem()) || queueCount_ >= timeQueue_.size()) {
        if (item)
            giveItem(item);
        ++droppedElements_;
        releasePacketReference(packet);
        return;
    }
    // Handlers get the tag 1, the standard's "immediately", whatever the bundle's own time tag
    // says; items run in queue order.
    item->timeTag = 1;
    item->packet = packet;
    item->kind = isBundle ? OSCQueuedItem::bundle : OSCQueuedItem::message;
    item->bytes = bytes;
    item->length = length;
    // The end of the ring wraps around: with 8 slots, head 6 and 3 items queued, the next goes to
    // slot 1.
    timeQueue_[(queueHead_ + queueCount_) % timeQueue_.size()] = item;
    ++queueCount_;
}

// Takes over the packet, which goes back to the pool whether it is refused or run, so the caller
// must not use it afterwards.
void OSCReceiver::handlePacket(OSCPacketBuffer* packet, OSCContainer* root)
{
    if (!packet)
        return;
    const char* refusal = nullptr;
    if (packet->length <= 0)
        refusal = "it is empty";
    else if (packet->length > oscMaxDatagramBytes)
        refusal = "it is longer than the largest UDP datagram";
    else if ((packet->length & 3) != 0)
        refusal = "its length is not a whole number of 4-byte words";
    if (!valid_ || refusal) {
        if (refusal) {
            char from[INET_ADDRSTRLEN] = "";
            if (packet->senderKnown)
                inet_ntop(AF_INET, &packet->sender.address.sin_addr, from, sizeof from);
            LOG_E << "OSC datagram of " << packet->length << " bytes" << (from[0] ? " from " : "") << from
                  << " refused whole: " << refusal;
        }
        // No reference has been counted yet, so the packet is given back directly.
        givePacket(packet);
        return;
    }
    // The packet's own reference keeps it until every item made of it ran.
    packet->references = 1;
    OSCDropReport** active = activeReport().get();
    // The previous pointer is put back afterwards, so an outer handling on this thread keeps its
    // own report.
    OSCDropReport* outer = active ? *active : nullptr;
    if (active)
        *active = &report_;
    enqueue(packet, packet->data, packet->length, isOSCBundleHeader(packet->data, packet->length));
    runQueue(root);
    if (active)
        *active = outer;
    // Told before the buffer goes back: the sender is kept in it.
    if (!report_.empty())
        report_.tell(packet->senderKnown ? &packet->sender : nullptr);
    releasePacketReference(packet);
}

// Elements join the end of the queue, so a nested bundle's messages run after the later ones of
// its parent: a bundle of A, a nested bundle holding B, and C runs A, C, B.
void OSCReceiver::runQueue(OSCContainer* root)
{
    while (queueCount_ > 0) {
        OSCQueuedItem* item = timeQueue_[queueHead_];
        timeQueue_[queueHead_] = nullptr;
        queueHead_ = (queueHead_ + 1) % timeQueue_.size();
        --queueCount_;
        if (item->kind == OSCQueuedItem::bundle) {
            int32_t offset = 16;
            const char* element = nullptr;
            int32_t elementLength = 0;
            while (nextOSCBundleElement(item->bytes, item->length, offset, element, elementLength)) {
                char* e = const_cast<char*>(element);
                switch (classifyOSCElement(element, elementLength)) {
                case OSCElementKind::message:
                    enqueue(item->packet, e, elementLength, false);
                    break;
                case OSCElementKind::bundle:
                    enqueue(item->packet, e, elementLength, true);
                    break;
                case OSCElementKind::drop:
                    report_.addMessage("", "a nested bundle is shorter than its 16-byte header");
                    break;
                }
            }
            // offset still stands where the walk stopped, so length - offset is the number of
            // bytes not read.
            if (const char* why = oscBundleStopReason(item->bytes, item->length, offset))
                report_.addBundleRest(why, item->length - offset);
        } else {
            runMessage(item, root);
        }
        // Copied first because giveItem clears the item's packet pointer.
        OSCPacketBuffer* packet = item->packet;
        giveItem(item);
        releasePacketReference(packet);
    }
}

void OSCReceiver::runMessage(OSCQueuedItem* item, OSCContainer* root)
{
    const char* address = nullptr;
    const char* arguments = nullptr;
    int32_t argumentLength = 0;
    if (!splitOSCMessage(item->bytes, item->length, address, argumentLength, arguments)) {
        report_.addMessage("", "its address is not ended and padded inside it");
        return;
    }
    // Applied whole or not at all: a message whose type tags promise more
    // than it holds is damaged.
    if (const char* why = damagedOSCArguments(arguments, argumentLength)) {
        report_.addMessage(address, why);
        return;
    }
    const OSCReturnAddress* sender = item->packet->senderKnown ? &item->packet->sender : nullptr;
    OSCCallbackNode* list = nullptr;
    // The lookup gets the address without its leading slash. An address without one, or any
    // address when root is null, goes to unmatched_.
    if (address[0] == '/' && root)
        list = dispatchOSCAddress(item->bytes + 1, root, nodes_);
    if (!list) {
        if (unmatched_)
            unmatched_(address, argumentLength, arguments, sender);
        return;
    }
    while (list) {
        // Read before the node is given back, after which its link may no longer be used.
        OSCCallbackNode* next = list->next;
        try {
            list->handler(address, list->context, argumentLength, arguments, item->timeTag, sender);
        } catch (...) {
            // Stopping the exception here lets the remaining handlers run and their nodes return
            // to nodes_.
            LOG_E << "OSC handler failed for " << address;
        }
        nodes_.give(list);
        list = next;
    }
}

}  // namespace taviro
