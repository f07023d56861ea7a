#pragma once
// Benchmarks that start an engine instance run it in a throw-away home, so
// they never read or write the user's settings and folders.
#include "plugin/engine/ModletDocument.h"

#include <cstdlib>
#include <unistd.h>

namespace taviro::bench {

inline void privateHome(const char* resourcesDir)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char pattern[] = "/tmp/modlet-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", dir ? dir : "/tmp", 1);
    setenv("XDG_CONFIG_HOME", dir ? dir : "/tmp", 1);
    setBundleResourcesPath(resourcesDir);
}

}  // namespace taviro::bench
