// Parameters of the audio-side modules change on another thread while the
// audio thread processes them: the values the audio thread reads are
// handed over without locks, and the thread sanitizer build checks that
// this is race-free. The output must stay finite throughout.
#include "ModuleTestSupport.h"
#include "modules/control/BinaryOperator.h"
#include "modules/filters/ADSREnvelope.h"
#include "modules/filters/Filter.h"
#include "modules/generators/ToneGenerator.h"
#include "modules/mixing/AudioMatrix2.h"
#include "modules/mixing/Gain.h"
#include "modules/mixing/MixerStereoOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace taviro;
using namespace taviro::test;

TEST(AudioModulesThreads, ParameterChangesOnAnotherThreadDuringProcessing)
{
    Harness h(48000, 64);
    auto* osc = h.add<ToneGenerator>();
    h.feedConstant(osc, ToneGenerator::frequencyInput, 330.0f);
    h.feedConstant(osc, ToneGenerator::amplitudeInput, 0.5f);
    auto* filter = h.add<Filter>();
    h.root.linkModlets({osc->uniqueName(), 0, filter->uniqueName(), 0}, false);
    h.feedConstant(filter, Filter::frequencyInput, 2000.0f);
    auto* env = h.add<ADSREnvelope>();
    h.feedConstant(env, 0, 1.0f);
    auto* gain = h.add<Gain>();
    h.root.linkModlets({filter->uniqueName(), 0, gain->uniqueName(), 0}, false);
    h.root.linkModlets({env->uniqueName(), 0, gain->uniqueName(), 1}, false);
    auto* op = h.add<BinaryOperator>();
    h.root.linkModlets({gain->uniqueName(), 0, op->uniqueName(), 0}, false);
    h.root.linkModlets({gain->uniqueName(), 1, op->uniqueName(), 1}, false);
    auto* mixer = h.add<MixerStereoOut>(2, 1);
    h.root.linkModlets({op->uniqueName(), 0, mixer->uniqueName(), 0}, false);
    auto* matrix = h.add<AudioMatrix2>(16);
    h.root.linkModlets({mixer->uniqueName(), 0, matrix->uniqueName(), 0}, false);
    Harness::setBool(matrix, 256, true);

    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int round = 0; !done.load(); ++round) {
            Harness::set(gain, Gain::amplitudeId, 0.25 * (round % 5));
            Harness::set(mixer, Mixer::panId(0), 0.1 * (round % 15));
            Harness::set(mixer, Mixer::volumeId(0), 0.5 + 0.1 * (round % 4));
            Harness::setBool(matrix, round % 16, round % 2 == 0);
            Harness::set(filter, Filter::filterTypeId, round % 8);
            Harness::set(osc, ToneGenerator::waveTypeId, round % 4);
            Harness::set(env, 0, 1.0 + round % 10);
            Harness::setBool(op, BinaryOperator::clipId, round % 2 == 0);
            std::this_thread::yield();
        }
    });
    bool finite = true;
    for (int block = 0; block < 3000; ++block) {
        const float* out = h.context.pullSample(matrix, 0);
        for (uint32_t i = 0; i < 64; ++i)
            finite = finite && std::isfinite(out[i]);
        h.context.advance();
    }
    done = true;
    editor.join();
    EXPECT_TRUE(finite);
}
