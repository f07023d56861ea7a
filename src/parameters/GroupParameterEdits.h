#pragma once
// Applying an edited list of a group's exported parameters in one pass:
// the column count, the names and control kinds of exports that stay,
// exports that were removed, exports whose id changed (their links, preset
// values and re-exports follow them) and new exports. The group parameters
// dialog calls it from its OK handler. GUI thread.
#include <string>
#include <vector>

namespace taviro {

class ModletGroup;
class Parameter;

// One row of the dialog's working list.
struct VirtualParamEntry {
    ModletGroup* group = nullptr;  // the group that exports
    int id = 0;                    // the export's id in that group
    Parameter* source = nullptr;   // the parameter it stands for
    std::string name;
    int guiKind = 0;
};

struct GroupParameterEditResult {
    bool changed = false;
    bool removedOrRenumbered = false;
};

// columns is the wanted column count (1..32); propertiesChanged is the
// dialog's flag, set here when the column count changes. parentWindow is
// where a rebuilt group window opens. Posts "layout changed" to the group's
// context when anything changed.
GroupParameterEditResult applyVirtualParameterEntries(ModletGroup& group, const std::vector<VirtualParamEntry>& entries,
                                                      int columns, bool& propertiesChanged, void* parentWindow);

}  // namespace taviro
