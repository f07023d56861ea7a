#pragma once
// The floating window in which a module shows its editor: a tool bar of
// presets and parameter actions, a tool bar with rename, MIDI learn and the
// processing mode, the module's panel, and a one-field status line. It
// keeps the panel in step with changes made anywhere through a queue of
// changed parameter ids that the module fills from any thread and that the
// window drains on the GUI idle tick, at most 60 times a second.
//
// The module creates the window (openGUI), owns it and deletes it
// (closeGUI); the window owns the panel. GUI thread, except
// queueParameterUpdate.
#include "core/CoreServices.h"
#include "core/NamedObject.h"
#include "core/Sync.h"
#include "gui/GuiInterfaces.h"
#include "parameters/MIDIParamsSource.h"
#include "gui/PanelRegistry.h"
#include "gui/ParameterIdQueue.h"
#include "gui/SyncRow.h"
#include "gui/WindowPlacement.h"

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxMenu;

namespace taviro {

class Choice;
class StaticText;
class TButton;
class TPullUpButton;
class TToolBar;
class TToggleButton;

namespace ModuleWindowId {
enum : int {
    frame = 199, random = 200, lock = 201, params = 202, mutate = 203, presetChoice = 204, presetRename = 205,
    presetAdd = 206, presetAddCopy = 207, presetRemoveMany = 208, presetLoad = 209, presetSave = 210,
    rename = 211, mode = 212, learn = 213, syncLabel = 214, syncChoice = 215, presetAddCopyReadOnly = 216,
    presetAddN = 217, presetAddNCopies = 218, presetOrganize = 219, presetRemove = 220
};
}

class GUIContainer : public wxFrame,
                     public ModuleWindow,
                     public ModletGUI,
                     public ParameterUpdateCallback,
                     public MIDIParamsSourceLifeListener,
                     public ControlListener,
                     public PanelWindow {
public:
    GUIContainer(Modlet* module, const WindowGeometry* geometry, wxWindow* parent);
    ~GUIContainer() override;

    // Hidden, it keeps the frame it had for the rectangle it saves.
    bool Show(bool show = true) override;

    // ModuleWindow
    bool show(bool visible) override;
    bool isVisible() const override { return visible_; }
    void queueParameterUpdate(int id) override;
    void setTitle(const std::string& title) override;
    void refreshPresets() override;
    bool handleUICommand(const std::string& command, const std::string& argument) override
    {
        return handleUIMessage(command, argument);
    }
    WindowGeometry getGeometry() const override;
    void* getParentWindow() const override { return GetParent(); }
    void onGuiIdle(double elapsedMs) override;

    // "CONTAINER_" messages are the window's, "CONTAINED_" the panel's.
    virtual bool handleUIMessage(const std::string& message, const std::string& argument);

    // ModletGUI
    int getWidth() override { return GetSize().x; }
    int getHeight() override { return GetSize().y; }
    int getX() override { return GetPosition().x; }
    int getY() override { return GetPosition().y; }
    bool setGeometry(const WindowGeometry& g) override;
    void setVisibleGUI(bool visible) override { show(visible); }

    // ParameterUpdateCallback: the MIDI learn target.
    void parameterEdited(Parameter* parameter) override;
    // MIDIParamsSourceLifeListener: the learn source is going away.
    void sourceDestroyed() override;
    // ControlListener: the tool bar choices' parameters.
    Parameter* getParameter(int windowId) override;

    // The next window id for a control of a panel built in this window.
    int nextControlId() override { return ++lastControlId_; }
    wxFrame* panelFrame() override { return this; }
    int lastControlId() const { return lastControlId_; }
    Modlet* module() const { return module_; }
    ContainedGUI* panel() const { return panel_; }
    TToolBar* presetBar() const { return presetBar_; }
    TToolBar* actionBar() const { return actionBar_; }
    Choice* presetChoice() const { return presetChoice_; }
    Choice* modeChoice() const { return modeChoice_; }
    Choice* syncChoice() const { return syncRow_ ? syncRow_->choice() : nullptr; }
    StaticText* syncLabel() const { return syncRow_ ? syncRow_->label() : nullptr; }
    SyncRow* syncRow() const { return syncRow_.get(); }
    // The source attached to an item of the sync choice (null for "None").
    SyncSource* syncSourceAt(int item) const { return syncRow_ ? syncRow_->sourceAt(item) : nullptr; }
    wxMenu* presetsMenu() const { return presetsMenu_; }
    TToggleButton* learnButton() const { return learnButton_; }
    bool learning() const { return learning_; }
    MIDIParamsSource* learnSource() const { return learnSource_; }
    Parameter* learnTarget() const { return learnTarget_; }
    int learnCCType() const { return learnCCType_; }

private:
    void buildPresetBar();
    void buildActionBar();
    void selectPreset(int index);
    int selectedPreset() const;
    void startLearning();
    void stopLearning();
    void pollLearnSource();
    void removeMultiplePresets();
    Parameter* modeParameter() const;
    Modlet* modeOwner() const;
    void onCommand(wxCommandEvent& e);
    void onChoice(wxCommandEvent& e);
    void onClose(wxCloseEvent& e);
    void onMove(wxMoveEvent& e);
    void onSize(wxSizeEvent& e);
    // Grows the client area to hold the content; a window manager's
    // decorations, known only once the frame is mapped, must not eat it.
    void holdContent();
    void commonTail(Parameter* p);
    void enablePresetItems(bool enable);
    void drain(double elapsedMs);

    Modlet* module_;
    ContainedGUI* panel_ = nullptr;
    ParameterIdQueue queue_;
    std::vector<int> builtinScratch_, idScratch_;
    double sinceDrainMs_ = 1000.0;
    bool growPending_ = false;
    Placement placement_{this};
    TToolBar* presetBar_ = nullptr;
    TToolBar* actionBar_ = nullptr;
    Choice* presetChoice_ = nullptr;
    Choice* modeChoice_ = nullptr;
    wxMenu* presetsMenu_ = nullptr;
    TPullUpButton* presetsButton_ = nullptr;
    TToggleButton* learnButton_ = nullptr;
    std::unique_ptr<SyncRow> syncRow_;
    bool voiceGroupMode_ = false;
    std::string modeOwnerName_;
    bool learning_ = false;
    MIDIParamsSource* learnSource_ = nullptr;
    Parameter* learnTarget_ = nullptr;
    int learnCCType_ = 0;
    int lastControlId_ = 220;
};

// The factory the core asks for module windows.
ModuleWindowFactory& moduleWindowFactory();

}  // namespace taviro
