#pragma once
// The parameter pool window: every parameter registered with the pool in
// a source tree and a target tree (under the nodes of the modules and
// groups that own them) and every link as a row of the list. The pool
// tells it of every change; Link, Unlink and the two Replace commands go
// through the pool, which tells the other windows. GUI thread.
#include "core/CoreServices.h"
#include "core/NamedObject.h"
#include "core/ParameterSource.h"
#include "gui/tools/ToolFrame.h"

#include <wx/treectrl.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

class wxListCtrl;
class wxListEvent;
class wxTreeEvent;

namespace taviro {
class StaticText;
class TButton;
class Modlet;
}  // namespace taviro

namespace taviro::gui {

class ParameterPoolFrame : public ToolFrame, public ParameterPoolWindow, public NameChangeListener {
public:
    enum Id : int {
        idLink = 10001,
        idList = 10200,
        idSourceTree = 10300,
        idTargetTree = 10400,
        idUnlink = 10500,
        idReplaceSource = 10501,
        idReplaceTarget = 10502,
    };

    explicit ParameterPoolFrame(wxWindow* parent);
    ~ParameterPoolFrame() override;

    // ---- ParameterPoolWindow ----
    // flag 1: placed in id order among the module's items.
    void addParameter(Parameter* parameter, int flag) override;
    void addLink(Parameter* source, Parameter* target) override;
    void removeLink(Parameter* source, Parameter* target) override;
    // flag 1 also removes the parameter's tree items.
    void removeParameter(Parameter* parameter, int flag) override;
    void removeSource(ParameterSource* source) override;

    // ---- NameChangeListener ----
    void nameChanged(NamedObject* object, const std::string& oldName, const std::string& newName) override;

    // Selects the node of the module or group of that unique name in one
    // tree; nothing when it has none.
    void locateSource(const std::string& uniqueName, bool inTargetTree);

    // The commands, as their buttons and keys run them.
    void link();
    void unlink();
    void replaceLinkSource();
    void replaceLinkTarget();
    // The list's keys: Backspace and Delete unlink the selected rows, C
    // copies every row as text.
    void listKey(int keyCode);
    void sortBy(int column);
    // The text "source -> target" of every row in the order they were made.
    std::string rowsText() const;

    // For the commands and the tests.
    wxTreeCtrl* sourceTree() const { return sourceTree_; }
    wxTreeCtrl* targetTree() const { return targetTree_; }
    wxListCtrl* linkList() const { return linkList_; }
    TButton* button(int id) const;
    StaticText* sourceInfo() const { return sourceInfo_; }
    StaticText* targetInfo() const { return targetInfo_; }
    // The node of a source's name in one tree (invalid when none).
    wxTreeItemId nodeOf(const std::string& sourceName, bool inTargetTree) const;
    // The item of a parameter in one tree (invalid when none).
    wxTreeItemId itemOf(Parameter* parameter, bool inTargetTree) const;
    static Parameter* parameterOf(wxTreeCtrl* tree, const wxTreeItemId& item);
    // "Main.Synth.Osc [Freq]" for a module's parameter.
    static std::string label(Parameter* parameter);

private:
    using Nodes = std::map<std::string, wxTreeItemId>;
    void place(wxTreeCtrl* tree, Nodes& nodes, Parameter* parameter, bool sorted);
    wxTreeItemId nodeFor(wxTreeCtrl* tree, Nodes& nodes, ParameterSource* owner);
    void dropRow(long row, long key);
    bool linkPair(Parameter* source, Parameter* target);
    void countLink(Parameter* p, int delta);
    long rowOfKey(long key) const;
    void relabelRows(const std::function<bool(const ParameterLinkPair&)>& which);
    void enableRowButtons(bool on);
    void onRowSelection(bool selected);
    void onTreeSelection(bool target);
    void onTreeKey(wxTreeEvent& e);
    std::string pathOf(wxTreeCtrl* tree, wxTreeItemId item) const;

    TButton* linkButton_ = nullptr;
    TButton* unlinkButton_ = nullptr;
    TButton* replaceSourceButton_ = nullptr;
    TButton* replaceTargetButton_ = nullptr;
    wxTreeCtrl* sourceTree_ = nullptr;
    wxTreeCtrl* targetTree_ = nullptr;
    wxListCtrl* linkList_ = nullptr;
    Nodes sourceNodes_, targetNodes_;
    wxTreeItemId sourceRoot_, targetRoot_;
    std::map<long, ParameterLinkPair> linkRows_;
    std::map<long, std::pair<std::string, std::string>> rowTexts_;
    std::map<Parameter*, int> linkCounts_;
    long nextRowKey_ = 0;
    std::map<int, bool> sortAscending_{{0, false}, {1, false}};
    int sortColumn_ = 0;
    bool filling_ = false;
    std::set<std::pair<Parameter*, wxTreeCtrl*>> filled_;
    int poolNumber_ = 0;
    wxFont groupFont_;
    StaticText* sourceInfo_ = nullptr;
    StaticText* targetInfo_ = nullptr;
    bool listening_ = false;
};

}  // namespace taviro::gui
