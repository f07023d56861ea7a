#pragma once
// The factory of the built-in module types. Its list is the registration
// table (BuiltinModuleTable) less the rows whose module class is not
// registered yet (BuiltinModuleClasses); each listed type has one creator
// with the row's stored arguments. New modules are named "%s_%d" from their
// default display name and a per-identifier count of create requests that
// is shared by every instance of the process. GUI thread.
#include "factory/BuiltinModuleClasses.h"
#include "factory/Factory.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace taviro {

class BasicModletsFactory : public ModletFactory {
public:
    BasicModletsFactory() = default;
    ~BasicModletsFactory() override;
    BasicModletsFactory(const BasicModletsFactory&) = delete;
    BasicModletsFactory& operator=(const BasicModletsFactory&) = delete;

    // Builds the list on first use; logs its size on every call and
    // replaces out's contents with it.
    void getList(std::vector<ModletTypeInfo>& out) override;
    // Counts the request, then creates, attaches and names the module; null
    // (and an "E:" line) for an identifier the list does not hold.
    Modlet* create(ModletContext* context, const std::string& typeId) override;
    void clear() override;
    FactoryKind getKind() const override { return FactoryKind::builtIn; }
    void buildAliasMap(AliasMap& out) override { buildAliasMap(this, out); }

    // The one retired identifier: "com.taviro.Mixer" is "com.taviro.MonoMixer8".
    static void buildAliasMap(ModletFactory* factory, AliasMap& out);

    // Create requests made for an identifier since the last clear.
    int instanceCount(const std::string& typeId) const;

private:
    void buildList();

    // The creator of a listed identifier; its generator is made at the
    // first create request.
    struct Creator {
        std::string_view typeId;  // the table's own text (static storage)
        BuiltinModuleClasses::GeneratorMaker maker = nullptr;
        const CreatorArgs* stored = nullptr;
        Generator* made = nullptr;
    };
    const Creator* findCreator(std::string_view typeId) const;

    std::map<std::string, int> instanceCounters_;
    // Sorted by identifier: one block instead of a node per type.
    std::vector<Creator> creators_;
    // The listed rows in table order; items are made from them per getList
    // (the registry keeps its own copy, so none is held here).
    std::vector<const BuiltinTypeRow*> listed_;
    const std::string* lastTypeId_ = nullptr;
    int* lastCounter_ = nullptr;
    Creator* lastCreator_ = nullptr;
};

}  // namespace taviro
