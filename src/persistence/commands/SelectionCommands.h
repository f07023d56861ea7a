#pragma once
// Cut, copy and delete of the canvas selection, and paste.
//
// The selection is kept as a selection document from the command's
// construction on: cut and copy put it on the clipboard; cut and delete
// remove the selected modules and cables, and undo reads the document back
// into the group. Paste reads the clipboard once, when it is built, so a
// redo pastes the same document again, under the same names.
#include "persistence/commands/CommandBase.h"

namespace taviro {

class CutSelectionCommand : public CommandBase {
public:
    enum Mode : int32_t { cut = 0, copy = 1, remove = 2 };
    // objects: the selected canvas objects; name: "Cut Selection", "Copy
    // Selection" or "Delete Selection", translated by the caller.
    CutSelectionCommand(ModletGroup* group, const std::vector<CanvasObject*>& objects, EditHost* host, int32_t mode,
                        const std::string& name);
    bool Do() override;
    bool Undo() override;

    const std::string& selectionText() const { return text_; }
    const std::vector<std::string>& moduleNames() const { return moduleNames_; }

private:
    std::string groupName_;
    std::vector<ModletLink> links_;
    std::vector<std::string> moduleNames_;
    std::string text_;
    int32_t mode_;
};

class PasteSelectionCommand : public CommandBase {
public:
    // Reads the text the clipboard has at hand.
    PasteSelectionCommand(ModletGroup* group, EditHost* host);
    // With the clipboard's text as the caller read it (its answer may come
    // later than the paste was asked for).
    PasteSelectionCommand(ModletGroup* group, EditHost* host, std::string text);
    // Where the user asked to paste (scene coordinates); without it the
    // modules move by ten times the canvas's paste counter.
    void setClickPoint(float x, float y)
    {
        hasClickPoint_ = true;
        clickX_ = x;
        clickY_ = y;
    }
    // Refused (false, nothing changed) when the clipboard held no
    // selection document.
    bool Do() override;
    bool Undo() override;

    const std::string& selectionText() const { return text_; }

private:
    std::vector<std::string> addedNames() const;
    std::vector<ModletLink> addedLinks() const;

    std::string groupName_;
    std::vector<std::string> namesBefore_, namesAfter_;
    std::vector<ModletLink> linksBefore_, linksAfter_;
    std::string text_;
    bool hasClickPoint_ = false;
    float clickX_ = -1.0f;
    float clickY_ = -1.0f;
    // The names and the paste counter of the first paste, reused by a redo
    // so that it gives the same modules in the same places.
    std::map<std::string, std::string> names_;
    int counter_ = -1;
    // The pasted modules' windows shown when the paste was last undone (by
    // unique name, which a redo keeps), for the redo to show again.
    std::vector<std::pair<std::string, WindowGeometry>> shownAtUndo_;
    bool undone_ = false;
};

namespace commands {
// The selection items of canvas objects: each module once (the second box
// of a two-box device adds nothing), cables as they are.
std::vector<SelectionItem> selectionItems(const std::vector<CanvasObject*>& objects);
// The same with every link once: selected cables and, with linksFrom, each
// selected module's links in that group. The module names and links are
// added to names and links.
std::vector<SelectionItem> gatherSelection(const std::vector<CanvasObject*>& objects, ModletGroup* linksFrom,
                                           std::vector<std::string>& names, std::vector<ModletLink>& links);
// The selection document of a copy: the selected modules and cables (no
// other links), as cut and copy put it on the clipboard.
std::string copiedSelection(const std::vector<CanvasObject*>& objects);
}  // namespace commands

}  // namespace taviro
