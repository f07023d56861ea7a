#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

const char* const familyTypes[] = {
    "com.taviro.BasicADSREnvelope", "com.taviro.BasicAHDSREnvelope",
    "com.taviro.ExpEnvelope", "com.taviro.BasicExpEnvelope",
    "com.taviro.ModletAR", "com.taviro.EnvelopeFollower",
    "com.taviro.Smoother", "com.taviro.Smoother.basic",
    "com.taviro.Clip", "com.taviro.WaveFolder",
    "com.taviro.BasicFilter", "com.taviro.AllpassFilter",
    "com.taviro.AllpassFilter2", "com.taviro.CombFilter",
    "com.taviro.CombFilter2", "com.taviro.CrossoverFilter",
    "com.taviro.Deconcrisseur", "com.taviro.Dither",
    "com.taviro.MoogVCF", "com.taviro.BasicMoogVCF",
    "com.taviro.LadderFilter", "com.taviro.Noise",
    "com.taviro.Noise.trigger", "com.taviro.MultitapDelay",
    "com.taviro.FIR", "com.taviro.GraphicalTriggeredEnvelope",
    "com.taviro.basic.GraphicalEnvelope_4", "com.taviro.GraphicalTriggeredEnvelopeSynced",
};

// The first output sample that is not finite, as a text; empty when none.
std::string firstNotFinite(const std::vector<std::vector<float>>& outputs)
{
    for (size_t o = 0; o < outputs.size(); ++o)
        for (size_t i = 0; i < outputs[o].size(); ++i)
            if (!std::isfinite(outputs[o][i]))
                return "output " + std::to_string(o + 1) + " sample " + std::to_string(i) + " is " +
                       std::to_string(outputs[o][i]);
    return {};
}

}  // namespace

TEST(FilterFamily, HostileInputsLeaveEveryOutputFiniteInBlocksAndSamples)
{
    std::vector<std::string> failures;
    for (const char* type : familyTypes) {
        for (int choice = 0; choice < 3; ++choice) {
            Harness h(48000, 64);
            Modlet* m = Factory::getInstance()->newInstance(&h.context, type, "");
            ASSERT_NE(m, nullptr) << type;
            h.adopt(m);
            // Every choice parameter at each of its first values.
            for (int id = 0; id < 3; ++id)
                if (Parameter* p = m->getParameter(id))
                    if (!p->getChoices().empty() && choice <= p->getMax())
                        Harness::set(m, id, choice);
            const uint32_t inputs = m->portCounts().sampleIn;
            const size_t n = 4096;
            for (uint32_t k = 0; k < inputs; ++k)
                h.feed(m, k, hostileSignal(n + 37 * k), 0.25f);
            const std::string blocks = firstNotFinite(h.render(m, n + 2048));
            if (!blocks.empty())
                failures.push_back(std::string(type) + " choice " + std::to_string(choice) + " blocks: " + blocks);
            if (!m->hasFlags(ModletFlags::singleSample))
                continue;
            std::vector<std::vector<float>> in(inputs);
            for (uint32_t k = 0; k < inputs; ++k)
                in[k] = hostileSignal(n + 11 * k);
            const std::string samples = firstNotFinite(Harness::renderSamples(m, in, n));
            if (!samples.empty())
                failures.push_back(std::string(type) + " choice " + std::to_string(choice) + " samples: " + samples);
        }
    }
    std::string all;
    for (const std::string& f : failures)
        all += f + "\n";
    EXPECT_TRUE(failures.empty()) << all;
}
