// Frame time of the patch canvas scene on the display's GL (Mesa's
// software renderer under scripts/with-xvfb): layouts of 50, 500 and 2000
// modules in a grid, each feeding the next, drawn into a 1280 x 800 canvas;
// the 500-module layout also without line smoothing and without batching.
// The CPU column is the GUI thread's share; the renderer's own threads
// rasterise beside it. The idle case keeps the 500-module canvas window
// open with nothing happening and reports the GUI thread's share of a core;
// with 0 modules it has no canvas, which gives the share of its own loop.
#include "app/WindowToolkit.h"
#include "core/ModletGroup.h"
#include "gui/Toolkit.h"
#include "gui/WindowLibrary.h"
#include "gui/canvas/CanvasWindow.h"
#include "gui/canvas/Scene.h"
#include "persistence/commands/CanvasEdits.h"
#include "persistence/commands/Headless.h"
#include "gui/skin/Skin.h"
#include "support/TestContext.h"

#include <benchmark/benchmark.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include <FTGL/ftgl.h>
#include <GL/gl.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

using namespace taviro;

namespace {

class BoxModule : public Modlet {
public:
    BoxModule()
    {
        setTypeId("com.taviro.bench.Box");
        mutablePortCounts().sampleIn = 2;
        mutablePortCounts().sampleOut = 2;
    }
    void process() override {}
};

bool toolkitStarted()
{
    static const bool started = [] {
        setLinkedWindowLibrary(&gui::startWindowLibrary);
        setWindowResourcesFolder(MODLET_RESOURCES_DIR);
        return startWindowToolkit();
    }();
    return started;
}

std::unique_ptr<ModletGroup> gridLayout(test::TestContext& modletContext, int count)
{
    auto group = std::make_unique<ModletGroup>();
    group->init(&modletContext, modletContext.getDSPInfo());
    group->setUniqueName("BenchRoot");
    for (int i = 0; i < count; ++i) {
        auto* m = new BoxModule;
        m->setUniqueName("Box" + std::to_string(i));
        m->init(&modletContext, modletContext.getDSPInfo());
        group->addModlet(m);
        ConnectorEntry e;
        e.x = static_cast<float>(-600 + (i % 20) * 60);
        e.y = static_cast<float>(350 - (i / 20) * 40);
        m->setConnector(e, 0);
        if (i > 0)
            group->linkModlets({"Box" + std::to_string(i - 1), 0, "Box" + std::to_string(i), 0}, true);
    }
    return group;
}

double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The canvas window showing the layout, left alone: its timers and idle
// handling are all that runs.
void idleCanvas(benchmark::State& state)
{
    if (!toolkitStarted()) {
        state.SkipWithError("no toolkit (run under scripts/with-xvfb)");
        return;
    }
    test::TestContext modletContext;
    std::unique_ptr<ModletGroup> group = gridLayout(modletContext, static_cast<int>(state.range(0)));
    HeadlessEditHost host(&modletContext);
    struct Edits : CommandCanvasEdits {
        using CommandCanvasEdits::CommandCanvasEdits;
        ModletGroup* groupToShow() override { return shown; }
        ModletGroup* shown = nullptr;
    } edits(&host);
    edits.shown = group.get();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Canvas", wxDefaultPosition, wxSize(1280, 800));
    // No modules: the frame alone, the cost of this loop's own wake-ups.
    canvas::CanvasWindow* window = state.range(0) > 0 ? new canvas::CanvasWindow(frame, &edits) : nullptr;
    frame->SetClientSize(1280, 800);
    frame->Show();
    for (int i = 0; i < 40; ++i)
        gui::pumpToolkit();
    if (window)
        window->drawFrame();
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        // Two seconds of an idle GUI loop, woken as the toolkit would be.
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) {
            gui::pumpToolkit();
            wxMilliSleep(5);
        }
        cpu += threadCpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    if (window)
        window->release();
    frame->Destroy();
    for (int i = 0; i < 5; ++i)
        gui::pumpToolkit();
}

void drawFrames(benchmark::State& state)
{
    if (!toolkitStarted()) {
        state.SkipWithError("no toolkit (run under scripts/with-xvfb)");
        return;
    }
    constexpr int w = 1280, h = 800;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Canvas", wxDefaultPosition, wxSize(w, h));
    auto* canvas = new wxGLCanvas(frame, wxID_ANY, nullptr, wxPoint(0, 0), wxSize(w, h));
    frame->SetClientSize(w, h);
    frame->Show();
    for (int i = 0; i < 20; ++i)
        gui::pumpToolkit();
    auto context = std::make_unique<wxGLContext>(canvas);
    if (!context->IsOK() || !canvas->SetCurrent(*context)) {
        state.SkipWithError("no GL context");
        frame->Destroy();
        return;
    }
    test::TestContext modletContext;
    // A grid that fills the canvas at zoom 1 and spills over for the big
    // layouts, as a real one does.
    std::unique_ptr<ModletGroup> group = gridLayout(modletContext, static_cast<int>(state.range(0)));
    {
        canvas::Scene scene;
        scene.showGroup(group.get());
        scene.initGL();
        scene.setViewport(w, h);
        // Second argument 0: "GL.antialiasedlines" off; third 0: each object
        // drawn on its own instead of in batches.
        if (state.range(1) == 0)
            glDisable(GL_LINE_SMOOTH);
        scene.batchDrawing = state.range(2) != 0;
        for (auto _ : state) {
            scene.draw();
            glFinish();
        }
        state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        scene.reset(nullptr);
    }
    context.reset();
    frame->Destroy();
    for (int i = 0; i < 5; ++i)
        gui::pumpToolkit();
}

}  // namespace

BENCHMARK(drawFrames)
    ->ArgNames({"modules", "smooth", "batched"})
    ->Args({50, 1, 1})
    ->Args({500, 1, 1})
    ->Args({2000, 1, 1})
    ->Args({500, 0, 1})
    ->Args({500, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(idleCanvas)->ArgNames({"modules"})->Arg(0)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
