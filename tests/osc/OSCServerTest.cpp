#include "OSCServerFixture.h"
#include "settings/UserFolders.h"
#include "base/PathCheck.h"
#include "osc/MainDispatch.h"
#include "osc/OSCClient.h"
#include "osc/OSCMonitor.h"
#include "osc/OSCReceiver.h"
#include "support/TestModules.h"

#include <atomic>
#include <cmath>
#include <filesystem>

using namespace taviro;
using namespace taviro::test;

namespace {

struct Dispatched : MainDispatchTarget {
    void post(const MainDispatchEvent& e) override { events.push_back({e.kind, e.path}); }
    std::vector<std::pair<int, std::string>> events;
};

// Records what a server window would hear.
struct WindowLog : OSCAddressSpaceListener {
    void containerAdded(const std::string& p, const std::string& k, const std::string& n) override
    {
        lines.push_back("+c " + p + " " + k + " " + n);
    }
    void methodAdded(const std::string& k, const std::string& n) override { lines.push_back("+m " + k + " " + n); }
    void containerRemoved(const std::string& k) override { lines.push_back("-c " + k); }
    void methodRemoved(const std::string& k, const std::string& n) override { lines.push_back("-m " + k + " " + n); }
    void containerRenamed(const std::string& k, const std::string& n) override { lines.push_back("~c " + k + " " + n); }
    void methodRenamed(const std::string& k, const std::string& o, const std::string& n) override
    {
        lines.push_back("~m " + k + " " + o + " " + n);
    }
    std::vector<std::string> lines;
};

// A receiver that tries to register from inside its handler.
struct Reentrant : OSCCallback {
    void handleOSCMessage(const std::string&, const std::vector<OSCArgument>&) override
    {
        refused.store(!OSCServer::getInstance()->addCommand("nobody", "x", this));
    }
    std::atomic<bool> refused{false};
};

struct Listener : OSCCallback {
    void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& args) override
    {
        std::string line = address;
        for (const OSCArgument& a : args)
            appendOSCArgumentText(line, a);
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

// Two bound parameters kept in order (0 below 1), as the clip's are, and an
// integer parameter.
class PairModule : public Modlet {
public:
    PairModule()
    {
        setTypeId("com.taviro.test.PairModule");
        mutablePortCounts().sampleOut = 1;
        for (int id : {0, 1})
            addParameter(new Parameter(this, id, id == 0 ? "Low" : "High", ParameterGUIKind::textBox, true,
                                       id == 0 ? -1.0 : 1.0, -1000.0, 1000.0, 0.01, "", 3, ParameterCurve::linear));
        addParameter(new Parameter(this, 2, "Count", 4, ParameterGUIKind::slider, true, "", -100, 100,
                                   ParameterCurve::linear));
    }
    void process() override {}
    bool boundPairOf(int id, int& lowerId, int& higherId) const override
    {
        lowerId = 0, higherId = 1;
        return id == 0 || id == 1;
    }
    double number(int id)
    {
        double v = 0.0;
        getParameter(id)->getValue(v);
        return v;
    }
};

}  // namespace

TEST_F(OSCServerTest, AddressesFollowTheGroupsWithSanitisedNamesAndFreeSuffixes)
{
    ModletGroup* drums = addGroup(root, "Drums");
    auto* synth = add<ParameterModule>(drums, "My Synth #1");
    synth->getParameter(0)->setName("Cut/Res");
    ParameterPool::getInstance()->unregisterSource(synth);
    ParameterPool::getInstance()->registerSource(synth);
    EXPECT_EQ(address(synth, "Cut_Res"), "/Drums/My_Synth__1/Cut_Res");
    EXPECT_TRUE(hasMethod(synth->uniqueName(), "Cut_Res"));
    EXPECT_TRUE(hasMethod(synth->uniqueName(), "name_set"));

    auto* g1 = add<GainSum>(root, "Gain");
    auto* g2 = add<GainSum>(root, "Gain");
    auto* g3 = add<GainSum>(root, "Gain");
    EXPECT_EQ(address(g1, "Gain"), "/Gain/Gain");
    EXPECT_EQ(address(g2, "Gain"), "/Gain_1/Gain");
    EXPECT_EQ(address(g3, "Gain"), "/Gain_2/Gain");

    // Renaming to the own name changes nothing; to a sibling's takes a suffix.
    WindowLog window;
    server->addServerWindow(&window);
    g3->applyDisplayName("Other");
    EXPECT_EQ(address(g3, "Gain"), "/Other/Gain");
    g3->applyDisplayName("Gain");
    EXPECT_EQ(address(g3, "Gain"), "/Gain_2/Gain");
    g1->applyDisplayName("Gain 1");
    EXPECT_EQ(address(g1, "Gain"), "/Gain_1_1/Gain");
    EXPECT_EQ(window.lines.front(), "~c " + g3->uniqueName() + " Other");

    // A parameter renamed keeps its handler under the new name.
    synth->getParameter(1)->setName("Shape");
    EXPECT_TRUE(hasMethod(synth->uniqueName(), "Shape"));
    EXPECT_FALSE(hasMethod(synth->uniqueName(), "Wave"));
    send("/Drums/My_Synth__1/Shape", {OSCClientArgument::fromText("Square")});
    EXPECT_EQ(synth->number(1), 2.0);
    server->removeServerWindow(&window);
}

TEST_F(OSCServerTest, ParameterAndCommandNamesShareAContainer)
{
    auto* m = add<ParameterModule>(root, "M");
    // A command registered after a parameter of the same name replaces it.
    Listener command;
    ASSERT_TRUE(server->addCommand(m->uniqueName(), "Level", &command));
    send("/M/Level", {OSCClientArgument::fromFloat(5.0f)});
    EXPECT_EQ(m->number(0), 0.0);
    EXPECT_EQ(command.lines, (std::vector<std::string>{"/M/Level 5.000000"}));

    // A parameter published after a command of its name gets a suffix, and
    // its removal leaves the command.
    auto* extra = new Parameter(m, 40, "monitor", ParameterGUIKind::slider, true, 0.0, 0.0, 10.0, 0.0, "", 2,
                                ParameterCurve::linear);
    m->addParameter(extra);
    ParameterPool::getInstance()->registerParameter(extra);
    EXPECT_TRUE(hasMethod(m->uniqueName(), "monitor_1"));
    send("/M/monitor_1", {OSCClientArgument::fromFloat(3.0f)});
    EXPECT_EQ(m->number(40), 3.0);
    ParameterPool::getInstance()->unregisterParameter(extra);
    EXPECT_FALSE(hasMethod(m->uniqueName(), "monitor_1"));
    EXPECT_TRUE(hasMethod(m->uniqueName(), "monitor"));
    server->removeCommand(m->uniqueName(), "Level");
}

TEST_F(OSCServerTest, ValuesAreSetByTypeCurveAndRange)
{
    auto* m = add<ParameterModule>(root, "M");
    struct Case {
        const char* what;
        std::string address;
        OSCClientArgument argument;
        bool normalise;
        int id;
        double expected;
    };
    const std::vector<Case> cases = {
        {"float, no normalisation", "/M/Level", OSCClientArgument::fromFloat(0.5f), false, 0, 0.5},
        {"float, normalised", "/M/Level", OSCClientArgument::fromFloat(0.5f), true, 0, 50.0},
        {"int is never normalised", "/M/Level", OSCClientArgument::fromInt(1), true, 0, 1.0},
        {"outside the user range", "/M/Level", OSCClientArgument::fromFloat(150.0f), false, 0, 1.0},
        {"choice text", "/M/Wave", OSCClientArgument::fromText("Saw"), false, 1, 1.0},
        {"choice text is case sensitive", "/M/Wave", OSCClientArgument::fromText("saw"), false, 1, 1.0},
        {"decibels: -10000 is silence", "/M/Volume", OSCClientArgument::fromInt(-10000), false, 2, 0.0},
        {"decibels: 6", "/M/Volume", OSCClientArgument::fromInt(6), false, 2, std::pow(10.0, 0.3)},
        {"decibels: 20 is above curve 4", "/M/Volume", OSCClientArgument::fromInt(20), false, 2, std::pow(10.0, 0.3)},
        {"decibels: 20 is fine for curve 5", "/M/Boost", OSCClientArgument::fromInt(20), false, 3, 10.0},
        {"decibels as float", "/M/Boost", OSCClientArgument::fromFloat(-6.0f), false, 3, std::pow(10.0, -0.3)},
        {"bool from int", "/M/On", OSCClientArgument::fromInt(1), false, 5, 1.0},
    };
    for (const Case& c : cases) {
        server->setNormalizeParameterValues(c.normalise);
        send(c.address, {c.argument});
        EXPECT_NEAR(m->number(c.id), c.expected, 1e-4) << c.what;
    }
    server->setNormalizeParameterValues(false);
    send("/M/Label", {OSCClientArgument::fromText("hello")});
    std::string label;
    m->getParameter(4)->getValue(label);
    EXPECT_EQ(label, "hello");

    // Equal values cause no update.
    m->changes.clear();
    send("/M/Level", {OSCClientArgument::fromFloat(1.0f)});
    send("/M/Label", {OSCClientArgument::fromText("hello")});
    EXPECT_TRUE(m->changes.empty());
}

TEST_F(OSCServerTest, PatternsReachEveryMatchingParameter)
{
    auto* a = add<ParameterModule>(root, "Osc A");
    auto* b = add<ParameterModule>(root, "Osc B");
    auto* c = add<ParameterModule>(root, "Filter");
    send("/Osc_?/Level", {OSCClientArgument::fromFloat(7.0f)});
    send("/{Filter,None}/L[a-f]vel", {OSCClientArgument::fromFloat(9.0f)});
    send("/*/On", {OSCClientArgument::fromInt(1)});
    EXPECT_EQ(a->number(0), 7.0);
    EXPECT_EQ(b->number(0), 7.0);
    EXPECT_EQ(c->number(0), 9.0);
    EXPECT_EQ(c->number(5), 1.0);
    EXPECT_EQ(a->number(5), 1.0);
}

TEST_F(OSCServerTest, MediaPoolRequestsAcceptOnlyPathsInsideTheUserFolders)
{
    Dispatched queue;
    services::setMainDispatchTarget(&queue);
    const std::string user = tempPath("user");
    const std::string media = tempPath("media");
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(media);
    setAllowedFolders(PathScope::userFolders, {user});
    writeConfigString("Application.mediaDir", media);
    OSCMonitor::getInstance()->setEnabled(true);
    LogCapture log;

    send("/mediapool_load", {OSCClientArgument::fromText((user + "/a.wav").c_str())});
    send("/mediapool_load", {OSCClientArgument::fromText((media + "/b.wav").c_str())});
    send("/mediapool_load", {OSCClientArgument::fromText("/etc/passwd")});
    send("/mediapool_load", {OSCClientArgument::fromText((user + "/../x.wav").c_str())});
    send("/mediapool_load", {OSCClientArgument::fromText("relative.wav")});
    send("/mediapool_load", {OSCClientArgument::fromInt(3)});
    send("/mediapool_load", {});
    send("/mediapool_unload", {OSCClientArgument::fromText((user + "/a.wav").c_str())});

    ASSERT_EQ(queue.events.size(), 3u);
    EXPECT_EQ(queue.events[0], std::make_pair(0, user + "/a.wav"));
    EXPECT_EQ(queue.events[1], std::make_pair(0, media + "/b.wav"));
    EXPECT_EQ(queue.events[2], std::make_pair(1, user + "/a.wav"));
    EXPECT_EQ(log.count("mediapool_load: refused path outside the user's folders"), 3u);

    std::vector<std::string> lines;
    struct View : OSCMonitorView {
        std::vector<std::string>* out;
        void clearPane(OSCMonitorPane) override {}
        void appendToPane(OSCMonitorPane pane, const std::string& text) override
        {
            if (pane == OSCMonitorPane::incoming)
                out->push_back(text);
        }
        void setMonitoringShown(bool) override {}
    } view;
    view.out = &lines;
    OSCMonitor::getInstance()->addWindow(&view);
    OSCMonitor::getInstance()->onGuiIdle(0);
    OSCMonitor::getInstance()->removeWindow(&view);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/mediapool_load 3 argument type error!\n"), std::string::npos);
    EXPECT_NE(lines[0].find("/mediapool_load no args?!\n"), std::string::npos);

    services::setMainDispatchTarget(nullptr);
    setAllowedFolders(PathScope::userFolders, {defaultUserFolder()});
    removeConfigKey("Application.mediaDir");
}

TEST_F(OSCServerTest, SwitchingOffAndOnRebuildsParametersCommandsAndListeners)
{
    auto* m = add<ParameterModule>(root, "M");
    Listener listener;
    ASSERT_TRUE(server->addAddressListener("remote/fader", &listener));
    server->stop();
    EXPECT_FALSE(server->addAddressListener("remote/other", &listener));
    std::vector<std::string> names;
    server->getMethodNames(m->uniqueName(), names);
    EXPECT_TRUE(names.empty());

    server->start();
    server->rebuildAddressSpace();
    EXPECT_TRUE(hasMethod(m->uniqueName(), "Level"));
    EXPECT_TRUE(hasMethod(m->uniqueName(), "parameters_osc_update"));
    send("/M/Level", {OSCClientArgument::fromFloat(4.0f)});
    EXPECT_EQ(m->number(0), 4.0);
    // Listeners are the modules' business: they register again themselves.
    send("/remote/fader", {OSCClientArgument::fromInt(1)});
    EXPECT_TRUE(listener.lines.empty());
    ASSERT_TRUE(server->addAddressListener("remote/fader", &listener));
    send("/remote/fader", {OSCClientArgument::fromInt(1)});
    EXPECT_EQ(listener.lines, (std::vector<std::string>{"/remote/fader 1"}));
    ASSERT_TRUE(server->removeAddressListener("remote/fader", &listener));
    std::map<std::string, std::string> containers;
    server->getContainers("/", containers);
    for (const auto& [key, name] : containers)
        EXPECT_NE(name, "remote");
}

TEST_F(OSCServerTest, RegistrationFromAHandlerIsRefusedInsteadOfDeadlocking)
{
    // The receive thread holds the server lock while handlers run.
    const int port = server->port();
    Reentrant reentrant;
    ASSERT_TRUE(server->addAddressListener("again", &reentrant));
    ASSERT_TRUE(waitFor([&] { return server->isReceiving(); }));
    UdpSocket sender;
    const std::vector<unsigned char> b = oscMessage("/again", {});
    LogCapture log;
    ASSERT_TRUE(sender.sendTo(port, b.data(), b.size()));
    ASSERT_TRUE(waitFor([&] { return reentrant.refused.load(); }));
    EXPECT_TRUE(log.contains("called from an OSC handler: refused"));
    server->removeAddressListener("again", &reentrant);
}

TEST_F(OSCServerTest, RemovingAModuleRemovesItsContainerAndEveryChild)
{
    ModletGroup* g = addGroup(root, "G");
    auto* inner = add<ParameterModule>(g, "Inner");
    const std::string innerKey = inner->uniqueName();
    EXPECT_TRUE(hasMethod(innerKey, "Level"));
    WindowLog window;
    server->addServerWindow(&window);
    server->removeModule(g);
    EXPECT_FALSE(hasMethod(innerKey, "Level"));
    EXPECT_NE(std::find(window.lines.begin(), window.lines.end(), "-c " + innerKey), window.lines.end());
    server->removeServerWindow(&window);
    send("/G/Inner/Level", {OSCClientArgument::fromFloat(3.0f)});
    EXPECT_EQ(inner->number(0), 0.0);

    std::string help;
    EXPECT_TRUE(OSCServer::getMethodHelp("/", "mediapool_load", help));
    EXPECT_EQ(help.substr(0, 32), "Load a file into the MediaPool.\n");
    EXPECT_FALSE(OSCServer::getMethodHelp("/", "other", help));
}

// A number sent as a string argument keeps the rules of a number sent as
// one: finite, inside the user range (refused outside it), an integer
// inside 32 bits; each refusal leaves a log line.
TEST_F(OSCServerTest, NumbersSentAsTextKeepTheRulesOfNumbers)
{
    auto* m = add<ParameterModule>(root, "M");
    auto* pair = add<PairModule>(root, "P");
    const double kept = std::nan("");
    struct Case {
        Modlet* module;
        const char* name;
        int id;
        const char* text;
        double expected;  // NaN: refused, the value as it was
    };
    const Case cases[] = {
        {m, "Level", 0, "1e30", kept},         {m, "Level", 0, "-1e30", kept},       {m, "Level", 0, "inf", kept},
        {m, "Level", 0, "nan", kept},          {m, "Level", 0, "1e400", kept},       {m, "Level", 0, "4294967296", kept},
        {m, "Level", 0, "", kept},             {m, "Level", 0, "100", 100.0},        {m, "Level", 0, "0", 0.0},
        {m, "Level", 0, "100.5", kept},        {m, "Level", 0, "-0.5", kept},        {m, "Level", 0, "12.5", 12.5},
        {m, "Volume", 2, "1e30", kept},        {m, "Volume", 2, "4", kept},          {m, "Volume", 2, "0.5", 0.5},
        {m, "On", 5, "2", kept},               {m, "On", 5, "1", 1.0},               {m, "On", 5, "", kept},
        {pair, "Count", 2, "4294967296", kept}, {pair, "Count", 2, "-4294967296", kept}, {pair, "Count", 2, "1e30", kept},
        {pair, "Count", 2, "100", 100.0},      {pair, "Count", 2, "-100", -100.0},   {pair, "Count", 2, "101", kept},
    };
    for (const Case& c : cases) {
        const std::string address = "/" + c.module->getName() + "/" + c.name;
        SCOPED_TRACE(address + " \"" + c.text + "\"");
        Parameter* p = c.module->getParameter(c.id);
        double before = 0.0;
        p->getValue(before);
        LogCapture log;
        send(address, {OSCClientArgument::fromText(c.text)});
        double after = 0.0;
        p->getValue(after);
        if (std::isnan(c.expected)) {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(log.contains(address + ": ") && log.contains("refused"));
        } else {
            EXPECT_EQ(after, c.expected);
        }
    }
    // A text parameter still takes any text.
    send("/M/Label", {OSCClientArgument::fromText("1e400")});
    std::string label;
    m->getParameter(4)->getValue(label);
    EXPECT_EQ(label, "1e400");
}

// The bounds of a pair keep the order their window keeps, whichever comes
// first and whatever the argument's type; the user range set by
// parameter_min_set and parameter_max_set keeps it too.
TEST_F(OSCServerTest, BoundPairsStayInOrderWhicheverIsSentFirst)
{
    auto* pair = add<PairModule>(root, "P");
    struct Step {
        const char* address;
        OSCClientArgument value;
        double low, high;  // after the step
    };
    const std::vector<std::vector<Step>> orders = {
        {{"/P/Low", OSCClientArgument::fromFloat(500.0f), -1, 1}, {"/P/High", OSCClientArgument::fromFloat(-500.0f), -1, 1}},
        {{"/P/High", OSCClientArgument::fromFloat(-500.0f), -1, 1}, {"/P/Low", OSCClientArgument::fromFloat(500.0f), -1, 1}},
        {{"/P/Low", OSCClientArgument::fromInt(1), -1, 1}, {"/P/High", OSCClientArgument::fromInt(-1), -1, 1}},
        {{"/P/Low", OSCClientArgument::fromText("5"), -1, 1}, {"/P/High", OSCClientArgument::fromText("-5"), -1, 1}},
        {{"/P/High", OSCClientArgument::fromFloat(800.0f), -1, 800}, {"/P/Low", OSCClientArgument::fromFloat(500.0f), 500, 800}},
        {{"/P/Low", OSCClientArgument::fromFloat(-800.0f), -800, 1}, {"/P/High", OSCClientArgument::fromText("-700"), -800, -700}},
    };
    for (size_t k = 0; k < orders.size(); ++k) {
        pair->setParameter(pair->getParameter(0), -1.0);
        pair->setParameter(pair->getParameter(1), 1.0);
        for (const Step& s : orders[k]) {
            send(s.address, {s.value});
            EXPECT_EQ(pair->number(0), s.low) << "order " << k << " " << s.address;
            EXPECT_EQ(pair->number(1), s.high) << "order " << k << " " << s.address;
        }
    }
    // The user range of a parameter, in both orders.
    auto* m = add<ParameterModule>(root, "M");
    Parameter* level = m->getParameter(0);
    const auto range = [&](const char* method, float v) {
        send(std::string("/M/") + method, {OSCClientArgument::fromInt(0), OSCClientArgument::fromFloat(v)});
    };
    range("parameter_min_set", 100.0f);  // equal to the maximum: refused
    range("parameter_max_set", 0.0f);
    EXPECT_EQ(level->getUserMin(), 0.0);
    EXPECT_EQ(level->getUserMax(), 100.0);
    range("parameter_max_set", 40.0f);
    range("parameter_min_set", 60.0f);
    range("parameter_min_set", 40.0f);  // the windows refuse an empty range
    EXPECT_EQ(level->getUserMin(), 0.0);
    EXPECT_EQ(level->getUserMax(), 40.0);
    range("parameter_min_set", 10.0f);
    range("parameter_max_set", 10.0f);
    EXPECT_EQ(level->getUserMax(), 40.0);
    range("parameter_min_set", 30.0f);
    EXPECT_EQ(level->getUserMin(), 30.0);
}

// A module renamed to a name with any of the pattern characters answers at
// the name with each of them replaced, on the server and in what the
// client sends, and no longer at the old name.
TEST_F(OSCServerTest, ModulesRenamedWithPatternCharactersStayReachable)
{
    auto* m = add<ParameterModule>(root, "Fn");
    float value = 1.0f;
    for (const char c : std::string(" #*,/?[]{}")) {
        const std::string name = std::string("x") + c + "3";
        SCOPED_TRACE(name);
        m->applyDisplayName(name);
        const std::string address = "/x_3/Level";
        EXPECT_EQ(this->address(m, "Level"), address);
        EXPECT_EQ(OSCClient::moduleAddress(m, "Level"), address);
        send(address, {OSCClientArgument::fromFloat(value)});
        EXPECT_EQ(m->number(0), value);
        send("/Fn/Level", {OSCClientArgument::fromFloat(value + 0.5f)});
        EXPECT_EQ(m->number(0), value) << "the old address is gone";
        std::map<std::string, std::string> children;
        server->getContainers("/", children);
        EXPECT_EQ(children[m->uniqueName()], "x_3");
        value += 1.0f;
        m->applyDisplayName("Fn");
    }
    // Renamed by its own command: the name arrives through the instance's
    // event queue, as a formula or a constant's value renames a module.
    send("/Fn/name_set", {OSCClientArgument::fromText("a{b}")});
    for (const ModletEventChunk& e : context.events())
        if (e.id == ModletEvent::displayNameChanged && std::string(e.moduleName) == m->uniqueName())
            m->applyDisplayName(e.payload.text);
    send("/a_b_/Level", {OSCClientArgument::fromFloat(42.0f)});
    EXPECT_EQ(m->number(0), 42.0);
}

namespace {

// A context whose layout has a structure lock, as a plug-in instance's has.
struct GuardedContext : TestContext {
    std::recursive_mutex* getStructureMutex() override { return &structure; }
    std::recursive_mutex structure;
};

}  // namespace

// A message to a module whose layout another thread is changing waits for
// the change with the server's lock let go, so the change can register
// the modules it makes (a deadlock otherwise); then it runs, once, on the
// module.
TEST_F(OSCServerTest, AMessageToALayoutBeingChangedWaitsForTheChangeAndRunsOnce)
{
    GuardedContext guarded;
    ModletGroup* g = addGroup(root, "G");
    auto adopt = [&](const std::string& name) {
        auto* m = new ParameterModule;
        m->init(&guarded, guarded.getDSPInfo());
        EXPECT_TRUE(g->addModlet(m));
        m->applyDisplayName(name);
        return m;
    };
    ParameterModule* a = adopt("A");
    ParameterPool::getInstance()->registerSource(a);
    std::unique_lock<std::recursive_mutex> change(guarded.structure);
    std::atomic<bool> handled{false};
    std::thread network([&] {
        send("/G/A/Level", {OSCClientArgument::fromFloat(42.0f)});
        handled.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(handled.load());
    ParameterModule* b = adopt("B");
    ParameterPool::getInstance()->registerSource(b);
    EXPECT_TRUE(hasMethod(b->uniqueName(), "Level"));
    EXPECT_EQ(a->number(0), 0.0);
    change.unlock();
    network.join();
    EXPECT_EQ(a->number(0), 42.0);
    EXPECT_EQ(std::count(a->changes.begin(), a->changes.end(), 0), 1);
}
