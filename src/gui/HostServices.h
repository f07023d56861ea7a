#pragma once
// The host's services that the window code must share rather than keep a
// copy of when it runs as a library of its own. GUI thread.
namespace taviro {

class ParameterPool;

// The host's parameter pool (the process-wide one when the window code is
// linked into the program).
ParameterPool* hostParameterPool();
void setHostParameterPool(ParameterPool* pool);

}  // namespace taviro
