#pragma once
// Headless stand-ins for the editor: a canvas that keeps boxes and cables
// as plain records, a clipboard, dialogs with scripted answers, and an
// edit host that holds them. They let every edit command run without a
// display (tests, the command-line host). GUI thread.
#include "persistence/commands/CommandProcessor.h"
#include "persistence/commands/EditHost.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace taviro {

class HeadlessBox : public ModuleBox {
public:
    HeadlessBox(Modlet* module, int index, float x, float y, float z, double width, double height);
    bool isSelected() const override { return selected_; }
    void setSelected(bool s) override { selected_ = s; }
    Modlet* getModule() const override { return module_; }
    int getBoxIndex() const override { return index_; }
    float getX() const override { return x_; }
    float getY() const override { return y_; }
    double getWidth() const override { return width_; }
    double getHeight() const override { return height_; }
    void moveTo(float x, float y, float z) override;
    void setCustomColour(const float (&rgba)[4]) override;
    void resetColour() override { coloured_ = false; }
    void setSize(double width, double height)
    {
        width_ = width;
        height_ = height;
    }
    bool isColoured() const { return coloured_; }
    const float* colour() const { return colour_; }
    const std::string& moduleName() const { return name_; }

private:
    Modlet* module_;
    std::string name_;
    int index_;
    float x_, y_, z_;
    double width_, height_;
    bool selected_ = false;
    bool coloured_ = false;
    float colour_[4] = {0, 0, 0, 0};
};

class HeadlessCable : public CableObject {
public:
    HeadlessCable(const ModletLink& link, bool attached) : link_(link), attached_(attached) {}
    bool isSelected() const override { return selected_; }
    void setSelected(bool s) override { selected_ = s; }
    const ModletLink& getLink() const override { return link_; }
    bool isAttached() const { return attached_; }

private:
    ModletLink link_;
    bool attached_;
    bool selected_ = false;
};

class HeadlessCanvas : public Canvas {
public:
    ModletGroup* getShownGroup() override { return shown_; }
    // Rebuilds the scene: a box per module (at its stored entry) and a
    // cable per link of the group.
    void showGroup(ModletGroup* group) override;
    double getScaleFactor() const override { return scale; }
    void redraw() override { ++redraws; }
    void setArrowCursor() override {}
    CableObject* findCable(const ModletLink& link) override;
    void destroyObject(CanvasObject* object) override;
    void unselectAll() override;
    std::vector<CanvasObject*> collectSelected() override;
    std::vector<ModuleBox*> collectModuleBodies(Modlet* module) override;
    ModuleBox* createBodies(Modlet* module, float x, float y, float z, double width, double height) override;
    CableObject* createCable(const ModletLink& link) override;
    int getPasteCounter() const override { return pasteCounter; }
    void* getParentWindow() override { return nullptr; }

    // Selects the boxes of the named modules (and nothing else).
    void select(const std::vector<std::string>& moduleNames);
    size_t boxCount() const;
    size_t cableCount() const;
    const std::vector<std::unique_ptr<CanvasObject>>& objects() const { return objects_; }

    double scale = 1.0;
    int pasteCounter = 0;
    int redraws = 0;

private:
    bool hasBox(const std::string& moduleName) const;
    ModletGroup* shown_ = nullptr;
    std::vector<std::unique_ptr<CanvasObject>> objects_;
};

class HeadlessClipboard : public Clipboard {
public:
    void setText(const std::string& t) override { text = t; }
    bool getText(std::string& t) override
    {
        if (!text)
            return false;
        t = *text;
        return true;
    }
    void clear() override { text.reset(); }
    std::optional<std::string> text;
};

// Answers dialogs from scripted answers; without one, "Group Properties"
// is confirmed with the group's current values and "Polyphonic Adapter"
// cancelled.
class HeadlessDialogs : public EditDialogs {
public:
    bool editGroupProperties(ModletGroup* group, GroupProperties& answers) override;
    int editPolyphony(Modlet* module, PolyphonySettings& settings) override;

    // nullopt: the dialog is cancelled.
    std::deque<std::optional<GroupProperties>> groupAnswers;
    // Runs while the group properties are asked for, as a person takes
    // their time over the dialog (tests).
    std::function<void()> whileAsking;
    int polyphonyResult = 5101;
    PolyphonySettings polyphony;
    int groupDialogs = 0;
};

class HeadlessEditHost : public EditHost {
public:
    // withCanvas false: an instance whose editor is closed.
    explicit HeadlessEditHost(ModletContext* context, bool withCanvas = true);
    // Destroys the modules left detached, as an instance does.
    ~HeadlessEditHost() override;

    ModletContext* getContext() override { return context_; }
    CommandProcessor& getCommandProcessor() override { return processor; }
    int32_t getModified() const override { return modified; }
    void setModified(int32_t m) override { modified = m; }
    std::vector<Modlet*>& getDetachedModules() override { return detached; }
    bool isPlaying() override { return playing; }
    Canvas* getCanvas() override { return canvas.get(); }
    Clipboard* getClipboard() override { return &clipboard; }
    EditDialogs* getDialogs() override { return &dialogs; }
    bool hasMainWindow() const override { return mainWindow; }
    void setStatusText(const std::string& t) override { status = t; }
    void enableParentGroupButton(bool enabled) override { parentButton = enabled; }
    void addShownSyncSource(SyncSource* source) override;
    void removeShownSyncSource(SyncSource* source) override;

    CommandProcessor processor;
    std::unique_ptr<HeadlessCanvas> canvas;
    HeadlessClipboard clipboard;
    HeadlessDialogs dialogs;
    int32_t modified = 0;
    std::vector<Modlet*> detached;
    bool playing = false;
    bool mainWindow = true;
    std::string status;
    bool parentButton = false;
    std::vector<SyncSource*> shownSyncSources;

private:
    ModletContext* context_;
};

}  // namespace taviro
