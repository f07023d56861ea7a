// The module classes of the MIDI filter and remap family, offered to the
// built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/midifilter/NoteAndProgramFilters.h"
#include "modules/midifilter/NoteTransposers.h"
#include "modules/midifilter/PerItemMIDIFilters.h"

namespace taviro {

void registerMIDIFilterModules(BuiltinModuleClasses& classes)
{
    classes.add<MIDIAftertouchFilter>("MIDIAftertouchFilter");
    classes.add<MIDICCFilter>("MIDICCFilter");
    classes.add<MIDIChannelFilter>("MIDIChannelFilter");
    classes.add<MIDIChannelPressureFilter>("MIDIChannelPressureFilter");
    classes.add<MIDINoteFilter>("MIDINoteFilter");
    classes.add<MIDIPCFilter>("MIDIPCFilter");
    classes.add<MIDITranspose>("MIDITranspose");
    classes.add<BasicMIDINoteTranspose>("BasicMIDINoteTranspose");
}

}  // namespace taviro
