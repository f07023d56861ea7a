#pragma once
// The one check every file path from outside input (OSC messages, layouts
// from elsewhere) passes before it reaches the file system: the path must
// be absolute, hold no ".." component, and lie, after resolving symbolic
// links of its existing part, inside one of the allowed folders.
#include <string>
#include <vector>

namespace taviro {

enum class PathScope {
    presets,      // the user's presets folder
    userFolders,  // every user folder and the configured media folder
};

// Sets the folders a scope allows (application start-up). Any thread.
void setAllowedFolders(PathScope scope, const std::vector<std::string>& folders);
// Folders read at the time of each check (a folder a setting names, which the
// user may change while running), added to those of the scope. Null removes
// it. Any thread; the provider is called on the checking thread.
using FolderProvider = void (*)(std::vector<std::string>& out);
void setFolderProvider(PathScope scope, FolderProvider provider);
// The scope's folders followed by its provider's.
std::vector<std::string> allowedFolders(PathScope scope);

// True when path lies inside folder (lexically, and after resolving the
// symbolic links of both).
bool isPathInside(const std::string& path, const std::string& folder);

// Checks a path from outside input; on success resolved holds the normalised
// path to use. On failure logs an "E:" line naming what and returns false.
bool checkExternalPath(const std::string& path, PathScope scope, const char* what, std::string& resolved);
// The same rules for a path that must lie inside one given folder (a file
// a layout names relative to the layout's folder or to the plug-in's
// resources).
bool checkPathInside(const std::string& path, const std::string& folder, const char* what, std::string& resolved);

// The user's product folder ($XDG_DATA_HOME/Taviro/Modlet, or
// ~/.local/share/Taviro/Modlet).
std::string defaultUserFolder();

}  // namespace taviro
