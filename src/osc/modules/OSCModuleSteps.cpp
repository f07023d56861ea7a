#include "osc/modules/OSCModuleSteps.h"

#include "core/DSPInfo.h"
#include "core/Modlet.h"
#include "base/Translate.h"
#include "osc/OSCReceiver.h"

#include <cstdio>

namespace taviro {

std::string oscValueTypeId(const char* typeIdBase, uint32_t valueCount)
{
    char typeId[96];
    if (valueCount == 8)
        std::snprintf(typeId, sizeof typeId, "%s", typeIdBase);
    else
        std::snprintf(typeId, sizeof typeId, "%s_%u", typeIdBase, valueCount);
    return typeId;
}

void addOSCAddressParameter(Modlet& module)
{
    auto* address = new Parameter(&module, 0, "OSC Address", std::string(), ParameterGUIKind::textBox, false, "",
                                  ParameterCurve::linear);
    address->setPublished(true);
    address->setAutomatable(true);
    address->setAttribute(ParameterAttribute::useLargeTextBox400, "1");
    module.addParameter(address);
}

bool takeAddressSet(Modlet& module, const std::string& address, const std::string& method,
                    const std::vector<OSCArgument>& arguments)
{
    if (method != "address_set")
        return false;
    if (arguments.empty() || arguments[0].type != OSCArgument::string) {
        reportOSCDrop(address.c_str(), "address_set takes an address as a text, and the message carries none");
        return true;
    }
    Parameter* p = module.getParameter(0);
    module.setParameter(p, arguments[0].stringValue);
    module.fireParameterUpdate(p, true);
    return true;
}

void nameValueChannels(std::vector<ChannelInfo>& channels, uint32_t valueCount, const std::string& lastName)
{
    const std::string prefix = tr("Parameter ");
    for (uint32_t k = 0; k < valueCount && k < channels.size(); ++k)
        channels[k].name = prefix + std::to_string(k + 1);
    if (valueCount < channels.size())
        channels[valueCount].name = lastName;
}

void PostClockFollower::add()
{
    DSPInfo* dsp = module_.getDSPInfo();
    if (dsp && dsp->clock())
        dsp->clock()->addPostClockListener(&listener_);
    else if (ModletContext* c = module_.getContext())
        c->addPostClockListener(&listener_);
    else
        return;
    listening_ = true;
}

void PostClockFollower::remove()
{
    if (!listening_)
        return;
    listening_ = false;
    DSPInfo* dsp = module_.getDSPInfo();
    if (dsp && dsp->clock())
        dsp->clock()->removePostClockListener(&listener_);
    else if (ModletContext* c = module_.getContext())
        c->removePostClockListener(&listener_);
}

void PostClockFollower::dspClockChanged()
{
    DSPInfo* dsp = module_.getDSPInfo();
    hadOwnClock_ = dsp && dsp->clock();
}

void PostClockFollower::dspInfoChanged()
{
    DSPInfo* dsp = module_.getDSPInfo();
    if (dsp && dsp->clock()) {
        if (!hadOwnClock_)
            if (ModletContext* c = module_.getContext())
                c->removePostClockListener(&listener_);
        dsp->clock()->addPostClockListener(&listener_);
        listening_ = true;
    } else if (hadOwnClock_) {
        if (ModletContext* c = module_.getContext()) {
            c->addPostClockListener(&listener_);
            listening_ = true;
        }
    }
}

}  // namespace taviro
