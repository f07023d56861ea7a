#include "media/MIDINoteMonitor.h"

namespace taviro {

MIDINoteMonitor::MIDINoteMonitor(uint32_t channelCount) : open_(channelCount) {}

void MIDINoteMonitor::trackEvent(const MIDIEvent& event)
{
    if (open_.empty())
        return;
    const uint8_t type = event.status & 0xF0;
    if (type != 0x80 && type != 0x90)
        return;
    const size_t channel = open_.size() == 1 ? 0 : (event.status & 0x0F);
    if (channel >= open_.size())
        return;
    const std::pair<uint8_t, float> key{static_cast<uint8_t>(event.data1 & 0x7F), event.detune};
    if (type == 0x90 && event.data2 > 0)
        open_[channel].insert(key);
    else
        open_[channel].erase(key);
}

void MIDINoteMonitor::closeNotes(std::vector<MIDIEvent>& out, int32_t sampleOffset, uint32_t channel)
{
    if (channel >= open_.size())
        return;
    for (const auto& [note, detune] : open_[channel]) {
        MIDIEvent e;
        e.status = static_cast<uint8_t>(0x90 | (channel & 0x0F));
        e.data1 = note;
        e.data2 = 0;
        e.detune = detune;
        e.sampleOffset = sampleOffset;
        out.push_back(e);
    }
    open_[channel].clear();
}

}  // namespace taviro
