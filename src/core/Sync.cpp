#include "core/Sync.h"

#include "core/Modlet.h"
#include "base/Log.h"
#include "base/TextUtils.h"

#include <algorithm>
#include <cmath>

namespace taviro {
namespace {
int32_t nextSerial = 0;
}

void hostTimeToSyncInfo(const HostTimeInfo& host, SyncInfo& out, bool& warned)
{
    const int32_t f = host.flags;
    out.samplePos = host.samplePos;
    out.sampleRate = host.sampleRate;
    if (f & HostTimeInfo::nanosValid)
        out.nanoSeconds = host.nanoSeconds;
    if ((f & HostTimeInfo::ppqPosValid) && std::isfinite(host.ppqPos))
        out.ppqPos = host.ppqPos;
    if (f & HostTimeInfo::tempoValid)
        out.tempo = host.tempo;
    if (f & HostTimeInfo::cyclePosValid) {
        out.cycleStartPos = host.cycleStartPos;
        out.cycleEndPos = host.cycleEndPos;
    }
    if (f & HostTimeInfo::timeSigValid) {
        // A signature with a zero or negative field would divide by zero.
        if (host.timeSigNumerator > 0 && host.timeSigDenominator > 0) {
            out.timeSigNumerator = host.timeSigNumerator;
            out.timeSigDenominator = host.timeSigDenominator;
        }
    }
    if (f & HostTimeInfo::smpteValid) {
        out.smpteOffset = host.smpteOffset;
        out.smpteFrameRate = host.smpteFrameRate;
    }
    if (f & HostTimeInfo::clockValid)
        out.samplesToNextClock = host.samplesToNextClock;

    // The caller resets the record; should it not have, a signature that
    // cannot divide falls back to the default.
    if (out.timeSigNumerator <= 0 || out.timeSigDenominator <= 0) {
        out.timeSigNumerator = 4;
        out.timeSigDenominator = 4;
    }
    const double L = out.timeSigNumerator * 4.0 / out.timeSigDenominator;
    auto computed = [&] {
        const double bars = std::isfinite(out.ppqPos) ? std::trunc(out.ppqPos / L) : 0.0;
        return static_cast<double>(saturatingCast<int32_t>(bars)) * L;
    };
    if (f & HostTimeInfo::barsValid) {
        out.barStartPos = host.barStartPos;
        if (out.ppqPos < out.barStartPos || !std::isfinite(out.barStartPos)) {
            if (!warned) {
                LOG_I << "2 -kVstBarsValid is set but its NOT RIGHT! Compensating, but NO time signatures changes can occur";
                LOG_I << "2- in more details, sync->ppqPos:" << out.ppqPos << " and sync->barStartPos:" << out.barStartPos;
                warned = true;
            }
            out.barStartPos = computed();
        } else if (out.ppqPos > out.barStartPos + L) {
            if (!warned) {
                LOG_I << "kVstBarsValid is set but its NOT RIGHT! Compensating, but NO time signatures changes can occur";
                LOG_I << "in more details, sync->ppqPos:" << out.ppqPos << " and sync->barStartPos:" << out.barStartPos;
                warned = true;
            }
            out.barStartPos = computed();
        }
    } else {
        if (!warned) {
            LOG_I << "kVstBarsValid NOT SET ! Compensating, but NO time signatures changes can occur";
            warned = true;
        }
        out.barStartPos = computed();
    }
    out.playing = (f & HostTimeInfo::transportPlaying) ? 1 : 0;
    out.cycleActive = (f & HostTimeInfo::transportCycleActive) ? 1 : 0;
    out.transportChanged = (f & HostTimeInfo::transportChanged) ? 1 : 0;
}

namespace {

// The bar start moved by whole bars to the bar that holds the position: a
// position the continuity made up (a host that sends none, as Audacity)
// runs on for many bars from the bar start the host's record gave.
void followBar(SyncInfo& info)
{
    const double bar = info.timeSigNumerator * 4.0 / std::max(1, info.timeSigDenominator);
    if (!(bar > 0.0) || !std::isfinite(info.ppqPos) || !std::isfinite(info.barStartPos))
        return;
    const double bars = std::floor((info.ppqPos - info.barStartPos) / bar);
    if (bars > 0.0)
        info.barStartPos += bars * bar;
    else if (bars < 0.0)
        info.barStartPos = std::max(0.0, info.barStartPos + bars * bar);
}

}  // namespace

void HostTransportContinuity::settle(SyncInfo& info, int frames, double sampleRate)
{
    const bool playing = info.playing != 0;
    const double hostPpq = info.ppqPos;
    if (known_ && std::isfinite(hostPpq)) {
        // Two roundings down (or to the nearest step) differ by less than
        // one step; the last block's advance may itself be a little off (a
        // tempo ramp): a thousandth of it is allowed on top.
        const bool flipped = playing != playing_;
        // A host that runs its period in slices may answer each slice with
        // the period's start: a position that stands still while playing is
        // the same stretch going on, measured from where it stood.
        const bool stalled = playing && playing_ && advance_ > 0.0 && hostPpq == lastHostPpq_;
        const bool jumped = !stalled && std::fabs(hostPpq - (lastHostPpq_ + advance_)) >
                                            ppqTolerance + 1e-3 * advance_ + 1e-9;
        if (!flipped && stalled) {
            info.transportChanged = 0;
            info.ppqPos = nextPpq_;
            const double loop = info.cycleEndPos - info.cycleStartPos;
            if (info.cycleActive && loop > 0.0 && info.ppqPos >= info.cycleEndPos) {
                // The loop's end passed inside the period: back to its start,
                // as the host's next answer will be.
                info.ppqPos = info.cycleStartPos + std::fmod(info.ppqPos - info.cycleEndPos, loop);
                const double bar = info.timeSigNumerator * 4.0 / std::max(1, info.timeSigDenominator);
                if (bar > 0.0)
                    info.barStartPos = std::floor(info.ppqPos / bar) * bar;
                info.transportChanged = 1;
                runFrom(info.ppqPos, info.tempo, rate(info, sampleRate));
            } else {
                followBar(info);
            }
            const double r = rate(info, sampleRate);
            const double advance = r > 0.0 && info.tempo > 0.0 ? frames * info.tempo / 60.0 / r : 0.0;
            advance_ += std::isfinite(advance) ? advance : 0.0;
            if (info.tempo != runTempo_ || r != runRate_)
                runFrom(info.ppqPos, info.tempo, r);
            // Counted from where the run began, not summed block by block: a
            // host that sends no position (Audacity) gets the one its frames
            // give, the same to the sample at every block size.
            runFrames_ += frames;
            const double next = r > 0.0 && info.tempo > 0.0 ? runStartPpq_ + runFrames_ * info.tempo / 60.0 / r
                                                            : info.ppqPos;
            nextPpq_ = std::isfinite(next) ? next : info.ppqPos;
            return;
        }
        if (!flipped && !jumped) {
            info.transportChanged = 0;
            const double continued = std::clamp(nextPpq_, hostPpq - ppqTolerance, hostPpq + ppqTolerance);
            // A host whose position is exact (to the summing of the
            // advances) keeps it, bit for bit.
            if (playing && std::fabs(continued - hostPpq) > 1e-9) {
                info.ppqPos = continued;
                followBar(info);
            }
        }
    }
    known_ = std::isfinite(hostPpq);
    playing_ = playing;
    lastHostPpq_ = hostPpq;
    const double r = rate(info, sampleRate);
    const double advance = playing && r > 0.0 && info.tempo > 0.0 ? frames * info.tempo / 60.0 / r : 0.0;
    advance_ = std::isfinite(advance) ? advance : 0.0;
    nextPpq_ = info.ppqPos + advance_;
    runFrom(info.ppqPos, info.tempo, r);
    runFrames_ = playing ? frames : 0;
}

SyncSource::SyncSource() : serial_(nextSerial++) {}

SyncSource::~SyncSource()
{
    GateLock lock(gate_);
    for (SyncListener* l : listeners_) {
        l->source_ = nullptr;
        // A destroyed source's record must not be read any more, also not
        // by the listeners a relaying group passed it on to.
        l->setSyncInfo(nullptr);
        if (l->chained_ && l->chained_ != this)
            setSyncInfoRecursive(l->chained_, nullptr);
    }
    listeners_.clear();
    listenerCount_.store(0, std::memory_order_relaxed);
}

// The audio thread must not wait for a registration: a list held by one
// keeps last block's pointers (or none yet, for a listener just joining)
// for a block.
void SyncSource::updateListeners()
{
    if (listenerCount_.load(std::memory_order_relaxed) == 0 || (owner_ && owner_->getSyncSource()))
        return;
    GateTry lock(gate_);
    if (!lock.held())
        return;
    for (SyncListener* l : listeners_) {
        l->setSyncInfo(&info_);
        if (l->chained_)
            publish(l->chained_, &info_);
    }
}

void SyncSource::detachListeners()
{
    if (listenerCount_.load(std::memory_order_relaxed) == 0)
        return;
    GateTry lock(gate_);
    if (!lock.held())
        return;
    for (SyncListener* l : listeners_) {
        l->setSyncInfo(nullptr);
        if (l->chained_)
            publish(l->chained_, nullptr);
    }
}

void SyncSource::publish(SyncSource* source, const SyncInfo* info)
{
    if (!source)
        return;
    GateTry lock(source->gate_);
    if (!lock.held())
        return;
    for (SyncListener* l : source->listeners_) {
        l->setSyncInfo(info);
        // A chain that loops back would recurse forever.
        if (l->chained_ && l->chained_ != source)
            publish(l->chained_, info);
    }
}

void SyncSource::setOwner(Modlet* owner)
{
    if (manager_ && owner != owner_) {
        LOG_E << "the sync source " << getSyncSourceName()
              << " is listed already: it keeps its owner (an owner comes with the listing)";
        return;
    }
    owner_ = owner;
}

void SyncSource::addListener(SyncListener* listener)
{
    if (!listener)
        return;
    GateLock lock(gate_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
    listenerCount_.store(listeners_.size(), std::memory_order_relaxed);
}

void SyncSource::removeListener(SyncListener* listener)
{
    GateLock lock(gate_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end())
        listeners_.erase(it);
    listenerCount_.store(listeners_.size(), std::memory_order_relaxed);
}

void SyncSource::setSyncInfoRecursive(SyncSource* source, const SyncInfo* info)
{
    if (!source)
        return;
    GateLock lock(source->gate_);
    for (SyncListener* l : source->listeners_) {
        l->setSyncInfo(info);
        // A chain that loops back would recurse forever (and deadlock).
        if (l->chained_ && l->chained_ != source)
            setSyncInfoRecursive(l->chained_, info);
    }
}

SyncListener::~SyncListener()
{
    if (source_)
        source_->removeListener(this);
}

void SyncListener::setSyncSource(SyncSource* source)
{
    if (source_)
        source_->removeListener(this);
    source_ = source;
}

SyncSourceManager::~SyncSourceManager()
{
    sources_.clear();
    sourcesCopy_.clear();
    sourceListeners_.clear();
}

void SyncSourceManager::getSyncSources(std::vector<SyncSource*>& out)
{
    GateLock lock(gate_);
    out.insert(out.end(), sources_.begin(), sources_.end());
}

bool SyncSourceManager::hasSyncSource(SyncSource* source)
{
    GateLock lock(gate_);
    return std::find(sources_.begin(), sources_.end(), source) != sources_.end();
}

void SyncSourceManager::addSyncSourceListener(SyncSourceListener* listener)
{
    if (listener)
        sourceListeners_.push_back(listener);
}

void SyncSourceManager::removeSyncSourceListener(SyncSourceListener* listener)
{
    auto it = std::find(sourceListeners_.begin(), sourceListeners_.end(), listener);
    if (it != sourceListeners_.end())
        sourceListeners_.erase(it);
}

void SyncSourceManager::addSyncSource(SyncSource* source, Modlet* owner)
{
    GateLock lock(gate_);
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end())
        return;
    if (owner)
        source->owner_ = owner;
    sources_.push_back(source);
    source->manager_ = this;
    source->serial_ = nextSerial_++;
    for (SyncSourceListener* l : sourceListeners_)
        l->syncSourceAdded(source);
    if (std::find(sourcesCopy_.begin(), sourcesCopy_.end(), source) == sourcesCopy_.end())
        sourcesCopy_.push_back(source);
}

void SyncSourceManager::updateAll()
{
    GateTry lock(gate_);
    if (!lock.held())
        return;
    ++pass_;
    for (SyncSource* s : sources_)
        update(s);
}

// A source that follows another listed source publishes after it, whatever
// order they joined in: otherwise a follower listed first would read no
// record in the first block and drop what that block should play.
void SyncSourceManager::update(SyncSource* source)
{
    if (source->updatedInPass_ == pass_)
        return;
    source->updatedInPass_ = pass_;
    if (Modlet* owner = source->getOwner())
        if (SyncSource* followed = owner->getSyncSource(); followed && followed != source && followed->manager_ == this)
            update(followed);
    source->updateListeners();
}

void SyncSourceManager::removeSyncSource(SyncSource* source)
{
    GateLock lock(gate_);
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it == sources_.end())
        return;
    sources_.erase(it);
    source->manager_ = nullptr;
    if (sources_.empty())
        nextSerial_ = 0;
    for (SyncSourceListener* l : sourceListeners_)
        l->syncSourceRemoved(source);
    auto c = std::find(sourcesCopy_.begin(), sourcesCopy_.end(), source);
    if (c != sourcesCopy_.end())
        sourcesCopy_.erase(c);
}

}  // namespace taviro
