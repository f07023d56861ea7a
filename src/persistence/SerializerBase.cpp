/*
 * Thin wrappers over the XmlText helpers, which do the escaping and the conversion between UTF-8
 * and ISO-8859-1.
 */
#include "persistence/SerializerBase.h"

#include "persistence/XmlText.h"

namespace taviro {

void SerializerBase::escapeXML(std::ostream& out, const std::string& text)
{
    std::string escaped;
    appendEscaped(escaped, text, false);
    out << escaped;
}

void SerializerBase::escapeXML(std::string& dest, const std::string& text) { appendEscaped(dest, text, false); }

void SerializerBase::toLatin1(std::string& dest, const std::string& text)
{
    // Overwrites whatever a failed conversion may have left in dest.
    if (!utf8ToLatin1(text, dest))
        dest = text;
}

void SerializerBase::fromLatin1(std::string& dest, const std::string& text) { dest = latin1ToUtf8(text); }

}  // namespace taviro
