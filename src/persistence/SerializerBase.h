#pragma once
// Root of the serializer hierarchy (SerializerBase <- PresetSerializer <-
// XMLSerializer) and the text operations every XML reader and writer uses.
// Serializers are built on the caller's stack for one operation.
// The static operations are stateless; any thread.
#include <ostream>
#include <string>

namespace taviro {

class SerializerBase {
public:
    SerializerBase() = default;
    virtual ~SerializerBase() = default;
    SerializerBase(const SerializerBase&) = delete;
    SerializerBase& operator=(const SerializerBase&) = delete;

    // &, <, >, " (and a carriage return) as entities, in one write.
    static void escapeXML(std::ostream& out, const std::string& text);
    // Appends the escaped text to dest (dest is not cleared).
    static void escapeXML(std::string& dest, const std::string& text);
    // dest = text in ISO-8859-1; the text unchanged when it is not valid
    // UTF-8 or holds a character ISO-8859-1 cannot represent.
    static void toLatin1(std::string& dest, const std::string& text);
    // dest = the ISO-8859-1 text in the system encoding (UTF-8).
    static void fromLatin1(std::string& dest, const std::string& text);
};

}  // namespace taviro
