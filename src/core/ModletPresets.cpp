/*
 * Keeps a module's custom data, its custom colour and its list of presets, and changes its
 * parameters at random. A preset record holds one snapshot per stored parameter plus a copy of the
 * custom data; the module owns the records through raw pointers in presets_. The live state flows
 * back into the current record through updateCurrentPreset(), which runs before a save, a switch,
 * a copy of the current preset or a reorder. The choices of the preset number parameter mirror
 * presets_ index for index, so code that changes the list has to change both.
 */
#include "core/Modlet.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <cstdlib>
#include <sstream>

namespace taviro {

bool modletMutateOverRange();

namespace {

// Of the negative ids only mode and useFades go into presets. addPreset(), updateCurrentPreset()
// and loadPreset() all apply this test, so a changed rule affects storing and loading alike.
bool isStoredId(int id) { return id >= 0 || id == ModletParameterId::mode || id == ModletParameterId::useFades; }

std::string floatText(float v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

void Modlet::setCustomData(const std::string& key, const std::string& value) { customData_[key] = value; }

// operator[] inserts an empty string for an absent key, so merely asking makes hasCustomData()
// true from then on.
std::string& Modlet::getCustomData(const std::string& key) { return customData_[key]; }

bool Modlet::hasCustomData(const std::string& key) { return customData_.count(key) != 0; }

std::vector<std::string> Modlet::getCustomDataKeys()
{
    std::vector<std::string> keys;
    keys.reserve(customData_.size());
    for (auto& [k, v] : customData_)
        keys.push_back(k);
    return keys;
}

void Modlet::setCustomColour(float r, float g, float b, float a)
{
    customColour_[0] = r;
    customColour_[1] = g;
    customColour_[2] = b;
    customColour_[3] = a;
    customColourSet_ = true;
}

// Drops the text form along with the flag: an entry left behind would bring the colour back at the
// next loadCustomData().
void Modlet::clearCustomColour()
{
    customColourSet_ = false;
    customData_.erase("CustomBodyColour");
}

// The colour goes into the custom data first, as 1;0.5;0;1 for instance. finishSave() comes last
// because it copies customData_ into the current preset: an entry added after it would miss that
// copy.
void Modlet::saveCustomData()
{
    if (customColourSet_) {
        customData_["CustomBodyColour"] = floatText(customColour_[0]) + ";" + floatText(customColour_[1]) + ";" +
                                          floatText(customColour_[2]) + ";" + floatText(customColour_[3]);
    }
    preSave();
    finishSave();
}

// Consumes the colour entry: it is erased after the attempt whether it parsed or not, so
// postLoad() no longer sees it. With other than four parts, or a part that is no number, the
// colour in force stays as it was.
void Modlet::loadCustomData()
{
    auto it = customData_.find("CustomBodyColour");
    if (it != customData_.end()) {
        std::vector<std::string> parts;
        split(it->second, ";", parts);
        if (parts.size() == 4) {
            double v[4] = {0, 0, 0, 0};
            bool ok = true;
            for (int i = 0; i < 4; ++i)
                ok = TStringToDouble(parts[static_cast<size_t>(i)], v[i]) && ok;
            if (ok)
                setCustomColour(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                                static_cast<float>(v[3]));
        }
        customData_.erase("CustomBodyColour");
    }
    postLoad();
    finishLoad();
}

void Modlet::getPresetNames(std::vector<std::string>& out)
{
    for (PresetRecord* p : presets_)
        out.push_back(p->name);
}

void Modlet::finishSave()
{
    updateCurrentPreset();
    internalSave();
}

void Modlet::finishLoad() { internalLoad(); }

// Appends a record with the live values and returns the new count, so the new preset's index is
// the result minus one. currentPreset_ is left alone: the new preset does not become the current
// one. Custom data goes along only with the first preset, and only on request.
unsigned Modlet::addPreset(bool isStatic, bool withCustomData)
{
    bool copyCustom = false;
    if (presets_.empty()) {
        presets_.reserve(16);
        // Done while the list is still empty, so the updateCurrentPreset() inside it finds no
        // record to write to.
        if (withCustomData) {
            saveCustomData();
            copyCustom = true;
        }
    }
    char name[32];
    // With two presets in the list the next one gets number 3. After a removal a name can come up
    // a second time; it is the index that identifies a preset. snprintf cuts a long translation to
    // 31 bytes.
    std::snprintf(name, sizeof name, "%s %zu", tr("Preset").c_str(), presets_.size() + 1);
    auto* record = new PresetRecord;
    record->name = name;
    record->isStatic = isStatic;
    for (auto& [id, p] : parameterMap()) {
        if (!isStoredId(id))
            continue;
        ParameterSnapshot s;
        p->getSnapshot(s, true);
        record->values[id] = s;
    }
    presets_.push_back(record);
    if (Parameter* number = getParameter(ModletParameterId::presetNumber))
        number->addChoice(record->name);
    if (copyCustom)
        record->customData = customData_;
    // The preset number is published with the first preset; removePreset() reverses this when the
    // last one goes.
    if (presets_.size() == 1) {
        if (Parameter* number = getParameter(ModletParameterId::presetNumber)) {
            number->setPublished(true);
            number->setAutomatable(true);
            if (ParameterPool* pool = ParameterPool::peekInstance())
                if (pool->isRegistered(this))
                    pool->registerParameter(number);
        }
    }
    return static_cast<unsigned>(presets_.size());
}

// To be called after added presets were appended. Returns true when they may stay, which includes
// having no file service to ask. Otherwise it deletes from the end of the list, where addPreset()
// puts the newest.
bool Modlet::keepAddedPresetsIfSavable(unsigned added, const char* action)
{
    PresetFileService* files = services::presetFiles();
    std::string why;
    if (added == 0 || !files || files->presetsSavable(this, why))
        return true;
    // Taken out and put back without the newest: nothing else is touched
    // (removePreset would choose another current preset).
    PresetsAside aside = takePresets();
    for (unsigned k = 0; k < added && !aside.records.empty(); ++k) {
        delete aside.records.back();
        aside.records.pop_back();
    }
    // Five presets of which two were added leave indices 0 to 2: a current index of 3 or 4 named a
    // deleted record and becomes -1, meaning none.
    if (aside.current >= static_cast<int>(aside.records.size()))
        aside.current = -1;
    if (aside.records.empty()) {
        aside.numberPublished = false;
        aside.numberAutomatable = false;
        aside.numberRegistered = false;
    }
    restorePresets(std::move(aside));
    LOG_E << action << " refused for " << uniqueName() << ": its presets " << why << "; nothing added, "
          << getPresets().size() << " presets kept";
    services::showMessage(tr("The presets would be too large to save: nothing was added"), 0);
    return false;
}

// Writes nothing without a current preset or when it is static. Custom data is merged key by key,
// so a key since erased from customData_ keeps its old value in the record.
void Modlet::updateCurrentPreset()
{
    if (currentPreset_ < 0 || static_cast<size_t>(currentPreset_) >= presets_.size())
        return;
    PresetRecord* record = presets_[static_cast<size_t>(currentPreset_)];
    if (record->isStatic)
        return;
    for (auto& [id, p] : parameterMap()) {
        if (!isStoredId(id))
            continue;
        p->getSnapshot(record->values[id], true);
    }
    for (auto& [k, v] : customData_)
        record->customData[k] = v;
}

// The preset being left takes the live values first. Loading the index that is already current
// therefore gives back the live values, unless that preset is static: it is skipped by the store
// and returns to what it holds.
void Modlet::loadPreset(unsigned index)
{
    if (index >= presets_.size())
        return;
    // During a reorder currentPreset_ may already name a different record, and storing would
    // overwrite that one with the old preset's values.
    if (!presetReorderInProgress_)
        updateCurrentPreset();
    PresetRecord* record = presets_[index];
    for (auto& [id, snapshot] : record->values) {
        if (!isStoredId(id))
            continue;
        Parameter* p = getParameter(id);
        if (!p)
            continue;
        p->applySnapshot(snapshot, false);
        switch (p->getType()) {
        case ParameterType::number:
            setParameter(p, snapshot.numberValue);
            break;
        case ParameterType::text:
            setParameter(p, snapshot.stringValue);
            break;
        case ParameterType::boolean:
            setParameter(p, static_cast<int>(snapshot.boolValue ? 1 : 0));
            break;
        case ParameterType::integer:
            setParameter(p, static_cast<int>(snapshot.intValue));
            break;
        }
        if (!dynamic_cast<VirtualParameter*>(p) && !p->isStrictTrue())
            fireParameterUpdate(p, true);
    }
    currentPreset_ = static_cast<int>(index);
    // Replaced as a whole, where storing merges: keys of the previous preset do not survive the
    // switch.
    customData_ = record->customData;
}

// Merges into the target: values and keys that only the target has stay, and so do its name and
// its static flag.
void Modlet::copyPreset(unsigned from, unsigned to)
{
    if (from >= presets_.size() || to >= presets_.size())
        return;
    if (static_cast<int>(from) == currentPreset_)
        updateCurrentPreset();
    PresetRecord* src = presets_[from];
    PresetRecord* dst = presets_[to];
    // updateCurrentPreset() never writes to a static record, so for a static source the live
    // values and custom data are taken instead of the record's. Copying a static preset onto
    // itself thus stores the live state in it, which is why the test for src == dst stands only in
    // the other branch.
    if (src->isStatic) {
        for (auto& [id, p] : parameterMap()) {
            if (!isStoredId(id))
                continue;
            p->getSnapshot(dst->values[id], true);
        }
        for (auto& [k, v] : customData_)
            dst->customData[k] = v;
    } else {
        if (src == dst)
            return;
        for (auto& [id, s] : src->values)
            dst->values[id] = s;
        for (auto& [k, v] : src->customData)
            dst->customData[k] = v;
    }
}

// Works on the record alone; the live parameters are not touched. A stored id without a parameter
// in this module keeps its snapshot.
void Modlet::resetPreset(unsigned index)
{
    if (index >= presets_.size())
        return;
    PresetRecord* record = presets_[index];
    for (auto& [id, s] : record->values) {
        Parameter* p = getParameter(id);
        if (!p)
            continue;
        s.userMin = p->getDefaultUserMin();
        s.userMax = p->getDefaultUserMax();
        s.userMinSet = false;
        s.userMaxSet = false;
        p->setValueToBasic(s, p->getDefaultText());
        s.mutationFactor = p->getDefaultMutationFactor();
        s.lockedForRandom = false;
    }
    record->customData.clear();
}

void Modlet::removePreset(unsigned index)
{
    if (index >= presets_.size())
        return;
    // Set to none before the delete: updateCurrentPreset() then returns at once, so a switch set
    // off below cannot write to the freed record.
    if (static_cast<int>(index) == currentPreset_)
        currentPreset_ = -1;
    delete presets_[index];
    presets_.erase(presets_.begin() + index);
    Parameter* number = getParameter(ModletParameterId::presetNumber);
    if (number)
        number->removeChoiceAt(index);
    if (presets_.empty()) {
        currentPreset_ = -1;
        if (number) {
            number->setPublished(false);
            number->setAutomatable(false);
            if (ParameterPool* pool = ParameterPool::peekInstance())
                pool->unregisterParameter(number);
        }
        return;
    }
    // Selects the preset that moved into the gap, or else the new last one: of three presets,
    // removing index 0 selects 0 and removing index 2 selects 1.
    if (currentPreset_ == -1 && number) {
        const unsigned select = index < presets_.size() ? index : index - 1;
        setParameter(number, static_cast<int>(select));
        fireParameterUpdate(number, true);
    }
}

void Modlet::renamePreset(unsigned index, const std::string& name)
{
    if (index >= presets_.size())
        return;
    presets_[index]->name = name;
    if (Parameter* number = getParameter(ModletParameterId::presetNumber))
        number->renameChoice(name, index);
}

// order lists old indices by new position, and staticFlags is keyed by old index as well: 2, 0, 1
// puts the old third preset first. The live values are stored before the flags change, so the flag
// in force until now decides whether the current preset takes them.
void Modlet::reorderPresets(const std::vector<unsigned>& order, const std::map<unsigned, bool>& staticFlags)
{
    // A permutation of the current presets only; anything else is refused.
    if (order.size() != presets_.size())
        return;
    // With the length equal, no index out of range and none twice, each record occurs exactly
    // once. A repeat would put one record in the list twice, to be deleted twice, and lose
    // another.
    std::vector<bool> seen(presets_.size(), false);
    for (unsigned i : order) {
        if (i >= presets_.size() || seen[i])
            return;
        seen[i] = true;
    }
    updateCurrentPreset();
    std::vector<PresetRecord*> reordered;
    std::vector<std::string> names;
    for (unsigned i : order) {
        PresetRecord* p = presets_[i];
        auto flag = staticFlags.find(i);
        if (flag != staticFlags.end())
            p->isStatic = flag->second;
        reordered.push_back(p);
        names.push_back(p->name);
    }
    Parameter* number = getParameter(ModletParameterId::presetNumber);
    if (number) {
        number->clearChoices();
        number->addChoices(names);
    }
    presets_ = reordered;
    if (container_)
        container_.load()->refreshPresets();
    if (number) {
        // Load the preset now at the current position without writing the
        // current values into it: they were stored above.
        presetReorderInProgress_ = true;
        int32_t current = 0;
        number->getValue(current);
        setParameter(number, static_cast<int>(current));
        fireParameterUpdate(number, true);
        parameterChoicesChanged(number);
    }
    presetReorderInProgress_ = false;
}

// Edits one stored snapshot, not the live parameter, and ignores an id the preset does not hold.
// The userMinSet and userMaxSet flags are only raised here; resetPreset() lowers them.
void Modlet::setPresetParameterRange(unsigned preset, int id, Parameter* parameter, const std::string& valueText,
                                     bool locked, double userMin, double userMax, double mutationFactor)
{
    if (preset >= presets_.size())
        return;
    auto it = presets_[preset]->values.find(id);
    if (it == presets_[preset]->values.end())
        return;
    ParameterSnapshot& s = it->second;
    s.userMin = userMin;
    s.userMax = userMax;
    if (parameter) {
        parameter->setValueToBasic(s, valueText);
        if (userMin != parameter->getDefaultUserMin())
            s.userMinSet = true;
        if (userMax != parameter->getDefaultUserMax())
            s.userMaxSet = true;
    }
    s.lockedForRandom = locked;
    s.mutationFactor = mutationFactor;
}

// The same edit across the whole list but without a value: each preset keeps its own.
void Modlet::setParameterRangeInPresets(int id, bool locked, double userMin, double userMax, double mutationFactor)
{
    for (PresetRecord* record : presets_) {
        auto it = record->values.find(id);
        if (it == record->values.end())
            continue;
        ParameterSnapshot& s = it->second;
        s.userMin = userMin;
        s.userMax = userMax;
        if (Parameter* p = getParameter(id)) {
            if (userMin != p->getDefaultUserMin())
                s.userMinSet = true;
            if (userMax != p->getDefaultUserMax())
                s.userMaxSet = true;
        }
        s.lockedForRandom = locked;
        s.mutationFactor = mutationFactor;
    }
}

void Modlet::setPresetCustomData(unsigned preset, const std::string& key, const std::string& value)
{
    if (preset < presets_.size())
        presets_[preset]->customData[key] = value;
}

// Leaves the published, automatable and registered states of the preset number as they are;
// restorePresets() sets them itself afterwards.
void Modlet::clearPresets()
{
    for (PresetRecord* p : presets_)
        delete p;
    presets_.clear();
    if (Parameter* number = getParameter(ModletParameterId::presetNumber))
        number->clearChoices();
    currentPreset_ = -1;
}

PresetsAside& PresetsAside::operator=(PresetsAside&& other) noexcept
{
    if (this != &other) {
        for (PresetRecord* p : records)
            delete p;
        // The records held so far are gone by now. Clearing the source keeps its destructor from
        // deleting the records a second time.
        records = std::move(other.records);
        other.records.clear();
        current = other.current;
        numberPublished = other.numberPublished;
        numberAutomatable = other.numberAutomatable;
        numberRegistered = other.numberRegistered;
    }
    return *this;
}

PresetsAside::~PresetsAside()
{
    for (PresetRecord* p : records)
        delete p;
}

// Ownership of the records moves to the result, whose destructor deletes them unless
// restorePresets() gets them back. The state of the preset number is noted before its choices are
// cleared.
PresetsAside Modlet::takePresets()
{
    PresetsAside aside;
    aside.records.swap(presets_);
    aside.current = currentPreset_;
    currentPreset_ = -1;
    if (Parameter* number = getParameter(ModletParameterId::presetNumber)) {
        aside.numberPublished = number->isPublished();
        aside.numberAutomatable = number->isAutomatable();
        ParameterPool* pool = ParameterPool::peekInstance();
        aside.numberRegistered = pool && pool->isParameterRegistered(number);
        number->clearChoices();
    }
    return aside;
}

// Deletes presets made in the meantime and swaps the noted ones in, which leaves aside with an
// empty list and nothing to delete. No preset is loaded, so the live values stay.
void Modlet::restorePresets(PresetsAside&& aside)
{
    clearPresets();
    presets_.swap(aside.records);
    currentPreset_ = aside.current;
    Parameter* number = getParameter(ModletParameterId::presetNumber);
    if (!number)
        return;
    std::vector<std::string> names;
    names.reserve(presets_.size());
    for (const PresetRecord* p : presets_)
        names.push_back(p->name);
    if (!names.empty())
        number->addChoices(names);
    number->setPublished(aside.numberPublished);
    number->setAutomatable(aside.numberAutomatable);
    if (ParameterPool* pool = ParameterPool::peekInstance()) {
        if (aside.numberRegistered && !pool->isParameterRegistered(number))
            pool->registerParameter(number);
        else if (!aside.numberRegistered && pool->isParameterRegistered(number))
            pool->unregisterParameter(number);
    }
}

namespace {
// Only what a user can see and set: a parameter neither published nor
// automatable is the module's own state (the step sequencer's playlist
// switch is one), which no window offers and no message reaches.
bool randomizable(const Parameter* p)
{
    return p->getId() >= 0 && p->getGUIKind() != ParameterGUIKind::mediaPoolShortcut &&
           p->getType() != ParameterType::text && !p->isLockedForRandom() &&
           (p->isPublished() || p->isAutomatable());
}
}  // namespace

void Modlet::randomize()
{
    std::vector<Parameter*> all;
    getParameters(all);
    for (Parameter* p : all) {
        if (!randomizable(p))
            continue;
        // x runs from 0 to 1 where RAND_MAX is 2147483647. A parameter that cannot turn it into a
        // value is left alone.
        const double x = std::rand() / 2147483647.0;
        double v = 0.0;
        if (!p->normalizedToValue(x, v))
            continue;
        setParameter(p, v);
        fireParameterUpdate(p, true);
    }
}

void Modlet::mutate()
{
    const bool overRange = modletMutateOverRange();
    std::vector<Parameter*> all;
    getParameters(all);
    for (Parameter* p : all) {
        if (!randomizable(p))
            continue;
        double v = 0.0;
        p->getValue(v);
        // d lies between -1 and 1. With d = 0.5 and a factor of 0.2, a value of 10 becomes 11 when
        // the change is relative to the value, and 20 when it is taken over a user range of 0 to
        // 100. In the relative form a value of 0 gets no change.
        const double d = 2.0 * std::rand() / 2147483647.0 - 1.0;
        const double range = overRange ? p->getUserMax() - p->getUserMin() : v;
        v += d * p->getMutationFactor() * range;
        if (v < p->getUserMin())
            v = p->getUserMin();
        if (v > p->getUserMax())
            v = p->getUserMax();
        setParameter(p, v);
        fireParameterUpdate(p, true);
    }
}

}  // namespace taviro
