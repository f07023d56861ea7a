#include "core/FlatSchedule.h"

#include "core/DSPInfo.h"
#include "core/Modlet.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

namespace taviro {

namespace {

std::atomic<uint64_t> generation{1};

}  // namespace

void FlatSchedule::graphChanged() noexcept { generation.fetch_add(1, std::memory_order_acq_rel); }

uint64_t FlatSchedule::graphGeneration() noexcept { return generation.load(std::memory_order_acquire); }

FlatSchedule::~FlatSchedule()
{
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
    delete current_;
}

FlatSchedule::Order* FlatSchedule::make(const std::vector<Modlet*>& entries, uint32_t key, uint64_t generation)
{
    auto* order = new Order;
    order->generation = generation;
    order->key = key;
    std::unordered_set<const Modlet*> seen;
    // The pull's guards, in the pull's order: a module already seen has run
    // or is on the stack (its consumer then reads the previous block).
    struct Visit {
        std::unordered_set<const Modlet*>& seen;
        std::vector<Modlet*>& out;
        void operator()(Modlet* m)
        {
            if (!m || !seen.insert(m).second)
                return;
            if (!m->pullsThroughPlan() || !m->enabled_.load(std::memory_order_relaxed) || !m->dspInfo_)
                return;
            for (uint32_t i = 0; i < m->planCount_; ++i) {
                const detail::PullLink& l = m->plan_[i];
                const Connection& c = m->connections_[l.connection & detail::PullLink::indexMask];
                if (c.producer && c.producerOutput < c.producer->outputChannels_.size())
                    (*this)(c.producer);
            }
            out.push_back(m);
        }
    } visit{seen, order->modules};
    for (Modlet* e : entries)
        visit(e);
    orderByRounds(*order);
    planLends(*order);
    planRuns(*order);
    planMarks(*order, entries);
    planLaneGroups(*order, entries);
    return order;
}

void FlatSchedule::orderByRounds(Order& order)
{
    std::vector<Modlet*>& modules = order.modules;
    const size_t n = modules.size();
    std::unordered_map<const Modlet*, size_t> position;
    for (size_t i = 0; i < n; ++i)
        position.emplace(modules[i], i);
    // A module's round: one past its producers' highest.
    std::vector<uint32_t> round(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Modlet* m = modules[i];
        if (!m->runsAnywhereAfterInputs() || (m->pullNeeds_ & 6) != 0)
            return;
        for (const Connection& c : m->connections_) {
            if (!c.producer)
                continue;
            const auto at = position.find(c.producer);
            // Feedback, or a producer the order does not run: the pull's
            // own order decides what such a link reads.
            if (at == position.end() || at->second >= i)
                return;
            round[i] = std::max(round[i], round[at->second] + 1);
        }
    }
    // Rounds only up to the last one holding a lane kernel's module; the
    // modules after it keep the pull's order, so a chain of them still
    // runs through a few blocks in the first level cache.
    uint32_t last = 0;
    bool lanes = false;
    for (size_t i = 0; i < n; ++i)
        if (const auto* member = dynamic_cast<const LaneMember*>(modules[i]); member && member->laneKernel()) {
            last = std::max(last, round[i]);
            lanes = true;
        }
    if (!lanes)
        return;
    std::unordered_map<std::type_index, uint32_t> kinds;
    std::vector<uint32_t> kind(n);
    for (size_t i = 0; i < n; ++i) {
        if (round[i] > last)
            round[i] = last + 1, kind[i] = 0;
        else
            kind[i] = kinds.emplace(std::type_index(typeid(*modules[i])), static_cast<uint32_t>(kinds.size()))
                          .first->second;
    }
    std::vector<size_t> at(n);
    for (size_t i = 0; i < n; ++i)
        at[i] = i;
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
        return round[a] != round[b] ? round[a] < round[b] : kind[a] < kind[b];
    });
    std::vector<Modlet*> sorted(n);
    for (size_t i = 0; i < n; ++i)
        sorted[i] = modules[at[i]];
    modules.swap(sorted);
}

void FlatSchedule::planLaneGroups(Order& order, const std::vector<Modlet*>& entries)
{
    const std::vector<Modlet*>& modules = order.modules;
    const size_t n = modules.size();
    order.laneMembers.assign(n, nullptr);
    order.groups.clear();
    size_t largest = 0;
    if (VoiceLanes::enabled()) {
        std::unordered_map<const Modlet*, size_t> position;
        for (size_t i = 0; i < n; ++i)
            position.emplace(modules[i], i);
        // Per module: where the order reads it.
        std::vector<std::vector<size_t>> readers(n);
        for (size_t j = 0; j < n; ++j)
            for (const Connection& c : modules[j]->connections_)
                if (const auto at = position.find(c.producer); at != position.end())
                    readers[at->second].push_back(j);
        const std::unordered_set<const Modlet*> entry(entries.begin(), entries.end());
        // A member leaves its outputs unwritten until the kernel runs: every
        // reader must be a later step of the order (none outside it, no
        // driver), and no block it reads may go back to the pool before.
        auto kernelOf = [&](size_t i) -> LaneKernel {
            Modlet* m = modules[i];
            const Step& step = order.steps[i];
            auto* member = dynamic_cast<LaneMember*>(m);
            if (!member || entry.count(m) || order.runOf[i] != ~uint32_t{0} || step.lent || step.back || step.given)
                return nullptr;
            size_t links = 0;
            for (const ChannelInfo& out : m->outputChannels_)
                links += static_cast<size_t>(std::max(out.connectionCount, 0));
            return links == readers[i].size() ? member->laneKernel() : nullptr;
        };
        auto readsWithin = [&](size_t k, size_t from, size_t to) {
            for (size_t r : readers[k])
                if (r >= from && r <= to)
                    return true;
            return false;
        };
        for (size_t i = 0; i < n;) {
            const LaneKernel kernel = kernelOf(i);
            size_t j = i + 1;
            if (kernel)
                while (j < n && kernelOf(j) == kernel && modules[j]->dspInfo_ == modules[i]->dspInfo_) {
                    bool apart = !readsWithin(j, i, j);
                    for (size_t k = i; k < j && apart; ++k)
                        apart = !readsWithin(k, i, j);
                    if (!apart)
                        break;
                    ++j;
                }
            if (kernel && j - i >= 2) {
                order.groups.push_back({i, static_cast<uint32_t>(j - i), kernel});
                for (size_t k = i; k < j; ++k)
                    order.laneMembers[k] = dynamic_cast<LaneMember*>(modules[k]);
                largest = std::max(largest, j - i);
            }
            i = j;
        }
    }
    order.batch.assign(largest, nullptr);
    LaneGroup end;
    end.first = n;
    order.groups.push_back(end);
}

void FlatSchedule::countReady(const Order& order, Run& run)
{
    run.ready = 0;
    while (run.ready < run.count && order.steps[run.first + run.ready].steady)
        ++run.ready;
}

void FlatSchedule::planRuns(Order& order)
{
    const size_t n = order.steps.size();
    order.runOf.assign(n, ~uint32_t{0});
    // What the kernel of step i's run would be, or nullptr when the step
    // cannot be a stage.
    auto kernelOf = [&](size_t i) -> Modlet::SteadyRun {
        const Step& step = order.steps[i];
        Modlet* m = step.module;
        if (!step.producer || order.offered[i] != m->steadyBlock() || step.given)
            return nullptr;
        if (step.lent)
            for (const Lend* l = step.lent;; ++l) {
                if (l->slot != m->sampleOutputs_.data() && l->slot != m->sampleOutputs_.data() + 1)
                    return nullptr;
                if (l->last)
                    break;
            }
        return m->steadyRun();
    };
    std::vector<Modlet::SteadyRun> kernels(n);
    size_t stageCount = 0;
    for (size_t i = 0; i < n; ++i)
        kernels[i] = kernelOf(i);
    // Runs of two or more; the stages are placed first so that none moves.
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        // (A module's DSP settings change only with a plan rebuilt, which
        // makes the order stale: a kernel need not compare them.)
        if (kernels[i])
            while (j < n && kernels[j] == kernels[i] && order.modules[j]->dspInfo_ == order.modules[i]->dspInfo_)
                ++j;
        if (kernels[i] && j - i >= 2) {
            spans.emplace_back(i, j);
            stageCount += j - i;
        }
        i = j;
    }
    order.stages.assign(stageCount, Modlet::SteadyStage{});
    Modlet::SteadyStage* stage = order.stages.data();
    for (const auto& [from, to] : spans) {
        Run run;
        run.first = from;
        run.count = static_cast<uint32_t>(to - from);
        run.kernel = kernels[from];
        run.stages = stage;
        for (size_t i = from; i < to; ++i, ++stage) {
            const Step& step = order.steps[i];
            Modlet* m = step.module;
            stage->module = m;
            stage->producer = step.producer;
            stage->source = step.producerSlot;
            stage->target = step.target;
            stage->inputs = m->sampleInputPointers_.data();
            stage->outputs = m->sampleOutputs_.data();
            if (step.lent)
                for (const Lend* l = step.lent;; ++l) {
                    const size_t k = static_cast<size_t>(l->slot - stage->outputs);
                    stage->lentBlock[k] = l->block;
                    stage->ownOutputs = static_cast<uint8_t>(stage->ownOutputs & ~l->bit);
                    if (l->last)
                        break;
                }
            if (step.back) {
                stage->backSlot = step.back->slot;
                stage->backBlock = step.back->block;
                stage->backOwn = step.back->own;
            }
            for (size_t k = 0; k < 2; ++k)
                stage->writes[k] = stage->lentBlock[k] ? &stage->lentBlock[k] : stage->outputs + k;
            const ptrdiff_t takes = step.target - m->sampleInputPointers_.data();
            if (takes >= 0 && takes < 2 && static_cast<size_t>(takes) < m->sampleInputPointers_.size())
                stage->takes = static_cast<uint8_t>(takes);
            stage->chained = i > from && step.producer == order.steps[i - 1].module;
            const Lend* l = step.lent;
            if (i + 1 < to && l && l->last && l->readers == 1 && l->lastReader == i + 1 &&
                order.steps[i + 1].producer == m && order.steps[i + 1].producerSlot == l->slot &&
                order.steps[i + 1].target - order.steps[i + 1].module->sampleInputPointers_.data() < 2) {
                stage->carries = l->block;
                stage->carried = static_cast<uint8_t>(l->slot - stage->outputs);
            }
            const Modlet::SteadyStage* before = i > from ? stage - 1 : nullptr;
            stage->passes = before && before->carries && stage->carries && stage->carried == stage->takes ? 1 : 0;
            if (stage->passes) {
                const uint32_t other = stage->takes ^ 1u;
                const uint32_t bit = (1u << other) & stage->ownOutputs;
                stage->passIn = stage->inputs + other;
                stage->quiet = bit ? static_cast<uint16_t>(3u | bit << 8) : uint16_t{0xffff};
            }
            order.runOf[i] = static_cast<uint32_t>(order.runs.size());
        }
        order.runs.push_back(run);
        countReady(order, order.runs.back());
    }
    Run end;
    end.first = n;
    order.runs.push_back(end);
}

void FlatSchedule::planMarks(Order& order, const std::vector<Modlet*>& entries)
{
    const std::vector<Modlet*>& modules = order.modules;
    const size_t n = modules.size();
    std::unordered_map<const Modlet*, size_t> position;
    for (size_t i = 0; i < n; ++i)
        position.emplace(modules[i], i);
    // Per module of the order: its links read by modules later in the
    // order, and whether one earlier (feedback) reads it.
    std::vector<uint32_t> later(n, 0);
    std::vector<bool> early(n, false);
    for (size_t j = 0; j < n; ++j)
        for (const Connection& c : modules[j]->connections_) {
            const auto at = position.find(c.producer);
            if (at == position.end())
                continue;
            if (at->second < j)
                ++later[at->second];
            else
                early[at->second] = true;
        }
    const std::unordered_set<const Modlet*> entry(entries.begin(), entries.end());
    // A stage of a run that no step before it can pull (every reader of it
    // comes later in the order; nothing outside the order reads it; not an
    // entry, which the driver pulls) need not be marked: its stage checks
    // that it has not run in this cycle. A pull on the stack when the order
    // runs is still found: it holds a module that is not such a stage.
    std::vector<bool> unmarked(n, false);
    for (Modlet::SteadyStage& stage : order.stages) {
        const auto at = position.find(stage.module);
        if (at == position.end())
            continue;
        const size_t i = at->second;
        uint64_t links = 0;
        for (const ChannelInfo& out : stage.module->outputChannels_)
            links += static_cast<uint64_t>(std::max(out.connectionCount, 0));
        if (early[i] || later[i] != links || entry.count(stage.module)) {
            // A marked stage takes the kernel's general way.
            stage.passes = 0;
            continue;
        }
        unmarked[i] = true;
        stage.mark = 0;
    }
    order.marks.clear();
    for (size_t i = 0; i < n; ++i)
        if (!unmarked[i])
            order.marks.push_back(modules[i]);
    // Each passing stage counts the passing ones from it to the end of its
    // span (within its run), up to 255.
    for (const Run& run : order.runs) {
        uint32_t following = 0;
        for (uint32_t k = run.count; k-- > 0;) {
            Modlet::SteadyStage& stage = run.stages[k];
            following = stage.passes ? following + 1 : 0;
            stage.passes = static_cast<uint8_t>(std::min<uint32_t>(following, 255));
        }
    }
}

void FlatSchedule::planLends(Order& order)
{
    const std::vector<Modlet*>& modules = order.modules;
    const size_t n = modules.size();
    order.steps.assign(n, Step{});
    order.offered.assign(n, nullptr);
    std::unordered_map<const Modlet*, size_t> position;
    for (size_t i = 0; i < n; ++i)
        position.emplace(modules[i], i);
    for (size_t i = 0; i < n; ++i) {
        Modlet* m = modules[i];
        Step& step = order.steps[i];
        if (m->pullNeeds_ != 0 || m->planCount_ != 1)
            continue;
        const detail::PullLink& l = m->plan_[0];
        if (!l.target || (l.connection & detail::PullLink::fanInFlag))
            continue;
        const Connection& conn = m->connections_[l.connection & detail::PullLink::indexMask];
        const Modlet* p = conn.producer;
        const auto at = position.find(p);
        if (!p || at == position.end() || at->second >= i || conn.producerOutput >= p->outputChannels_.size())
            continue;
        // The port from the connection and the producer's ports, which this
        // thread owns: the link's own port and generation are the audio
        // thread's (see detail::PullLink).
        const ChannelInfo& out = p->outputChannels_[conn.producerOutput];
        if (out.kind != ChannelKind::sample || out.kindIndex >= p->sampleOutputs_.size())
            continue;
        step.producer = p;
        step.producerSlot = &p->sampleOutputs_[out.kindIndex];
        step.target = l.target;
        Modlet::SteadyBlock own = m->steadyBlock();
        order.offered[i] = own ? own : &FlatSchedule::processSteadily;
        // A link made before the producer's ports were last rebuilt is
        // brought up to date by the pull first; the run then takes it.
        if (m->planPortsGenerations_[0] == p->portsGeneration_)
            step.steady = order.offered[i];
    }
    // A module with several links, every one a plain one from a sample
    // output of a module earlier in the order, takes the steady step too,
    // with all its blocks handed over straight.
    order.links.clear();
    std::vector<size_t> linksAt(n, ~size_t{0});
    for (size_t i = 0; i < n; ++i) {
        Modlet* m = modules[i];
        if (m->pullNeeds_ != 0 || m->planCount_ < 2)
            continue;
        const size_t first = order.links.size();
        bool fit = true, current = true;
        for (uint32_t k = 0; k < m->planCount_ && fit; ++k) {
            const detail::PullLink& l = m->plan_[k];
            const Connection& conn = m->connections_[l.connection & detail::PullLink::indexMask];
            const Modlet* p = conn.producer;
            const auto at = position.find(p);
            fit = l.target && (l.connection & detail::PullLink::plainFlag) && p && at != position.end() &&
                  at->second < i && conn.producerOutput < p->outputChannels_.size();
            if (!fit)
                break;
            const ChannelInfo& out = p->outputChannels_[conn.producerOutput];
            fit = out.kind == ChannelKind::sample && out.kindIndex < p->sampleOutputs_.size();
            if (fit)
                order.links.push_back(StepLink{p, &p->sampleOutputs_[out.kindIndex], l.target});
            current = current && m->planPortsGenerations_[k] == p->portsGeneration_;
        }
        if (!fit) {
            order.links.resize(first);
            continue;
        }
        order.links.push_back(StepLink{});
        linksAt[i] = first;
        Modlet::SteadyBlock own = m->steadyBlock();
        order.offered[i] = own ? own : &FlatSchedule::processSteadily;
        if (current)
            order.steps[i].steady = order.offered[i];
    }
    for (size_t i = 0; i < n; ++i)
        if (linksAt[i] != ~size_t{0})
            order.steps[i].links = order.links.data() + linksAt[i];
    // Every reader of each sample output that the order runs: how many, the
    // last one, and whether all of them allow a lent block.
    struct Readers {
        int32_t count = 0;
        size_t last = 0;
        bool fit = true;
    };
    std::map<std::pair<const Modlet*, uint32_t>, Readers> readers;
    for (size_t j = 0; j < n; ++j) {
        const Modlet* c = modules[j];
        const bool local = c->usesBlockLocalBuffers();
        for (uint32_t i = 0; i < c->planCount_; ++i) {
            const detail::PullLink& l = c->plan_[i];
            const Connection& conn = c->connections_[l.connection & detail::PullLink::indexMask];
            const Modlet* p = conn.producer;
            if (!p || conn.producerOutput >= p->outputChannels_.size())
                continue;
            const ChannelInfo& out = p->outputChannels_[conn.producerOutput];
            if (out.kind != ChannelKind::sample)
                continue;
            Readers& r = readers[{p, out.kindIndex}];
            ++r.count;
            r.last = std::max(r.last, j);
            const auto at = position.find(p);
            // A reader before its producer reads the block before (feedback).
            r.fit = r.fit && local && l.target && at != position.end() && at->second < j;
        }
    }
    // In order: a module's outputs take free blocks, then the blocks whose
    // last reader it is are free again (never one of its own inputs).
    std::vector<std::vector<uint32_t>> returnsAt(n);
    std::vector<uint32_t> freeBlocks;
    std::vector<uint32_t> blockOf;  // by lend
    std::vector<size_t> firstLends(n);
    size_t blockFloats = 0;
    uint32_t blocks = 0;
    for (size_t i = 0; i < n; ++i) {
        Modlet* m = modules[i];
        const size_t firstLend = order.lends.size();
        if (m->usesBlockLocalBuffers() && m->dspInfo_) {
            for (const ChannelInfo& out : m->outputChannels_) {
                const uint32_t k = out.kindIndex;
                if (out.kind != ChannelKind::sample || k >= m->sampleOutputs_.size() || k >= 8 ||
                    out.connectionCount < 1)
                    continue;
                const auto r = readers.find({m, k});
                if (r == readers.end() || !r->second.fit || r->second.count != out.connectionCount)
                    continue;
                uint32_t b = 0;
                if (freeBlocks.empty()) {
                    b = blocks++;
                } else {
                    b = freeBlocks.back();
                    freeBlocks.pop_back();
                }
                Lend lend;
                lend.module = m;
                lend.slot = &m->sampleOutputs_[k];
                // From the storage: the output pointer itself may be lent by
                // the order the audio thread is running now.
                lend.own = m->sampleOutputStorage_.data() +
                           static_cast<size_t>(k) * (m->sampleOutputStorage_.size() / m->sampleOutputs_.size());
                lend.bytes = m->dspInfo_->blockBytes;
                lend.bit = static_cast<uint8_t>(1u << k);
                lend.readers = static_cast<uint32_t>(r->second.count);
                lend.lastReader = r->second.last;
                blockFloats = std::max<size_t>(blockFloats, m->dspInfo_->blockSize);
                returnsAt[r->second.last].push_back(static_cast<uint32_t>(order.lends.size()));
                order.lends.push_back(lend);
                blockOf.push_back(b);
            }
        }
        if (order.lends.size() != firstLend)
            order.lends.back().last = true;
        firstLends[i] = firstLend;
        for (uint32_t l : returnsAt[i])
            freeBlocks.push_back(blockOf[l]);
    }
    std::vector<size_t> firstReturns(n);
    for (size_t i = 0; i < n; ++i) {
        order.steps[i].module = modules[i];
        firstReturns[i] = order.returns.size();
        for (uint32_t l : returnsAt[i])
            order.returns.push_back(&order.lends[l]);
        if (returnsAt[i].size() > 1)
            order.returns.push_back(nullptr);
    }
    for (size_t i = 0; i < n; ++i) {
        Step& step = order.steps[i];
        const size_t lendEnd = i + 1 < n ? firstLends[i + 1] : order.lends.size();
        step.lent = firstLends[i] != lendEnd ? &order.lends[firstLends[i]] : nullptr;
        if (returnsAt[i].size() == 1)
            step.back = order.returns[firstReturns[i]];
        else if (returnsAt[i].size() > 1)
            step.given = &order.returns[firstReturns[i]];
    }
    if (blocks == 0)
        return;
    // Blocks start on cache lines, 16 floats apart at least.
    const size_t stride = (blockFloats + 15) / 16 * 16;
    order.pool.assign(stride * blocks + 16, 0.0f);
    float* base = order.pool.data();
    base += (16 - (reinterpret_cast<uintptr_t>(base) / sizeof(float)) % 16) % 16;
    for (size_t l = 0; l < order.lends.size(); ++l)
        order.lends[l].block = base + stride * blockOf[l];
    order.poolBlocks = blocks;
}

inline void FlatSchedule::lend(const Step& step, Modlet* m)
{
    // Only a module that runs now, in the steady Processing state: a fade
    // or a mute reads or keeps what its own block held.
    if (m->busy_.load(std::memory_order_relaxed) != Modlet::scheduledMark ||
        !m->enabled_.load(std::memory_order_relaxed) || m->processingMode_.load(std::memory_order_relaxed) != 0 ||
        m->fadeFromState_.load(std::memory_order_relaxed) != 0)
        return;
    uint8_t bits = 0;
    for (Lend* l = step.lent;; ++l) {
        *l->slot = l->block;
        bits = static_cast<uint8_t>(bits | l->bit);
        if (l->last)
            break;
    }
    m->lentOutputs_ = bits;
}

void FlatSchedule::keepLent(const Step& step, Modlet* m)
{
    m->lentOutputs_ = 0;
    // The mode may have changed while the module ran (a mute without a
    // fade clears its outputs once and then keeps them): its own block
    // takes what the lent one got. Held covers every such change.
    if (m->steadyHold_.load(std::memory_order_relaxed) == 0)
        return;
    for (Lend* l = step.lent;; ++l) {
        if (*l->slot == l->block)
            std::memcpy(l->own, l->block, l->bytes);
        if (l->last)
            break;
    }
}

inline void FlatSchedule::giveBack(Lend& l)
{
    // Lent this block exactly when the output points at the pool's block.
    // (The module's own block took the lent one's bytes already where it
    // had to, right after the module ran.)
    if (*l.slot == l.block)
        *l.slot = l.own;
}

inline void FlatSchedule::giveBack(const Step& step)
{
    for (Lend* const* l = step.given; *l; ++l)
        giveBack(**l);
}

void FlatSchedule::refresh(const std::vector<Modlet*>& entries, uint32_t key)
{
    const uint64_t g = graphGeneration();
    if (g == madeGeneration_ && key == madeKey_)
        return;
    delete retired_.exchange(nullptr, std::memory_order_acq_rel);
    delete pending_.exchange(make(entries, key, g), std::memory_order_acq_rel);
    madeGeneration_ = g;
    madeKey_ = key;
}

inline bool FlatSchedule::linksRan(const StepLink* l, uint64_t cycle)
{
    for (; l->producer; ++l)
        if (l->producer->lastCycle_ != cycle || !l->producer->enabled_.load(std::memory_order_relaxed))
            return false;
    return true;
}

bool FlatSchedule::run(uint64_t cycle, uint32_t key)
{
    // The order it replaces goes to the retired slot, which must be empty:
    // the maker frees it before it hands over the next.
    if (pending_.load(std::memory_order_relaxed) && !retired_.load(std::memory_order_acquire)) {
        if (Order* next = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
            if (current_)
                retired_.store(current_, std::memory_order_release);
            current_ = next;
        }
    }
    Order* o = current_;
    if (!o || o->key != key || o->generation != graphGeneration())
        return false;
    Modlet* const* m = o->marks.data();
    for (size_t i = 0, marks = o->marks.size(); i < marks; ++i) {
        Modlet* x = m[i];
        if (x->busy_.load(std::memory_order_relaxed) != 0) {
            // Pulled from inside a pull that runs one of them: recurse.
            for (size_t j = 0; j < i; ++j)
                if (m[j]->busy_.load(std::memory_order_relaxed) == Modlet::scheduledMark)
                    m[j]->busy_.store(0, std::memory_order_relaxed);
            return false;
        }
        if (x->lastCycle_ != cycle)
            x->busy_.store(Modlet::scheduledMark, std::memory_order_relaxed);
    }
    // (Fetching the next module's output block or its own lines ahead, both
    // tried, did not pay: a chain's state and the pool's blocks are in the
    // near caches already.)
    //
    // The steady step: a module with one plain link to an earlier one, not
    // held (see Modlet::steadyHold_), whose producer has run this cycle:
    // lend, hand over and call its steady block, without the general
    // pull's checks, which the others take. Its producer's ports cannot
    // change while the order is current (a rebuild makes it stale), so a
    // link found current stays so.
    const size_t n = o->modules.size();
    Step* const steps = o->steps.data();
    const Run* nextRun = o->runs.data();
    Step* runHead = steps + nextRun->first;
    const LaneGroup* nextGroup = o->groups.data();
    Step* groupHead = steps + nextGroup->first;
    LaneMember** const batch = o->batch.data();
    uint32_t batched = 0;
    for (Step* step = steps, *end = step + n; step != end; ++step) {
        if (step == runHead) {
            // A run: the kernel takes what it can, the steps from the first
            // it declined take the way below, one by one.
            const uint32_t done = nextRun->ready ? nextRun->kernel(nextRun->stages, nextRun->ready, cycle) : 0;
            stagesRun_ += done;
            // The steps below take the rest, each marked as the others were.
            if (done < nextRun->count) [[unlikely]]
                markRest(*nextRun, done, cycle);
            ++nextRun;
            runHead = steps + nextRun->first;
            step += done;
            if (step == end)
                break;
            if (step == runHead) {
                --step;
                continue;
            }
        }
        // A lane group's member leaves its block to the kernel, which runs
        // after the last member's step.
        LaneMember* member = nullptr;
        if (step >= groupHead) [[unlikely]] {
            member = o->laneMembers[static_cast<size_t>(step - steps)];
            member->armLanes();
        }
        Modlet* x = step->module;
        const Modlet* p = step->producer;
        if (step->steady && x->busy_.load(std::memory_order_relaxed) == Modlet::scheduledMark &&
            x->steadyHold_.load(std::memory_order_relaxed) == 0 && x->dspInfo_ &&
            (p ? p->lastCycle_ == cycle && p->enabled_.load(std::memory_order_relaxed)
               : linksRan(step->links, cycle))) [[likely]] {
            // The steady block writes what process() would and reads no mode,
            // so the lent blocks need no copy: a change that came in while it
            // ran takes effect in the next block, as it would between blocks.
            // The lent bits matter only while the module runs.
            Lend* lend = step->lent;
            uint8_t bits = 0;
            if (lend)
                for (;; ++lend) {
                    *lend->slot = lend->block;
                    bits = static_cast<uint8_t>(bits | lend->bit);
                    if (lend->last)
                        break;
                }
            x->lentOutputs_ = bits;
            if (p)
                *step->target = *step->producerSlot;
            else
                for (const StepLink* l = step->links; l->producer; ++l)
                    *l->target = *l->slot;
            step->steady(*x, cycle);
            x->lentOutputs_ = 0;
            x->lastCycle_ = cycle;
            x->busy_.store(0, std::memory_order_release);
        } else {
            if (step->lent)
                lend(*step, x);
            if (p) {
                x->runScheduledDirect(cycle, p, step->producerSlot);
                if (!step->steady && x->inlinePlan_[0].portsGeneration == p->portsGeneration_) {
                    const size_t at = static_cast<size_t>(step - steps);
                    step->steady = o->offered[at];
                    if (o->runOf[at] != ~uint32_t{0})
                        countReady(*o, o->runs[o->runOf[at]]);
                }
            } else {
                x->runScheduled(cycle);
                if (step->links && !step->steady && linksCurrent(x))
                    step->steady = o->offered[static_cast<size_t>(step - steps)];
            }
            x->settleSteadyHold();
            if (step->lent)
                keepLent(*step, x);
        }
        if (member) [[unlikely]] {
            if (member->disarmLanes())
                batch[batched++] = member;
            if (static_cast<size_t>(step - steps) + 1 == nextGroup->first + nextGroup->count) {
                if (batched)
                    nextGroup->kernel(batch, batched);
                batched = 0;
                ++nextGroup;
                groupHead = steps + nextGroup->first;
            }
        }
        if (step->back)
            giveBack(*step->back);
        else if (step->given)
            giveBack(*step);
    }
    return true;
}

void FlatSchedule::markRest(const Run& run, uint32_t from, uint64_t cycle)
{
    for (uint32_t k = from; k < run.count; ++k) {
        Modlet* x = run.stages[k].module;
        if (run.stages[k].mark == 0 && x->busy_.load(std::memory_order_relaxed) == 0 && x->lastCycle_ != cycle)
            x->busy_.store(Modlet::scheduledMark, std::memory_order_relaxed);
    }
}

bool FlatSchedule::linksCurrent(const Modlet* m)
{
    for (uint32_t k = 0; k < m->planCount_; ++k)
        if (m->plan_[k].portsGeneration != m->plan_[k].producer->portsGeneration_)
            return false;
    return true;
}

void FlatSchedule::processSteadily(Modlet& m, uint64_t cycle)
{
    m.currentCycle_ = cycle;
    m.process();
}

size_t FlatSchedule::runningSize() const { return current_ ? current_->modules.size() : 0; }

size_t FlatSchedule::laneGroupCount() const { return current_ ? current_->groups.size() - 1 : 0; }

size_t FlatSchedule::lentBlockCount() const { return current_ ? current_->poolBlocks : 0; }

}  // namespace taviro
