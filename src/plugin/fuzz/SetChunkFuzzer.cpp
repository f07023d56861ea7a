// Feeds arbitrary bytes to the host chunk restore of a running instance,
// as a host's set-chunk would.
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace taviro;

namespace {
ModletInstance* instance = nullptr;
}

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
    int32_t stored = 0;
    bool swapped = false;
    ModletDocument::checkChunkHeader(data, size, stored, swapped);
    instance->document->openDocumentChunk(size ? data : nullptr, size);
    return 0;
}
