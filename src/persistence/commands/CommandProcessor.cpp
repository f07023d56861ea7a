#include "persistence/commands/CommandProcessor.h"

#include "base/Translate.h"
#include "core/QuietWindows.h"

namespace taviro {

CommandProcessor::~CommandProcessor() { ClearCommands(); }

bool CommandProcessor::Submit(UndoableCommand* command, bool storeIt)
{
    const auto held = guard();
    std::unique_ptr<UndoableCommand> owned(command);
    if (!owned || !owned->Do())
        return false;
    if (!storeIt)
        return true;
    // Deleting the redo part, newest first.
    while (commands_.size() > done_)
        commands_.pop_back();
    commands_.push_back(std::move(owned));
    ++done_;
    if (maxCommands_ > 0 && commands_.size() > maxCommands_) {
        commands_.erase(commands_.begin());
        --done_;
    }
    return true;
}

bool CommandProcessor::Undo()
{
    const auto held = guard();
    if (!CanUndo())
        return false;
    // The windows it reopens leave the keys with the next undo.
    const WindowsShowQuietly quiet;
    if (!commands_[done_ - 1]->Undo())
        return false;
    --done_;
    return true;
}

bool CommandProcessor::Redo()
{
    const auto held = guard();
    if (!CanRedo())
        return false;
    const WindowsShowQuietly quiet;
    if (!commands_[done_]->Do())
        return false;
    ++done_;
    return true;
}

bool CommandProcessor::CanUndo() const { return done_ > 0 && commands_[done_ - 1]->CanUndo(); }

bool CommandProcessor::CanRedo() const { return done_ < commands_.size(); }

UndoableCommand* CommandProcessor::GetCurrentCommand() const { return done_ > 0 ? commands_[done_ - 1].get() : nullptr; }

std::string CommandProcessor::GetUndoMenuLabel() const
{
    if (!CanUndo())
        return tr("&Undo") + undoAccelerator_;
    return tr("&Undo ") + commands_[done_ - 1]->GetName() + undoAccelerator_;
}

std::string CommandProcessor::GetRedoMenuLabel() const
{
    if (!CanRedo())
        return tr("&Redo") + redoAccelerator_;
    return tr("&Redo ") + commands_[done_]->GetName() + redoAccelerator_;
}

void CommandProcessor::ClearCommands()
{
    const auto held = guard();
    while (!commands_.empty())
        commands_.pop_back();
    done_ = 0;
}

}  // namespace taviro
