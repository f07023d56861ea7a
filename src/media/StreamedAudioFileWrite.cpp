#include "media/StreamedAudioFileWrite.h"

#include "base/Log.h"
#include "media/FlacStreamEnd.h"
#include "media/Sndfile.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace taviro {
namespace {

std::atomic<StreamedAudioFileWrite::WriteSamples>& writeHook()
{
    static std::atomic<StreamedAudioFileWrite::WriteSamples> hook{nullptr};
    return hook;
}

bool meansDiskFull(int systemError) { return systemError == ENOSPC || systemError == EDQUOT; }

// Formats whose headers give sizes in 32 bits and have no larger form.
bool hasShortSizes(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF;
}
constexpr uint64_t shortSizeLimit = 0xFFFFFFFFull;

std::string megabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// Why the library could not open a file, in words.
std::string openFailureReason(int systemError)
{
    if (meansDiskFull(systemError))
        return "disk full";
    if (systemError != 0)
        return std::strerror(systemError);
    Sndfile* sf = boundSndfile();
    std::string text = sf && sf->sf_strerror ? sf->sf_strerror(nullptr) : "";
    const std::string prefix = "System error : ";
    if (text.rfind(prefix, 0) == 0)
        text.erase(0, prefix.size());
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text == "No Error" ? std::string() : text;
}

// What keeps the first second of a take off the disk (its free space, the
// file size limit of the process), in words; empty when there is room.
std::string roomShortage(const std::string& path, bool appending, uint64_t bytesPerSecond)
{
    std::error_code ec;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct statvfs disk {};
    // (A read-only one refuses the file itself, with its own words.)
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) == 0 && !(disk.f_flag & ST_RDONLY)) {
        // The superuser may also write the blocks kept back for it.
        const uint64_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
        const uint64_t free = blocks * disk.f_frsize;
        if (free < bytesPerSecond)
            return "disk full: " + megabytes(free) + " free, a second of this take needs " + megabytes(bytesPerSecond);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        uintmax_t used = appending ? std::filesystem::file_size(path, ec) : 0;
        if (ec)
            used = 0;
        const uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        if (room < bytesPerSecond)
            return "file size limit: " + megabytes(room) + " left of the " + megabytes(limit.rlim_cur) +
                   " a file may hold, a second of this take needs " + megabytes(bytesPerSecond);
    }
    return {};
}

uint32_t word(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                     : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

void putWord(unsigned char* p, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

// The PEAK chunk of a float WAV or AIFF that a failed write left counting
// samples it never wrote: its peaks are made those of the frames the file
// holds, read back. Files without one are left alone.
void rewritePeakChunk(const std::string& path)
{
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char head[12];
    if (!io.read(reinterpret_cast<char*>(head), 12))
        return;
    const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 && head[8] == 'A' && head[9] == 'I' && head[10] == 'F';
    if (!wav && !aiff)
        return;
    std::streamoff at = 12, peakData = -1;
    uint32_t peakSize = 0;
    unsigned char chunk[8];
    while (io.seekg(at) && io.read(reinterpret_cast<char*>(chunk), 8)) {
        const uint32_t size = word(chunk + 4, aiff);
        if (std::memcmp(chunk, "PEAK", 4) == 0) {
            peakData = at + 8;
            peakSize = size;
            break;
        }
        if (std::memcmp(chunk, "data", 4) == 0 || std::memcmp(chunk, "SSND", 4) == 0)
            break;  // libsndfile writes its PEAK before the samples
        at += 8 + size + (size & 1);
    }
    if (peakData < 0)
        return;
    VUDA::Factory* factory = VUDA::Factory::peekInstance();
    AudioFileInfo info{};
    AudioFileHandle* reader = factory ? factory->open(path, &info, audioOpenRead) : nullptr;
    if (!reader)
        return;
    const int channels = std::max(1, info.sf.channels);
    std::vector<float> peak(static_cast<size_t>(channels), 0.0f);
    std::vector<uint32_t> position(static_cast<size_t>(channels), 0);
    std::vector<float> frames(static_cast<size_t>(channels) * 4096);
    uint64_t frame = 0;
    for (int64_t got; (got = audioReadFloatFrames(reader, frames.data(), 4096)) > 0;)
        for (int64_t f = 0; f < got; ++f, ++frame)
            for (int c = 0; c < channels; ++c) {
                const float v = std::fabs(frames[static_cast<size_t>(f * channels + c)]);
                if (v > peak[static_cast<size_t>(c)]) {
                    peak[static_cast<size_t>(c)] = v;
                    position[static_cast<size_t>(c)] = static_cast<uint32_t>(frame);
                }
            }
    factory->close(reader);
    // version, time stamp, then a value and a position per channel
    if (peakSize < 8u + 8u * static_cast<uint32_t>(channels))
        return;
    std::vector<unsigned char> bytes(8u * static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        uint32_t bits = 0;
        std::memcpy(&bits, &peak[static_cast<size_t>(c)], 4);
        putWord(bytes.data() + 8 * c, bits, aiff);
        putWord(bytes.data() + 8 * c + 4, position[static_cast<size_t>(c)], aiff);
    }
    io.clear();
    io.seekp(peakData + 8);
    io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::string WriteFailureReport::describe(WriteFailure reason, int systemError)
{
    if (reason == WriteFailure::removed)
        return "the file was removed while it was recorded";
    std::string text = reason == WriteFailure::diskFull ? "disk full" : "write error";
    if (systemError != 0)
        text += std::string(" (") + std::strerror(systemError) + ")";
    return text;
}

std::string WriteFailureReport::keptText(int64_t frames, int sampleRate)
{
    char text[96];
    std::snprintf(text, sizeof text, "%lld frames (%.2f s) kept", static_cast<long long>(frames),
                  sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0);
    return text;
}

bool WriteFailureReport::tell(WriteFailure reason, int systemError, int64_t framesKept, int sampleRate,
                              const std::string& path)
{
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return false;
    reason_ = reason;
    systemError_ = systemError;
    framesKept_ = framesKept;
    sampleRate_ = sampleRate;
    path_ = path;
    state_.store(2, std::memory_order_release);
    return true;
}

void WriteFailureReport::noteContinuation(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> lock(continuationsMutex_);
    continuations_.emplace_back(from, to);
}

std::vector<std::pair<std::string, std::string>> WriteFailureReport::takeContinuations()
{
    std::lock_guard<std::mutex> lock(continuationsMutex_);
    std::vector<std::pair<std::string, std::string>> taken;
    taken.swap(continuations_);
    return taken;
}

void StreamedAudioFileWrite::replaceWriteForTests(WriteSamples write) { writeHook().store(write); }

int StreamedAudioFileWrite::formatFor(int formatCode, int wavex, unsigned bitsPerSample, unsigned channels)
{
    int format = 0;
    switch (formatCode) {
    case 1: format = SF_FORMAT_AIFF; break;
    case 2:
        format = SF_FORMAT_FLAC;
        if (bitsPerSample == 32)
            bitsPerSample = 24;
        break;
    case 3: format = SF_FORMAT_W64; break;
    default:
        format = (wavex == 2 || (wavex == 1 && (bitsPerSample > 23 || channels > 2))) ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
        break;
    }
    switch (bitsPerSample) {
    case 32: return format | SF_FORMAT_FLOAT;
    case 24: return format | SF_FORMAT_PCM_24;
    case 16: return format | SF_FORMAT_PCM_16;
    default: return format;
    }
}

StreamedAudioFileWrite::StreamedAudioFileWrite(const std::string& filePath) : AudioFile(filePath, filePath)
{
    sampleBytes = 4;
}

StreamedAudioFileWrite* Streamer::openWriteFile(const std::string& path, int formatCode, int wavex, int sampleRate,
                                                unsigned bitsPerSample, unsigned channels, bool append)
{
    const std::string refused = "Can not open file for writing : " + path;
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    // What the library would refuse without a word of why.
    if (formatCode == 2 && channels > 8)
        throw AudioFileException(refused + " (FLAC holds no more than 8 channels, not " + std::to_string(channels) + ")");
    const int chosen = StreamedAudioFileWrite::formatFor(formatCode, wavex, bitsPerSample, channels);
    if ((chosen & SF_FORMAT_SUBMASK) == 0 && !(append && existed))
        throw AudioFileException(refused + " (no " + std::to_string(bitsPerSample) +
                                 "-bit samples: 16, 24 or 32 bits)");
    const unsigned bits = formatCode == 2 && bitsPerSample == 32 ? 24 : bitsPerSample;
    // A disk with no room for a second of the take refuses it now, rather
    // than show a recording that writes nothing.
    const std::string shortage = roomShortage(
        path, append && existed, static_cast<uint64_t>(std::max(sampleRate, 0)) * channels * std::max(bits / 8, 1u));
    if (!shortage.empty())
        throw AudioFileException(refused + " (" + shortage + ")");

    auto* writer = new StreamedAudioFileWrite(path);
    writer->streamer_ = this;
    writer->nextName_ = splitTakeName(path);
    writer->sessionBase_ = path;
    writer->info = AudioFileInfo{};
    writer->info.sf.samplerate = sampleRate;
    writer->info.sf.channels = static_cast<int>(channels);
    writer->info.sf.format = chosen;
    const int major = chosen & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV) {
        LOG_I << path << " writing WAVEFORMATEX";
    } else if (major == SF_FORMAT_WAVEX) {
        LOG_I << path << " writing WAVEFORMATEXTENSIBLE";
        // The same layout, as a RIFF/WAVE file up to 4 GiB and RF64 past it.
        writer->info.sf.format = (chosen & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    }

    VUDA::Factory* factory = VUDA::Factory::getInstance();
    errno = 0;
    writer->handle = factory && sampleRate > 0 && channels > 0
                         ? factory->open(path, &writer->info, append ? audioOpenReadWrite : audioOpenWrite)
                         : nullptr;
    const int openError = errno;
    if (!writer->handle) {
        delete writer;
        // A disk too full for the header leaves the file it made empty, or
        // holding part of a header: no take is there.
        if (!existed)
            std::filesystem::remove(path, ec);
        const std::string reason = openFailureReason(openError);
        throw AudioFileException(refused + (reason.empty() ? "" : " (" + reason + ")"));
    }
    writer->created_ = !existed;
    // Appending reads the file's own header: frames of another rate or
    // channel count would sit under it.
    if (append && writer->info.sf.frames > 0 &&
        (writer->info.sf.samplerate != sampleRate || writer->info.sf.channels != static_cast<int>(channels))) {
        delete writer;
        throw AudioFileException("Can not append to a file of another sample rate or channel count : " + path);
    }
    if (append)
        writer->framesAtOpen_ = writer->info.sf.frames;
    writer->prepareHandle(bits == 32);
    writer->bufferSize = static_cast<uint32_t>(sampleRate) * channels * 2;
    addFileToOpenWriteList(path);
    writer->fill = 0;
    writer->current = IORequest::getWriteRequest(writer, writer->bufferSize);
    writer->spare_ = IORequest::getWriteRequest(writer, writer->bufferSize);
    if (append)
        audioSeekFrame(writer->handle, writer->info.sf.frames);
    return writer;
}

void StreamedAudioFileWrite::prepareHandle(bool floatSamples)
{
    if (handle->backEnd == audioBackEndSndfile) {
        if (!floatSamples)
            audioCommand(handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        audioCommand(handle, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        if ((info.sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
            audioCommand(handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    frameLimit_ = 0;
    const int64_t frameBytes = static_cast<int64_t>(storedSampleBytes(info.sf.format)) * std::max(1, info.sf.channels);
    if (!hasShortSizes(info.sf.format) || frameBytes == 0)
        return;
    // What the header and any chunk after the samples take, from the file
    // as it is now, and room for the header to be written again.
    std::error_code ec;
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    const int64_t header = ec ? 0 : std::max<int64_t>(0, size - framesAtOpen_ * frameBytes);
    const int64_t reserve = header + 4096;
    frameLimit_ = std::max<int64_t>(1, (static_cast<int64_t>(shortSizeLimit) - reserve) / frameBytes);
}

void StreamedAudioFileWrite::setContinuation(const TakeName& name, int index, unsigned take,
                                             const std::string& sessionBase)
{
    nextName_ = name;
    nextIndex_ = index;
    nextTake_ = take;
    sessionBase_ = sessionBase;
}

bool StreamedAudioFileWrite::canAppend(const std::string& path, int sampleRate, unsigned channels)
{
    VUDA::Factory* factory = VUDA::Factory::getInstance();
    std::error_code ec;
    if (!factory || !std::filesystem::exists(path, ec))
        return true;
    AudioFileInfo existing{};
    AudioFileHandle* handle = factory->open(path, &existing, audioOpenRead);
    if (!handle)
        return true;  // not a readable audio file: the open for writing says so
    const bool same = existing.sf.frames <= 0 ||
                      (existing.sf.samplerate == sampleRate && existing.sf.channels == static_cast<int>(channels));
    factory->close(handle);
    return same;
}

IORequest* IORequest::getWriteRequest(StreamedAudioFileWrite* writer, uint32_t samples, bool audioThread,
                                      bool allowAllocation)
{
    if (!writer || writer->isClosing())
        return nullptr;
    IORequest* request = writePool().take(writer, allowAllocation);
    if (!request)
        return nullptr;
    const size_t needed = static_cast<size_t>(samples) * writer->sampleBytes;
    if (!request->buffer) {
        request->buffer = static_cast<uint8_t*>(std::calloc(needed ? needed : 1, 1));
        if (request->buffer)
            request->capacityBytes = static_cast<uint32_t>(needed);
        else if (!audioThread)
            LOG_E << "major error getWriteRequest #1";
    } else if (request->capacityBytes < needed) {
        if (audioThread && !allowAllocation) {
            // Too small to use without allocating here: put it back.
            if (!IORequest::release(request))
                IORequest::destroy(request);
            return nullptr;
        }
        auto* grown = static_cast<uint8_t*>(std::realloc(request->buffer, needed));
        if (!grown) {
            if (!audioThread)
                LOG_E << "major error getWriteRequest #2";
        } else {
            request->buffer = grown;
            request->capacityBytes = static_cast<uint32_t>(needed);
        }
    }
    request->kind = IO_WRITE;
    request->bufferIndex = 0;
    request->sampleCount = samples;
    request->file = writer;
    return request;
}

StreamedAudioFileWrite::~StreamedAudioFileWrite()
{
    if (VUDA::Factory* factory = VUDA::Factory::peekInstance())
        factory->close(handle);
    handle = nullptr;
    const int64_t frames = flacFramesKept_ >= 0
                               ? flacFramesKept_
                               : framesAtOpen_ + static_cast<int64_t>(samplesWritten_) / std::max(1, info.sf.channels);
    if (failed() && created_ && frames == 0) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    if (Streamer* streamer = Streamer::peekInstance())
        streamer->removeFileFromOpenWriteList(path);
    IORequest::destroy(current);
    IORequest::destroy(spare_);
}

void StreamedAudioFileWrite::handOverCurrent()
{
    current->sampleCount = static_cast<uint32_t>(fill);
    if (streamer_)
        streamer_->addToRequestQueue(current);
    else
        IORequest::destroy(current);
    current = nullptr;
    fill = 0;
}

void StreamedAudioFileWrite::writeSamples(const float* samples, uint64_t count)
{
    const uint64_t channels = static_cast<uint64_t>(std::max(1, info.sf.channels));
    while (count > 0 && !failed() && handle && handle->backEnd == audioBackEndSndfile) {
        uint64_t piece = count;
        if (frameLimit_ > 0) {
            const int64_t held = framesAtOpen_ + static_cast<int64_t>(samplesWritten_ / channels);
            if (held >= frameLimit_) {
                if (!goOnInNextFile())
                    return;
                continue;
            }
            piece = std::min<uint64_t>(count, static_cast<uint64_t>(frameLimit_ - held) * channels);
        }
        writeWithinLimit(samples, piece);
        samples += piece;
        count -= piece;
    }
}

void StreamedAudioFileWrite::writeWithinLimit(const float* samples, uint64_t count)
{
    const WriteSamples hook = writeHook().load(std::memory_order_relaxed);
    errno = 0;
    const int64_t want = static_cast<int64_t>(count);
    const int64_t written = hook ? hook(handle, samples, want) : audioWriteFloatSamples(handle, samples, want);
    const int systemError = errno;
    if (written > 0)
        samplesWritten_ += static_cast<uint64_t>(written);
    if (written != want)
        endAtFailure(systemError);
}

bool StreamedAudioFileWrite::goOnInNextFile()
{
    VUDA::Factory* factory = VUDA::Factory::peekInstance();
    const std::string full = path;
    const int channels = std::max(1, info.sf.channels);
    const int64_t framesHeld = framesAtOpen_ + static_cast<int64_t>(samplesWritten_ / static_cast<uint64_t>(channels));
    const char* format = (info.sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? "an AIFF" : "a WAV";
    // Closed: its header is written for the frames it holds, once more.
    if (factory)
        factory->close(handle);
    handle = nullptr;

    // Never over a take of the session, nor over any file that exists.
    // (Offline this runs on the rendering thread, which also writes.)
    unsigned take = nextTake_ + 1;
    if (streamer_)
        take = std::max(take, static_cast<unsigned>(std::max(streamer_->lastTakeOf(sessionBase_), 0)) + 1);
    const std::string next = freeTakePath(nextName_, TakeNumbering{true, take, nextIndex_}, true, std::time(nullptr));
    AudioFileInfo fresh{};
    fresh.sf.samplerate = info.sf.samplerate;
    fresh.sf.channels = info.sf.channels;
    fresh.sf.format = info.sf.format;
    if ((fresh.sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX)
        fresh.sf.format = (fresh.sf.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
    errno = 0;
    handle = factory ? factory->open(next, &fresh, audioOpenWrite) : nullptr;
    const int openError = errno;
    if (!handle) {
        std::error_code ec;
        std::filesystem::remove(next, ec);
        failed_.store(true, std::memory_order_release);
        const WriteFailure reason = meansDiskFull(openError) ? WriteFailure::diskFull : WriteFailure::writeError;
        if (report_)
            report_->tell(reason, openError, framesHeld, info.sf.samplerate, full);
        LOG_E << "Streamer: " << full << " holds all " << format << " file can (4 GiB) and " << next
              << " could not be opened (" << openFailureReason(openError) << "): the recording ends there, "
              << WriteFailureReport::keptText(framesHeld, info.sf.samplerate);
        return false;
    }
    info = fresh;
    framesAtOpen_ = 0;
    samplesWritten_ = 0;
    created_ = true;
    if (streamer_) {
        streamer_->moveOpenWriteFile(this, next);
        streamer_->noteTake(sessionBase_, static_cast<int>(take));
    } else {
        path = next;
    }
    nextTake_ = take;
    prepareHandle(isFloatingSubtype(info.sf.format));
    LOG_I << "Streamer: " << full << " holds all " << format << " file can (4 GiB, " << framesHeld
          << " frames): the take goes on in " << next;
    if (report_)
        report_->noteContinuation(full, next);
    return true;
}

void StreamedAudioFileWrite::endAtFailure(int systemError)
{
    failed_.store(true, std::memory_order_release);
    const int channels = std::max(1, info.sf.channels);
    int64_t frames = framesAtOpen_ + static_cast<int64_t>(samplesWritten_ / static_cast<uint64_t>(channels));
    if ((info.sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        // The encoder stopped inside a frame and can write nothing more: the
        // stream ends after its last whole frame, which is what it keeps.
        audioCloseKeepingHandle(handle);
        std::string why;
        const int64_t kept = endFlacStreamAtLastWholeFrame(path, &why);
        if (kept >= 0) {
            frames = kept;
            flacFramesKept_ = kept;
        } else {
            LOG_E << "Streamer: " << path << " could not be ended as a FLAC stream (" << why << ")";
        }
    } else {
        // The library's position and header may point anywhere after a
        // failed write: the file is cut at the last whole frame, and the
        // header says so. Nothing is written to it after this.
        sf_count_t keep = frames;
        if (audioCommand(handle, SFC_FILE_TRUNCATE, &keep, sizeof keep) != 0)
            LOG_E << "Streamer: " << path << " could not be cut back to its " << frames << " whole frames";
        // Closed here, so that its header is written once more, now, and
        // never again with what the library believes it wrote.
        audioCloseKeepingHandle(handle);
        if (isFloatingSubtype(info.sf.format))
            rewritePeakChunk(path);
    }
    const WriteFailure reason = meansDiskFull(systemError) ? WriteFailure::diskFull : WriteFailure::writeError;
    if (report_)
        report_->tell(reason, systemError, frames, info.sf.samplerate, path);
    // Also when no recorder is left to tell it.
    LOG_E << "Streamer: " << path << ": " << WriteFailureReport::describe(reason, systemError)
          << ": the recording ends there, " << WriteFailureReport::keptText(frames, info.sf.samplerate);
}

void StreamedAudioFileWrite::writeHere(const float* samples, uint64_t count) { writeSamples(samples, count); }

void StreamedAudioFileWrite::write(const float* samples, uint64_t count, bool direct)
{
    // After a failed write the recording has ended: its owner stops it. (The
    // handle belongs to the thread that writes: a file that goes on in the
    // next one changes it there.)
    if (isClosing() || bufferSize == 0 || failed() || finished_.load(std::memory_order_acquire))
        return;
    // Offline, on this thread: after what the disk thread still holds (until
    // then the samples queue as in real time) and after what waits in the
    // current request, so that the file keeps its order and is never
    // written by two threads at once.
    if (direct && queuedRequests() == 0) {
        if (current && fill > 0) {
            writeHere(reinterpret_cast<const float*>(current->buffer), fill);
            fill = 0;
        }
        writeHere(samples, count);
        return;
    }
    const size_t needed = static_cast<size_t>(bufferSize) * sampleBytes;
    while (count > 0) {
        const uint64_t piece = count < bufferSize ? count : bufferSize;
        if (current && fill + piece > bufferSize)
            handOverCurrent();
        if (!current) {
            current = spare_;
            spare_ = nullptr;
            // The disk thread is more than a request behind: only now make one here.
            if (!current)
                current = IORequest::getWriteRequest(this, bufferSize, true, true);
            if (current)
                current->sampleCount = bufferSize;
        }
        if (!spare_)
            spare_ = IORequest::getWriteRequest(this, bufferSize, true, false);
        if (!current || !current->buffer || current->capacityBytes < needed) {
            // A request without room (its buffer could not be made) goes
            // back: the next block tries again.
            if (current && fill == 0) {
                if (!IORequest::release(current))
                    IORequest::destroy(current);
                current = nullptr;
            }
            droppedSamples.fetch_add(count, std::memory_order_relaxed);
            return;
        }
        std::memcpy(current->buffer + fill * sampleBytes, samples, static_cast<size_t>(piece) * sampleBytes);
        fill += piece;
        samples += piece;
        count -= piece;
    }
}

void StreamedAudioFileWrite::handleRequest(IORequest* request)
{
    if (request->kind != IO_WRITE)
        return;
    writeSamples(reinterpret_cast<const float*>(request->buffer), request->sampleCount);
}

void StreamedAudioFileWrite::flush()
{
    if (fill > 0 && current)
        handOverCurrent();
}

void StreamedAudioFileWrite::finishAtShutdown()
{
    if (isClosing())
        return;
    if (current && fill > 0)
        writeSamples(reinterpret_cast<const float*>(current->buffer), fill);
    fill = 0;
    LOG_I << "Streamer: closing " << path << " that was still being recorded";
    if (VUDA::Factory* factory = VUDA::Factory::peekInstance())
        factory->close(handle);
    handle = nullptr;
    finished_.store(true, std::memory_order_release);
}

}  // namespace taviro
