#pragma once
// The OSC server window: the server's address space as a tree, kept
// current through the server's listener calls whether shown or not; the
// switches for the server and for normalized incoming values, its port,
// and the address and help of the selected item. GUI thread.
#include "gui/tools/ToolFrame.h"
#include "osc/OSCServer.h"

#include <wx/treectrl.h>

#include <map>
#include <string>

namespace taviro {
class CheckBox;
class StaticText;
class TButton;
class TextBox;
}  // namespace taviro

namespace taviro::gui {

// A port text: a whole decimal number from 1 to 65535 (blanks before it
// allowed); false, with port untouched, for anything else.
bool parsePort(const std::string& text, int& port);

class OSCServerFrame : public ToolFrame, public OSCAddressSpaceListener {
public:
    explicit OSCServerFrame(wxWindow* parent);
    ~OSCServerFrame() override;

    // ---- OSCAddressSpaceListener ----
    void containerAdded(const std::string& parentKey, const std::string& key, const std::string& name) override;
    void methodAdded(const std::string& key, const std::string& name) override;
    void containerRemoved(const std::string& key) override;
    void methodRemoved(const std::string& key, const std::string& name) override;
    void containerRenamed(const std::string& key, const std::string& newName) override;
    void methodRenamed(const std::string& key, const std::string& oldName, const std::string& newName) override;

    void fillAddressTree();
    void enable(bool on);
    void normalize(bool on);
    // The port box's text, when it is a port other than the stored one;
    // false (nothing changed) otherwise.
    bool applyPort();
    void copyAddress();

    wxTreeCtrl* tree() const { return tree_; }
    CheckBox* enableBox() const { return enable_; }
    CheckBox* normalizeBox() const { return normalize_; }
    TextBox* portBox() const { return port_; }
    TButton* applyButton() const { return apply_; }
    StaticText* addressText() const { return address_; }
    StaticText* helpText() const { return help_; }
    // The item of a container key or of a method (invalid when none).
    wxTreeItemId containerItem(const std::string& key) const;
    wxTreeItemId methodItem(const std::string& key, const std::string& name) const;

private:
    void onSelection();
    void forget(const wxTreeItemId& item);

    wxTreeCtrl* tree_ = nullptr;
    TextBox* port_ = nullptr;
    StaticText* address_ = nullptr;
    StaticText* help_ = nullptr;
    CheckBox* enable_ = nullptr;
    CheckBox* normalize_ = nullptr;
    TButton* apply_ = nullptr;
    wxTreeItemId root_;
    std::map<void*, std::string> itemToKey_;
    std::map<std::string, wxTreeItemId> keyToItem_;
    std::map<std::string, std::map<std::string, wxTreeItemId>> methodItems_;
    std::string removingKey_;
};

}  // namespace taviro::gui
