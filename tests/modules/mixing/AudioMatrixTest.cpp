#include "ModuleTestSupport.h"
#include "modules/mixing/AudioMatrix.h"
#include "modules/mixing/AudioMatrix2.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {



void connect(Matrix2* m, int input, int output, bool on) { Harness::setBool(m, input * m->getSize() + output, on); }

}  // namespace

TEST(AudioMatrix, CrossPointsAreBoolParametersByInputAndOutput)
{
    AudioMatrix2 m(4);
    EXPECT_EQ(m.getTypeId(), "com.taviro.AudioMatrix2_4");
    EXPECT_EQ(m.getDisplayName(), "Audio Matrix");
    for (int id = 0; id < 16; ++id)
        ASSERT_NE(m.getParameter(id), nullptr);
    EXPECT_EQ(m.getParameter(6)->getName(), " In 2 Out 3");
    EXPECT_EQ(m.getParameter(16)->getName(), "Use fade windows");
    EXPECT_EQ(m.getParameter(17), nullptr);
    EXPECT_TRUE(m.hasFlags(ModletFlags::singleSample));
    AudioMatrix2 s(8, true);
    EXPECT_EQ(s.getTypeId(), "com.taviro.AudioMatrix2S_8");
    EXPECT_EQ(s.portCounts().sampleIn, 16u);
    AudioMatrix a;
    EXPECT_EQ(a.getTypeId(), "com.taviro.AudioMatrix");
    EXPECT_EQ(a.getParameter(64)->getName(), "Use fade windows");
}

TEST(AudioMatrix, OutputsSumTheirConnectedInputsAndFallSilentWithoutFades)
{
    Harness h(44100, 64);
    auto* m = h.add<AudioMatrix>();
    for (uint32_t k = 0; k < 8; ++k)
        h.feedConstant(m, k, float(1 << k));
    connect(m, 0, 5, true);
    connect(m, 3, 5, true);
    auto out = h.render(m, 64);
    for (uint32_t o = 0; o < 8; ++o)
        EXPECT_EQ(out[o].back(), o == 5 ? 9.0f : 0.0f) << o;
    EXPECT_EQ(m->getChannels(0)[7].name, "Input 8");

    connect(m, 3, 5, false);
    out = h.render(m, 64);
    EXPECT_EQ(out[5].front(), 1.0f);
    EXPECT_EQ(out[5].back(), 1.0f);
}

TEST(AudioMatrix, FadesFollowTheFadeCurveForLMinusOneSamples)
{
    // 44100 Hz: L = 264; blocks of 64 use T[0..255] in blocks 1 to 4, then
    // T[256..262] for 7 samples of block 5 and gain 1 for the rest.
    for (bool singleSamples : {false, true}) {
        Harness h(44100, 64);
        auto* m = h.add<AudioMatrix2>(16);
        h.feedConstant(m, 2, 1.0f);
        Harness::setBool(m, 256, true);  // Use fade windows
        connect(m, 2, 9, true);
        std::vector<float> up, down;
        if (singleSamples) {
            up = Harness::renderSamples(m, {{}, {}, std::vector<float>(640, 1.0f)}, 640)[9];
            connect(m, 2, 9, false);
            down = Harness::renderSamples(m, {{}, {}, std::vector<float>(640, 1.0f)}, 640)[9];
        } else {
            up = h.render(m, 640, 9);
            connect(m, 2, 9, false);
            down = h.render(m, 640, 9);
        }
        const double* T = h.dsp().fadeCurve();
        ASSERT_EQ(h.dsp().fadeLength, 264u);
        for (size_t k = 0; k < 640; ++k) {
            const float rising = k < 263 ? static_cast<float>(T[k]) : 1.0f;
            const float falling = k < 263 ? static_cast<float>(1.0 - T[k]) : 0.0f;
            ASSERT_EQ(up[k], rising) << k << (singleSamples ? " samples" : " blocks");
            ASSERT_EQ(down[k], falling) << k << (singleSamples ? " samples" : " blocks");
        }
    }
}

TEST(AudioMatrix, LoadedCrossPointsFadeInWhenFadesAreOn)
{
    Harness h(48000, 64);
    auto* m = new AudioMatrix;
    m->getParameter(64)->setValue(true);
    m->getParameter(1 * 8 + 4)->setValue(true);
    h.adopt(m);
    h.feedConstant(m, 1, 0.5f);
    const auto out = h.render(m, 512, 4);
    const double* T = h.dsp().fadeCurve();
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[100], static_cast<float>(0.5 * T[100]));
    EXPECT_EQ(out[286], static_cast<float>(0.5 * T[286]));
    EXPECT_EQ(out[287], 0.5f);
}

TEST(AudioMatrix, StereoPairsKeepLeftAndRightApart)
{
    Harness h(44100, 64);
    auto* m = h.add<AudioMatrix2>(8, true);
    h.feedConstant(m, 1, 0.75f);  // right of pair 0
    connect(m, 0, 2, true);
    connect(m, 0, 6, true);
    const auto out = h.render(m, 64);
    for (uint32_t p = 0; p < 16; ++p)
        EXPECT_EQ(out[p].back(), (p == 5 || p == 13) ? 0.75f : 0.0f) << p;
    EXPECT_EQ(m->getChannels(0)[1].name, "Input 1 Right");
    EXPECT_EQ(m->getChannels(1)[14].name, "Output 8 Left");
}

TEST(AudioMatrix, AnOutputItStoppedWritingIsClearedOnceAndStaysSilent)
{
    Harness h(44100, 64);
    auto* m = h.add<AudioMatrix2>(32);
    h.feedConstant(m, 0, 1.0f);
    connect(m, 0, 31, true);
    EXPECT_EQ(h.render(m, 64, 31).back(), 1.0f);
    connect(m, 0, 31, false);
    EXPECT_EQ(h.render(m, 64, 31), std::vector<float>(64, 0.0f));
    EXPECT_EQ(h.render(m, 64, 31), std::vector<float>(64, 0.0f));

    // Bypass copies input 0 to output 0 in the module core; back in
    // processing, nothing the core wrote survives.
    m->setProcessingMode(ProcessingMode::bypass, false);
    h.render(m, 2048);
    m->setProcessingMode(ProcessingMode::processing, false);
    h.render(m, 2048);
    EXPECT_EQ(h.render(m, 64, 0), std::vector<float>(64, 0.0f));
}

TEST(AudioMatrix, NamesComeFromOSCOnTheGUIThreadAndTravelInTheCustomData)
{
    // Declared first: the modules that use it are destroyed before it.
    DSPInfo other(96000, 128, 512, 2, 0, false);
    Harness h(44100, 64);
    auto* m = h.add<AudioMatrix2>(8);
    const std::string address = "/Modlet/" + m->uniqueName() + "/input_name_set";
    m->handleOSCMessage(address, {OSCArgument::fromInt(8), OSCArgument::fromString("x")});
    m->handleOSCMessage(address, {OSCArgument::fromString("2"), OSCArgument::fromString("x")});
    m->handleOSCMessage(address, {OSCArgument::fromInt(2)});
    EXPECT_EQ(h.context.countEvents(ModletEvent::moduleCommand), 0u);
    m->handleOSCMessage(address, {OSCArgument::fromInt(2), OSCArgument::fromString("Bass")});
    EXPECT_EQ(m->getChannels(0)[2].name, "Input 3");
    EXPECT_EQ(deliverModuleCommands(h.context),
              (std::vector<std::string>{"MATRIX_setInputName_2", "UI_CONTAINED_MATRIXGUI_IONames_Refresh"}));
    EXPECT_EQ(m->getChannels(0)[2].name, "Bass");
    m->preSave();
    EXPECT_EQ(m->getCustomData("InputIOName2"), "Bass");

    // Stereo outputs name both ports of the pair.
    auto* s = h.add<AudioMatrix2>(8, true);
    s->handleOSCMessage("/x/output_name_set", {OSCArgument::fromInt(0), OSCArgument::fromString("Main")});
    deliverModuleCommands(h.context);
    EXPECT_EQ(s->getChannels(1)[0].name, "Main Left");
    EXPECT_EQ(s->getChannels(1)[1].name, "Main Right");
    s->preSave();
    EXPECT_EQ(s->getCustomData("OutputIOName0"), "Main");

    // New processing settings rebuild the ports: the names stay.
    s->setDSPInfo(&other);
    EXPECT_EQ(s->getChannels(1)[1].name, "Main Right");

    // A preset without the key gives the port its default name back.
    s->addPreset(false, false);
    s->setIOName(3, true, "Gtr");
    s->loadPreset(0);
    EXPECT_EQ(s->getChannels(0)[6].name, "Input 4 Left");
    std::string name;
    EXPECT_FALSE(s->getIOName(3, true, name));

    // A command with an index out of range is taken but changes nothing.
    EXPECT_TRUE(s->executeCommand("MATRIX_setOutputName_99", "Far"));
    EXPECT_TRUE(s->executeCommand("MATRIX_setOutputName_-1", "Far"));
}

TEST(AudioMatrix, HostileInputsNeverBreakTheRouting)
{
    // The routing after the hostile values is the routing a matrix that
    // never saw them gives the same ordinary inputs.
    auto route = [](Matrix2* m, bool wide) {
        if (wide) {
            for (int i = 0; i < 16; ++i)
                connect(m, i, (i * 5) % 16, true);
            Harness::setBool(m, 256, true);
            connect(m, 3, 3, true);
            connect(m, 4, 9, false);
        } else {
            connect(m, 1, 2, true);
        }
    };
    auto expectSameRouting = [](Matrix2* m, Harness& h, const std::vector<std::vector<float>>& after) {
        const size_t n = after.empty() ? 0 : after[0].size();
        for (uint32_t k = 0; k < m->portCounts().sampleIn; ++k)
            h.feed(m, k, quietSignal(n, k));
        const auto fresh = h.render(m, n);
        ASSERT_EQ(fresh.size(), after.size());
        for (size_t o = 0; o < fresh.size(); ++o)
            for (size_t i = n / 2; i < n; ++i)
                ASSERT_EQ(after[o][i], fresh[o][i]) << m->getTypeId() << " output " << o << " sample " << i;
    };
    Harness h(44100, 64), clean(44100, 64);
    auto* m = h.add<AudioMatrix2>(16, true);
    route(m, true);
    const auto afterWide = survivesHostileInputs(h, m);
    auto* freshWide = clean.add<AudioMatrix2>(16, true);
    route(freshWide, true);
    expectSameRouting(freshWide, clean, afterWide);
    auto* a = h.add<AudioMatrix>();
    route(a, false);
    const auto afterSmall = survivesHostileInputs(h, a);
    auto* freshSmall = clean.add<AudioMatrix>();
    route(freshSmall, false);
    expectSameRouting(freshSmall, clean, afterSmall);
}
