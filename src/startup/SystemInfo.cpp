#include "startup/SystemInfo.h"

#include "core/DSPInfo.h"
#include "base/Log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace taviro {
namespace {

// The kernel builds /proc/cpuinfo anew on every open, a record per
// processor: read whole at most once, and only when a cheaper source does
// not give the same value.
const std::string& cpuInfoText()
{
    static const std::string text = [] {
        std::ifstream info("/proc/cpuinfo");
        std::ostringstream all;
        all << info.rdbuf();
        return all.str();
    }();
    return text;
}

// The value after the colon of the first line of /proc/cpuinfo that starts
// with key. The file is read only as far as that line (the first record
// holds it), not through every processor's record.
bool firstCpuInfoValue(const char* key, std::string& value)
{
    const int fd = ::open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t keyLength = std::strlen(key);
    std::string text;
    size_t lineStart = 0;
    bool found = false, atEnd = false;
    char chunk[4096];
    while (!found && !atEnd) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            atEnd = true;
        else
            text.append(chunk, static_cast<size_t>(n));
        // Whole lines only, and the last one without its line feed at the end.
        for (;;) {
            size_t lineEnd = text.find('\n', lineStart);
            if (lineEnd == std::string::npos) {
                if (!atEnd || lineStart >= text.size())
                    break;
                lineEnd = text.size();
            }
            const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            if (line.substr(0, keyLength) == key) {
                value.assign(line);
                found = true;
                break;
            }
        }
    }
    ::close(fd);
    return found;
}

bool readCpuFrequency(uint64_t& hz)
{
    std::ifstream max("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    uint64_t khz = 0;
    if (max >> khz && khz > 0) {
        hz = khz * 1000;
        return true;
    }
    std::string line;
    if (!firstCpuInfoValue("cpu MHz", line))
        return false;
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    const double mhz = std::atof(line.c_str() + colon + 1);
    if (mhz <= 0)
        return false;
    hz = static_cast<uint64_t>(mhz * 1e6);
    return true;
}

bool physicalCPUsFromCpuInfo(int32_t& n)
{
    std::istringstream info(cpuInfoText());
    std::string line, physical;
    std::set<std::string> cores;
    while (std::getline(info, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (line.rfind("physical id", 0) == 0)
            physical = line.substr(colon + 1);
        else if (line.rfind("core id", 0) == 0)
            cores.insert(physical + "/" + line.substr(colon + 1));
    }
    if (cores.empty())
        return false;
    n = static_cast<int32_t>(cores.size());
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
bool readSmallNumber(const std::string& path, long& value)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[32];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && (*end == '\n' || *end == '\0');
}

// The online processors, from a list such as "0-3,5,8-11".
bool onlineCPUs(std::vector<int>& out)
{
    std::ifstream f("/sys/devices/system/cpu/online");
    std::string list;
    if (!std::getline(f, list) || list.empty())
        return false;
    std::istringstream parts(list);
    for (std::string part; std::getline(parts, part, ',');) {
        int first = 0, last = 0;
        char dash = 0;
        std::istringstream range(part);
        if (!(range >> first))
            return false;
        last = first;
        if (range >> dash) {
            if (dash != '-' || !(range >> last) || last < first)
                return false;
        }
        for (int cpu = first; cpu <= last; ++cpu)
            out.push_back(cpu);
    }
    return !out.empty();
}

// The pairs /proc/cpuinfo lists as "physical id" and "core id" per online
// processor, as the topology files give them.
bool physicalCPUsFromTopology(int32_t& n)
{
    std::vector<int> cpus;
    if (!onlineCPUs(cpus))
        return false;
    std::set<std::pair<long, long>> cores;
    for (int cpu : cpus) {
        const std::string folder = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0, core = 0;
        if (!readSmallNumber(folder + "physical_package_id", package) || !readSmallNumber(folder + "core_id", core))
            return false;
        cores.emplace(package, core);
    }
    n = static_cast<int32_t>(cores.size());
    return true;
}
#endif

bool readPhysicalCPUs(int32_t& n)
{
#if defined(__x86_64__) || defined(__i386__)
    if (physicalCPUsFromTopology(n))
        return true;
#endif
    return physicalCPUsFromCpuInfo(n);
}

bool readLogicalCPUs(int32_t& n)
{
    const long v = ::sysconf(_SC_NPROCESSORS_CONF);
    if (v < 1)
        return false;
    n = static_cast<int32_t>(v);
    return true;
}

bool readActiveCPUs(int32_t& n)
{
    const long v = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (v < 1)
        return false;
    n = static_cast<int32_t>(v);
    return true;
}

bool readMachineModel(char* buffer, size_t size)
{
    std::ifstream f("/sys/devices/virtual/dmi/id/product_name");
    std::string model;
    if (!std::getline(f, model) || model.empty())
        return false;
    std::snprintf(buffer, size, "%s", model.c_str());
    return true;
}

}  // namespace

SystemInfo& systemInfo()
{
    static SystemInfo info;
    return info;
}

const SystemQueries& defaultSystemQueries()
{
    static const SystemQueries q{readCpuFrequency, readPhysicalCPUs, readLogicalCPUs, readActiveCPUs, readMachineModel};
    return q;
}

bool roundingSelfTest()
{
    const volatile float values[] = {3.0f, 4.0f, -4.0f, -5.0f, 65536.0f, -65537.0f, -1.0f, -1.0f, -1.0f};
    bool ok = true;
    for (float v : values) {
        const float r = static_cast<float>(std::lrintf(v));
        ok = ok && r == v;
    }
    const volatile float negativeZero = -0.0f;
    return ok && negativeZero == 0.0f;
}

void initSystemInfo(const SystemQueries& q)
{
    SystemInfo& s = systemInfo();
    if (s.done)
        return;
    const std::time_t now = std::time(nullptr);
    // localtime_r: the time zone file is looked at once, not on every call.
    std::tm local{};
    if (::localtime_r(&now, &local))
        s.startTime = local;
    LOG_I << "TIMER METHOD: clock_gettime(CLOCK_MONOTONIC)";
    s.activeCPUs = 1;
    uint64_t hz = 0;
    if (q.cpuFrequencyHz && q.cpuFrequencyHz(hz)) {
        s.cpuMHz = static_cast<double>(hz) * 1e-6;
    } else {
        LOG_E << "sysctlbyname - hw.cpufrequency failed";
        s.cpuMHz = 0.0;
    }
    s.secondsPerTick = 1e-9;
    LOG_I << "Detecting CPU speed: " << s.cpuMHz << " Mhz";
    int32_t n = 0;
    if (q.activeCPUs && q.activeCPUs(n))
        s.activeCPUs = n;
    if (q.physicalCPUs && q.physicalCPUs(n))
        LOG_I << "Physical CPUs: " << n;
    if (q.logicalCPUs && q.logicalCPUs(n))
        LOG_I << "Logical CPUs: " << n;
    LOG_I << "Active CPUs: " << s.activeCPUs;
    const ProcessorFeatures& f = processorFeatures();
    s.hasMMX = f.mmx;
    s.hasSSE = f.sse;
    s.hasSSE2 = f.sse2;
    s.hasSSE3 = f.sse3;
    s.hasAVX = f.avx;
    LOG_I << "MMX: " << s.hasMMX << " SSE: " << s.hasSSE << " SSE2: " << s.hasSSE2 << " SSE3: " << s.hasSSE3
          << " AVX1 : " << s.hasAVX;
    struct utsname u;
    if (::uname(&u) == 0)
        LOG_I << u.sysname << " " << u.release << " " << u.version;
    char model[255] = "";
    if (q.machineModel && q.machineModel(model, sizeof model))
        LOG_I << "Machine model: " << model;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    {
        LogLine line(LogKind::info);
        line << "Testing random numbers: ";
        for (int i = 0; i < 4; ++i) {
            if (i)
                line << " ";
            line << std::rand() / 2147483647.0;
        }
    }
    LOG_I << "Math assessments--------";
    LOG_I << (roundingSelfTest() ? "Math assessments passed" : "Math assessments FAILED!!!!");
    LOG_I << "Initialising System Done!";
    s.done = true;
}

}  // namespace taviro
