#include "modules/midisequence/MIDIFilePlayer.h"

#include "core/ParameterAdding.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/MIDIFile.h"
#include "media/MediaPool.h"
#include "modules/timing/SyncRecordCheck.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace taviro {
namespace {

constexpr double noRequest = std::numeric_limits<double>::quiet_NaN();

double clampTempo(double t) { return std::isfinite(t) && t > 0.0 ? std::clamp(t, 1.0, 1000.0) : 120.0; }

MIDIFile* midiFileAt(const std::string& path)
{
    MediaPool* pool = MediaPool::getInstance();
    MediaFile* m = pool ? pool->getFile(path) : nullptr;
    return m && m->getKind() == MediaFileKind::midi ? static_cast<MIDIFile*>(m) : nullptr;
}

std::string textOf(Parameter* p)
{
    std::string s;
    if (p)
        p->getValue(s);
    return s;
}

// Scoped flag of the playback step (its own changes of "Play" need no sync).
struct StepScope {
    explicit StepScope(bool& flag) : flag(flag) { flag = true; }
    ~StepScope() { flag = false; }
    bool& flag;
};

}  // namespace

MIDIFilePlayer::MIDIFilePlayer(int outputs)
    : outputs_(outputs <= 1 ? 1u : static_cast<uint32_t>(std::min(outputs, 64))),
      merged_(outputs_ == 1),
      seekRequest_(noRequest)
{
    char id[64];
    std::snprintf(id, sizeof id, "com.taviro.MIDIFilePlayer_%d", outputs);
    setTypeId(id);
    assignName("MIDI File Player");
    mutablePortCounts().midiOut = outputs_;
    setFlags((ModletFlags::defaults | ModletFlags::syncSource | ModletFlags::followsSync) & ~ModletFlags::randomize);

    auto add = [this](Parameter* p) { return addOrTakeExisting(*this, p); };
    params_[filePath] = add(new Parameter(this, filePath, tr("MIDI File"), "", ParameterGUIKind::fileSelector, false,
                                          "", ParameterCurve::linear));
    params_[filePath]->setSaveable(false);
    params_[play] = add(new Parameter(this, play, tr("Play"), false, ParameterGUIKind::toggleButton, true,
                                      ParameterCurve::linear));
    params_[play]->addChoices({tr("Start"), tr("Stop")});
    params_[play]->setStrictTrue(true);
    params_[speed] = add(new Parameter(this, speed, tr("Speed"), ParameterGUIKind::slider, true, 1.0, 0.001, 32.0, 0.01,
                                       tr("x"), 3, ParameterCurve::linear));
    params_[loopMode] = add(new Parameter(this, loopMode, tr("Loop Mode"), false, ParameterGUIKind::checkbox, true,
                                          ParameterCurve::linear));
    params_[home] =
        add(new Parameter(this, home, tr("Home"), false, ParameterGUIKind::noGUI, true, ParameterCurve::linear));
    params_[home]->setSaveable(false);
    params_[home]->setStrictTrue(true);
    const std::string none = tr(noneChoice);
    params_[fileChoice] = add(new Parameter(this, fileChoice, tr("MIDI File"), none, ParameterGUIKind::choice, true, "",
                                            ParameterCurve::linear));
    std::vector<std::string> choices{none};
    MediaPool* pool = MediaPool::getInstance();
    if (pool)
        for (const std::string& path : pool->getPaths(MediaFileKind::midi))
            choices.push_back(pool->getShortName(path));
    params_[fileChoice]->addChoices(choices);
    params_[fileChoice]->setAttribute(ParameterAttribute::isMediaPoolMIDI, "1");
    params_[fileChoice]->setAttribute(ParameterAttribute::isFilename, "1");
    params_[mediaPoolShortcut] = add(new Parameter(this, mediaPoolShortcut, tr("MediaPool Shortcut"),
                                                   ParameterGUIKind::mediaPoolShortcut, false, 0.0, 0.0, 1.0, 0.01, "",
                                                   3, ParameterCurve::linear));
    params_[mediaPoolShortcut]->setAutomatable(true);
    params_[followTransport] = add(new Parameter(this, followTransport, tr("Follow Sync Source transport state"), false,
                                                 ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    params_[resetAtEnd] = add(new Parameter(this, resetAtEnd, tr("Reset position to 0 after reaching end of file"),
                                            false, ParameterGUIKind::checkbox, true, ParameterCurve::linear));

    if (pool)
        pool->addUser(MediaFileKind::midi, this);
    pending_.resize(outputs_);
    for (auto& list : pending_)
        list.reserve(32);
    monitors_.reserve(outputs_);
    for (uint32_t i = 0; i < outputs_; ++i)
        monitors_.emplace_back(16);
}

MIDIFilePlayer::~MIDIFilePlayer()
{
    ModletContext* context = getContext();
    if (registeredSource_ && context)
        if (SyncSourceManager* m = context->getSyncSourceManager())
            m->removeSyncSource(this);
    if (registeredIdle_ && context)
        context->removeNonGuiIdleListener(this);
    {
        MutexLock lock(lock_);
        releaseFileNoLock();
    }
    if (MediaPool* pool = MediaPool::peekInstance())
        pool->removeUser(MediaFileKind::midi, this);
}

void MIDIFilePlayer::prepare()
{
    ModletContext* context = getContext();
    if (context && !registeredIdle_) {
        context->addNonGuiIdleListener(this);
        registeredIdle_ = true;
    }
    setChainedSource(this);
    // Listed last: the blocks read the source from then on.
    if (SyncSourceManager* m = context ? context->getSyncSourceManager() : nullptr) {
        m->addSyncSource(this, this);
        registeredSource_ = true;
    }
}

void MIDIFilePlayer::process()
{
    for (uint32_t o = 0; o < outputs_; ++o)
        midiOutput(o).assign(pending_[o].begin(), pending_[o].end());
}

// ---- files ----

void MIDIFilePlayer::releaseFileNoLock()
{
    if (file_ && !filePathHeld_.empty())
        if (MediaPool* pool = MediaPool::peekInstance())
            pool->removeRef(filePathHeld_);
    file_ = nullptr;
    filePathHeld_.clear();
    fileChosen_.store(false, std::memory_order_relaxed);
    fileLength_.store(0.0, std::memory_order_relaxed);
}

void MIDIFilePlayer::takeFileNoLock(MIDIFile* file)
{
    file_ = file;
    if (!file)
        return;
    filePathHeld_ = file->getPath();
    if (MediaPool* pool = MediaPool::getInstance())
        pool->addRef(filePathHeld_);
    if (!file->tempoMap.empty())
        tempo_ = clampTempo(file->tempoMap.begin()->second);
    LOG_I << "Initial file BPM: " << tempo_ << " num changes in file: " << static_cast<unsigned long long>(file->tempoMap.size());
    fileChosen_.store(true, std::memory_order_relaxed);
    fileLength_.store(file->lengthInQuarters, std::memory_order_relaxed);
}

void MIDIFilePlayer::chooseFileFromList()
{
    const std::string name = textOf(params_[fileChoice]);
    MIDIFile* result = nullptr;
    if (name != tr(noneChoice))
        if (MediaPool* pool = MediaPool::getInstance()) {
            const std::string path = pool->getPathForShortName(name);
            if (!path.empty())
                result = midiFileAt(path);
        }
    {
        MutexLock lock(lock_);
        if (result == file_)
            return;
    }
    playing_.store(false, std::memory_order_relaxed);
    {
        MutexLock lock(lock_);
        releaseFileNoLock();
        resetPending_ = false;
        takeFileNoLock(result);
        if (!getSyncSource())
            transportChangedRequest_.store(true, std::memory_order_relaxed);
    }
    seek(0.0);
}

void MIDIFilePlayer::setMIDIFile()
{
    std::string name = textOf(params_[filePath]);
    if (name.empty())
        name = textOf(params_[fileChoice]);
    if (!name.empty()) {
        LOG_I << "---loading new midi file:" << name << " ----";
        playing_.store(false, std::memory_order_relaxed);
        MutexLock lock(lock_);
        try {
            MediaPool* pool = MediaPool::getInstance();
            std::string path = pool ? pool->getPathForShortName(name) : std::string();
            if (path.empty())
                path = name;
            releaseFileNoLock();
            MIDIFile* file = midiFileAt(path);
            // The entry "None" names no file; a path from a layout reaches the
            // file system only through the check.
            if (!file && pool && name != tr(noneChoice)) {
                std::string resolved;
                if (checkExternalPath(path, PathScope::userFolders, "MIDI file", resolved)) {
                    file = midiFileAt(resolved);
                    if (!file) {
                        pool->load(resolved);
                        file = midiFileAt(resolved);
                    }
                }
            }
            if (file) {
                tempo_ = 120.0;
                takeFileNoLock(file);
                barIndex_ = 0;
                const std::string shortName = pool->getShortName(file->getPath());
                const std::vector<std::string>& choices = params_[fileChoice]->getChoices();
                auto it = std::find(choices.begin(), choices.end(), shortName);
                params_[fileChoice]->setValue(static_cast<int32_t>(it == choices.end() ? 0 : it - choices.begin()));
                position_.store(0.0, std::memory_order_relaxed);
                if (merged_ || file->numTracks <= outputs_) {
                    if (!getSyncSource())
                        transportChangedRequest_.store(true, std::memory_order_relaxed);
                } else {
                    const uint64_t tracks = file->numTracks;
                    playing_.store(false, std::memory_order_relaxed);
                    releaseFileNoLock();
                    if (!getSyncSource()) {
                        resetInfoRequest_.store(true, std::memory_order_relaxed);
                        transportChangedRequest_.store(true, std::memory_order_relaxed);
                    }
                    setParameter(params_[filePath], std::string());
                    ModletEventChunk e(ModletEvent::showError);
                    e.setText("MIDI file has " + std::to_string(tracks) +
                              " tracks and this modlet can only process the first " + std::to_string(outputs_) +
                              " channel(s). Please use the Merged tracks modlet");
                    postEvent(ModletEvent::showError, e);
                }
            }
        } catch (...) {
            ModletEventChunk e(ModletEvent::showError);
            e.setText("setMIDIFile unknown exception");
            postEvent(ModletEvent::showError, e);
            playing_.store(false, std::memory_order_relaxed);
            setParameter(params_[filePath], std::string());
            releaseFileNoLock();
        }
    }
    bool b = false;
    params_[play]->getValue(b);
    playing_.store(b, std::memory_order_relaxed);
    double v = 1.0;
    params_[speed]->getValue(v);
    speed_.store(std::clamp(finiteOr(v, 1.0), 0.001, 32.0), std::memory_order_relaxed);
    params_[loopMode]->getValue(b);
    loop_.store(b, std::memory_order_relaxed);
    params_[followTransport]->getValue(b);
    followTransport_.store(b, std::memory_order_relaxed);
    params_[resetAtEnd]->getValue(b);
    resetAtEnd_.store(b, std::memory_order_relaxed);
}

void MIDIFilePlayer::fileAdded(const std::string&, const std::string& shortName, int kind)
{
    if (kind == MediaFileKind::midi)
        params_[fileChoice]->addChoice(shortName);
}

void MIDIFilePlayer::fileRemoved(const std::string&, const std::string& shortName, int kind)
{
    if (kind == MediaFileKind::midi)
        params_[fileChoice]->removeChoice(shortName);
}

void MIDIFilePlayer::onNonGuiIdle()
{
    if (fileChoicePending_.exchange(false, std::memory_order_relaxed))
        chooseFileFromList();
}

// ---- control ----

void MIDIFilePlayer::syncWithStep()
{
    if (inStep_ || Log::isRealtimeThread())
        return;
    lock_.lock();
    lock_.unlock();
}

size_t MIDIFilePlayer::barIndexFor(const MIDIFile& file, double position)
{
    for (size_t i = 0; i < file.bars.size(); ++i)
        if (file.bars[i].start <= position && position < file.bars[i].end)
            return i;
    return file.bars.size();
}

void MIDIFilePlayer::moveTo(double quarterNotes)
{
    if (!std::isfinite(quarterNotes))
        return;
    if (Log::isRealtimeThread()) {
        seekRequest_.store(quarterNotes, std::memory_order_relaxed);
        return;
    }
    MutexLock lock(lock_);
    if (!file_)
        return;
    position_.store(quarterNotes, std::memory_order_relaxed);
    barIndex_ = barIndexFor(*file_, quarterNotes);
    resetPending_ = true;
}

void MIDIFilePlayer::seek(double fraction)
{
    if (getSyncSource())
        return;
    const bool was = playing_.exchange(false, std::memory_order_relaxed);
    moveTo(std::clamp(finiteOr(fraction, 0.0), 0.0, 1.0) * fileLength());
    if (was)
        playing_.store(true, std::memory_order_relaxed);
}

void MIDIFilePlayer::parameterChanged(int id, Parameter* p)
{
    Modlet::parameterChanged(id, p);
    auto boolOf = [p] {
        bool v = false;
        if (p)
            p->getValue(v);
        return v;
    };
    switch (id) {
    case -1:
        setMIDIFile();
        break;
    case play:
        playing_.store(boolOf(), std::memory_order_relaxed);
        syncWithStep();
        break;
    case speed: {
        double v = 1.0;
        if (p)
            p->getValue(v);
        speed_.store(std::clamp(finiteOr(v, 1.0), 0.001, 32.0), std::memory_order_relaxed);
        break;
    }
    case loopMode:
        loop_.store(boolOf(), std::memory_order_relaxed);
        break;
    case followTransport:
        followTransport_.store(boolOf(), std::memory_order_relaxed);
        break;
    case resetAtEnd:
        resetAtEnd_.store(boolOf(), std::memory_order_relaxed);
        break;
    case home:
        if (boolOf()) {
            seek(0.0);
            setParameter(p, false);
        }
        break;
    case fileChoice:
        // The pool is not for real-time threads: the next idle tick looks it up.
        if (Log::isRealtimeThread())
            fileChoicePending_.store(true, std::memory_order_relaxed);
        else
            chooseFileFromList();
        break;
    default:
        break;
    }
}

std::string MIDIFilePlayer::getInfoText()
{
    MutexLock lock(lock_);
    if (!file_)
        return "no info yet";
    const SyncInfo* followed = getSyncSource() ? getSyncInfo() : nullptr;
    const SyncInfo& shown = followed ? *followed : getInfo();
    const double tempo = followed ? tempo_ : tempo_ * speed_.load(std::memory_order_relaxed);
    char text[256];
    std::snprintf(text, sizeof text, "trks:%llu bpm:%.2f %d/%d ppq:%.2f/%.2f",
                  static_cast<unsigned long long>(file_->numTracks), tempo, shown.timeSigNumerator,
                  shown.timeSigDenominator, position(), file_->lengthInQuarters);
    return text;
}

void MIDIFilePlayer::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("midifile_seek");
    out.emplace_back("position_set");
}

bool MIDIFilePlayer::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "midifile_seek")
        help = "Seek to a specific normalized position in the MIDI file:\n[float]";
    else if (method == "position_set")
        help = "Seek to a specific position in PPQ or musical time :\n [float|string]";
    else
        return false;
    return true;
}

void MIDIFilePlayer::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    std::vector<std::string> parts;
    split(address, "/", parts);
    const std::string method = parts.empty() ? std::string() : parts.back();
    if (method == "midifile_seek") {
        if (!arguments.empty() && arguments[0].type == OSCArgument::floating)
            seek(static_cast<double>(arguments[0].floatValue));
        else
            refuseOSCMessage(address, "takes a position (a float), and the message carries none");
        return;
    }
    if (method == "position_set") {
        if (arguments.empty()) {
            refuseOSCMessage(address, "takes a position, and the message carries none");
            return;
        }
        if (!hasFile()) {
            refuseOSCMessage(address, "has no MIDI file to move in");
            return;
        }
        const OSCArgument& a = arguments[0];
        double to = -1.0;
        if (a.type == OSCArgument::string) {
            MusicalTime t;  // always read in 4/4
            if (parseMusicalTime(t, a.stringValue.c_str()))
                to = t.ppqPosition;
        } else if (a.type == OSCArgument::floating) {
            to = a.floatValue;
        } else {
            refuseOSCMessage(address, "takes a position as a text or a float, and the message carries neither");
            return;
        }
        if (to >= 0.0 && to < fileLength())
            moveTo(to);
        else
            refuseOSCMessage(address, "names no position inside the MIDI file");
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

// ---- playback step ----

void MIDIFilePlayer::clearPending()
{
    for (auto& list : pending_)
        list.clear();
}

void MIDIFilePlayer::closeAllNotes(int32_t offset)
{
    for (uint32_t o = 0; o < outputs_; ++o)
        monitors_[o].closeAllNotes(pending_[o], offset);
}

void MIDIFilePlayer::setPlayFromStep(bool on)
{
    setParameter(params_[play], on);
    fireParameterUpdate(params_[play], true);
}

double MIDIFilePlayer::tempoAt(double from, double to, double tempo) const
{
    if (!file_)
        return tempo;
    for (auto it = file_->tempoMap.lower_bound(from); it != file_->tempoMap.end() && it->first < to; ++it)
        tempo = clampTempo(it->second);
    return tempo;
}

void MIDIFilePlayer::emitTrack(const Tmds_track& track, uint32_t output, double from, double to, double origin,
                               int32_t base, double q, int32_t samples)
{
    std::vector<MIDIEvent>& list = pending_[output];
    for (auto it = track.events.lower_bound(from); it != track.events.end() && it->first < to; ++it) {
        if (!it->second)
            continue;
        MIDIEvent e;
        it->second->getMIDIBytes(&e.status, &e.data1, &e.data2);
        const double at = samples * (it->first - origin) / q;
        e.sampleOffset = std::clamp(base + saturatingCast<int32_t>(at), 0, samples);
        list.push_back(e);
        monitors_[output].trackEvent(e);
    }
}

void MIDIFilePlayer::emitWindow(double from, double to, double origin, int32_t base, double q, int32_t samples)
{
    if (!(to > from))
        return;
    if (merged_) {
        emitTrack(file_->mergedTrack, 0, from, to, origin, base, q, samples);
        return;
    }
    const uint64_t tracks = std::min<uint64_t>(file_->numTracks, outputs_);
    for (uint64_t i = 0; i < tracks; ++i) {
        auto it = file_->tracks.find(static_cast<int32_t>(i));
        if (it != file_->tracks.end())
            emitTrack(it->second, static_cast<uint32_t>(i), from, to, origin, base, q, samples);
    }
}

void MIDIFilePlayer::step()
{
    StepScope scope(inStep_);
    const DSPInfo& d = *dspInfo_;
    const double B = d.blockSeconds;
    const int32_t N = static_cast<int32_t>(d.blockSize);
    const int32_t samples = std::max(N - 1, 0);
    SyncInfo& own = getInfo();
    clearPending();

    slaved_ = getSyncSource() != nullptr;
    if (slaved_ != previousSlaved_) {
        LOG_I << "MIDIFilePlayer slaving changed on: " << uniqueName();
        setParameterActive(params_[loopMode], !slaved_);
        setParameter(params_[loopMode], false);
        loop_.store(false, std::memory_order_relaxed);
        LOG_I << (slaved_ ? "Now slaved" : "Now free running");
    }
    const SyncInfo* followed = slaved_ ? getSyncInfo() : nullptr;
    if (slaved_ && followTransport_.load(std::memory_order_relaxed)) {
        const bool was = playing_.load(std::memory_order_relaxed);
        const bool now = followed && followed->playing == 1;
        playing_.store(now, std::memory_order_relaxed);
        if (now != was)
            setPlayFromStep(now);
    }
    if (resetInfoRequest_.exchange(false, std::memory_order_relaxed) && !slaved_)
        own.reset();
    const bool forcedChange = transportChangedRequest_.exchange(false, std::memory_order_relaxed) && !slaved_;

    const bool playing = playing_.load(std::memory_order_relaxed);
    if (playing && fileChosen_.load(std::memory_order_relaxed)) {
        if (!lock_.tryLock())
            return;
        MIDIFile* f = file_;
        if (!f) {
            lock_.unlock();
            return;
        }
        const double seekTo = seekRequest_.exchange(noRequest, std::memory_order_relaxed);
        if (!std::isnan(seekTo)) {
            position_.store(seekTo, std::memory_order_relaxed);
            barIndex_ = barIndexFor(*f, seekTo);
            resetPending_ = true;
        }
        if (resetPending_) {
            clearPending();
            closeAllNotes(0);
            resetPending_ = false;
        }
        const double length = f->lengthInQuarters;
        double position = position_.load(std::memory_order_relaxed);
        double loopStart = 0.0, loopEnd = length;
        bool looping = loop_.load(std::memory_order_relaxed);
        bool cycleLoop = false;
        bool emitNow = true;
        double q = 0.0;
        const double speedNow = speed_.load(std::memory_order_relaxed);
        if (slaved_ && followed) {
            position = followed->ppqPos;
            tempo_ = clampTempo(followed->tempo);
            q = tempo_ / 60.0 * B;
            if (followed->cycleActive && followed->cycleEndPos > followed->cycleStartPos) {
                loopStart = followed->cycleStartPos;
                loopEnd = followed->cycleEndPos;
                looping = true;
                cycleLoop = true;
            }
            // A followed position that stands still plays nothing again; one
            // that jumped leaves no note sounding.
            if (expectedFollowed_ >= 0.0) {
                if (position == lastFollowedStart_)
                    emitNow = false;
                else if (std::fabs(position - expectedFollowed_) > std::max(1e-9, q * 1e-3))
                    closeAllNotes(0);
            }
        } else {
            const double q0 = B / 60.0 * tempo_ * speedNow;
            tempo_ = tempoAt(position, position + q0, tempo_);
            q = B / 60.0 * tempo_ * speedNow;
        }
        if (!(q > 0.0) || !std::isfinite(q) || !std::isfinite(position))
            emitNow = false;
        const double windowEnd = position + q;
        const bool wraps =
            looping && loopEnd > loopStart && position <= loopEnd && loopEnd < windowEnd && std::isfinite(loopEnd);
        double newEnd = windowEnd;
        if (emitNow) {
            // A followed cycle ends exactly at its end; the file's own loop
            // keeps the events at the file's end (its last note-offs).
            emitWindow(position, cycleLoop && wraps ? loopEnd : windowEnd, position, 0, q, samples);
            if (wraps) {
                const int32_t atEnd =
                    std::clamp(saturatingCast<int32_t>(samples * (loopEnd - position) / q), 0, samples);
                newEnd = loopStart + (windowEnd - loopEnd);
                if (cycleLoop)
                    closeAllNotes(atEnd);
                emitWindow(loopStart, std::min(newEnd, loopEnd), loopStart, atEnd, q, samples);
                if (!slaved_)
                    tempo_ = tempoAt(loopStart, newEnd, tempo_);
            }
        }

        if (wrapPending_)
            barIndex_ = 0;
        const MIDIBar* bar = nullptr;
        // A position that moved back (a followed source's jump) searches
        // again from the first bar.
        for (int pass = 0; pass < 2 && !bar; ++pass) {
            if (pass == 1)
                barIndex_ = 0;
            while (barIndex_ < f->bars.size()) {
                const MIDIBar& b = f->bars[barIndex_];
                if (b.start <= position && position < b.end) {
                    bar = &b;
                    break;
                }
                ++barIndex_;
            }
        }
        wrapPending_ = false;

        if (slaved_) {
            if (followed) {
                lastFollowedStart_ = position;
                expectedFollowed_ = wraps ? newEnd : windowEnd;
            }
        } else {
            const bool loop = loop_.load(std::memory_order_relaxed);
            own.tempo = speedNow * tempo_;
            own.playing = 1;
            own.ppqPos = position;
            if (loop && windowEnd > length)
                wrapPending_ = true;
            if (bar) {
                own.barStartPos = bar->start;
                own.timeSigNumerator = bar->numerator;
                own.timeSigDenominator = bar->denominator;
            } else if (loop && length > 0.0) {
                wrapPending_ = true;
            } else {
                position_.store(length, std::memory_order_relaxed);
                own.ppqPos = length;
                own.transportChanged = 1;
                own.playing = 0;
                clearPending();
                closeAllNotes(0);
                previousPlaying_ = false;
                const bool rewind = resetAtEnd_.load(std::memory_order_relaxed);
                if (rewind) {
                    position_.store(0.0, std::memory_order_relaxed);
                    barIndex_ = 0;
                }
                lock_.unlock();
                setPlayFromStep(false);
                endOfFile_.store(true, std::memory_order_relaxed);
                return;
            }
            own.samplePos = sampleCounter_;
            own.transportChanged = (previousPlaying_ != playing || forcedChange) ? 1 : 0;
            own.samplesToNextClock = 0;
            own.cycleStartPos = 0.0;
            own.cycleEndPos = 0.0;
            own.nanoSeconds = static_cast<double>(hostTimeNanos());
            if (wrapPending_ && length > 0.0) {
                position = std::fmod(std::max(0.0, windowEnd - length), length);
                sampleCounter_ = 0.0;
            } else {
                position = windowEnd;
                sampleCounter_ += N;
            }
            position_.store(position, std::memory_order_relaxed);
        }
        if (!playing_.load(std::memory_order_relaxed) && previousPlaying_) {
            clearPending();
            closeAllNotes(0);
        }
        previousPlaying_ = playing_.load(std::memory_order_relaxed);
        lock_.unlock();
    } else {
        bool closed = false;
        if (previousPlaying_ && !playing) {
            clearPending();
            closeAllNotes(0);
            closed = true;
        }
        if (!slaved_) {
            own.transportChanged = (closed || forcedChange) ? 1 : 0;
            own.playing = 0;
        }
        previousPlaying_ = playing;
        expectedFollowed_ = -1.0;
    }
    checkSyncRecord(own, d.blockSize, uniqueName(), d.sampleRate);
    previousSlaved_ = slaved_;
}

void MIDIFilePlayer::updateListeners()
{
    if (isEnabled() && dspInfo_)
        step();
    SyncSource::updateListeners();
}

}  // namespace taviro
