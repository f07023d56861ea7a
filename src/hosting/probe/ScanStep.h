#pragma once
// The steps every plug-in scanner (VST 2, VST 3, Audio Units) takes the
// same way: the progress window that follows the scan, the problems it
// collects, and the summary the user is shown at its end. GUI thread.
#include <map>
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

// A probe child's log records ("I:..." or "E:...") in our log, each after
// prefix.
void logProbeLines(const std::vector<std::string>& lines, const std::string& prefix);

// A plug-in file's size and modification time as the caches store them;
// false when the file cannot be read.
bool pluginFileStamp(const std::string& path, std::string& size, std::string& time);

// A scanner's blacklist file: a line per plug-in, its path, a tab and the
// reason. Reading adds to the list; lines without a path are passed over.
void readBlacklistFile(const std::string& path, std::map<std::string, std::string>& blacklist);
// Writes the whole list; nothing without a file name.
void writeBlacklistFile(const std::string& path, const std::map<std::string, std::string>& blacklist);

}  // namespace taviro
