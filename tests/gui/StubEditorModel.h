#pragma once
// The least a window asks of its instance: nothing plays, nothing can be
// undone, every layout operation succeeds without doing anything. Tests
// override what they watch.
#include "app/EditorWindows.h"

#include <string>

namespace taviro::test {

class StubEditorModel : public EditorModel {
public:
    explicit StubEditorModel(std::string name = "test") : name_(std::move(name)) {}
    bool isPlaying() override { return false; }
    void setPlaying(bool) override {}
    bool canUndo() override { return false; }
    bool canRedo() override { return false; }
    void undo() override {}
    void redo() override {}
    std::string layoutName() override { return name_; }
    std::string layoutPath() override { return {}; }
    bool isModified() override { return false; }
    bool newLayout() override { return true; }
    bool openLayout(const std::string&) override { return true; }
    bool saveLayout(const std::string&, bool) override { return true; }

private:
    std::string name_;
};

}  // namespace taviro::test
