#include "modules/filters/FIR.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "core/ModletContext.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/TextMethod.h"

#include <algorithm>

namespace taviro {
namespace {
constexpr const char* rebuildCommand = "FIR_setZeroes";
const TextMethod setZeroesMethod{"zeroes_set", "Set the list of zeroes:\n[string]", FIR::zeroesId};
}  // namespace

FIR::FIR()
{
    setTypeId("com.taviro.FIR");
    assignName("FIR");
    PortCounts counts;
    counts.sampleIn = 1;
    counts.sampleOut = 2;
    setPortCounts(counts);
    setFlags((ModletFlags::defaults | ModletFlags::singleSample) & ~ModletFlags::randomize);
    auto* rate = new Parameter(this, intendedRateId, tr("Intented SR"), ParameterGUIKind::choice, true, 0.0, 0.0, 16.0,
                               1.0, "", 0, ParameterCurve::linear);
    rate->addChoices({tr("Any"), "8000", "9600", "11025", "12000", "16000", "19200", "22050", "24000", "32000", "38400",
                      "44100", "48000", "64000", "88200", "96000", "192000"});
    addParameter(rate);
    auto* zeroes = new Parameter(this, zeroesId, tr("Zeroes"), std::string(), ParameterGUIKind::textArea, true, "",
                                 ParameterCurve::linear);
    zeroes->setAutomatable(true);
    addParameter(zeroes);
    auto* gain = new Parameter(this, gainId, tr("Gain"), ParameterGUIKind::slider, true, 1.0,
                               static_cast<double>(0.1f), 500000.0, 0.01, "", 5, ParameterCurve::linear);
    gain->setUserMin(0.1);
    gain->setUserMax(100.0);
    gain->setDefaultUserRange(0.1, 100.0);
    addParameter(gain);
}

void FIR::nameChannels()
{
    if (outputChannels_.size() < 2)
        return;
    outputChannels_[filteredOutput].name = tr("Filtered output");
    outputChannels_[latencyOutput].name = tr("Latency (samples)");
}

void FIR::stop()
{
    Modlet::stop();
    MutexLock lock(mutex_);
    std::fill(history_.begin(), history_.end(), 0.0f);
}

void FIR::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == zeroesId || id == -1) {
        ModletEventChunk e(ModletEvent::moduleCommand);
        e.setTexts(rebuildCommand, "");
        postEvent(ModletEvent::moduleCommand, e);
    }
    if (id == gainId || id == -1) {
        double g = 1.0;
        if (Parameter* p = getParameter(gainId))
            p->getValue(g);
        inverseGain_.store(g >= 0.1f && g <= 500000.0 ? 1.0 / g : 1.0, std::memory_order_relaxed);
    }
}

bool FIR::executeCommand(const std::string& command, const std::string& argument)
{
    const bool handled = Modlet::executeCommand(command, argument);
    if (command != rebuildCommand)
        return handled;
    rebuild();
    return true;
}

void FIR::rebuild()
{
    std::string text;
    if (Parameter* p = getParameter(zeroesId))
        text = p->getText();
    std::string trimmed;
    trim(text, trimmed);
    std::vector<std::string> items;
    split(trimmed, ",", items);
    LOG_I << getName() << " num tokens:" << static_cast<unsigned long long>(items.size());
    std::vector<float> table;
    table.reserve(std::min(items.size(), maxCoefficients));
    for (const std::string& item : items) {
        double v = 0.0;
        if (!TStringToDouble(item, v))
            continue;
        if (table.size() == maxCoefficients) {
            LOG_E << getName() << ": more than " << static_cast<unsigned long long>(maxCoefficients)
                  << " zeroes; the rest are left out";
            break;
        }
        table.push_back(static_cast<float>(v));
    }
    const size_t parsed = table.size();
    if (table.empty())
        table.push_back(0.0f);
    const size_t N = table.size() - 1;
    bool evenZeros = true;
    for (size_t k = 2; k <= N; k += 2)
        evenZeros = evenZeros && table[k] == 0.0f;
    bool symmetric = true;
    for (size_t k = 0; k <= N / 2; ++k)
        symmetric = symmetric && table[k] == table[N - k];
    const bool shortcut = evenZeros && symmetric;
    LOG_I << getName() << ", new table of " << static_cast<unsigned long long>(parsed)
          << " zeroes. EvenZeros opt:" << (shortcut ? 1 : 0);
    std::vector<float> history(table.size(), 0.0f);
    {
        MutexLock lock(mutex_);
        table_.swap(table);
        history_.swap(history);
        evenZeros_ = shortcut;
        order_.store(static_cast<uint32_t>(N), std::memory_order_relaxed);
    }
}

// Audio thread, under the mutex, with a table.
inline float FIR::step(float x)
{
    const uint32_t N = static_cast<uint32_t>(table_.size() - 1);
    const float* h = table_.data();
    float* s = history_.data();
    const float in = sanitized(static_cast<float>(x * inverseGain_.load(std::memory_order_relaxed)), 0.0f);
    if (N == 0) {
        s[0] = in;
        return sanitized(s[0] * h[0], 0.0f);
    }
    double sum = 0.0;
    if (!evenZeros_) {
        s[0] = in;
        sum = static_cast<double>(h[N] * s[N]);
        for (uint32_t k = N; k-- > 0;) {
            sum += static_cast<double>(h[k] * s[k]);
            s[k + 1] = s[k];
        }
    } else {
        std::copy(s + 1, s + N + 1, s);
        s[N] = in;
        sum = static_cast<double>(h[0] * s[0]);
        for (uint32_t k = 1; k <= N; k += 2)
            sum += static_cast<double>(h[k] * s[k]);
    }
    return sanitized(static_cast<float>(sum), 0.0f);
}

void FIR::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const float latency = static_cast<float>(order_.load(std::memory_order_relaxed)) * 0.5f;
    float* out = sampleOutput(filteredOutput);
    float* lat = sampleOutput(latencyOutput);
    std::fill(lat, lat + n, latency);
    if (!mutex_.tryLock()) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    if (table_.empty()) {
        std::fill(out, out + n, 0.0f);
    } else {
        const float* in = sampleInput(0);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = step(in[i]);
    }
    mutex_.unlock();
}

void FIR::beginSampleProcessing() { locked_ = mutex_.tryLock(); }

void FIR::processSample()
{
    sampleOutputValue(latencyOutput) = static_cast<float>(order_.load(std::memory_order_relaxed)) * 0.5f;
    sampleOutputValue(filteredOutput) = locked_ && !table_.empty() ? step(sampleInputValue(0)) : 0.0f;
}

void FIR::endSampleProcessing()
{
    if (locked_)
        mutex_.unlock();
    locked_ = false;
}

void FIR::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(setZeroesMethod.name);
}

bool FIR::getOSCMethodHelp(const std::string& method, std::string& help)
{
    return Modlet::getOSCMethodHelp(method, help) || setZeroesMethod.helpFor(method, help);
}

void FIR::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    if (!setZeroesMethod.handle(*this, address, arguments))
        Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
