#pragma once
// The base of the mixer modules: N input strips with pan, mute, solo and
// volume, a master volume, the solo and mute rule, the gain ramp that moves
// every strip, pan and master gain to its target after a change, the output
// level records and the strip names (custom data "StripName%d", the OSC
// method "strip_name_set" and the "MIXER_setStripName_" command).
//
// The subclasses give the output layout: the output count, the pan law
// (one gain per output and strip), the pan text, the port names and the
// block mixing.
//
// Parameters: strip k owns ids 4k (pan), 4k + 1 (mute), 4k + 2 (solo),
// 4k + 3 (volume); the master volume has id 4N.
#include "core/Modlet.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

class Mixer : public Modlet {
public:
    // GUI thread (the factory, through the subclasses).
    Mixer(unsigned strips, unsigned channelsPerStrip, bool showSolo, bool showPan, bool showMaster);
    ~Mixer() override;

    static constexpr uint32_t maxMeteredOutputs = 32;

    static int panId(unsigned strip) { return static_cast<int>(4 * strip); }
    static int muteId(unsigned strip) { return static_cast<int>(4 * strip + 1); }
    static int soloId(unsigned strip) { return static_cast<int>(4 * strip + 2); }
    static int volumeId(unsigned strip) { return static_cast<int>(4 * strip + 3); }
    int masterId() const { return static_cast<int>(masterId_); }
    unsigned getStripCount() const { return strips_; }
    unsigned getChannelsPerStrip() const { return channelsPerStrip_; }
    // Which controls the panel shows.
    bool showsSolo() const { return showSolo_; }
    bool showsPan() const { return showPan_; }
    bool showsMaster() const { return showMaster_; }

    // GUI thread.
    void prepare() override;
    void dspInfoChanged() override;
    void preSave() override;
    void postLoad() override;
    void updateCurrentPreset() override;
    void loadPreset(unsigned index) override;
    bool executeCommand(const std::string& command, const std::string& argument) override;
    void getDisplayText(Parameter* parameter, std::string& text) override;

    // Any thread that changes a parameter: copies it and requests a ramp.
    void parameterChanged(int id, Parameter* parameter) override;

    // The thread that drains the module's OSC messages; posts the rename.
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    // GUI thread. A strip outside 0 to N - 1 is ignored.
    virtual void setStripName(int strip, const std::string& name);
    // GUI thread: the custom name, or "Strip " and the 1-based number.
    void getStripName(int strip, std::string& out);
    // A level meter in every strip instead of one per output.
    virtual bool hasOutputPerStrip() const { return false; }

    // The output level records (GUI thread reads and resets them).
    PortMeter* outputMeter(uint32_t output)
    {
        return output < outputMeters_.size() ? &outputMeters_[output] : nullptr;
    }

protected:
    // Number of per-output pan gains a subclass keeps per strip (2 or 5).
    void setPanOutputs(uint32_t outputs);
    // The pan law: writes the target pan gains of one strip from its pan
    // value. Runs on the thread that changed the pan parameter.
    virtual void updatePanGains(int strip) = 0;
    virtual void formatPanText(std::string& text, double value) = 0;
    // The target strip gain by the solo and mute rule (solo overrides
    // mute); anySolo is whether some strip is soloed.
    virtual float stripTarget(unsigned strip, bool anySolo) const;
    bool anySolo() const;

    float panValue(unsigned strip) const { return panValue_[strip]; }
    void setPanTarget(uint32_t output, unsigned strip, float gain)
    {
        panTarget_[output * strips_ + strip].store(gain, std::memory_order_relaxed);
    }
    float panTarget(uint32_t output, unsigned strip) const
    {
        return panTarget_[output * strips_ + strip].load(std::memory_order_relaxed);
    }
    float paramValue(int id) const { return paramValue_[static_cast<size_t>(id)].load(std::memory_order_relaxed); }
    int32_t paramInt(int id) const { return paramInt_[static_cast<size_t>(id)].load(std::memory_order_relaxed); }

    // Audio thread. Consumes a ramp request: restarts the ramp from the
    // gains reached so far.
    void startRampIfRequested();
    // The ramp samples of a block of B samples, taken from the ramp left.
    uint32_t takeRampSamples(uint32_t blockSize);
    // Ends a ramp exactly on the targets (a ramp that is not pending is
    // already there).
    void finishRamp();
    void finishRampIfDone()
    {
        if (rampPending_ && rampRemaining_ == 0)
            finishRamp();
    }
    // The output level records of a processed block, while the window is shown.
    void updateMeters();

    void renameStripInputs(unsigned strip, const std::string& name);

    // Audio thread state.
    std::vector<float> currentGain_;
    std::vector<float> gainIncrement_;
    std::vector<float> panCurrent_;    // [output * N + strip]
    std::vector<float> panIncrement_;  // [output * N + strip]
    float currentMaster_ = 0.0f;
    float masterIncrement_ = 0.0f;
    bool rampPending_ = false;
    uint32_t rampLength_ = 1;
    uint32_t rampRemaining_ = 0;
    uint32_t panOutputs_ = 0;

    std::map<int, std::string> stripNames_;
    bool namesLoaded_ = false;

private:
    unsigned strips_;
    unsigned channelsPerStrip_;
    uint32_t paramCount_;
    uint32_t masterId_;
    bool showSolo_, showPan_, showMaster_;
    std::unique_ptr<std::atomic<float>[]> paramValue_;
    std::unique_ptr<std::atomic<int32_t>[]> paramInt_;
    std::unique_ptr<std::atomic<float>[]> panTarget_;
    std::vector<float> panValue_;
    std::vector<PortMeter> outputMeters_;
    std::atomic<bool> rampStart_{false};
};

}  // namespace taviro
