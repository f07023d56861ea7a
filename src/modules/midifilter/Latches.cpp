#include "modules/midifilter/Latches.h"

#include "modules/midifilter/MIDIFilterSupport.h"

#include <cstdio>

namespace taviro {

using namespace midifilter;

MIDICCSplitter::MIDICCSplitter()
{
    setTypeId("com.taviro.MIDICCSplitter");
    assignName("CC Splitter");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 128;
}

void MIDICCSplitter::nameChannels()
{
    char text[16];
    for (size_t i = 0; i < outputChannels_.size() && i < 128; ++i) {
        std::snprintf(text, sizeof text, " CC#%3d", static_cast<int>(i));
        outputChannels_[i].name = text;
    }
}

void MIDICCSplitter::process()
{
    for (const MIDIEvent& e : midiInput(0))
        if (e.type() == 0xB0)
            midiOutput(e.data1 & 0x7F).push_back(e);
}

MIDICCLatch::MIDICCLatch()
{
    setTypeId("com.taviro.MIDICCLatch");
    assignName("CC Latch");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    setFlags(ModletFlags::defaults & ~(ModletFlags::randomize | ModletFlags::presets));
    if (Parameter* reset = addBool(this, 0, tr("Reset all CCs"), false, ParameterGUIKind::button)) {
        reset->setSaveable(false);
        reset->setStrictTrue(true);
    }
}

void MIDICCLatch::prepare()
{
    for (bool& l : latched_)
        l = false;
}

void MIDICCLatch::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == 0 && boolOf(p, false))
        resetPending_.store(true, std::memory_order_release);
}

void MIDICCLatch::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    if (resetPending_.exchange(false, std::memory_order_acquire)) {
        for (uint8_t c = 0; c < 128; ++c) {
            if (!latched_[c])
                continue;
            out.push_back(freshEvent(0xB0, c, 0, 0));
            latched_[c] = false;
        }
    }
    for (const MIDIEvent& e : midiInput(0)) {
        if (e.type() != 0xB0 || e.data2 != 127 || e.data1 > 127)
            continue;
        bool& latched = latched_[e.data1];
        out.push_back(e);
        out.back().data2 = latched ? 0 : 127;
        latched = !latched;
    }
}

MIDINoteLatch::MIDINoteLatch()
{
    setTypeId("com.taviro.MIDINoteLatch");
    assignName("Note Latch");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    setGUIType(2);
    setFlags(ModletFlags::defaults & ~(ModletFlags::randomize | ModletFlags::presets));
}

void MIDINoteLatch::prepare()
{
    for (int n = 0; n < 128; ++n) {
        latched_[n] = false;
        latchChannel_[n] = 0;
    }
}

void MIDINoteLatch::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : midiInput(0)) {
        if (e.type() == 0xB0) {
            if (e.data1 != 123)
                continue;
            for (uint8_t n = 0; n < 128; ++n) {
                if (!latched_[n])
                    continue;
                out.push_back(freshEvent(static_cast<uint8_t>(0x90 | latchChannel_[n]), n, 0, e.sampleOffset));
                latched_[n] = false;
                latchChannel_[n] = 0;
            }
            continue;
        }
        if (!e.isNoteOn() || e.data1 > 127)
            continue;
        const uint8_t n = e.data1;
        out.push_back(e);
        MIDIEvent& copy = out.back();
        if (!latched_[n]) {
            latched_[n] = true;
            latchChannel_[n] = e.channel();
        } else {
            // The stop goes where the note sounds.
            copy.status = static_cast<uint8_t>(0x90 | latchChannel_[n]);
            copy.data2 = 0;
            latched_[n] = false;
            latchChannel_[n] = 0;
        }
    }
}

}  // namespace taviro
