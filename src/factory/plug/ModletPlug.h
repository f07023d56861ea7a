#pragma once
// The module that runs one module of a module plug-in bundle in a layout.
//
// init opens the bundle through the bundle cache, creates the plug-in
// module and turns what it declares into an ordinary module: ports of the
// four kinds, typed parameters, an optional sync source, a state kept in
// the layout (custom data "pluginData", "pluginDataSize",
// "pluginDataSizeCompressed": zlib-compressed bytes in base64) and
// per-block processing. A module without outputs is never pulled; it runs
// from the block clock instead.
//
// Everything a plug-in module reports is treated as outside input: texts
// are read only up to their field's size, counts that size buffers the
// plug-in writes into are refused when too large, counts the host reads
// are clamped, and at most 512 MIDI events per port and block cross the
// boundary. Every call into the plug-in goes through dispatch(), which
// skips it while there is no instance.
//
// Threads: process and clockTick on the audio thread; onNonGuiIdle on the
// background idle thread; creation, naming, state and settings on the GUI
// thread; parameterChanged on the thread that changed the parameter.
#include "core/Clock.h"
#include "core/LateParameters.h"
#include "core/Modlet.h"
#include "core/Sync.h"
#include "factory/plug/PlugMedia.h"
#include "factory/sdk/ModletSDK.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace taviro {

class PlugLibrary;

class ModletPlug : public Modlet,
                   public ClockListener,
                   public SyncSource,
                   public LateParameters,
                   public PlugMediaUser,
                   public NonGuiIdleListener {
public:
    // Loads nothing: the bundle is opened by init.
    ModletPlug(const std::string& typeId, const std::string& displayName, const std::string& bundlePath);
    ~ModletPlug() override;

    // False when the bundle or its functions are missing, the plug-in
    // module cannot be made, reports what the host refuses, or says it
    // cannot work (then the module stays, disabled).
    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void process() override;
    void preSave() override;
    void postLoad() override;
    void dspInfoChanged() override;
    void nameChannels() override;
    void start() override;
    void stop() override;
    void parameterChanged(int id, Parameter* parameter) override;

    void clockTick(uint64_t cycle, bool preBlock) override;
    void updateListeners() override;
    std::string getSyncSourceName() const override { return uniqueName(); }
    void onNonGuiIdle() override;
    void audioFileAdded(const std::string& path, const std::string& shortName) override;
    void audioFileRemoved(const std::string& path, const std::string& shortName) override;

    // The host side of the plug-in's callback. Any thread the plug-in calls
    // it on; a record that is not one of ours is ignored.
    static void hostCallback(PlugHostRecord* record, int32_t opcode, int64_t index, void* ptr);

    const std::string& getBundlePath() const { return bundlePath_; }
    bool hasInstance() const { return instance_ != nullptr; }
    bool isSyncSourceModule() const { return isSyncSource_; }
    // Parameter id -> path of the audio file it holds a reference on.
    const std::map<int64_t, std::string>& getMediaFiles() const { return mediaFiles_; }
    // MIDI events dropped at the boundary since the module was made.
    uint64_t droppedEvents() const { return droppedEvents_.load(std::memory_order_relaxed); }

private:
    bool running() const { return instance_ && isEnabled(); }
    void dispatch(int32_t opcode, void* ptr, void* value);
    int64_t askCount(int32_t opcode, int64_t preset);
    void sendDSPSettings();
    void buildParameters();
    Parameter* makeParameter(const PlugParameterDescriptor& d);
    void applyLateParameters();
    void sendParameterChanged(int id);
    void prepareBuffers();
    void setMediaFile(int64_t id, const std::string& path);
    void handleHostCall(int32_t opcode, int64_t index, void* ptr);
    void fillMediaInfo(int64_t index, PlugMediaFileInfo& info);
    void discardInstance();
    void nameChannelsOf(int direction, int32_t opcode);

    std::string bundlePath_;
    PlugLibrary* bundle_ = nullptr;
    PlugInstance* instance_ = nullptr;
    PlugNewInstanceFn newInstance_ = nullptr;
    PlugDeleteInstanceFn deleteInstance_ = nullptr;
    PlugHostRecord hostRecord_{};
    std::vector<PlugMIDIBuffer> midiInputBuffers_;
    std::vector<PlugMIDIBuffer> midiOutputBuffers_;
    std::vector<MIDIEvent> sortScratch_;
    std::vector<const float* const*> frequencyInputEntries_, magnitudeInputEntries_;
    std::vector<float* const*> frequencyOutputEntries_, magnitudeOutputEntries_;
    PlugTransport incoming_{};
    PlugTransport outgoing_{};
    bool isSyncSource_ = false;
    bool syncSourceAdded_ = false;
    bool clockListening_ = false;
    bool idleListening_ = false;
    std::map<int64_t, std::string> mediaFiles_;
    std::vector<int64_t> mediaParameterIds_;
    std::atomic<uint64_t> droppedEvents_{0};
    uint64_t reportedDrops_ = 0;  // non-GUI idle thread
};

}  // namespace taviro
