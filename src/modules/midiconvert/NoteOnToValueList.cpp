#include "modules/midiconvert/NoteOnToValueList.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/midiconvert/MIDIConvertSupport.h"
#include "modules/TextMethod.h"

#include <algorithm>
#include <cfloat>

namespace taviro {

using namespace midiconvert;

namespace {

const TextMethod setValuesMethod{"value_list_set", "Set the value list :\n[string]",
                                 MIDINoteOnToValueList::valuesId};

}  // namespace

MIDINoteOnToValueList::MIDINoteOnToValueList(bool passthrough) : passthrough_(passthrough)
{
    setTypeId(passthrough ? "com.taviro.MIDINoteOnToValueList1" : "com.taviro.MIDINoteOnToValueList");
    assignName("Note On To Value List");
    PortCounts counts;
    counts.sampleIn = 1;
    counts.midiIn = 1;
    counts.midiOut = passthrough ? 1 : 0;
    setPortCounts(counts);
    setFlag(ModletFlags::midiLearn, false);
    setFlag(ModletFlags::randomize, false);

    const double largest = static_cast<double>(FLT_MAX);
    auto* modulation = new Parameter(this, modulationId, tr("Modulation"), ParameterGUIKind::noGUI, true, 0.0, -largest,
                                     largest, 0.01, "", 3, ParameterCurve::linear);
    modulation->setUserMin(0.0);
    modulation->setUserMax(1.0);
    modulation->setDefaultUserRange(0.0, 1.0);
    modulation_ = addParam(this, modulation);
    auto* values = new Parameter(this, valuesId, tr("Values"), std::string(), ParameterGUIKind::textArea, true, "",
                                 ParameterCurve::linear);
    values->setAutomatable(true);
    addParam(this, values);
    // Short lists parse without allocating.
    values_.reserve(32);
}

MIDINoteOnToValueList::~MIDINoteOnToValueList() { sink_.detach(); }

std::vector<double> MIDINoteOnToValueList::values()
{
    MutexLock lock(listMutex_);
    return values_;
}

void MIDINoteOnToValueList::prepare()
{
    if (!passthrough_)
        sink_.attach();
}

void MIDINoteOnToValueList::dspInfoChanged()
{
    if (!passthrough_)
        sink_.dspInfoChanged();
}

void MIDINoteOnToValueList::nameChannels()
{
    // The core builds sample inputs first; this module lists its MIDI input
    // first. Done here, before the pull plan and the connection counts are
    // laid on the new ports, so both follow the final order.
    auto midi = std::find_if(inputChannels_.begin(), inputChannels_.end(),
                             [](const ChannelInfo& c) { return c.kind == ChannelKind::midi; });
    if (midi != inputChannels_.end() && midi != inputChannels_.begin())
        std::rotate(inputChannels_.begin(), midi, midi + 1);
    for (size_t i = 0; i < inputChannels_.size(); ++i)
        inputChannels_[i].index = static_cast<uint32_t>(i);
    for (ChannelInfo& c : inputChannels_) {
        if (c.kind == ChannelKind::sample) {
            c.name = tr("Input Trigger for reset");
            break;
        }
    }
}

void MIDINoteOnToValueList::stop()
{
    Modlet::stop();
    position_.store(0, std::memory_order_relaxed);
}

void MIDINoteOnToValueList::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == valuesId || id == -1)
        parseValues();
}

void MIDINoteOnToValueList::parseValues()
{
    Parameter* text = getParameter(valuesId);
    if (!text)
        return;
    std::string trimmed;
    trim(text->getText(), trimmed);
    std::vector<std::string> pieces;
    split(trimmed, ";", pieces);
    MutexLock lock(listMutex_);
    values_.clear();
    for (const std::string& piece : pieces) {
        // Blanks around a number do not make it unreadable.
        std::string number;
        trim(piece, number);
        double v = 0.0;
        if (TStringToDouble(number, v))
            values_.push_back(static_cast<double>(static_cast<float>(v)));
    }
    if (position_.load(std::memory_order_relaxed) >= values_.size())
        position_.store(0, std::memory_order_relaxed);
}

void MIDINoteOnToValueList::setValue(double v)
{
    const double lo = modulation_->getUserMin();
    const double hi = modulation_->getUserMax();
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    setParameter(modulation_, v);
    fireParameterUpdate(modulation_, true);
}

void MIDINoteOnToValueList::listStep()
{
    const uint32_t n = dspInfo_ ? dspInfo_->blockSize : 0;
    const float* trigger = sampleInput(0);
    const std::vector<MIDIEvent>& events = midiInput(0);
    // Trigger samples are examined once each, so a reset early in the block
    // applies before the first event after it and not again before later
    // ones.
    uint32_t scanned = 0;
    auto triggerUpTo = [&](uint32_t end) {
        bool found = false;
        for (; scanned < end && scanned < n; ++scanned)
            found = found || trigger[scanned] == 1.0f;
        return found;
    };
    if (!events.empty() && listMutex_.tryLock()) {
        if (!values_.empty()) {
            const uint64_t count = values_.size();
            for (const MIDIEvent& e : events) {
                const uint32_t at = e.sampleOffset > 0 ? static_cast<uint32_t>(e.sampleOffset) : 0u;
                if (triggerUpTo(at < n ? at + 1 : n)) {
                    position_.store(0, std::memory_order_relaxed);
                    setValue(values_[0]);
                }
                if (isNoteOn(e)) {
                    uint64_t p = position_.load(std::memory_order_relaxed) + 1;
                    if (p >= count)
                        p = 0;
                    position_.store(p, std::memory_order_relaxed);
                    setValue(values_[p]);
                }
            }
            // A trigger after the last event still resets.
            if (triggerUpTo(n)) {
                position_.store(0, std::memory_order_relaxed);
                setValue(values_[0]);
            }
        } else {
            for (const MIDIEvent& e : events)
                if (isNoteOn(e))
                    setValue(modulation_->getUserMin());
            if (triggerUpTo(n))
                position_.store(0, std::memory_order_relaxed);
        }
        listMutex_.unlock();
        return;
    }
    if (!triggerUpTo(n))
        return;
    position_.store(0, std::memory_order_relaxed);
    if (listMutex_.tryLock()) {
        if (!values_.empty())
            setValue(values_[0]);
        listMutex_.unlock();
    }
}

void MIDINoteOnToValueList::process()
{
    if (!passthrough_)
        return;
    listStep();
    std::vector<MIDIEvent>& out = midiOutput(0);
    const std::vector<MIDIEvent>& in = midiInput(0);
    out.insert(out.end(), in.begin(), in.end());
}

void MIDINoteOnToValueList::clockTick(uint64_t cycle, bool)
{
    if (passthrough_ || getProcessingMode() != ProcessingMode::processing || getLastCycle() == cycle)
        return;
    bool connected = false;
    for (const ChannelInfo& c : inputChannels_)
        connected = connected || c.connectionCount > 0;
    if (!connected)
        return;
    runCycle(cycle, true);
    if (getLastCycle() == cycle)
        listStep();
}

void MIDINoteOnToValueList::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back(setValuesMethod.name);
}

bool MIDINoteOnToValueList::getOSCMethodHelp(const std::string& method, std::string& help)
{
    return Modlet::getOSCMethodHelp(method, help) || setValuesMethod.helpFor(method, help);
}

void MIDINoteOnToValueList::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    if (!setValuesMethod.handle(*this, address, arguments))
        Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
