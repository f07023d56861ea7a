#include "ModuleTestSupport.h"
#include "modules/mixing/GainRamp.h"
#include "modules/mixing/MixerITUOut.h"
#include "modules/mixing/MixerStereoOut.h"
#include "modules/mixing/MixerStraightOut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace taviro;
using namespace taviro::test;

namespace {

constexpr double quarterPiValue = 0.7853981633974483;
constexpr double halfPiValue = 1.5707963267948966;

// The last sample of every output after `samples` samples.
std::vector<float> settled(Harness& h, Modlet* m, size_t samples = 1024)
{
    std::vector<float> last;
    for (const auto& o : h.render(m, samples))
        last.push_back(o.back());
    return last;
}

std::string panText(Mixer& m, unsigned strip, double value)
{
    Parameter* p = m.getParameter(Mixer::panId(strip));
    p->setValue(value);
    std::string text;
    m.getDisplayText(p, text);
    return text;
}

}  // namespace

TEST(Mixer, ParametersAreFourPerStripAndTheMaster)
{
    MixerStereoOut mono(8, 1);
    EXPECT_EQ(mono.getTypeId(), "com.taviro.MonoMixer8");
    EXPECT_EQ(mono.getDisplayName(), "Mono Mixer 8");
    EXPECT_EQ(mono.getParameter(0)->getName(), "Pan Channel 1");
    EXPECT_EQ(mono.getParameter(4 * 11 + 3) , nullptr);
    EXPECT_EQ(mono.getParameter(31)->getName(), "Volume Channel 8");
    EXPECT_EQ(mono.getParameter(32)->getName(), "Master Volume");
    EXPECT_EQ(mono.getParameter(0)->getMax(), halfPiValue);
    EXPECT_EQ(mono.getParameter(3)->getMax(), 3.1622776601683795);
    MixerStereoOut stereo(4, 2);
    EXPECT_EQ(stereo.getTypeId(), "com.taviro.StereoMixer4");
    EXPECT_EQ(stereo.portCounts().sampleIn, 8u);
    MixerITUOut itu(16, 1);
    EXPECT_EQ(itu.getTypeId(), "com.taviro.MonoITUMixer16");
    EXPECT_EQ(itu.portCounts().sampleOut, 5u);
    MixerStraightOut multi(24);
    EXPECT_EQ(multi.getTypeId(), "com.taviro.MultiGain24");
    EXPECT_EQ(multi.portCounts().sampleOut, 24u);
    // Multi Gain offers volume and mute only.
    EXPECT_FALSE(multi.getParameter(Mixer::panId(0))->isPublished());
    EXPECT_FALSE(multi.getParameter(Mixer::soloId(0))->isSaveable());
    EXPECT_FALSE(multi.getParameter(multi.masterId())->isAutomatable());
    EXPECT_TRUE(multi.getParameter(Mixer::muteId(0))->isPublished());
}

TEST(Mixer, DefaultMonoMixerSendsEveryStripAtMinusThreeDecibelsToBothSides)
{
    Harness h(44100, 64);
    auto* mixer = h.add<MixerStereoOut>(4, 1);
    const float in[4] = {0.25f, -0.5f, 0.125f, 1.0f};
    for (uint32_t k = 0; k < 4; ++k)
        h.feedConstant(mixer, k, in[k]);
    EXPECT_EQ(mixer->getChannels(0)[2].name, "Channel Strip 3");
    EXPECT_EQ(mixer->getChannels(1)[1].name, "Mix Right");
    const auto out = h.render(mixer, 512);
    float expected = 0.0f;
    for (float x : in)
        expected += x * 0.70710677f;
    // A new mixer fades in over one ramp, then holds the exact targets.
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_LT(std::fabs(out[0][200]), std::fabs(expected));
    for (size_t i = 256; i < 512; ++i) {
        ASSERT_NEAR(out[0][i], expected, 1e-6) << i;
        ASSERT_EQ(out[0][i], out[1][i]) << i;
    }
}

TEST(Mixer, SineCosinePanLawPlacesMonoAndStereoStrips)
{
    struct Case {
        unsigned channels;
        double pan;
        float left, right;  // gain of the strip's left input and right input
    } cases[] = {
        {1, 0.0, 1.0f, 0.0f},
        {1, halfPiValue, std::cos(float(halfPiValue)), 1.0f},
        {1, quarterPiValue, 0.70710677f, 0.70710677f},
        {2, 0.0, 1.0f, 0.0f},
        {2, quarterPiValue, 0.70710677f, 0.70710677f},
    };
    for (const Case& c : cases) {
        Harness h(44100, 64);
        auto* mixer = h.add<MixerStereoOut>(4, c.channels);
        // Strip 1 only: its left (or mono) input 0.5, its right input 0.25.
        h.feedConstant(mixer, 1 * c.channels, 0.5f);
        if (c.channels == 2)
            h.feedConstant(mixer, 1 * c.channels + 1, 0.25f);
        Harness::set(mixer, Mixer::panId(1), c.pan);
        Harness::set(mixer, Mixer::volumeId(1), 2.0);
        Harness::set(mixer, mixer->masterId(), 0.5);
        const auto last = settled(h, mixer);
        const float rightIn = c.channels == 2 ? 0.25f : 0.5f;
        EXPECT_FLOAT_EQ(last[0], 0.5f * c.left * 2.0f * 0.5f) << c.channels << " " << c.pan;
        EXPECT_FLOAT_EQ(last[1], rightIn * c.right * 2.0f * 0.5f) << c.channels << " " << c.pan;
    }
    // Hard right leaves the tiny cosine of the float pi/2 on the left.
    EXPECT_FLOAT_EQ(std::cos(float(halfPiValue)), -4.371139e-08f);
}

TEST(Mixer, ITUGainsFollowTheFiveSpeakerCurves)
{
    struct Case {
        double pan;
        float gains[5];  // Ls, Lf, C, Rf, Rs
        const char* text;
    } cases[] = {
        {quarterPiValue, {-0.0401f, 0.2008f, 0.9309f, 0.2008f, -0.0401f}, "0.0"},
        {5 * 3.141592653589793 / 24, {0.0095f, 0.8448f, 0.4952f, -0.0765f, -0.0117f}, "30.000000"},
        {0.0, {0.6789f, -0.1140f, -0.0715f, -0.1140f, 0.6789f}, "180.0"},
        {halfPiValue, {0.6789f, -0.1140f, -0.0715f, -0.1140f, 0.6789f}, "-180.0"},
        {0.5, {0, 0, 0, 0, 0}, "65.408441"},
    };
    for (const Case& c : cases) {
        Harness h(48000, 64);
        auto* mixer = h.add<MixerITUOut>(4, 1);
        h.feedConstant(mixer, 2, 1.0f);
        Harness::set(mixer, Mixer::panId(2), c.pan);
        EXPECT_EQ(panText(*mixer, 2, c.pan), c.text);
        if (c.pan == 0.5)
            continue;
        const auto last = settled(h, mixer);
        for (int o = 0; o < 5; ++o)
            EXPECT_NEAR(last[static_cast<size_t>(o)], c.gains[o], 6e-5) << c.pan << " output " << o;
    }
    // The default direction to four decimals more.
    Harness h(48000, 64);
    auto* mixer = h.add<MixerITUOut>(8, 1);
    h.feedConstant(mixer, 0, 1.0f);
    const auto last = settled(h, mixer);
    EXPECT_NEAR(last[2], 0.93095, 1e-6);
    EXPECT_NEAR(last[1], 0.20084, 1e-6);
    EXPECT_NEAR(last[3], 0.20084, 1e-6);
    EXPECT_NEAR(last[0], -0.04013, 1e-6);
    EXPECT_NEAR(last[4], -0.04013, 1e-6);
    EXPECT_EQ(mixer->getChannels(1)[4].name, "Mix Rs");
}

TEST(Mixer, StereoPanTextsNameTheEndsAndTheCentre)
{
    MixerStereoOut mixer(4, 1);
    EXPECT_EQ(panText(mixer, 0, 0.0), "Left");
    EXPECT_EQ(panText(mixer, 0, 0.785398), "Center");
    EXPECT_EQ(panText(mixer, 0, 0.5), "0.500000");
    EXPECT_EQ(panText(mixer, 0, 1.0), "1.0");
    EXPECT_EQ(panText(mixer, 0, 1.5707955), "Right");
    // The master keeps the decibel text.
    std::string text;
    mixer.getDisplayText(mixer.getParameter(mixer.masterId()), text);
    EXPECT_EQ(text, "0.000 dB");
}

TEST(Mixer, SoloOverridesMuteAndSilencesTheOthers)
{
    Harness h(44100, 64);
    auto* mixer = h.add<MixerStereoOut>(4, 1);
    const float in[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    for (uint32_t k = 0; k < 4; ++k) {
        h.feedConstant(mixer, k, in[k]);
        Harness::set(mixer, Mixer::panId(k), 0.0);  // all to the left
    }
    struct Step {
        int id;
        bool on;
        float left;
    } steps[] = {
        {Mixer::soloId(2), true, 0.0f},  // strip 3 soloed but muted next: still sounds
        {Mixer::muteId(2), true, 4.0f},  //
        {Mixer::soloId(2), false, 11.0f},  // solo off: the muted strip falls silent
        {Mixer::soloId(0), true, 1.0f},
        {Mixer::soloId(3), true, 9.0f},   // two soloed
        {Mixer::muteId(3), true, 9.0f},   // muting a soloed strip changes nothing
    };
    for (const Step& s : steps) {
        Harness::setBool(mixer, s.id, s.on);
        if (s.left == 0.0f)
            continue;
        EXPECT_FLOAT_EQ(settled(h, mixer)[0], s.left) << s.id;
    }
}

TEST(Mixer, VolumeChangesRampOverRampLengthAndRestartFromTheGainReached)
{
    Harness h(44100, 4);
    auto* mixer = h.add<MixerStraightOut>(4);
    h.feedConstant(mixer, 1, 1.0f);
    h.render(mixer, 500);  // the fade-in is over
    Harness::set(mixer, Mixer::volumeId(1), 0.0);
    const auto a = h.render(mixer, 100, 1);
    for (size_t k = 0; k < 100; ++k)
        ASSERT_NEAR(a[k], 1.0 - double(k) / 256, 2e-6) << k;
    const double reached = 1.0 - 100.0 / 256;
    Harness::set(mixer, Mixer::volumeId(1), 2.0);
    const auto b = h.render(mixer, 400, 1);
    for (size_t k = 0; k < 256; ++k)
        ASSERT_NEAR(b[k], reached + (2.0 - reached) * double(k) / 256, 1e-5) << k;
    for (size_t k = 256; k < 400; ++k)
        ASSERT_EQ(b[k], 2.0f) << k;
}

TEST(Mixer, ARampSpansBlocksAndTheNextBlockHasTheExactTargets)
{
    Harness h(44100, 64);
    auto* mixer = h.add<MixerStereoOut>(8, 2);
    h.feedConstant(mixer, 0, 1.0f);
    h.feedConstant(mixer, 1, 1.0f);
    Harness::set(mixer, Mixer::panId(0), 0.3);
    const auto out = h.render(mixer, 320);
    for (size_t k = 0; k < 256; ++k)
        ASSERT_LT(out[0][k], std::cos(0.3f)) << k;
    for (size_t k = 256; k < 320; ++k) {
        ASSERT_EQ(out[0][k], std::cos(0.3f)) << k;
        ASSERT_EQ(out[1][k], std::sin(0.3f)) << k;
    }
}

// Once the gains hold, each output is the strips' products summed in strip
// order from 0, then the master gain: checked bit for bit for one, two and
// several strips, mono and stereo, from a ramp that ends inside a block.
TEST(Mixer, SteadyMixSumsStripsInOrderThenAppliesTheMaster)
{
    const unsigned stripCounts[] = {1, 2, 3, 5};
    for (unsigned channels : {1u, 2u})
        for (unsigned strips : stripCounts) {
            Harness h(48000, 64);
            auto* mixer = h.add<MixerStereoOut>(strips, channels);
            const size_t length = 600;
            std::vector<std::vector<float>> in(strips * channels, std::vector<float>(length));
            for (size_t k = 0; k < in.size(); ++k) {
                for (size_t i = 0; i < length; ++i)
                    in[k][i] = std::sin(0.01f * float((k + 1) * i)) * (k % 2 ? -0.7f : 0.3f) + 1e-3f * float(k);
                h.feed(mixer, static_cast<uint32_t>(k), in[k]);
            }
            std::vector<float> pan(strips), volume(strips);
            for (unsigned s = 0; s < strips; ++s) {
                pan[s] = 0.2f * float(s + 1);
                volume[s] = s % 2 ? 0.5f : 2.0f;
                Harness::set(mixer, Mixer::panId(s), pan[s]);
                Harness::set(mixer, Mixer::volumeId(s), volume[s]);
            }
            const float master = 0.75f;
            Harness::set(mixer, mixer->masterId(), master);
            const auto out = h.render(mixer, length);
            // The ramp of 279 samples ends at 23 in the fifth block.
            for (size_t i = static_cast<size_t>(gainRampLength(48000)); i < length; ++i) {
                float left = 0.0f, right = 0.0f;
                for (unsigned s = 0; s < strips; ++s) {
                    left += in[s * channels][i] * (std::cos(pan[s]) * volume[s]);
                    right += in[s * channels + channels - 1][i] * (std::sin(pan[s]) * volume[s]);
                }
                ASSERT_EQ(out[0][i], left * master) << channels << " " << strips << " " << i;
                ASSERT_EQ(out[1][i], right * master) << channels << " " << strips << " " << i;
            }
        }
}

// Strips summed in registers, in passes of several strips: the bits of the
// strip-by-strip sums for strip counts around a pass, block sizes that leave
// tails and ramps that end inside a block, signed zeros, and strips left
// unlinked (on the silent block, which the mix skips) at either end of a pass.
TEST(Mixer, SteadyMixInPassesKeepsTheStripByStripSums)
{
    struct Case {
        unsigned strips, channels;
        int block;
        unsigned unlinkedEvery;  // strip k is unlinked when k % this == this - 1 (0: all linked)
    };
    const Case cases[] = {{4, 1, 64, 0},  {16, 1, 64, 0}, {17, 1, 64, 0}, {33, 2, 64, 0}, {16, 2, 37, 0},
                          {17, 1, 5, 0},  {7, 2, 3, 0},   {4, 1, 64, 4},  {4, 1, 64, 2},  {4, 2, 64, 1},
                          {18, 1, 64, 17}, {20, 2, 64, 3}, {5, 1, 37, 3}};
    for (const Case& c : cases) {
        Harness h(48000, c.block);
        auto* mixer = h.add<MixerStereoOut>(c.strips, c.channels);
        const size_t length = 700;
        std::vector<std::vector<float>> in(c.strips * c.channels, std::vector<float>(length));
        for (size_t k = 0; k < in.size(); ++k) {
            const unsigned strip = static_cast<unsigned>(k) / c.channels;
            if (c.unlinkedEvery != 0 && strip % c.unlinkedEvery == c.unlinkedEvery - 1)
                continue;
            for (size_t i = 0; i < length; ++i)
                in[k][i] = i % 11 == 0 ? -0.0f : std::sin(0.013f * float((k + 3) * i)) * (k % 3 ? -0.6f : 1.3f);
            h.feed(mixer, static_cast<uint32_t>(k), in[k]);
        }
        std::vector<float> pan(c.strips), volume(c.strips);
        for (unsigned s = 0; s < c.strips; ++s) {
            pan[s] = 0.05f * float(s % 30);
            volume[s] = s % 4 == 3 ? 0.0f : 0.25f * float(s % 5 + 1);
            Harness::set(mixer, Mixer::panId(s), pan[s]);
            Harness::set(mixer, Mixer::volumeId(s), volume[s]);
        }
        const float master = 0.6f;
        Harness::set(mixer, mixer->masterId(), master);
        const auto out = h.render(mixer, length);
        for (size_t i = static_cast<size_t>(gainRampLength(48000)) + static_cast<size_t>(c.block); i < length; ++i) {
            float left = 0.0f, right = 0.0f;
            for (unsigned s = 0; s < c.strips; ++s) {
                left += in[s * c.channels][i] * (std::cos(pan[s]) * volume[s]);
                right += in[s * c.channels + c.channels - 1][i] * (std::sin(pan[s]) * volume[s]);
            }
            const float l = left * master, r = right * master;
            ASSERT_EQ(std::memcmp(&out[0][i], &l, sizeof l), 0) << c.strips << " " << c.block << " " << i;
            ASSERT_EQ(std::memcmp(&out[1][i], &r, sizeof r), 0) << c.strips << " " << c.block << " " << i;
        }
    }
}

TEST(Mixer, MultiGainMutesPerStripAndIgnoresSoloAndMaster)
{
    Harness h(44100, 64);
    auto* mixer = h.add<MixerStraightOut>(4);
    for (uint32_t k = 0; k < 4; ++k)
        h.feedConstant(mixer, k, float(k + 1));
    Harness::set(mixer, Mixer::volumeId(0), 0.5);
    EXPECT_EQ(settled(h, mixer), (std::vector<float>{0.5f, 2.0f, 3.0f, 4.0f}));
    Harness::setBool(mixer, Mixer::muteId(3), true);
    const auto fall = h.render(mixer, 512, 3);
    EXPECT_NEAR(fall[128], 2.0, 1e-5);
    EXPECT_NEAR(fall[255], 4.0 / 256, 1e-5);
    EXPECT_EQ(fall[256], 0.0f);
    Harness::setBool(mixer, Mixer::soloId(1), true);
    Harness::set(mixer, mixer->masterId(), 0.0);
    EXPECT_EQ(settled(h, mixer), (std::vector<float>{0.5f, 2.0f, 3.0f, 0.0f}));
}

TEST(Mixer, BlocksOfTwoTakeThePerSamplePathWithTheSameResult)
{
    auto run = [](int block, auto make) {
        Harness h(44100, block);
        Mixer* mixer = make(h);
        for (uint32_t k = 0; k < mixer->portCounts().sampleIn; ++k)
            h.feed(mixer, k, std::vector<float>(3000, 0.1f * float(k + 1)), -0.3f);
        Harness::set(mixer, Mixer::panId(1), 0.2);
        Harness::set(mixer, Mixer::volumeId(2), 1.7);
        return h.render(mixer, 2400);
    };
    auto stereo = [](Harness& h) -> Mixer* { return h.add<MixerStereoOut>(4, 2); };
    auto itu = [](Harness& h) -> Mixer* { return h.add<MixerITUOut>(4, 1); };
    for (auto* make : {+stereo, +itu}) {
        // Two is no multiple of 4: every block takes the per-sample path.
        const auto two = run(2, make);
        const auto sixtyFour = run(64, make);
        ASSERT_EQ(two.size(), sixtyFour.size());
        for (size_t o = 0; o < two.size(); ++o)
            for (size_t i = 0; i < two[o].size(); ++i)
                ASSERT_NEAR(two[o][i], sixtyFour[o][i], 2e-6) << o << " " << i;
    }
}

TEST(Mixer, StripNamesTravelThroughOSCCommandsCustomDataAndPresets)
{
    Harness h(44100, 64);
    auto* mixer = h.add<MixerStereoOut>(8, 2);
    std::string name;
    mixer->getStripName(2, name);
    EXPECT_EQ(name, "Strip 3");

    // Wrong messages are dropped without reaching the base either.
    const std::string address = "/Modlet/" + mixer->uniqueName() + "/strip_name_set";
    auto arg = [](int32_t type, int32_t i, const char* s) {
        OSCArgument a;
        a.type = type;
        a.intValue = i;
        a.stringValue = s;
        return a;
    };
    mixer->handleOSCMessage(address, {arg(OSCArgument::floating, 1, ""), arg(OSCArgument::string, 0, "x")});
    mixer->handleOSCMessage(address, {arg(OSCArgument::integer, 1, ""), arg(OSCArgument::string, 0, "x"),
                                      arg(OSCArgument::string, 0, "y")});
    mixer->handleOSCMessage(address, {arg(OSCArgument::integer, 8, ""), arg(OSCArgument::string, 0, "x")});
    EXPECT_EQ(h.context.countEvents(ModletEvent::moduleCommand), 0u);

    mixer->handleOSCMessage(address, {arg(OSCArgument::integer, 1, ""), arg(OSCArgument::string, 0, "Bass")});
    EXPECT_EQ(mixer->getChannels(0)[2].name, "Channel Strip 2 Left");  // not renamed on the OSC thread
    EXPECT_EQ(deliverModuleCommands(h.context),
              (std::vector<std::string>{"MIXER_setStripName_1", "UI_CONTAINED_MIXERGUI_StripNames_Refresh_1"}));
    EXPECT_EQ(mixer->getChannels(0)[2].name, "Bass");
    EXPECT_EQ(mixer->getChannels(0)[3].name, "Bass");
    mixer->getStripName(1, name);
    EXPECT_EQ(name, "Bass");

    // Saving writes exactly the named strips.
    mixer->setStripName(5, "Keys");
    mixer->preSave();
    std::vector<std::string> keys;
    for (const std::string& k : mixer->getCustomDataKeys())
        if (k.rfind("StripName", 0) == 0)
            keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"StripName1", "StripName5"}));

    // A preset with other names replaces them and refreshes the panel.
    mixer->addPreset(false, true);
    mixer->setPresetCustomData(0, "StripName1", "Drums");
    mixer->setPresetCustomData(0, "StripName5", "");
    mixer->loadPreset(0);
    mixer->getStripName(1, name);
    EXPECT_EQ(name, "Drums");
    EXPECT_EQ(mixer->getChannels(0)[3].name, "Drums");
    EXPECT_EQ(deliverModuleCommands(h.context).back(), "UI_CONTAINED_MIXERGUI_StripNames_Refresh_All");
}

TEST(Mixer, MultiGainNamesBothPortsOfAStrip)
{
    // Declared first: the modules that use it are destroyed before it.
    DSPInfo other(48000, 64, 512, 2, 0, false);
    Harness h(44100, 64);
    auto* mixer = h.add<MixerStraightOut>(4);
    mixer->setStripName(2, "Vox");
    EXPECT_EQ(mixer->getChannels(0)[2].name, "Vox");
    EXPECT_EQ(mixer->getChannels(1)[2].name, "Vox");
    EXPECT_TRUE(mixer->hasOutputPerStrip());
    mixer->preSave();
    // A stored name applied on load reaches the input only; rebuilding the
    // ports gives it to both.
    auto* loaded = h.add<MixerStraightOut>(4);
    loaded->setCustomData("StripName2", "Vox");
    loaded->postLoad();
    EXPECT_EQ(loaded->getChannels(0)[2].name, "Vox");
    EXPECT_EQ(loaded->getChannels(1)[2].name, "Sample Output Channel 3");
    loaded->setDSPInfo(&other);
    EXPECT_EQ(loaded->getChannels(1)[2].name, "Vox");
}

TEST(Mixer, HostileInputsAndParametersNeverBreakTheMix)
{
    Harness h(44100, 64);
    for (Mixer* m : std::initializer_list<Mixer*>{h.add<MixerStereoOut>(4, 1), h.add<MixerStereoOut>(4, 2),
                                                  h.add<MixerITUOut>(4, 1), h.add<MixerStraightOut>(4)}) {
        Harness::set(m, Mixer::panId(0), std::nan(""));
        Harness::set(m, Mixer::volumeId(1), std::numeric_limits<double>::infinity());
        survivesHostileInputs(h, m);
        // A pan that is not a number counts as 0, not as a poisoned gain.
        Harness clean(44100, 64);
        Mixer* fresh = m->portCounts().sampleOut == 5 ? static_cast<Mixer*>(clean.add<MixerITUOut>(4, 1))
                                                      : static_cast<Mixer*>(clean.add<MixerStereoOut>(4, 1));
        clean.feedConstant(fresh, 0, 1.0f);
        Harness::set(fresh, Mixer::panId(0), std::nan(""));
        for (float v : settled(clean, fresh))
            EXPECT_TRUE(std::isfinite(v));
    }
}
