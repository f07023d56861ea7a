#pragma once
// A module of the MIDI filter family under test: scripted value cables on
// its sample inputs, a scripted MIDI source on its MIDI input, one engine
// block at a time.
#include "modules/midifilter/MIDITestSupport.h"

#include <functional>
#include <memory>
#include <vector>

namespace taviro::test {

// One sample output per script; a script shorter than the block repeats its
// last value (an empty one gives 0).
class ScriptedSamples : public Modlet {
public:
    explicit ScriptedSamples(uint32_t outputs) : scripts(outputs)
    {
        setTypeId("com.taviro.test.ScriptedSamples");
        mutablePortCounts().sampleOut = outputs;
    }
    void process() override
    {
        const uint32_t n = getDSPInfo()->blockSize;
        for (size_t k = 0; k < scripts.size(); ++k) {
            float* out = sampleOutput(static_cast<uint32_t>(k));
            const std::vector<float>& s = scripts[k];
            for (uint32_t i = 0; i < n; ++i)
                out[i] = s.empty() ? 0.0f : s[std::min<size_t>(i, s.size() - 1)];
        }
    }
    std::vector<std::vector<float>> scripts;
};

struct ModuleRig {
    // sampleInputs: how many of the module's first inputs get a cable.
    ModuleRig(Modlet* m, uint32_t sampleInputs, bool midiInput = true, int blockSize = 64)
        : context(44100, blockSize), samples(sampleInputs), module(m)
    {
        module->init(&context, context.getDSPInfo());
        if (midiInput) {
            source.init(&context, context.getDSPInfo());
            connect(source, 0, *module, sampleInputs);
        }
        if (sampleInputs > 0) {
            samples.init(&context, context.getDSPInfo());
            for (uint32_t k = 0; k < sampleInputs; ++k)
                connect(samples, k, *module, k);
        }
    }
    void set(int id, double value) { setAndTell(*module, id, value); }
    BlockResult run(const std::vector<MIDIEvent>& events)
    {
        source.script = events;
        return runBlock(context, *module);
    }
    TestContext context;
    MIDISource source;
    ScriptedSamples samples;
    // Last, so it goes first, before the modules it listens to.
    std::unique_ptr<Modlet> module;
};

}  // namespace taviro::test
