#include "plugin/engine/HostBlockRouter.h"

#include "base/Log.h"
#include "plugin/engine/HostTransport.h"
#include "plugin/engine/SlaveAdapter.h"

#include <algorithm>

namespace taviro {
namespace {

constexpr size_t midiCapacity = 4096;

}  // namespace

HostBlockRouter::HostBlockRouter(SlaveAdapter& adapter, SlaveAdapterListener& engine, int inputs, int outputs,
                                 bool direct, const void* owner, const char* prefix)
    : adapter_(adapter),
      engine_(engine),
      engineBlock_(adapter.engineBlock()),
      adapterBlock_(adapter.hostBlock()),
      direct_(direct),
      owner_(owner),
      prefix_(prefix)
{
    pieceInputs_.assign(static_cast<size_t>(std::max(0, inputs)), nullptr);
    pieceOutputs_.assign(static_cast<size_t>(std::max(0, outputs)), nullptr);
    pieceMidiIn_.reserve(midiCapacity);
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

HostBlockRouter::Outcome HostBlockRouter::process(float** inputs, float** outputs, int n,
                                                  const std::vector<HostMIDIEvent>& midiIn, const SyncInfo& hostSync,
                                                  bool timeInfo, double sampleRate,
                                                  std::vector<HostMIDIEvent>& midiOut)
{
    Outcome outcome;
    if (n <= 0)
        return outcome;
    if (direct() && n % engineBlock_ != 0) {
        // Serving it directly would take an engine block made up of
        // silence, and whatever the layout made of that silence.
        LOG_I << "directmatch and then " << n << " != " << engineBlock_;
        LOG_I << owner_ << " bailing out and switching to adapter";
        direct_.store(false, std::memory_order_relaxed);
        outcome.handedOver = true;
    }
    const bool isDirect = direct();
    const int piece = isDirect ? engineBlock_ : adapterBlock_;
    // The host's figures checked against its whole block, only for the log:
    // each piece is checked again and gets its figures, so a block that is
    // one piece (the usual case) would only log the same line twice.
    if (timeInfo && n > piece) {
        SyncInfo whole = hostSync;
        checkSyncInfo(whole, std::min(n, 65535), prefix_, sampleRate);
    }
    const int ins = static_cast<int>(pieceInputs_.size()), outs = static_cast<int>(pieceOutputs_.size());
    for (int start = 0; start < n;) {
        const int frames = std::min(piece, n - start);
        const bool last = start + frames >= n;
        float** in = pieceInputs_.data();
        float** out = pieceOutputs_.data();
        for (int c = 0; c < ins; ++c)
            in[c] = inputs && inputs[c] ? inputs[c] + start : nullptr;
        for (int c = 0; c < outs; ++c)
            out[c] = outputs && outputs[c] ? outputs[c] + start : nullptr;
        pieceMidi(midiIn, start, frames, last);
        pieceTransport(hostSync, start, frames, timeInfo, sampleRate);
        const size_t before = midiOut.size();
        if (isDirect) {
            engine_.process(in, out, frames, pieceMidiIn_, midiOut, pieceSync_);
        } else {
            if (outcome.handedOver && start == 0)
                adapter_.takeOver(pieceSync_);
            if (!adapter_.process(in, out, frames, pieceMidiIn_, pieceSync_, midiOut))
                outcome.refused = true;
        }
        for (size_t i = before; i < midiOut.size(); ++i)
            midiOut[i].deltaFrames += start;
        start += frames;
    }
    return outcome;
}

}  // namespace taviro
