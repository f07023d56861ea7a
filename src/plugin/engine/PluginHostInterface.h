#pragma once
// What the engine and the plug-in object share: the record of one MIDI
// message exchanged with the host, the plug-in as the engine talks back to
// it, and the one-engine-block callback of the re-blocking adapter.
#include "core/Sync.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace taviro {

struct HostMIDIEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    // 0 from the host; towards the host the host device's MIDI input index.
    uint8_t data3 = 0;
    int32_t deltaFrames = 0;
    float detune = 0.0f;
};

inline bool isNoteOff(const HostMIDIEvent& e)
{
    const unsigned kind = e.status & 0xF0u;
    return kind == 0x80u || (kind == 0x90u && e.data2 == 0);
}

// A list kept at the room it was made with (never grown on the audio
// thread) that an event finds full: a note-off takes the place of the
// earliest event of another kind, as a note left on would sound to the end.
// True when `e` was kept so; either way one event is lost. isNoteOff tells
// the list's kind of event. Any thread; no allocation.
template <class Event, class IsNoteOff>
bool noteOffTakesPlace(std::vector<Event>& list, const Event& e, IsNoteOff&& isNoteOff)
{
    if (!isNoteOff(e))
        return false;
    const auto other = std::find_if(list.begin(), list.end(), [&](const Event& w) { return !isNoteOff(w); });
    if (other == list.end())
        return false;
    list.erase(other);
    list.push_back(e);
    return true;
}

// Events that waited through blocks that did not run them (blocks a host
// call kept out, left for a rebuild, held by the re-blocking), handed to
// the next block at frame `first`: in their order, at that frame, but a
// note-off whose note-on waited with it comes a frame after it, so a note
// that began and ended meanwhile keeps a length, up to the block's frame
// `last` (where the rest stay, in order). Returns the frame after the last
// one laid out (`first` when none): the block's own events go no earlier.
// Any thread; no allocation.
inline int32_t layOutWaitingMidi(HostMIDIEvent* events, size_t count, int32_t first = 0,
                                 int32_t last = std::numeric_limits<int32_t>::max())
{
    if (count == 0)
        return first;
    uint64_t onHere[16 * 128 / 64] = {};
    int32_t frame = first;
    for (size_t i = 0; i < count; ++i) {
        HostMIDIEvent& e = events[i];
        const unsigned kind = e.status & 0xF0u;
        const unsigned key = (e.status & 0x0Fu) * 128u + (e.data1 & 0x7Fu);
        const uint64_t bit = uint64_t{1} << (key % 64);
        const bool off = kind == 0x80u || (kind == 0x90u && e.data2 == 0);
        if (off && (onHere[key / 64] & bit) != 0 && frame < last) {
            ++frame;
            for (uint64_t& w : onHere)
                w = 0;
        } else if (kind == 0x90u) {
            onHere[key / 64] |= bit;
        }
        e.deltaFrames = frame;
    }
    return frame < last ? frame + 1 : last;
}

// The block's own events after those layOutWaitingMidi laid out (from
// its result, `floor`), called once per event, in order: none before the
// floor, none before one placed ahead of it, and one at a later frame than
// the event before it still a frame after that one (up to the block's
// frame `last`), so none of its notes loses its length. Made without a
// floor (no event waited), it changes nothing.
class AfterWaiting {
public:
    AfterWaiting() = default;
    AfterWaiting(int32_t floor, int32_t last) : active_(true), floor_(floor), last_(last), placed_(floor - 1) {}
    int32_t operator()(int32_t frame)
    {
        if (!active_)
            return frame;
        int32_t at = frame;
        if (frame < floor_ || frame <= placed_)
            at = std::min(last_, frame > before_ ? std::max(floor_, placed_ + 1) : std::max(floor_, placed_));
        placed_ = std::max(placed_, at);
        before_ = frame;
        return at;
    }

private:
    bool active_ = false;
    int32_t floor_ = 0, last_ = 0, placed_ = 0;
    int32_t before_ = std::numeric_limits<int32_t>::min();
};

// The plug-in object as the engine sees it. Every operation may be called
// on the audio thread.
class PluginHostInterface {
public:
    virtual ~PluginHostInterface() = default;
    // A complete user edit of a host parameter (begin, value, end).
    virtual void notifyParameterEdit(int index, float value) = 0;
    // Automation without an edit gesture: the value of a layout just
    // opened (told for every host parameter, then hostValuesOpened), which
    // the host is to hear of where it is not the one it has.
    virtual void notifyParameterValue(int index, float value) = 0;
    virtual void hostValuesOpened() {}
    virtual void hostIdle() = 0;
    virtual void latencyChanged(double milliseconds) = 0;
    virtual void tailChanged(double milliseconds) = 0;
    // The engine took a rate the host set while it processed (its delay in
    // frames may be another now). Off the audio thread, holding the
    // structure.
    virtual void rateTaken(int rate) { (void)rate; }
};

// One engine block. Audio thread. Buffers hold `frames` samples and are
// 16-byte aligned.
class SlaveAdapterListener {
public:
    virtual ~SlaveAdapterListener() = default;
    virtual void process(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                         std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync) = 0;
    // As process, for a block of which only the first realFrames came from
    // the host (the rest is silence made up to the block): what records its
    // input leaves the rest out.
    virtual void processPadded(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                               std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync, int realFrames)
    {
        (void)realFrames;
        process(inputs, outputs, frames, midiIn, midiOut, sync);
    }
    // Right after process: the engine left that block untouched, stopped
    // for a rebuild of its own or running another block size already (its
    // host MIDI waits for the next block that runs). Its frames may be given
    // again once it runs.
    virtual bool leftForRebuild() const { return false; }
    virtual void afterProcess() {}
};

}  // namespace taviro
