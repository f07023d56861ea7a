#pragma once
// The configuration store: dotted keys ("DSP.FFTSize"), integer or text
// values. Every read keeps the caller's default when the key is missing.
// Until the application installs its settings file, values live in memory.
// Any thread (reads and writes are serialised).
#include <memory>
#include <string>
#include <vector>

namespace taviro {

class ConfigBackend {
public:
    virtual ~ConfigBackend() = default;
    virtual bool read(const std::string& key, std::string& value) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual std::vector<std::string> keys() = 0;
    // Makes the values persistent; false when that failed.
    virtual bool flush() = 0;
};

// Replaces the backend (null restores an empty in-memory store).
void setConfigBackend(std::unique_ptr<ConfigBackend> backend);

// True when the key exists and holds a number, which replaces value.
bool readConfigInt(const std::string& key, int& value);
// True when the key exists; its text replaces value.
bool readConfigString(const std::string& key, std::string& value);
// Reads "Plugin." + key first, then key.
bool readConfigIntPlugin(const std::string& key, int& value);
void writeConfigInt(const std::string& key, int value);
void writeConfigString(const std::string& key, const std::string& value);
void removeConfigKey(const std::string& key);
std::vector<std::string> configKeys();
bool flushConfig();

}  // namespace taviro
