/*
 * Turns module pointers into unique names at construction; now() looks every name up again and
 * gives the pointers back only if each one still leads to the same module.
 */
#include "core/ModulesByName.h"

#include "base/Translate.h"
#include "core/Modlet.h"

namespace taviro {

ModulesByName::ModulesByName(const std::vector<Modlet*>& modules) : modules_(modules)
{
    names_.reserve(modules.size());
    for (Modlet* m : modules)
        names_.push_back(m ? m->getUniqueName() : std::string());
}

std::vector<Modlet*> ModulesByName::now() const
{
    // A null entry was given an empty name, so one null makes the whole list fail.
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i].empty() || Modlet::findModlet(names_[i]) != modules_[i])
            return {};
    return modules_;
}

Modlet* ModulesByName::first() const
{
    const std::vector<Modlet*> modules = now();
    return modules.size() == 1 ? modules.front() : nullptr;
}

const std::string& goneWhileAskingText()
{
    static const std::string text = tr("What this was chosen for was removed meanwhile; nothing was changed");
    return text;
}

}  // namespace taviro
