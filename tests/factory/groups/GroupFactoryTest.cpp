// Saved group presets: the folders searched, the two caches across starts
// (only new or changed files are read; nothing is listed twice, commas in
// paths included), the type items, creating a preset's group, and adding
// and forgetting single files.
#include "factory/FactoryTestSupport.h"

#include "app/AppToolkit.h"
#include "app/Catalog.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "factory/groups/GroupFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace taviro::test {
namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t lineCount(const std::string& path)
{
    const std::string text = readAll(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A group preset file: a layout whose first group describes the preset.
// `attributes` are written on that group as they are; `inside` is its body.
void writeGroupFile(const std::string& path, const std::string& attributes, const std::string& inside = "")
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout>\n"
                                          << "<ModletGroup id=\"PresetRoot\" " << attributes << ">\n"
                                          << inside << "</ModletGroup>\n</BoardLayout>\n";
}

class RecordingContext : public TestContext {
public:
    void setOffline(bool on) override { offlineCalls.push_back(on); }
    std::vector<bool> offlineCalls;
};

struct RegistryListener : FactoryListener {
    void typesAdded(const std::vector<ModletTypeInfo>& types) override
    {
        for (const ModletTypeInfo& t : types)
            calls.push_back("added " + t.typeId);
    }
    void typesRemoved(const std::vector<ModletTypeInfo>& types) override
    {
        for (const ModletTypeInfo& t : types)
            calls.push_back("removed " + t.typeId);
    }
    std::vector<std::string> calls;
};

// Records the texts of the message boxes shown.
struct MessageToolkit : AppToolkit {
    MessageToolkit() { setAppToolkit(this); }
    ~MessageToolkit() override { setAppToolkit(nullptr); }
    void showMessage(const std::string&, const std::string& text, int) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

class GroupFactoryTest : public ::testing::Test {
protected:
    // A new start of the registry, which makes the group preset factory.
    GroupFactory* start()
    {
        FreshRegistry::reset();
        installGroupFactory();
        registry = Factory::getInstance();
        return GroupFactory::peekInstance();
    }
    std::string userGroups() const { return fresh.folders.userProduct() + "/groups"; }
    std::string localGroups() const { return fresh.folders.localProduct() + "/groups"; }
    std::string groupsCache() const { return fresh.folders.userProduct() + "/groups.cache"; }
    std::string fileListCache() const { return fresh.folders.userProduct() + "/groupsfilelist.cache"; }

    static std::vector<std::string> typeIds(GroupFactory* f)
    {
        std::vector<ModletTypeInfo> list;
        f->getList(list);
        std::vector<std::string> out;
        for (const ModletTypeInfo& t : list)
            out.push_back(t.typeId);
        return out;
    }
    static std::vector<std::string> entryNames(GroupFactory* f)
    {
        std::vector<std::string> out;
        for (const CatalogEntry& e : f->getEntries())
            out.push_back(e.name);
        return out;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const ModletEventChunk& e : context.events())
            if (e.id == ModletEvent::displayNameChanged)
                out.push_back(e.payload.text);
        return out;
    }

    FreshRegistry fresh;
    MessageToolkit toolkit;
    TempFolder base;
    Factory* registry = nullptr;
    RecordingContext context;
};

TEST_F(GroupFactoryTest, EveryGroupFileOfTheThreeFoldersBecomesAKindOneTypeOfTheRegistry)
{
    BaseDirSetting setting(base.path);
    writeGroupFile(base.path + "/groups/deep/er/Base.mgrp",
                   "displayName=\"Base\" type=\"com.example.Base\" displayPath=\"Sub\\tMine\\tBase\"");
    writeGroupFile(userGroups() + "/Untyped.mgrp", "displayName=\"\"");
    writeGroupFile(localGroups() + "/Local.mgrp", "displayName=\"Local One\" type=\"com.example.Local\"");
    writeGroupFile(userGroups() + "/Wrong.MGRP", "displayName=\"Wrong\"");
    std::ofstream(userGroups() + "/Broken.mgrp") << "<BoardLayout><ModletGroup";
    std::ofstream(userGroups() + "/NoGroup.mgrp") << "<BoardLayout><Other/></BoardLayout>";

    GroupFactory* groups = start();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->getScanFolders(), (std::vector<std::string>{base.path + "/groups", userGroups(), localGroups()}));
    EXPECT_EQ(groups->getGroupsCachePath(), groupsCache());
    EXPECT_EQ(groups->getFileListCachePath(), fileListCache());

    LogCapture log;
    std::vector<ModletTypeInfo> list;
    groups->getList(list);
    EXPECT_EQ(log.count("GroupFactory size: 3"), 1u);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].typeId, "com.example.Base");
    EXPECT_EQ(list[0].categoryPath, "Sub\tMine\tBase");
    EXPECT_EQ(list[1].typeId, "com.example.Local");
    EXPECT_EQ(list[1].categoryPath, "Groups\tLocal One");
    EXPECT_EQ(list[1].displayName, "Local One");
    EXPECT_EQ(list[2].typeId, "com.taviro.groups.Untyped");
    EXPECT_EQ(list[2].displayName, "Untyped");
    for (const ModletTypeInfo& t : list) {
        EXPECT_EQ(t.kind, 1);
        EXPECT_EQ(t.extra, "");
        EXPECT_TRUE(registry->hasType(t.typeId)) << t.typeId;
    }
    // A first start reads every file and announces the count.
    EXPECT_EQ(toolkit.messages, (std::vector<std::string>{"3 groups found"}));
    // The file list holds every group file found, the one without a group
    // included; "groups.cache" is written when the factory goes away.
    EXPECT_EQ(lineCount(fileListCache()), 5u);
    EXPECT_FALSE(fs::exists(groupsCache()));
    FreshRegistry::reset();
    std::vector<CatalogEntry> cached;
    CatalogSerializer::load(groupsCache(), cached, false);
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_TRUE(std::any_of(cached.begin(), cached.end(), [&](const CatalogEntry& e) {
        return e.url == base.path + "/groups/deep/er/Base.mgrp" && e.type == "com.example.Base";
    }));
}

TEST_F(GroupFactoryTest, WithoutABaseFolderTheUsersProductFolderIsSearchedNeverTheDiskRoot)
{
    writeGroupFile(userGroups() + "/Mine.mgrp", "displayName=\"Mine\"");
    GroupFactory* groups = start();
    EXPECT_EQ(groups->getScanFolders(), (std::vector<std::string>{userGroups(), localGroups()}));
    EXPECT_EQ(typeIds(groups), (std::vector<std::string>{"com.taviro.groups.Mine"}));

    // A base folder without a "groups" folder adds nothing.
    BaseDirSetting setting(base.path);
    groups = start();
    EXPECT_EQ(groups->getScanFolders(), (std::vector<std::string>{userGroups(), localGroups()}));
}

TEST_F(GroupFactoryTest, WithoutAUsersProductFolderNoCacheIsKept)
{
    setSystemFolderOverride(FolderKind::applicationSupport, FolderDomain::user, "");
    writeGroupFile(localGroups() + "/Local.mgrp", "displayName=\"Local\"");
    LogCapture log;
    GroupFactory* groups = start();
    EXPECT_EQ(groups->getScanFolders(), (std::vector<std::string>{localGroups()}));
    EXPECT_EQ(groups->getGroupsCachePath(), "");
    EXPECT_EQ(groups->getFileListCachePath(), "");
    const std::vector<std::string> infos = logTexts(log, 'I');
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Groups caches location fallback"), 1);
    const std::vector<std::string> errors = logTexts(log, 'E');
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Groups caches location fallback"), 1);
    EXPECT_EQ(typeIds(groups), (std::vector<std::string>{"com.taviro.groups.Local"}));
    FreshRegistry::reset();
    EXPECT_FALSE(fs::exists(groupsCache()));
    EXPECT_FALSE(fs::exists(fileListCache()));
}

TEST_F(GroupFactoryTest, LaterStartsReadOnlyNewAndChangedFilesAndDropVanishedOnes)
{
    writeGroupFile(userGroups() + "/Kept.mgrp", "displayName=\"Kept\"");
    writeGroupFile(userGroups() + "/Changed.mgrp", "displayName=\"Changed\"");
    writeGroupFile(userGroups() + "/Gone.mgrp", "displayName=\"Gone\"");
    start();
    FreshRegistry::reset();

    // What the cache says of an unchanged file is believed without reading it.
    std::string cache = readAll(groupsCache());
    const size_t at = cache.find("name=\"Kept\"");
    ASSERT_NE(at, std::string::npos);
    cache.replace(at, 11, "name=\"Kept (cached)\"");
    std::ofstream(groupsCache(), std::ios::binary | std::ios::trunc) << cache;
    writeGroupFile(userGroups() + "/Changed.mgrp", "displayName=\"Changed again, and longer\"");
    fs::remove(userGroups() + "/Gone.mgrp");
    writeGroupFile(userGroups() + "/New.mgrp", "displayName=\"New\"");

    toolkit.messages.clear();
    GroupFactory* groups = start();
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Kept (cached)", "Changed again, and longer", "New"}));
    EXPECT_TRUE(toolkit.messages.empty()) << "no full scan when both caches exist";
    EXPECT_EQ(groups->getFileList().size(), 3u);
    EXPECT_EQ(groups->getFileList().count(userGroups() + "/Gone.mgrp"), 0u);
    // The change was written at once.
    std::vector<CatalogEntry> cached;
    CatalogSerializer::load(groupsCache(), cached, false);
    EXPECT_EQ(cached.size(), 3u);

    // The rescan command reads everything again, in path order, and leaves
    // "groups.cache" for the next change.
    const std::string before = readAll(groupsCache());
    registry->scanGroups();
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Changed again, and longer", "Kept", "New"}));
    EXPECT_EQ(toolkit.messages, (std::vector<std::string>{"3 groups found"}));
    EXPECT_EQ(readAll(groupsCache()), before);
}

TEST_F(GroupFactoryTest, RepeatedStartsNeverListAFileTwiceCommasInPathsIncluded)
{
    const std::string comma = userGroups() + "/Bass, Drums.mgrp";
    writeGroupFile(comma, "displayName=\"Rhythm\" type=\"com.example.Rhythm\"");
    writeGroupFile(userGroups() + "/Plain.mgrp", "displayName=\"Plain\"");
    for (int i = 0; i < 3; ++i) {
        GroupFactory* groups = start();
        EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Rhythm", "Plain"})) << "start " << i;
        EXPECT_EQ(groups->getFileList().count(comma), 1u);
    }
    FreshRegistry::reset();
    EXPECT_EQ(lineCount(fileListCache()), 2u);
    std::vector<CatalogEntry> cached;
    CatalogSerializer::load(groupsCache(), cached, false);
    EXPECT_EQ(cached.size(), 2u);

    // Caches written before commas were escaped (the record's path cut at
    // its first comma, the cache listing the group) heal at the next start.
    std::ofstream(fileListCache(), std::ios::binary | std::ios::trunc)
        << userGroups() << "/Bass, Drums.mgrp,100,1\n" << userGroups() << "/Plain.mgrp,1,1\n";
    for (int i = 0; i < 2; ++i) {
        GroupFactory* groups = start();
        std::vector<std::string> names = entryNames(groups);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Plain", "Rhythm"})) << "start " << i;
        EXPECT_EQ(groups->getFileList().count(comma), 1u);
    }
    FreshRegistry::reset();
    EXPECT_EQ(lineCount(fileListCache()), 2u);
}

TEST_F(GroupFactoryTest, TypeItemsOfEntriesFollowTheirFallbacksAndTheLaterFileWins)
{
    writeGroupFile(userGroups() + "/a/One.mgrp", "displayName=\"Twin\" type=\"com.example.Twin\"");
    writeGroupFile(userGroups() + "/b/Two.mgrp", "displayName=\"Twin\" type=\"com.example.Twin\"");
    GroupFactory* groups = start();
    std::vector<ModletTypeInfo> list;
    groups->getList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(groups->getEntries().size(), 2u);

    CatalogEntry untyped;
    untyped.name = "Nameless";
    const ModletTypeInfo item = GroupFactory::typeOf(untyped);
    EXPECT_EQ(item.typeId, "group.unknown.Nameless");
    EXPECT_EQ(item.categoryPath, "Groups\tNameless");
    EXPECT_EQ(item.kind, 1);
    untyped.displayPath = "A\\tB\\\\tC";
    EXPECT_EQ(GroupFactory::typeOf(untyped).categoryPath, "A\tB\\\tC");

    // The later file is the one created: the earlier one's file is not needed.
    fs::remove(userGroups() + "/a/One.mgrp");
    std::unique_ptr<Modlet> made(groups->create(&context, "com.example.Twin"));
    EXPECT_NE(made, nullptr);
}

TEST_F(GroupFactoryTest, CreatingAPresetLoadsItsGroupNamedByCountWithThePresetsType)
{
    const std::string path = userGroups() + "/Strip.mgrp";
    writeGroupFile(path, "displayName=\"Strip\" type=\"com.example.Strip\"",
                   "<Modlet id=\"StripShown\" type=\"com.example.NotAModule\">"
                   "<GUI hidden=\"false\"><Geometry x=\"1\" y=\"2\" w=\"30\" h=\"40\"/></GUI></Modlet>\n"
                   "<Modlet id=\"StripHidden\" type=\"com.example.NotAModule\">"
                   "<GUI hidden=\"true\"><Geometry x=\"1\" y=\"2\" w=\"30\" h=\"40\"/></GUI></Modlet>\n");
    {
        // A preset saved from an offline layout.
        std::string text = readAll(path);
        text.replace(text.find("<BoardLayout>"), 13, "<BoardLayout offline=\"true\">");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    GroupFactory* groups = start();
    context.clearEvents();
    std::unique_ptr<Modlet> first(groups->create(&context, "com.example.Strip"));
    std::unique_ptr<Modlet> second(groups->create(&context, "com.example.Strip"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto* group = dynamic_cast<ModletGroup*>(first.get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getTypeId(), "com.example.Strip");
    EXPECT_EQ(names(), (std::vector<std::string>{"Strip_0", "Strip_1"}));
    EXPECT_TRUE(context.offlineCalls.empty()) << "a preset does not switch the instance's rendering";

    // The module saved with its window shown has it opened again.
    ASSERT_EQ(group->getChildren().size(), 2u);
    bool shown = false, hidden = true;
    for (auto& [name, child] : group->getChildren()) {
        Parameter* open = child->getParameter(ModletParameterId::openUI);
        ASSERT_NE(open, nullptr);
        open->getValue(name.rfind("StripShown", 0) == 0 ? shown : hidden);
    }
    EXPECT_TRUE(shown);
    EXPECT_FALSE(hidden);

    // Unknown types and vanished files give nothing but still count.
    EXPECT_EQ(groups->create(&context, "com.example.Nothing"), nullptr);
    EXPECT_EQ(groups->instanceCount("com.example.Nothing"), 1);
    fs::remove(path);
    EXPECT_EQ(groups->create(&context, "com.example.Strip"), nullptr);
    EXPECT_EQ(groups->instanceCount("com.example.Strip"), 3);

    // Through the registry the preset is a module like any other.
    writeGroupFile(path, "displayName=\"Strip\" type=\"com.example.Strip\"");
    context.clearEvents();
    std::unique_ptr<Modlet> viaRegistry(registry->newInstance(&context, "com.example.Strip"));
    ASSERT_NE(dynamic_cast<ModletGroup*>(viaRegistry.get()), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Strip_3"}));
}

TEST_F(GroupFactoryTest, AddingAFileReplacesItsTypesEntryAndTellsTheRegistry)
{
    writeGroupFile(userGroups() + "/Old.mgrp", "displayName=\"Old\" type=\"com.example.Same\"");
    writeGroupFile(userGroups() + "/Other.mgrp", "displayName=\"Other\"");
    GroupFactory* groups = start();
    RegistryListener listener;
    registry->addListener(&listener);

    const std::string saved = userGroups() + "/Saved.mgrp";
    writeGroupFile(saved, "displayName=\"New\" type=\"com.example.Same\" author=\"me\" version=\"2.5\"");
    CatalogEntry out;
    groups->addGroupFile(saved, out);
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Other", "New"}));
    EXPECT_EQ(out.url, saved);
    EXPECT_EQ(out.author, "me");
    EXPECT_EQ(out.versionMajor, 2u);
    EXPECT_EQ(out.versionMinor, 5u);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"added com.example.Same"}));
    EXPECT_EQ(groups->getFileList().count(saved), 1u);
    std::vector<CatalogEntry> cached;
    CatalogSerializer::load(groupsCache(), cached, false);
    EXPECT_EQ(cached.size(), 2u);

    // Saving the same file again keeps one entry for it.
    groups->addGroupFile(saved, out);
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Other", "New"}));

    // A file without a group changes nothing.
    const std::string empty = userGroups() + "/Empty.mgrp";
    std::ofstream(empty) << "<BoardLayout/>";
    CatalogEntry untouched;
    untouched.name = "unchanged";
    groups->addGroupFile(empty, untouched);
    EXPECT_EQ(untouched.name, "unchanged");
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Other", "New"}));
    registry->removeListener(&listener);

    // The next start finds the saved file recorded and keeps its entry.
    groups = start();
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Other", "New"}));
}

TEST_F(GroupFactoryTest, RemovingAFileForgetsItsTypeEntryAndRecord)
{
    const std::string path = userGroups() + "/Doomed.mgrp";
    writeGroupFile(path, "displayName=\"Doomed\" type=\"com.example.Doomed\"");
    writeGroupFile(userGroups() + "/Stays.mgrp", "displayName=\"Stays\"");
    GroupFactory* groups = start();
    RegistryListener listener;
    registry->addListener(&listener);

    // An unknown path changes nothing but still writes the cache.
    EXPECT_FALSE(fs::exists(groupsCache()));
    groups->removeGroupFile(userGroups() + "/Unknown.mgrp");
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Doomed", "Stays"}));
    EXPECT_TRUE(fs::exists(groupsCache()));
    EXPECT_TRUE(listener.calls.empty());

    groups->removeGroupFile(path);
    EXPECT_EQ(entryNames(groups), (std::vector<std::string>{"Stays"}));
    EXPECT_EQ(typeIds(groups), (std::vector<std::string>{"com.taviro.groups.Stays"}));
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"removed com.example.Doomed"}));
    EXPECT_FALSE(registry->hasType("com.example.Doomed"));
    EXPECT_EQ(groups->getFileList().count(path), 0u);
    EXPECT_EQ(lineCount(fileListCache()), 1u);
    EXPECT_TRUE(fs::exists(path)) << "the caller deletes the file";
    registry->removeListener(&listener);

    // Of two files giving one identifier under two categories, only the
    // removed file's entry goes.
    fs::remove(path);
    writeGroupFile(userGroups() + "/v1.mgrp", "displayName=\"V\" type=\"com.example.V\" displayPath=\"One\"");
    writeGroupFile(userGroups() + "/v2.mgrp", "displayName=\"V\" type=\"com.example.V\" displayPath=\"Two\"");
    groups = start();
    groups->removeGroupFile(userGroups() + "/v2.mgrp");
    ASSERT_EQ(groups->getEntries().size(), 2u);
    EXPECT_EQ(groups->getEntries()[1].url, userGroups() + "/v1.mgrp");
}

}  // namespace
}  // namespace taviro::test
