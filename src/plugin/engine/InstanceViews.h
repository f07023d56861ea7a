#pragma once
// What the instance needs of the windows that come and go with the
// plug-in's editor (the main window and its patch canvas), of the undo
// history, and of the message box. All GUI thread. None exists while the
// editor is closed; every user checks for null.
#include "core/ModletTypes.h"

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
};

class InstanceCanvas {
public:
    virtual ~InstanceCanvas() = default;
    virtual ModletGroup* shownGroup() = 0;
    virtual void showGroup(ModletGroup* group) = 0;
    virtual void fitAndRefresh() = 0;
    virtual void updateObjects() = 0;
    virtual void onModulePortsChanged(Modlet* module, int a, int b, int c, int d) = 0;
    virtual void onDevicePortsChanged(Modlet* module, int a, int b, int c, int d) = 0;
};

// The undo history of a layout.
class CommandHistory {
public:
    virtual ~CommandHistory() = default;
    virtual void clearCommands() = 0;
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
