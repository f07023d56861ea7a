#include "plugin/engine/ModletDocument.h"

#include "persistence/LayoutServices.h"

#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "devices/DeviceManager.h"
#include "plugin/engine/InstanceViews.h"
#include "plugin/engine/LayoutFiles.h"
#include "plugin/engine/ModletInstance.h"
#include "persistence/XmlText.h"

#include <tinyxml.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

namespace taviro {
namespace {

std::mutex& resourcesMutex()
{
    static std::mutex m;
    return m;
}

std::string& resourcesPath()
{
    static std::string p;
    return p;
}

// An empty file with a unique name in the Temp folder; empty on failure.
std::string makeTempFile()
{
    std::string pattern = getTempFolder() + "/XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0)
        return {};
    close(fd);
    return buf.data();
}

const char* zlibStatus(int status)
{
    switch (status) {
    case Z_OK:
        return "Z_OK";
    case Z_BUF_ERROR:
        return "Z_BUF_ERROR";
    case Z_MEM_ERROR:
        return "Z_MEM_ERROR";
    case Z_DATA_ERROR:
        return "Z_DATA_ERROR";
    default:
        return nullptr;
    }
}

void logZlib(const void* instance, const char* what, int status)
{
    if (status == Z_OK) {
        LOG_I << instance << what << "Z_OK";
        return;
    }
    if (const char* s = zlibStatus(status))
        LOG_E << instance << what << s;
    else
        LOG_E << instance << what << "unknown ERROR:" << status;
}

uint32_t byteSwap(uint32_t v) { return __builtin_bswap32(v); }

// A layout document at a glance, parsed as the layout reader parses it: a
// BoardLayout root with a group in it. A NUL follows the text.
bool parseLayout(std::string_view text, TiXmlDocument& doc)
{
    if (parseLatin1Terminated(doc, text).error)
        return false;
    const TiXmlElement* root = doc.RootElement();
    return root && std::strcmp(root->Value(), "BoardLayout") == 0 && root->FirstChildElement("ModletGroup") != nullptr;
}

}  // namespace

void setBundleResourcesPath(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(resourcesMutex());
        resourcesPath() = path;
    }
    // Where layouts find the media they name relative to it.
    layoutServices::setResourcesFolder(path);
}

std::string bundleResourcesPath()
{
    std::lock_guard<std::mutex> lock(resourcesMutex());
    return resourcesPath();
}

ModletDocument::ModletDocument(ModletInstance* instance) : instance_(instance)
{
    LOG_I << "ModletDocument ctor in";
    // From here on the document owns the instance's undo history.
    commandProcessor_ = instance ? instance->commandProcessor : nullptr;
    LOG_I << "ModletDocument ctor out";
}

ModletDocument::~ModletDocument()
{
    LOG_I << "ModletDocument dtor in";
    {
        // Threads of our own (the OSC receive thread) may still reach the
        // modules until they go.
        const EngineOwner::Lock held = holdStructure();
        deleteRoot();
    }
    std::free(chunkBuffer_);
    chunkBuffer_ = nullptr;
    if (instance_ && instance_->commandProcessor == commandProcessor_)
        instance_->commandProcessor = nullptr;
    delete commandProcessor_;
    commandProcessor_ = nullptr;
}

void ModletDocument::getDefaultLayoutPath(std::string& path, bool mustExist)
{
    std::string base;
    readConfigString("Application.baseDir", base);
    // On this platform the resources live next to the plug-in library.
    if (base.empty())
        base = bundleResourcesPath();
    const std::string folder = getUserFolder();
    if (!folder.empty() && folder != base) {
        const std::string candidate = folder + "/" + "defaultVST.modlet";
        if (!mustExist || fileExists(candidate)) {
            path = candidate;
            return;
        }
    }
    path = base + "/" + "layouts" + "/" + "defaultVST.modlet";
}

void ModletDocument::loadDefaultDocument()
{
    const EngineOwner::Lock held = holdStructure();
    LOG_I << "ModletDocument looking for default.modlet";
    std::string path;
    getDefaultLayoutPath(path, true);
    const std::string untitled = tr("Untitled");
    if (refusesLayouts())
        return;
    if (!openDocument(path, untitled.c_str()))
        LOG_E << "Default document not found:" << path;
}

void ModletDocument::deleteRoot()
{
    if (!root_)
        return;
    if (instance_)
        instance_->detachPluginDevice();
    if (ParameterPool* pool = ParameterPool::getInstance()) {
        MutexLock lock(pool->mutex());
        delete root_;
    } else {
        delete root_;
    }
    root_ = nullptr;
}

void ModletDocument::clearDocument()
{
    const EngineOwner::Lock held = holdStructure();
    deleteRoot();
    shownWindowModules_.clear();
    filePath_.clear();
    if (commandProcessor_)
        commandProcessor_->ClearCommands();
    // Said of the layout that goes (a media file it missed), not of the next.
    if (instance_)
        instance_->takeHeldStatusText();
}

void ModletDocument::attachRoot(ModletGroup* group)
{
    root_ = group;
    root_->init(instance_, instance_ ? instance_->getDSPInfo() : nullptr);
}

EngineOwner::Lock ModletDocument::holdStructure()
{
    return instance_ ? instance_->engine.hold() : EngineOwner::Lock();
}

bool ModletDocument::refusesLayouts()
{
    DeviceManager* dm = DeviceManager::getInstance();
    if (!instance_ || !dm || dm->hasInstance(instance_))
        return false;
    LOG_E << static_cast<const void*>(instance_)
          << " ModletDocument refused the layout: the instance has no device record (no memory was left for it), "
             "so the layout would open without its host I/O module";
    if (!root_)
        attachRoot(new ModletGroup());
    return true;
}

bool ModletDocument::openDocument(const std::string& path, const char* displayName)
{
    const EngineOwner::Lock held = holdStructure();
    if (refusesLayouts())
        return false;
    if (instance_)
        instance_->loading = 1;
    clearDocument();
    ModletGroup* loaded = nullptr;
    if (fileExists(path))
        loaded = loadLayoutFile(path, instance_, &shownWindowModules_);
    else
        LOG_E << "openDocument file:" << path << " not found!";
    return adoptLoaded(loaded, displayName ? displayName : path);
}

bool ModletDocument::openDocumentText(const std::string& bytes, const char* displayName)
{
    const EngineOwner::Lock held = holdStructure();
    if (refusesLayouts())
        return false;
    if (instance_)
        instance_->loading = 1;
    clearDocument();
    return adoptLoaded(loadLayoutText(bytes, instance_, &shownWindowModules_), displayName ? displayName : "");
}

bool ModletDocument::openParsedDocument(const TiXmlDocument& document, const char* displayName)
{
    const EngineOwner::Lock held = holdStructure();
    if (refusesLayouts())
        return false;
    if (instance_)
        instance_->loading = 1;
    clearDocument();
    return adoptLoaded(loadLayoutDocument(document, instance_, &shownWindowModules_), displayName ? displayName : "");
}

bool ModletDocument::adoptLoaded(ModletGroup* loaded, const std::string& displayPath)
{
    bool ok = false;
    if (loaded) {
        if (loaded->getChannels(0).empty() && loaded->getChannels(1).empty()) {
            ok = true;
        } else {
            showErrorMessage(tr("Cannot open a group as main layout") + "\n" +
                             tr("Please add it as a regular modlet from the palette"));
            root_ = loaded;
            clearDocument();
            loaded = nullptr;
        }
    }
    if (!ok) {
        delete loaded;
        loaded = new ModletGroup();
    }
    attachRoot(loaded);
    filePath_ = displayPath;
    if (instance_ && instance_->mainWindow && instance_->patchbay) {
        instance_->patchbay->showGroup(root_);
        instance_->patchbay->fitAndRefresh();
    }
    // The root group's own step only: the group's override would pass it
    // on to the children, which the loop reaches anyway.
    root_->Modlet::loadCustomData();
    for (auto& [name, child] : root_->getChildren())
        child->loadCustomData();
    if (instance_ && instance_->mainWindow) {
        for (Modlet* m : shownWindowModules_)
            if (Parameter* p = m->getParameter(ModletParameterId::openUI)) {
                m->setParameter(p, true);
                m->fireParameterUpdate(p, true);
            }
        shownWindowModules_.clear();
    }
    // What opening the layout changed is no edit: the editor's own open
    // tells the host once it is done.
    if (instance_) {
        instance_->modified.store(0);
        instance_->hostHasState();
    }
    if (instance_ && instance_->mainWindow && instance_->patchbay)
        instance_->patchbay->updateObjects();
    if (ParameterPool* pool = ParameterPool::getInstance())
        pool->registerGroup(root_, true);
    if (instance_) {
        instance_->loading = 0;
        instance_->pushEvent(ModletEvent::redrawCanvas, nullptr);
    }
    int update = 0;
    readConfigInt("OSC.updateOnLoad", update);
    if (update == 1) {
        LOG_I << "OSCUpdateAll";
        root_->Modlet::sendParametersOSC();
        for (auto& [name, child] : root_->getChildren())
            child->sendParametersOSC();
    }
    return ok;
}

bool ModletDocument::saveDocument(const std::string& path, const WindowGeometry* geometry, bool rememberPath,
                                  bool clearModified, bool /*resolveLinksGlobally*/, bool noBackup)
{
    const EngineOwner::Lock held = holdStructure();
    bool ok = false;
    if (root_) {
        root_->Modlet::saveCustomData();
        for (auto& [name, child] : root_->getChildren())
            child->saveCustomData();
        if (geometry) {
            // The root group keeps the window's rectangle in its first box.
            ConnectorEntry entry;
            entry.x = geometry->x;
            entry.y = geometry->y;
            entry.width = geometry->width;
            entry.height = geometry->height;
            root_->setConnector(entry, 0);
        }
        const std::string temp = makeTempFile();
        if (temp.empty()) {
            ok = saveLayoutFile(root_, path, instance_);
        } else if (!saveLayoutFile(root_, temp, instance_)) {
            LOG_E << "saveDocument FAILED!";
            std::remove(temp.c_str());
        } else {
            std::error_code ec;
            if (!noBackup && fileExists(path))
                std::filesystem::copy_file(path, path + ".previous",
                                           std::filesystem::copy_options::overwrite_existing, ec);
            LOG_I << "copying saved file to: " << path;
            ec.clear();
            ok = std::filesystem::copy_file(temp, path, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
            if (!ok) {
                LOG_E << "copyFile failed!";
                showErrorMessage(tr("File saving failed when attempting to copy file to destination"));
            }
            std::remove(temp.c_str());
        }
    }
    if (rememberPath) {
        if (ok)
            filePath_ = path;
        else
            filePath_.clear();
    }
    // A failed save leaves the layout marked as changed.
    if (clearModified && ok && instance_)
        instance_->modified.store(0);
    return ok;
}

bool ModletDocument::saveDocumentText(std::string& bytes)
{
    const EngineOwner::Lock held = holdStructure();
    bytes.clear();
    if (!root_)
        return false;
    root_->Modlet::saveCustomData();
    for (auto& [name, child] : root_->getChildren())
        child->saveCustomData();
    return saveLayoutText(root_, bytes, instance_);
}

bool ModletDocument::saveDocumentChunk(const void** data, size_t* size)
{
    const EngineOwner::Lock held = holdStructure();
    const void* self = instance_;
    if (size)
        *size = 0;
    if (data)
        *data = nullptr;
    std::free(chunkBuffer_);
    chunkBuffer_ = nullptr;
    chunkSize_ = 0;
    std::string file;
    if (!saveDocumentText(file)) {
        LOG_E << "saveDocumentChunk saveDocument failed!";
        return false;
    }
    if (instance_)
        instance_->modified.store(0);
    bool ok = false;
    do {
        const size_t n = file.size();
        if (n == 0 || n > maxLayoutFileBytes)
            break;
        const uLong bound = compressBound(static_cast<uLong>(n));
        LOG_I << self << " saveDocumentChunk TcompressBound(" << n << ") = " << static_cast<unsigned long>(bound);
        chunkBuffer_ = static_cast<unsigned char*>(std::malloc(bound + 8));
        if (!chunkBuffer_)
            break;
        uLongf compressed = bound;
        const int status = compress(chunkBuffer_ + 8, &compressed, reinterpret_cast<const Bytef*>(file.data()),
                                    static_cast<uLong>(n));
        logZlib(self, " saveDocumentChunk compress: ", status);
        if (status != Z_OK)
            break;
        LOG_I << self << " saveDocumentChunk real compressed size = " << static_cast<unsigned long>(compressed)
              << " + size header:" << 8;
        const uint32_t magic = chunkMagic;
        const int32_t length = static_cast<int32_t>(n);
        std::memcpy(chunkBuffer_, &magic, 4);
        std::memcpy(chunkBuffer_ + 4, &length, 4);
        chunkSize_ = compressed + 8;
        LOG_I << self << " saveDocumentChunk final size = " << static_cast<unsigned long>(chunkSize_);
        ok = true;
    } while (false);
    if (!ok) {
        LOG_E << "saveDocumentChunk Major ERROR!";
        std::free(chunkBuffer_);
        chunkBuffer_ = nullptr;
        chunkSize_ = 0;
        return false;
    }
    if (data)
        *data = chunkBuffer_;
    if (size)
        *size = chunkSize_;
    return true;
}

bool ModletDocument::checkChunkHeader(const void* data, uint64_t size, int32_t& storedSize, bool& swapped)
{
    if (!data || size <= 8)
        return false;
    uint32_t magic = 0;
    uint32_t stored = 0;
    std::memcpy(&magic, data, 4);
    std::memcpy(&stored, static_cast<const unsigned char*>(data) + 4, 4);
    if (magic == chunkMagic) {
        swapped = false;
    } else if (magic == byteSwap(chunkMagic)) {
        swapped = true;
        stored = byteSwap(stored);
    } else {
        return false;
    }
    storedSize = static_cast<int32_t>(stored);
    return true;
}

bool ModletDocument::stopForLoad(bool& wasPlaying)
{
    DeviceManager* dm = DeviceManager::getInstance();
    wasPlaying = dm && dm->isPlaying(instance_, true);
    if (!wasPlaying)
        return true;
    LOG_I << static_cast<const void*>(instance_) << " openDocumentChunk Processing is on, so stopping audio";
    if (instance_->mainWindow) {
        instance_->mainWindow->onPlayToggleShortcut();
        return true;
    }
    return dm->setPlaying(instance_, false);
}

bool ModletDocument::restartAfterLoad(bool wasPlaying)
{
    int autoProcess = 1;
    readConfigInt("Plugin.autoProcess", autoProcess);
    if (!wasPlaying || autoProcess == 0)
        return true;
    LOG_I << "openDocumentChunk Processing at startup is on, so starting audio";
    if (instance_->mainWindow) {
        instance_->mainWindow->onPlayToggleShortcut();
        return true;
    }
    DeviceManager* dm = DeviceManager::getInstance();
    return dm && dm->setPlaying(instance_, true);
}

bool ModletDocument::openDocumentChunk(const void* data, uint64_t size)
{
    const EngineOwner::Lock held = holdStructure();
    const void* self = instance_;
    LOG_I << self << " openDocumentChunk received chunk(0x" << data << ") of size: " << static_cast<unsigned long long>(size);
    if (size == 0 || !data) {
        LOG_E << "size of 0, most likely a bad save";
        return false;
    }
    if (instance_ && !instance_->isGuiThread())
        LOG_E << self << " Not in main thread?!!!! unknown behaviour follows";
    if (refusesLayouts())
        return false;

    // Everything about the chunk is checked before the running layout is
    // touched: a refused chunk leaves the layout and processing as they were.
    auto fail = [&]() {
        LOG_E << self << " openDocumentChunk Major ERROR!";
        return false;
    };
    if (size <= 8) {
        LOG_E << self << " openDocumentChunk INVALID CHUNK 1";
        return fail();
    }
    int32_t stored = 0;
    bool swapped = false;
    if (!checkChunkHeader(data, size, stored, swapped)) {
        LOG_E << self << " openDocumentChunk INVALID CHUNK 2";
        showErrorMessage(tr("Invalid Saved File!"));
        return fail();
    }
    LOG_I << self << (swapped ? " openDocumentChunk valid chunk, endian swapped!" : " openDocumentChunk valid chunk, right endian!");
    LOG_I << self << " openDocumentChunk previous valid chunk size:" << stored;
    if (stored <= 0 || static_cast<uint64_t>(stored) > maxLayoutFileBytes || size - 8 > 0xFFFFFFFFull) {
        LOG_E << self << " openDocumentChunk stored size out of range: " << stored;
        return fail();
    }
    // Not cleared first: the inflater writes every byte that is read, and
    // the NUL after them lets the parser read the text in place.
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(stored) + 1]);
    if (!text)
        return fail();
    uLongf produced = static_cast<uLongf>(stored);
    const int status = uncompress(reinterpret_cast<Bytef*>(text.get()), &produced,
                                  static_cast<const Bytef*>(data) + 8, static_cast<uLong>(size - 8));
    logZlib(self, " openDocumentChunk uncompress: ", status);
    LOG_I << self << " openDocumentChunk current valid chunk size:" << static_cast<unsigned long>(produced);
    if (status != Z_OK || produced != static_cast<uLongf>(stored)) {
        LOG_E << self << " openDocumentChunk damaged data: " << static_cast<unsigned long>(produced) << " of " << stored
              << " bytes";
        return fail();
    }
    // Parsed once: the check and the build read the same document.
    auto parsed = std::make_unique<TiXmlDocument>();
    text[produced] = '\0';
    if (!parseLayout(std::string_view(text.get(), produced), *parsed)) {
        LOG_E << self << " openDocumentChunk holds no layout";
        return fail();
    }
    text.reset();
    bool wasPlaying = false;
    if (!stopForLoad(wasPlaying))
        return fail();
    // The running layout is kept until the new one has opened.
    std::string backup;
    const std::string previousPath = filePath_;
    const int previousModified = instance_ ? instance_->modified.load() : 0;
    const bool backedUp = root_ && saveDocumentText(backup);
    const std::string untitled = tr("Untitled");
    const bool ok = openParsedDocument(*parsed, untitled.c_str());
    parsed.reset();
    if (!ok) {
        LOG_E << self << " openDocumentChunk openDocument failed";
        if (backedUp) {
            openDocumentText(backup, previousPath.c_str());
            if (instance_)
                instance_->modified.store(previousModified);
        }
    }
    const bool restarted = restartAfterLoad(wasPlaying);
    if (!ok || !restarted)
        return fail();
    return true;
}

}  // namespace taviro
