// The module base: unique names and the registry, the built-in parameters,
// mode changes, the events the base posts, windows and re-initialisation.
#include "core/DSPInfo.h"
#include "core/Modlet.h"
#include "core/ParameterPool.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace taviro;
using namespace taviro::test;

namespace {

// Reads the counter out of a generated name: UID_12 gives 12. The prefix check only records a
// failure and goes on, so a name with no number after its fourth character makes stoll throw.
int64_t nameNumber(const std::string& name)
{
    EXPECT_EQ(name.rfind("UID_", 0), 0u) << name;
    return std::stoll(name.substr(4));
}

std::string eventText(const ModletEventChunk& e) { return e.payload.text; }

// A bare module whose flags and window kind tests set.
class Plain : public Modlet {
public:
    explicit Plain(uint32_t flags = ModletFlags::defaults, int guiType = 0)
    {
        setFlags(flags);
        setGUIType(guiType);
        mutablePortCounts().sampleIn = 1;
        mutablePortCounts().sampleOut = 1;
    }
    void process() override { ++processCount; }
    void randomize() override { ++randomizeCount; }
    int processCount = 0;
    int randomizeCount = 0;
};

// Records what the module sends to its window: visibility, title and queued parameter ids. It
// raises the factory's alive counter when built and lowers it when destroyed, which shows the
// tests whether the module deletes its window. The counter must outlive the window.
class FakeWindow : public ModuleWindow {
public:
    explicit FakeWindow(int* alive) : alive_(alive) { ++*alive_; }
    ~FakeWindow() override { --*alive_; }
    bool show(bool v) override
    {
        visible = v;
        return true;
    }
    bool isVisible() const override { return visible; }
    void queueParameterUpdate(int id) override { queued.push_back(id); }
    void setTitle(const std::string& t) override { title = t; }
    void refreshPresets() override {}
    bool handleUICommand(const std::string&, const std::string&) override { return true; }
    WindowGeometry getGeometry() const override { return {}; }
    void* getParentWindow() const override { return nullptr; }
    void onGuiIdle(double) override {}
    bool visible = false;
    std::string title;
    std::vector<int> queued;

private:
    int* alive_;
};

class FakeWindows : public ModuleWindowFactory {
public:
    ModuleWindow* createContainer(Modlet*, const WindowGeometry*, void*) override
    {
        // The module that asked for the window owns it and deletes it. last is not cleared then,
        // so read through it only while that window is open.
        last = new FakeWindow(&alive);
        return last;
    }
    void openMonitor(Modlet*) override {}
    int alive = 0;
    FakeWindow* last = nullptr;
};

}  // namespace

TEST(ModletIdentity, NamesCountUpAndSkipTakenOnes)
{
    Plain a, b;
    const int64_t n = nameNumber(a.uniqueName());
    // Only distances from n are checked, since modules built earlier in the process may have moved
    // the counter on. With n = 10, a holds 10 and b 11; b then moves to 13, so c gets 12, and d
    // finds 13 taken and gets 14.
    EXPECT_EQ(nameNumber(b.uniqueName()), n + 1);
    // Take the name after next: the generator skips it.
    b.setUniqueName("UID_" + std::to_string(n + 3));
    Plain c, d;
    EXPECT_EQ(nameNumber(c.uniqueName()), n + 2);
    EXPECT_EQ(nameNumber(d.uniqueName()), n + 4);
    EXPECT_EQ(Modlet::findModlet(b.uniqueName()), &b);
    EXPECT_EQ(Modlet::findModlet(c.uniqueName()), &c);
    EXPECT_EQ(Modlet::findModlet(d.uniqueName()), &d);
}

TEST(ModletIdentity, RenamingOntoATakenNameKeepsTheOtherModuleRegistered)
{
    auto a = std::make_unique<Plain>();
    Plain b;
    const std::string aName = a->uniqueName();
    // Both modules now carry b's name, but the registry has one entry for a name and it stays with
    // b. a loses its old entry and gains none, so no lookup finds it any more.
    a->setUniqueName(b.uniqueName());
    EXPECT_EQ(a->uniqueName(), b.uniqueName());
    EXPECT_EQ(Modlet::findModlet(b.uniqueName()), &b);
    EXPECT_EQ(Modlet::findModlet(aName), nullptr);
    // Destroying the renamed module must not drop the other one's entry.
    a.reset();
    EXPECT_EQ(Modlet::findModlet(b.uniqueName()), &b);

    std::string name;
    {
        Plain gone;
        name = gone.uniqueName();
        EXPECT_EQ(Modlet::findModlet(name), &gone);
    }
    EXPECT_EQ(Modlet::findModlet(name), nullptr);
}

TEST(ModletParameters, BuiltInParametersFollowTheTable)
{
    Plain m;
    struct Row {
        int id;
        const char* name;
        int32_t guiKind;
        bool published;
        bool saveable;
        bool strictTrue;
        ParameterType type;
    };
    // The columns follow Row: id, name, GUI kind, published, saveable, strict true, type. Saveable
    // has an effect on events too: in the event test below, a change of Use fades, which is
    // saveable, posts layoutModified, while Randomize and Open UI, which are not, post none.
    const Row rows[] = {
        {-2, "Mode", ParameterGUIKind::choice, true, true, false, ParameterType::number},
        {-3, "Randomize", ParameterGUIKind::button, true, false, true, ParameterType::boolean},
        {-4, "Mutate", ParameterGUIKind::button, true, false, true, ParameterType::boolean},
        {-5, "Preset Number", ParameterGUIKind::choice, true, true, false, ParameterType::number},
        {-6, "Sync Source", ParameterGUIKind::noGUI, false, false, false, ParameterType::number},
        {-7, "Use fades", ParameterGUIKind::checkbox, false, true, false, ParameterType::boolean},
        {-8, "Open UI", ParameterGUIKind::checkbox, true, false, true, ParameterType::boolean},
        {-9, "Num Columns", ParameterGUIKind::noGUI, false, true, false, ParameterType::number},
    };
    for (const Row& r : rows) {
        Parameter* p = m.getParameter(r.id);
        ASSERT_NE(p, nullptr) << r.id;
        EXPECT_EQ(p->getName(), r.name);
        EXPECT_EQ(p->getGUIKind(), r.guiKind) << r.name;
        EXPECT_EQ(p->isPublished(), r.published) << r.name;
        EXPECT_EQ(p->isSaveable(), r.saveable) << r.name;
        EXPECT_EQ(p->isStrictTrue(), r.strictTrue) << r.name;
        EXPECT_EQ(p->getType(), r.type) << r.name;
    }
    Parameter* mode = m.getParameter(-2);
    EXPECT_EQ(mode->getChoices(), (std::vector<std::string>{"Processing", "Mute", "Bypass"}));
    EXPECT_EQ(mode->getMax(), 2.0);
    std::string attr;
    EXPECT_TRUE(m.getParameter(-5)->getAttribute("isDynamicChoice", attr));
    EXPECT_EQ(attr, "1");
    int32_t columns = 0;
    m.getParameter(-9)->getValue(columns);
    EXPECT_EQ(columns, 1);
    bool fades = false;
    m.getParameter(-7)->getValue(fades);
    EXPECT_TRUE(fades);
}

TEST(ModletParameters, CapabilitiesRemoveExcludedBuiltInsForGood)
{
    struct Case {
        uint32_t flags;
        int guiType;
        std::vector<int> gone;
        std::vector<int> kept;
    };
    // Each row clears one capability or sets the window kind, then names ids that go and ids that
    // stay. One flag can remove two parameters: without processingMode both Mode (-2) and Use
    // fades (-7) go, without randomize both Randomize (-3) and Mutate (-4). Window kind 2 removes
    // Open UI (-8), kind 1 keeps it. Ids in neither list, such as -9, are not checked.
    const Case cases[] = {
        {ModletFlags::defaults & ~ModletFlags::processingMode, 0, {-2, -7}, {-3, -4, -5, -8}},
        {ModletFlags::defaults & ~ModletFlags::randomize, 0, {-3, -4}, {-2, -5, -7, -8}},
        {ModletFlags::defaults & ~ModletFlags::presets, 0, {-5}, {-2, -3, -4, -8}},
        {ModletFlags::defaults, 2, {-8}, {-2, -3, -4, -5}},
        {ModletFlags::defaults, 1, {}, {-2, -3, -4, -5, -7, -8}},
    };
    for (const Case& c : cases) {
        Plain m(c.flags, c.guiType);
        // Taken before any lookup by id, so the list must leave out the excluded parameters on its
        // own.
        std::vector<Parameter*> published;
        m.getPublishedParameters(published);
        for (int id : c.gone) {
            EXPECT_EQ(m.getParameter(id), nullptr) << id;
            for (Parameter* p : published)
                EXPECT_NE(p->getId(), id);
        }
        for (int id : c.kept)
            EXPECT_NE(m.getParameter(id), nullptr) << id;
        // Ascending id order.
        for (size_t i = 1; i < published.size(); ++i)
            EXPECT_LT(published[i - 1]->getId(), published[i]->getId());
        // The content of this list is not looked at; the call is made for its effect. A lookup
        // after it must still give null, so building a list does not bring an excluded parameter
        // back.
        std::vector<Parameter*> again;
        m.getAutomatableParameters(again);
        for (int id : c.gone)
            EXPECT_EQ(m.getParameter(id), nullptr);
    }
}

TEST(ModletModes, ModeChangePostsOneEventAndRestartsTheFade)
{
    TestContext context;
    Plain m;
    m.init(&context, context.getDSPInfo());
    context.clearEvents();
    // The module starts in processing, so this call changes nothing and must not ask for a redraw.
    m.setProcessingMode(ProcessingMode::processing, false);
    EXPECT_EQ(context.countEvents(ModletEvent::redrawCanvas), 0u);

    m.setProcessingMode(ProcessingMode::mute, false);
    EXPECT_EQ(context.countEvents(ModletEvent::redrawCanvas), 1u);
    EXPECT_TRUE(m.isFading());
    // The Mode parameter follows a mode set through the method: 1 is the index of Mute among its
    // choices.
    int32_t shown = -1;
    m.getParameter(-2)->getValue(shown);
    EXPECT_EQ(shown, 1);

    // postLoad ends the fade at once.
    m.postLoad();
    EXPECT_FALSE(m.isFading());

    // A Mode parameter change drives the same path.
    Parameter* mode = m.getParameter(-2);
    // setParameter gives the parameter its value and parameterChanged then lets the module act on
    // it, so the test makes both calls, in this order. 2 is the index of Bypass.
    m.setParameter(mode, 2);
    m.parameterChanged(-2, mode);
    EXPECT_EQ(m.getProcessingMode(), ProcessingMode::bypass);
}

TEST(ModletEvents, BaseOperationsPostTheirEvents)
{
    TestContext context;
    Plain m;
    m.init(&context, context.getDSPInfo());
    context.clearEvents();

    m.setDisplayName("Filter One");
    auto events = context.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, ModletEvent::displayNameChanged);
    EXPECT_EQ(std::string(events[0].moduleName), m.uniqueName());
    EXPECT_EQ(eventText(events[0]), "Filter One");
    EXPECT_NE(m.getDisplayName(), "Filter One");  // changes only on applyDisplayName
    m.applyDisplayName("Filter One");
    EXPECT_EQ(m.getDisplayName(), "Filter One");

    context.clearEvents();
    Parameter* open = m.getParameter(-8);
    m.setParameter(open, true);
    m.parameterChanged(-8, open);
    m.setParameter(open, false);
    m.parameterChanged(-8, open);
    events = context.events();
    ASSERT_EQ(events.size(), 2u);  // Open UI is not saveable: no event 1
    EXPECT_EQ(events[0].id, ModletEvent::openModuleWindow);
    EXPECT_EQ(events[1].id, ModletEvent::closeModuleWindow);
    EXPECT_EQ(std::string(events[0].moduleName), m.uniqueName());

    context.clearEvents();
    Parameter* fades = m.getParameter(-7);
    m.setParameter(fades, false);
    m.parameterChanged(-7, fades);
    EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 1u);

    context.clearEvents();
    Parameter* randomizeP = m.getParameter(-3);
    m.setParameter(randomizeP, true);
    // The button acts on the change to true: randomize runs once and the value falls back to
    // false, ready for the next press.
    m.parameterChanged(-3, randomizeP);
    EXPECT_EQ(m.randomizeCount, 1);
    bool v = true;
    randomizeP->getValue(v);
    EXPECT_FALSE(v);
    EXPECT_EQ(context.countEvents(ModletEvent::layoutModified), 0u);

    context.clearEvents();
    // New choices are announced as a window command: the first text names the command, the second
    // holds the parameter id written as text, here -5 for Preset Number.
    m.parameterChoicesChanged(m.getParameter(-5));
    events = context.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, ModletEvent::moduleCommand);
    EXPECT_STREQ(events[0].payload.two.text, "UI_CONTAINED_choice_reset");
    EXPECT_STREQ(events[0].payload.two.text2, "-5");
}

TEST(ModletWindows, OpenAndCloseGoThroughTheWindowFactory)
{
    FakeWindows windows;
    services::setModuleWindowFactory(&windows);
    TestContext context;
    {
        // Window kind 2 has no window, and openGUI still returns true, so true does not mean that
        // a window was made.
        Plain noWindow(ModletFlags::defaults, 2);
        noWindow.init(&context, context.getDSPInfo());
        EXPECT_TRUE(noWindow.openGUI(nullptr));
        EXPECT_EQ(windows.alive, 0);

        Plain m;
        m.init(&context, context.getDSPInfo());
        EXPECT_TRUE(m.openGUI(nullptr));
        ASSERT_EQ(windows.alive, 1);
        EXPECT_TRUE(m.getGUI()->isVisible());
        m.setParameter(m.getParameter(-2), 1);
        EXPECT_EQ(windows.last->queued.back(), -2);
        m.applyDisplayName("Titled");
        EXPECT_EQ(windows.last->title, "Titled");

        // Set to true before the events are cleared, so the checks below see closeGUI itself put
        // the parameter back to false.
        m.setParameter(m.getParameter(-8), true);
        context.clearEvents();
        m.closeGUI();
        EXPECT_EQ(windows.alive, 0);
        EXPECT_EQ(m.getGUI(), nullptr);
        bool open = true;
        m.getParameter(-8)->getValue(open);
        EXPECT_FALSE(open);
        // closeGUI resets Open UI quietly. An event here would ask for the closing of a window
        // that is already gone.
        EXPECT_EQ(context.countEvents(ModletEvent::closeModuleWindow), 0u);

        m.openGUI(nullptr);
        EXPECT_EQ(windows.alive, 1);
    }
    // The destructor closes a window still open.
    EXPECT_EQ(windows.alive, 0);
    // The factory was registered by its address, so it is taken back before windows goes out of
    // scope.
    services::setModuleWindowFactory(nullptr);
}

TEST(ModletLifeCycle, SetDSPInfoRebuildsPortsAndKeepsConnectionCounts)
{
    TestContext context(44100, 64);
    TestContext other(48000, 256);
    ConstantSource a(1.0f), b(2.0f);
    a.init(&context, context.getDSPInfo());
    b.init(&context, context.getDSPInfo());
    GainSum sum(1);
    sum.init(&context, context.getDSPInfo());
    for (Modlet* p : {static_cast<Modlet*>(&a), static_cast<Modlet*>(&b)}) {
        // One connection takes three steps: the record on the consumer, a count on the consumer's
        // input and a count on the source's output. The first argument of
        // channelConnectionOperation picks the side, 0 for inputs and 1 for outputs, as in
        // getChannels below. After both rounds sum's input counts 2 and a's output 1.
        sum.addConnection(p, {p->uniqueName(), 0, sum.uniqueName(), 0});
        sum.channelConnectionOperation(0, 0, 0);
        p->channelConnectionOperation(1, 0, 0);
    }
    for (Modlet* m : {static_cast<Modlet*>(&a), static_cast<Modlet*>(&b), static_cast<Modlet*>(&sum)})
        ASSERT_TRUE(m->setDSPInfo(other.getDSPInfo()));
    EXPECT_EQ(sum.getChannels(0)[0].connectionCount, 2);
    EXPECT_EQ(a.getChannels(1)[0].connectionCount, 1);
    // The sources put out 1 and 2, so each sample of the sum is 3. All 256 samples are read, four
    // times the first block length, so buffers still sized for 64 would not do.
    const float* out = other.pullSample(&sum, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ(out[i], 3.0f) << i;

    // The consumer first, then its producers: still pulled correctly.
    TestContext third(44100, 128);
    third.cycle = 4096;  // a later block than the last pull
    for (Modlet* m : {static_cast<Modlet*>(&sum), static_cast<Modlet*>(&a), static_cast<Modlet*>(&b)})
        ASSERT_TRUE(m->setDSPInfo(third.getDSPInfo()));
    // A new value proves that a runs again after the switch: 0.25 + 2 = 2.25, where samples left
    // from the earlier pull would give 3.
    a.value = 0.25f;
    for (int round = 0; round < 2; ++round) {
        out = third.pullSample(&sum, 0);
        for (int i = 0; i < 128; ++i)
            ASSERT_FLOAT_EQ(out[i], 2.25f) << i;
        third.advance();
    }
}

TEST(ModletLifeCycle, StopClearsOutputs)
{
    TestContext context;
    ConstantSource a(0.5f);
    a.init(&context, context.getDSPInfo());
    // The pointer is kept across stop, so stop must zero the very buffer that was handed out
    // rather than replace it.
    const float* out = context.pullSample(&a, 0);
    EXPECT_FLOAT_EQ(out[3], 0.5f);
    a.stop();
    EXPECT_FLOAT_EQ(out[3], 0.0f);
}

namespace {

// Throws from its constructor when asked, after noting where it was built.
class Refusing : public Plain {
public:
    explicit Refusing(bool refuse)
    {
        // Noted before the throw, since a failed construction hands no pointer to the caller. By
        // then the Plain part is complete, and it is destroyed again as the exception leaves.
        at = this;
        if (refuse)
            throw std::runtime_error("refused");
    }
    static inline const void* at = nullptr;
};

}  // namespace

// A module whose constructor throws gives its memory back: the next module
// of its size gets the same block, and the leak checker (which follows
// each block under the address checker) sees nothing left.
TEST(ModletLifeCycle, AModuleWhoseConstructorThrowsGivesItsMemoryBack)
{
    auto keep = std::make_unique<Plain>();  // keeps the heap's regions while this test runs
    EXPECT_THROW(std::make_unique<Refusing>(true), std::runtime_error);
    // Copied now, because building next overwrites at.
    const void* refused = Refusing::at;
    auto next = std::make_unique<Refusing>(false);
    EXPECT_TRUE(denseheap::holds(next.get()));
    // Equal addresses show that the block was given back and used again. Both objects are of one
    // class and so of one size, which the comparison depends on.
    EXPECT_EQ(static_cast<const void*>(next.get()), refused);
    // Modules of a class aligned beyond a cache line keep the ordinary heap.
    struct alignas(128) Wide : Plain {};
    auto wide = std::make_unique<Wide>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 128, 0u);
    EXPECT_FALSE(denseheap::holds(wide.get()));
}
