#pragma once
// The one random number generator of modules that need noise or chance.
// Each module owns its own generator, so the audio thread never takes the
// lock that the C library's rand() holds, and two modules never share a
// stream. xoshiro128+ (32-bit words, period 2^128 - 1) seeded through
// SplitMix64; fast enough for a value per sample, not for cryptography.
#include <cstdint>

namespace taviro {

class Random {
public:
    // A seed that differs from every earlier one in this process (an atomic
    // counter mixed with the clock at first use). Any thread.
    static uint64_t freshSeed() noexcept;

    Random() noexcept : Random(freshSeed()) {}
    explicit Random(uint64_t seed) noexcept { reseed(seed); }

    // The same seed always gives the same sequence. Not thread-safe: one
    // owner thread at a time.
    void reseed(uint64_t seed) noexcept;

    // Audio thread or any owner thread; no allocation, no lock.
    uint32_t nextU32() noexcept { return BlockFill::step(s_[0], s_[1], s_[2], s_[3]); }
    // Uniform in [0, 1).
    double nextUnit() noexcept { return (nextU32() >> 8) * (1.0 / 16777216.0); }
    // Uniform in [-1, 1).
    float nextBipolar() noexcept { return static_cast<float>(nextUnit() * 2.0 - 1.0); }
    // The next n values of nextBipolar(), in order and with the same bits,
    // each times scale[k], into out[k]. out may be scale itself, or must
    // not overlap it. Blocks of any size, including 0; owner thread.
    void bipolarBlock(float* out, const float* scale, uint32_t n) noexcept;

    // The block's conversion of drawn words (words[k] >> 8 in [-1, 1),
    // times scale[k]); for tests against nextBipolar's arithmetic.
    static void bipolarOfWords(const uint32_t* words, const float* scale, float* out, uint32_t n) noexcept;
    // The block conversion eight words at a time with AVX2, where the
    // processor has it, or the plain x86-64 one; returns the previous choice. Chosen
    // at load; tests compare the two. Not while a block is converted.
    static bool useWideBlocks(bool wide) noexcept;
    // Uniform in [0, n); 0 when n is 0.
    uint32_t below(uint32_t n) noexcept
    {
        return static_cast<uint32_t>((static_cast<uint64_t>(nextU32()) * n) >> 32);
    }

    // The generator's step, shared with the block fill (which keeps the
    // state in registers).
    struct BlockFill {
        // One xoshiro128+ step of the state (a, b, c, d); returns the word drawn.
        [[gnu::always_inline]] static uint32_t step(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) noexcept;
    };

private:
    uint32_t s_[4];
};

[[gnu::always_inline]] inline uint32_t Random::BlockFill::step(uint32_t& a, uint32_t& b, uint32_t& c,
                                                              uint32_t& d) noexcept
{
    const uint32_t result = a + d;
    const uint32_t t = b << 9;
    c ^= a;
    d ^= b;
    b ^= c;
    a ^= d;
    c ^= t;
    d = (d << 11) | (d >> 21);
    return result;
}

}  // namespace taviro
