// A VST 2 plug-in of ours with an editor: a plain X window (on a display
// connection of its own, as real plug-ins do) made inside the window the
// host hands to effEditOpen. A click sets parameter 0 from the click's x
// and tells the host (audioMasterAutomate); the window shows parameter 0
// as a bar as wide as its value. Built three ways: a good editor, one
// that throws in effEditOpen (MODLET_EDITOR_THROW) and one that answers
// effEditOpen but opens no window (MODLET_EDITOR_NO_WINDOW).
// The test reaches the state through testEditorState.
#include "platform/vst2/Vst2.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace taviro::vst2;

extern "C" {
struct TestEditorState {
    int32_t width = 240;
    int32_t height = 120;
    float params[2] = {0.25f, 0.5f};
    int32_t program = 0;
    // What happened, in order: "open", "close", "idle" (first only),
    // "effClose".
    char calls[512] = {};
    int32_t opens = 0;
    int32_t closes = 0;
    int32_t idles = 0;
    bool editorOpenAtEffClose = false;
    unsigned long parent = 0;
    unsigned long window = 0;
    // The value the window last drew, -1 before it drew.
    float shownValue = -1.0f;
    // Asks the host for this size at the next idle (0: nothing).
    int32_t requestWidth = 0;
    int32_t requestHeight = 0;
    intptr_t sizeAnswer = -1;
    int32_t lastKeyIndex = -1;
    intptr_t lastKeyValue = -1;
    float lastKeyOpt = -1.0f;
};
__attribute__((visibility("default"))) TestEditorState testEditorState;
}

namespace {

AEffect effect;
HostCallback host = nullptr;
ERect rect;
Display* display = nullptr;
GC gc = nullptr;

void note(const char* call)
{
    TestEditorState& s = testEditorState;
    if (std::strlen(s.calls) + std::strlen(call) + 2 < sizeof s.calls) {
        std::strcat(s.calls, call);
        std::strcat(s.calls, ";");
    }
}

void draw()
{
    TestEditorState& s = testEditorState;
    if (!display || !s.window)
        return;
    XSetForeground(display, gc, 0x202020);
    XFillRectangle(display, s.window, gc, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height));
    XSetForeground(display, gc, 0x30c050);
    XFillRectangle(display, s.window, gc, 0, 0, static_cast<unsigned>(s.params[0] * static_cast<float>(s.width)),
                   static_cast<unsigned>(s.height));
    XFlush(display);
    s.shownValue = s.params[0];
}

void openEditor(unsigned long parent)
{
#if defined(MODLET_EDITOR_THROW)
    (void)parent;
    throw std::runtime_error("no editor today");
#elif defined(MODLET_EDITOR_NO_WINDOW)
    testEditorState.parent = parent;
#else
    TestEditorState& s = testEditorState;
    display = XOpenDisplay(nullptr);
    if (!display)
        return;
    s.parent = parent;
    s.window = XCreateSimpleWindow(display, parent, 0, 0, static_cast<unsigned>(s.width),
                                   static_cast<unsigned>(s.height), 0, 0, 0x202020);
    XSelectInput(display, s.window, ExposureMask | ButtonPressMask | Button1MotionMask);
    gc = XCreateGC(display, s.window, 0, nullptr);
    XMapWindow(display, s.window);
    XSync(display, False);
    s.shownValue = -1.0f;
#endif
}

void closeEditor()
{
    TestEditorState& s = testEditorState;
    if (display) {
        if (gc)
            XFreeGC(display, gc);
        if (s.window)
            XDestroyWindow(display, s.window);
        XCloseDisplay(display);
    }
    gc = nullptr;
    display = nullptr;
    s.window = 0;
}

void idleEditor(AEffect* e)
{
    TestEditorState& s = testEditorState;
    if (s.requestWidth > 0 && host) {
        s.sizeAnswer = host(e, 15, s.requestWidth, s.requestHeight, nullptr, 0.0f);
        s.width = s.requestWidth;
        s.height = s.requestHeight;
        s.requestWidth = 0;
        if (display && s.window)
            XResizeWindow(display, s.window, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height));
    }
    // Asks for idle from inside its own idle, as some editors do.
    if (host)
        host(e, 3, 0, 0, nullptr, 0.0f);
    if (!display)
        return;
    bool redraw = s.shownValue != s.params[0];
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == Expose)
            redraw = true;
        // A press sets the level where it lands; a drag carries it along.
        if (ev.type == ButtonPress || ev.type == MotionNotify) {
            const int x = ev.type == ButtonPress ? ev.xbutton.x : ev.xmotion.x;
            s.params[0] = std::clamp(static_cast<float>(x) / static_cast<float>(s.width), 0.0f, 1.0f);
            if (host)
                host(e, 0, 0, 0, nullptr, s.params[0]);
            redraw = true;
        }
    }
    if (redraw)
        draw();
}

intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    TestEditorState& s = testEditorState;
    auto text = [ptr](const char* t) {
        if (ptr)
            std::strcpy(static_cast<char*>(ptr), t);
        return 1;
    };
    switch (opcode) {
    case EffectOpcode::close:
        note("effClose");
        s.editorOpenAtEffClose = display != nullptr || s.opens > s.closes;
        return 0;
    case EffectOpcode::getParamName:
        return text(index == 0 ? "Level" : "Tone");
    case EffectOpcode::getParamDisplay:
        return text("x");
    case EffectOpcode::canBeAutomated:
        return 1;
    case EffectOpcode::getVstVersion:
        return 2400;
    case EffectOpcode::setProgram:
        if (value >= 0 && value < 2)
            s.program = static_cast<int32_t>(value);
        return 0;
    case EffectOpcode::getProgram:
        return s.program;
    case EffectOpcode::getProgramName:
        return text(s.program == 0 ? "Soft" : "Hard");
    case EffectOpcode::getProgramNameIndexed:
        return text(index == 0 ? "Soft" : "Hard");
    case EffectOpcode::editGetRect:
        rect.top = 0;
        rect.left = 0;
        rect.bottom = static_cast<int16_t>(s.height);
        rect.right = static_cast<int16_t>(s.width);
        *static_cast<ERect**>(ptr) = &rect;
        return 1;
    case EffectOpcode::editOpen:
        ++s.opens;
        note("open");
        openEditor(reinterpret_cast<unsigned long>(ptr));
        return 1;
    case EffectOpcode::editClose:
        ++s.closes;
        note("close");
        closeEditor();
        return 0;
    case EffectOpcode::editIdle:
        if (s.idles++ == 0)
            note("idle");
        idleEditor(e);
        return 0;
    case EffectOpcode::editKeyDown:
        s.lastKeyIndex = index;
        s.lastKeyValue = value;
        s.lastKeyOpt = opt;
        return 1;
    default:
        return 0;
    }
}

void process(AEffect* e, float** inputs, float** outputs, int32_t frames)
{
    for (int j = 0; j < e->numOutputs; ++j)
        for (int32_t i = 0; i < frames; ++i)
            outputs[j][i] = inputs[j][i] * testEditorState.params[0] + 0.5f;
}

void setParameter(AEffect*, int32_t index, float value)
{
    if (index >= 0 && index < 2)
        testEditorState.params[index] = value;
}

float getParameter(AEffect*, int32_t index) { return index >= 0 && index < 2 ? testEditorState.params[index] : 0.0f; }

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback callback)
{
    host = callback;
    std::memset(&effect, 0, sizeof effect);
    effect.magic = effectMagic;
    effect.dispatcher = &dispatch;
    effect.process = &process;
    effect.processReplacing = &process;
    effect.setParameter = &setParameter;
    effect.getParameter = &getParameter;
    effect.numPrograms = 2;
    effect.numParams = 2;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = EffectFlags::canReplacing | EffectFlags::hasEditor;
    effect.uniqueID = fourCC('M', 't', 'E', 'd');
    effect.version = 1;
    return &effect;
}
