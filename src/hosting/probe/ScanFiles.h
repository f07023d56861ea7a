#pragma once
// The files a plug-in scanner (VST 2, VST 3, Audio Units) keeps in the
// user's folder, read and written the same way by each: its cache, a line
// per entry in the scanner's own fields; its file list, a line per bundle
// met with the bundle's size and time, so that only new and changed bundles
// are probed; and its blacklist. Each scanner keeps its lines' fields, its
// log texts and its files' names. A file without a name (no user folder)
// is neither read nor written. GUI thread.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

// The user's folder for the scan files, made when missing; empty when
// there is none (then fallbackText is logged as an error).
std::string scanFilesFolder(const char* fallbackText);
// folder + "/" + name; empty for an empty folder.
std::string scanFilePath(const std::string& folder, const char* name);

// Every line of the file to take, without its line end.
void readScanLines(const std::string& path, const std::function<void(const std::string&)>& take);
// The file written over, a line feed after each line.
void writeScanLines(const std::string& path, const std::vector<std::string>& lines);
void appendScanLine(const std::string& path, const std::string& line);
// writeScanLines between the log lines "Saving <what>" and "Saving <what> done".
void saveScanLines(const std::string& what, const std::string& path, const std::vector<std::string>& lines);

// The entries a cache file's lines parse into, in the file's order; the
// lines parse refuses are passed over.
template <class Entry, class Take>
void readCacheFile(const std::string& path, bool (*parse)(const std::string&, Entry&), Take take)
{
    readScanLines(path, [&](const std::string& line) {
        Entry e;
        if (parse(line, e))
            take(e);
    });
}

// A line per value of a map, in the map's order.
template <class Map, class Line>
std::vector<std::string> cacheLines(const Map& entries, Line line)
{
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& item : entries)
        lines.push_back(line(item.second));
    return lines;
}

// A plug-in file's size and modification time as the file lists keep them;
// false when the file cannot be read.
bool pluginFileStamp(const std::string& path, std::string& size, std::string& time);

// Bundle path -> its size and time.
using FileStamps = std::map<std::string, std::pair<std::string, std::string>>;

// A scanner's file list: the stamps of every bundle met and the file they
// are kept in, a line per bundle of its path, size and time apart by ":".
// The VST 2 scanner keeps the same lines apart by "," in an old-format file
// beside it, read when the list itself is missing and written in step.
class FileList {
public:
    // Empty names: nothing read or written.
    void setFiles(const std::string& path, const std::string& oldFormatPath = {});
    // The list's file or the old-format one is there.
    bool exists() const;
    // Adds the stamps of the list's file, or of the old-format file when
    // the list is missing; lines of fewer than three fields are passed over
    // and the first line of a bundle wins. False when it read the old file.
    bool read();
    // All the stamps written over the files.
    void write() const;
    // Takes the bundle's stamp now and adds its line to the files; false,
    // and nothing changed, when the bundle cannot be read.
    bool stamp(const std::string& bundle);
    // The bundles found now against the list: the new and the changed ones
    // to toScan, the changed and the vanished ones to removed.
    void compare(const std::set<std::string>& found, std::set<std::string>& toScan,
                 std::set<std::string>& removed) const;
    void erase(const std::string& bundle) { stamps_.erase(bundle); }
    void clear() { stamps_.clear(); }
    const FileStamps& stamps() const { return stamps_; }

private:
    FileStamps stamps_;
    std::string path_, oldFormatPath_;
};

// A scanner's blacklist file: a line per plug-in, its path, a tab and the
// reason. Reading adds to the list; lines without a path are passed over.
void readBlacklistFile(const std::string& path, std::map<std::string, std::string>& blacklist);
// Writes the whole list; nothing without a file name.
void writeBlacklistFile(const std::string& path, const std::map<std::string, std::string>& blacklist);

}  // namespace taviro
