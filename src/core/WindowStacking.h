#pragma once
// Where the shown windows of modules stand in the screen's stacking order,
// so that a layout saved with windows over one another opens them again in
// that order (each new window opens on top). The window library tells the
// order; without it nothing is known. GUI thread.
#include <vector>

namespace taviro {

class Modlet;

// The rank of the module's shown window among the screen's windows, the
// bottom-most lowest; -1 when it has none shown or the order is unknown.
using WindowStackingRank = int (*)(const Modlet* module);
// Installed by the window library for the life of the process (both copies
// of the code see it).
void setWindowStackingRank(WindowStackingRank rank);
int windowStackingRank(const Modlet* module);

// The modules as their windows stand, bottom first; modules of unknown
// rank first, in the order given.
void sortByWindowStacking(std::vector<Modlet*>& modules);

}  // namespace taviro
