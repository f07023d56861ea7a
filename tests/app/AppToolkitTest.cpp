// Message boxes and the geometry of tool windows kept in the settings.
#include "FakeToolkit.h"
#include "settings/ConfigStore.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

namespace taviro {
namespace {

struct Window : public GeometryWindow {
    std::string windowName() const override { return "ParameterPoolGUI"; }
    bool isMaximizedFrame() const override { return maximized; }
    void getRect(int& x, int& y, int& w, int& h) const override
    {
        x = rect[0];
        y = rect[1];
        w = rect[2];
        h = rect[3];
    }
    void setRect(int x, int y, int w, int h) override
    {
        rect[0] = x;
        rect[1] = y;
        rect[2] = w;
        rect[3] = h;
        ++moves;
    }
    bool maximized = false;
    int rect[4] = {100, 200, 600, 400};
    int moves = 0;
};

class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setConfigBackend(nullptr);
        setAppToolkit(&toolkit);
    }
    void TearDown() override { setAppToolkit(nullptr); }
    test::FakeToolkit toolkit;
};

int stored(const char* key)
{
    int v = -99;
    readConfigInt(key, v);
    return v;
}

TEST_F(ToolkitTest, OnlyErrorBoxesAreLogged)
{
    test::LogCapture log;
    showMessageBox("it failed", 0);
    showMessageBox("for your information", 1);
    showMessageBox("plain", 2);
    EXPECT_EQ(log.count("it failed"), 1u);
    EXPECT_FALSE(log.contains("for your information"));
    EXPECT_FALSE(log.contains("plain"));
    ASSERT_EQ(toolkit.messages.size(), 3u);
    EXPECT_EQ(toolkit.messages[0].first, "Taviro Modlet Plugin|it failed");
    EXPECT_EQ(toolkit.messages[1].second, 1);
}

// A command of many steps shows one box: the steps' boxes gathered in the
// order they came, an error box when any was one, the fallback when none
// came; a batch inside a batch waits for the outer one; the errors are
// logged as they come.
TEST_F(ToolkitTest, ABatchShowsItsStepsMessagesInOneBox)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> steps;
        const char* fallback;
        std::vector<std::pair<std::string, int>> shown;
    };
    const Case cases[] = {
        {"three steps", {{"3 VST plugin(s) found", 1}, {"1 VST3 plugin(s) found", 1}, {"2 AU found", 1}}, "none",
         {{"Taviro Modlet Plugin|3 VST plugin(s) found\n\n1 VST3 plugin(s) found\n\n2 AU found", 1}}},
        {"an error among them", {{"1 found", 1}, {"it failed", 0}}, "", {{"Taviro Modlet Plugin|1 found\n\nit failed", 0}}},
        {"nothing said", {}, "Plug-ins scanned: none was found",
         {{"Taviro Modlet Plugin|Plug-ins scanned: none was found", 1}}},
        {"nothing said, no fallback", {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit.messages.clear();
        test::LogCapture log;
        {
            MessageBatch batch(c.fallback);
            for (const auto& [text, kind] : c.steps)
                showMessageBox(text, kind);
            EXPECT_TRUE(toolkit.messages.empty()) << "shown before the command ended";
        }
        EXPECT_EQ(toolkit.messages, c.shown);
        for (const auto& [text, kind] : c.steps)
            EXPECT_EQ(log.count(text), kind == 0 ? 1u : 0u) << text;
    }
    // Nested: the inner batch's end shows nothing yet.
    toolkit.messages.clear();
    {
        MessageBatch outer("outer fallback");
        {
            MessageBatch inner("inner fallback");
            showMessageBox("inner step", 1);
        }
        EXPECT_TRUE(toolkit.messages.empty());
        showMessageBox("outer step", 1);
    }
    ASSERT_EQ(toolkit.messages.size(), 1u);
    EXPECT_EQ(toolkit.messages[0].first, "Taviro Modlet Plugin|inner step\n\nouter step");
    // After the batch, boxes show at once again.
    showMessageBox("alone", 1);
    EXPECT_EQ(toolkit.messages.size(), 2u);
}

TEST_F(ToolkitTest, GeometryIsStoredUnlessMaximisedAndOffscreenPositionsBecomeMinusOne)
{
    Window w;
    saveWindowGeometry(w);
    EXPECT_EQ(stored("ParameterPoolGUI.x"), 100);
    EXPECT_EQ(stored("ParameterPoolGUI.h"), 400);

    w.maximized = true;
    w.rect[0] = 5;
    saveWindowGeometry(w);
    EXPECT_EQ(stored("ParameterPoolGUI.x"), 100);

    w.maximized = false;
    w.rect[0] = 5000;
    w.rect[2] = 0;
    saveWindowGeometry(w);
    EXPECT_EQ(stored("ParameterPoolGUI.x"), -1);
    EXPECT_EQ(stored("ParameterPoolGUI.y"), -1);
    EXPECT_EQ(stored("ParameterPoolGUI.w"), 600);

    Window fresh;
    restoreWindowGeometry(fresh);
    EXPECT_EQ(fresh.moves, 0);
}

struct RestoreCase {
    int x, y, w, h;
    bool applied;
    int expectedY;
};

class RestoreTest : public ToolkitTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, OnlyUsableRectanglesOnADisplayAreApplied)
{
    const RestoreCase& c = GetParam();
    writeConfigInt("ParameterPoolGUI.x", c.x);
    writeConfigInt("ParameterPoolGUI.y", c.y);
    writeConfigInt("ParameterPoolGUI.w", c.w);
    writeConfigInt("ParameterPoolGUI.h", c.h);
    Window w;
    restoreWindowGeometry(w);
    EXPECT_EQ(w.moves, c.applied ? 1 : 0);
    if (c.applied) {
        EXPECT_EQ(w.rect[1], c.expectedY);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreTest,
                         ::testing::Values(RestoreCase{10, 300, 500, 400, true, 300}, RestoreCase{10, 5, 500, 400, true, 25},
                                           RestoreCase{10, 300, 0, 400, false, 0},
                                           RestoreCase{10, 300, 500, -3, false, 0},
                                           RestoreCase{3000, 300, 500, 400, false, 0}));

}  // namespace
}  // namespace taviro
