#include "modules/mixing/Mixer.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/mixing/GainRamp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace taviro {
namespace {

std::string numbered(const char* prefix, unsigned number)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%u", tr(prefix).c_str(), number);
    return buf;
}

void hide(Parameter* p)
{
    p->setPublished(false);
    p->setSaveable(false);
    p->setAutomatable(false);
}

constexpr const char* stripNameCommand = "MIXER_setStripName_";
constexpr const char* stripNameMethod = "strip_name_set";

}  // namespace

Mixer::Mixer(unsigned strips, unsigned channelsPerStrip, bool showSolo, bool showPan, bool showMaster)
    : strips_(strips),
      channelsPerStrip_(channelsPerStrip),
      paramCount_(4 * strips + 1),
      masterId_(4 * strips),
      showSolo_(showSolo),
      showPan_(showPan),
      showMaster_(showMaster),
      paramValue_(new std::atomic<float>[4 * strips + 1]),
      paramInt_(new std::atomic<int32_t>[4 * strips + 1]),
      panValue_(strips, 0.0f)
{
    PortCounts counts;
    counts.sampleIn = strips * channelsPerStrip;
    counts.sampleOut = 0;
    setPortCounts(counts);
    for (uint32_t i = 0; i < paramCount_; ++i) {
        paramValue_[i].store(0.0f, std::memory_order_relaxed);
        paramInt_[i].store(0, std::memory_order_relaxed);
    }
    currentGain_.assign(strips, 0.0f);
    gainIncrement_.assign(strips, 0.0f);

    for (unsigned k = 0; k < strips; ++k) {
        auto* pan = new Parameter(this, panId(k), numbered("Pan Channel ", k + 1), ParameterGUIKind::slider, true,
                                  quarterPi, 0.0, halfPi, 0.01, "", 3, ParameterCurve::linear);
        if (!showPan)
            hide(pan);
        addParameter(pan);
        addParameter(new Parameter(this, muteId(k), numbered("Mute Channel ", k + 1), false, ParameterGUIKind::checkbox,
                                   true, ParameterCurve::linear));
        auto* solo = new Parameter(this, soloId(k), numbered("Solo Channel ", k + 1), false, ParameterGUIKind::checkbox,
                                   true, ParameterCurve::linear);
        if (!showSolo)
            hide(solo);
        addParameter(solo);
        addParameter(new Parameter(this, volumeId(k), numbered("Volume Channel ", k + 1), ParameterGUIKind::slider, true,
                                   1.0, 0.0, ParameterGain::plus10dB, 0.01, "dB", 3, ParameterCurve::cubedDecibel));
    }
    auto* master = new Parameter(this, static_cast<int32_t>(masterId_), tr("Master Volume"), ParameterGUIKind::slider,
                                 true, 1.0, 0.0, ParameterGain::plus10dB, 0.01, "dB", 3, ParameterCurve::cubedDecibel);
    if (!showMaster)
        hide(master);
    addParameter(master);
}

Mixer::~Mixer() = default;

void Mixer::setPanOutputs(uint32_t outputs)
{
    panOutputs_ = outputs;
    const size_t n = static_cast<size_t>(outputs) * strips_;
    panTarget_.reset(new std::atomic<float>[n]);
    for (size_t i = 0; i < n; ++i)
        panTarget_[i].store(0.0f, std::memory_order_relaxed);
    panCurrent_.assign(n, 0.0f);
    panIncrement_.assign(n, 0.0f);
}

void Mixer::prepare()
{
    outputMeters_.assign(std::min<uint32_t>(portCounts().sampleOut, maxMeteredOutputs), PortMeter{});
    std::fill(currentGain_.begin(), currentGain_.end(), 0.0f);
    std::fill(gainIncrement_.begin(), gainIncrement_.end(), 0.0f);
    std::fill(panCurrent_.begin(), panCurrent_.end(), 0.0f);
    std::fill(panIncrement_.begin(), panIncrement_.end(), 0.0f);
    for (uint32_t i = 0; i < panOutputs_ * strips_; ++i)
        panTarget_[i].store(0.0f, std::memory_order_relaxed);
    currentMaster_ = 0.0f;
    masterIncrement_ = 0.0f;
    rampLength_ = static_cast<uint32_t>(gainRampLength(dspInfo_->sampleRate));
    rampRemaining_ = 0;
}

void Mixer::dspInfoChanged()
{
    rampLength_ = static_cast<uint32_t>(gainRampLength(dspInfo_->sampleRate));
    rampRemaining_ = 0;
}

void Mixer::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    auto copy = [this](uint32_t i, Parameter* p) {
        float v = 0.0f;
        int32_t n = 0;
        if (p) {
            p->getValue(v);
            p->getValue(n);
        }
        paramValue_[i].store(sanitized(v, 0.0f), std::memory_order_relaxed);
        paramInt_[i].store(n, std::memory_order_relaxed);
    };
    if (id == -1) {
        for (uint32_t i = 0; i < paramCount_; ++i)
            copy(i, getParameter(static_cast<int>(i)));
        for (unsigned k = 0; k < strips_; ++k) {
            panValue_[k] = paramValue(panId(k));
            updatePanGains(static_cast<int>(k));
        }
    } else if (id >= 0 && static_cast<uint32_t>(id) < paramCount_ && parameter) {
        copy(static_cast<uint32_t>(id), parameter);
        if (id % 4 == 0 && static_cast<uint32_t>(id) < masterId_) {
            panValue_[static_cast<size_t>(id / 4)] = paramValue(id);
            updatePanGains(id / 4);
        }
    } else {
        return;
    }
    // Set last: the audio thread takes the copies and targets from here.
    rampStart_.store(true, std::memory_order_release);
}

bool Mixer::anySolo() const
{
    for (unsigned j = 0; j < strips_; ++j)
        if (paramInt(soloId(j)) != 0)
            return true;
    return false;
}

float Mixer::stripTarget(unsigned k, bool anySolo) const
{
    if (anySolo)
        return paramInt(soloId(k)) != 0 ? paramValue(volumeId(k)) : 0.0f;
    return paramInt(muteId(k)) != 0 ? 0.0f : paramValue(volumeId(k));
}

void Mixer::startRampIfRequested()
{
    // A plain load first spares the audio thread the atomic exchange.
    if (!rampStart_.load(std::memory_order_relaxed) || !rampStart_.exchange(false, std::memory_order_acquire))
        return;
    rampPending_ = true;
    rampRemaining_ = rampLength_;
    const double step = 1.0 / rampLength_;
    const bool solo = anySolo();
    for (unsigned k = 0; k < strips_; ++k)
        gainIncrement_[k] = static_cast<float>((stripTarget(k, solo) - currentGain_[k]) * step);
    for (uint32_t o = 0; o < panOutputs_; ++o)
        for (unsigned k = 0; k < strips_; ++k) {
            const size_t i = static_cast<size_t>(o) * strips_ + k;
            panIncrement_[i] = static_cast<float>((panTarget(o, k) - panCurrent_[i]) * step);
        }
    masterIncrement_ = static_cast<float>((paramValue(masterId()) - currentMaster_) * step);
}

uint32_t Mixer::takeRampSamples(uint32_t blockSize)
{
    if (!rampPending_)
        return 0;
    const uint32_t w = std::min(blockSize, rampRemaining_);
    rampRemaining_ -= w;
    return w;
}

void Mixer::finishRamp()
{
    rampPending_ = false;
    const bool solo = anySolo();
    for (unsigned k = 0; k < strips_; ++k)
        currentGain_[k] = stripTarget(k, solo);
    for (uint32_t o = 0; o < panOutputs_; ++o)
        for (unsigned k = 0; k < strips_; ++k)
            panCurrent_[static_cast<size_t>(o) * strips_ + k] = panTarget(o, k);
    currentMaster_ = paramValue(masterId());
}

void Mixer::updateMeters()
{
    if (!isWindowVisible())
        return;
    const uint32_t n = dspInfo_->blockSize;
    for (uint32_t o = 0; o < outputMeters_.size() && o < outputCount(); ++o)
        updatePortMeter(outputMeters_[o], sampleOutput(o), n, *dspInfo_);
}

void Mixer::getDisplayText(Parameter* parameter, std::string& text)
{
    if (parameter && parameter->getId() >= 0 && parameter->getId() % 4 == 0 &&
        static_cast<uint32_t>(parameter->getId()) < masterId_) {
        double v = 0.0;
        parameter->getValue(v);
        formatPanText(text, v);
        return;
    }
    Modlet::getDisplayText(parameter, text);
}

// ---- strip names ----

void Mixer::renameStripInputs(unsigned strip, const std::string& name)
{
    const uint32_t first = strip * channelsPerStrip_;
    for (uint32_t c = 0; c < channelsPerStrip_ && first + c < inputChannels_.size(); ++c)
        inputChannels_[first + c].name = name;
}

void Mixer::setStripName(int strip, const std::string& name)
{
    if (strip < 0 || static_cast<unsigned>(strip) >= strips_)
        return;
    stripNames_[strip] = name;
    renameStripInputs(static_cast<unsigned>(strip), name);
}

void Mixer::getStripName(int strip, std::string& out)
{
    if (!namesLoaded_)
        postLoad();
    auto it = stripNames_.find(strip);
    if (it != stripNames_.end()) {
        out = it->second;
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", tr("Strip ").c_str(), strip + 1);
    out = buf;
}

void Mixer::preSave()
{
    for (auto& [k, name] : stripNames_)
        setCustomData("StripName" + std::to_string(k), name);
}

void Mixer::postLoad()
{
    Modlet::postLoad();
    if (namesLoaded_)
        return;
    stripNames_.clear();
    nameChannels();
    for (unsigned k = 0; k < strips_; ++k) {
        const std::string key = "StripName" + std::to_string(k);
        if (!hasCustomData(key))
            continue;
        stripNames_[static_cast<int>(k)] = getCustomData(key);
        renameStripInputs(k, stripNames_[static_cast<int>(k)]);
    }
    namesLoaded_ = true;
}

void Mixer::updateCurrentPreset()
{
    preSave();
    Modlet::updateCurrentPreset();
}

void Mixer::loadPreset(unsigned index)
{
    Modlet::loadPreset(index);
    namesLoaded_ = false;
    postLoad();
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setTexts("UI_CONTAINED_MIXERGUI_StripNames_Refresh_All", "");
    postEvent(ModletEvent::moduleCommand, e);
}

bool Mixer::executeCommand(const std::string& command, const std::string& argument)
{
    const bool handled = Modlet::executeCommand(command, argument);
    const std::string prefix = stripNameCommand;
    if (command.size() > 18 && command.compare(0, prefix.size(), prefix) == 0) {
        const long k = std::strtol(command.c_str() + prefix.size(), nullptr, 10);
        if (k >= 0 && static_cast<unsigned long>(k) < strips_)
            setStripName(static_cast<int>(k), argument);
        return true;
    }
    return handled;
}

void Mixer::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(stripNameMethod);
}

bool Mixer::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == stripNameMethod) {
        help = "Set the name for an input strip:\n strip number: [int] name: [string]";
        return true;
    }
    return false;
}

void Mixer::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    if (parts.empty() || parts.back() != stripNameMethod) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    if (arguments.size() != 2 || arguments[0].type != OSCArgument::integer ||
        arguments[1].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes a strip number (an int) and a name, and the message carries other arguments");
        return;
    }
    const int32_t k = arguments[0].intValue;
    if (k < 0 || static_cast<unsigned>(k) >= strips_) {
        refuseOSCMessage(address, "names no strip " + std::to_string(k));
        return;
    }
    ModletEventChunk rename(ModletEvent::moduleCommand);
    rename.setTexts(stripNameCommand + std::to_string(k), arguments[1].stringValue);
    postEvent(ModletEvent::moduleCommand, rename);
    ModletEventChunk refresh(ModletEvent::moduleCommand);
    refresh.setTexts("UI_CONTAINED_MIXERGUI_StripNames_Refresh_" + std::to_string(k), "");
    postEvent(ModletEvent::moduleCommand, refresh);
}

}  // namespace taviro
