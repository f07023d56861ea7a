#pragma once
// Helpers shared by the layout writer, the reader and the selection code.
// GUI thread.
#include <map>
#include <string>

namespace taviro {

class Modlet;
class ModletGroup;

inline constexpr const char* xmlDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

inline std::string tabs(int depth) { return std::string(depth > 0 ? static_cast<size_t>(depth) : 0u, '\t'); }

// The group's preset type identifier; empty for a plain group.
std::string groupTypeOf(const ModletGroup* group);

// The group a module runs inside it: a DSP adapter's group, a polyphonic
// container's first voice, a group itself; null for other modules.
ModletGroup* innerGroupOf(Modlet* module);

// Whether a module of that name lies anywhere below group: in child groups,
// in the groups of DSP adapters and in the first voice of polyphonic
// containers (the group itself does not count).
bool containsDeep(const ModletGroup* group, const std::string& name);

// Every module below group in the same sense, by unique name.
void collectDeep(const ModletGroup* group, std::map<std::string, Modlet*>& out);

// The last path component ("/" first, then "\"); empty when there is none.
std::string fileNameOf(const std::string& path);

}  // namespace taviro
