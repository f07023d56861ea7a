#pragma once
// The base class of a VST 2 plug-in object: it owns the effect record the
// host talks to, turns dispatcher opcodes into virtual calls, and wraps the
// host callback. Subclasses set their identity in their constructor and
// override what they answer. Every call from the host enters through the
// static entries here, which keep exceptions from reaching the host.
#include "platform/vst2/Vst2.h"

#include <atomic>
#include <cstdint>

namespace taviro::vst2 {

class PluginBase {
public:
    // Host thread (the host's main thread, from the entry function).
    PluginBase(HostCallback host, int32_t programs, int32_t parameters);
    virtual ~PluginBase();
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;

    AEffect* getAeffect() { return &effect_; }
    static PluginBase* fromEffect(AEffect* effect);

    // ---- set-up (constructor) ----
    void setUniqueID(int32_t id) { effect_.uniqueID = id; }
    void setNumInputs(int32_t n) { effect_.numInputs = n; }
    void setNumOutputs(int32_t n) { effect_.numOutputs = n; }
    void setFlag(int32_t flag, bool on) { effect_.flags = on ? (effect_.flags | flag) : (effect_.flags & ~flag); }
    // Any thread: the processing writes the delay the moment it changes
    // (hosts read the field after each call), the host's idle otherwise.
    void setInitialDelay(int32_t samples)
    {
        std::atomic_ref<int32_t>(effect_.initialDelay).store(samples, std::memory_order_relaxed);
    }
    int32_t getInitialDelay() const
    {
        return std::atomic_ref<int32_t>(const_cast<int32_t&>(effect_.initialDelay)).load(std::memory_order_relaxed);
    }
    void setVersion(int32_t version) { effect_.version = version; }

    // Any thread: a host may set them while it processes.
    float getSampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    int32_t getBlockSize() const { return blockSize_.load(std::memory_order_relaxed); }
    bool hasHost() const { return host_ != nullptr; }

    // ---- host callback wrappers (any thread the host allows) ----
    intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // Fill text with at most the interface's limit; false when the host did not answer.
    bool getHostVendorString(char* text);
    bool getHostProductString(char* text);
    int32_t getHostVendorVersion();
    bool canHostDo(const char* text);
    // The host's time information, or null.
    const VstTimeInfo* getTimeInfo(int32_t filter);
    int32_t getCurrentProcessLevel();
    // Ask the host for its current rate and block size and keep them when it
    // answers. The rate the host set last wins over its answer: an answer
    // counts before the host sets a rate, and after only when it differs
    // from the one before (a host that changed its rate without setting it).
    // Audacity answers 44,100 whatever it set.
    float updateSampleRate();
    int32_t updateBlockSize();
    bool sendVstEventsToHost(VstEvents* events);
    bool ioChanged();
    void needIdle();
    void wantEvents(int32_t filter);
    void masterIdle();
    void setParameterAutomated(int32_t index, float value);
    void beginEdit(int32_t index);
    void endEdit(int32_t index);
    // Something the host shows or saves of the plug-in changed; false when
    // the host does not answer.
    bool updateDisplay();

    // ---- operations the dispatcher calls ----
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    // What a host may set or answer: a rate some host runs at, a block size
    // the engine can serve. Anything else (0, negative, not finite, a rate
    // of 1 Hz or 1 GHz, a block of 2^30 frames) is no rate or size: the one
    // before stays.
    static constexpr double minSampleRate = 8000.0, maxSampleRate = 768000.0;
    static constexpr int64_t maxBlockSize = int64_t{1} << 20;
    static bool saneSampleRate(double rate) { return rate >= minSampleRate && rate <= maxSampleRate; }
    static bool saneBlockSize(int64_t size) { return size >= 1 && size <= maxBlockSize; }
    virtual void setSampleRate(float rate)
    {
        if (!saneSampleRate(rate))
            return;
        sampleRate_.store(rate, std::memory_order_relaxed);
        rateSet_.store(true, std::memory_order_relaxed);
    }
    virtual void setBlockSize(int64_t size)
    {
        if (saneBlockSize(size))
            blockSize_.store(static_cast<int32_t>(size), std::memory_order_relaxed);
    }
    virtual void processReplacing(float** inputs, float** outputs, int32_t frames) = 0;
    virtual void process(float** inputs, float** outputs, int32_t frames) { (void)inputs, (void)outputs, (void)frames; }
    virtual void setParameter(int32_t index, float value) { (void)index, (void)value; }
    virtual float getParameter(int32_t index) { return (void)index, 0.0f; }
    virtual void getParameterLabel(int32_t index, char* text) { (void)index, copyText(text, "", TextLimit::paramText); }
    virtual void getParameterDisplay(int32_t index, char* text) { (void)index, copyText(text, "", TextLimit::paramText); }
    virtual void getParameterName(int32_t index, char* text) { (void)index, copyText(text, "", TextLimit::paramText); }
    // The chunk stays owned by the plug-in; returns its size (0: none).
    virtual int32_t getChunk(void** data, bool isPreset) { return (void)data, (void)isPreset, 0; }
    virtual int32_t setChunk(void* data, int32_t size, bool isPreset) { return (void)data, (void)size, (void)isPreset, 0; }
    virtual int32_t processEvents(VstEvents* events) { return (void)events, 0; }
    virtual bool getInputProperties(int32_t index, VstPinProperties* properties) { return (void)index, (void)properties, false; }
    virtual bool getOutputProperties(int32_t index, VstPinProperties* properties) { return (void)index, (void)properties, false; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
    {
        return (void)input, (void)output, false;
    }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
    {
        return (void)input, (void)output, false;
    }
    virtual int32_t getTailSize() { return 0; }
    virtual bool getEffectName(char* text) { return (void)text, false; }
    virtual bool getVendorString(char* text) { return (void)text, false; }
    virtual bool getProductString(char* text) { return (void)text, false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual int32_t canDo(const char* text) { return (void)text, 0; }
    virtual int32_t fxIdle() { return 0; }
    virtual bool keysRequired() { return false; }
    // Editor opcodes; the base has no editor.
    virtual intptr_t editorDispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
    {
        return (void)opcode, (void)index, (void)value, (void)ptr, (void)opt, 0;
    }

    // Opcode to operation; subclasses may add opcodes and call the base.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

protected:
    AEffect effect_{};
    HostCallback host_ = nullptr;
    std::atomic<float> sampleRate_{44100.0f};
    std::atomic<bool> rateSet_{false};
    std::atomic<intptr_t> rateAnswered_{0};  // 0: none yet
    std::atomic<int32_t> blockSize_{1024};

private:
    static intptr_t dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    static void processEntry(AEffect* e, float** inputs, float** outputs, int32_t frames);
    static void processReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames);
    static void setParameterEntry(AEffect* e, int32_t index, float value);
    static float getParameterEntry(AEffect* e, int32_t index);
};

}  // namespace taviro::vst2
