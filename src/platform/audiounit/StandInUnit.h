#pragma once
// The base of the stand-in units: what every unit answers (formats, element
// counts, render callbacks, parameters, factory presets, class info as a
// property list) with hooks for a unit's own sound. The units of our own
// (StandInUnits.cpp) and the tests' units derive from it.
#include "platform/audiounit/AudioUnit.h"

#include <atomic>
#include <vector>

namespace taviro::au {

class Unit {
public:
    struct Param {
        AudioUnitParameterID id = 0;
        AudioUnitParameterInfo info{};
        std::vector<std::string> valueStrings;  // an indexed parameter's names
        AudioUnitParameterValue value = 0.0f;
        std::string fullName;  // answered as the text-object name when set
    };
    struct Preset {
        int32_t number = 0;
        std::string name;
        std::vector<std::pair<AudioUnitParameterID, AudioUnitParameterValue>> values;
    };

    explicit Unit(const AudioComponentDescription& desc);
    virtual ~Unit();

    // Dispatch of the unit calls (AudioUnit.cpp).
    virtual OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     uint32_t* size, Boolean* writable);
    virtual OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 uint32_t* size);
    virtual OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, uint32_t size);
    OSStatus initialize();
    void uninitialize();
    virtual OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                            uint32_t frames, AudioBufferList* io);
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue* out) const;
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitParameterValue value);
    virtual OSStatus midiEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset)
    {
        (void)status, (void)data1, (void)data2, (void)offset;
        return kAudioUnitErr_InvalidProperty;
    }
    virtual void reset() {}

    // Tells the event listeners that a property changed (main thread).
    void notifyPropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    // A change made in the unit's own view: set, then announced to the
    // listeners as a parameter-value event (main thread).
    OSStatus editParameterInView(AudioUnitParameterID id, AudioUnitParameterValue value);

    const AudioComponentDescription& description() const { return desc_; }
    AudioComponent component() const { return component_; }
    void setComponent(AudioComponent c) { component_ = c; }
    bool initialized() const { return initialized_; }
    const std::string& contextName() const { return contextName_; }
    const HostCallbackInfo& hostCallbacks() const { return hostCallbacks_; }
    uint32_t maxFrames() const { return maxFrames_; }
    double sampleRate() const { return outputs_.empty() ? (inputs_.empty() ? 44100.0 : inputs_[0].mSampleRate)
                                                         : outputs_[0].mSampleRate; }

    // The value of a parameter and its range (the view draws them).
    bool parameterRange(AudioUnitParameterID id, float& value, float& min, float& max) const;

protected:
    // Whether the unit brings a view of its own.
    virtual bool hasView() const { return false; }
    // Whether the unit runs with that many channels on a bus of a scope.
    virtual bool acceptsChannels(AudioUnitScope scope, uint32_t channels) const;
    // Makes what rendering needs (any allocation belongs here).
    virtual OSStatus prepare() { return noErr; }
    // One block: in holds inputChannels() pointers (silence without a
    // render callback), out outputChannels() pointers.
    virtual void renderAudio(const float* const* in, float* const* out, uint32_t frames) = 0;
    // A parameter changed (any thread).
    virtual void parameterSet(const Param& p) { (void)p; }
    // The unit's own entries of its class info and their reading back.
    virtual void writeState(plist_t dict) const { (void)dict; }
    virtual bool readState(plist_t dict) { (void)dict; return true; }

    // A parameter's value as rendering reads it (parameters may be set from
    // another thread).
    float valueOf(size_t index) const
    {
        return std::atomic_ref<float>(const_cast<float&>(params_[index].value)).load(std::memory_order_relaxed);
    }
    Param& addParam(AudioUnitParameterID id, const char* name, uint32_t unit, float min, float max, float def);
    Param* findParam(AudioUnitParameterID id);
    const Param* findParam(AudioUnitParameterID id) const;
    uint32_t inputChannels() const { return inputs_.empty() ? 0 : inputs_[0].mChannelsPerFrame; }
    uint32_t outputChannels() const { return outputs_.empty() ? 0 : outputs_[0].mChannelsPerFrame; }
    OSStatus applyPreset(int32_t number);

    AudioComponentDescription desc_;
    std::vector<AUChannelInfo> supportedChannels_;  // empty: the property is absent
    std::vector<AudioStreamBasicDescription> inputs_, outputs_;
    bool elementCountWritable_ = false;
    std::vector<Param> params_;
    std::vector<Preset> factoryPresets_;
    std::vector<std::pair<uint32_t, std::string>> clumpNames_;  // clump id, name
    int32_t presentNumber_ = -1;
    std::string presentName_ = "Untitled";
    std::vector<std::string> midiOutputNames_;
    AUMIDIOutputCallbackStruct midiOut_{};
    double latencySeconds_ = 0.0, tailSeconds_ = 0.0;

private:
    AudioComponent component_ = nullptr;
    plist_t classInfo() const;
    OSStatus setClassInfo(plist_t dict);

    bool initialized_ = false;
    uint32_t maxFrames_ = 1156;
    std::vector<AURenderCallbackStruct> callbacks_;
    std::vector<float> inputScratch_;
    std::vector<const float*> inPointers_;
    std::vector<float*> outPointers_;
    AudioBufferList* inputList_ = nullptr;
    std::string contextName_;
    std::string hostName_;
    HostCallbackInfo hostCallbacks_{};
    bool offline_ = false;
    std::string valueText_;
};

// The view the units with one bring: a bar showing their first parameter,
// set by a click at its x.
const AUViewFactory& standInViewFactory();

// The units of our own, in the registry from its first use.
void registerStandInUnits();

}  // namespace taviro::au
