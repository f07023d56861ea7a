#pragma once
// Starting the window toolkit inside a host. The toolkit and every window
// live in a shared library of their own (libmodletgui.so, beside the
// plug-ins) that is opened only when the first window is needed, so a scan
// or a headless host never loads a toolkit. It comes in two builds: on
// GTK 3, and on GTK 2 for hosts that hold GTK 2 already (the two cannot
// share a process); which one is chosen when the first window is needed, by
// what the process holds. GUI thread.
#include <string>

namespace taviro {

class AppToolkit;
class EditorWindows;
class ModuleWindowFactory;

namespace shared {
class Table;
}

// What the host side hands the window library when it starts it. Opened as
// a library of its own, the window code has its own copies of the libraries
// below it; it adopts the host's table of process-wide state (log,
// settings, translations, singletons, the module registry, installed
// services, the application toolkit), so that each exists once, and is told
// where the resources are.
struct WindowLibraryHost {
    int version = 2;
    shared::Table* sharedState = nullptr;  // the host's, for the life of the process
    const char* resourcesFolder = "";      // holds Skins/, images/, messages/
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
inline constexpr const char* windowLibraryFileNameGtk2 = "libmodletgui-gtk2.so";

enum class WindowLibraryChoice { gtk3, gtk2 };
// GTK 2 in the process: the GTK 2 library; GTK 3 or no toolkit: the GTK 3
// one. Any thread.
WindowLibraryChoice chooseWindowLibrary();
const char* windowLibraryFileNameFor(WindowLibraryChoice choice);

// Starts the toolkit once, from the library chooseWindowLibrary names (an
// "I:" line says which and why): refuses (an "E:" line, false, and the same
// answer every later time) when there is no X display, or when that library
// is missing or does not start. On success the toolkit and the module window
// factory are installed. GUI thread.
bool startWindowToolkit();
// Whether startWindowToolkit succeeded.
bool windowToolkitStarted();
// Whether the toolkit's thread is known (it started), and whether the caller
// is on it (true while it has not started). Any thread.
bool windowThreadKnown();
bool onWindowThread();
// The editors of the started library, or null.
EditorWindows* editorWindows();
// Whether an editor can be offered without starting anything: an X display
// named and, in a GTK 2 host, the GTK 2 library installed. GUI thread.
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
