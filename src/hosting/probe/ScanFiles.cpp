#include "hosting/probe/ScanFiles.h"

#include "base/Log.h"
#include "base/TextUtils.h"
#include "settings/UserFolders.h"

#include <sys/stat.h>

#include <fstream>

namespace taviro {

std::string scanFilesFolder(const char* fallbackText)
{
    const std::string folder = getUserFolder();
    if (folder.empty())
        LOG_E << fallbackText;
    else
        createFolder(folder, true);
    return folder;
}

std::string scanFilePath(const std::string& folder, const char* name)
{
    return folder.empty() ? std::string() : folder + "/" + name;
}

void readScanLines(const std::string& path, const std::function<void(const std::string&)>& take)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (getLine(in, line))
        take(line);
}

void writeScanLines(const std::string& path, const std::vector<std::string>& lines)
{
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines)
        out << line << '\n';
}

void appendScanLine(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << '\n';
}

void saveScanLines(const std::string& what, const std::string& path, const std::vector<std::string>& lines)
{
    LOG_I << "Saving " << what;
    writeScanLines(path, lines);
    LOG_I << "Saving " << what << " done";
}

bool pluginFileStamp(const std::string& path, std::string& size, std::string& time)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = std::to_string(static_cast<long long>(st.st_size));
    time = std::to_string(static_cast<long long>(st.st_mtime));
    return true;
}

// ---- the file list ----

namespace {

std::string stampLine(const std::string& bundle, const std::pair<std::string, std::string>& stamp, char separator)
{
    return bundle + separator + stamp.first + separator + stamp.second;
}

std::vector<std::string> stampLines(const FileStamps& stamps, char separator)
{
    std::vector<std::string> lines;
    lines.reserve(stamps.size());
    for (const auto& [bundle, stamp] : stamps)
        lines.push_back(stampLine(bundle, stamp, separator));
    return lines;
}

}  // namespace

void FileList::setFiles(const std::string& path, const std::string& oldFormatPath)
{
    path_ = path;
    oldFormatPath_ = oldFormatPath;
}

bool FileList::exists() const
{
    return fileExists(path_) || (!oldFormatPath_.empty() && fileExists(oldFormatPath_));
}

bool FileList::read()
{
    const bool current = oldFormatPath_.empty() || fileExists(path_);
    const std::string separator = current ? ":" : ",";
    readScanLines(current ? path_ : oldFormatPath_, [&](const std::string& line) {
        std::vector<std::string> fields;
        splitFields(line, separator, fields);
        if (fields.size() >= 3)
            stamps_.emplace(fields[0], std::make_pair(fields[1], fields[2]));
    });
    return current;
}

void FileList::write() const
{
    if (path_.empty())
        return;
    writeScanLines(path_, stampLines(stamps_, ':'));
    if (!oldFormatPath_.empty())
        writeScanLines(oldFormatPath_, stampLines(stamps_, ','));
}

bool FileList::stamp(const std::string& bundle)
{
    std::pair<std::string, std::string> stamp;
    if (!pluginFileStamp(bundle, stamp.first, stamp.second))
        return false;
    stamps_[bundle] = stamp;
    if (path_.empty())
        return true;
    appendScanLine(path_, stampLine(bundle, stamp, ':'));
    if (!oldFormatPath_.empty())
        appendScanLine(oldFormatPath_, stampLine(bundle, stamp, ','));
    return true;
}

void FileList::compare(const std::set<std::string>& found, std::set<std::string>& toScan,
                       std::set<std::string>& removed) const
{
    std::set<std::string> unseen;
    for (const auto& [bundle, stamp] : stamps_)
        unseen.insert(bundle);
    for (const std::string& bundle : found) {
        auto it = stamps_.find(bundle);
        if (it == stamps_.end()) {
            toScan.insert(bundle);
            continue;
        }
        unseen.erase(bundle);
        std::string size, time;
        if (pluginFileStamp(bundle, size, time) && (size != it->second.first || time != it->second.second)) {
            removed.insert(bundle);
            toScan.insert(bundle);
        }
    }
    removed.insert(unseen.begin(), unseen.end());
}

// ---- the blacklist ----

void readBlacklistFile(const std::string& path, std::map<std::string, std::string>& blacklist)
{
    readScanLines(path, [&](const std::string& line) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && tab > 0)
            blacklist[line.substr(0, tab)] = line.substr(tab + 1);
    });
}

void writeBlacklistFile(const std::string& path, const std::map<std::string, std::string>& blacklist)
{
    std::vector<std::string> lines;
    for (const auto& [plugin, reason] : blacklist)
        lines.push_back(plugin + '\t' + reason);
    writeScanLines(path, lines);
}

}  // namespace taviro
