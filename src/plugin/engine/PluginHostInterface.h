#pragma once
// What the engine and the plug-in object share: the record of one MIDI
// message exchanged with the host, the plug-in as the engine talks back to
// it, and the one-engine-block callback of the re-blocking adapter.
#include "core/Sync.h"

#include <cstdint>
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

// The plug-in object as the engine sees it. Every operation may be called
// on the audio thread.
class PluginHostInterface {
public:
    virtual ~PluginHostInterface() = default;
    // A complete user edit of a host parameter (begin, value, end).
    virtual void notifyParameterEdit(int index, float value) = 0;
    // Automation without an edit gesture.
    virtual void notifyParameterValue(int index, float value) = 0;
    virtual void hostIdle() = 0;
    virtual void latencyChanged(double milliseconds) = 0;
    virtual void tailChanged(double milliseconds) = 0;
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
