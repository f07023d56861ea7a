#pragma once
// The panels of the control family besides the comment's: the maps' Load
// Map and Save Map buttons on the window's tool bar, and the shift
// register's taps, length and direction. Registered by type id; GUI thread
// only, the modules reached through their parameters and the map
// interface.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>

#include <set>

namespace taviro {

class BaseMap;
class BoxRow;
class Choice;
class GUIContainer;
class Modlet;

// The comment, the two maps and the shift register.
void registerControlPanels();

class MapGUI : public wxPanel, public ContainedGUI {
public:
    MapGUI(GUIContainer* window, BaseMap* map);
    ~MapGUI() override;
    wxWindow* asWindow() override { return this; }
    int loadId() const { return loadId_; }
    int saveId() const { return saveId_; }

private:
    void onCommand(wxCommandEvent& e);

    GUIContainer* window_;
    BaseMap* map_;
    int loadId_ = 0, saveId_ = 0;
};

class LFSRGUI : public wxPanel, public ContainedGUI {
public:
    LFSRGUI(Modlet* module, GUIContainer* window);
    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }

    BoxRow* canvas() const { return canvas_; }
    Choice* lengthChoice() const { return length_; }
    Choice* directionChoice() const { return direction_; }

private:
    void onChoice(wxCommandEvent& e);

    Modlet* module_;
    BoxRow* canvas_ = nullptr;
    int lengthId_ = 0, directionId_ = 0;
    Choice* length_ = nullptr;
    Choice* direction_ = nullptr;
};

}  // namespace taviro
