#include "core/ModletTypes.h"

#include <atomic>

namespace taviro {

namespace {

void setRelaxed(uint8_t& field) { std::atomic_ref<uint8_t>(field).store(1, std::memory_order_relaxed); }

}  // namespace

void markMIDIChannelsUsed(MIDIChannelActivity& a, const MIDIEvent* first, const MIDIEvent* last)
{
    for (const MIDIEvent* e = first; e != last; ++e)
        setRelaxed(a.channelUsed[(e->status >= 0x80 && e->status <= 0xEF) ? (e->status & 0x0F) : 0]);
    setRelaxed(a.updated);
}

bool takeMIDIChannelsUsed(MIDIChannelActivity& a, bool out[16])
{
    std::atomic_ref<uint8_t> updated(a.updated);
    if (updated.load(std::memory_order_relaxed) == 0)
        return false;
    for (int c = 0; c < 16; ++c) {
        std::atomic_ref<uint8_t> flag(a.channelUsed[c]);
        out[c] = flag.load(std::memory_order_relaxed) != 0;
        flag.store(0, std::memory_order_relaxed);
    }
    updated.store(0, std::memory_order_relaxed);
    return true;
}

}  // namespace taviro
