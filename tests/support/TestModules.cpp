/*
 * Small modules with output that is easy to predict, so that a test can tell from a few samples or
 * a counter what the graph did. Sources fill their blocks from plain members, processors combine
 * or copy their inputs, and sinks keep the last block they were given. Some also work one sample
 * at a time, with the same arithmetic as their block form. A factory makes them by type id, and
 * registerTestModules must run before anything looks those ids up there.
 */
#include "support/TestModules.h"

#include "core/DSPInfo.h"
#include "factory/Factory.h"
#include "persistence/XMLSerializer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

namespace taviro::test {

ConstantSource::ConstantSource(float v) : value(v)
{
    setTypeId("com.taviro.test.ConstantSource");
    mutablePortCounts().sampleOut = 1;
    setFlag(ModletFlags::singleSample, true);
}

void ConstantSource::process()
{
    ++processCount;
    float* out = sampleOutput(0);
    std::fill(out, out + getDSPInfo()->blockSize, value);
}

// Leaves processCount alone, as the other single-sample forms here do, so the count covers block
// runs only.
void ConstantSource::processSample() { sampleOutputValue(0) = value; }

RampSource::RampSource()
{
    setTypeId("com.taviro.test.RampSource");
    mutablePortCounts().sampleOut = 1;
}

void RampSource::process()
{
    // position carries over from block to block: a ramp that starts at 0 with blocks of 64 opens
    // its second block at 64. A block run twice or skipped therefore shows as a jump in the
    // values.
    float* out = sampleOutput(0);
    for (uint32_t i = 0; i < getDSPInfo()->blockSize; ++i)
        out[i] = static_cast<float>(position++);
}

GainSum::GainSum(uint32_t inputs)
{
    setTypeId("com.taviro.test.GainSum");
    mutablePortCounts().sampleIn = inputs;
    mutablePortCounts().sampleOut = 1;
    setFlag(ModletFlags::singleSample, true);
    addParameter(new Parameter(this, 0, "Gain", ParameterGUIKind::slider, true, 1.0, 0.0, 2.0, 0.01, "", 2,
                               ParameterCurve::linear));
}

void GainSum::process()
{
    ++processCount;
    double g = 1.0;
    getParameter(0)->getValue(g);
    float* out = sampleOutput(0);
    const uint32_t n = getDSPInfo()->blockSize;
    // The loops below add into the buffer, so it has to start at zero; with no inputs the result
    // is silence.
    for (uint32_t i = 0; i < n; ++i)
        out[i] = 0.0f;
    for (uint32_t k = 0; k < portCounts().sampleIn; ++k) {
        const float* in = sampleInput(k);
        for (uint32_t i = 0; i < n; ++i)
            out[i] += in[i];
    }
    // Gain applies to the finished sum: inputs of 0.25 and 0.5 at gain 2 give 1.5.
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(out[i] * g);
}

void GainSum::processSample()
{
    double g = 1.0;
    getParameter(0)->getValue(g);
    float s = 0.0f;
    for (uint32_t k = 0; k < portCounts().sampleIn; ++k)
        s += sampleInputValue(k);
    sampleOutputValue(0) = static_cast<float>(s * g);
}

PassThrough::PassThrough(uint32_t samplePairs, uint32_t midiPairs)
{
    setTypeId("com.taviro.test.PassThrough");
    // Input and output counts must stay equal in each pair, since both process methods loop over
    // the outputs and use the same index for the inputs.
    mutablePortCounts().sampleIn = samplePairs;
    mutablePortCounts().sampleOut = samplePairs;
    mutablePortCounts().midiIn = midiPairs;
    mutablePortCounts().midiOut = midiPairs;
    setFlag(ModletFlags::singleSample, true);
}

void PassThrough::process()
{
    ++processCount;
    const uint32_t n = getDSPInfo()->blockSize;
    for (uint32_t k = 0; k < portCounts().sampleOut; ++k)
        std::memcpy(sampleOutput(k), sampleInput(k), n * sizeof(float));
    for (uint32_t k = 0; k < portCounts().midiOut; ++k)
        midiOutput(k) = midiInput(k);
}

void PassThrough::processSample()
{
    for (uint32_t k = 0; k < portCounts().sampleOut; ++k)
        sampleOutputValue(k) = sampleInputValue(k);
    for (uint32_t k = 0; k < portCounts().midiOut; ++k)
        midiOutput(k) = midiInput(k);
}

MIDISource::MIDISource()
{
    setTypeId("com.taviro.test.MIDISource");
    mutablePortCounts().midiOut = 1;
}

void MIDISource::process()
{
    // Copied out before the script is cleared. With once set the events go out in a single block;
    // otherwise every block repeats them.
    midiOutput(0) = script;
    if (once)
        script.clear();
}

MIDISink::MIDISink()
{
    setTypeId("com.taviro.test.MIDISink");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().sampleOut = 1;
}

void MIDISink::process()
{
    // The event count doubles as the sample value, so pulling the sample output shows how many
    // arrived: three events give a block of 3.0, none gives 0.0.
    last = midiInput(0);
    float* out = sampleOutput(0);
    for (uint32_t i = 0; i < getDSPInfo()->blockSize; ++i)
        out[i] = static_cast<float>(last.size());
}

ClockSink::ClockSink()
{
    setTypeId("com.taviro.test.ClockSink");
    mutablePortCounts().sampleIn = 1;
}

// Takes back the registration made in init, so that the clock is not left with a pointer to a dead
// listener. The context has to outlive the module; the test graphs declare it before their root
// group for that order.
ClockSink::~ClockSink()
{
    if (ModletContext* c = getContext())
        c->removePostClockListener(this);
}

bool ClockSink::init(ModletContext* context, DSPInfo* dspInfo)
{
    Modlet::init(context, dspInfo);
    if (context)
        context->addPostClockListener(this);
    return true;
}

void ClockSink::process()
{
    ++processCount;
    const float* in = sampleInput(0);
    lastBlock.assign(in, in + getDSPInfo()->blockSize);
}

// With no output port to pull, this sink is driven by the post-block tick instead. A pre-block
// tick is ignored, so a block is recorded once.
void ClockSink::clockTick(uint64_t cycle, bool preBlock)
{
    if (preBlock)
        return;
    ChannelInfo none;
    runCycle(cycle, true);
    if (getProcessingMode() == ProcessingMode::processing)
        process();
}

NoteVoice::NoteVoice()
{
    setTypeId("com.taviro.test.NoteVoice");
    mutablePortCounts().midiIn = 1;
    mutablePortCounts().sampleOut = 2;
}

// Plays one note at a time, the newest note-on replacing the last. Events are all applied before
// any sample is written, so their effect covers the whole block.
void NoteVoice::process()
{
    for (const MIDIEvent& e : midiInput(0)) {
        if (e.isNoteOn()) {
            note = e.data1;
            level = (e.data2 & 0x7F) / 127.0f;
            releaseLeft = 0;
        } else if (e.isNoteOff() && e.data1 == note) {
            note = -1;
            releaseLeft = releaseBlocks;
        } else if (e.type() == 0xB0 && (e.data1 == 120 || e.data1 == 123)) {
            note = -1;
            releaseLeft = releaseBlocks;
        }
    }
    float value = level;
    bool fading = false;
    if (note < 0) {
        // The block with the note-off already counts as release. With releaseBlocks at 2, that
        // block and the next still sound, the second one fading if fadesInLastBlock is set, and
        // the third is silent. At 0 the note-off's own block is silent.
        if (releaseLeft > 0)
            fading = --releaseLeft == 0 && fadesInLastBlock;
        else
            level = value = 0.0f;
    }
    const uint32_t n = getDSPInfo()->blockSize;
    for (uint32_t i = 0; i < n; ++i) {
        // The fade runs from full level to exactly zero: for 4 samples the factors are 1, 2/3, 1/3
        // and 0. A one-sample block skips it, as n - 1 would divide by zero.
        const float v = fading && n > 1 ? value * static_cast<float>(n - 1 - i) / static_cast<float>(n - 1) : value;
        sampleOutput(0)[i] = v;
        sampleOutput(1)[i] = v;
    }
}

SyncFollower::SyncFollower()
{
    setTypeId("com.taviro.test.SyncFollower");
    setFlag(ModletFlags::followsSync, true);
}

void TestModuleFactory::getList(std::vector<ModletTypeInfo>& out)
{
    // The display name is the id without the prefix, such as GainSum, so every id must begin with
    // the prefix.
    for (auto& [id, c] : creators_)
        out.emplace_back(id, id.substr(prefix_.size()), "Test", "", 0);
}

Modlet* TestModuleFactory::create(ModletContext* context, const std::string& typeId)
{
    auto it = creators_.find(typeId);
    if (it == creators_.end())
        return nullptr;
    // Only the context is set here. Work done in init, such as ClockSink joining the clock, is
    // left to the caller.
    Modlet* m = it->second();
    m->setContext(context);
    return m;
}

void registerTestModules()
{
    // Later calls return early, so the factory is not added twice.
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string p = "com.taviro.test.";
    Factory::getInstance()->addFactory(new TestModuleFactory(
        p, {{p + "ConstantSource", [] { return new ConstantSource(); }},
            {p + "RampSource", [] { return new RampSource(); }},
            {p + "GainSum", [] { return new GainSum(); }},
            {p + "PassThrough", [] { return new PassThrough(); }},
            {p + "MIDISource", [] { return new MIDISource(); }},
            {p + "MIDISink", [] { return new MIDISink(); }},
            {p + "ClockSink", [] { return new ClockSink(); }},
            {p + "NoteVoice", [] { return new NoteVoice(); }},
            {p + "SyncFollower", [] { return new SyncFollower(); }}}));
    XMLSerializer::install();
}

// Direction counts: a link from target to source does not match. Only the links reported by the
// source's owner are searched.
bool linked(Parameter* source, Parameter* target)
{
    std::vector<ParameterLinkPair> pairs;
    source->getOwner()->getParameterLinks(pairs);
    for (const ParameterLinkPair& p : pairs)
        if (p.source == source && p.target == target)
            return true;
    return false;
}

}  // namespace taviro::test
