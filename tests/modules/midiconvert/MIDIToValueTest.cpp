#include "modules/midiconvert/MIDIToValue.h"
#include "modules/midifilter/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

struct ValueRig {
    ValueRig()
    {
        source.init(&context, context.getDSPInfo());
        module.init(&context, context.getDSPInfo());
        connect(source, 0, module, 0);
    }
    std::vector<float> block(std::vector<MIDIEvent> events)
    {
        source.script = std::move(events);
        return runBlock(context, module).samples[0];
    }
    double value(int id)
    {
        double v = -1;
        module.getParameter(id)->getValue(v);
        return v;
    }
    TestContext context{48000, 512};
    MIDISource source;
    MIDIToValue module;
};

TEST(MIDIToValue, AControllerIsApproachedWithinOnePercentInTheSmoothingTime)
{
    ValueRig rig;
    EXPECT_EQ(rig.module.getChannels(1)[0].name, "Value Output [0, 1]");
    setAndTell(rig.module, 0, 7);
    std::vector<float> all = rig.block({midi(0xB0, 7, 127, 0)});
    EXPECT_GT(all[0], 0.0f);
    while (all.size() < 25000) {
        const std::vector<float> out = rig.block({});
        all.insert(all.end(), out.begin(), out.end());
    }
    // 500 ms at 48 kHz is 24000 samples.
    EXPECT_LT(all[23900], 0.99f);
    EXPECT_GE(all[24100], 0.99f);
    EXPECT_LT(all[24100], 1.0f);
}

TEST(MIDIToValue, EachValueTakesEffectFromItsOwnSample)
{
    ValueRig rig;
    setAndTell(rig.module, 3, 1.0);
    const std::vector<float> out = rig.block({midi(0xB0, 0, 127, 100), midi(0xB1, 0, 127, 50)});
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_GT(out[100], 0.0f);
}

TEST(MIDIToValue, NotesGiveTheirNumberAndOnlyNoteOnsCount)
{
    ValueRig rig;
    setAndTell(rig.module, 1, 1);
    setAndTell(rig.module, 3, 1.0);
    rig.block({midi(0x90, 60, 100, 0)});
    EXPECT_FLOAT_EQ(rig.module.target(), 60 * 0.007874016f);
    rig.block({midi(0x80, 61, 0, 0), midi(0x90, 62, 0, 1), midi(0xB0, 0, 5, 2)});
    EXPECT_FLOAT_EQ(rig.module.target(), 60 * 0.007874016f);
    const std::vector<float> out = rig.block({});
    EXPECT_NEAR(out.back(), 60 / 127.0f, 1e-4);
}

TEST(MIDIToValue, LearnTakesTheNextMessageAndUsesIt)
{
    ValueRig rig;
    setAndTell(rig.module, 1, 1);
    setAndTell(rig.module, 4, 1);
    rig.block({midi(0x82, 1, 1, 0), midi(0xB2, 74, 127, 3)});
    EXPECT_EQ(rig.value(0), 74.0);
    EXPECT_EQ(rig.value(2), 2.0);
    EXPECT_EQ(rig.module.getParameter(2)->getChoices()[2], "3");
    bool flag = true;
    rig.module.getParameter(1)->getValue(flag);
    EXPECT_FALSE(flag);
    rig.module.getParameter(4)->getValue(flag);
    EXPECT_FALSE(flag);
    EXPECT_FLOAT_EQ(rig.module.target(), 1.0f);

    // A note-on with velocity 0 switches to notes and its channel, with no value.
    setAndTell(rig.module, 4, 1);
    rig.block({midi(0x95, 30, 0, 0)});
    rig.module.getParameter(1)->getValue(flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(rig.value(2), 5.0);
}

TEST(MIDIToValue, ABlockWithoutMessagesGoesOnGliding)
{
    ValueRig rig;
    std::vector<float> first = rig.block({midi(0xB0, 0, 64, 0)});
    std::vector<float> second = rig.block({});
    EXPECT_GT(second.front(), first.back());
    EXPECT_GT(second.back(), second.front());
}

TEST(MIDIToValue, HostileSettingsKeepTheOutputFinite)
{
    ValueRig rig;
    for (double v : {std::nan(""), 1e300, -1e300, 0.0})
        for (int id = 0; id <= 3; ++id)
            setAndTell(rig.module, id, v);
    for (int b = 0; b < 4; ++b)
        for (float v : rig.block({midi(0xB0, 0, 127, -100), midi(0xB0, 0, 1, 100000)}))
            ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
