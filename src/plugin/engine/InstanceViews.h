#pragma once
// What the instance needs of the windows that come and go with the
// plug-in's editor (the main window and its patch canvas) and of the
// message box. All GUI thread. None exists while the editor is closed;
// every user checks for null.
#include "core/ModletTypes.h"
#include "persistence/commands/EditHost.h"

#include <string>

namespace taviro {

class ModletGroup;
class Modlet;

class InstanceMainWindow {
public:
    virtual ~InstanceMainWindow() = default;
    // Flips the play button and starts or stops processing.
    virtual void onPlayToggleShortcut() = 0;
    // Stops the window's refresh and releases its canvas.
    virtual void close() = 0;
    virtual WindowGeometry getGeometry() const = 0;
    // The toolkit window modules open their windows under.
    virtual void* windowHandle() = 0;
    // The status line, shown on the window's next idle.
    virtual void setStatusText(const std::string& text) = 0;
    // What the canvas's pointer is over, shown at once beside the play state.
    virtual void showHoverText(const std::string& text) { setStatusText(text); }
    // The parent-group button of the canvas's tool bar.
    virtual void enableParentGroupButton(bool enabled) = 0;
};

// The patch canvas as the edit commands see it, and what the instance
// tells it besides.
class InstanceCanvas : public Canvas {
public:
    // Fits the view to the canvas's client size and refreshes it.
    virtual void fitAndRefresh() = 0;
    // Every canvas object updates itself from its module.
    virtual void updateObjects() = 0;
    virtual void onModulePortsChanged(Modlet* module, int a, int b, int c, int d) = 0;
    virtual void onDevicePortsChanged(Modlet* module, int a, int b, int c, int d) = 0;
};

// A module hosting a plug-in whose channel counts changed (event 13).
class IOChangedHandler {
public:
    virtual ~IOChangedHandler() = default;
    virtual void onIOChanged() = 0;
};

// Modal error message; without a window toolkit the text goes to the log.
using MessageBoxHandler = void (*)(const std::string& caption, const std::string& text);
void setMessageBoxHandler(MessageBoxHandler handler);
void showErrorMessage(const std::string& text);
void showErrorMessage(const std::string& caption, const std::string& text);

}  // namespace taviro
