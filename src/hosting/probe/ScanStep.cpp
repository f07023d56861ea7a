#include "hosting/probe/ScanStep.h"

#include "app/AppToolkit.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "media/LoadProgress.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <fstream>

namespace taviro {

ScanProgress::ScanProgress(const std::string& title, const std::string& message, size_t maximum)
{
    if (maximum > 0 && isProgressAllowed())
        window_ = openProgressWindow(title, message, static_cast<int>(std::min<size_t>(maximum, INT_MAX)), 600, 180);
}

ScanProgress::~ScanProgress() = default;

void ScanProgress::step(size_t value, const std::string& message)
{
    if (window_)
        window_->update(static_cast<int>(std::min<size_t>(value, INT_MAX)), message);
}

void ScanProgress::close() { window_.reset(); }

std::string scanSummary(size_t gained, const std::string& foundText, const std::string& kind,
                        const ScanProblems& problems)
{
    std::string summary = std::to_string(gained) + foundText;
    if (problems.empty())
        return summary;
    summary += "\n\nThese " + kind + " problems were encountered: \n\n" + problems.load + problems.other +
               problems.duplicates;
    LOG_I << summary;
    if (summary.size() >= 256)
        summary = summary.substr(0, 225) + "... [more in modlet.log file]";
    return summary;
}

void logProbeLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines) {
        if (l.rfind("E:", 0) == 0)
            LOG_E << prefix << l.substr(2);
        else
            LOG_I << prefix << (l.rfind("I:", 0) == 0 ? l.substr(2) : l);
    }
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

void readBlacklistFile(const std::string& path, std::map<std::string, std::string>& blacklist)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (getLine(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && tab > 0)
            blacklist[line.substr(0, tab)] = line.substr(tab + 1);
    }
}

void writeBlacklistFile(const std::string& path, const std::map<std::string, std::string>& blacklist)
{
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [plugin, reason] : blacklist)
        out << plugin << '\t' << reason << '\n';
}

}  // namespace taviro
