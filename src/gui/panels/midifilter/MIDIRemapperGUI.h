#pragma once
// The multi remappers' panel: one drop-down list per table entry (every
// list shows the labels of entry 0), one check box per extra option after
// the entries, and "Reset all" on the window's tool bar, which maps every
// entry back to itself. The module is reached through its parameters only.
// GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <set>
#include <vector>

namespace taviro {

class CachedChoice;
class CheckBox;
class GUIContainer;
class TButton;

void registerMIDIRemapperPanels();

class MIDIRemapperGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    MIDIRemapperGUI(GUIContainer* window, Modlet* module, int entryCount, int extraCount);
    ~MIDIRemapperGUI() override;

    void parametersChanged(const std::set<int>& ids) override;
    Parameter* getParameter(int controlId) override;
    wxWindow* asWindow() override { return this; }

    CachedChoice* entryChoice(int entry) const;
    CheckBox* extraBox(int extra) const;
    TButton* resetButton() const { return reset_; }
    int resetButtonId() const { return resetButtonId_; }
    int firstEntryId() const { return firstEntryId_; }
    int lastEntryId() const { return lastEntryId_; }
    // Scrolls the control of an entry (or of an extra, counted on after
    // the entries) into view.
    void showEntry(int entry);

private:
    void onReset(wxCommandEvent& e);
    void onChoice(wxCommandEvent& e);
    void onCheckBox(wxCommandEvent& e);
    int intOf(int id) const;

    Modlet* module_;
    GUIContainer* window_;
    int entryCount_;
    int resetButtonId_ = 0, firstEntryId_ = 0, lastEntryId_ = 0;
    TButton* reset_ = nullptr;
    wxScrolledWindow* scrolled_ = nullptr;
    std::vector<CachedChoice*> entryChoices_;
    std::vector<CheckBox*> extraBoxes_;
};

}  // namespace taviro
