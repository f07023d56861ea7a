#include "gui/LayoutHold.h"

#include <wx/timer.h>

namespace taviro::gui {

bool onlyLooks(const wxEvent& event)
{
    const wxEventType t = event.GetEventType();
    // A window drawn at once (Update) gets its frame's paint too.
    return t == wxEVT_PAINT || t == wxEVT_NC_PAINT || t == wxEVT_ERASE_BACKGROUND || t == wxEVT_IDLE || t == wxEVT_TIMER ||
           t == wxEVT_MOTION || t == wxEVT_ENTER_WINDOW || t == wxEVT_LEAVE_WINDOW || t == wxEVT_UPDATE_UI ||
           t == wxEVT_SET_CURSOR;
}

}  // namespace taviro::gui
