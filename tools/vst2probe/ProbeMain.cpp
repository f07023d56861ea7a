// modlet-vst2-probe: describes one VST 2 plug-in for the scan cache, in a
// process of its own, so that a plug-in that crashes or hangs takes only
// this process down. The host starts it with its output going nowhere and
// reads the answer from the file named by --out:
//
//   modlet-vst2-probe --out FILE [--root FOLDER] BUNDLE
//
// FILE gets one line per record: "E\t" a cache line "\t" the parameter,
// input and output counts; "L\t" a log line; "X\t" the message when the
// plug-in threw; "D\t" once the probe finished.
#include "hosting/vst2/VSTDLLCache.h"
#include "hosting/vst2/VSTProbe.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace taviro;

int main(int argc, char** argv)
{
    std::string out, root, bundle;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else
            bundle = a;
    }
    if (out.empty() || bundle.empty()) {
        std::fprintf(stderr, "usage: modlet-vst2-probe --out FILE [--root FOLDER] BUNDLE\n");
        return 2;
    }
    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f)
        return 3;
    std::vector<VSTCacheEntry> entries;
    std::vector<std::string> log;
    std::string failure;
    try {
        probeBundle(bundle, root, entries, log);
    } catch (const VSTLoadingException& e) {
        failure = e.what();
    } catch (...) {
        failure = "Unknown exception while querying";
    }
    // Lines never carry a line break of the plug-in's texts.
    auto clean = [](std::string s) {
        for (char& c : s)
            if (c == '\n' || c == '\r')
                c = ' ';
        return s;
    };
    for (const std::string& l : log)
        std::fprintf(f, "L\t%s\n", clean(l).c_str());
    if (!failure.empty()) {
        std::fprintf(f, "X\t%s\n", clean(failure).c_str());
    } else {
        for (const VSTCacheEntry& e : entries)
            std::fprintf(f, "E\t%s\t%d %d %d\n", clean(cacheLine(e)).c_str(), e.numParams, e.numInputs,
                         e.numOutputs);
    }
    std::fprintf(f, "D\t\n");
    std::fclose(f);
    // Plug-ins' static destructors are not trusted to end the process.
    std::fflush(nullptr);
    _exit(0);
}
