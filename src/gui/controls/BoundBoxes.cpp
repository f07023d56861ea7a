#include "gui/controls/BoundBoxes.h"

#include "base/TextUtils.h"
#include "base/Translate.h"
#include "gui/controls/Controls.h"

#include <wx/frame.h>

namespace taviro {

std::string boundRefusalText(BoundRefusal refusal, bool isMinimum)
{
    switch (refusal) {
    case BoundRefusal::none: return {};
    case BoundRefusal::notANumber: return tr("Not a finite number: the bound is kept");
    case BoundRefusal::outOfOrder:
        return isMinimum ? tr("The minimum must be below the maximum: the bound is kept")
                         : tr("The maximum must be above the minimum: the bound is kept");
    }
    return {};
}

BoundBoxes::BoundBoxes(wxWindow* parent, int minimumId, int maximumId, bool integer, Hooks hooks, wxFrame* status)
    : integer_(integer), hooks_(std::move(hooks)), status_(status)
{
    boxes_[0] = new TextBox(parent, minimumId, wxString::FromUTF8(hooks_.shown(true)), wxTE_PROCESS_ENTER);
    boxes_[1] = new TextBox(parent, maximumId, wxString::FromUTF8(hooks_.shown(false)), wxTE_PROCESS_ENTER);
    for (TextBox* b : boxes_) {
        b->Bind(wxEVT_TEXT_ENTER, &BoundBoxes::onText, this);
        b->Bind(EVT_TEXTBOX_FOCUS_LOST, &BoundBoxes::onText, this);
    }
}

BoundBoxes::~BoundBoxes()
{
    // The boxes may go first with their window.
}

void BoundBoxes::refresh()
{
    for (int i = 0; i < 2; ++i)
        boxes_[i]->ChangeValue(wxString::FromUTF8(hooks_.shown(i == 0)));
}

bool BoundBoxes::commit(bool isMinimum)
{
    TextBox* box = boxes_[isMinimum ? 0 : 1];
    double v = 0.0;
    BoundRefusal refusal =
        checkBound(box->GetValue().utf8_string(), isMinimum, hooks_.current(!isMinimum), integer_, v);
    std::string message = boundRefusalText(refusal, isMinimum);
    if (refusal == BoundRefusal::none && !hooks_.set(isMinimum, v))
        message = tr("The parameter refused the bound: it is kept");
    if (message.empty()) {
        if (status_ && status_->GetStatusBar())
            status_->SetStatusText(wxString(), 0);
        return true;
    }
    box->ChangeValue(wxString::FromUTF8(hooks_.shown(isMinimum)));
    if (status_ && status_->GetStatusBar())
        status_->SetStatusText(wxString::FromUTF8(message), 0);
    return false;
}

void BoundBoxes::onText(wxCommandEvent& e)
{
    if (e.GetId() == boxes_[0]->GetId())
        commit(true);
    else if (e.GetId() == boxes_[1]->GetId())
        commit(false);
}

}  // namespace taviro
