#pragma once
// Small modules for tests of the core: each is registered with the factory
// under "com.taviro.test.<Name>" by registerTestModules().
#include "core/Modlet.h"
#include "factory/Factory.h"

#include <functional>
#include <map>
#include <string>

#include <vector>

namespace taviro::test {

// One sample output holding `value` in every sample; counts its process calls.
class ConstantSource : public Modlet {
public:
    explicit ConstantSource(float value = 1.0f);
    void process() override;
    void processSample() override;
    float value;
    int processCount = 0;
};

// Sample ramp: sample i of block b is b * blockSize + i (as float).
class RampSource : public Modlet {
public:
    RampSource();
    void process() override;
    uint64_t position = 0;
};

// `inputs` sample inputs, one output: the sum of its inputs times gain.
// Parameter 0 "Gain" (number, 0..2, linear).
class GainSum : public Modlet {
public:
    explicit GainSum(uint32_t inputs = 1);
    void process() override;
    void processSample() override;
    int processCount = 0;
};

// Sample and MIDI pass-through pairs; counts process calls.
class PassThrough : public Modlet {
public:
    PassThrough(uint32_t samplePairs = 1, uint32_t midiPairs = 0);
    void process() override;
    void processSample() override;
    int processCount = 0;
};

// Emits scripted MIDI events once per block (the same list each block).
class MIDISource : public Modlet {
public:
    MIDISource();
    void process() override;
    std::vector<MIDIEvent> script;
    bool once = false;
};

// MIDI input to one sample output that holds the number of events seen;
// records the last block's events.
class MIDISink : public Modlet {
public:
    MIDISink();
    void process() override;
    std::vector<MIDIEvent> last;
};

// A sink (inputs, no outputs) driven by the block clock after each block.
class ClockSink : public Modlet, public ClockListener {
public:
    ClockSink();
    ~ClockSink() override;
    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void process() override;
    void clockTick(uint64_t cycle, bool preBlock) override;
    std::vector<float> lastBlock;
    int processCount = 0;
};

// A simple voice group body: MIDI in, note-driven gate: holds 1 while a note
// is on (its value is velocity / 127), decays to 0 over `releaseBlocks`
// blocks after the note-off. Outputs: 0 audio (gate), 1 activity. With
// fadesInLastBlock the release's last block falls from the level to 0 at
// its last sample instead of holding the level.
class NoteVoice : public Modlet {
public:
    NoteVoice();
    void process() override;
    int note = -1;
    float level = 0.0f;
    int releaseBlocks = 1;
    int releaseLeft = 0;
    bool fadesInLastBlock = false;
};

// A module with sync follower flag.
class SyncFollower : public Modlet {
public:
    SyncFollower();
    void process() override {}
};

void registerTestModules();

// A factory of test module types: each type identifier with the function
// that makes its module; listed by the identifier without the prefix.
class TestModuleFactory : public ModletFactory {
public:
    TestModuleFactory(std::string prefix, std::map<std::string, std::function<Modlet*()>> creators)
        : prefix_(std::move(prefix)), creators_(std::move(creators))
    {
    }
    void getList(std::vector<ModletTypeInfo>& out) override;
    Modlet* create(ModletContext* context, const std::string& typeId) override;

private:
    std::string prefix_;
    std::map<std::string, std::function<Modlet*()>> creators_;
};

// Whether the source parameter's owner links it to the target.
bool linked(Parameter* source, Parameter* target);

}  // namespace taviro::test
