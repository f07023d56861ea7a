#include "modules/timing/SyncTransport.h"

#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "modules/timing/MusicalPosition.h"
#include "modules/timing/SyncRecordCheck.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace taviro {
namespace {

constexpr double noRequest = std::numeric_limits<double>::quiet_NaN();
constexpr double maxPoint = 999999.999;

double clampTempo(double t) { return std::isfinite(t) ? std::clamp(t, 0.001, 999.999) : 120.0; }

// A number read from a choice parameter, as an index within 0..last.
int32_t choiceIndex(Parameter* p, int32_t last)
{
    double v = 0.0;
    if (p)
        p->getValue(v);
    return std::clamp(saturatingCast<int32_t>(std::nearbyint(finiteOr(v, 0.0))), 0, last);
}

Parameter* makeBool(SyncTransport* owner, int id, const char* name, int guiKind, bool published)
{
    auto* p = new Parameter(owner, id, tr(name), false, guiKind, published, ParameterCurve::linear);
    if (!owner->addParameter(p)) {
        delete p;
        return owner->getParameter(id);
    }
    return p;
}

Parameter* makeNumber(SyncTransport* owner, int id, const char* name, int guiKind, bool published, double value,
                      double min, double max, double step, uint16_t precision)
{
    auto* p = new Parameter(owner, id, tr(name), guiKind, published, value, min, max, step, "", precision,
                            ParameterCurve::linear);
    if (!owner->addParameter(p)) {
        delete p;
        return owner->getParameter(id);
    }
    return p;
}

}  // namespace

SyncTransport::SyncTransport() : locateRequest_(noRequest), positionRequest_(noRequest)
{
    setTypeId("com.taviro.SyncTransport");
    assignName("Sync Transport");
    setFlags((ModletFlags::defaults | ModletFlags::syncSource) &
             ~(ModletFlags::processingMode | ModletFlags::randomize | ModletFlags::presets));
    setOwner(this);

    params_[play] = makeBool(this, play, "Play", ParameterGUIKind::toggleButton, true);
    params_[play]->addChoices({tr("Start"), tr("Stop")});
    params_[play]->setStrictTrue(true);
    params_[pause] = makeBool(this, pause, "Pause", ParameterGUIKind::toggleButton, true);
    params_[pause]->addChoices({tr("Pause"), tr("Restart")});
    params_[home] = makeBool(this, home, "Home", ParameterGUIKind::button, true);
    params_[rewind] = makeBool(this, rewind, "Rewind", ParameterGUIKind::button, true);
    params_[fastForward] = makeBool(this, fastForward, "FF", ParameterGUIKind::button, true);
    params_[end] = makeBool(this, end, "End", ParameterGUIKind::button, true);
    for (int id = play; id <= end; ++id)
        params_[id]->setSaveable(false);
    for (int id = home; id <= end; ++id)
        params_[id]->setStrictTrue(true);
    params_[bpm] = makeNumber(this, bpm, "BPM", ParameterGUIKind::slider, true, 120.0, 0.001, 999.999, 0.01, 3);
    params_[numerator] =
        makeNumber(this, numerator, "Time signature numerator", ParameterGUIKind::choice, true, 3.0, 0.0, 63.0, 1.0, 0);
    std::vector<std::string> numerators;
    for (int n = 1; n <= 64; ++n)
        numerators.push_back(std::to_string(n));
    params_[numerator]->addChoices(numerators);
    params_[denominator] = makeNumber(this, denominator, "Time signature denominator", ParameterGUIKind::choice, true,
                                      2.0, 0.0, 5.0, 1.0, 0);
    params_[denominator]->addChoices({"1", "2", "4", "8", "16", "32"});
    params_[loopMode] = makeBool(this, loopMode, "Loop Mode", ParameterGUIKind::checkbox, true);
    params_[loopMode]->setStrictTrue(true);
    params_[inPPQ] = makeNumber(this, inPPQ, "InPPQ", ParameterGUIKind::slider, true, 0.0, 0.0, maxPoint, 0.01, 3);
    params_[inPPQ]->setPublished(false);
    params_[outPPQ] = makeNumber(this, outPPQ, "OutPPQ", ParameterGUIKind::slider, true, 512.0, 0.0, maxPoint, 0.01, 3);
    params_[outPPQ]->setPublished(false);

    setMusicalTimePPQ(curr_, 0.0);
    setMusicalTimePPQ(in_, 0.0);
    setMusicalTimePPQ(out_, 512.0);
}

SyncTransport::~SyncTransport()
{
    if (registered_)
        if (ModletContext* c = getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager())
                m->removeSyncSource(this);
}

void SyncTransport::prepare()
{
    ModletContext* c = getContext();
    SyncSourceManager* m = c ? c->getSyncSourceManager() : nullptr;
    if (m) {
        m->addSyncSource(this, this);
        registered_ = true;
    }
}

void SyncTransport::readPendingMeter()
{
    const int32_t n = choiceIndex(params_[numerator], 63) + 1;
    const int32_t d = 1 << choiceIndex(params_[denominator], 5);
    pendingMeter_.store(packMeter(n, d), std::memory_order_relaxed);
}

void SyncTransport::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    auto boolOf = [](Parameter* q) {
        bool v = false;
        if (q)
            q->getValue(v);
        return v;
    };
    auto numberOf = [](Parameter* q, double fallback) {
        double v = fallback;
        if (q)
            q->getValue(v);
        return finiteOr(v, fallback);
    };
    switch (id) {
    case -1: {
        tempo_.store(clampTempo(numberOf(params_[bpm], 120.0)), std::memory_order_relaxed);
        readPendingMeter();
        loopFlag_.store(boolOf(params_[loopMode]), std::memory_order_relaxed);
        MutexLock lock(ioLock_);
        const int32_t pending = pendingMeter_.load(std::memory_order_relaxed);
        reexpressMusicalTime(in_, pending >> 8, pending & 0xFF);
        reexpressMusicalTime(out_, pending >> 8, pending & 0xFF);
        const double in = numberOf(params_[inPPQ], -1.0);
        const double out = numberOf(params_[outPPQ], -1.0);
        if (in >= 0.0)
            setMusicalTimePPQ(in_, std::min(in, maxPoint));
        if (out >= 0.0)
            setMusicalTimePPQ(out_, std::min(out, maxPoint));
        publishPointsNoLock();
        return;
    }
    case play:
        playFlag_.store(boolOf(p), std::memory_order_relaxed);
        break;
    case pause:
        pauseFlag_.store(boolOf(p), std::memory_order_relaxed);
        break;
    case home:
    case end:
        if (boolOf(p)) {
            locate(id == home ? inPosition() : outPosition());
            setParameter(p, false);
        }
        break;
    case rewind:
    case fastForward:
        if (boolOf(p)) {
            bumpBarBy(id == rewind ? -1.0 : 1.0);
            setParameter(p, false);
        }
        break;
    case bpm:
        tempo_.store(clampTempo(numberOf(p, 120.0)), std::memory_order_relaxed);
        break;
    case numerator:
    case denominator:
        // The audio thread applies it: at once while stopped, at the next
        // bar line while playing.
        readPendingMeter();
        break;
    case loopMode:
        loopFlag_.store(boolOf(p), std::memory_order_relaxed);
        break;
    case inPPQ:
    case outPPQ: {
        double position = 0.0;
        const std::string text = doubleToString(numberOf(p, 0.0));
        if (id == inPPQ)
            setIn("", text, position, false);
        else
            setOut("", text, position, false);
        break;
    }
    default:
        break;
    }
}

void SyncTransport::bumpBarBy(double sign)
{
    const int32_t meter = currentMeter_.load(std::memory_order_relaxed);
    const double bar = barLengthOf(meter >> 8, meter & 0xFF);
    if (sign < 0.0 && position() - bar < 0.0)
        return;
    // While playing the next block makes the move; while stopped moves add up.
    if (playing_.load(std::memory_order_relaxed))
        shiftRequest_.store(sign * bar, std::memory_order_relaxed);
    else
        shiftRequest_.fetch_add(sign * bar, std::memory_order_relaxed);
}

void SyncTransport::locate(double x)
{
    if (std::isnan(x))
        return;
    locateRequest_.store(std::min(x, maxPoint), std::memory_order_relaxed);
}

void SyncTransport::reexpressPointsNoLock()
{
    const int32_t meter = currentMeter_.load(std::memory_order_relaxed);
    const int32_t n = meter >> 8, d = meter & 0xFF;
    if (isValidMeter(n, d) && (in_.numerator != n || in_.denominator != d)) {
        reexpressMusicalTime(in_, n, d);
        reexpressMusicalTime(out_, n, d);
    }
}

void SyncTransport::publishPointsNoLock()
{
    inPosition_.store(in_.ppqPosition, std::memory_order_relaxed);
    outPosition_.store(out_.ppqPosition, std::memory_order_relaxed);
    inOutChanged_.store(true, std::memory_order_relaxed);
}

std::string SyncTransport::setIn(const std::string& musicalTime, const std::string& quarterNotes, double& inPosition,
                                 bool musical)
{
    MutexLock lock(ioLock_);
    reexpressPointsNoLock();
    if (musical) {
        MusicalTime t = in_;
        if (parseMusicalTime(t, musicalTime.c_str()) && t.ppqPosition >= 0.0 && t.ppqPosition <= maxPoint)
            in_ = t;
        else
            LOG_E << "SyncTransport::setIn invalid music time:" << musicalTime;
    } else {
        double v = 0.0;
        if (!TStringToDouble(quarterNotes, v) || !std::isfinite(v))
            LOG_E << "SyncTransport::setIn invalid ppq time *" << quarterNotes << "*";
        else if (v < 0.0)
            LOG_E << "SyncTransport::setIn invalid ppq time:" << v;
        else
            setMusicalTimePPQ(in_, std::min(v, maxPoint));
    }
    inPosition = in_.ppqPosition;
    setParameter(params_[inPPQ], inPosition);
    if (inPosition > out_.ppqPosition) {
        setMusicalTimePPQ(out_, std::min(inPosition + 1.0, maxPoint));
        setParameter(params_[outPPQ], out_.ppqPosition);
        fireParameterUpdate(params_[outPPQ], true);
    }
    publishPointsNoLock();
    return in_.text;
}

std::string SyncTransport::setOut(const std::string& musicalTime, const std::string& quarterNotes,
                                  double& outPosition, bool musical)
{
    MutexLock lock(ioLock_);
    reexpressPointsNoLock();
    if (musical) {
        MusicalTime t = out_;
        if (parseMusicalTime(t, musicalTime.c_str()) && t.ppqPosition >= 0.0 && t.ppqPosition <= maxPoint)
            out_ = t;
        else
            LOG_E << "SyncTransport::setOut invalid music time:" << musicalTime;
    } else {
        double v = 0.0;
        if (!TStringToDouble(quarterNotes, v) || !std::isfinite(v))
            LOG_E << "SyncTransport::setOut invalid ppq time *" << quarterNotes << "*";
        else if (v < 0.0)
            LOG_E << "SyncTransport::setOut invalid ppq time:" << v;
        else
            setMusicalTimePPQ(out_, std::min(v, maxPoint));
    }
    outPosition = out_.ppqPosition;
    setParameter(params_[outPPQ], static_cast<double>(static_cast<float>(outPosition)));
    if (outPosition < in_.ppqPosition) {
        setMusicalTimePPQ(in_, std::max(0.0, outPosition - 1.0));
        setParameter(params_[inPPQ], in_.ppqPosition);
        fireParameterUpdate(params_[inPPQ], true);
    }
    publishPointsNoLock();
    return out_.text;
}

std::string SyncTransport::inText()
{
    MutexLock lock(ioLock_);
    reexpressPointsNoLock();
    return in_.text;
}

std::string SyncTransport::outText()
{
    MutexLock lock(ioLock_);
    reexpressPointsNoLock();
    return out_.text;
}

MusicalTime SyncTransport::positionTime() const
{
    MusicalTime t;
    const int32_t meter = currentMeter_.load(std::memory_order_relaxed);
    t.numerator = meter >> 8;
    t.denominator = meter & 0xFF;
    t.bar = published_[0].load(std::memory_order_relaxed);
    t.beat = published_[1].load(std::memory_order_relaxed);
    t.tick = published_[2].load(std::memory_order_relaxed);
    t.ppqPosition = position();
    std::snprintf(t.text, sizeof t.text, "%d.%02d.%03d", t.bar, t.beat, t.tick);
    return t;
}

void SyncTransport::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("in_set");
    out.emplace_back("out_set");
    out.emplace_back("position_set");
}

bool SyncTransport::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "in_set") {
        help = "Set the in point:\n ppq in float or musical time as string [float|string]";
    } else if (method == "out_set") {
        help = "Set the out point:\n ppq in float or musical time as string [float|string]";
    } else if (method == "position_set") {
        help = "Set the current position:\n in float or musical time as string [float|string]";
    } else {
        return false;
    }
    return true;
}

void SyncTransport::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    const std::string method = parts.empty() ? std::string() : parts.back();
    const bool in = method == "in_set";
    if (in || method == "out_set") {
        if (arguments.empty()) {
            refuseOSCMessage(address, "takes a position, and the message carries none");
            return;
        }
        const OSCArgument& a = arguments[0];
        double position = 0.0;
        if (a.type == OSCArgument::string) {
            in ? setIn(a.stringValue, "", position, true) : setOut(a.stringValue, "", position, true);
        } else if (a.type == OSCArgument::floating) {
            const std::string text = doubleToString(static_cast<double>(a.floatValue));
            in ? setIn("", text, position, false) : setOut("", text, position, false);
        } else {
            refuseOSCMessage(address, "takes a position as a text or a float, and the message carries neither");
            return;
        }
        fireParameterUpdate(params_[in ? inPPQ : outPPQ], false);
        inOutChanged_.store(true, std::memory_order_relaxed);
        return;
    }
    if (method == "position_set") {
        if (arguments.empty()) {
            refuseOSCMessage(address, "takes a position, and the message carries none");
            return;
        }
        const OSCArgument& a = arguments[0];
        double target = -1.0;  // none read
        if (a.type == OSCArgument::string) {
            MusicalTime t;
            const int32_t meter = currentMeter_.load(std::memory_order_relaxed);
            t.numerator = meter >> 8;
            t.denominator = meter & 0xFF;
            if (parseMusicalTime(t, a.stringValue.c_str()) && t.ppqPosition >= 0.0)
                target = std::min(t.ppqPosition, maxPoint);
        } else if (a.type == OSCArgument::floating && std::isfinite(a.floatValue) && a.floatValue >= 0.0f) {
            target = std::min(static_cast<double>(a.floatValue), maxPoint);
        }
        if (target < 0.0) {
            refuseOSCMessage(address, "takes a position from the start on, as a text or a float, and the message "
                                      "carries none");
            return;
        }
        positionRequest_.store(target, std::memory_order_relaxed);
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

void SyncTransport::applyMeter(int32_t packed)
{
    meterN_ = packed >> 8;
    meterD_ = packed & 0xFF;
    if (isValidMeter(meterN_, meterD_))
        reexpressMusicalTime(curr_, meterN_, meterD_);
    currentMeter_.store(packed, std::memory_order_relaxed);
    inOutChanged_.store(true, std::memory_order_relaxed);
}

void SyncTransport::takeRequests()
{
    const bool wasPlaying = playing_.load(std::memory_order_relaxed);
    const double locateTo = locateRequest_.exchange(noRequest, std::memory_order_relaxed);
    if (!std::isnan(locateTo)) {
        pendingLocate_ = locateTo;
        if (!wasPlaying && locateTo >= 0.0) {
            setMusicalTimePPQ(curr_, locateTo);
            positionChanged_ = true;
        }
    }
    const double shift = shiftRequest_.exchange(0.0, std::memory_order_relaxed);
    if (shift != 0.0 && std::isfinite(shift)) {
        if (wasPlaying) {
            pendingShift_ = shift;
        } else if (curr_.ppqPosition + shift >= 0.0) {
            setMusicalTimePPQ(curr_, curr_.ppqPosition + shift);
            positionChanged_ = true;
        }
    }
    // Immediate also while playing; the sample position stays.
    const double moveTo = positionRequest_.exchange(noRequest, std::memory_order_relaxed);
    if (!std::isnan(moveTo)) {
        if (moveTo >= 0.0)
            setMusicalTimePPQ(curr_, moveTo);
        positionChanged_ = true;
    }
}

void SyncTransport::updateListeners()
{
    if (!isEnabled() || !dspInfo_) {
        SyncSource::updateListeners();
        return;
    }
    const DSPInfo& d = *dspInfo_;
    takeRequests();
    const double tempo = tempo_.load(std::memory_order_relaxed);
    const int32_t pending = pendingMeter_.load(std::memory_order_relaxed);

    // A new meter starts at a bar line.
    if (meterCheckDue_) {
        if (pending != packMeter(meterN_, meterD_))
            applyMeter(pending);
        meterCheckDue_ = false;
    }
    const double advance = d.blockSeconds / 60.0 * tempo;
    const double normSig = barLengthOf(meterN_, meterD_);
    const bool playing = playFlag_.load(std::memory_order_relaxed) && !pauseFlag_.load(std::memory_order_relaxed);
    const bool loop = loopFlag_.load(std::memory_order_relaxed);
    const double in = inPosition_.load(std::memory_order_relaxed);
    const double out = outPosition_.load(std::memory_order_relaxed);

    if (playing) {
        if (pendingLocate_ != -1.0) {
            if (pendingLocate_ >= 0.0)
                setMusicalTimePPQ(curr_, pendingLocate_);
            pendingLocate_ = -1.0;
            samplePos_ = curr_.ppqPosition * d.sampleRate * 60.0 / tempo;
            positionChanged_ = true;
        } else if (pendingShift_ != 0.0) {
            const double target = curr_.ppqPosition + pendingShift_;
            if (target >= 0.0)
                setMusicalTimePPQ(curr_, target);
            pendingShift_ = 0.0;
            samplePos_ = curr_.ppqPosition * d.sampleRate * 60.0 / tempo;
            positionChanged_ = true;
        } else {
            const double f = curr_.ppqPosition + advance;
            if (f >= 0.0) {
                if (positionChanged_)
                    setMusicalTimePPQ(curr_, f);
                else
                    setMusicalTimeFromBarStart(curr_, f, barStart_);
            }
            samplePos_ += d.blockSize;
            if (loop) {
                if (curr_.ppqPosition < in) {
                    if (in >= 0.0)
                        setMusicalTimePPQ(curr_, in);
                    barStart_ = curr_.barStartPpq;
                }
                if (curr_.ppqPosition > out) {
                    const double target = curr_.ppqPosition + in - out;
                    if (target >= 0.0)
                        setMusicalTimePPQ(curr_, target);
                    barStart_ = curr_.barStartPpq;
                }
            }
        }
    } else if (pending != packMeter(meterN_, meterD_)) {
        applyMeter(pending);
    }

    // The bar line in the coming block starts a new bar there.
    const double next = curr_.barStartPpq + normSig;
    if (curr_.ppqPosition + advance >= next) {
        meterCheckDue_ = true;
        barStart_ = next;
    }
    const bool pastBar = curr_.ppqPosition > next;
    const bool barAfterPosition = curr_.barStartPpq > curr_.ppqPosition;
    if (pastBar && !loggedPastBar_)
        LOG_E << "SyncTransport: _curr->getPPQ() > _curr->getPPQLastBar()+normSig - investigate!!";
    if (barAfterPosition && !loggedBarAfterPosition_)
        LOG_E << "SyncTransport: barStartPos > ppqPos - investigate!!";
    loggedPastBar_ = pastBar;
    loggedBarAfterPosition_ = barAfterPosition;

    SyncInfo& s = getInfo();
    s.ppqPos = curr_.ppqPosition;
    s.barStartPos = curr_.barStartPpq;
    s.playing = playing ? 1 : 0;
    s.samplePos = samplePos_;
    if (loop) {
        s.cycleStartPos = in;
        s.cycleEndPos = out;
        s.cycleActive = 1;
        if (in != lastCycleStart_ || out != lastCycleEnd_) {
            positionChanged_ = true;
            lastCycleStart_ = in;
            lastCycleEnd_ = out;
        }
    } else {
        s.cycleActive = 0;
        s.cycleStartPos = 0.0;
        s.cycleEndPos = 0.0;
    }
    s.samplesToNextClock = 0;
    s.tempo = tempo;
    s.timeSigNumerator = meterN_;
    s.timeSigDenominator = meterD_;
    s.transportChanged = (playing != previousPlaying_ || positionChanged_ || loop != previousLoop_) ? 1 : 0;
    s.nanoSeconds = static_cast<double>(hostTimeNanos());
    checkSyncRecord(s, d.blockSize, uniqueName(), d.sampleRate);

    previousPlaying_ = playing;
    previousLoop_ = loop;
    if (positionChanged_)
        barStart_ = curr_.barStartPpq;
    positionChanged_ = false;

    playing_.store(playing, std::memory_order_relaxed);
    currentPosition_.store(curr_.ppqPosition, std::memory_order_relaxed);
    published_[0].store(curr_.bar, std::memory_order_relaxed);
    published_[1].store(curr_.beat, std::memory_order_relaxed);
    published_[2].store(curr_.tick, std::memory_order_relaxed);
    SyncSource::updateListeners();
}

}  // namespace taviro
