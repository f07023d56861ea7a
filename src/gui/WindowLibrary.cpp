#include "gui/WindowLibrary.h"

#include "app/settings/ConfigStore.h"
#include "core/base/Log.h"
#include "gui/ModuleWindow.h"
#include "gui/Toolkit.h"
#include "gui/skin/Skin.h"

#include <string>

namespace taviro::gui {

int startWindowLibrary(const WindowLibraryHost* host, WindowLibraryHooks* hooks)
{
    if (!host || !hooks || host->version != 1)
        return 1;
    // Opened as a library of its own, this code has its own log; it writes
    // to the host's file.
    const std::string logPath = host->logFilePath ? host->logFilePath : "";
    if (!logPath.empty() && Log::filePath() != logPath)
        Log::openFile(logPath, false);
    if (host->echoLogToStderr)
        Log::setEchoToStderr(true);
    if (host->resourcesFolder && *host->resourcesFolder)
        Skin::setResourcesFolder(host->resourcesFolder);
    if (!startToolkit())
        return 2;
    std::string skinName = "default";
    readConfigString("Application.skinName", skinName);
    if (Skin* skin = Skin::getInstance())
        skin->load(skinName);
    hooks->toolkit = &wxAppToolkit();
    hooks->windows = &moduleWindowFactory();
    return 0;
}

}  // namespace taviro::gui
