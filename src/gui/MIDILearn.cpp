/*
 * Finds the MIDI inputs among the registered modules that can learn and has the user pick one,
 * then, on each later poll by the caller, links what that input captured through the host's
 * parameter pool. Nothing is kept here between the two steps: the caller holds the returned source
 * and the CC type.
 */
#include "gui/MIDILearn.h"

#include "app/AppToolkit.h"
#include "base/Translate.h"
#include "core/ModletGroup.h"
#include "core/ParameterPool.h"
#include "gui/HostServices.h"
#include "gui/dialogs/Dialogs.h"
#include "parameters/MIDIParamsSource.h"
#include "settings/ConfigKeys.h"
#include "settings/ConfigStore.h"

#include <string>
#include <vector>

namespace taviro {

MIDIParamsSource* chooseLearnSource(wxWindow* parent, int& ccType)
{
    ccType = 0;
    std::vector<std::string> names, uniqueNames, displayNames;
    Modlet::getRegisteredNames(names);
    for (const std::string& n : names) {
        auto* source = dynamic_cast<MIDIParamsSource*>(Modlet::findModlet(n));
        // An input in no group is not offered. Both lists grow together, so index 1 of the display
        // names is uniqueNames[1].
        if (source && source->canLearn() && source->getParentGroup()) {
            uniqueNames.push_back(n);
            displayNames.push_back(source->getDisplayName());
        }
    }
    if (uniqueNames.empty()) {
        showMessageBox(tr("You need at least a MIDI input in the patchbay") + "\n" +
                           tr(" to control a parameter from a MIDI controller"),
                       0);
        return nullptr;
    }
    int advanced = 0;
    readConfigInt(ConfigKey::advancedCCTypes, advanced);
    int chosen = 0;
    // With a single input, cancelling the type dialog still returns that input, with ccType 0;
    // with several, cancelling returns null.
    if (uniqueNames.size() == 1) {
        if (advanced == 1) {
            CCTypeChoiceDialog d(parent, displayNames[0]);
            if (d.ShowModal() == dialogOK)
                ccType = d.getCCType();
        }
    } else if (advanced == 1) {
        SingleCCSourceChoiceDialog d(parent, displayNames);
        if (d.ShowModal() != dialogOK || d.getSelectedIndex() < 0)
            return nullptr;
        chosen = d.getSelectedIndex();
        ccType = d.getCCType();
    } else {
        SingleCCChoiceDialog d(parent, displayNames);
        if (d.ShowModal() != dialogOK || d.getSelectedIndex() < 0)
            return nullptr;
        chosen = d.getSelectedIndex();
    }
    // Found by name again, since modules may change while a modal dialog runs.
    return dynamic_cast<MIDIParamsSource*>(Modlet::findModlet(uniqueNames[static_cast<size_t>(chosen)]));
}

Parameter* completeLearn(MIDIParamsSource* source, Parameter* target, bool quiet)
{
    if (!source || !target)
        return nullptr;
    Parameter* captured = nullptr;
    if (!source->pollLearnedParameter(captured) || !captured)
        return nullptr;
    ParameterPool* pool = hostParameterPool();
    if (!pool || !pool->linkParameters(captured, target, nullptr, quiet))
        return nullptr;
    // Reached only once the link is made; a refused link returns above with the learn not
    // cancelled.
    source->cancelLearn();
    return captured;
}

}  // namespace taviro
