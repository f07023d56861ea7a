#include "modules/spectral/SpectralUsingGraph.h"

#include "core/DSPInfo.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "modules/spectral/SpectralGraphData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taviro {
namespace {

constexpr const char* rateKey = "SampleRate";
constexpr const char* sizeKey = "FFTSize";
constexpr const char* valuesKey = "valuesForBin";

void hide(Parameter* p)
{
    p->setName("unused");
    p->setSaveable(false);
    p->setPublished(false);
    p->setAutomatable(false);
    p->setAttribute("isDisabled", "1");
}

std::string unsignedText(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", v);
    return text;
}

// The saved layout of a custom data map; missing entries mean the current.
GraphLayout savedLayout(const std::map<std::string, std::string>& data, GraphLayout current)
{
    GraphLayout from = current;
    auto rate = data.find(rateKey);
    if (rate != data.end()) {
        double r = 44100.0;
        if (!rate->second.empty()) {
            char* end = nullptr;
            const double x = std::strtod(rate->second.c_str(), &end);
            if (end == rate->second.c_str() || *end)
                LOG_E << "SpectralUsingGraph::internalLoad2";
            if (end != rate->second.c_str())
                r = x;
        }
        from.rate = r >= 0.0 && r < 4294967296.0 ? static_cast<uint32_t>(r) : 0;
    }
    auto size = data.find(sizeKey);
    if (size != data.end()) {
        const long long s = std::strtoll(size->second.c_str(), nullptr, 10);
        from.fftSize = s > 0 && s <= (1 << 30) ? static_cast<uint32_t>(s) : 0;
    }
    return from;
}

}  // namespace

SpectralUsingGraph::SpectralUsingGraph(int graphCount, int savedGraphCount, int parameterGraphs, double maxValue,
                                       const char* prefix, bool edited)
    : graphCount_(graphCount), savedGraphCount_(savedGraphCount), parameterGraphs_(parameterGraphs), edited_(edited),
      prefix_(prefix)
{
    for (int g = 0; g < parameterGraphs; ++g)
        for (int b = 0; b < parametersPerGraph; ++b) {
            auto* p = new Parameter(this, parameterIdOf(g, b), "unused", ParameterGUIKind::slider, false, 0.0, 0.0,
                                    maxValue, 0.01, "", 6, ParameterCurve::linear, "");
            hide(p);
            addParameter(p);
        }
}

// ---- edits ----

SpectralUsingGraph::BinBatch::BinBatch(SpectralUsingGraph& m) : m_(m), lock_(m.editLock_) { ++m_.batchDepth_; }

SpectralUsingGraph::BinBatch::~BinBatch()
{
    --m_.batchDepth_;
    m_.commitNoLock();
}

SpectralUsingGraph::EditedGraph& SpectralUsingGraph::draftNoLock()
{
    EditedGraph& t = edits_.draft();
    if (behind_.exchange(false, std::memory_order_acq_rel))
        catchUpNoLock(t);
    return t;
}

void SpectralUsingGraph::commitNoLock()
{
    if (batchDepth_ == 0)
        edits_.publish();
}

void SpectralUsingGraph::catchUpNoLock(EditedGraph& t)
{
    const int n = static_cast<int>(t.values.size());
    for (int b = 0; b < n; ++b)
        if (Parameter* p = binParameter(0, b)) {
            p->getValue(t.values[static_cast<size_t>(b)]);
            derive(t, b);
        }
}

float SpectralUsingGraph::valueOf(int g, int b) const
{
    if (g < 0 || g >= graphCount_ || b < 0 || b >= binCount_)
        return 0.0f;
    if (g == 0 && edited_) {
        std::lock_guard<std::recursive_mutex> lock(editLock_);
        const EditedGraph* t = edits_.latest();
        return t && static_cast<size_t>(b) < t->values.size() ? t->values[static_cast<size_t>(b)] : 0.0f;
    }
    if (graphs_.size() < static_cast<size_t>(graphCount_) * static_cast<size_t>(binCount_))
        return 0.0f;
    return graph(g)[b];
}

float SpectralUsingGraph::derivedOf(int b) const
{
    std::lock_guard<std::recursive_mutex> lock(editLock_);
    const EditedGraph* t = edits_.latest();
    return t && b >= 0 && static_cast<size_t>(b) < t->derived.size() ? t->derived[static_cast<size_t>(b)] : 0.0f;
}

void SpectralUsingGraph::storeValue(int g, int b, float value)
{
    if (g < 0 || g >= graphCount_ || b < 0 || b >= binCount_)
        return;
    if (g != 0 || !edited_) {
        if (graphs_.size() >= static_cast<size_t>(graphCount_) * static_cast<size_t>(binCount_))
            mutableGraph(g)[b] = value;
        return;
    }
    auto write = [&](EditedGraph& t) {
        if (static_cast<size_t>(b) >= t.values.size())
            return;
        t.values[static_cast<size_t>(b)] = value;
        derive(t, b);
    };
    if (!Log::isRealtimeThread()) {
        std::lock_guard<std::recursive_mutex> lock(editLock_);
        write(draftNoLock());
        commitNoLock();
        return;
    }
    // A copy free of the same size takes the value without allocating;
    // otherwise the bin parameter keeps it for the next edit.
    std::unique_lock<std::recursive_mutex> lock(editLock_, std::try_to_lock);
    EditedGraph* t = lock.owns_lock() ? edits_.tryDraft([](const EditedGraph& into, const EditedGraph& from) {
        return into.values.capacity() >= from.values.size() && into.derived.capacity() >= from.derived.size();
    })
                                      : nullptr;
    if (!t) {
        behind_.store(true, std::memory_order_release);
        return;
    }
    write(*t);
    commitNoLock();
}

Parameter* SpectralUsingGraph::binParameter(int g, int b)
{
    if (g < 0 || g >= parameterGraphs_ || b < 0 || b >= parametersPerGraph)
        return nullptr;
    return getParameter(parameterIdOf(g, b));
}

void SpectralUsingGraph::setAndFire(Parameter* p, float value)
{
    setParameter(p, value);
    fireParameterUpdate(p, true);
}

bool SpectralUsingGraph::graphOfParameter(int id, int& g, int& b) const
{
    if (id < 0)
        return false;
    g = id / parametersPerGraph;
    b = id % parametersPerGraph;
    return g < parameterGraphs_ && b < binCount_ &&
           graphs_.size() >= static_cast<size_t>(graphCount_) * static_cast<size_t>(binCount_);
}

void SpectralUsingGraph::nameBinParameters()
{
    const double spacing = dspInfo_->sampleRate / dspInfo_->fftSize;
    for (int g = 0; g < parameterGraphs_; ++g)
        for (int b = 0; b < binCount_ && b < parametersPerGraph; ++b) {
            Parameter* p = binParameter(g, b);
            if (!p)
                continue;
            char frequency[32];
            std::snprintf(frequency, sizeof frequency, "%8g", static_cast<double>(b) * spacing);
            p->setName(std::string(prefix_) + frequency + " Hz");
            p->setPublished(true);
            p->setAutomatable(true);
            p->setAttribute("isDisabled", "0");
        }
}

void SpectralUsingGraph::hideBinParameters()
{
    for (int g = 0; g < parameterGraphs_; ++g)
        for (int b = 0; b < parametersPerGraph; ++b)
            if (Parameter* p = binParameter(g, b))
                hide(p);
}

void SpectralUsingGraph::prepare()
{
    binCount_ = static_cast<int32_t>(dspInfo_->binCount);
    binFrequencies_.assign(static_cast<size_t>(binCount_), 0.0f);
    const double spacing = dspInfo_->sampleRate / dspInfo_->fftSize;
    for (int32_t b = 0; b < binCount_; ++b)
        binFrequencies_[static_cast<size_t>(b)] = static_cast<float>(b * spacing);
    graphs_.assign(static_cast<size_t>(graphCount_) * static_cast<size_t>(binCount_), 0.0f);
    if (edited_) {
        std::lock_guard<std::recursive_mutex> lock(editLock_);
        EditedGraph& t = edits_.draft();
        t.values.assign(static_cast<size_t>(binCount_), 0.0f);
        t.derived = binFrequencies_;
        for (int32_t b = 0; b < binCount_; ++b)
            derive(t, b);
        commitNoLock();
    }
    preparedRate_ = dspInfo_->sampleRateInt;
    preparedFFTSize_ = dspInfo_->fftSize;
    nameBinParameters();
}

void SpectralUsingGraph::rebuild()
{
    // The values with the layout they were made for, before it changes.
    preSave();
    binFrequencies_.clear();
    graphs_.clear();
    binCount_ = 0;
    hideBinParameters();
    prepare();
}

void SpectralUsingGraph::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    rebuild();
}

void SpectralUsingGraph::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    int g = 0, b = 0;
    if (!parameter || !graphOfParameter(id, g, b))
        return;
    float v = 0.0f;
    parameter->getValue(v);
    storeValue(g, b, v);
}

void SpectralUsingGraph::setBinValue(int bin, float value)
{
    value = std::max(value, getMinValue());
    if (bin < 0 || bin >= binCount_)
        return;
    BinBatch batch(*this);
    storeValue(0, bin, value);
    if (Parameter* p = binParameter(0, bin))
        setAndFire(p, value);
}

float SpectralUsingGraph::getBinValue(int flatIndex) const
{
    if (binCount_ <= 0 || flatIndex < 0)
        return 0.0f;
    return valueOf(flatIndex / binCount_, flatIndex % binCount_);
}

void SpectralUsingGraph::resetGraphs()
{
    if (edited_) {
        BinBatch batch(*this);
        EditedGraph& t = draftNoLock();
        std::fill(t.values.begin(), t.values.end(), 0.0f);
        for (int32_t b = 0; b < binCount_; ++b)
            derive(t, b);
    }
    std::fill(graphs_.begin(), graphs_.end(), 0.0f);
    cleared_.store(true, std::memory_order_relaxed);
}

void SpectralUsingGraph::preSave()
{
    if (binCount_ <= 0)
        return;
    std::vector<double> values(static_cast<size_t>(savedGraphCount_) * static_cast<size_t>(binCount_), 0.0);
    for (int g = 0; g < savedGraphCount_; ++g)
        for (int b = 0; b < binCount_; ++b) {
            double v = valueOf(g, b);  // bins beyond the parameters keep the graph's value
            if (Parameter* p = binParameter(g, b))
                p->getValue(v);
            values[static_cast<size_t>(g) * binCount_ + b] = v;
        }
    setCustomData(rateKey, unsignedText(preparedRate_));
    setCustomData(sizeKey, unsignedText(preparedFFTSize_));
    setCustomData(valuesKey, graphValuesText(values));
}

void SpectralUsingGraph::internalSave()
{
    if (binCount_ <= 0)
        return;
    for (PresetRecord* preset : getPresets()) {
        std::vector<double> values(static_cast<size_t>(savedGraphCount_) * static_cast<size_t>(binCount_), 0.0);
        for (int g = 0; g < savedGraphCount_; ++g)
            for (int b = 0; b < binCount_; ++b)
                if (g < parameterGraphs_ && b < parametersPerGraph)
                    values[static_cast<size_t>(g) * binCount_ + b] = preset->values[parameterIdOf(g, b)].numberValue;
        preset->customData[rateKey] = unsignedText(preparedRate_);
        preset->customData[sizeKey] = unsignedText(preparedFFTSize_);
        preset->customData[valuesKey] = graphValuesText(values);
    }
}

void SpectralUsingGraph::postLoad()
{
    Modlet::postLoad();
    if (binCount_ <= 0 || !dspInfo_)
        return;
    // The loaded graph reaches the audio thread at once.
    BinBatch batch(*this);
    const GraphLayout current{dspInfo_->sampleRateInt, dspInfo_->sampleRate, dspInfo_->fftSize};
    if (hasCustomData(valuesKey)) {
        const std::map<std::string, std::string> data{{valuesKey, getCustomData(valuesKey)}};
        std::map<std::string, std::string> layout;
        for (const char* key : {rateKey, sizeKey})
            if (hasCustomData(key))
                layout[key] = getCustomData(key);
        bool malformed = false;
        const std::vector<float> v = parseGraphValues(data.at(valuesKey), malformed);
        if (malformed)
            LOG_E << "SpectralUsingGraph::internalLoad1";
        std::vector<double> t(static_cast<size_t>(binCount_), 0.0);
        for (int b = 0; b < binCount_; ++b)
            if (Parameter* p = binParameter(0, b))
                p->getValue(t[static_cast<size_t>(b)]);
        convertGraph(v, savedLayout(layout, current), current, t);
        for (int b = 0; b < binCount_; ++b)
            if (Parameter* p = binParameter(0, b))
                p->setValue(t[static_cast<size_t>(b)]);
    }
    for (int g = 0; g < savedGraphCount_ && g < graphCount_; ++g)
        for (int b = 0; b < binCount_; ++b) {
            Parameter* p = binParameter(g, b);
            if (!p)
                continue;
            float v = 0.0f;
            p->getValue(v);
            storeValue(g, b, v);
            setAndFire(p, v);
        }
}

void SpectralUsingGraph::internalLoad()
{
    if (binCount_ <= 0 || !dspInfo_)
        return;
    const GraphLayout current{dspInfo_->sampleRateInt, dspInfo_->sampleRate, dspInfo_->fftSize};
    for (PresetRecord* preset : getPresets()) {
        auto it = preset->customData.find(valuesKey);
        if (it == preset->customData.end())
            continue;
        bool malformed = false;
        const std::vector<float> v = parseGraphValues(it->second, malformed);
        if (malformed)
            LOG_E << "SpectralUsingGraph::internalLoad1";
        std::vector<double> t(static_cast<size_t>(binCount_), 0.0);
        const int limit = std::min(binCount_, parametersPerGraph);
        for (int b = 0; b < limit; ++b)
            t[static_cast<size_t>(b)] = preset->values[b].numberValue;
        convertGraph(v, savedLayout(preset->customData, current), current, t);
        for (int b = 0; b < limit; ++b)
            preset->values[b].numberValue = t[static_cast<size_t>(b)];
    }
}

namespace {
// A batch where the caller may wait for the edit lock.
template <class F>
void inOneChange(SpectralUsingGraph& m, F&& f)
{
    if (Log::isRealtimeThread()) {
        f();
        return;
    }
    SpectralUsingGraph::BinBatch batch(m);
    f();
}
}  // namespace

void SpectralUsingGraph::loadPreset(unsigned index)
{
    inOneChange(*this, [&] { Modlet::loadPreset(index); });
}

void SpectralUsingGraph::randomize()
{
    inOneChange(*this, [&] { Modlet::randomize(); });
}

void SpectralUsingGraph::mutate()
{
    inOneChange(*this, [&] { Modlet::mutate(); });
}

// ---- bin delay ----

SpectralBinDelay::SpectralBinDelay(bool roundToPowerOfTwo)
    : SpectralUsingGraph(1, 1, 1, 5000.0, "Delay for ", true), roundToPowerOfTwo_(roundToPowerOfTwo)
{
    setTypeId(roundToPowerOfTwo ? "com.taviro.SpectralBinDelay2" : "com.taviro.SpectralBinDelay");
    assignName(roundToPowerOfTwo ? "Bin Delay" : "Bin Delay (wrong)");
    PortCounts counts;
    counts.frequencyIn = 1;
    counts.magnitudeIn = 1;
    counts.frequencyOut = 1;
    counts.magnitudeOut = 1;
    setPortCounts(counts);
}

void SpectralBinDelay::prepare()
{
    SpectralUsingGraph::prepare();
    const DSPInfo* dsp = dspInfo_;
    const double l = std::ceil(dsp->sampleRate / dsp->blockSize * 5.0 * dsp->framesPerBlock);
    uint32_t length = l >= 1.0 && l < 1073741824.0 ? static_cast<uint32_t>(l) : 1;
    if (roundToPowerOfTwo_) {
        uint32_t p = 1;
        while (p < length)
            p <<= 1;
        length = p;
    }
    ringLength_ = length;
    framesPerMillisecond_ = static_cast<float>(ringLength_) * 0.0002f;
    // One slot more than the longest delay, so that 5000 ms (ringLength
    // slots back) is a real delay, not the frame just written. The old type
    // keeps its ring and its mask.
    const uint32_t slots = roundToPowerOfTwo_ ? ringLength_ + 1 : ringLength_;
    {
        // The delays in frames of the new ring.
        BinBatch batch(*this);
        EditedGraph& t = draftNoLock();
        for (int32_t b = 0; b < binCount_; ++b)
            derive(t, b);
    }
    magnitudeRing_.assign(static_cast<size_t>(slots) * binCount_, 0.0f);
    frequencyRing_.assign(static_cast<size_t>(slots) * binCount_, 0.0f);
    positionMask_ = ringLength_ - 1;
    ringPosition_ = slots - 1;
}

void SpectralBinDelay::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    // The graph of the new layout goes over once its values are back.
    BinBatch batch(*this);
    rebuild();
    postLoad();
}

void SpectralBinDelay::start()
{
    positionMask_ = ringLength_ - 1;
    ringPosition_ = roundToPowerOfTwo_ ? ringLength_ : ringLength_ - 1;
}

void SpectralBinDelay::setBinValue(int bin, float value) { SpectralUsingGraph::setBinValue(bin, std::max(value, 0.0f)); }

float SpectralBinDelay::getBinValue(int index) const { return valueOf(0, index); }

void SpectralBinDelay::derive(EditedGraph& t, int b)
{
    if (static_cast<size_t>(b) < t.derived.size() && static_cast<size_t>(b) < t.values.size())
        t.derived[static_cast<size_t>(b)] = t.values[static_cast<size_t>(b)] * framesPerMillisecond_;
}

float SpectralBinDelay::delayFrames(int bin) const { return derivedOf(bin); }

void SpectralBinDelay::parameterChanged(int id, Parameter* parameter) { SpectralUsingGraph::parameterChanged(id, parameter); }

void SpectralBinDelay::process()
{
    const DSPInfo* dsp = dspInfo_;
    const uint32_t bins = static_cast<uint32_t>(binCount_);
    const uint32_t slots = roundToPowerOfTwo_ ? ringLength_ + 1 : ringLength_;
    const EditedGraph* edited = editedForBlock(bins);
    if (!edited || bins != dsp->binCount || magnitudeRing_.size() < static_cast<size_t>(slots) * bins || slots == 0)
        return;
    const float* delayFrames = edited->derived.data();
    const float longest = static_cast<float>(ringLength_);
    for (uint32_t s = 0; s < dsp->framesPerBlock; ++s) {
        const float* freqIn = frequencyInputFrame(0, s);
        const float* magIn = magnitudeInputFrame(0, s);
        float* freqOut = frequencyOutputFrame(0, s);
        float* magOut = magnitudeOutputFrame(0, s);
        const size_t row = static_cast<size_t>(ringPosition_) * bins;
        std::memcpy(frequencyRing_.data() + row, freqIn, bins * sizeof(float));
        std::memcpy(magnitudeRing_.data() + row, magIn, bins * sizeof(float));
        for (uint32_t b = 0; b < bins; ++b) {
            float d = delayFrames[b];
            d = d >= 0.0f ? std::min(d, longest) : 0.0f;  // NaN too
            const uint32_t offset = static_cast<uint32_t>(d);
            const uint32_t r = roundToPowerOfTwo_ ? (ringPosition_ + offset) % slots
                                                  : (ringPosition_ + offset) & positionMask_;
            const size_t at = static_cast<size_t>(r) * bins + b;
            freqOut[b] = frequencyRing_[at];
            magOut[b] = magnitudeRing_[at];
        }
        ringPosition_ = roundToPowerOfTwo_ ? (ringPosition_ + slots - 1) % slots : (ringPosition_ - 1) & positionMask_;
    }
}

// ---- graph analyzer ----

namespace {
int validChannels(int n) { return n == 2 || n == 4 ? n : 1; }
}  // namespace

SpectralGraphAnalyzer::SpectralGraphAnalyzer(int channels)
    : SpectralUsingGraph(validChannels(channels), validChannels(channels), validChannels(channels), 1.0, "Mag for ",
                         false)
{
    setTypeId("com.taviro.SpectralGraphAnalyzer_" + std::to_string(graphCount_));
    assignName("Spectral Graph Analyzer");
    PortCounts counts;
    counts.magnitudeIn = static_cast<uint32_t>(graphCount_);
    counts.magnitudeOut = static_cast<uint32_t>(graphCount_);
    setPortCounts(counts);
}

void SpectralGraphAnalyzer::resetGraphs()
{
    if (hold())
        return;
    SpectralUsingGraph::resetGraphs();
}

void SpectralGraphAnalyzer::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    rebuild();
}

void SpectralGraphAnalyzer::process()
{
    const DSPInfo* dsp = dspInfo_;
    const uint32_t bins = static_cast<uint32_t>(binCount_);
    if (bins != dsp->binCount || graphs_.size() < static_cast<size_t>(graphCount_) * bins)
        return;
    const bool held = hold();
    for (int c = 0; c < graphCount_; ++c) {
        float* peak = mutableGraph(c);
        for (uint32_t s = 0; s < dsp->framesPerBlock; ++s) {
            float* out = magnitudeOutputFrame(static_cast<uint32_t>(c), s);
            if (held) {
                std::memcpy(out, peak, bins * sizeof(float));
                continue;
            }
            const float* in = magnitudeInputFrame(static_cast<uint32_t>(c), s);
            for (uint32_t b = 0; b < bins; ++b) {
                const float x = in[b];
                if (x > peak[b])
                    peak[b] = x;
                out[b] = x;
            }
        }
    }
    cleared_.store(false, std::memory_order_relaxed);
}

// ---- magnitude EQ ----

SpectralGraphEditor::SpectralGraphEditor() : SpectralUsingGraph(2, 1, 1, 1.0, "Mag for ", true)
{
    setTypeId("com.taviro.SpectralGraphEditor");
    assignName("Magnitude EQ");
    PortCounts counts;
    counts.magnitudeIn = 1;
    counts.magnitudeOut = 1;
    setPortCounts(counts);
}

void SpectralGraphEditor::setBinValue(int bin, float value)
{
    SpectralUsingGraph::setBinValue(bin, std::max(value, 0.0f));
}

void SpectralGraphEditor::resetGraphs()
{
    if (binCount_ > 0 && graphs_.size() >= static_cast<size_t>(graphCount_) * binCount_)
        std::fill(graphs_.begin() + binCount_, graphs_.end(), 0.0f);
    cleared_.store(true, std::memory_order_relaxed);
}

void SpectralGraphEditor::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    // The graph of the new layout goes over once its values are back.
    BinBatch batch(*this);
    rebuild();
    postLoad();
}

void SpectralGraphEditor::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (binCount_ <= 0)
        return;
    auto take = [this](int b, Parameter* p) {
        float v = 0.0f;
        p->getValue(v);
        storeValue(0, b, v);
    };
    if (id == -1) {
        BinBatch batch(*this);
        for (int b = 0; b < binCount_; ++b)
            if (Parameter* p = binParameter(0, b))
                take(b, p);
    } else if (parameter && id >= 0 && id < binCount_) {
        take(id, parameter);
    }
}

void SpectralGraphEditor::process()
{
    const DSPInfo* dsp = dspInfo_;
    const uint32_t bins = static_cast<uint32_t>(binCount_);
    const EditedGraph* edited = editedForBlock(bins);
    if (!edited || bins != dsp->binCount || graphs_.size() < static_cast<size_t>(graphCount_) * bins)
        return;
    const float* gain = edited->values.data();
    float* peak = mutableGraph(1);
    for (uint32_t s = 0; s < dsp->framesPerBlock; ++s) {
        const float* in = magnitudeInputFrame(0, s);
        float* out = magnitudeOutputFrame(0, s);
        for (uint32_t b = 0; b < bins; ++b) {
            const float x = in[b];
            if (x > peak[b])
                peak[b] = x;
            out[b] = x * gain[b];
        }
    }
    cleared_.store(false, std::memory_order_relaxed);
}

}  // namespace taviro
