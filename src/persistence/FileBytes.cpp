#include "persistence/FileBytes.h"

#include <fstream>
#include <iterator>

namespace taviro {

bool readFileBytes(const std::string& path, std::string& out, size_t maxBytes)
{
    // Paths are UTF-8 already; they are never shortened (a cut path would
    // name another file).
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > maxBytes)
        return false;
    file.seekg(0, std::ios::beg);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && !file.read(bytes.data(), size))
        return false;
    out.swap(bytes);
    return true;
}

}  // namespace taviro
