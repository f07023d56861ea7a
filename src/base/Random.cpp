#include "base/Random.h"

#include "base/Lanes.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace taviro {

namespace {

uint64_t splitMix64(uint64_t& state) noexcept
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// nextBipolar in float: w >> 8 is a 24-bit integer, so its float is exact,
// and (w >> 8) * 2^-23 - 1 is a multiple of 2^-23 in [-1, 1), which a float
// holds exactly; the double arithmetic rounds nothing either, so both give
// the same bits.
[[gnu::always_inline]] inline float bipolarOf(uint32_t word)
{
    return static_cast<float>(static_cast<int32_t>(word >> 8)) * 0x1p-23f - 1.0f;
}

typedef uint32_t Words __attribute__((vector_size(lanes::width * sizeof(uint32_t))));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline void bipolarLoop(const uint32_t* words, const float* scale, float* out, uint32_t n)
{
    constexpr uint32_t w = lanes::width;
    uint32_t k = 0;
    // Whole vectors loaded before the store, so out may be scale.
    for (; k + w <= n; k += w) {
        Words word;
        lanes::Floats gain;
        std::memcpy(&word, words + k, sizeof word);
        std::memcpy(&gain, scale + k, sizeof gain);
        const lanes::Floats unit = __builtin_convertvector((lanes::Ints)(word >> 8), lanes::Floats);
        const lanes::Floats value = (unit * 0x1p-23f - 1.0f) * gain;
        std::memcpy(out + k, &value, sizeof value);
    }
    for (; k < n; ++k)
        out[k] = bipolarOf(words[k]) * scale[k];
}
#pragma GCC diagnostic pop

// The steps stay one after another (each needs the last state), in
// registers; only the conversion of their words runs in vectors.
[[gnu::always_inline]] inline void fillLoop(uint32_t* state, float* out, const float* scale, uint32_t n)
{
    constexpr uint32_t chunk = 64;
    uint32_t words[chunk];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    while (n > 0) {
        const uint32_t m = n < chunk ? n : chunk;
        if (m == chunk) {
#pragma GCC unroll 8
            for (uint32_t k = 0; k < chunk; ++k)
                words[k] = Random::BlockFill::step(a, b, c, d);
        } else {
            for (uint32_t k = 0; k < m; ++k)
                words[k] = Random::BlockFill::step(a, b, c, d);
        }
        bipolarLoop(words, scale, out, m);
        out += m;
        scale += m;
        n -= m;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

void convertPlain(const uint32_t* words, const float* scale, float* out, uint32_t n)
{
    bipolarLoop(words, scale, out, n);
}
void fillPlain(uint32_t* state, float* out, const float* scale, uint32_t n) { fillLoop(state, out, scale, n); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void convertAvx2(const uint32_t* words, const float* scale, float* out, uint32_t n)
{
    bipolarLoop(words, scale, out, n);
}
__attribute__((target("avx2"))) void fillAvx2(uint32_t* state, float* out, const float* scale, uint32_t n)
{
    fillLoop(state, out, scale, n);
}
bool wideAvailable() { return lanes::bestLaneTarget() != lanes::LaneTarget::plain; }
#else
void convertAvx2(const uint32_t* words, const float* scale, float* out, uint32_t n)
{
    bipolarLoop(words, scale, out, n);
}
void fillAvx2(uint32_t* state, float* out, const float* scale, uint32_t n) { fillLoop(state, out, scale, n); }
bool wideAvailable() { return false; }
#endif

struct Kernels {
    void (*convert)(const uint32_t*, const float*, float*, uint32_t);
    void (*fill)(uint32_t*, float*, const float*, uint32_t);
};
constexpr Kernels plainKernels{convertPlain, fillPlain};
constexpr Kernels wideKernels{convertAvx2, fillAvx2};
// The plain pair until the library's initialisers run, so a fill made
// earlier (by another library's initialiser) still has a kernel.
constinit Kernels kernels = plainKernels;
[[maybe_unused]] const bool kernelsChosen = (kernels = wideAvailable() ? wideKernels : plainKernels, true);

}  // namespace

void Random::bipolarOfWords(const uint32_t* words, const float* scale, float* out, uint32_t n) noexcept
{
    kernels.convert(words, scale, out, n);
}

bool Random::useWideBlocks(bool wide) noexcept
{
    const bool was = kernels.fill == fillAvx2;
    kernels = wide && wideAvailable() ? wideKernels : plainKernels;
    return was;
}

void Random::bipolarBlock(float* out, const float* scale, uint32_t n) noexcept { kernels.fill(s_, out, scale, n); }

uint64_t Random::freshSeed() noexcept
{
    static const uint64_t base =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    static std::atomic<uint64_t> counter{0};
    uint64_t state = base + counter.fetch_add(1, std::memory_order_relaxed) * 0x632be59bd9b4e019ull;
    return splitMix64(state);
}

void Random::reseed(uint64_t seed) noexcept
{
    uint64_t state = seed;
    const uint64_t a = splitMix64(state), b = splitMix64(state);
    s_[0] = static_cast<uint32_t>(a);
    s_[1] = static_cast<uint32_t>(a >> 32);
    s_[2] = static_cast<uint32_t>(b);
    s_[3] = static_cast<uint32_t>(b >> 32);
    if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0)
        s_[0] = 1;  // the all-zero state would repeat 0 for ever
}

}  // namespace taviro
