#include "media/StreamedAudioFileRead.h"

#include "settings/UserFolders.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "media/MediaPaths.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace taviro {

std::atomic<uint64_t> StreamedAudioFileRead::underflowCount{0};

void freeStreamBuffer(StreamBuffer* buffer)
{
    if (!buffer)
        return;
    std::free(buffer->data);
    delete buffer;
}

StreamedAudioFileRead::StreamedAudioFileRead(const std::string& filePath, uint32_t engineBlockSize)
    : AudioFile("AF mutex", filePath)
{
    Streamer* streamer = Streamer::getInstance();
    if (streamer && streamer->isFileOpenedInWrite(path))
        throw AudioFileException("File: " + path + " is already opened for writing");
    std::string systemPath;
    toSystemEncoding(path, systemPath);
    if (!fileExists(systemPath))
        throw AudioFileException("File not found: " + systemPath);
    info = AudioFileInfo{};
    VUDA::Factory* factory = VUDA::Factory::getInstance();
    handle = factory ? factory->open(systemPath, &info, audioOpenRead) : nullptr;
    if (!handle)
        throw AudioFileException("Can not open file header: " + path);

    if ((info.sf.format & 0xFFFF) == SF_FORMAT_PCM_16) {
        sampleKind = 2;
        sampleBytes = 2;
    } else {
        sampleKind = 6;
        sampleBytes = 4;
    }
    const int64_t plausible = plausibleFrameCount(info, fileSizeOf(systemPath));
    if (info.sf.frames > plausible) {
        LOG_E << "StreamedAudioFileRead: " << path << " promises " << static_cast<long long>(info.sf.frames)
              << " frames but can hold at most " << static_cast<long long>(plausible);
        info.sf.frames = plausible;
    }
    bufferSize = info.sf.samplerate > 0 ? static_cast<uint32_t>(info.sf.samplerate) : 0;
    if (streamer)
        streamer->addFileToOpenReadList(path);

    marginFrames = static_cast<uint32_t>(static_cast<float>(engineBlockSize * marginBlocks));
    framesPerRead = marginFrames + bufferSize;
    channelBytes = framesPerRead * sampleBytes;
    filePosition = 0;
    flags = PRELOAD_FIRST | PRELOAD_LAST | RELEASE_RETURNED | PLAY_THROUGH_UNDERFLOW;

    if (info.sf.frames <= 0 || bufferSize == 0 || info.sf.channels <= 0) {
        VUDA::Factory::getInstance()->close(handle);
        handle = nullptr;
        if (streamer)
            streamer->removeFileFromOpenReadList(path);
        throw AudioFileException("Error opening file header: " + path);
    }
    const uint64_t frames = static_cast<uint64_t>(info.sf.frames);
    bufferCount = static_cast<uint32_t>(frames / bufferSize + (frames % bufferSize ? 1 : 0));
    buffers.resize(bufferCount);
    // Read requests of the audio thread come only from the pool.
    readPool().topUp(8);

    if (bufferCount > 1 && (flags & PRELOAD_LAST)) {
        MutexLocker io(ioMutex_, "StreamedAudioFileRead::open");
        doRead(bufferCount - 1, true);
    }
    if (flags & PRELOAD_FIRST) {
        MutexLocker io(ioMutex_, "StreamedAudioFileRead::open");
        doRead(0, true);
    }
}

StreamedAudioFileRead::~StreamedAudioFileRead()
{
    std::free(deinterleaveBuffer);
    deinterleaveBuffer = nullptr;
    const uint64_t underflows = underflowCount.exchange(0);
    if (underflows != 0)
        LOG_E << "StrmUnderFlow: " << static_cast<unsigned long long>(underflows);
    if (VUDA::Factory* factory = VUDA::Factory::peekInstance())
        factory->close(handle);
    handle = nullptr;
    if (Streamer* streamer = Streamer::peekInstance())
        streamer->removeFileFromOpenReadList(path);
    // Normally freed by the close already.
    for (BufferEntry& entry : buffers)
        freeStreamBuffer(entry.buffer);
}

float StreamedAudioFileRead::sampleAt(const StreamBuffer& buffer, uint32_t channel, int64_t regionIndex) const
{
    const uint8_t* region = buffer.data + static_cast<size_t>(channel) * channelBytes;
    if (sampleKind == 2) {
        int16_t v;
        std::memcpy(&v, region + regionIndex * 2, 2);
        return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    float v;
    std::memcpy(&v, region + regionIndex * 4, 4);
    return v;
}

StreamBuffer* StreamedAudioFileRead::readBuffer(uint64_t position, bool synchronous, bool pin)
{
    if (bufferSize == 0)
        return nullptr;
    const uint64_t index64 = position / bufferSize;
    if (index64 >= bufferCount) {
        LOG_E << "StreamedAudioFileRead::readBuffer request out of bound!"
              << static_cast<unsigned long long>(index64 * bufferSize) << " id:" << static_cast<unsigned long long>(index64);
        return nullptr;
    }
    const uint32_t index = static_cast<uint32_t>(index64);

    if (!synchronous) {
        MutexTryLock table(getMutex());
        if (!table.held())
            return nullptr;
        processPendingReturnsNoLock();
        BufferEntry& entry = buffers[index];
        if (entry.state == BufferEntry::LOADED && entry.buffer) {
            entry.held = true;
            const uint32_t next = index + 1;
            if (static_cast<uint64_t>(index) * bufferSize + bufferSize < static_cast<uint64_t>(info.sf.frames) &&
                next < bufferCount && !buffers[next].buffer && buffers[next].state == BufferEntry::EMPTY)
                requestNoLock(next);
            return entry.buffer;
        }
        if (entry.state == BufferEntry::EMPTY)
            requestNoLock(index);
        return nullptr;
    }

    {
        MutexLocker table(getMutex(), "StreamedAudioFileRead::readBuffer");
        BufferEntry& entry = buffers[index];
        if (entry.state == BufferEntry::LOADED && entry.buffer) {
            entry.held = true;
            return entry.buffer;
        }
    }
    MutexLocker io(ioMutex_, "StreamedAudioFileRead::readBuffer");
    StreamBuffer* buffer = doRead(index, pin);
    if (buffer) {
        MutexLocker table(getMutex(), "StreamedAudioFileRead::readBuffer");
        buffers[index].held = true;
    }
    return buffer;
}

void StreamedAudioFileRead::requestNoLock(uint32_t index)
{
    Streamer* streamer = Streamer::peekInstance();
    IORequest* request = streamer ? streamer->createReadRequest(this, index) : nullptr;
    // Without a request the entry stays empty and is asked for again later.
    if (!request)
        return;
    buffers[index].state = BufferEntry::REQUESTED;
    streamer->addToRequestQueue(request);
}

void StreamedAudioFileRead::returnBuffer(uint32_t index, bool freeNow)
{
    if (index >= bufferCount || !(flags & RELEASE_RETURNED))
        return;
    if (freeNow) {
        MutexLocker table(getMutex(), "Streamer::returnBuffer");
        returnNoLock(index, true);
        return;
    }
    MutexTryLock table(getMutex());
    if (!table.held()) {
        if (pendingCount_ < pendingCapacity)
            pendingReturns_[pendingCount_++] = index;
        return;
    }
    processPendingReturnsNoLock();
    returnNoLock(index, false);
}

void StreamedAudioFileRead::processPendingReturnsNoLock()
{
    if (pendingCount_ == 0)
        return;
    uint32_t pending[pendingCapacity];
    const size_t count = pendingCount_;
    std::memcpy(pending, pendingReturns_, count * sizeof(uint32_t));
    pendingCount_ = 0;
    for (size_t i = 0; i < count; ++i)
        returnNoLock(pending[i], false);
}

void StreamedAudioFileRead::returnNoLock(uint32_t index, bool freeNow)
{
    BufferEntry& entry = buffers[index];
    if (entry.pinned)
        return;
    entry.held = false;
    if (freeNow) {
        freeEntryNoLock(entry);
        return;
    }
    if (entry.state != BufferEntry::LOADED || !entry.buffer || isClosing() || entry.freeQueued)
        return;
    Streamer* streamer = Streamer::peekInstance();
    IORequest* request = streamer ? readPool().take(this, false) : nullptr;
    if (!request) {
        if (streamer && pendingCount_ < pendingCapacity)
            pendingReturns_[pendingCount_++] = index;
        return;
    }
    request->kind = IO_FREE;
    request->bufferIndex = index;
    request->sampleCount = 0;
    request->file = this;
    request->buffer = nullptr;
    entry.freeQueued = true;
    streamer->addToRequestQueue(request);
}

void StreamedAudioFileRead::freeEntryNoLock(BufferEntry& entry)
{
    freeStreamBuffer(entry.buffer);
    entry.buffer = nullptr;
    entry.state = BufferEntry::EMPTY;
    entry.pinned = false;
    entry.held = false;
}

void StreamedAudioFileRead::handleRequest(IORequest* request)
{
    if (request->bufferIndex >= bufferCount)
        return;
    if (request->kind == IO_READ) {
        MutexLocker io(ioMutex_, "Streamer::Entry::IO_READ");
        doRead(request->bufferIndex, false);
    } else if (request->kind == IO_FREE) {
        MutexLocker table(getMutex(), "Streamer::Entry::IO_READ");
        BufferEntry& entry = buffers[request->bufferIndex];
        entry.freeQueued = false;
        // Handed out again since its return: keep it.
        if (!entry.held && !entry.pinned)
            freeEntryNoLock(entry);
    }
}

void StreamedAudioFileRead::freeBuffers()
{
    for (BufferEntry& entry : buffers)
        freeStreamBuffer(entry.buffer);
    buffers.clear();
    bufferCount = 0;
}

StreamBuffer* StreamedAudioFileRead::doRead(uint32_t index, bool pin)
{
    const int channels = info.sf.channels;
    bool previousLoaded = false;
    {
        MutexLocker table(getMutex(), "StreamedAudioFileRead::doRead");
        if (index >= buffers.size())
            return nullptr;
        if (buffers[index].buffer)
            return buffers[index].buffer;
        previousLoaded = index > 0 && buffers[index - 1].buffer;
    }

    auto* buffer = new (std::nothrow) StreamBuffer();
    if (buffer)
        buffer->data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(channels) * channelBytes, 1));
    if (!buffer || !buffer->data) {
        LOG_E << "alloc buffer: out of virtual memory??";
        freeStreamBuffer(buffer);
        MutexLocker table(getMutex(), "StreamedAudioFileRead::doRead");
        buffers[index].state = BufferEntry::EMPTY;
        return nullptr;
    }

    // Reads count frames from start into every channel region at dest.
    auto readInto = [&](uint64_t start, uint32_t count, uint32_t dest) -> int64_t {
        if (start != filePosition && audioSeekFrame(handle, static_cast<int64_t>(start)) == -1)
            LOG_E << "Streamer::doRead seek error";
        int64_t got = 0;
        if (channels == 1) {
            uint8_t* target = buffer->data + static_cast<size_t>(dest) * sampleBytes;
            got = sampleKind == 2 ? audioReadShortFrames(handle, reinterpret_cast<int16_t*>(target), count)
                                  : audioReadFloatFrames(handle, reinterpret_cast<float*>(target), count);
        } else {
            const size_t needed = static_cast<size_t>(channels) * framesPerRead;
            if (!deinterleaveBuffer || deinterleaveSize < needed) {
                if (!deinterleaveBuffer)
                    LOG_I << "Creating deint buffsize:" << static_cast<unsigned long long>(needed);
                else
                    LOG_I << "Increassing deint buffsize from: " << static_cast<unsigned long long>(deinterleaveSize)
                          << " to:" << static_cast<unsigned long long>(needed);
                std::free(deinterleaveBuffer);
                deinterleaveBuffer = static_cast<float*>(std::calloc(needed, sizeof(float)));
                deinterleaveSize = deinterleaveBuffer ? needed : 0;
            }
            if (deinterleaveBuffer) {
                if (sampleKind == 2) {
                    auto* scratch = reinterpret_cast<int16_t*>(deinterleaveBuffer);
                    got = audioReadShortFrames(handle, scratch, count);
                    for (int64_t f = 0; f < got; ++f)
                        for (int c = 0; c < channels; ++c)
                            std::memcpy(buffer->data + static_cast<size_t>(c) * channelBytes + (dest + f) * 2,
                                        scratch + f * channels + c, 2);
                } else {
                    got = audioReadFloatFrames(handle, deinterleaveBuffer, count);
                    for (int64_t f = 0; f < got; ++f)
                        for (int c = 0; c < channels; ++c)
                            std::memcpy(buffer->data + static_cast<size_t>(c) * channelBytes + (dest + f) * 4,
                                        deinterleaveBuffer + f * channels + c, 4);
                }
            }
        }
        if (got < 0)
            got = 0;
        if (got > count)
            got = count;
        filePosition = start + static_cast<uint64_t>(got);
        return got;
    };

    const uint64_t own = static_cast<uint64_t>(index) * bufferSize;
    if (index > 0 && !previousLoaded && marginFrames > 0) {
        // The margin comes from the file together with the buffer; before
        // frame 0 there is nothing to read and the margin stays zero there.
        const uint64_t start = own >= marginFrames ? own - marginFrames : 0;
        const uint32_t dest = marginFrames - static_cast<uint32_t>(own - start);
        const int64_t got = readInto(start, framesPerRead - dest, dest);
        const int64_t before = static_cast<int64_t>(own - start);
        buffer->validFrames = static_cast<int32_t>(got > before ? got - before : 0);
    } else {
        buffer->validFrames = static_cast<int32_t>(readInto(own, bufferSize, marginFrames));
        if (marginFrames > 0) {
            bool copied = false;
            const uint32_t source = index == 0 ? bufferCount - 1 : index - 1;
            {
                MutexLocker table(getMutex(), "StreamedAudioFileRead::doRead");
                const StreamBuffer* from = source == index ? buffer : buffers[source].buffer;
                if (from) {
                    // The last marginFrames frames the source holds. A file of
                    // one buffer shorter than the margin copies within itself.
                    const size_t offset = static_cast<size_t>(from->validFrames);
                    for (int c = 0; c < channels; ++c)
                        std::memmove(buffer->data + static_cast<size_t>(c) * channelBytes,
                                    from->data + static_cast<size_t>(c) * channelBytes + offset * sampleBytes,
                                    static_cast<size_t>(marginFrames) * sampleBytes);
                    copied = true;
                }
            }
            // The buffer before was freed meanwhile: read its tail again.
            if (!copied && index > 0) {
                const uint64_t start = own >= marginFrames ? own - marginFrames : 0;
                const uint32_t dest = marginFrames - static_cast<uint32_t>(own - start);
                readInto(start, static_cast<uint32_t>(own - start), dest);
            }
        }
    }
    buffer->startFrame = own;
    buffer->bufferIndex = index;

    MutexLocker table(getMutex(), "StreamedAudioFileRead::doRead");
    BufferEntry& entry = buffers[index];
    if (buffer->validFrames <= 0) {
        freeStreamBuffer(buffer);
        entry.state = BufferEntry::EMPTY;
        return nullptr;
    }
    entry.buffer = buffer;
    entry.pinned = pin;
    entry.state = BufferEntry::LOADED;
    return buffer;
}

}  // namespace taviro
