// The frames around hosted plug-ins' own editors: the editor's X window
// inside our frame's panel, its size requests, parameters both ways (a
// real click in the plug-in's window through XTest), the release order
// whichever way the editor goes, editors that fail to open, and the
// editors of the Debian plug-ins that have one.
#include "GuiTestSupport.h"
#include "PlainEditorModel.h"
#include "support/ProgressRecorder.h"
#include "support/TestContext.h"
#include "TestPluginProbe.h"
#include "PluginTestSupport.h"
#include "hosting/vst2/VSTHostCallback.h"
#include "core/Parameter.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "gui/HostServices.h"
#include "gui/controls/Buttons.h"
#include "parameters/MIDIParamsSource.h"
#include "settings/ConfigStore.h"
#include "base/Mutex.h"
#include "base/PathCheck.h"
#include "gui/SyncRow.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/ParameterPropertiesDialog.h"
#include "gui/hosted/PluginEditorFrame.h"
#include "gui/tools/Preferences.h"
#include "persistence/XMLSerializer.h"
#include "persistence/commands/CanvasEdits.h"
#include "hosting/au/AUFactory.h"
#include "hosting/au/AUPresetFiles.h"
#include "hosting/au/ModletAU.h"
#include "platform/audiounit/StandInUnit.h"
#include "hosting/vst2/ModletVST.h"
#include "hosting/vst3/ModletVST3.h"
#include "hosting/vst3/VST3Factory.h"

#include <gdk/gdkx.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace taviro;
using namespace taviro::test;

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// What a Debian plug-in allocates while a test drives it is its own: those
// built on one common framework leave a few small blocks behind at unload,
// and once their library is gone the leak checker cannot tell them from ours
// by name. Our frames are leak-checked with our own test plug-ins.
using ForeignAllocations = __lsan::ScopedDisabler;
#else
struct ForeignAllocations {};
#endif

namespace fs = std::filesystem;

namespace {

// A home of its own for each run (scan caches, settings, presets), set
// before the toolkit starts.
class FreshHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/modlet-hosted-editor-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        home_ = made;
        const std::string& home = home_;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

private:
    std::string home_;
};
const ::testing::Environment* const home = ::testing::AddGlobalTestEnvironment(new FreshHome);
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

struct TestEditorState {
    int32_t width;
    int32_t height;
    float params[2];
    int32_t program;
    char calls[512];
    int32_t opens;
    int32_t closes;
    int32_t idles;
    bool editorOpenAtEffClose;
    unsigned long parent;
    unsigned long window;
    float shownValue;
    int32_t requestWidth;
    int32_t requestHeight;
    intptr_t sizeAnswer;
    int32_t lastKeyIndex;
    intptr_t lastKeyValue;
    float lastKeyOpt;
};

TestEditorState& editorState(const char* path)
{
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return *static_cast<TestEditorState*>(dlsym(lib, "testEditorState"));
}

Display* display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

unsigned long xWindowOf(wxWindow* w)
{
    GdkWindow* g = gtk_widget_get_window(static_cast<GtkWidget*>(w->GetHandle()));
    return g ? gdk_x11_window_get_xid(g) : 0;
}

// Whether window lies (at any depth) inside ancestor.
bool isInside(unsigned long window, unsigned long ancestor)
{
    Display* d = display();
    while (window != 0) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, window, &root, &parent, &children, &n))
            return false;
        if (children)
            XFree(children);
        if (parent == ancestor)
            return true;
        if (parent == root)
            return false;
        window = parent;
    }
    return false;
}

// The top-level windows of this program's own connection to the display
// (other programs share the virtual display): their ids share the
// connection's resource base, the top bits of every id it made.
unsigned topLevelCount()
{
    Display* d = display();
    static const Window reference = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    unsigned ours = 0;
    for (unsigned k = 0; k < n; ++k)
        if ((children[k] >> 21) == (reference >> 21))
            ++ours;
    if (children)
        XFree(children);
    return ours;
}

// A part of an X window as the server holds it, saved as an artefact.
wxImage savedShot(unsigned long window, int x, int y, int width, int height, const std::string& name)
{
    Display* d = display();
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XImage* shot = XGetImage(d, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                             ZPixmap);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    wxImage image(width, height);
    if (shot) {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                const unsigned long px = XGetPixel(shot, i, j);
                image.SetRGB(i, j, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
            }
        XDestroyImage(shot);
    }
    std::error_code ec;
    fs::create_directories(MODLET_SCREENSHOT_DIR, ec);
    image.SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    return image;
}

// The frame as the X server shows it, plug-in windows included (a GTK
// drawing would leave them out); saved as an artefact.
wxImage serverShot(wxWindow* frame, const std::string& name)
{
    settle();
    Display* d = display();
    XSync(d, False);
    XWindowAttributes a{};
    const unsigned long w = xWindowOf(frame);
    XGetWindowAttributes(d, w, &a);
    // Only the part on the screen can be read.
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    a.width = std::max(1, std::min(a.width, DisplayWidth(d, DefaultScreen(d)) - std::max(rx, 0)));
    a.height = std::max(1, std::min(a.height, DisplayHeight(d, DefaultScreen(d)) - std::max(ry, 0)));
    return savedShot(w, 0, 0, a.width, a.height, name);
}

// The part of the screen a frame covers with its window manager's
// decorations (the title bar), as the X server shows it; saved as an
// artefact.
wxImage rootShot(wxWindow* frame, const std::string& name)
{
    settle(40);
    Display* d = display();
    XSync(d, False);
    long left = 0, right = 0, top = 0, bottom = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xWindowOf(frame), XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && count == 4) {
        const auto* e = reinterpret_cast<const long*>(data);
        left = e[0];
        right = e[1];
        top = e[2];
        bottom = e[3];
    }
    if (data)
        XFree(data);
    const wxRect r = frame->GetScreenRect();
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    const int x = std::clamp(r.x - static_cast<int>(left), 0, sw - 1);
    const int y = std::clamp(r.y - static_cast<int>(top), 0, sh - 1);
    const int w = std::clamp(r.width + static_cast<int>(left + right), 1, sw - x);
    const int h = std::clamp(r.height + static_cast<int>(top + bottom), 1, sh - y);
    return savedShot(DefaultRootWindow(d), x, y, w, h, name);
}

// A name as part of a file name.
std::string fileName(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

bool isGreen(const wxImage& image, int x, int y)
{
    return image.GetGreen(x, y) > 150 && image.GetRed(x, y) < 100;
}

// The first and last rows of r in image holding darker pixels than a
// choice's light face (its text and arrow), clear of its rounded corners;
// -1 when there are none.
std::pair<int, int> inkRows(const wxImage& image, const wxRect& r)
{
    int top = -1, bottom = -1;
    for (int y = r.y + 1; y < r.GetBottom(); ++y)
        for (int x = r.x + 6; x < r.GetRight() - 5; ++x)
            if (std::max({image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)}) < 170) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

// Whether a tool bar choice is drawn whole in shot (the frame's client
// area): inside its bar, its text and arrow as tall as those of a choice
// alone at its natural size showing the same text. A bar too short for the
// choice draws them higher and cut short while its edges still frame it.
::testing::AssertionResult drawnWhole(const wxImage& shot, wxWindow* frame, Choice* choice)
{
    const auto inFrame = [frame](wxWindow* w) {
        return wxRect(frame->ScreenToClient(w->GetScreenPosition()), w->GetSize());
    };
    const wxRect r = inFrame(choice), bar = inFrame(choice->GetParent());
    const wxString text = choice->GetStringSelection();
    std::ostringstream at;
    at << "choice \"" << text.utf8_string() << "\" at (" << r.x << ", " << r.y << ") " << r.width << "x" << r.height;
    if (!bar.Contains(r))
        return ::testing::AssertionFailure()
               << at.str() << " is not inside its bar (rows " << bar.y << " to " << bar.GetBottom() << ")";
    if (!wxRect(0, 0, shot.GetWidth(), shot.GetHeight()).Contains(r))
        return ::testing::AssertionFailure() << at.str() << " is not inside the shot";
    auto* alone = new wxFrame(nullptr, wxID_ANY, "choice alone");
    auto* reference = new Choice(alone, wxID_ANY);
    if (choice->GetSelection() != wxNOT_FOUND) {
        reference->Append(text);
        reference->SetSelection(0);
    }
    reference->Enable(choice->IsEnabled());
    // The frame's only child fills it.
    alone->SetClientSize(reference->GetBestSize());
    alone->Show();
    const wxImage whole = screenshot(alone, "hosted_editor_choice_alone");
    const wxRect natural = reference->GetRect();
    std::pair<int, int> expected = inkRows(whole, natural);
    alone->Destroy();
    if (expected.first < 0)
        return ::testing::AssertionFailure() << "a choice alone showing \"" << text.utf8_string() << "\" shows nothing";
    // Rows counted from the choice's top edge.
    std::pair<int, int> shown = inkRows(shot, r);
    shown = {shown.first - r.y, shown.second - r.y};
    expected = {expected.first - natural.y, expected.second - natural.y};
    if (shown != expected)
        return ::testing::AssertionFailure() << at.str() << " shows its text and arrow in its rows " << shown.first
                                             << " to " << shown.second << ", a choice alone at its natural size in "
                                             << expected.first << " to " << expected.second;
    return ::testing::AssertionSuccess();
}

// Whether a tool bar control lies whole inside its bar and on the shot.
::testing::AssertionResult insideItsBar(const wxImage& shot, wxWindow* frame, wxWindow* control)
{
    const auto inFrame = [frame](wxWindow* w) {
        return wxRect(frame->ScreenToClient(w->GetScreenPosition()), w->GetSize());
    };
    const wxRect r = inFrame(control), bar = inFrame(control->GetParent());
    if (!control->IsShown() || !bar.Contains(r) || !wxRect(0, 0, shot.GetWidth(), shot.GetHeight()).Contains(r))
        return ::testing::AssertionFailure() << "control at (" << r.x << ", " << r.y << ") " << r.width << "x"
                                             << r.height << " is not shown inside its bar (" << bar.x << ", "
                                             << bar.y << ") " << bar.width << "x" << bar.height;
    return ::testing::AssertionSuccess();
}

// A real click on a frame's program button pops its menu up; the hook
// records the menu's labels (submenus as "Folder/" followed by their own)
// and picks the item of id.
std::vector<std::string> pickFromProgramMenu(PluginEditorFrame* frame, int id, const std::function<void()>& idle)
{
    std::vector<std::string> shown;
    std::function<void(wxMenu*, const std::string&)> list = [&](wxMenu* menu, const std::string& prefix) {
        for (wxMenuItem* item : menu->GetMenuItems()) {
            shown.push_back(prefix + item->GetItemLabel().utf8_string() + (item->GetSubMenu() ? "/" : ""));
            if (item->GetSubMenu())
                list(item->GetSubMenu(), prefix + item->GetItemLabel().utf8_string() + "/");
        }
    };
    bool popped = false;
    setPopupMenuHookForTests([&](wxWindow* owner, wxMenu* menu, const wxPoint&) {
        popped = true;
        list(menu, "");
        wxCommandEvent pick(wxEVT_MENU, id);
        pick.SetEventObject(owner);
        owner->GetEventHandler()->ProcessEvent(pick);
    });
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int x = 0, y = 0;
    Window child = 0;
    GdkWindow* g = gtk_widget_get_window(static_cast<GtkWidget*>(frame->programButton()->GetHandle()));
    XTranslateCoordinates(d, gdk_x11_window_get_xid(g), DefaultRootWindow(d), 20, 10, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    for (int i = 0; i < 40 && !popped; ++i)
        idle();
    setPopupMenuHookForTests(nullptr);
    EXPECT_TRUE(popped) << "the click popped no menu up";
    return shown;
}

// A press and release of the pointer's first button at the middle of a
// window, through the X server.
void realClick(wxWindow* w)
{
    Display* d = display();
    const wxPoint at = w->GetScreenPosition() + wxPoint(w->GetSize().x / 2, w->GetSize().y / 2);
    XTestFakeMotionEvent(d, -1, at.x, at.y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    settle(10);
}

// The title the X server holds for a frame (what a window manager shows).
std::string serverTitle(wxWindow* frame)
{
    char* name = nullptr;
    std::string title;
    if (XFetchName(display(), xWindowOf(frame), &name) && name)
        title = name;
    if (name)
        XFree(name);
    return title;
}

// What the next modal dialog of ours meets (the hook is a plain function).
std::function<void(ModalDialog*)>& nextDialog()
{
    static std::function<void(ModalDialog*)> driver;
    return driver;
}
void driveNextDialog(std::function<void(ModalDialog*)> driver)
{
    nextDialog() = std::move(driver);
    setModalHookForTests([](ModalDialog* d) {
        const std::function<void(ModalDialog*)> driver = std::move(nextDialog());
        nextDialog() = nullptr;
        setModalHookForTests(nullptr);
        if (driver)
            driver(d);
    });
}

// Answers the next text prompt of ours (a rename, a preset's name): seen
// gets the dialog and its field first; then the name is typed and
// confirmed with Return, or without a name the prompt is cancelled.
void answerPrompt(std::optional<std::string> name,
                  std::function<void(ModalDialog*, wxTextCtrl*)> seen = {})
{
    driveNextDialog([name, seen](ModalDialog* d) {
        auto* field = dynamic_cast<wxTextCtrl*>(d->FindWindow(666));
        ASSERT_NE(field, nullptr);
        if (seen)
            seen(d, field);
        if (!name) {
            d->EndModal(dialogCancel);
            return;
        }
        field->ChangeValue(wxString::FromUTF8(*name));
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        enter.SetEventObject(d);
        d->ProcessWindowEvent(enter);
    });
}

class HostedEditor : public ::testing::Test {
protected:
    // In the fixture's context unless given another (an instance).
    std::unique_ptr<ModletVST> make(const char* path, const std::string& name = "Editor Plug",
                                    ModletContext* in = nullptr)
    {
        ModletContext* c = in ? in : &context;
        auto m = std::make_unique<ModletVST>(std::to_string(vst2::fourCC('M', 't', 'E', 'd')), name, "Tests", path);
        m->setUniqueName(name + std::to_string(++count_));
        EXPECT_TRUE(m->init(c, c->getDSPInfo()));
        m->start();
        return m;
    }
    void reset(TestEditorState& s)
    {
        s.width = 240;
        s.height = 120;
        s.params[0] = 0.25f;
        s.calls[0] = 0;
        s.opens = s.closes = s.idles = 0;
        s.editorOpenAtEffClose = false;
        s.requestWidth = 0;
        s.sizeAnswer = -1;
    }
    // GUI idle as the instance gives it, and the toolkit's events.
    void idle(ModletVST& m, int passes = 5)
    {
        for (int i = 0; i < passes; ++i) {
            m.onGuiIdle(16.0);
            settle(2);
        }
    }
    PluginEditorFrame* frameOf(ModletVST& m) { return dynamic_cast<PluginEditorFrame*>(m.editorFrame()); }
    // The toolkit keeps a hidden window of its own from the first native
    // child window on: made once here, before windows are counted.
    void warmUp(ModletVST& m)
    {
        PluginFrame* f = windowPluginFrames().openFrame(&m, PluginFrameKind::vst2, "warm", -1, -1, 10, 10, nullptr);
        ASSERT_NE(f, nullptr);
        f->editorWindow();
        windowPluginFrames().closeFrame(f);
        settle();
    }

    TestContext context{44100, 64};
    LogCapture log;
    int count_ = 0;
};

TEST_F(HostedEditor, TheEditorOpensInsideOurFrameFollowsParametersAndSizeRequests)
{
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    auto m = make(MODLET_TEST_VST2_EDITOR);
    ASSERT_EQ(m->getGUIType(), 1);
    ASSERT_TRUE(m->openGUI(nullptr));
    PluginEditorFrame* frame = frameOf(*m);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(m->isEditorOpen());
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(s.parent, frame->editorWindow());
    EXPECT_TRUE(isInside(s.window, xWindowOf(frame))) << "the editor's window is a child of our frame";
    int w = 0, h = 0;
    frame->editorSize(w, h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 120);
    // The program choice holds the plug-in's programs.
    EXPECT_EQ(frame->programChoice()->GetCount(), 2u);
    EXPECT_EQ(frame->programChoice()->GetString(1), "Hard");

    idle(*m);
    EXPECT_GT(s.idles, 0) << "the GUI idle gives the editor its idle";
    EXPECT_FLOAT_EQ(s.shownValue, 0.25f);
    const wxPoint panel = frame->editorPanel()->GetPosition();
    wxImage shot = serverShot(frame, "hosted_editor_vst2_ours");
    EXPECT_TRUE(isGreen(shot, panel.x + 30, panel.y + 60));
    EXPECT_FALSE(isGreen(shot, panel.x + 150, panel.y + 60));
    EXPECT_TRUE(drawnWhole(shot, frame, frame->programChoice()));
    EXPECT_TRUE(drawnWhole(shot, frame, frame->modeChoice()));

    // Set from our side, shown by the editor.
    Parameter* level = m->getParameter(0);
    ASSERT_NE(level, nullptr);
    m->setParameter(level, 0.75);
    m->parameterChanged(0, level);
    idle(*m);
    EXPECT_FLOAT_EQ(s.shownValue, 0.75f);
    shot = serverShot(frame, "hosted_editor_vst2_ours_set");
    EXPECT_TRUE(isGreen(shot, panel.x + 150, panel.y + 60));

    // The plug-in resizes its editor: our panel follows; a size beyond the
    // screen is cut to it.
    s.requestWidth = 320;
    s.requestHeight = 160;
    idle(*m);
    EXPECT_EQ(s.sizeAnswer, 1);
    frame->editorSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 160);
    s.requestWidth = 30000;
    s.requestHeight = 30000;
    idle(*m);
    int sw = 0, sh = 0;
    windowPluginFrames().screenSize(sw, sh);
    frame->editorSize(w, h);
    EXPECT_LE(w, sw);
    EXPECT_LE(h, sh);
    // A request from another thread waits for the GUI idle.
    s.requestWidth = 0;
    intptr_t answer = 0;
    std::thread audio([&] { answer = m->hostCall(15, 300, 150, nullptr, 0.0f); });
    audio.join();
    EXPECT_EQ(answer, 1);
    int w2 = 0, h2 = 0;
    frame->editorSize(w2, h2);
    EXPECT_EQ(w2, w) << "not resized off the GUI thread";
    idle(*m, 1);
    frame->editorSize(w, h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 150);
    m.reset();
    EXPECT_FALSE(s.editorOpenAtEffClose);
}

// The plug-in's own editor is the user's hand: what a click there sets is
// an edit of the layout the host is told of. Opening the editor is none.
TEST_F(HostedEditor, AClickInThePluginsWindowReachesTheModulesParameterAsAnEditOfTheLayout)
{
    RecordingHost host;
    auto instance = makeInstance(44100, 64, 2, &host);
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    auto m = make(MODLET_TEST_VST2_EDITOR, "Editor Plug", instance.get());
    ASSERT_TRUE(m->openGUI(nullptr));
    instance->clearLayoutModified();
    instance->takeEditForHost();
    idle(*m);
    EXPECT_FALSE(instance->isLayoutModified()) << "the editor opened";
    EXPECT_FALSE(instance->takeEditForHost());
    Display* d = display();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, s.window, DefaultRootWindow(d), 180, 60, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    double v = 0.0;
    for (int i = 0; i < 40 && v < 0.7; ++i) {
        idle(*m, 1);
        m->getParameter(0)->getValue(v);
    }
    EXPECT_NEAR(v, 180.0 / 240.0, 0.01);
    EXPECT_FLOAT_EQ(s.params[0], static_cast<float>(180.0 / 240.0));
    EXPECT_TRUE(instance->isLayoutModified());
    EXPECT_TRUE(instance->takeEditForHost());
    m->closeGUI();
}

TEST_F(HostedEditor, ADragInThePluginsWindowReachesTheLayoutThroughTheParametersLinks)
{
    ParameterPool* previous = hostParameterPool();
    ParameterPool* pool = ParameterPool::getInstance();
    setHostParameterPool(pool);
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    auto m = make(MODLET_TEST_VST2_EDITOR);
    ModletVST* editor = m.get();
    ASSERT_TRUE(root.addModlet(m.release()));
    // A second plug-in in the layout follows the editor's parameter.
    auto* follower = new ModletVST(std::to_string(vst2::fourCC('M', 't', 'T', '1')), "Plain", "Tests",
                                   MODLET_TEST_VST2_PLUGIN);
    follower->setUniqueName("Follower");
    ASSERT_TRUE(follower->init(&context, context.getDSPInfo()));
    ASSERT_TRUE(root.addModlet(follower));
    ASSERT_TRUE(pool->linkParameters(editor->getParameter(0), follower->getParameter(0), nullptr, true));
    ASSERT_TRUE(editor->openGUI(nullptr));
    idle(*editor);
    // Pressed at a sixth of the width, dragged to five sixths, let go.
    Display* d = display();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, s.window, DefaultRootWindow(d), 40, 60, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    for (int step = 1; step <= 4; ++step)
        XTestFakeMotionEvent(d, -1, x + 40 * step, y, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    double v = 0.0, followed = 0.0;
    for (int i = 0; i < 40 && followed < 0.8; ++i) {
        idle(*editor, 1);
        editor->getParameter(0)->getValue(v);
        followed = follower->getParameter(0)->valueToNormalized();
    }
    EXPECT_NEAR(v, 200.0 / 240.0, 0.01);
    EXPECT_NEAR(followed, 200.0 / 240.0, 0.01) << "the linked parameter in the layout follows";
    serverShot(frameOf(*editor), "hosted_editor_vst2_ours_dragged");
    pool->unlinkParameters(editor->getParameter(0), follower->getParameter(0));
    setHostParameterPool(previous);
}

// Our editor plug-in asks for idle from inside every editor idle it gets,
// as some editors do; the request goes on to the host of the instance.
TEST_F(HostedEditor, APluginsIdleRequestReachesOurOwnHostOncePerRequestAndOnlyFromTheGuiThread)
{
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    RecordingHost host;
    auto instance = makeInstance(44100, 64, 2, &host);
    auto m = std::make_unique<ModletVST>(std::to_string(vst2::fourCC('M', 't', 'E', 'd')), "Editor Plug", "Tests",
                                         MODLET_TEST_VST2_EDITOR);
    m->setUniqueName("Idle Editor");
    ASSERT_TRUE(m->init(instance.get(), instance->getDSPInfo()));
    m->start();
    ASSERT_TRUE(m->openGUI(nullptr));
    settle();

    // The instance's GUI idle (at its own pace) gives the editor its idle,
    // and each request the editor makes there reaches the host once.
    int requests = host.idleRequests, idles = s.idles;
    for (int i = 0; i < 300 && s.idles - idles < 3; ++i) {
        instance->onGuiIdle(16.0);
        settle(2);
    }
    ASSERT_GE(s.idles - idles, 3);
    EXPECT_EQ(host.idleRequests - requests, s.idles - idles);

    // A request of the plug-in's own (a timer of its, on the GUI thread),
    // and a host that answers with idle at once: the editor asks again
    // inside that idle, and that request goes no further.
    int answers = 0;
    host.answerIdle = [&] {
        ++answers;
        m->onGuiIdle(0.0);
    };
    requests = host.idleRequests;
    idles = s.idles;
    EXPECT_EQ(vst2host::hostCallback(m->getEffect(), vst2::HostOpcode::idle, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(host.idleRequests - requests, 1);
    EXPECT_EQ(answers, 1);
    EXPECT_GE(s.idles - idles, 1) << "the host's answer gave the editor its idle";
    host.answerIdle = nullptr;

    // Asked from another thread: answered, and neither the GUI idle nor our
    // host is called there.
    requests = host.idleRequests;
    idles = s.idles;
    intptr_t answer = 0;
    std::thread other([&] { answer = vst2host::hostCallback(m->getEffect(), vst2::HostOpcode::idle, 0, 0, nullptr, 0.0f); });
    other.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(host.idleRequests, requests);
    EXPECT_EQ(s.idles, idles);
    m->closeGUI();
    m.reset();
    settle();
}

TEST_F(HostedEditor, KeysReachTheEditorAsTheirCharacterVirtualKeyAndOneModifier)
{
    struct Case {
        int key, flags;
        int character, virtualKey, modifier;
    };
    const Case cases[] = {{'A', wxMOD_SHIFT, 'a', 0, 1},
                          {WXK_LEFT, wxMOD_CONTROL | wxMOD_SHIFT, 28, 11, 8},
                          {WXK_F13, 0, 0, 0, 0},
                          {WXK_RETURN, wxMOD_ALT, 3, 4, 2},
                          {WXK_NUMPAD3, 0, 0, 27, 0},
                          {WXK_F12, 0, 0, 51, 0}};
    for (const Case& c : cases) {
        const PluginEditorFrame::EditorKey k = PluginEditorFrame::editorKey(c.key, c.flags);
        EXPECT_EQ(k.character, c.character) << c.key;
        EXPECT_EQ(k.virtualKey, c.virtualKey) << c.key;
        EXPECT_EQ(k.modifier, c.modifier) << c.key;
    }
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    auto m = make(MODLET_TEST_VST2_EDITOR);
    ASSERT_TRUE(m->openGUI(nullptr));
    m->frameKey(true, 'a', 0, 1);
    EXPECT_EQ(s.lastKeyIndex, 'a');
    EXPECT_EQ(s.lastKeyValue, 0);
    EXPECT_FLOAT_EQ(s.lastKeyOpt, 1.0f);
    // Save writes the kind the filter names, whatever the typed extension.
    EXPECT_EQ(PluginEditorFrame::savePath("/x/preset.txt", 0), "/x/preset.fxb");
    EXPECT_EQ(PluginEditorFrame::savePath("/x/preset", 1), "/x/preset.fxp");
    EXPECT_EQ(PluginEditorFrame::savePath("/x/preset.fxb", 1), "/x/preset.fxp");
}

TEST_F(HostedEditor, OpeningAndClosingTenTimesLeavesNoWindowBehind)
{
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    auto m = make(MODLET_TEST_VST2_EDITOR);
    warmUp(*m);
    const unsigned before = topLevelCount();
    const size_t frames = wxTopLevelWindows.size();
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(m->openGUI(nullptr)) << k;
        idle(*m, 1);
        ASSERT_TRUE(isInside(s.window, xWindowOf(frameOf(*m))));
        m->closeGUI();
    }
    settle();
    EXPECT_EQ(s.opens, 10);
    EXPECT_EQ(s.closes, 10);
    EXPECT_EQ(topLevelCount(), before);
    EXPECT_EQ(wxTopLevelWindows.size(), frames);
    EXPECT_EQ(m->editorFrame(), nullptr);
}

// A copy's frame, stored where its original's stands while that is shown,
// opens in a place of its own; alone, it opens where it was stored.
TEST_F(HostedEditor, AFrameStoredWhereAShownOneStandsOpensInAPlaceOfItsOwn)
{
    reset(editorState(MODLET_TEST_VST2_EDITOR));
    auto original = make(MODLET_TEST_VST2_EDITOR), copy = make(MODLET_TEST_VST2_EDITOR);
    const wxPoint stored(130, 150);
    for (ModletVST* m : {original.get(), copy.get()})
        m->setWindowGeometry({float(stored.x), float(stored.y), 0.0f, 0.0f});
    ASSERT_TRUE(original->openGUI(nullptr));
    idle(*original, 2);
    ASSERT_NE(frameOf(*original), nullptr);
    EXPECT_EQ(frameOf(*original)->GetPosition(), stored);
    ASSERT_TRUE(copy->openGUI(nullptr));
    idle(*copy, 2);
    ASSERT_NE(frameOf(*copy), nullptr);
    const wxPoint at = frameOf(*copy)->GetPosition();
    EXPECT_TRUE(std::abs(at.x - stored.x) >= 30 || std::abs(at.y - stored.y) >= 30)
        << "the copy's frame at " << at.x << "," << at.y << " over the original's";
    original->closeGUI();
    copy->closeGUI();
    settle();
    copy->setWindowGeometry({float(stored.x), float(stored.y), 0.0f, 0.0f});
    ASSERT_TRUE(copy->openGUI(nullptr));
    idle(*copy, 2);
    EXPECT_EQ(frameOf(*copy)->GetPosition(), stored) << "alone, where it was stored";
    copy->closeGUI();
}

// How a hosted module ends with its editor open or closed: on its own, as
// the user's delete takes it out of its layout, or with the whole layout
// (the root group deleted under the parameter pool's lock, as the document
// does).
enum class Ending { deleted, removedFromLayout, layoutClosed };

// Puts m into a layout of its own when the ending needs one, and ends it.
template <class M>
void endModule(std::unique_ptr<M>& m, Ending ending, TestContext& context)
{
    if (ending == Ending::deleted) {
        m.reset();
        return;
    }
    auto* root = new ModletGroup;
    root->init(&context, context.getDSPInfo());
    const std::string name = m->getUniqueName();
    ASSERT_TRUE(root->addModlet(m.release()));
    if (ending == Ending::removedFromLayout) {
        delete root->removeModlet(name, true, false);
        delete root;
        return;
    }
    ParameterPool* pool = ParameterPool::getInstance();
    MutexLock lock(pool->mutex());
    delete root;
}

const char* endingName(Ending e)
{
    return e == Ending::deleted ? "deleted" : e == Ending::removedFromLayout ? "removed from its layout"
                                                                             : "its layout closed";
}

TEST_F(HostedEditor, TheEditorIsReleasedBeforeThePluginWhicheverWayItGoes)
{
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    struct Way {
        const char* name;
        void (*before)(ModletVST& m);
    };
    const Way ways[] = {
        // The module goes with its editor open.
        {"open", [](ModletVST&) {}},
        // The close box only hides the frame and turns Open UI off; the
        // module's end closes the editor first.
        {"close box",
         [](ModletVST& m) {
             dynamic_cast<PluginEditorFrame*>(m.editorFrame())->Close();
             settle(2);
             EXPECT_FALSE(m.editorFrame()->isShown());
             bool open = true;
             m.getParameter(ModletParameterId::openUI)->getValue(open);
             EXPECT_FALSE(open);
         }},
        // The window is closed, then the module goes.
        {"closed", [](ModletVST& m) { m.closeGUI(); }},
    };
    for (const Ending ending : {Ending::deleted, Ending::removedFromLayout, Ending::layoutClosed})
        for (const Way& way : ways) {
            const std::string name = std::string(way.name) + ", then " + endingName(ending);
            reset(s);
            auto m = make(MODLET_TEST_VST2_EDITOR);
            ASSERT_TRUE(m->openGUI(nullptr)) << name;
            idle(*m, 1);
            way.before(*m);
            endModule(m, ending, context);
            settle(2);
            EXPECT_STREQ(s.calls, "open;idle;close;effClose;") << name;
            EXPECT_FALSE(s.editorOpenAtEffClose) << name;
        }
}

TEST_F(HostedEditor, AnEditorThatThrowsOrOpensNoWindowIsReportedAndTheAudioGoesOn)
{
    struct Case {
        const char* name;
        const char* build;
        int32_t width;  // what the editor's rectangle says
        int closes;     // every editor that was asked to open is closed again
        const char* reason;
    };
    const Case cases[] = {
        {"throws in its open", MODLET_TEST_VST2_EDITOR_THROW, 240, 1, "it failed while opening"},
        {"opens no window", MODLET_TEST_VST2_EDITOR_NO_WINDOW, 240, 1, "it opened no window"},
        {"asks for an absurd size", MODLET_TEST_VST2_EDITOR, 6000, 1, "unusable size (6000x120)"},
    };
    for (const Case& c : cases) {
        TestEditorState& s = editorState(c.build);
        reset(s);
        s.width = c.width;
        auto m = make(c.build, "Broken");
        warmUp(*m);
        const unsigned before = topLevelCount();
        EXPECT_FALSE(m->openGUI(nullptr)) << c.name;
        EXPECT_EQ(m->editorFrame(), nullptr);
        EXPECT_FALSE(m->isEditorOpen());
        EXPECT_TRUE(log.contains("cannot show its editor")) << c.name;
        EXPECT_TRUE(log.contains(c.reason)) << c.name;
        bool open = true;
        m->getParameter(ModletParameterId::openUI)->getValue(open);
        EXPECT_FALSE(open) << c.name;
        settle();
        EXPECT_EQ(topLevelCount(), before) << c.name << ": no frame is left behind";
        EXPECT_EQ(s.closes, c.closes) << c.name;
        for (int b = 0; b < 3; ++b) {
            const float* out = context.pullSample(m.get(), 0);
            EXPECT_FLOAT_EQ(out[5], 0.5f) << c.name;
            context.advance();
        }
        m.reset();
        EXPECT_FALSE(s.editorOpenAtEffClose) << c.name;
    }
}

}  // namespace

namespace {

// One plug-in with an editor from each Debian package the setup installs.
struct DebianEditor {
    const char* package;
    const char* path;
};
const DebianEditor debianEditors[] = {
    {"dpf-plugins-vst", "/usr/lib/vst/3BandEQ-vst.so"},
    {"zam-plugins", "/usr/lib/vst/ZamComp-vst.so"},
    {"lsp-plugins-vst", "/usr/lib/vst/lsp-plugins/compressor-stereo.so"},
    {"dragonfly-reverb-vst", "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"},
};

class DebianVST2Editor : public HostedEditor, public ::testing::WithParamInterface<DebianEditor> {
protected:
    // The package's plug-in, started; the test is skipped where it is not
    // installed or shows no editor of its own.
    void SetUp() override
    {
        const DebianEditor& e = GetParam();
        if (!fs::exists(e.path))
            GTEST_SKIP() << e.path << " is not installed (" << e.package << ")";
        m = std::make_unique<ModletVST>("1", e.package, "Debian", e.path);
        m->setUniqueName(std::string(e.package) + "1");
        ASSERT_TRUE(m->init(&context, context.getDSPInfo()));
        m->start();
        if (m->getGUIType() != 1)
            GTEST_SKIP() << e.path << " reports no editor";
    }
    void TearDown() override { m.reset(); }

    [[maybe_unused]] const ForeignAllocations foreign{};
    std::unique_ptr<ModletVST> m;
};

TEST_P(DebianVST2Editor, OpensInsideOurFrameAndClosesAgain)
{
    const DebianEditor& e = GetParam();
    // Ten rounds: after the first (the toolkit keeps a hidden window of its
    // own from then on) no window may stay behind.
    unsigned before = 0;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(m->openGUI(nullptr)) << e.path;
        PluginEditorFrame* frame = frameOf(*m);
        ASSERT_NE(frame, nullptr);
        idle(*m, round == 0 ? 10 : 3);
        EXPECT_TRUE(frame->editorHasChild());
        int w = 0, h = 0;
        frame->editorSize(w, h);
        EXPECT_GT(w, 10);
        EXPECT_GT(h, 10);
        if (round == 0) {
            const wxImage shot = serverShot(frame, std::string("hosted_editor_vst2_") + e.package);
            EXPECT_TRUE(drawnWhole(shot, frame, frame->programChoice()));
            EXPECT_TRUE(drawnWhole(shot, frame, frame->modeChoice()));
        }
        m->closeGUI();
        EXPECT_EQ(m->editorFrame(), nullptr);
        settle();
        if (round == 0)
            before = topLevelCount();
        EXPECT_EQ(topLevelCount(), before) << round;
    }
    // The audio runs after the editor went.
    context.pullSample(m.get(), 0);
}

// Opened from the editor, the frame stays above the editor's window (its
// transient parent, as every module window's), and sits tight around the
// plug-in's view: as wide as the view, the tool rows in as many lines as
// that width needs with every control whole inside, and nothing below.
TEST_P(DebianVST2Editor, StaysAboveTheEditorAndFitsTheViewWithNoEmptyStrip)
{
    const DebianEditor& e = GetParam();
    auto* editor = new wxFrame(nullptr, wxID_ANY, "editor", wxPoint(10, 60), wxSize(300, 200));
    editor->Show();
    settle();
    ASSERT_TRUE(m->openGUI(editor)) << e.path;
    PluginEditorFrame* frame = frameOf(*m);
    ASSERT_NE(frame, nullptr);
    idle(*m, 10);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(frame->GetHandle())), GTK_WINDOW(editor->GetHandle()));
    Window parent = 0;
    EXPECT_TRUE(XGetTransientForHint(display(), xWindowOf(frame), &parent));
    EXPECT_EQ(parent, xWindowOf(editor));

    int w = 0, h = 0;
    frame->editorSize(w, h);
    const wxSize client = frame->GetClientSize();
    const wxRect view = frame->editorPanel()->GetRect();
    EXPECT_EQ(client.x, w) << "a strip beside the view";
    EXPECT_EQ(view.x, 0);
    EXPECT_EQ(view.GetBottom() + 1, client.y) << "a strip below the view";
    for (int row : {PluginEditorFrame::firstRowId, PluginEditorFrame::secondRowId}) {
        wxWindow* bar = frame->FindWindow(row);
        ASSERT_NE(bar, nullptr);
        const wxRect barRect = bar->GetRect();
        EXPECT_LE(barRect.GetBottom(), view.y) << "the rows reach into the view";
        for (wxWindow* control : bar->GetChildren()) {
            if (!control->IsShown())
                continue;
            const wxRect r(bar->GetPosition() + control->GetPosition(), control->GetSize());
            EXPECT_TRUE(wxRect(wxPoint(0, 0), client).Contains(r))
                << control->GetName() << " at " << r.x << "," << r.y << " " << r.width << "x" << r.height
                << " outside the " << client.x << "x" << client.y << " frame";
            EXPECT_TRUE(wxRect(wxPoint(0, 0), barRect.GetSize()).Contains(wxRect(control->GetPosition(), control->GetSize())))
                << control->GetName() << " cut by its row";
        }
    }
    serverShot(frame, std::string("hosted_editor_vst2_fitted_") + e.package);
    m->closeGUI();
    editor->Destroy();
    settle();
}

// The frame is no module window, yet lives and dies with the editor as
// one: shown, it is listed among the editor's shown windows and saved
// shown; the editor's close closes it (no window left behind), and opened
// again it comes back where it was.
TEST_P(DebianVST2Editor, ClosesWithTheEditorAndIsSavedShownWhileShown)
{
    const DebianEditor& e = GetParam();
    auto gui = [&](Modlet& module) {
        std::ostringstream out;
        XMLSerializer().writeModule(out, &module, 0);
        const std::string text = out.str();
        const size_t at = text.find("<Gui ");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('>', at) - at);
    };
    ModletGroup root;
    ASSERT_TRUE(root.addModlet(m.get()));
    auto* editor = new wxFrame(nullptr, wxID_ANY, "editor", wxPoint(10, 60), wxSize(300, 200));
    editor->Show();
    settle();
    const unsigned before = topLevelCount();
    ASSERT_TRUE(m->openGUI(editor)) << e.path;
    ASSERT_NE(frameOf(*m), nullptr);
    idle(*m, 10);
    // The program's rename and the module's are told apart.
    EXPECT_NE(frameOf(*m)->FindWindow(PluginEditorFrame::renameProgramId)->GetLabel(),
              frameOf(*m)->FindWindow(PluginEditorFrame::renameModuleId)->GetLabel());
    frameOf(*m)->Move(420, 180);
    settle();
    int x = 0, y = 0, w = 0, h = 0;
    frameOf(*m)->frameRect(x, y, w, h);
    EXPECT_NE(gui(*m).find("hidden=\"false\""), std::string::npos) << gui(*m);
    std::vector<Modlet*> shown;
    root.collectOpenGUIs(shown);
    EXPECT_EQ(shown, std::vector<Modlet*>{m.get()}) << "the shown frame is not listed to open again";

    static_cast<PluginFrameHost&>(*m).frameEditorClosing();
    EXPECT_EQ(m->editorFrame(), nullptr) << "the frame outlived the editor";
    EXPECT_FALSE(m->isEditorOpen());
    editor->Destroy();
    settle();
    EXPECT_LE(topLevelCount(), before);
    EXPECT_NE(gui(*m).find("hidden=\"true\""), std::string::npos) << gui(*m);

    // With the next editor it opens where it was.
    editor = new wxFrame(nullptr, wxID_ANY, "editor", wxPoint(10, 60), wxSize(300, 200));
    editor->Show();
    settle();
    ASSERT_TRUE(m->openGUI(editor));
    ASSERT_NE(frameOf(*m), nullptr);
    idle(*m, 5);
    int x2 = 0, y2 = 0;
    frameOf(*m)->frameRect(x2, y2, w, h);
    EXPECT_EQ(wxPoint(x2, y2), wxPoint(x, y));
    m->closeGUI();
    editor->Destroy();
    root.removeModlet(m->uniqueName(), false, false);
    settle();
}

INSTANTIATE_TEST_SUITE_P(Packages, DebianVST2Editor, ::testing::ValuesIn(debianEditors),
                         [](const ::testing::TestParamInfo<DebianEditor>& i) {
                             std::string name = i.param.package;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace

namespace {

// The VST 3 view of zam's bundles (Debian's only VST 3 plug-ins with one).
class HostedVST3Editor : public HostedEditor {
protected:
    std::unique_ptr<ModletVST3> load(const std::string& bundle, ModletContext* in = nullptr)
    {
        ModletContext* c = in ? in : &context;
        VST3ProbeReport report;
        probeVST3Bundle(bundle, report);
        if (report.classes.empty())
            return nullptr;
        const VST3CacheEntry& e = report.classes.front();
        auto m = std::make_unique<ModletVST3>(e.classId, e.name, e.vendor, e.bundlePath);
        m->setUniqueName(e.name + std::to_string(++count_));
        m->setContext(c);
        if (!m->init(c, c->getDSPInfo()))
            return nullptr;
        return m;
    }
    PluginEditorFrame* frameOf3(ModletVST3& m) { return dynamic_cast<PluginEditorFrame*>(m.editorFrame()); }
    // Our own bundle with its view open in a frame, after a few idles.
    std::unique_ptr<ModletVST3> openOurView(PluginEditorFrame*& frame);
    void idle3(ModletVST3& m, int passes)
    {
        for (int i = 0; i < passes; ++i) {
            m.onGuiIdle(16.0);
            settle(2);
        }
    }
};

TEST_F(HostedVST3Editor, TheViewIsAttachedInsideOurFrameRunsOnOurLoopAndGoesBeforeThePlugin)
{
    [[maybe_unused]] const ForeignAllocations foreign{};
    const std::string bundle = "/usr/lib/vst3/ZamComp.vst3";
    if (!fs::exists(bundle))
        GTEST_SKIP() << bundle << " is not installed (zam-plugins)";
    auto m = load(bundle);
    ASSERT_NE(m, nullptr);
    settle();
    unsigned before = 0;
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(m->openGUI(nullptr)) << round;
        auto* frame = dynamic_cast<PluginEditorFrame*>(m->editorFrame());
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(m->plugView(), nullptr);
        // Opening again shows the same frame and makes no second view.
        vst3::IPlugView* view = m->plugView();
        ASSERT_TRUE(m->openGUI(nullptr));
        EXPECT_EQ(m->plugView(), view);
        idle3(*m, 10);
        EXPECT_TRUE(frame->editorHasChild()) << "the view's window is inside our panel";
        EXPECT_GT(m->runLoop().handlerCount() + m->runLoop().timerCount(), 0u)
            << "the view found our run loop on its frame";
        int w = 0, h = 0;
        frame->editorSize(w, h);
        EXPECT_GT(w, 10);
        EXPECT_GT(h, 10);
        if (round == 0) {
            serverShot(frame, "hosted_editor_vst3_zam-plugins");
            // A resize request from the view reaches our panel; one from
            // another view is ignored.
            vst3::ViewRect bigger{0, 0, w + 20, h + 10};
            EXPECT_EQ(m->resizeView(view, &bigger), vst3::kResultOk);
            int w2 = 0, h2 = 0;
            frame->editorSize(w2, h2);
            EXPECT_EQ(w2, w + 20);
            EXPECT_EQ(h2, h + 10);
            vst3::ViewRect other{0, 0, 50, 50};
            EXPECT_EQ(m->resizeView(reinterpret_cast<vst3::IPlugView*>(&other), &other), vst3::kResultOk);
            frame->editorSize(w2, h2);
            EXPECT_EQ(w2, w + 20);
        }
        if (round < rounds - 1) {
            m->closeGUI();
            EXPECT_EQ(m->plugView(), nullptr);
            EXPECT_EQ(m->editorFrame(), nullptr);
            EXPECT_EQ(m->runLoop().handlerCount() + m->runLoop().timerCount(), 0u);
            settle();
            // The toolkit keeps a hidden window of its own from the first
            // open on; nothing else may stay.
            if (round == 0)
                before = topLevelCount();
            EXPECT_EQ(topLevelCount(), before) << round;
        }
    }
    // The module goes with its view open: the view is removed first.
    m.reset();
    settle();
    EXPECT_EQ(topLevelCount(), before);
}

// Our own VST 3 bundle's view (tests/hosting/vst3/TestPlugin.cpp): an X
// window of its own connection, a green bar as wide as "Gain", resizable
// within 100..400 x 50..300, its connection and a timer on our run loop.
TestPluginProbe& vst3Probe()
{
    void* lib = dlopen(MODLET_TEST_VST3_BUNDLE "/Contents/x86_64-linux/Probe.so", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return *reinterpret_cast<TestPluginProbe* (*)()>(dlsym(lib, "testPluginProbe"))();
}

void vst3ViewRequest(int width, int height)
{
    void* lib = dlopen(MODLET_TEST_VST3_BUNDLE "/Contents/x86_64-linux/Probe.so", RTLD_NOW | RTLD_LOCAL);
    reinterpret_cast<void (*)(int, int)>(dlsym(lib, "testPluginViewRequest"))(width, height);
}

void resetProbeView(TestPluginProbe& p, int mode)
{
    p.viewMode = mode;
    p.calls[0] = 0;
    p.viewTimers = 0;
    p.viewShownGain = -1.0;
}

std::unique_ptr<ModletVST3> HostedVST3Editor::openOurView(PluginEditorFrame*& frame)
{
    frame = nullptr;
    resetProbeView(vst3Probe(), 1);
    auto m = load(MODLET_TEST_VST3_BUNDLE);
    EXPECT_NE(m, nullptr);
    if (!m || !m->openGUI(nullptr))
        return m;
    frame = frameOf3(*m);
    EXPECT_NE(frame, nullptr);
    if (frame)
        idle3(*m, 3);
    return m;
}

TEST_F(HostedVST3Editor, OurViewFollowsParametersTakesClicksAndResizesBothWaysWithinItsLimits)
{
    TestPluginProbe& probe = vst3Probe();
    resetProbeView(probe, 1);
    auto m = load(MODLET_TEST_VST3_BUNDLE);
    ASSERT_NE(m, nullptr);
    m->start();
    Parameter* gain = m->getParameter(0);
    ASSERT_NE(gain, nullptr);
    ASSERT_TRUE(gain->getName().ends_with("Gain")) << gain->getName();
    ASSERT_TRUE(m->openGUI(nullptr));
    auto* frame = dynamic_cast<PluginEditorFrame*>(m->editorFrame());
    ASSERT_NE(frame, nullptr);
    idle3(*m, 5);
    EXPECT_EQ(probe.viewParent, frame->editorWindow());
    EXPECT_TRUE(isInside(probe.viewWindow, xWindowOf(frame))) << "the view's window is a child of our frame";
    EXPECT_GT(probe.viewTimers, 0) << "the GUI idle runs the view's timer";
    int w = 0, h = 0;
    frame->editorSize(w, h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 120);
    EXPECT_DOUBLE_EQ(probe.viewShownGain, 0.5);
    const wxPoint panel = frame->editorPanel()->GetPosition();
    wxImage shot = serverShot(frame, "hosted_editor_vst3_ours");
    EXPECT_TRUE(isGreen(shot, panel.x + 100, panel.y + 60));
    EXPECT_FALSE(isGreen(shot, panel.x + 160, panel.y + 60));
    EXPECT_TRUE(drawnWhole(shot, frame, frame->modeChoice()));

    // Set from our side, shown by the view.
    m->setParameter(gain, 0.75);
    m->parameterChanged(0, gain);
    for (int i = 0; i < 20 && probe.viewShownGain != 0.75; ++i)
        idle3(*m, 1);
    EXPECT_DOUBLE_EQ(probe.viewShownGain, 0.75);
    shot = serverShot(frame, "hosted_editor_vst3_ours_set");
    EXPECT_TRUE(isGreen(shot, panel.x + 160, panel.y + 60));

    // A real click in the view at a quarter of its width reaches the
    // module's parameter.
    Display* d = display();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, probe.viewWindow, DefaultRootWindow(d), 60, 60, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    double v = 1.0;
    for (int i = 0; i < 40 && v > 0.3; ++i) {
        idle3(*m, 1);
        gain->getValue(v);
    }
    EXPECT_NEAR(v, 0.25, 1e-6);
    EXPECT_DOUBLE_EQ(probe.viewShownGain, 0.25);

    // The view asks for a size: our panel follows, bounded to the screen;
    // a size no screen has is refused.
    vst3ViewRequest(300, 150);
    frame->editorSize(w, h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 150);
    EXPECT_EQ(probe.viewWidth, 300);
    vst3ViewRequest(30000, 30000);
    frame->editorSize(w, h);
    EXPECT_EQ(w, 300);
    // Asked from another of the plug-in's threads: refused.
    std::thread other([] { vst3ViewRequest(320, 160); });
    other.join();
    frame->editorSize(w, h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(probe.viewWidth, 300);
    int sw = 0, sh = 0;
    windowPluginFrames().screenSize(sw, sh);
    vst3ViewRequest(sw + 100, 200);
    frame->editorSize(w, h);
    EXPECT_EQ(w, sw);
    EXPECT_EQ(probe.viewWidth, sw);
    vst3ViewRequest(300, 150);

    // The user resizes our frame: the view is offered the room below the
    // tool bar (whose rows flow anew at the new width) and keeps within its
    // limits of 400 x 300.
    struct Drag {
        int width, height;  // about the panel room the user makes
    };
    const Drag drags[] = {{350, 200}, {700, 600}};
    for (const Drag& g : drags) {
        frame->editorSize(w, h);
        const int toolbar = frame->GetClientSize().GetHeight() - h;
        frame->SetClientSize(g.width, g.height + toolbar);
        for (int i = 0; i < 5; ++i)
            idle3(*m, 1);
        const int room = frame->GetClientSize().GetHeight() -
                         (frame->FindWindow(PluginEditorFrame::secondRowId)->GetRect().GetBottom() + 1);
        const int takenWidth = std::min(g.width, 400), takenHeight = std::min(room, 300);
        frame->editorSize(w, h);
        EXPECT_EQ(w, takenWidth) << g.width;
        EXPECT_EQ(h, takenHeight) << g.height;
        EXPECT_EQ(probe.viewWidth, takenWidth) << g.width;
        EXPECT_EQ(probe.viewHeight, takenHeight) << g.height;
    }
    serverShot(frame, "hosted_editor_vst3_ours_resized");
    m->closeGUI();
    EXPECT_STREQ(probe.calls, "attached;removed;deleted;");

    // Ten more rounds leave no view, no run-loop entry and no window.
    settle();
    const unsigned before = topLevelCount();
    const size_t frames = wxTopLevelWindows.size();
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(m->openGUI(nullptr)) << k;
        idle3(*m, 1);
        ASSERT_TRUE(isInside(probe.viewWindow, xWindowOf(frameOf3(*m)))) << k;
        m->closeGUI();
        EXPECT_EQ(probe.viewsAlive, 0) << k;
        EXPECT_EQ(m->runLoop().handlerCount() + m->runLoop().timerCount(), 0u) << k;
    }
    settle();
    EXPECT_EQ(topLevelCount(), before);
    EXPECT_EQ(wxTopLevelWindows.size(), frames);
    m.reset();
    probe.viewMode = 0;
}

TEST_F(HostedVST3Editor, TheViewIsRemovedAndReleasedBeforeTheComponentWhicheverWayItGoes)
{
    TestPluginProbe& probe = vst3Probe();
    struct Way {
        const char* name;
        void (*before)(ModletVST3& m);
    };
    const Way ways[] = {
        {"open", [](ModletVST3&) {}},
        {"close box",
         [](ModletVST3& m) {
             dynamic_cast<PluginEditorFrame*>(m.editorFrame())->Close();
             settle(2);
             EXPECT_FALSE(m.editorFrame()->isShown());
             EXPECT_NE(m.plugView(), nullptr) << "hidden, not closed";
         }},
        {"closed", [](ModletVST3& m) { m.closeGUI(); }},
    };
    unsigned before = 0;
    bool counted = false;
    for (const Ending ending : {Ending::deleted, Ending::removedFromLayout, Ending::layoutClosed})
        for (const Way& way : ways) {
            const std::string name = std::string(way.name) + ", then " + endingName(ending);
            resetProbeView(probe, 1);
            auto m = load(MODLET_TEST_VST3_BUNDLE);
            ASSERT_NE(m, nullptr) << name;
            ASSERT_TRUE(m->openGUI(nullptr)) << name;
            idle3(*m, 1);
            way.before(*m);
            endModule(m, ending, context);
            settle(2);
            EXPECT_STREQ(probe.calls, "attached;removed;deleted;terminate;") << name;
            EXPECT_EQ(probe.viewsAlive, 0) << name;
            if (!counted) {
                before = topLevelCount();
                counted = true;
            }
            EXPECT_EQ(topLevelCount(), before) << name;
        }

    // Views that fail to open: reported, nothing is left, Open UI is off
    // and the module renders on. A view never attached is not removed.
    struct Failing {
        int mode;
        const char* reason;
        const char* calls;
    };
    const Failing failing[] = {
        {2, "attaching its view failed", "attached;deleted;"},
        {3, "attaching its view failed", "attached;deleted;"},
        {4, "its view opened no window", "attached;removed;deleted;"},
        {5, "its view asks for an unusable size (6000x120)", "attached;removed;deleted;"},
    };
    for (const Failing& f : failing) {
        resetProbeView(probe, f.mode);
        auto m = load(MODLET_TEST_VST3_BUNDLE);
        ASSERT_NE(m, nullptr);
        m->start();
        EXPECT_FALSE(m->openGUI(nullptr)) << f.mode;
        EXPECT_TRUE(log.contains(std::string("cannot show its editor: ") + f.reason)) << f.mode;
        EXPECT_EQ(m->editorFrame(), nullptr);
        EXPECT_EQ(m->plugView(), nullptr);
        EXPECT_EQ(m->runLoop().handlerCount() + m->runLoop().timerCount(), 0u) << f.mode;
        bool open = true;
        m->getParameter(ModletParameterId::openUI)->getValue(open);
        EXPECT_FALSE(open) << f.mode;
        EXPECT_EQ(probe.viewsAlive, 0) << f.mode;
        EXPECT_STREQ(probe.calls, f.calls) << f.mode;
        settle();
        EXPECT_EQ(topLevelCount(), before) << f.mode;
        const int processed = probe.processCalls;
        for (int b = 0; b < 3; ++b) {
            context.pullSample(m.get(), 0);
            context.advance();
        }
        EXPECT_GT(probe.processCalls, processed) << f.mode << ": the audio goes on";
        m.reset();
    }
    probe.viewMode = 0;
}

}  // namespace

namespace {

// The plug-in of the module tests (TestPlugin.cpp): no editor, three
// parameters of which "reserved" is hidden, two programs.
struct PlainPluginState {
    int32_t declaredParams;
    int32_t latency;
    bool throwInProcess;
    bool throwOnTailSize;
    float params[8];
    int32_t program;
};

TEST_F(HostedEditor, APluginWithoutEditorGetsTheGenericFrameWithARowPerParameter)
{
    void* lib = dlopen(MODLET_TEST_VST2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto* plain = static_cast<PlainPluginState*>(dlsym(lib, "testPluginState"));
    plain->params[0] = 0.5f;
    plain->program = 0;
    auto m = std::make_unique<ModletVST>(std::to_string(vst2::fourCC('M', 't', 'T', '1')), "Plain", "Tests",
                                         MODLET_TEST_VST2_PLUGIN);
    m->setUniqueName("Plain1");
    ASSERT_TRUE(m->init(&context, context.getDSPInfo()));
    m->start();
    ASSERT_EQ(m->getGUIType(), 0);
    ASSERT_TRUE(m->openGUI(nullptr));
    auto* frame = dynamic_cast<PluginEditorFrame*>(m->editorFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(m->isEditorOpen()) << "no plug-in editor is opened";
    // Rows for the parameters with a control, ids in steps of three.
    std::vector<int> shown;
    for (const PluginEditorFrame::Row& row : frame->rows())
        shown.push_back(row.parameterId);
    // "reserved" (1) is hidden.
    EXPECT_EQ(shown, (std::vector<int>{0, 2}));
    for (size_t k = 0; k < frame->rows().size(); ++k) {
        EXPECT_EQ(frame->rows()[k].slider->GetId(), 11000 + 3 * static_cast<int>(k));
        EXPECT_EQ(frame->rows()[k].value->GetId(), 11001 + 3 * static_cast<int>(k));
        EXPECT_EQ(frame->rows()[k].display->GetId(), 11002 + 3 * static_cast<int>(k));
        EXPECT_GE(frame->rows()[k].parameterId, 0);
    }
    EXPECT_EQ(frame->rows()[0].slider->GetValue(), 127);
    EXPECT_EQ(frame->programChoice()->GetCount(), 2u);
    EXPECT_EQ(frame->getParameter(11000), m->getParameter(0));
    EXPECT_EQ(frame->getParameter(11001), nullptr);

    // A slider at 128 is 128/255, for the module and the plug-in.
    frame->sliderMoved(0, 128);
    double v = 0.0;
    m->getParameter(0)->getValue(v);
    EXPECT_NEAR(v, 128.0 / 255.0, 1e-6);
    EXPECT_NEAR(plain->params[0], 128.0 / 255.0, 1e-6);
    EXPECT_EQ(frame->statusText(), "Gain: half (dB)");
    // A typed value: the user maximum is taken, one above is not.
    const double top = m->getParameter(0)->getUserMax();
    frame->rows()[0].value->ChangeValue(wxString::Format("%g", top));
    frame->valueEntered(0);
    m->getParameter(0)->getValue(v);
    EXPECT_DOUBLE_EQ(v, top);
    frame->rows()[0].value->ChangeValue(wxString::Format("%g", top + 0.5));
    frame->valueEntered(0);
    m->getParameter(0)->getValue(v);
    EXPECT_DOUBLE_EQ(v, top);
    EXPECT_EQ(frame->rows()[0].value->GetValue().utf8_string().find(wxString::Format("%g", top + 0.5).utf8_string()),
              std::string::npos);
    // The plug-in moves a parameter: the row and the status line follow at
    // the next idle.
    m->hostCall(0, 0, 0, nullptr, 0.25f);
    idle(*m, 2);
    EXPECT_EQ(frame->rows()[0].slider->GetValue(), 63);
    // The program choice sets Preset Number.
    wxCommandEvent pick(wxEVT_CHOICE, PluginEditorFrame::programId);
    pick.SetInt(1);
    frame->programChoice()->SetSelection(1);
    frame->GetEventHandler()->ProcessEvent(pick);
    int32_t program = -1;
    m->getParameter(ModletParameterId::presetNumber)->getValue(program);
    EXPECT_EQ(program, 1);
    // Params and Lock open the module's dialogs over the frame.
    static std::vector<std::string> dialogs;
    dialogs.clear();
    setModalHookForTests([](ModalDialog* d) {
        dialogs.push_back(dynamic_cast<ParameterPropertiesDialog*>(d) ? "params"
                        : dynamic_cast<LockedParametersDialog*>(d) ? "lock"
                                                                    : "other");
        d->EndModal(wxID_CANCEL);
    });
    for (int id : {PluginEditorFrame::paramsId, PluginEditorFrame::lockId}) {
        wxCommandEvent click(wxEVT_MENU, id);
        frame->GetEventHandler()->ProcessEvent(click);
    }
    setModalHookForTests(nullptr);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"params", "lock"}));
    const wxImage shot = screenshot(frame, "hosted_editor_vst2_generic");
    EXPECT_TRUE(drawnWhole(shot, frame, frame->programChoice()));
    EXPECT_TRUE(drawnWhole(shot, frame, frame->modeChoice()));
    m->closeGUI();
    EXPECT_EQ(m->editorFrame(), nullptr);
}

}  // namespace

namespace {

// Our stand-in units: the gain unit brings a view of its own (an X window
// of its own inside our panel), the delay unit none (a row per parameter).
class HostedAUEditor : public HostedVST3Editor {
protected:
    void SetUp() override
    {
        ProgressRecorder shown;  // the scan's summary box
        factory_.internalUpdate();
    }
    std::unique_ptr<ModletAU> unit(uint32_t subtype, const char* config, ModletContext* in = nullptr)
    {
        ModletContext* c = in ? in : &context;
        const std::string key = std::to_string(au::fourCC("Mdlt")) + "_" + std::to_string(au::fourCC("aufx")) + "_" +
                                std::to_string(subtype) + config;
        std::unique_ptr<Modlet> m(factory_.create(c, key));
        auto* u = dynamic_cast<ModletAU*>(m.get());
        if (!u || !u->init(c, c->getDSPInfo()))
            return nullptr;
        m.release();
        return std::unique_ptr<ModletAU>(u);
    }
    void idleAU(ModletAU& m, int passes)
    {
        for (int i = 0; i < passes; ++i) {
            m.onGuiIdle(16.0);
            settle(2);
        }
    }
    // One of our stand-in units (stereo) with its editor open in a frame.
    std::unique_ptr<ModletAU> openUnit(uint32_t subtype, PluginEditorFrame*& frame)
    {
        frame = nullptr;
        auto m = unit(subtype, "_2_2");
        EXPECT_NE(m, nullptr);
        if (!m || !m->openGUI(nullptr))
            return m;
        frame = dynamic_cast<PluginEditorFrame*>(m->editorFrame());
        EXPECT_NE(frame, nullptr);
        return m;
    }
    // A module with each kind of frame, in the fixture's context unless
    // given another.
    struct FrameCase {
        const char* name;
        PluginFrameKind kind;
        std::unique_ptr<Modlet> module;
        std::function<PluginEditorFrame*()> frame;
    };
    std::vector<FrameCase> everyKindOfFrame(ModletContext* in = nullptr)
    {
        resetProbeView(vst3Probe(), 1);
        reset(editorState(MODLET_TEST_VST2_EDITOR));
        std::vector<FrameCase> cases;
        auto add = [&cases](const char* name, PluginFrameKind kind, auto m) {
            EXPECT_NE(m, nullptr) << name;
            if (!m)
                return;
            auto* raw = m.get();
            cases.push_back(
                {name, kind, std::move(m), [raw] { return dynamic_cast<PluginEditorFrame*>(raw->editorFrame()); }});
        };
        add("VST 2 editor", PluginFrameKind::vst2, make(MODLET_TEST_VST2_EDITOR, "Editor Plug", in));
        add("VST 2 generic", PluginFrameKind::generic, make(MODLET_TEST_VST2_PLUGIN, "Plain", in));
        add("VST 3 view", PluginFrameKind::vst3, load(MODLET_TEST_VST3_BUNDLE, in));
        add("Audio Unit view", PluginFrameKind::audioUnit, unit(au::fourCC("gain"), "_2_2", in));
        add("Audio Unit generic", PluginFrameKind::audioUnitGeneric, unit(au::fourCC("dely"), "_2_2", in));
        return cases;
    }
    AUFactory factory_;
};

TEST_F(HostedAUEditor, AUnitsOwnViewSitsInOurFrameAndItsEditsReachTheModule)
{
    PluginEditorFrame* frame = nullptr;
    auto m = openUnit(au::fourCC("gain"), frame);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(m->hasOwnView());
    EXPECT_TRUE(frame->rows().empty());
    idleAU(*m, 5);
    EXPECT_TRUE(frame->editorHasChild()) << "the unit's view is inside our panel";
    int w = 0, h = 0;
    frame->editorSize(w, h);
    EXPECT_EQ(w, 260);
    EXPECT_EQ(h, 90);
    // 0 dB on -60..12 is a bar of 60/72 of the width.
    const wxPoint panel = frame->editorPanel()->GetPosition();
    wxImage shot = serverShot(frame, "hosted_editor_au_view");
    EXPECT_GT(shot.GetRed(panel.x + 100, panel.y + 40), 150);
    EXPECT_LT(shot.GetRed(panel.x + 250, panel.y + 40), 100);
    EXPECT_TRUE(insideItsBar(shot, frame, frame->programButton()));
    EXPECT_TRUE(drawnWhole(shot, frame, frame->modeChoice()));
    // A click in the view at a quarter of its width: -42 dB reaches the
    // module's parameter at the next idle.
    Display* d = display();
    Window child = 0;
    int x = 0, y = 0;
    Window own = 0, root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    XQueryTree(d, frame->editorWindow(), &root, &parent, &children, &n);
    ASSERT_EQ(n, 1u);
    own = children[0];
    XFree(children);
    XTranslateCoordinates(d, own, DefaultRootWindow(d), 65, 45, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    double v = 0.0;
    for (int i = 0; i < 40 && v > -40.0; ++i) {
        idleAU(*m, 1);
        m->getParameter(0)->getValue(v);
    }
    EXPECT_NEAR(v, -60.0 + 72.0 * 65.0 / 260.0, 0.1);
    // Renaming the module retitles the frame; the close box hides it and
    // turns Open UI off; closing and reopening leaves no window behind.
    m->applyDisplayName("Loud");
    EXPECT_EQ(frame->GetTitle(), "Loud");
    frame->Close();
    settle(2);
    EXPECT_FALSE(frame->IsShown());
    bool open = true;
    m->getParameter(ModletParameterId::openUI)->getValue(open);
    EXPECT_FALSE(open);
    ASSERT_TRUE(m->openGUI(nullptr));
    EXPECT_EQ(m->editorFrame(), frame) << "opening again shows the same frame";
    m->closeGUI();
    EXPECT_EQ(m->editorFrame(), nullptr);
    const unsigned before = topLevelCount();
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(m->openGUI(nullptr));
        idleAU(*m, 1);
        m->closeGUI();
    }
    settle();
    EXPECT_EQ(topLevelCount(), before);
    // The module goes with its view open, on its own, taken from its
    // layout or with the whole layout; or hidden by the close box first.
    m.reset();
    for (const Ending ending : {Ending::deleted, Ending::removedFromLayout, Ending::layoutClosed})
        for (const bool hidden : {false, true}) {
            auto u = unit(au::fourCC("gain"), "_2_2");
            ASSERT_NE(u, nullptr);
            ASSERT_TRUE(u->openGUI(nullptr));
            idleAU(*u, 1);
            if (hidden) {
                dynamic_cast<PluginEditorFrame*>(u->editorFrame())->Close();
                settle(2);
            }
            endModule(u, ending, context);
            settle();
            EXPECT_EQ(topLevelCount(), before) << endingName(ending) << (hidden ? ", hidden first" : "");
        }
}

TEST_F(HostedAUEditor, AUnitWithoutAViewGetsRowsAndItsPresetsOnTheToolBar)
{
    PluginEditorFrame* frame = nullptr;
    auto m = openUnit(au::fourCC("dely"), frame);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(m->hasOwnView());
    ASSERT_EQ(frame->rows().size(), 3u);
    idleAU(*m, 2);
    // The factory presets and "User" are the items of the program button's
    // menu; picking one chooses the preset.
    const std::vector<std::string> choices = m->getParameter(ModletParameterId::presetNumber)->getChoices();
    ASSERT_EQ(frame->programChoice()->GetCount(), choices.size());
    ASSERT_NE(frame->programButton(), nullptr);
    EXPECT_TRUE(frame->programButton()->IsEnabled());
    EXPECT_EQ(frame->programButton()->GetLabel().utf8_string(), choices[0]);
    const auto pickThroughMenu = [&](int index) {
        return pickFromProgramMenu(frame, PluginEditorFrame::firstProgramItemId + index, [&] { idleAU(*m, 1); });
    };
    EXPECT_EQ(pickThroughMenu(1), (std::vector<std::string>{"Long Echo", "Slapback", "User"}))
        << "the presets in byte order of their names";
    idleAU(*m, 3);
    int32_t program = -1;
    m->getParameter(ModletParameterId::presetNumber)->getValue(program);
    EXPECT_EQ(program, 1);
    EXPECT_EQ(frame->programButton()->GetLabel().utf8_string(), choices[1]);
    // Rename and Load act on the unit's own preset, the last entry: off
    // while a factory preset is chosen, on with the last.
    wxWindow* rename = frame->FindWindow(PluginEditorFrame::renameProgramId);
    wxWindow* load = frame->FindWindow(PluginEditorFrame::loadId);
    ASSERT_NE(rename, nullptr);
    ASSERT_NE(load, nullptr);
    ASSERT_GT(choices.size(), 2u);
    EXPECT_FALSE(rename->IsEnabled());
    EXPECT_FALSE(load->IsEnabled());
    const int last = static_cast<int>(choices.size()) - 1;
    pickThroughMenu(last);
    EXPECT_TRUE(rename->IsEnabled()) << "enabled by the pick itself";
    EXPECT_TRUE(load->IsEnabled());
    idleAU(*m, 3);
    EXPECT_TRUE(rename->IsEnabled());
    EXPECT_TRUE(load->IsEnabled());
    // Renamed from the tool bar: the entry and the module's choice.
    answerPrompt("Warm room");
    wxCommandEvent renameClick(wxEVT_MENU, PluginEditorFrame::renameProgramId);
    frame->GetEventHandler()->ProcessEvent(renameClick);
    EXPECT_FALSE(hasModalHookForTests()) << "Rename opened no prompt";
    EXPECT_EQ(frame->programChoice()->GetString(static_cast<unsigned>(last)), "Warm room");
    EXPECT_EQ(m->getParameter(ModletParameterId::presetNumber)->getChoices()[static_cast<size_t>(last)], "Warm room");
    idleAU(*m, 3);
    EXPECT_EQ(frame->programChoice()->GetString(static_cast<unsigned>(last)), "Warm room") << "kept over the idle";
    EXPECT_EQ(frame->programButton()->GetLabel(), "Warm room");
    // Save goes to the module's own preset dialog (answered here: cancelled).
    int asked = 0;
    setFileDialogHookForTests([&](const FileDialogRequest&) {
        ++asked;
        return FileDialogAnswer{};
    });
    wxCommandEvent save(wxEVT_MENU, PluginEditorFrame::saveId);
    frame->GetEventHandler()->ProcessEvent(save);
    setFileDialogHookForTests(nullptr);
    EXPECT_EQ(asked, 1);
    const wxImage shot = screenshot(frame, "hosted_editor_au_generic");
    EXPECT_TRUE(insideItsBar(shot, frame, frame->programButton()));
    EXPECT_TRUE(drawnWhole(shot, frame, frame->modeChoice()));
    // While the unit's list is emptied to be filled again there is no own
    // preset to act on, though nothing is chosen either.
    frame->clearPrograms();
    EXPECT_FALSE(rename->IsEnabled()) << "Rename on with no preset listed";
    EXPECT_FALSE(load->IsEnabled()) << "Load on with no preset listed";
    m->closeGUI();
}

// Every kind of frame: its tool bar follows Mode and Preset Number set from
// elsewhere; moved, it hands its position to the module; closed, the module
// keeps that position without a size; opened again, it opens there; a kept
// position too high on the screen opens it centred instead.
// A clock of the instance that a frame's sync row can list.
class SyncClock : public Modlet, public SyncSource {
public:
    SyncClock()
    {
        setTypeId("com.taviro.test.SyncClock");
        assignName("Clock");
        setOwner(this);
    }
    std::string getSyncSourceName() const override { return Modlet::getUniqueName(); }
    void process() override {}
};

TEST_F(HostedAUEditor, EveryKindOfFrameFollowsItsModuleAndOpensWhereItWasLeft)
{
    resetProbeView(vst3Probe(), 1);
    reset(editorState(MODLET_TEST_VST2_EDITOR));
    struct Case {
        const char* kind;
        std::unique_ptr<Modlet> module;
        std::function<PluginFrame*()> frame;
        std::function<void()> idle;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* kind, auto m) {
        ASSERT_NE(m, nullptr) << kind;
        auto* raw = m.get();
        cases.push_back({kind, std::move(m), [raw] { return raw->editorFrame(); }, [raw] {
                             raw->onGuiIdle(16.0);
                             settle(2);
                         }});
    };
    add("VST 2 editor", make(MODLET_TEST_VST2_EDITOR));
    add("VST 2 generic", make(MODLET_TEST_VST2_PLUGIN, "Plain"));
    add("VST 3 view", load(MODLET_TEST_VST3_BUNDLE));
    add("Audio Unit view", unit(au::fourCC("gain"), "_2_2"));
    add("Audio Unit generic", unit(au::fourCC("dely"), "_2_2"));
    SyncClock clock;
    context.syncSources.addSyncSource(&clock, &clock);
    int following = 0;
    for (Case& c : cases) {
        Modlet& m = *c.module;
        ASSERT_TRUE(m.openGUI(nullptr)) << c.kind;
        auto* frame = dynamic_cast<PluginEditorFrame*>(c.frame());
        ASSERT_NE(frame, nullptr) << c.kind;
        // The sync row: shown for a module that follows a clock, and a pick
        // makes the module follow the source picked.
        SyncRow* sync = frame->syncRow();
        ASSERT_NE(sync, nullptr) << c.kind;
        EXPECT_EQ(frame->FindWindow(PluginEditorFrame::syncChoiceId), sync->choice()) << c.kind;
        EXPECT_EQ(sync->choice()->IsShown(), m.hasFlags(ModletFlags::followsSync)) << c.kind;
        if (m.hasFlags(ModletFlags::followsSync)) {
            ++following;
            ASSERT_EQ(sync->choice()->GetCount(), 2u) << c.kind;
            EXPECT_EQ(sync->choice()->GetString(1), "Clock") << c.kind;
            sync->choice()->SetSelection(1);
            wxCommandEvent pick(wxEVT_CHOICE, PluginEditorFrame::syncChoiceId);
            pick.SetEventObject(sync->choice());
            pick.SetInt(1);
            sync->choice()->ProcessWindowEvent(pick);
            EXPECT_EQ(m.getSyncSource(), &clock) << c.kind;
            m.setSyncSource(nullptr);
            clock.removeListener(&m);
        }
        for (const auto& [id, choice] : {std::pair{ModletParameterId::mode, frame->modeChoice()},
                                        std::pair{ModletParameterId::presetNumber, frame->programChoice()}}) {
            Parameter* p = m.getParameter(id);
            ASSERT_NE(p, nullptr) << c.kind;
            const int32_t last = static_cast<int32_t>(p->getChoices().size()) - 1;
            if (last < 1)
                continue;
            for (int32_t v : {last, int32_t{0}}) {
                m.setParameter(p, v);
                for (int i = 0; i < 30 && choice->GetSelection() != v; ++i)
                    c.idle();
                EXPECT_EQ(choice->GetSelection(), v) << c.kind << ": " << p->getName();
            }
        }
        frame->Move(130, 150);
        settle();
        const wxPoint moved = frame->GetPosition();
        EXPECT_EQ(m.getWindowGeometry()->x, moved.x) << c.kind;
        EXPECT_EQ(m.getWindowGeometry()->y, moved.y) << c.kind;
        m.setWindowGeometry({static_cast<float>(moved.x), static_cast<float>(moved.y), 300.0f, 200.0f});
        m.closeGUI();
        ASSERT_EQ(c.frame(), nullptr) << c.kind;
        const WindowGeometry kept = *m.getWindowGeometry();
        EXPECT_EQ(kept.x, moved.x) << c.kind;
        EXPECT_EQ(kept.y, moved.y) << c.kind;
        EXPECT_EQ(kept.width, 0.0f) << c.kind;
        EXPECT_EQ(kept.height, 0.0f) << c.kind;
        ASSERT_TRUE(m.openGUI(nullptr)) << c.kind;
        settle();
        EXPECT_EQ(dynamic_cast<PluginEditorFrame*>(c.frame())->GetPosition(), moved) << c.kind;
        m.closeGUI();
        m.setWindowGeometry({130.0f, 19.0f, 0.0f, 0.0f});
        ASSERT_TRUE(m.openGUI(nullptr)) << c.kind;
        settle();
        EXPECT_GE(dynamic_cast<PluginEditorFrame*>(c.frame())->GetPosition().y, 50) << c.kind << ": centred";
        m.closeGUI();
    }
    EXPECT_GT(following, 0) << "no frame kind showed its sync row";
    context.syncSources.removeSyncSource(&clock);
}

// Renamed on the canvas (its Rename edits the selection), by an OSC
// message (from the OSC thread, applied at the instance's next GUI idle) or
// from the frame's own Rename button: the frame's title follows, on the X
// server too.
TEST_F(HostedAUEditor, ARenameFromTheCanvasOSCOrTheFrameRetitlesEveryKindOfFrame)
{
    RecordingHost host;
    auto instance = makeInstance(44100, 64, 2, &host);
    CommandCanvasEdits canvas(instance.get());
    std::vector<FrameCase> cases = everyKindOfFrame(instance.get());
    ASSERT_EQ(cases.size(), 5u);
    for (FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        Modlet& m = *c.module;
        ASSERT_TRUE(m.openGUI(nullptr));
        PluginEditorFrame* frame = c.frame();
        ASSERT_NE(frame, nullptr);
        settle();
        EXPECT_EQ(serverTitle(frame), m.getDisplayName());

        canvas.rename({&m}, std::string("Canvas ") + c.name);
        settle(2);
        EXPECT_EQ(frame->GetTitle().utf8_string(), std::string("Canvas ") + c.name);
        EXPECT_EQ(serverTitle(frame), std::string("Canvas ") + c.name);

        OSCArgument name;
        name.type = OSCArgument::string;
        name.stringValue = std::string("OSC ") + c.name;
        std::thread osc([&] { m.handleOSCMessage("/Modlet/" + m.getUniqueName() + "/name_set", {name}); });
        osc.join();
        EXPECT_EQ(frame->GetTitle().utf8_string(), std::string("Canvas ") + c.name) << "not before the GUI idle";
        instance->onGuiIdle(16.0);
        settle(2);
        EXPECT_EQ(m.getDisplayName(), std::string("OSC ") + c.name);
        EXPECT_EQ(serverTitle(frame), std::string("OSC ") + c.name);

        wxWindow* rename = frame->FindWindow(PluginEditorFrame::renameModuleId);
        ASSERT_NE(rename, nullptr);
        answerPrompt(std::nullopt);
        realClick(rename);
        EXPECT_EQ(serverTitle(frame), std::string("OSC ") + c.name) << "a cancelled rename keeps the title";
        answerPrompt(std::string("Frame ") + c.name);
        realClick(rename);
        EXPECT_FALSE(hasModalHookForTests()) << "the click opened no rename dialog";
        EXPECT_EQ(m.getDisplayName(), std::string("Frame ") + c.name);
        EXPECT_EQ(frame->GetTitle().utf8_string(), std::string("Frame ") + c.name);
        EXPECT_EQ(serverTitle(frame), std::string("Frame ") + c.name);
        if (underWindowManager())
            rootShot(frame, std::string("hosted_editor_renamed_") + fileName(c.name));
        else
            serverShot(frame, std::string("hosted_editor_renamed_") + fileName(c.name));
        m.closeGUI();
    }
    setModalHookForTests(nullptr);
}

// A unit's own view gives itself a larger page (a right click in our
// stand-in view): the frame follows, its top edge where it was, the view at
// the panel's origin; and back again.
TEST_F(HostedAUEditor, TheFrameFollowsTheSizesAUnitsViewGivesItself)
{
    PluginEditorFrame* frame = nullptr;
    auto m = openUnit(au::fourCC("gain"), frame);
    ASSERT_NE(frame, nullptr);
    idleAU(*m, 5);
    int w = 0, h = 0;
    frame->editorSize(w, h);
    ASSERT_EQ(w, 260);
    ASSERT_EQ(h, 90);
    const int top = frame->GetScreenPosition().y;
    Display* d = display();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    XQueryTree(d, frame->editorWindow(), &root, &parent, &children, &n);
    ASSERT_EQ(n, 1u);
    const Window view = children[0];
    XFree(children);
    const struct {
        int width, height;
    } pages[] = {{360, 180}, {260, 90}};
    for (const auto& page : pages) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, view, DefaultRootWindow(d), 30, 30, &x, &y, &child);
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XTestFakeButtonEvent(d, 3, True, 0);
        XTestFakeButtonEvent(d, 3, False, 0);
        XSync(d, False);
        for (int i = 0; i < 40 && (w != page.width || h != page.height); ++i) {
            idleAU(*m, 1);
            frame->editorSize(w, h);
        }
        EXPECT_EQ(w, page.width);
        EXPECT_EQ(h, page.height);
        // The tool bars above the view (in as many lines as its width
        // needs), nothing below.
        const int bars = frame->editorPanel()->GetPosition().y;
        EXPECT_EQ(frame->GetClientSize().y, page.height + bars) << "the tool bars above the view";
        EXPECT_GE(frame->GetClientSize().x, page.width);
        EXPECT_EQ(frame->GetScreenPosition().y, top) << "the top edge stays";
        XWindowAttributes a{};
        XGetWindowAttributes(d, view, &a);
        EXPECT_EQ(a.x, 0);
        EXPECT_EQ(a.y, 0);
        // As the X server holds them: the panel the view sits in, and the
        // frame.
        settle();
        XWindowAttributes panel{}, outer{};
        XGetWindowAttributes(d, frame->editorWindow(), &panel);
        XGetWindowAttributes(d, xWindowOf(frame), &outer);
        EXPECT_EQ(panel.width, page.width);
        EXPECT_EQ(panel.height, page.height);
        EXPECT_EQ(outer.height, page.height + bars);
        if (page.width == 360) {
            // The view draws what the larger panel uncovered at its idle.
            idleAU(*m, 3);
            const wxImage shot = serverShot(frame, "hosted_editor_au_view_detail");
            const wxPoint p = frame->editorPanel()->GetPosition();
            EXPECT_GT(shot.GetRed(p.x + 290, p.y + 170), 150) << "the bar of 0 dB fills the larger page";
        }
    }
    // After the view is gone nothing follows a late size.
    m->closeGUI();
    m->resizeToView(500, 400);
    EXPECT_EQ(m->editorFrame(), nullptr);
}

// A unit whose preset names hold folders ("/") and ampersands.
class PresetTreeUnit : public au::Unit {
public:
    explicit PresetTreeUnit(const au::AudioComponentDescription& d) : Unit(d)
    {
        supportedChannels_ = {{2, 2}};
        addParam(0, "Level", au::kAudioUnitParameterUnit_Generic, 0.0f, 1.0f, 0.5f);
        factoryPresets_ = {{0, "Drums/Kick", {{0, 0.1f}}}, {1, "Drums/Loops/Fill", {{0, 0.2f}}},
                           {2, "Bass", {{0, 0.3f}}},       {3, "&Lead", {{0, 0.4f}}},
                           {4, "A&B", {{0, 0.5f}}}};
        presentNumber_ = 2;
        presentName_ = "Bass";
    }

protected:
    void renderAudio(const float* const*, float* const*, uint32_t) override {}
};

au::Unit* makePresetTree(const au::AudioComponentDescription& d) { return new PresetTreeUnit(d); }

TEST_F(HostedAUEditor, PresetNamesWithFoldersMakeAMenuTreeAndARefusedFileIsReported)
{
    static const bool registered = [] {
        au::registerComponent({au::fourCC("aufx"), au::fourCC("tree"), au::fourCC("Mdlt"), 0, 0}, "Modlet: Tree",
                              0x00010000, &makePresetTree);
        return true;
    }();
    (void)registered;
    auto m = std::make_unique<ModletAU>("tree", au::fourCC("aufx"), au::fourCC("tree"), au::fourCC("Mdlt"), "Tree",
                                        2, 2, nullptr);
    m->setUniqueName("Tree 1");
    ASSERT_TRUE(m->init(&context, context.getDSPInfo()));
    ASSERT_TRUE(m->openGUI(nullptr));
    auto* frame = dynamic_cast<PluginEditorFrame*>(m->editorFrame());
    ASSERT_NE(frame, nullptr);
    idleAU(*m, 3);
    EXPECT_EQ(frame->programButton()->GetLabel(), "Bass");
    const std::vector<std::string> choices = m->getParameter(ModletParameterId::presetNumber)->getChoices();
    const auto indexOf = [&](const std::string& name) {
        return static_cast<int>(std::find(choices.begin(), choices.end(), name) - choices.begin());
    };
    const int fill = indexOf("Drums/Loops/Fill");
    ASSERT_LT(fill, static_cast<int>(choices.size()));
    // Items in byte order of the names, folders as submenus; a leading "&"
    // shows as itself, one inside a name stays a mnemonic.
    const std::vector<std::string> shown =
        pickFromProgramMenu(frame, PluginEditorFrame::firstProgramItemId + fill, [&] { idleAU(*m, 1); });
    EXPECT_EQ(shown, (std::vector<std::string>{"&&Lead", "A&B", "Bass", "Drums/", "Drums/Kick", "Drums/Loops/",
                                               "Drums/Loops/Fill", "User"}));
    wxMenu* root = frame->programButton()->menu();
    ASSERT_NE(root, nullptr);
    wxMenuItem* drums = root->FindItemByPosition(3);
    EXPECT_EQ(drums->GetId(), PluginEditorFrame::programSubmenuId);
    ASSERT_NE(drums->GetSubMenu(), nullptr);
    wxMenuItem* loops = drums->GetSubMenu()->FindItemByPosition(1);
    EXPECT_EQ(loops->GetId(), PluginEditorFrame::nestedSubmenuId);
    ASSERT_NE(loops->GetSubMenu(), nullptr);
    EXPECT_EQ(loops->GetSubMenu()->FindItemByPosition(0)->GetId(), PluginEditorFrame::firstProgramItemId + fill);
    idleAU(*m, 3);
    int32_t program = -1;
    m->getParameter(ModletParameterId::presetNumber)->getValue(program);
    EXPECT_EQ(program, fill);
    EXPECT_EQ(frame->programButton()->GetLabel(), "Fill");

    // Load, with the unit's own preset chosen, starts in its presets folder
    // of the user domain, made when missing.
    pickFromProgramMenu(frame, PluginEditorFrame::firstProgramItemId + indexOf("User"), [&] { idleAU(*m, 1); });
    wxWindow* load = frame->FindWindow(PluginEditorFrame::loadId);
    ASSERT_TRUE(load->IsEnabled());
    std::string folder;
    ASSERT_EQ(findPresetsFolder(m->unit(), auDomainUser, false, folder), au::noErr);
    std::error_code ec;
    fs::remove_all(folder, ec);
    // A file that is no preset: the restore's status is logged and nothing
    // changes.
    const std::string broken = std::string(std::getenv("HOME")) + "/broken.aupreset";
    std::ofstream(broken) << "no property list";
    FileDialogRequest asked;
    std::string answer = broken;
    setFileDialogHookForTests([&](const FileDialogRequest& r) {
        asked = r;
        FileDialogAnswer a;
        a.ok = true;
        a.paths = {answer};
        return a;
    });
    log.clear();
    const std::string before = frame->programButton()->GetLabel().utf8_string();
    realClick(load);
    EXPECT_EQ(asked.directory, folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(asked.message, "Select a file");
    EXPECT_TRUE(log.contains("Error with CustomRestoreAUPresetFile: " + std::to_string(auUnreadable)))
        << "the restore's status";
    EXPECT_EQ(frame->programButton()->GetLabel().utf8_string(), before);
    // A preset file of the unit: its name shows on the button.
    m->getParameter(0)->setValue(0.9);
    m->parameterChanged(0, m->getParameter(0));
    answer = folder + "/Bright.aupreset";
    ASSERT_TRUE(saveAUStateToPresetFile(m->unit(), "Bright", answer));
    m->getParameter(0)->setValue(0.1);
    m->parameterChanged(0, m->getParameter(0));
    log.clear();
    realClick(load);
    setFileDialogHookForTests(nullptr);
    EXPECT_FALSE(log.contains("Error with CustomRestoreAUPresetFile"));
    EXPECT_EQ(frame->programButton()->GetLabel(), "Bright");
    double level = 0.0;
    m->getParameter(0)->getValue(level);
    EXPECT_NEAR(level, 0.9, 1e-6);
    m->closeGUI();
    fs::remove(broken, ec);
    fs::remove_all(folder, ec);
}

// A unit's parameter changes leave the layout unmarked, however the user
// makes them (here a real click on a row's slider); a VST 2 module's mark
// it, and a mark made before stays.
TEST_F(HostedAUEditor, AUnitsParameterChangesLeaveTheLayoutUnmarked)
{
    RecordingHost host;
    auto instance = makeInstance(44100, 64, 2, &host);
    auto au = unit(au::fourCC("dely"), "_2_2", instance.get());
    auto vst = make(MODLET_TEST_VST2_PLUGIN, "Plain", instance.get());
    ASSERT_NE(au, nullptr);
    ASSERT_NE(vst, nullptr);
    struct Case {
        Modlet* module;
        std::function<PluginEditorFrame*()> frame;
        bool marks;
    } cases[] = {{au.get(), [&] { return dynamic_cast<PluginEditorFrame*>(au->editorFrame()); }, false},
                 {vst.get(), [&] { return dynamic_cast<PluginEditorFrame*>(vst->editorFrame()); }, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module->getDisplayName());
        ASSERT_TRUE(c.module->openGUI(nullptr));
        PluginEditorFrame* frame = c.frame();
        ASSERT_NE(frame, nullptr);
        ASSERT_FALSE(frame->rows().empty());
        settle();
        for (const bool markedBefore : {false, true}) {
            if (markedBefore)
                instance->setModified(1);
            else
                instance->clearLayoutModified();
            const PluginEditorFrame::Row& row = frame->rows().front();
            double before = 0.0, after = 0.0;
            c.module->getParameter(row.parameterId)->getValue(before);
            Display* d = display();
            const wxPoint at = row.slider->GetScreenPosition() +
                               wxPoint(markedBefore ? row.slider->GetSize().x / 4 : row.slider->GetSize().x * 3 / 4,
                                       row.slider->GetSize().y / 2);
            XTestFakeMotionEvent(d, -1, at.x, at.y, 0);
            XTestFakeButtonEvent(d, 1, True, 0);
            XTestFakeButtonEvent(d, 1, False, 0);
            XSync(d, False);
            settle(10);
            c.module->getParameter(row.parameterId)->getValue(after);
            ASSERT_NE(after, before) << "the click moved the slider";
            EXPECT_EQ(instance->isLayoutModified(), markedBefore || c.marks);
        }
        c.module->closeGUI();
    }
}

// The VST page's "Allow manual resize of hosted plug-ins windows", applied
// in the preferences dialog, is what the frames opened afterwards follow.
class ManualResizeModel : public PlainEditorModel {
public:
    ManualResizeModel() : PlainEditorModel("test") {}
    // As the plug-in's editor hands it to the application.
    void setHostedPluginWindowManualResize(bool on) override { setHostedFramesResizable(on); }
};

void applyManualResizeInPreferences(bool on)
{
    ManualResizeModel model;
    gui::PreferenceTargets targets;
    targets.model = &model;
    bool found = false;
    driveNextDialog([&](ModalDialog* d) {
        auto* prefs = dynamic_cast<gui::PrefDialog*>(d);
        ASSERT_NE(prefs, nullptr);
        ASSERT_NE(prefs->page("VST"), nullptr);
        for (gui::PrefField* f : prefs->page("VST")->fields())
            if (f->label == "Allow manual resize of hosted plug-ins windows") {
                found = true;
                dynamic_cast<wxCheckBox*>(f->getControl())->SetValue(on);
            }
        auto* apply = dynamic_cast<TButton*>(d->FindWindow(dialogOK));
        ASSERT_NE(apply, nullptr);
        for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
            wxMouseEvent e(type);
            e.SetPosition(wxPoint(3, 3));
            e.SetEventObject(apply);
            apply->GetEventHandler()->ProcessEvent(e);
        }
        if (d->IsModal())
            d->EndModal(dialogCancel);
    });
    gui::PrefDialog dialog(nullptr, targets);
    dialog.ShowModal();
    EXPECT_TRUE(found) << "the VST page has no manual resize row";
}

// The size hints the X server holds for a window: whether its size is
// fixed (least and largest sizes equal).
bool sizeFixedOnServer(wxWindow* frame)
{
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display(), xWindowOf(frame), &hints, &supplied))
        return false;
    return (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
           hints.min_height == hints.max_height;
}

// The actions a window manager allows on a window (_NET_WM_ALLOWED_ACTIONS).
std::vector<std::string> allowedActions(wxWindow* frame)
{
    Display* d = display();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(d, xWindowOf(frame), XInternAtom(d, "_NET_WM_ALLOWED_ACTIONS", False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long k = 0; k < count; ++k)
            if (char* n = XGetAtomName(d, atoms[k])) {
                names.emplace_back(n);
                XFree(n);
            }
        XFree(data);
    }
    return names;
}

TEST_F(HostedAUEditor, FramesAroundAPluginsViewResizeByHandOnlyWhileThePreferencesAllowIt)
{
    ASSERT_FALSE(hostedFramesResizable()) << "off unless turned on";
    for (const bool on : {true, false}) {
        applyManualResizeInPreferences(on);
        ASSERT_EQ(hostedFramesResizable(), on);
        std::vector<FrameCase> cases = everyKindOfFrame();
        ASSERT_EQ(cases.size(), 5u);
        for (FrameCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (on ? ", manual resize on" : ", manual resize off"));
            ASSERT_TRUE(c.module->openGUI(nullptr));
            PluginEditorFrame* frame = c.frame();
            ASSERT_NE(frame, nullptr);
            settle(underWindowManager() ? 40 : 20);
            // A VST 2 frame of rows is always resizable, never maximised.
            const bool rows = c.kind == PluginFrameKind::generic;
            const bool resizable = rows || on, maximisable = !rows && on;
            EXPECT_EQ(frame->HasFlag(wxRESIZE_BORDER), resizable);
            EXPECT_EQ(frame->HasFlag(wxMAXIMIZE_BOX), maximisable);
            EXPECT_EQ(sizeFixedOnServer(frame), !resizable);
            EXPECT_TRUE(frame->HasFlag(wxFRAME_TOOL_WINDOW));
            if (underWindowManager()) {
                const std::vector<std::string> actions = allowedActions(frame);
                auto allows = [&](const char* a) { return std::find(actions.begin(), actions.end(), a) != actions.end(); };
                EXPECT_EQ(allows("_NET_WM_ACTION_RESIZE"), resizable);
                // GTK has no way to take only the maximise function from a
                // resizable window: the manager may still offer it there.
                if (maximisable || !resizable) {
                    EXPECT_EQ(allows("_NET_WM_ACTION_MAXIMIZE_HORZ"), maximisable);
                }
            }
            // The plug-in's own size requests are followed either way.
            int w = 0, h = 0;
            frame->editorSize(w, h);
            if (!rows && c.kind != PluginFrameKind::audioUnitGeneric) {
                frame->sizeEditor(w + 30, h + 20);
                settle(underWindowManager() ? 40 : 20);
                int w2 = 0, h2 = 0;
                frame->editorSize(w2, h2);
                EXPECT_EQ(w2, w + 30);
                EXPECT_EQ(h2, h + 20);
            }
            c.module->closeGUI();
        }
    }
}


}  // namespace

namespace {

TEST_F(HostedEditor, APluginsFileSelectorOpensOurDialogOnlyWhereThePathCheckAllows)
{
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    auto m = make(MODLET_TEST_VST2_EDITOR);
    ASSERT_TRUE(m->openGUI(nullptr));
    const std::string allowed = std::getenv("HOME");
    setAllowedFolders(PathScope::userFolders, {allowed});
    FileDialogRequest asked;
    std::vector<std::string> answer;
    setFileDialogHookForTests([&](const FileDialogRequest& r) {
        asked = r;
        FileDialogAnswer a;
        a.ok = !answer.empty();
        a.paths = answer;
        return a;
    });
    vst2::VstFileType types[1] = {};
    std::strcpy(types[0].name, "Impulse");
    std::strcpy(types[0].dosType, "wav");
    struct Case {
        const char* name;
        int32_t command;
        std::string initial;
        bool ownBuffer;
        int32_t bufferSize;
        std::vector<std::string> chosen;
        intptr_t result;
        std::string proposed;  // the dialog's folder
    };
    const std::string inside = allowed + "/impulses";
    fs::create_directories(inside);
    const Case cases[] = {
        {"host allocates the path", 0, inside, false, 0, {allowed + "/a.wav"}, 1, inside},
        {"a folder outside the user's is not proposed", 0, "/etc", false, 0, {allowed + "/b.wav"}, 1, ""},
        {"the plug-in's own field", 0, "", true, 256, {allowed + "/c.wav"}, 1, ""},
        {"a field too small gets nothing", 0, "", true, 4, {allowed + "/d.wav"}, 0, ""},
        {"a field that gives no size is refused", 0, "", true, 0, {allowed + "/e.wav"}, 0, "-"},
        {"cancelled", 0, "", false, 0, {}, 0, ""},
        {"several files", 2, "", false, 0, {allowed + "/f.wav", allowed + "/g.wav"}, 1, ""},
    };
    for (const Case& c : cases) {
        vst2::VstFileSelect select{};
        select.command = c.command;
        select.nbFileTypes = 1;
        select.fileTypes = types;
        std::strcpy(select.title, "Load impulse");
        std::string initial = c.initial;
        select.initialPath = initial.empty() ? nullptr : initial.data();
        char own[256] = {};
        if (c.ownBuffer) {
            select.returnPath = own;
            select.sizeReturnPath = c.bufferSize;
        }
        answer = c.chosen;
        asked = FileDialogRequest{};
        asked.directory = "-";
        EXPECT_EQ(m->hostCall(45, 0, 0, &select, 0.0f), c.result) << c.name;
        if (c.proposed != "-") {
            EXPECT_EQ(asked.directory, c.proposed) << c.name;
            EXPECT_NE(asked.wildcard.find("*.wav"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(asked.directory, "-") << c.name << ": no dialog";
        }
        if (c.result == 1 && c.command == 0) {
            ASSERT_NE(select.returnPath, nullptr) << c.name;
            EXPECT_EQ(std::string(select.returnPath), c.chosen.front()) << c.name;
        }
        if (c.result == 1 && c.command == 2) {
            ASSERT_EQ(select.nbReturnPath, 2) << c.name;
            EXPECT_EQ(std::string(select.returnMultiplePaths[1]), c.chosen[1]);
        }
        if (c.ownBuffer && c.result == 0) {
            EXPECT_EQ(own[0], 0) << c.name;
        }
        // What the host allocated goes on the close call.
        EXPECT_EQ(m->hostCall(46, 0, 0, &select, 0.0f), 1);
        if (!c.ownBuffer) {
            EXPECT_EQ(select.returnPath, nullptr) << c.name;
        }
        EXPECT_EQ(select.returnMultiplePaths, nullptr) << c.name;
    }
    // Two types: the dialog lists both, each its own pattern.
    {
        vst2::VstFileType two[2] = {};
        std::strcpy(two[0].name, "Impulse");
        std::strcpy(two[0].dosType, "wav");
        std::strcpy(two[1].name, "Impulse");
        std::strcpy(two[1].dosType, "aif");
        vst2::VstFileSelect select{};
        select.nbFileTypes = 2;
        select.fileTypes = two;
        std::strcpy(select.title, "Load impulse");
        answer = {allowed + "/i.wav"};
        asked = FileDialogRequest{};
        EXPECT_EQ(m->hostCall(45, 0, 0, &select, 0.0f), 1);
        EXPECT_EQ(asked.wildcard, "*.wav;*.aif|*.wav;*.aif");
        m->hostCall(46, 0, 0, &select, 0.0f);
    }
    // Asked from another thread (the editor closed, so no frame tells the
    // threads apart): refused, no dialog.
    m->closeGUI();
    answer = {allowed + "/h.wav"};
    asked = FileDialogRequest{};
    asked.directory = "-";
    intptr_t offThread = -1;
    std::thread audio([&] {
        vst2::VstFileSelect select{};
        select.command = 0;
        std::strcpy(select.title, "Load impulse");
        offThread = m->hostCall(45, 0, 0, &select, 0.0f);
        m->hostCall(46, 0, 0, &select, 0.0f);
    });
    audio.join();
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(asked.directory, "-") << "no dialog off the GUI thread";
    EXPECT_TRUE(log.contains("off the GUI thread"));
    setFileDialogHookForTests(nullptr);
    setAllowedFolders(PathScope::userFolders, {});
}

}  // namespace

namespace {

// A MIDI input that learns: the test plays the captured controller.
class LearnSource : public MIDIParamsSource {
public:
    LearnSource()
    {
        setTypeId("com.taviro.test.LearnSource");
        assignName("Keys");
        addParameter(new Parameter(this, 0, "CC 7", ParameterGUIKind::slider, true, 0.0, 0.0, 127.0, 1.0, "", 0,
                                   ParameterCurve::linear));
    }
    void capture() { captureParameterId(0); }
    void process() override {}
};

TEST_F(HostedEditor, MIDILearnLinksAControllerToWhatTheUserMovesInThePluginsEditor)
{
    ParameterPool* previous = hostParameterPool();
    ParameterPool* pool = ParameterPool::getInstance();
    setHostParameterPool(pool);
    writeConfigInt("MIDICCSources.advancedCCTypes", 0);
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    auto* midi = new LearnSource;
    midi->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root.addModlet(midi));
    TestEditorState& s = editorState(MODLET_TEST_VST2_EDITOR);
    reset(s);
    auto m = make(MODLET_TEST_VST2_EDITOR);
    ASSERT_TRUE(m->openGUI(nullptr));
    PluginEditorFrame* frame = frameOf(*m);
    ASSERT_NE(frame, nullptr);
    wxCommandEvent toggle(wxEVT_MENU, PluginEditorFrame::learnId);
    frame->GetEventHandler()->ProcessEvent(toggle);
    ASSERT_TRUE(frame->learning()) << "one MIDI input: chosen without a question";
    EXPECT_EQ(frame->learnSource(), midi);
    EXPECT_TRUE(frame->learnButton()->isToggled());
    // The plug-in reports an edit of its parameter 0 (as its editor does
    // on a click): the next idle makes it the target and arms the source.
    m->hostCall(0, 0, 0, nullptr, 0.6f);
    idle(*m, 1);
    Parameter* target = m->getParameter(0);
    EXPECT_EQ(frame->learnTarget(), target);
    EXPECT_TRUE(midi->isLearning());
    midi->capture();
    idle(*m, 1);
    std::vector<ParameterLinkPair> links;
    pool->getLinks(target, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source, midi->getParameter(0));
    EXPECT_EQ(frame->learnTarget(), nullptr);
    EXPECT_TRUE(frame->learning()) << "learning stays on for the next parameter";
    // The source going away ends learning; the frame never calls it again.
    pool->unlinkParameters(midi->getParameter(0), target);
    root.removeModlet(midi->getUniqueName(), true, false);
    delete midi;
    EXPECT_FALSE(frame->learning());
    EXPECT_FALSE(frame->learnButton()->isToggled());
    m.reset();
    removeConfigKey("MIDICCSources.advancedCCTypes");
    setHostParameterPool(previous);
}

}  // namespace

namespace {

TEST_F(HostedVST3Editor, MIDILearnTakesWhatAClickInTheViewMoves)
{
    ParameterPool* previous = hostParameterPool();
    ParameterPool* pool = ParameterPool::getInstance();
    setHostParameterPool(pool);
    writeConfigInt("MIDICCSources.advancedCCTypes", 0);
    ModletGroup root;
    root.init(&context, context.getDSPInfo());
    auto* midi = new LearnSource;
    midi->init(&context, context.getDSPInfo());
    ASSERT_TRUE(root.addModlet(midi));
    TestPluginProbe& probe = vst3Probe();
    PluginEditorFrame* frame = nullptr;
    auto m = openOurView(frame);
    ASSERT_NE(frame, nullptr);
    wxCommandEvent toggle(wxEVT_MENU, PluginEditorFrame::learnId);
    frame->GetEventHandler()->ProcessEvent(toggle);
    ASSERT_TRUE(frame->learning());
    Display* d = display();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, probe.viewWindow, DefaultRootWindow(d), 200, 60, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    Parameter* gain = m->getParameter(0);
    for (int i = 0; i < 40 && frame->learnTarget() != gain; ++i)
        idle3(*m, 1);
    EXPECT_EQ(frame->learnTarget(), gain);
    EXPECT_TRUE(midi->isLearning());
    midi->capture();
    idle3(*m, 1);
    std::vector<ParameterLinkPair> links;
    pool->getLinks(gain, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].source, midi->getParameter(0));
    pool->unlinkParameters(midi->getParameter(0), gain);
    m.reset();
    root.removeModlet(midi->getUniqueName(), true, false);
    delete midi;
    removeConfigKey("MIDICCSources.advancedCCTypes");
    setHostParameterPool(previous);
    probe.viewMode = 0;
}

}  // namespace

namespace {

// Save asks for a name and the module writes the preset into its presets
// folder, which is where Load starts; a name that leads out of the folder
// saves nothing.
TEST_F(HostedVST3Editor, SaveNamesAPresetInThePresetsFolderAndLoadStartsThere)
{
    TestPluginProbe& probe = vst3Probe();
    PluginEditorFrame* frame = nullptr;
    auto m = openOurView(frame);
    ASSERT_NE(frame, nullptr);
    std::string folder;
    m->presetsFolder(0, folder, false);
    Parameter* preset = m->getParameter(ModletParameterId::presetNumber);
    ASSERT_NE(preset, nullptr);
    const size_t programs = preset->getChoices().size();
    wxWindow* save = frame->FindWindow(PluginEditorFrame::saveId);
    ASSERT_NE(save, nullptr);

    // The prompt offers the program shown; the typed name is the file's.
    Parameter* gain = m->getParameter(0);
    ASSERT_NE(gain, nullptr);
    gain->setValue(gain->getMin() + 0.75 * (gain->getMax() - gain->getMin()));
    m->parameterChanged(0, gain);
    std::string caption, offered;
    const auto typeName = [&](std::optional<std::string> name) {
        caption.clear();
        offered.clear();
        answerPrompt(name, [&](ModalDialog* d, wxTextCtrl* field) {
            caption = d->GetTitle().utf8_string();
            offered = field->GetValue().utf8_string();
        });
        realClick(save);
        EXPECT_FALSE(hasModalHookForTests()) << "Save opened no prompt";
        idle3(*m, 2);
    };
    typeName("Warm Pad");
    EXPECT_EQ(caption, "Save VST3 Preset");
    EXPECT_EQ(offered, "Alpha");
    const std::string file = folder + "/Warm Pad.vstpreset";
    ASSERT_TRUE(fs::exists(file));
    ASSERT_EQ(preset->getChoices().size(), programs + 1);
    EXPECT_EQ(preset->getChoices().back(), "Warm Pad");
    EXPECT_EQ(frame->programButton()->GetLabel(), "Warm Pad") << "the frame shows the preset saved";
    int32_t chosen = -1;
    preset->getValue(chosen);
    EXPECT_EQ(chosen, 0) << "saving chooses no program";
    idle3(*m, 3);
    EXPECT_EQ(frame->programButton()->GetLabel(), "Warm Pad") << "kept over the idle";
    // A name with a folder saves into that folder below the presets folder,
    // and shows as a submenu.
    typeName("Pads/Soft");
    EXPECT_TRUE(fs::exists(folder + "/Pads/Soft.vstpreset"));
    EXPECT_EQ(preset->getChoices().back(), "Soft");
    EXPECT_EQ(frame->programButton()->GetLabel(), "Soft");
    wxMenu* root = frame->programButton()->menu();
    ASSERT_NE(root, nullptr);
    const int pads = root->FindItem("Pads");
    ASSERT_NE(pads, wxNOT_FOUND);
    wxMenuItem* padsItem = root->FindItem(pads);
    ASSERT_NE(padsItem->GetSubMenu(), nullptr);
    EXPECT_EQ(padsItem->GetId(), PluginEditorFrame::programSubmenuId);
    EXPECT_EQ(padsItem->GetSubMenu()->FindItemByPosition(0)->GetItemLabelText(), "Soft");

    // Names that lead out of the folder, and no name, save nothing.
    const std::vector<std::string> outside = {"../../Escaped", "Pads/../../Escaped", std::string()};
    for (const std::string& name : outside) {
        log.clear();
        const size_t before = preset->getChoices().size();
        typeName(name);
        EXPECT_EQ(preset->getChoices().size(), before) << name;
        EXPECT_TRUE(log.contains("refuses the preset name")) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path().parent_path() / "Escaped.vstpreset"));
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "Escaped.vstpreset"));
    // A cancelled prompt saves nothing either.
    const size_t before = preset->getChoices().size();
    typeName(std::nullopt);
    EXPECT_EQ(caption, "Save VST3 Preset");
    EXPECT_EQ(preset->getChoices().size(), before);
    // Without programs the prompt offers "New Preset".
    frame->enablePrograms(false);
    typeName(std::nullopt);
    EXPECT_EQ(offered, "New Preset");
    frame->enablePrograms(true);

    // Load starts in the presets folder with the preset files' wildcard; the
    // file chosen brings the saved value back.
    gain->setValue(gain->getMin());
    m->parameterChanged(0, gain);
    FileDialogRequest asked;
    setFileDialogHookForTests([&](const FileDialogRequest& r) {
        asked = r;
        FileDialogAnswer a;
        a.ok = true;
        a.paths = {file};
        a.directory = folder;
        return a;
    });
    realClick(frame->FindWindow(PluginEditorFrame::loadId));
    setFileDialogHookForTests(nullptr);
    EXPECT_EQ(asked.directory, folder);
    EXPECT_EQ(asked.wildcard, "VST3 Preset files (*.vstpreset)|*.vstpreset");
    EXPECT_EQ(asked.message, "Select a file");
    EXPECT_NE(asked.style & wxFD_OPEN, 0);
    double v = 0.0;
    gain->getValue(v);
    EXPECT_NEAR((v - gain->getMin()) / (gain->getMax() - gain->getMin()), 0.75, 0.06);
    m.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
    probe.viewMode = 0;
}

TEST_F(HostedVST3Editor, ProgramsArePickedFromAMenuTreeOfTheirPaths)
{
    TestPluginProbe& probe = vst3Probe();
    PluginEditorFrame* frame = nullptr;
    auto m = openOurView(frame);
    ASSERT_NE(frame, nullptr);
    TPullUpButton* button = frame->programButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(button->GetLabel(), "Alpha");
    EXPECT_FALSE(frame->FindWindow(PluginEditorFrame::renameProgramId)->IsEnabled())
        << "a VST 3 frame renames no program";
    ASSERT_NE(button->menu(), nullptr);
    ASSERT_EQ(button->menu()->GetMenuItemCount(), 3u);
    EXPECT_EQ(button->menu()->FindItemByPosition(2)->GetId(), PluginEditorFrame::firstProgramItemId + 2);

    // A real click on the button pops the menu up; "Gamma" is chosen.
    std::vector<std::string> shown;
    setPopupMenuHookForTests([&](wxWindow* owner, wxMenu* menu, const wxPoint&) {
        for (wxMenuItem* item : menu->GetMenuItems())
            shown.push_back(item->GetItemLabel().utf8_string());
        wxCommandEvent pick(wxEVT_MENU, PluginEditorFrame::firstProgramItemId + 2);
        pick.SetEventObject(owner);
        owner->GetEventHandler()->ProcessEvent(pick);
    });
    Display* d = display();
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, xWindowOf(button), DefaultRootWindow(d), 20, 10, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    for (int i = 0; i < 40 && shown.empty(); ++i)
        idle3(*m, 1);
    setPopupMenuHookForTests(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    int32_t program = -1;
    m->getParameter(ModletParameterId::presetNumber)->getValue(program);
    EXPECT_EQ(program, 2);
    idle3(*m, 2);
    EXPECT_EQ(button->GetLabel(), "Gamma");
    // As GTK draws the tool bar: read back from the virtual display, tool
    // bar controls redrawn after they were first shown keep their first
    // face there.
    screenshot(frame, "hosted_editor_vst3_programs");

    // Paths make submenus, in byte order; a leading "&" shows as itself; a
    // path given twice keeps its first index.
    frame->clearPrograms();
    for (const char* path : {"Bass/Deep/One", "Bass/Two", "Lead", "&Co", "Bass/Two"})
        frame->addProgramName(path);
    frame->selectProgram(1);
    EXPECT_EQ(button->GetLabel(), "Two");
    wxMenu* root = button->menu();
    ASSERT_EQ(root->GetMenuItemCount(), 3u);
    EXPECT_EQ(root->FindItemByPosition(0)->GetItemLabel(), "&&Co");
    EXPECT_EQ(root->FindItemByPosition(0)->GetId(), PluginEditorFrame::firstProgramItemId + 3);
    wxMenuItem* bass = root->FindItemByPosition(1);
    EXPECT_EQ(bass->GetItemLabelText(), "Bass");
    EXPECT_EQ(bass->GetId(), PluginEditorFrame::programSubmenuId);
    ASSERT_NE(bass->GetSubMenu(), nullptr);
    ASSERT_EQ(bass->GetSubMenu()->GetMenuItemCount(), 2u);
    wxMenuItem* deep = bass->GetSubMenu()->FindItemByPosition(0);
    EXPECT_EQ(deep->GetItemLabelText(), "Deep");
    ASSERT_NE(deep->GetSubMenu(), nullptr);
    EXPECT_EQ(deep->GetSubMenu()->FindItemByPosition(0)->GetItemLabelText(), "One");
    EXPECT_EQ(deep->GetSubMenu()->FindItemByPosition(0)->GetId(), PluginEditorFrame::firstProgramItemId);
    EXPECT_EQ(bass->GetSubMenu()->FindItemByPosition(1)->GetId(), PluginEditorFrame::firstProgramItemId + 1);
    EXPECT_EQ(root->FindItemByPosition(2)->GetItemLabelText(), "Lead");
    EXPECT_EQ(PluginEditorFrame::programMenuLabel("&&Co"), "&&Co");
    EXPECT_EQ(PluginEditorFrame::programMenuLabel("&"), "&");
    m.reset();
    probe.viewMode = 0;
}

}  // namespace
