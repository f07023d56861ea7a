// Offers the MIDI-to-parameter modules to the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "parameters/MIDIAftertouchToParams.h"
#include "parameters/MIDICCToParams.h"
#include "parameters/MIDICPToParam.h"
#include "parameters/MIDIRPNToParams.h"

namespace taviro {

namespace {

// The plain variant (the identifier without "1") stores no argument and is
// built with passthrough off; the variant ending in "1" stores true.
template <class T>
void addBothVariants(BuiltinModuleClasses& classes, const char* className)
{
    classes.addFixed<T, false>(className);
    classes.add<T, bool>(className);
}

}  // namespace

// GUI thread, once, when the built-in factory first builds its list.
void registerParameterModules(BuiltinModuleClasses& classes)
{
    addBothVariants<MIDICCToParams>(classes, "MIDICCToParams");
    addBothVariants<MIDIRPNToParams>(classes, "MIDIRPNToParams");
    addBothVariants<MIDINRPNToParams>(classes, "MIDINRPNToParams");
    addBothVariants<MIDIAftertouchToParams>(classes, "MIDIAftertouchToParams");
    addBothVariants<MIDICPToParam>(classes, "MIDICPToParam");
}

}  // namespace taviro
