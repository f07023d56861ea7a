#include "osc/modules/OSCCreatorBase.h"

#include "osc/modules/OSCModuleSteps.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "osc/OSCClient.h"

namespace taviro {

OSCCreatorBase::OSCCreatorBase(uint32_t valueCount, uint32_t maxCount, const char* typeIdBase)
    : valueCount_(valueCount < 1 ? 1 : (valueCount > maxCount ? maxCount : valueCount))
{
    setTypeId(oscValueTypeId(typeIdBase, valueCount_));
    assignName("OSC Creator");
    mutablePortCounts().sampleIn = valueCount_ + 1;
    setFlag(ModletFlags::randomize, false);
    addOSCAddressParameter(*this);
    sendArguments_.reserve(valueCount_);
}

OSCCreatorBase::~OSCCreatorBase() { removeClockListener(); }

void OSCCreatorBase::removeClockListener() { clock_.remove(); }

void OSCCreatorBase::nameChannels() { nameValueChannels(inputChannels_, valueCount_, tr("Trigger to send message")); }

void OSCCreatorBase::prepare() { clock_.add(); }

void OSCCreatorBase::dspClockChanged() { clock_.dspClockChanged(); }

void OSCCreatorBase::dspInfoChanged() { clock_.dspInfoChanged(); }

void OSCCreatorBase::connectionChanged(int direction, unsigned, bool)
{
    if (direction != 0)
        return;
    bool any = false;
    for (const ChannelInfo& c : inputChannels_)
        any = any || c.connectionCount > 0;
    anyInputConnected_.store(any);
}

bool OSCCreatorBase::inputConnected(uint32_t k) const
{
    return k < inputChannels_.size() && inputChannels_[k].connectionCount > 0;
}

void OSCCreatorBase::updateAddress()
{
    std::string text;
    if (Parameter* p = getParameter(0))
        p->getValue(text);
    if (text.empty()) {
        addressValid_.store(false);
        return;
    }
    MutexLock lock(configLock_);
    address_ = text[0] == '/' ? text : "/" + text;
    addressValid_.store(true);
}

std::string OSCCreatorBase::address() const
{
    MutexLock lock(const_cast<MutexOLD&>(configLock_));
    return address_;
}

void OSCCreatorBase::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == 0 || id == -1)
        updateAddress();
}

void OSCCreatorBase::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("address_set");
}

bool OSCCreatorBase::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "address_set") {
        help = "Set the address to send OSC messages to:\n[string]";
        return true;
    }
    return false;
}

bool OSCCreatorBase::handleOwnMethod(const std::string&, const std::string&, const std::vector<OSCArgument>&)
{
    return false;
}

void OSCCreatorBase::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& args)
{
    const std::string method = lastPiece(address, "/");
    if (takeAddressSet(*this, address, method, args) || handleOwnMethod(address, method, args))
        return;
    Modlet::handleOSCMessage(address, args);
}

void OSCCreatorBase::clockTick(uint64_t cycle, bool preBlock)
{
    if (!preBlock)
        runTick(cycle);
}

void OSCCreatorBase::runTick(uint64_t position)
{
    // The mode alone decides: the fade state of a module that nothing pulls
    // is never advanced, so it cannot be waited for.
    if (getProcessingMode() != ProcessingMode::processing || !anyInputConnected_.load())
        return;
    runCycle(position, true);
    const uint32_t blockSize = getDSPInfo()->blockSize;
    const float* trigger = sampleInput(valueCount_);
    if (!trigger)
        return;
    uint32_t first = 0;
    while (first < blockSize && trigger[first] != 1.0f)
        ++first;
    if (first == blockSize)
        return;
    // A client that does not exist yet is not enabled: nothing to send, and
    // the audio thread must not create it.
    OSCClient* client = OSCClient::peekInstance();
    MutexTryLock lock(configLock_);
    if (!lock.held()) {
        skipped_.fetch_add(1);
        return;
    }
    if (!addressValid_.load())
        return;
    for (uint32_t s = first; s < blockSize; ++s) {
        if (trigger[s] != 1.0f)
            continue;
        sendArguments_.clear();
        buildArgumentsNoLock(s, sendArguments_);
        if (client)
            client->send(uniqueName(), address_, sendArguments_);
    }
}

}  // namespace taviro
