// The OSC client as the layout reader and writer reach it: the servers a
// layout's modules are exported to, written and read back, servers found
// again by name, refused servers and a client already released.
#include "OSCTestSupport.h"
#include "core/ModletGroup.h"
#include "factory/Factory.h"
#include "osc/OSCClient.h"
#include "osc/OSCLayoutAccess.h"
#include "persistence/LayoutServices.h"
#include "persistence/XMLSerializer.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

// What a test compares of one server. Equality is member by member, so the order of `exports`
// counts as well. The id is left out, since a reloaded server may get another one.
struct ServerView {
    std::string address;
    int port = 0;
    std::vector<std::string> exports;
    bool operator==(const ServerView&) const = default;
};

// The client's servers by name.
std::map<std::string, ServerView> servers()
{
    std::map<std::string, ServerView> out;
    // After destroyInstance this is null and the result is an empty map, so the helper also works
    // once the client is gone.
    OSCClient* c = OSCClient::peekInstance();
    if (!c)
        return out;
    std::vector<int> ids;
    c->getServerIds(ids);
    for (int id : ids) {
        std::string name;
        ServerView v;
        c->getServer(id, name, v.address, v.port);
        c->getExports(v.exports, id);
        out[name] = v;
    }
    return out;
}

// Returns the new server's id. A refusal fails the expectation but does not end the test.
int addServer(const std::string& name, int port)
{
    int id = -1;
    EXPECT_TRUE(OSCClient::getInstance()->addServer(name, "127.0.0.1", port, id, nullptr));
    return id;
}

class OSCLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Servers and settings left by an earlier test would show up in the comparisons, so the
        // client is reset before anything is installed.
        resetOSC();
        registerTestModules();
        installOSCLayoutAccess();
    }
    void TearDown() override
    {
        // The modules go first, while the layout access and the client they may be exported
        // through still exist.
        roots.clear();
        uninstallOSCLayoutAccess();
        resetOSC();
    }
    // The fixture owns the group; the returned pointer is good until `roots` is cleared.
    ModletGroup* newRoot(const std::string& name)
    {
        auto* g = new ModletGroup(nullptr);
        g->init(&context, context.getDSPInfo());
        g->setUniqueName(name);
        roots.emplace_back(g);
        return g;
    }
    Modlet* add(ModletGroup* g, const std::string& name)
    {
        Modlet* m = Factory::getInstance()->newInstance(&context, "com.taviro.test.GainSum", name);
        m->init(&context, g->getDSPInfo());
        EXPECT_TRUE(g->addModlet(m));
        return m;
    }
    std::string save(ModletGroup* root)
    {
        XMLSerializer writer;
        std::ostringstream out;
        EXPECT_TRUE(writer.save(root, out, &context, false));
        return out.str();
    }
    // Returns null when the text gives no layout. Otherwise the group is kept in `roots`, so a
    // test that needs its module names free again must clear `roots`.
    ModletGroup* load(const std::string& text)
    {
        XMLSerializer reader;
        ModletGroup* g = reader.loadText(text, &context, nullptr);
        if (g)
            roots.emplace_back(g);
        return g;
    }
    // Two exported modules of a layout and one outside it.
    std::string exportedLayout()
    {
        ModletGroup* root = newRoot("OscRoot");
        add(root, "OscSynth");
        add(root, "OscDrums");
        // Not added to the root, so it is a module with exports that the saved layout does not
        // contain.
        outside.reset(Factory::getInstance()->newInstance(&context, "com.taviro.test.GainSum", "OscElsewhere"));
        // The three servers differ in who is exported to them: Mixer has both modules of the
        // layout and the outside one, Lights has one of the layout, and Unused has just the
        // outside one.
        const int mixer = addServer("Mixer", 9000);
        const int lights = addServer("Lights", 9001);
        const int unused = addServer("Unused", 9002);
        OSCClient* c = OSCClient::getInstance();
        EXPECT_TRUE(c->addExport("OscSynth", mixer));
        EXPECT_TRUE(c->addExport("OscDrums", mixer));
        EXPECT_TRUE(c->addExport("OscElsewhere", mixer));
        EXPECT_TRUE(c->addExport("OscDrums", lights));
        EXPECT_TRUE(c->addExport("OscElsewhere", unused));
        return save(root);
    }

    TestContext context;
    std::vector<std::unique_ptr<ModletGroup>> roots;
    std::unique_ptr<Modlet> outside;
};

TEST_F(OSCLayoutTest, ServersAndExportsOfTheLayoutRoundTrip)
{
    const std::string text = exportedLayout();
    // OscSynth was exported first but OscDrums is expected first, so the order in the text does
    // not follow the order of the addExport calls.
    EXPECT_NE(text.find("\t<OSCServer name=\"Mixer\" ipAddress=\"127.0.0.1\" portNumber=\"9000\">\n"
                        "\t\t<OSCExport modletID=\"OscDrums\"/>\n"
                        "\t\t<OSCExport modletID=\"OscSynth\"/>\n"
                        "\t</OSCServer>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<OSCServer name=\"Lights\""), std::string::npos);
    EXPECT_EQ(text.find("Unused"), std::string::npos) << "no module of the layout is exported there";
    EXPECT_EQ(text.find("OscElsewhere"), std::string::npos);

    // A fresh process: no servers, no settings.
    roots.clear();
    // The earlier modules have to be gone before loading. While they exist, loaded modules get
    // fresh names, and neither the expected exports nor the second save would match.
    outside.reset();
    resetOSC();
    ModletGroup* root = load(text);
    ASSERT_NE(root, nullptr);
    const std::map<std::string, ServerView> expected{
        {"Mixer", {"127.0.0.1", 9000, {"OscDrums", "OscSynth"}}},
        {"Lights", {"127.0.0.1", 9001, {"OscDrums"}}},
    };
    EXPECT_EQ(servers(), expected);
    // Saving what was loaded must give the same text again, character for character.
    EXPECT_EQ(save(root), text);
}

TEST_F(OSCLayoutTest, AServerOfTheSameNameKeepsItsAddressAndASecondCopyExportsItsOwnModules)
{
    const std::string text = exportedLayout();
    OSCClient* c = OSCClient::getInstance();
    std::vector<int> ids;
    c->getServerIds(ids);
    for (int id : ids) {
        std::string name, address;
        int port = 0;
        c->getServer(id, name, address, port);
        if (name == "Mixer") {
            ASSERT_TRUE(c->changeServer(id, "Mixer", "localhost", 7000, nullptr));
        }
    }
    // The first copy is still there, so the second one gets fresh names.
    ModletGroup* copy = load(text);
    ASSERT_NE(copy, nullptr);
    std::vector<std::string> names;
    copy->getModletNames(names);
    ASSERT_EQ(names.size(), 2u);
    const std::map<std::string, ServerView> now = servers();
    ASSERT_EQ(now.count("Mixer"), 1u);
    EXPECT_EQ(now.at("Mixer").address, "localhost");
    EXPECT_EQ(now.at("Mixer").port, 7000);
    EXPECT_EQ(now.size(), 3u) << "no server added twice";
    // The text names OscSynth and OscDrums, but the copies are called something else. Mixer must
    // list the copies' own names, so the loader has to translate each export through the renaming.
    for (const std::string& n : names) {
        EXPECT_TRUE(n != "OscSynth" && n != "OscDrums") << n;
        const auto& mixer = now.at("Mixer").exports;
        EXPECT_NE(std::find(mixer.begin(), mixer.end(), n), mixer.end()) << n;
    }
}

TEST_F(OSCLayoutTest, AServerTheClientRefusesLeavesItsExportsOutAndTheLayoutLoads)
{
    const std::string text = exportedLayout();
    roots.clear();
    outside.reset();
    struct Case {
        const char* from;
        const char* to;
    };
    // The ports are one above the 16-bit range, zero, and 4294967297, which is 2^32 + 1 and would
    // turn into the valid port 1 if it were cut to 32 bits. The last case keeps the port and
    // spoils the address.
    for (const Case& k : {Case{"portNumber=\"9000\"", "portNumber=\"70000\""},
                          Case{"portNumber=\"9000\"", "portNumber=\"0\""},
                          Case{"portNumber=\"9000\"", "portNumber=\"4294967297\""},
                          Case{"ipAddress=\"127.0.0.1\" portNumber=\"9000\"", "ipAddress=\"a;b\" portNumber=\"9000\""}}) {
        // Starts each case without servers, so that the Lights found below was added by this load.
        resetOSC();
        std::string changed = text;
        const size_t at = changed.find(k.from);
        // Without a match the text would stay unchanged and the case would test nothing.
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, std::strlen(k.from), k.to);
        ModletGroup* root = load(changed);
        ASSERT_NE(root, nullptr) << k.to;
        // A refused server costs its exports, not the modules that were exported to it.
        EXPECT_NE(root->getModlet("OscSynth"), nullptr);
        const std::map<std::string, ServerView> now = servers();
        EXPECT_EQ(now.count("Mixer"), 0u) << k.to;
        EXPECT_EQ(now.count("Lights"), 1u) << k.to;
        // Frees the names, so the next case can load OscSynth under that name again.
        roots.clear();
    }
}

TEST_F(OSCLayoutTest, AfterTheClientWasReleasedLayoutsLoadAndSaveWithoutServers)
{
    const std::string text = exportedLayout();
    roots.clear();
    outside.reset();
    // Released after the text was made, so the layout still names servers when it is loaded.
    // Loading must neither fail nor bring the client back.
    OSCClient::destroyInstance();
    ModletGroup* root = load(text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(OSCClient::peekInstance(), nullptr);
    EXPECT_EQ(save(root).find("OSCServer"), std::string::npos);
}

TEST_F(OSCLayoutTest, InstallingKeepsAnotherViewAndUninstallingRemovesOnlyThisOne)
{
    // SetUp has already installed the access, and the slot must be free before another view can be
    // put there.
    uninstallOSCLayoutAccess();
    // Its answers do not matter here; the test compares just its address with what the slot holds.
    struct Other : OSCClientAccess {
        std::vector<int> getServerIds() override { return {}; }
        std::vector<std::string> getExports(int) override { return {}; }
        bool getServer(int, std::string&, std::string&, unsigned&) override { return false; }
        int addServer(const std::string&, const std::string&, unsigned) override { return -1; }
        void addExport(const std::string&, int) override {}
        void removeExport(const std::string&, int) override {}
    } other;
    layoutServices::setOSCClient(&other);
    installOSCLayoutAccess();
    EXPECT_EQ(layoutServices::oscClient(), &other);
    uninstallOSCLayoutAccess();
    EXPECT_EQ(layoutServices::oscClient(), &other);
    // `other` is a local, so it is withdrawn before it goes out of scope. With the slot empty,
    // installing takes effect again, and TearDown removes that one.
    layoutServices::setOSCClient(nullptr);
    installOSCLayoutAccess();
    EXPECT_EQ(layoutServices::oscClient(), &oscLayoutAccess());
}

}  // namespace
