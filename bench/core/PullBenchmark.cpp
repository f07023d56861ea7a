// Cost of the pull step: chains and fan-in trees of N pass-through modules
// at several block sizes, and a polyphonic container with 16 voices.
#include "core/ModletGroup.h"
#include "core/PolyphonicModlet.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace taviro;
using namespace taviro::test;

namespace {

struct Layout {
    TestContext context;
    ModletGroup root;
    Modlet* sink = nullptr;
    explicit Layout(int blockSize) : context(48000, blockSize) { root.init(&context, context.getDSPInfo()); }
    template <class T, class... A>
    T* add(A&&... a)
    {
        auto* m = new T(std::forward<A>(a)...);
        m->init(&context, context.getDSPInfo());
        root.addModlet(m);
        return m;
    }
    void link(Modlet* from, Modlet* to, uint32_t in = 0)
    {
        root.linkModlets({from->uniqueName(), 0, to->uniqueName(), in}, false);
    }
    void block()
    {
        const float* out = nullptr;
        std::vector<MIDIEvent> midi;
        const float* f[8] = {};
        sink->pullProcess(sink->getChannels(1)[0], context.cycle, &out, &midi, f, f);
        benchmark::DoNotOptimize(out);
        context.advance();
    }
};

void chain(benchmark::State& state)
{
    Layout l(static_cast<int>(state.range(1)));
    Modlet* prev = l.add<ConstantSource>(0.5f);
    for (int64_t i = 0; i < state.range(0); ++i) {
        auto* p = l.add<PassThrough>();
        l.link(prev, p);
        prev = p;
    }
    l.sink = prev;
    for (auto _ : state)
        l.block();
    state.counters["ns_per_module"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

void fanIn(benchmark::State& state)
{
    // A binary tree: every inner module sums two producers on one input.
    Layout l(static_cast<int>(state.range(1)));
    std::vector<Modlet*> level;
    for (int64_t i = 0; i < state.range(0) / 2; ++i)
        level.push_back(l.add<ConstantSource>(0.1f));
    int64_t modules = static_cast<int64_t>(level.size());
    while (level.size() > 1) {
        std::vector<Modlet*> next;
        for (size_t i = 0; i + 1 < level.size(); i += 2) {
            auto* p = l.add<PassThrough>();
            l.link(level[i], p);
            l.link(level[i + 1], p);
            next.push_back(p);
            ++modules;
        }
        if (level.size() % 2)
            next.push_back(level.back());
        level.swap(next);
    }
    l.sink = level[0];
    for (auto _ : state)
        l.block();
    state.counters["ns_per_module"] = benchmark::Counter(static_cast<double>(modules),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void polyphony(benchmark::State& state)
{
    registerTestModules();
    Layout l(64);
    auto* voice = new ModletGroup(&l.root);
    voice->init(&l.context, l.context.getDSPInfo());
    voice->setChannels(0, 2, 1, 0, 0, 0, 0, 0);
    auto* body = new NoteVoice;
    body->init(&l.context, l.context.getDSPInfo());
    voice->addModlet(body);
    voice->linkModlets({voice->uniqueName(), 0, body->uniqueName(), 0}, false);
    voice->linkModlets({body->uniqueName(), 0, voice->uniqueName(), 0}, false);
    voice->linkModlets({body->uniqueName(), 1, voice->uniqueName(), 1}, false);
    auto* poly = new PolyphonicModlet(&l.context, voice, 16);
    poly->init(&l.context, l.context.getDSPInfo());
    l.root.addModlet(poly);
    auto* notes = l.add<MIDISource>();
    for (int n = 0; n < 16; ++n) {
        MIDIEvent e;
        e.status = 0x90;
        e.data1 = static_cast<uint8_t>(40 + n);
        e.data2 = 100;
        notes->script.push_back(e);
    }
    notes->once = true;
    l.root.linkModlets({notes->uniqueName(), 0, poly->uniqueName(), 0}, false);
    l.sink = poly;
    for (auto _ : state)
        l.block();
    state.counters["ns_per_voice"] =
        benchmark::Counter(16.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// dst += src, four samples at a time (as the pull's fan-in does).
void addFour(float* dst, const float* src, size_t n)
{
    typedef float Float4 __attribute__((vector_size(16)));
    for (size_t i = 0; i + 4 <= n; i += 4) {
        Float4 a, b;
        std::memcpy(&a, dst + i, sizeof a);
        std::memcpy(&b, src + i, sizeof b);
        a += b;
        std::memcpy(dst + i, &a, sizeof a);
    }
}

// The copying itself, without the pull: what the pass-through modules of a
// chain and the inner nodes of a fan-in tree move per block, on buffers of
// the same number and size. The pull's own cost is the difference.
void copyChain(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const size_t frames = static_cast<size_t>(state.range(1));
    std::vector<std::vector<float>> blocks(n + 1, std::vector<float>(frames, 0.5f));
    for (auto _ : state) {
        for (size_t i = 1; i <= n; ++i)
            std::memcpy(blocks[i].data(), blocks[i - 1].data(), frames * sizeof(float));
        benchmark::DoNotOptimize(blocks[n].data());
    }
    state.counters["ns_per_module"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                                     benchmark::Counter::kInvert);
}

void copyFanIn(benchmark::State& state)
{
    // Per leaf: fill its block. Per inner node: copy the first producer into
    // the input, add the second, copy the input to the output.
    const size_t leaves = static_cast<size_t>(state.range(0)) / 2;
    const size_t frames = static_cast<size_t>(state.range(1));
    const size_t inner = leaves - 1;
    std::vector<std::vector<float>> outs(leaves + inner, std::vector<float>(frames, 0.1f));
    std::vector<std::vector<float>> ins(inner, std::vector<float>(frames, 0.0f));
    for (auto _ : state) {
        for (size_t j = 0; j < leaves; ++j)
            std::fill(outs[j].begin(), outs[j].end(), 0.1f);
        for (size_t j = 0; j < inner; ++j) {
            float* in = ins[j].data();
            const float* a = outs[2 * j].data();
            const float* b = outs[2 * j + 1].data();
            std::memcpy(in, a, frames * sizeof(float));
            addFour(in, b, frames);
            std::memcpy(outs[leaves + j].data(), in, frames * sizeof(float));
        }
        benchmark::DoNotOptimize(outs.back().data());
    }
    state.counters["ns_per_module"] = benchmark::Counter(static_cast<double>(leaves + inner),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(copyChain)->ArgsProduct({{10, 100, 1000}, {32, 64, 512}});
BENCHMARK(copyFanIn)->ArgsProduct({{10, 100, 1000}, {32, 64, 512}});
BENCHMARK(chain)->ArgsProduct({{10, 100, 1000}, {32, 64, 512}});
BENCHMARK(fanIn)->ArgsProduct({{10, 100, 1000}, {32, 64, 512}});
BENCHMARK(polyphony);
BENCHMARK_MAIN();
