#pragma once
// The "Mono Mixer" and "Stereo Mixer" modules: every strip (one input, or
// a left and right input) panned between two outputs by the sine/cosine
// law: left = cos p, right = sin p, p from 0 (left) to pi/2 (right).
#include "modules/mixing/Mixer.h"

namespace taviro {

class MixerStereoOut : public Mixer {
public:
    // channelsPerStrip 1 (mono strips) or 2 (stereo strips).
    MixerStereoOut(unsigned short strips, unsigned short channelsPerStrip);

    // GUI thread.
    void nameChannels() override;
    // Audio thread.
    void process() override;
    bool runsAnywhereAfterInputs() const override { return true; }

protected:
    void updatePanGains(int strip) override;
    void formatPanText(std::string& text, double value) override;
};

}  // namespace taviro
