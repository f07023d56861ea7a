#include "core/UnknownModlet.h"

#include "core/base/Translate.h"

namespace taviro {

UnknownModlet::UnknownModlet(const std::string& savedType) : savedType_(savedType)
{
    setTypeId("com.taviro.UnknownModlet");
    // Named at construction: nobody is told of a rename.
    assignName(savedType);
    setGUIType(2);
    setFlags(120);
    setKeepsOpenUI(true);
}

UnknownModlet::~UnknownModlet()
{
    if (AbsentDeviceRegistry* devices = services::absentDeviceRegistry()) {
        if (savedType_.find("MidiInput_") != std::string::npos)
            devices->removeAbsentInput(uniqueName());
        else if (savedType_.find("MidiOutput_") != std::string::npos)
            devices->removeAbsentOutput(uniqueName());
    }
}

bool UnknownModlet::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    if (AbsentDeviceRegistry* devices = services::absentDeviceRegistry()) {
        if (savedType_.find("MidiInput_") != std::string::npos)
            devices->addAbsentInput(uniqueName(), savedType_);
        else if (savedType_.find("MidiOutput_") != std::string::npos)
            devices->addAbsentOutput(uniqueName(), savedType_);
    }
    return true;
}

Parameter* UnknownModlet::createTextParameter(int id, const std::string& value)
{
    auto* p = new Parameter(this, id, tr("Parameter ") + std::to_string(id), value, ParameterGUIKind::noGUI, true, "",
                            ParameterCurve::linear);
    addParameter(p);
    return p;
}

bool UnknownModlet::setParameter(int id, const std::string& text)
{
    Parameter* p = Modlet::getParameter(id);
    if (!p)
        p = createTextParameter(id, text);
    p->setValue(text);
    queueWindowUpdate(id);
    return true;
}

Parameter* UnknownModlet::getParameter(int id)
{
    if (Parameter* p = Modlet::getParameter(id))
        return p;
    return createTextParameter(id, "0.0");
}

}  // namespace taviro
