#pragma once
// The graphical envelopes: a breakpoint curve, linear between points, saved
// in the custom data "mapContents". The trigger variant
// ("com.taviro.GraphicalTriggeredEnvelope") plays the curve in seconds from
// a trigger, ramping from point to point; the basic variant
// ("com.taviro.basic.GraphicalEnvelope_4") gives four independent look-ups
// at positions (in samples) from its inputs; EnvelopeSynced
// ("com.taviro.GraphicalTriggeredEnvelopeSynced") plays in beats of its sync
// source while the transport plays.
//
// The curve is guarded by a mutex that the audio thread only try-locks.
// Editors get a copy of the points taken under that mutex, so they never
// read the map while a load or preset change rebuilds it.
#include "core/Clock.h"
#include "core/Modlet.h"
#include "base/Mutex.h"
#include "modules/filters/CurveDB.h"

#include <atomic>
#include <string>

namespace taviro {

// The text form of a curve: x;y; for every point, numbers as
// doubleToString writes them; and its reader, which skips pairs that do not
// parse or are not finite. Pure.
std::string curveToText(const CurvePointMap& points);
CurvePointMap curveFromText(const std::string& text);

// The value of the curve at x, linear between points; false before the
// first point, after the last, on an empty curve or for x not finite. Pure.
bool curveValueAt(const CurvePointMap& points, double x, double& value);

class Envelope : public Modlet, public CurveDB, public NonGuiIdleListener {
public:
    // variant 1: the basic variant; anything else the trigger variant.
    explicit Envelope(int variant = 0);
    ~Envelope() override;

    enum : int { speedId = 0, zeroOnRetriggerId = 1, zeroPastLastPointId = 0 };
    static constexpr uint32_t channels = 4;
    static constexpr const char* dataKey = "mapContents";

    // GUI thread (or the thread that loads and saves).
    void preSave() override;
    void postLoad() override;
    void updateCurrentPreset() override;
    void loadPreset(unsigned index) override;
    unsigned addPreset(bool isStatic, bool withCustomData) override;
    void copyPreset(unsigned from, unsigned to) override;
    void nameChannels() override;
    void start() override;
    void prepare() override;
    void parameterChanged(int id, Parameter* parameter) override;
    // Audio thread; blocks of any size.
    void process() override;
    // Non-GUI idle thread.
    void onNonGuiIdle() override;

    // CurveDB.
    const CurvePointMap& getPoints() override;
    bool hasMultiplePositions() override { return basic_; }
    double getPosition() override;
    void getPositions(std::vector<double>& out) override;
    void addPoint(double x, double y) override;
    void deletePoint(double x) override;
    void setSlideMode(bool on) override { slideMode_.store(on, std::memory_order_relaxed); }
    bool isSlideMode() override { return slideMode_.load(std::memory_order_relaxed); }
    uint32_t curveGeneration() override { return curveGeneration_.load(std::memory_order_acquire); }

    bool isBasic() const { return basic_; }
    bool isRunning() const { return running_.load(std::memory_order_relaxed); }
    bool editorReloadPending() const { return editorReloadPending_.load(std::memory_order_relaxed); }

protected:
    Envelope(int variant, const char* typeId, const char* name);
    // The trigger variant's block, x advancing at "Speed" × tempoFactor
    // units per second.
    void processTriggered(double tempoFactor);
    void outputSilence();

private:
    void processBasic();
    void lockPolling();

    bool basic_;
    MutexOLD curveMutex_{"ENV", false};
    CurvePointMap points_;     // guarded by curveMutex_
    CurvePointMap forEditor_;  // GUI thread
    std::atomic<bool> running_{false};
    std::atomic<double> position_{0.0};
    double currentValue_ = 0.0;
    std::atomic<double> speed_{1.0};
    std::atomic<bool> zeroFlag_{false};
    std::atomic<bool> slideMode_{false};
    std::atomic<bool> editorReloadPending_{false};
    std::atomic<uint32_t> curveGeneration_{0};
    std::atomic<double> channelPositions_[channels] = {};
    double heldOutputs_[channels] = {0, 0, 0, 0};
    bool registered_ = false;
};

class EnvelopeSynced : public Envelope {
public:
    EnvelopeSynced();
    // Audio thread: plays in beats while the sync source plays, else silent.
    void process() override;
};

}  // namespace taviro
