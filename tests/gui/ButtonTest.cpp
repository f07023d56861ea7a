// The skinned buttons and the tool bar on a virtual display: clicks made of
// synthetic mouse events, the state images checked pixel by pixel against
// the skin, and the sizes against text measured here.
#include "GuiTestSupport.h"

#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

// Tests put a button on a shown frame, push hand-built mouse events into it and compare the menu
// commands that climb to the panel, in order, with the ones expected. Drawing is checked on the
// state images and on screenshots, exactly for frame and face pixels and by label coverage for
// text. Tests that override the scale factor or the popup menu do so through global hooks and put
// them back themselves. The colour printer stands in the global namespace because GoogleTest finds
// it by argument-dependent lookup, which searches the namespace of wxColour.
static void PrintTo(const wxColour& c, std::ostream* os)
{
    *os << "(" << int(c.Red()) << ", " << int(c.Green()) << ", " << int(c.Blue()) << ")";
}

namespace taviro::test {
namespace {

// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// One recorded command. The value is 1 for a press notice and 0 for a completed click.
struct Click {
    int id;
    int value;
    long modifiers;
    // Read while the command is being handled, not afterwards. It is also false when the sender is
    // no TButton, as with a menu item's command.
    bool toggledThen;
};

// A shown frame whose panel records every menu command that reaches it.
struct Stage {
    // Must stay declared before the panel, whose initialiser uses it as parent.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxPoint(30, 30), wxSize(360, 160));
    wxPanel* panel = new wxPanel(frame);
    std::vector<Click> clicks;
    Stage()
    {
        panel->SetBackgroundColour(wxColour(200, 200, 200));
        // Command events climb from a child to its parents, so one binding on the panel hears
        // every button below it. A handler bound on the button itself has to call Skip() for the
        // click to arrive here. The lambda holds this, so a Stage must stay where it was built.
        panel->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
            auto* b = dynamic_cast<TButton*>(e.GetEventObject());
            clicks.push_back({e.GetId(), e.GetInt(), e.GetExtraLong(), b && b->isToggled()});
        });
        frame->Show();
        settle();
    }
    ~Stage()
    {
        // wxWidgets deletes a frame at idle time rather than inside Destroy(), hence the settling
        // afterwards. The children go with the frame, so tests need not delete what they place.
        frame->Destroy();
        settle(3);
    }
    // Returns the pointer with its own type, so a test can wrap the new expression and still call
    // subclass methods. Every control goes to the same spot, so a second one overlaps the first.
    template <typename B>
    B* place(B* b)
    {
        b->Move(10, 10);
        settle(3);
        return b;
    }
};

enum class Mouse { down, up, upOutside, doubleClick, rightDown, rightUp };

// The event is handled before this returns, so results can be checked straight after without
// running the event loop. Nothing touches the button once the event is processed, because a
// handler may have deleted it.
void send(TButton* b, Mouse m, int modifiers = 0)
{
    wxEventType type = wxEVT_LEFT_DOWN;
    wxPoint at(3, 3);
    switch (m) {
    case Mouse::down: break;
    case Mouse::up: type = wxEVT_LEFT_UP; break;
    case Mouse::upOutside:
        type = wxEVT_LEFT_UP;
        // Four pixels past the right edge on the same row: a button 60 wide gets its release at x
        // = 64.
        at = wxPoint(b->GetSize().x + 4, 3);
        break;
    case Mouse::doubleClick: type = wxEVT_LEFT_DCLICK; break;
    case Mouse::rightDown: type = wxEVT_RIGHT_DOWN; break;
    case Mouse::rightUp: type = wxEVT_RIGHT_UP; break;
    }
    wxMouseEvent e(type);
    e.SetPosition(at);
    e.SetAltDown(modifiers & ClickModifier::option);
    // The command modifier travels as the Control key of the wx event.
    e.SetControlDown(modifiers & ClickModifier::command);
    e.SetShiftDown(modifiers & ClickModifier::shift);
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
}

wxColour pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// How much of the label colour (50, 50, 50) covers a pixel over the face,
// 0 to 1, read from the channel where the two differ most.
double ink(const wxImage& image, int x, int y, const wxColour& face)
{
    const int f[3] = {face.Red(), face.Green(), face.Blue()};
    const int p[3] = {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
    // For a face of (200, 60, 120) the distances from 50 are 150, 10 and 70, so red is used, and a
    // red of 125 there gives 75 / 150 = 0.5. The widest distance loses the least to rounding.
    int c = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(f[i] - 50) > std::abs(f[c] - 50))
            c = i;
    // The face must differ from 50 in at least one channel, or the divisor is zero. Clamping takes
    // care of pixels lighter than the face or darker than the label.
    return std::clamp(double(f[c] - p[c]) / double(f[c] - 50), 0.0, 1.0);
}

// Columns count from the left edge of the whole image. The value -1 means no such column was
// found, or no ink at all for the centre.
struct Ink {
    int first = -1, last = -1;  // columns more than half covered
    double centre = 0.0;        // the label's weighted column
};

// The label inside the frame of a state image.
Ink inkOf(const wxImage& image, const wxColour& face)
{
    Ink r;
    double sum = 0.0, weighted = 0.0;
    // The margin of five keeps the frame out, whose colours would count as ink. Columns are the
    // outer loop, so the first hit is the leftmost one and the last hit the rightmost.
    for (int x = 5; x < image.GetWidth() - 5; ++x)
        for (int y = 5; y < image.GetHeight() - 5; ++y) {
            const double a = ink(image, x, y, face);
            sum += a;
            weighted += a * x;
            if (a > 0.5) {
                if (r.first < 0)
                    r.first = x;
                r.last = x;
            }
        }
    // Weighting by coverage lets antialiased edges move the centre by fractions: full ink in
    // column 10 and half in column 13 give 16.5 / 1.5 = 11.
    r.centre = sum > 0.0 ? weighted / sum : -1.0;
    return r;
}

// Read from the skin at each call, so the expected colours follow the skin in use and need no copy
// here.
wxColour upFace() { return Skin::getInstance()->getColour(19); }
wxColour downFace() { return Skin::getInstance()->getColour(20); }

// Measures independently of the button's own code, so a sizing mistake there cannot hide. The
// caller passes the point size the button should be using: 9 normally, 18 at scale two.
wxSize measured(wxWindow* on, const wxString& text, int points)
{
    wxClientDC dc(on);
    dc.SetFont(wxFont(wxFontInfo(points).FaceName("Lucida Grande")));
    return dc.GetTextExtent(text);
}

TEST(TButton, ClickSequencesSendTheEventsAUserExpects)
{
    // The values are those of the expected commands in order, and an empty list means that none
    // may arrive.
    struct Case {
        const char* what;
        bool sticky, notifyOnPress;
        std::vector<Mouse> input;
        std::vector<int> values;
        bool toggledAfter;
    };
    // In the double-click row the toolkit's sequence is down, up, double click, up. The double
    // click stands in place of the second down, so a button ignoring it would send one command
    // instead of two.
    const std::vector<Case> cases = {
        {"press and release inside", false, false, {Mouse::down, Mouse::up}, {0}, false},
        {"release outside", false, false, {Mouse::down, Mouse::upOutside}, {}, false},
        {"release without a press here", false, false, {Mouse::up}, {}, false},
        {"double click counts as a second press", false, false,
         {Mouse::down, Mouse::up, Mouse::doubleClick, Mouse::up}, {0, 0}, false},
        {"right button does nothing", false, false, {Mouse::rightDown, Mouse::rightUp}, {}, false},
        {"sticky latches", true, false, {Mouse::down, Mouse::up}, {0}, true},
        {"sticky unlatches on the second click", true, false, {Mouse::down, Mouse::up, Mouse::down, Mouse::up},
         {0, 0}, false},
        {"sticky keeps its state on a release outside", true, false, {Mouse::down, Mouse::upOutside}, {}, false},
        {"press notice then release", false, true, {Mouse::down, Mouse::up}, {1, 0}, false},
        {"press notice, release outside", false, true, {Mouse::down, Mouse::upOutside}, {1}, false},
    };
    for (const Case& c : cases) {
        // A new stage and button for each case, so no latch, capture or recorded click carries
        // over.
        Stage s;
        auto* b = s.place(new TButton(s.panel, 300, "Send", c.sticky));
        b->notifyOnPress = c.notifyOnPress;
        for (Mouse m : c.input)
            send(b, m);
        std::vector<int> values;
        for (const Click& k : s.clicks) {
            EXPECT_EQ(k.id, 300) << c.what;
            values.push_back(k.value);
        }
        EXPECT_EQ(values, c.values) << c.what;
        EXPECT_EQ(b->isToggled(), c.toggledAfter) << c.what;
        EXPECT_EQ(b->state(), c.toggledAfter ? TButton::pressed : TButton::released) << c.what;
        // A capture that outlived the release would keep drawing mouse input to this button. It
        // must be gone in every row, also after a release outside.
        EXPECT_FALSE(b->HasCapture()) << c.what;
        EXPECT_FALSE(b->isMouseDown()) << c.what;
    }
}

TEST(TButton, HeldDownItShowsPressedAndTheClickCarriesTheModifiers)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 301, "Go"));
    send(b, Mouse::down);
    EXPECT_EQ(b->state(), TButton::pressed);
    EXPECT_TRUE(b->HasCapture());
    // The press went without modifiers, so the click has to take them from the release. The second
    // click checks that these do not linger.
    send(b, Mouse::up, ClickModifier::option | ClickModifier::shift);
    send(b, Mouse::down);
    send(b, Mouse::up, ClickModifier::command);
    ASSERT_EQ(s.clicks.size(), 2u);
    EXPECT_EQ(s.clicks[0].modifiers, ClickModifier::option | ClickModifier::shift);
    EXPECT_EQ(s.clicks[1].modifiers, ClickModifier::command);
}

// The latch must change before the command goes out. Sent the other way round, the two clicks
// would record false and then true.
TEST(TButton, InTheClickHandlerAStickyButtonReportsItsNewState)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 302, "Hold", true));
    for (int i = 0; i < 2; ++i) {
        send(b, Mouse::down);
        send(b, Mouse::up);
    }
    ASSERT_EQ(s.clicks.size(), 2u);
    EXPECT_TRUE(s.clicks[0].toggledThen);
    EXPECT_FALSE(s.clicks[1].toggledThen);
}

TEST(TButton, ADisabledButtonIgnoresTheMouseAndReadsAsDisabled)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 303, "Off"));
    // An enabled twin with the same text, so the label darkness compared below differs by the
    // enabled state alone.
    auto* lit = s.place(new TButton(s.panel, 304, "Off"));
    b->Enable(false);
    EXPECT_EQ(b->state(), TButton::disabled);
    send(b, Mouse::down);
    send(b, Mouse::up);
    EXPECT_TRUE(s.clicks.empty());
    const wxImage shot = screenshot(s.frame, "tbutton-disabled");
    // Right of the label, inside the frame: the released face, never the
    // pressed (highlight) one.
    const wxPoint at = b->GetScreenPosition() - s.frame->GetScreenPosition() + b->GetSize() - wxSize(6, 7);
    EXPECT_EQ(pixel(shot, at.x, at.y), upFace());
    EXPECT_NE(pixel(shot, at.x, at.y), downFace());
    // Its label is fainter than an enabled one's.
    auto darkest = [](const wxImage& image) {
        int least = 255;
        for (int x = 5; x < image.GetWidth() - 5; ++x)
            for (int y = 5; y < image.GetHeight() - 5; ++y)
                least = std::min(least, int(image.GetGreen(x, y)));
        return least;
    };
    // A higher green value is a lighter pixel. If the enabled label reaches 50, the disabled one
    // may get no darker than 91.
    EXPECT_GT(darkest(b->disabledImage().ConvertToImage()), darkest(lit->upImage().ConvertToImage()) + 40);
    b->Enable(true);
    EXPECT_EQ(b->state(), TButton::released);
}

TEST(TButton, AHandlerThatDisablesTheButtonLeavesItDisabled)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 304, "Once"));
    b->Bind(wxEVT_MENU, [b](wxCommandEvent& e) {
        // This runs while the button is still inside its release handling, so whatever follows the
        // command there must not set the state back to released.
        b->Enable(false);
        // Without this the event would end here and the panel would record no click.
        e.Skip();
    });
    send(b, Mouse::down);
    send(b, Mouse::up);
    EXPECT_EQ(s.clicks.size(), 1u);
    EXPECT_EQ(b->state(), TButton::disabled);
}

// After sending the command the button may not touch its own members. The handler does not skip
// the event, so the panel's handler never looks at the deleted sender.
TEST(TButton, AHandlerMayDeleteTheButtonItWasClickedOn)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 305, "Bye"));
    bool deleted = false;
    // The handler's own captures go with the button: nothing of them is
    // read after the delete.
    b->Bind(wxEVT_MENU, [b, &deleted](wxCommandEvent&) {
        deleted = true;
        delete b;
    });
    send(b, Mouse::down);
    send(b, Mouse::up);
    EXPECT_TRUE(deleted);
}

TEST(TButton, SetToggledLatchesAndReleasesTheCapture)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 306, "Latch", true));
    b->setToggled(true);
    EXPECT_TRUE(b->isToggled());
    EXPECT_EQ(b->state(), TButton::pressed);
    // A press on the latched button makes it hold the capture, which gives the next call something
    // to release.
    send(b, Mouse::down);
    ASSERT_TRUE(b->HasCapture());
    b->setToggled(false);
    EXPECT_FALSE(b->HasCapture());
    EXPECT_EQ(b->state(), TButton::released);
    b->toggle();
    EXPECT_TRUE(b->isToggled());
    EXPECT_TRUE(s.clicks.empty()) << "setting the state is no click";
}

TEST(TButton, StateImagesArePiecedFromTheSkin)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 307, "Params"));
    Skin* skin = Skin::getInstance();
    const wxImage up = b->upImage().ConvertToImage(), down = b->downImage().ConvertToImage();
    ASSERT_EQ(up.GetSize(), b->GetSize());
    ASSERT_EQ(down.GetSize(), b->GetSize());
    const int w = up.GetWidth(), h = up.GetHeight();
    const wxImage& frameUp = skin->upImage;
    const wxImage& frameDown = skin->downImage;
    ASSERT_TRUE(frameUp.IsOk());
    const int iw = frameUp.GetWidth(), ih = frameUp.GetHeight();
    // Corners from the frame image's corners, the face colour inside.
    EXPECT_EQ(pixel(up, 0, 0), pixel(frameUp, 0, 0));
    EXPECT_EQ(pixel(up, w - 1, h - 1), pixel(frameUp, iw - 1, ih - 1));
    EXPECT_EQ(pixel(down, w - 2, 1), pixel(frameDown, iw - 2, 1));
    // With five frame pixels on each side, this point is just inside the frame at the lower right,
    // clear of the label.
    EXPECT_EQ(pixel(up, w - 6, h - 7), skin->getColour(19));
    EXPECT_EQ(pixel(down, w - 6, h - 7), skin->getColour(20));
    // The label sits one pixel further right when pressed.
    const Ink upText = inkOf(up, upFace()), downText = inkOf(down, downFace());
    // Also proves that a label was found, since a blank image gives -1.
    ASSERT_GE(upText.first, 5);
    // Antialiasing over the two faces differs, so only roughly one pixel.
    EXPECT_NEAR(downText.centre - upText.centre, 1.0, 0.6);
    // Measured from its label: the frame each side and the pressed shift.
    const wxSize text = measured(b, "Params", 9);
    EXPECT_EQ(b->GetSize(), wxSize(text.x + 12, text.y + 10));
    EXPECT_EQ(b->GetMinSize(), b->GetSize());
}

TEST(TButton, FrameTilesComeFromTheirColumnsAndRows)
{
    // Each source pixel says where it came from: red = x, green = y.
    wxImage frame(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            frame.SetRGB(x, y, x, y, 99);
    // Between corners of five pixels this leaves 13 columns and 20 rows. Neither is a whole number
    // of tiles, so the last tile must be cut off.
    wxImage target(23, 30);
    // A blue of 3 against the frame's 99 tells untouched pixels from copied ones.
    target.SetRGB(wxRect(0, 0, 23, 30), 1, 2, 3);
    pieceButtonFrame(target, frame);
    struct Case {
        int x, y, fromX, fromY;
    };
    // Top and bottom tiles repeat source columns 3 to 6: target column 9 is 4 past the corner, 4 %
    // 4 = 0, so column 3 again. Side tiles repeat source rows 6 to 12: target row 24 is 19 past
    // the corner, 19 % 7 = 5, so row 11. Corners are copied from the matching corner, so target
    // column 18 comes from 15.
    const Case cases[] = {
        {0, 0, 0, 0},       {4, 4, 4, 4},        {18, 0, 15, 0},       {22, 29, 19, 19},  // corners
        {5, 0, 3, 0},       {8, 2, 6, 2},        {9, 0, 3, 0},         {17, 4, 3, 4},     // top tiles
        {5, 26, 3, 16},     {0, 5, 0, 6},        {2, 11, 2, 12},       {0, 12, 0, 6},     // bottom, left
        {22, 24, 19, 11},   {20, 19, 17, 6},                                             // right, last tile
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(target, c.x, c.y), wxColour(c.fromX, c.fromY, 99)) << c.x << "," << c.y;
    EXPECT_EQ(pixel(target, 11, 15), wxColour(1, 2, 3)) << "the interior keeps the face";
    wxImage untouched(12, 12);
    untouched.SetRGB(wxRect(0, 0, 12, 12), 1, 2, 3);
    // A default-constructed wxImage has no pixel data, so the function has to return without
    // reading it.
    pieceButtonFrame(untouched, wxImage());
    EXPECT_EQ(pixel(untouched, 0, 0), wxColour(1, 2, 3)) << "a skin without frame images draws no frame";
}

TEST(TButton, AtScaleTwoItsImagesHaveTheDisplaysPixels)
{
    Stage s;
    setButtonScaleFactorForTests(2.0);
    auto* b = s.place(new TButton(s.panel, 308, "Random"));
    // Reset before any check, so a failing one cannot leave the override to later tests. The
    // doubled sizes below must therefore come from what the button took on while the factor was 2.
    setButtonScaleFactorForTests(0.0);
    EXPECT_EQ(b->labelFont().GetPointSize(), 18);
    const wxSize text = measured(b, "Random", 18);
    // Text of 101 by 30 pixels at 18 points gives 50.5 + 12 = 62.5, cut to 62, by 30, and so
    // images of 124 by 60.
    const wxSize expected(static_cast<int>(text.x / 2.0 + 12.0), text.y);
    EXPECT_EQ(b->GetSize(), expected);
    EXPECT_EQ(b->upImage().GetSize(), wxSize(expected.x * 2, expected.y * 2));
    EXPECT_EQ(b->downImage().GetSize(), wxSize(expected.x * 2, expected.y * 2));
    screenshot(s.frame, "tbutton-scale-two");
}

TEST(TToggleButton, IsAsWideAsItsWiderLabelAndShowsItOnThePressedImage)
{
    Stage s;
    auto* b = s.place(new TToggleButton(s.panel, 309, "Go", "Learning now"));
    const wxSize off = measured(b, "Go", 9), on = measured(b, "Learning now", 9);
    EXPECT_EQ(b->GetSize(), wxSize(on.x + 12, std::min(off.y, on.y) + 10));
    EXPECT_EQ(b->upImage().GetSize(), b->GetSize());
    EXPECT_EQ(b->downImage().GetSize(), b->GetSize());
    EXPECT_EQ(b->GetLabel(), "Go");
    const Ink upText = inkOf(b->upImage().ConvertToImage(), upFace());
    const Ink downText = inkOf(b->downImage().ConvertToImage(), downFace());
    // Holds only if the pressed image carries the longer text. Two blank images would compare 0
    // with 0 and fail.
    EXPECT_GT(downText.last - downText.first, 2 * (upText.last - upText.first));
    send(b, Mouse::down);
    send(b, Mouse::up);
    ASSERT_EQ(s.clicks.size(), 1u);
    EXPECT_TRUE(b->isToggled());
}

TEST(TButton, SetLabelDrawsBothImagesWithTheNewText)
{
    Stage s;
    auto* b = s.place(new TButton(s.panel, 310, "mmmmmm"));
    const Ink before = inkOf(b->upImage().ConvertToImage(), upFace());
    b->setLabel("i");
    EXPECT_EQ(b->GetLabel(), "i");
    const Ink up = inkOf(b->upImage().ConvertToImage(), upFace());
    const Ink down = inkOf(b->downImage().ConvertToImage(), downFace());
    // An image left over from the old text would keep its right edge where it was.
    EXPECT_LT(up.last, before.last - 10);
    EXPECT_NEAR(down.centre - up.centre, 1.0, 0.6);
}

TEST(TPullUpButton, ClickPopsItsMenuUpUnderItselfAndTheItemComesBack)
{
    Stage s;
    auto* menu = new wxMenu;
    menu->Append(4100, "First");
    auto* b = s.place(new TPullUpButton(s.panel, "Edit", menu));
    EXPECT_FALSE(b->showsArrow());
    wxMenu* shown = nullptr;
    wxPoint shownAt;
    // Takes the place of the real popup, which would wait for a person. The lambda refers to
    // locals of this test, so the hook must be removed before they go.
    setPopupMenuHookForTests([&](wxWindow* owner, wxMenu* m, const wxPoint& at) {
        shown = m;
        shownAt = at;
        wxCommandEvent chosen(wxEVT_MENU, 4100);
        // Sent through the owner, the item's command climbs to the panel like a real choice.
        owner->ProcessWindowEvent(chosen);
    });
    send(b, Mouse::down);
    send(b, Mouse::upOutside);
    EXPECT_EQ(shown, nullptr) << "a release outside opens nothing";
    send(b, Mouse::down);
    send(b, Mouse::up);
    setPopupMenuHookForTests(nullptr);
    EXPECT_EQ(shown, menu);
    // Relative to the button: its left edge, directly below its bottom row.
    EXPECT_EQ(shownAt, wxPoint(0, b->GetSize().y));
    ASSERT_EQ(s.clicks.size(), 1u) << "only the menu item, no click of the button";
    EXPECT_EQ(s.clicks[0].id, 4100);
    EXPECT_EQ(b->state(), TButton::released);
}

TEST(TPullUpButton, MadeWithASizeItTakesItAndShowsTheArrowAtItsRightEnd)
{
    Stage s;
    auto* b = s.place(new TPullUpButton(s.panel, 311, wxSize(60, 22), "P"));
    EXPECT_EQ(b->GetSize(), wxSize(60, 22));
    EXPECT_TRUE(b->showsArrow());
    EXPECT_EQ(b->menu(), nullptr);
    const wxImage shot = screenshot(s.frame, "tpullupbutton-arrow");
    // The screenshot covers the whole frame, so the difference of the two screen positions turns
    // button coordinates into image coordinates.
    const wxPoint origin = b->GetScreenPosition() - s.frame->GetScreenPosition();
    int darkRight = 0;
    for (int x = 45; x < 58; ++x)
        for (int y = 5; y < 17; ++y)
            if (pixel(shot, origin.x + x, origin.y + y).Red() < 75)
                ++darkRight;
    EXPECT_GT(darkRight, 3) << "the mark v is drawn near the right end";
}

TEST(TToolBar, GrowsToFitItsControlsWithTwoPixelsAroundEach)
{
    Stage s;
    auto* bar = new TToolBar(s.panel, wxID_ANY);
    bar->Move(5, 40);
    auto* one = new TButton(bar, 320, "One");
    auto* two = new TToggleButton(bar, 321, "Two", "Two on");
    EXPECT_EQ(bar->addControl(one), one);
    bar->addControl(two);
    const int height = std::max(one->GetSize().y, two->GetSize().y) + 4;
    // Two pixels on both sides of each control make 4 per control: widths of 40 and 60 give 108,
    // and a height of 24 gives 28.
    EXPECT_EQ(bar->GetClientSize(), wxSize(one->GetSize().x + two->GetSize().x + 8, height));
    EXPECT_EQ(bar->GetName(), "TToolBar");
    two->setToggled(true);
    auto* three = new TButton(bar, 322, "Three");
    bar->addControl(three);
    three->Enable(false);
    settle();
    const wxImage shot = screenshot(s.frame, "ttoolbar");
    const wxPoint origin = bar->GetScreenPosition() - s.frame->GetScreenPosition();
    // One pixel in lies within the margin around the first control, so the bar's own colour shows.
    EXPECT_EQ(pixel(shot, origin.x + 1, origin.y + 1), Skin::getInstance()->getColour(21));
    const wxPoint latched = two->GetScreenPosition() - s.frame->GetScreenPosition();
    EXPECT_EQ(pixel(shot, latched.x + two->GetSize().x - 6, latched.y + two->GetSize().y - 7),
              Skin::getInstance()->getColour(20));
    const wxPoint released = one->GetScreenPosition() - s.frame->GetScreenPosition();
    EXPECT_EQ(pixel(shot, released.x + one->GetSize().x - 6, released.y + one->GetSize().y - 7),
              Skin::getInstance()->getColour(19));
}

// A size given to the bar is the least it takes in a sizer; a control
// taller than that (a choice on GTK) makes the bar taller instead of being
// cut to it, also when the bar was laid out before.
TEST(TToolBar, AGivenSizeIsTheLeastItTakesAndATallerControlGrowsIt)
{
    Stage s;
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* bar = new TToolBar(s.panel, wxID_ANY, wxDefaultPosition, wxSize(20, 30));
    // With proportion 0 the sizer gives the bar its minimum height, while wxEXPAND stretches its
    // width to the panel.
    column->Add(bar, 0, wxEXPAND);
    s.panel->SetSizer(column);
    auto* button = new TButton(bar, 330, "Short");
    bar->addControl(button);
    s.panel->Layout();
    // Were the button as tall as the given height, the next check would say nothing about that
    // minimum.
    ASSERT_LT(button->GetSize().y + 4, 30);
    EXPECT_EQ(bar->GetSize().y, 30) << "shorter controls keep the given height";
    auto* choice = new Choice(bar, 331);
    choice->Append("Tall");
    choice->SetSelection(0);
    bar->addControl(choice);
    const int natural = choice->GetBestSize().y;
    s.panel->Layout();
    settle();
    // A choice 34 high makes the bar 38, while one of 24 leaves it at 30.
    EXPECT_EQ(bar->GetSize().y, std::max(30, natural + 4));
    EXPECT_EQ(choice->GetSize().y, natural) << "the choice is not cut to the bar";
    // Only a lower bound, because the sizer may stretch the bar beyond what its controls need.
    EXPECT_GE(bar->GetSize().x, button->GetSize().x + choice->GetSize().x + 8);
}

}  // namespace
}  // namespace taviro::test
