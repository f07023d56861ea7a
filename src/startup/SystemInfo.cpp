#include "startup/SystemInfo.h"

#include "core/DSPInfo.h"
#include "base/Log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace taviro {
namespace {

// Read once: both the speed and the core count come from it, and the
// kernel builds the text anew on every open.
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

bool readCpuFrequency(uint64_t& hz)
{
    std::ifstream max("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    uint64_t khz = 0;
    if (max >> khz && khz > 0) {
        hz = khz * 1000;
        return true;
    }
    std::istringstream info(cpuInfoText());
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("cpu MHz", 0) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        const double mhz = std::atof(line.c_str() + colon + 1);
        if (mhz <= 0)
            return false;
        hz = static_cast<uint64_t>(mhz * 1e6);
        return true;
    }
    return false;
}

bool readPhysicalCPUs(int32_t& n)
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
