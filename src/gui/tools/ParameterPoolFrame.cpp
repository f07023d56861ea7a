/*
 * Shows the pool's parameters in two trees, as link sources and as link targets, with a list of
 * the existing links below, and lets the user make, remove and redirect links. The constructor
 * builds the controls, registers with the pool and fills the trees; after that the pool's calls
 * and the name broadcasts keep trees and list current. Tree nodes stand for parameter owners and
 * are found by source name, while the items carrying data stand for parameters. A list row holds a
 * lasting key that leads to its parameter pair and its texts, because row numbers shift with
 * deletion and sorting. Whatever adds or drops a row must keep the pair map, the text map and the
 * per-parameter link counts in step.
 */
#include "gui/tools/ParameterPoolFrame.h"

#include "base/Log.h"
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "core/Parameter.h"
#include "core/ParameterPool.h"
#include "gui/GuiInterfaces.h"
#include "gui/HostServices.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"

#include <wx/clipbrd.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include <algorithm>
#include <vector>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
// FromUTF8 returns an empty string for bytes that are not valid UTF-8, so such a name would show
// as blank text.
wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }
wxFont smallGuiFont() { return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller(); }

// Marks a tree item as a parameter. The tree owns this object and deletes it with the item, but
// the parameter is only borrowed. Items without such data are the root or the nodes of parameter
// owners, and much of the code below tells the two apart by this.
class ParameterItemData : public wxTreeItemData {
public:
    explicit ParameterItemData(Parameter* p) : parameter(p) {}
    Parameter* parameter;
};

void message(const char* text) { showMessageBox(tr(text), 0); }

// Byte-wise, the shorter first on a common prefix: std::string's order.
bool textLess(const std::string& a, const std::string& b) { return a < b; }

// False for a null source and for a source that is not a modlet, since dynamic_cast passes a null
// pointer through.
bool isGroup(ParameterSource* s) { return s && dynamic_cast<ModletGroup*>(s->asModlet()) != nullptr; }

// Whether the parameter's owner is the source or lies inside it (a group).
bool ownedWithin(Parameter* p, ParameterSource* source)
{
    if (!p || !p->getOwner())
        return false;
    if (p->getOwner() == source)
        return true;
    // Climbs from the owner's modlet through its parent groups. For a parameter of modlet C in
    // group B in group A, the answer is true for C, B and A. A source that is not a modlet can
    // match only as the direct owner, since within is then null and the loop does not run.
    Modlet* m = p->getOwner()->asModlet();
    Modlet* within = source ? source->asModlet() : nullptr;
    for (ModletGroup* g = m ? m->getParentGroup() : nullptr; g && within; g = g->getParentGroup())
        if (static_cast<Modlet*>(g) == within)
            return true;
    return false;
}

}  // namespace

ParameterPoolFrame::ParameterPoolFrame(wxWindow* parent)
    : ToolFrame(parent, trw("Parameters"), "ParameterPoolGUI", wxSize(600, 600))
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    auto* column = new wxFlexGridSizer(1);
    column->AddGrowableCol(0);
    column->AddGrowableRow(0);
    // Row 5 is the link list: the trees are row 0, then come the Link button, the line and the two
    // info texts as rows 1 to 4. Adding or removing a control above the list means changing this
    // index, or the wrong row will stretch.
    column->AddGrowableRow(5);

    auto* trees = new wxFlexGridSizer(2);
    trees->AddGrowableCol(0);
    trees->AddGrowableCol(1);
    // Row 0 holds the two headings and row 1 the trees, so the height must go to row 1.
    trees->AddGrowableRow(1);
    trees->Add(new StaticText(panel, wxID_ANY, trw("Source")), 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    trees->Add(new StaticText(panel, wxID_ANY, trw("Target")), 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    const long treeStyle = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT;
    sourceTree_ = new wxTreeCtrl(panel, idSourceTree, wxDefaultPosition, wxSize(200, 200), treeStyle,
                                 wxDefaultValidator, "treeCtrl");
    // Several targets may be selected but just one source. That is why the target tree is read
    // with GetSelections and the source tree with GetSelection.
    targetTree_ = new wxTreeCtrl(panel, idTargetTree, wxDefaultPosition, wxSize(200, 200), treeStyle | wxTR_MULTIPLE,
                                 wxDefaultValidator, "treeCtrl");
    // The grid fills row by row, so this order puts each tree under its own heading.
    for (wxTreeCtrl* t : {sourceTree_, targetTree_}) {
        t->SetMinSize(wxSize(200, 200));
        t->SetIndent(10);
        t->SetSpacing(10);
        t->SetFont(smallGuiFont());
        trees->Add(t, 1, wxEXPAND | wxALL, 5);
    }
    groupFont_ = sourceTree_->GetFont();
    groupFont_.SetFamily(wxFONTFAMILY_SWISS);
    groupFont_.SetStyle(wxFONTSTYLE_ITALIC);
    column->Add(trees, 1, wxEXPAND);

    linkButton_ = new TButton(panel, idLink, trw("Link"));
    column->Add(linkButton_, 0, wxALIGN_CENTRE | wxALL, 5);
    column->Add(new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL, "staticLine"), 0,
                wxEXPAND | wxALL, 5);
    sourceInfo_ = new StaticText(panel, wxID_ANY, wxEmptyString);
    targetInfo_ = new StaticText(panel, wxID_ANY, wxEmptyString);
    for (StaticText* t : {sourceInfo_, targetInfo_}) {
        t->SetMinSize(wxSize(500, 20));
        column->Add(t, 0, wxEXPAND | wxALL, 2);
    }
    linkList_ = new wxListCtrl(panel, idList, wxDefaultPosition, wxSize(500, 120), wxLC_REPORT, wxDefaultValidator,
                               "listCtrl");
    linkList_->SetFont(smallGuiFont());
    linkList_->AppendColumn("Source", wxLIST_FORMAT_LEFT, 250);
    linkList_->AppendColumn("Target", wxLIST_FORMAT_LEFT, 250);
    column->Add(linkList_, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    unlinkButton_ = new TButton(panel, idUnlink, trw("Unlink"));
    replaceSourceButton_ = new TButton(panel, idReplaceSource, trw("Replace Link Source"));
    replaceTargetButton_ = new TButton(panel, idReplaceTarget, trw("Replace Link Target"));
    for (TButton* b : {unlinkButton_, replaceSourceButton_, replaceTargetButton_})
        buttons->Add(b, 0, wxALIGN_CENTRE | wxALL, 5);
    column->Add(buttons, 0, wxALIGN_CENTRE | wxALL, 5);
    // No row is selected yet, and these three buttons act on selected rows.
    enableRowButtons(false);
    panel->SetSizer(column);

    auto* frame = new wxFlexGridSizer(1);
    frame->AddGrowableCol(0);
    frame->AddGrowableRow(0);
    frame->Add(panel, 1, wxEXPAND);
    SetSizer(frame);
    SetMinSize(frame->GetMinSize());
    SetAutoLayout(true);
    restoreGeometry();

    // The pool replays its links first: the list is full before the trees.
    // It is the host's: this code may run as a library of its own.
    ParameterPool* pool = hostParameterPool();
    // Links arrive through addLink during this call, so the list control must already exist. The
    // trees have no roots yet at this point, so nothing called from here may place items in them.
    poolNumber_ = pool->addGUI(this);
    sourceRoot_ = sourceTree_->AddRoot(trw("Source Parameters"));
    targetRoot_ = targetTree_->AddRoot(trw("Target Parameters"));
    // While filling_ is set, place() notes each parameter and tree pair in filled_ and drops
    // repeats. That spares a search through the siblings for each parameter. The notes are of no
    // use after the fill, so they are cleared.
    filling_ = true;
    for (Parameter* p : pool->getParameterSet())
        addParameter(p, 0);
    filling_ = false;
    filled_.clear();
    sourceTree_->Expand(sourceRoot_);
    targetTree_->Expand(targetRoot_);
    NameChangeBroadcaster::getInstance()->addListener(this);
    // Tells the destructor that there is a listener to take back.
    listening_ = true;

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { link(); }, idLink);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { unlink(); }, idUnlink);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { replaceLinkSource(); }, idReplaceSource);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { replaceLinkTarget(); }, idReplaceTarget);
    linkList_->Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& e) { listKey(e.GetKeyCode()); });
    linkList_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { sortBy(e.GetColumn()); });
    linkList_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { onRowSelection(true); });
    linkList_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { onRowSelection(false); });
    // The tree handlers are bound after the fill, so they do not run while items are being added
    // and the roots expanded.
    sourceTree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent&) { onTreeSelection(false); });
    targetTree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent&) { onTreeSelection(true); });
    sourceTree_->Bind(wxEVT_TREE_KEY_DOWN, &ParameterPoolFrame::onTreeKey, this);
    targetTree_->Bind(wxEVT_TREE_KEY_DOWN, &ParameterPoolFrame::onTreeKey, this);
}

// Unregisters from the broadcaster and the pool before anything is torn down, so neither calls
// into a half-destroyed window. Both may be gone already, hence the null checks; peekInstance() is
// asked for the broadcaster here, where the constructor used getInstance().
ParameterPoolFrame::~ParameterPoolFrame()
{
    if (listening_)
        if (NameChangeBroadcaster* b = NameChangeBroadcaster::peekInstance())
            b->removeListener(this);
    if (ParameterPool* pool = hostParameterPool())
        pool->removeGUI(this);
    // The controls' last events must find this window whole.
    DestroyChildren();
    // Cleared after the controls are gone, because the handlers of their last events still look
    // rows up in these maps.
    linkRows_.clear();
    rowTexts_.clear();
    linkCounts_.clear();
}

// Gives null for an id that is not one of the four buttons.
TButton* ParameterPoolFrame::button(int id) const
{
    switch (id) {
    case idLink: return linkButton_;
    case idUnlink: return unlinkButton_;
    case idReplaceSource: return replaceSourceButton_;
    case idReplaceTarget: return replaceTargetButton_;
    default: return nullptr;
    }
}

// Builds the text of a link end: the group names from the outermost in, the owner's name, then the
// parameter's name in brackets. Modlet Osc in group Voice, itself in a group with an empty name,
// gives "Voice.Osc [Freq]" for parameter Freq. Without an owner just " [Freq]" is left, and a null
// parameter gives an empty text.
std::string ParameterPoolFrame::label(Parameter* p)
{
    if (!p)
        return {};
    std::string text;
    ParameterSource* owner = p->getOwner();
    if (Modlet* m = owner ? owner->asModlet() : nullptr) {
        std::vector<const std::string*> names;
        // Collected from the inside out, so the loop below runs backwards. The pointers refer to
        // the groups' own name strings and must not outlive this call.
        for (ModletGroup* g = m->getParentGroup(); g; g = g->getParentGroup())
            names.push_back(&g->getName());
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            if (!(*it)->empty())
                text += **it + ".";
        text += m->getName();
    } else if (owner) {
        text = owner->getName();
    }
    return text + " [" + p->getName() + "]";
}

// Null for an invalid item, for the root and for an owner's node, so callers can use it to ask
// whether an item is a parameter at all.
Parameter* ParameterPoolFrame::parameterOf(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    if (!item.IsOk())
        return nullptr;
    auto* data = dynamic_cast<ParameterItemData*>(tree->GetItemData(item));
    return data ? data->parameter : nullptr;
}

// The name is the one from getSourceName(), not the text shown in the tree. An unknown name gives
// an invalid item, which callers test with IsOk().
wxTreeItemId ParameterPoolFrame::nodeOf(const std::string& name, bool inTarget) const
{
    const Nodes& nodes = inTarget ? targetNodes_ : sourceNodes_;
    auto it = nodes.find(name);
    return it == nodes.end() ? wxTreeItemId() : it->second;
}

// Searches just the direct children of the owner's node. Child nodes of a group carry no data, so
// they give null and are passed over.
wxTreeItemId ParameterPoolFrame::itemOf(Parameter* p, bool inTarget) const
{
    if (!p || !p->getOwner())
        return {};
    wxTreeCtrl* tree = inTarget ? targetTree_ : sourceTree_;
    const wxTreeItemId node = nodeOf(p->getOwner()->getSourceName(), inTarget);
    if (!node.IsOk())
        return {};
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(node, cookie); c.IsOk(); c = tree->GetNextChild(node, cookie))
        if (parameterOf(tree, c) == p)
            return c;
    return {};
}

// A nested group without parameters of its own gets its node here too, so
// placing always ends.
wxTreeItemId ParameterPoolFrame::nodeFor(wxTreeCtrl* tree, Nodes& nodes, ParameterSource* owner)
{
    // Returns the owner's node, or makes it along with the nodes of the groups around it. An
    // existing node is returned as it is, so its text and position are not refreshed here.
    const std::string name = owner->getSourceName();
    if (auto it = nodes.find(name); it != nodes.end())
        return it->second;
    wxTreeItemId parent = tree == sourceTree_ ? sourceRoot_ : targetRoot_;
    // A group that has no parent itself gets no node as a parent; its members go directly under
    // the root. With modlet M in group B in top group A, M lands under B and B under the root.
    if (Modlet* m = owner->asModlet())
        if (ModletGroup* g = m->getParentGroup(); g && g->getParentGroup())
            parent = nodeFor(tree, nodes, g);
    const std::string text = owner->getName();
    // Among the nodes (children without item data), before the first whose
    // text is greater.
    wxTreeItemId before, previous;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie)) {
        if (!tree->GetItemData(c) && textLess(text, tree->GetItemText(c).utf8_string())) {
            before = c;
            break;
        }
        // Parameter items count here too, because InsertItem needs the sibling directly in front
        // of the new position, whatever kind it is.
        previous = c;
    }
    wxTreeItemId node;
    // With nodes Amp and Osc present, Reverb has no greater sibling and is appended, Filter goes
    // in after Amp, and Aux goes after the last parameter item in front of Osc or, failing that,
    // behind Amp. Index 0 is used when the greater node is the very first child.
    if (!before.IsOk())
        node = tree->AppendItem(parent, utf8(text));
    else if (!previous.IsOk())
        node = tree->InsertItem(parent, 0, utf8(text));
    else
        node = tree->InsertItem(parent, previous, utf8(text));
    if (isGroup(owner))
        tree->SetItemFont(node, groupFont_);
    // Entered under the source name, by which nodeOf, removal and renaming find the node again.
    nodes[name] = node;
    return node;
}

// Puts one parameter under its owner's node in one tree. Unsorted, it is appended in the order of
// the calls; sorted, it goes in by id, and an id that is already there is left alone. A parameter
// without an owner is ignored, as it has no node to go under.
void ParameterPoolFrame::place(wxTreeCtrl* tree, Nodes& nodes, Parameter* p, bool sorted)
{
    if (!p || !p->getOwner())
        return;
    const wxTreeItemId node = nodeFor(tree, nodes, p->getOwner());
    // The tree is part of the pair because addParameter places the same parameter in both trees.
    if (filling_ && !filled_.insert({p, tree}).second)
        return;
    const wxString text = utf8(p->getName());
    if (!sorted || !tree->HasChildren(node)) {
        tree->AppendItem(node, text, -1, -1, new ParameterItemData(p));
        return;
    }
    wxTreeItemId previous;
    wxTreeItemIdValue cookie;
    // Relies on the parameters already standing in rising id order. With ids 1 and 4 present, id 3
    // stops at 4 and is inserted after 1, while a second 4 returns without change. Child nodes
    // have no id, so they are skipped but still move previous along.
    for (wxTreeItemId c = tree->GetFirstChild(node, cookie); c.IsOk(); c = tree->GetNextChild(node, cookie)) {
        if (Parameter* q = parameterOf(tree, c)) {
            if (q->getId() == p->getId())
                return;
            if (q->getId() > p->getId()) {
                if (!previous.IsOk())
                    tree->InsertItem(node, 0, text, -1, -1, new ParameterItemData(p));
                else
                    tree->InsertItem(node, previous, text, -1, -1, new ParameterItemData(p));
                return;
            }
        }
        previous = c;
    }
    // No greater id was found, so the item goes last, behind any child nodes as well.
    tree->AppendItem(node, text, -1, -1, new ParameterItemData(p));
}

// Flag 1 inserts by id and rejects an id already present; other values append, as the
// constructor's fill does with 0.
void ParameterPoolFrame::addParameter(Parameter* p, int flag)
{
    place(sourceTree_, sourceNodes_, p, flag == 1);
    place(targetTree_, targetNodes_, p, flag == 1);
}

// Counts how many link ends in the list name the parameter. An entry is erased instead of falling
// to zero, so its mere presence means that at least one row uses the parameter. Two links count 2,
// dropping one leaves 1, and dropping the other removes the entry.
void ParameterPoolFrame::countLink(Parameter* p, int delta)
{
    if (delta > 0) {
        ++linkCounts_[p];
        return;
    }
    auto it = linkCounts_.find(p);
    if (it == linkCounts_.end())
        return;
    if (it->second < 2)
        linkCounts_.erase(it);
    else
        --it->second;
}

void ParameterPoolFrame::addLink(Parameter* source, Parameter* target)
{
    const std::string s = label(source), t = label(target);
    const long row = linkList_->InsertItem(linkList_->GetItemCount(), utf8(s));
    linkList_->SetItem(row, 1, utf8(t));
    // The key stays with the row as its item data while its row number changes. Keys come from a
    // counter that just rises, so the key of a deleted row is not handed out again.
    const long key = nextRowKey_++;
    linkList_->SetItemData(row, key);
    linkRows_[key] = {source, target};
    rowTexts_[key] = {s, t};
    countLink(source, 1);
    countLink(target, 1);
}

// The one place where a known row is taken out whole: texts, counts, pair and list item. The maps
// go first, so an event raised by DeleteItem no longer finds the pair. Iterators and references to
// the pair are dead after this call, so callers that still need it take a copy.
void ParameterPoolFrame::dropRow(long row, long key)
{
    rowTexts_.erase(key);
    if (auto it = linkRows_.find(key); it != linkRows_.end()) {
        countLink(it->second.source, -1);
        countLink(it->second.target, -1);
        linkRows_.erase(it);
    }
    linkList_->DeleteItem(row);
}

// Removes the first row with exactly this source and target and stops. If the pair were listed
// twice, one row would stay; if it is not listed, nothing happens.
void ParameterPoolFrame::removeLink(Parameter* source, Parameter* target)
{
    for (long row = 0; row < linkList_->GetItemCount(); ++row) {
        const long key = static_cast<long>(linkList_->GetItemData(row));
        auto it = linkRows_.find(key);
        if (it != linkRows_.end() && it->second.source == source && it->second.target == target) {
            dropRow(row, key);
            return;
        }
    }
}

// Drops the links of a parameter from the list and, with flag 1, its items from both trees as
// well. The owner must still be set, since the node is looked up through it.
void ParameterPoolFrame::removeParameter(Parameter* p, int flag)
{
    if (!p || !p->getOwner())
        return;
    if (flag == 1)
        for (bool target : {false, true}) {
            wxTreeCtrl* tree = target ? targetTree_ : sourceTree_;
            const wxTreeItemId node = nodeOf(p->getOwner()->getSourceName(), target);
            if (!node.IsOk())
                continue;
            // Collected first and deleted afterwards, because deleting an item during the walk
            // would upset the child enumeration.
            std::vector<wxTreeItemId> doomed;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(node, cookie); c.IsOk(); c = tree->GetNextChild(node, cookie))
                if (parameterOf(tree, c) == p)
                    doomed.push_back(c);
            for (const wxTreeItemId& c : doomed)
                tree->Delete(c);
        }
    // Spares the walk through the list for a parameter that no row uses.
    if (!linkCounts_.count(p))
        return;
    // The row number moves on only when the row is kept. After row 1 is dropped, the former row 2
    // stands at 1 and must be looked at next.
    for (long row = 0; row < linkList_->GetItemCount();) {
        const long key = static_cast<long>(linkList_->GetItemData(row));
        auto it = linkRows_.find(key);
        if (it != linkRows_.end() && (it->second.source == p || it->second.target == p))
            dropRow(row, key);
        else
            ++row;
    }
}

// Takes a source out of both trees together with its links. A group first does the same for its
// members, found by name; the null check covers a name that findModlet does not resolve.
void ParameterPoolFrame::removeSource(ParameterSource* source)
{
    if (!source)
        return;
    if (Modlet* m = source->asModlet())
        if (auto* g = dynamic_cast<ModletGroup*>(m)) {
            std::vector<std::string> members;
            g->getModletNames(members);
            for (const std::string& name : members)
                removeSource(Modlet::findModlet(name));
        }
    // Published parameters may belong to owners other than the source itself, so the owners' names
    // are gathered along with its own. It is a set, so each name is handled once.
    std::vector<Parameter*> published;
    source->getPublishedParameters(published);
    std::set<std::string> names;
    for (Parameter* p : published)
        if (p && p->getOwner())
            names.insert(p->getOwner()->getSourceName());
    names.insert(source->getSourceName());
    // Flag 0 removes just the link rows; the tree items go with their nodes below.
    for (Parameter* p : published)
        removeParameter(p, 0);
    for (const std::string& name : names)
        for (bool target : {false, true}) {
            Nodes& nodes = target ? targetNodes_ : sourceNodes_;
            wxTreeCtrl* tree = target ? targetTree_ : sourceTree_;
            auto it = nodes.find(name);
            if (it == nodes.end())
                continue;
            const wxTreeItemId node = it->second;
            nodes.erase(it);
            // The node is deleted only if its parent is the root or a node still in the map.
            const wxTreeItemId parent = tree->GetItemParent(node);
            const bool known = parent == (target ? targetRoot_ : sourceRoot_) ||
                               std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.second == parent; });
            if (known) {
                // Members' nodes go with the subtree.
                for (auto n = nodes.begin(); n != nodes.end();) {
                    // Climbs from each remaining node until it meets the doomed one or runs out of
                    // parents. Meeting it means the node lies inside the subtree, so its map entry
                    // must go. This has to happen before Delete, as GetItemParent needs items that
                    // still exist.
                    wxTreeItemId up = n->second;
                    while (up.IsOk() && up != node)
                        up = tree->GetItemParent(up);
                    n = up.IsOk() ? nodes.erase(n) : std::next(n);
                }
                tree->Delete(node);
            }
        }
}

// Rebuilds both labels of the rows the test picks and stores them in rowTexts_ too, since sorting
// and copying read from there and not from the list.
void ParameterPoolFrame::relabelRows(const std::function<bool(const ParameterLinkPair&)>& which)
{
    for (long row = 0; row < linkList_->GetItemCount(); ++row) {
        const long key = static_cast<long>(linkList_->GetItemData(row));
        auto it = linkRows_.find(key);
        if (it == linkRows_.end() || !which(it->second))
            continue;
        const std::string s = label(it->second.source), t = label(it->second.target);
        linkList_->SetItem(row, 0, utf8(s));
        linkList_->SetItem(row, 1, utf8(t));
        rowTexts_[key] = {s, t};
    }
}

// Handles a renamed parameter or a renamed source and ignores other objects. Tree items take
// newName, but rows are rebuilt with label(), which asks the objects for their names; the object
// must already carry the new name when this is called.
void ParameterPoolFrame::nameChanged(NamedObject* object, const std::string&, const std::string& newName)
{
    if (auto* p = dynamic_cast<Parameter*>(object)) {
        for (bool target : {false, true})
            if (wxTreeItemId item = itemOf(p, target); item.IsOk())
                (target ? targetTree_ : sourceTree_)->SetItemText(item, utf8(newName));
        if (!linkCounts_.count(p))
            return;
        // Compares owner and id instead of the pointer, so a link end held as another object for
        // the same parameter is relabelled too.
        auto same = [p](Parameter* q) { return q && q->getOwner() == p->getOwner() && q->getId() == p->getId(); };
        relabelRows([&](const ParameterLinkPair& l) { return same(l.source) || same(l.target); });
        return;
    }
    auto* source = dynamic_cast<ParameterSource*>(object);
    if (!source)
        return;
    for (bool target : {false, true})
        if (wxTreeItemId node = nodeOf(source->getSourceName(), target); node.IsOk())
            (target ? targetTree_ : sourceTree_)->SetItemText(node, utf8(newName));
    // A group's name is part of the label of everything inside it, so rows of nested members are
    // rebuilt as well, not just those the source owns directly.
    relabelRows([&](const ParameterLinkPair& l) { return ownedWithin(l.source, source) || ownedWithin(l.target, source); });
}

// Selects and opens the node of a source in one tree. An unknown name leaves the selection and the
// view as they were.
void ParameterPoolFrame::locateSource(const std::string& uniqueName, bool inTarget)
{
    const wxTreeItemId node = nodeOf(uniqueName, inTarget);
    if (!node.IsOk())
        return;
    wxTreeCtrl* tree = inTarget ? targetTree_ : sourceTree_;
    // Needed for the target tree: with multiple selection, SelectItem adds to what is selected
    // instead of replacing it.
    tree->UnselectAll();
    tree->EnsureVisible(node);
    tree->SelectItem(node);
    tree->Expand(node);
}

// The row is added only after the pool has accepted the link, so a refused pair leaves no trace in
// the list.
bool ParameterPoolFrame::linkPair(Parameter* source, Parameter* target)
{
    if (!hostParameterPool()->linkParameters(source, target, this, false))
        return false;
    addLink(source, target);
    return true;
}

// Links the selected source to each selected target. Two parameters are linked directly; two owner
// nodes have their published parameters linked in pairs; other combinations bring up a message.
// Without a selected target the loop does not run, so no message appears.
void ParameterPoolFrame::link()
{
    const wxTreeItemId sourceItem = sourceTree_->GetSelection();
    wxArrayTreeItemIds targets;
    targetTree_->GetSelections(targets);
    for (size_t i = 0; i < targets.size(); ++i) {
        const wxTreeItemId targetItem = targets[i];
        if (!sourceItem.IsOk() || sourceItem == sourceRoot_) {
            message("Please select a source parameter");
            continue;
        }
        if (targetItem == targetRoot_) {
            message("Please select a target parameter");
            continue;
        }
        Parameter* s = parameterOf(sourceTree_, sourceItem);
        Parameter* t = parameterOf(targetTree_, targetItem);
        if (s && t) {
            linkPair(s, t);
            continue;
        }
        // The items are not parameters on both sides, so the node maps are searched backwards for
        // their names. A parameter item matches no node and leaves its name empty, which leads to
        // the message below.
        std::string sourceName, targetName;
        for (const auto& [name, node] : sourceNodes_)
            if (node == sourceItem)
                sourceName = name;
        for (const auto& [name, node] : targetNodes_)
            if (node == targetItem)
                targetName = name;
        // Different names are required, so a modlet is not linked to itself.
        if (!sourceName.empty() && !targetName.empty() && sourceName != targetName) {
            Modlet* a = Modlet::findModlet(sourceName);
            Modlet* b = Modlet::findModlet(targetName);
            if (a && b) {
                std::vector<Parameter*> from, to;
                a->getPublishedParameters(from);
                b->getPublishedParameters(to);
                // Pairs go by position and stop at the shorter list: 3 published parameters
                // against 5 give at most 3 links, and the last two targets stay as they are.
                for (size_t k = 0; k < std::min(from.size(), to.size()); ++k)
                    linkPair(from[k], to[k]);
            }
            continue;
        }
        message(s ? "Please select a target parameter" : "Please select a source parameter");
    }
}

// Turns a lasting key back into the current row number, or -1 when the row is gone.
long ParameterPoolFrame::rowOfKey(long key) const
{
    for (long row = 0; row < linkList_->GetItemCount(); ++row)
        if (static_cast<long>(linkList_->GetItemData(row)) == key)
            return row;
    return -1;
}

void ParameterPoolFrame::unlink()
{
    // The search restarts from the top in each round because the row just handled has been
    // deleted. Each path through the body must delete its row, or the same one would be found
    // forever.
    for (long row; (row = linkList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
        const long key = static_cast<long>(linkList_->GetItemData(row));
        auto it = linkRows_.find(key);
        if (it == linkRows_.end()) {
            LOG_E << "Unlink can't find item data!";
            linkList_->DeleteItem(row);
            continue;
        }
        // A copy, because dropRow erases the map entry that the iterator points to.
        const ParameterLinkPair pair = it->second;
        hostParameterPool()->unlinkParameters(pair.source, pair.target, this);
        dropRow(row, key);
    }
    enableRowButtons(false);
}

void ParameterPoolFrame::replaceLinkSource()
{
    // Checked before any link is touched, so a missing choice leaves the selected rows intact.
    Parameter* chosen = parameterOf(sourceTree_, sourceTree_->GetSelection());
    if (!chosen) {
        message("Please select a source parameter");
        return;
    }
    std::vector<Parameter*> targets;
    for (long row; (row = linkList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
        const long key = static_cast<long>(linkList_->GetItemData(row));
        auto it = linkRows_.find(key);
        if (it == linkRows_.end()) {
            LOG_E << "ReplaceLinkSource can't find item data";
            linkList_->DeleteItem(row);
            continue;
        }
        const ParameterLinkPair pair = it->second;
        hostParameterPool()->unlinkParameters(pair.source, pair.target, this);
        targets.push_back(pair.target);
        dropRow(row, key);
    }
    // New links are made after the walk over the selected rows has ended, so rows that linkPair
    // appends do not mix with those being removed.
    for (Parameter* t : targets)
        linkPair(chosen, t);
    enableRowButtons(false);
}

void ParameterPoolFrame::replaceLinkTarget()
{
    wxArrayTreeItemIds selected;
    if (targetTree_->GetSelections(selected) == 0)
        return;
    // Only the first of the selected targets is used, although the tree allows several. With none
    // selected the method has already returned without a message.
    Parameter* chosen = parameterOf(targetTree_, selected[0]);
    if (!chosen) {
        message("Please select a target parameter");
        return;
    }
    std::vector<Parameter*> sources;
    for (long row; (row = linkList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
        const long key = static_cast<long>(linkList_->GetItemData(row));
        auto it = linkRows_.find(key);
        if (it == linkRows_.end()) {
            LOG_E << "ReplaceLinkTarget can't find item data";
            linkList_->DeleteItem(row);
            continue;
        }
        const ParameterLinkPair pair = it->second;
        hostParameterPool()->unlinkParameters(pair.source, pair.target, this);
        sources.push_back(pair.source);
        dropRow(row, key);
    }
    for (Parameter* s : sources)
        linkPair(s, chosen);
    enableRowButtons(false);
}

// Gives one line per link, such as "Voice.Osc [Freq] -> Amp [Gain]". It reads rowTexts_ and not
// the control, so all links are included whatever is selected, and the order does not follow a
// sort of the list.
std::string ParameterPoolFrame::rowsText() const
{
    std::string text;
    for (const auto& [key, texts] : rowTexts_)
        text += texts.first + " -> " + texts.second + "\n";
    return text;
}

void ParameterPoolFrame::listKey(int keyCode)
{
    if (keyCode == WXK_BACK || keyCode == WXK_DELETE) {
        for (long row; (row = linkList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;) {
            const long key = static_cast<long>(linkList_->GetItemData(row));
            auto it = linkRows_.find(key);
            if (it == linkRows_.end()) {
                LOG_E << "delete key can't find item data";
                linkList_->DeleteItem(row);
                continue;
            }
            // Copied before dropRow, since the pool still needs both ends after the map entry is
            // gone.
            const ParameterLinkPair pair = it->second;
            dropRow(row, key);
            hostParameterPool()->unlinkParameters(pair.source, pair.target, this);
        }
        return;
    }
    if ((keyCode == 'C' || keyCode == 'c') && wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it is not deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(utf8(rowsText())));
        wxTheClipboard->Close();
    }
}

void ParameterPoolFrame::sortBy(int column)
{
    sortColumn_ = column;
    // Each column keeps its own direction, which is the one for its next click. It is flipped at
    // the end, so clicking the same column again reverses the order.
    const bool ascending = sortAscending_[column];
    struct Order {
        ParameterPoolFrame* window;
        bool ascending;
    } order{this, ascending};
    // SortItems takes a plain function, so the lambda captures nothing and gets its state through
    // the data argument. The order object lives on the stack, which is enough because sorting ends
    // before SortItems returns. The values compared are the row keys, not row numbers.
    linkList_->SortItems(
        [](wxIntPtr a, wxIntPtr b, wxIntPtr data) -> int {
            const auto* o = reinterpret_cast<const Order*>(data);
            auto text = [&](wxIntPtr key) -> std::string {
                auto it = o->window->rowTexts_.find(static_cast<long>(key));
                if (it == o->window->rowTexts_.end())
                    return {};
                return o->window->sortColumn_ == 0 ? it->second.first : it->second.second;
            };
            // Byte-wise, so "B" comes before "a". The result is reduced to -1, 0 or 1 before the
            // sign is turned for descending order, and a key without texts compares as empty.
            const int c = text(a).compare(text(b));
            const int sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
            return o->ascending ? sign : -sign;
        },
        reinterpret_cast<wxIntPtr>(&order));
    sortAscending_[column] = !ascending;
}

void ParameterPoolFrame::enableRowButtons(bool on)
{
    for (TButton* b : {unlinkButton_, replaceSourceButton_, replaceTargetButton_})
        b->Enable(on);
}

// Sets the row buttons and, when exactly one row is selected, shows both of its ends in the trees.
void ParameterPoolFrame::onRowSelection(bool selected)
{
    enableRowButtons(selected);
    if (!selected)
        return;
    // Counted by walking: the toolkit's own count lags behind deletions.
    const long row = linkList_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    // The second search starts after the first hit. With rows 3 and 5 selected it finds 5 and the
    // method stops; with row 3 alone it gives -1 and goes on.
    if (row < 0 || linkList_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) >= 0)
        return;
    auto it = linkRows_.find(static_cast<long>(linkList_->GetItemData(row)));
    if (it == linkRows_.end())
        return;
    for (bool target : {false, true}) {
        Parameter* p = target ? it->second.target : it->second.source;
        if (!p || !p->getOwner())
            continue;
        wxTreeCtrl* tree = target ? targetTree_ : sourceTree_;
        const wxTreeItemId node = nodeOf(p->getOwner()->getSourceName(), target);
        if (!node.IsOk())
            continue;
        tree->UnselectAll();
        // The owner's node is opened before the parameter is looked for, so it comes into view
        // even when the parameter has no item there.
        tree->EnsureVisible(node);
        tree->Expand(node);
        if (wxTreeItemId item = itemOf(p, target); item.IsOk()) {
            tree->SelectItem(item);
            tree->EnsureVisible(item);
        }
    }
}

// Climbs to the root and puts each text in front of what it has, giving for instance
// "/Voice/Osc/Freq". The root's own text is left out, so the root and an invalid item both give an
// empty path.
std::string ParameterPoolFrame::pathOf(wxTreeCtrl* tree, wxTreeItemId item) const
{
    std::string path;
    const wxTreeItemId root = tree == sourceTree_ ? sourceRoot_ : targetRoot_;
    for (; item.IsOk() && item != root; item = tree->GetItemParent(item))
        path = "/" + tree->GetItemText(item).utf8_string() + path;
    return path;
}

void ParameterPoolFrame::onTreeSelection(bool target)
{
    if (!target) {
        const wxTreeItemId item = sourceTree_->GetSelection();
        sourceInfo_->SetLabel(utf8("Source: " + pathOf(sourceTree_, item)));
        return;
    }
    wxArrayTreeItemIds selected;
    targetTree_->GetSelections(selected);
    std::string paths;
    for (size_t i = 0; i < selected.size(); ++i) {
        const wxTreeItemId item = selected[i];
        // The root has an empty path and would add nothing but a stray comma. Two other items give
        // "Target: /Amp/Gain,/Osc/Freq".
        if (item == targetRoot_)
            continue;
        if (!paths.empty())
            paths += ",";
        paths += pathOf(targetTree_, item);
    }
    targetInfo_->SetLabel(utf8("Target: " + paths));
}

void ParameterPoolFrame::onTreeKey(wxTreeEvent& e)
{
    auto* tree = static_cast<wxTreeCtrl*>(e.GetEventObject());
    // Shift+Home folds the tree back to its top level. Other keys are skipped, which passes them
    // on to the tree's own handling.
    if (e.GetKeyCode() != WXK_HOME || !e.GetKeyEvent().ShiftDown()) {
        e.Skip();
        return;
    }
    const wxTreeItemId root = tree == sourceTree_ ? sourceRoot_ : targetRoot_;
    tree->UnselectAll();
    tree->SelectItem(root);
    tree->CollapseAllChildren(root);
    // CollapseAllChildren closes the root as well, so it is opened again to show the first level.
    tree->Expand(root);
}

}  // namespace taviro::gui
