#pragma once
// Shared fixtures of the plug-in shell tests: a private home folder for the
// process, an instance built in-process with the default layout, a host
// interface that records what the engine tells the host, and helpers that
// load the built plug-in libraries.
#include "platform/vst2/HostedPlugin.h"
#include "plugin/engine/HostBlockRouter.h"
#include "plugin/engine/ModletInstance.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace taviro::test {

// Built with a sanitizer, which makes every call several times slower: the
// hammering tests make fewer calls on smaller layouts then.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

std::string pluginPath(const std::string& build);
std::string sourceDir();
std::string tempDir();

class RecordingHost : public PluginHostInterface {
public:
    void notifyParameterEdit(int index, float value) override { edits.push_back({index, value}); }
    void notifyParameterValue(int index, float value) override { values.push_back({index, value}); }
    void hostIdle() override
    {
        ++idleRequests;
        if (answerIdle)
            answerIdle();
    }
    void latencyChanged(double ms) override { latencies.push_back(ms); }
    void tailChanged(double ms) override { tails.push_back(ms); }
    std::vector<std::pair<int, float>> edits, values;
    std::vector<double> latencies, tails;
    int idleRequests = 0;
    // What the host does on an idle request (a host may give idle at once).
    std::function<void()> answerIdle;
};

// The whole of a file; empty when it cannot be read.
std::string readText(const std::string& path);
// The state chunk of a layout text, as the plug-in writes it: 8 bytes of
// header (the magic, the layout's length), then the layout compressed.
std::vector<uint8_t> layoutChunk(const std::string& text);
// The layout text a state chunk holds; empty when it holds none.
std::string chunkLayout(const void* data, size_t size);

// The "E:" lines holding `containing` in the log files the built plug-ins
// this process holds open have so far.
size_t pluginErrorLines(const std::string& containing);
// The same for lines of any kind ("I:", "E:").
size_t pluginLogLines(const std::string& kind, const std::string& containing);
// The "E:" lines, once there are more than `above` (a thread that processed
// audio hands its lines to the log's writer, which writes them a little
// later), or after limitMs.
size_t pluginErrorLines(const std::string& containing, size_t above, int limitMs);

// A layout of the host I/O module through `count` unity gains and back,
// both channels, and the host's input into a monitor, which hands what it
// saw to its window on each non-GUI idle pass: the host's input comes back
// as it was, and a rebuild lasts as long as the chain is.
std::string gainChainLayout(int count);

// A layout that passes the host's audio and MIDI straight through.
extern const char thruLayout[];

// The value of host parameter `index` in the layout of the plug-in's
// state (getChunk), as saved; NaN when the state holds none.
double hostParameterInState(vst2::HostedPlugin& plugin, int index);

// A layout whose host outputs both play a sine of `hz` at half scale,
// through `gains` unity gains (a rebuild lasts as long as the chain is):
// the engine's rate is heard in the tone's pitch.
std::string toneLayout(double hz, int gains);
// The frequency of a tone from its rising zero crossings, at `rate`.
double toneFrequency(const std::vector<float>& samples, double rate);

// An instance as the plug-in object makes it, with the default layout.
std::unique_ptr<ModletInstance> makeInstance(int rate = 44100, int block = 512, int channels = 2,
                                             PluginHostInterface* host = nullptr);

// A scripted host for the built plug-in libraries.
class ScriptedHost : public vst2::HostServices {
public:
    intptr_t hostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                          float opt) override;
    int version = 2400;
    int rate = 44100;
    int maxBlock = 512;
    int processLevel = 2;
    std::string product = "TestHost";
    std::string vendor = "Tests";
    bool sendTime = true;
    vst2::VstTimeInfo time{};
    long midiEventsReceived = 0;
    // With recordMidi, each MIDI event received: delta frames, status,
    // data 1 and 2 (recording allocates on the processing thread).
    bool recordMidi = false;
    std::vector<std::array<int, 4>> midiReceived;
    // Each automated value the plug-in told: index, value.
    std::vector<std::pair<int, float>> automation;
    int displayUpdates = 0;
    // The initial delay the plug-in reported at each I/O-changed call.
    std::vector<int32_t> delaysTold;
};

// Renders `input` (one channel, copied to every input) through a loaded
// plug-in in blocks taken from `blocks` in turn; returns output channel 0.
std::vector<float> render(vst2::HostedPlugin& plugin, const std::vector<float>& input, const std::vector<int>& blocks,
                          int channel = 0);

// What a host that compensates the latency a plug-in reports (as a DAW's
// bounce or a live track does) makes of the plug-in's output, block by
// block: with the latency read after each block, a longer one holds from
// the next block on (those frames are left out), a shorter one from this
// block (silence makes up for the frames the plug-in skipped).
class Compensation {
public:
    explicit Compensation(int latencyAtStart) : compensated_(latencyAtStart), toLeaveOut_(latencyAtStart) {}
    struct Block {
        int64_t silence = 0;  // frames of silence before the block's own
        int from = 0;         // the block's first frame that is heard
    };
    Block next(int frames, int latencyAfter);
    // A host that knew before the block that the delay grows to `latency`
    // (the engine's own timeline: the silence a hand-over starts with is
    // left out, from that block on).
    void knowAhead(int latency);

private:
    int compensated_;
    int64_t toLeaveOut_;
};

// render, as a compensating host hears it (Compensation, below): blocks
// from `first` in order, then from `then` in turn (or `first` again), the
// latency read from the plug-in after each block, silence fed after the
// input until all of it came out, and with idle an idle call after each
// block, each block taking its own length at 44.1 kHz. heard holds input.size() frames, lined up with the input;
// latencies the latency after each block that held input frames.
struct HeardRun {
    std::vector<float> heard;
    std::vector<int> latencies;
};
HeardRun renderHeard(vst2::HostedPlugin& plugin, const std::vector<float>& input, const std::vector<int>& first,
                     const std::vector<int>& then = {}, bool idle = false, int channel = 0);

// What the host gets back from an in-process instance over `frames`
// frames, fed in host blocks taken from `blocks` in turn and handed to the
// engine as the plug-in shell does: through the re-blocking adapter from
// the start (its engine block of delay) or, with direct (the host announced
// the engine block), straight while the host's blocks are whole engine
// blocks. Every host input plays `input` (silence beyond its end). With
// hostPlays the host's transport plays from the first frame at 120 beats
// per minute in 4/4 (flagged as changed once, at the start), told per host
// block as the shell tells it; otherwise it has none. The aligned streams
// and MIDI are what a compensating host makes of it (Compensation), one
// that knows of a hand-over's delay from its block on: the layout's own
// timeline.
struct HostTimedMIDI {
    int64_t frame;  // from the start of the run
    HostMIDIEvent event;
};
struct HostBlockRun {
    std::vector<float> left, right;  // host output channels 0 and 1, as they came
    // The latency after each block, and the first frame of each block
    // whose latency is shorter than the one before (a return to direct
    // processing) with the one before.
    std::vector<int> latencies;
    std::vector<std::pair<int64_t, int>> returns;
    std::vector<HostTimedMIDI> midi;
    std::vector<float> alignedLeft, alignedRight;
    std::vector<HostTimedMIDI> alignedMidi;
    // Frames of the aligned streams the compensation filled with silence.
    std::vector<std::pair<int64_t, int64_t>> filled;
    bool refused = false;     // the adapter refused a block
    int64_t handOver = 0;     // the first frame of the block that left direct processing (frames: never)
    int latency = 0;          // at the end
    // The delay of the first block's output.
    int startLatency = 0;
};
// midiIn: host MIDI, by frame from the start of the run (in order).
// control: the engine's block size changes, asked by the router.
// beforeBlock: called with each block's number before it runs.
HostBlockRun runHostBlocks(ModletInstance& inst, int64_t frames, const std::vector<int>& blocks,
                           bool hostPlays = false, const std::vector<float>& input = {}, bool direct = false,
                           const std::vector<HostTimedMIDI>& midiIn = {}, EngineBlockControl* control = nullptr,
                           const std::function<void(int64_t)>& beforeBlock = {});

// An engine whose block size changes when the router asks, on the
// processing thread, `after` blocks later (0: before the next block), as
// a rebuild landing whenever it does.
class InstanceBlockControl : public EngineBlockControl {
public:
    explicit InstanceBlockControl(ModletInstance& inst, int after = 0) : inst_(inst), after_(after) {}
    int engineBlock() const override;
    void requestEngineBlock(int frames) override;
    int requests = 0;
    mutable int rebuilds = 0;

private:
    ModletInstance& inst_;
    int after_;
    mutable int wanted_ = 0, waited_ = 0;
};

// Whether a frame of an aligned stream is one the compensation filled.
bool filledIn(const HostBlockRun& run, int64_t frame);

}  // namespace taviro::test
