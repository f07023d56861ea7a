/*
 * Turns the built-in module table into a type list and creates modules from it. The first getList
 * joins the table rows with the registered module classes into two views: listed_ in table order
 * for output, and creators_ sorted by identifier for lookup. create finds its creator in the
 * second, makes the generator on first use and gives the new module its context and numbered name.
 * create does not build the list itself, so getList has to run first; before that, and again after
 * clear, an identifier counts as unknown.
 */
#include "factory/BasicModletsFactory.h"

#include "base/Log.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <cstring>
#include <string_view>
#include <utility>

namespace taviro {

std::string numberedName(const std::string& defaultName, long long count, size_t longest)
{
    // What snprintf("%s_%d") into longest + 1 bytes gives, built by hand: the
    // name up to its first NUL, the count, cut to longest characters.
    char digits[24];
    // Twenty characters hold the longest 64-bit value with its sign, so the conversion cannot run
    // out of room and its error code needs no test.
    const char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    const std::string_view name(defaultName.c_str());
    std::string text;
    text.reserve(std::min(longest, name.size() + 1 + static_cast<size_t>(end - digits)));
    // For "Gain" and count 3, a longest of 6 gives "Gain_3", 5 gives "Gain_" and 4 gives "Gain":
    // each piece takes the room the one before it left.
    text.append(name.substr(0, longest));
    if (text.size() < longest)
        text.push_back('_');
    text.append(digits, std::min(static_cast<size_t>(end - digits), longest - text.size()));
    return text;
}

BasicModletsFactory::~BasicModletsFactory() { clear(); }

void BasicModletsFactory::buildList()
{
    BuiltinModuleClasses& classes = BuiltinModuleClasses::instance();
    const std::span<const BuiltinTypeRow> rows = builtinTypeRows();
    std::vector<const void*> used;
    used.reserve(rows.size());
    listed_.reserve(rows.size());
    // Rows of one class come in runs: the lookup of the previous row is
    // reused while class name and stored argument types stay the same.
    std::vector<Creator> candidates;
    std::vector<const BuiltinTypeRow*> candidateRows;
    candidates.reserve(rows.size());
    candidateRows.reserve(rows.size());
    const BuiltinTypeRow* previous = nullptr;
    BuiltinModuleClasses::Found found;
    for (const BuiltinTypeRow& row : rows) {
        if (!previous || std::strcmp(previous->className, row.className) != 0 ||
            !(signatureOf(previous->stored) == signatureOf(row.stored))) {
            found = classes.findEntry(row.className, row.stored);
            if (found.entry)
                used.push_back(found.entry);
        }
        // Set for rows without a maker too, so a run of rows of one unregistered class costs a
        // single lookup.
        previous = &row;
        if (!found.maker)
            continue;
        candidates.push_back({row.typeId, found.maker, &row.stored, nullptr});
        candidateRows.push_back(&row);
    }
    // The first row of an identifier serves it; later ones are not listed.
    std::vector<uint32_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0u);
    // Stability keeps rows with the same identifier in table order, so the loop below meets the
    // first one first and marks the others.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return candidates[a].typeId < candidates[b].typeId; });
    std::vector<char> later(candidates.size(), 0);
    creators_.reserve(candidates.size());
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && candidates[order[k]].typeId == candidates[order[k - 1]].typeId) {
            later[order[k]] = 1;
            continue;
        }
        creators_.push_back(candidates[order[k]]);
    }
    for (size_t i = 0; i < candidates.size(); ++i)
        if (!later[i])
            listed_.push_back(candidateRows[i]);
    for (const std::string& unused : classes.unusedRegistrations(std::move(used)))
        LOG_E << "BasicModletsFactory: registered module class serves no table row: " << unused;
}

void BasicModletsFactory::getList(std::vector<ModletTypeInfo>& out)
{
    // Emptiness stands for "not built yet", which is why the first call after clear builds the
    // list anew.
    if (listed_.empty())
        buildList();
    LOG_I << "ModletFactory size: " << static_cast<unsigned long long>(listed_.size());
    out.clear();
    out.reserve(listed_.size());
    for (const BuiltinTypeRow* row : listed_) {
        // The category built in place: one allocation, no temporary.
        ModletTypeInfo& item = out.emplace_back(std::string(), std::string(), std::string(), std::string(), 0);
        item.typeId.assign(row->typeId);
        item.displayName.assign(row->displayName);
        item.categoryPath.reserve(std::strlen(row->categoryPrefix) + std::strlen(row->displayName));
        item.categoryPath.append(row->categoryPrefix).append(row->displayName);
    }
}

const BasicModletsFactory::Creator* BasicModletsFactory::findCreator(std::string_view typeId) const
{
    // Relies on creators_ being sorted by identifier without duplicates, as buildList leaves it.
    auto it = std::lower_bound(creators_.begin(), creators_.end(), typeId,
                               [](const Creator& c, std::string_view id) { return c.typeId < id; });
    return it != creators_.end() && it->typeId == typeId ? &*it : nullptr;
}

Modlet* BasicModletsFactory::create(ModletContext* context, const std::string& typeId)
{
    // A layout asks for one type many times in a row: the entries of the
    // last identifier are kept (they stay where they are until clear).
    if (!lastCounter_ || typeId != *lastTypeId_) {
        // Later insertions into a std::map do not move its nodes, so the addresses of this key and
        // count can be kept. The node is made before the creator is looked up because requests for
        // unknown identifiers are counted as well.
        auto counter = instanceCounters_.try_emplace(typeId, 0).first;
        const Creator* creator = findCreator(typeId);
        if (!creator) {
            ++counter->second;
            LOG_E << "new instance of *" << typeId << "* unknown type!";
            return nullptr;
        }
        // Replaced only after a creator was found, so a failed request leaves the entries of the
        // previous identifier in use.
        lastTypeId_ = &counter->first;
        lastCounter_ = &counter->second;
        lastCreator_ = const_cast<Creator*>(creator);
    }
    // The number is taken before the module exists: the first request gets 0, and if the second
    // yields null, the third still gets 2.
    const int n = (*lastCounter_)++;
    if (!lastCreator_->made)
        lastCreator_->made = lastCreator_->maker(*lastCreator_->stored);
    Modlet* module = lastCreator_->made->create();
    if (!module)
        return nullptr;
    // Layouts store the identifier the module reports.
    if (module->getTypeId() != typeId)
        LOG_E << "BasicModletsFactory: module class for " << typeId << " reports the type " << module->getTypeId();
    module->setContext(context);
    module->setDisplayName(numberedName(module->getDisplayName(), n));
    return module;
}

void BasicModletsFactory::clear()
{
    // These point into instanceCounters_ and creators_, so they must not outlive the two
    // containers' contents.
    lastTypeId_ = nullptr;
    lastCounter_ = nullptr;
    lastCreator_ = nullptr;
    instanceCounters_.clear();
    for (Creator& c : creators_)
        delete c.made;
    creators_.clear();
    listed_.clear();
}

void BasicModletsFactory::buildAliasMap(ModletFactory* factory, AliasMap& out)
{
    out["com.taviro.Mixer"] = {"com.taviro.MonoMixer8", factory};
}

int BasicModletsFactory::instanceCount(const std::string& typeId) const
{
    auto it = instanceCounters_.find(typeId);
    return it == instanceCounters_.end() ? 0 : it->second;
}

}  // namespace taviro
