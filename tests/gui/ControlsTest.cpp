// The toolkit controls' own behaviour on a virtual display: wheel steps of
// choices, sliders and knobs, the knob's drag rule and disabled state, the
// cached best size of choices under one key and the rename of a
// changeable label through its dialog.
#include "GuiTestSupport.h"
#include "XTestInput.h"

#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"

#include <gdk/gdkx.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

namespace taviro::test {
namespace {

// Registers the display set-up during static initialisation, before any test runs; googletest
// takes ownership of the object, so nothing here deletes it. The tests that follow share one path:
// a Stage puts a frame on the display and records choice and slider events, wheel() or mouse()
// builds an event, and send() hands it straight to the control, so value and event count can be
// checked on the next line. The text box test is the exception, as it needs real X focus and a
// real key.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// One shown frame with a panel for the control under test. The panel's initialiser uses the frame,
// so the frame has to stay declared first. Controls are made with a plain new and never deleted by
// the tests, because a wx parent window deletes its children.
struct Stage {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(30, 30), wxSize(400, 200));
    wxPanel* panel = new wxPanel(frame);
    std::vector<int> choiceEvents, sliderEvents;
    Stage()
    {
        // Command events climb from a control to its parent, so handlers on the panel hear every
        // control placed on it. They record the sender's id and hold this Stage by pointer, so the
        // Stage has to outlive the frame.
        panel->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { choiceEvents.push_back(e.GetId()); });
        panel->Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) { sliderEvents.push_back(e.GetId()); });
        frame->Show();
        settle(3);
    }
    ~Stage()
    {
        // Destroy() on a top level window defers the deletion to the event loop. The settle after
        // it lets that happen while the two vectors, which the handlers write to, still exist.
        frame->Destroy();
        settle(2);
    }
};

// A notch is 120 here, so a rotation of 60 is half a notch and -240 is two notches down. Positive
// turns are upward.
wxMouseEvent wheel(int rotation, bool shift = false, bool horizontal = false)
{
    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = 120;
    e.m_wheelAxis = horizontal ? wxMOUSE_WHEEL_HORIZONTAL : wxMOUSE_WHEEL_VERTICAL;
    e.SetShiftDown(shift);
    return e;
}

// The left button counts as held unless told otherwise, which makes a plain motion event a drag.
wxMouseEvent mouse(wxEventType type, int x, int y, bool shift = false, bool leftDown = true)
{
    wxMouseEvent e(type);
    e.m_x = x;
    e.m_y = y;
    e.m_leftDown = leftDown;
    e.SetShiftDown(shift);
    return e;
}

// Takes the event by value, since the sender and its id are filled in per control. The handlers
// run before this returns and the real pointer plays no part, so coordinates outside the control
// work as well.
void send(wxWindow* w, wxMouseEvent e)
{
    e.SetEventObject(w);
    e.SetId(w->GetId());
    w->ProcessWindowEvent(e);
}

TEST(ChoiceWheel, MovesOneItemAndSendsTheChoiceEventOnlyOnAChange)
{
    struct Case {
        int items, selected, rotation;
        bool horizontal;
        int expected;
        size_t events;
    };
    // The two-notch turn of -240 goes from item 3 to 4 and not to 5: one event moves one item,
    // however far it turns. With nothing selected both directions pick item 0, and an empty list
    // stays at -1 without an event.
    const Case cases[] = {
        {5, 3, 120, false, 2, 1},  // up: the previous item
        {5, 3, -240, false, 4, 1},
        {5, 0, 120, false, 0, 0},
        {5, 4, -120, false, 4, 0},
        {5, 2, 60, false, 2, 0},   // less than a notch
        {5, -1, 120, false, 0, 1}, // none selected: the first
        {5, -1, -120, false, 0, 1},
        {5, 2, 120, true, 2, 0},
        {0, -1, 120, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items at " << c.selected << ", turn " << c.rotation);
        // A new Stage for each case starts the event count at zero.
        Stage s;
        auto* choice = new Choice(s.panel, 301);
        for (int i = 0; i < c.items; ++i)
            choice->Append(wxString::Format("item %d", i));
        // wx sends no event for a selection set by the program, so the count below comes from the
        // wheel alone.
        choice->SetSelection(c.selected);
        send(choice, wheel(c.rotation, false, c.horizontal));
        EXPECT_EQ(choice->GetSelection(), c.expected);
        EXPECT_EQ(s.choiceEvents.size(), c.events);
        // The count check above does not stop the test on failure, so the first element is read
        // only when there is one.
        if (!s.choiceEvents.empty()) {
            EXPECT_EQ(s.choiceEvents[0], 301);
        }
    }
}

TEST(CachedChoice, TheFirstListMeasuredUnderAKeyFixesTheSizeOfTheOthers)
{
    Stage s;
    auto* wide = new CachedChoice(s.panel, wxID_ANY, "test.shared.key");
    wide->Append("a rather long item that needs room");
    // The order matters here: the wide list has to be measured with its item in place before the
    // narrow one asks, since the first measurement is what the key keeps.
    const wxSize first = wide->GetBestSize();
    auto* narrow = new CachedChoice(s.panel, wxID_ANY, "test.shared.key");
    narrow->Append("x");
    EXPECT_EQ(narrow->GetBestSize(), first);
    // The same short item under another key measures narrower. This shows that the equal size
    // above came from the shared key and not from a width that ignores the items.
    auto* own = new CachedChoice(s.panel, wxID_ANY, "test.other.key");
    own->Append("x");
    EXPECT_LT(own->GetBestSize().x, first.x);
}

TEST(SliderWheel, StepsFiveOrOneWithShiftUpRaisingAndAlwaysSendsTheEvent)
{
    struct Case {
        bool vertical;
        int rotation;
        bool shift;
        int start, expected;
    };
    // Upward turns raise a horizontal slider and lower a vertical one. Steps stop at the ends: 253
    // + 5 gives 255 and 2 - 5 gives 0.
    const Case cases[] = {
        {false, 120, false, 100, 105},  {true, 120, false, 100, 95},  {false, -120, false, 100, 95},
        {false, 120, true, 100, 101},   {false, 60, false, 100, 100}, {false, 120, false, 253, 255},
        {true, 120, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vertical ? "vertical" : "horizontal") << " turn " << c.rotation);
        Stage s;
        auto* slider = new Slider(s.panel, 302, c.start, 255, c.vertical);
        send(slider, wheel(c.rotation, c.shift));
        EXPECT_EQ(slider->GetValue(), c.expected);
        // Half a notch leaves the value at 100 and still sends its event, unlike the choice, which
        // stays silent without a change.
        EXPECT_EQ(s.sliderEvents.size(), 1u);
    }
    Stage s;
    auto* slider = new Slider(s.panel, 302, 10, 255, false);
    send(slider, wheel(120, false, true));
    EXPECT_EQ(slider->GetValue(), 10);
    EXPECT_TRUE(s.sliderEvents.empty()) << "the horizontal wheel is not the slider's";
}

TEST(Knob, EachMotionEventStepsOnceByTheDragRuleAndStopsAtItsEnds)
{
    struct Move {
        int dx, dy;
        bool shift;
        int expected;
    };
    // Starting from 100, one row up adds 5, or 1 with Shift. One column sideways changes nothing,
    // while three columns make a single step of 5, not three. The diagonal -1, -1 counts as up,
    // giving 116.
    const Move moves[] = {
        {0, -1, false, 105}, {0, -1, true, 106}, {1, 0, false, 106},  {3, 0, false, 111},
        {-1, -1, false, 116}, {0, 1, false, 111}, {-3, 0, false, 106}, {-1, 0, false, 106},
    };
    Stage s;
    auto* knob = new TKnob(s.panel, 303, 100, wxSize(30, 30));
    // The table holds offsets and the events carry positions, so the pointer position is carried
    // on from move to move.
    int x = 15, y = 15;
    send(knob, mouse(wxEVT_LEFT_DOWN, x, y));
    size_t events = 0;
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message() << m.dx << ", " << m.dy);
        const int before = knob->GetValue();
        x += m.dx;
        y += m.dy;
        send(knob, mouse(wxEVT_MOTION, x, y, m.shift));
        EXPECT_EQ(knob->GetValue(), m.expected);
        // Adds 1 when the value changed and 0 when it did not, so a motion without effect must not
        // send an event either.
        events += knob->GetValue() != before;
        EXPECT_EQ(s.sliderEvents.size(), events);
    }
    // From 106, 29 steps reach 251 and the thirtieth is cut to 255; the last ten change nothing.
    // The pointer ends well above the 30 pixel knob and its motions count all the same.
    for (int i = 0; i < 40; ++i)
        send(knob, mouse(wxEVT_MOTION, x, --y));
    EXPECT_EQ(knob->GetValue(), 255);
    const size_t atTop = s.sliderEvents.size();
    send(knob, mouse(wxEVT_MOTION, x, --y));
    EXPECT_EQ(s.sliderEvents.size(), atTop) << "nothing more past the end";
    // A button-up event reports the button as no longer held, hence the last false. The capture
    // has to be gone before the Stage destroys the knob, as wx does not allow a window to die
    // holding it.
    send(knob, mouse(wxEVT_LEFT_UP, x, y, false, false));
    EXPECT_FALSE(knob->HasCapture());

    // The wheel steps like the slider's: 255 to 250, then 249 with Shift. A turn of 100 is short
    // of a notch and does nothing.
    send(knob, wheel(-120));
    EXPECT_EQ(knob->GetValue(), 250);
    send(knob, wheel(-120, true));
    EXPECT_EQ(knob->GetValue(), 249);
    send(knob, wheel(100));
    EXPECT_EQ(knob->GetValue(), 249);
}

TEST(Knob, ADisabledKnobIgnoresTheMouseAndLetsGoOfItsCapture)
{
    Stage s;
    auto* knob = new TKnob(s.panel, 304, 50, wxSize(30, 30));
    // The press comes first so that there is a capture for Enable(false) to release.
    send(knob, mouse(wxEVT_LEFT_DOWN, 15, 15));
    EXPECT_TRUE(knob->HasCapture());
    knob->Enable(false);
    EXPECT_FALSE(knob->HasCapture());
    // Press, drag and wheel are all tried, as each of them could change the value or take the
    // capture by its own way.
    send(knob, mouse(wxEVT_LEFT_DOWN, 15, 15));
    send(knob, mouse(wxEVT_MOTION, 15, 10));
    send(knob, wheel(120));
    EXPECT_EQ(knob->GetValue(), 50);
    EXPECT_TRUE(s.sliderEvents.empty());
    EXPECT_FALSE(knob->HasCapture());
}

TEST(Knob, TheValueAngleRunsOverThreeHundredDegreesFromLowerLeft)
{
    // The angle is 120 + 300 * value / 255, clockwise on the screen. 127 gives 269.4, just short
    // of the top of the dial, and 255 gives 420, which comes back as 60.
    EXPECT_DOUBLE_EQ(TKnob::valueAngle(0), 120.0);
    EXPECT_NEAR(TKnob::valueAngle(127), 269.4, 0.05);
    EXPECT_NEAR(TKnob::valueAngle(255), 60.0, 1e-9);
    // The band starts at 4, so the lowest values look the same as 0.
    EXPECT_FALSE(TKnob::showsBand(0));
    EXPECT_FALSE(TKnob::showsBand(3));
    EXPECT_TRUE(TKnob::showsBand(4));
    // The face: the band lit at 255 and dark at 0, both outlines drawn.
    Stage s;
    auto* full = new TKnob(s.panel, wxID_ANY, 255, wxSize(60, 60));
    auto* empty = new TKnob(s.panel, wxID_ANY, 0, wxSize(60, 60));
    empty->Move(70, 0);
    settle(3);
    const wxImage image = screenshot(s.frame, "knob_faces");
    // Screen positions minus the frame's give coordinates in the picture of the frame. The offset
    // 30, 8 is the middle column near the top of the 60 pixel dial, an angle the band has passed
    // at 255 and not at 0.
    const wxPoint fullTop = full->GetScreenPosition() - s.frame->GetScreenPosition() + wxPoint(30, 8);
    const wxPoint emptyTop = empty->GetScreenPosition() - s.frame->GetScreenPosition() + wxPoint(30, 8);
    auto rgb = [&](wxPoint p) {
        return wxColour(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y));
    };
    EXPECT_NE(rgb(fullTop), rgb(emptyTop)) << "the band at the top of the dial is filled only at the maximum";
}

TEST(LED2, RedWhenLitBlackWhenUnlitOnePixelInsideItsEdges)
{
    Stage s;
    // A ground that is neither red nor black lets a pixel outside the disc be told from both
    // states of the light.
    s.panel->SetBackgroundColour(wxColour(0, 120, 200));
    // Made with another colour: a light is still red or black.
    auto* unlit = new LED2(s.panel, wxID_ANY, *wxGREEN, wxSize(12, 12));
    auto* lit = new LED2(s.panel, wxID_ANY, *wxGREEN, wxSize(12, 12));
    auto* narrow = new LED2(s.panel, wxID_ANY, *wxRED, wxSize(11, 12));
    lit->Move(20, 0);
    narrow->Move(40, 0);
    lit->setLit(true);
    narrow->setLit(true);
    for (LED2* l : {unlit, lit, narrow})
        l->tick(0);
    // Declared before the helpers, which hold it by reference: a new picture is what the next
    // comparison reads. Nothing may be compared before the first picture is taken.
    wxImage image;
    // The disc's rim is smoothed into the background: colours are matched
    // within a few steps, and the last column and row past the rim are not
    // looked at.
    auto is = [&](LED2* l, int x, int y, const wxColour& c) {
        const wxPoint p = l->GetScreenPosition() - s.frame->GetScreenPosition() + wxPoint(x, y);
        return std::abs(image.GetRed(p.x, p.y) - c.Red()) <= 8 && std::abs(image.GetGreen(p.x, p.y) - c.Green()) <= 8 &&
               std::abs(image.GetBlue(p.x, p.y) - c.Blue()) <= 8;
    };
    const wxColour red(255, 0, 0), black(0, 0, 0), ground(0, 120, 200);
    // A checked build on a loaded machine places and paints the lights a
    // while after they were made.
    auto shotWhenPainted = [&](const char* name, LED2* l, const wxColour& c) {
        // Gives up quietly after 40 tries; the checks that follow then report the wrong colour. It
        // watches the centre of one light, and the other lights are read from the same picture.
        for (int tries = 0; tries < 40; ++tries) {
            settle(3);
            image = screenshot(s.frame, name);
            if (is(l, 6, 6, c))
                return;
        }
    };
    shotWhenPainted("led_lights", lit, red);
    // A light 12 wide fills columns 1 to 10 of its middle row. At 11 wide the disc covers rows 2
    // to 9 of column 5. The colours are references to the locals above, which live to the end of
    // the test.
    const struct {
        const char* what;
        LED2* light;
        int x, y;
        const wxColour& colour;
    } cases[] = {
        {"unlit centre", unlit, 6, 6, black},
        {"lit centre", lit, 6, 6, red},
        {"left edge column", lit, 0, 6, ground},
        {"first column inside", lit, 1, 6, red},
        {"last column inside", lit, 10, 6, red},
        {"corner", unlit, 0, 0, ground},
        {"unlit left edge", unlit, 0, 6, ground},
        {"11 wide: row 1 above the disc", narrow, 5, 1, ground},
        {"11 wide: disc from row 2", narrow, 5, 2, red},
        {"11 wide: to row 9", narrow, 5, 9, red},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(is(c.light, c.x, c.y, c.colour)) << c.what;
    // The same steps as for lighting it, setLit and then tick, before the wait for black instead
    // of red.
    lit->setLit(false);
    lit->tick(0);
    shotWhenPainted("led_lights_off", lit, black);
    EXPECT_TRUE(is(lit, 6, 6, black)) << "unlit again";
}

// Keeps the calls in order with id and text, so a test can check both how often it was told and
// what.
struct Renames : ChangeableStaticTextListener {
    std::vector<std::pair<int, std::string>> calls;
    void textChanged(int id, const std::string& text) override { calls.emplace_back(id, text); }
};

// The hook below captures nothing, so it finds the current answer through this static.
std::function<void(ModalDialog*)>& answer()
{
    static std::function<void(ModalDialog*)> f;
    return f;
}

// Sends the double click with an answer ready for the dialog it opens. The answer is stored before
// the hook is set and emptied after the hook is removed, because calling an empty std::function
// throws. Each answer must end by confirming or cancelling the dialog.
void doubleClickWith(ChangeableStaticText* label, std::function<void(ModalDialog*)> typing)
{
    answer() = std::move(typing);
    setModalHookForTests([](ModalDialog* d) { answer()(d); });
    send(label, mouse(wxEVT_LEFT_DCLICK, 2, 2));
    setModalHookForTests(nullptr);
    answer() = nullptr;
}

// Goes through all levels, since the text field may sit inside nested panels; every text control
// found gets the same text.
void setText(wxWindow* w, const char* text)
{
    for (wxWindow* child : w->GetChildren()) {
        if (auto* t = dynamic_cast<wxTextCtrl*>(child))
            t->SetValue(text);
        setText(child, text);
    }
}

// Sends the key to the dialog as a char hook event, so the dialog needs no X input focus for it.
void pressKey(wxWindow* d, int key)
{
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = key;
    e.SetEventObject(d);
    d->ProcessWindowEvent(e);
}

// A text box commits its text when it loses the focus after the user typed
// into it, and only then: a text set by the program and left untouched is
// what the box shows, and committing it would mark the layout as changed.
TEST(TextBox, LosingTheFocusCommitsOnlyATextTheUserTyped)
{
    Stage s;
    auto* typed = new TextBox(s.panel, 11, "", 0, wxSize(120, -1));
    auto* other = new TextBox(s.panel, 12, "", 0, wxSize(120, -1));
    typed->Move(10, 10);
    other->Move(10, 60);
    std::vector<std::string> committed;
    s.panel->Bind(EVT_TEXTBOX_FOCUS_LOST, [&](wxCommandEvent& e) { committed.push_back(e.GetString().utf8_string()); });
    s.frame->Raise();
    settle(5);
    // Each step waits for the focus (and the key) to arrive, however slow
    // the display is.
    auto focus = [](wxWindow* w) {
        // The focus arrives asynchronously, so the result is whether wx came to report it on this
        // window.
        w->SetFocus();
        return settleUntil([w] { return wxWindow::FindFocus() == w; });
    };

    ASSERT_TRUE(focus(typed));
    typed->ChangeValue("5");
    ASSERT_TRUE(focus(other));
    // Gives a late commit the time to show up; an immediate check could pass before it came.
    settle(5);
    EXPECT_TRUE(committed.empty()) << "a text nobody typed was committed: " << committed.front();

    ASSERT_TRUE(focus(typed));
    // With the caret at the end the typed 7 follows the 5 set by the program, which makes the 57
    // expected below.
    typed->SetInsertionPointEnd();
    // The key goes to whichever window has the X input focus, which another
    // test's window on the shared display may have taken meanwhile: it is
    // typed with the focus given to our frame.
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    typeKeyInto(d, gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<GtkWidget*>(s.frame->GetHandle()))),
                XK_7);
    ASSERT_TRUE(settleUntil([&] { return typed->GetValue() == "57"; }, std::chrono::seconds(60)))
        << "the key never arrived";
    ASSERT_TRUE(focus(other));
    // Stops waiting at the first commit or after two seconds. The result is left unused because
    // the assertion on the count decides, and it also guards the access to the first element.
    settleUntil([&] { return !committed.empty(); }, std::chrono::seconds(2));
    ASSERT_EQ(committed.size(), 1u) << "a typed text was not committed when the box lost the focus";
    EXPECT_EQ(committed[0], "57");

    // Committed once: leaving it again untouched commits nothing more.
    ASSERT_TRUE(focus(typed));
    ASSERT_TRUE(focus(other));
    settle(5);
    EXPECT_EQ(committed.size(), 1u);
}

TEST(ChangeableStaticText, ADoubleClickRenamesThroughTheDialogAndTellsTheListenerOfAConfirmedName)
{
    Stage s;
    Renames heard;
    auto* label = new ChangeableStaticText(s.panel, 305, "Input 1", &heard);
    // Text first, then Return: the confirmed name has to reach both the label and the listener,
    // with the label's id.
    doubleClickWith(label, [](ModalDialog* d) {
        setText(d, "Kick");
        pressKey(d, WXK_RETURN);
    });
    EXPECT_EQ(label->GetLabel(), "Kick");
    ASSERT_EQ(heard.calls.size(), 1u);
    EXPECT_EQ(heard.calls[0], (std::pair<int, std::string>{305, "Kick"}));

    doubleClickWith(label, [](ModalDialog* d) {
        setText(d, "Snare");
        pressKey(d, WXK_ESCAPE);
    });
    EXPECT_EQ(label->GetLabel(), "Kick");
    EXPECT_EQ(heard.calls.size(), 1u) << "cancelled: nobody is told";

    doubleClickWith(label, [](ModalDialog* d) { pressKey(d, WXK_RETURN); });
    EXPECT_EQ(heard.calls.size(), 2u) << "an unchanged name confirmed is still told";

    // Made without a listener: a confirmed name must still reach the label when there is nobody to
    // tell.
    auto* alone = new ChangeableStaticText(s.panel, 306, "Out");
    doubleClickWith(alone, [](ModalDialog* d) {
        setText(d, "Main");
        pressKey(d, WXK_RETURN);
    });
    EXPECT_EQ(alone->GetLabel(), "Main");
}

}  // namespace
}  // namespace taviro::test
