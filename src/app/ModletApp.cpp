#include "app/ModletApp.h"

#include "app/settings/UserFolders.h"
#include "core/NamedObject.h"
#include "core/ParameterPool.h"
#include "core/base/Log.h"
#include "core/base/PathCheck.h"
#include "core/base/Singleton.h"
#include "devices/DeviceManager.h"
#include "factory/Factory.h"
#include "media/MediaPool.h"
#include "persistence/XMLSerializer.h"
#include "plugin/engine/EngineServices.h"

#include <cstdio>
#include <ctime>
#include <fstream>

namespace taviro {
namespace {

std::string processName()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string nowText()
{
    std::time_t now = std::time(nullptr);
    char buf[64] = "";
    if (const std::tm* tm = std::localtime(&now)) {
        std::snprintf(buf, sizeof buf, "%s", std::asctime(tm));
        for (char* c = buf; *c; ++c)
            if (*c == '\n')
                *c = '\0';
    }
    return buf;
}

}  // namespace

bool& pluginMode()
{
    static bool mode = false;
    return mode;
}

ModletApp* createModletApp() { return new ModletApp(); }

ModletApp::ModletApp() = default;

ModletApp::~ModletApp() = default;

bool ModletApp::OnInit()
{
    singletons::rearmAll();
    const bool folders = createUserFolders();
    const std::string folder = getUserFolder();
    logPath_ = folders ? folder + "/zidezevezuruVST" + processName() + ".log" : "zidezevezuru.log";
    if (Log::openFile(logPath_, true)) {
        LOG_I << logPath_ << " opened on: " << nowText();
        LOG_I << std::string(79, '-');
    }
    setAllowedFolders(PathScope::presets, {getPresetsFolder()});
    setAllowedFolders(PathScope::userFolders, {folder});
    XMLSerializer::install();
    Factory::getInstance();

    // Engine services: worker threads, the host GUI timer with its idle
    // generators, and the main dispatch queue on GUI idle.
    startEngineServices(this);

    started_ = true;
    return true;
}

int ModletApp::OnExit()
{
    // Engine services, in their shutdown order (the timer goes last).
    stopEngineServices();

    MediaPool::destroyInstance();
    Factory::destroyInstance();
    NameChangeBroadcaster::destroyInstance();
    DeviceManager::destroyInstance();
    ParameterPool::destroyInstance();
    closeLogFile();
    started_ = false;
    return 0;
}

}  // namespace taviro
