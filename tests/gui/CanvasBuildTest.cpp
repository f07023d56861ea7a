// A layout built from an empty one with real input alone: modules dragged
// from the module browser, linked by dragging between their ports, values
// typed into the modules' windows; then the saved file is played by
// modlet-host. The display is shared, so this program runs alone.
#include "CanvasWindowSupport.h"
#include "PointerDrag.h"
#include "ModuleTestSupport.h"

#include "core/CoreServices.h"
#include "factory/Factory.h"
#include "gui/GenericPanel.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/mainwindow/ModuleBrowser.h"
#include "persistence/commands/AddModletCommand.h"
#include "persistence/commands/GroupCommands.h"
#include "persistence/commands/SelectionCommands.h"

#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <sndfile.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

// The edits the plug-in's side makes: modules made by the factory and
// added through the undoable command.
class BuildingEdits : public WindowEdits {
public:
    using WindowEdits::WindowEdits;
    bool addModule(ModletGroup* group, const std::string& typeId, float x, float y) override
    {
        Modlet* module = Factory::getInstance()->newInstance(editHost()->getContext(), typeId, "");
        if (!module)
            return false;
        // The factory's name, applied at once as the instance does on its
        // window thread.
        if (auto* context = dynamic_cast<TestContext*>(editHost()->getContext()))
            for (const ModletEventChunk& e : context->events())
                if (e.id == ModletEvent::displayNameChanged && module->uniqueName() == e.moduleName)
                    module->applyDisplayName(e.payload.text);
        ConnectorEntry box;
        box.x = x;
        box.y = y;
        module->setConnector(box, 0);
        return editHost()->getCommandProcessor().Submit(
            new AddModletCommand(group, module, editHost(), AddModletCommand::Naming::fresh), true);
    }
};

// The plug-in's side of the Edit menu's copy and paste and of File >
// Import: the same commands, on the headless host.
class BuildingModel : public CanvasModel {
public:
    using CanvasModel::CanvasModel;
    bool editCommand(int id) override
    {
        Canvas* c = host ? host->canvas : nullptr;
        ModletGroup* shown = c ? c->getShownGroup() : nullptr;
        if (!shown)
            return false;
        // Each paste lands ten units further, as in the plug-in.
        auto* window = dynamic_cast<CanvasWindow*>(c);
        if (id == gui::cmdCopy) {
            if (window)
                window->setPasteCounter(1);
            return host->processor.Submit(
                new CutSelectionCommand(shown, c->collectSelected(), host, CutSelectionCommand::copy, "Copy Selection"),
                true);
        }
        if (id == gui::cmdPaste) {
            const bool done = host->processor.Submit(new PasteSelectionCommand(shown, host), true);
            if (window)
                window->setPasteCounter(c->getPasteCounter() + 1);
            return done;
        }
        return false;
    }
    bool importLayout(const std::string& path) override
    {
        Canvas* c = host ? host->canvas : nullptr;
        XMLSerializer reader;
        std::vector<Modlet*> opened;
        ModletGroup* loaded = c ? reader.load(path, host->getContext(), &opened) : nullptr;
        if (!loaded)
            return false;
        placeBesideContent(loaded, c->getShownGroup());
        return host->processor.Submit(new MergeGroupCommand(loaded, host), true);
    }
    WindowEditHost* host = nullptr;
};

// The plug-in's empty layout: the host's device and nothing else.
const char* const emptyLayout = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<BoardLayout scaleFactor="-1">
	<ModletGroup id="DefaultLayout" displayName="Default" zoom="1" processingMode="process" version="1.0">
		<Geometry x="-1" y="-1" w="0" h="0"/>
		<Modlet id="HostIO" type="SlaveDuplex_0" displayName="Host I/O" processingMode="process">
			<Geometry x="320" y="-20" w="0" h="0"/>
			<Geometry x="-330" y="-160" w="0" h="0"/>
			<ChannelConfig numSampleIn="2" numSampleOut="2" numMidiIn="1" numMidiOut="1" numFreqIn="0" numFreqOut="0" numMagIn="0" numMagOut="0"/>
		</Modlet>
	</ModletGroup>
</BoardLayout>
)";

struct BuildFixture : SceneFixture {
    void SetUp() override
    {
        XMLSerializer reader;
        root.reset(reader.loadText(emptyLayout, &context, nullptr));
        ASSERT_NE(root.group, nullptr);
        ASSERT_EQ(root.group->getChildren().size(), 1u);
        edits = std::make_unique<BuildingEdits>(&host, root.group);
        model.edits = edits.get();
        model.host = &host;
        edits->types = {ModletTypeInfo("com.taviro.Oscillator", "Oscillator", "Generators\tOscillator", "", 0),
                        ModletTypeInfo("com.taviro.Gain", "Gain", "Mixing\tGain", "", 0),
                        ModletTypeInfo("com.taviro.Constant", "Constant", "Control\tConstant", "", 0),
                        ModletTypeInfo("com.taviro.DelayLine", "Delay Line", "Building Blocks\tDelay Line", "", 0),
                        ModletTypeInfo("com.taviro.DelayLine2", "Delay Line 2", "Building Blocks\tDelay Line 2", "", 0)};
        services::setModuleWindowFactory(&moduleWindowFactory());
        editor = std::make_unique<CanvasInMainWindow>(model, *edits);
        ASSERT_NE(editor->window, nullptr);
        window = editor->window;
    }
    void TearDown() override
    {
        for (const auto& [name, m] : root.group ? root.group->getChildren() : std::map<std::string, Modlet*>{})
            m->closeGUI();
        editor.reset();
    }
    wxPoint screen(double x, double y) { return window->ClientToScreen(windowPoint(window, x, y)); }
    // The Palette's button of the main window, pressed: the module browser
    // opens or closes.
    void togglePalette(bool open)
    {
        editor->main->runCommand(gui::cmdPalette);
        settle(20);
        ASSERT_EQ(editor->main->moduleBrowser()->isOpen(), open);
    }
    wxPoint screen(Connector* c) { return screen(c->position.x + c->width / 2, c->position.y + c->height / 2); }
    wxPoint screen(Body* b) { return screen(b->position.x + b->width / 2, b->position.y + b->height / 2); }
    wxPoint clickPoint(Scene&, Body* b) { return clickPointOf(window, b); }
    Modlet* ofType(const std::string& type)
    {
        for (const auto& [name, m] : root.group->getChildren())
            if (m->getTypeId() == type)
                return m;
        return nullptr;
    }
    // The browser's item of a type, dragged onto a canvas point.
    void dragFromBrowser(const std::string& path, double x, double y)
    {
        gui::ModuleBrowser* browser = editor->main->moduleBrowser();
        const wxTreeItemId item = browser->itemForPath(path);
        ASSERT_TRUE(item.IsOk()) << path;
        browser->tree()->EnsureVisible(item);
        settle(10);
        wxRect rect;
        ASSERT_TRUE(browser->tree()->GetBoundingRect(item, rect, true));
        pointerDrag(browser->tree()->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)),
             screen(x, y));
    }
    // The module windows the double clicks asked for, opened as the
    // instance opens them when it drains its events.
    void openAskedWindows()
    {
        for (const ModletEventChunk& e : context.events())
            if (e.id == ModletEvent::openModuleWindow)
                if (Modlet* m = root.group->getChildren().count(e.moduleName) ? root.group->getChildren().at(e.moduleName) : nullptr)
                    m->openGUI(editor->main);
        context.clearEvents();
        settle(30);
    }
    size_t links(const std::string& document, const std::string& from, int out, const std::string& to, int in)
    {
        return std::stoul(xmllintXPath(document, "count(//Link[@producerId='" + from + "'][@producerChannel='" +
                                                     std::to_string(out) + "'][@listenerId='" + to +
                                                     "'][@listenerChannel='" + std::to_string(in) + "'])"));
    }

    TempDir folder;
    WindowEditHost host{&context};
    std::unique_ptr<BuildingEdits> edits;
    BuildingModel model{nullptr};
    std::unique_ptr<CanvasInMainWindow> editor;
    CanvasWindow* window = nullptr;
};

}  // namespace

TEST_F(BuildFixture, ALayoutBuiltFromEmptyWithThePointerAndKeysAloneIsSavedAndPlays)
{
    ASSERT_NO_FATAL_FAILURE(togglePalette(true));
    shotOfScreen(window, "canvas-build-empty");

    // The modules from the browser, each where it was dropped: an
    // oscillator, a gain, and two constants for the oscillator's frequency
    // and amplitude (its inputs read silence while unlinked).
    dragFromBrowser("Generators\tOscillator", 0, -40);
    dragFromBrowser("Mixing\tGain", 160, -40);
    dragFromBrowser("Control\tConstant", -120, 100);
    Modlet* osc = ofType("com.taviro.Oscillator");
    Modlet* gain = ofType("com.taviro.Gain");
    Modlet* frequency = ofType("com.taviro.Constant");
    ASSERT_NE(osc, nullptr);
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(frequency, nullptr);
    dragFromBrowser("Control\tConstant", -120, -180);
    Modlet* amplitude = nullptr;
    for (const auto& [name, m] : root.group->getChildren())
        if (m->getTypeId() == "com.taviro.Constant" && m != frequency)
            amplitude = m;
    ASSERT_NE(amplitude, nullptr);
    ASSERT_EQ(root.group->getChildren().size(), 5u);
    EXPECT_NEAR(osc->getConnectors().front().x, 0, 2);
    EXPECT_NEAR(gain->getConnectors().front().y, -40, 2);
    const std::string o = osc->getUniqueName(), g = gain->getUniqueName();
    const std::string f = frequency->getUniqueName(), a = amplitude->getUniqueName();
    // The palette floats over the canvas: out of the way now.
    ASSERT_NO_FATAL_FAILURE(togglePalette(false));

    // Constants to the oscillator, oscillator to gain, gain to both of the
    // host's outputs, by dragging from port to port.
    Scene& s = window->scene();
    settle(10);
    const std::vector<std::tuple<std::string, int, std::string, int>> wanted{
        {f, 0, o, 0}, {a, 0, o, 1}, {o, 0, g, 0}, {g, 0, "HostIO", 0}, {g, 0, "HostIO", 1}};
    for (const auto& [from, out, to, in] : wanted) {
        Connector* start = s.findConnector(from, 1, out);
        Connector* end = s.findConnector(to, 0, in);
        ASSERT_NE(start, nullptr) << from;
        ASSERT_NE(end, nullptr) << to;
        pointerDrag(screen(start), screen(end));
    }
    std::string document = save(root.group);
    for (const auto& [from, out, to, in] : wanted)
        EXPECT_EQ(links(document, from, out, to, in), 1u) << from << " " << out << " to " << to << " " << in;

    // A double click on a box opens its window; a value typed into its
    // box and Return.
    auto typeInto = [&](Modlet* m, int parameterId, bool besideSlider, const char* text) {
        wxUIActionSimulator sim;
        sim.MouseMove(clickPoint(s, boxOf(s, m->getUniqueName())));
        settle(5);
        sim.MouseDblClick();
        settle(20);
        openAskedWindows();
        auto* container = dynamic_cast<GUIContainer*>(m->getGUI());
        ASSERT_NE(container, nullptr) << "the double click opened no window";
        auto* panel = dynamic_cast<GUIGeneric*>(container->panel());
        ASSERT_NE(panel, nullptr);
        wxWindow* control = panel->controlsByParameter().at(parameterId).control;
        wxWindow* box = besideSlider ? panel->sliderTextBox(control->GetId()) : control;
        ASSERT_NE(box, nullptr);
        container->Raise();
        settle(10);
        sim.MouseMove(box->ClientToScreen(wxPoint(box->GetClientSize().x / 2, box->GetClientSize().y / 2)));
        settle(5);
        sim.MouseClick();
        settle(10);
        sim.Char('a', wxMOD_CONTROL);
        sim.Text(text);
        sim.Char(WXK_RETURN);
        settle(20);
        screenshot(dynamic_cast<wxWindow*>(container), "canvas-build-" + m->getUniqueName() + "-window");
        m->closeGUI();
        settle(10);
    };
    typeInto(frequency, 1, false, "220");
    typeInto(amplitude, 1, false, "0.8");
    typeInto(gain, 0, true, "-6");
    auto number = [](Modlet* m, int id) {
        double v = 0;
        m->getParameter(id)->getValue(v);
        return v;
    };
    EXPECT_DOUBLE_EQ(number(frequency, 1), 220.0);
    EXPECT_NEAR(number(amplitude, 1), 0.8, 1e-6);
    EXPECT_NEAR(number(gain, 0), std::pow(10.0, -6.0 / 20.0), 1e-3);
    const wxImage built = shotOfScreen(window, "canvas-build-linked");

    // The saved layout holds the three modules, the links and the value.
    document = save(root.group);
    EXPECT_EQ(xmllintXPath(document, "count(//ModletGroup/Modlet)"), "5");
    for (const auto& [from, out, to, in] : wanted)
        EXPECT_EQ(links(document, from, out, to, in), 1u);
    EXPECT_DOUBLE_EQ(std::stod(xmllintXPath(document, "string(//Modlet[@id='" + f + "']/Parameter[@id='1'])")), 220.0);
    EXPECT_NEAR(std::stod(xmllintXPath(document, "string(//Modlet[@id='" + g + "']/Parameter[@id='0'])")),
                std::pow(10.0, -6.0 / 20.0), 1e-3);
    const std::string file = folder.file("built-from-empty.modlet");
    std::ofstream(file) << document;

    // modlet-host plays it: not silent.
    const std::string wav = folder.file("built-from-empty.wav");
    const std::string command = std::string("'") + MODLET_HOST_EXE + "' --plugin '" + MODLET_PLUGIN_DIR +
                                "/modletvst.so' --layout '" + file + "' --out '" + wav + "' --seconds 1 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        output.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << output;
    SF_INFO info{};
    SNDFILE* sound = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << output;
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(sound, samples.data(), info.frames);
    sf_close(sound);
    double peak = 0, energy = 0;
    for (float v : samples) {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(info.frames, 40000);
    EXPECT_GT(peak, 0.05) << "silent";
    EXPECT_GT(std::sqrt(energy / std::max<size_t>(1, samples.size())), 0.01);
    EXPECT_LT(peak, 1.0) << "the gain's -6 dB is heard";
}

namespace {

std::vector<std::string> displayNames(ModletGroup* group)
{
    std::vector<std::string> names;
    for (const auto& [unique, m] : group->getChildren())
        names.push_back(m->getDisplayName());
    std::sort(names.begin(), names.end());
    return names;
}

bool allDifferent(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

}  // namespace

TEST_F(BuildFixture, ModulesAddedPastedAndImportedEachShowANameOfTheirOwn)
{
    gui::MainWindow* main = editor->main;
    // The process made modules of these types before (layouts it loaded,
    // undo's rebuilds): the factory's counts are past 0.
    for (const char* type : {"com.taviro.DelayLine", "com.taviro.DelayLine2", "com.taviro.Gain"})
        for (int i = 0; i < 3; ++i)
            delete Factory::getInstance()->newInstance(&context, type, "");
    context.clearEvents();
    ASSERT_NO_FATAL_FAILURE(togglePalette(true));
    // Two types whose modules share the default name "Delay Line".
    dragFromBrowser("Building Blocks\tDelay Line", -160, 60);
    dragFromBrowser("Building Blocks\tDelay Line 2", 40, 60);
    dragFromBrowser("Mixing\tGain", -160, -60);
    Modlet* first = ofType("com.taviro.DelayLine");
    Modlet* second = ofType("com.taviro.DelayLine2");
    Modlet* gain = ofType("com.taviro.Gain");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(gain, nullptr);
    // Numbered in the layout, from its first free number.
    EXPECT_EQ(first->getDisplayName(), "Delay Line_0");
    EXPECT_EQ(second->getDisplayName(), "Delay Line_1");
    EXPECT_EQ(gain->getDisplayName(), "Gain_0");
    ASSERT_NO_FATAL_FAILURE(togglePalette(false));

    // The gain selected with a click, copied and pasted with the keys.
    Scene& s = window->scene();
    settle(10);
    wxUIActionSimulator sim;
    sim.MouseMove(screen(boxOf(s, gain->getUniqueName())));
    settle(5);
    sim.MouseClick();
    settle(10);
    ASSERT_EQ(selectedNames(s), std::vector<std::string>{gain->getUniqueName()});
    sim.Char('c', wxMOD_CONTROL);
    settle(10);
    sim.Char('v', wxMOD_CONTROL);
    settle(20);
    ASSERT_EQ(root.group->getChildren().size(), 5u) << "the paste made no copy";
    Modlet* copy = nullptr;
    for (const auto& [unique, m] : root.group->getChildren())
        if (m->getTypeId() == "com.taviro.Gain" && m != gain)
            copy = m;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getDisplayName(), "Gain_1");
    window->Refresh();
    settle(20);
    shotOfScreen(window, "canvas-unique-names-pasted");

    // A layout whose Gain has the shown gain's name (and unique name), fed
    // by a constant: imported, it is numbered past both gains, and its
    // cable follows its fresh unique name.
    const std::string file = folder.file("with-a-gain.modlet");
    std::ofstream(file) << R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<BoardLayout scaleFactor="-1">
	<ModletGroup id="Imported" displayName="Imported" zoom="1" processingMode="process" version="1.0">
		<Modlet id=")" << gain->getUniqueName() << R"(" type="com.taviro.Gain" displayName=")" << gain->getDisplayName()
                        << R"(" processingMode="process">
			<Geometry x="0" y="0" w="0" h="0"/>
		</Modlet>
		<Modlet id="ImportedLevel" type="com.taviro.Constant" displayName="Level" processingMode="process">
			<Geometry x="-150" y="0" w="0" h="0"/>
		</Modlet>
		<Link producerId="ImportedLevel" producerChannel="0" listenerId=")" << gain->getUniqueName()
                        << R"(" listenerChannel="0"/>
	</ModletGroup>
</BoardLayout>
)";
    gui::MainWindow::setFileChooserForTests([&](int, const std::string&, std::string& path) {
        path = file;
        return true;
    });
    const bool imported = main->runCommand(gui::cmdImport);
    gui::MainWindow::setFileChooserForTests(nullptr);
    ASSERT_TRUE(imported);
    settle(20);
    ASSERT_EQ(root.group->getChildren().size(), 7u);
    Modlet* importedGain = nullptr;
    for (const auto& [unique, m] : root.group->getChildren())
        if (m->getTypeId() == "com.taviro.Gain" && m != gain && m != copy)
            importedGain = m;
    ASSERT_NE(importedGain, nullptr);
    EXPECT_NE(importedGain->getUniqueName(), gain->getUniqueName());
    EXPECT_EQ(importedGain->getDisplayName(), "Gain_2");
    EXPECT_EQ(root.group->getModlet("ImportedLevel")->getDisplayName(), "Level") << "a free name stays";
    EXPECT_TRUE(allDifferent(displayNames(root.group))) << ::testing::PrintToString(displayNames(root.group));
    EXPECT_TRUE(hasLink(root.group, "ImportedLevel", 0, importedGain->getUniqueName(), 0));
    EXPECT_FALSE(hasLink(root.group, "ImportedLevel", 0, gain->getUniqueName(), 0));
    // The canvas shows the names the modules hold; the inserted ones stand
    // right of what was there, where the view followed them.
    window->Refresh();
    settle(20);
    shotOfScreen(window, "canvas-unique-names");
}

// Ctrl+I of the synth layout into the plug-in's empty one, then of the
// effect layout into that: each inserted layout lands beside what is
// there, and the view follows it so that all its boxes are in view.
TEST_F(BuildFixture, ALayoutInsertedWithCtrlILandsInView)
{
    Scene& s = window->scene();
    const std::string layouts = std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/";
    wxUIActionSimulator sim;
    for (const char* name : {"synth", "effect"}) {
        SCOPED_TRACE(name);
        std::vector<Body*> before;
        for (GLObject* o : s.children)
            if (auto* b = dynamic_cast<Body*>(o))
                before.push_back(b);
        gui::MainWindow::setFileChooserForTests([&](int, const std::string&, std::string& path) {
            path = layouts + name + ".modlet";
            return true;
        });
        // Keys to the canvas, from a click on it where no box stands.
        sim.MouseMove(window->ClientToScreen(wxPoint(4, 4)));
        settle(5);
        sim.MouseClick();
        settle(10);
        sim.Char('i', wxMOD_CONTROL);
        settle(20);
        gui::MainWindow::setFileChooserForTests(nullptr);
        std::vector<Body*> inserted;
        for (GLObject* o : s.children)
            if (auto* b = dynamic_cast<Body*>(o); b && std::find(before.begin(), before.end(), b) == before.end())
                inserted.push_back(b);
        ASSERT_GE(inserted.size(), 5u) << "the layout was not inserted";
        EXPECT_EQ(shareInView(window, inserted), 100.0) << "% of the inserted boxes in view";
        shotOfScreen(window, std::string("canvas-inserted-") + name);
    }
}

namespace {

// What a box covers on the canvas: itself and its ports above and below.
struct Footprint {
    float x0, y0, x1, y1;
    bool overlaps(const Footprint& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

Footprint footprintOf(Body* b)
{
    Footprint f{b->position.x, b->position.y, b->position.x + static_cast<float>(b->width),
                b->position.y + static_cast<float>(b->height)};
    for (GLObject* c : b->children)
        if (auto* port = dynamic_cast<Connector*>(c)) {
            f.y0 = std::min(f.y0, port->position.y);
            f.y1 = std::max(f.y1, port->position.y + static_cast<float>(port->height));
        }
    return f;
}

}  // namespace

// Each paste of a copied box lands clear of the box and of the copies
// before it, so that every one is seen and takes its own click.
TEST_F(BuildFixture, PastedCopiesLandClearOfTheOriginalAndOfEachOther)
{
    ASSERT_TRUE(edits->addModule(root.group, "com.taviro.Gain", -100, 0));
    Modlet* gain = ofType("com.taviro.Gain");
    ASSERT_NE(gain, nullptr);
    Scene& s = window->scene();
    window->Refresh();
    settle(10);
    wxUIActionSimulator sim;
    auto click = [&](wxPoint p) {
        sim.MouseMove(p);
        settle(5);
        sim.MouseClick();
        settle(10);
    };
    click(clickPoint(s, boxOf(s, gain->getUniqueName())));
    ASSERT_EQ(selectedNames(s), std::vector<std::string>{gain->getUniqueName()});
    sim.Char('c', wxMOD_CONTROL);
    settle(10);
    sim.Char('v', wxMOD_CONTROL);
    settle(20);
    sim.Char('v', wxMOD_CONTROL);
    settle(20);
    std::vector<std::string> gains;
    for (const auto& [unique, m] : root.group->getChildren())
        if (m->getTypeId() == "com.taviro.Gain")
            gains.push_back(unique);
    ASSERT_EQ(gains.size(), 3u) << "two copies";
    window->Refresh();
    settle(20);
    shotOfScreen(window, "canvas-pasted-copies");
    for (size_t i = 0; i < gains.size(); ++i)
        for (size_t j = i + 1; j < gains.size(); ++j)
            EXPECT_FALSE(footprintOf(boxOf(s, gains[i])).overlaps(footprintOf(boxOf(s, gains[j]))))
                << gains[i] << " and " << gains[j];
    // A click on each takes that one alone.
    for (const std::string& g : gains) {
        click(clickPoint(s, boxOf(s, g)));
        EXPECT_EQ(selectedNames(s), std::vector<std::string>{g});
    }
}
