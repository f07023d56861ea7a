#pragma once
// The frame around a hosted plug-in's own editor: two tool bar rows
// (programs with rename, load and save; module rename, random, mutate,
// processing mode) above a panel with an X window of its own, which the
// plug-in's view is put into. The frame never calls the plug-in: what the
// user does goes to its PluginFrameHost. GUI thread, except
// queueParameterUpdate.
#include "app/PluginFrames.h"
#include "gui/GuiInterfaces.h"
#include "gui/ParameterIdQueue.h"
#include "gui/SyncRow.h"
#include "parameters/MIDIParamsSource.h"

#include <atomic>
#include <map>
#include <memory>

#include <wx/frame.h>

class wxPanel;
class wxBoxSizer;
class wxMenu;

namespace taviro {

class Choice;
class Slider;
class StaticText;
class TButton;
class TPullUpButton;
class TextBox;
class TToggleButton;

class PluginEditorFrame : public wxFrame,
                          public PluginFrame,
                          public ControlListener,
                          public MIDIParamsSourceLifeListener {
public:
    // Window ids of the frame and its tool bar.
    enum Id : int {
        frameId = 199,
        randomId = 200,
        renameProgramId = 201,
        lockId = 202,
        paramsId = 203,
        mutateId = 204,
        syncChoiceId = 205,
        syncLabelId = 206,
        programId = 9999,
        loadId = 10000,
        saveId = 10001,
        renameModuleId = 10002,
        learnId = 10003,
        modeId = 10004,
        firstRowId = 10005,
        secondRowId = 10006,
        // Row k of the generic panel: slider, value field, display label.
        firstRowControlId = 11000
    };

    PluginEditorFrame(PluginFrameHost* host, PluginFrameKind kind, const std::string& title, int x, int y,
                      int width, int height, wxWindow* owner = nullptr);
    ~PluginEditorFrame() override;

    // ---- PluginFrame ----
    unsigned long editorWindow() override;
    void sizeEditor(int width, int height) override;
    void editorSize(int& width, int& height) override;
    bool editorHasChild() override;
    void show(bool visible) override;
    bool isShown() override { return IsShown(); }
    void setFrameTitle(const std::string& title) override;
    void frameRect(int& x, int& y, int& width, int& height) override;
    void queueParameterUpdate(int id) override { queue_.push(id); }
    void idle() override;
    void enablePrograms(bool on) override;
    void addProgramName(const std::string& name) override;
    void clearPrograms() override;
    void selectProgram(int index) override;
    void renameCurrentProgram(const std::string& name) override;
    void parameterTouched(Parameter* parameter) override { touched_.store(parameter); }
    void showProgramName(const std::string& name) override;

    // ---- MIDIParamsSourceLifeListener ----
    void sourceDestroyed() override;

    // ---- ControlListener ----
    Parameter* getParameter(int windowId) override;

    // The generic panel's rows (empty for a plug-in's own editor).
    struct Row {
        int parameterId;
        Slider* slider;
        TextBox* value;
        StaticText* display;
        double shown;
    };
    const std::vector<Row>& rows() const { return rows_; }
    std::string statusText() const;
    // A row's slider moved to position (0 to 255) or its value field
    // committed, as the toolkit's events do.
    void sliderMoved(size_t row, int position);
    void valueEntered(size_t row);

    // MIDI learn from the tool bar's toggle.
    TToggleButton* learnButton() const { return learnButton_; }
    void toggleLearning();
    bool learning() const { return learning_; }
    MIDIParamsSource* learnSource() const { return learnSource_; }
    Parameter* learnTarget() const { return learnTarget_; }

    // From now on the frame calls no module.
    void detach();
    // The module the frame is of; null once detached.
    Modlet* module() { return host_->frameModule(); }

    // What tests look at.
    wxPanel* editorPanel() const { return panel_; }
    // The program choice; VST 3 and Audio Unit frames keep their programs
    // there too, but show them as the pull-up button's menu tree.
    Choice* programChoice() const { return programs_; }
    TPullUpButton* programButton() const { return programButton_; }
    // The menu's item ids: a program's index + 1000, while below the tool
    // bar's own ids; a folder's submenu has 35100, one inside a folder
    // 35101.
    static constexpr int firstProgramItemId = 1000, programSubmenuId = 35100, nestedSubmenuId = 35101;
    // A program name as a menu shows it: a leading "&" (not "&&") doubled.
    static std::string programMenuLabel(const std::string& text);
    Choice* modeChoice() const { return mode_; }
    SyncRow* syncRow() const { return sync_.get(); }
    // The Load and Save of the tool bar with the dialog's answer: path and
    // filter index (0 banks, 1 programs for VST 2).
    void loadFile(const std::string& path);
    void saveFile(const std::string& path, int filterIndex);

    // The character, virtual key and modifier sent to the editor for a
    // toolkit key code and its modifier flags (wxMOD_*).
    struct EditorKey {
        int character, virtualKey, modifier;
    };
    static EditorKey editorKey(int keyCode, int modifierFlags);

    // The file name a VST 2 frame's Save writes for a chosen path and filter.
    static std::string savePath(const std::string& path, int filterIndex);

    // The window style a frame of this kind opens with: a VST 2 frame of
    // rows is resizable without a maximise box; a frame around a plug-in's
    // own view (and any Audio Unit's) has both, or neither while manual
    // resizing of hosted plug-in windows is off.
    static long frameStyle(PluginFrameKind kind);

private:
    void onCommand(wxCommandEvent& e);
    void onClose(wxCloseEvent& e);
    void onMove(wxMoveEvent& e);
    void onSize(wxSizeEvent& e);
    void onKey(wxKeyEvent& e);
    void fileDialog(bool save);
    // A VST 3 frame's Save: the preset's name, then the module saves it.
    void savePresetByName();
    void renameProgram();
    void renameModule();
    void fillMode();
    // The tool rows' height in a frame of that client width (their controls
    // flow into lines around a plug-in's own view), the frame's width
    // around a view of that width, and the rows set to flow at a width.
    int rowHeight(const wxWindow* row, int width) const;
    int toolbarHeight(int width) const;
    int frameWidthFor(int editorWidth) const;
    void flowRows(int width);
    bool hasProgramMenu() const
    {
        return kind_ == PluginFrameKind::vst3 || kind_ == PluginFrameKind::audioUnit ||
               kind_ == PluginFrameKind::audioUnitGeneric;
    }
    bool isGeneric() const
    {
        return kind_ == PluginFrameKind::generic || kind_ == PluginFrameKind::audioUnitGeneric;
    }
    void buildRows();
    void refreshRow(Row& row, bool status);
    void onSlider(wxCommandEvent& e);
    void onValueEnter(wxCommandEvent& e);
    Row* rowOfControl(int windowId, size_t& index);

    struct Orphan : PluginFrameHost {
        Modlet* frameModule() override { return nullptr; }
        void frameCloseRequested() override {}
        void frameMoved(int, int) override {}
    };
    Orphan orphan_;
    PluginFrameHost* host_;
    PluginFrameKind kind_;
    ParameterIdQueue queue_;
    wxBoxSizer* sizer_ = nullptr;
    wxWindow* toolRows_[2] = {nullptr, nullptr};
    wxPanel* panel_ = nullptr;
    Choice* programs_ = nullptr;
    TPullUpButton* programButton_ = nullptr;
    bool programMenuDirty_ = false;
    void rebuildProgramMenu();
    wxMenu* programSubmenu(std::map<std::string, wxMenu*>& menus, const std::string& path);
    void showProgramLabel();
    Choice* mode_ = nullptr;
    std::unique_ptr<SyncRow> sync_;
    TButton* renameProgram_ = nullptr;
    TButton* load_ = nullptr;
    bool programsEnabled_ = true;
    bool firstProgramPending_ = true;
    int editorWidth_ = 0, editorHeight_ = 0;
    bool sizing_ = false;
    wxSize lastClient_;
    std::vector<int> builtinIds_, ids_;
    std::vector<Row> rows_;
    void learnStep();
    void stopLearning();
    // An Audio Unit's Rename and Load act on its own (last, "User")
    // preset only: enabled while that one is chosen.
    void enableProgramButtons();
    TToggleButton* learnButton_ = nullptr;
    bool learning_ = false;
    MIDIParamsSource* learnSource_ = nullptr;
    Parameter* learnTarget_ = nullptr;
    int learnCCType_ = 0;
    std::atomic<Parameter*> touched_{nullptr};
};

// The frames of the window library.
class WindowPluginFrames : public PluginFrames {
public:
    PluginFrame* openFrame(PluginFrameHost* host, PluginFrameKind kind, const std::string& title, int x, int y,
                           int width, int height, void* owner) override;
    void closeFrame(PluginFrame* frame) override;
    bool choosePluginFiles(const std::string& title, const std::string& folder,
                           const std::vector<std::string>& extensions, PluginFileMode mode,
                           std::vector<std::string>& chosen) override;
    void screenSize(int& width, int& height) override;
};

WindowPluginFrames& windowPluginFrames();

}  // namespace taviro
