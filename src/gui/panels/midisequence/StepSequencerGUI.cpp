/*
 * Shows one sequence of the step sequencer as a grid of 32 steps by 128 notes, with a row of
 * controls above it. Mouse events on the canvas edit the module's cells directly, and painting
 * reads them back, so no second copy of the notes exists. A cell is 0 when empty, 1 to 127 for a
 * note's head with its velocity, -1 for a tie and -2 for the last tie. The controls write module
 * parameters and report them, while parametersChanged carries changes the other way. Idle calls
 * move the play cursor.
 */
#include "gui/panels/midisequence/StepSequencerGUI.h"

#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "core/NoteTables.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/BundleImage.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/panels/midisequence/PlayListGridFrame.h"
#include "modules/midisequence/MIDIStepSequencer.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"

#include <wx/bmpbuttn.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include <algorithm>
#include <cmath>

namespace taviro {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

using Seq = MIDIStepSequencer;

wxBitmap bundleBitmap(const char* name)
{
    wxImage image;
    // An image that can't be loaded gives a 24 by 24 bitmap, so the button is still created.
    if (!loadImageFile(bundleImagePath(name), image))
        return wxBitmap(24, 24);
    return wxBitmap(image);
}

FileDialogAnswer askForSequenceFile(wxWindow* parent, long style)
{
    FileDialogRequest request;
    request.parent = parent;
    request.message = tr("Select a file");
    request.directory = MIDIStepSequencer::sequenceFileFolder();
    request.wildcard = tr("Modlet MIDISeq files (*.mmsd)|*.mmsd");
    request.style = style;
    FileDialogAnswer answer = runFileDialog(request);
    // A cancelled dialog leaves the remembered folder alone.
    if (answer.ok)
        MIDIStepSequencer::rememberSequenceFileFolder(answer.directory);
    return answer;
}

}  // namespace

// Ties the module's identifier to a function that builds its panel. A module of another type under
// that identifier yields null instead of a panel.
void registerSequencingPanels()
{
    registerModulePanel("com.taviro.MidiStepSequencer", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* sequencer = dynamic_cast<MIDIStepSequencer*>(m);
        return sequencer ? new MIDIStepSequencerGUI(sequencer, w) : nullptr;
    });
}

// The result says whether the dialog was confirmed, not whether the file was written. An empty
// path still returns true, with nothing saved.
bool saveSequencesWithDialog(wxWindow* parent, MIDIStepSequencer* module)
{
    const FileDialogAnswer answer = askForSequenceFile(parent, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!answer.ok)
        return false;
    if (!answer.paths.empty() && !answer.paths.front().empty())
        module->saveSequenceFile(answer.paths.front());
    return true;
}

bool loadSequencesWithDialog(wxWindow* parent, MIDIStepSequencer* module)
{
    const FileDialogAnswer answer = askForSequenceFile(parent, wxFD_OPEN);
    if (!answer.ok)
        return false;
    if (!answer.paths.empty() && !answer.paths.front().empty())
        module->loadSequenceFile(answer.paths.front());
    return true;
}

// ---------------------------------------------------------------- canvas

SequencerCanvas::SequencerCanvas(MIDIStepSequencerGUI* panel, MIDIStepSequencer* module)
    : wxScrolledWindow(panel, wxID_ANY, wxPoint(0, 0), wxSize(400, 200), wxSUNKEN_BORDER | wxVSCROLL, "panel"),
      module_(module),
      velocityLabel_(trw("Velocity")),
      activeMainPen_(wxColour(225, 225, 225)),
      activeQuarterPen_(wxColour(175, 175, 175)),
      activeStepPen_(wxColour(125, 125, 125)),
      inactiveMainPen_(wxColour(75, 75, 75)),
      inactiveQuarterPen_(wxColour(50, 50, 50)),
      inactiveStepPen_(wxColour(25, 25, 25))
{
    // The paint handler covers the whole background itself. Together with the empty erase handler
    // below, this avoids a flash of background before each paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxBLACK);
    // Must come first: it sets the row height and margins that the later scrolling and painting
    // depend on.
    setZoom(32);
    SetScrollbars(16, 16, 0, 129, 0, 0);
    // The bitmap is as tall as the virtual canvas, 129 units of 16 pixels or 2064, so a band can
    // be drawn in it at its canvas position. onPaint checks the height again before use.
    offscreen_.Create(1700, std::max(1, GetVirtualSize().y), 32);
    int show = 1;
    // A setting that can't be read leaves the cursor switched on; an explicit 0 hides it.
    if (readConfigInt(ConfigKey::stepSequencerShowCursor, show) && show == 0)
        showCursor_ = false;
    Bind(wxEVT_PAINT, &SequencerCanvas::onPaint, this);
    Bind(wxEVT_MOTION, &SequencerCanvas::onMouseMove, this);
    Bind(wxEVT_LEFT_DOWN, &SequencerCanvas::onLeftDown, this);
    Bind(wxEVT_RIGHT_DOWN, &SequencerCanvas::onRightDown, this);
    Bind(wxEVT_MIDDLE_DOWN, &SequencerCanvas::onMiddleDown, this);
    for (auto type : {wxEVT_LEFT_UP, wxEVT_RIGHT_UP, wxEVT_MIDDLE_UP})
        Bind(type, &SequencerCanvas::onButtonUp, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    // Needed again although setZoom already scrolled: the SetScrollbars call after it went back to
    // the top.
    scrollToNotes();
}

void SequencerCanvas::scrollToNotes()
{
    // The middle of the notes the shown sequence plays in the middle of
    // the view; an empty sequence opens around middle C. The top of the
    // grid (G 9) is where no one writes.
    const int sequence = shownSequence();
    int highest = -1, lowest = -1;
    // Runs from the top note down, so the first used note is the highest and the last one met is
    // the lowest.
    for (int note = 127; note >= 0; --note)
        if (module_->isNoteUsed(sequence, note)) {
            if (highest < 0)
                highest = note;
            lowest = note;
        }
    // The midpoint rounds up: notes 72 and 61 give 67.
    const int centreNote = highest < 0 ? 60 : (highest + lowest + 1) / 2;
    int px = 0, py = 0;
    GetScrollPixelsPerUnit(&px, &py);
    // Without a vertical scroll unit the division below would be by zero.
    if (py <= 0)
        return;
    // Row 0 is note 127. At zoom 32 note 60 has its centre at 5 + 67 * 16 + 8 = 1085; in a view
    // 400 pixels high with 16-pixel units that scrolls to unit 55.
    const int centre = topMargin_ + (127 - centreNote) * rowHeight_ + rowHeight_ / 2;
    Scroll(0, std::max(0, (centre - GetClientSize().y / 2) / py));
}

// Recomputes everything that depends on the row height: note shapes, scroll range and position.
// The cell width stays the same, so zooming changes the height alone. The zoom must be at least 2,
// or the row height becomes zero.
void SequencerCanvas::setZoom(int zoom)
{
    zoom_ = zoom;
    rowHeight_ = zoom / 2;
    inverseRowHeight_ = 1.0f / static_cast<float>(rowHeight_);
    leftMargin_ = 28;
    topMargin_ = 5;
    // The shapes are two pixels lower than a row, leaving its lines visible, and their points sit
    // at height a. Zoom 32 gives rows of 16, h of 14 and a of 7.
    const int c = cellWidth, h = rowHeight_ - 2, a = zoom / 4 - 1;
    const wxPoint body[4] = {{0, 0}, {0, h}, {c, h}, {c, 0}};
    // A note of one step is a diamond. A longer one is pieced together from a start pointed on the
    // left, a rectangle, and an end pointed on the right.
    const wxPoint single[4] = {{0, a}, {c / 2, h}, {c, a}, {c / 2, 0}};
    const wxPoint start[5] = {{0, a}, {c / 2, h}, {c, h}, {c, 0}, {c / 2, 0}};
    const wxPoint end[5] = {{0, 0}, {0, h}, {c / 2, h}, {c, a}, {c / 2, 0}};
    std::copy(body, body + 4, bodyShape_);
    std::copy(single, single + 4, singleShape_);
    std::copy(start, start + 5, startShape_);
    std::copy(end, end + 5, endShape_);
    // Counts scroll units of 20 pixels with about 8 percent to spare. Zoom 32 gives 110 units, or
    // 2200 pixels, for rows ending at 2053.
    const int units = zoom == 14 ? 50 : static_cast<int>((rowHeight_ * 128 / 20) * 1.08);
    SetScrollbars(16, 20, 0, units, 0, 0);
    scrollToNotes();
    Refresh(false);
}

// The parameter counts from one and the result from zero. Clamping keeps it a usable sequence
// index, and a missing parameter gives 0.
int SequencerCanvas::shownSequence() const
{
    int32_t v = 1;
    if (Parameter* p = module_->getParameter(Seq::sequence))
        p->getValue(v);
    return std::clamp(v - 1, 0, Seq::sequenceCount - 1);
}

int8_t SequencerCanvas::cell(int step, int note) const { return module_->cell(shownSequence(), step, note); }

void SequencerCanvas::setCell(int step, int note, int8_t value)
{
    // The module recounts the row's used flag with every write.
    module_->setCell(shownSequence(), step, note, value);
}

// Turns a position in the window into one on the canvas. The vertical unit is asked for because it
// differs between the constructor and setZoom; the horizontal one is 16 in both. Scrolled by 44
// units of 20, y 30 becomes 910.
wxPoint SequencerCanvas::logical(const wxMouseEvent& e) const
{
    int ux = 0, uy = 0, px = 0, py = 0;
    GetViewStart(&ux, &uy);
    GetScrollPixelsPerUnit(&px, &py);
    return wxPoint(e.GetX() + ux * 16, e.GetY() + uy * py);
}

bool SequencerCanvas::hit(const wxPoint& p, int& column, int& row) const
{
    column = static_cast<int>(static_cast<float>(p.x - leftMargin_) / static_cast<float>(cellWidth));
    row = static_cast<int>(static_cast<float>(p.y - topMargin_) / static_cast<float>(rowHeight_));
    // A negative number turns into a huge unsigned one, so one comparison checks both ends. Column
    // and row are set even when the result is false, which the drawing drag relies on.
    return static_cast<unsigned>(column) < 32u && static_cast<unsigned>(row) < 128u;
}

// Goes the opposite way to logical and hit: from a step and note to a window position, with the
// scroll offset taken off.
wxPoint SequencerCanvas::cellCentre(int step, int note) const
{
    int ux = 0, uy = 0, px = 0, py = 0;
    GetViewStart(&ux, &uy);
    GetScrollPixelsPerUnit(&px, &py);
    const int row = 127 - note;
    return wxPoint(leftMargin_ + step * cellWidth + cellWidth / 2 - ux * 16,
                   topMargin_ + row * rowHeight_ + rowHeight_ / 2 - uy * py);
}

// Marks the next paint as a band paint and invalidates a strip about two rows high. bandTop_ is a
// window coordinate, set beforehand by the mouse handler to three quarters of a row above the
// pointer.
void SequencerCanvas::requestBand()
{
    bandRepaint_ = true;
    RefreshRect(wxRect(0, bandTop_, 32 * cellWidth + leftMargin_, 2 * rowHeight_ + topMargin_), false);
}

void SequencerCanvas::status(const wxString& text)
{
    if (statusWindow_ && statusWindow_->GetStatusBar())
        statusWindow_->SetStatusText(text.Left(30), 0);
}

// Looks at the play position after at least 100 ms of accumulated time, and repaints when it has
// moved since the last look. The stored position is the one paintFull uses for the cursor.
void SequencerCanvas::poll(double elapsedMs)
{
    idleElapsed_ += elapsedMs;
    if (idleElapsed_ < 100.0)
        return;
    const double position = module_->blockStartPosition();
    if (position != drawnPosition_) {
        drawnPosition_ = position;
        Refresh(false);
    }
    idleElapsed_ = 0.0;
}

void SequencerCanvas::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // Shifts the origin by the scroll position, so all drawing below uses canvas coordinates.
    DoPrepareDC(dc);
    if (!bandRepaint_) {
        paintFull(dc, true);
        return;
    }
    // Cleared before drawing, so a later paint from another cause covers the whole canvas again.
    bandRepaint_ = false;
    const wxRect box = GetUpdateRegion().GetBox();
    // A box taller than the requested strip means other damage was merged into this paint, and the
    // band alone would leave it undrawn. With rows of 16 pixels the limit is 47.
    if (box.height > topMargin_ + 2 * rowHeight_ + 10) {
        paintFull(dc, false);
        return;
    }
    // Only the rows around the edit, drawn off screen and copied.
    int bx = 0, by = 0;
    CalcUnscrolledPosition(box.x, box.y, &bx, &by);
    const int row0 = static_cast<int>(static_cast<float>(by - topMargin_) / static_cast<float>(rowHeight_));
    // Starts one row above the damaged strip. With rows of 16, a box at canvas y 85 that is 37
    // high gives row0 = 5, top = 69 and height = 69.
    const int top = std::max(0, rowHeight_ * row0 + topMargin_ - rowHeight_);
    const int height = box.height + 2 * rowHeight_;
    if (!offscreen_.IsOk() || offscreen_.GetHeight() < top + height) {
        paintFull(dc, false);
        return;
    }
    wxMemoryDC memory(offscreen_);
    memory.SetBackground(*wxBLACK_BRUSH);
    memory.Clear();
    memory.SetBrush(*wxBLACK_BRUSH);
    memory.SetPen(*wxBLACK_PEN);
    memory.DrawRectangle(bx, top, box.width, height);
    // Must cover the whole copied strip, or black gaps would appear. In that example rows 3 to 8
    // span 53 to 149 and the strip 69 to 138.
    const int first = std::max(0, row0 - 2), last = std::min(127, row0 + 3);
    drawGrid(memory, first, last);
    drawNotes(memory, first, last);
    // Source and target coordinates are the same, because the bitmap is laid out like the canvas.
    dc.Blit(bx, top, box.width, height, &memory, bx, top);
}

void SequencerCanvas::paintFull(wxDC& dc, bool withCursor)
{
    int w = GetClientSize().x;
    if (w == 0)
        w = 700;
    const int height = GetVirtualSize().y;
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawRectangle(0, 0, w, height);
    drawGrid(dc, 0, 127);
    drawNotes(dc, 0, 127);
    if (withCursor && showCursor_) {
        dc.SetPen(*wxGREEN_PEN);
        // One unit of position spans eight cells, and position 4 reaches the right end of the 32
        // cells. At position 2 the line stands 16 cells from the margin.
        const int x = static_cast<int>(32 * cellWidth * drawnPosition_ * 0.25 + leftMargin_);
        dc.DrawLine(x, 0, x, height);
    }
}

// Draws the lines for a range of rows, brighter up to the step count and darker beyond it. The
// count is clamped to 1 to 32 so that both parts stay within the grid.
void SequencerCanvas::drawGrid(wxDC& dc, int firstRow, int lastRow)
{
    int32_t steps = 32;
    if (Parameter* p = module_->getParameter(Seq::steps))
        p->getValue(steps);
    steps = std::clamp(steps, 1, 32);
    const int xs = steps * cellWidth + leftMargin_, xe = 32 * cellWidth + leftMargin_;
    const int yb = topMargin_ + 128 * rowHeight_;
    dc.SetFont(*wxSMALL_FONT);
    dc.SetTextForeground(*wxLIGHT_GREY);
    // 128 rows have 129 lines; the closing one belongs to the last row.
    const int lastLine = lastRow == 127 ? 128 : lastRow;
    dc.SetPen(activeMainPen_);
    for (int r = firstRow; r <= lastLine; ++r)
        dc.DrawLine(leftMargin_, r * rowHeight_ + topMargin_, xs, r * rowHeight_ + topMargin_);
    dc.SetPen(inactiveMainPen_);
    for (int r = firstRow; r <= lastLine; ++r)
        dc.DrawLine(xs, r * rowHeight_ + topMargin_, xe, r * rowHeight_ + topMargin_);
    dc.SetPen(*wxWHITE_PEN);
    const char(*names)[8] = noteNames();
    // The note names are left out once rows are lower than 10 pixels, which is the case below zoom
    // 20.
    if (rowHeight_ >= 10)
        for (int r = firstRow; r <= lastRow; ++r)
            dc.DrawText(names[127 - r], 2, r * rowHeight_ + rowHeight_ / 2);
    const wxPen* pen = &activeStepPen_;
    for (int k = 0; k <= 32; ++k) {
        const bool active = k <= steps;
        if (k == 16)
            pen = active ? &activeMainPen_ : &inactiveMainPen_;
        else if (k == 8 || k == 24)
            pen = active ? &activeQuarterPen_ : &inactiveQuarterPen_;
        else if (k == 0 || k == 9 || k == 17 || k == 25)
            pen = active ? &activeStepPen_ : &inactiveStepPen_;
        dc.SetPen(*pen);
        const int x = k * cellWidth + leftMargin_;
        dc.DrawLine(x, topMargin_, x, yb);
    }
}

// Walks each row from left to right, jumping over a whole note at a time. Ties are drawn along
// with their head; one without a head before it is passed over like an empty cell.
void SequencerCanvas::drawNotes(wxDC& dc, int firstRow, int lastRow)
{
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    const int q = shownSequence();
    const NoteColour* colours = noteColours();
    for (int r = firstRow; r <= lastRow; ++r) {
        const int n = 127 - r;
        const int y = topMargin_ + 1 + r * rowHeight_;
        for (int t = 0; t < 32;) {
            const int v = module_->cell(q, t, n);
            if (v <= 0) {
                ++t;
                continue;
            }
            const NoteColour& f = colours[n];
            // The velocity scales the note's colour: a component of 1.0 becomes 254 at velocity
            // 127 and 128 at velocity 64.
            const wxColour colour(static_cast<unsigned char>(static_cast<int>(f.red * 2 * v) & 0xFF),
                                  static_cast<unsigned char>(static_cast<int>(f.green * 2 * v) & 0xFF),
                                  static_cast<unsigned char>(static_cast<int>(f.blue * 2 * v) & 0xFF));
            dc.SetBrush(wxBrush(colour));
            dc.SetPen(wxPen(colour));
            if (t + 1 < 32 && module_->cell(q, t + 1, n) < 0) {
                dc.DrawPolygon(5, startShape_, t * cellWidth + leftMargin_, y, wxODDEVEN_RULE);
                // m counts the -1 cells between the head and the closing -2. A head at step 4, -1
                // at 5 and 6 and -2 at 7 give m = 2: a body two cells wide at 5, the end at 7, and
                // t moves on to 8.
                int m = 0;
                while (t + 1 + m < 32 && module_->cell(q, t + 1 + m, n) == -1)
                    ++m;
                wxPoint body[4] = {bodyShape_[0], bodyShape_[1], bodyShape_[2], bodyShape_[3]};
                body[2].x = body[3].x = m * cellWidth;
                dc.DrawPolygon(4, body, (t + 1) * cellWidth + leftMargin_, y, wxODDEVEN_RULE);
                dc.DrawPolygon(5, endShape_, (t + 1 + m) * cellWidth + leftMargin_, y, wxODDEVEN_RULE);
                t += m + 2;
            } else {
                dc.DrawPolygon(4, singleShape_, t * cellWidth + leftMargin_, y, wxODDEVEN_RULE);
                ++t;
            }
        }
    }
}

// Starts a note at full velocity in an empty cell and prepares the drag that lengthens it. With
// Shift held the press erases instead, and onMiddleDown then replaces the mouse mode set here.
void SequencerCanvas::onLeftDown(wxMouseEvent& e)
{
    mouseMode_ = 1;
    if (e.ShiftDown()) {
        onMiddleDown(e);
        return;
    }
    bandTop_ = static_cast<int>(e.GetY() - 0.75 * rowHeight_);
    const wxPoint p = logical(e);
    int column = 0, row = 0;
    dragActive_ = hit(p, column, row);
    dragColumn_ = column;
    dragRow_ = row;
    if (dragActive_ && cell(column, 127 - row) != 0) {
        dragActive_ = false;  // an occupied cell is not changed
    } else if (dragActive_) {
        setCell(column, 127 - row, 127);
        // The first column the drag may not touch, so a lengthened note can't overwrite its
        // neighbour. With a note started at 4 and the next at 10, the drag ends at 9 at the
        // latest.
        dragLimit_ = 32;
        for (int c = dragColumn_ + 1; c < 32; ++c)
            if (cell(c, 127 - row) != 0) {
                dragLimit_ = c;
                break;
            }
        if (dragColumn_ == 31)
            dragLimit_ = 31;
        requestBand();
    }
    lastY_ = p.y;
    // Lets the default handling of the click go on, such as taking the focus.
    e.Skip();
}

// Picks the note whose velocity the following drag changes. An empty cell leaves the drag
// inactive.
void SequencerCanvas::onRightDown(wxMouseEvent& e)
{
    mouseMode_ = 2;
    bandTop_ = static_cast<int>(e.GetY() - 0.75 * rowHeight_);
    const wxPoint p = logical(e);
    int column = 0, row = 0;
    const bool inside = hit(p, column, row);
    dragColumn_ = column;
    dragRow_ = row;
    dragActive_ = false;
    if (inside) {
        const int v = cell(column, 127 - row);
        if (v > 0)
            dragActive_ = true;
        else if (v < 0) {
            dragActive_ = true;
            // The velocity is stored in the head, so a click on a tie walks left to it: with a
            // head at 4, a click on step 6 selects column 4.
            while (dragColumn_ > 0 && cell(dragColumn_, 127 - row) < 0)
                --dragColumn_;
        }
    }
    // The drag works with differences in height, so the first movement needs this starting point.
    lastY_ = p.y;
}

// Erases the whole note under the pointer, whichever of its cells was hit. It runs on the press
// and again on each move in erase mode; empty cells and points outside the grid change nothing.
void SequencerCanvas::startErase(const wxMouseEvent& e)
{
    bandTop_ = static_cast<int>(e.GetY() - 0.75 * rowHeight_);
    int column = 0, row = 0;
    const bool inside = hit(logical(e), column, row);
    dragColumn_ = column;
    dragRow_ = row;
    if (!inside)
        return;
    const int note = 127 - row;
    const int v = cell(column, note);
    if (v > 0) {
        eraseNote(dragColumn_, note);
    } else if (v < 0) {
        while (dragColumn_ > 0 && cell(dragColumn_, note) < 0)
            --dragColumn_;
        eraseNote(dragColumn_, note);
    }
}

void SequencerCanvas::onMiddleDown(wxMouseEvent& e)
{
    mouseMode_ = 3;
    startErase(e);
}

void SequencerCanvas::eraseNote(int column, int note)
{
    // The note and its ties go as one change.
    MIDIStepSequencer::EditBatch batch(*module_);
    setCell(column, note, 0);
    // Stops at the first cell that isn't a tie, so a note directly behind this one survives.
    for (int c = column + 1; c < 32 && cell(c, note) < 0; ++c)
        setCell(c, note, 0);
    requestBand();
}

void SequencerCanvas::onButtonUp(wxMouseEvent& e)
{
    // Ending the mode is enough to end a drag, since onMouseMove looks at the mode before anything
    // else.
    mouseMode_ = 0;
    e.Skip();
}

void SequencerCanvas::onMouseMove(wxMouseEvent& e)
{
    const wxPoint p = logical(e);
    // Kept before lastY_ is overwritten, as the velocity drag needs the distance from the previous
    // event.
    const int y0 = lastY_;
    lastY_ = p.y;
    switch (mouseMode_) {
    case 0: {
        const int column = static_cast<int>(static_cast<float>(p.x - leftMargin_) * inverseCellWidth_);
        const int row = static_cast<int>(static_cast<float>(p.y - topMargin_) * inverseRowHeight_);
        // Nothing more is done while the pointer stays in the same cell, which spares the lookups
        // and status updates.
        if (column == hoverColumn_ && row == hoverRow_)
            return;
        hoverColumn_ = column;
        hoverRow_ = row;
        if (static_cast<unsigned>(column) >= 32u || static_cast<unsigned>(row) >= 128u)
            return;
        int c = column;
        // A tie holds no velocity, so the value shown comes from the note's head. An empty cell
        // clears the status text.
        while (c > 0 && cell(c, 127 - row) < 0)
            --c;
        const int v = cell(c, 127 - row);
        status(v < 1 ? wxString() : wxString::Format("%s: %d", velocityLabel_, v));
        return;
    }
    case 1: {
        if (!dragActive_)
            return;
        int c = 0, row = 0;
        // The row found here is ignored: the note stays in the row where the drag began, even if
        // the pointer leaves it.
        hit(p, c, row);
        // Moving back to the first column or onto the next note keeps the last length drawn.
        if (c <= dragColumn_ || c >= dragLimit_)
            return;
        const int note = 127 - dragRow_;
        bool changed = false;
        MIDIStepSequencer::EditBatch batch(*module_);
        // Writes just the cells that differ, so moving within one column causes no repaint.
        auto put = [&](int step, int8_t v) {
            if (cell(step, note) != v) {
                setCell(step, note, v);
                changed = true;
            }
        };
        // Lays the note out anew up to the pointer. With a head at 4, limit 10 and the pointer at
        // 7, cells 5 and 6 become -1, 7 becomes -2, and 8 and 9 are emptied.
        for (int k = dragColumn_ + 1; k < c; ++k)
            put(k, -1);
        put(c, -2);
        for (int k = c + 1; k < dragLimit_; ++k)
            put(k, 0);
        status(wxString());
        if (changed)
            requestBand();
        return;
    }
    case 2: {
        if (!dragActive_)
            return;
        const int note = 127 - dragRow_;
        // One pixel upwards adds one to the velocity, as y grows downwards: from 100, a move 3
        // pixels up gives 103. A result outside 0 to 127 is not stored, nor cut to the limit.
        const int v = cell(dragColumn_, note) + (y0 - p.y);
        if (v >= 0 && v <= 127) {
            setCell(dragColumn_, note, static_cast<int8_t>(v));
            status(wxString::Format("%s: %d", velocityLabel_, v));
        }
        if (p.y != y0)
            requestBand();
        return;
    }
    case 3:
        startErase(e);
        status(wxString());
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------- panel

MIDIStepSequencerGUI::MIDIStepSequencerGUI(MIDIStepSequencer* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      window_(window)
{
    applySkinBackground(this);
    firstId_ = window->nextControlId();
    // Reserves one id for each control; the first was taken above. Control ids are computed from
    // firstId_, so the container has to hand them out consecutively.
    for (int i = 1; i < controlCount; ++i)
        window->nextControlId();

    auto bitmapButton = [&](Control c, const char* image) {
        auto* b = new wxBitmapButton(this, id(c), bundleBitmap(image), wxDefaultPosition, wxSize(30, 30),
                                     wxBU_AUTODRAW, wxDefaultValidator, "button");
        return b;
    };
    play_ = bitmapButton(playC, "VCRPlay.gif");
    stop_ = bitmapButton(stopC, "VCRStop.gif");
    zoomIn_ = bitmapButton(zoomInC, "MagnifyPlus.gif");
    zoomOut_ = bitmapButton(zoomOutC, "MagnifyMinus.gif");
    openButton_ = bitmapButton(openC, "Open.gif");
    saveButton_ = bitmapButton(saveC, "Save.gif");
    openButton_->SetToolTip(trw("Open a sequence file"));
    saveButton_->SetToolTip(trw("Save the sequences to a file"));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(openButton_);
    openButton_->Bind(wxEVT_BUTTON, &MIDIStepSequencerGUI::onOpen, this);
    row->Add(saveButton_);
    saveButton_->Bind(wxEVT_BUTTON, &MIDIStepSequencerGUI::onSave, this);
    row->Add(5, 30);
    row->Add(zoomIn_);
    // The canvas starts at zoom 32, the largest onZoom allows.
    zoomIn_->Disable();
    zoomIn_->Bind(wxEVT_BUTTON, &MIDIStepSequencerGUI::onZoom, this);
    row->Add(zoomOut_);
    zoomOut_->Bind(wxEVT_BUTTON, &MIDIStepSequencerGUI::onZoom, this);
    row->Add(5, 30);
    row->Add(play_);
    play_->Bind(wxEVT_BUTTON, &MIDIStepSequencerGUI::onPlayStop, this);
    row->Add(stop_);
    stop_->Disable();
    stop_->Bind(wxEVT_BUTTON, &MIDIStepSequencerGUI::onPlayStop, this);
    row->Add(10, 30);

    auto nameOf = [&](int p) {
        Parameter* q = module_->getParameter(p);
        return wxString::FromUTF8(q ? q->getName() : std::string());
    };
    {
        auto* group = new wxBoxSizer(wxVERTICAL);
        group->Add(new StaticText(this, wxID_ANY, nameOf(Seq::bpm)));
        Parameter* bpm = module_->getParameter(Seq::bpm);
        std::string text;
        // Where the parameter has no text for its value, its general text is shown instead.
        if (bpm && !bpm->getValueText(text))
            text = bpm->getText();
        bpmBox_ = new TextBox(this, id(bpmC), wxString::FromUTF8(text), wxTE_PROCESS_ENTER, wxSize(55, 20));
        bpmBox_->Enable(bpm && bpm->isActive());
        bpmBox_->Bind(wxEVT_TEXT_ENTER, &MIDIStepSequencerGUI::onCommand, this);
        bpmBox_->Bind(EVT_TEXTBOX_FOCUS_LOST, &MIDIStepSequencerGUI::onCommand, this);
        group->Add(bpmBox_);
        row->Add(group);
    }
    auto choiceGroup = [&](Control c, int parameterId) {
        row->Add(5, 30);
        auto* group = new wxBoxSizer(wxVERTICAL);
        group->Add(new StaticText(this, wxID_ANY, nameOf(parameterId)));
        auto* choice = new Choice(this, id(c), wxDefaultPosition, wxSize(55, -1));
        if (Parameter* p = module_->getParameter(parameterId)) {
            for (int v = static_cast<int>(p->getMin()); v <= static_cast<int>(p->getMax()); ++v)
                choice->Append(wxString::Format("%d", v));
            // Entry 0 is the parameter's minimum, so taking off one is right for parameters that
            // start at 1.
            choice->SetSelection(intOf(parameterId) - 1);
        }
        choice->Bind(wxEVT_CHOICE, &MIDIStepSequencerGUI::onCommand, this);
        group->Add(choice);
        row->Add(group);
        return choice;
    };
    stepsChoice_ = choiceGroup(stepsC, Seq::steps);
    if (Parameter* p = module_->getParameter(Seq::steps))
        stepsChoice_->Enable(p->isActive());
    channelChoice_ = choiceGroup(channelC, Seq::channel);
    sequenceChoice_ = choiceGroup(sequenceC, Seq::sequence);
    row->Add(5, 30);
    playlistBox_ = new CheckBox(this, id(playlistModeC), nameOf(Seq::playlistMode));
    playlistBox_->SetValue(intOf(Seq::playlistMode) != 0);
    playlistBox_->Bind(wxEVT_CHECKBOX, &MIDIStepSequencerGUI::onCommand, this);
    row->Add(playlistBox_);
    // In playlist mode the events carry their own tempo, step count and sequences for the
    // channels, so these controls are locked.
    if (playlistBox_->GetValue()) {
        bpmBox_->Disable();
        channelChoice_->Disable();
        stepsChoice_->Disable();
    }
    playlistButton_ = new TButton(this, id(editPlaylistC), trw("Edit PlayList"));
    playlistButton_->Bind(wxEVT_MENU, &MIDIStepSequencerGUI::onCommand, this);
    row->Add(playlistButton_);

    canvas_ = new SequencerCanvas(this, module_);
    canvas_->setStatusWindow(window);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(row, 0, wxLEFT, 5);
    outer->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
               wxEXPAND);
    outer->Add(canvas_, 1, wxEXPAND | wxALL, 2);
    outer->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
               wxEXPAND);
    SetSizer(outer);
    outer->Fit(this);
    // The 28 repeats the left margin set in setZoom. SetSizeHints comes after this so that the
    // panel's minimum takes the canvas's into account.
    canvas_->SetMinSize(wxSize(32 * SequencerCanvas::cellWidth + 28 + 24, 400));
    outer->SetSizeHints(this);
}

int MIDIStepSequencerGUI::intOf(int parameterId) const
{
    int32_t v = 0;
    if (Parameter* p = module_->getParameter(parameterId))
        p->getValue(v);
    return v;
}

void MIDIStepSequencerGUI::commit(int parameterId)
{
    if (Parameter* p = module_->getParameter(parameterId))
        reportParameterEdit(module_, p);
}

// Gives a parameter for the playlist check box and null for the other controls.
Parameter* MIDIStepSequencerGUI::getParameter(int controlId)
{
    return controlId == id(playlistModeC) ? module_->getParameter(Seq::playlistMode) : nullptr;
}

// Handles the text box, lists, check box and playlist button, told apart by their offset from
// firstId_. A parameter is set first and reported through commit afterwards, so the report finds
// the new value.
void MIDIStepSequencerGUI::onCommand(wxCommandEvent& e)
{
    const int which = e.GetId() - firstId_;
    if (which == bpmC) {
        Parameter* p = module_->getParameter(Seq::bpm);
        if (!p)
            return;
        double v = 0.0;
        // Text that isn't a number, or lies outside the parameter's user range, is replaced by the
        // current value.
        if (TStringToDouble(bpmBox_->GetValue().utf8_string(), v) && v >= p->getUserMin() && v <= p->getUserMax()) {
            module_->setParameter(p, v);
            commit(Seq::bpm);
        } else {
            std::string text;
            if (!p->getValueText(text))
                text = p->getText();
            bpmBox_->ChangeValue(wxString::FromUTF8(text));
        }
    } else if (which == sequenceC) {
        const int s = sequenceChoice_->GetSelection();
        if (s < 0)
            return;
        module_->setParameter(module_->getParameter(Seq::sequence), s + 1);
        commit(Seq::sequence);
        // The choice is also stored for the current channel, so returning to that channel brings
        // it back. For channel 3 and sequence 5 this stores sequence index 4 at channel index 2,
        // and 5 in that channel's own parameter.
        const int channel = std::clamp(intOf(Seq::channel), 1, 16);
        module_->setSequenceOfChannel(channel - 1, s);
        if (Parameter* own = module_->getParameter(Seq::firstChannelSequence + channel - 1))
            module_->setParameter(own, s + 1);
        canvas_->Refresh(false);
    } else if (which == channelC) {
        const int c = channelChoice_->GetSelection();
        if (c < 0)
            return;
        module_->setParameter(module_->getParameter(Seq::channel), c + 1);
        commit(Seq::channel);
        // Switching the channel also switches the shown sequence to the one stored for it. The
        // parameter, the list and the canvas have to follow together.
        const int s = module_->sequenceOfChannel(c);
        if (Parameter* shown = module_->getParameter(Seq::sequence)) {
            module_->setParameter(shown, s + 1);
            module_->fireParameterUpdate(shown, true);
        }
        sequenceChoice_->SetSelection(s);
        canvas_->Refresh(false);
    } else if (which == stepsC) {
        module_->setParameter(module_->getParameter(Seq::steps), stepsChoice_->GetSelection() + 1);
        commit(Seq::steps);
        canvas_->Refresh(false);
    } else if (which == playlistModeC) {
        const bool v = playlistBox_->GetValue();
        module_->setParameter(module_->getParameter(Seq::playlistMode), v);
        commit(Seq::playlistMode);
        // With a sync source the tempo and step controls keep the state they have; the channel
        // list follows the check box either way.
        if (!module_->getSyncSource()) {
            bpmBox_->Enable(!v);
            stepsChoice_->Enable(!v);
        }
        channelChoice_->Enable(!v);
    } else if (which == editPlaylistC) {
        // Allows one playlist window at a time. The frame sets this flag as it is built and clears
        // it as it is destroyed.
        if (playlistOpen_)
            return;
        playlistWindow_ = new PlayListGridFrame(this, module_);
        playlistWindow_->Show();
        playlistWindow_->Raise();
    }
}

MIDIStepSequencerGUI::~MIDIStepSequencerGUI()
{
    // The pointer is not reset when the frame goes by itself, so the flag decides whether it still
    // exists. Deleting it here lets its destructor call back while this panel is still there.
    if (playlistOpen_ && playlistWindow_)
        delete playlistWindow_;
    playlistWindow_ = nullptr;
}

// Moves the zoom in steps of two between 14 and 32 and disables the button that has reached its
// end.
void MIDIStepSequencerGUI::onZoom(wxCommandEvent& e)
{
    int z = canvas_->zoom();
    if (z <= 31 && e.GetId() == id(zoomInC))
        z += 2;
    else if (z >= 15 && e.GetId() == id(zoomOutC))
        z -= 2;
    else
        return;
    canvas_->setZoom(z);
    zoomIn_->Enable(z < 32);
    zoomOut_->Enable(z > 14);
}

void MIDIStepSequencerGUI::showTransport()
{
    const bool playing = module_->playState();
    play_->Enable(!playing);
    stop_->Enable(playing);
}

// Serves both buttons by inverting the parameter; which of them was pressed is not looked at.
// showTransport enables one at a time, so the button that can be pressed matches the change.
void MIDIStepSequencerGUI::onPlayStop(wxCommandEvent&)
{
    Parameter* p = module_->getParameter(Seq::play);
    if (!p)
        return;
    bool on = false;
    p->getValue(on);
    // The module mirrors "Play" into its transport state as it takes the value.
    module_->setParameter(p, !on);
    commit(Seq::play);
    showTransport();
}

void MIDIStepSequencerGUI::onOpen(wxCommandEvent&)
{
    if (loadSequencesWithDialog(this, module_))
        canvas_->Refresh(false);
}

void MIDIStepSequencerGUI::onSave(wxCommandEvent&) { saveSequencesWithDialog(this, module_); }

void MIDIStepSequencerGUI::onIdle(double elapsedMs) { canvas_->poll(elapsedMs); }

// Brings the controls in line with changed parameters. Ids the module doesn't know are skipped,
// and the canvas is refreshed once at the end however many of them affect it.
void MIDIStepSequencerGUI::parametersChanged(const std::set<int>& ids)
{
    bool repaint = false;
    for (int i : ids) {
        Parameter* p = module_->getParameter(i);
        if (!p)
            continue;
        if (i == Seq::bpm) {
            std::string text;
            if (!p->getValueText(text))
                text = p->getText();
            bpmBox_->ChangeValue(wxString::FromUTF8(text));
            bpmBox_->Enable(p->isActive());
        } else if (i == Seq::sequence) {
            const int s = std::clamp(intOf(Seq::sequence) - 1, 0, Seq::sequenceCount - 1);
            // Keeps the channel's stored sequence equal to the parameter, as the list does in
            // onCommand.
            module_->setSequenceOfChannel(intOf(Seq::channel) - 1, s);
            sequenceChoice_->SetSelection(s);
            repaint = true;
        } else if (i == Seq::steps) {
            stepsChoice_->SetSelection(std::clamp(intOf(Seq::steps), 1, 32) - 1);
            stepsChoice_->Enable(p->isActive());
            repaint = true;
        } else if (i == Seq::channel) {
            const int c = std::clamp(intOf(Seq::channel), 1, 16);
            channelChoice_->SetSelection(c - 1);
            channelChoice_->Enable(p->isActive());
            // A new channel brings its own sequence with it, so the sequence parameter is set and
            // announced from here as well.
            const int s = module_->sequenceOfChannel(c - 1);
            if (Parameter* shown = module_->getParameter(Seq::sequence)) {
                module_->setParameter(shown, s + 1);
                module_->fireParameterUpdate(shown, true);
            }
            sequenceChoice_->SetSelection(s);
            repaint = true;
        } else if (i == Seq::play) {
            showTransport();
        }
    }
    if (repaint)
        canvas_->Refresh(false);
}

}  // namespace taviro
