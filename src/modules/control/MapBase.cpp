#include "modules/control/MapBase.h"

#include "base/Log.h"
#include "base/PathCheck.h"
#include "modules/control/ControlSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>

namespace taviro {
namespace {
constexpr const char* saveMethod = "map_save";
constexpr const char* loadMethod = "map_load";
}  // namespace

int32_t control::readMapKey(const std::string& field)
{
    const long long v = std::strtoll(field.c_str(), nullptr, 10);
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

MapModule::MapModule(const char* mutexName, const char* logName) : mutex_(mutexName, false), logName_(logName) {}

MapModule::~MapModule()
{
    if (idleRegistered_)
        if (ModletContext* c = getContext())
            c->removeNonGuiIdleListener(this);
}

void MapModule::prepare()
{
    if (!idleRegistered_)
        if (ModletContext* c = getContext()) {
            c->addNonGuiIdleListener(this);
            idleRegistered_ = true;
        }
}

std::string MapModule::contentsText()
{
    std::string text;
    control::lockPatiently(mutex_);
    writeTextNoLock(text);
    mutex_.unlock();
    return text;
}

void MapModule::setContentsText(const std::string& text)
{
    control::lockPatiently(mutex_);
    parseTextNoLock(text);
    mutex_.unlock();
}

bool MapModule::saveMap(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    // The text is made under the lock, the file written after it, so the
    // audio thread skips no block for a slow disk.
    const std::string text = contentsText();
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

bool MapModule::loadMap(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        length = std::ftell(f);
    std::rewind(f);
    if (length <= 0) {
        std::fclose(f);
        return false;
    }
    std::string text;
    try {
        text.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        LOG_E << logName_ << ", cannot create buffer to load from file : " << length;
        std::fclose(f);
        return false;
    }
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    setContentsText(text);
    return true;
}

void MapModule::preSave() { setCustomData(contentsKey, contentsText()); }

void MapModule::postLoad()
{
    Modlet::postLoad();
    if (hasCustomData(contentsKey))
        setContentsText(getCustomData(contentsKey));
}

void MapModule::updateCurrentPreset()
{
    preSave();
    Modlet::updateCurrentPreset();
}

void MapModule::loadPreset(unsigned index)
{
    Modlet::loadPreset(index);
    postLoad();
}

unsigned MapModule::addPreset(bool isStatic, bool withCustomData)
{
    preSave();
    const unsigned count = Modlet::addPreset(isStatic, withCustomData);
    const std::string text = getCustomData(contentsKey);
    // Every new preset holds the map it was made from (not only the first).
    if (count >= 1)
        setPresetCustomData(count - 1, contentsKey, text);
    const int current = getCurrentPreset();
    if (current >= 0 && static_cast<size_t>(current) < getPresets().size() && !getPresets()[current]->isStatic)
        setPresetCustomData(static_cast<unsigned>(current), contentsKey, text);
    return count;
}

void MapModule::copyPreset(unsigned from, unsigned to)
{
    preSave();
    Modlet::copyPreset(from, to);
}

void MapModule::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1)
        postLoad();
}

void MapModule::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(saveMethod);
    out.push_back(loadMethod);
}

bool MapModule::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == saveMethod) {
        help = "Save current map contents to file:\n[string]";
        return true;
    }
    if (method == loadMethod) {
        help = "Load a file and use it to set map contents:\n[string]";
        return true;
    }
    return false;
}

void MapModule::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    const std::string method = control::oscMethod(address);
    if (method != saveMethod && method != loadMethod) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    if (arguments.empty() || arguments[0].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes a file name, and the message carries none");
        return;
    }
    // A path from the network reaches the disk only inside the user folders.
    std::string path;
    if (!checkExternalPath(arguments[0].stringValue, PathScope::userFolders, method.c_str(), path))
        return;
    if (method == saveMethod)
        saveMap(path);
    else
        loadMap(path);
}

void MapModule::onNonGuiIdle()
{
    if (mutex_.tryLock()) {
        const size_t size = sizeNoLock(), capacity = capacityNoLock();
        if (size * 2 >= capacity)
            reserveNoLock(capacity * 2 + 16);
        mutex_.unlock();
    }
    const uint64_t refused = refused_.load(std::memory_order_relaxed);
    if (refused != reported_) {
        LOG_E << logName_ << " " << getUniqueName() << ": " << (refused - reported_)
              << " entries written faster than the map could grow were dropped";
        reported_ = refused;
    }
}

}  // namespace taviro
