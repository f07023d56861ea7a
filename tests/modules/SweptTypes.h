#pragma once
// The built-in types a layout can hold: the rows of the built-in table
// whose class is registered, the device families' HID module included.
// Shared by the module sweep and the generic panel sweep.
#include "devices/hid/THIDToMIDI.h"
#include "factory/BuiltinModuleClasses.h"
#include "factory/BuiltinModuleTable.h"

#include <string>
#include <vector>

namespace taviro::test {

inline std::vector<std::string> sweptTypes()
{
    BuiltinModuleClasses& classes = BuiltinModuleClasses::instance();
    // What installDeviceFactories offers; the rest of it (device factories)
    // makes no built-in row.
    if (!classes.find("THIDToMIDI", noArgs()))
        classes.add<THIDToMIDI>("THIDToMIDI");
    std::vector<std::string> out;
    for (const BuiltinTypeRow& row : builtinTypeRows())
        if (classes.find(row.className, row.stored))
            out.push_back(row.typeId);
    return out;
}

}  // namespace taviro::test
