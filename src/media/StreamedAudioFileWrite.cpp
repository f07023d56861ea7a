#include "media/StreamedAudioFileWrite.h"

#include "base/Log.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace taviro {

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
    auto* writer = new StreamedAudioFileWrite(path);
    writer->streamer_ = this;
    writer->info = AudioFileInfo{};
    writer->info.sf.samplerate = sampleRate;
    writer->info.sf.channels = static_cast<int>(channels);
    writer->info.sf.format = StreamedAudioFileWrite::formatFor(formatCode, wavex, bitsPerSample, channels);
    const int major = writer->info.sf.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV)
        LOG_I << path << " writing WAVEFORMATEX";
    else if (major == SF_FORMAT_WAVEX)
        LOG_I << path << " writing WAVEFORMATEXTENSIBLE";

    VUDA::Factory* factory = VUDA::Factory::getInstance();
    writer->handle = factory && sampleRate > 0 && channels > 0
                         ? factory->open(path, &writer->info, append ? audioOpenReadWrite : audioOpenWrite)
                         : nullptr;
    if (!writer->handle) {
        delete writer;
        throw AudioFileException("Can not open file for writing : " + path);
    }
    // Appending reads the file's own header: frames of another rate or
    // channel count would sit under it.
    if (append && writer->info.sf.frames > 0 &&
        (writer->info.sf.samplerate != sampleRate || writer->info.sf.channels != static_cast<int>(channels))) {
        delete writer;
        throw AudioFileException("Can not append to a file of another sample rate or channel count : " + path);
    }
    const unsigned bits = formatCode == 2 && bitsPerSample == 32 ? 24 : bitsPerSample;
    if (writer->handle->backEnd == audioBackEndSndfile) {
        if (bits != 32)
            audioCommand(writer->handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        audioCommand(writer->handle, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    }
    writer->bufferSize = static_cast<uint32_t>(sampleRate) * channels * 2;
    addFileToOpenWriteList(path);
    writer->fill = 0;
    writer->current = IORequest::getWriteRequest(writer, writer->bufferSize);
    writer->spare_ = IORequest::getWriteRequest(writer, writer->bufferSize);
    if (append)
        audioSeekFrame(writer->handle, writer->info.sf.frames);
    return writer;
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

void StreamedAudioFileWrite::writeHere(const float* samples, uint64_t count)
{
    if (handle->backEnd == audioBackEndSndfile)
        audioWriteFloatSamples(handle, samples, static_cast<int64_t>(count));
}

void StreamedAudioFileWrite::write(const float* samples, uint64_t count, bool direct)
{
    if (!handle || isClosing() || bufferSize == 0)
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
    if (request->kind != IO_WRITE || !handle || handle->backEnd != audioBackEndSndfile)
        return;
    audioWriteFloatSamples(handle, reinterpret_cast<const float*>(request->buffer), request->sampleCount);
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
    if (current && fill > 0 && handle && handle->backEnd == audioBackEndSndfile)
        audioWriteFloatSamples(handle, reinterpret_cast<const float*>(current->buffer), static_cast<int64_t>(fill));
    fill = 0;
    LOG_I << "Streamer: closing " << path << " that was still being recorded";
    if (VUDA::Factory* factory = VUDA::Factory::peekInstance())
        factory->close(handle);
    handle = nullptr;
}

}  // namespace taviro
