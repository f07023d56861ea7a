#pragma once
// Describing VST 2 plug-ins for the scan cache.
//
// probeBundle loads one shared object, opens its plug-in once and
// describes it as cache entries (one per plug-in, one per shell
// sub-plug-in, and a plain entry plus one per accepted speaker arrangement
// for a plug-in with channel variants). It runs only inside the probe
// program: a plug-in that crashes or hangs takes the probe down, never the
// host. runProbe is the host's side: it starts probe children, at most
// `parallel` at a time, each with a time limit, and turns a crash, a hang
// or a thrown exception into a reason for the blacklist.
#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace taviro {

struct VSTCacheEntry {
    std::string path;
    std::string fileName;
    std::string name;
    std::string vendor;
    std::string subFolder;
    std::string typeId;
    std::string uniqueIdText;
    bool isSynth = false;
    bool hasChannelVariants = false;
    int32_t inputs = 0;
    int32_t outputs = 0;
    // The plug-in's own counts, stored after the eleven fields of the line.
    int32_t numParams = 0;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
};

// The ";"-ended fields of one cache line (the eleven of the plain form, then
// the parameter, input and output counts), without the line end.
std::string cacheLine(const VSTCacheEntry& e);
// False when the line has fewer than seven fields.
bool parseCacheLine(const std::string& line, VSTCacheEntry& out);

// In the probe process. Appends the entries; log lines go to logLines.
// Throws VSTLoadingException when the plug-in throws.
void probeBundle(const std::string& path, const std::string& root, std::vector<VSTCacheEntry>& out,
                 std::vector<std::string>& logLines);

struct ProbeResult {
    std::string path;
    std::vector<VSTCacheEntry> entries;
    std::vector<std::string> logLines;
    // Empty when the probe ran to its end; otherwise why the bundle is
    // blacklisted.
    std::string failure;
    bool threw = false;  // failure is the plug-in's exception (VSTLoadingException)
    bool probeStarted = true;  // false: the probe never ran, nothing is known of the plug-in
};

struct ProbeRequest {
    std::string path;
    std::string root;  // the plug-in folder the bundle was found in
};

// In the host: runs the probe program for each request and gives the
// results in request order. GUI thread.
// starting, when set, hears the index of each request as its child starts.
std::vector<ProbeResult> runProbes(const std::string& probeProgram, const std::vector<ProbeRequest>& requests,
                                   std::chrono::milliseconds timeout, int parallel,
                                   const std::function<void(size_t)>& starting = {});

// The probe program next to the code that runs this (a plug-in build or a
// tool), or MODLET_VST2_PROBE when set.
std::string defaultProbeProgram();

}  // namespace taviro
