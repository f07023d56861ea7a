#include "app/WindowToolkit.h"

#include "osc/OSCMonitor.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "core/CoreServices.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/Translate.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace taviro {
namespace {

enum class StartState { untried, started, refused };

struct LoaderState {
    StartState state = StartState::untried;
    std::string folder;
    std::string resources;
    WindowLibraryEntry linked = nullptr;
    WindowLibraryHooks hooks;
};

// The host's settings as the window library sees them.
class HostSettings : public ConfigBackend {
public:
    bool read(const std::string& key, ConfigValue& value) override
    {
        int i = 0;
        if (readConfigInt(key, i)) {
            value = ConfigValue::ofInt(i);
            return true;
        }
        std::string text;
        if (readConfigString(key, text)) {
            value = ConfigValue::ofText(text);
            return true;
        }
        return false;
    }
    void write(const std::string& key, const ConfigValue& value) override
    {
        if (value.kind == ConfigValue::Kind::integer)
            writeConfigInt(key, value.intValue);
        else
            writeConfigString(key, value.text);
    }
    void remove(const std::string& key) override { removeConfigKey(key); }
    std::vector<std::string> keys() override { return configKeys(); }
    bool flush() override { return flushConfig(); }
};

LoaderState& loader()
{
    static LoaderState s;
    return s;
}

std::string ownFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    return std::filesystem::weakly_canonical(info.dli_fname, ec).parent_path().string();
}

std::string defaultResources(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self(folder);
    for (const fs::path& candidate : {self / "resources", self.parent_path() / "resources"})
        if (fs::is_directory(candidate, ec))
            return candidate.string();
    // A build that was not installed reads the resources of its sources.
    return MODLET_SOURCE_RESOURCES_DIR;
}

WindowLibraryEntry openLibrary(const std::string& folder)
{
    const std::string path = (std::filesystem::path(folder) / windowLibraryFileName).string();
    // Local binding: the library keeps its symbols to itself and never
    // interposes on the host's.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        LOG_E << "window library " << path << " could not be opened: " << (why ? why : "unknown reason")
              << "; windows stay closed";
        return nullptr;
    }
    auto entry = reinterpret_cast<WindowLibraryEntry>(::dlsym(handle, windowLibraryEntryName));
    if (!entry) {
        LOG_E << "window library " << path << " has no entry point; windows stay closed";
        ::dlclose(handle);
        return nullptr;
    }
    // The library stays loaded for the life of the process: GTK cannot be
    // unloaded or started twice.
    return entry;
}

bool start(LoaderState& s)
{
    if (gtk2InProcess()) {
        LOG_E << "GTK 2 is loaded in this host; the window toolkit (GTK 3) is not started and windows stay closed";
        return false;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        LOG_E << "no X display (DISPLAY is not set); windows stay closed";
        return false;
    }
    const std::string folder = s.folder.empty() ? ownFolder() : s.folder;
    WindowLibraryEntry entry = s.linked ? s.linked : openLibrary(folder);
    if (!entry)
        return false;
    const std::string logPath = Log::filePath();
    const std::string resources = s.resources.empty() ? defaultResources(folder) : s.resources;
    static HostSettings settings;
    WindowLibraryHost host;
    host.logFilePath = logPath.c_str();
    host.resourcesFolder = resources.c_str();
    host.settings = &settings;
    host.parameterPool = ParameterPool::getInstance();
    host.presetFiles = services::presetFiles();
    host.oscMonitor = OSCMonitor::getInstance();
    host.translate = &tr;
    WindowLibraryHooks hooks;
    if (entry(&host, &hooks) != 0 || !hooks.toolkit || !hooks.windows) {
        LOG_E << "the window toolkit did not start; windows stay closed";
        return false;
    }
    s.hooks = hooks;
    setAppToolkit(hooks.toolkit);
    services::setModuleWindowFactory(hooks.windows);
    LOG_I << "window toolkit started";
    return true;
}

}  // namespace

bool gtk2InProcess()
{
    // GtkProgress exists only in GTK 2; the library check also finds a GTK 2
    // that was opened with local binding.
    if (::dlsym(RTLD_DEFAULT, "gtk_progress_get_type"))
        return true;
    if (void* h = ::dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        ::dlclose(h);
        return true;
    }
    return false;
}

bool startWindowToolkit()
{
    LoaderState& s = loader();
    if (s.state == StartState::untried)
        s.state = start(s) ? StartState::started : StartState::refused;
    return s.state == StartState::started;
}

bool windowToolkitStarted() { return loader().state == StartState::started; }

EditorWindows* editorWindows() { return windowToolkitStarted() ? loader().hooks.editors : nullptr; }

bool editorPossible()
{
    if (loader().state == StartState::refused)
        return false;
    const char* display = std::getenv("DISPLAY");
    const bool noDisplay = !display || !*display;
    const bool gtk2 = !noDisplay && gtk2InProcess();
    if (noDisplay || gtk2) {
        // A host asks before it ever starts the toolkit (whose start logs
        // the same): the reason is told once, when first asked.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            if (gtk2)
                LOG_E << "GTK 2 is loaded in this host; the window toolkit (GTK 3) cannot run beside it, so no "
                         "editor is offered";
            else
                LOG_I << "no X display (DISPLAY is not set); no editor is offered";
        }
        return false;
    }
    return true;
}

void setWindowLibraryFolder(const std::string& folder) { loader().folder = folder; }
void setLinkedWindowLibrary(WindowLibraryEntry entry) { loader().linked = entry; }
void setWindowResourcesFolder(const std::string& folder) { loader().resources = folder; }
void installWindowStarter() { services::setWindowStarter(&startWindowToolkit); }

}  // namespace taviro
