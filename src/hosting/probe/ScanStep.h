#pragma once
// The steps every plug-in scanner (VST 2, VST 3, Audio Units) takes the
// same way: the walk through the plug-in folders, the progress window that
// follows the scan, the problems it collects, the summary the user is shown
// at its end, and the labels of the types it lists (its files are in
// ScanFiles.h). GUI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

class ProgressWindow;

// A scan's progress window: application-modal, 600 x 180, no cancel
// button, open while the object lives; none when progress windows are not
// allowed or no toolkit runs.
class ScanProgress {
public:
    ScanProgress(const std::string& title, const std::string& message, size_t maximum);
    ~ScanProgress();
    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;
    void step(size_t value, const std::string& message);
    // Hides and destroys the window now.
    void close();
    bool shown() const { return window_ != nullptr; }

private:
    std::unique_ptr<ProgressWindow> window_;
};

// What went wrong in a scan, each part a list of lines ended by a line feed.
struct ScanProblems {
    std::string load;        // plug-ins that threw while being described
    std::string other;       // plug-ins that crashed, hung or failed otherwise
    std::string duplicates;  // identifiers already taken
    bool empty() const { return load.empty() && other.empty() && duplicates.empty(); }
};

// The summary of a scan: gained followed by foundText (" VST plugin(s)
// found"), then the problems under a "These <kind> problems were
// encountered" heading, logged whole and cut for the message box.
std::string scanSummary(size_t gained, const std::string& foundText, const std::string& kind,
                        const ScanProblems& problems);

// Where the probe program cannot be run (missing at its path, or not
// executable): the summary that says so with the path, also logged as an
// error, for a scan that then probes nothing. Nothing is blacklisted or
// stamped for it: the next scan tries the same plug-ins again. Empty when
// the probe can run.
std::string missingProbeSummary(const std::string& program, size_t waiting, const std::string& kind);

// A probe child's log records ("I:..." or "E:...") in our log, each after
// prefix.
void logProbeLines(const std::vector<std::string>& lines, const std::string& prefix);

// What the tests set instead of a scanner's usual folders and probe.
struct ScanHooks {
    std::vector<std::string> folders;  // empty: the usual ones
    std::string probeProgram;          // empty: the one beside us
    std::chrono::milliseconds probeTimeout{20000};
};

// Every item below the folders that exist, links followed and at most
// eight levels down (a link loop ends); visit answers whether to look
// inside the item.
void walkPluginFolders(const std::vector<std::string>& folders,
                       const std::function<bool(const std::filesystem::directory_entry&)>& visit);

// A type with channel variants: "\t" and the variant's label ("2 ins 2
// outs", "default ins default outs" for -1 and -1) after its category, " "
// and the label after its name.
void addChannelVariant(int32_t inputs, int32_t outputs, std::string& category, std::string& name);

}  // namespace taviro
