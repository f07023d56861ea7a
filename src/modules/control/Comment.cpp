#include "modules/control/Comment.h"

#include "base/Translate.h"
#include "modules/control/ControlSupport.h"

namespace taviro {
namespace {
constexpr const char* setMethod = "comment_set";
}

ModletComment::ModletComment()
{
    setTypeId("com.taviro.Comment");
    assignName("Comment");
    setFlags(ModletFlags::presets | ModletFlags::offline | ModletFlags::singleSample);
    addParameter(new Parameter(this, commentId, tr("Comment: "), std::string(), ParameterGUIKind::textArea, true, "",
                               ParameterCurve::linear));
}

void ModletComment::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(setMethod);
}

bool ModletComment::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method != setMethod)
        return false;
    help = "Set the comment:\n[string]";
    return true;
}

void ModletComment::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    if (control::oscMethod(address) != setMethod) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    Parameter* p = getParameter(commentId);
    if (!p || arguments.empty() || arguments[0].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes a comment as a text, and the message carries none");
        return;
    }
    setParameter(p, arguments[0].stringValue);
    fireParameterUpdate(p, true);
}

}  // namespace taviro
