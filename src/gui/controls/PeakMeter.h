#pragma once
// A level meter made of two pictures of one size: the unlit meter and the
// fully lit one. It shows the lit picture up to the level (a cube-root
// scale) and a one-row peak-hold mark; the owner writes level and
// holdLevel and asks for a repaint. The meter keeps no ballistics.
//
// Levels come from the audio thread only through the port meters' atomics
// (takePortMeter); showPortMeter reads one on the GUI idle tick. GUI thread
// only.
#include "gui/controls/PeakBlocks.h"

#include <wx/image.h>
#include <wx/panel.h>

#include <string>

namespace taviro {

class Modlet;

class PeakMeter : public wxPanel {
public:
    // GIF images; a file that does not decode is logged and leaves the
    // meter empty (it paints nothing).
    PeakMeter(wxWindow* parent, const std::string& onImagePath, const std::string& offImagePath);

    float level = 0.0f;      // linear magnitude; above 1 draws as 1
    float holdLevel = 0.0f;  // the hold mark, same scale (vertical only)
    bool horizontal = false; // fills from the left instead of the bottom

    bool ok() const { return ok_; }
    // The picture of the last paint (RGB rows), for checks.
    const wxImage& composed() const { return composed_; }
    // Composes the picture as a paint would, without painting.
    void compose();

    // Reads the module's sample port meter (input or output port k) that the
    // audio thread publishes and shows its level and held peak; repaints
    // only when they changed. False when there is no such port.
    bool showPortMeter(Modlet& module, bool input, uint32_t port);

private:
    void onPaint(wxPaintEvent& e);
    static PixelRows rowsOf(const wxImage& image);

    wxImage on_, off_, composed_;
    bool ok_ = true;
};

// The bundle's meter images.
std::string peakOnImagePath();
std::string peakOffImagePath();

}  // namespace taviro
