#pragma once
// Fixed-width SIMD lanes through the compiler's vector types: the same
// source lowers to whatever the function's target has (four SSE2 registers,
// two AVX ones or one AVX-512 one for eight doubles), so a kernel is built
// for several instruction sets and picks one at run time; the plain x86-64
// build is always there. Element-wise IEEE arithmetic only: a lane computes the
// same bits as the scalar code written in the same order (kernels are built
// without floating-point contraction, and no target here has FMA).
#include <cfloat>
#include <cstdint>
#include <cstring>

// The helpers are always inlined into kernels of one target, so the ABI
// of vector arguments never matters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace taviro::lanes {

constexpr uint32_t width = 8;

typedef double Doubles __attribute__((vector_size(width * sizeof(double))));
typedef float Floats __attribute__((vector_size(width * sizeof(float))));
typedef int32_t Ints __attribute__((vector_size(width * sizeof(int32_t))));
typedef int64_t Longs __attribute__((vector_size(width * sizeof(int64_t))));

// Half a lane set: one AVX register of doubles. Kernels work their
// recursions on halves, which keeps the state of eight lanes in registers.
constexpr uint32_t half = width / 2;
typedef double Doubles4 __attribute__((vector_size(half * sizeof(double))));
typedef float Floats4 __attribute__((vector_size(half * sizeof(float))));
typedef int32_t Ints4 __attribute__((vector_size(half * sizeof(int32_t))));

// The instruction sets a kernel is built for. The choice is made once,
// while the library loads, from the processor's own report; not through an
// ifunc resolver, which runs before a sanitizer's runtime is up and crashes
// the program there. A build with MODLET_LANES_PLAIN_ONLY has the plain
// x86-64 code alone (to check the path every machine can take).
enum class LaneTarget { plain, avx2, avx512 };

inline LaneTarget bestLaneTarget()
{
#ifdef MODLET_LANES_PLAIN_ONLY
    return LaneTarget::plain;
#else
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return LaneTarget::avx512;
    if (__builtin_cpu_supports("avx2"))
        return LaneTarget::avx2;
    return LaneTarget::plain;
#endif
}

// One register of floats of either width (Floats4 or Floats) from p.
template <class V>
[[gnu::always_inline]] inline V loadFloats(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline Doubles loadDoubles(const double* p)
{
    Doubles v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeDoubles(double* p, Doubles v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Doubles splat(double x) { return Doubles{} + x; }

// flushDenormal of each lane: magnitudes below FLT_MIN become +0.
[[gnu::always_inline]] inline Floats flushDenormals(Floats x)
{
    const Floats magnitude = (Floats)((Ints)x & 0x7FFFFFFF);
    return magnitude < FLT_MIN ? Floats{} : x;
}

[[gnu::always_inline]] inline Doubles4 loadDoubles4(const double* p)
{
    Doubles4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeDoubles4(double* p, Doubles4 v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Floats4 flushDenormals(Floats4 x)
{
    const Floats4 magnitude = (Floats4)((Ints4)x & 0x7FFFFFFF);
    return magnitude < FLT_MIN ? Floats4{} : x;
}

// Lanes that are not finite become 0, as sanitized(x, 0) does one value.
[[gnu::always_inline]] inline Floats4 finiteOrZero(Floats4 x) { return x - x == Floats4{} ? x : Floats4{}; }

}  // namespace taviro::lanes

#pragma GCC diagnostic pop
