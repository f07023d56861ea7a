/*
 * Turns the .mgrp files in a few scan folders into module types and builds a module group from a
 * file on request. Three tables carry the state: catalog entries read from the files, a stamp per
 * file that shows what changed, and a type-to-path map derived from the entries. Entries and
 * stamps are kept in two cache files, so start-up normally reads just the difference from disk.
 * Scans and updates change the entries first and then rebuild the map. Adding or removing a single
 * file also tells the registry.
 */
#include "factory/groups/GroupFactory.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "base/SharedState.h"
#include "base/TextUtils.h"
#include "factory/BasicModletsFactory.h"
#include "persistence/XMLSerializer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace taviro {

namespace {

// In the process's table, so that a scan the window library's copy runs
// reaches the listener the program installed.
CatalogScanListener*& scanListener()
{
    struct Held {
        CatalogScanListener* listener = nullptr;
    };
    static shared::Slot<Held> slot("groups.scanListener");
    return slot.get().listener;
}

// The product folder of a domain: its application support folder followed
// by the maker and product folders; false when the domain has none.
bool productFolder(int domain, std::string& out)
{
    // out is written on success alone, so the caller's string stays empty when there is no folder.
    std::string base;
    if (!getSystemFolder(FolderKind::applicationSupport, domain, base) || base.empty())
        return false;
    out = base + "/Taviro/Modlet";
    return true;
}

bool isFolder(const std::string& path)
{
    // The error_code overload returns false for a missing or unreadable path, where the other one
    // would throw.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

void GroupFactory::setScanListener(CatalogScanListener* listener) { scanListener() = listener; }

GroupFactory::GroupFactory()
{
    // The base folder may be the same path as a product folder; it is then listed once.
    auto addFolder = [this](const std::string& folder) {
        if (std::find(scanFolders_.begin(), scanFolders_.end(), folder) == scanFolders_.end())
            scanFolders_.push_back(folder);
    };
    std::string userFolder, localFolder;
    const bool hasUser = productFolder(FolderDomain::user, userFolder);
    const bool hasLocal = productFolder(FolderDomain::local, localFolder);

    // Without a base folder the groups of the user's product folder are
    // meant, never a "groups" folder at the root of the disk.
    std::string base;
    readConfigString("Application.baseDir", base);
    if (!base.empty() && isFolder(base + "/groups"))
        addFolder(base + "/groups");
    if (hasUser)
        addFolder(userFolder + "/groups");
    if (hasLocal)
        addFolder(localFolder + "/groups");

    // Without a user folder both cache paths stay empty. That switches the caches off: the writers
    // test for an empty path before they write.
    if (hasUser) {
        groupsCachePath_ = userFolder + "/groups.cache";
        fileListCachePath_ = userFolder + "/groupsfilelist.cache";
    } else {
        LOG_I << "Groups caches location fallback";
        LOG_E << "Groups caches location fallback";
    }

    // Both caches are needed: entries without their stamps could not be checked against the disk.
    // After loading, updateFromFolders brings in what changed since they were written.
    if (fileExists(groupsCachePath_) && fileExists(fileListCachePath_)) {
        try {
            CatalogSerializer::load(groupsCachePath_, entries_, false);
            loadFileList(fileListCachePath_, fileList_);
            updateFromFolders();
            rebuildTypes();
        } catch (const CatalogException& e) {
            LOG_E << "Unable to load groups cache";
            showMessageBox(std::string("Unable to load groups cache") + "\n" + e.what(), 0);
            // A load that failed may leave entries_ partly filled; rescan assigns the whole vector
            // anew, so nothing of it survives.
            rescan();
            if (!fileListCachePath_.empty())
                writeFileList(fileListCachePath_, fileList_);
        }
    } else {
        rescan();
        if (!fileListCachePath_.empty())
            writeFileList(fileListCachePath_, fileList_);
    }
}

GroupFactory::~GroupFactory() { clear(); }

ModletTypeInfo GroupFactory::typeOf(const CatalogEntry& entry)
{
    std::string category;
    // The category is a tab-separated path. An entry without a display path, named Bass, gets
    // Groups, a tab, then Bass. In a given path the two characters backslash and t are turned into
    // a real tab.
    if (entry.displayPath.empty())
        category = "Groups\t" + entry.name;
    else
        replaceAll(entry.displayPath, category, "\\t", "\t");
    // The identifier must not be empty, so an entry named Bass without a type becomes
    // group.unknown.Bass. Two untyped entries of one name therefore share an identifier.
    return ModletTypeInfo(entry.type.empty() ? "group.unknown." + entry.name : entry.type, entry.name, category, "",
                          1);
}

void GroupFactory::storeType(const CatalogEntry& entry)
{
    const ModletTypeInfo item = typeOf(entry);
    // Entries with equal keys share one row, and the last one stored decides which file create
    // loads. The key already in the map is kept.
    auto stored = types_.find(item);
    if (stored == types_.end())
        types_.emplace(item, entry.url);
    else
        stored->second = entry.url;
}

void GroupFactory::rebuildTypes()
{
    types_.clear();
    for (const CatalogEntry& e : entries_)
        storeType(e);
}

void GroupFactory::eraseEntriesOf(const std::string& path)
{
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const CatalogEntry& e) { return e.url == path; }),
                   entries_.end());
}

void GroupFactory::appendEntry(const CatalogEntry& entry)
{
    // Keeps at most one entry per file. entry must not be an element of entries_, since the erase
    // could move or destroy it before it is copied.
    eraseEntriesOf(entry.url);
    entries_.push_back(entry);
}

void GroupFactory::writeGroupsCache()
{
    if (!groupsCachePath_.empty())
        CatalogSerializer::save(entries_, groupsCachePath_);
}

void GroupFactory::listGroupFiles(std::set<std::string>& out) const
{
    // Collecting into a set drops a path that several folders yield.
    for (const std::string& folder : scanFolders_)
        listFiles(folder, "*.mgrp", out, false);
}

void GroupFactory::getList(std::vector<ModletTypeInfo>& out)
{
    out.reserve(out.size() + types_.size());
    LOG_I << "GroupFactory size: " << static_cast<unsigned long long>(types_.size());
    for (auto& [item, path] : types_)
        out.push_back(item);
}

int GroupFactory::instanceCount(const std::string& typeId) const
{
    // find rather than operator[], so that asking does not add a counter.
    auto it = instanceCounters_.find(typeId);
    return it == instanceCounters_.end() ? 0 : it->second;
}

Modlet* GroupFactory::create(ModletContext* context, const std::string& typeId)
{
    // Failed requests count too.
    const int n = instanceCounters_[typeId]++;
    // Searched by identifier alone, as the caller has no category to form a full key; the first
    // match in map order wins.
    auto found = std::find_if(types_.begin(), types_.end(), [&](const auto& t) { return t.first.typeId == typeId; });
    if (found == types_.end())
        return nullptr;
    const ModletTypeInfo item = found->first;
    const std::string path = found->second;
    // The file may have been deleted since the last scan, while its type is still listed.
    if (!fileExists(path))
        return nullptr;

    std::vector<Modlet*> windows;
    std::unique_ptr<ModletGroup> group;
    {
        XMLSerializer reader;
        // A preset joins a running layout: it must not switch the instance
        // to or from offline rendering.
        reader.applyOffline = false;
        // load also fills windows with modules of the new group; their openUI parameter is set
        // below, once loading is complete.
        group.reset(reader.load(path, context, &windows));
    }
    if (!group)
        return nullptr;
    for (Modlet* m : windows) {
        Parameter* open = m->getParameter(ModletParameterId::openUI);
        if (!open)
            continue;
        m->setParameter(open, true);
        m->fireParameterUpdate(open, true);
    }
    // Layouts record the preset's type.
    group->setTypeId(typeId);
    group->loadCustomData();
    group->setDisplayName(numberedName(group->getName(), n));
    // Until here the unique_ptr deletes the group if a step throws; now the caller owns it.
    return group.release();
}

// Reads all files again, whatever their stamps say. The new entries are not written to the groups
// cache here; that happens on the next change to a file or in clear.
void GroupFactory::rescan()
{
    std::set<std::string> files;
    listGroupFiles(files);
    GroupFileList found;
    for (const std::string& path : files) {
        // A file that vanished after the listing has no stamp and gets no record.
        if (std::optional<FileStamp> stamp = fileStamp(path)) {
            fileList_[path] = *stamp;
            found.emplace(path, *stamp);
        }
    }
    // The file holds only the files found now.
    if (!fileListCachePath_.empty())
        writeFileList(fileListCachePath_, found);
    entries_ = CatalogSerializer::buildFromFiles(files, true, true, scanListener());
    rebuildTypes();
}

void GroupFactory::updateFromFolders()
{
    std::set<std::string> files;
    listGroupFiles(files);
    std::set<std::string> toLoad, toRemove;
    classifyFiles(fileList_, files, toLoad, toRemove);
    // Nothing changed on disk, so neither cache is rewritten; the types are still rebuilt, because
    // entries_ may have just come from the cache.
    if (toLoad.empty() && toRemove.empty()) {
        rebuildTypes();
        return;
    }
    for (const std::string& path : toRemove) {
        eraseEntriesOf(path);
        fileList_.erase(path);
    }
    // Written before the loop below appends, so the records of removed files are gone and the new
    // ones follow.
    if (!fileListCachePath_.empty())
        writeFileList(fileListCachePath_, fileList_);
    if (!toLoad.empty()) {
        const std::vector<CatalogEntry> loaded = CatalogSerializer::buildFromFiles(toLoad, false, false);
        std::ofstream out;
        if (!fileListCachePath_.empty())
            out.open(fileListCachePath_, std::ios::binary | std::ios::app);
        // Records are made per loaded entry: a file that yielded none gets no new record.
        for (const CatalogEntry& e : loaded) {
            // An entry the cache kept for a file without a record (a
            // record lost, or one an older cache could not read back) is
            // replaced, not listed twice.
            appendEntry(e);
            if (std::optional<FileStamp> stamp = fileStamp(e.url)) {
                fileList_[e.url] = *stamp;
                if (out)
                    appendFileRecord(out, e.url, *stamp);
            }
        }
    }
    writeGroupsCache();
    rebuildTypes();
}

// Changes this factory's own tables only; the registry is not called from here.
bool GroupFactory::internalUpdate()
{
    updateFromFolders();
    rebuildTypes();
    return true;
}

void GroupFactory::addGroupFile(const std::string& path, CatalogEntry& entry)
{
    const std::vector<CatalogEntry> read = CatalogSerializer::buildFromFiles({path}, false, false);
    // Nothing could be read: entry and all tables stay as they were.
    if (read.empty())
        return;
    const CatalogEntry& e = read.front();
    // A preset saved under another path replaces the entry of the same type. Untyped entries are
    // exempt, as an empty type would match every other untyped one.
    if (!e.type.empty())
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const CatalogEntry& old) { return old.type == e.type; }),
                       entries_.end());
    appendEntry(e);
    writeGroupsCache();
    entry = e;
    storeType(e);
    if (std::optional<FileStamp> stamp = fileStamp(path)) {
        fileList_[path] = *stamp;
        if (!fileListCachePath_.empty()) {
            std::ofstream out(fileListCachePath_, std::ios::binary | std::ios::app);
            if (out) {
                appendFileRecord(out, path, *stamp);
                out.flush();
            }
        }
    }
    // Comes after storeType, so a listener that asks for the new type at once finds its path.
    if (Factory* registry = Factory::getInstance())
        registry->addType(this, typeOf(e));
}

void GroupFactory::removeGroupFile(const std::string& path)
{
    // Looked up by path. If a later entry with an equal key took over the row, this file is not
    // found and the type stays registered for the other file.
    auto found = std::find_if(types_.begin(), types_.end(), [&](const auto& t) { return t.second == path; });
    if (found != types_.end()) {
        const ModletTypeInfo item = found->first;
        if (Factory* registry = Factory::peekInstance())
            registry->removeType(item);
        types_.erase(found);
    }
    // The entry of this file goes, not one of another file that happens to
    // give the same type identifier.
    eraseEntriesOf(path);
    if (fileList_.erase(path) && !fileListCachePath_.empty())
        writeFileList(fileListCachePath_, fileList_);
    writeGroupsCache();
}

void GroupFactory::clear()
{
    instanceCounters_.clear();
    types_.clear();
    // Must come before entries_ is emptied, or the cache would be overwritten with an empty list.
    // The stamps are dropped in memory only; their cache file stays.
    writeGroupsCache();
    fileList_.clear();
    entries_.clear();
}

namespace {
ModletFactory* makeGroupFactory() { return GroupFactory::getInstance(); }
// The factory is a singleton, so it is released through destroyInstance and the pointer passed in
// is not used.
void destroyGroupFactory(ModletFactory*) { GroupFactory::destroyInstance(); }
}  // namespace

void installGroupFactory() { Factory::setFactoryMaker(FactoryKind::groups, {&makeGroupFactory, &destroyGroupFactory}); }

}  // namespace taviro
