// The dialogs of the group and container commands and MIDI learn, run
// modally and answered by synthetic keys: what they show for a group or a
// container, how typed numbers are read, which end code they give, and
// that learning links only what it reports.
#include "GuiTestSupport.h"
#include "WhileModal.h"
#include "ModuleTestSupport.h"

#include "app/AppToolkit.h"
#include "settings/ConfigStore.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "gui/HostServices.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/EditDialogs.h"
#include "parameters/MIDICCSource.h"

#include <wx/spinctrl.h>

#include <functional>

namespace taviro::test {
namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

void pressKey(wxWindow* d, int key)
{
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = key;
    e.SetEventObject(d);
    d->ProcessWindowEvent(e);
}

// Message boxes are recorded instead of shown.
struct RecordedMessages : AppToolkit {
    RecordedMessages() : previous(appToolkit()) { setAppToolkit(this); }
    ~RecordedMessages() override { setAppToolkit(previous); }
    void showMessage(const std::string&, const std::string& text, int kind) override
    {
        messages.push_back({text, kind});
    }
    AppToolkit* previous;
    std::vector<std::pair<std::string, int>> messages;
};

TEST(GroupDialog, NumbersAreReadLikeStrtolAndClampedToTheirLimits)
{
    const struct {
        const char* text;
        long limit;
        int expected;
    } cases[] = {
        {"500", 128, 128}, {"", 128, 0}, {"12x", 128, 12}, {"  7", 128, 7}, {"-3", 128, 0},
        {"abc", 128, 0},   {"123", 99, 99}, {"99999999999999999999", 99, 0}, {"+5", 99, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseBoundedNumber(c.text, c.limit), c.expected);
    }
}

TEST(GroupDialog, ShowsTheGroupsPortsAndHandsBackWhatWasTyped)
{
    Harness h;
    // A group made from a selection: its ports are not configured yet.
    auto* fresh = h.add<ModletGroup>(&h.root);
    {
        GroupConfigDialog d(nullptr, fresh);
        const char* shown[8] = {"2", "1", "0", "0", "2", "1", "0", "0"};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(d.countBox(i)->GetValue(), shown[i]) << i;
            EXPECT_TRUE(d.countBox(i)->IsEnabled()) << "a group inside another has editable ports";
        }
    }

    auto* configured = h.add<ModletGroup>(&h.root);
    configured->setChannels(3, 0, 0, 0, 0, 0, 0, 1);
    configured->author = "someone";
    configured->displayPath = "Groups\\tMine";
    configured->versionMajor = 2;
    configured->versionMinor = 7;
    GroupConfigDialog d(nullptr, configured);
    const char* shown[8] = {"3", "0", "0", "0", "0", "0", "0", "1"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.countBox(i)->GetValue(), shown[i]) << i;
    EXPECT_EQ(d.authorBox()->GetValue(), "someone");
    EXPECT_EQ(d.majorBox()->GetValue(), "2");
    EXPECT_EQ(d.minorBox()->GetValue(), "7");

    const int result = runModal(d, [&](ModalDialog* open) {
        d.countBox(0)->ChangeValue("500");
        d.countBox(1)->ChangeValue("");
        d.countBox(7)->ChangeValue("12a");  // pasted: the letter is ignored
        d.majorBox()->ChangeValue("123");
        d.minorBox()->ChangeValue("");
        d.nameBox()->ChangeValue("Renamed");
        pressKey(open, WXK_RETURN);
    });
    EXPECT_EQ(result, dialogOK);
    int c[8];
    d.getChannelCounts(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    EXPECT_EQ(c[0], 128);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[7], 12);
    EXPECT_EQ(d.versionMajor, 99);
    EXPECT_EQ(d.versionMinor, 0);
    EXPECT_EQ(d.getName(), "Renamed");
    EXPECT_EQ(d.getDisplayPath(), "Groups\\tMine") << "the separator stays as stored";
    EXPECT_GE(d.GetPosition().y, 50);

    // Escape cancels; the group itself never changed.
    GroupConfigDialog again(nullptr, configured);
    EXPECT_EQ(runModal(again, [](ModalDialog* open) { pressKey(open, WXK_ESCAPE); }), dialogCancel);
    EXPECT_EQ(configured->author, "someone");
}

TEST(GroupDialog, TheRootGroupsPortsCannotBeEdited)
{
    Harness h;
    GroupConfigDialog d(nullptr, &h.root);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(d.countBox(i)->IsEnabled()) << i;
}

TEST(PolyphonyDialog, APlainGroupGetsTheDefaultsAndABadCountChangesNothing)
{
    Harness h;
    auto* group = h.add<ModletGroup>(&h.root);
    PolyphonyConfigDialog d(nullptr, group);
    EXPECT_EQ(d.getVoiceCount(), 12);
    EXPECT_EQ(d.noteProtection()->GetStringSelection(), "None");
    EXPECT_EQ(d.stealingPriority()->GetStringSelection(), "Arbitrary");
    EXPECT_FALSE(d.getRetrigger());
    EXPECT_FALSE(d.retrigger()->IsEnabled()) << "retrigger is for one voice only";
    EXPECT_FALSE(d.unPolyphonizeButton()->IsEnabled());

    // A count of 1 frees the retrigger box; 2 locks it again, keeping its tick.
    d.voiceCount()->SetValue(1);
    d.voiceCountChanged();
    EXPECT_TRUE(d.retrigger()->IsEnabled());
    d.retrigger()->SetValue(true);
    d.voiceCount()->SetValue(2);
    d.voiceCountChanged();
    EXPECT_FALSE(d.retrigger()->IsEnabled());
    EXPECT_TRUE(d.getRetrigger());

    for (const char* typed : {"0", "200"}) {
        SCOPED_TRACE(typed);
        PolyphonyConfigDialog bad(nullptr, group);
        EXPECT_EQ(runModal(bad,
                           [&](ModalDialog* open) {
                               // Typed into the entry, not yet taken by the spin button.
                               gtk_entry_set_text(GTK_ENTRY(bad.voiceCount()->GetHandle()), typed);
                               pressKey(open, WXK_RETURN);
                           }),
                  dialogCancel);
    }
    PolyphonyConfigDialog good(nullptr, group);
    EXPECT_EQ(runModal(good,
                       [&](ModalDialog* open) {
                           good.voiceCount()->SetValue(8);
                           pressKey(open, WXK_RETURN);
                       }),
              dialogOK);
    EXPECT_EQ(good.getVoiceCount(), 8);
}

TEST(PolyphonyDialog, UnPolyphonizeEndsWithItsOwnCode)
{
    Harness h;
    auto* group = h.add<ModletGroup>(&h.root);
    PolyphonyConfigDialog d(nullptr, group);
    d.unPolyphonizeButton()->Enable(true);
    EXPECT_EQ(runModal(d,
                       [&](ModalDialog*) {
                           wxCommandEvent click(wxEVT_MENU, PolyphonyConfigDialog::unPolyphonizeId);
                           d.unPolyphonizeButton()->ProcessWindowEvent(click);
                       }),
              PolyphonyConfigDialog::unPolyphonizeId);
}

// A controller source whose capture the test makes.
class LearnProbe : public MIDICCSource {
public:
    LearnProbe()
    {
        assignName("Keys");
        buildCCParameters(100);
    }
    void capture(int32_t id) { captureParameterId(id); }
    int learnType() const { return learnCCType_.load(); }
    void process() override {}
};

class Target : public Modlet {
public:
    Target()
    {
        setTypeId("com.taviro.test.LearnTarget");
        assignName("Target");
        addParameter(new Parameter(this, 3, "Cutoff", ParameterGUIKind::slider, true, 0.0, 0.0, 1.0, 0.1, "", 2,
                                   ParameterCurve::linear));
    }
    void process() override {}
};

TEST(LearnDialog, TheStoredCCTypeIsUsedAndAChoiceIsStoredAtOnce)
{
    Harness h;
    auto* source = h.add<LearnProbe>();
    auto* target = h.add<Target>();
    writeConfigInt(ccTypeKey("Keys"), 2);
    LearnDialog d(nullptr, target->getParameter(3), source);
    EXPECT_EQ(d.ccTypes()->GetStringSelection(), "Relative (binary offset)");
    EXPECT_EQ(source->learnType(), 2);
    const int result = runModal(d, [&](ModalDialog*) {
        d.ccTypes()->SetSelection(4);
        wxCommandEvent choice(wxEVT_CHOICE, LearnDialog::ccTypeId);
        choice.SetInt(4);
        d.ccTypes()->ProcessWindowEvent(choice);
        d.cancel();
    });
    EXPECT_EQ(result, dialogCancel);
    int stored = -1;
    readConfigInt(ccTypeKey("Keys"), stored);
    EXPECT_EQ(stored, 4) << "kept although the dialog was cancelled";
    EXPECT_FALSE(source->isLearning());
    EXPECT_FALSE(d.learned());
}

TEST(LearnDialog, ACaptureLinksTheControllerAndARefusedLinkIsNotReportedAsSuccess)
{
    Harness h;
    auto* source = h.add<LearnProbe>();
    auto* target = h.add<Target>();
    ParameterPool* pool = hostParameterPool();
    ASSERT_NE(pool, nullptr);
    const int cc = source->getFirstCCParameterId() + 7;
    ASSERT_NE(source->getParameter(cc), nullptr);
    RecordedMessages boxes;

    // Moving a controller before the first idle step does not count.
    source->capture(cc);
    LearnDialog d(nullptr, target->getParameter(3), source);
    d.poll();
    EXPECT_TRUE(source->isLearning());
    EXPECT_FALSE(d.done());
    source->capture(cc);
    d.poll();
    EXPECT_TRUE(d.done());
    EXPECT_TRUE(d.learned());
    EXPECT_FALSE(source->isLearning());
    std::vector<ParameterLinkPair> links;
    pool->getLinks(target->getParameter(3), links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source, source->getParameter(cc));
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(boxes.messages[0].first.find("Cutoff controlled by"), std::string::npos);

    // The same controller again: the pool refuses the second link.
    LearnDialog twice(nullptr, target->getParameter(3), source);
    twice.poll();
    source->capture(cc);
    twice.poll();
    EXPECT_TRUE(twice.done());
    EXPECT_FALSE(twice.learned());
    ASSERT_FALSE(boxes.messages.empty());
    EXPECT_EQ(boxes.messages.back().first.find("controlled by"), std::string::npos);
    pool->unlinkParameters(source->getParameter(cc), target->getParameter(3));
}

}  // namespace
}  // namespace taviro::test
