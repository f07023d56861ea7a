/*
 * Lets a test run a program through the shell and judge it by its exit code, its printed text and
 * the float WAV files passed to and fro.
 */
#pragma once
// Running programs from the tests and reading and writing the WAV files
// they exchange (through libsndfile).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace taviro::test {

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs a shell command; standard error joins the output.
inline RunResult run(const std::string& command)
{
    RunResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reading to end of file before pclose keeps a talkative child from blocking on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int st = pclose(p);
    // pclose returns a wait status, not the exit code: exit 3 arrives as 0x300. An abnormal end
    // gives -1, like a failed popen.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

inline void writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // Counted in frames: 512 values in 2 channels are 256.
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
    sf_close(f);
}

inline std::vector<float> readWav(const std::string& path, SF_INFO& info)
{
    // libsndfile wants format zero before reading, so a reused info is cleared.
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<float> v(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    return v;
}

}  // namespace taviro::test
