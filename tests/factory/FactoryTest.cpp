// The registry: factory order, ownership of identifiers, creation with its
// fallbacks (host I/O device, aliases, placeholders), offline refusal,
// device-name creation, listeners and the type list maintenance commands.
#include "factory/FactoryTestSupport.h"

#include "core/UnknownModlet.h"
#include "factory/BasicModletsFactory.h"
#include "factory/BuiltinModuleClasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace taviro::test {
namespace {

// Drives the registry with scripted factories to pin down who owns a type, which fallback applies
// and what listeners hear. The fixture's prepare parks a FakeFactory and installs a maker for its
// slot. Building the registry calls the makers, so factories must be prepared before
// Factory::getInstance. Fakes write their calls to one shared journal, a Recorder notes the
// listener calls, and tests compare both as ordered texts. Registry, makers and journal are
// process-wide, so the fixture resets them around each test. The helper here uses the identifier
// as display name when none is given.
ModletTypeInfo item(const std::string& id, const std::string& category, const std::string& name = "",
                    const std::string& extra = "")
{
    return ModletTypeInfo(id, name.empty() ? id : name, category, extra, 0);
}

// One list for all fakes, so it shows the order of calls across factories. It lies outside them
// because their destructors still write to it.
std::vector<std::string> journal;

// A factory of one registry slot whose lists and answers the test sets.
class FakeFactory : public ModletFactory {
public:
    FakeFactory(std::string name, FactoryKind kind, std::vector<ModletTypeInfo> list)
        : name(std::move(name)), kind(kind), list(std::move(list))
    {
    }
    ~FakeFactory() override { journal.push_back("delete " + name); }

    void getList(std::vector<ModletTypeInfo>& out) override { out.insert(out.end(), list.begin(), list.end()); }
    // The module's display name is the factory's name, which is how tests see who made it. The
    // order of checks matters: an identifier in nullTypes gives null even if it is in refusedTypes
    // too, and the call is in the journal in either case.
    Modlet* create(ModletContext* context, const std::string& typeId) override
    {
        journal.push_back(name + " create " + typeId);
        if (nullTypes.count(typeId))
            return nullptr;
        if (refusedTypes.count(typeId))
            throw InstantiationException("refused " + typeId);
        // The last argument says whether the module can run offline: identifiers in onlineOnly get
        // false.
        Modlet* m = new PlainModule(typeId, name, !onlineOnly.count(typeId));
        m->setContext(context);
        return m;
    }
    Modlet* createByDeviceName(ModletContext*, const std::string& deviceName, const std::string& savedTypeId) override
    {
        journal.push_back(name + " device " + deviceName + " " + savedTypeId);
        // The type is built from the device name and not from the saved identifier, so a test can
        // tell which device name reached the factory.
        return nullDevices ? nullptr : new PlainModule("Device_" + deviceName);
    }
    Modlet* createByDeviceNames(ModletContext*, const std::string& deviceName, const std::string& savedTypeId,
                                int outputs) override
    {
        journal.push_back(name + " devices " + deviceName + " " + savedTypeId + " " + std::to_string(outputs));
        return nullDevices ? nullptr : new PlainModule("Device_" + deviceName);
    }
    void rescan() override
    {
        journal.push_back(name + " rescan");
        if (hasNext)
            list = nextList;
        // Aliases are replaced even when hasNext is false, so a test that sets no nextAliasTargets
        // loses its aliases on a rescan. internalUpdate leaves them as they are.
        aliasTargets = nextAliasTargets;
    }
    bool internalUpdate() override
    {
        journal.push_back(name + " update");
        if (hasNext)
            list = nextList;
        // Reports false even when the list was just replaced.
        return false;
    }
    void clear() override { journal.push_back("clear " + name); }
    FactoryKind getKind() const override { return kind; }
    void buildAliasMap(AliasMap& out) override
    {
        for (auto& [alias, target] : aliasTargets)
            out[alias] = {target, this};
    }
    void takePendingTypes(std::vector<ModletTypeInfo>& added, std::vector<ModletTypeInfo>& removed) override
    {
        // Swapping hands the pending items over and leaves the caller's former content here, so
        // with empty vectors passed in nothing is pending afterwards.
        added.swap(pendingAdded);
        removed.swap(pendingRemoved);
    }

    std::string name;
    FactoryKind kind;
    std::vector<ModletTypeInfo> list, nextList;
    // A flag of its own is needed because an empty nextList is a valid new state: it means that
    // all types have vanished.
    bool hasNext = false;
    std::map<std::string, std::string> aliasTargets, nextAliasTargets;
    std::vector<ModletTypeInfo> pendingAdded, pendingRemoved;
    std::set<std::string> nullTypes, refusedTypes, onlineOnly;
    bool nullDevices = false;
};

// Uses the value of the kind "other" as the number of slots, so only kinds below it can be
// prepared.
constexpr size_t slots = static_cast<size_t>(FactoryKind::other);
// Makers are plain function pointers and carry no state, so the fake waits here, under its kind,
// until its maker is called.
std::array<FakeFactory*, slots> prepared{};

// Hands the parked fake to the registry and leaves null behind. TearDown can then delete what is
// still parked without deleting a factory twice, and a second registry gets nothing from this slot
// unless prepare runs again.
template <FactoryKind K>
ModletFactory* makePrepared()
{
    return std::exchange(prepared[static_cast<size_t>(K)], nullptr);
}

// The cast holds because prepare installs this function only together with a FakeFactory. A
// factory destroyed this way leaves two journal entries, this one and the one of its destructor.
template <FactoryKind K>
void destroyThroughSingleton(ModletFactory* f)
{
    journal.push_back("singleton destroy " + static_cast<FakeFactory*>(f)->name);
    delete f;
}

// Writes one text per call, so comparing the list checks the number and order of calls and how
// types were grouped in them, not just which types were named.
class Recorder : public FactoryListener {
public:
    void typesAdded(const std::vector<ModletTypeInfo>& types) override { calls.push_back("added" + ids(types)); }
    void typesRemoved(const std::vector<ModletTypeInfo>& types) override { calls.push_back("removed" + ids(types)); }
    void instanceCreated(const std::string& typeId) override { calls.push_back("created " + typeId); }
    // Each type adds a space, its identifier, a bar and its category: one type gives "added A|C",
    // and an empty list leaves the bare word "removed".
    static std::string ids(const std::vector<ModletTypeInfo>& types)
    {
        std::string s;
        for (const ModletTypeInfo& t : types)
            s += " " + t.typeId + "|" + t.categoryPath;
        return s;
    }
    std::vector<std::string> calls;
};

class RegistryTest : public ::testing::Test {
protected:
    WithoutModuleFamilies families;
    void SetUp() override
    {
        // The makers are saved before a test can replace them, since they belong to the whole
        // process and not to the fixture.
        for (size_t i = 0; i < slots; ++i)
            savedMakers[i] = Factory::getFactoryMaker(static_cast<FactoryKind>(i));
        journal.clear();
        PlainModule::live = 0;
    }
    void TearDown() override
    {
        // The registry goes first and takes with it the fakes it owns. Only then are the
        // singletons rearmed, so that a later test can build a new registry, and the makers put
        // back. Fakes still parked were never handed over, so they are deleted here.
        Factory::destroyInstance();
        singletons::rearmAll();
        for (size_t i = 0; i < slots; ++i) {
            Factory::setFactoryMaker(static_cast<FactoryKind>(i), savedMakers[i]);
            delete std::exchange(prepared[i], nullptr);
        }
    }

    // The returned pointer is for adjusting the fake and does not own it: the fake belongs to the
    // prepared array, then to the registry that takes it. Without viaSingleton the destroy
    // function is null, and the registry clears and deletes the factory itself.
    template <FactoryKind K>
    FakeFactory* prepare(const std::string& name, std::vector<ModletTypeInfo> list, bool viaSingleton = false)
    {
        auto* f = new FakeFactory(name, K, std::move(list));
        prepared[static_cast<size_t>(K)] = f;
        Factory::setFactoryMaker(K, {&makePrepared<K>, viaSingleton ? &destroyThroughSingleton<K> : nullptr});
        return f;
    }

    std::array<FactoryMaker, slots> savedMakers{};
    FreshRegistry fresh;
    TempFolder folder;
    BaseDirSetting baseDir{folder.path};
    TestContext context;
};

TEST_F(RegistryTest, ConstructionMakesEveryFactoryInItsFixedOrderAndLogsEachStep)
{
    // Prepared in another order than the one expected below, so the result cannot come from the
    // order of preparation.
    prepare<FactoryKind::groups>("groups", {item("G", "Groups\tG")}, true);
    prepare<FactoryKind::hostDevices>("host", {item("SlaveDuplex_0", "Plugin Device\tModlet Plugin")});
    prepare<FactoryKind::midiDevices>("midi", {}, true);
    prepare<FactoryKind::vst3>("vst3", {});
    prepare<FactoryKind::audioUnit>("au", {});
    prepare<FactoryKind::vst2>("vst2", {item("V", "VST\tV")});
    Factory::setFactoryMaker(FactoryKind::rewireDevices, {});  // ReWire is off

    LogCapture log;
    Factory* registry = Factory::getInstance();
    std::vector<FactoryKind> kinds;
    for (ModletFactory* f : registry->getFactories())
        kinds.push_back(f->getKind());
    EXPECT_EQ(kinds, (std::vector<FactoryKind>{FactoryKind::builtIn, FactoryKind::vst2, FactoryKind::audioUnit,
                                               FactoryKind::vst3, FactoryKind::midiDevices, FactoryKind::hostDevices,
                                               FactoryKind::groups, FactoryKind::modulePlugins}));
    // An empty maker leaves the slot without a factory, yet the step for it still appears in the
    // log below.
    EXPECT_EQ(registry->findFactory(FactoryKind::rewireDevices), nullptr);

    // Three types of the prepared factories, plus what the module families
    // make available.
    std::vector<ModletTypeInfo> builtIn;
    registry->findFactory(FactoryKind::builtIn)->getList(builtIn);
    // The three are G, SlaveDuplex_0 and V; the other prepared lists are empty.
    const std::string contents = "contents size: " + std::to_string(3 + builtIn.size());
    std::vector<std::string> steps;
    for (const std::string& t : logTexts(log, 'I'))
        if (t.rfind("Factory init", 0) == 0 || t.rfind("contents size", 0) == 0)
            steps.push_back(t);
    EXPECT_EQ(steps, (std::vector<std::string>{"Factory init", "Factory init VSTFactory", "Factory init AUFactory",
                                               "Factory init VST3Factory", "Factory init MIDIDeviceFactory",
                                               "Factory init RewireDeviceFactory", "Factory init PluginDeviceFactory",
                                               "Factory init GroupFactory1", "Factory init GroupFactory2",
                                               "Factory init PluginFactory", contents, "Factory init out"}));

    // Destruction follows creation order; singleton factories go through
    // their own destroy, the others are cleared first.
    journal.clear();
    Factory::destroyInstance();
    // Follows one ordinary factory and two singleton ones. The ordinary one is cleared and then
    // deleted; for the singletons no clear may appear.
    std::vector<std::string> fakes;
    for (const std::string& j : journal)
        if (j.find("vst2") != std::string::npos || j.find("midi") != std::string::npos ||
            j.find("groups") != std::string::npos)
            fakes.push_back(j);
    EXPECT_EQ(fakes, (std::vector<std::string>{"clear vst2", "delete vst2", "singleton destroy midi", "delete midi",
                                               "singleton destroy groups", "delete groups"}));
}

TEST_F(RegistryTest, TheFirstFactoryListingAnIdentifierOwnsIt)
{
    // The registry key is identifier plus category. "second" repeats the key of "first" and is
    // dropped; "third" has a new key and is listed, but the identifier Same already belongs to
    // vst2, so creation still goes there.
    prepare<FactoryKind::vst2>("vst2", {item("Same", "Cat\tA", "first")});
    prepare<FactoryKind::groups>("groups", {item("Same", "Cat\tA", "second"), item("Same", "Cat\tB", "third")});
    Factory* registry = Factory::getInstance();

    Modlet* m = registry->newInstance(&context, "Same", "");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getDisplayName(), "vst2");
    delete m;

    // The list comes with an entry in it, to show that getTypeList keeps what it finds and adds to
    // it.
    std::vector<ModletTypeInfo> list{item("Existing", "X")};
    registry->getTypeList(list);
    std::vector<std::string> keys;
    for (const ModletTypeInfo& t : list)
        if (t.typeId == "Same" || t.typeId == "Existing")
            keys.push_back(t.typeId + "|" + t.categoryPath + "|" + t.displayName);
    EXPECT_EQ(keys, (std::vector<std::string>{"Existing|X|Existing", "Same|Cat\tA|first", "Same|Cat\tB|third"}));
}

// Lists with repeated identifiers and keys, within a factory and across
// factories, and keys that two identifiers share ("a" + "bx" is "ab" +
// "x"): the registry agrees with taking every item in turn, the first of a
// key keeping the key and the first of an identifier the identifier.
TEST_F(RegistryTest, RandomListsRegisterAsIfEveryItemWereTakenInTurn)
{
    // The fixed seed repeats the same 300 rounds on every run, so a round number in a failure can
    // be found again.
    std::mt19937 random(5);
    // Pieces chosen to collide: "a" + "bx", "ab" + "x" and "abx" with an empty category all make
    // the key "abx". The byte 0xC3 brings in an order that depends on unsigned comparison.
    const char* ids[] = {"a", "ab", "b", "abx"};
    const char* categories[] = {"", "x", "bx", "\xC3"};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::vector<ModletTypeInfo>> lists(4);
        for (auto& list : lists)
            for (unsigned k = random() % 7; k > 0; --k)
                list.push_back(item(ids[random() % 4], categories[random() % 4], "n" + std::to_string(random() % 3)));
        const char* names[] = {"vst2", "au", "vst3", "groups"};
        prepare<FactoryKind::vst2>(names[0], lists[0]);
        prepare<FactoryKind::audioUnit>(names[1], lists[1]);
        prepare<FactoryKind::vst3>(names[2], lists[2]);
        prepare<FactoryKind::groups>(names[3], lists[3]);

        // Joined key -> (display name, factory) and identifier -> joined key.
        std::map<std::string, std::pair<std::string, std::string>> keys;
        std::map<std::string, std::string> idKeys;
        for (size_t f = 0; f < lists.size(); ++f)
            for (const ModletTypeInfo& t : lists[f]) {
                // try_emplace does nothing when the key exists, which is just the rule under test:
                // the first item keeps its place. The lists are walked in registry order, so the
                // first factory wins here too.
                keys.try_emplace(t.typeId + t.categoryPath, t.displayName, names[f]);
                idKeys.try_emplace(t.typeId, t.typeId + t.categoryPath);
            }

        Factory* registry = Factory::getInstance();
        std::vector<ModletTypeInfo> listed;
        registry->getTypeList(listed);
        std::vector<std::string> got, want;
        for (const ModletTypeInfo& t : listed)
            got.push_back(t.typeId + t.categoryPath + "|" + t.displayName);
        // The map yields its keys sorted by joined text, so this compares the order of the
        // registry's list as well as its content.
        for (const auto& [key, owner] : keys)
            want.push_back(key + "|" + owner.first);
        ASSERT_EQ(got, want) << "round " << round;
        for (const char* id : ids) {
            const auto found = idKeys.find(id);
            ASSERT_EQ(registry->hasType(id), found != idKeys.end()) << "round " << round << " " << id;
            if (found == idKeys.end())
                continue;
            std::unique_ptr<Modlet> m(registry->newInstance(&context, id, ""));
            ASSERT_NE(m, nullptr);
            // The expected maker is the owner of the key that first brought the identifier, not of
            // a later key with the same identifier.
            EXPECT_EQ(m->getDisplayName(), keys.at(found->second).second) << "round " << round << " " << id;
        }
        // Each round needs a new registry, because makers are called only while one is built.
        // Without rearming, the next getInstance could not start afresh.
        Factory::destroyInstance();
        singletons::rearmAll();
        journal.clear();
    }
}

TEST_F(RegistryTest, RegistryOrderComparesIdentifierAndCategoryAsOneTextOfUnsignedBytes)
{
    struct Case {
        ModletTypeInfo a, b;
        bool less;
    };
    const Case cases[] = {
        {item("ab", "c"), item("a", "bc"), false},            // equal concatenations
        {item("a", "b"), item("a", "bc"), true},              // a proper prefix comes first
        {item("a", "\xC3"), item("a", "z"), false},           // bytes compare unsigned
        {item("Midi", "x"), item("MIDI", "x"), false},        // case is part of the key
        {item("x", "Cat\tA"), item("x", "Cat\tB"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registryLess(c.a, c.b), c.less) << c.a.typeId << c.a.categoryPath;
        // For strict cases the reverse must be false too, or a comparison that answers true both
        // ways would pass.
        if (c.less) {
            EXPECT_FALSE(registryLess(c.b, c.a));
        }
    }
    // Neither side is less, so the two count as one key although their identifiers differ.
    EXPECT_FALSE(registryLess(item("ab", "c"), item("a", "bc")) || registryLess(item("a", "bc"), item("ab", "c")));
}

TEST_F(RegistryTest, RegistryOrderIsTheOrderOfTheJoinedTextsForAnyPieces)
{
    // Short pieces over a few bytes (one above 0x7F), empty ones included,
    // so that prefixes and cuts at every place between the pieces occur.
    std::mt19937 random(11);
    const char bytes[] = {'a', 'b', '\t', static_cast<char>(0xC3)};
    auto piece = [&] {
        // Gives a length from 0 to 3; the loop then replaces every letter, so the 'a' is only
        // filler.
        std::string s(random() % 4, 'a');
        for (char& c : s)
            c = bytes[random() % 4];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const ModletTypeInfo a = item(piece(), piece()), b = item(piece(), piece());
        // std::string compares its characters as unsigned bytes, so joining the pieces gives a
        // plain reference for the order.
        const std::string joinedA = a.typeId + a.categoryPath, joinedB = b.typeId + b.categoryPath;
        ASSERT_EQ(registryLess(a, b), joinedA < joinedB) << i;
    }
}

TEST_F(RegistryTest, AudioDevicesOfOtherHostsBecomeTheHostDeviceAndMissingHostDevicesPlaceholders)
{
    FakeFactory* host = prepare<FactoryKind::hostDevices>(
        "host", {item("SlaveDuplex_0", "Plugin Device\tModlet Plugin"), item("SlaveDuplex_1", "Plugin Device\tB")});
    Factory* registry = Factory::getInstance();
    Recorder listener;
    registry->addListener(&listener);
    LogCapture log;

    // The number in the stored identifier does not matter: 3, 0 and 12 all lead to SlaveDuplex_0.
    // The third one shows that the device word need not stand at the start.
    for (const char* stored : {"AudioOutput_3", "AudioDuplex_0", "xAudioOutput_12"}) {
        std::unique_ptr<Modlet> m(registry->newInstance(&context, stored, ""));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getTypeId(), "SlaveDuplex_0") << stored;
    }
    // A second host device is refused by its factory; the refusal passes through.
    host->refusedTypes.insert("SlaveDuplex_0");
    EXPECT_THROW(registry->newInstance(&context, "AudioOutput_3", ""), InstantiationException);

    std::unique_ptr<Modlet> missing(registry->newInstance(&context, "SlaveDuplex_5", "Dev"));
    auto* unknown = dynamic_cast<UnknownModlet*>(missing.get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->getSavedType(), "SlaveDuplex_5");
    EXPECT_EQ(unknown->uniqueName(), "Dev");
    // A missing host device becomes a placeholder without this log line, unlike the short
    // identifier below, which takes the general way for unknown types.
    EXPECT_EQ(log.count("nothing found"), 0u);

    // Short identifiers never match the device rules.
    std::unique_ptr<Modlet> shortId(registry->newInstance(&context, "AudioOutpu_", ""));
    EXPECT_NE(dynamic_cast<UnknownModlet*>(shortId.get()), nullptr);
    EXPECT_EQ(log.count("1-newInstance nothing found for type: AudioOutpu_ returning unknown"), 1u);
    // Three for the three replaced devices; the refused request ended in an exception and was not
    // reported as created.
    EXPECT_EQ(std::count(listener.calls.begin(), listener.calls.end(), "created SlaveDuplex_0"), 3);
    registry->removeListener(&listener);
}

class MixerModule : public Modlet {
public:
    // The type follows both arguments: (8, 1) reports MonoMixer8, and another channel count gives
    // StereoMixer with the number of inputs.
    MixerModule(unsigned short inputs, unsigned short channels)
    {
        setTypeId(std::string(channels == 1 ? "com.taviro.MonoMixer" : "com.taviro.StereoMixer") +
                  std::to_string(inputs));
        assignName("Mixer");
        // Clearing the offline flag makes the difference visible: the alias request succeeds on an
        // offline context, the direct one is refused.
        setFlag(ModletFlags::offline, false);
    }
    void process() override {}
};

TEST_F(RegistryTest, TheRetiredMixerIdentifierCreatesTheMonoMixerWithoutOfflineCheckOrListeners)
{
    // Must come before the registry is built, since the built-in factory offers only rows whose
    // class is registered by then.
    BuiltinModuleClasses::instance().add<MixerModule, unsigned short, unsigned short>("MixerStereoOut");
    Factory* registry = Factory::getInstance();
    Recorder listener;
    registry->addListener(&listener);
    context.offline = true;

    std::unique_ptr<Modlet> viaAlias(registry->newInstance(&context, "com.taviro.Mixer", ""));
    ASSERT_NE(viaAlias, nullptr);
    EXPECT_EQ(viaAlias->getTypeId(), "com.taviro.MonoMixer8");
    // The listener is registered and still hears nothing, because creation through an alias is not
    // reported.
    EXPECT_TRUE(listener.calls.empty());

    // The same module asked for by its own identifier is refused offline,
    // and destroyed before the refusal.
    try {
        registry->newInstance(&context, "com.taviro.MonoMixer8", "");
        // Reached only when no exception came; without it a missing refusal would pass unnoticed.
        ADD_FAILURE() << "no refusal";
    } catch (const InstantiationException& e) {
        EXPECT_STREQ(e.what(), "This modlet cannot be used in offline mode");
    }
    registry->removeListener(&listener);
    BuiltinModuleClasses::instance().remove("MixerStereoOut");
}

TEST_F(RegistryTest, OfflineInstancesRefuseOnlyModulesThatCannotRenderOffline)
{
    FakeFactory* vst = prepare<FactoryKind::vst2>("vst2", {item("Online", "C"), item("Anywhere", "C")});
    vst->onlineOnly.insert("Online");
    Factory* registry = Factory::getInstance();
    context.offline = true;
    EXPECT_THROW(registry->newInstance(&context, "Online", ""), InstantiationException);
    // The module has to exist before it can be asked whether it runs offline, so a refusal must
    // delete it again. The counter shows that none is left.
    EXPECT_EQ(PlainModule::live, 0);
    std::unique_ptr<Modlet> ok(registry->newInstance(&context, "Anywhere", ""));
    EXPECT_NE(ok, nullptr);
    // The context is asked at each request, so the identifier refused above is created once the
    // flag is off.
    context.offline = false;
    std::unique_ptr<Modlet> online(registry->newInstance(&context, "Online", ""));
    EXPECT_NE(online, nullptr);
}

TEST_F(RegistryTest, CreationNamesAndFallbacks)
{
    FakeFactory* vst = prepare<FactoryKind::vst2>("vst2", {item("Plug", "C"), item("Null", "C")});
    vst->nullTypes.insert("Null");
    Factory* registry = Factory::getInstance();
    Recorder listener;
    registry->addListener(&listener);
    // Added twice on purpose: the three creations below must still be heard three times and not
    // six.
    registry->addListener(&listener);

    std::unique_ptr<Modlet> first(registry->newInstance(&context, "Plug", "Wanted"));
    EXPECT_EQ(first->uniqueName(), "Wanted");
    // The first module is alive and holds the name, so the second gets a generated one. Had the
    // first been destroyed, "Wanted" would be free again.
    std::unique_ptr<Modlet> taken(registry->newInstance(&context, "Plug", "Wanted"));
    EXPECT_NE(taken->uniqueName(), "Wanted");
    EXPECT_EQ(taken->uniqueName().rfind("UID_", 0), 0u);
    std::unique_ptr<Modlet> unnamed(registry->newInstance(&context, "Plug", ""));
    EXPECT_EQ(unnamed->uniqueName().rfind("UID_", 0), 0u);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"created Plug", "created Plug", "created Plug"}));

    // A registered type whose factory gives nothing gives null, not a placeholder.
    EXPECT_EQ(registry->newInstance(&context, "Null", ""), nullptr);

    LogCapture log;
    std::unique_ptr<Modlet> unknown(registry->newInstance(&context, "com.taviro.NotYetBuilt", "U1"));
    ASSERT_NE(dynamic_cast<UnknownModlet*>(unknown.get()), nullptr);
    EXPECT_EQ(static_cast<UnknownModlet*>(unknown.get())->getSavedType(), "com.taviro.NotYetBuilt");
    EXPECT_EQ(unknown->getContext(), &context);
    EXPECT_EQ(log.count("1-newInstance nothing found for type: com.taviro.NotYetBuilt returning unknown"), 1u);

    std::unique_ptr<Modlet> direct(Factory::newUnknownInstance(&context, "Anything", "U1"));
    // The name U1 is held by the placeholder above, so placeholders take part in unique naming
    // like other modules.
    EXPECT_NE(direct->uniqueName(), "U1");
    // Still three: neither the null result nor the two placeholders were reported as created.
    EXPECT_EQ(listener.calls.size(), 3u);
    registry->removeListener(&listener);
    registry->removeListener(&listener);
}

TEST_F(RegistryTest, DeviceModulesAreFoundByDisplayNameThenBySecondName)
{
    // The fourth argument is the second name, which only Keys has. The saved identifier
    // MidiInput_7 used below is not registered, so the modules can be found only by device name.
    FakeFactory* midi = prepare<FactoryKind::midiDevices>(
        "midi", {item("MidiInput_0", "MIDI Devices\tInput\tKeys", "Keys", "Keys Second"),
                 item("MidiOutput_0", "MIDI Devices\tOutput\tSynth", "Synth")});
    Factory* registry = Factory::getInstance();
    Recorder listener;
    registry->addListener(&listener);

    std::unique_ptr<Modlet> byName(registry->newInstanceByDeviceName(&context, "Keys", "MidiInput_7", "K"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->uniqueName(), "K");
    std::unique_ptr<Modlet> bySecond(registry->newInstanceByDeviceNames(&context, "Keys Second", "MidiInput_7", "", 3));
    ASSERT_NE(bySecond, nullptr);
    EXPECT_EQ(registry->newInstanceByDeviceName(&context, "Absent", "MidiInput_1", ""), nullptr);
    // Two entries for three requests: for "Absent" no listed item matches, so the factory is not
    // asked at all. The saved identifier and the number of outputs arrive unchanged.
    EXPECT_EQ(journal, (std::vector<std::string>{"midi device Keys MidiInput_7", "midi devices Keys Second MidiInput_7 3"}));
    // Listeners are told the type of the module that was made, not the saved identifier of the
    // request.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"created Device_Keys", "created Device_Keys Second"}));

    midi->nullDevices = true;
    EXPECT_EQ(registry->newInstanceByDeviceName(&context, "Keys", "MidiInput_7", ""), nullptr);
    registry->removeListener(&listener);
}

TEST_F(RegistryTest, DeviceChangesBeforeTheRegistryExistedAreAppliedAtItsConstruction)
{
    FakeFactory* midi = prepare<FactoryKind::midiDevices>("midi", {});
    midi->pendingAdded = {item("MidiInput_1", "MIDI Devices\tInput\tA"), item("MidiInput_2", "MIDI Devices\tInput\tB")};
    // MidiInput_2 is pending both as added and as removed. It must end up absent, so the additions
    // have to be applied before the removals.
    midi->pendingRemoved = {item("MidiInput_2", "MIDI Devices\tInput\tB")};
    Factory* registry = Factory::getInstance();
    EXPECT_TRUE(registry->hasType("MidiInput_1"));
    EXPECT_FALSE(registry->hasType("MidiInput_2"));
    // Both lists must be drained, or the same changes would be waiting to be applied again.
    EXPECT_TRUE(midi->pendingAdded.empty());
    EXPECT_TRUE(midi->pendingRemoved.empty());
}

TEST_F(RegistryTest, SingleTypesAreAddedOverwrittenAndRemovedWithOneListenerCallEach)
{
    FakeFactory* vst = prepare<FactoryKind::vst2>("vst2", {item("A", "C", "old")});
    FakeFactory* groups = prepare<FactoryKind::groups>("groups", {});
    Factory* registry = Factory::getInstance();
    Recorder listener;
    registry->addListener(&listener);

    // The key A|C is already there. The identifier passes to groups, which creates it from now on,
    // while the listed item for the key stays as it was.
    registry->addType(groups, item("A", "C", "new"));
    std::unique_ptr<Modlet> m(registry->newInstance(&context, "A", ""));
    EXPECT_EQ(m->getDisplayName(), "groups");
    std::vector<ModletTypeInfo> list;
    registry->getTypeList(list);
    auto listed = std::find_if(list.begin(), list.end(), [](auto& t) { return t.typeId == "A"; });
    ASSERT_NE(listed, list.end());
    EXPECT_EQ(listed->displayName, "old");  // the key keeps its first item

    // Removing a type that was never registered is still reported to the listener.
    registry->removeType(item("Never", "C"));
    registry->removeType(item("A", "C"));
    EXPECT_FALSE(registry->hasType("A"));
    std::unique_ptr<Modlet> gone(registry->newInstance(&context, "A", ""));
    EXPECT_NE(dynamic_cast<UnknownModlet*>(gone.get()), nullptr);

    registry->addFactoryTypes(vst);
    // The list of groups is empty, so the listener gets one call without types, noted as a bare
    // "removed". The type A, just added again, is untouched.
    registry->removeFactoryTypes(groups);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"added A|C", "created A",
                                                        "removed Never|C", "removed A|C", "added A|C", "removed"}));
    registry->removeListener(&listener);
}

// The item an identifier resolves to may share the registry key or be its
// own copy (a re-added key with other fields); either must follow every
// change and outlive the removal of other keys of the identifier.
TEST_F(RegistryTest, AnIdentifierResolvesToItsLastItemThroughRemovalsOfOtherKeys)
{
    FakeFactory* vst = prepare<FactoryKind::vst2>("vst2", {item("A", "C", "old"), item("B", "C", "bee")});
    FakeFactory* groups = prepare<FactoryKind::groups>("groups", {});
    Factory* registry = Factory::getInstance();
    // Asks by display name and gives the type of the result, or "none" for null, so each check
    // shows which item the identifier resolves to at that moment.
    auto byName = [&](const char* name) {
        std::unique_ptr<Modlet> m(registry->newInstanceByDeviceName(&context, name, "", ""));
        return m ? m->getTypeId() : std::string("none");
    };
    EXPECT_EQ(byName("old"), "Device_old");

    registry->addType(groups, item("A", "C", "new"));  // same key, other display name: an own copy
    EXPECT_EQ(byName("new"), "Device_new");
    // The item with this name is still listed under its key, but the identifier now resolves to
    // the new one, and the search by name follows the identifier.
    EXPECT_EQ(byName("old"), "none");

    registry->addType(groups, item("A", "D", "moved"));  // another key of the identifier
    registry->removeFactory(vst);                          // drops A|C and B|C
    // A|C is gone along with vst2, but the identifier had moved on to A|D, so it lives on with
    // groups. B had no other key and goes.
    ASSERT_TRUE(registry->hasType("A"));
    EXPECT_FALSE(registry->hasType("B"));
    std::unique_ptr<Modlet> m(registry->newInstance(&context, "A", ""));
    EXPECT_EQ(m->getDisplayName(), "groups");
    EXPECT_EQ(byName("moved"), "Device_moved");
    EXPECT_EQ(byName("bee"), "none");

    // Takes away the item the identifier resolves to, after which neither the identifier nor its
    // display name may find anything.
    registry->removeType(item("A", "D"));
    EXPECT_FALSE(registry->hasType("A"));
    EXPECT_EQ(byName("moved"), "none");
}

// The registry remembers the factory of the identifier it resolved last: a
// change of the tables between two requests must be seen by the second.
TEST_F(RegistryTest, RepeatedRequestsFollowEveryChangeOfTheTypeTables)
{
    FakeFactory* vst = prepare<FactoryKind::vst2>("vst2", {item("A", "C"), item("B", "C")});
    FakeFactory* groups = prepare<FactoryKind::groups>("groups", {item("G", "C")});
    Factory* registry = Factory::getInstance();
    // Gives maker and type in one text, such as "vst2 A". The placeholder is tested first, as it
    // stands for an identifier that no factory owns.
    auto madeBy = [&](const char* typeId) {
        std::unique_ptr<Modlet> m(registry->newInstance(&context, typeId, ""));
        if (dynamic_cast<UnknownModlet*>(m.get()))
            return std::string("placeholder");
        return m->getDisplayName() + " " + m->getTypeId();
    };
    struct Step {
        std::function<void()> change;
        const char* typeId;
        const char* expected;
    };
    // The steps share one registry and build on each other, so their order matters. The first four
    // ask for A, A, B, A with no change between, which covers a repeated and a switched
    // identifier; those after them change the tables just before asking.
    const Step steps[] = {
        {nullptr, "A", "vst2 A"},
        {nullptr, "A", "vst2 A"},
        {nullptr, "B", "vst2 B"},
        {nullptr, "A", "vst2 A"},
        {[&] { registry->addType(groups, item("A", "C")); }, "A", "groups A"},
        {[&] { registry->removeType(item("A", "C")); }, "A", "placeholder"},
        {[&] { registry->addFactoryTypes(vst); }, "A", "vst2 A"},
        {[&] { registry->removeFactoryTypes(vst); }, "A", "placeholder"},
        {[&] { registry->addFactoryTypes(vst); }, "B", "vst2 B"},
        {[&] { registry->removeFactory(vst); }, "B", "placeholder"},
        {nullptr, "G", "groups G"},
        {nullptr, "G", "groups G"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // A step made with nullptr holds an empty function, which tests as false here and would
        // throw if called.
        if (steps[i].change)
            steps[i].change();
        EXPECT_EQ(madeBy(steps[i].typeId), steps[i].expected) << "step " << i;
    }
}

TEST_F(RegistryTest, UpdatingAListRemovesVanishedTypesFirstAndKeepsUnchangedItems)
{
    FakeFactory* vst = prepare<FactoryKind::vst2>("vst2", {});
    Factory* registry = Factory::getInstance();
    Recorder listener;
    registry->addListener(&listener);
    // The old list is passed in, not read from the factory. Keep has the same identifier and
    // category in both lists, so its new display name is no change and goes unreported. New stands
    // twice in the new list but is reported once.
    registry->updateTypes(vst, {item("Keep", "C", "old"), item("Gone1", "C"), item("Gone2", "C")},
                          {item("New", "C"), item("Keep", "C", "renamed"), item("New", "C")});
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"removed Gone1|C", "removed Gone2|C", "added New|C"}));
    registry->removeListener(&listener);
}

TEST_F(RegistryTest, RescanCommandsApplyEachFactorysDifferenceInFactoryOrder)
{
    FakeFactory* vst = prepare<FactoryKind::vst2>("vst2", {item("V1", "VST\tV1", "V one")});
    // V1 has a new display name but the same key, so only V2 counts as added. The check near the
    // end expects the old name "V one" for the same reason.
    vst->nextList = {item("V1", "VST\tV1", "renamed"), item("V2", "VST\tV2")};
    vst->hasNext = true;
    // Takes effect only in the fake's rescan, which lets the test tell the update command from the
    // scan command.
    vst->nextAliasTargets = {{"OldV2", "V2"}};
    FakeFactory* au = prepare<FactoryKind::audioUnit>("au", {item("A1", "AU\tA1"), item("A2", "AU\tA2")});
    au->nextList = {item("A1", "AU\tA1")};
    au->hasNext = true;
    FakeFactory* groups = prepare<FactoryKind::groups>("groups", {item("G1", "Groups\tG1")});
    groups->nextList = {};
    groups->hasNext = true;
    Factory* registry = Factory::getInstance();
    Recorder listener;
    registry->addListener(&listener);

    registry->updatePluginsAndGroups();
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"added V2|VST\tV2", "removed A2|AU\tA2", "removed G1|Groups\tG1"}));
    // The update command leaves the alias table alone.
    std::unique_ptr<Modlet> beforeScan(registry->newInstance(&context, "OldV2", ""));
    // V2 itself is registered by now, but its old name is not yet known as an alias and still
    // gives a placeholder.
    EXPECT_NE(dynamic_cast<UnknownModlet*>(beforeScan.get()), nullptr);

    listener.calls.clear();
    journal.clear();
    registry->scanPlugins();
    EXPECT_TRUE(listener.calls.empty());  // nothing changed since the update
    // groups is missing here: scanPlugins rescans the plug-in factories, and scanGroups below does
    // the same for groups alone.
    EXPECT_EQ(journal, (std::vector<std::string>{"vst2 rescan", "au rescan"}));
    std::unique_ptr<Modlet> afterScan(registry->newInstance(&context, "OldV2", ""));
    // The alias from the rescan leads to V2, and the module reports that type, not the old name it
    // was asked for.
    EXPECT_EQ(afterScan->getTypeId(), "V2");

    std::vector<ModletTypeInfo> list;
    registry->getTypeList(list);
    auto v1 = std::find_if(list.begin(), list.end(), [](auto& t) { return t.typeId == "V1"; });
    ASSERT_NE(v1, list.end());
    EXPECT_EQ(v1->displayName, "V one");

    journal.clear();
    registry->scanGroups();
    EXPECT_EQ(journal, (std::vector<std::string>{"groups rescan"}));
    registry->removeListener(&listener);
}

}  // namespace
}  // namespace taviro::test
