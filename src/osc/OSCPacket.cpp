/*
 * Turns raw datagram bytes into addresses and arguments, and builds outgoing packets in a fixed
 * buffer. A reader tells bundle from message, walks a bundle element by element, splits each
 * message at its address, then decodes the rest. Argument bytes with a valid tag string go through
 * typed decoding; other bytes, and those starting with a doubled comma, go to the value
 * heuristics. The reading functions keep no state between calls, so the position of a bundle walk
 * lives in the caller's offset. The writer does keep state: it reserves size words and fills them
 * in once the end of the content is known.
 */
#include "osc/OSCPacket.h"

#include "base/Log.h"
#include "base/TextUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace taviro {
namespace {

// The NUL belongs to the header, so all 8 bytes are compared and copied together.
constexpr char bundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};

// Builds a big-endian word byte by byte, so p needs no alignment and the host's byte order does
// not matter: 00 00 01 02 gives 258. Receive buffers are cut every 65507 bytes, so a word in them
// need not lie at a multiple of 4 in memory.
uint32_t readWord(const char* p)
{
    // Unsigned bytes keep a value from 0x80 up from being sign-extended into the higher bits.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

int32_t readInt(const char* p) { return static_cast<int32_t>(readWord(p)); }

float readFloat(const char* p)
{
    const uint32_t w = readWord(p);
    float f;
    // Copies the bit pattern. Assigning w to f would convert the number, and reading it through a
    // float pointer would break the aliasing rules.
    std::memcpy(&f, &w, sizeof f);
    return f;
}

bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. n + 3 must not overflow, so a size read
// from the wire is checked against the bytes left before it is padded.
int32_t padded(int32_t n) { return (n + 3) & ~3; }

// A NUL-ended string at p inside [p, end) whose NUL is followed by NULs up
// to the next multiple of 4 (counted from base). Returns the padded length
// (0 when there is none). strict: printable ASCII only; otherwise any byte
// from 0x20 up except DEL, so that UTF-8 texts pass.
int32_t stringAt(const char* base, const char* p, const char* end, bool strict)
{
    const char* q = p;
    while (q < end && *q != '\0') {
        const auto c = static_cast<unsigned char>(*q);
        if (strict ? !isPrintable(c) : (c < 0x20 || c == 0x7F))
            return 0;
        ++q;
    }
    if (q >= end)
        return 0;
    // Padding is counted from base, not from the memory address. With p at offset 4 and the text
    // "abcd", the NUL is at 8, stringEnd is 9, paddedEnd is 12 and the result is 8.
    const int32_t stringEnd = static_cast<int32_t>(q - base) + 1;
    const int32_t paddedEnd = padded(stringEnd);
    if (base + paddedEnd > end)
        return 0;
    for (const char* z = q; z < base + paddedEnd; ++z)
        if (*z != '\0')
            return 0;
    return static_cast<int32_t>(base + paddedEnd - p);
}

// Where the typed data starts, or -1 when the bytes are not typed.
int32_t typedDataStart(const char* bytes, int32_t length)
{
    if (length <= 0 || bytes[0] != ',' || (length & 3) != 0)
        return -1;
    // The tags ",if" with their NUL give 4; ",iff" needs four NULs and gives 8. Success also
    // proves that the tag string ends inside the bytes, which the tag loops rely on, as they stop
    // only at a NUL or an early return.
    const int32_t n = stringAt(bytes, bytes, bytes + length, true);
    return n > 0 ? n : -1;
}

enum class Decode { all, first };

// Typed decoding; stops at the first argument produced when asked to.
// Every standard type consumes its data, so that later arguments are read
// from their own place; data that would run past the message ends it.
bool decodeTyped(const char* bytes, int32_t length, int32_t dataStart, Decode mode, std::vector<OSCArgument>* all,
                 OSCArgument* first)
{
    const char* end = bytes + length;
    const char* data = bytes + dataStart;
    bool produced = false;
    for (const char* t = bytes + 1; *t != '\0'; ++t) {
        OSCArgument a;
        bool have = false;
        switch (*t) {
        case 'i':
            // Arguments already produced stay in the output when the data runs out; the result
            // tells only whether there was at least one.
            if (end - data < 4)
                return produced;
            a.type = OSCArgument::integer;
            a.intValue = readInt(data);
            data += 4;
            have = true;
            break;
        case 'f':
            if (end - data < 4)
                return produced;
            a.type = OSCArgument::floating;
            a.floatValue = readFloat(data);
            data += 4;
            have = true;
            break;
        case 's':
        case 'S': {
            const int32_t n = stringAt(bytes, data, end, false);
            if (n == 0) {
                LOG_I << "OSCServer: Type tag said this arg is a string but it's not!";
                break;
            }
            a.type = OSCArgument::string;
            a.stringValue.assign(data);
            data += n;
            have = true;
            break;
        }
        // These take 8 bytes but produce no argument, so ",hi" skips 8 bytes and yields the int
        // after them.
        case 'h':
        case 'd':
        case 't':
            if (end - data < 8)
                return produced;
            data += 8;
            break;
        case 'c':
        case 'r':
        case 'm':
            if (end - data < 4)
                return produced;
            data += 4;
            break;
        case 'b': {
            if (end - data < 4)
                return produced;
            const int32_t size = readInt(data);
            // The raw size is tested before padding, since padded would overflow near INT32_MAX.
            // The padded size is then tested too: a blob of 5 bytes takes 8, or 12 with its size
            // word.
            if (size < 0 || size > end - data - 4)
                return produced;
            const int32_t skip = padded(size);
            if (skip > end - data - 4)
                return produced;
            data += 4 + skip;
            break;
        }
        // These tags have no data and yield no argument, so a message tagged only ",T" produces
        // nothing.
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            break;
        default:
            // An unknown type has no known size: nothing after it can be
            // read from a known place.
            return produced;
        }
        if (!have)
            continue;
        produced = true;
        // Only the pointer that belongs to the mode is touched, so callers pass null for the other
        // one.
        if (mode == Decode::first) {
            *first = std::move(a);
            return true;
        }
        all->push_back(std::move(a));
    }
    return produced;
}

enum class WordKind { none, integer, floating, string };

// The value heuristics for one position of untyped bytes.
WordKind guessWord(const char* bytes, int32_t length, int32_t at, bool dropComma, OSCArgument& out, int32_t& consumed)
{
    // Tries int, then float, then text, and the order decides, since any word can be read as an
    // int. consumed stays 4 unless a text is found, so callers move on even past a word that fits
    // nothing.
    consumed = 4;
    const char* w = bytes + at;
    const int32_t v = readInt(w);
    // The ranges separate the kinds. 0.5 is 0x3F000000, which is 1056964608 as an int, so it falls
    // through to the float test. The letters "abcd" are about 2.6e20 as a float, so they fall
    // through to the text test.
    if (v >= -1000 && v <= 1000000) {
        out = OSCArgument{};
        out.type = OSCArgument::integer;
        out.intValue = v;
        return WordKind::integer;
    }
    const float x = readFloat(w);
    // The gap between 0 and 0.000001 leaves room for short texts: "5" padded with NULs is
    // 0x35000000, about 4.8e-7 as a float, and so is read as a string.
    if (!std::isnan(x) && x >= -1000.0f && x <= 1000000.0f && (x <= 0.0f || x >= 0.000001f)) {
        out = OSCArgument{};
        out.type = OSCArgument::floating;
        out.floatValue = x;
        return WordKind::floating;
    }
    const int32_t n = stringAt(bytes, w, bytes + length, true);
    if (n > 0) {
        out = OSCArgument{};
        out.type = OSCArgument::string;
        // Drops the first comma of an escaped start, so ",,ab" gives ",ab". The length n still
        // counts both commas, so the step to the next word is right.
        out.stringValue.assign(dropComma && *w == ',' ? w + 1 : w);
        consumed = n;
        return WordKind::string;
    }
    return WordKind::none;
}

}  // namespace

bool isOSCBundleHeader(const char* bytes, int32_t length)
{
    // The length is tested first so that memcmp does not read past a short element.
    return length >= 8 && std::memcmp(bytes, bundleHeader, 8) == 0;
}

bool splitOSCMessage(const char* bytes, int32_t length, const char*& address, int32_t& argumentLength,
                     const char*& arguments)
{
    if (!bytes || length <= 0)
        return false;
    const void* nul = std::memchr(bytes, '\0', static_cast<size_t>(length));
    if (!nul)
        return false;
    // The NUL of "/abc" is at 4, so the address takes padded(5), which is 8 bytes; "/ab" takes 4.
    const int32_t end = padded(static_cast<int32_t>(static_cast<const char*>(nul) - bytes) + 1);
    if (end > length)
        return false;
    for (int32_t i = static_cast<int32_t>(static_cast<const char*>(nul) - bytes); i < end; ++i)
        if (bytes[i] != '\0')
            return false;
    address = bytes;
    arguments = bytes + end;
    // Nothing is copied: both pointers refer to the caller's bytes. A message that is all address
    // gives length 0, with arguments pointing just past its end.
    argumentLength = length - end;
    return true;
}

bool nextOSCBundleElement(const char* bundle, int32_t length, int32_t& offset, const char*& element,
                          int32_t& elementLength)
{
    // offset moves only on success. After a false return it still marks the place of the stop,
    // which is what oscBundleStopReason needs.
    if (offset < 16 || offset > length - 4)
        return false;
    const uint32_t size = readWord(bundle + offset);
    // Read as unsigned, a negative size is above two billion and fails the range test. A size of 0
    // passes and yields an empty element.
    if ((size & 3u) != 0 || size > static_cast<uint32_t>(length - offset - 4))
        return false;
    element = bundle + offset + 4;
    elementLength = static_cast<int32_t>(size);
    offset += 4 + static_cast<int32_t>(size);
    return true;
}

const char* oscBundleStopReason(const char* bundle, int32_t length, int32_t offset)
{
    if (offset >= length)
        return nullptr;
    // These tests mirror those of nextOSCBundleElement and must change with them; otherwise a walk
    // that stopped early could get null here.
    if (offset < 16 || offset > length - 4)
        return "too few bytes are left for an element's size";
    const uint32_t size = readWord(bundle + offset);
    // Comes before the range test, which would otherwise report a negative size as one running
    // past the end.
    if (static_cast<int32_t>(size) < 0)
        return "an element's size is negative";
    if ((size & 3u) != 0)
        return "an element's size is not a whole number of 4-byte words";
    if (size > static_cast<uint32_t>(length - offset - 4))
        return "an element's size runs past the end of its bundle";
    return nullptr;
}

OSCElementKind classifyOSCElement(const char* bytes, int32_t length)
{
    if (length < 8 || !isOSCBundleHeader(bytes, length))
        return OSCElementKind::message;
    return length >= 16 ? OSCElementKind::bundle : OSCElementKind::drop;
}

void parseUntypedOSCArguments(const char* bytes, int32_t length, std::vector<OSCArgument>& out)
{
    const bool escaped = length >= 2 && bytes[0] == ',' && bytes[1] == ',';
    bool firstString = true;
    // One to three bytes left at the end do not make a word and are ignored.
    for (int32_t at = 0; at + 4 <= length;) {
        OSCArgument a;
        int32_t consumed = 4;
        const WordKind k = guessWord(bytes, length, at, escaped && firstString && at == 0, a, consumed);
        if (k == WordKind::string)
            firstString = false;
        if (k != WordKind::none)
            out.push_back(std::move(a));
        at += consumed;
    }
}

// Returns the first number found. A text is only a fallback, and a later text replaces it: the
// words "abc" and 5 give 5, while "abc" and "abd" give "abd".
bool guessOSCArgument(const char* bytes, int32_t length, bool skipLeadingComma, OSCArgument& out)
{
    if (!bytes || length < 4)
        return false;
    bool found = false;
    for (int32_t at = 0; at + 4 <= length;) {
        OSCArgument a;
        int32_t consumed = 4;
        const WordKind k = guessWord(bytes, length, at, skipLeadingComma && at == 0, a, consumed);
        switch (k) {
        case WordKind::integer:
        case WordKind::floating:
            out = std::move(a);
            return true;
        case WordKind::string:
            out = std::move(a);
            found = true;
            break;
        case WordKind::none: {
            int32_t le;
            // Reads the word in the host's byte order, unlike readInt. The value is used only for
            // the log line.
            std::memcpy(&le, bytes + at, 4);
            LOG_E << "Heuristic unknown type: " << le;
            break;
        }
        }
        at += consumed;
    }
    return found;
}

// Lets a caller refuse a message before acting on part of it, since decodeTyped by itself yields
// the arguments that come ahead of the gap.
const char* damagedOSCArguments(const char* bytes, int32_t length)
{
    // A doubled comma sends the bytes to the heuristics, so what looks like tags there promises no
    // data.
    if (!bytes || length <= 0 || (length >= 2 && bytes[0] == ',' && bytes[1] == ','))
        return nullptr;
    const int32_t start = typedDataStart(bytes, length);
    if (start < 0)
        return nullptr;
    // The walk of decodeTyped, asking only whether each tag finds its data.
    const char* end = bytes + length;
    const char* data = bytes + start;
    constexpr const char* missing = "its type tags promise an argument it lacks";
    for (const char* t = bytes + 1; *t != '\0'; ++t) {
        int32_t need = 0;
        switch (*t) {
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm':
            need = 4;
            break;
        case 'h':
        case 'd':
        case 't':
            need = 8;
            break;
        case 's':
        case 'S': {
            // A string that is there but not one is decodeTyped's to skip;
            // one whose end or padding the message lacks is missing.
            const void* nul = std::memchr(data, '\0', static_cast<size_t>(end - data));
            if (!nul || padded(static_cast<int32_t>(static_cast<const char*>(nul) - bytes) + 1) > length)
                return missing;
            const int32_t n = stringAt(bytes, data, end, false);
            data += n;
            continue;
        }
        case 'b': {
            if (end - data < 4)
                return missing;
            const int32_t size = readInt(data);
            if (size < 0)
                return "its type tags promise a blob of negative size";
            // The order of the two tests matters: padded runs only on a size already known to fit.
            if (size > end - data - 4 || padded(size) > end - data - 4)
                return missing;
            data += 4 + padded(size);
            continue;
        }
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            continue;
        default:
            // Nothing after an unknown type is read: decodeTyped stops there.
            return nullptr;
        }
        // Only tags with a fixed size get here; strings, blobs and tags without data have already
        // continued.
        if (end - data < need)
            return missing;
        data += need;
    }
    return nullptr;
}

// Makes the same choice as parseOSCArguments, so the answer matches the decoding that is really
// used. Change the two together.
bool hasOSCTypeTags(const char* bytes, int32_t length)
{
    if (!bytes || length <= 0 || (length >= 2 && bytes[0] == ',' && bytes[1] == ','))
        return false;
    return typedDataStart(bytes, length) >= 0;
}

// Appends to out without clearing it. Bytes starting with a doubled comma yield at most one
// guessed argument, while other untyped bytes yield one for each value recognised.
void parseOSCArguments(int32_t length, const void* data, std::vector<OSCArgument>& out)
{
    const char* bytes = static_cast<const char*>(data);
    if (!bytes || length <= 0)
        return;
    if (length >= 2 && bytes[0] == ',' && bytes[1] == ',') {
        OSCArgument a;
        if (guessOSCArgument(bytes, length, true, a))
            out.push_back(std::move(a));
        return;
    }
    const int32_t start = typedDataStart(bytes, length);
    if (start < 0) {
        parseUntypedOSCArguments(bytes, length, out);
        return;
    }
    decodeTyped(bytes, length, start, Decode::all, &out, nullptr);
}

// For untyped bytes the result can differ from the first entry of parseOSCArguments, because a
// number wins over an earlier text: the words "abc" and 5 give 5 here, but the list there starts
// with "abc".
bool parseFirstOSCArgument(int32_t length, const void* data, OSCArgument& out)
{
    const char* bytes = static_cast<const char*>(data);
    if (!bytes || length <= 0)
        return false;
    if (length >= 2 && bytes[0] == ',' && bytes[1] == ',')
        return guessOSCArgument(bytes, length, true, out);
    const int32_t start = typedDataStart(bytes, length);
    if (start < 0)
        return guessOSCArgument(bytes, length, false, out);
    return decodeTyped(bytes, length, start, Decode::first, nullptr, &out);
}

bool untypedOSCNumber(const OSCArgument& a, float& out)
{
    switch (a.type) {
    case OSCArgument::integer:
        out = static_cast<float>(a.intValue);
        return true;
    case OSCArgument::floating:
        out = a.floatValue;
        return true;
    case OSCArgument::string: {
        // A parameter reads a number sent as text by the same reader.
        double v = 0.0;
        // The value must also survive narrowing: 1e39 is finite as a double but not as a float.
        if (readFiniteNumber(a.stringValue.c_str(), v) != NumberRead::ok ||
            !std::isfinite(static_cast<float>(v)))
            return false;
        out = static_cast<float>(v);
        return true;
    }
    default:
        return false;
    }
}

const char* untypedOSCNumberRefusal(std::span<const OSCArgument> arguments)
{
    if (arguments.empty())
        return "it has no type tags and carries no value";
    float unused = 0.0f;
    // One number among the words is enough to accept the message, wherever it stands.
    for (const OSCArgument& a : arguments)
        if (untypedOSCNumber(a, unused))
            return nullptr;
    return "it has no type tags and no word of it is a number";
}

void appendOSCArgumentText(std::string& line, const OSCArgument& a)
{
    // The longest number is a float near -3.4e38: a blank, a sign, 39 digits, a point and 6
    // decimals make 48 characters and a NUL. Strings have no such bound and are appended directly.
    char buf[64];
    switch (a.type) {
    case OSCArgument::integer:
        std::snprintf(buf, sizeof buf, " %d", a.intValue);
        line += buf;
        break;
    case OSCArgument::floating:
        std::snprintf(buf, sizeof buf, " %f", static_cast<double>(a.floatValue));
        line += buf;
        break;
    case OSCArgument::string:
        line += ' ';
        line += a.stringValue;
        break;
    default:
        break;
    }
}

// ---- writing ----

void OSCWriteBuffer::reset()
{
    // A packet in state single or done accepts nothing more, so reset must come before the buffer
    // is used for another one.
    std::memset(buffer_, 0, sizeof buffer_);
    position_ = 0;
    state_ = State::empty;
    elementSizeAt_ = -1;
    depth_ = 0;
}

void OSCWriteBuffer::putWord(char* at, uint32_t v)
{
    at[0] = static_cast<char>(v >> 24);
    at[1] = static_cast<char>(v >> 16);
    at[2] = static_cast<char>(v >> 8);
    at[3] = static_cast<char>(v);
}

// Fills in the size word of a message element, not counting the word itself: a word at 16 with the
// content ending at 32 gets 12. It writes only in state inElement, so writeMessage sets that state
// before calling.
void OSCWriteBuffer::setElementSize()
{
    if (state_ == State::inElement && elementSizeAt_ >= 0)
        putWord(buffer_ + elementSizeAt_, static_cast<uint32_t>(position_ - elementSizeAt_ - 4));
    elementSizeAt_ = -1;
}

bool OSCWriteBuffer::openBundle(uint64_t timeTag)
{
    if (state_ == State::single || state_ == State::done || depth_ >= 31)
        return false;
    const bool nested = state_ == State::bundleOpen || state_ == State::inElement;
    // A nested bundle is itself an element and needs a 4-byte size word before the 16 bytes of
    // header and time tag. The check precedes all writes, so a refusal changes nothing.
    const int32_t need = nested ? 20 : 16;
    if (position_ + need > oscWriteBufferBytes)
        return false;
    setElementSize();
    if (nested) {
        bundleSizeAt_[depth_] = position_;
        // Holds the place until endBundle writes the real size, so a packet is complete only once
        // its open bundles are closed.
        putWord(buffer_ + position_, 0xAAAAAAAAu);
        position_ += 4;
    } else {
        // The outermost bundle has no size word; -1 tells endBundle so.
        bundleSizeAt_[depth_] = -1;
    }
    std::memcpy(buffer_ + position_, bundleHeader, 8);
    // The low half goes first, so oscTimeTagImmediately (0x100000000) is written as seven zero
    // bytes and a final 01, the standard's tag for "immediately".
    putWord(buffer_ + position_ + 8, static_cast<uint32_t>(timeTag & 0xFFFFFFFFu));
    putWord(buffer_ + position_ + 12, static_cast<uint32_t>(timeTag >> 32));
    position_ += 16;
    ++depth_;
    state_ = State::bundleOpen;
    return true;
}

// Goes over args twice: first to build the tags and add up the bytes, then to write. Both passes
// must treat each kind alike, or position_ would move by more or less than was checked.
bool OSCWriteBuffer::writeMessage(std::string_view address, std::span<const OSCClientArgument> args)
{
    if (state_ == State::single || state_ == State::done)
        return false;
    if (args.size() > static_cast<size_t>(oscMaxWrittenArguments))
        return false;
    const bool inBundle = state_ == State::bundleOpen || state_ == State::inElement;

    // Measure first: a message is written whole or not at all.
    char tags[oscMaxWrittenArguments + 2];
    int32_t tagCount = 0;
    // The array has room for the comma and 206 letters. No NUL is stored, because putString adds
    // it.
    tags[tagCount++] = ',';
    int64_t need = (inBundle ? 4 : 0) + padded(static_cast<int32_t>(address.size()) + 1);
    if (address.size() >= static_cast<size_t>(oscWriteBufferBytes))
        return false;
    for (const OSCClientArgument& a : args) {
        switch (a.kind) {
        case OSCClientArgument::floating:
            tags[tagCount++] = 'f';
            need += 4;
            break;
        case OSCClientArgument::integer:
        case OSCClientArgument::integerAlt:
            tags[tagCount++] = 'i';
            need += 4;
            break;
        case OSCClientArgument::text: {
            const char* s = a.value.s ? a.value.s : "";
            // The search ends after 1024 bytes, as a longer text could not fit anyway. Passing it
            // also proves there is a NUL for strlen to find in the second pass.
            const size_t n = strnlen(s, oscWriteBufferBytes);
            if (n >= static_cast<size_t>(oscWriteBufferBytes))
                return false;
            tags[tagCount++] = 's';
            need += padded(static_cast<int32_t>(n) + 1);
            break;
        }
        // An unknown kind gets neither a tag nor data, so the tags and values of the others still
        // line up.
        default:
            break;
        }
    }
    // The extra 1 is the tag string's NUL. "/a" with one float needs 4 bytes for the address, 4
    // for ",f" and 4 for the value: 12, or 16 inside a bundle.
    need += padded(tagCount + 1);
    if (position_ + need > oscWriteBufferBytes)
        return false;

    setElementSize();
    if (inBundle) {
        elementSizeAt_ = position_;
        putWord(buffer_ + position_, 0xBBBBBBBBu);
        position_ += 4;
    }
    // Copies the text and zeroes the rest of its padded length, which is at least one NUL: 4
    // characters take 8 bytes.
    auto putString = [this](const char* s, size_t n) {
        std::memcpy(buffer_ + position_, s, n);
        const int32_t total = padded(static_cast<int32_t>(n) + 1);
        std::memset(buffer_ + position_ + n, 0, static_cast<size_t>(total) - n);
        position_ += total;
    };
    putString(address.data(), address.size());
    putString(tags, static_cast<size_t>(tagCount));
    for (const OSCClientArgument& a : args) {
        switch (a.kind) {
        case OSCClientArgument::floating: {
            uint32_t w;
            std::memcpy(&w, &a.value.f, 4);
            putWord(buffer_ + position_, w);
            position_ += 4;
            break;
        }
        case OSCClientArgument::integer:
        case OSCClientArgument::integerAlt:
            putWord(buffer_ + position_, static_cast<uint32_t>(a.value.i));
            position_ += 4;
            break;
        case OSCClientArgument::text: {
            const char* s = a.value.s ? a.value.s : "";
            putString(s, std::strlen(s));
            break;
        }
        default:
            break;
        }
    }
    if (inBundle) {
        state_ = State::inElement;
        // The size is filled in at once, so the placeholder does not outlast this call.
        setElementSize();
        state_ = State::inElement;
    } else {
        state_ = State::single;
    }
    return true;
}

bool OSCWriteBuffer::endBundle()
{
    if (depth_ <= 0)
        return false;
    setElementSize();
    // Lowered before the lookup because openBundle stored the position under the depth it had
    // before raising it.
    --depth_;
    if (depth_ == 0) {
        state_ = State::done;
        return true;
    }
    const int32_t at = bundleSizeAt_[depth_];
    // A nested bundle with its size word at 16 and one 12-byte message ends at 52, so it gets 52 -
    // 16 - 4 = 32: 16 for the header, 4 for the message's size word and 12 for the message.
    if (at >= 0)
        putWord(buffer_ + at, static_cast<uint32_t>(position_ - at - 4));
    // The enclosing bundle is open again and can take further elements.
    state_ = State::bundleOpen;
    return true;
}

}  // namespace taviro
