#pragma once
// The identity of one plug-in build; each of the eight libraries defines
// buildIdentity() in its own object file.
#include <cstdint>

namespace taviro {

struct BuildIdentity {
    const char* deliverable;  // "modletvst32"
    bool instrument;
    int32_t channels;
    char uniqueId[5];  // four characters, read as a big-endian constant
    const char* bundleIdentifier;
};

const BuildIdentity& buildIdentity();

}  // namespace taviro
