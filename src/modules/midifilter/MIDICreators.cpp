#include "modules/midifilter/MIDICreators.h"

#include "core/MIDIEventSort.h"
#include "modules/midifilter/MIDIFilterSupport.h"

#include <cstdio>

namespace taviro {

using namespace midifilter;

namespace {

constexpr uint32_t creatorFlags = ModletFlags::defaults & ~ModletFlags::randomize;

// trunc(v * scale + 0.5) in single precision, the value saturated.
int32_t dataValue(float v, float scale) { return saturatingCast<int32_t>(std::trunc(sanitized(v, 0.0f) * scale + 0.5f)); }

bool fires(const float* trigger, uint32_t i)
{
    return trigger && saturatingCast<int32_t>(std::trunc(sanitized(trigger[i], 0.0f))) == 1;
}

}  // namespace

int32_t creatorMessageLimit(double sampleRate, uint32_t blockSize, bool multi)
{
    double r = 0.0;
    if (sampleRate > 0.0 && blockSize > 0)
        r = std::ceil(1042.0 / (sampleRate / static_cast<double>(blockSize)));
    const int32_t n = saturatingCast<int32_t>(sanitized(r, 0.0));
    if (multi)
        return n <= 0 ? 4 : (n > (1 << 20) ? (1 << 22) : 4 * n);
    return std::max(1, n);
}

MIDIValueCreator::MIDIValueCreator(const char* typeId, const char* displayName, uint32_t sampleInputs, bool multi)
    : multi_(multi)
{
    setTypeId(typeId);
    assignName(displayName);
    mutablePortCounts().sampleIn = sampleInputs;
    mutablePortCounts().midiOut = 1;
    setFlags(creatorFlags);
}

void MIDIValueCreator::forgetIfAsked()
{
    if (!forgetPending_.exchange(false, std::memory_order_acquire))
        return;
    for (int32_t& r : remembered_)
        r = 0;
}

void MIDIValueCreator::makeSevenBitEvents(uint8_t status, const float* keys, const float* values, uint32_t triggerInput)
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const int32_t n = static_cast<int32_t>(getDSPInfo()->blockSize);
    const float* trigger = inputChannels_.size() > triggerInput && inputChannels_[triggerInput].connectionCount > 0
                               ? sampleInput(triggerInput)
                               : nullptr;
    const bool detect = detectChanges_.load(std::memory_order_relaxed);
    int32_t made = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = dataValue(values[i], 127.0f);
        if (d < 0 || d > 127)
            continue;
        const int32_t key = keys ? truncatedInto(keys[i], 0, 127) : 0;
        const bool due = fires(trigger, static_cast<uint32_t>(i)) || (detect && d != remembered_[key]);
        if (!due || made >= limit_)
            continue;
        if (keys)
            out.push_back(freshEvent(status, static_cast<uint8_t>(key), static_cast<uint8_t>(d), i));
        else
            out.push_back(freshEvent(status, static_cast<uint8_t>(d), 0, i));
        remembered_[key] = d;
        ++made;
    }
}

void MIDIValueCreator::prepare()
{
    forget();
    forgetIfAsked();
    dspInfoChanged();
}

void MIDIValueCreator::dspInfoChanged()
{
    const DSPInfo* info = getDSPInfo();
    if (info)
        limit_ = creatorMessageLimit(info->sampleRate, info->blockSize, multi_);
}

void MIDIValueCreator::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (detectId_ >= 0 && (id == -1 || id == detectId_)) {
        detectChanges_.store(boolOf(pick(this, id, p, detectId_), true), std::memory_order_relaxed);
        forget();
    }
}

MIDICCCreator::MIDICCCreator() : MIDIValueCreator("com.taviro.MIDICCCreator", "CC Creator", 3, false)
{
    addBool(this, 0, tr("14bit CCs Mode"), false);
    addBool(this, 1, tr("Auto-detect value changes in inputs"), true);
    detectId_ = 1;
}

void MIDICCCreator::nameChannels()
{
    if (inputChannels_.size() < 3)
        return;
    inputChannels_[0].name = tr("CC Number [0,127]");
    inputChannels_[1].name = tr("CC Normalized Value [0,1]");
    inputChannels_[2].name = tr("Trigger");
}

void MIDICCCreator::parameterChanged(int id, Parameter* p)
{
    MIDIValueCreator::parameterChanged(id, p);
    if (id == -1 || id == 0) {
        fourteenBit_.store(boolOf(pick(this, id, p, 0), false), std::memory_order_relaxed);
        forget();
    }
}

void MIDICCCreator::process()
{
    forgetIfAsked();
    std::vector<MIDIEvent>& out = midiOutput(0);
    const int32_t n = static_cast<int32_t>(getDSPInfo()->blockSize);
    const float* numbers = sampleInput(0);
    const float* values = sampleInput(1);
    const float* trigger = inputChannels_.size() > 2 && inputChannels_[2].connectionCount > 0 ? sampleInput(2) : nullptr;
    const bool fourteenBit = fourteenBit_.load(std::memory_order_relaxed);
    const bool detect = detectChanges_.load(std::memory_order_relaxed);
    int32_t made = 0;
    int32_t lastOffset = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t number = saturatingCast<int32_t>(std::trunc(sanitized(numbers[i], 0.0f)));
        const bool due = fires(trigger, static_cast<uint32_t>(i));
        if (!fourteenBit) {
            const int32_t controller = std::clamp(number, 0, 127);
            const int32_t d = std::clamp(dataValue(values[i], 127.0f), 0, 127);
            if (!(due || (detect && d != remembered_[controller])) || made >= limit_)
                continue;
            out.push_back(freshEvent(0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(d), i));
            remembered_[controller] = d;
            ++made;
            continue;
        }
        if (number < 0 || number > 31)
            continue;
        const int32_t d = dataValue(values[i], 16383.0f);
        if (d < 0 || d > 16383)
            continue;
        if (!(due || (detect && d != remembered_[number])) || made >= limit_)
            continue;
        // The pair stays inside the block, after what was made before it
        // and in its own order.
        const int32_t t = std::max(std::max(std::min(i, n - 2), 0), lastOffset);
        const int32_t t2 = std::min(t + 1, n - 1);
        out.push_back(freshEvent(0xB0, static_cast<uint8_t>(number), static_cast<uint8_t>(d >> 7), t));
        out.push_back(freshEvent(0xB0, static_cast<uint8_t>(number + 32), static_cast<uint8_t>(d & 0x7F), t2));
        lastOffset = t2;
        remembered_[number] = d;
        made += 2;
    }
}

MIDIAftertouchCreator::MIDIAftertouchCreator()
    : MIDIValueCreator("com.taviro.MIDIAftertouchCreator", "Aftertouch Creator", 3, false)
{
    addBool(this, 0, tr("Auto-detect value changes in inputs"), true);
    detectId_ = 0;
}

void MIDIAftertouchCreator::nameChannels()
{
    if (inputChannels_.size() < 3)
        return;
    inputChannels_[0].name = tr("Aftertouch Note Number [0,127]");
    inputChannels_[1].name = tr("Aftertouch Normalized Value [0,1]");
    inputChannels_[2].name = tr("Trigger");
}

void MIDIAftertouchCreator::process()
{
    forgetIfAsked();
    makeSevenBitEvents(0xA0, sampleInput(0), sampleInput(1), 2);
}

MIDIChannelPressureCreator::MIDIChannelPressureCreator()
    : MIDIValueCreator("com.taviro.MIDIChannelPressureCreator", "Channel Pressure Creator", 2, false)
{
    addBool(this, 0, tr("Auto-detect value changes in inputs"), true);
    detectId_ = 0;
}

void MIDIChannelPressureCreator::nameChannels()
{
    if (inputChannels_.size() < 2)
        return;
    inputChannels_[0].name = tr("Channel Pressure Normalized Value [0,1]");
    inputChannels_[1].name = tr("Trigger");
}

void MIDIChannelPressureCreator::process()
{
    forgetIfAsked();
    makeSevenBitEvents(0xD0, nullptr, sampleInput(0), 1);
}

MIDICCCreatorMulti::MIDICCCreatorMulti() : MIDIValueCreator("com.taviro.MIDICCCreatorMulti", "CC Creator (Multi)", 128, true)
{
    setGUIType(2);
}

void MIDICCCreatorMulti::nameChannels()
{
    char text[64];
    for (size_t c = 0; c < inputChannels_.size() && c < 128; ++c) {
        std::snprintf(text, sizeof text, "CC %3u Normalized Value [0, 1]", static_cast<unsigned>(c));
        inputChannels_[c].name = text;
    }
}

void MIDICCCreatorMulti::process()
{
    forgetIfAsked();
    std::vector<MIDIEvent>& out = midiOutput(0);
    const uint32_t n = getDSPInfo()->blockSize;
    int32_t made = 0;
    for (uint32_t c = 0; c < 128 && c < inputChannels_.size(); ++c) {
        if (inputChannels_[c].connectionCount <= 0)
            continue;
        const float* values = sampleInput(c);
        for (uint32_t i = 0; i < n && made < limit_; ++i) {
            const int32_t d = std::clamp(dataValue(values[i], 127.0f), 0, 127);
            if (d == remembered_[c])
                continue;
            out.push_back(freshEvent(0xB0, static_cast<uint8_t>(c), static_cast<uint8_t>(d), static_cast<int32_t>(i)));
            remembered_[c] = d;
            ++made;
        }
    }
    if (made > 0)
        sortMIDIByOffset(out);
}

}  // namespace taviro
