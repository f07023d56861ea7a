#include "osc/modules/OSCCreator2.h"

#include "base/TextUtils.h"
#include "base/Translate.h"
#include "osc/OSCReceiver.h"
#include "osc/modules/OSCFormat.h"

#include <cstdio>

namespace taviro {

OSCCreator2::OSCCreator2(unsigned int valueCount, int) : OSCCreatorBase(valueCount, 32, "com.taviro.OSCCreator2")
{
    const std::vector<std::string> choices = {tr("Float from input"),
                                              tr("Int from input"),
                                              tr("String"),
                                              tr("Format string with float input"),
                                              tr("Format string with int input"),
                                              tr("Indexed String")};
    char name[64];
    for (uint32_t k = 1; k <= this->valueCount(); ++k) {
        std::snprintf(name, sizeof name, "OSC Parameter %u Type", k);
        auto* type = new Parameter(this, static_cast<int32_t>(2 * k - 1), name, ParameterGUIKind::choice, true, 0.0,
                                   0.0, 5.0, 1.0, "", 0, ParameterCurve::linear, "");
        type->addChoices(choices);
        addParameter(type);
        std::snprintf(name, sizeof name, "OSC Parameter %u Value", k);
        auto* value = new Parameter(this, static_cast<int32_t>(2 * k), name, std::string(), ParameterGUIKind::textBox,
                                    false, "", ParameterCurve::linear);
        value->setPublished(true);
        value->setAutomatable(true);
        value->setAttribute(ParameterAttribute::useLargeTextBox, "1");
        addParameter(value);
        valueLists_[k - 1].reserve(8);
    }
}

void OSCCreator2::prepare()
{
    for (uint32_t i = 0; i < 32; ++i) {
        valueTypes_[i].store(floatFromInput);
        setText(i, std::string());
    }
    OSCCreatorBase::prepare();
}

void OSCCreator2::setText(uint32_t i, const std::string& text)
{
    std::vector<std::string> list;
    std::string trimmed;
    trim(text, trimmed);
    split(trimmed, ";", list);
    const char f = checkPrintPattern(text, OSCFormatKind::floating);
    const char n = checkPrintPattern(text, OSCFormatKind::integer);
    MutexLock lock(configLock_);
    valueTexts_[i] = text;
    valueLists_[i].swap(list);
    floatConversion_[i] = f;
    intConversion_[i] = n;
}

void OSCCreator2::parameterChanged(int id, Parameter* p)
{
    OSCCreatorBase::parameterChanged(id, p);
    const uint32_t n = valueCount();
    auto readType = [this](uint32_t j) {
        if (Parameter* t = getParameter(static_cast<int>(2 * j + 1))) {
            int32_t v = 0;
            t->getValue(v);
            valueTypes_[j].store(v);
        }
    };
    auto readText = [this](uint32_t j) {
        if (Parameter* t = getParameter(static_cast<int>(2 * j + 2))) {
            std::string text;
            t->getValue(text);
            setText(j, text);
        }
    };
    if (id == -1) {
        for (uint32_t j = 0; j < n; ++j) {
            readType(j);
            readText(j);
        }
        return;
    }
    if (id < 1 || id > static_cast<int>(2 * n))
        return;
    const uint32_t j = static_cast<uint32_t>(id - 1) / 2;
    if (id % 2 == 1)
        readType(j);
    else
        readText(j);
}

void OSCCreator2::getOSCMethodNames(std::vector<std::string>& out)
{
    OSCCreatorBase::getOSCMethodNames(out);
    out.emplace_back("osc_parameter_set");
}

bool OSCCreator2::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (OSCCreatorBase::getOSCMethodHelp(method, help))
        return true;
    if (method == "osc_parameter_set") {
        help = "Set OSC parameter N (1 through 8) to:\n [int] [string|int|float]";
        return true;
    }
    return false;
}

bool OSCCreator2::handleOwnMethod(const std::string& address, const std::string& method,
                                  const std::vector<OSCArgument>& args)
{
    if (method != "osc_parameter_set")
        return false;
    if (args.size() < 2 || args[0].type != OSCArgument::integer) {
        reportOSCDrop(address.c_str(), "osc_parameter_set takes a value's number (an int) and its text");
        return true;
    }
    if (args[0].intValue < 1 || args[0].intValue > static_cast<int32_t>(valueCount())) {
        reportOSCDrop(address.c_str(), "osc_parameter_set names a value the module does not have");
        return true;
    }
    std::string text;
    switch (args[1].type) {
    case OSCArgument::integer:
        text = std::to_string(args[1].intValue);
        break;
    case OSCArgument::floating:
        doubleToString(text, false, args[1].floatValue);
        break;
    default:
        text = args[1].stringValue;
        break;
    }
    Parameter* p = getParameter(2 * args[0].intValue);
    setParameter(p, text);
    fireParameterUpdate(p, true);
    return true;
}

void OSCCreator2::buildArgumentsNoLock(uint32_t s, std::vector<OSCClientArgument>& out)
{
    for (uint32_t j = 0; j < valueCount(); ++j) {
        const int32_t type = valueTypes_[j].load();
        if (!inputConnected(j)) {
            if (type == fixedText)
                out.push_back(OSCClientArgument::fromText(valueTexts_[j].c_str()));
            continue;
        }
        const float v = sampleInput(j)[s];
        switch (type) {
        case floatFromInput:
            out.push_back(OSCClientArgument::fromFloat(v));
            break;
        case intFromInput:
            out.push_back(OSCClientArgument::fromInt(saturatingCast<int32_t>(v)));
            break;
        case fixedText:
            out.push_back(OSCClientArgument::fromText(valueTexts_[j].c_str()));
            break;
        case formatFloat:
            if (floatConversion_[j]) {
                std::snprintf(formatBuffers_[j], formatBufferBytes, valueTexts_[j].c_str(), static_cast<double>(v));
                out.push_back(OSCClientArgument::fromText(formatBuffers_[j]));
            }
            break;
        case formatInt:
            if (intConversion_[j]) {
                std::snprintf(formatBuffers_[j], formatBufferBytes, valueTexts_[j].c_str(), saturatingCast<int32_t>(v));
                out.push_back(OSCClientArgument::fromText(formatBuffers_[j]));
            }
            break;
        case indexedText: {
            const int32_t i = saturatingCast<int32_t>(v);
            if (i >= 0 && static_cast<size_t>(i) < valueLists_[j].size())
                out.push_back(OSCClientArgument::fromText(valueLists_[j][static_cast<size_t>(i)].c_str()));
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace taviro
