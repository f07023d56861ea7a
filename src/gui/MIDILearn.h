#pragma once
// The two steps of MIDI learn every window with a learn button takes: the
// choice of the MIDI input to learn from (every learning MIDI input of the
// layouts, asked for when there are several; the CC type too when the
// advanced types are on), and the link of the controller the input
// captured to the parameter the user touched. GUI thread.
class wxWindow;

namespace taviro {

class MIDIParamsSource;
class Parameter;

// The input to learn from and the CC type (0 when none was chosen); null
// when there is none (after the message box saying so) or the user
// cancelled.
MIDIParamsSource* chooseLearnSource(wxWindow* parent, int& ccType);

// Polls the source; when it captured a controller, links it to target (a
// refusal shown unless quiet), cancels the source's learn and returns the
// captured parameter. Null while nothing was captured or the link failed.
Parameter* completeLearn(MIDIParamsSource* source, Parameter* target, bool quiet);

}  // namespace taviro
