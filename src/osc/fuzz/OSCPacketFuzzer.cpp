// Feeds arbitrary datagrams to the receive path (bundle splitting, queue,
// pattern dispatch into a small tree) and to the argument decoders, and
// checks that the pools come back whole.
#include "osc/OSCContainer.h"
#include "osc/OSCPacket.h"
#include "osc/OSCReceiver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace taviro;

namespace {

// Runs both decoders over the same argument bytes and discards the results; the aim is to exercise
// their handling of malformed input.
void decode(const char*, void*, int32_t length, const void* bytes, uint64_t, const OSCReturnAddress*)
{
    std::vector<OSCArgument> args;
    parseOSCArguments(length, bytes, args);
    OSCArgument first;
    parseFirstOSCArgument(length, bytes, first);
}

// Builds a tree with the methods /a/x, /a/b/y and /mediapool_load, plus a container with an empty
// name. Messages that match no method still have their arguments decoded, through the unmatched
// handler.
struct World {
    OSCReceiver receiver;
    OSCContainer root;
    World()
    {
        OSCContainer* a = OSCContainer::createChild("a", &root);
        OSCContainer* b = OSCContainer::createChild("b", a);
        OSCContainer::createChild("", &root);
        OSCContainer::addMethod("x", a, &decode, nullptr);
        OSCContainer::addMethod("y", b, &decode, nullptr);
        OSCContainer::addMethod("mediapool_load", &root, &decode, nullptr);
        receiver.setUnmatchedHandler([](const char*, int32_t length, const char* bytes, const OSCReturnAddress*) {
            std::vector<OSCArgument> args;
            parseOSCArguments(length, bytes, args);
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept across inputs, so a buffer, item or node that one input fails to return is noticed.
    static World world;
    OSCPacketBuffer* p = world.receiver.takePacket();
    if (!p)
        std::abort();
    p->length = static_cast<int32_t>(size < size_t{INT32_MAX} ? size : size_t{INT32_MAX});
    // The copy stops at the buffer's capacity while length keeps the full size, just as an
    // oversized datagram arrives from the socket. Empty input skips the copy.
    if (p->length > 0)
        std::memcpy(p->data, data, std::min(size, static_cast<size_t>(oscMaxDatagramBytes)));
    world.receiver.handlePacket(p, &world.root);
    if (world.receiver.freePackets() != OSCReceiver::packetCount || world.receiver.freeItems() != OSCReceiver::itemCount ||
        world.receiver.freeNodes() != static_cast<size_t>(OSCReceiver::nodeCount))
        std::abort();

    std::vector<OSCArgument> args;
    parseOSCArguments(static_cast<int32_t>(size), data, args);
    std::string pattern(reinterpret_cast<const char*>(data), size);
    const size_t nul = pattern.find('\0');
    if (nul != std::string::npos)
        pattern.resize(nul);
    // The repeated text gives wildcards several places to try: the star in "*c" can stop before
    // any of four c's, but only the last one ends the match.
    matchOSCPattern(pattern.c_str(), "abcabcabcabc");
    return 0;
}
