#include "plugin/engine/HostBlockRouter.h"

#include "base/Fades.h"
#include "base/Log.h"
#include "plugin/engine/HostTransport.h"
#include "plugin/engine/SlaveAdapter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace taviro {
namespace {

constexpr size_t midiCapacity = 8192;
// The crossfade at a return to direct processing, and the fades around a
// hand-over's silence.
constexpr double fadeSeconds = 0.005;
// The largest engine block, and the longest fade remembered (5 ms at
// 192 kHz): the ring of the last frames heard, a power of two, and beside
// it in each channel's stride the room to read them in order.
constexpr int largestEngineBlock = 2048;
constexpr int recentCapacity = 1024;
constexpr int recentStride = 2 * recentCapacity;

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
    const size_t ins = static_cast<size_t>(std::max(0, inputs)), outs = static_cast<size_t>(std::max(0, outputs));
    pieceInputs_.assign(ins, nullptr);
    pieceOutputs_.assign(outs, nullptr);
    smallest_ = direct_.load() ? engineBlock_ : std::numeric_limits<int>::max();
    pieceMidiIn_.reserve(midiCapacity);
    carryOut_.reserve(midiCapacity);
    carryIn_.reserve(midiCapacity);
    recentStore_.assign(outs * static_cast<size_t>(recentStride), 0.0f);
    recentPointers_.assign(outs, nullptr);
    // Channel after channel, each 16-byte aligned as the engine wants it.
    padStore_.assign((ins + outs) * largestEngineBlock + 4, 0.0f);
    float* pad = padStore_.data();
    while (reinterpret_cast<uintptr_t>(pad) % 16 != 0)
        ++pad;
    padInputs_.assign(ins, nullptr);
    padOutputs_.assign(outs, nullptr);
    for (float*& c : padInputs_)
        c = pad, pad += largestEngineBlock;
    for (float*& c : padOutputs_)
        c = pad, pad += largestEngineBlock;
    latency_.store(direct_.load() ? 0 : adapter_.latency(), std::memory_order_relaxed);
    setSampleRate(sampleRate_);
    forgetRecentSizes();
}

void HostBlockRouter::forgetRecentSizes()
{
    for (int& r : recentBlockSizes_)
        r = engineBlock_;
    runDelay_ = latency_.load(std::memory_order_relaxed);
    oddFrames_ = 0;
    paddingLogged_ = false;
}

void HostBlockRouter::setSampleRate(double rate)
{
    sampleRate_ = rate;
    fadeFrames_ = std::max(16, static_cast<int>(rate * fadeSeconds));
    adapter_.setFadeFrames(fadeFrames_);
    // The ring is as short as the fade allows, so the frames each block
    // writes into it are still in the cache the next time round.
    recentNeeded_ = std::min(recentCapacity, fadeFrames_);
    int ring = 16;
    while (ring < recentNeeded_)
        ring *= 2;
    if (ring != recentRing_) {
        recentRing_ = ring;
        recentCount_ = recentEnd_ = 0;
    }
}

const float* HostBlockRouter::recentEnd(size_t channel)
{
    // In order, after the ring: read only where a fade needs them.
    const float* ring = recentStore_.data() + channel * recentStride;
    float* line = recentStore_.data() + channel * recentStride + recentCapacity;
    const int from = (recentEnd_ - recentCount_) & (recentRing_ - 1);
    const int first = std::min(recentCount_, recentRing_ - from);
    std::copy_n(ring + from, first, line);
    std::copy_n(ring, recentCount_ - first, line + first);
    return line + recentCount_;
}

void HostBlockRouter::remember(float* const* outputs, int frames)
{
    // No fade reads further back than its own length.
    const int take = std::min(frames, recentNeeded_);
    if (take <= 0)
        return;
    // Into the ring where it left off: nothing already there moves. A
    // block's frames go in one copy per channel (two where they wrap).
    const int end = recentEnd_;
    const int first = std::min(take, recentRing_ - end);
    const size_t firstBytes = static_cast<size_t>(first) * sizeof(float);
    const size_t wrapBytes = static_cast<size_t>(take - first) * sizeof(float);
    const int skip = frames - take;
    float* ring = recentStore_.data();
    const size_t outs = recentPointers_.size();
    for (size_t c = 0; c < outs; ++c, ring += recentStride) {
        const float* channel = outputs ? outputs[c] : nullptr;
        if (!channel) {
            std::memset(ring + end, 0, firstBytes);
            std::memset(ring, 0, wrapBytes);
            continue;
        }
        std::memcpy(ring + end, channel + skip, firstBytes);
        if (wrapBytes > 0)
            std::memcpy(ring, channel + skip + first, wrapBytes);
    }
    recentEnd_ = (end + take) & (recentRing_ - 1);
    recentCount_ = std::min(recentNeeded_, recentCount_ + take);
}

void HostBlockRouter::goDirect(int engineBlock)
{
    engineBlock_ = engineBlock;
    engineBlockShown_.store(engineBlock, std::memory_order_relaxed);
    if (direct_.load(std::memory_order_relaxed))
        return;
    direct_.store(true, std::memory_order_relaxed);
    // Nothing heard of the adapter yet: nothing to come in over.
    const bool heard = !adapter_.primed();
    // The frames the adapter still holds run through the engine, so what
    // records or counts them misses none; its output is the adapter's next,
    // which the direct output comes in over. Their MIDI goes with the first
    // direct piece: a note-off lost would leave its note hanging.
    adapter_.runHeld(engineBlock);
    carryOut_.clear();
    carryIn_.clear();
    adapter_.release(carryOut_, adapter_.heldInput() > 0 ? nullptr : &carryIn_);
    carry_ = !carryOut_.empty() || !carryIn_.empty();
    fadeDone_ = 0;
    fadeLength_ = heard ? fadeFrames_ : 0;
    // Too little to fade from (the engine was away): from silence.
    fadeHeld_ = adapter_.heldFrames() >= 16 ? std::min(fadeLength_, adapter_.heldFrames()) : 0;
    if (fadeHeld_ > 0)
        fadeLength_ = fadeHeld_;
}

void HostBlockRouter::leaveDirect(const SyncInfo& hostSync, Outcome& outcome)
{
    (void)hostSync;
    // Frames the engine left while it was rebuilt reach it first.
    if (adapter_.heldInput() > 0)
        adapter_.runHeld(engineBlock_);
    direct_.store(false, std::memory_order_relaxed);
    // The adapter starts again: what it held is gone.
    fadeLength_ = fadeDone_ = fadeHeld_ = 0;
    adapter_.resetServerSize(engineBlock_);
    outcome.handedOver = true;
}

void HostBlockRouter::want(bool direct, int engineBlock)
{
    const bool isDirect = direct_.load(std::memory_order_relaxed);
    // A host that cannot follow a change of delay keeps the one it read
    // when the run began (or has now).
    const int delay = direct ? 0 : engineBlock;
    if (holds_ && delay != latency_.load(std::memory_order_relaxed) && delay != runDelay_)
        return;
    if (engineBlock == engineBlock_) {
        if (direct && !isDirect) {
            LOG_I << owner_ << " the host settled on " << engineBlock << ": direct processing again";
            goDirect(engineBlock);
        }
        return;
    }
    // Whole engine blocks already run directly, without a rebuild; a block
    // made up with silence asks for an engine that serves it.
    if (direct && isDirect && !pad_)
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
    const int* r = recentBlockSizes_;
    // The usual block: direct at the engine's size, the size the host sent
    // lately and the smallest it sent; nothing below would change.
    if (n == engineBlock_ && n == smallest_ && r[0] == n && r[1] == n && r[2] == n &&
        direct_.load(std::memory_order_relaxed)) {
        pad_ = false;
        oddFrames_ = 0;
        return;
    }
    watchChange(n, hostSync, outcome);
}

void HostBlockRouter::watchChange(int n, const SyncInfo& hostSync, Outcome& outcome)
{
    const int* r = recentBlockSizes_;
    const bool powerOfTwo = n >= 2 && (n & (n - 1)) == 0;
    // A block below 32 changes nothing: no engine runs one so short.
    if (powerOfTwo && n >= 32)
        smallest_ = std::min(smallest_, n);
    bool stable = !forceAdapter_ && r[0] == n && r[1] == n && r[2] == n && powerOfTwo;
    bool leave = false;
    pad_ = false;
    const int rest = n % engineBlock_;
    if (direct_.load(std::memory_order_relaxed) && rest != 0) {
        // A host that cannot follow a new delay: the block's rest runs made
        // up with silence, while the rests of such blocks in a row make up
        // no more than an engine block (a period cut into pieces, a
        // render's last period), or an engine that serves the block is on
        // its way. A host that goes on beyond is served by the adapter.
        const bool served = pendingBlock_ > 0 && pendingDirect_ && n % pendingBlock_ == 0;
        pad_ = holds_ && runDelay_ == 0 && (oddFrames_ + rest <= engineBlock_ || served);
        if (!pad_) {
            // Serving it directly would take an engine block made up of
            // silence, and whatever the layout made of that silence.
            LOG_I << "directmatch and then " << n << " != " << engineBlock_;
            leave = true;
            if (powerOfTwo || n < 32) {
                // Served directly again once the host settles (a block
                // below 32 is no size it settles on).
                stable = false;
            } else {
                LOG_I << owner_ << " bailing out and switching to adapter";
                forceAdapter_ = true;
            }
        } else if (!paddingLogged_) {
            paddingLogged_ = true;
            LOG_I << owner_ << " a block of " << n << " frames with blocks of " << engineBlock_
                  << " direct, the host keeping its delay: its last " << n % engineBlock_
                  << " run as a block made up with silence";
        }
    }
    // Back on the grid once the rests make up whole engine blocks.
    oddFrames_ = pad_ ? (oddFrames_ + rest) % engineBlock_ : 0;
    recentBlockSizes_[0] = recentBlockSizes_[1];
    recentBlockSizes_[1] = recentBlockSizes_[2];
    recentBlockSizes_[2] = n;
    if (leave) {
        leaveDirect(hostSync, outcome);
        return;
    }
    if (pad_ && powerOfTwo && n >= 32) {
        want(true, std::min(n, smallest_));
        return;
    }
    if (!stable)
        return;
    // Beyond the largest engine block: the adapter, unless whole engine
    // blocks run directly already.
    if (n > 2048) {
        if (!direct_.load(std::memory_order_relaxed))
            want(false, 512);
        return;
    }
    // The size that serves every block sent so far, not the one the host
    // happens to send now: back and forth between two sizes would hand
    // over each time, with an engine block of silence.
    const int size = std::min(n, smallest_);
    // (Direct at that size already, the usual block: nothing to want.)
    if (size >= 32 && (size != engineBlock_ || !direct_.load(std::memory_order_relaxed)))
        want(true, size);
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
    for (int c = 0; c < static_cast<int>(pieceOutputs_.size()); ++c) {
        float* out = outputs[c];
        const float* held = fadeHeld_ > 0 ? adapter_.held(c) : nullptr;
        if (!out)
            continue;
        for (int i = 0; i < count; ++i) {
            const float w = raisedCosineRise(fadeDone_ + i, fadeLength_);
            const float from = held ? held[fadeDone_ + i] : 0.0f;
            out[i] = from + w * (out[i] - from);
        }
    }
    fadeDone_ += count;
}

void HostBlockRouter::runHeldInput()
{
    // Held while the engine was rebuilt: before anything after them.
    if (adapter_.heldInput() <= 0)
        return;
    adapter_.runHeld(engineBlock_);
    const size_t before = carryOut_.size();
    adapter_.release(carryOut_, adapter_.heldInput() > 0 ? nullptr : &carryIn_);
    if (carryOut_.size() != before || !carryIn_.empty())
        carry_ = true;
}

void HostBlockRouter::fadeToSilence(float** out, int frames)
{
    // Into silence out of what the host would have heard next: the
    // adapter's held output at a return, else the last frames heard,
    // mirrored. The output after it comes in from the silence.
    const int outs = static_cast<int>(pieceOutputs_.size());
    const bool fromHeld = fadeHeld_ > 0 && fadeDone_ < fadeLength_;
    const int fade = std::min({fadeFrames_, frames, fromHeld ? fadeLength_ - fadeDone_ : recentCount_});
    for (int c = 0; c < outs; ++c) {
        if (!out[c])
            continue;
        std::fill_n(out[c], frames, 0.0f);
        const float* held = fromHeld ? adapter_.held(c) : nullptr;
        const float* last = recentEnd(static_cast<size_t>(c));
        if (fromHeld && !held)
            continue;
        for (int i = 0; i < fade; ++i)
            out[c][i] = (fromHeld ? held[fadeDone_ + i] : last[-1 - i]) * raisedCosineFall(i, fade);
    }
    // Silence is what the host hears last.
    recentCount_ = 0;
    fadeLength_ = fadeFrames_;
    fadeDone_ = fadeHeld_ = 0;
}

void HostBlockRouter::runDirect(float** in, float** out, int frames, bool padded, std::vector<HostMIDIEvent>& midiOut)
{
    const int E = engineBlock_;
    const int outs = static_cast<int>(pieceOutputs_.size());
    if (adapter_.heldInput() > 0) {
        // Behind frames the engine still has to run: it waits with them.
        adapter_.keep(in, frames, pieceMidiIn_, pieceSync_);
        fadeToSilence(out, frames);
        return;
    }
    const size_t before = midiOut.size();
    if (padded) {
        for (int c = 0; c < static_cast<int>(pieceInputs_.size()); ++c) {
            float* pad = padInputs_[static_cast<size_t>(c)];
            if (in[c])
                std::copy_n(in[c], frames, pad);
            else
                std::fill_n(pad, frames, 0.0f);
            std::fill(pad + frames, pad + E, 0.0f);
        }
        engine_.processPadded(padInputs_.data(), padOutputs_.data(), E, pieceMidiIn_, midiOut, pieceSync_, frames);
        for (int c = 0; c < outs; ++c)
            if (out[c])
                std::copy_n(padOutputs_[static_cast<size_t>(c)], frames, out[c]);
        // What the layout made of the silence is not heard; its events are,
        // at the last frame of the host's.
        for (size_t i = before; i < midiOut.size(); ++i)
            midiOut[i].deltaFrames = std::min(midiOut[i].deltaFrames, frames - 1);
    } else {
        engine_.process(in, out, E, pieceMidiIn_, midiOut, pieceSync_);
    }
    if (engine_.leftForRebuild()) {
        // Its host MIDI waits in the engine for the next block it runs.
        adapter_.keep(in, frames, {}, pieceSync_);
        midiOut.resize(before);
        fadeToSilence(out, frames);
        return;
    }
    if (fadeDone_ < fadeLength_)
        fadeIn(out, frames);
    remember(out, frames);
}

HostBlockRouter::Outcome HostBlockRouter::process(float** inputs, float** outputs, int n,
                                                  const std::vector<HostMIDIEvent>& midiIn, const SyncInfo& hostSync,
                                                  bool timeInfo, double sampleRate,
                                                  std::vector<HostMIDIEvent>& midiOut, bool delayHolds)
{
    Outcome outcome;
    if (n <= 0)
        return outcome;
    holds_ = delayHolds;
    if (sampleRate > 0 && sampleRate != sampleRate_)
        setSampleRate(sampleRate);
    if (pendingBlock_ && control_ && control_->engineBlock() == pendingBlock_) {
        // The engine runs the size asked for: the blocks take the way the
        // watch chose for it.
        const int size = pendingBlock_;
        pendingBlock_ = 0;
        LOG_I << owner_ << " the engine runs blocks of " << size << " now";
        if (pendingDirect_ && !forceAdapter_) {
            goDirect(size);
        } else {
            // What the adapter holds reaches the engine before it restarts.
            adapter_.runHeld(size);
            engineBlock_ = size;
            engineBlockShown_.store(size, std::memory_order_relaxed);
            adapter_.resetServerSize(size);
        }
    }
    watch(n, hostSync, outcome);
    const bool isDirect = direct();
    // The whole engine blocks of the block that leaves direct processing
    // still run directly: only the rest starts the adapter's delay (or,
    // padded, runs directly made up with silence).
    const int whole = n / engineBlock_ * engineBlock_;
    const int directFrames = outcome.handedOver || pad_ ? whole : (isDirect ? n : 0);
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
    // After the events the adapter held towards the host, the rest of the
    // block's.
    bool heldOut = false;
    AfterWaiting afterHeld;
    for (int start = 0; start < n;) {
        const bool pieceDirect = start < directFrames;
        const bool padded = !pieceDirect && pad_;
        const int frames = pieceDirect ? engineBlock_ : padded ? n - start : std::min(piece, n - start);
        const bool last = start + frames >= n;
        // The piece at the block's start (the whole of the usual block) is
        // at the host's own channel pointers.
        float** in = start == 0 && inputs ? inputs : pieceInputs_.data();
        float** out = start == 0 && outputs ? outputs : pieceOutputs_.data();
        if (in != inputs)
            for (int c = 0; c < ins; ++c)
                in[c] = inputs && inputs[c] ? inputs[c] + start : nullptr;
        if (out != outputs)
            for (int c = 0; c < outs; ++c)
                out[c] = outputs && outputs[c] ? outputs[c] + start : nullptr;
        if (midiIn.empty())
            pieceMidiIn_.clear();
        else
            pieceMidi(midiIn, start, frames, last);
        pieceTransport(hostSync, start, padded ? engineBlock_ : frames, timeInfo, sampleRate);
        if ((pieceDirect || padded) && adapter_.heldInput() > 0)
            runHeldInput();
        if (carry_) {
            // At the piece's first frames: offsets further on would put the
            // engine's held events after the ones it makes of the host's
            // earlier input, and a note-off before its note-on.
            carry_ = false;
            const size_t first = midiOut.size();
            for (const HostMIDIEvent& e : carryOut_)
                midiOut.push_back(e);
            if (midiOut.size() > first) {
                heldOut = true;
                afterHeld =
                    AfterWaiting(layOutWaitingMidi(midiOut.data() + first, midiOut.size() - first, start, n - 1), n - 1);
            }
            const size_t room = pieceMidiIn_.capacity() - std::min(pieceMidiIn_.capacity(), pieceMidiIn_.size());
            const size_t carried = std::min(room, carryIn_.size());
            pieceMidiIn_.insert(pieceMidiIn_.begin(), carryIn_.begin(), carryIn_.begin() + static_cast<long>(carried));
            if (carried > 0) {
                AfterWaiting after(layOutWaitingMidi(pieceMidiIn_.data(), carried, 0, frames - 1), frames - 1);
                for (size_t i = carried; i < pieceMidiIn_.size(); ++i)
                    pieceMidiIn_[i].deltaFrames = after(pieceMidiIn_[i].deltaFrames);
            }
        }
        const size_t before = midiOut.size();
        if (pieceDirect || padded) {
            runDirect(in, out, frames, padded, midiOut);
        } else {
            if (outcome.handedOver && !takenOver) {
                // The silence it starts with goes out of what was heard,
                // directly or (a hand-over right after a return) from the
                // adapter before.
                for (size_t c = 0; c < recentPointers_.size(); ++c)
                    recentPointers_[c] = recentEnd(c) - recentCount_;
                adapter_.takeOver(pieceSync_, recentPointers_.data(), recentCount_, fadeFrames_, fadeFrames_);
                takenOver = true;
            }
            if (!adapter_.process(in, out, frames, pieceMidiIn_, pieceSync_, midiOut))
                outcome.refused = true;
            remember(out, frames);
        }
        if (heldOut) {
            for (size_t i = before; i < midiOut.size(); ++i)
                midiOut[i].deltaFrames = afterHeld(midiOut[i].deltaFrames + start);
        } else {
            for (size_t i = before; i < midiOut.size(); ++i)
                midiOut[i].deltaFrames += start;
        }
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
