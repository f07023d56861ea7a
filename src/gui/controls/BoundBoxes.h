#pragma once
// A minimum box and a maximum box that commit on Enter or when they lose
// the focus. A typed bound is refused when it is not one finite number (an
// integer where the bounds are whole), or when it would not keep the
// minimum strictly below the maximum (checkBound, which the modules' OSC
// messages share); a refused box shows the current bound again and the
// window's status line says why. The panels of the counter, the clip, the
// modulator and the variables share it. GUI thread only.
#include "core/ValueChecks.h"

#include <wx/event.h>

#include <functional>
#include <string>

class wxFrame;
class wxWindow;

namespace taviro {

class TextBox;

// The status line text for a refusal (empty for none).
std::string boundRefusalText(BoundRefusal refusal, bool isMinimum);

class BoundBoxes : public wxEvtHandler {
public:
    struct Hooks {
        std::function<double(bool isMinimum)> current;          // the bound in force
        std::function<std::string(bool isMinimum)> shown;      // its text in the box
        std::function<bool(bool isMinimum, double value)> set;  // false: refused by the module
    };
    // The boxes get window ids minimumId and maximumId on parent; status
    // (may be null) receives the refusal messages.
    BoundBoxes(wxWindow* parent, int minimumId, int maximumId, bool integer, Hooks hooks, wxFrame* status);
    ~BoundBoxes() override;

    TextBox* minimumBox() const { return boxes_[0]; }
    TextBox* maximumBox() const { return boxes_[1]; }
    // Rewrites both boxes from the bounds in force.
    void refresh();
    // Commits the box's text; true when it was taken.
    bool commit(bool isMinimum);

private:
    void onText(wxCommandEvent& e);

    TextBox* boxes_[2] = {nullptr, nullptr};
    bool integer_;
    Hooks hooks_;
    wxFrame* status_;
};

}  // namespace taviro
