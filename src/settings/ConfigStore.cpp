#include "settings/ConfigStore.h"

#include "base/SharedState.h"

#include "base/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace taviro {
namespace {

// The file is UTF-8 text: a header line, then one line per key,
//   i<TAB>key<TAB>decimal integer
//   s<TAB>key<TAB>text
// with backslash escapes for backslash, tab, line feed and carriage return
// in keys and texts. People edit it by hand, so a line that is none of
// these is skipped and named in the log, and the others are read: one typo
// costs one setting, not all of them.
constexpr const char* fileHeader = "# Modlet settings 1";
constexpr size_t maxTextBytes = 2047;

bool validUTF8(const std::string& s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string escape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool unescape(const std::string& s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            return false;
        switch (s[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

using ValueMap = std::map<std::string, ConfigValue>;

bool parseInt32(const std::string& text, int32_t& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || !end || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A line of the file that could not be read: its number from 1 and its
// text.
struct SkippedLine {
    size_t number = 0;
    std::string text;
};

bool parseLine(const std::string& line, ValueMap& out)
{
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t1 != 1 || t2 == std::string::npos || (line[0] != 'i' && line[0] != 's'))
        return false;
    std::string key, value;
    if (!unescape(line.substr(2, t2 - 2), key) || !unescape(line.substr(t2 + 1), value))
        return false;
    if (line[0] == 's') {
        out[key] = ConfigValue::ofText(value);
        return true;
    }
    int32_t v = 0;
    if (!parseInt32(value, v))
        return false;
    out[key] = ConfigValue::ofInt(v);
    return true;
}

// Reads every line it can; the header is optional (a file whose header
// was deleted by hand is still ours).
void parseSettings(const std::string& text, ValueMap& out, std::vector<SkippedLine>& skipped)
{
    out.clear();
    skipped.clear();
    size_t pos = 0;
    for (size_t number = 1; pos < text.size(); ++number) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // An editor's line ends; a carriage return in a value is escaped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || (number == 1 && line == fileHeader))
            continue;
        if (!parseLine(line, out))
            skipped.push_back({number, std::move(line)});
    }
}

std::string formatSettings(const ValueMap& values)
{
    std::string out = std::string(fileHeader) + "\n";
    for (const auto& [key, v] : values) {
        if (v.kind == ConfigValue::Kind::integer)
            out += "i\t" + escape(key) + "\t" + std::to_string(v.intValue) + "\n";
        else
            out += "s\t" + escape(key) + "\t" + escape(v.text) + "\n";
    }
    return out;
}

// The identity of a file version: replaced files get a new inode.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path)
{
    FileStamp s;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

enum class LoadResult { missing, loaded, unreadable };

// A file that exists but cannot be opened or read is unreadable; one that
// is read gives every line it could, and the others in skipped.
LoadResult loadFile(const std::string& path, ValueMap& out, std::vector<SkippedLine>& skipped)
{
    out.clear();
    skipped.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return errno == ENOENT ? LoadResult::missing : LoadResult::unreadable;
    std::string text;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        out.clear();
        return LoadResult::unreadable;
    }
    parseSettings(text, out, skipped);
    return LoadResult::loaded;
}

// One line per skipped line, naming it as the file holds it (escaped, and
// cut short), up to a few; a file that is not ours at all gets a count of
// the rest.
void tellSkippedLines(const std::string& path, const std::vector<SkippedLine>& skipped)
{
    constexpr size_t linesTold = 10;
    constexpr size_t textShown = 200;
    for (size_t i = 0; i < skipped.size() && i < linesTold; ++i) {
        std::string shown = escape(skipped[i].text);
        if (shown.size() > textShown)
            shown = shown.substr(0, textShown) + "...";
        LOG_E << "Settings file " << path << ": line " << skipped[i].number
              << " skipped, it is not \"i<TAB>key<TAB>integer\" or \"s<TAB>key<TAB>text\": " << shown;
    }
    if (skipped.size() > linesTold)
        LOG_E << "Settings file " << path << ": " << skipped.size() - linesTold << " more lines skipped";
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes a temporary file beside path and renames it over path, so a crash
// leaves either the old or the new file, never a partial one.
bool replaceFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const std::string dir = fs::path(path).parent_path().string();
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

class MemoryBackend : public ConfigBackend {
public:
    bool read(const std::string& key, ConfigValue& value) override
    {
        auto it = values_.find(key);
        if (it == values_.end())
            return false;
        value = it->second;
        return true;
    }
    void write(const std::string& key, const ConfigValue& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }
    std::vector<std::string> keys() override
    {
        std::vector<std::string> k;
        for (auto& [key, v] : values_)
            k.push_back(key);
        return k;
    }
    bool flush() override { return true; }

private:
    ValueMap values_;
};

class FileBackend : public ConfigBackend {
public:
    explicit FileBackend(std::string path) : path_(std::move(path)) {}

    // False when an existing file could not be used, or not whole.
    bool open()
    {
        stamp_ = stampOf(path_);
        std::vector<SkippedLine> skipped;
        const LoadResult r = loadFile(path_, values_, skipped);
        if (r == LoadResult::loaded) {
            inFile_ = stamp_;
            tellSkipped(stamp_, skipped);
        }
        if (r == LoadResult::unreadable) {
            LOG_E << "Settings file unreadable, using defaults: " << path_;
            return false;
        }
        return skipped.empty();
    }

    bool read(const std::string& key, ConfigValue& value) override
    {
        refresh();
        auto it = values_.find(key);
        if (it == values_.end())
            return false;
        value = it->second;
        return true;
    }
    void write(const std::string& key, const ConfigValue& value) override
    {
        values_[key] = value;
        pending_[key] = value;
    }
    void remove(const std::string& key) override
    {
        values_.erase(key);
        pending_[key] = std::nullopt;
    }
    std::vector<std::string> keys() override
    {
        refresh();
        std::vector<std::string> k;
        for (auto& [key, v] : values_)
            k.push_back(key);
        return k;
    }

    bool flush() override
    {
        // Nothing of ours to add and the file is the version we read: no
        // lock, no second read (every instance's exit flushes).
        if (pending_.empty() && inFile_.exists && stampOf(path_) == inFile_)
            return true;
        std::error_code ec;
        const fs::path dir = fs::path(path_).parent_path();
        if (!dir.empty())
            fs::create_directories(dir, ec);
        // Other builds and processes write the same file: merge under a lock.
        const std::string lockPath = path_ + ".lock";
        const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd >= 0) {
            while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        ValueMap merged;
        std::vector<SkippedLine> skipped;
        const LoadResult r = loadFile(path_, merged, skipped);
        if (r == LoadResult::loaded)
            tellSkipped(stampOf(path_), skipped);
        if (r == LoadResult::loaded && pending_.empty()) {
            // Nothing of ours to add: the file stays as it is, without the
            // rewrite and its two fsyncs (every instance's exit flushes).
            values_ = std::move(merged);
            stamp_ = stampOf(path_);
            inFile_ = stamp_;
            if (lockFd >= 0) {
                ::flock(lockFd, LOCK_UN);
                ::close(lockFd);
            }
            return true;
        }
        const std::string aside = path_ + ".corrupt";
        if (r == LoadResult::unreadable) {
            // Keep the damaged file for the user; our changes start a new one.
            ::rename(path_.c_str(), aside.c_str());
        } else if (!skipped.empty()) {
            // The lines we could not read are not written again: the file as
            // the user left it stays beside the new one.
            fs::copy_file(path_, aside, fs::copy_options::overwrite_existing, ec);
            LOG_E << "Settings file " << path_ << ": saved without its " << skipped.size()
                  << (skipped.size() == 1 ? " skipped line" : " skipped lines") << "; the file as it was is "
                  << (ec ? "lost: " + ec.message() : "kept as " + aside);
        }
        for (const auto& [key, v] : pending_) {
            if (v)
                merged[key] = *v;
            else
                merged.erase(key);
        }
        const bool ok = replaceFileAtomically(path_, formatSettings(merged));
        if (ok) {
            values_ = std::move(merged);
            pending_.clear();
            stamp_ = stampOf(path_);
            inFile_ = stamp_;
        }
        if (lockFd >= 0) {
            ::flock(lockFd, LOCK_UN);
            ::close(lockFd);
        }
        return ok;
    }

private:
    // Picks up a file another writer replaced; our unflushed changes win.
    void refresh()
    {
        const FileStamp now = stampOf(path_);
        if (now == stamp_)
            return;
        stamp_ = now;
        ValueMap fresh;
        std::vector<SkippedLine> skipped;
        if (loadFile(path_, fresh, skipped) != LoadResult::loaded)
            return;
        inFile_ = now;
        tellSkipped(now, skipped);
        for (const auto& [key, v] : pending_) {
            if (v)
                fresh[key] = *v;
            else
                fresh.erase(key);
        }
        values_ = std::move(fresh);
    }

    // Each version of the file has its skipped lines told once.
    void tellSkipped(const FileStamp& version, const std::vector<SkippedLine>& skipped)
    {
        if (skipped.empty() || version == toldFor_)
            return;
        toldFor_ = version;
        tellSkippedLines(path_, skipped);
    }

    std::string path_;
    ValueMap values_;
    std::map<std::string, std::optional<ConfigValue>> pending_;
    FileStamp toldFor_;
    FileStamp stamp_;
    // The file version values_ was last read from or written as (apart
    // from pending_).
    FileStamp inFile_;
};

struct Store {
    std::mutex mutex;
    std::unique_ptr<ConfigBackend> backend = std::make_unique<MemoryBackend>();
};

Store& store()
{
    static shared::Slot<Store> slot("settings.store");
    return slot.get();
}

bool readValue(const std::string& key, ConfigValue& value)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.backend->read(key, value);
}

}  // namespace

void setConfigBackend(std::unique_ptr<ConfigBackend> backend)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend = backend ? std::move(backend) : std::make_unique<MemoryBackend>();
}

std::string defaultSettingsPath()
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return base + "/modlet/com.taviro.modlet.conf";
}

bool openSettingsFile(const std::string& path)
{
    auto backend = std::make_unique<FileBackend>(path);
    const bool ok = backend->open();
    setConfigBackend(std::move(backend));
    return ok;
}

bool readConfigInt(const std::string& key, int& value)
{
    if (!validUTF8(key)) {
        LOG_E << "Could not create read config int key for: " << key;
        return false;
    }
    ConfigValue v;
    if (!readValue(key, v) || v.kind != ConfigValue::Kind::integer)
        return false;
    value = v.intValue;
    return true;
}

bool readConfigString(const std::string& key, std::string& value)
{
    if (!validUTF8(key)) {
        LOG_E << "Could not create read config string key for: " << key;
        return false;
    }
    ConfigValue v;
    if (!readValue(key, v) || v.kind != ConfigValue::Kind::text || v.text.size() > maxTextBytes)
        return false;
    value = v.text;
    return true;
}

bool readConfigIntPlugin(const std::string& key, int& value)
{
    return readConfigInt("Plugin." + key, value) || readConfigInt(key, value);
}

void writeConfigString(const std::string& key, const std::string& value)
{
    if (!validUTF8(key)) {
        LOG_E << "Could not create write config string key for: " << key;
        return;
    }
    if (!validUTF8(value)) {
        LOG_E << "Could not create write config string value for: " << value;
        return;
    }
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend->write(key, ConfigValue::ofText(value));
}

void writeConfigInt(const std::string& key, int value)
{
    if (!validUTF8(key)) {
        LOG_E << "Could not create write config int key for: " << key;
        return;
    }
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend->write(key, ConfigValue::ofInt(value));
}

void removeConfigKey(const std::string& key)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend->remove(key);
}

std::vector<std::string> configKeys()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.backend->keys();
}

bool flushConfig()
{
    LOG_I << "flushConfig called";
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.backend->flush())
        return true;
    LOG_E << "CFPreferencesSynchronize failed!";
    return false;
}

}  // namespace taviro
