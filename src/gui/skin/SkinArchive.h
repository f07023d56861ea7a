#pragma once
// Skins delivered as zip archives. An archive holds one skin: either its
// first root folder holds a description file "skin" (or "SKIN") and names
// the skin, or, with no root folder, the root holds that file and the
// archive's own file name names it. Only the files directly in that level
// are installed. Every name taken from the archive is a single path
// component (no "..", no separators, no control characters) and members
// are copied in pieces with a bound on their size, so a hostile archive
// can neither write outside the Skins folder nor fill the disk. GUI thread.
#include <cstdint>
#include <string>

namespace taviro {

struct SkinArchive {
    static constexpr uint64_t maxMemberBytes = 16u << 20;
    static constexpr uint64_t maxSkinBytes = 64u << 20;

    std::string path;        // the archive
    std::string name;        // the skin's name
    std::string rootFolder;  // the archive's folder holding the skin; empty for the flat layout
};

// Whether the text may name a file or folder of its own: not empty, not
// "." or "..", no "/" or "\", no control characters.
bool isSinglePathComponent(const std::string& name);

// Finds the skin in the archive; false when it holds none (or cannot be
// read as a zip file).
bool inspectSkinArchive(const std::string& path, SkinArchive& out);

// Copies the skin's files into skinsFolder/<name> (made when missing;
// files of the same names are replaced, others left). Nothing is written
// when a member exceeds the bounds or the archive cannot be read: error
// then says why.
bool installSkinArchive(const SkinArchive& archive, const std::string& skinsFolder, std::string& error);

}  // namespace taviro
