#pragma once
// The module that hosts one VST 3 audio-processor class in a layout.
//
// init loads the bundle through the bundle cache, creates the component,
// its processor face and its edit controller (the component itself or a
// class of its own), builds ports from the buses (one MIDI port per event
// bus, a "Latency in samples" output when the processor reports latency),
// turns the controller's parameters into module parameters named with
// their unit path, and reads the MIDI mapping, the program list and the
// preset files. A failed load releases everything it created and leaves a
// module without plug-in (enabled false) in the layout.
//
// Parameter values cross threads without locks: every plug-in parameter has
// a slot with two atomic values, one on its way to the processor (taken by
// the next processed block, at offset 0) and one on its way to the
// controller (taken at GUI idle). Writers are the module's parameters (any
// thread), the controller's edits (performEdit, any thread) and the
// processor's output changes (audio thread).
//
// Plug-in parameter ids are kept as module ids while below 2^31; larger ids
// are given module ids above every small one, so no plug-in parameter ever
// takes a negative (built-in) id.
//
// Threads: construction, init, state, presets and destruction on the main
// thread; process on the audio thread (it try-locks "VST3P" and outputs
// silence when the lock is busy); the handler callbacks on whatever thread
// the plug-in calls from.
#include "core/Clock.h"
#include "core/HostedChanges.h"
#include "core/LateParameters.h"
#include "core/Modlet.h"
#include "base/Mutex.h"
#include "hosting/vst3/VST3Queues.h"
#include "platform/vst3/Vst3.h"
#include "app/PluginFrames.h"
#include "hosting/vst3/VST3RunLoop.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace taviro {

class ModletVST3;
class Parameter;

// What the module asks of its editor frame, which lives with the windows:
// the frame's toolbar follows the built-in parameters.
class VST3FrameLink {
public:
    virtual ~VST3FrameLink() = default;
    // Any thread (automation sets parameters from the audio thread): never
    // waits and never allocates.
    virtual void queueParameterUpdate(int id) = 0;
};

// Told which parameter the plug-in's own editor moved while a MIDI
// controller is being learned for it. Thread of the plug-in's edit.
class VST3LearnListener {
public:
    virtual ~VST3LearnListener() = default;
    virtual void parameterTouched(Parameter* parameter) = 0;
};

// The faces the plug-in calls the module through (component handler 1 to 3,
// unit handler, plug frame). A member of the module: the module's own
// acquire/release pair is the layout's, not the plug-in's.
class ModletVST3Handler : public vst3::IComponentHandler,
                          public vst3::IComponentHandler2,
                          public vst3::IComponentHandler3,
                          public vst3::IUnitHandler,
                          public vst3::IPlugFrame {
public:
    explicit ModletVST3Handler(ModletVST3& module) : module_(module) {}
    virtual ~ModletVST3Handler() = default;

    // The layout owns the module: plug-ins hold these faces without a count.
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    vst3::tresult beginEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::tresult endEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult restartComponent(int32_t flags) override;
    vst3::tresult setDirty(vst3::TBool state) override;
    vst3::tresult requestOpenEditor(vst3::FIDString name) override;
    vst3::tresult startGroupEdit() override { return vst3::kResultOk; }
    vst3::tresult finishGroupEdit() override { return vst3::kResultOk; }
    vst3::IContextMenu* createContextMenu(vst3::IPlugView* view, const vst3::ParamID* paramId) override;
    vst3::tresult notifyUnitSelection(vst3::UnitID) override { return vst3::kResultOk; }
    vst3::tresult notifyProgramListChange(vst3::ProgramListID listId, int32_t programIndex) override;
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;

private:
    ModletVST3& module_;
};

class ModletVST3 : public Modlet, public LateParameters, public GuiIdleListener, public PluginFrameHost {
public:
    ModletVST3(const std::string& classId, const std::string& name, const std::string& vendor,
               const std::string& bundlePath);
    ~ModletVST3() override;

    // ---- Modlet ----
    void preSave() override;
    void postLoad() override;
    void dspInfoChanged() override;
    void process() override;
    void start() override;
    void stop() override;
    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void setOffline() override;
    // The plug-in's view in a frame of ours (X11 embedding); the view is
    // released before the frame and both before the plug-in. GUI thread.
    bool openGUI(void* parent) override;
    void hideGUI() override;
    void closeGUI() override;
    void frameEditorClosing() override
    {
        if (editorFrame_)
            closeGUI();
    }
    // The frame takes the new name as its title too. GUI thread.
    void applyDisplayName(const std::string& name) override;
    void parameterChanged(int id, Parameter* parameter) override;
    void connectionChanged(int, unsigned, bool) override {}
    bool executeCommand(const std::string& command, const std::string& argument) override;
    // The base's setters; a built-in parameter is also queued on the editor
    // frame so its toolbar follows.
    using Modlet::setParameter;
    bool setParameter(int id, const std::string& text) override;
    bool setParameter(Parameter* p, float v) override;
    bool setParameter(Parameter* p, int v) override;
    bool setParameter(Parameter* p, const std::string& text) override;
    bool setParameter(Parameter* p, bool v) override;
    bool setParameter(Parameter* target, const Parameter& source) override;
    bool setParameter(Parameter* p, double v) override;

    // ---- ParameterSource ----
    // A plug-in parameter's value as its controller writes it, with the
    // unit; the base text for built-in parameters and when the controller
    // has no text. GUI thread.
    void getDisplayText(Parameter* parameter, std::string& text) override;

    // ---- GuiIdleListener ----
    void onGuiIdle(double elapsedMs) override;

    // ---- what the plug-in calls (through the handler faces), any thread ----
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized);
    vst3::tresult restartComponent(int32_t flags);
    vst3::tresult setDirty(vst3::TBool state);
    vst3::IComponentHandler* handler() { return &handler_; }

    // ---- the editor frame (GUI thread) ----
    // Set while the frame exists; clearing returns once no other thread
    // still reaches the old frame.
    void setFrameLink(VST3FrameLink* frame);
    // Set while the frame learns a MIDI controller, cleared afterwards (also
    // from inside parameterTouched).
    void setLearnListener(VST3LearnListener* listener);

    // ---- PluginFrameHost ----
    Modlet* frameModule() override { return this; }
    void frameCloseRequested() override;
    void frameMoved(int x, int y) override;
    void frameKey(bool down, int character, int virtualKey, int modifier) override;
    bool frameLoadFile(const std::string& path, std::string& message) override;
    bool frameSavePreset(const std::string& name) override;
    std::string framePresetsFolder() override;
    void frameResized(int width, int height) override;
    // The view's resize request (its IPlugFrame).
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize);
    VST3RunLoop& runLoop() { return runLoop_; }
    PluginFrame* editorFrame() const { return editorFrame_; }
    vst3::IPlugView* plugView() const { return plugView_; }

    // ---- presets ----
    // Writes the plug-in's state as NAME.vstpreset into the user presets
    // folder and adds it to the program table; the frame then shows it as
    // its program. A name is typed by the user: one that leads outside the
    // folder (or is empty) is refused with an "E:" line, as is a file that
    // cannot be opened; false then, and the table is unchanged. A name with
    // "/" saves into a subfolder, made when missing. GUI thread.
    bool savePreset(const std::string& name);
    // The plug-in's state as a preset file at path: none when the file
    // cannot be opened, partial when not all of it was written.
    enum class PresetWrite { none, partial, whole };
    PresetWrite writePresetTo(const std::string& path);
    // Loads a preset file into the plug-in and refreshes the parameters.
    bool loadPresetFile(const std::string& path);
    // The presets folder of a domain (0 the user's ~/.vst3/presets, 1 the
    // local /usr/local/share/vst3/presets, 2 /usr/share/vst3/presets),
    // followed by vendor and plug-in name; created when missing and create
    // is set (only saving creates one).
    bool presetsFolder(int domain, std::string& path, bool create = true);

    // ---- what the editor frame and tests read ----
    vst3::IComponent* component() const { return component_; }
    vst3::IEditController* controller() const { return controller_; }
    vst3::IAudioProcessor* audioProcessor() const { return audioProcessor_; }
    bool controllerIsComponent() const { return controllerIsComponent_; }
    const std::string& classId() const { return classId_; }
    const std::string& bundlePath() const { return bundlePath_; }
    const std::string& pluginName() const { return pluginName_; }
    const std::string& vendor() const { return vendor_; }
    uint32_t latency() const { return latency_; }
    // Module parameter id of a plug-in parameter id, or false.
    bool moduleIdOf(vst3::ParamID id, int32_t& out) const;
    vst3::ParamID pluginIdOf(int32_t moduleId) const;
    const std::map<uint64_t, vst3::ParamID>& ccToParam() const { return ccToParam_; }
    const std::map<int32_t, std::string>& programNames() const { return programNames_; }
    const std::map<int32_t, std::string>& frameProgramNames() const { return frameProgramNames_; }
    int32_t nextProgramIndex() const { return nextProgramIndex_; }

    static uint64_t ccKey(uint32_t bus, uint32_t channel, uint32_t controller)
    {
        return static_cast<uint64_t>(bus) | (static_cast<uint64_t>(channel & 0xFF) << 32) |
               (static_cast<uint64_t>(controller & 0xFF) << 40);
    }
    static uint64_t channelKey(uint32_t bus, uint32_t channel)
    {
        return static_cast<uint64_t>(bus) | (static_cast<uint64_t>(channel & 0xFF) << 32);
    }

private:
    struct AudioBusPorts {
        int32_t firstPort = 0;
        int32_t channelCount = 0;
    };
    // One plug-in parameter's values on their way across threads.
    struct Slot {
        vst3::ParamID id = 0;
        int32_t moduleId = 0;
        std::atomic<double> toProcessor{0.0};
        std::atomic<bool> processorDirty{false};
        std::atomic<double> toController{0.0};
        std::atomic<bool> controllerDirty{false};
    };

    bool load();
    void releaseAll();
    void importParameters();
    void importMidiMapping();
    void importPrograms();
    void applyLateParameters();
    std::string unitPath(const std::map<int32_t, std::string>& names, const std::map<int32_t, int32_t>& parents,
                         vst3::UnitID unit, const std::string& title) const;
    void buildProcessBuffers();
    void freeProcessBuffers();
    void fillProcessContext();
    void takePendingPoints();
    void flushPending();
    void dropPending();
    void queueForProcessor(vst3::ParamID id, double value);
    void queueForController(vst3::ParamID id, double value);
    Slot* slotOf(vst3::ParamID id);
    void refreshFromController();
    bool restoreBlob(const char* stateKey, const char* sizeKey, const char* sumKey, std::string& out,
                     const char* memoryLine1, const char* memoryLine2);
    void storeBlob(const std::string& bytes, const char* stateKey, const char* sumKey, const char* sizeKey,
                   bool& stop);
    void logResult(const std::string& text, vst3::tresult r);
    void queueFrameUpdate(int id);
    // Queues a built-in parameter that was set on the editor frame too.
    bool followOnFrame(Parameter* p, bool set);

    std::string classId_, bundlePath_, vendor_, pluginName_;
    void* bundle_ = nullptr;
    bool bundleHeld_ = false;
    ModletContext* instance_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
    vst3::IComponent* component_ = nullptr;
    vst3::IEditController* controller_ = nullptr;
    vst3::IAudioProcessor* audioProcessor_ = nullptr;
    vst3::IMidiMapping* midiMapping_ = nullptr;
    vst3::IUnitInfo* unitInfo_ = nullptr;
    bool controllerIsComponent_ = false;
    bool wavesTerminateComponent_ = false;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool connected_ = false;
    bool active_ = false;
    bool processing_ = false;
    bool idleRegistered_ = false;
    bool poolRegistered_ = false;
    ModletVST3ParameterChanges inputChanges_, outputChanges_;
    std::map<uint32_t, AudioBusPorts> inputBuses_, outputBuses_;
    vst3::ProcessData processData_{};
    std::vector<float*> inputChannelBuffers_, outputChannelBuffers_;
    std::vector<float*> inputPointers_, outputPointers_;
    std::vector<vst3::AudioBusBuffers> inputBusBuffers_, outputBusBuffers_;
    ModletVST3EventList inputEvents_, outputEvents_;
    vst3::ProcessContext processContext_{};
    std::vector<MIDIEvent> noteEvents_;
    std::map<uint64_t, vst3::ParamID> ccToParam_, pbToParam_, cpToParam_, pcToParam_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::unordered_map<vst3::ParamID, Slot*> slotById_;
    std::map<int32_t, vst3::ParamID> pluginIdByModuleId_;
    std::atomic<bool> anyProcessorDirty_{false};
    std::atomic<bool> anyControllerDirty_{false};
    Parameter* programChangeParameter_ = nullptr;
    vst3::ParamID programChangeId_ = 0;
    int32_t programStepCount_ = 0;
    std::map<int32_t, int32_t> programKinds_;
    std::map<int32_t, std::string> programNames_, presetPaths_, frameProgramNames_;
    int32_t nextProgramIndex_ = 0;
    uint32_t latencyPort_ = 0;
    uint32_t latency_ = 0;
    float latencyValue_ = 0.0f;
    bool offline_ = false;
    int64_t samplesDone_ = 0;  // the position without a sync source
    MutexOLD processLock_{"VST3P"};
    std::atomic<VST3FrameLink*> frame_{nullptr};
    // Edits the plug-in made on a thread of its own while the structure
    // was busy: their propagation waits for the GUI idle.
    HostedChanges hostedChanges_;
    std::recursive_mutex learnLock_;
    VST3LearnListener* learnListener_ = nullptr;  // under learnLock_
    std::atomic<int32_t> frameReaders_{0};
    ModletVST3Handler handler_{*this};
    void releaseView();
    void fillFramePrograms();
    struct FrameLink : VST3FrameLink {
        PluginFrame* frame = nullptr;
        void queueParameterUpdate(int id) override
        {
            if (frame)
                frame->queueParameterUpdate(id);
        }
    };
    FrameLink frameLink_;
    struct FrameLearn : VST3LearnListener {
        PluginFrame* frame = nullptr;
        void parameterTouched(Parameter* parameter) override
        {
            if (frame)
                frame->parameterTouched(parameter);
        }
    };
    FrameLearn frameLearn_;
    VST3RunLoop runLoop_;
    vst3::IPlugView* plugView_ = nullptr;
    PluginFrame* editorFrame_ = nullptr;
    bool resizing_ = false;
    // The thread that opened the view: the only one its frame is touched on.
    std::thread::id editorThread_{};
    FrameToolBarFollower toolBarShown_;
};

}  // namespace taviro
