#pragma once
// Sync sources publish one transport record per block; modules follow at
// most one source and read its record in place. Each instance keeps a
// SyncSourceManager listing its sources.
#include "core/Clock.h"
#include "core/ModletContext.h"
#include "core/NamedObject.h"
#include "base/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace taviro {

class Modlet;
class SyncListener;

// The transport record. Its first 84 bytes follow the host's time
// information record; bytes 88 to 119 are derived by the sync-record check.
struct SyncInfo {
    double samplePos = 0.0;
    double sampleRate = 0.0;
    double nanoSeconds = 0.0;
    double ppqPos = 0.0;
    double tempo = 120.0;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    int32_t samplesToNextClock = 0;
    int32_t smpteOffset = 0;
    int32_t smpteFrameRate = 0;
    uint8_t playing = 0;
    uint8_t reserved0 = 0;
    uint8_t cycleActive = 0;
    uint8_t transportChanged = 0;
    uint8_t barInBlock = 0;
    uint8_t cycleInBlock = 0;
    uint16_t blockSize = 0;
    int32_t samplesToNextBar = 9999999;
    double barLength = 4.0;
    double blockLengthPpq = 0.0;
    double previousPpqPos = -1.0;
    uint8_t reserved2[8] = {};

    // Every block: one copy of a constant record.
    void reset()
    {
        static constexpr SyncInfo defaults{};
        *this = defaults;
    }
};
static_assert(offsetof(SyncInfo, timeSigNumerator) == 64);
static_assert(offsetof(SyncInfo, samplesToNextClock) == 72);
static_assert(offsetof(SyncInfo, playing) == 84);
static_assert(offsetof(SyncInfo, transportChanged) == 87);
static_assert(offsetof(SyncInfo, blockSize) == 90);
static_assert(offsetof(SyncInfo, samplesToNextBar) == 92);
static_assert(offsetof(SyncInfo, barLength) == 96);
static_assert(offsetof(SyncInfo, previousPpqPos) == 112);
static_assert(sizeof(SyncInfo) == 128);

// The host's time information as the conversion reads it, with its
// validity flags.
struct HostTimeInfo {
    enum Flags : int32_t {
        transportChanged = 0x1,
        transportPlaying = 0x2,
        transportCycleActive = 0x4,
        nanosValid = 0x100,
        ppqPosValid = 0x200,
        tempoValid = 0x400,
        barsValid = 0x800,
        cyclePosValid = 0x1000,
        timeSigValid = 0x2000,
        smpteValid = 0x4000,
        clockValid = 0x8000
    };
    double samplePos = 0.0;
    double sampleRate = 0.0;
    double nanoSeconds = 0.0;
    double ppqPos = 0.0;
    double tempo = 0.0;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    int32_t timeSigNumerator = 0;
    int32_t timeSigDenominator = 0;
    int32_t smpteOffset = 0;
    int32_t smpteFrameRate = 0;
    int32_t samplesToNextClock = 0;
    int32_t flags = 0;
};

// Converts the host's time information; the caller resets out to the
// defaults first. Warnings about bar positions are logged once per flag.
// Audio thread; no allocation.
void hostTimeToSyncInfo(const HostTimeInfo& host, SyncInfo& out, bool& warned);

// Keeps an unchanged transport reading the same however a host reports it:
// some hosts set the changed flag in every answer, some round the position
// down to a grid of their own (96, 192, 384, 480 or 960 ticks a beat). Only
// a flip of the play state, or a host position away from the host's own
// last one plus the last block's advance by more than the coarsest grid,
// counts as a change: both positions carry the host's rounding, so the
// check neither depends on the grid nor drifts. Within that, the position
// continues the last block's (followers see contiguous blocks), held within
// one grid step of the host's. A position that stands still while playing
// (a host answering each slice of its period with the period's start, or
// one that sends no position, as Audacity) is the stretch going on, counted
// in frames from where it stood at the host's tempo, its bar start moved by
// whole bars. A flag the host did not set is never added.
// Audio thread; no allocation.
class HostTransportContinuity {
public:
    // The coarsest rounding of a host's position taken as no change, in
    // quarter notes: a locate by less than this reads as none.
    static constexpr double ppqTolerance = 1.0 / 96.0;

    // After hostTimeToSyncInfo, once per host block of frames samples.
    void settle(SyncInfo& info, int frames, double sampleRate);
    // The next record is taken as it stands (no time information came).
    void forget() { known_ = false; }

private:
    static double rate(const SyncInfo& info, double sampleRate)
    {
        return info.sampleRate > 0.0 ? info.sampleRate : sampleRate;
    }
    void runFrom(double ppq, double tempo, double rate)
    {
        runStartPpq_ = ppq;
        runTempo_ = tempo;
        runRate_ = rate;
        runFrames_ = 0.0;
    }

    bool known_ = false;
    bool playing_ = false;
    // The host's position of the last block as it reported it.
    double lastHostPpq_ = 0.0;
    // Where the position handed on continues.
    double nextPpq_ = 0.0;
    double advance_ = 0.0;
    // A stretch that stands still is counted from its start: the position,
    // tempo and rate there, and the frames played since (whole numbers).
    double runStartPpq_ = 0.0;
    double runTempo_ = 0.0;
    double runRate_ = 0.0;
    double runFrames_ = 0.0;
};

class SyncSource : public virtual NamedObject, public virtual Contextual {
public:
    SyncSource();
    ~SyncSource() override;

    // Audio thread, once per block after info was filled. The listener list
    // is only tried: while a registration holds it (or that of a relaying
    // group's source) the listeners keep the record they had.
    virtual void updateListeners();
    virtual std::string getSyncSourceName() const = 0;
    // Audio thread, as updateListeners.
    virtual void detachListeners();

    // GUI thread (waits for a running update). Does not set the listener's
    // record pointer.
    void addListener(SyncListener* listener);
    void removeListener(SyncListener* listener);
    // GUI thread; waits for running updates.
    static void setSyncInfoRecursive(SyncSource* source, const SyncInfo* info);

    SyncInfo& getInfo() { return info_; }
    const SyncInfo& getInfo() const { return info_; }
    int32_t getSerial() const { return serial_; }
    Modlet* getOwner() const { return owner_; }
    // GUI thread, before the source is listed: the audio thread reads a
    // listed source's owner without a lock, so it comes before the listing
    // or with it (SyncSourceManager::addSyncSource), never after. A listed
    // source keeps the owner it has (an "E:" line says so).
    void setOwner(Modlet* owner);
    size_t listenerCount() const { return listenerCount_.load(std::memory_order_relaxed); }

protected:
    std::vector<SyncListener*> listeners_;
    // listeners_.size(), readable without the gate: a source nobody follows
    // costs the audio thread one load.
    std::atomic<size_t> listenerCount_{0};
    SyncInfo info_;
    int32_t serial_;
    ListenerGate gate_;
    Modlet* owner_ = nullptr;

private:
    friend class SyncSourceManager;
    // The audio thread's setSyncInfoRecursive: a source whose list is held
    // is skipped with its chain.
    static void publish(SyncSource* source, const SyncInfo* info);
    // Kept by the manager that lists this source, under its mutex.
    const SyncSourceManager* manager_ = nullptr;
    uint64_t updatedInPass_ = 0;
};

class SyncListener : public virtual Contextual {
public:
    ~SyncListener() override;
    // Leaves the current source's list; does not join the new one (the
    // caller calls its addListener) and does not change the record pointer.
    virtual void setSyncSource(SyncSource* source);
    virtual SyncSource* getSyncSource() const { return source_; }

    // The record the module reads; null while no source publishes to it.
    const SyncInfo* getSyncInfo() const { return info_.load(std::memory_order_acquire); }
    void setSyncInfo(const SyncInfo* info) { info_.store(info, std::memory_order_release); }
    SyncSource* getChainedSource() const { return chained_; }
    void setChainedSource(SyncSource* chained) { chained_ = chained; }

private:
    friend class SyncSource;
    SyncSource* source_ = nullptr;
    std::atomic<const SyncInfo*> info_{nullptr};
    SyncSource* chained_ = nullptr;
};

class SyncSourceListener {
public:
    virtual ~SyncSourceListener() = default;
    virtual void syncSourceAdded(SyncSource* source) = 0;
    virtual void syncSourceRemoved(SyncSource* source) = 0;
};

class SyncSourceManager {
public:
    SyncSourceManager() = default;
    ~SyncSourceManager();

    void getSyncSources(std::vector<SyncSource*>& out);
    bool hasSyncSource(SyncSource* source);
    void addSyncSourceListener(SyncSourceListener* listener);
    void removeSyncSourceListener(SyncSourceListener* listener);
    // GUI thread: lists a source once it is set up, with its owner (null:
    // the one it was given before, if any). From the listing on the audio
    // thread's passes read it without a lock, so the owner is set under the
    // list's lock before the source joins: no pass sees the source without
    // it. A source listed already stays as it is.
    void addSyncSource(SyncSource* source, Modlet* owner);
    void removeSyncSource(SyncSource* source);
    // Audio thread, once per block: every source publishes its record. The
    // list is only tried; a busy list skips the block.
    void updateAll();

private:
    void update(SyncSource* source);

    uint64_t pass_ = 0;
    // Sources are numbered in the order they join this manager, from 0
    // again once it holds none: a layout opened again shows the numbers it
    // showed before, whatever else the process made.
    int32_t nextSerial_ = 0;
    std::vector<SyncSource*> sources_;
    std::vector<SyncSource*> sourcesCopy_;
    std::vector<SyncSourceListener*> sourceListeners_;
    ListenerGate gate_;
};

}  // namespace taviro
