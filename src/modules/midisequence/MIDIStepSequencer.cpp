#include "modules/midisequence/MIDIStepSequencer.h"

#include "core/ParameterAdding.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/timing/SyncRecordCheck.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace taviro {
namespace {

// Wraps one block may make (patterns far shorter than a block); beyond
// them the block skips to where its end falls in the pattern.
constexpr int maxWrapsPerBlock = 1024;

double clampTempo(double t) { return std::isfinite(t) ? std::clamp(t, 0.001, 999.999) : 120.0; }

}  // namespace

MIDIStepSequencer::MIDIStepSequencer()
{
    setTypeId("com.taviro.MidiStepSequencer");
    assignName("Step Sequencer");
    mutablePortCounts().midiOut = 1;

    auto add = [this](Parameter* p) { return addOrTakeExisting(*this, p); };
    auto number = [&](int id, const char* name, double value, double min, double max, double step, int precision,
                      int guiKind) {
        return add(new Parameter(this, id, tr(name), guiKind, true, value, min, max, step, "",
                                 static_cast<uint16_t>(precision), ParameterCurve::linear));
    };
    bpmParam_ = number(bpm, "BPM", 120.0, 0.001, 999.999, 0.01, 3, ParameterGUIKind::slider);
    number(sequence, "Sequence", 1.0, 1.0, 64.0, 1.0, 0, ParameterGUIKind::slider);
    stepsParam_ = number(steps, "Steps", 32.0, 1.0, 32.0, 1.0, 0, ParameterGUIKind::slider);
    number(channel, "Channel", 1.0, 1.0, 16.0, 1.0, 0, ParameterGUIKind::slider);
    playlistModeParam_ =
        add(new Parameter(this, playlistMode, tr("Playlist Mode"), false, ParameterGUIKind::checkbox, false,
                          ParameterCurve::linear));
    playParam_ = add(new Parameter(this, play, tr("Play"), false, ParameterGUIKind::checkbox, true,
                                   ParameterCurve::linear));
    playParam_->setSaveable(false);
    const std::string word = tr("Sequence for Channel");
    char name[96];
    for (int c = 0; c < channelCount; ++c) {
        std::snprintf(name, sizeof name, "%s %d", word.c_str(), c + 1);
        Parameter* p = add(new Parameter(this, firstChannelSequence + c, name, ParameterGUIKind::noGUI, true, 1.0, 1.0,
                                         64.0, 1.0, "", 0, ParameterCurve::linear));
        p->setSaveable(false);
        seqsPlaying_[c].store(c, std::memory_order_relaxed);
    }
    setFlags((ModletFlags::defaults & ~ModletFlags::presets) | ModletFlags::syncSource | ModletFlags::followsSync);
    blockEvents_.reserve(128);
    pattern_.reserve(8192);
    for (int32_t& s : currentEventCopy_.sequence)
        s = silentSequence;
    currentEventCopy_.bpm = 120.0f;
    currentEventCopy_.numSteps = 32;
    sequences_.draft();
    playList_.draft();
    sequences_.publish();
    playList_.publish();
    // Taken once here, before any block: the blocks always have a table,
    // even when the first edit takes the published one back.
    sequences_.acquire();
    playList_.acquire();
}

MIDIStepSequencer::~MIDIStepSequencer()
{
    if (registered_)
        if (ModletContext* c = getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager())
                m->removeSyncSource(this);
}

// ---- edits ----

MIDIStepSequencer::EditBatch::EditBatch(MIDIStepSequencer& m) : m_(m), lock_(m.editLock_) { ++m_.batchDepth_; }

MIDIStepSequencer::EditBatch::~EditBatch()
{
    --m_.batchDepth_;
    m_.commitNoLock();
}

void MIDIStepSequencer::commitNoLock()
{
    if (batchDepth_ > 0)
        return;
    sequences_.publish();
    playList_.publish();
}

// ---- cells ----

int8_t MIDIStepSequencer::cell(int32_t s, int32_t t, int32_t n) const
{
    if (s < 0 || s > silentSequence || t < 0 || t >= stepCount || n < 0 || n >= noteCount)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    return sequences_.latest()->cells[cellIndex(s, t, n)];
}

void MIDIStepSequencer::recountRow(Sequences& q, int32_t s, int32_t n)
{
    uint8_t used = 0;
    for (int32_t t = 0; t < stepCount && !used; ++t)
        used = q.cells[cellIndex(s, t, n)] > 0;
    q.noteUsed[static_cast<size_t>(s) * noteCount + static_cast<size_t>(n)] = used;
}

void MIDIStepSequencer::setCell(int32_t s, int32_t t, int32_t n, int8_t value)
{
    if (s < 0 || s >= sequenceCount || t < 0 || t >= stepCount || n < 0 || n >= noteCount)
        return;
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    Sequences& q = sequences_.draft();
    q.cells[cellIndex(s, t, n)] = value;
    cellsBlank_ = false;
    recountRow(q, s, n);
    commitNoLock();
}

void MIDIStepSequencer::storeCells(const int8_t* from)
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    Sequences& q = sequences_.draft();
    std::memcpy(q.cells, from, storedCells);
    cellsBlank_ = false;
    // The silent sequence is not stored.
    recountRows(q, sequenceCount);
    for (int32_t n = 0; n < noteCount; ++n)
        recountRow(q, silentSequence, n);
    commitNoLock();
}

void MIDIStepSequencer::copyCells(char* to) const
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    std::memcpy(to, sequences_.latest()->cells, storedCells);
}

bool MIDIStepSequencer::isNoteUsed(int32_t s, int32_t n) const
{
    if (s < 0 || s > silentSequence || n < 0 || n >= noteCount)
        return false;
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    return sequences_.latest()->noteUsed[static_cast<size_t>(s) * noteCount + static_cast<size_t>(n)] != 0;
}

void MIDIStepSequencer::recountRows(Sequences& q, int32_t sequences)
{
    for (int32_t s = 0; s < sequences; ++s) {
        uint8_t used[noteCount] = {};
        for (int32_t t = 0; t < stepCount; ++t) {
            const int8_t* row = q.cells + cellIndex(s, t, 0);
            for (int32_t n = 0; n < noteCount; ++n)
                used[n] |= row[n] > 0 ? 1 : 0;
        }
        std::memcpy(q.noteUsed + static_cast<size_t>(s) * noteCount, used, noteCount);
    }
}

void MIDIStepSequencer::recountNoteUsed()
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    recountRows(sequences_.draft(), silentSequence + 1);
    commitNoLock();
}

int32_t MIDIStepSequencer::sequenceOfChannel(int32_t c) const
{
    return c >= 0 && c < channelCount ? seqsPlaying_[c].load(std::memory_order_relaxed) : 0;
}

void MIDIStepSequencer::setSequenceOfChannel(int32_t c, int32_t s)
{
    if (c >= 0 && c < channelCount)
        seqsPlaying_[c].store(std::clamp(s, 0, sequenceCount - 1), std::memory_order_relaxed);
}

// ---- playlist ----

PlayListEvent MIDIStepSequencer::freshEvent() const
{
    PlayListEvent e;
    for (int32_t& s : e.sequence)
        s = silentSequence;
    e.bpm = defaultBPM();
    e.numSteps = defaultNumSteps();
    return e;
}

PlayListEvent MIDIStepSequencer::sanitized(const PlayListEvent& in)
{
    PlayListEvent e = in;
    for (int32_t& s : e.sequence)
        s = std::clamp(s, 0, static_cast<int32_t>(silentSequence));
    e.bpm = static_cast<float>(clampTempo(e.bpm));
    e.numSteps = std::clamp(e.numSteps, 1, static_cast<int32_t>(stepCount));
    return e;
}

size_t MIDIStepSequencer::playListSize() const
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    return playList_.latest()->events.size();
}

void MIDIStepSequencer::resizePlayList(size_t count)
{
    count = std::clamp<size_t>(count, 1, playListCapacity);
    const PlayListEvent fresh = freshEvent();
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    PlayList& list = playList_.draft();
    list.events.resize(count, fresh);
    if (list.start >= count)
        list.start = 0;
    if (list.end >= count)
        list.end = static_cast<uint32_t>(count - 1);
    commitNoLock();
}

PlayListEvent MIDIStepSequencer::playListEvent(size_t index) const
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    const PlayList& list = *playList_.latest();
    return index < list.events.size() ? list.events[index] : freshEvent();
}

void MIDIStepSequencer::setPlayListEvent(size_t index, const PlayListEvent& event)
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    if (index >= playList_.latest()->events.size())
        return;
    playList_.draft().events[index] = sanitized(event);
    commitNoLock();
}

void MIDIStepSequencer::setPlayListRange(uint32_t startEvent, uint32_t endEvent)
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    PlayList& list = playList_.draft();
    list.start = startEvent;
    list.end = endEvent;
    commitNoLock();
}

uint32_t MIDIStepSequencer::playListStartEvent() const
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    return playList_.latest()->start;
}

uint32_t MIDIStepSequencer::playListEndEvent() const
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    return playList_.latest()->end;
}

void MIDIStepSequencer::setDefaults(float bpmValue, int32_t numSteps)
{
    defaultBPM_.store(static_cast<float>(clampTempo(bpmValue)), std::memory_order_relaxed);
    defaultNumSteps_.store(std::clamp(numSteps, 1, static_cast<int32_t>(stepCount)), std::memory_order_relaxed);
}

// ---- Modlet ----

void MIDIStepSequencer::prepare()
{
    {
        const PlayListEvent fresh = freshEvent();
        EditBatch batch(*this);
        // Cells as made are zero already; a layout load writes them right after.
        if (!cellsBlank_) {
            Sequences& q = sequences_.draft();
            std::fill(std::begin(q.cells), std::end(q.cells), int8_t{0});
            std::fill(std::begin(q.noteUsed), std::end(q.noteUsed), uint8_t{0});
            cellsBlank_ = true;
        }
        PlayList& list = playList_.draft();
        list.events.assign(16, fresh);
        if (list.start >= 16)
            list.start = 0;
        list.end = 15;
    }
    setChainedSource(this);
    // Listed last, set up: from the listing on each block steps the
    // sequencer (updateListeners).
    ModletContext* context = getContext();
    if (SyncSourceManager* m = context ? context->getSyncSourceManager() : nullptr) {
        m->addSyncSource(this, this);
        registered_ = true;
    }
}

void MIDIStepSequencer::start() { rewindPlayList_.store(true, std::memory_order_relaxed); }

void MIDIStepSequencer::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    auto numberOf = [](Parameter* q, double fallback) {
        double v = fallback;
        if (q)
            q->getValue(v);
        return finiteOr(v, fallback);
    };
    auto boolOf = [](Parameter* q) {
        bool v = false;
        if (q)
            q->getValue(v);
        return v;
    };
    if (id == -1 || id == bpm)
        bpm_.store(clampTempo(numberOf(bpmParam_, 120.0)), std::memory_order_relaxed);
    if (id == -1 || id == steps)
        steps_.store(std::clamp(saturatingCast<int32_t>(std::nearbyint(numberOf(stepsParam_, 32.0))), 1, 32),
                     std::memory_order_relaxed);
    if (id == -1 || id == playlistMode)
        playlistMode_.store(boolOf(playlistModeParam_), std::memory_order_relaxed);
    if (id == play && p) {
        const bool v = boolOf(p);
        startRequest_.store(v, std::memory_order_relaxed);
        stopRequest_.store(!v, std::memory_order_relaxed);
        playState_.store(v, std::memory_order_relaxed);
    }
    if (id >= firstChannelSequence && id < firstChannelSequence + channelCount && p &&
        !playlistMode_.load(std::memory_order_relaxed)) {
        const int32_t value = std::clamp(saturatingCast<int32_t>(std::nearbyint(numberOf(p, 1.0))), 1, 64);
        seqsPlaying_[id - firstChannelSequence].store(value - 1, std::memory_order_relaxed);
        if (std::nearbyint(numberOf(getParameter(channel), 1.0)) == id - 5)
            if (Parameter* shown = getParameter(sequence)) {
                setParameter(shown, static_cast<int>(value));
                fireParameterUpdate(shown, true);
            }
    }
}

void MIDIStepSequencer::process()
{
    std::vector<MIDIEvent>& out = midiOutput(0);
    out.assign(blockEvents_.begin(), blockEvents_.end());
}

// ---- playback ----

void MIDIStepSequencer::writeTimeSignature(int32_t n)
{
    if (n < 1 || n > stepCount)
        return;
    int32_t numerator = n;
    int32_t denominator = 32;
    while (numerator % 2 == 0 && denominator > 4) {
        numerator /= 2;
        denominator /= 2;
    }
    getInfo().timeSigNumerator = numerator;
    getInfo().timeSigDenominator = denominator;
    patternLength_ = static_cast<double>(numerator) / denominator * 4.0;
}

void MIDIStepSequencer::refreshEvent(int32_t index, PlayListEvent& copy, bool readRange)
{
    const PlayList* list = playList_.current();
    const size_t size = list ? list->events.size() : 0;
    if (size == 0)
        return;
    if (readRange) {
        rangeStart_ = list->start;
        rangeEnd_ = list->end;
    }
    if (index >= 0 && static_cast<size_t>(index) < size)
        copy = sanitized(list->events[static_cast<size_t>(index)]);
}

double MIDIStepSequencer::ownTempo()
{
    if (playlistMode_.load(std::memory_order_relaxed))
        return clampTempo(currentEventCopy_.bpm);
    return bpm_.load(std::memory_order_relaxed);
}

void MIDIStepSequencer::loadPattern(bool reset)
{
    pattern_.clear();
    // The range first, then the event the pattern starts with.
    PlayListEvent next = currentEventCopy_;
    refreshEvent(-1, next, true);
    if (reset || static_cast<uint32_t>(nextEvent_) > rangeEnd_ || static_cast<uint32_t>(nextEvent_) < rangeStart_)
        nextEvent_ = static_cast<int32_t>(std::min<uint32_t>(rangeStart_, playListCapacity - 1));
    refreshEvent(nextEvent_, next, false);

    const bool listMode = playlistMode_.load(std::memory_order_relaxed);
    currentNumSteps_ = listMode ? next.numSteps : steps_.load(std::memory_order_relaxed);
    patternPosition_ = 0.0;
    if (reset) {
        writeTimeSignature(currentNumSteps_);
        samplePosition_ = 0.0;
        patternStartPosition_ = 0.0;
    } else {
        stepsChanged_ = true;
        pendingNumSteps_ = currentNumSteps_;
        patternStartPosition_ += patternLength_;
    }
    getInfo().cycleActive = 0;

    // Note-offs lie one sample before the step that ends them.
    const double before = std::clamp(quarterNotesPerSample_, 1e-9, stepLength / 2.0);
    const Sequences& q = *sequences_.current();
    int32_t seq[16];
    uint8_t used[16][128];
    uint8_t usedCount[16];
    for (int32_t c = 0; c < channelCount; ++c) {
        seq[c] = std::clamp(listMode ? next.sequence[c] : seqsPlaying_[c].load(std::memory_order_relaxed), 0,
                            static_cast<int32_t>(silentSequence));
        usedCount[c] = 0;
        for (int32_t n = 0; n < noteCount; ++n)
            if (q.noteUsed[static_cast<size_t>(seq[c]) * noteCount + static_cast<size_t>(n)])
                used[c][usedCount[c]++] = static_cast<uint8_t>(n);
        std::fill(std::begin(walkSounding_[c]), std::end(walkSounding_[c]), false);
    }
    auto add = [this](double position, int32_t c, uint8_t note, uint8_t velocity) {
        PatternEvent pe;
        pe.position = position;
        pe.event.status = static_cast<uint8_t>(0x90 | c);
        pe.event.data1 = note;
        pe.event.data2 = velocity;
        pattern_.push_back(pe);
    };
    int8_t values[16][128];
    for (int32_t t = 0; t < currentNumSteps_; ++t) {
        const double p = t * stepLength;
        for (int32_t c = 0; c < channelCount; ++c)
            for (uint8_t k = 0; k < usedCount[c]; ++k)
                values[c][k] = q.cells[cellIndex(seq[c], t, used[c][k])];
        // Offs before ons: the offs lie just before the step.
        for (int32_t c = 0; c < channelCount; ++c)
            for (uint8_t k = 0; k < usedCount[c]; ++k)
                if (walkSounding_[c][used[c][k]] && values[c][k] >= 0)
                    add(p - before, c, used[c][k], 0);
        for (int32_t c = 0; c < channelCount; ++c)
            for (uint8_t k = 0; k < usedCount[c]; ++k) {
                const int8_t v = values[c][k];
                if (v > 0) {
                    add(p, c, used[c][k], static_cast<uint8_t>(v));
                    walkSounding_[c][used[c][k]] = true;
                } else if (v == 0) {
                    walkSounding_[c][used[c][k]] = false;
                }
            }
    }
    if (currentNumSteps_ > 0) {
        const double endPosition = currentNumSteps_ * stepLength - before;
        for (int32_t c = 0; c < channelCount; ++c)
            for (uint8_t k = 0; k < usedCount[c]; ++k)
                if (walkSounding_[c][used[c][k]])
                    add(endPosition, c, used[c][k], 0);
    }

    currentEvent_ = nextEvent_;
    currentEventCopy_ = next;
    ++nextEvent_;
    currentEventPublished_.store(currentEvent_, std::memory_order_relaxed);
}

void MIDIStepSequencer::emit(double from, double to, int32_t firstSample, int32_t lastSample, double span)
{
    auto it = std::lower_bound(pattern_.begin(), pattern_.end(), from,
                               [](const PatternEvent& e, double x) { return e.position < x; });
    const double samples = static_cast<double>(lastSample - firstSample);
    for (; it != pattern_.end() && it->position < to; ++it) {
        MIDIEvent e = it->event;
        const int32_t offset = firstSample + saturatingCast<int32_t>(std::trunc((it->position - from) / span * samples));
        e.sampleOffset = std::clamp(offset, firstSample, lastSample);
        blockEvents_.push_back(e);
        sounding_.trackEvent(e);
    }
}

void MIDIStepSequencer::closeSoundingNotes() { sounding_.closeAllNotes(blockEvents_, 0); }

void MIDIStepSequencer::requestStop()
{
    startRequest_.store(false, std::memory_order_relaxed);
    stopRequest_.store(true, std::memory_order_relaxed);
    playState_.store(false, std::memory_order_relaxed);
    setParameter(playParam_, false);
}

void MIDIStepSequencer::requestStart()
{
    startRequest_.store(true, std::memory_order_relaxed);
    stopRequest_.store(false, std::memory_order_relaxed);
    playState_.store(true, std::memory_order_relaxed);
    setParameter(playParam_, true);
}

void MIDIStepSequencer::computeBlock()
{
    const DSPInfo& d = *dspInfo_;
    const int32_t B = static_cast<int32_t>(d.blockSize);
    const double S = d.blockSeconds;
    SyncInfo& own = getInfo();
    blockEvents_.clear();
    // The newest finished tables, for the whole block.
    sequences_.acquire();
    playList_.acquire();

    const bool listMode = playlistMode_.load(std::memory_order_relaxed);
    slaved_ = getSyncSource() != nullptr;
    if (rewindPlayList_.exchange(false, std::memory_order_relaxed) && listMode && !slaved_) {
        PlayListEvent copy = currentEventCopy_;
        refreshEvent(-1, copy, true);
        nextEvent_ = currentEvent_ = static_cast<int32_t>(std::min<uint32_t>(rangeStart_, playListCapacity - 1));
    }
    if (listMode)
        refreshEvent(currentEvent_, currentEventCopy_, false);
    const SyncInfo* source = slaved_ ? getSyncInfo() : nullptr;

    if (stepsChanged_) {
        stepsChanged_ = false;
        writeTimeSignature(pendingNumSteps_);
    }
    if (slaved_ != wasSlaved_) {
        LOG_I << "MIDIStepSequencer slaving changed on:" << uniqueName();
        LOG_I << uniqueName() << (wasSlaved_ ? " Now free running" : " Now slaved");
        if (wasSlaved_)
            requestStop();
        if (!listMode) {
            setParameterActive(bpmParam_, !slaved_);
            setParameterActive(stepsParam_, !slaved_);
        }
        setParameterActive(playParam_, !slaved_);
    }
    if (slaved_ && source) {
        if (running_ && !source->playing)
            requestStop();
        else if (!running_ && source->playing)
            requestStart();
    }
    own.transportChanged = 0;

    const bool startNow = startRequest_.exchange(false, std::memory_order_relaxed);
    const bool stopNow = stopRequest_.exchange(false, std::memory_order_relaxed);
    if (running_ && stopNow) {
        running_ = false;
        if (!slaved_) {
            own.playing = 0;
            own.transportChanged = 1;
        }
        closeSoundingNotes();
        expectedSlavedStart_ = -1.0;
    }
    if (!running_ && startNow) {
        if (slaved_) {
            running_ = true;
            const double tempo = source && source->tempo > 0.0 ? clampTempo(source->tempo) : ownTempo();
            quarterNotesPerSample_ = tempo / 60.0 * S / B;
            loadPattern(true);
        } else {
            own.reset();
            own.playing = 1;
            own.transportChanged = 1;
            running_ = true;
            quarterNotesPerSample_ = ownTempo() / 60.0 * S / B;
            loadPattern(true);
        }
        expectedSlavedStart_ = -1.0;
    }

    if (running_) {
        // The block wraps at the bar line (the pattern's end) and at the
        // followed loop's end where that falls in the bar being played;
        // after a bar line the next bar plays from its start, after the
        // loop's end from the loop's start. The loop's ends are song
        // positions: they are placed on the grid of bars the source tells.
        double bar = patternLength_;
        bool loop = false;
        double loopStart = 0.0;   // in its bar
        double loopLength = 0.0;
        double loopEnd = 0.0;     // from the start of the bar being played
        bool usable = true;
        if (slaved_ && source) {
            const double n = source->timeSigNumerator, dd = source->timeSigDenominator;
            blockStartPosition_ = source->ppqPos - source->barStartPos;
            positionPublished_.store(blockStartPosition_, std::memory_order_relaxed);
            currentBPM_ = source->tempo;
            if (n >= 1 && dd >= 1)
                patternLength_ = n / dd * 4.0;
            bar = patternLength_;
            loopLength = source->cycleEndPos - source->cycleStartPos;
            loop = source->cycleActive && std::isfinite(loopLength) && loopLength > 0.0 &&
                   std::isfinite(source->cycleStartPos) && std::isfinite(source->barStartPos);
            if (loop) {
                loopEnd = source->cycleEndPos - source->barStartPos;
                loopStart = std::fmod(source->cycleStartPos - source->barStartPos, bar);
                if (loopStart < 0.0)
                    loopStart += bar;
                if (!(loopStart < bar))
                    loopStart = 0.0;
            }
            usable = std::isfinite(blockStartPosition_) && std::isfinite(currentBPM_) && currentBPM_ > 0.0 &&
                     std::isfinite(bar) && bar > 0.0;
        } else {
            currentBPM_ = ownTempo();
            // A pattern that ended before this block (shorter than a block)
            // wraps before anything is published.
            for (int k = 0; k < maxWrapsPerBlock && patternPosition_ >= patternLength_; ++k) {
                const double left = patternPosition_ - patternLength_;
                loadPattern(false);
                patternPosition_ = left;
            }
            if (patternPosition_ >= patternLength_ && patternLength_ > 0.0)
                patternPosition_ = std::fmod(patternPosition_, patternLength_);
            blockStartPosition_ = patternPosition_;
            positionPublished_.store(blockStartPosition_, std::memory_order_relaxed);
            bar = patternLength_;
            if (!slaved_) {
                own.samplePos = samplePosition_;
                own.tempo = currentBPM_;
                own.ppqPos = patternStartPosition_ + blockStartPosition_;
                own.barStartPos = patternStartPosition_;
                own.cycleStartPos = 0.0;
                own.cycleEndPos = 0.0;
                own.samplesToNextClock = 0;
                own.nanoSeconds = static_cast<double>(hostTimeNanos());
            }
        }
        const double Q = currentBPM_ / 60.0 * S;
        double e = blockStartPosition_;
        if (usable && Q > 0.0 && B > 0) {
            quarterNotesPerSample_ = Q / B;
            double s = blockStartPosition_;
            e = s + Q;
            if (slaved_ && source) {
                // A change the pattern already made (a loop back the host
                // tells a block late) cuts no note: only a position that
                // does not go on from the last block does.
                const double tolerance = std::max(1e-9, Q * 1e-3);
                if (expectedSlavedStart_ >= 0.0 ? std::fabs(s - expectedSlavedStart_) > tolerance
                                                : source->transportChanged != 0)
                    closeSoundingNotes();
            }
            int32_t first = 0;
            const int32_t last = B - 1;
            // Where the bar being played began to play (0, or the loop's
            // start after the loop's end).
            double from = 0.0;
            for (int wraps = 0;;) {
                // A loop that ended before this bar wraps nothing.
                const bool atLoopEnd = loop && loopEnd >= 0.0 && loopEnd <= bar;
                const double w = atLoopEnd ? loopEnd : bar;
                // The next bar: its start, and the loop's end from there.
                auto wrap = [&](int32_t at) {
                    // A note the loop's end cuts ends there.
                    if (atLoopEnd)
                        sounding_.closeAllNotes(blockEvents_, at);
                    loadPattern(false);
                    from = atLoopEnd ? loopStart : 0.0;
                    loopEnd = atLoopEnd ? loopStart + loopLength : loopEnd - bar;
                };
                auto skipToEnd = [&] {
                    e = w > from ? from + std::fmod(std::max(0.0, e - from), w - from) : from;
                };
                if (s >= w) {
                    if (wraps++ >= maxWrapsPerBlock) {
                        skipToEnd();
                        break;
                    }
                    wrap(first);
                    s = from + (s - w);
                    e = from + (e - w);
                    continue;
                }
                const double span = e - s;
                if (e <= w) {
                    emit(s, e, first, last, span);
                    break;
                }
                emit(s, w, first, last, span);
                const int32_t W = std::clamp(
                    first + saturatingCast<int32_t>(std::trunc((last - first + 1) * (w - s) / span)), first, last);
                if (wraps++ >= maxWrapsPerBlock) {
                    skipToEnd();
                    break;
                }
                wrap(W);
                const double overflow = e - w;
                s = from;
                e = from + overflow;
                first = W;
            }
            expectedSlavedStart_ = slaved_ && source ? e : -1.0;
        }
        if (!slaved_) {
            patternPosition_ = e;
            samplePosition_ += B;
        }
    }
    wasSlaved_ = slaved_;
    runningPublished_.store(running_, std::memory_order_relaxed);
    checkSyncRecord(own, d.blockSize, uniqueName(), d.sampleRate);
}

void MIDIStepSequencer::updateListeners()
{
    if (isEnabled() && dspInfo_)
        computeBlock();
    SyncSource::updateListeners();
}

}  // namespace taviro
