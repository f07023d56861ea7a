// The spectral graph panels on shown module windows with the real pointer:
// a curve drawn on a graph's canvas is what the module outputs in the next
// block, the tool bar buttons set every bin, and a frozen analyzer's
// spectrum dragged onto a graph panel (a real drag and drop through the
// toolkit, the pointer driven by XTest) is copied into the graph.
#include "PanelTestSupport.h"
#include "spectral/SpectralTestSupport.h"

#include "core/CoreServices.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Buttons.h"
#include "gui/panels/spectral/SpectralGraphPanels.h"
#include "modules/spectral/SpectralGraph.h"
#include "modules/spectral/SpectralUsingGraph.h"
#include "settings/ConfigStore.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <atomic>
#include <thread>

namespace taviro::test {
namespace {

struct SpectralWindows {
    TempDir folder;
    SpectralRig rig{44100, 512, 512, 2};
    SpectralWindows()
    {
        services::setModuleWindowFactory(&moduleWindowFactory());
        writeConfigString("Application.baseDir", folder.path);
    }
    ~SpectralWindows()
    {
        for (Modlet* m : opened)
            m->closeGUI();
        settle(2);
        removeConfigKey("Application.baseDir");
    }
    template <class Panel>
    Panel* open(const std::string& type, Modlet*& module, wxPoint at)
    {
        module = Factory::getInstance()->newInstance(&rig.context, type, "");
        module->init(&rig.context, rig.context.getDSPInfo());
        EXPECT_TRUE(rig.root.addModlet(module));
        EXPECT_TRUE(module->openGUI(nullptr));
        opened.push_back(module);
        auto* window = dynamic_cast<GUIContainer*>(module->getGUI());
        if (!window)
            return nullptr;
        window->Move(at);
        window->Raise();
        settle(30);
        return dynamic_cast<Panel*>(window->panel());
    }
    std::vector<Modlet*> opened;
};

TEST(SpectralGraphEditor, ACurveDrawnWithThePointerIsWhatTheGraphOutputsAndTheButtonsSetEveryBin)
{
    SpectralWindows o;
    Modlet* m = nullptr;
    auto* panel = o.open<SpectralGraphGUI>("com.taviro.SpectralGraph", m, wxPoint(40, 40));
    ASSERT_NE(panel, nullptr);
    auto* graph = dynamic_cast<SpectralUsingGraph*>(m);
    GraphCanvas* c = panel->canvas();
    ASSERT_EQ(c->binCount, 256);
    EXPECT_EQ(c->displayMode, BaseSpectralCanvas::Decibel);

    // A stroke at the height of -25 dB from axis position 100 to 160.
    const int row = 20 + c->plotHeight / 4;
    wxUIActionSimulator sim;
    sim.MouseMove(c->screenPoint(100, row));
    settle(5);
    sim.MouseDown();
    settle(5);
    for (int p = 104; p <= 160; p += 4) {
        sim.MouseMove(c->screenPoint(p, row));
        settle(3);
    }
    sim.MouseUp();
    settle(10);
    // The press itself draws nothing; the first move does.
    const int first = c->axisToBin(104), last = c->axisToBin(160);
    ASSERT_LT(first, last);
    const float expected = static_cast<float>(std::pow(10.0, -5.0 * (row - 20) / c->plotHeight));
    for (int b = first; b <= last; ++b)
        EXPECT_NEAR(graph->getBinValue(b), expected, expected * 0.2f) << b;
    EXPECT_EQ(graph->getBinValue(last + 5), 0.0f);
    // A second stroke further right starts where it is pressed: the gap
    // between the strokes is never filled from where the first one ended.
    sim.MouseMove(c->screenPoint(220, row));
    settle(5);
    sim.MouseDown();
    settle(5);
    for (int p = 224; p <= 240; p += 4) {
        sim.MouseMove(c->screenPoint(p, row));
        settle(3);
    }
    sim.MouseUp();
    settle(10);
    const int second = c->axisToBin(224);
    ASSERT_LT(last + 2, second);
    EXPECT_NEAR(graph->getBinValue(second), expected, expected * 0.2f);
    for (int b = last + 2; b < c->axisToBin(220); ++b)
        EXPECT_EQ(graph->getBinValue(b), 0.0f) << "the gap between two strokes was drawn at bin " << b;
    o.rig.block(m, 0);
    EXPECT_NEAR(m->magnitudeOutputFrame(0, 0)[first + 1], graph->getBinValue(first + 1), 1e-6f);
    auto* window = dynamic_cast<GUIContainer*>(m->getGUI());
    window->onGuiIdle(100.0);
    EXPECT_TRUE(screenshot(panel, "spectral-graph-panel").IsOk());

    click(panel->button(1));  // All to max
    for (int b : {0, 17, 255})
        EXPECT_FLOAT_EQ(graph->getBinValue(b), 1.0f) << b;
    click(panel->button(2));  // Inverse: 0 dB becomes -100 dB
    EXPECT_NEAR(graph->getBinValue(17), 1e-5f, 1e-7f);
    click(panel->button(0));  // All to min
    EXPECT_EQ(graph->getBinValue(17), 0.0f);
}

// "All to max" sets every bin to the module's own top: a bin delay's is
// 5000 ms, not the graph's 1.
TEST(SpectralGraphEditor, AllToMaxIsTheTopOfTheModulesOwnRange)
{
    SpectralWindows o;
    const std::pair<const char*, float> tops[] = {{"com.taviro.SpectralGraph", 1.0f},
                                                  {"com.taviro.SpectralBinDelay", 5000.0f}};
    for (const auto& [type, top] : tops) {
        SCOPED_TRACE(type);
        Modlet* m = nullptr;
        auto* panel = o.open<SpectralGraphGUI>(type, m, wxPoint(40, 40));
        ASSERT_NE(panel, nullptr);
        auto* graph = dynamic_cast<SpectralUsingGraph*>(m);
        click(panel->button(1));
        for (int b : {0, 17, 255})
            EXPECT_FLOAT_EQ(graph->getBinValue(b), top) << b;
        m->closeGUI();
        settle(5);
    }
}

TEST(SpectralGraphEditor, DropTextSetsTheBinsAndTheirParametersAndSkipsWhatDoesNotParse)
{
    SpectralWindows o;
    Modlet* m = nullptr;
    auto* panel = o.open<SpectralGraphGUI>("com.taviro.SpectralGraph", m, wxPoint(40, 40));
    ASSERT_NE(panel, nullptr);
    auto* graph = dynamic_cast<SpectralUsingGraph*>(m);
    auto* target = dynamic_cast<GraphDropTarget*>(panel->GetDropTarget());
    ASSERT_NE(target, nullptr);
    graph->setBinValue(3, 0.7f);
    EXPECT_TRUE(target->onDropText(0, 0, "0.5;0.25;abc;"));
    EXPECT_FLOAT_EQ(graph->getBinValue(0), 0.5f);
    EXPECT_FLOAT_EQ(graph->getBinValue(1), 0.25f);
    EXPECT_FLOAT_EQ(graph->getBinValue(2), 0.0f);
    EXPECT_FLOAT_EQ(graph->getBinValue(3), 0.7f);
    double v = 0.0;
    m->getParameter(1)->getValue(v);
    EXPECT_DOUBLE_EQ(v, 0.25);
    EXPECT_TRUE(target->onDropText(0, 0, "0.9"));  // no ";": nothing
    EXPECT_FLOAT_EQ(graph->getBinValue(0), 0.5f);
}

TEST(SpectralGraphEditor, AFrozenAnalyzerSpectrumDraggedOntoAGraphPanelIsCopiedIntoIt)
{
    SpectralWindows o;
    auto* source = o.rig.add<FrameSource>([](uint64_t, uint32_t, float* f, float* mag) {
        for (int b = 0; b < 256; ++b) {
            f[b] = 86.1328125f * b;
            mag[b] = b % 16 == 0 ? 0.5f : 0.01f;
        }
    });
    Modlet* analyzerModule = nullptr;
    auto* analyzer = o.open<SpectralDisplayGraphGUI>("com.taviro.SpectralGraphAnalyzer_1", analyzerModule,
                                                     wxPoint(20, 20));
    ASSERT_NE(analyzer, nullptr);
    o.rig.link(source, 1, analyzerModule, 0);  // its magnitudes
    for (int i = 0; i < 4; ++i)
        o.rig.block(analyzerModule, 0);
    click(analyzer->freezeButton());
    ASSERT_TRUE(analyzer->isFrozen());
    auto* a = dynamic_cast<SpectralUsingGraph*>(analyzerModule);
    ASSERT_GT(a->getBinValue(16), 0.1f);

    Modlet* graphModule = nullptr;
    auto* graphPanel = o.open<SpectralGraphGUI>("com.taviro.SpectralGraph", graphModule,
                                                wxPoint(20, 40 + analyzer->GetParent()->GetSize().y + 30));
    ASSERT_NE(graphPanel, nullptr);
    auto* g = dynamic_cast<SpectralUsingGraph*>(graphModule);
    ASSERT_EQ(g->getBinValue(16), 0.0f);
    settle(20);

    // The toolkit's drag runs its own loop: the pointer moves from another thread.
    const wxPoint from = analyzer->canvas()->screenPoint(120, 100);
    const wxPoint to = graphPanel->canvas()->ClientToScreen(wxPoint(200, 120));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XTestFakeMotionEvent(d, -1, from.x, from.y, CurrentTime);
    XFlush(d);
    settle(5);
    std::atomic<bool> done{false};
    std::thread mover([&] {
        Display* t = XOpenDisplay(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 1; i <= 20; ++i) {
            XTestFakeMotionEvent(t, -1, from.x + (to.x - from.x) * i / 20, from.y + (to.y - from.y) * i / 20,
                                 CurrentTime);
            XFlush(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        XTestFakeButtonEvent(t, 1, False, CurrentTime);
        XFlush(t);
        XCloseDisplay(t);
        done = true;
    });
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    for (int i = 0; i < 400 && !done; ++i)
        settle(1);
    mover.join();
    settle(30);
    XCloseDisplay(d);
    EXPECT_FLOAT_EQ(g->getBinValue(16), a->getBinValue(16));
    EXPECT_FLOAT_EQ(g->getBinValue(17), a->getBinValue(17));
    EXPECT_FLOAT_EQ(g->getBinValue(255), a->getBinValue(255));
    dynamic_cast<GUIContainer*>(graphModule->getGUI())->onGuiIdle(100.0);
    EXPECT_TRUE(screenshot(analyzer, "spectral-analyzer-panel").IsOk());
    EXPECT_TRUE(screenshot(graphPanel, "spectral-graph-after-drop").IsOk());
}

// Freeze pressed while the analyzer has nothing to show yet waits for the
// next spectrum and then holds it, once: pressed again, the display runs on
// and stays running. A press on the display starts a drag only while it is
// frozen (a running spectrum is no curve to copy).
int dragsStarted = 0;

TEST(SpectralAnalyzerPanel, AFreezeAskedForBeforeASpectrumHoldsTheNextOnceAndOnlyAFrozenOneIsDragged)
{
    SpectralWindows o;
    auto* source = o.rig.add<FrameSource>([](uint64_t, uint32_t, float* f, float* mag) {
        for (int b = 0; b < 256; ++b) {
            f[b] = 86.1328125f * b;
            mag[b] = 0.25f;
        }
    });
    Modlet* m = nullptr;
    auto* analyzer = o.open<SpectralDisplayGraphGUI>("com.taviro.SpectralGraphAnalyzer_1", m, wxPoint(20, 20));
    ASSERT_NE(analyzer, nullptr);
    o.rig.link(source, 1, m, 0);
    auto* window = dynamic_cast<GUIContainer*>(m->getGUI());
    auto* module = dynamic_cast<SpectralUsingGraph*>(m);
    dragsStarted = 0;
    DisplayGraphCanvas::setDragHookForTests([](wxDataObject&) { ++dragsStarted; });

    window->onGuiIdle(100.0);  // shown and cleared: nothing to hold yet
    ASSERT_TRUE(module->isCleared());
    clickAt(analyzer->canvas()->screenPoint(120, 100));
    settle(5);
    EXPECT_EQ(dragsStarted, 0) << "a running display started a drag";

    click(analyzer->freezeButton());
    EXPECT_FALSE(analyzer->isFrozen()) << "frozen before a spectrum came";
    o.rig.block(m, 0);
    window->onGuiIdle(100.0);
    EXPECT_TRUE(analyzer->isFrozen()) << "the freeze asked for was not taken with the next spectrum";
    clickAt(analyzer->canvas()->screenPoint(120, 100));
    settle(5);
    EXPECT_EQ(dragsStarted, 1) << "a frozen display started no drag";

    click(analyzer->freezeButton());
    EXPECT_FALSE(analyzer->isFrozen());
    for (int i = 0; i < 3; ++i) {
        o.rig.block(m, 0);
        window->onGuiIdle(100.0);
        EXPECT_FALSE(analyzer->isFrozen()) << "froze again by itself at idle " << i;
    }
    DisplayGraphCanvas::setDragHookForTests(nullptr);
}

TEST(SpectralAnalyzerPanel, EachChannelHasAColourMenuAndTheChosenColourIsTheOnlyOneChecked)
{
    SpectralWindows o;
    Modlet* m = nullptr;
    auto* panel = o.open<SpectralDisplayGraphGUI>("com.taviro.SpectralGraphAnalyzer_4", m, wxPoint(40, 40));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->freezeButton(), nullptr) << "only the one-channel analyzer freezes";
    for (int g = 0; g < 4; ++g) {
        wxMenu* menu = panel->colourMenu(g);
        ASSERT_NE(menu, nullptr);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(menu->IsChecked(256 + 16 * g + k), k == g) << g << " " << k;
    }
    EXPECT_EQ(panel->canvas()->pen(1).GetColour(), *wxBLACK);
    auto* bar = dynamic_cast<GUIContainer*>(m->getGUI())->actionBar();
    wxCommandEvent red(wxEVT_MENU, 256 + 16 + 3);
    bar->ProcessWindowEvent(red);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(panel->colourMenu(1)->IsChecked(256 + 16 + k), k == 3);
    EXPECT_EQ(panel->canvas()->pen(1).GetColour(), *wxRED);
    panel->canvas()->Refresh();
    EXPECT_TRUE(screenshot(dynamic_cast<GUIContainer*>(m->getGUI()), "spectral-analyzer-4-window").IsOk());
}

}  // namespace
}  // namespace taviro::test
