#include "MediaTestSupport.h"
#include "media/MIDIFile.h"
#include "media/MediaPaths.h"
#include "media/MediaPool.h"
#include "media/TxAudioFile.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace taviro;
using namespace taviro::test;

namespace {

struct RecordingUser : MediaPoolUser {
    struct Call {
        bool added;
        std::string path, shortName;
        int kind;
        bool entryVisible;
    };
    void fileAdded(const std::string& path, const std::string& shortName, int kind) override
    {
        calls.push_back({true, path, shortName, kind, MediaPool::getInstance()->getFile(path) != nullptr});
    }
    void fileRemoved(const std::string& path, const std::string& shortName, int kind) override
    {
        calls.push_back({false, path, shortName, kind, MediaPool::getInstance()->getFile(path) != nullptr});
    }
    std::vector<Call> calls;
};

class MediaPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bindAudioLibraries(true, false);
        MediaPool::destroyInstance();
        singletons::rearmAll();
        pool = MediaPool::getInstance();
        pool->buildFileTypes();
    }
    void TearDown() override { MediaPool::destroyInstance(); }

    std::string copyFixture(const std::string& name, const std::string& to)
    {
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::filesystem::copy_file(dataPath(name), to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }

    MediaPool* pool = nullptr;
    TempDir dir;
};

}  // namespace

TEST_F(MediaPoolTest, LoadsEachKindOnceAndTellsTheUsersOfThatKind)
{
    RecordingUser audioUser, midiUser;
    pool->addUser(MediaFileKind::audio, &audioUser);
    pool->addUser(MediaFileKind::audio, &audioUser);
    pool->addUser(MediaFileKind::midi, &midiUser);
    const std::string wav = dataPath("two-seconds.wav");
    const std::string mid = dataPath("format0.mid");

    EXPECT_EQ(pool->load(wav), MediaPool::loaded);
    EXPECT_EQ(pool->load(mid), MediaPool::loaded);
    EXPECT_EQ(pool->load(wav), MediaPool::alreadyLoaded);
    ASSERT_EQ(audioUser.calls.size(), 1u);
    EXPECT_TRUE(audioUser.calls[0].added);
    EXPECT_EQ(audioUser.calls[0].shortName, "two-seconds.wav");
    EXPECT_TRUE(audioUser.calls[0].entryVisible);
    ASSERT_EQ(midiUser.calls.size(), 1u);
    EXPECT_EQ(midiUser.calls[0].kind, MediaFileKind::midi);

    std::vector<std::string> all{"already here"};
    pool->getAllFiles(all);
    EXPECT_EQ(all, (std::vector<std::string>{"already here", wav, mid}));
    EXPECT_EQ(pool->getFile(mid)->getKind(), MediaFileKind::midi);
    pool->removeUser(MediaFileKind::audio, &audioUser);
    pool->removeUser(MediaFileKind::midi, &midiUser);
}

TEST_F(MediaPoolTest, LoadResultsForMissingUnreadableAndBrokenFiles)
{
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "not audio";
    const std::string brokenPV = dir.file("broken.pv");
    std::ofstream(brokenPV) << "short";
    LogCapture log;
    EXPECT_EQ(pool->load(dir.file("missing.wav")), MediaPool::fileNotFound);
    EXPECT_EQ(pool->load(text), MediaPool::notAnAudioFile);
    EXPECT_EQ(pool->load(brokenPV), MediaPool::loadFailed);
    EXPECT_TRUE(log.contains("trying to extract some juice out of it from parsing log:"));
    EXPECT_TRUE(pool->getPaths(MediaFileKind::audio).empty());
    EXPECT_TRUE(pool->getPaths(MediaFileKind::pvoc).empty());
    EXPECT_TRUE(MediaPool::isLoadError(MediaPool::fileNotFound));
    EXPECT_FALSE(MediaPool::isLoadError(MediaPool::alreadyLoaded));
}

TEST_F(MediaPoolTest, ShortNamesStayUniqueForFilesOfTheSameName)
{
    const std::string a = copyFixture("seven.wav", dir.file("a/loop.wav"));
    const std::string b = copyFixture("seven.wav", dir.file("b/loop.wav"));
    const std::string c = copyFixture("seven.wav", dir.file("c/loop.wav"));
    ASSERT_EQ(pool->load(a), 0);
    ASSERT_EQ(pool->load(b), 0);
    ASSERT_EQ(pool->load(c), 0);
    EXPECT_EQ(pool->getShortName(a), "loop.wav");
    EXPECT_EQ(pool->getShortName(b), "loop.wav_1");
    EXPECT_EQ(pool->getShortName(c), "loop.wav_2");
    EXPECT_EQ(pool->getPathForShortName("loop.wav_1"), b);
    EXPECT_EQ(pool->getPathForShortName("loop.wav_2"), c);
    EXPECT_EQ(pool->getPathForShortName("nothing"), "");
}

TEST_F(MediaPoolTest, ReferencedFilesStayUntilTheLastReferenceGoes)
{
    RecordingUser user;
    pool->addUser(MediaFileKind::audio, &user);
    const std::string wav = dataPath("seven.wav");
    ASSERT_EQ(pool->load(wav), 0);
    pool->addRef(wav);
    pool->addRef(wav);
    pool->removeRef(wav);
    EXPECT_FALSE(pool->unload(wav));
    EXPECT_NE(pool->getFile(wav), nullptr);
    pool->removeRef(wav);
    EXPECT_TRUE(pool->unload(wav));
    EXPECT_EQ(pool->getFile(wav), nullptr);
    ASSERT_EQ(user.calls.size(), 2u);
    EXPECT_FALSE(user.calls[1].added);
    EXPECT_EQ(user.calls[1].shortName, "seven.wav");
    EXPECT_FALSE(user.calls[1].entryVisible);
    EXPECT_FALSE(pool->unload(wav));

    // A reload starts counting from 0 again.
    pool->addRef(wav);
    pool->addRef(wav);
    ASSERT_EQ(pool->load(wav), 0);
    EXPECT_EQ(pool->getRefCount(wav), 0);
    LogCapture log;
    pool->removeRef(dir.file("never.wav"));
    EXPECT_TRUE(log.contains("MediaPool::removeRef - can't find ref for: "));
    pool->removeUser(MediaFileKind::audio, &user);
}

TEST_F(MediaPoolTest, KindsComeFromTheExtensionOfTheLastComponent)
{
    EXPECT_EQ(pool->getFileKind("/x/song.MID"), MediaFileKind::midi);
    EXPECT_EQ(pool->getFileKind("/x/song.midi"), MediaFileKind::midi);
    EXPECT_EQ(pool->getFileKind("/x/a.pv"), MediaFileKind::pvoc);
    EXPECT_EQ(pool->getFileKind("/x/a.flac"), MediaFileKind::audio);
    EXPECT_EQ(pool->getFileKind("/x.pv/noextension"), MediaFileKind::audio);
    EXPECT_EQ(pool->getFileKind("/x/unknown.xyz"), MediaFileKind::audio);
}

TEST_F(MediaPoolTest, FiltersFollowTheFormatsLibsndfileLists)
{
    std::string filter;
    pool->getMIDIFileFilter(filter, true);
    EXPECT_EQ(filter, "All Files|*.*|MIDI files (*.mid)|*.mid|MIDI files (*.midi)|*.midi");
    pool->getPVOCFileFilter(filter, false);
    EXPECT_EQ(filter, "PVOC files (*.pv)|*.pv");
    pool->getAudioFileFilter(filter, false);
    EXPECT_NE(filter.find("(*.wav)|*.wav"), std::string::npos);
    EXPECT_NE(filter.find("(*.flac)|*.flac"), std::string::npos);
    const auto& exts = pool->getAudioExtensions();
    EXPECT_NE(std::find(exts.begin(), exts.end(), "aiff"), exts.end());
    EXPECT_EQ(exts.size(), pool->getAudioFormatNames().size());
    pool->getAllFilesFilter(filter);
    EXPECT_EQ(filter.rfind("All Files|*.*|", 0), 0u);
}

TEST(MediaPoolWithoutLibsndfile, ListsOnlyAIFFAndGivesAllFilesAlone)
{
    bindAudioLibraries(false, false);
    MediaPool::destroyInstance();
    singletons::rearmAll();
    MediaPool* pool = MediaPool::getInstance();
    pool->buildFileTypes();
    EXPECT_EQ(pool->getAudioExtensions(), std::vector<std::string>{"aif"});
    std::string filter;
    pool->getAudioFileFilter(filter, false);
    EXPECT_EQ(filter, "AIFF (*.aif)|*.aif");
    MediaPool::destroyInstance();
    singletons::rearmAll();
    pool = MediaPool::getInstance();
    pool->getAudioFileFilter(filter, true);
    EXPECT_EQ(filter, "All Files|*.*");
    MediaPool::destroyInstance();
    bindAudioLibraries(true, false);
}

TEST(MediaPaths, ExtensionsAreTakenFromTheLastComponentOnly)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* stem;
        bool split;
    } cases[] = {
        {"/rec/mix.wav", "wav", "/rec/mix", true},
        {"/rec.d/take", "", "/rec.d/take", false},
        {"/rec.d/take.AIFF", "aiff", "/rec.d/take", true},
        {"/rec/take.", "", "/rec/take", true},
        {"plain", "", "plain", false},
    };
    for (const Case& c : cases) {
        std::string stem, ext;
        EXPECT_EQ(fileExtensionOf(c.path), c.extension) << c.path;
        EXPECT_EQ(splitPathExtension(c.path, stem, ext), c.split) << c.path;
        EXPECT_EQ(stem, c.stem) << c.path;
    }
    EXPECT_EQ(fileNameOf("/a.b/c.wav", true), "c");
    EXPECT_EQ(fileNameOf("/a.b/c.wav", false), "c.wav");
    EXPECT_EQ(fileNameOf("/a/", false), "/a/");
    EXPECT_EQ(formatByteSize(1023), "1023 bytes");
    EXPECT_EQ(formatByteSize(1048576), "1 megabytes");
    EXPECT_EQ(formatByteSize(2048), "2 kilobytes");
}
