#include "osc/modules/OSCExtractor2.h"

#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "osc/OSCPacket.h"
#include "osc/modules/OSCFormat.h"

#include <cstdio>

namespace taviro {

OSCExtractor2::OSCExtractor2(unsigned int valueCount, int)
    : OSCExtractorBase(valueCount > 32 ? 32 : valueCount, "com.taviro.OSCExtractor2")
{
    const std::vector<std::string> choices = {tr("As is"), tr("Format string with float output"),
                                              tr("Format string with int output"), tr("Index from string list")};
    char name[64];
    for (uint32_t k = 1; k <= this->valueCount(); ++k) {
        std::snprintf(name, sizeof name, "OSC Parameter %u Type", k);
        auto* type = new Parameter(this, static_cast<int32_t>(2 * k), name, ParameterGUIKind::choice, true, 0.0, 0.0,
                                   3.0, 1.0, "", 0, ParameterCurve::linear, "");
        type->addChoices(choices);
        addParameter(type);
        std::snprintf(name, sizeof name, "OSC Parameter %u Value", k);
        auto* value = new Parameter(this, static_cast<int32_t>(2 * k + 1), name, std::string(),
                                    ParameterGUIKind::textBox, false, "", ParameterCurve::linear);
        value->setPublished(true);
        value->setAutomatable(true);
        value->setAttribute(ParameterAttribute::useLargeTextBox, "1");
        addParameter(value);
    }
}

void OSCExtractor2::prepare()
{
    OSCExtractorBase::prepare();
    for (uint32_t i = 0; i < 32; ++i) {
        valueTypes_[i].store(asIs);
        setText(i, std::string());
    }
}

void OSCExtractor2::setText(uint32_t i, const std::string& text)
{
    // The list is kept for every type, so that a change of type (which may
    // come from host automation on the audio thread) needs no rebuild.
    std::vector<std::string> list;
    std::string trimmed;
    trim(text, trimmed);
    split(trimmed, ";", list);
    const char f = checkScanPattern(text, OSCFormatKind::floating);
    const char n = checkScanPattern(text, OSCFormatKind::integer);
    MutexLock lock(configLock_);
    valueTexts_[i] = text;
    valueLists_[i].swap(list);
    floatConversion_[i] = f;
    intConversion_[i] = n;
}

void OSCExtractor2::parameterChanged(int id, Parameter* p)
{
    OSCExtractorBase::parameterChanged(id, p);
    const uint32_t n = valueCount();
    auto readType = [this](uint32_t i) {
        if (Parameter* t = getParameter(static_cast<int>(2 * i + 2))) {
            int32_t v = 0;
            t->getValue(v);
            valueTypes_[i].store(v);
        }
    };
    auto readText = [this](uint32_t i) {
        if (Parameter* t = getParameter(static_cast<int>(2 * i + 3))) {
            std::string text;
            t->getValue(text);
            setText(i, text);
        }
    };
    if (id == -1) {
        for (uint32_t i = 0; i < n; ++i) {
            readType(i);
            readText(i);
        }
        return;
    }
    if (id < 2 || id > static_cast<int>(2 * n + 1))
        return;
    const uint32_t i = static_cast<uint32_t>(id - 2) / 2;
    if (id % 2 == 0) {
        const int32_t before = valueTypes_[i].load();
        readType(i);
        const int32_t t = valueTypes_[i].load();
        // A pattern that cannot be used is named once, when its type is chosen.
        if ((t == scanFloat || t == scanInt) && t != before) {
            MutexLock lock(configLock_);
            if ((t == scanFloat ? floatConversion_[i] : intConversion_[i]) == 0 && !valueTexts_[i].empty())
                LOG_E << uniqueName() << ": pattern of value " << (i + 1) << " refused: " << valueTexts_[i];
        }
    } else {
        readText(i);
    }
}

uint32_t OSCExtractor2::convertNoLock(const std::vector<OSCArgument>& args, bool untyped, OSCValueRecord& record)
{
    const uint32_t n = valueCount();
    // Values the message gave: a number for "As is", a text for the others.
    uint32_t given = 0;
    for (uint32_t i = 0; i < n && i < args.size(); ++i) {
        const OSCArgument& a = args[i];
        float v = 0.0f;
        const int32_t type = valueTypes_[i].load();
        if (type == scanFloat || type == scanInt || type == listIndex)
            given += a.type == OSCArgument::string;
        switch (type) {
        case asIs:
            if (a.type == OSCArgument::integer)
                v = static_cast<float>(a.intValue);
            else if (a.type == OSCArgument::floating)
                v = a.floatValue;
            else if (!untyped || !untypedOSCNumber(a, v))
                break;
            ++given;
            break;
        case scanFloat:
            if (a.type == OSCArgument::string && floatConversion_[i]) {
                float f = 0.0f;
                if (std::sscanf(a.stringValue.c_str(), valueTexts_[i].c_str(), &f) == 1)
                    v = f;
            }
            break;
        case scanInt:
            if (a.type == OSCArgument::string && intConversion_[i]) {
                const char c = intConversion_[i];
                if (c == 'd' || c == 'i') {
                    int x = 0;
                    if (std::sscanf(a.stringValue.c_str(), valueTexts_[i].c_str(), &x) == 1)
                        v = static_cast<float>(x);
                } else {
                    unsigned x = 0;
                    if (std::sscanf(a.stringValue.c_str(), valueTexts_[i].c_str(), &x) == 1)
                        v = static_cast<float>(x);
                }
            }
            break;
        case listIndex:
            if (a.type == OSCArgument::string) {
                v = -1.0f;
                const auto& list = valueLists_[i];
                for (size_t k = 0; k < list.size(); ++k) {
                    if (list[k] == a.stringValue) {
                        v = static_cast<float>(k);
                        break;
                    }
                }
            }
            break;
        default:
            break;
        }
        record.values[i] = v;
    }
    return given;
}

}  // namespace taviro
