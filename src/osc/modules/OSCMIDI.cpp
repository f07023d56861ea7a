#include "osc/modules/OSCMIDI.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "osc/OSCClient.h"
#include "osc/OSCReceiver.h"
#include "osc/modules/OSCModuleSteps.h"
#include "platform/hosttime/HostTime.h"

#include <span>

namespace taviro {

OSCMIDI::OSCMIDI()
{
    setTypeId("com.taviro.OSCMIDI");
    assignName("OSC MIDI");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().midiOut = 1;
    addParameter(new Parameter(this, 0, tr("Send detune parameter"), true, ParameterGUIKind::checkbox, true,
                               ParameterCurve::linear));
    incomingEvents_.reserve(32);
}

OSCMIDI::~OSCMIDI() { clock_.remove(); }

void OSCMIDI::prepare()
{
    clock_.add();
    // Room for a full queue, so the audio thread never grows the output.
    if (!midiOutputs_.empty())
        midiOutputs_[0].reserve(maxQueuedEvents);
}

void OSCMIDI::dspClockChanged() { clock_.dspClockChanged(); }

void OSCMIDI::dspInfoChanged()
{
    clock_.dspInfoChanged();
    if (!midiOutputs_.empty())
        midiOutputs_[0].reserve(maxQueuedEvents);
}

void OSCMIDI::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == 0 || id == -1) {
        bool on = true;
        if (Parameter* detune = getParameter(0))
            detune->getValue(on);
        sendDetune_.store(on);
    }
}

void OSCMIDI::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("MIDI");
}

bool OSCMIDI::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "MIDI") {
        help = "Send MIDI data as the 3 data bytes of MIDI.\nOptionally sending the detune parameter as a fourth "
               "parameter :\n[int, int, int, float]";
        return true;
    }
    return false;
}

void OSCMIDI::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& args)
{
    if (lastPiece(address, "/") != "MIDI") {
        Modlet::handleOSCMessage(address, args);
        return;
    }
    if (!running_.load()) {
        reportOSCDrop(address.c_str(), "the module is not processing");
        return;
    }
    if (args.size() != 3 && args.size() != 4) {
        reportOSCDrop(address.c_str(), "it carries neither 3 nor 4 arguments");
        return;
    }
    auto byte = [](const OSCArgument& a) {
        return static_cast<uint8_t>(a.type == OSCArgument::integer ? a.intValue & 0xFF : 0);
    };
    MIDIEvent e;
    e.status = byte(args[0]);
    e.data1 = byte(args[1]);
    e.data2 = byte(args[2]);
    e.timestamp = static_cast<int64_t>(hostTimeNanos());
    if (args.size() == 4 && args[3].type == OSCArgument::floating)
        e.detune = args[3].floatValue;
    {
        MutexLock lock(queueLock_);
        if (incomingEvents_.size() < maxQueuedEvents) {
            incomingEvents_.push_back(e);
            return;
        }
    }
    // Told outside the lock the audio thread tries.
    dropped_.fetch_add(1);
    static_assert(maxQueuedEvents == 1024, "the line below names the bound");
    reportOSCDrop(address.c_str(), "the module's queue already holds 1024 MIDI events for its next blocks");
}

bool OSCMIDI::outputConnected() const { return !outputChannels_.empty() && outputChannels_[0].connectionCount > 0; }

void OSCMIDI::process()
{
    const uint64_t cycle = getCurrentCycle();
    if (outputConnected())
        runCycle(cycle, true);
    if (static_cast<int64_t>(cycle) != lastSentCycle_) {
        OSCClient* client = OSCClient::peekInstance();
        const bool detune = sendDetune_.load();
        for (const MIDIEvent& e : midiInput(0)) {
            sendArguments_[0] = OSCClientArgument::fromInt(e.status);
            sendArguments_[1] = OSCClientArgument::fromInt(e.data1);
            sendArguments_[2] = OSCClientArgument::fromInt(e.data2);
            size_t count = 3;
            if (detune)
                sendArguments_[count++] = OSCClientArgument::fromFloat(e.detune);
            if (client)
                client->sendMIDI(uniqueName(), "MIDI", std::span<const OSCClientArgument>(sendArguments_.data(), count));
        }
        lastSentCycle_ = static_cast<int64_t>(cycle);
    }
    MutexTryLock lock(queueLock_);
    if (!lock.held())
        return;
    std::vector<MIDIEvent>& out = midiOutput(0);
    for (const MIDIEvent& e : incomingEvents_)
        out.push_back(e);
    incomingEvents_.clear();
}

void OSCMIDI::clockTick(uint64_t cycle, bool preBlock)
{
    if (!preBlock)
        runTick(cycle);
}

void OSCMIDI::runTick(uint64_t position)
{
    // The mode alone decides (see OSCCreatorBase::runTick).
    if (getProcessingMode() != ProcessingMode::processing || outputConnected())
        return;
    runCycle(position, true);
    process();
}

}  // namespace taviro
