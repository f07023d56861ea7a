// The record of group files: reading and writing "groupsfilelist.cache"
// (paths with commas and line breaks read back whole; older files read as
// before) and sorting found files into new, changed and vanished.
#include "factory/FactoryTestSupport.h"

#include "factory/groups/GroupFileList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace taviro::test {
namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(GroupFileList, EveryPathReadsBackWholeEvenWithCommasBackslashesAndLineBreaks)
{
    TempFolder folder;
    const std::string cache = folder.path + "/groupsfilelist.cache";
    const GroupFileList list{{"/g/plain.mgrp", {"10", "1700000000"}},
                             {"/g/with,comma.mgrp", {"11", "1700000001"}},
                             {"/g/back\\slash.mgrp", {"12", "1700000002"}},
                             {"/g/line\nbreak\r.mgrp", {"13", "1700000003"}}};
    ASSERT_TRUE(writeFileList(cache, list));
    EXPECT_EQ(readAll(cache), "/g/back\\\\slash.mgrp,12,1700000002\n"
                              "/g/line\\nbreak\\r.mgrp,13,1700000003\n"
                              "/g/plain.mgrp,10,1700000000\n"
                              "/g/with\\,comma.mgrp,11,1700000001\n");
    GroupFileList back;
    loadFileList(cache, back);
    EXPECT_EQ(back, list);

    // A record appended to the file reads back the same way.
    {
        std::ofstream out(cache, std::ios::app | std::ios::binary);
        appendFileRecord(out, "/g/late,one.mgrp", {"5", "6"});
    }
    back.clear();
    loadFileList(cache, back);
    EXPECT_EQ(back.at("/g/late,one.mgrp"), (FileStamp{"5", "6"}));
    EXPECT_FALSE(writeFileList(folder.path + "/missing/dir/cache", list));
}

TEST(GroupFileList, FilesWrittenBeforeEscapingReadAsTheyAlwaysDid)
{
    TempFolder folder;
    const std::string cache = folder.path + "/old.cache";
    writeAll(cache, "/g/a.mgrp,1,2\r\n"
                    "/g/b.mgrp,3,4\r"
                    "/g/c\\x.mgrp,5,6,extra\n"
                    "too,short\n"
                    "\n"
                    "/g/a.mgrp,9,9\n"
                    "/g/d.mgrp,7,8");
    GroupFileList list;
    list.emplace("/g/kept.mgrp", FileStamp{"0", "0"});
    loadFileList(cache, list);
    EXPECT_EQ(list, (GroupFileList{{"/g/a.mgrp", {"1", "2"}},
                                   {"/g/b.mgrp", {"3", "4"}},
                                   {"/g/c\\x.mgrp", {"5", "6"}},
                                   {"/g/d.mgrp", {"7", "8"}},
                                   {"/g/kept.mgrp", {"0", "0"}}}));
    loadFileList(folder.path + "/absent.cache", list);
    EXPECT_EQ(list.size(), 5u);
}

TEST(GroupFileList, FoundFilesSortIntoNewChangedAndVanished)
{
    TempFolder folder;
    auto file = [&](const std::string& name, const std::string& text) {
        const std::string p = folder.path + "/" + name;
        writeAll(p, text);
        return p;
    };
    const std::string fresh = file("new.mgrp", "n");
    const std::string same = file("same.mgrp", "same");
    const std::string grown = file("grown.mgrp", "longer now");
    const std::string older = file("older.mgrp", "x");
    const std::string gone = folder.path + "/gone.mgrp";
    const std::string unreadable = folder.path + "/unreadable.mgrp";

    ASSERT_FALSE(fileStamp(gone));
    const FileStamp sameStamp = *fileStamp(same);
    EXPECT_EQ(sameStamp.size, "4");
    FileStamp olderStamp = *fileStamp(older);
    olderStamp.modificationTime = std::to_string(std::stoll(olderStamp.modificationTime) + 100);

    const GroupFileList records{{same, sameStamp},
                                {grown, {"1", fileStamp(grown)->modificationTime}},
                                {older, olderStamp},
                                {gone, {"1", "1"}},
                                {unreadable, {"1", "1"}}};
    std::set<std::string> toLoad, toRemove;
    classifyFiles(records, {fresh, same, grown, older, unreadable}, toLoad, toRemove);
    EXPECT_EQ(toLoad, (std::set<std::string>{fresh, grown, older}));
    EXPECT_EQ(toRemove, (std::set<std::string>{grown, older, gone}));
}

}  // namespace
}  // namespace taviro::test
