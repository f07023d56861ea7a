// A JACK client that records ports into a WAV file, as jack_rec does, and
// tells what the server told it while it recorded, with the frame of the
// recording it came at: every xrun (a client, any client, too late for a
// period) and every period change. The real-host tests judge a break of
// the host's own reference as the host's only where the host said so.
//
//   modlet-jack-recorder FILE SECONDS PORT...
//
// Prints one line per event ("xrun at frame N at T us", "period P from
// frame N") after the recording, then "recorded N frames from T0 us to
// T1 us". The times are the monotonic clock's, in microseconds, as the
// plug-in's log has them: an xrun is placed against the plug-in's blocks
// by when JACK told of it. Exits 0 when it recorded them all, 1 otherwise.
// libjack is bound at run time; only the calls used here are declared.
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

using Client = struct JackClient;
using Port = struct JackPort;
using Frames = uint32_t;

constexpr unsigned long portIsInput = 0x1;
constexpr int noStartServer = 0x01;
constexpr const char* audioType = "32 bit float mono audio";

struct Jack {
    Client* (*clientOpen)(const char*, int, int*, ...) = nullptr;
    int (*clientClose)(Client*) = nullptr;
    int (*setProcess)(Client*, int (*)(Frames, void*), void*) = nullptr;
    int (*setXrun)(Client*, int (*)(void*), void*) = nullptr;
    int (*setBufferSize)(Client*, int (*)(Frames, void*), void*) = nullptr;
    Port* (*portRegister)(Client*, const char*, const char*, unsigned long, unsigned long) = nullptr;
    void* (*portBuffer)(Port*, Frames) = nullptr;
    const char* (*portName)(const Port*) = nullptr;
    int (*activate)(Client*) = nullptr;
    int (*deactivate)(Client*) = nullptr;
    int (*connect)(Client*, const char*, const char*) = nullptr;
    Frames (*sampleRate)(Client*) = nullptr;

    bool bind()
    {
        void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
        auto one = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return one(clientOpen, "jack_client_open") && one(clientClose, "jack_client_close") &&
               one(setProcess, "jack_set_process_callback") && one(setXrun, "jack_set_xrun_callback") &&
               one(setBufferSize, "jack_set_buffer_size_callback") && one(portRegister, "jack_port_register") &&
               one(portBuffer, "jack_port_get_buffer") && one(portName, "jack_port_name") &&
               one(activate, "jack_activate") && one(deactivate, "jack_deactivate") &&
               one(connect, "jack_connect") && one(sampleRate, "jack_get_sample_rate");
    }
};

enum class Kind { xrun, period };
struct Event {
    Kind kind;
    size_t frame;
    Frames value;
    uint64_t micros;
};

uint64_t nowMicros()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// Written by JACK's process thread and its notification thread, read by
// main once the client is closed.
struct Recording {
    Jack jack;
    Client* client = nullptr;
    std::vector<Port*> ports;
    std::vector<float> frames;  // interleaved, allocated before activation
    size_t channels = 0, wanted = 0;
    std::atomic<size_t> recorded{0};
    std::vector<Event> events = std::vector<Event>(4096);
    std::atomic<size_t> eventCount{0};
    // When the first and the last frames recorded came.
    std::atomic<uint64_t> firstMicros{0}, lastMicros{0};

    void tell(Kind kind, size_t frame, Frames value)
    {
        const size_t k = eventCount.fetch_add(1);
        if (k < events.size())
            events[k] = {kind, frame, value, nowMicros()};
    }
};

int process(Frames n, void* arg)
{
    auto& r = *static_cast<Recording*>(arg);
    const size_t at = r.recorded.load(std::memory_order_relaxed);
    const size_t take = std::min<size_t>(n, r.wanted - at);
    if (take > 0) {
        const uint64_t now = nowMicros();
        if (at == 0)
            r.firstMicros.store(now, std::memory_order_relaxed);
        r.lastMicros.store(now, std::memory_order_relaxed);
    }
    for (size_t c = 0; c < r.channels; ++c) {
        const auto* in = static_cast<const float*>(r.jack.portBuffer(r.ports[c], n));
        for (size_t i = 0; in && i < take; ++i)
            r.frames[(at + i) * r.channels + c] = in[i];
    }
    r.recorded.store(at + take, std::memory_order_release);
    return 0;
}

int xrun(void* arg)
{
    auto& r = *static_cast<Recording*>(arg);
    r.tell(Kind::xrun, r.recorded.load(std::memory_order_acquire), 0);
    return 0;
}

int bufferSize(Frames n, void* arg)
{
    auto& r = *static_cast<Recording*>(arg);
    r.tell(Kind::period, r.recorded.load(std::memory_order_acquire), n);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: modlet-jack-recorder FILE SECONDS PORT...\n");
        return 2;
    }
    static Recording r;
    if (!r.jack.bind()) {
        std::fprintf(stderr, "modlet-jack-recorder: libjack.so.0 cannot be bound: %s\n", dlerror());
        return 1;
    }
    int status = 0;
    r.client = r.jack.clientOpen("modlet-jack-recorder", noStartServer, &status);
    if (!r.client) {
        std::fprintf(stderr, "modlet-jack-recorder: no JACK server (status 0x%x)\n", status);
        return 1;
    }
    r.channels = static_cast<size_t>(argc - 3);
    const double seconds = std::atof(argv[2]);
    const Frames rate = r.jack.sampleRate(r.client);
    r.wanted = static_cast<size_t>(seconds * rate);
    r.frames.assign(r.wanted * r.channels, 0.0f);
    for (size_t c = 0; c < r.channels; ++c) {
        Port* p = r.jack.portRegister(r.client, ("in_" + std::to_string(c + 1)).c_str(), audioType, portIsInput, 0);
        if (!p) {
            std::fprintf(stderr, "modlet-jack-recorder: cannot register a port\n");
            return 1;
        }
        r.ports.push_back(p);
    }
    r.jack.setProcess(r.client, process, &r);
    r.jack.setXrun(r.client, xrun, &r);
    r.jack.setBufferSize(r.client, bufferSize, &r);
    if (r.jack.activate(r.client) != 0) {
        std::fprintf(stderr, "modlet-jack-recorder: cannot activate\n");
        return 1;
    }
    for (size_t c = 0; c < r.channels; ++c)
        if (r.jack.connect(r.client, argv[3 + c], r.jack.portName(r.ports[c])) != 0) {
            std::fprintf(stderr, "modlet-jack-recorder: cannot connect %s\n", argv[3 + c]);
            r.jack.clientClose(r.client);
            return 1;
        }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 20.0);
    while (r.recorded.load() < r.wanted && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.jack.deactivate(r.client);
    r.jack.clientClose(r.client);

    const size_t recorded = r.recorded.load();
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(r.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "modlet-jack-recorder: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    sf_writef_float(f, r.frames.data(), static_cast<sf_count_t>(recorded));
    sf_close(f);
    const size_t events = std::min(r.eventCount.load(), r.events.size());
    std::vector<Event> told(r.events.begin(), r.events.begin() + static_cast<long>(events));
    std::stable_sort(told.begin(), told.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    for (const Event& e : told) {
        if (e.kind == Kind::xrun)
            std::printf("xrun at frame %zu at %llu us\n", e.frame, static_cast<unsigned long long>(e.micros));
        else
            std::printf("period %u from frame %zu\n", e.value, e.frame);
    }
    std::printf("recorded %zu frames from %llu us to %llu us\n", recorded,
                static_cast<unsigned long long>(r.firstMicros.load()), static_cast<unsigned long long>(r.lastMicros.load()));
    return recorded == r.wanted ? 0 : 1;
}
