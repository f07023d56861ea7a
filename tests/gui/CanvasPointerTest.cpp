// A real pointer, moved through the toolkit's action simulator over the
// canvas window (the display is shared, so this program runs alone).
#include "CanvasTestSupport.h"

#include <wx/uiaction.h>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

TEST_F(PointerFixture, ARealPointerDragThroughTheToolkitMakesALink)
{
    // The canvas window's part: its mouse events go to the scene, each
    // followed by a frame.
    auto redraw = [this] {
        window.makeCurrent();
        frame();
    };
    window.canvas->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent& e) { scene.onMouse(e); redraw(); });
    window.canvas->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent& e) { scene.onMouse(e); redraw(); });
    window.canvas->Bind(wxEVT_MOTION, [&](wxMouseEvent& e) {
        if (e.LeftIsDown())
            scene.onDrag(e);
        else
            scene.onHover(e);
        redraw();
    });
    const wxPoint from = window.canvas->ClientToScreen(centre(port("Cutoff", 1, 0)));
    const wxPoint to = window.canvas->ClientToScreen(centre(port("Gain2", 0, 1)));
    wxUIActionSimulator sim;
    sim.MouseMove(from);
    settle(5);
    sim.MouseDown();
    settle(5);
    sim.MouseMove(wxPoint((from.x + to.x) / 2, (from.y + to.y) / 2));
    settle(5);
    sim.MouseMove(to);
    settle(5);
    sim.MouseUp();
    settle(5);
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "1");
    ASSERT_TRUE(host->processor.Undo());
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "0");
    ASSERT_TRUE(host->processor.Redo());
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "1");
}

// The topmost object under the pointer is picked: cables are drawn after
// the boxes, over their labels, so a click where a cable crosses a label
// takes the cable; beside the cable the same label takes its box.
TEST_F(PointerFixture, AClickOnALabelTakesTheCableDrawnOverItAndTheBoxBesideIt)
{
    window.canvas->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent& e) {
        scene.onMouse(e);
        window.makeCurrent();
        frame();
    });
    window.canvas->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent& e) {
        scene.onMouse(e);
        window.makeCurrent();
        frame();
    });
    // A box moved so that a cable of two other boxes crosses its label,
    // and a point of the same label beside the cable.
    Cable* cable = nullptr;
    for (GLObject* c : scene.children)
        if (!cable)
            cable = dynamic_cast<Cable*>(c);
    ASSERT_NE(cable, nullptr);
    Body* body = nullptr;
    for (GLObject* c : scene.children)
        if (auto* b = dynamic_cast<Body*>(c); b && !body && b != cable->sourceBody && b != cable->destinationBody)
            body = b;
    ASSERT_NE(body, nullptr);
    const CableCurve curve = cable->curve();
    int px = 0, py = 0;
    bool onCable = false;
    for (int x = static_cast<int>(curve.minX()) + 20; x < static_cast<int>(curve.maxX()) && !onCable; ++x)
        for (int y = static_cast<int>(curve.minY()); y <= static_cast<int>(curve.maxY()) && !onCable; ++y) {
            std::vector<GLObject*> hits = scene.hitAt(x, y);
            if (hits.size() == 1 && hits[0] == cable) {
                px = x;
                py = y;
                onCable = true;
            }
        }
    ASSERT_TRUE(onCable);
    body->setPosition(static_cast<float>(px) - 10.0f, static_cast<float>(py) - static_cast<float>(body->height) / 2.0f, 0);
    frame();
    ASSERT_EQ(scene.hitAt(px, py), (std::vector<GLObject*>{body, cable})) << "the box, then the cable drawn over it";
    wxPoint crossed = at(px, py), clear;
    bool haveClear = false;
    for (int x = static_cast<int>(body->position.x) + 2; x < static_cast<int>(body->position.x + body->width) - 2 && !haveClear; ++x)
        if (scene.hitAt(x, py) == std::vector<GLObject*>{body}) {
            clear = at(x, py);
            haveClear = true;
        }
    ASSERT_TRUE(haveClear);
    wxUIActionSimulator sim;
    auto click = [&](wxPoint p) {
        sim.MouseMove(window.canvas->ClientToScreen(p));
        settle(5);
        sim.MouseClick();
        settle(5);
    };
    click(crossed);
    EXPECT_TRUE(cable->selected);
    EXPECT_FALSE(body->selected);
    click(clear);
    EXPECT_TRUE(body->selected);
    EXPECT_FALSE(cable->selected);
}
