#include "modules/spectral/SpectralFileLooper.h"

#include "core/DSPInfo.h"
#include "core/ModletContext.h"
#include "core/Parameter.h"
#include "base/Translate.h"
#include "media/MediaPool.h"
#include "media/PVOCFile.h"
#include "modules/spectral/PVOCFileChoice.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace taviro {

SpectralFileLooper::SpectralFileLooper() : clock_(*this, *this, ClockRegistration::When::beforeBlock)
{
    setTypeId("com.taviro.SpectralFileLooper");
    assignName("Spectral File Looper");
    mutablePortCounts().frequencyOut = 1;
    mutablePortCounts().magnitudeOut = 1;
    addParameter(makePVOCChoiceParameter(this, fileId, noneChoice));
    Parameter* shortcut = makePVOCShortcutParameter(this, mediaPoolShortcutId);
    shortcut->setSaveable(false);
    addParameter(shortcut);
    if (MediaPool* pool = MediaPool::getInstance())
        pool->addUser(MediaFileKind::pvoc, this);
}

SpectralFileLooper::~SpectralFileLooper()
{
    clock_.detach();
    if (registeredIdle_)
        if (ModletContext* context = getContext())
            context->removeNonGuiIdleListener(this);
    if (MediaPool* pool = MediaPool::peekInstance()) {
        pool->removeUser(MediaFileKind::pvoc, this);
        for (const std::string* path : {&currentPath_, &pendingPath_, &retiredPath_})
            if (!path->empty())
                pool->removeRef(*path);
    }
}

void SpectralFileLooper::prepare()
{
    clock_.attach();
    ModletContext* context = getContext();
    if (context && !registeredIdle_) {
        context->addNonGuiIdleListener(this);
        registeredIdle_ = true;
    }
}

void SpectralFileLooper::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    clock_.dspInfoChanged();
    lastProcessedPosition_ = 0;
    selectionPending_.store(true, std::memory_order_release);
}

void SpectralFileLooper::rewind()
{
    cycleStart_ = playing_ = false;
    frameIndex_ = 0;
    sampleCounter_ = framesInPeriod_ = 0;
}

void SpectralFileLooper::connectionChanged(int direction, unsigned port, bool disconnected)
{
    if (!disconnected || direction != 1)
        return;
    const std::vector<ChannelInfo>& outs = getChannels(1);
    const unsigned other = port == 0 ? 1u : 0u;
    if (other >= outs.size() || outs[other].connectionCount <= 0)
        rewind();
}

void SpectralFileLooper::fileAdded(const std::string&, const std::string& shortName, int kind)
{
    if (kind == MediaFileKind::pvoc)
        if (Parameter* p = getParameter(fileId))
            p->addChoice(shortName);
}

void SpectralFileLooper::fileRemoved(const std::string&, const std::string& shortName, int kind)
{
    if (kind == MediaFileKind::pvoc)
        if (Parameter* p = getParameter(fileId))
            p->removeChoice(shortName);
}

void SpectralFileLooper::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id == fileId || id == -1)
        selectionPending_.store(true, std::memory_order_release);
}

void SpectralFileLooper::select()
{
    MediaPool* pool = MediaPool::peekInstance();
    std::string name;
    if (Parameter* p = getParameter(fileId))
        p->getValue(name);
    const PVOCFile* file = nullptr;
    std::string path = pool ? pool->getPathForShortName(name) : std::string();
    if (!path.empty()) {
        MediaFile* entry = pool->getFile(path);
        if (entry && entry->getKind() == MediaFileKind::pvoc) {
            file = static_cast<const PVOCFile*>(entry);
            pool->addRef(path);
        }
    }
    if (!file)
        path.clear();
    std::string dropped;
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        dropped = std::move(pendingPath_);
        pendingPath_ = std::move(path);
        pendingFile_ = file;
        switchPending_ = true;
    }
    if (!dropped.empty() && pool)
        pool->removeRef(dropped);
}

void SpectralFileLooper::switchFileNoLock(bool audioThread)
{
    // The dropped file's reference goes to the idle thread (the pool's
    // mutex is not for the audio thread).
    std::swap(retiredPath_, currentPath_);
    std::swap(currentPath_, pendingPath_);
    currentFile_ = pendingFile_;
    pendingFile_ = nullptr;
    // The play position belongs to the audio thread: a switch made on the
    // idle thread leaves its reset to the next block.
    if (audioThread)
        restartPosition();
    else
        restartPending_.store(true, std::memory_order_release);
    if (currentFile_) {
        frameCount_ = currentFile_->frameCount;
        fileFFTSize_ = currentFile_->fftSize;
        copyBins_ = static_cast<uint32_t>(std::max(0, std::min<int32_t>(fileFFTSize_ / 2,
                                                                        static_cast<int32_t>(dspInfo_->binCount))));
    } else {
        frameCount_ = fileFFTSize_ = 0;
        copyBins_ = 0;
    }
    switchPending_ = false;
}

void SpectralFileLooper::restartPosition()
{
    frameIndex_ = 0;
    sampleCounter_ = 0;
    if (playing_ && !cycleStart_)
        playing_ = false;
}

void SpectralFileLooper::releaseRetired()
{
    std::string retired;
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        retired = std::move(retiredPath_);
        retiredPath_.clear();
    }
    if (!retired.empty())
        if (MediaPool* pool = MediaPool::peekInstance())
            pool->removeRef(retired);
}

void SpectralFileLooper::onNonGuiIdle()
{
    if (selectionPending_.exchange(false, std::memory_order_acq_rel))
        select();
    const uint64_t blocks = processedBlocks_.load(std::memory_order_acquire);
    {
        // Not processed since the last tick: the switch is made here, so
        // that the file played before is released.
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (switchPending_ && blocks == blocksAtLastIdle_ && retiredPath_.empty())
            switchFileNoLock(false);
    }
    blocksAtLastIdle_ = blocks;
    releaseRetired();
}

void SpectralFileLooper::clockTick(uint64_t position, bool preBlock)
{
    if (!preBlock)
        return;
    if (position - lastProcessedPosition_ > dspInfo_->blockSize) {
        if (playing_)
            rewind();
    } else if (!cycleStart_ && position % dspInfo_->fftSize == 0) {
        cycleStart_ = playing_ = true;
        framesInPeriod_ = sampleCounter_ = 0;
    }
}

void SpectralFileLooper::process()
{
    const DSPInfo* dsp = dspInfo_;
    lastProcessedPosition_ = getCurrentCycle();
    processedBlocks_.fetch_add(1, std::memory_order_release);
    const uint32_t frames = dsp->framesPerBlock;
    const size_t binBytes = static_cast<size_t>(dsp->binCount) * sizeof(float);
    std::unique_lock<std::mutex> lock(fileMutex_, std::try_to_lock);
    if (restartPending_.exchange(false, std::memory_order_acquire))
        restartPosition();
    if (lock.owns_lock() && switchPending_ && retiredPath_.empty())
        switchFileNoLock(true);
    if (!lock.owns_lock() || !currentFile_ || frameCount_ <= 0 || !(cycleStart_ || playing_)) {
        for (uint32_t s = 0; s < frames; ++s) {
            std::memset(magnitudeOutputFrame(0, s), 0, binBytes);
            std::memset(frequencyOutputFrame(0, s), 0, binBytes);
        }
        cycleStart_ = false;
        return;
    }
    const uint32_t n = dsp->fftSize;
    const uint32_t hop = n / dsp->fftOverlap;
    // A bin count that changed before the next switch never overflows a frame.
    const size_t bytes = std::min(copyBins_, dsp->binCount) * sizeof(float);
    if (sampleCounter_ == 0)
        sampleCounter_ = n - hop;
    uint32_t slot = 0;
    for (uint32_t i = 0; i < dsp->blockSize; ++i) {
        if (++sampleCounter_ < n)
            continue;
        sampleCounter_ = n - hop;
        if (frameIndex_ < 0 || frameIndex_ >= frameCount_)
            frameIndex_ = 0;
        if (slot < frames) {
            std::memcpy(magnitudeOutputFrame(0, slot), currentFile_->magnitudes[frameIndex_], bytes);
            std::memcpy(frequencyOutputFrame(0, slot), currentFile_->frequencies[frameIndex_], bytes);
            ++slot;
        }
        if (++frameIndex_ >= frameCount_)
            frameIndex_ = 0;
        if (++framesInPeriod_ == dsp->fftOverlap)
            playing_ = false;
    }
    cycleStart_ = false;
}

}  // namespace taviro
