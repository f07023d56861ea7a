#pragma once
// The search bar of a tree: a one-line field and a "Find Next" button on a
// tool bar. Each Find Next selects the next item, in depth-first order from
// the tree's selection, whose text contains the field's text ignoring case;
// after the last match it wraps to the first, so repeated searches cycle
// through all matches. The root names the tree and never matches: it is
// selected only when nothing does. The owner may add buttons of its own to
// the bar. GUI thread only.
#include "gui/controls/Buttons.h"

#include <wx/treebase.h>

class wxTreeCtrl;

namespace taviro {

class TButton;
class TextBox;

class TreeSearcher : public TToolBar {
public:
    // The command Find Next, the field's Return and command-F send.
    static constexpr int findNextId = 10000;

    // tree: searched, not owned; it must outlive the bar.
    TreeSearcher(wxWindow* parent, wxTreeCtrl* tree);

    void findNext(wxCommandEvent& e);
    // The same, outside an event.
    void findNext();

    TextBox* searchField() const { return searchField_; }
    TButton* findButton() const { return findButton_; }
    wxTreeItemId current() const { return current_; }
    // Whether the item's text holds the field's text, ignoring case (the
    // root never does).
    bool matches(const wxTreeItemId& item) const;

private:
    // The item after this one in depth-first order; invalid after the last.
    wxTreeItemId nextInOrder(const wxTreeItemId& item) const;
    wxTreeItemId nextBranch(const wxTreeItemId& item) const;
    void select(const wxTreeItemId& item);

    wxTreeCtrl* tree_;
    TextBox* searchField_ = nullptr;
    TButton* findButton_ = nullptr;
    wxTreeItemId current_;
};

}  // namespace taviro
