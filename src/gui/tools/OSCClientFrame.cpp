/*
 * Edits the OSC client's target servers and its three switches. A list row carries its server id
 * as item data, or -1 until Apply has added it, while serverRows_ maps the ids back to rows.
 * Selecting a row fills the fields through onSelected; Apply hands them to the client, and Delete
 * drops the row with its server. Notices from the client arrive through serverAdded, serverChanged
 * and serverRemoved, which look rows up by id. Deleting a row moves the later ones up, so
 * shiftRowsAbove has to follow a deletion.
 */
#include "gui/tools/OSCClientFrame.h"

#include "app/AppToolkit.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/Controls.h"
#include "gui/tools/OSCServerFrame.h"
#include "settings/ConfigStore.h"

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>
#include <vector>

namespace taviro::gui {
namespace {

wxString trw(const char* s) { return wxString::FromUTF8(tr(s)); }
wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

// A key for which readConfigInt stores nothing reads as 0, so the check boxes, which test for
// exactly 1, start unticked.
int readInt(const char* key)
{
    int v = 0;
    readConfigInt(key, v);
    return v;
}

}  // namespace

// Builds the controls, loads the known servers, then binds the handlers and registers with the
// client. The order matters: onDeselected needs the text boxes and buttons to exist, and
// serverAdded, which the loading loop shares with the client's notices, needs the list.
OSCClientFrame::OSCClientFrame(wxWindow* parent)
    : ToolFrame(parent, trw("OSC Client Config"), "OSCClientGUI", wxSize(330, 200))
{
    SetWindowStyleFlag(GetWindowStyleFlag() & ~wxRESIZE_BORDER);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    prepareControlParent(panel);
    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    list_ = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(205, 120), wxLC_REPORT | wxLC_SINGLE_SEL);
    list_->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller());
    list_->AppendColumn(trw("Servers"), wxLIST_FORMAT_LEFT, 200);
    top->Add(list_, 0, wxALL, 4);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    addButton_ = new TButton(panel, wxID_ANY, trw("Add"));
    deleteButton_ = new TButton(panel, wxID_ANY, trw("Delete"));
    buttons->Add(addButton_, 0, wxALL, 2);
    buttons->Add(deleteButton_, 0, wxALL, 2);
    top->Add(buttons, 0, wxALL, 2);
    auto* fields = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 4, 4);
    name_ = new TextBox(panel, wxID_ANY, wxEmptyString, 0, wxSize(140, -1));
    address_ = new TextBox(panel, wxID_ANY, wxEmptyString, 0, wxSize(140, -1));
    port_ = new TextBox(panel, wxID_ANY, wxEmptyString, 0, wxSize(140, -1));
    const std::pair<const char*, TextBox*> rows[] = {{"Name", name_}, {"IP Address", address_}, {"Port", port_}};
    for (const auto& [label, box] : rows) {
        grid->Add(new StaticText(panel, wxID_ANY, trw(label)), 0, wxALIGN_CENTRE_VERTICAL);
        grid->Add(box, 0, wxEXPAND);
    }
    fields->Add(grid, 0, wxALL, 2);
    applyButton_ = new TButton(panel, wxID_ANY, trw("Apply"));
    fields->Add(applyButton_, 0, wxALIGN_RIGHT | wxALL, 2);
    top->Add(fields, 0, wxALL, 2);
    main->Add(top, 0, wxEXPAND);
    enable_ = new CheckBox(panel, wxID_ANY, trw("Enable OSC Client"));
    normalize_ = new CheckBox(panel, wxID_ANY, trw("Normalize modlet parameter values"));
    sendOnLoad_ = new CheckBox(panel, wxID_ANY, trw("Send updated OSC values on file load"));
    enable_->SetValue(readInt("OSC.client") == 1);
    normalize_->SetValue(readInt("OSC.normalizeParameterValuesOut") == 1);
    sendOnLoad_->SetValue(readInt("OSC.updateOnLoad") == 1);
    for (CheckBox* b : {enable_, normalize_, sendOnLoad_})
        main->Add(b, 0, wxALL, 3);
    panel->SetSizer(main);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(panel, 1, wxEXPAND);
    SetSizer(frame);
    const wxSize fit = frame->ComputeFittingClientSize(this);
    SetClientSize(fit);
    SetMinClientSize(fit);
    onDeselected();
    restoreGeometry();

    OSCClient* client = OSCClient::getInstance();
    std::vector<int> ids;
    client->getServerIds(ids);
    // Sorting puts the rows in ascending id order; an id that getServer can't resolve gets no row.
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        std::string name, address;
        int port = 0;
        if (client->getServer(id, name, address, port))
            serverAdded(name, id);
    }

    addButton_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { add(); });
    applyButton_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { apply(); });
    deleteButton_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { remove(); });
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) { onSelected(e.GetIndex()); });
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { onDeselected(); });
    // The first two switches are stored and also passed to the client at once; the third is only
    // stored.
    enable_->Bind(wxEVT_CHECKBOX, [](wxCommandEvent& e) {
        writeConfigInt("OSC.client", e.IsChecked() ? 1 : 0);
        OSCClient::getInstance()->setEnabled(e.IsChecked());
    });
    normalize_->Bind(wxEVT_CHECKBOX, [](wxCommandEvent& e) {
        writeConfigInt("OSC.normalizeParameterValuesOut", e.IsChecked() ? 1 : 0);
        OSCClient::getInstance()->setNormalizeParameterValues(e.IsChecked());
    });
    sendOnLoad_->Bind(wxEVT_CHECKBOX,
                      [](wxCommandEvent& e) { writeConfigInt("OSC.updateOnLoad", e.IsChecked() ? 1 : 0); });
    client->addConfigWindow(this);
}

OSCClientFrame::~OSCClientFrame()
{
    // There may be no client left at this point, hence the null test. Unregistering comes before
    // the children are destroyed, so no notice can reach a dead list.
    if (OSCClient* c = OSCClient::peekInstance())
        c->removeConfigWindow(this);
    // The controls' last events must find this window whole.
    DestroyChildren();
}

// Appending leaves the row numbers already in serverRows_ valid. The link is kept both ways: item
// data leads from a selected row to its id, the map from an id to its row.
void OSCClientFrame::serverAdded(const std::string& name, int id)
{
    const long row = list_->InsertItem(list_->GetItemCount(), utf8(name));
    list_->SetItemData(row, id);
    serverRows_[id] = row;
}

void OSCClientFrame::serverChanged(const std::string& name, int id)
{
    if (auto it = serverRows_.find(id); it != serverRows_.end())
        list_->SetItemText(it->second, utf8(name));
}

// Keeps serverRows_ in step with the list after a deletion. With rows 0, 1 and 2, deleting row 1
// leaves row 0 alone and turns 2 into 1. The deleted row's own entry must already be gone, since
// an equal row number is not touched.
void OSCClientFrame::shiftRowsAbove(long deleted)
{
    for (auto& [id, row] : serverRows_)
        if (row > deleted)
            --row;
}

// An id without a row is ignored. The row number is copied out because erasing the entry
// invalidates the iterator.
void OSCClientFrame::serverRemoved(int id)
{
    auto it = serverRows_.find(id);
    if (it == serverRows_.end())
        return;
    const long row = it->second;
    serverRows_.erase(it);
    list_->DeleteItem(row);
    shiftRowsAbove(row);
}

// Selects from code as a click would. Other selected rows are cleared first, because onDeselected
// empties the fields and resets selectedRow_, which would undo onSelected if it ran afterwards.
// The direct calls don't depend on the list sending its own events.
void OSCClientFrame::selectRow(long row)
{
    for (long r = 0; r < list_->GetItemCount(); ++r)
        if (r != row && (list_->GetItemState(r, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)) {
            list_->SetItemState(r, 0, wxLIST_STATE_SELECTED);
            onDeselected();
        }
    list_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    onSelected(row);
}

// Adds a row only to this window; the client hears nothing until Apply. The id -1 marks it as not
// yet added, and it stays out of serverRows_ because it has no id to be found by.
void OSCClientFrame::add()
{
    const long row = list_->InsertItem(list_->GetItemCount(), trw("New OSC Server"));
    list_->SetItemData(row, -1);
    selectRow(row);
}

void OSCClientFrame::onSelected(long row)
{
    selectedRow_ = row;
    // Item data comes back as an unsigned, pointer-sized number. Narrowing it to int first turns a
    // stored -1 into -1 again, whether it was held in 32 or 64 bits.
    const long id = static_cast<long>(static_cast<int>(list_->GetItemData(row)));
    std::string name, address;
    int port = 0;
    if (id == -1) {
        name_->SetValue("New OSC Server");
        address_->SetValue("127.0.0.1");
        port_->SetValue("5000");
    } else if (OSCClient::getInstance()->getServer(static_cast<int>(id), name, address, port)) {
        name_->SetValue(utf8(name));
        address_->SetValue(utf8(address));
        port_->SetValue(utf8(std::to_string(static_cast<unsigned>(port))));
    }
    for (wxWindow* w : std::initializer_list<wxWindow*>{name_, address_, port_, applyButton_, deleteButton_})
        w->Enable(true);
}

void OSCClientFrame::onDeselected()
{
    for (TextBox* b : {name_, address_, port_}) {
        b->SetValue(wxEmptyString);
        b->Enable(false);
    }
    selectedRow_ = -1;
    applyButton_->Enable(false);
    deleteButton_->Enable(false);
}

void OSCClientFrame::apply()
{
    if (selectedRow_ < 0)
        return;
    const int id = static_cast<int>(list_->GetItemData(selectedRow_));
    const std::string name = name_->GetValue().utf8_string(), address = address_->GetValue().utf8_string();
    int port = 0;
    // parsePort also turns down numbers outside 1 to 65535, so 70000 ends here just as "abc" does,
    // before the client is asked.
    if (!parsePort(port_->GetValue().utf8_string(), port)) {
        showMessageBox(name + "\n" + tr("Port is not a number"), 0);
        return;
    }
    OSCClient* client = OSCClient::getInstance();
    if (id == -1) {
        int newId = -1;
        // On failure the row keeps its -1 and the fields keep their text, so a corrected entry can
        // be applied again as a new server.
        if (!client->addServer(name, address, port, newId, this)) {
            showMessageBox(name + "\n" + tr("Invalid fields, cannot add OSC Server"), 0);
            return;
        }
        // From here the row counts as a known server: the next Apply takes the changeServer
        // branch, and notices can find it by id.
        list_->SetItemData(selectedRow_, newId);
        serverRows_[newId] = selectedRow_;
    } else if (!client->changeServer(id, name, address, port, this)) {
        showMessageBox(name + "\n" + tr("Invalid fields, cannot edit OSC Server"), 0);
        return;
    }
    list_->SetItemText(selectedRow_, utf8(name));
}

void OSCClientFrame::remove()
{
    if (selectedRow_ < 0)
        return;
    // Row and id are read before the deletion, which takes the item data with it, and before
    // onDeselected resets selectedRow_. A row that was not yet added has id -1, so the client is
    // not asked to remove it.
    const long row = selectedRow_;
    const int id = static_cast<int>(list_->GetItemData(row));
    list_->DeleteItem(row);
    serverRows_.erase(id);
    shiftRowsAbove(row);
    if (id != -1)
        OSCClient::getInstance()->removeServer(id, this);
    onDeselected();
}

}  // namespace taviro::gui
