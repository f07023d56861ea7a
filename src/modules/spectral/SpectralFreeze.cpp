#include "modules/spectral/SpectralFreeze.h"

#include "core/DSPInfo.h"
#include "core/ModletContext.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/PVOCFile.h"
#include "media/TakeNames.h"

#include <algorithm>
#include <cstring>

namespace taviro {
namespace {

// Longest path the media pool is told about (its event text holds 512 bytes).
constexpr size_t maxAnnouncedPath = 511;

}  // namespace

SpectralFreeze::SpectralFreeze()
{
    setTypeId("com.taviro.SpectralFreeze");
    assignName("Spectral Freeze");
    PortCounts counts;
    counts.sampleIn = 2;
    counts.frequencyIn = 1;
    counts.magnitudeIn = 1;
    counts.frequencyOut = 1;
    counts.magnitudeOut = 1;
    setPortCounts(counts);

    addParameter(new Parameter(this, freezeFrequenciesId, tr("Freeze Frequencies"), true, ParameterGUIKind::checkbox,
                               true, ParameterCurve::linear));
    addParameter(new Parameter(this, freezeMagnitudesId, tr("Freeze Magnitudes"), true, ParameterGUIKind::checkbox,
                               true, ParameterCurve::linear));
    auto* force = new Parameter(this, forceGateId, tr("Force Gate"), false, ParameterGUIKind::checkbox, true,
                                ParameterCurve::linear);
    force->setSaveable(false);
    addParameter(force);
    auto* file = new Parameter(this, fileId, tr("PVOC File"), std::string(), ParameterGUIKind::label, false, "",
                               ParameterCurve::linear);
    file->setAutomatable(true);
    file->setSaveable(false);
    file->setAttribute(ParameterAttribute::fileOperation, "save");
    file->setAttribute(ParameterAttribute::fileType, "PVOC");
    file->setAttribute(ParameterAttribute::isFilename, "1");
    file->setAttribute("isDisabled", "1");
    addParameter(file);
    auto* saveButton = new Parameter(this, saveId, tr("Save"), false, ParameterGUIKind::button, true,
                                     ParameterCurve::linear);
    saveButton->setStrictTrue(true);
    saveButton->setSaveable(false);
    saveButton->setActive(false);
    addParameter(saveButton);
    addParameter(new Parameter(this, neverOverwriteId, tr("Never overwrite files"), false, ParameterGUIKind::checkbox,
                               true, ParameterCurve::linear));
}

SpectralFreeze::~SpectralFreeze()
{
    if (registeredIdle_)
        if (ModletContext* context = getContext())
            context->removeNonGuiIdleListener(this);
}

void SpectralFreeze::nameChannels()
{
    if (inputChannels_.size() >= 2) {
        inputChannels_[0].name = tr("Gate Input");
        inputChannels_[1].name = tr("Trigger Input");
    }
}

void SpectralFreeze::allocateHeld()
{
    std::lock_guard<std::mutex> lock(heldMutex_);
    heldFrames_ = dspInfo_ ? dspInfo_->framesPerBlock : 0;
    heldBins_ = dspInfo_ ? dspInfo_->binCount : 0;
    heldMagnitudes_.assign(static_cast<size_t>(heldFrames_) * heldBins_, 0.0f);
    heldFrequencies_.assign(static_cast<size_t>(heldFrames_) * heldBins_, 0.0f);
}

void SpectralFreeze::prepare()
{
    allocateHeld();
    ModletContext* context = getContext();
    if (context && !registeredIdle_) {
        context->addNonGuiIdleListener(this);
        registeredIdle_ = true;
    }
}

void SpectralFreeze::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    allocateHeld();
}

bool SpectralFreeze::flag(int id) const
{
    bool v = false;
    if (const Parameter* p = const_cast<SpectralFreeze*>(this)->getParameter(id))
        p->getValue(v);
    return v;
}

void SpectralFreeze::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == freezeFrequenciesId || id == -1) {
        const bool on = flag(freezeFrequenciesId);
        freezeFrequencies_.store(on, std::memory_order_relaxed);
        if (!on)
            frequenciesHeld_.store(false, std::memory_order_relaxed);
    }
    if (id == freezeMagnitudesId || id == -1) {
        const bool on = flag(freezeMagnitudesId);
        freezeMagnitudes_.store(on, std::memory_order_relaxed);
        if (!on)
            magnitudesHeld_.store(false, std::memory_order_relaxed);
    }
    if (id == forceGateId || id == -1)
        forceGate_.store(flag(forceGateId), std::memory_order_relaxed);
    if (id == neverOverwriteId || id == -1)
        neverOverwrite_.store(flag(neverOverwriteId), std::memory_order_relaxed);
    if (id == saveId && flag(saveId)) {
        ModletEventChunk e(ModletEvent::moduleCommand);
        e.setTexts(saveCommand, "");
        postEvent(ModletEvent::moduleCommand, e);
    }
}

void SpectralFreeze::process()
{
    const DSPInfo* dsp = dspInfo_;
    const uint32_t n = dsp->blockSize;
    const float* gateIn = sampleInput(0);
    const float* triggerIn = sampleInput(1);
    bool gate = true, trigger = false;
    for (uint32_t i = 0; i < n; ++i) {
        gate = gate && gateIn[i] == 1.0f;
        trigger = trigger || triggerIn[i] == 1.0f;
    }

    const bool previousGate = gateOpen_;
    bool capture = trigger || captureDeferred_;
    captureDeferred_ = false;
    if (gate) {
        gateOpen_ = true;
    } else {
        gateOpen_ = forceGate_.load(std::memory_order_relaxed);
        if (!gateOpen_) {
            frequenciesHeld_.store(false, std::memory_order_relaxed);
            magnitudesHeld_.store(false, std::memory_order_relaxed);
        }
    }
    if (gateOpen_ && !previousGate) {
        capture = true;
        gateHasOpened_.store(true, std::memory_order_relaxed);
    }

    const uint32_t frames = dsp->framesPerBlock;
    const size_t bytes = static_cast<size_t>(dsp->binCount) * sizeof(float);
    std::unique_lock<std::mutex> lock(heldMutex_, std::try_to_lock);
    const bool usable = lock.owns_lock() && heldFrames_ == frames && heldBins_ == dsp->binCount;
    if (!usable) {
        // Busy (a save copies, a DSP change reallocates): pass through.
        captureDeferred_ = capture;
        for (uint32_t f = 0; f < frames; ++f) {
            std::memmove(magnitudeOutputFrame(0, f), magnitudeInputFrame(0, f), bytes);
            std::memmove(frequencyOutputFrame(0, f), frequencyInputFrame(0, f), bytes);
        }
        return;
    }
    struct Kind {
        bool freeze;
        std::atomic<bool>& held;
        float* store;
        bool magnitude;
    };
    Kind kinds[2] = {{freezeMagnitudes_.load(std::memory_order_relaxed), magnitudesHeld_, heldMagnitudes_.data(), true},
                     {freezeFrequencies_.load(std::memory_order_relaxed), frequenciesHeld_, heldFrequencies_.data(),
                      false}};
    for (Kind& k : kinds) {
        for (uint32_t f = 0; f < frames; ++f) {
            const float* in = k.magnitude ? magnitudeInputFrame(0, f) : frequencyInputFrame(0, f);
            float* out = k.magnitude ? magnitudeOutputFrame(0, f) : frequencyOutputFrame(0, f);
            float* held = k.store + static_cast<size_t>(f) * dsp->binCount;
            if (capture && k.freeze) {
                std::memmove(held, in, bytes);
                std::memmove(out, in, bytes);
                k.held.store(true, std::memory_order_relaxed);
            } else if (k.held.load(std::memory_order_relaxed) && gateOpen_) {
                std::memmove(out, held, bytes);
            } else {
                std::memmove(out, in, bytes);
            }
        }
    }
}

void SpectralFreeze::onNonGuiIdle()
{
    if (!saveActivated_ && gateHasOpened_.load(std::memory_order_relaxed)) {
        saveActivated_ = true;
        setParameterActive(getParameter(saveId), true);
    }
}

bool SpectralFreeze::executeCommand(const std::string& command, const std::string& argument)
{
    const bool handled = Modlet::executeCommand(command, argument);
    if (command != saveCommand)
        return handled;
    save(std::time(nullptr));
    return true;
}

void SpectralFreeze::save(std::time_t now)
{
    Parameter* file = getParameter(fileId);
    Parameter* saveButton = getParameter(saveId);
    std::string text;
    if (file)
        file->getValue(text);
    std::string chosen;
    if (!text.empty() && dspInfo_ &&
        checkExternalPath(text, PathScope::userFolders, "Spectral Freeze file", chosen)) {
        const std::string path = freeRecordingPath(chosen, -1, neverOverwrite_.load(std::memory_order_relaxed), now, "pv");
        bool written = false;
        {
            std::vector<float> magnitudes, frequencies;
            uint32_t frames = 0, bins = 0;
            {
                std::lock_guard<std::mutex> lock(heldMutex_);
                magnitudes = heldMagnitudes_;
                frequencies = heldFrequencies_;
                frames = heldFrames_;
                bins = heldBins_;
            }
            std::vector<const float*> mags(frames), freqs(frames);
            for (uint32_t f = 0; f < frames; ++f) {
                mags[f] = magnitudes.data() + static_cast<size_t>(f) * bins;
                freqs[f] = frequencies.data() + static_cast<size_t>(f) * bins;
            }
            if (bins * 2 == dspInfo_->fftSize)
                written = PVOCFile::write(path, mags.data(), freqs.data(), frames, dspInfo_->fftSize,
                                          dspInfo_->sampleRate, dspInfo_->nyquist);
        }
        if (!written) {
            LogLine(LogKind::error) << uniqueName() << ": can't write the phase-vocoder file " << path;
        } else if (path.size() > maxAnnouncedPath) {
            LOG_E << "SpectralFreeze: filename is too long!!";
        } else {
            ModletEventChunk event(ModletEvent::loadMediaFile);
            event.setText(path);
            postEvent(ModletEvent::loadMediaFile, event);
        }
        if (file) {
            setParameter(file, std::string());
            fireParameterUpdate(file, true);
        }
    }
    if (saveButton) {
        setParameter(saveButton, false);
        fireParameterUpdate(saveButton, true);
    }
}

void SpectralFreeze::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(fileMethod);
}

bool SpectralFreeze::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == fileMethod) {
        help = "Set the filename for recording:\n[string]";
        return true;
    }
    return false;
}

void SpectralFreeze::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    if (!parts.empty() && parts.back() == fileMethod) {
        Parameter* p = getParameter(fileId);
        if (arguments.empty() || !p || arguments[0].type != OSCArgument::string) {
            refuseOSCMessage(address, "takes a file name, and the message carries none");
            return;
        }
        std::string checked;
        if (!checkExternalPath(arguments[0].stringValue, PathScope::userFolders, fileMethod, checked))
            return;
        setParameter(p, arguments[0].stringValue);
        fireParameterUpdate(p, true);
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
