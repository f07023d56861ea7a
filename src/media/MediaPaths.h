#pragma once
// Path pieces the media code needs: the extension and the file name of a
// path, always taken from its last component only (a dot in a folder name
// is never an extension), and the byte sizes shown on info pages.
// Pure functions; any thread.
#include <cstdint>
#include <string>

namespace taviro {

// The lower-case text after the last '.' of the last path component; empty
// when that component has no '.'.
std::string fileExtensionOf(const std::string& path);

// The last component of the path (without its extension when asked); the
// path itself when that component is empty.
std::string fileNameOf(const std::string& path, bool withoutExtension);

// Splits the path at the last '.' of its last component: stem is everything
// before it, extension everything after (possibly empty for a path ending in
// '.'). Returns false, with stem = path and extension empty, when the last
// component has no '.'.
bool splitPathExtension(const std::string& path, std::string& stem, std::string& extension);

// "%zu %s" of a byte count in bytes, kilobytes or megabytes (unit word
// translated): up to 1023 bytes in bytes, up to 1,048,575 in whole
// kilobytes, above in whole megabytes.
std::string formatByteSize(uint64_t bytes);

// Size of the file in bytes; 0 when it cannot be opened.
uint64_t fileSizeOf(const std::string& path);

}  // namespace taviro
