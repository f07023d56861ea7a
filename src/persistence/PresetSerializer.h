#pragma once
// A module's presets as a preset document ("ModletPresets"), written to
// and read from preset files (".mprs") and, compressed, as the "Presets"
// block inside a module's or group's layout element.
//
// The block holds the document zlib-compressed and base64-encoded, with its
// size and a byte sum: uSize is the document's length L, the compressed
// data D is the document with its last byte (the final '>') replaced by a
// NUL, and checkSum is the sum of the compressed bytes taken as signed
// 8-bit values. Readers of the format decompress into a buffer of uSize
// bytes and parse it as a NUL-terminated text, which is why the NUL stands
// in place of the last byte.
//
// One size limit holds for every document, read or written (see
// maxDocumentBytes): readers check it before they store anything, the
// writers never produce more, and a document is accepted only when what
// the writer would make of it fits too, so that whatever was accepted is
// saved and read back.
//
// During one layout load the PresetCache keeps every distinct block it has
// read, so that many modules with identical presets decode, inflate and
// parse it once. GUI thread (or the thread that asks for the host chunk).
#include "core/CoreServices.h"
#include "base/Singleton.h"
#include "persistence/SerializerBase.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

class TiXmlElement;

namespace taviro {

class Modlet;
class Parameter;

struct CachedParameter {
    int32_t id = 0;
    std::string value;
    double userMin = 0.0;
    double userMax = 0.0;
    double mutationFactor = 0.0;
    bool lockedForRandom = false;
};

struct CachedPreset {
    std::string name;
    bool hasName = false;
    bool readOnly = false;
    std::vector<CachedParameter> parameters;
    std::map<std::string, std::string> customData;
};

struct PresetCacheEntry {
    std::string typeId;
    int32_t uSize = 0;
    int64_t checkSum = 0;
    // The block's text: two blocks with the same size and sum but other
    // content are different entries.
    std::string text;
    std::vector<CachedPreset> presets;
};

class PresetCache : public Singleton<PresetCache> {
public:
    // The first entry with that key, or null.
    const PresetCacheEntry* find(const std::string& typeId, int32_t uSize, int64_t checkSum,
                                 const std::string& text) const;
    void add(PresetCacheEntry entry) { entries_.push_back(std::move(entry)); }
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    friend class Singleton<PresetCache>;
    PresetCache() = default;
    std::vector<PresetCacheEntry> entries_;
};

class PresetSerializer : public SerializerBase {
public:
    PresetSerializer() = default;
    // Empties the preset cache when this serializer used it.
    ~PresetSerializer() override;

    // Writes the preset document of the module and flushes.
    static void writePresets(std::ostream& out, Modlet* module);
    // The preset document as text, and its length (counted, not kept).
    static std::string presetDocument(Modlet* module);
    static uint64_t writtenSize(Modlet* module);
    // Creates or truncates the file; false when it could not be written or
    // the document passes maxDocumentBytes (logged; no file is made then).
    // Callers call Modlet::finishSave first.
    static bool savePresetsToFile(Modlet* module, const std::string& path);
    // The file parses, has a "ModletPresets" root with a type, and the
    // module accepts that type. Logs a refusal; shows nothing.
    static bool presetsBelongsToModlet(Modlet* module, const std::string& path);
    // Replaces the module's presets with the file's when the whole file is
    // accepted. Otherwise false, with one line and one message for the
    // reason (too large, unreadable, damaged, no presets, another type, a
    // saved form too large), and the module's presets as they were. A file
    // larger than maxDocumentBytes is refused unread.
    bool loadPresetsFromFile(Modlet* module, const std::string& path);
    // Writes depth tabs and the "Presets" element; nothing when the module
    // has no presets. When its document passes maxDocumentBytes (logged)
    // the block it was last read from or saved as is written again, and
    // nothing when there is none. Keeps what it wrote on the module.
    static void savePresetsToStreamCompressed(std::ostream& out, Modlet* module, int depth);
    // Reads a "Presets" element (elements of other names are ignored).
    void loadPresetsCompressed(const TiXmlElement* element, Modlet* module);
    // Reads a "ModletPresets" element into the module; typeId, size,
    // checksum and block text are the cache key (used when the cache is on).
    // False, logged, with the module's presets as they were, when the
    // document the writer would make of them passes maxDocumentBytes: the
    // load stops at the first preset that does not fit.
    bool loadPresetsFromElement(const TiXmlElement* element, Modlet* module, const std::string& typeId,
                                int32_t size, int64_t checkSum, const std::string& blockText);

    // The acceptance rule: the same type, a mixer's presets on the mono
    // mixer, or one family of types.
    static bool acceptsPresets(const std::string& moduleType, const std::string& documentType);
    static bool sharesPresetFamily(const std::string& moduleType, const std::string& documentType);

    // The largest preset document, in bytes, that is read (a block's uSize,
    // a preset file's size) or written. It bounds what a hostile block or
    // file can make the reader take (the text and its parsed tree, about
    // seven times as much) and leaves room for banks several times the
    // largest seen in use (60,000 presets of a gain take 23 MB).
    static constexpr uint32_t maxDocumentBytes = 64u * 1024u * 1024u;

    bool usePresetCache = false;
};

// The preset files service the core calls (module OSC commands).
class PresetFiles : public PresetFileService {
public:
    bool savePresetsToFile(Modlet* module, const std::string& path) override;
    bool loadPresetsFromFile(Modlet* module, const std::string& path) override;
    bool presetsSavable(Modlet* module, std::string& why) override;
    // Installs one process-wide instance.
    static void install();
};

// Loads the default presets of a module that keeps presets: the file named
// after its type identifier with ".mprs" in the "default" folder of the
// user's presets folder, else the same under Application.baseDir's
// "presets" folder; selects the first preset. True when presets were loaded.
bool loadDefaultPresets(Modlet* module);

// The module's parameter of that id without creating one (placeholder
// modules create parameters on request).
Parameter* existingParameter(Modlet* module, int id);
// Whether the module is the placeholder of an unknown type, and the lookup
// above with that answer given (a walk over many ids asks once).
bool isPlaceholderModule(Modlet* module);
Parameter* existingParameter(Modlet* module, int id, bool placeholder);

}  // namespace taviro
