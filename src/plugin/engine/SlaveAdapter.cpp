#include "plugin/engine/SlaveAdapter.h"

#include "base/Fades.h"
#include "base/Log.h"
#include "plugin/engine/HostTransport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace taviro {
namespace {

// 600 events in every 256 frames fit an engine block of 2048.
constexpr size_t midiCapacity = 8192;
// What the input FIFO holds beyond its capacity while the engine is
// rebuilt: 0.37 s at 44.1 kHz, less with many channels (1 MiB of them).
int heldRoomFrames(int channels)
{
    return std::clamp((1 << 20) / (4 * std::max(1, channels)), 4096, 16384);
}
// The longest fade around a hand-over's silence (5 ms at 192 kHz).
constexpr int maxFadeFrames = 1024;
// A raised cosine from 1 at i = 0 down towards 0 at i = length.
float fadeWeight(int i, int length) { return raisedCosineFall(i, length); }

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
bool appendBounded(std::vector<T>& v, const T& e)
{
    // Never grow on the audio thread: a full list drops the event.
    if (v.size() >= v.capacity())
        return false;
    v.push_back(e);
    return true;
}

}  // namespace

void SlaveAdapter::appendMidi(std::vector<HostMIDIEvent>& v, const HostMIDIEvent& e)
{
    if (appendBounded(v, e))
        return;
    noteOffTakesPlace(v, e, [](const HostMIDIEvent& w) { return isNoteOff(w); });
    droppedMidi_.fetch_add(1, std::memory_order_relaxed);
}

SlaveAdapter::SlaveAdapter(int inputs, int outputs, int engineBlock, int hostBlock, SlaveAdapterListener* listener)
    : numInputs_(std::max(0, inputs)),
      numOutputs_(std::max(0, outputs)),
      engineBlock_(std::max(1, engineBlock)),
      hostBlock_(std::max(1, hostBlock)),
      listener_(listener)
{
    capacity_ = 3 * std::max(engineBlock_, hostBlock_);
    inputCapacity_ = capacity_ + heldRoomFrames(numInputs_);
    LOG_I << "SlaveAdapter::ctor alloc: " << capacity_;
    LOG_I << "SlaveAdapter::ctor i/o: " << numInputs_ << "/" << numOutputs_;
    try {
        inputBlockPointers_.assign(static_cast<size_t>(numInputs_), nullptr);
        outputBlockPointers_.assign(static_cast<size_t>(numOutputs_), nullptr);
        pendingMidiIn_.reserve(midiCapacity);
        pendingMidiOut_.reserve(midiCapacity);
        blockMidiIn_.reserve(midiCapacity);
        blockMidiOut_.reserve(midiCapacity);
        timeRecords_.reserve(static_cast<size_t>(engineBlock_) + 1024);
        savedRecords_.reserve(timeRecords_.capacity());
        fadeOutStore_.assign(static_cast<size_t>(numOutputs_) * maxFadeFrames, 0.0f);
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
    inputStride_ = (inputCapacity_ + 3) & ~3;
    inputStorage_ = allocateZeroed(static_cast<size_t>(inputStride_) * static_cast<size_t>(numInputs_));
    outputStorage_ = allocateZeroed(static_cast<size_t>(stride_) * static_cast<size_t>(numOutputs_));
    if (!inputStorage_ || !outputStorage_) {
        freeFifos();
        return false;
    }
    inputFifo_.resize(static_cast<size_t>(numInputs_));
    outputFifo_.resize(static_cast<size_t>(numOutputs_));
    for (int c = 0; c < numInputs_; ++c)
        inputFifo_[static_cast<size_t>(c)] = inputStorage_ + static_cast<size_t>(c) * static_cast<size_t>(inputStride_);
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
    deficit_ = 0;
    fadeOutFrames_ = fadeInFrames_ = 0;
    awayFaded_ = false;
    // The records name frames of the FIFO just emptied.
    timeRecords_.clear();
    if (3 * std::max(hostBlock_, engineBlock) > capacity_) {
        LOG_E << "SlaveAdapter::resetServerSize BAD BAD BAD CASE!";
        capacity_ = 3 * std::max(hostBlock_, engineBlock);
        inputCapacity_ = capacity_ + heldRoomFrames(numInputs_);
        ok_ = allocateFifos();
    }
}

void SlaveAdapter::takeOver(const SyncInfo& sync, const float* const* recent, int recentFrames, int fadeOutFrames,
                            int fadeInFrames)
{
    // Whatever it held from an earlier turn is stale: it starts empty,
    // one engine block of silence ahead.
    primed_ = true;
    inputFill_ = outputFill_ = 0;
    outputStart_ = 0;
    deficit_ = 0;
    awayFaded_ = false;
    timeRecords_.clear();
    pendingMidiIn_.clear();
    pendingMidiOut_.clear();
    blockSync_ = sync;
    blockSync_.transportChanged = 0;
    hostPlaying_ = lastPlaying_ = sync.playing != 0;
    offsetFrames_ = 0;
    // Each fade takes at most half the silence, so the two never meet.
    const int longest = std::min(maxFadeFrames, engineBlock_ / 2);
    fadeInFrames_ = std::clamp(fadeInFrames, 0, longest);
    fadeOutFrames_ = recent ? std::clamp(std::min(fadeOutFrames, recentFrames), 0, longest) : 0;
    for (int c = 0; c < numOutputs_ && fadeOutFrames_ > 0; ++c) {
        float* store = fadeOutStore_.data() + static_cast<size_t>(c) * maxFadeFrames;
        const float* last = recent[c];
        // Mirrored at the last frame heard: the silence starts on it.
        for (int i = 0; i < fadeOutFrames_; ++i)
            store[i] = last ? last[recentFrames - 1 - i] * fadeWeight(i, fadeOutFrames_) : 0.0f;
    }
}

void SlaveAdapter::writeFadeOut()
{
    for (int c = 0; c < numOutputs_ && fadeOutFrames_ > 0; ++c)
        std::memcpy(outputFifo_[static_cast<size_t>(c)] + outputStart_,
                    fadeOutStore_.data() + static_cast<size_t>(c) * maxFadeFrames,
                    static_cast<size_t>(fadeOutFrames_) * sizeof(float));
    fadeOutFrames_ = 0;
}

void SlaveAdapter::writeFadeIn(int p)
{
    // The first output after the silence, mirrored back into the end of
    // the silence not heard yet.
    const int length = std::min(fadeInFrames_, p);
    fadeInFrames_ = 0;
    for (int c = 0; c < numOutputs_ && length > 0; ++c) {
        float* at = outputFifo_[static_cast<size_t>(c)] + outputStart_ + p;
        for (int j = 0; j < length; ++j)
            at[-1 - j] = at[j] * fadeWeight(j, length);
    }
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
        appendMidi(blockMidiIn_, e);
    blockMidiOut_.clear();
    const double tempo = timeRecords_.empty() ? blockSync_.tempo : timeRecords_.back().sync.tempo;
    blockTransport(0, tempo);
    if (listener_)
        listener_->processPadded(inputBlockPointers_.data(), outputBlockPointers_.data(), E, blockMidiIn_,
                                 blockMidiOut_, blockSync_, held);
    if (blockSync_.playing)
        advanceTransport();
    takeOver(blockSync_);
    return held;
}

void SlaveAdapter::release(std::vector<HostMIDIEvent>& midiOut, std::vector<HostMIDIEvent>* midiIn)
{
    for (const HostMIDIEvent& e : pendingMidiOut_)
        appendMidi(midiOut, e);
    pendingMidiOut_.clear();
    if (!midiIn)
        return;
    for (const HostMIDIEvent& e : pendingMidiIn_)
        appendMidi(*midiIn, e);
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

bool SlaveAdapter::runBlock(int u, int p, double hostTempo, int drop, int realFrames)
{
    const int E = engineBlock_;
    for (int c = 0; c < numInputs_; ++c)
        inputBlockPointers_[static_cast<size_t>(c)] = inputFifo_[static_cast<size_t>(c)] + u;
    blockMidiIn_.clear();
    size_t taken = 0;
    while (taken < pendingMidiIn_.size() && pendingMidiIn_[taken].deltaFrames - u < E) {
        HostMIDIEvent e = pendingMidiIn_[taken];
        e.deltaFrames = std::max(0, e.deltaFrames - u);
        appendMidi(blockMidiIn_, e);
        ++taken;
    }
    // (A block the engine leaves keeps its MIDI with the engine, which
    // gives it to the next block it runs.)
    pendingMidiIn_.erase(pendingMidiIn_.begin(), pendingMidiIn_.begin() + static_cast<long>(taken));
    for (int c = 0; c < numOutputs_; ++c) {
        float* dst = outputFifo_[static_cast<size_t>(c)] + outputStart_ + p;
        std::memset(dst, 0, static_cast<size_t>(E) * sizeof(float));
        outputBlockPointers_[static_cast<size_t>(c)] = dst;
    }
    blockMidiOut_.clear();
    savedTransport_ = {blockSync_, hostPlaying_, offsetFrames_};
    savedRecords_.assign(timeRecords_.begin(), timeRecords_.end());
    blockTransport(u, hostTempo);
    dumpSyncInfo(blockSync_, E, "SlaveAdapter", blockSync_.sampleRate);
    if (listener_) {
        if (realFrames > 0 && realFrames < E)
            listener_->processPadded(inputBlockPointers_.data(), outputBlockPointers_.data(), E, blockMidiIn_,
                                     blockMidiOut_, blockSync_, realFrames);
        else
            listener_->process(inputBlockPointers_.data(), outputBlockPointers_.data(), E, blockMidiIn_, blockMidiOut_,
                               blockSync_);
        if (listener_->leftForRebuild()) {
            blockSync_ = savedTransport_.sync;
            hostPlaying_ = savedTransport_.hostPlaying;
            offsetFrames_ = savedTransport_.offsetFrames;
            timeRecords_.assign(savedRecords_.begin(), savedRecords_.end());
            return false;
        }
    }
    if (blockSync_.playing)
        advanceTransport();
    if (drop > 0)
        for (int c = 0; c < numOutputs_; ++c) {
            float* dst = outputFifo_[static_cast<size_t>(c)] + outputStart_ + p;
            std::memmove(dst, dst + drop, static_cast<size_t>(E - drop) * sizeof(float));
        }
    if (awayFaded_ && drop < E) {
        // Back after the engine was away: in from the silence (the first
        // block with any output kept).
        awayFaded_ = false;
        const int length = std::min(std::max(1, fadeFrames_), E - drop);
        for (int c = 0; c < numOutputs_; ++c) {
            float* dst = outputFifo_[static_cast<size_t>(c)] + outputStart_ + p;
            for (int i = 0; i < length; ++i)
                dst[i] *= fadeWeight(length - i, length + 1);
        }
    }
    if (drop <= 0) {
        for (HostMIDIEvent e : blockMidiOut_) {
            e.deltaFrames = p + std::max(0, e.deltaFrames);
            appendMidi(pendingMidiOut_, e);
        }
        return true;
    }
    // What falls in the output dropped goes at the first frames kept, in
    // its order, a note's off after its on; what comes after, after it.
    const size_t from = pendingMidiOut_.size();
    for (const HostMIDIEvent& e : blockMidiOut_)
        if (e.deltaFrames < drop)
            appendMidi(pendingMidiOut_, e);
    const int32_t last = p + E - drop - 1;
    AfterWaiting after;
    if (pendingMidiOut_.size() > from)
        after = AfterWaiting(layOutWaitingMidi(pendingMidiOut_.data() + from, pendingMidiOut_.size() - from, p, last),
                             last);
    for (HostMIDIEvent e : blockMidiOut_)
        if (e.deltaFrames >= drop) {
            e.deltaFrames = after(p + e.deltaFrames - drop);
            appendMidi(pendingMidiOut_, e);
        }
    return true;
}

void SlaveAdapter::fadeOutUnheard(int p)
{
    // The engine away, the output runs out: what is left of it goes out
    // into the silence rather than cutting into it.
    if (awayFaded_)
        return;
    awayFaded_ = true;
    const int length = std::min(std::max(1, fadeFrames_), p);
    for (int c = 0; c < numOutputs_ && length > 0; ++c) {
        float* end = outputFifo_[static_cast<size_t>(c)] + outputStart_ + p;
        for (int i = 0; i < length; ++i)
            end[-1 - i] *= fadeWeight(length - i, length + 1);
    }
}

bool SlaveAdapter::outputRoom(int p)
{
    if (outputStart_ + p + engineBlock_ <= capacity_)
        return true;
    if (outputStart_ > 0) {
        if (p > 0)
            for (int c = 0; c < numOutputs_; ++c)
                std::memmove(outputFifo_[static_cast<size_t>(c)], outputFifo_[static_cast<size_t>(c)] + outputStart_,
                             static_cast<size_t>(p) * sizeof(float));
        outputStart_ = 0;
    }
    return p + engineBlock_ <= capacity_;
}

void SlaveAdapter::makeInputRoom(int frames)
{
    const int drop = std::min(inputFill_, inputFill_ + frames - inputCapacity_);
    if (drop <= 0)
        return;
    for (int c = 0; c < numInputs_; ++c)
        std::memmove(inputFifo_[static_cast<size_t>(c)], inputFifo_[static_cast<size_t>(c)] + drop,
                     static_cast<size_t>(inputFill_ - drop) * sizeof(float));
    // Their MIDI stays, at the first frames kept: a note-off lost would
    // hang its note (in order, a note's off after its on).
    size_t early = 0;
    while (early < pendingMidiIn_.size() && pendingMidiIn_[early].deltaFrames < drop)
        ++early;
    AfterWaiting after;
    if (early > 0)
        after = AfterWaiting(layOutWaitingMidi(pendingMidiIn_.data(), early), std::numeric_limits<int32_t>::max());
    for (size_t i = early; i < pendingMidiIn_.size(); ++i)
        pendingMidiIn_[i].deltaFrames = after(pendingMidiIn_[i].deltaFrames - drop);
    for (size_t i = 0; i < timeRecords_.size();) {
        TimeRecord& r = timeRecords_[i];
        const int gone = std::min(r.frames, std::max(0, drop - r.fifoPosition));
        r.fifoPosition = std::max(0, r.fifoPosition - drop);
        r.frames -= gone;
        r.framesLeft = std::min(r.framesLeft, r.frames);
        if (r.frames <= 0)
            timeRecords_.erase(timeRecords_.begin() + static_cast<long>(i));
        else
            ++i;
    }
    inputFill_ -= drop;
    droppedInput_.fetch_add(drop, std::memory_order_relaxed);
}

void SlaveAdapter::startOnBlockBoundary()
{
    const int E = engineBlock_;
    const int f = inputFill_;
    const int p = outputFill_;
    if (f <= 0 || f >= E || primed_ || !ok_)
        return;
    if (!outputRoom(p))
        return;
    // The frames before the start run as a block of their own, made up
    // with silence; its output past them is never heard (the next block
    // writes over it), so the delay stays one engine block.
    for (int c = 0; c < numInputs_; ++c)
        std::memset(inputFifo_[static_cast<size_t>(c)] + f, 0, static_cast<size_t>(E - f) * sizeof(float));
    const int drop = static_cast<int>(std::min<int64_t>(deficit_, f));
    if (!runBlock(0, p, blockSync_.tempo, drop))
        return;
    deficit_ -= drop;
    for (TimeRecord& r : timeRecords_)
        r.fifoPosition -= f;
    for (HostMIDIEvent& e : pendingMidiIn_)
        e.deltaFrames -= f;
    inputFill_ = 0;
    outputFill_ = p + f - drop;
}

void SlaveAdapter::dropHeldInput()
{
    droppedInput_.fetch_add(inputFill_, std::memory_order_relaxed);
    inputFill_ = 0;
    timeRecords_.clear();
}

int SlaveAdapter::runHeld(int engineBlock)
{
    const int held = inputFill_;
    if (held <= 0)
        return 0;
    // Blocks of that size do not fit: what is held goes (counted), so the
    // processing after it is not held up.
    if (!ok_ || engineBlock < 1 || engineBlock > capacity_) {
        dropHeldInput();
        return 0;
    }
    // The blocks after the output held, as the adapter would have run them
    // at that size. Its own engine block stays: running it again at the new
    // one goes through resetServerSize, which makes room for it.
    const int own = engineBlock_;
    engineBlock_ = engineBlock;
    const int E = engineBlock;
    int p = primed_ ? 0 : outputFill_;
    primed_ = false;
    fadeOutFrames_ = fadeInFrames_ = 0;
    int used = 0;
    while (used < held) {
        const int real = std::min(E, held - used);
        if (used + E > inputCapacity_)
            break;  // (dropped below)
        if (real < E)
            for (int c = 0; c < numInputs_; ++c)
                std::memset(inputFifo_[static_cast<size_t>(c)] + used + real, 0,
                            static_cast<size_t>(E - real) * sizeof(float));
        const bool room = outputRoom(p);
        // Past the room there is no more to fade from: the output goes
        // where the next block writes it again.
        const int at = room ? p : std::max(0, capacity_ - E - outputStart_);
        const int drop = static_cast<int>(std::min<int64_t>(deficit_, real));
        if (!runBlock(used, at, blockSync_.tempo, drop, real))
            break;
        deficit_ -= drop;
        if (room)
            p = at + real - drop;
        used += real;
    }
    if (used > 0) {
        const int rest = held - used;
        if (rest > 0)
            for (int c = 0; c < numInputs_; ++c)
                std::memmove(inputFifo_[static_cast<size_t>(c)], inputFifo_[static_cast<size_t>(c)] + used,
                             static_cast<size_t>(rest) * sizeof(float));
        for (HostMIDIEvent& e : pendingMidiIn_)
            e.deltaFrames = std::max(0, e.deltaFrames - used);
        for (TimeRecord& r : timeRecords_)
            r.fifoPosition -= used;
        std::erase_if(timeRecords_, [](const TimeRecord& r) { return r.fifoPosition + r.frames <= 0; });
        inputFill_ = rest;
    }
    outputFill_ = p;
    engineBlock_ = own;
    // Short of an engine block's room at the FIFO's end: not to be run.
    if (inputFill_ > 0 && inputFill_ + E > inputCapacity_)
        dropHeldInput();
    return used;
}

bool SlaveAdapter::keep(float* const* inputs, int frames, const std::vector<HostMIDIEvent>& midiIn,
                        const SyncInfo& sync)
{
    if (!ok_ || frames < 1 || frames > capacity_) {
        droppedInput_.fetch_add(std::max(0, frames), std::memory_order_relaxed);
        return false;
    }
    if (primed_) {
        // Nothing to hear from it: only its input matters.
        primed_ = false;
        outputFill_ = outputStart_ = 0;
        deficit_ = 0;
    }
    makeInputRoom(frames);
    appendBlock(inputs, frames, midiIn, sync);
    inputFill_ += frames;
    return true;
}

void SlaveAdapter::appendBlock(const float* const* inputs, int frames, const std::vector<HostMIDIEvent>& midiIn,
                               const SyncInfo& sync)
{
    for (int c = 0; c < numInputs_; ++c) {
        float* dst = inputFifo_[static_cast<size_t>(c)] + inputFill_;
        if (inputs && inputs[c])
            std::memcpy(dst, inputs[c], static_cast<size_t>(frames) * sizeof(float));
        else
            std::memset(dst, 0, static_cast<size_t>(frames) * sizeof(float));
    }
    for (HostMIDIEvent e : midiIn) {
        e.deltaFrames = inputFill_ + std::clamp(e.deltaFrames, 0, frames - 1);
        appendMidi(pendingMidiIn_, e);
    }
    // Every host block, playing or not: a stop and its flag travel with the
    // frames as a start does. The record covers the frames given.
    TimeRecord r;
    r.sync = sync;
    r.fifoPosition = inputFill_;
    r.frames = r.framesLeft = frames;
    r.quartersPerFrame = sync.blockSize > 0 ? sync.blockLengthPpq / sync.blockSize : 0.0;
    appendBounded(timeRecords_, r);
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
    // Both FIFOs must hold what this call writes: a host block of up to the
    // capacity, and what the engine left before it.
    if (!ok_ || n < 1 || n > capacity_ || (inputFill_ < E && inputFill_ + n > capacity_)) {
        for (int c = 0; c < numOutputs_; ++c)
            if (outputs && outputs[c] && n > 0)
                std::memset(outputs[c], 0, static_cast<size_t>(n) * sizeof(float));
        return false;
    }
    makeInputRoom(n);
    int p = primed_ ? E : outputFill_;
    if (primed_) {
        // The one engine block of latency is silence, whatever the FIFO
        // held before a restart, but for a hand-over's fade out of what
        // was heard before it.
        outputRoom(0);
        for (int c = 0; c < numOutputs_; ++c)
            std::memset(outputFifo_[static_cast<size_t>(c)] + outputStart_, 0, static_cast<size_t>(E) * sizeof(float));
        writeFadeOut();
    }
    primed_ = false;

    appendBlock(inputs, n, midiIn, hostSync);

    const int total = inputFill_ + n;
    int used = 0;
    while (total - used >= E && outputRoom(p)) {
        // Frames heard as silence while the engine was away: as much of
        // what comes late is dropped, so the delay stays.
        const int drop = static_cast<int>(std::min<int64_t>(deficit_, E));
        if (!runBlock(used, p, hostSync.tempo, drop)) {
            fadeOutUnheard(p);
            break;
        }
        deficit_ -= drop;
        if (fadeInFrames_ > 0 && drop == 0)
            writeFadeIn(p);
        p += E - drop;
        used += E;
    }

    if (used > 0) {
        if (total > used)
            for (int c = 0; c < numInputs_; ++c)
                std::memmove(inputFifo_[static_cast<size_t>(c)], inputFifo_[static_cast<size_t>(c)] + used,
                             static_cast<size_t>(total - used) * sizeof(float));
        for (HostMIDIEvent& e : pendingMidiIn_)
            e.deltaFrames -= used;
        for (TimeRecord& r : timeRecords_)
            r.fifoPosition -= used;
    }
    inputFill_ = total - used;

    // The engine away, the output runs out: silence, owed.
    const int heard = std::min(n, p);
    for (int c = 0; c < numOutputs_; ++c)
        if (outputs && outputs[c]) {
            std::memcpy(outputs[c], outputFifo_[static_cast<size_t>(c)] + outputStart_,
                        static_cast<size_t>(heard) * sizeof(float));
            std::memset(outputs[c] + heard, 0, static_cast<size_t>(n - heard) * sizeof(float));
        }
    deficit_ += n - heard;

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

    p -= heard;
    outputStart_ = p > 0 ? outputStart_ + heard : 0;
    outputFill_ = p;
    return true;
}

}  // namespace taviro
