// What a module box tells about its module: the state badges left of it,
// the short type name on hover, the group's own ports renamed by a double
// click, and the character codes the canvas text is drawn with.
#include "CanvasTestSupport.h"

#include "core/DSPInfo.h"
#include "core/DataRecorder.h"
#include "core/Sync.h"
#include "gui/canvas/TextCodes.h"
#include "persistence/LayoutServices.h"

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// It carries no interface beside Modlet, so a badge on its box can come only from flags and
// sources a test sets on it.
class PlainModule : public Modlet {
public:
    PlainModule() { setTypeId("com.taviro.test.Plain"); }
    void process() override {}
};

class ClockModule : public Modlet, public SyncSource {
public:
    ClockModule()
    {
        setTypeId("com.taviro.test.Clock");
        setFlag(ModletFlags::syncSource, true);
    }
    void process() override {}
    std::string getSyncSourceName() const override { return "Clock"; }
};

class RecorderModule : public Modlet, public DataRecorder {
public:
    RecorderModule() { setTypeId("com.taviro.test.Recorder"); }
    void process() override {}
    bool isRecording() override { return recording; }
    bool recording = false;
};

class AdapterModule : public Modlet, public DSPAdapterInterface {
public:
    // The 64 is the number the badge shows as dsp(64) while no multiplier is in use.
    AdapterModule() : info(44100, 64, 512, 4, 0, false) { setTypeId("com.taviro.test.Adapter"); }
    void process() override {}
    ModletGroup* getGroup() override { return nullptr; }
    ModletGroup* releaseGroup() override { return nullptr; }
    DSPInfo* getAdapterDSPInfo() override { return &info; }
    double getSampleRateMultiplier() const override { return multiplier; }
    bool hasSampleRateMultiplier() const override { return multiplied; }
    bool isResampling() const override { return multiplied; }
    void setSampleRateMultiplier(double m) override { multiplier = m; }
    DSPInfo info;
    double multiplier = 1.0;
    bool multiplied = false;
};

// A sync source that is no module, so a follower can be tied to it without a second box on the
// scene.
class NamedSource : public SyncSource {
public:
    std::string getSyncSourceName() const override { return "Host"; }
};

// Returns the pointer it was given after initialising the module, so ownership stays with the
// caller, which wraps it in a unique_ptr. Being a template it keeps the concrete type, and tests
// can still reach fields such as multiplier or recording.
template <class M>
M* made(SceneFixture& f, M* m)
{
    m->init(&f.context, f.context.getDSPInfo());
    return m;
}

}  // namespace

TEST_F(SceneFixture, BoxesShowTheStateOfTheirModuleAsBadges)
{
    const ColourRGBA active = Skin::getInstance()->getColourRGBA(37);
    const ColourRGBA inactive = Skin::getInstance()->getColourRGBA(38);
    NamedSource host;
    std::unique_ptr<ClockModule> clock(made(*this, new ClockModule));
    std::unique_ptr<PlainModule> follower(made(*this, new PlainModule));
    follower->setFlag(ModletFlags::followsSync, true);
    std::unique_ptr<PlainModule> lost(made(*this, new PlainModule));
    // This one has the flag but never gets a source, which is the case of the inactive colour and
    // a bare "s" without a number.
    lost->setFlag(ModletFlags::followsSync, true);
    follower->setSyncSource(&host);
    std::unique_ptr<AdapterModule> slow(made(*this, new AdapterModule)), fast(made(*this, new AdapterModule)),
        blocks(made(*this, new AdapterModule));
    // The third adapter, blocks, keeps multiplied false and so must show its block size instead of
    // a factor.
    slow->multiplied = fast->multiplied = true;
    slow->multiplier = 0.5;
    // Factors below and above one are written differently: 0.5 is expected as 0.5000x with four
    // decimals, while 4.7 is expected as 4x, cut down and not rounded to 5.
    fast->multiplier = 4.7;
    std::unique_ptr<RecorderModule> recording(made(*this, new RecorderModule)), idle(made(*this, new RecorderModule));
    recording->recording = true;
    std::unique_ptr<PlainModule> plain(made(*this, new PlainModule));

    struct Case {
        Modlet* module;
        std::string text;
        const ColourRGBA* colour;
        double offset;
    };
    const ColourRGBA red{1, 0, 0, 1};
    // The number after "m" is the clock's own serial, but the one after "s" is the serial of the
    // source followed, so a follower can be matched to its source by number.
    const Case cases[] = {
        {clock.get(), "m" + std::to_string(clock->getSerial()), &active, 0},
        {follower.get(), "s" + std::to_string(host.getSerial()), &active, 10},
        {lost.get(), "s", &inactive, 10},
        {slow.get(), "dsp(0.5000x)", &active, 18},
        {fast.get(), "dsp(4x)", &active, 18},
        {blocks.get(), "dsp(64)", &active, 18},
        {recording.get(), "rec", &red, 18},
    };
    for (const Case& c : cases) {
        Body b(&scene, c.module, Vec3{}, 0, 100, 20);
        const std::vector<Badge> badges = b.badges();
        // Stops the test on a wrong count, because the next lines index badges[0].
        ASSERT_EQ(badges.size(), 1u) << c.text;
        EXPECT_EQ(badges[0].text, c.text);
        EXPECT_EQ(badges[0].colour.r, c.colour->r) << c.text;
        EXPECT_EQ(badges[0].colour.g, c.colour->g) << c.text;
        EXPECT_EQ(badges[0].lineOffset, c.offset) << c.text;
        // The box lives on the stack, so the scene has to let go of it before each pass ends.
        scene.removeChild(&b);
    }
    // The idle recorder shows that having the DataRecorder interface is not enough: the badge
    // depends on isRecording(). The casts give the list one element type.
    for (Modlet* m : {static_cast<Modlet*>(idle.get()), static_cast<Modlet*>(plain.get())}) {
        Body b(&scene, m, Vec3{}, 0, 100, 20);
        EXPECT_TRUE(b.badges().empty()) << m->getTypeId();
        scene.removeChild(&b);
    }
    // A follower of a source and a source at once: the source's badge first.
    clock->setFlag(ModletFlags::followsSync, true);
    clock->setSyncSource(&host);
    Body both(&scene, clock.get(), Vec3{}, 0, 100, 20);
    const std::vector<Badge> two = both.badges();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text[0], 'm');
    EXPECT_EQ(two[1].text[0], 's');
    scene.removeChild(&both);
    // Both followers let go of host while it and they still exist.
    clock->setSyncSource(nullptr);
    follower->setSyncSource(nullptr);
}

TEST_F(SceneFixture, HoveredBoxesNameTheirTypeUnlessTheNameHoldsIt)
{
    SceneEditHost host(&context, &scene);
    scene.editHost = &host;
    OwnedRoot g(addGroup(context, nullptr, "Hover", 0, 0));
    scene.showGroup(g.group);
    struct Case {
        const char* typeName;
        const char* displayName;
        const char* status;
    } cases[] = {
        {"Filter", "Lowpass", "Lowpass ( Filter )"},
        {"Filter", "Filter_3", "Filter_3"},
        {"", "Nameless", "Nameless"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PlainModule> m(made(*this, new PlainModule));
        // As the factory builds one: its type's name, then a name of its own.
        m->applyDisplayName(c.typeName);
        // All three cases share one type id, so "Filter" can reach the status only through the
        // name applied first. "Lowpass" does not contain it and gets it added in brackets,
        // "Filter_3" does and stands alone, and an empty type name adds nothing.
        m->setDisplayName(c.displayName);
        m->applyDisplayName(c.displayName);
        Body b(&scene, m.get(), Vec3{}, 0, 100, 20);
        b.setHovered(true);
        EXPECT_EQ(host.status, c.status);
        b.setHovered(false);
        EXPECT_EQ(host.status, "");
        scene.removeChild(&b);
    }
    // A module the factory made keeps the name it numbered its own from.
    Modlet* gain = addModule(context, g.group, "com.taviro.Gain", "Loud");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->getShortTypeName(), "Gain");
    // The scene outlives g and host, so it drops the shown group and the edit host before both are
    // destroyed.
    scene.reset(nullptr);
    scene.editHost = nullptr;
}

TEST_F(PointerFixture, DoubleClickingOneOfTheGroupsPortsRenamesIt)
{
    std::string asked;
    std::string answer = "Cutoff In";
    bool ok = true;
    // The string goes in as the current name and comes out as the answer, and the return value
    // tells whether to take it. Capturing by reference lets later changes of ok and answer reach
    // the next click.
    scene.askName = [&](std::string& name) {
        asked = name;
        name = answer;
        return ok;
    };
    // The group's own ports face inward: its input is looked up with 1 but named in channel list
    // 0, and its output is looked up with 0 but named in list 1.
    Connector* in = scene.findConnector("CanvasRoot", 1, 0);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(in->pinned);
    const std::string before = root->getChannels(0).at(0).name;
    auto doubleClick = [&](Connector* c) {
        scene.onMouse(event(wxEVT_LEFT_DCLICK, centre(c), true));
        frame();
    };
    // The lambda still overwrites the name when it returns false, so this shows that the return
    // value decides and not the changed string.
    ok = false;
    doubleClick(in);
    EXPECT_EQ(asked, before) << "the dialog starts from the current name";
    EXPECT_EQ(root->getChannels(0).at(0).name, before) << "cancelled";
    ok = true;
    doubleClick(in);
    EXPECT_EQ(root->getChannels(0).at(0).name, "Cutoff In") << "a group input, drawn at the top";
    EXPECT_NE(xmllintXPath(save(root.group), "count(//*[@name='Cutoff In'])"), "0") << "and the saved layout keeps it";
    // The group's output, drawn at the bottom, names the output list.
    Connector* out = scene.findConnector("CanvasRoot", 0, 0);
    ASSERT_NE(out, nullptr);
    answer = "Main Out";
    doubleClick(out);
    EXPECT_EQ(root->getChannels(1).at(0).name, "Main Out");
    EXPECT_EQ(root->getChannels(0).at(0).name, "Cutoff In");
    // A port index beyond the group's list asks nothing and changes nothing.
    asked.clear();
    out->portIndex = 7;
    doubleClick(out);
    EXPECT_TRUE(asked.empty());
    // Put back so that the port again matches the channel it stands for.
    out->portIndex = 0;
    EXPECT_FALSE(host->processor.CanUndo()) << "renaming is no command";
    // The scene shows another group by the time the dialog is answered (an
    // undo, OSC, a file opened): neither group's port takes the name.
    OwnedRoot other(addGroup(context, nullptr, "OtherShown", 1, 1));
    const std::string otherBefore = other->getChannels(0).at(0).name;
    // The answer is accepted here, so the change of group is the only reason left for the name not
    // to be taken.
    scene.askName = [&](std::string& name) {
        name = "Too Late";
        scene.showGroup(other.group);
        return true;
    };
    doubleClick(in);
    EXPECT_EQ(root->getChannels(0).at(0).name, "Cutoff In");
    EXPECT_EQ(other->getChannels(0).at(0).name, otherBefore);
    // Back to root before other is destroyed at the end of the test.
    scene.showGroup(root.group);
}

TEST(CanvasTextCodes, AppleRomanForTheLanguagesThatUseIt)
{
    for (const char* yes : {"ca", "fr", "fr_CA", "de", "de_CH", "es", "es_AR", "es-MX"})
        EXPECT_TRUE(languageUsesAppleRoman(yes)) << yes;
    // "def" and "esperanto" begin with listed codes, so comparing the first two letters is not
    // enough: the code must end there or be followed by a separator, as in fr_CA or es-MX.
    for (const char* no : {"", "en", "en_GB", "it", "pt_BR", "def", "esperanto"})
        EXPECT_FALSE(languageUsesAppleRoman(no)) << no;
    // Each text has two expected forms. The bytes C3 A9 decode to U+00E9, which is 0x8E in Apple
    // Roman. U+65E5 has no place in that set and becomes a question mark there, but keeps its code
    // in the Unicode form.
    struct Case {
        const char* utf8;
        std::wstring roman, unicode;
    } cases[] = {
        {"Gain_1", L"Gain_1", L"Gain_1"},
        {"D\xc3\xa9lai", std::wstring(L"D") + wchar_t(0x8E) + L"lai", std::wstring(L"D") + wchar_t(0xE9) + L"lai"},
        {"Stra\xc3\x9f" "e", std::wstring(L"Stra") + wchar_t(0xA7) + L"e", std::wstring(L"Stra") + wchar_t(0xDF) + L"e"},
        {"\xe2\x82\xac", std::wstring(1, wchar_t(0xDB)), std::wstring(1, wchar_t(0x20AC))},
        {"\xe6\x97\xa5x", L"?x", std::wstring(1, wchar_t(0x65E5)) + L"x"},
        // Broken sequences: a lone continuation byte, a cut-off lead byte.
        {"a\x80" "b", L"a?b", L"a?b"},
        {"ab\xc3", L"ab?", L"ab?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appleRomanCodes(c.utf8), c.roman) << c.utf8;
        EXPECT_EQ(unicodeCodes(c.utf8), c.unicode) << c.utf8;
    }
}

TEST_F(SceneFixture, FontsOfTheseLanguagesDrawWithTheAppleRomanMap)
{
    SceneWindow window(200, 100);
    // Fonts and GL state are set up next, and that needs a current GL context.
    ASSERT_TRUE(window.makeCurrent());
    const std::string text = "D\xc3\xa9lai";
    scene.initGL();
    EXPECT_FALSE(scene.appleRoman);
    EXPECT_EQ(scene.textCodes(scene.font.get(), text), unicodeCodes(text));
    scene.interfaceLanguage = "fr_FR";
    // The fonts are set up again after the language changes, and only then is the flag expected to
    // be true.
    scene.initFonts();
    ASSERT_TRUE(scene.appleRoman);
    // The codes depend on the font passed in, not on the language alone: the same text gives Roman
    // codes for the label and HUD fonts and Unicode codes for the state font.
    EXPECT_EQ(scene.textCodes(scene.font2x.get(), text), appleRomanCodes(text));
    EXPECT_EQ(scene.textCodes(scene.hudFont2x.get(), text), appleRomanCodes(text));
    EXPECT_EQ(scene.textCodes(scene.stateFont2x.get(), text), unicodeCodes(text)) << "badges keep their map";
    // The accented name is measured with its glyph, not with a missing one.
    EXPECT_GT(scene.textAdvance(text), scene.textAdvance("Dlai"));
}
