/*
 * Shows the OSC server's address space as a tree and holds the controls for running the server,
 * its port and value normalization. The server reports changes through the container and method
 * calls, which keep the tree and three maps in step: keyToItem_ and itemToKey_ link containers
 * with their items both ways, and methodItems_ finds a method by container key and name. Selecting
 * an item goes back through itemToKey_ to ask the server for its address and help. Stopping the
 * server empties tree and maps; starting it fills them again.
 */
#include "gui/tools/OSCServerFrame.h"

#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "settings/ConfigStore.h"

#include <wx/clipbrd.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

// Accepts a whole decimal number from 1 to 65535 and leaves port untouched otherwise. An empty
// text or "abc" fails because nothing was read, "80x" because text is left over. Leading blanks
// pass, as strtoll skips them, but trailing ones don't.
bool parsePort(const std::string& text, int& port)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on an error and never clears it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || *end != '\0')
        return false;
    // Beyond the number the receive thread would bind a different port.
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

OSCServerFrame::OSCServerFrame(wxWindow* parent)
    : ToolFrame(parent, trw("OSC Server"), "OSCGUI", wxSize(430, 600))
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    prepareControlParent(panel);
    const wxColour ink = inkOn(panel->GetBackgroundColour());
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto group = [&](const char* title) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, trw(title));
        box->GetStaticBox()->SetForegroundColour(ink);
        return box;
    };
    auto* space = group("Address Space");
    tree_ = new wxTreeCtrl(space->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxSize(300, 300),
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT);
    tree_->SetIndent(10);
    tree_->SetSpacing(10);
    tree_->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller());
    root_ = tree_->AddRoot(trw("Address Space"));
    space->Add(tree_, 1, wxEXPAND | wxALL, 2);
    column->Add(space, 1, wxEXPAND | wxALL, 4);

    auto* server = group("OSC Server");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxWindow* serverBox = server->GetStaticBox();
    enable_ = new CheckBox(serverBox, wxID_ANY, trw("Enable"));
    normalize_ = new CheckBox(serverBox, wxID_ANY, trw("Incoming values are normalized"));
    // These values stand when readConfigInt stores nothing; applyPort starts from the same 3211,
    // so both agree on the current port.
    int on = 0, norm = 0, port = 3211;
    readConfigInt("OSC.server", on);
    readConfigInt("OSC.normalizeParameterValuesIn", norm);
    readConfigInt("OSC.serverPortPlugin", port);
    enable_->SetValue(on == 1);
    normalize_->SetValue(norm == 1);
    port_ = new TextBox(serverBox, wxID_ANY, utf8(std::to_string(port)), wxTE_PROCESS_ENTER, wxSize(70, -1));
    apply_ = new TButton(serverBox, wxID_ANY, trw("Apply"));
    row->Add(enable_, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    row->Add(normalize_, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    row->AddSpacer(30);
    row->Add(new StaticText(serverBox, wxID_ANY, trw("Port")), 0, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    row->Add(port_, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    row->Add(apply_, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    server->Add(row, 0, wxEXPAND);
    column->Add(server, 0, wxEXPAND | wxALL, 4);

    auto* info = group("OSC Information");
    wxWindow* infoBox = info->GetStaticBox();
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    address_ = new StaticText(infoBox, wxID_ANY, wxEmptyString);
    address_->SetMinSize(wxSize(350, 30));
    help_ = new StaticText(infoBox, wxID_ANY, wxEmptyString);
    help_->SetMinSize(wxSize(350, 90));
    auto* copy = new TButton(infoBox, wxID_ANY, trw("Copy to Clipboard"));
    line->Add(new StaticText(infoBox, wxID_ANY, trw("Address")), 0, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    line->Add(address_, 1, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    line->Add(copy, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 2);
    info->Add(line, 0, wxEXPAND);
    info->Add(help_, 0, wxEXPAND | wxALL, 2);
    column->Add(info, 0, wxEXPAND | wxALL, 4);
    panel->SetSizer(column);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(panel, 1, wxEXPAND);
    SetSizer(frame);
    const wxSize fit = frame->ComputeFittingClientSize(this);
    SetClientSize(fit);
    SetMinClientSize(fit);
    restoreGeometry();

    enable_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { enable(e.IsChecked()); });
    normalize_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { normalize(e.IsChecked()); });
    port_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { applyPort(); });
    apply_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { applyPort(); });
    copy->Bind(wxEVT_MENU, [this](wxCommandEvent&) { copyAddress(); });
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent&) { onSelection(); });
    // Deleting a container also deletes the items below it, and the tree reports them here one by
    // one. The entries are dropped singly only while containerRemoved has set removingKey_;
    // enable() clears the maps as a whole instead.
    tree_->Bind(wxEVT_TREE_DELETE_ITEM, [this](wxTreeEvent& e) {
        if (!removingKey_.empty())
            forget(e.GetItem());
    });

    // The tree is filled before the window registers, because containerAdded ignores a container
    // whose parent is unknown, and "/" becomes known only here.
    fillAddressTree();
    OSCServer::getInstance()->addServerWindow(this);
}

OSCServerFrame::~OSCServerFrame()
{
    // Unregistering comes first, so the server can't report into a tree that is being destroyed.
    if (OSCServer* s = OSCServer::peekInstance())
        s->removeServerWindow(this);
    // The controls' last events must find this window whole.
    DestroyChildren();
}

// Gives an invalid item for an unknown key, so callers must test IsOk().
wxTreeItemId OSCServerFrame::containerItem(const std::string& key) const
{
    auto it = keyToItem_.find(key);
    return it == keyToItem_.end() ? wxTreeItemId() : it->second;
}

wxTreeItemId OSCServerFrame::methodItem(const std::string& key, const std::string& name) const
{
    auto it = methodItems_.find(key);
    if (it == methodItems_.end())
        return {};
    auto m = it->second.find(name);
    return m == it->second.end() ? wxTreeItemId() : m->second;
}

// Registers the root item under "/" and builds everything below it by recursion through
// containerAdded. It adds to what is there, so the tree below the root must be empty when it is
// called.
void OSCServerFrame::fillAddressTree()
{
    OSCServer* server = OSCServer::getInstance();
    std::vector<std::string> methods;
    server->getMethodNames("/", methods);
    for (const std::string& m : methods)
        methodItems_["/"][m] = tree_->AppendItem(root_, utf8(m));
    itemToKey_[root_.GetID()] = "/";
    keyToItem_["/"] = root_;
    std::map<std::string, std::string> children;
    server->getContainers("/", children);
    for (const auto& [key, name] : children)
        containerAdded("/", key, name);
}

// Inserts the container among its siblings by name, then its methods, then its child containers by
// recursion. The methods go in before the next sibling is placed, so HasChildren already holds for
// this one when that sibling is compared. An unknown parent key ends the call with nothing added.
void OSCServerFrame::containerAdded(const std::string& parentKey, const std::string& key, const std::string& name)
{
    auto parent = keyToItem_.find(parentKey);
    if (parent == keyToItem_.end())
        return;
    // Before the first non-empty child whose label sorts after the name.
    wxTreeItemId before, previous;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree_->GetFirstChild(parent->second, cookie); c.IsOk();
         c = tree_->GetNextChild(parent->second, cookie)) {
        // Items without children are passed over, so methods don't affect the order. With a method
        // "gain" and containers "Bass" and "Lead", a new "Drums" passes "gain" and "Bass", stops
        // at "Lead" and goes in after "Bass". The comparison is by bytes, so "Zed" sorts before
        // "amp".
        if (tree_->HasChildren(c) && tree_->GetItemText(c).utf8_string() > name) {
            before = c;
            break;
        }
        previous = c;
    }
    wxTreeItemId item;
    // No later sibling means the end of the list; a later sibling with nothing before it means
    // position 0; otherwise the new item follows the last one passed.
    if (!before.IsOk())
        item = tree_->AppendItem(parent->second, utf8(name));
    else if (!previous.IsOk())
        item = tree_->InsertItem(parent->second, 0, utf8(name));
    else
        item = tree_->InsertItem(parent->second, previous, utf8(name));
    keyToItem_[key] = item;
    itemToKey_[item.GetID()] = key;
    OSCServer* server = OSCServer::getInstance();
    std::vector<std::string> methods;
    server->getMethodNames(key, methods);
    for (const std::string& m : methods)
        methodItems_[key][m] = tree_->AppendItem(item, utf8(m));
    std::map<std::string, std::string> children;
    server->getContainers(key, children);
    for (const auto& [childKey, childName] : children)
        containerAdded(key, childKey, childName);
}

void OSCServerFrame::methodAdded(const std::string& key, const std::string& name)
{
    auto it = keyToItem_.find(key);
    if (it != keyToItem_.end())
        methodItems_[key][name] = tree_->AppendItem(it->second, utf8(name));
}

// Drops the map entries of a container deleted along with an ancestor. Methods are not in
// itemToKey_ and fall out at the first test. The container named by removingKey_ is left for
// containerRemoved to erase.
void OSCServerFrame::forget(const wxTreeItemId& item)
{
    auto it = itemToKey_.find(item.GetID());
    if (it == itemToKey_.end() || it->second == removingKey_)
        return;
    keyToItem_.erase(it->second);
    methodItems_.erase(it->second);
    // This entry goes last because it holds the key that the two erasures above use.
    itemToKey_.erase(it);
}

// Removes a container with everything below it. The members of a group go first through their own
// calls, which must finish before removingKey_ is set here, since each completed removal clears it
// again.
void OSCServerFrame::containerRemoved(const std::string& key)
{
    if (auto* group = dynamic_cast<ModletGroup*>(Modlet::findModlet(key))) {
        std::vector<std::string> members;
        group->getModletNames(members);
        for (const std::string& m : members)
            containerRemoved(m);
    }
    auto it = keyToItem_.find(key);
    if (it == keyToItem_.end())
        return;
    // The item is copied out because the map entry is erased below. After Delete its id serves
    // only as a lookup key.
    const wxTreeItemId item = it->second;
    removingKey_ = key;
    tree_->Delete(item);
    itemToKey_.erase(item.GetID());
    keyToItem_.erase(key);
    methodItems_.erase(key);
    removingKey_.clear();
}

void OSCServerFrame::methodRemoved(const std::string& key, const std::string& name)
{
    auto it = methodItems_.find(key);
    if (it == methodItems_.end())
        return;
    auto m = it->second.find(name);
    if (m == it->second.end())
        return;
    tree_->Delete(m->second);
    it->second.erase(m);
}

void OSCServerFrame::containerRenamed(const std::string& key, const std::string& newName)
{
    if (auto it = keyToItem_.find(key); it != keyToItem_.end())
        tree_->SetItemText(it->second, utf8(newName));
}

// The tree item stays and only its map entry moves to the new name, so later lookups by that name
// find it. The item is copied before the erase, which also makes a rename to the same name
// harmless.
void OSCServerFrame::methodRenamed(const std::string& key, const std::string& oldName, const std::string& newName)
{
    auto it = methodItems_.find(key);
    if (it == methodItems_.end())
        return;
    auto m = it->second.find(oldName);
    if (m == it->second.end())
        return;
    const wxTreeItemId item = m->second;
    tree_->SetItemText(item, utf8(newName));
    it->second.erase(m);
    it->second[newName] = item;
}

// Stores the choice in every case, but acts only when it differs from the server's running state.
void OSCServerFrame::enable(bool on)
{
    OSCServer* server = OSCServer::getInstance();
    const bool running = server->isRunning();
    writeConfigInt("OSC.server", on ? 1 : 0);
    if (!on && running) {
        // Tree and maps are emptied before stop(), so a removal notice sent while stopping finds
        // no entry to act on. The labels are cleared after the tree because deleting the selected
        // item may move the selection and fill them again.
        tree_->DeleteChildren(root_);
        methodItems_.clear();
        itemToKey_.clear();
        keyToItem_.clear();
        address_->SetLabel(wxEmptyString);
        help_->SetLabel(wxEmptyString);
        server->stop();
    } else if (on && !running) {
        // fillAddressTree registers "/" again before the rebuild, as containers reported without a
        // known parent would be ignored.
        server->start();
        fillAddressTree();
        server->rebuildAddressSpace();
    }
}

void OSCServerFrame::normalize(bool on)
{
    writeConfigInt("OSC.normalizeParameterValuesIn", on ? 1 : 0);
    OSCServer::getInstance()->setNormalizeParameterValues(on);
}

// Returns true only when a valid, different port was stored. With 3211 current, "3211" and "70000"
// both return false and change nothing, while "9000" is stored and restarts the receive thread if
// the server runs.
bool OSCServerFrame::applyPort()
{
    int current = 3211, port = 0;
    readConfigInt("OSC.serverPortPlugin", current);
    if (!parsePort(port_->GetValue().utf8_string(), port) || port == current)
        return false;
    // restartReceiveThread takes no port, so the new number is stored before it is called.
    writeConfigInt("OSC.serverPortPlugin", port);
    if (OSCServer::getInstance()->isRunning())
        OSCServer::getInstance()->restartReceiveThread();
    return true;
}

void OSCServerFrame::copyAddress()
{
    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it must not be deleted here. If the
        // clipboard can't be opened, nothing is copied.
        wxTheClipboard->SetData(new wxTextDataObject(address_->GetLabel()));
        wxTheClipboard->Close();
    }
}

void OSCServerFrame::onSelection()
{
    wxTreeItemId item = tree_->GetSelection();
    if (!item.IsOk())
        return;
    std::string method;
    // An item without children is taken as a method: its label is the method name and its parent
    // supplies the container key. For a container the method name stays empty. The root is
    // excluded because it has no parent to step up to, even when the tree is empty.
    if (!tree_->HasChildren(item) && item != root_) {
        method = tree_->GetItemText(item).utf8_string();
        item = tree_->GetItemParent(item);
    }
    // While the server is stopped through enable(), the maps are empty and the selection ends here
    // with the labels unchanged.
    auto it = itemToKey_.find(item.GetID());
    if (it == itemToKey_.end())
        return;
    std::string address, help;
    OSCServer::getInstance()->getMethodAddress(it->second, method, address);
    address_->SetLabel(utf8(address));
    OSCServer::getMethodHelp(it->second, method, help);
    help_->SetLabel(utf8(help));
}

}  // namespace taviro::gui
