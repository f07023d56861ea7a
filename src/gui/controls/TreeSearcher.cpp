/*
 * Builds a search bar and walks a wxTreeCtrl to find the next item whose text contains the field's
 * text. The button, the field's Return and the accelerators end in findNext(), which starts at the
 * tree's own selection, so a click in the tree moves the starting point. nextInOrder and
 * nextBranch supply the walk without any stored position; matches judges an item and select shows
 * the hit.
 */
#include "gui/controls/TreeSearcher.h"

#include "base/Translate.h"
#include "gui/controls/Controls.h"

#include <wx/accel.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

namespace taviro {

TreeSearcher::TreeSearcher(wxWindow* parent, wxTreeCtrl* tree) : TToolBar(parent, wxID_ANY), tree_(tree)
{
    // Both shortcuts send findNextId as a menu command, the event the Bind below routes to
    // findNext.
    wxAcceleratorEntry keys[2];
    keys[0].Set(wxACCEL_CMD, 'f', findNextId);
    keys[1].Set(wxACCEL_NORMAL, WXK_RETURN, findNextId);
    SetAcceleratorTable(wxAcceleratorTable(2, keys));

    wxFont font = *wxNORMAL_FONT;
    font.SetFaceName("Lucida Grande");
    font.SetPointSize(9);
    // Return in the field must reach the bar as the command, not be typed.
    searchField_ = new TextBox(this, wxID_ANY, wxEmptyString, wxTE_PROCESS_ENTER);
    searchField_->SetFont(font);
    searchField_->SetMaxSize(wxSize(-1, 15));
    searchField_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { findNext(); });

    wxSizer* row = GetSizer();
    row->AddSpacer(5);
    row->Add(searchField_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    SetClientSize(row->ComputeFittingClientSize(this));
    row->AddSpacer(5);
    findButton_ = new TButton(this, findNextId, wxString::FromUTF8(tr("Find Next")));
    addControl(findButton_);

    Bind(wxEVT_MENU, static_cast<void (TreeSearcher::*)(wxCommandEvent&)>(&TreeSearcher::findNext), this,
         findNextId);
    searchField_->SetFocus();
}

void TreeSearcher::findNext(wxCommandEvent&) { findNext(); }

void TreeSearcher::findNext()
{
    if (!tree_)
        return;
    const wxTreeItemId root = tree_->GetRootItem();
    if (!root.IsOk())
        return;
    wxTreeItemId from = tree_->GetSelection();
    if (!from.IsOk())
        from = root;
    auto take = [this](const wxTreeItemId& item) {
        current_ = item;
        select(item);
    };
    // From the item after the selection to the end, then from the top on
    // up to the selection itself.
    for (wxTreeItemId item = nextInOrder(from); item.IsOk(); item = nextInOrder(item))
        if (matches(item))
            return take(item);
    // With items A, B, C under the root and B selected, the first loop tries C, this one A and
    // then B itself. From the root, the first loop has already seen every item.
    if (from != root)
        for (wxTreeItemId item = nextInOrder(root); item.IsOk(); item = nextInOrder(item)) {
            if (matches(item))
                return take(item);
            if (item == from)
                break;
        }
    take(root);
}

bool TreeSearcher::matches(const wxTreeItemId& item) const
{
    if (!tree_ || !item.IsOk() || item == tree_->GetRootItem())
        return false;
    // Upper-casing both sides makes "Bass" match "bass"; an empty field matches every item below
    // the root.
    return tree_->GetItemText(item).Upper().Find(searchField_->GetValue().Upper()) != wxNOT_FOUND;
}

wxTreeItemId TreeSearcher::nextInOrder(const wxTreeItemId& item) const
{
    if (tree_->ItemHasChildren(item)) {
        wxTreeItemIdValue cookie;
        return tree_->GetFirstChild(item, cookie);
    }
    if (const wxTreeItemId sibling = tree_->GetNextSibling(item); sibling.IsOk())
        return sibling;
    return nextBranch(item);
}

// Climbs until some ancestor has a later sibling. It stops at the root, or at an item without a
// parent, with an invalid id, which ends the loops in findNext.
wxTreeItemId TreeSearcher::nextBranch(const wxTreeItemId& item) const
{
    const wxTreeItemId parent = tree_->GetItemParent(item);
    if (!parent.IsOk())
        return wxTreeItemId();
    if (const wxTreeItemId sibling = tree_->GetNextSibling(parent); sibling.IsOk())
        return sibling;
    if (parent != tree_->GetRootItem())
        return nextBranch(parent);
    return wxTreeItemId();
}

void TreeSearcher::select(const wxTreeItemId& item)
{
    tree_->EnsureVisible(item);
    tree_->SelectItem(item);
}

}  // namespace taviro
