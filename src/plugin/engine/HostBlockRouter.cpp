#include "plugin/engine/HostBlockRouter.h"

#include "base/Log.h"
#include "plugin/engine/HostTransport.h"
#include "plugin/engine/SlaveAdapter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace taviro {
namespace {

constexpr size_t midiCapacity = 4096;
// The crossfade at a return to direct processing.
constexpr double fadeSeconds = 0.005;
constexpr double pi = 3.14159265358979323846;

}  // namespace

HostBlockRouter::HostBlockRouter(SlaveAdapter& adapter, SlaveAdapterListener& engine, int inputs, int outputs,
                                 bool direct, const void* owner, const char* prefix, bool forceAdapter,
                                 EngineBlockControl* control)
    : adapter_(adapter),
      engine_(engine),
      control_(control),
      engineBlock_(std::max(1, adapter.engineBlock())),
      adapterBlock_(adapter.hostBlock()),
      forceAdapter_(forceAdapter),
      direct_(direct && !forceAdapter),
      engineBlockShown_(engineBlock_),
      owner_(owner),
      prefix_(prefix)
{
    pieceInputs_.assign(static_cast<size_t>(std::max(0, inputs)), nullptr);
    pieceOutputs_.assign(static_cast<size_t>(std::max(0, outputs)), nullptr);
    smallest_ = direct_.load() ? engineBlock_ : std::numeric_limits<int>::max();
    pieceMidiIn_.reserve(midiCapacity);
    carryOut_.reserve(midiCapacity);
    carryIn_.reserve(midiCapacity);
    forgetRecentSizes();
    latency_.store(direct_.load() ? 0 : adapter_.latency(), std::memory_order_relaxed);
}

void HostBlockRouter::forgetRecentSizes()
{
    for (int& r : recentBlockSizes_)
        r = engineBlock_;
}

void HostBlockRouter::goDirect(int engineBlock)
{
    // The frames the adapter still holds are skipped, not their MIDI: a
    // note-off among them would leave its note hanging downstream.
    carryOut_.clear();
    carryIn_.clear();
    adapter_.release(carryOut_, carryIn_);
    carry_ = !carryOut_.empty() || !carryIn_.empty();
    fadeDone_ = 0;
    fadeLength_ = std::min(adapter_.heldFrames(), std::max(16, static_cast<int>(sampleRate_ * fadeSeconds)));
    engineBlock_ = engineBlock;
    engineBlockShown_.store(engineBlock, std::memory_order_relaxed);
    direct_.store(true, std::memory_order_relaxed);
}

void HostBlockRouter::leaveDirect(const SyncInfo& hostSync, Outcome& outcome)
{
    (void)hostSync;
    direct_.store(false, std::memory_order_relaxed);
    // The adapter starts again: what it held is gone.
    fadeLength_ = fadeDone_ = 0;
    adapter_.resetServerSize(engineBlock_);
    outcome.handedOver = true;
}

void HostBlockRouter::want(bool direct, int engineBlock)
{
    if (engineBlock == engineBlock_) {
        if (direct && !direct_.load(std::memory_order_relaxed)) {
            LOG_I << owner_ << " the host settled on " << engineBlock << ": direct processing again";
            goDirect(engineBlock);
        }
        return;
    }
    // Whole engine blocks already run directly, without a rebuild.
    if (direct && direct_.load(std::memory_order_relaxed))
        return;
    if (pendingBlock_ == engineBlock || !control_) {
        pendingDirect_ = direct;
        return;
    }
    pendingBlock_ = engineBlock;
    pendingDirect_ = direct;
    LOG_I << owner_ << " the host settled on blocks the engine does not run: asking it for " << engineBlock
          << ", re-blocking until then";
    control_->requestEngineBlock(engineBlock);
}

void HostBlockRouter::watch(int n, const SyncInfo& hostSync, Outcome& outcome)
{
    const bool powerOfTwo = n >= 2 && (n & (n - 1)) == 0;
    if (powerOfTwo)
        smallest_ = std::min(smallest_, n);
    const int* r = recentBlockSizes_;
    bool stable = !forceAdapter_ && r[0] == n && r[1] == n && r[2] == n && powerOfTwo;
    bool leave = false;
    if (direct_.load(std::memory_order_relaxed) && n % engineBlock_ != 0) {
        // Serving it directly would take an engine block made up of
        // silence, and whatever the layout made of that silence.
        LOG_I << "directmatch and then " << n << " != " << engineBlock_;
        leave = true;
        if (powerOfTwo) {
            // Served directly again once the host settles on it.
            stable = false;
        } else {
            LOG_I << owner_ << " bailing out and switching to adapter";
            forceAdapter_ = true;
        }
    }
    recentBlockSizes_[0] = recentBlockSizes_[1];
    recentBlockSizes_[1] = recentBlockSizes_[2];
    recentBlockSizes_[2] = n;
    if (leave) {
        leaveDirect(hostSync, outcome);
        return;
    }
    if (!stable)
        return;
    // The size that serves every block sent so far, not the one the host
    // happens to send now: back and forth between two sizes would hand
    // over each time, with an engine block of silence.
    const int size = std::min(n, smallest_);
    if (size >= 32 && size <= 2048)
        want(true, size);
    else if (size > 2048)
        want(false, 512);
}

void HostBlockRouter::pieceTransport(const SyncInfo& hostSync, int start, int frames, bool timeInfo,
                                     double sampleRate)
{
    pieceSync_ = hostSync;
    if (start > 0) {
        pieceSync_.transportChanged = 0;
        if (pieceSync_.playing) {
            const double rate = pieceSync_.sampleRate > 0 ? pieceSync_.sampleRate : sampleRate;
            pieceSync_.samplePos += start;
            if (rate > 0)
                pieceSync_.ppqPos += start * pieceSync_.tempo / 60.0 / rate;
            const double bar = pieceSync_.timeSigDenominator >= 1
                                   ? pieceSync_.timeSigNumerator * 4.0 / pieceSync_.timeSigDenominator
                                   : 4.0;
            while (bar > 0 && pieceSync_.ppqPos >= pieceSync_.barStartPos + bar)
                pieceSync_.barStartPos += bar;
        }
    }
    if (timeInfo)
        dumpSyncInfo(pieceSync_, frames, prefix_, sampleRate);
}

void HostBlockRouter::pieceMidi(const std::vector<HostMIDIEvent>& midiIn, int start, int frames, bool last)
{
    pieceMidiIn_.clear();
    for (const HostMIDIEvent& e : midiIn) {
        const int at = std::max(0, e.deltaFrames);
        if (at < start || (at >= start + frames && !last))
            continue;
        if (pieceMidiIn_.size() >= pieceMidiIn_.capacity())
            break;
        HostMIDIEvent p = e;
        p.deltaFrames = std::min(at - start, frames - 1);
        pieceMidiIn_.push_back(p);
    }
}

void HostBlockRouter::fadeIn(float** outputs, int frames)
{
    const int count = std::min(frames, fadeLength_ - fadeDone_);
    if (count <= 0)
        return;
    // A raised cosine: flat at both ends, so no step is added where it
    // begins or ends.
    const double step = pi / (fadeLength_ + 1);
    for (int c = 0; c < static_cast<int>(pieceOutputs_.size()); ++c) {
        float* out = outputs[c];
        const float* held = adapter_.held(c);
        if (!out || !held)
            continue;
        held += fadeDone_;
        for (int i = 0; i < count; ++i) {
            const float w = static_cast<float>(0.5 - 0.5 * std::cos(step * (fadeDone_ + i + 1)));
            out[i] = held[i] + w * (out[i] - held[i]);
        }
    }
    fadeDone_ += count;
}

HostBlockRouter::Outcome HostBlockRouter::process(float** inputs, float** outputs, int n,
                                                  const std::vector<HostMIDIEvent>& midiIn, const SyncInfo& hostSync,
                                                  bool timeInfo, double sampleRate,
                                                  std::vector<HostMIDIEvent>& midiOut)
{
    Outcome outcome;
    if (n <= 0)
        return outcome;
    if (sampleRate > 0)
        sampleRate_ = sampleRate;
    if (pendingBlock_ && control_ && control_->engineBlock() == pendingBlock_) {
        // The engine runs the size asked for: the blocks take the way the
        // watch chose for it.
        const int size = pendingBlock_;
        pendingBlock_ = 0;
        LOG_I << owner_ << " the engine runs blocks of " << size << " now";
        if (pendingDirect_ && !forceAdapter_) {
            goDirect(size);
        } else {
            engineBlock_ = size;
            engineBlockShown_.store(size, std::memory_order_relaxed);
            adapter_.resetServerSize(size);
        }
    }
    watch(n, hostSync, outcome);
    const bool isDirect = direct();
    // The whole engine blocks of the block that leaves direct processing
    // still run directly: only the rest starts the adapter's delay.
    const int directFrames = outcome.handedOver ? n / engineBlock_ * engineBlock_ : (isDirect ? n : 0);
    const int piece = isDirect ? engineBlock_ : adapterBlock_;
    // The host's figures checked against its whole block, only for the log:
    // each piece is checked again and gets its figures, so a block that is
    // one piece (the usual case) would only log the same line twice.
    if (timeInfo && n > piece) {
        SyncInfo whole = hostSync;
        checkSyncInfo(whole, std::min(n, 65535), prefix_, sampleRate);
    }
    const int ins = static_cast<int>(pieceInputs_.size()), outs = static_cast<int>(pieceOutputs_.size());
    bool takenOver = false;
    for (int start = 0; start < n;) {
        const bool pieceDirect = start < directFrames;
        const int frames = pieceDirect ? engineBlock_ : std::min(piece, n - start);
        const bool last = start + frames >= n;
        float** in = pieceInputs_.data();
        float** out = pieceOutputs_.data();
        for (int c = 0; c < ins; ++c)
            in[c] = inputs && inputs[c] ? inputs[c] + start : nullptr;
        for (int c = 0; c < outs; ++c)
            out[c] = outputs && outputs[c] ? outputs[c] + start : nullptr;
        pieceMidi(midiIn, start, frames, last);
        pieceTransport(hostSync, start, frames, timeInfo, sampleRate);
        if (carry_) {
            // At the piece's first frame: offsets further on would put the
            // engine's held events after the ones it makes of the host's
            // earlier input, and a note-off before its note-on.
            carry_ = false;
            for (HostMIDIEvent e : carryOut_) {
                e.deltaFrames = start;
                midiOut.push_back(e);
            }
            const size_t room = pieceMidiIn_.capacity() - std::min(pieceMidiIn_.capacity(), pieceMidiIn_.size());
            const size_t carried = std::min(room, carryIn_.size());
            pieceMidiIn_.insert(pieceMidiIn_.begin(), carryIn_.begin(), carryIn_.begin() + static_cast<long>(carried));
            for (size_t i = 0; i < carried; ++i)
                pieceMidiIn_[i].deltaFrames = 0;
        }
        const size_t before = midiOut.size();
        if (pieceDirect) {
            engine_.process(in, out, frames, pieceMidiIn_, midiOut, pieceSync_);
            fadeIn(out, frames);
        } else {
            if (outcome.handedOver && !takenOver) {
                adapter_.takeOver(pieceSync_);
                takenOver = true;
            }
            if (!adapter_.process(in, out, frames, pieceMidiIn_, pieceSync_, midiOut))
                outcome.refused = true;
        }
        for (size_t i = before; i < midiOut.size(); ++i)
            midiOut[i].deltaFrames += start;
        start += frames;
    }
    const int latency = direct() ? 0 : adapter_.latency();
    if (latency != latency_.load(std::memory_order_relaxed)) {
        latency_.store(latency, std::memory_order_relaxed);
        outcome.latencyChanged = true;
    }
    return outcome;
}

}  // namespace taviro
