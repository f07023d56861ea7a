#pragma once
// The per-item MIDI filters' panel: one row per selection parameter (its
// name and a check box) in a scrolled grid, and "Select all", "Unselect
// all", "Inverse selection" and "Set Range" on the window's tool bar. The
// buttons work on the items only; an extra parameter after them (the
// "other messages" switch) gets a check box and is left alone. The module
// is reached through its parameters only. GUI thread only.
#include "gui/GuiInterfaces.h"
#include "gui/dialogs/Dialogs.h"

#include <wx/panel.h>

#include <set>
#include <string>
#include <vector>

namespace taviro {

class CheckBox;
class Choice;
class GUIContainer;
class TButton;

void registerMIDIItemFilterPanels();

class SelectRangeDialog : public ModalDialog {
public:
    static constexpr int okId = 5100, cancelId = 5101;
    SelectRangeDialog(wxWindow* parent, const std::vector<std::string>& names);
    int fromIndex() const { return fromIndex_; }
    int toIndex() const { return toIndex_; }
    Choice* fromChoice() const { return fromChoice_; }
    Choice* toChoice() const { return toChoice_; }
    TButton* okButton() const { return ok_; }
    TButton* cancelButton() const { return cancel_; }

private:
    void onOK(wxCommandEvent& e);
    void onCancel(wxCommandEvent& e);

    Choice* fromChoice_ = nullptr;
    Choice* toChoice_ = nullptr;
    TButton* ok_ = nullptr;
    TButton* cancel_ = nullptr;
    int fromIndex_ = 0, toIndex_ = 0;
};

class MIDIFilterGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    MIDIFilterGUI(GUIContainer* window, Modlet* module, int itemCount, int extraCount);
    ~MIDIFilterGUI() override;

    void parametersChanged(const std::set<int>& ids) override;
    Parameter* getParameter(int controlId) override;
    wxWindow* asWindow() override { return this; }

    CheckBox* checkBox(int parameterId) const;
    TButton* button(int which) const { return buttons_[which]; }  // 0 all, 1 none, 2 inverse, 3 range
    int firstItemId() const { return firstItemId_; }
    int lastItemId() const { return lastItemId_; }
    int buttonId(int which) const { return firstButtonId_ + which; }

private:
    void onCommand(wxCommandEvent& e);
    void onCheckBox(wxCommandEvent& e);
    bool itemValue(int i) const;
    void setItem(int i, bool value);
    void selectRange();

    Modlet* module_;
    GUIContainer* window_;
    int itemCount_, extraCount_;
    int firstButtonId_ = 0, firstItemId_ = 0, lastItemId_ = 0;
    TButton* buttons_[4] = {};
    std::vector<CheckBox*> checkBoxes_;
    std::vector<std::string> itemNames_;
};

}  // namespace taviro
