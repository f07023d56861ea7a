// The clipboard held by a thread of our own, on a display of the test's
// own: a plain reader (xclip) gets every form it offers while nothing else
// of this process runs, a long text whole (in pieces), another program's
// copy takes it over, a release gives it up, and the owner goes with its
// thread and its connection.
#include "ClipboardSteps.h"
#include "ManagedDisplay.h"
#include "gui/ClipboardOwner.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using taviro::gui::ClipboardOwner;

class ClipboardOwnerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new taviro::test::ManagedDisplay;
        if (!server_->start(false)) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!taviro::test::xclipInstalled())
            GTEST_SKIP() << "xclip is not installed (Debian package xclip)";
        ASSERT_NE(server_, nullptr) << "no display of its own: Xvfb is needed";
        display_ = std::getenv("DISPLAY");
        d_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(d_, nullptr);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    }
    void TearDown() override
    {
        if (d_)
            XCloseDisplay(d_);
    }

    // What xclip reads of the clipboard in one form (nullopt: nothing).
    std::optional<std::string> read(const std::string& target)
    {
        return taviro::test::clipboardText(display_, target);
    }
    Window owner() { return XGetSelectionOwner(d_, clipboard_); }

    static taviro::test::ManagedDisplay* server_;
    std::string display_;
    Display* d_ = nullptr;
    Atom clipboard_ = None;
};

taviro::test::ManagedDisplay* ClipboardOwnerTest::server_ = nullptr;

TEST_F(ClipboardOwnerTest, OtherProgramsReadEveryFormItOffers)
{
    ClipboardOwner clipboard;
    EXPECT_FALSE(clipboard.held());
    ASSERT_TRUE(clipboard.own(display_.c_str(), "G\xC3\xA4in \xE2\x82\xAC", "G\xE4in &#8364;"));
    EXPECT_EQ(owner(), clipboard.window());
    std::string held;
    EXPECT_TRUE(clipboard.held(&held));
    EXPECT_EQ(held, "G\xC3\xA4in \xE2\x82\xAC");
    const struct {
        const char* target;
        const char* text;
    } forms[] = {
        {"UTF8_STRING", "G\xC3\xA4in \xE2\x82\xAC"},
        {"TEXT", "G\xC3\xA4in \xE2\x82\xAC"},
        {"text/plain;charset=utf-8", "G\xC3\xA4in \xE2\x82\xAC"},
        {"STRING", "G\xE4in &#8364;"},
    };
    for (const auto& f : forms)
        EXPECT_EQ(read(f.target).value_or("(nothing)"), f.text) << f.target;
    const std::string targets = read("TARGETS").value_or("");
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"})
        EXPECT_NE(targets.find(t), std::string::npos) << targets;
    EXPECT_FALSE(read("image/png")) << "a form it does not offer";
    // Its targets on a connection of this test's, at once.
    EXPECT_TRUE(taviro::test::clipboardOffersUtf8Within(d_, std::chrono::milliseconds(500)));
}

TEST_F(ClipboardOwnerTest, ALongTextComesWholeInPieces)
{
    // Several pieces, and not a whole number of them.
    std::string text;
    for (int i = 0; text.size() < 3 * 1024 * 1024 + 777; ++i)
        text += "<Modlet id=\"M" + std::to_string(i) + "\" displayName=\"G\xC3\xA4in\"/>\n";
    ClipboardOwner clipboard;
    ASSERT_TRUE(clipboard.own(display_.c_str(), text, "latin"));
    const std::optional<std::string> got = read("UTF8_STRING");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), text.size());
    EXPECT_TRUE(*got == text);
    // Twice at once: two transfers side by side.
    std::optional<std::string> other;
    std::thread second([&] { other = read("UTF8_STRING"); });
    const std::optional<std::string> first = read("UTF8_STRING");
    second.join();
    EXPECT_TRUE(first && *first == text);
    EXPECT_TRUE(other && *other == text);
}

TEST_F(ClipboardOwnerTest, AnotherProgramsCopyTakesItAndAReleaseGivesItUp)
{
    const std::string file = std::string(MODLET_GUI_TEST_DATA) + "/selection-from-elsewhere.xml";
    ClipboardOwner clipboard;
    ASSERT_TRUE(clipboard.own(display_.c_str(), "ours", "ours"));
    {
        const taviro::test::OtherProgramsClipboard other(display_, file);
        EXPECT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] { return !clipboard.held(); }))
            << "still held after another program's copy";
        EXPECT_NE(read("UTF8_STRING").value_or("").find("Elsewhere"), std::string::npos);
        // Taken back.
        ASSERT_TRUE(clipboard.own(display_.c_str(), "ours again", "ours again"));
        EXPECT_EQ(read("UTF8_STRING").value_or("(nothing)"), "ours again");
    }
    clipboard.release();
    EXPECT_FALSE(clipboard.held());
    EXPECT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] { return owner() == None; }));
    EXPECT_FALSE(read("UTF8_STRING"));
}

TEST_F(ClipboardOwnerTest, TheOwnerGoesWithItsThreadAndItsConnection)
{
    for (int round = 0; round < 3; ++round) {
        auto clipboard = std::make_unique<ClipboardOwner>();
        ASSERT_TRUE(clipboard->own(display_.c_str(), "held", "held"));
        EXPECT_EQ(read("UTF8_STRING").value_or("(nothing)"), "held");
        clipboard.reset();
        // The display drops a holder whose connection closed.
        EXPECT_TRUE(taviro::test::waitUntil(std::chrono::seconds(20), [&] { return owner() == None; }));
    }
    // One that never held the clipboard goes as quietly.
    ClipboardOwner unused;
}

TEST(ClipboardOwner, AConnectionThatCannotBeMadeOwnsNothing)
{
    ClipboardOwner clipboard;
    EXPECT_FALSE(clipboard.own(":9999", "text", "text"));
    EXPECT_FALSE(clipboard.held());
    EXPECT_EQ(clipboard.window(), 0u);
}

}  // namespace
