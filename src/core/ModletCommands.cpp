/*
 * Handles the commands and OSC messages a modlet accepts by name. handleOSCMessage takes the last
 * part of an address as the method, checks the arguments, and either acts at once (name and
 * parameter bounds) or posts a moduleCommand event whose text carries an "MDL_" prefix.
 * executeCommand understands that same prefix and does the preset, monitor and parameter-sending
 * work, while "UI_" commands go to the container. The method table only feeds the listing and help
 * queries, so the strings in it must match those compared in the two handlers.
 */
#include "core/Modlet.h"
#include "core/ModletGroup.h"
#include "core/ValueChecks.h"
#include "base/Log.h"
#include "base/PathCheck.h"

namespace taviro {
namespace {

struct MethodHelp {
    // Compared exactly, including case, and without the "MDL_" prefix.
    const char* name;
    const char* help;
    // Leaves the method out of getOSCMethodNames when the modlet lacks the presets flag;
    // getOSCMethodHelp does not look at it.
    bool presetsOnly;
};

// A row here makes a method discoverable but does not dispatch it. A new method also needs a
// branch in handleOSCMessage and, if it is posted, one in executeCommand.
const MethodHelp methods[] = {
    {"monitor", "Bring the monitoring window for this modlet.", false},
    {"name_set", "Rename this modlet\n: [string]", false},
    {"parameter_min_set", "Set the minimum value for a parameter (when applicable)\n paramID: [int] newMinValue: [float]",
     false},
    {"parameter_max_set", "Set the maximum value for a parameter (when applicable)\n paramID: [int] newMaxValue: [float]",
     false},
    {"parameters_osc_update", "Will send OSC messages for all parameters to all the OSC Servers for this modlet.", false},
    {"presets_save", "Save current presets to file:\n[string]", true},
    {"presets_load", "Load a presets file:\n[string]", true},
    {"preset_add", "Add a new static preset (preset name(optional)):\n[string]", true},
    {"preset_slot_add", "Add a new dynamic preset (preset name(optional)):\n[string]", true},
};

// A preset file named by outside input: a bare or relative name is taken
// inside the user's presets folder; the result must pass the path check.
bool presetFilePath(const std::string& argument, const char* what, std::string& resolved)
{
    std::string path = argument;
    // With a first folder of "/p", "live" becomes "/p/live". Empty and absolute paths skip the
    // joining, as does a relative one when no folder is allowed; they reach the check unchanged.
    if (!path.empty() && path.front() != '/') {
        const std::vector<std::string> folders = allowedFolders(PathScope::presets);
        if (!folders.empty())
            path = folders.front() + "/" + path;
    }
    // Joining alone proves nothing, since "../x" is joined like any other name. Callers must use
    // the path written to resolved, and only after a true result.
    return checkExternalPath(path, PathScope::presets, what, resolved);
}

// "/rack/2/monitor" gives "monitor", and text without a slash comes back whole. A trailing slash
// gives an empty string, which matches no method.
std::string lastComponent(const std::string& address)
{
    const size_t slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

}  // namespace

// Appends to out without clearing it, so names already there stay.
void Modlet::getOSCMethodNames(std::vector<std::string>& out)
{
    const bool presets = hasFlags(ModletFlags::presets);
    for (const MethodHelp& m : methods)
        if (!m.presetsOnly || presets)
            out.emplace_back(m.name);
}

// On an unknown method, help keeps its previous content and the result is false.
bool Modlet::getOSCMethodHelp(const std::string& method, std::string& help)
{
    for (const MethodHelp& m : methods) {
        if (method == m.name) {
            help = m.help;
            return true;
        }
    }
    return false;
}

bool Modlet::executeCommand(const std::string& command, const std::string& argument)
{
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // "UI_Foo" reaches the container as "Foo".
    if (command.rfind("UI_", 0) == 0) {
        if (!container_)
            return false;
        return container_.load()->handleUICommand(command.substr(3), argument);
    }
    if (command.rfind("MDL_", 0) != 0)
        return false;
    const std::string method = command.substr(4);
    if (method == "presets_save") {
        std::string path;
        if (!presetFilePath(argument, "presets_save", path))
            return false;
        // Comes after the path check, so a refused path returns before finishSave has run.
        finishSave();
        if (PresetFileService* files = services::presetFiles()) {
            if (!files->savePresetsToFile(this, path))
                LOG_E << "presets_save failed for " << uniqueName() << ": " << path;
        } else {
            LOG_E << "presets_save: preset files are not available";
        }
    } else if (method == "presets_load") {
        std::string path;
        if (!presetFilePath(argument, "presets_load", path))
            return false;
        PresetFileService* files = services::presetFiles();
        if (!files) {
            LOG_E << "presets_load: preset files are not available";
            return false;
        }
        // A refused file says why itself and leaves the presets as they were.
        if (files->loadPresetsFromFile(this, path)) {
            // Runs only after a successful load. The preset number then goes back to 0, because
            // the old number referred to the list that was replaced, and listeners, container and
            // choices are told afterwards.
            finishLoad();
            if (Parameter* number = getParameter(ModletParameterId::presetNumber)) {
                setParameter(number, 0);
                fireParameterUpdate(number, true);
                if (container_)
                    container_.load()->refreshPresets();
                parameterChoicesChanged(number);
            }
        } else {
            LOG_I << "presets_load: " << path << " refused for " << uniqueName() << " (" << getTypeId() << ")";
        }
    } else if (method == "preset_add" || method == "preset_slot_add") {
        const bool isStatic = method == "preset_add";
        // Read before the add, so that the copy below starts from the preset that was current when
        // the command arrived. A negative value means there is none to copy.
        const int previous = currentPreset_;
        // The result of addPreset is used as a count: if it returns 4, the new preset is at index
        // 3.
        const unsigned n = addPreset(isStatic, true) - 1;
        if (!argument.empty())
            renamePreset(n, argument);
        if (previous >= 0)
            copyPreset(static_cast<unsigned>(previous), n);
        // The container and the preset number hear of the new preset only once this check has
        // passed; on refusal neither is touched.
        if (!keepAddedPresetsIfSavable(1, method.c_str()))
            return false;
        if (container_)
            container_.load()->handleUICommand("CONTAINER_Preset_Add", presets_[n]->name);
        if (Parameter* number = getParameter(ModletParameterId::presetNumber)) {
            setParameter(number, static_cast<int>(n));
            fireParameterUpdate(number, true);
        }
    } else if (method == "monitor") {
        // Opens a window only for a modlet with sample inputs or outputs that is not metering
        // already.
        if ((counts_.sampleIn > 0 || counts_.sampleOut > 0) && !isMetering()) {
            if (ModuleWindowFactory* f = services::moduleWindowFactory())
                f->openMonitor(this);
        }
    } else if (method == "syncable_state_change") {
        if (hasFlags(ModletFlags::followsSync) && parent_)
            parent_->raiseSyncFollowerCount();
    } else if (method == "parameters_osc_update") {
        sendParametersOSC();
    }
    return false;
}

void Modlet::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& args)
{
    const std::string method = lastComponent(address);
    // The command text must keep the "MDL_" prefix, which executeCommand requires before it looks
    // at the method name.
    auto post = [this](const char* command, const std::string& argument) {
        ModletEventChunk e(ModletEvent::moduleCommand);
        e.setTexts(command, argument);
        postEvent(ModletEvent::moduleCommand, e);
    };
    // The emptiness test comes first, so args[0] is not read on a message without arguments.
    const bool firstIsString = !args.empty() && args[0].type == OSCArgument::string;
    auto refuse = [&](const char* why) { refuseOSCMessage(address, why); };
    if (method == "presets_save") {
        if (firstIsString)
            post("MDL_presets_save", args[0].stringValue);
        else
            refuse("takes a file name, and the message carries none");
    } else if (method == "presets_load") {
        if (firstIsString)
            post("MDL_presets_load", args[0].stringValue);
        else
            refuse("takes a file name, and the message carries none");
    } else if (method == "preset_add" || method == "preset_slot_add") {
        // A name counts only when it is the sole argument. Anything else still adds a preset, with
        // an empty argument that skips the renaming.
        const std::string argument = args.size() == 1 && firstIsString ? args[0].stringValue : std::string();
        post(method == "preset_add" ? "MDL_preset_add" : "MDL_preset_slot_add", argument);
    } else if (method == "parameter_min_set" || method == "parameter_max_set") {
        // Integers are accepted as values as well as floats, but the parameter number must be an
        // integer. The count is tested first, which makes the reads of args[0] and args[1] valid.
        if (args.size() != 2 || args[0].type != OSCArgument::integer ||
            (args[1].type != OSCArgument::integer && args[1].type != OSCArgument::floating)) {
            refuse("takes a parameter number (an int) and a value, and the message carries other arguments");
            return;
        }
        Parameter* p = getParameter(args[0].intValue);
        if (!p) {
            LOG_E << address << ": " << uniqueName() << " has no parameter " << args[0].intValue << ": nothing done";
            return;
        }
        const double value = args[1].type == OSCArgument::integer ? args[1].intValue : args[1].floatValue;
        // Each bound is checked against the opposite one: with a user maximum of 10, a new minimum
        // of 12 is refused and the parameter stays as it was.
        const bool isMinimum = method == "parameter_min_set";
        // The rule of the windows' bound boxes: the minimum stays below the maximum.
        if (checkBound(value, isMinimum, isMinimum ? p->getUserMax() : p->getUserMin()) != BoundRefusal::none) {
            LOG_E << method << ": " << uniqueName() << " \"" << p->getName() << "\" " << value
                  << " refused: the user minimum must stay below the user maximum";
            return;
        }
        const bool changed = isMinimum ? p->setUserMin(value) : p->setUserMax(value);
        // Setting a bound to the value it already has should not stir listeners or windows, so
        // both updates depend on the setter reporting a change.
        if (changed) {
            fireParameterUpdate(p, true);
            queueWindowUpdate(p->getId());
        }
    } else if (method == "name_set") {
        if (firstIsString)
            setDisplayName(args[0].stringValue);
        else
            refuse("takes a name, and the message carries none");
    } else if (method == "monitor") {
        post("MDL_monitor", std::string());
    } else if (method == "parameters_osc_update") {
        post("MDL_parameters_osc_update", std::string());
    }
}

// The reason is placed after the method name in the log line, so callers pass a phrase that
// continues the sentence, such as "takes a name".
void Modlet::refuseOSCMessage(const std::string& address, const std::string& why) const
{
    LOG_E << address << ": " << uniqueName() << " " << lastComponent(address) << " " << why << ": nothing done";
}

// Passes each parameter to the client whether or not its value changed, giving receivers the full
// state. Without an OSC client it does nothing.
void Modlet::sendParametersOSC()
{
    OSCParameterClient* client = services::oscClient();
    if (!client)
        return;
    std::vector<Parameter*> all;
    getParameters(all);
    for (Parameter* p : all)
        client->parameterChanged(p);
}

}  // namespace taviro
