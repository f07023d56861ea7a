#include "modules/generators/ToneGenerator.h"

#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/Sanitize.h"
#include "base/Translate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <sstream>

#include "base/Lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace taviro {
namespace {

constexpr double tableLength = basicWaveTableLength;
// Points of the steady loop's phase chain kept at a time.
constexpr uint32_t steadyChunk = 64;
// From a point of a crossfade's lower row to the same point of its upper one.
constexpr size_t upperRowOffset = bandLimitedStride;

// Voice index by band-limited wave: 0 square, 1 sawtooth, 2 triangle.
constexpr double initialPhase[bandLimitedWaveCount] = {0.0, 0.0, 0.75};
constexpr double crossfadeGains[bandLimitedWaveCount] = {1.0599058803578243, 1.0705491917353602, 0.8120640231275834};
constexpr double singleRowGains[bandLimitedWaveCount] = {1.0, 1.0, 0.8120640231275834};

// The reset input is on at exactly 1.0; a value that is not a number counts.
inline bool isReset(float r) { return !(r < 1.0f) && !(r > 1.0f); }

// x - trunc(x) when that lies in [0, 1), else 0.
inline double fractionOrZero(double x)
{
    const double f = x - std::trunc(x);
    return f >= 0.0 && f < 1.0 ? f : 0.0;
}

// The plain table's phase after a step, wrapped by the general rule: a
// phase from [512, 1024) comes back by the subtraction fmod would make,
// exactly. Non-negative doubles order as their bits do and negative ones
// lie above them all, so the usual case is one compare.
inline double plainWrap(double u)
{
    if (std::bit_cast<uint64_t>(u) < std::bit_cast<uint64_t>(tableLength)) [[likely]]
        return u;
    if (u >= tableLength && u < 2.0 * tableLength)
        return u - tableLength;
    return wrapInto(u, tableLength);
}

// Whole-block checks that pick the steady loops below; written without
// early exits so that they vectorise.
inline bool anyReset(const float* r, uint32_t n)
{
    uint32_t any = 0;
    for (uint32_t k = 0; k < n; ++k)
        any |= static_cast<uint32_t>(!(r[k] < 1.0f)) & static_cast<uint32_t>(!(r[k] > 1.0f));
    return any != 0;
}

inline bool allZero(const float* x, uint32_t n)
{
    uint32_t any = 0;
    for (uint32_t k = 0; k < n; ++k)
        any |= static_cast<uint32_t>(x[k] != 0.0f);
    return any == 0;
}

// Every sample equal to the first (false for a first sample that is not a number).
inline bool allEqual(const float* x, uint32_t n)
{
    uint32_t any = 0;
    const float first = x[0];
    for (uint32_t k = 0; k < n; ++k)
        any |= static_cast<uint32_t>(x[k] != first);
    return any == 0;
}

// The band-limited block's checks in one pass over its four inputs; an
// unconnected reset or offset input reads the shared silent block, which
// can be neither, so the usual block checks two inputs only.
struct BlockShape {
    bool silent;  // every amplitude zero
    bool steady;  // one frequency, no zero amplitude, no reset, no offset
};

template <bool resetOrOffset>
[[gnu::always_inline]] inline BlockShape blockShape(const float* frequency, const float* amplitude, const float* reset, const float* offset,
                             uint32_t n)
{
    if (n == 0)
        return {true, false};
    uint32_t sounding = 0, changing = 0;
    const float first = frequency[0];
    for (uint32_t k = 0; k < n; ++k) {
        sounding |= static_cast<uint32_t>(amplitude[k] != 0.0f);
        changing |= static_cast<uint32_t>(frequency[k] != first) | static_cast<uint32_t>(amplitude[k] == 0.0f);
        if constexpr (resetOrOffset)
            changing |= (static_cast<uint32_t>(!(reset[k] < 1.0f)) & static_cast<uint32_t>(!(reset[k] > 1.0f))) |
                        static_cast<uint32_t>(offset[k] != 0.0f);
    }
    return {sounding == 0, changing == 0};
}

#if defined(__x86_64__)
// The same checks eight samples a step where the processor has AVX2, the
// compare masks kept as they are and looked at once: the compiler's own
// vector loop turned each into a 0/1 word first. Each compare has the
// scalar one's answer for a value that is not a number.
template <bool resetOrOffset>
__attribute__((target("avx2"), always_inline)) inline void shapeMasks(const float* frequency, const float* amplitude,
                                                                     const float* reset, const float* offset,
                                                                     uint32_t whole, __m256& silent, __m256& changing)
{
    const __m256 first = _mm256_set1_ps(frequency[0]);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    // One amplitude compare serves both answers: "not sounding" (a != 0
    // false, unordered true) is exactly "a == 0" (ordered), so the block is
    // silent where every lane of every step compared equal.
#pragma GCC unroll 8
    for (uint32_t k = 0; k < whole; k += 8) {
        // Every compare here is symmetric: the loaded operand second,
        // where the instruction can read it from memory.
        const __m256 atZero = _mm256_cmp_ps(zero, _mm256_loadu_ps(amplitude + k), _CMP_EQ_OQ);
        silent = _mm256_and_ps(silent, atZero);
        __m256 c = _mm256_or_ps(_mm256_cmp_ps(first, _mm256_loadu_ps(frequency + k), _CMP_NEQ_UQ), atZero);
        if constexpr (resetOrOffset)
            c = _mm256_or_ps(c, _mm256_or_ps(_mm256_cmp_ps(one, _mm256_loadu_ps(reset + k), _CMP_EQ_UQ),
                                             _mm256_cmp_ps(zero, _mm256_loadu_ps(offset + k), _CMP_NEQ_UQ)));
        changing = _mm256_or_ps(changing, c);
    }
}

// The last samples of a block that is no multiple of eight, against the
// block's first frequency; out of line, so that the usual block's check
// keeps no registers of its own to save.
template <bool resetOrOffset>
[[gnu::noinline]] BlockShape shapeTail(BlockShape shape, const float* frequency, const float* amplitude,
                                       const float* reset, const float* offset, uint32_t from, uint32_t n)
{
    const float f0 = frequency[0];
    uint32_t s = 0, c = 0;
    for (uint32_t k = from; k < n; ++k) {
        s |= static_cast<uint32_t>(amplitude[k] != 0.0f);
        c |= static_cast<uint32_t>(frequency[k] != f0) | static_cast<uint32_t>(amplitude[k] == 0.0f);
        if constexpr (resetOrOffset)
            c |= (static_cast<uint32_t>(!(reset[k] < 1.0f)) & static_cast<uint32_t>(!(reset[k] > 1.0f))) |
                 static_cast<uint32_t>(offset[k] != 0.0f);
    }
    shape.silent = shape.silent && s == 0;
    shape.steady = shape.steady && c == 0;
    return shape;
}

template <bool resetOrOffset>
__attribute__((target("avx2"))) BlockShape blockShapeAvx2(const float* frequency, const float* amplitude,
                                                          const float* reset, const float* offset, uint32_t n)
{
    if (n == 0)
        return {true, false};
    const uint32_t whole = n & ~7u;
    __m256 silent = _mm256_castsi256_ps(_mm256_set1_epi32(-1)), changing = _mm256_setzero_ps();
    // The usual block size, with its loop unrolled.
    if (whole == 64)
        shapeMasks<resetOrOffset>(frequency, amplitude, reset, offset, 64, silent, changing);
    else
        shapeMasks<resetOrOffset>(frequency, amplitude, reset, offset, whole, silent, changing);
    const BlockShape shape{_mm256_movemask_ps(silent) == 0xff, _mm256_movemask_ps(changing) == 0};
    return whole < n ? shapeTail<resetOrOffset>(shape, frequency, amplitude, reset, offset, whole, n) : shape;
}
#endif

// How the steady loop reads its rows: one row or two, where they lie in
// the shared table. Each gives the same points to the same arithmetic.
#if defined(__SSE2__)
inline __m128d twoPoints(const double* row, int32_t j0, int32_t j1)
{
    return _mm_loadh_pd(_mm_load_sd(row + j0), row + j1);
}
#endif

#if defined(__x86_64__)
// The value o doubles after the byte offset at from row.
inline const double* atBytes(const double* row, int64_t at, int64_t o)
{
    return reinterpret_cast<const double*>(reinterpret_cast<const char*>(row) + at) + o;
}

// The pair of neighbouring values at lo in the low half, the pair at hi
// in the high half.
__attribute__((target("avx2"), always_inline)) inline __m256d twoPairs(const double* lo, const double* hi)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
}

// The pairs at p0 to p3 taken apart: the first values of the pairs in x,
// the second in y, in order.
__attribute__((target("avx2"), always_inline)) inline void fourPairs(const double* p0, const double* p1,
                                                                     const double* p2, const double* p3, __m256d& x,
                                                                     __m256d& y)
{
    const __m256d p02 = twoPairs(p0, p2), p13 = twoPairs(p1, p3);
    x = _mm256_unpacklo_pd(p02, p13);
    y = _mm256_unpackhi_pd(p02, p13);
}

// Four pairs of neighbouring values, the one o doubles past the byte
// offset at and the one after, for the four offsets at.
__attribute__((target("avx2"), always_inline)) inline void quadPairs(const double* row, const int64_t* at, int64_t o,
                                                                     __m256d& x, __m256d& y)
{
    fourPairs(atBytes(row, at[0], o), atBytes(row, at[1], o), atBytes(row, at[2], o), atBytes(row, at[3], o), x, y);
}
#endif

// One row (b unused) or two rows apart; guarded: rows of a table whose
// point j + 1 follows point j also at the end of the cycle.
template <bool two, bool guarded = false>
struct RowsApart {
    static constexpr bool twoRows = two;
    const double* a;
    const double* b;
    void fetch(int32_t j) const
    {
        __builtin_prefetch(a + j);
        if constexpr (two)
            __builtin_prefetch(b + j);
    }
    // The values at j and the steps from them to the next point j2.
    double lower(int32_t j) const { return a[j]; }
    double upper(int32_t j) const { return b[j]; }
    double lowerStep(int32_t j, int32_t j2) const { return a[j2] - a[j]; }
    double upperStep(int32_t j, int32_t j2) const { return b[j2] - b[j]; }
#if defined(__SSE2__)
    void load(int32_t j0, int32_t j1, int32_t i0, int32_t i1, __m128d& a0, __m128d& da, __m128d& b0,
              __m128d& db) const
    {
        a0 = twoPoints(a, j0, j1);
        da = _mm_sub_pd(twoPoints(a, i0, i1), a0);
        if constexpr (two) {
            b0 = twoPoints(b, j0, j1);
            db = _mm_sub_pd(twoPoints(b, i0, i1), b0);
        }
    }
#endif
#if defined(__x86_64__)
    // Points j and j + 1 lie next to each other unless j is the row's last
    // and the row has no guard.
    static constexpr bool quadsWrap = !guarded;
    // Bytes from one point to the next.
    static constexpr int64_t stride = sizeof(double);
    void fetchAt(int64_t at) const
    {
        __builtin_prefetch(atBytes(a, at, 0));
        if constexpr (two)
            __builtin_prefetch(atBytes(b, at, 0));
    }
    __attribute__((target("avx2"))) void load4(const int64_t* at, __m256d& a0, __m256d& da, __m256d& b0,
                                               __m256d& db) const
    {
        __m256d a1, b1;
        quadPairs(a, at, 0, a0, a1);
        da = _mm256_sub_pd(a1, a0);
        if constexpr (two) {
            quadPairs(b, at, 0, b0, b1);
            db = _mm256_sub_pd(b1, b0);
        }
    }
#endif
};

// Up to one chunk of the phase chain, in table points: each point and its
// index are kept, off the chain's path, and the table lines they will
// read are asked for; the reading loop takes the fractions two at a time.
// The wrap is a branch, taken once a cycle of the wave, rather than a
// select on the chain: the chain is then one addition per point instead
// of an addition, a subtraction and a blend.
template <typename Rows>
inline void phaseChunk(double& p, double step, uint32_t m, int32_t* index, double* point, const Rows& rows)
{
    constexpr double length = bandLimitedLength;
    double x = p;
    uint32_t k = 0;
    while (k < m) {
        for (; k < m; ++k) {
            const double u = x + step;
            const int32_t j = static_cast<int32_t>(x);
            index[k] = j;
            point[k] = x;
            rows.fetch(j);
            if (!(u < length)) {
                x = u - length;
                ++k;
                break;
            }
            x = u;
        }
    }
    p = x;
}

// One point of the steady loop, the reference for the wider loops.
template <typename Rows>
inline float steadyPoint(const Rows& rows, int32_t j, double x, double lowerWeight, double upperWeight, float amp)
{
    constexpr int32_t mask = bandLimitedLength - 1;
    const int32_t j2 = (j + 1) & mask;
    const double t = x - j;
    const double lower = rows.lower(j) + rows.lowerStep(j, j2) * t;
    double w = lower * lowerWeight;
    if constexpr (Rows::twoRows)
        w = lower * lowerWeight + (rows.upper(j) + rows.upperStep(j, j2) * t) * upperWeight;
    return static_cast<float>(w * amp);
}

#if defined(__x86_64__)
// The AVX2 loops (steady points, block checks) where the processor has it.
bool wideSteadyLoop = lanes::bestLaneTarget() != lanes::LaneTarget::plain;

// Up to one chunk, four points at a time in AVX registers with the
// operations of one point in its order (no FMA in this target). Its phase
// chain keeps each point and where its values lie in the rows (the index
// as a byte offset, one value for both the fetch and the loads); the index
// itself is had again from the point, four at a time.
template <typename Rows>
__attribute__((target("avx2"))) void steadyQuads(const Rows rows, double& p, double step, double lowerWeight,
                                                double upperWeight, const float* amp, float* o, uint32_t m)
{
    constexpr double length = bandLimitedLength;
    constexpr int32_t mask = bandLimitedLength - 1;
    alignas(32) int64_t at[steadyChunk];
    alignas(32) double point[steadyChunk];
    double x = p;
    // The sum in place: a second register for it costs the chain a copy.
#pragma GCC unroll 4
    for (uint32_t k = 0; k < m; ++k) {
        const int64_t a = static_cast<int64_t>(x) * Rows::stride;
        point[k] = x;
        at[k] = a;
        rows.fetchAt(a);
        x += step;
        if (!(x < length)) [[unlikely]]
            x -= length;
    }
    p = x;
    const __m256d lw = _mm256_set1_pd(lowerWeight);
    const __m256d uw = _mm256_set1_pd(upperWeight);
    const uint32_t quads = m & ~3u;
#pragma GCC unroll 2
    for (uint32_t k = 0; k < quads; k += 4) {
        const __m256d x4 = _mm256_load_pd(point + k);
        const __m128i j = _mm256_cvttpd_epi32(x4);
        if constexpr (Rows::quadsWrap)
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(j, _mm_set1_epi32(mask))) != 0) [[unlikely]] {
                for (uint32_t i = k; i < k + 4; ++i)
                    o[i] = steadyPoint(rows, static_cast<int32_t>(point[i]), point[i], lowerWeight, upperWeight,
                                       amp[i]);
                continue;
            }
        const __m256d t = _mm256_sub_pd(x4, _mm256_cvtepi32_pd(j));
        __m256d a0, da, b0, db;
        rows.load4(at + k, a0, da, b0, db);
        const __m256d lower = _mm256_add_pd(a0, _mm256_mul_pd(da, t));
        __m256d w = _mm256_mul_pd(lower, lw);
        if constexpr (Rows::twoRows) {
            const __m256d upper = _mm256_add_pd(b0, _mm256_mul_pd(db, t));
            w = _mm256_add_pd(w, _mm256_mul_pd(upper, uw));
        }
        const __m256d g = _mm256_cvtps_pd(_mm_loadu_ps(amp + k));
        _mm_storeu_ps(o + k, _mm256_cvtpd_ps(_mm256_mul_pd(w, g)));
    }
    for (uint32_t k = quads; k < m; ++k)
        o[k] = steadyPoint(rows, static_cast<int32_t>(point[k]), point[k], lowerWeight, upperWeight, amp[k]);
}
#endif

// One or two rows read at a steadily advancing phase in [0, 1) (u < 2 as
// the increment is below 1). The table length is a power of two, so the
// phase is kept in table points: scaling by it is exact and every sum
// rounds as it does in cycles; the next point wraps by a mask. Out of
// line: its scratch would otherwise weigh on the block's dispatch.
template <typename Rows>
[[gnu::noinline]] void steadyRows(const Rows rows, double lowerWeight, double upperWeight, double increment, double& phase,
                       const float* amplitude, float* out, uint32_t n)
{
    static_assert((bandLimitedLength & (bandLimitedLength - 1)) == 0);
    constexpr double length = bandLimitedLength;
    constexpr int32_t mask = bandLimitedLength - 1;
    constexpr uint32_t chunk = steadyChunk;
    const double step = increment * length;
    double p = phase * length;
    // The phase chain runs first and asks for the table lines it will
    // read: a row is 32 KB, so with many voices the points come from far
    // caches, and the reads of the second loop no longer wait one by one.
    alignas(16) int32_t index[chunk];
    alignas(16) double point[chunk];
    for (uint32_t start = 0; start < n; start += chunk) {
        const uint32_t m = n - start < chunk ? n - start : chunk;
        const float* amp = amplitude + start;
        float* o = out + start;
#if defined(__x86_64__)
        if (wideSteadyLoop) {
            steadyQuads(rows, p, step, lowerWeight, upperWeight, amp, o, m);
            continue;
        }
#endif
        phaseChunk(p, step, m, index, point, rows);
        uint32_t k = 0;
#if defined(__SSE2__)
        // Two points at a time, with the same operations in the same order
        // as the scalar tail (packed IEEE arithmetic rounds as scalar
        // does); the indices come from memory into general registers, as
        // the compiler's own vector loop moved them through the stack.
        const __m128d lw = _mm_set1_pd(lowerWeight);
        const __m128d uw = _mm_set1_pd(upperWeight);
        for (; k + 2 <= m; k += 2) {
            const int32_t j0 = index[k], j1 = index[k + 1];
            const int32_t i0 = (j0 + 1) & mask, i1 = (j1 + 1) & mask;
            const __m128d t = _mm_sub_pd(_mm_load_pd(point + k),
                                         _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(index + k))));
            __m128d a0, da, b0, db;
            rows.load(j0, j1, i0, i1, a0, da, b0, db);
            const __m128d lower = _mm_add_pd(a0, _mm_mul_pd(da, t));
            __m128d w = _mm_mul_pd(lower, lw);
            if constexpr (Rows::twoRows) {
                const __m128d upper = _mm_add_pd(b0, _mm_mul_pd(db, t));
                w = _mm_add_pd(w, _mm_mul_pd(upper, uw));
            }
            const __m128d g = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(amp + k))));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + k), _mm_castps_si128(_mm_cvtpd_ps(_mm_mul_pd(w, g))));
        }
#endif
        for (; k < m; ++k)
            o[k] = steadyPoint(rows, index[k], point[k], lowerWeight, upperWeight, amp[k]);
    }
    phase = p * (1.0 / length);
}

// Steady blocks of two rows for several oscillators at once, one per
// lane: each lane's phase chain and interpolation are the per-voice loop's
// operations in its order, so its samples are the same. The chains of
// eight voices advance in one addition, and their table reads do not wait
// on each other. The wrap is a branch taken when any lane wraps (once in
// some dozens of samples) and then a subtraction in the lanes that do: a
// select on every sample would put a compare and a blend on the chains.
struct ToneLaneBlock {
    static constexpr uint32_t lanes = 8;
    uint32_t active;  // lanes in use, from lane 0
    uint32_t n;       // a multiple of eight
    const double* rows[lanes];  // lower rows, each upper row a stride after (unused lanes: lane 0's)
    double x[lanes], step[lanes], lowerWeight[lanes], upperWeight[lanes];  // in table points
    const float* amplitude[lanes];
    float* out[lanes];
};

// Steady plain blocks of several oscillators at once, one per lane, with
// the per-voice loop's operations in its order: the phase chains of eight
// voices advance in one addition and then their reads go together. The
// wrap is a branch taken when any lane leaves [0, 512), and then each such
// lane wraps as the per-voice chain does.
struct PlainLaneBlock {
    static constexpr uint32_t lanes = ToneLaneBlock::lanes;
    uint32_t active;  // lanes in use, from lane 0
    uint32_t n;       // a multiple of eight
    const WaveTableEntry* table[lanes];  // unused lanes: lane 0's
    double x[lanes], step[lanes];        // in table points
    const float* amplitude[lanes];
    float* out[lanes];
};

#if defined(__x86_64__) && !defined(MODLET_LANES_PLAIN_ONLY)
// Eight rows of eight floats turned into eight columns.
__attribute__((target("avx2"), always_inline)) inline void transposeEight(__m256& r0, __m256& r1, __m256& r2,
                                                                          __m256& r3, __m256& r4, __m256& r5,
                                                                          __m256& r6, __m256& r7)
{
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r0 = _mm256_permute2f128_ps(s0, s4, 0x20);
    r1 = _mm256_permute2f128_ps(s1, s5, 0x20);
    r2 = _mm256_permute2f128_ps(s2, s6, 0x20);
    r3 = _mm256_permute2f128_ps(s3, s7, 0x20);
    r4 = _mm256_permute2f128_ps(s0, s4, 0x31);
    r5 = _mm256_permute2f128_ps(s1, s5, 0x31);
    r6 = _mm256_permute2f128_ps(s2, s6, 0x31);
    r7 = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The amplitudes of m samples from start, lane by lane, as eight floats a
// sample (m a multiple of eight).
__attribute__((target("avx2"), always_inline)) inline void lanesIn(const float* const* from, uint32_t start,
                                                                   uint32_t m, float* to)
{
    for (uint32_t k = 0; k < m; k += 8) {
        __m256 r0 = _mm256_loadu_ps(from[0] + start + k), r1 = _mm256_loadu_ps(from[1] + start + k);
        __m256 r2 = _mm256_loadu_ps(from[2] + start + k), r3 = _mm256_loadu_ps(from[3] + start + k);
        __m256 r4 = _mm256_loadu_ps(from[4] + start + k), r5 = _mm256_loadu_ps(from[5] + start + k);
        __m256 r6 = _mm256_loadu_ps(from[6] + start + k), r7 = _mm256_loadu_ps(from[7] + start + k);
        transposeEight(r0, r1, r2, r3, r4, r5, r6, r7);
        float* t = to + 8 * k;
        _mm256_store_ps(t, r0), _mm256_store_ps(t + 8, r1), _mm256_store_ps(t + 16, r2), _mm256_store_ps(t + 24, r3);
        _mm256_store_ps(t + 32, r4), _mm256_store_ps(t + 40, r5), _mm256_store_ps(t + 48, r6);
        _mm256_store_ps(t + 56, r7);
    }
}

// The samples back to the lanes' outputs; lanes not in use are dropped.
__attribute__((target("avx2"), always_inline)) inline void lanesOut(const float* from, uint32_t m, uint32_t active,
                                                                    float* const* to, uint32_t start)
{
    for (uint32_t k = 0; k < m; k += 8) {
        const float* f = from + 8 * k;
        __m256 r[8] = {_mm256_load_ps(f),      _mm256_load_ps(f + 8),  _mm256_load_ps(f + 16), _mm256_load_ps(f + 24),
                       _mm256_load_ps(f + 32), _mm256_load_ps(f + 40), _mm256_load_ps(f + 48), _mm256_load_ps(f + 56)};
        transposeEight(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
        for (uint32_t l = 0; l < active; ++l)
            _mm256_storeu_ps(to[l] + start + k, r[l]);
    }
}

// Whether every lane's amplitude holds one value over m samples from
// start (a held note's envelope); first gets each lane's value. Such a
// chunk needs no transposed amplitudes: the same value in every sample of
// a lane is the same factor (and no lane here has a zero, of either sign).
__attribute__((target("avx2"), always_inline)) inline __m256 laneChanges(const float* a, uint32_t m, __m256 changing)
{
    const __m256 f = _mm256_set1_ps(a[0]);
#pragma GCC unroll 8
    for (uint32_t k = 0; k < m; k += 8)
        changing = _mm256_or_ps(changing, _mm256_cmp_ps(f, _mm256_loadu_ps(a + k), _CMP_NEQ_UQ));
    return changing;
}

__attribute__((target("avx2"), always_inline)) inline bool lanesHeld(const float* const* from, uint32_t start,
                                                                     uint32_t m, float* first)
{
    __m256 changing = _mm256_setzero_ps();
    for (uint32_t l = 0; l < ToneLaneBlock::lanes; ++l) {
        const float* a = from[l] + start;
        first[l] = a[0];
        // The usual chunk, with its loop unrolled.
        changing = m == steadyChunk ? laneChanges(a, steadyChunk, changing) : laneChanges(a, m, changing);
    }
    return _mm256_movemask_ps(changing) == 0;
}

// A point's byte offset in a row, as a shift of its index.
constexpr int pointShift = 3;
static_assert(sizeof(double) == 1 << pointShift);

// The values at p[0] to p[3] and those after them: the first in x, the
// second in y; four lanes in lane order.
__attribute__((target("avx2"), always_inline)) inline void lanePairs(const double* const* p, size_t o, __m256d& x,
                                                                     __m256d& y)
{
    fourPairs(p[0] + o, p[1] + o, p[2] + o, p[3] + o, x, y);
}
// A whole number x below 2^52 plus 2^52 is exact, and its bits are those
// of 2^52 plus x: the index as an integer without a conversion between
// widths (those cross the register's halves and cost more).
constexpr double integerBias = 4503599627370496.0;
constexpr uint64_t integerBiasBits = 0x4330000000000000ull;

// A chunk goes in two passes: the phase chains run first and keep each
// sample's fractions and the addresses of its points, the reads and the
// interpolation come after, off the chains' path. The reads of a sample's
// eight lanes are independent, and those of the next samples are already
// in flight: asking for the lines ahead (as the per-voice loop does)
// measured slower, the lanes keep as many misses going by themselves.
struct ToneLaneScratch {
    static constexpr uint32_t chunk = steadyChunk;
    alignas(64) double t[ToneLaneBlock::lanes * chunk];
    alignas(64) const double* at[ToneLaneBlock::lanes * chunk];
    alignas(64) float amp[ToneLaneBlock::lanes * chunk];
    alignas(64) float out[ToneLaneBlock::lanes * chunk];
};

// The reads and the interpolation of a chunk, eight lanes as two sets of
// four; held: the amplitudes are each lane's first value.
template <bool held>
__attribute__((target("avx2"), always_inline)) inline void readLanesAvx2(ToneLaneScratch& s, const float* first,
                                                                         uint32_t m, __m256d lw0, __m256d lw1,
                                                                         __m256d uw0, __m256d uw1)
{
    const double* const* const at = s.at;
    const double* const fraction = s.t;
    const __m256d h0 = _mm256_cvtps_pd(_mm_load_ps(first)), h1 = _mm256_cvtps_pd(_mm_load_ps(first + 4));
    for (uint32_t k = 0; k < m; ++k) {
        const double* const* p = at + 8 * k;
        // The steps to the next points are the subtractions the per-voice
        // loop makes.
        __m256d a0, a1, b0, b1;
        lanePairs(p, 0, a0, a1);
        lanePairs(p, upperRowOffset, b0, b1);
        const __m256d t0 = _mm256_load_pd(fraction + 8 * k);
        __m256d w0 = _mm256_mul_pd(_mm256_add_pd(a0, _mm256_mul_pd(_mm256_sub_pd(a1, a0), t0)), lw0);
        w0 = _mm256_add_pd(w0, _mm256_mul_pd(_mm256_add_pd(b0, _mm256_mul_pd(_mm256_sub_pd(b1, b0), t0)), uw0));
        lanePairs(p + 4, 0, a0, a1);
        lanePairs(p + 4, upperRowOffset, b0, b1);
        const __m256d t1 = _mm256_load_pd(fraction + 8 * k + 4);
        __m256d w1 = _mm256_mul_pd(_mm256_add_pd(a0, _mm256_mul_pd(_mm256_sub_pd(a1, a0), t1)), lw1);
        w1 = _mm256_add_pd(w1, _mm256_mul_pd(_mm256_add_pd(b0, _mm256_mul_pd(_mm256_sub_pd(b1, b0), t1)), uw1));
        const __m256d g0 = held ? h0 : _mm256_cvtps_pd(_mm_load_ps(s.amp + 8 * k));
        const __m256d g1 = held ? h1 : _mm256_cvtps_pd(_mm_load_ps(s.amp + 8 * k + 4));
        _mm_store_ps(s.out + 8 * k, _mm256_cvtpd_ps(_mm256_mul_pd(w0, g0)));
        _mm_store_ps(s.out + 8 * k + 4, _mm256_cvtpd_ps(_mm256_mul_pd(w1, g1)));
    }
}

// Eight lanes as two sets of four.
__attribute__((target("avx2"))) void toneLanesAvx2(ToneLaneBlock& b)
{
    constexpr uint32_t chunk = ToneLaneScratch::chunk;
    ToneLaneScratch s;
    const __m256d length = _mm256_set1_pd(bandLimitedLength);
    __m256d x0 = _mm256_loadu_pd(b.x), x1 = _mm256_loadu_pd(b.x + 4);
    const __m256d step0 = _mm256_loadu_pd(b.step), step1 = _mm256_loadu_pd(b.step + 4);
    const __m256d lw0 = _mm256_loadu_pd(b.lowerWeight), lw1 = _mm256_loadu_pd(b.lowerWeight + 4);
    const __m256d uw0 = _mm256_loadu_pd(b.upperWeight), uw1 = _mm256_loadu_pd(b.upperWeight + 4);
    // The rows less the bias's bits, shifted as the index is.
    const __m256i unbias = _mm256_set1_epi64x(static_cast<int64_t>(integerBiasBits << pointShift));
    const __m256i base0 = _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.rows)), unbias);
    const __m256i base1 = _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.rows + 4)), unbias);
    const __m256d bias = _mm256_set1_pd(integerBias);
    double* const fraction = s.t;
    const double** const at = s.at;
    alignas(32) float held[ToneLaneBlock::lanes];
    for (uint32_t start = 0; start < b.n; start += chunk) {
        const uint32_t m = b.n - start < chunk ? b.n - start : chunk;
        for (uint32_t k = 0; k < m; ++k) {
            // The points lie in [0, length): truncation is the index.
            const __m256d j0 = _mm256_round_pd(x0, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256d j1 = _mm256_round_pd(x1, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            _mm256_store_pd(fraction + 8 * k, _mm256_sub_pd(x0, j0));
            _mm256_store_pd(fraction + 8 * k + 4, _mm256_sub_pd(x1, j1));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8 * k),
                               _mm256_add_epi64(base0, _mm256_slli_epi64(
                                                           _mm256_castpd_si256(_mm256_add_pd(j0, bias)), pointShift)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8 * k + 4),
                               _mm256_add_epi64(base1, _mm256_slli_epi64(
                                                           _mm256_castpd_si256(_mm256_add_pd(j1, bias)), pointShift)));
            x0 = _mm256_add_pd(x0, step0);
            x1 = _mm256_add_pd(x1, step1);
            const __m256d wrap0 = _mm256_cmp_pd(x0, length, _CMP_NLT_UQ);
            const __m256d wrap1 = _mm256_cmp_pd(x1, length, _CMP_NLT_UQ);
            if (_mm256_movemask_pd(_mm256_or_pd(wrap0, wrap1)) != 0) [[unlikely]] {
                x0 = _mm256_blendv_pd(x0, _mm256_sub_pd(x0, length), wrap0);
                x1 = _mm256_blendv_pd(x1, _mm256_sub_pd(x1, length), wrap1);
            }
        }
        if (lanesHeld(b.amplitude, start, m, held))
            readLanesAvx2<true>(s, held, m, lw0, lw1, uw0, uw1);
        else {
            lanesIn(b.amplitude, start, m, s.amp);
            readLanesAvx2<false>(s, held, m, lw0, lw1, uw0, uw1);
        }
        lanesOut(s.out, m, b.active, b.out, start);
    }
    _mm256_storeu_pd(b.x, x0);
    _mm256_storeu_pd(b.x + 4, x1);
}

__attribute__((target("avx2"))) void plainLanesAvx2(PlainLaneBlock& b)
{
    constexpr uint32_t chunk = ToneLaneScratch::chunk;
    ToneLaneScratch s;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d length = _mm256_set1_pd(tableLength);
    __m256d x0 = _mm256_loadu_pd(b.x), x1 = _mm256_loadu_pd(b.x + 4);
    const __m256d step0 = _mm256_loadu_pd(b.step), step1 = _mm256_loadu_pd(b.step + 4);
    double* const point = s.t;
    for (uint32_t start = 0; start < b.n; start += chunk) {
        const uint32_t m = b.n - start < chunk ? b.n - start : chunk;
        for (uint32_t k = 0; k < m; ++k) {
            __m256d u0 = _mm256_add_pd(x0, step0), u1 = _mm256_add_pd(x1, step1);
            const __m256d in0 = _mm256_and_pd(_mm256_cmp_pd(u0, zero, _CMP_GE_OQ), _mm256_cmp_pd(u0, length, _CMP_LT_OQ));
            const __m256d in1 = _mm256_and_pd(_mm256_cmp_pd(u1, zero, _CMP_GE_OQ), _mm256_cmp_pd(u1, length, _CMP_LT_OQ));
            double* p = point + 8 * k;
            _mm256_store_pd(p, u0);
            _mm256_store_pd(p + 4, u1);
            if (_mm256_movemask_pd(_mm256_and_pd(in0, in1)) != 0xf) [[unlikely]] {
                for (uint32_t l = 0; l < PlainLaneBlock::lanes; ++l)
                    p[l] = plainWrap(p[l]);
                u0 = _mm256_load_pd(p);
                u1 = _mm256_load_pd(p + 4);
            }
            x0 = u0;
            x1 = u1;
        }
        lanesIn(b.amplitude, start, m, s.amp);
        for (uint32_t k = 0; k < m; ++k)
            for (uint32_t h = 0; h < 8; h += 4) {
                const __m256d x = _mm256_load_pd(point + 8 * k + h);
                const __m128i j = _mm256_cvttpd_epi32(x);
                const auto entry = [&b, h](uint32_t l, int32_t i) {
                    return reinterpret_cast<const double*>(b.table[h + l] + i);
                };
                const __m128 e01 = _mm_castpd_ps(
                    _mm_loadh_pd(_mm_load_sd(entry(0, _mm_cvtsi128_si32(j))), entry(1, _mm_extract_epi32(j, 1))));
                const __m128 e23 = _mm_castpd_ps(
                    _mm_loadh_pd(_mm_load_sd(entry(2, _mm_extract_epi32(j, 2))), entry(3, _mm_extract_epi32(j, 3))));
                const __m256d value = _mm256_cvtps_pd(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0)));
                const __m256d delta = _mm256_cvtps_pd(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1)));
                const __m256d t = _mm256_sub_pd(x, _mm256_cvtepi32_pd(j));
                const __m256d w = _mm256_add_pd(value, _mm256_mul_pd(t, delta));
                const __m256d g = _mm256_cvtps_pd(_mm_load_ps(s.amp + 8 * k + h));
                _mm_store_ps(s.out + 8 * k + h, _mm256_cvtpd_ps(_mm256_mul_pd(w, g)));
            }
        lanesOut(s.out, m, b.active, b.out, start);
    }
    _mm256_storeu_pd(b.x, x0);
    _mm256_storeu_pd(b.x + 4, x1);
}

// GCC's AVX-512 intrinsics start from an "undefined" register it then
// reports as maybe used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The values at p[0] to p[7] and those after them: the first in x, the
// second in y, in lane order (pairs 0 and 1, 2 and 3, ... share a 16-byte
// column, so the unpacks take them apart).
__attribute__((target("avx512f"), always_inline)) inline void lanePairs8(const double* const* p, size_t o, __m512d& x,
                                                                        __m512d& y)
{
    const __m256d p02 = twoPairs(p[0] + o, p[2] + o), p46 = twoPairs(p[4] + o, p[6] + o);
    const __m256d p13 = twoPairs(p[1] + o, p[3] + o), p57 = twoPairs(p[5] + o, p[7] + o);
    const __m512d even = _mm512_insertf64x4(_mm512_castpd256_pd512(p02), p46, 1);
    const __m512d odd = _mm512_insertf64x4(_mm512_castpd256_pd512(p13), p57, 1);
    x = _mm512_unpacklo_pd(even, odd);
    y = _mm512_unpackhi_pd(even, odd);
}

// The reads and the interpolation of a chunk; held: the amplitudes are
// each lane's first value.
template <bool held>
__attribute__((target("avx512f"), always_inline)) inline void readLanesAvx512(ToneLaneScratch& s, const float* first,
                                                                             uint32_t m, __m512d lw, __m512d uw)
{
    const double* const* const at = s.at;
    const double* const fraction = s.t;
    const __m512d h = _mm512_cvtps_pd(_mm256_load_ps(first));
    for (uint32_t k = 0; k < m; ++k) {
        const double* const* p = at + 8 * k;
        __m512d a0, a1, b0, b1;
        lanePairs8(p, 0, a0, a1);
        lanePairs8(p, upperRowOffset, b0, b1);
        // The steps to the next points are the subtractions the per-voice
        // loop makes.
        const __m512d da = _mm512_sub_pd(a1, a0), db = _mm512_sub_pd(b1, b0);
        const __m512d t = _mm512_load_pd(fraction + 8 * k);
        __m512d w = _mm512_mul_pd(_mm512_add_pd(a0, _mm512_mul_pd(da, t)), lw);
        w = _mm512_add_pd(w, _mm512_mul_pd(_mm512_add_pd(b0, _mm512_mul_pd(db, t)), uw));
        const __m512d g = held ? h : _mm512_cvtps_pd(_mm256_load_ps(s.amp + 8 * k));
        _mm256_store_ps(s.out + 8 * k, _mm512_cvtpd_ps(_mm512_mul_pd(w, g)));
    }
}

// Eight lanes in one register: each lane's point and the next of both rows
// come in 16-byte pairs, turned into columns by lane.
__attribute__((target("avx512f"))) void toneLanesAvx512(ToneLaneBlock& b)
{
    constexpr uint32_t chunk = ToneLaneScratch::chunk;
    ToneLaneScratch s;
    const __m512d length = _mm512_set1_pd(bandLimitedLength);
    __m512d x = _mm512_loadu_pd(b.x);
    const __m512d step = _mm512_loadu_pd(b.step);
    const __m512d lw = _mm512_loadu_pd(b.lowerWeight), uw = _mm512_loadu_pd(b.upperWeight);
    // The rows less the bias's bits, shifted as the index is.
    const __m512i base = _mm512_sub_epi64(_mm512_loadu_si512(b.rows),
                                          _mm512_set1_epi64(static_cast<int64_t>(integerBiasBits << pointShift)));
    const __m512d bias = _mm512_set1_pd(integerBias);
    double* const fraction = s.t;
    const double** const at = s.at;
    alignas(32) float held[ToneLaneBlock::lanes];
    for (uint32_t start = 0; start < b.n; start += chunk) {
        const uint32_t m = b.n - start < chunk ? b.n - start : chunk;
        for (uint32_t k = 0; k < m; ++k) {
            // The points lie in [0, length): the sum rounded towards zero
            // is the bias plus the index, exactly.
            const __m512d j = _mm512_add_round_pd(x, bias, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            _mm512_store_pd(fraction + 8 * k, _mm512_sub_pd(x, _mm512_sub_pd(j, bias)));
            _mm512_store_si512(at + 8 * k, _mm512_add_epi64(base, _mm512_slli_epi64(_mm512_castpd_si512(j), pointShift)));
            x = _mm512_add_pd(x, step);
            const __mmask8 wrap = _mm512_cmp_pd_mask(x, length, _CMP_NLT_UQ);
            if (wrap != 0) [[unlikely]]
                x = _mm512_mask_sub_pd(x, wrap, x, length);
        }
        if (lanesHeld(b.amplitude, start, m, held))
            readLanesAvx512<true>(s, held, m, lw, uw);
        else {
            lanesIn(b.amplitude, start, m, s.amp);
            readLanesAvx512<false>(s, held, m, lw, uw);
        }
        lanesOut(s.out, m, b.active, b.out, start);
    }
    _mm512_storeu_pd(b.x, x);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

using ToneLaneLoop = void (*)(ToneLaneBlock&);

ToneLaneLoop chooseToneLaneLoop(bool narrow)
{
#if defined(__x86_64__) && !defined(MODLET_LANES_PLAIN_ONLY)
    switch (lanes::bestLaneTarget()) {
    case lanes::LaneTarget::avx512:
        return narrow ? toneLanesAvx2 : toneLanesAvx512;
    case lanes::LaneTarget::avx2:
        return toneLanesAvx2;
    default:
        break;
    }
#else
    (void)narrow;
#endif
    return nullptr;
}

// Chosen while the library loads; none where the processor has no AVX2.
ToneLaneLoop toneLaneLoop = chooseToneLaneLoop(false);

using PlainLaneLoop = void (*)(PlainLaneBlock&);

PlainLaneLoop choosePlainLaneLoop()
{
#if defined(__x86_64__) && !defined(MODLET_LANES_PLAIN_ONLY)
    if (lanes::bestLaneTarget() != lanes::LaneTarget::plain)
        return plainLanesAvx2;
#endif
    return nullptr;
}

const PlainLaneLoop plainLaneLoop = choosePlainLaneLoop();

// The lanes are one of the wide loops: off with them (tests compare the plain loops).
inline bool laneLoopAllowed()
{
#if defined(__x86_64__)
    return wideSteadyLoop;
#else
    return false;
#endif
}

inline double plainValue(const WaveTableEntry* table, double phase, float offset)
{
    const double x = wrapInto(offset * tableLength + phase, tableLength);
    const uint32_t i = indexInto(x, basicWaveTableLength);
    return table[i].value + (x - i) * table[i].delta;
}

// The plain table's steady block in two passes: the phase chain first, one
// addition a point, then the reads and the interpolation off the chain's
// path, where they need not wait on it nor on the output (which may alias
// nothing the chain keeps in memory).
inline void plainPhases(double& phase, double increment, uint32_t m, double* point)
{
    double x = phase;
    for (uint32_t k = 0; k < m; ++k) {
        x = plainWrap(x + increment);
        point[k] = x;
    }
    phase = x;
}

// One point of the plain steady block: the reference for the wider loop.
inline float plainPoint(const WaveTableEntry* table, double x, float amp)
{
    const uint32_t i = static_cast<uint32_t>(x);
    return static_cast<float>((table[i].value + (x - i) * table[i].delta) * amp);
}

#if defined(__x86_64__)
// Four points at a time, each with the operations of plainPoint in its
// order: the points lie in [0, 512), so truncation is the index.
__attribute__((target("avx2"))) void plainQuads(const WaveTableEntry* table, const double* point, const float* amp,
                                               float* o, uint32_t m)
{
    const uint32_t quads = m & ~3u;
#pragma GCC unroll 4
    for (uint32_t k = 0; k < quads; k += 4) {
        const __m256d x = _mm256_load_pd(point + k);
        const __m128i j = _mm256_cvttpd_epi32(x);
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
        // Each entry is a value and its step, eight bytes: two entries to a
        // register, then the values and the steps apart.
        const auto entry = [table](int32_t i) { return reinterpret_cast<const double*>(table + i); };
        const __m128 e01 = _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(entry(at[0])), entry(at[1])));
        const __m128 e23 = _mm_castpd_ps(_mm_loadh_pd(_mm_load_sd(entry(at[2])), entry(at[3])));
        const __m256d value = _mm256_cvtps_pd(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d delta = _mm256_cvtps_pd(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256d t = _mm256_sub_pd(x, _mm256_cvtepi32_pd(j));
        const __m256d w = _mm256_add_pd(value, _mm256_mul_pd(t, delta));
        const __m256d g = _mm256_cvtps_pd(_mm_loadu_ps(amp + k));
        _mm_storeu_ps(o + k, _mm256_cvtpd_ps(_mm256_mul_pd(w, g)));
    }
    for (uint32_t k = quads; k < m; ++k)
        o[k] = plainPoint(table, point[k], amp[k]);
}
#endif

void plainSteady(const WaveTableEntry* table, double& phase, double increment, const float* amplitude, float* out,
                 uint32_t n)
{
    alignas(32) double point[steadyChunk];
    for (uint32_t start = 0; start < n; start += steadyChunk) {
        const uint32_t m = n - start < steadyChunk ? n - start : steadyChunk;
        plainPhases(phase, increment, m, point);
#if defined(__x86_64__)
        if (wideSteadyLoop) {
            plainQuads(table, point, amplitude + start, out + start, m);
            continue;
        }
#endif
        for (uint32_t k = 0; k < m; ++k)
            out[start + k] = plainPoint(table, point[k], amplitude[start + k]);
    }
}

}  // namespace

bool ToneGenerator::useWideSteadyLoop(bool wide)
{
#if defined(__x86_64__)
    const bool was = wideSteadyLoop;
    wideSteadyLoop = wide && lanes::bestLaneTarget() != lanes::LaneTarget::plain;
    return was;
#else
    (void)wide;
    return false;
#endif
}

bool ToneGenerator::useNarrowLanes(bool narrow)
{
    const bool was = toneLaneLoop != chooseToneLaneLoop(false);
    toneLaneLoop = chooseToneLaneLoop(narrow);
    return was;
}

ToneGenerator::ToneGenerator()
{
    setTypeId("com.taviro.Oscillator");
    assignName("Oscillator");
    PortCounts counts;
    counts.sampleIn = 4;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags(ModletFlags::defaults | ModletFlags::singleSample);
    auto* type = new Parameter(this, waveTypeId, tr("Wave Type"), ParameterGUIKind::choice, true, 0.0, 0.0, 5.0, 1.0,
                               "", 0, ParameterCurve::linear);
    type->addChoices({tr("Sine"), tr("Triangular"), tr("Saw"), tr("Square"), tr("Noise"), tr("Ramp")});
    addParameter(type);
    addParameter(new Parameter(this, bandLimitedId, tr("Band Limited"), true, ParameterGUIKind::checkbox, true,
                               ParameterCurve::linear));
}

void ToneGenerator::prepare()
{
    basicWaveTable(0);
    startBandLimitedTableBuilder();
    for (int v = 0; v < bandLimitedWaveCount; ++v) {
        voices_[static_cast<size_t>(v)].crossfadeGain = crossfadeGains[v];
        voices_[static_cast<size_t>(v)].singleRowGain = singleRowGains[v];
    }
    const int code = waveType_.load(std::memory_order_relaxed);
    if (bandLimited_.load(std::memory_order_relaxed) && code >= triangular && code <= square)
        needTable(activeVoice_.load(std::memory_order_relaxed));
    resetPhases();
    dspInfoChanged();
}

void ToneGenerator::needTable(int v)
{
    if (v < 0 || v >= bandLimitedWaveCount)
        return;
    BandLimitedVoice& voice = voices_[static_cast<size_t>(v)];
    if (voice.table.load(std::memory_order_acquire))
        return;
    const auto wave = static_cast<BandLimitedWave>(v);
    if (Log::isRealtimeThread()) {
        if (const BandLimitedTable* t = builtBandLimitedTable(wave))
            voice.table.store(t, std::memory_order_release);
        else
            requestBandLimitedTable(wave);
        return;
    }
    voice.table.store(bandLimitedTable(wave), std::memory_order_release);
}

// Audio thread: a voice whose table is still being built stays silent.
const BandLimitedTable* ToneGenerator::tableOf(BandLimitedVoice& voice)
{
    const BandLimitedTable* t = voice.table.load(std::memory_order_acquire);
    if (!t) {
        const auto wave = static_cast<BandLimitedWave>(&voice - voices_.data());
        t = builtBandLimitedTable(wave);
        if (t)
            voice.table.store(t, std::memory_order_release);
    }
    if (t != voice.adopted) {
        voice.adopted = t;
        voice.frequency = 0.0;
    }
    return t;
}

void ToneGenerator::dspInfoChanged()
{
    // The rows chosen for a frequency depend on the sample rate.
    for (BandLimitedVoice& voice : voices_)
        voice.frequency = 0.0;
}

void ToneGenerator::resetPhases()
{
    plainPhase_ = 0.0;
    for (int v = 0; v < bandLimitedWaveCount; ++v)
        voices_[static_cast<size_t>(v)].phase = initialPhase[v];
}

void ToneGenerator::nameChannels()
{
    if (inputChannels_.size() < 4)
        return;
    std::ostringstream nyquist;
    nyquist << (dspInfo_ ? dspInfo_->nyquist : 0.0);
    inputChannels_[frequencyInput].name = tr("Frequency Input (Hz)") + " [0, " + nyquist.str() + "]";
    inputChannels_[amplitudeInput].name = tr("Amplitude Input [0, 1]");
    inputChannels_[resetInput].name = tr("Phase Reset");
    inputChannels_[offsetInput].name = tr("Phase Offset [0, 1[");
}

void ToneGenerator::stop()
{
    Modlet::stop();
    resetPhases();
}

void ToneGenerator::applyWaveType(int code)
{
    Parameter* bandLimited = getParameter(bandLimitedId);
    setParameterActive(bandLimited, true);
    waveType_.store(code, std::memory_order_relaxed);
    switch (code) {
    case triangular:
        activeVoice_.store(2, std::memory_order_relaxed);
        break;
    case saw:
        activeVoice_.store(1, std::memory_order_relaxed);
        break;
    case square:
        activeVoice_.store(0, std::memory_order_relaxed);
        break;
    case sine:
    case noise:
    case ramp:
        activeVoice_.store(0, std::memory_order_relaxed);
        setParameterActive(bandLimited, false);
        return;
    default:
        return;
    }
    if (bandLimited_.load(std::memory_order_relaxed))
        needTable(activeVoice_.load(std::memory_order_relaxed));
}

void ToneGenerator::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == bandLimitedId && parameter) {
        bool v = true;
        parameter->getValue(v);
        bandLimited_.store(v, std::memory_order_relaxed);
        const int code = waveType_.load(std::memory_order_relaxed);
        if (v && code >= triangular && code <= square)
            needTable(activeVoice_.load(std::memory_order_relaxed));
    } else if (id == waveTypeId || id == -1) {
        Parameter* p = id == -1 ? getParameter(waveTypeId) : parameter;
        int32_t code = 0;
        if (p)
            p->getValue(code);
        if (id == -1) {
            bool v = true;
            if (Parameter* b = getParameter(bandLimitedId))
                b->getValue(v);
            bandLimited_.store(v, std::memory_order_relaxed);
        }
        applyWaveType(code);
    }
}

void ToneGenerator::chooseRows(BandLimitedVoice& voice, const BandLimitedTable* table, double frequency)
{
    voice.frequency = frequency;
    voice.increment = frequency * dspInfo_->samplePeriod;
    voice.harmonics = 0.5 / voice.increment;
    const int32_t rows = table ? table->rowCount : 1;
    // Row r holds harmonics 1 to r + 1; harmonic floor(H) is the last one
    // below the Nyquist frequency, faded in by the fraction of H.
    const double m = voice.harmonics - 2.0;
    if (!(m >= 0.0) || m >= rows - 1) {
        voice.lowerRow = voice.upperRow = m >= rows - 1 ? rows - 1 : 0;
        voice.lowerWeight = voice.singleRowGain;
        voice.upperWeight = 0.0;
        return;
    }
    const int32_t d = static_cast<int32_t>(m);
    const double x = m - d;
    voice.lowerRow = d;
    voice.upperRow = d + 1;
    voice.lowerWeight = (1.0 - x) * voice.crossfadeGain;
    voice.upperWeight = x * voice.crossfadeGain;
}

double ToneGenerator::bandLimitedValue(BandLimitedVoice& voice, double frequency, float reset, float offset,
                                       double resetPhase)
{
    if (isReset(reset))
        voice.phase = resetPhase;
    const BandLimitedTable* table = tableOf(voice);
    if (frequency != voice.frequency)
        chooseRows(voice, table, frequency);
    const double phi = voice.phase;
    voice.phase = fractionOrZero(phi + voice.increment);
    if (!(voice.harmonics >= 1.0) || !table)
        return 0.0;
    const double s = fractionOrZero(static_cast<double>(sanitized(offset, 0.0f)) + phi);
    const int32_t length = table->length;
    const double p = length * s;
    const int32_t j = static_cast<int32_t>(p);
    const int32_t j2 = j + 1 == length ? 0 : j + 1;
    const double t = p - j;
    const double* a = table->row(voice.lowerRow);
    const double lower = a[j] + (a[j2] - a[j]) * t;
    if (voice.upperWeight == 0.0)
        return lower * voice.lowerWeight;
    const double* b = table->row(voice.upperRow);
    return lower * voice.lowerWeight + (b[j] + (b[j2] - b[j]) * t) * voice.upperWeight;
}

// The block's checks and the steady loops; the rest goes to the general
// loop. Inlined into process(): the usual block is a few checks and a
// hand-over to the lanes.
[[gnu::always_inline]] inline void ToneGenerator::processBandLimited(BandLimitedVoice& voice, double resetPhase,
                                                                      const float* frequency, const float* amplitude,
                                                                      const float* reset, const float* offset,
                                                                      float* out, uint32_t n)
{
    const BandLimitedTable* table = tableOf(voice);
    // A silent amplitude leaves the phase where it is: a voice at rest
    // costs a fill.
    const float* silent = dspInfo_->silentBlock();
    const bool usual = reset == silent && offset == silent;
#if defined(__x86_64__)
    const BlockShape shape = !wideSteadyLoop ? usual ? blockShape<false>(frequency, amplitude, reset, offset, n)
                                                     : blockShape<true>(frequency, amplitude, reset, offset, n)
                             : usual ? blockShapeAvx2<false>(frequency, amplitude, reset, offset, n)
                                     : blockShapeAvx2<true>(frequency, amplitude, reset, offset, n);
#else
    const BlockShape shape = usual ? blockShape<false>(frequency, amplitude, reset, offset, n)
                                   : blockShape<true>(frequency, amplitude, reset, offset, n);
#endif
    if (shape.silent) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    // The usual block: one audible frequency, no silent amplitude, no
    // reset, no offset. The same samples as the general loop.
    if (table && shape.steady) {
        const float f = std::fabs(sanitized(frequency[0], 0.0f));
        if (f != 0.0f && f < static_cast<float>(dspInfo_->nyquist)) {
            if (f != voice.frequency)
                chooseRows(voice, table, f);
            const double increment = voice.increment;
            const double lowerWeight = voice.lowerWeight, upperWeight = voice.upperWeight;
            if (voice.harmonics >= 1.0 && increment < 1.0 && table->length == bandLimitedLength &&
                table->stride == bandLimitedStride) {
                const double* a = table->row(voice.lowerRow);
                double phase = voice.phase;
                if (upperWeight == 0.0)
                    steadyRows(RowsApart<false, true>{a, nullptr}, lowerWeight, 0.0, increment, phase, amplitude, out,
                               n);
                else {
                    // Two rows are always neighbours. Voices in lockstep
                    // run such blocks together (whole steps of eight
                    // samples, as the lanes turn them).
                    if (toneLaneLoop && n % 8 == 0 && laneLoopAllowed() && deferToLanes(*this)) {
                        lane_ = {nullptr, a, lowerWeight, upperWeight, increment, &voice, amplitude, out, n};
                        return;
                    }
                    steadyRows(RowsApart<true, true>{a, a + upperRowOffset}, lowerWeight, upperWeight, increment,
                               phase, amplitude, out, n);
                }
                voice.phase = phase;
                return;
            }
        }
    }
    generalBlock(voice, table, resetPhase, frequency, amplitude, reset, offset, out, n);
}

[[gnu::noinline]] void ToneGenerator::generalBlock(BandLimitedVoice& voice, const BandLimitedTable* table, double resetPhase,
                                 const float* frequency, const float* amplitude, const float* reset,
                                 const float* offset, float* out, uint32_t n)
{
    const float nyquist = static_cast<float>(dspInfo_->nyquist);
    const int32_t length = table ? table->length : 0;
    double phase = voice.phase;
    // What the current frequency decided, refreshed when it changes.
    float rowFrequency = 0.0f;
    double increment = 0.0, lowerWeight = 0.0, upperWeight = 0.0;
    const double* a = nullptr;
    const double* b = nullptr;
    bool audible = false;
    auto takeRows = [&](float f) {
        if (f != voice.frequency)
            chooseRows(voice, table, f);
        rowFrequency = f;
        increment = voice.increment;
        lowerWeight = voice.lowerWeight;
        upperWeight = voice.upperWeight;
        audible = voice.harmonics >= 1.0 && table;
        a = audible ? table->row(voice.lowerRow) : nullptr;
        b = audible ? table->row(voice.upperRow) : nullptr;
    };
    for (uint32_t k = 0; k < n; ++k) {
        const float f = std::fabs(sanitized(frequency[k], 0.0f));
        const float amp = amplitude[k];
        if (f == 0.0f || f >= nyquist || amp == 0.0f) {
            out[k] = 0.0f;
            continue;
        }
        if (isReset(reset[k]))
            phase = resetPhase;
        if (f != rowFrequency)
            takeRows(f);
        const double phi = phase;
        // phi lies in [0, 1) and the increment in (0, 1): the fraction of
        // u is u or u - 1 (exact), as the general rule gives.
        const double u = phi + increment;
        phase = u < 1.0 ? u : (u < 2.0 ? u - 1.0 : fractionOrZero(u));
        if (!audible) {
            out[k] = 0.0f;
            continue;
        }
        double s = static_cast<double>(sanitized(offset[k], 0.0f)) + phi;
        if (!(s >= 0.0 && s < 1.0))
            s = fractionOrZero(s);
        const double p = length * s;
        const int32_t j = static_cast<int32_t>(p);
        const int32_t j2 = j + 1 == length ? 0 : j + 1;
        const double t = p - j;
        const double lower = a[j] + (a[j2] - a[j]) * t;
        double w = lower * lowerWeight;
        if (upperWeight != 0.0)
            w = lower * lowerWeight + (b[j] + (b[j2] - b[j]) * t) * upperWeight;
        out[k] = static_cast<float>(w * amp);
    }
    voice.phase = phase;
}


void ToneGenerator::process()
{
    const DSPInfo& dsp = *dspInfo_;
    const uint32_t n = dsp.blockSize;
    const float* frequency = sampleInput(frequencyInput);
    const float* amplitude = sampleInput(amplitudeInput);
    const float* reset = sampleInput(resetInput);
    const float* offset = sampleInput(offsetInput);
    float* out = sampleOutput(0);
    const int code = waveType_.load(std::memory_order_relaxed);

    if (code == noise) {
        random_.bipolarBlock(out, amplitude, n);
        return;
    }
    if (code < sine || code > ramp) {
        for (uint32_t k = 0; k < n; ++k)
            out[k] = 0.0f;
        return;
    }
    const bool bandLimited = bandLimited_.load(std::memory_order_relaxed) && code >= triangular && code <= square;
    if (!bandLimited) {
        processPlain(basicWaveTable(code), frequency, amplitude, reset, offset, out, n);
        return;
    }
    const int v = activeVoice_.load(std::memory_order_relaxed);
    processBandLimited(voices_[static_cast<size_t>(v >= 0 && v < bandLimitedWaveCount ? v : 0)],
                       code == triangular ? 0.75 : 0.0, frequency, amplitude, reset, offset, out, n);
}

// The block loops keep everything a sample needs in locals (the output
// could alias the module's fields) and take the general wrap only when a
// value leaves its usual range, so that the phase chain is one addition
// per sample.
void ToneGenerator::processPlain(const WaveTableEntry* table, const float* frequency, const float* amplitude,
                                 const float* reset, const float* offset, float* out, uint32_t n)
{
    const double step = dspInfo_->step512Double;
    const float nyquist = dspInfo_->nyquistFloat;
    double phase = plainPhase_;
    // The usual block: one frequency, no reset, no offset. The general
    // loop gives the same samples with 0 for the offset. Unconnected reset
    // and offset inputs read the shared silent block, which is neither.
    const float* silent = dspInfo_->silentBlock();
    if (n > 0 && allEqual(frequency, n) && !(sanitized(frequency[0], 0.0f) > nyquist) &&
        ((reset == silent && offset == silent) || (!anyReset(reset, n) && allZero(offset, n)))) {
        const double increment = sanitized(frequency[0], 0.0f) * step;
        // Voices in lockstep run such blocks together, as the band-limited ones do.
        if (plainLaneLoop && n % 8 == 0 && laneLoopAllowed() && deferToLanes(*this)) {
            lane_ = {};
            lane_.plainTable = table;
            lane_.increment = increment;
            lane_.amplitude = amplitude;
            lane_.out = out;
            lane_.n = n;
            return;
        }
        plainSteady(table, phase, increment, amplitude, out, n);
        plainPhase_ = phase;
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        if (isReset(reset[k]))
            phase = 0.0;
        const float f = sanitized(frequency[k], 0.0f);
        if (f > nyquist) {
            out[k] = 0.0f;
            continue;
        }
        const double u = phase + f * step;
        phase = u >= 0.0 && u < tableLength ? u : wrapInto(u, tableLength);
        // x lies in [0, 512), so its integer part is the index.
        double x = static_cast<double>(sanitized(offset[k], 0.0f)) * tableLength + phase;
        if (!(x >= 0.0 && x < tableLength))
            x = wrapInto(x, tableLength);
        const uint32_t i = static_cast<uint32_t>(x);
        out[k] = static_cast<float>((table[i].value + (x - i) * table[i].delta) * amplitude[k]);
    }
    plainPhase_ = phase;
}

void ToneGenerator::steadyAlone()
{
    if (lane_.plainTable) {
        plainSteady(lane_.plainTable, plainPhase_, lane_.increment, lane_.amplitude, lane_.out, lane_.n);
        return;
    }
    double phase = lane_.voice->phase;
    steadyRows(RowsApart<true, true>{lane_.rows, lane_.rows + upperRowOffset}, lane_.lowerWeight, lane_.upperWeight,
               lane_.increment, phase, lane_.amplitude, lane_.out, lane_.n);
    lane_.voice->phase = phase;
}

void ToneGenerator::processLanes(LaneMember* const* members, uint32_t count)
{
    constexpr double length = bandLimitedLength;
    constexpr uint32_t most = ToneLaneBlock::lanes;
    // Left uninitialised: every field is set for all the lanes below.
    ToneLaneBlock block;
    PlainLaneBlock plainBlock;
    for (uint32_t i = 0; i < count;) {
        auto* first = static_cast<ToneGenerator*>(members[i]);
        const uint32_t n = first->lane_.n;
        const bool plain = first->lane_.plainTable != nullptr;
        // A set shares its block size and its kind of table.
        uint32_t g = 0;
        while (g < most && i + g < count && static_cast<ToneGenerator*>(members[i + g])->lane_.n == n &&
               (static_cast<ToneGenerator*>(members[i + g])->lane_.plainTable != nullptr) == plain)
            ++g;
        // A lane to itself gains nothing.
        if (g < 2 || !(plain ? plainLaneLoop != nullptr : toneLaneLoop != nullptr)) {
            first->steadyAlone();
            ++i;
            continue;
        }
        if (plain) {
            plainBlock.active = g;
            plainBlock.n = n;
            // Lanes not in use read point 0 of the first lane's table, standing still.
            for (uint32_t l = 0; l < most; ++l) {
                auto* o = static_cast<ToneGenerator*>(members[i + (l < g ? l : 0)]);
                plainBlock.table[l] = o->lane_.plainTable;
                plainBlock.x[l] = l < g ? o->plainPhase_ : 0.0;
                plainBlock.step[l] = l < g ? o->lane_.increment : 0.0;
                plainBlock.amplitude[l] = o->lane_.amplitude;
                plainBlock.out[l] = o->lane_.out;
            }
            plainLaneLoop(plainBlock);
            for (uint32_t l = 0; l < g; ++l)
                static_cast<ToneGenerator*>(members[i + l])->plainPhase_ = plainBlock.x[l];
            i += g;
            continue;
        }
        block.active = g;
        block.n = n;
        // Lanes not in use read point 0 of the first lane's rows, standing still.
        for (uint32_t l = 0; l < most; ++l) {
            const LaneBlock& s = static_cast<ToneGenerator*>(members[i + (l < g ? l : 0)])->lane_;
            block.rows[l] = s.rows;
            block.x[l] = l < g ? s.voice->phase * length : 0.0;
            block.step[l] = l < g ? s.increment * length : 0.0;
            block.lowerWeight[l] = s.lowerWeight;
            block.upperWeight[l] = s.upperWeight;
            block.amplitude[l] = s.amplitude;
            block.out[l] = s.out;
        }
        toneLaneLoop(block);
        for (uint32_t l = 0; l < g; ++l)
            static_cast<ToneGenerator*>(members[i + l])->lane_.voice->phase = block.x[l] * (1.0 / length);
        i += g;
    }
}

void ToneGenerator::processSample()
{
    const DSPInfo& dsp = *dspInfo_;
    const float frequency = sanitized(sampleInputValue(frequencyInput), 0.0f);
    const float amplitude = sampleInputValue(amplitudeInput);
    const float reset = sampleInputValue(resetInput);
    const float offset = sanitized(sampleInputValue(offsetInput), 0.0f);
    float& out = sampleOutputValue(0);
    const int code = waveType_.load(std::memory_order_relaxed);
    if (code == noise) {
        out = random_.nextBipolar() * amplitude;
        return;
    }
    if (code < sine || code > ramp) {
        out = 0.0f;
        return;
    }
    const bool bandLimited = bandLimited_.load(std::memory_order_relaxed) && code >= triangular && code <= square;
    if (!bandLimited) {
        if (isReset(reset))
            plainPhase_ = 0.0;
        plainPhase_ = wrapInto(plainPhase_ + static_cast<double>(frequency * dsp.step512), tableLength);
        out = static_cast<float>(plainValue(basicWaveTable(code), plainPhase_, offset) * amplitude);
        return;
    }
    if (amplitude == 0.0f || frequency == 0.0f || frequency > static_cast<float>(dsp.nyquist)) {
        out = 0.0f;
        return;
    }
    const int v = activeVoice_.load(std::memory_order_relaxed);
    BandLimitedVoice& voice = voices_[static_cast<size_t>(v >= 0 && v < bandLimitedWaveCount ? v : 0)];
    out = static_cast<float>(bandLimitedValue(voice, frequency, reset, offset, code == triangular ? 0.75 : 0.0) *
                             amplitude);
}

}  // namespace taviro
