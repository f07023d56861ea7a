/*
 * Tests the shared pool of registered parameters and the links between them. Registering feeds the
 * pool's ordered set, the attached windows and the OSC address space, and recording fakes of the
 * last two show what they were told. Links are kept by the modules as well as listed by the pool,
 * so tests look at both sides. Since the pool carries over from test to test, the fixture deletes
 * its modules and detaches its window at the end.
 */
#include "core/ParameterPool.h"

#include "CoreTestFakes.h"
#include "core/ModletGroup.h"
#include "core/VirtualParameter.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace taviro;
using namespace taviro::test;

namespace {

using List = std::vector<Parameter*>;

// Keeps the calls in the order they arrive. The flag tells the routes apart: parameters of a
// registered source come with 0, a parameter registered singly with 1.
class RecordingPoolWindow : public ParameterPoolWindow {
public:
    void addParameter(Parameter* p, int flag) override { added.emplace_back(p, flag); }
    void addLink(Parameter* s, Parameter* t) override { links.push_back({s, t}); }
    void removeParameter(Parameter* p, int flag) override { removed.emplace_back(p, flag); }
    void removeSource(ParameterSource* s) override { removedSources.push_back(s); }
    std::vector<std::pair<Parameter*, int>> added, removed;
    std::vector<ParameterLinkPair> links;
    std::vector<ParameterSource*> removedSources;
};

size_t countOf(const List& list, const Parameter* p) { return static_cast<size_t>(std::count(list.begin(), list.end(), p)); }

List published(ParameterSource* s)
{
    List out;
    s->getPublishedParameters(out);
    return out;
}

class ParameterPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool = ParameterPool::getInstance();
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override
    {
        // Deleted here, while the window and the address space fakes still exist, and not left to
        // member destruction. Modules placed in a group are not passed to own(), so of such a tree
        // just the root is in this list.
        for (Modlet* m : owned)
            delete m;
        // Runs even in tests that never attached the window, so removing an unknown window has to
        // be harmless.
        pool->removeGUI(&window);
    }
    // Returns the pointer with its concrete type, so a test can create, hand over and use a module
    // in one expression.
    template <class T>
    T* own(T* m)
    {
        owned.push_back(m);
        return m;
    }
    ParameterPool* pool = nullptr;
    RecordingAddressSpace osc;
    RecordingPoolWindow window;
    std::vector<Modlet*> owned;
};

}  // namespace

TEST_F(ParameterPoolTest, RegisteringARootGroupRegistersEveryModuleButNotTheRootsOwnParameters)
{
    auto* root = own(new ModletGroup(nullptr));
    auto* plain = new ParameterModule;
    Parameter* level = plain->addNumber(0, 0.5, 0.0, 1.0);
    ASSERT_TRUE(root->addModlet(plain));
    auto* nested = new ModletGroup(root);
    ASSERT_TRUE(root->addModlet(nested));
    auto* inner = new ParameterModule;
    Parameter* depth = inner->addNumber(0, 0.1, 0.0, 1.0);
    ASSERT_TRUE(nested->addModlet(inner));
    // Makes the inner module's depth available as a parameter of the nested group. It is a
    // parameter in its own right, registered beside the one it stands for.
    auto* exported = new VirtualParameter(nested, 0, depth);
    ASSERT_TRUE(nested->addVirtualParameter(exported));

    pool->registerGroup(root, true);
    EXPECT_TRUE(pool->isParameterRegistered(level));
    EXPECT_TRUE(pool->isParameterRegistered(depth));
    EXPECT_TRUE(pool->isParameterRegistered(exported));
    EXPECT_TRUE(pool->isRegistered(nested));
    // The group passed in is walked but not registered itself, so its own published parameters
    // stay out. The nested group is registered like a module.
    EXPECT_FALSE(pool->isRegistered(root));
    for (Parameter* p : published(root))
        EXPECT_FALSE(pool->isParameterRegistered(p)) << p->getName();
    EXPECT_TRUE(std::find(osc.commands.begin(), osc.commands.end(), plain->uniqueName() + "/presets_save") !=
                osc.commands.end());

    // Has to go down through the nested group as well: depth sits two levels below the root.
    pool->unregisterGroup(root, false, true);
    EXPECT_FALSE(pool->isParameterRegistered(level));
    EXPECT_FALSE(pool->isParameterRegistered(depth));
    EXPECT_FALSE(pool->isParameterRegistered(exported));
    EXPECT_TRUE(std::find(osc.removedCommands.begin(), osc.removedCommands.end(),
                          inner->uniqueName() + "/monitor") != osc.removedCommands.end());
}

// The windows hear of a parameter when it is new to the pool, while the server is told on each
// registerSource call. Two calls therefore give one window entry and two server entries.
TEST_F(ParameterPoolTest, RegisteringTwiceAddsToWindowsOnceButToTheOSCServerTwice)
{
    pool->addGUI(&window);
    auto* m = own(new ParameterModule);
    Parameter* p = m->addNumber(0, 0.5, 0.0, 1.0);
    pool->registerSource(m);
    pool->registerSource(m);
    size_t inWindow = 0;
    for (auto& [q, flag] : window.added)
        if (q == p) {
            ++inWindow;
            EXPECT_EQ(flag, 0);
        }
    EXPECT_EQ(inWindow, 1u);
    EXPECT_EQ(countOf(osc.added, p), 2u);
}

TEST_F(ParameterPoolTest, UnregisteringAModuleRemovesEveryLinkItTakesPartIn)
{
    auto* a = own(new ParameterModule);
    auto* b = own(new ParameterModule);
    Parameter* pa = a->addNumber(0, 0.5, 0.0, 1.0);
    Parameter* pb = b->addNumber(0, 0.5, 0.0, 1.0);
    Parameter* qb = b->addNumber(1, 0.5, 0.0, 1.0);
    pool->registerSource(a);
    pool->registerSource(b);
    // A link is stored in the module of its source parameter: this one under a, the next under b.
    ASSERT_TRUE(pool->linkParameters(pa, pb, nullptr, false));
    ASSERT_TRUE(pool->linkParameters(qb, pa, nullptr, false));  // stored under b
    ASSERT_EQ(pool->getLinks().size(), 2u);

    std::vector<ParameterLinkPair> ofA;
    // Both links count as links of a, one through its source and one through its target.
    pool->getLinksOf(a, ofA);
    EXPECT_EQ(ofA.size(), 2u);

    // Looking through a's own links would not be enough, since the link from qb is stored under b
    // and would be left pointing at a parameter of a module that is gone from the pool. The
    // parameters of b stay registered.
    pool->unregisterSource(a);
    EXPECT_TRUE(pool->getLinks().empty());
    EXPECT_FALSE(a->hasParameterLinks(0));
    EXPECT_FALSE(b->hasParameterLinks(1));
    EXPECT_FALSE(pool->isParameterRegistered(pa));
    EXPECT_TRUE(pool->isParameterRegistered(pb));
    EXPECT_TRUE(std::find(osc.removedModules.begin(), osc.removedModules.end(), a) != osc.removedModules.end());
}

TEST_F(ParameterPoolTest, LinksRefuseDuplicatesAndCycles)
{
    LogCapture log;
    auto* a = own(new ParameterModule);
    Parameter* p0 = a->addNumber(0, 0.0, 0.0, 1.0);
    Parameter* p1 = a->addNumber(1, 0.0, 0.0, 1.0);
    Parameter* p2 = a->addNumber(2, 0.0, 0.0, 1.0);
    ASSERT_TRUE(pool->linkParameters(p0, p1, nullptr, false));
    ASSERT_TRUE(pool->linkParameters(p1, p2, nullptr, false));
    EXPECT_FALSE(pool->linkParameters(p0, p1, nullptr, false));
    EXPECT_TRUE(log.contains("Already linked"));
    // With p0 to p1 and p1 to p2 in place, this link would close a loop over three parameters, so
    // the check has to follow the chain and not just look for the reverse link. Linking a
    // parameter to itself is refused as well.
    EXPECT_FALSE(pool->linkParameters(p2, p0, nullptr, false));
    EXPECT_TRUE(log.contains("Circular link detected"));
    EXPECT_FALSE(pool->linkParameters(p2, p2, nullptr, false));
    // A quiet link (a layout being read) says in the log which link it dropped.
    log.clear();
    EXPECT_FALSE(pool->linkParameters(p2, p0, nullptr, true));
    EXPECT_EQ(log.count("would close a cycle"), 1u);
    EXPECT_TRUE(log.contains(p2->getName()));
    // The refused attempts left nothing behind.
    EXPECT_EQ(pool->getLinks().size(), 2u);
    EXPECT_TRUE(pool->unlinkParameters(p0, p1));
    EXPECT_FALSE(pool->unlinkParameters(p0, p1));
    EXPECT_FALSE(a->hasParameterLinks(0));
}

TEST_F(ParameterPoolTest, ANewWindowIsFilledWithTheLinksInTheOrderMade)
{
    auto* a = own(new ParameterModule);
    Parameter* p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = a->addNumber(i, 0.0, 0.0, 1.0);
    // Made out of id order on purpose: a window filled in sorted order would get the link from
    // p[0] first and fail.
    ASSERT_TRUE(pool->linkParameters(p[2], p[3], nullptr, false));
    ASSERT_TRUE(pool->linkParameters(p[0], p[1], nullptr, false));
    ASSERT_TRUE(pool->linkParameters(p[0], p[3], nullptr, false));
    RecordingPoolWindow second;
    const int first = pool->addGUI(&window);
    const int next = pool->addGUI(&second);
    // The exact number is unknown, because the pool is shared and windows of earlier tests have
    // used up numbers.
    EXPECT_GE(first, 1);
    EXPECT_EQ(next, first + 1);
    ASSERT_EQ(window.links.size(), 3u);
    EXPECT_EQ(window.links[0], (ParameterLinkPair{p[2], p[3]}));
    EXPECT_EQ(window.links[1], (ParameterLinkPair{p[0], p[1]}));
    EXPECT_EQ(window.links[2], (ParameterLinkPair{p[0], p[3]}));
    // second and third are local to this test, so they are detached before they go out of scope.
    pool->removeGUI(&second);
    // Numbers are never handed out twice.
    RecordingPoolWindow third;
    EXPECT_EQ(pool->addGUI(&third), next + 1);
    pool->removeGUI(&third);
}

TEST_F(ParameterPoolTest, AModuleWithoutPublishedParametersIsNeverRegistered)
{
    auto* m = own(new ParameterModule);
    List all;
    // A new module already brings parameters of its own, so these must be unpublished before it
    // has none to offer.
    m->getParameters(all);
    for (Parameter* p : all)
        p->setPublished(false);
    pool->registerSource(m);
    EXPECT_FALSE(pool->isRegistered(m));
    EXPECT_FALSE(pool->isRegistered(nullptr));
}

TEST_F(ParameterPoolTest, SingleParametersComeAndGoWithTheirLinks)
{
    pool->addGUI(&window);
    auto* m = own(new ParameterModule);
    Parameter* kept = m->addNumber(0, 0.0, 0.0, 1.0);
    pool->registerSource(m);
    auto* grown = new Parameter(m, 1, "grown", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.1, "", 2,
                                ParameterCurve::linear);
    ASSERT_TRUE(m->addParameter(grown));
    auto* other = m->addNumber(2, 0.0, 0.0, 1.0);
    pool->registerParameter(grown);
    // The repeated call adds nothing, not even at the server, unlike a repeated registerSource.
    pool->registerParameter(grown);
    EXPECT_TRUE(pool->isParameterRegistered(grown));
    EXPECT_EQ(window.added.back(), std::make_pair(grown, 1));
    EXPECT_EQ(countOf(osc.added, grown), 1u);

    // The two links share kept but just the first involves grown, so unregistering grown must drop
    // that one and leave the other.
    ASSERT_TRUE(pool->linkParameters(grown, kept, nullptr, false));
    ASSERT_TRUE(pool->linkParameters(kept, other, nullptr, false));
    pool->unregisterParameter(grown);
    EXPECT_FALSE(pool->isParameterRegistered(grown));
    ASSERT_EQ(pool->getLinks().size(), 1u);
    EXPECT_EQ(pool->getLinks()[0], (ParameterLinkPair{kept, other}));
    EXPECT_FALSE(m->hasParameterLinks(1));
    EXPECT_EQ(window.removed.back(), std::make_pair(grown, 1));
    EXPECT_EQ(osc.removed.back(), grown);

    // Unregistering what is not registered still tells the windows and the server.
    pool->unregisterParameter(grown);
    EXPECT_EQ(osc.removed.size(), 2u);
}

TEST_F(ParameterPoolTest, TakingOutTakesOnlyTheParameterThatWentInWhereverItSits)
{
    RecordingSource source("source", nullptr);
    Parameter* in = source.addNumber(0, 0.0);
    Parameter* next = source.addNumber(1, 0.0);
    pool->registerSource(&source);
    ASSERT_TRUE(pool->isParameterRegistered(in));
    // Another parameter of the same owner and id, never registered: the
    // pool keeps the one that went in.
    RecordingSource twin("source", nullptr);
    Parameter* stranger = twin.addNumber(0, 0.0);
    pool->unregisterParameter(stranger);
    EXPECT_EQ(std::count(pool->getParameterSet().begin(), pool->getParameterSet().end(), in), 1);
    // Registered, taken out and registered again.
    pool->unregisterParameter(in);
    EXPECT_EQ(std::count(pool->getParameterSet().begin(), pool->getParameterSet().end(), in), 0);
    pool->registerParameter(in);
    EXPECT_EQ(std::count(pool->getParameterSet().begin(), pool->getParameterSet().end(), in), 1);
    // A parameter whose owner took another name while registered sits out
    // of the set's order; taking out still finds it.
    auto* renamed = own(new ParameterModule);
    renamed->setUniqueName("before");
    Parameter* moved = renamed->addNumber(0, 0.0);
    pool->registerSource(renamed);
    // The set was ordered while the owner was called "before". A search by the new name would look
    // near the end and miss the entry, so taking out cannot rely on the order alone.
    renamed->setUniqueName("zzz after everything");
    pool->unregisterSource(renamed);
    EXPECT_EQ(std::count(pool->getParameterSet().begin(), pool->getParameterSet().end(), moved), 0);
    // source is a local object and leaves the pool before it is destroyed.
    pool->unregisterSource(&source);
    EXPECT_EQ(std::count(pool->getParameterSet().begin(), pool->getParameterSet().end(), in), 0);
    EXPECT_EQ(std::count(pool->getParameterSet().begin(), pool->getParameterSet().end(), next), 0);
}

TEST_F(ParameterPoolTest, ParametersOrderByOwnerNameThenId)
{
    List told;
    RecordingSource alpha("alpha", &told), alphabet("alphabet", &told), beta("beta", &told);
    Parameter* b0 = beta.addNumber(0, 0.0);
    Parameter* a5 = alpha.addNumber(5, 0.0);
    Parameter* a1 = alpha.addNumber(1, 0.0);
    Parameter* ab0 = alphabet.addNumber(0, 0.0);
    List sorted{b0, a5, ab0, a1};
    std::sort(sorted.begin(), sorted.end(), ParameterLess());
    // The owner's name decides first, so a5 comes before ab0 although its id is higher, and
    // "alpha" sorts before the longer "alphabet". The id decides between a1 and a5, which share an
    // owner.
    EXPECT_EQ(sorted, (List{a1, a5, ab0, b0}));
}
