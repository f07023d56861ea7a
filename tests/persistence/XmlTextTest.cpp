#include "persistence/SerializerBase.h"
#include "persistence/XmlText.h"
#include "persistence/support/PersistenceFixtures.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sstream>

using namespace taviro;
using namespace taviro::test;

TEST(XmlText, EscapesTheFourSpecialCharactersAndNothingElse)
{
    struct Case {
        const char* in;
        const char* content;
        const char* attribute;
    } cases[] = {
        {"a<b&c\"d>e", "a&lt;b&amp;c&quot;d&gt;e", "a&lt;b&amp;c&quot;d&gt;e"},
        {"it's", "it's", "it's"},
        {"", "", ""},
        {"x\ty\nz", "x\ty\nz", "x&#9;y&#10;z"},
        {"cr\r", "cr&#13;", "cr&#13;"},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},  // bytes of UTF-8 pass unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escText(c.in), c.content) << c.in;
        EXPECT_EQ(escAttr(c.in), c.attribute) << c.in;
    }
    std::string dest = "ab";
    SerializerBase::escapeXML(dest, "x");
    EXPECT_EQ(dest, "abx");
    std::ostringstream out;
    SerializerBase::escapeXML(out, "<&>");
    EXPECT_EQ(out.str(), "&lt;&amp;&gt;");
}

TEST(XmlText, Latin1ConversionUsesReferencesForWhatLatin1CannotHold)
{
    // é is one Latin-1 byte; the euro sign and CJK become references.
    EXPECT_EQ(latinAttr("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(latinAttr("\xE2\x82\xAC 5 & \xE6\x97\xA5"), "&#8364; 5 &amp; &#26085;");
    // A byte that is not UTF-8 is kept as it is.
    EXPECT_EQ(latinAttr("a\xFF"), "a\xFF");

    std::string latin;
    SerializerBase::toLatin1(latin, "caf\xC3\xA9");
    EXPECT_EQ(latin, "caf\xE9");
    SerializerBase::toLatin1(latin, "\xE2\x82\xAC");
    EXPECT_EQ(latin, "\xE2\x82\xAC") << "unrepresentable text comes back whole";
    std::string back;
    SerializerBase::fromLatin1(back, "caf\xE9");
    EXPECT_EQ(back, "caf\xC3\xA9");
    SerializerBase::fromLatin1(back, "plain");
    EXPECT_EQ(back, "plain");
}

// A document goes out as UTF-8 (to the clipboard) and comes back as the
// bytes it was; UTF-8 written elsewhere comes back with what ISO-8859-1
// cannot hold as references, and text that is not UTF-8 as it is.
TEST(XmlText, ADocumentGoesOutAsUtf8AndComesBackAsItsBytes)
{
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte += static_cast<char>(b);
    const std::string out = latin1ToUtf8(everyByte);
    EXPECT_TRUE(isValidUtf8(out));
    EXPECT_EQ(documentFromUtf8(out), everyByte);
    EXPECT_EQ(latin1ToUtf8("<Modlet displayName=\"G\xE4in\"/>"), "<Modlet displayName=\"G\xC3\xA4in\"/>");
    const struct {
        const char* utf8;
        const char* document;
    } cases[] = {
        {"<a n=\"G\xC3\xA4in\"/>", "<a n=\"G\xE4in\"/>"},
        {"<a n=\"\xE2\x82\xAC\"/>", "<a n=\"&#8364;\"/>"},
        {"<a n=\"G\xE4in\"/>", "<a n=\"G\xE4in\"/>"},  // not UTF-8: taken as it is
        // Says it is UTF-8: the reader takes it so.
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a n=\"G\xC3\xA4in\"/>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a n=\"G\xC3\xA4in\"/>"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(documentFromUtf8(c.utf8), c.document) << c.utf8;
}

// A document as the clipboard carries it says it is UTF-8, so a reader
// that trusts the declaration (xmllint) reads every character as written,
// and the document comes back to the reader as what was written; as do
// the form older copies put there (UTF-8 declared ISO-8859-1) and the
// ISO-8859-1 form. A document that says nothing stays without a word.
TEST(XmlText, TheClipboardsFormOfADocumentDeclaresItsEncoding)
{
    const std::string name = "G\xC3\xA4in \xE2\x82\xAC" "5";
    const std::string body = "<ModletSelection><Modlet id=\"A\" displayName=\"" + latinAttr(name) + "\"/></ModletSelection>\n";
    const std::string document = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") + body;
    const std::string out = utf8Document(document);
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << out;
    EXPECT_TRUE(isValidUtf8(out));
    EXPECT_EQ(xmllintXPath(out, "string(//Modlet/@displayName)"), name);
    EXPECT_EQ(utf8Document(out), out) << "said once";
    EXPECT_EQ(utf8Document(body), latin1ToUtf8(body)) << "no declaration, none made";
    const struct {
        const char* form;
        std::string text;
    } forms[] = {
        {"ours", documentFromUtf8(out)},
        {"an older copy's", documentFromUtf8(latin1ToUtf8(document))},
        {"ISO-8859-1", document},
    };
    for (const auto& f : forms) {
        TiXmlDocument doc;
        ASSERT_FALSE(parseLatin1Document(doc, f.text).error) << f.form;
        const TiXmlElement* m = doc.RootElement() ? doc.RootElement()->FirstChildElement("Modlet") : nullptr;
        ASSERT_NE(m, nullptr) << f.form;
        EXPECT_EQ(std::string(m->Attribute("displayName")), name) << f.form;
    }
}

TEST(XmlText, ConvertedAndByteForByteFieldsReadBackAsWritten)
{
    // A converted field with Latin-1 and non-Latin-1 text, and a raw field
    // holding UTF-8 bytes, written into an ISO-8859-1 document.
    const std::string converted = "Caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC\tend";
    const std::string rawField = "Zo\xC3\xAB";
    const std::string document = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a name=\"") +
                                 latinAttr(converted) + "\" author=\"" + escAttr(rawField) + "\">" +
                                 latinText(converted) + "</a>";
    TiXmlDocument doc;
    ASSERT_FALSE(parseLatin1Document(doc, document).error);
    const TiXmlElement* a = doc.RootElement();
    EXPECT_EQ(std::string(a->Attribute("name")), converted);
    EXPECT_EQ(rawBytes(a->Attribute("author")), rawField);
    EXPECT_EQ(std::string(a->GetText()), converted);

    // A conforming parser sees the same characters, tabs in attributes included.
    EXPECT_EQ(xmllint(document), 0);
    EXPECT_EQ(xmllintXPath(document, "string(/a/@name)"), converted);
}

TEST(XmlText, NumbersAndEnumerationNames)
{
    const std::pair<double, const char*> reals[] = {{1.0, "1"},     {0.25, "0.25"}, {-1.0, "-1"},   {1234567.0, "1.23457e+06"},
                                                    {1e-5, "1e-05"}, {0.1, "0.1"},   {20000, "20000"}, {1000000, "1e+06"}};
    for (auto& [v, text] : reals)
        EXPECT_EQ(xmlReal(v), text);
    EXPECT_EQ(processingModeFromText("bypass"), ProcessingMode::bypass);
    EXPECT_EQ(processingModeFromText("passthrough"), ProcessingMode::bypass);
    EXPECT_EQ(processingModeFromText("Mute"), ProcessingMode::processing);
    EXPECT_STREQ(processingModeText(ProcessingMode::bypass), "passthrough");
    EXPECT_EQ(guiKindFromText("knob"), 14);
    EXPECT_EQ(guiKindFromText("unknown"), 0);
    EXPECT_EQ(guiKindText(7), nullptr);
    EXPECT_EQ(guiKindText(12), nullptr);
    EXPECT_STREQ(guiKindText(19), "slidernotext");
    EXPECT_EQ(noteProtectionFromText("none"), 0);
    EXPECT_EQ(stealingPriorityFromText("arbitrary"), 0);
    EXPECT_EQ(stealingPriorityFromText("newest"), 4);
}

TEST(XmlText, ByteForByteFieldsKeepTheirBytesWhateverTheyHold)
{
    // UTF-8 beyond Latin-1, Latin-1-range UTF-8, bytes that are not UTF-8
    // and a mix of all three, each written into an ISO-8859-1 document and
    // read back; xmllint must take every document.
    const std::string cases[] = {"\xCE\xA9 path", "\xE4\xB8\xAD", "Stra\xC3\x9F" "e \xCE\xA9", "a\xE9z", "\xF0\x9F\x8E\xB9",
                                 "plain"};
    for (const std::string& field : cases) {
        const std::string document = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a v=\"") +
                                     escAttr(field) + "\">" + escText(field) + "</a>";
        EXPECT_EQ(xmllint(document), 0) << field;
        TiXmlDocument doc;
        ASSERT_FALSE(parseLatin1Document(doc, document).error) << field;
        EXPECT_EQ(rawBytes(doc.RootElement()->Attribute("v")), field);
        EXPECT_EQ(rawBytes(doc.RootElement()->GetText()), field);
    }
    // Another writer's ISO-8859-1 text with a reference around Latin-1
    // characters reads as its characters.
    TiXmlDocument doc;
    ASSERT_FALSE(parseLatin1Document(doc, "<a v=\"caf\xE9 &#937;\"/>").error);
    EXPECT_EQ(rawBytes(doc.RootElement()->Attribute("v")), "caf\xC3\xA9 \xCE\xA9");
}

TEST(XmlText, WritersLeaveOutWhatXmlCannotHold)
{
    EXPECT_EQ(escAttr(std::string("a\x01" "b\x1F" "c", 5)), "abc");
    EXPECT_EQ(latinText(std::string("x\x00y", 3)), "xy");
    EXPECT_EQ(escText("keep\ttab\nand line"), "keep\ttab\nand line");
    EXPECT_EQ(latinAttr("\xEF\xBF\xBF!"), "!");
}

TEST(XmlText, DocumentsXmlDoesNotAllowAreRefusedBeforeAnythingIsBuilt)
{
    // The refusals found before parsing name their fault and its byte, and
    // leave nothing built; the parser's own name what it met.
    const std::string badReference = "a reference to a character XML cannot hold at byte ";
    struct Case {
        const char* why;
        std::string document;
        bool refused;
        std::string message = {};  // before parsing; empty: the parser's own
    } cases[] = {
        {"reference to NUL", "<a v=\"&#0;\"/>", true, badReference + "6"},
        {"reference to a surrogate", "<a>&#xD800;</a>", true, badReference + "3"},
        {"beyond Unicode", "<a>&#x110000;</a>", true, badReference + "3"},
        {"hexadecimal reference with a capital X", "<a>&#X41;</a>", true, badReference + "3"},
        {"capital X in an attribute", "<a v=\"x&#X3A9;\"/>", true, badReference + "7"},
        {"hexadecimal reference without digits", "<a>&#x;</a>", true, badReference + "3"},
        {"huge decimal", "<a>&#99999999999999;</a>", true, "a bare \"&\" at byte 3"},
        {"undefined entity", "<a>&nbsp;</a>", true, "an undefined entity at byte 3"},
        {"bare ampersand", "<a v=\"R&B\"/>", true, "a bare \"&\" at byte 7"},
        {"raw < in an attribute", "<a v=\"1<2\"/>", true, "\"<\" inside an attribute value at byte 7"},
        {"raw < in text", "<a>1 < 2</a>", true},
        {"control byte", std::string("<a v=\"x\x01\"/>"), true, "a control character XML cannot hold at byte 7"},
        {"predefined entities and references", "<a v=\"&amp;&lt;&gt;&quot;&apos;&#937;&#x3A9;\">&#9;</a>", false},
        {"ampersand inside a comment and CDATA", "<!-- R&B --><a><![CDATA[R&B <]]></a>", false},
        {"UTF-8 document", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"\xCE\xA9\"/>", false},
        {"bytes not UTF-8 in a UTF-8 document", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a v=\"\xE9\"/>", true,
         "bytes that are not UTF-8 in a UTF-8 document"},
    };
    for (const Case& c : cases) {
        TiXmlDocument doc;
        const ParseResult r = parseLatin1Document(doc, c.document);
        EXPECT_EQ(r.error, c.refused) << c.why;
        if (c.refused) {
            EXPECT_FALSE(r.message.empty()) << c.why;
        }
        if (!c.message.empty()) {
            EXPECT_EQ(r.message, c.message) << c.why;
            EXPECT_EQ(doc.FirstChild(), nullptr) << c.why << ": nothing is built";
        }
        // xmllint, which we did not write, agrees on each case.
        EXPECT_EQ(xmllint(c.document) != 0, c.refused) << c.why;
    }
    TiXmlDocument doc;
    ASSERT_FALSE(parseLatin1Document(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"\xCE\xA9 \xC3\xA9\"/>").error);
    EXPECT_EQ(std::string(doc.RootElement()->Attribute("v")), "\xCE\xA9 \xC3\xA9");
    // References in a document of plain ASCII name characters beyond it
    // too, in attributes and text, terminated or not.
    for (bool terminated : {false, true}) {
        const std::string ascii = "<a v=\"&#937;&#xE9;&#9;\">&#x3A9;&amp;&#233;</a>";
        TiXmlDocument plain;
        ASSERT_FALSE((terminated ? parseLatin1Terminated(plain, ascii) : parseLatin1Document(plain, ascii)).error);
        EXPECT_EQ(std::string(plain.RootElement()->Attribute("v")), "\xCE\xA9\xC3\xA9\t");
        EXPECT_EQ(std::string(plain.RootElement()->GetText()), "\xCE\xA9&\xC3\xA9");
    }
}

// A document without "&" or control characters can be at fault only by a
// "<" in an attribute value, wherever that value lies; such documents are
// refused with the byte of the first fault, and "<" where XML allows it
// (comments, CDATA, text of other kinds of markup) is no fault.
TEST(XmlText, ALessThanInAnyAttributeValueIsRefusedAtItsByte)
{
    struct Case {
        const char* what;
        std::string document;
        size_t faultAt;  // npos: taken
    } cases[] = {
        {"double quotes", "<a v=\"1<2\"/>", 7},
        {"single quotes", "<a v='1<2'/>", 7},
        {"deep, after a reference", "<a x=\"1\"><b y=\"2\" z='3'><c w=\"4\" v=\"&gt;<\"/></b></a>", 40},
        {"deep, no reference", "<a x=\"1\"><b y=\"2\" z='3'><c w=\"4\" v=\"<\"/></b></a>", 36},
        {"the other quote inside", "<a v='\"<'/>", 7},
        {"after the root", "<a/><b v=\"<\"/>", 10},
        {"after text that stops the parse", "<a/>junk<b v=\"<\"/>", 14},
        {"in a broken tag", "<a v=\"x\" \"<\"/>", 10},
        {"in an end tag", "<a></a v=\"<\">", 10},
        {"in a comment", "<!-- <a v=\"<\"/> --><a/>", std::string::npos},
        {"in CDATA", "<a><![CDATA[<b v=\"<\"/>]]></a>", std::string::npos},
        {"in the declaration", "<?xml version=\"1<0\"?><a/>", std::string::npos},
        {"in other markup", "<!DOCTYPE a \"<\"><a/>", std::string::npos},
        {"escaped", "<a v=\"1&lt;2\"/>", std::string::npos},
        {"a reference elsewhere", "<a w=\"&amp;\"><b v=\"<\"/></a>", 19},
        {"no fault", "<a v=\"1>2\">x</a>", std::string::npos},
    };
    for (const Case& c : cases) {
        for (bool terminated : {false, true}) {
            TiXmlDocument doc;
            const ParseResult r =
                terminated ? parseLatin1Terminated(doc, c.document) : parseLatin1Document(doc, c.document);
            if (c.faultAt == std::string::npos) {
                EXPECT_EQ(r.message.find("inside an attribute value"), std::string::npos) << c.what;
                continue;
            }
            EXPECT_TRUE(r.error) << c.what;
            EXPECT_EQ(r.message, "\"<\" inside an attribute value at byte " + std::to_string(c.faultAt)) << c.what;
            // Nothing of a refused document is kept.
            EXPECT_EQ(doc.FirstChild(), nullptr) << c.what;
        }
    }
}

// Whether a document is read in place (plain ASCII followed by a NUL) or
// through a converted copy, the parser builds the same tree and reports
// the same faults.
TEST(XmlText, ParsingInPlaceBuildsWhatTheConvertedCopyBuilds)
{
    struct Case {
        const char* what;
        std::string document;
    } cases[] = {
        {"plain ASCII", "<a v=\"x &amp; y\">t\n\t<b w=\"&#937;\"/></a>\n"},
        {"ISO-8859-1 bytes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"caf\xE9\">\xFF</a>"},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"\xCE\xA9 \xC3\xA9\"/>"},
        {"declared UTF-8, ASCII only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"1\"/>"},
        {"not well-formed", "<a><b></a>"},
        {"refused before parsing", "<a v=\"R&B\"/>"},
        {"text after the root", "<a/>junk"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // A std::string's bytes are followed by a NUL, as the chunk reader
        // leaves them.
        TiXmlDocument copied, inPlace;
        const ParseResult a = parseLatin1Document(copied, c.document);
        const ParseResult b = parseLatin1Terminated(inPlace, c.document);
        EXPECT_EQ(a.error, b.error) << c.what;
        EXPECT_EQ(a.stoppedEarly, b.stoppedEarly) << c.what;
        EXPECT_EQ(a.message, b.message) << c.what;
        TiXmlPrinter pa, pb;
        copied.Accept(&pa);
        inPlace.Accept(&pb);
        EXPECT_EQ(pa.Str(), pb.Str()) << c.what;
    }
}
