#include "plugin/vst/ModletVSTPlugin.h"

#include "startup/ModletApp.h"
#include "settings/ConfigStore.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/Fades.h"
#include "base/TextUtils.h"
#include "plugin/engine/HostGUITimer.h"
#include "plugin/engine/HostTransport.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"
#include "plugin/engine/PluginDevice.h"
#include "plugin/vst/BuildIdentity.h"
#include "plugin/vst/PluginEditor.h"
#include "platform/hosttime/HostTime.h"
#include "app/HostLoopCalls.h"
#include "app/WindowToolkit.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

namespace taviro {
namespace {

// Process-wide state of this build (each build keeps its own).
int instanceCount = 0;
bool toolkitStarted = false;
bool appStarted = false;
ModletApp* application = nullptr;
std::string& productNameText()
{
    static std::string name;
    return name;
}
std::string& bundleIdentifier()
{
    static std::string id = "com.taviro.modletvst";
    return id;
}

constexpr char vendorName[] = "Taviro";
// How long the plug-in's end waits for a GTK 2 host's loop thread to take
// its editor down.
constexpr std::chrono::milliseconds editorHandoverLimit{5000};
// Host blocks an adapter for good has room for.
constexpr int keptAdapterRoom = 2048;
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

int nextPowerOfTwo(int b)
{
    unsigned v = static_cast<unsigned>(b - 1);
    v |= v >> 16;
    v |= v >> 8;
    v |= v >> 4;
    v |= v >> 2;
    v |= v >> 1;
    return static_cast<int>(v + 1);
}

bool aligned16(float* const* pointers, int count)
{
    for (int i = 0; i < count; ++i)
        if (pointers && (reinterpret_cast<uintptr_t>(pointers[i]) & 15u) != 0)
            return false;
    return true;
}

std::string processName()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The folder of resources that travels with this library: "resources"
// beside it. Only a library still in the build tree's plug-in folder falls
// back to the source tree's resources.
void findBundleResources()
{
    Dl_info info{};
    std::string path;
    std::error_code ec;
    std::filesystem::path dir;
    if (dladdr(reinterpret_cast<void*>(&findBundleResources), &info) && info.dli_fname) {
        dir = std::filesystem::weakly_canonical(std::filesystem::path(info.dli_fname), ec).parent_path();
        if (std::filesystem::is_directory(dir / "resources", ec))
            path = (dir / "resources").string();
    }
#if defined(MODLET_RESOURCES_DIR) && defined(MODLET_BUILD_PLUGIN_DIR)
    if (path.empty() && !dir.empty() &&
        std::filesystem::equivalent(dir, std::filesystem::path(MODLET_BUILD_PLUGIN_DIR), ec))
        path = MODLET_RESOURCES_DIR;
#endif
    if (path.empty())
        LOG_E << "no resources folder beside " << (info.dli_fname ? info.dli_fname : "the plug-in")
              << ": the default layout and the shipped files are missing; please reinstall";
    else
        LOG_I << "resources: " << path;
    setBundleResourcesPath(path);
}

}  // namespace

int ModletVSTPlugin::liveInstances() { return instanceCount; }
bool ModletVSTPlugin::applicationStarted() { return appStarted; }
const std::string& ModletVSTPlugin::productName() { return productNameText(); }

bool ModletVSTPlugin::startApplication()
{
    if (!application)
        application = createModletApp();
    if (!application)
        return false;
    toolkitStarted = true;
    const BuildIdentity& id = buildIdentity();
    std::string name = "Modlet VST";
    if (id.instrument)
        name += "i";
    if (id.channels != 2)
        name += " " + std::to_string(id.channels);
    productNameText() = name;
    application->setBuildName(id.deliverable);
    const bool started = application->OnInit();
    if (!started) {
        application->OnExit();
        delete application;
        application = nullptr;
    }
    return started;
}

ModletVSTPlugin::ModletVSTPlugin(vst2::HostCallback host)
    : PluginBase(host, 0, parameterCount), identity_(buildIdentity()), channels_(buildIdentity().channels)
{
    loopTarget_->self = this;
    const BuildIdentity& id = identity_;
    setUniqueID(vst2::fourCC(id.uniqueId[0], id.uniqueId[1], id.uniqueId[2], id.uniqueId[3]));
    setNumInputs(channels_);
    setNumOutputs(channels_);
    numInputs_ = numOutputs_ = channels_;
    outputsInUse_.store(channels_, std::memory_order_relaxed);
    if (std::strcmp(id.bundleIdentifier, "com.taviro.modletvst") != 0)
        bundleIdentifier() = id.bundleIdentifier;
    if (instanceCount == 0)
        findBundleResources();

    setFlag(vst2::EffectFlags::hasVu, false);
    setFlag(vst2::EffectFlags::hasClip, false);
    setFlag(vst2::EffectFlags::canMono, false);
    needIdle();
    setFlag(vst2::EffectFlags::canReplacing, true);
    setFlag(vst2::EffectFlags::programChunks, true);
    if (id.instrument)
        setFlag(vst2::EffectFlags::isSynth, true);

    midiFromHost_.reserve(hostMidiRoom);
    callMidiFromHost_.reserve(hostMidiRoom);
    // A block at a return carries what the adapter held too.
    midiToHost_.reserve(hostMidiRoom);
    midiToHostWaiting_.reserve(hostMidiRoom);

    const bool first = instanceCount == 0;
    ++instanceCount;
    pluginMode() = true;
    if (first)
        appStarted = startApplication();
    if (!appStarted) {
        LOG_E << productNameText() << " nogo ctor";
        return;
    }
    LOG_I << productNameText() << " log file";
    // Offered only where the window toolkit can start; the host asks once.
    setFlag(vst2::EffectFlags::hasEditor, editorPossible());
    if (channels_ > 2) {
        inputArrangement_ = vst2::allocateSpeakerArrangement(channels_);
        outputArrangement_ = vst2::allocateSpeakerArrangement(channels_);
        if (inputArrangement_)
            inputArrangement_->type = 1;
        if (outputArrangement_)
            outputArrangement_->type = 1;
    }
    LOG_I << "ModletVSTPlugin ctor out";
}

ModletVSTPlugin::~ModletVSTPlugin()
{
    LOG_I << static_cast<const void*>(this) << " ModletVSTPlugin::~ModletVSTPlugin() in";
    blockWatch_.tell(this);
    // First, before anything it may touch goes: a rebuild running is waited
    // for, none starts after.
    rebuilder_.reset();
    {
        std::lock_guard<std::mutex> g(loopTarget_->m);
        loopTarget_->self = nullptr;
    }
    // A host that destroys the plug-in with its editor open leaves no
    // window of ours behind; the toolkit's thread takes it down.
    if (editor_ && windowsElsewhere()) {
        PluginEditor* editor = editor_.release();
        if (!runOnHostLoop([editor] { delete editor; }, editorHandoverLimit))
            LOG_E << "the host's GTK thread did not take the editor down in time; its window is left";
    }
    editor_.reset();
    delete instance_;
    instance_ = nullptr;
    if (initialised_)
        clean();
    vst2::freeSpeakerArrangement(inputArrangement_);
    vst2::freeSpeakerArrangement(outputArrangement_);
    LOG_I << static_cast<const void*>(this) << " ModletVSTPlugin::~ModletVSTPlugin() out";
    --instanceCount;
    if (instanceCount == 0 && application) {
        application->OnExit();
        delete application;
        application = nullptr;
        appStarted = false;
    }
}

// ---- lazy set-up ----

void ModletVSTPlugin::createInstance(bool openDefault)
{
    auto* inst = new ModletInstance();
    inst->hostInputs = numInputs_;
    inst->hostOutputs = numOutputs_;
    inst->hostInputPorts = inst->hostOutputPorts = channels_;
    inst->hostMidiInputs = 1;
    inst->hostMidiOutputs = 1;
    inst->clientSampleRate = static_cast<int32_t>(updateSampleRate());
    inst->clientBlockSize.store(updateBlockSize());
    inst->pluginHost = this;
    inst->init(openDefault);
    instance_ = inst;
    rebuilder_ = std::make_unique<EngineRebuildThread>(*inst);
    if (openDefault)
        markDefaultLayout();
}

bool ModletVSTPlugin::allocateBuffers()
{
    const size_t channels = static_cast<size_t>(numInputs_) + 2u * static_cast<size_t>(numOutputs_);
    const size_t bytes = std::max<size_t>(16, channels * alignedFrames * sizeof(float));
    alignedStorage_ = static_cast<float*>(std::aligned_alloc(16, bytes));
    if (!alignedStorage_)
        return false;
    std::memset(alignedStorage_, 0, bytes);
    try {
        alignedInputs_.resize(static_cast<size_t>(numInputs_));
        alignedOutputs_.resize(static_cast<size_t>(numOutputs_));
        scratchOutputs_.resize(static_cast<size_t>(numOutputs_));
        eventsBlock_ = new vst2::VstEventsBlock<eventCapacity>();
        midiEventArray_ = new vst2::VstMidiEvent[eventCapacity]();
    } catch (const std::bad_alloc&) {
        return false;
    }
    float* p = alignedStorage_;
    for (auto& b : alignedInputs_)
        b = p, p += alignedFrames;
    for (auto& b : alignedOutputs_)
        b = p, p += alignedFrames;
    for (auto& b : scratchOutputs_)
        b = p, p += alignedFrames;
    return true;
}

void ModletVSTPlugin::readHostQuirks()
{
    auto key = [&](const char* name) { return std::string("VSTHosts.") + hostProduct_ + "." + name; };
    // Ardour cuts a period wherever its transport starts, loops back or
    // moves, and runs each piece in the same buffers from their start: no
    // engine block can then be run directly without losing the pieces
    // before the last. Through the adapter from the start, its delay is
    // told before the first play and Ardour compensates it.
    int always = hostProduct_ == "Ardour" ? 1 : 0;
    int initialDelay = 1, disable = 0;
    readConfigInt(key("adapterAlwaysOn"), always);
    LOG_I << key("adapterAlwaysOn") << ": " << always;
    if (always != 0)
        forceAdapter_ = true;
    readConfigInt(key("useInitialDelay"), initialDelay);
    LOG_I << key("useInitialDelay") << ": " << initialDelay;
    if (initialDelay == 0) {
        useInitialDelay_ = false;
        LOG_I << "not using initialDelay";
    }
    // Qtractor answers the display update by reading the parameters again
    // and marks its session modified only for a parameter's change.
    int automation = hostProduct_ == "Qtractor" ? 1 : 0;
    readConfigInt(key("editsAsAutomation"), automation);
    LOG_I << key("editsAsAutomation") << ": " << automation;
    editsAsAutomation_ = automation != 0;
    readConfigInt(key("disableSetSpeakerArrangement"), disable);
    LOG_I << key("disableSetSpeakerArrangement") << ": " << disable;
    if (disable != 0) {
        disableSpeakerArrangement_ = true;
        LOG_I << "not listening to setSpeakerArrangement";
    }
}

int ModletVSTPlugin::engineBlockFor(int b, bool& direct)
{
    direct = b >= 32 && b <= 2048 && isPowerOfTwo(b);
    if (direct)
        return b;
    if (b > 2048)
        return 512;
    return b > 32 ? nextPowerOfTwo(b) : 32;
}

bool ModletVSTPlugin::resumeKeepsAdapter(int block) const
{
    return adapterKept_ && slaveAdapter_ && block != announcedBlock_ && block <= slaveAdapter_->hostBlock() &&
           builtInputs_ == numInputs_ && builtOutputs_ == numOutputs_;
}

int32_t ModletVSTPlugin::nextRunDelay() const
{
    // An adapter the suspend kept that the resume lets go: the new one's.
    if (initialised_ && (!adapterKept_ || resumeKeepsAdapter(getBlockSize())))
        return hostDelay(lastLatencyMs_.load());
    // What the next init makes of the block size the host announced.
    bool direct = false;
    const int engine = engineBlockFor(getBlockSize(), direct);
    const double rate = getSampleRate() > 0 ? getSampleRate() : 44100.0;
    const int32_t samples = saturatingCast<int32_t>(rate * lastLatencyMs_.load() / 1000.0);
    return direct && !forceAdapter_ ? samples : saturatingCast<int32_t>(static_cast<double>(samples) + engine);
}

void ModletVSTPlugin::showNextRunDelay()
{
    if (useInitialDelay_)
        setInitialDelay(nextRunDelay());
}

bool ModletVSTPlugin::firstTime(BadValue kind)
{
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    return (badValuesTold_.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

void ModletVSTPlugin::setBlockSize(int64_t size)
{
    if (!saneBlockSize(size)) {
        if (firstTime(BadValue::blockSize))
            LOG_E << static_cast<const void*>(instance_) << " the host set a block size of " << size
                  << " frames, which the engine cannot serve: refused, blocks of " << getBlockSize()
                  << " go on (said once)";
        return;
    }
    vst2::PluginBase::setBlockSize(size);
    if (!appStarted)
        return;
    const EngineOwner::Lock held = holdEngine();
    remakeWhileResumed();
}

void ModletVSTPlugin::setSampleRate(float rate)
{
    if (!saneSampleRate(rate)) {
        if (firstTime(BadValue::rate))
            LOG_E << static_cast<const void*>(instance_) << " the host set a rate of " << rate
                  << " Hz, which no host runs at: refused, the engine keeps " << getSampleRate() << " Hz (said once)";
        return;
    }
    vst2::PluginBase::setSampleRate(rate);
    if (!appStarted)
        return;
    if (Log::isRealtimeThread() && instance_) {
        // Set from a thread that processes (Audacity applies on the thread
        // that makes every call), the rate waits for nothing and is not
        // made here in real time: it is asked for, and taken by the next
        // block where time does not count, the next idle pass or the
        // rebuild thread, whichever finds the structure free first.
        const int wanted = static_cast<int>(rate);
        if (wanted != instance_->clientSampleRate.load() || instance_->engine.pendingRate() != 0) {
            instance_->requestRate(wanted);
            if (rebuilder_)
                rebuilder_->wake();
        }
        return;
    }
    const EngineOwner::Lock held = holdEngine();
    // Newer than one the processing asked for before.
    if (instance_)
        instance_->engine.rateDone(instance_->engine.pendingRate());
    remakeWhileResumed();
}

void ModletVSTPlugin::rateTaken(int)
{
    // The delay in frames of a layout latency in milliseconds is another:
    // in the effect record at once, told from the host's next idle call.
    if (useInitialDelay_)
        setInitialDelay(hostDelay(lastLatencyMs_.load()));
    latencyStale_.store(true, std::memory_order_release);
}

bool ModletVSTPlugin::initOrKeep(int previous)
{
    init();
    if (initialised_ || previous <= 0 || previous == getBlockSize())
        return initialised_;
    if (firstTime(BadValue::unservedBlockSize))
        LOG_E << static_cast<const void*>(instance_) << " no memory for blocks of " << getBlockSize()
              << " frames: the engine keeps blocks of " << previous << " (said once)";
    vst2::PluginBase::setBlockSize(previous);
    init();
    return initialised_;
}

void ModletVSTPlugin::remakeWhileResumed()
{
    // The engine runs at the block size and the rate the host set last,
    // whenever and however it set them. A host that keeps the plug-in
    // resumed across a new block size reads the latency and runs without a
    // resume, and Audacity sets its project's rate after the resume, just
    // before the first block: what is set while resumed is taken now, as a
    // resume takes it.
    // A resume whose engine could not be made (no memory for its size) is
    // made again by the next size set.
    const bool resumed = resumed_ && !adapterKept_ && instance_;
    const bool block = resumed && (!initialised_ || announcedBlock_ != getBlockSize());
    const int rate = static_cast<int>(getSampleRate());
    const DSPInfo* d = resumed ? instance_->getDSPInfo() : nullptr;
    const bool newRate = d && static_cast<int>(d->sampleRate) != rate;
    if (!block && !newRate) {
        showNextRunDelay();
        return;
    }
    const int32_t before = getInitialDelay();
    {
        // The host may go on processing meanwhile: its blocks are skipped
        // until the new buffers, adapter and settings are in place.
        const KeptOut out = keepBlocksOut(block ? "the host set a block size while resumed"
                                                : "the host set a rate while resumed");
        if (block) {
            LOG_I << static_cast<const void*>(instance_) << " block size " << getBlockSize() << " set while resumed";
            const int previous = initialised_ ? announcedBlock_ : 0;
            dropEngineRequest();
            if (initialised_)
                keepHeldMidi();
            clean();
            initialised_ = false;
            initOrKeep(previous);
            if (router_)
                router_->forgetRecentSizes();
            fadeAfterRemake_.store(true, std::memory_order_release);
        }
        if (newRate) {
            LOG_I << static_cast<const void*>(instance_) << " rate " << rate << " set while resumed";
            takeRate(rate);
        }
        showNextRunDelay();
    }
    if (useInitialDelay_ && getInitialDelay() != before && hasHost())
        ioChanged();
    delayTold_ = getInitialDelay();
}

void ModletVSTPlugin::takeRate(int rate)
{
    instance_->clientSampleRate = rate;
    DSPInfo* d = instance_->getDSPInfo();
    if (d && static_cast<int>(d->sampleRate) != rate) {
        LOG_I << "ModletVSTPlugin::resume() sr change! from " << d->sampleRate << " to " << rate;
        instance_->resetStaticDSP(rate, 0, 0, 0, -1);
    }
}

void ModletVSTPlugin::init(bool openDefault)
{
    LOG_I << static_cast<const void*>(instance_) << " init() in";
    if (!instance_)
        createInstance(openDefault);
    if (!allocateBuffers()) {
        // No half-initialised plug-in: without its buffers it stays down.
        LOG_E << "ModletVSTPlugin::init() unknown exception occurred trying to acquire ressources";
        clean();
        initialised_ = false;
        return;
    }
    getHostVendorString(hostString_);
    hostString_[sizeof hostString_ - 1] = '\0';
    hostVendor_ = hostString_;
    LOG_I << "Vendor: " << hostVendor_;
    getHostProductString(hostString_);
    hostString_[sizeof hostString_ - 1] = '\0';
    hostProduct_ = hostString_;
    hostVersion_ = getHostVendorVersion();
    LOG_I << "Product: " << hostProduct_ << " version: " << hostVersion_;
    if (hostVendor_.rfind("Cakewalk", 0) == 0)
        ignoreSpeakerArrangement_ = true;
    hostSync_.reset();
    hostSync_.sampleRate = getSampleRate();
    hostSendsTimeInfo_ = canHostDo("sendVstTimeInfo");
    processCount_ = 0;
    refusalsLogged_ = 0;
    forceAdapter_ = false;
    try {
        const int b = getBlockSize();
        announcedBlock_ = b;
        const int power = b > 1 ? nextPowerOfTwo(b) : 1;
        LOG_I << "ModletVSTPlugin::init() max: " << b << " next Power2: " << power;
        bool direct = false;
        const int engine = engineBlockFor(b, direct);
        instance_->clientBlockSize.store(engine);
        // Settings built for the host's block size are rebuilt here, on the
        // GUI thread, rather than by the first blocks asking for it (which
        // would play silence until the next idle call).
        if (DSPInfo* d = instance_->getDSPInfo(); d && static_cast<int>(d->blockSize) != engine)
            instance_->resetStaticDSP(static_cast<int>(d->sampleRateInt), engine, 0, 0, -1);
        readHostQuirks();
        if (forceAdapter_)
            direct = false;
        if (direct)
            LOG_I << "ModletVSTPlugin::init() Direct match with Modlet(" << b << ")";
        else
            LOG_I << "ModletVSTPlugin::init() incompatible buffer size (" << b << ") repackaging for: " << engine;
        // An adapter for good has room for the periods a host may change
        // to while it plays (it is kept across such a change).
        const int room = forceAdapter_ ? std::max(b, keptAdapterRoom) : b;
        slaveAdapter_ = std::make_unique<SlaveAdapter>(numInputs_, numOutputs_, engine, std::max(1, room), this);
        if (!slaveAdapter_->ok())
            throw std::bad_alloc();
        router_ = std::make_unique<HostBlockRouter>(*slaveAdapter_, *this, numInputs_, numOutputs_, direct, instance_,
                                                    "ModletVSTPlugin", forceAdapter_, this);
    } catch (...) {
        LOG_E << "ModletVSTPlugin::init() unknown exception occurred trying to acquire ressources";
        clean();
        initialised_ = false;
        return;
    }
    LOG_I << "ModletVSTPlugin::init() out";
    builtInputs_ = numInputs_;
    builtOutputs_ = numOutputs_;
    initialised_ = true;
    // The state the host made the plug-in with is no edit of the user's.
    instance_->hostHasState();
    if (processName() == "VSTBridgeApp")
        LOG_I << "Cubase VSTBridgeApp on OS X";
}

void ModletVSTPlugin::clean()
{
    LOG_I << static_cast<const void*>(instance_) << " clean()";
    try {
        std::free(alignedStorage_);
        alignedStorage_ = nullptr;
        alignedInputs_.clear();
        alignedOutputs_.clear();
        scratchOutputs_.clear();
        delete eventsBlock_;
        eventsBlock_ = nullptr;
        delete[] midiEventArray_;
        midiEventArray_ = nullptr;
        router_.reset();
        slaveAdapter_.reset();
    } catch (...) {
        LOG_E << "ModletVSTPlugin::clean() failed";
    }
}

void ModletVSTPlugin::resume()
{
    if (!appStarted)
        return;
    const EngineOwner::Lock held = holdEngine();
    // A careless host's blocks on another thread meanwhile are skipped.
    const KeptOut out = keepBlocksOut("the host resumed the plug-in");
    resumed_ = true;
    // What the host sent while the plug-in did not process is of no run.
    dropBefore_.store(midiPushed_.load(std::memory_order_acquire), std::memory_order_release);
    const float rate = updateSampleRate();
    const int32_t block = updateBlockSize();
    if (instance_)
        instance_->clientSampleRate = static_cast<int32_t>(rate);
    LOG_I << static_cast<const void*>(instance_) << " resume()";
    dropEngineRequest();
    // A period changed while the host played keeps an adapter for good
    // that has room for it: what it holds plays on, with the same delay.
    // Anything else the suspend kept it for (a plug-in switched off and on
    // while playing) starts anew, as a resume does.
    const bool kept = adapterKept_;
    const bool keep = resumeKeepsAdapter(block);
    adapterKept_ = false;
    if (keep) {
        LOG_I << static_cast<const void*>(instance_) << " resume() keeps the adapter and its delay for blocks of "
              << block;
        announcedBlock_ = block;
    }
    // New channel counts from a speaker arrangement need buffers and an
    // adapter of their size, as a new block size does.
    const int previous = initialised_ ? announcedBlock_ : 0;
    if (initialised_ && !keep &&
        (kept || (slaveAdapter_ && announcedBlock_ != block) || builtInputs_ != numInputs_ ||
         builtOutputs_ != numOutputs_)) {
        // An adapter the suspend kept, but that does not go on, still runs
        // what it holds.
        if (kept)
            runHeldFrames();
        clean();
        initialised_ = false;
    }
    if (!initialised_)
        initOrKeep(previous);
    if (!instance_)
        return;
    instance_->openPendingChunk();
    const int newRate = static_cast<int>(rate);
    takeRate(newRate);
    takeChannels(newRate);
    const int level = getCurrentProcessLevel();
    if (level == vst2::ProcessLevel::offline && !instance_->isOffline()) {
        instance_->setOffline(true);
        LOG_I << "resume switching to offline";
    } else if (level != vst2::ProcessLevel::offline && instance_->isOffline()) {
        instance_->setOffline(false);
        LOG_I << "resume switching from offline";
    }
    const int engine = instance_->clientBlockSize.load();
    if (router_)
        router_->forgetRecentSizes();
    PluginDeviceInterface* device = instance_->pluginDevice.load();
    lastLatencyMs_.store(device ? device->getLatencyMs() : 0.0);
    // What the processing changed before is told here.
    latencyStale_.store(false);
    if (useInitialDelay_) {
        // The delay the host knew while the last run went on, not the one
        // the suspend already shows for this run.
        const int32_t before = delayBeforeSuspend_ >= 0 ? delayBeforeSuspend_ : getInitialDelay();
        if (!isDirect())
            LOG_I << "resume() setting latency to " << engine;
        setInitialDelay(hostDelay(lastLatencyMs_.load()));
        // Hosts read the delay again only when told that it changed.
        if (getInitialDelay() != before && hasHost())
            ioChanged();
        delayTold_ = getInitialDelay();
    }
    delayBeforeSuspend_ = -1;
    if (device)
        device->processingResumed();
    wantEvents(1);
}

void ModletVSTPlugin::takeChannels(int rate)
{
    if (PluginDeviceInterface* device = instance_->pluginDevice.load()) {
        if (numInputs_ != instance_->hostInputs || numOutputs_ != instance_->hostOutputs) {
            instance_->hostInputs = numInputs_;
            instance_->hostOutputs = numOutputs_;
            LOG_I << "setNumInsOuts ins: " << numInputs_ << " outs: " << numOutputs_;
            if (!device->canHandleChannels(numInputs_, numOutputs_))
                LOG_E << "setNumInsOuts failed ins: " << numInputs_ << " outs: " << numOutputs_;
            instance_->resetStaticDSP(rate, 0, 0, 0, -1);
        }
    } else {
        instance_->hostInputs = numInputs_;
        instance_->hostOutputs = numOutputs_;
    }
}

void ModletVSTPlugin::runHeldFrames()
{
    // Frames the host gave that the re-blocking holds short of an engine
    // block would go with the adapter: they reach the engine (and whatever
    // records its input) first. Behind direct processing the adapter holds
    // only frames already left behind.
    if (!slaveAdapter_ || !router_ || router_->direct() || slaveAdapter_->inputFill() <= 0 || !instance_)
        return;
    DSPInfo* d = instance_->getDSPInfo();
    if (!d || static_cast<int>(d->blockSize) != slaveAdapter_->engineBlock())
        return;
    const int held = slaveAdapter_->inputFill();
    d->heldFramesOnly = static_cast<uint32_t>(held);
    slaveAdapter_->flushHeld();
    d->heldFramesOnly = 0;
    LOG_I << static_cast<const void*>(instance_) << " suspend: the " << held
          << " frames the re-blocking held ran through the engine";
}

void ModletVSTPlugin::keepHeldMidi()
{
    // What the re-blocking holds short of the host: its MIDI, both ways,
    // waits for the next block, ahead of anything newer; then the input it
    // holds runs through the engine (what records it hears it; its output
    // is not heard).
    if (!slaveAdapter_)
        return;
    try {
        std::vector<HostMIDIEvent> out, in;
        out.reserve(hostMidiRoom);
        in.reserve(hostMidiRoom);
        slaveAdapter_->release(out, &in);
        const size_t inRoom = midiFromHost_.capacity() - midiFromHost_.size();
        const size_t outRoom = midiToHostWaiting_.capacity() - midiToHostWaiting_.size();
        midiFromHost_.insert(midiFromHost_.begin(), in.begin(), in.begin() + static_cast<long>(std::min(inRoom, in.size())));
        keptEvents_ += std::min(inRoom, in.size());
        midiToHostWaiting_.insert(midiToHostWaiting_.end(), out.begin(),
                                  out.begin() + static_cast<long>(std::min(outRoom, out.size())));
        midiFromHostDropped_.fetch_add(in.size() - std::min(inRoom, in.size()), std::memory_order_relaxed);
        midiToHostDropped_.fetch_add(out.size() - std::min(outRoom, out.size()), std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
        LOG_E << static_cast<const void*>(instance_) << " no memory to keep the MIDI the re-blocking held";
    }
    runHeldFrames();
}

void ModletVSTPlugin::suspend()
{
    if (!appStarted)
        return;
    const EngineOwner::Lock held = holdEngine();
    // A block running elsewhere is waited for, and none starts until the
    // suspend is over (a careless host may process across it).
    const KeptOut out = keepBlocksOut("the host suspended the plug-in");
    resumed_ = false;
    LOG_I << static_cast<const void*>(instance_) << " suspend()";
    dropEngineRequest();
    // A host that suspends while it plays, to change its period (Ardour),
    // goes on where it was at the resume: the adapter for good stays, with
    // the frames it holds. Otherwise what it holds is run, and the resume
    // builds anew.
    adapterKept_ = initialised_ && forceAdapter_ && hostSync_.playing != 0;
    if (initialised_ && !adapterKept_)
        runHeldFrames();
    if (initialised_ && !adapterKept_)
        clean();
    if (!instance_)
        createInstance(true);
    instance_->openPendingChunk();
    if (PluginDeviceInterface* device = instance_->pluginDevice.load())
        device->processingSuspended();
    initialised_ = adapterKept_;
    // Not the delay the last run ended with: the next run's, for a host
    // that reads it before the resume.
    if (delayBeforeSuspend_ < 0)
        delayBeforeSuspend_ = getInitialDelay();
    showNextRunDelay();
}

// ---- processing ----

void ModletVSTPlugin::silenceOutputs(float** outputs, int32_t frames)
{
    if (!outputs || frames <= 0)
        return;
    // Also for a block kept out while a host call changes the channels.
    for (int c = 0, count = outputsInUse_.load(std::memory_order_relaxed); c < count; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, static_cast<size_t>(frames) * sizeof(float));
}

namespace {
// The first frame at which any output is not silent; frames when none is.
int firstSound(float* const* outputs, int channels, int frames)
{
    int first = frames;
    for (int c = 0; outputs && c < channels; ++c)
        if (const float* out = outputs[c])
            for (int i = 0; i < first; ++i)
                if (out[i] != 0.0f) {
                    first = i;
                    break;
                }
    return first;
}

bool endsSilent(float* const* outputs, int channels, int frames)
{
    for (int c = 0; outputs && frames > 0 && c < channels; ++c)
        if (outputs[c] && outputs[c][frames - 1] != 0.0f)
            return false;
    return true;
}

// A host block as an audio call of the instance (EngineOwner.h), entered
// only while blocks are let in; the host device it reads stays meanwhile.
// Skipped, it leaves once it has counted its frames (skipBlock).
class BlockCall {
public:
    explicit BlockCall(ModletInstance& i) : owner_(i.engine), entered_(i.engine.enterBlock()) {}
    ~BlockCall()
    {
        if (entered_)
            owner_.leaveBlock();
        else
            owner_.leaveSkipped();
    }
    bool entered() const { return entered_; }
    BlockCall(const BlockCall&) = delete;
    BlockCall& operator=(const BlockCall&) = delete;

private:
    EngineOwner& owner_;
    const bool entered_;
};
}  // namespace

void ModletVSTPlugin::refuseOnce(Refusal cause, int32_t n)
{
    const unsigned bit = 1u << static_cast<unsigned>(cause);
    if (refusalsLogged_ & bit)
        return;
    refusalsLogged_ |= bit;
    if (cause == Refusal::badFrameCount)
        LOG_E << static_cast<const void*>(instance_) << " ModletVSTPlugin::process() _iter: "
              << static_cast<unsigned long long>(processCount_) << " BAD sampleFrames! (" << n << ")";
    else
        LOG_I << static_cast<const void*>(instance_) << " ModletVSTPlugin::process() has no layout to run yet: " << n
              << " frames of silence";
}

bool ModletVSTPlugin::readHostTime(int frames, uint64_t startNs)
{
    instance_->lastHostBlockFrames.store(frames, std::memory_order_relaxed);
    instance_->lastHostBlockNs.store(std::max<uint64_t>(1, startNs), std::memory_order_relaxed);
    hostSync_.reset();
    const vst2::VstTimeInfo* t = hostSendsTimeInfo_ ? getTimeInfo(0xffff) : nullptr;
    if (!t) {
        hostContinuity_.forget();
        instance_->hostTransport.store(-1, std::memory_order_relaxed);
        return false;
    }
    // The two records have one layout: copied whole.
    static_assert(sizeof(HostTimeInfo) == sizeof(vst2::VstTimeInfo));
    static_assert(offsetof(HostTimeInfo, cycleEndPos) == offsetof(vst2::VstTimeInfo, cycleEndPos) &&
                  offsetof(HostTimeInfo, timeSigNumerator) == offsetof(vst2::VstTimeInfo, timeSigNumerator) &&
                  offsetof(HostTimeInfo, smpteOffset) == offsetof(vst2::VstTimeInfo, smpteOffset) &&
                  offsetof(HostTimeInfo, smpteFrameRate) == offsetof(vst2::VstTimeInfo, smpteFrameRate) &&
                  offsetof(HostTimeInfo, samplesToNextClock) == offsetof(vst2::VstTimeInfo, samplesToNextClock) &&
                  offsetof(HostTimeInfo, flags) == offsetof(vst2::VstTimeInfo, flags));
    hostTimeToSyncInfo(std::bit_cast<HostTimeInfo>(*t), hostSync_, warnedOnce_);
    hostContinuity_.settle(hostSync_, frames, getSampleRate());
    instance_->hostTransport.store(hostSync_.playing ? 1 : 0, std::memory_order_relaxed);
    return true;
}

void ModletVSTPlugin::processReplacing(float** inputs, float** outputs, int32_t n)
{
    // One read of the clock at the start serves the block's host time and
    // its timing, which ends where the engine last read it.
    const uint64_t startNs = hostTimeNanos();
    const BlockWatch::Timed timed(blockWatch_, startNs, instance_ ? &instance_->lastEngineBlockEndNs : nullptr, n,
                                  getBlockSize(), getSampleRate());
    // The host may call from any of its threads: each one that processes
    // only queues log lines and never writes the file itself.
    Log::setRealtimeThread(true);
    if (!appStarted || !instance_) {
        if (appStarted && n > 0)
            refuseOnce(Refusal::notReady, n);
        silenceOutputs(outputs, n);
        return;
    }
    const BlockCall block(*instance_);
    if (!block.entered()) {
        skipBlock(n);
        silenceOutputs(outputs, n);
        return;
    }
    runBlock(inputs, outputs, n, startNs);
}

void ModletVSTPlugin::skipBlock(int32_t n)
{
    // A host call frees or remakes what blocks use (and may hand what the
    // re-blocking held to the next block): this block touches none of it.
    // Its events wait in the ring for the next block that runs.
    waitedThrough_ = midiPushed_.load(std::memory_order_acquire);
    if (n > 0)
        framesSkipped_.fetch_add(n, std::memory_order_relaxed);
    heardSilence_ = true;
    startFadeIn();
}

void ModletVSTPlugin::startFadeIn()
{
    fadingIn_ = true;
    fadeInDone_ = 0;
    fadeWaited_ = 0;
}

void ModletVSTPlugin::takeHostMidi(int32_t frames)
{
    // Those that waited go first: what a host call kept from the
    // re-blocking, then the events of the blocks skipped, in order.
    size_t waited = std::min(keptEvents_, midiFromHost_.size());
    keptEvents_ = 0;
    const uint64_t dropBefore = dropBefore_.load(std::memory_order_acquire);
    for (HostMIDIEvent e; midiFromHostRing_.pop(e);) {
        const uint64_t index = midiPopped_++;
        if (index < dropBefore) {
            droppedWhileSuspended_.fetch_add(1, std::memory_order_relaxed);
            if (isNoteOff(e))
                endNoteLater(e);
            continue;
        }
        const bool fromSkipped = index < waitedThrough_;
        if (midiFromHost_.size() == midiFromHost_.capacity()) {
            midiFromHostDropped_.fetch_add(1, std::memory_order_relaxed);
            if (isNoteOff(e)) {
                noteOffsWithoutRoom_.fetch_add(1, std::memory_order_relaxed);
                endNoteLater(e);
            }
            continue;
        }
        e.deltaFrames = std::max(0, e.deltaFrames);
        midiFromHost_.push_back(e);
        waited += fromSkipped;
        if (const unsigned kind = e.status & 0xF0u; kind == 0x80u || kind == 0x90u) {
            const unsigned key = (e.status & 0x0Fu) * 128u + (e.data1 & 0x7Fu);
            const uint64_t bit = uint64_t{1} << (key % 64);
            sounding_[key / 64] = isNoteOff(e) ? sounding_[key / 64] & ~bit : sounding_[key / 64] | bit;
        }
    }
    if (waited > 0) {
        const int32_t last = std::max(0, frames - 1);
        AfterWaiting after(layOutWaitingMidi(midiFromHost_.data(), waited, 0, last), last);
        for (size_t i = waited; i < midiFromHost_.size(); ++i)
            midiFromHost_[i].deltaFrames = after(midiFromHost_[i].deltaFrames);
    }
    if (notesToEndPending_.load(std::memory_order_relaxed))
        endMarkedNotes(frames);
}

void ModletVSTPlugin::endNoteLater(const HostMIDIEvent& off)
{
    const unsigned key = (off.status & 0x0Fu) * 128u + (off.data1 & 0x7Fu);
    notesToEnd_[key / 64].fetch_or(uint64_t{1} << (key % 64), std::memory_order_relaxed);
    notesToEndPending_.store(true, std::memory_order_release);
}

void ModletVSTPlugin::endMarkedNotes(int32_t frames)
{
    if (!notesToEndPending_.exchange(false, std::memory_order_acquire))
        return;
    // After every event of the block, so after the note-ons they end.
    int32_t at = 0;
    for (const HostMIDIEvent& e : midiFromHost_)
        at = std::max(at, e.deltaFrames + 1);
    at = std::min(at, std::max(0, frames - 1));
    // Only what the layout was given sounds: a note-on dropped too ends
    // nothing.
    for (size_t word = 0; word < notesToEnd_.size(); ++word)
        for (uint64_t bits = notesToEnd_[word].exchange(0, std::memory_order_acq_rel) & sounding_[word]; bits != 0;
             bits &= bits - 1) {
            const unsigned key = static_cast<unsigned>(word * 64) + static_cast<unsigned>(std::countr_zero(bits));
            HostMIDIEvent off;
            off.status = static_cast<uint8_t>(0x80u | (key / 128));
            off.data1 = static_cast<uint8_t>(key % 128);
            off.deltaFrames = at;
            if (midiFromHost_.size() < midiFromHost_.capacity()) {
                midiFromHost_.push_back(off);
            } else if (!noteOffTakesPlace(midiFromHost_, off, [](const HostMIDIEvent& w) { return isNoteOff(w); })) {
                // Every event there ends a note already: this one waits.
                endNoteLater(off);
                continue;
            }
            sounding_[word] &= ~(uint64_t{1} << (key % 64));
        }
}

void ModletVSTPlugin::fadeInAfterSkip(float** outputs, int32_t n)
{
    const double rate = getSampleRate() > 0 ? getSampleRate() : 44100.0;
    const int length = std::max(1, static_cast<int>(rate * fadeInMs / 1000.0));
    int from = 0;
    if (fadeInDone_ == 0) {
        // A router made again starts with its delay's silence: the fade
        // waits for the first sound, up to where that silence ends (a
        // silence after it is the layout's own).
        const int64_t delayLeft = std::max<int64_t>(0, (router_ ? router_->latency() : 0) - fadeWaited_);
        from = static_cast<int>(std::min<int64_t>(firstSound(outputs, numOutputs_, n), delayLeft));
        if (from >= n) {
            fadeWaited_ += n;
            return;
        }
    }
    const int count = std::min(n - from, length - fadeInDone_);
    for (int c = 0; c < numOutputs_ && outputs && count > 0; ++c)
        if (float* out = outputs[c])
            for (int i = 0; i < count; ++i)
                out[from + i] *= raisedCosineRise(fadeInDone_ + i, length);
    fadeInDone_ += std::max(0, count);
    fadingIn_ = fadeInDone_ < length;
}

void ModletVSTPlugin::takePieceMidi(const CallPiece& piece, int32_t frames)
{
    midiFromHost_.clear();
    for (const HostMIDIEvent& e : callMidiFromHost_) {
        if (e.deltaFrames < piece.start || (e.deltaFrames >= piece.start + frames && !piece.last))
            continue;
        HostMIDIEvent p = e;
        p.deltaFrames -= piece.start;
        midiFromHost_.push_back(p);
    }
}

void ModletVSTPlugin::runBlock(float** inputs, float** outputs, int32_t n, uint64_t startNs, const CallPiece* piece)
{
    ++processCount_;
    PluginDeviceInterface* device = instance_->pluginDevice.load();
    if (!initialised_ || !device) {
        if (n > 0)
            refuseOnce(Refusal::notReady, n);
        if (!piece)
            takeHostMidi(n);
        midiFromHost_.clear();
        silenceOutputs(outputs, n);
        heardSilence_ = true;
        return;
    }
    if (automationHeld_.load(std::memory_order_relaxed))
        if (const EngineOwner::Lock held = instance_->engine.tryHold(); held.owns_lock())
            runHeldAutomation(*device);
    if (n <= 0) {
        refuseOnce(Refusal::badFrameCount, n);
        return;
    }
    const int level = getCurrentProcessLevel();
    if (level == vst2::ProcessLevel::offline) {
        if (!instance_->isOffline())
            instance_->setOffline(true);
    } else if (instance_->isOffline()) {
        instance_->setOffline(false);
    }
    readHostTime(n, startNs);
    measurePace(n, instance_->lastHostBlockNs.load(std::memory_order_relaxed));
    rebuildWhereTimeDoesNotCount(level);
    if (piece) {
        takePieceMidi(*piece, n);
    } else {
        takeHostMidi(n);
        midiToHost_.clear();
    }
    const size_t sentBefore = midiToHost_.size();
    if (!router_) {
        silenceOutputs(outputs, n);
        heardSilence_ = true;
        midiFromHost_.clear();
        return;
    }
    // The block's first engine block starts at the block's host time.
    instance_->hostBlockStartNs.store(startNs, std::memory_order_relaxed);
    const bool latencyChanged = router_
                                    ->process(inputs, outputs, n, midiFromHost_, hostSync_, hostSendsTimeInfo_,
                                              getSampleRate(), midiToHost_, !hostFollowsDelay(level))
                                    .latencyChanged;
    instance_->hostBlockStartNs.store(0, std::memory_order_relaxed);
    // A piece's events go to the host in the call's frames.
    for (size_t i = sentBefore; piece && i < midiToHost_.size(); ++i)
        midiToHost_[i].deltaFrames += piece->start;
    if (latencyChanged) {
        // In the effect record at once: hosts that read it after each block
        // (Ardour) compensate from the next one, idle calls or not. The
        // I/O-changed call follows from the host's idle.
        if (useInitialDelay_)
            setInitialDelay(hostDelay(lastLatencyMs_.load()));
        LOG_I << static_cast<const void*>(instance_) << " re-blocking delay now " << router_->latency() << " samples";
        latencyStale_.store(true, std::memory_order_release);
    }
    // A router made again comes in as after a skip out of a silence heard
    // last. After sound it does too where it starts with its delay's
    // silence in a host that plays on in real time (the sound would come
    // back at full level where the delay ends); a render run again from
    // its start (Audacity's apply) comes out as it went in.
    if (fadeAfterRemake_.load(std::memory_order_relaxed) &&
        fadeAfterRemake_.exchange(false, std::memory_order_acquire) &&
        (heardSilence_ || (router_->latency() > 0 && hostFollowsDelay(level))))
        startFadeIn();
    if (fadingIn_)
        fadeInAfterSkip(outputs, n);
    heardSilence_ = endsSilent(outputs, numOutputs_, n);
    if (!piece)
        sendMidiToHost(n);
    midiFromHost_.clear();
}

bool ModletVSTPlugin::hostFollowsDelay(int level) const
{
    return level != vst2::ProcessLevel::offline && level != vst2::ProcessLevel::user && !fasterThanRealTime_;
}

void ModletVSTPlugin::slaveProcess(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                                   std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync, int realFrames)
{
    PluginDeviceInterface* device = instance_ ? instance_->pluginDevice.load() : nullptr;
    if (!device || frames <= 0 || frames > alignedFrames || !alignedStorage_) {
        silenceOutputs(outputs, frames);
        return;
    }
    const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
    for (int c = 0; c < numInputs_; ++c) {
        float* dst = alignedInputs_[static_cast<size_t>(c)];
        if (inputs && inputs[c])
            std::memcpy(dst, inputs[c], bytes);
        else
            std::memset(dst, 0, bytes);
    }
    if (realFrames > 0)
        device->processPadded(alignedInputs_.data(), alignedOutputs_.data(), frames, midiIn, midiOut, sync, realFrames);
    else
        device->duplexCallback(alignedInputs_.data(), alignedOutputs_.data(), frames, midiIn, midiOut, sync);
    for (int c = 0; c < numOutputs_; ++c)
        if (outputs && outputs[c])
            std::memcpy(outputs[c], alignedOutputs_[static_cast<size_t>(c)], bytes);
}

void ModletVSTPlugin::process(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                              std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync)
{
    // Engine blocks inside the adapter's FIFOs are used in place when they
    // are aligned (always so when host and engine blocks are equal).
    PluginDeviceInterface* device = instance_ ? instance_->pluginDevice.load() : nullptr;
    if (device && aligned16(inputs, numInputs_) && aligned16(outputs, numOutputs_))
        device->duplexCallback(inputs, outputs, frames, midiIn, midiOut, sync);
    else
        slaveProcess(inputs, outputs, frames, midiIn, midiOut, sync);
}

void ModletVSTPlugin::processPadded(float** inputs, float** outputs, int frames, std::vector<HostMIDIEvent>& midiIn,
                                    std::vector<HostMIDIEvent>& midiOut, SyncInfo& sync, int realFrames)
{
    PluginDeviceInterface* device = instance_ ? instance_->pluginDevice.load() : nullptr;
    if (device && aligned16(inputs, numInputs_) && aligned16(outputs, numOutputs_))
        device->processPadded(inputs, outputs, frames, midiIn, midiOut, sync, realFrames);
    else
        slaveProcess(inputs, outputs, frames, midiIn, midiOut, sync, realFrames);
}

bool ModletVSTPlugin::leftForRebuild() const
{
    PluginDeviceInterface* device = instance_ ? instance_->pluginDevice.load() : nullptr;
    return device && device->leftForRebuild();
}

void ModletVSTPlugin::process(float** inputs, float** outputs, int32_t frames)
{
    const uint64_t startNs = hostTimeNanos();
    const BlockWatch::Timed timed(blockWatch_, startNs, instance_ ? &instance_->lastEngineBlockEndNs : nullptr,
                                  frames, getBlockSize(), getSampleRate());
    Log::setRealtimeThread(true);
    if (frames <= 0 || !outputs || !appStarted || !instance_)
        return;
    // One block for all its pieces, entered before its buffers are read:
    // kept out, it adds silence.
    const BlockCall block(*instance_);
    if (!block.entered()) {
        skipBlock(frames);
        return;
    }
    if (!alignedStorage_ || scratchOutputs_.size() < static_cast<size_t>(numOutputs_))
        return;
    // Runs in pieces the scratch buffers hold, so no host block size can
    // write past them.
    float* inPieces[64];
    float* outPieces[64];
    const int ins = std::min(numInputs_, 64);
    const int outs = std::min(numOutputs_, 64);
    // The call's events, each for the piece that holds its frame; the
    // engine's come back in the call's frames and go to the host at its end.
    takeHostMidi(frames);
    midiFromHost_.swap(callMidiFromHost_);
    midiToHost_.clear();
    for (int done = 0; done < frames;) {
        const int n = std::min(alignedFrames, frames - done);
        for (int c = 0; c < ins; ++c)
            inPieces[c] = inputs && inputs[c] ? inputs[c] + done : nullptr;
        for (int c = 0; c < outs; ++c)
            outPieces[c] = scratchOutputs_[static_cast<size_t>(c)];
        // Each piece at the host time it starts.
        const CallPiece piece{done, done + n >= frames};
        runBlock(inPieces, outPieces, n, done == 0 ? startNs : hostTimeNanos(), &piece);
        for (int c = 0; c < outs; ++c) {
            if (!outputs[c])
                continue;
            float* dst = outputs[c] + done;
            const float* src = scratchOutputs_[static_cast<size_t>(c)];
            for (int i = 0; i < n; ++i)
                dst[i] += src[i];
        }
        done += n;
    }
    callMidiFromHost_.clear();
    sendMidiToHost(frames);
}

void ModletVSTPlugin::sendMidiToHost(int32_t frames)
{
    if (!eventsBlock_ || !midiEventArray_)
        return;
    if (midiToHost_.empty() && midiToHostWaiting_.empty()) {
        // The usual block: nothing for the host.
        eventsBlock_->numEvents = 0;
        eventsBlock_->reserved = 0;
        return;
    }
    int count = 0;
    auto add = [&](const HostMIDIEvent& e, int32_t deltaFrames) {
        vst2::VstMidiEvent& m = midiEventArray_[count];
        m = vst2::VstMidiEvent{};
        m.type = vst2::EventType::midi;
        m.byteSize = vst2::midiEventByteSize;
        m.deltaFrames = deltaFrames;
        m.midiData[0] = static_cast<char>(e.status);
        m.midiData[1] = static_cast<char>(e.data1);
        m.midiData[2] = static_cast<char>(e.data2);
        m.detune = static_cast<char>(saturatingCast<int8_t>(e.detune));
        eventsBlock_->events[count] = reinterpret_cast<vst2::VstEvent*>(&m);
        ++count;
    };
    // Never announce more events than the block holds: those that waited
    // go first, at the block's first frames, then the block's own.
    size_t waited = 0, own = 0;
    const size_t fit = std::min(midiToHostWaiting_.size(), static_cast<size_t>(eventsPerBlock));
    const int32_t last = std::max(0, frames - 1);
    AfterWaiting after;
    if (fit > 0)
        after = AfterWaiting(layOutWaitingMidi(midiToHostWaiting_.data(), fit, 0, last), last);
    for (; waited < fit; ++waited)
        add(midiToHostWaiting_[waited], midiToHostWaiting_[waited].deltaFrames);
    for (; own < midiToHost_.size() && count < eventsPerBlock; ++own) {
        const HostMIDIEvent& e = midiToHost_[own];
        add(e, after(e.deltaFrames));
    }
    midiToHostWaiting_.erase(midiToHostWaiting_.begin(), midiToHostWaiting_.begin() + static_cast<long>(waited));
    if (own < midiToHost_.size() && !midiWaitLogged_) {
        midiWaitLogged_ = true;
        LOG_I << static_cast<const void*>(instance_) << " more than " << eventsPerBlock
              << " MIDI events for the host in one block: the rest go in the next";
    }
    for (; own < midiToHost_.size(); ++own) {
        const HostMIDIEvent& e = midiToHost_[own];
        if (midiToHostWaiting_.size() < midiToHostWaiting_.capacity()) {
            midiToHostWaiting_.push_back(e);
            continue;
        }
        // No room even to wait: a note-off takes the place of another kind.
        noteOffTakesPlace(midiToHostWaiting_, e, [](const HostMIDIEvent& w) { return isNoteOff(w); });
        midiToHostDropped_.fetch_add(1, std::memory_order_relaxed);
    }
    eventsBlock_->numEvents = count;
    eventsBlock_->reserved = 0;
    if (count > 0 && hasHost())
        sendVstEventsToHost(eventsBlock_->asEvents());
}

int32_t ModletVSTPlugin::processEvents(vst2::VstEvents* events)
{
    if (!appStarted)
        return 1;
    if (!events || events->numEvents <= 0)
        return 1;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const vst2::VstEvent* e = events->events[i];
        if (!e || e->type != vst2::EventType::midi)
            continue;
        const auto* m = reinterpret_cast<const vst2::VstMidiEvent*>(e);
        HostMIDIEvent h;
        h.status = static_cast<uint8_t>(m->midiData[0]);
        h.data1 = static_cast<uint8_t>(m->midiData[1]);
        h.data2 = static_cast<uint8_t>(m->midiData[2]);
        h.data3 = 0;
        h.deltaFrames = m->deltaFrames;
        h.detune = static_cast<float>(m->detune);
        // Whatever thread this is, the next block takes them. Without room,
        // a note-off still ends its note there.
        if (midiFromHostRing_.push(h)) {
            midiPushed_.fetch_add(1, std::memory_order_release);
        } else {
            midiFromHostDropped_.fetch_add(1, std::memory_order_relaxed);
            if (isNoteOff(h)) {
                noteOffsWithoutRoom_.fetch_add(1, std::memory_order_relaxed);
                endNoteLater(h);
            }
        }
    }
    return 1;
}

// ---- parameters ----


void ModletVSTPlugin::runHeldAutomation(PluginDeviceInterface& device)
{
    automationHeld_.store(false, std::memory_order_relaxed);
    const ModletInstance::HostChange own;
    for (size_t word = 0; word < automationWaiting_.size(); ++word)
        for (uint64_t bits = automationWaiting_[word].exchange(0, std::memory_order_acq_rel); bits != 0;
             bits &= bits - 1) {
            const size_t slot = word * 64 + static_cast<size_t>(std::countr_zero(bits));
            const float value = hostValues_[slot].load(std::memory_order_acquire);
            device.setHostParameter(static_cast<int>(slot), value);
            readValues_[slot].store(value, std::memory_order_relaxed);
        }
}

void ModletVSTPlugin::setParameter(int32_t index, float value)
{
    if (!appStarted || index < 0 || index >= parameterCount || !instance_)
        return;
    // Host parameters run from 0 to 1.
    if (std::isnan(value)) {
        if (firstTime(BadValue::parameterNaN))
            LOG_E << static_cast<const void*>(instance_) << " the host set parameter " << index + 1
                  << " to NaN: refused, it keeps its value (said once)";
        return;
    }
    if (value < 0.0f || value > 1.0f) {
        if (firstTime(BadValue::parameterRange))
            LOG_E << static_cast<const void*>(instance_) << " the host set parameter " << index + 1 << " to " << value
                  << ", outside 0 to 1: clamped (said once)";
        value = std::clamp(value, 0.0f, 1.0f);
    }
    const auto slot = static_cast<size_t>(index);
    hostValues_[slot].store(value, std::memory_order_release);
    hostHas_[slot].store(value, std::memory_order_relaxed);
    const uint64_t bit = uint64_t{1} << (slot % 64);
    // Held, the structure keeps its host device too (the device goes only
    // under it). A thread that processes only tries.
    const EngineOwner::Lock held = Log::isRealtimeThread() ? instance_->engine.tryHold() : instance_->engine.hold();
    PluginDeviceInterface* device = held.owns_lock() ? instance_->pluginDevice.load() : nullptr;
    if (!device) {
        // The layout is being changed (a state opened, a rebuild): the
        // value waits for the next block, idle or set that finds the
        // structure free, whatever reads it meanwhile.
        automationWaiting_[slot / 64].fetch_or(bit, std::memory_order_acq_rel);
        automationHeld_.store(true, std::memory_order_release);
        return;
    }
    if (automationHeld_.load(std::memory_order_acquire))
        runHeldAutomation(*device);
    // What the host sets is its own change: no edit to tell it of (it
    // would answer an undo of its own with a new step), and none of the
    // layout's.
    const ModletInstance::HostChange own;
    device->setHostParameter(index, value);
    readValues_[slot].store(value, std::memory_order_relaxed);
}

float ModletVSTPlugin::getParameter(int32_t index)
{
    if (!appStarted || index < 0 || index >= parameterCount || !instance_)
        return 0.0f;
    const auto slot = static_cast<size_t>(index);
    // A read waits for nothing, whatever the thread (hosts read parameters
    // to show them), and never stores over the host's value: a value
    // waiting to be set is what it answers, else the layout's, or while the
    // layout changes the last one read or set there.
    const EngineOwner::Lock held = instance_->engine.tryHold();
    float value = 0.0f;
    if ((automationWaiting_[slot / 64].load(std::memory_order_acquire) >> (slot % 64) & 1) != 0) {
        value = hostValues_[slot].load(std::memory_order_acquire);
    } else if (PluginDeviceInterface* device = held.owns_lock() ? instance_->pluginDevice.load() : nullptr) {
        value = device->getHostParameter(index);
        readValues_[slot].store(value, std::memory_order_relaxed);
    } else {
        value = readValues_[slot].load(std::memory_order_relaxed);
    }
    // What the host reads, it has.
    hostHas_[slot].store(value, std::memory_order_relaxed);
    return value;
}

void ModletVSTPlugin::getParameterLabel(int32_t, char* text) { vst2::copyText(text, "", vst2::TextLimit::paramText); }

void ModletVSTPlugin::getParameterDisplay(int32_t index, char* text)
{
    // No parameter there, no value to show.
    if (index < 0 || index >= parameterCount) {
        vst2::copyText(text, "", vst2::TextLimit::paramText);
        return;
    }
    const float v = getParameter(index);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    vst2::copyText(text, buf, vst2::TextLimit::paramText);
}

void ModletVSTPlugin::getParameterName(int32_t index, char* text)
{
    // The host's buffer may hold anything: it gets an empty name.
    if (index < 0 || index >= parameterCount) {
        vst2::copyText(text, "", vst2::TextLimit::paramText);
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "Param%03d", index + 1);
    vst2::copyText(text, buf, vst2::TextLimit::paramText);
}

// ---- state chunk ----

int32_t ModletVSTPlugin::getChunk(void** data, bool)
{
    if (!appStarted || !data)
        return 0;
    *data = nullptr;
    if (!instance_) {
        // Hosts commonly restore or read the state before the first resume:
        // the instance is made now, with the block size announced so far.
        LOG_I << "ModletVSTPlugin::getChunk before the first resume: initialising";
        if (!initialised_)
            init();
    }
    if (!instance_ || !instance_->document)
        return 0;
    const EngineOwner::Lock held = holdEngine();
    // The state holds the host's last values, also those that still wait.
    if (PluginDeviceInterface* device = instance_->pluginDevice.load();
        device && automationHeld_.load(std::memory_order_acquire))
        runHeldAutomation(*device);
    if (!refusedChunk_.empty() &&
        (!instance_->hasDeviceRecord() || instance_->editsNoted() == refusedAtEdit_)) {
        *data = refusedChunk_.data();
        return static_cast<int32_t>(refusedChunk_.size());
    }
    // A state handed over from another thread and not opened yet is the
    // instance's state: it is opened here on the GUI thread, or handed back
    // as it came from any other.
    if (!instance_->openPendingChunk() && !instance_->isGuiThread() && instance_->copyPendingChunk(pendingChunkCopy_) &&
        !pendingChunkCopy_.empty() && pendingChunkCopy_.size() <= 0x7fffffff) {
        *data = pendingChunkCopy_.data();
        return static_cast<int32_t>(pendingChunkCopy_.size());
    }
    const void* chunk = nullptr;
    size_t size = 0;
    if (!instance_->document->saveDocumentChunk(&chunk, &size) || size > 0x7fffffff)
        return 0;
    *data = const_cast<void*>(chunk);
    return static_cast<int32_t>(size);
}

int32_t ModletVSTPlugin::setChunk(void* data, int32_t size, bool)
{
    if (!appStarted)
        return 0;
    // A fresh instance opens the chunk's layout straight away; the default
    // layout is built only when the chunk is refused.
    bool fresh = false;
    if (!instance_) {
        // Hosts commonly restore or read the state before the first resume:
        // the instance is made now, with the block size announced so far.
        LOG_I << "ModletVSTPlugin::setChunk before the first resume: initialising";
        if (!initialised_) {
            init(false);
            fresh = instance_ != nullptr;
        }
    }
    const EngineOwner::Lock held = holdEngine();
    // Every other refused chunk is said by the document; this one never
    // reaches it.
    const bool empty = size <= 0 || !data;
    if (empty)
        LOG_E << static_cast<const void*>(instance_) << " setChunk refused an empty chunk (" << size << " bytes"
              << (data ? "" : ", no data") << "); "
              << (fresh ? "the default layout opens" : "the layout stays as it was");
    if (fresh && (!instance_->document || empty || !instance_->isGuiThread())) {
        instance_->openDefaultLayout();
        markDefaultLayout();
        instance_->startConfiguredProcessing();
        fresh = false;
    }
    if (!instance_ || !instance_->document || size <= 0 || !data)
        return 0;
    if (!instance_->hasDeviceRecord()) {
        // Opened, the layout would lose its host I/O module and be saved
        // so: refused, and handed back as it came.
        LOG_E << static_cast<const void*>(instance_)
              << " setChunk refused the layout: the instance has no device record (no memory was left for it), "
                 "so it would open without its host I/O module; the host keeps its state";
        if (fresh) {
            // The empty layout a refused open leaves.
            instance_->openDefaultLayout();
            markDefaultLayout();
            instance_->startConfiguredProcessing();
        }
        keepRefusedChunk(data, size);
        return 0;
    }
    if (!instance_->isGuiThread()) {
        // The layout may only be replaced on the GUI thread: the chunk is
        // checked, copied and opened at the next GUI idle.
        int32_t stored = 0;
        bool swapped = false;
        if (!ModletDocument::checkChunkHeader(data, static_cast<uint64_t>(size), stored, swapped) || stored <= 0) {
            LOG_E << static_cast<const void*>(instance_) << " setChunk refused a damaged chunk from another thread";
            if (playsUntouchedDefault())
                keepRefusedChunk(data, size);
            return 0;
        }
        refusedChunk_.clear();
        defaultLayout_ = false;
        ModletEventChunk e(ModletEvent::openHostChunk);
        e.payload.blob.data = data;
        e.payload.blob.length = static_cast<uint64_t>(size);
        instance_->pushEvent(ModletEvent::openHostChunk, &e);
        return 1;
    }
    // This state is newer than one still waiting from another thread.
    instance_->dropPendingChunk();
    const bool opened = instance_->document->openDocumentChunk(data, static_cast<uint64_t>(size));
    if (fresh) {
        if (!opened) {
            instance_->openDefaultLayout();
            markDefaultLayout();
        }
        instance_->startConfiguredProcessing();
    }
    instance_->hostHasState();
    // Refused while a layout of the user's plays, that layout (what the
    // user hears) stays the state; refused while only the default plays,
    // the host's bytes do.
    if (opened) {
        refusedChunk_.clear();
        defaultLayout_ = false;
    } else if (playsUntouchedDefault()) {
        keepRefusedChunk(data, size);
    }
    return opened ? 1 : 0;
}

void ModletVSTPlugin::markDefaultLayout()
{
    defaultLayout_ = true;
    defaultAtEdit_ = instance_ ? instance_->editsNoted() : 0;
}

bool ModletVSTPlugin::playsUntouchedDefault() const
{
    return defaultLayout_ && instance_ && instance_->editsNoted() == defaultAtEdit_;
}

void ModletVSTPlugin::keepRefusedChunk(const void* data, int32_t size)
{
    try {
        refusedChunk_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
        refusedChunk_.clear();
    }
    refusedAtEdit_ = instance_ ? instance_->editsNoted() : 0;
}

// ---- pins, arrangements, identity ----

bool ModletVSTPlugin::getInputProperties(int32_t index, vst2::VstPinProperties* p)
{
    if (index < 0 || index >= channels_)
        return false;
    char label[32];
    std::snprintf(label, sizeof label, "In %d", index + 1);
    vst2::copyText(p->label, label, vst2::TextLimit::label - 1);
    p->flags = vst2::PinFlags::isActive | (index % 2 == 0 ? vst2::PinFlags::isStereo : 0);
    return true;
}

bool ModletVSTPlugin::getOutputProperties(int32_t index, vst2::VstPinProperties* p)
{
    if (index < 0 || index >= channels_)
        return false;
    char label[32];
    std::snprintf(label, sizeof label, "Out %d", index + 1);
    vst2::copyText(p->label, label, vst2::TextLimit::label - 1);
    p->flags = vst2::PinFlags::isActive | (index % 2 == 0 ? vst2::PinFlags::isStereo : 0);
    return true;
}

bool ModletVSTPlugin::setSpeakerArrangement(vst2::VstSpeakerArrangement* input, vst2::VstSpeakerArrangement* output)
{
    // Held from the first write on: the quirks, the records
    // getSpeakerArrangement hands out and the channels in use are another
    // host call's too. The host's strings go to a buffer of this call's.
    const EngineOwner::Lock held = holdEngine();
    char hostText[sizeof hostString_] = {};
    getHostProductString(hostText);
    hostText[sizeof hostText - 1] = '\0';
    const std::string product = hostText;
    if (product.rfind("Cakewalk", 0) == 0 || product.rfind("Vienna Ensemble Pro", 0) == 0 ||
        product.rfind("SONAR", 0) == 0) {
        ignoreSpeakerArrangement_ = true;
    } else {
        const std::string key = "VSTHosts." + product + ".disableSetSpeakerArrangement";
        int disable = 0;
        readConfigInt(key, disable);
        LOG_I << key << ": " << disable;
        if (disable != 0) {
            disableSpeakerArrangement_ = true;
            LOG_I << "not listening to setSpeakerArrangement";
        }
    }
    std::memset(hostText, 0, sizeof hostText);
    getHostVendorString(hostText);
    hostText[sizeof hostText - 1] = '\0';
    const std::string vendor = hostText;
    if (vendor.rfind("FX-MAX", 0) == 0 || vendor.rfind("Vienna Symphonic Library", 0) == 0)
        ignoreSpeakerArrangement_ = true;
    if (ignoreSpeakerArrangement_ || disableSpeakerArrangement_) {
        LOG_I << "Don't believe the speaker arrangement hype!";
        return false;
    }
    if (!input || !output)
        return false;
    LOG_I << "setSpeakerArrangement called";
    LOG_I << "pluginInput->type: " << input->type;
    LOG_I << "pluginInput->numChannels: " << input->numChannels;
    LOG_I << "pluginOutput->type: " << output->type;
    LOG_I << "pluginOutput->numChannels: " << output->numChannels;
    bool answer = false;
    int inputs = numInputs_, outputs = numOutputs_;
    if (input->numChannels >= 0 && input->numChannels <= channels_) {
        if (!inputArrangement_ || vst2::matchSpeakerArrangement(inputArrangement_, channels_, input))
            inputs = input->numChannels;
        answer = true;
    }
    const bool outputFits = output->numChannels >= 0 && output->numChannels <= channels_;
    if (outputFits && (!outputArrangement_ || vst2::matchSpeakerArrangement(outputArrangement_, channels_, output)))
        outputs = output->numChannels;
    if (inputs != numInputs_ || outputs != numOutputs_)
        takeSpeakerArrangement(inputs, outputs);
    return answer && outputFits;
}

void ModletVSTPlugin::takeSpeakerArrangement(int inputs, int outputs)
{
    // The host should set them while suspended; one that sets them while
    // it processes gets them under the same rule as a new block size: the
    // buffers, the adapter and the router made for them at once, the
    // blocks kept out meanwhile, never blocks on buffers of other counts.
    const EngineOwner::Lock held = holdEngine();
    const KeptOut out = keepBlocksOut("the host changed the channels");
    if (!initialised_ || !appStarted) {
        numInputs_ = inputs;
        numOutputs_ = outputs;
        outputsInUse_.store(outputs, std::memory_order_relaxed);
        return;
    }
    LOG_I << static_cast<const void*>(instance_) << " channels " << inputs << "/" << outputs
          << (resumed_ ? " set while resumed" : " set");
    const int previous = announcedBlock_;
    // What the re-blocking holds runs in the channels it was made for.
    keepHeldMidi();
    numInputs_ = inputs;
    numOutputs_ = outputs;
    outputsInUse_.store(outputs, std::memory_order_relaxed);
    adapterKept_ = false;
    dropEngineRequest();
    clean();
    initialised_ = false;
    if (!resumed_ || !instance_)
        return;
    initOrKeep(previous);
    if (router_)
        router_->forgetRecentSizes();
    fadeAfterRemake_.store(true, std::memory_order_release);
    takeChannels(instance_->clientSampleRate.load());
    showNextRunDelay();
}

bool ModletVSTPlugin::getSpeakerArrangement(vst2::VstSpeakerArrangement** input, vst2::VstSpeakerArrangement** output)
{
    LOG_I << "getSpeakerArrangement called";
    if (!inputArrangement_ && !outputArrangement_)
        return false;
    if (input)
        *input = inputArrangement_;
    if (output)
        *output = outputArrangement_;
    return true;
}

int32_t ModletVSTPlugin::getTailSize()
{
    if (!instance_)
        return 0;
    // The layout's tail while no other thread changes the engine (a state
    // opened, a resume); meanwhile the last answer, waiting for nothing.
    const EngineOwner::Lock held = instance_->engine.tryHold();
    if (!held.owns_lock())
        return tailAnswered_.load(std::memory_order_relaxed);
    PluginDeviceInterface* device = instance_->pluginDevice.load();
    const int32_t samples =
        device ? saturatingCast<int32_t>(instance_->clientSampleRate * device->getTailMs() / 1000.0) : 0;
    tailAnswered_.store(samples, std::memory_order_relaxed);
    return samples;
}

bool ModletVSTPlugin::getEffectName(char* text)
{
    vst2::copyText(text, productNameText().c_str(), vst2::TextLimit::effectName);
    return true;
}

bool ModletVSTPlugin::getVendorString(char* text)
{
    vst2::copyText(text, vendorName, vst2::TextLimit::vendor - 1);
    return true;
}

bool ModletVSTPlugin::getProductString(char* text)
{
    vst2::copyText(text, productNameText().c_str(), vst2::TextLimit::product - 1);
    return true;
}

int32_t ModletVSTPlugin::canDo(const char* text)
{
    if (!text)
        return -1;
    for (const char* yes : {"sendVstMidiEvent", "sendVstEvents", "receiveVstEvents", "receiveVstMidiEvent",
                            "receiveVstTimeInfo"})
        if (std::strcmp(text, yes) == 0)
            return 1;
    return -1;
}

bool ModletVSTPlugin::windowsElsewhere()
{
    // Once the toolkit runs, its thread is the one for windows; before, a
    // GTK 2 host's loop running on another thread says where it will start.
    return windowThreadKnown() ? !onWindowThread() : hostLoopElsewhere();
}

intptr_t ModletVSTPlugin::editorDispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (opcode == vst2::EffectOpcode::editIdle) {
        tellHost();
    } else if (opcode == vst2::EffectOpcode::editClose) {
        // An edit made just before the close would otherwise wait for an
        // idle call many hosts never make without an editor.
        tellHostOfEdits();
    }
    // A host may call from a thread of its own (Ardour's editor calls come
    // from its "LXVSTEventLoop" thread) while its loop, which the toolkit
    // joins, runs elsewhere: the toolkit is started and used on the loop's
    // thread only. Get-rect and the keys touch no window.
    const bool handOver = opcode == vst2::EffectOpcode::editOpen || opcode == vst2::EffectOpcode::editClose ||
                          opcode == vst2::EffectOpcode::editIdle;
    if (!handOver || !appStarted || !(effect_.flags & vst2::EffectFlags::hasEditor) || !windowsElsewhere())
        return editorDispatchHere(opcode, index, value, ptr, opt);
    std::shared_ptr<LoopTarget> target = loopTarget_;
    auto here = [target, opcode, index, value, ptr, opt] {
        // Posted to the default context: whoever runs it must be the
        // toolkit's thread (or start it).
        if (!onWindowThread()) {
            LOG_E << "an editor call reached a thread other than the windows' one; dropped";
            return intptr_t(0);
        }
        std::lock_guard<std::mutex> g(target->m);
        return target->self ? target->self->editorDispatchHere(opcode, index, value, ptr, opt) : intptr_t(0);
    };
    if (opcode == vst2::EffectOpcode::editOpen)
        hostWindow_.store(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)));
    else if (opcode == vst2::EffectOpcode::editClose)
        // The host may destroy its window as soon as this returns, before
        // the loop's thread has closed the editor inside it.
        takeWindowsOutOf(hostWindow_.exchange(0));
    switch (opcode) {
    case vst2::EffectOpcode::editOpen:
    case vst2::EffectOpcode::editClose:
        // Neither is waited for: the host's GTK thread may be waiting for
        // this one meanwhile (Ardour's waits until the open returns). The
        // open's answer is the one the host had when it asked: an editor can
        // be made here; should the toolkit fail after all, the log says so.
        if (!postToHostLoop([here, opcode] {
                if (!here() && opcode == vst2::EffectOpcode::editOpen)
                    LOG_E << "the editor handed to the host's GTK thread could not be opened";
            }))
            return 0;
        return 1;
    default:
        // Idle: the host's loop serves the toolkit's events, but the
        // editor's own pass (the status row, the module windows' meters,
        // the idle timer) runs only when handed to the loop's thread. One
        // pass waits at a time, however often the host calls.
        if (!target->idlePending.exchange(true) && !postToHostLoop([here, target] {
                target->idlePending.store(false);
                here();
            }))
            target->idlePending.store(false);
        return 1;
    }
}

intptr_t ModletVSTPlugin::editorDispatchHere(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    (void)index, (void)value, (void)opt;
    if (!appStarted || !(effect_.flags & vst2::EffectFlags::hasEditor)) {
        // Asked all the same: the log says why there is none (once).
        if (appStarted && (opcode == vst2::EffectOpcode::editGetRect || opcode == vst2::EffectOpcode::editOpen))
            editorPossible();
        return 0;
    }
    switch (opcode) {
    case vst2::EffectOpcode::editGetRect: {
        int width = 0, height = 0;
        PluginEditor::readSize(width, height);
        editorRect_ = vst2::ERect{0, 0, static_cast<int16_t>(height - 1), static_cast<int16_t>(width - 1)};
        if (ptr)
            *static_cast<vst2::ERect**>(ptr) = &editorRect_;
        return 1;
    }
    case vst2::EffectOpcode::editOpen: {
        if (!instance_) {
            LOG_E << "GUI opened before plugin??";
            if (!initialised_)
                init();
        }
        if (!instance_)
            return 0;
        if (!editor_) {
            editor_ = std::make_unique<PluginEditor>(instance_);
            editor_->hostProduct = hostProduct_;
        }
        if (!editor_->open(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)))) {
            // Without a toolkit there never will be an editor.
            if (!windowToolkitStarted())
                setFlag(vst2::EffectFlags::hasEditor, false);
            return 0;
        }
        return 1;
    }
    case vst2::EffectOpcode::editClose:
        if (editor_)
            editor_->closeEditor();
        return 1;
    case vst2::EffectOpcode::editIdle:
        if (editor_ && editor_->isOpen()) {
            editor_->idle();
            fxIdle();
        }
        return 1;
    case vst2::EffectOpcode::editKeyDown:
        // The key is the host's while the main window exists.
        return (editor_ && editor_->isOpen()) ? 0 : 1;
    default:
        return 0;
    }
}

void ModletVSTPlugin::tellHostOfEdits()
{
    if (!appStarted || !instance_ || !hasHost() || !instance_->takeEditForHost())
        return;
    updateDisplay();
    // A host whose display update marks nothing learns of the change as an
    // automated parameter at the value it has (the display update made the
    // host read them all first). Qtractor keeps no other sign of a change:
    // the undo step it makes can only set the parameter to that same value.
    // The last parameter, which a layout is the least likely to use.
    if (editsAsAutomation_)
        setParameterAutomated(parameterCount - 1, getParameter(parameterCount - 1));
    LOG_I << static_cast<const void*>(instance_) << " an edit told to the host: display update"
          << (editsAsAutomation_ ? " and automated parameter" : "");
}

void ModletVSTPlugin::tellOfDrops()
{
    uint64_t dropped = midiToHostDropped_.exchange(0, std::memory_order_relaxed);
    if (dropped > 0)
        LOG_E << static_cast<const void*>(instance_) << " " << dropped
              << " MIDI event(s) for the host found no room, even to wait for a later block, and were dropped";
    dropped = midiFromHostDropped_.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
        const uint64_t offs = noteOffsWithoutRoom_.exchange(0, std::memory_order_relaxed);
        LOG_E << static_cast<const void*>(instance_) << " " << dropped
              << " MIDI event(s) from the host found no room before the block that takes them, and were dropped"
              << (offs > 0 ? "; the notes of the " + std::to_string(offs) +
                                 " note-off(s) among them were ended by the next block, none left sounding"
                           : std::string());
    }
    if (const uint64_t early = droppedWhileSuspended_.exchange(0, std::memory_order_relaxed);
        early > 0 && firstTime(BadValue::eventsWhileSuspended))
        LOG_I << static_cast<const void*>(instance_) << " " << early
              << " MIDI event(s) the host sent while the plug-in was suspended were dropped at the resume, as a host "
                 "that stopped processing expects; the notes that sounded before and that their note-offs would have "
                 "ended were ended (said once)";
    PluginDeviceInterface* device = appStarted && instance_ ? instance_->pluginDevice.load() : nullptr;
    dropped = (device ? device->takeCrowdedMidi() : 0) + (slaveAdapter_ ? slaveAdapter_->takeDroppedMidi() : 0);
    if (dropped > 0)
        LOG_E << static_cast<const void*>(instance_) << " " << dropped
              << " MIDI event(s) found no room in one engine block (or the re-blocking's store) and were dropped";
    const int64_t frames = slaveAdapter_ ? slaveAdapter_->takeDroppedInput() : 0;
    if (frames > 0)
        LOG_E << static_cast<const void*>(instance_) << " " << frames
              << " host frame(s) held for the engine (left while it was rebuilt, or held at a change of its block "
                 "size) found no room and never reached it";
}

void ModletVSTPlugin::tellHost()
{
    // Not beside another thread's change of the engine (a suspend or
    // resume of the host's main thread, a rebuild): the next idle tells.
    const EngineOwner::Lock held = instance_ ? instance_->engine.tryHold() : EngineOwner::Lock();
    if (!held.owns_lock())
        return;
    // Automation that waited, for a host that stopped processing since.
    if (PluginDeviceInterface* device = appStarted ? instance_->pluginDevice.load() : nullptr;
        device && automationHeld_.load(std::memory_order_relaxed))
        runHeldAutomation(*device);
    tellHostOfEdits();
    tellHostOfLatency();
    tellOfDrops();
}

int32_t ModletVSTPlugin::fxIdle()
{
    tellHost();
    // Without a window toolkit the host's idle calls on its main thread are
    // what drives the idle timer.
    if (appStarted && instance_ && instance_->isGuiThread())
        if (HostGUITimer* timer = HostGUITimer::peekInstance())
            timer->tick();
    return 1;
}

// ---- PluginHostInterface ----

void ModletVSTPlugin::notifyParameterEdit(int index, float value)
{
    if (!hasHost())
        return;
    if (index >= 0 && index < parameterCount)
        hostHas_[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
    beginEdit(index);
    setParameterAutomated(index, value);
    endEdit(index);
}

void ModletVSTPlugin::notifyParameterValue(int index, float value)
{
    // A host that follows the plug-in by its automation would keep (and
    // may write back as automation) a value the layout no longer has.
    if (!hasHost() || index < 0 || index >= parameterCount)
        return;
    if (hostHas_[static_cast<size_t>(index)].exchange(value, std::memory_order_relaxed) == value)
        return;
    setParameterAutomated(index, value);
    ++valuesOpenedTold_;
}

void ModletVSTPlugin::hostValuesOpened()
{
    // Once for the layout: a host that shows the values reads them again.
    if (valuesOpenedTold_ == 0 || !hasHost())
        return;
    LOG_I << static_cast<const void*>(instance_) << " the layout opened changed " << valuesOpenedTold_
          << " host parameter value(s): each told, and the host asked to update its display";
    valuesOpenedTold_ = 0;
    updateDisplay();
}

void ModletVSTPlugin::hostIdle() { masterIdle(); }

void ModletVSTPlugin::latencyChanged(double ms)
{
    // Often on the audio thread (a measured latency): the host hears of it
    // from its next idle call.
    if (ms == lastLatencyMs_.load())
        return;
    lastLatencyMs_.store(ms);
    latencyStale_.store(true, std::memory_order_release);
}

int ModletVSTPlugin::engineBlock() const
{
    return instance_ ? instance_->engineBlockSize.load(std::memory_order_acquire) : 0;
}

void ModletVSTPlugin::requestEngineBlock(int frames)
{
    if (!instance_)
        return;
    // Made by the instance's next idle pass, off the audio thread, or by
    // the rebuild thread when no idle pass comes; between two blocks where
    // time does not count. Asked again before, the newest size is made.
    instance_->requestEngineBlock(frames);
    if (rebuilder_)
        rebuilder_->wake();
}

void ModletVSTPlugin::measurePace(int frames, uint64_t nowNs)
{
    if (paceStartNs_ == 0 || nowNs < paceStartNs_) {
        paceStartNs_ = nowNs;
        paceFrames_ = 0;
    }
    // The frames counted so far were handed over between the stretch's
    // first block and this one.
    const double rate = getSampleRate() > 0 ? getSampleRate() : 44100.0;
    const double audioSeconds = static_cast<double>(paceFrames_) / rate;
    if (audioSeconds >= paceStretchSeconds && paceFrames_ >= 2 * static_cast<int64_t>(getBlockSize())) {
        fasterThanRealTime_ = static_cast<double>(nowNs - paceStartNs_) * 1e-9 < 0.25 * audioSeconds;
        paceStartNs_ = nowNs;
        paceFrames_ = 0;
    }
    paceFrames_ += frames;
}

void ModletVSTPlugin::rebuildWhereTimeDoesNotCount(int level)
{
    if (!instance_->engine.rebuildPending())
        return;
    const bool offline = level == vst2::ProcessLevel::offline;
    // A rate set from this thread is taken by a block from the host's own
    // user thread too (Audacity applies so): no audio waits for it there.
    const bool user = level == vst2::ProcessLevel::user && instance_->engine.pendingRate() > 0;
    if (!offline && !user && !fasterThanRealTime_)
        return;
    // Not while another thread has the engine (an idle pass, the rebuild
    // thread, a host call): the next block.
    const EngineOwner::Lock held = instance_->engine.tryHold();
    if (!held.owns_lock() || !instance_->engine.rebuildPending())
        return;
    LOG_I << static_cast<const void*>(instance_) << " rebuilding the engine between two host blocks: "
          << (offline ? "the host renders offline"
                      : user ? "the host processes on its user thread"
                             : "the host renders faster than real time");
    instance_->applyEngineBlock(true);
}

EngineOwner::Lock ModletVSTPlugin::holdEngine()
{
    return instance_ ? instance_->engine.hold() : EngineOwner::Lock();
}

ModletVSTPlugin::KeptOut::KeptOut(ModletVSTPlugin& plugin, const char* change)
    : plugin_(plugin), change_(change), out_(plugin.instance_ ? &plugin.instance_->engine : nullptr)
{
}

ModletVSTPlugin::KeptOut::~KeptOut()
{
    // Blocks let in first, then the skips under way waited for: a block
    // that found them kept out counts its frames after it looked, and
    // those are this change's too. (Counted before, the last skip of a
    // stretch could miss its line.) Another keeping them out says the rest.
    out_.letIn();
    if (plugin_.instance_ && !plugin_.instance_->engine.blocksKeptOut())
        plugin_.instance_->engine.waitForSkips();
    // A recorder in the layout lost these frames: the log says where.
    if (const int64_t frames = plugin_.framesSkipped_.exchange(0, std::memory_order_relaxed); frames > 0)
        LOG_E << static_cast<const void*>(plugin_.instance_) << " " << frames
              << " frame(s) of the host's blocks were skipped (silence, their MIDI kept for the next block) while "
              << change_;
}

void ModletVSTPlugin::dropEngineRequest()
{
    // The blocks it was for are over (a rebuild running was waited for by
    // the hold).
    if (instance_)
        instance_->engine.dropRequests();
}

int32_t ModletVSTPlugin::hostDelay(double ms) const
{
    const int32_t samples = instance_ ? saturatingCast<int32_t>(instance_->clientSampleRate * ms / 1000.0) : 0;
    return router_ ? saturatingCast<int32_t>(static_cast<double>(samples) + router_->latency()) : samples;
}

void ModletVSTPlugin::tellHostOfLatency()
{
    const bool tail = tailStale_.load(std::memory_order_relaxed) && tailStale_.exchange(false, std::memory_order_acquire);
    bool tell = tail && hasHost() && instance_;
    if (latencyStale_.load(std::memory_order_relaxed) && latencyStale_.exchange(false, std::memory_order_acquire) &&
        useInitialDelay_ && hasHost() && instance_) {
        const int32_t delay = hostDelay(lastLatencyMs_.load());
        setInitialDelay(delay);
        if (delay != delayTold_) {
            LOG_I << static_cast<const void*>(instance_) << " latency now " << delay << " samples: the host is told";
            delayTold_ = delay;
            tell = true;
        }
    }
    if (tell)
        ioChanged();
}

void ModletVSTPlugin::tailChanged(double ms)
{
    // Also on the audio thread (a measured tail): the host hears of it from
    // its next idle call, as of a latency.
    if (ms == lastTailMs_.load())
        return;
    lastTailMs_.store(ms);
    tailStale_.store(true, std::memory_order_release);
}

}  // namespace taviro
