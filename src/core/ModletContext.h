#pragma once
// What a module sees of the engine it runs in. The plug-in instance is the
// real implementation; tests and tools use small ones of their own.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

namespace taviro {

class ModletContext;
class GuiIdleListener;
class NonGuiIdleListener;
class ClockListener;
class FFTSyncListener;
class SyncSourceManager;
class DSPInfo;
class MutexOLD;
class Clock;
class FFTReal;

// Holder of an object's context pointer (a virtual base of every module,
// sync source and sync listener).
class Contextual {
public:
    virtual ~Contextual() = default;
    virtual ModletContext* getContext() const { return context_; }
    virtual void setContext(ModletContext* context) { context_ = context; }

private:
    ModletContext* context_ = nullptr;
};

// Event ids modules post to their instance.
namespace ModletEvent {
enum : uint32_t {
    redrawCanvas = 0,
    layoutModified = 1,
    audioCrashed = 2,
    stopRequest = 3,
    dspChangeRequest = 4,
    showError = 5,
    loadMediaFile = 6,
    openModuleWindow = 7,
    closeModuleWindow = 8,
    displayNameChanged = 9,
    openHostChunk = 10,
    replaceModule = 11,
    moduleCommand = 12,
    pluginChannelsChanged = 13,
    showGroup = 14,
    showRootGroup = 15,
    configurationChanged = 16,
    startRequest = 17,
    midiDeviceAppeared = 18,
    midiDeviceVanished = 19,
    midiDeviceRenamed = 20,
    hostChannelsChanged = 21,
    logError = 22,
    count = 23
};
}

// A fixed-size event record; posters fill it on their stack (zeroed first),
// the instance copies it by value.
struct ModletEventChunk {
    uint32_t id = 0;
    char moduleName[64] = {};
    union Payload {
        char text[512];
        struct {
            char text[256];
            char text2[256];
        } two;
        struct {
            int32_t a, b, c, d;
        } ints;
        struct {
            int32_t index;
            char name[508];
        } named;
        struct {
            const void* data;
            uint64_t length;
        } blob;
    } payload;

    ModletEventChunk() { std::memset(&payload, 0, sizeof payload); }
    explicit ModletEventChunk(uint32_t eventId) : ModletEventChunk() { id = eventId; }

    // Text setters, each bounded to its field (and terminated).
    void setModuleName(std::string_view name);
    void setText(std::string_view text);
    void setTexts(std::string_view text, std::string_view text2);
    void setIndexedName(int32_t index, std::string_view name);
};

// The running environment of a module. Listener registration is made during
// set-up on the GUI thread; `pushEvent` may be called from any thread.
class ModletContext {
public:
    virtual ~ModletContext() = default;

    virtual void addGuiIdleListener(GuiIdleListener* listener) = 0;
    virtual void addNonGuiIdleListener(NonGuiIdleListener* listener) = 0;
    virtual void addFFTSyncListener(FFTSyncListener* listener) = 0;
    virtual void addPreClockListener(ClockListener* listener) = 0;
    virtual void addPostClockListener(ClockListener* listener) = 0;
    virtual bool removeGuiIdleListener(GuiIdleListener* listener) = 0;
    virtual bool removeNonGuiIdleListener(NonGuiIdleListener* listener) = 0;
    virtual bool removeFFTSyncListener(FFTSyncListener* listener) = 0;
    virtual bool removePreClockListener(ClockListener* listener) = 0;
    virtual bool removePostClockListener(ClockListener* listener) = 0;
    virtual SyncSourceManager* getSyncSourceManager() = 0;
    virtual DSPInfo* getDSPInfo() = 0;
    // Copies the record (null allowed for ids 0, 1, 2, 3 and 17).
    virtual void pushEvent(uint32_t id, const ModletEventChunk* record) = 0;
    virtual void onGuiIdle(double elapsedMs) = 0;
    virtual void onNonGuiIdle() = 0;

    // The graph mutex structural edits take and the audio callback try-locks;
    // null when the context has none (a layout that is not running).
    virtual MutexOLD* getGraphMutex() { return nullptr; }
    // The lock of the context's structure (its layout and every module in
    // it), which every thread but the audio thread holds while it changes
    // or reads modules; null when the context has none. Lives as long as
    // the context's modules do.
    virtual std::recursive_mutex* getStructureMutex() { return nullptr; }
    // True for a plug-in instance (as opposed to a tool's or a test's context).
    virtual bool isInstance() const { return false; }
    // The instance shows an editor with a main window (progress windows).
    virtual bool hasMainWindow() const { return false; }
    // The instance renders offline (non-real-time).
    virtual bool isOffline() const { return false; }
    // The block clock whose listeners frame every block (null when none).
    virtual Clock* getClock() { return nullptr; }
    // The context's real FFT of the current FFT size, shared by its spectral
    // modules (null when the context has none; the modules then use the one
    // of their processing settings or their own).
    virtual FFTReal* getFFTReal() { return nullptr; }
    // Starts or stops every module of the layout (processing start and stop).
    virtual void startModules() {}
    virtual void stopModules() {}
    // Switches offline rendering on or off (a layout read with its offline
    // mark). GUI thread.
    virtual void setOffline(bool /*offline*/) {}
    // The display scale factor of the instance's patch canvas (1 or 2), -1
    // when the instance has no canvas.
    virtual double getCanvasScaleFactor() const { return -1.0; }
    // Whether the caller runs on the thread the context's windows and GUI
    // idle belong to; false when the context cannot tell. Any thread.
    virtual bool isGuiThread() const { return false; }
    // Passes an idle request on to the host the context runs inside (the
    // plug-in's own host); nothing for a context without one. GUI thread.
    virtual void hostIdle() {}
    // The layout's changed mark (set by event 1); a context that keeps
    // none answers false. Any thread.
    virtual bool isLayoutModified() const { return false; }
    virtual void clearLayoutModified() {}
};

}  // namespace taviro
