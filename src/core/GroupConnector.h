#pragma once
// The module that stands for a group's own ports inside the group. The
// input side's outputs carry what arrived at the group's inputs; the output
// side's inputs are copied to the group's outputs after each block. The
// group hands the connector pointers to its current input views; the
// connector owns none of them.
#include "core/Modlet.h"

namespace taviro {

class ModletGroup;

class GroupConnector : public Modlet {
public:
    enum Side : uint32_t { outputSide = 0, inputSide = 1 };
    GroupConnector(Side side, ModletGroup* group);
    ~GroupConnector() override;

    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void process() override;
    void beginSampleProcessing() override { sampleIndex_ = 0; }
    void processSample() override;
    void endSampleProcessing() override { sampleIndex_ = 0; }

    // The group's views for this block (audio thread): a module's own input
    // pointers, or a list of the caller's (an adapter's resampled blocks).
    void handOver(const SampleInputPointerList* samples, std::vector<float>* sampleValues,
                  std::vector<std::vector<MIDIEvent>>* midi, const std::vector<const float*>* magnitude,
                  const std::vector<const float*>* frequency, bool perSample)
    {
        handedSamples_ = samples;
        handedSampleVector_ = nullptr;
        handOverRest(sampleValues, midi, magnitude, frequency, perSample);
    }
    void handOver(const std::vector<const float*>* samples, std::vector<float>* sampleValues,
                  std::vector<std::vector<MIDIEvent>>* midi, const std::vector<const float*>* magnitude,
                  const std::vector<const float*>* frequency, bool perSample)
    {
        handedSamples_ = nullptr;
        handedSampleVector_ = samples;
        handOverRest(sampleValues, midi, magnitude, frequency, perSample);
    }
    // Audio thread, after a hand-over: the input side's run for the cycle,
    // as a pull of it would do it, when it passes only MIDI on (no sample,
    // magnitude or frequency outputs); false, with nothing run, otherwise.
    // Inline: a container runs it for each voice in every block.
    bool runHanded(uint64_t cycle)
    {
        // The outputs' kinds change only with the ports, so they are looked
        // at once for each build of them (the lists lie in lines the relay
        // does not read).
        if (!handedOver_ || (midiOnlyPorts_ != portsGeneration() && !findsMIDIOnly()) ||
            !runMIDIRelay(cycle, handedMIDI_))
            return false;
        handedOver_ = false;
        return true;
    }
    void setPortCountsFrom(const PortCounts& counts) { setPortCounts(counts); }

    Side getSide() const { return side_; }
    ModletGroup* getGroup() const { return group_; }
    void setSampleIndex(uint32_t index) { sampleIndex_ = index; }
    // Clears the fan-in marks of inputs with several connections and empties
    // the MIDI inputs (after the group copied them out).
    void resetInputsForNextBlock() { clearInputs(); }
    void resetSampleInputsForNextSample();
    std::vector<std::vector<MIDIEvent>>& midiInputsRef() { return midiInputs_; }
    std::vector<float>& sampleInputValuesRef() { return sampleInputValues_; }

private:
    Side side_;
    ModletGroup* group_;
    void handOverRest(std::vector<float>* sampleValues, std::vector<std::vector<MIDIEvent>>* midi,
                      const std::vector<const float*>* magnitude, const std::vector<const float*>* frequency,
                      bool perSample)
    {
        handedSampleValues_ = sampleValues;
        handedMIDI_ = midi;
        handedMagnitude_ = magnitude;
        handedFrequency_ = frequency;
        perSample_ = perSample;
        handedOver_ = true;
    }
    // Whether the outputs are MIDI ones only (noted for this build of the ports).
    bool findsMIDIOnly();
    // The handed sample pointers (one of the two lists, or none).
    size_t handedSampleCount() const;
    const float* handedSample(size_t i) const;

    const SampleInputPointerList* handedSamples_ = nullptr;
    const std::vector<const float*>* handedSampleVector_ = nullptr;
    std::vector<float>* handedSampleValues_ = nullptr;
    std::vector<std::vector<MIDIEvent>>* handedMIDI_ = nullptr;
    const std::vector<const float*>* handedMagnitude_ = nullptr;
    const std::vector<const float*>* handedFrequency_ = nullptr;
    bool handedOver_ = false;
    uint32_t midiOnlyPorts_ = 0;  // portsGeneration() when only MIDI outputs were found
    uint32_t sampleIndex_ = 0;
    bool perSample_ = false;
};

}  // namespace taviro
