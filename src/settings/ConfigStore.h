#pragma once
// The configuration store: dotted keys ("DSP.FFTSize"), each holding either
// a 32-bit integer or a text. Every read keeps the caller's default when the
// key is missing or holds the other kind. Until the application opens its
// settings file, values live in memory only.
//
// The settings file is shared by every build of the plug-in, in this
// process and in others: a flush merges this store's changes into what the
// file holds now, under a file lock, and replaces the file atomically; a
// read first picks up a file that another writer replaced.
//
// Any thread except the audio thread (calls are serialised by a mutex and
// may touch the disk).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

struct ConfigValue {
    enum class Kind : int { integer = 0, text = 1 };
    Kind kind = Kind::integer;
    int32_t intValue = 0;
    std::string text;

    static ConfigValue ofInt(int32_t v) { return {Kind::integer, v, {}}; }
    static ConfigValue ofText(const std::string& t) { return {Kind::text, 0, t}; }
};

class ConfigBackend {
public:
    virtual ~ConfigBackend() = default;
    virtual bool read(const std::string& key, ConfigValue& value) = 0;
    virtual void write(const std::string& key, const ConfigValue& value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual std::vector<std::string> keys() = 0;
    // Makes the values persistent; false when that failed.
    virtual bool flush() = 0;
};

// Replaces the backend (null restores an empty in-memory store).
void setConfigBackend(std::unique_ptr<ConfigBackend> backend);

// The settings file: $XDG_CONFIG_HOME/modlet/com.taviro.modlet.conf
// (~/.config when XDG_CONFIG_HOME is unset or not absolute).
std::string defaultSettingsPath();
// Makes the store the settings file at path (created at the first flush).
// A line of it that cannot be read is skipped with an "E:" line naming it,
// and the other lines are read (a key set on several lines takes the last,
// told in a line naming them); a file that cannot be read at all, or is
// larger than 16 MB, gives an empty store and one "E:" line. Either file is
// kept aside as path + ".corrupt" when the store next writes the file. A
// path that holds no regular file (a FIFO, a link to a device, a folder)
// is never waited on nor read: the store starts empty with one "E:" line,
// and its flushes leave the path as it is (the values hold for the
// session). Returns false in all these cases. A path that is a link (or a
// chain of links) to a regular file, as dotfile managers make, is written
// through: the file at the chain's end is replaced in its own folder with
// the mode it had (its ".corrupt" copy kept beside it), and the links stay.
bool openSettingsFile(const std::string& path);

// True when the key holds an integer, which replaces value.
bool readConfigInt(const std::string& key, int& value);
// True when the key holds a text of at most 2047 bytes, which replaces value.
bool readConfigString(const std::string& key, std::string& value);
// Reads "Plugin." + key first, then key.
bool readConfigIntPlugin(const std::string& key, int& value);
// Visible to every later read at once; reaches the disk at the next flush.
void writeConfigInt(const std::string& key, int value);
void writeConfigString(const std::string& key, const std::string& value);
void removeConfigKey(const std::string& key);
std::vector<std::string> configKeys();
// Writes the store to disk; logs "flushConfig called", and an "E:" line on
// failure.
bool flushConfig();

}  // namespace taviro
