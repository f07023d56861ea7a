#pragma once
// The constant module ("com.taviro.Constant"): one value on every sample,
// either the number typed into "Value" or one derived from the processing
// settings (sample rate, block size, FFT settings), a mathematical
// constant, or the number of media pool files of one kind. "Value" always
// shows the current value; while a derived type is chosen an edit of it is
// undone. Choosing a type (or typing a new number) renames the module.
#include "core/Modlet.h"
#include "media/MediaFile.h"

#include <atomic>

namespace taviro {

class Constant : public Modlet, public MediaPoolUser {
public:
    // variant: the built-in factory always passes 0.
    explicit Constant(int variant = 0);
    ~Constant() override;

    enum : int { valueTypeId = 0, valueId = 1 };
    enum ValueType : int {
        typedValue = 0,
        sampleRate = 1,
        samplePeriod = 2,
        nyquist = 3,
        bufferSize = 4,
        bufferReciprocal = 5,
        pi = 6,
        halfPi = 7,
        quarterPi = 8,
        twoPi = 9,
        semitoneUp = 10,
        semitoneDown = 11,
        e = 12,
        fftDelay = 13,
        audioFiles = 14,
        midiFiles = 15,
        pvocFiles = 16,
        fftSize = 17,
        fftOverlap = 18
    };
    static constexpr int valueTypeCount = 19;

    // The FFT delay in samples of an FFT size and overlap: the size when
    // the overlap is 1 or the hop is at least 1024, the size less the hop
    // otherwise; 0 for sizes outside 512 to 16384 and overlaps above 16.
    static double fftDelaySamples(uint32_t size, uint32_t overlap);

    // GUI thread (the settings change).
    void dspInfoChanged() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;
    bool runsAnywhereAfterInputs() const override { return true; }
    void processSample() override;

    // OSC: "constant_value_set", "constant_type_set".
    void getOSCMethodNames(std::vector<std::string>& out) override;
    bool getOSCMethodHelp(const std::string& method, std::string& help) override;
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) override;

    // The media pool's thread (GUI): file counts by kind.
    void fileAdded(const std::string& path, const std::string& shortName, int kind) override;
    void fileRemoved(const std::string& path, const std::string& shortName, int kind) override;

    double value() const { return value_; }

private:
    double computeValue(int type) const;
    void fileCountChanged(int kind, int delta);
    void refreshOutput() { output_.store(static_cast<float>(value_), std::memory_order_release); }

    int valueType_ = 0;
    double value_ = 0.0;
    int counts_[3] = {0, 0, 0};  // audio, MIDI, PVOC
    std::atomic<float> output_{0.0f};
};

}  // namespace taviro
