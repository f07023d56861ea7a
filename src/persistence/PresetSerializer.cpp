/*
 * Writes a module's presets as an XML document and reads them back, from a file of their own or
 * from a compressed "Presets" block in a layout. One writer makes the text for both forms; the
 * block form then deflates and base64-encodes it, and loading undoes and checks these steps before
 * the module changes. A block not found in the shared cache, like every file, ends in
 * loadPresetsFromElement, which replaces the presets and puts the old ones back if the new ones
 * would be too large to save. The module keeps its last accepted block for later saves.
 */
#include "persistence/PresetSerializer.h"

#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/Modlet.h"
#include "core/UnknownModlet.h"
#include "core/ValueChecks.h"
#include "base/Base64.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "persistence/FileBytes.h"
#include "persistence/LayoutServices.h"
#include "persistence/SerializerSupport.h"
#include "persistence/XmlText.h"

#include <tinyxml.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace taviro {
namespace {

constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// A type comparison, not a cast: the cast walks the module's whole class
// tree and runs for every parameter a layout reads. The placeholder has no
// subclasses.
bool isPlaceholder(Modlet* m) { return m && typeid(*m) == typeid(UnknownModlet); }

// Looks only at the document's direct children and goes by name, so a declaration, a comment or
// another element before the wanted one does no harm.
const TiXmlElement* firstTopLevel(const TiXmlDocument& doc, const char* name)
{
    for (const TiXmlNode* n = doc.FirstChild(); n; n = n->NextSibling())
        if (n->Type() == TiXmlNode::TINYXML_ELEMENT && std::strcmp(n->Value(), name) == 0)
            return n->ToElement();
    return nullptr;
}

// Why a preset file was not read, each with its own message.
enum class FileRefusal { none, tooLarge, unreadable, damaged, notPresets };

// The "ModletPresets" element of the file at path, read into doc, with its
// type; null, with the reason in why (logged), when the file is too large,
// cannot be read, does not parse or holds no preset document for a type.
const TiXmlElement* readPresetsFile(const std::string& path, TiXmlDocument& doc, const char*& type, FileRefusal& why)
{
    // Cleared first, so that a caller may test type alone after a refusal. On success it points
    // into doc and is valid only while doc lives.
    type = nullptr;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // The size is asked before reading so that an oversized file is never loaded into memory and
    // gets its own message. If the size cannot be found, the read below decides and reports the
    // file as unreadable.
    if (!ec && size > PresetSerializer::maxDocumentBytes) {
        LOG_E << "Preset file " << path << " holds " << static_cast<unsigned long long>(size)
              << " bytes, above the limit of " << PresetSerializer::maxDocumentBytes
              << " a preset document may hold; nothing loaded";
        why = FileRefusal::tooLarge;
        return nullptr;
    }
    std::string bytes;
    if (!readFileBytes(path, bytes, PresetSerializer::maxDocumentBytes)) {
        LOG_E << "Preset file " << path << " cannot be read; nothing loaded";
        why = FileRefusal::unreadable;
        return nullptr;
    }
    const ParseResult parsed = parseLatin1Document(doc, bytes);
    if (parsed.error || parsed.stoppedEarly) {
        // A truncated or damaged file loads nothing: half of a preset list
        // would look like a whole one.
        LOG_E << "Preset file " << path << " is damaged (" << parsed.message << "); nothing loaded";
        why = FileRefusal::damaged;
        return nullptr;
    }
    const TiXmlElement* root = firstTopLevel(doc, "ModletPresets");
    type = root ? root->Attribute("type") : nullptr;
    if (!type) {
        LOG_E << "Preset file " << path << (root ? " names no module type" : " holds no ModletPresets document")
              << "; nothing loaded";
        why = FileRefusal::notPresets;
        return nullptr;
    }
    why = FileRefusal::none;
    return root;
}

// Turns a refusal into the message box text, with the path on a second line. A new FileRefusal
// value needs its own case here, since text has no default wording.
void sayRefusal(FileRefusal why, const std::string& path)
{
    const char* text = nullptr;
    switch (why) {
    case FileRefusal::none: return;
    case FileRefusal::tooLarge: text = "The preset file is too large and was not loaded"; break;
    case FileRefusal::unreadable: text = "The preset file cannot be read and was not loaded"; break;
    case FileRefusal::damaged: text = "The preset file is damaged and was not loaded"; break;
    case FileRefusal::notPresets: text = "The file holds no presets and was not loaded"; break;
    }
    layoutServices::showUserMessage(tr(text) + "\n" + path, 0);
}

// The module's presets held aside while a load replaces them: put back as
// they were unless the load keeps what it read.
class ReplacedPresets {
public:
    // The module has no presets from here on: the load adds its own from index 0. Every way out
    // without keep(), an early return or an exception included, runs the destructor and brings the
    // old list back.
    explicit ReplacedPresets(Modlet* module) : module_(module), aside_(module->takePresets()) {}
    ~ReplacedPresets()
    {
        if (!kept_)
            module_->restorePresets(std::move(aside_));
    }
    ReplacedPresets(const ReplacedPresets&) = delete;
    ReplacedPresets& operator=(const ReplacedPresets&) = delete;
    void keep() { kept_ = true; }

private:
    Modlet* module_;
    PresetsAside aside_;
    bool kept_ = false;
};

// The text of the element's first child node, empty without one.
const char* firstChildText(const TiXmlElement* e)
{
    // Only the first child counts: when a comment or an element comes before the text, the result
    // is empty.
    const TiXmlNode* n = e->FirstChild();
    return n && n->ToText() ? n->Value() : "";
}

// A real attribute of a preset parameter: absent 0; unreadable logged and
// replaced by the parameter's default (0 without a parameter).
double presetReal(const TiXmlElement* e, const char* name, const char* what, Parameter* p, double (Parameter::*fallback)() const,
                  const char* missingParameterText)
{
    // An absent attribute is not an error and gives 0 without a log line, while a present but
    // unreadable one gives the parameter's default. So a missing userMin reads as 0, and
    // userMin="abc" as whatever getDefaultUserMin returns.
    const char* text = e->Attribute(name);
    if (!text)
        return 0.0;
    double v = 0.0;
    if (TStringToDouble(text, v))
        return v;
    LOG_E << "PresetSerializer " << what << " can't read data";
    if (p)
        return (p->*fallback)();
    LOG_E << missingParameterText;
    return 0.0;
}

// A number or integer parameter's preset value, by the rule every text
// takes (readParameterText): a value beyond the range is clamped into it,
// with a line saying so. False, logged, for a value that is not a finite
// number or an integer's beyond 32 bits: the preset then keeps the
// module's own. Other types pass as they are.
bool checkedPresetNumber(const Parameter& p, const Modlet* module, unsigned preset, std::string& value)
{
    if (p.getType() != ParameterType::number && p.getType() != ParameterType::integer)
        return true;
    double v = 0.0;
    bool clamped = false;
    const TextRefusal r = readParameterText(p, value, TextRange::clampToRange, v, clamped);
    if (r != TextRefusal::none) {
        LOG_E << "Preset " << preset << " of " << module->uniqueName() << ": value \"" << value.substr(0, 64)
              << "\" of parameter " << p.getId() << " is " << textRefusalText(r) << "; skipped";
        return false;
    }
    if (clamped) {
        LOG_E << "Preset " << preset << " of " << module->uniqueName() << ": value " << value.substr(0, 64)
              << " of parameter " << p.getId() << " lies outside " << p.getMin() << ".." << p.getMax() << "; " << v
              << " kept";
        // The clamped number replaces the text, because the text is what the preset and the cache
        // store. With a range of 0 to 1, "1.5" becomes "1". Seventeen significant digits are
        // enough for a double to read back unchanged.
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", v);
        value = text;
    }
    return true;
}

// Whether a loaded value is dropped because its parameter is disabled. An isDisabled attribute of
// "0" counts as enabled, and isMutableSaveable overrides the attribute: such a value is taken,
// since the writer has already decided by the snapshot whether to save it.
bool parameterSkipped(Parameter* p)
{
    std::string disabled;
    return p->getAttribute(ParameterAttribute::isDisabled, disabled) && disabled != "0" &&
           !p->hasAttribute(ParameterAttribute::isMutableSaveable);
}

// Kept apart from the start of the document so that WrittenSize can count it before the presets
// are known.
constexpr const char* documentEnd = "</ModletPresets>";

void writeDocumentStart(std::ostream& out, Modlet* module)
{
    out << declaration;
    out << "<ModletPresets xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:noNamespaceSchemaLocation='ModletPresets.xsd' type=\""
        << latinAttr(module->getTypeId()) << "\">\n";
}

// The lines of preset i, as the document holds them.
void writePreset(std::ostream& out, Modlet* module, size_t i, const PresetRecord& preset)
{
    // The id is only the position. The reader does not look at it and numbers presets in document
    // order, so the order of writing is what keeps indices stable.
    out << "\t<Preset id=\"" << i << "\" name=\"" << latinAttr(preset.name) << "\" readonly=\""
        << (preset.isStatic ? "yes" : "no") << "\">\n";
    // A value whose parameter the module does not have now is left out, so the written document
    // can hold fewer values than the preset does.
    for (auto& [id, snapshot] : preset.values) {
        Parameter* p = existingParameter(module, id);
        if (!p)
            continue;
        // Three cases: without isDisabled the value is written; with isDisabled and
        // isMutableSaveable the snapshot's own saveable flag decides, even when isDisabled is "0";
        // otherwise any isDisabled other than "0" leaves the value out.
        std::string disabled;
        if (p->getAttribute(ParameterAttribute::isDisabled, disabled)) {
            if (p->hasAttribute(ParameterAttribute::isMutableSaveable)) {
                if (!snapshot.saveable)
                    continue;
            } else if (disabled != "0") {
                continue;
            }
        }
        std::string value;
        p->snapshotToText(snapshot, value);
        // File names go through a different text conversion than other values. The reader makes
        // the same distinction with the same test, so the two must change together or paths would
        // not come back as they were.
        const bool fileName = p->getType() == ParameterType::text && p->hasAttribute(ParameterAttribute::isFilename);
        // The document has no mark for an unset user range; the parameter's default is written in
        // its place and reads back as an ordinary number.
        const double userMin = snapshot.userMinSet ? snapshot.userMin : p->getDefaultUserMin();
        const double userMax = snapshot.userMaxSet ? snapshot.userMax : p->getDefaultUserMax();
        out << "\t\t<Parameter id=\"" << id << "\" userMin=\"" << xmlReal(userMin) << "\" userMax=\""
            << xmlReal(userMax) << "\" lockedForRandom=\"" << (snapshot.lockedForRandom ? "true" : "false")
            << "\" mutationFactor=\"" << xmlReal(snapshot.mutationFactor) << "\">"
            << (fileName ? latinText(value) : escText(value)) << "</Parameter>\n";
    }
    // Empty values are not written. The reader likewise skips a CustomData element without text,
    // so an empty entry does not survive a save.
    for (auto& [key, value] : preset.customData) {
        if (value.empty())
            continue;
        out << "\t\t<CustomData name=\"" << escAttr(key) << "\">" << escText(value) << "</CustomData>\n";
    }
    out << "\t</Preset>\n";
}

// A stream that only counts what is written to it.
class CountingBuffer : public std::streambuf {
public:
    uint64_t count = 0;

protected:
    // No put area is ever set, so single characters arrive here one by one and strings arrive in
    // xsputn. Between them the two see all output. An end-of-file argument carries no character
    // and is not counted, but still reports success.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<uint64_t>(n);
        return n;
    }
};

// What the writer will make of a module's presets, added up preset by
// preset as they are loaded: a document that was read in a shorter form
// (values left out, characters written escaped) is refused before its
// written form passes the limit, so that no accepted document is too large
// to save.
class WrittenSize {
public:
    // The start and the closing tag are counted at once, so from here on the count is the size of
    // the whole document as it would be written with the presets added so far.
    explicit WrittenSize(Modlet* module) : module_(module), out_(&counter_)
    {
        writeDocumentStart(out_, module);
        counter_.count += std::strlen(documentEnd);
    }
    // False once the document with the module's last preset added passes
    // the limit.
    bool addLast()
    {
        // Only the last preset is written, which keeps the cost of a load proportional to its
        // size. Call it once per preset, after all its values are set: a later change would not be
        // counted. The limit itself is still accepted, as it is in documentFits.
        const std::vector<PresetRecord*>& presets = module_->getPresets();
        if (!presets.empty())
            writePreset(out_, module_, presets.size() - 1, *presets.back());
        return counter_.count <= PresetSerializer::maxDocumentBytes;
    }
    // Says why the load is refused (the presets it replaced come back).
    void refuse(size_t documentPresets) const
    {
        LOG_E << "Presets of " << module_->uniqueName() << " would be saved as more than "
              << PresetSerializer::maxDocumentBytes << " bytes (at preset " << module_->getPresets().size() << " of "
              << documentPresets << "), above the limit of a preset document; refused, the module keeps the presets"
              << " it had";
    }

private:
    Modlet* module_;
    // Declared before out_, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    CountingBuffer counter_;
    std::ostream out_;
};

// Used only for the refusal message, to say how many presets the document holds in all.
size_t countPresets(const TiXmlElement* element)
{
    size_t n = 0;
    for (const TiXmlElement* pe = element->FirstChildElement("Preset"); pe; pe = pe->NextSiblingElement("Preset"))
        ++n;
    return n;
}

// Whether the document of the module's presets fits the limit; logs the
// refusal of what would not be read back.
bool documentFits(Modlet* module, const std::string& document, const char* what)
{
    if (document.size() <= PresetSerializer::maxDocumentBytes)
        return true;
    LOG_E << "Presets of " << module->uniqueName() << " take " << static_cast<unsigned long long>(document.size())
          << " bytes, above the limit of " << PresetSerializer::maxDocumentBytes << " a preset document may hold; "
          << what;
    return false;
}

// A "Presets" element without its indentation and line end.
std::string blockElement(int64_t size, int64_t checkSum, const std::string& text)
{
    // The indentation is left out because the module keeps this string and may write it again at
    // another depth. The size and sum must belong to the text, as the reader checks both against
    // it.
    return "<Presets uSize=\"" + std::to_string(size) + "\" checkSum=\"" + std::to_string(checkSum) + "\">" + text +
           "</Presets>";
}

// Fills the module from a cache entry in place of decoding and parsing. The entry holds values
// already clamped and without those of disabled parameters, so nothing is checked again except the
// written size. That depends on the module as well as the block, and a refusal brings back the old
// presets.
bool replay(const PresetCacheEntry& entry, Modlet* module)
{
    ReplacedPresets replaced(module);
    WrittenSize written(module);
    for (const CachedPreset& cp : entry.presets) {
        // addPreset appends and returns the new number of presets, so one less is the index of the
        // preset just added.
        const unsigned index = module->addPreset(cp.readOnly, false) - 1;
        if (cp.hasName)
            module->renamePreset(index, cp.name);
        for (const CachedParameter& c : cp.parameters)
            module->setPresetParameterRange(index, c.id, existingParameter(module, c.id), c.value,
                                            c.lockedForRandom, c.userMin, c.userMax, c.mutationFactor);
        for (auto& [k, v] : cp.customData)
            module->setPresetCustomData(index, k, v);
        if (!written.addLast()) {
            written.refuse(entry.presets.size());
            return false;
        }
    }
    replaced.keep();
    return true;
}

}  // namespace

Parameter* existingParameter(Modlet* module, int id) { return existingParameter(module, id, isPlaceholder(module)); }

bool isPlaceholderModule(Modlet* module) { return isPlaceholder(module); }

// Looks up a parameter for reading or writing presets; null without a module. Callers that handle
// many ids of one module can work out placeholder once and pass it, which saves the type
// comparison per id.
Parameter* existingParameter(Modlet* module, int id, bool placeholder)
{
    if (!module)
        return nullptr;
    // The qualified name calls the base class's version directly and bypasses any override in the
    // placeholder.
    if (placeholder)
        return module->ParameterSource::getParameter(id);
    return module->getParameter(id);
}

// Compares the block's whole text and not just its sum, so two blocks that share a size and
// checksum are never taken for each other; the cheap numbers come first. The type is the module's,
// since clamping and skipping depend on it. The result points into entries_ and is to be used
// before the cache changes.
const PresetCacheEntry* PresetCache::find(const std::string& typeId, int32_t uSize, int64_t checkSum,
                                          const std::string& text) const
{
    for (const PresetCacheEntry& e : entries_)
        if (e.uSize == uSize && e.checkSum == checkSum && e.typeId == typeId && e.text == text)
            return &e;
    return nullptr;
}

// The cache is shared, but its entries last only until a serializer with caching on ends. If two
// such serializers overlap, the first to go empties it for the other, which then simply decodes
// again.
PresetSerializer::~PresetSerializer()
{
    if (usePresetCache)
        if (PresetCache* cache = PresetCache::getInstance())
            cache->clear();
}

// ---- the preset document ----

void PresetSerializer::writePresets(std::ostream& out, Modlet* module)
{
    // WrittenSize counts these same three pieces, start, presets and end. Anything added to the
    // document here must be counted there too, or a load could accept what a save then refuses.
    writeDocumentStart(out, module);
    const std::vector<PresetRecord*>& presets = module->getPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        writePreset(out, module, i, *presets[i]);
    out << documentEnd;
    out.flush();
}

// Runs the real writer into a counter, so the figure matches the document exactly without holding
// its text in memory.
uint64_t PresetSerializer::writtenSize(Modlet* module)
{
    CountingBuffer counter;
    std::ostream out(&counter);
    writePresets(out, module);
    return counter.count;
}

std::string PresetSerializer::presetDocument(Modlet* module)
{
    std::ostringstream out;
    writePresets(out, module);
    return out.str();
}

bool PresetSerializer::savePresetsToFile(Modlet* module, const std::string& path)
{
    if (!module)
        return false;
    // Made whole first: a file the reader would refuse is never written.
    const std::string document = presetDocument(module);
    if (!documentFits(module, document, std::string("not saved to " + path).c_str()))
        return false;
    // Opening truncates, so it comes after the size check: a refused save leaves an existing file
    // as it was.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(document.data(), static_cast<std::streamsize>(document.size()));
    // Closed before the test because the last buffered bytes are written at this point, and an
    // error in writing them shows only afterwards.
    file.close();
    return !file.fail();
}

bool PresetSerializer::acceptsPresets(const std::string& moduleType, const std::string& documentType)
{
    if (moduleType == documentType)
        return true;
    // One direction only: the mono mixer takes the mixer's presets, but a mixer does not take
    // those of the mono mixer.
    if (moduleType == "com.taviro.MonoMixer8" && documentType == "com.taviro.Mixer")
        return true;
    return sharesPresetFamily(moduleType, documentType);
}

// Matches by substring, so variants that differ in what follows the marker share presets. The
// first family whose marker is in the module's type decides alone.
bool PresetSerializer::sharesPresetFamily(const std::string& moduleType, const std::string& documentType)
{
    struct Family {
        const char* marker;
        const char* accepted[2];
    };
    // The trailing underscore keeps "BasicAudioBuffer2_" from matching a "BasicAudioBuffer2Ex_"
    // type, so each has its own row, and both rows accept both. A null fills the unused second
    // place of a row.
    static constexpr Family families[] = {
        {"com.taviro.BasicAudioBuffer2_", {"com.taviro.BasicAudioBuffer2_", "com.taviro.BasicAudioBuffer2Ex_"}},
        {"com.taviro.BasicAudioBuffer2Ex_", {"com.taviro.BasicAudioBuffer2_", "com.taviro.BasicAudioBuffer2Ex_"}},
        {"com.taviro.ValueList", {"com.taviro.ValueList", nullptr}},
        {"com.taviro.GraphicalTriggeredEnvelope", {"com.taviro.GraphicalTriggeredEnvelope", nullptr}},
        {"com.taviro.AudioFileOutput_", {"com.taviro.AudioFileOutput_", nullptr}},
        {"com.taviro.AudioFileInput_", {"com.taviro.AudioFileInput_", nullptr}},
    };
    for (const Family& f : families) {
        if (moduleType.find(f.marker) == std::string::npos)
            continue;
        for (const char* a : f.accepted)
            if (a && documentType.find(a) != std::string::npos)
                return true;
        return false;
    }
    return false;
}

// Reads and parses the whole file just to learn its type. Refusals are logged but not shown to the
// user, and the module is not changed.
bool PresetSerializer::presetsBelongsToModlet(Modlet* module, const std::string& path)
{
    LOG_I << "PresetSerializer::presetsBelongsToModlet " << path;
    bool result = false;
    if (module) {
        TiXmlDocument doc;
        const char* type = nullptr;
        FileRefusal why = FileRefusal::none;
        readPresetsFile(path, doc, type, why);
        result = type && acceptsPresets(module->getTypeId(), type);
    }
    LOG_I << "PresetSerializer::presetsBelongsToModlet " << path << " done!";
    return result;
}

bool PresetSerializer::loadPresetsFromFile(Modlet* module, const std::string& path)
{
    LOG_I << "PresetSerializer::loadPresetsFromFile " << path;
    bool loaded = false;
    if (module) {
        TiXmlDocument doc;
        const char* type = nullptr;
        FileRefusal why = FileRefusal::none;
        const TiXmlElement* root = readPresetsFile(path, doc, type, why);
        if (!root) {
            sayRefusal(why, path);
        } else if (!acceptsPresets(module->getTypeId(), type)) {
            LOG_E << "Preset file " << path << " is for " << type << ", not for " << module->uniqueName() << " ("
                  << module->getTypeId() << "); nothing loaded";
            layoutServices::showUserMessage(tr("Presets are not for this type of modlet"), 0);
        } else {
            const bool cached = usePresetCache;
            usePresetCache = false;  // file loads neither use nor fill the cache
            // The zeros and the empty text would only be the cache key, which is unused with the
            // cache off.
            loaded = loadPresetsFromElement(root, module, module->getTypeId(), 0, 0, {});
            usePresetCache = cached;
            // The block kept from before stands for other presets now.
            if (loaded)
                module->setLastPresetsBlock({});
            // The element is present and has the right name by now, so the only reason left for a
            // false result is the size limit, which is what the message says.
            if (!loaded)
                layoutServices::showUserMessage(
                    tr("The presets of this file would be too large to save and were not loaded") + "\n" + path, 0);
        }
    }
    LOG_I << "PresetSerializer::loadPresetsFromFile " << path << " done!";
    return loaded;
}

// Replaces all the module's presets with those of the element. An element without any Preset is
// valid and leaves the module with an empty list. The type, size, sum and block text serve only to
// key the cache entry.
bool PresetSerializer::loadPresetsFromElement(const TiXmlElement* element, Modlet* module, const std::string& typeId,
                                              int32_t size, int64_t checkSum, const std::string& blockText)
{
    if (!element || !module || std::strcmp(element->Value(), "ModletPresets") != 0)
        return false;
    ReplacedPresets replaced(module);
    WrittenSize written(module);
    PresetCacheEntry entry;
    for (const TiXmlElement* pe = element->FirstChildElement("Preset"); pe; pe = pe->NextSiblingElement("Preset")) {
        CachedPreset cached;
        const char* readonly = pe->Attribute("readonly");
        cached.readOnly = readonly && std::strcmp(readonly, "yes") == 0;
        const unsigned index = module->addPreset(cached.readOnly, false) - 1;
        if (const char* name = pe->Attribute("name")) {
            cached.name = name;
            cached.hasName = true;
            module->renamePreset(index, cached.name);
        }
        for (const TiXmlElement* c = pe->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (std::strcmp(c->Value(), "CustomData") == 0) {
                const char* key = c->Attribute("name");
                const TiXmlNode* content = c->FirstChild();
                if (!key || !content || !content->ToText())
                    continue;
                const std::string k = rawBytes(key);
                const std::string v = rawBytes(content->Value());
                module->setPresetCustomData(index, k, v);
                cached.customData[k] = v;
            } else if (std::strcmp(c->Value(), "Parameter") == 0) {
                int64_t id = 0;
                if (!integerAttribute(c, "id", minInt32, maxInt32, id, "preset value skipped"))
                    continue;
                CachedParameter cp;
                cp.id = static_cast<int32_t>(id);
                // May be null for an id the module does not know. The value is then passed on
                // unchecked, as text, with a null parameter.
                Parameter* p = existingParameter(module, cp.id);
                const char* parsed = firstChildText(c);
                const bool fileName =
                    p && p->getType() == ParameterType::text && p->hasAttribute(ParameterAttribute::isFilename);
                cp.value = fileName ? std::string(parsed) : rawBytes(parsed);
                // Runs before the value is stored or cached, because it may rewrite cp.value with
                // the clamped number. A refused value drops only this parameter; the rest of the
                // preset still loads.
                if (p && !checkedPresetNumber(*p, module, index, cp.value))
                    continue;
                cp.userMin = presetReal(c, "userMin", "uMin", p, &Parameter::getDefaultUserMin, "and not param!");
                cp.userMax = presetReal(c, "userMax", "uMax", p, &Parameter::getDefaultUserMax, "and no param!");
                const char* locked = c->Attribute("lockedForRandom");
                cp.lockedForRandom = locked && std::strcmp(locked, "true") == 0;
                cp.mutationFactor = presetReal(c, "mutationFactor", "mutationFactor", p,
                                               &Parameter::getDefaultMutationFactor, "and no param!");
                if (p && parameterSkipped(p))
                    continue;
                module->setPresetParameterRange(index, cp.id, p, cp.value, cp.lockedForRandom, cp.userMin,
                                                cp.userMax, cp.mutationFactor);
                // Only values that reached the module are recorded, which is why replay needs no
                // checks of its own. The move empties cp, so it has to follow the call above.
                cached.parameters.push_back(std::move(cp));
            }
        }
        // Checked after each preset, so an oversized document stops at the preset that passes the
        // limit. Returning here lets the destructor of replaced restore the old list.
        if (!written.addLast()) {
            written.refuse(countPresets(element));
            return false;
        }
        if (usePresetCache)
            entry.presets.push_back(std::move(cached));
    }
    // Reached only when every preset fitted, so a refused document never gets into the cache.
    if (usePresetCache) {
        entry.typeId = typeId;
        entry.uSize = size;
        entry.checkSum = checkSum;
        entry.text = blockText;
        if (PresetCache* cache = PresetCache::getInstance())
            cache->add(std::move(entry));
    }
    replaced.keep();
    return true;
}

// ---- the compressed block ----

void PresetSerializer::savePresetsToStreamCompressed(std::ostream& out, Modlet* module, int depth)
{
    if (!module || module->getPresets().empty())
        return;
    // The presets are written out afresh at each save; the kept block is used only when this text
    // is over the limit.
    std::string data = presetDocument(module);
    if (data.empty())
        return;
    const std::string indent(static_cast<size_t>(depth), '\t');
    // Grown past the limit since they were accepted (values or names stored
    // at this save): the block accepted before is written again rather than
    // none, so that no preset is lost.
    if (!module->lastPresetsBlock().empty() &&
        !documentFits(module, data, "the block they were last read from or saved as is written again; their "
                                    "changes since are not saved")) {
        out << indent << module->lastPresetsBlock() << "\n";
        out.flush();
        return;
    }
    // Can refuse only when the module has no kept block, since the case with one has already
    // returned.
    if (!documentFits(module, data, "their block is left out of the layout"))
        return;
    // Readers parse the inflated block as a NUL-terminated text of uSize
    // bytes: the NUL takes the place of the final '>'.
    data.back() = '\0';
    // The worst case for this input. compress then lowers the variable to the bytes really used,
    // and only those are encoded.
    uLongf compressedLength = compressBound(static_cast<uLong>(data.size()));
    std::vector<Bytef> compressed(compressedLength);
    const int rc = compress(compressed.data(), &compressedLength, reinterpret_cast<const Bytef*>(data.data()),
                            static_cast<uLong>(data.size()));
    if (rc != Z_OK) {
        LOG_E << "PresetSerializer::savePresetsToStreamCompressed compress error: " << rc;
        return;
    }
    std::string text;
    const int64_t sum = base64Encode(reinterpret_cast<const char*>(compressed.data()), compressedLength, text);
    // The size counts the NUL: a document of 1000 bytes is stored with uSize 1000, as 999
    // characters and the NUL.
    std::string block = blockElement(static_cast<int64_t>(data.size()), sum, text);
    out << indent << block << "\n";
    out.flush();
    // Kept only after a successful compression, for a later save that outgrows the limit.
    module->setLastPresetsBlock(std::move(block));
}

// Each step guards the next: the numbers are read, the size limited, the cache asked, then the
// text decoded, its sum compared, inflated, parsed and matched by type. A failure at any of them
// returns with the module's presets untouched.
void PresetSerializer::loadPresetsCompressed(const TiXmlElement* element, Modlet* module)
{
    if (!element || !module || std::strcmp(element->Value(), "Presets") != 0)
        return;
    const char* sizeText = element->Attribute("uSize");
    const char* sumText = element->Attribute("checkSum");
    // An absent attribute leaves its zero. Without uSize the block therefore stops at the zero
    // test below, and without checkSum it passes only if the decoded sum is 0.
    int64_t size = 0, checkSum = 0;
    if ((sizeText && readStrictInteger(sizeText, 0, INT64_MAX, size) != NumberRead::ok) ||
        (sumText && readStrictInteger(sumText, INT64_MIN, INT64_MAX, checkSum) != NumberRead::ok)) {
        LOG_E << "Presets block of " << module->uniqueName() << ": uSize or checkSum is not a number; refused";
        return;
    }
    // Tested before the buffer for the inflated text is allocated, as the size comes from the
    // layout.
    if (static_cast<unsigned long long>(size) > maxDocumentBytes) {
        LOG_E << "Presets block of " << module->uniqueName() << " announces " << size << " bytes, above the limit of "
              << maxDocumentBytes << " a preset document may hold; refused";
        return;
    }
    const std::string text = rawBytes(firstChildText(element));
    const auto uSize = static_cast<int32_t>(size);
    if (usePresetCache) {
        if (PresetCache* cache = PresetCache::getInstance()) {
            // A hit skips the type test as well: the entry was made for the same module type,
            // after that test had passed.
            if (const PresetCacheEntry* hit = cache->find(module->getTypeId(), uSize, checkSum, text)) {
                if (replay(*hit, module))
                    module->setLastPresetsBlock(blockElement(size, checkSum, text));
                // Returns even if replay refused, since decoding the same block would meet the
                // same size limit.
                return;
            }
        }
    }
    if (text.empty() || size == 0) {
        LOG_E << "Presets block of " << module->uniqueName() << (text.empty() ? " holds no text" : " has uSize 0")
              << "; skipped";
        return;
    }
    std::vector<char> decoded(base64DecodedCapacity(text.size()) + 10);
    size_t decodedLength = 0;
    size_t sum = 0;
    base64Decode(text, &decodedLength, &sum, decoded.data());
    if (static_cast<int64_t>(sum) != checkSum) {
        LOG_E << "Presets checksum mismatch for " << module->uniqueName();
        return;
    }
    // Not cleared: zlib writes only what it inflates, so a block that
    // announces more than it holds costs no more than what it holds.
    const std::unique_ptr<char[]> inflated(new char[static_cast<size_t>(size)]);
    // Goes in as the room available and comes back as the bytes produced. A block that inflates to
    // more than its uSize does not fit and ends in the error below.
    uLongf inflatedLength = static_cast<uLongf>(size);
    const int rc = uncompress(reinterpret_cast<Bytef*>(inflated.get()), &inflatedLength,
                              reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uLong>(decodedLength));
    if (rc != Z_OK) {
        LOG_E << "Presets of " << module->uniqueName() << " do not decompress (zlib " << rc << ")";
        return;
    }
    // The text ends at the first NUL and never beyond the inflated bytes.
    const size_t length = strnlen(inflated.get(), inflatedLength);
    TiXmlDocument doc;
    const ParseResult parsed = parseLatin1Document(doc, std::string_view(inflated.get(), length));
    // The block's document ends where its last byte was (a NUL, as the
    // format stores it), so the closing tag is cut by design; what XML does
    // not allow still refuses it.
    if (parsed.stoppedEarly) {
        LOG_E << "Presets block of " << module->uniqueName() << " does not inflate to XML (" << parsed.message
              << "); skipped";
        return;
    }
    const TiXmlElement* root = firstTopLevel(doc, "ModletPresets");
    const char* type = root ? root->Attribute("type") : nullptr;
    if (!root || !type) {
        LOG_E << "Presets block of " << module->uniqueName()
              << (root ? " names no module type" : " holds no ModletPresets document") << "; skipped";
        return;
    }
    if (acceptsPresets(module->getTypeId(), type)) {
        // The block is remembered only together with the presets it produced. After a refusal the
        // module still has its old presets and the block that goes with them.
        if (loadPresetsFromElement(root, module, module->getTypeId(), uSize, checkSum, text))
            module->setLastPresetsBlock(blockElement(size, checkSum, text));
        return;
    }
    ModuleKinds* kinds = layoutServices::moduleKinds();
    // A mismatch is only logged for a placeholder or a hosted VST2 module; any other module brings
    // up a message. Without installed kinds no module counts as hosted.
    if (!isPlaceholder(module) && !(kinds && kinds->isHostedVST2(module)))
        layoutServices::showUserMessage(tr("Presets are not for this type of modlet"), 0);
    else
        LOG_I << "Presets block of " << module->uniqueName() << " is for " << type << "; skipped";
}

// ---- services ----

bool PresetFiles::savePresetsToFile(Modlet* module, const std::string& path)
{
    return PresetSerializer::savePresetsToFile(module, path);
}

bool PresetFiles::loadPresetsFromFile(Modlet* module, const std::string& path)
{
    PresetSerializer serializer;
    return serializer.loadPresetsFromFile(module, path);
}

// Measures the written form, not the memory used. A missing module has nothing to refuse and
// counts as savable. why is set only on false and has no subject, so the caller puts the name in
// front.
bool PresetFiles::presetsSavable(Modlet* module, std::string& why)
{
    if (!module)
        return true;
    const uint64_t size = PresetSerializer::writtenSize(module);
    if (size <= PresetSerializer::maxDocumentBytes)
        return true;
    why = "would be saved as " + std::to_string(size) + " bytes, above the limit of " +
          std::to_string(PresetSerializer::maxDocumentBytes) + " a preset document may hold";
    return false;
}

void PresetFiles::install()
{
    // Static, because the services keep a pointer to it after this function returns. Installing
    // again passes the same object.
    static PresetFiles files;
    services::setPresetFiles(&files);
}

// Loads the presets shipped or saved as the default for the module's type and selects the first.
// False means that none were found or loaded, or that the file held no presets.
bool loadDefaultPresets(Modlet* module)
{
    if (!module || !module->hasFlags(ModletFlags::presets))
        return false;
    const std::string& type = module->getTypeId();
    // The type names a file: it must stay a plain file name.
    if (type.empty() || type.find('/') != std::string::npos || type[0] == '.')
        return false;
    // For "com.taviro.Mixer" this is "/default/com.taviro.Mixer.mprs". It is tried under the
    // presets folder first, then under "presets" in the application's base directory.
    const std::string name = "/default/" + type + ".mprs";
    std::string path = getPresetsFolder() + name;
    if (!fileExists(path)) {
        std::string base;
        readConfigString("Application.baseDir", base);
        path = base + "/presets" + name;
        // An empty base would make the path start at the root of the file system, so it is refused
        // before the file is looked for.
        if (base.empty() || !fileExists(path))
            return false;
    }
    PresetSerializer serializer;
    if (!serializer.loadPresetsFromFile(module, path))
        return false;
    module->finishLoad();
    if (module->getPresets().empty())
        return false;
    // Comes after the test for an empty list, so that number 0 names an existing preset.
    if (Parameter* number = module->getParameter(ModletParameterId::presetNumber)) {
        module->setParameter(number, 0);
        module->fireParameterUpdate(number, true);
    }
    return true;
}

}  // namespace taviro
