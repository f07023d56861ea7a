#pragma once
// The "Multi Gain" module: every strip has its own output; only volume and
// mute act (no pan, no solo, no master). A named strip names its input and
// its output port.
#include "modules/mixing/Mixer.h"

namespace taviro {

class MixerStraightOut : public Mixer {
public:
    explicit MixerStraightOut(unsigned short strips);

    // GUI thread.
    void nameChannels() override;
    void setStripName(int strip, const std::string& name) override;
    bool hasOutputPerStrip() const override { return true; }
    // Audio thread.
    void process() override;

protected:
    void updatePanGains(int) override {}
    void formatPanText(std::string&, double) override {}
    float stripTarget(unsigned strip, bool anySolo) const override;
};

}  // namespace taviro
