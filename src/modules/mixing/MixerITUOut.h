#pragma once
// The "Mono ITU Mixer": every mono strip panned around the circle over the
// five outputs of an ITU 5.0 set (Ls, Lf, C, Rf, Rs). The pan value p
// (0 to pi/2) is the direction 4p - pi: the rear at both ends, the front
// centre at pi/4, the left below it.
#include "modules/mixing/Mixer.h"

#include <vector>

namespace taviro {

class MixerITUOut : public Mixer {
public:
    // Only mono strips are mixed: the loop reads one input per strip.
    MixerITUOut(unsigned short strips, unsigned short channelsPerStrip);

    // GUI thread.
    void prepare() override;
    void dspInfoChanged() override;
    void nameChannels() override;
    // Audio thread.
    void process() override;

protected:
    void updatePanGains(int strip) override;
    void formatPanText(std::string& text, double value) override;

private:
    std::vector<double> sums_;  // 5 x blockSize, the per-sample path's sums
};

}  // namespace taviro
