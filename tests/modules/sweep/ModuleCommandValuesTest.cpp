// The module commands that set a value (constant_value_set,
// wheel_range_set, the delay and buffer sizes, a parameter's user range)
// given NaN, the infinities and numbers far outside the parameter's range:
// what is not finite is refused, the rest clamped to the range, and the
// layout then survives a save, a load and a second save unchanged (a value
// the document cannot read back would be lost on the way).
#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"

#include "core/CoreServices.h"
#include "base/TextUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace taviro::test {
namespace {

OSCArgument floating(float v)
{
    OSCArgument a;
    a.type = OSCArgument::floating;
    a.floatValue = v;
    return a;
}

double valueOf(Parameter* p)
{
    double v = 0.0;
    p->getValue(v);
    return v;
}

TEST(ModuleCommandValues, NonFiniteNumbersAreRefusedAndOthersClampedToTheRange)
{
    struct Case {
        const char* type;
        const char* method;
        int id;
        bool integers;  // the command takes integers too
    };
    const Case cases[] = {
        {"com.taviro.Constant", "constant_value_set", 1, true},
        {"com.taviro.MIDINoteExtractor", "wheel_range_set", 2, false},
        {"com.taviro.MultitapDelay", "delay_size_set", 0, true},
        {"com.taviro.BasicAudioBuffer2_1", "buffersize_set", 0, true},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float refused[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
    const float clamped[] = {FLT_MAX, -FLT_MAX, 1e9f, -1e9f};
    Harness h(44100, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.method);
        expectLayoutRoundTrip(h, c.type, [&](Modlet* m) {
            Parameter* p = m->getParameter(c.id);
            ASSERT_NE(p, nullptr);
            const std::string address = "/" + m->uniqueName() + "/" + c.method;
            const double before = valueOf(p);
            for (float v : refused) {
                m->handleOSCMessage(address, {floating(v)});
                EXPECT_EQ(valueOf(p), before) << v;
            }
            for (float v : clamped) {
                m->handleOSCMessage(address, {floating(v)});
                EXPECT_EQ(valueOf(p), std::clamp(static_cast<double>(v), p->getMin(), p->getMax())) << v;
            }
            if (c.integers) {
                OSCArgument big;
                big.intValue = std::numeric_limits<int32_t>::max();
                m->handleOSCMessage(address, {big});
                EXPECT_EQ(valueOf(p), std::clamp(static_cast<double>(big.intValue), p->getMin(), p->getMax()));
            }
            // The user range takes no number that is not finite.
            const double userMin = p->getUserMin(), userMax = p->getUserMax();
            for (const char* range : {"parameter_min_set", "parameter_max_set"})
                for (float v : refused) {
                    m->handleOSCMessage("/" + m->uniqueName() + "/" + range, {OSCArgument::fromInt(c.id), floating(v)});
                    EXPECT_EQ(p->getUserMin(), userMin) << range << " " << v;
                    EXPECT_EQ(p->getUserMax(), userMax) << range << " " << v;
                }
            // A number sent as text takes the same way: refused when it is
            // not one finite number, clamped to the range otherwise.
            if (std::string(c.method) == "constant_value_set") {
                const struct {
                    const char* text;
                    bool taken;
                } texts[] = {{"1e30", true}, {"1e308", true}, {"-1e308", true}, {"inf", false}, {"nan", false},
                             {"1e400", false}, {"4294967296", true}, {"", false}, {"12abc", false}};
                for (const auto& t : texts) {
                    OSCArgument a;
                    a.type = OSCArgument::string;
                    a.stringValue = t.text;
                    m->handleOSCMessage(address, {floating(3.0f)});
                    const double three = valueOf(p);
                    m->handleOSCMessage(address, {a});
                    double expected = three;
                    if (t.taken)
                        TStringToDouble(t.text, expected);
                    EXPECT_EQ(valueOf(p), t.taken ? std::clamp(expected, p->getMin(), p->getMax()) : three) << t.text;
                    EXPECT_TRUE(std::isfinite(static_cast<float>(valueOf(p)))) << t.text;
                }
            }
            // A value inside the range to save last, as the soak left one.
            m->handleOSCMessage(address, {floating(-1e9f)});
        });
    }
}

}  // namespace
}  // namespace taviro::test
