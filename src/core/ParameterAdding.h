#pragma once
// How a module's constructor adds its parameters when it may meet an id
// that is taken: the new parameter is deleted and the one already under
// that id is used instead, so the caller always has a parameter to set up.
#include "core/Parameter.h"
#include "core/ParameterSource.h"

namespace taviro {

inline Parameter* addOrTakeExisting(ParameterSource& owner, Parameter* parameter)
{
    if (owner.addParameter(parameter))
        return parameter;
    const int id = parameter->getId();
    delete parameter;
    return owner.getParameter(id);
}

}  // namespace taviro
