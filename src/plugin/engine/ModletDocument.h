#pragma once
// The document of one instance: it owns the layout the instance runs (its
// root group), knows the file it came from, opens and saves layout files,
// opens the default layout at start, and builds and restores the host's
// state chunk: an 8-byte header (magic 0x4D646C43 in the writer's byte
// order, the signed 32-bit length of the layout file), then the layout
// file compressed by zlib. GUI thread; each operation holds the instance's
// engine structure (EngineOwner.h), so none runs beside a rebuild.
#include "core/ModletTypes.h"
#include "plugin/engine/EngineOwner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TiXmlDocument;

namespace taviro {

class ModletInstance;
class ModletGroup;
class Modlet;
class CommandProcessor;

class ModletDocument {
public:
    static constexpr uint32_t chunkMagic = 0x4D646C43;

    explicit ModletDocument(ModletInstance* instance);
    ~ModletDocument();
    ModletDocument(const ModletDocument&) = delete;
    ModletDocument& operator=(const ModletDocument&) = delete;

    void loadDefaultDocument();
    void getDefaultLayoutPath(std::string& path, bool mustExist);
    // True when the file was read and accepted; otherwise the document
    // holds an empty root group. Every open is refused (false, an "E:" line
    // saying why, the layout kept) while the device manager holds no record
    // of the instance: the layout would lose its host I/O module.
    bool openDocument(const std::string& path, const char* displayName);
    // The same from the layout's bytes (a host chunk), with no file between.
    bool openDocumentText(const std::string& bytes, const char* displayName);
    // The same from a document parsed with parseLatin1Document.
    bool openParsedDocument(const TiXmlDocument& document, const char* displayName);
    // resolveLinksGlobally is kept for the callers that ask for it (the host
    // chunk, the DSP reset): the writer always finds link ends anywhere in
    // the layout, adapters and containers included, and never outside it.
    bool saveDocument(const std::string& path, const WindowGeometry* geometry, bool rememberPath, bool clearModified,
                      bool resolveLinksGlobally, bool noBackup);
    void clearDocument();
    // The layout as saveDocument writes it, into bytes.
    bool saveDocumentText(std::string& bytes);

    // The chunk stays owned by the document until the next save or its
    // destruction. False (size 0) when no chunk could be built.
    bool saveDocumentChunk(const void** data, size_t* size);
    // Refuses (false, "E:" line, previous layout kept) empty, short,
    // unknown, lying-size, undecompressable chunks and chunks whose layout
    // does not open. Never keeps the caller's memory.
    bool openDocumentChunk(const void* data, uint64_t size);

    // Checks a chunk's header without opening it: true when the size and
    // magic are acceptable; storedSize receives the layout length.
    static bool checkChunkHeader(const void* data, uint64_t size, int32_t& storedSize, bool& swapped);

    ModletGroup* getRoot() const { return root_; }
    const std::string& getFilePath() const { return filePath_; }
    std::vector<Modlet*>& shownWindowModules() { return shownWindowModules_; }

private:
    // openDocument's steps once the layout was read (null: it was not).
    bool adoptLoaded(ModletGroup* loaded, const std::string& displayPath);
    // The instance's engine structure, for one operation (none without an
    // instance).
    EngineOwner::Lock holdStructure();
    bool stopForLoad(bool& wasPlaying);
    bool restartAfterLoad(bool wasPlaying);
    void attachRoot(ModletGroup* group);
    // True (and logged) when the instance has no device record; a document
    // without a layout gets an empty one.
    bool refusesLayouts();
    // Detaches the host device and deletes the layout, holding the parameter
    // pool so that no link is followed meanwhile.
    void deleteRoot();

    ModletInstance* instance_;
    ModletGroup* root_ = nullptr;
    std::string filePath_;
    std::vector<Modlet*> shownWindowModules_;
    // The instance's undo history; owned.
    CommandProcessor* commandProcessor_ = nullptr;
    unsigned char* chunkBuffer_ = nullptr;
    size_t chunkSize_ = 0;
};

// The folder the plug-in's resources come from (default layouts); set by
// the plug-in object from its library's location.
void setBundleResourcesPath(const std::string& path);
std::string bundleResourcesPath();

}  // namespace taviro
