/*
 * Streams a sound file from disk to the module's sample outputs, at the file's own rate times
 * Speed. openFile makes a reader under lock_ and publishes it in file_; clockTick or the graph
 * then calls process, which picks the buffer that holds the block, copies or interpolates from it
 * and moves the position on. The audio thread only tries the lock and plays silence when it is
 * busy, so Play and Home changes made on a real-time thread wait as atomic flags for the next
 * block. Methods ending in NoLock expect the caller to hold lock_. At the end of the file the
 * block raises endPending_, and a later block switches Play off.
 */
#include "modules/audiofile/AudioFileStreamer.h"

#include "core/ParameterAdding.h"
#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/PathCheck.h"
#include "base/SampleRoutines.h"
#include "base/Sanitize.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "media/StreamedAudioFileRead.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <new>

namespace taviro {
namespace {

constexpr const char* setAudioFileCommand = "AFS_setAudioFile";
constexpr double largestFrame = 18446744073709551615.0;  // 2^64, the first double past u64

// The four helpers take untyped source pointers so that startNoLock can choose the sample format
// once and the block calls through one pair of function pointers.
void copyShort(const void* source, float* out, int count, int64_t start)
{
    copyShortSamples(static_cast<const int16_t*>(source), out, count, start);
}
void copyFloat(const void* source, float* out, int count, int64_t start)
{
    copyFloatSamples(static_cast<const float*>(source), out, count, start);
}
// Here start is a fractional frame within the buffer and step is the number of file frames per
// output frame. The cubic read also touches frames beside the span, which is why maxSpan_ keeps a
// reserve.
void interpolateShort(const void* source, float* out, int count, double start, float step)
{
    readShortCubic(static_cast<const int16_t*>(source), out, count, start, step);
}
void interpolateFloat(const void* source, float* out, int count, double start, float step)
{
    readFloatCubic(static_cast<const float*>(source), out, count, start, step);
}

// Turns a position into a frame number, cutting the fraction: 1234.9 gives 1234. Casting a double
// outside the 64-bit range is undefined in C++, so the limits are tested first.
uint64_t toFrame(double position)
{
    // Written as a negation so that NaN lands here too, along with zero and negative positions.
    if (!(position > 0.0))
        return 0;
    if (position >= largestFrame)
        return UINT64_MAX;
    return static_cast<uint64_t>(position);
}

}  // namespace

AudioFileStreamer::AudioFileStreamer(int channels)
    : channels_(static_cast<uint32_t>(std::clamp(channels, 1, static_cast<int>(maxChannels)))),
      playback_(std::make_unique<Playback>())
{
    // The channel count is part of the type id, so a two-channel player is
    // com.taviro.AudioFileInput_2. It uses the clamped count, not the argument.
    char id[64];
    std::snprintf(id, sizeof id, "com.taviro.AudioFileInput_%d", static_cast<int>(channels_));
    setTypeId(id);
    assignName("Audio File Player");
    mutablePortCounts().sampleOut = channels_;
    setFlag(ModletFlags::randomize, false);

    auto add = [this](Parameter* p) { return addOrTakeExisting(*this, p); };
    Parameter* file = add(new Parameter(this, audioFile, tr("Audio File"), std::string(), ParameterGUIKind::fileSelector,
                                        false, "", ParameterCurve::linear));
    file->setAutomatable(true);
    file->setAttribute(ParameterAttribute::fileOperation, "load");
    file->setAttribute(ParameterAttribute::fileType, "audio");
    file->setAttribute(ParameterAttribute::isFilename, "1");
    params_[audioFile] = file;

    Parameter* playing =
        add(new Parameter(this, play, tr("Play"), false, ParameterGUIKind::toggleButton, true, ParameterCurve::linear));
    playing->addChoices({tr("Start"), tr("Stop")});
    playing->setStrictTrue(true);
    params_[play] = playing;

    Parameter* rewind =
        add(new Parameter(this, home, tr("Home"), false, ParameterGUIKind::button, true, ParameterCurve::linear));
    // Home is a momentary action, so its state is not stored with the module.
    rewind->setSaveable(false);
    rewind->setStrictTrue(true);
    params_[home] = rewind;

    Parameter* loop =
        add(new Parameter(this, loopMode, tr("Loop Mode"), false, ParameterGUIKind::checkbox, true, ParameterCurve::linear));
    loop->setStrictTrue(true);
    params_[loopMode] = loop;

    params_[speed] = add(new Parameter(this, speed, tr("Speed"), ParameterGUIKind::slider, true, 1.0, 0.0, 2.0, 0.01,
                                       tr("x"), 3, ParameterCurve::linear));

    Parameter* frames = add(new Parameter(this, frameCount, tr("Number of frames in file"), ParameterGUIKind::label,
                                          false, 0.0, 0.0, DBL_MAX, 0.01, "", 0, ParameterCurve::linear));
    frames->setAutomatable(true);
    // The frame count is not saved because openFile sets it again from the file.
    frames->setSaveable(false);
    params_[frameCount] = frames;
}

// Leaves the clock before closing the file, so that no new tick is asked for while the reader is
// handed away.
AudioFileStreamer::~AudioFileStreamer()
{
    unregisterClock();
    MutexLock lock(lock_);
    closeFileNoLock();
}

// ---- clock registration ----

void AudioFileStreamer::registerClock()
{
    // Prefers the clock of the DSP settings and falls back to the context. With neither,
    // registered_ stays false and the next prepare tries again.
    DSPInfo* dsp = getDSPInfo();
    if (dsp && dsp->clock()) {
        dsp->clock()->addPreClockListener(this);
        onClock_ = true;
    } else if (ModletContext* c = getContext()) {
        c->addPreClockListener(this);
        onClock_ = false;
    } else {
        return;
    }
    registered_ = true;
}

void AudioFileStreamer::unregisterClock()
{
    if (!registered_)
        return;
    registered_ = false;
    DSPInfo* dsp = getDSPInfo();
    if (dsp && dsp->clock())
        dsp->clock()->removePreClockListener(this);
    else if (ModletContext* c = getContext())
        c->removePreClockListener(this);
}

// Caches the output pointers for the block. Entries beyond the module's channels or the existing
// outputs become null, which zeroOutputs skips. Callers hold lock_, since a block may be using the
// table.
void AudioFileStreamer::copyOutputPointers()
{
    Playback& pb = *playback_;
    for (uint32_t k = 0; k < maxChannels; ++k)
        pb.outputs[k] = k < channels_ && k < sampleOutputs_.size() ? sampleOutputs_[k] : nullptr;
}

void AudioFileStreamer::prepare()
{
    {
        MutexLock lock(lock_);
        copyOutputPointers();
        // With these two cleared, processNoLock gives silence until startNoLock chooses them
        // again.
        playback_->interpolate = nullptr;
        playback_->copy = nullptr;
    }
    if (!registered_)
        registerClock();
}

void AudioFileStreamer::dspClockChanged()
{
    Modlet::dspClockChanged();
    DSPInfo* dsp = getDSPInfo();
    onClock_ = dsp && dsp->clock();
}

void AudioFileStreamer::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    // The lead-in is sized from the block size: the file is opened again.
    // It is the file that is open now, which has passed the path check.
    StreamedAudioFileRead* open = getFile();
    if (open && !params_[audioFile]->getText().empty()) {
        // The path has to be a copy: openFile closes the reader that owns the string before it
        // opens the new one. Opening again also stops playback and puts the position back to 0.
        const std::string path = open->path;
        openFile(path);
    }
    {
        MutexLock lock(lock_);
        copyOutputPointers();
    }
    if (!registered_)
        return;
    ModletContext* c = getContext();
    DSPInfo* dsp = getDSPInfo();
    if (dsp && dsp->clock()) {
        // Moves the registration when the clock to listen to has changed: the context's listener
        // is removed once the DSP settings have a clock, and added again when that clock goes.
        if (!onClock_ && c)
            c->removePreClockListener(this);
        dsp->clock()->addPreClockListener(this);
        onClock_ = true;
    } else if (onClock_ && c) {
        c->addPreClockListener(this);
        onClock_ = false;
    }
}

void AudioFileStreamer::connectionChanged(int direction, unsigned, bool)
{
    // Only output connections matter here. All output channels are scanned again at each change,
    // because removing one connection may leave others in place.
    if (direction != 1)
        return;
    bool any = false;
    for (const ChannelInfo& c : outputChannels_)
        any = any || c.connectionCount > 0;
    // clockTick runs the module by itself only while this is set, so a player with nothing
    // connected costs no block work there.
    selfDriven_.store(any, std::memory_order_relaxed);
}

// ---- files ----

void AudioFileStreamer::closeFileNoLock()
{
    // The pointer is taken out of file_ first, so getFile already finds nothing while the rest is
    // cleared. The reader then belongs to the close request, and its buffers go with it, which is
    // why pb.current is dropped without being returned.
    StreamedAudioFileRead* open = file_.exchange(nullptr, std::memory_order_acq_rel);
    Playback& pb = *playback_;
    pb.current = nullptr;
    pb.sourcesSet = false;
    pb.playedChannels = 0;
    fileChannels_.store(0, std::memory_order_relaxed);
    totalFrames_ = 0;
    framesPerBuffer_ = 0;
    marginFrames_ = 0;
    lastBuffer_ = 0;
    maxSpan_ = 0.0;
    if (open)
        IORequest::createCloseRequest(Streamer::getInstance(), open, false);
}

void AudioFileStreamer::clearFileParametersNoLock()
{
    setParameter(params_[audioFile], std::string());
    setParameter(params_[frameCount], 0.0);
    fireParameterUpdate(params_[frameCount], false);
    panelRequests_.transportState.store(StreamerPanelRequests::disable);
}

// Common end of a failed or refused open: shows the message, stops playback and empties the file
// name and frame count. The old file has already been closed by then, so nothing stays loaded.
void AudioFileStreamer::failOpenNoLock(const std::string& message)
{
    ModletEventChunk e(ModletEvent::showError);
    e.setText(message);
    postEvent(ModletEvent::showError, e);
    playing_.store(false);
    clearFileParametersNoLock();
}

// Replaces the open file and leaves playback stopped at frame 0. The path is taken as already
// checked; openExternalFile is the way in for names from outside. Returns false for an empty path
// as well as for a failure.
bool AudioFileStreamer::openFile(const std::string& path)
{
    // Cleared before waiting for the lock, so that blocks stop trying for it unless a start or
    // Home request is pending.
    playing_.store(false);
    MutexLock lock(lock_);
    closeFileNoLock();
    if (path.empty()) {
        clearFileParametersNoLock();
        return false;
    }
    const DSPInfo* dsp = getDSPInfo();
    StreamedAudioFileRead* reader = nullptr;
    try {
        // The block size goes to the reader because the lead-in of each buffer is sized from it;
        // 512 stands in until there are DSP settings.
        reader = new StreamedAudioFileRead(path, dsp ? dsp->blockSize : 512u);
    } catch (const AudioFileException& ex) {
        failOpenNoLock(ex.what());
        return false;
    } catch (const std::bad_alloc&) {
        failOpenNoLock("Not enough memory to open file: " + path);
        return false;
    }
    const SF_INFO& sf = reader->info.sf;
    LOG_I << "File opened: " << path;
    LOG_I << "Sample Rate: " << sf.samplerate;
    LOG_I << "Frames: " << static_cast<long long>(sf.frames);
    LOG_I << "Channels: " << sf.channels;
    LOG_I << "Format: " << sf.format;
    LOG_I << "Sections: " << sf.sections;
    LOG_I << "Seekable: " << (sf.seekable ? "TRUE" : "FALSE");

    const uint32_t channels = static_cast<uint32_t>(sf.channels);
    Playback& pb = *playback_;
    // A file of more channels than outputs (even more than 64) plays its first ones.
    pb.playedChannels = std::min(channels, channels_);
    pb.position = 0.0;
    pb.current = nullptr;
    pb.sourcesSet = false;
    shownPosition_.store(0.0, std::memory_order_relaxed);
    totalFrames_ = static_cast<uint64_t>(sf.frames);
    framesPerBuffer_ = reader->bufferSize;
    marginFrames_ = reader->marginFrames;
    lastBuffer_ = reader->bufferCount > 0 ? reader->bufferCount - 1 : 0;
    // The frame before and the two after a block's span must lie in the
    // buffer it reads: the span stays 3 frames short of the lead-in, and of
    // one buffer (what a wrap reads of buffer 0).
    maxSpan_ = static_cast<double>(std::min(marginFrames_, framesPerBuffer_)) - 3.0;
    fileChannels_.store(channels, std::memory_order_relaxed);
    // Stored last and with release order, so that a thread which sees the new reader also sees the
    // fields set above.
    file_.store(reader, std::memory_order_release);

    panelRequests_.transportState.store(StreamerPanelRequests::enable);
    setParameter(params_[frameCount], static_cast<double>(sf.frames));
    fireParameterUpdate(params_[frameCount], false);
    return true;
}

bool AudioFileStreamer::openExternalFile(const std::string& path)
{
    // An empty name clears the player and has no location to check.
    if (path.empty())
        return openFile(path);
    std::string resolved;
    if (!checkExternalPath(path, PathScope::userFolders, "Audio File Player", resolved)) {
        playing_.store(false);
        // A refused path closes the file that was playing too, so the player does not go on with a
        // file other than the one asked for.
        MutexLock lock(lock_);
        closeFileNoLock();
        failOpenNoLock("File: " + path + " is outside the allowed folders");
        return false;
    }
    return openFile(resolved);
}

// Moves the playing position without limiting it to the file. processNoLock deals with a position
// past the end: it wraps when looping and otherwise ends playback.
void AudioFileStreamer::setPosition(uint64_t frame)
{
    if (!getFile())
        return;
    MutexLock lock(lock_);
    // Asked again under the lock, because the file may have been closed while this thread waited.
    if (!getFile())
        return;
    playback_->position = static_cast<double>(frame);
    shownPosition_.store(playback_->position, std::memory_order_relaxed);
}

// Reads the atomic copy of the position, so a display can ask at any time without taking lock_.
uint64_t AudioFileStreamer::getPosition() { return toFrame(shownPosition_.load(std::memory_order_relaxed)); }

// ---- transport ----

void AudioFileStreamer::setSourcesNoLock(const StreamBuffer* buffer)
{
    Playback& pb = *playback_;
    const StreamedAudioFileRead* file = file_.load(std::memory_order_relaxed);
    if (!file || !buffer)
        return;
    // Channels lie one after another in a buffer, not interleaved: channel k starts k *
    // channelBytes into the data.
    for (uint64_t k = 0; k < pb.playedChannels; ++k)
        pb.sources[k] = buffer->data + k * file->channelBytes;
    pb.sourcesSet = true;
}

// Prepares playback from the present position, so Play after a stop resumes where it was; only a
// position at or past the end goes back to 0.
void AudioFileStreamer::startNoLock()
{
    StreamedAudioFileRead* file = file_.load(std::memory_order_relaxed);
    if (!file)
        return;
    Playback& pb = *playback_;
    // Drops an end that has not been told yet, so that it cannot switch the new playback off.
    endPending_.store(false);
    if (pb.position >= static_cast<double>(totalFrames_))
        pb.position = 0.0;
    const DSPInfo* dsp = getDSPInfo();
    pb.offline = dsp && dsp->offline != 0;
    // Asks for buffer 0 whatever the position is. If playback resumes further on, or the buffer is
    // not ready, processNoLock fetches the one it needs.
    StreamBuffer* first = file->readBuffer(0, pb.offline, false);
    // The buffer held before is given back, so that it can be freed.
    if (pb.current && pb.current != first)
        file->returnBuffer(pb.current->bufferIndex, pb.offline);
    pb.current = first;
    pb.sourcesSet = false;
    if (first)
        setSourcesNoLock(first);
    // Two bytes per sample means 16-bit integers; the other files are read as floats.
    if (file->sampleBytes == 2) {
        pb.copy = &copyShort;
        pb.interpolate = &interpolateShort;
    } else {
        pb.copy = &copyFloat;
        pb.interpolate = &interpolateFloat;
    }
}

void AudioFileStreamer::applyRequestsNoLock()
{
    // Each exchange consumes its request, so it acts once. A start is dropped if Play was switched
    // off before the block came, and Home is applied after a start so that it wins when both are
    // pending.
    if (startRequest_.exchange(false, std::memory_order_acq_rel) && playing_.load())
        startNoLock();
    if (homeRequest_.exchange(false, std::memory_order_acq_rel) && getFile()) {
        playback_->position = 0.0;
        shownPosition_.store(0.0, std::memory_order_relaxed);
    }
}

void AudioFileStreamer::resetPlayParameter()
{
    setParameter(params_[play], false);
    fireParameterUpdate(params_[play], false);
}

void AudioFileStreamer::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    switch (id) {
    case audioFile: {
        // The file is not opened here: the posted command comes back through executeCommand, which
        // opens it, so changing the parameter does no file I/O on the calling thread.
        ModletEventChunk e(ModletEvent::moduleCommand);
        e.setTexts(setAudioFileCommand, "");
        postEvent(ModletEvent::moduleCommand, e);
        break;
    }
    case play: {
        bool on = false;
        params_[play]->getValue(on);
        if (!on) {
            playing_.store(false);
            break;
        }
        // Without a file there is nothing to start, so the button goes back to off.
        if (!getFile()) {
            playing_.store(false);
            endPending_.store(false);
            resetPlayParameter();
            break;
        }
        if (Log::isRealtimeThread()) {
            // The next block starts it; the audio thread never waits here.
            startRequest_.store(true, std::memory_order_release);
            playing_.store(true);
            break;
        }
        MutexLock lock(lock_);
        if (getFile()) {
            startNoLock();
            playing_.store(true);
        }
        break;
    }
    case home: {
        bool on = false;
        params_[home]->getValue(on);
        if (!on || !getFile())
            break;
        if (Log::isRealtimeThread()) {
            homeRequest_.store(true, std::memory_order_release);
            break;
        }
        MutexLock lock(lock_);
        playback_->position = 0.0;
        shownPosition_.store(0.0, std::memory_order_relaxed);
        break;
    }
    case loopMode: {
        bool on = false;
        params_[loopMode]->getValue(on);
        loop_.store(on);
        break;
    }
    case speed: {
        double v = 1.0;
        params_[speed]->getValue(v);
        // The slider reaches 0, but the speed used is at least 0.1: a setting of 0.05 plays at
        // 0.1. This keeps the ratio that processNoLock divides by above zero.
        speed_.store(std::max(sanitized(v, 1.0), 0.1));
        break;
    }
    // Takes over the file, loop and speed settings together. The file is opened directly here
    // instead of through a posted command.
    case -1: {
        const std::string path = params_[audioFile]->getText();
        if (path.empty())
            playing_.store(false);
        else
            openExternalFile(path);
        bool on = false;
        params_[loopMode]->getValue(on);
        loop_.store(on);
        double v = 1.0;
        params_[speed]->getValue(v);
        speed_.store(std::max(sanitized(v, 1.0), 0.1));
        break;
    }
    default:
        break;
    }
}

bool AudioFileStreamer::executeCommand(const std::string& command, const std::string& argument)
{
    // The base class sees the command first, but the result for the file command is true whatever
    // it returned.
    const bool handled = Modlet::executeCommand(command, argument);
    if (command == setAudioFileCommand) {
        openExternalFile(params_[audioFile]->getText());
        return true;
    }
    return handled;
}

// ---- OSC ----

void AudioFileStreamer::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.emplace_back("audiofile_set");
    out.emplace_back("audiofile_seek");
}

bool AudioFileStreamer::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method == "audiofile_set") {
        help = "Set the audio file to play (use no parameter to clear the file):\n[string]";
        return true;
    }
    if (method == "audiofile_seek") {
        help = "Seek to a specific frame in the audio file:\n[int]";
        return true;
    }
    return false;
}

void AudioFileStreamer::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    const std::string method = lastPiece(address, "/");
    if (method == "audiofile_set") {
        Parameter* p = params_[audioFile];
        if (arguments.empty()) {
            setParameter(p, std::string());
        } else if (arguments[0].type != OSCArgument::string) {
            // The file stays; it is opened again below, as any set opens it.
            refuseOSCMessage(address, "takes a file name (or nothing, to clear it), and the message carries another "
                                      "argument (the file it names is opened again)");
        } else {
            const std::string& path = arguments[0].stringValue;
            std::string resolved;
            if (path.empty()) {
                // An empty string clears the file, just as a message without arguments does.
                setParameter(p, std::string());
            } else if (checkExternalPath(path, PathScope::userFolders, "audiofile_set", resolved)) {
                setParameter(p, resolved);
            } else {
                return;  // refused: nothing changes
            }
        }
        fireParameterUpdate(p, true);
        return;
    }
    if (method == "audiofile_seek") {
        const OSCArgument* a = arguments.empty() ? nullptr : &arguments[0];
        // The self-comparison in the floating case is false only for NaN, which is refused like a
        // missing number. Other floats pass through toFrame, so -3.5 seeks to frame 0.
        if (a && a->type == OSCArgument::integer) {
            // Negative frames become positions past the end, which end the file.
            setPosition(static_cast<uint64_t>(static_cast<int64_t>(a->intValue)));
        } else if (a && a->type == OSCArgument::floating && a->floatValue == a->floatValue) {
            setPosition(toFrame(static_cast<double>(a->floatValue)));
        } else {
            refuseOSCMessage(address, "takes a position (a number), and the message carries none");
        }
        return;
    }
    Modlet::handleOSCMessage(address, arguments);
}

// ---- panel ----

void* AudioFileStreamer::createGUI(void*) { return nullptr; }

void AudioFileStreamer::closeGUI()
{
    panel_ = nullptr;
    Modlet::closeGUI();
}

// ---- audio thread ----

void AudioFileStreamer::clockTick(uint64_t cycle, bool preBlock)
{
    // Runs the player at the start of a block, whether or not a consumer pulls it. The second test
    // leaves out a cycle in which the module has already run, which would otherwise move the
    // position twice.
    if (!preBlock || !selfDriven_.load(std::memory_order_relaxed) || !isEnabled())
        return;
    if (getProcessingMode() != ProcessingMode::processing || isFading() || getLastCycle() == cycle)
        return;
    const DSPInfo* dsp = getDSPInfo();
    if (!dsp)
        return;
    process();
    // Stamps the cycle (the module has no inputs to pull), so that the
    // consumers' pull does not run it again in this block.
    runCycle(cycle, false);
    if (isMetering())
        for (size_t k = 0; k < sampleOutputMeters_.size() && k < sampleOutputs_.size(); ++k)
            updatePortMeter(sampleOutputMeters_[k], sampleOutputs_[k], dsp->blockSize, *dsp);
}

// Clears outputs from up to but not including to, starting at sample offset: with offset 212 and a
// block of 512, the last 300 samples become zero. An offset at or past the block size is ignored,
// which also keeps the subtraction from wrapping.
void AudioFileStreamer::zeroOutputs(uint32_t from, uint32_t to, uint32_t offset, uint32_t blockSize)
{
    if (offset >= blockSize)
        return;
    const Playback& pb = *playback_;
    for (uint32_t k = from; k < to && k < channels_; ++k)
        if (float* out = pb.outputs[k])
            std::memset(out + offset, 0, (blockSize - offset) * sizeof(float));
}

void AudioFileStreamer::process()
{
    const DSPInfo* dsp = getDSPInfo();
    if (!dsp)
        return;
    const uint32_t blockSize = dsp->blockSize;
    // An idle player does not touch the lock. A pending Home is reason enough to try for it, so
    // the position also moves while playback is stopped.
    bool locked = false;
    if (playing_.load() || startRequest_.load(std::memory_order_relaxed) || homeRequest_.load(std::memory_order_relaxed))
        locked = lock_.tryLock();
    if (locked)
        applyRequestsNoLock();
    if (!locked || !playing_.load()) {
        if (locked)
            lock_.unlock();
        // The end of the file was noted in an earlier block. Play is switched off here, after the
        // lock has been released, and the exchange makes it happen once.
        if (endPending_.exchange(false))
            resetPlayParameter();
        zeroOutputs(0, channels_, 0, blockSize);
        return;
    }
    processNoLock(blockSize);
    lock_.unlock();
}

// Plays one block with lock_ held. It works out which buffer holds the frames needed and where
// they start in it, fetches that buffer, then renders. Outputs beyond the file's channels are
// silent.
void AudioFileStreamer::processNoLock(uint32_t blockSize)
{
    Playback& pb = *playback_;
    const DSPInfo* dsp = getDSPInfo();
    pb.offline = dsp->offline != 0;
    const uint32_t played = static_cast<uint32_t>(pb.playedChannels);
    zeroOutputs(played, channels_, 0, blockSize);
    StreamedAudioFileRead* file = file_.load(std::memory_order_relaxed);
    if (!file || !pb.copy || !pb.interpolate || totalFrames_ == 0) {
        zeroOutputs(0, played, 0, blockSize);
        return;
    }

    // File frames per output frame: a 44100 Hz file at 48000 Hz and speed 1 gives 0.91875, so a
    // block of 512 spans 470.4 frames. Rounding to float also absorbs the tiny error of the
    // reciprocal, so equal rates at speed 1 give exactly 1.
    pb.ratio = static_cast<float>(static_cast<double>(file->info.sf.samplerate) * (1.0 / dsp->sampleRate) *
                                  speed_.load(std::memory_order_relaxed));
    lastRatio_.store(pb.ratio, std::memory_order_relaxed);
    const double span = static_cast<double>(blockSize) * static_cast<double>(pb.ratio);
    // The negated tests also catch NaN. With a lead-in of 4096 frames and larger buffers maxSpan_
    // is 4093, so 512 samples at ratio 8 span 4096 frames and the block is silent. The position
    // stays where it is.
    if (!(pb.ratio <= 16.0f) || !(span <= maxSpan_)) {
        zeroOutputs(0, played, 0, blockSize);
        return;
    }

    const double total = static_cast<double>(totalFrames_);
    const double perBuffer = static_cast<double>(framesPerBuffer_);
    const double margin = static_cast<double>(marginFrames_);
    // A seek past the end with loop on plays from the same place in the loop.
    if (loop_.load(std::memory_order_relaxed) && pb.position >= total)
        pb.position = wrapInto(pb.position, total);
    const double position = pb.position;
    const double end = position + 2.0 + span;
    double newPosition = position + span;
    uint32_t frames = blockSize;
    bool keepPlaying = true;
    uint32_t index = 0;
    double relative = 0.0;
    if (end < total) {
        // The buffer is chosen by the end of the span, and its lead-in repeats the frames before
        // it, so one buffer covers the block. With 65536 frames per buffer, a lead-in of 4096,
        // position 65300 and span 470.4, the end is 65772.4: buffer 1, read from frame 4096 +
        // 65300 - 65536 = 3860.
        index = static_cast<uint32_t>(end / perBuffer);
        relative = margin + position - static_cast<double>(index) * perBuffer;
    } else if (loop_.load(std::memory_order_relaxed)) {
        // Buffer 0's lead-in holds the end of the file.
        relative = margin + position - total;
        // With 100000 frames, position 99800 and span 470.4 the next block starts at 270.4. The
        // two extra frames in end can make this as low as -2; the next block then starts in the
        // lead-in of buffer 0, and getPosition reports 0.
        newPosition -= total;
        index = 0;
    } else {
        index = lastBuffer_;
        // Counts the output samples the remaining frames can feed, keeping two frames for the
        // interpolation. With 100000 frames, position 99800 and ratio 0.91875, 198 frames remain
        // and give 215 samples, which the mask rounds down to 212, a multiple of 4. The rest of
        // the block is zeroed.
        double remaining = total - (position + 2.0);
        if (!(remaining > 0.0))
            remaining = 0.0;
        const double fit = remaining / static_cast<double>(pb.ratio);
        frames = fit >= static_cast<double>(blockSize) ? blockSize : static_cast<uint32_t>(fit);
        frames &= ~3u;
        // Too little is left to play, or a seek went past the end: playback ends now, and the
        // position returns to 0 for the next start.
        if (frames == 0) {
            pb.position = 0.0;
            shownPosition_.store(0.0, std::memory_order_relaxed);
            zeroOutputs(0, played, 0, blockSize);
            playing_.store(false);
            panelRequests_.refresh.store(true);
            endPending_.store(true);
            return;
        }
        relative = margin + position - static_cast<double>(index) * perBuffer;
        newPosition = 0.0;
        zeroOutputs(0, played, frames, blockSize);
        keepPlaying = false;
    }

    StreamBuffer* current = pb.current;
    // Consecutive blocks mostly stay in one buffer, so it is kept until the index changes.
    if (current && current->bufferIndex == index) {
        if (!pb.sourcesSet)
            setSourcesNoLock(current);
    } else {
        // Buffers are asked for by their first frame. The index is widened before the
        // multiplication, since the product may not fit in 32 bits.
        StreamBuffer* next = file->readBuffer(static_cast<uint64_t>(index) * framesPerBuffer_, pb.offline, false);
        if (current)
            file->returnBuffer(current->bufferIndex, pb.offline);
        if (!next) {
            // Not read yet: the streamer has been asked for it; this block is
            // silent and the next one asks again from the same place.
            StreamedAudioFileRead::underflowCount.fetch_add(1, std::memory_order_relaxed);
            pb.current = nullptr;
            pb.sourcesSet = false;
            zeroOutputs(0, played, 0, blockSize);
            return;
        }
        pb.current = next;
        setSourcesNoLock(next);
    }

    // At ratio 1 the samples are copied and the fraction of the position is dropped: a start at
    // 3860.4, left by another speed, copies from frame 3860.
    const bool copy = pb.ratio == 1.0f;
    lastInterpolated_.store(!copy, std::memory_order_relaxed);
    const int count = static_cast<int>(frames);
    for (uint32_t k = 0; k < played; ++k) {
        if (copy)
            pb.copy(pb.sources[k], pb.outputs[k], count, static_cast<int64_t>(relative));
        else
            pb.interpolate(pb.sources[k], pb.outputs[k], count, relative, pb.ratio);
    }

    // Reached only once the samples are written. A block whose buffer was not ready returned
    // earlier, so neither the position nor the end of playback is carried out until the audio has
    // really been played.
    pb.position = newPosition;
    shownPosition_.store(newPosition, std::memory_order_relaxed);
    if (!keepPlaying) {
        playing_.store(false);
        panelRequests_.refresh.store(true);
        endPending_.store(true);
    }
}

}  // namespace taviro
