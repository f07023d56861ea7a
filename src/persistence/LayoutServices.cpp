/*
 * Keeps one pointer per installed service and hands it back through setters and getters; it owns
 * none of the objects. The pointers start null, and the device queries at the end answer false
 * without a device service. The pointers have no lock and depend on use from a single thread,
 * while the resources folder has its own mutex.
 */
#include "persistence/LayoutServices.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "base/Log.h"

#include <mutex>

namespace taviro {
namespace {

MediaPoolAccess* media = nullptr;
OSCClientAccess* osc = nullptr;
DeviceAccess* deviceAccess = nullptr;
ModuleKinds* kinds = nullptr;
DSPAdapterMaker* adapters = nullptr;
UserDialogs* dialogs = nullptr;

std::mutex& resourcesMutex()
{
    static std::mutex m;
    return m;
}
// A function-local static, so it is constructed before its first use even during static
// initialization. Callers hold resourcesMutex().
std::string& resources()
{
    static std::string folder;
    return folder;
}

}  // namespace

// A cross cast to an interface Modlet itself need not know; a null module gives null.
DSPAdapterInterface* asDSPAdapter(Modlet* module) { return dynamic_cast<DSPAdapterInterface*>(module); }

namespace layoutServices {

void showUserMessage(const std::string& text, int kind)
{
    if (!dialogs) {
        services::showMessage(text, kind);
        return;
    }
    if (kind == 0)
        LOG_E << text;
    dialogs->showMessage(text, kind);
}

void setMediaPool(MediaPoolAccess* access) { media = access; }
MediaPoolAccess* mediaPool() { return media; }
void setOSCClient(OSCClientAccess* access) { osc = access; }
OSCClientAccess* oscClient() { return osc; }
void setDevices(DeviceAccess* access) { deviceAccess = access; }
DeviceAccess* devices() { return deviceAccess; }
void setModuleKinds(ModuleKinds* k) { kinds = k; }
ModuleKinds* moduleKinds() { return kinds; }
void setDSPAdapterMaker(DSPAdapterMaker* maker) { adapters = maker; }
DSPAdapterMaker* dspAdapterMaker() { return adapters; }
void setUserDialogs(UserDialogs* d) { dialogs = d; }
UserDialogs* userDialogs() { return dialogs; }

void setResourcesFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(resourcesMutex());
    resources() = folder;
}

std::string resourcesFolder()
{
    std::lock_guard<std::mutex> lock(resourcesMutex());
    // The copy is made before the lock is released.
    return resources();
}

bool isMIDIDevice(Modlet* module) { return module && deviceAccess && deviceAccess->isMIDIDevice(module); }
bool isHostDevice(Modlet* module) { return module && deviceAccess && deviceAccess->isHostDevice(module); }
bool isPlaying(ModletContext* context) { return deviceAccess && deviceAccess->isPlaying(context); }

}  // namespace layoutServices

}  // namespace taviro
