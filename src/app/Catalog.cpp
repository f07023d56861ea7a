/*
 * Reads, builds, writes and compares lists of groups, and fetches single groups from a server.
 * Catalog text from a transfer or a file passes through one element reader, while a scan of preset
 * files builds the same entries from each file's group element, so both kinds can be formatted,
 * saved and compared alike. Entries are matched by type and ordered by version. The version check
 * and the group download share the HTTP helpers with the catalog load, and report failures in
 * message boxes or the log. Saved and downloaded files are written under a temporary name and
 * renamed once they are closed.
 */
#include "app/Catalog.h"

#include "app/AppToolkit.h"
#include "app/HttpTransfer.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/Translate.h"
#include "persistence/XmlText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

namespace taviro {
namespace {

constexpr const char* catalogServer = "https://www.taviro.com";
constexpr const char* versionServer = "https://www.taviro.com";

// Text that does not start with a number gives 0 rather than an error, so a malformed version part
// compares as the lowest one.
uint32_t toUnsigned32(const std::string& text)
{
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// A missing attribute comes back from TinyXML as null, which must not reach a std::string. It
// becomes "", so missing and empty look alike to the callers; the fallbacks in buildFromFiles rely
// on that.
std::string attribute(const TiXmlElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    return v ? v : "";
}

void readEntries(TiXmlDocument& doc, std::vector<CatalogEntry>& entries)
{
    // The root's own name is not checked; its direct children named CatalogEntry are taken and
    // other nodes, such as comments, are passed over.
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return;
    for (const TiXmlNode* n = root->FirstChild(); n; n = n->NextSibling()) {
        const TiXmlElement* e = n->ToElement();
        if (!e || std::strcmp(e->Value(), "CatalogEntry") != 0)
            continue;
        CatalogEntry entry;
        entry.name = attribute(e, "name");
        entry.email = attribute(e, "email");
        entry.url = attribute(e, "url");
        entry.author = attribute(e, "author");
        entry.displayPath = attribute(e, "displayPath");
        entry.type = attribute(e, "type");
        // The first child is normally the text node that format writes as the element's content;
        // an entry without content keeps an empty description.
        if (const TiXmlNode* first = e->FirstChild())
            entry.description = first->Value() ? first->Value() : "";
        // Defaults go in before each parseVersion call, because it leaves both numbers alone when
        // the attribute is missing or has no dot.
        entry.versionMajor = 1;
        entry.versionMinor = 0;
        CatalogSerializer::parseVersion(e->Attribute("version"), entry.versionMajor, entry.versionMinor);
        entry.modletVersionMajor = 0;
        entry.modletVersionMinor = 9;
        CatalogSerializer::parseVersion(e->Attribute("modletVersion"), entry.modletVersionMajor,
                                        entry.modletVersionMinor);
        entries.push_back(entry);
    }
}

// The last path component is all of the name a server gives us: anything
// that could leave the groups folder is refused.
bool safeFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    // The unsigned type matters: bytes of 0x80 and above, as in UTF-8 names, would be negative in
    // a signed char and be refused as control characters. "/" needs no test because downloadGroup
    // cuts the name after the last one.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return false;
    return true;
}

// Whether path is a regular file holding exactly text.
bool holdsText(const std::string& path, const std::string& text)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the S_ISREG test
    // then turns it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Comparing sizes first settles most changes without reading the file, and fixes how much the
    // loop below has to read.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == text.size();
    if (same) {
        std::string held(text.size(), '\0');
        size_t got = 0;
        // read may return fewer bytes than asked for, so it is repeated. An error or an early end
        // leaves got short, which counts as different and merely makes save write the file again.
        while (got < held.size()) {
            const ssize_t n = ::read(fd, held.data() + got, held.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        same = got == text.size() && held == text;
    }
    ::close(fd);
    return same;
}

}  // namespace

namespace CatalogSerializer {

void parseVersion(const char* text, uint32_t& major, uint32_t& minor)
{
    if (!text)
        return;
    const std::string s = text;
    // Splits at the first dot: "2.5.1" gives 2 and 5, since the second number ends at the next
    // dot, while "3" changes nothing.
    const size_t dot = s.find('.');
    if (dot == std::string::npos)
        return;
    major = toUnsigned32(s.substr(0, dot));
    minor = toUnsigned32(s.substr(dot + 1));
}

void parse(const std::string& text, std::vector<CatalogEntry>& entries)
{
    if (text.empty())
        return;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    // A document with an error is dropped whole, even if some entries were parsed before the
    // error.
    if (doc.Error())
        return;
    readEntries(doc, entries);
}

void load(const std::string& source, std::vector<CatalogEntry>& entries, bool remote)
{
    if (remote) {
        std::string body;
        const HttpResult r = httpGet(source, body);
        if (r.curlCode != 0) {
            LOG_E << "CURLCode: " << r.curlCode;
            // Thrown before anything is parsed, so the caller's entries are as they were.
            throw CatalogException(r.error);
        }
        LOG_I << "CatalogSerializer::load start CURL passed";
        parse(body, entries);
    } else {
        LOG_I << "CatalogSerializer::load start";
        TiXmlDocument doc;
        // A file that is missing or malformed adds nothing and raises no error, so the caller
        // cannot tell it from an empty catalog.
        if (doc.LoadFile(source.c_str()))
            readEntries(doc, entries);
    }
    LOG_I << "CatalogSerializer::load end";
}

std::vector<CatalogEntry> buildFromFiles(const std::set<std::string>& files, bool showProgress, bool announce,
                                         CatalogScanListener* listener)
{
    LOG_I << "CatalogSerializer::buildFromFiles start";
    // A listener passed without showProgress is ignored; from here on a null progress means that
    // nobody follows the scan.
    CatalogScanListener* progress = showProgress ? listener : nullptr;
    if (progress)
        progress->scanStarted(tr("Updating groups cache"), files.size());
    std::vector<CatalogEntry> entries;
    size_t index = 0;
    for (const std::string& path : files) {
        if (progress)
            progress->scanProgress(index, "Processing: " + path);
        // Advanced before the file is loaded, so files that are skipped still count towards the
        // progress.
        ++index;
        TiXmlDocument doc;
        if (!doc.LoadFile(path.c_str()))
            continue;
        const TiXmlElement* layout = nullptr;
        // The XML declaration and comments are siblings of BoardLayout at the top level, so the
        // nodes are searched instead of taking the first.
        for (const TiXmlNode* n = doc.FirstChild(); n; n = n->NextSibling()) {
            const TiXmlElement* e = n->ToElement();
            if (e && std::strcmp(e->Value(), "BoardLayout") == 0) {
                layout = e;
                break;
            }
        }
        const TiXmlElement* group = layout ? layout->FirstChildElement("ModletGroup") : nullptr;
        if (!group)
            continue;
        std::string stem;
        getFileName(path, stem, true);
        CatalogEntry entry;
        entry.name = attribute(group, "displayName");
        // Presets without a name or type get them from the file name: a stem of "pad" gives the
        // type "com.taviro.groups.pad". The type should not stay empty because compare matches
        // entries by it.
        if (entry.name.empty())
            entry.name = stem;
        entry.type = attribute(group, "type");
        if (entry.type.empty())
            entry.type = "com.taviro.groups." + stem;
        entry.author = attribute(group, "author");
        entry.displayPath = attribute(group, "displayPath");
        entry.versionMajor = 1;
        entry.versionMinor = 0;
        parseVersion(group->Attribute("version"), entry.versionMajor, entry.versionMinor);
        // For a local entry the url is the path of its preset file, not a web address.
        entry.url = path;
        entry.modletVersionMajor = 1;
        entry.modletVersionMinor = 0;
        entries.push_back(entry);
    }
    LOG_I << "CatalogSerializer::buildFromFiles end";
    if (showProgress) {
        // The listener is told of the end before the message box opens. The count is reported even
        // when there is no listener.
        if (progress)
            progress->scanFinished();
        char text[256];
        std::snprintf(text, sizeof text, tr("%d groups found").c_str(), static_cast<int>(entries.size()));
        if (announce)
            showMessageBox(text, 1);
        else
            LOG_I << text;
    }
    return entries;
}

std::string format(const std::vector<CatalogEntry>& entries)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    out += "<Catalog xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation='Catalog.xsd'>\n";
    // Room enough for two 32-bit numbers of up to ten digits each, the dot and the terminator, 22
    // characters in all.
    char version[48];
    for (const CatalogEntry& e : entries) {
        out += "\t<CatalogEntry";
        out += " type=\"" + escAttr(e.type) + "\"";
        out += " name=\"" + escAttr(e.name) + "\"";
        out += " displayPath=\"" + escAttr(e.displayPath) + "\"";
        out += " author=\"" + escAttr(e.author) + "\"";
        out += " url=\"" + escAttr(e.url) + "\"";
        out += " email=\"" + escAttr(e.email) + "\"";
        std::snprintf(version, sizeof version, "%u.%u", e.versionMajor, e.versionMinor);
        out += std::string(" version=\"") + version + "\"";
        std::snprintf(version, sizeof version, "%u.%u", e.modletVersionMajor, e.modletVersionMinor);
        out += std::string(" modletVersion=\"") + version + "\"";
        // The output depends on nothing but the entries and their order. save needs this, as it
        // compares the text byte for byte with the file.
        out += ">" + escAttr(e.description) + "</CatalogEntry>\n";
    }
    out += "</Catalog>\n";
    return out;
}

bool save(const std::vector<CatalogEntry>& entries, const std::string& path)
{
    const std::string text = format(entries);
    // The groups cache is saved on every close and mostly holds what it
    // held: replacing it by rename costs the file system a flush.
    if (holdsText(path, text))
        return true;
    // The temporary file sits in the same folder because rename replaces a file atomically only
    // within one file system.
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may not reach the file until fclose, so its result counts as much as that of
    // fwrite. The rename is tried only if both succeeded; otherwise the old file stays in place.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

void compare(const std::vector<CatalogEntry>& local, const std::vector<CatalogEntry>& remote,
             std::vector<CatalogEntry>& upgradable, std::vector<CatalogEntry>& newEntries)
{
    for (const CatalogEntry& r : remote) {
        const CatalogEntry* found = nullptr;
        // If several local entries share a type, the first one decides.
        for (const CatalogEntry& l : local) {
            if (l.type == r.type) {
                found = &l;
                break;
            }
        }
        if (!found) {
            newEntries.push_back(r);
            continue;
        }
        // The parts are compared as numbers, major first: 1.10 is newer than 1.9, and 2.0 is newer
        // than 1.10. Equal or older remote entries are left out of both lists.
        const bool newer = r.versionMajor > found->versionMajor ||
                           (r.versionMajor == found->versionMajor && r.versionMinor > found->versionMinor);
        if (newer)
            upgradable.push_back(r);
    }
}

}  // namespace CatalogSerializer

std::string catalogURL()
{
    std::string url;
    readConfigString(ConfigKey::catalogURL, url);
    if (!url.empty())
        return url;
    char path[128];
    // Gives "/catalog/0.9766/catalog.xml"; a configured address is returned before this point and
    // used unchanged.
    std::snprintf(path, sizeof path, "/catalog/%d.%d/catalog.xml", 0, 9766);
    return std::string(catalogServer) + path;
}

std::string catalogBaseURL(const std::string& url)
{
    // "a/b/catalog.xml" gives "a/b/", and "catalog" gives "catalog/". The result ends in "/", so
    // downloadGroup can append a relative address directly.
    const size_t slash = url.find_last_of('/');
    return slash == std::string::npos ? url + "/" : url.substr(0, slash) + "/";
}

std::string versionCheckMessage(const std::string& response)
{
    const size_t dot = response.find('.');
    if (dot == std::string::npos)
        return {};
    const uint32_t major = toUnsigned32(response.substr(0, dot));
    const uint32_t minor = toUnsigned32(response.substr(dot + 1));
    std::string message = tr("Version Check") + "\n";
    // Compared with this build's 0.9766: "0.9767" and "1.0" are announced as new, "0.9700" means
    // this build is ahead of the server, and "0.9766" is the latest.
    if (minor > 9766u || major != 0)
        message += tr("New version available") + " : " + response;
    else if (minor != 9766u)
        message += tr("This is an unreleased version!");
    else
        message += tr("This is the latest version");
    return message;
}

void VersionCheck() { VersionCheck(std::string(versionServer) + "/versions/modlet" + "osxvst2"); }

void VersionCheck(const std::string& url)
{
    std::string body;
    HttpOptions options;
    // The transfer blocks the calling thread, so this limits how long the user waits.
    options.totalTimeoutSeconds = 20;
    const HttpResult r = httpGet(url, body, options);
    // A check that fails says so: the user asked and waits for an answer.
    if (r.curlCode != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "VersionCheck - CURLCode: %d", r.curlCode);
        LOG_E << text;
        showMessageBox(tr("Version Check") + "\n" + tr("The version server could not be reached") +
                           (r.error.empty() ? std::string() : ": " + r.error),
                       0);
        return;
    }
    const std::string message = versionCheckMessage(body);
    if (message.empty()) {
        showMessageBox(tr("Version Check") + "\n" + tr("The version server gave no version number"), 0);
        return;
    }
    showMessageBox(message, 1);
}

bool downloadGroup(const CatalogEntry& entry, const std::string& baseURL, const std::string& groupsFolder,
                   GroupDownloadHost& host)
{
    const bool absolute =
        entry.url.find("http://") != std::string::npos || entry.url.find("https://") != std::string::npos;
    const std::string address = absolute ? entry.url : baseURL + entry.url;
    const size_t slash = address.find_last_of('/');
    if (slash == std::string::npos) {
        LOG_E << "doDowload failed cannot find /";
        return false;
    }
    // An address ending in "/" leaves an empty name, which safeFileName refuses.
    const std::string name = address.substr(slash + 1);
    std::string target;
    if (!safeFileName(name) ||
        !checkExternalPath(groupsFolder + "/" + name, PathScope::userFolders, "group download", target)) {
        LOG_E << "doDowload refused file name: " << name;
        return false;
    }
    // Asked before any transfer starts; a refusal ends the download quietly, with the existing
    // file untouched.
    if (fileExists(target) && !host.confirmOverwrite(target + tr(" exists, Overwrite?")))
        return false;
    const std::string partial = target + ".download";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        showMessageBox(tr("Unable to write local file: ") + target, 0);
        return false;
    }
    HttpOptions options;
    options.totalTimeoutSeconds = 300;
    options.progress = [&host](int64_t now, int64_t total) {
        // A total of 0 means the size is not known and must not be divided by; it is shown as 0
        // percent. 512 of 2048 bytes gives 25.
        const int percent = total > 0 ? static_cast<int>(static_cast<float>(now) * 100.0f / static_cast<float>(total)) : 0;
        return host.progress(percent);
    };
    const HttpResult r = httpGetToFile(address, file, options);
    // Closed whatever the transfer's result, before the file is removed or renamed, so that a
    // failed last flush is noticed too.
    const bool closed = std::fclose(file) == 0;
    if (r.curlCode != 0 || !closed) {
        std::remove(partial.c_str());
        showMessageBox(tr("Unable to download group") + "\n" + (r.curlCode != 0 ? r.error : std::string("write failed")), 0);
        return false;
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        showMessageBox(tr("Unable to write local file: ") + target, 0);
        return false;
    }
    host.setStatus(tr("Group downloaded"));
    // Comes after the rename, so the host is handed a path where the complete file already stands.
    host.addGroupFile(target, entry);
    return true;
}

}  // namespace taviro
