#pragma once
// The preferences dialog: tabbed pages of fields, each remembering the
// value it was built with. Apply writes only the fields the user changed
// (a control changed and changed back counts as unchanged) and flushes the
// store once when anything was written; Cancel, Escape and the close box
// write nothing. Built anew each time the main window's command opens it.
// GUI thread.
#include "gui/dialogs/Dialogs.h"

#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

class wxNotebook;
class wxFlexGridSizer;

namespace taviro {
class Choice;
class CheckBox;
class EditorModel;
}  // namespace taviro

namespace taviro::gui {

class PrefField {
public:
    PrefField(std::string label, std::string help) : label(std::move(label)), help(std::move(help)) {}
    virtual ~PrefField() = default;
    virtual wxWindow* getControl() = 0;
    virtual bool hasChanged() const = 0;
    std::string label, help;
};

class ChoicePrefField : public PrefField {
public:
    // The initial entry is the first value equal to current (0 when none).
    ChoicePrefField(wxWindow* page, const std::string& label, std::vector<std::string> values,
                    const std::vector<std::string>& labels, const std::string& current, const std::string& help);
    wxWindow* getControl() override;
    bool hasChanged() const override;
    int selection() const;
    const std::string& selectedValue() const;
    std::string selectedLabel() const;
    // The selected label read as a decimal number (0 when it is none).
    int getSelectedNumber() const;
    Choice* choice() const { return choice_; }
    int initialIndex() const { return initial_; }

private:
    Choice* choice_;
    std::vector<std::string> values_;
    int initial_ = 0;
};

class CheckBoxPrefField : public PrefField {
public:
    CheckBoxPrefField(wxWindow* page, const std::string& label, bool initial, const std::string& help);
    wxWindow* getControl() override;
    bool hasChanged() const override;
    bool isChecked() const;
    CheckBox* box() const { return box_; }

private:
    CheckBox* box_;
    bool initial_;
};

class PrefPane : public wxPanel {
public:
    PrefPane(wxWindow* parent, const std::string& name);
    ~PrefPane() override;
    // Writes the changed fields (no flush) and makes them take effect where
    // the page says; true when any was written.
    virtual bool apply() = 0;
    const std::string& name() const { return name_; }
    // The page's fields in row order (tests).
    const std::vector<PrefField*>& fields() const { return fields_; }

protected:
    // Adds a row: the label and the field's control; the page owns the field.
    template <class F>
    F* addField(F* field)
    {
        addRow(field);
        return field;
    }
    void addNote(const std::string& left, const std::string& right);
    wxFlexGridSizer* grid() const { return grid_; }

private:
    void addRow(PrefField* field);
    std::string name_;
    wxFlexGridSizer* grid_;
    std::vector<PrefField*> fields_;
};

// What applying the pages may ask of the open layout at once.
struct PreferenceTargets {
    // The settings of the patch canvas an apply changed, as flags.
    enum CanvasSetting : unsigned { skinChanged = 1, cablesChanged = 2, wheelChanged = 4 };
    EditorModel* model = nullptr;
    // The patch canvas takes the stored skin, cable style and wheel setting
    // the flags name (null: no canvas).
    std::function<void(unsigned changed)> canvasSettingsChanged;
};

class PrefDialog : public ModalDialog {
public:
    explicit PrefDialog(wxWindow* parent, const PreferenceTargets& targets);
    void addPane(PrefPane* pane);
    const std::vector<PrefPane*>& pages() const { return pages_; }
    wxNotebook* notebook() const { return notebook_; }
    // The page of that tab name, null when none.
    PrefPane* page(const std::string& name) const;
    // Apply: every page in order, one flush when any wrote; the result
    // tells whether anything was written.
    bool applyPages();

private:
    std::vector<PrefPane*> pages_;
    wxNotebook* notebook_ = nullptr;
};

}  // namespace taviro::gui
