#include "modules/timing/ValueList.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/TextMethod.h"

#include <cstdio>
#include <cstdlib>

namespace taviro {

namespace {

const TextMethod setValuesMethod{"value_list_set", "Set the value list :\n[string]", ModletValueList::valuesId};

}  // namespace

ModletValueList::ModletValueList(bool extended, int) : extended_(extended)
{
    setTypeId(extended ? "com.taviro.ValueList2" : "com.taviro.ValueList");
    assignName("Value List");
    mutablePortCounts().sampleIn = 3;
    mutablePortCounts().sampleOut = extended ? 4 : 1;
    setFlags((ModletFlags::defaults | ModletFlags::singleSample) & ~ModletFlags::randomize);
    auto* values = new Parameter(this, valuesId, tr("Values"), std::string(), ParameterGUIKind::textArea, true, "",
                                 ParameterCurve::linear);
    values->setAutomatable(true);
    addParameter(values);
    addParameter(new Parameter(this, savePositionId, tr("Save position"), false, ParameterGUIKind::checkbox, true,
                               ParameterCurve::linear));
    addParameter(new Parameter(this, useShuffledId, tr("Use shuffled version"), false, ParameterGUIKind::checkbox,
                               true, ParameterCurve::linear));
    auto* shuffle =
        new Parameter(this, shuffleId, tr("Shuffle"), false, ParameterGUIKind::button, true, ParameterCurve::linear);
    shuffle->setSaveable(false);
    shuffle->setStrictTrue(true);
    addParameter(shuffle);
    auto* shuffled = new Parameter(this, shuffledId, tr("Shuffled version"), std::string(), ParameterGUIKind::textArea,
                                   false, "", ParameterCurve::linear);
    shuffled->setAutomatable(true);
    shuffled->setSaveable(true);
    shuffled->setActive(false);
    addParameter(shuffled);
    values_.reserve(32);
}

void ModletValueList::nameChannels()
{
    static const char* const inputs[] = {"Input Trigger for next entry", "Input Trigger for reset",
                                         "Input Trigger for previous entry"};
    static const char* const outputs[] = {"Value Output", "Current Index Output", "Total Elements Output",
                                          "Wraparound Trigger Output"};
    for (size_t k = 0; k < inputChannels_.size() && k < 3; ++k)
        inputChannels_[k].name = tr(inputs[k]);
    for (size_t k = 0; k < outputChannels_.size() && k < 4; ++k)
        outputChannels_[k].name = tr(outputs[k]);
}

bool ModletValueList::flag(int id)
{
    bool v = false;
    if (Parameter* p = getParameter(id))
        p->getValue(v);
    return v;
}

void ModletValueList::parseInto(Parameter* text, std::vector<float>& out)
{
    out.clear();
    if (!text)
        return;
    std::string trimmed;
    trim(text->getText(), trimmed);
    std::vector<std::string> pieces;
    split(trimmed, ";", pieces);
    for (const std::string& piece : pieces) {
        double v = 0.0;
        if (TStringToDouble(piece, v))
            out.push_back(static_cast<float>(v));
    }
}

void ModletValueList::reshuffleNoLock()
{
    shuffled_ = values_;
    const size_t n = shuffled_.size();
    if (n < 2)
        return;
    for (size_t k = 0; k + 1 < n; ++k) {
        const size_t j = random_.below(static_cast<uint32_t>(n - k));
        if (j != 0)
            std::swap(shuffled_[k], shuffled_[k + j]);
    }
}

void ModletValueList::publishShuffledNoLock()
{
    std::string text;
    char piece[48];
    for (float v : shuffled_) {
        std::snprintf(piece, sizeof piece, "%g;", static_cast<double>(v));
        text += piece;
    }
    if (Parameter* p = getParameter(shuffledId)) {
        setParameter(p, text);
        fireParameterUpdate(p, true);
    }
}

void ModletValueList::clampPositionNoLock()
{
    if (position_.load(std::memory_order_relaxed) >= values_.size())
        position_.store(0, std::memory_order_relaxed);
}

void ModletValueList::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    switch (id) {
    case valuesId: {
        MutexLock lock(lock_);
        parseInto(getParameter(valuesId), values_);
        if (useShuffled_.load(std::memory_order_relaxed)) {
            reshuffleNoLock();
            publishShuffledNoLock();
        }
        clampPositionNoLock();
        break;
    }
    case savePositionId:
        savePosition_.store(flag(savePositionId), std::memory_order_relaxed);
        break;
    case useShuffledId: {
        const bool on = flag(useShuffledId);
        useShuffled_.store(on, std::memory_order_relaxed);
        MutexLock lock(lock_);
        if (on) {
            if (shuffled_.empty()) {
                reshuffleNoLock();
                publishShuffledNoLock();
            }
        } else {
            shuffled_.clear();
            publishShuffledNoLock();
        }
        break;
    }
    case shuffleId:
        if (useShuffled_.load(std::memory_order_relaxed)) {
            MutexLock lock(lock_);
            reshuffleNoLock();
            publishShuffledNoLock();
        }
        break;
    case -1: {
        MutexLock lock(lock_);
        parseInto(getParameter(valuesId), values_);
        parseInto(getParameter(shuffledId), shuffled_);
        clampPositionNoLock();
        savePosition_.store(flag(savePositionId), std::memory_order_relaxed);
        useShuffled_.store(flag(useShuffledId), std::memory_order_relaxed);
        break;
    }
    default:
        break;
    }
}

float ModletValueList::entryNoLock(size_t i) const
{
    // The shuffled list is indexed by the count of the values; a stored
    // shuffle of another length reads 0 past its end.
    const std::vector<float>& active = useShuffled_.load(std::memory_order_relaxed) ? shuffled_ : values_;
    return i < active.size() ? active[i] : 0.0f;
}

ModletValueList::Output ModletValueList::stepNoLock(float next, float reset, float previous)
{
    const size_t n = values_.size();
    size_t p = position_.load(std::memory_order_relaxed);
    if (p >= n)
        p = 0;
    Output o{0.0f, 0.0f, static_cast<float>(n), 0.0f};
    if (reset == 1.0f) {
        p = 0;
        o.value = n ? entryNoLock(0) : 0.0f;
        o.wrap = 1.0f;
    } else if (next == 1.0f) {
        if (n) {
            const size_t q = p + 1 < n ? p + 1 : 0;
            o.wrap = q == 0 ? 1.0f : 0.0f;
            p = q;
            o.value = entryNoLock(p);
        } else {
            p = 0;
        }
    } else if (previous == 1.0f) {
        if (n) {
            o.wrap = p == 0 ? 1.0f : 0.0f;
            p = p == 0 ? n - 1 : p - 1;
            o.value = entryNoLock(p);
        } else {
            p = 0;
        }
    } else {
        o.value = p < n ? entryNoLock(p) : 0.0f;
    }
    position_.store(p, std::memory_order_relaxed);
    o.index = static_cast<float>(p);
    return o;
}

void ModletValueList::process()
{
    const uint32_t n = getDSPInfo()->blockSize;
    float* value = sampleOutput(0);
    MutexTryLock lock(lock_);
    if (!lock.held()) {
        for (uint32_t i = 0; i < n; ++i)
            value[i] = lastValue_;
        if (extended_)
            for (uint32_t i = 0; i < n; ++i) {
                sampleOutput(1)[i] = static_cast<float>(position_.load(std::memory_order_relaxed));
                sampleOutput(2)[i] = static_cast<float>(lastCount_);
                sampleOutput(3)[i] = 0.0f;
            }
        return;
    }
    const float* next = sampleInput(nextInput);
    const float* reset = sampleInput(resetInput);
    const float* previous = sampleInput(previousInput);
    for (uint32_t i = 0; i < n; ++i) {
        const Output o = stepNoLock(next[i], reset[i], previous[i]);
        value[i] = o.value;
        if (extended_) {
            sampleOutput(1)[i] = o.index;
            sampleOutput(2)[i] = o.count;
            sampleOutput(3)[i] = o.wrap;
        }
        lastValue_ = o.value;
    }
    lastCount_ = values_.size();
}

void ModletValueList::beginSampleProcessing() { sampleLockHeld_ = lock_.tryLock(); }

void ModletValueList::processSample()
{
    if (!sampleLockHeld_) {
        sampleOutputValue(0) = lastValue_;
        if (extended_) {
            sampleOutputValue(1) = static_cast<float>(position_.load(std::memory_order_relaxed));
            sampleOutputValue(2) = static_cast<float>(lastCount_);
            sampleOutputValue(3) = 0.0f;
        }
        return;
    }
    const Output o = stepNoLock(sampleInputValue(nextInput), sampleInputValue(resetInput),
                                sampleInputValue(previousInput));
    sampleOutputValue(0) = o.value;
    if (extended_) {
        sampleOutputValue(1) = o.index;
        sampleOutputValue(2) = o.count;
        sampleOutputValue(3) = o.wrap;
    }
    lastValue_ = o.value;
    lastCount_ = values_.size();
}

void ModletValueList::endSampleProcessing()
{
    if (sampleLockHeld_)
        lock_.unlock();
    sampleLockHeld_ = false;
}

void ModletValueList::stop()
{
    Modlet::stop();
    if (!savePosition_.load(std::memory_order_relaxed))
        position_.store(0, std::memory_order_relaxed);
}

void ModletValueList::preSave()
{
    if (!savePosition_.load(std::memory_order_relaxed))
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%zu", position_.load(std::memory_order_relaxed));
    setCustomData("position", text);
}

void ModletValueList::postLoad()
{
    Modlet::postLoad();
    if (!savePosition_.load(std::memory_order_relaxed) || !hasCustomData("position"))
        return;
    const std::string& text = getCustomData("position");
    char* end = nullptr;
    const unsigned long long p = std::strtoull(text.c_str(), &end, 10);
    MutexLock lock(lock_);
    // A position that is no number or lies past the list starts from the first entry.
    position_.store(end != text.c_str() && p < values_.size() ? static_cast<size_t>(p) : 0, std::memory_order_relaxed);
}

void ModletValueList::updateCurrentPreset()
{
    preSave();
    Modlet::updateCurrentPreset();
}

void ModletValueList::loadPreset(unsigned index)
{
    Modlet::loadPreset(index);
    postLoad();
}

void ModletValueList::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back(setValuesMethod.name);
}

bool ModletValueList::getOSCMethodHelp(const std::string& method, std::string& help)
{
    return Modlet::getOSCMethodHelp(method, help) || setValuesMethod.helpFor(method, help);
}

void ModletValueList::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    if (!setValuesMethod.handle(*this, address, arguments))
        Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
