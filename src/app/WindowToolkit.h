#pragma once
// Starting the window toolkit inside a host. The toolkit and every window
// live in a shared library of their own (libmodletgui.so, beside the
// plug-ins) that is opened only when the first window is needed, so a scan,
// a headless host or a GTK 2 host never loads GTK 3. GUI thread.
#include <string>

namespace taviro {

class AppToolkit;
class EditorWindows;
class ConfigBackend;
class ModuleWindowFactory;
class ParameterPool;
class OSCMonitor;
class PresetFileService;

// What the host side hands the window library when it starts it. Opened as
// a library of its own, the window code has its own copies of the base
// services; it is told where the host's log and resources are, and it
// reaches the host's settings, parameter links, preset files and
// translations through these (all owned by the host, alive while windows
// are).
struct WindowLibraryHost {
    int version = 1;
    const char* logFilePath = "";  // the host's log file, empty when none
    bool echoLogToStderr = false;
    const char* resourcesFolder = "";  // holds Skins/, images/, messages/
    ConfigBackend* settings = nullptr;
    ParameterPool* parameterPool = nullptr;
    PresetFileService* presetFiles = nullptr;
    std::string (*translate)(const char* text) = nullptr;
    // The traffic collector the OSC monitor windows show.
    OSCMonitor* oscMonitor = nullptr;
};

// What the window library gives back: both live until the process ends.
struct WindowLibraryHooks {
    AppToolkit* toolkit = nullptr;
    ModuleWindowFactory* windows = nullptr;
    EditorWindows* editors = nullptr;
};

// The library's one entry point, exported under windowLibraryEntryName;
// returns 0 when the toolkit started and fills hooks.
using WindowLibraryEntry = int (*)(const WindowLibraryHost* host, WindowLibraryHooks* hooks);
inline constexpr const char* windowLibraryEntryName = "modletWindowLibraryStart";
inline constexpr const char* windowLibraryFileName = "libmodletgui.so";

// Starts the toolkit once: refuses (an "E:" line, false, and the same answer
// every later time) when GTK 2 is in the process, when there is no X
// display, or when the library is missing or does not start. On success the
// toolkit and the module window factory are installed. GUI thread.
bool startWindowToolkit();
// Whether startWindowToolkit succeeded.
bool windowToolkitStarted();
// The editors of the started library, or null.
EditorWindows* editorWindows();
// Whether an editor can be offered without starting anything: no GTK 2 in
// the process and an X display named. GUI thread.
bool editorPossible();
// Whether GTK 2 is loaded into this process (its symbols are visible or its
// library is mapped). Any thread.
bool gtk2InProcess();

// The folder the window library is looked for in; by default the folder of
// the binary that holds this code (the plug-in). GUI thread, before start.
void setWindowLibraryFolder(const std::string& folder);
// A window library linked into the program (the GUI tests): started
// directly instead of opened. Null goes back to opening the library.
void setLinkedWindowLibrary(WindowLibraryEntry entry);
// The resources folder handed to the library (the application's, by default
// the one found beside the plug-in). GUI thread, before start.
void setWindowResourcesFolder(const std::string& folder);
// Makes Modlet::openGUI start the toolkit on first need. GUI thread.
void installWindowStarter();

}  // namespace taviro
