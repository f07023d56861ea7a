/*
 * Offers the available module types in two views, a category tree and a usage history, and hands a
 * chosen type to the owner through the addModule callback. registry_ maps type ids to their
 * descriptions and paths_ maps tab-separated category paths to tree items; both follow types as
 * they are added and removed. A double-click, "Use Next" or a drag ends in a type id taken from
 * the tree item's data or, for history rows, from historyTypes_ by display name. Use counts live
 * in the configuration under /History and are mirrored in the rows. The panel starts hidden and is
 * moved into a Drawer the first time toggle() runs.
 */
#include "gui/mainwindow/ModuleBrowser.h"

#include "gui/Toolkit.h"
#include "gui/controls/DragSource.h"
#include "gui/controls/Drawer.h"
#include "gui/controls/TreeSearcher.h"

#include "settings/ConfigStore.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Controls.h"

#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

namespace taviro::gui {
namespace {

// Strings are taken as UTF-8; wxString::FromUTF8 gives an empty string for malformed input.
wxString wx(const std::string& s) { return wxString::FromUTF8(s); }
wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }

// A type identifier on a module's item, a category path on a category's.
struct StringTreeData : wxTreeItemData {
    // The tree control owns this object once it is attached and deletes it with its item.
    StringTreeData(const std::string& t, bool m) : text(t), isModlet(m) {}
    std::string text;
    bool isModlet;
};

// Null for an invalid item and for one without data, such as the root, so callers must test the
// result.
const StringTreeData* dataOf(const wxTreeCtrl* tree, const wxTreeItemId& item)
{
    return item.IsOk() ? dynamic_cast<const StringTreeData*>(tree->GetItemData(item)) : nullptr;
}

// The values compared are the rows' item data, which is the use count. A negative result puts a
// first, so 7 uses against 3 gives -1 and the larger count comes on top.
int wxCALLBACK moreUsesFirst(wxIntPtr a, wxIntPtr b, wxIntPtr)
{
    return a > b ? -1 : a < b ? 1 : 0;
}

}  // namespace

// The order of the steps matters: the tree needs its root and groupFont_ before addType runs, and
// registry_ must be full before loadHistory looks its names up.
ModuleBrowser::ModuleBrowser(wxWindow* parent, const std::vector<ModletTypeInfo>& types)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(265, 460), wxTAB_TRAVERSAL | wxNO_BORDER, "ModletsTree")
{
    Hide();
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    auto* layout = new wxFlexGridSizer(1, 0, 0);
    // Row 0 is the search bar and keeps its height; row 1, the notebook, takes the spare space.
    layout->AddGrowableCol(0);
    layout->AddGrowableRow(1);
    auto* notebook = new wxNotebook(panel, wxID_ANY, wxPoint(0, 0), wxSize(250, 400), 0, "notebook");
    notebook->SetFont(*wxSMALL_FONT);
    tree_ = new wxTreeCtrl(notebook, treeId, wxDefaultPosition, wxDefaultSize, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT,
                           wxDefaultValidator, "treeCtrl");
    tree_->SetIndent(10);
    tree_->SetFont(*wxSMALL_FONT);
    history_ = new wxListCtrl(notebook, historyId, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL,
                              wxDefaultValidator, "listCtrl");
    history_->SetFont(*wxSMALL_FONT);

    // The shared tree search bar, with "Use Next" added to it.
    searcher_ = new TreeSearcher(panel, tree_);
    search_ = searcher_->searchField();
    auto* useNextButton = new TButton(searcher_, useNextId, trw("Use Next"));
    searcher_->addControl(useNextButton);
    layout->Add(searcher_, 0, wxEXPAND);
    layout->Add(notebook, 1, wxEXPAND | wxALL, 5);

    history_->InsertColumn(0, trw("Modlet"), wxLIST_FORMAT_LEFT, 190);
    history_->InsertColumn(1, "#", wxLIST_FORMAT_LEFT, 40);
    notebook->AddPage(tree_, trw("Modlets"), true);
    notebook->AddPage(history_, trw("History"));
    panel->SetSizer(layout);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizer(outer);

    tree_->AddRoot(trw("Available Modlets"));
    // Copied from the tree's font, so it must come after the tree's SetFont to keep the small
    // size.
    groupFont_ = tree_->GetFont();
    groupFont_.SetFamily(wxFONTFAMILY_SWISS);
    groupFont_.SetStyle(wxFONTSTYLE_ITALIC);

    for (const ModletTypeInfo& t : types)
        registry_.emplace(t.typeId, t);
    loadHistory();
    for (const ModletTypeInfo& t : types)
        addType(t.categoryPath, t);
    sortTouched();
    tree_->Expand(tree_->GetRootItem());

    Bind(wxEVT_TREE_ITEM_ACTIVATED, &ModuleBrowser::onTreeActivated, this, treeId);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &ModuleBrowser::onListActivated, this, historyId);
    Bind(wxEVT_TREE_BEGIN_DRAG, &ModuleBrowser::onTreeDrag, this, treeId);
    Bind(wxEVT_LIST_BEGIN_DRAG, &ModuleBrowser::onListDrag, this, historyId);
    Bind(wxEVT_TREE_KEY_DOWN, &ModuleBrowser::onTreeKey, this, treeId);
    // Bound without an id, so other menu commands reach it too; Skip lets those travel on to the
    // parent windows.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        if (e.GetId() == useNextId)
            useNext();
        else if (e.GetId() == findNextId)
            findNext();
        else
            e.Skip();
    });
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        // Skipped first so that the toolkit's own idle processing still takes place.
        e.Skip();
        idleWork();
    });
}

ModuleBrowser::~ModuleBrowser()
{
    // Written before the drawer is taken down, so the stored value is the last state seen while it
    // was in use.
    writeConfigInt("Palette.shown", open_ ? 1 : 0);
    // This panel is going: the drawer neither hands it back nor keeps it,
    // and its frame, destroyed later, tells this panel nothing more.
    if (drawer_) {
        if (wxFrame* frame = drawer_->drawerFrame())
            frame->Unbind(wxEVT_SHOW, &ModuleBrowser::onDrawerShow, this);
        drawer_->setContent(nullptr);
    }
    drawer_.reset();
}

// Catches changes that do not go through toggle(), such as the drawer's own close box, so that
// open_ stays true to what is on screen.
void ModuleBrowser::onDrawerShow(wxShowEvent& e)
{
    e.Skip();
    open_ = drawer_ && drawer_->isOpen();
}

void ModuleBrowser::toggle()
{
    // The drawer is made when first opened: only then has the window its
    // size, which bounds the drawer's height. Its close box only closes it.
    if (!drawer_) {
        drawer_ = std::make_unique<Drawer>(wxGetTopLevelParent(GetParent()), 265, 460, trw("Palette"));
        drawer_->keepClearOfTop(clearTop_);
        if (wxFrame* frame = drawer_->drawerFrame())
            frame->Bind(wxEVT_SHOW, &ModuleBrowser::onDrawerShow, this);
        // Moved in once the drawer is up at its size, so that the controls
        // are never laid out in a window still at the toolkit's first size.
        drawer_->toggle();
        drawer_->setContent(this);
    } else {
        drawer_->toggle();
    }
    open_ = drawer_->isOpen();
    if (open_) {
        if (wxFrame* frame = drawer_->drawerFrame())
            frame->Raise();
        tree_->SetFocus();
    }
}

void ModuleBrowser::keepClearOfTop(int pixels)
{
    // Remembered even without a drawer, because toggle() applies it when it makes one.
    clearTop_ = pixels;
    if (drawer_)
        drawer_->keepClearOfTop(pixels);
}

// The pointer leads into registry_ and must not be kept past the type's removal.
const ModletTypeInfo* ModuleBrowser::findType(const std::string& typeId) const
{
    auto it = registry_.find(typeId);
    return it == registry_.end() ? nullptr : &it->second;
}

wxTreeItemId ModuleBrowser::itemForPath(const std::string& path) const
{
    auto it = paths_.find(path);
    return it == paths_.end() ? wxTreeItemId() : it->second;
}

// Builds the missing part of a path from the top down by recursion. For "A\tB\tC" it first asks
// for "A\tB", which asks for "A"; a path without a tab hangs under the root. The same type is
// passed along, so categories made on the way take their font from its kind.
wxTreeItemId ModuleBrowser::addType(const std::string& path, const ModletTypeInfo& type)
{
    // Ends the recursion at a category that is already there and keeps a repeated path from
    // getting a second item.
    if (auto it = paths_.find(path); it != paths_.end())
        return it->second;
    // True just for the full path, the module's own item; the shorter paths of the recursion are
    // categories and carry their path, which deleteItem needs to find their entry in paths_.
    const bool own = path == type.categoryPath;
    auto* data = new StringTreeData(own ? type.typeId : path, own);
    const size_t tab = path.rfind('\t');
    wxTreeItemId parent = tree_->GetRootItem(), item;
    if (tab == std::string::npos) {
        item = tree_->AppendItem(parent, wx(path), -1, -1, data);
    } else {
        parent = addType(path.substr(0, tab), type);
        item = tree_->AppendItem(parent, wx(path.substr(tab + 1)), -1, -1, data);
        // Saved groups below the top level are set in italics.
        if (type.kind != 0)
            tree_->SetItemFont(item, groupFont_);
    }
    // Remembers the parent only; sorting waits until sortTouched, so a batch of types sorts each
    // changed branch once.
    touched_.insert(parent.GetID());
    paths_[path] = item;
    return item;
}

void ModuleBrowser::sortTouched()
{
    for (void* id : touched_)
        tree_->SortChildren(wxTreeItemId(id));
    touched_.clear();
}

// Types already known do no harm: emplace keeps the existing entry and addType returns the
// existing item.
void ModuleBrowser::typesAdded(const std::vector<ModletTypeInfo>& types)
{
    for (const ModletTypeInfo& t : types) {
        registry_.emplace(t.typeId, t);
        addType(t.categoryPath, t);
    }
    sortTouched();
}

void ModuleBrowser::typesRemoved(const std::vector<ModletTypeInfo>& types)
{
    for (const ModletTypeInfo& t : types) {
        registry_.erase(t.typeId);
        auto it = paths_.find(t.categoryPath);
        if (it == paths_.end())
            continue;
        const wxTreeItemId item = it->second;
        // Erased here because deleteItem clears paths_ for categories only; a module's item holds
        // its type id, not its path.
        paths_.erase(it);
        deleteItem(item);
    }
}

void ModuleBrowser::deleteItem(wxTreeItemId item)
{
    if (!item.IsOk() || item == tree_->GetRootItem())
        return;
    // Read before the deletion, since item is no longer valid afterwards.
    const wxTreeItemId parent = tree_->GetItemParent(item);
    if (const StringTreeData* d = dataOf(tree_, item); d && !d->isModlet)
        paths_.erase(d->text);
    // Keeps sortTouched from being handed the id of a deleted item.
    touched_.erase(item.GetID());
    tree_->Delete(item);
    // Emptied categories go too, never the root.
    if (parent.IsOk() && tree_->GetChildrenCount(parent, false) == 0)
        deleteItem(parent);
}

void ModuleBrowser::loadHistory()
{
    wxConfigBase* config = gui::windowsConfig();
    if (!config)
        return;
    // Entry enumeration works on the current path, so it is set here and put back to the root
    // below for other users of the same configuration.
    config->SetPath("/History");
    wxString name;
    long cookie = 0;
    for (bool more = config->GetFirstEntry(name, cookie); more; more = config->GetNextEntry(name, cookie)) {
        // Unknown types stay in the configuration for a later start.
        const ModletTypeInfo* type = findType(name.utf8_string());
        if (!type)
            continue;
        const long count = config->ReadLong(name, 0);
        const long row = history_->InsertItem(history_->GetItemCount(), wx(type->displayName));
        history_->SetItem(row, 1, wxString::Format("%ld", count));
        // The count is stored as item data as well as text, because sorting compares the item
        // data.
        history_->SetItemData(row, count);
        historyTypes_.emplace(type->displayName, *type);
    }
    config->SetPath("/");
    sortHistory();
}

void ModuleBrowser::sortHistory()
{
    history_->SortItems(moreUsesFirst, 0);
    historySortPending_ = false;
}

// The stored count goes up even when the type is not registered; such a type merely gets no row. A
// stored 4 becomes 5 in the configuration, and then in the row with that display name, which is
// added if absent.
void ModuleBrowser::instanceCreated(const std::string& typeId)
{
    if (typeId.empty())
        return;
    long count = 0;
    if (wxConfigBase* config = gui::windowsConfig()) {
        const wxString key = "/History/" + wx(typeId);
        count = config->ReadLong(key, 0) + 1;
        config->Write(key, count);
    }
    const ModletTypeInfo* type = findType(typeId);
    if (!type)
        return;
    const long row = history_->FindItem(-1, wx(type->displayName));
    if (row != wxNOT_FOUND) {
        history_->SetItem(row, 1, wxString::Format("%ld", count));
        history_->SetItemData(row, count);
    } else {
        const long added = history_->InsertItem(history_->GetItemCount(), wx(type->displayName));
        history_->SetItem(added, 1, wxString::Format("%ld", count));
        history_->SetItemData(added, count);
        historyTypes_.emplace(type->displayName, *type);
    }
    // Sorting is left to idleWork, so several modules created in a row cost one sort.
    historySortPending_ = true;
}

void ModuleBrowser::clearHistoryRows()
{
    history_->DeleteAllItems();
    history_->Refresh();
}

void ModuleBrowser::idleWork()
{
    // Gives the tree a selection at all times when idle, with the root standing for "nothing
    // chosen", as findNext reads it.
    if (!tree_->GetSelection().IsOk())
        tree_->SelectItem(tree_->GetRootItem());
    if (historySortPending_)
        sortHistory();
}

// Categories are ignored, and so is everything while addModule is unset.
void ModuleBrowser::activateItem(const wxTreeItemId& item)
{
    if (!item.IsOk() || tree_->ItemHasChildren(item))
        return;
    const StringTreeData* d = dataOf(tree_, item);
    if (d && d->isModlet && addModule)
        addModule(d->text);
}

void ModuleBrowser::activateHistoryRow(long row)
{
    if (row < 0 || row >= history_->GetItemCount())
        return;
    auto it = historyTypes_.find(history_->GetItemText(row).utf8_string());
    if (it != historyTypes_.end() && addModule)
        addModule(it->second.typeId);
}

bool ModuleBrowser::findNext()
{
    searcher_->findNext();
    // Success is read from the selection: any item but the root counts as found.
    return tree_->GetSelection() != tree_->GetRootItem();
}

void ModuleBrowser::useNext()
{
    // The module a Find Next has just shown is the one to use; after that,
    // the next match.
    const wxTreeItemId shown = tree_->GetSelection();
    // If Find Next has selected a matching module X, the first press skips the search and uses X.
    // On the second press X equals lastUsed_, so the search moves on to Y and Y is used.
    if (!shown.IsOk() || shown == lastUsed_ || tree_->ItemHasChildren(shown) || !searcher_->matches(shown))
        findNext();
    lastUsed_ = tree_->GetSelection();
    activateItem(lastUsed_);
}

void ModuleBrowser::collapseToTop()
{
    const wxTreeItemId root = tree_->GetRootItem();
    // The root is selected first so that the selection is not left inside a folded branch.
    // CollapseAllChildren folds the root as well, hence the Expand after it.
    tree_->SelectItem(root);
    tree_->CollapseAllChildren(root);
    tree_->Expand(root);
}

// An empty result means the item cannot be dragged, as for a category.
std::string ModuleBrowser::dragText(const wxTreeItemId& item) const
{
    if (!item.IsOk() || tree_->ItemHasChildren(item))
        return {};
    const StringTreeData* d = dataOf(tree_, item);
    return d && d->isModlet ? d->text : std::string();
}

void ModuleBrowser::onTreeActivated(wxTreeEvent& e)
{
    // Consumed: a double-click on a category does not fold it.
    activateItem(e.GetItem());
}

void ModuleBrowser::onListActivated(wxListEvent& e) { activateHistoryRow(e.GetIndex()); }

void ModuleBrowser::onTreeDrag(wxTreeEvent& e)
{
    const std::string id = dragText(e.GetItem());
    if (id.empty())
        return;
    // The event is never allowed, so the tree does not start an item drag of its own; dragType
    // runs the whole drag.
    dragType(id, tree_->GetItemText(e.GetItem()).utf8_string(), tree_);
}

void ModuleBrowser::dragType(const std::string& typeId, const std::string& name, wxWindow* from)
{
    // Locals are enough here, because DoDragDrop returns only when the drag has ended.
    wxTextDataObject data(wx(typeId));
    DropSourceEx source(from);
    source.SetData(data);
    source.label = name;
    // Inside a host's window the toolkit finds no drop target over the
    // editor (the host's window is the top level there): the drop then
    // goes to the window under the pointer in this process.
    if (source.DoDragDrop(wxDrag_AllowMove) == wxDragNone && dropUnclaimed)
        dropUnclaimed(typeId, wxGetMousePosition());
}

void ModuleBrowser::onListDrag(wxListEvent& e)
{
    auto it = historyTypes_.find(history_->GetItemText(e.GetIndex()).utf8_string());
    if (e.GetIndex() < 0 || it == historyTypes_.end())
        return;
    dragType(it->second.typeId, it->second.displayName, history_);
}

void ModuleBrowser::onTreeKey(wxTreeEvent& e)
{
    // Shift+Home is consumed; other keys are skipped so that the tree's normal navigation still
    // works.
    if (e.GetKeyCode() == WXK_HOME && e.GetKeyEvent().ShiftDown())
        collapseToTop();
    else
        e.Skip();
}

}  // namespace taviro::gui
