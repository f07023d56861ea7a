// Feeds arbitrary bytes to the host chunk restore of a running instance,
// as a host's set-chunk would. Input that begins with a chunk magic (in
// either byte order) is handed over as it is, so the header, size and
// decompression checks are fuzzed; any other input is taken as a layout
// document and packed into a well-formed chunk first, so that the layout
// reader and the document's open path see it (a mutated deflate stream
// almost never passes zlib's checksum).
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace taviro;

namespace {

ModletInstance* instance = nullptr;

bool startsWithMagic(const uint8_t* data, size_t size)
{
    if (size < 4)
        return false;
    uint32_t magic = 0;
    std::memcpy(&magic, data, 4);
    return magic == ModletDocument::chunkMagic || magic == __builtin_bswap32(ModletDocument::chunkMagic);
}

std::vector<uint8_t> packLayout(const uint8_t* data, size_t size)
{
    uLongf bound = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> chunk(bound + 8);
    if (compress(chunk.data() + 8, &bound, data, static_cast<uLong>(size)) != Z_OK)
        return {};
    chunk.resize(bound + 8);
    const uint32_t magic = ModletDocument::chunkMagic;
    const int32_t length = static_cast<int32_t>(size);
    std::memcpy(chunk.data(), &magic, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    return chunk;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/modlet-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    const std::string home = dir ? dir : "/tmp";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setBundleResourcesPath(MODLET_RESOURCES_DIR);
    instance = new ModletInstance();
    instance->init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || startsWithMagic(data, size)) {
        instance->document->openDocumentChunk(size ? data : nullptr, size);
        return 0;
    }
    const std::vector<uint8_t> chunk = packLayout(data, size);
    if (!chunk.empty())
        instance->document->openDocumentChunk(chunk.data(), chunk.size());
    return 0;
}
