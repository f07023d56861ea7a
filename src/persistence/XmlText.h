#pragma once
// The text rules of the system's XML documents.
//
// Documents are written as ISO-8859-1 bytes. Texts are held in the system
// encoding (UTF-8). Fields that carry user text (display names, type
// identifiers, media paths, file-name values) are converted to ISO-8859-1
// when written; a character that ISO-8859-1 cannot hold becomes a numeric
// character reference, so nothing is lost. Every other field is written
// byte for byte.
//
// Reading: the document's ISO-8859-1 bytes are widened to UTF-8 before
// TinyXML parses them in its UTF-8 mode, so numeric references of any code
// point decode correctly. Converted fields are then used as they come;
// byte-for-byte fields are narrowed back to the bytes that were written.
//
// Stateless; any thread.
#include "core/ModletTypes.h"

#include <string>
#include <string_view>

class TiXmlDocument;

namespace taviro {

// Characters that XML cannot hold (control characters other than tab, line
// feed and carriage return) are left out by every writer below, with an
// "E:" line.
//
// Appends text with &, <, >, " as entities and a carriage return as "&#13;"
// (parsers fold it otherwise). In attribute values tabs and line feeds
// become "&#9;" and "&#10;" too, since conforming parsers turn them into
// blanks there.
// Characters beyond ISO-8859-1 become numeric references (which read back
// as the same bytes); every other byte is written as it is.
void appendEscaped(std::string& out, std::string_view text, bool attribute);
// The same for a UTF-8 text converted to ISO-8859-1; code points above 255
// become numeric references. Bytes that are not valid UTF-8 are kept as
// they are.
void appendLatin1Escaped(std::string& out, std::string_view utf8, bool attribute);

// Attribute helpers for the writers.
inline std::string escAttr(std::string_view text)
{
    std::string out;
    appendEscaped(out, text, true);
    return out;
}
inline std::string latinAttr(std::string_view text)
{
    std::string out;
    appendLatin1Escaped(out, text, true);
    return out;
}
inline std::string escText(std::string_view text)
{
    std::string out;
    appendEscaped(out, text, false);
    return out;
}
inline std::string latinText(std::string_view text)
{
    std::string out;
    appendLatin1Escaped(out, text, false);
    return out;
}

// Every byte taken as an ISO-8859-1 character, in UTF-8.
std::string latin1ToUtf8(std::string_view latin1);
// UTF-8 to ISO-8859-1; false (out unchanged) when the text is not valid
// UTF-8 or holds a character above 255.
bool utf8ToLatin1(std::string_view utf8, std::string& out);
// A document's bytes as text for where texts are UTF-8 (the system
// clipboard): widened from ISO-8859-1, its declaration (if any) saying
// UTF-8, so that any XML reader reads what was written; one that says it
// is UTF-8 already is taken as it is. documentFromUtf8 takes it back.
std::string utf8Document(std::string_view document);
// A document's text from where texts are UTF-8 (the system clipboard, a
// text editor) back to document bytes: ISO-8859-1, characters beyond it as
// numeric references; a text that is not UTF-8, or a document that
// declares UTF-8 (the reader takes it as such), is taken as it is. The way
// out is latin1ToUtf8, so any bytes go there and back unchanged.
std::string documentFromUtf8(std::string_view utf8);
// The bytes a byte-for-byte field was written with: the parsed UTF-8 text
// narrowed back, characters beyond ISO-8859-1 (written as references)
// kept as UTF-8; the parsed text itself when that mix is not UTF-8.
std::string rawBytes(const char* parsed);
bool isValidUtf8(std::string_view text);

// How a parse ended.
struct ParseResult {
    bool error = false;
    // Stopped, without an error, at a character other than NUL or line feed.
    bool stoppedEarly = false;
    // Why the document was refused.
    std::string message;
};
// Parses ISO-8859-1 document bytes (see above); white space is kept as it
// is. A document that declares UTF-8 is read as its ISO-8859-1 form. What XML does not allow but the parser
// would take (characters XML cannot hold, references to them, undefined
// entities, a bare "&") refuses the document with an "E:" line, before
// anything is built. Whatever the parser built stays in the document, also
// on a parse error.
ParseResult parseLatin1Document(TiXmlDocument& document, std::string_view latin1);
// The same for bytes followed by a NUL (latin1.data()[latin1.size()] == 0):
// a plain ASCII document is parsed in place, without a converted copy.
ParseResult parseLatin1Terminated(TiXmlDocument& document, std::string_view latin1);

// "%g" (the default form of a double on a text stream): 1, 0.25, 1e+06.
std::string xmlReal(double value);

const char* processingModeText(ProcessingMode mode);
// "mute" 1, "passthrough" or "bypass" 2, anything else (or null) 0.
ProcessingMode processingModeFromText(const char* text);
// Empty text for a kind that has no name.
const char* channelKindText(ChannelKind kind);
// The name of a control kind; null for the kinds layout files cannot name.
const char* guiKindText(int32_t kind);
// 0 ("nogui") for any text that names no kind.
int32_t guiKindFromText(const char* text);
const char* noteProtectionText(int32_t code);
int32_t noteProtectionFromText(const char* text);
const char* stealingPriorityText(int32_t code);
int32_t stealingPriorityFromText(const char* text);

}  // namespace taviro
