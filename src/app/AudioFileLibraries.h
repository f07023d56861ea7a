#pragma once
// Start-up's binding of the audio-file libraries by function name: the
// maker's library ("VUDA.bundle" in the resources folder; not shipped on
// Linux) and libsndfile, the fallback. Other subsystems reach audio files
// through the media subsystem; this only decides at start-up whether any
// library can serve. GUI thread (start-up and shutdown).
#include <string>

namespace taviro {

class AudioFileLibraries {
public:
    // The entry points of the maker's library, in lookup order.
    static constexpr const char* makerEntryPoints[] = {"Open",  "Close", "Seek",          "Reads",         "Readi",
                                                       "Readf", "Readd", "GetFormatInfo", "SetLogCallback"};
    static constexpr int makerEntryPointCount = 9;
    // The libsndfile functions the media code uses.
    static constexpr const char* sndfileFunctions[] = {"sf_open",         "sf_open_fd",  "sf_close",   "sf_seek",
                                                       "sf_readf_float",  "sf_readf_short", "sf_readf_int",
                                                       "sf_readf_double", "sf_writef_float", "sf_command",
                                                       "sf_strerror",     "sf_format_check"};
    static constexpr int sndfileFunctionCount = 12;

    ~AudioFileLibraries();

    // Binds both libraries (logging each failure); the result is whether
    // any of them can be used.
    bool bind(const std::string& resourcesFolder);
    void release();

    bool makerAvailable() const { return makerAvailable_; }
    bool sndfileAvailable() const { return sndfileAvailable_; }
    void* makerEntryPoint(int index) const { return index >= 0 && index < makerEntryPointCount ? maker_[index] : nullptr; }
    void* sndfileFunction(const char* name) const;

    // Test hooks: where the libraries are looked for (empty: the default,
    // "<resources>/VUDA.bundle" and the system's "libsndfile.so.1").
    static void setLibraryPaths(const std::string& makerPath, const std::string& sndfilePath);

private:
    void bindMaker(const std::string& resourcesFolder);
    void bindSndfile();

    void* makerHandle_ = nullptr;
    void* sndfileHandle_ = nullptr;
    void* maker_[makerEntryPointCount] = {};
    void* sndfile_[sndfileFunctionCount] = {};
    bool makerAvailable_ = false;
    bool sndfileAvailable_ = false;
};

// The function handed to the maker's library: level 3 logs an "E:" line and
// level 0 an "I:" line, each "VUDA:" and the text; other levels are ignored.
extern "C" void vudaLogCallback(const char* text, int level);

}  // namespace taviro
