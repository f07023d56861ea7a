#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"
#include "modules/control/BinaryOperator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {
const float notANumber = std::nanf("");
}

TEST(BinaryOperator, OperatorTableInBlocksAndSingleSamples)
{
    using B = BinaryOperator;
    struct Case {
        int op;
        float x, y, expected;  // NaN expected: not a number
    } cases[] = {
        {B::add, 0.8f, 0.7f, 1.5f},
        {B::subtract, -0.8f, 0.7f, -1.5f},
        {B::multiply, 3.0f, -2.0f, -6.0f},
        {B::divide, 2.0f, 4.0f, 0.5f},
        {B::divide, 7.0f, 0.0f, 1.0f},
        {B::divide, 0.0f, 0.0f, 1.0f},
        {B::divide, 3.0f, notANumber, 1.0f},
        {B::modulo, -5.5f, 2.0f, -1.5f},
        {B::modulo, 5.5f, -2.0f, 1.5f},
        {B::modulo, 5.5f, 0.0f, notANumber},
        {B::power, 2.0f, 0.5f, 1.4142135f},
        {B::power, -8.0f, 0.5f, notANumber},
        {B::power, -2.0f, 3.0f, -8.0f},
        {B::minimum, 1.0f, 2.0f, 1.0f},
        {B::minimum, notANumber, 2.0f, 2.0f},
        {B::maximum, 1.0f, 2.0f, 2.0f},
        {B::maximum, 1.0f, notANumber, notANumber},
        {B::loudest, -0.5f, 0.5f, 0.5f},
        {B::loudest, -0.7f, 0.5f, -0.7f},
        {B::quietest, -0.5f, 0.5f, -0.5f},
        {B::quietest, -0.7f, 0.5f, 0.5f},
        {B::atan2, 1.0f, 1.0f, 0.785398f},
        {B::atan2, 1.0f, 0.0f, 0.0f},
        {B::atan2, 0.0f, -1.0f, 0.0f},
        {B::atan2, -1.0f, -1.0f, -2.356194f},
        {B::atan2, notANumber, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* m = h.add<BinaryOperator>();
        Harness::set(m, B::operatorId, c.op);
        h.feedConstant(m, 0, c.x);
        h.feedConstant(m, 1, c.y);
        const float block = h.render(m, 64, 0).back();
        const float sample = Harness::renderSamples(m, {{c.x}, {c.y}}, 1)[0][0];
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(block)) << c.op << " " << c.x << " " << c.y;
            EXPECT_TRUE(std::isnan(sample)) << c.op;
        } else {
            EXPECT_NEAR(block, c.expected, 1e-6) << c.op << " " << c.x << " " << c.y;
            EXPECT_EQ(sample, block) << c.op;
        }
    }
}

TEST(BinaryOperator, ClipHoldsTheResultInsideMinusOneToOne)
{
    struct Case {
        int op;
        float x, y, clipped;
    } cases[] = {{BinaryOperator::add, 0.8f, 0.7f, 1.0f},
                 {BinaryOperator::subtract, -0.8f, 0.7f, -1.0f},
                 {BinaryOperator::modulo, 5.5f, 0.0f, 1.0f},  // not a number becomes 1
                 {BinaryOperator::multiply, 0.5f, 0.5f, 0.25f}};
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* m = h.add<BinaryOperator>();
        Harness::set(m, BinaryOperator::operatorId, c.op);
        Harness::setBool(m, BinaryOperator::clipId, true);
        h.feedConstant(m, 0, c.x);
        h.feedConstant(m, 1, c.y);
        EXPECT_EQ(h.render(m, 64, 0).back(), c.clipped) << c.op;
        EXPECT_EQ(Harness::renderSamples(m, {{c.x}, {c.y}}, 1)[0][0], c.clipped) << c.op;
    }
}

TEST(BinaryOperator, ChoosingAnOperatorRenamesTheModuleButInitialisationDoesNot)
{
    Harness h(44100, 64);
    auto* m = h.add<BinaryOperator>();
    EXPECT_EQ(h.context.countEvents(ModletEvent::displayNameChanged), 0u);
    Harness::set(m, BinaryOperator::operatorId, BinaryOperator::quietest);
    Harness::set(m, BinaryOperator::operatorId, BinaryOperator::divide);
    std::vector<std::string> names;
    for (const ModletEventChunk& e : h.context.events())
        if (e.id == ModletEvent::displayNameChanged)
            names.push_back(e.payload.text);
    EXPECT_EQ(names, (std::vector<std::string>{"Quietest", "/"}));
    EXPECT_EQ(m->getParameter(BinaryOperator::operatorId)->getChoices().size(), 11u);
}

TEST(BinaryOperator, HostileValuesAndUnknownOperators)
{
    // After the hostile values the operator computes what one that never
    // saw them computes from the same ordinary inputs, bit for bit.
    for (int op = -1; op <= BinaryOperator::operatorCount; ++op) {
        Harness h(44100, 64), clean(44100, 64);
        auto* m = h.add<BinaryOperator>();
        auto* fresh = clean.add<BinaryOperator>();
        for (BinaryOperator* b : {m, fresh}) {
            Harness::set(b, BinaryOperator::operatorId, op);
            Harness::setBool(b, BinaryOperator::clipId, op % 2 == 0);
        }
        const auto after = survivesHostileInputs(h, m);
        ASSERT_EQ(after.size(), 1u);
        const size_t n = after[0].size();
        clean.feed(fresh, 0, quietSignal(n, 0));
        clean.feed(fresh, 1, quietSignal(n, 1));
        const std::vector<float> want = clean.render(fresh, n, 0);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(after[0][i]), std::bit_cast<uint32_t>(want[i]))
                << "operator " << op << " sample " << i << ": " << after[0][i] << " for " << want[i];
    }
}

TEST(BinaryOperator, SurvivesTheLayoutRoundTrip) { expectFamilyRoundTrips({"BinaryOperator"}); }
