#pragma once
// The module that hosts one Audio Unit in a layout.
//
// init finds and opens the unit, asks each bus for the module's format
// (32-bit float, one buffer per channel) with a fallback to each bus's own
// channel count, gives instruments and music effects a MIDI input,
// identifies the host, initialises the unit, mirrors its parameters as
// module parameters (ids from 0 up; the module's own from -10000 down),
// lists its factory presets plus "User" under "Preset Number", adds a
// "Latency in samples" output when the unit reports latency, and wires the
// unit's output buffers to the module's output ports. A failed init leaves
// the module disabled in the layout.
//
// process renders the unit on the audio thread: MIDI input goes to the
// unit first, the unit pulls its inputs through the render callback, and
// the callbacks never trust frame or buffer counts beyond the block.
//
// The unit's state travels in the layout as its class-info property list
// (XML, zlib, base64 with byte sum): "ClassInfo", "ClassInfoSize",
// "ClassInfoSum".
//
// The unit's own changes (its preset, its parameter list, a parameter's
// name, range or value names, its latency and tail, edits in its view)
// arrive through an event listener, delivered at the GUI idle.
//
// With the speech unit (subtype 'ttsp') notes become speech: process turns
// the block's notes into requests, and the speech step (doWork) drives the
// unit's speech channel off the audio thread, from the non-GUI idle.
//
// Threads: construction, init, state, presets and destruction on the main
// thread; process and the unit's callbacks on the audio thread;
// parameterChanged on any thread (the unit's parameter calls take no lock).
#include "core/Clock.h"
#include "core/LateParameters.h"
#include "core/Modlet.h"
#include "platform/audiounit/AudioUnit.h"
#include "platform/audiounit/SpeechSynthesis.h"

#include <atomic>
#include "app/PluginFrames.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace taviro {

class AUFactory;

class ModletAU : public Modlet,
                 public LateParameters,
                 public GuiIdleListener,
                 public NonGuiIdleListener,
                 public PluginFrameHost {
public:
    struct BusChannels {
        uint32_t firstChannel = 0;
        uint32_t channelCount = 0;
    };
    struct Target {
        au::AudioUnitParameterID id = 0;
        au::AudioUnitScope scope = 0;
        au::AudioUnitElement element = 0;
    };

    // The speech unit's own parameters.
    static constexpr int32_t voiceId = -10010;
    static constexpr int32_t phonemeId = -10011;
    static constexpr int32_t phonemeDurationId = -10012;
    static constexpr int32_t singlePhonemeModeId = -10013;
    static constexpr int32_t textId = -10014;
    static constexpr int32_t phonemeTextId = -10015;
    static constexpr int32_t durationScaleId = -10016;
    static constexpr int32_t overridePitchId = -10017;
    static constexpr int32_t wordModeId = -10018;
    // The unit's speech channel (a pointer-sized value).
    static constexpr au::AudioUnitPropertyID speechChannelProperty = 3331;

    ModletAU(const std::string& typeId, uint32_t componentType, uint32_t componentSubType,
             uint32_t componentManufacturer, const std::string& name, int32_t requestedInputs,
             int32_t requestedOutputs, AUFactory* factory);
    ~ModletAU() override;

    // ---- Modlet ----
    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void process() override;
    void start() override;
    void stop() override;
    void dspInfoChanged() override;
    void setOffline() override;
    void nameChannels() override;
    void preSave() override;
    void postLoad() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void connectionChanged(int direction, unsigned port, bool disconnected) override;
    void applyDisplayName(const std::string& name) override;
    // The unit's editor in a frame of ours. GUI thread.
    bool openGUI(void* parent) override;
    void hideGUI() override;
    void closeGUI() override;
    void frameEditorClosing() override
    {
        if (editorFrame_)
            closeGUI();
    }
    void getDisplayText(Parameter* parameter, std::string& text) override;
    // "AU_SavePreset" (a preset name: a file of the user preset folder) and
    // "AU_LoadPreset" (a choice index of a preset file). GUI thread.
    bool executeCommand(const std::string& command, const std::string& argument) override;
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    // ---- preset files named by the user (GUI thread) ----
    // Asks for a preset file in the user preset folder through the
    // toolkit's save dialog, writes the unit's state there and adds it to
    // the choices as addSavedPresetFile does. Errors are logged.
    void savePresetWithPanel(const std::string& unusedName = std::string());
    // A preset file just written for this unit joins the user presets of
    // "Preset Number" at its place by name (without regard to case), and
    // becomes the shown preset.
    void addSavedPresetFile(const std::string& path);
    // After a preset file was loaded into the unit: its stored name (or
    // "User") names the current choice; every parameter follows the unit.
    void takeRestoredPresetName(std::string& out);
    // Renames the current ("User") choice.
    void setCurrentPresetName(const std::string& name);

    // ---- the unit's own changes (GUI thread) ----
    // One property-change event of the unit.
    void propertyChanged(au::AudioUnitPropertyID id, au::AudioUnitScope scope, au::AudioUnitElement element);
    // The "Preset Number" index of a preset: by file name, stored name, then
    // number; -99 when none.
    int32_t lookupPresetIndex(const au::AUPreset& preset) const;
    // Delivers the unit's queued events (the event listener's run loop).
    void onGuiIdle(double elapsedMs) override;
    // Logs the outputs the unit left without data, and runs the speech step
    // when one was asked for.
    void onNonGuiIdle() override;
    // The speech step: voice, text to phonemes, split, then note-off or
    // note-on. Off the audio thread; one caller at a time.
    void doWork();
    bool speechWorkRequested() const { return speechWorkRequested_.load(); }

    // ---- what the unit calls back (audio thread) ----
    static au::OSStatus renderInputCallback(void* refCon, au::AudioUnitRenderActionFlags* ioActionFlags,
                                            const au::AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                                            au::AudioBufferList* ioData);

    static au::OSStatus midiOutputCallback(void* userData, const au::AudioTimeStamp* timeStamp, uint32_t output,
                                           const au::MIDIPacketList* packets);
    static au::OSStatus getBeatAndTempo(void* userData, au::Float64* beat, au::Float64* tempo);
    static au::OSStatus getMusicalTimeLocation(void* userData, uint32_t* deltaToNextBeat, au::Float32* numerator,
                                               uint32_t* denominator, au::Float64* measureDownBeat);
    static au::OSStatus getTransportState(void* userData, au::Boolean* playing, au::Boolean* changed,
                                          au::Float64* sampleInTimeLine, au::Boolean* cycling,
                                          au::Float64* cycleStart, au::Float64* cycleEnd);
    // A list of packets as the MIDI output callback reads it:
    // {UInt64 sample offset; UInt16 length; data} back to back.
    static std::vector<uint8_t> packetList(const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& packets);

    // ---- PluginFrameHost ----
    Modlet* frameModule() override { return this; }
    void frameCloseRequested() override;
    void frameMoved(int x, int y) override;
    // A preset file restored into the unit; the frame's program button then
    // shows the preset's name. A refusal is logged as the restore's status.
    bool frameLoadFile(const std::string& path, std::string& message) override;
    bool frameSaveFile(const std::string& path, std::string& message) override;
    void frameRenameProgram(const std::string& name) override;
    // The unit's presets folder of the user domain, made when missing.
    std::string framePresetsFolder() override;
    PluginFrame* editorFrame() const { return editorFrame_; }
    bool hasOwnView() const { return view_ != nullptr; }
    // The frame follows a size the unit's view gave itself (width x height
    // of the view); nothing before the view is in place, nor while a
    // resize runs. GUI thread.
    void resizeToView(int width, int height);

    // ---- what tests and the editor read ----
    bool syncable() const { return syncable_.load(); }
    const std::vector<std::string>& midiOutputNames() const { return midiOutputNames_; }
    au::AudioUnit unit() const { return unit_; }
    const std::map<uint32_t, BusChannels>& inputBusChannels() const { return inputBusChannels_; }
    const std::map<uint32_t, BusChannels>& outputBusChannels() const { return outputBusChannels_; }
    const std::map<int32_t, Target>& moduleParameterTargets() const { return moduleParameterTargets_; }
    const std::set<int32_t>& parametersWithValueStrings() const { return parametersWithValueStrings_; }
    const std::map<int32_t, std::string>& presetLabels() const { return presetLabelByIndex_; }
    const std::string& manufacturerName() const { return manufacturerName_; }
    float latencySamples() const { return latencySamples_.load(); }
    bool offlineRender() const { return offlineRender_; }
    bool allNotesOffPending() const { return allNotesOffPending_.load(); }
    float tailSamples() const { return tailSamples_; }
    bool isSIR2() const { return isSIR2_; }
    bool ignoresParameterListChanges() const { return ignoreParameterListChanges_; }
    bool loadsWithEventLoop() const { return loadWithEventLoop_; }
    const std::vector<std::string>& speechEntries() const { return speechEntries_; }

private:
    static void eventListenerProc(void* refCon, void* object, const au::AudioUnitEvent* event, uint64_t hostTime,
                                  au::AudioUnitParameterValue value);
    void unitParameterEdited(au::AudioUnitParameterID id, au::AudioUnitScope scope, float value);
    void presetStep(const au::AUPreset& preset, bool fromCurrentPreset);
    void selectPreset(Parameter* parameter);
    void rebuildParameters(au::AudioUnitScope scope, au::AudioUnitElement element);
    void listenToParameter(int32_t moduleId, bool listen);
    void registerListener();
    void addSpeechParameters();
    void speechParameterChanged(int id, Parameter* parameter);
    void requestSpeechWork() { speechWorkRequested_.store(true); }
    void reportEmptyBuffers();
    au::SpeechChannel speechChannel() const;
    std::string notePitchContour() const;
    bool isSpeechUnit() const;
    bool setBusFormat(au::AudioUnitScope scope, uint32_t bus, uint32_t channels, au::OSStatus& status);
    void configureSide(au::AudioUnitScope scope, int32_t requested, uint32_t busCount, uint32_t channelsPerBus,
                       std::map<uint32_t, BusChannels>& map, uint32_t& portCount);
    void addUnitParameters(au::AudioUnitScope scope, au::AudioUnitElement element);
    // The module parameter's name for a unit parameter: the clump's or the
    // part's prefix, then the text-object name or the fixed name (the text
    // object is released when the unit says so). ownNameOnly: no prefix,
    // and " " for a name that is no ASCII.
    std::string unitParameterName(au::AudioUnitScope scope, au::AudioUnitElement element,
                                  const au::AudioUnitParameterInfo& info, bool ownNameOnly);
    void addUnitParameter(au::AudioUnitScope scope, au::AudioUnitElement element, au::AudioUnitParameterID id,
                          const au::AudioUnitParameterInfo& info);
    void readPresets();
    void collectPresetFiles(int32_t& nextIndex, std::vector<std::string>& names);
    void refreshParametersFromUnit();
    void applyLateParameters();
    void buildOutputLists();
    void freeOutputLists();
    void sendToUnit(int32_t id, double value);
    void becomeSyncable();
    void editorIdle();
    void fillFramePrograms();
    const SyncInfo* followedSync() const;

    uint32_t componentType_, componentSubType_, componentManufacturer_;
    int32_t requestedInputs_, requestedOutputs_;
    AUFactory* factory_;
    std::string unitName_;
    std::string manufacturerName_;
    au::AudioUnit unit_ = nullptr;
    bool initialized_ = false;
    std::vector<au::AudioBufferList*> outputBufferLists_;
    std::vector<float> silentBlock_;
    std::map<uint32_t, BusChannels> inputBusChannels_, outputBusChannels_;
    uint32_t inputBusCount_ = 0, outputBusCount_ = 0;
    uint32_t inputChannelsPerBus_ = 0, outputChannelsPerBus_ = 0;
    std::map<au::AudioUnitParameterID, int32_t> unitParameters_;
    std::map<int32_t, Target> moduleParameterTargets_;
    std::set<int32_t> parametersWithValueStrings_;
    std::map<int32_t, int32_t> presetNumberByIndex_, presetIndexByNumber_;
    std::map<int32_t, std::string> presetNameByNumber_, presetLabelByIndex_;
    std::map<int32_t, std::string> presetFileByIndex_, presetFileNameByIndex_;
    std::map<std::string, int32_t> presetIndexByFileName_, presetIndexByStoredName_;
    bool usesCurrentPresetProperty_ = false;
    // Set from the start of a preset selection until its end or, for a
    // factory preset the unit took, until the unit's echo of it.
    std::atomic<bool> presetChangeInProgress_{false};
    // The unit changed its preset itself: the next "Preset Number" change
    // only follows it.
    std::atomic<bool> recordNextPresetChangeOnly_{false};
    au::AUEventListenerRef eventListener_ = nullptr;
    bool ignoreParameterListChanges_ = false;
    bool loadWithEventLoop_ = false;
    bool isSIR2_ = false;
    bool hasParametersOnOtherScopes_ = false;
    bool idleRegistered_ = false;
    int32_t currentPresetNumber_ = 0;
    // The "User" state kept while presets are switched (ours).
    au::CFPropertyListRef pendingClassInfo_ = nullptr;
    uint64_t factoryPresetCount_ = 0;
    uint32_t nextParameterId_ = 0;
    au::AudioTimeStamp renderTimeStamp_{};
    // Written on the GUI thread, read by process for the latency output.
    std::atomic<float> latencySamples_{0.0f};
    float tailSamples_ = 0.0f;
    uint32_t audioOutputsWithoutLatency_ = 0;
    std::atomic<bool> allNotesOffPending_{false};
    std::atomic<uint32_t> inputConnectionCount_{0};
    std::atomic<bool> sendNotesOffOnProcessingChanges_{true};
    // By output port: 1 when the unit left that buffer without data (audio
    // thread), 2 once that was logged (idle); sized by init, emptied by start.
    std::vector<uint8_t> reportedEmptyBuffers_;
    bool offlineRender_ = false;
    bool poolRegistered_ = false;
    std::atomic<bool> syncable_{false};
    std::vector<std::string> midiOutputNames_;
    uint64_t blockHostTime_ = 0;
    std::string contextName_;
    // Parameters a rebuild replaced while a group parameter still pointed
    // at them: kept until the module goes.
    std::vector<Parameter*> retiredParameters_;
    PluginFrame* editorFrame_ = nullptr;
    void* view_ = nullptr;
    au::AUViewFactory viewFactory_;
    bool resizingToView_ = false;
    FrameToolBarFollower toolBarShown_;

    // Speech requests: set by process (audio thread) and parameterChanged,
    // read by the speech step.
    std::atomic<bool> speechWorkRequested_{false};
    std::atomic<bool> speechVoicePending_{false}, speechTextPending_{false}, speechPhonemesPending_{false};
    std::atomic<bool> speechNoteOnPending_{false}, speechNoteOffPending_{false};
    std::atomic<double> speechNoteFrequency_{440.0}, speechBendFactor_{1.0};
    std::atomic<bool> speechSinglePhonemeMode_{true}, speechWordMode_{false}, speechOverridePitch_{true};
    std::atomic<double> speechDurationScale_{1.0};
    std::atomic<bool> speechRestartText_{false};
    // The speech step's own (worker side).
    bool speechSpoken_ = false;
    std::vector<std::string> speechEntries_;
    uint64_t speechEntryIndex_ = 0;
};

}  // namespace taviro
