#pragma once
// The installed skin names as the preferences list them: appended in byte
// order (upper case before lower case), after room was made for all of
// them; the vector is not cleared. GUI thread.
#include <set>
#include <string>
#include <vector>

namespace taviro {

inline void appendSkinNames(const std::set<std::string>& installed, std::vector<std::string>& names)
{
    names.reserve(names.size() + installed.size());
    for (const std::string& n : installed)
        names.push_back(n);
}

}  // namespace taviro
