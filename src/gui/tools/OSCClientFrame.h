#pragma once
// The OSC client window: the client's target servers by name, address and
// port, and the switches for the client, normalized outgoing values and
// sending every value when a layout loads. Other client windows hear of
// its changes through the client. GUI thread.
#include "gui/tools/ToolFrame.h"
#include "osc/OSCClient.h"

#include <map>

class wxListCtrl;

namespace taviro {
class CheckBox;
class TButton;
class TextBox;
}  // namespace taviro

namespace taviro::gui {

class OSCClientFrame : public ToolFrame, public OSCClientListener {
public:
    explicit OSCClientFrame(wxWindow* parent);
    ~OSCClientFrame() override;

    // ---- OSCClientListener ----
    void serverAdded(const std::string& name, int id) override;
    void serverChanged(const std::string& name, int id) override;
    void serverRemoved(int id) override;

    // The commands, as their buttons run them.
    void add();
    void apply();
    void remove();
    void selectRow(long row);

    wxListCtrl* serverList() const { return list_; }
    TextBox* nameBox() const { return name_; }
    TextBox* addressBox() const { return address_; }
    TextBox* portBox() const { return port_; }
    TButton* addButton() const { return addButton_; }
    TButton* applyButton() const { return applyButton_; }
    TButton* deleteButton() const { return deleteButton_; }
    CheckBox* enableBox() const { return enable_; }

private:
    void onSelected(long row);
    void onDeselected();
    void shiftRowsAbove(long deleted);

    wxListCtrl* list_ = nullptr;
    TButton *addButton_ = nullptr, *deleteButton_ = nullptr, *applyButton_ = nullptr;
    TextBox *name_ = nullptr, *address_ = nullptr, *port_ = nullptr;
    CheckBox *enable_ = nullptr, *normalize_ = nullptr, *sendOnLoad_ = nullptr;
    long selectedRow_ = -1;
    std::map<int, long> serverRows_;
};

}  // namespace taviro::gui
