/*
 * Checks what a selection of modules and cables writes as a ModletSelection document and what
 * loading such text builds in a group. Most tests build and link modules under a root group, save
 * some of them to text, and load that text with a second XMLSerializer into the same group or
 * another one. The reader's renameMap then leads from an id in the text to the module built for
 * it, since a copy pasted beside its original goes by another name.
 */
#include "persistence/XMLSerializer.h"
#include "persistence/support/LayoutBuilder.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace taviro;
using namespace taviro::test;

namespace {

// GoogleTest constructs the fixture anew for each test, so no test sees another's modules. The
// initializer of root passes context to addGroup, so context must stay declared above it; members
// are destroyed in reverse order, so root also goes first.
struct SelectionFixture : ::testing::Test {
    FakeServices services;
    LayoutContext context;
    OwnedRoot root{addGroup(context, nullptr, "SelRoot", 0, 0)};

    // The flag tells the two kinds of item apart: false goes with a module and an empty link, true
    // with a null module and the link.
    SelectionItem box(Modlet* m) { return SelectionItem{m, false, {}}; }
    SelectionItem cable(const ModletLink& l) { return SelectionItem{nullptr, true, l}; }

    // Uses a new serializer for each call, so nothing kept by one save can reach the next.
    std::string saveObjects(const std::vector<SelectionItem>& items)
    {
        XMLSerializer s;
        std::ostringstream out;
        s.saveSelection(items, out);
        return out.str();
    }

    // Returns the names in g that are missing from before, in the order getModletNames gives them.
    // With before {A, B} and a group now holding A, B and C, the result is {C}. The caller must
    // collect before ahead of the load, and removed modules go unreported.
    std::vector<std::string> newNames(const std::vector<std::string>& before, ModletGroup* g)
    {
        std::vector<std::string> after, added;
        g->getModletNames(after);
        for (const std::string& n : after)
            if (std::find(before.begin(), before.end(), n) == before.end())
                added.push_back(n);
        return added;
    }
};

}  // namespace

TEST_F(SelectionFixture, SelectedObjectsMatchTheGoldenFileAndPasteNextToTheOriginals)
{
    Modlet* source = addModule(context, root.group, "com.taviro.test.ConstantSource", "SelSource");
    Modlet* gain = addModule(context, root.group, "com.taviro.test.GainSum", "SelGain");
    Modlet* settings = addModule(context, root.group, "com.taviro.ptest.SettingsModule", "SelSettings");
    addModule(context, root.group, "com.taviro.test.PassThrough", "SelOut");
    setBox(source, 0, 0);
    setBox(gain, 120, 0);
    ASSERT_TRUE(link(root.group, "SelSource", 0, "SelGain", 0));
    ASSERT_TRUE(link(root.group, "SelGain", 0, "SelOut", 0));
    // SelSettings is left out of the selection below, so these two parameter links cross its edge,
    // one in each direction.
    ASSERT_TRUE(linkParameters(gain, 0, settings, 0));
    ASSERT_TRUE(linkParameters(settings, 3, gain, 0));

    // Index 0 is expected to be the cable linked first, SelSource to SelGain; linking in another
    // order would select a different cable.
    const std::string text = saveObjects({box(source), box(gain), cable(root->getLinks()[0])});
    EXPECT_EQ(text, golden("selection.xml", text));
    EXPECT_EQ(xmllint(text), 0);
    // 19 is the length of the expected ending: one line feed and the 18 characters of the end tag.
    EXPECT_EQ(text.substr(text.size() - 19), "\n</ModletSelection>") << "no line feed after the end tag";

    std::vector<std::string> before;
    root->getModletNames(before);
    XMLSerializer reader;
    std::vector<Modlet*> windows;
    // A plain paste passes false, null and false at the end. Later tests use these arguments for
    // voice copies, for getting back the built module, and for stopping after the first module.
    ASSERT_TRUE(reader.loadSelection(text, root.group, &context, &windows, false, nullptr, false));
    const std::vector<std::string> added = newNames(before, root.group);
    ASSERT_EQ(added.size(), 2u);
    // at() throws when the id was never mapped, which fails the test here instead of looking up an
    // empty name.
    Modlet* sourceCopy = Modlet::findModlet(reader.renameMap.at("SelSource"));
    Modlet* gainCopy = Modlet::findModlet(reader.renameMap.at("SelGain"));
    ASSERT_TRUE(sourceCopy && gainCopy);
    EXPECT_TRUE(hasLink(root.group, sourceCopy->uniqueName(), 0, gainCopy->uniqueName(), 0));
    EXPECT_FALSE(hasLink(root.group, gainCopy->uniqueName(), 0, "SelOut", 0)) << "that cable was not selected";
    // Links with the unselected module are made a second time from the copy.
    EXPECT_TRUE(parameterLinked(gainCopy, 0, settings, 0));
    EXPECT_TRUE(parameterLinked(settings, 3, gainCopy, 0));
    EXPECT_TRUE(parameterLinked(gain, 0, settings, 0));
}

TEST_F(SelectionFixture, CablesToTheSourceGroupsPortsStayOnlyWhenPastedBackIntoIt)
{
    ModletGroup* group = addGroup(context, root.group, "SelGroup", 1, 1);
    ModletGroup* other = addGroup(context, root.group, "SelOther", 1, 1);
    Modlet* inner = addModule(context, group, "com.taviro.test.PassThrough", "SelInner");
    // Inside a group, a cable names the group itself to reach the group's own port, so this one
    // runs from SelGroup's port 0 to the module.
    ASSERT_TRUE(link(group, "SelGroup", 0, "SelInner", 0));
    const std::string text = saveObjects({box(inner), cable(group->getLinks()[0])});
    EXPECT_NE(text.find("<ModletSelection parentGroup=\"SelGroup\">"), std::string::npos);

    XMLSerializer back;
    back.loadSelection(text, group, &context, nullptr, false, nullptr, false);
    // The port end keeps the name SelGroup, while the module end follows the rename to the new
    // copy.
    EXPECT_TRUE(hasLink(group, "SelGroup", 0, back.renameMap.at("SelInner"), 0));

    XMLSerializer elsewhere;
    elsewhere.loadSelection(text, other, &context, nullptr, false, nullptr, false);
    // The module is still built in the other group; only its cable to the port is dropped, as
    // SelOther is not the parentGroup in the text.
    ASSERT_EQ(other->getChildren().size(), 1u);
    EXPECT_TRUE(other->getLinks().empty());

    // Without a module box there is no parentGroup and every cable is made.
    const std::string cablesOnly = saveObjects({cable(group->getLinks()[0])});
    // The line feed straight after the tag name shows that the element has no attributes.
    EXPECT_NE(cablesOnly.find("<ModletSelection>\n"), std::string::npos);
}

TEST_F(SelectionFixture, SingleModuleSelectionHoldsItsCablesButNoFeedbackOrExports)
{
    Modlet* a = addModule(context, root.group, "com.taviro.test.ConstantSource", "SelA");
    Modlet* dev = addModule(context, root.group, "com.taviro.ptest.MidiInput_1", "SelDev");
    Modlet* b = addModule(context, root.group, "com.taviro.test.GainSum", "SelB");
    Modlet* c = addModule(context, root.group, "com.taviro.test.PassThrough", "SelC");
    ASSERT_TRUE(link(root.group, "SelA", 0, "SelB", 0));
    ASSERT_TRUE(link(root.group, "SelB", 0, "SelC", 0));
    // SelB gets a feedback pairing here and an export on the next line, so their absence from the
    // text is a real result and not just a lack of data.
    dynamic_cast<FakeMIDIDevice*>(dev)->destinations.push_back(b);
    services.osc.servers[1] = FakeOSC::Server{"S", "1.2.3.4", 1, {"SelB"}};
    (void)a;
    (void)c;
    XMLSerializer s;
    std::ostringstream out;
    s.saveSingleSelection(b, out);
    const std::string text = out.str();
    // Both cables of SelB are written, the incoming and the outgoing one, though SelA and SelC are
    // not selected.
    EXPECT_NE(text.find("<Link producerId=\"SelA\""), std::string::npos);
    EXPECT_NE(text.find("<Link producerId=\"SelB\""), std::string::npos);
    EXPECT_EQ(text.find("MIDIFeedback"), std::string::npos);
    EXPECT_EQ(text.find("OSCServer"), std::string::npos);
    EXPECT_EQ(xmllint(text), 0);

    // The objects form writes the pairing from both selected devices' ends
    // and the exports of selected modules.
    Modlet* outDev = addModule(context, root.group, "com.taviro.ptest.MidiOutput_1", "SelOutDev");
    dynamic_cast<FakeMIDIDevice*>(dev)->destinations.push_back(outDev);
    dynamic_cast<FakeMIDIDevice*>(outDev)->sources.push_back(dev);
    const std::string objects = saveObjects({box(dev), box(outDev), box(b)});
    size_t n = 0;
    // Searching on from at + 1 steps past the match just counted. The count comes to 2 because
    // SelDev lists the pairing as a destination and SelOutDev lists it as a source.
    for (size_t at = objects.find("<MIDIFeedback source=\"SelDev\" destination=\"SelOutDev\"/>"); at != std::string::npos;
         at = objects.find("<MIDIFeedback source=\"SelDev\" destination=\"SelOutDev\"/>", at + 1))
        ++n;
    EXPECT_EQ(n, 2u);
    EXPECT_NE(objects.find("<OSCServer name=\"S\" ipAddress=\"1.2.3.4\" portNumber=\"1\">\n\t\t<OSCExport modletID=\"SelB\"/>"),
              std::string::npos);
}

TEST_F(SelectionFixture, FirstModuleOnlyBuildsOneModuleAndNoLaterCables)
{
    addModule(context, root.group, "com.taviro.test.ConstantSource", "SelFirst");
    addModule(context, root.group, "com.taviro.test.GainSum", "SelSecond");
    ASSERT_TRUE(link(root.group, "SelFirst", 0, "SelSecond", 0));
    // The order of the items matters: SelFirst comes first, so it is the one module the load below
    // builds.
    const std::string text = saveObjects({box(root->getModlet("SelFirst")), box(root->getModlet("SelSecond")),
                                          cable(root->getLinks()[0])});
    OwnedRoot target(addGroup(context, nullptr, "SelTarget", 0, 0));
    XMLSerializer s;
    Modlet* last = nullptr;
    ASSERT_TRUE(s.loadSelection(text, target.group, &context, nullptr, false, &last, true));
    ASSERT_EQ(target->getChildren().size(), 1u);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getTypeId(), "com.taviro.test.ConstantSource");
    EXPECT_TRUE(target->getLinks().empty());
}

TEST_F(SelectionFixture, VoiceCopiesIgnoreWindowsAndSyncLinks)
{
    Modlet* clock = addModule(context, root.group, "com.taviro.ptest.Clock", "SelClock");
    Modlet* follower = addModule(context, root.group, "com.taviro.test.SyncFollower", "SelFollower");
    // The sync relation is set at both ends, the follower's source here and the clock's listener
    // next.
    follower->setSyncSource(dynamic_cast<SyncSource*>(clock));
    dynamic_cast<SyncSource*>(clock)->addListener(follower);
    follower->openGUI(nullptr);
    XMLSerializer w;
    std::ostringstream out;
    w.saveSingleSelection(follower, out);
    const std::string text = out.str();
    // These two checks guard the ones below: without an open window and a sync link in the text,
    // the voice load would pass with nothing to ignore.
    ASSERT_NE(text.find("hidden=\"false\""), std::string::npos);
    ASSERT_NE(text.find("<SyncLink source=\"SelClock\" destination=\"SelFollower\"/>"), std::string::npos);

    std::vector<Modlet*> windows;
    OwnedRoot voices(addGroup(context, nullptr, "SelVoices", 0, 0));
    XMLSerializer v;
    v.loadSelection(text, voices.group, &context, &windows, true, nullptr, false);
    Modlet* voiceCopy = voices->getModlet(v.renameMap.at("SelFollower"));
    ASSERT_NE(voiceCopy, nullptr);
    // Both loads share this list, so it has to be empty here for the count of 1 after the second
    // load to mean the pasted module alone.
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(voiceCopy->getSyncSource(), nullptr);

    XMLSerializer p;
    p.loadSelection(text, root.group, &context, &windows, false, nullptr, false);
    Modlet* pasted = root->getModlet(p.renameMap.at("SelFollower"));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], pasted);
    EXPECT_EQ(pasted->getSyncSource(), dynamic_cast<SyncSource*>(clock));
}

TEST_F(SelectionFixture, DocumentsThatAreNotSelections)
{
    XMLSerializer s;
    Modlet* last = nullptr;
    EXPECT_FALSE(s.loadSelection("", root.group, &context, nullptr, false, &last, false));
    EXPECT_FALSE(s.loadSelection("just text", root.group, &context, nullptr, false, &last, false));
    EXPECT_TRUE(s.loadSelection("<ModletSelection/> trailing", root.group, &context, nullptr, false, &last, false));
    // A true result does not mean that something was built: a well-formed document with another
    // root element is accepted, yet its Modlet is not created.
    EXPECT_TRUE(s.loadSelection("<Other><Modlet id=\"X\" type=\"com.taviro.test.GainSum\"/></Other>", root.group,
                                &context, nullptr, false, &last, false));
    EXPECT_TRUE(root->getChildren().empty());
    EXPECT_EQ(last, nullptr);
}
