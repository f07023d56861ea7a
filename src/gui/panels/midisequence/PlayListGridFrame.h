#pragma once
// The step sequencer's playlist editor: a grid with one column per
// playlist event and a row per channel (the sequence it plays, or none),
// one for the tempo and one for the step count, under a row of boxes for
// the playlist's length, start and end and the defaults. It keeps no copy:
// every cell is read from the module when drawn and every accepted edit
// goes to the module at once (the module's playlist lock covers the
// writes; the audio thread only tries it). GUI thread only.
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/timer.h>

namespace taviro {

class MIDIStepSequencer;
class MIDIStepSequencerGUI;
class TextBox;

class PlayListGrid : public wxGridTableBase {
public:
    explicit PlayListGrid(MIDIStepSequencer* module) : module_(module) {}
    int GetNumberRows() override { return 18; }
    int GetNumberCols() override;
    bool IsEmptyCell(int, int) override { return false; }
    wxString GetValue(int row, int col) override;
    void SetValue(int row, int col, const wxString& value) override;
    wxString GetTypeName(int row, int col) override;
    bool CanGetValueAs(int row, int col, const wxString& typeName) override;
    bool CanSetValueAs(int row, int col, const wxString& typeName) override;
    long GetValueAsLong(int row, int col) override;
    bool GetValueAsBool(int, int) override { return false; }
    void SetValueAsLong(int row, int col, long value) override;
    void SetValueAsBool(int, int, bool) override {}
    wxString GetRowLabelValue(int row) override;
    wxString GetColLabelValue(int col) override;

private:
    MIDIStepSequencer* module_;
};

// Shades the odd rows light grey.
class MyGridCellAttrProvider : public wxGridCellAttrProvider {
public:
    MyGridCellAttrProvider();
    ~MyGridCellAttrProvider() override;
    wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) const override;

private:
    wxGridCellAttr* odd_;
};

class PlayListGridFrame : public wxFrame {
public:
    enum : int { timerId = 2002, lengthId, startId, endId, bpmId, setBpmId, stepsId, setStepsId, resetId };
    PlayListGridFrame(MIDIStepSequencerGUI* panel, MIDIStepSequencer* module);
    ~PlayListGridFrame() override;

    wxGrid* grid() const { return grid_; }
    TextBox* box(int id) const;
    wxButton* button(int id) const;

private:
    void onTimer(wxTimerEvent& e);
    void onCommand(wxCommandEvent& e);
    void showRange();

    MIDIStepSequencerGUI* panel_;
    MIDIStepSequencer* module_;
    wxTimer* timer_ = nullptr;
    wxGrid* grid_ = nullptr;
};

}  // namespace taviro
