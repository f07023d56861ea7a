#pragma once
// The process-wide module registry.
//
// Module factories list the types they can create; the registry indexes
// their lists (identifier to item, item to factory), keeps an alias table
// of retired identifiers, and creates a module of any identifier in an
// instance's context. An identifier nothing can create never fails: audio
// devices of other hosts become the host I/O device, aliases are resolved,
// and everything else becomes a placeholder that keeps the identifier.
// Listeners (module browser, catalog window, patch canvas) are told when
// types come and go and when a module was created.
//
// The registry creates its factories in a fixed order when it is first
// used: built-in modules, VST 2, Audio Units, VST 3, MIDI devices, ReWire
// devices, the host I/O device, group presets, module plug-ins. The
// factories of other subsystems join through setFactoryMaker, called by
// their start-up before the registry exists; a slot without a maker (or
// whose maker returns null) is left out.
//
// A new built-in module class makes its rows of the built-in table
// available by registering itself by class name, without touching the
// table: see the note at the top of factory/BuiltinModuleClasses.h.
//
// GUI thread only: the registry and its factories take no lock.
#include "core/Modlet.h"
#include "base/Singleton.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taviro {

// A module must not or cannot be created; carries the text shown to the user.
class InstantiationException : public std::runtime_error {
public:
    explicit InstantiationException(const std::string& message) : std::runtime_error(message) {}
};

// The registry order of type items: typeId followed directly by
// categoryPath, compared as unsigned bytes, a proper prefix first. The
// display name, extra text and kind take no part.
bool registryLess(const ModletTypeInfo& a, const ModletTypeInfo& b);
struct RegistryOrder {
    bool operator()(const ModletTypeInfo& a, const ModletTypeInfo& b) const { return registryLess(a, b); }
};

// The registry's factory slots, in creation order.
enum class FactoryKind : int {
    builtIn = 0,
    vst2,
    audioUnit,
    vst3,
    midiDevices,
    rewireDevices,
    hostDevices,
    groups,
    modulePlugins,
    other
};

class ModletFactory;

// Alias identifier -> (target identifier, the factory that creates the target).
using AliasMap = std::map<std::string, std::pair<std::string, ModletFactory*>>;

class ModletFactory {
public:
    virtual ~ModletFactory() = default;
    // Appends a copy of every type the factory offers.
    virtual void getList(std::vector<ModletTypeInfo>& out) = 0;
    // A new, uninitialised module of the type, owned by the caller; null
    // when the factory cannot create it. May throw InstantiationException.
    virtual Modlet* create(ModletContext* context, const std::string& typeId) = 0;
    // Device modules found by the device's name; null by default.
    virtual Modlet* createByDeviceName(ModletContext* context, const std::string& deviceName,
                                       const std::string& savedTypeId);
    virtual Modlet* createByDeviceNames(ModletContext* context, const std::string& deviceName,
                                        const std::string& savedTypeId, int outputs);
    // Rebuilds the list from a full scan of the factory's sources.
    virtual void rescan() {}
    // Releases every type, creator and cached list.
    virtual void clear() {}
    // Rebuilds the list from what the factory knows, without scanning.
    virtual void rebuildList() {}
    // Brings the list up to date incrementally.
    virtual bool internalUpdate() { return true; }

    // Which slot of the registry the factory fills (the rescan commands
    // choose their factories by it).
    virtual FactoryKind getKind() const { return FactoryKind::other; }
    // Appends the factory's alias table; none by default.
    virtual void buildAliasMap(AliasMap& out) { (void)out; }
    // Moves out the type changes that arrived while no registry existed
    // (MIDI devices); none by default.
    virtual void takePendingTypes(std::vector<ModletTypeInfo>& added, std::vector<ModletTypeInfo>& removed)
    {
        (void)added;
        (void)removed;
    }
};

// A new module's display name: "%s_%d" of its default name and a count of
// the type's create requests, cut to longest characters.
std::string numberedName(const std::string& defaultName, long long count, size_t longest = 126);

class FactoryListener {
public:
    virtual ~FactoryListener() = default;
    virtual void typesAdded(const std::vector<ModletTypeInfo>& types) { (void)types; }
    virtual void typesRemoved(const std::vector<ModletTypeInfo>& types) { (void)types; }
    virtual void instanceCreated(const std::string& typeId) { (void)typeId; }
};

// How the registry makes and destroys the factory of one slot.
struct FactoryMaker {
    ModletFactory* (*create)() = nullptr;       // null result: no such factory in this process
    void (*destroy)(ModletFactory*) = nullptr;  // null: clear, then delete
};

class Factory : public Singleton<Factory> {
public:
    ~Factory() override;

    // Installs the maker of a slot (start-up of the slot's subsystem, before
    // the registry exists). The built-in, group preset and module plug-in
    // slots have makers from the start; an empty maker removes one. GUI
    // thread.
    static void setFactoryMaker(FactoryKind kind, FactoryMaker maker);
    static FactoryMaker getFactoryMaker(FactoryKind kind);

    // Indexes the factory's list (the first factory listing an identifier
    // owns it); the registry takes ownership unless it already holds it.
    // Listeners are not told.
    void addFactory(ModletFactory* factory);
    // Drops the factory's types and destroys it.
    void removeFactory(ModletFactory* factory);

    // A new module (not initialised) owned by the caller, a placeholder for
    // unknown types, or null when the type's factory returned null. A
    // uniqueName a live module has is replaced by a fresh one; empty keeps
    // the factory's name. Throws InstantiationException while the context
    // renders offline and the module cannot, or when the factory refuses.
    Modlet* newInstance(ModletContext* context, const std::string& typeId, const std::string& uniqueName = {});
    // Device modules by the device's name (first by display name, then by
    // the extra text); null when none matches or the factory returns null.
    Modlet* newInstanceByDeviceName(ModletContext* context, const std::string& deviceName,
                                    const std::string& savedTypeId, const std::string& uniqueName);
    Modlet* newInstanceByDeviceNames(ModletContext* context, const std::string& deviceName,
                                     const std::string& savedTypeId, const std::string& uniqueName, int outputs);
    // A placeholder for typeId, without consulting any factory.
    static Modlet* newUnknownInstance(ModletContext* context, const std::string& typeId,
                                      const std::string& uniqueName = {});

    bool hasType(const std::string& typeId) const { return types_.count(typeId) != 0; }
    // Appends every type key in registry order (out is not emptied).
    void getTypeList(std::vector<ModletTypeInfo>& out) const;
    const AliasMap& getAliases() const { return aliases_; }
    const std::vector<ModletFactory*>& getFactories() const { return factories_; }
    // The factory of a slot, null when the process has none.
    ModletFactory* findFactory(FactoryKind kind) const;

    void addListener(FactoryListener* listener);
    void removeListener(FactoryListener* listener);

    // ---- type list maintenance ----
    // Registers (or re-points) one type and tells the listeners.
    void addType(ModletFactory* factory, const ModletTypeInfo& item);
    // Unregisters one type; the listeners are told even when it was unknown.
    void removeType(const ModletTypeInfo& item);
    // Adds or removes every type of a factory; one listener call each.
    void addFactoryTypes(ModletFactory* factory);
    void removeFactoryTypes(ModletFactory* factory);
    // Applies the difference between two lists of a factory: removals
    // first, one call per type; unchanged keys keep their old items.
    void updateTypes(ModletFactory* factory, const std::vector<ModletTypeInfo>& oldList,
                     const std::vector<ModletTypeInfo>& newList);
    // The main window's commands "&Scan plugins", "Scan &groups" and
    // "&Update plugins and groups".
    void scanPlugins();
    void scanGroups();
    void updatePluginsAndGroups();

private:
    friend class Singleton<Factory>;
    Factory();
    static std::string nameFor(const std::string& wanted);
    void makeFactory(FactoryKind kind);
    void mergeAliases(ModletFactory* factory);
    Modlet* byDeviceName(ModletContext* context, const std::string& deviceName, const std::string& savedTypeId,
                         const std::string& uniqueName, const int* outputs);
    void tellCreated(const std::string& typeId);
    void tellAdded(const std::vector<ModletTypeInfo>& items);
    void tellRemoved(const std::vector<ModletTypeInfo>& items);
    // The factory of the identifier newInstance resolved last: a layout
    // mostly asks for one type many times in a row. Any change of the type
    // tables forgets it.
    ModletFactory* rememberedFactory(const std::string& typeId) const;
    void forgetLookup()
    {
        lastTypeId_.clear();
        lastFactory_ = nullptr;
    }

    // The item an identifier resolves to: the key of its factoriesByType_
    // entry when the two agree in every field (the common case, no second
    // copy), else an own copy. Every path that erases an entry of
    // factoriesByType_ first drops the identifier's entry here.
    class StoredType {
    public:
        explicit StoredType(const ModletTypeInfo* shared) : item_(shared) {}
        explicit StoredType(const ModletTypeInfo& copy)
            : own_(std::make_unique<ModletTypeInfo>(copy)), item_(own_.get())
        {
        }
        const ModletTypeInfo& item() const { return *item_; }

    private:
        std::unique_ptr<ModletTypeInfo> own_;
        const ModletTypeInfo* item_;
    };
    // Sets the identifier's entry to item, registered as the given key.
    void storeType(const ModletTypeInfo& item, const ModletTypeInfo& registered);

    std::map<ModletTypeInfo, ModletFactory*, RegistryOrder> factoriesByType_;
    // Keyed by a view of the stored item's own identifier.
    std::map<std::string_view, StoredType> types_;
    AliasMap aliases_;
    std::vector<ModletFactory*> factories_;
    std::map<ModletFactory*, void (*)(ModletFactory*)> destroyers_;
    std::vector<FactoryListener*> listeners_;
    std::string lastTypeId_;
    ModletFactory* lastFactory_ = nullptr;
};

}  // namespace taviro
