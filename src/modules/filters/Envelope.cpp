#include "modules/filters/Envelope.h"

#include "core/DSPInfo.h"
#include "core/ModletContext.h"
#include "core/Sync.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace taviro {

std::string curveToText(const CurvePointMap& points)
{
    std::string text, number;
    for (const auto& [x, y] : points) {
        doubleToString(number, true, x);
        text += number;
        text += ';';
        doubleToString(number, true, y);
        text += number;
        text += ';';
    }
    return text;
}

CurvePointMap curveFromText(const std::string& text)
{
    CurvePointMap points;
    std::vector<std::string> pieces;
    split(text, ";", pieces);
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        double x = 0.0, y = 0.0;
        if (!TStringToDouble(pieces[i], x) || !TStringToDouble(pieces[i + 1], y))
            continue;
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        points[x] = y;
    }
    return points;
}

bool curveValueAt(const CurvePointMap& points, double x, double& value)
{
    if (points.empty() || !std::isfinite(x))
        return false;
    const auto next = points.upper_bound(x);
    if (next != points.begin()) {
        const auto at = std::prev(next);
        if (at->first == x) {
            value = at->second;
            return true;
        }
    }
    if (next == points.end() || next == points.begin())
        return false;
    const auto prev = std::prev(next);
    const double dx = next->first - prev->first;
    value = dx == 0.0 ? next->second : prev->second + (x - prev->first) * (next->second - prev->second) / dx;
    return true;
}

Envelope::Envelope(int variant)
    : Envelope(variant, variant == 1 ? "com.taviro.basic.GraphicalEnvelope_4" : "com.taviro.GraphicalTriggeredEnvelope",
               "Graphical Envelope")
{
}

Envelope::Envelope(int variant, const char* typeId, const char* name) : basic_(variant == 1)
{
    setTypeId(typeId);
    assignName(name);
    PortCounts counts;
    counts.sampleIn = basic_ ? channels : 1;
    counts.sampleOut = basic_ ? channels : 2;
    setPortCounts(counts);
    if (basic_) {
        zeroFlag_.store(true, std::memory_order_relaxed);
        addParameter(new Parameter(this, zeroPastLastPointId, tr("Output 0 pass last point"), true,
                                   ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    } else {
        addParameter(new Parameter(this, speedId, tr("Speed"), ParameterGUIKind::slider, true, 1.0, 0.01, 4.0, 0.01, "x",
                                   3, ParameterCurve::linear));
        addParameter(new Parameter(this, zeroOnRetriggerId, tr("Force back to zero on retrigger"), false,
                                   ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    }
}

Envelope::~Envelope()
{
    if (registered_)
        if (ModletContext* context = getContext())
            context->removeNonGuiIdleListener(this);
}

void Envelope::lockPolling()
{
    while (!curveMutex_.tryLock())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Envelope::preSave()
{
    lockPolling();
    std::string text = curveToText(points_);
    curveMutex_.unlock();
    setCustomData(dataKey, text);
}

void Envelope::postLoad()
{
    Modlet::postLoad();
    // Parsed before the lock: the audio thread waits only for the swap.
    CurvePointMap loaded;
    if (hasCustomData(dataKey))
        loaded = curveFromText(getCustomData(dataKey));
    lockPolling();
    points_.swap(loaded);
    curveMutex_.unlock();
    curveGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void Envelope::updateCurrentPreset()
{
    preSave();
    Modlet::updateCurrentPreset();
}

void Envelope::loadPreset(unsigned index)
{
    Modlet::loadPreset(index);
    postLoad();
    editorReloadPending_.store(true, std::memory_order_release);
}

unsigned Envelope::addPreset(bool isStatic, bool withCustomData)
{
    preSave();
    const unsigned count = Modlet::addPreset(isStatic, withCustomData);
    const std::string text = getCustomData(dataKey);
    // Every new preset carries the curve, not only the first: a preset
    // without it would load as an empty curve.
    if (count >= 1)
        setPresetCustomData(count - 1, dataKey, text);
    const int current = getCurrentPreset();
    if (current >= 0 && static_cast<size_t>(current) < getPresets().size() && !getPresets()[current]->isStatic)
        setPresetCustomData(static_cast<unsigned>(current), dataKey, text);
    return count;
}

void Envelope::copyPreset(unsigned from, unsigned to)
{
    preSave();
    Modlet::copyPreset(from, to);
}

void Envelope::nameChannels()
{
    if (basic_) {
        if (inputChannels_.size() < channels || outputChannels_.size() < channels)
            return;
        for (uint32_t k = 0; k < channels; ++k) {
            inputChannels_[k].name = tr("Envelope position #") + std::to_string(k + 1);
            outputChannels_[k].name = tr("Envelope Output #") + std::to_string(k + 1);
        }
        return;
    }
    if (inputChannels_.empty() || outputChannels_.size() < 2)
        return;
    inputChannels_[0].name = tr("Trigger Input");
    outputChannels_[0].name = tr("Envelope Output");
    outputChannels_[1].name = tr("Activity gate");
}

void Envelope::start()
{
    running_.store(false, std::memory_order_relaxed);
    position_.store(0.0, std::memory_order_relaxed);
    currentValue_ = 0.0;
    for (double& h : heldOutputs_)
        h = 0.0;
}

void Envelope::prepare()
{
    ModletContext* context = getContext();
    if (context && !registered_) {
        context->addNonGuiIdleListener(this);
        registered_ = true;
    }
}

void Envelope::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1)
        postLoad();
    auto readBool = [this](int pid, bool fallback) {
        bool v = fallback;
        if (Parameter* p = getParameter(pid))
            p->getValue(v);
        return v;
    };
    if (basic_) {
        if (id == zeroPastLastPointId || id == -1)
            zeroFlag_.store(readBool(zeroPastLastPointId, true), std::memory_order_relaxed);
        return;
    }
    if (id == speedId || id == -1) {
        double s = 1.0;
        if (Parameter* p = getParameter(speedId))
            p->getValue(s);
        // The range keeps the speed positive, so every segment has an end.
        speed_.store(s >= 0.01 && s <= 4.0 ? s : 1.0, std::memory_order_relaxed);
    }
    if (id == zeroOnRetriggerId || id == -1)
        zeroFlag_.store(readBool(zeroOnRetriggerId, false), std::memory_order_relaxed);
}

void Envelope::onNonGuiIdle()
{
    // An open editor follows curveGeneration on its own GUI idle: this
    // thread may not touch windows.
    editorReloadPending_.store(false, std::memory_order_release);
}

const CurvePointMap& Envelope::getPoints()
{
    lockPolling();
    forEditor_ = points_;
    curveMutex_.unlock();
    return forEditor_;
}

double Envelope::getPosition() { return running_.load(std::memory_order_relaxed) ? position_.load(std::memory_order_relaxed) : 0.0; }

void Envelope::getPositions(std::vector<double>& out)
{
    if (!basic_)
        return;
    const bool running = running_.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < channels; ++k)
        out.push_back(running ? channelPositions_[k].load(std::memory_order_relaxed) : 0.0);
}

void Envelope::addPoint(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        // A point that is not a number would break the map's order or
        // poison the output; refused.
        LOG_E << "Envelope::addPoint(" << x << "," << y << ") OUT OF BOUNDS!";
        return;
    }
    MutexLock lock(curveMutex_);
    if (points_.count(x)) {
        LOG_E << "Envelope::addPoint(" << x << "," << y << ") point already exist!";
        return;
    }
    if (y > 1.0 || y < 0.0)
        LOG_E << "Envelope::addPoint(" << x << "," << y << ") OUT OF BOUNDS!";
    points_[x] = y;
}

void Envelope::deletePoint(double x)
{
    MutexLock lock(curveMutex_);
    if (points_.erase(x) == 0)
        LOG_E << "Envelope::deletePoint(" << x << ") point DOESNT exist!";
}

void Envelope::outputSilence()
{
    const uint32_t n = dspInfo_->blockSize;
    for (uint32_t k = 0; k < portCounts().sampleOut; ++k)
        std::fill(sampleOutput(k), sampleOutput(k) + n, 0.0f);
}

void Envelope::processBasic()
{
    const uint32_t n = dspInfo_->blockSize;
    const bool zero = zeroFlag_.load(std::memory_order_relaxed);
    double h[channels];
    for (uint32_t k = 0; k < channels; ++k)
        h[k] = zero ? 0.0 : heldOutputs_[k];
    if (!curveMutex_.tryLock()) {
        for (uint32_t k = 0; k < channels; ++k)
            std::fill(sampleOutput(k), sampleOutput(k) + n, static_cast<float>(h[k]));
        return;
    }
    const double period = dspInfo_->samplePeriod;
    double positions[channels] = {0, 0, 0, 0};
    bool running = false;
    for (uint32_t i = 0; i < n; ++i) {
        running = false;
        for (double& p : positions)
            p = 0.0;
        for (uint32_t k = 0; k < channels; ++k) {
            const double x = sampleInput(k)[i] * period;
            double v = 0.0;
            if (curveValueAt(points_, x, v)) {
                running = true;
                positions[k] = x;
                h[k] = v;
            } else if (zero) {
                h[k] = 0.0;
            }
            sampleOutput(k)[i] = static_cast<float>(h[k]);
        }
    }
    curveMutex_.unlock();
    for (uint32_t k = 0; k < channels; ++k) {
        heldOutputs_[k] = h[k];
        channelPositions_[k].store(positions[k], std::memory_order_relaxed);
    }
    if (n > 0)
        running_.store(running, std::memory_order_relaxed);
}

void Envelope::processTriggered(double tempoFactor)
{
    const double speed = speed_.load(std::memory_order_relaxed) * tempoFactor;
    const uint32_t n = dspInfo_->blockSize;
    const double sr = dspInfo_->sampleRate;
    const float* trigger = sampleInput(0);
    float* out = sampleOutput(0);
    float* gate = sampleOutput(1);
    double position = position_.load(std::memory_order_relaxed);
    bool running = running_.load(std::memory_order_relaxed);
    double current = currentValue_;
    for (uint32_t i = 0; i < n; ++i) {
        if (trigger[i] == 1.0f) {
            // The curve's 0 falls on the trigger sample; the samples before
            // it ramp toward the first point.
            position = -(static_cast<double>(i) * speed / sr);
            running = true;
            if (zeroFlag_.load(std::memory_order_relaxed))
                current = 0.0;
        }
    }
    uint32_t j = 0;
    if (running) {
        uint32_t remaining = n;
        while (remaining > 0) {
            if (!curveMutex_.tryLock()) {
                running = false;
                break;
            }
            const auto next = points_.upper_bound(position);
            if (next == points_.end()) {
                curveMutex_.unlock();
                running = false;
                break;
            }
            const double nx = next->first, ny = next->second;
            curveMutex_.unlock();
            const double segSeconds = (nx - position) / speed;
            const double segSamples = sr * segSeconds;
            if (!(segSamples >= 1.0)) {
                position = nx;
                out[j] = static_cast<float>(ny);
                gate[j] = 1.0f;
                current = ny;
                ++j;
                --remaining;
                continue;
            }
            uint32_t count;
            if (segSamples >= remaining) {
                count = remaining;
                position += remaining * speed / sr;
            } else {
                count = static_cast<uint32_t>(segSamples);
                position = nx;
            }
            const double increment = (ny - current) / segSamples;
            for (uint32_t c = 0; c < count; ++c, ++j) {
                out[j] = static_cast<float>(current);
                gate[j] = 1.0f;
                current += increment;
            }
            remaining -= count;
        }
    }
    for (; j < n; ++j) {
        out[j] = static_cast<float>(current);
        gate[j] = 0.0f;
    }
    position_.store(position, std::memory_order_relaxed);
    running_.store(running, std::memory_order_relaxed);
    currentValue_ = current;
}

void Envelope::process()
{
    if (basic_)
        processBasic();
    else
        processTriggered(1.0);
}

EnvelopeSynced::EnvelopeSynced() : Envelope(0, "com.taviro.GraphicalTriggeredEnvelopeSynced", "Synced Graphical Envelope")
{
    setFlag(ModletFlags::followsSync, true);
}

void EnvelopeSynced::process()
{
    const SyncInfo* info = getSyncSource() ? getSyncInfo() : nullptr;
    if (!info || info->playing == 0 || !(info->tempo > 0.0) || !std::isfinite(info->tempo)) {
        outputSilence();
        return;
    }
    // Beats per second; "Speed" scales it further.
    processTriggered(info->tempo / 60.0);
}

}  // namespace taviro
