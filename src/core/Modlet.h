#pragma once
// The base class of every processing module.
//
// A module has a process-wide unique name (kept in a registry shared by
// every instance of the process), a display name, a type identifier,
// capability flags and eight built-in parameters. Its ports come in four
// kinds (sample, MIDI, magnitude, frequency) and are built from the port
// counts and the processing settings by init/setDSPInfo. Once per block the
// module is pulled from its outputs: it pulls its producers (each at most
// once per cycle), merges fan-in, runs the mute/bypass fade machine and its
// own process(), and hands the requested output over.
//
// Threads: structure (creation, linking, renaming, destruction, presets,
// windows) on the GUI thread under the instance's graph mutex where the
// graph changes; pullProcess/process/pullSample on the audio thread.
#include "base/DenseHeap.h"
#include "base/InlineVector.h"
#include "core/CoreServices.h"
#include "core/ModletContext.h"
#include "core/ModletTypes.h"
#include "core/ParameterSource.h"
#include "core/Sync.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace taviro {

class DSPInfo;
class ModletGroup;

namespace detail {

// One step of a module's pull, precomputed from a connection and the ports
// whenever either changes (never per block). Modlet::rebuildPullPlan makes
// it on the GUI thread under the graph lock; after that port and
// portsGeneration belong to the audio thread, which brings them up to date
// when the producer rebuilt its ports since. Other threads read only the
// rest (a flat schedule finds the port from the connection, and whether the
// link is current from Modlet::planPortsGenerations_).
struct PullLink {
    Modlet* producer = nullptr;
    const ChannelInfo* port = nullptr;  // the producer's output, valid while portsGeneration matches
    const float** target = nullptr;     // own input pointer of a sample input
    uint32_t portsGeneration = 0;
    uint32_t connection = 0;  // index into connections_ (indexMask) and the flags below
    // A sample input with several links.
    static constexpr uint32_t fanInFlag = 0x80000000u;
    // A sample input with this one link, from a sample output of a module
    // that pulls through its plan: once the producer has run in the cycle,
    // its block goes over without a call (Modlet::takeRunLinks).
    static constexpr uint32_t plainFlag = 0x40000000u;
    static constexpr uint32_t indexMask = ~(fanInFlag | plainFlag);
};

// Where a fan-in sample link sums: the port's own block and its mark.
struct FanInTarget {
    float* own = nullptr;
    int32_t* accumulated = nullptr;
};

// A plain sample link of a module in lockstep, copied out of its plan with
// what the hand-over reads, so that the block goes over without a call. A
// MIDI link has `midi` set instead of target: the producer is pulled for
// `port` and its events go to that input list.
struct LockstepLink {
    Modlet* producer = nullptr;
    const float** target = nullptr;
    uint32_t kindIndex = 0;
    uint32_t portsGeneration = 0;
    // While portsGeneration holds: where the producer keeps the block
    // pointer, or for a MIDI link its output list (null when the port is
    // not one of its MIDI outputs).
    const void* source = nullptr;
    const ChannelInfo* port = nullptr;
    std::vector<MIDIEvent>* midi = nullptr;
};
// The first plan links of a module that may be taken so.
inline constexpr uint32_t lockstepDirectLinks = 4;

// Counts of a module's ports (set by constructors before init).
struct PortCounts {
    uint32_t sampleIn = 0, sampleOut = 0, midiIn = 0, midiOut = 0;
    uint32_t frequencyIn = 0, frequencyOut = 0, magnitudeIn = 0, magnitudeOut = 0;
};

// The state every pull reads and writes. The two cores are bases placed
// right after the primary base (32 bytes) and modules are aligned to cache
// lines, so that a block touches the first four lines of a module, the
// first of them holding its virtual table pointer, what decides whether to
// run and what every run writes, the fourth the sample port pointers of up
// to two inputs and two outputs; line 2 holds the general pull's plan, the
// fade position and the port counts, which a flat schedule's steady step
// itself never reads. Audio thread, except where noted.
struct PullCore {
    // What decides whether to run.
    uint64_t lastCycle_ = 0x7FFFFFFFFFFFFFFFull;
    std::atomic<int> busy_{0};
    // Zero only while the module may take a flat schedule's steady step:
    // enabled, prepared, Processing with no fade from another state, not
    // metered. Every write that may end that adds one; only the audio
    // thread sets it back to zero, after it has read the fields again.
    // Next to busy_, so that a run kernel reads both in one word.
    std::atomic<uint32_t> steadyHold_{1};
    // Written by every run, the steady steps' too, which then write no
    // other field of line 1.
    uint64_t currentCycle_ = 0x7FFFFFFFFFFFFFFFull;
    std::atomic<int32_t> fadeToState_{0};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> metering_{false};
    // What the block needs besides the plain links: bit 0 a sample input with
    // several connections, bit 1 MIDI inputs, bit 2 MIDI outputs.
    uint8_t pullNeeds_ = 0;
    // Sample outputs (bit k for output k) that write into a block a flat
    // schedule lends for this block instead of the module's own.
    uint8_t lentOutputs_ = 0;
    // The plan and the hand-over (made on the GUI thread under the graph lock).
    PullLink inlinePlan_[1];  // most modules have a single connection
    float* const* sampleOuts_ = nullptr;  // sampleOutputs_.data()
    uint32_t sampleOutCount_ = 0;
    uint32_t portsGeneration_ = 1;  // changes whenever the port descriptors are rebuilt
    // The mode machine's (a settled module's steady step reads none of them).
    std::atomic<int32_t> processingMode_{0};
    std::atomic<int32_t> fadeFromState_{0};
    std::atomic<bool> useFades_{true};
    bool muteClearPending_ = false;
    uint32_t planCount_ = 0;
    PullLink* plan_ = inlinePlan_;
    const float** magnitudeScratchFrames_ = nullptr;  // magnitudeScratch_.data()
    const float** frequencyScratchFrames_ = nullptr;  // frequencyScratch_.data()
    std::atomic<uint32_t> fadePosition_{0};
    PortCounts counts_;
};
// With the primary base's 32 bytes: PullCore's first 32 in line 0, PortCore
// from line 3.
static_assert(offsetof(PullCore, lentOutputs_) < 32 && offsetof(PullCore, fadeToState_) < 32 &&
              offsetof(PullCore, inlinePlan_) == 32);
static_assert(offsetof(PullCore, busy_) % 8 == 0 && offsetof(PullCore, steadyHold_) == offsetof(PullCore, busy_) + 4 &&
              sizeof(std::atomic<int>) == 4 && sizeof(std::atomic<uint32_t>) == 4 &&
              std::endian::native == std::endian::little);
static_assert(sizeof(PullCore) > 0x80 && sizeof(PullCore) <= 0xa0);

// How many sample inputs and outputs keep their block pointers inside the
// module (beyond that they are on the heap): the usual stereo pair.
inline constexpr size_t inlineSamplePorts = 2;

// The buffers a typical process() reaches first: the DSP settings and both
// block pointer lists (a pull and a flat schedule write them every block)
// with their elements, in one line.
struct alignas(64) PortCore {
    DSPInfo* dspInfo_ = nullptr;
    InlineVector<float*, inlineSamplePorts> sampleOutputs_;
    InlineVector<const float*, inlineSamplePorts> sampleInputPointers_;  // a SampleInputPointerList
    // A few bytes of a module's own state that its steady block reads, kept
    // in this line, which the block reads anyway: a long chain of steady
    // steps has no line to spare.
    float steadyFactor_ = 0.0f;
    uint8_t steadyBits_[2] = {0, 0};
    std::vector<std::vector<MIDIEvent>> midiInputs_, midiOutputs_;
};
static_assert(offsetof(PortCore, steadyBits_) + sizeof(PortCore::steadyBits_) <= 64);

}  // namespace detail

// A module's list of sample input block pointers (what a group hands over).
using SampleInputPointerList = InlineVector<const float*, detail::inlineSamplePorts>;

// What a module tells the modules it feeds of output blocks that it left
// as they were (modules/HeldOutputs.h keeps it). Audio thread.
class HeldStamp {
public:
    // The cycle right after the last block that ran with the blocks kept.
    uint64_t next() const { return next_; }
    // The first output block kept, nullptr while none is.
    const float* first() const { return first_; }
    // Changes whenever a block may leave other bits in them: while it stays,
    // every block that ran kept found them held.
    uint32_t epoch() const { return epoch_; }

protected:
    uint64_t next_ = 0;
    const float* first_ = nullptr;
    uint32_t epoch_ = 0;
};

// A module's presets taken out whole while a load replaces them (see
// Modlet::takePresets); owns the records until they are put back.
struct PresetsAside {
    PresetsAside() = default;
    PresetsAside(PresetsAside&& other) noexcept { *this = std::move(other); }
    PresetsAside& operator=(PresetsAside&& other) noexcept;
    PresetsAside(const PresetsAside&) = delete;
    PresetsAside& operator=(const PresetsAside&) = delete;
    ~PresetsAside();

    std::vector<PresetRecord*> records;
    int current = -1;
    // The preset number as the presets left it.
    bool numberPublished = false;
    bool numberAutomatable = false;
    bool numberRegistered = false;
};

// Aligned to a cache line so that the pull state of a module always spans
// the same few lines.
class alignas(64) Modlet : public SyncListener,
                           private detail::PullCore,
                           protected detail::PortCore,
                           public ParameterSource,
                           public OSCCallback {
public:
    Modlet();
    ~Modlet() override;

    // Modules lie close together (base/DenseHeap.h): a long schedule reads
    // a few lines of each of them in every block. The unsized forms are the
    // ones a new-expression calls when a constructor throws.
    static void* operator new(std::size_t bytes) { return denseheap::allocate(bytes); }
    static void* operator new(std::size_t bytes, std::align_val_t align)
    {
        return align <= denseHeapAlignment ? denseheap::allocate(bytes) : ::operator new(bytes, align);
    }
    static void operator delete(void* block) noexcept { denseheap::release(block); }
    static void operator delete(void* block, std::align_val_t align) noexcept
    {
        if (align <= denseHeapAlignment)
            denseheap::release(block);
        else
            ::operator delete(block, align);
    }

    // ---- identity ----
    static Modlet* findModlet(const std::string& uniqueName);
    // Appends the unique names of every registered module, in name order.
    static void getRegisteredNames(std::vector<std::string>& out);
    static void generateUniqueName(std::string& out);
    virtual void setUniqueName(const std::string& name);
    virtual std::string getUniqueName() const { return uniqueName_; }
    const std::string& uniqueName() const { return uniqueName_; }
    const std::string& getTypeId() const { return typeId_; }
    std::string getSourceName() const override { return getUniqueName(); }
    Modlet* asModlet() override { return this; }
    const std::string& getDeviceName() const { return deviceName_; }
    void setDeviceName(const std::string& name) { deviceName_ = name; }

    // The NamedObject setter behaves as setDisplayName.
    void setName(const std::string& name) override;
    // Posts event 9; the name changes through applyDisplayName on the GUI thread.
    virtual void setDisplayName(const std::string& name);
    virtual void applyDisplayName(const std::string& name);
    // GUI thread: a rename rewrites it there, so a block (and any other
    // thread) names the module by uniqueName(), which stays while the
    // module runs.
    const std::string& getDisplayName() const { return NamedObject::getName(); }
    // The name of the module's type that default display names are numbered
    // from ("Gain" of "Gain_3"): the name the module had when it was first
    // renamed; "" when it never was.
    virtual std::string getShortTypeName() const { return shortTypeName_; }

    // ---- life cycle ----
    virtual bool init(ModletContext* context, DSPInfo* dspInfo);
    virtual bool setDSPInfo(DSPInfo* dspInfo);
    DSPInfo* getDSPInfo() const { return dspInfo_; }
    virtual void prepare() {}
    virtual void dspInfoChanged() {}
    virtual void dspClockChanged() {}
    virtual void acquire() {}
    virtual void release() {}
    virtual void start() {}
    // Zeroes every output and empties the MIDI outputs.
    virtual void stop();
    virtual bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Any thread; a schedule made before no longer applies.
    virtual void setEnabled(bool enabled);
    virtual void setOffline() {}
    virtual void setParent(ModletGroup* group) { parent_ = group; }
    ModletGroup* getParentGroup() const { return parent_; }
    virtual void configurationChanged(const std::string&, const std::string&) {}

    // ---- flags ----
    virtual bool hasFlags(uint32_t mask) { return (flags_ & mask) == mask; }
    uint32_t getFlags() const { return flags_; }
    void setFlag(uint32_t bit, bool on) { flags_ = on ? (flags_ | bit) : (flags_ & ~bit); }

    // ---- processing modes ----
    // Any thread that sets the Mode parameter; the fade runs in the pull.
    virtual void setProcessingMode(ProcessingMode mode, bool notify);
    ProcessingMode getProcessingMode() const { return static_cast<ProcessingMode>(processingMode_.load(std::memory_order_relaxed)); }
    bool isFading() const { return fadeFromState_.load(std::memory_order_relaxed) != processingMode_.load(std::memory_order_relaxed); }

    // ---- ports (ModletPorts.cpp) ----
    virtual std::vector<ChannelInfo>& getChannels(int direction);
    virtual void getChannelsOfKind(int direction, ChannelKind kind, std::vector<ChannelInfo>& out);
    virtual void nameChannels() {}
    virtual void connectionChanged(int /*direction*/, unsigned /*port*/, bool /*disconnected*/) {}
    virtual const unsigned char* getOutputEvents(size_t* length)
    {
        if (length)
            *length = 0;
        return nullptr;
    }
    virtual ConnectorEntry* getConnector(unsigned index) { return &connectors_[index]; }
    virtual void setConnector(const ConnectorEntry& entry, int index);
    virtual void addConnector(const ConnectorEntry& entry) { connectors_.push_back(entry); }
    virtual std::vector<ConnectorEntry>& getConnectors() { return connectors_; }
    virtual void setConnectors(const std::vector<ConnectorEntry>& entries);

    bool createChannels();
    void destroyChannels();
    // direction 1 outputs, 0 inputs; kind 0..3 or allChannelKinds.
    void clearBuffers(int direction, int32_t kind);
    void copyThrough(int32_t kind);
    // GUI thread, under the graph lock. These and createChannels/
    // destroyChannels remake the module's pull plan.
    void addConnection(Modlet* producer, const ModletLink& link);
    void removeConnection(const ModletLink& link);
    // direction 0 input, 1 output; operation 0 connect, 1 disconnect.
    void channelConnectionOperation(int direction, unsigned channel, int operation);
    const std::vector<Connection>& getConnections() const { return connections_; }
    std::vector<RawMIDIMessage>& getRawMIDIMessages() { return rawMIDIMessages_; }

    // Port counts (set by constructors before init).
    using PortCounts = detail::PortCounts;
    const PortCounts& portCounts() const { return counts_; }
    uint32_t inputCount() const { return static_cast<uint32_t>(inputChannels_.size()); }
    uint32_t outputCount() const { return static_cast<uint32_t>(outputChannels_.size()); }
    bool hasInputs() const { return counts_.sampleIn + counts_.midiIn + counts_.frequencyIn + counts_.magnitudeIn > 0; }
    bool hasOutputs() const { return counts_.sampleOut + counts_.midiOut + counts_.frequencyOut + counts_.magnitudeOut > 0; }

    // Buffer access for processing code (audio thread).
    const float* sampleInput(uint32_t k) const { return sampleInputPointers_[k]; }
    float* sampleOutput(uint32_t k) const { return sampleOutputs_[k]; }
    std::vector<MIDIEvent>& midiInput(uint32_t k) { return midiInputs_[k]; }
    std::vector<MIDIEvent>& midiOutput(uint32_t k) { return midiOutputs_[k]; }
    const float* magnitudeInputFrame(uint32_t k, uint32_t f) const { return magnitudeInputPointers_[k * framesPerBlock_ + f]; }
    const float* frequencyInputFrame(uint32_t k, uint32_t f) const { return frequencyInputPointers_[k * framesPerBlock_ + f]; }
    float* magnitudeOutputFrame(uint32_t k, uint32_t f) const { return magnitudeOutputs_[k * framesPerBlock_ + f]; }
    float* frequencyOutputFrame(uint32_t k, uint32_t f) const { return frequencyOutputs_[k * framesPerBlock_ + f]; }
    float& sampleInputValue(uint32_t k) { return sampleInputValues_[k]; }
    float& sampleOutputValue(uint32_t k) { return sampleOutputValues_[k]; }
    PortMeter* sampleInputMeters() { return sampleInputMeters_.data(); }
    PortMeter* sampleOutputMeters() { return sampleOutputMeters_.data(); }
    MIDIChannelActivity* midiInputActivity() { return midiInputActivity_.data(); }
    MIDIChannelActivity* midiOutputActivity() { return midiOutputActivity_.data(); }
    // How many of those records exist now (none before the ports are made).
    uint32_t sampleMeterCount(bool inputs) const
    {
        return static_cast<uint32_t>(inputs ? sampleInputMeters_.size() : sampleOutputMeters_.size());
    }
    uint32_t midiActivityCount(bool inputs) const
    {
        return static_cast<uint32_t>(inputs ? midiInputActivity_.size() : midiOutputActivity_.size());
    }
    void setMetering(bool on)
    {
        metering_.store(on, std::memory_order_relaxed);
        holdSteady();
    }
    bool isMetering() const { return metering_.load(std::memory_order_relaxed); }

    // ---- pull processing (ModletPull.cpp) ----
    // Audio thread. Writes only the argument of the port's kind when enabled.
    virtual void pullProcess(const ChannelInfo& port, uint64_t cycle, const float** sampleOut,
                             std::vector<MIDIEvent>* midiOut, const float** magnitudeOut, const float** frequencyOut);
    virtual void process() = 0;
    // The stamp of `block` when it is one of this module's sample output
    // blocks that it may leave held, else nullptr. Audio thread.
    virtual const HeldStamp* heldStampOf(const float* block) const
    {
        (void)block;
        return nullptr;
    }
    // The module whose output alone feeds sample input k (no fan-in), or
    // nullptr. Audio thread, or under the graph lock.
    const Modlet* sampleInputProducer(uint32_t k) const;
    // Evaluates the inputs for the cycle without running process().
    void runCycle(uint64_t cycle, bool resetInputs);
    // Per-sample counterparts (a DSP adapter running at one sample).
    virtual void pullSample(const ChannelInfo& port, uint64_t cycle, float* sampleOut, std::vector<MIDIEvent>* midiOut);
    void runSampleCycle(uint64_t cycle);
    virtual void beginSampleProcessing() {}
    virtual void processSample() {}
    virtual void endSampleProcessing() {}
    // dst[i] += src[i] for n samples, four at a time when vector is set
    // (the same sums either way). Any thread; no allocation.
    static void addSamples(float* dst, const float* src, size_t n, bool vector);
    void fadeOutputs(int32_t kind, bool fadeOut);
    void addInputsFaded(int32_t kind, bool fadeOut);
    // False for a module that overrides pullProcess: a flat schedule leaves
    // it to its consumers' pulls instead of running it by the plan.
    virtual bool pullsThroughPlan() const { return true; }
    // True for a module whose process() writes every sample of each sample
    // output in the Processing state, reads nothing of them from an earlier
    // block except while lentOutputs() says so, and whose inputs and
    // outputs nothing (panels included) reads after its own pull. A flat
    // schedule may then lend its outputs blocks that are reused later in
    // the same block. Any thread.
    virtual bool usesBlockLocalBuffers() const { return false; }
    // True for a module whose block depends on nothing but its inputs, its
    // parameters and its own state, and which touches no other module on
    // the audio thread: a flat schedule may run it anywhere after its
    // producers. Any thread.
    virtual bool runsAnywhereAfterInputs() const { return false; }
    // A block of process() for the steady Processing state, which a flat
    // schedule may call in its place once the inputs and the lent outputs
    // are handed over: the same bits as process(), without the pull's
    // bookkeeping (the cycle is given; getCurrentCycle() is left as it
    // was). nullptr: the schedule calls process(). Any thread.
    using SteadyBlock = void (*)(Modlet& module, uint64_t cycle);
    virtual SteadyBlock steadyBlock() const { return nullptr; }
    // One step of a run of steady steps, as a flat schedule planned it: the
    // module, its one plain link (the producer, earlier in the order, and
    // its output pointer; the input pointer it goes to), the port lists,
    // the blocks lent to outputs 0 and 1 for the block (or nullptr), and
    // the one lent block whose last reader this step is (given back when
    // the slot still points at it).
    struct alignas(64) SteadyStage {
        // Line 0: what every stage reads (a passing one nothing else).
        Modlet* module = nullptr;
        const float** target = nullptr;
        const float* const* inputs = nullptr;
        // Where output k's block for this stage is read: lentBlock[k] when
        // lent, else the output pointer.
        float* const* writes[2] = {nullptr, nullptr};
        // The lent block the next stage alone reads, or nullptr: while that
        // one runs in the same call, the output pointer is left as it is
        // (see enterSteadyStage).
        float* carries = nullptr;
        // For a passing stage: the input pointer of the channel it does not
        // carry (takes ^ 1).
        const float* const* passIn = nullptr;
        // Takes the block the stage before carries (so chained) and carries
        // the output of that same channel on; never marked (mark 0). Not 0:
        // how many stages pass from this one on (at most 255), so that a
        // kernel runs them without asking each.
        uint8_t passes = 0;
        // The input the link hands its block to (0 or 1; else 255): a
        // carried block always goes to input 0 or 1 of the next stage.
        uint8_t takes = 255;
        // The outputs not lent (bit k for output k).
        uint8_t ownOutputs = 3;
        uint8_t carried = 0;  // the output that carries
        // The producer is the stage before in the run.
        bool chained = false;
        // busy_ as the schedule leaves the module for this stage:
        // scheduledMark, or 0 when nothing before the stage can pull it (the
        // schedule does not mark it; the stage sees for itself that it has
        // not run in this cycle).
        uint8_t mark = scheduledMark;
        // For a passing stage: steadyBits_ as one little-endian word (3,
        // then the bit of the output it does not carry) with which a silent
        // input leaves that output as it is; 0xffff (never the case) when
        // that output is lent.
        uint16_t quiet = 0xffff;
        // Line 1: the producer, which a stage not chained checks, the
        // link's slot, the lends and the give-back.
        const Modlet* producer = nullptr;
        float* const* source = nullptr;
        float** outputs = nullptr;
        // The block output k writes into instead of its own, or nullptr.
        float* lentBlock[2] = {nullptr, nullptr};
        float** backSlot = nullptr;
        float* backBlock = nullptr;
        float* backOwn = nullptr;
    };
    // Runs stages [0, count) of a run of steps that all offer this kernel,
    // each exactly as its steady block would (steadyStageMay, then
    // enterSteadyStage, the block, leaveSteadyStage), and returns how many
    // it ran: it stops at the first that steadyStageMay refuses or that its
    // steady block would not take itself, after dropSteadyCarry, and the
    // schedule then takes the steps from there one by one. nullptr: none.
    // Any thread.
    using SteadyRun = uint32_t (*)(const SteadyStage* stages, uint32_t count, uint64_t cycle);
    virtual SteadyRun steadyRun() const { return nullptr; }
    // Audio thread: true while the module's own state keeps it from the
    // steady step (a module that says so calls holdSteadyState whenever
    // that state may begin); read before the hold is let go.
    virtual bool holdsSteadyState() const { return false; }
    // Audio thread: bit k set while sample output k writes into a lent block.
    uint8_t lentOutputs() const { return lentOutputs_; }
    uint64_t getLastCycle() const { return lastCycle_; }
    uint64_t getCurrentCycle() const { return currentCycle_; }
    bool isBusy() const { return busy_.load(std::memory_order_acquire) != 0; }
    // Changes whenever the ports are rebuilt (what is kept about them is
    // good while it holds).
    uint32_t portsGeneration() const { return portsGeneration_; }

    // ---- parameters ----
    bool setParameter(int id, const std::string& text) override;
    bool setParameter(Parameter* p, float v) override;
    bool setParameter(Parameter* p, int v) override;
    bool setParameter(Parameter* p, const std::string& text) override;
    bool setParameter(Parameter* p, bool v) override;
    bool setParameter(Parameter* target, const Parameter& source) override;
    bool setParameter(Parameter* p, double v) override;
    // A number a module command sets (OSC thread, as setParameter): one
    // that is not finite is refused (false), any other is clamped to the
    // parameter's range, so that a layout only holds values it reads back;
    // a bound that would put its pair out of order (boundPairOf) is refused
    // with a log line naming the command.
    bool setParameterFromCommand(Parameter* p, double v, const char* command = nullptr);
    // The same for a number sent as text: read by the shared text check
    // (core/ValueChecks.h); a text that is not one finite number (or an
    // integer parameter's text beyond 32 bits) is refused with a log line
    // naming the command.
    bool setParameterFromCommand(Parameter* p, const std::string& text, const char* command);
    // A pair of bound parameters, the lower kept strictly below the higher
    // as the module's window keeps it: a module with one names it for
    // either id. Any thread.
    virtual bool boundPairOf(int id, int& lowerId, int& higherId) const
    {
        (void)id, (void)lowerId, (void)higherId;
        return false;
    }
    // Whether v set on parameter id keeps its pair in order (always for a
    // parameter of no pair); a refusal is logged, naming `from`.
    bool keepsBoundsInOrder(int id, double v, const char* from);
    bool setIncrementedParameter(Parameter* p, double v, int steps) override;
    bool setDecrementedParameter(Parameter* p, double v, int steps) override;
    using ParameterSource::setParameter;
    void setParameterActive(Parameter* p, bool active) override;
    void parameterChoicesChanged(Parameter* p) override;
    void parameterChanged(int id, Parameter* p) override;
    void getPublishedParameters(std::vector<Parameter*>& out) override;
    void getAutomatableParameters(std::vector<Parameter*>& out) override;

    // ---- presets and custom data (ModletPresets.cpp) ----
    virtual void updateCurrentPreset();
    virtual void loadPreset(unsigned index);
    virtual void saveCustomData();
    virtual void loadCustomData();
    virtual void setCustomData(const std::string& key, const std::string& value);
    virtual std::string& getCustomData(const std::string& key);
    virtual bool hasCustomData(const std::string& key);
    virtual std::vector<std::string> getCustomDataKeys();
    void removeCustomData(const std::string& key) { customData_.erase(key); }
    virtual void randomize();
    virtual void mutate();
    virtual void getPresetNames(std::vector<std::string>& out);
    virtual void finishSave();
    virtual void finishLoad();
    virtual unsigned addPreset(bool isStatic, bool withCustomData);
    virtual void resetPreset(unsigned index);
    virtual void copyPreset(unsigned from, unsigned to);
    virtual void removePreset(unsigned index);
    virtual void renamePreset(unsigned index, const std::string& name);
    virtual void reorderPresets(const std::vector<unsigned>& order, const std::map<unsigned, bool>& staticFlags);
    virtual std::vector<PresetRecord*>& getPresets() { return presets_; }
    virtual void setPresetParameterRange(unsigned preset, int id, Parameter* parameter, const std::string& valueText,
                                         bool locked, double userMin, double userMax, double mutationFactor);
    virtual void setParameterRangeInPresets(int id, bool locked, double userMin, double userMax, double mutationFactor);
    virtual void setPresetCustomData(unsigned preset, const std::string& key, const std::string& value);
    virtual void clearPresets();
    // Takes the presets out, leaving the module without any as clearPresets
    // does, so that a load can replace them and be undone. GUI thread.
    virtual PresetsAside takePresets();
    // Drops the presets there are and puts the taken ones back as they
    // were: the records, the current one and the preset number's choices
    // and state. GUI thread.
    virtual void restorePresets(PresetsAside&& aside);
    // The newest `added` presets (just added, at the end of the list) are
    // kept when the module's presets are still saved whole with them;
    // otherwise they are taken out again, leaving the presets as they were,
    // the refusal of `action` is logged and shown, and false is returned.
    // GUI thread.
    bool keepAddedPresetsIfSavable(unsigned added, const char* action);
    // The presets block the module's presets were last read from or saved
    // as (without indentation), written again by a save that finds them
    // grown past what a block may hold. Empty when there is none.
    const std::string& lastPresetsBlock() const { return lastPresetsBlock_; }
    void setLastPresetsBlock(std::string block) { lastPresetsBlock_ = std::move(block); }
    int getCurrentPreset() const { return currentPreset_; }
    void setPresetReorderInProgress(bool on) { presetReorderInProgress_ = on; }
    void clearCustomColour();
    bool hasCustomColour() const { return customColourSet_; }
    const float* getCustomColour() const { return customColour_; }
    void setCustomColour(float r, float g, float b, float a);
    virtual void preSave() {}
    virtual void postLoad();
    virtual void internalSave() {}
    virtual void internalLoad() {}

    // ---- commands and OSC (ModletCommands.cpp) ----
    virtual bool executeCommand(const std::string& command, const std::string& argument);
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;
    virtual void sendParametersOSC();
    // A message to one of the module's methods that carries nothing the
    // method takes (why: "takes a file name, and the message carries none"):
    // its sender learns it only from this "E:" line, which names the
    // address and the module; the method does nothing. OSC receive thread.
    void refuseOSCMessage(const std::string& address, const std::string& why) const;

    // ---- windows ----
    virtual int getGUIType() { return guiType_; }
    virtual void setWindowGeometry(const WindowGeometry& g) { windowGeometry_ = g; }
    virtual const WindowGeometry* getWindowGeometry() { return &windowGeometry_; }
    // GUI thread.
    virtual ModuleWindow* getGUI() { return container_.load(); }
    virtual bool openGUI(void* parent);
    virtual void hideGUI();
    virtual void closeGUI();
    // The window is being destroyed by the toolkit (with the editor it
    // belongs to, or at the toolkit's end) rather than by closeGUI: the
    // module lets go of it without freeing it. GUI thread.
    void forgetWindow(ModuleWindow* window);
    bool keepsOpenUI() const { return keepsOpenUI_; }
    // Whether the module's window is on screen, as the window last said.
    // Any thread (the audio thread reads it for metering); never asks the
    // toolkit.
    bool isWindowVisible() const noexcept { return windowVisible_.load(std::memory_order_relaxed); }
    // Called by the window when it is shown or hidden. GUI thread.
    void setWindowVisible(bool visible) noexcept { windowVisible_.store(visible, std::memory_order_relaxed); }

    // Posts an event about this module to its context (nothing without one).
    void postEvent(uint32_t id);
    void postEvent(uint32_t id, ModletEventChunk& record);
    // The user changed what the layout saves of this module outside its
    // parameters' own updates (a hosted plug-in's editor, the window's
    // place, the presets): the layout is marked changed. Any thread: off
    // the context's GUI thread the change is the engine's own and nothing
    // is marked.
    void layoutEdited();

protected:
    void setTypeId(const std::string& typeId) { typeId_ = typeId; }
    void setGUIType(int type) { guiType_ = type; }
    void setKeepsOpenUI(bool keeps) { keepsOpenUI_ = keeps; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    void setPortCounts(const PortCounts& counts) { counts_ = counts; }
    PortCounts& mutablePortCounts() { return counts_; }
    // Clears the fan-in marks and empties the MIDI inputs, as a pull does
    // before it evaluates the inputs (audio thread).
    void clearInputs()
    {
        if (pullNeeds_ & 3)
            clearInputsOf();
    }
    // Audio thread: the whole pull of a module with no links, no inputs to
    // reset and no outputs but MIDI ones, whose process() would only copy
    // `handed` (when given) to those outputs: done here when the pull would
    // run process() now (enabled, prepared, not run in this cycle nor
    // running, in the steady processing state, not metered); false with
    // nothing changed otherwise.
    bool runMIDIRelay(uint64_t cycle, const std::vector<std::vector<MIDIEvent>>* handed) noexcept;
    // Queues a parameter id for the window's refresh when a window exists.
    // Any thread; never waits and never allocates.
    void queueWindowUpdate(int id);
    // The shared step of every Modlet::setParameter form.
    template <class F>
    bool setAndQueue(Parameter* p, F&& write);

protected:
    std::vector<ChannelInfo> outputChannels_;
    std::vector<MIDIEvent> midiScratch_;
    std::vector<const float*> magnitudeScratch_, frequencyScratch_;
    std::vector<ChannelInfo> inputChannels_;
    std::vector<float*> sampleInputs_;
    uint32_t framesPerBlock_ = 1;

    // Buffers (ModletPorts.cpp).
    // With the module in the packed heap: a chain's blocks lie near its modules.
    std::vector<float, DenseAllocator<float>> sampleInputStorage_, sampleOutputStorage_;
    std::vector<float> sampleInputValues_, sampleOutputValues_;
    std::vector<float> magnitudeInputStorage_, frequencyInputStorage_, magnitudeOutputStorage_, frequencyOutputStorage_;
    std::vector<float*> magnitudeInputFrames_, frequencyInputFrames_;  // own input frames
    std::vector<const float*> magnitudeInputPointers_, frequencyInputPointers_;
    std::vector<float*> magnitudeOutputs_, frequencyOutputs_;
    std::vector<PortMeter> sampleInputMeters_, sampleOutputMeters_;
    std::vector<MIDIChannelActivity> midiInputActivity_, midiOutputActivity_;
    std::vector<ConnectorEntry> connectors_;
    // Published by openGUI and taken back by closeGUI on the GUI thread;
    // queueWindowUpdate reads it on any thread between the two counts of
    // windowReaders_, and closeGUI frees the window only once no reader is
    // left.
    std::atomic<ModuleWindow*> container_{nullptr};
    std::atomic<int> windowReaders_{0};
    std::atomic<bool> windowVisible_{false};
    ModletGroup* parent_ = nullptr;
    std::vector<RawMIDIMessage> rawMIDIMessages_;

    // Any thread, after a write that makes holdsSteadyState() true.
    void holdSteadyState() noexcept { holdSteady(); }

    // For a steady run kernel (audio thread): the flat schedule's steady
    // step around the block. May: what the schedule checks (the step is
    // marked, nothing holds the module, its producer has run; after a stage
    // of the same call, a chained one's producer has run and is steady).
    //
    // The stages of one run share their DSP settings: the schedule plans
    // runs so, and every change of a module's settings (init, setDSPInfo)
    // rebuilds its plan, which makes the order stale, so a kernel never
    // compares them.
    [[gnu::always_inline]] static bool steadyStageMay(const SteadyStage& s, uint64_t cycle, bool afterOne) noexcept
    {
        if (!steadyStageFree(s, cycle)) [[unlikely]]
            return false;
        if (!(afterOne && s.chained)) {
            const Modlet& p = *s.producer;
            if (p.lastCycle_ != cycle || !p.enabled_.load(std::memory_order_relaxed)) [[unlikely]]
                return false;
        }
        return true;
    }
    // steadyStageMay for a stage that passes a carried block on, after a
    // stage of the same call. Such a stage is never marked (the schedule
    // plans it so), and it has not run in this cycle: its producer, the
    // stage before, had not and has just run, while any earlier run of this
    // stage would have pulled that one (a pull reaching it the other way
    // round, feedback, makes the stage marked, so not a passing one). What
    // is left to see: neither held nor on the pull's stack.
    [[gnu::always_inline]] static bool steadyStageMayPass(const SteadyStage& s) noexcept
    {
        return steadyWord(*s.module) == 0;
    }
    [[gnu::always_inline]] static uint64_t steadyWord(const Modlet& x) noexcept
    {
        using Word [[gnu::may_alias]] = uint64_t;
        return __atomic_load_n(reinterpret_cast<const Word*>(&x.busy_), __ATOMIC_RELAXED);
    }
    // Left by the schedule as the stage expects (SteadyStage::mark), not run
    // in this cycle, not held: busy_ and steadyHold_ in one load of the
    // word they share (each a whole field of it, so a write of either from
    // another thread is seen whole or not at all). (A marked module has not
    // run: the schedule marks only such.)
    [[gnu::always_inline]] static bool steadyStageFree(const SteadyStage& s, uint64_t cycle) noexcept
    {
        const Modlet& x = *s.module;
        return steadyWord(x) == uint64_t{s.mark} && x.lastCycle_ != cycle;
    }
    // enterSteadyStage and leaveSteadyStage around the block of a stage that
    // passes `carry` on (it lends no output pointer and gives nothing back).
    [[gnu::always_inline]] static void enterPassingStage(const SteadyStage& s, const float* carry) noexcept
    {
        *s.target = carry;
    }
    [[gnu::always_inline]] static const float* leavePassingStage(const SteadyStage& s, uint64_t cycle) noexcept
    {
        // (busy_ is 0: not marked, see steadyStageMayPass.)
        s.module->lastCycle_ = cycle;
        return s.carries;
    }
    // Lends the outputs (o0, o1 the blocks to write, and the output
    // pointers unless the block is carried) and hands the input over:
    // `carry` is the block the stage before carried to this one, or nullptr.
    [[gnu::always_inline]] static void enterSteadyStage(const SteadyStage& s, const float* carry, float*& o0,
                                                        float*& o1) noexcept
    {
        o0 = *s.writes[0];
        o1 = *s.writes[1];
        // The output pointers take the lent blocks when none is carried.
        if (!s.carries && (s.lentBlock[0] || s.lentBlock[1])) [[unlikely]] {
            s.outputs[0] = o0;
            s.outputs[1] = o1;
        }
        *s.target = carry ? carry : *s.source;
    }
    // Marks the module run and gives the lent block back (a carried one
    // never went out); returns what this stage carries to the next.
    [[gnu::always_inline]] static const float* leaveSteadyStage(const SteadyStage& s, uint64_t cycle,
                                                                const float* carry) noexcept
    {
        Modlet& x = *s.module;
        x.lastCycle_ = cycle;
        x.busy_.store(0, std::memory_order_release);
        if (!carry && s.backSlot && *s.backSlot == s.backBlock)
            *s.backSlot = s.backOwn;
        return s.carries;
    }
    // Before a kernel stops at a stage that the stage before carried a
    // block to: that stage's output pointer takes the block, as the step
    // by step way lends it.
    [[gnu::always_inline]] static void dropSteadyCarry(const SteadyStage& before, const float* carry) noexcept
    {
        if (carry)
            before.outputs[before.carried] = before.carries;
    }

private:
    friend class FlatSchedule;
    // busy_ of a module a flat schedule is about to run.
    static constexpr int scheduledMark = 2;
    // Audio thread: the pull of a module marked by a flat schedule, whose
    // producers have run (or are marked, when they feed back).
    void runScheduled(uint64_t cycle);
    bool startScheduled(uint64_t cycle);
    // Every link plain and its producer run in this cycle: the blocks go
    // over as the producers' hand-overs give them; false otherwise (the
    // pull then takes every link again).
    bool takeRunLinks(uint64_t cycle);
    // runScheduled for a module whose one plain link reads `producer`, which
    // comes earlier in the order: the block the producer made (*slot) goes
    // straight to the input, as the producer's hand-over would give it.
    void runScheduledDirect(uint64_t cycle, const Modlet* producer, float* const* slot);
    // Any thread, after a write that may end the steady state.
    void holdSteady() noexcept
    {
        // Never back to zero by wrapping round.
        if (steadyHold_.fetch_add(1, std::memory_order_acq_rel) == ~uint32_t{0})
            steadyHold_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Audio thread: zero again when the fields allow the steady step and
    // nothing wrote them since they were read.
    void settleSteadyHold() noexcept;

    friend class VoiceLanes;
    friend class LaneMember;
    // Audio thread, for voices in lockstep: what pullProcess does for a
    // module pulled for no output, and runCycle(cycle, false). Plan link i
    // with bit i set in `direct` (i < detail::lockstepDirectLinks) is copied
    // to side[i]: a plain sample link to a module that does not pull in a
    // way of its own takes its block from a producer that has run in this
    // cycle without calling it; a MIDI link pulls its producer straight
    // into its input list. Any other link, or one whose producer has not
    // run or rebuilt its ports, is pulled as usual.
    void runLockstepPull(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side);
    void runLockstepCycle(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side);
    // The same two for a module with no fan-in and no MIDI whose plan links
    // all are plain sample links in side, as the lanes found it when they
    // were made (otherwise, or when a producer has not run, they are the
    // two above).
    void runLockstepLean(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side);
    void runLockstepCycleLean(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side);
    bool takeLockstepLinks(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side);
    void pullPlanned(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side, uint32_t from = 0);

    // Changed only by addConnection and removeConnection, which remake the plan.
    std::vector<Connection> connections_;
    std::vector<detail::PullLink> planOverflow_;
    std::vector<detail::FanInTarget> fanInTargets_;  // by plan position
    // By plan position: the producer's portsGeneration_ when the link was
    // made. The GUI thread's own record (the link's copy is the audio
    // thread's): a link whose producer has not rebuilt its ports since is
    // current.
    std::vector<uint32_t> planPortsGenerations_;

private:
    void resetInputs();
    void clearInputsOf();
    [[gnu::cold]] void resetFanIn();
    void settleMIDI();
    [[gnu::cold]] void handOverDisabled(const float** sampleOut, const float** magnitudeOut, const float** frequencyOut);
    // Remakes the pull plan from connections_ and the port descriptors; called
    // by every operation that changes either (GUI thread, under the graph lock).
    void rebuildPullPlan();
    void pullConnections(uint64_t cycle);
    void pullSampleConnections(uint64_t cycle);
    void pullLink(detail::PullLink& link, size_t position, uint64_t cycle);
    // Steps 3 to 8 of a pull (inputs, MIDI, the mode machine, meters).
    void runPull(uint64_t cycle);
    void runPullGeneral(uint64_t cycle);
    void finishPull(uint64_t cycle);
    void pullOther(const ChannelInfo& port, uint64_t cycle, const float** sampleOut, std::vector<MIDIEvent>* midiOut,
                   const float** magnitudeOut, const float** frequencyOut);
    [[gnu::cold]] void pullLinkSlow(detail::PullLink& link, uint64_t cycle);
    void sumInto(float* own, const float* block, int32_t& accumulated);
    void pullOne(Modlet* producer, const ChannelInfo& out, ChannelInfo& in, uint64_t cycle);
    void runModeMachine();
    void updateMeters(bool inputs, bool outputs);
    void handOver(const ChannelInfo& port, const float** sampleOut, std::vector<MIDIEvent>* midiOut,
                  const float** magnitudeOut, const float** frequencyOut);

    std::string uniqueName_;
    std::string typeId_;
    std::string deviceName_;
    std::string shortTypeName_;
    uint32_t flags_ = ModletFlags::defaults;
    int guiType_ = 0;
    bool keepsOpenUI_ = false;
    WindowGeometry windowGeometry_;

    std::map<std::string, std::string> customData_;
    std::vector<PresetRecord*> presets_;
    int currentPreset_ = -1;
    std::string lastPresetsBlock_;
    bool presetReorderInProgress_ = false;
    bool customColourSet_ = false;
    float customColour_[4] = {0, 0, 0, 0};
};

}  // namespace taviro
