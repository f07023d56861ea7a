#pragma once
// The one check for file paths that arrive in OSC messages: every method
// that takes a path ("mediapool_load", and those of modules that load or
// save files) passes it here before anything reaches the file system. A
// path must be absolute, hold no "..", and lie inside the user's folders or
// the media folder of "Application.mediaDir". Any thread.
#include <string>

namespace taviro {

// On success resolved holds the path to use; otherwise an "E:" line naming
// the method was logged and false is returned.
bool checkOSCFilePath(const std::string& path, const char* method, std::string& resolved);

}  // namespace taviro
