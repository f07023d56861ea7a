#include "ModuleRoundTrip.h"
#include "ModuleTestSupport.h"
#include "modules/control/Constant.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

std::vector<std::string> names(TestContext& context)
{
    std::vector<std::string> out;
    for (const ModletEventChunk& e : context.events())
        if (e.id == ModletEvent::displayNameChanged)
            out.push_back(e.payload.text);
    context.clearEvents();
    return out;
}

double valueOf(Constant* c)
{
    double v = 0.0;
    c->getParameter(Constant::valueId)->getValue(v);
    return v;
}

}  // namespace

TEST(Constant, SettingsTypesFollowTheProcessingSettings)
{
    // Declared first: the modules that use it are destroyed before it.
    DSPInfo faster(48000, 64, 512, 2, 0, false);
    struct Case {
        int type;
        float output;
        const char* name;
    } cases[] = {{Constant::sampleRate, 44100.0f, "Sample Rate"},
                 {Constant::samplePeriod, 2.2675737e-05f, "1/Sample Rate"},
                 {Constant::nyquist, 22050.0f, "Nyquist"},
                 {Constant::bufferSize, 512.0f, "Buffer Size"},
                 {Constant::bufferReciprocal, 0.001953125f, "1/Buffer Size"},
                 {Constant::twoPi, 6.2831855f, "2Pi"},
                 {Constant::semitoneUp, 1.0594631f, "12th root of 2"},
                 {Constant::fftSize, 512.0f, "FFT Size"},
                 {Constant::fftOverlap, 2.0f, "FFT Overlap"},
                 {Constant::fftDelay, 256.0f, "FFT Delay"}};
    for (const Case& c : cases) {
        Harness h(44100, 512);
        auto* m = h.add<Constant>();
        Harness::set(m, Constant::valueTypeId, c.type);
        EXPECT_FLOAT_EQ(h.render(m, 512, 0).back(), c.output) << c.name;
        EXPECT_EQ(names(h.context), std::vector<std::string>{c.name});
        EXPECT_FLOAT_EQ(Harness::renderSamples(m, {}, 1)[0][0], c.output) << c.name;
    }
    // A new sample rate changes the value and "Value", not the name.
    Harness h(44100, 64);
    auto* m = h.add<Constant>();
    Harness::set(m, Constant::valueTypeId, Constant::sampleRate);
    names(h.context);
    m->setDSPInfo(&faster);
    EXPECT_EQ(h.render(m, 64, 0).back(), 48000.0f);
    EXPECT_EQ(valueOf(m), 48000.0);
    EXPECT_TRUE(names(h.context).empty());
}

TEST(Constant, FFTDelayFollowsItsTable)
{
    struct Case {
        uint32_t size, overlap;
        double delay;
    } cases[] = {{512, 1, 512},     {512, 4, 384},     {1024, 16, 960},   {2048, 2, 2048},  {4096, 8, 3584},
                 {4096, 16, 3840},  {8192, 16, 7680},  {16384, 16, 16384}, {256, 2, 0},     {2048, 32, 0},
                 {32768, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Constant::fftDelaySamples(c.size, c.overlap), c.delay) << c.size << "/" << c.overlap;
}

TEST(Constant, TypedValuesRenameOnceAndDerivedValuesCannotBeOverwritten)
{
    Harness h(44100, 64);
    auto* m = h.add<Constant>();
    Harness::set(m, Constant::valueTypeId, Constant::pi);
    EXPECT_EQ(names(h.context), std::vector<std::string>{"Pi"});
    Harness::set(m, Constant::valueId, 5.0);
    EXPECT_EQ(valueOf(m), 3.141592653589793);
    // Back to "Value": the last derived value is kept as the typed value.
    Harness::set(m, Constant::valueTypeId, Constant::typedValue);
    EXPECT_EQ(names(h.context), std::vector<std::string>{"3.141593"});
    EXPECT_FLOAT_EQ(h.render(m, 64, 0).back(), 3.14159265f);
    Harness::set(m, Constant::valueId, 2.0);
    Harness::set(m, Constant::valueId, 2.0);
    EXPECT_EQ(names(h.context), std::vector<std::string>{"2.0"});
    EXPECT_EQ(h.render(m, 64, 0).back(), 2.0f);
    // Stopping clears the output; the next block writes the value again.
    m->stop();
    EXPECT_EQ(h.render(m, 64, 0), std::vector<float>(64, 2.0f));
    EXPECT_EQ(m->getParameter(Constant::valueId)->getUserMax(), 1e8);
}

TEST(Constant, OSCSetsTheValueAndTheType)
{
    Harness h(44100, 64);
    auto* m = h.add<Constant>();
    auto arg = [](int32_t type, int32_t i, float f) {
        OSCArgument a;
        a.type = type;
        a.intValue = i;
        a.floatValue = f;
        return a;
    };
    m->handleOSCMessage("/m/constant_value_set", {arg(OSCArgument::floating, 0, 0.75f)});
    EXPECT_EQ(h.render(m, 64, 0).back(), 0.75f);
    m->handleOSCMessage("/m/constant_type_set", {arg(OSCArgument::integer, 18, 0)});
    EXPECT_EQ(h.render(m, 64, 0).back(), 2.0f);
    for (OSCArgument bad : {arg(OSCArgument::integer, 19, 0), arg(OSCArgument::integer, -1, 0),
                            arg(OSCArgument::floating, 3, 3.0f), arg(OSCArgument::string, 3, 0)}) {
        m->handleOSCMessage("/m/constant_type_set", {bad});
        EXPECT_EQ(h.render(m, 64, 0).back(), 2.0f);
    }
    m->handleOSCMessage("/m/constant_type_set", {});
    // In a derived type, a sent value is undone.
    m->handleOSCMessage("/m/constant_value_set", {arg(OSCArgument::integer, 5, 0)});
    EXPECT_EQ(valueOf(m), 2.0);
    std::vector<std::string> methods;
    m->getOSCMethodNames(methods);
    EXPECT_EQ(methods.back(), "constant_type_set");
    std::string help;
    EXPECT_TRUE(m->getOSCMethodHelp("constant_value_set", help));
    EXPECT_EQ(help, "Set the constant value :\n[float|int]");
}

TEST(Constant, MediaPoolCountsFollowAddedAndRemovedFilesOfTheirKind)
{
    Harness h(44100, 64);
    auto* m = h.add<Constant>();
    Harness::set(m, Constant::valueTypeId, Constant::audioFiles);
    const float before = h.render(m, 64, 0).back();
    m->fileAdded("/a.wav", "a.wav", 0);
    EXPECT_EQ(h.render(m, 64, 0).back(), before + 1.0f);
    m->fileAdded("/b.mid", "b.mid", 1);
    EXPECT_EQ(h.render(m, 64, 0).back(), before + 1.0f);
    m->fileRemoved("/a.wav", "a.wav", 0);
    EXPECT_EQ(h.render(m, 64, 0).back(), before);
    Harness::set(m, Constant::valueTypeId, Constant::midiFiles);
    EXPECT_EQ(h.render(m, 64, 0).back(), 1.0f);
    m->fileAdded("/x", "x", 7);  // an unknown kind changes nothing
    EXPECT_EQ(h.render(m, 64, 0).back(), 1.0f);
}

TEST(Constant, UnknownTypesGiveZeroAndKeepTheName)
{
    Harness h(44100, 64);
    auto* m = h.add<Constant>();
    Harness::set(m, Constant::valueId, 4.0);
    names(h.context);
    Harness::set(m, Constant::valueTypeId, 40);
    EXPECT_EQ(h.render(m, 64, 0).back(), 0.0f);
    EXPECT_TRUE(names(h.context).empty());
    Harness::set(m, Constant::valueTypeId, std::nan(""));
    h.render(m, 64);
}

// The block is left as it is while it holds the value; through a fade out
// to a mute and back, a mute, a bypass and a stop, with and without fades,
// it comes out as a source of the same value that writes every block (in a
// bypass, once the fade back is over: the source has no inputs to pass).
TEST(Constant, HeldBlocksAgreeWithAModuleThatWritesEveryBlock)
{
    enum Change { mute, bypass, stop };
    for (Change change : {mute, bypass, stop})
        for (bool fades : {true, false}) {
            Harness h(48000, 64);
            auto* c = h.add<Constant>();
            Harness::set(c, Constant::valueId, 0.75);
            auto* source = h.add<SignalSource>(std::vector<float>{}, 0.75f);
            for (Modlet* m : {static_cast<Modlet*>(c), static_cast<Modlet*>(source)})
                Harness::setBool(m, ModletParameterId::useFades, fades);
            std::vector<float> got, want;
            auto run = [&](int blocks) {
                for (int b = 0; b < blocks; ++b) {
                    const std::vector<float> out = h.render(c, 64, 0);
                    // The source's pull in a cycle of its own, one a block.
                    h.context.pullSample(source, 0);
                    got.insert(got.end(), out.begin(), out.end());
                    want.insert(want.end(), source->sampleOutput(0), source->sampleOutput(0) + 64);
                }
            };
            run(4);
            for (Modlet* m : {static_cast<Modlet*>(c), static_cast<Modlet*>(source)}) {
                if (change == stop)
                    m->stop();
                else
                    m->setProcessingMode(change == mute ? ProcessingMode::mute : ProcessingMode::bypass, false);
            }
            run(8);
            for (Modlet* m : {static_cast<Modlet*>(c), static_cast<Modlet*>(source)})
                m->setProcessingMode(ProcessingMode::processing, false);
            run(12);
            const size_t from = change == bypass ? 20 * 64 : 0;
            for (size_t i = from; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << change << " " << fades << " " << i;
            EXPECT_EQ(got.back(), 0.75f);
        }
}

TEST(Constant, SurvivesTheLayoutRoundTrip) { expectFamilyRoundTrips({"Constant"}); }
