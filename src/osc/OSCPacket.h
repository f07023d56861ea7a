#pragma once
// The OpenSound Control 1.0 wire format as this system reads and writes it:
// splitting datagrams into bundles and messages, decoding arguments (typed,
// or untyped by value heuristics) and writing single messages inside
// bundles. Pure functions and a fixed-size writer: no threads, no
// singletons, no allocation except the decoded argument vectors.
//
// Reading never looks outside the bytes it was given: a size, a string or
// an argument that would run past the end ends the decoding there.
#include "core/CoreServices.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace taviro {

// The largest datagram UDP over IPv4 carries (65535 less the IP and UDP
// headers): every received datagram is taken whole up to this size.
constexpr int32_t oscMaxDatagramBytes = 65507;
constexpr int32_t oscWriteBufferBytes = 1024;
constexpr int32_t oscMaxWrittenArguments = 206;
constexpr uint64_t oscTimeTagImmediately = 0x100000000ull;

// One argument handed to the packet writer. The text a text argument
// points to belongs to the caller and must live until writeMessage returns.
struct OSCClientArgument {
    enum Kind : int32_t { floating = 0, text = 1, integerAlt = 2, integer = 3 };
    int32_t kind = floating;
    union {
        float f;
        int32_t i;
        const char* s;
    } value{};

    static OSCClientArgument fromFloat(float f)
    {
        OSCClientArgument a;
        a.kind = floating;
        a.value.f = f;
        return a;
    }
    static OSCClientArgument fromInt(int32_t i)
    {
        OSCClientArgument a;
        a.kind = integer;
        a.value.i = i;
        return a;
    }
    static OSCClientArgument fromText(const char* s)
    {
        OSCClientArgument a;
        a.kind = text;
        a.value.s = s;
        return a;
    }
};

// ---- reading ----

// True when the bytes start with "#bundle" and NUL.
bool isOSCBundleHeader(const char* bytes, int32_t length);

// Splits a message into its address and argument bytes. False (the message
// is dropped) when the address is not ended by a NUL and padded to a
// multiple of 4 inside the message.
bool splitOSCMessage(const char* bytes, int32_t length, const char*& address, int32_t& argumentLength,
                     const char*& arguments);

// Walks the elements of a bundle (bytes and length of the whole bundle,
// header included). offset starts at 16; each call yields the next element
// and advances it. False at the end, or at a size that is not a multiple of
// 4 or runs past the bundle (the rest of the bundle is dropped).
bool nextOSCBundleElement(const char* bundle, int32_t length, int32_t& offset, const char*& element,
                          int32_t& elementLength);

// Why the walk of a bundle stopped at offset before its end (a size that
// is negative, not a multiple of 4, past the end, or too few bytes left
// for one); null when offset is the end.
const char* oscBundleStopReason(const char* bundle, int32_t length, int32_t offset);

// What an element is: a message, a nested bundle, or something to drop
// (a bundle header in fewer than 16 bytes).
enum class OSCElementKind { message, bundle, drop };
OSCElementKind classifyOSCElement(const char* bytes, int32_t length);

// Why a typed message's arguments are damaged: a type tag whose data the
// message lacks (a value, a string's end or a blob running past it, a blob
// of negative size). Null when every tag finds its data, and for untyped
// bytes, which the value heuristics read.
const char* damagedOSCArguments(const char* bytes, int32_t length);

// True when the argument bytes begin with a type-tag string the typed
// decoding reads; false for bytes the value heuristics read instead (none
// at all, no leading ",", a doubled ",", or a damaged tag string).
bool hasOSCTypeTags(const char* bytes, int32_t length);

// All arguments of a message.
void parseOSCArguments(int32_t length, const void* bytes, std::vector<OSCArgument>& out);
// The first argument only; false when the message yields none.
bool parseFirstOSCArgument(int32_t length, const void* bytes, OSCArgument& out);
// Value heuristics for untyped bytes.
bool guessOSCArgument(const char* bytes, int32_t length, bool skipLeadingComma, OSCArgument& out);
void parseUntypedOSCArguments(const char* bytes, int32_t length, std::vector<OSCArgument>& out);

// The one rule of every address that takes numbers (a number parameter's,
// an extractor's values) for a message without type tags, whose words'
// kinds are the value heuristics' guess: a word read as an int or a float
// is a number, and so is a word read as a text that is wholly one finite
// number ("5", "-0.25": the heuristics read short digits as text); nothing
// else is. out: the number as a float.
bool untypedOSCNumber(const OSCArgument& argument, float& out);
// Why such a message is refused, to be told once naming its address: it
// carries no value at all, or no word of it is a number. Null when one is.
const char* untypedOSCNumberRefusal(std::span<const OSCArgument> arguments);

// Appends a blank and the argument's text (int "%d", float "%f", string
// unchanged) to a monitor line.
void appendOSCArgumentText(std::string& line, const OSCArgument& argument);

// ---- writing ----

// A packet under construction: at most one message per packet outside a
// bundle, or any number of messages inside bundles (nested up to 31 deep).
// Fixed size; writes nothing that does not fit.
class OSCWriteBuffer {
public:
    enum class State : int32_t { empty = 0, single = 1, bundleOpen = 2, inElement = 3, done = 4 };

    OSCWriteBuffer() { reset(); }
    void reset();

    // Opens a bundle; false when refused (after a single message, when done,
    // or with 31 bundles open) or when the header does not fit.
    bool openBundle(uint64_t timeTag);
    // Writes one typed message. A message that does not fit is not written
    // at all (the buffer is left as it was) and false is returned.
    bool writeMessage(std::string_view address, std::span<const OSCClientArgument> arguments);
    // Closes the innermost bundle.
    bool endBundle();

    const char* data() const { return buffer_; }
    int32_t size() const { return position_; }
    State state() const { return state_; }

private:
    void setElementSize();
    static void putWord(char* at, uint32_t v);

    char buffer_[oscWriteBufferBytes];
    int32_t position_ = 0;
    State state_ = State::empty;
    int32_t elementSizeAt_ = -1;
    int32_t bundleSizeAt_[32] = {};
    int32_t depth_ = 0;
};

}  // namespace taviro
