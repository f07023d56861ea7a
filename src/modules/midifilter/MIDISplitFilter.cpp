#include "modules/midifilter/MIDISplitFilter.h"

#include "modules/midifilter/MIDIFilterSupport.h"

namespace taviro {

MIDISplitFilter::MIDISplitFilter(const char* typeId, const char* displayName, uint32_t sampleInputs,
                                 bool notesFollowNoteOn)
    : notesFollowNoteOn_(notesFollowNoteOn)
{
    setTypeId(typeId);
    assignName(displayName);
    mutablePortCounts().sampleIn = sampleInputs;
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 2;
}

void MIDISplitFilter::nameChannels() { midifilter::nameFilterOutputs(outputChannels_); }

void MIDISplitFilter::process()
{
    std::vector<MIDIEvent>& toFiltered = midiOutput(filtered);
    std::vector<MIDIEvent>& toRejected = midiOutput(rejected);
    for (const MIDIEvent& e : midiInput(0)) {
        uint32_t out = choose(e);
        if (notesFollowNoteOn_)
            out = notes_.route(e, out);
        if (out == filtered)
            toFiltered.push_back(e);
        else if (out == rejected)
            toRejected.push_back(e);
    }
}

}  // namespace taviro
