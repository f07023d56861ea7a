#include "gui/timeline/TLLayerWave.h"

#include <wx/cursor.h>
#include <wx/dc.h>
#include <wx/defs.h>
#include <wx/thread.h>

#include <algorithm>
#include <cmath>

namespace taviro {
namespace {

float byteValue(int8_t b) { return std::clamp(static_cast<float>(b) / 127.0f, -1.0f, 1.0f); }

}  // namespace

std::vector<std::pair<float, float>> waveColumns(const PeaksModel& model, const float* samples, uint64_t frameCount,
                                                 uint32_t framesPerPixel, uint32_t scroll, int width)
{
    std::vector<std::pair<float, float>> out;
    if (width < 1 || framesPerPixel == 0 || model.blockLength == 0)
        return out;
    const uint32_t blocks = std::min<uint64_t>(model.blockCount, model.peaks.size() / 2);
    if (framesPerPixel == model.blockLength) {
        for (int i = 0; i < width && static_cast<uint64_t>(scroll) + i < blocks; ++i) {
            const size_t b = static_cast<size_t>(scroll) + i;
            out.emplace_back(byteValue(model.peaks[2 * b]), byteValue(model.peaks[2 * b + 1]));
        }
    } else if (framesPerPixel > model.blockLength) {
        const float ratio = static_cast<float>(framesPerPixel) / static_cast<float>(model.blockLength);
        const uint32_t k = static_cast<uint32_t>(std::ceil(ratio));
        for (int i = 0; i < width; ++i) {
            const long b = std::lrint(std::floor((static_cast<double>(i) + scroll) * ratio + 0.5));
            if (static_cast<double>(blocks) <= static_cast<double>(b) + ratio)
                break;
            int8_t lo = 127, hi = -127;
            for (uint32_t j = 0; j < k && static_cast<uint64_t>(b) + j < blocks; ++j)
                for (int half = 0; half < 2; ++half) {
                    const int8_t v = model.peaks[2 * (b + j) + half];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            out.emplace_back(byteValue(lo), byteValue(hi));
        }
    } else if (samples) {
        for (int i = 0; i < width; ++i) {
            const uint64_t s = (static_cast<uint64_t>(scroll) + i) * framesPerPixel;
            if (frameCount <= s + framesPerPixel)
                break;
            uint64_t minAt = s, maxAt = s;
            for (uint64_t f = s + 1; f < s + framesPerPixel; ++f) {
                if (samples[f] < samples[minAt])
                    minAt = f;
                if (samples[f] > samples[maxAt])
                    maxAt = f;
            }
            const float lo = std::clamp(samples[minAt], -1.0f, 1.0f), hi = std::clamp(samples[maxAt], -1.0f, 1.0f);
            if (maxAt > minAt)
                out.emplace_back(lo, hi);
            else
                out.emplace_back(hi, lo);
        }
    }
    return out;
}

TLLayerWave::TLLayerWave(TLLayerWaveParent* host, bool showRegion)
    : TLLayer(host), host_(host), showRegion_(showRegion)
{
}

TLLayerWave::~TLLayerWave()
{
    {
        std::lock_guard<std::recursive_mutex> lock(dataMutex_);
        releaseData();
    }
    if (AudioDataProvider* p = provider_.exchange(nullptr))
        p->removeListener(this);
    if (AudioContextProvider* c = contextProvider_.exchange(nullptr))
        c->removeContextListener(this);
}

void TLLayerWave::releaseData(bool giveBack)
{
    AudioDataProvider* provider = provider_.load();
    if (giveBack && provider)
        for (uint32_t c = 0; c < models_.size(); ++c)
            if (models_[c])
                provider->releasePeaksModel(c);
    models_.clear();
    hasData_ = false;
}

void TLLayerWave::readData()
{
    std::lock_guard<std::recursive_mutex> lock(dataMutex_);
    releaseData();
    AudioDataProvider* provider = provider_.load();
    if (!provider || !dataValid_)
        return;
    channelCount_ = std::min(provider->getChannelCount(), maxChannels);
    frameCount_ = provider->getFrameCount();
    points_.assign(channelCount_, {});
    // The provider shares one record per channel among all its views.
    for (uint32_t c = 0; c < channelCount_; ++c)
        models_.push_back(provider->getPeaksModel(c));
    applyExtentRule();
    if (parent_)
        parent_->extentChanged();
    hasData_ = true;
}

void TLLayerWave::setAudioDataProvider(AudioDataProvider* provider)
{
    std::lock_guard<std::recursive_mutex> lock(dataMutex_);
    releaseData();
    if (AudioDataProvider* old = provider_.exchange(nullptr))
        old->removeListener(this);
    reloadPending_ = false;
    dataValid_ = true;
    if (!provider) {
        channelCount_ = 0;
        return;
    }
    provider_ = provider;
    provider->addListener(this);
    readData();
}

void TLLayerWave::setAudioContextProvider(AudioContextProvider* provider)
{
    if (AudioContextProvider* old = contextProvider_.exchange(nullptr))
        old->removeContextListener(this);
    contextProvider_ = provider;
    if (provider)
        provider->addContextListener(this);
}

void TLLayerWave::audioDataChanged()
{
    readData();
    if (host_)
        host_->refresh();
}

void TLLayerWave::providerDestroyed(AudioDataProvider* provider)
{
    std::lock_guard<std::recursive_mutex> lock(dataMutex_);
    if (provider != provider_.load())
        return;
    releaseData(false);
    provider_ = nullptr;
    reloadPending_ = false;
}

void TLLayerWave::providerDataChanging(AudioDataProvider* provider)
{
    std::lock_guard<std::recursive_mutex> lock(dataMutex_);
    if (provider != provider_.load())
        return;
    dataValid_ = false;
    releaseData();
}

void TLLayerWave::providerDataChanged(AudioDataProvider* provider)
{
    {
        std::lock_guard<std::recursive_mutex> lock(dataMutex_);
        if (provider != provider_.load())
            return;
        dataValid_ = true;
        if (!wxThread::IsMain()) {
            // The host and the toolkit belong to the GUI thread.
            reloadPending_ = true;
            return;
        }
    }
    audioDataChanged();
}

void TLLayerWave::contextChanged(const AudioContextEvent& event)
{
    if (event.provider != contextProvider_.load())
        return;
    if (wxThread::IsMain() && host_)
        host_->refresh();
    else
        contextPending_ = true;
}

void TLLayerWave::contextProviderDestroyed(AudioContextProvider* provider)
{
    contextProvider_.compare_exchange_strong(provider, nullptr);
}

bool TLLayerWave::pollNotifications()
{
    bool any = false;
    if (reloadPending_.exchange(false)) {
        audioDataChanged();
        any = true;
    }
    if (contextPending_.exchange(false)) {
        if (host_)
            host_->refresh();
        any = true;
    }
    return any;
}

void TLLayerWave::applyExtentRule()
{
    if (models_.empty() || !models_[0]) {
        extentValue_ = 0.0;
        extent_ = 0;
        return;
    }
    const PeaksModel& m = *models_[0];
    const double total = static_cast<double>(m.remainder) + static_cast<double>(m.blockCount) * m.blockLength;
    extentValue_ = total / framesPerPixel_;
    extent_ = static_cast<int64_t>(extentValue_);
}

bool TLLayerWave::zoom(bool in)
{
    if (!hasData_)
        return false;
    if (in && framesPerPixel_ >= 2)
        framesPerPixel_ /= 2;
    else if (!in && framesPerPixel_ <= maxFramesPerPixel - 1)
        framesPerPixel_ *= 2;
    else
        return false;
    const double before = extentValue_;
    applyExtentRule();
    if (extentValue_ != before && parent_)
        parent_->extentChanged();
    redrawPending_ = true;
    return true;
}

void TLLayerWave::keyDown(long key)
{
    if (key == '+' || key == '=' || key == WXK_ADD || key == WXK_NUMPAD_ADD)
        zoom(true);
    else if (key == '-' || key == '_' || key == WXK_SUBTRACT || key == WXK_NUMPAD_SUBTRACT)
        zoom(false);
}

void TLLayerWave::mouseWheelUp(int, int)
{
    if (modifiers_ & TLModifier::command) {
        if (gain_ <= 31)
            ++gain_;
        redrawPending_ = true;
    } else {
        zoom(true);
    }
}

void TLLayerWave::mouseWheelDown(int, int)
{
    if (modifiers_ & TLModifier::command) {
        if (gain_ >= 2)
            --gain_;
        redrawPending_ = true;
    } else {
        zoom(false);
    }
}

void TLLayerWave::getExtent(int* width, int* height)
{
    if (width)
        *width = static_cast<int>(extent_ + 10);
    if (height)
        *height = 0;
}

void TLLayerWave::getFocusPosition(int* x, int* y)
{
    if (x)
        *x = static_cast<int>(extentValue_ * focusFraction_) + 5;
    if (y)
        *y = 0;
}

void TLLayerWave::setRegion(double start, double end)
{
    regionStart_ = std::clamp(std::min(start, end), 0.0, 1.0);
    regionEnd_ = std::clamp(std::max(start, end), 0.0, 1.0);
    redrawPending_ = true;
}

double TLLayerWave::fractionAt(int x) const
{
    // No sound has no fractions: everything is at its start.
    if (!(extentValue_ > 0.0))
        return 0.0;
    return std::clamp((x - 5 + static_cast<double>(scroll_)) / extentValue_, 0.0, 1.0);
}

void TLLayerWave::report()
{
    if (!host_)
        return;
    const double frames = extentValue_ * framesPerPixel_;
    host_->regionChanged(static_cast<int>(regionStart_ * frames), static_cast<int>(regionEnd_ * frames) - 1);
}

void TLLayerWave::crossed(bool wasStart, double position, double other)
{
    // The grabbed marker keeps following the pointer under its new role.
    const double total = extentValue_ * framesPerPixel_;
    draggingStart_ = !wasStart;
    draggingEnd_ = wasStart;
    focusFraction_ = position;
    if (wasStart) {
        regionEnd_ = position;
        regionStart_ = other;
        if (regionEnd_ <= 0.0)
            regionEnd_ = total > 0.0 ? 2.0 / total : 0.0;
    } else {
        regionStart_ = position;
        regionEnd_ = other;
        if (other <= 0.0)
            regionEnd_ = total > 0.0 ? 2.0 / total : 0.0;
    }
    regionEnd_ = std::min(regionEnd_, 1.0);
    regionStart_ = std::max(regionStart_, 0.0);
}

void TLLayerWave::mouseDown(int x, int)
{
    if (!(modifiers_ & TLModifier::shift)) {
        if (startMarkerX_ >= 0 && x >= startMarkerX_ - 5 && x <= startMarkerX_ + 5) {
            dragX_ = startMarkerX_;
            draggingStart_ = true;
            takeFocus_ = true;
            focusFraction_ = regionStart_;
            if (parent_) {
                parent_->setCursor(wxCursor(wxCURSOR_SIZEWE));
                parent_->captureMouse();
            }
        }
        if (endMarkerX_ >= 0 && x >= endMarkerX_ - 5 && x <= endMarkerX_ + 5) {
            dragX_ = endMarkerX_;
            draggingEnd_ = true;
            takeFocus_ = true;
            focusFraction_ = regionEnd_;
            if (parent_) {
                parent_->setCursor(wxCursor(wxCURSOR_SIZEWE));
                parent_->captureMouse();
            }
        }
        return;
    }
    regionStart_ = regionEnd_ = fractionAt(x);
    redrawPending_ = takeFocus_ = true;
    if (parent_) {
        parent_->setCursor(wxCursor(wxCURSOR_SIZEWE));
        parent_->captureMouse();
    }
    creatingRegion_ = true;
    creatingStartSide_ = false;
}

void TLLayerWave::mouseMovedTo(int x, int)
{
    if (creatingRegion_) {
        if (modifiers_ & TLModifier::shift) {
            (creatingStartSide_ ? regionStart_ : regionEnd_) = fractionAt(x);
            if (regionEnd_ < regionStart_) {
                std::swap(regionStart_, regionEnd_);
                creatingStartSide_ = !creatingStartSide_;
            }
            if (liveRegionReports_)
                report();
            redrawPending_ = true;
            return;
        }
        creatingRegion_ = creatingStartSide_ = false;
    }
    const double step = extentValue_ > 0.0 ? (x - dragX_) / extentValue_ : 0.0;
    if (draggingStart_) {
        const double position = std::max(regionStart_ + step, 0.0);
        if (position <= regionEnd_) {
            regionStart_ = position;
            focusFraction_ = regionStart_;
        } else {
            crossed(true, position, regionEnd_);
        }
        redrawPending_ = true;
        if (liveRegionReports_)
            report();
        takeFocus_ = true;
        dragX_ = x;
    } else if (draggingEnd_) {
        const double position = std::min(regionEnd_ + step, 1.0);
        dragX_ = x;
        if (regionStart_ <= position) {
            regionEnd_ = position;
            focusFraction_ = regionEnd_;
        } else {
            crossed(false, position, regionStart_);
        }
        redrawPending_ = takeFocus_ = true;
        if (liveRegionReports_)
            report();
    } else if (parent_) {
        const bool near = (startMarkerX_ >= 0 && std::abs(x - startMarkerX_) <= 5) ||
                          (endMarkerX_ >= 0 && std::abs(x - endMarkerX_) <= 5);
        parent_->setCursor(near ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
    }
}

void TLLayerWave::mouseUp(int x, int)
{
    if (creatingRegion_ && (modifiers_ & TLModifier::shift)) {
        // The side that followed the pointer takes the release, so that a
        // drag to the left keeps its press point as the end.
        (creatingStartSide_ ? regionStart_ : regionEnd_) = fractionAt(x);
        if (regionEnd_ < regionStart_)
            std::swap(regionStart_, regionEnd_);
        report();
        if (parent_) {
            parent_->releaseMouse();
            parent_->setCursor(wxNullCursor);
        }
        redrawPending_ = true;
        creatingRegion_ = creatingStartSide_ = false;
        return;
    }
    creatingRegion_ = creatingStartSide_ = false;
    const double step = extentValue_ > 0.0 ? (x - dragX_) / extentValue_ : 0.0;
    if (draggingStart_) {
        const double position = std::max(regionStart_ + step, 0.0);
        dragX_ = -1;
        if (position <= regionEnd_) {
            regionStart_ = position;
            focusFraction_ = regionStart_;
        } else {
            crossed(true, position, regionEnd_);
        }
        report();
    } else if (draggingEnd_) {
        const double position = std::min(regionEnd_ + step, 1.0);
        dragX_ = -1;
        if (regionStart_ <= position) {
            regionEnd_ = position;
            focusFraction_ = regionEnd_;
        } else {
            crossed(false, position, regionStart_);
        }
        report();
    } else {
        return;
    }
    draggingStart_ = draggingEnd_ = false;
    if (parent_) {
        parent_->releaseMouse();
        parent_->setCursor(wxNullCursor);
    }
    redrawPending_ = true;
}

void TLLayerWave::draw(wxDC& dc, const wxRect& area, int scroll)
{
    std::lock_guard<std::recursive_mutex> lock(dataMutex_);
    scroll_ = static_cast<uint32_t>(std::max(scroll, 0));
    // No channel at all draws as no data: the lanes would have no height.
    if (!hasData_ || channelCount_ == 0) {
        dc.Clear();
        startMarkerX_ = endMarkerX_ = -1;
        playMarkerX_.clear();
        return;
    }
    AudioDataProvider* provider = provider_.load();
    const int w = area.GetWidth() - 10, h = std::max(area.GetHeight(), 0);
    const uint32_t n = channelCount_;
    const int laneHeight = h / static_cast<int>(n);
    const double halfLane = static_cast<double>(h) / (2.0 * n);
    for (uint32_t c = 0; c < n; ++c) {
        setOrigin(0, static_cast<int>(laneHeight * static_cast<double>(c) + halfLane));
        if (w < 1 || !models_[c])
            continue;
        const float* samples = provider ? provider->getChannelData(c) : nullptr;
        const auto columns = waveColumns(*models_[c], samples, frameCount_, framesPerPixel_, scroll_, w);
        std::vector<std::pair<double, double>>& pts = points_[c];
        pts.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
            const double x = static_cast<double>(i) + 5;
            pts.emplace_back(x, columns[i].first * -halfLane * gain_ + originY_);
            pts.emplace_back(x, columns[i].second * -halfLane * gain_ + originY_);
        }
    }
    const double before = extentValue_;
    applyExtentRule();
    if (extentValue_ != before && parent_)
        parent_->extentChanged();
    // An empty sound has no fractions: its plot is all at the start.
    const float left = extentValue_ > 0.0 ? static_cast<float>(scroll_ / extentValue_) : 0.0f;
    const float right = extentValue_ > 0.0 ? static_cast<float>(std::max(w, 0) / extentValue_) + left : 0.0f;
    leftFraction_ = left;
    startMarkerX_ = endMarkerX_ = -1;
    for (uint32_t c = 0; c < n && w >= 1; ++c) {
        std::vector<wxPoint> line;
        line.reserve(points_[c].size());
        for (const auto& [x, y] : points_[c])
            line.emplace_back(static_cast<int>(x), static_cast<int>(y));
        if (line.size() >= 2)
            dc.DrawLines(static_cast<int>(line.size()), line.data());
    }
    const auto lineX = [&](double f) {
        return static_cast<int>(static_cast<float>(f * extentValue_ - scroll_)) + 5;
    };
    if (showRegion_) {
        const bool startShown = left <= regionStart_ && regionStart_ <= right;
        const bool endShown = left <= regionEnd_ && regionEnd_ <= right;
        const bool inside = !startShown && !endShown && regionStart_ < left && right < regionEnd_;
        if (startShown)
            startMarkerX_ = static_cast<int>(regionStart_ * extentValue_ - scroll_) + 5;
        if (endShown)
            endMarkerX_ = static_cast<int>(regionEnd_ * extentValue_ - scroll_) + 5;
        const int width = area.GetWidth();
        int from = -1, to = -1;
        if (startShown && endShown)
            from = lineX(regionStart_), to = lineX(regionEnd_);
        else if (startShown)
            from = lineX(regionStart_), to = width - 5;
        else if (endShown)
            from = 0, to = lineX(regionEnd_);
        else if (inside)
            from = 5, to = width - 5;
        if (from >= 0) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(wxColour(0, 0, 191, 77)));
            dc.DrawRectangle(from, 0, std::max(to - from, 0), h);
        }
        dc.SetPen(wxPen(wxColour(255, 0, 0), 1));
        if (startShown)
            dc.DrawLine(lineX(regionStart_), 0, lineX(regionStart_), h);
        if (endShown)
            dc.DrawLine(lineX(regionEnd_), 0, lineX(regionEnd_), h);
    }
    dc.SetPen(wxPen(wxColour(0, 0, 255), 1));
    for (uint32_t i = 1; i < 2 * n; ++i) {
        const int y = static_cast<int>(static_cast<int64_t>(h) * i / (2 * n));
        dc.DrawLine(5, y, area.GetWidth() - 10, y);
    }
    playMarkerX_.clear();
    if (AudioContextProvider* context = contextProvider_.load()) {
        const uint32_t count = std::min(context->getValueCount(), 2u);
        for (uint32_t i = 0; i < count; ++i) {
            const float f = context->getValue(i);
            if (!(left <= f && f <= right))
                continue;
            const int x = lineX(f);
            dc.SetPen(wxPen(i == 0 ? wxColour(0, 255, 0) : wxColour(255, 255, 0), 1));
            dc.DrawLine(x, 0, x, h);
            playMarkerX_.push_back(x);
        }
    }
    redrawPending_ = false;
}

}  // namespace taviro
