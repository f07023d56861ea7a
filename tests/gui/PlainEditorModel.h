#pragma once
// The least a main window asks of its instance: nothing plays or is undone,
// and every layout command succeeds. Tests derive from it for what they
// count or hand over.
#include "app/EditorWindows.h"

#include <string>
#include <utility>

namespace taviro::test {

class PlainEditorModel : public EditorModel {
public:
    explicit PlainEditorModel(std::string name) : name_(std::move(name)) {}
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
