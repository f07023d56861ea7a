#include "factory/BuiltinModuleClasses.h"

#include "base/Log.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace taviro {

namespace {

const char* typeName(CreatorArgType t)
{
    switch (t) {
    case CreatorArgType::integer:
        return "int";
    case CreatorArgType::boolean:
        return "bool";
    case CreatorArgType::unsignedInt:
        return "unsigned int";
    case CreatorArgType::unsignedShort:
        return "unsigned short";
    }
    return "?";
}

}  // namespace

bool CreatorSignature::operator<(const CreatorSignature& o) const
{
    if (count != o.count)
        return count < o.count;
    for (uint8_t i = 0; i < count; ++i)
        if (types[i] != o.types[i])
            return types[i] < o.types[i];
    return false;
}

bool CreatorSignature::operator==(const CreatorSignature& o) const { return !(*this < o) && !(o < *this); }

CreatorSignature signatureOf(const CreatorArgs& args)
{
    CreatorSignature s;
    s.count = std::min<uint8_t>(args.count, 3);
    for (uint8_t i = 0; i < s.count; ++i)
        s.types[i] = args.values[i].type;
    return s;
}

BuiltinModuleClasses& BuiltinModuleClasses::instance()
{
    static BuiltinModuleClasses* classes = [] {
        auto* c = new BuiltinModuleClasses;
        registerModuleFamilies(*c);
        return c;
    }();
    return *classes;
}

void BuiltinModuleClasses::addMaker(const std::string& className, const CreatorSignature& signature,
                                    GeneratorMaker maker)
{
    makers_[{className, signature}] = maker;
}

void BuiltinModuleClasses::remove(const std::string& className)
{
    for (auto it = makers_.begin(); it != makers_.end();)
        it = it->first.first == className ? makers_.erase(it) : std::next(it);
}

BuiltinModuleClasses::GeneratorMaker BuiltinModuleClasses::find(const char* className,
                                                                const CreatorArgs& stored) const
{
    auto it = makers_.find(std::pair<std::string_view, CreatorSignature>(className, signatureOf(stored)));
    return it == makers_.end() ? nullptr : it->second;
}

BuiltinModuleClasses::Found BuiltinModuleClasses::findEntry(const char* className, const CreatorArgs& stored) const
{
    auto it = makers_.find(std::pair<std::string_view, CreatorSignature>(className, signatureOf(stored)));
    if (it == makers_.end())
        return {};
    return {it->second, &*it};
}

std::vector<std::string> BuiltinModuleClasses::unusedRegistrations() const
{
    // The registrations the rows reach, by entry: no copy of the keys.
    std::vector<const void*> used;
    used.reserve(builtinTypeRows().size());
    for (const BuiltinTypeRow& row : builtinTypeRows())
        if (const void* entry = findEntry(row.className, row.stored).entry)
            used.push_back(entry);
    return unusedRegistrations(std::move(used));
}

std::vector<std::string> BuiltinModuleClasses::unusedRegistrations(std::vector<const void*> used) const
{
    std::sort(used.begin(), used.end());
    std::vector<std::string> out;
    for (auto& entry : makers_) {
        const auto& key = entry.first;
        if (std::binary_search(used.begin(), used.end(), static_cast<const void*>(&entry)))
            continue;
        std::string text = key.first + "(";
        for (uint8_t i = 0; i < key.second.count; ++i)
            text += std::string(i ? ", " : "") + typeName(key.second.types[i]);
        out.push_back(text + ")");
    }
    return out;
}

}  // namespace taviro
