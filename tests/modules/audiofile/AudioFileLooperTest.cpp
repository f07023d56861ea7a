/*
 * Checks the looper by rendering wav files of known content and comparing the output with
 * positions computed in the tests themselves. The fixture writes each file and loads it into the
 * shared media pool; a rig then builds a harness at a chosen rate and block size, selects the file
 * by name and renders. A file has to be loaded before a rig chooses it. Since position and gain
 * carry over from one render to the next, the order and length of the renders decide which frame a
 * later comparison expects.
 */
#include "ModuleRoundTrip.h"
#include "StreamerTestSupport.h"
#include "media/MediaPool.h"
#include "modules/audiofile/AudioFileLooper.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace taviro;
using namespace taviro::test;

namespace {

using L = AudioFileLooper;

// Has no clock of its own: tests write tempo, playing and samplesToNextBar straight into its info,
// and the values stay until a test changes them.
class TestSyncSource : public SyncSource {
public:
    std::string getSyncSourceName() const override { return "test"; }
};

class LooperEnvironment : public StreamerEnvironment {
protected:
    void SetUp() override
    {
        StreamerEnvironment::SetUp();
        pool = MediaPool::getInstance();
        pool->buildFileTypes();
    }
    void TearDown() override
    {
        // Pool entries are dropped before the base class tears down its part, as the pool is a
        // singleton and would carry them into the next test.
        for (const std::string& p : loaded)
            pool->unload(p);
        StreamerEnvironment::TearDown();
    }
    void load(const std::string& name, int channels, int rate, int64_t frames)
    {
        // The full path is kept for unloading, and only after the load succeeded. A failed ASSERT
        // here returns from this helper alone; the calling test runs on.
        const std::string path = wav(name, channels, rate, frames);
        ASSERT_EQ(pool->load(path), MediaPool::loaded);
        loaded.push_back(path);
    }
    MediaPool* pool = nullptr;
    std::vector<std::string> loaded;
};

struct LooperRig {
    explicit LooperRig(int rate = 44100, int block = 64) : h(rate, block) { looper = h.add<L>(); }
    void choose(const std::string& name)
    {
        Parameter* p = looper->getParameter(L::audioFile);
        // Setting the value and announcing it are separate steps; a name the parameter rejects
        // fails here, before any update is fired.
        ASSERT_TRUE(looper->setParameter(p, name));
        looper->fireParameterUpdate(p, true);
    }
    // The first block ramps the gain from 0; render it away at amplitude 1.
    void settle() { h.render(looper, h.block()); }
    Harness h;
    L* looper = nullptr;
};

}  // namespace

TEST_F(LooperEnvironment, LoopsTheWholeFileAtTheSpeedAndTheFilesRate)
{
    load("loop.wav", 2, 44100, 100);
    // 704 samples advance about 765 of these 1000 frames, so this case checks the rate conversion
    // and not the wrap.
    load("fast.wav", 1, 48000, 1000);
    struct Case {
        const char* file;
        double speed;
        double increment;  // frames per sample
    } cases[] = {{"loop.wav", 1.0, 1.0}, {"loop.wav", -1.0, -1.0}, {"loop.wav", 0.0, 0.0}, {"fast.wav", 1.0, 48000.0 / 44100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.speed));
        LooperRig rig;
        rig.choose(c.file);
        Harness::set(rig.looper, L::speed, c.speed);
        Harness::set(rig.looper, L::interpolation, 0);
        const auto out = rig.h.render(rig.looper, 704);
        const double last = std::string(c.file) == "loop.wav" ? 99.0 : 999.0;
        // The position as the loop defines it; the first block ramps the
        // gain from 0, so the samples after it are compared.
        double position = 0.0;
        for (size_t s = 0; s < 704; ++s) {
            // The wrap goes to exactly 0 and drops any overshoot. With 100 frames at speed 1,
            // frame 99 still plays and position 100 becomes 0. At speed -1, frame 0 plays first,
            // then -1 becomes 99. At speed 0 neither branch is taken and frame 0 repeats.
            if (c.increment > 0.0 && position > last)
                position = 0.0;
            else if (c.increment <= 0.0 && position < 0.0)
                position = last;
            const int64_t frame = static_cast<int64_t>(position);
            if (s >= 64) {
                ASSERT_EQ(out[0][s], expected(frame, 0)) << s;
                ASSERT_EQ(out[1][s], expected(frame, std::string(c.file) == "loop.wav" ? 1 : 0)) << s;
            }
            position += c.increment;
        }
    }
}

TEST_F(LooperEnvironment, ASyncSourceStretchesTheFileToFourBeatsAndRestartsAtBars)
{
    load("bar.wav", 1, 44100, 9601);
    // Declared before the rig so that it is destroyed after it, even when an ASSERT returns early:
    // the looper is given pointers to this object.
    TestSyncSource source;
    LooperRig rig(48000, 64);
    rig.choose("bar.wav");
    Harness::set(rig.looper, L::interpolation, 2);
    rig.looper->setSyncSource(&source);
    rig.looper->setSyncInfo(&source.getInfo());
    SyncInfo& info = source.getInfo();
    info.tempo = 120.0;  // four beats in 96000 samples at 48 kHz
    info.playing = 0;
    auto out = rig.h.render(rig.looper, 64);
    EXPECT_EQ(out[0], std::vector<float>(64, 0.0f));  // stopped: silence
    info.playing = 1;
    info.samplesToNextBar = 10;  // a bar starts at sample 10 of this block
    rig.h.render(rig.looper, 64);
    // Left at 10, the value would announce another bar to the next render and restart the loop
    // there.
    info.samplesToNextBar = 9999999;
    // Speed changes are not taken over while the source sets the pace.
    Harness::set(rig.looper, L::speed, 2.0);
    out = rig.h.render(rig.looper, 640);
    // The 9601 frames span 9600 steps, spread over the four beats: 0.1 frame per sample. The
    // file's own 44.1 kHz rate plays no part.
    const double increment = 9600.0 / 96000.0;
    for (size_t s = 0; s < 640; ++s) {
        // The bar fell on sample 10 of a 64-sample block, so 54 samples have already played. At s
        // = 0, x is 5.4: frame 5 plus 0.4 of the way to frame 6.
        const double x = (64 - 10 + static_cast<double>(s)) * increment;
        const int64_t i = static_cast<int64_t>(x);
        const double want = expected(i, 0) + (x - static_cast<double>(i)) * (expected(i + 1, 0) - expected(i, 0));
        ASSERT_NEAR(out[0][s], want, 1e-5) << s;
        ASSERT_EQ(out[1][s], out[0][s]);  // mono on both outputs
    }
    // The source stops: silence and back to frame 0; it starts: from frame 0.
    info.playing = 0;
    rig.h.render(rig.looper, 64);
    EXPECT_EQ(rig.looper->position(), 0.0);
    info.playing = 1;
    out = rig.h.render(rig.looper, 64);
    EXPECT_NEAR(out[0][0], expected(0, 0), 1e-6);
    rig.looper->setSyncInfo(nullptr);
    rig.looper->setSyncSource(nullptr);
}

TEST_F(LooperEnvironment, ABarOnAnySampleOfABlockRestartsTheLoopOnThatSample)
{
    load("bar.wav", 1, 44100, 9601);
    const double increment = 9600.0 / 96000.0;
    // The first and last sample of a 64-sample block are the edge cases.
    for (int32_t offset : {0, 1, 37, 63}) {
        SCOPED_TRACE(offset);
        TestSyncSource source;
        LooperRig rig(48000, 64);
        rig.choose("bar.wav");
        Harness::set(rig.looper, L::interpolation, 2);
        rig.looper->setSyncSource(&source);
        rig.looper->setSyncInfo(&source.getInfo());
        SyncInfo& info = source.getInfo();
        info.tempo = 120.0;
        info.playing = 1;
        info.samplesToNextBar = 9999999;
        rig.h.render(rig.looper, 640);  // well inside the loop
        info.samplesToNextBar = offset;
        const auto out = rig.h.render(rig.looper, 64);
        // Samples before the offset still belong to the previous pass and are not compared. At the
        // offset itself x is 0, so frame 0 must sound there.
        for (int32_t s = offset; s < 64; ++s) {
            const double x = (s - offset) * increment;
            const int64_t i = static_cast<int64_t>(x);
            const double want = expected(i, 0) + (x - static_cast<double>(i)) * (expected(i + 1, 0) - expected(i, 0));
            ASSERT_NEAR(out[0][static_cast<size_t>(s)], want, 1e-5) << s;
        }
        rig.looper->setSyncInfo(nullptr);
        rig.looper->setSyncSource(nullptr);
    }
}

TEST_F(LooperEnvironment, AmplitudeRampsOverABlockAndAFileChangeKeepsTheRelativePlace)
{
    // One frame more than a round number: the relative place is measured against the last frame
    // index, 1000 here and 2000 for the other file.
    load("a.wav", 1, 44100, 1001);
    load("b.wav", 1, 44100, 2001);
    LooperRig rig(44100, 128);
    rig.choose("a.wav");
    Harness::set(rig.looper, L::interpolation, 0);
    auto out = rig.h.render(rig.looper, 128);
    // The first block ramps from silence.
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_NEAR(out[0][64], expected(64, 0) * 0.5f, 1e-6);
    out = rig.h.render(rig.looper, 384);  // position 512 after this
    Harness::set(rig.looper, L::amplitude, 0.0);
    out = rig.h.render(rig.looper, 128);
    // The gain starts at the old value and falls by 1/128 a sample: 0.5 at s = 64, and 1/128 at
    // the last sample, reaching 0 only after the block.
    for (size_t s = 0; s < 128; ++s)
        ASSERT_NEAR(out[0][s], expected(512 + static_cast<int64_t>(s), 0) * (1.0 - s / 128.0), 1e-6) << s;
    Harness::set(rig.looper, L::amplitude, 1.0);
    // The position runs on whatever the gain: 512, plus 128 while fading out, plus 128 while
    // fading in.
    rig.h.render(rig.looper, 128);  // position 768 of 1000: relative 0.768
    rig.choose("b.wav");
    out = rig.h.render(rig.looper, 128);
    EXPECT_EQ(out[0][0], expected(1536, 0));  // 0.768 of b's 2000 frames
    // None: silence and position 0.
    rig.choose("        None");
    out = rig.h.render(rig.looper, 128);
    EXPECT_EQ(out[0], std::vector<float>(128, 0.0f));
    EXPECT_EQ(rig.looper->position(), 0.0);
}

TEST_F(LooperEnvironment, TinyFilesAndExtremeSettingsStayInsideTheFile)
{
    // The last frame index is 0 here and 1 in the next file, so interpolation has hardly any
    // neighbouring frames to read.
    load("one.wav", 1, 44100, 1);
    load("two.wav", 1, 8000, 2);
    load("long.wav", 1, 44100, 50000);
    for (const char* file : {"one.wav", "two.wav"}) {
        for (int kind = 0; kind < 6; ++kind) {
            LooperRig rig;
            rig.choose(file);
            Harness::set(rig.looper, L::interpolation, kind);
            Harness::set(rig.looper, L::speed, -2.0);
            const auto out = rig.h.render(rig.looper, 256);
            for (float v : out[0])
                ASSERT_TRUE(std::isfinite(v)) << file << " " << kind;
        }
    }
    // A short file at full speed left at its end, then a much longer one.
    LooperRig rig;
    rig.choose("two.wav");
    // At 8000 Hz in a 44100 Hz rig this moves about 0.36 frame per sample, so 64 samples pass the
    // end of the two frames many times.
    Harness::set(rig.looper, L::speed, 2.0);
    rig.h.render(rig.looper, 64);
    // The direction is reversed before the file changes, so the place carried over is immediately
    // played backwards in the longer file.
    Harness::set(rig.looper, L::speed, -2.0);
    rig.choose("long.wav");
    const auto out = rig.h.render(rig.looper, 256);
    for (float v : out[0])
        ASSERT_TRUE(std::isfinite(v));
}

TEST(AudioFileLooperRoundTrip, TheZurirodLooperSurvivesSaveLoadSave)
{
    expectFamilyRoundTrips({"AudioFileLooper"});
}
