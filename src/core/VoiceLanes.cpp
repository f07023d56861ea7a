#include "core/VoiceLanes.h"

#include "core/FlatSchedule.h"
#include "core/GroupConnector.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"

namespace taviro {
namespace {

std::atomic<bool> lanesOn{true};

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
    if (!armed_ || self.isMetering() || self.getProcessingMode() != ProcessingMode::processing || self.isFading())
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
    batch_.assign(voices, nullptr);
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
            members_[v * maxStages + p] = member;
            anyKernel = anyKernel || k;
        }
    }
    return anyKernel && stages_ > 0;
}

void VoiceLanes::run(const int32_t* voices, size_t count, uint64_t cycle)
{
    for (uint32_t p = 0; p < stages_; ++p) {
        const LaneKernel kernel = kernels_[p];
        if (kernel)
            for (size_t i = 0; i < count; ++i)
                members_[static_cast<size_t>(voices[i]) * maxStages + p]->armLanes();
        for (size_t i = 0; i < count; ++i) {
            Modlet* m = modules_[static_cast<size_t>(voices[i]) * maxStages + p];
            std::vector<ChannelInfo>& outs = m->getChannels(1);
            if (!outs.empty())
                m->pullProcess(outs[0], cycle, nullptr, nullptr, nullptr, nullptr);
        }
        if (!kernel)
            continue;
        uint32_t n = 0;
        for (size_t i = 0; i < count; ++i) {
            LaneMember* member = members_[static_cast<size_t>(voices[i]) * maxStages + p];
            if (member->disarmLanes())
                batch_[n++] = member;
        }
        if (n > 0)
            kernel(batch_.data(), n);
    }
    ++laneBlocks_;
}

}  // namespace taviro
