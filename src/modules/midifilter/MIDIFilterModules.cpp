// The module classes of the MIDI filter and remap family, offered to the
// built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/midifilter/CCTypeRemapper.h"
#include "modules/midifilter/DataTransposers.h"
#include "modules/midifilter/GateAndComparisonFilters.h"
#include "modules/midifilter/Latches.h"
#include "modules/midifilter/MIDICreators.h"
#include "modules/midifilter/MIDIExtractors.h"
#include "modules/midifilter/MessageFilters.h"
#include "modules/midifilter/MessageRemappers.h"
#include "modules/midifilter/MultiRemappers.h"
#include "modules/midifilter/NoteAndProgramFilters.h"
#include "modules/midifilter/NoteShufflerAndDynamicFilter.h"
#include "modules/midifilter/NoteTransposers.h"
#include "modules/midifilter/PerItemMIDIFilters.h"
#include "modules/midifilter/SingleRemappers.h"
#include "modules/midifilter/ValueRangeFilters.h"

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

    classes.add<MIDIMessageFilter>("MIDIMessageFilter");
    classes.add<MIDIMiscSysexFilter>("MIDIMiscSysexFilter");
    classes.add<MIDIAftertouchPressureFilter>("MIDIAftertouchPressureFilter");
    classes.add<MIDICCValueFilter>("MIDICCValueFilter");
    classes.add<MIDIChannelPressurePressureFilter>("MIDIChannelPressurePressureFilter");
    classes.add<MIDINoteFilterRange>("MIDINoteFilterRange");
    classes.add<MIDINoteVelocityFilter>("MIDINoteVelocityFilter");
    classes.add<MIDIPitchbendValueFilter>("MIDIPitchbendValueFilter");
    classes.add<MIDIGate>("MIDIGate");
    classes.add<MIDIComparisonFilter>("MIDIComparisonFilter");

    classes.add<MIDIAftertouchTransposer>("MIDIAftertouchTransposer");
    classes.add<MIDICCTransposer>("MIDICCTransposer");
    classes.add<BasicMIDIAftertouchTransposer>("BasicMIDIAftertouchTransposer");
    classes.add<BasicMIDICCTransposer>("BasicMIDICCTransposer");
    classes.add<MIDIPCTransposer>("MIDIPCTransposer");
    classes.add<MIDIBasicPCTransposer>("MIDIBasicPCTransposer");

    classes.add<MIDIAftertouchRemapperMulti>("MIDIAftertouchRemapperMulti");
    classes.add<MIDICCRemapperMulti>("MIDICCRemapperMulti");
    classes.add<MIDIChannelPressureRemapperMulti>("MIDIChannelPressureRemapperMulti");
    classes.add<MIDIChannelRemapperMulti>("MIDIChannelRemapperMulti");
    classes.add<MIDINoteRemapperMulti>("MIDINoteRemapperMulti");
    classes.add<MIDIPCRemapperMulti>("MIDIPCRemapperMulti");

    classes.add<MIDIChannelRemapper>("MIDIChannelRemapper");
    classes.add<MIDIBasicChannelRemapper>("MIDIBasicChannelRemapper");
    classes.add<MIDICCRemapper>("MIDICCRemapper");
    classes.add<MIDICCValueRemapper>("MIDICCValueRemapper");
    classes.add<MIDICCValueScaler>("MIDICCValueScaler");
    classes.add<MIDICCTypeRemapper>("MIDICCTypeRemapper");
    classes.add<MIDINoteRemapper>("MIDINoteRemapper");
    classes.add<MIDINoteOffToNoteOn>("MIDINoteOffToNoteOn");
    classes.add<MIDINoteOffToNoteOn, int>("MIDINoteOffToNoteOn");
    classes.add<MIDINoteSplitter>("MIDINoteSplitter");
    classes.add<MIDINoteVelocityRemapper>("MIDINoteVelocityRemapper");
    classes.add<MIDINoteVelocityRemapper, int>("MIDINoteVelocityRemapper");
    classes.add<MIDIVelocityScaler>("MIDIVelocityScaler");
    classes.add<MIDIMessageRemapper>("MIDIMessageRemapper");
    classes.add<MIDIMessageRemapperToPitchbend>("MIDIMessageRemapperToPitchbend");

    classes.add<MIDICCSplitter>("MIDICCSplitter");
    classes.add<MIDICCLatch>("MIDICCLatch");
    classes.add<MIDINoteLatch>("MIDINoteLatch");
    classes.add<MIDINoteShuffler>("MIDINoteShuffler");
    classes.add<MIDINoteDynamicFilter>("MIDINoteDynamicFilter");

    classes.add<MIDICCCreator>("MIDICCCreator");
    classes.add<MIDIAftertouchCreator>("MIDIAftertouchCreator");
    classes.add<MIDIChannelPressureCreator>("MIDIChannelPressureCreator");
    classes.add<MIDICCCreatorMulti>("MIDICCCreatorMulti");
    classes.add<MIDICCExtractor>("MIDICCExtractor");
    classes.add<MIDIAftertouchExtractor>("MIDIAftertouchExtractor");
    classes.add<MIDIChannelPressureExtractor>("MIDIChannelPressureExtractor");
    classes.add<MIDIChannelExtractor, int>("MIDIChannelExtractor");
    classes.add<MIDICCExtractorMulti>("MIDICCExtractorMulti");
}

}  // namespace taviro
