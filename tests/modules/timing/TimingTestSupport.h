#pragma once
// Helpers of the timing module tests: a sync source whose record the test
// writes, and a transport driving followers block by block.
#include "ModuleTestSupport.h"
#include "modules/midifilter/MIDITestSupport.h"
#include "modules/timing/SyncTransport.h"

#include <string>

namespace taviro::test {

// A source that publishes whatever record the test wrote into it.
class ScriptedSyncSource : public SyncSource {
public:
    std::string getSyncSourceName() const override { return "scripted"; }
    // Makes `follower` read this source's record.
    void follow(Modlet& follower)
    {
        addListener(&follower);
        follower.setSyncSource(this);
        follower.setSyncInfo(&getInfo());
    }
    // A playing 4/4 record at position ppq with the fields a check derives.
    SyncInfo& playingAt(double ppq, double tempo, int32_t samplesToNextBar = 9999999)
    {
        SyncInfo& s = getInfo();
        s.playing = 1;
        s.ppqPos = ppq;
        s.tempo = tempo;
        s.samplesToNextBar = samplesToNextBar;
        return s;
    }
};

// The transport and one module following it, in one context.
template <class M>
struct TransportAndFollower {
    TransportAndFollower(int sampleRate, int blockSize) : context(sampleRate, blockSize)
    {
        transport.init(&context, context.getDSPInfo());
        follower.init(&context, context.getDSPInfo());
        transport.addListener(&follower);
        follower.setSyncSource(&transport);
    }
    BlockResult block() { return runBlock(context, follower); }
    void set(int id, double v) { setAndTell(transport, id, v); }
    TestContext context;
    SyncTransport transport;
    M follower;
};

}  // namespace taviro::test
