#include "factory/Factory.h"

#include "core/UnknownModlet.h"
#include "core/base/Log.h"
#include "core/base/Translate.h"

#include <algorithm>
#include <memory>

namespace taviro {

Factory::Factory() = default;

Factory::~Factory()
{
    for (ModletFactory* f : factories_)
        delete f;
}

void Factory::addFactory(ModletFactory* factory)
{
    if (!factory)
        return;
    factories_.push_back(factory);
    std::vector<ModletTypeInfo> list;
    factory->getList(list);
    for (const ModletTypeInfo& item : list) {
        types_.emplace(item.typeId, item);
        factoriesByType_.emplace(item.typeId, factory);
    }
}

void Factory::removeFactory(ModletFactory* factory)
{
    auto it = std::find(factories_.begin(), factories_.end(), factory);
    if (it == factories_.end())
        return;
    for (auto t = factoriesByType_.begin(); t != factoriesByType_.end();) {
        if (t->second == factory) {
            types_.erase(t->first);
            t = factoriesByType_.erase(t);
        } else {
            ++t;
        }
    }
    factories_.erase(it);
    delete factory;
}

std::string Factory::nameFor(const std::string& wanted) const
{
    if (wanted.empty() || !Modlet::findModlet(wanted))
        return wanted;
    std::string fresh;
    Modlet::generateUniqueName(fresh);
    return fresh;
}

Modlet* Factory::newInstance(ModletContext* context, const std::string& typeId, const std::string& uniqueName)
{
    const std::string name = nameFor(uniqueName);
    if (types_.count(typeId)) {
        Modlet* module = nullptr;
        auto f = factoriesByType_.find(typeId);
        if (f != factoriesByType_.end()) {
            module = f->second->create(context, typeId);
            if (!module)
                return nullptr;
        } else {
            LOG_E << "2-newInstance nothing found for type: " << typeId << " returning unknown";
            module = new UnknownModlet(typeId);
            module->setContext(context);
        }
        if (context && context->isOffline() && !module->hasFlags(ModletFlags::offline)) {
            delete module;
            throw InstantiationException(tr("This modlet cannot be used in offline mode"));
        }
        for (FactoryListener* l : listeners_)
            l->instanceCreated(module->getTypeId());
        if (!name.empty())
            module->setUniqueName(name);
        return module;
    }
    LOG_E << "1-newInstance nothing found for type: " << typeId << " returning unknown";
    return newUnknownInstance(context, typeId, name);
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
    out.reserve(out.size() + factoriesByType_.size());
    for (auto& [id, f] : factoriesByType_)
        out.push_back(types_.at(id));
}

void Factory::addListener(FactoryListener* listener)
{
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void Factory::removeListener(FactoryListener* listener)
{
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end())
        listeners_.erase(it);
}

}  // namespace taviro
