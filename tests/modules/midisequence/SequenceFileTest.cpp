#include "modules/midifilter/MIDITestSupport.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "base/PathCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace taviro;
using namespace taviro::test;
namespace fs = std::filesystem;

namespace {

struct Files {
    Files()
    {
        char name[] = "/tmp/modlet-mmsd-XXXXXX";
        const char* made = ::mkdtemp(name);
        folder = made ? made : "";
        // Sequence files are named from outside input: only the allowed folders are open.
        setAllowedFolders(PathScope::userFolders, {folder});
    }
    ~Files()
    {
        setAllowedFolders(PathScope::userFolders, {});
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string path(const std::string& name) const { return folder + "/" + name; }
    std::vector<char> read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write(const std::string& name, const std::vector<char>& bytes) const
    {
        std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string folder;
};

std::vector<std::string> messages(TestContext& context)
{
    std::vector<std::string> texts;
    for (const ModletEventChunk& e : context.events())
        if (e.id == ModletEvent::showError)
            texts.emplace_back(e.payload.text);
    context.clearEvents();
    return texts;
}

void putLittleEndian(std::vector<char>& bytes, size_t at, uint32_t v)
{
    for (int b = 0; b < 4; ++b)
        bytes[at + static_cast<size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
}

}  // namespace

TEST(SequenceFile, SavesAndLoadsTheCellsAndTheChannelAssignment)
{
    Files files;
    TestContext context(44100, 64);
    MIDIStepSequencer a;
    a.init(&context, context.getDSPInfo());
    a.setCell(0, 0, 60, 100);
    a.setCell(63, 31, 127, -1);
    a.setCell(7, 3, 0, 5);
    a.setSequenceOfChannel(2, 7);
    ASSERT_TRUE(a.saveSequenceFile(files.path("a.mmsd")));
    const std::vector<char> bytes = files.read("a.mmsd");
    ASSERT_EQ(bytes.size(), 262208u);
    EXPECT_EQ(bytes[60], 100);
    EXPECT_EQ(bytes[63 * 32 * 128 + 31 * 128 + 127], -1);
    EXPECT_EQ(bytes[262144 + 8], 7);  // channel 3, little-endian

    MIDIStepSequencer b;
    b.init(&context, context.getDSPInfo());
    b.setCell(1, 1, 1, 9);  // replaced by the file's empty cell
    ASSERT_TRUE(b.loadSequenceFile(files.path("a.mmsd")));
    EXPECT_EQ(b.cell(0, 0, 60), 100);
    EXPECT_EQ(b.cell(63, 31, 127), -1);
    EXPECT_EQ(b.cell(7, 3, 0), 5);
    EXPECT_EQ(b.cell(1, 1, 1), 0);
    EXPECT_EQ(b.sequenceOfChannel(2), 7);
    EXPECT_TRUE(b.isNoteUsed(7, 0));
    EXPECT_FALSE(b.isNoteUsed(1, 1));
    EXPECT_TRUE(messages(context).empty());
}

TEST(SequenceFile, RepairsABigEndianAssignmentAndRefusesDamagedFiles)
{
    Files files;
    TestContext context(44100, 64);
    MIDIStepSequencer s;
    s.init(&context, context.getDSPInfo());

    std::vector<char> good(262208, 0);
    good[3 * 128 + 64] = 80;
    for (uint32_t c = 0; c < 16; ++c)
        putLittleEndian(good, 262144 + 4 * c, c);
    // A file written big-endian: 5 stored as 0, 0, 0, 5, and so on.
    std::vector<char> bigEndian = good;
    putLittleEndian(bigEndian, 262144, 0x05000000u);
    for (uint32_t c = 1; c < 16; ++c)
        putLittleEndian(bigEndian, 262144 + 4 * c, c << 24);
    files.write("big.mmsd", bigEndian);
    ASSERT_TRUE(s.loadSequenceFile(files.path("big.mmsd")));
    EXPECT_EQ(s.sequenceOfChannel(0), 5);
    EXPECT_EQ(s.sequenceOfChannel(1), 1);
    EXPECT_EQ(s.cell(0, 3, 64), 80);

    // Refused, with a message; the sequences stay as they were.
    s.setCell(2, 2, 2, 33);
    std::vector<char> outOfRange = good;
    putLittleEndian(outOfRange, 262144 + 4, 64);  // the silent sequence is no channel's choice
    std::vector<char> huge = good;
    putLittleEndian(huge, 262144 + 8, 0x7FFFFFFFu);
    struct Case {
        const char* name;
        std::vector<char> bytes;
    } cases[] = {{"short.mmsd", std::vector<char>(good.begin(), good.end() - 1)},
                 {"long.mmsd", [&] {
                      auto v = good;
                      v.push_back(0);
                      return v;
                  }()},
                 {"empty.mmsd", {}},
                 {"range.mmsd", outOfRange},
                 {"huge.mmsd", huge}};
    for (const Case& c : cases) {
        files.write(c.name, c.bytes);
        EXPECT_FALSE(s.loadSequenceFile(files.path(c.name))) << c.name;
        EXPECT_EQ(s.cell(2, 2, 2), 33) << c.name;
        EXPECT_EQ(s.sequenceOfChannel(0), 5) << c.name;
        const auto texts = messages(context);
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_NE(texts[0].find("Midi Sequencer loading error"), std::string::npos) << texts[0];
    }
    EXPECT_FALSE(s.loadSequenceFile(files.path("missing.mmsd")));
    const auto texts = messages(context);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Midi Sequencer loading error : Unable to load " + files.path("missing.mmsd"));
    EXPECT_FALSE(s.saveSequenceFile(files.path("no/such/folder/x.mmsd")));
    EXPECT_EQ(messages(context).size(), 1u);
}

TEST(SequenceFile, NamesOutsideTheAllowedFoldersAreRefusedAndNothingIsTouched)
{
    Files files;
    TestContext context(44100, 64);
    MIDIStepSequencer s;
    s.init(&context, context.getDSPInfo());
    s.setCell(1, 2, 60, 90);
    ASSERT_TRUE(s.saveSequenceFile(files.path("good.mmsd")));
    Files elsewhere;
    // The second fixture moved the allowed folder: the first one is now outside.
    setAllowedFolders(PathScope::userFolders, {elsewhere.folder});
    const std::string hostile[] = {files.path("good.mmsd"), elsewhere.folder + "/../" +
                                   fs::path(files.folder).filename().string() + "/good.mmsd",
                                   "relative.mmsd", ""};
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        s.setCell(1, 2, 60, 0);
        EXPECT_FALSE(s.loadSequenceFile(name));
        EXPECT_EQ(s.cell(1, 2, 60), 0);
        EXPECT_EQ(messages(context).size(), 1u);
        EXPECT_FALSE(s.saveSequenceFile(name + ".new"));
        EXPECT_EQ(messages(context).size(), 1u);
    }
    EXPECT_FALSE(fs::exists(files.path("good.mmsd.new")));
}
