// The pull step: a module asked for one of its outputs evaluates its inputs
// by pulling its producers (each at most once per cycle, recursion stops at
// a module already busy in this cycle, which is how feedback loops read the
// previous block), sums fan-in, merges MIDI by a stable sort on the sample
// offset, runs the mute/bypass fade machine with its own process(), and
// hands the output over. A single connection costs no copy: the consumer
// reads the producer's block through its input pointer.
#include "core/DSPInfo.h"
#include "core/FlatSchedule.h"
#include "core/MIDIEventSort.h"
#include "core/Modlet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

namespace taviro {

// A count of 0 makes the next block that arrives a copy instead of an addition, so the summing
// buffers themselves need no zeroing.
void Modlet::resetFanIn()
{
    for (ChannelInfo& in : inputChannels_)
        if (in.connectionCount >= 2)
            in.accumulated = 0;
}

// pullNeeds_ comes from rebuildPullPlan(): 1 stands for a fan-in input, 2 for MIDI inputs, 4 for
// MIDI outputs. This has to run before the pull, because blocks are summed and events appended to
// what is already there.
[[gnu::always_inline]] inline void Modlet::resetInputs()
{
    if (pullNeeds_ & 1)
        resetFanIn();
    if (pullNeeds_ & 2)
        for (auto& v : midiInputs_)
            v.clear();
}

void Modlet::clearInputsOf() { resetInputs(); }

// Finds the producer by the address of the input's pointer slot, which a sample link carries as
// its target. Null means no link, an index out of range, or a fan-in input, which has no single
// producer.
const Modlet* Modlet::sampleInputProducer(uint32_t k) const
{
    if (k >= sampleInputPointers_.size())
        return nullptr;
    const float* const* target = &sampleInputPointers_[k];
    for (uint32_t i = 0; i < planCount_; ++i) {
        const detail::PullLink& l = plan_[i];
        if (l.target == target)
            return (l.connection & detail::PullLink::fanInFlag) ? nullptr : l.producer;
    }
    return nullptr;
}

// Turns connections_ into a flat list of links, so that range checks and look-ups are done once
// and not in every block. The links hold addresses into this module's pointer lists and into the
// producers' outputChannels_: rebuild the plan when this module's ports, buffers or connections
// change. A change on the producer's side is noticed in pullLink() by its portsGeneration_.
void Modlet::rebuildPullPlan()
{
    holdSteady();
    FlatSchedule::graphChanged();
    planOverflow_.clear();
    fanInTargets_.clear();
    planPortsGenerations_.clear();
    bool fanIn = false;
    for (const ChannelInfo& in : inputChannels_)
        fanIn = fanIn || in.connectionCount >= 2;
    pullNeeds_ = static_cast<uint8_t>((fanIn ? 1 : 0) | (midiInputs_.empty() ? 0 : 2) | (midiOutputs_.empty() ? 0 : 4));
    sampleOuts_ = sampleOutputs_.data();
    sampleOutCount_ = static_cast<uint32_t>(sampleOutputs_.size());
    magnitudeScratchFrames_ = magnitudeScratch_.data();
    frequencyScratchFrames_ = frequencyScratch_.data();
    planOverflow_.reserve(connections_.size());
    fanInTargets_.reserve(connections_.size());
    planPortsGenerations_.reserve(connections_.size());
    const size_t fpb = framesPerBlock_;
    for (size_t i = 0; i < connections_.size(); ++i) {
        const Connection& c = connections_[i];
        if (!c.producer || c.input >= inputChannels_.size())
            continue;
        ChannelInfo& in = inputChannels_[c.input];
        detail::PullLink l;
        detail::FanInTarget f;
        l.producer = c.producer;
        // The index shares its word with the flags added below; PullLink::indexMask separates them
        // again.
        l.connection = static_cast<uint32_t>(i);
        const bool several = in.connectionCount >= 2;
        const std::vector<ChannelInfo>& outs = c.producer->outputChannels_;
        if (c.producerOutput < outs.size()) {
            l.port = &outs[c.producerOutput];
            l.portsGeneration = c.producer->portsGeneration_;
        }
        const size_t k = in.kindIndex;
        bool usable = false;
        switch (in.kind) {
        case ChannelKind::sample:
            usable = k < sampleInputPointers_.size() && (!several || k < sampleInputs_.size());
            if (usable) {
                l.target = &sampleInputPointers_[k];
                if (several) {
                    l.connection |= detail::PullLink::fanInFlag;
                    f.own = sampleInputs_[k];
                    f.accumulated = &in.accumulated;
                } else if (l.port && l.port->kind == ChannelKind::sample && c.producer->pullsThroughPlan()) {
                    // Plain means one connection, sample port to sample port, from a producer that
                    // allows it. takeRunLinks() fetches such a block without a call and gives up
                    // at the first link without this flag.
                    l.connection |= detail::PullLink::plainFlag;
                }
            }
            break;
        case ChannelKind::midi:
            // MIDI and spectral links get no target, which sends them through pullLinkSlow() in
            // the ordinary pull.
            usable = k < midiInputs_.size();
            break;
        case ChannelKind::magnitude:
        case ChannelKind::frequency: {
            const bool mag = in.kind == ChannelKind::magnitude;
            // Input k owns the frames from k * fpb up to end: with k = 1 and 4 frames per block
            // these are 4 to 7, so the lists need at least 8 entries.
            const size_t end = (k + 1) * fpb;
            usable = end <= (mag ? magnitudeInputPointers_ : frequencyInputPointers_).size() &&
                     (!several || end <= (mag ? magnitudeInputFrames_ : frequencyInputFrames_).size()) &&
                     fpb <= (mag ? magnitudeScratch_ : frequencyScratch_).size();
            break;
        }
        }
        // The three lists grow together, also for links without fan-in, because pullLink() finds
        // the entry in fanInTargets_ by the link's position in the plan. A connection that fails
        // the checks gets no link and is not pulled through the plan.
        if (usable) {
            planOverflow_.push_back(l);
            fanInTargets_.push_back(f);
            planPortsGenerations_.push_back(l.portsGeneration);
        }
    }
    const size_t n = planOverflow_.size();
    // Short plans live in the module itself, longer ones stay in planOverflow_. A single link is
    // therefore inline in every case, and pullConnections(), runPull() and runScheduledDirect()
    // rely on that when they read inlinePlan_[0].
    if (n <= std::size(inlinePlan_)) {
        std::copy(planOverflow_.begin(), planOverflow_.end(), inlinePlan_);
        plan_ = inlinePlan_;
    } else {
        plan_ = planOverflow_.data();
    }
    planCount_ = static_cast<uint32_t>(n);
}

void Modlet::addSamples(float* dst, const float* src, size_t n, bool vector)
{
    size_t i = 0;
    if (vector) {
        // Four at a time; the same sums as the scalar loop.
        typedef float Float4 __attribute__((vector_size(16)));
        // With n = 10 two rounds add samples 0 to 7 and the scalar loop below adds 8 and 9. Going
        // through memcpy, neither pointer needs 16-byte alignment.
        for (; i + 4 <= n; i += 4) {
            Float4 a, b;
            std::memcpy(&a, dst + i, sizeof a);
            std::memcpy(&b, src + i, sizeof b);
            a += b;
            std::memcpy(dst + i, &a, sizeof a);
        }
    }
    for (; i < n; ++i)
        dst[i] += src[i];
}

inline void Modlet::sumInto(float* own, const float* block, int32_t& accumulated)
{
    const DSPInfo& d = *dspInfo_;
    // Three producers make one copy and two additions. The copy wipes out the last cycle's sum, so
    // the count must be back at 0 when a cycle starts.
    if (accumulated == 0) {
        std::memcpy(own, block, d.blockBytes);
        accumulated = 1;
    } else {
        addSamples(own, block, d.blockSize, d.vectorAllowed && d.blockSize % 4 == 0);
    }
}

// One connection, by the kind of its input port (fan-in, MIDI, spectral).
void Modlet::pullOne(Modlet* producer, const ChannelInfo& out, ChannelInfo& in, uint64_t cycle)
{
    // Each pull below passes real targets for every kind, even those this input does not use: a
    // disabled producer writes its sample, magnitude and frequency pointers whatever port was
    // asked for (see handOverDisabled()).
    const DSPInfo& d = *dspInfo_;
    const uint32_t k = in.kindIndex;
    switch (in.kind) {
    case ChannelKind::sample: {
        if (k >= sampleInputPointers_.size())
            return;
        if (in.connectionCount < 2) {
            producer->pullProcess(out, cycle, &sampleInputPointers_[k], &midiScratch_, magnitudeScratch_.data(),
                                  frequencyScratch_.data());
            return;
        }
        if (k >= sampleInputs_.size())
            return;
        float* own = sampleInputs_[k];
        sampleInputPointers_[k] = own;
        const float* block = nullptr;
        producer->pullProcess(out, cycle, &block, &midiScratch_, magnitudeScratch_.data(), frequencyScratch_.data());
        if (block)
            sumInto(own, block, in.accumulated);
        return;
    }
    case ChannelKind::midi: {
        if (k >= midiInputs_.size())
            return;
        const float* dummy = nullptr;
        producer->pullProcess(out, cycle, &dummy, &midiScratch_, magnitudeScratch_.data(), frequencyScratch_.data());
        // Events are appended in the order of the pulls and sorted later by settleMIDI(). The
        // scratch list must be empty again before the next pull, or these events would reach that
        // input as well.
        if (!midiScratch_.empty()) {
            std::vector<MIDIEvent>& dst = midiInputs_[k];
            dst.insert(dst.end(), midiScratch_.begin(), midiScratch_.end());
            midiScratch_.clear();
        }
        return;
    }
    case ChannelKind::magnitude:
    case ChannelKind::frequency: {
        const uint32_t fpb = framesPerBlock_;
        const bool mag = in.kind == ChannelKind::magnitude;
        std::vector<const float*>& pointers = mag ? magnitudeInputPointers_ : frequencyInputPointers_;
        std::vector<float*>& own = mag ? magnitudeInputFrames_ : frequencyInputFrames_;
        std::vector<const float*>& scratch = mag ? magnitudeScratch_ : frequencyScratch_;
        const size_t base = static_cast<size_t>(k) * fpb;
        if (base + fpb > pointers.size() || scratch.size() < fpb)
            return;
        const float* dummy = nullptr;
        // With one connection the producer writes its frame addresses straight into this input's
        // part of the pointer list, and nothing is copied.
        if (in.connectionCount < 2) {
            producer->pullProcess(out, cycle, &dummy, &midiScratch_, mag ? &pointers[base] : magnitudeScratch_.data(),
                                  mag ? frequencyScratch_.data() : &pointers[base]);
            return;
        }
        producer->pullProcess(out, cycle, &dummy, &midiScratch_, magnitudeScratch_.data(), frequencyScratch_.data());
        if (base + fpb > own.size())
            return;
        const size_t bins = d.binCount;
        const bool vector = d.vectorAllowed && bins % 4 == 0;
        // All frames of the port share one count, so it changes only after the loop. Raised at
        // frame 0, it would make the first producer's later frames add to the last cycle's content
        // instead of replacing it.
        for (uint32_t f = 0; f < fpb; ++f) {
            float* dst = own[base + f];
            pointers[base + f] = dst;
            if (const float* src = scratch[f]) {
                if (in.accumulated == 0)
                    std::memcpy(dst, src, d.binBytes);
                else
                    addSamples(dst, src, bins, vector);
            }
            // Reset so that a producer which hands over no frame shows up as null at the next
            // pull, not with this producer's frame.
            scratch[f] = nullptr;
        }
        in.accumulated = 1;
        return;
    }
    }
}

// A link whose producer rebuilt its ports since the plan was made, and
// every link that is neither a plain nor a fan-in sample link. A plain or
// fan-in link is brought up to date on the way (no allocation), so that it
// takes the fast path again from the next block.
void Modlet::pullLinkSlow(detail::PullLink& l, uint64_t cycle)
{
    // Works from the connection and the producer's present ports; l.port is not read, since it may
    // point into a list that has been rebuilt.
    const Connection& c = connections_[l.connection & detail::PullLink::indexMask];
    Modlet* producer = c.producer;
    if (c.producerOutput >= producer->outputChannels_.size())
        return;
    const ChannelInfo& out = producer->outputChannels_[c.producerOutput];
    if (l.target) {
        l.port = &out;
        l.portsGeneration = producer->portsGeneration_;
    }
    pullOne(producer, out, inputChannels_[c.input], cycle);
}

[[gnu::always_inline]] inline void Modlet::pullLink(detail::PullLink& l, size_t position, uint64_t cycle)
{
    Modlet* producer = l.producer;
    // The generation is compared before l.port is used: once the producer has rebuilt its ports,
    // that pointer may dangle.
    if (!l.target || l.portsGeneration != producer->portsGeneration_) {
        pullLinkSlow(l, cycle);
        return;
    }
    if (!(l.connection & detail::PullLink::fanInFlag)) {
        // The common case: the consumer reads the producer's block in place.
        producer->pullProcess(*l.port, cycle, l.target, &midiScratch_, magnitudeScratchFrames_, frequencyScratchFrames_);
        return;
    }
    // Fan-in: the first producer of the cycle is copied into the own block,
    // the others are added to it.
    const detail::FanInTarget& f = fanInTargets_[position];
    *l.target = f.own;
    const float* block = nullptr;
    producer->pullProcess(*l.port, cycle, &block, &midiScratch_, magnitudeScratchFrames_, frequencyScratchFrames_);
    if (block)
        sumInto(f.own, block, *f.accumulated);
}

[[gnu::always_inline]] inline void Modlet::pullConnections(uint64_t cycle)
{
    const uint32_t n = planCount_;
    if (n == 1) {
        pullLink(inlinePlan_[0], 0, cycle);
        return;
    }
    detail::PullLink* const plan = plan_;
    for (uint32_t i = 0; i < n; ++i)
        pullLink(plan[i], i, cycle);
}

// Empties the MIDI outputs and puts every MIDI input in offset order.
[[gnu::always_inline]] inline void Modlet::settleMIDI()
{
    // Must come after the inputs were pulled. In a feedback loop a producer reads these outputs
    // while this module is busy pulling, and has to find the previous block's events still there.
    if (pullNeeds_ & 4)
        for (auto& v : midiOutputs_)
            v.clear();
    if (pullNeeds_ & 2)
        for (auto& v : midiInputs_)
            if (v.size() > 1)
                sortMIDIByOffset(v);
}


namespace {

// Where a fade stands in this block: the curve from pos on for the n
// samples still inside it, and g, the gain at its start, for what has no
// samples (MIDI velocities, spectral frames); all when it fades every kind
// of port. None once it is over.
struct FadeStep {
    uint32_t block;
    uint32_t pos;
    uint32_t n;
    const double* curve;
    double g;
    bool all;
};

[[gnu::always_inline]] inline std::optional<FadeStep> fadeStep(const DSPInfo& d, uint32_t pos, int32_t kind,
                                                               bool fadeOut)
{
    const uint32_t block = d.blockSize;
    const uint32_t length = d.fadeLength;
    if (pos >= length)
        return std::nullopt;
    const double* curve = d.fadeCurve();
    // The block that reaches the end stops one sample short of it: with a length of 1000 and
    // blocks of 256, position 768 gives 1000 - 768 - 1 = 231 samples. From there on the final gain
    // applies, silence for a fade-out and full level for a fade-in, which the callers handle
    // themselves.
    const uint32_t n = pos + block < length ? block : length - pos - 1;
    return FadeStep{block, pos, n, curve, fadeOut ? 1.0 - curve[pos] : curve[pos], kind == allChannelKinds};
}

}  // namespace

// Scales the outputs in place, so it has to follow the process() or copyThrough() that filled
// them. It reads the fade position without moving it; runModeMachine() advances it once per block,
// after the fading.
void Modlet::fadeOutputs(int32_t kind, bool fadeOut)
{
    const std::optional<FadeStep> step =
        fadeStep(*dspInfo_, fadePosition_.load(std::memory_order_relaxed), kind, fadeOut);
    if (!step)
        return;
    const auto [block, pos, n, curve, g, all] = *step;
    if (all || kind == static_cast<int32_t>(ChannelKind::sample)) {
        for (float* out : sampleOutputs_) {
            for (uint32_t i = 0; i < n; ++i) {
                const double c = curve[pos + i];
                out[i] = static_cast<float>(out[i] * (fadeOut ? 1.0 - c : c));
            }
            if (fadeOut)
                std::fill(out + n, out + block, 0.0f);
        }
    }
    if (all || kind == static_cast<int32_t>(ChannelKind::midi)) {
        // Only note-ons (status 0x90 to 0x9F) are scaled: velocity 100 at g = 0.5 becomes 50. The
        // result is cut to an integer, so a faint note can reach 0, which MIDI reads as a
        // note-off. Real note-offs pass unchanged, so sounding notes still end.
        for (auto& v : midiOutputs_)
            for (MIDIEvent& e : v)
                if ((e.status & 0xF0) == 0x90)
                    e.data2 = static_cast<uint8_t>(static_cast<int>((e.data2 & 0x7F) * g));
    }
    // Clang before 16 cannot capture a structured binding in a lambda (the
    // fuzzing build uses Debian's clang).
    const auto gain = g;
    auto spectral = [&](std::vector<float*>& frames) {
        const size_t bins = dspInfo_->binCount;
        for (float* f : frames)
            for (size_t j = 0; j < bins; ++j)
                f[j] = static_cast<float>(f[j] * gain);
    };
    if (all || kind == static_cast<int32_t>(ChannelKind::magnitude))
        spectral(magnitudeOutputs_);
    if (all || kind == static_cast<int32_t>(ChannelKind::frequency))
        spectral(frequencyOutputs_);
}

// Mixes the dry inputs into the outputs, the other half of a crossfade with bypass. Call it after
// fadeOutputs(), which would otherwise scale the added inputs too, and before the position
// advances, so that both halves use the same stretch of the curve.
void Modlet::addInputsFaded(int32_t kind, bool fadeOut)
{
    const std::optional<FadeStep> step =
        fadeStep(*dspInfo_, fadePosition_.load(std::memory_order_relaxed), kind, fadeOut);
    if (!step)
        return;
    const auto [block, pos, n, curve, g, all] = *step;
    const PortCounts& c = counts_;
    if (all || kind == static_cast<int32_t>(ChannelKind::sample)) {
        // Input k goes to output k. With two inputs and one output only the first input is mixed
        // in; with one input and two outputs the second output gets nothing added.
        const uint32_t pairs = std::min(c.sampleIn, c.sampleOut);
        for (uint32_t k = 0; k < pairs && k < sampleOutputs_.size(); ++k) {
            float* out = sampleOutputs_[k];
            const float* in = sampleInputPointers_[k];
            if (!in)
                continue;
            for (uint32_t i = 0; i < n; ++i) {
                // Where cv is 0.25 during a fade-in, the input comes in at 0.25 while
                // fadeOutputs() has left the module's own signal at 0.75: the two gains add up to
                // 1.
                const double cv = curve[pos + i];
                out[i] += static_cast<float>((fadeOut ? 1.0 - cv : cv) * in[i]);
            }
            if (!fadeOut)
                for (uint32_t i = n; i < block; ++i)
                    out[i] += in[i];
        }
    }
    if (all || kind == static_cast<int32_t>(ChannelKind::midi)) {
        const uint32_t pairs = std::min(c.midiIn, c.midiOut);
        for (uint32_t k = 0; k < pairs; ++k) {
            std::vector<MIDIEvent>& out = midiOutputs_[k];
            const size_t own = out.size();
            // Each event is taken by value, so the scaled velocity does not reach the input list.
            for (MIDIEvent e : midiInputs_[k]) {
                if ((e.status & 0xF0) == 0x90)
                    e.data2 = static_cast<uint8_t>(static_cast<int>((e.data2 & 0x7F) * g));
                out.push_back(e);
            }
            // The module's events and the inputs are each in order, but one
            // run after the other is not; the module's go first at a tie.
            if (own > 0 && own < out.size() && out[own - 1].sampleOffset > out[own].sampleOffset)
                sortMIDIByOffset(out);
        }
    }
    const auto gain = g;
    auto spectral = [&](uint32_t inCount, uint32_t outCount, std::vector<const float*>& pointers,
                        std::vector<float*>& outs) {
        const size_t bins = dspInfo_->binCount;
        const uint32_t pairs = std::min(inCount, outCount);
        for (uint32_t k = 0; k < pairs; ++k)
            for (uint32_t f = 0; f < framesPerBlock_; ++f) {
                const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
                if (i >= pointers.size() || i >= outs.size() || !pointers[i])
                    continue;
                for (size_t j = 0; j < bins; ++j)
                    outs[i][j] += static_cast<float>(pointers[i][j] * gain);
            }
    };
    if (all || kind == static_cast<int32_t>(ChannelKind::magnitude))
        spectral(c.magnitudeIn, c.magnitudeOut, magnitudeInputPointers_, magnitudeOutputs_);
    if (all || kind == static_cast<int32_t>(ChannelKind::frequency))
        spectral(c.frequencyIn, c.frequencyOut, frequencyInputPointers_, frequencyOutputs_);
}

// Mode 0 runs the module, 1 mutes it and 2 passes its inputs through. fadeFromState_ is the last
// state fully reached: while it differs from the mode and fades are in use, each block takes one
// step of the transition. Without fades the switch is complete within the block.
void Modlet::runModeMachine()
{
    const int32_t mode = processingMode_.load(std::memory_order_relaxed);
    fadeToState_.store(mode, std::memory_order_relaxed);
    const int32_t from = fadeFromState_.load(std::memory_order_relaxed);
    const bool fades = useFades_.load(std::memory_order_relaxed);
    // With a fade length of 1000 and blocks of 256 the position goes to 256, 512 and 768; the
    // fourth step would be 1024, past the end, so the position returns to 0 for the next fade and
    // m becomes the state reached.
    auto advance = [this](int32_t m) {
        const uint32_t pos = fadePosition_.load(std::memory_order_relaxed) + dspInfo_->blockSize;
        if (pos >= dspInfo_->fadeLength) {
            fadePosition_.store(0, std::memory_order_relaxed);
            fadeFromState_.store(m, std::memory_order_relaxed);
        } else {
            fadePosition_.store(pos, std::memory_order_relaxed);
        }
    };
    switch (mode) {
    case 0:
        if (from == 0) {
            process();
        } else if (from == 1 || from == 2) {
            process();
            // From mute the module's signal fades in alone; from bypass the inputs fade out at the
            // same time.
            if (fades) {
                fadeOutputs(allChannelKinds, false);
                if (from == 2)
                    addInputsFaded(allChannelKinds, true);
                advance(0);
            } else {
                fadeFromState_.store(0, std::memory_order_relaxed);
            }
        } else {
            process();
            fadeFromState_.store(0, std::memory_order_relaxed);
        }
        break;
    case 1:
        if (from == 1) {
            // The last block of the fade-out still has to be read by the consumers, so clearing
            // waits for the block after it. It is done once; while the module stays muted this
            // function does no further work on the buffers.
            if (muteClearPending_) {
                clearBuffers(1, allChannelKinds);
                muteClearPending_ = false;
            }
        } else if (fades) {
            // What fades away is the signal of the state being left: the inputs after bypass,
            // otherwise the module's own output, so process() keeps running until the fade is
            // over.
            if (from == 2)
                copyThrough(allChannelKinds);
            else
                process();
            fadeOutputs(allChannelKinds, true);
            advance(1);
            // advance() moves the state to 1 only at the end of the fade, so this singles out its
            // last block.
            if (fadeFromState_.load(std::memory_order_relaxed) == 1)
                muteClearPending_ = true;
        } else {
            fadeFromState_.store(1, std::memory_order_relaxed);
            clearBuffers(1, allChannelKinds);
        }
        break;
    case 2:
        if (from == 2) {
            copyThrough(allChannelKinds);
        } else if (fades && from == 1) {
            copyThrough(allChannelKinds);
            fadeOutputs(allChannelKinds, false);
            advance(2);
        } else if (fades && from == 0) {
            process();
            fadeOutputs(allChannelKinds, true);
            addInputsFaded(allChannelKinds, false);
            advance(2);
        } else {
            fadeFromState_.store(2, std::memory_order_relaxed);
            copyThrough(allChannelKinds);
        }
        break;
    default:
        break;
    }
}

namespace {

// atomic_ref gives atomic access to plain fields that a reader shares with the metering code.
// Relaxed order ties no two fields together: a reader may see a new level beside an old held peak.
template <typename T>
T loadRelaxed(T& field)
{
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T>
void storeRelaxed(T& field, T v)
{
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

}  // namespace

// Takes in one block. holdSeconds is accessed without an atomic: only this function uses it here,
// so a meter must not be updated from two threads at once.
void updatePortMeter(PortMeter& m, const float* block, uint32_t n, const DSPInfo& d)
{
    float a = 0.0f;
    float s = 0.0f;
    // s keeps the sign of the loudest sample: for 0.2, -0.7 and 0.5 it is -0.7 while a is 0.7. A
    // NaN fails the comparison and is passed over.
    for (uint32_t i = 0; i < n; ++i) {
        const float v = std::fabs(block[i]);
        if (v > a) {
            a = v;
            s = block[i];
        }
    }
    storeRelaxed(m.peakSample, s);
    // A peak of exactly 1.0 does not count as clipped. The flag stays up until
    // clearPortMeterClip() lowers it.
    if (a > 1.0001f)
        storeRelaxed<uint8_t>(m.clipped, 1);
    // Catches infinity, which no decay factor would ever bring down again.
    if (!(a <= std::numeric_limits<float>::max()))
        a = std::numeric_limits<float>::max();
    // The level halves every tenth of a second whatever the block size: 480 samples at 48000 Hz
    // give the exponent 0.1 and a factor of about 0.933, and ten such blocks make 0.5.
    const double decay = std::pow(0.5, 10.0 * n / d.sampleRate);
    const float previous = loadRelaxed(m.level);
    const float level = a > previous ? a : static_cast<float>(previous * decay);
    storeRelaxed(m.level, level);
    // The reader may reset the maximum between the load and the store; it
    // then sees this block's level as the new maximum.
    std::atomic_ref<float> maximum(m.maximum);
    // A failed exchange puts the present value into seen, so the loop ends once the maximum is no
    // lower than this block's level.
    float seen = maximum.load(std::memory_order_relaxed);
    while (level > seen && !maximum.compare_exchange_weak(seen, level, std::memory_order_relaxed)) {
    }
    float held = loadRelaxed(m.heldPeak);
    if (a > held) {
        held = a;
        m.holdSeconds = 0.0;
    }
    // The block that sets a peak counts towards its second: with blocks of 0.25 s the fourth one
    // drops it to 0. The next block with any signal then sets a new peak and restarts the time.
    m.holdSeconds += d.blockSeconds;
    if (m.holdSeconds >= 1.0)
        held = 0.0f;
    storeRelaxed(m.heldPeak, held);
    storeRelaxed<uint8_t>(m.updated, 1);
}

// The maximum and the updated flag are taken, not just read: exchange reads and resets in one
// step, so nothing stored in between is lost. Two readers of one meter would each get only part of
// them. Level, held peak and clip flag stay in place.
PortMeterReading takePortMeter(PortMeter& m)
{
    PortMeterReading r;
    r.level = loadRelaxed(m.level);
    r.heldPeak = loadRelaxed(m.heldPeak);
    r.clipped = loadRelaxed(m.clipped) != 0;
    r.maximum = std::atomic_ref<float>(m.maximum).exchange(0.0f, std::memory_order_relaxed);
    r.updated = std::atomic_ref<uint8_t>(m.updated).exchange(0, std::memory_order_relaxed) != 0;
    return r;
}

void clearPortMeterClip(PortMeter& m) { storeRelaxed<uint8_t>(m.clipped, 0); }

// Measures the buffers as they stand, so it has to follow whatever fills them. runCycle() and the
// lockstep cycles ask for the inputs only, since they do not call process(). An input without a
// block is skipped and its meter keeps its last values.
void Modlet::updateMeters(bool inputs, bool outputs)
{
    const DSPInfo& d = *dspInfo_;
    if (inputs) {
        for (size_t k = 0; k < sampleInputMeters_.size() && k < sampleInputPointers_.size(); ++k)
            if (sampleInputPointers_[k])
                updatePortMeter(sampleInputMeters_[k], sampleInputPointers_[k], d.blockSize, d);
        for (size_t k = 0; k < midiInputActivity_.size() && k < midiInputs_.size(); ++k)
            markMIDIChannelsUsed(midiInputActivity_[k], midiInputs_[k]);
    }
    if (outputs) {
        for (size_t k = 0; k < sampleOutputMeters_.size() && k < sampleOutputs_.size(); ++k)
            updatePortMeter(sampleOutputMeters_[k], sampleOutputs_[k], d.blockSize, d);
        for (size_t k = 0; k < midiOutputActivity_.size() && k < midiOutputs_.size(); ++k)
            markMIDIChannelsUsed(midiOutputActivity_[k], midiOutputs_[k]);
    }
}

// Runs nothing: sample and spectral ports give addresses of this module's buffers, while MIDI
// events are copied to the end of the caller's list. An index beyond the buffers leaves the
// caller's pointer as it was, so a caller that tests for null has to set it to null first.
void Modlet::handOver(const ChannelInfo& port, const float** sampleOut, std::vector<MIDIEvent>* midiOut,
                      const float** magnitudeOut, const float** frequencyOut)
{
    const uint32_t k = port.kindIndex;
    // The port's frames of this block, in order.
    auto handFrames = [&](const std::vector<float*>& frames, const float** to) {
        if (!to)
            return;
        for (uint32_t f = 0; f < framesPerBlock_; ++f) {
            const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
            if (i < frames.size())
                to[f] = frames[i];
        }
    };
    switch (port.kind) {
    case ChannelKind::sample:
        if (sampleOut && k < sampleOutputs_.size())
            *sampleOut = sampleOutputs_[k];
        break;
    case ChannelKind::midi:
        if (midiOut && k < midiOutputs_.size())
            midiOut->insert(midiOut->end(), midiOutputs_[k].begin(), midiOutputs_[k].end());
        break;
    case ChannelKind::magnitude:
        handFrames(magnitudeOutputs_, magnitudeOut);
        break;
    case ChannelKind::frequency:
        handFrames(frequencyOutputs_, frequencyOut);
        break;
    }
}

// Gives the first sample output and the first frames of each spectral kind, whatever port was
// asked for. There is no MIDI parameter: a disabled module brings no events.
void Modlet::handOverDisabled(const float** sampleOut, const float** magnitudeOut, const float** frequencyOut)
{
    if (sampleOut && !sampleOutputs_.empty())
        *sampleOut = sampleOutputs_[0];
    if (magnitudeOut && !magnitudeOutputs_.empty())
        for (uint32_t f = 0; f < framesPerBlock_ && f < magnitudeOutputs_.size(); ++f)
            magnitudeOut[f] = magnitudeOutputs_[f];
    if (frequencyOut && !frequencyOutputs_.empty())
        for (uint32_t f = 0; f < framesPerBlock_ && f < frequencyOutputs_.size(); ++f)
            frequencyOut[f] = frequencyOutputs_[f];
}

// Steps 6 to 8 of a pull: the mode machine (or process() straight away in
// the steady Processing state), the meters, the cycle done.
[[gnu::always_inline]] inline void Modlet::finishPull(uint64_t cycle)
{
    if (processingMode_.load(std::memory_order_relaxed) == 0 && fadeFromState_.load(std::memory_order_relaxed) == 0) {
        fadeToState_.store(0, std::memory_order_relaxed);
        process();
    } else {
        runModeMachine();
    }
    if (metering_.load(std::memory_order_relaxed))
        updateMeters(true, true);
    // Set before busy_ falls. The other way round, a pull checking in between would find the
    // module idle and not yet run, and run it a second time in the cycle.
    lastCycle_ = cycle;
    busy_.store(0, std::memory_order_release);
}

void Modlet::runPullGeneral(uint64_t cycle)
{
    resetInputs();
    // Raised before the inputs are pulled: when the graph leads back to this module, the busy
    // check in pullProcess() hands over the present buffers instead of recursing without end.
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    pullConnections(cycle);
    settleMIDI();
    finishPull(cycle);
}

namespace {

// The relay from the first list that brings events: out of the short path,
// which then calls nothing but this (as its last step) and saves no
// registers.
[[gnu::cold, gnu::noinline]] bool relayFrom(std::vector<MIDIEvent>* out, std::vector<MIDIEvent>* end,
                                             const std::vector<MIDIEvent>* in, const std::vector<MIDIEvent>* inEnd)
{
    // Outputs beyond the handed lists end empty: with three outputs left and two lists, the third
    // is cleared. Assignment replaces the old events and leaves the source lists untouched.
    for (; out != end; ++out) {
        if (in != inEnd && !in->empty())
            *out = *in;
        else
            out->clear();
        if (in != inEnd)
            ++in;
    }
    return true;
}

}  // namespace

// Takes the place of a pull for a module without links and MIDI inputs, filling its MIDI outputs
// from the handed lists. True means the cycle is done; false means the module has not run and its
// outputs are as before. A null handed empties the outputs.
bool Modlet::runMIDIRelay(uint64_t cycle, const std::vector<std::vector<MIDIEvent>>* handed) noexcept
{
    if (planCount_ != 0 || (pullNeeds_ & 3) != 0 || lastCycle_ == cycle || !dspInfo_)
        return false;
    // Settled, the word stands for not running, enabled, Processing with no
    // fade and not metered; otherwise the fields themselves, and the module
    // settles for the next block.
    if (steadyWord(*this) != 0) [[unlikely]] {
        if (busy_.load(std::memory_order_relaxed) != 0 || !enabled_.load(std::memory_order_relaxed) ||
            processingMode_.load(std::memory_order_relaxed) != 0 ||
            fadeFromState_.load(std::memory_order_relaxed) != 0 || metering_.load(std::memory_order_relaxed))
            return false;
        settleSteadyHold();
    }
    // busy_ is not raised: no input is pulled from here, so the graph cannot lead back to this
    // module.
    currentCycle_ = cycle;
    fadeToState_.store(0, std::memory_order_relaxed);
    // The pull empties the outputs before process() copies the lists over.
    std::vector<MIDIEvent>* out = midiOutputs_.data();
    std::vector<MIDIEvent>* const end = out + midiOutputs_.size();
    const std::vector<MIDIEvent>* in = handed ? handed->data() : nullptr;
    const std::vector<MIDIEvent>* const inEnd = handed ? in + handed->size() : nullptr;
    // Set ahead of the loop, because relayFrom() returns straight to the caller and leaves no
    // later place for it.
    lastCycle_ = cycle;
    // Clears outputs for as long as the lists are empty. When the lists run out first, or none
    // were handed, in equals inEnd and the remaining outputs are cleared.
    for (; out != end; ++out, ++in) {
        if (in == inEnd) {
            for (; out != end; ++out)
                out->clear();
            return true;
        }
        if (!in->empty()) [[unlikely]]
            return relayFrom(out, end, in, inEnd);
        out->clear();
    }
    return true;
}

// The opening of both scheduled runs: false when the module is not to run
// (no longer marked, or disabled or unprepared, which clears the mark).
[[gnu::always_inline]] inline bool Modlet::startScheduled(uint64_t cycle)
{
    // A module waiting for its scheduled run carries scheduledMark in busy_, so a consumer that
    // pulls it early takes the block that is there and does not run it. The mark stays up during
    // the run until finishPull() lowers it.
    if (busy_.load(std::memory_order_relaxed) != scheduledMark)
        return false;
    if (!enabled_.load(std::memory_order_relaxed) || !dspInfo_) {
        busy_.store(0, std::memory_order_release);
        return false;
    }
    currentCycle_ = cycle;
    return true;
}

[[gnu::always_inline]] inline bool Modlet::takeRunLinks(uint64_t cycle)
{
    const uint32_t n = planCount_;
    const detail::PullLink* const plan = plan_;
    // A later link can fail after earlier targets were written; runScheduled() then pulls all
    // links, which writes those targets again.
    for (uint32_t i = 0; i < n; ++i) {
        const detail::PullLink& l = plan[i];
        const Modlet* p = l.producer;
        // What pullProcess does for a producer that has run: its block,
        // when the port has one, and no run.
        if (!(l.connection & detail::PullLink::plainFlag) || l.portsGeneration != p->portsGeneration_ ||
            p->lastCycle_ != cycle || !p->enabled_.load(std::memory_order_relaxed))
            return false;
        const uint32_t k = l.port->kindIndex;
        if (k < p->sampleOutCount_)
            *l.target = p->sampleOuts_[k];
    }
    return true;
}

void Modlet::runScheduled(uint64_t cycle)
{
    if (!startScheduled(cycle))
        return;
    // With pullNeeds_ at 0 there are no sums to reset and no MIDI to settle, so when all producers
    // have run only their addresses are needed. In the other case the pull also runs producers
    // that have not run yet.
    if (pullNeeds_ != 0 || !takeRunLinks(cycle)) {
        resetInputs();
        pullConnections(cycle);
        settleMIDI();
    }
    finishPull(cycle);
}

// Meant for a module whose plan is one sample link and whose pullNeeds_ is 0: it reads
// inlinePlan_[0] directly and neither resets inputs nor settles MIDI. slot is where the producer
// keeps the address of its block.
void Modlet::runScheduledDirect(uint64_t cycle, const Modlet* producer, float* const* slot)
{
    if (!startScheduled(cycle))
        return;
    detail::PullLink& l = inlinePlan_[0];
    // The producer's hand-over, short of the call: anything unusual (it was
    // disabled or has not run) takes the pull's own path.
    if (producer->lastCycle_ == cycle && producer->enabled_.load(std::memory_order_relaxed) &&
        l.portsGeneration == producer->portsGeneration_)
        *l.target = *slot;
    else
        pullConnections(cycle);
    finishPull(cycle);
}

void Modlet::settleSteadyHold() noexcept
{
    // Loaded before the fields are tested. If one of them changes during the tests and the word
    // with it, the exchange fails and the module stays unsettled; with the load placed after the
    // tests, that change could be overwritten with 0.
    uint32_t w = steadyHold_.load(std::memory_order_acquire);
    if (w == 0 || !enabled_.load(std::memory_order_relaxed) || !dspInfo_ ||
        processingMode_.load(std::memory_order_relaxed) != 0 ||
        fadeFromState_.load(std::memory_order_relaxed) != 0 || metering_.load(std::memory_order_relaxed) ||
        holdsSteadyState())
        return;
    // Fails when a write came in after the load above: the next block tries again.
    steadyHold_.compare_exchange_strong(w, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
}

// Bit i of direct says that side[i] describes link i of the plan. With four links and direct =
// 1011 in binary, the first loop takes links 0 and 1 and stops at 2; the second loop pulls 2
// through pullLink() and uses the side entry for 3.
[[gnu::always_inline]] inline void Modlet::pullPlanned(uint64_t cycle, uint32_t direct,
                                                      const detail::LockstepLink* side, uint32_t from)
{
    const uint32_t n = planCount_;
    uint32_t i = from;
    // The leading links taken without a pull (all of them in a voice of
    // plain modules) in one short pass; the first one that cannot be, and
    // all after it, take the loop below, which tells the cases apart again.
    for (const uint32_t end = n < detail::lockstepDirectLinks ? n : detail::lockstepDirectLinks;
         i < end && (direct >> i & 1u); ++i) {
        const detail::LockstepLink& d = side[i];
        Modlet* p = d.producer;
        // The side entry holds addresses that are only good for the generation it was made with,
        // and a disabled producer hands over in its own way. Breaking off loses no link, since the
        // loop below goes on from the same i.
        if (d.portsGeneration != p->portsGeneration_ || !p->enabled_.load(std::memory_order_relaxed))
            break;
        if (d.midi) {
            // pullProcess for a MIDI port, with the events going straight
            // to the input list instead of through the scratch list.
            if (p->lastCycle_ != cycle && p->busy_.load(std::memory_order_relaxed) == 0 && p->dspInfo_)
                p->runPull(cycle);
            // The hand-over of a MIDI port, without the call for an empty list.
            const ChannelInfo& port = *d.port;
            if (port.kind == ChannelKind::midi && port.kindIndex < p->midiOutputs_.size()) {
                const std::vector<MIDIEvent>& events = p->midiOutputs_[port.kindIndex];
                if (!events.empty())
                    d.midi->insert(d.midi->end(), events.begin(), events.end());
            } else {
                p->handOver(port, nullptr, d.midi, magnitudeScratchFrames_, frequencyScratchFrames_);
            }
            continue;
        }
        if (p->lastCycle_ != cycle)
            break;
        // The producer's ports are as when the lanes were made, so its block
        // pointer is still where `source` points.
        if (d.source)
            *d.target = *static_cast<float* const*>(d.source);
    }
    detail::PullLink* const plan = plan_;
    for (; i < n; ++i) {
        if (i < detail::lockstepDirectLinks && (direct >> i & 1u)) {
            const detail::LockstepLink& d = side[i];
            Modlet* p = d.producer;
            if (d.midi) {
                // With unchanged ports this also serves a producer that is disabled or has not
                // run, as pullProcess() tells those cases apart. With rebuilt ports the link goes
                // on to pullLink(), which looks the port up anew.
                if (d.portsGeneration == p->portsGeneration_) {
                    // As pullOne for a MIDI input, without the look-ups.
                    const float* dummy = nullptr;
                    p->pullProcess(*d.port, cycle, &dummy, &midiScratch_, magnitudeScratchFrames_,
                                   frequencyScratchFrames_);
                    if (!midiScratch_.empty()) {
                        d.midi->insert(d.midi->end(), midiScratch_.begin(), midiScratch_.end());
                        midiScratch_.clear();
                    }
                    continue;
                }
            } else if (p->lastCycle_ == cycle && p->enabled_.load(std::memory_order_relaxed) &&
                       d.portsGeneration == p->portsGeneration_) {
                // The producer's hand-over when it has run: its block, no call.
                if (d.kindIndex < p->sampleOutCount_)
                    *d.target = p->sampleOuts_[d.kindIndex];
                continue;
            }
        }
        pullLink(plan[i], i, cycle);
    }
}

// The same sequence as runPullGeneral(), but with its own guards, since it is not reached through
// pullProcess(), and with the side entries used where they apply.
void Modlet::runLockstepPull(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side)
{
    if (!enabled_.load(std::memory_order_relaxed) || lastCycle_ == cycle ||
        busy_.load(std::memory_order_relaxed) != 0 || !dspInfo_)
        return;
    resetInputs();
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    pullPlanned(cycle, direct, side);
    settleMIDI();
    finishPull(cycle);
}

// For the lean steps: true, with every link's block handed over, when no
// fan-in or MIDI has appeared since the lanes were made and every producer
// has run with its ports as then (so its block pointer is still where
// `source` points); otherwise false with nothing changed.
[[gnu::always_inline]] inline bool Modlet::takeLockstepLinks(uint64_t cycle, uint32_t direct,
                                                            const detail::LockstepLink* side)
{
    const uint32_t n = planCount_;
    // direct has to cover the whole plan and nothing more: for three links that is 7.
    if (pullNeeds_ != 0 || n > detail::lockstepDirectLinks || direct != (1u << n) - 1)
        return false;
    // All producers are checked before the first pointer is written; in a single loop a failure at
    // a later link would leave the earlier inputs changed.
    for (uint32_t i = 0; i < n; ++i) {
        const Modlet* p = side[i].producer;
        if (p->lastCycle_ != cycle || !p->enabled_.load(std::memory_order_relaxed) ||
            side[i].portsGeneration != p->portsGeneration_)
            return false;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (side[i].source)
            *side[i].target = *static_cast<float* const*>(side[i].source);
    return true;
}

void Modlet::runLockstepLean(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side)
{
    if (!enabled_.load(std::memory_order_relaxed) || lastCycle_ == cycle ||
        busy_.load(std::memory_order_relaxed) != 0 || !dspInfo_)
        return;
    // Tried while busy_ is still 0. Raised earlier, it would make runLockstepPull() return at its
    // own busy check, and the module would miss the cycle.
    if (!takeLockstepLinks(cycle, direct, side)) {
        runLockstepPull(cycle, direct, side);
        return;
    }
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    finishPull(cycle);
}

// Brings in the inputs and closes the cycle without calling process(). The inputs are not reset
// here either: fan-in counts and MIDI lists must already be cleared for this cycle, as
// clearInputsOf() does.
void Modlet::runLockstepCycle(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side)
{
    if (!enabled_.load(std::memory_order_relaxed) || lastCycle_ == cycle || busy_.load(std::memory_order_relaxed) != 0 ||
        !dspInfo_)
        return;
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    pullPlanned(cycle, direct, side);
    if (metering_.load(std::memory_order_relaxed))
        updateMeters(true, false);
    settleMIDI();
    lastCycle_ = cycle;
    busy_.store(0, std::memory_order_release);
}

void Modlet::runLockstepCycleLean(uint64_t cycle, uint32_t direct, const detail::LockstepLink* side)
{
    if (!enabled_.load(std::memory_order_relaxed) || lastCycle_ == cycle || busy_.load(std::memory_order_relaxed) != 0 ||
        !dspInfo_)
        return;
    if (!takeLockstepLinks(cycle, direct, side)) {
        runLockstepCycle(cycle, direct, side);
        return;
    }
    // No MIDI: nothing to settle.
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    if (metering_.load(std::memory_order_relaxed))
        updateMeters(true, false);
    lastCycle_ = cycle;
    busy_.store(0, std::memory_order_release);
}

// Most modules have no MIDI, no fan-in and at most one connection: their
// pull is this short path with a small frame.
void Modlet::runPull(uint64_t cycle)
{
    // The path below neither resets inputs nor settles MIDI, which is right only while pullNeeds_
    // is 0. Without a link it goes straight to finishPull().
    if (pullNeeds_ != 0 || planCount_ > 1) {
        runPullGeneral(cycle);
        return;
    }
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    if (planCount_ == 1) {
        detail::PullLink& l = inlinePlan_[0];
        Modlet* producer = l.producer;
        if (l.target && !(l.connection & detail::PullLink::fanInFlag) &&
            l.portsGeneration == producer->portsGeneration_)
            producer->pullProcess(*l.port, cycle, l.target, &midiScratch_, magnitudeScratchFrames_,
                                  frequencyScratchFrames_);
        else
            pullLinkSlow(l, cycle);
    }
    finishPull(cycle);
}

// Disabled modules and ports other than sample ports.
void Modlet::pullOther(const ChannelInfo& port, uint64_t cycle, const float** sampleOut,
                       std::vector<MIDIEvent>* midiOut, const float** magnitudeOut, const float** frequencyOut)
{
    if (!enabled_.load(std::memory_order_relaxed)) {
        handOverDisabled(sampleOut, magnitudeOut, frequencyOut);
        return;
    }
    // The run comes first because handOver() copies MIDI events, which must be this block's. A
    // busy module is not run again; in a feedback loop its outputs still hold the previous block.
    if (lastCycle_ != cycle && busy_.load(std::memory_order_relaxed) == 0 && dspInfo_)
        runPull(cycle);
    handOver(port, sampleOut, midiOut, magnitudeOut, frequencyOut);
}

void Modlet::pullProcess(const ChannelInfo& port, uint64_t cycle, const float** sampleOut,
                         std::vector<MIDIEvent>* midiOut, const float** magnitudeOut, const float** frequencyOut)
{
    // An enabled sample port has three outcomes. If the module has run in this cycle, only the
    // address is handed over; if it is busy, the address leads to the block that is there, the
    // previous one in a feedback loop; otherwise the run below fills the block at the address
    // already given.
    if (port.kind != ChannelKind::sample || !enabled_.load(std::memory_order_relaxed)) {
        pullOther(port, cycle, sampleOut, midiOut, magnitudeOut, frequencyOut);
        return;
    }
    // An output block stays where it is while the module runs, so its
    // address is handed over first and the run needs no frame of its own.
    if (sampleOut && port.kindIndex < sampleOutCount_)
        *sampleOut = sampleOuts_[port.kindIndex];
    if (lastCycle_ != cycle && busy_.load(std::memory_order_relaxed) == 0 && dspInfo_)
        runPull(cycle);
}

// Pulls the inputs and closes the cycle without process(). With reset false, fan-in blocks and
// events are added to what the inputs hold, so they must have been cleared beforehand if only this
// cycle's are wanted.
void Modlet::runCycle(uint64_t cycle, bool reset)
{
    if (!enabled_.load(std::memory_order_relaxed) || lastCycle_ == cycle || busy_.load(std::memory_order_relaxed) != 0 ||
        !dspInfo_)
        return;
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    if (reset)
        resetInputs();
    pullConnections(cycle);
    if (metering_.load(std::memory_order_relaxed))
        updateMeters(true, false);
    settleMIDI();
    lastCycle_ = cycle;
    busy_.store(0, std::memory_order_release);
}

// One sample of every connection: a producer's events are added to the
// input's, its value summed where the input has more than one connection.
[[gnu::always_inline]] inline void Modlet::pullSampleConnections(uint64_t cycle)
{
    // Walks the connections, not the plan, so the indices are checked at each sample. Summed
    // inputs must be 0 on entry, as there is no first-copy rule like that of sumInto().
    for (const Connection& c : connections_) {
        Modlet* producer = c.producer;
        if (!producer || c.input >= inputChannels_.size() || c.producerOutput >= producer->outputChannels_.size())
            continue;
        ChannelInfo& in = inputChannels_[c.input];
        const ChannelInfo& out = producer->outputChannels_[c.producerOutput];
        const uint32_t k = in.kindIndex;
        if (in.kind == ChannelKind::midi && k < midiInputs_.size()) {
            producer->pullSample(out, cycle, nullptr, &midiScratch_);
            midiInputs_[k].insert(midiInputs_[k].end(), midiScratch_.begin(), midiScratch_.end());
            midiScratch_.clear();
        } else if (in.kind == ChannelKind::sample && k < sampleInputValues_.size()) {
            if (in.connectionCount < 2) {
                producer->pullSample(out, cycle, &sampleInputValues_[k], &midiScratch_);
            } else {
                float v = 0.0f;
                producer->pullSample(out, cycle, &v, &midiScratch_);
                sampleInputValues_[k] += v;
            }
        }
    }
}

// Takes in one sample step without processSample(). Unlike pullSample() it does not zero summed
// inputs or clear the MIDI inputs first.
void Modlet::runSampleCycle(uint64_t cycle)
{
    if (!enabled_.load(std::memory_order_relaxed) || lastCycle_ == cycle || busy_.load(std::memory_order_relaxed) != 0)
        return;
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
    pullSampleConnections(cycle);
    lastCycle_ = cycle;
    busy_.store(0, std::memory_order_release);
    for (auto& v : midiOutputs_)
        v.clear();
}

void Modlet::pullSample(const ChannelInfo& port, uint64_t cycle, float* sampleOut, std::vector<MIDIEvent>* midiOut)
{
    // A disabled module gives the value 0 here, where the block path hands over the address of its
    // buffer. No events are added.
    if (!enabled_.load(std::memory_order_relaxed)) {
        if (sampleOut && !sampleOutputValues_.empty())
            *sampleOut = 0.0f;
        return;
    }
    // However many consumers ask, the step runs once and the others get the stored values. A
    // module found busy, as in a feedback loop, gives its value of the previous step: a delay of
    // one sample.
    if (lastCycle_ != cycle && busy_.load(std::memory_order_relaxed) == 0) {
        for (ChannelInfo& in : inputChannels_)
            if (in.kind == ChannelKind::sample && in.connectionCount >= 2 && in.kindIndex < sampleInputValues_.size())
                sampleInputValues_[in.kindIndex] = 0.0f;
        // Each sample step carries only its own events.
        for (auto& v : midiInputs_)
            v.clear();
        busy_.store(1, std::memory_order_relaxed);
        currentCycle_ = cycle;
        pullSampleConnections(cycle);
        // The mode takes effect at once: the fade state and position are neither read nor moved in
        // sample steps.
        switch (processingMode_.load(std::memory_order_relaxed)) {
        case 2: {
            copyThrough(static_cast<int32_t>(ChannelKind::midi));
            std::fill(sampleOutputValues_.begin(), sampleOutputValues_.end(), 0.0f);
            // With one sample input and two outputs, output 0 takes the input's value and output 1
            // stays at the 0 set above.
            const uint32_t pairs = std::min(counts_.sampleIn, counts_.sampleOut);
            for (uint32_t k = 0; k < pairs && k < sampleOutputValues_.size(); ++k)
                sampleOutputValues_[k] = sampleInputValues_[k];
            break;
        }
        case 1:
            std::fill(sampleOutputValues_.begin(), sampleOutputValues_.end(), 0.0f);
            for (auto& v : midiOutputs_)
                v.clear();
            break;
        case 0:
            for (auto& v : midiOutputs_)
                v.clear();
            processSample();
            break;
        default:
            break;
        }
        lastCycle_ = cycle;
        busy_.store(0, std::memory_order_release);
    }
    // Reached whether or not the module ran in this call. Events are added to the caller's list,
    // while a sample value replaces the caller's.
    const uint32_t k = port.kindIndex;
    if (port.kind == ChannelKind::midi) {
        if (midiOut && k < midiOutputs_.size())
            midiOut->insert(midiOut->end(), midiOutputs_[k].begin(), midiOutputs_[k].end());
    } else if (port.kind == ChannelKind::sample) {
        if (sampleOut && k < sampleOutputValues_.size())
            *sampleOut = sampleOutputValues_[k];
    }
}

}  // namespace taviro
