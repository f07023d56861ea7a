// The configuration store over its settings file: typed keys, defaults,
// atomic replacement, damaged files and a second writer of the same file.
#include "app/AppTestSupport.h"
#include "settings/ConfigStore.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace taviro {
namespace {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override { path = home.root + "/config/modlet/com.taviro.modlet.conf"; }
    void TearDown() override { setConfigBackend(nullptr); }
    test::TempHome home;
    std::string path;
};

TEST_F(ConfigStoreTest, ReadsKeepDefaultsForMissingOrOtherKindsAndOverlongTexts)
{
    ASSERT_TRUE(openSettingsFile(path));
    int i = 7;
    std::string s = "default";
    EXPECT_FALSE(readConfigInt("DSP.FFTSize", i));
    EXPECT_EQ(i, 7);
    writeConfigString("A.text", "12");
    writeConfigInt("A.number", 12);
    EXPECT_FALSE(readConfigInt("A.text", i));
    EXPECT_FALSE(readConfigString("A.number", s));
    EXPECT_EQ(s, "default");
    EXPECT_TRUE(readConfigInt("A.number", i));
    EXPECT_EQ(i, 12);

    writeConfigString("A.long", std::string(2047, 'x'));
    EXPECT_TRUE(readConfigString("A.long", s));
    EXPECT_EQ(s.size(), 2047u);
    writeConfigString("A.longer", std::string(2048, 'x'));
    s = "default";
    EXPECT_FALSE(readConfigString("A.longer", s));
    EXPECT_EQ(s, "default");
    writeConfigString("A.empty", "");
    EXPECT_TRUE(readConfigString("A.empty", s));
    EXPECT_EQ(s, "");
    EXPECT_EQ(defaultSettingsPath(), path);
}

TEST_F(ConfigStoreTest, FlushReplacesTheFileAndAReopenedStoreReadsItBack)
{
    ASSERT_TRUE(openSettingsFile(path));
    writeConfigInt("MIDI.virtualPorts", 2);
    writeConfigString("Device.with.dots\tand tab", "line\nbreak \\ back");
    test::LogCapture log;
    ASSERT_TRUE(flushConfig());
    EXPECT_TRUE(log.contains("flushConfig called"));
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    setConfigBackend(nullptr);
    ASSERT_TRUE(openSettingsFile(path));
    int ports = 4;
    std::string text;
    EXPECT_TRUE(readConfigInt("MIDI.virtualPorts", ports));
    EXPECT_EQ(ports, 2);
    EXPECT_TRUE(readConfigString("Device.with.dots\tand tab", text));
    EXPECT_EQ(text, "line\nbreak \\ back");
}

TEST_F(ConfigStoreTest, ADamagedFileGivesDefaultsOneErrorLineAndIsKeptAside)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    for (const char* damaged : {"# Modlet settings 1\ni\tDSP.FFTSize\t2.5\n", "garbage\n", "# Modlet settings 1\nq\tx\ty\n",
                                "# Modlet settings 1\ns\tbad\\escape\tv\n"}) {
        test::writeText(path, damaged);
        test::LogCapture log;
        EXPECT_FALSE(openSettingsFile(path));
        int size = 512;
        EXPECT_FALSE(readConfigInt("DSP.FFTSize", size));
        EXPECT_EQ(size, 512);
        size_t errors = 0;
        for (const std::string& line : log.lines())
            errors += line.rfind("E:", 0) == 0;
        EXPECT_EQ(errors, 1u) << damaged;
    }
    writeConfigInt("DSP.FFTSize", 1024);
    ASSERT_TRUE(flushConfig());
    EXPECT_EQ(test::readText(path + ".corrupt"), "# Modlet settings 1\ns\tbad\\escape\tv\n");
    EXPECT_NE(test::readText(path).find("DSP.FFTSize\t1024"), std::string::npos);
}

// A file edited by hand with one line that cannot be read, among good
// lines of both kinds before and after it: the good ones are read, the bad
// one is named in one line, and the next save keeps the file as it was
// beside the new one.
TEST_F(ConfigStoreTest, OneBadLineIsSkippedAndNamedAndTheOtherSettingsAreRead)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    struct Case {
        const char* bad;
        const char* named;
    };
    // The bad line, and how the log shows it (escaped as the file escapes).
    const Case cases[] = {
        {"i VST.debug 1", "i VST.debug 1"},                                   // blanks for tabs
        {"i\tVST.debug\ttwo", "i\\tVST.debug\\ttwo"},                         // no integer
        {"i\tVST.debug\t2.5", "i\\tVST.debug\\t2.5"},                         // no integer
        {"i\tVST.debug\t4294967296", "i\\tVST.debug\\t4294967296"},           // past 32 bits
        {"b\tVST.debug\t1", "b\\tVST.debug\\t1"},                             // no such kind
        {"s\tVST.debug", "s\\tVST.debug"},                                     // no value
        {"s\tApplication.\\baseDir\tx", "s\\tApplication.\\\\baseDir\\tx"},  // no such escape
        {"VST.debug=1", "VST.debug=1"},                                       // another format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        setConfigBackend(nullptr);
        std::filesystem::remove(path + ".corrupt");
        const std::string text = std::string("# Modlet settings 1\n") + "i\tMIDI.virtualPorts\t2\n" +
                                 "s\tVST.path\t/opt/vst:/home/me/vst\n" + c.bad + "\n" +
                                 "i\tVSTHosts.Ardour.adapterAlwaysOn\t0\n" + "s\tVST3.path\t/opt/vst3\n";
        test::writeText(path, text);
        test::LogCapture log;
        EXPECT_FALSE(openSettingsFile(path));
        int ports = 4, always = 1, debug = 7;
        std::string vst, vst3;
        EXPECT_TRUE(readConfigInt("MIDI.virtualPorts", ports));
        EXPECT_TRUE(readConfigString("VST.path", vst));
        EXPECT_TRUE(readConfigInt("VSTHosts.Ardour.adapterAlwaysOn", always));
        EXPECT_TRUE(readConfigString("VST3.path", vst3));
        EXPECT_EQ(ports, 2);
        EXPECT_EQ(vst, "/opt/vst:/home/me/vst");
        EXPECT_EQ(always, 0);
        EXPECT_EQ(vst3, "/opt/vst3");
        EXPECT_FALSE(readConfigInt("VST.debug", debug));
        EXPECT_EQ(debug, 7);
        std::vector<std::string> errors;
        for (const std::string& line : log.lines())
            if (line.rfind("E:", 0) == 0)
                errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
        EXPECT_NE(errors[0].find(path + ": line 4 skipped"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(std::string(": ") + c.named), std::string::npos) << errors[0];

        // Saving a change keeps every setting that was read and the file
        // as it was.
        writeConfigInt("MIDI.reduceJitter", 1);
        ASSERT_TRUE(flushConfig());
        EXPECT_EQ(test::readText(path + ".corrupt"), text);
        setConfigBackend(nullptr);
        ASSERT_TRUE(openSettingsFile(path));
        int jitter = 0;
        ports = 4;
        always = 1;
        vst.clear();
        vst3.clear();
        EXPECT_TRUE(readConfigInt("MIDI.virtualPorts", ports));
        EXPECT_TRUE(readConfigString("VST.path", vst));
        EXPECT_TRUE(readConfigInt("VSTHosts.Ardour.adapterAlwaysOn", always));
        EXPECT_TRUE(readConfigString("VST3.path", vst3));
        EXPECT_TRUE(readConfigInt("MIDI.reduceJitter", jitter));
        EXPECT_EQ(ports, 2);
        EXPECT_EQ(vst, "/opt/vst:/home/me/vst");
        EXPECT_EQ(always, 0);
        EXPECT_EQ(vst3, "/opt/vst3");
        EXPECT_EQ(jitter, 1);
    }
}

// The same file edited while the store is in use: the edit is picked up
// line by line, its bad line told once however often the store reads; an
// editor's line ends and a deleted header cost nothing.
TEST_F(ConfigStoreTest, AFileEditedWhileInUseIsReadLineByLineAndItsBadLineToldOnce)
{
    ASSERT_TRUE(openSettingsFile(path));
    writeConfigInt("MIDI.virtualPorts", 2);
    ASSERT_TRUE(flushConfig());
    test::LogCapture log;
    test::writeText(path, "i\tMIDI.virtualPorts\t3\r\ni\tVST.debug\t1x\r\ns\tVST.path\t/opt/vst\r\n");
    for (int i = 0; i < 3; ++i) {
        int ports = 4;
        std::string vst;
        EXPECT_TRUE(readConfigInt("MIDI.virtualPorts", ports));
        EXPECT_EQ(ports, 3);
        EXPECT_TRUE(readConfigString("VST.path", vst));
        EXPECT_EQ(vst, "/opt/vst");
    }
    EXPECT_EQ(log.count(path + ": line 2 skipped"), 1u);
    EXPECT_EQ(log.count("E:"), 1u);
}

TEST_F(ConfigStoreTest, TextThatIsNotUTF8IsRefusedAndTheEdgesOfUTF8AreKept)
{
    ASSERT_TRUE(openSettingsFile(path));
    struct Case {
        const char* text;
        bool kept;
    };
    const Case cases[] = {{"\xC2\xA0", true},           {"\xF4\x8F\xBF\xBF", true}, {"\xE2\x82\xAC", true},
                          {"\xC0\xAF", false},          {"\xC1\xBF", false},          {"\xF5\x80\x80\x80", false},
                          {"\xF8\x88\x80\x80\x80", false}, {"\xE2\x82", false},          {"\x80", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        writeConfigString("Edge.text", "before");
        test::LogCapture log;
        writeConfigString("Edge.text", c.text);
        std::string text;
        ASSERT_TRUE(readConfigString("Edge.text", text));
        EXPECT_EQ(text, c.kept ? std::string(c.text) : std::string("before"));
        EXPECT_EQ(log.lines().empty(), c.kept);
    }
}

TEST_F(ConfigStoreTest, AnotherWriterOfTheFileIsSeenAndItsKeysSurviveOurFlush)
{
    ASSERT_TRUE(openSettingsFile(path));
    writeConfigInt("Ours.first", 1);
    ASSERT_TRUE(flushConfig());
    // Another build replaces the file with its own view plus one key.
    const std::string other = path + ".other";
    test::writeText(other, "# Modlet settings 1\ni\tOurs.first\t1\ns\tTheirs.key\tvalue\n");
    std::filesystem::rename(other, path);
    std::string theirs;
    EXPECT_TRUE(readConfigString("Theirs.key", theirs));
    EXPECT_EQ(theirs, "value");
    writeConfigInt("Ours.second", 2);
    removeConfigKey("Ours.first");
    ASSERT_TRUE(flushConfig());
    const std::string text = test::readText(path);
    EXPECT_NE(text.find("Theirs.key\tvalue"), std::string::npos);
    EXPECT_NE(text.find("Ours.second\t2"), std::string::npos);
    EXPECT_EQ(text.find("Ours.first"), std::string::npos);
}

TEST_F(ConfigStoreTest, AFlushWithNothingNewLeavesTheFileAloneAndAChangeStillReplacesIt)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::writeText(path, "# Modlet settings 1\ni\tKept.key\t5\n");
    ASSERT_TRUE(openSettingsFile(path));
    int kept = 0;
    EXPECT_TRUE(readConfigInt("Kept.key", kept));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(flushConfig());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(test::readText(path), "# Modlet settings 1\ni\tKept.key\t5\n");

    writeConfigInt("New.key", 6);
    ASSERT_TRUE(flushConfig());
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    const std::string text = test::readText(path);
    EXPECT_NE(text.find("Kept.key\t5"), std::string::npos);
    EXPECT_NE(text.find("New.key\t6"), std::string::npos);
    // A missing file is still written, so the next start finds one.
    std::filesystem::remove(path);
    ASSERT_TRUE(flushConfig());
    EXPECT_TRUE(std::filesystem::exists(path));
}

// What sits at the settings path may be no file at all: a FIFO (a read
// would wait for a writer for ever), a link to a device, a folder. The
// store opens at once with its defaults and names the path and what it
// is; a save leaves that path as it is (never writing into a device or a
// pipe) and says the settings stay this session's. A regular file too
// large to be settings is set aside as a damaged one is.
TEST_F(ConfigStoreTest, APathThatIsNoRegularFileOpensAtOnceWithTheDefaultsAndIsNeverWritten)
{
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(path).parent_path());
    struct Case {
        const char* what;
        const char* named;  // how the line names it
    };
    const Case cases[] = {{"fifo", "a FIFO"}, {"link to /dev/null", "a link to a character device (/dev/null)"}, {"folder", "a folder"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setConfigBackend(nullptr);
        fs::remove_all(path);
        const std::string what = c.what;
        if (what == "fifo")
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (what == "folder")
            fs::create_directory(path);
        else
            fs::create_symlink("/dev/null", path);
        // A call that waits for a writer is let go by one that comes and
        // goes, and fails the case.
        auto atOnce = [&](bool (*call)(), const char* which) {
            auto done = std::async(std::launch::async, call);
            if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
                     ++i)
                    if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                        ::close(fd);
                ADD_FAILURE() << which << " waited for a writer";
            }
            return done.get();
        };
        test::LogCapture log;
        EXPECT_FALSE(atOnce(+[] { return openSettingsFile(defaultSettingsPath()); }, "opening the settings"));
        int size = 512;
        EXPECT_FALSE(readConfigInt("DSP.FFTSize", size));
        EXPECT_EQ(size, 512);
        EXPECT_EQ(log.count("Settings file " + path + " is " + c.named), 1u) << testing::PrintToString(log.lines());

        // Written values hold for the session; the save writes nothing there.
        writeConfigInt("DSP.FFTSize", 1024);
        EXPECT_FALSE(atOnce(&flushConfig, "saving the settings"));
        EXPECT_TRUE(readConfigInt("DSP.FFTSize", size));
        EXPECT_EQ(size, 1024);
        EXPECT_TRUE(log.contains(path + " is " + std::string(c.named) + ": the settings are not saved"));
        const fs::file_status now = fs::symlink_status(path);
        EXPECT_EQ(now.type(), what == "fifo"     ? fs::file_type::fifo
                              : what == "folder" ? fs::file_type::directory
                                                 : fs::file_type::symlink);
        EXPECT_FALSE(fs::exists(path + ".corrupt"));
        // Told once however often the store saves.
        EXPECT_FALSE(atOnce(&flushConfig, "saving the settings"));
        EXPECT_EQ(log.count(": the settings are not saved"), 1u);
    }
    setConfigBackend(nullptr);
    fs::remove_all(path);

    // 64 MB of a regular file (sparse, so it costs no disk): no settings
    // file is that large.
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
    }
    test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(openSettingsFile(path));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the file was read";
    EXPECT_EQ(log.count("Settings file " + path + " is larger than"), 1u) << testing::PrintToString(log.lines());
    writeConfigInt("DSP.FFTSize", 1024);
    ASSERT_TRUE(flushConfig());
    EXPECT_EQ(fs::file_size(path + ".corrupt"), uintmax_t(64) << 20);
    EXPECT_NE(test::readText(path).find("DSP.FFTSize\t1024"), std::string::npos);
}

// The settings path a link into a dotfiles folder of the user's (as
// dotfile managers make it), directly, by a relative target, or through a
// second link: a save writes through the links into the file they name,
// which keeps its old lines and its mode, and every link stays as it was.
// A bad line in that file is kept aside beside it, not beside the link, and
// so is a file damaged as a whole, the link staying and the new file
// taking its place. A plain file keeps its mode too.
TEST_F(ConfigStoreTest, ASettingsPathThatLinksToAFileElsewhereIsWrittenThroughAndStaysALink)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(path).parent_path();
    const fs::path dotfiles = fs::path(home.root) / "dotfiles" / "modlet";
    struct Case {
        const char* what;
        fs::path file;                                      // where the settings are
        std::vector<std::pair<fs::path, fs::path>> links;  // each link and its target, the settings path's first
        const char* badLine;
        bool damaged = false;  // larger than any settings file: none of it is read
    };
    const fs::path linked = dotfiles / "modlet.conf";
    const fs::path middle = fs::path(home.root) / "middle.conf";
    const Case cases[] = {
        {"a link", linked, {{path, linked}}, nullptr},
        {"a relative link", linked, {{path, fs::path("../../dotfiles/modlet/modlet.conf")}}, nullptr},
        {"a chain of two links", linked, {{path, middle}, {middle, fs::path("dotfiles/modlet/modlet.conf")}}, nullptr},
        {"a link to a file with a bad line", linked, {{path, linked}}, "i VST.debug 1"},
        {"a link to a damaged file", linked, {{path, linked}}, nullptr, true},
        {"a chain of two links to a damaged file", linked,
         {{path, middle}, {middle, fs::path("dotfiles/modlet/modlet.conf")}}, nullptr, true},
        {"no link", path, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path& file = c.file;
        setConfigBackend(nullptr);
        fs::remove_all(folder);
        fs::remove_all(dotfiles);
        fs::remove(middle);
        fs::create_directories(folder);
        fs::create_directories(dotfiles);
        const std::string old = std::string("# Modlet settings 1\ni\tMIDI.virtualPorts\t2\n") +
                                (c.badLine ? std::string(c.badLine) + "\n" : "") + "s\tVST.path\t/opt/vst\n";
        test::writeText(file.string(), old);
        // Sparse: it costs no disk.
        constexpr uintmax_t damagedBytes = uintmax_t(17) << 20;
        if (c.damaged)
            fs::resize_file(file, damagedBytes);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        for (const auto& [link, target] : c.links)
            fs::create_symlink(target, link);

        EXPECT_EQ(openSettingsFile(path), c.badLine == nullptr && !c.damaged);
        int ports = 0;
        EXPECT_EQ(readConfigInt("MIDI.virtualPorts", ports), !c.damaged);
        EXPECT_EQ(ports, c.damaged ? 0 : 2);
        writeConfigInt("MIDI.reduceJitter", 1);
        writeConfigString("VST3.path", "/opt/vst3");
        ASSERT_TRUE(flushConfig());

        for (const auto& [link, target] : c.links) {
            std::error_code ec;
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link << " is a link no more";
            EXPECT_EQ(fs::read_symlink(link, ec), target) << link;
        }
        const std::string saved = test::readText(file.string());
        if (!c.damaged) {
            EXPECT_NE(saved.find("i\tMIDI.virtualPorts\t2\n"), std::string::npos) << saved;
            EXPECT_NE(saved.find("s\tVST.path\t/opt/vst\n"), std::string::npos) << saved;
        }
        EXPECT_NE(saved.find("i\tMIDI.reduceJitter\t1\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("s\tVST3.path\t/opt/vst3\n"), std::string::npos) << saved;
        EXPECT_EQ(static_cast<int>(fs::status(file).permissions()), 0640) << "the mode, in decimal";
        for (const fs::path& dir : {folder, dotfiles})
            for (const auto& entry : fs::directory_iterator(dir))
                EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
        if (c.damaged) {
            std::error_code ec;
            EXPECT_EQ(fs::file_size(file.string() + ".corrupt", ec), damagedBytes) << "not set aside";
            EXPECT_FALSE(fs::exists(path + ".corrupt"));
        }
        if (c.badLine) {
            EXPECT_EQ(test::readText(file.string() + ".corrupt"), old);
            EXPECT_FALSE(fs::exists(path + ".corrupt"));
        }

        // A store opened again reads what was saved, through the links.
        setConfigBackend(nullptr);
        ASSERT_TRUE(openSettingsFile(path));
        int jitter = 0;
        EXPECT_TRUE(readConfigInt("MIDI.reduceJitter", jitter));
        EXPECT_EQ(jitter, 1);
    }
}

// A key set on two lines (an edit by hand that added a line instead of
// changing one): the later line wins, and one line names both; a line
// holding a NUL byte (no text the store writes has one) is a bad line,
// and a key or text with one is refused when written.
TEST_F(ConfigStoreTest, AKeySetTwiceTakesTheLaterLineAndNULBytesAreNeverKept)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    using namespace std::string_literals;
    test::writeText(path, "# Modlet settings 1\ni\tMIDI.virtualPorts\t2\ns\tVST.path\t/opt/vst\n"
                          "i\tMIDI.virtualPorts\t3\ns\tVST.\0path\tx\ns\tVST3.path\t/opt/\0vst3\n"
                          "i\tMIDI.virtualPorts\t4\n"s);
    test::LogCapture log;
    EXPECT_FALSE(openSettingsFile(path));
    int ports = 0;
    EXPECT_TRUE(readConfigInt("MIDI.virtualPorts", ports));
    EXPECT_EQ(ports, 4);
    EXPECT_EQ(log.count(path + ": MIDI.virtualPorts is set on lines 2, 4 and 7: line 7 wins"), 1u)
        << testing::PrintToString(log.lines());
    std::string text = "default";
    EXPECT_TRUE(readConfigString("VST.path", text));
    EXPECT_EQ(text, "/opt/vst");
    text = "default";
    EXPECT_FALSE(readConfigString("VST3.path", text));
    EXPECT_EQ(text, "default");
    for (const std::string& key : configKeys())
        EXPECT_EQ(key.find('\0'), std::string::npos) << testing::PrintToString(key);
    EXPECT_EQ(log.count(path + ": line 5 skipped"), 1u);
    EXPECT_EQ(log.count(path + ": line 6 skipped"), 1u);
    // The log shows a NUL as \0, not as the byte.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find('\0'), std::string::npos) << testing::PrintToString(line);
    EXPECT_TRUE(log.contains("s\\tVST3.path\\t/opt/\\0vst3"));

    log.clear();
    writeConfigString("Nul.text", std::string("a\0b", 3));
    writeConfigString(std::string("Nul\0key", 7), "x");
    EXPECT_FALSE(readConfigString("Nul.text", text));
    EXPECT_EQ(log.count("Could not create write config string value for: "), 1u);
    EXPECT_EQ(log.count("Could not create write config string key for: "), 1u);
    // The next save writes what was read, the later line's value, and no NUL.
    writeConfigInt("MIDI.reduceJitter", 1);
    ASSERT_TRUE(flushConfig());
    const std::string saved = test::readText(path);
    EXPECT_EQ(saved.find('\0'), std::string::npos) << testing::PrintToString(saved);
    EXPECT_NE(saved.find("i\tMIDI.virtualPorts\t4\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("MIDI.virtualPorts\t2"), std::string::npos) << saved;
}

TEST_F(ConfigStoreTest, KeysThatAreNotTextAreRefusedAndLogged)
{
    ASSERT_TRUE(openSettingsFile(path));
    test::LogCapture log;
    const std::string bad = "Bad.\xff";
    writeConfigInt(bad, 3);
    int v = 0;
    EXPECT_FALSE(readConfigInt(bad, v));
    EXPECT_TRUE(log.contains("Could not create write config int key for: "));
    EXPECT_TRUE(log.contains("Could not create read config int key for: "));
}

}  // namespace
}  // namespace taviro
