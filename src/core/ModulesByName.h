#pragma once
// What a handler read before it let the layout go (for a menu or a dialog
// a person answers, gui/LayoutHold.h), looked up again after: the modules
// by their unique names, each still the one it was. A module gone
// meanwhile (a state the host loaded replaced the layout, another edit
// removed it) leaves the list incomplete, and the choice made for it is
// dropped with goneWhileAskingText on the status row. Only the process's
// module registry is asked: a module gone is never read. Any thread that
// holds the structure.
#include <string>
#include <vector>

namespace taviro {

class Modlet;

class ModulesByName {
public:
    ModulesByName() = default;
    explicit ModulesByName(const std::vector<Modlet*>& modules);
    // The modules now, in order; empty when any of them is gone.
    std::vector<Modlet*> now() const;
    // The one module of a list of one, or null.
    Modlet* first() const;
    bool empty() const { return names_.empty(); }

private:
    std::vector<std::string> names_;
    std::vector<Modlet*> modules_;
};

// The words said when a choice is dropped because what it was for was
// removed while the menu or dialog was open.
const std::string& goneWhileAskingText();

}  // namespace taviro
