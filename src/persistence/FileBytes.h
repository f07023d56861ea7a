#pragma once
// Whole-file reads for the document readers. GUI thread.
#include <string>

namespace taviro {

// Reads the file at path into out; false when it
// cannot be opened or read, or is larger than maxBytes.
bool readFileBytes(const std::string& path, std::string& out, size_t maxBytes = size_t(1) << 30);

}  // namespace taviro
