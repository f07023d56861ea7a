#include "startup/ModletApp.h"

#include "startup/AppDialogs.h"
#include "app/AppToolkit.h"
#include "app/Catalog.h"
#include "app/EditorWindows.h"
#include "app/PluginFrames.h"
#include "app/WindowToolkit.h"
#include "media/LoadProgress.h"
#include "media/AudioFileLibrary.h"
#include "media/Streamer.h"
#include "startup/SystemInfo.h"
#include "startup/SystemPower.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/CoreServices.h"
#include "core/NamedObject.h"
#include "core/NoteTables.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/Singleton.h"
#include "base/Translate.h"
#include "devices/DeviceLayoutAccess.h"
#include "devices/DeviceManager.h"
#include "devices/DeviceServices.h"
#include "hosting/vst2/VSTFactory.h"
#include "hosting/au/AUFactory.h"
#include "hosting/vst3/VST3Factory.h"
#include "devices/hid/HIDManager.h"
#include "devices/rewire/ReWireManager.h"
#include "factory/Factory.h"
#include "factory/groups/GroupFactory.h"
#include "media/MediaPool.h"
#include "osc/OSCClient.h"
#include "osc/OSCLayoutAccess.h"
#include "osc/OSCMonitor.h"
#include "osc/OSCServer.h"
#include "parameters/ParameterModuleKinds.h"
#include "persistence/XMLSerializer.h"
#include "plugin/engine/EngineServices.h"
#include "plugin/engine/HostGUITimer.h"
#include "plugin/engine/MainDispatchQueue.h"
#include "plugin/engine/WorkerThreads.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <unistd.h>

namespace taviro {
namespace {

// Long jobs show the windows' progress dialog once the window library runs;
// without it (command-line tools, no display) they show nothing.
EditorWindows* startedWindows() { return windowToolkitStarted() ? editorWindows() : nullptr; }

class WindowScanProgress : public CatalogScanListener {
public:
    void scanStarted(const std::string& title, size_t fileCount) override
    {
        EditorWindows* w = startedWindows();
        current_ = w ? w->scanListener() : nullptr;
        if (current_)
            current_->scanStarted(title, fileCount);
    }
    void scanProgress(size_t index, const std::string& message) override
    {
        if (current_)
            current_->scanProgress(index, message);
    }
    void scanFinished() override
    {
        if (current_)
            current_->scanFinished();
        current_ = nullptr;
    }

private:
    CatalogScanListener* current_ = nullptr;
};

WindowScanProgress& windowScanProgress()
{
    static WindowScanProgress progress;
    return progress;
}

void installProgressDialogs()
{
    setLoadProgressFactory([](const std::string& title, const std::string& message, int64_t maximum, int style) {
        EditorWindows* w = startedWindows();
        return w ? w->openLoadProgress(title, message, maximum, style) : std::unique_ptr<LoadProgress>();
    });
    GroupFactory::setScanListener(&windowScanProgress());
}

void removeProgressDialogs()
{
    setLoadProgressFactory({});
    GroupFactory::setScanListener(nullptr);
}

constexpr const char* productVersionText = "Taviro Modlet 0.9766";
constexpr const char* buildDate = "Apr  1 2020";

ModletApp*& current()
{
    static ModletApp* app = nullptr;
    return app;
}

struct HostNameOverride {
    bool set = false;
    std::string name;
};

HostNameOverride& hostNameOverride()
{
    static HostNameOverride o;
    return o;
}

std::string processName()
{
    if (hostNameOverride().set)
        return hostNameOverride().name;
    // One read of the short file: a stream costs more to set up than the read.
    const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[256];
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return {};
    const std::string_view line(text, static_cast<size_t>(n));
    return std::string(line.substr(0, line.find('\n')));
}

std::string asctimeText()
{
    std::time_t now = std::time(nullptr);
    char buf[64] = "";
    std::tm local{};
    char text[64];
    if (::localtime_r(&now, &local) && ::asctime_r(&local, text)) {
        std::snprintf(buf, sizeof buf, "%s", text);
        for (char* c = buf; *c; ++c)
            if (*c == '\n')
                *c = '\0';
    }
    return buf;
}

std::string localeDateText()
{
    std::time_t now = std::time(nullptr);
    char buf[128] = "";
    std::tm local{};
    if (::localtime_r(&now, &local))
        std::strftime(buf, sizeof buf, "%c", &local);
    return buf;
}

// The resources folder of the installed plug-in: "resources" beside the
// shared object that holds this code, or beside its folder.
std::string findResourcesFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&findResourcesFolder), &info) == 0 || !info.dli_fname)
        return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::weakly_canonical(info.dli_fname, ec);
    for (const fs::path& candidate : {self.parent_path() / "resources", self.parent_path().parent_path() / "resources"}) {
        if (fs::is_directory(candidate, ec))
            return candidate.string();
    }
    return {};
}

const std::string rule(79, '-');

// The wake handling's view of the HID device manager.
class HIDManagerRefresh : public HIDRefreshTarget {
public:
    class Held : public Device {
    public:
        explicit Held(THIDDevice* d) : device_(d) {}
        ~Held() override { delete device_; }
        void close() override
        {
            if (device_ && !closed_)
                device_->close();
            closed_ = true;
        }

    private:
        THIDDevice* device_;
        bool closed_ = false;
    };
    bool isStarted() const override
    {
        THIDManager* m = THIDManager::peekInstance();
        return m && m->hasDevices;
    }
    std::vector<Device*> takeDevices() override
    {
        std::vector<Device*> out;
        if (THIDManager* m = THIDManager::peekInstance())
            for (THIDDevice* d : m->takeDevices())
                out.push_back(new Held(d));
        return out;
    }
    void reinitialise() override
    {
        if (THIDManager* m = THIDManager::peekInstance())
            m->reinitialise();
    }
    void notifyListeners() override
    {
        if (THIDManager* m = THIDManager::peekInstance())
            m->notifyListeners();
    }
};

HIDManagerRefresh& hidRefresh()
{
    static HIDManagerRefresh r;
    return r;
}

}  // namespace

void ModletApp::setHostedPluginWindowManualResize(bool on)
{
    manualResize_ = on;
    setHostedFramesResizable(on);
}

AppSettings& appSettings()
{
    static AppSettings s;
    return s;
}

bool& pluginMode()
{
    static bool mode = false;
    return mode;
}

ModletApp* currentModletApp() { return current(); }

ModletApp* createModletApp() { return new ModletApp(); }

void ModletApp::setHostProcessNameOverride(const std::string* name)
{
    hostNameOverride().set = name != nullptr;
    hostNameOverride().name = name ? *name : std::string();
}

ModletApp::ModletApp() { current() = this; }

ModletApp::~ModletApp()
{
    if (current() == this)
        current() = nullptr;
}

void ModletApp::onGuiIdle(double)
{
    if (AppToolkit* t = appToolkit())
        t->processIdle();
}

bool ModletApp::OnInit()
{
    started_ = false;
    singletons::rearmAll();
    AppToolkit* toolkit = appToolkit();
    // Errors the core reports to the user go through the message box.
    services::setMessagePresenter(&showMessageBox);

    registerPowerNotifications();

    std::string library;
    if (toolkit && getSystemFolder(FolderKind::library, FolderDomain::user, library))
        toolkit->installConfigFile(library + "/modlet/com.taviro.modletwx");

    resourcesFolder_ = findResourcesFolder();
    // The toolkit starts when the first window is needed, not here.
    setWindowResourcesFolder(resourcesFolder_);
    installWindowStarter();

    userFolders_.assign(3, std::string());
    for (int which = 0; which < 3; ++which)
        createUserFolders(which, userFolders_);

    hostProcessName_ = processName();

    std::string logBase;
    if (!userFolders_[0].empty()) {
        logBase = userFolders_[0] + "/zidezevezuruVST" + hostProcessName_;
    } else {
        std::cout << "log location fallback" << std::endl;
        logBase = "zidezevezuru";
    }
    // Another build in this process (an effect beside an instrument), or
    // another run of the host, may write there now: two writers would cut
    // each other's lines, so this build writes a file named after it.
    logPath_ = logBase + ".log";
    bool held = false;
    for (int n = 1; !Log::openFile(logPath_, true, &held) && held && !buildName_.empty() && n < 10; ++n)
        logPath_ = logBase + "." + buildName_ + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".log";
    LOG_I << "g_pluginStream:" << static_cast<const void*>(&current());
    LOG_I << logPath_ << " opened on: " << asctimeText();
    LOG_I << rule;
    if (!hostProcessName_.empty())
        LOG_I << "Host path: " << hostProcessName_;
    LOG_I << productVersionText << " ( built: " << buildDate << " ) log file";
    LOG_I << rule;

    // The settings are opened once the log exists, so a damaged file is
    // reported there.
    openSettingsFile(defaultSettingsPath());
    setAllowedFolders(PathScope::presets, {getPresetsFolder()});
    setAllowedFolders(PathScope::userFolders, {userFolders_[0].empty() ? getUserFolder() : userFolders_[0]});

    if (toolkit)
        toolkit->installHandlers();

    const std::string messages = resourcesFolder_.empty() ? std::string() : resourcesFolder_ + "/messages";
    LOG_I << "Your message directory is: " << messages;

    AppSettings& settings = appSettings();
    int noFloating = 0;
    readConfigInt(ConfigKey::noFloatingWindows, noFloating);
    settings.noFloatingWindows = noFloating == 1 ? 1 : 0;

    LOG_I << "No catalog loaded using default locale";
    const std::string title = tr(productVersionText) + " (" + buildDate + ")";
    LOG_I << rule;

    if (!resourcesFolder_.empty())
        VUDA::Factory::setResourcesFolder(resourcesFolder_);
    VUDA::Factory::getInstance()->load();
    if (!VUDA::Factory::getInstance()->anyLoaded()) {
        showMessageBox(tr(noAudioLibraryMessage), 1);
        // The factory binds only once: a later start-up in this process
        // looks for the libraries again.
        VUDA::Factory::destroyInstance();
        return false;
    }
    LOG_I << title;

    settings.skinName = ConfigText::defaultSkinName;
    readConfigString(ConfigKey::skinName, settings.skinName);
    // The skin singleton of the canvas loads settings.skinName here.

    settings.cableSteps = 30;
    readConfigInt(ConfigKey::cableSteps, settings.cableSteps);
    settings.cableStepSize = settings.cableSteps != 0 ? 1.0f / static_cast<float>(settings.cableSteps) : 1.0f;

    int manualResize = 0;
    readConfigInt(ConfigKey::hostedPluginWindowManualResize, manualResize);
    if (manualResize == 1) {
        LOG_I << "enabling manual resize of plugins";
        manualResize_ = true;
    }
    setHostedFramesResizable(manualResize_);

    int width = 0, height = 0;
    if (toolkit)
        toolkit->mainDisplaySize(width, height);
    LOG_I << "Current Resolution: " << width << "x" << height;

    // The disk streamer starts on first use; the OSC server here, so that
    // "OSC.server" opens its port without its window being opened first.
    OSCServer::getInstance();
    LOG_I << rule;

    initSystemInfo();
    buildSharedTables();

    // The engine's worker thread pool starts here (no DSP worker threads).
    LOG_I << rule;

    // Without its file types every media file would count as audio, so a
    // layout's MIDI files would never load.
    MediaPool::getInstance()->buildFileTypes();

    int ports = 4;
    readConfigInt(ConfigKey::virtualPorts, ports);
    MIDIVirtualPortSettings& midi = midiVirtualPortSettings();
    midi.clientName = (hostProcessName_.empty() ? std::string() : hostProcessName_ + " - ") + "Taviro Modlet" + " VST";
    if (ports >= 1) {
        midi.destinationNames.clear();
        midi.sourceNames.clear();
        for (int i = 1; i <= ports; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Modlet VST %2d", i);
            midi.destinationNames.push_back(name);
            midi.sourceNames.push_back(name);
        }
        midi.destinationCount = ports;
        midi.sourceCount = ports;
        midi.uniqueIdBase = 0x4D444C56;
    }

    if (DeviceManager* devices = DeviceManager::getInstance())
        devices->enumerateDevices();
    setHIDRefreshTarget(&hidRefresh());

    // The engine's worker threads, GUI timer and main dispatch queue; the
    // timer's application idle generator calls this object first.
    startEngineServices(this, this);
    if (HostGUITimer* timer = HostGUITimer::peekInstance())
        setIdleGenerator(timer->guiIdle);
    if (idleGenerator_)
        idleGenerator_->setLeadingListener(this);
    attachDeviceIdle(idleGenerator_);
    // The monitor collects from the first datagram on; the GUI idle moves
    // its lines into the monitor windows.
    if (idleGenerator_)
        idleGenerator_->addListener(OSCMonitor::getInstance());

    // The ReWire mixer starts only outside plug-in mode, which its override
    // key ends for the rest of the process.
    ReWireManager::init(reWireMixerOff_, idleGenerator_);
    if (!reWireMixerOff_)
        pluginMode() = false;
    installDeviceFactories(!reWireMixerOff_);

    // What the layout reader and writer reach of the OSC client, the
    // devices, the controller sources and the user.
    installOSCLayoutAccess();
    installDeviceLayoutAccess();
    installParameterModuleKinds();
    installAppUserDialogs();
    XMLSerializer::install();
    installGroupFactory();
    installProgressDialogs();
    installVST2Factory();
    installAUFactory();
    installVST3Factory();
    Factory::getInstance();

    LOG_I << "after load factories " << localeDateText();
    LOG_I << "OnInit end: " << localeDateText();
    started_ = true;
    return true;
}

int ModletApp::OnExit()
{
    LOG_I << "----ModletApp::OnExit() in----";
    deregisterPowerNotifications();
    AppToolkit* toolkit = appToolkit();
    if (toolkit)
        toolkit->deleteTopWindow();
    if (!started_) {
        LOG_I << "ModletVST exit nogo";
        closeLogFile();
        return 1;
    }
    flushConfig();
    if (idleGenerator_ && idleGenerator_->getLeadingListener() == this)
        idleGenerator_->setLeadingListener(nullptr);

    // Before anything the disk thread uses goes: the layouts are gone, and
    // the recordings' last writes and closes are still queued.
    LOG_I << "Streamer::instance().die()";
    Streamer::shutdown();
    LOG_I << "closing OSCClient...";
    // A layout load or save may have made the client.
    uninstallOSCLayoutAccess();
    OSCClient::destroyInstance();
    LOG_I << "closing OSCServer...";
    OSCServer::destroyInstance();
    if (OSCMonitor* monitor = OSCMonitor::peekInstance()) {
        if (idleGenerator_)
            idleGenerator_->removeListener(monitor);
        OSCMonitor::destroyInstance();
    }
    DSPWorkerThreadPool::destroyInstance();
    LOG_I << "closing THIDManager...";
    setHIDRefreshTarget(nullptr);
    THIDManager::destroyInstance();
    if (!reWireMixerOff_) {
        LOG_I << "closing RewireManager...";
        ReWireManager::destroyInstance();
    }
    removeProgressDialogs();
    LOG_I << "closing MediaPool...";
    MediaPool::destroyInstance();
    LOG_I << "closing Skin...";
    LOG_I << "closing Factory...";
    Factory::destroyInstance();
    LOG_I << "closing NameChangeBroadcaster...";
    NameChangeBroadcaster::destroyInstance();
    LOG_I << "closing MainDispatchQueue...";
    MainDispatchQueue::destroyInstance();
    LOG_I << "closing HostGUITimer...";
    detachDeviceIdle();  // its listener lives on the timer's generator
    HostGUITimer::destroyInstance();
    setIdleGenerator(nullptr);
    LOG_I << "closing DeviceManager...";
    uninstallDeviceLayoutAccess();
    DeviceManager::destroyInstance();
    LOG_I << "closing VSTDLLCache...";
    LOG_I << "closing CommandManager...";
    LOG_I << "closing ParameterPool...";
    ParameterPool::destroyInstance();
    uninstallParameterModuleKinds();
    LOG_I << "closing Streamer...";
    LOG_I << "AsOSC::clear()";
    LOG_I << "closing Sndfile...";
    VUDA::Factory::destroyInstance();
    LOG_I << "----ModletApp::OnExit() out---";
    LOG_I << rule;
    LOG_I << "Zidezevezuru successful exit";
    closeLogFile();
    if (toolkit)
        toolkit->releaseConfigFile();
    uninstallAppUserDialogs();
    services::setMessagePresenter(nullptr);
    services::setWindowStarter(nullptr);
    return 0;
}

}  // namespace taviro
