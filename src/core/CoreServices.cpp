#include "core/CoreServices.h"

#include "base/Log.h"
#include "base/SharedState.h"

#include <atomic>

namespace taviro::services {
namespace {

struct Installed {
    std::atomic<OSCParameterClient*> client{nullptr};
    std::atomic<OSCAddressSpace*> server{nullptr};
    std::atomic<PresetFileService*> presets{nullptr};
    std::atomic<SelectionCodec*> selections{nullptr};
    std::atomic<ModuleWindowFactory*> windows{nullptr};
    std::atomic<AbsentDeviceRegistry*> absent{nullptr};
    std::atomic<MessagePresenter> presenter{nullptr};
    std::atomic<WindowStarter> starter{nullptr};
};

Installed& installed()
{
    static shared::Slot<Installed> slot("core.services");
    return slot.get();
}

}  // namespace

void setOSCClient(OSCParameterClient* c) { installed().client.store(c); }
OSCParameterClient* oscClient() { return installed().client.load(std::memory_order_acquire); }
void setOSCAddressSpace(OSCAddressSpace* s) { installed().server.store(s); }
OSCAddressSpace* oscAddressSpace() { return installed().server.load(std::memory_order_acquire); }
void setPresetFiles(PresetFileService* s) { installed().presets.store(s); }
PresetFileService* presetFiles() { return installed().presets.load(std::memory_order_acquire); }
void setSelectionCodec(SelectionCodec* c) { installed().selections.store(c); }
SelectionCodec* selectionCodec() { return installed().selections.load(std::memory_order_acquire); }
void setModuleWindowFactory(ModuleWindowFactory* f) { installed().windows.store(f); }
ModuleWindowFactory* moduleWindowFactory() { return installed().windows.load(std::memory_order_acquire); }
void setWindowStarter(WindowStarter s) { installed().starter.store(s); }
ModuleWindowFactory* startedModuleWindowFactory()
{
    if (ModuleWindowFactory* f = moduleWindowFactory())
        return f;
    WindowStarter s = installed().starter.load(std::memory_order_acquire);
    if (!s || !s())
        return nullptr;
    return moduleWindowFactory();
}
void setAbsentDeviceRegistry(AbsentDeviceRegistry* r) { installed().absent.store(r); }
AbsentDeviceRegistry* absentDeviceRegistry() { return installed().absent.load(std::memory_order_acquire); }
void setMessagePresenter(MessagePresenter p) { installed().presenter.store(p); }
void showMessage(const std::string& text, int kind)
{
    if (MessagePresenter p = installed().presenter.load(std::memory_order_acquire))
        p(text, kind);
    else if (kind == 0)
        LOG_E << text;
}

}  // namespace taviro::services
