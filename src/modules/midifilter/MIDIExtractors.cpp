#include "modules/midifilter/MIDIExtractors.h"

#include "modules/midifilter/MIDIFilterSupport.h"

#include <cstdio>

namespace taviro {

using namespace midifilter;

namespace {

constexpr float oneOver127 = 0.007874015718698502f;
constexpr uint32_t noRandomize = ModletFlags::defaults & ~ModletFlags::randomize;
constexpr uint32_t noRandomizeNoPresets = ModletFlags::defaults & ~(ModletFlags::randomize | ModletFlags::presets);

std::vector<std::string> multiNames(const char* format)
{
    std::vector<std::string> names;
    char text[64];
    for (unsigned c = 0; c < 128; ++c) {
        std::snprintf(text, sizeof text, format, c);
        names.emplace_back(text);
    }
    return names;
}

}  // namespace

MIDIValueExtractor::MIDIValueExtractor(const char* typeId, const char* displayName,
                                       std::vector<std::string> outputNames, uint32_t flags)
    : held_(outputNames.size(), 0.0f), outputNames_(std::move(outputNames))
{
    setTypeId(typeId);
    assignName(displayName);
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().sampleOut = static_cast<uint32_t>(outputNames_.size());
    setFlags(flags);
    segments_.reserve(32);
}

void MIDIValueExtractor::nameChannels()
{
    for (size_t i = 0; i < outputChannels_.size() && i < outputNames_.size(); ++i)
        outputChannels_[i].name = outputNames_[i];
}

void MIDIValueExtractor::fill(uint32_t from, uint32_t count)
{
    for (uint32_t k = 0; k < held_.size(); ++k) {
        if (!writes(k))
            continue;
        float* out = sampleOutput(k);
        std::fill(out + from, out + from + count, held_[k]);
    }
}

void MIDIValueExtractor::process()
{
    const uint32_t blockSize = getDSPInfo()->blockSize;
    splitAtMIDIEvents(midiInput(0), segments_, blockSize, 1);
    uint32_t written = 0;
    for (const MIDISegment& s : segments_) {
        if (s.kind == MIDISegment::eventKind) {
            apply(s.event);
        } else if (s.length > 0) {
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(s.length), blockSize - written);
            fill(written, n);
            written += n;
        }
    }
    if (written < blockSize)
        fill(written, blockSize - written);
}

MIDICCExtractor::MIDICCExtractor()
    : MIDIValueExtractor("com.taviro.MIDICCExtractor", "CC Extractor",
                         {tr("CC Number [0, 127]"), tr("Normalized Value Output [0, 1]")}, noRandomize)
{
    addBool(this, 0, tr("14bit CCs Mode"), false);
}

void MIDICCExtractor::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0)
        fourteenBit_.store(boolOf(pick(this, id, p, 0), false), std::memory_order_relaxed);
}

void MIDICCExtractor::apply(const MIDIEvent& e)
{
    if (e.type() != 0xB0)
        return;
    const uint8_t controller = e.data1 & 0x7F;
    const uint8_t value = e.data2 & 0x7F;
    if (!fourteenBit_.load(std::memory_order_relaxed)) {
        held_[0] = controller;
        held_[1] = static_cast<float>(value) * oneOver127;
        return;
    }
    if (pending_ && controller == pendingController_ + 32) {
        pending_ = false;
        held_[0] = pendingController_;
        held_[1] = static_cast<float>((pendingValue_ * 128 + value) * (1.0 / 16383.0));
    }
    if (controller < 32) {
        pending_ = true;
        pendingController_ = controller;
        pendingValue_ = value;
    }
}

MIDIAftertouchExtractor::MIDIAftertouchExtractor()
    : MIDIValueExtractor("com.taviro.MIDIAftertouchExtractor", "Aftertouch Extractor",
                         {tr("Note Number [0, 127]"), tr("Normalized Value Output [0, 1]")}, noRandomizeNoPresets)
{
    setGUIType(2);
}

void MIDIAftertouchExtractor::apply(const MIDIEvent& e)
{
    if (e.type() != 0xA0)
        return;
    held_[0] = e.data1 & 0x7F;
    held_[1] = static_cast<float>(e.data2 & 0x7F) * oneOver127;
}

MIDIChannelPressureExtractor::MIDIChannelPressureExtractor()
    : MIDIValueExtractor("com.taviro.MIDIChannelPressureExtractor", "Channel Pressure Extractor",
                         {tr("Normalized Value Output [0, 1]")}, noRandomizeNoPresets)
{
    setGUIType(2);
}

void MIDIChannelPressureExtractor::apply(const MIDIEvent& e)
{
    if (e.type() == 0xD0)
        held_[0] = static_cast<float>(e.data1 & 0x7F) * oneOver127;
}

MIDIChannelExtractor::MIDIChannelExtractor(int32_t)
    : MIDIValueExtractor("com.taviro.MIDIChannelExtractor", "Channel Extractor", {tr("Channel Number [0, 15]")},
                         noRandomizeNoPresets)
{
    setGUIType(2);
}

void MIDIChannelExtractor::apply(const MIDIEvent& e) { held_[0] = e.status & 0x0F; }

MIDICCExtractorMulti::MIDICCExtractorMulti()
    : MIDIValueExtractor("com.taviro.MIDICCExtractorMulti", "CC Extractor (Multi)",
                         multiNames("CC %3u Normalized Value Output [0, 1]"), noRandomize)
{
    setGUIType(2);
}

void MIDICCExtractorMulti::apply(const MIDIEvent& e)
{
    if (e.type() == 0xB0)
        held_[e.data1 & 0x7F] = static_cast<float>(e.data2 & 0x7F) * oneOver127;
}

bool MIDICCExtractorMulti::writes(uint32_t output) const
{
    return output < outputChannels_.size() && outputChannels_[output].connectionCount > 0;
}

}  // namespace taviro
