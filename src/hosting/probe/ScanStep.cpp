/*
 * Gives plug-in scanners their common steps: a walk through the plug-in folders that hands each
 * item to a callback, a progress window that follows the scan, and the texts the user and the log
 * get at its end. The functions share no state; a scanner calls them in turn and passes in its own
 * counts, problem lists and log prefix. Failures of the file system end a step quietly instead of
 * throwing an error code at the scanner.
 */
#include "hosting/probe/ScanStep.h"

#include "app/AppToolkit.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "media/LoadProgress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace taviro {

ScanProgress::ScanProgress(const std::string& title, const std::string& message, size_t maximum)
{
    // With a maximum of 0 no window opens and step() does nothing. The count is clamped because
    // the window takes an int.
    if (maximum > 0 && isProgressAllowed())
        window_ = openProgressWindow(title, message, static_cast<int>(std::min<size_t>(maximum, INT_MAX)), 600, 180);
}

// Defined here because the header only declares ProgressWindow, and unique_ptr needs the whole
// type to delete it.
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
    // The cut text is 225 characters plus a note of 29, so 254 in all; the log above got the whole
    // text.
    if (summary.size() >= 256)
        summary = summary.substr(0, 225) + "... [more in modlet.log file]";
    return summary;
}

std::string missingProbeSummary(const std::string& program, size_t waiting, const std::string& kind)
{
    struct stat st {};
    const bool there = ::stat(program.c_str(), &st) == 0;
    // A directory can pass the X_OK test too, so the path must also be a regular file.
    if (there && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0)
        return {};
    const std::string summary = "The " + kind + " plug-ins were not scanned: the probe program " + program +
                                (there ? " cannot be run" : " is missing") + ". " + std::to_string(waiting) +
                                " plug-in(s) wait for the next scan; none was blacklisted.";
    LOG_E << summary;
    return summary;
}

void logProbeLines(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines) {
        // rfind with position 0 tests the prefix only. A line with neither mark is logged whole as
        // information.
        if (l.rfind("E:", 0) == 0)
            LOG_E << prefix << l.substr(2);
        else
            LOG_I << prefix << (l.rfind("I:", 0) == 0 ? l.substr(2) : l);
    }
}

void walkPluginFolders(const std::vector<std::string>& folders,
                       const std::function<bool(const std::filesystem::directory_entry&)>& visit)
{
    namespace fs = std::filesystem;
    // Linked folders are followed (plug-in folders often are links).
    const auto options = fs::directory_options::skip_permission_denied | fs::directory_options::follow_directory_symlink;
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            continue;
        for (fs::recursive_directory_iterator it(folder, options, ec), end; it != end; it.increment(ec)) {
            // An error ends the walk of this folder only; the next folder starts with a fresh
            // error code.
            if (ec)
                break;
            // Items directly in the folder have depth 0. One at depth 8 is still visited but not
            // entered, which is what ends a loop of links.
            if (it.depth() >= 8)
                it.disable_recursion_pending();
            if (!visit(*it))
                it.disable_recursion_pending();
        }
    }
}

void addChannelVariant(int32_t inputs, int32_t outputs, std::string& category, std::string& name)
{
    char label[64];
    // Only -1 for both counts gives the default label; -1 and 2 would read "-1 ins 2 outs".
    if (inputs == -1 && outputs == -1)
        std::snprintf(label, sizeof label, "default ins default outs");
    else
        std::snprintf(label, sizeof label, "%d ins %d outs", inputs, outputs);
    category += std::string("\t") + label;
    name += std::string(" ") + label;
}

}  // namespace taviro
