#include "modules/mixing/MixerStereoOut.h"

#include "core/DSPInfo.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace taviro {

MixerStereoOut::MixerStereoOut(unsigned short strips, unsigned short channelsPerStrip)
    : Mixer(strips, channelsPerStrip, true, true, true)
{
    mutablePortCounts().sampleOut = 2;
    setPanOutputs(2);
    char buf[64];
    if (channelsPerStrip == 1 || channelsPerStrip == 2) {
        const bool mono = channelsPerStrip == 1;
        std::snprintf(buf, sizeof buf, "com.taviro.%s%u", mono ? "MonoMixer" : "StereoMixer", unsigned(strips));
        setTypeId(buf);
        std::snprintf(buf, 32, "%s %u", mono ? "Mono Mixer" : "Stereo Mixer", unsigned(strips));
        assignName(buf);
    }
}

void MixerStereoOut::nameChannels()
{
    const std::string strip = tr("Channel Strip");
    char buf[64];
    const unsigned per = getChannelsPerStrip();
    for (uint32_t k = 0; k < inputChannels_.size(); ++k) {
        if (per == 2)
            std::snprintf(buf, sizeof buf, "%s %u %s", strip.c_str(), k / 2 + 1,
                          tr(k % 2 == 0 ? "Left" : "Right").c_str());
        else
            std::snprintf(buf, 32, "%s %u", strip.c_str(), k + 1);
        inputChannels_[k].name = buf;
    }
    if (outputChannels_.size() >= 2) {
        outputChannels_[0].name = tr("Mix Left");
        outputChannels_[1].name = tr("Mix Right");
    }
}

void MixerStereoOut::updatePanGains(int strip)
{
    const float p = panValue(static_cast<unsigned>(strip));
    setPanTarget(0, static_cast<unsigned>(strip), std::cos(p));
    setPanTarget(1, static_cast<unsigned>(strip), std::sin(p));
}

void MixerStereoOut::formatPanText(std::string& text, double x)
{
    if (x == 0.0)
        text = tr("Left");
    else if (x >= quarterPi - 1e-6 && x <= quarterPi + 1e-6)
        text = tr("Center");
    else if (x < halfPi - 1e-6)
        doubleToString(text, false, x);
    else
        text = tr("Right");
}

void MixerStereoOut::process()
{
    const uint32_t n = dspInfo_->blockSize;
    const unsigned strips = getStripCount();
    const unsigned per = getChannelsPerStrip();
    float* left = sampleOutput(0);
    float* right = sampleOutput(1);

    startRampIfRequested();
    const uint32_t w = takeRampSamples(n);
    if (w > 0) {
        std::fill(left, left + w, 0.0f);
        std::fill(right, right + w, 0.0f);
        for (unsigned k = 0; k < strips; ++k) {
            const float* xl = sampleInput(k * per);
            const float* xr = sampleInput(k * per + per - 1);
            float g = currentGain_[k], pl = panCurrent_[k], pr = panCurrent_[strips + k];
            const float dg = gainIncrement_[k], dl = panIncrement_[k], dr = panIncrement_[strips + k];
            for (uint32_t i = 0; i < w; ++i) {
                left[i] += (xl[i] * pl) * g;
                right[i] += (xr[i] * pr) * g;
                g += dg;
                pl += dl;
                pr += dr;
            }
            currentGain_[k] = g;
            panCurrent_[k] = pl;
            panCurrent_[strips + k] = pr;
        }
        float m = currentMaster_;
        for (uint32_t i = 0; i < w; ++i) {
            left[i] *= m;
            right[i] *= m;
            m += masterIncrement_;
        }
        currentMaster_ = m;
    }
    finishRampIfDone();

    // Constant gains for the rest of the block (the whole block without a
    // ramp): plain loops the compiler vectorises. The first strip starts
    // the sums from 0 and the last one applies the master gain as it adds,
    // the same operations in the same order as a cleared block, the strip
    // sums and a master pass, in fewer passes over the outputs.
    if (w < n) {
        const float m = currentMaster_;
        float* l = left + w;
        float* r = right + w;
        const uint32_t len = n - w;
        if (strips == 0) {
            for (uint32_t i = 0; i < len; ++i) {
                l[i] = 0.0f * m;
                r[i] = 0.0f * m;
            }
        }
        for (unsigned k = 0; k < strips; ++k) {
            const float* xl = sampleInput(k * per) + w;
            const float* xr = sampleInput(k * per + per - 1) + w;
            const float gl = panCurrent_[k] * currentGain_[k];
            const float gr = panCurrent_[strips + k] * currentGain_[k];
            const bool first = k == 0, last = k + 1 == strips;
            if (first && last) {
                for (uint32_t i = 0; i < len; ++i) {
                    l[i] = (0.0f + xl[i] * gl) * m;
                    r[i] = (0.0f + xr[i] * gr) * m;
                }
            } else if (first) {
                for (uint32_t i = 0; i < len; ++i) {
                    l[i] = 0.0f + xl[i] * gl;
                    r[i] = 0.0f + xr[i] * gr;
                }
            } else if (last) {
                for (uint32_t i = 0; i < len; ++i) {
                    l[i] = (l[i] + xl[i] * gl) * m;
                    r[i] = (r[i] + xr[i] * gr) * m;
                }
            } else {
                for (uint32_t i = 0; i < len; ++i) {
                    l[i] += xl[i] * gl;
                    r[i] += xr[i] * gr;
                }
            }
        }
    }
    updateMeters();
}

}  // namespace taviro
