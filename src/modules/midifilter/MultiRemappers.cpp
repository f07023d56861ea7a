#include "modules/midifilter/MultiRemappers.h"

#include "core/NoteTables.h"
#include "modules/midifilter/MIDIFilterSupport.h"
#include "parameters/MIDICCSource.h"

#include <cstdio>

namespace taviro {

using namespace midifilter;

namespace {

template <class F>
std::vector<std::string> texts(int count, F&& format)
{
    std::vector<std::string> out;
    char text[96];
    for (int i = 0; i < count; ++i) {
        format(text, sizeof text, i);
        out.emplace_back(text);
    }
    return out;
}

}  // namespace

MIDITableRemapper::MIDITableRemapper(const char* typeId, const char* displayName, uint32_t entries, Field field,
                                     uint8_t kindMask, uint8_t kind)
    : entries_(entries > 128 ? 128 : entries), field_(field), kindMask_(kindMask), kind_(kind)
{
    setTypeId(typeId);
    assignName(displayName);
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    for (size_t i = 0; i < table_.size(); ++i)
        table_[i].store(static_cast<uint8_t>(i < entries_ ? i : 0), std::memory_order_relaxed);
}

void MIDITableRemapper::addEntries(const std::vector<std::string>& entryNames, const std::vector<std::string>& choices,
                                   const char* listName)
{
    for (uint32_t i = 0; i < entries_ && i < entryNames.size(); ++i)
        addChoice(this, static_cast<int32_t>(i), entryNames[i], static_cast<double>(i), choices, listName);
}

void MIDITableRemapper::addOctaveLink()
{
    addBool(this, 128, tr("Relative Octave Link"), false);
    hasOctaveLink_ = true;
}

void MIDITableRemapper::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    const int32_t top = static_cast<int32_t>(entries_) - 1;
    if (id == -1) {
        for (uint32_t i = 0; i < entries_; ++i)
            table_[i].store(static_cast<uint8_t>(intOf(getParameter(static_cast<int>(i)), 0, top, static_cast<int32_t>(i))),
                            std::memory_order_relaxed);
        if (hasOctaveLink_)
            octaveLink_.store(boolOf(getParameter(128), false), std::memory_order_relaxed);
    } else if (id >= 0 && id <= top && p) {
        const int32_t v = intOf(p, 0, top, id);
        table_[static_cast<size_t>(id)].store(static_cast<uint8_t>(v), std::memory_order_relaxed);
        if (hasOctaveLink_ && octaveLink_.load(std::memory_order_relaxed) && !linking_)
            linkOctaves(id, v);
    } else if (hasOctaveLink_ && id == 128 && p) {
        octaveLink_.store(boolOf(p, false), std::memory_order_relaxed);
    }
}

void MIDITableRemapper::linkOctaves(int entry, int32_t value)
{
    linking_ = true;
    auto set = [this](int n, int32_t t) {
        if (t < 0 || t > 127)
            return;
        Parameter* q = getParameter(n);
        if (!q)
            return;
        setParameter(q, static_cast<int>(t));
        fireParameterUpdate(q, true);
    };
    for (int k = 1; entry - 12 * k >= 0; ++k)
        set(entry - 12 * k, value - 12 * k);
    for (int k = 1; entry + 12 * k <= 127; ++k)
        set(entry + 12 * k, value + 12 * k);
    linking_ = false;
}

void MIDITableRemapper::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        MIDIEvent copy = e;
        if (field_ == Field::channel) {
            copy.status = static_cast<uint8_t>((e.status & 0xF0) | (target(e.status & 0x0F) & 0x0F));
        } else if ((e.status & kindMask_) == kind_ && e.data1 < entries_) {
            copy.data1 = target(e.data1);
        }
        notes_.follow(e, copy);
        out.push_back(copy);
    }
}

MIDIAftertouchRemapperMulti::MIDIAftertouchRemapperMulti()
    : MIDITableRemapper("com.taviro.MIDIAftertouchRemapperMulti", "Multi Aftertouch Remapper", 128, Field::data1, 0xF0,
                        0xA0)
{
    auto choices = texts(128, [](char* t, size_t n, int j) { std::snprintf(t, n, "%s Aftertouch: %3d", noteNames()[j], j); });
    addEntries(choices, choices, "MIDIAftertouchs");
    addOctaveLink();
}

MIDICCRemapperMulti::MIDICCRemapperMulti()
    : MIDITableRemapper("com.taviro.MIDICCRemapperMulti", "Multi CC Remapper", 128, Field::data1, 0xF0, 0xB0)
{
    addEntries(texts(128, [](char* t, size_t n, int i) { std::snprintf(t, n, " CC#%3d", i); }),
               texts(128, [](char* t, size_t n, int j) { std::snprintf(t, n, " CC#%3d : %s", j, midiControllerNames[j]); }),
               "MIDICCs");
}

MIDIChannelPressureRemapperMulti::MIDIChannelPressureRemapperMulti()
    : MIDITableRemapper("com.taviro.MIDIChannelPressureRemapperMulti", "Multi Channel Pressure Remapper", 16,
                        Field::data1, 0xF0, 0xD0)
{
    auto choices = texts(16, [](char* t, size_t n, int j) { std::snprintf(t, n, "Channel Pressure:%2d", j + 1); });
    addEntries(choices, choices, "MIDIChannelPressures");
}

MIDIChannelRemapperMulti::MIDIChannelRemapperMulti()
    : MIDITableRemapper("com.taviro.MIDIChannelRemapperMulti", "Multi Channel Remapper", 16, Field::channel, 0, 0)
{
    auto choices = texts(16, [](char* t, size_t n, int j) { std::snprintf(t, n, "Channel:%2d", j + 1); });
    addEntries(choices, choices, "MIDIChannels");
}

MIDINoteRemapperMulti::MIDINoteRemapperMulti()
    : MIDITableRemapper("com.taviro.MIDINoteRemapperMulti", "Multi Note Remapper", 128, Field::data1, 0xE0, 0x80)
{
    auto names = texts(128, [](char* t, size_t n, int i) { std::snprintf(t, n, "%s Note:%3d", noteNames()[i], i); });
    addEntries(names, names, "MIDINotes");
    addOctaveLink();
}

MIDIPCRemapperMulti::MIDIPCRemapperMulti()
    : MIDITableRemapper("com.taviro.MIDIPCRemapperMulti", "Multi PC Remapper", 128, Field::data1, 0xF0, 0xC0)
{
    addEntries(texts(128, [](char* t, size_t n, int i) { std::snprintf(t, n, " Program Change # %3d", i); }),
               texts(128, [](char* t, size_t n, int j) { std::snprintf(t, n, " Program Change #%3d", j); }), "MIDIPCs");
}

}  // namespace taviro
