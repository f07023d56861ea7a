// Our VST 2 layer: bounded texts, speaker arrangements and the plug-in
// base class's dispatch, in-process.
#include "platform/vst2/PluginBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace taviro::vst2;

namespace {

class Probe : public PluginBase {
public:
    explicit Probe(bool* closed) : PluginBase(nullptr, 0, 4), closed_(closed) {}
    ~Probe() override { *closed_ = true; }
    void processReplacing(float**, float** outputs, int32_t frames) override { outputs[0][frames - 1] = 1.0f; }
    void getParameterName(int32_t, char* text) override { copyText(text, "AVeryLongParameterName", TextLimit::paramText); }
    bool getEffectName(char* text) override
    {
        copyText(text, "An effect name that is far longer than the interface allows", TextLimit::effectName);
        return true;
    }
    void resume() override { ++resumes; }
    void suspend() override { ++suspends; }
    int resumes = 0, suspends = 0;

private:
    bool* closed_;
};

}  // namespace

TEST(Vst2, TextsWrittenIntoHostBuffersStayWithinTheLimits)
{
    bool closed = false;
    auto* p = new Probe(&closed);
    AEffect* e = p->getAeffect();
    char buffer[128];
    std::memset(buffer, 'x', sizeof buffer);
    e->dispatcher(e, EffectOpcode::getParamName, 0, 0, buffer, 0);
    EXPECT_STREQ(buffer, "AVeryLon");
    EXPECT_EQ(buffer[9], 'x');
    std::memset(buffer, 'x', sizeof buffer);
    e->dispatcher(e, EffectOpcode::getEffectName, 0, 0, buffer, 0);
    EXPECT_EQ(std::strlen(buffer), TextLimit::effectName);
    EXPECT_EQ(buffer[TextLimit::effectName + 1], 'x');
    e->dispatcher(e, EffectOpcode::close, 0, 0, nullptr, 0);
    EXPECT_TRUE(closed);
}

TEST(Vst2, DispatcherReachesTheOperationsAndTheEntriesGuardNullRecords)
{
    bool closed = false;
    auto* p = new Probe(&closed);
    AEffect* e = p->getAeffect();
    EXPECT_EQ(e->magic, effectMagic);
    EXPECT_EQ(e->dispatcher(e, EffectOpcode::getVstVersion, 0, 0, nullptr, 0), 2400);
    EXPECT_EQ(e->dispatcher(e, EffectOpcode::identify, 0, 0, nullptr, 0), identifyAnswer);
    e->dispatcher(e, EffectOpcode::mainsChanged, 0, 1, nullptr, 0);
    e->dispatcher(e, EffectOpcode::mainsChanged, 0, 0, nullptr, 0);
    EXPECT_EQ(p->resumes, 1);
    EXPECT_EQ(p->suspends, 1);
    e->dispatcher(e, EffectOpcode::setBlockSize, 0, 333, nullptr, 0);
    e->dispatcher(e, EffectOpcode::setSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(p->getBlockSize(), 333);
    EXPECT_EQ(p->getSampleRate(), 96000.0f);
    EXPECT_EQ(e->dispatcher(e, EffectOpcode::setChunk, 0, -1, nullptr, 0), 0);
    float out[4] = {};
    float* outs[1] = {out};
    e->processReplacing(e, nullptr, outs, 4);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(e->dispatcher(nullptr, EffectOpcode::getVstVersion, 0, 0, nullptr, 0), 0);
    e->dispatcher(e, EffectOpcode::close, 0, 0, nullptr, 0);
    EXPECT_TRUE(closed);
}

namespace {

// The host's answer to "which rate?", as a test host sets it.
intptr_t rateAnswered = 0;
intptr_t answeringHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == HostOpcode::getSampleRate ? rateAnswered : 0;
}

class RateProbe : public PluginBase {
public:
    RateProbe() : PluginBase(answeringHost, 0, 0) {}
    void processReplacing(float**, float**, int32_t) override {}
};

}  // namespace

// The rate set last wins over the host's answer (Audacity answers 44,100
// whatever its project's rate); the answer counts before any rate is set,
// and after only when it changes; a rate that is none changes nothing.
TEST(Vst2, TheRateSetLastWinsOverAnAnswerThatDidNotChange)
{
    {
        RateProbe fresh;
        rateAnswered = 48000;
        EXPECT_EQ(fresh.updateSampleRate(), 48000.0f) << "an answer before any rate is set";
    }
    RateProbe p;
    const struct {
        const char* step;
        float set;  // 0: nothing set at this step
        intptr_t answer;
        float kept;
    } steps[] = {
        {"a rate set before the host was ever asked, another answer", 48000.0f, 44100, 48000.0f},
        {"the same answer again", 0.0f, 44100, 48000.0f},
        {"a rate set, the same answer", 44100.0f, 44100, 44100.0f},
        {"an answer of 0 (a host that does not know)", 0.0f, 0, 44100.0f},
        {"a rate set, its answer the one before", 96000.0f, 44100, 96000.0f},
        {"the answer changed: the host's rate moved", 0.0f, 88200, 88200.0f},
        {"the same answer again", 0.0f, 88200, 88200.0f},
        {"a negative rate set", -1.0f, 88200, 88200.0f},
        {"a rate of NaN set", std::numeric_limits<float>::quiet_NaN(), 88200, 88200.0f},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.set != 0.0f)
            p.setSampleRate(s.set);
        rateAnswered = s.answer;
        EXPECT_EQ(p.updateSampleRate(), s.kept);
        EXPECT_EQ(p.getSampleRate(), s.kept);
    }
}

TEST(Vst2, SpeakerArrangementsCopyOnlyWhatFits)
{
    VstSpeakerArrangement* wide = allocateSpeakerArrangement(33);
    VstSpeakerArrangement* narrow = allocateSpeakerArrangement(32);
    ASSERT_TRUE(wide && narrow);
    wide->type = 7;
    EXPECT_FALSE(matchSpeakerArrangement(narrow, 32, wide));
    wide->numChannels = 8;
    EXPECT_TRUE(matchSpeakerArrangement(narrow, 32, wide));
    EXPECT_EQ(narrow->numChannels, 8);
    EXPECT_EQ(narrow->type, 7);
    freeSpeakerArrangement(wide);
    freeSpeakerArrangement(narrow);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(allocateSpeakerArrangement(-1), nullptr);
}
