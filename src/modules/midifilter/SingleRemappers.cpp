#include "modules/midifilter/SingleRemappers.h"

#include "core/NoteTables.h"
#include "modules/midifilter/MIDIFilterSupport.h"
#include "parameters/MIDICCSource.h"

#include <cstdio>

namespace taviro {

using namespace midifilter;

namespace {

std::vector<std::string> numbered(int count, const char* format, bool withNoteName)
{
    std::vector<std::string> out;
    char text[96];
    for (int i = 0; i < count; ++i) {
        if (withNoteName)
            std::snprintf(text, sizeof text, format, noteNames()[i], i);
        else
            std::snprintf(text, sizeof text, format, i);
        out.emplace_back(text);
    }
    return out;
}

constexpr float oneOver127 = 0.007874015718698502f;

}  // namespace

#define MIDI_ONE_IN_ONE_OUT()              \
    mutablePortCounts().midiIn = 1;        \
    mutablePortCounts().midiOut = 1

MIDIChannelRemapper::MIDIChannelRemapper()
{
    setTypeId("com.taviro.MidiChannelRemapper");
    assignName("Channel Remapper");
    MIDI_ONE_IN_ONE_OUT();
    std::vector<std::string> channels;
    for (int i = 1; i <= 16; ++i)
        channels.push_back(std::to_string(i));
    addChoice(this, 0, tr("Remap To"), 0.0, channels);
}

void MIDIChannelRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0)
        target_.store(intOf(pick(this, id, p, 0), 0, 15, 0), std::memory_order_relaxed);
}

void MIDIChannelRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const auto channel = static_cast<uint8_t>(target_.load(std::memory_order_relaxed) & 0x0F);
    for (const MIDIEvent& e : midiInput(0)) {
        MIDIEvent copy = e;
        copy.status = static_cast<uint8_t>((e.status & 0xF0) | channel);
        notes_.follow(e, copy);
        out.push_back(copy);
    }
}

MIDIBasicChannelRemapper::MIDIBasicChannelRemapper()
{
    setTypeId("com.taviro.MIDIBasicChannelRemapper");
    assignName("Basic Channel Remapper");
    mutablePortCounts().sampleIn = 1;
    MIDI_ONE_IN_ONE_OUT();
    setFlags(ModletFlags::defaults & ~(ModletFlags::randomize | ModletFlags::presets));
    setGUIType(2);
}

void MIDIBasicChannelRemapper::nameChannels()
{
    if (!inputChannels_.empty())
        inputChannels_[0].name = tr("MIDI Channel [0, 15]");
}

void MIDIBasicChannelRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        MIDIEvent copy = e;
        // Held to 0..15: a larger value would change the kind of message.
        const int32_t channel = truncatedInto(sampleAt(*this, 0, e.sampleOffset), 0, 15);
        copy.status = static_cast<uint8_t>((e.status & 0xF0) | channel);
        notes_.follow(e, copy);
        out.push_back(copy);
    }
}

MIDICCRemapper::MIDICCRemapper()
{
    setTypeId("com.taviro.MIDICCRemapper");
    assignName("CC Remapper");
    MIDI_ONE_IN_ONE_OUT();
    std::vector<std::string> names;
    char text[96];
    for (int i = 0; i < 128; ++i) {
        std::snprintf(text, sizeof text, " CC#%3d : %s", i, midiControllerNames[i]);
        names.emplace_back(text);
    }
    addChoice(this, 0, tr("Remap To"), 0.0, names);
}

void MIDICCRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0)
        target_.store(intOf(pick(this, id, p, 0), 0, 127, 0), std::memory_order_relaxed);
}

void MIDICCRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const auto controller = static_cast<uint8_t>(target_.load(std::memory_order_relaxed) & 0x7F);
    for (const MIDIEvent& e : midiInput(0)) {
        out.push_back(e);
        if (e.type() == 0xB0)
            out.back().data1 = controller;
    }
}

MIDICCValueRemapper::MIDICCValueRemapper()
{
    setTypeId("com.taviro.MIDICCValueRemapper");
    assignName("CC Value Remapper");
    MIDI_ONE_IN_ONE_OUT();
    const auto values = numbered(128, "%3d", false);
    const auto names = numbered(128, "Value %3d", false);
    for (int i = 0; i < 128; ++i) {
        addChoice(this, i, names[static_cast<size_t>(i)], i, values, "0127");
        table_[static_cast<size_t>(i)].store(static_cast<uint8_t>(i), std::memory_order_relaxed);
    }
}

void MIDICCValueRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    for (int i = 0; i < 128; ++i)
        if (id == -1 || id == i)
            table_[static_cast<size_t>(i)].store(static_cast<uint8_t>(intOf(pick(this, id, p, i), 0, 127, i)),
                                                 std::memory_order_relaxed);
}

void MIDICCValueRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        out.push_back(e);
        // A value byte above 127 has no entry; it is read by its low bits.
        if (e.type() == 0xB0)
            out.back().data2 = table_[e.data2 & 0x7F].load(std::memory_order_relaxed);
    }
}

MIDICCValueScaler::MIDICCValueScaler()
{
    setTypeId("com.taviro.MIDICCValueScaler");
    assignName("CC Value Scaler");
    MIDI_ONE_IN_ONE_OUT();
    addNumber(this, 0, tr("Lowest Value"), ParameterGUIKind::slider, 0.0, 0.0, 127.0);
    addNumber(this, 1, tr("Highest Value"), ParameterGUIKind::slider, 127.0, 0.0, 127.0);
}

void MIDICCValueScaler::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id != -1 && id != 0 && id != 1)
        return;
    const int32_t lo = intOf(getParameter(0), 0, 127, 0);
    const int32_t hi = intOf(getParameter(1), 0, 127, 127);
    span_.store(static_cast<float>(std::abs(hi - lo)), std::memory_order_relaxed);
    low_.store(std::min(lo, hi), std::memory_order_relaxed);
}

uint8_t MIDICCValueScaler::scale(uint8_t value, int32_t low, float span)
{
    const float r = static_cast<float>(low) + (span * oneOver127) * static_cast<float>(value & 0x7F);
    return static_cast<uint8_t>(std::clamp(saturatingCast<int32_t>(r), 0, 127));
}

void MIDICCValueScaler::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const float span = span_.load(std::memory_order_relaxed);
    const int32_t low = low_.load(std::memory_order_relaxed);
    for (const MIDIEvent& e : midiInput(0)) {
        out.push_back(e);
        if (e.type() == 0xB0)
            out.back().data2 = scale(e.data2, low, span);
    }
}

MIDINoteRemapper::MIDINoteRemapper()
{
    setTypeId("com.taviro.MIDINoteRemapper");
    assignName("Note Remapper");
    MIDI_ONE_IN_ONE_OUT();
    addChoice(this, 0, tr("Remap To"), 0.0, numbered(128, "%s Note: %3d", true));
}

void MIDINoteRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0)
        target_.store(intOf(pick(this, id, p, 0), 0, 127, 0), std::memory_order_relaxed);
}

void MIDINoteRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const auto note = static_cast<uint8_t>(target_.load(std::memory_order_relaxed) & 0x7F);
    for (const MIDIEvent& e : midiInput(0)) {
        MIDIEvent copy = e;
        if ((e.status & 0xE0) == 0x80)
            copy.data1 = note;
        notes_.follow(e, copy);
        out.push_back(copy);
    }
}

MIDINoteOffToNoteOn::MIDINoteOffToNoteOn(int32_t direction) : direction_(direction)
{
    setTypeId(direction == 0 ? "com.taviro.MIDINoteOffToNoteOn" : "com.taviro.MIDINoteOnToNoteOff");
    assignName(direction == 0 ? "Note Off To Note On" : "Note On To Note Off");
    MIDI_ONE_IN_ONE_OUT();
    setGUIType(2);
    setFlags(ModletFlags::defaults & ~(ModletFlags::randomize | ModletFlags::presets));
}

void MIDINoteOffToNoteOn::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        MIDIEvent copy = e;
        if (direction_ == 0) {
            if (e.type() == 0x80 || (e.type() == 0x90 && (e.data2 & 0x7F) == 0)) {
                copy.status = static_cast<uint8_t>(0x90 | e.channel());
                if ((copy.data2 & 0x7F) == 0)
                    copy.data2 = 1;
            }
        } else if (e.type() == 0x90 && (e.data2 & 0x7F) != 0) {
            copy.status = static_cast<uint8_t>(0x80 | e.channel());
        }
        out.push_back(copy);
    }
}

MIDINoteSplitter::MIDINoteSplitter()
{
    setTypeId("com.taviro.MIDINoteSplitter");
    assignName("Note Splitter");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 128;
}

void MIDINoteSplitter::nameChannels()
{
    const auto names = numbered(128, "%s Note:%3d", true);
    for (size_t i = 0; i < outputChannels_.size() && i < names.size(); ++i)
        outputChannels_[i].name = names[i];
}

void MIDINoteSplitter::process()
{
    for (const MIDIEvent& e : midiInput(0))
        if ((e.status & 0xE0) == 0x80)
            midiOutput(e.data1 & 0x7F).push_back(e);
}

MIDINoteVelocityRemapper::MIDINoteVelocityRemapper(int32_t variant) : variant_(variant == 0 ? 0 : 1)
{
    setTypeId(variant_ == 0 ? "com.taviro.MIDINoteVelocityRemapper" : "com.taviro.MIDINoteOffVelocityRemapper");
    assignName(variant_ == 0 ? "Note Velocity Remapper" : "Note Off Velocity Remapper");
    MIDI_ONE_IN_ONE_OUT();
    const auto values = numbered(128, "%3d", false);
    const auto names = numbered(128, "Velocity %3d", false);
    for (int i = 0; i < 128; ++i) {
        addChoice(this, i, names[static_cast<size_t>(i)], i, values, "0127");
        table_[static_cast<size_t>(i)].store(static_cast<uint8_t>(i), std::memory_order_relaxed);
    }
}

void MIDINoteVelocityRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    for (int i = 0; i < 128; ++i) {
        if (id != -1 && id != i)
            continue;
        int32_t v = intOf(pick(this, id, p, i), 0, 127, i);
        // A note-on of velocity 0 would end the note instead.
        if (variant_ == 0 && v == 0)
            v = 1;
        table_[static_cast<size_t>(i)].store(static_cast<uint8_t>(v), std::memory_order_relaxed);
    }
}

void MIDINoteVelocityRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        out.push_back(e);
        const bool remapped = variant_ == 0 ? e.isNoteOn() : e.type() == 0x80;
        if (remapped)
            out.back().data2 = table_[e.data2 & 0x7F].load(std::memory_order_relaxed);
    }
}

MIDIVelocityScaler::MIDIVelocityScaler()
{
    setTypeId("com.taviro.MidiVelocityScaler");
    assignName("Velocity Scaler");
    MIDI_ONE_IN_ONE_OUT();
    addNumber(this, 0, tr("Lowest Velocity"), ParameterGUIKind::slider, 0.0, 0.0, 127.0);
    addNumber(this, 1, tr("Highest Velocity"), ParameterGUIKind::slider, 127.0, 0.0, 127.0);
    addNumber(this, 2, tr("Master Attenuation"), ParameterGUIKind::slider, 1.0, 0.0, 2.0, 0.01, 3);
}

void MIDIVelocityScaler::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == -1 || id == 0 || id == 1) {
        const int32_t lo = intOf(getParameter(0), 0, 127, 0);
        const int32_t hi = intOf(getParameter(1), 0, 127, 127);
        lowest_.store(std::min(lo, hi), std::memory_order_relaxed);
        span_.store(static_cast<float>(std::abs(hi - lo)), std::memory_order_relaxed);
    }
    if (id == -1 || id == 2)
        attenuation_.store(doubleOf(pick(this, id, p, 2), 0.0, 2.0, 1.0), std::memory_order_relaxed);
}

int32_t MIDIVelocityScaler::scale(uint8_t velocity, int32_t lowest, float span, double attenuation)
{
    const float x = static_cast<float>(velocity & 0x7F) * 0.007874016f * span + static_cast<float>(lowest);
    const double y = static_cast<double>(x) * attenuation;
    return std::clamp(saturatingCast<int32_t>(y), 0, 127);
}

void MIDIVelocityScaler::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    const int32_t lowest = lowest_.load(std::memory_order_relaxed);
    const float span = span_.load(std::memory_order_relaxed);
    const double attenuation = attenuation_.load(std::memory_order_relaxed);
    for (const MIDIEvent& e : midiInput(0)) {
        uint8_t& sent = sent_[e.channel()][e.data1 & 0x7F];
        uint8_t& silenced = silenced_[e.channel()][e.data1 & 0x7F];
        if (e.isNoteOn()) {
            const int32_t h = scale(e.data2, lowest, span, attenuation);
            uint8_t& count = h == 0 ? silenced : sent;
            if (count < 255)
                ++count;
            if (h == 0)
                continue;
            out.push_back(e);
            out.back().data2 = static_cast<uint8_t>(h);
        } else if (e.isNoteOff()) {
            if (sent > 0) {
                --sent;
            } else if (silenced > 0) {
                --silenced;
                continue;
            }
            out.push_back(e);
        } else {
            out.push_back(e);
        }
    }
}

}  // namespace taviro
