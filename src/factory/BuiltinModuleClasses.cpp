/*
 * Keeps a flat registry of module classes, keyed by class name and stored argument types, and
 * finds the generator maker for a table row. Registrations are appended unsorted; the first lookup
 * after them sorts the entries and drops repeated keys, and later lookups are binary searches. The
 * entry addresses handed out by findEntry identify registrations for the unused check, so they
 * have to be used before anything is added or removed.
 */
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
    // The count decides first, then the types in enum order: () comes before (int), and (int)
    // before (bool). Slots beyond count are not read.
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
    // The cap matches the three slots of both arrays, so a larger count cannot index past them.
    s.count = std::min<uint8_t>(args.count, 3);
    for (uint8_t i = 0; i < s.count; ++i)
        s.types[i] = args.values[i].type;
    return s;
}

BuiltinModuleClasses& BuiltinModuleClasses::instance()
{
    // Created once and not deleted, so the registry stays usable while other static objects are
    // destroyed. The families receive the object directly; calling instance() from a registration
    // function would re-enter this initialisation before it has finished.
    static BuiltinModuleClasses* classes = [] {
        auto* c = new BuiltinModuleClasses;
        // Room for the families' registrations (a few hundred) in one block.
        c->entries_.reserve(512);
        registerModuleFamilies(*c);
        return c;
    }();
    return *classes;
}

void BuiltinModuleClasses::addMaker(const std::string& className, const CreatorSignature& signature,
                                    GeneratorMaker maker)
{
    entries_.push_back({className, signature, maker});
    sorted_ = false;
}

void BuiltinModuleClasses::sortEntries() const
{
    if (sorted_)
        return;
    // Indices are sorted, the entries moved once; of equal keys the one
    // registered last stays, as an assignment to the key would leave it.
    std::vector<uint32_t> order(entries_.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        const Entry& x = entries_[a];
        const Entry& y = entries_[b];
        if (const int c = x.className.compare(y.className))
            return c < 0;
        if (x.signature < y.signature || y.signature < x.signature)
            return x.signature < y.signature;
        // The index breaks ties so that equal keys stand in registration order. With the same key
        // at indices 4 and 9, entry 4 finds 9 as its equal successor and is skipped, and 9 is
        // kept.
        return a < b;
    });
    std::vector<Entry> sorted;
    // Carries the reserved capacity over, since the swap below would otherwise shrink the room
    // left for further registrations.
    sorted.reserve(std::max(entries_.capacity(), order.size()));
    for (size_t k = 0; k < order.size(); ++k) {
        // The comparison looks only ahead, at an entry that has not been moved from yet.
        Entry& e = entries_[order[k]];
        if (k + 1 < order.size()) {
            const Entry& next = entries_[order[k + 1]];
            if (e.className == next.className && e.signature == next.signature)
                continue;
        }
        sorted.push_back(std::move(e));
    }
    entries_.swap(sorted);
    sorted_ = true;
}

const BuiltinModuleClasses::Entry* BuiltinModuleClasses::lookup(std::string_view className,
                                                                const CreatorSignature& signature) const
{
    sortEntries();
    // Must order exactly as sortEntries does, name first and signature second, or the binary
    // search misses entries.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), className, [&](const Entry& e, std::string_view name) {
        const std::string_view own = e.className;
        if (own != name)
            return own < name;
        return e.signature < signature;
    });
    if (it == entries_.end() || it->className != className || !(it->signature == signature))
        return nullptr;
    return &*it;
}

void BuiltinModuleClasses::remove(const std::string& className)
{
    // The remaining entries keep their relative order, so sorted_ stays valid, but they shift in
    // memory and earlier findEntry addresses no longer fit.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.className == className; }),
                   entries_.end());
}

BuiltinModuleClasses::GeneratorMaker BuiltinModuleClasses::find(const char* className,
                                                                const CreatorArgs& stored) const
{
    const Entry* e = lookup(className, signatureOf(stored));
    return e ? e->maker : nullptr;
}

BuiltinModuleClasses::Found BuiltinModuleClasses::findEntry(const char* className, const CreatorArgs& stored) const
{
    const Entry* e = lookup(className, signatureOf(stored));
    if (!e)
        return {};
    return {e->maker, e};
}

std::vector<std::string> BuiltinModuleClasses::unusedRegistrations() const
{
    // The registrations the rows reach, by entry: no copy of the keys.
    std::vector<const void*> used;
    used.reserve(builtinTypeRows().size());
    for (const BuiltinTypeRow& row : builtinTypeRows())
        if (const void* entry = findEntry(row.className, row.stored).entry)
            used.push_back(entry);
    // The addresses still match there because the lookups above have already sorted the entries,
    // and a second sort returns at once.
    return unusedRegistrations(std::move(used));
}

std::vector<std::string> BuiltinModuleClasses::unusedRegistrations(std::vector<const void*> used) const
{
    // Sorted for the binary search below; an address that occurs twice does no harm.
    std::sort(used.begin(), used.end());
    std::vector<std::string> out;
    sortEntries();
    for (const Entry& entry : entries_) {
        if (std::binary_search(used.begin(), used.end(), static_cast<const void*>(&entry)))
            continue;
        // Gives texts such as "DelayLine(int)", or "Gain()" for a class that stores nothing.
        std::string text = entry.className + "(";
        for (uint8_t i = 0; i < entry.signature.count; ++i)
            text += std::string(i ? ", " : "") + typeName(entry.signature.types[i]);
        out.push_back(text + ")");
    }
    return out;
}

}  // namespace taviro
