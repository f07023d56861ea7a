#include "modules/midiconvert/NoteExtractor.h"

#include "core/DSPInfo.h"
#include "core/NoteTables.h"
#include "base/Lanes.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace taviro {
namespace {

constexpr float velocityScale = 0.007874016f;
// Detunes beyond an octave would only push the frequency off its range.
constexpr float maxDetuneCents = 1200.0f;

// Fills in groups of eight through explicit vectors: left to itself the
// compiler stores some of these one float at a time.
// Four floats are one register of the plain x86-64 build.
[[gnu::always_inline]] inline void store8(float* p, lanes::Floats4 v)
{
    std::memcpy(p, &v, sizeof v);
    std::memcpy(p + 4, &v, sizeof v);
}

inline void fillValue(float* out, float* end, float v)
{
    const lanes::Floats4 x = lanes::Floats4{} + v;
    while (end - out >= 8) {
        store8(out, x);
        out += 8;
    }
    while (out < end)
        *out++ = v;
}

// Constant values into four distinct blocks in one pass; the trigger block
// gets 0. V: the vector of one store (four floats in the plain x86-64
// build, eight with AVX).
template <class V>
[[gnu::always_inline]] inline void fillSteadyLoop(float* f, float* a, float* g, float* t, uint32_t count, float fv,
                                                  float av, float gv)
{
    constexpr size_t w = sizeof(V) / sizeof(float);
    const V vf = V{} + fv;
    const V va = V{} + av;
    const V vg = V{} + gv;
    const V zero{};
    // The tail's bound is the whole count's remainder, not what the vector
    // loop left in i: with a constant count the tail then folds away.
    const size_t whole = count - count % w;
    size_t i = 0;
#pragma GCC unroll 8
    for (; i < whole; i += w) {
        std::memcpy(f + i, &vf, sizeof vf);
        std::memcpy(a + i, &va, sizeof va);
        std::memcpy(g + i, &vg, sizeof vg);
        std::memcpy(t + i, &zero, sizeof zero);
    }
    for (i = whole; i < count; ++i) {
        f[i] = fv;
        a[i] = av;
        g[i] = gv;
        t[i] = 0.0f;
    }
}

// The usual block size gets a loop of a known length (unrolled, no tail).
void fillSteadyPlain(float* f, float* a, float* g, float* t, uint32_t count, float fv, float av, float gv)
{
    if (count == 64)
        fillSteadyLoop<lanes::Floats4>(f, a, g, t, 64, fv, av, gv);
    else
        fillSteadyLoop<lanes::Floats4>(f, a, g, t, count, fv, av, gv);
}

__attribute__((target("avx2"))) void fillSteadyAvx2(float* f, float* a, float* g, float* t, uint32_t count, float fv,
                                                    float av, float gv)
{
    if (count == 64)
        fillSteadyLoop<lanes::Floats>(f, a, g, t, 64, fv, av, gv);
    else
        fillSteadyLoop<lanes::Floats>(f, a, g, t, count, fv, av, gv);
}

using FillSteady = void (*)(float*, float*, float*, float*, uint32_t, float, float, float);

FillSteady chooseFillSteady()
{
    return lanes::bestLaneTarget() == lanes::LaneTarget::plain ? fillSteadyPlain : fillSteadyAvx2;
}

const FillSteady fillSteady = chooseFillSteady();

void add(Modlet* owner, Parameter* p)
{
    if (!owner->addParameter(p))
        delete p;
}

double numberOf(Parameter* p, double fallback)
{
    double v = fallback;
    if (p)
        p->getValue(v);
    return finiteOr(v, fallback);
}

bool boolOf(Parameter* p, bool fallback)
{
    bool v = fallback;
    if (p)
        p->getValue(v);
    return v;
}

}  // namespace

ModletMIDIToFreqAmp::ModletMIDIToFreqAmp()
{
    setTypeId("com.taviro.MIDINoteExtractor");
    assignName("Note Extractor");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().sampleOut = 4;

    auto* mode = new Parameter(this, 0, tr("Stealing Mode"), ParameterGUIKind::choice, true, 0.0, 0.0, 3.0, 1.0, "", 0,
                               ParameterCurve::linear);
    mode->addChoices({tr("Always Steal"), tr("Use Lowest"), tr("Use Highest"), tr("Use Newest")});
    add(this, mode);
    add(this, new Parameter(this, 1, tr("Glide Time"), ParameterGUIKind::slider, true, 1.0, 0.0, 60000.0, 0.0, tr("ms"),
                            3, ParameterCurve::linear));
    add(this, new Parameter(this, 2, tr("Wheel Range"), ParameterGUIKind::textBox, true, 1200.0, 0.0, 14400.0, 0.01,
                            tr("cents"), 5, ParameterCurve::linear));
    add(this, new Parameter(this, 3, tr("Always Retrig"), false, ParameterGUIKind::checkbox, true,
                            ParameterCurve::linear));
    add(this, new Parameter(this, 4, tr("Smooth amplitude changes"), true, ParameterGUIKind::checkbox, true,
                            ParameterCurve::linear));
    segments_.reserve(32);
    newest_.reserve(128);
}

void ModletMIDIToFreqAmp::nameChannels()
{
    if (outputChannels_.size() < 4)
        return;
    outputChannels_[frequency].name = tr("Frequency Output (Hz) [7.943, 12911.417]");
    outputChannels_[amplitude].name = tr("Amplitude Output [0, 1]");
    outputChannels_[gate].name = tr("Gate");
    outputChannels_[trigger].name = tr("Trigger");
}

void ModletMIDIToFreqAmp::readGlideTime()
{
    const DSPInfo* d = getDSPInfo();
    const double ms = glideTimeMs_.load(std::memory_order_relaxed);
    glideLength_.store(d ? saturatingCast<int32_t>(std::trunc(d->samplesPerMs * ms)) : 0, std::memory_order_relaxed);
}

void ModletMIDIToFreqAmp::dspInfoChanged()
{
    heldOutputs_.forget();
    readGlideTime();
}

void ModletMIDIToFreqAmp::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    if (id == ModletParameterId::mode && p) {
        int32_t v = 0;
        p->getValue(v);
        if (v == 1 || v == 2)
            pendingAllNotesOff_.store(true, std::memory_order_relaxed);
        return;
    }
    for (int k = 0; k <= 4; ++k) {
        if (id != -1 && id != k)
            continue;
        Parameter* q = id == -1 ? getParameter(k) : p;
        if (!q)
            continue;
        switch (k) {
        case 0: {
            const int32_t mode = std::clamp(saturatingCast<int32_t>(std::nearbyint(numberOf(q, 0.0))), 0, 3);
            mode_.store(mode, std::memory_order_relaxed);
            modeChanged_.store(true, std::memory_order_relaxed);
            setParameterActive(getParameter(3), mode != alwaysSteal);
            break;
        }
        case 1:
            glideTimeMs_.store(std::clamp(numberOf(q, 1.0), 0.0, 60000.0), std::memory_order_relaxed);
            readGlideTime();
            break;
        case 2:
            wheelRange_.store(static_cast<float>(std::clamp(numberOf(q, 1200.0), 0.0, 14400.0)),
                              std::memory_order_relaxed);
            break;
        case 3:
            alwaysRetrig_.store(boolOf(q, false), std::memory_order_relaxed);
            break;
        case 4:
            smoothAmplitude_.store(boolOf(q, true), std::memory_order_relaxed);
            break;
        default:
            break;
        }
    }
}

void ModletMIDIToFreqAmp::prepare()
{
    heldOutputs_.forget();
    std::fill(std::begin(held_), std::end(held_), false);
    std::fill(std::begin(detunes_), std::end(detunes_), 0.0f);
}

void ModletMIDIToFreqAmp::resetVoice()
{
    currentFrequency_ = 7.943f;
    targetFrequency_ = 0.0f;
    frequencyStep_ = 0.0f;
    bendFactor_ = 1.0f;
    currentAmplitude_ = targetAmplitude_ = amplitudeStep_ = 0.0f;
    gate_ = 0.0f;
    pendingTrigger_ = 0.0f;
    appliedMode_ = mode_.load(std::memory_order_relaxed);
    selected_ = noNoteFor(appliedMode_);
    std::fill(std::begin(held_), std::end(held_), false);
    heldOutputs_.forget();
    std::fill(std::begin(detunes_), std::end(detunes_), 0.0f);
    newest_.clear();
}

void ModletMIDIToFreqAmp::start() { resetVoice(); }

void ModletMIDIToFreqAmp::stop()
{
    Modlet::stop();
    resetVoice();
}

void ModletMIDIToFreqAmp::retune(int32_t s)
{
    if (s < 0 || s > 127)
        return;
    targetFrequency_ = noteFrequencies()[s] * std::exp2(detunes_[s] * 0.00083333335f);
    frequencyRising_ = targetFrequency_ > currentFrequency_;
    const int32_t glide = glideLength_.load(std::memory_order_relaxed);
    if (glide > 0) {
        frequencyStep_ = (targetFrequency_ - currentFrequency_) / static_cast<float>(glide);
    } else {
        currentFrequency_ = targetFrequency_;
        frequencyStep_ = 0.0f;
    }
}

void ModletMIDIToFreqAmp::noteOn(int32_t n, uint8_t velocity, float detune, int32_t mode)
{
    held_[n] = true;
    detunes_[n] = detune;
    bool selectIt = false;
    bool retrigger = false;
    switch (mode) {
    case alwaysSteal:
        selectIt = true;
        retrigger = true;
        break;
    case useLowest:
    case useHighest:
        if (mode == useLowest ? n < selected_ : n > selected_) {
            selectIt = true;
            retrigger = alwaysRetrig_.load(std::memory_order_relaxed);
        } else if (gate_ == 0.0f) {
            pendingTrigger_ = 1.0f;
        }
        break;
    case useNewest:
        selectIt = true;
        retrigger = alwaysRetrig_.load(std::memory_order_relaxed);
        newest_.erase(std::remove(newest_.begin(), newest_.end(), n), newest_.end());
        newest_.push_back(n);
        break;
    default:
        break;
    }
    if (!selectIt)
        return;
    selected_ = n;
    const bool trig = gate_ == 0.0f ? true : retrigger;
    gate_ = 1.0f;
    targetAmplitude_ = static_cast<float>(velocity & 0x7F) * velocityScale;
    const DSPInfo* d = getDSPInfo();
    const float fade = static_cast<float>(d && d->fadeLength > 0 ? d->fadeLength : 1);
    amplitudeStep_ = (targetAmplitude_ - currentAmplitude_) / fade;
    amplitudeRising_ = targetAmplitude_ > currentAmplitude_;
    if (!smoothAmplitude_.load(std::memory_order_relaxed)) {
        currentAmplitude_ = targetAmplitude_;
        amplitudeStep_ = 0.0f;
    }
    retune(n);
    if (trig)
        pendingTrigger_ = 1.0f;
}

void ModletMIDIToFreqAmp::noteOff(int32_t n, int32_t mode)
{
    held_[n] = false;
    detunes_[n] = 0.0f;
    switch (mode) {
    case alwaysSteal:
        gate_ = 0.0f;
        break;
    case useLowest:
    case useHighest: {
        int32_t found = -1;
        if (mode == useLowest) {
            for (int32_t k = 0; k < 128 && found < 0; ++k)
                if (held_[k])
                    found = k;
        } else {
            for (int32_t k = 127; k >= 0 && found < 0; --k)
                if (held_[k])
                    found = k;
        }
        if (found >= 0) {
            selected_ = found;
            retune(found);
        } else {
            gate_ = 0.0f;
            selected_ = noNoteFor(mode);
        }
        break;
    }
    case useNewest: {
        auto it = std::find(newest_.begin(), newest_.end(), n);
        if (it != newest_.end())
            newest_.erase(it);
        if (!newest_.empty()) {
            selected_ = newest_.back();
            retune(selected_);
        } else {
            gate_ = 0.0f;
            selected_ = 129;
        }
        break;
    }
    default:
        break;
    }
}

void ModletMIDIToFreqAmp::handleEvent(const MIDIEvent& e, int32_t mode)
{
    pendingTrigger_ = 0.0f;
    switch (e.type()) {
    case 0x90:
    case 0x80: {
        const int32_t n = e.data1 & 0x7F;
        if (e.isNoteOn()) {
            const float detune = std::isfinite(e.detune) ? std::clamp(e.detune, -maxDetuneCents, maxDetuneCents) : 0.0f;
            noteOn(n, e.data2, detune, mode);
        } else {
            noteOff(n, mode);
        }
        break;
    }
    case 0xB0:
        if (e.data1 == 120 || e.data1 == 123) {
            gate_ = 0.0f;
            selected_ = noNoteFor(mode);
        }
        break;
    case 0xE0: {
        const int32_t v = (e.data2 & 0x7F) * 128 + (e.data1 & 0x7F);
        bendFactor_ = std::exp2(wheelRange_.load(std::memory_order_relaxed) * 1.0172526e-7f * static_cast<float>(v - 8192));
        break;
    }
    default:
        break;
    }
}

void ModletMIDIToFreqAmp::render(uint32_t from, uint32_t count)
{
    if (count == 0)
        return;
    float* f = sampleOutput(frequency) + from;
    float* a = sampleOutput(amplitude) + from;
    float* g = sampleOutput(gate) + from;
    float* t = sampleOutput(trigger) + from;
    // With both ramps at their targets (most runs) the four outputs are
    // constant: one pass fills them all.
    if (amplitudeStep_ == 0.0f && frequencyStep_ == 0.0f) {
        fillSteady(f, a, g, t, count, currentFrequency_ * bendFactor_, currentAmplitude_ * 1.0f, gate_);
        t[0] = pendingTrigger_;
        pendingTrigger_ = 0.0f;
        return;
    }
    renderRamps(f, a, g, t, count);
}

void ModletMIDIToFreqAmp::renderRamps(float* f, float* a, float* g, float* t, uint32_t count)
{
    fillValue(g, g + count, gate_);
    fillValue(t, t + count, 0.0f);
    t[0] = pendingTrigger_;
    pendingTrigger_ = 0.0f;

    // Each ramp steps once per sample until it reaches its target; the rest
    // of the run holds the target. Locals keep the state in registers (the
    // outputs could otherwise alias it).
    auto ramp = [count](float* out, float& current, float& step, float target, bool rising, float scale) {
        float value = current;
        float delta = step;
        uint32_t i = 0;
        if (delta != 0.0f) {
            while (i < count) {
                value += delta;
                if (rising ? value >= target : value <= target) {
                    value = target;
                    delta = 0.0f;
                    out[i++] = value * scale;
                    break;
                }
                out[i++] = value * scale;
            }
        }
        fillValue(out + i, out + count, value * scale);
        current = value;
        step = delta;
    };
    ramp(a, currentAmplitude_, amplitudeStep_, targetAmplitude_, amplitudeRising_, 1.0f);
    ramp(f, currentFrequency_, frequencyStep_, targetFrequency_, frequencyRising_, bendFactor_);
}

void ModletMIDIToFreqAmp::process()
{
    const DSPInfo* d = getDSPInfo();
    const uint32_t blockSize = d->blockSize;
    std::vector<MIDIEvent>& in = midiInput(0);
    // Most blocks bring no MIDI and no request: one run, without a plan.
    if (in.empty() && !pendingAllNotesOff_.load(std::memory_order_relaxed) &&
        !modeChanged_.load(std::memory_order_relaxed)) {
        if (blockSize > 0 && amplitudeStep_ == 0.0f && frequencyStep_ == 0.0f) {
            renderSteadyBlock(blockSize);
            return;
        }
        heldOutputs_.forget();
        render(0, blockSize);
        return;
    }
    heldOutputs_.forget();
    processEvents(blockSize, in);
}

void ModletMIDIToFreqAmp::renderSteadyBlock(uint32_t n)
{
    float* f = sampleOutput(frequency);
    const uint64_t cycle = getCurrentCycle();
    // The trigger's first sample is written anyway; the rest of it is 0
    // in every steady block. A held block calls nothing, so it keeps no
    // registers. The values change only with MIDI, a ramp or a reset,
    // whose blocks forget the outputs, so the block before wrote these.
    if (heldOutputs_.holdsKept(cycle, f)) [[likely]] {
        float* t = sampleOutput(trigger);
        // The stamp covers the trigger too: its first sample may change.
        if (std::bit_cast<uint32_t>(t[0]) != std::bit_cast<uint32_t>(pendingTrigger_)) [[unlikely]]
            heldOutputs_.touch();
        t[0] = pendingTrigger_;
        pendingTrigger_ = 0.0f;
        heldOutputs_.keepHeld(*this, steadyWord(*this) >> 32 == 0, cycle, n);
        return;
    }
    fillSteadyBlock(n, f, currentFrequency_ * bendFactor_, currentAmplitude_ * 1.0f, gate_, cycle);
}

void ModletMIDIToFreqAmp::fillSteadyBlock(uint32_t n, float* f, float fv, float av, float gv, uint64_t cycle)
{
    const float values[3] = {fv, av, gv};
    float* t = sampleOutput(trigger);
    fillSteady(f, sampleOutput(amplitude), sampleOutput(gate), t, n, values[0], values[1], values[2]);
    t[0] = pendingTrigger_;
    pendingTrigger_ = 0.0f;
    heldOutputs_.keep(*this, cycle, n, f, values);
}

const HeldStamp* ModletMIDIToFreqAmp::heldStampOf(const float* block) const
{
    for (uint32_t k = frequency; k <= trigger; ++k)
        if (k < sampleOutputs_.size() && block == sampleOutput(k))
            return &heldOutputs_;
    return nullptr;
}

void ModletMIDIToFreqAmp::processEvents(uint32_t blockSize, std::vector<MIDIEvent>& in)
{
    // A plain load first spares the audio thread the atomic exchange.
    if (pendingAllNotesOff_.load(std::memory_order_relaxed) &&
        pendingAllNotesOff_.exchange(false, std::memory_order_relaxed)) {
        MIDIEvent off;
        off.status = 0xB0;
        off.data1 = 123;
        auto at = std::upper_bound(in.begin(), in.end(), 0,
                                   [](int32_t offset, const MIDIEvent& e) { return offset < e.sampleOffset; });
        in.insert(at, off);
    }
    if (modeChanged_.load(std::memory_order_relaxed) && modeChanged_.exchange(false, std::memory_order_relaxed)) {
        appliedMode_ = mode_.load(std::memory_order_relaxed);
        selected_ = noNoteFor(appliedMode_);
    }
    const int32_t mode = appliedMode_;
    splitAtMIDIEvents(in, segments_, blockSize, 1);
    uint32_t written = 0;
    for (const MIDISegment& s : segments_) {
        if (s.kind == MIDISegment::eventKind) {
            handleEvent(s.event, mode);
        } else if (s.length > 0) {
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(s.length), blockSize - written);
            render(written, n);
            written += n;
        }
    }
    // A plan cut short by unsorted input still fills the whole block.
    if (written < blockSize)
        render(written, blockSize - written);
}

void ModletMIDIToFreqAmp::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("wheel_range_set");
}

bool ModletMIDIToFreqAmp::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method != "wheel_range_set")
        return false;
    help = "Set the Wheel Range value:\n[float]";
    return true;
}

void ModletMIDIToFreqAmp::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    if (!parts.empty() && parts.back() == "wheel_range_set") {
        if (arguments.empty() || arguments[0].type != OSCArgument::floating)
            refuseOSCMessage(address, "takes a range (a float), and the message carries none");
        else if (!std::isfinite(arguments[0].floatValue))
            refuseOSCMessage(address, "carries a number that is not finite");
        else if (Parameter* p = getParameter(2); setParameterFromCommand(p, arguments[0].floatValue))
            fireParameterUpdate(p, true);
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

}  // namespace taviro
