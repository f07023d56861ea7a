#include "app/settings/ConfigStore.h"

#include "core/base/TextUtils.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace taviro {
namespace {

class MemoryBackend : public ConfigBackend {
public:
    bool read(const std::string& key, std::string& value) override
    {
        auto it = values_.find(key);
        if (it == values_.end())
            return false;
        value = it->second;
        return true;
    }
    void write(const std::string& key, const std::string& value) override { values_[key] = value; }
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
    std::map<std::string, std::string> values_;
};

struct Store {
    std::mutex mutex;
    std::unique_ptr<ConfigBackend> backend = std::make_unique<MemoryBackend>();
};

Store& store()
{
    static Store s;
    return s;
}

}  // namespace

void setConfigBackend(std::unique_ptr<ConfigBackend> backend)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend = backend ? std::move(backend) : std::make_unique<MemoryBackend>();
}

bool readConfigString(const std::string& key, std::string& value)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.backend->read(key, value);
}

bool readConfigInt(const std::string& key, int& value)
{
    std::string text;
    if (!readConfigString(key, text))
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE)
        return false;
    value = saturatingCast<int>(static_cast<double>(v));
    return true;
}

bool readConfigIntPlugin(const std::string& key, int& value)
{
    return readConfigInt("Plugin." + key, value) || readConfigInt(key, value);
}

void writeConfigString(const std::string& key, const std::string& value)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend->write(key, value);
}

void writeConfigInt(const std::string& key, int value) { writeConfigString(key, std::to_string(value)); }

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
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.backend->flush();
}

}  // namespace taviro
