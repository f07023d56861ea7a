#pragma once
// The module factory of hosted VST 2 plug-ins.
//
// Its list comes from the scan cache files in the user's product folder
// ("vst_x64.cache", "vstfilelist_x64.cache", "vstfilelist2_x64.cache" and
// the blacklist "vstblacklist_x64.cache"); it never loads a plug-in at
// start-up. A scan (rescan, internalUpdate) probes bundles in child
// processes: a plug-in that crashes, hangs or throws there is blacklisted
// with the reason and not probed or loaded again until a full rescan.
//
// Plug-in folders: VST_PATH (":"-separated), ~/.vst, /usr/lib/vst,
// /usr/lib/lxvst, /usr/local/lib/vst and the setting "VST.path".
//
// GUI thread only.
#include "factory/Factory.h"
#include "hosting/probe/ScanFiles.h"
#include "hosting/vst2/VSTProbe.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

class VSTFactory : public ModletFactory {
public:
    VSTFactory();
    ~VSTFactory() override;

    void getList(std::vector<ModletTypeInfo>& out) override;
    Modlet* create(ModletContext* context, const std::string& typeId) override;
    void rescan() override;
    void clear() override;
    void rebuildList() override;
    bool internalUpdate() override;
    FactoryKind getKind() const override { return FactoryKind::vst2; }
    void buildAliasMap(AliasMap& out) override;

    // ---- what the scan and the tests reach ----
    // The plug-in folders searched, in order (existing or not).
    std::vector<std::string> pluginFolders() const;
    // Test hook: search only these folders (empty: the usual ones).
    static void setFolderOverride(const std::vector<std::string>& folders);
    static void setProbeProgram(const std::string& program);
    static void setProbeTimeout(std::chrono::milliseconds timeout);
    const std::multimap<std::string, VSTCacheEntry>& cacheEntries() const { return cacheEntries_; }
    // Bundle path -> why it is blacklisted.
    const std::map<std::string, std::string>& blacklist() const { return blacklist_; }
    const std::string& lastSummary() const { return lastSummary_; }
    const std::string& cacheFolder() const { return cacheFolder_; }
    // Summary texts: entries gained and the problems.
    void scan(const std::set<std::string>& bundles);

private:
    struct TypeItem {
        ModletTypeInfo info;
        std::string path;
    };
    struct Variant {
        ModletTypeInfo info;
        int32_t inputs = -1, outputs = -1;
    };
    void readCaches();
    void writeCache();
    void writeFileLists();
    void writeBlacklist();
    void addCacheEntry(const VSTCacheEntry& e);
    void buildList();
    std::set<std::string> collectBundles() const;
    std::string rootOf(const std::string& path) const;
    std::string configuredFolder() const;

    std::map<std::string, TypeItem> typeList_;
    std::map<std::string, Variant> channelVariants_;
    std::multimap<std::string, VSTCacheEntry> cacheEntries_;
    std::map<std::string, std::string> typeIdToPath_;
    FileList fileList_;
    std::map<std::string, int32_t> createdCounts_;
    std::map<std::string, std::string> uniqueIdTextToTypeId_;
    std::set<std::string> usedCategoryPaths_;
    std::map<std::string, std::string> blacklist_;
    std::string cacheFolder_;
    std::string cachePath_, blacklistPath_;
    std::string pluginFolder_;
    std::string lastSummary_;
};

// Installs the VST 2 slot's maker (start-up, before the registry exists).
void installVST2Factory();

}  // namespace taviro
