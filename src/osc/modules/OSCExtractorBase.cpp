#include "osc/modules/OSCExtractorBase.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "osc/OSCPacket.h"
#include "osc/OSCReceiver.h"
#include "osc/OSCServer.h"
#include "osc/modules/OSCModuleSteps.h"

#include <cstring>

namespace taviro {
OSCExtractorBase::OSCExtractorBase(uint32_t valueCount, const char* typeIdBase)
    : valueCount_(valueCount < 1 ? 1 : (valueCount > 128 ? 128 : valueCount))
{
    setTypeId(oscValueTypeId(typeIdBase, valueCount_));
    assignName("OSC Extractor");
    mutablePortCounts().sampleOut = valueCount_ + 1;
    setFlag(ModletFlags::randomize, false);

    addOSCAddressParameter(*this);
    addParameter(new Parameter(this, 1, tr("Force distinct triggers"), false, ParameterGUIKind::checkbox, true,
                               ParameterCurve::linear));
    messageQueue_.reserve(32);
}

OSCExtractorBase::~OSCExtractorBase() { detachOSCListener(); }

void OSCExtractorBase::detachOSCListener()
{
    std::string address;
    {
        MutexLock lock(configLock_);
        address.swap(listenAddress_);
        matchAddress_.clear();
    }
    if (!address.empty())
        if (OSCServer* server = OSCServer::peekInstance())
            server->removeAddressListener(address, this);
}

std::string OSCExtractorBase::listenAddress() const
{
    MutexLock lock(const_cast<MutexOLD&>(configLock_));
    return listenAddress_;
}

void OSCExtractorBase::nameChannels()
{
    nameValueChannels(outputChannels_, valueCount_, tr("Trigger on message received"));
}

void OSCExtractorBase::prepare()
{
    MutexLock lock(queueLock_);
    std::memset(heldValues_, 0, sizeof heldValues_);
    refreshPending_ = true;
}

void OSCExtractorBase::start()
{
    MutexLock lock(queueLock_);
    refreshPending_ = true;
}

void OSCExtractorBase::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    auto postAddress = [this] {
        ModletEventChunk e(ModletEvent::moduleCommand);
        e.setTexts("OSCE_setAddress", "");
        postEvent(ModletEvent::moduleCommand, e);
    };
    if (id == 0) {
        postAddress();
    } else if (id == 1 && p) {
        bool on = false;
        p->getValue(on);
        forceDistinct_.store(on);
        if (!on)
            gapPending_.store(false);
    } else if (id == -1) {
        postAddress();
        bool on = false;
        if (Parameter* distinct = getParameter(1))
            distinct->getValue(on);
        forceDistinct_.store(on);
    }
}

bool OSCExtractorBase::executeCommand(const std::string& command, const std::string& argument)
{
    const bool handled = Modlet::executeCommand(command, argument);
    if (command != "OSCE_setAddress")
        return handled;
    applyAddress();
    return true;
}

void OSCExtractorBase::applyAddress()
{
    std::string text;
    if (Parameter* p = getParameter(0))
        p->getValue(text);
    std::string old;
    {
        MutexLock lock(configLock_);
        old = listenAddress_;
    }
    OSCServer* server = OSCServer::getInstance();
    if (!old.empty() && old != text && server)
        server->removeAddressListener(old, this);
    if (text.empty()) {
        MutexLock lock(configLock_);
        listenAddress_.clear();
        matchAddress_.clear();
        return;
    }
    if (old == text)
        return;
    {
        MutexLock lock(queueLock_);
        std::memset(heldValues_, 0, sizeof heldValues_);
    }
    {
        MutexLock lock(configLock_);
        listenAddress_ = text[0] == '/' ? text.substr(1) : text;
        matchAddress_ = "/" + listenAddress_;
    }
    // Refused while the server is off: the rebuild registers it again.
    registerListener();
}

bool OSCExtractorBase::registerListener()
{
    const std::string address = listenAddress();
    if (address.empty())
        return false;
    OSCServer* server = OSCServer::getInstance();
    return server && server->addAddressListener(address, this);
}

void OSCExtractorBase::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("address_set");
}

bool OSCExtractorBase::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "address_set") {
        help = "Set the OSC address for receiving messages:\n[string]";
        return true;
    }
    return false;
}

void OSCExtractorBase::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& args)
{
    handleMessage(address, args, false);
}

void OSCExtractorBase::handleUntypedOSCMessage(const std::string& address, const std::vector<OSCArgument>& args)
{
    handleMessage(address, args, true);
}

void OSCExtractorBase::handleMessage(const std::string& address, const std::vector<OSCArgument>& args, bool untyped)
{
    OSCValueRecord record;
    bool matched = false;
    uint32_t given = 0;
    {
        MutexLock lock(configLock_);
        if (!matchAddress_.empty() && address == matchAddress_) {
            matched = true;
            std::memset(record.values, 0, sizeof record.values);
            given = convertNoLock(args, untyped, record);
        }
    }
    if (matched && untyped && given == 0) {
        // What carries a number but none the values' types read (a number
        // where a text type waits) is told apart from what carries none.
        const char* why = untypedOSCNumberRefusal(args);
        reportOSCDrop(address.c_str(), why ? why : "it has no type tags and no word of it is a value its extractor's "
                                                   "types read");
        return;
    }
    if (matched) {
        {
            MutexLock lock(queueLock_);
            if (messageQueue_.size() < maxQueuedRecords) {
                messageQueue_.push_back(record);
                return;
            }
        }
        // Receive thread, outside the lock the audio thread tries: the
        // datagram's report makes one line of however many of its
        // messages find the queue full.
        dropped_.fetch_add(1);
        static_assert(maxQueuedRecords == 2048, "the line below names the bound");
        reportOSCDrop(address.c_str(), "the extractor's queue already holds 2048 messages for its next blocks");
        return;
    }
    if (takeAddressSet(*this, address, lastPiece(address, "/"), args))
        return;
    Modlet::handleOSCMessage(address, args);
}

void OSCExtractorBase::writeHeldValues(uint32_t from, uint32_t to)
{
    for (uint32_t k = 0; k < valueCount_; ++k) {
        float* out = sampleOutput(k);
        const float v = heldValues_[k];
        for (uint32_t s = from; s < to; ++s)
            out[s] = v;
    }
}

void OSCExtractorBase::process()
{
    const uint32_t blockSize = getDSPInfo()->blockSize;
    float* trigger = sampleOutput(valueCount_);
    MutexTryLock lock(queueLock_);
    if (!lock.held()) {
        for (uint32_t k = 0; k <= valueCount_; ++k)
            std::memset(sampleOutput(k), 0, blockSize * sizeof(float));
        refreshPending_ = true;
        return;
    }
    const size_t queued = messageQueue_.size();
    if (queued > 0) {
        size_t released = 0;
        bool gap = gapPending_.load();
        const bool distinct = forceDistinct_.load();
        for (uint32_t s = 0; s < blockSize; ++s) {
            if (released < queued && !gap) {
                std::memcpy(heldValues_, messageQueue_[released].values, sizeof(float) * valueCount_);
                ++released;
                trigger[s] = 1.0f;
                gap = distinct;
                gapPending_.store(distinct);
            } else {
                trigger[s] = 0.0f;
                if (gap) {
                    gap = false;
                    gapPending_.store(false);
                }
            }
            for (uint32_t k = 0; k < valueCount_; ++k)
                sampleOutput(k)[s] = heldValues_[k];
        }
        if (released == queued) {
            messageQueue_.clear();
            refreshPending_ = true;
        } else {
            messageQueue_.erase(messageQueue_.begin(), messageQueue_.begin() + static_cast<std::ptrdiff_t>(released));
            refreshPending_ = false;
        }
        return;
    }
    if (refreshPending_) {
        std::memset(trigger, 0, blockSize * sizeof(float));
        writeHeldValues(0, blockSize);
        refreshPending_ = false;
    }
}

}  // namespace taviro
