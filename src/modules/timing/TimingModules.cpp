// The module classes of the timing family, offered to the built-in factory.
#include "factory/BuiltinModuleClasses.h"
#include "modules/timing/GateTriggerSequencer.h"
#include "modules/timing/MatrixSequencer.h"
#include "modules/timing/ModletClock.h"
#include "modules/timing/ParameterModulators.h"
#include "modules/timing/SampleAndHold.h"
#include "modules/timing/Stacks.h"
#include "modules/timing/SyncCreator.h"
#include "modules/timing/SyncExtractor.h"
#include "modules/timing/SyncToDINSync.h"
#include "modules/timing/SyncToMIDI.h"
#include "modules/timing/SyncTransport.h"
#include "modules/timing/TriggerClocks.h"
#include "modules/timing/UnaryOperator.h"
#include "modules/timing/UnitConverter.h"
#include "modules/timing/ValueList.h"
#include "modules/timing/Variable.h"
#include "modules/timing/VariablesMulti.h"

namespace taviro {

void registerTimingModules(BuiltinModuleClasses& classes)
{
    classes.add<SyncTransport>("SyncTransport");
    classes.add<SyncCreator>("SyncCreator");
    classes.add<SyncExtractor>("SyncExtractor");
    classes.add<SyncToMIDI>("SyncToMIDI");
    classes.add<SyncToDINSync>("SyncToDINSync");
    classes.add<ModletClock>("ModletClock");
    classes.add<Trigger>("Trigger");
    classes.add<TriggerToGate>("TriggerToGate");
    classes.add<TriggerClock>("TriggerClock");
    classes.add<GateClock>("GateClock");
    classes.add<ParameterModulator, unsigned, bool>("ParameterModulator");
    classes.add<ParameterModulatorRelative, unsigned, int>("ParameterModulatorRelative");
    classes.add<SampleAndHold>("SampleAndHold");
    classes.add<GateTriggerDivider>("GateTriggerDivider");
    classes.add<GateTriggerSequencer, int>("GateTriggerSequencer");
    classes.add<SampleStack>("SampleStack");
    classes.add<MIDIStack>("MIDIStack");
    classes.add<UnaryOperator>("UnaryOperator");
    classes.add<UnitConverter>("UnitConverter");
    classes.add<Variable, bool, int>("Variable");
    classes.add<ModletValueList, bool, int>("ModletValueList");
    classes.add<MatrixSequencer>("MatrixSequencer");
    classes.add<MatrixSequencer, unsigned, unsigned>("MatrixSequencer");
    classes.add<MatrixSequencer, unsigned, unsigned, unsigned>("MatrixSequencer");
    classes.add<VariablesMulti, unsigned, bool>("VariablesMulti");
}

}  // namespace taviro
