#include "platform/keys/KeyPoster.h"

#include "base/SystemLibrary.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>

namespace taviro::keys {
namespace {

struct KeyEntry {
    uint16_t code;
    unsigned long symbol;
};

// Every key the key sender offers, with the modifiers (Command is the
// Super key here).
constexpr KeyEntry table[] = {
    {0, XK_a},        {11, XK_b},       {8, XK_c},         {2, XK_d},         {14, XK_e},
    {3, XK_f},        {5, XK_g},        {4, XK_h},         {34, XK_i},        {38, XK_j},
    {40, XK_k},       {37, XK_l},       {46, XK_m},        {45, XK_n},        {31, XK_o},
    {35, XK_p},       {12, XK_q},       {15, XK_r},        {1, XK_s},         {17, XK_t},
    {32, XK_u},       {9, XK_v},        {13, XK_w},        {7, XK_x},         {16, XK_y},
    {6, XK_z},        {29, XK_0},       {18, XK_1},        {19, XK_2},        {20, XK_3},
    {21, XK_4},       {23, XK_5},       {22, XK_6},        {26, XK_7},        {28, XK_8},
    {25, XK_9},       {123, XK_Left},   {124, XK_Right},   {125, XK_Down},    {126, XK_Up},
    {51, XK_BackSpace}, {117, XK_Delete}, {119, XK_End},   {76, XK_KP_Enter}, {53, XK_Escape},
    {115, XK_Home},   {114, XK_Insert}, {121, XK_Next},    {116, XK_Prior},   {36, XK_Return},
    {49, XK_space},   {48, XK_Tab},     {82, XK_KP_0},     {83, XK_KP_1},     {84, XK_KP_2},
    {85, XK_KP_3},    {86, XK_KP_4},    {87, XK_KP_5},     {88, XK_KP_6},     {89, XK_KP_7},
    {91, XK_KP_8},    {92, XK_KP_9},    {75, XK_KP_Divide}, {67, XK_KP_Multiply}, {78, XK_KP_Subtract},
    {69, XK_KP_Add},  {122, XK_F1},     {120, XK_F2},      {99, XK_F3},       {118, XK_F4},
    {96, XK_F5},      {97, XK_F6},      {98, XK_F7},       {100, XK_F8},      {101, XK_F9},
    {109, XK_F10},    {103, XK_F11},    {111, XK_F12},     {105, XK_F13},     {58, XK_Alt_L},
    {59, XK_Control_L}, {56, XK_Shift_L}, {55, XK_Super_L},
};

std::atomic<Poster> replacement{nullptr};
std::mutex displayMutex;
Display* display = nullptr;
bool opened = false;  // tried once; a missing display is not retried

// The X libraries are opened on first use rather than linked, so the
// plug-in itself depends on no windowing library (a host without X, or a
// host whose own toolkit must load first, never sees them before a key
// is sent).
struct XCalls {
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    KeyCode (*keysymToKeycode)(Display*, KeySym) = nullptr;
    int (*flush)(Display*) = nullptr;
    Bool (*queryExtension)(Display*, int*, int*, int*, int*) = nullptr;
    int (*fakeKeyEvent)(Display*, unsigned int, Bool, unsigned long) = nullptr;
};

bool loadX(XCalls& x)
{
    static SystemLibrary xlib("Keys", "no key can be sent");
    static SystemLibrary xtst("Keys", "no key can be sent");
    if (!xlib.open("libX11.so.6") ||
        !xlib.finish(xlib.bind("XOpenDisplay", x.openDisplay) && xlib.bind("XCloseDisplay", x.closeDisplay) &&
                     xlib.bind("XKeysymToKeycode", x.keysymToKeycode) && xlib.bind("XFlush", x.flush)))
        return false;
    return xtst.open("libXtst.so.6") &&
           xtst.finish(xtst.bind("XTestQueryExtension", x.queryExtension) &&
                       xtst.bind("XTestFakeKeyEvent", x.fakeKeyEvent));
}

XCalls x;

bool postToDisplay(uint16_t code, bool down)
{
    const unsigned long symbol = keySymbolFor(code);
    if (!symbol)
        return false;
    std::lock_guard<std::mutex> lock(displayMutex);
    if (!opened) {
        opened = true;
        display = loadX(x) ? x.openDisplay(nullptr) : nullptr;
        int event = 0, error = 0, major = 0, minor = 0;
        if (display && !x.queryExtension(display, &event, &error, &major, &minor)) {
            x.closeDisplay(display);
            display = nullptr;
        }
    }
    if (!display)
        return false;
    const KeyCode keyCode = x.keysymToKeycode(display, symbol);
    if (keyCode == 0)
        return false;
    x.fakeKeyEvent(display, keyCode, down ? True : False, CurrentTime);
    x.flush(display);
    return true;
}

}  // namespace

unsigned long keySymbolFor(uint16_t virtualKeyCode) noexcept
{
    for (const KeyEntry& e : table)
        if (e.code == virtualKeyCode)
            return e.symbol;
    return 0;
}

bool postKey(uint16_t virtualKeyCode, bool down)
{
    if (Poster p = replacement.load())
        return p(virtualKeyCode, down);
    return postToDisplay(virtualKeyCode, down);
}

void setPoster(Poster poster) { replacement.store(poster); }

}  // namespace taviro::keys
