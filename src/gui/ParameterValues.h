#pragma once
// A panel's reads of its module's parameters: a missing parameter reads as
// zero, false or no name. GUI thread.
#include "core/Parameter.h"

#include <wx/string.h>

#include <cstdint>

namespace taviro {

inline int intOf(Parameter* p)
{
    int32_t v = 0;
    if (p)
        p->getValue(v);
    return v;
}

inline bool boolOf(Parameter* p)
{
    bool v = false;
    if (p)
        p->getValue(v);
    return v;
}

inline double valueOf(Parameter* p)
{
    double v = 0.0;
    if (p)
        p->getValue(v);
    return v;
}

inline wxString nameOf(Parameter* p) { return p ? wxString::FromUTF8(p->getName()) : wxString(); }

}  // namespace taviro
