// The patch canvas scene: box and port geometry from a loaded layout,
// cable shapes and hit tests, selection, moving, removal, the edit commands
// running on the scene, and a drawn frame.
#include "CanvasTestSupport.h"

#include <algorithm>
#include <array>

#include <cmath>
#include <cstdio>

using namespace taviro;
using namespace taviro::canvas;
using namespace taviro::test;

namespace {

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

TEST_F(SceneFixture, BoxesAndPortsSitWhereTheLayoutStoresThem)
{
    loadLayout();
    const float spacing = static_cast<float>(Skin::getInstance()->connectorInSpacing);
    ASSERT_GT(spacing, 0.0f);
    for (const char* name : {"Cutoff", "Envelope", "Gain1"}) {
        Body* b = body(name);
        ASSERT_NE(b, nullptr) << name;
        std::printf("%s box (%g, %g) %g x %g\n", name, b->position.x, b->position.y, b->width, b->height);
        EXPECT_EQ(b->position.x, storedGeometry(document, name, "x")) << name;
        EXPECT_EQ(b->position.y, storedGeometry(document, name, "y")) << name;
        EXPECT_EQ(b->height, 20.0);
        int inputs = 0, outputs = 0;
        for (GLObject* c : b->children) {
            auto* k = dynamic_cast<Connector*>(c);
            ASSERT_NE(k, nullptr);
            std::printf("  %s %d at (%g, %g) %g x %g\n", k->direction ? "out" : "in", k->portIndex, k->position.x,
                        k->position.y, k->width, k->height);
            // Inputs along the top edge, outputs below the bottom edge, one
            // glyph apart.
            EXPECT_EQ(k->position.x, b->position.x + static_cast<float>(k->portIndex) * 2.0f * spacing);
            EXPECT_EQ(k->position.y, k->direction ? b->position.y - spacing : b->position.y + 20.0f);
            EXPECT_EQ(k->width, spacing);
            (k->direction ? outputs : inputs)++;
        }
        EXPECT_EQ(inputs, static_cast<int>(b->module->inputCount())) << name;
        EXPECT_EQ(outputs, static_cast<int>(b->module->outputCount())) << name;
        b->layout();
        EXPECT_GE(b->width, 2.0 * spacing * std::max(b->module->inputCount(), b->module->outputCount()) + 5.0);
    }
    // Every link has its cable, the group's own ports included.
    EXPECT_EQ(root->getLinks().size(), 4u);
    for (const ModletLink& l : root->getLinks()) {
        Cable* c = cable(l);
        ASSERT_NE(c, nullptr) << l.producerId << " -> " << l.listenerId;
        EXPECT_TRUE(c->isValid());
    }
    Cable* c = cable({"Cutoff", 0, "Envelope", 1});
    EXPECT_EQ(c->sourceBody, body("Cutoff"));
    EXPECT_EQ(c->destinationBody, body("Envelope"));
    const CableCurve k = c->curve();
    EXPECT_EQ(k.p[0].x, 100.0f + spacing / 2) << "leaves the middle of the output glyph";
    EXPECT_EQ(k.p[0].y, 200.0f - spacing) << "from its lower edge";
    EXPECT_EQ(k.p[3].x, -150.0f + 2 * spacing + spacing / 2);
    EXPECT_EQ(k.p[3].y, 60.0f + 20.0f + spacing) << "into the input's upper edge";
}

TEST_F(SceneFixture, GroupPortsLineTheTopAndBottomEdges)
{
    OwnedRoot g(addGroup(context, nullptr, "Ports", 1, 2));
    scene.group = g.group;
    scene.showGroup(g.group);
    scene.viewport[3] = 400;
    g->zoom = 1.0;
    scene.layoutGroupPorts();
    std::vector<Connector*> top, bottom;
    for (GLObject* c : scene.children)
        if (auto* k = dynamic_cast<Connector*>(c)) {
            EXPECT_TRUE(k->pinned);
            (k->direction == 1 ? top : bottom).push_back(k);
        }
    ASSERT_EQ(top.size(), 1u);
    ASSERT_EQ(bottom.size(), 2u);
    EXPECT_EQ(top[0]->position.x, 0.0f);
    EXPECT_EQ(top[0]->position.y, 180.0f);
    EXPECT_EQ(bottom[0]->position.x, -10.0f);
    EXPECT_EQ(bottom[1]->position.x, 10.0f);
    EXPECT_EQ(bottom[0]->position.y, -180.0f);
    g->zoom = 2.0;
    scene.layoutGroupPorts();
    EXPECT_EQ(top[0]->position.y, 90.0f) << "the zoom puts it back at the same place on screen";
    // A zero zoom from a broken file divides nothing by zero.
    g->zoom = 0.0;
    scene.layoutGroupPorts();
    EXPECT_TRUE(std::isfinite(top[0]->position.x) && std::isfinite(top[0]->position.y));
    scene.reset(nullptr);
}

// The zoom a group brings (from a file, say) is drawn as it is from the
// smallest, a quarter, on; one below that but above zero as a quarter, so
// the view stays as far out as it can go; none, a negative or a broken one
// as 1.
TEST_F(SceneFixture, AGroupsZoomIsTakenFromAQuarterOnAndASmallerOneAsAQuarter)
{
    OwnedRoot g(addGroup(context, nullptr, "Zooms", 0, 0));
    scene.group = g.group;
    const struct {
        double stored, drawn;
    } cases[] = {{1.0, 1.0}, {2.0, 2.0},  {0.25, 0.25},   {0.1, 0.25},     {1e-9, 0.25},
                 {0.0, 1.0}, {-0.5, 1.0}, {INFINITY, 1.0}, {std::nan(""), 1.0}};
    for (const auto& c : cases) {
        g->zoom = c.stored;
        EXPECT_EQ(scene.zoom(), c.drawn) << c.stored;
    }
    scene.group = nullptr;
}

TEST_F(SceneFixture, DuplexDevicesGetTwoBoxesInputsOnTheFirst)
{
    OwnedRoot g(addGroup(context, nullptr, "DuplexRoot", 0, 0));
    auto* d = new DuplexStandIn;
    d->setUniqueName("Duplex1");
    d->init(&context, context.getDSPInfo());
    ASSERT_TRUE(g->addModlet(d));
    scene.group = g.group;
    Body* first = createBodies(&scene, d, Vec3{10, 100, 0}, 100, 20);
    Body* second = body("Duplex1", 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->position.y, 50.0f);
    EXPECT_EQ(second->position.y, 150.0f);
    EXPECT_EQ(first->children.size(), 2u) << "the inputs";
    EXPECT_EQ(second->children.size(), 3u) << "the outputs";
    ASSERT_EQ(d->getConnectors().size(), 2u);
    EXPECT_EQ(d->getConnectors()[0].y, 50.0f);
    EXPECT_EQ(d->getConnectors()[1].width, 100.0f);
    scene.reset(nullptr);
}

namespace {

// The Bezier by de Casteljau's construction, apart from the code under test.
CurvePoint casteljau(const CurvePoint (&p)[4], double t)
{
    double x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = p[i].x;
        y[i] = p[i].y;
    }
    for (int level = 3; level > 0; --level)
        for (int i = 0; i < level; ++i) {
            x[i] = x[i] + (x[i + 1] - x[i]) * t;
            y[i] = y[i] + (y[i + 1] - y[i]) * t;
        }
    return {static_cast<float>(x[0]), static_cast<float>(y[0])};
}

}  // namespace

TEST(CableCurveTest, ControlPointsAndBendFollowTheGlyphs)
{
    struct Case {
        float sourceY, destinationY;
        float bend;
    } cases[] = {{400, 100, 120}, {150, 100, 50}, {100, 100, 0}};
    for (const Case& c : cases) {
        const CableCurve k = CableCurve::between({0, c.sourceY, 10, 10, 1}, {200, c.destinationY, 10, 10, 0});
        EXPECT_EQ(k.p[0].x, 5.0f);
        EXPECT_EQ(k.p[0].y, c.sourceY);
        EXPECT_EQ(k.p[1].y, c.sourceY - c.bend) << "an output leaves downwards";
        EXPECT_EQ(k.p[3].y, c.destinationY + 10.0f);
        EXPECT_EQ(k.p[2].y, c.destinationY + 10.0f + c.bend) << "an input is entered from above";
        for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
            const CurvePoint a = k.at(static_cast<float>(t)), b = casteljau(k.p, t);
            EXPECT_NEAR(a.x, b.x, 1e-3);
            EXPECT_NEAR(a.y, b.y, 1e-3);
        }
    }
}

TEST(CableCurveTest, HitsFollowTheCurveAndMissBesideIt)
{
    // An output high on the left feeding an input low on the right, one
    // falling to the left, and a nearly vertical one.
    const CableCurve cables[] = {CableCurve::between({0, 300, 8, 8, 1}, {200, 50, 8, 8, 0}),
                                 CableCurve::between({300, 300, 8, 8, 1}, {20, 100, 8, 8, 0}),
                                 CableCurve::between({50, 300, 8, 8, 1}, {52, 80, 8, 8, 0})};
    // The smallest vertical gap between (x, y) and the curve's points within
    // 2 units of x, from a dense sampling of the curve.
    auto verticalGap = [](const CableCurve& k, int x, int y) {
        double gap = 1e9;
        for (int i = 0; i <= 20000; ++i) {
            const CurvePoint q = casteljau(k.p, i / 20000.0);
            if (std::fabs(q.x - x) <= 2.0)
                gap = std::min(gap, std::fabs(static_cast<double>(q.y) - y));
        }
        return gap;
    };
    int misses = 0;
    for (const CableCurve& k : cables)
        for (double t : {0.2, 0.35, 0.5, 0.65, 0.8}) {
            const CurvePoint p = casteljau(k.p, t);
            const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
            EXPECT_TRUE(hitCable(k, x, y, 30)) << "t " << t << " at " << x << ", " << y;
            for (int dy : {-12, -7, 7, 12})
                if (verticalGap(k, x, y + dy) > 5.0) {
                    EXPECT_FALSE(hitCable(k, x, y + dy, 30)) << "t " << t << " " << dy << " units off";
                    ++misses;
                }
        }
    EXPECT_GT(misses, 10) << "the table checks misses too";
    // The nearly vertical cable: 5 units beyond its end, or beside it.
    const CableCurve& v = cables[2];
    EXPECT_TRUE(hitCable(v, static_cast<int>(v.p[3].x), static_cast<int>(v.p[3].y) + 3, 30));
    EXPECT_FALSE(hitCable(v, static_cast<int>(v.p[3].x), static_cast<int>(v.p[3].y) - 5, 30));
    EXPECT_FALSE(hitCable(v, static_cast<int>(v.maxX()) + 5, 200, 30));
    // Far from every cable.
    EXPECT_FALSE(hitCable(cables[0], 400, 400, 30));
    EXPECT_FALSE(hitCable(cables[0], -20, 100, 30));
}

TEST(CableCurveTest, StraightCablesAreHitBySquaresThatCrossThem)
{
    const CableCurve k = CableCurve::between({0, 200, 10, 10, 1}, {200, 0, 10, 10, 0});
    const CurvePoint mid = casteljau(k.p, 0.5);
    const int mx = static_cast<int>(mid.x), my = static_cast<int>(mid.y);
    EXPECT_TRUE(hitCable(k, mx + 3, my, 1)) << "3 units beside the middle";
    EXPECT_FALSE(hitCable(k, mx + 12, my + 12, 1));
    // A cable shorter than the square, lying wholly inside it.
    const CableCurve tiny = CableCurve::between({0, 10, 2, 0, 1}, {1, 10, 2, 0, 0});
    EXPECT_FALSE(hitCable(tiny, 1, 10, 1));
    EXPECT_TRUE(hitCableBox(tiny, -5, 5, 10, 15, 1)) << "a box around the whole span";
}

TEST(CableCurveTest, SelectionBoxesNeedASampleOfTheCurve)
{
    const CableCurve k = CableCurve::between({0, 300, 8, 8, 1}, {200, 50, 8, 8, 0});
    EXPECT_TRUE(hitCableBox(k, -20, 0, 250, 500, 30)) << "a box round the whole cable";
    // Inside the bounds near a corner the curve never reaches.
    const CurvePoint p = casteljau(k.p, 0.1);
    EXPECT_GT(p.x, 2.0f);
    EXPECT_FALSE(hitCableBox(k, 150, 250, 200, 295, 30));
    EXPECT_FALSE(hitCableBox(k, 0, 0, 10, 10, -1));
}

TEST_F(SceneFixture, SelectingMovingAndHittingObjects)
{
    loadLayout();
    Body* cutoff = body("Cutoff");
    auto* out = dynamic_cast<Connector*>(cutoff->children.at(0));
    ASSERT_NE(out, nullptr);
    // A click on a port reports the port before its box.
    std::vector<GLObject*> hits =
        scene.hitAt(static_cast<int>(out->position.x) + 1, static_cast<int>(out->position.y) + 1);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front(), out);
    hits = scene.hitAt(105, 205);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits.front(), cutoff);

    // Selecting a port selects its box; the selection lists the box.
    out->setSelected(true);
    EXPECT_TRUE(cutoff->selected);
    std::vector<CanvasObject*> selected = scene.collectSelected();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front(), static_cast<CanvasObject*>(cutoff));
    scene.unselectAll();
    EXPECT_TRUE(scene.collectSelected().empty());

    // Moving the box moves its ports and what the layout stores.
    cutoff->moveBy(Vec3{30, -40, 0});
    EXPECT_EQ(out->position.x, 130.0f);
    EXPECT_EQ(out->position.y, 160.0f - out->height);
    const std::string moved = save(root.group);
    EXPECT_EQ(storedGeometry(moved, "Cutoff", "x"), 130.0f);
    EXPECT_EQ(storedGeometry(moved, "Cutoff", "y"), 160.0f);
    // The cable follows its ends.
    EXPECT_EQ(cable({"Cutoff", 0, "Envelope", 1})->curve().p[0].x, 130.0f + static_cast<float>(out->width / 2));

    // A selected cable grows its ends and keeps them so until deselected.
    Skin::getInstance()->connectorHoverDelta = 2;
    Cable* c = cable({"Envelope", 0, "Gain1", 0});
    const double before = c->source->width;
    c->setSelected(true);
    EXPECT_EQ(c->source->width, before + 4);
    c->source->setHovered(false);
    EXPECT_EQ(c->source->width, before + 4) << "locked while selected";
    c->setSelected(false);
    EXPECT_EQ(c->source->width, before);
    Skin::getInstance()->connectorHoverDelta = 0;
}

TEST_F(SceneFixture, RemovingABoxTakesItsCablesAndEveryPointerIntoThem)
{
    loadLayout();
    Body* env = body("Envelope");
    Cable* in = cable({"Cutoff", 0, "Envelope", 1});
    auto* port = dynamic_cast<Connector*>(env->children.at(0));
    scene.hoveredObject = port;
    scene.grabbedConnector = port;
    scene.linkSources = {port, dynamic_cast<Connector*>(body("Cutoff")->children.at(0))};
    scene.insertCandidates = {in};
    const size_t cables = root->getLinks().size();
    scene.destroyObject(env);
    EXPECT_EQ(body("Envelope"), nullptr);
    EXPECT_EQ(scene.findCable({"Cutoff", 0, "Envelope", 1}), nullptr);
    EXPECT_EQ(scene.findCable({"Envelope", 0, "Gain1", 0}), nullptr);
    EXPECT_NE(scene.findCable({"Gain1", 0, "CanvasRoot", 0}), nullptr);
    EXPECT_EQ(scene.hoveredObject, nullptr);
    EXPECT_EQ(scene.grabbedConnector, nullptr);
    EXPECT_EQ(scene.linkSources.size(), 1u);
    EXPECT_TRUE(scene.insertCandidates.empty());
    EXPECT_EQ(root->getLinks().size(), cables) << "the scene edits no links itself";
    // The Cutoff port the cable was attached to knows of no cable any more.
    EXPECT_TRUE(dynamic_cast<Connector*>(body("Cutoff")->children.at(0))->cables.empty());

    // A cable whose module is not on the scene is invalid and stays so.
    Cable* orphan = new Cable(&scene, {"Cutoff", 0, "Envelope", 0});
    EXPECT_FALSE(orphan->isValid());
    std::vector<GLObject*> none;
    orphan->hit(0, 0, none);
    EXPECT_TRUE(none.empty());
    scene.createBodies(root->getModlet("Envelope"), 0, 0, 0, 100, 20);
    EXPECT_FALSE(orphan->isValid());
    scene.destroyObject(orphan);

    // Showing the group again rebuilds everything; no pointer survives.
    scene.hoveredObject = body("Cutoff");
    scene.showGroup(root.group);
    EXPECT_EQ(scene.hoveredObject, nullptr);
    EXPECT_NE(scene.findCable({"Cutoff", 0, "Envelope", 1}), nullptr);
}

TEST_F(SceneFixture, EditCommandsRunOnTheScene)
{
    loadLayout();
    SceneEditHost host(&context, &scene);
    const ModletLink l{"Cutoff", 0, "Gain1", 1};
    ASSERT_TRUE(host.processor.Submit(new LinkModletsBundleCommand(root.group, {l}, &host)));
    EXPECT_TRUE(hasLink(root.group, "Cutoff", 0, "Gain1", 1));
    ASSERT_NE(scene.findCable(l), nullptr);
    EXPECT_TRUE(cable(l)->isValid());
    EXPECT_EQ(xmllintXPath(save(root.group), "count(//Link[@producerId='Cutoff'][@listenerId='Gain1'][@listenerChannel='1'])"), "1")
        << save(root.group);
    ASSERT_TRUE(host.processor.Undo());
    EXPECT_EQ(scene.findCable(l), nullptr);
    EXPECT_FALSE(hasLink(root.group, "Cutoff", 0, "Gain1", 1));
    ASSERT_TRUE(host.processor.Redo());
    EXPECT_NE(scene.findCable(l), nullptr);
}

TEST_F(SceneFixture, TheSynthLayoutIsDrawnWhereTheCoordinatesSay)
{
    constexpr int w = 640, h = 480;
    SceneWindow window(w, h);
    ASSERT_TRUE(window.makeCurrent()) << "no GL context on this display";
    loadLayout();
    scene.initGL();
    scene.setViewport(w, h);
    scene.layoutGroupPorts();
    scene.draw();
    glFinish();
    const wxImage image = readFrame(w, h, "canvas-scene");

    // A canvas point (y up, origin in the middle) as a window pixel.
    auto px = [&](double x) { return static_cast<int>(x + w / 2.0); };
    auto py = [&](double y) { return static_cast<int>(h / 2.0 - y); };
    const Skin* skin = Skin::getInstance();
    const ColourRGBA bg = skin->getColourRGBA(14);
    for (const char* name : {"Cutoff", "Envelope", "Gain1"}) {
        Body* b = body(name);
        // Right of the name, inside the fill: between the bottom and top colours.
        const int x = px(b->position.x + b->width - 3), y = py(b->position.y + b->height / 2);
        EXPECT_FALSE(near(image, x, y, bg, 4)) << name << " box at " << x << ", " << y;
        for (GLObject* c : b->children) {
            auto* k = static_cast<Connector*>(c);
            EXPECT_TRUE(near(image, px(k->position.x + k->width / 2), py(k->position.y + k->height / 2), k->colour))
                << name << " port " << k->portIndex;
        }
    }
    // Half way along a cable lies its colour; far from everything the background.
    Cable* c = cable({"Cutoff", 0, "Envelope", 1});
    const CurvePoint mid = c->curve().at(0.5f);
    bool found = false;
    for (int dy = -2; dy <= 2 && !found; ++dy)
        for (int dx = -2; dx <= 2 && !found; ++dx)
            found = near(image, px(mid.x) + dx, py(mid.y) + dy, c->colour, 60);
    EXPECT_TRUE(found) << "cable middle at " << px(mid.x) << ", " << py(mid.y);
    EXPECT_TRUE(near(image, 20, 20, bg, 4));
    // The group's input port 20 pixels inside the top edge.
    EXPECT_EQ(scene.findConnector("CanvasRoot", 1, 0)->position.y, h / 2.0f - 20.0f);
    scene.reset(nullptr);
}

TEST_F(PointerFixture, DraggingFromAnOutputToAnInputLinksThem)
{
    drag(centre(port("Cutoff", 1, 0)), centre(port("Gain2", 0, 1)));
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "1");
    EXPECT_NE(scene.findCable({"Cutoff", 0, "Gain2", 1}), nullptr);
    EXPECT_EQ(scene.mouseState, 0);
    EXPECT_TRUE(scene.linkSources.empty());
    ASSERT_TRUE(host->processor.Undo());
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "0");
    EXPECT_EQ(scene.findCable({"Cutoff", 0, "Gain2", 1}), nullptr);
    ASSERT_TRUE(host->processor.Redo());
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "1");

    // Dropping on another output, or on a port of the same box, links
    // nothing; a click on empty canvas forgets the source.
    const size_t links = root->getLinks().size();
    const wxPoint empty = at(-300, -200);
    drag(centre(port("Envelope", 1, 1)), centre(port("Gain2", 1, 0)));
    EXPECT_EQ(scene.linkSources.size(), 1u) << "kept for a later click on a port";
    press(empty);
    release(empty);
    EXPECT_TRUE(scene.linkSources.empty());
    drag(centre(port("Gain2", 1, 1)), centre(port("Gain2", 0, 0)));
    press(empty);
    release(empty);
    EXPECT_EQ(root->getLinks().size(), links);
    // Press and release on one port, then on another: a link too.
    press(centre(port("Envelope", 1, 1)));
    release(centre(port("Envelope", 1, 1)));
    press(centre(port("Gain2", 0, 0)));
    release(centre(port("Gain2", 0, 0)));
    EXPECT_EQ(savedLinks("Envelope", 1, "Gain2", 0), "1");
}

TEST_F(PointerFixture, ShiftDropLinksTheFollowingPortsOfEachKind)
{
    drag(centre(port("Envelope", 1, 0)), centre(port("Gain2", 0, 0)), true);
    EXPECT_EQ(savedLinks("Envelope", 0, "Gain2", 0), "1");
    EXPECT_EQ(savedLinks("Envelope", 1, "Gain2", 1), "1");
    ASSERT_TRUE(host->processor.Undo());
    EXPECT_EQ(savedLinks("Envelope", 0, "Gain2", 0), "0");
    EXPECT_EQ(savedLinks("Envelope", 1, "Gain2", 1), "0");
    ASSERT_TRUE(host->processor.Redo());
    EXPECT_EQ(savedLinks("Envelope", 1, "Gain2", 1), "1");
}

// Boxes that reach into the view from beyond its edges are drawn, not
// passed over with what lies wholly outside: one not yet laid out, whose
// width is not known until it is, from the left (its stored width set to
// nothing), and a box taller than the margin above the view (as at a large
// display scale) from the top, only its lowest part in view.
TEST_F(SceneFixture, BoxesReachingIntoTheViewFromBeyondItsEdgesAreDrawn)
{
    constexpr int w = 640, h = 480;
    SceneWindow window(w, h);
    ASSERT_TRUE(window.makeCurrent()) << "no GL context on this display";
    loadLayout();
    scene.initGL();
    scene.setViewport(w, h);
    const ColourRGBA bg = Skin::getInstance()->getColourRGBA(14);
    auto drawn = [&](Body* b, const char* name) {
        scene.draw();
        glFinish();
        const wxImage image = readFrame(w, h, name);
        auto px = [&](double x) { return static_cast<int>(x + scene.position.x + w / 2.0); };
        auto py = [&](double y) { return static_cast<int>(h / 2.0 - (y + scene.position.y)); };
        // The visible part's corner nearest the box's right or bottom edge.
        const int x = std::clamp(px(b->position.x + b->width - 3), 0, w - 1);
        const int y = std::clamp(py(b->position.y + 3), 0, h - 1);
        return !near(image, x, y, bg, 4);
    };
    Body* left = body("Envelope");  // at (-150, 60)
    ASSERT_NE(left, nullptr);
    ASSERT_TRUE(left->needsLayout);
    root->getModlet("Envelope")->applyDisplayName("An Envelope Of A Longer Name");
    left->width = 0;
    // The view's left edge 60 units into a box at least 80 wide: beyond
    // the margin the box's left edge and its stored width lie outside.
    scene.position = {-230, 0, 0};
    EXPECT_TRUE(drawn(left, "canvas-into-view-left")) << "the box not yet laid out";
    EXPECT_GT(left->width, 80.0);
    Body* tall = body("Cutoff");  // at (100, 200)
    ASSERT_NE(tall, nullptr);
    tall->height = 80;
    // The view's top edge 10 units above the box's lower edge.
    scene.position = {0, 30, 0};
    EXPECT_TRUE(drawn(tall, "canvas-into-view-top")) << "the tall box";
    scene.reset(nullptr);
}

// A group's own ports on its canvas are named from its opposite list (its
// inputs are drawn as outputs into its inside); a module's from its own.
TEST_F(SceneFixture, TheGroupsOwnPortsAreNamedFromTheOppositeList)
{
    loadLayout();
    root->getChannels(0).at(0).name = "Into The Group";
    root->getChannels(1).at(0).name = "Out Of The Group";
    Connector* in = scene.findConnector("CanvasRoot", 1, 0);
    Connector* out = scene.findConnector("CanvasRoot", 0, 0);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->portName(), "Into The Group");
    EXPECT_EQ(out->portName(), "Out Of The Group");
    Connector* envelope = scene.findConnector("Envelope", 0, 1);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->portName(), root->getModlet("Envelope")->getChannels(0).at(1).name);
    scene.reset(nullptr);
}

// A box already drawn is laid out again when its module is renamed: a
// longer name widens it at the next frame.
TEST_F(SceneFixture, ABoxIsLaidOutAgainWhenItsModuleIsRenamed)
{
    constexpr int w = 640, h = 480;
    SceneWindow window(w, h);
    ASSERT_TRUE(window.makeCurrent()) << "no GL context on this display";
    loadLayout();
    scene.initGL();
    scene.setViewport(w, h);
    scene.draw();
    Body* box = body("Gain2");
    ASSERT_NE(box, nullptr);
    const double before = box->width;
    root->getModlet("Gain2")->applyDisplayName("A Gain With A Much Longer Name Than Before");
    scene.draw();
    EXPECT_GT(box->width, before + 50);
    scene.reset(nullptr);
}

TEST_F(PointerFixture, RubberBandSelectsAndADragMovesTheSelection)
{
    Body* env = body("Envelope");
    Body* gain = body("Gain1");
    // From empty canvas above-left of the Envelope to below-right of Gain1.
    const wxPoint from = at(env->position.x - 20, env->position.y + 60);
    const wxPoint to = at(gain->position.x + gain->width + 20, gain->position.y - 30);
    drag(from, to);
    EXPECT_TRUE(env->selected);
    EXPECT_TRUE(gain->selected);
    EXPECT_FALSE(body("Cutoff")->selected);
    EXPECT_TRUE(cable({"Envelope", 0, "Gain1", 0})->selected) << "the cable inside the band";

    // Pressing on one of the selected boxes keeps the selection; the drag moves both.
    const Vec3 envAt = env->position, gainAt = gain->position, portAt = port("Gain1", 0, 0)->position;
    const wxPoint grab = centre(gain);
    drag(grab, wxPoint(grab.x + 30, grab.y - 20));
    EXPECT_EQ(env->position.x, envAt.x + 30);
    EXPECT_EQ(env->position.y, envAt.y + 20);
    EXPECT_EQ(gain->position.x, gainAt.x + 30);
    const std::string moved = save(root.group);
    EXPECT_EQ(storedGeometry(moved, "Envelope", "x"), envAt.x + 30);
    EXPECT_EQ(storedGeometry(moved, "Gain1", "y"), gainAt.y + 20);
    EXPECT_EQ(port("Gain1", 0, 0)->position.x, portAt.x + 30) << "ports go along";

    // A click on empty canvas clears the selection; with Shift it stays.
    press(at(-300, -200), true);
    release(at(-300, -200), true);
    EXPECT_TRUE(gain->selected);
    press(at(-300, -200));
    release(at(-300, -200));
    EXPECT_FALSE(gain->selected);
    EXPECT_EQ(scene.countSelected(), 0);

    // A band from above the middle of a box down past its right edge
    // touches it too: it starts inside the box's width.
    Body* cutoff = body("Cutoff");
    drag(at(cutoff->position.x + cutoff->width / 2, cutoff->position.y + cutoff->height + 8),
         at(cutoff->position.x + cutoff->width + 20, cutoff->position.y - 20));
    EXPECT_TRUE(cutoff->selected);
}

TEST_F(PointerFixture, ASelectedCablesEndIsReplugged)
{
    Cable* c = cable({"Cutoff", 0, "Envelope", 1});
    const CurvePoint mid = c->curve().at(0.5f);
    press(at(mid.x, mid.y));
    release(at(mid.x, mid.y));
    ASSERT_TRUE(c->selected);
    // Pull the end off the Envelope and drop it on Gain2.
    drag(centre(port("Envelope", 0, 1)), centre(port("Gain2", 0, 1)));
    EXPECT_EQ(savedLinks("Cutoff", 0, "Envelope", 1), "0");
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "1");
    ASSERT_TRUE(host->processor.Undo());
    ASSERT_TRUE(host->processor.Undo());
    EXPECT_EQ(savedLinks("Cutoff", 0, "Envelope", 1), "1");
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "0");
    EXPECT_NE(scene.findCable({"Cutoff", 0, "Envelope", 1}), nullptr);
    ASSERT_TRUE(host->processor.Redo());
    ASSERT_TRUE(host->processor.Redo());
    EXPECT_EQ(savedLinks("Cutoff", 0, "Gain2", 1), "1");
}

TEST_F(PointerFixture, AltDragInsertsAModuleIntoACable)
{
    Cable* c = cable({"Envelope", 0, "Gain1", 0});
    // A point the cable is drawn through, where it runs steeply, so that
    // only the first output of the dragged box meets it.
    const CurvePoint mid = c->curve().at(3.0f / 30.0f);
    Body* gain2 = body("Gain2");
    Connector* out = port("Gain2", 1, 0);
    const float dx = mid.x - (out->position.x + 4), dy = mid.y - (out->position.y + 4);
    const wxPoint grab = centre(gain2);
    const wxPoint drop = at(gain2->position.x + gain2->width / 2 + dx, gain2->position.y + gain2->height / 2 + dy);
    press(grab, false, true);
    dragTo(drop, false, true);
    // The ports are looked at where the previous motion left them.
    dragTo(drop, false, true);
    EXPECT_EQ(scene.insertCandidates.size(), 1u) << "the cable under the output lights up";
    release(drop, false, true);
    EXPECT_EQ(savedLinks("Envelope", 0, "Gain1", 0), "0");
    EXPECT_EQ(savedLinks("Envelope", 0, "Gain2", 0), "1");
    EXPECT_EQ(savedLinks("Gain2", 0, "Gain1", 0), "1");
    EXPECT_TRUE(scene.insertCandidates.empty());
    ASSERT_TRUE(host->processor.Undo());
    ASSERT_TRUE(host->processor.Undo());
    EXPECT_EQ(savedLinks("Envelope", 0, "Gain1", 0), "1");
    EXPECT_EQ(savedLinks("Gain2", 0, "Gain1", 0), "0");
    ASSERT_TRUE(host->processor.Redo());
    ASSERT_TRUE(host->processor.Redo());
    EXPECT_EQ(savedLinks("Gain2", 0, "Gain1", 0), "1");
    EXPECT_EQ(savedLinks("Envelope", 0, "Gain1", 0), "0");
}

TEST_F(PointerFixture, KeysDeleteZoomAndPan)
{
    EXPECT_FALSE(scene.onKeyDown(0, 127)) << "nothing selected";
    EXPECT_FALSE(scene.onKeyDown(0, 65));
    EXPECT_TRUE(scene.onKeyDown(8, 65));
    EXPECT_GT(scene.countSelectedBodies(), 3);
    EXPECT_TRUE(scene.onKeyDown(0, 27));
    EXPECT_EQ(scene.countSelected(), 0);
    body("Cutoff")->setSelected(true);
    EXPECT_TRUE(scene.onKeyDown(0, 127));
    EXPECT_EQ(body("Cutoff"), nullptr);
    EXPECT_EQ(root->getModlet("Cutoff"), nullptr);
    ASSERT_TRUE(host->processor.Undo());
    EXPECT_NE(body("Cutoff"), nullptr);
    root->zoom = 0.3;
    EXPECT_TRUE(scene.onKeyDown(0, 367));
    EXPECT_EQ(root->zoom, 0.25);
    EXPECT_TRUE(scene.zoomChanged);
    frame();
    EXPECT_TRUE(scene.onKeyDown(0, 314));
    EXPECT_EQ(scene.position.x, 5.0f);
    EXPECT_TRUE(scene.onKeyDown(0, 313));
    EXPECT_EQ(scene.position.x, 0.0f);
    EXPECT_EQ(root->zoom, 1.0);
    EXPECT_TRUE(scene.onKeyDown(0, 9)) << "Tab in the root group does nothing but is handled";
}

TEST_F(SceneFixture, TheExampleLayoutsOpenReadableFromLeftToRight)
{
    constexpr int w = 800, h = 600;
    SceneWindow window(w, h);
    ASSERT_TRUE(window.makeCurrent()) << "no GL context on this display";
    for (const char* name : {"synth", "effect", "midiFileSynth"}) {
        SCOPED_TRACE(name);
        XMLSerializer s;
        root.reset(s.load(std::string(MODLET_SOURCE_RESOURCES_DIR) + "/layouts/" + name + ".modlet", &context,
                          nullptr));
        ASSERT_NE(root.group, nullptr);
        scene.showGroup(root.group);
        scene.initGL();
        scene.setViewport(w, h);
        scene.draw();
        glFinish();
        const wxImage image = readFrame(w, h, std::string("canvas-example-") + name);
        const double z = scene.zoom();
        auto px = [&](double x) { return static_cast<int>((x + scene.position.x) * z + w / 2.0); };
        auto py = [&](double y) { return static_cast<int>(h / 2.0 - (y + scene.position.y) * z); };

        // The host's box of its outputs opens the row, that of its inputs
        // ends it.
        // The device: the one module shown as two boxes.
        Body *inputs = nullptr, *outputs = nullptr;
        for (GLObject* o : scene.children)
            if (auto* b = dynamic_cast<Body*>(o); b && b->part == 1) {
                outputs = b;
                for (GLObject* p : scene.children)
                    if (auto* a = dynamic_cast<Body*>(p); a && a->module == b->module && a->part == 0)
                        inputs = a;
            }
        ASSERT_NE(inputs, nullptr);
        ASSERT_NE(outputs, nullptr);
        std::vector<Body*> boxes;
        for (GLObject* o : scene.children)
            if (auto* b = dynamic_cast<Body*>(o))
                boxes.push_back(b);
        EXPECT_EQ(boxes.size(), root->getChildren().size() + 1) << "one box each, two for the device";
        const ColourRGBA bg = Skin::getInstance()->getColourRGBA(14);
        // A box's area with its ports above and below it.
        auto area = [](Body* b) {
            return std::array<double, 4>{b->position.x - 2, b->position.x + b->width + 2, b->position.y - 14,
                                         b->position.y + b->height + 14};
        };
        for (Body* b : boxes) {
            SCOPED_TRACE(b->module->uniqueName());
            EXPECT_LE(b->position.x, inputs->position.x);
            EXPECT_GE(b->position.x, outputs->position.x);
            // Drawn inside the window.
            const int x = px(b->position.x + b->width - 2), y = py(b->position.y + b->height / 2);
            ASSERT_TRUE(x > 0 && x < w && y > 0 && y < h) << x << ", " << y;
            EXPECT_FALSE(near(image, x, y, bg, 4)) << "at " << x << ", " << y;
            for (Body* other : boxes) {
                if (other == b)
                    continue;
                const auto p = area(b), q = area(other);
                EXPECT_FALSE(p[0] < q[1] && q[0] < p[1] && p[2] < q[3] && q[2] < p[3])
                    << "covers " << other->module->uniqueName();
            }
        }
        // Every cable runs from left to right.
        size_t cables = 0;
        for (GLObject* o : scene.children)
            if (auto* c = dynamic_cast<Cable*>(o)) {
                ++cables;
                EXPECT_TRUE(c->isValid());
                ASSERT_TRUE(c->source && c->destination);
                EXPECT_LT(c->source->position.x, c->destination->position.x)
                    << c->source->module->uniqueName() << " -> " << c->destination->module->uniqueName();
            }
        EXPECT_EQ(cables, root->getLinks().size());
        scene.reset(nullptr);
    }
}

TEST_F(SceneFixture, HoveringPublishesWhatIsUnderThePointer)
{
    loadLayout();
    SceneEditHost host(&context, &scene);
    scene.editHost = &host;
    Connector* in = scene.findConnector("Gain1", 0, 1);
    in->setHovered(true);
    EXPECT_EQ(host.status, in->portName().empty() ? std::string("Sample input") : in->portName());
    in->setHovered(false);
    EXPECT_EQ(host.status, "");
    body("Envelope")->setHovered(true);
    EXPECT_EQ(host.status, root->getModlet("Envelope")->getDisplayName());
    Cable* c = cable({"Cutoff", 0, "Envelope", 1});
    c->setHovered(true);
    EXPECT_EQ(host.status, root->getModlet("Cutoff")->getDisplayName() + " - " + c->source->portName() + " to " +
                               root->getModlet("Envelope")->getDisplayName() + " - " + c->destination->portName());
    // Selecting a cable grows its ends without a word; deselecting clears the line.
    c->setHovered(false);
    host.status = "kept";
    c->setSelected(true);
    EXPECT_EQ(host.status, "kept");
    c->setSelected(false);
    EXPECT_EQ(host.status, "");
    // No main window, no status line.
    host.mainWindow = false;
    in->setHovered(true);
    EXPECT_EQ(host.status, "");
    scene.editHost = nullptr;
}

TEST_F(SceneFixture, BatchedFramesMatchFramesDrawnObjectByObject)
{
    constexpr int w = 640, h = 480;
    SceneWindow window(w, h);
    ASSERT_TRUE(window.makeCurrent()) << "no GL context on this display";
    loadLayout();
    scene.initGL();
    scene.setViewport(w, h);
    // Every state a colour comes from: selected, hovered, a disabled module,
    // a muted one; then the same with the cables hidden.
    cable({"Cutoff", 0, "Envelope", 1})->setSelected(true);
    scene.findConnector("Gain2", 0, 1)->setHovered(true);
    body("Gain1")->setSelected(true);
    root->getModlet("Gain2")->setEnabled(false);
    for (bool hidden : {false, true}) {
        scene.hideCables = hidden;
        const std::string suffix = hidden ? "-hidden-cables" : "";
        scene.batchDrawing = false;
        scene.draw();
        glFinish();
        const wxImage single = readFrame(w, h, "canvas-one-by-one" + suffix);
        scene.batchDrawing = true;
        scene.draw();
        glFinish();
        const wxImage batched = readFrame(w, h, "canvas-batched" + suffix);
        int differing = 0, drawn = 0;
        const ColourRGBA bg = Skin::getInstance()->getColourRGBA(14);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!near(single, x, y, bg, 2))
                    ++drawn;
                const int d = std::abs(single.GetRed(x, y) - batched.GetRed(x, y)) +
                              std::abs(single.GetGreen(x, y) - batched.GetGreen(x, y)) +
                              std::abs(single.GetBlue(x, y) - batched.GetBlue(x, y));
                if (d > 24)
                    ++differing;
            }
        EXPECT_GT(drawn, 2000) << suffix;
        // Antialiased edges may round differently; shapes and colours may not.
        EXPECT_LT(differing, drawn / 50) << differing << " of " << drawn << " drawn pixels differ" << suffix;
    }
    root->getModlet("Gain2")->setEnabled(true);
    scene.reset(nullptr);
}

namespace {

// How far a pixel lies from the background towards a colour: 0 background,
// 1 the colour.
double coverage(const wxImage& image, int x, int y, const ColourRGBA& bg, const ColourRGBA& c)
{
    const double p[3] = {image.GetRed(x, y) / 255.0, image.GetGreen(x, y) / 255.0, image.GetBlue(x, y) / 255.0};
    const double b[3] = {bg.r, bg.g, bg.b}, k[3] = {c.r, c.g, c.b};
    double dot = 0, norm = 0;
    for (int i = 0; i < 3; ++i) {
        dot += (p[i] - b[i]) * (k[i] - b[i]);
        norm += (k[i] - b[i]) * (k[i] - b[i]);
    }
    return norm > 0 ? dot / norm : 0.0;
}

}  // namespace

// A cable drawn with smoothing on keeps the look of the renderer's own
// smoothed line strip: the same weight and place across it, blended edges,
// and for a stippled cable the same dashes.
TEST_F(SceneFixture, SmoothedCablesLookLikeSmoothedLineStrips)
{
    constexpr int w = 640, h = 480;
    SceneWindow window(w, h);
    ASSERT_TRUE(window.makeCurrent()) << "no GL context on this display";
    OwnedRoot built(addGroup(context, nullptr, "CanvasRoot", 0, 0));
    setBox(addModule(context, built.group, "com.taviro.Constant", "Cutoff"), -220, 160);
    setBox(addModule(context, built.group, "com.taviro.Gain", "Gain1"), 160, -170);
    ASSERT_TRUE(link(built.group, "Cutoff", 0, "Gain1", 0));
    scene.showGroup(built.group);
    scene.initGL();
    scene.setViewport(w, h);
    ASSERT_TRUE(glIsEnabled(GL_LINE_SMOOTH)) << "smoothing is the default";
    Cable* c = cable({"Cutoff", 0, "Gain1", 0});
    ASSERT_NE(c, nullptr);
    const ColourRGBA bg = Skin::getInstance()->getColourRGBA(14);
    const CableCurve curve = c->curve();

    // The same curve as a smoothed line strip of the same width and points.
    auto reference = [&](uint16_t pattern, const std::string& name) {
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glLineWidth(2.0f);
        if (pattern != 0xFFFF) {
            glEnable(GL_LINE_STIPPLE);
            glLineStipple(1, pattern);
        }
        glColor4f(c->colour.r, c->colour.g, c->colour.b, 1.0f);
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i <= Cable::steps(); ++i) {
            const CurvePoint q = curve.at(static_cast<float>(i) / static_cast<float>(Cable::steps()));
            glVertex2f(q.x, q.y);
        }
        glEnd();
        glDisable(GL_LINE_STIPPLE);
        glFinish();
        return readFrame(w, h, name);
    };
    auto px = [&](float x) { return static_cast<int>(std::floor(x + w / 2.0f)); };
    auto py = [&](float y) { return static_cast<int>(std::floor(h / 2.0f - y)); };

    scene.draw();
    glFinish();
    const wxImage drawn = readFrame(w, h, "canvas-smoothed-cable");
    const wxImage strip = reference(0xFFFF, "canvas-smoothed-cable-reference");
    int blendedBothSides = 0, samples = 0;
    for (float t = 0.2f; t <= 0.8f; t += 0.02f, ++samples) {
        const CurvePoint q = curve.at(t), next = curve.at(t + 0.001f);
        // Across the cable: along a row where it is steep, else a column.
        const bool steep = std::fabs(next.y - q.y) > std::fabs(next.x - q.x);
        double sum[2] = {0, 0}, centre[2] = {0, 0};
        int low = 0, high = 0;
        for (int d = -6; d <= 6; ++d) {
            const int x = steep ? px(q.x) + d : px(q.x), y = steep ? py(q.y) : py(q.y) + d;
            for (int k = 0; k < 2; ++k) {
                const double f = std::clamp(coverage(k == 0 ? drawn : strip, x, y, bg, c->colour), 0.0, 1.0);
                sum[k] += f;
                centre[k] += f * d;
            }
            const double f = coverage(drawn, x, y, bg, c->colour);
            if (f > 0.1 && f < 0.9)
                (d < 0 ? low : high) += 1;
        }
        if (low > 0 && high > 0)
            ++blendedBothSides;
        ASSERT_GT(sum[1], 1.0) << "reference at t " << t;
        EXPECT_NEAR(sum[0], sum[1], 0.45) << "weight across at t " << t;
        EXPECT_NEAR(centre[0] / sum[0], centre[1] / sum[1], 0.35) << "place across at t " << t;
    }
    // Edges that blend into the background: antialiased, not cut at a pixel.
    EXPECT_GE(blendedBothSides, samples * 3 / 4) << blendedBothSides << " of " << samples;

    // Dashes where the stippled strip has them.
    c->stipple = 0x00FF;
    scene.draw();
    glFinish();
    const wxImage dashed = readFrame(w, h, "canvas-smoothed-dashed-cable");
    const wxImage dashedStrip = reference(0x00FF, "canvas-smoothed-dashed-cable-reference");
    int agree = 0, on = 0, total = 0;
    for (float t = 0.2f; t <= 0.8f; t += 0.004f, ++total) {
        const CurvePoint q = curve.at(t);
        double most[2] = {0, 0};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                for (int k = 0; k < 2; ++k)
                    most[k] = std::max(most[k], coverage(k == 0 ? dashed : dashedStrip, px(q.x) + dx, py(q.y) + dy, bg,
                                                         c->colour));
        agree += (most[0] > 0.5) == (most[1] > 0.5);
        on += most[1] > 0.5;
    }
    EXPECT_GT(on, total / 4);
    EXPECT_LT(on, total * 3 / 4);
    EXPECT_GE(agree, total * 85 / 100) << agree << " of " << total << " samples agree on the dashes";
    scene.reset(nullptr);
}

namespace {

// How much brighter than the box's own fill each column of a box's title
// is: the brightest excess over the title's rows, against the fill beside
// the title in the same row.
std::vector<double> titleInk(const wxImage& image, int x0, int x1, int y0, int y1, int fillX)
{
    auto light = [&](int x, int y) {
        return 0.299 * image.GetRed(x, y) + 0.587 * image.GetGreen(x, y) + 0.114 * image.GetBlue(x, y);
    };
    std::vector<double> ink;
    for (int x = x0; x < x1; ++x) {
        double most = 0;
        for (int y = y0; y < y1; ++y)
            most = std::max(most, light(x, y) - light(fillX, y));
        ink.push_back(most);
    }
    return ink;
}

}  // namespace

// A box's title keeps every letter at the zoom a fitted layout opens with:
// each letter of the title drawn at zoom 1 (each run of inked columns) is
// found again where it falls at 0.55 and 0.57, at a quarter of its
// brightness at least (a small face's thin stems cover part of a pixel),
// not washed out to the box's fill as a twice-size face shrunk that far
// leaves some letters.
TEST_F(SceneFixture, BoxTitlesKeepEveryLetterAtTheZoomOfAFit)
{
    constexpr int w = 640, h = 480;
    SceneWindow window(w, h);
    ASSERT_TRUE(window.makeCurrent()) << "no GL context on this display";
    loadLayout();
    Modlet* module = root->getModlet("Cutoff");
    ASSERT_NE(module, nullptr);
    module->applyDisplayName("Oscillator Filter");
    scene.initGL();
    scene.setViewport(w, h);
    Body* box = body("Cutoff");
    ASSERT_NE(box, nullptr);
    struct Drawn {
        double zoom;
        std::vector<double> ink;
        int origin;
    };
    auto drawAt = [&](double zoom) {
        root->zoom = zoom;
        scene.position = {0, 0, 0};
        scene.draw();
        glFinish();
        char name[64];
        std::snprintf(name, sizeof name, "canvas-title-zoom-%.2f", zoom);
        const wxImage image = readFrame(w, h, name);
        auto px = [&](double x) { return static_cast<int>(std::floor((x + scene.position.x) * zoom + w / 2.0)); };
        auto py = [&](double y) { return static_cast<int>(std::floor(h / 2.0 - (y + scene.position.y) * zoom)); };
        const int left = px(box->position.x) + 1, right = px(box->position.x + box->width) - 1;
        const int top = py(box->position.y + box->height) + 1, bottom = py(box->position.y) - 1;
        return Drawn{zoom, titleInk(image, left, right - 1, top, bottom, right - 1), left};
    };
    const Drawn reference = drawAt(1.0);
    // The letters at zoom 1: runs of columns clearly brighter than the fill.
    const double peak = *std::max_element(reference.ink.begin(), reference.ink.end());
    ASSERT_GT(peak, 60.0) << "no title drawn";
    std::vector<std::pair<int, int>> letters;
    for (int x = 0; x < int(reference.ink.size()); ++x) {
        if (reference.ink[size_t(x)] < peak * 0.3)
            continue;
        if (!letters.empty() && letters.back().second == x - 1)
            letters.back().second = x;
        else
            letters.push_back({x, x});
    }
    ASSERT_GE(letters.size(), 12u) << "the letters of \"Oscillator Filter\"";
    for (const double zoom : {0.55, 0.57}) {
        SCOPED_TRACE(zoom);
        const Drawn small = drawAt(zoom);
        for (const auto& [first, last] : letters) {
            double strongest = 0, reach = 0;
            for (int x = first; x <= last; ++x)
                reach = std::max(reach, reference.ink[size_t(x)]);
            // Where the run falls at this zoom, a pixel of slack each side.
            const int from = std::max(0, int(std::floor(first * zoom)) - 1);
            const int to = std::min(int(small.ink.size()) - 1, int(std::ceil((last + 1) * zoom)) + 1);
            for (int x = from; x <= to; ++x)
                strongest = std::max(strongest, small.ink[size_t(x)]);
            EXPECT_GT(strongest, reach * 0.25) << "the letter at columns " << first << " to " << last << " of zoom 1";
        }
    }
    scene.reset(nullptr);
}
