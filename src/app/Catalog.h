#pragma once
// The catalog of shared group presets and the group cache file: one XML
// format read from a URL or a file, written by hand, and compared entry by
// entry. Stateless; GUI thread.
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace taviro {

struct CatalogEntry {
    std::string name;
    std::string description;
    std::string email;
    std::string url;
    std::string author;
    std::string displayPath;
    std::string type;
    uint32_t versionMajor = 1;
    uint32_t versionMinor = 0;
    uint32_t modletVersionMajor = 0;
    uint32_t modletVersionMinor = 9;
};

class CatalogException : public std::runtime_error {
public:
    explicit CatalogException(const std::string& message) : std::runtime_error(message) {}
};

// Told about a scan of group files (the progress dialog). GUI thread.
class CatalogScanListener {
public:
    virtual ~CatalogScanListener() = default;
    virtual void scanStarted(const std::string& title, size_t fileCount) = 0;
    virtual void scanProgress(size_t index, const std::string& message) = 0;
    virtual void scanFinished() = 0;
};

namespace CatalogSerializer {

// "a.b": each part read as a base-10 unsigned number (leading blanks
// skipped, stops at the first non-digit); without a "." the defaults stay.
void parseVersion(const char* text, uint32_t& major, uint32_t& minor);

// Appends the entries of a catalog at a URL (remote) or in a file. Throws
// CatalogException only when a transfer fails; an empty or unparsable
// document gives no entries.
void load(const std::string& source, std::vector<CatalogEntry>& entries, bool remote);
// Parses catalog text (what load does after the transfer).
void parse(const std::string& text, std::vector<CatalogEntry>& entries);
// One entry per readable group preset file, in path order. With
// showProgress the listener (may be null) follows the scan and the count is
// announced in a message box (announce) or the log.
std::vector<CatalogEntry> buildFromFiles(const std::set<std::string>& files, bool showProgress, bool announce,
                                         CatalogScanListener* listener = nullptr);
// Writes the catalog file, replacing any file at path atomically; false
// when it could not be written.
bool save(const std::vector<CatalogEntry>& entries, const std::string& path);
// The catalog text save writes.
std::string format(const std::vector<CatalogEntry>& entries);
// Appends remote entries that no local entry has the type of (newEntries)
// or that are newer than the local entry of their type (upgradable).
void compare(const std::vector<CatalogEntry>& local, const std::vector<CatalogEntry>& remote,
             std::vector<CatalogEntry>& upgradable, std::vector<CatalogEntry>& newEntries);

}  // namespace CatalogSerializer

// The catalog address: Catalog.URL, or the default one for this version.
std::string catalogURL();
// The address up to and including its last "/" (the whole address and "/"
// when it has none): relative download addresses are resolved against it.
std::string catalogBaseURL(const std::string& url);

// Asks the version server for the newest release and tells the user in an
// information box; a failed transfer is only logged. GUI thread; blocks for
// at most the transfer's time-out.
void VersionCheck();
void VersionCheck(const std::string& url);
// The message VersionCheck shows for a server response; empty when nothing
// is shown (no "." in it).
std::string versionCheckMessage(const std::string& response);

// What a group download needs of the catalog window and the group factory.
class GroupDownloadHost {
public:
    virtual ~GroupDownloadHost() = default;
    // "... exists, Overwrite?": true to replace the file.
    virtual bool confirmOverwrite(const std::string& question) = 0;
    // Progress in percent (0 while the size is unknown); false aborts.
    virtual bool progress(int percent) = 0;
    virtual void setStatus(const std::string& text) = 0;
    // Registers the downloaded file with the group factory.
    virtual void addGroupFile(const std::string& path, const CatalogEntry& entry) = 0;
};

// Downloads the group file of one entry into groupsFolder and registers it.
// The file is written beside its target and moved into place only when
// complete, so a failed transfer never leaves a partial file nor removes
// an installed one. True on success.
bool downloadGroup(const CatalogEntry& entry, const std::string& baseURL, const std::string& groupsFolder,
                   GroupDownloadHost& host);

}  // namespace taviro
