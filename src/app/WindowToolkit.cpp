#include "app/WindowToolkit.h"

#include "app/EditorWindows.h"
#include "app/PluginFrames.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "core/CoreServices.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/SharedState.h"
#include "base/Translate.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace taviro {
namespace {

enum class StartState { untried, started, refused };

struct LoaderState {
    StartState state = StartState::untried;
    std::string folder;
    std::string resources;
    WindowLibraryEntry linked = nullptr;
    WindowLibraryHooks hooks;
    // Set once, when the toolkit started; read from any thread.
    std::atomic<std::thread::id> thread{};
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

WindowLibraryEntry openLibrary(const std::string& path)
{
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

std::string libraryFolder(const LoaderState& s) { return s.folder.empty() ? ownFolder() : s.folder; }

std::string libraryPath(const std::string& folder, WindowLibraryChoice choice)
{
    return (std::filesystem::path(folder) / windowLibraryFileNameFor(choice)).string();
}

bool libraryExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool start(LoaderState& s)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        LOG_E << "no X display (DISPLAY is not set); windows stay closed";
        return false;
    }
    const std::string folder = libraryFolder(s);
    WindowLibraryEntry entry = s.linked;
    if (!entry) {
        const WindowLibraryChoice choice = chooseWindowLibrary();
        const std::string path = libraryPath(folder, choice);
        if (choice == WindowLibraryChoice::gtk2) {
            if (!libraryExists(path)) {
                LOG_E << "GTK 2 is loaded in this host and the window library for GTK 2 (" << path
                      << ") is not installed; GTK 3 cannot run beside GTK 2, so windows stay closed";
                return false;
            }
            LOG_I << "window toolkit: the GTK 2 library (" << path
                  << "), because GTK 2 is already loaded in this host; it joins the host's main loop";
        } else {
            LOG_I << "window toolkit: the GTK 3 library (" << path << "), because no GTK 2 is loaded in this process";
        }
        entry = openLibrary(path);
    }
    if (!entry)
        return false;
    const std::string resources = s.resources.empty() ? defaultResources(folder) : s.resources;
    WindowLibraryHost host;
    host.sharedState = shared::currentTable();
    host.resourcesFolder = resources.c_str();
    WindowLibraryHooks hooks;
    if (entry(&host, &hooks) != 0 || !hooks.toolkit || !hooks.windows) {
        LOG_E << "the window toolkit did not start; windows stay closed";
        return false;
    }
    s.hooks = hooks;
    s.thread.store(std::this_thread::get_id());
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

WindowLibraryChoice chooseWindowLibrary()
{
    return gtk2InProcess() ? WindowLibraryChoice::gtk2 : WindowLibraryChoice::gtk3;
}

const char* windowLibraryFileNameFor(WindowLibraryChoice choice)
{
    return choice == WindowLibraryChoice::gtk2 ? windowLibraryFileNameGtk2 : windowLibraryFileName;
}

bool startWindowToolkit()
{
    LoaderState& s = loader();
    if (s.state == StartState::untried)
        s.state = start(s) ? StartState::started : StartState::refused;
    return s.state == StartState::started;
}

bool windowToolkitStarted() { return loader().state == StartState::started; }

bool windowThreadKnown() { return loader().thread.load() != std::thread::id(); }

bool onWindowThread()
{
    const std::thread::id thread = loader().thread.load();
    return thread == std::thread::id() || thread == std::this_thread::get_id();
}

EditorWindows* editorWindows() { return windowToolkitStarted() ? loader().hooks.editors : nullptr; }

PluginFrames* pluginFrames()
{
    // A frame is asked for when a user opens one: the toolkit starts then.
    if (!windowToolkitStarted() && !startWindowToolkit())
        return nullptr;
    EditorWindows* editors = editorWindows();
    return editors ? editors->pluginFrames() : nullptr;
}

bool editorPossible()
{
    LoaderState& s = loader();
    if (s.state == StartState::refused)
        return false;
    if (s.state == StartState::started)
        return true;
    const char* display = std::getenv("DISPLAY");
    const bool noDisplay = !display || !*display;
    // A GTK 2 host gets an editor only where the GTK 2 library is installed.
    const bool gtk2Missing = !noDisplay && !s.linked && chooseWindowLibrary() == WindowLibraryChoice::gtk2 &&
                             !libraryExists(libraryPath(libraryFolder(s), WindowLibraryChoice::gtk2));
    if (noDisplay || gtk2Missing) {
        // A host asks before it ever starts the toolkit (whose start logs
        // the same): the reason is told once, when first asked.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            if (gtk2Missing)
                LOG_E << "GTK 2 is loaded in this host and the window library for GTK 2 is not installed; the "
                         "window toolkit (GTK 3) cannot run beside it, so no editor is offered";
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
