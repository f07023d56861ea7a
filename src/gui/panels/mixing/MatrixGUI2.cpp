/*
 * Draws a matrix module's cross-points and turns mouse clicks into parameter edits and renames.
 * The canvas keeps its own copy of the cross-point states and labels and paints only from that
 * copy, so whoever changes the module must also update the copy and refresh. Clicks go from the
 * canvas to the panel, which sets the parameter and reports the edit; changes from elsewhere come
 * back through parametersChanged. Both directions rely on one numbering: parameter size * input +
 * output for the cells, then the two optional check boxes.
 */
#include "gui/panels/mixing/MatrixGUI2.h"

#include "gui/ParameterValues.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/dialogs/Dialogs.h"
#include "modules/mixing/Matrix2.h"

#include <wx/dcbuffer.h>
#include <wx/sizer.h>

#include <cstdio>

namespace taviro {

namespace {

std::string cut(const std::string& name) { return name.size() > 2 ? name.substr(0, 2) : name; }

}  // namespace

// A null name selects the number, shown from 1 and padded to the width of size: index 4 of 16
// gives " 5", index 4 of 8 gives "5".
std::string matrixLabel(int index, int size, const std::string* name)
{
    if (name)
        return cut(*name);
    const int width = size >= 100 && size <= 999 ? 3 : size >= 10 && size <= 99 ? 2 : 1;
    char text[16];
    std::snprintf(text, sizeof text, "%*d", width, index + 1);
    return text;
}

MatrixCanvas2::MatrixCanvas2(MatrixGUI2* panel, Matrix2* module)
    : wxScrolledWindow(panel, wxID_ANY, wxPoint(0, 0),
                       wxSize(cellSize * module->getSize() + cellSize, cellSize * module->getSize() + cellSize),
                       wxHSCROLL | wxVSCROLL, "panel"),
      module_(module),
      panel_(panel),
      size_(module->getSize())
{
    applySkinBackground(this);
    // wxAutoBufferedPaintDC requires this style; onPaint then has to clear the whole background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    buildLabels();
    // One extra cell in each direction holds the labels: 16 inputs give 20 * 16 + 20 = 340 pixels,
    // scrolled as 34 units of 10.
    const int t = cellSize * size_ + cellSize;
    EnableScrolling(true, true);
    SetScrollbars(10, 10, t / 10, t / 10, 0, 0);
    // Not larger than a screenful; the rest scrolls.
    SetMinSize(wxSize(std::min(t, 660) + 20, std::min(t, 500) + 20));
    // setShown writes without a bounds check, so the vector must have its full size before the
    // loop fills it.
    shown_.assign(static_cast<size_t>(size_) * size_, 0);
    for (int i = 0; i < size_; ++i)
        for (int o = 0; o < size_; ++o)
            setShown(i, o, intOf(module_->getParameter(size_ * i + o)));
    Bind(wxEVT_PAINT, &MatrixCanvas2::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &MatrixCanvas2::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &MatrixCanvas2::onLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &MatrixCanvas2::onLeftDoubleClick, this);
    // wxWidgets demands a handler for lost capture. Nothing needs undoing here, because the
    // capture itself is the only record of a press.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
}

// A window must not be destroyed while it still holds the mouse capture.
MatrixCanvas2::~MatrixCanvas2()
{
    if (HasCapture())
        ReleaseMouse();
}

void MatrixCanvas2::buildLabels()
{
    inputLabels_.clear();
    outputLabels_.clear();
    for (bool input : {true, false})
        for (int k = 0; k < size_; ++k) {
            std::string name;
            const bool named = module_->getIOName(k, input, name);
            (input ? inputLabels_ : outputLabels_).push_back(matrixLabel(k, size_, named ? &name : nullptr));
        }
}

void MatrixCanvas2::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    // Shifts the origin by the scroll position, so everything below draws in whole-grid
    // coordinates; cellAt makes the matching conversion for the mouse.
    DoPrepareDC(dc);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetPen(*wxBLACK_PEN);
    dc.SetTextForeground(GetForegroundColour());
    const int t = cellSize * size_ + cellSize;
    for (int k = 0; k < size_; ++k) {
        const int e = cellSize * (k + 1);
        dc.DrawLine(0, e, t, e);
        dc.DrawText(wxString::FromUTF8(outputLabels_[static_cast<size_t>(k)]), 4, e);
        dc.DrawLine(e, 0, e, t);
        dc.DrawText(wxString::FromUTF8(inputLabels_[static_cast<size_t>(k)]), e + 4, 4);
    }
    for (int i = 0; i < size_; ++i)
        for (int o = 0; o < size_; ++o)
            if (shown(i, o))
                dc.DrawText("X", cellSize * (i + 1) + 6, cellSize * (o + 1) + 2);
}

wxPoint MatrixCanvas2::cellAt(const wxMouseEvent& e) const
{
    const wxPoint p = CalcUnscrolledPosition(e.GetPosition());
    // Integer division rounds towards zero, so -5 / 20 would land in label column 0; negatives
    // become -1 instead. Point (65, 47) gives cell (3, 2), which is input 2, output 1 counted from
    // 0.
    return wxPoint(p.x < 0 ? -1 : p.x / cellSize, p.y < 0 ? -1 : p.y / cellSize);
}

// The press only takes the capture; the switch happens on release, in the cell under the pointer
// at that moment.
void MatrixCanvas2::onLeftDown(wxMouseEvent&)
{
    if (!HasCapture())
        CaptureMouse();
}

void MatrixCanvas2::onLeftUp(wxMouseEvent& e)
{
    // In a double click wxWidgets sends LEFT_DCLICK in place of the second LEFT_DOWN, so the
    // second release finds no capture and does not switch the cell back.
    if (!HasCapture())
        return;
    const wxPoint cell = cellAt(e);
    if (cell.x >= 1 && cell.x <= size_ && cell.y >= 1 && cell.y <= size_) {
        const int i = cell.x - 1, o = cell.y - 1;
        const int on = shown(i, o) ? 0 : 1;
        setShown(i, o, on);
        panel_->crossPointEdited(size_ * i + o, on);
        Refresh(true);
    }
    ReleaseMouse();
}

void MatrixCanvas2::onLeftDoubleClick(wxMouseEvent& e)
{
    const wxPoint cell = cellAt(e);
    int index = -1;
    bool input = false;
    // Row 0 holds the input labels and column 0 the output labels; the corner (0, 0) matches
    // neither and leaves index at -1.
    if (cell.y == 0 && cell.x >= 1 && cell.x <= size_) {
        index = cell.x - 1;
        input = true;
    } else if (cell.x == 0 && cell.y >= 1 && cell.y <= size_) {
        index = cell.y - 1;
    }
    if (index < 0)
        return;
    // The short label is only the starting text; getIOName gets the chance to replace it with the
    // stored name, so that the dialog does not offer the cut form.
    std::string text = (input ? inputLabels_ : outputLabels_)[static_cast<size_t>(index)];
    module_->getIOName(index, input, text);
    RenameDialog dialog(this, text);
    if (dialog.ShowModal() != dialogOK)
        return;
    const std::string name = dialog.getValue();
    // The module receives the full name, while the canvas keeps just the part that fits a cell.
    module_->setIOName(index, input, name);
    (input ? inputLabels_ : outputLabels_)[static_cast<size_t>(index)] = cut(name);
    Refresh(true);
}

MatrixGUI2::MatrixGUI2(Matrix2* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxSize(220, 220), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module),
      size_(module->getSize())
{
    applySkinBackground(this);
    canvas_ = new MatrixCanvas2(this, module);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(canvas_, 1, wxEXPAND | wxALL, 5);
    for (int extra : {0, 1}) {
        // The extras follow the cells: an 8 by 8 matrix has cells 0 to 63 and extras 64 and 65.
        // Where one is absent, its id stays -1 and its pointer null, which the methods below test
        // for.
        Parameter* p = module_->getParameter(size_ * size_ + extra);
        if (!p)
            continue;
        const int id = window->nextControlId();
        auto* box = new CheckBox(this, id, wxString::FromUTF8(p->getName()));
        box->SetValue(boolOf(p));
        box->listener = this;
        box->Bind(wxEVT_CHECKBOX, &MatrixGUI2::onCheckBox, this);
        sizer->Add(box, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT, 5);
        (extra == 0 ? firstId_ : secondId_) = id;
        (extra == 0 ? first_ : second_) = box;
    }
    SetSizer(sizer);
    sizer->SetSizeHints(this);
}

void MatrixGUI2::crossPointEdited(int id, int on)
{
    Parameter* p = module_->getParameter(id);
    if (!p)
        return;
    module_->setParameter(p, on);
    reportParameterEdit(module_, p);
}

void MatrixGUI2::onCheckBox(wxCommandEvent& e)
{
    const int extra = e.GetId() == firstId_ ? 0 : e.GetId() == secondId_ ? 1 : -1;
    if (extra < 0)
        return;
    Parameter* p = module_->getParameter(size_ * size_ + extra);
    if (!p)
        return;
    p->setValue((extra == 0 ? first_ : second_)->GetValue());
    reportParameterEdit(module_, p);
}

Parameter* MatrixGUI2::getParameter(int windowId)
{
    // The -1 test keeps a query for id -1 from matching a check box that was never made.
    if (windowId == firstId_ && firstId_ != -1)
        return module_->getParameter(size_ * size_);
    if (windowId == secondId_ && secondId_ != -1)
        return module_->getParameter(size_ * size_ + 1);
    return nullptr;
}

void MatrixGUI2::parametersChanged(const std::set<int>& ids)
{
    bool repaint = false;
    const int cells = size_ * size_;
    for (int id : ids) {
        Parameter* p = module_->getParameter(id);
        if (id >= 0 && id < cells) {
            // Undoes size * input + output: with size 8, id 19 is input 2, output 3.
            canvas_->setShown(id / size_, id % size_, intOf(p));
            repaint = true;
        } else if (id == cells && first_) {
            first_->SetValue(boolOf(p));
        } else if (id == cells + 1 && second_) {
            second_->SetValue(boolOf(p));
        }
    }
    // One refresh after the loop covers any number of changed cells.
    if (repaint)
        canvas_->Refresh(true);
}

// Returns true only for the command it handles; the rebuild reads every name from the module
// again.
bool MatrixGUI2::handleUICommand(const std::string& command, const std::string&)
{
    if (command != "MATRIXGUI_IONames_Refresh")
        return false;
    canvas_->buildLabels();
    canvas_->Refresh(true);
    return true;
}

}  // namespace taviro
