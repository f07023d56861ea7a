#include "core/Modlet.h"

#include "settings/ConfigStore.h"
#include "core/DSPInfo.h"
#include "core/FlatSchedule.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "core/ValueChecks.h"
#include "base/Log.h"
#include "base/SharedState.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace taviro {
namespace {

// Hashed: a layout load asks for modules by name several times per module.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Modlet*> modules;
};

Registry& registry()
{
    static shared::Slot<Registry> slot("core.modules");
    return slot.get();
}

struct ProcessSettings {
    bool presetIntegerScaling = false;
    bool mutateOverRange = true;
};

const ProcessSettings& processSettings()
{
    static const ProcessSettings s = [] {
        ProcessSettings p;
        int scaling = 0;
        readConfigInt("Parameter.presetUsesIntegerScaling", scaling);
        p.presetIntegerScaling = scaling == 1;
        if (p.presetIntegerScaling)
            LOG_I << "Preset integer scaling enabled";
        int mutate = 1;
        readConfigInt("Parameter.useMutateOverRange", mutate);
        p.mutateOverRange = mutate == 1;
        LOG_I << (p.mutateOverRange ? "Mutate over range enabled" : "Mutate over range disabled");
        return p;
    }();
    return s;
}

int64_t initialCounter()
{
    std::tm origin{};
    origin.tm_year = 70;
    origin.tm_mon = 0;
    origin.tm_mday = 5;
    origin.tm_isdst = -1;
    const std::time_t base = std::mktime(&origin);
    const std::time_t now = std::time(nullptr);
    if (base == static_cast<std::time_t>(-1) || now == static_cast<std::time_t>(-1))
        return -1;
    return static_cast<int64_t>(std::difftime(now, base)) + 345600;
}

}  // namespace

bool modletMutateOverRange() { return processSettings().mutateOverRange; }

Modlet* Modlet::findModlet(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(name);
    return it == r.modules.end() ? nullptr : it->second;
}

void Modlet::getRegisteredNames(std::vector<std::string>& out)
{
    const size_t first = out.size();
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& [name, module] : r.modules)
            if (module)
                out.push_back(name);
    }
    // In name order, as callers list them.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

namespace {

// The next "UID_<n>" name; the registry's mutex is held.
std::string nextUidName()
{
    static int64_t counter = initialCounter();
    char text[32] = "UID_";
    const char* end = std::to_chars(text + 4, text + sizeof text, counter).ptr;
    ++counter;
    return std::string(text, static_cast<size_t>(end - text));
}

}  // namespace

void Modlet::generateUniqueName(std::string& out)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (;;) {
        std::string name = nextUidName();
        auto it = r.modules.find(name);
        if (it == r.modules.end() || it->second == nullptr) {
            out = name;
            return;
        }
    }
}

Modlet::Modlet()
{
    {
        // Named and registered in one lookup.
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (;;) {
            auto [it, added] = r.modules.try_emplace(nextUidName(), this);
            if (added || it->second == nullptr) {
                it->second = this;
                uniqueName_ = it->first;
                break;
            }
        }
    }
    const ProcessSettings& settings = processSettings();

    auto* mode = new Parameter(this, ModletParameterId::mode, tr("Mode"), ParameterGUIKind::choice, true, 0.0, 0.0,
                               2.0, 1.0, "", 0, ParameterCurve::linear);
    mode->addChoices({tr("Processing"), tr("Mute"), tr("Bypass")});
    addParameter(mode);

    auto* randomizeP = new Parameter(this, ModletParameterId::randomize, tr("Randomize"), false,
                                     ParameterGUIKind::button, true, ParameterCurve::linear);
    randomizeP->setSaveable(false);
    randomizeP->setStrictTrue(true);
    addParameter(randomizeP);

    auto* mutateP = new Parameter(this, ModletParameterId::mutate, tr("Mutate"), false, ParameterGUIKind::button, true,
                                  ParameterCurve::linear);
    mutateP->setSaveable(false);
    mutateP->setStrictTrue(true);
    addParameter(mutateP);

    auto* preset = new Parameter(this, ModletParameterId::presetNumber, tr("Preset Number"), ParameterGUIKind::choice,
                                 true, 0.0, 0.0, 0.0, 1.0, "", 0,
                                 settings.presetIntegerScaling ? ParameterCurve::integerSteps : ParameterCurve::linear);
    preset->setAttribute(ParameterAttribute::isDynamicChoice, ParameterAttribute::valueTrue);
    addParameter(preset);

    auto* sync = new Parameter(this, ModletParameterId::syncSource, tr("Sync Source"), ParameterGUIKind::noGUI, false,
                               0.0, 0.0, 0.0, 1.0, "", 0, ParameterCurve::linear);
    sync->setSaveable(false);
    addParameter(sync);

    addParameter(new Parameter(this, ModletParameterId::useFades, tr("Use fades"), true, ParameterGUIKind::checkbox,
                               false, ParameterCurve::linear));

    auto* openUI = new Parameter(this, ModletParameterId::openUI, tr("Open UI"), false, ParameterGUIKind::checkbox, true,
                                 ParameterCurve::linear);
    openUI->setSaveable(false);
    openUI->setStrictTrue(true);
    addParameter(openUI);

    auto* columns = new Parameter(this, ModletParameterId::numColumns, tr("Num Columns"), ParameterGUIKind::noGUI,
                                  false, 1.0, 0.0, 0.0, 1.0, "", 0, ParameterCurve::linear);
    columns->setValue(static_cast<int32_t>(1));
    addParameter(columns);
}

Modlet::~Modlet()
{
    FlatSchedule::graphChanged();
    // A window still open goes before anything it shows.
    Modlet::closeGUI();
    connections_.clear();
    // Buffers are released whatever the enabled state.
    destroyChannels();
    if (ParameterPool* pool = ParameterPool::getInstance())
        pool->unregisterSource(this);
    clearPresets();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(uniqueName_);
    if (it != r.modules.end() && it->second == this)
        r.modules.erase(it);
}

void Modlet::setUniqueName(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(uniqueName_);
    uniqueName_ = name;
    if (it == r.modules.end()) {
        r.modules.emplace(name, this);
        return;
    }
    // The entry moves to the new name without a free and a new allocation;
    // a name another module holds stays with that module.
    auto entry = r.modules.extract(it);
    entry.key() = name;
    entry.mapped() = this;
    r.modules.insert(std::move(entry));
}

void Modlet::setName(const std::string& name) { setDisplayName(name); }

void Modlet::setDisplayName(const std::string& name)
{
    if (shortTypeName_.empty())
        shortTypeName_ = getDisplayName();
    ModletEventChunk e(ModletEvent::displayNameChanged);
    e.setText(name);
    postEvent(ModletEvent::displayNameChanged, e);
}

void Modlet::applyDisplayName(const std::string& name)
{
    NamedObject::setName(name);
    if (ModuleWindow* w = container_.load())
        w->setTitle(name);
}

void Modlet::postEvent(uint32_t id)
{
    if (ModletContext* c = getContext())
        c->pushEvent(id, nullptr);
}

void Modlet::postEvent(uint32_t id, ModletEventChunk& record)
{
    record.id = id;
    record.setModuleName(uniqueName_);
    if (ModletContext* c = getContext())
        c->pushEvent(id, &record);
}

void Modlet::layoutEdited()
{
    if (ModletContext* c = getContext(); c && c->isGuiThread())
        c->pushEvent(ModletEvent::layoutModified, nullptr);
}

bool Modlet::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    holdSteady();
    createChannels();
    prepare();
    parameterChanged(-1, nullptr);
    return true;
}

bool Modlet::setDSPInfo(DSPInfo* dspInfo)
{
    const std::vector<ChannelInfo> oldInputs = inputChannels_;
    const std::vector<ChannelInfo> oldOutputs = outputChannels_;
    destroyChannels();
    dspInfo_ = dspInfo;
    // The new buffers hold no block's output yet: the next block runs the
    // module, whatever cycle it brings (a reset of the processing starts
    // the count again, and may bring one this module ran before it).
    lastCycle_ = 0x7FFFFFFFFFFFFFFFull;
    holdSteady();
    createChannels();
    for (size_t i = 0; i < inputChannels_.size() && i < oldInputs.size(); ++i)
        inputChannels_[i].connectionCount = oldInputs[i].connectionCount;
    for (size_t i = 0; i < outputChannels_.size() && i < oldOutputs.size(); ++i)
        outputChannels_[i].connectionCount = oldOutputs[i].connectionCount;
    // Inputs with several producers sum into their own buffer.
    for (ChannelInfo& in : inputChannels_) {
        if (in.connectionCount >= 2 && in.kind == ChannelKind::sample && in.kindIndex < sampleInputs_.size())
            sampleInputPointers_[in.kindIndex] = sampleInputs_[in.kindIndex];
    }
    rebuildPullPlan();
    dspInfoChanged();
    return true;
}

void Modlet::stop() { clearBuffers(1, allChannelKinds); }

void Modlet::setEnabled(bool enabled)
{
    enabled_.store(enabled, std::memory_order_relaxed);
    holdSteady();
    FlatSchedule::graphChanged();
}

void Modlet::setProcessingMode(ProcessingMode mode, bool notify)
{
    const int32_t m = static_cast<int32_t>(mode);
    const int32_t old = processingMode_.load();
    if (m != old) {
        const int32_t to = fadeToState_.load();
        fadeFromState_.store(to);
        if (m != to)
            fadePosition_.store(0);
    }
    processingMode_.store(m);
    holdSteady();
    Parameter* p = getParameter(ModletParameterId::mode);
    if (p) {
        setParameter(p, static_cast<int>(m));
        if (notify)
            fireParameterUpdate(p, true);
    }
    if (m != old)
        postEvent(ModletEvent::redrawCanvas);
}

void Modlet::postLoad()
{
    fadeFromState_.store(processingMode_.load());
    holdSteady();
}

void Modlet::queueWindowUpdate(int id)
{
    // The count goes up before the pointer is read, so closeGUI either sees
    // this reader or this reader sees no window.
    windowReaders_.fetch_add(1, std::memory_order_seq_cst);
    if (ModuleWindow* w = container_.load(std::memory_order_seq_cst))
        w->queueParameterUpdate(id);
    windowReaders_.fetch_sub(1, std::memory_order_release);
}

template <class F>
bool Modlet::setAndQueue(Parameter* p, F&& write)
{
    if (!p)
        return false;
    write(p);
    queueWindowUpdate(p->getId());
    return true;
}

bool Modlet::setParameter(int id, const std::string& text)
{
    Parameter* p = getParameter(id);
    if (!p)
        return false;
    return setAndQueue(p, [&](Parameter* q) { q->setValue(text); });
}

bool Modlet::setParameter(Parameter* p, float v)
{
    return setAndQueue(p, [&](Parameter* q) { q->setValue(v); });
}

bool Modlet::setParameter(Parameter* p, int v)
{
    return setAndQueue(p, [&](Parameter* q) { q->setValue(static_cast<int32_t>(v)); });
}

bool Modlet::setParameter(Parameter* p, const std::string& text)
{
    return setAndQueue(p, [&](Parameter* q) { q->setValue(text); });
}

bool Modlet::setParameter(Parameter* p, bool v)
{
    return setAndQueue(p, [&](Parameter* q) { q->setValue(v); });
}

bool Modlet::setParameter(Parameter* target, const Parameter& source)
{
    return setAndQueue(target, [&](Parameter* q) { q->copyValueFrom(source); });
}

bool Modlet::setParameter(Parameter* p, double v)
{
    return setAndQueue(p, [&](Parameter* q) { q->setValue(v); });
}

bool Modlet::setParameterFromCommand(Parameter* p, double v, const char* command)
{
    if (!p || !std::isfinite(v))
        return false;
    const ParameterType type = p->getType();
    if ((type == ParameterType::number || type == ParameterType::integer) && p->getMin() < p->getMax())
        v = std::clamp(v, p->getMin(), p->getMax());
    return keepsBoundsInOrder(p->getId(), v, command) && setParameter(p, v);
}

bool Modlet::setParameterFromCommand(Parameter* p, const std::string& text, const char* command)
{
    double v = 0.0;
    return p && parameterValueFromText(*p, text, TextRange::clampToRange, command, v) &&
           setParameterFromCommand(p, v, command);
}

bool Modlet::keepsBoundsInOrder(int id, double v, const char* from)
{
    int lower = 0, higher = 0;
    if (!boundPairOf(id, lower, higher))
        return true;
    const bool isMinimum = id == lower;
    Parameter* other = getParameter(isMinimum ? higher : lower);
    if (!other)
        return true;
    double bound = 0.0;
    other->getValue(bound);
    if (checkBound(v, isMinimum, bound) == BoundRefusal::none)
        return true;
    LOG_E << (from ? from : "a bound") << ": " << uniqueName() << " " << v << " refused: the "
          << (isMinimum ? "lower bound must stay below " : "higher bound must stay above ") << bound;
    return false;
}

bool Modlet::setIncrementedParameter(Parameter* p, double v, int steps)
{
    return setAndQueue(p, [&](Parameter* q) { q->setIncrementedValue(v, steps); });
}

bool Modlet::setDecrementedParameter(Parameter* p, double v, int steps)
{
    return setAndQueue(p, [&](Parameter* q) { q->setDecrementedValue(v, steps); });
}

void Modlet::setParameterActive(Parameter* p, bool active)
{
    if (!p)
        return;
    ParameterSource::setParameterActive(p, active);
    queueWindowUpdate(p->getId());
}

void Modlet::parameterChoicesChanged(Parameter* p)
{
    if (!p)
        return;
    ParameterSource::parameterChoicesChanged(p);
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setTexts("UI_CONTAINED_choice_reset", std::to_string(p->getId()));
    postEvent(ModletEvent::moduleCommand, e);
}

void Modlet::parameterChanged(int id, Parameter* p)
{
    if (id == -1) {
        if (Parameter* fades = getParameter(ModletParameterId::useFades)) {
            bool v = true;
            fades->getValue(v);
            useFades_.store(v);
        }
        return;
    }
    if (!p)
        return;
    switch (id) {
    case ModletParameterId::mode: {
        int32_t v = 0;
        p->getValue(v);
        setProcessingMode(static_cast<ProcessingMode>(v), false);
        break;
    }
    case ModletParameterId::randomize: {
        bool v = false;
        p->getValue(v);
        if (v) {
            randomize();
            setParameter(p, false);
        }
        break;
    }
    case ModletParameterId::mutate: {
        bool v = false;
        p->getValue(v);
        if (v) {
            mutate();
            setParameter(p, false);
        }
        break;
    }
    case ModletParameterId::presetNumber: {
        int32_t v = 0;
        p->getValue(v);
        if (v >= 0)
            loadPreset(static_cast<unsigned>(v));
        break;
    }
    case ModletParameterId::useFades: {
        bool v = true;
        p->getValue(v);
        useFades_.store(v);
        break;
    }
    case ModletParameterId::openUI: {
        bool v = false;
        p->getValue(v);
        ModletEventChunk e;
        postEvent(v ? ModletEvent::openModuleWindow : ModletEvent::closeModuleWindow, e);
        break;
    }
    default:
        break;
    }
    if (p->isSaveable())
        postEvent(ModletEvent::layoutModified);
}

void Modlet::getPublishedParameters(std::vector<Parameter*>& out)
{
    auto drop = [this](int id) {
        if (Parameter* p = takeParameter(id)) {
            if (ParameterPool* pool = ParameterPool::peekInstance())
                pool->unregisterParameter(p);
            delete p;
        }
    };
    if (!hasFlags(ModletFlags::processingMode)) {
        drop(ModletParameterId::mode);
        drop(ModletParameterId::useFades);
    }
    if (!hasFlags(ModletFlags::randomize)) {
        drop(ModletParameterId::randomize);
        drop(ModletParameterId::mutate);
    }
    if (!hasFlags(ModletFlags::presets))
        drop(ModletParameterId::presetNumber);
    if (getGUIType() == 2 && !keepsOpenUI_)
        drop(ModletParameterId::openUI);
    ParameterSource::getPublishedParameters(out);
}

void Modlet::getAutomatableParameters(std::vector<Parameter*>& out)
{
    std::vector<Parameter*> ignored;
    Modlet::getPublishedParameters(ignored);
    ParameterSource::getAutomatableParameters(out);
}

// ---- windows ----

bool Modlet::openGUI(void* parent)
{
    if (getGUIType() != 0)
        return true;
    ModuleWindow* window = container_.load();
    if (!window) {
        ModuleWindowFactory* factory = services::startedModuleWindowFactory();
        if (!factory)
            return false;
        window = factory->createContainer(this, &windowGeometry_, parent);
        if (!window)
            return false;
        container_.store(window, std::memory_order_seq_cst);
        if (ModletContext* c = getContext())
            c->addGuiIdleListener(window);
    }
    const bool shown = window->show(true);
    if (shown)
        windowVisible_.store(true, std::memory_order_relaxed);
    return shown;
}

void Modlet::hideGUI()
{
    windowVisible_.store(false, std::memory_order_relaxed);
    if (ModuleWindow* w = container_.load())
        w->show(false);
}

void Modlet::closeGUI()
{
    if (Parameter* p = getParameter(ModletParameterId::openUI)) {
        setParameter(p, false);
        fireParameterUpdate(p, false);
    }
    ModuleWindow* window = container_.exchange(nullptr, std::memory_order_seq_cst);
    windowVisible_.store(false, std::memory_order_relaxed);
    if (!window)
        return;
    if (ModletContext* c = getContext())
        c->removeGuiIdleListener(window);
    // A reader that took the pointer before the exchange is inside a
    // try-lock and an insert; wait for it to leave before freeing.
    while (windowReaders_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    delete window;
}

void Modlet::forgetWindow(ModuleWindow* window)
{
    ModuleWindow* expected = window;
    if (!window || !container_.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst))
        return;
    windowVisible_.store(false, std::memory_order_relaxed);
    if (ModletContext* c = getContext())
        c->removeGuiIdleListener(window);
    while (windowReaders_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

}  // namespace taviro
