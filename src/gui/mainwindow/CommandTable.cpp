/*
 * Holds one lazily created table of keyboard shortcuts and turns it into the toolkit's accelerator
 * table. The first call for the instance creates it and fills the entries from fixed rows;
 * building the accelerator table is a separate step that reads those entries, so it has to come
 * after filling and before the result is fetched. Dropping the instance discards both. The context
 * menu lookups at the end are static and use none of that state.
 */
#include "gui/mainwindow/CommandTable.h"

#include "base/Log.h"

#include <wx/defs.h>

#include <memory>
#include <vector>

namespace taviro::gui {
namespace {

// Both instance() and destroyInstance() go through this one pointer, so a reset here is what makes
// the next instance() call start afresh.
std::unique_ptr<CommandTable>& held()
{
    static std::unique_ptr<CommandTable> table;
    return table;
}

}  // namespace

// There is no lock around the test and the creation, so this relies on being called from one
// thread. The returned reference dangles after destroyInstance(); fetch it again instead of
// keeping it.
CommandTable& CommandTable::instance()
{
    std::unique_ptr<CommandTable>& t = held();
    if (!t) {
        t = std::make_unique<CommandTable>();
        t->loadDefaults();
    }
    return *t;
}

void CommandTable::destroyInstance()
{
    // Logs only when a table exists; the reset below does nothing on a null pointer, so calling
    // this twice is harmless.
    if (held())
        LOG_I << "closing CommandManager...";
    held().reset();
}

void CommandTable::loadDefaults()
{
    // Refills entries_ only: an accelerator table built earlier stays as it was until
    // rebuildAcceleratorTable() runs again.
    entries_.clear();
    constexpr int cmd = command, ctl = control, none = 0;
    const struct {
        const char* name;
        Entry entry;
    } rows[] = {
        {"Copy", {cmd, 'C', 5032}},
        {"Copy+Paste", {cmd, 'D', 1028}},
        {"Cut", {cmd, 'X', 5031}},
        {"Delete", {none, WXK_DELETE, 1034}},
        {"Delete2", {none, WXK_BACK, 1034}},
        {"Find modlet", {cmd, 'F', 1046}},
        {"Group Parameters", {cmd, '0', 1063}},
        {"Group Properties", {cmd, '9', 1062}},
        {"Group Selected Modlets", {cmd, 'G', 1070}},
        // The File menu shows these two keys beside its items.
        {"Import", {cmd, 'I', 1019}},
        {"Locate Parameters Source", {cmd, '[', 1068}},
        {"Locate Parameters Target", {cmd, ']', 1069}},
        {"Media Pool", {cmd, 'E', 1009}},
        {"Mode Bypass", {cmd, '3', 1061}},
        {"Mode Mute", {cmd, '2', 1060}},
        {"Mode Processing", {cmd, '1', 1059}},
        {"Monitoring", {cmd, '8', 1064}},
        {"New", {cmd, 'N', 1002}},
        {"Open", {cmd, 'O', 1003}},
        {"Palette", {cmd, 'B', 1011}},
        {"Parameter Pool", {cmd, 'P', 1010}},
        {"Paste", {cmd, 'V', 5033}},
        {"Play - Stop", {ctl, WXK_SPACE, 1030}},
        {"Redo", {cmd | shift, 'Z', 5008}},
        {"Save", {cmd, 'S', 1004}},
        {"Save As", {cmd | shift, 'S', 1005}},
        {"Scene Down", {none, WXK_DOWN, 1039}},
        {"Scene Home", {none, WXK_HOME, 1042}},
        {"Scene Left", {none, WXK_LEFT, 1036}},
        {"Scene Parent", {none, WXK_TAB, 1044}},
        {"Scene Rename", {none, WXK_F2, 1045}},
        {"Scene Right", {none, WXK_RIGHT, 1037}},
        {"Scene Unselect All", {none, WXK_ESCAPE, 1043}},
        {"Scene Up", {none, WXK_UP, 1038}},
        {"Scene Zoom In", {ctl, WXK_UP, 1040}},
        {"Scene Zoom In 2", {none, WXK_PAGEUP, 1040}},
        {"Scene Zoom Out", {ctl, WXK_DOWN, 1041}},
        {"Scene Zoom Out 2", {none, WXK_PAGEDOWN, 1041}},
        {"Select All", {cmd, 'A', 1035}},
        {"Undo", {cmd, 'Z', 5007}},
    };
    // The name is the map key, so a repeated name would overwrite the earlier row. A second key
    // for one command therefore needs its own name: "Delete" and "Delete2" both send 1034.
    for (const auto& row : rows)
        entries_[row.name] = row.entry;
}

// Each bit is tested on its own, so combinations add up: Redo has command | shift, 8 + 4 = 12, and
// gives wxACCEL_CTRL | wxACCEL_SHIFT. Two rows that differ only in command versus control would
// end up as the same key.
int CommandTable::toolkitFlags(int modifiers)
{
    int flags = wxACCEL_NORMAL;
    if (modifiers & (command | control))
        flags |= wxACCEL_CTRL;
    if (modifiers & shift)
        flags |= wxACCEL_SHIFT;
    if (modifiers & option)
        flags |= wxACCEL_ALT;
    return flags;
}

void CommandTable::rebuildAcceleratorTable()
{
    std::vector<wxAcceleratorEntry> list;
    list.reserve(entries_.size());
    for (const auto& [name, e] : entries_)
        list.emplace_back(toolkitFlags(e.modifiers), e.keyCode, e.command);
    table_ = wxAcceleratorTable(static_cast<int>(list.size()), list.data());
}

const char* CommandTable::canvasMenuLabel(int id)
{
    // Built on the first call and kept; the returned pointers are to string literals, so callers
    // need not copy or free them.
    static const std::map<int, const char*> labels = {
        {60000, "&Rename"},
        {60001, "&Delete"},
        {60003, "Cu&t"},
        {60004, "&Copy"},
        {60005, "&Paste"},
        {60006, "&Monitor"},
        {60007, "&Sync to"},
        {60008, "&UnSync"},
        {60009, "&Processing Mode"},
        {60010, "&Group selected object(s)"},
        {60011, "&Save current group"},
        {60012, "&Group"},
        {60014, "&Save selected group"},
        {60015, "&Properties"},
        {60016, "&Properties"},
        {60018, "E&xpand"},
        {60019, "&Parent group"},
        {60020, "P&arameters"},
        {60021, "&Left"},
        {60022, "&Right"},
        {60023, "&Top"},
        {60024, "&Bottom"},
        {60025, "Center &horizontally"},
        {60026, "Center &vertically"},
        {60027, "&Distribute horizontally"},
        {60028, "D&istribute vertically"},
        {60029, "&Alignment"},
        {60030, "Pol&yphonic Adapter"},
        {60031, "&Hide all windows"},
        {60032, "Re&Init"},
        {60033, "&MIDI Feedback"},
        {60034, "Send to &OSC Servers"},
        {60035, "&Control from MIDI"},
        {60037, "DSP Adapter (1-sample)"},
        {60038, "Replace with Paste"},
        {60039, "R&eplace"},
        {60040, "Change Colour"},
        {60041, "Reset Colour"},
        {60042, "1/16x"},
        {60043, "1/8x"},
        {60044, "1/4x"},
        {60045, "1/2x"},
        {60046, "2x"},
        {60047, "4x"},
        {60048, "8x"},
        {60049, "16x"},
        {60081, "DSP Adapter (Sample Rate)"},
        {60082, "Locate in Parameters (source)"},
        {60083, "Locate in Parameters (target)"},
        {31900, "Use Fades"},
        {31901, "Processing"},
        {31902, "Mute"},
        {31903, "Bypass"},
    };
    auto it = labels.find(id);
    // An id missing from the map, such as 60002, gives an empty string and never null.
    return it == labels.end() ? "" : it->second;
}

const char* CommandTable::canvasMenuPendingHelp(int id)
{
    (void)id;
    // The same answer for every id: no item counts as pending.
    return "";
}

}  // namespace taviro::gui
