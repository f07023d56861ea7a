#include "persistence/XmlText.h"

#include <tinyxml.h>

#include "base/Log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace taviro {
namespace {

void appendOne(std::string& out, char c, bool attribute)
{
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\r': out += "&#13;"; break;
    case '\t':
        if (attribute)
            out += "&#9;";
        else
            out += c;
        break;
    case '\n':
        if (attribute)
            out += "&#10;";
        else
            out += c;
        break;
    default: out += c; break;
    }
}

// Printable ASCII that every field writes as it is.
bool plainAscii(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && c != '&' && c != '<' && c != '>' && c != '"';
}

bool isAscii(std::string_view text)
{
    // Or-ed a word at a time: the compiler turns this into vector code.
    unsigned char any = 0;
    for (char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Decodes one UTF-8 sequence at text[i]; returns its length (0 when the
// bytes there are not a valid sequence).
size_t decodeUtf8(std::string_view text, size_t i, uint32_t& codePoint)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    }
    size_t length = 0;
    uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are invalid.
    static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    codePoint = cp;
    return length;
}

// Characters XML 1.0 documents cannot hold, not even as references.
bool forbiddenInXml(uint32_t cp)
{
    if (cp < 0x20)
        return cp != 0x09 && cp != 0x0A && cp != 0x0D;
    return (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}

void reportDropped(size_t dropped, std::string_view text)
{
    if (dropped)
        LOG_E << "XML writer: " << static_cast<unsigned long long>(dropped)
              << " character(s) that XML cannot hold left out of \"" << std::string(text.substr(0, 80)) << "\"";
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text, bool attribute)
{
    out.reserve(out.size() + static_cast<size_t>(static_cast<double>(text.size()) * 1.05));
    size_t dropped = 0;
    for (size_t i = 0; i < text.size();) {
        // Printable ASCII that needs no reference goes across a run at a
        // time: a large preset bank is mostly that.
        size_t run = i;
        while (run < text.size() && plainAscii(text[run]))
            ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (forbiddenInXml(b))
                ++dropped;
            else
                appendOne(out, text[i], attribute);
            ++i;
            continue;
        }
        // A character beyond ISO-8859-1 goes as a reference, which reads
        // back as the same bytes; every other byte is written as it is.
        uint32_t cp = 0;
        const size_t n = decodeUtf8(text, i, cp);
        if (n > 0 && cp > 0xFF) {
            if (forbiddenInXml(cp))
                ++dropped;
            else
                out += "&#" + std::to_string(cp) + ";";
            i += n;
            continue;
        }
        out += text[i];
        ++i;
    }
    reportDropped(dropped, text);
}

void appendLatin1Escaped(std::string& out, std::string_view utf8, bool attribute)
{
    out.reserve(out.size() + static_cast<size_t>(static_cast<double>(utf8.size()) * 1.05));
    size_t dropped = 0;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(utf8, i, cp);
        if (n == 0) {
            out += utf8[i];
            ++i;
            continue;
        }
        i += n;
        if (forbiddenInXml(cp))
            ++dropped;
        else if (cp < 0x80)
            appendOne(out, static_cast<char>(cp), attribute);
        else if (cp <= 0xFF)
            out += static_cast<char>(cp);
        else
            out += "&#" + std::to_string(cp) + ";";
    }
    reportDropped(dropped, utf8);
}

std::string latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (size_t i = 0; i < latin1.size();) {
        // Runs of ASCII go across in one piece.
        size_t run = i;
        while (run < latin1.size() && static_cast<unsigned char>(latin1[run]) < 0x80)
            ++run;
        out.append(latin1.data() + i, run - i);
        if (run == latin1.size())
            break;
        const auto b = static_cast<unsigned char>(latin1[run]);
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
        i = run + 1;
    }
    return out;
}

bool utf8ToLatin1(std::string_view utf8, std::string& out)
{
    std::string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(utf8, i, cp);
        if (n == 0 || cp > 0xFF)
            return false;
        result += static_cast<char>(cp);
        i += n;
    }
    out.swap(result);
    return true;
}

std::string rawBytes(const char* parsed)
{
    if (!parsed)
        return {};
    // Characters up to 255 are the bytes that were written; a character
    // beyond came from a reference and stands for its own UTF-8 bytes. When
    // that mix is not UTF-8, the references were another writer's (with
    // ISO-8859-1 characters around them) and the parsed text is the text.
    const std::string_view text(parsed);
    if (isAscii(text))
        return std::string(text);  // every character is its own byte
    std::string out;
    out.reserve(text.size());
    bool beyondLatin1 = false;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(text, i, cp);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (cp <= 0xFF) {
            out += static_cast<char>(cp);
        } else {
            beyondLatin1 = true;
            out.append(text.substr(i, n));
        }
        i += n;
    }
    if (beyondLatin1 && !isValidUtf8(out))
        return std::string(text);
    return out;
}

bool isValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(text, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

namespace {

// Where the XML declaration names the encoding: the offset and length of
// the name (npos without one).
std::pair<size_t, size_t> declaredEncodingAt(std::string_view doc)
{
    constexpr std::pair<size_t, size_t> none{std::string_view::npos, 0};
    if (doc.substr(0, 5) != "<?xml")
        return none;
    const size_t end = doc.find("?>");
    const std::string_view decl = doc.substr(0, end);
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return none;
    size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos)
        return none;
    const size_t close = decl.find(decl[q], q + 1);
    if (close == std::string_view::npos)
        return none;
    return {q + 1, close - q - 1};
}

// The encoding named by the XML declaration, lower case; empty without one.
std::string declaredEncoding(std::string_view doc)
{
    const auto [at, length] = declaredEncodingAt(doc);
    if (at == std::string_view::npos)
        return {};
    std::string name(doc.substr(at, length));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool declaresUtf8(std::string_view doc)
{
    const std::string encoding = declaredEncoding(doc);
    return encoding == "utf-8" || encoding == "utf8";
}

// A UTF-8 document in the form an ISO-8859-1 writer gives it: characters
// up to 255 as bytes, the others as references. False on bytes that are
// not UTF-8.
bool utf8DocumentToLatin1(std::string_view utf8, std::string& out)
{
    out.clear();
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(utf8, i, cp);
        if (n == 0)
            return false;
        if (cp <= 0xFF)
            out += static_cast<char>(cp);
        else
            out += "&#" + std::to_string(cp) + ";";
        i += n;
    }
    return true;
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// What TinyXML lets through but XML does not allow: characters XML cannot
// hold, references to them or to nothing, entities other than the five
// predefined ones, a bare "&", and "<" inside an attribute value. Comments,
// CDATA sections, processing instructions and the document type are taken
// as they are. Returns the offset of the first fault (npos when none).
// The bytes the scan below passes over without a look, in each of its
// states: everything but the bytes that end a run there (and the control
// characters, which are faults everywhere).
using ByteSet = std::array<bool, 256>;
constexpr ByteSet passedOver(std::string_view stops)
{
    ByteSet set{};
    for (int b = 0; b < 256; ++b)
        set[static_cast<size_t>(b)] = b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
    for (char c : stops)
        set[static_cast<unsigned char>(c)] = false;
    return set;
}
constexpr ByteSet passedInText = passedOver("<&");
constexpr ByteSet passedInTag = passedOver("\"'>");
constexpr ByteSet passedInDoubleQuotes = passedOver("\"<&");
constexpr ByteSet passedInSingleQuotes = passedOver("'<&");

size_t firstMalformedAt(std::string_view doc, std::string& why)
{
    enum class State { text, tag } state = State::text;
    char quote = 0;
    for (size_t i = 0; i < doc.size(); ++i) {
        const ByteSet& passed = state == State::text ? passedInText
                                : quote == 0         ? passedInTag
                                : quote == '"'       ? passedInDoubleQuotes
                                                     : passedInSingleQuotes;
        while (i < doc.size() && passed[static_cast<unsigned char>(doc[i])])
            ++i;
        if (i == doc.size())
            break;
        const char c = doc[i];
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            why = "a control character XML cannot hold";
            return i;
        }
        if (state == State::text && c == '<') {
            auto skipTo = [&](std::string_view opener, std::string_view closer) {
                if (doc.substr(i, opener.size()) != opener)
                    return false;
                const size_t end = doc.find(closer, i + opener.size());
                i = end == std::string_view::npos ? doc.size() : end + closer.size() - 1;
                return true;
            };
            if (skipTo("<!--", "-->") || skipTo("<![CDATA[", "]]>") || skipTo("<?", "?>") || skipTo("<!", ">"))
                continue;
            state = State::tag;
            continue;
        }
        if (state == State::tag) {
            if (quote) {
                if (c == quote)
                    quote = 0;
                else if (c == '<') {
                    why = "\"<\" inside an attribute value";
                    return i;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
                continue;
            } else if (c == '>') {
                state = State::text;
                continue;
            } else {
                continue;
            }
        }
        if (c != '&')
            continue;
        // References are short: look no further than their longest form.
        const size_t end = doc.substr(0, std::min(doc.size(), i + 13)).find(';', i + 1);
        if (end == std::string_view::npos) {
            why = "a bare \"&\"";
            return i;
        }
        const std::string_view ref = doc.substr(i + 1, end - i - 1);
        if (!ref.empty() && ref[0] == '#') {
            const bool hex = ref.size() > 1 && (ref[1] == 'x');
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            bool ok = !digits.empty();
            for (char d : digits) {
                const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                              : (hex && std::isxdigit(static_cast<unsigned char>(d)))
                                  ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                                  : -1;
                if (v < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            }
            if (!ok || forbiddenInXml(cp)) {
                why = "a reference to a character XML cannot hold";
                return i;
            }
        } else if (ref != "amp" && ref != "lt" && ref != "gt" && ref != "quot" && ref != "apos") {
            bool name = !ref.empty();
            for (char n : ref)
                name = name && isNameChar(n);
            why = name ? "an undefined entity" : "a bare \"&\"";
            return i;
        }
        i = end;
    }
    return std::string_view::npos;
}

// Whether the document holds a byte that can make a fault other than "<"
// in an attribute value: "&" or a control character XML cannot hold. One
// pass without branches, which the compiler turns into vector code.
bool mayHoldOtherFaults(std::string_view doc)
{
    unsigned char any = 0;
    for (char c : doc) {
        const auto b = static_cast<unsigned char>(c);
        any |= static_cast<unsigned char>((b == '&') | ((b < 0x20) & (b != '\t') & (b != '\n') & (b != '\r')));
    }
    return any != 0;
}

// Whether the value of any element's attribute holds c (a walk without
// recursion: documents may nest deeply).
bool anyAttributeHolds(const TiXmlNode& root, char c)
{
    const TiXmlNode* n = root.FirstChild();
    while (n) {
        if (const TiXmlElement* e = n->ToElement())
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
                if (std::strchr(a->Value(), c))
                    return true;
        if (const TiXmlNode* child = n->FirstChild()) {
            n = child;
            continue;
        }
        while (n != &root && !n->NextSibling())
            n = n->Parent();
        if (n == &root)
            break;
        n = n->NextSibling();
    }
    return false;
}

ParseResult parseLatin1(TiXmlDocument& document, std::string_view latin1, bool terminated)
{
    // The parser keeps white space as it is: values such as custom data and
    // parameter texts hold runs of blanks and line feeds.
    TiXmlBase::SetCondenseWhiteSpace(false);
    ParseResult r;
    // A document that says it is UTF-8 reads as its ISO-8859-1 twin would.
    // One that says nothing is taken as ISO-8859-1, as the system's own
    // texts without a declaration are.
    std::string transcoded;
    if (declaresUtf8(latin1)) {
        if (!utf8DocumentToLatin1(latin1, transcoded)) {
            r.error = true;
            r.message = "bytes that are not UTF-8 in a UTF-8 document";
            LOG_E << "XML reader: " << r.message << "; the document is refused";
            return r;
        }
        latin1 = transcoded;
    }
    auto refuseMalformed = [&]() {
        std::string why;
        const size_t bad = firstMalformedAt(latin1, why);
        if (bad == std::string_view::npos)
            return false;
        r.error = true;
        r.message = why + " at byte " + std::to_string(bad);
        LOG_E << "XML reader: " << r.message << "; the document is refused";
        return true;
    };
    // Without "&" and control characters the only fault left is a "<" in an
    // attribute value, and TinyXML then either stops or keeps that "<" in
    // the value: the byte-by-byte scan runs only when one of those is seen.
    const bool onlyLessThanFaults = !mayHoldOtherFaults(latin1);
    if (!onlyLessThanFaults && refuseMalformed())
        return r;
    // Plain ASCII is its own UTF-8: parsed where it lies when a NUL follows
    // it (a transcoded document always ends in one).
    std::string text;
    const char* parsed = nullptr;
    const bool ascii = isAscii(latin1);
    if (ascii && (terminated || !transcoded.empty())) {
        parsed = latin1.data();
    } else {
        text = latin1ToUtf8(latin1);
        parsed = text.c_str();
    }
    // Nothing reads element rows or columns, and tracking them is a large
    // share of the parse.
    document.SetTabSize(0);
    // ASCII without character references reads the same byte by byte, and
    // TinyXML's byte-wise reading skips its UTF-8 checks on every
    // character (a sixth of a large layout's parse). References still
    // need UTF-8: they may name characters beyond ASCII.
    const bool byteWise = ascii && latin1.find("&#") == std::string_view::npos;
    const char* end = document.Parse(parsed, nullptr, byteWise ? TIXML_ENCODING_LEGACY : TIXML_ENCODING_UTF8);
    const bool stoppedEarly = !document.Error() && end && *end != '\0' && *end != '\n';
    if (onlyLessThanFaults && (document.Error() || stoppedEarly || anyAttributeHolds(document, '<')) &&
        refuseMalformed()) {
        // As if never parsed.
        document.Clear();
        document.ClearError();
        return r;
    }
    r.error = document.Error();
    if (r.error)
        r.message = document.ErrorDesc() ? document.ErrorDesc() : "not well-formed";
    r.stoppedEarly = stoppedEarly;
    return r;
}

}  // namespace

ParseResult parseLatin1Document(TiXmlDocument& document, std::string_view latin1)
{
    return parseLatin1(document, latin1, false);
}

ParseResult parseLatin1Terminated(TiXmlDocument& document, std::string_view latin1)
{
    return parseLatin1(document, latin1, true);
}

std::string xmlReal(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

const char* processingModeText(ProcessingMode mode)
{
    switch (mode) {
    case ProcessingMode::processing: return "process";
    case ProcessingMode::mute: return "mute";
    case ProcessingMode::bypass: return "passthrough";
    }
    return "";
}

ProcessingMode processingModeFromText(const char* text)
{
    if (!text)
        return ProcessingMode::processing;
    if (std::strcmp(text, "mute") == 0)
        return ProcessingMode::mute;
    if (std::strcmp(text, "passthrough") == 0 || std::strcmp(text, "bypass") == 0)
        return ProcessingMode::bypass;
    return ProcessingMode::processing;
}

const char* channelKindText(ChannelKind kind)
{
    switch (kind) {
    case ChannelKind::sample: return "samples";
    case ChannelKind::midi: return "midi";
    case ChannelKind::magnitude: return "magnitudes";
    case ChannelKind::frequency: return "frequencies";
    }
    return "";
}

namespace {
struct NamedKind {
    int32_t kind;
    const char* name;
};
constexpr NamedKind guiKinds[] = {
    {0, "nogui"},  {1, "slider"},      {2, "checkbox"},        {3, "choice"},        {4, "textbox"},
    {5, "textarea"}, {6, "button"},    {10, "label"},          {11, "led"},          {13, "largelabel"},
    {14, "knob"},  {15, "verticalslider"}, {16, "gateled"},    {17, "switchbutton"}, {18, "mediumlabel"},
    {19, "slidernotext"}};
constexpr const char* noteProtections[] = {"none", "all", "lowest", "highest"};
constexpr const char* stealingPriorities[] = {"arbitrary", "quietest", "closest", "oldest", "newest"};
}  // namespace

const char* guiKindText(int32_t kind)
{
    for (const NamedKind& k : guiKinds)
        if (k.kind == kind)
            return k.name;
    return nullptr;
}

int32_t guiKindFromText(const char* text)
{
    if (!text)
        return 0;
    for (const NamedKind& k : guiKinds)
        if (std::strcmp(k.name, text) == 0)
            return k.kind;
    return 0;
}

const char* noteProtectionText(int32_t code)
{
    return code >= 0 && code < 4 ? noteProtections[code] : "";
}

int32_t noteProtectionFromText(const char* text)
{
    if (!text)
        return 0;
    for (int32_t i = 1; i < 4; ++i)
        if (std::strcmp(noteProtections[i], text) == 0)
            return i;
    return 0;
}

const char* stealingPriorityText(int32_t code)
{
    return code >= 0 && code < 5 ? stealingPriorities[code] : "";
}

int32_t stealingPriorityFromText(const char* text)
{
    if (!text)
        return 0;
    for (int32_t i = 1; i < 5; ++i)
        if (std::strcmp(stealingPriorities[i], text) == 0)
            return i;
    return 0;
}

std::string utf8Document(std::string_view document)
{
    if (declaresUtf8(document))
        return std::string(document);
    std::string out = latin1ToUtf8(document);
    if (const auto [at, length] = declaredEncodingAt(out); at != std::string::npos)
        out.replace(at, length, "UTF-8");
    return out;
}

std::string documentFromUtf8(std::string_view utf8)
{
    if (isAscii(utf8) || !isValidUtf8(utf8))
        return std::string(utf8);
    // One that says it is UTF-8 the reader takes as it says.
    if (declaresUtf8(utf8))
        return std::string(utf8);
    std::string out;
    utf8DocumentToLatin1(utf8, out);
    return out;
}

}  // namespace taviro
