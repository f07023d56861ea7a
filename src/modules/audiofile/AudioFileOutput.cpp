#include "modules/audiofile/AudioFileOutput.h"

#include "core/ParameterAdding.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/MediaPaths.h"
#include "media/StreamedAudioFileWrite.h"
#include "media/TakeNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

namespace taviro {
namespace {

constexpr const char* setFilenameCommand = "AFR_setFilename";
// A Recording change made on a real-time thread, carried out on the GUI thread.
constexpr const char* recordingCommand = "AFR_recording";
// How long a new recorder waits for the file of one that went (its last
// writes and its close on the disk thread).
constexpr int closingWaitMs = 5000;
// A failed write seen by the idle, told on the GUI thread.
constexpr const char* writeFailedCommand = "AFR_writeFailed";

std::string lowerExtension(const std::string& path)
{
    std::string stem, extension;
    if (!splitPathExtension(path, stem, extension))
        return {};
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

int formatCodeFor(const std::string& extension)
{
    if (extension == "aif" || extension == "aiff")
        return 1;
    if (extension == "flac")
        return 2;
    if (extension == "w64")
        return 3;
    return 0;
}

int configInt(const char* key, int fallback)
{
    int v = fallback;
    readConfigInt(key, v);
    return v;
}

}  // namespace

AudioFileOutput::AudioFileOutput(int channels, bool split)
    : channels_(static_cast<uint32_t>(std::clamp(channels, 1, maxChannels))), split_(split)
{
    char id[64];
    std::snprintf(id, sizeof id, "com.taviro.AudioFileOutput_%d", static_cast<int>(channels_));
    setTypeId(id);
    assignName("Audio File Recorder");
    mutablePortCounts().sampleIn = channels_;
    setFlag(ModletFlags::randomize, false);

    auto add = [this](Parameter* p) { return addOrTakeExisting(*this, p); };
    Parameter* depth = add(new Parameter(this, bitDepth, tr("Bit depth"), ParameterGUIKind::choice, true, 0.0, 0.0, 2.0,
                                         1.0, "", 0, ParameterCurve::linear));
    depth->addChoices({tr("16 bits"), tr("24 bits"), tr("32 bits float")});
    params_[bitDepth] = depth;

    Parameter* name = add(new Parameter(this, file, tr("File"), std::string(), ParameterGUIKind::fileSelector, false, "",
                                        ParameterCurve::linear));
    name->setAutomatable(true);
    name->setSaveable(false);
    name->setAttribute(ParameterAttribute::fileOperation, "save");
    name->setAttribute(ParameterAttribute::fileType, "audio");
    name->setAttribute(ParameterAttribute::isDisabled, "1");
    name->setAttribute(ParameterAttribute::isMutableSaveable, "1");
    params_[file] = name;

    Parameter* rec = add(
        new Parameter(this, recording, tr("Recording"), false, ParameterGUIKind::toggleButton, true, ParameterCurve::linear));
    rec->addChoices({tr("Start"), tr("Stop")});
    rec->setActive(false);
    rec->setSaveable(false);
    rec->setStrictTrue(true);
    params_[recording] = rec;

    params_[newFilePerRecord] = add(new Parameter(this, newFilePerRecord, tr("Create new files for each record"), false,
                                                  ParameterGUIKind::checkbox, true, ParameterCurve::linear));

    auto label = [&](Param pid, const char* text, bool disabled) {
        Parameter* p =
            add(new Parameter(this, pid, tr(text), std::string(), ParameterGUIKind::label, false, "", ParameterCurve::linear));
        p->setAutomatable(true);
        p->setSaveable(false);
        if (disabled)
            p->setAttribute(ParameterAttribute::isDisabled, "1");
        params_[pid] = p;
    };
    label(currentTake, "Current take", false);
    label(elapsedTime, "Elapsed time", true);
    label(sizeOnDisk, "Size on disk", true);

    params_[multipleFiles] = add(new Parameter(this, multipleFiles, tr("Create multiple files"), false,
                                               ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    std::vector<std::string> perFile{tr("mono")};
    if (channels_ % 2 == 0)
        perFile.push_back(tr("stereo"));
    Parameter* per = add(new Parameter(this, channelsPerFile, tr("Channels per file"), ParameterGUIKind::choice, true, 0.0,
                                       0.0, static_cast<double>(perFile.size() - 1), 1.0, "", 0, ParameterCurve::linear));
    per->addChoices(perFile);
    params_[channelsPerFile] = per;

    params_[neverOverwrite] = add(new Parameter(this, neverOverwrite, tr("Never overwrite files"), false,
                                                ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    params_[saveFilename] = add(new Parameter(this, saveFilename, tr("Save filename"), false, ParameterGUIKind::checkbox,
                                              true, ParameterCurve::linear));
    params_[neverAppend] = add(new Parameter(this, neverAppend, tr("Never append to files"), false,
                                             ParameterGUIKind::checkbox, true, ParameterCurve::linear));
}

AudioFileOutput::~AudioFileOutput()
{
    if (idleRegistered_)
        if (ModletContext* c = getContext())
            c->removeNonGuiIdleListener(this);
    clockRegistration_.detach();
    {
        MutexLock lock(lock_);
        closeAllNoLock();
        slots_.clear();
    }
    // A take that failed just before its recorder went is told in the log
    // (a write that fails later, its writer tells).
    std::shared_ptr<WriteFailureReport> report;
    {
        MutexLock lock(shownLock_);
        report = failureReport_;
    }
    if (report && report->ready() && !failureTold_)
        logWriteFailure(*report);
}

// ---- set-up ----

void AudioFileOutput::prepare()
{
    rebuildSlots();
    clockRegistration_.attach();
    DSPInfo* dsp = getDSPInfo();
    onClock_ = dsp && dsp->clock();
    if (!idleRegistered_)
        if (ModletContext* c = getContext()) {
            c->addNonGuiIdleListener(this);
            idleRegistered_ = true;
        }
}

void AudioFileOutput::dspClockChanged()
{
    Modlet::dspClockChanged();
    DSPInfo* dsp = getDSPInfo();
    onClock_ = dsp && dsp->clock();
}

void AudioFileOutput::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    bool stopped = false;
    std::string message, newName;
    {
        MutexLock lock(lock_);
        if (recording_.load()) {
            stopped = !carryOnNoLock(message, newName);
        } else {
            rebuildSlotsNoLock();
        }
    }
    if (stopped) {
        // What the window and the canvas show follows.
        setRecordingValue(false);
        unlockSettings();
        setShown(currentTake, tr("Stopped: ") + message, true);
        refuse(message);
    } else if (!newName.empty()) {
        setShown(currentTake, newName, true);
    }
    clockRegistration_.dspInfoChanged();
    postEvent(ModletEvent::redrawCanvas);
}

bool AudioFileOutput::carryOnNoLock(std::string& message, std::string& newName)
{
    const DSPInfo* dsp = getDSPInfo();
    const int rate = dsp ? static_cast<int>(dsp->sampleRate) : 0;
    const uint32_t block = dsp ? dsp->blockSize : 0;
    const uint32_t oldBlock = slotBlock_;
    resizeBuffersNoLock();
    if (rate == recordingRate_) {
        if (block != oldBlock)
            LOG_I << uniqueName() << " block size " << oldBlock << " to " << block << ": the recording goes on";
        return true;
    }
    // The files made so far keep the rate their headers give; the take goes
    // on in the next take's files, which keep any file already there.
    closeAllNoLock();
    Streamer* streamer = Streamer::getInstance();
    // After the session's takes of this name, a file that went on when its
    // format was full among them.
    take_ = std::max(take_, streamer ? streamer->lastTakeOf(recordingPath_) : 0) + 1;
    try {
        if (!streamer || rate <= 0)
            throw AudioFileException("Can not open file for writing : " + recordingPath_);
        newName = openFilesNoLock(streamer, recordingPath_, recordingExtension_, true, false, true, rate);
    } catch (const AudioFileException& ex) {
        closeAllNoLock();
        recording_.store(false);
        message = ex.what();
        if (message.size() > 511)
            message.resize(511);
        LOG_E << uniqueName() << " sample rate " << recordingRate_ << " to " << rate
              << " Hz: the recording stopped: " << message;
        newName.clear();
        return false;
    }
    LOG_I << uniqueName() << " sample rate " << recordingRate_ << " to " << rate
          << " Hz: the recording goes on in " << newName;
    recordingRate_ = rate;
    return true;
}

// ---- slots and files ----

void AudioFileOutput::closeAllNoLock()
{
    const DSPInfo* dsp = getDSPInfo();
    const bool now = dsp && dsp->offline != 0;
    Streamer* streamer = Streamer::peekInstance();
    for (Slot& s : slots_) {
        if (!s.writer)
            continue;
        IORequest::createCloseRequest(streamer, s.writer, now);
        s.writer = nullptr;
    }
    publishShown({});
    if (!reservedName_.empty() && streamer && streamer->isFileOpenedInWrite(reservedName_))
        streamer->removeFileFromOpenWriteList(reservedName_);
}

void AudioFileOutput::rebuildSlotsNoLock()
{
    closeAllNoLock();
    const DSPInfo* dsp = getDSPInfo();
    const size_t block = dsp ? dsp->blockSize : 0;
    const size_t per = split_ ? static_cast<size_t>(channelsPerFile_) : channels_;
    const size_t count = split_ ? channels_ / static_cast<uint32_t>(channelsPerFile_) : 1;
    slots_.clear();
    slots_.resize(count);
    for (Slot& s : slots_)
        s.buffer.assign(per * block, 0.0f);
    slotBlock_ = static_cast<uint32_t>(block);
}

void AudioFileOutput::resizeBuffersNoLock()
{
    const DSPInfo* dsp = getDSPInfo();
    const size_t block = dsp ? dsp->blockSize : 0;
    const size_t per = split_ ? static_cast<size_t>(channelsPerFile_) : channels_;
    for (Slot& s : slots_)
        s.buffer.assign(per * block, 0.0f);
    slotBlock_ = static_cast<uint32_t>(block);
}

void AudioFileOutput::rebuildSlots()
{
    MutexLock lock(lock_);
    rebuildSlotsNoLock();
}

void AudioFileOutput::publishShown(const std::vector<std::string>& paths)
{
    // Made outside the lock.
    std::string first = paths.empty() ? std::string() : paths.front();
    std::vector<std::string> watched = paths;
    std::vector<int> fds;
    for (const std::string& p : paths)
        fds.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    {
        MutexLock lock(shownLock_);
        firstPath_.swap(first);
        shownFiles_ = paths.size();
        shownEarlierBytes_ = 0;
        watchedPaths_.swap(watched);
        watchedFds_.swap(fds);
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

std::vector<std::string> AudioFileOutput::plainNames(const std::string& path, const std::string& extension) const
{
    std::vector<std::string> names;
    const size_t count = split_ ? channels_ / static_cast<uint32_t>(channelsPerFile_) : 1;
    for (size_t i = 0; i < count; ++i)
        names.push_back(fileName(path, takes_, take_, split_ ? static_cast<int>(i) : -1, false, false, extension).name);
    return names;
}

bool AudioFileOutput::waitForEarlierFiles(Streamer* streamer, const std::vector<std::string>& names, std::string& busy)
{
    for (const std::string& name : names) {
        if (name == reservedName_)
            continue;
        if (!streamer->waitForClosingWrite(name, closingWaitMs)) {
            busy = name;
            return false;
        }
    }
    return true;
}

std::string AudioFileOutput::defaultExtension() const
{
    return configInt(ConfigKey::diskPreferredFormat, 0) != 0 ? "wav" : "aiff";
}

AudioFileOutput::FileName AudioFileOutput::fileName(const std::string& path, bool takes, int take, int index,
                                                    bool mayStamp, bool neverOverwrite,
                                                    const std::string& defaultExtension)
{
    const TakeName split = splitTakeName(path, defaultExtension);
    const TakeNumbering numbering{takes, static_cast<unsigned>(std::max(take, 0)), index};
    FileName out;
    std::string suffix;
    out.name = freeTakePath(split, numbering, mayStamp && neverOverwrite, std::time(nullptr), &suffix);
    out.base = split.base + "." + split.extension;
    if (!suffix.empty()) {
        out.stamped = true;
        if (!takes)
            out.base = split.base + suffix + "." + split.extension;
    }
    return out;
}

std::string AudioFileOutput::formatElapsed(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

// ---- parameter edits ----

void AudioFileOutput::setShown(Param id, const std::string& text, bool viaSource)
{
    setParameter(params_[id], text);
    if (viaSource)
        fireParameterUpdate(params_[id], false);
}

void AudioFileOutput::setRecordingValue(bool on) { setParameter(params_[recording], on); }

void AudioFileOutput::refuse(const std::string& message)
{
    ModletEventChunk e(ModletEvent::showError);
    e.setText(message);
    postEvent(ModletEvent::showError, e);
}

void AudioFileOutput::changeFileName()
{
    const std::string text = params_[file]->getText();
    if (text.empty() || text == reservedName_ || text == lastBase_)
        return;
    std::string path;
    if (!checkExternalPath(text, PathScope::userFolders, "Audio File Recorder", path)) {
        refuse("File: " + text + " is outside the allowed folders");
        setParameter(params_[file], tr("No Selection"));
        setParameterActive(params_[recording], false);
        return;
    }
    if (path == reservedName_ || path == lastBase_)
        return;
    Streamer* streamer = Streamer::getInstance();
    if (!streamer)
        return;
    if (!reservedName_.empty() && streamer->isFileOpenedInWrite(reservedName_))
        streamer->removeFileFromOpenWriteList(reservedName_);
    reservedName_.clear();
    setParameterActive(params_[bitDepth], true);
    const std::string name =
        fileName(path, takes_, take_, split_ ? 0 : -1, false, neverOverwrite_, defaultExtension()).name;
    const bool reading = streamer->isFileOpenedInRead(name);
    // Every file a recorder gone before still closes, not the first alone.
    std::string busy;
    if (reading || !waitForEarlierFiles(streamer, plainNames(path, defaultExtension()), busy)) {
        refuse(reading ? tr("File is already opened for reading") : tr("File is already opened for writing"));
        setParameter(params_[file], tr("No Selection"));
        setParameterActive(params_[recording], false);
        return;
    }
    streamer->addFileToOpenWriteList(name);
    reservedName_ = name;
    setParameterActive(params_[recording], true);
    if (takes_)
        take_ = 1;
    setShown(elapsedTime, std::string(), true);
    setShown(sizeOnDisk, std::string(), true);
}

void AudioFileOutput::unlockSettings()
{
    setParameterActive(params_[file], true);
    setParameterActive(params_[multipleFiles], true);
    setParameterActive(params_[channelsPerFile], true);
}

void AudioFileOutput::stopRecording()
{
    {
        MutexLock lock(lock_);
        recording_.store(false);
        postEvent(ModletEvent::redrawCanvas);
        closeAllNoLock();
        unlockSettings();
    }
    // A write that failed just before the stop is still told.
    tellWriteFailure();
}

std::string AudioFileOutput::logWriteFailure(const WriteFailureReport& report)
{
    const std::string kept = report.reason() == WriteFailure::removed
                                 ? std::string("the take is lost")
                                 : WriteFailureReport::keptText(report.framesKept(), report.sampleRate());
    LOG_E << uniqueName() << " " << report.path() << ": " << report.describe() << ": the recording stopped, " << kept;
    return kept;
}

void AudioFileOutput::tellWriteFailure()
{
    std::shared_ptr<WriteFailureReport> report;
    {
        MutexLock lock(shownLock_);
        report = failureReport_;
    }
    if (!report || !report->ready() || failureTold_)
        return;
    failureTold_ = true;
    if (recording_.load()) {
        stopRecording();
        setRecordingValue(false);
    }
    const std::string kept = logWriteFailure(*report);
    std::string what = report->describe();
    if (report->reason() == WriteFailure::removed) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(report->path()).parent_path();
        if (!folder.empty() && !std::filesystem::exists(folder, ec))
            what += " (its folder " + folder.string() + " is gone)";
    }
    std::string label = tr("Stopped: ") + what + ", " + kept;
    setShown(currentTake, label, true);
    std::string message = "Recording stopped: " + what + " writing " + report->path() + "; " + kept;
    if (message.size() > 511)
        message.resize(511);
    refuse(message);
}

std::string AudioFileOutput::openFilesNoLock(Streamer* streamer, const std::string& path, const std::string& extension,
                                             bool takes, bool append, bool keepExisting, int rate)
{
    const int format = formatCodeFor(extension);
    const int wavex = configInt(ConfigKey::diskWavex, 1);
    const unsigned perFile = split_ ? static_cast<unsigned>(channelsPerFile_) : channels_;
    std::string lastName;
    const size_t count = slots_.size();
    std::vector<std::string> opened;
    // Where a file that fills its format goes on: the next take's name.
    TakeName next = splitTakeName(path, extension);
    toSystemEncoding(splitTakeName(path, extension).base, next.base);
    for (size_t i = 0; i < count; ++i) {
        const FileName n =
            fileName(path, takes, take_, split_ ? static_cast<int>(i) : -1, !append, keepExisting, extension);
        // Never write over a file a player streams or another recorder holds;
        // a recording of it that is being closed (its recorder went with
        // the layout) is waited for.
        if (streamer->isFileOpenedInRead(n.name))
            throw AudioFileException(tr("File is already opened for reading"));
        if (n.name != reservedName_ && !streamer->waitForClosingWrite(n.name, closingWaitMs))
            throw AudioFileException(tr("File is already opened for writing"));
        lastBase_ = n.base;
        stamped_ = stamped_ || n.stamped;
        std::string systemName;
        toSystemEncoding(n.name, systemName);
        slots_[i].writer =
            streamer->openWriteFile(systemName, format, wavex, rate, static_cast<unsigned>(bitDepth_), perFile, append);
        {
            MutexLock lock(shownLock_);
            slots_[i].writer->setFailureReport(failureReport_);
        }
        slots_[i].writer->setContinuation(next, split_ ? static_cast<int>(i) : -1,
                                          takes ? static_cast<unsigned>(std::max(take_, 1)) : 1u, n.base);
        streamer->noteTake(n.base, takes ? take_ : 0);
        opened.push_back(systemName);
        if (i == 0) {
            const int sub = slots_[i].writer->info.sf.format & SF_FORMAT_SUBMASK;
            floatFormat_ = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        }
        lastName = n.name;
    }
    publishShown(opened);
    return lastName;
}

void AudioFileOutput::startRecording()
{
    framesRecorded_.store(0, std::memory_order_relaxed);
    MutexLock lock(lock_);
    recording_.store(false);
    std::string path = params_[file]->getText();
    if (path.empty()) {
        setRecordingValue(false);
        return;
    }
    std::string checked;
    if (!checkExternalPath(path, PathScope::userFolders, "Audio File Recorder", checked)) {
        setRecordingValue(false);
        refuse("File: " + path + " is outside the allowed folders");
        return;
    }
    path = checked;
    std::string extension = lowerExtension(path);
    if (extension.empty()) {
        extension = defaultExtension();
        path += "." + extension;
    }
    // A File recorded before in this session, by this recorder or by one
    // that went with its layout, is never written over: the next take
    // gets the next number, or the recording appends.
    Streamer* streamer = Streamer::getInstance();
    const int sessionTake = streamer ? streamer->lastTakeOf(path) : -1;
    const bool again = !lastBase_.empty() && lastBase_ == path;
    bool append = false;
    if (takes_) {
        if (again || sessionTake > 0)
            take_ = std::max(take_, sessionTake) + 1;
    } else if (again || sessionTake >= 0) {
        append = !neverAppend_ && !stamped_;
    }
    closeAllNoLock();
    {
        auto report = std::make_shared<WriteFailureReport>();
        MutexLock shown(shownLock_);
        failureReport_.swap(report);
    }
    failurePosted_.store(false);
    failureTold_ = false;
    const DSPInfo* dsp = getDSPInfo();
    const int rate = dsp ? static_cast<int>(dsp->sampleRate) : 44100;
    bool keepExisting = neverOverwrite_;
    std::string lastName;
    try {
        if (!streamer)
            throw AudioFileException("Can not open file for writing : " + path);
        // A recorder gone before (its layout set again) may still be closing
        // any of these files: each is waited for before one is read or opened.
        std::string busy;
        if (!waitForEarlierFiles(streamer, plainNames(path, extension), busy)) {
            LOG_E << uniqueName() << " " << busy << " is still being written";
            throw AudioFileException(tr("File is already opened for writing"));
        }
        // The files closed just now may still have writes queued: a file
        // opened again (appended to or overwritten) must not meet them.
        for (int waited = 0; streamer->pendingRequests() != 0 && waited < 2000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (append) {
            // A file made at another rate (or channel count) keeps its
            // header true: this recording goes to a new name beside it.
            const unsigned perFile = split_ ? static_cast<unsigned>(channelsPerFile_) : channels_;
            for (size_t i = 0; i < slots_.size() && append; ++i) {
                const std::string name = fileName(path, takes_, take_, split_ ? static_cast<int>(i) : -1, false,
                                                  neverOverwrite_, extension).name;
                std::string systemName;
                toSystemEncoding(name, systemName);
                if (!StreamedAudioFileWrite::canAppend(systemName, rate, perFile)) {
                    LOG_I << uniqueName() << " " << name
                          << " holds another sample rate or channel count: not appending";
                    append = false;
                    keepExisting = true;
                }
            }
        }
        lastName = openFilesNoLock(streamer, path, extension, takes_, append, keepExisting, rate);
    } catch (const AudioFileException& ex) {
        // The files opened before the one that failed hold nothing yet.
        closeAllNoLock();
        setRecordingValue(false);
        std::string message = ex.what();
        if (message.size() > 511)
            message.resize(511);
        LOG_E << uniqueName() << " the recording did not start: " << message;
        setShown(currentTake, tr("Not started: ") + message, true);
        refuse(message);
        return;
    }
    if (takes_)
        setShown(currentTake, lastName, true);
    setParameterActive(params_[bitDepth], false);
    setParameterActive(params_[file], false);
    setParameterActive(params_[multipleFiles], false);
    setParameterActive(params_[channelsPerFile], false);
    reservedName_.clear();
    lastShownSecond_.store(-1);
    recordingPath_ = path;
    recordingExtension_ = extension;
    recordingRate_ = rate;
    recording_.store(true);
    postEvent(ModletEvent::redrawCanvas);
}

void AudioFileOutput::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    auto boolOf = [this](Param pid) {
        bool v = false;
        params_[pid]->getValue(v);
        return v;
    };
    auto intOf = [this](Param pid) {
        int v = 0;
        params_[pid]->getValue(v);
        return v;
    };
    auto readDepth = [&] {
        const int choice = std::clamp(intOf(bitDepth), 0, 2);
        bitDepth_ = choice == 0 ? 16 : choice == 1 ? 24 : 32;
    };
    auto readPerFile = [&] { return std::min(std::clamp(intOf(channelsPerFile), 0, 1) + 1, static_cast<int>(channels_)); };
    switch (id) {
    case bitDepth: readDepth(); break;
    case file: {
        stamped_ = false;
        ModletEventChunk e(ModletEvent::moduleCommand);
        e.setTexts(setFilenameCommand, "");
        postEvent(ModletEvent::moduleCommand, e);
        break;
    }
    case recording:
        if (Log::isRealtimeThread()) {
            // Opening and closing files is no work for this thread.
            ModletEventChunk e(ModletEvent::moduleCommand);
            e.setTexts(recordingCommand, "");
            postEvent(ModletEvent::moduleCommand, e);
            break;
        }
        if (boolOf(recording))
            startRecording();
        else
            stopRecording();
        break;
    case newFilePerRecord:
        takes_ = boolOf(newFilePerRecord);
        if (takes_)
            take_ = 1;
        break;
    case multipleFiles: {
        // The layout of the slots changes under the lock the block takes;
        // only a change takes it, which closes the files anyway. The same
        // value again (a host sending every parameter) costs no block.
        const bool on = boolOf(multipleFiles);
        if (on == split_)
            break;
        MutexLock lock(lock_);
        if (on != split_) {
            split_ = on;
            LOG_I << uniqueName() << " Diff state.";
            rebuildSlotsNoLock();
        }
        break;
    }
    case channelsPerFile: {
        const int per = readPerFile();
        if (per == channelsPerFile_)
            break;
        MutexLock lock(lock_);
        if (per != channelsPerFile_) {
            channelsPerFile_ = per;
            if (split_) {
                LOG_I << uniqueName() << " Diff channels";
                rebuildSlotsNoLock();
            }
        }
        break;
    }
    case neverOverwrite: neverOverwrite_ = boolOf(neverOverwrite); break;
    case neverAppend: neverAppend_ = boolOf(neverAppend); break;
    case saveFilename: params_[file]->setSaveable(boolOf(saveFilename)); break;
    case -1: {
        readDepth();
        takes_ = boolOf(newFilePerRecord);
        if (takes_)
            take_ = 1;
        {
            MutexLock lock(lock_);
            split_ = boolOf(multipleFiles);
            channelsPerFile_ = readPerFile();
            rebuildSlotsNoLock();
        }
        neverOverwrite_ = boolOf(neverOverwrite);
        if (boolOf(saveFilename)) {
            params_[file]->setSaveable(true);
            ModletEventChunk e(ModletEvent::moduleCommand);
            e.setTexts(setFilenameCommand, "");
            postEvent(ModletEvent::moduleCommand, e);
        }
        neverAppend_ = boolOf(neverAppend);
        break;
    }
    default: break;
    }
}

bool AudioFileOutput::executeCommand(const std::string& command, const std::string& argument)
{
    const bool handled = Modlet::executeCommand(command, argument);
    if (command == setFilenameCommand) {
        changeFileName();
        return true;
    }
    if (command == writeFailedCommand) {
        tellWriteFailure();
        return true;
    }
    if (command == recordingCommand) {
        bool on = false;
        params_[recording]->getValue(on);
        if (on != recording_.load())
            on ? startRecording() : stopRecording();
        return true;
    }
    return handled;
}

// ---- OSC ----

void AudioFileOutput::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("filename_set");
}

bool AudioFileOutput::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "filename_set") {
        help = "Set the filename for recording:\n[string]";
        return true;
    }
    return false;
}

void AudioFileOutput::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    const std::string method = lastPiece(address, "/");
    if (method == "filename_set") {
        // The path check runs when the name is reserved, on the GUI thread.
        if (!arguments.empty() && arguments[0].type == OSCArgument::string) {
            setParameter(params_[file], arguments[0].stringValue);
            fireParameterUpdate(params_[file], true);
        } else {
            refuseOSCMessage(address, "takes a file name, and the message carries none");
        }
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

// ---- audio thread ----

void AudioFileOutput::clockTick(uint64_t cycle, bool preBlock)
{
    if (preBlock || getProcessingMode() != ProcessingMode::processing)
        return;
    const DSPInfo* dsp = getDSPInfo();
    if (!dsp)
        return;
    runCycle(cycle, true);
    if (!recording_.load(std::memory_order_relaxed))
        return;
    MutexTryLock lock(lock_);
    if (!lock.held()) {
        skippedBlocks_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A block that only carries the frames held back at a suspend: its
    // padding is no part of the take.
    const uint32_t held = dsp->heldFramesOnly;
    const uint32_t block = held > 0 && held < dsp->blockSize ? held : dsp->blockSize;
    framesRecorded_.fetch_add(block, std::memory_order_relaxed);
    const bool direct = dsp->offline != 0;
    const uint32_t per = split_ ? static_cast<uint32_t>(channelsPerFile_) : channels_;
    const uint32_t inputs = std::min<uint32_t>(channels_, static_cast<uint32_t>(sampleInputPointers_.size()));
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        Slot& s = slots_[slot];
        if (!s.writer || s.buffer.size() < static_cast<size_t>(per) * block)
            continue;
        float* out = s.buffer.data();
        for (uint32_t c = 0; c < per; ++c) {
            const uint32_t input = static_cast<uint32_t>(slot) * per + c;
            const float* in = input < inputs ? sampleInputPointers_[input] : nullptr;
            for (uint32_t i = 0; i < block; ++i) {
                float v = in ? in[i] : 0.0f;
                if (!floatFormat_)
                    v = v > 1.0f || v != v ? 1.0f : (v < -1.0f ? -1.0f : v);
                out[static_cast<size_t>(i) * per + c] = v;
            }
        }
        const uint64_t droppedBefore = s.writer->droppedSamples.load(std::memory_order_relaxed);
        s.writer->write(out, static_cast<uint64_t>(block) * per, direct);
        const uint64_t dropped = s.writer->droppedSamples.load(std::memory_order_relaxed) - droppedBefore;
        if (dropped)
            droppedSamples_.fetch_add(dropped, std::memory_order_relaxed);
    }
}

// ---- idle ----

void AudioFileOutput::postWriteFailure()
{
    if (failurePosted_.exchange(true))
        return;
    // Turning Recording off closes files: work for the GUI thread (which may
    // run it at once, inside this call).
    ModletEventChunk e(ModletEvent::moduleCommand);
    e.setTexts(writeFailedCommand, "");
    postEvent(ModletEvent::moduleCommand, e);
}

void AudioFileOutput::followContinuations(WriteFailureReport& report)
{
    const std::vector<std::pair<std::string, std::string>> moves = report.takeContinuations();
    for (const auto& [from, to] : moves) {
        LOG_I << uniqueName() << " " << from << " holds all its format can: the take goes on in " << to;
        std::error_code ec;
        const uintmax_t fromBytes = std::filesystem::file_size(from, ec);
        int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
        int old = -1;
        {
            MutexLock lock(shownLock_);
            for (size_t i = 0; i < watchedPaths_.size(); ++i) {
                if (watchedPaths_[i] != from)
                    continue;
                watchedPaths_[i] = to;
                old = watchedFds_[i];
                watchedFds_[i] = fd;
                fd = -1;
                if (i == 0) {
                    firstPath_ = to;
                    shownEarlierBytes_ += ec ? 0 : fromBytes;
                }
                break;
            }
        }
        for (int unused : {old, fd})
            if (unused >= 0)
                ::close(unused);
    }
    if (!moves.empty())
        setParameter(params_[currentTake], moves.back().second);
}

void AudioFileOutput::watchForRemovedFiles(WriteFailureReport& report)
{
    // A file that is no longer linked anywhere goes when it is closed: the
    // take in it is lost (a file moved elsewhere keeps its link).
    std::string removed;
    {
        MutexLock lock(shownLock_);
        for (size_t i = 0; i < watchedFds_.size() && removed.empty(); ++i) {
            struct stat st {};
            if (watchedFds_[i] >= 0 && ::fstat(watchedFds_[i], &st) == 0 && st.st_nlink == 0)
                removed = watchedPaths_[i];
        }
    }
    if (removed.empty())
        return;
    const DSPInfo* dsp = getDSPInfo();
    report.tell(WriteFailure::removed, ENOENT, 0, dsp ? static_cast<int>(dsp->sampleRate) : 0, removed);
}

void AudioFileOutput::onNonGuiIdle()
{
    // Blocks the writers could find no request for, told here rather than
    // on the audio thread.
    const uint64_t dropped = droppedSamples_.load(std::memory_order_relaxed);
    if (dropped != toldDropped_) {
        LOG_E << uniqueName() << " dropped " << dropped - toldDropped_
              << " samples for want of a free write request (" << dropped << " in all)";
        toldDropped_ = dropped;
    }
    std::shared_ptr<WriteFailureReport> report;
    {
        MutexLock lock(shownLock_);
        report = failureReport_;
    }
    if (report && report->ready())
        postWriteFailure();
    if (report && recording_.load())
        followContinuations(*report);
    const DSPInfo* dsp = getDSPInfo();
    if (!dsp || !(dsp->sampleRate > 0.0))
        return;
    const int64_t seconds =
        static_cast<int64_t>(static_cast<double>(framesRecorded_.load(std::memory_order_relaxed)) * (1.0 / dsp->sampleRate));
    if (lastShownSecond_.exchange(seconds) == seconds)
        return;
    setParameter(params_[elapsedTime], formatElapsed(seconds));
    if (!recording_.load())
        return;
    if (report) {
        watchForRemovedFiles(*report);
        if (report->ready())
            postWriteFailure();
    }
    // The size of the first file as the file system has it (with the files
    // it went on from), times the files: the writer's own handle belongs to
    // the disk thread.
    std::string first;
    size_t files = 0;
    uint64_t earlier = 0;
    {
        MutexLock lock(shownLock_);
        first = firstPath_;
        files = shownFiles_;
        earlier = shownEarlierBytes_;
    }
    std::error_code ec;
    const uintmax_t bytes = first.empty() ? 0 : std::filesystem::file_size(first, ec);
    const double size =
        ec ? 0.0 : static_cast<double>(bytes + earlier) / 1048576.0 * static_cast<double>(files);
    if (size > 0.001) {
        char text[64];
        std::snprintf(text, sizeof text, "%f MB", size);
        setParameter(params_[sizeOnDisk], std::string(text));
    }
}

}  // namespace taviro
