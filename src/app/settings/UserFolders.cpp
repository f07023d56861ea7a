#include "app/settings/UserFolders.h"

#include "app/settings/ConfigStore.h"
#include "core/base/PathCheck.h"

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace taviro {

std::string getUserFolder() { return defaultUserFolder(); }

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
    if (cached.empty()) {
        const std::string temp = getUserFolder() + "/Temp";
        std::error_code ec;
        fs::create_directories(temp, ec);
        cached = ec ? "/tmp" : temp;
    }
    return cached;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

bool createUserFolders()
{
    const std::string product = getUserFolder();
    std::error_code ec;
    fs::create_directories(product, ec);
    if (ec)
        return false;
    const bool madePresets = !fileExists(product + "/presets");
    for (const char* sub : {"Skins", "groups", "presets", "Temp"})
        fs::create_directory(product + "/" + sub, ec);
    if (madePresets)
        fs::create_directory(product + "/presets/default", ec);
    return true;
}

}  // namespace taviro
