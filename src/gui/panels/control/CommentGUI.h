#pragma once
// The comment's panel: one multi-line box holding the comment, written to
// the module's parameter at every keystroke; a left click on a web or mail
// address in the text opens it. GUI thread only.
#include "gui/GuiInterfaces.h"

#include <wx/panel.h>
#include <wx/string.h>

#include <set>
#include <string>

class wxTextUrlEvent;

namespace taviro {

class GUIContainer;
class Modlet;
class TextBox;

// The characters of a link from start through end, both included, cut at
// the end of the text.
wxString linkPiece(const wxString& text, long start, long end);

class CommentGUI : public wxPanel, public ContainedGUI {
public:
    CommentGUI(Modlet* module, GUIContainer* window);

    void parametersChanged(const std::set<int>& ids) override;
    wxWindow* asWindow() override { return this; }

    TextBox* commentBox() const { return box_; }
    void onTextEvent(wxCommandEvent& e);
    void onLinkEvent(wxTextUrlEvent& e);

private:
    Modlet* module_;
    int boxId_ = 0;
    TextBox* box_ = nullptr;
};

}  // namespace taviro
