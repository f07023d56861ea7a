#pragma once
// Commands on the boxes of the canvas: aligning them and giving modules a
// custom box colour. They change box positions and colours only.
#include "persistence/commands/CommandBase.h"

#include <array>
#include <map>
#include <optional>
#include <utility>

namespace taviro {

enum class AlignMode : int32_t {
    centreHorizontally = 0,
    top = 1,
    bottom = 2,
    centreVertically = 3,
    left = 4,
    right = 5,
    distributeHorizontally = 6,
    distributeVertically = 7
};

// The alignment mode of a canvas menu id (60021 to 60028).
AlignMode alignModeForMenuId(int id);

class AlignCommand : public CommandBase {
public:
    AlignCommand(const std::vector<CanvasObject*>& selection, EditHost* host, int32_t mode);
    bool Do() override;
    // Puts back every box and the module's stored entry as they were.
    bool Undo() override;

private:
    struct Record {
        float x, y, width, height;  // the box's place and size
        ConnectorEntry entry;       // the module's stored entry before
    };
    int32_t mode_;
    std::map<std::pair<std::string, int>, Record> records_;
};

struct BoxColour {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

class ChangeColourCommand : public CommandBase {
public:
    ChangeColourCommand(EditHost* host, const BoxColour& colour, const std::vector<std::string>& moduleNames);
    // Both leave the modified flag alone and never fail.
    bool Do() override;
    // The modules get back the colours they had before (or none).
    bool Undo() override;

private:
    std::vector<std::string> names_;
    BoxColour colour_;
    // The colour each module had before the first Do (none: no entry's value).
    std::map<std::string, std::optional<std::array<float, 4>>> before_;
};

class ResetColourCommand : public CommandBase {
public:
    ResetColourCommand(const std::vector<CanvasObject*>& selection, EditHost* host);
    bool Do() override;
    bool Undo() override;

private:
    std::vector<std::string> names_;
    std::map<std::string, std::array<float, 4>> saved_;
};

namespace commands {
// The unique names of the modules of the boxes among the objects, one per box.
std::vector<std::string> boxModuleNames(const std::vector<CanvasObject*>& objects);
}  // namespace commands

}  // namespace taviro
