#include "gui/WindowPlacement.h"

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace taviro {
namespace {

wxRect workArea(const wxTopLevelWindow* window)
{
    if (wxDisplay::GetCount() == 0)
        return wxRect();
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND)
        index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

}  // namespace

void holdSizerContent(wxTopLevelWindow* window)
{
    wxSizer* sizer = window ? window->GetSizer() : nullptr;
    if (!sizer)
        return;
    const wxSize need = sizer->ComputeFittingClientSize(window), have = window->GetClientSize();
    if (have.x < need.x || have.y < need.y)
        window->SetClientSize(std::max(have.x, need.x), std::max(have.y, need.y));
}

void keepInsideDisplay(wxTopLevelWindow* window)
{
    if (!window || window->IsMaximized() || window->IsFullScreen())
        return;
    const wxRect area = workArea(window);
    if (area.IsEmpty())
        return;
    const wxRect frame = window->GetRect();
    wxRect fitted = frame;
    fitted.width = std::min(frame.width, area.width);
    fitted.height = std::min(frame.height, area.height);
    fitted.x = std::clamp(frame.x, area.x, area.x + area.width - fitted.width);
    fitted.y = std::clamp(frame.y, area.y, area.y + area.height - fitted.height);
    if (fitted.GetSize() != frame.GetSize())
        window->SetSize(fitted);
    else if (fitted.GetPosition() != frame.GetPosition())
        window->Move(fitted.GetPosition());
}

void Placement::shown()
{
    until_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    moved();
}

void Placement::moved()
{
    if (pending_ || std::chrono::steady_clock::now() > until_)
        return;
    // After the pending events: the handler's own size is not final yet.
    pending_ = true;
    window_->CallAfter([this] {
        pending_ = false;
        holdSizerContent(window_);
        keepInsideDisplay(window_);
    });
}

wxPoint cascadePosition(const wxSize& size)
{
    static int step = 0;
    const wxRect area = workArea(nullptr);
    if (area.IsEmpty())
        return wxPoint(50, 50);
    const int x = area.x + (area.width - size.x) / 2, y = std::max(area.y + (area.height - size.y) / 2, 50);
    constexpr int offset = 30, steps = 8;
    if (step >= steps || x + step * offset + size.x > area.GetRight() || y + step * offset + size.y > area.GetBottom())
        step = 0;
    const wxPoint at(std::max(x + step * offset, area.x), y + step * offset);
    ++step;
    return at;
}

}  // namespace taviro
