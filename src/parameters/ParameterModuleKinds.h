#pragma once
// The module kinds the layout reader, the preset reader and the edit
// commands ask about: MIDI controller sources (their controller parameters
// start at an id offset) and hosted plug-ins, which this build does not
// host. GUI thread.
namespace taviro {

class ModuleKinds;

ModuleKinds& parameterModuleKinds();
// Installs the kinds for the layout services unless others are there;
// uninstalling removes only these.
void installParameterModuleKinds();
void uninstallParameterModuleKinds();

}  // namespace taviro
