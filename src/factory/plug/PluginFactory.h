#pragma once
// The factory of module plug-ins: bundles found below the plug-in folder,
// each offering the module types it lists through getNumModlets and
// fillModletInfo. Every listed type maps to the path of its bundle; a
// module of a type is a ModletPlug that loads the bundle in its init. A
// scan opens each bundle only for its own length. GUI thread.
#include "factory/Factory.h"

#include <map>
#include <string>
#include <vector>

namespace taviro {

class PluginFactory : public ModletFactory {
public:
    // Scans the plug-in folder.
    PluginFactory();
    ~PluginFactory() override;

    // Appends every listed type in registry order.
    void getList(std::vector<ModletTypeInfo>& out) override;
    // Counts the request; a new ModletPlug named "%s_%d", or null for an
    // identifier the list does not hold.
    Modlet* create(ModletContext* context, const std::string& typeId) override;
    // Forgets the list (not the counters) and scans again.
    void rescan() override;
    void clear() override;
    bool internalUpdate() override;
    FactoryKind getKind() const override { return FactoryKind::modulePlugins; }

    // The plug-in folder: Application.baseDir followed by "/plugins", or the
    // user's product folder's "plugins" when that setting is empty.
    static std::string pluginFolder();
    // Adds the types of every bundle below the plug-in folder.
    void scan();
    // The bundle that offers a type (first key of the identifier), or empty.
    std::string bundlePathOf(const std::string& typeId) const;

private:
    void scanBundle(const std::string& path);

    std::map<ModletTypeInfo, std::string, RegistryOrder> typePaths_;
    std::map<std::string, int> instanceCounters_;
};

}  // namespace taviro
