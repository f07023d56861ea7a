/*
 * Checks the OSC packet code at byte level in both directions. The decoding tests build raw
 * argument bytes, run them through the parser and compare a compact text form of the result; the
 * splitting test walks a message and a bundle by hand, keeping the offset between calls. The
 * writing tests compare the write buffer's bytes with what the oscsend tool produces for the same
 * message, then check nested sizes and refused writes.
 */
#include "OSCTestSupport.h"
#include "osc/OSCPacket.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

using Bytes = std::vector<unsigned char>;

// Takes ints so that table entries above 0x7F can be written plainly; each one is narrowed to a
// byte here.
Bytes bytesOf(std::initializer_list<int> list)
{
    Bytes b;
    for (int v : list)
        b.push_back(static_cast<unsigned char>(v));
    return b;
}

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Copies by the string's length, not up to a NUL. Callers with embedded NULs therefore build the
// string with an explicit count, as in std::string(",i\0\0", 4); a bare literal would end at its
// first NUL.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The parser's outcome is seen only through what it appended, so input that goes bad midway still
// yields the arguments before that point: ",ii" with a single int gives one argument.
std::vector<OSCArgument> decodeAll(const Bytes& b)
{
    std::vector<OSCArgument> out;
    parseOSCArguments(static_cast<int32_t>(b.size()), b.data(), out);
    return out;
}

// Renders each argument as type letter, text and semicolon. The blank in "i 5;" comes from
// appendOSCArgumentText, which puts it before the value.
std::string describe(const std::vector<OSCArgument>& args)
{
    std::string line;
    for (const OSCArgument& a : args) {
        line += a.type == OSCArgument::integer ? "i" : a.type == OSCArgument::floating ? "f" : "s";
        appendOSCArgumentText(line, a);
        line += ";";
    }
    return line;
}

// What oscsend writes for a message, as bytes.
Bytes oscsendBytes(const std::vector<std::string>& message)
{
    const std::string path = tempPath("message.osc");
    std::vector<std::string> argv = {"oscsend", "file://" + path};
    argv.insert(argv.end(), message.begin(), message.end());
    // EXPECT, not ASSERT, because a fatal gtest assertion can't be used in a function that returns
    // a value. The caller stops on empty bytes instead.
    EXPECT_EQ(runTool(argv), 0) << "oscsend failed";
    return readFileBytes(path);
}

Bytes written(const OSCWriteBuffer& w)
{
    return Bytes(reinterpret_cast<const unsigned char*>(w.data()),
                 reinterpret_cast<const unsigned char*>(w.data()) + w.size());
}

}  // namespace

TEST(OSCPacket, ArgumentDecodingFollowsTypesAndHeuristics)
{
    struct Case {
        const char* what;
        Bytes bytes;
        std::string expected;
    };
    // Typed cases place a readable int after the item under test, so the int comes out right only
    // if exactly the right number of bytes was consumed. For the blob: 4 bytes of size, 5 of data,
    // 3 of padding, then the int 4. Untyped words are judged by value, and sign matters for tiny
    // floats: 0x33D6BF95, about 1e-7, gives nothing, while its negative decodes and prints as
    // -0.000000.
    const std::vector<Case> cases = {
        {"untyped int", bytesOf({0, 0, 0, 5}), "i 5;"},
        {"untyped float 0.5", bytesOf({0x3F, 0, 0, 0}), "f 0.500000;"},
        {"untyped float 100", bytesOf({0x42, 0xC8, 0, 0}), "f 100.000000;"},
        // 2000000 and -2000 are neither small ints nor plausible floats.
        {"untyped 2000000", bytesOf({0x00, 0x1E, 0x84, 0x80}), ""},
        {"untyped -2000", bytesOf({0xFF, 0xFF, 0xF8, 0x30}), ""},
        {"untyped tiny positive float", bytesOf({0x33, 0xD6, 0xBF, 0x95}), ""},
        {"untyped tiny negative float", bytesOf({0xB3, 0xD6, 0xBF, 0x95}), "f -0.000000;"},
        {"untyped string then int", concat(text(std::string("abcd\0\0\0\0", 8)), bytesOf({0, 0, 0, 7})),
         "s abcd;i 7;"},
        {"typed h then i: the 64-bit value is consumed",
         concat(text(std::string(",hi\0", 4)), bytesOf({0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2})), "i 2;"},
        {"typed d, t, c, m, r are consumed",
         concat(text(std::string(",dtcmri\0", 8)),
                concat(Bytes(8 + 8 + 4 + 4 + 4, 0x7F), bytesOf({0, 0, 0, 3}))),
         "i 3;"},
        {"typed blob is skipped with its padding",
         concat(text(std::string(",bi\0", 4)), bytesOf({0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 4})), "i 4;"},
        {"typed T F N I carry no data", concat(text(std::string(",TFNIi\0\0", 8)), bytesOf({0, 0, 0, 6})), "i 6;"},
        {"typed string and float",
         concat(text(std::string(",sf\0hi\0\0", 8)), bytesOf({0x3F, 0x80, 0, 0})), "s hi;f 1.000000;"},
        {"type tags with a tab decode as untyped", concat(text(std::string(",\ti\0", 4)), bytesOf({0, 0, 0, 8})),
         "i 8;"},
        {"int past the end stops decoding", concat(text(std::string(",ii\0", 4)), bytesOf({0, 0, 0, 1})), "i 1;"},
        {"blob size past the end stops decoding",
         concat(text(std::string(",bi\0", 4)), bytesOf({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1})), ""},
        {"negative blob size stops decoding",
         concat(text(std::string(",bi\0", 4)), bytesOf({0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 1})), ""},
        {"unknown type stops decoding", concat(text(std::string(",xi\0", 4)), bytesOf({0, 0, 0, 1})), ""},
        {"string type on non-string data gives nothing",
         concat(text(std::string(",s\0\0", 4)), bytesOf({0x01, 0x02, 0x03, 0x04})), ""},
        {"UTF-8 text in a typed string", concat(text(std::string(",s\0\0", 4)), text(std::string("\xC3\xA9t\xC3\xA9\0\0\0", 8))),
         "s \xC3\xA9t\xC3\xA9;"},
        {"escaped untyped first string drops its comma", text(std::string(",,ab\0\0\0\0", 8)), "s ,ab;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(decodeAll(c.bytes)), c.expected) << c.what;
}

TEST(OSCPacket, FirstArgumentDecodingPrefersNumbersAndLogsUnknownWords)
{
    LogCapture log;
    // A string, then 2000000, which fits neither number heuristic, then 7. The result must be 7:
    // the string is passed over although it comes first, and the unknown word is logged instead of
    // ending the search.
    const Bytes b = concat(text(std::string("abcd\0\0\0\0", 8)), bytesOf({0x00, 0x1E, 0x84, 0x80, 0, 0, 0, 7}));
    OSCArgument a;
    ASSERT_TRUE(parseFirstOSCArgument(static_cast<int32_t>(b.size()), b.data(), a));
    EXPECT_EQ(a.type, OSCArgument::integer);
    EXPECT_EQ(a.intValue, 7);
    EXPECT_TRUE(log.contains("Heuristic unknown type: "));

    // A comma with no type letters holds no argument, and a length of 0 fails even though the
    // pointer is still valid.
    const Bytes onlyComma = text(std::string(",\0\0\0", 4));
    EXPECT_FALSE(parseFirstOSCArgument(4, onlyComma.data(), a));
    EXPECT_FALSE(parseFirstOSCArgument(0, onlyComma.data(), a));
}

TEST(OSCPacket, MessagesAndBundlesAreSplitWithinTheirBytes)
{
    const char* address = nullptr;
    const char* args = nullptr;
    int32_t argLength = -1;
    // The address and its NULs fill 8 bytes, which leaves 8 for the arguments: the padded ",i" and
    // one int.
    const std::string good("/a/b\0\0\0\0,i\0\0\0\0\0\1", 16);
    ASSERT_TRUE(splitOSCMessage(good.data(), 16, address, argLength, args));
    EXPECT_STREQ(address, "/a/b");
    EXPECT_EQ(argLength, 8);
    const std::string unpadded("/abc", 4);
    EXPECT_FALSE(splitOSCMessage(unpadded.data(), 4, address, argLength, args));
    // The address is terminated here, but its last padding byte is 'x', and that alone must make
    // the split fail.
    const std::string junkPadding("/a\0x", 4);
    EXPECT_FALSE(splitOSCMessage(junkPadding.data(), 4, address, argLength, args));

    // A bundle: one good element, then a size with low bits set.
    std::string bundle("#bundle\0\0\0\0\0\0\0\0\1", 16);
    // The second size, 5, is followed by 8 bytes, so it is refused for not being a multiple of 4
    // and not for running past the end.
    bundle += std::string("\0\0\0\x10", 4) + good + std::string("\0\0\0\x05", 4) + std::string(8, '\0');
    // Starts just behind the 16-byte header. The call moves it past each element it returns, so
    // the same call made twice reads two different sizes.
    int32_t offset = 16;
    const char* element = nullptr;
    int32_t elementLength = 0;
    ASSERT_TRUE(nextOSCBundleElement(bundle.data(), static_cast<int32_t>(bundle.size()), offset, element, elementLength));
    EXPECT_EQ(elementLength, 16);
    EXPECT_FALSE(nextOSCBundleElement(bundle.data(), static_cast<int32_t>(bundle.size()), offset, element, elementLength));
    // The bundle name alone is not enough: 12 bytes can't hold the 16-byte header, so the element
    // is dropped and not taken for a message.
    EXPECT_EQ(classifyOSCElement("#bundle\0\0\0\0\0", 12), OSCElementKind::drop);
    EXPECT_EQ(classifyOSCElement(bundle.data(), 16), OSCElementKind::bundle);
    EXPECT_EQ(classifyOSCElement("/abc", 4), OSCElementKind::message);
}

TEST(OSCPacket, WrittenMessagesMatchWhatOscsendWrites)
{
    struct Case {
        std::vector<std::string> message;
        std::vector<OSCClientArgument> args;
    };
    // The texts cover the padding edges: an empty string still takes 4 bytes, and one of 16
    // characters needs 4 more for its NUL.
    const std::vector<Case> cases = {
        {{"/a/b", "i", "1"}, {OSCClientArgument::fromInt(1)}},
        {{"/x/y", "sfi", "a b", "0.5", "-3"},
         {OSCClientArgument::fromText("a b"), OSCClientArgument::fromFloat(0.5f), OSCClientArgument::fromInt(-3)}},
        {{"/Synth/Filter__1_/Cut_off_Freq", "f", "440.25"}, {OSCClientArgument::fromFloat(440.25f)}},
        {{"/abc", "s", ""}, {OSCClientArgument::fromText("")}},
        {{"/long/text", "s", "0123456789abcdef"}, {OSCClientArgument::fromText("0123456789abcdef")}},
        {{"/m/MIDI", "iiif", "144", "60", "100", "0"},
         {OSCClientArgument::fromInt(144), OSCClientArgument::fromInt(60), OSCClientArgument::fromInt(100),
          OSCClientArgument::fromFloat(0.0f)}},
    };
    for (const Case& c : cases) {
        OSCWriteBuffer single;
        ASSERT_TRUE(single.writeMessage(c.message[0], c.args));
        const Bytes expected = oscsendBytes(c.message);
        // Without this check, a failed oscsend run would show up only as a confusing byte
        // mismatch.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(written(single), expected) << c.message[0];

        // In a bundle: header, time tag, size, then the same message bytes.
        OSCWriteBuffer bundled;
        ASSERT_TRUE(bundled.openBundle(oscTimeTagImmediately));
        ASSERT_TRUE(bundled.writeMessage(c.message[0], c.args));
        ASSERT_TRUE(bundled.endBundle());
        const Bytes b = written(bundled);
        ASSERT_EQ(b.size(), expected.size() + 20);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 16),
                  concat(text(std::string("#bundle\0", 8)), bytesOf({0, 0, 0, 0, 0, 0, 0, 1})));
        // The size is big-endian. Only its low two bytes are computed, which is enough for
        // messages this short: 16 bytes gives 0, 0, 0, 16.
        EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20),
                  bytesOf({0, 0, static_cast<int>(expected.size() >> 8), static_cast<int>(expected.size() & 0xFF)}));
        EXPECT_EQ(Bytes(b.begin() + 20, b.end()), expected);
    }
}

TEST(OSCPacket, NestedBundlesCarrySizesAndAMessageThatDoesNotFitIsNotWritten)
{
    OSCWriteBuffer w;
    const OSCClientArgument one = OSCClientArgument::fromInt(1);
    ASSERT_TRUE(w.openBundle(0));
    ASSERT_TRUE(w.writeMessage("/a", std::span(&one, 1)));
    ASSERT_TRUE(w.openBundle(0));
    ASSERT_TRUE(w.writeMessage("/b", std::span(&one, 1)));
    ASSERT_TRUE(w.endBundle());
    // Each openBundle needs its own endBundle; the buffer counts as done only after the outer one
    // is closed, and then takes no further message.
    ASSERT_TRUE(w.endBundle());
    EXPECT_EQ(w.state(), OSCWriteBuffer::State::done);
    const Bytes b = written(w);
    // outer header 16, element 4 + 12, nested size 4 + header 16 + element 4 + 12
    ASSERT_EQ(b.size(), 68u);
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20), bytesOf({0, 0, 0, 12}));
    // The nested bundle's size sits at 16 + 4 + 12 = 32 and covers its header and its element, 16
    // + 4 + 12 = 32, but not the size word itself.
    EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + 36), bytesOf({0, 0, 0, 32}));
    EXPECT_FALSE(w.writeMessage("/c", std::span(&one, 1)));

    OSCWriteBuffer big;
    ASSERT_TRUE(big.openBundle(0));
    const std::string longText(1000, 'x');
    const OSCClientArgument t = OSCClientArgument::fromText(longText.c_str());
    EXPECT_FALSE(big.writeMessage("/too/long", std::span(&t, 1)));
    // Still the bare header: a refused message leaves nothing behind, not even its element size
    // word.
    EXPECT_EQ(big.size(), 16);
    // Here the address alone is too long, with no arguments involved.
    const std::string longAddress(1100, 'a');
    EXPECT_FALSE(big.writeMessage(longAddress, {}));
    EXPECT_EQ(big.size(), 16);
}
