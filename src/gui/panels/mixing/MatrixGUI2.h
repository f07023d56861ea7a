#pragma once
// The routing matrices' panel: n by n cross-points in 20-pixel cells, the
// inputs across the top and the outputs down the left, an "X" in every
// cell that is on. A click switches a cross-point, a double click on a
// label renames that input or output; the module's parameters n × n and
// n × n + 1, where it has them, are check boxes under the grid. The
// labels are rebuilt on "MATRIXGUI_IONames_Refresh". GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <set>
#include <string>
#include <vector>

namespace taviro {

class CheckBox;
class GUIContainer;
class Matrix2;
class MatrixGUI2;

// The labels of n inputs or outputs: the number right-aligned in the width
// of n's digits, or the stored name cut to its first two characters.
std::string matrixLabel(int index, int size, const std::string* name);

class MatrixCanvas2 : public wxScrolledWindow {
public:
    MatrixCanvas2(MatrixGUI2* panel, Matrix2* module);
    ~MatrixCanvas2() override;
    static constexpr int cellSize = 20;

    void buildLabels();
    const std::vector<std::string>& inputLabels() const { return inputLabels_; }
    const std::vector<std::string>& outputLabels() const { return outputLabels_; }
    int shown(int input, int output) const { return shown_[static_cast<size_t>(input) * size_ + output]; }
    void setShown(int input, int output, int on) { shown_[static_cast<size_t>(input) * size_ + output] = on; }

private:
    void onPaint(wxPaintEvent& e);
    void onLeftDown(wxMouseEvent& e);
    void onLeftUp(wxMouseEvent& e);
    void onLeftDoubleClick(wxMouseEvent& e);
    wxPoint cellAt(const wxMouseEvent& e) const;

    Matrix2* module_;
    MatrixGUI2* panel_;
    int size_;
    std::vector<std::string> inputLabels_, outputLabels_;
    std::vector<int> shown_;
};

class MatrixGUI2 : public wxPanel, public ContainedGUI, public ControlListener {
public:
    MatrixGUI2(Matrix2* module, GUIContainer* window);
    void parametersChanged(const std::set<int>& ids) override;
    bool handleUICommand(const std::string& command, const std::string& argument) override;
    Parameter* getParameter(int windowId) override;
    wxWindow* asWindow() override { return this; }

    MatrixCanvas2* canvas() const { return canvas_; }
    CheckBox* firstCheckBox() const { return first_; }
    CheckBox* secondCheckBox() const { return second_; }
    // The canvas switched cross-point parameter id.
    void crossPointEdited(int id, int on);

private:
    void onCheckBox(wxCommandEvent& e);

    Matrix2* module_;
    int size_;
    MatrixCanvas2* canvas_ = nullptr;
    int firstId_ = -1, secondId_ = -1;
    CheckBox* first_ = nullptr;
    CheckBox* second_ = nullptr;
};

}  // namespace taviro
