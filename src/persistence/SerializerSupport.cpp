#include "persistence/SerializerSupport.h"

#include "core/ModletGroup.h"
#include "core/PolyphonicModlet.h"
#include "persistence/LayoutServices.h"

namespace taviro {

std::string groupTypeOf(const ModletGroup* group)
{
    const std::string& type = group->getTypeId();
    return type == "com.taviro.ModletGroup" ? std::string() : type;
}

ModletGroup* innerGroupOf(Modlet* module)
{
    if (!module)
        return nullptr;
    if (auto* g = dynamic_cast<ModletGroup*>(module))
        return g;
    if (auto* poly = dynamic_cast<PolyphonicModlet*>(module))
        return poly->getVoice(0);
    if (DSPAdapterInterface* adapter = asDSPAdapter(module))
        return adapter->getGroup();
    return nullptr;
}

bool containsDeep(const ModletGroup* group, const std::string& name)
{
    if (!group)
        return false;
    for (auto& [n, m] : group->getChildren()) {
        if (n == name)
            return true;
        ModletGroup* inner = innerGroupOf(m);
        if (inner && inner != group) {
            if (inner != m && inner->uniqueName() == name)
                return true;
            if (containsDeep(inner, name))
                return true;
        }
    }
    return false;
}

void collectDeep(const ModletGroup* group, std::map<std::string, Modlet*>& out)
{
    if (!group)
        return;
    for (auto& [n, m] : group->getChildren()) {
        if (!m)
            continue;
        out.emplace(n, m);
        ModletGroup* inner = innerGroupOf(m);
        if (inner && inner != group) {
            if (inner != m)
                out.emplace(inner->uniqueName(), inner);
            collectDeep(inner, out);
        }
    }
}

std::string fileNameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        return path.substr(slash + 1);
    size_t backslash = path.rfind('\\');
    if (backslash != std::string::npos)
        return path.substr(backslash + 1);
    return {};
}

}  // namespace taviro
