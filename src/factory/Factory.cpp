/*
 * Builds the registry of module types from one factory per kind and creates modules by identifier,
 * alias or device name. factoriesByType_ maps each full item to the factory that makes it, while
 * types_ maps an identifier to the one item that represents it; creation goes from types_ to
 * factoriesByType_ to the factory. Entries of types_ may refer to keys of factoriesByType_, so
 * they are erased first. Methods that change these maps call forgetLookup beforehand, because
 * newInstance remembers the last factory it used. Changes made through addType, removeType and
 * their batch forms are reported to the listeners.
 */
#include "factory/Factory.h"

#include "core/UnknownModlet.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "factory/BasicModletsFactory.h"
#include "factory/plug/PluginFactory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

namespace taviro {

namespace {

// One slot for each kind numbered below other; other itself has no slot and no maker.
constexpr size_t slotCount = static_cast<size_t>(FactoryKind::other);

ModletFactory* makeBasicModletsFactory() { return new BasicModletsFactory; }
ModletFactory* makePluginFactory() { return new PluginFactory; }

std::array<FactoryMaker, slotCount>& makers()
{
    // A function-local static is ready whenever it is first asked for, so a maker can be set
    // during static initialisation too. Slots other than these two stay empty until
    // setFactoryMaker fills them.
    static std::array<FactoryMaker, slotCount> table = [] {
        std::array<FactoryMaker, slotCount> t{};
        t[static_cast<size_t>(FactoryKind::builtIn)].create = &makeBasicModletsFactory;
        t[static_cast<size_t>(FactoryKind::modulePlugins)].create = &makePluginFactory;
        return t;
    }();
    return table;
}

// Log line of each slot, written whether or not the slot gets a factory.
const char* slotLogLine(FactoryKind kind)
{
    switch (kind) {
    case FactoryKind::vst2:
        return "Factory init VSTFactory";
    case FactoryKind::audioUnit:
        return "Factory init AUFactory";
    case FactoryKind::vst3:
        return "Factory init VST3Factory";
    case FactoryKind::midiDevices:
        return "Factory init MIDIDeviceFactory";
    case FactoryKind::rewireDevices:
        return "Factory init RewireDeviceFactory";
    case FactoryKind::hostDevices:
        return "Factory init PluginDeviceFactory";
    case FactoryKind::groups:
        return "Factory init GroupFactory1";
    case FactoryKind::modulePlugins:
        return "Factory init PluginFactory";
    default:
        return nullptr;
    }
}

// Stricter than registryLess, which sees just the identifier and category: two items can share a
// registry key and still differ in display name, extra or kind.
bool sameFields(const ModletTypeInfo& a, const ModletTypeInfo& b)
{
    return a.typeId == b.typeId && a.displayName == b.displayName && a.categoryPath == b.categoryPath &&
           a.extra == b.extra && a.kind == b.kind;
}

template <class F>
void forEachListener(const std::vector<FactoryListener*>& listeners, F&& call)
{
    // A listener may unregister itself from inside its call.
    const std::vector<FactoryListener*> copy = listeners;
    for (FactoryListener* l : copy)
        call(l);
}

}  // namespace

// The key is the joined text, so identifier "ab" with category "c" and identifier "a" with
// category "bc" are the same key: neither is less than the other.
bool registryLess(const ModletTypeInfo& a, const ModletTypeInfo& b)
{
    // Compares a.typeId + a.categoryPath with b.typeId + b.categoryPath
    // without building the two texts: memcmp over the runs where both
    // sides stay inside one piece (it compares bytes unsigned). Mostly the
    // identifiers differ before either ends, or are the same length.
    const size_t shorter = std::min(a.typeId.size(), b.typeId.size());
    if (const int c = std::memcmp(a.typeId.data(), b.typeId.data(), shorter))
        return c < 0;
    // With equal identifiers of the same length, the categories alone decide.
    if (a.typeId.size() == b.typeId.size())
        return a.categoryPath.compare(b.categoryPath) < 0;
    const std::string_view piecesA[2] = {a.typeId, a.categoryPath};
    const std::string_view piecesB[2] = {b.typeId, b.categoryPath};
    size_t pa = 0, pb = 0;
    std::string_view ra = piecesA[0], rb = piecesB[0];
    for (;;) {
        // Steps from the identifier to the category once the first piece is used up; an empty
        // category leaves the side empty, which marks its end.
        while (ra.empty() && pa < 1)
            ra = piecesA[++pa];
        while (rb.empty() && pb < 1)
            rb = piecesB[++pb];
        // The text that ends first is the lesser one. If both end together they are equal, and the
        // result is false, as a strict ordering requires.
        if (ra.empty() || rb.empty())
            return ra.empty() && !rb.empty();
        const size_t n = std::min(ra.size(), rb.size());
        if (const int c = std::memcmp(ra.data(), rb.data(), n))
            return c < 0;
        ra.remove_prefix(n);
        rb.remove_prefix(n);
    }
}

// The default for factories without devices; byDeviceName treats the null as "no module from this
// item".
Modlet* ModletFactory::createByDeviceName(ModletContext*, const std::string&, const std::string&) { return nullptr; }

Modlet* ModletFactory::createByDeviceNames(ModletContext*, const std::string&, const std::string&, int)
{
    return nullptr;
}

void Factory::setFactoryMaker(FactoryKind kind, FactoryMaker maker)
{
    // A kind without a slot is ignored. A new maker affects registries constructed afterwards,
    // since the table is read while a Factory is being built.
    const auto i = static_cast<size_t>(kind);
    if (i < slotCount)
        makers()[i] = maker;
}

FactoryMaker Factory::getFactoryMaker(FactoryKind kind)
{
    const auto i = static_cast<size_t>(kind);
    return i < slotCount ? makers()[i] : FactoryMaker{};
}

Factory::Factory()
{
    LOG_I << "Factory init";
    // The slot order sets the precedence: when two factories list the same identifier, the one in
    // the lower slot keeps it.
    for (size_t i = 0; i < slotCount; ++i)
        makeFactory(static_cast<FactoryKind>(i));

    // MIDI devices that came or went before the registry existed.
    if (ModletFactory* midi = findFactory(FactoryKind::midiDevices)) {
        std::vector<ModletTypeInfo> added, removed;
        midi->takePendingTypes(added, removed);
        // Additions come before removals, so a type found in both lists ends up absent.
        for (const ModletTypeInfo& item : added)
            addType(midi, item);
        for (const ModletTypeInfo& item : removed)
            removeType(item);
    }
    LOG_I << "contents size: " << static_cast<unsigned long long>(types_.size());
    LOG_I << "Factory init out";
}

void Factory::makeFactory(FactoryKind kind)
{
    if (const char* line = slotLogLine(kind))
        LOG_I << line;
    const FactoryMaker maker = makers()[static_cast<size_t>(kind)];
    ModletFactory* factory = maker.create ? maker.create() : nullptr;
    if (!factory)
        return;
    // Entered before addFactory runs, which then finds the factory in the list and does not append
    // it again.
    factories_.push_back(factory);
    if (maker.destroy)
        destroyers_[factory] = maker.destroy;
    if (kind == FactoryKind::groups)
        LOG_I << "Factory init GroupFactory2";
    // The types go in under a first-come rule, but for aliases the later factory wins, because
    // mergeAliases overwrites an existing entry.
    addFactory(factory);
    mergeAliases(factory);
}

Factory::~Factory()
{
    // Lookups and types_ go first because they may refer to items held in factoriesByType_; the
    // factories follow once nothing in the registry points at them.
    forgetLookup();
    types_.clear();
    aliases_.clear();
    factoriesByType_.clear();
    for (ModletFactory* f : factories_) {
        auto d = destroyers_.find(f);
        if (d != destroyers_.end()) {
            // A destroyer supplied with the maker takes the place of both clear and delete.
            d->second(f);
        } else {
            f->clear();
            delete f;
        }
    }
    factories_.clear();
    listeners_.clear();
}

void Factory::mergeAliases(ModletFactory* factory)
{
    AliasMap table;
    factory->buildAliasMap(table);
    for (auto& [alias, target] : table)
        aliases_[alias] = target;
}

void Factory::addFactory(ModletFactory* factory)
{
    if (!factory)
        return;
    // Makes a repeated call harmless to the ownership list: a factory entered twice would be
    // destroyed twice.
    if (std::find(factories_.begin(), factories_.end(), factory) == factories_.end())
        factories_.push_back(factory);
    forgetLookup();
    std::vector<ModletTypeInfo> list;
    factory->getList(list);
    for (ModletTypeInfo& item : list) {
        // The first factory listing a key or an identifier keeps it.
        const bool known = types_.count(item.typeId) != 0;
        // known has to be worked out before this line, since a successful insertion moves the item
        // away. An item with a known identifier but a new category still gets its own node here,
        // while types_ keeps the earlier item.
        auto node = factoriesByType_.try_emplace(std::move(item), factory);
        if (known)
            continue;
        if (node.second) {
            const ModletTypeInfo& registered = node.first->first;
            types_.emplace(registered.typeId, StoredType(&registered));
        } else {
            // try_emplace left item as it was.
            storeType(item, node.first->first);
        }
    }
}

void Factory::storeType(const ModletTypeInfo& item, const ModletTypeInfo& registered)
{
    // Erased first because emplace would leave an existing entry, and its old item, in place.
    types_.erase(item.typeId);
    // Refers to the registered key when all five fields agree. Otherwise the item is stored
    // itself, so that its own display name, extra and kind are not lost behind an older key.
    StoredType stored = sameFields(item, registered) ? StoredType(&registered) : StoredType(item);
    const std::string_view key = stored.item().typeId;
    types_.emplace(key, std::move(stored));
}

void Factory::removeFactory(ModletFactory* factory)
{
    auto it = std::find(factories_.begin(), factories_.end(), factory);
    if (it == factories_.end())
        return;
    forgetLookup();
    for (auto t = factoriesByType_.begin(); t != factoriesByType_.end();) {
        if (t->second == factory) {
            // The entry in types_ goes only if it has the same registry key as this node; an item
            // of another category under the same identifier stays. This happens before the node is
            // erased, as the entry may refer to the node's key.
            auto stored = types_.find(t->first.typeId);
            if (stored != types_.end() && !registryLess(stored->second.item(), t->first) &&
                !registryLess(t->first, stored->second.item()))
                types_.erase(stored);
            t = factoriesByType_.erase(t);
        } else {
            ++t;
        }
    }
    for (auto a = aliases_.begin(); a != aliases_.end();)
        a = a->second.second == factory ? aliases_.erase(a) : std::next(a);
    factories_.erase(it);
    auto d = destroyers_.find(factory);
    if (d != destroyers_.end()) {
        // Copied out before its map entry is erased, because the call comes last, when the
        // registry no longer knows the factory.
        auto destroy = d->second;
        destroyers_.erase(d);
        destroy(factory);
    } else {
        factory->clear();
        delete factory;
    }
}

ModletFactory* Factory::findFactory(FactoryKind kind) const
{
    for (ModletFactory* f : factories_)
        if (f->getKind() == kind)
            return f;
    return nullptr;
}

std::string Factory::nameFor(const std::string& wanted)
{
    // An empty or free name is returned unchanged; a name already in use is replaced by a
    // generated one, so the new module does not take it from the existing module.
    if (wanted.empty() || !Modlet::findModlet(wanted))
        return wanted;
    std::string fresh;
    Modlet::generateUniqueName(fresh);
    return fresh;
}

void Factory::tellCreated(const std::string& typeId)
{
    forEachListener(listeners_, [&](FactoryListener* l) { l->instanceCreated(typeId); });
}

void Factory::tellAdded(const std::vector<ModletTypeInfo>& items)
{
    forEachListener(listeners_, [&](FactoryListener* l) { l->typesAdded(items); });
}

void Factory::tellRemoved(const std::vector<ModletTypeInfo>& items)
{
    forEachListener(listeners_, [&](FactoryListener* l) { l->typesRemoved(items); });
}

// Gives null unless the identifier equals the one last found through the maps. Aliases and
// placeholders are not remembered.
ModletFactory* Factory::rememberedFactory(const std::string& typeId) const
{
    return lastFactory_ && typeId == lastTypeId_ ? lastFactory_ : nullptr;
}

Modlet* Factory::newInstance(ModletContext* context, const std::string& typeId, const std::string& uniqueName)
{
    // Settled before the module is created, so the new module itself cannot make the wanted name
    // look taken.
    const std::string name = nameFor(uniqueName);
    ModletFactory* known = rememberedFactory(typeId);
    // With a remembered factory the search is skipped, and stored is then not dereferenced below.
    auto stored = known ? types_.end() : types_.find(typeId);
    if (known || stored != types_.end()) {
        Modlet* module = nullptr;
        if (!known) {
            // Searches by the full stored item, as the key of this map includes the category as
            // well as the identifier.
            auto f = factoriesByType_.find(stored->second.item());
            if (f != factoriesByType_.end()) {
                known = f->second;
                lastTypeId_ = typeId;
                lastFactory_ = known;
            }
        }
        if (known) {
            // A null from a registered factory goes straight to the caller, with no placeholder
            // and no message to the listeners. A placeholder is made when no factory is found.
            module = known->create(context, typeId);
            if (!module)
                return nullptr;
        } else {
            LOG_E << "2-newInstance nothing found for type: " << typeId << " returning unknown";
            module = new UnknownModlet(typeId);
            module->setContext(context);
        }
        // Checked before the listeners are told and before the name is set; the module is deleted
        // here because the exception leaves the caller nothing to own.
        if (context && context->isOffline() && !module->hasFlags(ModletFlags::offline)) {
            delete module;
            throw InstantiationException(tr("This modlet cannot be used in offline mode"));
        }
        // Reports the identifier the module gives for itself, which need not be the requested one.
        // Listeners hear of it before the unique name is set.
        tellCreated(module->getTypeId());
        if (!name.empty())
            module->setUniqueName(name);
        return module;
    }

    // Audio device modules of layouts made with another host become the
    // host I/O device.
    if (typeId.find("AudioOutput_") != std::string::npos || typeId.find("AudioDuplex_") != std::string::npos)
        return newInstance(context, "SlaveDuplex_0", name);

    Modlet* module = nullptr;
    // An unregistered "SlaveDuplex_" identifier passes over aliases and the log line and becomes a
    // placeholder. The redirect above asks for "SlaveDuplex_0", which matches neither of its own
    // patterns, so it recurses once at most.
    if (typeId.find("SlaveDuplex_") == std::string::npos) {
        auto alias = aliases_.find(typeId);
        if (alias != aliases_.end()) {
            // The alias names its factory, so the target identifier is not looked up in types_. An
            // alias without a factory, or a factory that returns null, leads to the placeholder
            // below.
            if (alias->second.second)
                module = alias->second.second->create(context, alias->second.first);
        } else {
            LOG_E << "1-newInstance nothing found for type: " << typeId << " returning unknown";
        }
    }
    if (!module) {
        // The placeholder is given the requested identifier, so the layout's original type is
        // still known.
        module = new UnknownModlet(typeId);
        module->setContext(context);
    }
    if (!name.empty())
        module->setUniqueName(name);
    return module;
}

Modlet* Factory::byDeviceName(ModletContext* context, const std::string& deviceName, const std::string& savedTypeId,
                              const std::string& uniqueName, const int* outputs)
{
    const std::string name = nameFor(uniqueName);
    // outputs is a pointer so that null can select the call without an output count, leaving every
    // int usable as a real count.
    auto make = [&](const ModletTypeInfo& item) -> Modlet* {
        auto f = factoriesByType_.find(item);
        if (f == factoriesByType_.end())
            return nullptr;
        return outputs ? f->second->createByDeviceNames(context, deviceName, savedTypeId, *outputs)
                       : f->second->createByDeviceName(context, deviceName, savedTypeId);
    };
    Modlet* module = nullptr;
    // Only the first item with this display name is tried, even if its factory returns null.
    for (auto& [id, stored] : types_) {
        if (stored.item().displayName == deviceName) {
            module = make(stored.item());
            break;
        }
    }
    if (!module) {
        // The fallback compares extra and runs both when no display name matched and when the
        // match gave no module. If it fails too, the caller gets null, not a placeholder.
        auto second = std::find_if(types_.begin(), types_.end(),
                                   [&](const auto& entry) { return entry.second.item().extra == deviceName; });
        if (second == types_.end())
            return nullptr;
        module = make(second->second.item());
        if (!module)
            return nullptr;
    }
    tellCreated(module->getTypeId());
    if (!name.empty())
        module->setUniqueName(name);
    return module;
}

Modlet* Factory::newInstanceByDeviceName(ModletContext* context, const std::string& deviceName,
                                         const std::string& savedTypeId, const std::string& uniqueName)
{
    return byDeviceName(context, deviceName, savedTypeId, uniqueName, nullptr);
}

Modlet* Factory::newInstanceByDeviceNames(ModletContext* context, const std::string& deviceName,
                                          const std::string& savedTypeId, const std::string& uniqueName, int outputs)
{
    return byDeviceName(context, deviceName, savedTypeId, uniqueName, &outputs);
}

Modlet* Factory::newUnknownInstance(ModletContext* context, const std::string& typeId, const std::string& uniqueName)
{
    const std::string name = nameFor(uniqueName);
    auto* module = new UnknownModlet(typeId);
    module->setContext(context);
    if (!name.empty())
        module->setUniqueName(name);
    return module;
}

void Factory::getTypeList(std::vector<ModletTypeInfo>& out) const
{
    // Appends in key order and keeps what out already holds. Items whose identifier is represented
    // by another item in types_ are included.
    out.reserve(out.size() + factoriesByType_.size());
    for (auto& [item, factory] : factoriesByType_)
        out.push_back(item);
}

void Factory::addListener(FactoryListener* listener)
{
    // Null and repeated listeners are ignored, so one removeListener call is enough to undo any
    // number of additions.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void Factory::removeListener(FactoryListener* listener)
{
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end())
        listeners_.erase(it);
}

void Factory::addType(ModletFactory* factory, const ModletTypeInfo& item)
{
    forgetLookup();
    auto node = factoriesByType_.try_emplace(item, factory).first;
    // Unlike addFactory, the newest caller wins: an existing key is handed to this factory and
    // storeType replaces the item for the identifier.
    node->second = factory;
    storeType(item, node->first);
    tellAdded({item});
}

// item is read again after both erasures, so it must be the caller's own copy and not a reference
// into the maps. The listeners are told even if the identifier was unknown.
void Factory::removeType(const ModletTypeInfo& item)
{
    forgetLookup();
    auto stored = types_.find(item.typeId);
    if (stored != types_.end()) {
        types_.erase(stored);
        factoriesByType_.erase(item);
    }
    tellRemoved({item});
}

void Factory::addFactoryTypes(ModletFactory* factory)
{
    forgetLookup();
    std::vector<ModletTypeInfo> list;
    factory->getList(list);
    for (const ModletTypeInfo& item : list) {
        auto node = factoriesByType_.try_emplace(item, factory).first;
        node->second = factory;
        storeType(item, node->first);
    }
    // One message carries the whole list, where addType would send one for each item.
    tellAdded(list);
}

void Factory::removeFactoryTypes(ModletFactory* factory)
{
    forgetLookup();
    std::vector<ModletTypeInfo> list;
    // The factory must still list the types at this point; what it has already dropped stays
    // registered.
    factory->getList(list);
    for (const ModletTypeInfo& item : list) {
        types_.erase(item.typeId);
        factoriesByType_.erase(item);
    }
    tellRemoved(list);
}

void Factory::updateTypes(ModletFactory* factory, const std::vector<ModletTypeInfo>& oldList,
                          const std::vector<ModletTypeInfo>& newList)
{
    // The comparison is by registry key, so an item whose key stays the same is left alone even if
    // its display name changed. From A, B to B, C, the calls are removeType(A) and addType(C).
    const std::set<ModletTypeInfo, RegistryOrder> before(oldList.begin(), oldList.end());
    const std::set<ModletTypeInfo, RegistryOrder> after(newList.begin(), newList.end());
    // Removals must come first. If a type keeps its identifier but moves to another category, both
    // loops handle it, and removeType erases by identifier: run last, it would take the new entry
    // out of types_.
    for (const ModletTypeInfo& item : before)
        if (!after.count(item))
            removeType(item);
    for (const ModletTypeInfo& item : after)
        if (!before.count(item))
            addType(factory, item);
}

void Factory::scanPlugins()
{
    // Iterates over a copy, because listeners called through updateTypes could add or remove
    // factories and invalidate the iteration.
    const std::vector<ModletFactory*> list = factories_;
    for (ModletFactory* f : list) {
        const FactoryKind kind = f->getKind();
        if (kind != FactoryKind::vst2 && kind != FactoryKind::audioUnit && kind != FactoryKind::modulePlugins &&
            kind != FactoryKind::vst3)
            continue;
        std::vector<ModletTypeInfo> before, after;
        // Taken before the rescan, as it is the only record of what the factory offered until now.
        f->getList(before);
        f->rescan();
        f->getList(after);
        if (kind == FactoryKind::vst2 || kind == FactoryKind::audioUnit) {
            // Old aliases are erased first because mergeAliases just adds or overwrites; an alias
            // the rescan no longer yields would otherwise remain.
            for (auto a = aliases_.begin(); a != aliases_.end();)
                a = a->second.second == f ? aliases_.erase(a) : std::next(a);
            mergeAliases(f);
        }
        updateTypes(f, before, after);
    }
}

// The same before-and-after comparison for group factories, whose aliases are left untouched.
void Factory::scanGroups()
{
    const std::vector<ModletFactory*> list = factories_;
    for (ModletFactory* f : list) {
        if (f->getKind() != FactoryKind::groups)
            continue;
        std::vector<ModletTypeInfo> before, after;
        f->getList(before);
        f->rescan();
        f->getList(after);
        updateTypes(f, before, after);
    }
}

void Factory::updatePluginsAndGroups()
{
    const std::vector<ModletFactory*> list = factories_;
    for (ModletFactory* f : list) {
        const FactoryKind kind = f->getKind();
        if (kind != FactoryKind::groups && kind != FactoryKind::vst2 && kind != FactoryKind::audioUnit &&
            kind != FactoryKind::vst3 && kind != FactoryKind::modulePlugins)
            continue;
        std::vector<ModletTypeInfo> before, after;
        f->getList(before);
        // Calls internalUpdate where the two scans call rescan, and handles plug-in and group
        // factories in one pass without rebuilding aliases.
        f->internalUpdate();
        f->getList(after);
        updateTypes(f, before, after);
    }
}

}  // namespace taviro
