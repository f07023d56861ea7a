/*
 * Saves the presets of modules and reads them back, to pin down what PresetSerializer writes and
 * what it refuses. A module's presets become one XML document, which goes to a file as it is or,
 * compressed with zlib and coded in base64, into a Presets element that carries the size and a
 * byte sum. Reading takes the opposite way, and the tests alter single stages of it: the sum, the
 * announced size, the type, a parameter's text or the length. Modules come from make() and share
 * the fixture's services and context. The later tests work with documents of about 64 MB, right at
 * maxDocumentBytes, and some of them depend on a block saved or read earlier in the same test.
 */
#include "persistence/PresetSerializer.h"
#include "persistence/XmlText.h"
#include "persistence/support/PersistenceFixtures.h"

#include "base/Base64.h"

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <zlib.h>

#include <cstdio>
#include <regex>
#include <fstream>
#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

// GoogleTest builds a new fixture for each test, so dialog messages and the context do not carry
// over between tests. Members are built in the order they are declared and destroyed in reverse,
// so services outlives context. Modules are given the address of context; as locals of a test body
// they are gone before the fixture is.
struct PresetFixture : ::testing::Test {
    FakeServices services;
    LayoutContext context;

    // The module starts without presets. Tests that expect a refused block to leave getPresets()
    // empty rely on that.
    std::unique_ptr<SettingsModule> make()
    {
        auto m = std::make_unique<SettingsModule>();
        m->init(&context, context.getDSPInfo());
        return m;
    }

    // Two presets: "Bright & \"warm\"" and a read-only one with a
    // non-Latin-1 name, a file name with an accent and custom data.
    std::unique_ptr<SettingsModule> withPresets()
    {
        auto m = make();
        // addPreset records the parameter values the module has at that moment, so the order of
        // these calls decides what each preset holds. What is set up to the first addPreset goes
        // into preset 0, and the later changes to parameters 0 and 2 reach only preset 1.
        // Parameters 1 and 3 are not touched in between, so both presets hold the path and -4.
        m->setParameter(m->getParameter(0), 12.5);
        m->setParameter(m->getParameter(1), std::string("/media/caf\xC3\xA9.wav"));
        m->setParameter(m->getParameter(3), -4);
        m->getParameter(0)->setUserMin(2.0);
        m->addPreset(false, false);
        m->renamePreset(0, "Bright & \"warm\"");
        m->setPresetCustomData(0, "colour", "red;green");
        m->setParameter(m->getParameter(0), 0.5);
        m->setParameter(m->getParameter(2), true);
        // The first argument makes the preset read-only; it shows as isStatic once the file is
        // read back.
        m->addPreset(true, false);
        m->renamePreset(1, "\xE6\x97\xA5 night");
        return m;
    }

    // Reads a preset document into m, as a preset file is read.
    static void read(Modlet* m, const std::string& document)
    {
        // The document needs a root element: RootElement() gives null without one, and the result
        // is passed on unchecked.
        TiXmlDocument doc;
        parseLatin1Document(doc, document);
        PresetSerializer reader;
        reader.loadPresetsFromElement(doc.RootElement(), m, m->getTypeId(), 0, 0, {});
    }

    // The block starts with two tabs for the indent of 2. The result is an empty string when the
    // serializer writes no block, as it does for a module over the size limit that has no earlier
    // block to fall back on.
    static std::string block(Modlet* m)
    {
        std::ostringstream out;
        PresetSerializer::savePresetsToStreamCompressed(out, m, 2);
        return out.str();
    }
};

// The returned element belongs to doc, so doc has to live as long as the element is used. Text
// without a Presets element at the top level gives null.
const TiXmlElement* parseBlock(TiXmlDocument& doc, const std::string& text)
{
    parseLatin1Document(doc, text);
    return doc.FirstChildElement("Presets");
}

}  // namespace

TEST_F(PresetFixture, PresetFileMatchesTheGoldenFileAndReadsBack)
{
    auto m = withPresets();
    const std::string document = PresetSerializer::presetDocument(m.get());
    EXPECT_EQ(document, golden("presets.mprs", document));
    EXPECT_EQ(xmllint(document), 0);

    const std::string path = temporaryPath("settings.mprs");
    ASSERT_TRUE(PresetSerializer::savePresetsToFile(m.get(), path));
    EXPECT_EQ(readAll(path), document);

    auto copy = make();
    EXPECT_TRUE(PresetSerializer::presetsBelongsToModlet(copy.get(), path));
    PresetSerializer reader;
    ASSERT_TRUE(reader.loadPresetsFromFile(copy.get(), path));
    ASSERT_EQ(copy->getPresets().size(), 2u);
    EXPECT_EQ(copy->getPresets()[1]->name, "\xE6\x97\xA5 night");
    EXPECT_TRUE(copy->getPresets()[1]->isStatic);
    EXPECT_EQ(copy->getPresets()[0]->values.at(1).stringValue, "/media/caf\xC3\xA9.wav");
    // Writing the copy again and comparing whole documents also covers the fields that are not
    // checked one by one above, such as the user minimum, the custom data and the boolean
    // parameter.
    EXPECT_EQ(PresetSerializer::presetDocument(copy.get()), document);
}

TEST_F(PresetFixture, CompressedBlockHoldsTheDocumentWithItsLastByteAsNul)
{
    auto m = withPresets();
    const std::string document = PresetSerializer::presetDocument(m.get());
    const std::string text = block(m.get());
    ASSERT_EQ(text.substr(0, 2), "\t\t");
    TiXmlDocument doc;
    const TiXmlElement* e = parseBlock(doc, text);
    ASSERT_NE(e, nullptr);
    // uSize counts the bytes before compression, including the last one that the block replaces
    // with NUL.
    EXPECT_EQ(std::stoul(e->Attribute("uSize")), document.size());

    // Decode with zlib directly and compare with the document.
    const std::string b64 = e->GetText();
    std::vector<char> compressed(base64DecodedCapacity(b64.size()) + 10);
    size_t length = 0, sum = 0;
    base64Decode(b64, &length, &sum, compressed.data());
    // The sum takes bytes as signed: 0x78 and 0x9C add up to 120 - 100 = 20, not 276. The cast to
    // signed char keeps this the same on platforms where plain char is unsigned, and it is why a
    // checkSum can be negative.
    int64_t expectedSum = 0;
    for (size_t i = 0; i < length; ++i)
        expectedSum += static_cast<signed char>(compressed[i]);
    EXPECT_EQ(std::to_string(expectedSum), e->Attribute("checkSum"));
    // The buffer has exactly the size of the document. uncompress takes the capacity in
    // inflatedLength and returns the number of bytes written there, and it does not return Z_OK if
    // the data needs more room, so Z_OK also proves that the block holds nothing beyond uSize.
    std::vector<char> inflated(document.size());
    uLongf inflatedLength = inflated.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedLength,
                         reinterpret_cast<const Bytef*>(compressed.data()), length),
              Z_OK);
    std::string expected = document;
    expected.back() = '\0';
    EXPECT_EQ(std::string(inflated.data(), inflatedLength), expected);

    auto copy = make();
    PresetSerializer reader;
    reader.loadPresetsCompressed(e, copy.get());
    EXPECT_EQ(PresetSerializer::presetDocument(copy.get()), document);
}

TEST_F(PresetFixture, BlockWithNegativeSumReadsBackAndAlteredBlockIsRejected)
{
    // Find presets whose compressed bytes sum to a negative number.
    auto m = make();
    std::string text;
    // The name changes the compressed bytes and with them the sum, so the loop tries names until
    // one gives a minus sign. clearPresets keeps the new preset at index 0, where renamePreset
    // expects it. If no name of the 200 fits, the assertion after the loop stops the test, since
    // the rest would prove nothing.
    for (int i = 0; i < 200; ++i) {
        m->clearPresets();
        m->addPreset(false, false);
        m->renamePreset(0, "Preset variant " + std::to_string(i * 7919));
        text = block(m.get());
        if (text.find("checkSum=\"-") != std::string::npos)
            break;
    }
    ASSERT_NE(text.find("checkSum=\"-"), std::string::npos);
    {
        TiXmlDocument doc;
        auto copy = make();
        PresetSerializer reader;
        reader.loadPresetsCompressed(parseBlock(doc, text), copy.get());
        ASSERT_EQ(copy->getPresets().size(), 1u);
        EXPECT_EQ(copy->getPresets()[0]->name, m->getPresets()[0]->name);
    }
    // One base64 character changed.
    const size_t at = text.find("\">") + 5;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    LogCapture log;
    TiXmlDocument doc;
    auto copy = make();
    PresetSerializer reader;
    reader.loadPresetsCompressed(parseBlock(doc, text), copy.get());
    EXPECT_TRUE(copy->getPresets().empty());
    EXPECT_TRUE(log.contains("Presets checksum mismatch for " + copy->uniqueName()));
}

TEST_F(PresetFixture, BlocksThatAnnounceTooMuchOrDoNotInflateAreRefused)
{
    auto m = withPresets();
    std::string text = block(m.get());
    // 4294967295 is the largest unsigned 32-bit number and far above maxDocumentBytes, while 10 is
    // less than the block really inflates to. The sum stays correct in both, so it is the size
    // that has to get them refused.
    const std::string huge = std::regex_replace(text, std::regex("uSize=\"[0-9]+\""), "uSize=\"4294967295\"");
    const std::string small = std::regex_replace(text, std::regex("uSize=\"[0-9]+\""), "uSize=\"10\"");
    for (const std::string& t : {huge, small}) {
        LogCapture log;
        TiXmlDocument doc;
        auto copy = make();
        PresetSerializer reader;
        reader.loadPresetsCompressed(parseBlock(doc, t), copy.get());
        EXPECT_TRUE(copy->getPresets().empty());
        EXPECT_GE(log.count("E:"), 1u);
    }
}

TEST(PresetAcceptance, TypesAndFamilies)
{
    // The module is the type that would receive the presets, the document the type they were saved
    // from. The relation has a direction: MonoMixer8 takes presets of Mixer, but Mixer takes none
    // of MonoMixer8. A common beginning is not enough either, as Gain and Gain2 show.
    struct Case {
        const char* module;
        const char* document;
        bool accepted;
    } cases[] = {
        {"com.taviro.Gain", "com.taviro.Gain", true},
        {"com.taviro.Gain", "com.taviro.Gain2", false},
        {"com.taviro.MonoMixer8", "com.taviro.Mixer", true},
        {"com.taviro.Mixer", "com.taviro.MonoMixer8", false},
        {"com.taviro.BasicAudioBuffer2_4", "com.taviro.BasicAudioBuffer2Ex_8", true},
        {"com.taviro.BasicAudioBuffer2Ex_8", "com.taviro.BasicAudioBuffer2_2", true},
        {"com.taviro.ValueList2", "com.taviro.ValueList", true},
        {"com.taviro.GraphicalTriggeredEnvelopeSynced", "com.taviro.GraphicalTriggeredEnvelope", true},
        {"com.taviro.AudioFileOutput_8", "com.taviro.AudioFileOutput_2", true},
        {"com.taviro.AudioFileInput_2", "com.taviro.AudioFileOutput_2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PresetSerializer::acceptsPresets(c.module, c.document), c.accepted) << c.module << " " << c.document;
}

TEST_F(PresetFixture, CacheServesOnlyBlocksWithTheSameContent)
{
    auto m = withPresets();
    const std::string text = block(m.get());
    TiXmlDocument doc;
    const TiXmlElement* e = parseBlock(doc, text);
    const auto uSize = static_cast<int32_t>(std::stol(e->Attribute("uSize")));
    const int64_t sum = std::stoll(e->Attribute("checkSum"));

    // The cache is one instance shared by the whole process, so the sizes expected below count on
    // it being empty at this point.
    PresetCache* cache = PresetCache::getInstance();
    {
        // The inner scope matters: the reader's destruction at its end is what empties the cache,
        // and the size is checked right after it.
        PresetSerializer reader;
        reader.usePresetCache = true;
        // Another block with the same type, size and sum but other text.
        PresetCacheEntry impostor;
        // The entry agrees with the real block in everything but the text, and it is in the cache
        // before the first load. A lookup that compared only type, size and sum would give the
        // first module a preset called Impostor.
        impostor.typeId = m->getTypeId();
        impostor.uSize = uSize;
        impostor.checkSum = sum;
        impostor.text = "another block";
        impostor.presets.push_back(CachedPreset{"Impostor", true, false, {}, {}});
        cache->add(impostor);

        auto first = make();
        reader.loadPresetsCompressed(e, first.get());
        ASSERT_EQ(first->getPresets().size(), 2u);
        EXPECT_EQ(first->getPresets()[0]->name, "Bright & \"warm\"");
        // One entry is the impostor, the other the block just read. The second load must leave the
        // count at 2, which shows that it found the entry instead of adding another.
        EXPECT_EQ(cache->size(), 2u);

        // The same block again is replayed from the cache.
        auto second = make();
        reader.loadPresetsCompressed(e, second.get());
        EXPECT_EQ(cache->size(), 2u);
        EXPECT_EQ(PresetSerializer::presetDocument(second.get()), PresetSerializer::presetDocument(first.get()));
    }
    EXPECT_EQ(cache->size(), 0u) << "the serializer that used the cache empties it";
}

TEST_F(PresetFixture, ReaderDefaultsAndParametersLeftOut)
{
    auto m = make();
    // This preset is replaced by the load, not added to: one preset exists before and one after.
    m->addPreset(false, false);
    // The attributes try out what the reader does with odd input: TRUE in capitals does not count
    // as true, a mutationFactor that is no number falls back to the parameter's default with a log
    // line, a parameter id the module does not have is dropped, and custom data without text is
    // not stored.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletPresets type=\"com.taviro.ptest.SettingsModule\">\n"
        "\t<Preset id=\"0\" name=\"P\" readonly=\"no\">\n"
        "\t\t<Parameter id=\"0\" userMax=\"50\" lockedForRandom=\"TRUE\" mutationFactor=\"x\">7.5</Parameter>\n"
        "\t\t<Parameter id=\"99\" userMin=\"1\">3</Parameter>\n"
        "\t\t<CustomData name=\"empty\"></CustomData>\n"
        "\t</Preset>\n</ModletPresets>";
    TiXmlDocument doc;
    parseLatin1Document(doc, document);
    LogCapture log;
    PresetSerializer reader;
    reader.loadPresetsFromElement(doc.RootElement(), m.get(), m->getTypeId(), 0, 0, {});
    ASSERT_EQ(m->getPresets().size(), 1u);
    const ParameterSnapshot& s = m->getPresets()[0]->values.at(0);
    EXPECT_DOUBLE_EQ(s.numberValue, 7.5);
    EXPECT_DOUBLE_EQ(s.userMin, 0.0) << "a missing userMin reads as 0";
    EXPECT_DOUBLE_EQ(s.userMax, 50.0);
    EXPECT_FALSE(s.lockedForRandom);
    EXPECT_DOUBLE_EQ(s.mutationFactor, m->getParameter(0)->getDefaultMutationFactor());
    EXPECT_TRUE(log.contains("PresetSerializer mutationFactor can't read data"));
    EXPECT_EQ(m->getPresets()[0]->values.count(99), 0u);
    EXPECT_TRUE(m->getPresets()[0]->customData.empty());

    // A disabled parameter stays out of saved presets unless it may be
    // saved and its snapshot says so.
    m->getParameter(3)->setAttribute(ParameterAttribute::isDisabled, "1");
    EXPECT_EQ(PresetSerializer::presetDocument(m.get()).find("<Parameter id=\"3\""), std::string::npos);
    m->getParameter(3)->setAttribute(ParameterAttribute::isMutableSaveable, "1");
    EXPECT_NE(PresetSerializer::presetDocument(m.get()).find("<Parameter id=\"3\""), std::string::npos);
}

// A preset's values are text: they take the same check as a layout's, a
// number clamped to its range, one that is no finite number (or an integer
// beyond 32 bits) refused with a line, the value then the module's own.
TEST_F(PresetFixture, PresetValuesAreClampedOrRefusedAsLayoutValuesAre)
{
    auto m = make();
    // -4 is what a refused text for parameter 3 has to fall back to. Parameter 0 keeps its initial
    // 0.5 for the same purpose.
    m->setParameter(m->getParameter(3), -4);
    m->addPreset(false, false);
    struct Case {
        const char *level, *steps;
        double wantLevel;
        int32_t wantSteps;
    };
    // The numbers sit at the edges. 4294967296 is 2 to the power of 32 and would become 0 if cut
    // to 32 bits, and -2147483649 is one below the smallest 32-bit integer; both must give -4
    // instead. 1e30 is a finite double and is clamped to 100, while 1e400 is beyond what a double
    // can hold and is refused. 11 is a valid integer and is clamped to 10.
    const Case cases[] = {
        {"1e30", "4294967296", 100.0, -4}, {"-1e30", "-2147483649", 0.0, -4}, {"1e400", "1e30", 0.5, -4},
        {"nan", "11", 0.5, 10},            {"", "", 0.5, -4},                {"7.5", "3", 7.5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.steps);
        const std::string document =
            std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                        "<ModletPresets type=\"com.taviro.ptest.SettingsModule\">\n"
                        "\t<Preset id=\"0\" name=\"P\" readonly=\"no\">\n\t\t<Parameter id=\"0\">") +
            c.level + "</Parameter>\n\t\t<Parameter id=\"3\">" + c.steps +
            "</Parameter>\n\t</Preset>\n</ModletPresets>";
        LogCapture log;
        // The same module goes through all the cases, and each load replaces the preset of the
        // case before. After 100 and 0 the third case still expects 0.5, so a refused value comes
        // from the module's current parameter and not from the preset that was replaced.
        read(m.get(), document);
        ASSERT_EQ(m->getPresets().size(), 1u);
        const auto& values = m->getPresets()[0]->values;
        EXPECT_EQ(values.at(0).numberValue, c.wantLevel);
        EXPECT_EQ(values.at(3).intValue, c.wantSteps);
        // 0.5 and -4 serve as the mark of a refused value. This works because no case gives them
        // as valid input; a new case that did would wrongly be expected to log a skipped line.
        if (c.wantLevel == 0.5 || c.wantSteps == -4) {
            EXPECT_TRUE(log.contains("; skipped"));
        }
    }
}

TEST_F(PresetFixture, WrongTypeIsRefusedWithTheMessage)
{
    // The block is well formed and has a correct checksum, so the type named in it is the only
    // ground for refusing it.
    auto gain = std::make_unique<GainSum>();
    gain->init(&context, context.getDSPInfo());
    gain->addPreset(false, false);
    const std::string text = block(gain.get());
    TiXmlDocument doc;
    auto m = make();
    m->addPreset(false, false);
    PresetSerializer reader;
    reader.loadPresetsCompressed(parseBlock(doc, text), m.get());
    EXPECT_EQ(m->getPresets().size(), 1u) << "presets stay as they were";
    ASSERT_EQ(services.dialogs.messages.size(), 1u);
    EXPECT_EQ(services.dialogs.messages[0].first, "Presets are not for this type of modlet");
}

// A block of any inflated text, with a matching checksum; uSize as given
// (-1: the text's length).
std::string blockOf(const std::string& inflated, long long uSize = -1)
{
    // compressBound gives the largest size the compressed data can have, so compress has enough
    // room. It replaces length with the size really used, and only that many bytes are encoded and
    // summed.
    uLongf length = compressBound(static_cast<uLong>(inflated.size()));
    std::vector<Bytef> compressed(length);
    compress(compressed.data(), &length, reinterpret_cast<const Bytef*>(inflated.data()),
             static_cast<uLong>(inflated.size()));
    std::string text;
    const int64_t sum = base64Encode(reinterpret_cast<const char*>(compressed.data()), length, text);
    // Only a negative uSize stands for the real length, so 0 can be announced as such. Unlike the
    // serializer's own blocks, the text keeps its last byte here instead of a NUL; the reader
    // takes both forms.
    return "<Presets uSize=\"" + std::to_string(uSize < 0 ? static_cast<long long>(inflated.size()) : uSize) +
           "\" checkSum=\"" + std::to_string(sum) + "\">" + text + "</Presets>";
}

TEST_F(PresetFixture, SkippedBlocksSayWhatTheySkippedAndWhyOnce)
{
    const std::string good = PresetSerializer::presetDocument(withPresets().get());
    struct Case {
        std::string block, why;
    };
    // Except for the empty element, the blocks carry the sum of their real bytes, so the checksum
    // does not hide the reason that is looked for. The last case does name a type, but under
    // another root element, and it is the root that gets reported.
    const Case cases[] = {
        {blockOf(good, 0), "has uSize 0"},
        {"<Presets uSize=\"12\" checkSum=\"0\"></Presets>", "holds no text"},
        {blockOf("\x01\x02\x03 not a document <<<"), "holds no ModletPresets document"},
        {blockOf("<ModletPresets><Preset id=\"0\" name=\"a\"/></ModletPresets>"), "names no module type"},
        {blockOf("<Banks type=\"com.taviro.Settings\"><Preset id=\"0\"/></Banks>"), "holds no ModletPresets document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LogCapture log;
        TiXmlDocument doc;
        auto m = make();
        m->addPreset(false, false);
        PresetSerializer reader;
        reader.loadPresetsCompressed(parseBlock(doc, c.block), m.get());
        EXPECT_EQ(m->getPresets().size(), 1u) << "presets stay as they were";
        // Exactly one line may name the module's block. A second report of the same failure from
        // another level of the reader would break this.
        EXPECT_EQ(log.count("Presets block of " + m->uniqueName()), 1u);
        EXPECT_TRUE(log.contains(c.why));
    }
}

TEST_F(PresetFixture, PresetValuesAreReadStrictlyAndKeptInsideTheParametersRange)
{
    // Parameter 0 is a number from 0 to 100, parameter 3 an integer from -10 to 10.
    auto m = make();
    m->addPreset(false, false);
    // 1e999 is too large for a double and is refused, 250 is a valid integer and is clamped to 10,
    // and the id 2x must not be taken for parameter 2 because it starts with a digit.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletPresets type=\"com.taviro.ptest.SettingsModule\">\n"
        "\t<Preset id=\"0\" name=\"P\" readonly=\"no\">\n"
        "\t\t<Parameter id=\"0\">1e999</Parameter>\n"
        "\t\t<Parameter id=\"3\">250</Parameter>\n"
        "\t\t<Parameter id=\"2x\">1</Parameter>\n"
        "\t</Preset>\n</ModletPresets>";
    TiXmlDocument doc;
    // A syntax error would end the reading for another reason, so the document has to parse before
    // the log lines about its values mean anything.
    ASSERT_FALSE(parseLatin1Document(doc, document).error);
    const double before = m->getPresets()[0]->values.at(0).numberValue;
    LogCapture log;
    PresetSerializer reader;
    reader.loadPresetsFromElement(doc.RootElement(), m.get(), m->getTypeId(), 0, 0, {});
    ASSERT_EQ(m->getPresets().size(), 1u);
    const PresetRecord& p = *m->getPresets()[0];
    EXPECT_DOUBLE_EQ(p.values.at(0).numberValue, before) << "1e999 is no number and leaves the value as it was";
    EXPECT_EQ(p.values.at(3).intValue, 10) << "an integer beyond the range is clamped into it";
    EXPECT_TRUE(log.contains("out of range; skipped"));
    EXPECT_TRUE(log.contains("lies outside -10..10; 10 kept"));
    EXPECT_TRUE(log.contains("id=\"2x\" is not a number"));
}

TEST_F(PresetFixture, ATruncatedPresetFileLoadsNothingAndSaysSo)
{
    auto m = withPresets();
    const std::string document = PresetSerializer::presetDocument(m.get());
    const std::string path = temporaryPath("truncated.mprs");
    {
        std::ofstream out(path, std::ios::binary);
        // Two thirds of the document end before its closing tags. The stream closes at the end of
        // the inner block, which puts the bytes into the file before the reader opens it.
        out << document.substr(0, document.size() * 2 / 3);
    }
    auto copy = make();
    copy->addPreset(false, false);
    copy->renamePreset(0, "mine");
    services.dialogs.messages.clear();
    PresetSerializer reader;
    EXPECT_FALSE(reader.loadPresetsFromFile(copy.get(), path));
    ASSERT_EQ(copy->getPresets().size(), 1u);
    EXPECT_EQ(copy->getPresets()[0]->name, "mine");
    ASSERT_FALSE(services.dialogs.messages.empty());
    // rfind with position 0 matches only at the start, so this checks how the message begins and
    // leaves open what follows.
    EXPECT_EQ(services.dialogs.messages.back().first.rfind("The preset file is damaged and was not loaded", 0), 0u);
}

namespace {

// A module with one preset whose document is exactly `bytes` long: the
// preset holds a custom data value of that many 'x' less the rest.
void sizeDocument(Modlet* m, size_t bytes)
{
    // Setting one x first also replaces a longer value from an earlier call, so a module can be
    // sized again. If the document then has 500 bytes, rest is 499, and a wanted size of 2000
    // needs 1501 times x. Preset 0 has to exist, and bytes has to be larger than rest, because the
    // unsigned subtraction would otherwise wrap round to a huge length.
    m->setPresetCustomData(0, "bulk", "x");
    const size_t rest = PresetSerializer::presetDocument(m).size() - 1;
    m->setPresetCustomData(0, "bulk", std::string(bytes - rest, 'x'));
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

// What the writer makes up to the limit is read back; one byte more is
// neither written (the block and the file are left out, with a line) nor
// read (refused before anything is stored, with a line).
TEST_F(PresetFixture, DocumentsUpToTheLimitRoundTripAndOneByteMoreIsNeitherWrittenNorRead)
{
    // The limit is 67108864 bytes, 64 times 1024 times 1024. Expected log lines here and in later
    // tests spell this number out, so they have to change together with the constant.
    constexpr size_t limit = PresetSerializer::maxDocumentBytes;
    auto m = make();
    m->addPreset(false, false);
    m->renamePreset(0, "big");

    sizeDocument(m.get(), limit);
    const size_t bulk = m->getPresets()[0]->customData.at("bulk").size();
    {
        const std::string text = block(m.get());
        TiXmlDocument doc;
        const TiXmlElement* e = parseBlock(doc, text);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::stoull(e->Attribute("uSize")), limit);
        auto copy = make();
        PresetSerializer reader;
        reader.loadPresetsCompressed(e, copy.get());
        ASSERT_EQ(copy->getPresets().size(), 1u);
        EXPECT_EQ(copy->getPresets()[0]->name, "big");
        EXPECT_EQ(copy->getPresets()[0]->customData.at("bulk").size(), bulk);
    }

    // A module never saved nor read before (one that was writes its block
    // of then again: ASaveNeverLeavesOutABlockItAcceptedBefore).
    auto large = make();
    large->addPreset(false, false);
    large->renamePreset(0, "big");
    sizeDocument(large.get(), limit + 1);
    const std::string document = PresetSerializer::presetDocument(large.get());
    ASSERT_EQ(document.size(), limit + 1);
    const std::string path = temporaryPath("over.mprs");
    {
        LogCapture log;
        EXPECT_EQ(block(large.get()), "");
        EXPECT_FALSE(PresetSerializer::savePresetsToFile(large.get(), path));
        EXPECT_FALSE(fileExists(path));
        // The line is expected twice, once from the attempt to write the block and once from the
        // attempt to write the file.
        EXPECT_EQ(log.count("Presets of " + large->uniqueName() + " take 67108865 bytes, above the limit of 67108864"),
                  2u);
    }
    // The same document from elsewhere: a block and a file.
    {
        // The unnamed stream is destroyed at the end of the statement, so the file is complete
        // before it is read below.
        std::ofstream(path, std::ios::binary) << document;
    }
    const std::string over = blockOf(document);
    services.dialogs.messages.clear();
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "block");
        auto copy = make();
        copy->addPreset(false, false);
        copy->renamePreset(0, "mine");
        LogCapture log;
        PresetSerializer reader;
        if (fromFile) {
            EXPECT_FALSE(reader.loadPresetsFromFile(copy.get(), path));
            EXPECT_TRUE(log.contains("Preset file " + path + " holds 67108865 bytes, above the limit of 67108864"));
            // The messages were cleared before the loop and the block is tried first, so exactly
            // one message here also shows that refusing the block opened no dialog.
            ASSERT_EQ(services.dialogs.messages.size(), 1u);
            EXPECT_EQ(services.dialogs.messages[0].first.rfind("The preset file is too large and was not loaded", 0), 0u);
        } else {
            TiXmlDocument doc;
            reader.loadPresetsCompressed(parseBlock(doc, over), copy.get());
            EXPECT_TRUE(log.contains("Presets block of " + copy->uniqueName() +
                                     " announces 67108865 bytes, above the limit of 67108864"));
        }
        ASSERT_EQ(copy->getPresets().size(), 1u) << "refused before anything was stored";
        EXPECT_EQ(copy->getPresets()[0]->name, "mine");
    }
    std::remove(path.c_str());
}

// A document may be read in a shorter form than the writer gives it (here
// quotation marks the reader takes bare and the writer escapes, six bytes
// each): it is accepted only when its saved form fits the limit too, and a
// refused one leaves the module's own presets as they were.
TEST_F(PresetFixture, ADocumentIsAcceptedOnlyWhenItsSavedFormFitsTheLimit)
{
    constexpr size_t limit = PresetSerializer::maxDocumentBytes;
    auto sizer = make();
    sizer->addPreset(false, false);
    sizer->renamePreset(0, "P");
    sizer->setPresetCustomData(0, "quotes", "\"");
    // Every byte of the written document but the one escaped quotation mark.
    const size_t rest = PresetSerializer::presetDocument(sizer.get()).size() - 6;
    struct Case {
        const char* name;
        size_t quotes;
        bool accepted;
    };
    // The division rounds down to the largest number of quotation marks that still fits. With a
    // rest of 300 bytes it gives 11184760, and the saved form takes 300 + 6 * 11184760 = 67108860
    // bytes, 4 below the limit. One more mark makes it 67108866, which is 2 above.
    const Case cases[] = {
        {"saved form up to the limit", (limit - rest) / 6, true},
        {"saved form past the limit", (limit - rest) / 6 + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ModletPresets type=\"" +
                                     sizer->getTypeId() + "\">\n\t<Preset name=\"P\"><CustomData name=\"quotes\">" +
                                     std::string(c.quotes, '"') + "</CustomData></Preset>\n</ModletPresets>";
        // Each quotation mark takes one byte here and six when saved, so this document stays far
        // below the limit. A refusal can then only come from the size of the saved form, not from
        // the size of what is read.
        ASSERT_LT(document.size(), limit / 5);
        const std::string path = temporaryPath("quotes.mprs");
        {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << document;
        }
        const std::string text = blockOf(document);
        // Refused from a block and from a file alike; accepted, what is
        // saved reads back the same.
        for (const bool fromFile : c.accepted ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
            SCOPED_TRACE(fromFile ? "file" : "block");
            auto copy = make();
            copy->addPreset(false, false);
            copy->renamePreset(0, "mine");
            LogCapture log;
            services.dialogs.messages.clear();
            PresetSerializer reader;
            TiXmlDocument doc;
            // The result of loadPresetsCompressed is dropped by the comma operator. Whether the
            // block was taken is seen from the first preset, which is no longer called mine after
            // a successful load.
            const bool loaded = fromFile ? reader.loadPresetsFromFile(copy.get(), path)
                                         : (reader.loadPresetsCompressed(parseBlock(doc, text), copy.get()),
                                            !copy->getPresets().empty() && copy->getPresets()[0]->name != "mine");
            EXPECT_EQ(loaded, c.accepted);
            if (!c.accepted) {
                ASSERT_EQ(copy->getPresets().size(), 1u);
                EXPECT_EQ(copy->getPresets()[0]->name, "mine");
                EXPECT_TRUE(copy->getPresets()[0]->customData.empty());
                EXPECT_TRUE(log.contains("Presets of " + copy->uniqueName() + " would be saved as more than 67108864 bytes"));
                // Only the file shows a message to the user; a refused block is reported in the
                // log alone.
                EXPECT_EQ(services.dialogs.messages.size(), fromFile ? 1u : 0u);
                continue;
            }
            const std::string again = block(copy.get());
            TiXmlDocument reread;
            const TiXmlElement* e = parseBlock(reread, again);
            ASSERT_NE(e, nullptr);
            const size_t saved = std::stoull(e->Attribute("uSize"));
            EXPECT_LE(saved, limit);
            // Rounding down leaves at most 5 bytes unused, so the saved size has to lie between
            // limit - 5 and limit. Anything lower would mean that the bytes were counted wrongly.
            EXPECT_GT(saved, limit - 6);
            auto last = make();
            reader.loadPresetsCompressed(e, last.get());
            ASSERT_EQ(last->getPresets().size(), 1u);
            // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both
            // values on a failure, each more than eleven million characters long.
            EXPECT_TRUE(last->getPresets()[0]->customData.at("quotes") == std::string(c.quotes, '"'));
        }
        std::remove(path.c_str());
    }
}

namespace {

// The presenter is set as a plain function pointer, which cannot carry any state, so the messages
// are collected in a variable outside the fixture. It survives from one use to the next and has to
// be cleared before each.
std::vector<std::string> shownMessages;
void recordMessage(const std::string& text, int) { shownMessages.push_back(text); }

// A bank of `count` presets whose document is `bytes` long: preset 0 holds
// a custom data value that makes up the rest.
void sizeBank(Modlet* m, size_t count, size_t bytes)
{
    // Only the presets still needed to reach count are added, and a bank that has more keeps them.
    // The size is set afterwards because every added preset makes the document longer.
    for (size_t i = m->getPresets().size(); i < count; ++i)
        m->addPreset(false, false);
    sizeDocument(m, bytes);
}

std::vector<std::string> presetNames(Modlet* m)
{
    std::vector<std::string> names;
    for (const PresetRecord* p : m->getPresets())
        names.push_back(p->name);
    return names;
}

// A bank of 50 presets just under the limit saved from `saved` (which keeps
// the block it was saved as) and read from that block into `read` (which
// keeps the block it was read from); the block.
std::string bankWithItsBlock(Modlet* saved, Modlet* read)
{
    // The 2 bytes left free are part of the later numbers: a name made 9 bytes longer takes the
    // document to limit + 7.
    sizeBank(saved, 50, PresetSerializer::maxDocumentBytes - 2);
    const std::string block = PresetFixture::block(saved);
    TiXmlDocument doc;
    PresetSerializer reader;
    reader.loadPresetsCompressed(parseBlock(doc, block), read);
    return block;
}

}  // namespace

// A bank at the limit: the add that would carry it past is refused with
// its message and changes nothing, and the saved state holds every preset
// it held before; the add that just fits is taken.
TEST_F(PresetFixture, AnAddThatWouldCarryABankPastTheLimitIsRefusedAndChangesNothing)
{
    constexpr size_t limit = PresetSerializer::maxDocumentBytes;
    constexpr size_t count = 2000;
    PresetFiles::install();
    services::setMessagePresenter(&recordMessage);
    // What one added preset adds to the written document of such a bank.
    size_t added = 0;
    {
        // The size of one added preset is measured on a smaller bank with the same number of
        // presets. The new preset then gets the same position in both banks, and an id written
        // with as many digits takes as many bytes.
        auto small = make();
        sizeBank(small.get(), count, 4000000);
        const uint64_t before = PresetSerializer::writtenSize(small.get());
        small->executeCommand("MDL_preset_add", "Added");
        ASSERT_EQ(small->getPresets().size(), count + 1);
        added = PresetSerializer::writtenSize(small.get()) - before;
    }
    for (const bool fits : {false, true}) {
        SCOPED_TRACE(fits ? "just fits" : "one byte over");
        auto m = make();
        // If an added preset takes 1500 bytes, the bank starts at 67107364 bytes and the add
        // brings it to exactly 67108864, which is allowed. With one byte more at the start it
        // would reach 67108865, the size the log line names.
        sizeBank(m.get(), count, limit - added + (fits ? 0 : 1));
        const std::vector<std::string> names = presetNames(m.get());
        const std::string bulk = m->getPresets()[0]->customData.at("bulk");
        shownMessages.clear();
        LogCapture log;
        m->executeCommand("MDL_preset_add", "Added");
        if (fits) {
            EXPECT_EQ(m->getPresets().size(), count + 1);
            EXPECT_EQ(PresetSerializer::writtenSize(m.get()), limit);
            EXPECT_TRUE(shownMessages.empty());
            continue;
        }
        EXPECT_EQ(presetNames(m.get()), names);
        EXPECT_EQ(m->getCurrentPreset(), -1);
        EXPECT_EQ(log.count("preset_add refused for " + m->uniqueName() + ": its presets would be saved as " +
                            std::to_string(limit + 1) + " bytes, above the limit of 67108864"),
                  1u);
        ASSERT_EQ(shownMessages.size(), 1u);
        EXPECT_EQ(shownMessages[0], "The presets would be too large to save: nothing was added");
        // The saved state holds every preset.
        const std::string text = block(m.get());
        TiXmlDocument doc;
        const TiXmlElement* e = parseBlock(doc, text);
        ASSERT_NE(e, nullptr);
        auto copy = make();
        PresetSerializer reader;
        reader.loadPresetsCompressed(e, copy.get());
        EXPECT_EQ(presetNames(copy.get()), names);
        EXPECT_TRUE(copy->getPresets()[0]->customData.at("bulk") == bulk);
    }
    // Both settings were made outside the fixture, whose destruction does not undo them, so they
    // are set back to null here.
    services::setMessagePresenter(nullptr);
    services::setPresetFiles(nullptr);
}

// A bank accepted at the limit that grows past it afterwards (a longer
// name, values stored at the save): the save writes the block it last read
// or wrote again, never none.
TEST_F(PresetFixture, ASaveNeverLeavesOutABlockItAcceptedBefore)
{
    constexpr size_t limit = PresetSerializer::maxDocumentBytes;
    auto m = make();
    auto read = make();
    const std::string saved = bankWithItsBlock(m.get(), read.get());
    ASSERT_NE(saved, "");
    const std::vector<std::string> names = presetNames(m.get());
    ASSERT_EQ(presetNames(read.get()), names);
    for (Modlet* grown : {m.get(), read.get()}) {
        SCOPED_TRACE(grown == m.get() ? "saved before" : "read from a block");
        // The addition is 9 bytes long, which turns limit - 2 into the limit + 7 expected in the
        // log.
        grown->renamePreset(7, names[7] + " and more");
        ASSERT_GT(PresetSerializer::writtenSize(grown), limit);
        LogCapture log;
        // The result is the earlier block character for character, so it still holds the old name
        // of preset 7. Both ways of getting a block, saving and reading, have to keep it for this.
        EXPECT_EQ(block(grown), saved);
        EXPECT_EQ(log.count("Presets of " + grown->uniqueName() + " take " + std::to_string(limit + 7) +
                            " bytes, above the limit of 67108864 a preset document may hold; the block they were "
                            "last read from or saved as is written again"),
                  1u);
    }
    // Never saved nor read: nothing to write again, left out as before.
    auto fresh = make();
    sizeBank(fresh.get(), 50, limit + 1);
    LogCapture log;
    EXPECT_EQ(block(fresh.get()), "");
    EXPECT_TRUE(log.contains("their block is left out of the layout"));
}

// A preset file loaded over a bank that has a block (saved, or read from
// one) replaces what that block stood for: grown past the limit after the
// load, the bank's save writes no block, never the one from before the
// load, whose presets the user replaced.
TEST_F(PresetFixture, AFileLoadedOverASavedBankLeavesTheBlockFromBeforeTheLoadOutOfLaterSaves)
{
    constexpr size_t limit = PresetSerializer::maxDocumentBytes;
    auto small = make();
    small->addPreset(false, false);
    small->renamePreset(0, "from the file");
    const std::string file = temporaryPath("replacing.mprs");
    ASSERT_TRUE(PresetSerializer::savePresetsToFile(small.get(), file));

    auto saved = make();
    auto read = make();
    ASSERT_NE(bankWithItsBlock(saved.get(), read.get()), "");
    ASSERT_EQ(read->getPresets().size(), 50u);
    PresetSerializer reader;
    for (Modlet* m : {saved.get(), read.get()}) {
        SCOPED_TRACE(m == saved.get() ? "saved before" : "read from a block");
        ASSERT_TRUE(reader.loadPresetsFromFile(m, file));
        ASSERT_EQ(presetNames(m), std::vector<std::string>{"from the file"});
        // The load left one preset, so this adds 49 and grows the bank to one byte past the limit.
        // Only now does the save need something to fall back on, and the block from before the
        // load must no longer be there.
        sizeBank(m, 50, limit + 1);
        LogCapture log;
        EXPECT_EQ(block(m), "") << "the block from before the load was written";
        EXPECT_TRUE(log.contains("their block is left out of the layout"));
    }
    std::remove(file.c_str());
}
