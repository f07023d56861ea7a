#pragma once
// The undo history of one instance: an undoable command is done when it
// is submitted and kept; undo and redo walk the list. Submitting discards
// the commands that were undone (the redo part). The processor owns every
// command it was given. GUI thread.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace taviro {

class UndoableCommand {
public:
    UndoableCommand(bool canUndo, std::string name) : canUndo_(canUndo), name_(std::move(name)) {}
    virtual ~UndoableCommand() = default;
    UndoableCommand(const UndoableCommand&) = delete;
    UndoableCommand& operator=(const UndoableCommand&) = delete;

    // Do runs at submission and again for redo; false means nothing (more)
    // was changed.
    virtual bool Do() = 0;
    virtual bool Undo() = 0;
    virtual bool CanUndo() const { return canUndo_; }
    virtual std::string GetName() const { return name_; }

private:
    bool canUndo_;
    std::string name_;
};

class CommandProcessor {
public:
    // maxCommands 0 keeps an unlimited history.
    explicit CommandProcessor(size_t maxCommands = 0) : maxCommands_(maxCommands) {}
    ~CommandProcessor();
    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    // Runs Do and keeps the command (storeIt) or deletes it afterwards. A
    // command whose Do fails is deleted and the history is unchanged.
    bool Submit(UndoableCommand* command, bool storeIt = true);
    bool Undo();
    bool Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    // The last done command, or null.
    UndoableCommand* GetCurrentCommand() const;
    std::string GetUndoMenuLabel() const;
    std::string GetRedoMenuLabel() const;
    void ClearCommands();

    size_t size() const { return commands_.size(); }
    // Commands at or before this position (1-based count) are done.
    size_t doneCount() const { return done_; }
    const UndoableCommand* commandAt(size_t i) const { return commands_[i].get(); }

    void setUndoAccelerator(const std::string& a) { undoAccelerator_ = a; }
    void setRedoAccelerator(const std::string& a) { redoAccelerator_ = a; }
    // The lock commands are done, undone and deleted under (the owner of
    // the structure they change keeps other threads' changes out with it);
    // none by default. It outlives the processor.
    void setGuard(std::recursive_mutex* guard) { guard_ = guard; }

private:
    std::unique_lock<std::recursive_mutex> guard() const
    {
        return guard_ ? std::unique_lock<std::recursive_mutex>(*guard_) : std::unique_lock<std::recursive_mutex>();
    }
    std::recursive_mutex* guard_ = nullptr;
    std::vector<std::unique_ptr<UndoableCommand>> commands_;
    size_t done_ = 0;
    size_t maxCommands_;
    std::string undoAccelerator_ = "\tCtrl+Z";
    std::string redoAccelerator_ = "\tCtrl+Y";
};

}  // namespace taviro
