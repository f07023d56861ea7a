#pragma once
// The waveform layer of the wave views: every channel of a sound in a lane
// of its own, at a power of two frames per pixel (1 to 131072) and a
// vertical gain of 1 to 32, drawn from each channel's peak blocks (32
// frames) at the block scale and coarser, from the samples when a column
// covers fewer frames than a block. The region between the two markers is
// shaded and edited with the mouse; up to two play positions of a context
// provider are drawn over it. GUI thread, except the provider
// notifications, which may come from an idle thread.
#include "gui/controls/PeakBlocks.h"
#include "gui/timeline/TLLayer.h"
#include "media/AudioContextProvider.h"
#include "media/AudioDataProvider.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace taviro {

// The two values (first drawn, second drawn, each -1..1) of the pixel
// columns from column `scroll` on, at most `width` of them.
std::vector<std::pair<float, float>> waveColumns(const PeaksModel& model, const float* samples, uint64_t frameCount,
                                                 uint32_t framesPerPixel, uint32_t scroll, int width);

class TLLayerWave : public TLLayer, public AudioDataProviderListener, public AudioContextProviderListener {
public:
    static constexpr uint32_t maxChannels = 32;
    static constexpr uint32_t maxFramesPerPixel = 131072;

    TLLayerWave(TLLayerWaveParent* host, bool showRegion);
    ~TLLayerWave() override;

    // GUI thread; either may be null.
    void setAudioDataProvider(AudioDataProvider* provider);
    void setAudioContextProvider(AudioContextProvider* provider);
    AudioContextProvider* audioContextProvider() const { return contextProvider_; }
    // The provider's samples changed: peaks and extent are read again and
    // the host refreshes. GUI thread.
    void audioDataChanged();
    // Any thread. Between "changing" and "changed" nothing is read from the
    // samples; a "changed" from another thread is taken up by the next
    // pollNotifications on the GUI thread.
    void providerDestroyed(AudioDataProvider* provider) override;
    void providerDataChanging(AudioDataProvider* provider) override;
    void providerDataChanged(AudioDataProvider* provider) override;
    void contextChanged(const AudioContextEvent& event) override;
    void contextProviderDestroyed(AudioContextProvider* provider) override;
    // GUI thread: reads the data again after a "changed" from another
    // thread, and refreshes after a context change. True when it did either.
    bool pollNotifications();

    void mouseDown(int x, int y) override;
    void mouseMovedTo(int x, int y) override;
    void mouseUp(int x, int y) override;
    // Report the region on every drag step, not only at the release.
    void setLiveRegionReports(bool on) { liveRegionReports_ = on; }

    void draw(wxDC& dc, const wxRect& area, int scroll) override;
    void keyDown(long key) override;
    void mouseWheelUp(int x, int y) override;
    void mouseWheelDown(int x, int y) override;
    void getExtent(int* width, int* height) override;
    void getFocusPosition(int* x, int* y) override;

    uint32_t framesPerPixel() const { return framesPerPixel_; }
    uint32_t gain() const { return gain_; }
    uint32_t channelCount() const { return channelCount_; }
    // The provider's shared peak record the layer holds for channel c.
    const PeaksModel* peaksModel(uint32_t c) const { return c < models_.size() ? models_[c] : nullptr; }
    bool hasData() const { return hasData_; }
    double extentValue() const { return extentValue_; }
    void setRegion(double start, double end);
    double regionStart() const { return regionStart_; }
    double regionEnd() const { return regionEnd_; }
    // Window x of the region markers at the last draw; -1 when not shown.
    int startMarkerX() const { return startMarkerX_; }
    int endMarkerX() const { return endMarkerX_; }
    bool draggingStart() const { return draggingStart_; }
    bool draggingEnd() const { return draggingEnd_; }
    bool creatingRegion() const { return creatingRegion_; }
    // Window x of the last handled step of a marker drag.
    int dragX() const { return dragX_; }
    // Window x of the play position lines at the last draw.
    const std::vector<int>& playMarkerX() const { return playMarkerX_; }
    // The polyline of channel c at the last draw (window coordinates).
    const std::vector<std::pair<double, double>>& channelPoints(uint32_t c) const { return points_[c]; }

private:
    void readData();
    // giveBack: hand the peak records back to the provider (not when it is
    // going away).
    void releaseData(bool giveBack = true);
    void applyExtentRule();
    bool zoom(bool in);
    double fractionAt(int x) const;
    void report();
    // A dragged marker crossed the other one: the roles swap.
    void crossed(bool wasStart, double position, double other);

    TLLayerWaveParent* host_;
    bool showRegion_;
    // Guards the held data against notifications from another thread.
    std::recursive_mutex dataMutex_;
    std::atomic<AudioDataProvider*> provider_{nullptr};
    std::atomic<AudioContextProvider*> contextProvider_{nullptr};
    std::atomic<bool> reloadPending_{false};
    std::atomic<bool> contextPending_{false};
    bool dataValid_ = true;
    std::vector<const PeaksModel*> models_;  // the provider's; null for a channel without data
    std::vector<std::vector<std::pair<double, double>>> points_;
    int64_t extent_ = 0;
    double extentValue_ = 0.0;
    double leftFraction_ = 0.0;
    double focusFraction_ = 0.0;
    uint64_t frameCount_ = 0;
    double regionStart_ = 0.0, regionEnd_ = 1.0;
    uint32_t framesPerPixel_ = 32;
    uint32_t scroll_ = 0;
    bool hasData_ = false;
    uint32_t channelCount_ = 0;
    uint32_t gain_ = 1;
    int startMarkerX_ = -1, endMarkerX_ = -1;
    int dragX_ = 0;
    bool draggingStart_ = false, draggingEnd_ = false;
    bool creatingRegion_ = false, creatingStartSide_ = false;
    bool liveRegionReports_ = false;
    std::vector<int> playMarkerX_;
};

}  // namespace taviro
