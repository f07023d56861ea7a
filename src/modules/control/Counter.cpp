#include "modules/control/Counter.h"

#include "core/DSPInfo.h"
#include "core/ValueChecks.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/control/ControlSupport.h"

#include <limits>

namespace taviro {
namespace {
constexpr const char* minMethod = "min_set";
constexpr const char* maxMethod = "max_set";
}  // namespace

Counter::Counter(int /*variant*/)
{
    setTypeId("com.taviro.Counter");
    assignName("Counter");
    PortCounts counts;
    counts.sampleIn = 2;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags((ModletFlags::defaults & ~ModletFlags::randomize) | ModletFlags::singleSample);
    constexpr double limit = 3.4028234663852886e38;
    auto* lo = new Parameter(this, minId, tr("Min Value"), ParameterGUIKind::textBox, false, 1.0, -limit, limit, 0.01,
                             "", 0, ParameterCurve::linear);
    lo->setAutomatable(true);
    addParameter(lo);
    auto* hi = new Parameter(this, maxId, tr("Max Value"), ParameterGUIKind::textBox, false, 16.0, -limit, limit, 0.01,
                             "", 0, ParameterCurve::linear);
    hi->setAutomatable(true);
    addParameter(hi);
}

bool Counter::acceptsBound(const std::string& text, bool isMinimum, int32_t otherBound, int32_t& out)
{
    double v = 0.0;
    if (checkBound(text, isMinimum, otherBound, true, v) != BoundRefusal::none)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool Counter::boundPairOf(int id, int& lowerId, int& higherId) const
{
    lowerId = minId, higherId = maxId;
    return id == minId || id == maxId;
}

void Counter::nameChannels()
{
    if (inputChannels_.size() >= 2) {
        inputChannels_[0].name = tr("Number of samples to increment at");
        inputChannels_[1].name = tr("Reset Trigger Input");
    }
    if (!outputChannels_.empty())
        outputChannels_[0].name = tr("Counter Value");
}

int32_t Counter::readBound(int id) const
{
    int32_t v = 0;
    if (Parameter* p = const_cast<Counter*>(this)->getParameter(id))
        p->getValue(v);
    return v;
}

void Counter::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1) {
        minimum_.store(readBound(minId), std::memory_order_relaxed);
        maximum_.store(readBound(maxId), std::memory_order_relaxed);
    } else if (id == minId) {
        const int32_t lo = readBound(minId);
        minimum_.store(lo, std::memory_order_relaxed);
        if (count_.load(std::memory_order_relaxed) < lo)
            count_.store(lo, std::memory_order_relaxed);
    } else if (id == maxId) {
        const int32_t hi = readBound(maxId);
        maximum_.store(hi, std::memory_order_relaxed);
        if (count_.load(std::memory_order_relaxed) > hi)
            count_.store(hi, std::memory_order_relaxed);
    }
}

void Counter::takePeriod(float v) noexcept
{
    const int32_t p = saturatingCast<int32_t>(v);
    if (p >= 1)
        period_ = p;
}

float Counter::step(float reset) noexcept
{
    const int32_t lo = minimum_.load(std::memory_order_relaxed);
    int32_t c = count_.load(std::memory_order_relaxed);
    if (phase_ < std::numeric_limits<int32_t>::max())
        ++phase_;
    if (saturatingCast<int32_t>(reset) == 1) {
        c = lo;
        phase_ = 1;
    }
    if (phase_ > period_) {
        c = c < maximum_.load(std::memory_order_relaxed) ? c + 1 : lo;
        phase_ = 1;
    }
    count_.store(c, std::memory_order_relaxed);
    return static_cast<float>(c);
}

void Counter::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const float* reset = sampleInput(resetInput);
    float* out = sampleOutput(0);
    if (n > 0)
        takePeriod(sampleInput(periodInput)[0]);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = step(reset[i]);
}

void Counter::processSample()
{
    takePeriod(sampleInputValue(periodInput));
    sampleOutputValue(0) = step(sampleInputValue(resetInput));
}

void Counter::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(minMethod);
    out.push_back(maxMethod);
}

bool Counter::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == minMethod) {
        help = "Set the min value:\n[int]";
        return true;
    }
    if (method == maxMethod) {
        help = "Set the max value:\n[int]";
        return true;
    }
    return false;
}

void Counter::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    const std::string method = control::oscMethod(address);
    if (address.empty() || (method != minMethod && method != maxMethod)) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    const bool isMinimum = method == minMethod;
    Parameter* p = getParameter(isMinimum ? minId : maxId);
    if (!p || arguments.empty() || arguments[0].type != OSCArgument::integer) {
        refuseOSCMessage(address, "takes a bound (an int), and the message carries none");
        return;
    }
    if (setParameterFromCommand(p, arguments[0].intValue, isMinimum ? minMethod : maxMethod))
        fireParameterUpdate(p, true);
}

}  // namespace taviro
