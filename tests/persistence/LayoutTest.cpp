/*
 * Checks saving and loading of layouts through XMLSerializer: a tree of modules is built against
 * fake services, written as XML text, read back, and then compared as text or as objects. The
 * fixture holds the fakes, the shared context, two tree builders and short save and load helpers.
 * Tests that need a serializer's own state, such as its rename map or its offline switch, create
 * one themselves. Unique names are looked up beyond a single tree, so a tree has to be destroyed
 * before its text is loaded again, unless renaming is the point; the inner blocks around OwnedRoot
 * serve that. Some tests change settings that live outside the fixture and must put them back.
 */
#include "settings/ConfigStore.h"
#include "core/UnknownModlet.h"
#include "persistence/LayoutServices.h"
#include "core/WindowStacking.h"
#include "persistence/XMLSerializer.h"
#include "persistence/support/LayoutBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

// gtest builds a new fixture for every test, so media files, dialog answers and messages put into
// the fakes here do not reach the next test. The services member is declared first, so it is
// constructed before the context and destroyed after it.
struct LayoutFixture : ::testing::Test {
    FakeServices services;
    LayoutContext context;

    // The layout of the golden file: modules, a group with its own ports
    // and an exported parameter, cables, a parameter link, text that needs
    // escaping and conversion, a media file and an OSC export.
    ModletGroup* buildSmall()
    {
        // A null parent makes this group the root of the tree. The caller owns it; the tests hand
        // it to OwnedRoot.
        ModletGroup* root = addGroup(context, nullptr, "Root", 0, 0);
        root->applyDisplayName("Layout");
        Modlet* source = addModule(context, root, "com.taviro.test.ConstantSource", "Source1");
        // The ampersand and the quotes end up inside an XML attribute, where either would break
        // the document if written as they are.
        source->applyDisplayName("Source & \"One\"");
        setBox(source, 10, 20, 80, 30);
        Modlet* gain = addModule(context, root, "com.taviro.test.GainSum", "Gain1");
        gain->applyDisplayName("Gain");
        gain->setParameter(gain->getParameter(0), 0.25);
        // The same concern as the display name above, but in element text: a bare "<" there would
        // start a tag.
        gain->setCustomData("note", "a<b");
        ModletGroup* fx = addGroup(context, root, "Group1", 1, 1);
        fx->applyDisplayName("FX");
        fx->author = "Zo\xC3\xAB";
        // An XML parser turns a literal tab in an attribute into a space, so this path survives
        // only if the writer puts the tab out as a character reference.
        fx->displayPath = "Effects\tGain";
        fx->versionMajor = 2;
        fx->versionMinor = 3;
        fx->zoom = 1.5;
        Modlet* inner = addModule(context, fx, "com.taviro.test.GainSum", "Gain2");
        // Inside a group its own name stands for its own ports: as producer, Group1 is the group's
        // input, and as listener it is the group's output. Together the two cables lead the input
        // through Gain2 and out again.
        EXPECT_TRUE(link(fx, "Group1", 0, "Gain2", 0));
        EXPECT_TRUE(link(fx, "Gain2", 0, "Group1", 0));
        // Exports parameter 0 of Gain2 as parameter 0 of the group, under another name. Gain2 has
        // to exist first because the exported parameter points at the real one.
        EXPECT_TRUE(fx->addVirtualParameter(
            new VirtualParameter(fx, 0, inner->getParameter(0), "Drive", ParameterGUIKind::knob)));
        Modlet* settings = addModule(context, root, "com.taviro.ptest.SettingsModule", "Settings1");
        // The first character has no byte in ISO-8859-1, unlike the letters of the author's name
        // and the path, so it takes another way through the writer's conversion.
        settings->applyDisplayName("\xE6\x97\xA5 settings");
        settings->setParameter(settings->getParameter(1), std::string("/media/caf\xC3\xA9.wav"));
        // The literal is split on purpose. A hex escape takes in as many hex digits as follow it,
        // so with the "e" attached the compiler would read one too large escape instead of a byte
        // and a letter.
        settings->setParameter(settings->getParameter(4), std::string("Stra\xC3\x9F" "e"));
        EXPECT_TRUE(link(root, "Source1", 0, "Gain1", 0));
        EXPECT_TRUE(link(root, "Gain1", 0, "Group1", 0));
        // The link runs from Gain1 to Settings1 by parameter id. Several tests below look for
        // exactly this pair, 0 to 0, to see whether links were kept or moved to a copy.
        EXPECT_TRUE(linkParameters(gain, 0, settings, 0));
        services.media.files = {"/media/drums.wav"};
        // Server 1 exports one name of this tree and one from elsewhere, while server 2 names
        // nothing in the tree. The renaming test counts both servers and the exports of the first.
        services.osc.servers[1] = FakeOSC::Server{"Mixer", "127.0.0.1", 9000, {"Elsewhere", "Gain1"}};
        services.osc.servers[2] = FakeOSC::Server{"Unused", "10.0.0.1", 9001, {"Elsewhere"}};
        return root;
    }

    // Everything the writer and reader know: the small layout plus a
    // polyphonic container, a DSP adapter, a placeholder with ports, a sync
    // link, MIDI feedback, presets and an open window.
    ModletGroup* buildRich()
    {
        ModletGroup* root = buildSmall();
        // The voice group is first added to the root so that it can be filled and cabled like an
        // ordinary group, and is wrapped afterwards.
        ModletGroup* voice = addGroup(context, root, "Voice1", 0, 2, 1, 0);
        Modlet* note = addModule(context, voice, "com.taviro.test.NoteVoice", "Note1");
        EXPECT_TRUE(link(voice, "Voice1", 0, "Note1", 0));
        EXPECT_TRUE(link(voice, "Note1", 0, "Voice1", 0));
        EXPECT_TRUE(link(voice, "Note1", 1, "Voice1", 1));
        setBox(voice, 200, 40);
        // Takes the group out of the root before the container gets it, so that it does not sit in
        // two places. The pointer is used again on the next line, so this removal has to leave the
        // group alive.
        root->removeModlet("Voice1", true, false);
        auto* poly = new PolyphonicModlet(&context, voice, 3);
        poly->setUniqueName("Poly1");
        poly->retrigger = true;
        poly->noteProtection = NoteProtection::highest;
        // Modules made by hand here are named and initialised with the root's DSP info before they
        // are added, since addModule, which covers this elsewhere, is not used for them.
        poly->init(&context, root->getDSPInfo());
        EXPECT_TRUE(root->addModlet(poly));
        (void)note;

        ModletGroup* adapted = addGroup(context, root, "Adapted1", 1, 1);
        addModule(context, adapted, "com.taviro.test.PassThrough", "Pass1");
        EXPECT_TRUE(link(adapted, "Adapted1", 0, "Pass1", 0));
        EXPECT_TRUE(link(adapted, "Pass1", 0, "Adapted1", 0));
        // The same detour as for the voice group: build inside the root, take out alive, then hand
        // over to the adapter.
        root->removeModlet("Adapted1", true, false);
        // The first two numbers are the sample rate and the block size; the round-trip test reads
        // 88200 and 128 back from the loaded adapter.
        DSPInfo settings(88200, 128, 512, 2, 0, true);
        Modlet* adapter = services.adapters.createDSPAdapter(&context, adapted, settings, true, 2.0);
        adapter->setUniqueName("Adapter1");
        adapter->init(&context, root->getDSPInfo());
        EXPECT_TRUE(root->addModlet(adapter));
        // Gain1's input 0 already has the cable from Source1, so this is a second cable into the
        // same input and both have to survive a save.
        EXPECT_TRUE(link(root, "Adapter1", 0, "Gain1", 0));

        Modlet* clock = addModule(context, root, "com.taviro.ptest.Clock", "Clock1");
        Modlet* follower = addModule(context, root, "com.taviro.test.SyncFollower", "Follower1");
        // The sync link has two halves: the follower knows its source, and the source lists the
        // follower as a listener. Setting one does not stand in for the other here, so both calls
        // are made.
        follower->setSyncSource(dynamic_cast<SyncSource*>(clock));
        dynamic_cast<SyncSource*>(clock)->addListener(follower);

        auto* in = dynamic_cast<FakeMIDIDevice*>(addModule(context, root, "com.taviro.ptest.MidiInput_1", "MidiIn1"));
        Modlet* out = addModule(context, root, "com.taviro.ptest.MidiOutput_1", "MidiOut1");
        // MIDI feedback is held as a pointer to the target module and not as a cable. Loading
        // therefore has to turn a saved name back into the module newly built for it.
        in->destinations.push_back(out);

        // No module of this type is registered, so the factory hands out a placeholder. The cast
        // to UnknownModlet below relies on that.
        Modlet* missing = Factory::getInstance()->newInstance(&context, "com.taviro.NotInstalled", "Missing1");
        missing->init(&context, root->getDSPInfo());
        // The port counts have to be set before createChannels, which makes the ports from them.
        // With two sample inputs the placeholder has an input 1, the one the cable from Source1
        // goes to further down.
        Modlet::PortCounts counts;
        counts.sampleIn = 2;
        counts.midiOut = 1;
        dynamic_cast<UnknownModlet*>(missing)->setPortCounts(counts);
        missing->createChannels();
        // A placeholder has no parameters of its own, so number 7 exists because it is set here.
        // The link to Gain1 below needs it and therefore comes after.
        missing->setParameter(7, std::string("kept"));
        EXPECT_TRUE(root->addModlet(missing));
        EXPECT_TRUE(link(root, "Source1", 0, "Missing1", 1));
        EXPECT_TRUE(linkParameters(missing, 7, root->getModlet("Gain1"), 0));

        Modlet* gain = root->getModlet("Gain1");
        gain->addPreset(false, false);
        gain->addPreset(true, false);
        // Index 1 is the second of the two presets just added. The ampersand makes the preset name
        // need escaping as well.
        gain->renamePreset(1, "Fixed & safe");
        // An open window is part of what gets saved. On loading, the module is reported in the
        // list of windows instead of being opened.
        gain->openGUI(nullptr);
        return root;
    }

    // The check sits inside the helper, so a failed write fails the calling test even if that test
    // looks only at the text. Without a context the root element gets scaleFactor="-1", as
    // WriterEdgeCases shows.
    std::string save(ModletGroup* root, bool keepMedia = true, ModletContext* ctx = nullptr)
    {
        XMLSerializer s;
        std::ostringstream out;
        EXPECT_TRUE(s.save(root, out, ctx, keepMedia));
        return out.str();
    }

    // Returns null for a document that is rejected; otherwise the caller owns the tree. Modules
    // whose windows were open are added to the list and left closed. The serializer is gone on
    // return, so tests that need its rename map call loadText themselves.
    ModletGroup* load(const std::string& text, std::vector<Modlet*>* windows = nullptr)
    {
        XMLSerializer s;
        return s.loadText(text, &context, windows);
    }
};

}  // namespace

TEST_F(LayoutFixture, SmallLayoutMatchesTheGoldenFileAndPassesXmllint)
{
    OwnedRoot root(buildSmall());
    const std::string text = save(root.group);
    EXPECT_EQ(text, golden("small.modlet", text));
    // xmllint is an independent parser. A mistake in escaping that the writer and the reader both
    // make would pass a round trip, but not this check.
    EXPECT_EQ(xmllint(text), 0);
    // A conforming parser reads the display path with its tab and the
    // display name with its characters outside ISO-8859-1.
    EXPECT_EQ(xmllintXPath(text, "string(//ModletGroup[@id='Group1']/@displayPath)"), "Effects\tGain");
    EXPECT_EQ(xmllintXPath(text, "string(//Modlet[@id='Settings1']/@displayName)"), "\xE6\x97\xA5 settings");
}

TEST_F(LayoutFixture, FileSaveWritesTheSameDocumentAsTheStream)
{
    OwnedRoot root(buildSmall());
    const std::string path = temporaryPath("small.modlet");
    XMLSerializer s;
    ASSERT_TRUE(s.save(root.group, path, nullptr, true));
    EXPECT_EQ(readAll(path), save(root.group));
    // After a save the serializer must not keep a pointer to the tree, which its owner may destroy
    // at any time.
    EXPECT_EQ(s.saveRoot, nullptr);

    XMLSerializer bad;
    // The folder does not exist, so the file cannot be opened. That has to come back as false and
    // also as a message to the user.
    EXPECT_FALSE(bad.save(root.group, "/nonexistent-folder/x.modlet", nullptr, true));
    ASSERT_FALSE(services.dialogs.messages.empty());
    EXPECT_EQ(services.dialogs.messages.back().first, "Major error occurred while trying to save file");
}

TEST_F(LayoutFixture, SaveLoadSaveGivesIdenticalBytes)
{
    std::string first;
    {
        // The block destroys the tree before its text is loaded. With the tree still alive its
        // names would be taken, the loaded modules would be renamed, and the comparison of bytes
        // below could not hold.
        OwnedRoot root(buildRich());
        first = save(root.group);
    }
    EXPECT_EQ(xmllint(first), 0);
    std::vector<Modlet*> windows;
    OwnedRoot loaded(load(first, &windows));
    ASSERT_NE(loaded.group, nullptr);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->uniqueName(), "Gain1");
    // Windows are reopened by the caller; the saved one is open again here.
    windows[0]->openGUI(nullptr);
    EXPECT_EQ(save(loaded.group), first);

    auto* poly = dynamic_cast<PolyphonicModlet*>(loaded->getModlet("Poly1"));
    ASSERT_NE(poly, nullptr);
    // The container was constructed with 3, yet 4 voices are expected after the reload. The two
    // numbers do not count the same thing, so neither should be changed to match the other.
    EXPECT_EQ(poly->voiceCount(), 4u);
    EXPECT_TRUE(poly->retrigger);
    EXPECT_EQ(poly->noteProtection, NoteProtection::highest);
    auto* adapter = asDSPAdapter(loaded->getModlet("Adapter1"));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->getAdapterDSPInfo()->sampleRateInt, 88200u);
    EXPECT_EQ(adapter->getAdapterDSPInfo()->blockSize, 128u);
    // The follower must point at the clock of the loaded tree. Both sides are cast to SyncSource
    // so that the same base pointer is compared.
    EXPECT_EQ(loaded->getModlet("Follower1")->getSyncSource(), dynamic_cast<SyncSource*>(loaded->getModlet("Clock1")));
    auto* in = dynamic_cast<FakeMIDIDevice*>(loaded->getModlet("MidiIn1"));
    ASSERT_EQ(in->destinations.size(), 1u);
    EXPECT_EQ(in->destinations[0], loaded->getModlet("MidiOut1"));
    // The type is still not installed when loading, so these two inputs can come only from the
    // port counts in the file.
    EXPECT_EQ(loaded->getModlet("Missing1")->inputCount(), 2u);
    EXPECT_TRUE(parameterLinked(loaded->getModlet("Missing1"), 7, loaded->getModlet("Gain1"), 0));
}

// Windows over one another are saved with where each stands and come
// back in that order, bottom first, whatever the order of their modules
// in the file; a shown window of unknown place opens before them.
TEST_F(LayoutFixture, ShownWindowsComeBackInTheOrderTheyWereStackedIn)
{
    // A lambda converts to a plain function pointer only if it captures nothing, and the leading
    // plus forces that conversion. The ranks are therefore static, and they are filled by
    // assignment so that a repeated run starts from the same values.
    static std::map<std::string, int> ranks;
    ranks = {{"StackA", 2}, {"StackB", 0}, {"StackC", 1}, {"StackD", -1}};
    // Names that are not listed get -1, the same answer as StackD, which stands for a window whose
    // place is not known.
    setWindowStackingRank(+[](const Modlet* m) {
        const auto it = ranks.find(m->uniqueName());
        return it == ranks.end() ? -1 : it->second;
    });
    std::string text;
    {
        OwnedRoot root(addGroup(context, nullptr, "StackRoot", 0, 0));
        // The windows are opened in the order A, B, C, D, which differs from their ranks. The
        // result below can therefore not come about by the order of opening.
        for (const char* name : {"StackA", "StackB", "StackC", "StackD"})
            addModule(context, root.group, "com.taviro.test.GainSum", name)->openGUI(nullptr);
        text = save(root.group);
    }
    // The hook is cleared before loading, so the order can come only from the saved text. It is
    // also shared with other tests, which must not see these ranks.
    setWindowStackingRank(nullptr);
    EXPECT_NE(text.find("stack=\"2\""), std::string::npos) << text;
    EXPECT_EQ(xmllint(text), 0);
    std::vector<Modlet*> windows;
    OwnedRoot loaded(load(text, &windows));
    ASSERT_NE(loaded.group, nullptr);
    std::vector<std::string> order;
    for (Modlet* m : windows)
        order.push_back(m->uniqueName());
    // StackD has rank -1 and comes first, then StackB with 0, StackC with 1 and StackA with 2 on
    // top.
    EXPECT_EQ(order, (std::vector<std::string>{"StackD", "StackB", "StackC", "StackA"}));
}

TEST_F(LayoutFixture, LoadingTheSameLayoutTwiceRenamesTheCopyAndRetargetsEveryLink)
{
    // This tree stays alive during the load, so its names are taken and the reader has to rename
    // what it builds.
    OwnedRoot original(buildRich());
    const std::string text = save(original.group);
    XMLSerializer s;
    OwnedRoot copy(s.loadText(text, &context, nullptr));
    ASSERT_NE(copy.group, nullptr);
    EXPECT_NE(copy->uniqueName(), "Root");
    EXPECT_EQ(s.renameMap.at("Root"), copy->uniqueName());
    // Goes from a name in the file to the module built for it, by way of the rename map. The
    // lookup is not limited to one tree, so the second check makes sure that the original was not
    // found by mistake. A name missing from the map throws and fails the test.
    auto copied = [&](const char* saved) {
        Modlet* m = Modlet::findModlet(s.renameMap.at(saved));
        EXPECT_NE(m, nullptr) << saved;
        EXPECT_NE(m, original->getModlet(saved)) << saved;
        return m;
    };
    for (const char* name : {"Source1", "Gain1", "Group1", "Settings1", "Poly1", "Adapter1", "Clock1", "Follower1",
                             "MidiIn1", "MidiOut1", "Missing1"})
        EXPECT_TRUE(copy->getModlet(s.renameMap.at(name))) << name;
    // Cables, inside the copied root and inside its copied group.
    EXPECT_TRUE(hasLink(copy.group, copied("Source1")->uniqueName(), 0, copied("Gain1")->uniqueName(), 0));
    EXPECT_TRUE(hasLink(copy.group, copied("Adapter1")->uniqueName(), 0, copied("Gain1")->uniqueName(), 0));
    auto* group = dynamic_cast<ModletGroup*>(copied("Group1"));
    EXPECT_TRUE(hasLink(group, group->uniqueName(), 0, copied("Gain2")->uniqueName(), 0));
    EXPECT_EQ(group->getLinks().size(), 2u);
    // Both ends of each root cable must be children of the copy; an end still carrying an old name
    // would not be found there. No cable of this root uses the root's own name, so looking among
    // the children is enough.
    for (const ModletLink& l : copy->getLinks()) {
        EXPECT_TRUE(copy->getModlet(l.producerId)) << l.producerId;
        EXPECT_TRUE(copy->getModlet(l.listenerId)) << l.listenerId;
    }
    // The exported parameter forwards to the copy's inner parameter.
    auto* exported = dynamic_cast<VirtualParameter*>(group->getParameter(0));
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported->getTarget(), copied("Gain2")->getParameter(0));
    // Parameter links, sync link, MIDI feedback and OSC exports.
    EXPECT_TRUE(parameterLinked(copied("Gain1"), 0, copied("Settings1"), 0));
    // The copy must not drive the original: a link left with its old listener name would connect
    // the two trees.
    EXPECT_FALSE(parameterLinked(copied("Gain1"), 0, original->getModlet("Settings1"), 0));
    EXPECT_TRUE(parameterLinked(copied("Missing1"), 7, copied("Gain1"), 0));
    EXPECT_EQ(copied("Follower1")->getSyncSource(), dynamic_cast<SyncSource*>(copied("Clock1")));
    // Loading must also leave the original as it was, with its follower still on its own clock.
    EXPECT_EQ(original->getModlet("Follower1")->getSyncSource(),
              dynamic_cast<SyncSource*>(original->getModlet("Clock1")));
    auto* in = dynamic_cast<FakeMIDIDevice*>(copied("MidiIn1"));
    ASSERT_EQ(in->destinations.size(), 1u);
    EXPECT_EQ(in->destinations[0], copied("MidiOut1"));
    const std::vector<std::string>& exports = services.osc.servers.at(1).exports;
    // Exactly one entry for the renamed module: none would mean the export was lost, two that it
    // was entered again.
    EXPECT_EQ(std::count(exports.begin(), exports.end(), copied("Gain1")->uniqueName()), 1);
    EXPECT_EQ(services.osc.servers.size(), 2u) << "the server of the same name is reused";
}

TEST_F(LayoutFixture, WriterEdgeCases)
{
    OwnedRoot root(addGroup(context, nullptr, "EdgeRoot", 0, 0));
    Modlet* settings = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "EdgeSettings");
    // Picks one number for each way of writing. 3.0 gets a single decimal and 0.5 six; 0.0000001
    // would become 0.000000 with six decimals, so it is written with 17 significant digits, as is
    // the very large one. The angle brackets tie the match to the whole value, so ">3.0<" cannot
    // match 13.0.
    const std::pair<double, const char*> numbers[] = {{3.0, ">3.0<"},
                                                      {0.5, ">0.500000<"},
                                                      {0.0000001, ">9.9999999999999995e-08<"},
                                                      {2500000000000.5, ">2.5000000000005000e+12<"}};
    for (auto& [v, text] : numbers) {
        // The last number is far beyond the 100 that loading clamps this parameter to. A value set
        // directly is still stored and written as given.
        settings->setParameter(settings->getParameter(0), v);
        EXPECT_NE(save(root.group, false).find(text), std::string::npos) << text;
    }
    // Parameter 3 is an integer and is written without decimals, together with the user range it
    // has by default.
    settings->setParameter(settings->getParameter(3), -4);
    // An entry with an empty value leaves no element in the file, while a line break in a value is
    // written as it stands, since element text keeps it.
    settings->setCustomData("empty", "");
    settings->setCustomData("lines", "a\nb");
    const std::string text = save(root.group, false);
    EXPECT_NE(text.find("<Parameter id=\"3\" userMin=\"-10\" userMax=\"10\""), std::string::npos);
    EXPECT_NE(text.find(">-4</Parameter>"), std::string::npos);
    EXPECT_EQ(text.find("name=\"empty\""), std::string::npos);
    EXPECT_NE(text.find("<CustomData name=\"lines\">a\nb</CustomData>"), std::string::npos);
    EXPECT_EQ(text.find("<MediaPool>"), std::string::npos) << "no media references asked for";
    EXPECT_NE(text.find("scaleFactor=\"-1\">"), std::string::npos);
    // A group without name or box still gets both written: an empty display name, and a geometry
    // of -1, -1 with no size.
    EXPECT_NE(text.find("<ModletGroup id=\"EdgeRoot\" displayName=\"\" zoom=\"1\" processingMode=\"process\" "
                        "version=\"1.0\">\n\t\t<Geometry x=\"-1\" y=\"-1\" w=\"0\" h=\"0\"/>"),
              std::string::npos);

    // Offline rendering and the canvas's scale, in that order.
    context.offline = true;
    context.canvasScale = 2.0;
    // Here the media references are asked for, so the pool element appears even though it has no
    // entries.
    EXPECT_NE(save(root.group, true, &context).find(" offline=\"true\" scaleFactor=\"2\">\n\t<MediaPool>\n\t</MediaPool>"),
              std::string::npos);
    XMLSerializer quiet;
    // With the switch off the mark is left out although the context is offline. The same switch
    // governs reading, as a later test shows.
    quiet.applyOffline = false;
    std::ostringstream out;
    quiet.save(root.group, out, &context, false);
    EXPECT_EQ(out.str().find("offline"), std::string::npos);
}

TEST_F(LayoutFixture, ChildrenAreWrittenInByteOrderOfTheirNames)
{
    OwnedRoot root(addGroup(context, nullptr, "OrderRoot", 0, 0));
    // The names are added in another order than the one expected. Compared as bytes, UID_10 comes
    // before UID_2 because "1" is less than "2"; a numeric order would swap them.
    for (const char* n : {"UID_2", "UID_10", "UID_1"})
        addModule(context, root.group, "com.taviro.test.PassThrough", n);
    const std::string text = save(root.group, false);
    // The closing quote is part of the search, as UID_1 would otherwise also be found at the start
    // of UID_10.
    const size_t a = text.find("id=\"UID_1\""), b = text.find("id=\"UID_10\""), c = text.find("id=\"UID_2\"");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST_F(LayoutFixture, ParameterLinksOfModulesInsideAdaptersAndContainersAreKeptInFiles)
{
    OwnedRoot root(buildRich());
    // A link from a module of the root into the group an adapter runs.
    Modlet* pass = dynamic_cast<ModletGroup*>(asDSPAdapter(root->getModlet("Adapter1"))->getGroup())->getModlet("Pass1");
    ASSERT_NE(pass, nullptr);
    // The parameter useFades has the id -7, seen in the expected text below. Ids below zero are
    // thus valid in a link and must be written with their sign.
    ASSERT_TRUE(ParameterPool::getInstance()->linkParameters(root->getModlet("Settings1")->getParameter(0),
                                                             pass->getParameter(ModletParameterId::useFades), nullptr,
                                                             true));
    const std::string text = save(root.group);
    EXPECT_NE(text.find("<ParameterLink producerId=\"Settings1\" producerParamId=\"0\" listenerId=\"Pass1\" "
                        "listenerParamId=\"-7\"/>"),
              std::string::npos);
}

TEST_F(LayoutFixture, ReaderAcceptsWhatTheFormatAllows)
{
    // Puts many oddities into one document that must still load. The cable comes before the
    // modules it names, so it is dropped with a log line. The zoom is no number and the version
    // has no dot, so the defaults 1.0 and 1.0 stay. Of the sizes, 0.5 and 10001 become 0 while
    // 10000 is kept.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<BoardLayout scaleFactor=\"2\">\n"
        "<ModletGroup id=\"RdRoot\" zoom=\"abc\" version=\"3\">\n"
        "<Link producerId=\"RdA\" producerChannel=\"0\" listenerId=\"RdB\" listenerChannel=\"0\"/>\n"
        "<Modlet id=\"RdA\" type=\"com.taviro.test.ConstantSource\" processingMode=\"bypass\">\n"
        "<Geometry x=\"100\" y=\"40\" w=\"0.5\" h=\"10000\"/><Geometry x=\"1\" y=\"q\" w=\"10001\" h=\"20\"/>\n"
        "<GUI hidden=\"true\"><Geometry x=\"5\" y=\"6\" w=\"7\" h=\"8\"/></GUI>\n"
        "</Modlet>\n"
        "<Modlet id=\"RdB\" type=\"com.taviro.ptest.SettingsModule\">\n"
        "<Gui hidden=\"false\"/>\n"
        "<Parameter id=\"0\" userMin=\"10\" userMax=\"20\" lockedForRandom=\"TRUE\" mutationFactor=\"0.3\">15</Parameter>\n"
        "<Parameter id=\"4\">caf\xE9</Parameter>\n"
        "<CustomData name=\"k\">v &amp; w</CustomData>\n"
        "</Modlet>\n"
        "<Channel name=\"a\" direction=\"input\" type=\"samples\"/><Channel name=\"b\" direction=\"input\" type=\"samples\"/>"
        "<Channel name=\"m\" direction=\"input\" type=\"midi\"/><Channel name=\"o\" direction=\"out\" type=\"other\"/>\n"
        "</ModletGroup>\n</BoardLayout>";
    // Positions are multiplied by the canvas scale over the layout's scale, so it has to be set
    // before loading: 100 times 1 over 2 gives the 50 expected below. Sizes are not scaled, as the
    // height of 10000 shows.
    context.canvasScale = 1.0;
    LogCapture log;
    std::vector<Modlet*> windows;
    OwnedRoot root(load(text, &windows));
    ASSERT_NE(root.group, nullptr);
    EXPECT_TRUE(log.contains("buildModletGroup - can't find link producer : RdA"));
    EXPECT_TRUE(log.contains("XML zoom decoding error"));
    EXPECT_TRUE(log.contains("XML setparams y TStringToDouble"));
    EXPECT_TRUE(root->getLinks().empty());
    EXPECT_DOUBLE_EQ(root->zoom, 1.0);
    EXPECT_EQ(root->versionMajor, 1);
    EXPECT_EQ(root->versionMinor, 0);
    Modlet* a = root->getModlet("RdA");
    EXPECT_EQ(a->getProcessingMode(), ProcessingMode::bypass);
    ASSERT_EQ(a->getConnectors().size(), 2u);
    EXPECT_FLOAT_EQ(a->getConnectors()[0].x, 50.0f) << "a layout of scale 2 on a canvas of scale 1";
    EXPECT_FLOAT_EQ(a->getConnectors()[0].width, 0.0f);
    EXPECT_FLOAT_EQ(a->getConnectors()[0].height, 10000.0f);
    EXPECT_FLOAT_EQ(a->getConnectors()[1].y, 0.0f);
    EXPECT_FLOAT_EQ(a->getConnectors()[1].width, 0.0f);
    EXPECT_FLOAT_EQ(a->getWindowGeometry()->width, 7.0f);
    EXPECT_TRUE(windows.empty()) << "a Gui without Geometry has no effect";
    Modlet* b = root->getModlet("RdB");
    Parameter* p = b->getParameter(0);
    EXPECT_DOUBLE_EQ(p->getUserMin(), 10.0);
    EXPECT_DOUBLE_EQ(p->getUserMax(), 20.0);
    // The file says "TRUE", and just the lower-case word counts as set. The offline mark of the
    // root element is compared in the same way.
    EXPECT_FALSE(p->isLockedForRandom());
    EXPECT_DOUBLE_EQ(p->getMutationFactor(), 0.3);
    std::string label;
    b->getParameter(4)->getValue(label);
    // Byte E9 stays one byte here, whereas the path in a file parameter is converted to UTF-8, as
    // the test for missing files shows.
    EXPECT_EQ(label, "caf\xE9") << "a plain text value is set byte for byte";
    EXPECT_EQ(b->getCustomData("k"), "v & w");
    // Channels: 2 sample inputs and 1 MIDI input named in order, one output
    // of another kind counted as magnitudes.
    EXPECT_EQ(root->portCounts().sampleIn, 2u);
    EXPECT_EQ(root->portCounts().midiIn, 1u);
    EXPECT_EQ(root->portCounts().magnitudeOut, 1u);
    // The inputs form one list with the sample channels first, so index 2, after "a" and "b", is
    // the MIDI input.
    EXPECT_EQ(root->getChannels(0)[1].name, "b");
    EXPECT_EQ(root->getChannels(0)[2].name, "m");
}

// Values a layout holds as text take the check every text path shares: a
// number beyond the range is clamped to it, one that is not a finite
// number (or an integer beyond 32 bits) is refused and the default stays,
// each with a line naming the module and parameter; the saved layout then
// holds only values the module accepts.
TEST_F(LayoutFixture, NumbersOutsideTheirParametersAreClampedOrRefusedWithALine)
{
    // Builds a layout with a single module and three values: parameter 0 is the level, 2 the
    // switch and 3 the whole number of steps.
    auto layout = [](const char* level, const char* on, const char* steps) {
        return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<BoardLayout>\n"
                           "<ModletGroup id=\"VcRoot\">\n<Modlet id=\"Vc\" type=\"com.taviro.ptest.SettingsModule\">\n"
                           "<Parameter id=\"0\">") +
               level + "</Parameter>\n<Parameter id=\"2\">" + on + "</Parameter>\n<Parameter id=\"3\">" + steps +
               "</Parameter>\n</Modlet>\n</ModletGroup>\n</BoardLayout>";
    };
    struct Case {
        const char *level, *on, *steps;
        double wantLevel;
        bool wantOn;
        int32_t wantSteps;
        const char* line;
    };
    // Level runs from 0 to 100 with 0.5 as default, Steps from -10 to 10 with 0. So 1e30 is
    // clamped to 100, but 1e400 does not fit a double and is refused, leaving 0.5. For Steps, 11
    // is clamped to 10 and 1e3 is read as 1000 and clamped too, while 4294967296 does not fit 32
    // bits and leaves 0. The switch accepts "1" and "true"; "yes" leaves it off.
    const Case cases[] = {
        {"1e30", "1", "4294967296", 100.0, true, 0, "Vc \"Level\" (0) text \"1e30\" clamped to 100"},
        {"-1e30", "true", "-10", 0.0, true, -10, "Vc \"Level\" (0) text \"-1e30\" clamped to 0"},
        {"1e400", "yes", "11", 0.5, false, 10, "Vc \"Level\" (0) text \"1e400\" refused"},
        {"inf", "0", "1e3", 0.5, false, 10, "Vc \"Level\" (0) text \"inf\" refused"},
        {"nan", "false", "-2147483649", 0.5, false, 0, "Vc \"Steps\" (3) text \"-2147483649\" refused"},
        {"", "", "", 0.5, false, 0, "Vc \"Level\" (0) text \"\" refused"},
        {"100", "1", "10", 100.0, true, 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.on + " " + c.steps);
        std::string again;
        {
            LogCapture log;
            OwnedRoot root(load(layout(c.level, c.on, c.steps)));
            ASSERT_NE(root.group, nullptr);
            Modlet* m = root->getModlet("Vc");
            ASSERT_NE(m, nullptr);
            double level = 0.0;
            bool on = false;
            int32_t steps = 0;
            m->getParameter(0)->getValue(level);
            m->getParameter(2)->getValue(on);
            m->getParameter(3)->getValue(steps);
            EXPECT_EQ(level, c.wantLevel);
            EXPECT_EQ(on, c.wantOn);
            EXPECT_EQ(steps, c.wantSteps);
            if (c.line) {
                EXPECT_TRUE(log.contains(c.line));
            } else {
                // The last row sits exactly on both upper limits, which belong to the range, so no
                // refusal may be logged.
                EXPECT_FALSE(log.contains("refused"));
            }
            again = save(root.group);
        }
        // The first tree is gone by now, so the name is free again. Loading the saved text must
        // give the corrected value, not the one that was first read.
        OwnedRoot back(load(again));
        ASSERT_NE(back.group, nullptr);
        Modlet* reread = back->getModlet("Vc");
        ASSERT_NE(reread, nullptr);
        double level = 0.0;
        reread->getParameter(0)->getValue(level);
        EXPECT_EQ(level, c.wantLevel);
    }
}

// The reader walks an element's attributes once: names are matched whole,
// in any order, and names that only begin like a known one are ignored.
TEST_F(LayoutFixture, AttributesAreFoundInAnyOrderAndOnlyByTheirWholeName)
{
    // The decoys typeX, i, yy, userMaximum and idx stand before the attributes they resemble, so a
    // reader that compares just the beginning of a name would take the wrong value first. The
    // second parameter has "ids" but no "id" and has to be skipped.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<BoardLayout>\n"
        "<ModletGroup id=\"OrdRoot\">\n"
        "<Modlet processingMode=\"mute\" displayName=\"Shuffled\" typeX=\"com.taviro.test.ConstantSource\" "
        "type=\"com.taviro.ptest.SettingsModule\" i=\"Wrong\" id=\"OrdA\">\n"
        "<Geometry h=\"40\" w=\"30\" yy=\"99\" y=\"20\" x=\"10\"/>\n"
        "<Parameter mutationFactor=\"0.7\" lockedForRandom=\"true\" userMaximum=\"99\" userMax=\"18\" "
        "userMin=\"12\" idx=\"4\" id=\"0\">14</Parameter>\n"
        "<Parameter userMin=\"1\" ids=\"0\">3</Parameter>\n"
        "</Modlet>\n"
        "<Modlet id=\"OrdB\" type=\"com.taviro.ptest.SettingsModule\">\n"
        "<Parameter id=\"0\">16</Parameter>\n"
        "</Modlet>\n"
        "</ModletGroup>\n</BoardLayout>";
    LogCapture log;
    OwnedRoot root(load(text));
    ASSERT_NE(root.group, nullptr);
    Modlet* a = root->getModlet("OrdA");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(root->getModlet("Wrong"), nullptr);
    EXPECT_EQ(a->getTypeId(), "com.taviro.ptest.SettingsModule");
    EXPECT_EQ(a->getDisplayName(), "Shuffled");
    EXPECT_EQ(a->getProcessingMode(), ProcessingMode::mute);
    ASSERT_EQ(a->getConnectors().size(), 1u);
    const ConnectorEntry& box = a->getConnectors()[0];
    EXPECT_EQ((std::vector<float>{box.x, box.y, box.width, box.height}), (std::vector<float>{10, 20, 30, 40}));
    Parameter* p = a->getParameter(0);
    double value = 0.0;
    p->getValue(value);
    // The value 3 of the skipped parameter would show up here if it had been taken for parameter
    // 0.
    EXPECT_DOUBLE_EQ(value, 14.0);
    EXPECT_DOUBLE_EQ(p->getUserMin(), 12.0);
    EXPECT_DOUBLE_EQ(p->getUserMax(), 18.0);
    EXPECT_TRUE(p->isLockedForRandom());
    EXPECT_DOUBLE_EQ(p->getMutationFactor(), 0.7);
    // Exactly one line: the first parameter has a proper id and must not be reported as well.
    EXPECT_EQ(log.count("XML reader: <Parameter> of OrdA without an id; skipped"), 1u);

    // A module without any of the settings keeps its own defaults.
    Parameter* q = root->getModlet("OrdB")->getParameter(0);
    q->getValue(value);
    EXPECT_DOUBLE_EQ(value, 16.0);
    EXPECT_FALSE(q->isLockedForRandom());
    EXPECT_DOUBLE_EQ(q->getMutationFactor(), q->getDefaultMutationFactor());
    EXPECT_DOUBLE_EQ(q->getUserMin(), q->getDefaultUserMin());
    EXPECT_DOUBLE_EQ(q->getUserMax(), q->getDefaultUserMax());
}

TEST_F(LayoutFixture, MalformedDocumentsBuildNothingOrKeepOnlyTheLastRoot)
{
    // The three texts fail at different stages: the first is not XML, the second is well formed
    // with a foreign root element, and the third is a layout without a group.
    EXPECT_EQ(load("<notxml"), nullptr);
    EXPECT_EQ(load("<?xml version=\"1.0\"?>\n<Other/>"), nullptr);
    EXPECT_EQ(load("<BoardLayout/>"), nullptr);
    // A layout has one root. When a second group follows, the first is destroyed with its
    // children, and the names of both become free.
    OwnedRoot root(load("<BoardLayout>"
                        "<ModletGroup id=\"First\"><Modlet id=\"FirstChild\" type=\"com.taviro.test.PassThrough\"/></ModletGroup>"
                        "<ModletGroup id=\"Second\"/>"
                        "</BoardLayout>"));
    ASSERT_NE(root.group, nullptr);
    EXPECT_EQ(root->uniqueName(), "Second");
    EXPECT_EQ(Modlet::findModlet("First"), nullptr) << "an earlier root group is destroyed";
    EXPECT_EQ(Modlet::findModlet("FirstChild"), nullptr);
}

TEST_F(LayoutFixture, OutOfRangeValuesAreRefusedAndTheElementSkipped)
{
    // Each row gives an element, a part of the expected log line, and the module that must be
    // missing afterwards. A null in the last field marks elements that stay without the refused
    // value.
    struct Case {
        const char* element;
        const char* logged;
        const char* skipped;
    } cases[] = {
        {"<Modlet id=\"OrPorts\" type=\"com.taviro.Nowhere\"><ChannelConfig numSampleIn=\"4000000000\"/></Modlet>",
         "out of range", nullptr},
        {"<Modlet id=\"OrVirtual\" type=\"com.taviro.MidiVirtual_1\"><ChannelConfig numMidiOut=\"100000\"/></Modlet>",
         "virtual MIDI ports; refused", "OrVirtual"},
        {"<PolyphonyAdapter id=\"OrPoly\" polyphony=\"100000\"><ModletGroup id=\"OrVoice\"/></PolyphonyAdapter>",
         "voices; refused", "OrPoly"},
        {"<DSPAdapter id=\"OrAdapter\" sampleRateMultiplier=\"-2\"><ModletGroup id=\"OrInner\"/></DSPAdapter>",
         "refused", "OrAdapter"},
        {"<DSPAdapter id=\"OrZero\" sampleRateMultiplier=\"0\"><ModletGroup id=\"OrInner2\"/></DSPAdapter>", "refused",
         "OrZero"},
        {"<PolyphonyAdapter id=\"OrWrong\" polyphony=\"2\"><ModletGroup id=\"OrNoPorts\"/></PolyphonyAdapter>",
         "needs one MIDI input", "OrWrong"},
        {"<DSPAdapter id=\"OrNaN\" sampleRateMultiplier=\"nan\"><ModletGroup id=\"OrInner3\"/></DSPAdapter>",
         "sample rate multiplier \"nan\" of OrNaN is not a number; 1 kept", nullptr},
        {"<DSPAdapter id=\"OrInf\" sampleRateMultiplier=\"1e999\"><ModletGroup id=\"OrInner4\"/></DSPAdapter>",
         "is out of range; 1 kept", nullptr},
        {"<Modlet id=\"OrLetters\" type=\"com.taviro.Nowhere\"><ChannelConfig numSampleIn=\"abc\"/></Modlet>",
         "numSampleIn=\"abc\" is not a number; refused", nullptr},
        {"<PolyphonyAdapter id=\"OrMinus\" polyphony=\"-2\"><ModletGroup id=\"OrVoice2\"/></PolyphonyAdapter>",
         "polyphony=\"-2\" is out of range", "OrMinus"},
    };
    // The rows separate two outcomes. A multiplier of -2 or 0 is a number that makes no sense, so
    // the adapter is left out; "nan" and "1e999" give no usable number, so 1 is kept and the
    // adapter with it. In either case the rest of the layout still loads.
    for (const Case& c : cases) {
        LogCapture log;
        OwnedRoot root(load(std::string("<BoardLayout><ModletGroup id=\"OrRoot\">") + c.element +
                            "</ModletGroup></BoardLayout>"));
        ASSERT_NE(root.group, nullptr) << c.element;
        EXPECT_TRUE(log.contains(c.logged)) << c.element;
        if (c.skipped) {
            EXPECT_EQ(root->getModlet(c.skipped), nullptr) << c.element;
        }
    }
    // The placeholder itself stays, without the refused ports.
    OwnedRoot root(load("<BoardLayout><ModletGroup id=\"OrRoot\"><Modlet id=\"OrPorts\" type=\"com.taviro.Nowhere\">"
                        "<ChannelConfig numSampleIn=\"4000000000\"/></Modlet></ModletGroup></BoardLayout>"));
    ASSERT_NE(root->getModlet("OrPorts"), nullptr);
    EXPECT_EQ(root->getModlet("OrPorts")->inputCount(), 0u);
}

// The voices polyphonic containers ask for are counted per load (4,096 at
// most, 256 a container): a 17th container of 256 in one load is refused,
// 16 in each of two loads in a row on the same thread are not (each load
// starts its own count).
TEST_F(LayoutFixture, TheVoicesOfPolyphonicContainersAreCountedPerLoad)
{
    // Every container asks for 256 voices, so 16 of them use up the 4,096. Their groups have no
    // ports, and the test above shows that such containers are refused for the lack of a MIDI
    // input. The voices must therefore be counted even for containers that are not kept, or the
    // 17th would not reach the limit.
    const auto layout = [](const std::string& prefix, int containers) {
        std::string t = "<BoardLayout><ModletGroup id=\"VbRoot\">";
        for (int i = 0; i < containers; ++i)
            t += "<PolyphonyAdapter id=\"" + prefix + std::to_string(i) + "\" polyphony=\"256\"><ModletGroup id=\"" +
                 prefix + std::to_string(i) + "Voice\"/></PolyphonyAdapter>";
        return t + "</ModletGroup></BoardLayout>";
    };
    {
        LogCapture log;
        OwnedRoot root(load(layout("VbOne", 17)));
        ASSERT_NE(root.group, nullptr);
        // Numbering starts at 0, so VbOne15 is the sixteenth container and just fits, and VbOne16
        // is the first beyond the limit.
        EXPECT_FALSE(log.contains("VbOne15 asks for 256 voices; refused"));
        EXPECT_TRUE(log.contains("VbOne16 asks for 256 voices; refused"));
    }
    for (const char* prefix : {"VbFirst", "VbSecond"}) {
        LogCapture log;
        OwnedRoot root(load(layout(prefix, 16)));
        ASSERT_NE(root.group, nullptr);
        // Other lines may well appear for these containers, so just the one about voices is looked
        // for.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("voices; refused"), std::string::npos) << prefix << ": " << line;
    }
}

// A port count that is no whole number from 0 to the limit (blanks around
// it allowed) refuses the whole configuration, the counts beside it too:
// the placeholder keeps no port, whatever the log says.
TEST_F(LayoutFixture, AMalformedPortCountRefusesTheWholeChannelConfiguration)
{
    // The layout asks for 2 sample inputs and 1 MIDI input, so inputCount is 3 when the
    // configuration is accepted and 0 when a bad output count makes the reader drop it whole. 256
    // is the highest count accepted. Unlike the values of integer parameters, "1e3" is not taken
    // as a number here.
    struct Case {
        const char* outputs;
        uint32_t inputCount, outputCount;
    } cases[] = {
        {"3", 3, 3},   {"256", 3, 256}, {"0", 3, 0},   {"257", 0, 0}, {"abc", 0, 0},
        {"-1", 0, 0},  {"1e3", 0, 0},   {"2.5", 0, 0}, {"", 0, 0},    {"3x", 0, 0},
        {" 3 ", 3, 3},  // blanks around a number are allowed
    };
    for (const Case& c : cases) {
        OwnedRoot root(load(std::string("<BoardLayout><ModletGroup id=\"PcRoot\"><Modlet id=\"PcPorts\" "
                                        "type=\"com.taviro.Nowhere\"><ChannelConfig numSampleIn=\"2\" numSampleOut=\"") +
                            c.outputs + "\" numMidiIn=\"1\"/></Modlet></ModletGroup></BoardLayout>"));
        ASSERT_NE(root.group, nullptr) << c.outputs;
        Modlet* placeholder = root->getModlet("PcPorts");
        ASSERT_NE(placeholder, nullptr) << c.outputs;
        EXPECT_EQ(placeholder->inputCount(), c.inputCount) << "numSampleOut=\"" << c.outputs << "\"";
        EXPECT_EQ(placeholder->outputCount(), c.outputCount) << "numSampleOut=\"" << c.outputs << "\"";
    }
}

TEST_F(LayoutFixture, HostDeviceCablesFollowTheAudioPortCountOfTheBuild)
{
    // The host device here has 2 audio outputs and then its MIDI output (3
    // outputs). A layout saved by a build with 4 audio outputs had its MIDI
    // output at port 4.
    struct Case {
        const char* outputs;
        const char* audio;
        const char* savedChannel;
        uint32_t channel;
    } cases[] = {{"5", "4", "4", 2}, {"3", "2", "2", 2}};
    // Ports count from 0, so with 4 audio outputs the MIDI output is port 4. It keeps its distance
    // past the audio ports: 4 minus 4 plus 2 gives port 2. The second row was saved with the same
    // 2 audio outputs, so its port 2 stays where it is.
    for (const Case& c : cases) {
        const std::string text = std::string("<BoardLayout><ModletGroup id=\"HdRoot\">"
                                             "<Modlet id=\"HdHost\" type=\"com.taviro.ptest.HostDevice\">"
                                             "<CustomData name=\"numOutputs\">") +
                                 c.outputs + "</CustomData><CustomData name=\"numAudioOutsToUse\">" + c.audio +
                                 "</CustomData></Modlet><Modlet id=\"HdSink\" type=\"com.taviro.ptest.HostDevice\"/>"
                                 "<Link producerId=\"HdHost\" producerChannel=\"" +
                                 c.savedChannel +
                                 "\" listenerId=\"HdSink\" listenerChannel=\"2\"/></ModletGroup></BoardLayout>";
        OwnedRoot root(load(text));
        ASSERT_NE(root.group, nullptr);
        ASSERT_EQ(root->getLinks().size(), 1u) << c.savedChannel;
        EXPECT_EQ(root->getLinks()[0].producerChannel, c.channel) << c.outputs << " " << c.savedChannel;
    }
}

TEST_F(LayoutFixture, MediaFilesAreRelocatedBeforeAnyQuestionAndNoStopsTheDialogs)
{
    // These keys live in a store shared by the whole program, which is why the test removes both
    // at the end.
    writeConfigString("Application.mediaDir", "/samples");
    writeConfigString("Application.baseDir", "/base");
    services.media.existing = {"/there.wav", "/samples/moved.wav"};
    // The four entries go different ways. The first exists where it stands; the second is found as
    // moved.wav in the media folder; the other two exist nowhere, so the first of them leads to
    // the question and the second must not ask again.
    const std::string text = "<BoardLayout><MediaPool>"
                             "<MediaEntry filename =\"/there.wav\" /><MediaEntry filename =\"/old/moved.wav\" />"
                             "<MediaEntry filename =\"/gone/a.wav\" /><MediaEntry filename =\"/gone/b.wav\" />"
                             "</MediaPool><ModletGroup id=\"MdRoot\"/></BoardLayout>";
    OwnedRoot root(load(text));
    EXPECT_EQ(services.media.files, (std::vector<std::string>{"/there.wav", "/samples/moved.wav"}));
    EXPECT_EQ(services.dialogs.questions.size(), 1u) << "asked once; No suppresses every later dialog";
    EXPECT_TRUE(services.dialogs.fileRequests.empty());
    // The base folder is put in front of the whole saved path, which gives the double slash. The
    // attempt must have been made before the user was asked.
    EXPECT_NE(std::find(services.media.attempts.begin(), services.media.attempts.end(), "/base//gone/a.wav"),
              services.media.attempts.end());

    // Destroys the first tree so that MdRoot is free for the second load.
    root.reset();
    services.dialogs.questions.clear();
    services.dialogs.answerYes = true;
    // There is one answer for two requests, so the second file dialog ends as if cancelled.
    services.dialogs.fileAnswers = {"/picked/a.wav"};
    services.media.existing.insert("/picked/a.wav");
    root.reset(load(text));
    EXPECT_EQ(services.dialogs.questions.size(), 1u);
    EXPECT_EQ(services.dialogs.fileRequests.size(), 2u) << "Yes shows the file dialog for every later file";
    std::string mediaDir;
    readConfigString("Application.mediaDir", mediaDir);
    // The folder of the file the user picked becomes the new media folder, which helps to find
    // further files without asking.
    EXPECT_EQ(mediaDir, "/picked");
    removeConfigKey("Application.mediaDir");
    removeConfigKey("Application.baseDir");
}

// A relative media path that is not found where it stands is looked for
// beside the layout file, then among the plug-in's resources (a document
// that is no file, such as a host's state, has only the resources), each
// through the path check: a path leading out of its folder is never
// tried. What is found nowhere is said in the status row. Files among the
// resources are written relative to them, as they are read.
TEST_F(LayoutFixture, RelativeMediaPathsAreLookedForBesideTheLayoutThenAmongTheResources)
{
    const std::string folder = std::filesystem::path(temporaryPath("song.modlet")).parent_path().string();
    const std::string resources = "/opt/modlet/resources";
    layoutServices::setResourcesFolder(resources);
    // The file beside.mid exists in both folders, so the result shows which is searched first. The
    // target of ../out.wav exists as well, so a missing file is no reason for leaving it out; the
    // path check has to stop it.
    services.media.existing = {folder + "/midi/beside.mid", resources + "/midi/beside.mid", resources + "/shipped.wav",
                               folder + "/../out.wav", "/opt/modlet/out.wav"};
    const std::string text = "<BoardLayout><MediaPool>"
                             "<MediaEntry filename =\"midi/beside.mid\" /><MediaEntry filename =\"shipped.wav\" />"
                             "<MediaEntry filename =\"../out.wav\" /><MediaEntry filename =\"gone.wav\" />"
                             "</MediaPool><ModletGroup id=\"MdRoot\"/></BoardLayout>";
    // The layout must really be on disk, since its folder is known to the reader only when it
    // loads from a path.
    std::ofstream(folder + "/song.modlet") << text;
    auto tried = [&](const std::string& path) {
        return std::count(services.media.attempts.begin(), services.media.attempts.end(), path);
    };
    {
        SCOPED_TRACE("a layout file");
        LogCapture log;
        XMLSerializer s;
        OwnedRoot root(s.load(folder + "/song.modlet", &context, nullptr));
        ASSERT_NE(root.group, nullptr);
        EXPECT_EQ(services.media.files,
                  (std::vector<std::string>{folder + "/midi/beside.mid", resources + "/shipped.wav"}));
        EXPECT_EQ(tried(resources + "/midi/beside.mid"), 0) << "found beside the layout first";
        // Not a single attempt may be made, neither with the dots in the path nor with them
        // resolved.
        EXPECT_EQ(tried(folder + "/../out.wav") + tried("/opt/modlet/out.wav"), 0);
        EXPECT_TRUE(log.contains("media file: refused path outside " + folder));
        // The status row names the first file that was not found and counts the others: gone.wav
        // is the one behind "+1".
        EXPECT_EQ(services.dialogs.status, "Media file not found: ../out.wav (+1)");
        EXPECT_TRUE(log.contains("XMLSerializer: media file not found: gone.wav (nor beside the layout in " + folder +
                                 ") (nor in the resources " + resources + ")"));
    }
    // The attempts and the list of files are cleared so that what follows belongs to the second
    // load alone.
    services.media.files.clear();
    services.media.attempts.clear();
    services.dialogs.status.clear();
    {
        SCOPED_TRACE("a host's state");
        OwnedRoot root(load(text));
        // Loaded from text there is no layout folder, so the copy of beside.mid among the
        // resources is taken this time.
        EXPECT_EQ(services.media.files,
                  (std::vector<std::string>{resources + "/midi/beside.mid", resources + "/shipped.wav"}));
        EXPECT_EQ(services.dialogs.status, "Media file not found: ../out.wav (+1)");
        const std::string saved = save(root.group);
        EXPECT_NE(saved.find("<MediaEntry filename =\"midi/beside.mid\" />"), std::string::npos) << saved;
        EXPECT_NE(saved.find("<MediaEntry filename =\"shipped.wav\" />"), std::string::npos) << saved;
    }
    services.media.files = {folder + "/midi/beside.mid"};
    OwnedRoot other(load("<BoardLayout><ModletGroup id=\"MdOther\"/></BoardLayout>"));
    EXPECT_NE(save(other.group).find("<MediaEntry filename =\"" + folder + "/midi/beside.mid\" />"), std::string::npos)
        << "outside the resources: the whole path";
    // The resources folder is kept outside the fixture and would otherwise still hold for later
    // tests.
    layoutServices::setResourcesFolder({});
}

TEST_F(LayoutFixture, OfflineMarkIsAppliedOnlyWhenAsked)
{
    const std::string text = "<BoardLayout offline=\"true\"><ModletGroup id=\"OffRoot\"/></BoardLayout>";
    {
        XMLSerializer s;
        // With the switch off, the mark in the document must not change the context.
        s.applyOffline = false;
        OwnedRoot root(s.loadText(text, &context, nullptr));
        EXPECT_FALSE(context.offline);
    }
    OwnedRoot root(load(text));
    EXPECT_TRUE(context.offline);
    // The context is offline from the load before, so this also shows that loading can clear the
    // state. The document has no group and builds nothing, yet its mark is applied.
    root.reset(load("<BoardLayout offline=\"TRUE\"/>"));
    EXPECT_FALSE(context.offline);
}

namespace {

// Writing its custom data fails.
class ThrowingModule : public Modlet {
public:
    ThrowingModule() { setTypeId("com.taviro.ptest.Throwing"); }
    void process() override {}
    // The writer asks for these keys in the middle of the module's element, so the exception
    // arrives while several elements are still open.
    std::vector<std::string> getCustomDataKeys() override { throw std::runtime_error("broken"); }
};

}  // namespace

TEST_F(LayoutFixture, AnExceptionWhileWritingStillEndsTheDocument)
{
    OwnedRoot root(addGroup(context, nullptr, "ThrowRoot", 0, 0));
    // Created directly, because this class is local to the test and not registered with the
    // factory.
    auto* m = new ThrowingModule;
    m->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root->addModlet(m));
    const std::string path = temporaryPath("throwing.modlet");
    XMLSerializer s;
    EXPECT_FALSE(s.save(root.group, path, nullptr, false));
    const std::string text = readAll(path);
    // The closing tag is 14 characters long and the line break makes 15. Finding them at the end
    // shows that the open elements were closed although the save reports a failure.
    EXPECT_EQ(text.substr(text.size() - 15), "</BoardLayout>\n");
    ASSERT_FALSE(services.dialogs.messages.empty());
    EXPECT_EQ(services.dialogs.messages.back().first, "Major error occurred while trying to save file");
}

TEST_F(LayoutFixture, DeviceModulesAreFoundByNameSubstitutedOrKeptAsPlaceholders)
{
    // The device is present under another number than the saved one: the file has MidiInput_7
    // while Keyboard is now MidiInput_1. The name decides.
    services.devices.present["Keyboard"] = "com.taviro.ptest.MidiInput_1";
    const std::string text =
        "<BoardLayout><ModletGroup id=\"DvRoot\">"
        "<Modlet id=\"DvMoved\" type=\"com.taviro.ptest.MidiInput_7\" displayName=\"Keyboard\"/>"
        "<Modlet id=\"DvGone\" type=\"com.taviro.ptest.MidiInput_1\" displayName=\"Old\">"
        "<ChannelConfig numSampleIn=\"0\" numSampleOut=\"0\" numMidiIn=\"0\" numMidiOut=\"2\"/>"
        "<CustomData name=\"DeviceName\">Pads</CustomData></Modlet>"
        "<Modlet id=\"DvFailing\" type=\"com.taviro.ptest.Failing\"/>"
        "</ModletGroup></BoardLayout>";
    const std::string path = temporaryPath("devices.modlet");
    std::ofstream(path, std::ios::binary) << text;
    {
        LogCapture log;
        XMLSerializer s;
        OwnedRoot root(s.load(path, &context, nullptr));
        ASSERT_NE(root.group, nullptr);
        EXPECT_EQ(root->getModlet("DvMoved")->getTypeId(), "com.taviro.ptest.MidiInput_1") << "found by its name";
        // DvGone has the display name "Old" and the stored device name "Pads". The search uses the
        // stored one, which a user's renaming of the module does not touch.
        EXPECT_TRUE(log.contains("buildModlet nothing found for name: Pads"));
        EXPECT_EQ(root->getModlet("DvGone")->getTypeId(), "com.taviro.ptest.MidiInput_1") << "substituted";
        EXPECT_FALSE(root->getModlet("DvFailing")->isEnabled()) << "kept, disabled";
        EXPECT_TRUE(log.contains("ERROR!! eff->init failed!"));
    }
    // The same file is loaded again with substitution switched off, so the missing device has to
    // become a placeholder. The setting is shared and is removed right after the load.
    writeConfigInt("MIDI.neverSubstituteDevice", 1);
    XMLSerializer s;
    OwnedRoot root(s.load(path, &context, nullptr));
    removeConfigKey("MIDI.neverSubstituteDevice");
    auto* placeholder = dynamic_cast<UnknownModlet*>(root->getModlet("DvGone"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->getDeviceName(), "Pads");
    EXPECT_EQ(placeholder->outputCount(), 2u) << "the saved ports, so its cables survive";
    // The placeholder is saved with the type it stands for, so a later load can look for the
    // device again.
    EXPECT_NE(save(root.group, false).find("type=\"com.taviro.ptest.MidiInput_1\""), std::string::npos);
}

TEST_F(LayoutFixture, MissingFilesOfFileParametersCanBeLocated)
{
    // The path holds the single byte E9 and the text declares no encoding. It is read as
    // ISO-8859-1, so the dialog and the parameter see the two UTF-8 bytes C3 A9.
    const std::string text =
        "<BoardLayout><ModletGroup id=\"FlRoot\">"
        "<Modlet id=\"FlA\" type=\"com.taviro.ptest.SettingsModule\">"
        "<Parameter id=\"1\">/nowhere/caf\xE9.wav</Parameter></Modlet>"
        "<Modlet id=\"FlB\" type=\"com.taviro.ptest.SettingsModule\">"
        "<Parameter id=\"1\">/nowhere/other.wav</Parameter></Modlet>"
        "</ModletGroup></BoardLayout>";
    // One answer for two missing files: the first is replaced, and the second request counts as
    // cancelled.
    services.dialogs.fileAnswers = {"/found/caf\xC3\xA9.wav"};
    OwnedRoot root(load(text));
    ASSERT_EQ(services.dialogs.fileRequests.size(), 2u);
    EXPECT_EQ(services.dialogs.fileRequests[0], "Locate file caf\xC3\xA9.wav");
    std::string a, b;
    root->getModlet("FlA")->getParameter(1)->getValue(a);
    root->getModlet("FlB")->getParameter(1)->getValue(b);
    EXPECT_EQ(a, "/found/caf\xC3\xA9.wav");
    EXPECT_EQ(b, "/nowhere/other.wav") << "cancelled: the missing path stays";
}

TEST_F(LayoutFixture, UniqueNamesAndLinkIdsAreEscaped)
{
    // Unique names appear as ids and again in cables and parameter links. If one of these places
    // escaped them differently, the names would no longer match after loading.
    const std::string odd = "Odd&\"<name>";
    std::string text;
    {
        OwnedRoot root(addGroup(context, nullptr, "EscRoot", 0, 0));
        addModule(context, root.group, "com.taviro.test.ConstantSource", odd);
        addModule(context, root.group, "com.taviro.test.GainSum", "EscGain");
        ASSERT_TRUE(link(root.group, odd, 0, "EscGain", 0));
        ASSERT_TRUE(linkParameters(root->getModlet(odd), ModletParameterId::useFades, root->getModlet("EscGain"), 0));
        text = save(root.group, false);
    }
    EXPECT_NE(text.find("<Link producerId=\"Odd&amp;&quot;&lt;name&gt;\""), std::string::npos);
    EXPECT_EQ(xmllint(text), 0);
    OwnedRoot loaded(load(text));
    ASSERT_NE(loaded->getModlet(odd), nullptr);
    EXPECT_TRUE(hasLink(loaded.group, odd, 0, "EscGain", 0));
    EXPECT_TRUE(parameterLinked(loaded->getModlet(odd), ModletParameterId::useFades, loaded->getModlet("EscGain"), 0));
}

TEST_F(LayoutFixture, TextOutsideLatin1ComesBackAsItWasInEveryField)
{
    const std::string omega = "\xCE\xA9 path\tsub";
    const std::string han = "\xE4\xB8\xAD text";
    std::string first;
    {
        OwnedRoot root(buildSmall());
        auto* fx = dynamic_cast<ModletGroup*>(root->getModlet("Group1"));
        fx->displayPath = omega;
        fx->author = "\xE4\xBD\x9C\xE8\x80\x85";
        Modlet* gain = root->getModlet("Gain1");
        gain->setCustomData("note", han);
        // This character takes four UTF-8 bytes. An ISO-8859-1 document can hold it only as a
        // reference to the whole character; a pair of surrogate references is not allowed in XML.
        gain->applyDisplayName("\xF0\x9F\x8E\xB9 keys");
        first = save(root.group);
    }
    EXPECT_EQ(xmllint(first), 0);
    OwnedRoot loaded(load(first));
    ASSERT_NE(loaded.group, nullptr);
    auto* fx = dynamic_cast<ModletGroup*>(loaded->getModlet("Group1"));
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->displayPath, omega);
    EXPECT_EQ(fx->author, "\xE4\xBD\x9C\xE8\x80\x85");
    EXPECT_EQ(loaded->getModlet("Gain1")->getCustomData("note"), han);
    EXPECT_EQ(loaded->getModlet("Gain1")->getDisplayName(), "\xF0\x9F\x8E\xB9 keys");
    // Equal bytes on the second save show that conversion does not add up, for instance by
    // escaping a reference a second time.
    EXPECT_EQ(save(loaded.group), first);
}

TEST_F(LayoutFixture, LayoutsWithWhatXmlDoesNotAllowBuildNothing)
{
    std::string good;
    {
        OwnedRoot root(buildSmall());
        good = save(root.group);
    }
    const std::string needle = "displayName=\"Gain\"";
    ASSERT_NE(good.find(needle), std::string::npos);
    // The five names hold a reference to character 0, one to a lone surrogate, an entity that is
    // not defined, a bare ampersand and a raw control character. XML allows none of them, so the
    // whole document is refused, even though the fault lies in one display name.
    for (const char* name : {"G&#0;ain", "G&#xDFFF;ain", "G&bogus;ain", "R&B", "a\x02z"}) {
        std::string bad = good;
        bad.replace(bad.find(needle), needle.size(), std::string("displayName=\"") + name + "\"");
        ModletGroup* loaded = load(bad);
        EXPECT_EQ(loaded, nullptr) << name;
        // Deleting null does nothing. If a document were built after all, this frees its names for
        // the next pass.
        delete loaded;
    }
}

TEST_F(LayoutFixture, NumbersAreReadStrictlyAndABadOneIsSkippedNotWrapped)
{
    std::string good;
    {
        OwnedRoot root(buildSmall());
        good = save(root.group);
    }
    // Gain1 is the one module set to 0.25, so the value at the end makes the match hit its
    // parameter. The text stops right after the number, so a replacement can end in another number
    // and keep the closing tag.
    const std::string gainValue =
        "<Parameter id=\"0\" userMin=\"0\" userMax=\"2\" lockedForRandom=\"false\" mutationFactor=\"0.1\">0.250000";
    const std::string cable = "<Link producerId=\"Source1\" producerChannel=\"0\" listenerId=\"Gain1\" listenerChannel=\"0\"/>";
    const std::string paramLink = "producerParamId=\"0\"";
    auto gainValueOf = [](ModletGroup* g) {
        double v = 0.0;
        g->getModlet("Gain1")->getParameter(0)->getValue(v);
        return v;
    };
    // Each case swaps one piece of a good document and checks the loaded tree. The numbers are
    // chosen to show wrapping: 4294967296 cut to 32 bits is 0 and would set the real parameter 0,
    // and 70000 cut to 16 bits would give version 4464. After the negative channel, one of the
    // root's two cables is left.
    struct Case {
        const char* what;
        std::string from, to;
        std::function<void(ModletGroup*)> check;
    } cases[] = {
        {"parameter without an id", gainValue,
         "<Parameter userMin=\"0\" userMax=\"2\" lockedForRandom=\"false\" mutationFactor=\"0.1\">0.9",
         [&](ModletGroup* g) { EXPECT_NE(gainValueOf(g), 0.9); }},
        {"parameter id beyond 32 bits", gainValue,
         "<Parameter id=\"4294967296\" userMin=\"0\" userMax=\"2\" lockedForRandom=\"false\" mutationFactor=\"0.1\">0.9",
         [&](ModletGroup* g) { EXPECT_NE(gainValueOf(g), 0.9); }},
        {"parameter id with letters after it", gainValue,
         "<Parameter id=\"0x\" userMin=\"0\" userMax=\"2\" lockedForRandom=\"false\" mutationFactor=\"0.1\">0.9",
         [&](ModletGroup* g) { EXPECT_NE(gainValueOf(g), 0.9); }},
        {"cable channel that is not a number", cable,
         "<Link producerId=\"Source1\" producerChannel=\"0\" listenerId=\"Gain1\" listenerChannel=\"abc\"/>",
         [](ModletGroup* g) { EXPECT_FALSE(hasLink(g, "Source1", 0, "Gain1", 0)); }},
        {"negative cable channel", cable,
         "<Link producerId=\"Source1\" producerChannel=\"-1\" listenerId=\"Gain1\" listenerChannel=\"0\"/>",
         [](ModletGroup* g) { EXPECT_EQ(g->getLinks().size(), 1u); }},
        {"group version beyond 16 bits", "version=\"2.3\"", "version=\"70000.99999\"",
         [](ModletGroup* g) {
             auto* fx = dynamic_cast<ModletGroup*>(g->getModlet("Group1"));
             // Neither half of the bad version is used; the group itself stays and has the default
             // 1.0.
             EXPECT_EQ(fx->versionMajor, 1);
             EXPECT_EQ(fx->versionMinor, 0);
         }},
        {"parameter link id that is not a number", paramLink, "producerParamId=\"one\"",
         [](ModletGroup* g) {
             EXPECT_FALSE(parameterLinked(g->getModlet("Gain1"), 0, g->getModlet("Settings1"), 0));
         }},
        {"well-formed numbers with blanks and a plus sign", paramLink, "producerParamId=\" +0 \"",
         [](ModletGroup* g) {
             EXPECT_TRUE(parameterLinked(g->getModlet("Gain1"), 0, g->getModlet("Settings1"), 0));
         }},
    };
    // Every pass starts from the good text again, so the changes do not add up, and each tree is
    // destroyed before the next load needs its names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = good;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        OwnedRoot loaded(load(text));
        ASSERT_NE(loaded.group, nullptr);
        c.check(loaded.group);
    }
}

TEST_F(LayoutFixture, GroupsNestedDeeperThanTheReaderBuildsRefuseTheLayout)
{
    std::string good;
    {
        OwnedRoot root(buildSmall());
        good = save(root.group);
    }
    std::string nested;
    // The groups are opened one inside another and closed afterwards, so the document is well
    // formed and only its depth can be the reason for refusing it.
    for (int i = 0; i < 70; ++i)
        nested += "<ModletGroup id=\"Deep" + std::to_string(i) + "\" displayName=\"\" zoom=\"1\" processingMode=\"process\">";
    for (int i = 0; i < 70; ++i)
        nested += "</ModletGroup>";
    std::string text = good;
    // The position of the root's first cable lies inside the root group, so the nested groups
    // become part of a layout that would load without them.
    text.insert(text.find("<Link producerId=\"Source1\""), nested);
    services.dialogs.messages.clear();
    ModletGroup* loaded = load(text);
    // The whole layout is refused instead of being cut off at the limit; a shortened tree could be
    // saved over the full one without notice.
    EXPECT_EQ(loaded, nullptr);
    delete loaded;
    ASSERT_FALSE(services.dialogs.messages.empty());
    EXPECT_EQ(services.dialogs.messages.back().first, "The layout nests groups too deeply and was not loaded");
}
