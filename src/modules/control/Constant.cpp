#include "modules/control/Constant.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/MediaPool.h"

#include <cfloat>
#include <cmath>

namespace taviro {
namespace {

const char* const choiceTexts[Constant::valueTypeCount] = {"Value",
                                                            "Sample Rate",
                                                            "1/Sample Rate",
                                                            "Nyquist",
                                                            "Buffer Size",
                                                            "1/Buffer Size",
                                                            "Pi",
                                                            "Pi/2",
                                                            "Pi/4",
                                                            "2*Pi",
                                                            "12th root of 2",
                                                            "1/12th root of 2",
                                                            "e",
                                                            "FFT Delay",
                                                            "Mediapool number of audio files",
                                                            "Mediapool number of MIDI files",
                                                            "Mediapool number of PVOC files",
                                                            "FFT Size",
                                                            "FFT Overlap"};

// The display name of each type; translated ones are marked.
struct Label {
    const char* text;
    bool translated;
};
const Label labels[Constant::valueTypeCount] = {
    {"", false},
    {"Sample Rate", true},
    {"1/Sample Rate", true},
    {"Nyquist", true},
    {"Buffer Size", true},
    {"1/Buffer Size", true},
    {"Pi", false},
    {"Pi/2", false},
    {"Pi/4", false},
    {"2Pi", false},
    {"12th root of 2", true},
    {"1/12th root of 2", true},
    {"e", false},
    {"FFT Delay", true},
    {"Mediapool audio files", true},
    {"Mediapool MIDI files", true},
    {"Mediapool PVOC files", true},
    {"FFT Size", true},
    {"FFT Overlap", true},
};

bool followsSettings(int type)
{
    return (type >= Constant::sampleRate && type <= Constant::bufferReciprocal) || type == Constant::fftDelay ||
           type == Constant::fftSize || type == Constant::fftOverlap;
}

constexpr const char* valueMethod = "constant_value_set";
constexpr const char* typeMethod = "constant_type_set";

}  // namespace

double Constant::fftDelaySamples(uint32_t size, uint32_t overlap)
{
    if (size < 512 || size > 16384 || (size & (size - 1)) != 0)
        return 0.0;
    if (overlap != 1 && overlap != 2 && overlap != 4 && overlap != 8 && overlap != 16)
        return 0.0;
    const uint32_t hop = size / overlap;
    return overlap == 1 || hop >= 1024 ? size : size - hop;
}

Constant::Constant(int /*variant*/)
{
    setTypeId("com.taviro.Constant");
    assignName("Constant");
    PortCounts counts;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);

    auto* type = new Parameter(this, valueTypeId, tr("Value Type"), ParameterGUIKind::choice, true, 0.0, 0.0,
                               valueTypeCount - 1, 1.0, "", 0, ParameterCurve::linear);
    type->addChoices(std::vector<std::string>(std::begin(choiceTexts), std::end(choiceTexts)));
    addParameter(type);
    auto* value = new Parameter(this, valueId, tr("Value"), ParameterGUIKind::textBox, true, 0.0, -FLT_MAX, FLT_MAX,
                                0.01, "", 9, ParameterCurve::linear);
    value->setUserMin(-1e8);
    value->setUserMax(1e8);
    value->setDefaultUserRange(-1e8, 1e8);
    addParameter(value);

    MediaPool* pool = MediaPool::getInstance();
    for (int kind = 0; kind < 3; ++kind) {
        counts_[kind] = static_cast<int>(pool->getPaths(kind).size());
        pool->addUser(kind, this);
    }
}

Constant::~Constant()
{
    if (MediaPool* pool = MediaPool::peekInstance())
        for (int kind = 0; kind < 3; ++kind)
            pool->removeUser(kind, this);
}

double Constant::computeValue(int type) const
{
    const DSPInfo* d = dspInfo_;
    switch (type) {
    case typedValue: {
        double v = 0.0;
        if (Parameter* p = const_cast<Constant*>(this)->getParameter(valueId))
            p->getValue(v);
        return v;
    }
    case sampleRate:
        return d ? d->sampleRate : 0.0;
    case samplePeriod:
        return d ? d->samplePeriod : 0.0;
    case nyquist:
        return d ? d->nyquist : 0.0;
    case bufferSize:
        return d ? d->blockSize : 0.0;
    case bufferReciprocal:
        return d ? d->blockReciprocal : 0.0;
    case pi:
        return 3.141592653589793;
    case halfPi:
        return 1.5707963267948966;
    case quarterPi:
        return 0.7853981633974483;
    case twoPi:
        return 6.283185307179586;
    case semitoneUp:
        return 1.0594630943592953;
    case semitoneDown:
        return 0.9438743126816934;
    case e:
        return 2.718281828459045;
    case fftDelay:
        return d ? fftDelaySamples(d->fftSize, d->fftOverlap) : 0.0;
    case audioFiles:
    case midiFiles:
    case pvocFiles:
        return counts_[type - audioFiles];
    case fftSize:
        return d ? d->fftSize : 0.0;
    case fftOverlap:
        return d ? d->fftOverlap : 0.0;
    default:
        return 0.0;
    }
}

void Constant::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    Parameter* valueParameter = getParameter(valueId);
    if (id == valueTypeId || id == -1) {
        Parameter* p = id == -1 ? getParameter(valueTypeId) : parameter;
        int32_t type = 0;
        if (p)
            p->getValue(type);
        valueType_ = type;
        value_ = computeValue(type);
        setParameter(valueParameter, value_);
        if (id == valueTypeId) {
            fireParameterUpdate(valueParameter, true);
            if (type == typedValue)
                setDisplayName(doubleToString(value_, false));
            else if (type > 0 && type < valueTypeCount)
                setDisplayName(labels[type].translated ? tr(labels[type].text) : labels[type].text);
        }
    } else if (id == valueId && parameter) {
        if (valueType_ != typedValue) {
            setParameter(valueParameter, value_);
        } else {
            double v = 0.0;
            parameter->getValue(v);
            if (v != value_) {
                value_ = v;
                setDisplayName(doubleToString(value_, false));
            }
        }
    }
    refreshOutput();
}

void Constant::dspInfoChanged()
{
    if (followsSettings(valueType_)) {
        value_ = computeValue(valueType_);
        if (Parameter* p = getParameter(valueId)) {
            p->setValue(value_);
            fireParameterUpdate(p, true);
        }
    }
    refreshOutput();
}

void Constant::fileCountChanged(int kind, int delta)
{
    if (kind < 0 || kind > 2)
        return;
    counts_[kind] += delta;
    if (valueType_ == audioFiles + kind) {
        value_ = counts_[kind];
        if (Parameter* p = getParameter(valueId)) {
            setParameter(p, counts_[kind]);
            fireParameterUpdate(p, true);
        }
    }
    refreshOutput();
}

void Constant::fileAdded(const std::string&, const std::string&, int kind) { fileCountChanged(kind, 1); }

void Constant::fileRemoved(const std::string&, const std::string&, int kind) { fileCountChanged(kind, -1); }

void Constant::process()
{
    const uint32_t n = dspInfo_->blockSize;
    float* out = sampleOutput(0);
    const float v = output_.load(std::memory_order_acquire);
    // The block still holds the value from an earlier block, unless the
    // engine fades it after this block (a fade leaves the first sample as
    // it is and scales the others).
    if (n == 0 || std::isnan(v) || ((out[0] == v || std::isnan(out[0])) && !isFading()))
        return;
    for (uint32_t k = 0; k < n; ++k)
        out[k] = v;
}

void Constant::processSample() { sampleOutputValue(0) = output_.load(std::memory_order_acquire); }

void Constant::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(valueMethod);
    out.push_back(typeMethod);
}

bool Constant::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == valueMethod) {
        help = "Set the constant value :\n[float|int]";
        return true;
    }
    if (method == typeMethod) {
        help = "Set the constant type :\n[int]";
        return true;
    }
    return false;
}

void Constant::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    const std::string method = parts.empty() ? std::string() : parts.back();
    if (method == valueMethod) {
        Parameter* p = getParameter(valueId);
        if (arguments.empty() || !p) {
            refuseOSCMessage(address, "takes a value, and the message carries none");
            return;
        }
        const OSCArgument& a = arguments[0];
        bool set = false;
        if (a.type == OSCArgument::integer)
            set = setParameterFromCommand(p, a.intValue, valueMethod);
        else if (a.type == OSCArgument::floating && !std::isfinite(a.floatValue))
            refuseOSCMessage(address, "carries a number that is not finite");
        else if (a.type == OSCArgument::floating)
            set = setParameterFromCommand(p, a.floatValue, valueMethod);
        else if (a.type == OSCArgument::string)
            set = setParameterFromCommand(p, a.stringValue, valueMethod);
        if (set)
            fireParameterUpdate(p, true);
        return;
    }
    if (method == typeMethod) {
        Parameter* p = getParameter(valueTypeId);
        if (arguments.empty() || !p || arguments[0].type != OSCArgument::integer) {
            refuseOSCMessage(address, "takes a type's number (an int), and the message carries none");
            return;
        }
        if (arguments[0].intValue < 0 || arguments[0].intValue >= valueTypeCount) {
            refuseOSCMessage(address, "names no type " + std::to_string(arguments[0].intValue));
            return;
        }
        setParameter(p, static_cast<int>(arguments[0].intValue));
        fireParameterUpdate(p, true);
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
