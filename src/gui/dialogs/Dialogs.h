#pragma once
// The system's modal dialogs: the base with its keyboard rule (Return and
// keypad Enter press the button 5100, Escape presses a skinned 5101), text,
// number and name entry, device and CC type choice, locked parameters,
// progress, and the value and link dialogs of the parameter menu. Each is
// built on the caller's stack and run with ShowModal. GUI thread only.
#include <wx/dialog.h>
#include <wx/progdlg.h>

#include "core/ParameterPool.h"

#include <string>
#include <vector>

class wxTextCtrl;
class wxListBox;
class wxTreeCtrl;
class wxListCtrl;
class wxTreeEvent;
class wxListEvent;

namespace taviro {

class ControlListener;
class Modlet;
class Parameter;
class Choice;
class TButton;

inline constexpr int dialogOK = 5100;      // wxID_OK
inline constexpr int dialogCancel = 5101;  // wxID_CANCEL

class ModalDialog : public wxDialog {
public:
    ModalDialog() = default;
    ModalDialog(wxWindow* parent, const std::string& title, long style = wxDEFAULT_DIALOG_STYLE,
                bool largeInitialSize = false);

protected:
    void onCharHook(wxKeyEvent& e);
    // Centres the dialog and keeps its top edge at y 50 or below.
    void centreBelowMenuBar();
    // Over an editor inside a host's window, centred on where the editor
    // stands on the screen (the toolkit takes its place in the host's
    // window for one on the screen).
    void DoCentre(int direction) override;
};

class TextEntryDialog : public ModalDialog {
public:
    TextEntryDialog(wxWindow* parent, const std::string& message, const std::string& caption,
                    const std::string& initial);
    const std::string& getValue() const { return value_; }

protected:
    void onOK(wxCommandEvent& e);
    wxTextCtrl* field_ = nullptr;
    std::string value_;
};

// Several labelled values in two columns; the values are meaningful after
// OK. Return reaches OK through the keyboard rule.
class MultipleTextEntryDialog : public ModalDialog {
public:
    MultipleTextEntryDialog(wxWindow* parent, const std::string& title, const std::vector<std::string>& labels,
                            const std::vector<std::string>& values);
    // The row whose text is selected on open; out of range is ignored.
    void setSelectedField(size_t row);
    const std::vector<std::string>& getValues() const { return values_; }
    bool TransferDataToWindow() override;

private:
    void onOK(wxCommandEvent& e);
    std::vector<wxTextCtrl*> fields_;
    std::vector<std::string> values_;
    int selected_ = -1;
};

// Opens with the whole text selected, so typing replaces it.
class SelectedTextEntryDialog : public TextEntryDialog {
public:
    using TextEntryDialog::TextEntryDialog;
    bool TransferDataToWindow() override;
};

// A number; a text that is not one leaves the value as it was.
class SelectedDoubleEntryDialog : public SelectedTextEntryDialog {
public:
    SelectedDoubleEntryDialog(const std::string& message, const std::string& caption, double initial);
    double getDoubleValue() const { return number_; }

private:
    void onNumberOK(wxCommandEvent& e);
    double number_;
};

// A whole number, 16 to start with.
class SelectedIntegerEntryDialog : public SelectedTextEntryDialog {
public:
    SelectedIntegerEntryDialog(const std::string& message, const std::string& caption);
    int getIntValue() const { return number_; }

private:
    void onNumberOK(wxCommandEvent& e);
    int number_ = 16;
};

class RenameDialog : public TextEntryDialog {
public:
    RenameDialog(wxWindow* parent, const std::string& currentName);
    bool TransferDataToWindow() override;
};

// One entry of a list; the index is meaningful after OK.
class SingleChoiceDialog : public ModalDialog {
public:
    SingleChoiceDialog(wxWindow* parent, const std::string& caption, const std::string& message,
                       const std::vector<std::string>& choices);
    int getSelectedIndex() const { return selected_; }

protected:
    void onAccept(wxCommandEvent& e);
    wxListBox* list_ = nullptr;
    int selected_ = -1;
};

class SingleCCChoiceDialog : public SingleChoiceDialog {
public:
    SingleCCChoiceDialog(wxWindow* parent, const std::vector<std::string>& deviceNames);
};

// The CC types by index, as the choice lists them.
const std::vector<std::string>& ccTypeNames();
// "MIDICCSources.<device>.DefaultCCType".
std::string ccTypeKey(const std::string& deviceName);

class SingleCCSourceChoiceDialog : public ModalDialog {
public:
    SingleCCSourceChoiceDialog(wxWindow* parent, const std::vector<std::string>& deviceNames);
    int getSelectedIndex() const { return selected_; }
    int getCCType() const { return ccType_; }

private:
    void onAccept(wxCommandEvent& e);
    void onSelect(wxCommandEvent& e);
    wxListBox* list_ = nullptr;
    Choice* types_ = nullptr;
    int selected_ = -1;
    int ccType_ = 0;
};

class CCTypeChoiceDialog : public ModalDialog {
public:
    CCTypeChoiceDialog(wxWindow* parent, const std::string& deviceName);
    int getCCType() const { return ccType_; }

private:
    void onAccept(wxCommandEvent& e);
    Choice* types_ = nullptr;
    std::string device_;
    int ccType_ = 0;
};

// Moves a module's parameters between unlocked (tree) and locked (list);
// the flags change only on OK.
class LockedParametersDialog : public ModalDialog {
public:
    LockedParametersDialog(wxWindow* parent, Modlet* module);
    // The parameters in the list, in the order they entered it.
    const std::vector<Parameter*>& lockList() const { return lock_; }
    void addSelected();
    void addAll();
    void removeSelected();
    void removeAll();
    wxTreeCtrl* tree() const { return tree_; }
    wxListCtrl* list() const { return list_; }

private:
    void moveToList(Parameter* p);
    void returnToTree(long row);
    void insertInTree(Parameter* p);
    void updateButtons();
    void onCommand(wxCommandEvent& e);
    void onTreeSelection(wxTreeEvent& e);
    void onListSelection(wxListEvent& e);

    Modlet* module_;
    wxTreeCtrl* tree_ = nullptr;
    wxListCtrl* list_ = nullptr;
    TButton *add_ = nullptr, *addAll_ = nullptr, *remove_ = nullptr, *removeAll_ = nullptr;
    std::vector<std::pair<void*, Parameter*>> treeItems_;
    std::vector<std::pair<long, Parameter*>> rows_;
    std::vector<Parameter*> lock_, unlock_;
    long nextKey_ = 0;
};

// The progress dialog of long operations on the GUI thread: always
// cancellable and hidden at the maximum. Update returns false once Cancel
// was pressed.
class ProgressListenerDialog : public wxGenericProgressDialog {
public:
    ProgressListenerDialog(const std::string& title, const std::string& message, int maximum, int style);
};

// "Set value" of the parameter menu: asks for a number (decibels for the
// decibel curves) and sets it when it differs and lies in the user range.
// Returns the new normalised value or nothingToShow.
double changeParameterValue(ControlListener* listener, int windowId);
// The links a parameter takes part in, one row each; Remove unlinks the
// selected row's pair at once (the button that closes is not examined).
class ParameterLinksManagementDialog : public ModalDialog {
public:
    static constexpr int listId = 6666, removeId = 6667;
    ParameterLinksManagementDialog(const std::vector<ParameterLinkPair>& links);
    wxListCtrl* list() const { return list_; }
    TButton* removeButton() const { return remove_; }
    void removeSelected();

private:
    void onCommand(wxCommandEvent& e);
    void onSelection(wxListEvent& e);

    std::vector<ParameterLinkPair> links_;
    wxListCtrl* list_ = nullptr;
    TButton* remove_ = nullptr;
};

// The row text of a link: "owner.parameter->owner.parameter" by display
// names.
std::string linkText(const ParameterLinkPair& link);

// Opens the links dialog when the parameter has links.
void manageParameterLinks(Parameter* parameter);

// The dialog a test drives: called once each time a modal dialog starts
// its loop (null removes it). Tests only.
using ModalHook = void (*)(ModalDialog* dialog);
void setModalHookForTests(ModalHook hook);
// Whether a test drives the dialogs now.
bool hasModalHookForTests();

}  // namespace taviro
