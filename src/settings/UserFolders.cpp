#include "settings/UserFolders.h"

#include "settings/ConfigStore.h"
#include "base/PathCheck.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace taviro {
namespace {

struct Overrides {
    std::mutex mutex;
    std::map<std::pair<int, int>, std::string> folders;
};

Overrides& overrides()
{
    static Overrides o;
    return o;
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

std::string xdgFolder(const char* variable, const char* fallback)
{
    if (const char* v = std::getenv(variable); v && *v == '/')
        return v;
    return homeFolder() + fallback;
}

bool defaultSystemFolder(int kind, int domain, std::string& path)
{
    switch (domain) {
    case FolderDomain::user:
        path = kind == FolderKind::applicationSupport ? xdgFolder("XDG_DATA_HOME", "/.local/share")
                                                      : xdgFolder("XDG_CONFIG_HOME", "/.config");
        return true;
    case FolderDomain::local:
        path = kind == FolderKind::applicationSupport ? "/usr/local/share" : "/etc";
        return true;
    case FolderDomain::system:
        path = kind == FolderKind::applicationSupport ? "/usr/share" : "/usr/lib";
        return true;
    default:
        return false;
    }
}

bool validUTF8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (extra == 9)
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool isPlainASCII(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80 || c < 0x20)
            return false;
    return true;
}

std::string lastComponent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes folder/name when missing; true when this call made it.
bool makeIfMissing(const std::string& folder, const char* name, bool shared)
{
    const std::string path = folder + "/" + name;
    if (fileExists(path))
        return false;
    if (!createFolder(path, false))
        return false;
    if (shared)
        copyFolderAttributes(folder, name);
    return true;
}

}  // namespace

bool getSystemFolder(int kind, int domain, std::string& path)
{
    if (kind != FolderKind::applicationSupport && kind != FolderKind::library)
        return false;
    if (domain < FolderDomain::user || domain > FolderDomain::network)
        domain = FolderDomain::user;
    {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> lock(o.mutex);
        auto it = o.folders.find({kind, domain});
        if (it != o.folders.end()) {
            if (it->second.empty())
                return false;
            path = it->second;
            return true;
        }
    }
    std::string p;
    if (!defaultSystemFolder(kind, domain, p))
        return false;
    path = p;
    return true;
}

void setSystemFolderOverride(int kind, int domain, const std::string& path)
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.folders[{kind, domain}] = path;
}

void clearSystemFolderOverrides()
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.folders.clear();
}

std::string getUserFolder()
{
    std::string base;
    if (!getSystemFolder(FolderKind::applicationSupport, FolderDomain::user, base))
        base = xdgFolder("XDG_DATA_HOME", "/.local/share");
    return base + "/Taviro/Modlet";
}

namespace {
void mediaFolder(std::vector<std::string>& out)
{
    std::string dir;
    if (readConfigString("Application.mediaDir", dir) && !dir.empty())
        out.push_back(dir);
}
}  // namespace

void allowMediaFolderInUserScope() { setFolderProvider(PathScope::userFolders, &mediaFolder); }

std::string getPresetsFolder() { return getUserFolder() + "/presets"; }

std::string getGroupsFolder() { return getUserFolder() + "/groups"; }

std::string getTempFolder()
{
    static std::mutex m;
    static std::string cached;
    std::lock_guard<std::mutex> lock(m);
    if (!cached.empty())
        return cached;
    const std::string temp = getUserFolder() + "/Temp";
    if (!fileExists(temp)) {
        std::error_code ec;
        fs::create_directories(temp, ec);
        if (ec || !fs::is_directory(temp, ec))
            return "/tmp";
    }
    cached = temp;
    return cached;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool createFolder(const std::string& path, bool withParents)
{
    if (path.empty() || path.size() > 1023)
        return false;
    std::error_code ec;
    if (withParents) {
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty())
            fs::create_directories(parent, ec);
    }
    return ::mkdir(path.c_str(), 0755) == 0;
}

void copyFolderAttributes(const std::string& parent, const std::string& name)
{
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0)
        return;
    const std::string child = parent + "/" + name;
    // Best effort: a user may not give a folder to another owner.
    if (::chown(child.c_str(), st.st_uid, st.st_gid) != 0)
        (void)::chown(child.c_str(), static_cast<uid_t>(-1), st.st_gid);
    (void)::chmod(child.c_str(), st.st_mode & 07777);
}

void getFileExtension(const std::string& path, std::string& out)
{
    if (!validUTF8(path))
        return;
    const std::string name = lastComponent(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        out.clear();
        return;
    }
    out = name.substr(dot + 1);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void getFileName(const std::string& path, std::string& out, bool withoutExtension)
{
    if (path.empty() || !validUTF8(path))
        return;
    std::string name = lastComponent(path);
    if (withoutExtension) {
        const size_t dot = name.find_last_of('.');
        if (dot != std::string::npos)
            name.erase(dot);
    }
    out = name.empty() ? path : name;
}

void getParentFolder(const std::string& path, std::string& out)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return;
    out = path.substr(0, slash);
}

void listFiles(const std::string& folder, const std::string& pattern, std::set<std::string>& out, bool wholeName)
{
    std::string wanted = pattern;
    if (wanted.size() > 2 && wanted.compare(0, 2, "*.") == 0)
        wanted = wanted.substr(2);
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        std::string key;
        if (wholeName) {
            key = name;
        } else {
            const size_t dot = name.find_last_of('.');
            if (dot == std::string::npos)
                continue;
            key = name.substr(dot + 1);
        }
        if (key != wanted)
            continue;
        const std::string full = folder + "/" + fs::relative(it->path(), folder, ec).string();
        if (!ec && full.size() < 2048)
            out.insert(full);
    }
}

void createUserFolders(int which, std::vector<std::string>& folders)
{
    if (which < 0 || which > 2)
        return;
    if (folders.size() < 3)
        folders.resize(3);
    const bool shared = which != 0;
    std::string base;
    const int domain = which == 0 ? FolderDomain::user : which == 1 ? FolderDomain::local : FolderDomain::network;
    if (!getSystemFolder(FolderKind::applicationSupport, domain, base))
        return;
    // Folder paths that are not plain text count as folders that cannot be made.
    if (!isPlainASCII(base))
        return;
    // A fresh account may not have its data folder yet.
    if (which == 0 && !fileExists(base)) {
        std::error_code ec;
        fs::create_directories(base, ec);
    }
    // Another process starting beside this one (a host and its scanner, two
    // hosts) may make a folder between the look and the make: made is made.
    auto made = [](const std::string& path) {
        std::error_code ec;
        return createFolder(path, false) || fs::is_directory(path, ec);
    };
    const std::string maker = base + "/Taviro";
    if (!fileExists(maker)) {
        if (!made(maker))
            return;
        if (shared)
            copyFolderAttributes(base, "Taviro");
    }
    const std::string product = maker + "/Modlet";
    if (!fileExists(product)) {
        if (!made(product))
            return;
        if (shared)
            copyFolderAttributes(maker, "Modlet");
    }
    folders[which] = product;
    makeIfMissing(product, "Skins", shared);
    makeIfMissing(product, "groups", shared);
    if (makeIfMissing(product, "presets", shared))
        makeIfMissing(product + "/presets", "default", shared);
    if (which == 0)
        makeIfMissing(product, "Temp", false);
}

bool createUserFolders()
{
    std::vector<std::string> folders(3);
    createUserFolders(0, folders);
    return !folders[0].empty();
}

}  // namespace taviro
