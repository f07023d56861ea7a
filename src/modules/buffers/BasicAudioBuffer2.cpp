#include "modules/buffers/BasicAudioBuffer2.h"

#include "modules/buffers/BasicBufferSteps.h"
#include "modules/buffers/BufferSize.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/TakeNames.h"
#include "media/TxAudioFile.h"
#include "modules/buffers/BufferInterpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace taviro {
namespace {

const char* const sizeMethod = "buffersize_set";
const char* const fileMethod = "filename_set";
const char* const clearMethod = "buffer_clear";


// A position the wrap of one step left outside the loop (a speed larger
// than the loop, or not a number) is brought back into it.
inline double intoLoop(double position, double start, double end, double target)
{
    const double period = end - start;
    if (!std::isfinite(position) || !(period > 0.0))
        return target;
    double k = std::fmod(position - start, period);
    if (k < 0.0)
        k += period;
    return start + k;
}

}  // namespace

BasicAudioBuffer2::BasicAudioBuffer2(unsigned channels, bool extended)
    : channels_(std::clamp(channels, 1u, maxChannels)), extended_(extended)
{
    char id[64];
    std::snprintf(id, sizeof id, extended_ ? "com.taviro.BasicAudioBuffer2Ex_%u" : "com.taviro.BasicAudioBuffer2_%u",
                  channels_);
    setTypeId(id);
    assignName(extended_ ? "Basic Audio Buffer 2 Ex" : "Basic Audio Buffer 2");
    PortCounts counts;
    counts.sampleIn = channels_ + (extended_ ? 5 : 4);
    counts.sampleOut = channels_ + (extended_ ? 3 : 1);
    setPortCounts(counts);

    auto* size = new Parameter(this, sizeId, tr("Size in ms"), ParameterGUIKind::textBox, true, defaultMs, 1e-05,
                               360000.0, 0.01, "", 6, ParameterCurve::linear);
    size->setAutomatable(true);
    addParameter(size);
    addParameter(interpolationParameter(this, interpolationId, 4.0));
    addParameter(new Parameter(this, inPointId, tr("In Point"), int32_t{0}, ParameterGUIKind::slider, true, "", 0,
                               2147483646, ParameterCurve::linear));
    addParameter(new Parameter(this, outPointId, tr("Out Point"), int32_t{1}, ParameterGUIKind::slider, true, "", 1,
                               2147483647, ParameterCurve::linear));
    auto* file = new Parameter(this, fileId, tr("File"), std::string(), ParameterGUIKind::fileSelector, false, "",
                               ParameterCurve::linear);
    file->setAutomatable(true);
    file->setAttribute(ParameterAttribute::fileOperation, "save");
    file->setAttribute(ParameterAttribute::fileType, "audio");
    file->setAttribute("isDisabled", "1");
    addParameter(file);
    auto* saveButton = new Parameter(this, saveId, tr("Save"), false, ParameterGUIKind::button, true,
                                     ParameterCurve::linear);
    saveButton->setStrictTrue(true);
    saveButton->setSaveable(false);
    saveButton->setActive(false);
    addParameter(saveButton);
    addParameter(new Parameter(this, monoFilesId, tr("Save to mono files"), false, ParameterGUIKind::checkbox, true,
                               ParameterCurve::linear));
    addParameter(new Parameter(this, immediateClearId, tr("Immediate buffer clearing"), false,
                               ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    addParameter(new Parameter(this, neverOverwriteId, tr("Never overwrite files"), false, ParameterGUIKind::checkbox,
                               true, ParameterCurve::linear));
}

BasicAudioBuffer2::~BasicAudioBuffer2()
{
    if (ModletContext* context = getContext()) {
        if (registeredIdle_)
            context->removeNonGuiIdleListener(this);
        if (registeredGuiIdle_)
            context->removeGuiIdleListener(this);
    }
    // The views hear that the feed goes before the memory does.
    dataProvider_.reset();
}

void BasicAudioBuffer2::prepare()
{
    if (!dataProvider_)
        dataProvider_ = std::make_unique<innerAudioDataProvider>(*this);
    ModletContext* context = getContext();
    if (context && !registeredIdle_) {
        context->addNonGuiIdleListener(this);
        registeredIdle_ = true;
    }
    if (context && !registeredGuiIdle_) {
        context->addGuiIdleListener(this);
        registeredGuiIdle_ = true;
    }
}

float* BasicAudioBuffer2::innerAudioDataProvider::getChannelData(uint32_t channel)
{
    if (!owner_.shownArea_ || channel >= owner_.channels_)
        return nullptr;
    return owner_.shownArea_ + static_cast<size_t>(channel) * owner_.shownStride_;
}

float BasicAudioBuffer2::innerAudioDataProvider::getValue(uint32_t index)
{
    const double len = owner_.length_.load(std::memory_order_relaxed);
    if (len <= 0.0)
        return 0.0f;
    if (index == 0)
        return static_cast<float>(owner_.shownPlayPosition_.load(std::memory_order_relaxed) / len *
                                  owner_.playActivity_.load(std::memory_order_relaxed));
    if (index == 1)
        return static_cast<float>(static_cast<double>(owner_.shownRecordIndex_.load(std::memory_order_relaxed)) /
                                  len * owner_.recordActivity_.load(std::memory_order_relaxed));
    return 0.0f;
}

void BasicAudioBuffer2::retire(std::unique_ptr<float[]> old)
{
    if (old && old.get() == shownArea_)
        retired_ = std::move(old);  // the views still read it until the next pass
}

void BasicAudioBuffer2::onGuiIdle(double elapsedMs)
{
    guiIdleElapsed_ += elapsedMs;
    if (guiIdleElapsed_ < 50.0)
        return;
    guiIdleElapsed_ = 0.0;
    if (!dataProvider_)
        return;
    if (dataChanged_.load(std::memory_order_relaxed)) {
        // A save holds the memory for a while: the refresh waits for a
        // later pass rather than the GUI thread for the save.
        std::unique_lock<std::mutex> memory(memoryMutex_, std::try_to_lock);
        if (!memory.owns_lock())
            return;
        dataChanged_.store(false, std::memory_order_relaxed);
        dataProvider_->notifyDataChanging();
        shownArea_ = area_.get();
        shownStride_ = stride_.load();
        shownLength_ = area_ ? length_.load() : 0;
        retired_.reset();
        memory.unlock();
        dataProvider_->notifyDataChanged();
        return;
    }
    if (played_.exchange(false, std::memory_order_relaxed))
        dataProvider_->notifyContext(AudioContextEvent::changed);
}

void BasicAudioBuffer2::lockWaiting() { taviro::lockWaiting(bufferMutex_); }

const float* BasicAudioBuffer2::channelMemory(unsigned c) const
{
    return area_ && c < channels_ ? area_.get() + static_cast<size_t>(c) * stride_.load() : nullptr;
}

void BasicAudioBuffer2::dspInfoChanged()
{
    {
        std::lock_guard<std::mutex> memory(memoryMutex_);
        lockWaiting();
        std::unique_ptr<float[]> old = std::move(area_);
        length_.store(0);
        stride_.store(0);
        bufferMutex_.unlock();
        retire(std::move(old));
    }
    resize();
    // Nothing processes now: the positions start over on the new memory.
    playPosition_ = 0.0;
    recordIndex_ = 0;
    dataChanged_.store(true);
}

void BasicAudioBuffer2::nameChannels()
{
    const unsigned n = channels_;
    if (inputChannels_.size() < n + (extended_ ? 5u : 4u) || outputChannels_.size() < n + (extended_ ? 3u : 1u))
        return;
    inputChannels_[n].name = tr("Play Gate");
    if (extended_) {
        inputChannels_[n + 1].name = tr("Playback position");
        inputChannels_[n + 2].name = tr("Record Gate");
        inputChannels_[n + 3].name = tr("Record position");
        inputChannels_[n + 4].name = tr("Clear Contents Trigger");
        outputChannels_[n + 1].name = tr("Loop in point");
        outputChannels_[n + 2].name = tr("Loop out point");
    } else {
        inputChannels_[n + 1].name = tr("Playback speed multiplier");
        inputChannels_[n + 2].name = tr("Record Gate");
        inputChannels_[n + 3].name = tr("Clear Contents Trigger");
    }
    outputChannels_[n].name = tr("Number of samples in buffer");
}

void BasicAudioBuffer2::resize(bool keepLoop)
{
    Parameter* p = getParameter(sizeId);
    if (!p || !dspInfo_)
        return;
    const std::optional<double> requested = requestedBufferMs(*this, *p, allocatedMs_, defaultMs);
    if (!requested)
        return;
    const double v = *requested;
    const double perMs = dspInfo_->samplesPerMs;
    if (area_ && static_cast<double>(allocatedMs_) >= v) {
        length_.store(static_cast<uint32_t>(std::trunc(v * perMs)));
    } else {
        const auto n = static_cast<size_t>(std::trunc(perMs * v));
        const size_t stride = n + guardSamples;
        std::unique_ptr<float[]> fresh(new (std::nothrow) float[stride * channels_]());
        {
            std::lock_guard<std::mutex> memory(memoryMutex_);
            lockWaiting();
            std::unique_ptr<float[]> old = std::move(area_);
            area_ = std::move(fresh);
            stride_.store(area_ ? static_cast<uint32_t>(stride) : 0);
            length_.store(area_ ? static_cast<uint32_t>(n) : 0);
            allocatedMs_ = area_ ? static_cast<float>(v) : 0.0f;
            bufferMutex_.unlock();
            retire(std::move(old));
        }
        if (!area_)
            LogLine(LogKind::error) << getUniqueName() << ": cannot allocate " << v << " ms of " << channels_
                                    << " channels; the buffer stays silent";
    }
    dataChanged_.store(true, std::memory_order_relaxed);
    // A resize moves the loop to the whole memory; applying every
    // parameter at once (a layout being loaded) keeps a stored loop that
    // lies inside the memory, or loading would lose it.
    const auto len = static_cast<int64_t>(length_.load());
    Parameter* in = getParameter(inPointId);
    Parameter* out = getParameter(outPointId);
    if (in && out) {
        const int64_t inMax = std::max<int64_t>(0, len - 2), outMax = std::max<int64_t>(1, len - 1);
        int32_t a = 0, b = 0;
        in->getValue(a);
        out->getValue(b);
        // A new user range rescales a value inside the old one; the values
        // are set again afterwards.
        in->setUserMax(static_cast<double>(inMax));
        out->setUserMax(static_cast<double>(outMax));
        const bool stored = !(a == 0 && b == 1);  // the defaults of a new module
        if (!keepLoop || !stored || a < 0 || a > inMax || b < 1 || b > outMax) {
            a = 0;
            b = static_cast<int32_t>(outMax);
        }
        setParameter(in, static_cast<int>(a));
        setParameter(out, static_cast<int>(b));
        fireParameterUpdate(out, true);
    }
}

void BasicAudioBuffer2::updateLoopPoints()
{
    Parameter* in = getParameter(inPointId);
    Parameter* out = getParameter(outPointId);
    if (!in || !out)
        return;
    int32_t a = 0, b = 0;
    in->getValue(a);
    out->getValue(b);
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    if (lo < 0 && static_cast<double>(hi) > out->getUserMax())
        LogLine(LogKind::error) << getUniqueName() << " out of bound [" << lo << ";" << hi << "] " << out->getUserMax();
    loopStart_.store(lo, std::memory_order_relaxed);
    loopEnd_.store(hi == lo ? hi + 1 : hi, std::memory_order_relaxed);
}

std::string BasicAudioBuffer2::fileText() const
{
    std::string text;
    if (Parameter* p = const_cast<BasicAudioBuffer2*>(this)->getParameter(fileId))
        p->getValue(text);
    return text;
}

void BasicAudioBuffer2::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    auto valueOf = [&](int which) { return changedValue(*this, id, parameter, which); };
    if (id == -1)
        resize(true);
    if (id == sizeId)
        resizePending_.store(true, std::memory_order_release);
    if (id == interpolationId || id == -1)
        interpolationMode_.store(interpolationModeOf(valueOf(interpolationId), 4.0), std::memory_order_relaxed);
    if (id == inPointId || id == outPointId || id == -1)
        updateLoopPoints();
    if (id == fileId || id == -1)
        setParameterActive(getParameter(saveId), !fileText().empty());
    if (id == saveId && valueOf(saveId) != 0.0)
        savePending_.store(true, std::memory_order_release);
    if (id == monoFilesId || id == -1)
        saveMonoFiles_.store(valueOf(monoFilesId) != 0.0, std::memory_order_relaxed);
    if (id == immediateClearId || id == -1)
        immediateClear_.store(valueOf(immediateClearId) != 0.0, std::memory_order_relaxed);
    if (id == neverOverwriteId || id == -1)
        neverOverwrite_.store(valueOf(neverOverwriteId) != 0.0, std::memory_order_relaxed);
}

template <bool ex>
bool BasicAudioBuffer2::runBlock(uint32_t n, uint32_t len, bool& recorded)
{
    const unsigned channels = channels_;
    const uint32_t stride = stride_.load(std::memory_order_relaxed);
    float* base = area_.get();
    const int mode = interpolationMode_.load(std::memory_order_relaxed);
    const bool immediate = immediateClear_.load(std::memory_order_relaxed);
    const float* gate = sampleInput(channels);
    const float* second = sampleInput(channels + 1);  // speed, or the play position
    const float* recordGate = sampleInput(channels + 2);
    const float* recordPosition = ex ? sampleInput(channels + 3) : nullptr;
    const float* clear = sampleInput(channels + (ex ? 4 : 3));
    float* lengthOut = sampleOutput(channels);
    const auto shownLength = static_cast<float>(len);
    const auto end = static_cast<double>(len);
    // The loop points as they are used: inside the memory, whatever links
    // or OSC made of them.
    const double loopFrom = std::clamp(static_cast<double>(loopStart_.load(std::memory_order_relaxed)), 0.0, end);
    const double loopTo = std::clamp(static_cast<double>(loopEnd_.load(std::memory_order_relaxed)), loopFrom, end);
    const bool speedConnected = !ex && inputChannels_.size() > channels + 1 &&
                                inputChannels_[channels + 1].connectionCount > 0;
    bool played = false;
    for (uint32_t t = 0; t < n; ++t) {
        bool play = isOn(gate[t]) && !clearPending_.load(std::memory_order_relaxed);
        double p = 0.0;
        bool record = false;
        uint32_t k = 0;
        if constexpr (ex) {
            p = second[t];
            const double r = std::trunc(static_cast<double>(recordPosition[t]));
            if (p == p)
                shownPlayPosition_.store(p, std::memory_order_relaxed);
            if (r >= 0.0 && r < end) {
                k = static_cast<uint32_t>(r);
                shownRecordIndex_.store(k, std::memory_order_relaxed);
                record = isOn(recordGate[t]);
            }
            play = play && p >= 0.0 && p < end;
        } else {
            const double s = speedConnected ? sanitized(static_cast<double>(second[t]), 0.0) : 1.0;
            double position = playPosition_ + s;
            double target;
            if (s < 0.0) {
                if (position < loopFrom)
                    position = position - loopFrom + loopTo;
                if (position > loopTo)
                    position = loopTo;
                target = loopTo;
            } else {
                if (position > loopTo)
                    position = position - loopTo + loopFrom;
                if (position < loopFrom)
                    position = loopFrom;
                target = loopFrom;
            }
            if (!(position >= loopFrom && position <= loopTo))
                position = intoLoop(position, loopFrom, loopTo, target);
            if (play && restartPending_) {
                position = target;
                restartPending_ = false;
            }
            playPosition_ = position;
            p = position;
            play = play && len > 0;
            if (isOn(recordGate[t]) && len > 0) {
                if (recordIndex_ >= len)
                    recordIndex_ = 0;
                k = static_cast<uint32_t>(recordIndex_++);
                record = true;
            }
        }
        for (unsigned c = 0; c < channels; ++c) {
            float* y = base + static_cast<size_t>(c) * stride;
            float& out = sampleOutput(c)[t];
            out = play ? bufferInterpolate(y, p, mode) : 0.0f;
            if (record) {
                const float x = sampleInput(c)[t];
                if (k < guardSamples)
                    y[len + k] = x;
                y[k] = x;
            }
        }
        played = played || play;
        recorded = recorded || record;
        lengthOut[t] = shownLength;
        if constexpr (ex) {
            sampleOutput(channels + 1)[t] = static_cast<float>(loopStart_.load(std::memory_order_relaxed));
            const int64_t e = loopEnd_.load(std::memory_order_relaxed);
            sampleOutput(channels + 2)[t] = static_cast<float>(e);
        }
        if (isOn(clear[t])) {
            if (immediate) {
                std::memset(base, 0, static_cast<size_t>(stride) * channels * sizeof(float));
                recorded = true;
            } else {
                clearPending_.store(true, std::memory_order_relaxed);
            }
        }
    }
    if constexpr (!ex) {
        shownPlayPosition_.store(playPosition_, std::memory_order_relaxed);
        shownRecordIndex_.store(recordIndex_, std::memory_order_relaxed);
    }
    return played;
}

void BasicAudioBuffer2::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const bool locked = bufferMutex_.tryLock();
    if (!locked || !area_) {
        // Busy or without memory: silence and the information outputs.
        const auto shown = static_cast<float>(area_ ? length_.load(std::memory_order_relaxed) : 0);
        for (unsigned c = 0; c < channels_; ++c)
            std::memset(sampleOutput(c), 0, n * sizeof(float));
        std::fill(sampleOutput(channels_), sampleOutput(channels_) + n, shown);
        if (extended_) {
            std::fill(sampleOutput(channels_ + 1), sampleOutput(channels_ + 1) + n,
                      static_cast<float>(loopStart_.load(std::memory_order_relaxed)));
            std::fill(sampleOutput(channels_ + 2), sampleOutput(channels_ + 2) + n,
                      static_cast<float>(loopEnd_.load(std::memory_order_relaxed)));
        }
        recordActivity_.store(0.0f, std::memory_order_relaxed);
        playActivity_.store(0.0f, std::memory_order_relaxed);
        if (locked)
            bufferMutex_.unlock();
        return;
    }
    const uint32_t len = length_.load(std::memory_order_relaxed);
    bool recorded = false;
    const bool played = extended_ ? runBlock<true>(n, len, recorded) : runBlock<false>(n, len, recorded);
    if (recorded)
        dataChanged_.store(true, std::memory_order_relaxed);
    if (played)
        played_.store(true, std::memory_order_relaxed);
    recordActivity_.store(recorded ? 1.0f : 0.0f, std::memory_order_relaxed);
    playActivity_.store(played ? 1.0f : 0.0f, std::memory_order_relaxed);
    bufferMutex_.unlock();
}

void BasicAudioBuffer2::clearAllWaiting()
{
    lockWaiting();
    if (area_)
        std::memset(area_.get(), 0, static_cast<size_t>(stride_.load()) * channels_ * sizeof(float));
    dataChanged_.store(true, std::memory_order_relaxed);
    bufferMutex_.unlock();
}

void BasicAudioBuffer2::onNonGuiIdle()
{
    if (resizePending_.exchange(false, std::memory_order_acq_rel)) {
        resize();
        dataChanged_.store(true, std::memory_order_relaxed);
    }
    if (clearPending_.load(std::memory_order_acquire)) {
        clearAllWaiting();
        clearPending_.store(false, std::memory_order_release);
    }
    if (savePending_.exchange(false, std::memory_order_acq_rel))
        save();
}

void BasicAudioBuffer2::save()
{
    const std::string text = fileText();
    if (text.empty())
        return;
    // Every save counts a take, also one whose file cannot be made.
    const unsigned take = static_cast<unsigned>(take_++);
    std::string chosen;
    if (!checkExternalPath(text, PathScope::userFolders, "Basic Audio Buffer 2 file", chosen))
        return;
    std::lock_guard<std::mutex> memory(memoryMutex_);
    const uint32_t len = length_.load();
    if (!area_ || len == 0 || !dspInfo_)
        return;
    int wavex = 1;
    readConfigInt(ConfigKey::diskWavex, wavex);
    const int64_t first = std::clamp<int64_t>(loopStart_.load(), 0, len - 1);
    const int64_t last = std::clamp<int64_t>(loopEnd_.load(), first, len - 1);
    const auto frames = static_cast<size_t>(last - first + 1);
    const uint32_t stride = stride_.load();
    const size_t chunk = saveScratchFloats / channels_;
    std::vector<float> scratch(saveScratchFloats);
    const bool mono = saveMonoFiles_.load();
    const std::time_t now = std::time(nullptr);

    auto write = [&](const std::string& path, unsigned from, unsigned count) {
        {
            TxAudioFile file(path);
            if (!file.create(static_cast<int>(dspInfo_->sampleRateInt), 32, static_cast<int>(count), wavex)) {
                LogLine(LogKind::error) << getDisplayName() << " can't create audio file " << path;
                return;
            }
            for (size_t done = 0; done < frames;) {
                const size_t k = std::min(chunk, frames - done);
                for (size_t f = 0; f < k; ++f)
                    for (unsigned c = 0; c < count; ++c)
                        scratch[f * count + c] =
                            area_[static_cast<size_t>(from + c) * stride + static_cast<size_t>(first) + done + f];
                file.writeFrames(scratch.data(), k);
                done += k;
            }
        }  // closed here, before the pool reads it
        if (ModletContext* context = getContext()) {
            ModletEventChunk event(ModletEvent::loadMediaFile);
            event.setText(path);
            context->pushEvent(ModletEvent::loadMediaFile, &event);
        }
    };
    const bool keep = neverOverwrite_.load();
    if (!mono) {
        write(freeTakePath(chosen, take, -1, keep, now), 0, channels_);
    } else {
        for (unsigned c = 0; c < channels_; ++c)
            write(freeTakePath(chosen, take, static_cast<int>(c), keep, now), c, 1);
    }
}

void BasicAudioBuffer2::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(sizeMethod);
    out.push_back(fileMethod);
    out.push_back(clearMethod);
}

bool BasicAudioBuffer2::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == sizeMethod) {
        help = "Set the buffer size for recording (in ms) :\n[float|int]";
        return true;
    }
    if (method == fileMethod) {
        help = "Set the filename for recording:\n[string]";
        return true;
    }
    if (method == clearMethod) {
        help = "Clear the buffer";
        return true;
    }
    return false;
}

void BasicAudioBuffer2::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    const std::string last = lastPiece(address, "/");
    if (last == sizeMethod) {
        Parameter* p = getParameter(sizeId);
        const bool number = !arguments.empty() &&
                            (arguments[0].type == OSCArgument::integer || arguments[0].type == OSCArgument::floating);
        if (!p || !number) {
            refuseOSCMessage(address, "takes a size (a number), and the message carries none");
            return;
        }
        const OSCArgument& a = arguments[0];
        if (a.type == OSCArgument::floating && !std::isfinite(a.floatValue)) {
            refuseOSCMessage(address, "carries a number that is not finite");
            return;
        }
        if (setParameterFromCommand(p, a.type == OSCArgument::integer ? a.intValue : a.floatValue))
            fireParameterUpdate(p, true);
        return;
    }
    if (last == fileMethod) {
        Parameter* p = getParameter(fileId);
        if (arguments.empty() || !p || arguments[0].type != OSCArgument::string) {
            refuseOSCMessage(address, "takes a file name, and the message carries none");
            return;
        }
        setParameter(p, arguments[0].stringValue);
        fireParameterUpdate(p, true);
        return;
    }
    if (last == clearMethod) {
        if (immediateClear_.load(std::memory_order_relaxed))
            clearAllWaiting();
        else
            clearPending_.store(true, std::memory_order_release);
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
