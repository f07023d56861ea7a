#pragma once
// The module factory of hosted VST 3 plug-ins.
//
// It offers one module type per audio-processor class of the ".vst3"
// bundles in the plug-in folders, keyed by the class identifier in braced
// text form, and remembers them in "vst3_x64.cache" (one line per class)
// and "vst3filelist_x64.cache" (size and time of every bundle met) in the
// user's product folder, so bundles are loaded only when new or changed.
// A scan describes each bundle in a probe child (modlet-vst3-probe): a
// bundle that crashes, hangs or throws there is kept in
// "vst3blacklist_x64.cache" with the reason and neither offered nor loaded
// until it changes on disk or a full rescan.
//
// Plug-in folders: ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3 and the
// ":"-separated setting "VST3.path".
//
// GUI thread only.
#include "factory/Factory.h"
#include "hosting/probe/ScanFiles.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

struct VST3CacheEntry {
    std::string bundlePath;
    std::string name;
    std::string vendor;
    std::string classId;
    int32_t instrument = 0;
    int32_t simpleMode = 0;
    uint32_t channelVariant = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
};

// The nine ";"-ended fields of a cache line, without the line end.
std::string vst3CacheLine(const VST3CacheEntry& e);
// False for a line with fewer than four ";".
bool parseVST3CacheLine(const std::string& line, VST3CacheEntry& out);

struct VST3ProbeReport {
    std::vector<VST3CacheEntry> classes;
    std::vector<std::string> logLines;  // "I:..." or "E:..."
    std::string exceptionProblem;       // a standard exception's message
    std::string otherProblem;           // any other exception
};

// In the probe process: loads the bundle, lists its audio-processor classes.
void probeVST3Bundle(const std::string& path, VST3ProbeReport& report);

class VST3Factory : public ModletFactory {
public:
    VST3Factory();
    ~VST3Factory() override;

    void getList(std::vector<ModletTypeInfo>& out) override;
    Modlet* create(ModletContext* context, const std::string& typeId) override;
    void rescan() override;
    void clear() override;
    void rebuildList() override;
    bool internalUpdate() override;
    FactoryKind getKind() const override { return FactoryKind::vst3; }

    // The plug-in folders searched, in order (existing or not).
    std::vector<std::string> pluginFolders() const;
    // Every ".vst3" item below the plug-in folders.
    std::set<std::string> listBundles() const;
    void scan(const std::set<std::string>& bundles);
    void buildList();
    void saveCache();
    void saveFileList();

    // Test hooks.
    static void setFolderOverride(const std::vector<std::string>& folders);
    static void setProbeProgram(const std::string& program);
    static void setProbeTimeout(std::chrono::milliseconds timeout);

    const std::multimap<std::string, VST3CacheEntry>& entries() const { return entries_; }
    const std::map<std::string, std::string>& blacklist() const { return blacklist_; }
    const FileStamps& fileList() const { return fileList_.stamps(); }
    const std::string& lastSummary() const { return lastSummary_; }
    const std::string& cachePath() const { return cachePath_; }

private:
    struct TypeRecord {
        ModletTypeInfo info;
        std::string bundlePath;
    };
    void readFiles();
    void saveBlacklist();

    std::map<std::string, TypeRecord> types_;
    std::multimap<std::string, VST3CacheEntry> entries_;
    std::map<std::string, std::string> classIndex_;
    FileList fileList_;
    std::map<std::string, int32_t> instanceCounts_;
    std::set<std::string> categories_;
    std::map<std::string, std::string> blacklist_;
    std::string cachePath_, blacklistPath_;
    std::string lastSummary_;
};

// Installs the VST 3 slot's maker (start-up, before the registry exists).
void installVST3Factory();

}  // namespace taviro
