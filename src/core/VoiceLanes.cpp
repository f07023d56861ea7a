#include "core/VoiceLanes.h"

#include "core/FlatSchedule.h"
#include "core/GroupConnector.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"

#include <iterator>

namespace taviro {
namespace {

std::atomic<bool> lanesOn{true};

// Marks a place whose module takes runLockstepLean.
constexpr uint32_t leanStep = 1u << 31;
// Marks a place whose module has MIDI and no fan-in, all its links taken
// without a call: it takes quietStep when no MIDI reaches it.
constexpr uint32_t quietMIDIStep = 1u << 30;
static_assert(detail::lockstepDirectLinks < 30);

int32_t placeOf(Modlet* m, Modlet* const* list, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] == m)
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

bool LaneMember::deferToLanes(const Modlet& self) noexcept
{
    if (!armed_)
        return false;
    // A settled module is in the steady processing state, not metered (and
    // its mode fields lie in a line the steady step does not read).
    if (self.steadyHold_.load(std::memory_order_relaxed) != 0 &&
        (self.isMetering() || self.getProcessingMode() != ProcessingMode::processing || self.isFading()))
        return false;
    pending_ = true;
    return true;
}

void VoiceLanes::setEnabled(bool on) noexcept { lanesOn.store(on, std::memory_order_relaxed); }

bool VoiceLanes::enabled() noexcept { return lanesOn.load(std::memory_order_relaxed); }

void VoiceLanes::reserve(size_t voices)
{
    made_ = false;
    if (voices <= room_)
        return;
    modules_.assign(voices * maxStages, nullptr);
    members_.assign(voices * maxStages, nullptr);
    steps_.assign(voices * maxStages, nullptr);
    direct_.assign(voices * maxStages, 0);
    sides_.assign(voices * maxStages * detail::lockstepDirectLinks, {});
    steadyPlaces_.assign(voices * maxStages, {});
    sinkPlaces_.assign(voices, {});
    sinks_.assign(voices, nullptr);
    sinkDirect_.assign(voices, 0);
    sinkSides_.assign(voices * detail::lockstepDirectLinks, {});
    batch_.assign(voices, nullptr);
    clean_.assign(voices, 0);
    room_ = voices;
}

bool VoiceLanes::lockstep(const std::vector<ModletGroup*>& voices)
{
    const uint64_t g = FlatSchedule::graphGeneration();
    if (!made_ || g != generation_ || voices.size() != madeVoices_) {
        lockstep_ = make(voices);
        generation_ = g;
        madeVoices_ = voices.size();
        made_ = true;
    }
    return lockstep_ && enabled();
}

// The voice's modules in the order its output connector's pull runs them
// (each after the producers it pulls); false for anything the module by
// module run cannot keep to that order.
bool VoiceLanes::collect(ModletGroup* voice, Modlet** out, uint32_t& n)
{
    GroupConnector* in = voice->getInputConnector();
    GroupConnector* sink = voice->getOutputConnector();
    if (!sink)
        return false;
    Modlet* path[maxStages];
    uint32_t depth = 0;
    struct Visit {
        ModletGroup* voice;
        GroupConnector* in;
        Modlet** out;
        uint32_t& n;
        Modlet** path;
        uint32_t& depth;
        bool operator()(Modlet* m)
        {
            if (m == in || placeOf(m, out, n) >= 0)
                return true;
            if (placeOf(m, path, depth) >= 0 || depth >= maxStages || n >= maxStages)
                return false;  // feedback, or more than the room
            if (dynamic_cast<ModletGroup*>(m) || dynamic_cast<GroupConnector*>(m) || !m->pullsThroughPlan() ||
                !m->isEnabled() || !m->getDSPInfo() || m->getParentGroup() != voice || m->getChannels(1).empty())
                return false;
            path[depth++] = m;
            for (const Connection& c : m->getConnections())
                if (c.producer && !(*this)(c.producer))
                    return false;
            --depth;
            out[n++] = m;
            return true;
        }
    } visit{voice, in, out, n, path, depth};
    n = 0;
    for (const Connection& c : sink->getConnections())
        if (c.producer && !visit(c.producer))
            return false;
    return true;
}

bool VoiceLanes::sameWiring(ModletGroup* voice, Modlet* const* mine, ModletGroup* first, Modlet* const* theirs)
{
    auto same = [&](const std::vector<Connection>& a, const std::vector<Connection>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            const Connection& x = a[i];
            const Connection& y = b[i];
            if (x.input != y.input || x.producerOutput != y.producerOutput)
                return false;
            const bool xIn = x.producer && x.producer == voice->getInputConnector();
            const bool yIn = y.producer && y.producer == first->getInputConnector();
            if (xIn != yIn)
                return false;
            if (!xIn && placeOf(x.producer, mine, stages_) != placeOf(y.producer, theirs, stages_))
                return false;
        }
        return true;
    };
    for (uint32_t p = 0; p < stages_; ++p)
        if (mine[p]->getTypeId() != theirs[p]->getTypeId() ||
            !same(mine[p]->getConnections(), theirs[p]->getConnections()))
            return false;
    return same(voice->getOutputConnector()->getConnections(), first->getOutputConnector()->getConnections());
}

uint32_t VoiceLanes::leanLinks(const Modlet* m, uint32_t direct, const detail::LockstepLink* side) const
{
    const uint32_t n = m->planCount_;
    bool lean = m->pullNeeds_ == 0 && n <= detail::lockstepDirectLinks && direct == (1u << n) - 1;
    bool anyMIDI = false;
    for (uint32_t i = 0; i < n && i < detail::lockstepDirectLinks; ++i)
        anyMIDI = anyMIDI || side[i].midi;
    if (lean && !anyMIDI)
        return direct | leanStep;
    const bool quiet = (m->pullNeeds_ & 1) == 0 && n <= detail::lockstepDirectLinks && direct == (1u << n) - 1;
    return direct | (quiet ? quietMIDIStep : 0);
}

uint32_t VoiceLanes::directLinks(const Modlet* m, Modlet* const* mine, detail::LockstepLink* side) const
{
    uint32_t bits = 0;
    for (uint32_t i = 0; i < m->planCount_ && i < detail::lockstepDirectLinks; ++i) {
        const detail::PullLink& l = m->plan_[i];
        side[i] = {};
        if (!l.port || l.portsGeneration != l.producer->portsGeneration_)
            continue;
        const Connection& c = m->connections_[l.connection & detail::PullLink::indexMask];
        const ChannelInfo& in = m->inputChannels_[c.input];
        if (!l.target && in.kind == ChannelKind::midi && in.kindIndex < m->midiInputs_.size()) {
            // Any producer: it is pulled as before, only found faster.
            side[i].producer = l.producer;
            side[i].port = l.port;
            side[i].portsGeneration = l.portsGeneration;
            side[i].midi = &const_cast<Modlet*>(m)->midiInputs_[in.kindIndex];
            // The producer's list, for quietStep's look (it stays put while
            // the ports do).
            if (l.port->kind == ChannelKind::midi && l.port->kindIndex < l.producer->midiOutputs_.size())
                side[i].source = &l.producer->midiOutputs_[l.port->kindIndex];
            bits |= 1u << i;
            continue;
        }
        if (!l.target || (l.connection & detail::PullLink::fanInFlag) || l.port->kind != ChannelKind::sample ||
            placeOf(l.producer, mine, stages_) < 0)
            continue;
        side[i].producer = l.producer;
        side[i].target = l.target;
        side[i].kindIndex = l.port->kindIndex;
        side[i].portsGeneration = l.portsGeneration;
        side[i].source = l.port->kindIndex < l.producer->sampleOutCount_ ? l.producer->sampleOuts_ + l.port->kindIndex
                                                                         : nullptr;
        bits |= 1u << i;
    }
    return bits;
}

bool VoiceLanes::make(const std::vector<ModletGroup*>& voices)
{
    stages_ = 0;
    if (voices.size() < 2 || voices.size() > room_)
        return false;
    bool anyKernel = false;
    for (size_t v = 0; v < voices.size(); ++v) {
        Modlet** mine = modules_.data() + v * maxStages;
        uint32_t n = 0;
        if (!voices[v] || !collect(voices[v], mine, n))
            return false;
        if (v == 0)
            stages_ = n;
        else if (n != stages_ || !sameWiring(voices[v], mine, voices[0], modules_.data()))
            return false;
        for (uint32_t p = 0; p < n; ++p) {
            auto* member = dynamic_cast<LaneMember*>(mine[p]);
            LaneKernel k = member ? member->laneKernel() : nullptr;
            if (v == 0)
                kernels_[p] = k;
            else if (k != kernels_[p])
                return false;
            members_[place(p, v)] = member;
            anyKernel = anyKernel || k;
        }
    }
    for (size_t v = 0; v < voices.size(); ++v) {
        Modlet* const* mine = modules_.data() + v * maxStages;
        for (uint32_t p = 0; p < stages_; ++p) {
            const size_t at = place(p, v);
            steps_[at] = mine[p];
            detail::LockstepLink* side = &sides_[at * detail::lockstepDirectLinks];
            direct_[at] = leanLinks(mine[p], directLinks(mine[p], mine, side), side);
            steadyPlaces_[at] = steadyPlaceOf(direct_[at], side);
            steadyPlaces_[at].module = mine[p];
        }
        sinks_[v] = voices[v]->getOutputConnector();
        sinkDirect_[v] = leanLinks(sinks_[v], directLinks(sinks_[v], mine, &sinkSides_[v * detail::lockstepDirectLinks]),
                                   &sinkSides_[v * detail::lockstepDirectLinks]);
        sinkPlaces_[v] = steadyPlaceOf(sinkDirect_[v], &sinkSides_[v * detail::lockstepDirectLinks]);
        sinkPlaces_[v].module = sinks_[v];
    }
    return anyKernel && stages_ > 0;
}

VoiceLanes::SteadyPlace VoiceLanes::steadyPlaceOf(uint32_t direct, const detail::LockstepLink* side)
{
    SteadyPlace c;
    static_assert(std::size(c.pair) == detail::lockstepDirectLinks);
    c.direct = direct;
    if (!(direct & (leanStep | quietMIDIStep)))
        return c;
    // A quiet place's pairs are its sample links (its MIDI links go over
    // as looks at the producers' lists).
    for (uint32_t i = 0; i < detail::lockstepDirectLinks; ++i)
        if ((direct >> i & 1u) && side[i].source && !side[i].midi)
            c.pair[c.count++] = {static_cast<float* const*>(const_cast<void*>(side[i].source)),
                                 side[i].target};
    return c;
}

// Every producer of a lean place has run in this cycle with its ports as
// when the lanes were made; then each block pointer goes over.
[[gnu::always_inline]] inline bool VoiceLanes::takeSteadyLinks(uint64_t cycle, uint32_t direct,
                                                                const detail::LockstepLink* side)
{
    for (uint32_t b = direct, i = 0; b != 0; b >>= 1, ++i) {
        const detail::LockstepLink& l = side[i];
        const Modlet* p = l.producer;
        if (p->lastCycle_ != cycle || !p->enabled_.load(std::memory_order_relaxed) ||
            l.portsGeneration != p->portsGeneration_) [[unlikely]]
            return false;
    }
    copySteadyLinks(direct, side);
    return true;
}

[[gnu::always_inline]] inline void VoiceLanes::copySteadyLinks(uint32_t direct, const detail::LockstepLink* side)
{
    for (uint32_t b = direct, i = 0; b != 0; b >>= 1, ++i)
        if (side[i].source)
            *side[i].target = *static_cast<float* const*>(side[i].source);
}

[[gnu::always_inline]] inline void VoiceLanes::copyPairs(const SteadyPlace& at)
{
    for (uint32_t k = 0; k < at.count; ++k)
        *at.pair[k].target = *at.pair[k].source;
}

[[gnu::always_inline]] inline void VoiceLanes::runSettled(Modlet* m, uint64_t cycle)
{
    m->busy_.store(1, std::memory_order_relaxed);
    m->currentCycle_ = cycle;
    m->fadeToState_.store(0, std::memory_order_relaxed);
    m->process();
    m->lastCycle_ = cycle;
    m->busy_.store(0, std::memory_order_release);
}

// A settled module (steadyHold_ zero, with busy_ in the same word) is
// enabled, prepared, Processing with no fade and not metered, and has had
// no port or plan rebuilt since it settled (each of those holds it), so
// what runLockstepLean asks of itself comes down to that word; the lanes
// settle a module only after they were made for the current graph. With
// `clean` (every earlier place of the voice has run in this cycle and was
// settled then) the producers need no look either: they are earlier places.
[[gnu::always_inline]] inline bool VoiceLanes::steadyStep(Modlet* m, uint64_t cycle, uint32_t direct,
                                                          const detail::LockstepLink* side,
                                                          const SteadyPlace* clean)
{
    if (Modlet::steadyWord(*m) != 0 || m->lastCycle_ == cycle)
        return false;
    if (clean)
        copyPairs(*clean);
    else if (!takeSteadyLinks(cycle, direct, side))
        return false;
    runSettled(m, cycle);
    return true;
}

// runLockstepPull for a settled module of a quiet place whose MIDI links'
// producers have run and left nothing on them: its inputs stay empty (the
// pull would merge nothing), so the block is its sample links and process().
[[gnu::always_inline]] inline bool VoiceLanes::quietStep(Modlet* m, uint64_t cycle, uint32_t direct,
                                                         const detail::LockstepLink* side, const SteadyPlace& at)
{
    if (Modlet::steadyWord(*m) != 0 || m->lastCycle_ == cycle)
        return false;
    for (uint32_t b = direct, i = 0; b != 0; b >>= 1, ++i) {
        const detail::LockstepLink& l = side[i];
        const Modlet* p = l.producer;
        if (p->lastCycle_ != cycle || !p->enabled_.load(std::memory_order_relaxed) ||
            l.portsGeneration != p->portsGeneration_)
            return false;
        if (l.midi && (!l.source || !static_cast<const std::vector<MIDIEvent>*>(l.source)->empty()))
            return false;
    }
    for (auto& v : m->midiInputs_)
        v.clear();
    m->busy_.store(1, std::memory_order_relaxed);
    m->currentCycle_ = cycle;
    copyPairs(at);
    for (auto& v : m->midiOutputs_)
        v.clear();
    m->fadeToState_.store(0, std::memory_order_relaxed);
    m->process();
    m->lastCycle_ = cycle;
    m->busy_.store(0, std::memory_order_release);
    return true;
}

// runLockstepCycleLean for a settled output connector.
[[gnu::always_inline]] inline bool VoiceLanes::steadySinkStep(Modlet* m, uint64_t cycle, uint32_t direct,
                                                              const detail::LockstepLink* side,
                                                              const SteadyPlace* clean)
{
    if (Modlet::steadyWord(*m) != 0 || m->lastCycle_ == cycle)
        return false;
    if (clean)
        copyPairs(*clean);
    else if (!takeSteadyLinks(cycle, direct, side))
        return false;
    m->currentCycle_ = cycle;
    m->lastCycle_ = cycle;
    return true;
}

[[gnu::always_inline]] inline bool VoiceLanes::settle(Modlet* m, uint64_t cycle) noexcept
{
    if (m->steadyHold_.load(std::memory_order_relaxed) != 0 && m->busy_.load(std::memory_order_relaxed) == 0)
        m->settleSteadyHold();
    return m->lastCycle_ == cycle && Modlet::steadyWord(*m) == 0;
}

// One voice's step at one place; member (armed around the step) is the
// place's lane member when the stage has a kernel, else null.
[[gnu::always_inline]] inline void VoiceLanes::step(const SteadyPlace& at, uint8_t& clean, size_t v,
                                                    const detail::LockstepLink* sideRow, uint64_t cycle)
{
    const uint32_t direct = at.direct;
    Modlet* m = at.module;
    if (direct & leanStep) [[likely]] {
        // The steady step inline when the voice is clean; the producers'
        // links (and where they lie) only off that way.
        if (clean && Modlet::steadyWord(*m) == 0 && m->lastCycle_ != cycle) [[likely]] {
            copyPairs(at);
            runSettled(m, cycle);
            return;
        }
        leanStepOff(m, direct & ~leanStep, sideRow + v * detail::lockstepDirectLinks, clean, cycle);
        return;
    }
    const detail::LockstepLink* side = sideRow + v * detail::lockstepDirectLinks;
    // A quiet step leaves the module run and settled: clean stays.
    if ((direct & quietMIDIStep) && quietStep(m, cycle, direct & ~quietMIDIStep, side, at))
        return;
    m->runLockstepPull(cycle, direct & ~quietMIDIStep, side);
    clean &= settle(m, cycle);
}

// A lean place's step off the inline way: the steady step with the
// producers' looks, else the module's own lean run.
void VoiceLanes::leanStepOff(Modlet* m, uint32_t direct, const detail::LockstepLink* side, uint8_t& clean,
                             uint64_t cycle)
{
    if (steadyStep(m, cycle, direct, side, nullptr))
        return;
    m->runLockstepLean(cycle, direct, side);
    clean &= settle(m, cycle);
    ++checkedSteps_;
}

void VoiceLanes::run(const int32_t* voices, size_t count, uint64_t cycle)
{
    // Only the next sink is asked for ahead: fetching each step's module
    // lines and producers ahead measured slower.
    uint8_t* const clean = clean_.data();
    for (size_t i = 0; i < count; ++i)
        clean[static_cast<size_t>(voices[i])] = 1;
    for (uint32_t p = 0; p < stages_; ++p) {
        const LaneKernel kernel = kernels_[p];
        const SteadyPlace* const row = steadyPlaces_.data() + place(p, 0);
        const detail::LockstepLink* const sideRow = sides_.data() + place(p, 0) * detail::lockstepDirectLinks;
        if (!kernel) {
            for (size_t i = 0; i < count; ++i) {
                const size_t v = static_cast<size_t>(voices[i]);
                step(row[v], clean[v], v, sideRow, cycle);
            }
            continue;
        }
        // Each member is armed around its own voice's step: a step pulls
        // only within its voice, so no other voice's member runs in it.
        LaneMember* const* const members = members_.data() + place(p, 0);
        uint32_t n = 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t v = static_cast<size_t>(voices[i]);
            LaneMember* member = members[v];
            member->armLanes();
            step(row[v], clean[v], v, sideRow, cycle);
            if (member->disarmLanes())
                batch_[n++] = member;
        }
        if (n > 0)
            kernel(batch_.data(), n);
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t v = static_cast<size_t>(voices[i]);
        if (i + 1 < count) {
            const size_t next = static_cast<size_t>(voices[i + 1]);
            __builtin_prefetch(sinks_[next]);
        }
        const SteadyPlace& at = sinkPlaces_[v];
        const uint32_t direct = at.direct;
        const detail::LockstepLink* side = &sinkSides_[v * detail::lockstepDirectLinks];
        Modlet* sink = at.module;
        if (!(direct & leanStep)) {
            sink->runLockstepCycle(cycle, direct & ~quietMIDIStep, side);
            settle(sink, cycle);
        } else if (!steadySinkStep(sink, cycle, direct & ~leanStep, side, clean[v] ? &at : nullptr))
            [[unlikely]] {
            sink->runLockstepCycleLean(cycle, direct & ~leanStep, side);
            settle(sink, cycle);
            ++checkedSteps_;
        }
    }
    ++laneBlocks_;
}

}  // namespace taviro
