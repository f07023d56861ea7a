#pragma once
// The record of group preset files seen: for each file its size and last
// modification time as they were when it was recorded, kept in memory as a
// GroupFileList and on disk as "groupsfilelist.cache". Comparing the
// records with the file system tells which group files are new, changed
// or gone without parsing any of them.
//
// The file holds one line per record: path, ",", size, ",", modification
// time, line feed. A backslash, comma, CR or LF inside a path is written as
// "\\", "\,", "\r" or "\n" so that such a path reads back whole; lines
// written before that rule read as they always did. Pure file code, no
// threads: the group preset factory calls it on the GUI thread.
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace taviro {

struct FileStamp {
    std::string size;              // bytes, decimal
    std::string modificationTime;  // whole seconds since 1970, decimal
    bool operator==(const FileStamp& o) const { return size == o.size && modificationTime == o.modificationTime; }
};

using GroupFileList = std::map<std::string, FileStamp>;

// The file's status (links followed); none when it cannot be read.
std::optional<FileStamp> fileStamp(const std::string& path);

// Adds the records of the file; the first line of a path wins, lines with
// fewer than three fields are skipped, a missing file adds nothing.
void loadFileList(const std::string& filePath, GroupFileList& list);
// Replaces the file with every record in path order; false when it cannot
// be written.
bool writeFileList(const std::string& filePath, const GroupFileList& list);
// Writes one record at the end of a stream opened for appending.
void appendFileRecord(std::ostream& out, const std::string& path, const FileStamp& stamp);

// The path as a record stores it, and back.
std::string escapeRecordPath(const std::string& path);

// Sorts the paths found now against the records: new files to toLoad,
// changed files to both sets, vanished files to toRemove. A file whose
// status cannot be read counts as unchanged.
void classifyFiles(const GroupFileList& list, const std::set<std::string>& found, std::set<std::string>& toLoad,
                   std::set<std::string>& toRemove);

}  // namespace taviro
