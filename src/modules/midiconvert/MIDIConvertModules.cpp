// The module classes of the MIDI conversion and routing family, offered to
// the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/midiconvert/MIDISwitchers.h"
#include "modules/midiconvert/MIDIToValue.h"
#include "modules/midiconvert/NoteExtractor.h"

namespace taviro {

void registerMIDIConvertModules(BuiltinModuleClasses& classes)
{
    classes.add<MIDISwitcher>("MIDISwitcher");
    classes.add<MIDISwitcher2>("MIDISwitcher2");
    classes.add<MIDISwitcher2, unsigned>("MIDISwitcher2");
    classes.add<ModletMIDIToFreqAmp>("ModletMIDIToFreqAmp");
    classes.add<MIDIToValue>("MIDIToValue");
}

}  // namespace taviro
