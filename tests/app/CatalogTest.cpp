// The catalog format read and written, entries built from group files, and
// the comparison with installed groups.
#include "AppTestSupport.h"
#include "FakeToolkit.h"
#include "app/Catalog.h"
#include "settings/ConfigStore.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <filesystem>
#include <sys/stat.h>

namespace taviro {
namespace {

// Exercises the catalog code on small XML texts, temporary files and hand-made entries, from
// parsing and saving through comparison to the version message. The parsing tests pass in a vector
// that the serializer appends to, then check its size before indexing into it. Tests that touch
// shared state, such as the app toolkit or the config backend, reset it before they end. Entries
// made by this helper carry a type and a version, and their other fields keep the defaults of
// CatalogEntry.
CatalogEntry entry(const std::string& type, uint32_t major, uint32_t minor)
{
    CatalogEntry e;
    e.type = type;
    e.versionMajor = major;
    e.versionMinor = minor;
    return e;
}

struct VersionCase {
    const char* text;
    uint32_t major, minor;
};

class VersionParseTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionParseTest, ReadsTwoNumbersAroundTheFirstDot)
{
    const VersionCase& c = GetParam();
    std::vector<CatalogEntry> entries;
    // The case text is pasted in as the attribute list, so the empty text gives an entry with no
    // version attribute at all, which is a different input from an empty version.
    CatalogSerializer::parse(std::string("<Catalog><CatalogEntry ") + c.text + "/></Catalog>", entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].versionMajor, c.major) << c.text;
    EXPECT_EQ(entries[0].versionMinor, c.minor) << c.text;
}

// A version without a dot falls back to 1.0 as a whole: "3" gives 1.0, not 3.0. In "2.5.1" the
// minor number ends at the second dot. The last case is the largest uint32_t, which a signed
// 32-bit conversion could not hold.
INSTANTIATE_TEST_SUITE_P(Cases, VersionParseTest,
                         ::testing::Values(VersionCase{"version=\"2.5\"", 2, 5}, VersionCase{"version=\"3\"", 1, 0},
                                           VersionCase{"version=\"\"", 1, 0}, VersionCase{"", 1, 0},
                                           VersionCase{"version=\"2.5.1\"", 2, 5},
                                           VersionCase{"version=\"4294967295.7\"", 4294967295u, 7}));

TEST(CatalogTest, SavedCatalogsReadBackByteForByteAndXmllintAcceptsThem)
{
    test::TempHome home;
    CatalogEntry e = entry("com.taviro.groups.Echo & <Co>", 4294967295u, 12);
    e.name = "Say \"hi\"";
    e.description = "a < b & c > d \"q\"";
    // These are single ISO-8859-1 bytes and do not form valid UTF-8, so xmllint accepts the file
    // only because the XML declaration names that encoding.
    e.author = "\xe9l\xe8ve";
    e.url = "/groups/echo.mgrp";
    const std::string path = home.root + "/groups.cache";
    ASSERT_TRUE(CatalogSerializer::save({e, entry("plain", 1, 0)}, path));
    const std::string text = test::readText(path);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Catalog ", 0), 0u);
    EXPECT_NE(text.find("version=\"4294967295.12\" modletVersion=\"0.9\""), std::string::npos);
    // The status is also nonzero when the shell cannot find xmllint, so the tool must be installed
    // for this test to pass.
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()), 0);

    // The vector starts with one entry to show that load appends: the saved entries land at
    // indexes 1 and 2.
    std::vector<CatalogEntry> back{entry("already there", 1, 0)};
    CatalogSerializer::load(path, back, false);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].type, e.type);
    EXPECT_EQ(back[1].name, e.name);
    EXPECT_EQ(back[1].description, e.description);
    EXPECT_EQ(back[1].author, e.author);
    EXPECT_EQ(back[1].versionMajor, 4294967295u);
    EXPECT_EQ(back[1].modletVersionMinor, 9u);
}

// A save over a file that already holds the text leaves that file in place;
// any other file at the path is replaced by exactly the text.
TEST(CatalogTest, SaveReplacesTheFileUnlessItHoldsTheTextAlready)
{
    test::TempHome home;
    const std::string path = home.root + "/groups.cache";
    const std::vector<CatalogEntry> entries{entry("com.taviro.groups.Echo", 2, 1)};
    const std::string text = CatalogSerializer::format(entries);
    std::string sameSize = text;
    // Flipping one bit keeps the length, so a save that compared only file sizes would wrongly
    // keep this file.
    sameSize[sameSize.size() / 2] ^= 1;
    struct Case {
        const char* what;
        std::string before;
        bool kept;
    };
    const Case cases[] = {
        {"the same text", text, true},
        {"one byte changed", sameSize, false},
        {"the text and more", text + "\n", false},
        {"a prefix of the text", text.substr(0, text.size() - 1), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        test::writeText(path, c.before);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_TRUE(CatalogSerializer::save(entries, path)) << c.what;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(test::readText(path), text) << c.what;
        // The inode number tells whether the same file is still there. Rewriting the old file in
        // place would keep the number and fail the cases that expect a replacement.
        EXPECT_EQ(before.st_ino == after.st_ino, c.kept) << c.what;
    }
    std::filesystem::remove(path);
    ASSERT_TRUE(CatalogSerializer::save(entries, path));
    EXPECT_EQ(test::readText(path), text);
}

// The root element's name is not checked, but an entry one level deeper, like "deep", is not
// collected. The description is the value of the first child node: for an element that is its tag
// name, hence "Inner", and the text after it is ignored. Truncated XML, empty text and a missing
// local file add nothing and do not throw.
TEST(CatalogTest, OnlyDirectChildEntriesCountAndTheirFirstChildIsTheDescription)
{
    std::vector<CatalogEntry> entries;
    CatalogSerializer::parse("<Other><CatalogEntry type=\"a\"/><CatalogEntry type=\"b\"><Inner/>text</CatalogEntry>"
                             "<Nest><CatalogEntry type=\"deep\"/></Nest></Other>",
                             entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].description, "");
    EXPECT_EQ(entries[1].description, "Inner");
    entries.clear();
    CatalogSerializer::parse("<Catalog><CatalogEntry", entries);
    CatalogSerializer::parse("", entries);
    CatalogSerializer::load("/no/such/catalog.xml", entries, false);
    EXPECT_TRUE(entries.empty());
}

// For "a", 1.10 beats 1.2 because 10 > 2 as numbers, though it sorts lower as text. For "b",
// remote 1.9 loses to local 2.0 because the major number decides first. The unknown "c" is listed
// twice remotely and is reported twice, so duplicates are not merged.
TEST(CatalogTest, ComparisonIsNumericByMajorThenMinor)
{
    const std::vector<CatalogEntry> local{entry("a", 1, 2), entry("b", 2, 0)};
    const std::vector<CatalogEntry> remote{entry("a", 1, 10), entry("b", 1, 9), entry("c", 1, 0), entry("c", 1, 0)};
    std::vector<CatalogEntry> upgradable, fresh;
    CatalogSerializer::compare(local, remote, upgradable, fresh);
    ASSERT_EQ(upgradable.size(), 1u);
    EXPECT_EQ(upgradable[0].type, "a");
    EXPECT_EQ(fresh.size(), 2u);
}

struct Scan : public CatalogScanListener {
    void scanStarted(const std::string&, size_t count) override { files = count; }
    void scanProgress(size_t, const std::string& message) override { messages.push_back(message); }
    void scanFinished() override { finished = true; }
    size_t files = 0;
    std::vector<std::string> messages;
    bool finished = false;
};

TEST(CatalogTest, GroupFilesGiveEntriesWithDefaultsFromTheirNames)
{
    test::TempHome home;
    test::FakeToolkit toolkit;
    setAppToolkit(&toolkit);
    const std::string echo = home.root + "/Echo.mgrp";
    const std::string named = home.root + "/named.mgrp";
    test::writeText(echo, "<?xml version=\"1.0\"?><BoardLayout><ModletGroup author=\"Me\"/></BoardLayout>");
    test::writeText(named, "<BoardLayout><ModletGroup displayName=\"Nice\" type=\"t.x\" version=\"2.3\"/></BoardLayout>");
    test::writeText(home.root + "/junk.mgrp", "not xml");
    // The set iterates in path order, and "Echo" sorts before "named" because upper case precedes
    // lower case in ASCII; the indexes below rely on this. The junk file gives no entry but still
    // counts among the three files announced to the listener.
    const std::set<std::string> files{echo, home.root + "/junk.mgrp", named};
    Scan scan;
    std::vector<CatalogEntry> entries = CatalogSerializer::buildFromFiles(files, true, true, &scan);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Echo");
    EXPECT_EQ(entries[0].type, "com.taviro.groups.Echo");
    EXPECT_EQ(entries[0].author, "Me");
    EXPECT_EQ(entries[0].url, echo);
    EXPECT_EQ(entries[1].name, "Nice");
    EXPECT_EQ(entries[1].versionMinor, 3u);
    EXPECT_EQ(scan.files, 3u);
    EXPECT_TRUE(scan.finished);
    ASSERT_EQ(toolkit.messages.size(), 1u);
    EXPECT_EQ(toolkit.messages[0].first, "Taviro Modlet Plugin|2 groups found");

    toolkit.messages.clear();
    // With the second argument false the same scan shows no message box.
    CatalogSerializer::buildFromFiles(files, false, true, &scan);
    EXPECT_TRUE(toolkit.messages.empty());
    setAppToolkit(nullptr);
}

TEST(CatalogTest, TheCatalogAddressAndItsBase)
{
    setConfigBackend(nullptr);
    EXPECT_EQ(catalogURL(), "https://www.taviro.com/catalog/0.9766/catalog.xml");
    writeConfigString("Catalog.URL", "https://example.test/shared/catalog.xml");
    EXPECT_EQ(catalogURL(), "https://example.test/shared/catalog.xml");
    EXPECT_EQ(catalogBaseURL(catalogURL()), "https://example.test/shared/");
    // The base runs through the last slash; an address without one is kept whole and gets a slash
    // appended.
    EXPECT_EQ(catalogBaseURL("nodash"), "nodash/");
    setConfigBackend(nullptr);
}

struct MessageCase {
    const char* response;
    const char* expected;
};

class VersionMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(VersionMessageTest, ComparesTheServersVersionWithOurs)
{
    EXPECT_EQ(versionCheckMessage(GetParam().response), GetParam().expected);
}

// The numbers around the dot are compared as integers, so "0.98" is older than "0.9766" because 98
// < 9766. A trailing newline does not affect the comparison but is repeated in the message for a
// newer version. A response without a dot gives an empty message.
INSTANTIATE_TEST_SUITE_P(
    Responses, VersionMessageTest,
    ::testing::Values(MessageCase{"0.9766", "Version Check\nThis is the latest version"},
                      MessageCase{"0.9766\n", "Version Check\nThis is the latest version"},
                      MessageCase{"0.9767", "Version Check\nNew version available : 0.9767"},
                      MessageCase{"1.0\n", "Version Check\nNew version available : 1.0\n"},
                      MessageCase{"0.9765", "Version Check\nThis is an unreleased version!"},
                      MessageCase{"0.98", "Version Check\nThis is an unreleased version!"},
                      MessageCase{"nodot", ""}, MessageCase{"", ""}));

}  // namespace
}  // namespace taviro
