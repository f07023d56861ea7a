/*
 * Finds modules through nested groups and reads whole-number attributes strictly. innerGroupOf
 * turns a module into the group that lies inside it, and both deep walks recurse through it, so
 * they agree on what counts as nested. The attribute readers end in one function that logs a
 * refusal, and countAttribute turns that refusal into the largest unsigned value.
 */
#include "persistence/SerializerSupport.h"

#include "core/ModletGroup.h"
#include "core/PolyphonicModlet.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "persistence/LayoutServices.h"

#include <tinyxml.h>

#include <limits>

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
        // A child whose inner group is the group being walked is not entered, or the recursion
        // would not end.
        if (inner && inner != group) {
            // For a child that is itself a group, inner is the child and its name was compared
            // above; the group inside an adapter or container has its own name to compare.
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
        // emplace keeps the first module met under a name and ignores later ones.
        out.emplace(n, m);
        ModletGroup* inner = innerGroupOf(m);
        if (inner && inner != group) {
            if (inner != m)
                out.emplace(inner->uniqueName(), inner);
            collectDeep(inner, out);
        }
    }
}

bool integerAttribute(const TiXmlElement* e, const char* name, int64_t lo, int64_t hi, int64_t& out,
                      const char* consequence)
{
    return integerAttributeText(e, name, e->Attribute(name), lo, hi, out, consequence);
}

bool integerAttributeText(const TiXmlElement* e, const char* name, const char* text, int64_t lo, int64_t hi,
                          int64_t& out, const char* consequence)
{
    if (!text)
        return false;
    const NumberRead r = readStrictInteger(text, lo, hi, out);
    if (r == NumberRead::ok)
        return true;
    LOG_E << "XML reader: <" << e->Value() << "> " << name << "=\"" << text << "\" is " << numberReadText(r) << "; "
          << consequence;
    return false;
}

unsigned long long countAttribute(const TiXmlElement* e, const char* name)
{
    if (!e->Attribute(name))
        return 0;
    int64_t v = 0;
    // The lower bound is 0, so "-1" is refused here and comes back as the largest value.
    if (!integerAttribute(e, name, 0, std::numeric_limits<int64_t>::max(), v, "refused"))
        return std::numeric_limits<unsigned long long>::max();
    return static_cast<unsigned long long>(v);
}

std::string fileNameOf(const std::string& path)
{
    // For example "a/b\c" gives "b\c", because a backslash counts only when the path has no slash.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        return path.substr(slash + 1);
    size_t backslash = path.rfind('\\');
    if (backslash != std::string::npos)
        return path.substr(backslash + 1);
    return {};
}

}  // namespace taviro
