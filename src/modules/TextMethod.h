#pragma once
// A module's OSC method that sets one of its text parameters from the
// message's text argument (an empty text without one). OSC thread, as
// setParameter.
#include "base/TextUtils.h"
#include "core/Modlet.h"

#include <string>
#include <vector>

namespace taviro {

struct TextMethod {
    const char* name;  // the address's last part, "value_list_set"
    const char* help;
    int parameterId;

    // The help when the method is this one.
    bool helpFor(const std::string& method, std::string& out) const
    {
        if (method != name)
            return false;
        out = help;
        return true;
    }

    // Sets the parameter and fires its update when the address names this
    // method; false for any other address.
    bool handle(Modlet& module, const std::string& address, const std::vector<OSCArgument>& arguments) const
    {
        std::vector<std::string> pieces;
        split(address, "/", pieces);
        if (pieces.empty() || pieces.back() != name)
            return false;
        const std::string text =
            !arguments.empty() && arguments[0].type == OSCArgument::string ? arguments[0].stringValue : std::string();
        if (Parameter* p = module.getParameter(parameterId)) {
            module.setParameter(p, text);
            module.fireParameterUpdate(p, true);
        }
        return true;
    }
};

}  // namespace taviro
