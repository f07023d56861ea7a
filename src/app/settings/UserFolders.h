#pragma once
// The user's folders of the product (skins, groups, presets, temporary
// files) under $XDG_DATA_HOME/Taviro/Modlet. Start-up creates the tree.
#include <string>

namespace taviro {

// The product folder of the current user (no trailing "/").
std::string getUserFolder();
// The user's temporary folder, created on first use ("/tmp" when it cannot be).
std::string getTempFolder();
std::string getPresetsFolder();
std::string getGroupsFolder();
// True when the path names an existing file or folder.
bool fileExists(const std::string& path);
// Adds the media folder the setting "Application.mediaDir" names (read at
// every check) to the folders that file paths from outside input may name.
// Idempotent; start-up and the OSC server call it. Any thread.
void allowMediaFolderInUserScope();
// Makes the product folder tree of the current user; false when the
// product folder cannot be made.
bool createUserFolders();

}  // namespace taviro
