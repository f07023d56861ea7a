#pragma once
// The About box: the product picture, name, version and credits, the
// current skin's name and author (with a link to the author's address when
// the skin gives one) and the machine's memory. Built on the stack by the
// main window's About command and shown modally. GUI thread.
#include "gui/dialogs/Dialogs.h"

#include <string>

namespace taviro {
class HyperLink;
}

namespace taviro::gui {

class AboutDialog : public ModalDialog {
public:
    explicit AboutDialog(wxWindow* parent);

    // The texts it shows (tests).
    static std::string creditsText();
    static std::string memoryText();
    HyperLink* authorLink() const { return link_; }

private:
    HyperLink* link_ = nullptr;
};

}  // namespace taviro::gui
