/*
 * Runs the modules that turn OSC messages into samples or MIDI events and back, block by block
 * under the test's control. Incoming messages are queued by a module and come out when its next
 * block is pulled; outgoing ones are produced by a clock tick, sent through the client to a local
 * socket and compared byte for byte with what the oscsend tool writes. An extractor's address
 * takes effect in two steps, so those tests set it, run the posted commands, send and then pull,
 * in that order. Blocks have 64 samples unless a test makes its own context. The last test checks
 * the format patterns alone, without server or client.
 */
#include "OSCServerFixture.h"
#include "osc/OSCClient.h"
#include "osc/modules/OSCCreator.h"
#include "osc/modules/OSCCreator2.h"
#include "osc/modules/OSCExtractor.h"
#include "osc/modules/OSCExtractor2.h"
#include "osc/modules/OSCFormat.h"
#include "osc/modules/OSCMIDI.h"
#include "support/TestModules.h"

#include <cstring>

using namespace taviro;
using namespace taviro::test;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes oscsendBytes(const std::vector<std::string>& message)
{
    const std::string path = tempPath("message.osc");
    std::vector<std::string> argv = {"oscsend", "file://" + path};
    argv.insert(argv.end(), message.begin(), message.end());
    EXPECT_EQ(runTool(argv), 0);
    return readFileBytes(path);
}

// The message inside a datagram the client sent (after the 20 bytes of
// bundle header, time tag and size).
Bytes messageOf(const Bytes& datagram) { return datagram.size() < 20 ? Bytes() : Bytes(datagram.begin() + 20, datagram.end()); }

// One sample output playing a script: the block's samples, then zeros.
class ScriptSource : public Modlet {
public:
    ScriptSource()
    {
        setTypeId("com.taviro.test.ScriptSource");
        mutablePortCounts().sampleOut = 1;
    }
    void process() override
    {
        float* out = sampleOutput(0);
        const uint32_t n = getDSPInfo()->blockSize;
        for (uint32_t i = 0; i < n; ++i)
            out[i] = i < samples.size() ? samples[i] : 0.0f;
    }
    // Played from its start in every block, not continued: {1.0f} gives a single 1 at sample 0 of
    // each tick.
    std::vector<float> samples;
};

class OSCModulesTest : public OSCServerTest {
protected:
    // Creates, initialises and adds a module. The root owns it afterwards, so a test that wants it
    // gone takes it out with removeModlet and deletes it.
    template <class T, class... A>
    T* module(A&&... args)
    {
        auto* m = new T(std::forward<A>(args)...);
        m->init(&context, context.getDSPInfo());
        EXPECT_TRUE(root->addModlet(m));
        return m;
    }
    // Sets the value and then announces the change. For an extractor's address this is not enough:
    // the module still listens at the old one until runPostedCommands.
    void setText(Modlet* m, int id, const std::string& text)
    {
        Parameter* p = m->getParameter(id);
        m->setParameter(p, text);
        m->fireParameterUpdate(p, true);
    }
    void setNumber(Modlet* m, int id, double v)
    {
        Parameter* p = m->getParameter(id);
        m->setParameter(p, v);
        m->fireParameterUpdate(p, true);
    }
    // Runs the module commands the modules posted, as the GUI thread does.
    void runPostedCommands()
    {
        // Modules are looked up by name, so a command whose module is gone is skipped. Clearing
        // the events afterwards keeps a command from running twice.
        for (const ModletEventChunk& e : context.events())
            if (e.id == ModletEvent::moduleCommand)
                if (Modlet* m = Modlet::findModlet(e.moduleName))
                    m->executeCommand(e.payload.two.text, e.payload.two.text2);
        context.clearEvents();
    }
    void send(const std::string& address, std::initializer_list<OSCClientArgument> args)
    {
        OSCServerTest::send(address, args);
    }
    // One block of a module pulled at output `port`; the block advances.
    const float* pull(Modlet* m, uint32_t port)
    {
        // The pointer leads to the module's output buffer, which the next pull fills again. Some
        // tests rely on this and read an earlier pointer after a later pull.
        const float* out = context.pullSample(m, port);
        context.advance();
        return out;
    }
    // Runs one block by the clock alone. Creators and OSC MIDI listen to the post clock, so they
    // work here although nobody pulls them. The context advances last, so both calls see the same
    // cycle.
    void tick()
    {
        context.clock.preClock(context.cycle);
        context.clock.postClock(context.cycle);
        context.advance();
    }
    bool link(Modlet* from, uint32_t out, Modlet* to, uint32_t in)
    {
        return root->linkModlets({from->uniqueName(), out, to->uniqueName(), in}, true);
    }
};

}  // namespace

// ---- extractors ----

TEST_F(OSCModulesTest, ExtractorsNameThemselvesByValueCount)
{
    // The two modules made with 8 values have a plain type name; the other counts here are
    // appended to it.
    EXPECT_EQ(OSCExtractor(8).getTypeId(), "com.taviro.OSCExtractor");
    EXPECT_EQ(OSCExtractor(128).getTypeId(), "com.taviro.OSCExtractor_128");
    EXPECT_EQ(OSCExtractor2(1).getTypeId(), "com.taviro.OSCExtractor2_1");
    // A count of 64 is brought down to 32.
    EXPECT_EQ(OSCExtractor2(64).valueCount(), 32u);
    EXPECT_EQ(OSCCreator(16).getTypeId(), "com.taviro.OSCCreator_16");
    EXPECT_EQ(OSCCreator2(8).getTypeId(), "com.taviro.OSCCreator2");
    EXPECT_EQ(OSCMIDI().getTypeId(), "com.taviro.OSCMIDI");
    // The value channels, and the trigger after them.
    std::vector<std::string> names;
    for (const ChannelInfo& c : module<OSCExtractor>(2u, 0)->getChannels(1))
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Parameter 1", "Parameter 2", "Trigger on message received"}));
    names.clear();
    for (const ChannelInfo& c : module<OSCCreator>(2u, 0)->getChannels(0))
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Parameter 1", "Parameter 2", "Trigger to send message"}));
    OSCExtractor2 e(2);
    EXPECT_EQ(e.getName(), "OSC Extractor");
    // Value n has its type at parameter 2n and its text at 2n + 1, with the address at 0. Value 2
    // is therefore at 4 and 5, and value 1 at 2 and 3, as used further below.
    EXPECT_EQ(e.getParameter(4)->getName(), "OSC Parameter 2 Type");
    EXPECT_EQ(e.getParameter(5)->getName(), "OSC Parameter 2 Value");
    EXPECT_FALSE(e.hasFlags(ModletFlags::randomize));
}

TEST_F(OSCModulesTest, ExtractorListensAtItsAddressWithOrWithoutALeadingSlash)
{
    for (const std::string text : {"/synth/cutoff", "synth/cutoff"}) {
        auto* e = module<OSCExtractor>(2u, 0);
        setText(e, 0, text);
        runPostedCommands();
        EXPECT_EQ(e->listenAddress(), "synth/cutoff");
        // The trailing slash makes this another address. Had it matched, 9 would come out at
        // sample 0 and 5 at sample 1, with a second trigger there.
        send("/synth/cutoff/", {OSCClientArgument::fromFloat(9.0f)});
        send("/synth/cutoff", {OSCClientArgument::fromFloat(5.0f), OSCClientArgument::fromInt(2)});
        const float* trigger = pull(e, 2);
        EXPECT_EQ(trigger[0], 1.0f);
        EXPECT_EQ(trigger[1], 0.0f);
        EXPECT_EQ(e->sampleOutput(0)[0], 5.0f);
        // Sample 63 is the last of the block, so the value is held after its trigger has gone back
        // to 0.
        EXPECT_EQ(e->sampleOutput(1)[63], 2.0f);
        // Nothing new: outputs hold, the trigger stays 0.
        pull(e, 2);
        EXPECT_EQ(trigger[0], 0.0f);
        EXPECT_EQ(e->sampleOutput(0)[10], 5.0f);
        // Removed so that the second spelling is tested without another extractor at the same
        // address.
        delete root->removeModlet(e->uniqueName(), false, false);
    }
}

TEST_F(OSCModulesTest, ExtractorReleasesOneRecordPerSampleOrEverySecondSample)
{
    auto* e = module<OSCExtractor>(1u, 0);
    setText(e, 0, "x");
    runPostedCommands();
    for (bool distinct : {false, true}) {
        setNumber(e, 1, distinct ? 1.0 : 0.0);
        for (int i = 1; i <= 3; ++i)
            send("/x", {OSCClientArgument::fromFloat(static_cast<float>(i))});
        const float* trigger = pull(e, 1);
        const float* value = e->sampleOutput(0);
        // Three messages waiting in the queue come out at samples 0, 1 and 2, where the trigger
        // stays at 1 throughout. In distinct mode they come at 0, 2 and 4, and the 0 between them
        // gives each message its own rising edge.
        const std::vector<int> at = distinct ? std::vector<int>{0, 2, 4} : std::vector<int>{0, 1, 2};
        for (int s = 0; s < 8; ++s) {
            const bool fired = std::find(at.begin(), at.end(), s) != at.end();
            EXPECT_EQ(trigger[s], fired ? 1.0f : 0.0f) << "sample " << s << (distinct ? " distinct" : "");
        }
        EXPECT_EQ(value[at[0]], 1.0f);
        EXPECT_EQ(value[at[1]], 2.0f);
        EXPECT_EQ(value[at[2]], 3.0f);
        EXPECT_EQ(value[63], 3.0f);
        // A message with fewer values sets the missing ones to 0.
        send("/x", {OSCClientArgument::fromText("no number")});
        // A text is no number for this extractor, so the message has no values but still counts as
        // one. It replaces the 3 held from before by 0.
        pull(e, 1);
        EXPECT_EQ(value[0], 0.0f);
    }
}

TEST_F(OSCModulesTest, ExtractorSpreadsAFloodOverBlocksWithoutLosingOrRepeating)
{
    TestContext big(44100, 256);
    // Built by hand because `module` would initialise it with the fixture's 64-sample context.
    auto* e = new OSCExtractor(1);
    e->init(&big, big.getDSPInfo());
    root->addModlet(e);
    setText(e, 0, "flood");
    // The command was posted to `big`, where runPostedCommands does not look, so it is run from
    // there.
    for (const ModletEventChunk& ev : big.events())
        if (ev.id == ModletEvent::moduleCommand)
            e->executeCommand(ev.payload.two.text, ev.payload.two.text2);
    for (int i = 0; i < 1000; ++i)
        send("/flood", {OSCClientArgument::fromInt(i)});
    std::vector<float> seen;
    for (int block = 0; block < 5; ++block) {
        const float* trigger = big.pullSample(e, 1);
        big.advance();
        for (int s = 0; s < 256; ++s)
            if (trigger[s] == 1.0f)
                seen.push_back(e->sampleOutput(0)[s]);
        // At one message per sample the totals are 256, 512, 768 and 1000. The fourth block brings
        // the remaining 232 and the fifth adds nothing, which shows that nothing is repeated.
        EXPECT_EQ(seen.size(), std::min<size_t>(1000, 256u * (block + 1)));
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], static_cast<float>(i));

    // The queue is bounded: the surplus is dropped and counted.
    for (size_t i = 0; i < OSCExtractorBase::maxQueuedRecords + 100; ++i)
        send("/flood", {OSCClientArgument::fromInt(1)});
    // The queue was empty after the last block and nothing is pulled in between, so the first
    // maxQueuedRecords messages fit and exactly 100 do not.
    EXPECT_EQ(e->droppedRecords(), 100u);
    // `big` is a local of this test while the root lives on in the fixture, so the module must go
    // before its context does.
    delete root->removeModlet(e->uniqueName(), false, false);
}

TEST_F(OSCModulesTest, ExtractorArgumentsBecomeValuesByClass)
{
    auto* plain = module<OSCExtractor>(2u, 0);
    auto* typed = module<OSCExtractor2>(2u, 0);
    setText(plain, 0, "p");
    setText(typed, 0, "t");
    runPostedCommands();
    // The plain extractor passes over what is no number: "x" is skipped, 3 and 4.5 become its two
    // values, and 7 is one too many. The typed one keeps positions, so "x" fills value 1 with 0
    // and 4.5 is value 2.
    send("/p", {OSCClientArgument::fromText("x"), OSCClientArgument::fromInt(3), OSCClientArgument::fromFloat(4.5f),
                OSCClientArgument::fromInt(7)});
    send("/t", {OSCClientArgument::fromText("x"), OSCClientArgument::fromFloat(4.5f)});
    pull(plain, 2);
    pull(typed, 2);
    EXPECT_EQ(plain->sampleOutput(0)[0], 3.0f);
    EXPECT_EQ(plain->sampleOutput(1)[0], 4.5f);
    EXPECT_EQ(typed->sampleOutput(0)[0], 0.0f);
    EXPECT_EQ(typed->sampleOutput(1)[0], 4.5f);

    struct Case {
        int type;
        std::string pattern;
        std::string argument;
        float expected;
    };
    // Types 1 and 2 read a number by a floating or an integer pattern, and give 0 when the pattern
    // is refused or does not fit. Type 3 gives the position in the list, ignoring blanks around
    // the list but not case: "blue" is 2, and "Blue" is not found, which gives -1.
    const std::vector<Case> cases = {
        {1, "vol=%f", "vol=0.25", 0.25f},
        {1, "vol=%f", "gain=1", 0.0f},
        {1, "%f %f", "1 2", 0.0f},          // two conversions: refused
        {1, "%n%f", "1", 0.0f},             // %n: refused
        {1, "%*f%f", "1 2", 0.0f},          // assignment suppression: refused
        {1, "%99999f", "1", 0.0f},          // unbounded width: refused
        {1, "%d", "3", 0.0f},               // not a floating conversion
        {2, "n=%d", "n=42", 42.0f},
        {2, "%x", "ff", 255.0f},
        {2, "%s", "abc", 0.0f},
        {3, "  red;green;blue  ", "red", 0.0f},
        {3, "  red;green;blue  ", "blue", 2.0f},
        {3, "  red;green;blue  ", "Blue", -1.0f},
        {0, "", "text", 0.0f},
    };
    for (const Case& c : cases) {
        setNumber(typed, 2, c.type);
        setText(typed, 3, c.pattern);
        // A failed case has to write its 0: after 0.25 from the first case, the second must not go
        // on showing the old value.
        send("/t", {OSCClientArgument::fromText(c.argument.c_str())});
        pull(typed, 2);
        EXPECT_EQ(typed->sampleOutput(0)[0], c.expected) << c.pattern << " with " << c.argument;
    }
}

TEST_F(OSCModulesTest, ExtractorAddressesChangeOnTheGUIThread)
{
    auto* e = module<OSCExtractor>(1u, 0);
    // Makes the module's own methods reachable by OSC; the display name set next gives the path
    // /Ex.
    ParameterPool::getInstance()->registerSource(e);
    e->applyDisplayName("Ex");
    setText(e, 0, "first");
    runPostedCommands();
    // "address_set" sets the parameter; the GUI thread applies it.
    send("/Ex/address_set", {OSCClientArgument::fromText("a/b")});
    std::string text;
    e->getParameter(0)->getValue(text);
    EXPECT_EQ(text, "a/b");
    // Without a text it changes nothing.
    send("/Ex/address_set", {OSCClientArgument::fromInt(7)});
    send("/Ex/address_set", {});
    e->getParameter(0)->getValue(text);
    EXPECT_EQ(text, "a/b");
    // The parameter has changed but the command has not run, so the extractor still listens at the
    // old address.
    EXPECT_EQ(e->listenAddress(), "first");
    runPostedCommands();
    EXPECT_EQ(e->listenAddress(), "a/b");
    send("/first", {OSCClientArgument::fromInt(1)});
    send("/a/b", {OSCClientArgument::fromInt(2)});
    // The message to /first is no longer heard and the one to /a/b is the sole record: 2 comes out
    // at sample 0, and the trigger on output 1 is back to 0 at sample 1.
    pull(e, 1);
    EXPECT_EQ(e->sampleOutput(0)[0], 2.0f);
    EXPECT_EQ(e->sampleOutput(1)[1], 0.0f);

    // Cleared: no longer listening; the same address again listens again.
    setText(e, 0, "");
    runPostedCommands();
    EXPECT_EQ(e->listenAddress(), "");
    send("/a/b", {OSCClientArgument::fromInt(3)});
    pull(e, 1);
    EXPECT_EQ(e->sampleOutput(1)[0], 0.0f);
    // The same text as before clearing must register the listener again, so clearing may not leave
    // the old address behind as the current one.
    setText(e, 0, "a/b");
    runPostedCommands();
    send("/a/b", {OSCClientArgument::fromInt(4)});
    pull(e, 1);
    EXPECT_EQ(e->sampleOutput(0)[0], 4.0f);

    // The server switched off and on: the rebuild registers the listener.
    server->stop();
    server->start();
    server->rebuildAddressSpace();
    send("/a/b", {OSCClientArgument::fromInt(5)});
    pull(e, 1);
    EXPECT_EQ(e->sampleOutput(0)[0], 5.0f);
}

// ---- creators ----

namespace {

// Adds a client with one server, a local socket on which the tests read what the modules send. The
// client setting is written before the client is first used.
class CreatorFixture : public OSCModulesTest {
protected:
    void SetUp() override
    {
        OSCModulesTest::SetUp();
        writeConfigInt("OSC.client", 1);
        client = OSCClient::getInstance();
        ASSERT_TRUE(client->addServer("out", "127.0.0.1", socket.port(), serverId, nullptr));
    }
    template <class T>
    T* creator(unsigned n)
    {
        T* c = module<T>(n, 0);
        // Without the export the client would have no server to send this module's messages to.
        EXPECT_TRUE(client->addExport(c->uniqueName(), serverId));
        return c;
    }
    // The next datagram's message, compared with what oscsend writes. The
    // creators' own parameter changes go out too (they are exported): they
    // are passed over.
    Bytes nextMessage()
    {
        const std::string own = "/OSC_Creator/";
        // The prefix is the path of a creator under its default name. A message shorter than the
        // prefix is returned as it is, so an empty one ends the loop too.
        for (;;) {
            const Bytes m = messageOf(socket.receive());
            if (m.size() < own.size() || std::memcmp(m.data(), own.data(), own.size()) != 0)
                return m;
        }
    }
    void expectNext(const std::vector<std::string>& message)
    {
        EXPECT_EQ(nextMessage(), oscsendBytes(message)) << message[0];
    }
    OSCMIDI* creatorMIDI()
    {
        OSCMIDI* m = module<OSCMIDI>();
        EXPECT_TRUE(client->addExport(m->uniqueName(), serverId));
        return m;
    }
    OSCClient* client = nullptr;
    UdpSocket socket;
    int serverId = 0;
};

}  // namespace

TEST_F(CreatorFixture, CreatorSendsAtEveryTriggerSampleOfExactlyOne)
{
    auto* c = creator<OSCCreator>(2);
    setText(c, 0, "osc/out");
    EXPECT_EQ(c->address(), "/osc/out");
    auto* ramp = module<RampSource>();
    auto* trigger = module<ScriptSource>();
    ASSERT_TRUE(link(ramp, 0, c, 0));
    ASSERT_TRUE(link(trigger, 0, c, 2));
    // The ramp's value equals the sample number, so the values sent tell at which samples the
    // trigger fired: 10 and 20. Neither 0.999 nor 2.0 fires, as the trigger has to be exactly 1.
    trigger->samples.assign(64, 0.0f);
    trigger->samples[10] = 1.0f;
    trigger->samples[20] = 1.0f;
    trigger->samples[30] = 0.999f;
    trigger->samples[40] = 2.0f;
    tick();
    // The creator has two value inputs but just the first is linked, and an unlinked input adds no
    // argument.
    expectNext({"/osc/out", "f", "10"});
    expectNext({"/osc/out", "f", "20"});
    setNumber(c, 1, 1.0);  // force int
    trigger->samples.assign(64, 0.0f);
    // The ramp runs on over the blocks, so sample 5 of the second block has the value 64 + 5 = 69,
    // now sent as an integer.
    trigger->samples[5] = 1.0f;
    tick();
    expectNext({"/osc/out", "i", "69"});

    // Muted: nothing; then an empty address: nothing; the next message
    // proves no datagram came in between.
    c->setProcessingMode(ProcessingMode::mute, false);
    // The trigger script still has its 1 at sample 5, so this tick and the one with the empty
    // address would each send a message if nothing held it back.
    tick();
    c->setProcessingMode(ProcessingMode::processing, false);
    setText(c, 0, "");
    tick();
    setText(c, 0, "/again");
    // With no value input linked the message goes out with an empty type list. The trigger input
    // itself is not sent as an argument.
    ASSERT_TRUE(root->unlinkModlets({ramp->uniqueName(), 0, c->uniqueName(), 0}, true));
    tick();
    expectNext({"/again", ""});
}

// The address a layout gives before the module is set up (the loader sets
// the parameters, then initialises): taken at once.
TEST_F(CreatorFixture, ACreatorSendsToTheAddressItWasLoadedWith)
{
    // Not made with `module`, which initialises at once: here the address must be set before init,
    // with no update announced and no tick run.
    auto* c = new OSCCreator(2u, 0);
    ASSERT_TRUE(c->setParameter(0, std::string("loaded/here")));
    c->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root->addModlet(c));
    EXPECT_EQ(c->address(), "/loaded/here");
}

// Modules that run after each block follow the clock of their processing
// settings: on settings with a clock of their own they leave the
// context's, back on the context's they join it again, and once gone they
// are on neither, also when they never moved.
TEST_F(OSCModulesTest, BlockClockFollowersMoveBetweenClocksAndLeaveWhenGone)
{
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "creator" : "OSC MIDI");
        auto make = [&] { return kind == 0 ? static_cast<Modlet*>(module<OSCCreator>(2u, 0)) : module<OSCMIDI>(); };
        DSPInfo own(44100, 64, 512, 2, 0, true);
        ASSERT_NE(own.clock(), nullptr);
        // The context's clock may have listeners already, so the counts are compared with this
        // one.
        const size_t before = context.clock.postClockListenerCount();
        Modlet* unmoved = make();
        EXPECT_EQ(context.clock.postClockListenerCount(), before + 1);
        delete root->removeModlet(unmoved->uniqueName(), false, false);
        EXPECT_EQ(context.clock.postClockListenerCount(), before) << "gone without having moved";
        Modlet* m = make();
        EXPECT_EQ(context.clock.postClockListenerCount(), before + 1);
        // The change is announced before the new settings are handed over, in both directions. The
        // counts are checked after both calls.
        m->dspClockChanged();
        m->setDSPInfo(&own);
        EXPECT_EQ(context.clock.postClockListenerCount(), before);
        EXPECT_EQ(own.clock()->postClockListenerCount(), 1u);
        m->dspClockChanged();
        // `own` lives for one round, so the module goes back to the context's settings before that
        // clock disappears.
        m->setDSPInfo(context.getDSPInfo());
        EXPECT_EQ(context.clock.postClockListenerCount(), before + 1);
        delete root->removeModlet(m->uniqueName(), false, false);
        EXPECT_EQ(context.clock.postClockListenerCount(), before);
    }
}

TEST_F(CreatorFixture, Creator2TypesItsArguments)
{
    auto* c = creator<OSCCreator2>(3);
    setText(c, 0, "typed");
    auto* half = module<ConstantSource>(0.5f);
    auto* trigger = module<ConstantSource>(0.0f);
    ASSERT_TRUE(link(half, 0, c, 0));
    ASSERT_TRUE(link(trigger, 0, c, 3));
    setNumber(c, 3, OSCCreator2::fixedText);
    setText(c, 4, "hello");
    // Value 3 asks for its input, but input 2 is not linked, so no third argument appears in the
    // expected messages.
    setNumber(c, 5, OSCCreator2::intFromInput);
    trigger->value = 1.0f;
    tick();
    // 64 messages (the trigger holds 1.0); each: float, then the fixed text.
    expectNext({"/typed", "fs", "0.5", "hello"});
    // The other 63 messages of the block are read away, or the cases below would compare against
    // them.
    for (int i = 1; i < 64; ++i)
        ASSERT_FALSE(nextMessage().empty());

    struct Case {
        int type;
        std::string text;
        float input;
        std::vector<std::string> expected;
    };
    // The formatted integer, the list position and the plain integer drop the fraction towards
    // zero: 7.9 prints as 007, 1.7 picks b, -0.5 picks a and -2.7 is sent as -2. A refused
    // pattern, or a position outside the list such as 3 or -1, leaves the argument out, and the
    // fixed text follows alone.
    const std::vector<Case> cases = {
        {OSCCreator2::formatFloat, "freq=%.2f", 440.5f, {"/typed", "ss", "freq=440.50", "hello"}},
        {OSCCreator2::formatInt, "n=%03d", 7.9f, {"/typed", "ss", "n=007", "hello"}},
        {OSCCreator2::formatFloat, "%s", 1.0f, {"/typed", "s", "hello"}},
        {OSCCreator2::formatFloat, "%n%f", 1.0f, {"/typed", "s", "hello"}},
        {OSCCreator2::formatInt, "%f", 1.0f, {"/typed", "s", "hello"}},
        {OSCCreator2::indexedText, "a;b;c", 1.7f, {"/typed", "ss", "b", "hello"}},
        {OSCCreator2::indexedText, "a;b;c", -0.5f, {"/typed", "ss", "a", "hello"}},
        {OSCCreator2::indexedText, "a;b;c", 3.0f, {"/typed", "s", "hello"}},
        {OSCCreator2::indexedText, "a;b;c", -1.2f, {"/typed", "s", "hello"}},
        {OSCCreator2::intFromInput, "", -2.7f, {"/typed", "is", "-2", "hello"}},
    };
    trigger->value = 0.0f;
    auto* one = module<ScriptSource>();
    ASSERT_TRUE(root->unlinkModlets({trigger->uniqueName(), 0, c->uniqueName(), 3}, true));
    ASSERT_TRUE(link(one, 0, c, 3));
    // A single 1 at the start of each block makes every tick send one message, so a case needs
    // just one comparison.
    one->samples = {1.0f};
    for (const Case& k : cases) {
        setNumber(c, 1, k.type);
        setText(c, 2, k.text);
        half->value = k.input;
        tick();
        expectNext(k.expected);
    }
    // The formatted text is cut at 511 characters. The number would start after 600, so it does
    // not show, but the argument is still sent.
    const std::string longPattern = std::string(600, 'x') + "%f";
    setNumber(c, 1, OSCCreator2::formatFloat);
    setText(c, 2, longPattern);
    tick();
    expectNext({"/typed", "ss", std::string(511, 'x'), "hello"});
}

TEST_F(CreatorFixture, Creator2TextsCanBeSetOverOSC)
{
    auto* c = creator<OSCCreator2>(2);
    ParameterPool::getInstance()->registerSource(c);
    c->applyDisplayName("C");
    // The first argument is the number of the value, counted from 1, so 2 sets parameter 4 and 1
    // sets parameter 2. The float is stored as "3.0" and the integer as "12".
    send("/C/osc_parameter_set", {OSCClientArgument::fromInt(2), OSCClientArgument::fromFloat(3.0f)});
    send("/C/osc_parameter_set", {OSCClientArgument::fromInt(1), OSCClientArgument::fromInt(12)});
    // A value the module does not have, a number that is no value's, an
    // address that is no text: each dropped and told, naming the address.
    LogCapture log;
    send("/C/osc_parameter_set", {OSCClientArgument::fromInt(3), OSCClientArgument::fromInt(1)});
    // The number must arrive as an integer; the float 1.0 is not taken for value 1.
    send("/C/osc_parameter_set", {OSCClientArgument::fromFloat(1.0f), OSCClientArgument::fromInt(1)});
    send("/C/address_set", {OSCClientArgument::fromInt(1)});
    EXPECT_EQ(log.count("1 message to /C/osc_parameter_set dropped: osc_parameter_set names a value the module does "
                        "not have"),
              1u);
    EXPECT_EQ(log.count("1 message to /C/osc_parameter_set dropped: osc_parameter_set takes a value's number"), 1u);
    EXPECT_EQ(log.count("1 message to /C/address_set dropped: address_set takes an address as a text"), 1u);
    send("/C/address_set", {OSCClientArgument::fromText("remote")});
    std::string text;
    c->getParameter(4)->getValue(text);
    EXPECT_EQ(text, "3.0");
    c->getParameter(2)->getValue(text);
    EXPECT_EQ(text, "12");
    EXPECT_EQ(c->address(), "/remote");
    std::string help;
    EXPECT_TRUE(c->getOSCMethodHelp("osc_parameter_set", help));
}

// ---- MIDI ----

TEST_F(CreatorFixture, OSCMIDITurnsMessagesIntoEventsAtTheNextBlock)
{
    auto* m = creatorMIDI();
    auto* sink = module<MIDISink>();
    ASSERT_TRUE(link(m, 0, sink, 0));
    // Messages are taken only while the module is started, as the stop further below shows.
    m->start();
    struct Case {
        std::vector<OSCArgument> args;
        bool delivered;
        int status, data1, data2;
        float detune;
    };
    auto i = &OSCArgument::fromInt;
    auto f = &OSCArgument::fromFloat;
    // Three arguments make an event, and a float in fourth place sets the detune; an integer there
    // is ignored. Two or five arguments make none. Integers keep their low eight bits: 400 becomes
    // 144, -1 becomes 255 and 256 becomes 0. A float in place of the status counts as 0.
    const std::vector<Case> cases = {
        {{i(144), i(60), i(100)}, true, 144, 60, 100, 0.0f},
        {{i(144), i(60), i(100), f(0.5f)}, true, 144, 60, 100, 0.5f},
        {{i(144), i(60), i(100), i(1)}, true, 144, 60, 100, 0.0f},
        {{f(144), i(60), i(100)}, true, 0, 60, 100, 0.0f},
        {{i(400), i(60), i(100)}, true, 144, 60, 100, 0.0f},
        {{i(-1), i(256), i(100)}, true, 255, 0, 100, 0.0f},
        {{i(144), i(60)}, false, 0, 0, 0, 0.0f},
        {{i(1), i(2), i(3), i(4), i(5)}, false, 0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        m->handleOSCMessage("/K/MIDI", c.args);
        context.pullSample(sink, 0);
        context.advance();
        ASSERT_EQ(sink->last.size(), c.delivered ? 1u : 0u);
        if (!c.delivered)
            continue;
        EXPECT_EQ(sink->last[0].status, c.status);
        EXPECT_EQ(sink->last[0].data1, c.data1);
        EXPECT_EQ(sink->last[0].data2, c.data2);
        EXPECT_EQ(sink->last[0].detune, c.detune);
        EXPECT_EQ(sink->last[0].sampleOffset, 0);
    }
    // Messages that arrive between two pulls all come out in the next block, in the order they
    // arrived.
    for (int n = 0; n < 10; ++n)
        m->handleOSCMessage("/K/MIDI", {i(144), i(n), i(1)});
    context.pullSample(sink, 0);
    context.advance();
    ASSERT_EQ(sink->last.size(), 10u);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(sink->last[n].data1, n);

    // Stopped: dropped; started again: delivered.
    m->stop();
    // The module is started again before the next pull, yet this event must not turn up: what
    // arrives while stopped is lost, not kept for later.
    m->handleOSCMessage("/K/MIDI", {i(144), i(1), i(1)});
    m->start();
    m->handleOSCMessage("/K/MIDI", {i(144), i(2), i(1)});
    context.pullSample(sink, 0);
    context.advance();
    ASSERT_EQ(sink->last.size(), 1u);
    EXPECT_EQ(sink->last[0].data1, 2);
}

TEST_F(CreatorFixture, OSCMIDISendsItsInputEvenWhenNothingPullsIt)
{
    auto* m = creatorMIDI();
    m->applyDisplayName("Keys");
    auto* source = module<MIDISource>();
    ASSERT_TRUE(link(source, 0, m, 0));
    MIDIEvent note;
    note.status = 144;
    note.data1 = 60;
    note.data2 = 100;
    source->script = {note};
    m->start();
    // Nothing is linked to the output of `m`, so it is the clock that makes it read its input and
    // send.
    tick();
    expectNext({"/Keys/MIDI", "iiif", "144", "60", "100", "0"});
    setNumber(m, 0, 0.0);
    // The module is exported, so its own parameter change goes out as well. nextMessage passes
    // over such messages only under the creator's name, so here the test has to read it.
    expectNext({"/Keys/Send_detune_parameter", "i", "0"});
    tick();
    expectNext({"/Keys/MIDI", "iii", "144", "60", "100"});
    // Messages arriving while nothing pulls still empty the queue.
    m->handleOSCMessage("/Keys/MIDI", {});
    for (int n = 0; n < 2000; ++n) {
        OSCArgument a;
        a.type = OSCArgument::integer;
        a.intValue = 144;
        m->handleOSCMessage("/Keys/MIDI", {a, a, a});
    }
    // The message without arguments neither took a place in the queue nor counted as dropped;
    // otherwise the number would be one higher.
    EXPECT_EQ(m->droppedEvents(), 2000u - OSCMIDI::maxQueuedEvents);
    tick();
    // The tick moved the whole queue to the output, so a module nobody pulls does not stay full.
    EXPECT_TRUE(m->midiOutput(0).size() == OSCMIDI::maxQueuedEvents);
    (void)socket.receive();
}

TEST(OSCFormat, PatternsNeedExactlyOneBoundedConversionOfTheirKind)
{
    struct Case {
        const char* pattern;
        OSCFormatKind kind;
        // The conversion letter that printing and scanning accept, or 0 where the pattern is
        // refused.
        char print, scan;
    };
    // Precision and flags belong to printing, so "%.2f" and "%-+5g" print but do not scan. In
    // "%8.3e%%" the doubled percent sign is plain text and does not count as a second conversion.
    // Length modifiers as in "%ld" are refused because they change the type the C functions
    // expect, and widths or precisions of 1000 are beyond the bound.
    const Case cases[] = {
        {"%f", OSCFormatKind::floating, 'f', 'f'},
        {"freq=%.2f Hz", OSCFormatKind::floating, 'f', 0},
        {"%8.3e%%", OSCFormatKind::floating, 'e', 0},
        {"%-+5g", OSCFormatKind::floating, 'g', 0},
        {"%d", OSCFormatKind::integer, 'd', 'd'},
        {"%03x", OSCFormatKind::integer, 'x', 'x'},
        {"%ld", OSCFormatKind::integer, 0, 0},
        {"%lf", OSCFormatKind::floating, 0, 0},
        {"%n", OSCFormatKind::integer, 0, 0},
        {"%*d", OSCFormatKind::integer, 0, 0},
        {"%s", OSCFormatKind::floating, 0, 0},
        {"%d%d", OSCFormatKind::integer, 0, 0},
        {"%1000d", OSCFormatKind::integer, 0, 0},
        {"%.1000f", OSCFormatKind::floating, 0, 0},
        {"no conversion", OSCFormatKind::floating, 0, 0},
        {"%", OSCFormatKind::floating, 0, 0},
        {"%[abc]", OSCFormatKind::integer, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkPrintPattern(c.pattern, c.kind), c.print) << c.pattern;
        EXPECT_EQ(checkScanPattern(c.pattern, c.kind), c.scan) << c.pattern;
    }
}
