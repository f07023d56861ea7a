#include "modules/midisequence/MIDIFileLooper.h"

#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/MIDIFile.h"
#include "media/MediaPool.h"
#include "modules/timing/SyncRecordCheck.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace taviro {
namespace {

double safeTempo(double t) { return std::isfinite(t) && t > 0.0 ? std::clamp(t, 1.0, 1000.0) : 120.0; }

// More passes than this through a very short loop in one block are not
// played: the output would only fill up.
constexpr int passLimit = 256;

}  // namespace

MIDIFileLooper::MIDIFileLooper(int outputs) : MIDINoteMonitor(16)
{
    char id[64];
    std::snprintf(id, sizeof id, "com.taviro.MIDIFileLooper_%d", outputs);
    setTypeId(id);
    assignName("MIDI File Looper");
    mutablePortCounts().midiOut = 1;
    setFlags(ModletFlags::defaults | ModletFlags::syncSource | ModletFlags::followsSync);

    const std::string none = tr(noneChoice);
    choice_ = new Parameter(this, fileChoice, tr("MIDI File"), none, ParameterGUIKind::choice, true, "",
                            ParameterCurve::linear);
    std::vector<std::string> choices{none};
    MediaPool* pool = MediaPool::getInstance();
    if (pool)
        for (const std::string& path : pool->getPaths(MediaFileKind::midi))
            choices.push_back(pool->getShortName(path));
    choice_->addChoices(choices);
    choice_->setAttribute(ParameterAttribute::isFilename, "1");
    choice_->setAttribute(ParameterAttribute::isMediaPoolMIDI, "1");
    addParameter(choice_);
    auto* shortcut = new Parameter(this, mediaPoolShortcut, tr("MediaPool Shortcut"),
                                   ParameterGUIKind::mediaPoolShortcut, false, 0.0, 0.0, 1.0, 0.01, "", 3,
                                   ParameterCurve::linear);
    shortcut->setAutomatable(true);
    addParameter(shortcut);
    addParameter(new Parameter(this, speed, tr("Speed"), ParameterGUIKind::slider, true, 1.0, 0.001, 32.0, 0.01, "x",
                               3, ParameterCurve::linear));
    addParameter(new Parameter(this, keepPosition, tr("Keep current PPQ position on file changes"), false,
                               ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    if (pool)
        pool->addUser(MediaFileKind::midi, this);
    events_.reserve(eventLimit);
    retired_.reserve(16);
}

MIDIFileLooper::~MIDIFileLooper()
{
    ModletContext* context = getContext();
    if (registeredIdle_ && context)
        context->removeNonGuiIdleListener(this);
    if (registeredSource_ && context)
        if (SyncSourceManager* m = context->getSyncSourceManager())
            m->removeSyncSource(this);
    MediaPool* pool = MediaPool::peekInstance();
    if (pool) {
        MutexLock lock(lock_);
        for (const std::string& path : retired_)
            pool->removeRef(path);
        if (current_)
            pool->removeRef(currentPath_);
        if (pending_)
            pool->removeRef(pendingPath_);
        pool->removeUser(MediaFileKind::midi, this);
    }
}

void MIDIFileLooper::prepare()
{
    ModletContext* context = getContext();
    if (context && !registeredIdle_) {
        context->addNonGuiIdleListener(this);
        registeredIdle_ = true;
    }
    setChainedSource(this);
    // Listed last: the blocks read the source from then on.
    if (SyncSourceManager* m = context ? context->getSyncSourceManager() : nullptr; m && !registeredSource_) {
        m->addSyncSource(this, this);
        registeredSource_ = true;
    }
}

void MIDIFileLooper::process()
{
    // An empty list when the step could not take the lock.
    if (lock_.tryLock()) {
        midiOutput(0).assign(events_.begin(), events_.end());
        lock_.unlock();
    }
}

void MIDIFileLooper::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    auto number = [&](int which) {
        double v = 0.0;
        if (Parameter* p = getParameter(which))
            p->getValue(v);
        return v;
    };
    if (id == speed && !getSyncSource())
        speed_.store(clampOr(number(speed), 0.001, 32.0, 1.0), std::memory_order_relaxed);
    if (id == keepPosition || id == -1)
        keepPosition_.store(number(keepPosition) != 0.0, std::memory_order_relaxed);
    if (id == -1)
        speed_.store(clampOr(number(speed), 0.001, 32.0, 1.0), std::memory_order_relaxed);
    if (id == fileChoice || id == -1) {
        // The pool is not for a real-time thread: the idle tick looks it up.
        if (Log::isRealtimeThread())
            selectPending_.store(true, std::memory_order_relaxed);
        else
            selectFile();
    }
}

void MIDIFileLooper::selectFile()
{
    std::string name;
    choice_->getValue(name);
    MIDIFile* file = nullptr;
    std::string path;
    MediaPool* pool = MediaPool::getInstance();
    if (pool && name != tr(noneChoice)) {
        path = pool->getPathForShortName(name);
        MediaFile* m = path.empty() ? nullptr : pool->getFile(path);
        if (m && m->getKind() == MediaFileKind::midi)
            file = static_cast<MIDIFile*>(m);
    }
    if (file && pool)
        pool->addRef(path);
    std::string released;
    {
        MutexLock lock(lock_);
        if (pending_)
            released = pendingPath_;
        pending_ = file;
        pendingPath_ = file ? path : std::string();
        changePending_ = true;
    }
    if (!released.empty() && pool)
        pool->removeRef(released);
}

void MIDIFileLooper::applyChangeNoLock()
{
    closeAllNotes(events_, 0);
    if (current_ && retired_.size() < retired_.capacity())
        retired_.push_back(currentPath_);  // the idle tick releases it
    current_ = pending_;
    currentPath_.swap(pendingPath_);
    pending_ = nullptr;
    pendingPath_.clear();
    barIndex_ = 0;
    tempo_ = 120.0;
    hasFile_.store(current_ != nullptr, std::memory_order_relaxed);
    changePending_ = false;
    if (keepPosition_.load(std::memory_order_relaxed)) {
        if (!current_)
            return;
        if (position_ >= current_->lengthInQuarters)
            position_ = 0.0;
    } else {
        position_ = 0.0;
        if (!current_)
            return;
    }
    if (!current_->tempoMap.empty())
        tempo_ = safeTempo(current_->tempoMap.begin()->second);
    LOG_I << "Initial file BPM: " << tempo_
          << " num changes in file: " << static_cast<unsigned long long>(current_->tempoMap.size());
}

void MIDIFileLooper::fileAdded(const std::string&, const std::string& shortName, int kind)
{
    if (kind == MediaFileKind::midi)
        choice_->addChoice(shortName);
}

void MIDIFileLooper::fileRemoved(const std::string&, const std::string& shortName, int kind)
{
    if (kind == MediaFileKind::midi)
        choice_->removeChoice(shortName);
}

void MIDIFileLooper::onNonGuiIdle()
{
    if (selectPending_.exchange(false, std::memory_order_relaxed))
        selectFile();
    std::vector<std::string> release;
    {
        MutexLock lock(lock_);
        release.assign(retired_.begin(), retired_.end());
        retired_.clear();
        // Not processed since the last tick: nothing else adopts the change.
        const uint64_t steps = steps_.load(std::memory_order_relaxed);
        if (changePending_ && steps == stepsAtLastIdle_) {
            events_.clear();
            applyChangeNoLock();
            release.assign(retired_.begin(), retired_.end());
            retired_.clear();
        }
        stepsAtLastIdle_ = steps;
    }
    if (MediaPool* pool = MediaPool::peekInstance())
        for (const std::string& path : release)
            pool->removeRef(path);
}

double MIDIFileLooper::tempoWithin(double from, double to, double tempo) const
{
    for (auto it = current_->tempoMap.lower_bound(from); it != current_->tempoMap.end() && it->first < to; ++it)
        tempo = safeTempo(it->second);
    return tempo;
}

void MIDIFileLooper::emitPass(double from, double to, double origin, int32_t base, double q, int32_t n)
{
    const Tmds_track& track = current_->mergedTrack;
    for (auto it = track.events.lower_bound(from); it != track.events.end() && it->first < to; ++it) {
        if (!it->second || events_.size() >= eventLimit)
            continue;
        MIDIEvent e;
        it->second->getMIDIBytes(&e.status, &e.data1, &e.data2);
        const int32_t at = saturatingCast<int32_t>((n - 1) * (it->first - origin) / q);
        e.sampleOffset = std::clamp(base + at, 0, std::max(n - 1, 0));
        events_.push_back(e);
    }
}

void MIDIFileLooper::step()
{
    steps_.fetch_add(1, std::memory_order_relaxed);
    const DSPInfo& d = *dspInfo_;
    const auto n = static_cast<int32_t>(d.blockSize);
    const double B = d.blockSeconds;
    SyncInfo& own = getInfo();
    if (!lock_.tryLock())
        return;
    events_.clear();
    slaved_ = getSyncSource() != nullptr;
    if (changePending_)
        applyChangeNoLock();
    if (slaved_ != previousSlaved_)
        LOG_I << "MIDIFileLooper slaving changed on: " << uniqueName();
    const SyncInfo* followed = slaved_ ? getSyncInfo() : nullptr;
    playing_ = followed ? static_cast<int8_t>(followed->playing) > 0 : true;

    const double length = current_ ? current_->lengthInQuarters : 0.0;
    if (current_ && playing_ && length > 0.0 && n > 0) {
        const double speedNow = speed_.load(std::memory_order_relaxed);
        const bool fromMap = !followed;
        double q;
        if (followed) {
            tempo_ = safeTempo(followed->tempo);
            q = tempo_ / 60.0 * B;
        } else {
            if (!slaved_ && previousSlaved_)
                tempo_ = current_->tempoMap.empty() ? 120.0 : safeTempo(current_->tempoMap.begin()->second);
            tempo_ = tempoWithin(position_, position_ + tempo_ / 60.0 * B * speedNow, tempo_);
            q = tempo_ / 60.0 * B * speedNow;
        }
        if (q > 0.0 && std::isfinite(q)) {
            position_ = wrapInto(position_, length);
            const double end = position_ + q;
            emitPass(position_, end, position_, 0, q, n);
            // Every pass the block reaches beyond the end of the file.
            double overflow = end - length;
            for (int pass = 1; overflow > 0.0 && pass <= passLimit; ++pass) {
                const double startOfPass = pass * length - position_;
                const auto base = saturatingCast<int32_t>(n * startOfPass / q);
                emitPass(0.0, std::min(overflow, length), 0.0, base, q, n);
                if (fromMap)
                    for (auto it = current_->tempoMap.begin(); it != current_->tempoMap.end() && it->first < overflow; ++it)
                        if (it->first >= 0.0)
                            tempo_ = safeTempo(it->second);
                overflow -= length;
            }
            // The passes follow each other in the block: already in offset order.
            for (const MIDIEvent& e : events_)
                trackEvent(e);

            if (wrapped_)
                barIndex_ = 0;
            double barStart = 0.0;
            int32_t numerator = 4, denominator = 4;
            const auto& bars = current_->bars;
            while (barIndex_ < bars.size()) {
                const MIDIBar& b = bars[barIndex_];
                if (b.start <= position_ && position_ < b.end) {
                    barStart = b.start;
                    numerator = b.numerator;
                    denominator = b.denominator;
                    break;
                }
                ++barIndex_;
            }
            wrapped_ = end > length;
            if (!slaved_) {
                own.tempo = speedNow * tempo_;
                own.playing = 1;
                own.ppqPos = position_;
                own.barStartPos = barStart;
                own.timeSigNumerator = numerator;
                own.timeSigDenominator = denominator;
                own.samplePos = ownSamples_;
                own.transportChanged = previousPlaying_ != playing_ ? 1 : 0;
                own.samplesToNextClock = 0;
                own.cycleStartPos = 0.0;
                own.cycleEndPos = 0.0;
                own.nanoSeconds = static_cast<double>(hostTimeNanos());
                ownSamples_ += n;
            }
            position_ = wrapInto(end, length);
        }
    } else if (!playing_ && previousPlaying_) {
        events_.clear();
        closeAllNotes(events_, 0);
        position_ = 0.0;
    }
    shownPosition_.store(position_, std::memory_order_relaxed);
    shownTempo_.store(tempo_, std::memory_order_relaxed);
    lock_.unlock();
    previousPlaying_ = playing_;
    previousSlaved_ = slaved_;
    checkSyncRecord(own, d.blockSize, uniqueName(), d.sampleRate);
}

void MIDIFileLooper::updateListeners()
{
    if (isEnabled() && dspInfo_)
        step();
    SyncSource::updateListeners();
}

}  // namespace taviro
