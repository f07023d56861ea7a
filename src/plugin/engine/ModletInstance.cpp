/*
 * Runs one plugin instance: it builds and tears down the engine objects around a document, carries
 * events from other threads to the GUI thread, and rebuilds the DSP settings when the rate or
 * block size changes. Events enter through pushEvent, which turns them into a flag, handles them
 * at once on the GUI thread, or queues them; onGuiIdle drains the queues and passes each event to
 * handleEvent. A new block size or rate is noted in the engine and announced by an event, and
 * makeEngineRequest then turns it into a call of resetStaticDSP. The engine's lock keeps rebuilds,
 * idle work and the deletion of modules apart. init has to run first: the services it creates are
 * tested for null and do nothing without it.
 */
#include "plugin/engine/ModletInstance.h"

#include "devices/rewire/ReWireManager.h"

#include "settings/ConfigStore.h"
#include "settings/UserFolders.h"
#include "core/ModletGroup.h"
#include "base/Log.h"
#include "base/Translate.h"
#include "devices/DeviceManager.h"
#include "media/MediaPool.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/ReplaceModletCommand.h"
#include "platform/fft/FFTReal.h"
#include "core/FFTSync.h"
#include "plugin/engine/HostGUITimer.h"
#include "plugin/engine/LayoutFiles.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/PluginDevice.h"
#include "base/ThreadLocal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace taviro {
namespace {

// A function-local static, so the handler is there at the first call whatever order other statics
// are built in. It is one handler for the whole process, shared by the instances.
MessageBoxHandler& messageBoxHandler()
{
    static MessageBoxHandler handler = nullptr;
    return handler;
}

}  // namespace

void setMessageBoxHandler(MessageBoxHandler handler) { messageBoxHandler() = handler; }

// The text is logged first, so an error leaves a trace even when no handler is set. The handler is
// copied before the test, so the one tested is the one called.
void showErrorMessage(const std::string& caption, const std::string& text)
{
    LOG_E << text;
    if (MessageBoxHandler h = messageBoxHandler())
        h(caption, text);
}

void showErrorMessage(const std::string& text) { showErrorMessage(tr("Modlet"), text); }

ModletInstance::ModletInstance() = default;

void ModletInstance::detachPluginDevice()
{
    // The pointer is cleared before the wait: a block that loads it from here on reads null, and
    // the wait covers those that loaded it earlier. The other way round, a block could pick up the
    // device after the wait had ended.
    pluginDevice.store(nullptr, std::memory_order_seq_cst);
    engine.waitForBlocks();
}

// Gives the host's transport state as last heard, or 0 when none was heard or the stream has
// paused. The limit grows with the block: 512 frames at 44100 Hz last about 11.6 ms, four of them
// 46 ms, so half a second counts; 8192 frames last about 186 ms, so the limit becomes about 743
// ms.
int ModletInstance::heardHostTransport(uint64_t nowNs) const
{
    const uint64_t last = lastHostBlockNs.load(std::memory_order_relaxed);
    if (last == 0)
        return 0;
    // A pause of a few blocks (or half a second, whichever is longer) is
    // no stream any more.
    const int32_t client = clientSampleRate.load();
    const double rate = client > 0 ? client : 44100.0;
    const double blockNs = 1e9 * std::max(0, lastHostBlockFrames.load(std::memory_order_relaxed)) / rate;
    // The times are unsigned. If a block is stamped after the caller read its clock, last is
    // larger than nowNs and the difference would wrap to a huge pause, so that case is tested
    // first and counts as fresh.
    if (nowNs > last && static_cast<double>(nowNs - last) > std::max(500e6, 4.0 * blockNs))
        return 0;
    return hostTransport.load(std::memory_order_relaxed);
}

// The GUI thread is the one that ran init. Before that guiThread holds no thread to compare with,
// hence the flag in front; the answer is then false.
bool ModletInstance::isGuiThread() const { return initialised_ && pthread_equal(pthread_self(), guiThread) != 0; }

void ModletInstance::hostIdle()
{
    if (pluginHost && isGuiThread())
        pluginHost->hostIdle();
}

// Opens a waiting chunk now instead of at the next idle. The queued openHostChunk event stays
// behind, finds hasPendingChunk cleared and does nothing. False means a wrong thread, no chunk, or
// a document that did not open it.
bool ModletInstance::openPendingChunk()
{
    if (!isGuiThread() || !eventQueueMutex)
        return false;
    std::vector<uint8_t> chunk;
    {
        MutexLock lock(*eventQueueMutex);
        if (!hasPendingChunk)
            return false;
        // Swapping takes the bytes without a copy and lets the lock go before the document is
        // opened, so a long load does not hold up threads that post events.
        chunk.swap(pendingChunk);
        hasPendingChunk = false;
    }
    LOG_I << "ModletInstance: opening the chunk a host posted from another thread";
    return !chunk.empty() && document && document->openDocumentChunk(chunk.data(), chunk.size());
}

// Only the bytes and the flag go. An openHostChunk event already in the queue is left there and
// comes to nothing in handleEvent.
void ModletInstance::dropPendingChunk()
{
    if (!eventQueueMutex)
        return;
    MutexLock lock(*eventQueueMutex);
    pendingChunk.clear();
    hasPendingChunk = false;
}

// Leaves the chunk in place for the later open. Callers must go by the return value: on false, out
// has not been given the chunk.
bool ModletInstance::copyPendingChunk(std::vector<uint8_t>& out)
{
    if (!eventQueueMutex)
        return false;
    MutexLock lock(*eventQueueMutex);
    if (!hasPendingChunk)
        return false;
    try {
        out = pendingChunk;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {
// A depth and not a flag, so that nested HostChange objects end only with the outermost one. It is
// kept per thread: a change the host makes on one thread does not hide an edit made on another at
// the same time.
MODLET_THREAD_LOCAL int hostChangeDepth = 0;
}  // namespace

ModletInstance::HostChange::HostChange() { ++hostChangeDepth; }
ModletInstance::HostChange::~HostChange() { --hostChangeDepth; }
bool ModletInstance::HostChange::active() { return hostChangeDepth > 0; }

// Unlike a layoutModified event this is not held back by an active HostChange, and the edit is
// noted whatever m is, zero included.
void ModletInstance::setModified(int32_t m)
{
    modified.store(m);
    noteEditForHost();
}

// Without a device manager there is no record that could be missing, so the answer is true. False
// means the manager does not know this instance, as after a failed addInstance in init.
bool ModletInstance::hasDeviceRecord()
{
    DeviceManager* dm = DeviceManager::getInstance();
    return !dm || dm->hasInstance(this);
}

// Built at first use, with the FFT size of the current settings; null while there are none.
// resetStaticDSP deletes the object under the same lock so the next call builds one of the new
// size, which means a pointer from here must not be kept across a rebuild.
FFTReal* ModletInstance::getFFTReal()
{
    std::lock_guard<std::mutex> lock(fftMutex);
    if (!fftReal && dspInfo)
        fftReal = new FFTReal(static_cast<long>(dspInfo->fftSize));
    return fftReal;
}

// Must run on the GUI thread, since the calling thread is recorded as such. The order follows the
// dependencies: settings, then mutexes, then idle and clock services, and the document last. With
// openDefault false the document exists but no layout is loaded and no processing is started from
// here.
void ModletInstance::init(bool openDefault)
{
    LOG_I << "ModletInstance::init() 0x" << static_cast<const void*>(this) << " in";
    guiThread = pthread_self();
    initialised_ = true;
    installPluginDeviceHooks();
    installEngineLayoutServices();

    int fftSize = 512, overlap = 2, precision = 0;
    readConfigIntPlugin("DSP.FFTSize", fftSize);
    readConfigIntPlugin("DSP.FFTOverlap", overlap);
    readConfigIntPlugin("DSP.FFTHigherPrecision", precision);
    dspInfo = new DSPInfo(clientSampleRate, clientBlockSize.load(), fftSize, overlap, precision, false);
    dspInfo->offline = offline.load() ? 1 : 0;
    // Published with release order, so a thread that reads this size with acquire order also sees
    // the settings written before it.
    engineBlockSize.store(static_cast<int32_t>(dspInfo->blockSize), std::memory_order_release);
    fftSync = new FFTSync(static_cast<int>(dspInfo->fftSize), static_cast<int>(dspInfo->fftOverlap),
                          static_cast<int>(dspInfo->blockSize));
    // No ReWire mixer exists on this platform: nothing to tell it.

    char name[64];
    // The address in the name tells the mutexes of several instances apart; snprintf cuts the name
    // if it ever outgrows the buffer.
    std::snprintf(name, sizeof name, "Graph%p", static_cast<void*>(this));
    graphMutex = new MutexOLD(name, false);
    std::snprintf(name, sizeof name, "EventQAdd%p", static_cast<void*>(this));
    eventQueueMutex = new MutexOLD(name, false);
    loading = 0;

    // A refused record does not end init: the instance is still built in full, and hasDeviceRecord
    // answers false from then on.
    if (DeviceManager* dm = DeviceManager::getInstance(); dm && !dm->addInstance(this))
        LOG_E << "ModletInstance::init() 0x" << static_cast<const void*>(this)
              << " has no device record: it refuses every layout";

    if (HostGUITimer* timer = HostGUITimer::getInstance()) {
        if (timer->guiIdle)
            timer->guiIdle->addListener(static_cast<GuiIdleListener*>(this));
        if (timer->nonGuiIdle)
            timer->nonGuiIdle->addListener(static_cast<NonGuiIdleListener*>(this));
    }

    commandProcessor = new CommandProcessor(0);
    commandProcessor->setRedoAccelerator("\tCtrl+Shift+Z");
    // The guard is the engine's own structure mutex, so edits to the layout and work on the engine
    // share one lock.
    commandProcessor->setGuard(&engine.structureMutex());

    syncSourceManager = new SyncSourceManager();
    guiIdle = new GuiIdleGenerator(60);
    nonGuiIdle = new NonGuiIdleGenerator();
    clock = new Clock();
    // fftSync is freed and made anew by resetStaticDSP, so every place that deletes it must first
    // take it off the clock.
    clock->addPostClockListener(fftSync);

    // Made after the services above, because loading a layout can call back into this instance,
    // which was passed to it.
    document = new ModletDocument(this);
    if (openDefault) {
        document->loadDefaultDocument();
        startConfiguredProcessing();
    }
    LOG_I << "ModletInstance::init() 0x" << static_cast<const void*>(this) << " out";
}

void ModletInstance::openDefaultLayout()
{
    if (document)
        document->loadDefaultDocument();
}

// Processing starts unless the configuration says 0; the value 1 is set before the read.
void ModletInstance::startConfiguredProcessing()
{
    int autoProcess = 1;
    readConfigInt("Plugin.autoProcess", autoProcess);
    if (autoProcess != 0) {
        LOG_I << "OnInit Processing at startup is on, so starting audio";
        if (DeviceManager* dm = DeviceManager::getInstance())
            dm->setPlaying(this, true);
    } else {
        LOG_I << "Config says no processing at startup for plugin mode";
    }
}

// Takes things down from the outside in: audio stops first, then the window and the idle listeners
// go, then the modules, then the services they used, and the mutexes last. It also has to cope
// with an instance whose init never ran, hence the checks of initialised_.
ModletInstance::~ModletInstance()
{
    LOG_I << "ModletInstance::dtor() 0x" << static_cast<const void*>(this) << " in";
    DeviceManager* dm = DeviceManager::getInstance();
    if (initialised_ && dm && dm->isPlaying(this, true))
        dm->setPlaying(this, false);
    // A host that closes before the next idle still gets its line.
    reportUnfitInput();
    if (mainWindow) {
        LOG_E << "oh oh! closing plugin before closing UI!";
        mainWindow->close();
        // Both pointers are cleared together, so the rest of the teardown takes the paths meant
        // for an instance without window and canvas.
        mainWindow = nullptr;
        patchbay = nullptr;
    }
    // The timer is shared and outlives this instance, so both listeners must leave it before the
    // objects their idle calls use are deleted.
    if (HostGUITimer* timer = HostGUITimer::getInstance()) {
        if (timer->guiIdle)
            timer->guiIdle->removeListener(static_cast<GuiIdleListener*>(this));
        if (timer->nonGuiIdle)
            timer->nonGuiIdle->removeListener(static_cast<NonGuiIdleListener*>(this));
    }
    {
        // The modules go under the structure: a thread of our own (the OSC
        // receive thread) may reach them until then.
        const EngineOwner::Lock held = engine.hold();
        // Retired modules are no longer part of the layout, so deleting the document does not
        // cover them.
        for (Modlet* m : retiredModlets)
            delete m;
        retiredModlets.clear();
        delete document;
        document = nullptr;
    }
    // Without a document (init never ran) nobody took the history over.
    delete commandProcessor;
    commandProcessor = nullptr;
    shownSyncSources.clear();
    // The clock is deleted only further down; until then it must not hold a pointer to the freed
    // fftSync.
    if (clock && fftSync)
        clock->removePostClockListener(fftSync);
    delete fftSync;
    fftSync = nullptr;
    delete fftReal;
    delete dspInfo;
    delete syncSourceManager;
    delete guiIdle;
    delete nonGuiIdle;
    delete clock;
    fftReal = nullptr;
    dspInfo = nullptr;
    syncSourceManager = nullptr;
    guiIdle = nullptr;
    nonGuiIdle = nullptr;
    clock = nullptr;
    if (dm && initialised_)
        dm->removeInstance(this);
    // Kept until now because modules and the document may still post events while they are
    // deleted, and queueEvent locks the event mutex. Once it is null, queueEvent drops what comes.
    delete graphMutex;
    delete eventQueueMutex;
    graphMutex = nullptr;
    eventQueueMutex = nullptr;
    pendingChunk.clear();
    LOG_I << "ModletInstance::dtor() 0x" << static_cast<const void*>(this) << " out";
}

// ---- context services ----

void ModletInstance::addGuiIdleListener(GuiIdleListener* l)
{
    if (guiIdle && l)
        guiIdle->addListener(l);
}

bool ModletInstance::removeGuiIdleListener(GuiIdleListener* l) { return guiIdle && l ? guiIdle->removeListener(l) : false; }

void ModletInstance::addNonGuiIdleListener(NonGuiIdleListener* l)
{
    if (nonGuiIdle)
        nonGuiIdle->addListener(l);
}

bool ModletInstance::removeNonGuiIdleListener(NonGuiIdleListener* l)
{
    return nonGuiIdle ? nonGuiIdle->removeListener(l) : false;
}

void ModletInstance::addFFTSyncListener(FFTSyncListener* l)
{
    if (fftSync)
        fftSync->addListener(l);
}

bool ModletInstance::removeFFTSyncListener(FFTSyncListener* l) { return fftSync && l ? fftSync->removeListener(l) : false; }

void ModletInstance::addPreClockListener(ClockListener* l)
{
    if (clock)
        clock->addPreClockListener(l);
}

bool ModletInstance::removePreClockListener(ClockListener* l) { return clock ? clock->removePreClockListener(l) : false; }

void ModletInstance::addPostClockListener(ClockListener* l)
{
    if (clock)
        clock->addPostClockListener(l);
}

bool ModletInstance::removePostClockListener(ClockListener* l) { return clock ? clock->removePostClockListener(l) : false; }

// A result of -1.0 means there is no canvas; it is not a scale.
double ModletInstance::getCanvasScaleFactor() const { return patchbay ? patchbay->getScaleFactor() : -1.0; }

// ---- edit host ----

bool ModletInstance::isPlaying()
{
    DeviceManager* dm = DeviceManager::getInstance();
    return initialised_ && dm && dm->isPlaying(this, true);
}

// Without a window the text is held back, and a later text replaces the one held before.
void ModletInstance::setStatusText(const std::string& text)
{
    if (mainWindow)
        mainWindow->setStatusText(text);
    else
        heldStatusText_ = text;
}

void ModletInstance::showHoverText(const std::string& text)
{
    if (mainWindow)
        mainWindow->showHoverText(text);
}

void ModletInstance::enableParentGroupButton(bool enabled)
{
    if (mainWindow)
        mainWindow->enableParentGroupButton(enabled);
}

// A source is entered once however often it is added, so a single remove takes it out again.
void ModletInstance::addShownSyncSource(SyncSource* source)
{
    if (source && std::find(shownSyncSources.begin(), shownSyncSources.end(), source) == shownSyncSources.end())
        shownSyncSources.push_back(source);
}

void ModletInstance::removeShownSyncSource(SyncSource* source)
{
    auto it = std::find(shownSyncSources.begin(), shownSyncSources.end(), source);
    if (it != shownSyncSources.end())
        shownSyncSources.erase(it);
}

// The root group has no parent and so cannot be replaced. The swap goes through the command
// processor to become part of the undo history. module must not be null: its parent is read before
// anything is checked.
void ModletInstance::replaceModule(Modlet* module, const std::string& typeId)
{
    ModletGroup* parent = module->getParentGroup();
    if (!parent || typeId.empty() || !commandProcessor) {
        LOG_E << "ModletInstance: " << module->uniqueName() << " cannot be replaced by " << typeId;
        return;
    }
    commandProcessor->Submit(new ReplaceModletCommand(parent, module, typeId, this), true);
}

void ModletInstance::showGroup(ModletGroup* group)
{
    if (!patchbay || !group || !commandProcessor)
        return;
    // The group shown now is the command's starting point, so a change of view can be undone like
    // an edit.
    commandProcessor->Submit(new ChangeGroupCommand(patchbay->getShownGroup(), group, this), true);
}

void ModletInstance::onNonGuiIdle()
{
    // The modules' idle work (a recorder's file, a display's data) reads
    // what a rebuild changes: not beside one; the next pass comes soon.
    EngineOwner::Lock held = engine.tryHold();
    if (held.owns_lock() && nonGuiIdle)
        nonGuiIdle->generateIdle();
}

// ---- events ----

size_t ModletInstance::queuedEventCount()
{
    if (!eventQueueMutex)
        return 0;
    MutexLock lock(*eventQueueMutex);
    // Counts the two entry queues only. Events already moved to pendingEvents by takeQueuedEvents
    // are not included.
    return realtimeEvents_.size() + incomingEvents.size();
}

// Stores an event for the next GUI idle. A real-time thread writes into a fixed ring without
// taking the mutex; other threads append to a locked queue. Order is kept within each of the two
// but not between them, since takeQueuedEvents empties the ring first.
void ModletInstance::queueEvent(uint32_t id, const ModletEventChunk* record, bool instanceBuilt)
{
    if (!eventQueueMutex)
        return;
    if (id == ModletEvent::openHostChunk || id == ModletEvent::showError || id >= ModletEvent::count ||
        id == ModletEvent::dspChangeRequest)
        LOG_I << "ModletInstance::pushEvent() id:" << id;
    // An event without a record carries its id alone, so record is not read in that case.
    const bool built = instanceBuilt || !record;
    auto fill = [&](ModletEventChunk& e) {
        if (built) {
            e = ModletEventChunk(id);
            return;
        }
        e = *record;
        e.id = id;
        // The name comes from the caller and may fill the whole field; the forced end keeps later
        // string reads inside it.
        e.moduleName[sizeof e.moduleName - 1] = '\0';
    };
    // A host chunk is copied under the lock below: hosts hand it over from
    // a thread of their own, outside of processing.
    if (Log::isRealtimeThread() && id != ModletEvent::openHostChunk) {
        // With a full ring the event is dropped and counted, as waiting for room would stall the
        // processing. takeQueuedEvents reports the loss later, from a thread that may log.
        if (!realtimeEvents_.pushWith(fill))
            lostRealtimeEvents_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    MutexLock lock(*eventQueueMutex);
    ModletEventChunk copy;
    fill(copy);
    if (!built && id == ModletEvent::openHostChunk) {
        const auto* data = static_cast<const uint8_t*>(record->payload.blob.data);
        const uint64_t length = record->payload.blob.length;
        // A refused chunk returns before push_back, so no event is queued for it, and a chunk that
        // was already waiting stays as it was.
        if (!data || length == 0 || length > maxPendingChunkBytes) {
            LOG_E << "ModletInstance::pushEvent() refused host chunk of size " << static_cast<unsigned long long>(length);
            return;
        }
        try {
            // There is room for one chunk, and a newer one replaces it. If the host posts A and
            // then B before an idle, two events are queued: the first opens B, the second finds
            // nothing waiting.
            pendingChunk.assign(data, data + length);
            hasPendingChunk = true;
        } catch (const std::bad_alloc&) {
            LOG_E << "ModletInstance::pushEvent() no memory for host chunk";
            return;
        }
        // The bytes now live in pendingChunk. The queued event must not keep the host's pointer,
        // which may be invalid by the time the event is handled.
        copy.payload.blob.data = nullptr;
    }
    incomingEvents.push_back(copy);
}

// Moves the waiting events to pendingEvents, so handlers run without the queue's mutex and may
// post again. What other threads post in the meantime waits for the next pass.
void ModletInstance::takeQueuedEvents()
{
    // At most one ring's worth: a thread that keeps posting cannot hold
    // the idle here.
    ModletEventChunk e;
    // The count is tested before pop, so no event is taken off the ring and then thrown away when
    // the limit is reached.
    for (size_t n = 0; n < realtimeEventCapacity && realtimeEvents_.pop(e); ++n)
        pendingEvents.push_back(e);
    if (eventQueueMutex) {
        MutexLock lock(*eventQueueMutex);
        while (!incomingEvents.empty()) {
            pendingEvents.push_back(incomingEvents.front());
            incomingEvents.pop_front();
        }
    }
    // The counter is never reset here, only compared, so losses counted meanwhile are not missed:
    // with 7 lost and 4 reported, 3 are logged now.
    const uint64_t lost = lostRealtimeEvents_.load(std::memory_order_relaxed);
    if (lost != reportedLostEvents_) {
        LOG_E << static_cast<const void*>(this) << " " << static_cast<unsigned long long>(lost - reportedLostEvents_)
              << " events posted while processing were lost: their queue of " << realtimeEventCapacity
              << " was full";
        reportedLostEvents_ = lost;
    }
}

// Decides what becomes of an event. Redraw and modified notices only set a flag, so many of them
// collapse into one. Crashes, DSP changes and unknown ids are queued from any thread; the others
// are handled at once on the GUI thread and queued elsewhere.
void ModletInstance::pushEvent(uint32_t id, const ModletEventChunk* record)
{
    switch (id) {
    case ModletEvent::redrawCanvas:
        canvasDirty.store(1);
        return;
    case ModletEvent::layoutModified:
        // What is changed inside a HostChange on this thread comes from the host and does not mark
        // the layout as edited.
        if (HostChange::active())
            return;
        modified.store(1);
        // Other threads only leave the flag; the host is given notice from the GUI thread alone.
        if (isGuiThread())
            noteEditForHost();
        return;
    case ModletEvent::stopRequest:
    case ModletEvent::startRequest: {
        DeviceManager* dm = DeviceManager::getInstance();
        // The play state's lock is not for a real-time thread.
        const bool playing = dm && dm->isPlaying(this, !Log::isRealtimeThread());
        // Lets a stop through only while playing and a start only while stopped. For a stop with
        // nothing playing, true != false holds and the request ends here.
        if ((id == ModletEvent::stopRequest) != playing)
            return;
        break;
    }
    default:
        break;
    }
    if (id == ModletEvent::audioCrashed) {
        audioCrashed.store(1);
        // Queued even on the GUI thread, so the stop and the message box happen in the idle and
        // not inside the caller.
        queueEvent(id, nullptr, true);
        return;
    }
    // A rebuild stops and restarts the engine, so it is never run from within the call that asks
    // for it. Ids from count upwards take this path too and end as unknown in handleEvent.
    if (id == ModletEvent::dspChangeRequest || id >= ModletEvent::count) {
        if (!record) {
            LOG_E << "bad event:" << id;
            return;
        }
        queueEvent(id, record, false);
        return;
    }
    // Start and stop need no data, so they are the ones here that may come without a record.
    const bool built = id == ModletEvent::stopRequest || id == ModletEvent::startRequest;
    if (!built && !record) {
        LOG_E << "bad event:" << id;
        return;
    }
    if (isGuiThread()) {
        ModletEventChunk e(id);
        if (record)
            e = *record;
        e.id = id;
        e.moduleName[sizeof e.moduleName - 1] = '\0';
        handleEvent(e, false);
        return;
    }
    queueEvent(id, record, built);
}

// Modules are looked up by name when the event is handled, not when it is posted: one removed in
// between gives null and the event comes to nothing. The local copy is ended by force, so an
// unterminated field is read no further than its size.
Modlet* ModletInstance::findModule(const ModletEventChunk& e) const
{
    char name[sizeof e.moduleName];
    std::memcpy(name, e.moduleName, sizeof name);
    name[sizeof name - 1] = '\0';
    return name[0] ? Modlet::findModlet(name) : nullptr;
}

void ModletInstance::requestPlay(bool play, bool fromQueue)
{
    DeviceManager* dm = DeviceManager::getInstance();
    if (!dm)
        return;
    // The state is checked again because it may have changed while the request was queued. It also
    // protects the window path below, which is a toggle: called in the wanted state it would
    // switch away from it.
    if (dm->isPlaying(this, true) == play)
        return;
    const char* what = play ? "start" : "stop";
    if (fromQueue)
        LOG_I << "OnIdle: " << what << " request apply in";
    if (mainWindow)
        mainWindow->onPlayToggleShortcut();
    else
        dm->setPlaying(this, play);
    if (fromQueue)
        LOG_I << "OnIdle: " << what << " request apply out";
}

// Carries out one event on the GUI thread. fromQueue tells an event from the idle apart from one
// handled inside pushEvent, which matters for where a host chunk's bytes are and for showing the
// root group during a load.
void ModletInstance::handleEvent(const ModletEventChunk& e, bool fromQueue)
{
    // Text fields are read up to their size at most, so they need no terminating zero.
    auto text = [&](const char* t, size_t n) { return std::string(t, strnlen(t, n)); };
    switch (e.id) {
    case ModletEvent::redrawCanvas:
    case ModletEvent::layoutModified:
        if (fromQueue)
            LOG_E << "this event (" << e.id << ") shouldn't get here";
        break;
    case ModletEvent::audioCrashed: {
        LOG_E << "OnIdle: Got Audio Thread crash flag, stopping audio!!";
        DeviceManager* dm = DeviceManager::getInstance();
        // Audio is stopped before the message is shown, since the box may stay open until the user
        // answers.
        if (dm && dm->isPlaying(this, true)) {
            if (mainWindow)
                mainWindow->onPlayToggleShortcut();
            else
                dm->setPlaying(this, false);
        }
        showErrorMessage(tr("Audio thread processing error!"),
                         tr("We strongly encourage you to save your work now and restart Modlet."));
        LOG_I << "OnIdle: user has dismissed crash dialog";
        break;
    }
    case ModletEvent::stopRequest:
        requestPlay(false, fromQueue);
        break;
    case ModletEvent::startRequest:
        requestPlay(true, fromQueue);
        break;
    case ModletEvent::dspChangeRequest:
        // The size wanted now, if the run it was asked in goes on.
        makeEngineRequest(static_cast<uint32_t>(e.payload.ints.c), false);
        break;
    case ModletEvent::showError:
        showErrorMessage(text(e.payload.text, sizeof e.payload.text));
        break;
    case ModletEvent::loadMediaFile:
        if (MediaPool* pool = MediaPool::getInstance()) {
            const std::string path = text(e.payload.text, sizeof e.payload.text);
            const int result = pool->load(path);
            if (MediaPool::isLoadError(result))
                LOG_E << "ModletInstance: cannot load " << path << " into the media pool (" << result << ")";
        }
        break;
    case ModletEvent::openModuleWindow:
        if (Modlet* m = findModule(e))
            m->openGUI(mainWindow ? mainWindow->windowHandle() : nullptr);
        break;
    case ModletEvent::closeModuleWindow:
        if (Modlet* m = findModule(e))
            m->hideGUI();
        break;
    case ModletEvent::displayNameChanged:
        if (Modlet* m = findModule(e)) {
            m->applyDisplayName(text(e.payload.text, sizeof e.payload.text));
            // A redraw is needed only if the renamed module lies in the group now on the canvas.
            if (patchbay && patchbay->getShownGroup() == m->getParentGroup())
                pushEvent(ModletEvent::redrawCanvas, nullptr);
            pushEvent(ModletEvent::layoutModified, nullptr);
        }
        break;
    case ModletEvent::openHostChunk:
        // Handled directly, the event still points at the caller's bytes, which last for this
        // call. From the queue that pointer is null and the bytes are fetched from pendingChunk,
        // where openPendingChunk or dropPendingChunk may have left none.
        if (!fromQueue) {
            if (document)
                document->openDocumentChunk(e.payload.blob.data, e.payload.blob.length);
        } else {
            std::vector<uint8_t> chunk;
            {
                MutexLock lock(*eventQueueMutex);
                if (hasPendingChunk) {
                    chunk.swap(pendingChunk);
                    hasPendingChunk = false;
                }
            }
            if (!chunk.empty() && document)
                document->openDocumentChunk(chunk.data(), chunk.size());
        }
        break;
    case ModletEvent::replaceModule:
        if (Modlet* m = findModule(e))
            replaceModule(m, text(e.payload.text, sizeof e.payload.text));
        break;
    case ModletEvent::moduleCommand:
        if (Modlet* m = findModule(e))
            m->executeCommand(text(e.payload.two.text, sizeof e.payload.two.text),
                              text(e.payload.two.text2, sizeof e.payload.two.text2));
        break;
    case ModletEvent::pluginChannelsChanged:
        if (Modlet* m = findModule(e)) {
            // With a canvas the new port counts go through it; without one the module is told
            // directly, if it handles such changes.
            if (patchbay)
                patchbay->onModulePortsChanged(m, e.payload.ints.a, e.payload.ints.b, e.payload.ints.c,
                                               e.payload.ints.d);
            else if (auto* h = dynamic_cast<IOChangedHandler*>(m))
                h->onIOChanged();
        }
        break;
    case ModletEvent::showGroup:
        // Without a canvas there is nothing to show.
        if (auto* g = dynamic_cast<ModletGroup*>(findModule(e))) {
            // A group without this parameter counts as not read-only and can be shown.
            bool readOnly = false;
            if (Parameter* p = g->getParameter(ModletParameterId::readOnly))
                p->getValue(readOnly);
            if (patchbay && !readOnly)
                showGroup(g);
        }
        break;
    case ModletEvent::showRootGroup:
        // While a layout is loading, a direct request is ignored; one from the queue is carried
        // out regardless.
        if (patchbay && document && document->getRoot() && (fromQueue || loading == 0))
            showGroup(document->getRoot());
        break;
    case ModletEvent::configurationChanged:
        if (document && document->getRoot())
            for (auto& [name, child] : document->getRoot()->getChildren())
                child->configurationChanged(text(e.payload.two.text, sizeof e.payload.two.text),
                                            text(e.payload.two.text2, sizeof e.payload.two.text2));
        break;
    case ModletEvent::midiDeviceAppeared:
    case ModletEvent::midiDeviceVanished:
    case ModletEvent::midiDeviceRenamed:
        if (DeviceManager* dm = DeviceManager::getInstance())
            dm->handleDeviceEvent(e);
        break;
    case ModletEvent::hostChannelsChanged:
        if (Modlet* m = findModule(e)) {
            if (patchbay)
                patchbay->onDevicePortsChanged(m, e.payload.ints.a, e.payload.ints.b, e.payload.ints.c,
                                               e.payload.ints.d);
            else if (auto* d = dynamic_cast<PluginDevice*>(m))
                d->reconfigureChannels();
        }
        break;
    case ModletEvent::logError:
        LOG_E << text(e.payload.text, sizeof e.payload.text);
        break;
    default:
        LOG_E << "Unknown event! (" << e.id << ")";
        break;
    }
}

void ModletInstance::reportUnfitInput()
{
    PluginDeviceInterface* device = pluginDevice.load();
    if (!device)
        return;
    if (const uint32_t dropped = device->takeDroppedMidi())
        LOG_E << static_cast<const void*>(this) << " " << dropped
              << " MIDI event(s) from the host found no room while the engine was rebuilt and were dropped";
    // The device is asked first, even after the message was given; only the log line is limited to
    // once per instance.
    if (!device->takeUnfitInput() || unfitInputReported_)
        return;
    unfitInputReported_ = true;
    LOG_E << static_cast<const void*>(this)
          << " the host's input held samples that are not finite or beyond any audio level; they are read as silence"
             " (said once)";
}

// Notes the size in the engine first and then posts the event that makes the GUI thread pick it
// up. If the engine does not take the request, no event is sent.
void ModletInstance::requestEngineBlock(int frames)
{
    uint32_t generation = 0;
    if (frames <= 0 || !engine.request(frames, generation))
        return;
    ModletEventChunk e(ModletEvent::dspChangeRequest);
    e.payload.ints.a = clientSampleRate;
    e.payload.ints.b = frames;
    // The generation travels as a signed number and is cast back in handleEvent: 4294967295 goes
    // as -1 and returns as 4294967295.
    e.payload.ints.c = static_cast<int32_t>(generation);
    pushEvent(ModletEvent::dspChangeRequest, &e);
}

void ModletInstance::requestRate(int rate)
{
    if (rate <= 0 || !engine.requestRate(rate))
        return;
    // The event finds the rate whatever run it comes in.
    ModletEventChunk e(ModletEvent::dspChangeRequest);
    e.payload.ints.a = rate;
    // Zero frames: this event asks for a rate only. The rate itself waits in the engine, and
    // makeEngineRequest takes it before it compares generations.
    e.payload.ints.b = 0;
    e.payload.ints.c = static_cast<int32_t>(engine.pending().generation);
    pushEvent(ModletEvent::dspChangeRequest, &e);
}

// Applies what the engine has pending, the rate first and then the block size. A rate is taken
// whatever the generation; a size only if it was asked in the current run, or if anyGeneration is
// set. The caller must hold the engine's lock.
void ModletInstance::makeEngineRequest(uint32_t generation, bool anyGeneration)
{
    const int32_t rate = engine.pendingRate();
    if (rate > 0) {
        // A rate the host set from its processing thread: taken here as a
        // resume takes one.
        clientSampleRate = rate;
        if (dspInfo && static_cast<int>(dspInfo->sampleRateInt) != rate) {
            LOG_I << static_cast<const void*>(this) << " rate " << rate << " the host set while processing taken";
            // Zeros and -1 keep the present block size, FFT size, overlap and precision.
            resetStaticDSP(rate, 0, 0, 0, -1);
        }
        // Reported as done even if no rebuild was needed; otherwise a rate equal to the current
        // one would stay pending.
        engine.rateDone(rate);
        if (pluginHost)
            pluginHost->rateTaken(rate);
    }
    // The size is taken from the engine and not from the event's own fields, which are only a
    // reason to look.
    const EngineOwner::Request r = engine.pending();
    // A rate without a size is finished here and must not go on to be logged as a dropped or
    // repeated size request.
    if (r.frames <= 0 && rate > 0)
        return;
    if (!anyGeneration && r.generation != generation) {
        // Asked in a run that is over (a suspend, a resume or a new block
        // size came since): the run now has a size of its own.
        LOG_I << "OnIdle: DSP change request of a run that is over dropped";
        return;
    }
    if (r.frames <= 0) {
        LOG_I << "OnIdle: DSP change request already applied";
        return;
    }
    // Both sizes have to match: the one the settings were built with and the one recorded for the
    // client. If either differs, the rebuild brings them together.
    if (!dspInfo || (static_cast<int>(dspInfo->blockSize) == r.frames && clientBlockSize.load() == r.frames)) {
        LOG_I << "OnIdle: DSP change request already applied";
    } else {
        LOG_I << "OnIdle: DSP change request apply in";
        resetStaticDSP(static_cast<int>(dspInfo->sampleRateInt), r.frames, 0, 0, -1);
        LOG_I << "OnIdle: DSP change request apply out";
    }
    // Closes the request on both paths, so a size already in use does not remain pending.
    engine.done(r);
}

// Applies a pending request without waiting for its event; the event then finds nothing left to
// do. With wait false it gives up at once if another thread holds the engine. True means the
// engine was free, not that something was pending.
bool ModletInstance::applyEngineBlock(bool wait)
{
    EngineOwner::Lock held = wait ? engine.hold() : engine.tryHold();
    if (!held.owns_lock())
        return false;
    makeEngineRequest(0, true);
    return true;
}

void ModletInstance::onGuiIdle(double)
{
    // A handler that shows a message box may let the idle run again before it returns; without
    // this test the inner pass would handle later events in the middle of the current one.
    if (inOnIdle)
        return;
    // Not beside another thread's change of the engine: the next pass
    // comes soon.
    EngineOwner::Lock held = engine.tryHold();
    if (!held.owns_lock())
        return;
    inOnIdle = true;
    takeQueuedEvents();
    while (!pendingEvents.empty()) {
        // Copied and removed before it is handled, so the handler never works on an element of a
        // queue that may change under it. The engine's lock stays held meanwhile, and
        // resetStaticDSP and generateGuiIdle take it again, so it has to let one thread lock it
        // repeatedly.
        ModletEventChunk e = pendingEvents.front();
        pendingEvents.pop_front();
        handleEvent(e, true);
    }
    if (!mainWindow)
        generateGuiIdle();
    // Structure changes on this thread only, so the order is made here.
    if (PluginDeviceInterface* device = pluginDevice.load())
        device->refreshSchedule();
    reportUnfitInput();
    inOnIdle = false;
}

void ModletInstance::generateGuiIdle()
{
    EngineOwner::Lock held = engine.tryHold();
    if (held.owns_lock() && guiIdle)
        guiIdle->generateIdle();
}

// ---- engine control ----

void ModletInstance::start()
{
    LOG_I << "ModletInstance::start() 0x" << static_cast<const void*>(this) << " in";
    // Only the root's direct children are called from here.
    if (document && document->getRoot())
        for (auto& [name, child] : document->getRoot()->getChildren())
            child->start();
    LOG_I << "ModletInstance::start() 0x" << static_cast<const void*>(this) << " out";
}

void ModletInstance::stop()
{
    LOG_I << "ModletInstance::stop() 0x" << static_cast<const void*>(this) << " in";
    if (document && document->getRoot()) {
        ModletGroup* root = document->getRoot();
        root->clearBuffers(1, allChannelKinds);
        for (auto& [name, child] : root->getChildren())
            child->stop();
    }
    LOG_I << "ModletInstance::stop() 0x" << static_cast<const void*>(this) << " out";
}

void ModletInstance::setOffline(bool on)
{
    LOG_I << "ModletInstance::setOffline() 0x" << static_cast<const void*>(this) << (on ? " on" : " off");
    // The flag is kept apart from dspInfo because those settings are replaced: init and
    // resetStaticDSP copy it into each new object.
    offline.store(on);
    if (dspInfo)
        dspInfo->offline = on ? 1 : 0;
    if (document && document->getRoot()) {
        ModletGroup* root = document->getRoot();
        for (auto& [name, child] : root->getChildren())
            child->setOffline();
        // The root's connectors are not reached by the loop over its children, so they are told
        // separately.
        if (root->getInputConnector())
            root->getInputConnector()->setOffline();
        if (root->getOutputConnector())
            root->getOutputConnector()->setOffline();
    }
}

// Replaces the DSP settings: stop the audio, prepare the modules or save the layout, build the new
// objects, hand them out, free the old settings, start again. A 0 for the sizes and overlap and -1
// for the precision keep the present value, but the rate has to be given: (48000, 0, 0, 0, -1) on
// a 512-frame engine changes the rate and stays at 512.
void ModletInstance::resetStaticDSP(int sampleRate, int blockSize, int fftSize, int fftOverlap, int fftHigherPrecision)
{
    LOG_I << "ModletInstance::resetStaticDSP() 0x" << static_cast<const void*>(this) << " in";
    EngineOwner::Lock held = engine.hold();
    // Restores the former value instead of writing false, so a rebuild inside another leaves the
    // flag up until the outer one ends. Being declared after held, it is destroyed first: the flag
    // drops while the lock is still held.
    struct Rebuilding {
        std::atomic<bool>& flag;
        bool was;
        explicit Rebuilding(std::atomic<bool>& f) : flag(f), was(f.exchange(true)) {}
        ~Rebuilding() { flag.store(was, std::memory_order_release); }
    } rebuilding(rebuildingEngine);
    // The window's play switch and the layout reopened belong to the GUI
    // thread; a rebuild for the processing elsewhere stops and starts the
    // engine itself.
    const bool gui = isGuiThread();
    InstanceMainWindow* window = gui ? mainWindow : nullptr;
    bool reload = false;
    int useOld = 0;
    // Read on the GUI thread only, so on other threads useOld stays 0 and the layout is never
    // saved and reopened there.
    if (gui)
        readConfigInt("DSP.useOldResetDSP", useOld);
    if (useOld == 1) {
        LOG_I << "config set to use old reset DSP method";
        int deviceRate = 0;
        readConfigInt("DSP.alwaysUseDeviceSampleRate", deviceRate);
        if (deviceRate == 1)
            LOG_I << "but set to always use device SR, so forcing it to new method";
        else
            reload = true;
    }
    DeviceManager* dm = DeviceManager::getInstance();
    // Remembered because the audio is stopped next; at the end it is started again only if it ran
    // before.
    const bool wasPlaying = dm && dm->isPlaying(this, true);
    if (wasPlaying) {
        LOG_I << "reset DSP audio stop";
        if (window)
            window->onPlayToggleShortcut();
        else
            dm->setPlaying(this, false);
    }
    // Told to the processing once it is stopped: a block between the two
    // would find the size it runs refused.
    if (blockSize > 0)
        clientBlockSize.store(blockSize);
    ModletGroup* root = document ? document->getRoot() : nullptr;
    const std::string tempPath = getTempFolder() + "/" + "resetDSP.modlet";
    if (!reload) {
        LOG_I << "preDSPInfoChanged in";
        // The modules are told while the old settings are still in place; the new ones reach them
        // further down through setDSPInfo.
        if (root) {
            for (auto& [name, child] : root->getChildren())
                child->dspClockChanged();
            if (root->getInputConnector())
                root->getInputConnector()->dspClockChanged();
            if (root->getOutputConnector())
                root->getOutputConnector()->dspClockChanged();
        }
        LOG_I << "preDSPInfoChanged out";
    } else if (document) {
        WindowGeometry g;
        if (mainWindow)
            g = mainWindow->getGeometry();
        // On this path the layout itself carries the modules over: it is written out here and
        // reopened under the new settings.
        document->saveDocument(tempPath, mainWindow ? &g : nullptr, false, true, true, false);
    }

    // Modules still point at the old settings, so these must stay alive until each module has been
    // given the new ones.
    DSPInfo* old = dspInfo;
    if (old) {
        if (blockSize == 0)
            blockSize = static_cast<int>(old->blockSize);
        if (fftSize == 0)
            fftSize = static_cast<int>(old->fftSize);
        if (fftOverlap == 0)
            fftOverlap = static_cast<int>(old->fftOverlap);
        if (fftHigherPrecision == -1)
            fftHigherPrecision = old->fftHigherPrecision;
    }
    auto* fresh = new DSPInfo(sampleRate, blockSize, fftSize, fftOverlap, fftHigherPrecision, false);
    fresh->offline = offline.load() ? 1 : 0;
    dspInfo = fresh;
    if (ReWireManager* rewire = ReWireManager::peekInstance())
        rewire->setAudioInfo(dspInfo->sampleRateInt, dspInfo->blockSize);
    // The old fftSync has to leave the clock before it is deleted, and the new one is registered
    // in its place.
    if (clock && fftSync)
        clock->removePostClockListener(fftSync);
    delete fftSync;
    if (dm)
        dm->resetSamplePosition(this);
    fftSync = new FFTSync(static_cast<int>(fresh->fftSize), static_cast<int>(fresh->fftOverlap),
                          static_cast<int>(fresh->blockSize));
    if (clock)
        clock->addPostClockListener(fftSync);
    {
        // The same lock as in getFFTReal, so no call there can see the object half removed. The
        // next call builds one from the new settings.
        std::lock_guard<std::mutex> lock(fftMutex);
        delete fftReal;
        fftReal = nullptr;
    }

    if (!reload) {
        LOG_I << "resetDSPInfo in";
        if (root)
            root->setDSPInfo(fresh);
        // Retired modules hang in no group, so the call on the root does not reach them.
        for (Modlet* m : retiredModlets)
            m->setDSPInfo(fresh);
        LOG_I << "resetDSPInfo out";
        // Announced only after the modules have their new settings, so whoever reads the new size
        // finds them ready for it.
        engineBlockSize.store(static_cast<int32_t>(fresh->blockSize), std::memory_order_release);
    } else if (document) {
        // Retired modules never rejoin the reopened layout, but they must
        // not keep the old settings, which are freed below.
        for (Modlet* m : retiredModlets)
            m->setDSPInfo(fresh);
        // The path is copied before the open and handed in with it, so that the layout goes on
        // under its own file name and not under that of the temporary file.
        const std::string keepName = document->getFilePath();
        if (!document->openDocument(tempPath, keepName.c_str()))
            LOG_E << "resetStaticDSP, on open:" << tempPath << " failure!";
        engineBlockSize.store(static_cast<int32_t>(fresh->blockSize), std::memory_order_release);
    }
    // Only now does no module refer to the old settings any longer.
    delete old;

    if (wasPlaying) {
        // Started the same way it was stopped: the window's call is a toggle, so the second one
        // undoes the first.
        LOG_I << "reset DSP audio start";
        if (window)
            window->onPlayToggleShortcut();
        else
            dm->setPlaying(this, true);
    }
    // The temporary file exists on the reload path only.
    if (reload)
        std::remove(tempPath.c_str());
    LOG_I << "ModletInstance::resetStaticDSP() 0x" << static_cast<const void*>(this) << " out";
}

}  // namespace taviro
