#pragma once
// The step sequencer's editor: a row of controls (sequence files, zoom,
// transport, BPM, Steps, Channel, Sequence, Playlist Mode) above a
// piano-roll canvas of the shown sequence, 128 note rows by 32 steps. The
// canvas writes the module's cells one at a time (single atomic bytes the
// audio thread reads whole) and recounts the row's used flag after each.
// GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/pen.h>
#include <wx/scrolwin.h>

#include <set>
#include <string>

class wxBitmapButton;

namespace taviro {

class CheckBox;
class Choice;
class GUIContainer;
class MIDIStepSequencer;
class MIDIStepSequencerGUI;
class PlayListGridFrame;
class TButton;
class TextBox;

void registerSequencingPanels();

// The sequence-file commands of the panel: a file dialog, then the module's
// reader or writer (which run the shared path check). True when the user
// confirmed the dialog.
bool saveSequencesWithDialog(wxWindow* parent, MIDIStepSequencer* module);
bool loadSequencesWithDialog(wxWindow* parent, MIDIStepSequencer* module);

class SequencerCanvas : public wxScrolledWindow {
public:
    static constexpr int cellWidth = 16;
    SequencerCanvas(MIDIStepSequencerGUI* panel, MIDIStepSequencer* module);

    // Scrolls the shown sequence's notes (or middle C) into the middle of
    // the view; done on opening and on every zoom.
    void scrollToNotes();
    void setZoom(int zoom);
    int zoom() const { return zoom_; }
    int rowHeight() const { return rowHeight_; }
    int leftMargin() const { return leftMargin_; }
    int topMargin() const { return topMargin_; }
    void setStatusWindow(wxFrame* frame) { statusWindow_ = frame; }
    // Polls the module's position at most every 100 ms and repaints when
    // the play cursor moved.
    void poll(double elapsedMs);
    // Window point (client coordinates) of the centre of a cell.
    wxPoint cellCentre(int step, int note) const;
    bool showsCursor() const { return showCursor_; }

private:
    void onPaint(wxPaintEvent& e);
    void onMouseMove(wxMouseEvent& e);
    void onLeftDown(wxMouseEvent& e);
    void onRightDown(wxMouseEvent& e);
    void onMiddleDown(wxMouseEvent& e);
    void onButtonUp(wxMouseEvent& e);
    void paintFull(wxDC& dc, bool withCursor);
    void drawGrid(wxDC& dc, int firstRow, int lastRow);
    void drawNotes(wxDC& dc, int firstRow, int lastRow);
    wxPoint logical(const wxMouseEvent& e) const;
    bool hit(const wxPoint& p, int& column, int& row) const;
    int shownSequence() const;
    int8_t cell(int step, int note) const;
    void setCell(int step, int note, int8_t value);
    void eraseNote(int column, int note);
    void requestBand();
    void status(const wxString& text);
    void startErase(const wxMouseEvent& e);

    MIDIStepSequencer* module_;
    wxFrame* statusWindow_ = nullptr;
    int zoom_ = 32;
    int leftMargin_ = 28, topMargin_ = 5;
    int rowHeight_ = 16;
    float inverseCellWidth_ = 1.0f / 16.0f, inverseRowHeight_ = 1.0f / 16.0f;
    wxPoint bodyShape_[4], singleShape_[4], startShape_[5], endShape_[5];
    int mouseMode_ = 0;
    int hoverColumn_ = -1, hoverRow_ = -1;
    int dragColumn_ = 0, dragRow_ = 0, dragLimit_ = 0;
    bool dragActive_ = false;
    int lastY_ = 0;
    int bandTop_ = 0;
    bool bandRepaint_ = false;
    wxBitmap offscreen_;
    double idleElapsed_ = 0.0;
    double drawnPosition_ = 0.0;
    bool showCursor_ = true;
    wxString velocityLabel_;
    wxPen activeMainPen_, activeQuarterPen_, activeStepPen_, inactiveMainPen_, inactiveQuarterPen_, inactiveStepPen_;
};

class MIDIStepSequencerGUI : public wxPanel, public ContainedGUI, public ControlListener {
public:
    MIDIStepSequencerGUI(MIDIStepSequencer* module, GUIContainer* window);
    ~MIDIStepSequencerGUI() override;

    void parametersChanged(const std::set<int>& ids) override;
    void onIdle(double elapsedMs) override;
    Parameter* getParameter(int controlId) override;
    wxWindow* asWindow() override { return this; }

    SequencerCanvas* canvas() const { return canvas_; }
    TextBox* bpmBox() const { return bpmBox_; }
    Choice* sequenceChoice() const { return sequenceChoice_; }
    Choice* stepsChoice() const { return stepsChoice_; }
    Choice* channelChoice() const { return channelChoice_; }
    CheckBox* playlistBox() const { return playlistBox_; }
    TButton* playlistButton() const { return playlistButton_; }
    wxBitmapButton* openButton() const { return openButton_; }
    wxBitmapButton* saveButton() const { return saveButton_; }
    wxBitmapButton* zoomInButton() const { return zoomIn_; }
    wxBitmapButton* zoomOutButton() const { return zoomOut_; }
    wxBitmapButton* playButton() const { return play_; }
    wxBitmapButton* stopButton() const { return stop_; }
    int firstControlId() const { return firstId_; }
    // Set and cleared by the playlist window as it is built and destroyed.
    void setPlaylistOpen(bool open) { playlistOpen_ = open; }
    bool playlistOpen() const { return playlistOpen_; }
    PlayListGridFrame* playlistWindow() const { return playlistOpen_ ? playlistWindow_ : nullptr; }

private:
    enum Control : int { bpmC, sequenceC, stepsC, channelC, openC, saveC, playlistModeC, editPlaylistC, zoomInC,
                         zoomOutC, playC, stopC, controlCount };
    void onCommand(wxCommandEvent& e);
    void onZoom(wxCommandEvent& e);
    void onPlayStop(wxCommandEvent& e);
    void onOpen(wxCommandEvent& e);
    void onSave(wxCommandEvent& e);
    void commit(int parameterId);
    int intOf(int parameterId) const;
    void showTransport();
    int id(Control c) const { return firstId_ + c; }

    MIDIStepSequencer* module_;
    GUIContainer* window_;
    int firstId_ = 0;
    TextBox* bpmBox_ = nullptr;
    Choice* sequenceChoice_ = nullptr;
    Choice* stepsChoice_ = nullptr;
    Choice* channelChoice_ = nullptr;
    CheckBox* playlistBox_ = nullptr;
    TButton* playlistButton_ = nullptr;
    wxBitmapButton *openButton_ = nullptr, *saveButton_ = nullptr, *zoomIn_ = nullptr, *zoomOut_ = nullptr,
                   *play_ = nullptr, *stop_ = nullptr;
    SequencerCanvas* canvas_ = nullptr;
    bool playlistOpen_ = false;
    PlayListGridFrame* playlistWindow_ = nullptr;
};

}  // namespace taviro
