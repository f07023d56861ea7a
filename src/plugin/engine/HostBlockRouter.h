#pragma once
// How a host block reaches the engine. While the host hands over whole
// engine blocks they run as they come (direct: no delay; a block of several
// engine blocks is cut into them). The first host block that is not a whole
// number of engine blocks hands processing to the re-blocking adapter for
// good: from that block on the engine gets the host's frames, MIDI and
// transport through it, one engine block late. No frame is lost and the
// layout is never fed silence in place of audio; the engine's transport
// goes on from where direct processing left it, with no change flagged for
// the hand-over. The hand-over is logged once, and the caller tells the
// host of the latency it adds. A host block longer than the adapter was
// made for reaches it in pieces of that size, each with its own transport
// and MIDI. Everything is allocated by the constructor.
#include "plugin/engine/PluginHostInterface.h"

#include <atomic>
#include <vector>

namespace taviro {

class SlaveAdapter;

class HostBlockRouter {
public:
    // GUI thread. The adapter and the engine outlive the router; `owner`
    // names the instance in the log and `prefix` the host's transport
    // checks. direct false: through the adapter from the start.
    HostBlockRouter(SlaveAdapter& adapter, SlaveAdapterListener& engine, int inputs, int outputs, bool direct,
                    const void* owner, const char* prefix);

    // Audio thread: one host block of any length (0 does nothing).
    // hostSync is the host's transport at its first frame, checked piece by
    // piece when timeInfo is set; midiIn's offsets count from that frame
    // (later ones go to the last piece); the engine's MIDI is appended to
    // midiOut with offsets in the host block. Null channel pointers are
    // read as silence and skipped.
    struct Outcome {
        bool handedOver = false;  // this block handed processing to the adapter
        bool refused = false;     // the adapter refused a piece (silence)
    };
    Outcome process(float** inputs, float** outputs, int frames, const std::vector<HostMIDIEvent>& midiIn,
                 const SyncInfo& hostSync, bool timeInfo, double sampleRate, std::vector<HostMIDIEvent>& midiOut);

    // Any thread.
    bool direct() const { return direct_.load(std::memory_order_relaxed); }
    // Frames the output lags behind the input: none while direct, the
    // adapter's engine block after.
    int latency() const { return direct() ? 0 : engineBlock_; }

private:
    void pieceTransport(const SyncInfo& hostSync, int start, int frames, bool timeInfo, double sampleRate);
    void pieceMidi(const std::vector<HostMIDIEvent>& midiIn, int start, int frames, bool last);

    SlaveAdapter& adapter_;
    SlaveAdapterListener& engine_;
    const int engineBlock_;
    const int adapterBlock_;
    std::atomic<bool> direct_;
    const void* owner_;
    const char* prefix_;
    std::vector<float*> pieceInputs_, pieceOutputs_;
    std::vector<HostMIDIEvent> pieceMidiIn_;
    SyncInfo pieceSync_;
};

}  // namespace taviro
