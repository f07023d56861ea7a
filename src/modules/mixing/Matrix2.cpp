#include "modules/mixing/Matrix2.h"

#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace taviro {
namespace {

constexpr const char* inputCommand = "MATRIX_setInputName_";
constexpr const char* outputCommand = "MATRIX_setOutputName_";
constexpr const char* inputMethod = "input_name_set";
constexpr const char* outputMethod = "output_name_set";
constexpr const char* refreshCommand = "UI_CONTAINED_MATRIXGUI_IONames_Refresh";

std::string key(const char* prefix, int index) { return prefix + std::to_string(index); }

}  // namespace

Matrix2::Matrix2(int size, bool stereo)
    : size_(std::max(size, 1)),
      stereo_(stereo),
      crossPoints_(new std::atomic<int32_t>[static_cast<size_t>(std::max(size, 1)) * std::max(size, 1)])
{
    char name[48];
    for (int i = 0; i < size_; ++i)
        for (int o = 0; o < size_; ++o) {
            crossPoints_[static_cast<size_t>(i) * size_ + o].store(0, std::memory_order_relaxed);
            std::snprintf(name, sizeof name, " In %d Out %d", i + 1, o + 1);
            addParameter(new Parameter(this, i * size_ + o, name, false, ParameterGUIKind::checkbox, true,
                                       ParameterCurve::linear));
        }
}

Matrix2::~Matrix2() = default;

void Matrix2::renamePorts(int index, bool isInput, const std::string& name)
{
    std::vector<ChannelInfo>& ports = isInput ? inputChannels_ : outputChannels_;
    if (!stereo_) {
        if (static_cast<size_t>(index) < ports.size())
            ports[static_cast<size_t>(index)].name = name;
        return;
    }
    const size_t left = static_cast<size_t>(index) * 2;
    if (left < ports.size())
        ports[left].name = name + " " + tr("Left");
    if (left + 1 < ports.size())
        ports[left + 1].name = name + " " + tr("Right");
}

void Matrix2::setIOName(int index, bool isInput, const std::string& name)
{
    if (index < 0 || index >= size_)
        return;
    (isInput ? inputNames_ : outputNames_)[index] = name;
    renamePorts(index, isInput, name);
}

bool Matrix2::getIOName(int index, bool isInput, std::string& name)
{
    if (!namesLoaded_)
        postLoad();
    const std::map<int, std::string>& names = isInput ? inputNames_ : outputNames_;
    auto it = names.find(index);
    if (it == names.end())
        return false;
    name = it->second;
    return true;
}

void Matrix2::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1) {
        for (int i = 0; i < size_; ++i)
            for (int o = 0; o < size_; ++o) {
                int32_t v = 0;
                if (Parameter* p = getParameter(i * size_ + o))
                    p->getValue(v);
                setCrossPoint(i, o, v);
            }
        return;
    }
    if (id >= 0 && id < size_ * size_ && parameter) {
        int32_t v = 0;
        parameter->getValue(v);
        setCrossPoint(id / size_, id % size_, v);
    }
}

void Matrix2::prepare()
{
    for (int i = 0; i < size_; ++i)
        for (int o = 0; o < size_; ++o)
            setCrossPoint(i, o, 0);
}

void Matrix2::nameChannels()
{
    char buf[64];
    const std::string in = tr("Input "), out = tr("Output ");
    for (size_t k = 0; k < inputChannels_.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%s%d", in.c_str(), static_cast<int>(k + 1));
        inputChannels_[k].name = buf;
    }
    for (size_t k = 0; k < outputChannels_.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%s%d", out.c_str(), static_cast<int>(k + 1));
        outputChannels_[k].name = buf;
    }
}

void Matrix2::dspInfoChanged()
{
    for (auto& [k, name] : inputNames_)
        renamePorts(k, true, name);
    for (auto& [k, name] : outputNames_)
        renamePorts(k, false, name);
}

void Matrix2::preSave()
{
    for (auto& [k, name] : inputNames_)
        setCustomData(key("InputIOName", k), name);
    for (auto& [k, name] : outputNames_)
        setCustomData(key("OutputIOName", k), name);
}

void Matrix2::postLoad()
{
    Modlet::postLoad();
    if (namesLoaded_)
        return;
    inputNames_.clear();
    outputNames_.clear();
    nameChannels();
    for (int k = 0; k < size_; ++k) {
        if (hasCustomData(key("InputIOName", k))) {
            inputNames_[k] = getCustomData(key("InputIOName", k));
            renamePorts(k, true, inputNames_[k]);
        }
    }
    for (int k = 0; k < size_; ++k) {
        if (hasCustomData(key("OutputIOName", k))) {
            outputNames_[k] = getCustomData(key("OutputIOName", k));
            renamePorts(k, false, outputNames_[k]);
        }
    }
    namesLoaded_ = true;
}

void Matrix2::updateCurrentPreset()
{
    preSave();
    Modlet::updateCurrentPreset();
}

void Matrix2::loadPreset(unsigned index)
{
    Modlet::loadPreset(index);
    namesLoaded_ = false;
    postLoad();
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setTexts(refreshCommand, "");
    postEvent(ModletEvent::moduleCommand, e);
}

bool Matrix2::executeCommand(const std::string& command, const std::string& argument)
{
    const bool handled = Modlet::executeCommand(command, argument);
    const std::string in = inputCommand, out = outputCommand;
    if (command.size() >= in.size() && command.compare(0, in.size(), in) == 0) {
        setIOName(static_cast<int>(std::strtol(command.c_str() + in.size(), nullptr, 10)), true, argument);
        return true;
    }
    if (command.size() >= out.size() && command.compare(0, out.size(), out) == 0) {
        setIOName(static_cast<int>(std::strtol(command.c_str() + out.size(), nullptr, 10)), false, argument);
        return true;
    }
    return handled;
}

void Matrix2::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(inputMethod);
    out.push_back(outputMethod);
}

bool Matrix2::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == inputMethod) {
        help = "Set the name for an input:\n input number: [int] name: [string]";
        return true;
    }
    if (method == outputMethod) {
        help = "Set the name for an output:\n output number: [int] name: [string]";
        return true;
    }
    return false;
}

void Matrix2::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    const bool input = !parts.empty() && parts.back() == inputMethod;
    const bool output = !parts.empty() && parts.back() == outputMethod;
    if (!input && !output) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    if (arguments.size() != 2 || arguments[0].type != OSCArgument::integer ||
        arguments[1].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes a number (an int) and a name, and the message carries other arguments");
        return;
    }
    const int32_t index = arguments[0].intValue;
    if (index < 0 || index >= size_) {
        refuseOSCMessage(address, std::string("names no ") + (input ? "input " : "output ") + std::to_string(index));
        return;
    }
    ModletEventChunk rename(ModletEvent::moduleCommand);
    rename.setTexts((input ? inputCommand : outputCommand) + std::to_string(index), arguments[1].stringValue);
    postEvent(ModletEvent::moduleCommand, rename);
    ModletEventChunk refresh(ModletEvent::moduleCommand);
    refresh.setTexts(refreshCommand, "");
    postEvent(ModletEvent::moduleCommand, refresh);
}

}  // namespace taviro
