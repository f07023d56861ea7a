#pragma once
// Shared fixtures of the plug-in shell tests: a private home folder for the
// process, an instance built in-process with the default layout, a host
// interface that records what the engine tells the host, and helpers that
// load the built plug-in libraries.
#include "platform/vst2/HostedPlugin.h"
#include "plugin/engine/ModletInstance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace taviro::test {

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
// The same, once there are more than `above` (a thread that processed
// audio hands its lines to the log's writer, which writes them a little
// later), or after limitMs.
size_t pluginErrorLines(const std::string& containing, size_t above, int limitMs);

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
    std::vector<std::pair<int, float>> automation;
    // The initial delay the plug-in reported at each I/O-changed call.
    std::vector<int32_t> delaysTold;
};

// Renders `input` (one channel, copied to every input) through a loaded
// plug-in in blocks taken from `blocks` in turn; returns output channel 0.
std::vector<float> render(vst2::HostedPlugin& plugin, const std::vector<float>& input, const std::vector<int>& blocks,
                          int channel = 0);

// What the host gets back from an in-process instance over `frames`
// frames, fed in host blocks taken from `blocks` in turn and handed to the
// engine as the plug-in shell does: through the re-blocking adapter (one
// engine block of delay) or, with direct (the host announced the engine
// block), straight until a host block is not a whole number of engine
// blocks and through the adapter from there. Every host input plays
// `input` (silence beyond its end). With hostPlays the host's transport
// plays from the first frame at 120 beats per minute in 4/4 (flagged as
// changed once, at the start), told per host block as the shell tells it;
// otherwise it has none.
struct HostTimedMIDI {
    int64_t frame;  // from the start of the run
    HostMIDIEvent event;
};
struct HostBlockRun {
    std::vector<float> left, right;  // host output channels 0 and 1
    std::vector<HostTimedMIDI> midi;
    bool refused = false;     // the adapter refused a block
    int64_t handOver = 0;     // the frame from which the adapter played (frames: never)
    int latency = 0;          // the adapter's engine block from handOver on
};
HostBlockRun runHostBlocks(ModletInstance& inst, int64_t frames, const std::vector<int>& blocks,
                           bool hostPlays = false, const std::vector<float>& input = {}, bool direct = false);

// The first frame of the first host block, of `blocks` taken in turn over
// `frames` frames, that is not a whole number of engine blocks: where the
// plug-in's adapter takes over from direct processing (frames: never).
int64_t handOverFrame(const std::vector<int>& blocks, int64_t frames, int engine);

// What a host heard, put back on the layout's own timeline: the frames up
// to handOver as they came, then those from `latency` frames later (the
// adapter's first engine block of output, silence, taken out). The frames
// taken out are checked to be silence.
std::vector<float> withoutHandOver(const std::vector<float>& heard, int64_t handOver, int latency);

}  // namespace taviro::test
