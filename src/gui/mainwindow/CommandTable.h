#pragma once
// The main window's keyboard shortcuts: 40 named entries, each one key
// with its modifiers bound to one command id of the main window; every key
// a menu item shows beside its label is among them. The main window
// installs the accelerator table built from them; a key press then arrives
// as the menu command of that id. Fixed: nothing configures them. GUI
// thread.
#include <wx/accel.h>

#include <map>
#include <string>

namespace taviro::gui {

class CommandTable {
public:
    // The modifiers of the table's encoding.
    enum Modifier : int { option = 1, control = 2, shift = 4, command = 8 };

    struct Entry {
        int modifiers;  // the table's encoding above
        int keyCode;    // the toolkit's key code
        int command;
    };

    // The entries, filled once.
    static CommandTable& instance();
    // Drops the table (application shutdown); the next use fills a new one.
    static void destroyInstance();

    void loadDefaults();
    const std::map<std::string, Entry>& entries() const { return entries_; }
    // Built from every entry, in name order.
    void rebuildAcceleratorTable();
    const wxAcceleratorTable& acceleratorTable() const { return table_; }
    // The toolkit's modifier flags for the table's: Command and Control are
    // both the Ctrl key here (no row binds one key with both), Option Alt.
    static int toolkitFlags(int modifiers);

    // The fixed items of the patch canvas's context menus: the label (its
    // catalog key) of a menu id, "" for an id that is not one of them; and
    // the help text of an item whose window is not built yet ("" when it
    // works).
    static const char* canvasMenuLabel(int id);
    static const char* canvasMenuPendingHelp(int id);

private:
    wxAcceleratorTable table_;
    std::map<std::string, Entry> entries_;
};

}  // namespace taviro::gui
