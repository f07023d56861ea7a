#include "MediaTestSupport.h"
#include "media/MediaPool.h"
#include "media/PVOCFile.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

// A phase-vocoder file as the spectral freeze module writes it; bin j of
// frame f holds amplitude (f + j + 1) x fftSize and frequency j x 100.
struct PVOCBuilder {
    int32_t magic = 517730;
    int32_t fftSize = 8;
    int32_t frames = 3;
    int32_t frameFormat = 7;
    int32_t dataFormat = 36;
    int32_t frequencyFormat = 1;
    int32_t frameBytesOverride = 0;
    int32_t dataSizeOverride = 0;
    bool useOverride = false;
    size_t dropBytes = 0;
    bool swapped = false;

    std::string bytes() const
    {
        const int32_t frameBytes = frameBytesOverride ? frameBytesOverride : fftSize * 4 + 8;
        const int32_t dataSize = useOverride ? dataSizeOverride : frames * frameBytes;
        std::string out;
        auto putInt = [&](int32_t v) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            if (swapped)
                u = __builtin_bswap32(u);
            out.append(reinterpret_cast<const char*>(&u), 4);
        };
        auto putFloat = [&](float f) {
            int32_t v;
            std::memcpy(&v, &f, 4);
            putInt(v);
        };
        putInt(magic);
        putInt(56);
        putInt(dataSize);
        putInt(dataFormat);
        putFloat(44100.0f);
        putInt(1);
        putInt(fftSize);
        putInt(fftSize / 4);
        putInt(frameBytes);
        putInt(frameFormat);
        putFloat(0.0f);
        putFloat(22050.0f);
        putInt(frequencyFormat);
        out.append(4, '\0');
        for (int f = 0; f < frames; ++f)
            for (int j = 0; j <= fftSize / 2; ++j) {
                putFloat(j < fftSize / 2 ? static_cast<float>((f + j + 1) * fftSize) : 0.0f);
                putFloat(static_cast<float>(j * 100));
            }
        out.resize(out.size() - dropBytes);
        return out;
    }
};

bool readBytes(PVOCFile& file, const std::string& bytes)
{
    std::istringstream in(bytes);
    return file.readFrom(in, bytes.size());
}

}  // namespace

TEST(PVOCFile, ReadsFramesInEitherByteOrder)
{
    for (bool swapped : {false, true}) {
        PVOCBuilder b;
        b.swapped = swapped;
        LogCapture log;
        PVOCFile file("x.pv");
        ASSERT_TRUE(readBytes(file, b.bytes())) << swapped;
        EXPECT_EQ(log.contains("CSound file!"), !swapped);
        EXPECT_EQ(file.fftSize, 8);
        EXPECT_EQ(file.frameCount, 3);
        EXPECT_EQ(file.binCount(), 4);
        EXPECT_FLOAT_EQ(file.sampleRate, 44100.0f);
        for (int f = 0; f < 3; ++f)
            for (int j = 0; j < 4; ++j) {
                EXPECT_FLOAT_EQ(file.magnitudes[f][j], static_cast<float>(f + j + 1));
                EXPECT_FLOAT_EQ(file.frequencies[f][j], static_cast<float>(j * 100));
            }
    }
}

TEST(PVOCFile, ByteReversedSizesReadBackExactly)
{
    PVOCBuilder b;
    b.swapped = true;
    b.fftSize = 1024;
    b.frames = 18;  // 18 x 4104 = 73872 data bytes: a size whose low byte is above 127
    PVOCFile file("x.pv");
    ASSERT_TRUE(readBytes(file, b.bytes()));
    EXPECT_EQ(file.frameCount, 18);
    EXPECT_EQ(file.binCount(), 512);
    EXPECT_FLOAT_EQ(file.magnitudes[0][0], 1.0f);
}

TEST(PVOCFile, RefusesOtherKindsAndLayouts)
{
    struct Case {
        const char* what;
        PVOCBuilder builder;
        const char* line;
    };
    std::vector<Case> cases(7);
    cases[0] = {"magic", {}, "This is neither a CSound PVOC or SoundHack file!"};
    cases[0].builder.magic = 1234;
    cases[1] = {"frame format", {}, "PVA_PVOC frame format"};
    cases[1].builder.frameFormat = 3;
    cases[2] = {"data format", {}, "PVA_FLOAT data format"};
    cases[2].builder.dataFormat = 35;
    cases[3] = {"frequency format", {}, "PVA_LIN freq format"};
    cases[3].builder.frequencyFormat = 2;
    cases[4] = {"frame bytes 0", {}, "frames that hold their bins"};
    cases[4].builder.frameBytesOverride = -8;
    cases[5] = {"frames too small for their bins", {}, "frames that hold their bins"};
    cases[5].builder.frameBytesOverride = 16;
    cases[6] = {"no frame", {}, "holds no whole frame"};
    cases[6].builder.frames = 0;
    for (const Case& c : cases) {
        LogCapture log;
        PVOCFile file("x.pv");
        EXPECT_FALSE(readBytes(file, c.builder.bytes())) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what;
    }
    PVOCFile tooShort("x.pv");
    EXPECT_FALSE(readBytes(tooShort, "abc"));
}

TEST(PVOCFile, DataSizesAreCheckedAgainstTheFileBeforeAllocating)
{
    PVOCBuilder negative;
    negative.useOverride = true;
    negative.dataSizeOverride = -1;
    PVOCFile whole("x.pv");
    ASSERT_TRUE(readBytes(whole, negative.bytes()));
    EXPECT_EQ(whole.frameCount, 3);

    PVOCBuilder liar;
    liar.useOverride = true;
    liar.dataSizeOverride = 0x7FFFFFF0;
    liar.dropBytes = 10;  // the last frame is cut short
    LogCapture log;
    PVOCFile partial("x.pv");
    ASSERT_TRUE(readBytes(partial, liar.bytes()));
    EXPECT_EQ(partial.frameCount, 2);
    EXPECT_TRUE(log.contains("reading what is there"));
}

TEST(PVOCFile, LoadsThroughThePoolWithItsInfoRows)
{
    TempDir dir;
    std::ofstream(dir.file("a.pv"), std::ios::binary) << PVOCBuilder().bytes();
    PVOCBuilder bad;
    bad.frameFormat = 3;
    std::ofstream(dir.file("bad.pv"), std::ios::binary) << bad.bytes();
    MediaPool::destroyInstance();
    singletons::rearmAll();
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    EXPECT_EQ(pool->load(dir.file("bad.pv")), MediaPool::loadFailed);
    ASSERT_EQ(pool->load(dir.file("a.pv")), MediaPool::loaded);
    auto* file = static_cast<PVOCFile*>(pool->getFile(dir.file("a.pv")));
    ASSERT_EQ(file->getKind(), MediaFileKind::pvoc);
    std::vector<MediaInfoRow> rows;
    file->getInfo(rows);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].displayText, "a.pv");
    EXPECT_EQ(rows[2].displayText, "44100.0");
    EXPECT_EQ(rows[3].integerValue, 8);
    EXPECT_EQ(rows[4].displayText, "3");
    MediaPool::destroyInstance();
}
