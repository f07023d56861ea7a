/*
 * Keeps a text box and the module's parameter 0 in step both ways. Typing, Enter and loss of focus
 * reach one handler that writes the box's text to the parameter, and parametersChanged copies the
 * parameter back into the box. Each direction stops when the two texts already agree, which keeps
 * a change from echoing. Link clicks take a separate path that cuts the address out of the text by
 * the event's range.
 */
#include "gui/panels/control/CommentGUI.h"

#include "core/Modlet.h"
#include "core/Parameter.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace taviro {

namespace {

constexpr int commentParameter = 0;

}  // namespace

wxString linkPiece(const wxString& text, long start, long end)
{
    const long length = static_cast<long>(text.length());
    if (start < 0 || start >= length || end < start)
        return wxString();
    // The end is inclusive and held to the last index: in "see a.b", start 4 and end 9 become 4
    // through 6, three characters.
    return text.Mid(static_cast<size_t>(start), static_cast<size_t>(std::min(end, length - 1) - start + 1));
}

CommentGUI::CommentGUI(Modlet* module, GUIContainer* window)
    : wxPanel(window, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module)
{
    boxId_ = window->nextControlId();
    applySkinBackground(this);
    prepareControlParent(this);
    Parameter* p = module_->getParameter(commentParameter);
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1);
    grid->AddGrowableRow(0);
    grid->Add(new StaticText(this, wxID_ANY, p ? wxString::FromUTF8(p->getName()) : wxString()), 1,
              wxALIGN_RIGHT | wxALL, 5);
    box_ = new TextBox(this, boxId_, wxEmptyString, wxTE_MULTILINE | wxTE_RICH | wxTE_PROCESS_ENTER | wxTE_AUTO_URL,
                       wxSize(300, 190));
    box_->SetDefaultStyle(wxTextAttr(*wxBLACK, wxNullColour,
                                     wxFont(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL)));
    if (p && !p->getText().empty())
        box_->ChangeValue(wxString::FromUTF8(p->getText()));
    grid->Add(box_, 1, wxEXPAND | wxALL, 5);
    box_->Bind(wxEVT_TEXT, &CommentGUI::onTextEvent, this, boxId_);
    box_->Bind(wxEVT_TEXT_ENTER, &CommentGUI::onTextEvent, this, boxId_);
    box_->Bind(EVT_TEXTBOX_FOCUS_LOST, &CommentGUI::onTextEvent, this, boxId_);
    // Bound on the panel, not the box: URL events are command events and travel up to the parent.
    Bind(wxEVT_TEXT_URL, &CommentGUI::onLinkEvent, this, boxId_);
    focusWindow_ = box_;
    SetSizer(grid);
    grid->Fit(this);
    SetMinSize(GetSize());
}

void CommentGUI::onTextEvent(wxCommandEvent& e)
{
    // Enter arrives here as an event, so the line break is inserted by hand, before the text is
    // read below, and the parameter receives it too.
    if (e.GetEventType() == wxEVT_TEXT_ENTER)
        box_->WriteText("\n");
    Parameter* p = module_->getParameter(commentParameter);
    if (!p)
        return;
    const std::string text = box_->GetValue().utf8_string();
    if (text == p->getText())
        return;
    p->setValue(text);
    module_->fireParameterUpdate(p, true);
}

void CommentGUI::onLinkEvent(wxTextUrlEvent& e)
{
    // URL events also come for mere mouse movement over a link.
    if (!e.GetMouseEvent().LeftDown())
        return;
    auto* source = dynamic_cast<wxTextCtrl*>(FindWindow(e.GetId()));
    if (source)
        openLink(linkPiece(source->GetValue(), e.GetURLStart(), e.GetURLEnd()).utf8_string());
    e.Skip();
}

void CommentGUI::parametersChanged(const std::set<int>& ids)
{
    Parameter* p = module_->getParameter(commentParameter);
    if (!p || !ids.count(commentParameter))
        return;
    const wxString text = wxString::FromUTF8(p->getText());
    if (text == box_->GetValue())
        return;
    // Replacing the text loses the caret, so it is put back, held to the new end: caret 40 in a
    // text now 12 long lands at 12.
    const long caret = box_->GetInsertionPoint();
    box_->ChangeValue(text);
    box_->SetInsertionPoint(std::min(caret, box_->GetLastPosition()));
}

}  // namespace taviro
