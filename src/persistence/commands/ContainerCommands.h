#pragma once
// Wrapping a group in a polyphonic container or a DSP adapter, taking it
// out again, and changing a container's settings.
//
// A command that creates a container or adapter records its unique name;
// a repeated Do or an Undo that creates it again gives it the same name, so
// that later commands in the history still find it.
#include "persistence/commands/CommandBase.h"

namespace taviro {

class PolyphonizeCommand : public CommandBase {
public:
    PolyphonizeCommand(EditHost* host, ModletGroup* parent, ModletGroup* group, uint64_t voices,
                       int32_t noteProtection, int32_t stealingPriority, bool retrigger);
    bool Do() override;
    bool Undo() override;

    const std::string& containerName() const { return containerName_; }

private:
    std::string parentName_, groupName_, containerName_;
    uint64_t voices_;
    int32_t stealingPriority_, noteProtection_;
    bool retrigger_;
    std::vector<ModletLink> links_;
};

class UnPolyphonizeCommand : public CommandBase {
public:
    UnPolyphonizeCommand(EditHost* host, ModletGroup* parent, Modlet* container);
    bool Do() override;
    // Re-creates the container under its former name with all four settings.
    bool Undo() override;

private:
    std::string parentName_, containerName_, groupName_;
    std::vector<ModletLink> links_;
    uint64_t voices_ = 0;
    int32_t noteProtection_ = 2, stealingPriority_ = 1;
    bool retrigger_ = false;
};

class EditPolyphonyCommand : public CommandBase {
public:
    EditPolyphonyCommand(EditHost* host, Modlet* container, uint64_t voices, int32_t noteProtection,
                         int32_t stealingPriority, bool retrigger);
    bool Do() override;
    bool Undo() override;

private:
    bool apply(uint64_t voices, int32_t noteProtection, int32_t stealingPriority, bool retrigger);
    std::string containerName_;
    uint64_t newVoices_, oldVoices_ = 0;
    bool newRetrigger_, oldRetrigger_ = false;
    int32_t newStealing_, oldStealing_ = 0, newProtection_, oldProtection_ = 0;
};

// The two steps the DSP adapt commands share: the adapt step wraps the
// group in a new adapter, the release step takes it out and destroys the
// adapter. Neither touches the modified flag.
class DSPAdaptCommandBase : public CommandBase {
public:
    DSPAdaptCommandBase(const std::string& name, ModletGroup* parent, ModletGroup* group, EditHost* host,
                        bool resampling, double multiplier);
    bool Do() override;
    bool Undo() override;

protected:
    std::string parentName_, groupName_, adapterName_;
    std::vector<ModletLink> links_;
    bool resampling_;
    double multiplier_;
};

class DSPAdaptCommand : public DSPAdaptCommandBase {
public:
    DSPAdaptCommand(ModletGroup* parent, ModletGroup* group, EditHost* host, bool resampling, double multiplier);
    bool Do() override;
    bool Undo() override;
};

class DSPUnAdaptCommand : public DSPAdaptCommandBase {
public:
    DSPUnAdaptCommand(ModletGroup* parent, Modlet* adapter, EditHost* host, bool resampling, double multiplier);
    bool Do() override;
    bool Undo() override;
};

}  // namespace taviro
