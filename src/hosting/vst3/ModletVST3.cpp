/*
 * Hosts one VST 3 plug-in as a module: loads its component and controller, maps its buses and
 * parameters to the module's ports and parameters, and runs its audio. init calls load, and
 * releaseAll undoes a failed load as well as a finished one. Parameter values cross threads
 * through one Slot per parameter: the setters mark it dirty, process hands the value to the
 * processor and onGuiIdle hands it to the controller. processLock_ guards the buffers and the
 * plug-in's processing state; process only tries it and puts out silence when it is taken.
 */
#include "hosting/vst3/ModletVST3.h"

#include "core/DSPInfo.h"
#include "core/ModletContext.h"
#include "core/ParameterPool.h"
#include "base/Log.h"
#include "base/Sanitize.h"
#include "base/Translate.h"
#include "hosting/vst3/VST3Host.h"
#include "platform/hosttime/HostTime.h"
#include "platform/vst3/Streams.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <set>
#include <thread>

namespace taviro {

using namespace vst3;

namespace {

constexpr float sevenBit = 1.0f / 127.0f;

template <class T>
void releaseInterface(T*& p)
{
    if (p) {
        p->release();
        p = nullptr;
    }
}

// Returns the interface with the reference that queryInterface counted, which the caller must
// release; null when from is null or refuses. The optional result hands out the plug-in's own
// code, for the log.
template <class T>
T* queryFrom(FUnknown* from, const Uid& iid, tresult* result = nullptr)
{
    void* obj = nullptr;
    const tresult r = from ? from->queryInterface(iid.data(), &obj) : kNoInterface;
    if (result)
        *result = r;
    if (r != kResultOk && obj) {
        // An answer that refuses but hands an object all the same: not kept.
        static_cast<FUnknown*>(obj)->release();
        obj = nullptr;
    }
    return static_cast<T*>(obj);
}

}  // namespace

// Only sets up the module; no plug-in code runs before init. The module stays disabled until load
// succeeds, which keeps process out. noteEvents_ gets its 256 places here because process adds
// notes only while there is room, so that the audio thread does not grow the vector.
ModletVST3::ModletVST3(const std::string& classId, const std::string& name, const std::string& vendor,
                       const std::string& bundlePath)
    : classId_(classId), bundlePath_(bundlePath), vendor_(vendor), pluginName_(name)
{
    setTypeId(classId_);
    assignName(pluginName_);
    setGUIType(1);
    setEnabled(false);
    setFlag(ModletFlags::followsSync, true);
    noteEvents_.reserve(256);
}

ModletVST3::~ModletVST3()
{
    LOG_I << getDisplayName() << " dtor in";
    // The editor and the registrations go before releaseAll, so no idle call and no pool lookup
    // reaches a module whose plug-in is already gone. The pool is only peeked at: when there is
    // none, there is nothing to unregister from.
    closeGUI();
    if (idleRegistered_ && getContext())
        getContext()->removeGuiIdleListener(this);
    idleRegistered_ = false;
    if (poolRegistered_)
        if (ParameterPool* pool = ParameterPool::peekInstance())
            pool->unregisterSource(this);
    releaseAll();
    LOG_I << getDisplayName() << " dtor out";
}

void ModletVST3::logResult(const std::string& text, tresult r) { LOG_E << text << r; }

// Tears down whatever a load created, in the order plug-ins expect: a
// failed load leaves nothing behind either.
void ModletVST3::releaseAll()
{
    // Processing stops before the component is deactivated, the reverse of start. Each step tests
    // its own flag or pointer and clears it afterwards, so this also works after a load that
    // stopped halfway, and a second call, such as the destructor's after a failed init, finds
    // nothing left to do.
    if (processing_ && audioProcessor_)
        audioProcessor_->setProcessing(false);
    processing_ = false;
    if (active_ && component_)
        component_->setActive(false);
    active_ = false;
    // Both sides let go of each other while they are still initialized. The connection points were
    // not kept by load, so they are queried again, and the two references gained by that are
    // released here.
    if (connected_) {
        auto* a = queryFrom<IConnectionPoint>(audioProcessor_ ? static_cast<FUnknown*>(audioProcessor_) : component_,
                                              iidIConnectionPoint);
        auto* b = queryFrom<IConnectionPoint>(controller_, iidIConnectionPoint);
        if (a && b) {
            if (const tresult r = a->disconnect(b); r != kResultOk)
                logResult("disconnect1 failed with : ", r);
            if (const tresult r = b->disconnect(a); r != kResultOk)
                logResult("disconnect2 failed with : ", r);
        }
        releaseInterface(a);
        releaseInterface(b);
        connected_ = false;
    }
    releaseInterface(unitInfo_);
    releaseInterface(midiMapping_);
    releaseInterface(audioProcessor_);
    // The handler is taken back first, so the controller has no way to call into the module while
    // it goes. A controller that is the component itself is not terminated here, or the same
    // object would be terminated twice. The initialized flags keep terminate away from objects
    // whose initialize failed or never ran.
    if (controller_) {
        controller_->setComponentHandler(nullptr);
        if (!controllerIsComponent_ && controllerInitialized_)
            controller_->terminate();
    }
    controllerInitialized_ = false;
    if (component_ && componentInitialized_ && (vendor_ != "Waves" || wavesTerminateComponent_))
        component_->terminate();
    componentInitialized_ = false;
    releaseInterface(controller_);
    releaseInterface(component_);
    releaseInterface(factory_);
    freeProcessBuffers();
    // The library goes last, since the releases above still run code inside it. bundleHeld_ pairs
    // this release with the one acquire in load.
    if (bundleHeld_)
        VST3DLLCache::instance().release(bundlePath_);
    bundleHeld_ = false;
    bundle_ = nullptr;
}

// ---- handler faces ----

tresult ModletVST3Handler::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // Each interface is cast to its own base, because with several bases the pointers differ and
    // the plug-in calls through exactly the one it gets. FUnknown is answered with the
    // IComponentHandler face, so identity questions get one answer. The run loop is a separate
    // object owned by the module. Unknown ids give a null pointer and kResultFalse.
    if (iidFUnknown.equals(iid) || iidIComponentHandler.equals(iid))
        *obj = static_cast<IComponentHandler*>(this);
    else if (iidIComponentHandler2.equals(iid))
        *obj = static_cast<IComponentHandler2*>(this);
    else if (iidIComponentHandler3.equals(iid))
        *obj = static_cast<IComponentHandler3*>(this);
    else if (iidIUnitHandler.equals(iid))
        *obj = static_cast<IUnitHandler*>(this);
    else if (iidIPlugFrame.equals(iid))
        *obj = static_cast<IPlugFrame*>(this);
    else if (iidIRunLoop.equals(iid))
        *obj = static_cast<IRunLoop*>(&module_.runLoop());
    else {
        *obj = nullptr;
        return kResultFalse;
    }
    return kResultOk;
}

// ---- loading ----

bool ModletVST3::init(ModletContext* context, DSPInfo* dspInfo)
{
    LOG_I << "attempting to load : " << pluginName_;
    setContext(context);
    instance_ = context;
    dspInfo_ = dspInfo;
    struct stat st{};
    // A bundle missing on disk is reported to the user and ends init before any plug-in code runs.
    // Nothing has been loaded at this point, so releaseAll is not needed.
    if (bundlePath_.empty() || ::stat(bundlePath_.c_str(), &st) != 0) {
        ModletEventChunk e(ModletEvent::showError);
        e.setModuleName(Modlet::getUniqueName());
        e.setText("Plugin found in VST3 cache but not on disk!\nPlease rescan your plugins and retry!");
        postEvent(ModletEvent::showError, e);
        PortCounts& c = mutablePortCounts();
        c.magnitudeIn = c.magnitudeOut = c.frequencyIn = c.frequencyOut = 0;
        setGUIType(2);
        createChannels();
        return false;
    }
    bool ok = false;
    // Plug-in code runs inside load and may throw; an exception counts as a failed load. load
    // returns at its first error without cleaning up, so the releaseAll below has to run for each
    // kind of failure.
    try {
        ok = load();
    } catch (const std::exception& e) {
        LOG_E << getDisplayName() << " loading exception for " << bundlePath_ << ": " << e.what();
    } catch (...) {
        LOG_E << getDisplayName() << " loading exception for " << bundlePath_;
    }
    if (!ok) {
        setEnabled(false);
        releaseAll();
        LOG_E << "Failed to create instance of " << pluginName_;
        return false;
    }
    return true;
}

bool ModletVST3::load()
{
    bool entryFailed = false;
    std::string error;
    // Every false return from here on leaves what was created so far in the members, for init to
    // release. bundleHeld_ is set before entryFailed is looked at, because a bundle whose entry
    // failed is still held and must be given back.
    bundle_ = VST3DLLCache::instance().acquire(bundlePath_, entryFailed, &error);
    if (!bundle_) {
        LOG_E << "loading failed for " << bundlePath_ << (error.empty() ? "" : " (" + error + ")");
        return false;
    }
    bundleHeld_ = true;
    if (entryFailed) {
        LOG_E << "loading error for " << bundlePath_;
        return false;
    }
    auto getFactory = reinterpret_cast<GetFactoryProc>(VST3DLLCache::symbol(bundle_, getFactoryName));
    if (!getFactory) {
        LOG_E << "no plugin factory!";
        return false;
    }
    factory_ = getFactory();
    if (!factory_)
        return false;
    char cid[16];
    parseClassIdText(classId_, cid);
    {
        void* obj = nullptr;
        const tresult r = factory_->createInstance(cid, iidIComponent.data(), &obj);
        if (r != kResultOk || !obj) {
            if (obj)
                static_cast<FUnknown*>(obj)->release();
            logResult("failed to create component instance : ", r);
            return false;
        }
        component_ = static_cast<IComponent*>(obj);
    }
    if (vendor_ == "Waves") {
        // Only their 9.3 classes survive being terminated.
        if (auto* factory2 = queryFrom<IPluginFactory2>(factory_, iidIPluginFactory2)) {
            // Finds this class among the factory's classes to read its version, which releaseAll
            // needs for its decision on terminate. The version text is terminated by hand, as the
            // plug-in may have filled the whole array.
            const int32_t classes = factory_->countClasses();
            for (int32_t i = 0; i < classes; ++i) {
                PClassInfo2 info{};
                if (factory2->getClassInfo2(i, &info) != kResultOk || classIdText(info.cid) != classId_)
                    continue;
                info.version[sizeof info.version - 1] = 0;
                wavesTerminateComponent_ = std::string(info.version).find("9.3") != std::string::npos;
                break;
            }
            factory2->release();
        }
    }
    tresult r = kResultOk;
    audioProcessor_ = queryFrom<IAudioProcessor>(component_, iidIAudioProcessor, &r);
    if (!audioProcessor_) {
        LOG_E << "failed to get an audioprocessor for " << pluginName_ << " : " << r;
        return false;
    }
    r = component_->initialize(VST3Host::instance().face());
    if (r != kResultOk) {
        logResult("component failed to initialize! : ", r);
        return false;
    }
    componentInitialized_ = true;
    // Two layouts are handled. A component that is its own controller answers the query, which
    // just adds a reference. Otherwise the component names a controller class, which the factory
    // creates and which needs its own initialize. When it names none, controller_ stays null and
    // the module runs without any plug-in parameters.
    controller_ = queryFrom<IEditController>(component_, iidIEditController);
    if (controller_) {
        LOG_I << pluginName_ << " Controller is component";
        controllerIsComponent_ = true;
    } else {
        char controllerId[16] = {};
        static const char zero[16] = {};
        if (component_->getControllerClassId(controllerId) == kResultOk && std::memcmp(controllerId, zero, 16) != 0) {
            void* obj = nullptr;
            r = factory_->createInstance(controllerId, iidIEditController.data(), &obj);
            if (r != kResultOk) {
                if (obj)
                    static_cast<FUnknown*>(obj)->release();
                logResult("failed to create controller instance : ", r);
                return false;
            }
            controller_ = static_cast<IEditController*>(obj);
            if (controller_) {
                r = controller_->initialize(VST3Host::instance().face());
                if (r != kResultOk) {
                    logResult("controller failed to initialize! : ", r);
                    return false;
                }
                controllerInitialized_ = true;
            }
        }
    }
    if (controller_) {
        // The controller gets its handler before it is connected or given the component's state,
        // since either step may already make it call back.
        r = controller_->setComponentHandler(&handler_);
        if (r != kResultOk) {
            logResult("setComponentHandler failed: ", r);
            return false;
        }
    }
    LOG_I << "VST3 loaded " << pluginName_ << " by " << vendor_;
    if (controller_) {
        midiMapping_ = queryFrom<IMidiMapping>(controller_, iidIMidiMapping);
        unitInfo_ = queryFrom<IUnitInfo>(controller_, iidIUnitInfo);
    }

    // Buses and ports.
    PortCounts counts = portCounts();
    counts.sampleIn = counts.sampleOut = counts.midiIn = counts.midiOut = 0;
    auto audioBuses = [&](BusDirection dir, std::map<uint32_t, AudioBusPorts>& buses, uint32_t& portCount) {
        const char* what = dir == kInput ? "input" : "output";
        // The ports of all buses are numbered in one run: buses of 2 and 6 channels get first
        // ports 0 and 2, and the count ends at 8. A bus whose query fails is left out of the map,
        // so the keys are the plug-in's bus numbers, possibly with gaps, which buildProcessBuffers
        // fills. The clamps hold a wild answer to 64 buses of 64 channels.
        const int32_t n = std::clamp(component_->getBusCount(kAudio, dir), 0, 64);
        for (int32_t i = 0; i < n; ++i) {
            BusInfo info{};
            const tresult q = component_->getBusInfo(kAudio, dir, i, info);
            if (q != kResultOk) {
                LOG_E << "error while querying " << what << " audio bus " << i << ": " << q;
                continue;
            }
            const int32_t channels = std::clamp(info.channelCount, 0, 64);
            buses[static_cast<uint32_t>(i)] = AudioBusPorts{static_cast<int32_t>(portCount), channels};
            const std::string name = toUtf8(info.name);
            if (info.busType == kMain || info.busType == kAux)
                LOG_I << "audio " << (info.busType == kMain ? "main " : "aux ") << what << " bus : " << i << " "
                      << name << " has  " << channels << " channels";
            if (!(info.flags & kDefaultActive))
                LOG_I << "and is inactive by default";
            if (const tresult a = component_->activateBus(kAudio, dir, i, 1); a != kResultOk)
                logResult("activateBus failed: ", a);
            portCount += static_cast<uint32_t>(channels);
        }
    };
    audioBuses(kInput, inputBuses_, counts.sampleIn);
    audioBuses(kOutput, outputBuses_, counts.sampleOut);
    auto eventBuses = [&](BusDirection dir) {
        const char* what = dir == kInput ? "input" : "output";
        const int32_t n = std::clamp(component_->getBusCount(kEvent, dir), 0, 16);
        for (int32_t i = 0; i < n; ++i) {
            BusInfo info{};
            const tresult q = component_->getBusInfo(kEvent, dir, i, info);
            if (q != kResultOk) {
                LOG_E << "error while querying " << what << " event bus " << i << " : " << q;
                continue;
            }
            if (info.busType == kMain || info.busType == kAux)
                LOG_I << "event " << (info.busType == kMain ? "main " : "aux ") << what << " bus : " << i << " "
                      << toUtf8(info.name) << " has  " << info.channelCount << " channels";
            if (!(info.flags & kDefaultActive))
                LOG_I << "and is inactive by default";
            if (const tresult a = component_->activateBus(kEvent, dir, i, 1); a != kResultOk)
                logResult("activateBus failed: ", a);
            LOG_I << "event " << what << " bus " << i << " channel count: " << info.channelCount;
        }
        // The full count is returned even when single queries failed, because MIDI ports are
        // numbered like the event buses; leaving one out would shift those after it.
        return static_cast<uint32_t>(n);
    };
    counts.midiIn = eventBuses(kInput);
    counts.midiOut = eventBuses(kOutput);
    // The latency output, if one is added below, lies right behind the plug-in's own outputs.
    // Without it latencyPort_ equals the output count, so the tests of latencyPort_ against
    // sampleOut, here and in process, fail.
    latencyPort_ = counts.sampleOut;

    const bool offline = dspInfo_ && dspInfo_->offline != 0;
    ProcessSetup setup{offline ? kOffline : kRealtime, kSample32,
                       static_cast<int32_t>(dspInfo_ ? dspInfo_->blockSize : 512),
                       dspInfo_ ? dspInfo_->sampleRate : 44100.0};
    offline_ = offline;
    // The latency can depend on the sample rate and block size, so it is read after setup, with
    // the component active. The component is then deactivated again; start activates it for real
    // once the ports are settled. A latency of 64 adds one output, which will carry the constant
    // 64.0.
    audioProcessor_->setupProcessing(setup);
    component_->setActive(1);
    latency_ = audioProcessor_->getLatencySamples();
    if (latency_ == static_cast<uint32_t>(kNotImplemented)) {
        LOG_E << "getLatencySamples() returns kNotImplemented";
        latency_ = 0;
    } else if (latency_ != 0) {
        latencyValue_ = static_cast<float>(latency_);
        LOG_I << getDisplayName() << " adding an extra output for latency";
        ++counts.sampleOut;
    }
    component_->setActive(0);
    setPortCounts(counts);
    if (!createChannels())
        return false;
    if (latencyPort_ < portCounts().sampleOut)
        for (ChannelInfo& c : outputChannels_)
            if (c.kind == ChannelKind::sample && c.kindIndex == latencyPort_)
                c.name = tr("Latency in samples");

    if (controller_) {
        auto* a = queryFrom<IConnectionPoint>(audioProcessor_, iidIConnectionPoint);
        auto* b = queryFrom<IConnectionPoint>(controller_, iidIConnectionPoint);
        if (a && b) {
            if (const tresult c = a->connect(b); c != kResultOk)
                logResult("connect1 failed: ", c);
            if (const tresult c = b->connect(a); c != kResultOk)
                logResult("connect2 failed: ", c);
            // Set even when one of the calls reported an error, so that releaseAll disconnects
            // both sides in any case.
            connected_ = true;
        }
        releaseInterface(a);
        releaseInterface(b);
        // The component's state is copied to the controller so that both halves begin with the
        // same values. The seek is needed because writing left the stream at its end. The stream
        // is let go through release, as a plug-in may still hold a reference of its own. A plug-in
        // without state answers kNotImplemented, which is not logged as an error.
        auto* stream = new MemoryStream;
        const tresult g = component_->getState(stream);
        if (g == kResultOk) {
            stream->seek(0, IBStream::kIBSeekSet, nullptr);
            const tresult s = controller_->setComponentState(stream);
            if (s != kResultOk && s != kNotImplemented)
                logResult("setComponentState failed: ", s);
        } else if (g != kNotImplemented) {
            logResult("getState failed: ", g);
        }
        stream->release();
    }
    if (audioProcessor_->canProcessSampleSize(kSample32) != kResultOk)
        LOG_E << "cannot process sample32!";
    buildProcessBuffers();
    // The order counts: the MIDI mapping looks up the slots that importParameters creates, and so
    // do the late values applied further down.
    if (controller_) {
        importParameters();
        importMidiMapping();
        importPrograms();
    }
    // Room for each parameter plus 8, at most 1024: 20 slots reserve 28, 5000 reserve 1024. It is
    // reserved now because process fills the list on the audio thread.
    inputChanges_.reserve(std::min<size_t>(slots_.size() + 8, 1024));
    outputChanges_.reserve(16);
    LOG_I << "_ccToParam count : " << ccToParam_.size();
    LOG_I << "_pbToParam count : " << pbToParam_.size();
    LOG_I << "_cpToParam count : " << cpToParam_.size();
    LOG_I << "_pcToParam count : " << pcToParam_.size();
    releaseInterface(factory_);
    applyLateParameters();
    // Enabling waits until everything process reads has been built, since process returns at once
    // while the module is disabled. The two registrations follow, and each sets the flag the
    // destructor checks.
    setEnabled(true);
    if (getContext()) {
        getContext()->addGuiIdleListener(this);
        idleRegistered_ = true;
    }
    if (ParameterPool* pool = ParameterPool::peekInstance()) {
        pool->registerSource(this);
        poolRegistered_ = true;
    }
    return true;
}

void ModletVST3::buildProcessBuffers()
{
    // Freed first, because dspInfoChanged runs this again for a new block size. At that time the
    // caller must hold processLock_, as the buffers process works on are replaced.
    freeProcessBuffers();
    const uint32_t block = std::max<uint32_t>(dspInfo_ ? dspInfo_->blockSize : 512, 1);
    const bool offline = dspInfo_ && dspInfo_->offline != 0;
    auto build = [&](const std::map<uint32_t, AudioBusPorts>& buses, std::vector<AudioBusBuffers>& out,
                     std::vector<float*>& pointers, std::vector<float*>& channels) {
        // The array is indexed by bus number, so it reaches up to the highest key and a missing
        // bus becomes an entry without channels: keys 0 and 2 give three entries, the middle one
        // with a null channel list. pointers gets its full size before an address inside it is
        // taken; growing it later would leave channelBuffers32 dangling.
        const uint32_t n = buses.empty() ? 0 : buses.rbegin()->first + 1;
        out.assign(n, AudioBusBuffers{});
        size_t total = 0;
        for (const auto& [i, b] : buses)
            total += static_cast<size_t>(b.channelCount);
        pointers.assign(total, nullptr);
        size_t at = 0;
        for (uint32_t i = 0; i < n; ++i) {
            auto it = buses.find(i);
            const int32_t count = it == buses.end() ? 0 : it->second.channelCount;
            out[i].numChannels = count;
            out[i].channelBuffers32 = count > 0 ? pointers.data() + at : nullptr;
            for (int32_t j = 0; j < count; ++j) {
                float* buffer = new float[block]();
                pointers[at++] = buffer;
                channels.push_back(buffer);
            }
        }
    };
    build(inputBuses_, inputBusBuffers_, inputPointers_, inputChannelBuffers_);
    build(outputBuses_, outputBusBuffers_, outputPointers_, outputChannelBuffers_);
    processData_ = ProcessData{};
    processData_.processMode = offline ? kOffline : kRealtime;
    processData_.symbolicSampleSize = kSample32;
    processData_.numSamples = static_cast<int32_t>(block);
    processData_.numInputs = static_cast<int32_t>(inputBusBuffers_.size());
    processData_.numOutputs = static_cast<int32_t>(outputBusBuffers_.size());
    processData_.inputs = inputBusBuffers_.empty() ? nullptr : inputBusBuffers_.data();
    processData_.outputs = outputBusBuffers_.empty() ? nullptr : outputBusBuffers_.data();
    // The lists and the context are members, so their addresses stay good from block to block and
    // only their contents change.
    processData_.inputParameterChanges = &inputChanges_;
    processData_.outputParameterChanges = &outputChanges_;
    processData_.inputEvents = &inputEvents_;
    processData_.outputEvents = &outputEvents_;
    processData_.processContext = &processContext_;
}

void ModletVST3::freeProcessBuffers()
{
    for (float* b : inputChannelBuffers_)
        delete[] b;
    for (float* b : outputChannelBuffers_)
        delete[] b;
    inputChannelBuffers_.clear();
    outputChannelBuffers_.clear();
    inputPointers_.clear();
    outputPointers_.clear();
    inputBusBuffers_.clear();
    outputBusBuffers_.clear();
    processData_.inputs = processData_.outputs = nullptr;
    processData_.numInputs = processData_.numOutputs = 0;
}

// ---- parameters, MIDI mapping, programs ----

std::string ModletVST3::unitPath(const std::map<int32_t, std::string>& names, const std::map<int32_t, int32_t>& parents,
                                 UnitID unit, const std::string& title) const
{
    // Puts the names of the enclosing units in front of the title, walking from the parameter's
    // own unit towards the root: Cutoff in unit Osc, whose parent Synth hangs under the root,
    // gives "Synth - Osc - Cutoff". The root adds nothing. A unit without a known name is skipped,
    // and one without a parent entry ends the walk.
    std::string path = title;
    std::set<int32_t> seen;  // a cycle of parent links ends the walk
    for (int32_t u = unit; u != kRootUnitId && u != kNoParentUnitId && seen.insert(u).second;) {
        if (auto n = names.find(u); n != names.end())
            path = n->second + " - " + path;
        auto p = parents.find(u);
        if (p == parents.end())
            break;
        u = p->second;
    }
    return path;
}

// Makes a module parameter and a Slot for each plug-in parameter, in two passes: the first
// collects the infos and finds the largest small id, the second hands out module ids. slots_ owns
// the slots through unique_ptr, so their addresses survive its growth and slotById_ can hold plain
// pointers.
void ModletVST3::importParameters()
{
    const int32_t n = std::max(controller_->getParameterCount(), 0);
    std::map<int32_t, std::string> unitNames;
    std::map<int32_t, int32_t> unitParents;
    if (unitInfo_) {
        const int32_t units = unitInfo_->getUnitCount();
        for (int32_t i = 0; i < units; ++i) {
            UnitInfo info{};
            if (unitInfo_->getUnitInfo(i, info) != kResultOk)
                continue;
            unitParents.emplace(info.id, info.parentUnitId);
            unitNames.emplace(info.id, toUtf8(info.name));
        }
    }
    LOG_I << n << " parameters";
    std::vector<ParameterInfo> infos;
    infos.reserve(static_cast<size_t>(n));
    uint32_t largestSmall = 0;
    bool anySmall = false;
    for (int32_t i = 0; i < n; ++i) {
        ParameterInfo info{};
        if (const tresult r = controller_->getParameterInfo(i, info); r != kResultOk) {
            LOG_E << "error while trying to get parameter info " << i << " : " << r;
            continue;
        }
        if (info.id < 0x80000000u) {
            largestSmall = std::max(largestSmall, info.id);
            anySmall = true;
        }
        infos.push_back(info);
    }
    // Ids at or above 2^31 would be negative module ids: they get ids above
    // every small one instead, in import order.
    uint32_t nextLarge = anySmall ? largestSmall + 1 : 0;
    for (const ParameterInfo& info : infos) {
        int32_t moduleId;
        if (info.id < 0x80000000u) {
            moduleId = static_cast<int32_t>(info.id);
        } else {
            // With small ids 0 to 9, the first large id becomes module id 10 and the next one 11.
            // Once the counter itself reaches 2^31 the parameter is left out, as its module id
            // would turn negative.
            if (nextLarge >= 0x80000000u)
                continue;
            moduleId = static_cast<int32_t>(nextLarge++);
        }
        if (slotById_.count(info.id) || getParameter(moduleId))
            continue;
        const std::string title = unitPath(unitNames, unitParents, info.unitId, toUtf8(info.title));
        // The step is in normalized units: a stepCount of 4 gives 0.25, and a continuous
        // parameter, with stepCount 0, gets 0.001.
        const double step = info.stepCount >= 1 ? 1.0 / info.stepCount : 0.001;
        const bool automate = (info.flags & ParameterInfo::kCanAutomate) != 0;
        if ((info.flags & ParameterInfo::kIsReadOnly) && automate)
            LOG_E << "automate but read-only?!?";
        const double value = std::clamp(sanitized(info.defaultNormalizedValue, 0.0), 0.0, 1.0);
        auto* p = new Parameter(this, moduleId, title, 1, automate, value, 0.0, 1.0, step, toUtf8(info.units), 3,
                                ParameterCurve::linear);
        p->setAutomatable(automate);
        addParameter(p);
        auto slot = std::make_unique<Slot>();
        slot->id = info.id;
        slot->moduleId = moduleId;
        slot->toProcessor.store(value);
        slotById_[info.id] = slot.get();
        pluginIdByModuleId_[moduleId] = info.id;
        slots_.push_back(std::move(slot));
        if (info.flags & ParameterInfo::kIsProgramChange) {
            LOG_I << "param " << info.id << " is program change, step count is " << info.stepCount;
            // Only a program change parameter of the root unit is tied to the module's preset
            // parameter; those of other units are reached by MIDI, through pcToParam_.
            if (info.unitId == kRootUnitId) {
                programChangeParameter_ = p;
                programChangeId_ = info.id;
                programStepCount_ = info.stepCount;
            }
        }
    }
    // Program change of each MIDI channel (after the programs are known).
    if (unitInfo_ && portCounts().midiIn > 0) {
        for (uint32_t b = 0; b < portCounts().midiIn; ++b)
            for (int32_t c = 0; c < 16; ++c) {
                UnitID unit = 0;
                if (unitInfo_->getUnitByBus(kEvent, kInput, static_cast<int32_t>(b), c, unit) != kResultOk)
                    continue;
                // Takes the first program change parameter of the unit that serves this channel.
                // It must have a slot, so parameters left out above are not offered to MIDI
                // either.
                for (const ParameterInfo& info : infos)
                    if ((info.flags & ParameterInfo::kIsProgramChange) && info.unitId == unit && slotById_.count(info.id)) {
                        pcToParam_.emplace(channelKey(b, static_cast<uint32_t>(c)), info.id);
                        break;
                    }
            }
    }
}

void ModletVST3::importMidiMapping()
{
    if (!midiMapping_ || portCounts().midiIn == 0)
        return;
    for (uint32_t b = 0; b < portCounts().midiIn; ++b) {
        BusInfo info{};
        if (const tresult r = component_->getBusInfo(kEvent, kInput, static_cast<int32_t>(b), info); r != kResultOk) {
            LOG_E << "getBusInfo " << b << " failed: " << r;
            continue;
        }
        // Only the low byte of the channel count is used, and 0 there means 16: a count of 256
        // gives 16 channels and 1 gives 1. The loop stops at 16 whatever the plug-in says.
        const int32_t channels = (info.channelCount & 0xFF) == 0 ? 16 : (info.channelCount & 0xFF);
        for (int32_t c = 0; c < std::min(channels, 16); ++c) {
            // This only logs: an assignment to an id without a slot is stored all the same, so
            // MIDI reaches that parameter although the module has none for it.
            auto note = [&](ParamID id, const std::string& what) {
                if (!slotById_.count(id))
                    LOG_I << "NEW PARAMETER : " << id << " for " << what << " of channel " << c << " on bus " << b;
            };
            // The 128 controllers are asked one by one. Pitch bend and channel pressure have
            // controller numbers of their own in VST 3 and are asked after the loop, into maps
            // keyed by bus and channel alone.
            for (int16_t k = 0; k < 128; ++k) {
                ParamID id = 0;
                if (midiMapping_->getMidiControllerAssignment(static_cast<int32_t>(b), static_cast<int16_t>(c), k, id) ==
                    kResultOk) {
                    note(id, "CC " + std::to_string(k));
                    ccToParam_.emplace(ccKey(b, static_cast<uint32_t>(c), static_cast<uint32_t>(k)), id);
                }
            }
            ParamID id = 0;
            if (midiMapping_->getMidiControllerAssignment(static_cast<int32_t>(b), static_cast<int16_t>(c), kPitchBend,
                                                          id) == kResultOk) {
                note(id, "PB");
                pbToParam_.emplace(channelKey(b, static_cast<uint32_t>(c)), id);
            }
            if (midiMapping_->getMidiControllerAssignment(static_cast<int32_t>(b), static_cast<int16_t>(c), kAfterTouch,
                                                          id) == kResultOk) {
                note(id, "CP");
                cpToParam_.emplace(channelKey(b, static_cast<uint32_t>(c)), id);
            }
        }
    }
}

// Domains 1 and 2 are the system-wide folders; any other value means the one in the user's home,
// or under /tmp when HOME is unset or empty. Without create the folder may not exist, so callers
// must check.
bool ModletVST3::presetsFolder(int domain, std::string& path, bool create)
{
    std::string root;
    if (domain == 1) {
        root = "/usr/local/share/vst3/presets";
    } else if (domain == 2) {
        root = "/usr/share/vst3/presets";
    } else {
        const char* home = std::getenv("HOME");
        root = std::string(home && *home ? home : "/tmp") + "/.vst3/presets";
    }
    path = root + "/" + vendor_ + "/" + pluginName_;
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
    }
    return true;
}

// Builds one numbered list from two sources: the programs of the root unit's list, then the preset
// files. nextProgramIndex_ runs through both, so after 3 programs the files take the numbers that
// follow. programKinds_ tells them apart, with the program's place in its list or -1 for a file,
// and parameterChanged reads it when the preset parameter moves.
void ModletVST3::importPrograms()
{
    if (!unitInfo_)
        return;
    std::vector<std::string> choices;
    const int32_t lists = unitInfo_->getProgramListCount();
    LOG_I << "there are " << lists << " program lists";
    if (lists > 0) {
        UnitInfo root{};
        // Without this call root stays zeroed, so for this vendor only a list with id 0 can match
        // below.
        if (vendor_ != "iZotope, Inc.")
            unitInfo_->getUnitInfo(0, root);
        for (int32_t l = 0; l < lists; ++l) {
            ProgramListInfo info{};
            if (unitInfo_->getProgramListInfo(l, info) != kResultOk)
                continue;
            LOG_I << "program list : " << info.id << " has " << info.programCount << " programs ";
            const int32_t count = std::clamp(info.programCount, 0, 16384);
            for (int32_t m = 0; m < count; ++m) {
                // A program whose name cannot be read, or is empty, still gets an entry, "Program
                // 1" for index 0, so that the numbering has no hole. The terminator covers a
                // plug-in that fills the whole String128.
                String128 name = {};
                if (unitInfo_->getProgramName(info.id, m, name) != kResultOk)
                    std::memset(name, 0, sizeof name);
                name[127] = 0;
                std::string text = toUtf8(name);
                if (text.empty())
                    text = "Program " + std::to_string(m + 1);
                LOG_I << "program " << m << " is " << text;
                if (info.id == root.programListId) {
                    const int32_t e = nextProgramIndex_++;
                    programKinds_[e] = m;
                    programNames_[e] = text;
                    frameProgramNames_[e] = text;
                    choices.push_back(text);
                }
            }
        }
    }
    // Preset files of the three folders.
    std::vector<std::string> folders(3);
    std::vector<std::string> files;
    for (int d = 0; d < 3; ++d) {
        presetsFolder(d, folders[static_cast<size_t>(d)], false);
        // A set, because a directory walk has no promised order: sorted paths give each file the
        // same place at every load as long as the folders do not change. A missing folder makes
        // is_directory answer false and simply adds no files.
        std::set<std::string> found;
        std::error_code ec;
        namespace fs = std::filesystem;
        if (fs::is_directory(folders[static_cast<size_t>(d)], ec))
            for (fs::recursive_directory_iterator it(folders[static_cast<size_t>(d)], ec), end; it != end;
                 it.increment(ec)) {
                if (ec)
                    break;
                if (it->path().extension() == ".vstpreset")
                    found.insert(it->path().string());
            }
        files.insert(files.end(), found.begin(), found.end());
    }
    for (const std::string& p : files) {
        const size_t slash = p.find_last_of('/');
        std::string name = p.substr(slash == std::string::npos ? 0 : slash + 1);
        if (const size_t dot = name.find_last_of('.'); dot != std::string::npos)
            name.resize(dot);
        const int32_t e = nextProgramIndex_++;
        programKinds_[e] = -1;
        programNames_[e] = name;
        presetPaths_[e] = p;
        frameProgramNames_[e] = name;
        // The frame's name is the path below the presets folder without its ending:
        // Bass/Deep.vstpreset in that folder becomes Bass/Deep here, while the choices of the
        // parameter keep the bare Deep. A file matching no folder keeps the bare name too.
        for (const std::string& f : folders) {
            if (f.empty() || p.find(f) == std::string::npos)
                continue;
            std::string relative = p.substr(std::min(p.size(), p.find(f) + f.size() + 1));
            if (const size_t dot = relative.find_last_of('.'); dot != std::string::npos)
                relative.resize(dot);
            relative = relative.substr(0, 2047);
            std::replace(relative.begin(), relative.end(), '\\', '/');
            frameProgramNames_[e] = relative;
            break;
        }
        choices.push_back(name);
    }
    if (Parameter* preset = getParameter(ModletParameterId::presetNumber)) {
        // The maximum is the last index, which exists only when there is a program; with an empty
        // list the subtraction would wrap around, so the parameter is unpublished instead.
        if (!programNames_.empty()) {
            preset->setPublished(true);
            preset->setAutomatable(true);
            preset->setMax(static_cast<double>(programNames_.size() - 1));
            preset->addChoices(choices);
        } else {
            preset->setPublished(false);
            preset->setAutomatable(false);
        }
    }
}

// What a layout stored for parameters that did not exist before the load.
void ModletVST3::applyLateParameters()
{
    // Ids without a parameter and the module's own negative ids are passed over. A value that was
    // accepted goes on to parameterChanged, which queues it for the processor and the controller,
    // so the plug-in itself takes on the stored value.
    for (const auto& [id, text] : valueText) {
        Parameter* p = getParameter(id);
        if (!p || id < 0)
            continue;
        if (Modlet::setParameter(id, text))
            parameterChanged(id, p);
    }
    for (const auto& [id, v] : userMin)
        if (Parameter* p = getParameter(id))
            p->setUserMin(v);
    for (const auto& [id, v] : userMax)
        if (Parameter* p = getParameter(id))
            p->setUserMax(v);
    for (const auto& [id, v] : lockedForRandom)
        if (Parameter* p = getParameter(id))
            p->setLockedForRandom(v != 0);
    for (const auto& [id, v] : mutationFactor)
        if (Parameter* p = getParameter(id))
            p->setMutationFactor(v);
    clearLateParameters();
}

bool ModletVST3::moduleIdOf(ParamID id, int32_t& out) const
{
    auto it = slotById_.find(id);
    if (it == slotById_.end())
        return false;
    out = it->second->moduleId;
    return true;
}

ParamID ModletVST3::pluginIdOf(int32_t moduleId) const
{
    // The fallback returns the module id unchanged, which is also the plug-in's id for parameters
    // below 2^31; only the ones renumbered by importParameters differ.
    auto it = pluginIdByModuleId_.find(moduleId);
    return it == pluginIdByModuleId_.end() ? static_cast<ParamID>(moduleId) : it->second;
}

ModletVST3::Slot* ModletVST3::slotOf(ParamID id)
{
    auto it = slotById_.find(id);
    return it == slotById_.end() ? nullptr : it->second;
}

// Leaves a value for the audio thread without a lock. It stores the value, then the slot's flag,
// then the shared flag; takePendingPoints clears the shared flag first, then the slot's, and reads
// the value last. A value stored during its sweep is thus either read there or leaves the shared
// flag set for the next one. Only the latest value counts: 0.2 and then 0.7 before a block sends
// 0.7. Ids without a slot are ignored.
void ModletVST3::queueForProcessor(ParamID id, double value)
{
    if (Slot* s = slotOf(id)) {
        s->toProcessor.store(value, std::memory_order_relaxed);
        s->processorDirty.store(true, std::memory_order_release);
        anyProcessorDirty_.store(true, std::memory_order_release);
    }
}

// The same hand-over towards the controller, emptied by onGuiIdle and flushPending. It has flags
// of its own because the two halves of the plug-in take the value at different times.
void ModletVST3::queueForController(ParamID id, double value)
{
    if (Slot* s = slotOf(id)) {
        s->toController.store(value, std::memory_order_relaxed);
        s->controllerDirty.store(true, std::memory_order_release);
        anyControllerDirty_.store(true, std::memory_order_release);
    }
}

// Hands values still on their way to the plug-in over before its state is
// taken: the controller at once, the processor by a block of no samples
// (run here only while it is not processing; otherwise the next block
// delivers them). Plug-ins that take parameter changes only with audio
// get one silent block. Main thread.
void ModletVST3::flushPending()
{
    if (anyControllerDirty_.exchange(false, std::memory_order_acq_rel))
        for (const auto& s : slots_)
            if (s->controllerDirty.exchange(false, std::memory_order_acq_rel) && controller_)
                controller_->setParamNormalized(s->id, s->toController.load(std::memory_order_relaxed));
    if (!audioProcessor_ || !component_ || processing_ || !anyProcessorDirty_.load(std::memory_order_acquire))
        return;
    // The lock keeps process and a rebuild of the buffers out while the component is switched on
    // for this one block. active_ and processing_ are left alone, since the component is switched
    // off again before the lock is given back.
    processLock_.lock();
    component_->setActive(1);
    audioProcessor_->setProcessing(1);
    takePendingPoints();
    const uint32_t block = std::max<uint32_t>(dspInfo_ ? dspInfo_->blockSize : 512, 1);
    for (float* b : inputChannelBuffers_)
        std::memset(b, 0, block * sizeof(float));
    processData_.numSamples = static_cast<int32_t>(block);
    inputEvents_.reset();
    outputEvents_.reset();
    fillProcessContext();
    audioProcessor_->process(processData_);
    // What the block produced, audio, events and parameter changes, is dropped; it ran only to
    // hand over the pending points.
    inputChanges_.reset();
    outputChanges_.reset();
    outputEvents_.reset();
    audioProcessor_->setProcessing(0);
    component_->setActive(0);
    processLock_.unlock();
}

// The plug-in's restored state wins over values queued before it.
void ModletVST3::dropPending()
{
    anyProcessorDirty_.store(false, std::memory_order_release);
    anyControllerDirty_.store(false, std::memory_order_release);
    for (const auto& s : slots_) {
        s->processorDirty.store(false, std::memory_order_release);
        s->controllerDirty.store(false, std::memory_order_release);
    }
}

// Audio thread, under the processing lock.
void ModletVST3::takePendingPoints()
{
    if (!anyProcessorDirty_.exchange(false, std::memory_order_acq_rel))
        return;
    for (const auto& s : slots_) {
        if (!s->processorDirty.exchange(false, std::memory_order_acq_rel))
            continue;
        // The point goes in at sample 0. process calls this before it reads the MIDI input, whose
        // points follow at their own offsets, so a controller event later in the block has the
        // last word.
        int32_t index = 0;
        if (IParamValueQueue* q = inputChanges_.addParameterData(s->id, index))
            q->addPoint(0, s->toProcessor.load(std::memory_order_relaxed), index);
    }
}

// After the base class there are four cases: -1 sends every parameter again, the preset number
// selects a program or a file, other negative ids end here because no plug-in parameter has one,
// and the rest are queued for processor and controller alike, since each half keeps its own copy
// of the value.
void ModletVST3::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1) {
        // Every parameter was set anew (a layout or preset was read).
        for (const auto& s : slots_)
            if (Parameter* p = getParameter(s->moduleId)) {
                double v = 0.0;
                p->getValue(v);
                queueForProcessor(s->id, v);
                queueForController(s->id, v);
            }
        return;
    }
    if (id == ModletParameterId::presetNumber) {
        int32_t index = 0;
        if (parameter)
            parameter->getValue(index);
        auto kind = programKinds_.find(index);
        if (kind == programKinds_.end())
            return;
        if (kind->second == -1) {
            auto path = presetPaths_.find(index);
            if (path == presetPaths_.end())
                return;
            // Files are read on the GUI thread, whoever changed the parameter.
            ModletEventChunk e(ModletEvent::moduleCommand);
            e.setModuleName(Modlet::getUniqueName());
            e.setTexts("VST3_LoadPreset", path->second);
            postEvent(ModletEvent::moduleCommand, e);
            return;
        }
        // A program is chosen by its normalized value, index over step count: index 3 with a step
        // count of 4 sends 0.75. The test for a positive step count also keeps the division from
        // meeting 0.
        if (programChangeParameter_ && programStepCount_ > 0) {
            const double value = static_cast<double>(index) / static_cast<double>(programStepCount_);
            queueForProcessor(programChangeId_, value);
            queueForController(programChangeId_, value);
        }
        return;
    }
    if (id < 0 || !parameter)
        return;
    double v = 0.0;
    parameter->getValue(v);
    const ParamID pid = pluginIdOf(id);
    queueForProcessor(pid, v);
    queueForController(pid, v);
}

// ---- processing ----

void ModletVST3::start()
{
    const bool offline = dspInfo_ && dspInfo_->offline != 0;
    offline_ = offline;
    if (!audioProcessor_) {
        LOG_E << getDisplayName() << "no _audioProcessor!?!?";
        return;
    }
    ProcessSetup setup{offline ? kOffline : kRealtime, kSample32,
                       static_cast<int32_t>(dspInfo_ ? dspInfo_->blockSize : 512),
                       dspInfo_ ? dspInfo_->sampleRate : 44100.0};
    // VST 3 wants the setup made while the component is inactive, then activation, then
    // processing; stop undoes the last two in reverse. A refusal is logged and start carries on.
    // The flags are set either way, so that stop and releaseAll make the closing calls.
    if (const tresult r = audioProcessor_->setupProcessing(setup); r != kResultOk)
        LOG_E << "setupProcessing failed " << pluginName_ << " :" << r;
    if (component_) {
        if (const tresult r = component_->setActive(1); r != kResultOk)
            LOG_E << "setActive failed " << pluginName_ << " :" << r;
        active_ = true;
    }
    if (const tresult r = audioProcessor_->setProcessing(1); r != kResultOk && r != kNotImplemented)
        LOG_E << "setProcessing failed " << pluginName_ << " :" << r;
    processing_ = true;
    if (!component_) {
        LOG_E << getDisplayName() << "no _component!?!?";
        return;
    }
    // The latency may have changed with the setup just made. Only the value follows here: the
    // latency output itself is added by load alone, so the number of ports stays as it was.
    const uint32_t latency = audioProcessor_->getLatencySamples();
    if (latency == static_cast<uint32_t>(kNotImplemented)) {
        latency_ = 0;
    } else if (latency != latency_) {
        LOG_I << "latency changed to " << latency;
        latency_ = latency;
        latencyValue_ = static_cast<float>(latency);
    }
}

void ModletVST3::stop()
{
    clearBuffers(1, allChannelKinds);
    // The flags guard each call, so stopping a module that is already stopped makes no call into
    // the plug-in.
    if (audioProcessor_ && processing_) {
        if (const tresult r = audioProcessor_->setProcessing(0); r != kResultOk && r != kNotImplemented)
            LOG_E << "setProcessing(false) failed : " << pluginName_;
    }
    processing_ = false;
    if (component_ && active_) {
        if (const tresult r = component_->setActive(0); r != kResultOk)
            LOG_E << "setActive(false) failed : " << pluginName_;
    }
    active_ = false;
}

// The process mode can be changed only on an inactive component, so the plug-in is taken down and
// brought up again. The lock is held throughout: a process call in between fails its tryLock and
// gives a silent block instead of reaching a half-configured plug-in. process copies offline_ into
// the data of each block. An unchanged mode returns at once.
void ModletVST3::setOffline()
{
    const bool mode = dspInfo_ && dspInfo_->offline != 0;
    if (mode == offline_)
        return;
    LOG_I << "VST3 " << getDisplayName() << " offline changed : " << (mode ? "offline" : "realtime");
    if (!audioProcessor_) {
        LOG_E << getDisplayName() << " offlineChanged no _audioProcessor!?!?";
        return;
    }
    if (!component_) {
        LOG_E << getDisplayName() << " offlineChanged no _component!?!?";
        return;
    }
    processLock_.lock();
    if (const tresult r = audioProcessor_->setProcessing(0); r != kResultOk && r != kNotImplemented)
        LOG_E << "offlineChanged setProcessing(false) failed : " << pluginName_;
    if (const tresult r = component_->setActive(0); r != kResultOk)
        LOG_E << "offlineChanged setActive(false) failed : " << pluginName_;
    ProcessSetup setup{mode ? kOffline : kRealtime, kSample32,
                       static_cast<int32_t>(dspInfo_ ? dspInfo_->blockSize : 512),
                       dspInfo_ ? dspInfo_->sampleRate : 44100.0};
    if (const tresult r = audioProcessor_->setupProcessing(setup); r != kResultOk)
        LOG_E << "offlineChanged setupProcessing failed " << pluginName_ << " :" << r;
    if (const tresult r = component_->setActive(1); r != kResultOk)
        LOG_E << "offlineChanged setActive failed " << pluginName_ << " :" << r;
    if (const tresult r = audioProcessor_->setProcessing(1); r != kResultOk && r != kNotImplemented)
        LOG_E << "offlineChanged setProcessing failed " << pluginName_ << " :" << r;
    active_ = processing_ = true;
    offline_ = mode;
    processLock_.unlock();
}

// A new block size needs new channel buffers, as process copies a whole block into them. Waiting
// for the lock lets a running block finish before its buffers are deleted.
void ModletVST3::dspInfoChanged()
{
    if (!isEnabled())
        return;
    processLock_.lock();
    buildProcessBuffers();
    processLock_.unlock();
}

// Describes the transport for the coming block. With a sync source, position, tempo and time
// signature come from there. Without one, the time is the number of samples processed so far, at a
// fixed 120 BPM in 4/4 with the musical position at 0.
void ModletVST3::fillProcessContext()
{
    ProcessContext& c = processContext_;
    c.sampleRate = dspInfo_->sampleRate;
    const SyncInfo* sync = getSyncSource() ? getSyncInfo() : nullptr;
    if (sync) {
        // The state bits tell the plug-in which fields to believe, so those for the cycle are
        // added only where its positions are written; with the cycle off the two fields keep older
        // contents.
        uint32_t state = 0x2500u | 0x8200u;
        if (sync->playing)
            state |= 0x0802u;
        if (sync->cycleActive) {
            state |= 0x1004u;
            c.cycleStartMusic = sync->cycleStartPos;
            c.cycleEndMusic = sync->cycleEndPos;
        }
        c.state = state;
        c.projectTimeSamples = static_cast<int64_t>(sync->samplePos);
        c.systemTime = static_cast<int64_t>(sync->nanoSeconds);
        c.continousTimeSamples = static_cast<int64_t>(sync->samplePos);
        c.projectTimeMusic = sync->ppqPos;
        c.barPositionMusic = sync->barStartPos;
        c.tempo = sync->tempo;
        c.timeSigNumerator = sync->timeSigNumerator;
        c.timeSigDenominator = sync->timeSigDenominator;
        c.samplesToNextClock = sync->samplesToNextClock;
        return;
    }
    c.state = 0x2500u;
    c.projectTimeSamples = samplesDone_;
    c.systemTime = static_cast<int64_t>(hostTimeNanos());
    c.continousTimeSamples = 0;
    c.projectTimeMusic = 0.0;
    c.barPositionMusic = 0.0;
    c.cycleStartMusic = c.cycleEndMusic = 0.0;
    c.tempo = 120.0;
    c.timeSigNumerator = c.timeSigDenominator = 4;
    c.samplesToNextClock = 0;
}

// Handles one block in a fixed order: audio, waiting parameter values and MIDI go in, the plug-in
// runs, then audio, parameter changes and events come out. The audio thread should neither wait
// nor grow a vector, hence the tryLock and the capacity checks below.
void ModletVST3::process()
{
    if (!isEnabled() || !dspInfo_)
        return;
    const uint32_t block = dspInfo_->blockSize;
    if (!processLock_.tryLock()) {
        // A skipped block is silence, not the last block again.
        for (float* out : sampleOutputs_)
            std::memset(out, 0, block * sizeof(float));
        return;
    }
    inputEvents_.reset();
    outputEvents_.reset();
    if (audioProcessor_) {
        fillProcessContext();
        for (const auto& [i, bus] : inputBuses_) {
            if (i >= inputBusBuffers_.size())
                continue;
            for (int32_t j = 0; j < bus.channelCount; ++j) {
                const auto port = static_cast<uint32_t>(bus.firstPort + j);
                const float* src = port < sampleInputPointers_.size() ? sampleInputPointers_[port] : nullptr;
                float* dst = inputBusBuffers_[i].channelBuffers32[j];
                // An input without a source is cleared each time: the buffer is reused and would
                // otherwise feed the previous block again.
                if (src)
                    std::memcpy(dst, src, block * sizeof(float));
                else
                    std::memset(dst, 0, block * sizeof(float));
            }
        }
        takePendingPoints();
        noteEvents_.clear();
        const uint32_t midiIn = std::min<uint32_t>(portCounts().midiIn, static_cast<uint32_t>(midiInputs_.size()));
        for (uint32_t p = 0; p < midiIn; ++p) {
            for (const MIDIEvent& e : midiInputs_[p]) {
                const uint8_t type = e.status & 0xF0;
                const uint32_t channel = e.status & 0x0F;
                // Offsets are forced into the block: with 512 samples, 600 becomes 511 and -3
                // becomes 0.
                const int32_t offset = std::clamp(e.sampleOffset, 0, static_cast<int32_t>(block ? block - 1 : 0));
                auto mapped = [&](const std::map<uint64_t, ParamID>& map, uint64_t key, double value) {
                    auto it = map.find(key);
                    if (it == map.end())
                        return;
                    int32_t index = 0;
                    if (IParamValueQueue* q = inputChanges_.addParameterData(it->second, index))
                        q->addPoint(offset, value, index);
                };
                switch (type) {
                case 0x80:
                case 0x90:
                case 0xA0:
                    // Notes are collected first and sorted below. data3 is reused to carry the
                    // port number, as the events of all ports end up in one list. When the
                    // reserved places are used up, further notes of this block are dropped.
                    if (noteEvents_.size() < noteEvents_.capacity()) {
                        MIDIEvent copy = e;
                        copy.data3 = static_cast<uint8_t>(p);
                        copy.sampleOffset = offset;
                        noteEvents_.push_back(copy);
                    }
                    break;
                case 0xB0:
                    mapped(ccToParam_, ccKey(p, channel, e.data1 & 0x7F), static_cast<double>((e.data2 & 0x7F) * sevenBit));
                    break;
                case 0xC0:
                    mapped(pcToParam_, channelKey(p, channel), static_cast<double>((e.data1 & 0x7F) * sevenBit));
                    break;
                case 0xD0:
                    mapped(cpToParam_, channelKey(p, channel), static_cast<double>((e.data1 & 0x7F) * sevenBit));
                    break;
                case 0xE0:
                    // Data2 holds the high seven bits: the centre, 64 and 0, is 8192 and gives
                    // about 0.50003, and the top, 127 and 127, is 16383 and gives 1.
                    mapped(pbToParam_, channelKey(p, channel), ((e.data2 & 0x7F) * 128 + (e.data1 & 0x7F)) / 16383.0);
                    break;
                default:
                    break;
                }
            }
        }
        // The sort merges the ports into one time order. It has to be stable, so that a note-off
        // and a note-on of the same key at the same sample keep the order they came in.
        std::stable_sort(noteEvents_.begin(), noteEvents_.end(),
                         [](const MIDIEvent& a, const MIDIEvent& b) { return a.sampleOffset < b.sampleOffset; });
        for (const MIDIEvent& m : noteEvents_) {
            Event ev{};
            ev.busIndex = m.data3;
            ev.sampleOffset = m.sampleOffset;
            ev.flags = Event::kIsLive;
            const auto channel = static_cast<int16_t>(m.status & 0x0F);
            const auto pitch = static_cast<int16_t>(m.data1 & 0x7F);
            const float velocity = static_cast<float>(m.data2 & 0x7F) * sevenBit;
            const float tuning = sanitized(m.detune, 0.0f);
            // Asked before the status is looked at, so a 0x90 event that isNoteOff takes for an
            // off is not passed on as a note-on. The -1 stands for no note id; the plug-in then
            // matches notes by channel and pitch.
            if (m.isNoteOff()) {
                ev.type = Event::kNoteOffEvent;
                ev.noteOff = NoteOffEvent{channel, pitch, velocity, -1, tuning};
            } else if ((m.status & 0xF0) == 0x90) {
                ev.type = Event::kNoteOnEvent;
                ev.noteOn = NoteOnEvent{channel, pitch, tuning, velocity, 0, -1};
            } else {
                ev.type = Event::kPolyPressureEvent;
                ev.polyPressure = PolyPressureEvent{channel, pitch, velocity, -1};
            }
            if (inputEvents_.addEvent(ev) != kResultOk)
                break;
        }
        processData_.numSamples = static_cast<int32_t>(block);
        processData_.processMode = offline_ ? kOffline : kRealtime;
        audioProcessor_->process(processData_);
        for (const auto& [i, bus] : outputBuses_) {
            if (i >= outputBusBuffers_.size())
                continue;
            for (int32_t j = 0; j < bus.channelCount; ++j) {
                const auto port = static_cast<uint32_t>(bus.firstPort + j);
                if (port < sampleOutputs_.size())
                    std::memcpy(sampleOutputs_[port], outputBusBuffers_[i].channelBuffers32[j], block * sizeof(float));
            }
        }
        samplesDone_ += block;
    }
    // Only the last point of each queue is kept, as the controller needs just the value at the end
    // of the block. It travels through the slot and reaches the controller in onGuiIdle, not on
    // this thread.
    for (int32_t q = 0; q < outputChanges_.getParameterCount(); ++q) {
        IParamValueQueue* queue = outputChanges_.getParameterData(q);
        const int32_t n = queue ? queue->getPointCount() : 0;
        int32_t offset = 0;
        double value = 0.0;
        if (n > 0 && queue->getPoint(n - 1, offset, value) == kResultOk)
            queueForController(queue->getParameterId(), value);
    }
    // Both lists must be empty before the next block, or its points would be added to old ones.
    outputChanges_.reset();
    inputChanges_.reset();
    processLock_.unlock();
    const uint32_t midiOut = std::min<uint32_t>(portCounts().midiOut, static_cast<uint32_t>(midiOutputs_.size()));
    for (int32_t k = 0; k < outputEvents_.getEventCount(); ++k) {
        Event ev{};
        if (outputEvents_.getEvent(k, ev) != kResultOk)
            continue;
        if (ev.busIndex < 0 || static_cast<uint32_t>(ev.busIndex) >= midiOut)
            continue;
        MIDIEvent m;
        // An offset outside the block goes to its last sample, negative ones included: with 512
        // samples both 600 and -1 give 511.
        m.sampleOffset = ev.sampleOffset >= 0 && static_cast<uint32_t>(ev.sampleOffset) < block
                             ? ev.sampleOffset
                             : static_cast<int32_t>(block ? block - 1 : 0);
        // Rounds to the nearest of 0 to 127: 0.5 gives 64, 1.0 gives 127, and larger values are
        // held at 127.
        auto scaled = [](float x) { return static_cast<uint8_t>(std::clamp(static_cast<int>(sanitized(x, 0.0f) * 127.0f + 0.5f), 0, 127)); };
        if (ev.type == Event::kNoteOnEvent) {
            m.status = static_cast<uint8_t>(0x90 | (ev.noteOn.channel & 0x0F));
            m.data1 = static_cast<uint8_t>(ev.noteOn.pitch & 0x7F);
            m.data2 = scaled(ev.noteOn.velocity);
            m.detune = ev.noteOn.tuning;
        } else if (ev.type == Event::kNoteOffEvent) {
            m.status = static_cast<uint8_t>(0x80 | (ev.noteOff.channel & 0x0F));
            m.data1 = static_cast<uint8_t>(ev.noteOff.pitch & 0x7F);
            m.data2 = scaled(ev.noteOff.velocity);
            m.detune = ev.noteOff.tuning;
        } else if (ev.type == Event::kPolyPressureEvent) {
            m.status = static_cast<uint8_t>(0xA0 | (ev.polyPressure.channel & 0x0F));
            m.data1 = static_cast<uint8_t>(ev.polyPressure.pitch & 0x7F);
            m.data2 = scaled(ev.polyPressure.pressure);
        } else {
            continue;
        }
        std::vector<MIDIEvent>& out = midiOutputs_[static_cast<size_t>(ev.busIndex)];
        if (out.size() < out.capacity())
            out.push_back(m);
    }
    outputEvents_.reset();
    // The latency is a constant signal, so the buffer is refilled only when its first sample
    // differs, for example after a latency change or after a skipped block that wrote zeros. The
    // bus copies above do not touch this port, as it lies behind theirs.
    if (latencyPort_ < portCounts().sampleOut && latencyPort_ < sampleOutputs_.size() && block > 0) {
        float* lat = sampleOutputs_[latencyPort_];
        if (lat[0] != latencyValue_)
            std::fill(lat, lat + block, latencyValue_);
    }
}

// Brings queued values to the controller on the GUI thread. The shared flag is cleared before the
// sweep, so a value queued meanwhile is found at the next idle call. The editor's run loop counts
// in milliseconds, hence the division of the nanosecond clock.
void ModletVST3::onGuiIdle(double)
{
    hostedChanges_.runPutOff(*this);
    if (plugView_) {
        runLoop_.pump(static_cast<uint64_t>(hostTimeNanos() / 1000000));
        if (editorFrame_) {
            if (toolBarShown_.follow(*this, *editorFrame_))
                fillFramePrograms();
            editorFrame_->idle();
        }
    }
    if (!anyControllerDirty_.exchange(false, std::memory_order_acq_rel))
        return;
    for (const auto& s : slots_) {
        if (!s->controllerDirty.exchange(false, std::memory_order_acq_rel))
            continue;
        const double v = s->toController.load(std::memory_order_relaxed);
        if (controller_)
            controller_->setParamNormalized(s->id, v);
        // What the processor reported moves the module's parameter too.
        if (Parameter* p = getParameter(s->moduleId)) {
            double old = 0.0;
            p->getValue(old);
            // A value that came from the module is usually equal already and stops here, so
            // windows and listeners hear mainly of what the processor changed.
            if (old != v) {
                p->setValue(v);
                queueWindowUpdate(s->moduleId);
                fireParameterUpdate(p, false);
            }
        }
    }
}

// ---- handler callbacks ----

tresult ModletVST3::performEdit(ParamID id, ParamValue valueNormalized)
{
    // The value goes to the module's parameter and to the processor, but is not queued for the
    // controller, where the edit came from. std::clamp hands a NaN back unchanged, so sanitized
    // runs first. For an id without a slot nothing is stored, and the answer is still kResultOk.
    const double v = std::clamp(sanitized(valueNormalized, 0.0), 0.0, 1.0);
    int32_t moduleId = 0;
    if (moduleIdOf(id, moduleId))
        if (Parameter* p = getParameter(moduleId)) {
            // The frame learns a MIDI controller for what the plug-in's own
            // editor moved. Only tried: a plug-in may edit from its audio
            // thread, which never waits; the listener may end learning
            // from inside the call (the lock is recursive).
            if (learnLock_.try_lock()) {
                if (learnListener_)
                    learnListener_->parameterTouched(p);
                learnLock_.unlock();
            }
            p->setValue(v);
            queueWindowUpdate(moduleId);
            hostedChanges_.fire(*this, p);
            layoutEdited();
        }
    queueForProcessor(id, v);
    return kResultOk;
}

void ModletVST3::refreshFromController()
{
    if (!controller_)
        return;
    // Unlike the kParamValuesChanged case below, this does not compare with the old value, so a
    // window update and a notification go out for every parameter.
    for (const auto& s : slots_) {
        Parameter* p = getParameter(s->moduleId);
        if (!p)
            continue;
        const double v = std::clamp(sanitized(controller_->getParamNormalized(s->id), 0.0), 0.0, 1.0);
        p->setValue(v);
        queueWindowUpdate(s->moduleId);
        fireParameterUpdate(p, false);
    }
}

// Acts on three of the flags, those for values, latency and titles; the others tested here are
// only logged. A plug-in may set several at once, so each is tested by itself.
tresult ModletVST3::restartComponent(int32_t flags)
{
    if (flags & kMidiCCAssignmentChanged)
        LOG_E << "kMidiCCAssignmentChanged";
    if (flags & kReloadComponent)
        LOG_E << "kReloadComponent";
    if (flags & kIoChanged)
        LOG_E << "kIoChanged";
    if ((flags & kParamValuesChanged) && controller_) {
        for (const auto& s : slots_) {
            Parameter* p = getParameter(s->moduleId);
            if (!p)
                continue;
            const double v = std::clamp(sanitized(controller_->getParamNormalized(s->id), 0.0), 0.0, 1.0);
            double old = 0.0;
            p->getValue(old);
            if (v != old) {
                p->setValue(v);
                queueWindowUpdate(s->moduleId);
                fireParameterUpdate(p, false);
            }
        }
    }
    if ((flags & kLatencyChanged) && audioProcessor_) {
        // process needs no further notice: it compares its latency output with latencyValue_ and
        // refills it when they differ.
        latency_ = audioProcessor_->getLatencySamples();
        latencyValue_ = static_cast<float>(latency_);
        LOG_I << getDisplayName() << " kLatencyChanged to " << latency_;
    }
    if ((flags & kParamTitlesChanged) && controller_) {
        // The units are read again as well, because their names are part of each parameter's name
        // through unitPath. Parameters without a slot are passed over; none are added here.
        std::map<int32_t, std::string> names;
        std::map<int32_t, int32_t> parents;
        if (unitInfo_) {
            const int32_t units = unitInfo_->getUnitCount();
            for (int32_t i = 0; i < units; ++i) {
                UnitInfo info{};
                if (unitInfo_->getUnitInfo(i, info) != kResultOk)
                    continue;
                parents.emplace(info.id, info.parentUnitId);
                names.emplace(info.id, toUtf8(info.name));
            }
        }
        const int32_t n = controller_->getParameterCount();
        for (int32_t i = 0; i < n; ++i) {
            ParameterInfo info{};
            if (controller_->getParameterInfo(i, info) != kResultOk)
                continue;
            int32_t moduleId = 0;
            if (moduleIdOf(info.id, moduleId))
                if (Parameter* p = getParameter(moduleId))
                    p->setName(unitPath(names, parents, info.unitId, toUtf8(info.title)));
        }
    }
    if (flags & kNoteExpressionChanged)
        LOG_E << "kNoteExpressionChanged";
    if (flags & kIoTitlesChanged)
        LOG_E << "kIoTitlesChanged";
    return kResultOk;
}

tresult ModletVST3::setDirty(TBool state)
{
    if (state)
        postEvent(ModletEvent::layoutModified);
    return kResultOk;
}

tresult ModletVST3Handler::performEdit(ParamID id, ParamValue value) { return module_.performEdit(id, value); }
tresult ModletVST3Handler::restartComponent(int32_t flags) { return module_.restartComponent(flags); }
tresult ModletVST3Handler::setDirty(TBool state) { return module_.setDirty(state); }

tresult ModletVST3Handler::requestOpenEditor(FIDString)
{
    LOG_I << "requestOpenEditor";
    return kResultOk;
}

IContextMenu* ModletVST3Handler::createContextMenu(IPlugView*, const ParamID*)
{
    LOG_I << "createContextMenu";
    return nullptr;
}

tresult ModletVST3Handler::notifyProgramListChange(ProgramListID, int32_t)
{
    LOG_I << "notifyProgramListChange";
    return kResultOk;
}

tresult ModletVST3Handler::resizeView(IPlugView* view, ViewRect* newSize) { return module_.resizeView(view, newSize); }

// ---- the editor frame and the parameter setters ----

void ModletVST3::setFrameLink(VST3FrameLink* frame)
{
    // The wait below must not happen inside the frame's own queueParameterUpdate: the count would
    // include the caller's thread and never reach 0.
    frame_.store(frame, std::memory_order_seq_cst);
    // The reader count goes up before the pointer is read (queueFrameUpdate),
    // so once it is 0 nobody holds the old frame.
    while (frameReaders_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

// Once this returns, no other thread is still inside the old listener's parameterTouched, because
// performEdit holds the same lock during that call. The old listener may go from then on.
void ModletVST3::setLearnListener(VST3LearnListener* listener)
{
    std::lock_guard<std::recursive_mutex> hold(learnLock_);
    learnListener_ = listener;
}

void ModletVST3::queueFrameUpdate(int id)
{
    // Count first, pointer second. With the sequentially consistent store and load in
    // setFrameLink, either this thread sees the new pointer or setFrameLink sees the count and
    // waits. The count goes down only after the frame was used for the last time.
    frameReaders_.fetch_add(1, std::memory_order_seq_cst);
    if (VST3FrameLink* f = frame_.load(std::memory_order_seq_cst))
        f->queueParameterUpdate(id);
    frameReaders_.fetch_sub(1, std::memory_order_release);
}

// Passes the base class's result through and tells the frame only about parameters with negative
// ids, which are the module's own. The setParameter overloads below all end here, so a new
// overload has to do the same for the frame to follow it.
bool ModletVST3::followOnFrame(Parameter* p, bool set)
{
    if (set && p && p->getId() < 0)
        queueFrameUpdate(p->getId());
    return set;
}

bool ModletVST3::setParameter(int id, const std::string& text)
{
    return followOnFrame(getParameter(id), Modlet::setParameter(id, text));
}
bool ModletVST3::setParameter(Parameter* p, float v) { return followOnFrame(p, Modlet::setParameter(p, v)); }
bool ModletVST3::setParameter(Parameter* p, int v) { return followOnFrame(p, Modlet::setParameter(p, v)); }
bool ModletVST3::setParameter(Parameter* p, const std::string& text)
{
    return followOnFrame(p, Modlet::setParameter(p, text));
}
bool ModletVST3::setParameter(Parameter* p, bool v) { return followOnFrame(p, Modlet::setParameter(p, v)); }
bool ModletVST3::setParameter(Parameter* target, const Parameter& source)
{
    return followOnFrame(target, Modlet::setParameter(target, source));
}
bool ModletVST3::setParameter(Parameter* p, double v) { return followOnFrame(p, Modlet::setParameter(p, v)); }

// Lets the controller word the value, and falls back to the base class when the parameter is the
// module's own, the module is disabled, or the controller refuses or gives an empty text. The unit
// is added after a space: "440" with unit Hz gives "440 Hz". pluginIdOf is needed because
// renumbered parameters have another id in the plug-in.
void ModletVST3::getDisplayText(Parameter* parameter, std::string& text)
{
    if (parameter && parameter->getId() >= 0 && controller_ && isEnabled()) {
        double v = 0.0;
        parameter->getValue(v);
        String128 shown{};
        if (controller_->getParamStringByValue(pluginIdOf(parameter->getId()), v, shown) == kResultOk) {
            shown[127] = 0;  // a plug-in that fills every unit still ends here
            const std::string value = toUtf8(shown);
            if (!value.empty()) {
                text = parameter->getUnit().empty() ? value : value + " " + parameter->getUnit();
                return;
            }
        }
    }
    Modlet::getDisplayText(parameter, text);
}

}  // namespace taviro
