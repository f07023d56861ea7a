#include "hosting/vst2/VSTFactory.h"

#include "hosting/probe/ScanFiles.h"
#include "hosting/probe/ScanStep.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "hosting/vst2/ModletVST.h"
#include "hosting/vst2/VSTHostCallback.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <thread>

namespace taviro {

namespace {

ScanHooks& hooks()
{
    static ScanHooks h;
    return h;
}

std::string cut127(const std::string& s) { return s.size() > 127 ? s.substr(0, 127) : s; }

int configInt(const char* key, int fallback)
{
    int v = fallback;
    return readConfigInt(key, v) ? v : fallback;
}

}  // namespace

VSTFactory::VSTFactory()
{
    LOG_I << "VSTFactory init";
    if (configInt("VST.debug", 2) == 1) {
        LOG_I << "VST Plugin debugging turned on, THIS MIGHT slow down Modlet!";
        vst2host::setTrace(true);
    }
    pluginFolder_ = configuredFolder();
    cacheFolder_ = scanFilesFolder("VST caches location fallback");
    cachePath_ = scanFilePath(cacheFolder_, "vst_x64.cache");
    fileList_.setFiles(scanFilePath(cacheFolder_, "vstfilelist_x64.cache"),
                       scanFilePath(cacheFolder_, "vstfilelist2_x64.cache"));
    blacklistPath_ = scanFilePath(cacheFolder_, "vstblacklist_x64.cache");
    readCaches();
    buildList();
}

VSTFactory::~VSTFactory() { clear(); }

std::string VSTFactory::configuredFolder() const
{
    std::string folder;
    readConfigString("VST.path", folder);
    return folder;
}

std::vector<std::string> VSTFactory::pluginFolders() const
{
    if (!hooks().folders.empty())
        return hooks().folders;
    std::vector<std::string> folders;
    if (!pluginFolder_.empty())
        folders.push_back(pluginFolder_);
    if (const char* env = std::getenv("VST_PATH")) {
        std::string all = env;
        size_t start = 0;
        while (start <= all.size()) {
            const size_t end = all.find(':', start);
            const std::string part = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!part.empty())
                folders.push_back(part);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::string(home) + "/.vst");
    for (const char* f : {"/usr/lib/vst", "/usr/lib/lxvst", "/usr/local/lib/vst"})
        folders.emplace_back(f);
    return folders;
}

void VSTFactory::setFolderOverride(const std::vector<std::string>& folders) { hooks().folders = folders; }
void VSTFactory::setProbeProgram(const std::string& program) { hooks().probeProgram = program; }
void VSTFactory::setProbeTimeout(std::chrono::milliseconds timeout) { hooks().probeTimeout = timeout; }

std::set<std::string> VSTFactory::collectBundles() const
{
    namespace fs = std::filesystem;
    std::set<std::string> bundles;
    std::set<std::string> seen;  // canonical paths: a bundle linked into two folders is probed once
    walkPluginFolders(pluginFolders(), [&](const fs::directory_entry& item) {
        std::error_code ec;
        const fs::path& p = item.path();
        if (p.extension() != ".so" || !item.is_regular_file(ec))
            return true;
        const std::string canonical = fs::weakly_canonical(p, ec).string();
        if (seen.insert(ec ? p.string() : canonical).second)
            bundles.insert(p.string());
        return true;
    });
    return bundles;
}

std::string VSTFactory::rootOf(const std::string& path) const
{
    std::string best;
    for (const std::string& f : pluginFolders()) {
        std::string folder = f;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/' && folder.size() > best.size())
            best = folder;
    }
    return best;
}

// ---- the files ----

void VSTFactory::readCaches()
{
    if (cachePath_.empty() || !fileExists(cachePath_) || !fileList_.exists())
        return;
    readCacheFile(cachePath_, parseCacheLine, [this](const VSTCacheEntry& e) { addCacheEntry(e); });
    // The old list alone is converted at once.
    if (!fileList_.read())
        writeFileLists();
    readBlacklistFile(blacklistPath_, blacklist_);
}

void VSTFactory::addCacheEntry(const VSTCacheEntry& e)
{
    cacheEntries_.emplace(e.path, e);
    typeIdToPath_[e.typeId] = e.path;
    uniqueIdTextToTypeId_[e.uniqueIdText] = e.typeId;
}

void VSTFactory::writeCache() { saveScanLines("VST Cache", cachePath_, cacheLines(cacheEntries_, cacheLine)); }

void VSTFactory::writeFileLists()
{
    LOG_I << "Saving VST Filelist Cache";
    fileList_.write();
    LOG_I << "Saving VST Filelist Cache done";
}

void VSTFactory::writeBlacklist()
{
    writeBlacklistFile(blacklistPath_, blacklist_);
}

// ---- the scan ----

void VSTFactory::scan(const std::set<std::string>& bundles)
{
    const size_t before = cacheEntries_.size();
    vst2host::setCurrentUniqueId(0);
    vst2host::setCurrentBundlePath({});
    if (bundles.empty())
        return;
    const std::string program = hooks().probeProgram.empty() ? defaultProbeProgram() : hooks().probeProgram;
    if (std::string missing = missingProbeSummary(program, bundles.size(), "VST"); !missing.empty()) {
        lastSummary_ = std::move(missing);
        showMessageBox(lastSummary_, 1);
        return;
    }
    LOG_I << "Updating VST cache .. in " << cachePath_ << " with " << bundles.size() << " new entries.";
    LOG_I << "dll,longId,uniqueID,vendor,effname,product,numParams,numInputs,numOutputs,isSynth,canReceiveMidi,"
             "canSendMidi,canSendVstTimeInfo,canReceiveVstTimeInfo,canReplace";
    std::vector<ProbeRequest> requests;
    for (const std::string& path : bundles) {
        fileList_.stamp(path);
        requests.push_back({path, rootOf(path)});
    }
    const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
    ScanProgress progress(tr("Updating VST plugins cache"), tr("Processing : "), requests.size());
    const std::vector<ProbeResult> results = runProbes(
        program, requests, hooks().probeTimeout, parallel,
        [&](size_t i) { progress.step(i, tr("Processing : ") + requests[i].path); });
    progress.close();
    ScanProblems problems;
    bool anyType = false;
    bool blacklistChanged = false;
    bool unstamped = false;
    for (const ProbeResult& r : results) {
        logProbeLines(r.logLines, r.path + ": ");
        if (!r.probeStarted) {
            // Not the plug-in's fault: it waits for the next scan.
            problems.other += "Not scanned (" + r.failure + "): " + r.path + "\n";
            LOG_E << "VST: " << r.path << " not scanned: " << r.failure;
            fileList_.erase(r.path);
            unstamped = true;
            continue;
        }
        if (!r.failure.empty()) {
            if (r.threw)
                problems.load += r.failure + " in: " + r.path + "\n";
            else
                problems.other += "Unknown exception while querying " + r.path + " (" + r.failure +
                                  "). It will not be used.\n";
            blacklist_[r.path] = r.failure;
            blacklistChanged = true;
            LOG_E << "VST: " << r.path << " blacklisted: " << r.failure;
            continue;
        }
        for (const VSTCacheEntry& e : r.entries) {
            anyType = true;
            if (typeIdToPath_.count(e.typeId)) {
                problems.duplicates += "Duplicate ID: " + e.uniqueIdText + " ( " + r.path + " )\n";
                continue;
            }
            addCacheEntry(e);
            appendScanLine(cachePath_, cacheLine(e));
        }
    }
    if (blacklistChanged)
        writeBlacklist();
    if (unstamped)
        writeFileLists();
    const std::string summary =
        scanSummary(cacheEntries_.size() - before, tr(" VST plugin(s) found"), "VST", problems);
    lastSummary_ = summary;
    if (anyType || unstamped) {
        LOG_I << summary;
        showMessageBox(summary, 1);
    }
}

bool VSTFactory::internalUpdate()
{
    std::set<std::string> fresh, changed;
    fileList_.compare(collectBundles(), fresh, changed);
    if (fresh.empty() && changed.empty())
        return false;
    for (const std::string& path : changed) {
        auto range = cacheEntries_.equal_range(path);
        for (auto it = range.first; it != range.second; ++it)
            typeIdToPath_.erase(it->second.typeId);
        cacheEntries_.erase(range.first, range.second);
        fileList_.erase(path);
        // A changed bundle gets another chance.
        blacklist_.erase(path);
    }
    writeCache();
    writeFileLists();
    writeBlacklist();
    scan(fresh);
    typeList_.clear();
    channelVariants_.clear();
    usedCategoryPaths_.clear();
    buildList();
    return true;
}

void VSTFactory::rescan()
{
    pluginFolder_ = configuredFolder();
    usedCategoryPaths_.clear();
    typeList_.clear();
    channelVariants_.clear();
    cacheEntries_.clear();
    fileList_.clear();
    typeIdToPath_.clear();
    blacklist_.clear();
    writeFileLists();
    writeCache();
    writeBlacklist();
    scan(collectBundles());
    buildList();
}

void VSTFactory::clear()
{
    typeList_.clear();
    channelVariants_.clear();
    typeIdToPath_.clear();
    createdCounts_.clear();
    cacheEntries_.clear();
    usedCategoryPaths_.clear();
    fileList_.clear();
    uniqueIdTextToTypeId_.clear();
}

void VSTFactory::rebuildList()
{
    typeList_.clear();
    channelVariants_.clear();
    usedCategoryPaths_.clear();
    buildList();
}

// ---- the list ----

void VSTFactory::buildList()
{
    const int byCompany = configInt("VST.sortCompanyNames", 1);
    const int byName = configInt("VST.sortInternalNames", 1);
    for (const auto& [path, e] : cacheEntries_) {
        if (blacklist_.count(path))
            continue;
        std::string display = byName > 0 && !e.name.empty() ? e.name : e.fileName;
        std::string folder;
        if (byCompany > 0) {
            folder = e.vendor + "\t";
        } else if (!e.subFolder.empty()) {
            folder = e.subFolder;
            for (char& c : folder)
                if (c == '/')
                    c = '\t';
            folder += "\t";
        }
        std::string category = std::string(e.isSynth ? "VST Instruments\t" : "VST\t") + folder + display;
        if (e.hasChannelVariants)
            addChannelVariant(e.inputs, e.outputs, category, display);
        if (usedCategoryPaths_.count(category)) {
            const std::string baseCategory = category, baseDisplay = display;
            category = cut127(baseCategory + " (" + e.fileName + ")");
            display = cut127(baseDisplay + " (" + e.fileName + ")");
            for (int k = 1; usedCategoryPaths_.count(category); ++k) {
                category = cut127(baseCategory + "_" + std::to_string(k));
                display = cut127(baseDisplay + "_" + std::to_string(k));
            }
        }
        ModletTypeInfo info(e.typeId, display, category, e.vendor, 0);
        usedCategoryPaths_.insert(category);
        typeList_.emplace(e.typeId, TypeItem{info, e.path});
        if (e.hasChannelVariants)
            channelVariants_.emplace(e.typeId, Variant{info, e.inputs, e.outputs});
    }
}

void VSTFactory::getList(std::vector<ModletTypeInfo>& out)
{
    LOG_I << "VSTFactory size: " << typeList_.size();
    for (const auto& [id, item] : typeList_)
        out.push_back(item.info);
}

Modlet* VSTFactory::create(ModletContext* context, const std::string& typeId)
{
    const int32_t n = createdCounts_[typeId]++;
    auto it = typeList_.find(typeId);
    if (it == typeList_.end()) {
        auto alias = uniqueIdTextToTypeId_.find(typeId);
        if (alias != uniqueIdTextToTypeId_.end() && alias->second != typeId)
            return create(context, alias->second);
        return nullptr;
    }
    if (blacklist_.count(it->second.path))
        return nullptr;
    auto* m = new ModletVST(typeId, it->second.info.displayName, it->second.info.extra, it->second.path);
    auto v = channelVariants_.find(typeId);
    if (v != channelVariants_.end()) {
        if (v->second.inputs == -1 || v->second.outputs == -1)
            m->setIOConfig(false, 0, 0);
        else
            m->setIOConfig(true, v->second.inputs, v->second.outputs);
    }
    m->setContext(context);
    m->setDisplayName(numberedName(m->getDisplayName(), n, 127));
    return m;
}

void VSTFactory::buildAliasMap(AliasMap& out)
{
    for (const auto& [text, id] : uniqueIdTextToTypeId_)
        out[text] = {id, this};
    for (const char* n : {"1", "2", "4", "6", "8", "10", "12", "14", "16", "18"}) {
        const std::string from = std::string("1886151033_0_") + n;
        const std::string to = std::string("1886151033_") + n + "_" + n;
        out[from] = {to, this};
    }
}

namespace {
ModletFactory* makeVSTFactory() { return new VSTFactory; }
}  // namespace

void installVST2Factory() { Factory::setFactoryMaker(FactoryKind::vst2, FactoryMaker{&makeVSTFactory, nullptr}); }

}  // namespace taviro
