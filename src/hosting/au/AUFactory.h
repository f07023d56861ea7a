#pragma once
// The module factory of hosted Audio Units.
//
// It offers one module type per usable channel configuration of every unit
// the component registry lists, remembered in "au_x64.cache" (one line per
// configuration) in the user's product folder, so no unit is opened at
// start-up. A scan probes each new or changed unit in this process after
// putting it on "au_x64_blacklist.cache"; a unit whose probe fails (or that
// brings the process down) stays listed there and is never opened again
// until its version or maker text changes. "AU.blacklisting" other than 1
// keeps the blacklist in memory only.
//
// Type identifiers: "%u_%u_%u_%d_%d" of manufacturer, type, subtype,
// inputs, outputs; aliases "%u_%d_%d" of subtype, inputs, outputs.
//
// GUI thread only.
#include "factory/Factory.h"
#include "platform/audiounit/AudioUnit.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace taviro {

class ScanProgress;

struct AUCacheEntry {
    uint32_t key = 0;
    uint64_t version = 0;
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t manufacturer = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    std::string category;
    std::string company;
    std::string name;
    bool severalConfigurations = false;
};

struct AUComponentEntry {
    uint32_t manufacturer = 0;
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint64_t version = 0;
    std::string company;
    bool operator==(const AUComponentEntry& o) const
    {
        return manufacturer == o.manufacturer && componentType == o.componentType &&
               componentSubType == o.componentSubType && version == o.version && company == o.company;
    }
};

// One cache line without its line feed, and its reading (false for fewer
// than eleven fields).
std::string auCacheLine(const AUCacheEntry& e);
bool parseAUCacheLine(const std::string& line, AUCacheEntry& out);
std::string auBlacklistLine(const AUComponentEntry& e);
bool parseAUBlacklistLine(const std::string& line, AUComponentEntry& out);
// The browser label of a component type ("AU Effects", ...; empty for others).
std::string auCategoryOf(uint32_t componentType);
std::string auTypeId(const AUCacheEntry& e);

class AUFactory : public ModletFactory {
public:
    AUFactory();
    ~AUFactory() override;

    void getList(std::vector<ModletTypeInfo>& out) override;
    Modlet* create(ModletContext* context, const std::string& typeId) override;
    void rescan() override;
    void clear() override;
    void rebuildList() override;
    bool internalUpdate() override;
    FactoryKind getKind() const override { return FactoryKind::audioUnit; }
    void buildAliasMap(AliasMap& out) override;

    void findComponents(uint32_t componentType, std::vector<AUComponentEntry>& out);
    void updateCache(const std::vector<AUComponentEntry>& units);
    void probeComponent(au::AudioComponent component, std::vector<AUCacheEntry>& out);
    void testChannelConfigs(au::AudioUnit unit, const AUCacheEntry& identity,
                            const std::vector<std::pair<int32_t, int32_t>>& candidates,
                            std::vector<AUCacheEntry>& out);
    void buildList();
    void saveCache();
    void saveBlacklist();

    const std::multimap<uint32_t, AUCacheEntry>& entries() const { return entries_; }
    const std::vector<AUComponentEntry>& blacklist() const { return blacklist_; }
    const std::map<std::string, AUCacheEntry>& types() const { return types_; }
    const std::string& cachePath() const { return cachePath_; }
    const std::string& blacklistPath() const { return blacklistPath_; }
    // The text of the last "found" message (empty when none was shown).
    const std::string& lastSummary() const { return lastSummary_; }

private:
    std::map<std::string, uint32_t> instanceCounts_;
    std::multimap<uint32_t, AUCacheEntry> entries_;
    std::map<std::string, AUCacheEntry> types_;
    std::string cachePath_, blacklistPath_;
    std::vector<AUComponentEntry> blacklist_;
    std::vector<ModletTypeInfo> typeList_;
    uint32_t progressCounter_ = 0;
    // The cache update's progress window while it runs.
    ScanProgress* progress_ = nullptr;
    bool blacklisting_ = true;
    std::string lastSummary_;
};

// Installs the Audio Unit slot's maker (start-up, before the registry exists).
void installAUFactory();

}  // namespace taviro
