#include "plugin/engine/SlaveAdapter.h"

#include "base/Log.h"
#include "plugin/engine/HostTransport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace taviro {
namespace {

constexpr size_t midiCapacity = 4096;

float* allocateZeroed(size_t floats)
{
    if (floats == 0)
        floats = 4;
    void* p = std::aligned_alloc(16, ((floats * sizeof(float) + 15) / 16) * 16);
    if (p)
        std::memset(p, 0, floats * sizeof(float));
    return static_cast<float*>(p);
}

template <class T>
void appendBounded(std::vector<T>& v, const T& e)
{
    // Never grow on the audio thread: a full list drops the event.
    if (v.size() < v.capacity())
        v.push_back(e);
}

}  // namespace

SlaveAdapter::SlaveAdapter(int inputs, int outputs, int engineBlock, int hostBlock, SlaveAdapterListener* listener)
    : numInputs_(std::max(0, inputs)),
      numOutputs_(std::max(0, outputs)),
      engineBlock_(std::max(1, engineBlock)),
      hostBlock_(std::max(1, hostBlock)),
      listener_(listener)
{
    capacity_ = 3 * std::max(engineBlock_, hostBlock_);
    LOG_I << "SlaveAdapter::ctor alloc: " << capacity_;
    LOG_I << "SlaveAdapter::ctor i/o: " << numInputs_ << "/" << numOutputs_;
    try {
        inputBlockPointers_.assign(static_cast<size_t>(numInputs_), nullptr);
        outputBlockPointers_.assign(static_cast<size_t>(numOutputs_), nullptr);
        pendingMidiIn_.reserve(midiCapacity);
        pendingMidiOut_.reserve(midiCapacity);
        blockMidiIn_.reserve(midiCapacity);
        blockMidiOut_.reserve(midiCapacity);
        timeRecords_.reserve(static_cast<size_t>(engineBlock_) + 64);
        ok_ = allocateFifos();
    } catch (const std::bad_alloc&) {
        ok_ = false;
    }
    if (!ok_)
        LOG_E << "SlaveAdapter::ctor allocation failed for " << capacity_ << " frames";
}

SlaveAdapter::~SlaveAdapter()
{
    LOG_I << "SlaveAdapter::dtor in";
    freeFifos();
    LOG_I << "SlaveAdapter::dtor out";
}

bool SlaveAdapter::allocateFifos()
{
    freeFifos();
    // Each channel starts on a 16-byte boundary.
    stride_ = (capacity_ + 3) & ~3;
    inputStorage_ = allocateZeroed(static_cast<size_t>(stride_) * static_cast<size_t>(numInputs_));
    outputStorage_ = allocateZeroed(static_cast<size_t>(stride_) * static_cast<size_t>(numOutputs_));
    if (!inputStorage_ || !outputStorage_) {
        freeFifos();
        return false;
    }
    inputFifo_.resize(static_cast<size_t>(numInputs_));
    outputFifo_.resize(static_cast<size_t>(numOutputs_));
    for (int c = 0; c < numInputs_; ++c)
        inputFifo_[static_cast<size_t>(c)] = inputStorage_ + static_cast<size_t>(c) * static_cast<size_t>(stride_);
    for (int c = 0; c < numOutputs_; ++c)
        outputFifo_[static_cast<size_t>(c)] = outputStorage_ + static_cast<size_t>(c) * static_cast<size_t>(stride_);
    return true;
}

void SlaveAdapter::freeFifos()
{
    std::free(inputStorage_);
    std::free(outputStorage_);
    inputStorage_ = outputStorage_ = nullptr;
    for (float*& p : inputFifo_)
        p = nullptr;
    for (float*& p : outputFifo_)
        p = nullptr;
}

void SlaveAdapter::resetServerSize(int engineBlock)
{
    if (engineBlock < 1 || engineBlock == engineBlock_)
        return;
    engineBlock_ = engineBlock;
    primed_ = true;
    inputFill_ = outputFill_ = 0;
    outputStart_ = 0;
    // The records name frames of the FIFO just emptied.
    timeRecords_.clear();
    if (3 * std::max(hostBlock_, engineBlock) > capacity_) {
        LOG_E << "SlaveAdapter::resetServerSize BAD BAD BAD CASE!";
        capacity_ = 3 * std::max(hostBlock_, engineBlock);
        ok_ = allocateFifos();
    }
}

void SlaveAdapter::takeOver(const SyncInfo& sync)
{
    // Whatever it held from an earlier turn is stale: it starts empty,
    // one engine block of silence ahead.
    primed_ = true;
    inputFill_ = outputFill_ = 0;
    outputStart_ = 0;
    timeRecords_.clear();
    pendingMidiIn_.clear();
    pendingMidiOut_.clear();
    blockSync_ = sync;
    blockSync_.transportChanged = 0;
    hostPlaying_ = lastPlaying_ = sync.playing != 0;
    offsetFrames_ = 0;
}

int SlaveAdapter::flushHeld()
{
    const int held = inputFill_;
    const int E = engineBlock_;
    if (!ok_ || held <= 0 || held >= E || held > capacity_ || E > capacity_) {
        takeOver(blockSync_);
        return 0;
    }
    for (int c = 0; c < numInputs_; ++c) {
        float* in = inputFifo_[static_cast<size_t>(c)];
        std::memset(in + held, 0, static_cast<size_t>(E - held) * sizeof(float));
        inputBlockPointers_[static_cast<size_t>(c)] = in;
    }
    // Its output goes nowhere: the host has stopped taking any.
    for (int c = 0; c < numOutputs_; ++c) {
        float* out = outputFifo_[static_cast<size_t>(c)];
        std::memset(out, 0, static_cast<size_t>(E) * sizeof(float));
        outputBlockPointers_[static_cast<size_t>(c)] = out;
    }
    blockMidiIn_.clear();
    for (const HostMIDIEvent& e : pendingMidiIn_)
        appendBounded(blockMidiIn_, e);
    blockMidiOut_.clear();
    const double tempo = timeRecords_.empty() ? blockSync_.tempo : timeRecords_.back().sync.tempo;
    blockTransport(0, tempo);
    if (listener_)
        listener_->process(inputBlockPointers_.data(), outputBlockPointers_.data(), E, blockMidiIn_, blockMidiOut_,
                           blockSync_);
    if (blockSync_.playing)
        advanceTransport();
    takeOver(blockSync_);
    return held;
}

void SlaveAdapter::release(std::vector<HostMIDIEvent>& midiOut, std::vector<HostMIDIEvent>& midiIn)
{
    for (const HostMIDIEvent& e : pendingMidiOut_)
        appendBounded(midiOut, e);
    for (const HostMIDIEvent& e : pendingMidiIn_)
        appendBounded(midiIn, e);
    pendingMidiOut_.clear();
    pendingMidiIn_.clear();
}

const float* SlaveAdapter::held(int channel) const
{
    if (channel < 0 || channel >= numOutputs_ || !outputFifo_[static_cast<size_t>(channel)])
        return nullptr;
    return outputFifo_[static_cast<size_t>(channel)] + outputStart_;
}

void SlaveAdapter::seatAt(const TimeRecord& r, int u)
{
    SyncInfo& b = blockSync_;
    b.ppqPos = r.sync.ppqPos;
    b.barStartPos = r.sync.barStartPos;
    b.samplePos = r.sync.samplePos;
    offsetFrames_ = std::max(0, r.fifoPosition - u);
    const int into = u - r.fifoPosition;
    if (into <= 0)
        return;
    // A record that began before the block: its position carried on to the
    // block's first frame.
    b.samplePos += into;
    b.ppqPos += into * r.quartersPerFrame;
    const double bar = b.barLength > 0 ? b.barLength : 4.0;
    if (b.cycleActive && b.ppqPos > b.cycleEndPos && b.cycleEndPos > b.cycleStartPos) {
        b.ppqPos = b.cycleStartPos + std::fmod(b.ppqPos - b.cycleEndPos, b.cycleEndPos - b.cycleStartPos);
        b.barStartPos = std::floor(b.cycleStartPos / bar) * bar;
    }
    if (b.ppqPos >= b.barStartPos + bar)
        b.barStartPos += std::floor((b.ppqPos - b.barStartPos) / bar) * bar;
}

void SlaveAdapter::blockTransport(int u, double hostTempo)
{
    SyncInfo& b = blockSync_;
    const int end = u + engineBlock_;
    const bool wasPlaying = b.playing != 0;
    b.transportChanged = 0;
    // The host's word on these frames is its newest record that begins
    // before the block ends; a record is looked at once, in the block that
    // holds its first frame. What it changes applies from the start of that
    // block (up to an engine block early; a start begins its block), so a
    // change's first event is never lost, and the offset is kept until the
    // next change.
    const TimeRecord* now = nullptr;
    const TimeRecord* seat = nullptr;
    for (TimeRecord& r : timeRecords_) {
        if (r.fifoPosition >= end)
            break;
        now = &r;
        if (r.seen)
            continue;
        r.seen = true;
        const bool playing = r.sync.playing != 0;
        if (r.sync.transportChanged || playing != hostPlaying_)
            b.transportChanged = 1;
        if (playing && !hostPlaying_) {
            seat = &r;
        } else if (playing && wasPlaying && !seat) {
            // A locate, flagged or not, moves the block transport; a loop
            // back the blocks already made on their own (the host telling
            // it at its next block) moves nothing. Compared where the
            // block's own timeline puts this record's first frame.
            const double perFrame = r.quartersPerFrame;
            const double expected = b.ppqPos + (r.fifoPosition - u - offsetFrames_) * perFrame;
            const double tolerance = HostTransportContinuity::ppqTolerance + 1e-3 * engineBlock_ * perFrame;
            const double loop = b.cycleEndPos - b.cycleStartPos;
            auto near = [&](double ppq) { return std::fabs(ppq - r.sync.ppqPos) <= tolerance; };
            const bool continues = near(expected) || (b.cycleActive && loop > 0.0 &&
                                                      expected > b.cycleEndPos - tolerance && near(expected - loop));
            if (!continues)
                seat = &r;
        }
        hostPlaying_ = playing;
    }
    if (!now) {
        if (wasPlaying)
            b.transportChanged = 1;
        b.playing = 0;
        b.tempo = hostTempo;
        return;
    }
    const SyncInfo& latest = now->sync;
    b.sampleRate = latest.sampleRate;
    b.timeSigNumerator = latest.timeSigNumerator;
    b.timeSigDenominator = latest.timeSigDenominator;
    b.barLength = latest.barLength;
    b.cycleActive = latest.cycleActive;
    if (latest.cycleActive) {
        b.cycleStartPos = latest.cycleStartPos;
        b.cycleEndPos = latest.cycleEndPos;
    }
    if (!latest.playing) {
        // Stopped where the host says it stands.
        b.playing = 0;
        b.ppqPos = latest.ppqPos;
        b.barStartPos = latest.barStartPos;
        b.samplePos = latest.samplePos;
        b.tempo = hostTempo;
    } else {
        // A block transport that stopped while the host played (a record
        // refused by the check) starts again from where the host is.
        if (!seat && !wasPlaying)
            seat = now;
        if (seat)
            seatAt(*seat, u);
        b.playing = 1;
    }

    // The tempo is the mean over the block's playing frames.
    double span = 0.0;
    int playingFrames = 0;
    for (size_t i = 0; i < timeRecords_.size();) {
        TimeRecord& r = timeRecords_[i];
        const int overlap = std::min(r.fifoPosition + r.frames, end) - std::max(u, r.fifoPosition);
        if (overlap > 0) {
            r.framesLeft -= overlap;
            if (r.sync.playing) {
                playingFrames += overlap;
                span += overlap * r.quartersPerFrame;
            }
        }
        if (r.framesLeft <= 0)
            timeRecords_.erase(timeRecords_.begin() + static_cast<long>(i));
        else
            ++i;
    }
    if (!b.playing)
        return;
    if (span > 0 && playingFrames > 0) {
        const double scaled = span * 6000000.0 * b.sampleRate / playingFrames;
        b.tempo = std::floor(scaled + 0.5) * 0.00001;
    } else {
        if (wasPlaying)
            b.transportChanged = 1;
        b.playing = 0;
        b.tempo = hostTempo;
    }
}

void SlaveAdapter::advanceTransport()
{
    SyncInfo& s = blockSync_;
    s.samplePos += engineBlock_;
    s.ppqPos += s.blockLengthPpq;
    if (s.cycleActive && s.ppqPos > s.cycleEndPos) {
        s.ppqPos = s.ppqPos - s.cycleEndPos + s.cycleStartPos;
        if (s.barLength > 0)
            s.barStartPos = std::floor(s.cycleStartPos / s.barLength) * s.barLength;
    }
    // By whole bars: a bar may be shorter than the block.
    if (s.barLength > 0 && s.ppqPos > s.barStartPos + s.barLength)
        s.barStartPos += std::floor((s.ppqPos - s.barStartPos) / s.barLength) * s.barLength;
}

void SlaveAdapter::runBlock(int u, int p, double hostTempo)
{
    const int E = engineBlock_;
    for (int c = 0; c < numInputs_; ++c)
        inputBlockPointers_[static_cast<size_t>(c)] = inputFifo_[static_cast<size_t>(c)] + u;
    blockMidiIn_.clear();
    size_t taken = 0;
    while (taken < pendingMidiIn_.size() && pendingMidiIn_[taken].deltaFrames - u < E) {
        HostMIDIEvent e = pendingMidiIn_[taken];
        e.deltaFrames = std::max(0, e.deltaFrames - u);
        appendBounded(blockMidiIn_, e);
        ++taken;
    }
    pendingMidiIn_.erase(pendingMidiIn_.begin(), pendingMidiIn_.begin() + static_cast<long>(taken));
    for (int c = 0; c < numOutputs_; ++c) {
        float* dst = outputFifo_[static_cast<size_t>(c)] + outputStart_ + p;
        std::memset(dst, 0, static_cast<size_t>(E) * sizeof(float));
        outputBlockPointers_[static_cast<size_t>(c)] = dst;
    }
    blockMidiOut_.clear();
    blockTransport(u, hostTempo);
    dumpSyncInfo(blockSync_, E, "SlaveAdapter", blockSync_.sampleRate);
    if (listener_)
        listener_->process(inputBlockPointers_.data(), outputBlockPointers_.data(), E, blockMidiIn_, blockMidiOut_,
                           blockSync_);
    if (blockSync_.playing)
        advanceTransport();
    for (HostMIDIEvent e : blockMidiOut_) {
        e.deltaFrames += p;
        appendBounded(pendingMidiOut_, e);
    }
}

void SlaveAdapter::startOnBlockBoundary()
{
    const int E = engineBlock_;
    const int f = inputFill_;
    const int p = outputFill_;
    if (f <= 0 || f >= E || primed_ || !ok_)
        return;
    if (outputStart_ + p + E > capacity_ && outputStart_ > 0) {
        for (int c = 0; c < numOutputs_; ++c)
            std::memmove(outputFifo_[static_cast<size_t>(c)], outputFifo_[static_cast<size_t>(c)] + outputStart_,
                         static_cast<size_t>(p) * sizeof(float));
        outputStart_ = 0;
    }
    if (outputStart_ + p + E > capacity_)
        return;
    // The frames before the start run as a block of their own, made up
    // with silence; its output past them is never heard (the next block
    // writes over it), so the delay stays one engine block.
    for (int c = 0; c < numInputs_; ++c)
        std::memset(inputFifo_[static_cast<size_t>(c)] + f, 0, static_cast<size_t>(E - f) * sizeof(float));
    runBlock(0, p, blockSync_.tempo);
    for (TimeRecord& r : timeRecords_)
        r.fifoPosition -= f;
    for (HostMIDIEvent& e : pendingMidiIn_)
        e.deltaFrames -= f;
    inputFill_ = 0;
    outputFill_ = p + f;
}

bool SlaveAdapter::process(float** inputs, float** outputs, int n, const std::vector<HostMIDIEvent>& midiIn,
                           const SyncInfo& hostSync, std::vector<HostMIDIEvent>& midiOut)
{
    // A start begins an engine block of its own: the engine's timeline is
    // then the host's, and what follows the transport comes out exactly the
    // delay late, wherever the start falls among the host's blocks.
    if (hostSync.playing && !lastPlaying_)
        startOnBlockBoundary();
    lastPlaying_ = hostSync.playing != 0;
    const int E = engineBlock_;
    int p = primed_ ? E : outputFill_;
    const int total0 = inputFill_ + n;
    const int k = total0 / E;
    if (ok_ && outputStart_ + p + k * E > capacity_ && outputStart_ > 0) {
        if (p > 0)
            for (int c = 0; c < numOutputs_; ++c)
                std::memmove(outputFifo_[static_cast<size_t>(c)], outputFifo_[static_cast<size_t>(c)] + outputStart_,
                             static_cast<size_t>(p) * sizeof(float));
        outputStart_ = 0;
    }
    // Both FIFOs must hold what this call writes.
    if (!ok_ || n < 1 || total0 > capacity_ || outputStart_ + p + k * E > capacity_ || p + k * E < n) {
        for (int c = 0; c < numOutputs_; ++c)
            if (outputs && outputs[c] && n > 0)
                std::memset(outputs[c], 0, static_cast<size_t>(n) * sizeof(float));
        return false;
    }
    if (primed_) {
        // The one engine block of latency is silence, whatever the FIFO
        // held before a restart.
        for (int c = 0; c < numOutputs_; ++c)
            std::memset(outputFifo_[static_cast<size_t>(c)] + outputStart_, 0, static_cast<size_t>(E) * sizeof(float));
    }
    primed_ = false;
    int total = total0;

    for (int c = 0; c < numInputs_; ++c) {
        float* dst = inputFifo_[static_cast<size_t>(c)] + inputFill_;
        if (inputs && inputs[c])
            std::memcpy(dst, inputs[c], static_cast<size_t>(n) * sizeof(float));
        else
            std::memset(dst, 0, static_cast<size_t>(n) * sizeof(float));
    }
    for (HostMIDIEvent e : midiIn) {
        e.deltaFrames += inputFill_;
        appendBounded(pendingMidiIn_, e);
    }
    {
        // Every host block, playing or not: a stop and its flag travel with
        // the frames as a start does. The record covers the frames given.
        TimeRecord r;
        r.sync = hostSync;
        r.fifoPosition = inputFill_;
        r.frames = r.framesLeft = n;
        r.quartersPerFrame = hostSync.blockSize > 0 ? hostSync.blockLengthPpq / hostSync.blockSize : 0.0;
        appendBounded(timeRecords_, r);
    }

    for (int j = 0; j < k; ++j) {
        const int u = j * E;
        runBlock(u, p, hostSync.tempo);
        p += E;
        total -= E;
    }

    if (k > 0) {
        const int used = k * E;
        if (total > 0)
            for (int c = 0; c < numInputs_; ++c)
                std::memmove(inputFifo_[static_cast<size_t>(c)], inputFifo_[static_cast<size_t>(c)] + used,
                             static_cast<size_t>(total) * sizeof(float));
        for (HostMIDIEvent& e : pendingMidiIn_)
            e.deltaFrames -= used;
        for (TimeRecord& r : timeRecords_)
            r.fifoPosition -= used;
    }
    inputFill_ = total;

    for (int c = 0; c < numOutputs_; ++c)
        if (outputs && outputs[c])
            std::memcpy(outputs[c], outputFifo_[static_cast<size_t>(c)] + outputStart_,
                        static_cast<size_t>(n) * sizeof(float));

    size_t kept = 0;
    for (size_t i = 0; i < pendingMidiOut_.size(); ++i) {
        HostMIDIEvent e = pendingMidiOut_[i];
        if (e.deltaFrames < n) {
            midiOut.push_back(e);
        } else {
            e.deltaFrames -= n;
            pendingMidiOut_[kept++] = e;
        }
    }
    pendingMidiOut_.resize(kept);

    p -= n;
    outputStart_ = p > 0 ? outputStart_ + n : 0;
    outputFill_ = p;
    return true;
}

}  // namespace taviro
