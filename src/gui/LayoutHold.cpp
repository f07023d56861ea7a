#include "gui/LayoutHold.h"

#include <wx/timer.h>
#include <wx/window.h>

namespace taviro::gui {
namespace {

// The newest live hold of the GUI thread; each points at the one before.
LayoutHold* newest = nullptr;
int loopsLettingGo = 0;

}  // namespace

bool onlyLooks(const wxEvent& event)
{
    const wxEventType t = event.GetEventType();
    // The pointer moving with a button down drags something: the user's.
    if (t == wxEVT_MOTION)
        return !static_cast<const wxMouseEvent&>(event).ButtonIsDown(wxMOUSE_BTN_ANY);
    // A window drawn at once (Update) gets its frame's paint too.
    return t == wxEVT_PAINT || t == wxEVT_NC_PAINT || t == wxEVT_ERASE_BACKGROUND || t == wxEVT_IDLE ||
           t == wxEVT_TIMER || t == wxEVT_ENTER_WINDOW || t == wxEVT_LEAVE_WINDOW || t == wxEVT_UPDATE_UI ||
           t == wxEVT_SET_CURSOR;
}

HoldsLayout* layoutHolderOf(wxWindow* window)
{
    for (wxWindow* w = window; w; w = w->GetParent())
        if (auto* holder = dynamic_cast<HoldsLayout*>(w))
            return holder;
    return nullptr;
}

LayoutHold::LayoutHold(wxWindow* window, bool wait) : LayoutHold(layoutHolderOf(window), wait) {}

void LayoutHold::enlist()
{
    below_ = newest;
    newest = this;
}

LayoutHold::~LayoutHold()
{
    // Holds end in the reverse of their start, on one thread; one that
    // does not is taken out where it stands.
    for (LayoutHold** at = &newest; *at; at = &(*at)->below_)
        if (*at == this) {
            *at = below_;
            break;
        }
}

LetLayoutGo::LetLayoutGo()
{
    ++loopsLettingGo;
    for (LayoutHold* h = newest; h; h = h->below_)
        if (h->lock_.owns_lock()) {
            h->lock_.unlock();
            released_.push_back(h);
        }
}

LetLayoutGo::~LetLayoutGo()
{
    for (auto it = released_.rbegin(); it != released_.rend(); ++it)
        (*it)->lock_.lock();
    --loopsLettingGo;
}

int LetLayoutGo::depth() { return loopsLettingGo; }

}  // namespace taviro::gui
