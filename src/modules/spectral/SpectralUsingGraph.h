#pragma once
// The base of the spectral modules driven by, or shown as, graphs of one
// value per bin. Graph 0 is tied to one number parameter per bin (ids 0 to
// 8191; graph g of a multi-channel analyzer uses ids g x 8192 + b), which
// are never saved as parameters: the values travel in the custom data with
// the sample rate and FFT size they were made for, and are converted to the
// bins in use on loading and after a DSP change.
//
// Graph 0 of the modules whose bins drive the audio (the bin delay, the
// magnitude EQ, the drawn graph) is an edited table: every write (a panel,
// a drop, a file, a layout, a bin parameter) goes into a draft under the
// module's edit lock and is handed over finished; the audio thread takes
// the newest copy at the start of its block without waiting (HandOver), so
// a bulk edit made in a BinBatch is heard entirely or not at all. The other
// graphs (the analyzers' and the EQ's peaks) are plain floats that the
// audio thread writes and the panels read without a lock; their arrays are
// replaced only by dspInfoChanged.
#include "core/Modlet.h"
#include "base/HandOver.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace taviro {

class SpectralUsingGraph : public Modlet {
public:
    // Bin parameters per graph: the bins of the largest FFT size offered.
    static constexpr int32_t parametersPerGraph = 8192;

    // Bin writes made while one lives (on its thread) reach the audio
    // thread as one finished graph when the last one ends. Any thread but
    // the audio thread.
    class BinBatch {
    public:
        explicit BinBatch(SpectralUsingGraph& m);
        ~BinBatch();
        BinBatch(const BinBatch&) = delete;
        BinBatch& operator=(const BinBatch&) = delete;

    private:
        SpectralUsingGraph& m_;
        std::lock_guard<std::recursive_mutex> lock_;
    };

    // GUI thread (the panels and the drop target).
    virtual void setBinValue(int bin, float value);
    virtual float getBinValue(int flatIndex) const;
    virtual void resetGraphs();
    virtual void setHold(bool) {}
    virtual float getRangeLow() const = 0;
    virtual float getRangeHigh() const = 0;
    virtual float getMaxValue() const = 0;
    virtual float getMinValue() const = 0;
    bool isCleared() const { return cleared_.load(std::memory_order_relaxed); }

    int32_t binCount() const { return binCount_; }
    int32_t graphCount() const { return graphCount_; }
    const float* binFrequencies() const { return binFrequencies_.data(); }
    // A graph the audio thread writes (graph 0 too where it is not edited).
    const float* graph(int g) const { return graphs_.data() + static_cast<size_t>(g) * binCount_; }

    void prepare() override;
    void dspInfoChanged() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Persistence (GUI thread): the module's and its presets' graph data.
    void preSave() override;
    void internalSave() override;
    void postLoad() override;
    void internalLoad() override;
    // Every bin a preset, a randomisation or a mutation sets reaches the
    // audio thread in one change (off the audio thread).
    void loadPreset(unsigned index) override;
    void randomize() override;
    void mutate() override;

    // The id of the parameter of bin b of graph g.
    static int32_t parameterIdOf(int g, int b) { return g * parametersPerGraph + b; }

protected:
    // The edited graph 0 with, per bin, what process takes beside the value
    // (the bin frequencies unless a module derives something else).
    struct EditedGraph {
        std::vector<float> values;
        std::vector<float> derived;
    };

    // edited: graph 0 is an edited table.
    SpectralUsingGraph(int graphCount, int savedGraphCount, int parameterGraphs, double maxValue, const char* prefix,
                       bool edited);

    // Graph g's value of bin b, the newest edit for the edited graph. Any
    // thread but the audio thread.
    float valueOf(int g, int b) const;
    // The newest derived value of bin b of the edited graph (0 for none).
    float derivedOf(int b) const;
    // Writes graph g's bin b (out-of-range bins write nothing). Any thread;
    // on the audio thread (a bin parameter fired from a block) an edited
    // graph takes it without waiting or allocating when it can, else the
    // next edit elsewhere catches up from the bin parameters.
    void storeValue(int g, int b, float value);
    // After the value of bin b of a draft changed (under the edit lock).
    virtual void derive(EditedGraph&, int) {}
    // Writer side, under editLock_: the draft of the edited graph, and its
    // hand-over unless a batch is open.
    EditedGraph& draftNoLock();
    void commitNoLock();
    // Audio thread: the newest edited graph when it holds `bins` bins.
    const EditedGraph* editedForBlock(uint32_t bins)
    {
        const EditedGraph* t = edits_.acquire();
        return t && t->values.size() == bins && t->derived.size() == bins ? t : nullptr;
    }

    // Frees the arrays, hides every bin parameter, prepares again.
    void rebuild();
    // The graph (and bin) a bin parameter id names; false for none.
    bool graphOfParameter(int id, int& g, int& b) const;
    float* mutableGraph(int g) { return graphs_.data() + static_cast<size_t>(g) * binCount_; }
    Parameter* binParameter(int g, int b);
    void setAndFire(Parameter* p, float value);

    std::vector<float> binFrequencies_;
    std::vector<float> graphs_;
    int32_t binCount_ = 0;
    const int32_t graphCount_;
    const int32_t savedGraphCount_;
    const int32_t parameterGraphs_;  // graphs with parameters of their own
    const bool edited_;
    std::atomic<bool> cleared_{false};
    // Writers' lock of the edited graph; the audio thread only try-locks it
    // (a bin parameter fired from a block).
    mutable std::recursive_mutex editLock_;

private:
    void nameBinParameters();
    void hideBinParameters();

    // The bin parameters' values into a draft: a change fired on the audio
    // thread that found the lock busy left them behind.
    void catchUpNoLock(EditedGraph& t);

    HandOver<EditedGraph> edits_;
    int batchDepth_ = 0;  // under editLock_
    std::atomic<bool> behind_{false};
    const char* prefix_;
    // The layout the graphs were made for, kept for the save that precedes
    // a DSP change (the new settings are in force by then).
    uint32_t preparedRate_ = 0;
    uint32_t preparedFFTSize_ = 0;
};

class SpectralBinDelay : public SpectralUsingGraph {
public:
    explicit SpectralBinDelay(bool roundToPowerOfTwo);
    void setBinValue(int bin, float value) override;
    float getBinValue(int index) const override;
    float getRangeLow() const override { return 0.0f; }
    float getRangeHigh() const override { return 5000.0f; }
    float getMaxValue() const override { return 5000.0f; }
    float getMinValue() const override { return 0.0f; }

    void prepare() override;
    void dspInfoChanged() override;
    void start() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;

    uint32_t ringLength() const { return ringLength_; }
    float framesPerMillisecond() const { return framesPerMillisecond_; }
    // The newest delay of a bin in frames. Any thread but the audio thread.
    float delayFrames(int bin) const;

protected:
    void derive(EditedGraph& t, int b) override;

private:
    const bool roundToPowerOfTwo_;
    uint32_t ringLength_ = 0;
    uint32_t positionMask_ = 0;
    uint32_t ringPosition_ = 0;
    float framesPerMillisecond_ = 0.0f;
    std::vector<float> magnitudeRing_, frequencyRing_;
};

class SpectralGraphAnalyzer : public SpectralUsingGraph {
public:
    explicit SpectralGraphAnalyzer(int channels);
    void setHold(bool hold) override { hold_.store(hold, std::memory_order_relaxed); }
    void resetGraphs() override;
    float getRangeLow() const override { return 0.0f; }
    float getRangeHigh() const override { return 1.0f; }
    float getMaxValue() const override { return 1.0f; }
    float getMinValue() const override { return 0.0f; }
    void dspInfoChanged() override;
    // Audio thread.
    void process() override;

    bool hold() const { return hold_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> hold_{false};
};

class SpectralGraphEditor : public SpectralUsingGraph {
public:
    SpectralGraphEditor();
    void setBinValue(int bin, float value) override;
    void resetGraphs() override;
    float getRangeLow() const override { return 0.0f; }
    float getRangeHigh() const override { return 1.0f; }
    float getMaxValue() const override { return 1.0f; }
    float getMinValue() const override { return 0.0f; }
    void dspInfoChanged() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread.
    void process() override;
};

}  // namespace taviro
