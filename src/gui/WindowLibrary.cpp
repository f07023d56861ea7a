#include "gui/WindowLibrary.h"

#include "settings/ConfigStore.h"
#include "core/CoreServices.h"
#include "core/ParameterPool.h"
#include "core/WindowStacking.h"
#include "osc/OSCMonitor.h"
#include "base/Log.h"
#include "base/SharedState.h"
#include "base/Translate.h"
#include "gui/DialogStacking.h"
#include "gui/HostServices.h"
#include "gui/ModuleWindow.h"
#include "gui/curves/GraphEditors.h"
#include "gui/panels/midiconvert/MIDIPanels.h"
#include "gui/panels/midifilter/MIDIFilterGUI.h"
#include "gui/panels/midifilter/MIDIRemapperGUI.h"
#include "gui/panels/midisequence/MIDIFilePlayerGUI.h"
#include "gui/panels/midisequence/ParticleArpeggiatorGUI.h"
#include "gui/panels/midisequence/StepSequencerGUI.h"
#include "gui/panels/spectral/SpectralGraphPanels.h"
#include "gui/panels/midifilter/MIDIGraphGUI.h"
#include "gui/panels/audiofile/AudioFileLooper2GUI.h"
#include "gui/panels/buffers/BufferPanels.h"
#include "gui/panels/control/ControlPanels.h"
#include "gui/panels/filters/ClipGUI.h"
#include "gui/panels/mixing/AudioLevelMeterGUI.h"
#include "gui/panels/timing/TimingPanels.h"
#include "gui/panels/audiofile/AudioFileStreamerGUI.h"
#include "gui/panels/devices/PluginDeviceGUI.h"
#include "gui/Toolkit.h"
#include "gui/WindowPlacement.h"
#include "gui/hosted/PluginEditorFrame.h"
#include "gui/mainwindow/HostEditor.h"
#include "gui/skin/Skin.h"

#include <memory>
#include <string>

namespace taviro {
namespace {

ParameterPool* sharedPool = nullptr;
OSCMonitor* sharedMonitor = nullptr;

// The stacking rank of the module's window or hosted plug-in's frame.
int moduleWindowRank(const Modlet* module)
{
    for (wxWindow* w : wxTopLevelWindows) {
        auto* container = dynamic_cast<GUIContainer*>(w);
        auto* frame = container ? nullptr : dynamic_cast<PluginEditorFrame*>(w);
        if ((container && container->module() == module) || (frame && frame->module() == module))
            return stackingRank(static_cast<wxTopLevelWindow*>(w));
    }
    return -1;
}

}  // namespace

ParameterPool* hostParameterPool() { return sharedPool ? sharedPool : ParameterPool::getInstance(); }
void setHostParameterPool(ParameterPool* pool) { sharedPool = pool; }
OSCMonitor* hostOSCMonitor() { return sharedMonitor ? sharedMonitor : OSCMonitor::getInstance(); }
void setHostOSCMonitor(OSCMonitor* monitor) { sharedMonitor = monitor; }

}  // namespace taviro

namespace taviro::gui {

int startWindowLibrary(const WindowLibraryHost* host, WindowLibraryHooks* hooks)
{
    if (!host || !hooks || host->version != 2 || !host->sharedState)
        return 1;
    // Before anything else: from here on this copy's log, settings,
    // translations, singletons and registries are the host's.
    shared::adoptTable(host->sharedState);
    if (host->resourcesFolder && *host->resourcesFolder)
        Skin::setResourcesFolder(host->resourcesFolder);
    if (!startToolkit())
        return 2;
    keepDialogsAboveHosts();
    setWindowStackingRank(&moduleWindowRank);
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
    registerAudioFilePanels();
    registerControlPanels();
    registerFilterPanels();
    registerMIDIFilterPanels();
    registerTimingPanels();
    registerDevicePanels();
    registerSequencingPanels();
    registerMIDIFilePlayerPanels();
    registerParticleArpeggiatorPanels();
    registerSpectralGraphPanels();
    registerMIDIItemFilterPanels();
    registerMIDIRemapperPanels();
    return 0;
}

}  // namespace taviro::gui
