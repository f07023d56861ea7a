// Hosting VST 3 plug-ins: the host's objects handed to plug-ins (attribute
// lists, messages, parameter queues, event lists) and the scan cache lines;
// the scan of every installed bundle and of our hostile ones in probe
// children; every installed class as a module (parameters, MIDI mapping,
// preset files) and as part of a layout rendered through modlet-host, whose
// output follows a parameter and comes back the same from the saved state.
#include "../../plugin/HostRun.h"
#include "../../plugin/PluginTestSupport.h"
#include "LayoutBuilder.h"
#include "TestPluginProbe.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include "app/AppToolkit.h"
#include "core/ModletGroup.h"
#include "factory/Factory.h"
#include "hosting/vst3/ModletVST3.h"
#include "hosting/vst3/VST3Factory.h"
#include "hosting/vst3/VST3Host.h"
#include "hosting/vst3/VST3Queues.h"
#include "hosting/vst3/VST3RunLoop.h"
#include "media/LoadProgress.h"
#include "platform/vst3/Streams.h"
#include "plugin/engine/ModletDocument.h"
#include "plugin/engine/ModletInstance.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;
using namespace taviro::vst3;
namespace fs = std::filesystem;

namespace {

// Clears and recreates a folder named after the test and the process id, then points the data,
// config and home variables at it. The environment is shared by the whole process and is not put
// back, so a test has to call this before it builds a factory, or it would work on the cache of
// the test before it. Folder errors end in ec and are not reported here.
std::string freshHome(const std::string& name)
{
    const std::string home = tempDir() + "/vst3-" + name + "-" + std::to_string(getpid());
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home, ec);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    // Names the probe program that the scan starts as a child, so that the one built with the
    // tests is used.
    setenv("MODLET_VST3_PROBE", MODLET_VST3_PROBE_EXE, 1);
    return home;
}

// The result is compared as a plain string with the paths the factory keeps as keys, so its
// spelling has to match what a walk through the folder gives.
std::string hostile(const std::string& way) { return std::string(MODLET_HOSTILE_DIR) + "/Hostile_" + way + ".vst3"; }

// Widens byte by byte without decoding UTF-8, so the result is right for ASCII text alone.
std::u16string u16(const char* s)
{
    std::u16string out;
    for (; *s; ++s)
        out.push_back(static_cast<char16_t>(*s));
    return out;
}

}  // namespace

// ---- host objects ----

TEST(VST3HostObjects, AttributeListsAndMessagesKeepWhatPluginsSendEachOther)
{
    VST3Host& host = VST3Host::instance();
    String128 name;
    // Filled with non-zero bytes first, so that the zero at index 13, right after the 13
    // characters of the name, can only have been written by getName.
    std::memset(name, 0xFF, sizeof name);
    EXPECT_EQ(host.getName(name), kResultOk);
    EXPECT_EQ(toUtf8(name), "Taviro Modlet");
    EXPECT_EQ(name[13], 0);

    // Starts non-null, so that the null after the refused call shows that createInstance cleared
    // it.
    void* obj = reinterpret_cast<void*>(1);
    TUID message, attributes, unknown;
    std::memcpy(message, iidIMessage.data(), 16);
    std::memcpy(attributes, iidIAttributeList.data(), 16);
    std::memcpy(unknown, iidFUnknown.data(), 16);
    // Knowing the class is not enough: the message is refused when it is asked for through the
    // base interface and handed out when both identifiers name IMessage.
    EXPECT_EQ(host.createInstance(message, unknown, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    // The object arrives with one reference, which belongs to the test and is given back by the
    // release at the end.
    ASSERT_EQ(host.createInstance(message, message, &obj), kResultOk);
    auto* m = static_cast<IMessage*>(obj);
    EXPECT_EQ(m->getMessageID(), nullptr);
    m->setMessageID("levels");
    EXPECT_STREQ(m->getMessageID(), "levels");
    IAttributeList* list = m->getAttributes();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(m->getAttributes(), list) << "one list per message";

    // An attribute carries no check of its type: an integer can be fetched as a double and yields
    // the same eight bytes. The integer 5 comes back as a tiny denormal, about 2.5e-323, and not
    // as 5.0, which is why the bits are compared and not the value.
    EXPECT_EQ(list->setInt("a", 5), kResultOk);
    double d = 0.0;
    EXPECT_EQ(list->getFloat("a", d), kResultOk);
    int64_t bits = 0;
    std::memcpy(&bits, &d, sizeof d);
    EXPECT_EQ(bits, 5) << "the integer's bits read as a double";
    // The 77 marks the variable: a missing key must leave the caller's value as it was.
    int64_t i = 77;
    EXPECT_EQ(list->getInt("missing", i), kResultFalse);
    EXPECT_EQ(i, 77);

    // A string longer than the caller's buffer is cut and still ends with a
    // zero; the bytes after the buffer stay untouched.
    const std::u16string longText(200, u'x');
    list->setString("s", longText.c_str());
    // The size handed to getString counts bytes, not characters. 128 * 2 bytes hold 128 units, so
    // 127 times x and the zero fit, and index 128 is the first unit that has to keep its mark.
    std::vector<char16_t> buffer(140, u'#');
    EXPECT_EQ(list->getString("s", buffer.data(), 128 * 2), kResultOk);
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(127, u'x'));
    EXPECT_EQ(buffer[128], u'#');
    list->setString("s", u16("hi").c_str());
    EXPECT_EQ(list->getString("s", buffer.data(), 256), kResultOk);
    EXPECT_EQ(std::u16string(buffer.data()), u"hi");
    // One byte is less than one UTF-16 unit, so not even the zero fits. The call still answers ok,
    // hence a caller cannot learn from the result that its buffer was too small.
    EXPECT_EQ(list->getString("s", buffer.data(), 1), kResultOk) << "no room even for the zero: nothing written";

    // The zero in the middle shows that the length given is what counts, as a copy that stopped at
    // a zero would lose the 3.
    const char blob[] = {1, 2, 0, 3};
    list->setBinary("b", blob, 4);
    const void* data = nullptr;
    uint32_t size = 99;
    ASSERT_EQ(list->getBinary("b", data, size), kResultOk);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(data, blob, 4), 0);
    // Unlike the missing integer above, a missing blob does change its output: the size, 4 from
    // the call before, is set to 0.
    EXPECT_EQ(list->getBinary("none", data, size), kResultFalse);
    EXPECT_EQ(size, 0u);
    void* face = nullptr;
    EXPECT_EQ(list->queryInterface(iidIEventList.data(), &face), kNoInterface);
    EXPECT_EQ(face, nullptr);
    // The single release brings the count to zero. The attribute list was not released by itself,
    // as it belongs to the message, so list and data must not be used after this line.
    EXPECT_EQ(m->release(), 0u);
}

TEST(VST3HostObjects, ParameterQueuesAndEventListsAsTheProcessorSeesThem)
{
    ModletVST3ParameterValueQueue queue(12);
    int32_t index = -1;
    // Pairs of sample offset and expected index. Offset 10 is stored at 0; offset 5 is put before
    // it and also gets 0, which moves 10 to index 1; the second 10 replaces the value there. Two
    // points stay, in order of offset, and the later one holds 0.3 from the third call.
    const std::vector<std::pair<int32_t, int32_t>> calls = {{10, 0}, {5, 0}, {10, 1}};
    for (size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(queue.addPoint(calls[k].first, 0.1 * static_cast<double>(k + 1), index), kResultOk);
        EXPECT_EQ(index, calls[k].second) << "call " << k;
    }
    ASSERT_EQ(queue.getPointCount(), 2);
    int32_t offset = 0;
    double value = 0.0;
    ASSERT_EQ(queue.getPoint(1, offset, value), kResultOk);
    EXPECT_EQ(offset, 10);
    EXPECT_DOUBLE_EQ(value, 0.3);
    EXPECT_EQ(queue.getPoint(-1, offset, value), kResultFalse);
    EXPECT_EQ(queue.getPoint(2, offset, value), kResultFalse);

    // Asking twice for the same parameter id gives the same queue and index, so the points of one
    // parameter in one block are gathered in one place.
    ModletVST3ParameterChanges changes;
    int32_t a = -1, b = -1;
    IParamValueQueue* first = changes.addParameterData(7, a);
    EXPECT_EQ(changes.addParameterData(7, b), first);
    EXPECT_EQ(a, b);
    first->addPoint(0, 0.5, index);
    // A reset keeps the queue objects for the next block. A pointer taken before it stays the same
    // object but stands for another parameter afterwards: here first now carries id 9 and no
    // points, its 0.5 for id 7 being gone.
    changes.reset();
    IParamValueQueue* reused = changes.addParameterData(9, a);
    EXPECT_EQ(reused, first) << "the pool's first queue comes back";
    EXPECT_EQ(reused->getParameterId(), 9u);
    EXPECT_EQ(reused->getPointCount(), 0);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);
    EXPECT_EQ(changes.getParameterData(1), nullptr);
    void* face = nullptr;
    // The refusals differ: the change list answers an unknown interface with kResultFalse, the
    // queue and the event list with kNoInterface. A caller that compares with one exact code would
    // notice a change here.
    EXPECT_EQ(changes.queryInterface(iidIEventList.data(), &face), kResultFalse);
    EXPECT_EQ(queue.queryInterface(iidIEventList.data(), &face), kNoInterface);
    EXPECT_EQ(changes.queryInterface(iidIParameterChanges.data(), &face), kResultOk);
    EXPECT_EQ(face, &changes);

    ModletVST3EventList events;
    Event e{};
    // The list holds 256 events. The 257th is refused and the count stays, so what was stored
    // first is kept and the surplus is dropped.
    for (int k = 0; k < 256; ++k) {
        e.sampleOffset = k;
        ASSERT_EQ(events.addEvent(e), kResultOk);
    }
    EXPECT_EQ(events.addEvent(e), kResultFalse);
    EXPECT_EQ(events.getEventCount(), 256);
    EXPECT_EQ(events.getEvent(-1, e), kResultFalse);
    ASSERT_EQ(events.getEvent(255, e), kResultOk);
    EXPECT_EQ(e.sampleOffset, 255);
    EXPECT_EQ(events.queryInterface(iidIParameterChanges.data(), &face), kNoInterface);
}

namespace {

// A view's timer or descriptor handler that counts its calls and may run
// something inside its callback.
struct CountingHandler : ITimerHandler, IEventHandler {
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The handlers live on the stack of the test, so the counts are constant and do not reach
    // zero: no release by the loop can delete them.
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    void onTimer() override
    {
        // Counted before the inner function runs, so a callback that changes the registrations is
        // itself still counted.
        ++calls;
        if (inside)
            inside();
    }
    void onFDIsSet(FileDescriptor fd) override
    {
        ++calls;
        char byte = 0;
        // Takes exactly one byte, so one write makes the pipe readable for one call. The pipe is
        // blocking: a second handler called for the same byte would wait here for good.
        EXPECT_EQ(::read(fd, &byte, 1), 1);
        if (inside)
            inside();
    }
    int calls = 0;
    std::function<void()> inside;
};

}  // namespace

// The run loop our frame offers a view: a due timer is called once however
// late the pump, a timer registered again takes its new interval, and what
// is unregistered (from a callback too) is never called again.
TEST(VST3RunLoop, TimersAndDescriptorsAreCalledUntilTheyAreUnregistered)
{
    VST3RunLoop loop;
    CountingHandler timer, other;
    // A null handler and an interval of 0 are refused as invalid arguments, so neither takes a
    // place among the timers.
    EXPECT_EQ(loop.registerTimer(nullptr, 10), kInvalidArgument);
    EXPECT_EQ(loop.registerTimer(&timer, 0), kInvalidArgument);
    ASSERT_EQ(loop.registerTimer(&timer, 10), kResultTrue);
    // One step of the simulated clock. Times are passed to pump by hand, so the test waits for
    // nothing and gives the same result on a slow machine.
    struct Pump {
        uint64_t at;
        int calls;  // the timer's, in all
    };
    // With an interval of 10 the timer is called at 10. The pump at 35 is late for both 20 and 30
    // but makes one call, and the next is due 10 after that call, at 45, not at 40 on the old
    // grid. So 44 adds nothing and 45 adds the third.
    for (const Pump p : {Pump{5, 0}, Pump{10, 1}, Pump{35, 2}, Pump{44, 2}, Pump{45, 3}}) {
        loop.pump(p.at);
        EXPECT_EQ(timer.calls, p.calls) << "at " << p.at;
    }
    ASSERT_EQ(loop.registerTimer(&timer, 20), kResultTrue);  // from 45: due at 65
    // Registering the same handler again replaces its entry. Had the old interval of 10 lived on
    // beside the new one, the pump at 64 would have made a call for 55.
    EXPECT_EQ(loop.timerCount(), 1u);
    loop.pump(64);
    EXPECT_EQ(timer.calls, 3);
    loop.pump(65);
    EXPECT_EQ(timer.calls, 4);
    EXPECT_EQ(loop.unregisterTimer(&timer), kResultTrue);
    EXPECT_EQ(loop.timerCount(), 0u);
    loop.pump(100);
    EXPECT_EQ(timer.calls, 4) << "never called once unregistered";
    EXPECT_EQ(loop.unregisterTimer(&timer), kResultFalse) << "already gone";
    // Taken out from inside another timer's callback, before its own turn.
    ASSERT_EQ(loop.registerTimer(&other, 1), kResultTrue);
    ASSERT_EQ(loop.registerTimer(&timer, 1), kResultTrue);
    // Both timers are due at 200 and other was registered first, so its callback takes timer out
    // of the very list the pump is working through. The loop has to look again whether a handler
    // is still registered before it calls it; one that walked a stale copy would raise timer.calls
    // to 5.
    other.inside = [&] { EXPECT_EQ(loop.unregisterTimer(&timer), kResultTrue); };
    loop.pump(200);
    EXPECT_EQ(other.calls, 1);
    EXPECT_EQ(timer.calls, 4);
    EXPECT_EQ(loop.timerCount(), 1u);
    EXPECT_EQ(loop.unregisterTimer(&other), kResultTrue);

    // Descriptors: a readable pipe calls its handlers; one removed by an
    // earlier handler in the same pump is not called.
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    CountingHandler first, second;
    EXPECT_EQ(loop.registerEventHandler(&first, -1), kInvalidArgument);
    ASSERT_EQ(loop.registerEventHandler(&first, pipeEnds[0]), kResultTrue);
    // The repeated pair of handler and descriptor is accepted with success but kept once, while
    // two handlers may share one descriptor; hence a count of two after three calls.
    ASSERT_EQ(loop.registerEventHandler(&first, pipeEnds[0]), kResultTrue);
    ASSERT_EQ(loop.registerEventHandler(&second, pipeEnds[0]), kResultTrue);
    EXPECT_EQ(loop.handlerCount(), 2u) << "the same pair once";
    // With an empty pipe the pump has to return without waiting, since it runs in the thread that
    // goes on to write the byte.
    loop.pump(4000);
    EXPECT_EQ(first.calls + second.calls, 0) << "nothing to read";
    first.inside = [&] { EXPECT_EQ(loop.unregisterEventHandler(&second), kResultTrue); };
    // One byte for two handlers: first reads it and removes second in the same pump, before second
    // has its turn.
    ASSERT_EQ(::write(pipeEnds[1], "x", 1), 1);
    loop.pump(4001);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(loop.unregisterEventHandler(&second), kResultFalse);
    EXPECT_EQ(loop.unregisterEventHandler(&first), kResultTrue);
    // This byte is left unread, so the descriptor is readable during the next pump and the missing
    // call can only come from the handler being gone.
    ASSERT_EQ(::write(pipeEnds[1], "y", 1), 1);
    loop.pump(4002);
    EXPECT_EQ(first.calls, 1) << "never called once unregistered";
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(VST3HostObjects, ClassIdentifiersAndCacheLinesReadBackAsWritten)
{
    // The bytes run from 0xF0 to 0xFF and are negative where char is signed. Printed without first
    // being made unsigned they would come out with leading F digits.
    char cid[16];
    for (int k = 0; k < 16; ++k)
        cid[k] = static_cast<char>(0xF0 + k);
    const std::string text = classIdText(cid);
    // The digits follow the bytes in memory order; the first three groups are not swapped as they
    // would be in the text of a little-endian GUID.
    EXPECT_EQ(text, "{F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF}");
    char back[16];
    ASSERT_TRUE(parseClassIdText(text, back));
    EXPECT_EQ(std::memcmp(back, cid, 16), 0);
    // A failed parse also overwrites the output. A caller that ignores the result gets an all-zero
    // identifier and not the one left from an earlier call.
    EXPECT_FALSE(parseClassIdText("{F0F1}", back));
    EXPECT_EQ(std::count(back, back + 16, 0), 16) << "another length gives zeros";
    EXPECT_EQ(classIdHex(cid), "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");

    // A cache line and what must be read from it: whether it is accepted at all, then the two
    // flags, the channel variant and the channel counts.
    struct Case {
        const char* line;
        bool ok;
        int32_t instrument, simple;
        uint32_t variant;
        int32_t ins, outs;
    };
    // A line needs four ended fields: without the semicolon after the identifier it is refused.
    // What follows may be short and then counts as 0, as does the text x. The channel counts
    // matter only with variant 1, so 0;0;0;2;4; gives no channels. A 1 that ends its line without
    // a semicolon is read as variant 0, whereas 1;2 gives variant 1 with 2 inputs and 0 outputs.
    const Case cases[] = {
        {"/p.vst3;N;V;{ID};1;0;", true, 1, 0, 0, 0, 0},
        {"/p.vst3;N;V;{ID};0;1;1;2;4;", true, 0, 1, 1, 2, 4},
        {"/p.vst3;N;V;{ID};0;0;1;-1;-1;", true, 0, 0, 1, -1, -1},
        {"/p.vst3;N;V;{ID};0;0;0;2;4;", true, 0, 0, 0, 0, 0},
        {"/p.vst3;N;V;{ID};0;0;1;2", true, 0, 0, 1, 2, 0},  // fields 6 and 7 ended, the last one not
        {"/p.vst3;N;V;{ID};0;0;1", true, 0, 0, 0, 0, 0},
        {"/p.vst3;N;V;{ID};x", true, 0, 0, 0, 0, 0},
        {"/p.vst3;N;V;{ID}", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VST3CacheEntry e;
        ASSERT_EQ(parseVST3CacheLine(c.line, e), c.ok) << c.line;
        // Nothing is promised about the entry of a refused line, so its fields are not looked at.
        if (!c.ok)
            continue;
        EXPECT_EQ(e.bundlePath, "/p.vst3");
        EXPECT_EQ(e.classId, "{ID}");
        EXPECT_EQ(e.instrument, c.instrument) << c.line;
        EXPECT_EQ(e.simpleMode, c.simple) << c.line;
        EXPECT_EQ(e.channelVariant, c.variant) << c.line;
        EXPECT_EQ(e.inputs, c.ins) << c.line;
        EXPECT_EQ(e.outputs, c.outs) << c.line;
    }
    // The fields are given in the order in which they are written. All nine appear in the line,
    // zeros included, and the space in the path stands as it is, since the semicolon is the
    // separator.
    VST3CacheEntry e{"/a b.vst3", "Name", "Vendor", "{X}", 1, 1, 0, 0, 0};
    EXPECT_EQ(vst3CacheLine(e), "/a b.vst3;Name;Vendor;{X};1;1;0;0;0;");
}

TEST(VST3Factory, TypeListNamesInstrumentsVariantsAndTwinsAsTheUserSeesThem)
{
    const std::string home = freshHome("list");
    const std::string folder = home + "/Taviro/Modlet";
    fs::create_directories(folder);
    {
        // The enclosing block closes both streams, which writes their contents to disk before the
        // factory is built and reads them.
        std::ofstream cache(folder + "/vst3_x64.cache");
        cache << "/b/one.vst3;Synth;V;{A};1;0;\n"
              << "/b/one.vst3;Fx;V;{B};0;0;1;2;4;\n"
              << "/b/one.vst3;Fx;V;{C};0;0;1;-1;-1;\n"
              << "/b/two.vst3;Twin;V;{D};0;0;\n"
              << "/b/two.vst3;Twin;V;{E};0;0;\n"
              << "bad line\n";
        // The last line has one number after its path where the others have two; it is passed
        // over, so two files are known below.
        std::ofstream list(folder + "/vst3filelist_x64.cache");
        list << "/b/one.vst3:1:2\n/b/two.vst3:3:4\nshort:1\n";
    }
    VST3Factory factory;
    // The expectations below hold only if the factory looks for its files under the fresh home, so
    // the test is skipped where the user folder turns out to be another.
    if (factory.cachePath() != folder + "/vst3_x64.cache")
        GTEST_SKIP() << "the user folder is " << factory.cachePath();
    std::vector<ModletTypeInfo> types;
    factory.getList(types);
    // Keyed by type id because the ids, unlike the names, differ throughout. A variant adds its
    // channel counts to the name and as a last level of the path, with -1 shown as default; the
    // second plug-in called Twin gets _1 in both places.
    std::map<std::string, std::pair<std::string, std::string>> byId;
    for (const ModletTypeInfo& t : types)
        byId[t.typeId] = {t.displayName, t.categoryPath};
    // Five types from six lines: the bad line is dropped without spoiling the others.
    EXPECT_EQ(byId.size(), 5u);
    EXPECT_EQ(byId["{A}"], std::make_pair(std::string("Synth"), std::string("VST3 Instruments\tV\tSynth")));
    EXPECT_EQ(byId["{B}"], std::make_pair(std::string("Fx 2 ins 4 outs"), std::string("VST3\tV\tFx\t2 ins 4 outs")));
    EXPECT_EQ(byId["{C}"].first, "Fx default ins default outs");
    EXPECT_EQ(byId["{D}"], std::make_pair(std::string("Twin"), std::string("VST3\tV\tTwin")));
    EXPECT_EQ(byId["{E}"], std::make_pair(std::string("Twin_1"), std::string("VST3\tV\tTwin_1")));
    EXPECT_EQ(factory.fileList().size(), 2u);
    // Creating a type three times counts the names up.
    TestContext context;
    // The number belongs to the type and not to the living modules: each one is destroyed at the
    // end of its round and the next still gets a higher number, Synth_0, Synth_1, Synth_2. The
    // name reaches the context as one event, sent while the module is created.
    for (int k = 0; k < 3; ++k) {
        context.clearEvents();
        std::unique_ptr<Modlet> m(factory.create(&context, "{A}"));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(context.countEvents(ModletEvent::displayNameChanged), 1u);
        EXPECT_EQ(std::string(context.events().back().payload.text), "Synth_" + std::to_string(k));
    }
    EXPECT_EQ(factory.create(nullptr, "{unknown}"), nullptr);
    // Only one of the two files: neither is read.
    fs::remove(folder + "/vst3filelist_x64.cache");
    // A new factory is needed, as the first one already holds its entries. The class cache is
    // still on disk and is ignored, because without the file list it cannot be told which bundles
    // it was made from.
    VST3Factory half;
    std::vector<ModletTypeInfo> none;
    half.getList(none);
    EXPECT_TRUE(none.empty());
}

// ---- scanning ----

TEST(VST3Scan, EveryInstalledBundleIsListedAndHostileOnesAreBlacklistedNotFatal)
{
    const std::string home = freshHome("scan");
    std::set<std::string> installed;
    // With an error code a missing folder leaves the set empty and does not throw, so the
    // assertion after the loop can say what is missing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/vst3", ec))
        if (entry.path().extension() == ".vst3")
            installed.insert(entry.path().string());
    ASSERT_FALSE(installed.empty()) << "zam-plugins installs VST 3 bundles in /usr/lib/vst3";
    // Override and timeout are static and apply to every factory built later, the one that plays
    // the restart included. The override is emptied again at the end so that later tests see the
    // normal folders.
    VST3Factory::setFolderOverride({"/usr/lib/vst3", MODLET_HOSTILE_DIR});
    // Sets how long a probe may take, and with it what the hanging bundle costs this test; past
    // that time the bundle is given up and listed as hung.
    VST3Factory::setProbeTimeout(std::chrono::milliseconds(8000));
    std::vector<std::string> lines;
    std::map<std::string, std::string> blacklist;
    {
        VST3Factory factory;
        EXPECT_TRUE(factory.internalUpdate());
        for (const auto& [path, e] : factory.entries())
            lines.push_back(vst3CacheLine(e));
        // Copied out together with the lines above because this factory ends with the block; the
        // restarted one is compared with both.
        blacklist = factory.blacklist();
        std::set<std::string> listed;
        for (const auto& [path, e] : factory.entries())
            listed.insert(path);
        for (const std::string& b : installed) {
            EXPECT_TRUE(listed.count(b)) << b << " lists no audio-processor class";
            EXPECT_FALSE(blacklist.count(b)) << b << ": " << (blacklist.count(b) ? blacklist.at(b) : "");
        }
        // Ours: crash, hang and throw are blacklisted with their reason; a
        // refused entry and a null factory give no classes, nothing else.
        ASSERT_TRUE(blacklist.count(hostile("crash")));
        EXPECT_NE(blacklist.at(hostile("crash")).find("crashed"), std::string::npos);
        ASSERT_TRUE(blacklist.count(hostile("hang")));
        EXPECT_NE(blacklist.at(hostile("hang")).find("hung"), std::string::npos);
        ASSERT_TRUE(blacklist.count(hostile("throw")));
        EXPECT_NE(blacklist.at(hostile("throw")).find("caused an error while loading"), std::string::npos);
        for (const char* way : {"null_factory", "refuse"}) {
            EXPECT_FALSE(blacklist.count(hostile(way))) << way;
            EXPECT_FALSE(listed.count(hostile(way))) << way;
            // Being remembered is what spares these bundles another probe: they have neither
            // entries nor a blacklist line that would show they were already looked at.
            EXPECT_TRUE(factory.fileList().count(hostile(way))) << way << " is remembered as met";
        }
        // The lying bundle lists its three classes; the vendor is cut at
        // its field.
        auto range = factory.entries().equal_range(hostile("lies"));
        // Entries are kept by bundle path with several to one key, so a bundle with three classes
        // is a range of three.
        ASSERT_EQ(std::distance(range.first, range.second), 3);
        EXPECT_EQ(range.first->second.vendor, std::string(64, 'V'));
        EXPECT_NE(factory.lastSummary().find("These VST3 problems were encountered"), std::string::npos);
    }
    // A restart reads the same cache and probes nothing again.
    VST3Factory restarted;
    std::vector<std::string> again;
    for (const auto& [path, e] : restarted.entries())
        again.push_back(vst3CacheLine(e));
    // Compares whole lines in order, so an entry that lost a field on its way through the file, or
    // changed its place, would show.
    EXPECT_EQ(again, lines);
    EXPECT_EQ(restarted.blacklist(), blacklist);
    // False means that nothing had to be scanned. This covers the blacklisted bundles too: they
    // are not tried again at each start.
    EXPECT_FALSE(restarted.internalUpdate());
    std::vector<ModletTypeInfo> types;
    restarted.getList(types);
    // A search from the end that may start at position 0 only is a test for the beginning of the
    // text. It also shows that none of the scanned classes is filed as an instrument, as those
    // begin with VST3 Instruments.
    for (const ModletTypeInfo& t : types)
        EXPECT_EQ(t.categoryPath.rfind("VST3\t", 0), 0u) << t.categoryPath;
    VST3Factory::setFolderOverride({});
}

TEST(VST3Scan, AnUpdateScansNewAndChangedBundlesAndForgetsVanishedOnes)
{
    const std::string home = freshHome("update");
    const std::string folder = home + "/plugins";
    fs::create_directories(folder);
    // Works on a copy, because the test changes the folder's time and deletes it, while other
    // tests use the original bundle.
    fs::copy(hostile("lies"), folder + "/Lies.vst3", fs::copy_options::recursive);
    // The library inside a bundle is looked up by the name of the bundle, so Lies.vst3 must
    // contain Lies.so; with the old file name the copy would list no classes.
    fs::rename(folder + "/Lies.vst3/Contents/x86_64-linux/Hostile_lies.so", folder + "/Lies.vst3/Contents/x86_64-linux/Lies.so");
    VST3Factory::setFolderOverride({folder});
    VST3Factory factory;
    EXPECT_TRUE(factory.internalUpdate());
    EXPECT_EQ(factory.entries().count(folder + "/Lies.vst3"), 3u);
    EXPECT_FALSE(factory.internalUpdate()) << "nothing new, changed or vanished";
    // A changed folder time: its classes go and come back from a new scan.
    const auto later = fs::last_write_time(folder + "/Lies.vst3") + std::chrono::seconds(5);
    // The time is set five seconds ahead and not just to now, so that it differs from the recorded
    // one even if times are kept in whole seconds and copy and scan fell into the same one.
    fs::last_write_time(folder + "/Lies.vst3", later);
    EXPECT_TRUE(factory.internalUpdate());
    // Three and not six: the old classes of a changed bundle leave before the new ones are added.
    EXPECT_EQ(factory.entries().count(folder + "/Lies.vst3"), 3u);
    fs::remove_all(folder + "/Lies.vst3");
    EXPECT_TRUE(factory.internalUpdate());
    EXPECT_TRUE(factory.entries().empty());
    // The path must leave the file list as well. If it stayed, the same bundle put back later with
    // its old time would be taken for known and not be scanned.
    EXPECT_TRUE(factory.fileList().empty());
    std::vector<ModletTypeInfo> types;
    factory.getList(types);
    EXPECT_TRUE(types.empty());
    VST3Factory::setFolderOverride({});
}

// ---- the module ----

namespace {

// The module keeps a raw pointer to the context. Members are destroyed in reverse order, so the
// module, declared after the context, goes first. Both are on the heap, so their addresses hold
// when the struct is moved.
struct Loaded {
    std::unique_ptr<TestContext> context;
    std::unique_ptr<ModletVST3> module;
    bool ok = false;
};

// Sets the context before init, as init may already report through it. On failure the module is
// still returned, so that a caller can check the state it was left in; ok carries the answer of
// init.
Loaded loadModule(const VST3CacheEntry& e)
{
    Loaded l;
    l.context = std::make_unique<TestContext>(44100, 256);
    l.module = std::make_unique<ModletVST3>(e.classId, e.name, e.vendor, e.bundlePath);
    l.module->setContext(l.context.get());
    l.ok = l.module->init(l.context.get(), l.context->dsp.get());
    return l;
}

// The module id of the plug-in's first parameter a user may move.
int32_t writableParameter(ModletVST3& m)
{
    // Without a controller the count is 0 and the function ends at the value for nothing found.
    const int32_t count = m.controller() ? m.controller()->getParameterCount() : 0;
    for (int32_t k = 0; k < count; ++k) {
        ParameterInfo info{};
        if (m.controller()->getParameterInfo(k, info) != kResultOk)
            continue;
        const int32_t wanted = ParameterInfo::kCanAutomate;
        // One of these flags is enough to pass a parameter over: the test wants a value that it
        // can set and read back, not a meter, a program switch or something kept from the user.
        const int32_t unwanted = ParameterInfo::kIsReadOnly | ParameterInfo::kIsProgramChange | ParameterInfo::kIsHidden;
        int32_t id = 0;
        if ((info.flags & wanted) && !(info.flags & unwanted) && m.moduleIdOf(info.id, id))
            return id;
    }
    // Means that nothing was found. The caller hands it to getParameter like a real id and relies
    // on getting null for it.
    return -100;
}

// Runs a full scan in its own home and copies the entries out, because the factory that owns them
// ends with the inner block. The folder override is taken back before returning, so callers need
// not care about it.
std::vector<VST3CacheEntry> installedClasses(const std::string& homeName)
{
    freshHome(homeName);
    VST3Factory::setFolderOverride({"/usr/lib/vst3"});
    std::vector<VST3CacheEntry> out;
    {
        VST3Factory factory;
        factory.internalUpdate();
        for (const auto& [path, e] : factory.entries())
            out.push_back(e);
    }
    VST3Factory::setFolderOverride({});
    return out;
}

}  // namespace

TEST(ModletVST3, HostileClassesFailCleanlyAndReleaseWhatTheyWereGiven)
{
    freshHome("hostile");
    // The test opens the library itself to reach its counter. The loader maps a library once per
    // process, so the objects made through the module are counted in the same variable that is
    // read here.
    void* lib = dlopen(VST3DLLCache::libraryOf(hostile("lies")).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto alive = reinterpret_cast<int (*)()>(dlsym(lib, "hostileObjectsAlive"));
    ASSERT_NE(alive, nullptr);
    struct Case {
        const char* way;
        char byte;  // the class identifier's bytes
        const char* why;
    };
    // The first three take different classes of one bundle, whose identifiers are one byte
    // repeated sixteen times. In the last three, loading ends before a class is asked for, so the
    // identifier plays no part.
    const Case cases[] = {
        {"lies", 0x40, "success without an object"},
        {"lies", 0x41, "claims a processor face it does not hand out"},
        {"lies", 0x42, "fails to initialise"},
        {"null_factory", 0x40, "no factory"},
        {"refuse", 0x40, "its entry refuses"},
        {"missing", 0x40, "no such bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        char cid[16];
        std::memset(cid, c.byte, 16);
        const VST3CacheEntry e{hostile(c.way), "Hostile", "Us", classIdText(cid), 0, 0, 0, 0, 0};
        // The count is compared over the life of the module. One reference may remain, but the
        // count must not grow from case to case, which the three cases on the same bundle would
        // show.
        const int before = VST3DLLCache::instance().referenceCount(e.bundlePath);
        {
            Loaded l = loadModule(e);
            EXPECT_FALSE(l.ok);
            EXPECT_FALSE(l.module->isEnabled());
            EXPECT_EQ(l.module->component(), nullptr);
            EXPECT_EQ(l.module->audioProcessor(), nullptr);
            // Asked while the module still exists: a failed init has to give the objects back
            // itself and not leave it to the destructor.
            EXPECT_EQ(alive(), 0) << "every object the class handed out is released";
            l.module->process();  // a module without plug-in processes nothing
        }
        EXPECT_LE(VST3DLLCache::instance().referenceCount(e.bundlePath), std::max(before, 1));
    }
    dlclose(lib);
}

TEST(ModletVST3, EveryInstalledClassLoadsWithParametersStateAndPresetFiles)
{
    const std::vector<VST3CacheEntry> classes = installedClasses("module");
    ASSERT_FALSE(classes.empty());
    for (const VST3CacheEntry& e : classes) {
        SCOPED_TRACE(e.name);
#if defined(__SANITIZE_ADDRESS__)
        // What is allocated until the end of this round is left out of the leak report, since
        // installed plug-ins may keep memory that we cannot free. The leak check therefore says
        // nothing about our own code in this loop either.
        __lsan::ScopedDisabler theirLeaks;
#endif
        Loaded l = loadModule(e);
        ASSERT_TRUE(l.ok);
        ModletVST3& m = *l.module;
        ASSERT_NE(m.controller(), nullptr);
        EXPECT_GT(m.portCounts().sampleOut, 0u);
        const int32_t count = m.controller()->getParameterCount();
        std::vector<Parameter*> all;
        m.getParameters(all);
        int32_t plugin = 0;
        for (Parameter* p : all)
            if (p->getId() >= 0)
                ++plugin;
        EXPECT_EQ(plugin, count) << "every controller parameter is a module parameter";
        // A parameter moved by the module reaches the controller at idle.
        // (A plug-in with no parameter a user may move has nothing to follow.)
        Parameter* first = m.getParameter(writableParameter(m));
        // before is the value found at load, wanted the value moved to and saved, restored the
        // value read back.
        double before = 0.0, wanted = 0.0, restored = 0.0;
        // Three steps as in the running program: the value is stored, the module is told of it,
        // and the idle call passes it on to the controller. Without the last one the controller
        // would keep its old value.
        auto setTo = [&](double v) {
            if (!first)
                return;
            first->setValue(v);
            m.parameterChanged(first->getId(), first);
            m.onGuiIdle(10.0);
        };
        // Starts from the wanted value, so a plug-in without a movable parameter passes the
        // comparisons below and is still tested for everything else.
        auto valueNow = [&]() {
            restored = wanted;
            if (first)
                first->getValue(restored);
            return restored;
        };
        if (first) {
            const ParamID id = m.pluginIdOf(first->getId());
            before = m.controller()->getParamNormalized(id);
            // Picks the end farther away: 0.2 goes to 1.0, 0.7 goes to 0.0. The two values are
            // thus at least 0.5 apart, and a restore that did nothing could not pass the tolerance
            // of 0.06.
            wanted = before < 0.5 ? 1.0 : 0.0;  // the ends: stepped parameters snap
            setTo(wanted);
            EXPECT_NEAR(m.controller()->getParamNormalized(id), wanted, 0.06);
        }
        // Processing a few blocks gives finite output.
        m.start();
        // Eight blocks of 256 samples. The advance at the end of the round starts a new block, so
        // that the next pull makes the plug-in process again.
        for (int b = 0; b < 8; ++b) {
            const float* out = l.context->pullSample(&m, 0);
            ASSERT_NE(out, nullptr);
            for (int k = 0; k < 256; ++k)
                ASSERT_TRUE(std::isfinite(out[k]));
            l.context->advance();
        }
        m.stop();
        // The state goes into custom data and comes back.
        m.preSave();
        ASSERT_TRUE(m.hasCustomData("VST3ComponentState"));
        // When one object is both component and controller, the key must be missing, as its state
        // is already saved. With a separate controller the state may be missing too, if the
        // plug-in gave none, but then its size key has to be missing with it.
        EXPECT_EQ(m.hasCustomData("VST3ControllerState"), !m.controllerIsComponent() && m.hasCustomData("VST3ControllerStateSize"));
        // Moves the value away from what was saved, so that finding it again proves that the load
        // did it.
        setTo(before);
        m.postLoad();
        EXPECT_NEAR(valueNow(), wanted, 0.06) << "the saved value comes back through the plug-in's state";
        // Loading uses up the saved entries, so a later save does not carry old state along.
        EXPECT_TRUE(m.getCustomDataKeys().empty());
        // A preset file written now is a new choice and loads back.
        m.savePreset("Warm Pad");
        std::string folder;
        m.presetsFolder(0, folder, false);
        const std::string file = folder + "/Warm Pad.vstpreset";
        ASSERT_TRUE(fs::exists(file));
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The smallest possible file: a header of 48 bytes (4 for the mark, 4 for the version, 32
        // for the class id, 8 for the list position), then 8 for the start of the chunk list and
        // 20 for one entry.
        ASSERT_GE(bytes.size(), 48u + 8u + 20u);
        EXPECT_EQ(bytes.substr(0, 4), "VST3");
        int64_t listAt = 0;
        // The position follows the class id, at 8 + 32 = 40. It is copied out because the bytes of
        // a string need not be aligned for a 64-bit read.
        std::memcpy(&listAt, bytes.data() + 40, 8);
        ASSERT_LT(static_cast<size_t>(listAt) + 8, bytes.size());
        EXPECT_EQ(bytes.substr(static_cast<size_t>(listAt), 4), "List");
        char cid[16];
        parseClassIdText(e.classId, cid);
        EXPECT_EQ(bytes.substr(8, 32), classIdHex(cid));
        Parameter* preset = m.getParameter(ModletParameterId::presetNumber);
        ASSERT_NE(preset, nullptr);
        ASSERT_FALSE(preset->getChoices().empty());
        EXPECT_EQ(preset->getChoices().back(), "Warm Pad");
        // Choosing it from any thread only asks the GUI thread to load it.
        l.context->clearEvents();
        // The value of a choice is its index, and the new preset stands last.
        preset->setValue(static_cast<double>(preset->getChoices().size() - 1));
        m.parameterChanged(ModletParameterId::presetNumber, preset);
        ASSERT_EQ(l.context->countEvents(ModletEvent::moduleCommand), 1u);
        EXPECT_STREQ(l.context->events().back().payload.two.text, "VST3_LoadPreset");
        EXPECT_EQ(std::string(l.context->events().back().payload.two.text2), file);
        setTo(before);
        // The command is run by hand here, in place of the GUI thread that would act on the event.
        // The value was moved away just before, so the file has to bring it back.
        EXPECT_TRUE(m.executeCommand("VST3_LoadPresetFromMenu", file));
        EXPECT_NEAR(valueNow(), wanted, 0.06) << "the preset file brings the value back";
        // The command must begin with the known name; one that merely contains it is refused.
        EXPECT_FALSE(m.executeCommand("xVST3_LoadPreset", file));
        fs::remove(file);
    }
}

namespace {

// Ports have one running index per direction, 0 for inputs and 1 for outputs, while the tests
// think in the first audio or the second MIDI port. This turns the one into the other and gives -1
// if there is no such port.
int channelIndex(Modlet& m, int direction, ChannelKind kind, uint32_t kindIndex)
{
    for (const ChannelInfo& c : m.getChannels(direction))
        if (c.kind == kind && c.kindIndex == kindIndex)
            return static_cast<int>(c.index);
    return -1;
}

MIDIEvent midi(uint8_t status, uint8_t d1, uint8_t d2, int32_t offset)
{
    MIDIEvent e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.sampleOffset = offset;
    return e;
}

}  // namespace

TEST(ModletVST3, ASeparateControllersOwnStateIsSavedAndGivenBackToAFreshInstance)
{
    freshHome("split");
    void* lib = dlopen(VST3DLLCache::libraryOf(MODLET_TEST_VST3_BUNDLE).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    // The plug-in notes what it is given in one record inside its library, shared by its
    // instances. The pointer stays good as long as the library is mapped, which the handle above
    // ensures.
    auto* probe = reinterpret_cast<TestPluginProbe* (*)()>(dlsym(lib, "testPluginProbe"))();
    char cid[16];
    // This class has a controller of its own; the class with the identifier 0x5A, used further
    // down, is both in one object.
    std::memset(cid, 0x5B, 16);
    TestContext context(44100, 256);
    auto load = [&](const char* name) {
        auto m = std::make_unique<ModletVST3>(classIdText(cid), "Split Probe", "Modlet Tests", MODLET_TEST_VST3_BUNDLE);
        m->setUniqueName(name);
        m->setContext(&context);
        EXPECT_TRUE(m->init(&context, context.dsp.get()));
        return m;
    };
    auto saved = load("Split_0");
    ASSERT_NE(saved->controller(), nullptr);
    EXPECT_FALSE(saved->controllerIsComponent());
    EXPECT_GE(probe->componentStatesToController, 1) << "the controller learns the component's state at load";
    EXPECT_DOUBLE_EQ(probe->controllerGainFromComponent, 0.5);

    // "Zoom" exists only in the controller: moved from our side, it must
    // travel in the controller's own state.
    int32_t zoom = -1;
    // Saved values and edits use the plug-in's id 11, getParameter wants the module's id, so the
    // number is translated first.
    ASSERT_TRUE(saved->moduleIdOf(11, zoom));
    Parameter* p = saved->getParameter(zoom);
    ASSERT_NE(p, nullptr);
    p->setValue(0.75);
    saved->parameterChanged(zoom, p);
    saved->onGuiIdle(10.0);
    ASSERT_DOUBLE_EQ(saved->controller()->getParamNormalized(11), 0.75);
    // The record counts over all instances and tests, so only the difference across the save means
    // something.
    const int readsBefore = probe->controllerStateReads;
    saved->preSave();
    EXPECT_GT(probe->controllerStateReads, readsBefore) << "the controller was asked for its state";
    ASSERT_TRUE(saved->hasCustomData("VST3ComponentState"));
    ASSERT_TRUE(saved->hasCustomData("VST3ControllerState"));

    // A fresh instance given what was saved, as a loaded layout gives it.
    auto fresh = load("Split_1");
    // Copies every saved entry, sizes and sums included, since a state without its matching sum is
    // not sent to the plug-in.
    for (const std::string& key : saved->getCustomDataKeys())
        fresh->setCustomData(key, saved->getCustomData(key));
    // Set to a value no normalised parameter can have, so that 0.75 must come from the load of the
    // fresh instance.
    probe->controllerZoomRestored = -1.0;
    fresh->postLoad();
    EXPECT_DOUBLE_EQ(probe->controllerZoomRestored, 0.75);
    EXPECT_DOUBLE_EQ(fresh->controller()->getParamNormalized(11), 0.75);
    double shown = 0.0;
    ASSERT_NE(fresh->getParameter(zoom), nullptr);
    fresh->getParameter(zoom)->getValue(shown);
    EXPECT_NEAR(shown, 0.75, 1e-9) << "the module's parameter follows the restored controller";
    // Both modules go before the library is closed: their destructors still call into the
    // plug-in's code.
    fresh.reset();
    saved.reset();
    dlclose(lib);
}

TEST(ModletVST3, OurPluginShowsBusesUnitsProgramsMappingAndEveryBlockTranslation)
{
    freshHome("probe");
    void* lib = dlopen(VST3DLLCache::libraryOf(MODLET_TEST_VST3_BUNDLE).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto* probe = reinterpret_cast<TestPluginProbe* (*)()>(dlsym(lib, "testPluginProbe"))();
    auto handlerOf = reinterpret_cast<IComponentHandler* (*)()>(dlsym(lib, "testPluginHandler"));
    // Earlier tests in the same process may have used this class, so the terminations are counted
    // from here.
    const int terminationsBefore = probe->terminations;
    char cid[16];
    std::memset(cid, 0x5A, 16);
    {
        TestContext context(44100, 256);
        ModletVST3 m(classIdText(cid), "Probe", "Modlet Tests", MODLET_TEST_VST3_BUNDLE);
        m.setUniqueName("Probe_0");
        m.setContext(&context);
        ASSERT_TRUE(m.init(&context, context.dsp.get()));
        EXPECT_TRUE(m.controllerIsComponent());

        // Ports: 2 main + 1 aux inputs (the aux one inactive by default), two
        // outputs and the latency output after them; one MIDI port per event
        // bus whatever its channels.
        EXPECT_EQ(m.portCounts().sampleIn, 3u);
        EXPECT_EQ(m.portCounts().sampleOut, 3u);
        EXPECT_EQ(m.portCounts().midiIn, 2u);
        EXPECT_EQ(m.portCounts().midiOut, 1u);
        EXPECT_EQ(m.latency(), 64u);
        // The third sample output, index 2, comes after the plug-in's own two.
        const int latencyPort = channelIndex(m, 1, ChannelKind::sample, 2);
        ASSERT_GE(latencyPort, 0);
        EXPECT_EQ(m.getChannels(1)[static_cast<size_t>(latencyPort)].name, "Latency in samples");

        // Parameters: unit path, step, the large id moved above the small ones.
        ASSERT_NE(m.getParameter(0), nullptr);
        EXPECT_EQ(m.getParameter(0)->getName(), "Osc - Filter - Gain");
        int32_t bigModule = -1;
        ASSERT_TRUE(m.moduleIdOf(0x80000005u, bigModule));
        // Read as a signed 32-bit number, 0x80000005 would be negative and fall among the ids of
        // the built-in parameters. It gets 10 in its place, and pluginIdOf has to lead back to the
        // original.
        EXPECT_EQ(bigModule, 10) << "above every small id, never negative";
        EXPECT_EQ(m.pluginIdOf(bigModule), 0x80000005u);
        ASSERT_NE(m.getParameter(bigModule), nullptr);
        EXPECT_EQ(m.getParameter(bigModule)->getName(), "Big");
        ASSERT_NE(m.getParameter(9), nullptr);
        EXPECT_TRUE(m.getParameter(9)->isPublished()) << "read-only but automatable stays a parameter";

        // MIDI mapping and programs.
        EXPECT_EQ(m.ccToParam().at(ModletVST3::ccKey(0, 0, 7)), 0u);
        EXPECT_EQ(m.ccToParam().at(ModletVST3::ccKey(0, 2, 20)), 4242u);
        Parameter* preset = m.getParameter(ModletParameterId::presetNumber);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->getChoices(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_TRUE(preset->isPublished());

        // One block: audio in, a mapped controller, notes on both inputs
        // (velocity 0 is a note off), pitch bend on the second input.
        ConstantSource level(0.5f);
        level.setUniqueName("Level");
        MIDISource notes, more;
        notes.setUniqueName("Notes");
        more.setUniqueName("More");
        notes.once = more.once = true;
        level.init(&context, context.getDSPInfo());
        notes.init(&context, context.getDSPInfo());
        more.init(&context, context.getDSPInfo());
        // Given out of order on purpose, with offsets 10, 3 and 4. Controller 7 at full value is
        // mapped to parameter 0 and becomes the point 127 / 127 = 1.0 at offset 3. Controller 99
        // on the fourth channel is mapped to nothing.
        notes.script = {midi(0x90, 60, 100, 10), midi(0xB0, 7, 127, 3), midi(0xB3, 99, 1, 4)};
        more.script = {midi(0x90, 62, 0, 5), midi(0xE0, 0, 64, 7)};
        // Feeds the two main inputs and leaves the auxiliary one without a connection, which must
        // not disturb the block.
        for (uint32_t c = 0; c < 2; ++c)
            m.addConnection(&level, {level.uniqueName(), 0, m.uniqueName(),
                                     static_cast<uint32_t>(channelIndex(m, 0, ChannelKind::sample, c))});
        m.addConnection(&notes, {notes.uniqueName(), 0, m.uniqueName(),
                                 static_cast<uint32_t>(channelIndex(m, 0, ChannelKind::midi, 0))});
        m.addConnection(&more, {more.uniqueName(), 0, m.uniqueName(),
                                static_cast<uint32_t>(channelIndex(m, 0, ChannelKind::midi, 1))});
        m.start();
        // This pull makes the module process the block; the later pulls of the latency and MIDI
        // ports read results of the same block, as no advance lies between them.
        const float* out = context.pullSample(&m, static_cast<uint32_t>(channelIndex(m, 1, ChannelKind::sample, 0)));
        ASSERT_NE(out, nullptr);
        EXPECT_FLOAT_EQ(out[100], 1.0f) << "0.5 times the gain the controller set (1.0, doubled)";
        EXPECT_DOUBLE_EQ(probe->lastGainPoint, 1.0);
        EXPECT_EQ(probe->lastGainOffset, 3);
        // The pitch bend bytes 0 and 64 give 64 * 128 + 0 = 8192 of 16383, just above one half,
        // about 0.50003.
        EXPECT_NEAR(probe->lastBigPoint, 64.0 * 128.0 / 16383.0, 1e-12);
        EXPECT_EQ(probe->lastEventCount, 2) << "the unmapped controller is dropped";
        EXPECT_EQ(probe->lastEvent.type, Event::kNoteOnEvent) << "sorted by offset: the note on comes last";
        EXPECT_EQ(probe->lastEvent.busIndex, 0);
        EXPECT_EQ(probe->lastEvent.noteOn.pitch, 60);
        EXPECT_FLOAT_EQ(probe->lastEvent.noteOn.velocity, 100.0f / 127.0f);
        EXPECT_EQ(probe->lastContextState, 0x2500u);
        EXPECT_DOUBLE_EQ(probe->lastTempo, 120.0);
        const float* latency = context.pullSample(&m, static_cast<uint32_t>(latencyPort));
        EXPECT_TRUE(std::all_of(latency, latency + 256, [](float v) { return v == 64.0f; }));
        const std::vector<MIDIEvent> echoed =
            context.pullMIDI(&m, static_cast<uint32_t>(channelIndex(m, 1, ChannelKind::midi, 0)));
        // The plug-in sends both notes back 12 higher: 62 becomes 74 and 60 becomes 72. The note
        // with velocity 0 comes back as a true note off, 0x80, and the velocity 100 survives the
        // way through 100 / 127 and back.
        ASSERT_EQ(echoed.size(), 2u);
        EXPECT_EQ(echoed[0].status, 0x80);
        EXPECT_EQ(echoed[0].data1, 74);
        EXPECT_EQ(echoed[0].sampleOffset, 5);
        EXPECT_EQ(echoed[1].status, 0x90);
        EXPECT_EQ(echoed[1].data1, 72);
        EXPECT_EQ(echoed[1].data2, 100);

        // The processor's output value reaches the module and the controller
        // at idle (the later of two points).
        m.onGuiIdle(10.0);
        double meter = 0.0;
        m.getParameter(9)->getValue(meter);
        EXPECT_DOUBLE_EQ(meter, 0.75);

        // An edit in the plug-in's editor moves the module's parameter and
        // reaches the processor at offset 0 of the next block.
        IComponentHandler* handler = handlerOf();
        ASSERT_NE(handler, nullptr);
        // The module's parameter follows within the call, with no idle in between; the processor
        // gets the value with the next block.
        EXPECT_EQ(handler->performEdit(0, 0.2), kResultOk);
        double gain = 0.0;
        m.getParameter(0)->getValue(gain);
        EXPECT_DOUBLE_EQ(gain, 0.2);
        // Program 2 of the list: 2 / 7 on the program-change parameter.
        preset->setValue(2.0);
        m.parameterChanged(ModletParameterId::presetNumber, preset);
        // Without this step the pull would find the block already processed, and the two waiting
        // changes would not reach the plug-in.
        context.advance();
        context.pullSample(&m, 0);
        EXPECT_DOUBLE_EQ(probe->lastGainPoint, 0.2);
        EXPECT_EQ(probe->lastGainOffset, 0);
        EXPECT_DOUBLE_EQ(probe->lastProgramPoint, 2.0 / 7.0);

        void* face = nullptr;
        EXPECT_EQ(handler->queryInterface(iidFUnknown.data(), &face), kResultOk);
        EXPECT_EQ(face, handler);
        // The pointer still holds the handler from the query above, so the null shows that a
        // refused query clears it.
        EXPECT_EQ(handler->queryInterface(iidIUnitHandler2.data(), &face), kResultFalse);
        EXPECT_EQ(face, nullptr);
        EXPECT_EQ(handler->restartComponent(0x100), kResultOk);
        // Sent while the module is running. Names and values are read again, and the full name
        // with its unit path must come out as before.
        EXPECT_EQ(handler->restartComponent(kLatencyChanged | kParamTitlesChanged | kParamValuesChanged), kResultOk);
        EXPECT_EQ(m.getParameter(0)->getName(), "Osc - Filter - Gain");
        m.stop();

        // One object: only the component's three keys; a damaged sum keeps
        // the state from the plug-in and the keys are gone afterwards.
        m.preSave();
        EXPECT_TRUE(m.hasCustomData("VST3ComponentState"));
        EXPECT_FALSE(m.hasCustomData("VST3ControllerState"));
        // Replaces the saved sum so that it no longer fits the state. The load must then leave the
        // plug-in as it is and still remove the entries.
        m.setCustomData("VST3ComponentStateCheckSum", "1");
        // As the plug-in's editor does: its controller first, then the host.
        auto edit = [&](double v) {
            // The controller is set as well because the host's handler alone would change the
            // module's side, and the two would then disagree about the value.
            m.controller()->setParamNormalized(0, v);
            handler->performEdit(0, v);
        };
        edit(0.9);
        m.postLoad();
        m.getParameter(0)->getValue(gain);
        EXPECT_DOUBLE_EQ(gain, 0.9) << "a state with a wrong sum is not sent";
        EXPECT_TRUE(m.getCustomDataKeys().empty());
        // Saves at 0.9, moves to 0.1 and loads: with the sum intact the 0.9 returns, so the
        // refusal above was due to the sum.
        m.preSave();
        edit(0.1);
        m.postLoad();
        m.getParameter(0)->getValue(gain);
        EXPECT_DOUBLE_EQ(gain, 0.9) << "a good state comes back";
    }
    // Component and controller are the same object here, so the module must not terminate it once
    // for each role. Asked after the block, when the module is gone.
    EXPECT_EQ(probe->terminations - terminationsBefore, 1) << "one object is terminated once";
    EXPECT_EQ(probe->alive, 0);
    dlclose(lib);
}

namespace {

// Our plug-in as a module, with the handler it was given.
struct OurPlugin {
    void* lib = nullptr;
    IComponentHandler* handler = nullptr;
    std::unique_ptr<TestContext> context;
    std::unique_ptr<ModletVST3> module;

    // The handler is fetched after init, as the plug-in gets it during that call. It stays null if
    // the library or the module did not load, and the module may then be disabled, so tests check
    // one of the two first.
    OurPlugin()
    {
        lib = dlopen(VST3DLLCache::libraryOf(MODLET_TEST_VST3_BUNDLE).c_str(), RTLD_NOW | RTLD_LOCAL);
        char cid[16];
        std::memset(cid, 0x5A, 16);
        context = std::make_unique<TestContext>(44100, 256);
        module = std::make_unique<ModletVST3>(classIdText(cid), "Probe", "Modlet Tests", MODLET_TEST_VST3_BUNDLE);
        module->setUniqueName("Probe_0");
        module->setContext(context.get());
        if (lib && module->init(context.get(), context->dsp.get()))
            handler = reinterpret_cast<IComponentHandler* (*)()>(dlsym(lib, "testPluginHandler"))();
    }
    ~OurPlugin()
    {
        // Released by hand, because the members would be destroyed only after this body, when the
        // library is already closed.
        module.reset();
        if (lib)
            dlclose(lib);
    }
};

// Stands in for the editor window and notes, in order, which parameters it is asked to refresh.
struct RecordingFrame : VST3FrameLink {
    std::vector<int> ids;
    void queueParameterUpdate(int id) override { ids.push_back(id); }
};

struct RecordingLearner : VST3LearnListener {
    std::vector<Parameter*> touched;
    ModletVST3* endsLearning = nullptr;  // as a frame does once it learned
    void parameterTouched(Parameter* p) override
    {
        // Noted before learning is ended, so the call that ends it is still recorded.
        touched.push_back(p);
        if (endsLearning)
            endsLearning->setLearnListener(nullptr);
    }
};

}  // namespace

TEST(ModletVST3, EditsInThePluginsEditorReachTheLearnListenerWhileOneIsSet)
{
    freshHome("learn");
    OurPlugin o;
    ASSERT_NE(o.handler, nullptr);
    ModletVST3& m = *o.module;
    RecordingLearner learner;
    m.setLearnListener(&learner);
    EXPECT_EQ(o.handler->performEdit(0, 0.3), kResultOk);
    EXPECT_EQ(o.handler->performEdit(0x80000005u, 0.5), kResultOk);
    // The plug-in is told ok even for an id without a parameter, but the listener hears nothing,
    // as there is no parameter to hand to it.
    EXPECT_EQ(o.handler->performEdit(777, 0.5), kResultOk) << "an id the module does not know";
    int32_t big = -1;
    ASSERT_TRUE(m.moduleIdOf(0x80000005u, big));
    // The listener gets the module's own parameters, so the large plug-in id arrives as the
    // parameter it was moved to.
    EXPECT_EQ(learner.touched, (std::vector<Parameter*>{m.getParameter(0), m.getParameter(big)}));
    m.setLearnListener(nullptr);
    o.handler->performEdit(0, 0.4);
    EXPECT_EQ(learner.touched.size(), 2u) << "learning ended";
    double gain = 0.0;
    m.getParameter(0)->getValue(gain);
    // Ending the learning stops the reports alone; edits go on moving the parameter.
    EXPECT_DOUBLE_EQ(gain, 0.4);
    // A listener that ends learning from inside the call hears one edit.
    RecordingLearner once;
    // The listener is removed while the module is in the middle of calling it, so the module must
    // not use it again after that call returns.
    once.endsLearning = &m;
    m.setLearnListener(&once);
    o.handler->performEdit(0, 0.6);
    o.handler->performEdit(0, 0.7);
    EXPECT_EQ(once.touched, std::vector<Parameter*>{m.getParameter(0)});
}

TEST(ModletVST3, BuiltInParametersSetOnTheModuleAreQueuedOnTheEditorFrame)
{
    freshHome("frame");
    OurPlugin o;
    ModletVST3& m = *o.module;
    ASSERT_TRUE(m.isEnabled());
    RecordingFrame frame;
    m.setFrameLink(&frame);
    Parameter* openUI = m.getParameter(ModletParameterId::openUI);
    Parameter* fades = m.getParameter(ModletParameterId::useFades);
    Parameter* preset = m.getParameter(ModletParameterId::presetNumber);
    Parameter* gain = m.getParameter(0);
    ASSERT_TRUE(openUI && fades && preset && gain);
    struct Case {
        const char* what;
        std::function<bool()> set;
        bool answer;
        std::vector<int> queued;
    };
    // Goes through the setters by type of value. A built-in parameter is queued exactly once, with
    // its negative id: -5 for the preset, -7 for the fades, -8 for the editor switch. The
    // plug-in's own parameter is set without being queued, and an unknown id or a null parameter
    // answers false and queues nothing.
    const std::vector<Case> cases = {
        {"id and text", [&] { return m.setParameter(ModletParameterId::presetNumber, std::string("1")); }, true, {-5}},
        {"unknown id", [&] { return m.setParameter(-99, std::string("1")); }, false, {}},
        {"float", [&] { return m.setParameter(preset, 2.0f); }, true, {-5}},
        {"int", [&] { return m.setParameter(preset, 1); }, true, {-5}},
        {"text", [&] { return m.setParameter(preset, std::string("2")); }, true, {-5}},
        {"bool", [&] { return m.setParameter(openUI, false); }, true, {-8}},
        {"source", [&] { return m.setParameter(fades, *openUI); }, true, {-7}},
        {"double", [&] { return m.setParameter(fades, 1.0); }, true, {-7}},
        {"plug-in parameter", [&] { return m.setParameter(gain, 0.25); }, true, {}},
        {"null parameter", [&] { return m.setParameter(static_cast<Parameter*>(nullptr), 0.25); }, false, {}},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so an id queued by one setter cannot hide that the next one
        // queued none.
        frame.ids.clear();
        EXPECT_EQ(c.set(), c.answer) << c.what;
        EXPECT_EQ(frame.ids, c.queued) << c.what;
    }
    int32_t presetValue = -1;
    preset->getValue(presetValue);
    // The preset was set to 1, 2, 1 and at last 2 by the cases above, so the text setter's value
    // must be the one that stays.
    EXPECT_EQ(presetValue, 2) << "the base's setter still set the value";
    double g = 0.0;
    gain->getValue(g);
    EXPECT_DOUBLE_EQ(g, 0.25);
    // A window that closes has to be taken off like this, as the module would otherwise go on
    // calling it.
    m.setFrameLink(nullptr);
    frame.ids.clear();
    m.setParameter(openUI, true);
    EXPECT_TRUE(frame.ids.empty()) << "the frame is gone";
}

TEST(ModletVST3, DisplayTextIsTheControllersTextWithTheUnit)
{
    freshHome("display");
    OurPlugin o;
    ModletVST3& m = *o.module;
    ASSERT_TRUE(m.isEnabled());
    m.getParameter(0)->setValue(0.2);
    // Text left in the variable shows that it is replaced and not added to.
    std::string text = "left over";
    m.getDisplayText(m.getParameter(0), text);
    // The plug-in shows its gain doubled, so 0.2 reads 0.40; the unit x2 is added after a space.
    EXPECT_EQ(text, "0.40 x2");
    // A text without its terminating zero is cut at the buffer's end.
    int32_t big = -1;
    ASSERT_TRUE(m.moduleIdOf(0x80000005u, big));
    m.getDisplayText(m.getParameter(big), text);
    // The buffer has 128 units, the last of which is kept for the zero, so 127 letters are left.
    EXPECT_EQ(text, std::string(127, 'B'));
    // No text from the controller, and built-in parameters: the base text.
    for (int32_t id : {9, static_cast<int32_t>(ModletParameterId::presetNumber)}) {
        std::string base, shown = "left over";
        // Named with its class, the call goes to the base version and not to the override under
        // test.
        m.Modlet::getDisplayText(m.getParameter(id), base);
        m.getDisplayText(m.getParameter(id), shown);
        EXPECT_EQ(shown, base) << id;
    }
    // A module whose plug-in did not load has no controller to ask.
    ModletVST3 missing("{00000000-0000-0000-0000-000000000000}", "None", "Nobody", "/nonexistent.vst3");
    text = "kept";
    missing.getDisplayText(nullptr, text);
    // Without a controller the call returns before it touches either the null parameter or the
    // text.
    EXPECT_EQ(text, "kept");
}

namespace {

// A window toolkit that records what the scan shows.
class RecordingToolkit : public AppToolkit {
public:
    std::vector<std::string> events;
    // Installs itself for as long as it lives and puts the previous toolkit back afterwards, so it
    // has to be created before the scan and outlive it.
    RecordingToolkit() : previous_(appToolkit()) { setAppToolkit(this); }
    ~RecordingToolkit() override { setAppToolkit(previous_); }

    struct Window : ProgressWindow {
        // Refers to the toolkit's list, so that windows and messages are recorded in one order;
        // the window must not outlive the toolkit.
        std::vector<std::string>& events;
        explicit Window(std::vector<std::string>& e) : events(e) {}
        // The scan closes the window by letting go of it, so the destructor is where the closing
        // can be seen.
        ~Window() override { events.push_back("closed"); }
        void update(int value, const std::string& message) override
        {
            events.push_back("update " + std::to_string(value) + " " + message);
        }
    };
    std::unique_ptr<ProgressWindow> openProgress(const std::string& title, const std::string& message, int maximum,
                                                 int width, int height) override
    {
        events.push_back("open " + title + "|" + message + "|" + std::to_string(maximum) + "|" +
                         std::to_string(width) + "x" + std::to_string(height));
        return std::make_unique<Window>(events);
    }
    void showMessage(const std::string&, const std::string& text, int kind) override
    {
        // Keeps the first line alone, as the rest of the summary depends on what was found. A text
        // without a line break is kept whole.
        events.push_back("message " + std::to_string(kind) + " " + text.substr(0, text.find('\n')));
    }

private:
    AppToolkit* previous_;
};

}  // namespace

TEST(VST3Scan, AProgressWindowFollowsTheScanAndClosesBeforeTheSummary)
{
    const std::string home = freshHome("progress");
    const std::string folder = home + "/plugins";
    fs::create_directories(folder);
    // Copies a hostile bundle under a short name and renames its library to match, which gives a
    // known number of bundles in a known order.
    auto place = [&](const std::string& way, const std::string& name) {
        fs::copy(hostile(way), folder + "/" + name + ".vst3", fs::copy_options::recursive);
        fs::rename(folder + "/" + name + ".vst3/Contents/x86_64-linux/Hostile_" + way + ".so",
                   folder + "/" + name + ".vst3/Contents/x86_64-linux/" + name + ".so");
    };
    place("lies", "A");
    place("null_factory", "B");
    VST3Factory::setFolderOverride({folder});
    RecordingToolkit toolkit;
    {
        VST3Factory factory;
        EXPECT_TRUE(factory.internalUpdate());
        // The maximum counts bundles, of which there are two, while the summary counts classes:
        // three from A and none from B. The window shows the number already finished as each
        // bundle begins, so 0 and then 1, and it is closed before the message so that the two do
        // not overlap.
        const std::vector<std::string> expected = {
            "open Updating VST3 plugins cache|Processing : |2|600x180",
            "update 0 Processing : " + folder + "/A.vst3",
            "update 1 Processing : " + folder + "/B.vst3",
            "closed",
            "message 1 3 VST3 plugin(s) found",
        };
        EXPECT_EQ(toolkit.events, expected);
        toolkit.events.clear();
        EXPECT_FALSE(factory.internalUpdate());
        EXPECT_TRUE(toolkit.events.empty()) << "nothing to scan shows nothing";
        // Without the application's leave to show progress windows the scan
        // runs the same, summary included.
        setProgressAllowed(false);
        // Unlike an update, which has just found nothing to do, this scans the bundles again
        // although none has changed.
        factory.rescan();
        // The permission is a setting of the whole process, so it is given back before anything
        // can fail.
        setProgressAllowed(true);
        EXPECT_EQ(toolkit.events, std::vector<std::string>{"message 1 3 VST3 plugin(s) found"});
    }
    VST3Factory::setFolderOverride({});
}
