// Parameters of the spectral modules change on another thread while the
// audio thread runs FFT -> per-bin modules -> iFFT: the values the audio
// thread reads are handed over without locks, and the thread sanitizer
// build checks that this is race-free. The output must stay finite.
#include "SpectralTestSupport.h"
#include "modules/spectral/BinaryOperators.h"
#include "modules/spectral/BreedersVariables.h"
#include "modules/spectral/FFT.h"
#include "modules/spectral/ScalersShifters.h"
#include "modules/spectral/SpectralBuffers.h"
#include "modules/spectral/SpectralGates.h"
#include "modules/spectral/iFFT.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

using namespace taviro;
using namespace taviro::test;

TEST(SpectralModulesThreads, ParameterChangesOnAnotherThreadDuringProcessing)
{
    SpectralRig rig(44100, 128, 512, 4);
    std::vector<float> wave(1 << 20);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = 0.5f * std::sin(0.07f * static_cast<float>(i));
    auto* fft = rig.add<FFT>();
    rig.link(rig.add<SignalSource>(wave), 0, fft, 0);
    auto* fop = rig.add<FrequencyBinaryOperator>();
    auto* fvar = rig.add<FrequencyVariable>();
    rig.link(fft, 0, fop, 0);
    rig.link(fvar, 0, fop, 1);
    auto* fgate = rig.add<FrequencyGate>();
    rig.link(fop, 0, fgate, 0);
    auto* pitch = rig.add<FrequencyScaler>();
    rig.link(fgate, 0, pitch, 0);
    rig.link(fft, 1, pitch, 1);
    auto* mbuf = rig.add<MagnitudeBuffer>();
    rig.link(pitch, 1, mbuf, 0);
    auto* mgate = rig.add<MagnitudeGate>();
    rig.link(mbuf, 0, mgate, 0);
    auto* mshift = rig.add<MagnitudeShifter>();
    rig.link(mgate, 0, mshift, 0);
    auto* fstretch = rig.add<FrequencyStretcher>();
    rig.link(pitch, 0, fstretch, 0);
    auto* fbreed = rig.add<FrequencyBreeder>();
    rig.link(fstretch, 0, fbreed, 0);
    rig.link(pitch, 0, fbreed, 1);
    auto* logic = rig.add<FrequencyLogicGate>();
    rig.link(fbreed, 0, logic, 0);
    rig.link(fvar, 0, logic, 1);
    rig.link(fbreed, 0, logic, 2);
    rig.link(pitch, 0, logic, 3);
    rig.link(mshift, 0, logic, 4);
    rig.link(mbuf, 0, logic, 5);
    auto* ifft = rig.add<iFFT>();
    rig.link(logic, 0, ifft, 0);
    rig.link(logic, 1, ifft, 1);

    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int round = 0; !done.load(); ++round) {
            Harness::set(fop, 0, round % 6);
            Harness::set(fvar, 0, 10.0 * (round % 50));
            Harness::set(fgate, SpectralGate::bound1Id, 50.0 * (round % 9));
            Harness::set(mgate, SpectralGate::bound2Id, 0.1 * (round % 11));
            Harness::set(pitch, 0, 0.2 * (round % 11));
            Harness::set(mbuf, SpectralBuffer::modeId, round % 3);
            Harness::set(mbuf, SpectralBuffer::sizeId, 0.05 * (round % 20));
            Harness::set(mshift, SpectralShifter::horizontalId, 0.1 * (round % 21) - 1.0);
            Harness::set(fstretch, 0, 0.05 * (round % 21));
            Harness::set(fbreed, SpectralBreeder::ratioId, 0.1 * (round % 11));
            Harness::setBool(fbreed, SpectralBreeder::crazyId, round % 3 == 0);
            Harness::set(logic, 0, round % 12);
            Harness::set(fft, FFT::windowTypeId, round % 5);
            Harness::set(ifft, iFFT::windowTypeId, (round + 2) % 5);
            std::this_thread::yield();
        }
    });
    bool finite = true;
    for (int b = 0; b < 3000 && finite; ++b) {
        const float* out = rig.context.pullSample(ifft, 0);
        for (uint32_t i = 0; i < 128; ++i)
            finite = finite && std::isfinite(out[i]);
        rig.context.advance();
        if (b % 64 == 0)
            rig.context.clearEvents();
    }
    done.store(true);
    editor.join();
    EXPECT_TRUE(finite);
}

#include "media/MediaPool.h"
#include "media/PVOCFile.h"
#include "base/PathCheck.h"
#include "modules/spectral/SpectralFileLooper.h"
#include "modules/spectral/SpectralFreeze.h"

// Saves of the freeze and file choices of the looper on another thread
// (the GUI and idle threads' work) while the audio thread captures and
// plays: the held frames and the file are handed over under locks the
// audio thread only try-locks.
TEST(SpectralModulesThreads, FreezeSavesAndLooperChoicesDuringProcessing)
{
    TempDir dir;
    setAllowedFolders(PathScope::userFolders, {dir.path});
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    std::vector<std::string> names;
    for (uint32_t k = 0; k < 3; ++k) {
        const std::vector<float> frame(256, 0.1f * static_cast<float>(k + 1));
        const float* frames[2] = {frame.data(), frame.data()};
        const std::string path = dir.file("analysis" + std::to_string(k) + ".pv");
        ASSERT_TRUE(PVOCFile::write(path, frames, frames, 1 + k % 2, 512, 44100.0, 22050.0));
        ASSERT_EQ(pool->load(path), MediaPool::loaded);
        names.push_back(pool->getShortName(path));
    }
    {
        SpectralRig rig(44100, 256, 512, 2);
        auto* looper = rig.add<SpectralFileLooper>();
        std::vector<float> gate(1 << 20);
        for (size_t i = 0; i < gate.size(); ++i)
            gate[i] = (i / 700) % 2 ? 1.0f : 0.0f;
        auto* freeze = rig.add<SpectralFreeze>();
        rig.link(rig.add<SignalSource>(gate), 0, freeze, 0);
        rig.link(looper, 0, freeze, 2);
        rig.link(looper, 1, freeze, 3);

        std::atomic<bool> done{false};
        std::thread editor([&] {
            for (int round = 0; !done.load(); ++round) {
                Parameter* file = looper->getParameter(SpectralFileLooper::fileId);
                looper->setParameter(file, names[static_cast<size_t>(round) % names.size()]);
                looper->fireParameterUpdate(file, true);
                looper->onNonGuiIdle();
                looper->onNonGuiIdle();
                Parameter* target = freeze->getParameter(SpectralFreeze::fileId);
                freeze->setParameter(target, dir.file("take.pv"));
                freeze->save(0);
                freeze->onNonGuiIdle();
                std::this_thread::yield();
            }
        });
        bool finite = true;
        for (int b = 0; b < 2000 && finite; ++b) {
            rig.block(freeze, 1);
            for (uint32_t s = 0; s < rig.dsp().framesPerBlock; ++s)
                finite = finite && std::isfinite(freeze->magnitudeOutputFrame(0, s)[5]);
        }
        done.store(true);
        editor.join();
        EXPECT_TRUE(finite);
        rig.context.clearEvents();
    }
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_TRUE(pool->unload(dir.file("analysis" + std::to_string(k) + ".pv"))) << "every reference returned";
    setAllowedFolders(PathScope::userFolders, {});
}

#include "modules/spectral/SpectralGraph.h"
#include "modules/spectral/SpectralUsingGraph.h"

// Another thread hands over whole curves of one value each (bin writes in
// one batch, as a drop or a drawn stretch does, every bin parameter in one
// batch, as the panels' buttons do, and presets) while the audio thread runs the
// magnitude EQ on a flat input and the drawn graph: every block's frames
// show one curve, never parts of two.
TEST(SpectralModulesThreads, WholeCurveEditsReachTheBlocksEntirelyOrNotAtAll)
{
    SpectralRig rig(44100, 512, 512, 2);
    auto* src = rig.flatMagnitudes(1.0f);
    auto* eq = rig.add<SpectralGraphEditor>();
    rig.link(src, 1, eq, 0);
    auto* drawn = rig.add<SpectralGraph>();
    const int bins = eq->binCount();
    ASSERT_EQ(bins, 256);

    const std::initializer_list<SpectralUsingGraph*> edited{eq, drawn};
    for (SpectralUsingGraph* m : edited)
        for (float v : {0.25f, 0.75f}) {  // presets 0 and 1
            for (int b = 0; b < bins; ++b)
                m->setBinValue(b, v);
            m->addPreset(false, false);
        }

    std::atomic<bool> done{false};
    std::atomic<int> curves{0};
    std::thread editor([&] {
        for (int round = 0; !done.load(); ++round, ++curves) {
            const float v = 0.01f * static_cast<float>(1 + round % 99);
            for (SpectralUsingGraph* m : edited) {
                if (round % 3 == 2) {
                    m->loadPreset(static_cast<unsigned>(round % 2));
                    continue;
                }
                SpectralUsingGraph::BinBatch batch(*m);
                if (round % 2 == 0) {
                    for (int b = 0; b < bins; ++b)
                        m->setBinValue(b, v);
                } else {
                    for (int b = 0; b < bins; ++b) {
                        Parameter* p = m->getParameter(b);
                        m->setParameter(p, static_cast<double>(v));
                        m->fireParameterUpdate(p, true);
                    }
                }
            }
            std::this_thread::yield();
        }
    });
    // One value across every bin and frame of a block; 0 before the first curve.
    auto oneCurve = [&](const char* what, int block, SpectralUsingGraph* m, std::set<float>& seen) {
        const float first = m->magnitudeOutputFrame(0, 0)[0];
        for (uint32_t s = 0; s < rig.dsp().framesPerBlock; ++s)
            for (int b = 0; b < bins; ++b)
                if (m->magnitudeOutputFrame(0, s)[b] != first) {
                    ADD_FAILURE() << what << " block " << block << " frame " << s << " bin " << b << ": "
                                  << m->magnitudeOutputFrame(0, s)[b] << " beside " << first;
                    return false;
                }
        seen.insert(first);
        return true;
    };
    std::set<float> eqSeen, drawnSeen;
    bool whole = true;  // stops the blocks (an assertion would leave the thread running)
    // On a busy machine a preset's curve may be replaced before a block
    // hears it: the blocks go on (up to a bound) until the presets and
    // enough of the other curves were heard.
    auto heardEnough = [&] {
        for (const std::set<float>* seen : {&eqSeen, &drawnSeen})
            if (seen->size() <= 10 || !seen->count(0.25f) || !seen->count(0.75f))
                return false;
        return true;
    };
    for (int b = 0; whole && (b < 2000 || curves.load() < 100 || !heardEnough()) && b < 200000; ++b) {
        rig.block(eq, 0);
        rig.block(drawn, 1);
        whole = oneCurve("EQ", b, eq, eqSeen) && oneCurve("graph", b, drawn, drawnSeen);
    }
    done.store(true);
    editor.join();
    EXPECT_GT(eqSeen.size(), 10u) << "the new curves were heard";
    EXPECT_GT(drawnSeen.size(), 10u);
    for (const std::set<float>* seen : {&eqSeen, &drawnSeen})
        EXPECT_TRUE(seen->count(0.25f) && seen->count(0.75f)) << "and the presets";
}
