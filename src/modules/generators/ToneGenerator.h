#pragma once
// The basic oscillator ("com.taviro.Oscillator"): sine, triangle, saw,
// square, noise and ramp from four audio-rate inputs (frequency in hertz,
// amplitude, phase reset, phase offset).
//
// Plain waveforms read the 512-point basic tables with linear
// interpolation. Band-limited triangle, saw and square read the shared
// additive tables: of the rows whose harmonics all lie below the Nyquist
// frequency, the richest is crossfaded with the one below it, so the
// highest harmonic fades in as it moves down from the Nyquist frequency.
// Noise draws uniform white noise in [-1, 1) from the module's own generator.
#include "core/Modlet.h"
#include "core/VoiceLanes.h"
#include "base/Random.h"
#include "modules/generators/WaveTables.h"

#include <array>
#include <atomic>
#include <memory>

namespace taviro {

class ToneGenerator : public Modlet, public LaneMember {
public:
    ToneGenerator();

    enum : int { waveTypeId = 0, bandLimitedId = 1 };
    enum WaveCode : int { sine = 0, triangular = 1, saw = 2, square = 3, noise = 4, ramp = 5 };
    enum Input : uint32_t { frequencyInput = 0, amplitudeInput = 1, resetInput = 2, offsetInput = 3 };

    // GUI thread: the builder of the shared tables is started here; a
    // wave's table is made (or found) when the wave is chosen.
    void prepare() override;
    void dspInfoChanged() override;
    void nameChannels() override;
    // Processing stopped: outputs cleared, phases back to their start.
    void stop() override;
    // Any thread that changes a parameter.
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    bool runsAnywhereAfterInputs() const override { return true; }
    void processSample() override;
    // Voices in lockstep: the steady blocks of several oscillators, one per lane.
    LaneKernel laneKernel() const override { return &processLanes; }
    static void processLanes(LaneMember* const* members, uint32_t count);

    // The steady loop four points at a time (AVX2, where the processor has
    // it) or the plain x86-64 one; returns the previous choice. Chosen at
    // load; tests compare the two.
    static bool useWideSteadyLoop(bool wide);
    // The lane kernel four lanes to a register (AVX2) even where the
    // processor has AVX-512; returns the previous choice. Tests compare both.
    static bool useNarrowLanes(bool narrow);
    // The noise stream starts again from seed, so a render can be repeated.
    // Not while the module processes.
    void seedNoise(uint64_t seed) noexcept { random_.reseed(seed); }

private:
    struct BandLimitedVoice {
        // Set off the audio thread, or on it once the builder has the table.
        std::atomic<const BandLimitedTable*> table{nullptr};
        // The table the audio thread reads; the rows are chosen anew when it changes.
        const BandLimitedTable* adopted = nullptr;
        double phase = 0.0;
        double crossfadeGain = 1.0;
        double singleRowGain = 1.0;
        // What a frequency decides, kept while the frequency stays the same.
        double frequency = 0.0;
        double increment = 0.0;
        double harmonics = 0.0;
        int32_t lowerRow = 0, upperRow = 0;
        double lowerWeight = 1.0, upperWeight = 0.0;
    };
    void chooseRows(BandLimitedVoice& voice, const BandLimitedTable* table, double frequency);
    // The table of the active wave: built here off the audio thread, asked
    // of the builder on it.
    void needTable(int voice);
    const BandLimitedTable* tableOf(BandLimitedVoice& voice);
    void resetPhases();
    void applyWaveType(int code);
    double bandLimitedValue(BandLimitedVoice& voice, double frequency, float reset, float offset, double resetPhase);
    void processPlain(const WaveTableEntry* table, const float* frequency, const float* amplitude, const float* reset,
                      const float* offset, float* out, uint32_t n);
    void processBandLimited(BandLimitedVoice& voice, double resetPhase, const float* frequency, const float* amplitude,
                            const float* reset, const float* offset, float* out, uint32_t n);
    // Blocks the steady loops do not take, sample by sample.
    void generalBlock(BandLimitedVoice& voice, const BandLimitedTable* table, double resetPhase,
                      const float* frequency, const float* amplitude, const float* reset, const float* offset,
                      float* out, uint32_t n);

    // What a steady block left to the lanes needs: of two rows, or of the
    // plain table.
    struct LaneBlock {
        const WaveTableEntry* plainTable = nullptr;  // a plain block's table (then no rows nor voice)
        const double* rows = nullptr;  // the lower row; the upper one follows it in the table
        double lowerWeight = 0.0, upperWeight = 0.0, increment = 0.0;
        BandLimitedVoice* voice = nullptr;
        const float* amplitude = nullptr;
        float* out = nullptr;
        uint32_t n = 0;
    };
    // The block of lane_ by this oscillator's own loop.
    void steadyAlone();
    LaneBlock lane_;

    double plainPhase_ = 0.0;
    std::atomic<int> waveType_{0};
    std::atomic<bool> bandLimited_{true};
    std::atomic<int> activeVoice_{0};
    std::array<BandLimitedVoice, bandLimitedWaveCount> voices_;
    Random random_;
};

}  // namespace taviro
