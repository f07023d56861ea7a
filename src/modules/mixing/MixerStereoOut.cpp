#include "modules/mixing/MixerStereoOut.h"

#include "core/DSPInfo.h"
#include "base/Lanes.h"
#include "base/TextUtils.h"
#include "base/Translate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace taviro {
namespace {

// The strips one pass of the steady mix takes; more go in further passes
// that start from the sums stored so far (floats either way, the same bits).
constexpr unsigned passStrips = 16;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// One pass of the steady mix over strips [0, count): per sample
// (((from + x0 g0) + x1 g1) + ...) times m when last, where from is 0 for
// the first pass and the stored sum after it. The sums stay in registers
// across the strips, so each output is written once; the same operations in
// the same order as strip after strip over the outputs. Mono: xr is xl.
template <class V, bool mono, bool first, bool last>
[[gnu::always_inline]] inline void mixPassLoop(float* l, float* r, const float* const* xl, const float* const* xr,
                                               const float* gl, const float* gr, unsigned count, uint32_t len,
                                               float m)
{
    constexpr uint32_t w = sizeof(V) / sizeof(float);
    const V vm = V{} + m;
    uint32_t i = 0;
    for (; i + w <= len; i += w) {
        V al = first ? V{} : lanes::loadFloats<V>(l + i);
        V ar = first ? V{} : lanes::loadFloats<V>(r + i);
        for (unsigned k = 0; k < count; ++k) {
            const V a = lanes::loadFloats<V>(xl[k] + i);
            const V b = mono ? a : lanes::loadFloats<V>(xr[k] + i);
            al = al + a * gl[k];
            ar = ar + b * gr[k];
        }
        if (last) {
            al = al * vm;
            ar = ar * vm;
        }
        std::memcpy(l + i, &al, sizeof al);
        std::memcpy(r + i, &ar, sizeof ar);
    }
    for (; i < len; ++i) {
        float al = first ? 0.0f : l[i];
        float ar = first ? 0.0f : r[i];
        for (unsigned k = 0; k < count; ++k) {
            al = al + xl[k][i] * gl[k];
            ar = ar + xr[k][i] * gr[k];
        }
        if (last) {
            al = al * m;
            ar = ar * m;
        }
        l[i] = al;
        r[i] = ar;
    }
}

template <class V>
[[gnu::always_inline]] inline void mixPassOf(float* l, float* r, const float* const* xl, const float* const* xr,
                                             const float* gl, const float* gr, unsigned count, uint32_t len,
                                             bool first, bool last, float m, bool mono)
{
    const unsigned form = (mono ? 4u : 0u) | (first ? 2u : 0u) | (last ? 1u : 0u);
    switch (form) {
    case 0: return mixPassLoop<V, false, false, false>(l, r, xl, xr, gl, gr, count, len, m);
    case 1: return mixPassLoop<V, false, false, true>(l, r, xl, xr, gl, gr, count, len, m);
    case 2: return mixPassLoop<V, false, true, false>(l, r, xl, xr, gl, gr, count, len, m);
    case 3: return mixPassLoop<V, false, true, true>(l, r, xl, xr, gl, gr, count, len, m);
    case 4: return mixPassLoop<V, true, false, false>(l, r, xl, xr, gl, gr, count, len, m);
    case 5: return mixPassLoop<V, true, false, true>(l, r, xl, xr, gl, gr, count, len, m);
    case 6: return mixPassLoop<V, true, true, false>(l, r, xl, xr, gl, gr, count, len, m);
    default: return mixPassLoop<V, true, true, true>(l, r, xl, xr, gl, gr, count, len, m);
    }
}

void mixPassPlain(float* l, float* r, const float* const* xl, const float* const* xr, const float* gl,
                  const float* gr, unsigned count, uint32_t len, bool first, bool last, float m, bool mono)
{
    mixPassOf<lanes::Floats4>(l, r, xl, xr, gl, gr, count, len, first, last, m, mono);
}

__attribute__((target("avx2"))) void mixPassAvx2(float* l, float* r, const float* const* xl, const float* const* xr,
                                                 const float* gl, const float* gr, unsigned count, uint32_t len,
                                                 bool first, bool last, float m, bool mono)
{
    mixPassOf<lanes::Floats>(l, r, xl, xr, gl, gr, count, len, first, last, m, mono);
}
#pragma GCC diagnostic pop

using MixPass = void (*)(float*, float*, const float* const*, const float* const*, const float*, const float*,
                         unsigned, uint32_t, bool, bool, float, bool);

const MixPass mixPass = lanes::bestLaneTarget() == lanes::LaneTarget::plain ? mixPassPlain : mixPassAvx2;

}  // namespace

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
    // ramp): the strips summed in registers, one pass over the outputs. The
    // first strip starts the sums from 0 and the last one applies the master
    // gain as it adds, the same operations in the same order as a cleared
    // block, the strip sums and a master pass.
    if (w < n) {
        const float m = currentMaster_;
        float* l = left + w;
        float* r = right + w;
        const uint32_t len = n - w;
        // A strip on the silent block adds x g = +-0 to a sum that is never
        // -0 (it starts from +0), which leaves the sum as it is: such strips
        // are left out while their gains are finite.
        const float* silent = dspInfo_->silentBlock();
        const float* xl[passStrips];
        const float* xr[passStrips];
        float gl[passStrips], gr[passStrips];
        unsigned count = 0;
        bool first = true;
        for (unsigned k = 0; k < strips; ++k) {
            const float* a = sampleInput(k * per);
            const float* b = sampleInput(k * per + per - 1);
            const float ga = panCurrent_[k] * currentGain_[k];
            const float gb = panCurrent_[strips + k] * currentGain_[k];
            if (a == silent && b == silent && std::isfinite(ga) && std::isfinite(gb))
                continue;
            if (count == passStrips) {
                mixPass(l, r, xl, xr, gl, gr, count, len, first, false, m, per == 1);
                first = false;
                count = 0;
            }
            xl[count] = a + w;
            xr[count] = b + w;
            gl[count] = ga;
            gr[count] = gb;
            ++count;
        }
        if (count > 0 || !first) {
            mixPass(l, r, xl, xr, gl, gr, count, len, first, true, m, per == 1);
        } else {
            for (uint32_t i = 0; i < len; ++i) {
                l[i] = 0.0f * m;
                r[i] = 0.0f * m;
            }
        }
    }
    updateMeters();
}

}  // namespace taviro
