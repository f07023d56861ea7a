#include "hosting/au/ModletAU.h"

#include "app/AppToolkit.h"
#include "core/DSPInfo.h"
#include "core/ModletContext.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "core/NoteTables.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "hosting/au/AUPresetFiles.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <cstring>

namespace taviro {

using namespace au;

namespace {

constexpr int32_t sendNotesOffId = -10000;
// The SIR2 reverb's impulse file, as a location and as a path.
constexpr AudioUnitPropertyID sir2ImpulseFileProperty = 164000;
constexpr AudioUnitPropertyID sir2ImpulsePathProperty = 164001;
// Counts beyond this are not believed (a damaged cache line or unit answer).
constexpr uint32_t largestChannelCount = 256;
constexpr uint32_t largestBusCount = 64;

// A negative count of the type entry (a "-2" of the probe) asks for no
// ports: it must never read as a huge unsigned count.
uint32_t channelCountOf(int32_t requested)
{
    if (requested == 99999)
        return 99999;
    return requested < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(requested), largestChannelCount);
}

AudioStreamBasicDescription moduleFormat(double sampleRate, uint32_t channels)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = 41;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

struct Shape {
    int32_t guiKind;
    double step;
    const char* unit;
    uint16_t precision;
};

Shape shapeOf(uint32_t unit)
{
    static const char* const units[] = {"",      "",     "",       "%",     "s",         "sampleFrames", "degrees",
                                        "x",     "Hz",   "cents",  "semitones", "",      "",             "dB",
                                        "",      "degrees", "",    "",      "",          "m",            "cents",
                                        "octaves", "bpm", "beats", "ms"};
    if (unit == kAudioUnitParameterUnit_Boolean)
        return {2, 0.01, "", 3};
    if (unit == kAudioUnitParameterUnit_Indexed)
        return {1, 6.0, "", 0};
    if (unit == 11 || unit == 12)
        return {1, 0.01, "", 0};
    return {1, 0.01, unit < std::size(units) ? units[unit] : "", 3};
}

bool hiddenName(const std::string& n)
{
    return n.empty() || n == "reserved" || n == "hidden" || n == "n/a" || n == "unused" || n == "unnamed";
}

}  // namespace

ModletAU::ModletAU(const std::string& typeId, uint32_t componentType, uint32_t componentSubType,
                   uint32_t componentManufacturer, const std::string& name, int32_t requestedInputs,
                   int32_t requestedOutputs, AUFactory* factory)
    : componentType_(componentType),
      componentSubType_(componentSubType),
      componentManufacturer_(componentManufacturer),
      requestedInputs_(requestedInputs),
      requestedOutputs_(requestedOutputs),
      factory_(factory),
      unitName_(name)
{
    audioOutputsWithoutLatency_ = channelCountOf(requestedOutputs);
    setTypeId(typeId);
    assignName(name);
    setGUIType(1);
    setEnabled(false);
    auto* p = new Parameter(this, sendNotesOffId, tr("Send Notes Off On Processing Changes"), true, 0, false,
                            ParameterCurve::linear);
    addParameter(p);
    if (componentType == fourCC("aufx") && componentSubType == fourCC("ampf") && componentManufacturer == fourCC("LSIX")) {
        LOG_I << "turning off parameter list changes for: " << name;
        ignoreParameterListChanges_ = true;
    }
    if (isSpeechUnit())
        addSpeechParameters();
}

ModletAU::~ModletAU()
{
    closeGUI();
    if (idleRegistered_)
        if (ModletContext* c = getContext()) {
            c->removeGuiIdleListener(this);
            c->removeNonGuiIdleListener(this);
        }
    if (eventListener_) {
        AUListenerDispose(eventListener_);
        eventListener_ = nullptr;
    }
    if (pendingClassInfo_) {
        plist_free(pendingClassInfo_);
        pendingClassInfo_ = nullptr;
    }
    if (poolRegistered_)
        if (ParameterPool* pool = ParameterPool::peekInstance())
            pool->unregisterSource(this);
    for (Parameter* p : retiredParameters_)
        delete p;
    retiredParameters_.clear();
    if (unit_) {
        if (initialized_)
            AudioUnitUninitialize(unit_);
        // An opened unit whose initialisation failed is disposed of too: it
        // is ours, and nothing else will.
        AudioComponentInstanceDispose(unit_);
        unit_ = nullptr;
    }
    freeOutputLists();
}

void ModletAU::freeOutputLists()
{
    for (AudioBufferList* l : outputBufferLists_)
        freeAudioBufferList(l);
    outputBufferLists_.clear();
}

bool ModletAU::setBusFormat(AudioUnitScope scope, uint32_t bus, uint32_t channels, OSStatus& status)
{
    const AudioStreamBasicDescription f = moduleFormat(dspInfo_ ? dspInfo_->sampleRate : 44100.0, channels);
    status = AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, bus, &f, sizeof f);
    return status == noErr;
}

void ModletAU::configureSide(AudioUnitScope scope, int32_t requested, uint32_t busCount, uint32_t channelsPerBus,
                             std::map<uint32_t, BusChannels>& map, uint32_t& portCount)
{
    const bool input = scope == kAudioUnitScope_Input;
    const char* what = input ? " Error setting input stream format: " : " Error setting output stream format: ";
    bool failed = requested == 99999;
    OSStatus status = noErr;
    if (!failed && busCount == 1) {
        if (portCount > 0) {
            map[0] = BusChannels{0, portCount};
            if (!setBusFormat(scope, 0, portCount, status))
                LOG_E << unitName_ << what << status;
        }
    } else if (!failed) {
        portCount = busCount * channelsPerBus;
        for (uint32_t j = 0; j < busCount; ++j) {
            map[j] = BusChannels{j * channelsPerBus, channelsPerBus};
            if (!setBusFormat(scope, j, channelsPerBus, status)) {
                LOG_E << unitName_ << " Bus:" << j << what << status;
                failed = true;
            }
        }
    }
    if (!failed)
        return;
    LOG_I << (input ? "multi in bus - second case" : "multi out bus - second case");
    map.clear();
    uint32_t first = 0;
    for (uint32_t j = 0; j < busCount; ++j) {
        AudioStreamBasicDescription f{};
        uint32_t size = sizeof f;
        status = AudioUnitGetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, j, &f, &size);
        if (status != noErr) {
            LOG_E << (input ? "multiInbus fail case failed! for " : "multiOutbus fail case failed! for ") << j << " : "
                  << status;
            continue;
        }
        const uint32_t c = std::min(f.mChannelsPerFrame, largestChannelCount - std::min(first, largestChannelCount));
        LOG_I << unitName_ << " Bus:" << j << " channels: " << c;
        map[j] = BusChannels{first, c};
        first += c;
        if (!setBusFormat(scope, j, c, status))
            LOG_E << unitName_ << " Bus:" << j << " fallback case" << what << status;
    }
    portCount = first;
}

bool ModletAU::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    const double sampleRate = dspInfo ? dspInfo->sampleRate : 44100.0;
    const uint32_t blockSize = dspInfo ? dspInfo->blockSize : 512;

    const AudioComponentDescription want{componentType_, componentSubType_, componentManufacturer_, 0, 0};
    AudioComponent comp = AudioComponentFindNext(nullptr, &want);
    if (!comp)
        return false;
    std::string fullName;
    if (AudioComponentCopyName(comp, &fullName) == noErr) {
        const size_t at = fullName.find(": ");
        manufacturerName_ = fullName.size() > 255 ? std::string() : fullName.substr(0, at);
        if (manufacturerName_ == "Native Instruments" || componentManufacturer_ == fourCC("-NI-")) {
            loadWithEventLoop_ = true;
            LOG_I << unitName_ << " will use load with eventloop";
        }
    }
    const OSStatus opened = AudioComponentInstanceNew(comp, &unit_);
    if (componentType_ == fourCC("aufx") && componentSubType_ == fourCC("CKSI") &&
        componentManufacturer_ == fourCC("Knuf")) {
        isSIR2_ = true;
        LOG_I << "SIR2 detected";
    }
    if (opened != noErr || !unit_) {
        unit_ = nullptr;
        LOG_E << "Error: " << opened << " opening " << unitName_;
        return false;
    }
    LOG_I << "AU loaded " << unitName_ << " by " << manufacturerName_;

    // Buses.
    auto elementCount = [&](AudioUnitScope scope, const char* has, const char* writable) {
        uint32_t n = 0, size = sizeof n;
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ElementCount, scope, 0, &n, &size) != noErr)
            n = 0;
        n = std::min(n, largestBusCount);
        if (n > 1)
            LOG_I << unitName_ << " has " << n << has;
        Boolean w = 0;
        if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ElementCount, scope, 0, nullptr, &w) == noErr && w)
            LOG_I << unitName_ << writable;
        return n;
    };
    inputBusCount_ = elementCount(kAudioUnitScope_Input, " input busses", " input busses count is writable");
    outputBusCount_ = elementCount(kAudioUnitScope_Output, " output busses", " output busses count is writable");
    PortCounts counts = portCounts();
    inputChannelsPerBus_ = channelCountOf(requestedInputs_);
    outputChannelsPerBus_ = channelCountOf(requestedOutputs_);
    counts.sampleIn = inputChannelsPerBus_ == 99999 ? 0 : inputChannelsPerBus_;
    counts.sampleOut = outputChannelsPerBus_ == 99999 ? 0 : outputChannelsPerBus_;
    // Makers whose units want their outputs as stereo buses; their input
    // side keeps no channels.
    bool outputsOnly = false;
    auto writeOutputBusCount = [&](uint32_t n) {
        return AudioUnitSetProperty(unit_, kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, &n, sizeof n);
    };
    Boolean outputBusesWritable = 0;
    if (AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ElementCount, kAudioUnitScope_Output, 0, nullptr,
                                 &outputBusesWritable) != noErr)
        outputBusesWritable = 0;
    if (componentManufacturer_ == fourCC("-NI-") && requestedInputs_ == 0 && outputBusesWritable &&
        requestedOutputs_ == 32) {
        LOG_I << "looks like 32outs only work with 16 stereo buses...";
        outputsOnly = true;
        outputChannelsPerBus_ = 2;
        counts.sampleOut = 32;
        outputBusCount_ = 16;
        if (const OSStatus r = writeOutputBusCount(16); r != noErr) {
            LOG_E << "didn't worked!: " << r;
            outputChannelsPerBus_ = 32;
            outputBusCount_ = 1;
            if (writeOutputBusCount(1) != noErr)
                LOG_E << "FIXME: what the heck is happening?!";
        }
    } else if (componentManufacturer_ == fourCC("-EW-") && componentSubType_ == fourCC("EwPl") &&
               requestedOutputs_ >= 3) {
        outputsOnly = true;
        outputChannelsPerBus_ = 2;
        counts.sampleOut = channelCountOf(requestedOutputs_);
        outputBusCount_ = std::min(counts.sampleOut / 2, largestBusCount);
        if (const OSStatus r = writeOutputBusCount(outputBusCount_); r != noErr)
            LOG_E << "-EW- didn't worked!: " << r;
    }
    if (outputsOnly) {
        inputChannelsPerBus_ = 0;
        counts.sampleIn = 0;
    }
    const bool madeUpMIDINames = componentManufacturer_ == fourCC("-NI-") &&
                                 (componentSubType_ == fourCC("Ni$H") || componentSubType_ == fourCC("NiR6"));
    const bool musicKind = componentType_ == fourCC("aumf") || componentType_ == fourCC("aumi") ||
                           componentType_ == fourCC("aumu");
    counts.midiIn = musicKind ? 1 : 0;
    if (componentType_ == fourCC("aumi")) {
        inputBusCount_ = outputBusCount_ = 0;
        counts.sampleIn = counts.sampleOut = 0;
    }
    plist_t outputs = nullptr;
    uint32_t outputsSize = sizeof outputs;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_MIDIOutputCallbackInfo, kAudioUnitScope_Global, 0, &outputs,
                             &outputsSize) == noErr) {
        if (!outputs) {
            LOG_E << "return 0 array from kAudioUnitProperty_MIDIOutputCallbackInfo?!";
        } else {
            const uint32_t n = std::min<uint32_t>(plist_array_get_size(outputs), 64);
            counts.midiOut = n;
            for (uint32_t i = 0; i < n; ++i) {
                if (madeUpMIDINames) {
                    LOG_I << "that's not really a CFStringRef it seems";
                    midiOutputNames_.push_back("MIDI Out " + std::to_string(i));
                    continue;
                }
                plist_t item = plist_array_get_item(outputs, i);
                char* text = nullptr;
                if (item && plist_get_node_type(item) == PLIST_STRING)
                    plist_get_string_val(item, &text);
                if (text && std::strlen(text) < 512)
                    midiOutputNames_.emplace_back(text);
                std::free(text);
            }
            const AUMIDIOutputCallbackStruct cb{&ModletAU::midiOutputCallback, this};
            AudioUnitSetProperty(unit_, kAudioUnitProperty_MIDIOutputCallback, kAudioUnitScope_Global, 0, &cb,
                                 sizeof cb);
            plist_free(outputs);
        }
    }
    if (inputBusCount_ > 0 && !outputsOnly)
        configureSide(kAudioUnitScope_Input, requestedInputs_, inputBusCount_, inputChannelsPerBus_,
                      inputBusChannels_, counts.sampleIn);
    else
        counts.sampleIn = 0;
    if (outputBusCount_ > 0)
        configureSide(kAudioUnitScope_Output, requestedOutputs_, outputBusCount_, outputChannelsPerBus_,
                      outputBusChannels_, counts.sampleOut);
    else
        counts.sampleOut = 0;

    // Host identity and initialisation.
    AudioUnitSetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &blockSize,
                         sizeof blockSize);
    const AUHostVersionIdentifier host{"com.taviro.modlet", 0x00978001u};
    AudioUnitSetProperty(unit_, kAudioUnitProperty_AUHostIdentifier, kAudioUnitScope_Global, 0, &host, sizeof host);
    const OSStatus ready = AudioUnitInitialize(unit_);
    if (ready != noErr) {
        LOG_E << unitName_ << " AudioUnitInitialize failed with : " << ready;
        const std::string why = ready == kAudioUnitErr_Unauthorized ? tr("because it is not authorized")
                                                                   : "Error: " + std::to_string(ready);
        showMessageBox(unitName_ + tr(" failed to load ") + why, 0);
        return false;
    }
    initialized_ = true;
    if (dspInfo && dspInfo->offline) {
        const uint32_t on = 1;
        if (AudioUnitSetProperty(unit_, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &on, sizeof on) ==
            kAudioUnitErr_Initialized)
            LOG_E << "kAudioUnitProperty_OfflineRender failed for: " << unitName_;
        offlineRender_ = true;
    }

    // Parameters, global scope first; other scopes go on counting.
    addUnitParameters(kAudioUnitScope_Global, 0);
    const size_t globalCount = moduleParameterTargets_.size();
    addUnitParameters(kAudioUnitScope_Input, 0);
    addUnitParameters(kAudioUnitScope_Output, 0);
    addUnitParameters(kAudioUnitScope_Group, 0);
    for (uint32_t e = 0; e < outputBusCount_; ++e)
        addUnitParameters(kAudioUnitScope_Part, e);
    if (moduleParameterTargets_.size() > globalCount) {
        hasParametersOnOtherScopes_ = true;
        LOG_I << "has parameters on other scopes";
    }
    LOG_I << "has " << moduleParameterTargets_.size() << " parameters";

    if (counts.sampleIn > 0) {
        const AURenderCallbackStruct cb{&ModletAU::renderInputCallback, this};
        for (uint32_t j = 0; j < inputBusCount_; ++j)
            AudioUnitSetProperty(unit_, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, j, &cb, sizeof cb);
    }
    renderTimeStamp_ = AudioTimeStamp{};
    renderTimeStamp_.mFlags = kAudioTimeStampSampleTimeValid;

    HostCallbackInfo callbacks{};
    callbacks.hostUserData = this;
    callbacks.beatAndTempoProc = &ModletAU::getBeatAndTempo;
    callbacks.musicalTimeLocationProc = &ModletAU::getMusicalTimeLocation;
    callbacks.transportStateProc = &ModletAU::getTransportState;
    AudioUnitSetProperty(unit_, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &callbacks,
                         sizeof callbacks);

    readPresets();
    registerListener();
    applyLateParameters();

    // Latency and tail, in samples.
    double seconds = 0.0;
    uint32_t size = sizeof seconds;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &seconds, &size) == noErr)
        latencySamples_ = static_cast<float>(sampleRate * sanitized(seconds, 0.0));
    if (latencySamples_ > 0.0f)
        LOG_I << getDisplayName() << " global latency is: " << latencySamples_.load() << " samples";
    seconds = 0.0;
    size = sizeof seconds;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &seconds, &size) == noErr)
        tailSamples_ = static_cast<float>(sampleRate * sanitized(seconds, 0.0));
    if (tailSamples_ > 0.0f)
        LOG_I << getDisplayName() << " tail time is: " << tailSamples_ << " samples";
    audioOutputsWithoutLatency_ = counts.sampleOut;
    if (latencySamples_ > 0.0f) {
        LOG_I << getDisplayName() << " adding an extra output for latency";
        ++counts.sampleOut;
    }
    if (isSpeechUnit())
        counts.midiIn = 1;
    setPortCounts(counts);
    if (!createChannels())
        return false;
    nameChannels();
    buildOutputLists();
    reportedEmptyBuffers_.assign(audioOutputsWithoutLatency_, 0);

    setEnabled(true);
    if (ParameterPool* pool = ParameterPool::peekInstance()) {
        pool->registerSource(this);
        poolRegistered_ = true;
    }
    parameterChanged(sendNotesOffId, getParameter(sendNotesOffId));
    parameterChanged(-1, nullptr);
    if (context) {
        context->addGuiIdleListener(this);
        context->addNonGuiIdleListener(this);
        idleRegistered_ = true;
    }
    return true;
}

void ModletAU::nameChannels()
{
    for (ChannelInfo& c : outputChannels_)
        if (c.kind == ChannelKind::sample && c.kindIndex == audioOutputsWithoutLatency_ &&
            portCounts().sampleOut > audioOutputsWithoutLatency_)
            c.name = tr("Latency in samples");
    size_t k = 0;
    for (ChannelInfo& c : outputChannels_)
        if (c.kind == ChannelKind::midi && k < midiOutputNames_.size())
            c.name = midiOutputNames_[k++];
}

void ModletAU::dspInfoChanged()
{
    if (!isEnabled() || !unit_ || !dspInfo_)
        return;
    AudioUnitUninitialize(unit_);
    initialized_ = false;
    auto rate = [&](AudioUnitScope scope, uint32_t buses, const char* readFail, const char* setFail) {
        for (uint32_t j = 0; j < buses; ++j) {
            AudioStreamBasicDescription f{};
            uint32_t size = sizeof f;
            OSStatus r = AudioUnitGetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, j, &f, &size);
            if (r != noErr) {
                LOG_E << readFail << j << " : " << r;
                continue;
            }
            f.mSampleRate = dspInfo_->sampleRate;
            r = AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, j, &f, sizeof f);
            if (r != noErr)
                LOG_E << unitName_ << "dspInfoChanged Bus:" << j << setFail << r;
        }
    };
    rate(kAudioUnitScope_Input, inputBusCount_, "dspInfoChanged-in bus fail case failed! for ",
         " fallback case Error setting input stream format: ");
    rate(kAudioUnitScope_Output, outputBusCount_, "dspInfoChanged-out bus fail case failed! for ",
         " fallback case Error setting output stream format: ");
    const uint32_t block = dspInfo_->blockSize;
    AudioUnitSetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &block,
                         sizeof block);
    if (AudioUnitInitialize(unit_) != noErr) {
        LOG_E << unitName_ << " AudioUnitInitialize failed on dspInfoChanged";
        setEnabled(false);
        return;
    }
    initialized_ = true;
    setEnabled(true);
    if (dspInfo_->offline) {
        const uint32_t on = 1;
        if (AudioUnitSetProperty(unit_, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &on, sizeof on) ==
            kAudioUnitErr_Initialized)
            LOG_E << "kAudioUnitProperty_OfflineRender failed for: " << unitName_;
        offlineRender_ = true;
    }
    auto samples = [&](AudioUnitPropertyID id) {
        double seconds = 0.0;
        uint32_t size = sizeof seconds;
        if (AudioUnitGetProperty(unit_, id, kAudioUnitScope_Global, 0, &seconds, &size) != noErr)
            seconds = 0.0;
        return static_cast<float>(dspInfo_->sampleRate * sanitized(seconds, 0.0));
    };
    latencySamples_ = samples(kAudioUnitProperty_Latency);
    if (latencySamples_ > 0.0f)
        LOG_I << getDisplayName() << " global latency is: " << latencySamples_.load() << " samples";
    tailSamples_ = samples(kAudioUnitProperty_TailTime);
    if (tailSamples_ > 0.0f)
        LOG_I << getDisplayName() << " tail time is: " << tailSamples_ << " samples";
    buildOutputLists();
}

void ModletAU::setOffline()
{
    if (!unit_ || !dspInfo_)
        return;
    const uint32_t f = dspInfo_->offline ? 1u : 0u;
    if ((f != 0) == offlineRender_)
        return;
    if (AudioUnitSetProperty(unit_, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &f, sizeof f) ==
        kAudioUnitErr_Initialized)
        LOG_E << "kAudioUnitProperty_OfflineRender failed for: " << unitName_;
    offlineRender_ = f != 0;
}

void ModletAU::buildOutputLists()
{
    freeOutputLists();
    const uint32_t block = dspInfo_ ? dspInfo_->blockSize : 512;
    uint32_t port = 0;
    for (uint32_t j = 0; j < outputBusCount_; ++j) {
        auto it = outputBusChannels_.find(j);
        const uint32_t c = it == outputBusChannels_.end() ? 0 : it->second.channelCount;
        AudioBufferList* list = newAudioBufferList(c);
        if (!list)
            break;
        for (uint32_t i = 0; i < c; ++i, ++port)
            list->buffers()[i] = AudioBuffer{1, block * 4u, port < sampleOutputs_.size() ? sampleOutputs_[port] : nullptr};
        outputBufferLists_.push_back(list);
    }
    if (outputBufferLists_.empty() && componentType_ == fourCC("aumi")) {
        AudioStreamBasicDescription f{};
        uint32_t size = sizeof f;
        uint32_t c = 0;
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size) == noErr)
            c = std::min(f.mChannelsPerFrame, largestChannelCount);
        silentBlock_.assign(static_cast<size_t>(c) * block, 0.0f);
        AudioBufferList* list = newAudioBufferList(c);
        if (list) {
            for (uint32_t i = 0; i < c; ++i)
                list->buffers()[i] = AudioBuffer{1, block * 4u, silentBlock_.data() + static_cast<size_t>(i) * block};
            outputBufferLists_.push_back(list);
        }
    }
}

// ---- parameters ----

void ModletAU::addUnitParameters(AudioUnitScope scope, AudioUnitElement element)
{
    uint32_t size = 0;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, scope, element, nullptr, &size) != noErr ||
        size < 4)
        return;
    // A list beyond 64k parameters is not believed.
    size = std::min<uint32_t>(size, 65536u * 4u);
    std::vector<AudioUnitParameterID> ids(size / 4);
    uint32_t got = static_cast<uint32_t>(ids.size() * 4);
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, scope, element, ids.data(), &got) != noErr)
        return;
    ids.resize(std::min<size_t>(ids.size(), got / 4));
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        uint32_t is = sizeof info;
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterInfo, scope, id, &info, &is) == noErr)
            addUnitParameter(scope, element, id, info);
    }
}

std::string ModletAU::unitParameterName(AudioUnitScope scope, AudioUnitElement element,
                                        const AudioUnitParameterInfo& info, bool ownNameOnly)
{
    auto ascii = [](plist_t node, size_t limit, std::string& out) {
        out.clear();
        char* text = nullptr;
        if (node && plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &text);
        bool ok = text && std::strlen(text) <= limit;
        for (const char* c = text; ok && *c; ++c)
            ok = !(static_cast<unsigned char>(*c) & 0x80);
        if (ok)
            out = text;
        std::free(text);
        return ok;
    };
    std::string prefix;
    if (!ownNameOnly) {
        if (scope == kAudioUnitScope_Part)
            prefix = "Part " + std::to_string(element + 1) + " : ";
        // A clump's name replaces the part prefix.
        if (info.flags & kAudioUnitParameterFlag_HasClump) {
            AudioUnitParameterNameInfo clump;
            clump.inID = info.clumpID;
            uint32_t size = sizeof clump;
            if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterClumpName, scope, 0, &clump, &size) ==
                    noErr &&
                clump.outName) {
                std::string text;
                if (ascii(clump.outName, 1023, text))
                    prefix = text + " : ";
                plist_free(clump.outName);
            }
        }
    }
    std::string own;
    if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) && info.cfNameString) {
        if (!ascii(info.cfNameString, 1023, own) && ownNameOnly)
            own = " ";
        if (info.flags & kAudioUnitParameterFlag_CFNameRelease)
            plist_free(info.cfNameString);
    } else {
        own.assign(info.name, strnlen(info.name, sizeof info.name));
    }
    return prefix + own;
}

void ModletAU::addUnitParameter(AudioUnitScope scope, AudioUnitElement element, AudioUnitParameterID unitId,
                                const AudioUnitParameterInfo& info)
{
    const std::string name = unitParameterName(scope, element, info, false);
    const auto id = static_cast<int32_t>(nextParameterId_);
    Shape shape = shapeOf(info.unit);
    double min = sanitized(static_cast<double>(info.minValue), 0.0);
    double max = sanitized(static_cast<double>(info.maxValue), 1.0);
    if (info.unit == kAudioUnitParameterUnit_Boolean) {
        min = 0.0;
        max = 1.0;
    }
    if (max < min)
        std::swap(min, max);
    std::vector<std::string> choices;
    bool indexedWithStrings = false;
    if (info.unit == kAudioUnitParameterUnit_Indexed) {
        plist_t array = nullptr;
        uint32_t size = sizeof array;
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterValueStrings, scope, unitId, &array, &size) ==
                noErr &&
            array) {
            indexedWithStrings = true;
            for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
                char* text = nullptr;
                plist_t item = plist_array_get_item(array, i);
                if (item && plist_get_node_type(item) == PLIST_STRING)
                    plist_get_string_val(item, &text);
                choices.emplace_back(text && std::strlen(text) < 512 ? text : " ");
                std::free(text);
            }
            plist_free(array);
            shape = Shape{3, 1.0, "", 0};
        }
    }
    const double value = std::clamp(sanitized(static_cast<double>(info.defaultValue), min), min, max);
    auto* p = new Parameter(this, id, name, shape.guiKind, true, value, min, max, shape.step, shape.unit,
                            shape.precision, indexedWithStrings ? ParameterCurve::integerSteps : ParameterCurve::linear);
    p->setAutomatable(true);
    if (indexedWithStrings && !choices.empty())
        p->addChoices(choices);
    if (!addParameter(p))
        delete p;
    if (info.flags & kAudioUnitParameterFlag_ValuesHaveStrings)
        parametersWithValueStrings_.insert(id);
    unitParameters_.emplace(unitId, id);
    moduleParameterTargets_[id] = Target{unitId, scope, element};
    if (hiddenName(name))
        if (Parameter* q = getParameter(id))
            q->setPublished(false);
    ++nextParameterId_;
}

void ModletAU::sendToUnit(int32_t id, double value)
{
    auto it = moduleParameterTargets_.find(id);
    if (it == moduleParameterTargets_.end() || !unit_)
        return;
    AudioUnitSetParameter(unit_, it->second.id, it->second.scope, it->second.element,
                          static_cast<float>(sanitized(value, 0.0)), 0);
}

void ModletAU::parameterChanged(int id, Parameter* parameter)
{
    // A change of the unit's parameters does not mark the layout changed:
    // the mark a change made here sets is taken back.
    ModletContext* context = getContext();
    const bool markedBefore = context && context->isLayoutModified();
    Modlet::parameterChanged(id, parameter);
    if (context && !markedBefore && context->isLayoutModified())
        context->clearLayoutModified();
    if (id >= 0) {
        double v = 0.0;
        if (parameter && parameter->getValue(v))
            sendToUnit(id, v);
        return;
    }
    // -1 (everything changed) re-reads the notes-off setting as well.
    if (id == -1 || id == sendNotesOffId) {
        bool on = true;
        if (Parameter* p = getParameter(sendNotesOffId))
            p->getValue(on);
        sendNotesOffOnProcessingChanges_.store(on);
        if (!on)
            LOG_I << getDisplayName() << " explicitely won't send all notes off";
        if (id == sendNotesOffId)
            return;
    }
    if (id == -1) {
        if (isSpeechUnit()) {
            for (int32_t sid : {voiceId, textId, phonemeTextId, singlePhonemeModeId, durationScaleId, overridePitchId,
                                wordModeId})
                speechParameterChanged(sid, getParameter(sid));
        }
        for (const auto& [mid, target] : moduleParameterTargets_)
            if (Parameter* p = getParameter(mid)) {
                double v = 0.0;
                p->getValue(v);
                sendToUnit(mid, v);
            }
        return;
    }
    if (id == ModletParameterId::mode) {
        int32_t mode = 0;
        if (parameter)
            parameter->getValue(mode);
        if ((mode == 1 || mode == 2) && sendNotesOffOnProcessingChanges_.load())
            allNotesOffPending_.store(true);
        return;
    }
    if (id <= voiceId && id >= wordModeId && isSpeechUnit()) {
        speechParameterChanged(id, parameter);
        return;
    }
    if (id == ModletParameterId::presetNumber && parameter && unit_)
        selectPreset(parameter);
}

void ModletAU::selectPreset(Parameter* parameter)
{
    // The unit chose this preset itself (its echo arrives while a selection
    // of ours is pending, or it changed in its own view): only follow.
    if (presetChangeInProgress_.load()) {
        recordNextPresetChangeOnly_ = false;
        return;
    }
    int32_t index = 0;
    parameter->getValue(index);
    auto numberAt = [&](int32_t i) {
        auto it = presetNumberByIndex_.find(i);
        return it == presetNumberByIndex_.end() ? 0 : it->second;
    };
    const int32_t n = numberAt(index);
    if (recordNextPresetChangeOnly_.exchange(false)) {
        currentPresetNumber_ = n;
        refreshParametersFromUnit();
        return;
    }
    presetChangeInProgress_ = true;
    if (currentPresetNumber_ == -1) {
        if (n == -1) {
            presetChangeInProgress_ = false;
            LOG_E << "//workaround weirdo infinite loop";
            return;
        }
        // Leaving "User": keep the unit's state for a return to it.
        if (pendingClassInfo_)
            plist_free(pendingClassInfo_);
        pendingClassInfo_ = nullptr;
        plist_t info = nullptr;
        uint32_t size = sizeof info;
        if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size) ==
                noErr &&
            info) {
            if (plist_get_node_type(info) == PLIST_DICT)
                plist_dict_set_item(info, "name", plist_new_string(presetNameByNumber_[-1].c_str()));
            pendingClassInfo_ = info;
        }
    }
    if (n == -1) {
        if (pendingClassInfo_ && AudioUnitSetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                                      &pendingClassInfo_, sizeof pendingClassInfo_) == noErr)
            refreshParametersFromUnit();
        presetChangeInProgress_ = false;
        currentPresetNumber_ = -1;
        return;
    }
    if (n == -2) {
        if (!presetFileByIndex_.count(index)) {
            LOG_E << unitName_ << " can't find url for: " << index;
            presetChangeInProgress_ = false;
            return;
        }
        // Files are read on the GUI thread, whoever changed the parameter.
        ModletEventChunk e(ModletEvent::moduleCommand);
        e.setModuleName(getUniqueName().substr(0, 63));
        e.setTexts("AU_LoadPreset", std::to_string(index));
        postEvent(ModletEvent::moduleCommand, e);
        currentPresetNumber_ = -2;
        presetChangeInProgress_ = false;
        return;
    }
    AUPreset preset{n, presetNameByNumber_[n].c_str()};
    const AudioUnitPropertyID property =
        usesCurrentPresetProperty_ ? kAudioUnitProperty_CurrentPreset : kAudioUnitProperty_PresentPreset;
    const OSStatus r = AudioUnitSetProperty(unit_, property, kAudioUnitScope_Global, 0, &preset, sizeof preset);
    if (r == noErr) {
        // Stays set: the unit's own notice of the change clears it.
        refreshParametersFromUnit();
    } else {
        LOG_E << unitName_ << " kAudioUnitProperty_PresentPreset failed: " << r;
        presetChangeInProgress_ = false;
    }
    currentPresetNumber_ = n;
}

void ModletAU::refreshParametersFromUnit()
{
    for (const auto& [mid, target] : moduleParameterTargets_) {
        AudioUnitParameterValue v = 0.0f;
        if (AudioUnitGetParameter(unit_, target.id, target.scope, target.element, &v) == noErr)
            if (Parameter* p = getParameter(mid)) {
                p->setValue(static_cast<double>(v));
                queueWindowUpdate(mid);
                fireParameterUpdate(p, false);
            }
    }
}

void ModletAU::collectPresetFiles(int32_t& k, std::vector<std::string>& names)
{
    // The network, local and user domains, each folder's files in tree order.
    for (int domain : {auDomainNetwork, auDomainLocal, auDomainUser}) {
        AUPresetNode root;
        if (!buildPresetTree(unit_, domain, root))
            continue;
        std::vector<const AUPresetNode*> leaves;
        std::function<void(const AUPresetNode&)> walk = [&](const AUPresetNode& n) {
            for (const AUPresetNode& c : n.children)
                c.folder ? walk(c) : leaves.push_back(&c);
        };
        walk(root);
        for (const AUPresetNode* leaf : leaves) {
            const std::string file = std::filesystem::path(leaf->path).stem().string();
            presetNumberByIndex_[k] = -2;
            presetFileByIndex_[k] = leaf->path;
            presetFileNameByIndex_[k] = file;
            presetIndexByFileName_[file] = k;
            if (std::string stored; presetStoredName(leaf->path, stored))
                presetIndexByStoredName_[stored] = k;
            presetLabelByIndex_[k] = file;
            names.push_back(file);
            ++k;
        }
    }
}

bool ModletAU::executeCommand(const std::string& command, const std::string& argument)
{
    const bool base = Modlet::executeCommand(command, argument);
    if (command.rfind("AU_SavePreset", 0) == 0) {
        // The name comes from outside (OSC): it may only name a file inside
        // the presets folder.
        std::string name = argument.substr(0, 248);
        if (!unit_ || name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
            name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
            if (!name.empty())
                LOG_E << getDisplayName() << " refuses the preset name " << name;
            return true;
        }
        std::string folder;
        if (findPresetsFolder(unit_, auDomainUser, true, folder) != noErr)
            return true;
        std::string path = folder + "/" + name;
        const std::string ext = ".aupreset";
        if (path.size() < ext.size() || strcasecmp(path.c_str() + path.size() - ext.size(), ext.c_str()) != 0)
            path += ext;
        else
            name = name.substr(0, name.size() - ext.size());
        if (!saveAUStateToPresetFile(unit_, name, path))
            LOG_E << getDisplayName() << " could not save the preset " << path;
        return true;
    }
    if (isSIR2_ && command.rfind("AU_SIR2ImpulseSet", 0) == 0) {
        // The path comes from outside (OSC): only a readable file outside
        // the system's own folders is handed to the unit.
        std::string resolved;
        if (!unit_ || !checkExternalPath(argument, PathScope::userFolders, "SIR2 impulse file", resolved))
            return true;
        const char* path = resolved.c_str();
        AudioUnitSetProperty(unit_, sir2ImpulseFileProperty, kAudioUnitScope_Global, 0, &path, sizeof path);
        AudioUnitSetProperty(unit_, sir2ImpulsePathProperty, kAudioUnitScope_Global, 0, &path, sizeof path);
        return true;
    }
    if (command == "AU_LoadPreset") {
        auto it = presetFileByIndex_.find(static_cast<int32_t>(std::strtol(argument.c_str(), nullptr, 10)));
        if (it == presetFileByIndex_.end() || !unit_)
            return true;
        const OSStatus r = restoreAUStateFromPresetFile(unit_, it->second);
        if (r != noErr)
            LOG_E << getDisplayName() << " could not load the preset " << it->second << ": " << r;
        else
            refreshParametersFromUnit();
        return true;
    }
    return base;
}

void ModletAU::savePresetWithPanel(const std::string& unusedName)
{
    (void)unusedName;
    auto fail = [](OSStatus status) { LOG_E << "Error with SaveAUStateToPresetFile: " << status; };
    if (!unit_) {
        fail(kAudio_ParamError);
        return;
    }
    // The unit must give its state before the user is asked for a file.
    plist_t info = nullptr;
    uint32_t size = sizeof info;
    OSStatus status = AudioUnitGetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size);
    if (status != noErr) {
        fail(status);
        return;
    }
    if (!info || size < 8) {
        if (info)
            plist_free(info);
        fail(auUnreadable);
        return;
    }
    plist_free(info);
    std::string folder, product, maker;
    if (findPresetsFolder(unit_, auDomainUser, true, folder) != noErr)
        folder.clear();
    std::string title;
    status = getUnitNameAndManufacturer(unit_, &product, &maker);
    if (status == noErr)
        title = tr("Save preset file for") + " " + product;
    AppToolkit* toolkit = appToolkit();
    std::string path;
    const bool chosen = toolkit && toolkit->chooseSaveFile(title, folder, "aupreset", path);
    if (chosen)
        saveAUStateToPresetFile(unit_, std::filesystem::path(path).stem().string(), path);
    if (status != noErr) {
        fail(status);
        return;
    }
    if (!chosen)
        return;
    addSavedPresetFile(path);
}

void ModletAU::addSavedPresetFile(const std::string& path)
{
    const std::string name = std::filesystem::path(path).stem().string();
    const auto n = static_cast<int32_t>(presetNumberByIndex_.size()) + 1;
    const int32_t added = n - 1;
    presetNumberByIndex_[added] = -2;
    presetFileByIndex_[added] = path;
    presetFileNameByIndex_[added] = name;
    presetLabelByIndex_[added] = name;
    presetIndexByFileName_[name] = added;
    if (std::string stored; presetStoredName(path, stored))
        presetIndexByStoredName_[stored] = added;
    Parameter* p = getParameter(ModletParameterId::presetNumber);
    if (!p || name.empty())
        return;
    int32_t firstUser = 0;
    for (const auto& [k, number] : presetNumberByIndex_)
        if (number >= 0)
            ++firstUser;
    const std::vector<std::string> choices = p->getChoices();
    if (choices.empty())
        return;
    const auto last = static_cast<int32_t>(choices.size()) - 1;
    int32_t t = last;
    for (int32_t k = firstUser; k < last; ++k)
        if (strcasecmp(name.c_str(), choices[static_cast<size_t>(k)].c_str()) <= 0) {
            t = k;
            break;
        }
    p->insertChoice(choices[static_cast<size_t>(t)], name);
    auto r = [&](int32_t k) { return k < t ? k : k == added ? t : k + 1; };
    if (n > 1)
        presetNumberByIndex_[n - 2] = -2;
    presetNumberByIndex_[n - 1] = -1;
    presetIndexByNumber_[-1] = n - 1;
    auto remapKeys = [&](auto& table) {
        auto copy = table;
        table.clear();
        for (auto& [k, v] : copy)
            table[r(k)] = v;
    };
    remapKeys(presetFileByIndex_);
    remapKeys(presetFileNameByIndex_);
    remapKeys(presetLabelByIndex_);
    for (auto* table : {&presetIndexByFileName_, &presetIndexByStoredName_})
        for (auto& [key, index] : *table)
            index = r(index);
    p->setValue(t);
    queueWindowUpdate(ModletParameterId::presetNumber);
    fireParameterUpdate(p, false);
}

void ModletAU::takeRestoredPresetName(std::string& out)
{
    out = "User";
    plist_t info = nullptr;
    uint32_t size = sizeof info;
    if (unit_ &&
        AudioUnitGetProperty(unit_, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size) == noErr &&
        info) {
        plist_t n = plist_get_node_type(info) == PLIST_DICT ? plist_dict_get_item(info, "name") : nullptr;
        char* text = nullptr;
        if (n && plist_get_node_type(n) == PLIST_STRING)
            plist_get_string_val(n, &text);
        if (text && std::strlen(text) <= 511 &&
            std::all_of(text, text + std::strlen(text), [](char c) { return (c & 0x80) == 0; }))
            out = text;
        std::free(text);
        plist_free(info);
    }
    presetNameByNumber_[-1] = out;
    if (unit_)
        refreshParametersFromUnit();
}

void ModletAU::setCurrentPresetName(const std::string& name)
{
    presetNameByNumber_[-1] = name;
    Parameter* p = getParameter(ModletParameterId::presetNumber);
    if (!p)
        return;
    auto it = presetIndexByNumber_.find(-1);
    if (it == presetIndexByNumber_.end())
        it = presetIndexByNumber_.emplace(-1, 0).first;
    p->renameChoice(name, static_cast<unsigned>(std::max(0, it->second)));
    presetLabelByIndex_[it->second] = name;
}

void ModletAU::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("aupreset_save");
    if (isSIR2_)
        out.emplace_back("impulse_set");
}

bool ModletAU::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "aupreset_save") {
        help = "Save an aupreset file (preset name only):\n [string]";
        return true;
    }
    if (method == "impulse_set" && isSIR2_) {
        help = "Set SIR2 impulse file:\n [string]";
        return true;
    }
    return false;
}

void ModletAU::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    const size_t slash = address.rfind('/');
    const std::string last = slash == std::string::npos ? address : address.substr(slash + 1);
    const bool impulse = last == "impulse_set" && isSIR2_;
    if (last != "aupreset_save" && !impulse) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    if (arguments.size() != 1 || arguments[0].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes one file name, and the message carries other arguments");
        return;
    }
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setModuleName(getUniqueName().substr(0, 63));
    e.setTexts(impulse ? "AU_SIR2ImpulseSet" : "AU_SavePreset", arguments[0].stringValue.substr(0, 255));
    postEvent(ModletEvent::moduleCommand, e);
}

void ModletAU::getDisplayText(Parameter* parameter, std::string& text)
{
    if (!parameter || !unit_ || !parametersWithValueStrings_.count(parameter->getId())) {
        Modlet::getDisplayText(parameter, text);
        return;
    }
    auto it = moduleParameterTargets_.find(parameter->getId());
    float v = 0.0f;
    parameter->getValue(v);
    AudioUnitParameterStringFromValue q{it->second.id, &v, nullptr};
    uint32_t size = sizeof q;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterStringFromValue, it->second.scope, 0, &q, &size) ==
            noErr &&
        q.outString)
        text = q.outString;
    else
        Modlet::getDisplayText(parameter, text);
}

void ModletAU::applyLateParameters()
{
    auto each = [&](auto& store, auto&& apply) {
        for (const auto& [id, v] : store)
            if (Parameter* p = getParameter(id))
                apply(p, v);
    };
    for (const auto& [id, text] : valueText)
        if (Parameter* p = getParameter(id); p && id >= 0)
            Modlet::setParameter(id, text);
    each(userMin, [](Parameter* p, double v) { p->setUserMin(v); });
    each(userMax, [](Parameter* p, double v) { p->setUserMax(v); });
    each(userMin, [](Parameter* p, double v) { p->setUserMin(v); });
    each(lockedForRandom, [](Parameter* p, int32_t v) { p->setLockedForRandom(v != 0); });
    each(mutationFactor, [](Parameter* p, double v) { p->setMutationFactor(v); });
    clearLateParameters();
}

// ---- presets ----

void ModletAU::readPresets()
{
    std::vector<std::string> names;
    int32_t k = 0;
    plist_t array = nullptr;
    uint32_t size = sizeof array;
    const bool hasFactory = AudioUnitGetProperty(unit_, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0,
                                                 &array, &size) == noErr &&
                            array;
    if (hasFactory) {
        const uint32_t count = plist_array_get_size(array);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t d = plist_array_get_item(array, i);
            plist_t n = d ? plist_dict_get_item(d, "name") : nullptr;
            plist_t num = d ? plist_dict_get_item(d, "number") : nullptr;
            if (!n || !num || plist_get_node_type(n) != PLIST_STRING)
                continue;
            char* text = nullptr;
            plist_get_string_val(n, &text);
            const std::string name = text ? text : "";
            std::free(text);
            const bool ascii = name.size() < 512 &&
                               std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
            if (!ascii)
                continue;
            uint64_t raw = 0;
            plist_get_uint_val(num, &raw);
            const auto number = static_cast<int32_t>(static_cast<int64_t>(raw));
            presetNumberByIndex_[k] = number;
            presetIndexByNumber_[number] = k;
            presetNameByNumber_[number] = name;
            presetLabelByIndex_[k] = name;
            names.push_back(name);
            ++k;
        }
        LOG_I << unitName_ << " factory: " << count;
        factoryPresetCount_ = count;
        plist_free(array);
        const int32_t before = k;
        collectPresetFiles(k, names);
        if (k > before)
            LOG_I << unitName_ << " +files: " << k;
    } else {
        collectPresetFiles(k, names);
        if (k > 0)
            LOG_I << unitName_ << " no factory but files: " << k;
    }
    const int32_t user = k;
    presetNumberByIndex_[user] = -1;
    presetIndexByNumber_[-1] = user;
    presetNameByNumber_[-1] = "User";
    presetLabelByIndex_[user] = "User";
    names.emplace_back("User");
    int32_t current = user;
    if (hasFactory) {
        AUPreset present{};
        uint32_t ps = sizeof present;
        OSStatus r = AudioUnitGetProperty(unit_, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present,
                                          &ps);
        if (r == kAudioUnitErr_InvalidProperty) {
            usesCurrentPresetProperty_ = true;
            LOG_I << unitName_ << " uses kAudioUnitProperty_CurrentPreset";
            ps = sizeof present;
            r = AudioUnitGetProperty(unit_, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0, &present, &ps);
        }
        current = 0;
        if (r == noErr) {
            auto it = presetIndexByNumber_.find(present.presetNumber);
            current = it == presetIndexByNumber_.end() ? 0 : it->second;
            currentPresetNumber_ = present.presetNumber;
        }
    }
    if (Parameter* p = getParameter(ModletParameterId::presetNumber)) {
        p->setPublished(true);
        p->setAutomatable(true);
        p->setMax(static_cast<double>(names.size() - 1));
        p->addChoices(names);
        p->setValue(static_cast<int32_t>(current));
    }
}

// ---- processing ----

OSStatus ModletAU::renderInputCallback(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                       const AudioTimeStamp*, uint32_t bus, uint32_t frames, AudioBufferList* ioData)
{
    auto* m = static_cast<ModletAU*>(refCon);
    if (!m || !ioData)
        return kAudio_ParamError;
    auto it = m->inputBusChannels_.find(bus);
    const BusChannels bc = it == m->inputBusChannels_.end() ? BusChannels{} : it->second;
    // The unit's frame and buffer counts are not trusted beyond the block.
    const uint32_t block = m->dspInfo_ ? m->dspInfo_->blockSize : 0;
    const uint32_t n = std::min(frames, block);
    const uint32_t channels = std::min(bc.channelCount, ioData->mNumberBuffers);
    for (uint32_t i = 0; i < channels; ++i) {
        AudioBuffer& b = ioData->buffers()[i];
        const uint32_t port = bc.firstChannel + i;
        const uint32_t room = std::min(n, b.mDataByteSize / 4u);
        if (!b.mData || port >= m->sampleInputPointers_.size())
            continue;
        const float* src = m->sampleInputPointers_[port];
        if (src)
            std::memcpy(b.mData, src, room * sizeof(float));
        else
            std::memset(b.mData, 0, room * sizeof(float));
    }
    if (ioActionFlags && m->inputConnectionCount_.load(std::memory_order_relaxed) == 0)
        *ioActionFlags = kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}

std::vector<uint8_t> ModletAU::packetList(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& packets)
{
    std::vector<uint8_t> bytes(sizeof(MIDIPacketList), 0);
    const auto count = static_cast<uint32_t>(packets.size());
    std::memcpy(bytes.data(), &count, sizeof count);
    for (const auto& [offset, data] : packets) {
        const size_t at = bytes.size();
        bytes.resize(at + 10 + data.size());
        const auto length = static_cast<uint16_t>(data.size());
        std::memcpy(bytes.data() + at, &offset, 8);
        std::memcpy(bytes.data() + at + 8, &length, 2);
        if (!data.empty())
            std::memcpy(bytes.data() + at + 10, data.data(), data.size());
    }
    return bytes;
}

OSStatus ModletAU::midiOutputCallback(void* userData, const AudioTimeStamp*, uint32_t output,
                                      const MIDIPacketList* packets)
{
    auto* m = static_cast<ModletAU*>(userData);
    if (!m || !packets || output >= m->portCounts().midiOut || output >= m->midiOutputs_.size())
        return kAudio_ParamError;
    std::vector<MIDIEvent>& port = m->midiOutputs_[output];
    const uint32_t block = m->dspInfo_ ? std::max<uint32_t>(m->dspInfo_->blockSize, 1) : 1;
    const double blockSeconds = m->dspInfo_ && m->dspInfo_->sampleRate > 0 ? block / m->dspInfo_->sampleRate : 0.0;
    const auto* p = reinterpret_cast<const uint8_t*>(packets) + sizeof(MIDIPacketList);
    for (uint32_t k = 0; k < packets->numPackets; ++k) {
        uint64_t offset = 0;
        uint16_t length = 0;
        std::memcpy(&offset, p, 8);
        std::memcpy(&length, p + 8, 2);
        const uint8_t* data = p + 10;
        p += 10 + length;
        if (length == 0)
            continue;
        const auto t = static_cast<uint64_t>(static_cast<double>(m->blockHostTime_) +
                                             (1.0 / block) * (static_cast<double>(offset) * 1e9) * blockSeconds);
        size_t i = 0;
        while (i < length) {
            const uint8_t status = data[i];
            if (!(status & 0x80)) {
                ++i;  // running status makes no event
                continue;
            }
            if (port.size() < port.capacity()) {
                MIDIEvent e{};
                e.status = status;
                e.data1 = i + 1 < length ? data[i + 1] : 0;
                e.data2 = i + 2 < length ? data[i + 2] : 0;
                e.sampleOffset = static_cast<int32_t>(std::min<uint64_t>(offset, INT32_MAX));
                e.timestamp = t;
                port.push_back(e);
            }
            size_t step = 1;
            if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF) || status == 0xF2)
                step = 3;
            else if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3)
                step = 2;
            else if (status == 0xF0) {
                step = 1;
                while (i + step < length && !(data[i + step] & 0x80))
                    ++step;
            }
            i = std::min<size_t>(i + step, length);
        }
    }
    return noErr;
}

void ModletAU::becomeSyncable()
{
    if (syncable_.exchange(true))
        return;
    setFlag(ModletFlags::followsSync, true);
    postEvent(0);
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setModuleName(getUniqueName().substr(0, 63));
    e.setTexts("MDL_syncable_state_change", "");
    postEvent(ModletEvent::moduleCommand, e);
}

const SyncInfo* ModletAU::followedSync() const { return getSyncSource() ? getSyncInfo() : nullptr; }

OSStatus ModletAU::getBeatAndTempo(void* userData, Float64* beat, Float64* tempo)
{
    auto* m = static_cast<ModletAU*>(userData);
    if (!m)
        return kAudio_ParamError;
    m->becomeSyncable();
    const SyncInfo* s = m->followedSync();
    if (beat)
        *beat = s ? s->ppqPos : 0.0;
    if (tempo)
        *tempo = s ? s->tempo : 120.0;
    return noErr;
}

OSStatus ModletAU::getMusicalTimeLocation(void* userData, uint32_t* deltaToNextBeat, Float32* numerator,
                                          uint32_t* denominator, Float64* measureDownBeat)
{
    auto* m = static_cast<ModletAU*>(userData);
    if (!m)
        return kAudio_ParamError;
    m->becomeSyncable();
    const SyncInfo* s = m->followedSync();
    if (!s) {
        if (deltaToNextBeat)
            *deltaToNextBeat = 0;
        if (numerator)
            *numerator = 4.0f;
        if (denominator)
            *denominator = 4;
        if (measureDownBeat)
            *measureDownBeat = 0.0;
        return noErr;
    }
    double bar = s->timeSigDenominator != 0 ? s->timeSigNumerator * 4.0 / s->timeSigDenominator : 0.0;
    if (!(bar > 0.0))
        bar = 4.0;
    const double next = std::min(s->barStartPos + bar, std::ceil(s->ppqPos));
    const double rate = m->dspInfo_ ? m->dspInfo_->sampleRate : s->sampleRate;
    const double delta = s->tempo > 0.0 ? (next - s->ppqPos) * rate / (s->tempo / 60.0) : 0.0;
    if (deltaToNextBeat)
        *deltaToNextBeat = delta > 0.0 ? saturatingCast<uint32_t>(delta) : 0;
    if (numerator)
        *numerator = static_cast<float>(s->timeSigNumerator);
    if (denominator)
        *denominator = static_cast<uint32_t>(std::max(s->timeSigDenominator, 0));
    if (measureDownBeat)
        *measureDownBeat = s->barStartPos;
    return noErr;
}

OSStatus ModletAU::getTransportState(void* userData, Boolean* playing, Boolean* changed, Float64* sampleInTimeLine,
                                     Boolean* cycling, Float64* cycleStart, Float64* cycleEnd)
{
    auto* m = static_cast<ModletAU*>(userData);
    if (!m)
        return kAudio_ParamError;
    m->becomeSyncable();
    const SyncInfo* s = m->followedSync();
    if (!s)
        return kAudioUnitErr_CannotDoInCurrentContext;
    if (playing)
        *playing = s->playing;
    if (changed)
        *changed = s->transportChanged;
    if (sampleInTimeLine)
        *sampleInTimeLine = s->samplePos;
    if (cycling)
        *cycling = s->cycleActive;
    if (s->cycleActive) {
        if (cycleStart)
            *cycleStart = s->cycleStartPos;
        if (cycleEnd)
            *cycleEnd = s->cycleEndPos;
    }
    return noErr;
}

void ModletAU::process()
{
    if (!isEnabled() || !unit_ || !dspInfo_)
        return;
    const uint32_t block = dspInfo_->blockSize;
    if (!isSpeechUnit() && allNotesOffPending_.exchange(false)) {
        for (uint32_t ch = 0; ch < 16; ++ch) {
            MusicDeviceMIDIEvent(unit_, 0xB0 | ch, 123, 0, 0);
            MusicDeviceMIDIEvent(unit_, 0xB0 | ch, 120, 0, 0);
        }
    }
    const uint32_t midiIn = std::min<uint32_t>(portCounts().midiIn, static_cast<uint32_t>(midiInputs_.size()));
    if (isSpeechUnit()) {
        // Notes become speech requests for the speech step; the unit gets no MIDI.
        bool notes = false;
        for (uint32_t p = 0; p < std::min<uint32_t>(midiIn, 1); ++p)
            for (const MIDIEvent& e : midiInputs_[p]) {
                const uint8_t type = e.status & 0xF0;
                if (type == 0x90 && (e.data2 & 0x7F) != 0) {
                    speechNoteOnPending_.store(true);
                    speechNoteFrequency_.store(static_cast<double>(noteFrequencies()[e.data1 & 0x7F]));
                    notes = true;
                } else if (type == 0x80 || type == 0x90) {
                    speechNoteOffPending_.store(true);
                    speechNoteOnPending_.store(false);
                    notes = true;
                } else if (type == 0xE0) {
                    const int bend = (e.data2 & 0x7F) * 128 + (e.data1 & 0x7F) - 8192;
                    speechBendFactor_.store(std::pow(2.0, bend / 8192.0));
                }
            }
        if (notes)
            requestSpeechWork();
    }
    for (uint32_t p = 0; p < midiIn && !isSpeechUnit(); ++p)
        for (const MIDIEvent& e : midiInputs_[p]) {
            const int32_t offset = std::clamp(e.sampleOffset, 0, static_cast<int32_t>(block ? block - 1 : 0));
            MusicDeviceMIDIEvent(unit_, e.status, e.data1 & 0x7F, e.data2 & 0x7F, static_cast<uint32_t>(offset));
        }
    blockHostTime_ = hostTimeNanos();
    for (uint32_t k = 0; k < portCounts().midiOut && k < midiOutputs_.size(); ++k)
        midiOutputs_[k].clear();
    uint32_t port = 0;
    for (uint32_t bus = 0; bus < outputBufferLists_.size(); ++bus) {
        AudioBufferList* list = outputBufferLists_[bus];
        const uint32_t first = port;
        // The unit may have pointed buffers at its own memory last time.
        for (uint32_t i = 0; i < list->mNumberBuffers; ++i) {
            const uint32_t q = first + i;
            list->buffers()[i].mData = q < audioOutputsWithoutLatency_ && q < sampleOutputs_.size()
                                           ? static_cast<void*>(sampleOutputs_[q])
                                           : (silentBlock_.empty() ? nullptr : silentBlock_.data() + i * block);
            list->buffers()[i].mDataByteSize = block * 4u;
        }
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus r = AudioUnitRender(unit_, &flags, &renderTimeStamp_, bus, block, list);
        for (uint32_t i = 0; i < list->mNumberBuffers; ++i, ++port) {
            if (port >= audioOutputsWithoutLatency_ || port >= sampleOutputs_.size())
                continue;
            const AudioBuffer& b = list->buffers()[i];
            if (r != noErr || !b.mData) {
                std::memset(sampleOutputs_[port], 0, block * sizeof(float));
                // Logged from the idle, once per start.
                if (!b.mData && port < reportedEmptyBuffers_.size()) {
                    std::atomic_ref<uint8_t> seen(reportedEmptyBuffers_[port]);
                    if (seen.load(std::memory_order_relaxed) == 0)
                        seen.store(1, std::memory_order_release);
                }
            } else if (b.mData != sampleOutputs_[port]) {
                const uint32_t n = std::min(block, b.mDataByteSize / 4u);
                std::memcpy(sampleOutputs_[port], b.mData, n * sizeof(float));
                std::memset(sampleOutputs_[port] + n, 0, (block - n) * sizeof(float));
            }
        }
    }
    // A constant signal, rewritten only when it changed or was overwritten.
    const float latency = latencySamples_.load(std::memory_order_relaxed);
    if (latency > 0.0f && audioOutputsWithoutLatency_ < sampleOutputs_.size() && block > 0 &&
        sampleOutputs_[audioOutputsWithoutLatency_][0] != latency)
        std::fill(sampleOutputs_[audioOutputsWithoutLatency_], sampleOutputs_[audioOutputsWithoutLatency_] + block,
                  latency);
    renderTimeStamp_.mSampleTime += block;
}

void ModletAU::start()
{
    if (unit_)
        AudioUnitReset(unit_, kAudioUnitScope_Global, 0);
    for (uint8_t& r : reportedEmptyBuffers_)
        std::atomic_ref<uint8_t>(r).store(0, std::memory_order_relaxed);
}

void ModletAU::reportEmptyBuffers()
{
    for (size_t port = 0; port < reportedEmptyBuffers_.size(); ++port) {
        std::atomic_ref<uint8_t> seen(reportedEmptyBuffers_[port]);
        if (seen.load(std::memory_order_acquire) != 1)
            continue;
        seen.store(2, std::memory_order_relaxed);
        for (const auto& [bus, c] : outputBusChannels_)
            if (port >= c.firstChannel && port < c.firstChannel + c.channelCount)
                LOG_E << unitName_ << " Buffer " << bus << "." << (port - c.firstChannel) << " is 0";
    }
}

void ModletAU::stop()
{
    Modlet::stop();
    const uint32_t block = dspInfo_ ? dspInfo_->blockSize : 0;
    for (float* out : sampleOutputs_)
        if (out)
            std::memset(out, 0, block * sizeof(float));
    allNotesOffPending_.store(true);
}

void ModletAU::connectionChanged(int, unsigned, bool)
{
    uint32_t n = 0;
    for (const ChannelInfo& c : inputChannels_)
        if (c.kind == ChannelKind::sample && c.connectionCount > 0)
            ++n;
    inputConnectionCount_.store(n);
}

void ModletAU::applyDisplayName(const std::string& name)
{
    Modlet::applyDisplayName(name);
    if (editorFrame_)
        editorFrame_->setFrameTitle(name);
    contextName_ = name;
    if (unit_) {
        const char* text = contextName_.c_str();
        AudioUnitSetProperty(unit_, kAudioUnitProperty_ContextName, kAudioUnitScope_Global, 0, &text, sizeof text);
    }
}

}  // namespace taviro
