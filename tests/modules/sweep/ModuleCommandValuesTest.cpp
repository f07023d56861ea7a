// The module commands that set a value (constant_value_set,
// wheel_range_set, the delay and buffer sizes, a parameter's user range)
// given NaN, the infinities and numbers far outside the parameter's range:
// what is not finite is refused, the rest clamped to the range, and the
// layout then survives a save, a load and a second save unchanged (a value
// the document cannot read back would be lost on the way).
#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"
#include "support/TestContext.h"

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

// A message to a module's own method that carries nothing the method takes
// (no argument, another kind, a number it has no place for, one that is
// not finite) does nothing, and one "E:" line names its address and says
// why; a message the method takes is applied without a line.
TEST(ModuleMethods, EveryMessageAMethodCannotTakeIsToldNamingItsAddress)
{
    using A = OSCArgument;
    const A text = A::fromString("x");
    const A nan = A::fromFloat(std::numeric_limits<float>::quiet_NaN());
    struct Case {
        const char* type;
        const char* method;
        std::vector<A> arguments;
        bool applied = false;
    };
    const Case cases[] = {
        {"com.taviro.AudioMatrix2_16", "input_name_set", {}},
        {"com.taviro.AudioMatrix2_16", "output_name_set", {A::fromInt(99), text}},
        {"com.taviro.AudioMatrix2_16", "input_name_set", {A::fromInt(0), text}, true},
        {"com.taviro.MonoMixer8", "strip_name_set", {text}},
        {"com.taviro.MonoMixer8", "strip_name_set", {A::fromInt(8), text}},
        {"com.taviro.MIDIFilePlayer_1", "midifile_seek", {text}},
        {"com.taviro.MIDIFilePlayer_1", "position_set", {}},
        {"com.taviro.MIDIFilePlayer_1", "position_set", {A::fromFloat(1.0f)}},  // no file loaded
        {"com.taviro.MIDINoteExtractor", "wheel_range_set", {A::fromInt(2)}},
        {"com.taviro.MIDINoteExtractor", "wheel_range_set", {nan}},
        {"com.taviro.MIDINoteExtractor", "wheel_range_set", {A::fromFloat(2.0f)}, true},
        {"com.taviro.MIDIBuffer", "filename_set", {A::fromInt(1)}},
        {"com.taviro.MultitapDelay", "delay_size_set", {}},
        {"com.taviro.MultitapDelay", "delay_size_set", {text}},
        {"com.taviro.Function", "function_set", {A::fromFloat(1.0f)}},
        {"com.taviro.Counter", "min_set", {A::fromFloat(1.0f)}},
        {"com.taviro.SampleMap", "map_save", {}},
        {"com.taviro.Comment", "comment_set", {}},
        {"com.taviro.Comment", "comment_set", {A::fromString("a note")}, true},
        {"com.taviro.Constant", "constant_value_set", {}},
        {"com.taviro.Constant", "constant_value_set", {nan}},
        {"com.taviro.Constant", "constant_type_set", {text}},
        {"com.taviro.Constant", "constant_type_set", {A::fromInt(99)}},
        {"com.taviro.SyncTransport", "in_set", {}},
        {"com.taviro.SyncTransport", "out_set", {A::fromInt(4)}},
        {"com.taviro.SyncTransport", "position_set", {}},
        {"com.taviro.SyncTransport", "position_set", {A::fromString("no position")}},
        {"com.taviro.SyncTransport", "position_set", {A::fromFloat(-1.0f)}},
        {"com.taviro.SyncTransport", "position_set", {A::fromFloat(4.0f)}, true},
        {"com.taviro.BasicAudioBuffer2_1", "buffersize_set", {}},
        {"com.taviro.BasicAudioBuffer2_1", "buffersize_set", {nan}},
        {"com.taviro.BasicAudioBuffer2_1", "filename_set", {A::fromInt(3)}},
        {"com.taviro.SpectralFreeze", "filename_set", {}},
        {"com.taviro.AudioFileInput_2", "audiofile_set", {A::fromInt(3)}},
        {"com.taviro.AudioFileInput_2", "audiofile_seek", {}},
        {"com.taviro.AudioFileInput_2", "audiofile_seek", {nan}},
        {"com.taviro.AudioFileOutput_2", "filename_set", {A::fromFloat(1.0f)}},
    };
    Harness h(44100, 64);
    for (const Case& c : cases) {
        Modlet* m = Factory::getInstance()->newInstance(&h.context, c.type, "");
        ASSERT_NE(m, nullptr) << c.type;
        m->init(&h.context, h.context.getDSPInfo());
        ASSERT_TRUE(h.root.addModlet(m));
        const std::string address = "/" + m->uniqueName() + "/" + c.method;
        SCOPED_TRACE(address + " with " + std::to_string(c.arguments.size()) + " arguments");
        LogCapture log;
        m->handleOSCMessage(address, c.arguments);
        std::vector<std::string> told;
        for (const std::string& line : log.lines())
            if (line.rfind("E:", 0) == 0 && line.find(address) != std::string::npos)
                told.push_back(line);
        if (c.applied) {
            EXPECT_TRUE(told.empty()) << testing::PrintToString(told);
        } else {
            EXPECT_EQ(told.size(), 1u) << "no line names the address of a message that did nothing";
            for (const std::string& line : told)
                EXPECT_NE(line.find("nothing done"), std::string::npos) << line;
        }
        h.context.clearEvents();
        delete h.root.removeModlet(m->uniqueName(), false, false);
    }
}

}  // namespace
}  // namespace taviro::test
