// The graph-driven modules: the saved graph text and its conversion to
// other bin layouts, the bin parameters and their graphs, the bin delay,
// the graph analyzer and the magnitude EQ.
#include "SpectralTestSupport.h"
#include "core/Parameter.h"
#include "base/Log.h"
#include "modules/spectral/SpectralGraphData.h"
#include "modules/spectral/SpectralUsingGraph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace taviro;
using namespace taviro::test;

namespace {

// ---- saved data ----

TEST(SpectralGraphData, ValuesTextAndParsingWithMalformedEntries)
{
    EXPECT_EQ(graphValuesText({0.0, 0.25, 1.0, 250.0}), "0.0,0.250000,1.0,250.0,");
    bool malformed = false;
    EXPECT_EQ(parseGraphValues("0.0,0.250000,1.0,", malformed), (std::vector<float>{0.0f, 0.25f, 1.0f}));
    EXPECT_FALSE(malformed);
    EXPECT_EQ(parseGraphValues("abc,0.5x,2,", malformed), (std::vector<float>{0.0f, 0.5f, 2.0f}));
    EXPECT_TRUE(malformed);
}

std::vector<double> convert(const std::vector<float>& v, GraphLayout from, GraphLayout to)
{
    std::vector<double> t(to.fftSize / 2, -1.0);
    convertGraph(v, from, to, t);
    return t;
}

TEST(SpectralGraphData, ConversionToOtherFFTSizesAndRates)
{
    std::vector<float> v512(256), v1024(512);
    for (size_t i = 0; i < v512.size(); ++i)
        v512[i] = 0.001f * static_cast<float>(i * i % 97);
    for (size_t i = 0; i < v1024.size(); ++i)
        v1024[i] = 0.002f * static_cast<float>(i % 13);

    auto same = convert(v512, {44100, 44100.0, 512}, {44100, 44100.0, 512});
    for (size_t b = 0; b < 256; ++b)
        ASSERT_EQ(same[b], v512[b]);

    auto fewer = convert(v1024, {44100, 44100.0, 1024}, {44100, 44100.0, 512});
    for (size_t b = 0; b < 256; ++b)
        ASSERT_FLOAT_EQ(static_cast<float>(fewer[b]), (v1024[2 * b] + v1024[2 * b + 1]) / 2) << b;

    auto more = convert(v512, {44100, 44100.0, 512}, {44100, 44100.0, 1024});
    for (size_t i = 0; i + 1 < 256; ++i) {
        ASSERT_FLOAT_EQ(static_cast<float>(more[2 * i]), v512[i]);
        ASSERT_NEAR(more[2 * i + 1], (v512[i] + v512[i + 1]) / 2.0, 1e-6) << i;
    }
    EXPECT_FLOAT_EQ(static_cast<float>(more[510]), v512[255]);
    EXPECT_FLOAT_EQ(static_cast<float>(more[511]), v512[255]);

    std::vector<float> marked(256, 0.0f);
    marked[100] = 1.0f;
    marked[101] = 0.5f;
    auto rate = convert(marked, {48000, 48000.0, 512}, {44100, 44100.0, 512});
    EXPECT_EQ(rate[108], 1.0) << "9375 Hz lands on new bin 108 (108.84)";
    EXPECT_EQ(rate[109], 0.5) << "old bin 101 (109.93) on 109";
    for (size_t b = 0; b < 256; ++b)
        ASSERT_GE(rate[b], 0.0) << "every bin below the last landing is written or filled: " << b;

    // Stored data this system never writes: no division by zero, no read
    // past the list.
    for (GraphLayout bad : {GraphLayout{0, 0.0, 512}, GraphLayout{44100, 0.0, 0}, GraphLayout{44100, 0.0, 3},
                            GraphLayout{48000, 0.0, 8}})
        convert({0.5f}, bad, {44100, 44100.0, 512});
}

// ---- the base and the bin delay ----

// A bin parameter set and fired from a block, as a MIDI controller linked
// to it does.
void fireOnAudioThread(SpectralUsingGraph* m, int bin, double v)
{
    Log::setRealtimeThread(true);
    Parameter* p = m->getParameter(bin);
    m->setParameter(p, v);
    m->fireParameterUpdate(p, true);
    Log::setRealtimeThread(false);
}

// Runs what while another thread (a panel in a batch) holds the module's
// edit lock.
template <class F>
void whileAnotherWriterEdits(SpectralUsingGraph& m, F&& what)
{
    std::atomic<int> stage{0};
    std::thread panel([&] {
        SpectralUsingGraph::BinBatch batch(m);
        stage.store(1);
        while (stage.load() != 2)
            std::this_thread::yield();
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    what();
    stage.store(2);
    panel.join();
}

// Frames counting slots: bin b of the n-th frame slot holds n + 1 (magnitude)
// and 1000 (n + 1) (frequency).
FrameSource* countingFrames(SpectralRig& rig)
{
    return rig.add<FrameSource>([&rig](uint64_t block, uint32_t slot, float* f, float* m) {
        const float n = static_cast<float>(block * rig.dsp().framesPerBlock + slot + 1);
        std::fill(m, m + rig.dsp().binCount, n);
        std::fill(f, f + rig.dsp().binCount, 1000.0f * n);
    });
}

// A bin delay of the current type fed the counting frames.
SpectralBinDelay* countedDelay(SpectralRig& rig)
{
    auto* src = countingFrames(rig);
    auto* delay = rig.add<SpectralBinDelay>(true);
    rig.link(src, 0, delay, 0);
    rig.link(src, 1, delay, 1);
    return delay;
}

TEST(SpectralBinDelay, RingLengthsOfBothTypes)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* current = rig.add<SpectralBinDelay>(true);
    auto* legacy = rig.add<SpectralBinDelay>(false);
    EXPECT_EQ(current->ringLength(), 1024u);
    EXPECT_FLOAT_EQ(current->framesPerMillisecond(), 0.2048f);
    EXPECT_EQ(legacy->ringLength(), 862u);
    EXPECT_EQ(current->getTypeId(), "com.taviro.SpectralBinDelay2");
    EXPECT_EQ(legacy->getDisplayName(), "Bin Delay (wrong)");
}

TEST(SpectralBinDelay, DelaysEachBinByTheFramesSet)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* delay = countedDelay(rig);
    delay->setBinValue(3, 1000.0f);   // 204.8 frames: 204 back
    delay->setBinValue(4, 5000.0f);   // the whole ring: 1024 back
    delay->setBinValue(5, -3.0f);     // stored as 0
    Harness::set(delay, 6, 100.0);    // automation: 20.48 frames
    EXPECT_EQ(delay->getBinValue(5), 0.0f);
    EXPECT_FLOAT_EQ(delay->delayFrames(3), 204.8f);
    EXPECT_EQ(delay->getBinValue(6), 100.0f) << "a parameter change reaches the graph";
    for (int b = 0; b < 700; ++b) {
        rig.block(delay, 1);
        for (uint32_t s = 0; s < 2; ++s) {
            const float n = static_cast<float>(2 * b + s + 1);
            const float* m = delay->magnitudeOutputFrame(0, s);
            const float* f = delay->frequencyOutputFrame(0, s);
            auto back = [&](float d) { return n - d > 0 ? n - d : 0.0f; };
            ASSERT_EQ(m[0], n) << "no delay";
            ASSERT_EQ(m[3], back(204)) << "slot " << n;
            ASSERT_EQ(f[3], 1000.0f * back(204));
            ASSERT_EQ(m[4], back(1024)) << "the maximum delays, it does not wrap to none";
            ASSERT_EQ(m[5], n);
            ASSERT_EQ(m[6], back(20));
        }
    }
}

// What the delay's block reads per bin (its frames) is derived for every
// value that lands: one fired from a block into a free copy at once, one
// that found another writer holding the edit lock with the next edit.
TEST(SpectralBinDelay, ValuesFiredFromABlockArriveWithTheirFramesHoweverTheyLand)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* delay = countedDelay(rig);
    for (float v : {10.0f, 20.0f}) {  // the reader's copy and a free one
        delay->setBinValue(3, v);
        rig.block(delay, 1);
    }
    // 0.2048 frames per millisecond.
    fireOnAudioThread(delay, 5, 1000.0);
    EXPECT_FLOAT_EQ(delay->delayFrames(5), 204.8f) << "taken by the free copy";
    whileAnotherWriterEdits(*delay, [&] { fireOnAudioThread(delay, 6, 500.0); });
    EXPECT_EQ(delay->delayFrames(6), 0.0f) << "not in any copy yet";
    delay->setBinValue(7, 250.0f);
    EXPECT_FLOAT_EQ(delay->delayFrames(6), 102.4f) << "caught up with the next edit, frames and all";
    EXPECT_FLOAT_EQ(delay->delayFrames(7), 51.2f);
    EXPECT_FLOAT_EQ(delay->delayFrames(5), 204.8f);
    EXPECT_FLOAT_EQ(delay->delayFrames(3), 4.096f);
    // And the block delays by them.
    for (int b = 2; b < 200; ++b)
        rig.block(delay, 1);
    const float n = 2.0f * 199 + 2;  // the last slot's frame
    const float* m = delay->magnitudeOutputFrame(0, 1);
    EXPECT_EQ(m[5], n - 204);
    EXPECT_EQ(m[6], n - 102);
    EXPECT_EQ(m[7], n - 51);
    EXPECT_EQ(m[3], n - 4);
}

TEST(SpectralBinDelay, StartRewindsKeepingTheRingAndSavedDelaysComeBack)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* delay = countedDelay(rig);
    delay->setBinValue(2, 10.0f);  // 2.048 frames
    for (int b = 0; b < 520; ++b)  // frames 1 to 1040: once round the ring of 1025
        rig.block(delay, 1);
    delay->start();
    // From the top again: two back wraps to the ring's old content (frames
    // 1024 and 1025 sit at the bottom), then reaches the frames written since.
    rig.block(delay, 1);
    EXPECT_EQ(delay->magnitudeOutputFrame(0, 0)[2], 1024.0f);
    EXPECT_EQ(delay->magnitudeOutputFrame(0, 1)[2], 1025.0f);
    rig.block(delay, 1);
    EXPECT_EQ(delay->magnitudeOutputFrame(0, 0)[2], 1041.0f);
    EXPECT_EQ(delay->magnitudeOutputFrame(0, 1)[2], 1042.0f);

    delay->saveCustomData();
    const std::string values = delay->getCustomData("valuesForBin");
    EXPECT_EQ(values.substr(0, 17), "0.0,0.0,10.0,0.0,");
    EXPECT_EQ(delay->getCustomData("SampleRate"), "44100");
    EXPECT_EQ(delay->getCustomData("FFTSize"), "512");
    auto* copy = rig.add<SpectralBinDelay>(true);
    copy->setCustomData("valuesForBin", values);
    copy->setCustomData("SampleRate", "44100");
    copy->setCustomData("FFTSize", "512");
    copy->loadCustomData();
    EXPECT_EQ(copy->getBinValue(2), 10.0f);
    EXPECT_FLOAT_EQ(copy->delayFrames(2), 2.048f);
    float parameter = 0.0f;
    copy->getParameter(2)->getValue(parameter);
    EXPECT_EQ(parameter, 10.0f);
    EXPECT_FALSE(copy->getParameter(2)->isSaveable());
}

TEST(SpectralUsingGraph, BinParametersAreNamedForTheBinsInUse)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* analyzer = rig.add<SpectralGraphAnalyzer>(2);
    EXPECT_EQ(analyzer->getParameter(0)->getName(), "Mag for        0 Hz");
    EXPECT_EQ(analyzer->getParameter(1)->getName(), "Mag for  86.1328 Hz");
    EXPECT_TRUE(analyzer->getParameter(255)->isPublished());
    EXPECT_EQ(analyzer->getParameter(256)->getName(), "unused");
    EXPECT_FALSE(analyzer->getParameter(256)->isPublished());
    EXPECT_EQ(analyzer->getParameter(8192 + 1)->getName(), "Mag for  86.1328 Hz");
    EXPECT_EQ(analyzer->getParameter(8192 + 256)->getName(), "unused");
    auto* delay = rig.add<SpectralBinDelay>(false);
    EXPECT_EQ(delay->getParameter(1)->getName(), "Delay for  86.1328 Hz");
}

// ---- analyzer ----

TEST(SpectralGraphAnalyzer, PassesThroughKeepsPeaksAndHolds)
{
    SpectralRig rig(44100, 512, 512, 2);
    const std::vector<float> levels{0.2f, 0.5f, 0.3f, 0.1f};
    auto* src = rig.add<FrameSource>(
        [&levels](uint64_t index, uint32_t slot, float*, float* m) {
            std::fill(m, m + 256, 0.0f);
            const uint64_t block = index / 2;
            m[3] = (index % 2 ? 2.0f : 1.0f) * levels[(2 * block + slot) % 4];
        },
        2);
    auto* analyzer = rig.add<SpectralGraphAnalyzer>(2);
    EXPECT_EQ(analyzer->getTypeId(), "com.taviro.SpectralGraphAnalyzer_2");
    rig.link(src, 2, analyzer, 0);
    rig.link(src, 3, analyzer, 1);
    rig.block(analyzer, 0);  // levels 0.2 then 0.5
    rig.block(analyzer, 0);  // 0.3 then 0.1
    EXPECT_EQ(analyzer->magnitudeOutputFrame(0, 0)[3], 0.3f);
    EXPECT_EQ(analyzer->magnitudeOutputFrame(1, 1)[3], 0.2f);
    EXPECT_EQ(analyzer->getBinValue(3), 0.5f);
    EXPECT_EQ(analyzer->getBinValue(256 + 3), 1.0f) << "flat index: bin 3 of graph 1";
    EXPECT_EQ(analyzer->getBinValue(512), 0.0f);
    EXPECT_EQ(analyzer->getBinValue(-1), 0.0f);

    analyzer->setHold(true);
    analyzer->resetGraphs();
    EXPECT_FALSE(analyzer->isCleared()) << "holding: nothing to reset";
    rig.block(analyzer, 0);
    EXPECT_EQ(analyzer->magnitudeOutputFrame(0, 0)[3], 0.5f) << "held: the peak, whatever the input";
    EXPECT_EQ(analyzer->magnitudeOutputFrame(1, 1)[3], 1.0f);
    analyzer->setHold(false);
    analyzer->resetGraphs();
    EXPECT_TRUE(analyzer->isCleared());
    EXPECT_EQ(analyzer->getBinValue(3), 0.0f);
    rig.block(analyzer, 0);
    EXPECT_FALSE(analyzer->isCleared());

    // A bin parameter of channel 1 reaches channel 1's graph at every bin count.
    Harness::set(analyzer, SpectralUsingGraph::parameterIdOf(1, 7), 0.75);
    EXPECT_EQ(analyzer->graph(1)[7], 0.75f);
    EXPECT_EQ(analyzer->graph(0)[7], 0.0f);
    analyzer->setBinValue(10, -0.5f);
    EXPECT_EQ(analyzer->getBinValue(10), 0.0f);
}

// ---- magnitude EQ ----

TEST(SpectralGraphEditor, GainsPerBinPeaksAndConversionAfterAnFFTSizeChange)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* src = rig.flatMagnitudes(0.8f);
    auto* eq = rig.add<SpectralGraphEditor>();
    rig.link(src, 1, eq, 0);
    rig.block(eq, 0);
    EXPECT_EQ(eq->magnitudeOutputFrame(0, 0)[10], 0.0f) << "a new EQ has every gain at 0";
    for (int b = 0; b < 256; ++b)
        eq->setBinValue(b, 0.001f * static_cast<float>(b));
    eq->setBinValue(10, 0.5f);
    rig.block(eq, 0);
    EXPECT_FLOAT_EQ(eq->magnitudeOutputFrame(0, 1)[10], 0.4f);
    EXPECT_EQ(eq->getBinValue(256 + 10), 0.8f) << "the input's peak behind the curve";
    eq->resetGraphs();
    EXPECT_EQ(eq->getBinValue(256 + 10), 0.0f);
    EXPECT_EQ(eq->getBinValue(10), 0.5f) << "the gains stay";

    DSPInfo larger(44100, 512, 1024, 2, 0, false);
    ASSERT_TRUE(eq->setDSPInfo(&larger));
    ASSERT_EQ(eq->binCount(), 512);
    for (int i = 0; i + 1 < 256; ++i) {
        const float a = eq->getBinValue(2 * i), b = eq->getBinValue(2 * i + 1);
        const float oldA = i == 10 ? 0.5f : 0.001f * static_cast<float>(i);
        const float oldB = i + 1 == 10 ? 0.5f : 0.001f * static_cast<float>(i + 1);
        ASSERT_FLOAT_EQ(a, oldA) << i;
        ASSERT_NEAR(b, (oldA + oldB) / 2, 1e-6) << i;
    }
    float parameter = 0.0f;
    eq->getParameter(20)->getValue(parameter);
    EXPECT_FLOAT_EQ(parameter, 0.5f) << "parameters and graph agree";
    EXPECT_TRUE(eq->getParameter(511)->isPublished());
    ASSERT_TRUE(eq->setDSPInfo(rig.context.getDSPInfo()));
}

// A bin parameter fired from a block (a MIDI controller linked to it) takes
// a free copy without waiting; when another thread holds the edit lock the
// parameter keeps the value and the next edit brings it along.
TEST(SpectralGraphEditor, BinParametersFiredOnTheAudioThreadNeverWaitAndAreNotLost)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* src = rig.flatMagnitudes(1.0f);
    auto* eq = rig.add<SpectralGraphEditor>();
    rig.link(src, 1, eq, 0);
    for (float v : {0.1f, 0.2f}) {  // the reader's copy and a free one
        eq->setBinValue(3, v);
        rig.block(eq, 0);
    }
    fireOnAudioThread(eq, 5, 0.5);
    rig.block(eq, 0);
    EXPECT_FLOAT_EQ(eq->magnitudeOutputFrame(0, 0)[5], 0.5f) << "in the next block";

    // Returns although the lock is held.
    whileAnotherWriterEdits(*eq, [&] { fireOnAudioThread(eq, 6, 0.75); });
    rig.block(eq, 0);
    EXPECT_EQ(eq->magnitudeOutputFrame(0, 0)[6], 0.0f) << "not yet in any copy";
    eq->setBinValue(7, 0.25f);
    rig.block(eq, 0);
    EXPECT_FLOAT_EQ(eq->magnitudeOutputFrame(0, 0)[6], 0.75f) << "caught up with the next edit";
    EXPECT_FLOAT_EQ(eq->magnitudeOutputFrame(0, 0)[7], 0.25f);
    EXPECT_FLOAT_EQ(eq->magnitudeOutputFrame(0, 0)[5], 0.5f);
}

}  // namespace

// ---- graph generator ----

#include "media/MediaPool.h"
#include "media/PVOCFile.h"
#include "modules/spectral/SpectralGraph.h"

namespace {

// A one-frame analysis file: bin b has magnitude 0.001 (b + 1) and frequency
// 10 b + 3.
std::string writeAnalysis(const TempDir& dir, const std::string& name, uint32_t fftSize)
{
    std::vector<float> mag(fftSize / 2), freq(fftSize / 2);
    for (uint32_t b = 0; b < fftSize / 2; ++b) {
        mag[b] = 0.001f * static_cast<float>(b + 1);
        freq[b] = 10.0f * static_cast<float>(b) + 3.0f;
    }
    const float* m = mag.data();
    const float* f = freq.data();
    const std::string path = dir.file(name);
    EXPECT_TRUE(PVOCFile::write(path, &m, &f, 1, fftSize, 44100.0, 22050.0));
    return path;
}

void choose(Modlet* m, const std::string& name)
{
    Parameter* p = m->getParameter(SpectralGraph::fileId);
    m->setParameter(p, name);
    m->fireParameterUpdate(p, true);
}

TEST(SpectralGraph, OutputsTheCurveAtTheBinFrequencies)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* g = rig.add<SpectralGraph>();
    rig.block(g, 1);
    for (uint32_t s = 0; s < 2; ++s)
        for (uint32_t b = 0; b < 256; ++b) {
            ASSERT_EQ(g->magnitudeOutputFrame(0, s)[b], 0.0f);
            ASSERT_EQ(g->frequencyOutputFrame(0, s)[b], 0.0f);
        }
    g->setBinValue(10, 0.5f);
    g->setBinValue(11, -0.5f);
    rig.block(g, 1);
    for (uint32_t s = 0; s < 2; ++s) {
        EXPECT_EQ(g->magnitudeOutputFrame(0, s)[10], 0.5f);
        EXPECT_EQ(g->frequencyOutputFrame(0, s)[10], 861.328125f);
        EXPECT_EQ(g->magnitudeOutputFrame(0, s)[11], 0.0f);
        EXPECT_EQ(g->frequencyOutputFrame(0, s)[11], 0.0f);
    }
}

TEST(SpectralGraph, TakesTheFirstFrameOfAPoolFileAndFollowsThePool)
{
    TempDir dir;
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();  // what start-up does: the extensions of each kind
    SpectralRig rig(44100, 512, 512, 2);
    auto* g = rig.add<SpectralGraph>();
    const std::string large = writeAnalysis(dir, "large.pv", 1024);
    const std::string small = writeAnalysis(dir, "small.pv", 256);
    ASSERT_EQ(pool->load(large), MediaPool::loaded);
    ASSERT_EQ(pool->load(small), MediaPool::loaded);
    const std::string largeName = pool->getShortName(large), smallName = pool->getShortName(small);
    const std::vector<std::string>& choices = g->getParameter(SpectralGraph::fileId)->getChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0], "        None");
    EXPECT_EQ(choices[1], largeName);

    choose(g, largeName);
    EXPECT_FLOAT_EQ(g->getBinValue(255), 0.256f) << "the file's lower 256 bins";
    EXPECT_EQ(g->binFrequencies()[255], 2553.0f);
    choose(g, smallName);
    EXPECT_FLOAT_EQ(g->getBinValue(127), 0.128f);
    EXPECT_EQ(g->getBinValue(128), 0.0f) << "bins above the file's are cleared";
    EXPECT_EQ(g->binFrequencies()[127], 1273.0f);
    EXPECT_EQ(g->binFrequencies()[200], 2003.0f) << "the earlier file's frequency stays above";
    float parameter = -1.0f;
    g->getParameter(100)->getValue(parameter);
    EXPECT_FLOAT_EQ(parameter, 0.101f) << "through the bin parameters";

    ASSERT_TRUE(pool->unload(small));
    std::string selected;
    g->getParameter(SpectralGraph::fileId)->getValue(selected);
    EXPECT_EQ(selected, "        None");
    EXPECT_FLOAT_EQ(g->getBinValue(127), 0.128f) << "the graph stays";
    EXPECT_EQ(choices.size(), 2u);
    ASSERT_TRUE(pool->unload(large));
}

}  // namespace

namespace {

TEST(SpectralUsingGraph, PresetsCarryTheGraphAndConvertItOnLoading)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* delay = rig.add<SpectralBinDelay>(true);
    delay->setBinValue(3, 40.0f);
    delay->addPreset(false, false);
    delay->saveCustomData();
    ASSERT_EQ(delay->getPresets().size(), 1u);
    PresetRecord* record = delay->getPresets().back();
    ASSERT_EQ(record->customData.count("valuesForBin"), 1u);
    EXPECT_EQ(record->customData["valuesForBin"].substr(0, 21), "0.0,0.0,0.0,40.0,0.0,");
    EXPECT_EQ(record->customData["FFTSize"], "512");

    // A preset saved at FFT size 1024: new bin b is the mean of old 2b, 2b + 1.
    std::string values;
    for (int i = 0; i < 512; ++i)
        values += std::to_string(10 * i) + ",";
    record->customData["valuesForBin"] = values;
    record->customData["FFTSize"] = "1024";
    record->customData["SampleRate"] = "44100";
    delay->loadCustomData();
    EXPECT_DOUBLE_EQ(record->values[7].numberValue, 145.0);
    EXPECT_EQ(delay->getBinValue(7), 0.0f) << "the live graph is not touched";

    // A malformed rate is logged; the module's own entries convert as well.
    LogCapture log;
    delay->setCustomData("valuesForBin", "1,2,x,");
    delay->setCustomData("SampleRate", "44100Hz");
    delay->setCustomData("FFTSize", "512");
    delay->loadCustomData();
    EXPECT_TRUE(log.contains("SpectralUsingGraph::internalLoad1"));
    EXPECT_TRUE(log.contains("SpectralUsingGraph::internalLoad2"));
    EXPECT_EQ(delay->getBinValue(1), 2.0f);
    EXPECT_EQ(delay->getBinValue(2), 0.0f);
}

}  // namespace
