// The table modules' curve editors on a real (virtual) display: curves
// drawn with synthetic drags reach the module's points (with the integer
// step gap fill), table text through the clipboard, the ramp dialog, and
// the FIR table's length controls.
#include "GuiTestSupport.h"
#include "ModuleTestSupport.h"

#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "base/TextUtils.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/curves/GraphEditors.h"
#include "gui/dialogs/Dialogs.h"
#include "media/AudioFileLibrary.h"
#include "media/MediaPool.h"
#include "media/TxAudioFile.h"

#include <wx/clipbrd.h>
#include <wx/statusbr.h>

#include <cmath>
#include <functional>

namespace taviro::test {
namespace {

// Registers the display set-up before any test runs; googletest owns the object. Most tests below
// open a module through Opened, send mouse or command events to its canvas and controls, and then
// compare the module's parameters with the rows the canvas draws. Changes made on the module's
// side travel the other way: fireParameterUpdate announces them and drain() lets the window pass
// them on to the panel. The parser and ramp formulas are tested without a window.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Gives null when the module's window is of another type, which Opened passes on as a null panel.
GUIContainer* windowOf(Modlet* m) { return dynamic_cast<GUIContainer*>(m->getGUI()); }

// The parameter has to exist, as the pointer is used unchecked.
double valueOf(Modlet* m, int id)
{
    double v = 0.0;
    m->getParameter(id)->getValue(v);
    return v;
}

// Delivers the event directly and synchronously, so the module and the canvas can be checked right
// after the call. Coordinates may lie outside the window.
void mouse(wxWindow* w, wxEventType type, int x, int y, bool leftHeld)
{
    wxMouseEvent e(type);
    e.m_x = x;
    e.m_y = y;
    e.m_leftDown = leftHeld;
    e.SetEventObject(w);
    e.SetId(w->GetId());
    w->ProcessWindowEvent(e);
}

wxString statusOf(GUIContainer* w) { return w->GetStatusBar()->GetStatusText(0); }

// One module of a type with its editor open and painted once.
template <class Panel>
struct Opened {
    // Members are destroyed in reverse order, so the harness goes before the folder, which exists
    // as long as the module does.
    TempDir folder;
    Harness h;
    Modlet* module = nullptr;
    GUIContainer* window = nullptr;
    Panel* panel = nullptr;
    explicit Opened(const std::string& type)
    {
        // Points the application at the temporary folder before the module is made. The key is
        // removed again in the destructor, so the setting does not leak into later tests.
        writeConfigString("Application.baseDir", folder.path);
        module = h.adopt(Factory::getInstance()->newInstance(&h.context, type, ""));
        EXPECT_TRUE(module->openGUI(nullptr));
        window = windowOf(module);
        // The panel stays null when the window or its panel is not of the expected type. Tests
        // therefore assert on it before using it.
        panel = window ? dynamic_cast<Panel*>(window->panel()) : nullptr;
        settle(3);
        // Besides leaving a picture, this paints the canvas once, and the plot height is taken
        // from the first paint. The name is the part after the last dot: com.taviro.LookupTable
        // gives curve-LookupTable.
        if (panel)
            screenshot(panel->canvas(), "curve-" + type.substr(type.rfind('.') + 1));
    }
    ~Opened()
    {
        // The window closes and its pending events run while the harness and the folder are still
        // there.
        module->closeGUI();
        settle(2);
        removeConfigKey("Application.baseDir");
    }
    // The window's queue of changed parameters reaches the panel.
    void drain() { window->onGuiIdle(100.0); }
};

TEST(LookupTableEditor, EveryTableTypeGetsItsCurveEditorWithAColumnPerPoint)
{
    for (const auto& [type, n] : std::vector<std::pair<std::string, int>>{{"com.taviro.LookupTable", 512},
                                                                         {"com.taviro.LookupTable4096", 4096}}) {
        SCOPED_TRACE(type);
        Opened<GraphGUI> o(type);
        ASSERT_NE(o.panel, nullptr);
        BaseGraphCanvas* c = o.panel->canvas();
        EXPECT_EQ(c->pointCount(), n);
        int unitX = 0, unitY = 0;
        c->GetScrollPixelsPerUnit(&unitX, &unitY);
        EXPECT_EQ(unitX, 10);
        EXPECT_EQ(unitY, 0);
        // The width is cut to whole scroll units of 10: 512 + 80 = 592 gives 590, and 4096 + 80
        // gives 4170. A wider window wins over both.
        EXPECT_EQ(c->GetVirtualSize().x, std::max((n + 80) / 10 * 10, c->GetClientSize().x));
        // Of the 80 rows not used by the plot, 20 lie above it, as the row formula below shows.
        EXPECT_EQ(c->plotHeight(), c->GetClientSize().y - 80) << "the first paint follows the window's height";
        EXPECT_GT(c->leftMargin(), 0);
        // The default table is one sine cycle: each point's row is its value's.
        for (int i : {0, n / 4, n / 2})
            EXPECT_FLOAT_EQ(c->pointRow(i),
                            static_cast<float>(c->plotHeight() * (1.0 - (valueOf(o.module, i) + 1.0) / 2.0) + 20.0));
        // The points take the ids 0 to n - 1, so the first two controls belong to the parameters
        // right behind them, 512 and 513 for the small table. The third control has no parameter.
        EXPECT_EQ(o.panel->getParameter(o.panel->firstId()), o.module->getParameter(n));
        EXPECT_EQ(o.panel->getParameter(o.panel->firstId() + 1), o.module->getParameter(n + 1));
        EXPECT_EQ(o.panel->getParameter(o.panel->firstId() + 2), nullptr);
        EXPECT_EQ(o.panel->fileChoice()->GetStringSelection(), "        None");
    }
}

TEST(LookupTableEditor, DragsSetPointsAndFillGapsWithAWholeRowStepPerColumn)
{
    Opened<GraphGUI> o("com.taviro.LookupTable");
    ASSERT_NE(o.panel, nullptr);
    BaseGraphCanvas* c = o.panel->canvas();
    const int m = c->leftMargin(), ph = c->plotHeight();
    // The strokes below go down to row 105, which has to lie inside the plot for the expected
    // values to hold.
    ASSERT_GT(ph, 100);
    // The inverse of the canvas's row formula: row 20 is 1.0, and row 20 + ph is -1.0. One pixel
    // column right of the margin stands for one point.
    auto rowValue = [&](int row) { return -1.0 + 2.0 * (1.0 - static_cast<double>(row - 20) / ph); };
    const int y0 = 60;

    // Hovering over a point shows it; above the plot shows nothing new.
    mouse(c, wxEVT_MOTION, m + 3, 100, false);
    EXPECT_TRUE(statusOf(o.window).StartsWith("Point 3: ")) << statusOf(o.window);
    // Emptied so that a motion that writes nothing can be told from one that writes the same text
    // again.
    o.window->SetStatusText("", 0);
    mouse(c, wxEVT_MOTION, m + 3, 10, false);
    EXPECT_EQ(statusOf(o.window), "");

    // 40 rows over 10 columns: step 4 for the points between.
    mouse(c, wxEVT_LEFT_DOWN, m + 10, y0, true);
    // A motion at the pressed place sets point 10 and gives the next motion a start to fill from:
    // row 60 at column 10. Column 11 then gets row 64, column 19 row 96, and the pointer's own
    // column 20 row 100.
    mouse(c, wxEVT_MOTION, m + 10, y0, true);
    mouse(c, wxEVT_MOTION, m + 20, y0 + 40, true);
    for (int j = 11; j <= 19; ++j) {
        EXPECT_FLOAT_EQ(c->pointRow(j), static_cast<float>(y0 + (j - 10) * 4)) << j;
        EXPECT_NEAR(valueOf(o.module, j), rowValue(y0 + (j - 10) * 4), 1e-6) << j;
    }
    EXPECT_NEAR(valueOf(o.module, 20), rowValue(y0 + 40), 1e-6);
    // While drawing there is a space before the colon, unlike the text shown on hovering.
    EXPECT_TRUE(statusOf(o.window).StartsWith("Point 20 : ")) << statusOf(o.window);

    // 5 rows over 10 columns rounds to step 0: the gap takes the start row.
    mouse(c, wxEVT_MOTION, m + 30, y0 + 45, true);
    for (int j = 21; j <= 29; ++j)
        EXPECT_FLOAT_EQ(c->pointRow(j), static_cast<float>(y0 + 40)) << j;
    // The pointer's own column takes the exact row, so the curve jumps from 100 to 105 between
    // columns 29 and 30.
    EXPECT_FLOAT_EQ(c->pointRow(30), static_cast<float>(y0 + 45));

    // Right to left; one column fills nothing; above the plot clamps to 1.0,
    // outside the table nothing happens.
    const double before31 = valueOf(o.module, 31);
    mouse(c, wxEVT_MOTION, m + 31, y0, true);
    EXPECT_NEAR(valueOf(o.module, 31), rowValue(y0), 1e-6);
    // Makes sure the expected value is not simply what the point held before.
    EXPECT_NE(valueOf(o.module, 31), before31);
    mouse(c, wxEVT_MOTION, m + 29, 0, true);
    // The pointer's row 0 is first clamped to 20, the top of the plot. The step is then (20 - 60)
    // / 2 = -20, which puts column 30 on row 40; an unclamped row would have given 30.
    EXPECT_FLOAT_EQ(c->pointRow(30), static_cast<float>(y0 - 20)) << "a jump of two columns fills the one between";
    EXPECT_DOUBLE_EQ(valueOf(o.module, 29), 1.0);
    // Below the plot the row is clamped as well, to the bottom, which is -1.0. Column 28 is next
    // to 29, so nothing is filled.
    mouse(c, wxEVT_MOTION, m + 28, ph + 200, true);
    EXPECT_DOUBLE_EQ(valueOf(o.module, 28), -1.0);
    const double left = valueOf(o.module, 0);
    mouse(c, wxEVT_MOTION, m - 5, y0, true);
    EXPECT_DOUBLE_EQ(valueOf(o.module, 0), left);
    mouse(c, wxEVT_LEFT_UP, m + 28, y0, false);

    // A new stroke starts without a previous sample: no fill back to 28.
    const double p40 = valueOf(o.module, 40);
    // The last stroke ended at column 28 and this one starts at 50. Point 40 lies between them and
    // would move if the end of the old stroke were still remembered.
    mouse(c, wxEVT_LEFT_DOWN, m + 50, y0, true);
    mouse(c, wxEVT_MOTION, m + 50, y0, true);
    mouse(c, wxEVT_LEFT_UP, m + 50, y0, false);
    EXPECT_DOUBLE_EQ(valueOf(o.module, 40), p40);
    screenshot(c, "curve-LookupTable-drawn");

    // The module's own change reaches the canvas through the window.
    o.module->setParameter(o.module->getParameter(5), 1.0);
    // Setting the parameter changes the module; this announces it, and the row is compared after
    // the window has handed the change to the panel.
    o.module->fireParameterUpdate(o.module->getParameter(5), false);
    o.drain();
    EXPECT_FLOAT_EQ(c->pointRow(5), 20.0f);
}

TEST(LookupTableEditor, DrawnCurveShowsInTheCanvasPixels)
{
    Opened<GraphGUI> o("com.taviro.LookupTable");
    ASSERT_NE(o.panel, nullptr);
    BaseGraphCanvas* c = o.panel->canvas();
    for (int i = 0; i < 512; ++i)
        o.module->setParameter(o.module->getParameter(i), 0.5);
    // All points are set before the first is announced, so the updates describe a finished table.
    for (int i = 0; i < 512; ++i)
        o.module->fireParameterUpdate(o.module->getParameter(i), false);
    o.drain();
    const wxImage img = screenshot(c, "curve-LookupTable-flat");
    // The value 0.5 lies a quarter of the plot height below its top, at 0.25 * ph + 20.
    const int m = c->leftMargin(), row = static_cast<int>(c->pointRow(100));
    ASSERT_LT(row, img.GetHeight());
    // The pen is light on the skin's dark background.
    auto inked = [&](int x, int y) { return img.GetRed(x, y) > 200 && img.GetGreen(x, y) > 200 && img.GetBlue(x, y) > 200; };
    EXPECT_TRUE(inked(m + 100, row)) << "the curve at value 0.5";
    // Ten rows higher must stay dark, which tells a line from a filled or wholly light canvas.
    EXPECT_FALSE(inked(m + 100, row - 10));
    // The value 0 sits at half the plot height, a quarter of the height below the curve, so the
    // two lines cannot be taken for each other.
    EXPECT_TRUE(inked(m + 100, static_cast<int>(0.5 * c->plotHeight() + 20))) << "the zero line";
}

TEST(LookupTableEditor, TableTextIsCheckedWholeBeforeAnyPointChanges)
{
    std::vector<double> v;
    // An empty result means success, and any other text is the reason for refusal. A decimal comma
    // works next to a decimal point because fields are separated by semicolons.
    EXPECT_EQ(parseTableText("0,5;-1;0.25;", 512, v), "");
    EXPECT_EQ(v, (std::vector<double>{0.5, -1.0, 0.25}));
    // A whole table, as copied (a separator after the last number).
    std::string whole;
    for (int i = 0; i < 512; ++i)
        whole += "0.5;";
    EXPECT_EQ(parseTableText(whole, 512, v), "");
    EXPECT_EQ(v.size(), 512u);
    struct Case {
        std::string text;
        const char* why;
    };
    std::string tooMany;
    for (int i = 0; i < 513; ++i)
        tooMany += "0.0;";
    // Fields are counted from 1 in the messages. Infinity and nan are refused as not being
    // numbers, while 1e999 is one that does not fit a double. The last text is two million spaces
    // and is refused for its length.
    const Case refused[] = {{"0,5;abc;-1", "field 2 is not a number"},
                            {"", "the text holds no numbers"},
                            {"0.1;inf;", "field 2 is not a number"},
                            {"0.1;0.2;1e999", "field 3 is out of range"},
                            {"nan", "field 1 is not a number"},
                            {tooMany, "the text holds 513 numbers, the table 512 points"},
                            {std::string(2 << 20, ' '), "the text is too long for a table"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(parseTableText(c.text, 512, v), c.why);
        // The vector enters the loop with the 512 numbers read above, so a refusal has to clear
        // old contents, not merely add none.
        EXPECT_TRUE(v.empty());
    }
}

TEST(LookupTableEditor, ClipboardCopyAndPasteRoundTripAndRefuseBadText)
{
    Opened<GraphGUI> o("com.taviro.LookupTable");
    ASSERT_NE(o.panel, nullptr);
    // One value differs from zero so that both spellings occur in the text.
    for (int i = 0; i < 512; ++i)
        o.module->setParameter(o.module->getParameter(i), i == 1 ? 0.5 : 0.0);
    // Zero is written short as 0.0 and other values with six decimals. Each field, the last one
    // included, ends with a semicolon.
    std::string expected = "0.0;0.500000;";
    for (int i = 2; i < 512; ++i)
        expected += "0.0;";
    EXPECT_EQ(tableText(o.module, 512), expected);

    // "To Clipboard" through its button in the window's tool bar.
    wxCommandEvent toClip(wxEVT_MENU, o.panel->firstId() + 3);
    // The copy button has the id firstId() + 3 and the paste button firstId() + 4.
    wxWindow* toButton = o.window->FindWindow(o.panel->firstId() + 3);
    ASSERT_NE(toButton, nullptr);
    toClip.SetEventObject(toButton);
    toButton->ProcessWindowEvent(toClip);
    // wx gives access to the clipboard's contents only between Open and Close. It must be closed
    // again before the paste below can open it.
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(data.GetText().utf8_string(), expected);

    // Puts a text on the clipboard and presses the paste button. A failed assertion in here leaves
    // the lambda, not the test.
    auto paste = [&](const std::string& text) {
        ASSERT_TRUE(wxTheClipboard->Open());
        // The clipboard takes ownership of the data object, so it is not deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
        wxTheClipboard->Close();
        wxWindow* fromButton = o.window->FindWindow(o.panel->firstId() + 4);
        ASSERT_NE(fromButton, nullptr);
        wxCommandEvent e(wxEVT_MENU, fromButton->GetId());
        e.SetEventObject(fromButton);
        fromButton->ProcessWindowEvent(e);
    };
    paste("0,25;-1;0.75");
    EXPECT_DOUBLE_EQ(valueOf(o.module, 0), 0.25);
    EXPECT_DOUBLE_EQ(valueOf(o.module, 1), -1.0);
    EXPECT_DOUBLE_EQ(valueOf(o.module, 2), 0.75);
    EXPECT_DOUBLE_EQ(valueOf(o.module, 3), 0.0) << "fewer fields change only the first points";
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_FALSE(wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) << "the clipboard is emptied after reading";
    wxTheClipboard->Close();

    paste("0.5;abc;-1");
    // The first field, 0.5, is a valid number and still must not arrive: the text is checked as a
    // whole before a point is set.
    EXPECT_DOUBLE_EQ(valueOf(o.module, 0), 0.25) << "malformed text changes nothing";
    EXPECT_DOUBLE_EQ(valueOf(o.module, 2), 0.75);
    EXPECT_NE(statusOf(o.window).Find("field 2 is not a number"), wxNOT_FOUND) << statusOf(o.window);
    o.drain();
    // rowOf takes the normalised value: 0.25 becomes (0.25 + 1) / 2 = 0.625.
    EXPECT_FLOAT_EQ(o.panel->canvas()->pointRow(0), o.panel->canvas()->rowOf(0.625));
}

TEST(LookupTableEditor, ADroppedAudioFileFillsTheTableAndJoinsTheFileChoice)
{
    // The audio library and the pool's file types are set up before the panel opens, since the
    // drop below has to read a real file.
    VUDA::Factory::getInstance()->load();
    ASSERT_TRUE(VUDA::Factory::getInstance()->isSndfileLoaded());
    MediaPool::getInstance()->buildFileTypes();
    Opened<GraphGUI> o("com.taviro.LookupTable");
    ASSERT_NE(o.panel, nullptr);
    const std::string path = o.folder.path + "/ramp.wav";
    // Makes 300 samples in two channels, with 441 Hz in the first. At 44100 Hz one cycle is 100
    // samples, so sample 10 is about 0.59 and cannot be mistaken for an untouched zero.
    const std::string cmd = "sox -r 44100 -n -c 2 -b 32 -e floating-point '" + path +
                            "' synth 300s sine 441 sine 50 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    TxAudioFile reference(path);
    ASSERT_EQ(reference.read(), 0);
    // Points into the data of the reference file, which has to stay alive while the values are
    // compared.
    const float* first = reference.getChannelData(0);

    // The missing file comes first: it must not keep the one after it from loading.
    o.panel->dropFiles({o.folder.path + "/missing.wav", path});
    const std::string name = MediaPool::getInstance()->getShortName(path);
    EXPECT_NE(o.panel->fileChoice()->FindString(wxString::FromUTF8(name)), wxNOT_FOUND) << "the pool told the panel";
    // 299 is the last sample of the file, and 300, checked next, is the first point past its end.
    for (int i : {0, 10, 299})
        EXPECT_NEAR(valueOf(o.module, i), first[i], 1e-6) << i;
    EXPECT_DOUBLE_EQ(valueOf(o.module, 300), 0.0) << "zero after the end of the file";
    o.drain();
    EXPECT_EQ(o.panel->fileChoice()->GetStringSelection().utf8_string(), name);
    EXPECT_NEAR(o.panel->canvas()->pointRow(10), o.panel->canvas()->rowOf((first[10] + 1.0) / 2.0), 1e-3);

    // Dropping it again: already in the pool, the table stays.
    o.module->setParameter(o.module->getParameter(10), 0.0);
    // Point 10 was zeroed as a marker; reading the file a second time would bring back its 0.59.
    o.panel->dropFiles({path});
    EXPECT_DOUBLE_EQ(valueOf(o.module, 10), 0.0);
    // The pool is shared by the whole process, so the file is taken out before its temporary
    // folder goes.
    MediaPool::getInstance()->unload(path);
}

TEST(GraphSettings, FillsLinearExponentialAndLog10RangesAndClamps)
{
    // Looks up a point in a list of index and value pairs, the last entry winning as it would when
    // they are applied in order. A missing point gives NaN, which fails every comparison.
    auto at = [](const std::vector<std::pair<int, double>>& values, int i) {
        double found = std::nan("");
        for (const auto& [k, v] : values)
            if (k == i)
                found = v;
        return found;
    };
    const auto linear = graphFillValues({0, -1.0, 511, 1.0, 0}, 512);
    ASSERT_EQ(linear.size(), 512u);
    for (int i : {0, 1, 100, 255, 510, 511})
        EXPECT_NEAR(at(linear, i), -1.0 + 2.0 * i / 511.0, 1e-12) << i;

    // Ends given in the wrong order are swapped as positions but keep their values, so the ramp
    // falls from 0.5 at 10 to -0.5 at 100 and crosses 0 at 55.
    const auto reversed = graphFillValues({100, 0.5, 10, -0.5, 0}, 512);
    EXPECT_DOUBLE_EQ(at(reversed, 10), 0.5) << "the lower index gets the start value";
    EXPECT_DOUBLE_EQ(at(reversed, 100), -0.5);
    EXPECT_NEAR(at(reversed, 55), 0.0, 1e-12);

    // The curve is log10(1000 * i / span) / 3 of the rise. Over 100 points, i = 1 gives log10(10)
    // / 3, a third of the way up.
    const auto log = graphFillValues({0, -1.0, 100, 1.0, 2}, 512);
    EXPECT_NEAR(at(log, 1), -1.0 + 2.0 / 3.0, 1e-4);
    EXPECT_NEAR(at(log, 50), -1.0 + 2.0 / 3.0 * std::log10(500.0), 1e-9);
    // Here i = 1 gives 1000 / 2047, about 0.49, whose logarithm is negative. Without the clamp the
    // point would fall below the start value.
    const auto longLog = graphFillValues({0, -1.0, 2047, 1.0, 2}, 2048);
    EXPECT_DOUBLE_EQ(at(longLog, 1), -1.0) << "log10 below 1 is clamped";

    // The rise is 1024^(i / 511) / 512. At point 1 this is 1.01366 / 512, about 0.00198 above -1,
    // and at point 511 it is 2, the full way to 1.
    const auto exponential = graphFillValues({0, -1.0, 511, 1.0, 1}, 512);
    EXPECT_NEAR(at(exponential, 1), -1.0 + std::pow(1024.0, 1.0 / 511.0) / 512.0, 1e-7);
    EXPECT_NEAR(at(exponential, 1), -0.99802, 1e-5);

    const auto flat = graphFillValues({10, 0.3, 20, 0.3, 1}, 512);
    EXPECT_EQ(flat.size(), 2u) << "equal ends: only the ends for exponential and log10";
    // The linear fill writes the whole range, 10 to 20 with both ends, even when it is flat.
    EXPECT_EQ(graphFillValues({10, 0.3, 20, 0.3, 0}, 512).size(), 11u);
    const auto same = graphFillValues({7, -1.0, 7, 1.0, 0}, 512);
    EXPECT_DOUBLE_EQ(same.back().second, 1.0) << "one point: it ends with the end value";
}

// What the test types into the settings dialog once it is open.
std::function<void(ModalDialog*)>& pending()
{
    // Lives outside the test because the hook given to the dialog captures nothing.
    static std::function<void(ModalDialog*)> f;
    return f;
}

// Fields are numbered in the order the dialog's windows are found: start point, start value, end
// point, end value. The count is asserted first, as the index would otherwise reach past the list.
void setField(ModalDialog* d, int index, const char* text)
{
    std::vector<TextBox*> boxes;
    // A std::function, so that the lambda can call itself for nested windows.
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (auto* t = dynamic_cast<TextBox*>(child))
                boxes.push_back(t);
            walk(child);
        }
    };
    walk(d);
    ASSERT_EQ(boxes.size(), 4u);
    boxes[index]->ChangeValue(text);
}

// Sent to the dialog as a char hook event, which needs no X input focus.
void pressKey(wxWindow* d, int key)
{
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = key;
    e.SetEventObject(d);
    d->ProcessWindowEvent(e);
}

TEST(GraphSettings, DoubleClickOpensTheDialogAndReturnAppliesItsRamp)
{
    Opened<GraphGUI> o("com.taviro.LookupTable");
    ASSERT_NE(o.panel, nullptr);
    BaseGraphCanvas* c = o.panel->canvas();
    // Runs one dialog: the answer is stored, the double click opens the dialog and the hook types
    // into it. The hook is removed before the answer is emptied, so no later dialog gets these
    // keys.
    auto openWith = [&](std::function<void(ModalDialog*)> typing) {
        pending() = std::move(typing);
        setModalHookForTests([](ModalDialog* d) {
            if (pending())
                pending()(d);
        });
        mouse(c, wxEVT_LEFT_DCLICK, c->leftMargin() + 5, 50, true);
        setModalHookForTests(nullptr);
        pending() = nullptr;
    };
    openWith([](ModalDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Graph Settings");
        pressKey(d, WXK_RETURN);
    });
    for (int i : {0, 100, 511})
        EXPECT_NEAR(valueOf(o.module, i), -1.0 + 2.0 * i / 511.0, 1e-6) << "the defaults give a straight ramp";
    // The canvas follows without a drain() here: the applied ramp is on it as soon as the dialog
    // has closed.
    EXPECT_FLOAT_EQ(c->pointRow(511), 20.0f);

    // Out of range: as Cancel, nothing changes. Escape cancels too.
    openWith([](ModalDialog* d) {
        setField(d, 0, "0");
        setField(d, 1, "0");
        setField(d, 2, "512");
        pressKey(d, WXK_RETURN);
    });
    // An end value of 1.5 lies above the table's highest value, 1.0, so Return acts as Cancel here
    // too.
    openWith([](ModalDialog* d) {
        setField(d, 3, "1.5");
        pressKey(d, WXK_RETURN);
    });
    openWith([](ModalDialog* d) {
        setField(d, 1, "0.0");
        pressKey(d, WXK_ESCAPE);
    });
    // A ramp applied from the first or the third of these dialogs would have put 0 here.
    EXPECT_NEAR(valueOf(o.module, 0), -1.0, 1e-6);

    // An end point that is not a whole number counts as 0: the ramp runs
    // from 0 to the start point.
    openWith([](ModalDialog* d) {
        setField(d, 0, "10");
        setField(d, 1, "0,5");
        setField(d, 2, "20 ");
        setField(d, 3, "-0.5");
        pressKey(d, WXK_RETURN);
    });
    // The space after 20 makes the end point count as 0, so the ends are 10 and 0 and get swapped.
    // The start value 0.5, typed with a comma, lands on point 0, -0.5 on point 10, and 0 halfway.
    EXPECT_NEAR(valueOf(o.module, 0), 0.5, 1e-6);
    EXPECT_NEAR(valueOf(o.module, 10), -0.5, 1e-6);
    EXPECT_NEAR(valueOf(o.module, 5), 0.0, 1e-6);
}

TEST(FIRTableEditor, DragsSetNormalisedValuesOverTheWholeHeight)
{
    Opened<GraphGUI2> o("com.taviro.FIRTable");
    ASSERT_NE(o.panel, nullptr);
    BaseGraphCanvas2* c = o.panel->canvas();
    const int h = c->clientHeight();
    // The steps below are whole rows over ten columns, so the canvas needs enough height for them
    // to be distinct.
    ASSERT_GT(h, 100);
    EXPECT_EQ(c->pointCount(), 4096);
    // Point values on this canvas are normalised to 0 to 1, and the module's value is -1 + 2n: 1.0
    // here is 1.0 there, 0.5 is 0.
    EXPECT_DOUBLE_EQ(c->pointValue(0), 1.0);
    EXPECT_DOUBLE_EQ(c->pointValue(1), 0.5);

    mouse(c, wxEVT_MOTION, 39, 5, false);
    EXPECT_EQ(statusOf(o.window), "") << "left of the first column shows nothing";
    // The first column is at x = 40, so 47 is point 7. Unlike the lookup table, the row does not
    // matter for hovering.
    mouse(c, wxEVT_MOTION, 40 + 7, h + 50, false);
    EXPECT_TRUE(statusOf(o.window).StartsWith("Point 7: ")) << "any height over a column";

    // From the bottom of column 10 to the top of column 20 in one motion.
    mouse(c, wxEVT_LEFT_DOWN, 50, h, true);
    mouse(c, wxEVT_MOTION, 50, h, true);
    mouse(c, wxEVT_MOTION, 60, 0, true);
    // The cast cuts towards zero. With a height of 437 the step is -43: column 11 gets row 394 and
    // column 19 row 50, and the remaining rows fall between 19 and 20.
    const int step = static_cast<int>(static_cast<double>(0 - h) / 10.0);
    for (int j = 11; j <= 19; ++j) {
        const double n = static_cast<double>(h - (h + (j - 10) * step)) / h;
        EXPECT_NEAR(c->pointValue(j), n, 1e-12) << j;
        EXPECT_NEAR(valueOf(o.module, j), -1.0 + 2.0 * n, 1e-6) << j;
    }
    // The whole height is the range here, with no margin: the top row is 1.0 and the bottom -1.0.
    EXPECT_DOUBLE_EQ(valueOf(o.module, 20), 1.0);
    EXPECT_DOUBLE_EQ(valueOf(o.module, 10), -1.0);
    // A quarter down from the top is about 0.75 normalised but about 0.5 as a value, so the status
    // text below can tell which one it shows.
    mouse(c, wxEVT_MOTION, 61, h / 4, true);
    EXPECT_NEAR(c->pointValue(21), static_cast<double>(h - h / 4) / h, 1e-12);
    EXPECT_NE(statusOf(o.window).Find(wxString::Format(" : %f", static_cast<double>(h - h / 4) / h)), wxNOT_FOUND)
        << "the normalised value, not the value: " << statusOf(o.window);
    mouse(c, wxEVT_LEFT_UP, 61, 0, false);
    const wxImage shot = screenshot(c, "curve-FIRTable-drawn");
    // The value labels stand whole, clear of the left edge.
    const auto light = [&](int x, int y) { return shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) > 400; };
    // Light pixels in the first two columns would mean a label cut off at the edge. The columns 3
    // to 11 must hold some, or a picture without labels would pass.
    int edgeInk = 0, labelInk = 0;
    for (int y = 0; y < shot.GetHeight(); ++y) {
        for (int x = 0; x < 2; ++x)
            edgeInk += light(x, y);
        for (int x = 3; x < 12; ++x)
            labelInk += light(x, y);
    }
    EXPECT_EQ(edgeInk, 0);
    EXPECT_GT(labelInk, 20);
}

TEST(FIRTableEditor, LengthBoxAcceptsOnlyWholeNumbersInRange)
{
    Opened<GraphGUI2> o("com.taviro.FIRTable");
    ASSERT_NE(o.panel, nullptr);
    Parameter* length = o.module->getParameter(GraphGUI2::lengthId);
    TextBox* box = o.panel->lengthText();
    // Sets the text and sends the Enter event by hand, which is what makes the box check its
    // content.
    auto commit = [&](const char* text) {
        box->ChangeValue(text);
        wxCommandEvent e(wxEVT_TEXT_ENTER, box->GetId());
        e.SetEventObject(box);
        box->ProcessWindowEvent(e);
    };
    // Too large, not a number, empty and zero: each leaves the parameter alone and puts the
    // current length back into the box.
    for (const char* refused : {"5000", "12a", "", "0"}) {
        commit(refused);
        EXPECT_EQ(box->GetValue(), "4096") << refused;
        EXPECT_DOUBLE_EQ(valueOf(o.module, GraphGUI2::lengthId), 4096.0) << refused;
    }
    commit("256");
    EXPECT_DOUBLE_EQ(valueOf(o.module, GraphGUI2::lengthId), 256.0);
    // The slider follows the box. It runs over 0 to 255 whatever the length, so it shows the
    // normalised length cut to a whole step.
    EXPECT_EQ(o.panel->lengthSlider()->GetValue(), static_cast<int>(length->valueToNormalized() * 255.0));

    // A marker text: had the update written to the status line, it would be gone.
    o.window->SetStatusText("kept", 0);
    o.module->setParameter(length, 100);
    o.module->fireParameterUpdate(length, false);
    o.drain();
    EXPECT_EQ(box->GetValue(), "100");
    EXPECT_EQ(statusOf(o.window), "kept") << "a change of the length alone leaves the status line";

    EXPECT_EQ(o.panel->getParameter(o.panel->firstId() + 4), nullptr) << "the check box has no parameter menu";
    EXPECT_EQ(o.panel->getParameter(o.panel->firstId() + 2), length);
    EXPECT_EQ(o.panel->getParameter(o.panel->firstId()), o.module->getParameter(GraphGUI2::fileId));

    CheckBox* fade = o.panel->fadeOutBox();
    // SetValue sends no event in wx, so the click is sent separately, carrying 1 for checked.
    fade->SetValue(true);
    wxCommandEvent click(wxEVT_CHECKBOX, fade->GetId());
    click.SetEventObject(fade);
    click.SetInt(1);
    fade->ProcessWindowEvent(click);
    // Starts as false, so the check passes only if the parameter reports true.
    bool on = false;
    o.module->getParameter(GraphGUI2::fadeOutId)->getValue(on);
    EXPECT_TRUE(on);
}

}  // namespace
}  // namespace taviro::test
