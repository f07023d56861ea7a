#pragma once
// An audio file played from disk. The file is cut into buffers of one
// second (as many frames as its sample rate); the player asks for the
// buffer that holds its position, gets it when it is loaded (and the disk
// thread is asked for the next one), or gets nothing while the disk thread
// reads it (an underflow). The first and the last buffer are read at
// opening and stay until the file is closed.
//
// Every buffer starts with a margin of the frames before it in the file
// (16 engine blocks), for interpolation near a buffer's start. Buffer 0's
// margin holds the file's last frames, so a looping player finds the end
// of the file before its start.
//
// Threads: readBuffer and returnBuffer are the player's (the audio thread;
// synchronous reads on the thread that renders offline). They try-lock the
// buffer table and never wait for the disk: a busy table counts as not
// loaded. The disk thread reads without holding the table and takes it only
// to install or free a buffer.
#include "media/Streamer.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace taviro {

struct StreamBuffer {
    uint64_t startFrame = 0;
    uint32_t bufferIndex = 0;
    int32_t validFrames = 0;
    uint8_t* data = nullptr;  // channels x channelBytes, planar
};

struct BufferEntry {
    enum State : int { EMPTY = 0, REQUESTED = 1, LOADED = 2 };

    bool pinned = false;
    StreamBuffer* buffer = nullptr;
    int state = EMPTY;
    bool held = false;        // handed out to the player and not returned
    bool freeQueued = false;  // an IO_FREE request is on its way
};

class StreamedAudioFileRead : public AudioFile {
public:
    enum Flags : uint8_t {
        PRELOAD_FIRST = 0x02,
        PRELOAD_LAST = 0x04,
        RELEASE_RETURNED = 0x20,
        PLAY_THROUGH_UNDERFLOW = 0x40,
    };
    static constexpr uint32_t marginBlocks = 16;

    // Opens the file and loads the first and last buffer; throws
    // AudioFileException. Not the audio thread.
    StreamedAudioFileRead(const std::string& path, uint32_t engineBlockSize);
    ~StreamedAudioFileRead() override;

    // The buffer holding position (the player passes the buffer's first
    // frame), or null when it is not loaded yet or out of range. Without
    // synchronous: never waits; asks the disk thread for what is missing and
    // for the next buffer. With synchronous: reads now on this thread.
    StreamBuffer* readBuffer(uint64_t position, bool synchronous, bool pin);
    // The player is done with the buffer. With freeNow it is freed at once,
    // otherwise by the disk thread.
    void returnBuffer(uint32_t index, bool freeNow);

    void handleRequest(IORequest* request) override;
    void freeBuffers() override;
    void flush() override {}

    // One sample of a loaded buffer as float (16-bit samples scaled by 2^-15).
    float sampleAt(const StreamBuffer& buffer, uint32_t channel, int64_t regionIndex) const;

    uint32_t marginFrames = 0;
    uint32_t framesPerRead = 0;
    uint64_t filePosition = 0;
    uint32_t channelBytes = 0;
    uint32_t bufferCount = 0;
    float* deinterleaveBuffer = nullptr;
    size_t deinterleaveSize = 0;
    std::vector<BufferEntry> buffers;
    uint8_t flags = 0x66;

    // Underflows counted by players; reported and reset by a reader's
    // destructor.
    static std::atomic<uint64_t> underflowCount;

private:
    StreamBuffer* doRead(uint32_t index, bool pin);
    void requestNoLock(uint32_t index);
    void returnNoLock(uint32_t index, bool freeNow);
    void freeEntryNoLock(BufferEntry& entry);
    void processPendingReturnsNoLock();

    // Serialises the file handle, filePosition and deinterleaveBuffer
    // between the disk thread and synchronous reads.
    MutexOLD ioMutex_{"AF io"};
    // Returns that met a busy table; owned by the player's thread.
    static constexpr size_t pendingCapacity = 8;
    uint32_t pendingReturns_[pendingCapacity] = {};
    size_t pendingCount_ = 0;
};

void freeStreamBuffer(StreamBuffer* buffer);

}  // namespace taviro
