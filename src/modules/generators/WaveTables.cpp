#include "modules/generators/WaveTables.h"

#include "base/Lanes.h"
#include "base/Log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

namespace taviro {
namespace {

// 2 pi as the table builder takes it.
constexpr double twoPiBuild = 6.283185307179586;

struct BasicTables {
    WaveTableEntry tables[basicWaveCodeCount][basicWaveTableLength] = {};
    BasicTables()
    {
        constexpr uint32_t n = basicWaveTableLength;
        float v[basicWaveCodeCount][n] = {};
        for (uint32_t i = 0; i < n; ++i) {
            v[0][i] = static_cast<float>(std::sin(twoPiBuild * i / n));
            v[2][i] = static_cast<float>(1.0 - i / 256.0);
            v[3][i] = i < 256 ? 1.0f : -1.0f;
            v[5][i] = static_cast<float>(i / 512.0);
        }
        for (uint32_t i = 0; i <= 256; ++i)
            v[1][i] = static_cast<float>(i <= 128 ? i / 128.0 : 1.0 - (i - 128) / 128.0);
        for (uint32_t j = 0; j < 256; ++j)
            v[1][256 + j] = -v[1][j];
        for (int c = 0; c < basicWaveCodeCount; ++c)
            for (uint32_t i = 0; i < n; ++i)
                tables[c][i] = {v[c][i], v[c][(i + 1) % n] - v[c][i]};
    }
};

const WaveformDescriptor descriptors[bandLimitedWaveCount] = {
    {401, 2, 0.0, 0.0, {1, 0, 0, 0}, {0, 1, 0, 0}, 0, "square"},
    {401, 1, 0.0, 0.0, {1, 0, 0, 0}, {0, 2, 0, 0}, 1, "sawtooth"},
    {401, 2, 0.25, 0.0, {1, 0, 0, 0}, {0, 0, 1, 0}, 2, "triangle"},
};

std::mutex tablesMutex;
// Owned here for the life of the process; oscillators hold plain pointers.
std::unique_ptr<BandLimitedTable> ownedTables[bandLimitedWaveCount];
std::atomic<const BandLimitedTable*> builtTables[bandLimitedWaveCount];

class TableBuilder;
std::atomic<TableBuilder*> builder{nullptr};

// Builds the tables that the audio thread asks for.
class TableBuilder {
public:
    TableBuilder() : thread_([this] { run(); }) {}
    ~TableBuilder()
    {
        builder.store(nullptr, std::memory_order_release);
        stopping_.store(true, std::memory_order_release);
        wake_.release();
        thread_.join();
    }
    void request(int wave) noexcept
    {
        wanted_.fetch_or(1u << wave, std::memory_order_acq_rel);
        wake_.release();
    }

private:
    void run()
    {
        for (;;) {
            wake_.acquire();
            if (stopping_.load(std::memory_order_acquire))
                return;
            const unsigned wanted = wanted_.exchange(0, std::memory_order_acq_rel);
            for (int w = 0; w < bandLimitedWaveCount; ++w)
                if (wanted & (1u << w))
                    bandLimitedTable(static_cast<BandLimitedWave>(w));
        }
    }
    std::atomic<unsigned> wanted_{0};
    std::atomic<bool> stopping_{false};
    std::counting_semaphore<> wake_{0};
    std::thread thread_;
};

}  // namespace

const WaveTableEntry* basicWaveTable(int code)
{
    static const BasicTables tables;
    return tables.tables[code >= 0 && code < basicWaveCodeCount ? code : 4];
}

const WaveformDescriptor& waveformDescriptor(BandLimitedWave wave) { return descriptors[static_cast<int>(wave)]; }

HarmonicSpectrum buildHarmonicSpectrum(const WaveformDescriptor& d)
{
    HarmonicSpectrum s;
    s.count = d.harmonicCount > 0 ? d.harmonicCount : 0;
    s.amplitudes.assign(static_cast<size_t>(s.count), 0.0);
    s.phases.assign(static_cast<size_t>(s.count), 0.0);
    for (int32_t i = 0; i < s.count; ++i) {
        const double p = i * d.phaseIncrement + d.phaseOffset;
        s.phases[static_cast<size_t>(i)] = p - std::floor(p);
    }
    const int64_t step = d.harmonicStep > 0 ? d.harmonicStep : 1;
    for (int64_t k = 1; k <= s.count; k += step) {
        const double k1 = static_cast<double>(k), k2 = static_cast<double>(k * k), k3 = static_cast<double>(k * k * k);
        const double num = d.numerator[0] + d.numerator[1] * k1 + d.numerator[2] * k2 + d.numerator[3] * k3;
        const double den = d.denominator[0] + d.denominator[1] * k1 + d.denominator[2] * k2 + d.denominator[3] * k3;
        s.amplitudes[static_cast<size_t>(k - 1)] = num / den;
    }
    return s;
}

namespace {

typedef double Double4 __attribute__((vector_size(32)));
constexpr int rowLanes = 4;

// Four rows made together: their four phasors side by side in one vector.
// Plain arrays: a vector member would be taken as 32-byte aligned by the
// AVX2 loop, which the group's storage need not be.
struct RowGroup {
    double a[rowLanes] = {};
    bool adds[rowLanes] = {};
    double c[rowLanes] = {}, z[rowLanes] = {}, wc[rowLanes] = {}, ws[rowLanes] = {};
};

typedef long long Long4 __attribute__((vector_size(32)));

// Only the phasor is a chain from point to point: it runs four points
// ahead, and then each row takes those four points in one go.
[[gnu::always_inline]] inline void phasorSteps(Double4& c, Double4& z, const Double4& wc, const Double4& ws,
                                               Double4 (&at)[4])
{
    for (size_t k = 0; k < 4; ++k) {
        at[k] = z;
        const Double4 nc = c * wc - z * ws;
        z = z * wc + c * ws;
        c = nc;
    }
}

[[gnu::always_inline]] inline void loadPhasors(const RowGroup& group, Double4& c, Double4& z, Double4& wc, Double4& ws)
{
    std::memcpy(&c, group.c, sizeof c);
    std::memcpy(&z, group.z, sizeof z);
    std::memcpy(&wc, group.wc, sizeof wc);
    std::memcpy(&ws, group.ws, sizeof ws);
}

// A group of four rows with a row before it: the four points of each row
// come from one transpose of the phasors' points, and each row's row
// before is the value just made for it.
[[gnu::always_inline]] inline void buildFullGroup(const RowGroup& group, size_t length, size_t stride, double* first)
{
    Double4 c, z, wc, ws;
    loadPhasors(group, c, z, wc, ws);
    const Double4 a[rowLanes] = {Double4{} + group.a[0], Double4{} + group.a[1], Double4{} + group.a[2],
                                 Double4{} + group.a[3]};
    // All ones in the lanes of a row that adds a partial.
    const Long4 adds[rowLanes] = {Long4{} - group.adds[0], Long4{} - group.adds[1], Long4{} - group.adds[2],
                                  Long4{} - group.adds[3]};
    const double* previous = first - stride;
    for (size_t n = 0; n < length; n += 4) {
        Double4 at[4];
        phasorSteps(c, z, wc, ws, at);
        const Double4 t0 = __builtin_shufflevector(at[0], at[1], 0, 4, 2, 6);
        const Double4 t1 = __builtin_shufflevector(at[0], at[1], 1, 5, 3, 7);
        const Double4 t2 = __builtin_shufflevector(at[2], at[3], 0, 4, 2, 6);
        const Double4 t3 = __builtin_shufflevector(at[2], at[3], 1, 5, 3, 7);
        const Double4 zl[rowLanes] = {
            __builtin_shufflevector(t0, t2, 0, 1, 4, 5), __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
            __builtin_shufflevector(t0, t2, 2, 3, 6, 7), __builtin_shufflevector(t1, t3, 2, 3, 6, 7)};
        Double4 before;
        std::memcpy(&before, previous + n, sizeof before);
        for (int l = 0; l < rowLanes; ++l) {
            // A row without a partial is a copy of the row before it.
            const Double4 value = adds[l] ? before + a[l] * zl[l] : before;
            std::memcpy(first + static_cast<size_t>(l) * stride + n, &value, sizeof value);
            before = value;
        }
    }
}

[[gnu::always_inline]] inline void buildRowsIn(const std::vector<RowGroup>& groups, int32_t rowCount, size_t length,
                                               size_t stride, double* data)
{
    constexpr size_t points = 4;
    for (size_t g = 0; g < groups.size(); ++g) {
        const RowGroup& group = groups[g];
        const int32_t r0 = static_cast<int32_t>(g) * rowLanes;
        const int rows = rowCount - r0 < rowLanes ? rowCount - r0 : rowLanes;
        if (r0 > 0 && rows == rowLanes) {
            buildFullGroup(group, length, stride, data + static_cast<size_t>(r0) * stride);
            continue;
        }
        double* row[rowLanes] = {};
        const double* previous[rowLanes] = {};
        for (int l = 0; l < rows; ++l) {
            row[l] = data + static_cast<size_t>(r0 + l) * stride;
            previous[l] = r0 + l > 0 ? row[l] - stride : nullptr;
        }
        Double4 c, z, wc, ws;
        loadPhasors(group, c, z, wc, ws);
        for (size_t n = 0; n < length; n += points) {
            Double4 at[points];
            phasorSteps(c, z, wc, ws, at);
            for (int l = 0; l < rows; ++l) {
                // The row before is done up to n + 3 by now, in this group too.
                Double4 before = {};
                if (previous[l])
                    std::memcpy(&before, previous[l] + n, sizeof before);
                const Double4 zl = {at[0][l], at[1][l], at[2][l], at[3][l]};
                // A row without a partial is a copy of the row before it.
                const Double4 value = group.adds[l] ? before + group.a[l] * zl : before;
                std::memcpy(row[l] + n, &value, sizeof value);
            }
        }
    }
}

void buildRowsPlain(const std::vector<RowGroup>& groups, int32_t rowCount, size_t length, size_t stride, double* data)
{
    buildRowsIn(groups, rowCount, length, stride, data);
}

#if defined(__x86_64__)
// The same operations, a vector an instruction.
__attribute__((target("avx2"))) void buildRowsAvx2(const std::vector<RowGroup>& groups, int32_t rowCount,
                                                   size_t length, size_t stride, double* data)
{
    buildRowsIn(groups, rowCount, length, stride, data);
}
#endif

void buildRows(const std::vector<RowGroup>& groups, int32_t rowCount, size_t length, size_t stride, double* data)
{
#if defined(__x86_64__)
    if (lanes::bestLaneTarget() != lanes::LaneTarget::plain)
        buildRowsAvx2(groups, rowCount, length, stride, data);
    else
#endif
        buildRowsPlain(groups, rowCount, length, stride, data);
    // Each row's guard: its first points again.
    for (int32_t r = 0; r < rowCount; ++r) {
        double* row = data + static_cast<size_t>(r) * stride;
        std::memcpy(row + length, row, (stride - length) * sizeof(double));
    }
}

}  // namespace

namespace {

constexpr size_t hugePageBytes = size_t{2} << 20;

// A table's values in their own mapping, started on a 2 MiB boundary and
// marked for huge pages: written once from start to end, 12.8 MiB in 4 KiB
// pages cost over three thousand faults and as many pages to give back at
// exit, in 2 MiB pages six. The tail after the last whole 2 MiB stays in
// small pages rather than holding a mostly empty huge one. The kernel
// hands out small pages where it has no huge one; the values are the same.
double* mapTableMemory(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t kept = (bytes + page - 1) / page * page;
    const size_t mapped = kept + hugePageBytes;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + hugePageBytes - 1) & ~(uintptr_t{hugePageBytes} - 1);
    if (aligned > start)
        munmap(p, aligned - start);
    if (start + mapped > aligned + kept)
        munmap(reinterpret_cast<void*>(aligned + kept), start + mapped - (aligned + kept));
    if (const size_t whole = kept / hugePageBytes * hugePageBytes)
        madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
    return reinterpret_cast<double*>(aligned);
}

}  // namespace

void TableMemoryRelease::operator()(double* values) const noexcept
{
    if (!values)
        return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    munmap(values, (bytes + page - 1) / page * page);
}

std::unique_ptr<BandLimitedTable> buildBandLimitedTable(const HarmonicSpectrum& s)
{
    auto t = std::make_unique<BandLimitedTable>();
    t->rowCount = bandLimitedRows;
    t->length = bandLimitedLength;
    t->stride = bandLimitedStride;
    static_assert(bandLimitedLength % 4 == 0, "rows are made four points at a time");
    static_assert(bandLimitedGuard > 0 && bandLimitedGuard <= bandLimitedLength && bandLimitedStride % 8 == 0,
                  "rows start at cache lines and each guard copies points of its own row");
    const size_t length = static_cast<size_t>(t->length);
    const size_t stride = static_cast<size_t>(t->stride);
    // Every value is written below.
    const size_t bytes = static_cast<size_t>(t->rowCount) * stride * sizeof(double);
    t->data = std::unique_ptr<double[], TableMemoryRelease>(mapTableMemory(bytes), TableMemoryRelease{bytes});
    // Row r is row r - 1 plus partial r + 1, sin(2 pi ((r + 1) n / L +
    // phase)) from a phasor (c, s) rotated one step per point. Each lane
    // does the arithmetic of its own row in the same order, so the values
    // are those of one row at a time.
    std::vector<RowGroup> groups(static_cast<size_t>((t->rowCount + rowLanes - 1) / rowLanes));
    for (size_t g = 0; g < groups.size(); ++g) {
        RowGroup& group = groups[g];
        for (int l = 0; l < rowLanes; ++l) {
            const int32_t r = static_cast<int32_t>(g) * rowLanes + l;
            if (r >= t->rowCount || r >= s.count || s.amplitudes[static_cast<size_t>(r)] == 0.0)
                continue;
            group.adds[l] = true;
            group.a[l] = s.amplitudes[static_cast<size_t>(r)];
            const double start = twoPiBuild * s.phases[static_cast<size_t>(r)];
            const double step = twoPiBuild * (r + 1) / static_cast<double>(length);
            group.c[l] = std::cos(start);
            group.z[l] = std::sin(start);
            group.wc[l] = std::cos(step);
            group.ws[l] = std::sin(step);
        }
    }
    buildRows(groups, t->rowCount, length, stride, t->data.get());
    return t;
}

const BandLimitedTable* bandLimitedTable(BandLimitedWave wave)
{
    const int w = static_cast<int>(wave);
    if (w < 0 || w >= bandLimitedWaveCount)
        return nullptr;
    if (const BandLimitedTable* built = builtTables[w].load(std::memory_order_acquire))
        return built;
    std::lock_guard<std::mutex> lock(tablesMutex);
    if (!ownedTables[w]) {
        try {
            ownedTables[w] = buildBandLimitedTable(buildHarmonicSpectrum(descriptors[w]));
        } catch (const std::bad_alloc&) {
            LOG_E << "Oscillator: no memory for the band-limited " << descriptors[w].name
                  << " table; the wave stays silent";
            return nullptr;
        }
        builtTables[w].store(ownedTables[w].get(), std::memory_order_release);
    }
    return ownedTables[w].get();
}

const BandLimitedTable* builtBandLimitedTable(BandLimitedWave wave) noexcept
{
    const int w = static_cast<int>(wave);
    return w >= 0 && w < bandLimitedWaveCount ? builtTables[w].load(std::memory_order_acquire) : nullptr;
}

void requestBandLimitedTable(BandLimitedWave wave) noexcept
{
    const int w = static_cast<int>(wave);
    if (w < 0 || w >= bandLimitedWaveCount || builtTables[w].load(std::memory_order_acquire))
        return;
    if (TableBuilder* b = builder.load(std::memory_order_acquire))
        b->request(w);
}

void startBandLimitedTableBuilder()
{
    // Joined when the process (or the plug-in library) is unloaded.
    static TableBuilder instance;
    builder.store(&instance, std::memory_order_release);
}

}  // namespace taviro
