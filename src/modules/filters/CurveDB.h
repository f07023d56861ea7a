#pragma once
// The interface through which a curve editor reads and edits a breakpoint
// curve: the ordered points, the play cursor or cursors, adding and deleting
// points, and the slide-mode flag the editor reads when a drag starts.
// Implemented by the graphical envelopes. GUI thread unless noted.
#include <cstdint>
#include <map>
#include <vector>

namespace taviro {

// x ascending, at most one point per x.
using CurvePointMap = std::map<double, double>;

class CurveDB {
public:
    virtual ~CurveDB() = default;
    // The points as they are now; the reference stays valid, and the map
    // unchanged, until the next call on the GUI thread.
    virtual const CurvePointMap& getPoints() = 0;
    virtual bool hasMultiplePositions() = 0;
    // Any thread; stale values are fine for a cursor.
    virtual double getPosition() = 0;
    virtual void getPositions(std::vector<double>& out) = 0;
    virtual void addPoint(double x, double y) = 0;
    virtual void deletePoint(double x) = 0;
    virtual void setSlideMode(bool on) = 0;
    virtual bool isSlideMode() = 0;
    // Any thread: changes whenever the whole curve was replaced (a layout
    // or preset load), not at edits made through this interface. An open
    // editor reloads its points when it sees a new value.
    virtual uint32_t curveGeneration() { return 0; }
};

}  // namespace taviro
