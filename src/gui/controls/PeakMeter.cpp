/*
 * Draws a level meter by copying rows of an unlit and a fully lit image into a third image of the
 * same size. The constructor loads both images and sizes the panel to them; if either is unusable,
 * ok_ turns false and a paint stops after the background. showPortMeter stores new levels and asks
 * for a repaint, and the paint then composes from the fields as they are at that moment.
 */
#include "gui/controls/PeakMeter.h"

#include "core/Modlet.h"
#include "base/Log.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/BundleImage.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>

namespace taviro {

std::string peakOnImagePath() { return bundleImagePath("peakOn.gif"); }

std::string peakOffImagePath() { return bundleImagePath("peakOff.gif"); }

PeakMeter::PeakMeter(wxWindow* parent, const std::string& onImagePath, const std::string& offImagePath)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    // wxAutoBufferedPaintDC in onPaint requires this style, set before the first paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!loadImageFile(onImagePath, on_) || !loadImageFile(offImagePath, off_)) {
        ok_ = false;
    } else if (on_.GetWidth() != off_.GetWidth() || on_.GetHeight() != off_.GetHeight()) {
        // Row copies between the two need one size.
        LOG_E << "peak meter images differ in size: " << onImagePath << ", " << offImagePath;
        ok_ = false;
    }
    if (ok_) {
        const wxSize size(off_.GetWidth(), off_.GetHeight());
        SetSize(size);
        SetInitialSize(size);
        SetMinSize(size);
        composed_.Create(size.x, size.y, true);
    } else {
        on_ = wxImage();
        off_ = wxImage();
    }
    if (parent)
        SetBackgroundColour(parent->GetBackgroundColour());
    Bind(wxEVT_PAINT, &PeakMeter::onPaint, this);
}

PixelRows PeakMeter::rowsOf(const wxImage& image)
{
    PixelRows r;
    r.data = image.GetData();
    r.width = image.GetWidth();
    r.height = image.GetHeight();
    // wxImage holds packed RGB, three bytes a pixel with no row padding, so 20 pixels make 60
    // bytes.
    r.bytesPerRow = 3 * r.width;
    return r;
}

void PeakMeter::compose()
{
    if (!ok_ || !composed_.IsOk())
        return;
    composePeakMeter(rowsOf(on_), rowsOf(off_), composed_.GetData(), 3 * composed_.GetWidth(), level, holdLevel,
                     horizontal);
}

void PeakMeter::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (!ok_ || !composed_.IsOk())
        return;
    compose();
    dc.DrawBitmap(wxBitmap(composed_), 0, 0, false);
}

bool PeakMeter::showPortMeter(Modlet& module, bool input, uint32_t port)
{
    const auto& counts = module.portCounts();
    // Ports count from 0, so with two inputs port 2 is already refused, before meters is indexed.
    if (port >= (input ? counts.sampleIn : counts.sampleOut))
        return false;
    PortMeter* meters = input ? module.sampleInputMeters() : module.sampleOutputMeters();
    if (!meters)
        return false;
    const PortMeterReading r = takePortMeter(meters[port]);
    if (r.level != level || r.heldPeak != holdLevel) {
        level = r.level;
        holdLevel = r.heldPeak;
        // false skips erasing the background, since onPaint clears it itself in the buffer.
        Refresh(false);
    }
    return true;
}

}  // namespace taviro
