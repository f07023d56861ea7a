#pragma once
// Helpers shared by the layout writer, the reader and the selection code.
// GUI thread.
#include <cstdint>
#include <map>
#include <string>

class TiXmlElement;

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

// A whole-number attribute read strictly (see readStrictInteger) into
// [lo, hi]. False when it is absent or unreadable; an unreadable one is
// logged as an "E:" line naming the element, the attribute, its text and
// what the reader does instead (consequence, e.g. "skipped").
bool integerAttribute(const TiXmlElement* e, const char* name, int64_t lo, int64_t hi, int64_t& out,
                      const char* consequence);
// The same for an attribute's text already found (null: absent).
bool integerAttributeText(const TiXmlElement* e, const char* name, const char* text, int64_t lo, int64_t hi,
                          int64_t& out, const char* consequence);
// A count or channel: 0 when absent; an unreadable or negative one is
// logged and gives the largest value, which every caller's bound refuses.
unsigned long long countAttribute(const TiXmlElement* e, const char* name);
// Parameter and channel numbers of a document.
inline constexpr int64_t minInt32 = -2147483648LL;
inline constexpr int64_t maxInt32 = 2147483647LL;

// The last path component ("/" first, then "\"); empty when there is none.
std::string fileNameOf(const std::string& path);

}  // namespace taviro
