#include "TimingTestSupport.h"
#include "modules/timing/UnaryOperator.h"
#include "modules/timing/UnitConverter.h"
#include "modules/timing/Variable.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>

using namespace taviro;
using namespace taviro::test;

namespace {

std::vector<float> readFloats(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<float> v;
    float x;
    while (f.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    return v;
}

// Inputs over the ranges the operators care about: small and large, both
// signs, halves, and the values near the guards.
std::vector<float> probeInputs()
{
    std::vector<float> x;
    for (int i = -400; i <= 400; ++i)
        x.push_back(static_cast<float>(i) * 0.0125f);
    for (float v : {-2.5f, -1.25f, -0.5f, 0.5f, 1.25f, 2.5f, 4e-10f, -5e-10f, 6e-10f, 0.0f, -0.0f, 69.0f, 69.9f, 127.0f,
                    128.0f, 440.0f, 452.0f, 453.0f, 1200.0f, 16383.0f, 1e6f, -1e6f, 12345.678f})
        x.push_back(v);
    while (x.size() % 64)
        x.push_back(0.25f);
    return x;
}

bool close(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= 4e-6f * std::max(1.0f, std::fabs(b));
}

void expectMatchesReference(const char* kind, int index, Modlet* (*make)(Harness&, int))
{
    TempDir dir;
    const std::vector<float> in = probeInputs();
    writeFloats(dir.file("in.f32"), in);
    std::string output;
    ASSERT_EQ(runPython(std::string(MODLET_TIMING_DATA_DIR) + "/operator_reference.py",
                        {kind, std::to_string(index), "48000", dir.file("in.f32"), dir.file("out.f32")}, output),
              0)
        << output;
    const std::vector<float> expected = readFloats(dir.file("out.f32"));
    ASSERT_EQ(expected.size(), in.size());
    Harness h(48000, 64);
    Modlet* m = make(h, index);
    h.feed(m, 0, in);
    const std::vector<float> got = h.render(m, in.size(), 0);
    int wrong = 0;
    for (size_t i = 0; i < in.size() && wrong < 5; ++i)
        if (!close(got[i], expected[i])) {
            ++wrong;
            ADD_FAILURE() << kind << " " << index << " of " << in[i] << ": " << got[i] << ", reference "
                          << expected[i];
        }
}

float once(Modlet& m, float x)
{
    return Harness::renderSamples(&m, {{x}}, 1)[0][0];
}

}  // namespace

TEST(UnaryOperator, EveryOperatorMatchesTheReferenceInBlocks)
{
    for (int op = 0; op < UnaryOperator::operatorCount; ++op)
        expectMatchesReference("unary", op, [](Harness& h, int index) -> Modlet* {
            auto* m = h.add<UnaryOperator>();
            setAndTell(*m, UnaryOperator::operatorId, index);
            return m;
        });
}

TEST(UnaryOperator, SingleSamplesClipAndNaming)
{
    struct Case {
        int op;
        bool clip;
        float x, y;
    };
    const float nan = std::nanf("");
    for (const Case& c : {Case{21, false, 2.5f, 3.0f}, Case{21, false, -2.5f, -2.0f}, Case{22, false, -1.7f, -1.0f},
                          Case{3, false, -1.7f, -2.0f}, Case{4, false, -1.7f, -1.0f}, Case{7, false, -4.0f, 0.0f},
                          Case{20, false, 0.99f, 1.0f}, Case{20, false, -1.0f, 0.0f}, Case{23, false, 2.75f, 2.8f},
                          Case{23, false, -1.25f, -1.2f}, Case{25, false, 0.12345f, 0.123f}, Case{8, true, 3.0f, 1.0f},
                          Case{0, true, 5.0f, -1.0f}, Case{9, true, -1.0f, 1.0f}, Case{9, true, 0.0f, -1.0f},
                          Case{1, false, 4e-10f, 0.0f}, Case{9, false, nan, nan}}) {
        Harness h(44100, 64);
        auto* m = h.add<UnaryOperator>();
        setAndTell(*m, UnaryOperator::operatorId, c.op);
        setAndTell(*m, UnaryOperator::clipId, c.clip ? 1 : 0);
        const float y = once(*m, c.x);
        EXPECT_TRUE(close(y, c.y)) << "op " << c.op << " of " << c.x << ": " << y;
    }
    Harness h(44100, 64);
    auto* m = h.add<UnaryOperator>();
    EXPECT_EQ(std::signbit(once(*m, 0.0f)), true);  // inversion of 0 is -0
    EXPECT_EQ(m->getDisplayName(), "Unary Operator");
    setAndTell(*m, UnaryOperator::operatorId, 7);
    EXPECT_EQ(h.context.countEvents(9), 1u);  // the rename goes to the GUI thread as event 9
}

TEST(UnitConverter, EveryConversionMatchesTheReferenceInBlocks)
{
    for (int op = 0; op < UnitConverter::conversionCount; ++op)
        expectMatchesReference("unit", op, [](Harness& h, int index) -> Modlet* {
            auto* m = h.add<UnitConverter>();
            setAndTell(*m, UnitConverter::operatorId, index);
            return m;
        });
}

TEST(UnitConverter, SingleSamplesOfTheEdgeCases)
{
    struct Case {
        int op;
        float x, y;
    };
    for (const Case& c : {Case{0, 10.0f, 480.0f}, Case{1, 480.0f, 10.0f}, Case{2, -100.0f, 10.0f},
                          Case{3, 2.0f, 500.0f},
                          Case{2, 0.0f, 0.0f}, Case{4, -6.0f, 0.501187f}, Case{5, 1.0f, 0.0f}, Case{5, 0.0f, -FLT_MAX},
                          Case{5, -1.0f, -FLT_MAX}, Case{6, 69.9f, 440.0f}, Case{6, -0.5f, 8.175799f},
                          Case{6, 128.0f, 0.0f}, Case{7, 452.0f, 69.0f}, Case{7, 453.0f, 70.0f}, Case{7, 1e30f, 127.0f},
                          Case{7, -3.0f, 0.0f}, Case{8, 1200.0f, 2.0f}, Case{9, 2.0f, 1200.0f},
                          Case{10, 127.0f, 1.0f}, Case{11, 0.5f, 64.0f}, Case{11, 1.0f, 127.0f},
                          Case{13, 0.0f, -1.0f}, Case{13, 16383.0f, 1.0f}, Case{15, 0.0f, 8191.5f}}) {
        Harness h(48000, 64);
        auto* m = h.add<UnitConverter>();
        setAndTell(*m, UnitConverter::operatorId, c.op);
        EXPECT_TRUE(close(once(*m, c.x), c.y)) << "conversion " << c.op << " of " << c.x;
    }
}

TEST(Variable, OutputsItsValueAndWritesOnlyWhenItChanged)
{
    Harness h(44100, 64);
    auto* real = h.add<Variable>(false, 0);
    auto* whole = h.add<Variable>(true, 0);
    EXPECT_EQ(real->getTypeId(), "com.taviro.Variable");
    EXPECT_EQ(whole->getTypeId(), "com.taviro.VariableInt");
    EXPECT_EQ(whole->getDisplayName(), "Int Variable");
    setAndTell(*real, Variable::valueId, 0.1);
    setAndTell(*whole, Variable::valueId, 42);
    for (float x : h.render(real, 128, 0))
        ASSERT_EQ(x, 0.1f);
    for (float x : h.render(whole, 128, 0))
        ASSERT_EQ(x, 42.0f);
    EXPECT_EQ(Harness::renderSamples(real, {}, 1)[0][0], 0.1f);
    // After a stop the output is empty and the next block writes the value again.
    real->stop();
    EXPECT_EQ(real->sampleOutput(0)[5], 0.0f);
    EXPECT_EQ(h.render(real, 64, 0)[63], 0.1f);
    // A value of 0 after a stop writes nothing: the output is 0 anyway.
    setAndTell(*real, Variable::valueId, 0.0);
    EXPECT_EQ(h.render(real, 64, 0)[0], 0.0f);
}
