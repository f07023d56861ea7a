#pragma once
// The module browser ("Palette"): every module type as a tree of its
// categories, a "History" list counting the types created, and a search
// bar. A double-click or Return on a type (or "Use Next") adds the module
// through addModule; a drag carries the type identifier as plain text to
// the canvas. It follows the registry live through typesAdded and
// typesRemoved. It lives in a drawer beside the main window. GUI thread.
#include "core/ModletTypes.h"

#include <wx/panel.h>
#include <wx/treectrl.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

namespace taviro {
class Drawer;
class TreeSearcher;
}

namespace taviro::gui {

class ModuleBrowser : public wxPanel {
public:
    static constexpr int treeId = 101, historyId = 102, useNextId = 103, findNextId = 10000;

    // parent: the window the drawer goes beside, not null. types: the
    // registry at construction, ordered by identifier.
    ModuleBrowser(wxWindow* parent, const std::vector<ModletTypeInfo>& types);
    ~ModuleBrowser() override;

    // Opens or closes the browser's drawer.
    void toggle();
    // What a drawer lying over the window leaves uncovered at its top (the
    // main window's tool bar), in pixels.
    void keepClearOfTop(int pixels);
    bool isOpen() const { return open_; }
    Drawer* drawer() const { return drawer_.get(); }

    void typesAdded(const std::vector<ModletTypeInfo>& types);
    void typesRemoved(const std::vector<ModletTypeInfo>& types);
    // Any creation of a module, from anywhere: counted in "/History".
    void instanceCreated(const std::string& typeId);
    // The tree's idle work and a pending history sort.
    void idleWork();
    // Empties the History list (after "/History" was deleted).
    void clearHistoryRows();

    // Adds a module of the type to the shown group; unset, nothing.
    std::function<void(const std::string& typeId)> addModule;
    // A drag of a type that no drop target took ended at a screen point.
    std::function<void(const std::string& typeId, const wxPoint& screen)> dropUnclaimed;

    // Activation of a tree item, a history row, and "Use Next" (the module
    // a Find Next just showed, else the next match).
    void activateItem(const wxTreeItemId& item);
    void activateHistoryRow(long row);
    void useNext();
    // Shift+Home: only the top-level categories stay visible.
    void collapseToTop();
    // The type identifier a drag of the item carries ("" when none).
    std::string dragText(const wxTreeItemId& item) const;

    wxTreeCtrl* tree() const { return tree_; }
    wxListCtrl* history() const { return history_; }
    wxTextCtrl* searchText() const { return search_; }
    // The item shown for a tab-separated path, or an invalid one.
    wxTreeItemId itemForPath(const std::string& path) const;
    const wxFont& groupFont() const { return groupFont_; }

private:
    wxTreeItemId addType(const std::string& path, const ModletTypeInfo& type);
    void deleteItem(wxTreeItemId item);
    void sortTouched();
    void loadHistory();
    void sortHistory();
    const ModletTypeInfo* findType(const std::string& typeId) const;
    bool findNext();
    void onTreeActivated(wxTreeEvent& e);
    void onListActivated(wxListEvent& e);
    void onTreeDrag(wxTreeEvent& e);
    void dragType(const std::string& typeId, const std::string& name, wxWindow* from);
    void onListDrag(wxListEvent& e);
    void onTreeKey(wxTreeEvent& e);
    void onDrawerShow(wxShowEvent& e);

    wxTreeCtrl* tree_ = nullptr;
    wxListCtrl* history_ = nullptr;
    wxTextCtrl* search_ = nullptr;  // the searcher's field
    TreeSearcher* searcher_ = nullptr;
    std::map<std::string, wxTreeItemId> paths_;
    std::map<std::string, ModletTypeInfo> historyTypes_;
    std::map<std::string, ModletTypeInfo> registry_;
    std::set<void*> touched_;
    wxFont groupFont_;
    std::unique_ptr<Drawer> drawer_;
    int clearTop_ = 0;
    // What "Use Next" added last.
    wxTreeItemId lastUsed_;
    bool open_ = false;
    bool historySortPending_ = false;
};

}  // namespace taviro::gui
