#include "app/AppToolkit.h"

#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"
#include "base/Log.h"
#include "base/SharedState.h"

#include <atomic>

namespace taviro {
namespace {

std::atomic<AppToolkit*>& installed()
{
    static shared::Slot<std::atomic<AppToolkit*>> slot("app.toolkit");
    return slot.get();
}

bool onDisplay(int x, int y)
{
    AppToolkit* t = appToolkit();
    return t && t->displayContains(x, y);
}

// The open batches' messages; one for the plug-in and the window library
// alike, both of which show boxes.
struct Batched {
    int depth = 0;
    std::string texts;
    int kind = 1;
};

Batched& batched()
{
    static shared::Slot<Batched> slot("app.messageBatch");
    return slot.get();
}

void presentMessage(const std::string& text, int kind)
{
    if (AppToolkit* t = installed().load())
        t->showMessage("Taviro Modlet Plugin", text, kind);
}

}  // namespace

void setAppToolkit(AppToolkit* toolkit) { installed().store(toolkit); }

AppToolkit* appToolkit() { return installed().load(); }

void showMessageBox(const std::string& text, int kind)
{
    if (kind == 0)
        LOG_E << text;
    Batched& b = batched();
    if (b.depth > 0) {
        b.texts += (b.texts.empty() ? "" : "\n\n") + text;
        if (kind == 0)
            b.kind = 0;
        return;
    }
    presentMessage(text, kind);
}

MessageBatch::MessageBatch(std::string fallback) : fallback_(std::move(fallback)) { ++batched().depth; }

MessageBatch::~MessageBatch()
{
    Batched& b = batched();
    if (--b.depth > 0)
        return;
    const std::string texts = std::move(b.texts);
    const int kind = b.kind;
    b = Batched{};
    if (!texts.empty())
        presentMessage(texts, kind);
    else if (!fallback_.empty())
        presentMessage(fallback_, 1);
}

std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title, const std::string& message,
                                                   int maximum, int width, int height)
{
    AppToolkit* t = appToolkit();
    return t ? t->openProgress(title, message, maximum, width, height) : nullptr;
}

void saveWindowGeometry(GeometryWindow& window)
{
    if (window.isMaximizedFrame())
        return;
    int x = 0, y = 0, w = 0, h = 0;
    window.getRect(x, y, w, h);
    if (!onDisplay(x, y)) {
        x = -1;
        y = -1;
    }
    const std::string name = window.windowName();
    writeConfigInt(windowGeometryKey(name, 'x'), x);
    writeConfigInt(windowGeometryKey(name, 'y'), y);
    if (w > 0)
        writeConfigInt(windowGeometryKey(name, 'w'), w);
    if (h > 0)
        writeConfigInt(windowGeometryKey(name, 'h'), h);
}

void restoreWindowGeometry(GeometryWindow& window)
{
    int x = -1, y = -1, w = -1, h = -1;
    const std::string name = window.windowName();
    readConfigInt(windowGeometryKey(name, 'x'), x);
    readConfigInt(windowGeometryKey(name, 'y'), y);
    readConfigInt(windowGeometryKey(name, 'w'), w);
    readConfigInt(windowGeometryKey(name, 'h'), h);
    if (!onDisplay(x, y))
        return;
    // Keep the title bar below the menu bar.
    if (y <= 19)
        y = 25;
    if (w > 0 && h > 0 && x >= 0 && y >= 0)
        window.setRect(x, y, w, h);
}

}  // namespace taviro
