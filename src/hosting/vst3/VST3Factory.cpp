/*
 * Finds VST 3 bundles, has child processes query them, and offers the classes found as plug-in
 * types that can be created. Results live in entries_, mirrored in a cache file, and buildList()
 * derives types_ and the menu categories from them. On construction only the stored files are
 * read; internalUpdate() scans what changed since, and rescan() starts from nothing. classIndex_
 * keeps a class id from being listed twice, and blacklist_ keeps failed bundles out of the list.
 * Both updates save the emptied or trimmed files before scan(), because scan() appends to the
 * cache file as it goes.
 */
#include "hosting/vst3/VST3Factory.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "hosting/probe/ProbeChildren.h"
#include "hosting/vst3/ModletVST3.h"
#include "hosting/probe/ScanFiles.h"
#include "hosting/probe/ScanStep.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace taviro {

namespace {

// One set of overrides for the whole program, created at first use, so it can be filled before a
// factory exists.
ScanHooks& hooks()
{
    static ScanHooks h;
    return h;
}

std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

}  // namespace

// ---- cache lines ----

std::string vst3CacheLine(const VST3CacheEntry& e)
{
    // The field order is what parseVST3CacheLine() reads by position, and the closing ";" ends the
    // last field; change both functions together.
    return e.bundlePath + ";" + e.name + ";" + e.vendor + ";" + e.classId + ";" + std::to_string(e.instrument) +
           ";" + std::to_string(e.simpleMode) + ";" + std::to_string(e.channelVariant) + ";" +
           std::to_string(e.inputs) + ";" + std::to_string(e.outputs) + ";";
}

// Takes shorter lines too: four semicolons are enough, and absent numbers become 0.
// "p;n;v;id;1;0;1;2;2;" has nine semicolons and gives an instrument with a channel variant of 2
// inputs and 2 outputs. out is left untouched when the line is refused.
bool parseVST3CacheLine(const std::string& line, VST3CacheEntry& out)
{
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(';', start);
        if (end == std::string::npos) {
            f.push_back(line.substr(start));
            break;
        }
        f.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    // f holds the fields; the last one is what follows the last ";".
    const size_t semicolons = f.size() - 1;
    if (semicolons < 4)
        return false;
    // Text that is not a number reads as 0 rather than failing the line.
    auto number = [](const std::string& s) { return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); };
    out = VST3CacheEntry{};
    out.bundlePath = f[0];
    out.name = f[1];
    out.vendor = f[2];
    out.classId = f[3];
    out.instrument = number(f[4]);
    out.simpleMode = f.size() > 5 ? number(f[5]) : 0;
    // The channel fields count only when field 6 and field 7 are both ended
    // by ";" and field 7 is "1".
    if (semicolons >= 7 && f[6] == "1") {
        out.channelVariant = 1;
        out.inputs = number(f[7]);
        out.outputs = f.size() > 8 ? number(f[8]) : 0;
    }
    return true;
}

// ---- the factory ----

VST3Factory::VST3Factory()
{
    LOG_I << "VST3Factory init";
    const std::string folder = scanFilesFolder("VST3 caches location fallback");
    cachePath_ = scanFilePath(folder, "vst3_x64.cache");
    fileList_.setFiles(scanFilePath(folder, "vst3filelist_x64.cache"));
    blacklistPath_ = scanFilePath(folder, "vst3blacklist_x64.cache");
    // The paths must be set before this, and the entries read before buildList(), which works from
    // them alone.
    readFiles();
    buildList();
}

VST3Factory::~VST3Factory() { clear(); }

void VST3Factory::setFolderOverride(const std::vector<std::string>& folders) { hooks().folders = folders; }
void VST3Factory::setProbeProgram(const std::string& program) { hooks().probeProgram = program; }
void VST3Factory::setProbeTimeout(std::chrono::milliseconds timeout) { hooks().probeTimeout = timeout; }

std::vector<std::string> VST3Factory::pluginFolders() const
{
    // An override replaces the whole list, the standard folders included.
    if (!hooks().folders.empty())
        return hooks().folders;
    std::vector<std::string> folders;
    // An unset or empty HOME is skipped; it would otherwise turn into "/.vst3" at the root.
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::string(home) + "/.vst3");
    folders.emplace_back("/usr/local/lib/vst3");
    folders.emplace_back("/usr/lib/vst3");
    std::string more;
    std::vector<std::string> configured;
    if (readConfigString("VST3.path", more))
        splitFields(more, ":", configured);
    for (const std::string& f : configured)
        if (!f.empty())
            folders.push_back(f);
    return folders;
}

std::set<std::string> VST3Factory::listBundles() const
{
    namespace fs = std::filesystem;
    std::set<std::string> bundles;
    walkPluginFolders(pluginFolders(), [&](const fs::directory_entry& item) {
        // Judged by the extension alone, so a plain file ending in .vst3 is listed as well as a
        // bundle folder.
        if (item.path().extension() != ".vst3")
            return true;
        bundles.insert(item.path().string());
        // A bundle's insides are its own.
        std::error_code ec;
        // The form with an error code is used so that an unreadable item does not throw in the
        // middle of the walk.
        return !item.is_directory(ec);
    });
    return bundles;
}

void VST3Factory::readFiles()
{
    // The cache and the file list are used together or not at all: known files without their
    // entries would look up to date and never be scanned again.
    if (cachePath_.empty() || !fileExists(cachePath_) || !fileList_.exists())
        return;
    readCacheFile(cachePath_, parseVST3CacheLine, [this](const VST3CacheEntry& e) {
        entries_.emplace(e.bundlePath, e);
        classIndex_[e.classId] = e.bundlePath;
    });
    fileList_.read();
    readBlacklistFile(blacklistPath_, blacklist_);
}

void VST3Factory::saveCache() { saveScanLines("VST3 Cache", cachePath_, cacheLines(entries_, vst3CacheLine)); }

void VST3Factory::saveFileList()
{
    LOG_I << "Saving VST3 Filelist Cache";
    fileList_.write();
    LOG_I << "Saving VST3 Filelist Cache done";
}

void VST3Factory::saveBlacklist()
{
    writeBlacklistFile(blacklistPath_, blacklist_);
}

// Blacklisted bundles are passed over here and not removed from entries_. types_ and categories_
// are expected to be empty at the start.
void VST3Factory::buildList()
{
    for (const auto& [path, e] : entries_) {
        if (blacklist_.count(path))
            continue;
        std::string name = e.name;
        std::string category = std::string(e.instrument == 1 ? "VST3 Instruments\t" : "VST3\t") + e.vendor + "\t" + name;
        if (e.channelVariant != 0)
            addChannelVariant(e.inputs, e.outputs, category, name);
        // Two classes with the same vendor and name would share a menu entry, so the later one is
        // numbered: a second "Echo" becomes "Echo_1", a third "Echo_2". Name and category get the
        // same number, each cut to 127 bytes.
        if (categories_.count(category)) {
            const std::string baseCategory = category, baseName = name;
            for (int n = 1;; ++n) {
                category = cut(baseCategory + "_" + std::to_string(n), 127);
                name = cut(baseName + "_" + std::to_string(n), 127);
                if (!categories_.count(category))
                    break;
            }
        }
        categories_.insert(category);
        types_.emplace(e.classId, TypeRecord{ModletTypeInfo(e.classId, name, category, e.vendor, 0), path});
    }
}

void VST3Factory::getList(std::vector<ModletTypeInfo>& out)
{
    LOG_I << "VST3Factory size: " << types_.size();
    for (const auto& [id, t] : types_)
        out.push_back(t.info);
}

Modlet* VST3Factory::create(ModletContext* context, const std::string& typeId)
{
    // The count before this call, so the first instance of a type is given 0. It does not go down
    // when an instance is deleted.
    const int32_t n = instanceCounts_[typeId]++;
    auto it = types_.find(typeId);
    if (it == types_.end())
        return nullptr;
    // The new object is handed to the caller; the factory keeps no pointer to it.
    auto* m = new ModletVST3(typeId, it->second.info.displayName, it->second.info.extra, it->second.bundlePath);
    m->setContext(context);
    m->setDisplayName(numberedName(m->getDisplayName(), n, 127));
    return m;
}

void VST3Factory::clear()
{
    types_.clear();
    entries_.clear();
    classIndex_.clear();
    fileList_.clear();
    instanceCounts_.clear();
    categories_.clear();
}

void VST3Factory::rebuildList()
{
    types_.clear();
    // Cleared together with types_; names left over from the last build would count as taken, and
    // the types would come back with "_1" added.
    categories_.clear();
    buildList();
}

bool VST3Factory::internalUpdate()
{
    std::set<std::string> toScan, removed;
    fileList_.compare(listBundles(), toScan, removed);
    if (toScan.empty() && removed.empty())
        return false;
    for (const std::string& path : removed) {
        // A bundle can hold several classes, so this repeats until no entry has the path. The ids
        // leave classIndex_ as well, or a changed bundle would be reported as a duplicate of
        // itself when scanned again.
        for (auto e = entries_.find(path); e != entries_.end(); e = entries_.find(path)) {
            classIndex_.erase(e->second.classId);
            entries_.erase(e);
        }
        fileList_.erase(path);
        // A changed or vanished bundle gets another chance.
        blacklist_.erase(path);
    }
    saveCache();
    saveFileList();
    saveBlacklist();
    scan(toScan);
    types_.clear();
    categories_.clear();
    buildList();
    return true;
}

// Forgets the blacklist too, so bundles that failed earlier are probed once more.
void VST3Factory::rescan()
{
    categories_.clear();
    types_.clear();
    entries_.clear();
    fileList_.clear();
    classIndex_.clear();
    blacklist_.clear();
    saveFileList();
    saveCache();
    saveBlacklist();
    scan(listBundles());
    buildList();
}

// ---- the scan ----

void VST3Factory::scan(const std::set<std::string>& paths)
{
    if (paths.empty())
        return;
    const size_t knownBefore = entries_.size();
    const std::string program =
        hooks().probeProgram.empty() ? programBesideUs("modlet-vst3-probe", "MODLET_VST3_PROBE") : hooks().probeProgram;
    // Without the probe program nothing is stamped or blacklisted; the user is told and the scan
    // ends.
    if (std::string missing = missingProbeSummary(program, paths.size(), "VST3"); !missing.empty()) {
        lastSummary_ = std::move(missing);
        showMessageBox(lastSummary_, 1);
        return;
    }
    LOG_I << "Updating VST3 cache .. in " << cachePath_ << " with " << paths.size() << " new entries.";
    // Every bundle is in the file list before it is loaded: one that takes
    // its probe down is not probed again until it changes.
    std::vector<std::vector<std::string>> arguments;
    std::vector<std::string> order;
    for (const std::string& path : paths) {
        // Stamps, arguments and order are filled in one pass, so index i means the same bundle in
        // the results as in order.
        fileList_.stamp(path);
        arguments.push_back({path});
        order.push_back(path);
    }
    // hardware_concurrency() may return 0 when the number is unknown, which becomes 1; 16 cores
    // are held to 6 children.
    const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
    ScanProgress progress(tr("Updating VST3 plugins cache"), tr("Processing : "), order.size());
    auto starting = [&](size_t i) { progress.step(i, tr("Processing : ") + order[i]); };
    const std::vector<ProbeChildResult> results =
        runProbeChildren(program, arguments, hooks().probeTimeout, parallel, starting);
    progress.close();
    ScanProblems problems;
    bool classesListed = false, blacklistChanged = false, unstamped = false;
    for (size_t i = 0; i < results.size(); ++i) {
        const std::string& path = order[i];
        const ProbeChildResult& r = results[i];
        if (!r.started) {
            // Not the plug-in's fault: it waits for the next scan.
            problems.other += "Not scanned (" + probeFailureText(r) + ": " + program + "): " + path + "\n";
            LOG_E << "VST3: " << path << " not scanned: " << probeFailureText(r) << ": " << program;
            // The stamp is taken back, and the list saved after the loop, so the bundle counts as
            // new again next time.
            fileList_.erase(path);
            unstamped = true;
            continue;
        }
        std::vector<VST3CacheEntry> classes;
        std::vector<std::string> lines;
        std::string thrown, other;
        // A child reports tagged records: L for log lines, E for a class in the cache format, X
        // and O for two kinds of problem. Of several X or O records the last one counts.
        for (const auto& [tag, body] : r.records) {
            if (tag == 'L') {
                lines.push_back(body);
            } else if (tag == 'E') {
                VST3CacheEntry e;
                if (parseVST3CacheLine(body, e))
                    classes.push_back(e);
            } else if (tag == 'X') {
                thrown = body;
            } else if (tag == 'O') {
                other = body;
            }
        }
        logProbeLines(lines, "");
        const std::string failure = probeFailureText(r);
        if (!classes.empty())
            classesListed = true;
        if (!thrown.empty())
            problems.load += thrown + "\n";
        if (!other.empty())
            problems.other += other + "\n";
        if (!failure.empty())
            problems.other += "Unknown exception while querying " + path + " (" + failure + "). It will not be used.\n";
        if (!failure.empty() || !thrown.empty() || !other.empty()) {
            // The child's own failure is the first choice for the reason, then X, then O. The
            // bundle is dropped as a whole: classes it did report are not entered.
            blacklist_[path] = !failure.empty() ? failure : !thrown.empty() ? thrown : other;
            blacklistChanged = true;
            LOG_E << "VST3: " << path << " blacklisted: " << blacklist_[path];
            continue;
        }
        for (VST3CacheEntry& e : classes) {
            // The path we probed replaces the reported one, because entries_, the blacklist and
            // the file list are matched by it.
            e.bundlePath = path;
            // The first bundle to bring a class id keeps it, whether it came from the cache or
            // from earlier in this scan.
            if (classIndex_.count(e.classId)) {
                problems.duplicates += "Duplicate ID: " + e.classId + " ( " + path + " )\n";
                continue;
            }
            entries_.emplace(path, e);
            classIndex_[e.classId] = path;
            appendScanLine(cachePath_, vst3CacheLine(e));
        }
    }
    if (blacklistChanged)
        saveBlacklist();
    if (unstamped)
        saveFileList();
    // scan() only adds to entries_, so the difference is what this run found: 12 before and 15
    // after gives 3.
    const std::string summary = scanSummary(entries_.size() - knownBefore, tr(" VST3 plugin(s) found"), "VST3", problems);
    lastSummary_ = summary;
    // A scan that listed no class and had no unstarted probe shows no box; its summary is still
    // kept in lastSummary_.
    if (classesListed || unstamped)
        showMessageBox(summary, 1);
}

namespace {
ModletFactory* makeVST3Factory() { return new VST3Factory; }
}  // namespace

// Only registers the maker; the files are read when it is called and the factory is constructed.
void installVST3Factory() { Factory::setFactoryMaker(FactoryKind::vst3, FactoryMaker{&makeVST3Factory, nullptr}); }

}  // namespace taviro
