/*
 * Decides whether a path from outside may be used, by testing it against the folders allowed for
 * its scope or against one given folder. Both public checks go through acceptedInside(), which
 * refuses malformed paths and then asks isPathInside() for each folder. That compares the paths
 * twice, as written and with links resolved. The allowed lists and providers sit in one shared,
 * mutex-guarded state, read anew at each check against a scope.
 */
#include "base/PathCheck.h"

#include "base/Log.h"
#include "base/SharedState.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace taviro {
namespace {

struct Folders {
    std::mutex mutex;
    // A scope without an entry gets the default folder; an entry with an empty list replaces that
    // default with nothing.
    std::map<PathScope, std::vector<std::string>> byScope;
    std::map<PathScope, FolderProvider> providers;
    bool defaults = false;
};

// In the process's table: the window library's copy checks against the
// folders the program allowed.
Folders& folders()
{
    static shared::Slot<Folders> slot("base.pathCheck");
    return slot.get();
}

// Compares whole components, so a name such as "a..b" passes. It needs the path as given, because
// normalising removes "..".
bool hasDotDot(const fs::path& p)
{
    for (const fs::path& part : p)
        if (part == "..")
            return true;
    return false;
}

// The path with symbolic links of its existing leading part resolved.
fs::path resolvedPath(const fs::path& p)
{
    std::error_code ec;
    // Also works for a file that is yet to be created, since the missing tail is kept as it is.
    fs::path r = fs::weakly_canonical(p, ec);
    if (ec)
        return p.lexically_normal();
    return r;
}

// Compares by component, not by character: /a/bc is not inside /a/b, though the text begins alike.
bool lexicallyInside(const fs::path& path, const fs::path& folder)
{
    auto pi = path.begin();
    for (auto fi = folder.begin(); fi != folder.end(); ++fi) {
        if (fi->empty())
            continue;  // trailing separator
        if (pi == path.end() || *pi != *fi)
            return false;
        ++pi;
    }
    // Something must be left after the folder's components: /a/b/c is inside /a/b, but /a/b is
    // not.
    return pi != path.end();
}

}  // namespace

std::string defaultUserFolder()
{
    // A relative or empty XDG_DATA_HOME is ignored. With /data the result is /data/Taviro/Modlet.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/Taviro/Modlet";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/Taviro/Modlet";
}

void setAllowedFolders(PathScope scope, const std::vector<std::string>& list)
{
    Folders& f = folders();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.byScope[scope] = list;
    f.defaults = true;
}

void setFolderProvider(PathScope scope, FolderProvider provider)
{
    Folders& f = folders();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (provider)
        f.providers[scope] = provider;
    else
        f.providers.erase(scope);
}

std::vector<std::string> allowedFolders(PathScope scope)
{
    std::vector<std::string> list;
    // Copied under the lock and called after it: the mutex is not recursive, so a provider that
    // came back into these functions would deadlock.
    FolderProvider provider = nullptr;
    {
        Folders& f = folders();
        std::lock_guard<std::mutex> lock(f.mutex);
        auto it = f.byScope.find(scope);
        if (it != f.byScope.end()) {
            list = it->second;
        } else {
            const std::string user = defaultUserFolder();
            list.push_back(scope == PathScope::presets ? user + "/presets" : user);
        }
        auto p = f.providers.find(scope);
        if (p != f.providers.end())
            provider = p->second;
    }
    // Called outside the lock: providers read settings of their own.
    if (provider) {
        std::vector<std::string> extra;
        provider(extra);
        // An absolute path cannot lie inside a relative folder, so such entries are dropped.
        for (std::string& folder : extra)
            if (!folder.empty() && folder.front() == '/')
                list.push_back(std::move(folder));
    }
    return list;
}

bool isPathInside(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty())
        return false;
    const fs::path p = fs::path(path).lexically_normal();
    const fs::path f = fs::path(folder).lexically_normal();
    // Needs no file access, so most strangers are refused before links are looked up.
    if (!lexicallyInside(p, f))
        return false;
    // Both sides are resolved, as the folder itself may be reached through a link. A link in /a/b
    // that leads to /etc passes the first test and fails here.
    return lexicallyInside(resolvedPath(p), resolvedPath(f));
}

namespace {

// Absolute, without "..", without NUL, and inside one of the folders.
bool acceptedInside(const std::string& path, const std::vector<std::string>& allowed, std::string& resolved)
{
    const fs::path p(path);
    // C file calls stop at a NUL, so they would open a shorter path than the one checked.
    if (path.empty() || !p.is_absolute() || hasDotDot(p) || path.find('\0') != std::string::npos)
        return false;
    for (const std::string& folder : allowed) {
        if (isPathInside(path, folder)) {
            // The normalised spelling, with links left unresolved. On refusal the output is not
            // touched.
            resolved = p.lexically_normal().string();
            return true;
        }
    }
    return false;
}

}  // namespace

bool checkExternalPath(const std::string& path, PathScope scope, const char* what, std::string& resolved)
{
    if (acceptedInside(path, allowedFolders(scope), resolved))
        return true;
    LOG_E << (what ? what : "path") << ": refused path outside the user's folders: " << path;
    return false;
}

bool checkPathInside(const std::string& path, const std::string& folder, const char* what, std::string& resolved)
{
    // An empty folder allows nothing, rather than everything.
    if (!folder.empty() && acceptedInside(path, {folder}, resolved))
        return true;
    LOG_E << (what ? what : "path") << ": refused path outside " << (folder.empty() ? "its folder" : folder) << ": "
          << path;
    return false;
}

}  // namespace taviro
