// Proves that the audio-side modules allocate nothing in the steady state:
// a layout with every one of them (parameter changes, ramps and fades
// included) is pulled for many blocks, and run sample by sample, with
// operator new counted.
#include "support/HeapCounter.h"
#include "ModuleTestSupport.h"
#include "modules/buffers/AudioBuffer.h"
#include "modules/buffers/AudioFileGranulator.h"
#include "modules/buffers/BufferGranulator.h"
#include "modules/buffers/DelayLine.h"
#include "modules/buffers/FIRTable.h"
#include "modules/buffers/TimeDomainConvolver.h"
#include "modules/control/BinaryOperator.h"
#include "modules/control/Constant.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/filters/AHDSREnvelope.h"
#include "modules/filters/Filter.h"
#include "modules/generators/BLITGenerator.h"
#include "modules/generators/ModletRandom.h"
#include "modules/generators/PulseGenerator.h"
#include "modules/generators/Sanitizer.h"
#include "modules/generators/StereoSqueezer.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/mixing/AudioMatrix.h"
#include "modules/mixing/AudioMatrix2.h"
#include "modules/mixing/Gain.h"
#include "modules/mixing/MixerITUOut.h"
#include "modules/mixing/MixerStereoOut.h"
#include "modules/mixing/MixerStraightOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace heap = taviro::test::heap;

using namespace taviro;
using namespace taviro::test;

TEST(AudioModulesRealTime, SteadyStateBlocksAndSamplesAllocateNothing)
{
    Harness h(48000, 64);
    // A voice: oscillator -> biquad -> gain, the envelope on the gain's
    // second channel; everything else fed by the voice or by sources.
    auto* osc = h.add<ToneGenerator>();
    Harness::set(osc, ToneGenerator::waveTypeId, ToneGenerator::saw);
    h.feed(osc, ToneGenerator::frequencyInput, std::vector<float>(100000, 220.0f), 330.0f);
    h.feedConstant(osc, ToneGenerator::amplitudeInput, 0.8f);
    auto* filter = h.add<Filter>();
    h.root.linkModlets({osc->uniqueName(), 0, filter->uniqueName(), 0}, false);
    h.feedConstant(filter, Filter::frequencyInput, 1500.0f);
    auto* env = h.add<ADSREnvelope>();
    std::vector<float> gate(200000);
    for (size_t i = 0; i < gate.size(); ++i)
        gate[i] = (i / 3000) % 2 ? 0.0f : 1.0f;
    h.feed(env, 0, gate);
    auto* hold = h.add<AHDSREnvelope>();
    h.feed(hold, 0, gate);
    auto* gain = h.add<Gain>();
    h.root.linkModlets({filter->uniqueName(), 0, gain->uniqueName(), 0}, false);
    h.root.linkModlets({env->uniqueName(), 0, gain->uniqueName(), 1}, false);
    auto* constant = h.add<Constant>();
    auto* op = h.add<BinaryOperator>();
    h.root.linkModlets({constant->uniqueName(), 0, op->uniqueName(), 0}, false);
    h.root.linkModlets({hold->uniqueName(), 0, op->uniqueName(), 1}, false);

    std::vector<Modlet*> sinks{gain, op};
    auto addMixer = [&](Modlet* m) {
        for (uint32_t k = 0; k < m->portCounts().sampleIn; ++k)
            h.root.linkModlets({k % 2 ? gain->uniqueName() : op->uniqueName(), k % 2, m->uniqueName(), k}, false);
        sinks.push_back(m);
        return m;
    };
    Modlet* mono = addMixer(h.add<MixerStereoOut>(8, 1));
    addMixer(h.add<MixerStereoOut>(4, 2));
    addMixer(h.add<MixerITUOut>(4, 1));
    addMixer(h.add<MixerStraightOut>(4));
    Modlet* matrix = addMixer(h.add<AudioMatrix>());
    Modlet* big = addMixer(h.add<AudioMatrix2>(16, true));
    Harness::setBool(matrix, 64, true);
    Harness::setBool(big, 256, true);
    Modlet* delay = addMixer(h.add<DelayLine>(0));
    Modlet* delay2 = addMixer(h.add<DelayLine>(1));
    addMixer(h.add<TimeDomainConvolver>());
    Modlet* random = addMixer(h.add<ModletRandom>());
    Modlet* pulse = addMixer(h.add<PulseGenerator>());
    addMixer(h.add<BLITGenerator>());
    Modlet* sanitizer = addMixer(h.add<Sanitizer>());
    Modlet* squeezer = addMixer(h.add<StereoSqueezer>());
    Modlet* fir = addMixer(h.add<FIRTable>());
    Harness::set(fir, FIRTable::lengthId, 64);
    Modlet* audioBuffer = addMixer(h.add<AudioBuffer>());
    Modlet* granulator = addMixer(h.add<BufferGranulator>());
    Modlet* fileGranulator = addMixer(h.add<AudioFileGranulator>());

    auto pullAll = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (Modlet* s : sinks) {
                const float* out = nullptr;
                std::vector<MIDIEvent>* none = nullptr;
                const float* spectral[8] = {};
                s->pullProcess(s->getChannels(1)[0], h.context.cycle, &out, none, spectral, spectral);
            }
            h.context.advance();
        }
    };
    auto changeParameters = [&](int round) {
        Harness::set(gain, Gain::amplitudeId, 0.3 + 0.1 * (round % 5));
        Harness::set(mono, Mixer::panId(round % 8), 0.2 * (round % 7));
        Harness::setBool(matrix, (round * 9) % 64, round % 2 == 0);
        Harness::setBool(big, (round * 17) % 256, round % 3 == 0);
        Harness::set(filter, Filter::filterTypeId, round % 8);
        Harness::set(osc, ToneGenerator::waveTypeId, round % 6);
        Harness::set(op, BinaryOperator::operatorId, round % 11);
        Harness::set(delay, DelayLine::interpolationId, round % 6);
        Harness::set(delay2, DelayLine::delayTimeId, 1.0 + round % 9);
        Harness::setBool(random, ModletRandom::interpolateId, round % 2 == 1);
        Harness::set(squeezer, StereoSqueezer::widthId, 0.1 * (round % 10));
        Harness::set(fir, round % 64, 0.01 * round);
        Harness::set(audioBuffer, AudioBuffer::modeId, round % 3);
        Harness::set(audioBuffer, AudioBuffer::sizeId, 0.1 * (round % 7));
        Harness::set(granulator, BufferGranulator::fadeId, 0.5 * (round % 5));
        Harness::setBool(granulator, BufferGranulator::freezeId, round % 4 == 0);
        Harness::set(fileGranulator, AudioFileGranulator::fadeId, 10.0 * (round % 5));
        filter->setProcessingMode(round % 4 == 1 ? ProcessingMode::bypass : ProcessingMode::processing, false);
    };

    // Warm-up: every parameter path once, every vector grown.
    for (int round = 0; round < 12; ++round) {
        changeParameters(round);
        pullAll(20);
    }
    const std::vector<Modlet*> single{osc, filter, env, hold, gain, constant, op, matrix, big, delay, delay2, random, pulse, sanitizer, squeezer, fir};
    heap::countingEverywhere = true;
    for (int round = 0; round < 40; ++round) {
        pullAll(25);
        // The changes themselves run on other threads; only the audio
        // thread's blocks are counted.
        heap::countingEverywhere = false;
        changeParameters(round);
        heap::countingEverywhere = true;
    }
    for (int i = 0; i < 5000; ++i)
        for (Modlet* m : single)
            m->processSample();
    heap::countingEverywhere = false;
    EXPECT_EQ(heap::allocations.load(), 0);
}
