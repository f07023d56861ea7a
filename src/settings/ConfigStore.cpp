#include "settings/ConfigStore.h"

#include "base/SharedState.h"

#include "base/Log.h"

#include <algorithm>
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
// costs one setting, not all of them. A key set on two lines takes the
// later one, as an edit that added a line means.
//
// Only a regular file is read: a FIFO put in its place would have the load
// wait for a writer, a link to a device might never end. Anything else is
// left where it is and never written into; the settings then last for the
// session.
constexpr const char* fileHeader = "# Modlet settings 1";
constexpr size_t maxTextBytes = 2047;
// Far more than every key with its longest text; what is larger is no
// settings file.
constexpr off_t maxFileBytes = 16 << 20;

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

// Text the file can hold: UTF-8 without NUL bytes (no escape stands for
// one, and a reader of C strings would cut the text there).
bool storable(const std::string& s) { return s.find('\0') == std::string::npos && validUTF8(s); }

// Text as the log shows it: a NUL as \0.
std::string shownInLog(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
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

// What a read of the file has to tell: the lines it skipped, and the keys
// set on more than one line (with the numbers of those lines, the last
// one winning).
struct FileNotes {
    std::vector<SkippedLine> skipped;
    std::vector<std::pair<std::string, std::vector<size_t>>> repeated;
    bool empty() const { return skipped.empty() && repeated.empty(); }
    void clear()
    {
        skipped.clear();
        repeated.clear();
    }
};

// The key and value of a line; false for a line that is not one.
bool parseLine(const std::string& line, std::string& key, ConfigValue& value)
{
    if (line.find('\0') != std::string::npos)
        return false;
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t1 != 1 || t2 == std::string::npos || (line[0] != 'i' && line[0] != 's'))
        return false;
    std::string text;
    if (!unescape(line.substr(2, t2 - 2), key) || !unescape(line.substr(t2 + 1), text))
        return false;
    if (line[0] == 's') {
        value = ConfigValue::ofText(text);
        return true;
    }
    int32_t v = 0;
    if (!parseInt32(text, v))
        return false;
    value = ConfigValue::ofInt(v);
    return true;
}

// Reads every line it can; the header is optional (a file whose header
// was deleted by hand is still ours).
void parseSettings(const std::string& text, ValueMap& out, FileNotes& notes)
{
    out.clear();
    notes.clear();
    std::map<std::string, std::vector<size_t>> linesOfKey;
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
        std::string key;
        ConfigValue value;
        if (!parseLine(line, key, value)) {
            notes.skipped.push_back({number, std::move(line)});
            continue;
        }
        out[key] = std::move(value);
        linesOfKey[key].push_back(number);
    }
    for (auto& [key, lines] : linesOfKey)
        if (lines.size() > 1)
            notes.repeated.emplace_back(key, std::move(lines));
    std::sort(notes.repeated.begin(), notes.repeated.end(),
              [](const auto& a, const auto& b) { return a.second.front() < b.second.front(); });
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

// Missing; read (every line it could, the others in notes); there but not
// readable, or too large to be settings (both kept aside at the next save);
// or no regular file (left alone).
enum class LoadResult { missing, loaded, unreadable, tooLarge, notRegular };

// What a path holds that is no regular file, as the log names it.
const char* kindOfFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

// why: the kind of a path that is no regular file, or the system's reason
// a file could not be read.
LoadResult loadFile(const std::string& path, ValueMap& out, FileNotes& notes, std::string& why)
{
    out.clear();
    notes.clear();
    why.clear();
    // What is no regular file is not even opened (opening some devices
    // does something); the kind is checked again on the descriptor, which
    // nothing can swap, and the open itself never waits (a FIFO).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return errno == ENOENT ? LoadResult::missing : LoadResult::unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        why = kindOfFile(st.st_mode);
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(path, ec))) {
            const fs::path target = fs::read_symlink(path, ec);
            why = "a link to " + why + (ec ? std::string() : " (" + target.string() + ")");
        }
        return LoadResult::notRegular;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return errno == ENOENT ? LoadResult::missing : LoadResult::unreadable;
    }
    LoadResult result = LoadResult::loaded;
    std::string text;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        result = LoadResult::unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        why = kindOfFile(st.st_mode);
        result = LoadResult::notRegular;
    } else if (st.st_size > maxFileBytes) {
        result = LoadResult::tooLarge;
    } else {
        // Bounded also for a file that grows while it is read.
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = std::strerror(errno);
                result = LoadResult::unreadable;
                break;
            }
            if (n == 0)
                break;
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > static_cast<size_t>(maxFileBytes)) {
                result = LoadResult::tooLarge;
                break;
            }
        }
    }
    ::close(fd);
    if (result != LoadResult::loaded)
        return result;
    parseSettings(text, out, notes);
    return LoadResult::loaded;
}

// One line per skipped line, naming it as the file holds it (escaped, a
// NUL shown as \0, and cut short), up to a few, and one per key set more
// than once; a file that is not ours at all gets a count of the rest.
void tellFileNotes(const std::string& path, const FileNotes& notes)
{
    constexpr size_t linesTold = 10;
    constexpr size_t textShown = 200;
    const std::vector<SkippedLine>& skipped = notes.skipped;
    for (size_t i = 0; i < skipped.size() && i < linesTold; ++i) {
        std::string shown = shownInLog(escape(skipped[i].text));
        if (shown.size() > textShown)
            shown = shown.substr(0, textShown) + "...";
        LOG_E << "Settings file " << path << ": line " << skipped[i].number
              << " skipped, it is not \"i<TAB>key<TAB>integer\" or \"s<TAB>key<TAB>text\": " << shown;
    }
    if (skipped.size() > linesTold)
        LOG_E << "Settings file " << path << ": " << skipped.size() - linesTold << " more lines skipped";
    const auto& repeated = notes.repeated;
    for (size_t i = 0; i < repeated.size() && i < linesTold; ++i) {
        const std::vector<size_t>& lines = repeated[i].second;
        std::string numbers;
        for (size_t k = 0; k < lines.size(); ++k)
            numbers += (k == 0 ? "" : k + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[k]);
        LOG_E << "Settings file " << path << ": " << escape(repeated[i].first) << " is set on lines " << numbers
              << ": line " << lines.back() << " wins";
    }
    if (repeated.size() > linesTold)
        LOG_E << "Settings file " << path << ": " << repeated.size() - linesTold << " more keys set more than once";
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

// The file a settings path names: the path itself, or for a link (a
// dotfiles folder linked in) the file at the end of its chain, each
// relative target read from its own link's folder. A chain that does not
// end (a loop) leaves the path.
std::string fileBehindLinks(const std::string& path)
{
    constexpr int maxLinks = 40;  // the kernel's own bound on a chain
    fs::path at = path;
    for (int i = 0; i < maxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec)))
            return at.string();
        const fs::path target = fs::read_symlink(at, ec);
        if (ec)
            return path;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return path;
}

// Writes a temporary file beside file and renames it over file, so a
// crash leaves either the old or the new file, never a partial one. mode:
// the permissions the old file had (the new one gets them), or none for a
// new file, which only its owner may read.
bool replaceFileAtomically(const std::string& file, const std::string& text, std::optional<mode_t> mode)
{
    const std::string temp = file + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The store must read its own file again whatever the old one allowed.
    bool ok = (!mode || ::fchmod(fd, (*mode & 07777) | S_IRUSR | S_IWUSR) == 0) && writeAll(fd, text) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const std::string dir = fs::path(file).parent_path().string();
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
        FileNotes notes;
        std::string why;
        const LoadResult r = loadFile(path_, values_, notes, why);
        switch (r) {
        case LoadResult::loaded:
            inFile_ = stamp_;
            tellNotes(stamp_, notes);
            return notes.skipped.empty();
        case LoadResult::missing:
            return true;
        case LoadResult::unreadable:
            LOG_E << "Settings file unreadable (" << why << "), using defaults: " << path_;
            return false;
        case LoadResult::tooLarge:
            LOG_E << "Settings file " << path_ << " is larger than " << (maxFileBytes >> 20)
                  << " MB, which no settings are: using defaults";
            return false;
        case LoadResult::notRegular:
            LOG_E << "Settings file " << path_ << " is " << why
                  << ", not a regular file: using defaults; it is left as it is";
            return false;
        }
        return false;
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
        // A path that is a link is written through: the file it names is
        // replaced in its own folder, and the link stays.
        const std::string file = fileBehindLinks(path_);
        for (const std::string& at : {path_, file}) {
            const fs::path dir = fs::path(at).parent_path();
            if (!dir.empty())
                fs::create_directories(dir, ec);
        }
        // Other builds and processes write the same file: merge under a lock
        // (beside the path every build opens, not in a linked-to folder).
        const std::string lockPath = path_ + ".lock";
        const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd >= 0) {
            while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        ValueMap merged;
        FileNotes notes;
        std::string why;
        const LoadResult r = loadFile(path_, merged, notes, why);
        if (r == LoadResult::loaded)
            tellNotes(stampOf(path_), notes);
        if (r == LoadResult::notRegular) {
            // Never written into (a device, a pipe) nor put aside (a link
            // a person made on purpose): what was set stays this session's.
            if (lockFd >= 0) {
                ::flock(lockFd, LOCK_UN);
                ::close(lockFd);
            }
            if (pending_.empty())
                return true;
            const FileStamp now = stampOf(path_);
            if (!(now == notSavedFor_)) {
                notSavedFor_ = now;
                LOG_E << "Settings file " << path_ << " is " << why
                      << ": the settings are not saved (they hold for this session only)";
            }
            return false;
        }
        const std::vector<SkippedLine>& skipped = notes.skipped;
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
        std::optional<mode_t> mode;
        if (struct stat st {}; ::stat(file.c_str(), &st) == 0)
            mode = st.st_mode;
        const std::string aside = file + ".corrupt";
        if (r == LoadResult::unreadable || r == LoadResult::tooLarge) {
            // Keep the damaged file for the user; our changes start a new one.
            ::rename(file.c_str(), aside.c_str());
        } else if (!skipped.empty()) {
            // The lines we could not read are not written again: the file as
            // the user left it stays beside the new one.
            fs::copy_file(file, aside, fs::copy_options::overwrite_existing, ec);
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
        const bool ok = replaceFileAtomically(file, formatSettings(merged), mode);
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
        FileNotes notes;
        std::string why;
        if (loadFile(path_, fresh, notes, why) != LoadResult::loaded)
            return;
        inFile_ = now;
        tellNotes(now, notes);
        for (const auto& [key, v] : pending_) {
            if (v)
                fresh[key] = *v;
            else
                fresh.erase(key);
        }
        values_ = std::move(fresh);
    }

    // Each version of the file has what its read found told once.
    void tellNotes(const FileStamp& version, const FileNotes& notes)
    {
        if (notes.empty() || version == toldFor_)
            return;
        toldFor_ = version;
        tellFileNotes(path_, notes);
    }

    std::string path_;
    ValueMap values_;
    std::map<std::string, std::optional<ConfigValue>> pending_;
    FileStamp toldFor_;
    // The path's version (no regular file) a save was last refused for.
    FileStamp notSavedFor_;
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
    if (!storable(key)) {
        LOG_E << "Could not create write config string key for: " << shownInLog(key);
        return;
    }
    if (!storable(value)) {
        LOG_E << "Could not create write config string value for: " << shownInLog(value);
        return;
    }
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend->write(key, ConfigValue::ofText(value));
}

void writeConfigInt(const std::string& key, int value)
{
    if (!storable(key)) {
        LOG_E << "Could not create write config int key for: " << shownInLog(key);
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
