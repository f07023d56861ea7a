// The pull step: a module asked for one of its outputs evaluates its inputs
// by pulling its producers (each at most once per cycle, recursion stops at
// a module already busy in this cycle, which is how feedback loops read the
// previous block), sums fan-in, merges MIDI by a stable sort on the sample
// offset, runs the mute/bypass fade machine with its own process(), and
// hands the output over. A single connection costs no copy: the consumer
// reads the producer's block through its input pointer.
#include "core/DSPInfo.h"
#include "core/Modlet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace taviro {

void Modlet::stableSortMIDI(std::vector<MIDIEvent>& events)
{
    const size_t n = events.size();
    if (n < 2)
        return;
    // Events mostly arrive in order: insertion sort is in place and O(n) then.
    if (n <= 128) {
        for (size_t i = 1; i < n; ++i) {
            if (events[i - 1].sampleOffset <= events[i].sampleOffset)
                continue;
            MIDIEvent e = events[i];
            size_t j = i;
            while (j > 0 && events[j - 1].sampleOffset > e.sampleOffset) {
                events[j] = events[j - 1];
                --j;
            }
            events[j] = e;
        }
        return;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const MIDIEvent& a, const MIDIEvent& b) { return a.sampleOffset < b.sampleOffset; });
}

void Modlet::resetInputs()
{
    for (ChannelInfo& in : inputChannels_)
        if (in.connectionCount >= 2)
            in.accumulated = 0;
    for (auto& v : midiInputs_)
        v.clear();
}

void Modlet::pullConnections(uint64_t cycle)
{
    const size_t block = dspInfo_->blockSize;
    const size_t bins = dspInfo_->binCount;
    const uint32_t fpb = framesPerBlock_;
    const bool vector = dspInfo_->vectorAllowed && (block % 4 == 0);
    (void)vector;  // the compiler vectorises the plain loops below
    for (const Connection& c : connections_) {
        Modlet* producer = c.producer;
        if (!producer || c.input >= inputChannels_.size() || c.producerOutput >= producer->outputChannels_.size())
            continue;
        ChannelInfo& in = inputChannels_[c.input];
        const ChannelInfo& out = producer->outputChannels_[c.producerOutput];
        const uint32_t k = in.kindIndex;
        switch (in.kind) {
        case ChannelKind::sample: {
            if (k >= sampleInputPointers_.size())
                break;
            if (in.connectionCount < 2) {
                producer->pullProcess(out, cycle, &sampleInputPointers_[k], &midiScratch_, magnitudeScratch_.data(),
                                      frequencyScratch_.data());
                break;
            }
            if (k >= sampleInputs_.size())
                break;
            float* own = sampleInputs_[k];
            sampleInputPointers_[k] = own;
            const float* block0 = nullptr;
            producer->pullProcess(out, cycle, &block0, &midiScratch_, magnitudeScratch_.data(), frequencyScratch_.data());
            if (!block0)
                break;
            if (in.accumulated == 0) {
                std::memcpy(own, block0, block * sizeof(float));
                in.accumulated = 1;
            } else {
                for (size_t i = 0; i < block; ++i)
                    own[i] += block0[i];
            }
            break;
        }
        case ChannelKind::midi: {
            if (k >= midiInputs_.size())
                break;
            const float* dummy = nullptr;
            producer->pullProcess(out, cycle, &dummy, &midiScratch_, magnitudeScratch_.data(), frequencyScratch_.data());
            std::vector<MIDIEvent>& dst = midiInputs_[k];
            dst.insert(dst.end(), midiScratch_.begin(), midiScratch_.end());
            midiScratch_.clear();
            break;
        }
        case ChannelKind::magnitude:
        case ChannelKind::frequency: {
            const bool mag = in.kind == ChannelKind::magnitude;
            std::vector<const float*>& pointers = mag ? magnitudeInputPointers_ : frequencyInputPointers_;
            std::vector<float*>& own = mag ? magnitudeInputFrames_ : frequencyInputFrames_;
            std::vector<const float*>& scratch = mag ? magnitudeScratch_ : frequencyScratch_;
            const size_t base = static_cast<size_t>(k) * fpb;
            if (base + fpb > pointers.size())
                break;
            const float* dummy = nullptr;
            if (in.connectionCount < 2) {
                producer->pullProcess(out, cycle, &dummy, &midiScratch_, mag ? &pointers[base] : magnitudeScratch_.data(),
                                      mag ? frequencyScratch_.data() : &pointers[base]);
                break;
            }
            producer->pullProcess(out, cycle, &dummy, &midiScratch_, magnitudeScratch_.data(), frequencyScratch_.data());
            if (base + fpb > own.size())
                break;
            for (uint32_t f = 0; f < fpb; ++f) {
                float* dst = own[base + f];
                pointers[base + f] = dst;
                const float* src = scratch[f];
                if (src) {
                    if (in.accumulated == 0)
                        std::memcpy(dst, src, bins * sizeof(float));
                    else
                        for (size_t j = 0; j < bins; ++j)
                            dst[j] += src[j];
                }
                scratch[f] = nullptr;
            }
            in.accumulated = 1;
            break;
        }
        }
    }
    midiScratch_.clear();
}

void Modlet::fadeOutputs(int32_t kind, bool fadeOut)
{
    const DSPInfo& d = *dspInfo_;
    const uint32_t block = d.blockSize;
    const uint32_t length = d.fadeLength;
    const uint32_t pos = fadePosition_.load(std::memory_order_relaxed);
    if (pos >= length)
        return;
    const double* curve = d.fadeCurve();
    const uint32_t n = pos + block < length ? block : length - pos - 1;
    const double g = fadeOut ? 1.0 - curve[pos] : curve[pos];
    const bool all = kind == allChannelKinds;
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
        for (auto& v : midiOutputs_)
            for (MIDIEvent& e : v)
                if ((e.status & 0xF0) == 0x90)
                    e.data2 = static_cast<uint8_t>(static_cast<int>((e.data2 & 0x7F) * g));
    }
    auto spectral = [&](std::vector<float*>& frames) {
        const size_t bins = d.binCount;
        for (float* f : frames)
            for (size_t j = 0; j < bins; ++j)
                f[j] = static_cast<float>(f[j] * g);
    };
    if (all || kind == static_cast<int32_t>(ChannelKind::magnitude))
        spectral(magnitudeOutputs_);
    if (all || kind == static_cast<int32_t>(ChannelKind::frequency))
        spectral(frequencyOutputs_);
}

void Modlet::addInputsFaded(int32_t kind, bool fadeOut)
{
    const DSPInfo& d = *dspInfo_;
    const uint32_t block = d.blockSize;
    const uint32_t length = d.fadeLength;
    const uint32_t pos = fadePosition_.load(std::memory_order_relaxed);
    if (pos >= length)
        return;
    const double* curve = d.fadeCurve();
    const uint32_t n = pos + block < length ? block : length - pos - 1;
    const double g = fadeOut ? 1.0 - curve[pos] : curve[pos];
    const bool all = kind == allChannelKinds;
    const PortCounts& c = counts_;
    if (all || kind == static_cast<int32_t>(ChannelKind::sample)) {
        const uint32_t pairs = std::min(c.sampleIn, c.sampleOut);
        for (uint32_t k = 0; k < pairs && k < sampleOutputs_.size(); ++k) {
            float* out = sampleOutputs_[k];
            const float* in = sampleInputPointers_[k];
            if (!in)
                continue;
            for (uint32_t i = 0; i < n; ++i) {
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
        for (uint32_t k = 0; k < pairs; ++k)
            for (MIDIEvent e : midiInputs_[k]) {
                if ((e.status & 0xF0) == 0x90)
                    e.data2 = static_cast<uint8_t>(static_cast<int>((e.data2 & 0x7F) * g));
                midiOutputs_[k].push_back(e);
            }
    }
    auto spectral = [&](uint32_t inCount, uint32_t outCount, std::vector<const float*>& pointers,
                        std::vector<float*>& outs) {
        const size_t bins = d.binCount;
        const uint32_t pairs = std::min(inCount, outCount);
        for (uint32_t k = 0; k < pairs; ++k)
            for (uint32_t f = 0; f < framesPerBlock_; ++f) {
                const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
                if (i >= pointers.size() || i >= outs.size() || !pointers[i])
                    continue;
                for (size_t j = 0; j < bins; ++j)
                    outs[i][j] += static_cast<float>(pointers[i][j] * g);
            }
    };
    if (all || kind == static_cast<int32_t>(ChannelKind::magnitude))
        spectral(c.magnitudeIn, c.magnitudeOut, magnitudeInputPointers_, magnitudeOutputs_);
    if (all || kind == static_cast<int32_t>(ChannelKind::frequency))
        spectral(c.frequencyIn, c.frequencyOut, frequencyInputPointers_, frequencyOutputs_);
}

void Modlet::runModeMachine()
{
    const int32_t mode = processingMode_.load(std::memory_order_relaxed);
    fadeToState_.store(mode, std::memory_order_relaxed);
    const int32_t from = fadeFromState_.load(std::memory_order_relaxed);
    const bool fades = useFades_.load(std::memory_order_relaxed);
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
            if (muteClearPending_) {
                clearBuffers(1, allChannelKinds);
                muteClearPending_ = false;
            }
        } else if (fades) {
            if (from == 2)
                copyThrough(allChannelKinds);
            else
                process();
            fadeOutputs(allChannelKinds, true);
            advance(1);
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

void updatePortMeter(PortMeter& m, const float* block, uint32_t n, const DSPInfo& d)
{
    float a = 0.0f;
    float s = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float v = std::fabs(block[i]);
        if (v > a) {
            a = v;
            s = block[i];
        }
    }
    m.peakSample = s;
    if (a > 1.0001f)
        m.clipped = 1;
    if (!(a <= std::numeric_limits<float>::max()))
        a = std::numeric_limits<float>::max();
    const double decay = std::pow(0.5, 10.0 * n / d.sampleRate);
    m.level = a > m.level ? a : static_cast<float>(m.level * decay);
    m.maximum = std::max(m.maximum, m.level);
    if (a > m.heldPeak) {
        m.heldPeak = a;
        m.holdSeconds = 0.0;
    }
    m.holdSeconds += d.blockSeconds;
    if (m.holdSeconds >= 1.0)
        m.heldPeak = 0.0f;
    m.updated = 1;
}

namespace {

void updateActivity(MIDIActivity& a, const std::vector<MIDIEvent>& events)
{
    a.updated = 1;
    for (const MIDIEvent& e : events) {
        if (e.status >= 0x80 && e.status <= 0xEF)
            a.channels[e.status & 0x0F] = 1;
        else
            a.channels[0] = 1;
    }
}

}  // namespace

void Modlet::updateMeters(bool inputs, bool outputs)
{
    const DSPInfo& d = *dspInfo_;
    if (inputs) {
        for (size_t k = 0; k < sampleInputMeters_.size() && k < sampleInputPointers_.size(); ++k)
            if (sampleInputPointers_[k])
                updatePortMeter(sampleInputMeters_[k], sampleInputPointers_[k], d.blockSize, d);
        for (size_t k = 0; k < midiInputActivity_.size() && k < midiInputs_.size(); ++k)
            updateActivity(midiInputActivity_[k], midiInputs_[k]);
    }
    if (outputs) {
        for (size_t k = 0; k < sampleOutputMeters_.size() && k < sampleOutputs_.size(); ++k)
            updatePortMeter(sampleOutputMeters_[k], sampleOutputs_[k], d.blockSize, d);
        for (size_t k = 0; k < midiOutputActivity_.size() && k < midiOutputs_.size(); ++k)
            updateActivity(midiOutputActivity_[k], midiOutputs_[k]);
    }
}

void Modlet::handOver(const ChannelInfo& port, const float** sampleOut, std::vector<MIDIEvent>* midiOut,
                      const float** magnitudeOut, const float** frequencyOut)
{
    const uint32_t k = port.kindIndex;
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
        if (magnitudeOut)
            for (uint32_t f = 0; f < framesPerBlock_; ++f) {
                const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
                if (i < magnitudeOutputs_.size())
                    magnitudeOut[f] = magnitudeOutputs_[i];
            }
        break;
    case ChannelKind::frequency:
        if (frequencyOut)
            for (uint32_t f = 0; f < framesPerBlock_; ++f) {
                const size_t i = static_cast<size_t>(k) * framesPerBlock_ + f;
                if (i < frequencyOutputs_.size())
                    frequencyOut[f] = frequencyOutputs_[i];
            }
        break;
    }
}

void Modlet::pullProcess(const ChannelInfo& port, uint64_t cycle, const float** sampleOut,
                         std::vector<MIDIEvent>* midiOut, const float** magnitudeOut, const float** frequencyOut)
{
    if (!enabled_.load(std::memory_order_relaxed)) {
        if (sampleOut && !sampleOutputs_.empty())
            *sampleOut = sampleOutputs_[0];
        if (magnitudeOut && !magnitudeOutputs_.empty())
            for (uint32_t f = 0; f < framesPerBlock_ && f < magnitudeOutputs_.size(); ++f)
                magnitudeOut[f] = magnitudeOutputs_[f];
        if (frequencyOut && !frequencyOutputs_.empty())
            for (uint32_t f = 0; f < framesPerBlock_ && f < frequencyOutputs_.size(); ++f)
                frequencyOut[f] = frequencyOutputs_[f];
        return;
    }
    if (lastCycle_ != cycle && busy_.load(std::memory_order_relaxed) == 0 && dspInfo_) {
        resetInputs();
        busy_.store(1, std::memory_order_relaxed);
        currentCycle_ = cycle;
        pullConnections(cycle);
        for (auto& v : midiOutputs_)
            v.clear();
        for (auto& v : midiInputs_)
            stableSortMIDI(v);
        runModeMachine();
        if (metering_.load(std::memory_order_relaxed))
            updateMeters(true, true);
        lastCycle_ = cycle;
        busy_.store(0, std::memory_order_release);
    }
    handOver(port, sampleOut, midiOut, magnitudeOut, frequencyOut);
}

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
    for (auto& v : midiOutputs_)
        v.clear();
    for (auto& v : midiInputs_)
        stableSortMIDI(v);
    lastCycle_ = cycle;
    busy_.store(0, std::memory_order_release);
}

void Modlet::runSampleCycle(uint64_t cycle)
{
    if (!enabled_.load(std::memory_order_relaxed) || lastCycle_ == cycle || busy_.load(std::memory_order_relaxed) != 0)
        return;
    busy_.store(1, std::memory_order_relaxed);
    currentCycle_ = cycle;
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
    lastCycle_ = cycle;
    busy_.store(0, std::memory_order_release);
    for (auto& v : midiOutputs_)
        v.clear();
}

void Modlet::pullSample(const ChannelInfo& port, uint64_t cycle, float* sampleOut, std::vector<MIDIEvent>* midiOut)
{
    if (!enabled_.load(std::memory_order_relaxed)) {
        if (sampleOut && !sampleOutputValues_.empty())
            *sampleOut = 0.0f;
        return;
    }
    if (lastCycle_ != cycle && busy_.load(std::memory_order_relaxed) == 0) {
        for (ChannelInfo& in : inputChannels_)
            if (in.kind == ChannelKind::sample && in.connectionCount >= 2 && in.kindIndex < sampleInputValues_.size())
                sampleInputValues_[in.kindIndex] = 0.0f;
        // Each sample step carries only its own events.
        for (auto& v : midiInputs_)
            v.clear();
        busy_.store(1, std::memory_order_relaxed);
        currentCycle_ = cycle;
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
        switch (processingMode_.load(std::memory_order_relaxed)) {
        case 2: {
            copyThrough(static_cast<int32_t>(ChannelKind::midi));
            std::fill(sampleOutputValues_.begin(), sampleOutputValues_.end(), 0.0f);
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
