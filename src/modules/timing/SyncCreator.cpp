#include "modules/timing/SyncCreator.h"

#include "core/DSPInfo.h"
#include "base/Sanitize.h"
#include "base/Translate.h"
#include "modules/timing/MusicalPosition.h"
#include "modules/timing/SyncRecordCheck.h"
#include "platform/hosttime/HostTime.h"

#include <cmath>
#include <string>
#include <vector>

namespace taviro {
namespace {

std::vector<std::string> numeratorChoices()
{
    std::vector<std::string> out;
    for (int n = 1; n <= 64; ++n)
        out.push_back(std::to_string(n));
    return out;
}

int32_t choiceOf(Parameter* p, int32_t last)
{
    double v = 0.0;
    if (p)
        p->getValue(v);
    const int32_t i = saturatingCast<int32_t>(sanitized(v, 0.0));
    return i < 0 ? 0 : (i > last ? last : i);
}

}  // namespace

SyncCreator::SyncCreator()
{
    setTypeId("com.taviro.SyncCreator");
    assignName("Sync Creator");
    mutablePortCounts().sampleIn = 7;
    setFlags(ModletFlags::defaults | ModletFlags::syncSource);
    setOwner(this);
    auto* n = new Parameter(this, numeratorId, tr("Time signature numerator"), ParameterGUIKind::choice, true, 3.0,
                            0.0, 63.0, 1.0, "", 0, ParameterCurve::linear);
    n->addChoices(numeratorChoices());
    addParameter(n);
    auto* d = new Parameter(this, denominatorId, tr("Time signature denominator"), ParameterGUIKind::choice, true, 2.0,
                            0.0, 5.0, 1.0, "", 0, ParameterCurve::linear);
    d->addChoices({"1", "2", "4", "8", "16", "32"});
    addParameter(d);
    setMusicalTimePPQ(time_, 0.0);
}

SyncCreator::~SyncCreator()
{
    if (registeredSource_)
        if (ModletContext* c = getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager())
                m->removeSyncSource(this);
    clockRegistration_.detach();
}

void SyncCreator::nameChannels()
{
    static const char* const names[] = {"Playing Gate",  "Tempo in BPM", "Reset to 0 at trigger",
                                        "Offset in PPQ", "Looping Gate", "Cycle Start Pos in PPQ",
                                        "Cycle End Pos in PPQ"};
    for (size_t k = 0; k < inputChannels_.size() && k < 7; ++k)
        inputChannels_[k].name = tr(names[k]);
}

void SyncCreator::prepare()
{
    if (!registeredSource_)
        if (ModletContext* c = getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager()) {
                m->addSyncSource(this, this);
                registeredSource_ = true;
            }
    clockRegistration_.attach();
}

void SyncCreator::dspInfoChanged() { clockRegistration_.dspInfoChanged(); }

void SyncCreator::readRequestedMeter()
{
    requestedNumerator_.store(choiceOf(getParameter(numeratorId), 63) + 1, std::memory_order_relaxed);
    requestedDenominator_.store(static_cast<int32_t>(std::pow(2.0, choiceOf(getParameter(denominatorId), 5))),
                                std::memory_order_relaxed);
}

void SyncCreator::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == -1 || id == numeratorId || id == denominatorId)
        readRequestedMeter();
}

void SyncCreator::giveMeter(int32_t numerator, int32_t denominator)
{
    numerator_ = numerator;
    denominator_ = denominator;
    if (isValidMeter(numerator, denominator))
        reexpressMusicalTime(time_, numerator, denominator);
}

void SyncCreator::clockTick(uint64_t cycle, bool preBlock)
{
    if (preBlock || getProcessingMode() != ProcessingMode::processing)
        return;
    runCycle(cycle, true);
    step(getDSPInfo()->blockSize);
}

void SyncCreator::step(uint32_t n)
{
    const DSPInfo& d = *getDSPInfo();
    const int32_t wantN = requestedNumerator_.load(std::memory_order_relaxed);
    const int32_t wantD = requestedDenominator_.load(std::memory_order_relaxed);
    playing_ = true;
    looping_ = true;
    resetSeen_ = false;
    resetSamples_ = 0;
    if (sinceReset_ == 0.0)
        giveMeter(wantN, wantD);
    const double barLength = barLengthOf(numerator_, denominator_);
    if (n == 0)
        return;

    const float* play = sampleInput(playingGate);
    const float* tempo = sampleInput(tempoInput);
    const float* reset = sampleInput(resetTrigger);
    const float* offset = sampleInput(offsetInput);
    const float* loop = sampleInput(loopingGate);
    double tempoSum = 0.0, offsetSum = 0.0;
    int32_t firstReset = -1;
    for (uint32_t i = 0; i < n; ++i) {
        playing_ = playing_ && play[i] == 1.0f;
        looping_ = looping_ && loop[i] == 1.0f;
        if (reset[i] == 1.0f && firstReset < 0)
            firstReset = static_cast<int32_t>(i);
        tempoSum += tempo[i];
        offsetSum += offset[i];
    }
    // The reset's distance to the end of the block, counted from its first sample.
    resetSeen_ = firstReset >= 0;
    cycleStart_ = sanitized(static_cast<double>(sampleInput(cycleStartInput)[0]), 0.0);
    cycleEnd_ = sanitized(static_cast<double>(sampleInput(cycleEndInput)[0]), 0.0);
    const float meanTempo = static_cast<float>(tempoSum * (1.0 / n));
    tempo_ = (meanTempo > 0.05f && std::isfinite(meanTempo)) ? meanTempo : 120.0f;
    const double meanOffset = sanitized(offsetSum * (1.0 / n), 0.0);

    if (resetSeen_) {
        resetSamples_ = static_cast<int32_t>(n) - firstReset;
        sinceReset_ = 0.0;
        barStartSinceReset_ = 0.0;
        position_ = meanOffset;
        giveMeter(wantN, wantD);
        setMusicalTimePPQ(time_, 0.0);
        if (looping_ && cycleStart_ >= 0.0)
            setMusicalTimePPQ(time_, cycleStart_);
        return;
    }
    if (!playing_)
        return;
    sinceReset_ += n * (1.0 / 60.0) * (1.0 / d.sampleRate) * tempo_;
    position_ = sinceReset_ + meanOffset;
    if (position_ >= 0.0)
        setMusicalTimePPQ(time_, position_);
    if (looping_ && time_.ppqPosition > cycleEnd_) {
        const double w = time_.ppqPosition + cycleStart_ - cycleEnd_;
        if (w >= 0.0)
            setMusicalTimePPQ(time_, w);
        position_ = time_.ppqPosition;
        sinceReset_ = position_ - meanOffset;
        barStartSinceReset_ = std::trunc(cycleStart_ / barLength) * barLength;
    }
    if ((sinceReset_ - barStartSinceReset_) / barLength >= 1.0) {
        barStartSinceReset_ += barLength;
        if (wantN != numerator_ || wantD != denominator_)
            giveMeter(wantN, wantD);
    }
}

void SyncCreator::updateListeners()
{
    const DSPInfo* d = getDSPInfo();
    if (!d) {
        SyncSource::updateListeners();
        return;
    }
    SyncInfo& s = SyncSource::info_;
    s.barStartPos = time_.barStartPpq;
    s.playing = playing_ ? 1 : 0;
    s.ppqPos = position_;
    samplePos_ = resetSeen_ ? static_cast<double>(resetSamples_) : samplePos_ + d->blockSize;
    // A reset counts once: a frozen (muted) step does not repeat it.
    resetSeen_ = false;
    s.samplePos = samplePos_;
    s.samplesToNextClock = 0;
    s.tempo = tempo_;
    s.timeSigNumerator = numerator_;
    s.timeSigDenominator = denominator_;
    s.transportChanged = (playing_ != handedPlaying_ || looping_ != handedLooping_) ? 1 : 0;
    s.nanoSeconds = static_cast<double>(hostTimeNanos());
    s.cycleActive = looping_ ? 1 : 0;
    if (looping_) {
        s.cycleStartPos = cycleStart_;
        s.cycleEndPos = cycleEnd_;
        if (cycleStart_ != handedCycleStart_ || cycleEnd_ != handedCycleEnd_)
            s.transportChanged = 1;
        handedCycleStart_ = cycleStart_;
        handedCycleEnd_ = cycleEnd_;
    }
    checkSyncRecord(s, d->blockSize, uniqueName(), d->sampleRate);
    handedPlaying_ = playing_;
    handedLooping_ = looping_;
    SyncSource::updateListeners();
}

}  // namespace taviro
