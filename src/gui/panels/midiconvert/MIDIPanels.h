#pragma once
// The own panels of two MIDI modules: the note-on value list's (its
// "Values" text and the user range of "Modulation") and the MIDI
// monitors' (Freeze, the activity text, Clear Buffer). Registered by type
// id; the modules never see them. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <set>

namespace taviro {

class CheckBox;
class GUIContainer;
class Modlet;
class Parameter;
class TButton;
class TextBox;

// Registers both panels for their module types; once, at library start.
void registerMIDIModulePanels();

class MIDINoteOnToValueListGUI : public wxPanel, public ContainedGUI {
public:
    MIDINoteOnToValueListGUI(Modlet* module, GUIContainer* window);

    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }

    TextBox* minimumBox() const { return minBox_; }
    TextBox* maximumBox() const { return maxBox_; }
    TextBox* valuesBox() const { return valuesBox_; }
    int minimumId() const { return minId_; }
    int maximumId() const { return maxId_; }
    int valuesId() const { return valuesId_; }

private:
    void onBoundEvent(wxCommandEvent& e);
    void onValuesEvent(wxCommandEvent& e);
    void commitValues();
    Parameter* modulation() const;

    Modlet* module_;
    int minId_ = 0, maxId_ = 0, valuesId_ = 0;
    double shownMin_ = 0.0, shownMax_ = 0.0;
    TextBox* minBox_ = nullptr;
    TextBox* maxBox_ = nullptr;
    TextBox* valuesBox_ = nullptr;
};

class MIDIMonitorGUI : public wxPanel, public ContainedGUI {
public:
    MIDIMonitorGUI(Modlet* module, GUIContainer* window);

    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }

    CheckBox* freezeBox() const { return freeze_; }
    TextBox* activityBox() const { return activity_; }
    TButton* clearButton() const { return clear_; }

private:
    void onFreeze(wxCommandEvent& e);
    void onClear(wxCommandEvent& e);

    Modlet* module_;
    CheckBox* freeze_ = nullptr;
    TextBox* activity_ = nullptr;
    TButton* clear_ = nullptr;
};

}  // namespace taviro
