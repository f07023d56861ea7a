// The files the hosted plug-in factories keep in the user's folder, byte for
// byte against the files in data/: the caches, the file lists with their
// stamps (and the old list the VST 2 factory converts), the blacklists, as
// each factory reads them, writes them over and appends to them during a
// scan, with the log lines that go with each write.
//
// The plug-in "bundles" are small files with fixed sizes and times; the
// probe is a script that answers with the bundle's own text, so a scan's
// results are known in advance. "@PLUGINS@" in a data file stands for the
// test's plug-in folder.
#include "support/TestContext.h"

#include "hosting/au/AUFactory.h"
#include "hosting/vst2/VSTFactory.h"
#include "hosting/vst3/VST3Factory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace taviro;
using namespace taviro::test;
namespace fs = std::filesystem;

namespace {

constexpr time_t bundleTime = 1700000000;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A home of the case's own: the user's folder, the plug-in folder and the
// probe script.
struct Home {
    std::string root, user, plugins, probe;

    explicit Home(const std::string& name)
    {
        root = fs::path(MODLET_TEST_HOME).string() + "/scanfiles-" + name + "-" + std::to_string(getpid());
        std::error_code ec;
        fs::remove_all(root, ec);
        user = root + "/Taviro/Modlet";
        plugins = root + "/plugins";
        fs::create_directories(user);
        fs::create_directories(plugins);
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        // Started as `probe --out FILE [--root ROOT] BUNDLE`: the bundle's
        // text is its answer, "@ROOT@" in it the root it was given.
        probe = root + "/probe.sh";
        writeAll(probe, "#!/bin/sh\nout=$2\nroot=\n[ \"$3\" = --root ] && root=$4\nfor last; do :; done\n"
                        "sed -e \"s|@PLUGINS@|$(dirname \"$last\")|g\" -e \"s|@ROOT@|$root|g\" \"$last\" > \"$out\"\n");
        ::chmod(probe.c_str(), 0755);
    }
    ~Home()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void bundle(const std::string& name, const std::string& answer) const
    {
        const std::string path = plugins + "/" + name;
        writeAll(path, answer);
        const utimbuf times{bundleTime, bundleTime};
        ::utime(path.c_str(), &times);
    }
    // A data file put in the user's folder under its own name.
    void place(const std::string& data) const
    {
        const std::string text = readAll(std::string(MODLET_TEST_DATA_DIR) + "/" + data);
        writeAll(user + "/" + fs::path(data).filename().string(), replaced(text, "@PLUGINS@", plugins));
    }
    // Each named file of the user's folder holds the bytes of the data file
    // of that name in the folder `stage`.
    void expectFiles(const std::string& stage, const std::vector<std::string>& names) const
    {
        for (const std::string& name : names) {
            SCOPED_TRACE(stage + "/" + name);
            const std::string expected = readAll(std::string(MODLET_TEST_DATA_DIR) + "/" + stage + "/" + name);
            ASSERT_TRUE(fs::exists(user + "/" + name));
            EXPECT_EQ(replaced(readAll(user + "/" + name), plugins, "@PLUGINS@"), expected);
        }
    }
};

// The log lines of the files' writes, in order.
std::vector<std::string> savingLines(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
        const size_t at = line.find("Saving ");
        if (at != std::string::npos)
            out.push_back(line.substr(at));
    }
    return out;
}

const std::string vst2Answer =
    "L\tI:describing E\n"
    "E\t@PLUGINS@/E.so;E.so;Echo;Maker;;1163018072;Echo;0;0;0;0;\t3 2 2\n"
    "E\t@PLUGINS@/E.so;E.so;Echo;Maker;;1163018073;Ech2;0;1;4;4;\t3 4 4\n"
    "D\t\n";
const std::string vst3Answer =
    "L\tI:describing E\n"
    "E\t;Echo;Maker;{00000000-0000-0000-0000-00000000000E};0;1;0;0;0;\n"
    "E\t;Synth;Maker;{00000000-0000-0000-0000-00000000000F};1;0;1;-1;-1;\n"
    "D\t\n";

}  // namespace

TEST(ScanFiles, TheVST2FactoryWritesItsFourFilesAsBefore)
{
    const Home home("vst2");
    home.bundle("a.so", "D\t\n");
    home.bundle("c.so", "D\t\n");
    home.bundle("E.so", vst2Answer);
    home.bundle("F.so", "X\tF threw\n");
    for (const char* data : {"vst2/vst_x64.cache", "vst2/vstfilelist2_x64.cache", "vst2/vstblacklist_x64.cache"})
        home.place(data);
    VSTFactory::setFolderOverride({home.plugins});
    VSTFactory::setProbeProgram(home.probe);
    const std::vector<std::string> all = {"vst_x64.cache", "vstfilelist_x64.cache", "vstfilelist2_x64.cache",
                                          "vstblacklist_x64.cache"};
    {
        // Only the old list: it is read and both lists are written.
        LogCapture log;
        VSTFactory f;
        home.expectFiles("vst2/opened", all);
        EXPECT_EQ(savingLines(log), (std::vector<std::string>{"Saving VST Filelist Cache",
                                                              "Saving VST Filelist Cache done"}));
        EXPECT_EQ(f.cacheEntries().size(), 4u);
        EXPECT_EQ(f.blacklist().size(), 2u);

        // b.so is gone, E.so and F.so are new: all written over, then the
        // scan's stamps and entries appended after the older ones (a file
        // written over would sort them first) and the blacklist.
        log.clear();
        EXPECT_TRUE(f.internalUpdate());
        home.expectFiles("vst2/updated", all);
        EXPECT_EQ(savingLines(log),
                  (std::vector<std::string>{"Saving VST Cache", "Saving VST Cache done", "Saving VST Filelist Cache",
                                            "Saving VST Filelist Cache done"}));

        log.clear();
        f.rescan();
        home.expectFiles("vst2/rescanned", all);
        EXPECT_EQ(savingLines(log),
                  (std::vector<std::string>{"Saving VST Filelist Cache", "Saving VST Filelist Cache done",
                                            "Saving VST Cache", "Saving VST Cache done"}));
    }
    // The current list read back: nothing changed, nothing written.
    VSTFactory again;
    EXPECT_EQ(again.cacheEntries().size(), 2u);
    EXPECT_EQ(again.blacklist().size(), 1u);
    EXPECT_FALSE(again.internalUpdate());
    home.expectFiles("vst2/rescanned", all);
    VSTFactory::setFolderOverride({});
    VSTFactory::setProbeProgram({});
}

TEST(ScanFiles, TheVST3FactoryWritesItsThreeFilesAsBefore)
{
    const Home home("vst3");
    home.bundle("a.vst3", "D\t\n");
    home.bundle("c.vst3", "D\t\n");
    home.bundle("E.vst3", vst3Answer);
    home.bundle("F.vst3", "X\tF threw\nD\t\n");
    for (const char* data : {"vst3/vst3_x64.cache", "vst3/vst3filelist_x64.cache", "vst3/vst3blacklist_x64.cache"})
        home.place(data);
    VST3Factory::setFolderOverride({home.plugins});
    VST3Factory::setProbeProgram(home.probe);
    const std::vector<std::string> all = {"vst3_x64.cache", "vst3filelist_x64.cache", "vst3blacklist_x64.cache"};
    {
        LogCapture log;
        VST3Factory f;
        EXPECT_EQ(f.entries().size(), 4u);
        EXPECT_EQ(f.blacklist().size(), 2u);
        f.saveCache();
        f.saveFileList();
        home.expectFiles("vst3/opened", all);
        EXPECT_EQ(savingLines(log), (std::vector<std::string>{"Saving VST3 Cache", "Saving VST3 Cache done",
                                                              "Saving VST3 Filelist Cache",
                                                              "Saving VST3 Filelist Cache done"}));

        log.clear();
        EXPECT_TRUE(f.internalUpdate());
        home.expectFiles("vst3/updated", all);
        EXPECT_EQ(savingLines(log), (std::vector<std::string>{"Saving VST3 Cache", "Saving VST3 Cache done",
                                                              "Saving VST3 Filelist Cache",
                                                              "Saving VST3 Filelist Cache done"}));

        log.clear();
        f.rescan();
        home.expectFiles("vst3/rescanned", all);
        EXPECT_EQ(savingLines(log), (std::vector<std::string>{"Saving VST3 Filelist Cache",
                                                              "Saving VST3 Filelist Cache done", "Saving VST3 Cache",
                                                              "Saving VST3 Cache done"}));
    }
    VST3Factory again;
    EXPECT_EQ(again.entries().size(), 2u);
    EXPECT_EQ(again.blacklist().size(), 1u);
    EXPECT_FALSE(again.internalUpdate());
    home.expectFiles("vst3/rescanned", all);
    VST3Factory::setFolderOverride({});
    VST3Factory::setProbeProgram({});
}

// Over the stand-in registry: our units, one of which fails its probe.
TEST(ScanFiles, TheAUFactoryWritesItsTwoFilesAsBefore)
{
    const Home home("au");
    const std::vector<std::string> all = {"au_x64.cache", "au_x64_blacklist.cache"};
    {
        LogCapture log;
        AUFactory f;
        EXPECT_TRUE(f.internalUpdate());
        home.expectFiles("au/scanned", all);
        EXPECT_EQ(savingLines(log), (std::vector<std::string>{"Saving AU Cache", "Saving AU Cache done"}));
        log.clear();
        f.saveCache();
        home.expectFiles("au/saved", all);
        EXPECT_EQ(savingLines(log), (std::vector<std::string>{"Saving AU Cache", "Saving AU Cache done"}));
    }
    // Read back and written again: the same bytes.
    AUFactory again;
    again.saveCache();
    again.saveBlacklist();
    home.expectFiles("au/saved", all);
}

// A bundle rebuilt within the second keeps its time: its size alone tells
// the list that it changed. Either stamp field changed means scan again and
// drop what the old file gave; both kept means leave it.
TEST(ScanFiles, ABundleChangedInSizeOrTimeAloneIsScannedAgainAndItsOldEntriesGo)
{
    const Home home("changed");
    VSTFactory::setFolderOverride({home.plugins});
    VSTFactory::setProbeProgram(home.probe);
    const std::string oneEntry = "E\t@PLUGINS@/E.so;E.so;Echo Mark II;Maker;;1163018074;EchM;0;0;2;2;\t3 2 2\nD\t\n";
    auto names = [](const VSTFactory& f) {
        std::vector<std::string> out;
        for (const auto& [key, entry] : f.cacheEntries())
            out.push_back(entry.name);
        return out;
    };
    const std::string bundle = home.plugins + "/E.so";
    struct Case {
        const char* what;
        std::string answer;  // E.so's text after the first scan
        time_t time;
        bool scannedAgain;
    };
    const Case cases[] = {
        {"nothing changed", vst2Answer, bundleTime, false},
        {"only the size changed", oneEntry, bundleTime, true},
        {"only the time changed", vst2Answer, bundleTime + 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.answer.size() == vst2Answer.size(), c.answer != vst2Answer) << "the size tells the texts apart";
        std::error_code ec;
        fs::remove_all(home.user, ec);
        fs::create_directories(home.user);
        home.bundle("E.so", vst2Answer);
        VSTFactory f;
        f.rescan();
        ASSERT_EQ(names(f), (std::vector<std::string>{"Echo", "Echo"}));

        writeAll(bundle, c.answer);
        const utimbuf times{c.time, c.time};
        ::utime(bundle.c_str(), &times);
        EXPECT_EQ(f.internalUpdate(), c.scannedAgain);
        const std::vector<std::string> expected =
            c.scannedAgain && c.answer != vst2Answer ? std::vector<std::string>{"Echo Mark II"}
                                                     : std::vector<std::string>{"Echo", "Echo"};
        EXPECT_EQ(names(f), expected);
        VSTFactory reopened;
        EXPECT_EQ(names(reopened), expected) << "the files hold the same";
        EXPECT_FALSE(reopened.internalUpdate()) << "the new stamp was kept";
    }
    VSTFactory::setFolderOverride({});
    VSTFactory::setProbeProgram({});
}

// One scanner's bundles G and H: G answers with the same entry before and
// after it changed, H first throws and then answers with an entry.
template <class Scanner, class Entries>
void expectChangedBundlesProbedAgain(const std::string& ext, const std::string& entryG, const std::string& entryH,
                                     const std::string& threw, Entries entries)
{
    SCOPED_TRACE(ext);
    const Home home("changed" + ext);
    const std::string g = home.plugins + "/G" + ext, h = home.plugins + "/H" + ext;
    home.bundle("G" + ext, "L\tI:first\n" + entryG + "D\t\n");
    home.bundle("H" + ext, threw);
    Scanner::setFolderOverride({home.plugins});
    Scanner::setProbeProgram(home.probe);
    {
        Scanner f;
        EXPECT_TRUE(f.internalUpdate());
        EXPECT_EQ(entries(f).count(g), 1u);
        EXPECT_EQ(f.blacklist().count(h), 1u);
        // Both of another size, under the same time.
        home.bundle("G" + ext, "L\tI:second\n" + entryG + "D\t\n");
        home.bundle("H" + ext, entryH + "D\t\n");
        EXPECT_TRUE(f.internalUpdate());
        EXPECT_EQ(entries(f).count(g), 1u);
        EXPECT_EQ(f.lastSummary().find("Duplicate"), std::string::npos) << f.lastSummary();
        EXPECT_EQ(f.blacklist().count(h), 0u);
        EXPECT_EQ(entries(f).count(h), 1u);
    }
    Scanner::setFolderOverride({});
    Scanner::setProbeProgram({});
}

// A bundle whose size changed under the same time is probed again, its old
// entries and its blacklisting dropped first: the same identifier comes
// back (not as a duplicate) and a bundle that threw gets another chance.
TEST(ScanFiles, AChangedBundleIsProbedAgainWithoutItsOldEntriesOrBlacklisting)
{
    expectChangedBundlesProbedAgain<VSTFactory>(
        ".so", "E\t@PLUGINS@/G.so;G;Gee;Maker;;1195724080;Gee0;0;0;0;0;\t1 2 2\n",
        "E\t@PLUGINS@/H.so;H;Aitch;Maker;;1195724081;Aitc;0;0;0;0;\t1 2 2\n", "X\tH threw\n",
        [](const VSTFactory& f) -> const auto& { return f.cacheEntries(); });
    expectChangedBundlesProbedAgain<VST3Factory>(
        ".vst3", "E\t;Gee;Maker;{00000000-0000-0000-0000-000000000006};0;0;0;0;0;\n",
        "E\t;Aitch;Maker;{00000000-0000-0000-0000-000000000007};0;0;0;0;0;\n", "X\tH threw\nD\t\n",
        [](const VST3Factory& f) -> const auto& { return f.entries(); });
}

// One scanner's plug-in folder scanned without its probe program, first
// missing and then not executable: the scan says so with the probe's path,
// in its summary and as an error line, and blacklists nothing. Once the
// probe is there, the same bundles are scanned (none was stamped as seen).
template <class Scanner, class Entries>
void expectAMissingProbeToldAndNothingBlacklisted(const std::string& ext, const std::string& kind,
                                                  const std::string& entryG, Entries entries)
{
    SCOPED_TRACE(ext);
    const Home home("noprobe" + ext);
    const std::string g = home.plugins + "/G" + ext;
    home.bundle("G" + ext, entryG + "D\t\n");
    home.bundle("H" + ext, "X\tH threw\nD\t\n");
    const std::string probe = home.root + "/bin/probe";
    Scanner::setFolderOverride({home.plugins});
    Scanner::setProbeProgram(probe);
    struct Case {
        const char* what;
        const char* told;
    };
    const Case cases[] = {{"missing", " is missing"}, {"not executable", " cannot be run"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "not executable") {
            fs::create_directories(home.root + "/bin");
            writeAll(probe, readAll(home.probe));
        }
        LogCapture log;
        Scanner f;
        f.internalUpdate();
        EXPECT_TRUE(f.blacklist().empty());
        EXPECT_TRUE(entries(f).empty());
        const std::string told = "The " + kind + " plug-ins were not scanned: the probe program " + probe + c.told;
        EXPECT_EQ(f.lastSummary().rfind(told, 0), 0u) << f.lastSummary();
        EXPECT_NE(f.lastSummary().find("2 plug-in(s) wait for the next scan"), std::string::npos) << f.lastSummary();
        EXPECT_TRUE(log.contains(told)) << "an error line names the probe";
    }
    Scanner::setProbeProgram(home.probe);
    {
        Scanner f;
        EXPECT_TRUE(f.blacklist().empty()) << "nothing was kept from the scans without a probe";
        EXPECT_TRUE(f.internalUpdate());
        EXPECT_EQ(entries(f).count(g), 1u);
        EXPECT_EQ(f.blacklist().size(), 1u) << "only H, for its own failure";
    }
    Scanner::setFolderOverride({});
    Scanner::setProbeProgram({});
}

TEST(ScanFiles, AMissingProbeIsToldWithItsPathAndBlacklistsNothing)
{
    expectAMissingProbeToldAndNothingBlacklisted<VSTFactory>(
        ".so", "VST", "E\t@PLUGINS@/G.so;G;Gee;Maker;;1195724080;Gee0;0;0;0;0;\t1 2 2\n",
        [](const VSTFactory& f) -> const auto& { return f.cacheEntries(); });
    expectAMissingProbeToldAndNothingBlacklisted<VST3Factory>(
        ".vst3", "VST3", "E\t;Gee;Maker;{00000000-0000-0000-0000-000000000006};0;0;0;0;0;\n",
        [](const VST3Factory& f) -> const auto& { return f.entries(); });
}

// Whatever a VST 3 probe reports as gone wrong blacklists its bundle with
// that reason: a crash or hang, a standard exception, any other exception.
TEST(ScanFiles, EveryKindOfVST3ProbeFailureBlacklistsWithItsReason)
{
    const Home home("vst3-failures");
    home.bundle("X.vst3", "X\tX threw\nD\t\n");
    home.bundle("O.vst3", "O\tO threw something else\nD\t\n");
    home.bundle("C.vst3", "E\t;Half;Maker;{00000000-0000-0000-0000-000000000008};0;0;0;0;0;\n");  // no end: taken down
    VST3Factory::setFolderOverride({home.plugins});
    VST3Factory::setProbeProgram(home.probe);
    VST3Factory f;
    EXPECT_TRUE(f.internalUpdate());
    ASSERT_EQ(f.blacklist().size(), 3u);
    EXPECT_EQ(f.blacklist().at(home.plugins + "/X.vst3"), "X threw");
    EXPECT_EQ(f.blacklist().at(home.plugins + "/O.vst3"), "O threw something else");
    EXPECT_EQ(f.blacklist().at(home.plugins + "/C.vst3").rfind("crashed while being scanned", 0), 0u)
        << f.blacklist().at(home.plugins + "/C.vst3");
    EXPECT_TRUE(f.entries().empty());
    VST3Factory::setFolderOverride({});
    VST3Factory::setProbeProgram({});
}

// Where the VST 2 scanner finds its bundles: a bundle reached again through
// a linked folder is probed once; its root is the longest plug-in folder
// that holds it, not one whose name merely begins its path; and two
// plug-ins of one vendor and name are told apart in the list.
TEST(ScanFiles, TheVST2ScanProbesEachBundleOnceFromItsOwnRootAndNamesTwinsApart)
{
    const Home home("vst2-folders");
    home.bundle("G.so", "E\t@PLUGINS@/G.so;G;Gee;Maker;;1195724080;Gee0;0;0;0;0;\t1 2 2\nD\t\n");
    home.bundle("G2.so", "E\t@PLUGINS@/G2.so;G2;Gee;Maker;;1195724082;Gee2;0;0;0;0;\t1 2 2\nD\t\n");
    fs::create_directories(home.plugins + "/lib");
    fs::create_directories(home.plugins + "/library");
    home.bundle("library/K.so", "E\t@PLUGINS@/K.so;K;Kay;Maker;@ROOT@;1262571824;Kay0;0;0;0;0;\t1 2 2\nD\t\n");
    const std::string linked = home.root + "/linked";
    fs::create_directory_symlink(home.plugins, linked);
    VSTFactory::setFolderOverride({home.plugins, home.plugins + "/lib", linked});
    VSTFactory::setProbeProgram(home.probe);
    VSTFactory f;
    EXPECT_TRUE(f.internalUpdate());
    EXPECT_EQ(f.lastSummary(), "3 VST plugin(s) found");
    EXPECT_EQ(f.cacheEntries().size(), 3u);
    for (const auto& [path, e] : f.cacheEntries())
        EXPECT_EQ(path.rfind(home.plugins + "/", 0), 0u) << path;
    const auto k = f.cacheEntries().find(home.plugins + "/library/K.so");
    ASSERT_NE(k, f.cacheEntries().end());
    EXPECT_EQ(k->second.subFolder, home.plugins);
    std::vector<ModletTypeInfo> types;
    f.getList(types);
    std::vector<std::string> names;
    for (const ModletTypeInfo& t : types)
        names.push_back(t.displayName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Gee", "Gee (G2)", "Kay"}));
    VSTFactory::setFolderOverride({});
    VSTFactory::setProbeProgram({});
}

// The first line of a bundle in a file list is the one kept.
TEST(ScanFiles, AFileListKeepsTheFirstLineOfEachBundle)
{
    const Home home("list");
    writeAll(home.user + "/list", "/p/a.so:3:100\n/p/a.so:4:200\n/p/b.so:5:300\n");
    FileList list;
    list.setFiles(home.user + "/list");
    EXPECT_TRUE(list.read());
    EXPECT_EQ(list.stamps(), (FileStamps{{"/p/a.so", {"3", "100"}}, {"/p/b.so", {"5", "300"}}}));
}
