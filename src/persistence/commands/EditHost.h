#pragma once
// What the edit commands use of the plug-in instance and its editor: the
// command processor, the layout-modified flag, the modules taken out of
// their group, the transport, the patch canvas with its boxes and cables,
// the clipboard and the dialogs. The instance implements EditHost; the
// canvas, clipboard and dialogs are the editor's. Headless implementations
// (Headless.h) let every command run without a display.
//
// Every call: GUI thread.
#include "core/ModletTypes.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace taviro {

class CommandProcessor;
class Modlet;
class ModletContext;
class ModletGroup;
class SyncSource;

// An object of the patch canvas.
class CanvasObject {
public:
    virtual ~CanvasObject() = default;
    virtual bool isSelected() const = 0;
    // A selected box selects its connectors, a selected cable its two ends.
    virtual void setSelected(bool selected) = 0;
};

// A module's box; a device shown as two boxes has two (box index 0 and 1).
class ModuleBox : public CanvasObject {
public:
    virtual Modlet* getModule() const = 0;
    virtual int getBoxIndex() const = 0;
    virtual float getX() const = 0;
    virtual float getY() const = 0;
    virtual double getWidth() const = 0;
    virtual double getHeight() const = 0;
    // Moves the box with its connectors and stores (x, y, 0, 0) as the
    // module's box entry of this box's index.
    virtual void moveTo(float x, float y, float z) = 0;
    // Red, green, blue, alpha in 0..1.
    virtual void setCustomColour(const float (&rgba)[4]) = 0;
    virtual void resetColour() = 0;
};

// The cable drawn for one link.
class CableObject : public CanvasObject {
public:
    virtual const ModletLink& getLink() const = 0;
};

// The patch canvas of one instance: it shows one group at a time.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual ModletGroup* getShownGroup() = 0;
    // Makes the group the shown one; the scene is rebuilt for it.
    virtual void showGroup(ModletGroup* group) = 0;
    // The scene's backing scale factor (1, or 2 on high-density displays).
    virtual double getScaleFactor() const = 0;
    // Sets the redraw-needed flag and refreshes the whole canvas.
    virtual void redraw() = 0;
    virtual void setArrowCursor() = 0;
    // The cable of that link in the shown scene, or null.
    virtual CableObject* findCable(const ModletLink& link) = 0;
    // Takes the object out of the scene and destroys it; a box takes the
    // cables attached to it along.
    virtual void destroyObject(CanvasObject* object) = 0;
    virtual void unselectAll() = 0;
    // The selected boxes and cables, in the scene's order.
    virtual std::vector<CanvasObject*> collectSelected() = 0;
    // Every box of the module in the scene.
    virtual std::vector<ModuleBox*> collectModuleBodies(Modlet* module) = 0;
    // Creates the module's boxes (two for a device shown as two) at its
    // stored box entries, or at (x, y, z) for a box without one; returns the
    // first.
    virtual ModuleBox* createBodies(Modlet* module, float x, float y, float z, double width, double height) = 0;
    // Creates the cable of a link in the scene (detached when one of its
    // ends has no connector there).
    virtual CableObject* createCable(const ModletLink& link) = 0;
    // 0 after a cut, 1 after a copy, one more after each paste.
    virtual int getPasteCounter() const = 0;
    virtual void* getParentWindow() = 0;
    // Pans, and zooms out where they do not fit, so that the view shows
    // these boxes (what an edit has just put on the canvas); nothing where
    // there is no view.
    virtual void showInView(const std::vector<ModuleBox*>& boxes) { (void)boxes; }
};

// The system clipboard's plain text, as the bytes of a selection document
// (ISO-8859-1): an implementation that carries text in another encoding
// converts on the way in and out, so every character comes back.
class Clipboard {
public:
    using Answer = std::function<void(std::optional<std::string> text)>;
    virtual ~Clipboard() = default;
    virtual void setText(const std::string& text) = 0;
    // The text at hand, without waiting for anyone: false when there is
    // none (the system clipboard's is at hand only while this process
    // holds it).
    virtual bool getText(std::string& text) = 0;
    // Hands the text (nullopt: none) to answer once, at once when it is at
    // hand, or later from the window toolkit's loop, on its thread, when
    // another program holds it. The caller never waits, and never runs a
    // loop: what answer touches must still be there when it comes.
    virtual void requestText(Answer answer)
    {
        std::string text;
        if (getText(text))
            answer(std::move(text));
        else
            answer(std::nullopt);
    }
    virtual void clear() = 0;
};

// The answers of the "Group Properties" dialog.
struct GroupProperties {
    std::string name;
    std::string author;
    std::string displayPath;
    uint16_t versionMajor = 1;
    uint16_t versionMinor = 0;
    // Inputs of the sample, MIDI, frequency and magnitude kinds, then the
    // outputs in the same order.
    int32_t counts[8] = {};
};

// The answers of the "Polyphonic Adapter" dialog.
struct PolyphonySettings {
    uint64_t voices = 1;
    int32_t noteProtection = 2;
    int32_t stealingPriority = 1;
    bool retrigger = false;
};

class EditDialogs {
public:
    virtual ~EditDialogs() = default;
    // Shows "Group Properties" prefilled from the group; true on OK, with
    // the answers filled in.
    virtual bool editGroupProperties(ModletGroup* group, GroupProperties& answers) = 0;
    // The result of "Polyphonic Adapter": 5100 OK, 1000 UnPolyphonize,
    // anything else cancel; settings filled in on OK.
    virtual int editPolyphony(Modlet* module, PolyphonySettings& settings) = 0;
};

// The plug-in instance as the commands use it.
class EditHost {
public:
    virtual ~EditHost() = default;
    virtual ModletContext* getContext() = 0;
    virtual CommandProcessor& getCommandProcessor() = 0;
    // The layout-modified flag (1 after an edit, 0 when opened or saved).
    virtual int32_t getModified() const = 0;
    virtual void setModified(int32_t modified) = 0;
    // Modules taken out of their group and not yet destroyed; the instance
    // destroys what is left in it.
    virtual std::vector<Modlet*>& getDetachedModules() = 0;
    // Whether the instance's transport plays.
    virtual bool isPlaying() = 0;
    // Null while the instance has no editor.
    virtual Canvas* getCanvas() = 0;
    virtual Clipboard* getClipboard() = 0;
    virtual EditDialogs* getDialogs() = 0;
    virtual bool hasMainWindow() const = 0;
    // The main window's status line, shown on its next idle.
    virtual void setStatusText(const std::string& text) = 0;
    // What the pointer is over on the canvas (empty: nothing), shown at once
    // in a place of the status row of its own, so the play state beside it
    // stays; a host without that place takes it as a status text.
    virtual void showHoverText(const std::string& text) { setStatusText(text); }
    // The main window's parent-group button.
    virtual void enableParentGroupButton(bool enabled) = 0;
    // The sync sources of the groups the canvas has entered (the sync source
    // manager's second list).
    virtual void addShownSyncSource(SyncSource* source) = 0;
    virtual void removeShownSyncSource(SyncSource* source) = 0;
    // What the editor holds while it reads or changes the layout: every
    // event of its windows is handled holding it (gui/LayoutHold.h), let go
    // while a menu or dialog of the handler is open, and so are its opening
    // and closing. With `wait`
    // it waits for another thread's change (the rebuild thread, a host's
    // state call) to end; without, it never waits and owns nothing while
    // another thread has the layout. Held, it keeps the next change out;
    // it has no mutex where no other thread changes the layout.
    virtual std::unique_lock<std::recursive_mutex> holdLayout(bool wait)
    {
        (void)wait;
        return {};
    }
};

}  // namespace taviro
