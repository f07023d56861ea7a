#include "gui/WindowLibrary.h"

#include "settings/ConfigStore.h"
#include "core/CoreServices.h"
#include "core/ParameterPool.h"
#include "osc/OSCMonitor.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "gui/HostServices.h"
#include "gui/ModuleWindow.h"
#include "gui/curves/GraphEditors.h"
#include "gui/panels/midiconvert/MIDIPanels.h"
#include "gui/panels/midifilter/MIDIGraphGUI.h"
#include "gui/panels/buffers/BufferPanels.h"
#include "gui/panels/control/ControlPanels.h"
#include "gui/panels/mixing/AudioLevelMeterGUI.h"
#include "gui/panels/timing/TimingPanels.h"
#include "gui/Toolkit.h"
#include "gui/mainwindow/HostEditor.h"
#include "gui/skin/Skin.h"

#include <memory>
#include <string>

namespace taviro {
namespace {

ParameterPool* sharedPool = nullptr;
OSCMonitor* sharedMonitor = nullptr;

// Forwards to the host's store, which stays the host's.
class ForwardedSettings : public ConfigBackend {
public:
    explicit ForwardedSettings(ConfigBackend* host) : host_(host) {}
    bool read(const std::string& key, ConfigValue& value) override { return host_->read(key, value); }
    void write(const std::string& key, const ConfigValue& value) override { host_->write(key, value); }
    void remove(const std::string& key) override { host_->remove(key); }
    std::vector<std::string> keys() override { return host_->keys(); }
    bool flush() override { return host_->flush(); }

private:
    ConfigBackend* host_;
};

}  // namespace

ParameterPool* hostParameterPool() { return sharedPool ? sharedPool : ParameterPool::getInstance(); }
void setHostParameterPool(ParameterPool* pool) { sharedPool = pool; }
OSCMonitor* hostOSCMonitor() { return sharedMonitor ? sharedMonitor : OSCMonitor::getInstance(); }
void setHostOSCMonitor(OSCMonitor* monitor) { sharedMonitor = monitor; }

}  // namespace taviro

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
    // A host whose translate is not ours runs another copy of the base
    // services: share its settings, links, preset files and catalog.
    if (host->translate && host->translate != &tr) {
        setTranslator(host->translate);
        if (host->settings)
            setConfigBackend(std::make_unique<ForwardedSettings>(host->settings));
        setHostParameterPool(host->parameterPool);
        setHostOSCMonitor(host->oscMonitor);
        if (host->presetFiles)
            services::setPresetFiles(host->presetFiles);
    }
    if (!startToolkit())
        return 2;
    std::string skinName = "default";
    readConfigString("Application.skinName", skinName);
    if (Skin* skin = Skin::getInstance())
        skin->load(skinName);
    hooks->toolkit = &wxAppToolkit();
    hooks->windows = &moduleWindowFactory();
    hooks->editors = &hostEditors();
    registerCurveEditorPanels();
    registerMIDIModulePanels();
    registerMixingPanels();
    registerBufferPanels();
    registerControlPanels();
    registerMIDIFilterPanels();
    registerTimingPanels();
    return 0;
}

}  // namespace taviro::gui
