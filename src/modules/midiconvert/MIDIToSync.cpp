#include "modules/midiconvert/MIDIToSync.h"

#include "core/DSPInfo.h"
#include "core/ModletContext.h"
#include "base/Translate.h"
#include "modules/midiconvert/MIDIConvertSupport.h"
#include "modules/timing/SyncRecordCheck.h"
#include "platform/hosttime/HostTime.h"

#include <cmath>
#include <string>

namespace taviro {

using namespace midiconvert;

namespace {
enum Id { overrideId = 0, tempoId = 1, numeratorId = 2, denominatorId = 3, resyncId = 4, windowId = 5, roundId = 6 };
constexpr int32_t denominators[6] = {1, 2, 4, 8, 16, 32};
}  // namespace

MIDIToSync::MIDIToSync()
{
    setTypeId("com.taviro.MIDIToSync");
    assignName("MIDI Clock To Sync");
    setOwner(this);
    mutablePortCounts().midiIn = 1;
    setFlag(ModletFlags::syncSource, true);
    addParam(this, new Parameter(this, overrideId, tr("Override tempo"), false, ParameterGUIKind::checkbox, true,
                                 ParameterCurve::linear));
    if ((tempoParameter_ = addParam(this, new Parameter(this, tempoId, tr("Tempo"), ParameterGUIKind::textBox, true,
                                                        120.0, 0.001, 999.999, 0.001, "bpm", 3,
                                                        ParameterCurve::linear))))
        tempoParameter_->setSaveable(false);
    if (Parameter* p = addParam(this, new Parameter(this, numeratorId, tr("Time signature numerator"),
                                                    ParameterGUIKind::choice, true, 3.0, 0.0, 63.0, 1.0, "", 0,
                                                    ParameterCurve::linear))) {
        std::vector<std::string> choices;
        for (int i = 1; i <= 64; ++i)
            choices.push_back(std::to_string(i));
        p->addChoices(choices);
    }
    if (Parameter* p = addParam(this, new Parameter(this, denominatorId, tr("Time signature denominator"),
                                                    ParameterGUIKind::choice, true, 2.0, 0.0, 5.0, 1.0, "", 0,
                                                    ParameterCurve::linear))) {
        std::vector<std::string> choices;
        for (int32_t d : denominators)
            choices.push_back(std::to_string(d));
        p->addChoices(choices);
    }
    if (Parameter* p = addParam(this, new Parameter(this, resyncId, tr("Hard Clock Resynch"), ParameterGUIKind::choice,
                                                    true, 0.0, 0.0, 4.0, 1.0, "", 0, ParameterCurve::linear)))
        p->addChoices({tr("each measure"), tr("each 2 measure"), tr("each 4 measure"), tr("each 8 measure"),
                       tr("never")});
    if (Parameter* p = addParam(this, new Parameter(this, windowId, tr("Use last n values"), ParameterGUIKind::textBox,
                                                    false, 30.0, 1.0, 50.0, 1.0, "", 0, ParameterCurve::linear)))
        p->setAutomatable(true);
    addParam(this, new Parameter(this, roundId, tr("Round tempo"), false, ParameterGUIKind::checkbox, true,
                                 ParameterCurve::linear));
}

MIDIToSync::~MIDIToSync()
{
    if (!registered_)
        return;
    if (ModletContext* c = getContext()) {
        if (SyncSourceManager* m = c->getSyncSourceManager())
            m->removeSyncSource(this);
        c->removePreClockListener(this);
    }
}

void MIDIToSync::prepare()
{
    if (registered_)
        return;
    if (ModletContext* c = getContext()) {
        c->addPreClockListener(this);
        if (SyncSourceManager* m = c->getSyncSourceManager())
            m->addSyncSource(this, this);
        registered_ = true;
    }
}

void MIDIToSync::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    const bool all = id == -1;
    if (all || id == overrideId) {
        const bool on = boolOf(getParameter(overrideId), false);
        overrideTempo_.store(on, std::memory_order_relaxed);
        if (tempoParameter_)
            tempoParameter_->setSaveable(on);
    }
    if (all || id == tempoId)
        tempoValue_.store(std::clamp(numberOf(getParameter(tempoId), 120.0), 0.001, 999.999), std::memory_order_relaxed);
    if (all || id == numeratorId)
        numerator_.store(std::clamp(intOf(getParameter(numeratorId), 3), 0, 63) + 1, std::memory_order_relaxed);
    if (all || id == denominatorId)
        denominator_.store(denominators[std::clamp(intOf(getParameter(denominatorId), 2), 0, 5)],
                           std::memory_order_relaxed);
    if (all || id == resyncId) {
        const int32_t index = std::clamp(intOf(getParameter(resyncId), 0), 0, 4);
        resyncMeasures_.store(index == 4 ? 0 : (1 << index), std::memory_order_relaxed);
    }
    if (all || id == windowId)
        windowSize_.store(std::clamp(intOf(getParameter(windowId), 30), 1, 50), std::memory_order_relaxed);
    if (all || id == roundId)
        roundTempo_.store(boolOf(getParameter(roundId), false), std::memory_order_relaxed);
}

void MIDIToSync::clockTick(uint64_t cycle, bool preBlock)
{
    if (!preBlock || getProcessingMode() != ProcessingMode::processing)
        return;
    runCycle(cycle, true);
    const DSPInfo* dsp = getDSPInfo();
    SyncInfo& s = SyncSource::info_;
    s.transportChanged = 0;
    const int32_t n = windowSize_.load(std::memory_order_relaxed);
    // A window shortened below what it holds closes at the next clock.
    if (windowCount_ >= n)
        windowCount_ = n - 1;
    for (const MIDIEvent& e : midiInput(0)) {
        switch (e.status) {
        case 0xF2: {
            const uint64_t p = static_cast<uint64_t>(e.data2 & 0x7F) * 128 + (e.data1 & 0x7F);
            s.ppqPos = static_cast<double>(p) * 0.25;
            s.barStartPos = std::trunc(s.ppqPos / barLength_) * barLength_;
            s.transportChanged = 1;
            clockCount_ = p * 6;
            break;
        }
        case 0xF8: {
            const uint64_t stamp = static_cast<uint64_t>(e.timestamp);
            if (haveClock_) {
                intervalSum_ += static_cast<double>(stamp - previousClock_);
                if (windowCount_ >= n - 1) {
                    const double average = intervalSum_ / n;
                    if (average > 0.0 && std::isfinite(average))
                        estimate_ = (7.5e9 / average + estimate_) * 0.25;
                    windowCount_ = 0;
                    intervalSum_ = 0.0;
                } else {
                    ++windowCount_;
                }
            }
            haveClock_ = true;
            previousClock_ = stamp;
            ++clockCount_;
            break;
        }
        case 0xFA:
            s.transportChanged = 1;
            s.playing = 1;
            s.ppqPos = s.barStartPos = s.samplePos = 0.0;
            clockCount_ = 0;
            lastResync_ = 0;
            break;
        case 0xFB:
            s.transportChanged = 1;
            s.playing = 1;
            break;
        case 0xFC:
            s.transportChanged = 1;
            s.playing = 0;
            break;
        default:
            break;
        }
    }

    if (overrideTempo_.load(std::memory_order_relaxed)) {
        s.tempo = tempoValue_.load(std::memory_order_relaxed);
    } else {
        double t = estimate_;
        if (roundTempo_.load(std::memory_order_relaxed))
            t = std::floor(t + 0.5);
        s.tempo = t;
        if (t != lastShownTempo_ && tempoParameter_) {
            lastShownTempo_ = t;
            setParameter(tempoParameter_, t);
            fireParameterUpdate(tempoParameter_, false);
        }
    }

    const int32_t measures = resyncMeasures_.load(std::memory_order_relaxed);
    if (s.playing) {
        const int32_t den = std::max(1, s.timeSigDenominator);
        const uint64_t interval = static_cast<uint64_t>(measures) *
                                  static_cast<uint64_t>(std::max(0, s.timeSigNumerator * 96 / den));
        if (interval != 0 && clockCount_ != 0 && clockCount_ % interval == 0 && clockCount_ != lastResync_) {
            s.ppqPos = s.barStartPos = static_cast<double>(clockCount_) * 0.041666666666666664;
            s.transportChanged = 1;
            lastResync_ = clockCount_;
        } else {
            s.ppqPos += dsp->blockSeconds / 60.0 * s.tempo;
            s.barStartPos = std::trunc(s.ppqPos / barLength_) * barLength_;
        }
        s.samplePos += dsp->blockSize;
    } else {
        s.timeSigNumerator = numerator_.load(std::memory_order_relaxed);
        s.timeSigDenominator = denominator_.load(std::memory_order_relaxed);
        barLength_ = s.timeSigNumerator * 4.0 / s.timeSigDenominator;
    }
    s.cycleStartPos = s.cycleEndPos = 0.0;
    s.nanoSeconds = static_cast<double>(hostTimeNanos());
    checkSyncRecord(s, dsp->blockSize, getUniqueName(), dsp->sampleRate);
}

}  // namespace taviro
