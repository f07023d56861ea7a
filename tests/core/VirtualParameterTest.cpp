#include "core/VirtualParameter.h"

#include "CoreTestFakes.h"
#include "core/ModletGroup.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

using List = std::vector<Parameter*>;

// The inner module's side: counts the writes that reach its parameters.
class Inner : public RecordingSource {
public:
    using RecordingSource::RecordingSource;
    bool setParameter(Parameter* p, double v) override
    {
        ++writes;
        return RecordingSource::setParameter(p, v);
    }
    bool setParameter(Parameter* p, const std::string& t) override
    {
        ++writes;
        return RecordingSource::setParameter(p, t);
    }
    using RecordingSource::setParameter;
    int writes = 0;
};

class VirtualParameterTest : public ::testing::Test {
protected:
    // Declared before the group: exports go before their targets.
    List told;
    Inner inner{"Inner", &told};
    RecordingSource outside{"Outside", &told};
    RecordingSource group{"Group", &told};

    VirtualParameter* exportOf(Parameter* target, int id)
    {
        auto* v = new VirtualParameter(&group, id, target);
        EXPECT_TRUE(group.addParameter(v));
        return v;
    }
};

double valueOf(const Parameter* p)
{
    double v = 0.0;
    p->getValue(v);
    return v;
}

}  // namespace

TEST_F(VirtualParameterTest, ConstructionRegistersWithTheTargetOwner)
{
    Parameter* target = inner.addNumber(2, 0.5);
    target->setAttribute(ParameterAttribute::isDynamicChoice, "1");
    VirtualParameter* v = exportOf(target, 100);
    EXPECT_EQ(v->getName(), target->getName());
    EXPECT_EQ(v->getGUIKind(), target->getGUIKind());
    EXPECT_EQ(v->getOwner(), &group);
    EXPECT_EQ(v->getTarget(), target);

    std::vector<ParameterLinkPair> links;
    inner.getParameterLinks(2, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, v);
    List sources;
    inner.getLinkSources(2, sources);
    EXPECT_EQ(sources, (List{v}));

    delete group.takeParameter(100);
    links.clear();
    sources.clear();
    inner.getParameterLinks(2, links);
    inner.getLinkSources(2, sources);
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(sources.empty());
}

TEST_F(VirtualParameterTest, OwnKindAndNameWithTheTargetsTypeNeverSaveable)
{
    Parameter* target = inner.addBool(1, true);
    auto* v = new VirtualParameter(&group, 7, target, "Exported", ParameterGUIKind::knob);
    group.addParameter(v);
    EXPECT_EQ(v->getGUIKind(), ParameterGUIKind::knob);
    EXPECT_EQ(v->getName(), "Exported");
    EXPECT_EQ(v->getType(), ParameterType::boolean);
    EXPECT_TRUE(target->isSaveable());
    EXPECT_FALSE(v->isSaveable());
    v->setSaveable(true);
    EXPECT_FALSE(v->isSaveable());
    EXPECT_TRUE(target->isSaveable());
}

TEST_F(VirtualParameterTest, ReadsAndRangeWritesGoToTheTarget)
{
    Parameter* target = inner.addNumber(3, 4.0, 0.0, 10.0);
    VirtualParameter* v = exportOf(target, 50);
    EXPECT_EQ(valueOf(v), 4.0);
    EXPECT_TRUE(v->setUserMax(8.0));
    EXPECT_EQ(target->getUserMax(), 8.0);
    EXPECT_EQ(v->getUserMax(), 8.0);
    v->setLockedForRandom(true);
    EXPECT_TRUE(target->isLockedForRandom());
    v->setAttribute("isDisabled", "1");
    EXPECT_TRUE(target->hasAttribute("isDisabled"));
    v->setActive(false);
    EXPECT_FALSE(target->isActive());
    EXPECT_DOUBLE_EQ(v->valueToNormalized(), 0.5);
    ParameterSnapshot s;
    v->getSnapshot(s, true);
    EXPECT_EQ(s.numberValue, 4.0);
    EXPECT_TRUE(s.userMaxSet);
}

TEST_F(VirtualParameterTest, SettingAnExportMovesTheInnerParameterOnceAndFollowsItsLinks)
{
    Parameter* target = inner.addNumber(0, 0.0);
    VirtualParameter* v = exportOf(target, 10);
    Parameter* follower = outside.addNumber(0, 0.0, 0.0, 100.0);
    group.addParameterLink(10, follower);

    v->setValue(0.25);
    EXPECT_EQ(valueOf(target), 0.25);
    EXPECT_EQ(inner.writes, 1);
    EXPECT_EQ(told, (List{target, v, follower}));
    EXPECT_DOUBLE_EQ(valueOf(follower), 25.0);
}

TEST_F(VirtualParameterTest, ALinkedSourceSetsTheTargetThroughTheTargetsOwnCurve)
{
    Parameter* target = inner.addNumber(0, 0.0, 0.0, 100.0, ParameterCurve::squared);
    VirtualParameter* v = exportOf(target, 10);
    Parameter* knob = outside.addNumber(1, 0.5);
    outside.addParameterLink(1, v);
    outside.fireParameterUpdate(knob, true);
    EXPECT_DOUBLE_EQ(valueOf(target), 25.0);
    EXPECT_EQ(inner.writes, 1);
}

TEST_F(VirtualParameterTest, DecibelCurvesUseTheFinerTolerance)
{
    struct Case {
        ParameterCurve curve;
        bool updated;
    };
    for (const Case c : {Case{ParameterCurve::cubedDecibel, true}, Case{ParameterCurve::linear, false}}) {
        const int id = static_cast<int>(c.curve);
        Parameter* target = inner.addNumber(id, 0.0, 0.0, 1.0, c.curve);
        VirtualParameter* v = exportOf(target, 20 + id);
        Parameter source(nullptr, 0, "s", ParameterGUIKind::slider, true, 0.5, 0.0, 1.0, 0.1, "", 2,
                         ParameterCurve::linear);
        double computed = 0.0;
        ASSERT_TRUE(target->normalizedToValue(0.5, computed));
        target->setValue(computed + 5e-6);
        inner.writes = 0;
        v->copyValueFrom(source);
        EXPECT_EQ(inner.writes, c.updated ? 1 : 0) << id;
        EXPECT_NEAR(valueOf(target), c.updated ? computed : computed + 5e-6, 1e-12) << id;
    }
}

TEST_F(VirtualParameterTest, TextChoiceBooleanAndIntegerTargets)
{
    Parameter* freeText = inner.addText(0, "same");
    VirtualParameter* vt = exportOf(freeText, 30);
    Parameter other(nullptr, 0, "o", "same", ParameterGUIKind::textBox, true, "", ParameterCurve::linear);
    vt->copyValueFrom(other);
    EXPECT_EQ(inner.writes, 0);
    other.setValue(std::string("changed"));
    vt->copyValueFrom(other);
    EXPECT_EQ(inner.writes, 1);
    EXPECT_EQ(freeText->getText(), "changed");

    Parameter* list = inner.addText(1, "a");
    list->addChoices({"a", "b", "c"});
    VirtualParameter* vl = exportOf(list, 31);
    Parameter position(nullptr, 0, "p", ParameterGUIKind::slider, true, 1.0, 0.0, 1.0, 0.1, "", 2,
                       ParameterCurve::linear);
    vl->copyValueFrom(position);
    EXPECT_EQ(list->getText(), "c");

    Parameter* onOff = inner.addBool(2, false);
    VirtualParameter* vb = exportOf(onOff, 32);
    told.clear();
    vb->copyValueFrom(position);
    EXPECT_EQ(valueOf(onOff), 1.0);
    vb->copyValueFrom(position);  // no difference: nothing fired
    EXPECT_EQ(std::count(told.begin(), told.end(), onOff), 1);

    Parameter* count = inner.addInt(3, 0, 0, 10);
    VirtualParameter* vi = exportOf(count, 33);
    Parameter at(nullptr, 0, "a", ParameterGUIKind::slider, true, 0.26, 0.0, 1.0, 0.1, "", 2, ParameterCurve::linear);
    vi->copyValueFrom(at);
    EXPECT_EQ(valueOf(count), 3.0);
    vi->setValue(static_cast<int32_t>(7));
    EXPECT_EQ(valueOf(count), 7.0);
}

TEST_F(VirtualParameterTest, SteppingAnExportStepsTheTargetsLinksAlong)
{
    Parameter* target = inner.addInt(0, 2, 0, 10);
    Parameter* linked = outside.addInt(0, 5, 0, 10);
    inner.addParameterLink(0, linked);
    VirtualParameter* v = exportOf(target, 40);
    v->setIncrementedValue(3.0, 1);
    EXPECT_EQ(valueOf(target), 3.0);
    EXPECT_EQ(valueOf(linked), 6.0);
    v->setDecrementedValue(1.0, 2);
    EXPECT_EQ(valueOf(target), 1.0);
    EXPECT_EQ(valueOf(linked), 4.0);
}

TEST(GroupExports, ATakenIdIsRefusedAndNothingStaysBehind)
{
    test::LogCapture log;
    ModletGroup group(nullptr);
    auto* inner = new ParameterModule;
    Parameter* first = inner->addNumber(0, 0.5, 0.0, 1.0);
    Parameter* second = inner->addNumber(1, 0.5, 0.0, 1.0);
    ASSERT_TRUE(group.addModlet(inner));
    auto* kept = new VirtualParameter(&group, 5, first);
    ASSERT_TRUE(group.addVirtualParameter(kept));
    auto* refused = new VirtualParameter(&group, 5, second);
    EXPECT_FALSE(group.addVirtualParameter(refused));
    EXPECT_TRUE(log.contains("E:"));
    EXPECT_EQ(group.getParameter(5), kept);
    delete refused;  // the caller keeps what was refused
    EXPECT_FALSE(inner->hasParameterLinks(1));
    EXPECT_TRUE(inner->hasParameterLinks(0));
}
