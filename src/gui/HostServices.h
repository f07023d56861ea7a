#pragma once
// The host's services that the window code must share rather than keep a
// copy of when it runs as a library of its own. GUI thread.
namespace taviro {

class ParameterPool;
class OSCMonitor;

// The host's parameter pool (the process-wide one when the window code is
// linked into the program).
ParameterPool* hostParameterPool();
void setHostParameterPool(ParameterPool* pool);
// The host's OSC traffic collector (the process-wide one when linked in).
OSCMonitor* hostOSCMonitor();
void setHostOSCMonitor(OSCMonitor* monitor);

}  // namespace taviro
