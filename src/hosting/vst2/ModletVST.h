#pragma once
// The module that hosts one VST 2 plug-in of another maker in a layout.
//
// init loads the plug-in's shared object through the bundle cache, opens
// the plug-in, negotiates its channels, reads its programs and parameters
// and builds the ports. From then on every call into the plug-in goes
// through a guard that turns a thrown exception into a log line (logOnce)
// and a neutral answer; the plug-in talks back through the one host
// callback, which finds the module in the effect's first reserved field.
//
// The plug-in always gets at least as many channel pointers as it
// declares: unused inputs point at silent blocks, unused outputs at a
// scratch block, whatever the module's port counts.
//
// Threads: construction, init, state, windows and destruction on the GUI
// thread with processing stopped; process and clockTick on the audio
// thread; onNonGuiIdle on the background idle thread; the host callback on
// whatever thread the plug-in calls from: what it changes of the module
// itself at once, what reaches other modules (a value's links, parameters
// made, its channels) in a block or where the structure is free, else at
// the next GUI idle (HostedChanges); a module that closes waits for the
// callbacks in flight on other threads. The plug-in's MIDI output crosses
// to the audio thread under "MVSTMIDV", which the audio thread only
// try-locks.
#include "app/PluginFrames.h"
#include "core/Clock.h"
#include "core/HostedChanges.h"
#include "core/LateParameters.h"
#include "core/Modlet.h"
#include "core/Sync.h"
#include "base/Mutex.h"
#include "platform/vst2/Vst2.h"
#include "plugin/engine/InstanceViews.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace taviro {

class VSTFxBank;

class ModletVST : public Modlet,
                  public ClockListener,
                  public SyncSource,
                  public GuiIdleListener,
                  public NonGuiIdleListener,
                  public LateParameters,
                  public IOChangedHandler,
                  public PluginFrameHost {
public:
    static constexpr int32_t sendNotesOffId = -10000;
    static constexpr int32_t maxBlockEvents = 2048;

    ModletVST(const std::string& typeKey, const std::string& typeName, const std::string& vendor,
              const std::string& bundlePath);
    ~ModletVST() override;

    // Fixed channel counts of a channel variant (the factory, before init).
    void setIOConfig(bool on, int32_t inputs, int32_t outputs);

    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void process() override;
    void dspInfoChanged() override;
    void start() override;
    void stop() override;
    void preSave() override;
    void postLoad() override;
    void parameterChanged(int id, Parameter* parameter) override;
    bool setParameter(int id, const std::string& text) override;
    using Modlet::setParameter;
    void getDisplayText(Parameter* parameter, std::string& text) override;
    void connectionChanged(int direction, unsigned port, bool disconnected) override;
    // A plug-in with an editor of its own opens it in a frame of ours; one
    // without gets the module window. GUI thread.
    bool openGUI(void* parent) override;
    void hideGUI() override;
    void closeGUI() override;
    void frameEditorClosing() override
    {
        if (frame_)
            closeGUI();
    }
    // The editor's frame takes the new name as its title too. GUI thread.
    void applyDisplayName(const std::string& name) override;
    std::string getUniqueName() const override { return Modlet::getUniqueName(); }
    bool executeCommand(const std::string& command, const std::string& argument) override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    void clockTick(uint64_t cycle, bool preBlock) override;
    std::string getSyncSourceName() const override { return Modlet::getUniqueName(); }
    void updateListeners() override;
    void onGuiIdle(double elapsedMs) override;
    void onNonGuiIdle() override;
    void onIOChanged() override;

    // ---- the editor frame (GUI thread) ----
    Modlet* frameModule() override { return this; }
    void frameCloseRequested() override;
    void frameMoved(int x, int y) override;
    void frameKey(bool down, int character, int virtualKey, int modifier) override;
    bool frameLoadFile(const std::string& path, std::string& message) override;
    bool frameSaveFile(const std::string& path, std::string& message) override;
    void frameRenameProgram(const std::string& name) override;
    PluginFrame* editorFrame() const { return frame_; }
    bool isEditorOpen() const { return editorOpen_; }

    // ---- the guarded calls ----
    intptr_t callDispatcher(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                            float opt = 0.0f, bool rethrow = false);
    // Hands the plug-in a chunk (isProgram: one program, else the bank) as
    // a copy of its own with zero bytes after it: plug-ins that read the
    // chunk as text go past its end. The dispatcher's answer.
    intptr_t setPluginChunk(const std::string& chunk, bool isProgram, bool rethrow = false);
    float getPluginParameter(int32_t index);
    void setPluginParameter(int32_t index, float value);
    // One "I:" line per distinct text for the life of the module. Any thread.
    void logOnce(const std::string& text);

    // The host callback's work for an attached effect.
    intptr_t hostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // ---- ports, programs, parameters ----
    void setupPorts();
    void refreshPortNames();
    void buildProgramList(bool replaceChoices);
    void refreshParameterFromPlugin(int32_t id);

    // ---- program and bank files (extension fxp or fxb, any case) ----
    // False with a reason in message when nothing was written or applied.
    bool saveFx(const std::string& path, std::string* message = nullptr);
    bool loadFx(const std::string& path, std::string* message = nullptr);

    // ---- what tests and the factory read ----
    vst2::AEffect* getEffect() const { return effect_; }
    bool isReady() const { return ready_; }
    const std::string& getBundlePath() const { return bundlePath_; }
    const std::string& getVendor() const { return vendor_; }
    const std::string& getTypeName() const { return typeName_; }
    int32_t getPluginOutputCount() const { return pluginOutputCount_; }
    int32_t getNumParams() const { return numParams_; }
    float getLatency() const { return latency_; }
    bool canDoFlag(int k) const { return k >= 0 && k < 8 && canDo_[k]; }
    size_t loggedTextCount();
    bool hasLogged(const std::string& text);

    // canDo_ slots.
    enum CanDo : int {
        sendEvents = 0,
        sendMidiEvent,
        sendMidiEventWithPorts,
        sendTimeInfo,
        receiveEvents,
        receiveMidiEvent,
        receiveMidiEventWithPorts,
        receiveTimeInfo
    };

private:
    bool open(ModletContext* context, DSPInfo* dspInfo);
    bool negotiateIOConfig();
    void collectProgramNames(std::vector<std::string>& names);
    void createPluginParameter(int32_t id, intptr_t vstVersion);
    void applyLateParameterProperties();
    void allocateInputBuffers();
    void allocateChannelPointers();
    void fillTimeInfo();
    void firstTimeRequest(bool tempo);
    void receivePluginMIDI(const vst2::VstEvents* events);
    void prepareIOChange();
    void publishPresetNumber(int32_t count);
    void unpublishPresetNumber();
    void retireParameter(int32_t id);
    bool writeBlob(const std::string& bytes);
    bool readBlob(std::string& bytes);
    void applyBankImage(const VSTFxBank& bank);
    void report(const std::string& text);
    // parent: the window the frame stays above (the editor's), or null.
    bool createEditorWindow(void* parent);
    bool createGenericWindow(void* parent);
    void releaseEditor();
    void fillFramePrograms();
    intptr_t openFileSelector(void* ptr);
    intptr_t closeFileSelector(void* ptr);
    bool onGuiThread() const;
    void editorIdle();
    void applyEditorSize();
    std::string programName();
    void setPresetNumber(int32_t program, bool notify);

    // The plug-in's functions, copied when it is opened.
    vst2::DispatcherProc dispatcher_ = nullptr;
    vst2::GetParameterProc getParameterProc_ = nullptr;
    vst2::SetParameterProc setParameterProc_ = nullptr;
    vst2::ProcessProc processProc_ = nullptr;
    vst2::ProcessProc processReplacingProc_ = nullptr;
    vst2::ProcessDoubleProc processDoubleReplacingProc_ = nullptr;

    // The plug-in's value changes whose propagation waits for the GUI idle,
    // and a channel change told while the structure was busy.
    HostedChanges hostedChanges_;
    std::atomic<bool> ioChangePending_{false};
    std::atomic<int32_t> needsIdle_{0};
    bool dynamicPinConnections_ = false;
    std::atomic<bool> refreshPending_{false};
    std::string bundlePath_;
    std::string vendor_;
    std::string typeName_;
    vst2::VstTimeInfo timeInfo_{};
    vst2::VstTimeInfo* pluginTimeInfo_ = nullptr;
    vst2::VstEventsBlock<maxBlockEvents>* blockEvents_ = nullptr;
    std::vector<vst2::VstMidiEvent> blockEventStorage_;
    std::vector<MIDIEvent> pluginMidiOut_;
    // Set by the callback when pluginMidiOut_ holds events: the audio thread
    // takes the mutex only then.
    std::atomic<bool> pluginMidiPending_{false};
    vst2::VstEventsBlock<maxBlockEvents>* notesOffEvents_ = nullptr;
    std::vector<vst2::VstMidiEvent> notesOffStorage_;
    vst2::AEffect* effect_ = nullptr;
    float tempo_ = 120.0f;
    float lastTempo_ = 120.0f;
    bool loadWithEventLoop_ = false;
    bool editorOpen_ = false;
    PluginFrame* frame_ = nullptr;
    // The thread that opened the editor: size requests from any other wait
    // for the GUI idle.
    std::atomic<std::thread::id> editorThread_{};
    std::atomic<int64_t> pendingEditorSize_{-1};
    bool idling_ = false;
    bool answeringIdle_ = false;
    FrameToolBarFollower toolBarShown_;
    std::atomic<bool> crashReported_{false};
    bool canDo_[8] = {};
    bool wantsMidi_ = false;
    int32_t numParams_ = 0;
    std::map<int32_t, float> pendingValues_;
    std::mutex loggedMutex_;
    std::set<std::string> loggedTexts_;
    bool parametersCreated_ = false;
    bool presetNumberPublished_ = false;
    bool forceProgramResend_ = false;
    std::atomic<bool> notesOffPending_{false};
    bool alwaysSendEvents_ = false;
    bool outputConnected_ = false;
    float latency_ = 0.0f;
    int32_t pluginOutputCount_ = 0;
    int32_t tailSize_ = 0;
    bool indexedProgramNames_ = false;
    bool usesIOConfig_ = false;
    int32_t ioConfigInputs_ = 0;
    int32_t ioConfigOutputs_ = 0;
    std::atomic<bool> sendNotesOff_{true};
    MutexOLD midiMutex_{"MVSTMIDV"};
    bool ready_ = false;
    bool sendEditKeys_ = true;
    bool outputsWorkaround_ = false;
    int32_t workaroundOutputCount_ = 0;
    bool inputsWorkaround_ = false;
    int32_t workaroundInputCount_ = 0;
    bool bundleHeld_ = false;
    bool registered_ = false;
    bool clockListening_ = false;
    bool syncSourceAdded_ = false;
    bool firstTimeRequestDone_ = false;
    bool timeFollower_ = false;
    // Resumed (mains on) by start: plug-ins refuse a second suspend.
    bool resumed_ = false;

    // Input copies: one block per plug-in input (at least two), then silent
    // blocks for inputs beyond them; a scratch block for outputs nobody reads.
    std::vector<float> inputStorage_;
    std::vector<float*> inputBuffers_;
    std::vector<float> scratch_;
    // Pointer arrays handed to the plug-in, sized to what it declares.
    std::vector<float*> inputPointers_;
    std::vector<float*> outputPointers_;
    // Parameters the plug-in removed: kept until destruction, since other
    // threads may still hold them.
    std::vector<Parameter*> retired_;
};

}  // namespace taviro
