#include "factory/plug/ModletPlug.h"

#include "core/DSPInfo.h"
#include "core/ParameterPool.h"
#include "base/Base64.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "factory/plug/PlugBundle.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace taviro {

namespace {

constexpr const char* stateKey = "pluginData";
constexpr const char* stateSizeKey = "pluginDataSize";
constexpr const char* stateCompressedKey = "pluginDataSizeCompressed";

// The text of a fixed-size field, forcing a terminator at its last byte.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size - 1)); }

int32_t mapGUICode(int32_t code)
{
    static const int32_t kinds[] = {ParameterGUIKind::noGUI,   ParameterGUIKind::slider,   ParameterGUIKind::checkbox,
                                    ParameterGUIKind::choice,  ParameterGUIKind::textBox,  ParameterGUIKind::textArea,
                                    ParameterGUIKind::button,  ParameterGUIKind::led,      ParameterGUIKind::knob,
                                    ParameterGUIKind::verticalSlider};
    return code >= 0 && code <= 9 ? kinds[code] : ParameterGUIKind::noGUI;
}

ParameterCurve mapCurve(int32_t code)
{
    switch (code) {
    case 1:
        return ParameterCurve::squared;
    case 2:
        return ParameterCurve::cubed;
    case 3:
        return ParameterCurve::cubedDecibel;
    default:
        return ParameterCurve::linear;
    }
}

// A decimal number of a stored entry; false unless the whole text is one.
bool parseStoredSize(const std::string& text, long long& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Sorts by sample offset keeping events of equal offsets in their order:
// a bottom-up merge through scratch, which allocates nothing while scratch
// has room for the events. Audio thread.
void stableSortByOffset(std::vector<MIDIEvent>& events, std::vector<MIDIEvent>& scratch)
{
    const size_t n = events.size();
    bool sorted = true;
    for (size_t i = 1; i < n && sorted; ++i)
        sorted = events[i - 1].sampleOffset <= events[i].sampleOffset;
    if (sorted)
        return;
    scratch.resize(n);
    MIDIEvent* from = events.data();
    MIDIEvent* to = scratch.data();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi)
                to[k++] = from[b].sampleOffset < from[a].sampleOffset ? from[b++] : from[a++];
            while (a < mid)
                to[k++] = from[a++];
            while (b < hi)
                to[k++] = from[b++];
        }
        std::swap(from, to);
    }
    if (from != events.data())
        std::copy(from, from + n, events.data());
}

}  // namespace

ModletPlug::ModletPlug(const std::string& typeId, const std::string& displayName, const std::string& bundlePath)
    : bundlePath_(bundlePath)
{
    setTypeId(typeId);
    assignName(displayName);
    setOwner(this);
}

ModletPlug::~ModletPlug()
{
    LOG_I << "plugin " << getTypeId() << " dtor in";
    ModletContext* context = getContext();
    if (idleListening_ && context)
        context->removeNonGuiIdleListener(this);
    if (clockListening_ && context)
        context->removePreClockListener(this);
    if (syncSourceAdded_ && context && context->getSyncSourceManager())
        context->getSyncSourceManager()->removeSyncSource(this);
    if (ParameterPool* pool = ParameterPool::peekInstance())
        pool->unregisterSource(this);
    discardInstance();
    midiInputBuffers_.clear();
    midiOutputBuffers_.clear();
    PlugMediaSource* media = plugMediaSource();
    for (auto& [id, path] : mediaFiles_)
        if (media)
            media->removeRef(path);
    mediaFiles_.clear();
    if (!mediaParameterIds_.empty() && media)
        media->removeAudioUser(this);
    if (bundle_) {
        bundle_ = nullptr;
        plugBundles::release(bundlePath_);
    }
    LOG_I << "plugin " << getTypeId() << " dtor out";
}

void ModletPlug::discardInstance()
{
    if (instance_ && deleteInstance_)
        deleteInstance_(instance_);
    instance_ = nullptr;
}

void ModletPlug::dispatch(int32_t opcode, void* ptr, void* value)
{
    if (instance_ && instance_->dispatcher)
        instance_->dispatcher(instance_, opcode, ptr, value);
}

int64_t ModletPlug::askCount(int32_t opcode, int64_t preset)
{
    int64_t value = preset;
    dispatch(opcode, nullptr, &value);
    return value;
}

void ModletPlug::sendDSPSettings()
{
    if (!dspInfo_)
        return;
    const DSPInfo& d = *dspInfo_;
    PlugDSPSettings s;
    std::memset(&s, 0, sizeof s);
    s.sampleRate = d.sampleRate;
    s.sampleRateInt = d.sampleRateInt;
    s.samplePeriod = d.samplePeriod;
    s.blockSize = d.blockSize;
    s.blockSeconds = d.blockSeconds;
    s.blockReciprocal = d.blockReciprocal;
    s.nyquist = d.nyquist;
    s.fadeLength = d.fadeLength;
    s.fftSize = d.fftSize;
    s.binCount = d.fftSize / 2;
    s.fftOverlap = d.fftOverlap;
    s.framesPerBlock = d.framesPerBlock;
    const bool wide = d.blockSize >= 4;
    s.hasMMX = d.hasMMX && wide ? 1 : 0;
    s.hasSSE = d.hasSSE && wide ? 1 : 0;
    s.hasSSE2 = d.hasSSE2 && wide ? 1 : 0;
    s.hasSSE3 = d.hasSSE3 && wide ? 1 : 0;
    dispatch(PlugOpcode_setDSPSettings, &s, nullptr);
}

bool ModletPlug::init(ModletContext* context, DSPInfo* info)
{
    // A second init keeps the plug-in module it made and only follows the
    // settings (a new instance would leak the first and register twice).
    if (instance_) {
        if (info && info != dspInfo_)
            setDSPInfo(info);
        return isEnabled();
    }
    setContext(context);
    dspInfo_ = info;
    hostRecord_.callback = &ModletPlug::hostCallback;
    hostRecord_.host = this;

    if (!bundle_)
        bundle_ = plugBundles::acquire(bundlePath_);
    if (bundle_) {
        newInstance_ = reinterpret_cast<PlugNewInstanceFn>(bundle_->symbol("newInstance"));
        deleteInstance_ = reinterpret_cast<PlugDeleteInstanceFn>(bundle_->symbol("deleteInstance"));
    }
    if (!bundle_ || !newInstance_ || !deleteInstance_) {
        if (bundle_) {
            bundle_ = nullptr;
            plugBundles::release(bundlePath_);
        }
        return false;
    }

    instance_ = newInstance_(getTypeId().c_str(), &hostRecord_);
    if (!instance_) {
        LOG_E << "newInstance failed for " << getTypeId();
        return false;
    }
    if (!instance_->dispatcher || !instance_->process) {
        LOG_E << "Modlet SDK: " << getTypeId() << " returned an instance without dispatcher or process function";
        discardInstance();
        return false;
    }

    sendDSPSettings();

    // Port counts size the arrays the plug-in writes into: a count the host
    // cannot honour refuses the module instead of being cut.
    uint32_t counts[8];
    for (int i = 0; i < 8; ++i) {
        counts[i] = static_cast<uint32_t>(askCount(PlugOpcode_getSampleInputCount + i, 0));
        if (counts[i] > PlugMaxPortsPerKind) {
            LOG_E << "Modlet SDK: " << getTypeId() << " asks for " << counts[i] << " ports of one kind (at most "
                  << static_cast<int>(PlugMaxPortsPerKind) << "); module not created";
            discardInstance();
            return false;
        }
    }
    PortCounts& c = mutablePortCounts();
    c.sampleIn = counts[0];
    c.sampleOut = counts[1];
    c.midiIn = counts[2];
    c.midiOut = counts[3];
    c.frequencyIn = counts[4];
    c.frequencyOut = counts[5];
    c.magnitudeIn = counts[6];
    c.magnitudeOut = counts[7];

    createChannels();
    midiInputBuffers_.assign(c.midiIn, PlugMIDIBuffer{});
    midiOutputBuffers_.assign(c.midiOut, PlugMIDIBuffer{});
    prepareBuffers();

    if (!hasOutputs() && context) {
        context->addPreClockListener(this);
        clockListening_ = true;
    }

    buildParameters();

    int32_t result = 1;
    dispatch(PlugOpcode_initialize, &result, nullptr);
    if (result == 0) {
        setEnabled(false);
        return false;
    }

    applyLateParameters();

    int32_t answer = 0;
    int64_t code = 4;
    dispatch(PlugOpcode_getCapability, &answer, &code);
    if (answer == 1)
        setFlag(ModletFlags::followsSync, true);
    answer = 0;
    code = 2;
    dispatch(PlugOpcode_getCapability, &answer, &code);
    if (answer == 1) {
        setFlag(ModletFlags::syncSource, true);
        if (context && context->getSyncSourceManager()) {
            context->getSyncSourceManager()->addSyncSource(this, this);
            syncSourceAdded_ = true;
        }
        isSyncSource_ = true;
        outgoing_ = PlugTransport{};
        outgoing_.sampleRate = info ? info->sampleRate : 0.0;
        outgoing_.tempo = 120.0;
        outgoing_.timeSignatureNumerator = 4;
        outgoing_.timeSignatureDenominator = 4;
        outgoing_.samplesToNextBar = 999999;
    }
    if (hasFlags(ModletFlags::syncSource | ModletFlags::followsSync))
        setChainedSource(this);

    const int64_t columns = askCount(PlugOpcode_getColumnCount, 1);
    if (Parameter* p = getParameter(ModletParameterId::numColumns)) {
        setParameter(p, static_cast<int>(std::clamp<int64_t>(columns, 1, PlugMaxColumns)));
        if (p->isSaveable())
            postEvent(ModletEvent::layoutModified);
    }
    if (Parameter* fades = getParameter(ModletParameterId::useFades))
        Modlet::parameterChanged(ModletParameterId::useFades, fades);

    for (auto& [id, p] : parameterMap())
        if (id >= 0)
            sendParameterChanged(id);

    if (context) {
        context->addNonGuiIdleListener(this);
        idleListening_ = true;
    }
    return true;
}

void ModletPlug::prepareBuffers()
{
    const PortCounts& c = portCounts();
    frequencyInputEntries_.assign(c.frequencyIn, nullptr);
    frequencyOutputEntries_.assign(c.frequencyOut, nullptr);
    magnitudeInputEntries_.assign(c.magnitudeIn, nullptr);
    magnitudeOutputEntries_.assign(c.magnitudeOut, nullptr);
    for (uint32_t k = 0; k < c.midiOut && k < midiOutputs_.size(); ++k)
        midiOutputs_[k].reserve(PlugMaxMIDIEvents);
    sortScratch_.reserve(PlugMaxMIDIEvents);
}

void ModletPlug::buildParameters()
{
    const int64_t count = askCount(PlugOpcode_getParameters, 0);
    if (count < 1) {
        setGUIType(2);
        return;
    }
    if (count > PlugMaxParameters) {
        // The plug-in would fill an array of its own count.
        LOG_E << "Modlet SDK: " << getTypeId() << " declares " << static_cast<long long>(count)
              << " parameters (at most " << static_cast<int>(PlugMaxParameters) << "); none built";
        setGUIType(2);
        return;
    }
    std::vector<PlugParameterDescriptor> descriptors(static_cast<size_t>(count));
    for (PlugParameterDescriptor& d : descriptors) {
        std::memset(&d, 0, sizeof d);
        d.saveable = 1;
    }
    int64_t filled = count;
    dispatch(PlugOpcode_getParameters, descriptors.data(), &filled);
    filled = std::clamp<int64_t>(filled, 0, count);
    for (int64_t i = 0; i < filled; ++i) {
        Parameter* p = makeParameter(descriptors[static_cast<size_t>(i)]);
        if (p && !addParameter(p))
            delete p;
    }
}

Parameter* ModletPlug::makeParameter(const PlugParameterDescriptor& d)
{
    const auto id = static_cast<int32_t>(d.id);
    if (id < 0) {
        LOG_E << "Modlet SDK: " << getTypeId() << " parameter id " << id << " is reserved; parameter not built";
        return nullptr;
    }
    if (getParameter(id))
        return nullptr;
    const std::string name = fieldText(d.name, sizeof d.name);
    Parameter* p = nullptr;
    switch (d.type) {
    case PlugParameterType_number: {
        const auto precision = static_cast<uint16_t>(std::clamp(d.u.number.precision, 0, 15));
        p = new Parameter(this, id, name, mapGUICode(d.guiCode), d.published == 1, d.u.number.value,
                          d.u.number.minimum, d.u.number.maximum, static_cast<double>(0.01f),
                          fieldText(d.u.number.unit, sizeof d.u.number.unit), precision, mapCurve(d.u.number.curve),
                          "");
        p->setAutomatable(true);
        p->setSaveable(d.saveable == 1);
        break;
    }
    case PlugParameterType_text:
        p = new Parameter(this, id, name, fieldText(d.u.text.value, sizeof d.u.text.value), mapGUICode(d.guiCode),
                          false, "", ParameterCurve::linear);
        p->setAutomatable(true);
        p->setSaveable(d.saveable == 1);
        break;
    case PlugParameterType_switch:
        p = new Parameter(this, id, name, d.u.toggle.value == 1, mapGUICode(d.guiCode), d.published == 1,
                          ParameterCurve::linear);
        p->setAutomatable(true);
        p->setSaveable(d.saveable == 1);
        p->setStrictTrue(d.u.toggle.strict == 1);
        break;
    case PlugParameterType_choiceList: {
        const int32_t choices = d.u.choice.count;
        if (choices < 0 || choices > PlugMaxChoices) {
            // The plug-in would write names for every choice it declared.
            LOG_E << "Modlet SDK: " << getTypeId() << " parameter " << id << " declares " << choices
                  << " choices; parameter not built";
            return nullptr;
        }
        p = new Parameter(this, id, name, d.u.choice.value, ParameterGUIKind::choice, true, "", 0,
                          std::max(choices - 1, 0), ParameterCurve::integerSteps);
        std::vector<char> names(static_cast<size_t>(choices) * PlugNameSize + 1, 0);
        int64_t which = id;
        dispatch(PlugOpcode_getChoiceNames, names.data(), &which);
        std::vector<std::string> list;
        list.reserve(static_cast<size_t>(choices));
        for (int32_t k = 0; k < choices; ++k)
            list.push_back(fieldText(names.data() + static_cast<size_t>(k) * PlugNameSize, PlugNameSize));
        p->addChoices(list);
        break;
    }
    case PlugParameterType_audioFileChoice: {
        PlugMediaSource* media = plugMediaSource();
        mediaParameterIds_.push_back(id);
        if (mediaParameterIds_.size() == 1 && media)
            media->addAudioUser(this);
        const std::string none = tr("        None");
        p = new Parameter(this, id, name, none, ParameterGUIKind::choice, true, "", ParameterCurve::linear);
        p->setAttribute(ParameterAttribute::isFilename, ParameterAttribute::valueTrue);
        p->setAttribute(ParameterAttribute::isMediaPoolAudio, ParameterAttribute::valueTrue);
        std::vector<std::string> list{none};
        if (media)
            media->getAudioFileShortNames(list);
        p->addChoices(list);
        break;
    }
    default:
        LOG_E << "Modlet SDK: unknown parameter type!!";
        return nullptr;
    }
    return p;
}

void ModletPlug::applyLateParameters()
{
    for (auto& [id, v] : userMin)
        if (Parameter* p = getParameter(id))
            p->setUserMin(v);
    for (auto& [id, v] : userMax)
        if (Parameter* p = getParameter(id))
            p->setUserMax(v);
    for (auto& [id, v] : userMin)
        if (Parameter* p = getParameter(id))
            p->setUserMin(v);
    for (auto& [id, text] : valueText)
        if (Parameter* p = getParameter(id)) {
            setParameter(p, text);
            fireParameterUpdate(p, true);
        }
    for (auto& [id, v] : lockedForRandom)
        if (Parameter* p = getParameter(id))
            p->setLockedForRandom(v != 0);
    for (auto& [id, v] : mutationFactor)
        if (Parameter* p = getParameter(id))
            p->setMutationFactor(v);
    clearLateParameters();
}

void ModletPlug::sendParameterChanged(int id)
{
    if (!running())
        return;
    int64_t which = id;
    dispatch(PlugOpcode_parameterChanged, nullptr, &which);
}

void ModletPlug::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1) {
        for (auto& [pid, p] : parameterMap())
            if (pid >= 0)
                sendParameterChanged(pid);
    } else if (id >= 0) {
        sendParameterChanged(id);
    }
}

void ModletPlug::nameChannelsOf(int direction, int32_t opcode)
{
    std::vector<ChannelInfo>& ports = direction == 0 ? inputChannels_ : outputChannels_;
    const size_t n = ports.size();
    if (n == 0)
        return;
    std::vector<char> names(n * PlugNameSize, 0);
    int64_t written = static_cast<int64_t>(n);
    dispatch(opcode, names.data(), &written);
    written = std::clamp<int64_t>(written, 0, static_cast<int64_t>(n));
    for (int64_t i = 0; i < written; ++i) {
        std::string text = fieldText(names.data() + static_cast<size_t>(i) * PlugNameSize, PlugNameSize);
        if (!text.empty())
            ports[static_cast<size_t>(i)].name = std::move(text);
    }
}

void ModletPlug::nameChannels()
{
    if (!running())
        return;
    nameChannelsOf(0, PlugOpcode_getInputNames);
    nameChannelsOf(1, PlugOpcode_getOutputNames);
}

void ModletPlug::dspInfoChanged()
{
    prepareBuffers();
    if (!instance_)
        return;
    sendDSPSettings();
    dispatch(PlugOpcode_initialize, nullptr, nullptr);
}

void ModletPlug::start()
{
    if (running())
        dispatch(PlugOpcode_start, nullptr, nullptr);
}

void ModletPlug::stop()
{
    clearBuffers(1, allChannelKinds);
    if (running())
        dispatch(PlugOpcode_stop, nullptr, nullptr);
}

void ModletPlug::onNonGuiIdle()
{
    // Drops are counted on the audio thread and reported from here.
    const uint64_t dropped = droppedEvents_.load(std::memory_order_relaxed);
    if (dropped != reportedDrops_) {
        LOG_E << uniqueName() << ": " << static_cast<unsigned long long>(dropped - reportedDrops_)
              << " MIDI events beyond 512 per port and block dropped at the module plug-in boundary";
        reportedDrops_ = dropped;
    }
    if (running())
        dispatch(PlugOpcode_idle, nullptr, nullptr);
}

void ModletPlug::clockTick(uint64_t cycle, bool preBlock)
{
    (void)preBlock;
    if (getProcessingMode() != ProcessingMode::processing)
        return;
    runCycle(cycle, true);
    process();
}

void ModletPlug::process()
{
    const uint32_t block = dspInfo_ ? dspInfo_->blockSize : 1;
    uint64_t dropped = 0;
    for (size_t i = 0; i < midiInputBuffers_.size() && i < midiInputs_.size(); ++i) {
        const std::vector<MIDIEvent>& events = midiInputs_[i];
        PlugMIDIBuffer& buffer = midiInputBuffers_[i];
        const size_t n = std::min<size_t>(events.size(), PlugMaxMIDIEvents);
        dropped += events.size() - n;
        buffer.count = n;
        for (size_t k = 0; k < n; ++k) {
            const MIDIEvent& e = events[k];
            buffer.events[k] = PlugMIDIEvent{e.status, e.data1, e.data2, e.data3, e.sampleOffset, e.detune};
        }
    }

    if (running()) {
        const PlugTransport* incoming = nullptr;
        const SyncInfo* sync = getSyncInfo();
        if (getSyncSource() && sync) {
            incoming_.samplePosition = sync->samplePos;
            incoming_.sampleRate = sync->sampleRate;
            incoming_.systemTimeNs = sync->nanoSeconds;
            incoming_.musicalPosition = sync->ppqPos;
            incoming_.tempo = sync->tempo;
            incoming_.barStartPosition = sync->barStartPos;
            incoming_.cycleStartPosition = sync->cycleStartPos;
            incoming_.cycleEndPosition = sync->cycleEndPos;
            incoming_.timeSignatureNumerator = sync->timeSigNumerator;
            incoming_.timeSignatureDenominator = sync->timeSigDenominator;
            incoming_.samplesToNextClock = sync->samplesToNextClock;
            incoming_.samplesToNextBar = sync->samplesToNextBar;
            incoming_.playing = sync->playing;
            incoming_.cycleActive = sync->cycleActive;
            incoming_.transportChanged = sync->transportChanged;
            incoming = &incoming_;
        }
        for (size_t k = 0; k < frequencyInputEntries_.size(); ++k)
            frequencyInputEntries_[k] = frequencyInputPointers_.data() + k * framesPerBlock_;
        for (size_t k = 0; k < magnitudeInputEntries_.size(); ++k)
            magnitudeInputEntries_[k] = magnitudeInputPointers_.data() + k * framesPerBlock_;
        for (size_t k = 0; k < frequencyOutputEntries_.size(); ++k)
            frequencyOutputEntries_[k] = frequencyOutputs_.data() + k * framesPerBlock_;
        for (size_t k = 0; k < magnitudeOutputEntries_.size(); ++k)
            magnitudeOutputEntries_[k] = magnitudeOutputs_.data() + k * framesPerBlock_;
        instance_->process(instance_, sampleInputPointers_.data(), sampleOutputs_.data(), midiInputBuffers_.data(),
                           midiOutputBuffers_.data(), frequencyInputEntries_.data(), frequencyOutputEntries_.data(),
                           magnitudeInputEntries_.data(), magnitudeOutputEntries_.data(), incoming, &outgoing_);
    }

    for (size_t i = 0; i < midiOutputBuffers_.size() && i < midiOutputs_.size(); ++i) {
        const PlugMIDIBuffer& buffer = midiOutputBuffers_[i];
        std::vector<MIDIEvent>& port = midiOutputs_[i];
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.count, PlugMaxMIDIEvents));
        dropped += buffer.count - n;
        for (size_t k = 0; k < n; ++k) {
            const PlugMIDIEvent& pe = buffer.events[k];
            MIDIEvent e;
            e.status = pe.status;
            e.data1 = pe.data1;
            e.data2 = pe.data2;
            e.data3 = pe.data3;
            // Downstream modules index their buffers with the offset.
            e.sampleOffset = std::clamp<int32_t>(pe.sampleOffset, 0, static_cast<int32_t>(block) - 1);
            e.detune = std::isfinite(pe.detune) ? pe.detune : 0.0f;
            port.push_back(e);  // the port holds room for 512 events
        }
        stableSortByOffset(port, sortScratch_);
    }
    if (dropped)
        droppedEvents_.fetch_add(dropped, std::memory_order_relaxed);
}

void ModletPlug::updateListeners()
{
    if (instance_ && isSyncSource_) {
        SyncInfo& s = getInfo();
        s.samplePos = outgoing_.samplePosition;
        s.sampleRate = outgoing_.sampleRate;
        s.nanoSeconds = outgoing_.systemTimeNs;
        s.ppqPos = outgoing_.musicalPosition;
        s.tempo = outgoing_.tempo;
        s.barStartPos = outgoing_.barStartPosition;
        s.cycleStartPos = outgoing_.cycleStartPosition;
        s.cycleEndPos = outgoing_.cycleEndPosition;
        // Followers divide by the signature: a zero or negative one is not
        // taken over.
        const auto numerator = static_cast<int32_t>(outgoing_.timeSignatureNumerator);
        const auto denominator = static_cast<int32_t>(outgoing_.timeSignatureDenominator);
        if (numerator > 0 && denominator > 0) {
            s.timeSigNumerator = numerator;
            s.timeSigDenominator = denominator;
        }
        s.samplesToNextClock = static_cast<int32_t>(outgoing_.samplesToNextClock);
        s.samplesToNextBar = static_cast<int32_t>(outgoing_.samplesToNextBar);
        s.playing = outgoing_.playing;
        s.cycleActive = outgoing_.cycleActive;
        s.transportChanged = outgoing_.transportChanged;
    }
    SyncSource::updateListeners();
}

void ModletPlug::preSave()
{
    if (!running())
        return;
    void* data = nullptr;
    int64_t size = 0;
    dispatch(PlugOpcode_getState, &data, &size);
    if (size < 1)
        return;
    if (!data || size > PlugMaxStateBytes) {
        LOG_E << "ModletPlug::preSave: " << uniqueName() << " reported an unusable state of "
              << static_cast<long long>(size) << " bytes; not stored";
        return;
    }
    uLongf compressedSize = compressBound(static_cast<uLong>(size));
    std::vector<Bytef> compressed(compressedSize);
    const int z = compress(compressed.data(), &compressedSize, static_cast<const Bytef*>(data), static_cast<uLong>(size));
    if (z != Z_OK) {
        LOG_E << "ModletPlug::preSave compress error: " << z;
        return;
    }
    std::string text;
    base64Encode(reinterpret_cast<const char*>(compressed.data()), compressedSize, text);
    setCustomData(stateKey, text);
    setCustomData(stateSizeKey, std::to_string(size));
    setCustomData(stateCompressedKey, std::to_string(compressedSize));
}

void ModletPlug::postLoad()
{
    Modlet::postLoad();
    if (!hasCustomData(stateKey) || !hasCustomData(stateSizeKey) || !hasCustomData(stateCompressedKey))
        return;
    long long size = 0, compressedSize = 0;
    const std::string& text = getCustomData(stateKey);
    const bool sizesOk = parseStoredSize(getCustomData(stateSizeKey), size) &&
                         parseStoredSize(getCustomData(stateCompressedKey), compressedSize) && size >= 1 &&
                         size <= PlugMaxStateBytes && compressedSize >= 1;
    if (!sizesOk) {
        LOG_E << "ModletPlug::postLoad: " << uniqueName() << " has invalid state sizes; state not restored";
        return;
    }
    // The decode buffer is sized from the text, never from the stored size.
    std::vector<char> decoded(base64DecodedCapacity(text.size()));
    size_t decodedLength = 0, sum = 0;
    base64Decode(text, &decodedLength, &sum, decoded.data());
    if (decodedLength < static_cast<size_t>(compressedSize)) {
        LOG_E << "ModletPlug::postLoad: " << uniqueName() << " state is shorter than stored; state not restored";
        return;
    }
    std::vector<Bytef> state(static_cast<size_t>(size));
    uLongf stateLength = static_cast<uLongf>(size);
    const int z = uncompress(state.data(), &stateLength, reinterpret_cast<const Bytef*>(decoded.data()),
                             static_cast<uLong>(compressedSize));
    if (z != Z_OK || stateLength != static_cast<uLongf>(size)) {
        LOG_E << "ModletPlug::postLoad: " << uniqueName() << " state does not uncompress (zlib " << z
              << "); state not restored";
        return;
    }
    if (!running())
        return;
    int64_t length = static_cast<int64_t>(stateLength);
    dispatch(PlugOpcode_setState, state.data(), &length);
}

void ModletPlug::audioFileAdded(const std::string& path, const std::string& shortName)
{
    (void)path;
    for (int64_t id : mediaParameterIds_)
        if (Parameter* p = getParameter(static_cast<int>(id))) {
            p->addChoice(shortName);
            parameterChoicesChanged(p);
        }
}

void ModletPlug::audioFileRemoved(const std::string& path, const std::string& shortName)
{
    (void)path;
    for (int64_t id : mediaParameterIds_)
        if (Parameter* p = getParameter(static_cast<int>(id))) {
            p->removeChoice(shortName);
            parameterChoicesChanged(p);
        }
}

void ModletPlug::setMediaFile(int64_t id, const std::string& path)
{
    PlugMediaSource* media = plugMediaSource();
    auto it = mediaFiles_.find(id);
    if (it != mediaFiles_.end()) {
        if (media)
            media->removeRef(it->second);
        mediaFiles_.erase(it);
    }
    if (!path.empty() && media) {
        media->addRef(path);
        mediaFiles_[id] = path;
    }
}

void ModletPlug::fillMediaInfo(int64_t index, PlugMediaFileInfo& info)
{
    const std::string shortName = fieldText(info.shortName, sizeof info.shortName);
    PlugAudioFile file;
    PlugMediaSource* media = plugMediaSource();
    std::memset(info.path, 0, sizeof info.path);
    info.channelCount = 0;
    info.frameCount = 0;
    info.sampleRate = 0;
    for (float*& channel : info.channels)
        channel = nullptr;
    if (media && !shortName.empty() && media->findAudioFile(shortName, file)) {
        copyBounded(info.path, sizeof info.path, file.path);
        info.channelCount = std::min<uint32_t>(file.channelCount, 64);
        info.frameCount = file.frameCount & 0xFFFFFFFFull;
        info.sampleRate = file.sampleRate;
        for (size_t c = 0; c < PlugMaxMediaChannels && c < info.channelCount && c < file.channels.size(); ++c)
            info.channels[c] = file.channels[c];
        setMediaFile(index, file.path);
    } else {
        setMediaFile(index, "");
    }
}

void ModletPlug::hostCallback(PlugHostRecord* record, int32_t opcode, int64_t index, void* ptr)
{
    if (!record || record->callback != &ModletPlug::hostCallback || !record->host)
        return;
    static_cast<ModletPlug*>(record->host)->handleHostCall(opcode, index, ptr);
}

void ModletPlug::handleHostCall(int32_t opcode, int64_t index, void* ptr)
{
    const auto id = static_cast<int32_t>(index);
    Parameter* p = opcode <= PlugHostOpcode_getMediaFile || opcode == PlugHostOpcode_setUserRange ? getParameter(id)
                                                                                                   : nullptr;
    // A change made by the plug-in reaches linked parameters and OSC; the
    // plug-in is not told of its own change again.
    auto fire = [&] { fireParameterUpdate(p, id < 0); };
    switch (opcode) {
    case PlugHostOpcode_getNumberValue:
        if (ptr) {
            double v = 0.0;
            if (p)
                p->getValue(v);
            *static_cast<double*>(ptr) = v;
        }
        break;
    case PlugHostOpcode_getStringValue:
        if (ptr) {
            std::string text;
            if (p)
                p->getValue(text);
            copyBounded(static_cast<char*>(ptr), PlugStringValueSize, text);
        }
        break;
    case PlugHostOpcode_getIntValue:
        if (ptr) {
            int32_t v = 0;
            if (p)
                p->getValue(v);
            *static_cast<int32_t*>(ptr) = v;
        }
        break;
    case PlugHostOpcode_setNumberValue:
        if (p && ptr) {
            setParameter(p, *static_cast<const double*>(ptr));
            fire();
        }
        break;
    case PlugHostOpcode_setStringValue:
        if (p && ptr) {
            const char* text = static_cast<const char*>(ptr);
            setParameter(p, std::string(text, strnlen(text, PlugTextValueSize)));
            fire();
        }
        break;
    case PlugHostOpcode_setIntValue:
        if (p && ptr) {
            setParameter(p, static_cast<int>(*static_cast<const int32_t*>(ptr)));
            fire();
        }
        break;
    case PlugHostOpcode_setParameterActive:
        if (p && ptr)
            setParameterActive(p, *static_cast<const int32_t*>(ptr) == 1);
        break;
    case PlugHostOpcode_getMediaFile:
        if (ptr)
            fillMediaInfo(index, *static_cast<PlugMediaFileInfo*>(ptr));
        break;
    case PlugHostOpcode_renameChannels:
        nameChannels();
        break;
    case PlugHostOpcode_setDisplayName:
        if (ptr) {
            const char* text = static_cast<const char*>(ptr);
            setDisplayName(std::string(text, strnlen(text, PlugInfoTextSize - 1)));
        }
        break;
    case PlugHostOpcode_setUserRange:
        if (p && ptr) {
            const double* range = static_cast<const double*>(ptr);
            p->setUserMin(range[0]);
            p->setUserMax(range[1]);
            if (p->getUserMin() != range[0])
                p->setUserMin(range[0]);
            double current = 0.0;
            p->getValue(current);
            setParameter(p, current);
            fireParameterUpdate(p, true);
        }
        break;
    default:
        break;
    }
}

}  // namespace taviro
