#pragma once
// The polyphonic container: wraps one group and runs copies of it as
// voices. Voice 0 is the wrapped group, voices 1..N are copies made through
// a selection document; there are N + 1 voices so a stolen note can release
// while the new one already sounds. Notes are matched to voices by note
// number and detune; a Released voice becomes Free when the last sample of
// its activity output (the group's last audio output, not exposed) is 0.
//
// Structure changes run on the GUI thread under the "POLY" lock; process()
// only try-locks it and outputs silence for a block when it is busy.
#include "core/ModletGroup.h"
#include "core/VoiceLanes.h"

#include <atomic>
#include <memory>

namespace taviro {

enum class NoteProtection : int32_t { none = 0, all = 1, lowest = 2, highest = 3 };
enum class StealingPriority : int32_t { arbitrary = 0, quietest = 1, closest = 2, oldest = 3, newest = 4 };
enum class VoiceState : int32_t { free = 0, held = 1, released = 2 };

struct VoiceRecord {
    int32_t note = -1;
    float detune = 0.0f;
    float frequency = 0.0f;
    uint8_t velocity = 0;
    // The voice's MIDI for the block, as the one MIDI list handed to the
    // voice's input connector.
    std::vector<std::vector<MIDIEvent>> events;
    VoiceState state = VoiceState::free;
    int64_t startStamp = 0;
    int32_t index = 0;
    float distance = 0.0f;
};

class PolyphonicModlet : public Modlet {
public:
    // Wraps group (which must have one MIDI input and at least two audio
    // outputs) and makes polyphony copies of it.
    PolyphonicModlet(ModletContext* context, ModletGroup* group, uint64_t polyphony);
    ~PolyphonicModlet() override;

    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void setVoiceCount(uint64_t n);
    ModletGroup* removeAllVoices();
    void createVoices(uint64_t count);
    void removeLastVoice();

    uint64_t getPolyphony() const { return polyphony_; }
    size_t voiceCount() const { return voices_.size(); }
    ModletGroup* getVoice(size_t i) const { return i < voices_.size() ? voices_[i] : nullptr; }
    const VoiceRecord* getVoiceRecord(size_t i) const { return i < records_.size() ? &records_[i] : nullptr; }
    size_t freeVoiceCount() const { return freeVoices_.size(); }
    // Blocks whose voices ran in lockstep (audio thread; tests, benchmarks).
    uint64_t laneBlocks() const { return lanes_.laneBlocks(); }
    uint64_t laneCheckedSteps() const { return lanes_.checkedSteps(); }
    // The voices' sum in AVX2 registers (where the processor has them) or
    // in the plain x86-64 ones; returns the previous choice. Chosen at
    // load; tests compare the two (not while a block runs).
    static bool useWideVoiceSum(bool wide);
    // Set by commands and the layout reader (GUI thread), read by process().
    std::atomic<NoteProtection> noteProtection{NoteProtection::lowest};
    std::atomic<StealingPriority> stealingPriority{StealingPriority::quietest};
    std::atomic<bool> retrigger{false};

    // ---- forwarded to the voices ----
    void setParent(ModletGroup* parent) override;
    void setDisplayName(const std::string& name) override;
    void applyDisplayName(const std::string& name) override;
    void setUniqueName(const std::string& name) override;
    ConnectorEntry* getConnector(unsigned index) override;
    void setConnector(const ConnectorEntry& entry, int index) override;
    void addConnector(const ConnectorEntry& entry) override;
    std::vector<ConnectorEntry>& getConnectors() override;
    void setConnectors(const std::vector<ConnectorEntry>& entries) override;
    int getGUIType() override;
    void setWindowGeometry(const WindowGeometry& g) override;
    const WindowGeometry* getWindowGeometry() override;
    void saveCustomData() override;
    void loadCustomData() override;
    void start() override;
    void stop() override;
    void setProcessingMode(ProcessingMode mode, bool notify) override;
    void setOffline() override;
    bool setDSPInfo(DSPInfo* dspInfo) override;
    ModuleWindow* getGUI() override;
    void hideGUI() override;
    void closeGUI() override;
    bool openGUI(void* parent) override;
    bool hasFlags(uint32_t mask) override;
    void setCustomData(const std::string& key, const std::string& value) override;
    std::string& getCustomData(const std::string& key) override;
    bool hasCustomData(const std::string& key) override;
    std::vector<std::string> getCustomDataKeys() override;
    void parameterChoicesChanged(Parameter* p) override;
    void randomize() override;
    void mutate() override;
    void getPresetNames(std::vector<std::string>& out) override;
    void finishSave() override;
    void finishLoad() override;
    unsigned addPreset(bool isStatic, bool withCustomData) override;
    void resetPreset(unsigned index) override;
    void copyPreset(unsigned from, unsigned to) override;
    void removePreset(unsigned index) override;
    void renamePreset(unsigned index, const std::string& name) override;
    void reorderPresets(const std::vector<unsigned>& order, const std::map<unsigned, bool>& staticFlags) override;
    std::vector<PresetRecord*>& getPresets() override;
    void setPresetParameterRange(unsigned preset, int id, Parameter* parameter, const std::string& valueText, bool locked,
                                 double userMin, double userMax, double mutationFactor) override;
    void setParameterRangeInPresets(int id, bool locked, double userMin, double userMax, double mutationFactor) override;
    void setPresetCustomData(unsigned preset, const std::string& key, const std::string& value) override;
    void clearPresets() override;
    PresetsAside takePresets() override;
    void restorePresets(PresetsAside&& aside) override;
    void process() override;

    // ---- the parameter façade ----
    Parameter* getParameter(int id) override;
    bool setParameter(int id, const std::string& text) override;
    bool setParameter(Parameter* p, float v) override;
    bool setParameter(Parameter* p, int v) override;
    bool setParameter(Parameter* p, const std::string& text) override;
    bool setParameter(Parameter* p, bool v) override;
    bool setParameter(Parameter* target, const Parameter& source) override;
    bool setParameter(Parameter* p, double v) override;
    bool setIncrementedParameter(Parameter* p, double v, int steps) override;
    bool setDecrementedParameter(Parameter* p, double v, int steps) override;
    using Modlet::setParameter;
    void setParameterActive(Parameter* p, bool active) override;
    void getDisplayText(Parameter* p, std::string& text) override;
    void addParameterLink(int id, Parameter* target) override;
    void removeParameterLink(int id, Parameter* target) override;
    void fireParameterUpdate(Parameter* p, bool notifySelf) override;
    void getPublishedParameters(std::vector<Parameter*>& out) override;
    void getAutomatableParameters(std::vector<Parameter*>& out) override;
    void getParameters(std::vector<Parameter*>& out) override;
    void getParameterLinks(std::vector<ParameterLinkPair>& out) override;

private:
    static bool ownForValues(int id);
    static bool ownForLinks(int id);
    ModletGroup* voice0() const { return voices_.empty() ? nullptr : voices_[0]; }
    void rebuildVoiceRecords();
    void matchVoiceCount();
    void linkVoiceToVoice0(ModletGroup* voice);
    void startVoice(size_t o, const MIDIEvent& e, int32_t note, float detune, uint8_t velocity, float frequency);
    void appendStoredMessages(VoiceRecord& r, int32_t offset);
    void distribute(const MIDIEvent& e, uint64_t cycle, bool monoRetrigger);
    void steal(const MIDIEvent& e, int32_t note, float detune, uint8_t velocity, uint64_t cycle);
    // Audio thread, from process(): after voice i ran, or the lockstep
    // voices (in voice order) after the lanes ran them.
    void finishVoice(size_t i, GroupConnector* out, uint32_t block, uint32_t audioOuts);
    void finishVoices(const int32_t* voices, size_t count, uint32_t block, uint32_t audioOuts);
    void takeVoiceMIDI(GroupConnector* out);
    void endIfSilent(size_t i, GroupConnector* out, uint32_t block, uint32_t audioOuts);

    uint64_t polyphony_ = 0;
    uint64_t slotCount_ = 0;
    std::vector<ModletGroup*> voices_;
    std::vector<VoiceRecord> records_;
    std::vector<int32_t> freeVoices_;
    std::vector<VoiceRecord*> stealCandidates_;
    MIDIEvent lastPitchBend_;
    bool lastPitchBendSet_ = false;
    MIDIEvent lastProgramChange_;
    bool lastProgramChangeSet_ = false;
    std::vector<int32_t> sounding_;  // room for every voice: those a block runs, in order
    // The lockstep voices' output blocks, [output * voices + voice], summed
    // in one pass per output after the gather (null: nothing to add).
    std::vector<const float*> voiceBlocks_;
    VoiceLanes lanes_;
    MutexOLD voiceLock_{"POLY"};
};

}  // namespace taviro
